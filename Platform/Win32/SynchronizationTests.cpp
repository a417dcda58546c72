/*
 * Checks events, critical sections, interlocked operations and one-time initialisation through
 * their public calls. The event and interlocked rules are tables of cases, each table run by a
 * single parameterised body. Tests with several threads join them before reading the final
 * results. Misuse of a critical section is checked by death tests, since it ends the process.
 */
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
enum class Then
{
    Nothing,
    Set,
    Reset
};

// The action in then is applied once, after creation and before the two waits. The second wait
// shows whether the first one used up the signal.
struct EventCase
{
    const char* name;
    BOOL manualReset;
    BOOL initialState;
    Then then;
    DWORD firstWait;
    DWORD secondWait;
};

class EventStates : public ::testing::TestWithParam<EventCase>
{
};

TEST_P(EventStates, WaitsFollowTheResetKind)
{
    const auto& c = GetParam();
    HANDLE event = CreateEventW(nullptr, c.manualReset, c.initialState, nullptr);
    ASSERT_NE(event, nullptr);
    if (c.then == Then::Set)
    {
        EXPECT_TRUE(SetEvent(event));
    }
    if (c.then == Then::Reset)
    {
        EXPECT_TRUE(ResetEvent(event));
    }
    // Zero timeouts poll without blocking. A set auto-reset event gives WAIT_OBJECT_0 and then
    // WAIT_TIMEOUT, a manual-reset one gives WAIT_OBJECT_0 twice.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
    EXPECT_TRUE(CloseHandle(event));
}

// The lambda makes the case name part of the test name, so names must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, EventStates,
    ::testing::Values(EventCase{"AutoUnset", FALSE, FALSE, Then::Nothing, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      EventCase{"AutoInitiallySet", FALSE, TRUE, Then::Nothing, WAIT_OBJECT_0, WAIT_TIMEOUT},
                      EventCase{"AutoSet", FALSE, FALSE, Then::Set, WAIT_OBJECT_0, WAIT_TIMEOUT},
                      EventCase{"AutoReset", FALSE, TRUE, Then::Reset, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      EventCase{"ManualUnset", TRUE, FALSE, Then::Nothing, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      EventCase{"ManualInitiallySet", TRUE, TRUE, Then::Nothing, WAIT_OBJECT_0,
                                WAIT_OBJECT_0},
                      EventCase{"ManualSet", TRUE, FALSE, Then::Set, WAIT_OBJECT_0, WAIT_OBJECT_0},
                      EventCase{"ManualReset", TRUE, TRUE, Then::Reset, WAIT_TIMEOUT, WAIT_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Events, AFiniteWaitOnAnUnsetEventTimesOut)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Nothing sets the event, so only the time limit can end this wait.
    EXPECT_EQ(WaitForSingleObject(event, 1), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Events, AnInfiniteWaitEndsWhenAnotherThreadSetsTheEvent)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
    // Either order of the two threads passes: if the set comes first, the event stays signalled
    // until the waiter consumes it.
    EXPECT_TRUE(SetEvent(event));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST(Events, OneSetOfAManualResetEventReleasesEveryWaiter)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> waiters;
    // Sized before the threads start, so the references they hold stay valid and each writes an
    // element of its own.
    std::vector<DWORD> results(4, WAIT_FAILED);
    for (auto& r : results)
        waiters.emplace_back([&r, event] { r = WaitForSingleObject(event, INFINITE); });
    // The event stays set, so a thread that begins waiting after this call passes too. An
    // auto-reset event would release one thread and leave a join hanging.
    SetEvent(event);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(results, std::vector<DWORD>(4, WAIT_OBJECT_0));
    CloseHandle(event);
}

TEST(Events, NamedEventsAreNotOffered)
{
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Global\\Name"), nullptr);
}

// ---- Critical sections --------------------------------------------------------------------------
bool TryFromAnotherThread(CRITICAL_SECTION* section)
{
    // A second thread is needed because a try by the owner succeeds as a re-entry.
    bool entered = false;
    std::thread other(
        [&]
        {
            entered = TryEnterCriticalSection(section) != FALSE;
            // Leaves at once, so the caller finds the section unowned and may delete it.
            if (entered)
                LeaveCriticalSection(section);
        });
    other.join();
    return entered;
}

TEST(CriticalSections, AreReEnteredByTheirOwnerAndFreedByTheLastLeave)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The count goes to 2 here and back to 1 at the next leave, so the other thread is still
    // refused. The second leave brings it to 0 and lets that thread in.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
    EXPECT_FALSE(TryFromAnotherThread(&section));
    LeaveCriticalSection(&section);
    EXPECT_TRUE(TryFromAnotherThread(&section));
    DeleteCriticalSection(&section);
}

TEST(CriticalSections, SerialiseEveryIncrement)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    constexpr int threads = 8, rounds = 20000;
    // A plain long, so increments could be lost if two threads were ever inside together. The
    // expected total is 8 * 20000 = 160000.
    long total = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&]
            {
                for (int i = 0; i < rounds; ++i)
                {
                    EnterCriticalSection(&section);
                    ++total;
                    LeaveCriticalSection(&section);
                }
            });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(total, long{threads} * rounds);
    DeleteCriticalSection(&section);
}

TEST(CriticalSectionsDeathTest, LeavingASectionOwnedByAnotherThreadStopsTheProcess)
{
    // This style runs the death test in a freshly started copy of the test program, which suits
    // code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The helper thread ends without leaving, so its id remains the owner and the leave comes from
    // a different thread.
    EXPECT_DEATH(
        {
            CRITICAL_SECTION section;
            InitializeCriticalSection(&section);
            std::thread([&] { EnterCriticalSection(&section); }).join();
            LeaveCriticalSection(&section);
        },
        "does not own");
}

TEST(CriticalSectionsDeathTest, DeletingAnOwnedSectionStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The owner itself deletes here: any owner at all forbids deletion, not just another thread.
    EXPECT_DEATH(
        {
            CRITICAL_SECTION section;
            InitializeCriticalSection(&section);
            EnterCriticalSection(&section);
            DeleteCriticalSection(&section);
        },
        "still owned");
}

// ---- Interlocked --------------------------------------------------------------------------------
struct InterlockedCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table capture nothing and carry their
    // operands as constants.
    LONG (*operation)(volatile LONG*);
    LONG before;
    LONG result;
    LONG after;
};

class InterlockedOperations : public ::testing::TestWithParam<InterlockedCase>
{
};

TEST_P(InterlockedOperations, ReturnWhatThePlatformReturns)
{
    const auto& c = GetParam();
    LONG target = c.before;
    // The returned value and the stored one are checked apart, since exchanges return the old
    // value while increments and decrements return the new one.
    EXPECT_EQ(c.operation(&target), c.result);
    EXPECT_EQ(target, c.after);
}

// Compare-exchange takes the new value before the comparand. With 5 stored, (9, 5) matches and
// leaves 9, while (9, 4) does not and leaves 5; both return 5. The wrap cases step from INT_MAX to
// INT_MIN and back.
INSTANTIATE_TEST_SUITE_P(
    Table, InterlockedOperations,
    ::testing::Values(
        InterlockedCase{"IncrementGivesNewValue", [](volatile LONG* p) { return InterlockedIncrement(p); }, 0,
                        1, 1},
        InterlockedCase{"IncrementWraps", [](volatile LONG* p) { return InterlockedIncrement(p); }, INT_MAX,
                        INT_MIN, INT_MIN},
        InterlockedCase{"DecrementGivesNewValue", [](volatile LONG* p) { return InterlockedDecrement(p); }, 1,
                        0, 0},
        InterlockedCase{"DecrementWraps", [](volatile LONG* p) { return InterlockedDecrement(p); }, INT_MIN,
                        INT_MAX, INT_MAX},
        InterlockedCase{"ExchangeGivesOldValue", [](volatile LONG* p) { return InterlockedExchange(p, 2); },
                        7, 7, 2},
        InterlockedCase{"CompareExchangeSwapsOnMatch",
                        [](volatile LONG* p) { return InterlockedCompareExchange(p, 9, 5); }, 5, 5, 9},
        InterlockedCase{"CompareExchangeKeepsOnMismatch",
                        [](volatile LONG* p) { return InterlockedCompareExchange(p, 9, 4); }, 5, 5, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Interlocked, ConcurrentIncrementsLoseNothing)
{
    LONG count = 0;
    constexpr int threads = 8, rounds = 50000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&count]
            {
                for (int i = 0; i < rounds; ++i)
                    InterlockedIncrement(&count);
            });
    for (auto& w : workers)
        w.join();
    // 8 threads of 50000 rounds must give 400000; a lost update would make it less.
    EXPECT_EQ(count, threads * rounds);
}
} // namespace

namespace
{
TEST(Events, ARefusedCreationGivesNoHandleAndAWaitOnNoneFails)
{
    win32::RefuseNewEvents(true);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The switch is global, so it is turned off straight after the creation, before later tests
    // need events.
    win32::RefuseNewEvents(false);
    EXPECT_EQ(event, nullptr);
    // Read before the wait below, which fails as well and may change the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
}

// A routine that counts its runs, answers as told and hands back its context.
struct OnceRoutine
{
    std::atomic<int> runs{0};
    std::atomic<bool> succeeds{true};
    // While true, a run stays inside the routine, which lets a test bring in other callers during
    // it.
    std::atomic<bool> holding{false};
    std::atomic<bool> inside{false};

    static BOOL Run(PINIT_ONCE, void* parameter, void** context)
    {
        auto* self = static_cast<OnceRoutine*>(parameter);
        // Set before the spin, so a test can tell that the routine has begun while it is held
        // there.
        self->inside = true;
        while (self->holding)
            std::this_thread::yield();
        // Failed runs count too. The context 0x1230 has its low two bits clear, so it comes back
        // unchanged from the word that also stores the state.
        ++self->runs;
        *context = reinterpret_cast<void*>(std::uintptr_t{0x1230});
        return self->succeeds ? TRUE : FALSE;
    }
};

TEST(InitOnce, RunsTheRoutineUntilItSucceedsThenNeverAgainAndHandsEveryCallerItsContext)
{
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    OnceRoutine routine;
    routine.succeeds = false;
    void* context = nullptr;
    // Each failure puts the word back to not begun, so both calls run the routine and runs reaches
    // 2.
    EXPECT_FALSE(InitOnceExecuteOnce(&once, &OnceRoutine::Run, &routine, &context));
    EXPECT_FALSE(InitOnceExecuteOnce(&once, &OnceRoutine::Run, &routine, &context));
    EXPECT_EQ(routine.runs, 2) << "a failed routine leaves it undone";
    routine.succeeds = true;
    // This call makes the third run. The two after it are answered from the stored word, the last
    // without asking for the context.
    EXPECT_TRUE(InitOnceExecuteOnce(&once, &OnceRoutine::Run, &routine, &context));
    EXPECT_TRUE(InitOnceExecuteOnce(&once, &OnceRoutine::Run, &routine, &context));
    EXPECT_TRUE(InitOnceExecuteOnce(&once, &OnceRoutine::Run, &routine, nullptr));
    EXPECT_EQ(routine.runs, 3);
    EXPECT_EQ(context, reinterpret_cast<void*>(std::uintptr_t{0x1230}));
    // Clears the done state and the stored context, so the next call makes run 4.
    InitOnceInitialize(&once);
    EXPECT_TRUE(InitOnceExecuteOnce(&once, &OnceRoutine::Run, &routine, nullptr));
    EXPECT_EQ(routine.runs, 4) << "initialised afresh";
    EXPECT_FALSE(InitOnceExecuteOnce(nullptr, &OnceRoutine::Run, &routine, nullptr));
}

TEST(InitOnce, CallersThatComeWhileTheRoutineRunsWaitForItAndDoNotRunItAgain)
{
    for (const bool succeeds : {true, false})
    {
        SCOPED_TRACE(succeeds);
        INIT_ONCE once = INIT_ONCE_STATIC_INIT;
        OnceRoutine routine;
        routine.succeeds = succeeds;
        // Set before any caller starts, so the first run cannot end before the others are brought
        // in.
        routine.holding = true;
        std::vector<std::thread> callers;
        std::atomic<int> answers{0};
        std::atomic<int> done{0};
        callers.emplace_back([&] {
            // TRUE adds 1 and FALSE adds 0, so answers counts the successful calls.
            answers += InitOnceExecuteOnce(&once, &OnceRoutine::Run, &routine, nullptr);
            ++done;
        });
        // Makes certain that the first caller is the one running the routine before the rest
        // start.
        while (!routine.inside)
            std::this_thread::yield();
        for (int i = 0; i < 3; ++i)
            callers.emplace_back([&] {
                answers += InitOnceExecuteOnce(&once, &OnceRoutine::Run, &routine, nullptr);
                ++done;
            });
        // Gives the other callers time to reach their wait. A slow start cannot fail the check, as
        // no call can finish while the routine is held.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(done, 0) << "every caller waits for the routine under way";
        routine.holding = false;
        for (std::thread& caller : callers)
            caller.join();
        // A failed run leaves it undone: each waiter then tries for itself.
        EXPECT_EQ(routine.runs, succeeds ? 1 : 4);
        // On success one run answers all 4 callers. On failure the first caller and the 3 waiters
        // each run the routine once, and all get FALSE.
        EXPECT_EQ(answers, succeeds ? 4 : 0);
    }
}
} // namespace
