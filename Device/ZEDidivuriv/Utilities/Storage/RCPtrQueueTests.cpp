/*
 * Checks that a queue of reference-counted items returns them in arrival order while its storage
 * grows and wraps, and that it gives up the references it holds. The items carry an int, so
 * whatever comes out can be compared with an expected run of numbers, and some report their
 * destruction through a vector. Tests that stay on one thread pass either a null lock or a real
 * one; the last test has four threads contend for it.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrQueue.h"

#include "Device/ZEDidivuriv/Utilities/Storage/ArrayTestSupport.h"
#include "Device/ZEDidivuriv/ObjectBase/Locks.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace QV;
using QV::Testing::ItemRCPtr;
using QV::Testing::LItem;

namespace
{
// Leaves the queue empty. Each entry is dereferenced, so none may be null, and the count and the
// removal are separate calls, so no other thread may be consuming meanwhile.
template <ULONG N, class Lock> std::vector<int> Drain(RCPtrQueue<LItem, N, Lock>& queue)
{
    std::vector<int> values;
    while (queue.GetCount() > 0)
        values.push_back(queue.Dequeue()->Value());
    return values;
}

// Both ends are included: Sequence(1, 3) is {1, 2, 3}.
std::vector<int> Sequence(int first, int last)
{
    std::vector<int> values;
    for (int v = first; v <= last; ++v)
        values.push_back(v);
    return values;
}

// Growth opens a slot at the head of the ring; wherever the head stands when the ring fills,
// first in stays first out.
class QueueGrowth : public ::testing::TestWithParam<int>
{
};

TEST_P(QueueGrowth, KeepsFirstInFirstOutWhereverTheRingWraps)
{
    RCPtrQueue<LItem, 4, Mutex> queue(nullptr);
    const int head = GetParam();
    // Filling and draining moves the head on by 0 to 3 places, so the entries that count start at
    // a different place in each instance.
    for (int i = 0; i < head; ++i)
        queue.Enqueue(ItemRCPtr(new LItem(0)));
    EXPECT_EQ(Drain(queue).size(), static_cast<std::size_t>(head));
    // Enqueue returns the new count, which equals v because the queue starts empty here.
    for (int v = 1; v <= 11; ++v)
        EXPECT_EQ(queue.Enqueue(ItemRCPtr(new LItem(v))), v);
    EXPECT_EQ(queue.GetCount(), 11);
    EXPECT_EQ(Drain(queue), Sequence(1, 11));
}

INSTANTIATE_TEST_SUITE_P(HeadPositions, QueueGrowth, ::testing::Values(0, 1, 2, 3));

TEST(Queue, InterleavedWorkAcrossGrowthKeepsTheOrder)
{
    Mutex lock;
    RCPtrQueue<LItem, 4, Mutex> queue(&lock);
    std::vector<int> out;
    int next = 1;
    // Each round puts in one more than it takes out, so the ring grows while its contents wrap.
    for (int round = 0; round < 12; ++round)
    {
        // Twelve rounds put in 36 and take out 24, so 12 entries are left for the final Drain.
        for (int i = 0; i < 3; ++i)
            queue.Enqueue(ItemRCPtr(new LItem(next++)));
        for (int i = 0; i < 2; ++i)
            out.push_back(queue.Dequeue()->Value());
    }
    for (int v : Drain(queue))
        out.push_back(v);
    EXPECT_EQ(out, Sequence(1, next - 1));
}

TEST(Queue, OfTheUsualSizeTakes256EntriesInOrder)
{
    FastMutex lock;
    RCPtrQueue<LItem, 256, FastMutex> queue(&lock);
    for (int v = 1; v <= 256; ++v)
        EXPECT_EQ(queue.Enqueue(ItemRCPtr(new LItem(v))), v);
    EXPECT_EQ(Drain(queue), Sequence(1, 256));
}

TEST(Queue, DequeueOnEmptyRaisesTheNamedRuntimeErrorAndChangesNothing)
{
    FastMutex lock;
    RCPtrQueue<LItem, 256, FastMutex> queue(&lock);
    // One entry goes in and out first, so that the failing call meets a queue already used.
    queue.Enqueue(ItemRCPtr(new LItem(1)));
    queue.Dequeue();
    try
    {
        queue.Dequeue();
        ADD_FAILURE() << "no exception";
    }
    catch (const Exception<std::runtime_error>& e)
    {
        // The message is compared whole, so the type, path and number in it are part of the
        // expected behaviour.
        EXPECT_STREQ(e.what(),
                     "Runtime Error : QV::RCPtrQueue<class QV::Testing::LItem,256,class QV::FastMutex>"
                     "::Dequeue : Device/ZEDidivuriv/Utilities/Storage/RCPtrQueue : Line 115");
    }
    EXPECT_EQ(queue.GetCount(), 0);
    // A count of 1 shows that the failed call did not take the count below zero.
    EXPECT_EQ(queue.Enqueue(ItemRCPtr(new LItem(2))), 1);
    EXPECT_EQ(queue.Dequeue()->Value(), 2);
}

TEST(Queue, HandsItsReferenceToTheConsumer)
{
    std::vector<int> destroyed;
    RCPtrQueue<LItem, 8, Mutex> queue(nullptr);
    ItemRCPtr item(new LItem(1, &destroyed));
    queue.Enqueue(item);
    queue.Enqueue(ItemRCPtr());
    // One reference is item's and one the queue's; the null entry adds none.
    EXPECT_EQ(item->GetRefCount(), 2);
    // out already holds an object, so Dequeue has to release item 9 when it overwrites the
    // pointer.
    ItemRCPtr out(new LItem(9, &destroyed));
    queue.Dequeue(out);
    EXPECT_EQ(out.Get(), item.Get());
    // Still 2, since out has replaced the queue as holder; a reference left behind in the ring
    // would make it 3.
    EXPECT_EQ(item->GetRefCount(), 2);
    EXPECT_EQ(destroyed, std::vector<int>{9});
    // A null entry travels like any other.
    EXPECT_EQ(queue.Dequeue().Get(), nullptr);
}

TEST(Queue, DestructionReleasesWhatIsStillQueued)
{
    std::vector<int> destroyed;
    {
        RCPtrQueue<LItem, 4, Mutex> queue(nullptr);
        for (int v = 1; v <= 5; ++v)
            queue.Enqueue(ItemRCPtr(new LItem(v, &destroyed)));
        queue.Dequeue();
    }
    // One item dies with the dropped result of Dequeue and four with the queue.
    EXPECT_EQ(destroyed.size(), 5u);
}

TEST(Queue, FourProducersAndOneConsumerLoseNothingAndKeepEachProducersOrder)
{
    constexpr int Producers = 4;
    constexpr int PerProducer = 10000;
    FastMutex lock;
    RCPtrQueue<LItem, 256, FastMutex> queue(&lock);
    std::vector<std::thread> producers;
    for (int p = 0; p < Producers; ++p)
        producers.emplace_back(
            [&queue, p]
            {
                // A value names its producer: producer 2 sends 20000 to 29999, so the quotient is
                // 2 and the remainder the place in its sequence.
                for (int i = 0; i < PerProducer; ++i)
                    queue.Enqueue(ItemRCPtr(new LItem(p * PerProducer + i)));
            });

    std::vector<int> next(Producers, 0);
    int received = 0;
    int outOfOrder = 0;
    while (received < Producers * PerProducer)
    {
        // With one consumer, a count above zero cannot fall before the Dequeue below; a second
        // consumer would break that.
        if (queue.GetCount() == 0)
        {
            std::this_thread::yield();
            continue;
        }
        const int value = queue.Dequeue()->Value();
        const int producer = value / PerProducer;
        if (value % PerProducer != next[producer])
            ++outOfOrder;
        // Follows the value just received, so that one misplaced entry is not counted again for
        // all that come after it.
        next[producer] = value % PerProducer + 1;
        ++received;
    }
    for (auto& producer : producers)
        producer.join();
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(next, std::vector<int>(Producers, PerProducer));
}
} // namespace
