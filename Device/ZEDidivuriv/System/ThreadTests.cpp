/*
 * Drives Thread through its life: started, cancelled by a wait, destroyed unstarted, refused by
 * the system, and outliving its object. A table covers the short lifecycles; most other tests use
 * a procedure that announces its entry and then blocks, so that checks are made while it is known
 * to be running. Handle counts compared with a baseline show that the shared record is freed.
 */
#include "Device/ZEDidivuriv/System/Thread.h"

#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
using namespace QV;

// A thread may still be closing its handles just after its object is gone.
void WaitForHandlesToClose(std::size_t baseline)
{
    while (win32::OpenHandleCount() > baseline)
        Sleep(1);
}

struct Job
{
    std::atomic<int> runs{0};
    // Not zero, so that a result from the procedure differs from the 0 that a cancelled thread
    // reports.
    DWORD result = 7;
};

DWORD CountingProcedure(void* userData)
{
    auto* job = static_cast<Job*>(userData);
    job->runs.fetch_add(1);
    return job->result;
}

enum class Step
{
    None,        // the object is destroyed as it was made
    Start,       // Start, then WaitForExit
    WaitOnly,    // WaitForExit on a thread never started
};

struct LifecycleCase
{
    const char* name;
    bool refuseCreation;
    Step step;
    bool firstStart;  // what a Start after the step answers
    int runs;         // how often the procedure ran
    bool exitCodeKnown;
};

class ThreadLifecycle : public ::testing::TestWithParam<LifecycleCase>
{
};

TEST_P(ThreadLifecycle, FollowsItsStates)
{
    const auto& c = GetParam();
    Job job;
    const auto handles = win32::OpenHandleCount();
    {
        win32::RefuseNewThreads(c.refuseCreation);
        Thread thread(&CountingProcedure, &job);
        win32::RefuseNewThreads(false);
        EXPECT_EQ(thread.HasFinished(), c.refuseCreation) << "a thread made suspended has not finished";
        EXPECT_EQ(job.runs.load(), 0) << "nothing runs before Start";

        if (c.step == Step::Start)
        {
            EXPECT_EQ(thread.Start(), !c.refuseCreation);
            // Fails either way: the first Start left a flag set, and so did a refused creation.
            EXPECT_FALSE(thread.Start());
        }
        if (c.step != Step::None)
        {
            // For WaitOnly on a created thread this call is what cancels it: the thread is
            // resumed, skips the procedure and ends, so the Start below is refused while the exit
            // code is known.
            EXPECT_TRUE(thread.WaitForExit(1000));
            EXPECT_TRUE(thread.HasFinished());
            EXPECT_EQ(thread.Start(), c.firstStart);
            DWORD code = 0;
            EXPECT_EQ(thread.GetExitCode(code), c.exitCodeKnown);
            if (c.exitCodeKnown)
            {
                EXPECT_EQ(code, c.step == Step::Start ? 7u : 0u);
            }
        }
    }
    EXPECT_EQ(job.runs.load(), c.runs);
    WaitForHandlesToClose(handles);
}

// With Step::None the cancelling is left to the destructor, and the firstStart and exitCodeKnown
// columns go unchecked.
INSTANTIATE_TEST_SUITE_P(
    Table, ThreadLifecycle,
    ::testing::Values(LifecycleCase{"StartedRunsOnceAndEndsWithItsResult", false, Step::Start, false, 1, true},
                      LifecycleCase{"WaitedForBeforeStartIsCancelled", false, Step::WaitOnly, false, 0, true},
                      LifecycleCase{"DestroyedBeforeStartNeverRuns", false, Step::None, false, 0, false},
                      LifecycleCase{"RefusedBySystemNeverStarts", true, Step::Start, false, 0, false},
                      LifecycleCase{"RefusedBySystemHasFinishedAtOnce", true, Step::WaitOnly, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct Gated
{
    EventRCPtr entered{new LEvent()};
    EventRCPtr release{new LEvent()};
    std::atomic<bool> finished{false};
};

DWORD GatedProcedure(void* userData)
{
    auto* gated = static_cast<Gated*>(userData);
    gated->entered->Set();
    // -1 waits without limit, so the procedure stays here until the test sets the event.
    gated->release->Wait(-1);
    gated->finished.store(true);
    return 3;
}

TEST(Thread, HasNotFinishedWhileItsProcedureRunsAndHasAfter)
{
    Gated gated;
    Thread thread(&GatedProcedure, &gated);
    ASSERT_TRUE(thread.Start());
    gated.entered->Wait(-1);
    EXPECT_FALSE(thread.HasFinished());
    DWORD code = 0;
    // The thread is running but its gate is closed, so there is no result to give yet.
    EXPECT_FALSE(thread.GetExitCode(code));
    gated.release->Set();
    EXPECT_TRUE(thread.WaitForExit(INFINITE));
    EXPECT_TRUE(thread.HasFinished());
    EXPECT_TRUE(thread.GetExitCode(code));
    EXPECT_EQ(code, 3u);
}

TEST(Thread, AWaitThatTimesOutReportsTheThreadAsRunning)
{
    Gated gated;
    Thread thread(&GatedProcedure, &gated);
    thread.Start();
    gated.entered->Wait(-1);
    EXPECT_FALSE(thread.WaitForExit(0));
    gated.release->Set();
    EXPECT_TRUE(thread.WaitForExit(INFINITE));
}

TEST(Thread, ADestroyedThreadThatOutlivesTheWaitIsLeftToFinishNotKilled)
{
    Gated gated;
    // Taken after gated has made its two events, so those do not count as left over.
    const auto handles = win32::OpenHandleCount();
    {
        win32::ManualClock clock;
        auto thread = std::make_unique<Thread>(&GatedProcedure, &gated);
        thread->Start();
        gated.entered->Wait(-1);
        std::thread destroyer([&] { thread.reset(); });
        // The clock may move only once the destructor is in its timed wait, so that the 60000 ms
        // run out that wait.
        while (clock.TimedWaits() == 0)
            Sleep(0);
        clock.Advance(Thread::ExitWaitMilliseconds);
        destroyer.join();
    }
    // The destructor has returned while the procedure is still blocked, so it did not wait for the
    // procedure's end.
    EXPECT_FALSE(gated.finished.load());
    // The procedure still runs to its end, and its thread frees what the object left behind.
    gated.release->Set();
    while (!gated.finished.load())
        Sleep(1);
    WaitForHandlesToClose(handles);
}

TEST(Thread, ARunningThreadWhoseDoneGateCouldNotBeMadeIsNotSeenFinished)
{
    Gated gated;
    win32::RefuseNewEvents(true);
    auto thread = std::make_unique<Thread>(&GatedProcedure, &gated);
    win32::RefuseNewEvents(false);
    ASSERT_TRUE(thread->Start());
    gated.entered->Wait(-1);
    // The gate's wait fails; a failed wait taken for a set gate would let the owner free what
    // the procedure still uses.
    EXPECT_FALSE(thread->HasFinished());
    EXPECT_FALSE(thread->WaitForExit(0));
    gated.release->Set();
    // The destructor's wait on the gate fails too and holds nothing back, so the procedure must be
    // done with gated before the test lets go of both.
    while (!gated.finished.load())
        Sleep(1);
    thread.reset();
}

TEST(Thread, PriorityAndBoostReachTheSystemThread)
{
    Job job;
    Thread thread(&CountingProcedure, &job);
    // The system thread exists although it is suspended, so its priority can be set before Start.
    EXPECT_TRUE(thread.SetPriority(THREAD_PRIORITY_ABOVE_NORMAL));
    // Not a priority level that the system accepts; the refusal comes back as false.
    EXPECT_FALSE(thread.SetPriority(9));
    EXPECT_TRUE(thread.SetPriorityBoost(false));
}
} // namespace
