/*
 * Exercises the simulated kernel through the calls a driver makes, then checks the outcome through
 * return values, the machine's counters and the verifier reports the fixture collects. The fixture
 * boots a fresh machine before the body and shuts it down after, so a timer, block, work item or
 * handle left over fails the test unless that kind was announced with ExpectViolation. Virtual
 * time stands still until a test advances it or, under the auto-advance clock, waits. Tests with a
 * second thread therefore first wait until that thread has blocked, and only then move time or
 * signal. The Pacer and Utf tests call plain functions and boot no machine.
 */
#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/KernelInternal.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/Registry.h"

#include <cstring>

using namespace platform;
using platform::testing::Background;
using platform::testing::Relative;

namespace
{
// Runs on the default options: a manual clock that starts at 0 and one DPC thread. Absolute times
// and the order of DPCs can therefore be compared exactly.
class Kernel : public platform::testing::KernelTest
{
};

TEST_F(Kernel, WaitingAtDispatchLevelIsReportedAndDoesNotBlock)
{
    // Keeps TearDown from failing the test for this kind of report. It does not demand one, which
    // is why the count is checked separately at the end.
    ExpectViolation(Violation::WaitAboveApcLevel);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old;
    // Taking the lock is what raises the thread to DISPATCH_LEVEL here; releasing it with `old`
    // brings it back to PASSIVE_LEVEL.
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // A null timeout means wait for ever, and nobody signals the event. The call has to come back
    // with an error, or the test would hang here.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_UNSUCCESSFUL);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT)
        << "a poll is allowed at DISPATCH_LEVEL";
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // One report for two waits: the zero-timeout poll must not add a second.
    EXPECT_EQ(Reports(Violation::WaitAboveApcLevel), 1u);
}

TEST_F(Kernel, SpinLockTakenTwiceByItsHolderIsReported)
{
    ExpectViolation(Violation::SpinLockRecursion);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KLOCK_QUEUE_HANDLE outer;
    KeAcquireInStackQueuedSpinLock(&lock, &outer);
    // On a real machine this would spin for ever, since the holder waits for itself. Here the call
    // has to report and return, so that the lines below can run.
    KeAcquireSpinLockAtDpcLevel(&lock);
    EXPECT_FALSE(KeTryToAcquireSpinLockAtDpcLevel(&lock));
    // One release is enough: neither nested attempt counts as a further hold.
    KeReleaseInStackQueuedSpinLock(&outer);
    // One report from the nested acquire and one from the failed try.
    EXPECT_EQ(Reports(Violation::SpinLockRecursion), 2u);
}

TEST_F(Kernel, SpinLockKeepsOtherThreadsOut)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Deliberately not atomic: the spin lock is all that protects it, so a lock that let two
    // threads in could lose increments and end below 4 * 5000 = 20000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 5000; ++i)
                {
                    KLOCK_QUEUE_HANDLE h;
                    KeAcquireInStackQueuedSpinLock(&lock, &h);
                    ++counter;
                    KeReleaseInStackQueuedSpinLock(&h);
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 20000);
}

TEST_F(Kernel, AThreadSpinningOnAHeldLockIsCountedUntilItTakesIt)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(Machine::SpinningThreads(), 0u);
    std::atomic<bool> taken{false};
    std::thread other(
        [&]
        {
            KLOCK_QUEUE_HANDLE h;
            KeAcquireInStackQueuedSpinLock(&lock, &h);
            taken.store(true);
            KeReleaseInStackQueuedSpinLock(&h);
        });
    // Waits until the other thread has really reached the held lock. Without this the check of
    // `taken` could pass merely because that thread had not started yet.
    while (Machine::SpinningThreads() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(taken.load());
    KeReleaseSpinLock(&lock, old);
    // The join comes before the last checks, so the other thread has taken and released the lock
    // by the time they read its traces.
    other.join();
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(Machine::SpinningThreads(), 0u);
}

TEST_F(Kernel, ASpinWaitWithTheYieldHintRunsAtDispatchLevelUntilAnotherThreadLetsGo)
{
    std::atomic<bool> held{true};
    std::atomic<bool> spinning{false};
    std::thread holder(
        [&]
        {
            // The holder lets go only after it has seen `spinning`, which the main thread sets
            // once it is at DISPATCH_LEVEL. The flag thus cannot be cleared before the raise.
            while (!spinning.load())
                std::this_thread::yield();
            held.store(false);
        });
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    spinning.store(true);
    while (held.load())
        YieldProcessor();
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(old);
    holder.join();
}

TEST_F(Kernel, MutexIsRecursiveForItsOwnerAndBlocksOthersUntilTheLastRelease)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    // The same thread takes the mutex twice, so it owes two releases before another thread can own
    // it.
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);

    Background other(
        [&]
        {
            KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
            KeReleaseMutex(&mutex, FALSE);
        });
    // Makes sure the other thread is queued on the mutex before the first release; otherwise a
    // count of blocked waits would prove nothing.
    Machine::WaitForBlockedWaits(1);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(Machine::BlockedWaits(), 1u) << "one release of two leaves the mutex owned";
    KeReleaseMutex(&mutex, FALSE);
    other.Join();
    EXPECT_TRUE(other.Done());
    // A free mutex reads as 1, so this also shows that the other thread's wait and release
    // balanced.
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST_F(Kernel, ReleasingAMutexNotOwnedIsReported)
{
    ExpectViolation(Violation::MutexNotOwner);
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(Reports(Violation::MutexNotOwner), 1u);
}

TEST_F(Kernel, RelativeTimeoutEndsExactlyWhenVirtualTimePassesIt)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    NTSTATUS result = STATUS_PENDING;
    Background waiter(
        [&]
        {
            // 15 * 10000 units of 100 ns are 15 ms; Relative negates the value, which marks it as
            // counted from now.
            LARGE_INTEGER timeout = Relative(15 * 10000);
            result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
        });
    // The time-out counts from the moment the wait begins. Advancing before the thread has blocked
    // would put its deadline later than 15 ms and leave it waiting.
    Machine::WaitForBlockedWaits(1);
    // Moves the clock to 149999, one unit short of the deadline at 150000, so the next step of 1
    // tests the exact boundary.
    Machine::Advance(15 * 10000 - 1);
    EXPECT_EQ(Machine::BlockedWaits(), 1u) << "still waiting 100 ns before the time-out";
    Machine::Advance(1);
    waiter.Join();
    // `result` is a plain variable written by the waiter; reading it is sound because Join has
    // returned.
    EXPECT_EQ(result, STATUS_TIMEOUT);
    EXPECT_EQ(Machine::Now(), 15 * 10000);
}

TEST_F(Kernel, EventsWakeWaitersByKind)
{
    struct Case
    {
        EVENT_TYPE type;
        // How many of the two waiters a single KeSetEvent releases: both for a notification event,
        // one for a synchronization event.
        size_t wokenBySet;
    } cases[] = {{NotificationEvent, 2}, {SynchronizationEvent, 1}};
    for (const Case& c : cases)
    {
        KEVENT event;
        KeInitializeEvent(&event, c.type, FALSE);
        std::atomic<int> woken{0};
        Background a(
            [&]
            {
                KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
                ++woken;
            });
        Background b(
            [&]
            {
                KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
                ++woken;
            });
        Machine::WaitForBlockedWaits(2);
        // The return value is the event's previous state, here not signalled.
        EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
        // The loop ends once enough waiters have left. The check after it is for equality, so it
        // also catches too many leaving: for a synchronization event 2 - 1 = 1 must remain.
        while (Machine::BlockedWaits() > 2 - c.wokenBySet)
            std::this_thread::yield();
        EXPECT_EQ(Machine::BlockedWaits(), 2 - c.wokenBySet) << "event type " << c.type;
        // A notification event stays signalled until it is reset, while a synchronization event is
        // used up by the one waiter it releases.
        EXPECT_EQ(KeReadStateEvent(&event), c.type == NotificationEvent ? 1 : 0);
        // The second waiter of a synchronization event needs a set of its own, or one of the joins
        // below would not return.
        if (c.wokenBySet == 1)
            KeSetEvent(&event, 0, FALSE);
        a.Join();
        b.Join();
        EXPECT_EQ(woken.load(), 2);
    }
}

TEST_F(Kernel, WaitForAnyReportsTheIndexOfTheSignalledObject)
{
    KEVENT first, second;
    KeInitializeEvent(&first, NotificationEvent, FALSE);
    // Starts signalled at index 1, so a wait for any returns STATUS_WAIT_0 + 1. Being a
    // notification event it stays signalled, and the WaitAll poll below times out because of
    // `first` alone.
    KeInitializeEvent(&second, NotificationEvent, TRUE);
    PVOID objects[] = {&first, &second};
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
              STATUS_WAIT_1);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
              STATUS_TIMEOUT);
}

TEST_F(Kernel, DelayExecutionLastsTheGivenVirtualTime)
{
    Background sleeper(
        []
        {
            LARGE_INTEGER d = Relative(10 * 10000);
            KeDelayExecutionThread(KernelMode, FALSE, &d);
        });
    Machine::WaitForBlockedWaits(1);
    // Stops 1 ms short of the 10 ms delay; the following step reaches the deadline exactly.
    Machine::AdvanceMs(9);
    EXPECT_FALSE(sleeper.Done());
    Machine::AdvanceMs(1);
    sleeper.Join();
    EXPECT_TRUE(sleeper.Done());
}

TEST_F(Kernel, ReleaseAndWaitBlocksUntilTheLastHolderReleasesAndRefusesNewHolders)
{
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, PoolTag("EDAM"), 0, 1000);
    ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS); // the remover's own
    ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS); // an I/O in flight

    // Gives up the remover's own hold, then blocks for the one still in flight.
    Background remover([&] { IoReleaseRemoveLockAndWait(&lock, nullptr); });
    Machine::WaitForBlockedWaits(1);
    // A refused acquire takes no hold, so it must not be paired with a release.
    EXPECT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_DELETE_PENDING);
    EXPECT_FALSE(remover.Done());
    IoReleaseRemoveLock(&lock, nullptr);
    remover.Join();
    EXPECT_TRUE(remover.Done());
    // The lock stays closed after the removal has finished; new holders are refused from then on.
    EXPECT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_DELETE_PENDING);
}

class KernelWithShortStall : public platform::testing::KernelTest
{
protected:
    MachineOptions Options() const override
    {
        MachineOptions o;
        // Real milliseconds, not virtual time: the default of 30000 would make a test that runs
        // into the limit take half a minute.
        o.stallLimitMs = 300;
        return o;
    }
};

TEST_F(KernelWithShortStall, ReleaseAndWaitThatCanNeverEndIsReported)
{
    ExpectViolation(Violation::RemoveLockHeld);
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, PoolTag("EDAM"), 0, 1000);
    IoAcquireRemoveLock(&lock, nullptr);
    IoAcquireRemoveLock(&lock, nullptr); // never released
    // Two holds less the caller's own leave one that nobody will release. The test goes on only
    // because the stall limit ends the wait with a report.
    IoReleaseRemoveLockAndWait(&lock, nullptr);
    EXPECT_EQ(Reports(Violation::RemoveLockHeld), 1u);
}

TEST_F(Kernel, RemoveLockUnderflowIsReported)
{
    ExpectViolation(Violation::RemoveLockUnderflow);
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, PoolTag("EDAM"), 0, 1000);
    // Neither release has an acquire to match, yet one report is expected for the two: the lock
    // accepts one of them without complaint.
    IoReleaseRemoveLock(&lock, nullptr);
    IoReleaseRemoveLock(&lock, nullptr);
    EXPECT_EQ(Reports(Violation::RemoveLockUnderflow), 1u);
}

TEST_F(Kernel, LeakedPoolIsReportedPerTagAtShutdown)
{
    ExpectViolation(Violation::PoolLeak);
    // The pointer is dropped, so nothing can free this block before shutdown. The block below is
    // freed properly and must not show up in the report.
    ExAllocatePoolWithTag(NonPagedPool, 64, PoolTag("Urb "));
    PVOID kept = ExAllocatePoolWithTag(NonPagedPool, 16, PoolTag("PcNw"));
    ExFreePoolWithTag(kept, PoolTag("PcNw"));
    // The leak report is made during shutdown, so the machine has to stop inside the body for the
    // text to be checked. TearDown then calls Shutdown again, which must therefore be harmless on
    // a stopped machine.
    ShutdownNow();
    auto texts = ReportTexts(Violation::PoolLeak);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "tag 'Urb ': 1 block(s), 64 bytes");
}

TEST_F(Kernel, InjectorFailsExactlyTheNthAllocationOfATag)
{
    const ULONG trob = PoolTag("TrOb");
    // Counts from 1 and fires once: the third allocation, at i == 2, fails, and the fourth and
    // fifth succeed again.
    Machine::FailNthAllocation(trob, 3);
    std::vector<PVOID> got;
    PVOID other = ExAllocatePoolWithTag(NonPagedPool, 8, PoolTag("Data")); // other tags do not count
    for (int i = 0; i < 5; ++i)
        got.push_back(ExAllocatePoolWithTag(NonPagedPool, 8, trob));
    EXPECT_NE(other, nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(got[i] == nullptr, i == 2) << "allocation " << i + 1;
    for (PVOID p : got)
        if (p)
            ExFreePoolWithTag(p, trob);
    ExFreePoolWithTag(other, PoolTag("Data"));
    // The count covers attempts, the failed one included: four blocks were handed out, but it
    // reads 5.
    EXPECT_EQ(Machine::AllocationCount(trob), 5u);
}

TEST_F(Kernel, PoolChecksTagsAndShowsUnzeroedMemory)
{
    ExpectViolation(Violation::PoolFreeWithWrongTag);
    ExpectViolation(Violation::PoolBadFree);
    auto* p = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 4, PoolTag("Pipe")));
    ASSERT_NE(p, nullptr);
    // New blocks carry a fill pattern, so code that relies on zeroed memory shows itself.
    EXPECT_EQ(p[0], 0xCD) << "new blocks are not zeroed";
    ExFreePoolWithTag(p, PoolTag("Info"));
    EXPECT_EQ(Reports(Violation::PoolFreeWithWrongTag), 1u);
    // The wrong tag is reported, but the block is released all the same; otherwise it would count
    // as a leak at shutdown.
    EXPECT_EQ(Machine::LiveBlocks(PoolTag("Pipe")), 0u);
    PVOID q = ExAllocatePoolWithTag(NonPagedPool, 4, PoolTag("Pipe"));
    ExFreePool(q);
    // The first call, which names no tag, frees the block; the second finds no live block at that
    // address and makes the one report.
    ExFreePool(q);
    EXPECT_EQ(Reports(Violation::PoolBadFree), 1u);
}

struct DpcLog
{
    // Filled on the DPC thread without a lock. Tests read the log only after Advance or
    // RunUntilIdle has returned, when the DPCs are done.
    std::vector<LONGLONG> times;
    std::vector<KIRQL> irqls;
};

void RecordDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* log = static_cast<DpcLog*>(context);
    // Records the virtual clock at the moment the routine runs, so a DPC that ran late would show
    // a later time than its timer's due time.
    log->times.push_back(static_cast<LONGLONG>(KeQueryInterruptTime()));
    log->irqls.push_back(KeGetCurrentIrql());
}

TEST_F(Kernel, PeriodicTimerFiresEveryPeriodAtDispatchLevel)
{
    DpcLog log;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimerEx(&timer, NotificationTimer);
    KeInitializeDpc(&dpc, RecordDpc, &log);
    // The two times have different units: the due time is 10000 * 100 ns = 1 ms, the period is 1
    // in milliseconds. The result is FALSE because the timer was not already set.
    EXPECT_FALSE(KeSetTimerEx(&timer, Relative(10000), 1, &dpc));
    Machine::AdvanceMs(5);
    // A periodic timer stays armed after each firing, so the first cancel finds it and the second
    // does not.
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));
    Machine::AdvanceMs(5);
    // Five firings, the one due exactly at the end of the first 5 ms included, and none from the 5
    // ms after the cancel.
    EXPECT_EQ(log.times, (std::vector<LONGLONG>{10000, 20000, 30000, 40000, 50000}));
    EXPECT_EQ(log.irqls, std::vector<KIRQL>(5, DISPATCH_LEVEL));
}

TEST_F(Kernel, ResettingATimerReplacesItsDueTime)
{
    DpcLog log;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, RecordDpc, &log);
    KeSetTimer(&timer, Relative(20000), &dpc);
    // A timer has one due time: setting it again moves it from 20000 to 50000 instead of adding a
    // firing, and TRUE tells that it was still armed.
    EXPECT_TRUE(KeSetTimer(&timer, Relative(50000), &dpc)) << "it was queued";
    Machine::AdvanceMs(10);
    EXPECT_EQ(log.times, (std::vector<LONGLONG>{50000}));
    EXPECT_TRUE(KeReadStateTimer(&timer));
}

// The host can take the CPU from the whole simulation for tens of milliseconds; the pacer then wakes
// to a wall clock far ahead. Replayed at once, that gap let the bus complete tens of frames before
// the driver's completion DPC could run, and the driver restarted its streams.
class KernelAutoAdvance : public platform::testing::KernelTest
{
protected:
    MachineOptions Options() const override
    {
        MachineOptions o;
        // With this clock a waiting test thread moves time to the next event by itself, so the
        // test needs no second thread and no Advance.
        o.clock = ClockMode::AutoAdvance;
        return o;
    }
};

TEST_F(KernelAutoAdvance, AWaitingThreadMovesTimeFromEventToEventAsEachDpcEnds)
{
    DpcLog log;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, RecordDpc, &log);
    KeSetTimerEx(&timer, Relative(10000), 1, &dpc);
    LARGE_INTEGER tenMs = Relative(100000);
    // The wait passes through ten timer events, 1 ms apart, before its own deadline at 100000.
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &tenMs), STATUS_SUCCESS);
    EXPECT_EQ(Machine::Now(), 100000);
    // The timer is periodic and a local variable: left armed, it would be reported at shutdown and
    // point into a dead stack frame.
    KeCancelTimer(&timer);
    // The tenth firing falls due at the same moment as the delay ends, so its DPC may still be on
    // its way when the wait returns. The log is complete only after this.
    Machine::RunUntilIdle();
    std::vector<LONGLONG> expected;
    for (LONGLONG ms = 1; ms <= 10; ++ms)
        expected.push_back(ms * 10000);
    EXPECT_EQ(log.times, expected);
}

TEST(Pacer, AStepCoversTheWallTimeUpToOneMicroframe)
{
    using platform::detail::PacerTarget;
    // No DPC is pending (-1), so the step is the elapsed wall time alone, held between 0 and 1250.
    // The last case shows the lower bound: a wall clock that went back by 1 leaves the clock at
    // 50000.
    EXPECT_EQ(PacerTarget(50000, 1000, -1), 51000);
    EXPECT_EQ(PacerTarget(50000, 1250, -1), 51250) << "a microframe";
    EXPECT_EQ(PacerTarget(50000, 10000, -1), 51250) << "a bus frame's lateness is not replayed in one step";
    EXPECT_EQ(PacerTarget(50000, 300000, -1), 51250) << "nor 30 ms the host took";
    EXPECT_EQ(PacerTarget(50000, -1, -1), 50000);
}

TEST(Pacer, TheClockStaysNearTheOldestDpcNotYetDone)
{
    using platform::detail::kDpcLatencyLimit;
    using platform::detail::PacerTarget;
    // The DPC allows the clock up to 50000 + 20000 = 70000, so the microframe limit decides.
    EXPECT_EQ(PacerTarget(50000, 1250, 50000), 51250) << "a DPC queued just now";
    // The oldest DPC dates from 31000 and allows 31000 + 20000 = 51000, which cuts the step short
    // of 51250.
    EXPECT_EQ(PacerTarget(50000, 1250, 51000 - kDpcLatencyLimit), 51000) << "a DPC late within the limit";
    EXPECT_EQ(PacerTarget(50000, 1250, 50000 - kDpcLatencyLimit), 50000)
        << "the DPC thread descheduled by the host holds the clock";
    // The DPC's limit of 20000 lies behind the clock; the final max keeps the clock at 50000
    // instead of turning it back.
    EXPECT_EQ(PacerTarget(50000, 1250, 0), 50000) << "never back";
}

TEST_F(Kernel, TimerStillArmedAtShutdownIsReported)
{
    ExpectViolation(Violation::TimerArmedAtShutdown);
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, Relative(10000000), nullptr);
    // Shutdown has to happen while `timer` is still in scope, since the machine holds a pointer to
    // it as long as it is armed.
    ShutdownNow();
    EXPECT_EQ(Reports(Violation::TimerArmedAtShutdown), 1u);
}

struct WorkLog
{
    // Starts at a level the routine cannot run at, so PASSIVE_LEVEL in the log proves that the
    // routine ran and wrote it.
    KIRQL irql = HIGH_LEVEL;
    PDEVICE_OBJECT device = nullptr;
    PIO_WORKITEM item = nullptr;
};

void WorkRoutine(PDEVICE_OBJECT device, PVOID context)
{
    auto* log = static_cast<WorkLog*>(context);
    log->irql = KeGetCurrentIrql();
    log->device = device;
    // A work item may be freed by its own routine, because it is off the queue by then.
    IoFreeWorkItem(log->item);
}

void QueueFromDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* log = static_cast<WorkLog*>(context);
    // The log travels twice: as the DPC's context and again as the work item's, so both routines
    // share the one item.
    IoQueueWorkItem(log->item, WorkRoutine, DelayedWorkQueue, log);
}

TEST_F(Kernel, WorkItemQueuedFromADpcRunsAtPassiveLevelOnTheDevice)
{
    DEVICE_OBJECT device{};
    WorkLog log;
    log.item = IoAllocateWorkItem(&device);
    ASSERT_NE(log.item, nullptr);
    KDPC dpc;
    KeInitializeDpc(&dpc, QueueFromDpc, &log);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    // Covers the whole chain: the DPC runs, queues the work item, and the item's routine runs
    // before this returns.
    Machine::RunUntilIdle();
    EXPECT_EQ(log.irql, PASSIVE_LEVEL);
    EXPECT_EQ(log.device, &device);
    EXPECT_EQ(Machine::LiveWorkItems(), 0u);
    // Any reference taken on the device for the item's sake must have been dropped, or the device
    // could not be deleted.
    EXPECT_EQ(device.ReferenceCount.load(), 0);
}

TEST_F(Kernel, WorkItemAllocationCanBeFailedAndLeaksAreReported)
{
    ExpectViolation(Violation::WorkItemLeak);
    DEVICE_OBJECT device{};
    Machine::FailNthWorkItemAllocation(2);
    PIO_WORKITEM first = IoAllocateWorkItem(&device);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(IoAllocateWorkItem(&device), nullptr);
    ShutdownNow();
    // Only `first` leaks; the allocation that failed leaves nothing behind to report.
    EXPECT_EQ(Reports(Violation::WorkItemLeak), 1u);
}

TEST_F(Kernel, DpcLeavingASpinLockHeldIsReported)
{
    ExpectViolation(Violation::SpinLockHeldOnReturn);
    // Static because the lambda must convert to a plain function pointer and so cannot capture a
    // local.
    static KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KDPC dpc;
    KeInitializeDpc(
        &dpc, [](PKDPC, PVOID, PVOID, PVOID) { KeAcquireSpinLockAtDpcLevel(&lock); }, nullptr);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    Machine::RunUntilIdle();
    EXPECT_EQ(Reports(Violation::SpinLockHeldOnReturn), 1u);
}

TEST_F(Kernel, EachThreadHasItsOwnIdentity)
{
    PKTHREAD mine = KeGetCurrentThread();
    PKTHREAD other = nullptr;
    // Join returns after the thread has stored its pointer, so `other` can be read below.
    Background([&] { other = KeGetCurrentThread(); }).Join();
    EXPECT_EQ(KeGetCurrentThread(), mine);
    EXPECT_NE(other, mine);
    EXPECT_NE(other, nullptr);
}

TEST_F(Kernel, TimeSourcesAgree)
{
    Machine::AdvanceMs(1234);
    LARGE_INTEGER freq, ticks;
    LARGE_INTEGER pc = KeQueryPerformanceCounter(&freq);
    KeQueryTickCount(&ticks);
    // A frequency of 10 MHz makes one count 100 ns, so the performance counter and the interrupt
    // time show the same number: 1234 ms * 10000 = 12340000.
    EXPECT_EQ(freq.QuadPart, 10000000);
    EXPECT_EQ(pc.QuadPart, 12340000);
    EXPECT_EQ(KeQueryInterruptTime(), 12340000u);
    // Exact because the time is a whole number of ticks, 1234 of 10000 units; a time between two
    // ticks would not multiply back.
    EXPECT_EQ(ticks.QuadPart * KeQueryTimeIncrement(), 12340000);
}

TEST_F(Kernel, TimerResolutionRequestsAreRecordedAndRestored)
{
    EXPECT_EQ(ExSetTimerResolution(10000, TRUE), 10000u);
    EXPECT_EQ(Machine::TimerResolutionRequests(), 1u);
    // With FALSE the call withdraws the earlier request and the size is of no account; the
    // resolution then returns to 156250 units, or 15.625 ms.
    ExSetTimerResolution(0, FALSE);
    EXPECT_EQ(Machine::TimerResolutionRequests(), 0u);
    EXPECT_EQ(Machine::TimerResolution(), 156250u);
}

// ---- Registry ----------------------------------------------------------------------------------

UNICODE_STRING Us(const char16_t* s)
{
    UNICODE_STRING u;
    // Copies no characters: the result points into `s`, which must outlive it. Literals do; a
    // string passed through c_str() must stay alive and unchanged.
    RtlInitUnicodeString(&u, s);
    return u;
}

TEST_F(Kernel, RegistryValueQueryInTwoCallsAndCaseInsensitiveNames)
{
    const std::u16string service = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Vantordrv";
    // The parent has to exist first, because ZwCreateKey adds only the last part of a path.
    Registry::CreateKey(service);

    UNICODE_STRING path =
        Us(u"\\REGISTRY\\machine\\system\\currentcontrolset\\services\\VANTORDRV\\01020304");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    ULONG disposition = 0;
    ASSERT_EQ(ZwCreateKey(&key, KEY_SET_VALUE, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    UNICODE_STRING name = Us(u"CallbackDelay.00.1.2");
    ULONG value = 7;
    ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
    ZwClose(key);

    ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &oa), STATUS_SUCCESS);
    UNICODE_STRING upper = Us(u"CALLBACKDELAY.00.1.2");
    ULONG needed = 0;
    // The first of the two calls passes no buffer and learns the size; the second passes a buffer
    // of exactly that size.
    EXPECT_EQ(ZwQueryValueKey(key, &upper, KeyValueFullInformation, nullptr, 0, &needed),
              STATUS_BUFFER_TOO_SMALL);
    ASSERT_GT(needed, sizeof(KEY_VALUE_FULL_INFORMATION));
    std::vector<uint8_t> buffer(needed);
    ASSERT_EQ(ZwQueryValueKey(key, &upper, KeyValueFullInformation, buffer.data(), needed, &needed),
              STATUS_SUCCESS);
    auto* info = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(buffer.data());
    EXPECT_EQ(info->Type, REG_DWORD);
    EXPECT_EQ(info->DataLength, 4u);
    // Lengths are in bytes without a terminator: 20 characters of 2 bytes each.
    EXPECT_EQ(info->NameLength, 40u);
    ULONG read;
    // DataOffset counts from the start of the structure, not from the end of the name. Copying
    // avoids any assumption about the data's alignment.
    std::memcpy(&read, buffer.data() + info->DataOffset, 4);
    EXPECT_EQ(read, 7u);
    // Access is fixed when the handle is opened: KEY_READ does not include the right to set
    // values, even though the key itself could be written before.
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof value), STATUS_ACCESS_DENIED)
        << "a key opened for reading";
    ZwClose(key);
    EXPECT_EQ(Registry::GetDword(service + u"\\01020304", u"callbackdelay.00.1.2"), 7u);
}

TEST_F(Kernel, EmptyValuesAreQueriedLikeAnyOther)
{
    const std::u16string key = u"\\Registry\\Machine\\Software\\Empty";
    // A null pointer is valid here because the length is 0.
    Registry::SetValue(key, u"Nothing", REG_BINARY, nullptr, 0);
    UNICODE_STRING path = Us(key.c_str());
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &path, 0, nullptr, nullptr);
    HANDLE h;
    ASSERT_EQ(ZwOpenKey(&h, KEY_READ, &oa), STATUS_SUCCESS);
    UNICODE_STRING name = Us(u"Nothing");
    uint8_t buffer[64];
    ULONG needed = 0;
    for (auto cls : {KeyValueBasicInformation, KeyValueFullInformation, KeyValuePartialInformation})
        EXPECT_EQ(ZwQueryValueKey(h, &name, cls, buffer, sizeof buffer, &needed), STATUS_SUCCESS) << cls;
    // The loop ends with the partial form, so that is the layout the buffer holds now.
    EXPECT_EQ(reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer)->DataLength, 0u);
    ZwClose(h);
    EXPECT_EQ(Registry::GetString(key, u"Nothing"), std::nullopt) << "binary, not a string";
}

TEST_F(Kernel, CreateKeyDoesNotCreateAMissingParent)
{
    UNICODE_STRING path = Us(u"\\Registry\\Machine\\Software\\Quenmark\\Audio\\Drivers");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key;
    // Fails because the direct parent is missing. The same call succeeds below once the parent
    // exists, which shows that nothing else was wrong with it.
    EXPECT_EQ(ZwCreateKey(&key, KEY_WRITE, &oa, 0, nullptr, 0, nullptr), STATUS_OBJECT_NAME_NOT_FOUND);
    Registry::CreateKey(u"\\Registry\\Machine\\Software\\Quenmark\\Audio");
    ASSERT_EQ(ZwCreateKey(&key, KEY_WRITE, &oa, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    ZwClose(key);
}

TEST_F(Kernel, DeviceInterfaceKeyOpensOnlyForARegisteredInterfaceAndKeepsItsValues)
{
    const std::u16string link = u"\\\\?\\kssim#0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\LINE12O";
    const std::u16string other = u"\\\\?\\kssim#0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\LINE34O";
    UNICODE_STRING name = Us(link.c_str());
    HANDLE key = nullptr;
    // The link is well formed but not registered yet, so no key may be created for it on the fly.
    EXPECT_EQ(IoOpenDeviceInterfaceRegistryKey(&name, KEY_SET_VALUE, &key), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_TRUE(Registry::AddDeviceInterface(link));
    ASSERT_TRUE(Registry::AddDeviceInterface(other));
    EXPECT_EQ(IoOpenDeviceInterfaceRegistryKey(nullptr, KEY_SET_VALUE, &key), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(IoOpenDeviceInterfaceRegistryKey(&name, KEY_SET_VALUE, nullptr), STATUS_INVALID_PARAMETER);

    // Any case of the link finds the same key.
    UNICODE_STRING upper = Us(u"\\\\?\\KSSIM#0001#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\line12o");
    ASSERT_EQ(IoOpenDeviceInterfaceRegistryKey(&upper, KEY_SET_VALUE, &key), STATUS_SUCCESS);
    UNICODE_STRING value = Us(u"FriendlyName");
    const char16_t text[] = u"Line 1/2O";
    // The size includes the terminator, as REG_SZ data does: (9 + 1) * 2 = 20 bytes. GetString
    // returns the text without it.
    ASSERT_EQ(ZwSetValueKey(key, &value, 0, REG_SZ, const_cast<char16_t*>(text), sizeof text), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

    EXPECT_EQ(Registry::GetString(Registry::DeviceInterfaceKey(link), u"FriendlyName"), u"Line 1/2O");
    EXPECT_EQ(Registry::GetString(Registry::DeviceInterfaceKey(other), u"FriendlyName"), std::nullopt)
        << "each interface has a key of its own";
    EXPECT_NE(Registry::DeviceInterfaceKey(link).find(u"\\DeviceClasses\\"), std::u16string::npos);
    // The link begins with backslashes and a question mark. Used unchanged as a key name, its
    // backslashes would split it into several nested keys.
    EXPECT_EQ(Registry::DeviceInterfaceKey(link).find(u"\\?"), std::u16string::npos)
        << "the link's separators make no keys of their own";
}

TEST_F(Kernel, UnclosedRegistryHandleIsReported)
{
    ExpectViolation(Violation::HandleLeak);
    Registry::CreateKey(u"\\Registry\\Machine\\System");
    UNICODE_STRING path = Us(u"\\Registry\\Machine\\System");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &path, 0, nullptr, nullptr);
    HANDLE key;
    ZwOpenKey(&key, KEY_READ, &oa);
    // The handle is still open here, and shutdown is where open handles are reported.
    ShutdownNow();
    EXPECT_EQ(Reports(Violation::HandleLeak), 1u);
}

TEST_F(Kernel, RtlWriteRegistryValueCreatesTheKeysOnItsPath)
{
    ULONG one = 1;
    // The path is relative to the Control key that the first argument selects. Unlike ZwCreateKey,
    // this call creates the missing keys along the way.
    ASSERT_EQ(
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, u"MediaCategories\\{X}", u"Name", REG_DWORD, &one, 4),
        STATUS_SUCCESS);
    EXPECT_EQ(Registry::GetDword(
                  u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\{X}", u"Name"),
              1u);
}

// ---- Strings and debug output --------------------------------------------------------------------

TEST_F(Kernel, BoundedFormattingFollowsThePlatformConversions)
{
    struct Case
    {
        std::u16string expected;
        NTSTATUS status;
        size_t cch;
    };
    WCHAR buf[64];
    auto fmt = [&](size_t cch, const WCHAR* f, auto... args)
    {
        NTSTATUS st = RtlStringCchPrintfW(buf, cch, f, args...);
        // Copies the text out of `buf`, which the next call overwrites, so every case keeps its
        // own result.
        return Case{buf, st, cch};
    };
    // In a wide format %s and %ws take wide text, while %S and %hs take narrow text. The star
    // takes its width from the arguments, so 5 and 42 give 00042.
    const Case cases[] = {
        fmt(64, u"CallbackDelay.00.%d.%d", 3, -1),
        fmt(64, u"MIDIOUT%d (%s)", 2, u"VANTOR 8"),
        fmt(64, u"%S|%hs|%ws", "narrow", "also", u"wide"),
        fmt(64, u"%02X%02X %08X", 0x1u, 0xABu, 0xDECAFBADu),
        fmt(64, u"%I64X %I64d", 0x123456789ABCDEF0ull, -5ll),
        fmt(64, u"%0*lld", 5, 42ll),
        fmt(8, u"Port %u of many", 12u),
    };
    EXPECT_EQ(cases[0].expected, u"CallbackDelay.00.3.-1");
    EXPECT_EQ(cases[1].expected, u"MIDIOUT2 (VANTOR 8)");
    EXPECT_EQ(cases[2].expected, u"narrow|also|wide");
    EXPECT_EQ(cases[3].expected, u"01AB DECAFBAD");
    EXPECT_EQ(cases[4].expected, u"123456789ABCDEF0 -5");
    EXPECT_EQ(cases[5].expected, u"00042");
    // Eight characters include the terminator, so the text is cut after seven. The truncated text
    // is kept and terminated, and the status tells of the loss.
    EXPECT_EQ(cases[6].expected, u"Port 12");
    EXPECT_EQ(cases[6].status, STATUS_BUFFER_OVERFLOW);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(cases[i].status, STATUS_SUCCESS) << i;
}

TEST_F(Kernel, DbgPrintIsCapturedWithWideArguments)
{
    UNICODE_STRING us = Us(u"Vantordrv");
    // In a narrow format %s takes narrow text and %ws wide text; %wZ takes the address of a
    // UNICODE_STRING, not the string itself.
    DbgPrint("%s: %ws %wZ %d\n", "dump", u"VANTOR 8", &us, 4);
    EXPECT_EQ(Machine::DebugOutput(), "dump: VANTOR 8 Vantordrv 4\n");
}

TEST(Utf, RoundTripsThroughUtf16)
{
    // Holds UTF-8 sequences of one to four bytes; the four-byte one lies beyond U+FFFF and so
    // needs a surrogate pair in UTF-16.
    const std::string text = "Kanal \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x8E\xB5";
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    // The byte FF cannot occur in UTF-8, so it becomes the replacement character instead of being
    // dropped or ending the conversion.
    EXPECT_EQ(Utf8ToUtf16("\xFF"), u"\uFFFD");
}
} // namespace
