/*
 * Checks a job queue's order, capacity, restart and bounded stop by posting one recording function
 * to it. The job runs on the queue's thread and writes its arguments into a Record; the test
 * thread waits on that record's condition variable, so the two meet under one mutex. A gate in the
 * record can keep a job running, which lets a test fill the queue or stop it while a job is under
 * way. The waits in these helpers are bounded, so a broken queue gives a failed check instead of a
 * hang.
 */
#include "Device/ASIO/Common/WorkerQueue.h"
#include "Platform/Win32/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using asiolink::WorkerQueue;

// What the jobs of a test did, and a gate that holds the first job until the test opens it.
struct Record
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<void*>> calls;
    bool holding = false;
    bool held = false;
    bool open = false;

    // Static, so that it can be posted as a plain function with the record as its first argument.
    // The call is recorded before the gate is reached, so Await counts jobs that have begun, not
    // jobs that have ended.
    static void Job(void* user, void* first, void* second, void* third)
    {
        auto* self = static_cast<Record*>(user);
        std::unique_lock g(self->lock);
        self->calls.push_back({user, first, second, third});
        self->changed.notify_all();
        // The wait gives up the lock, so the test can still call Await and Open. Once open is true
        // it stays true, and later jobs pass even though holding is still set.
        if (self->holding && !self->open)
        {
            self->held = true;
            self->changed.notify_all();
            self->changed.wait(g, [&] { return self->open; });
        }
    }

    bool Await(size_t n)
    {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return calls.size() >= n; });
    }
    bool AwaitHeld()
    {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return held; });
    }
    // The flag changes under the lock, so a job between checking it and going to sleep can't miss
    // the notification.
    void Open()
    {
        std::lock_guard g(lock);
        open = true;
        changed.notify_all();
    }
};

void* Tag(std::uintptr_t n)
{
    return reinterpret_cast<void*>(n);
}

TEST(WorkerQueue, RunsJobsInTheOrderPostedWithTheirArguments)
{
    // Declared before the queue, so it is destroyed after it.
    Record record;
    WorkerQueue queue;
    ASSERT_TRUE(queue.Start());
    EXPECT_TRUE(queue.IsRunning());
    for (std::uintptr_t i = 1; i <= 3; ++i)
    {
        ASSERT_TRUE(queue.Post(&Record::Job, &record, Tag(i), Tag(10 * i), Tag(100 * i)));
        ASSERT_TRUE(record.Await(i)) << "one job at a time, so the order is the posting order";
    }
    for (std::uintptr_t i = 1; i <= 3; ++i)
        EXPECT_EQ(record.calls[i - 1], (std::vector<void*>{&record, Tag(i), Tag(10 * i), Tag(100 * i)}));
    queue.Stop();
    EXPECT_FALSE(queue.IsRunning());
}

TEST(WorkerQueue, HoldsSixteenJobsAndRefusesMoreUntilARecordComesBack)
{
    Record record;
    record.holding = true;
    WorkerQueue queue;
    ASSERT_TRUE(queue.Start());
    ASSERT_TRUE(queue.Post(&Record::Job, &record, nullptr, nullptr, nullptr));
    ASSERT_TRUE(record.AwaitHeld());
    // The held job's record is with the thread: fifteen more fit, the next does not.
    for (ULONG i = 1; i < WorkerQueue::kCapacity; ++i)
        EXPECT_TRUE(queue.Post(&Record::Job, &record, nullptr, nullptr, nullptr)) << i;
    EXPECT_FALSE(queue.Post(&Record::Job, &record, nullptr, nullptr, nullptr));
    record.Open();
    // When the sixteenth job has been recorded, the fifteen before it have ended, since jobs run
    // one at a time.
    ASSERT_TRUE(record.Await(WorkerQueue::kCapacity));
    EXPECT_TRUE(queue.Post(&Record::Job, &record, nullptr, nullptr, nullptr)) << "a record came back";
    EXPECT_TRUE(record.Await(WorkerQueue::kCapacity + 1));
}

TEST(WorkerQueue, AStoppedQueueTakesNoJobAndCanStartAgain)
{
    Record record;
    WorkerQueue queue;
    EXPECT_FALSE(queue.Post(&Record::Job, &record, nullptr, nullptr, nullptr)) << "never started";
    ASSERT_TRUE(queue.Start());
    queue.Stop();
    queue.Stop();
    EXPECT_FALSE(queue.Post(&Record::Job, &record, nullptr, nullptr, nullptr));
    EXPECT_TRUE(record.calls.empty());
    ASSERT_TRUE(queue.Start());
    EXPECT_TRUE(queue.Post(&Record::Job, &record, nullptr, nullptr, nullptr));
    EXPECT_TRUE(record.Await(1));
}

// Waits for what another thread brings about, a bounded time.
template <class Condition> bool WithinSeconds(int seconds, Condition condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(WorkerQueue, StopWaitsForAJobUnderWayABoundedTimeAndTheThreadFreesTheQueueWhenItEnds)
{
    // The job may still be leaving its gate when the test has ended: the record outlives it, and
    // starts closed each time.
    static Record record;
    {
        std::lock_guard g(record.lock);
        record.calls.clear();
        record.holding = true;
        record.held = record.open = false;
    }
    win32::ManualClock clock;
    auto queue = std::make_unique<WorkerQueue>();
    ASSERT_TRUE(queue->Start());
    ASSERT_TRUE(queue->Post(&Record::Job, &record, nullptr, nullptr, nullptr));
    ASSERT_TRUE(record.AwaitHeld());

    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
        // Stop blocks until the clock moves, and this test's own thread has to move it, so Stop
        // needs a thread to itself.
        queue->Stop();
        stopped = true;
    });
    // The clock is advanced only once a timed wait has been seen, so the time passes during Stop's
    // wait and not before it. Both results are kept and checked after the join: leaving early with
    // the thread still joinable would terminate the program.
    const bool waited = WithinSeconds(5, [&] { return clock.TimedWaits() > 0; });
    clock.Advance(WorkerQueue::kStopWaitMs);
    const bool returned = WithinSeconds(5, [&] { return stopped.load(); });
    // A queue gone before its job ends: the thread still has the lists to give the record back to.
    record.Open();
    stopping.join();
    queue.reset();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(returned) << "Stop returned while the job still ran";
}
} // namespace
