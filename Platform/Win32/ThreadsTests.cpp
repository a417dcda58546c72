/*
 * Exercises thread ids, suspension, exit codes, priorities and refused creation through the calls
 * alone. A routine gets a pointer to the test's locals, or a bare handle, and leaves what it saw
 * there or in its exit code. The test waits on the thread handle before it reads the outcome,
 * which also keeps those locals alive while the thread can touch them.
 */
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <atomic>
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

    // The slots exist before the threads do, because each lambda keeps a reference to its element
    // and growth of the vector would leave it dangling.
    std::vector<DWORD> ids(6);
    std::vector<std::thread> threads;
    for (auto& id : ids)
        threads.emplace_back([&id] { id = GetCurrentThreadId(); });
    for (auto& t : threads)
        t.join();
    std::set<DWORD> distinct(ids.begin(), ids.end());
    distinct.insert(self);
    // Six threads and the test's own make seven ids; a repeated one would shrink the set.
    EXPECT_EQ(distinct.size(), ids.size() + 1);
    EXPECT_EQ(distinct.count(0), 0u);
}
} // namespace

namespace
{
// The count is atomic because the test reads it while the thread exists. The result is set before
// creation and only read by the routine.
struct Started
{
    std::atomic<int> runs{0};
    DWORD result = 0;
};

DWORD CountRun(LPVOID parameter)
{
    auto* started = static_cast<Started*>(parameter);
    started->runs.fetch_add(1);
    return started->result;
}

TEST(Threads, ASuspendedThreadRunsOnlyOnceResumed)
{
    Started started;
    started.result = 7;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &CountRun, &started, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(started.runs.load(), 0);

    // A thread made suspended has count 1, which this call reports and lowers to 0. The second
    // call, after the thread has ended, reports 0.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(started.runs.load(), 1);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(ResumeThread(thread), 0u);
    EXPECT_TRUE(CloseHandle(thread));
}

DWORD ReportId(LPVOID parameter)
{
    *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
    return 0;
}

TEST(Threads, TheIdGivenAtCreationIsTheIdTheThreadSees)
{
    DWORD seen = 0, given = 0;
    HANDLE thread = CreateThread(nullptr, 0, &ReportId, &seen, 0, &given);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_EQ(seen, given);
    CloseHandle(thread);
}

TEST(Threads, PrioritiesAndBoostAreRecordedAndCheckedAgainstThePlatformsRange)
{
    Started started;
    HANDLE thread = CreateThread(nullptr, 0, &CountRun, &started, CREATE_SUSPENDED, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
    // 5 lies between two valid levels, 2 and 15, but is none itself, so it is refused and the
    // recorded 15 stays.
    EXPECT_FALSE(SetThreadPriority(thread, 5));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
    BOOL disabled = TRUE;
    EXPECT_TRUE(GetThreadPriorityBoost(thread, &disabled));
    EXPECT_FALSE(disabled);
    EXPECT_TRUE(SetThreadPriorityBoost(thread, TRUE));
    EXPECT_TRUE(GetThreadPriorityBoost(thread, &disabled));
    EXPECT_TRUE(disabled);
    // The routine still points at a local, so it is run to its end before the test returns.
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST(Threads, CallsOnSomethingThatIsNotAThreadFail)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD code = 0;
    EXPECT_EQ(ResumeThread(event), static_cast<DWORD>(-1));
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    EXPECT_FALSE(SetThreadPriority(event, 0));
    EXPECT_EQ(GetThreadPriority(event), THREAD_PRIORITY_ERROR_RETURN);
    CloseHandle(event);
}

TEST(Threads, ARefusedCreationGivesNoHandleAndRunsNothing)
{
    Started started;
    win32::RefuseNewThreads(true);
    HANDLE thread = CreateThread(nullptr, 0, &CountRun, &started, 0, nullptr);
    // Switched back before the checks, since a setting left on would refuse the threads of later
    // tests too.
    win32::RefuseNewThreads(false);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
    EXPECT_EQ(started.runs.load(), 0);
}

DWORD WaitForEvent(LPVOID parameter)
{
    return WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
}

TEST(Threads, AFiniteWaitOnARunningThreadEndsAtTheManualClocksTimeOut)
{
    // The thread waits on this event without limit, so the finite wait below cannot end by the
    // thread finishing.
    HANDLE release = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, &WaitForEvent, release, 0, nullptr);
    DWORD result = WAIT_FAILED;
    {
        win32::ManualClock clock;
        std::thread waiter([&] { result = WaitForSingleObject(thread, 60000); });
        // The clock may move only once the waiter is in its timed wait. Moved earlier, the wait
        // would start after the jump and need another 60000 milliseconds.
        while (clock.TimedWaits() == 0)
            Sleep(0);
        clock.Advance(60000);
        waiter.join();
    }
    EXPECT_EQ(result, WAIT_TIMEOUT);
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(release);
}
} // namespace

namespace
{
// Both fields start at failure values, so a routine that never ran cannot pass.
struct SelfPriority
{
    BOOL set = FALSE;
    int seen = THREAD_PRIORITY_ERROR_RETURN;
};

DWORD RaiseOwnPriority(LPVOID parameter)
{
    auto* self = static_cast<SelfPriority*>(parameter);
    self->set = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    self->seen = GetThreadPriority(GetCurrentThread());
    return 0;
}

TEST(Threads, TheCurrentThreadsPseudoHandleReachesItsOwnPriority)
{
    SelfPriority self;
    HANDLE thread = CreateThread(nullptr, 0, &RaiseOwnPriority, &self, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_TRUE(self.set);
    EXPECT_EQ(self.seen, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL) << "the same thread through its handle";
    CloseHandle(thread);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ERROR_RETURN)
        << "a thread CreateThread did not make has none";
}
} // namespace
