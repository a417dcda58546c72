#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace
{
TEST(Threads, EachThreadHasItsOwnStableNonZeroId)
{
    const DWORD self = GetCurrentThreadId();
    EXPECT_NE(self, 0u);
    EXPECT_EQ(GetCurrentThreadId(), self);

    std::vector<DWORD> ids(6);
    std::vector<std::thread> threads;
    for (auto& id : ids)
        threads.emplace_back([&id] { id = GetCurrentThreadId(); });
    for (auto& t : threads)
        t.join();
    std::set<DWORD> distinct(ids.begin(), ids.end());
    distinct.insert(self);
    EXPECT_EQ(distinct.size(), ids.size() + 1);
    EXPECT_EQ(distinct.count(0), 0u);
}
} // namespace
