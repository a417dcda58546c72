/*
 * Checks order and depth of the interlocked lists on one thread, then has four threads trade
 * entries between two lists and counts by value what both still hold.
 */
#include "Platform/Win32/SList.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace
{
struct Item
{
    // Must stay the first member: the second test casts an entry's address straight to its Item.
    SLIST_ENTRY link;
    int value;
};

TEST(SList, PopsLastPushedFirstAndFlushesTheRestInOrder)
{
    SLIST_HEADER head;
    InitializeSListHead(&head);
    Item items[3] = {{{}, 0}, {{}, 1}, {{}, 2}};
    EXPECT_EQ(InterlockedPushEntrySList(&head, &items[0].link), nullptr);
    EXPECT_EQ(InterlockedPushEntrySList(&head, &items[1].link), &items[0].link);
    InterlockedPushEntrySList(&head, &items[2].link);
    EXPECT_EQ(QueryDepthSList(&head), 3);
    EXPECT_EQ(InterlockedPopEntrySList(&head), &items[2].link);
    SLIST_ENTRY* rest = InterlockedFlushSList(&head);
    ASSERT_EQ(rest, &items[1].link);
    EXPECT_EQ(rest->Next, &items[0].link);
    EXPECT_EQ(InterlockedPopEntrySList(&head), nullptr);
    EXPECT_EQ(QueryDepthSList(&head), 0);
}

// Four threads move items between two lists: none is lost or taken twice.
TEST(SList, ThreadsMovingEntriesLoseAndDuplicateNone)
{
    constexpr int kItems = 64;
    SLIST_HEADER from, to;
    InitializeSListHead(&from);
    InitializeSListHead(&to);
    // Sized once and not grown afterwards, as the lists hold pointers into it.
    std::vector<Item> items(kItems);
    for (int i = 0; i < kItems; ++i)
    {
        items[i].value = i;
        InterlockedPushEntrySList(&from, &items[i].link);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int n = 0; n < 5000; ++n)
            {
                // Null only means that the list is empty at this moment, so the round goes on. A
                // popped entry is this thread's alone until it is pushed again.
                if (SLIST_ENTRY* e = InterlockedPopEntrySList(&from))
                    InterlockedPushEntrySList(&to, e);
                if (SLIST_ENTRY* e = InterlockedPopEntrySList(&to))
                    InterlockedPushEntrySList(&from, e);
            }
        });
    for (auto& t : threads)
        t.join();
    std::set<int> seen;
    // The joins have ended all pushes, so the flushed chains can be walked. A value met twice
    // fails the insert; a lost one leaves fewer than 64.
    for (SLIST_HEADER* head : {&from, &to})
        for (SLIST_ENTRY* e = InterlockedFlushSList(head); e; e = e->Next)
            EXPECT_TRUE(seen.insert(reinterpret_cast<Item*>(e)->value).second);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kItems));
}
} // namespace
