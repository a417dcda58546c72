#include "Platform/Kernel/KernelInternal.h"
#include "Platform/Kernel/KernelTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace platform;
using platform::detail::kDpcLatencyLimit;
using platform::detail::PacerMove;
using platform::detail::PlanPacer;
using platform::testing::Relative;

namespace
{
struct PlanCase
{
    const char* what;
    LONGLONG now, wall, next, oldest;
    PacerMove move;
    LONGLONG clock;
    bool drop;
};

const PlanCase kPlans[] = {
    {"nothing due: the clock follows the wall", 50000, 52000, 60000, -1, PacerMove::Free, 52000, false},
    {"no event at all", 50000, 52000, -1, -1, PacerMove::Free, 52000, false},
    {"a DPC queued just now does not hold the clock", 50000, 52000, 60000, 50000, PacerMove::Free, 52000,
     false},
    {"the clock never goes back", 53000, 52000, 60000, -1, PacerMove::Free, 53000, false},
    {"an event due now", 50000, 60000, 60000, -1, PacerMove::Due, 60000, false},
    {"a wake-up 50 us late: the event at its time, the clock catches up after", 50000, 60500, 60000, -1,
     PacerMove::Due, 60000, false},
    {"a wake-up 0.5 ms late: the event at its time, the clock catches up after", 50000, 65000, 60000, -1,
     PacerMove::Due, 60000, false},
    {"a wake-up 0.8 ms late: the event at its time, the lateness dropped", 50000, 68000, 60000, -1,
     PacerMove::Due, 60000, true},
    {"30 ms the host took: the event at its time, the rest dropped", 50000, 360000, 60000, -1, PacerMove::Due,
     60000, true},
    {"a timer set in the past fires at once", 70000, 71000, 55000, -1, PacerMove::Due, 70000, false},
    {"a DPC queued before the event holds it until done", 50000, 80000, 60000, 45000, PacerMove::Held, 59999,
     true},
    {"so does one the event before queued", 60000, 60300, 60200, 60000, PacerMove::Held, 60199, true},
    {"a DPC queued at the event's own time does not", 60000, 60300, 60000, 60000, PacerMove::Due, 60000, false},
    {"a DPC not done holds the clock before the event", 45000, 60000, 55000, 30000, PacerMove::Held,
     30000 + kDpcLatencyLimit, true},
    {"a DPC not done holds the clock with nothing due", 45000, 60000, -1, 30000, PacerMove::Held,
     30000 + kDpcLatencyLimit, true},
    {"a held clock already at the limit stays", 60000, 90000, -1, 30000, PacerMove::Held, 60000, true},
};

TEST(PacerPlan, MovesTheClockByTheWallTheNextEventAndTheOldestDpc)
{
    for (const PlanCase& c : kPlans)
    {
        const auto plan = PlanPacer(c.now, c.wall, c.next, c.oldest);
        EXPECT_EQ(plan.move, c.move) << c.what;
        EXPECT_EQ(plan.clock, c.clock) << c.what;
        EXPECT_EQ(plan.dropLateness, c.drop) << c.what;
    }
}

TEST(PacerPlan, NeverPassesTheOldestDpcsLimitNorFiresBeforeTheWallNorTwoMomentsInOneMove)
{
    for (LONGLONG now : {0LL, 40000LL})
        for (LONGLONG wall : {30000LL, 50000LL, 400000LL})
            for (LONGLONG next : {-1LL, 45000LL, 60000LL})
                for (LONGLONG oldest : {-1LL, 10000LL, 40000LL, 45000LL, 60000LL})
                {
                    const auto plan = PlanPacer(now, wall, next, oldest);
                    EXPECT_GE(plan.clock, now);
                    if (oldest >= 0)
                    {
                        EXPECT_LE(plan.clock, std::max(now, oldest + kDpcLatencyLimit));
                    }
                    if (plan.move != PacerMove::Due && next >= 0)
                    {
                        EXPECT_LT(plan.clock, std::max(now + 1, next)) << "only a due step fires the event";
                    }
                    if (plan.move == PacerMove::Due)
                    {
                        EXPECT_LE(plan.clock, std::max(now, wall));
                        EXPECT_EQ(plan.clock, std::max(now, next)) << "one moment's events at a time";
                        EXPECT_TRUE(oldest < 0 || oldest >= plan.clock) << "after the DPCs queued before them";
                    }
                }
}

// A machine on the real-time clock, with either pacer. What these tests check holds however late
// the host runs them; only a fault makes them wait out kPacerPatience.
constexpr auto kPacerPatience = std::chrono::seconds(10);

class RealTimePacer : public platform::testing::KernelTest, public ::testing::WithParamInterface<Pacing>
{
protected:
    MachineOptions Options() const override
    {
        MachineOptions o;
        o.clock = ClockMode::RealTime;
        o.pacing = GetParam();
        return o;
    }
};
INSTANTIATE_TEST_SUITE_P(Pacings, RealTimePacer, ::testing::Values(Pacing::Events, Pacing::Microframes),
                         [](const auto& info)
                         { return info.param == Pacing::Events ? "Events" : "Microframes"; });

template <typename Condition> bool AwaitWithinPatience(Condition&& condition)
{
    const auto until = std::chrono::steady_clock::now() + kPacerPatience;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

struct DpcRun
{
    std::atomic<bool> ran{false};
    std::atomic<int> irql{-1};
    std::atomic<ULONG> processor{~0u};
    std::atomic<LONGLONG> at{-1};
    std::atomic<bool> release{true}; // false: the routine spins until the test lets it go
};

void RecordRun(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* run = static_cast<DpcRun*>(context);
    run->irql = KeGetCurrentIrql();
    run->processor = KeGetCurrentProcessorNumber();
    run->at = static_cast<LONGLONG>(KeQueryInterruptTime());
    while (!run->release.load())
        std::this_thread::yield();
    run->ran = true;
}

TEST_P(RealTimePacer, ADelayWakesThePacerSleepingWithNothingDue)
{
    // Nothing is armed, so the pacer sleeps until something wakes it: the delay's deadline must.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto wall0 = std::chrono::steady_clock::now();
    const LONGLONG clock0 = Machine::Now();
    std::atomic<bool> done{false};
    std::thread client(
        [&]
        {
            LARGE_INTEGER delay = Relative(200000);
            KeDelayExecutionThread(KernelMode, FALSE, &delay);
            done = true;
        });
    const bool returned = AwaitWithinPatience([&] { return done.load(); });
    if (!returned)
        Machine::Advance(200000); // ends the delay, so that the test fails instead of hanging
    client.join();
    ASSERT_TRUE(returned);
    // Less one microframe: the clock the delay counts from is read in microframe steps.
    EXPECT_GE(std::chrono::steady_clock::now() - wall0, std::chrono::microseconds(20000 - 125))
        << "not before its time";
    EXPECT_GE(Machine::Now() - clock0, 200000);
}

TEST_P(RealTimePacer, TwoReadsOfTheClockInARowAgreeAsTheyDoBetweenTicks)
{
    // Code that pairs two clocks reads one, the other, and the first again until it has not moved
    // (the USB bus's system-time offset does); a clock that moves at every read never lets it out.
    bool agreed = false;
    for (int tries = 0; tries < 10000 && !agreed; ++tries)
    {
        const ULONGLONG first = KeQueryInterruptTime();
        LARGE_INTEGER system;
        KeQuerySystemTime(&system);
        agreed = KeQueryInterruptTime() == first;
    }
    EXPECT_TRUE(agreed);
}

TEST_P(RealTimePacer, ATimerSetWhileThePacerSleepsFiresAndItsDpcRunsAtDispatchLevel)
{
    KTIMER timer;
    KDPC dpc;
    DpcRun run;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, RecordRun, &run);
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the pacer goes to sleep with nothing due
    const LONGLONG setAt = Machine::Now();
    KeSetTimer(&timer, Relative(30000), &dpc);
    ASSERT_TRUE(AwaitWithinPatience([&] { return run.ran.load(); }));
    EXPECT_EQ(run.irql.load(), DISPATCH_LEVEL);
    EXPECT_EQ(run.processor.load(), 0u);
    EXPECT_GE(run.at.load(), setAt + 30000);
}

TEST_P(RealTimePacer, ADpcStillRunningHoldsTheClockAndItsEndLetsTheTimersFire)
{
    const LONGLONG before = Machine::Now();
    const auto beforeOnWall = Machine::WallTimeOf(before);
    KDPC slow;
    DpcRun held;
    held.release = false;
    KeInitializeDpc(&slow, RecordRun, &held);
    KeInsertQueueDpc(&slow, nullptr, nullptr);
    ASSERT_TRUE(AwaitWithinPatience([&] { return held.at.load() >= 0; }));
    const LONGLONG queuedBy = held.at.load();

    KTIMER timer;
    KDPC dpc;
    DpcRun after;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, RecordRun, &after);
    KeSetTimer(&timer, Relative(kDpcLatencyLimit + 10000), &dpc);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // far past the timer in wall time
    EXPECT_LE(Machine::Now(), queuedBy + kDpcLatencyLimit) << "the clock waits for the DPC";
    EXPECT_FALSE(after.ran.load()) << "nothing past the limit fires while the DPC runs";

    held.release = true;
    ASSERT_TRUE(AwaitWithinPatience([&] { return after.ran.load(); }))
        << "the pacer goes on once the DPC is done";

    // The wall time the hold took is dropped, not replayed; readings keep their place on the wall.
    EXPECT_EQ(Machine::WallTimeOf(before), beforeOnWall) << "a reading from before the hold";
    const LONGLONG now = Machine::Now();
    EXPECT_LE(Machine::WallTimeOf(now), std::chrono::steady_clock::now())
        << "the clock is never ahead of the wall";
    EXPECT_GE(Machine::WallTimeOf(now) - beforeOnWall, std::chrono::nanoseconds((now - before) * 100))
        << "the hold moved the clock's place on the wall later";
}

class RealTimePacerTwoProcessors : public RealTimePacer
{
protected:
    MachineOptions Options() const override
    {
        MachineOptions o = RealTimePacer::Options();
        o.processors = 2;
        return o;
    }
};
INSTANTIATE_TEST_SUITE_P(Pacings, RealTimePacerTwoProcessors,
                         ::testing::Values(Pacing::Events, Pacing::Microframes),
                         [](const auto& info)
                         { return info.param == Pacing::Events ? "Events" : "Microframes"; });

struct Chain
{
    KDPC next;
    DpcRun first, second;
};

void QueueNext(PKDPC dpc, PVOID context, PVOID a1, PVOID a2)
{
    auto* chain = static_cast<Chain*>(context);
    // Recorded first: on two processors the next one may finish before this one returns.
    RecordRun(dpc, &chain->first, a1, a2);
    KeInsertQueueDpc(&chain->next, nullptr, nullptr);
}

TEST_P(RealTimePacerTwoProcessors, ADpcQueuedByATimersDpcRunsOnTheProcessorItTargets)
{
    // The pacer queues the timer's DPC without waking a DPC thread and may run it itself; that
    // DPC queues the next: both must run all the same, each as its own processor.
    for (CHAR target : {CHAR{0}, CHAR{1}})
    {
        Chain chain;
        KTIMER timer;
        KDPC dpc;
        KeInitializeTimer(&timer);
        KeInitializeDpc(&dpc, QueueNext, &chain);
        KeSetTargetProcessorDpc(&dpc, 1 - target);
        KeInitializeDpc(&chain.next, RecordRun, &chain.second);
        KeSetTargetProcessorDpc(&chain.next, target);
        KeSetTimer(&timer, Relative(20000), &dpc);
        const bool ran = AwaitWithinPatience([&] { return chain.second.ran.load(); });
        if (!ran) // nothing may stay queued in this frame's objects
        {
            KeCancelTimer(&timer);
            KeRemoveQueueDpc(&dpc);
            KeRemoveQueueDpc(&chain.next);
        }
        ASSERT_TRUE(ran) << "target " << int{target};
        EXPECT_EQ(chain.first.processor.load(), static_cast<ULONG>(1 - target));
        EXPECT_EQ(chain.second.processor.load(), static_cast<ULONG>(target));
        EXPECT_EQ(chain.second.irql.load(), DISPATCH_LEVEL);
        KeFlushQueuedDpcs();
    }
}

// The first of a pair waits, within the patience, for the second to run: the second is queued
// for the other processor, first by the pacer beside the first, then by the first itself.
struct Pair
{
    KDPC first, second;
    DpcRun firstRun, secondRun;
    std::atomic<bool> queueSecond{false};
    std::atomic<bool> secondRanFirst{false};
};

void WaitForTheSecond(PKDPC dpc, PVOID context, PVOID a1, PVOID a2)
{
    auto* pair = static_cast<Pair*>(context);
    RecordRun(dpc, &pair->firstRun, a1, a2);
    if (pair->queueSecond)
        KeInsertQueueDpc(&pair->second, nullptr, nullptr);
    pair->secondRanFirst = AwaitWithinPatience([&] { return pair->secondRun.ran.load(); });
}

TEST_P(RealTimePacerTwoProcessors, ADpcForAnotherProcessorRunsWhileTheOneThePacerRunsIsStillRunning)
{
    for (bool queuedByTheFirst : {false, true})
    {
        Pair pair;
        pair.queueSecond = queuedByTheFirst;
        KTIMER timers[2];
        KeInitializeDpc(&pair.first, WaitForTheSecond, &pair);
        KeSetTargetProcessorDpc(&pair.first, 0);
        KeInitializeDpc(&pair.second, RecordRun, &pair.secondRun);
        KeSetTargetProcessorDpc(&pair.second, 1);
        KeInitializeTimer(&timers[0]);
        KeInitializeTimer(&timers[1]);
        // Both timers fall due at once: the pacer queues both DPCs and runs the first.
        LARGE_INTEGER due;
        KeQuerySystemTime(&due);
        due.QuadPart += 20000;
        if (!queuedByTheFirst)
            KeSetTimer(&timers[1], due, &pair.second);
        KeSetTimer(&timers[0], due, &pair.first);
        ASSERT_TRUE(
            AwaitWithinPatience([&] { return pair.firstRun.ran.load() && pair.secondRun.ran.load(); }));
        KeFlushQueuedDpcs();
        EXPECT_TRUE(pair.secondRanFirst.load()) << (queuedByTheFirst ? "queued by the first" : "queued beside it");
        EXPECT_EQ(pair.secondRun.processor.load(), 1u);
    }
}
} // namespace
