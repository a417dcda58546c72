/*
 * Drives the three timers against a simulated kernel whose clock, work items and allocation
 * failures the tests control. FakeDevice supplies the remove lock and the Plug and Play state, and
 * Calls collects the time and IRQL of each callback, so a test advances the clock and compares
 * exact times. The reference count is the main check: 1 while one timer is armed and no callback
 * runs, 0 after Cancel.
 */
#include "Device/Streaming/Usb/Timers/Timers.h"

#include "Platform/Kernel/KernelTestSupport.h"

#include <atomic>
#include <memory>

using namespace platform;
using platform::testing::Background;

namespace
{
// A device as the timers see it: a real remove lock, a settable Plug and Play state.
class FakeDevice : public TimerOwner
{
public:
    FakeDevice() { IoInitializeRemoveLock(&mLock, PoolTag("EDAM"), 0, 1000); }
    bool AcquireRemoveLock() override { return NT_SUCCESS(IoAcquireRemoveLock(&mLock, nullptr)); }
    void ReleaseRemoveLock() override { IoReleaseRemoveLock(&mLock, nullptr); }
    DevicePnpState GetPnpState() const override { return mState; }
    PDEVICE_OBJECT GetFunctionalDeviceObject() override { return &mFdo; }

    // The lock's own count starts at 1 when it is initialized, so that one is taken off.
    LONG References() const { return mLock.IoCount - 1; }
    void BeginRemoval()
    {
        // What removal does first: no new holders from now on.
        InterlockedExchange(&mLock.Removed, 1);
    }

    DevicePnpState mState = Started;
    DEVICE_OBJECT mFdo{};
    IO_REMOVE_LOCK mLock;
};

struct Calls
{
    std::vector<LONGLONG> times;
    std::vector<KIRQL> irqls;
    // Stays -1 when no callback ran or no device was set.
    LONG referencesDuringCall = -1;
    FakeDevice* device = nullptr;
};

void Record(PVOID context)
{
    auto* c = static_cast<Calls*>(context);
    c->times.push_back(static_cast<LONGLONG>(KeQueryInterruptTime()));
    c->irqls.push_back(KeGetCurrentIrql());
    if (c->device)
        c->referencesDuringCall = c->device->References();
}

// Lets a WorkItemTimer use Record, whose signature lacks the device object and work-item
// arguments.
void RecordWorkItem(PVOID context, PDEVICE_OBJECT, PVOID)
{
    Record(context);
}

class TimerTest : public platform::testing::KernelTest
{
protected:
    FakeDevice device;
    Calls calls;
};

TEST_F(TimerTest, PeriodicTimerFiresFirstAfterOnePeriodThenEveryPeriodAtDispatchLevel)
{
    calls.device = &device;
    PeriodicTimer timer(&device, Record, &calls);
    // 10000 units are 1 ms. False is the answer of a successful start here, as the timer was not
    // queued before.
    EXPECT_FALSE(timer.Start(10000, true, true));
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(device.References(), 1) << "an armed timer holds the device";
    Machine::AdvanceMs(4);
    EXPECT_EQ(calls.times, (std::vector<LONGLONG>{10000, 20000, 30000, 40000}));
    EXPECT_EQ(calls.irqls, std::vector<KIRQL>(4, DISPATCH_LEVEL));
    EXPECT_EQ(calls.referencesDuringCall, 2) << "each callback holds its own reference";
    // True, because a periodic timer is queued again at each expiry.
    EXPECT_TRUE(timer.Cancel());
}

TEST_F(TimerTest, CancellingTwiceReleasesTheRemoveLockOnce)
{
    PeriodicTimer timer(&device, Record, &calls);
    timer.Start(10000, true, true);
    timer.Start(20000, true, true); // a re-arm takes no new reference
    EXPECT_EQ(device.References(), 1);
    EXPECT_TRUE(timer.Cancel());
    EXPECT_FALSE(timer.Cancel());
    EXPECT_EQ(device.References(), 0);
    Machine::AdvanceMs(5);
    EXPECT_TRUE(calls.times.empty());
}

TEST_F(TimerTest, TwoCancelsAtOnceReleaseTheRemoveLockOnce)
{
    // The device's stop and the timer's own callback may both cancel a timer at the same moment.
    DpcTimer timer(&device, 10, nullptr, nullptr);
    // Repeated, as the two cancels overlap only by chance of timing.
    for (int round = 0; round < 300; ++round)
    {
        timer.Start(0);
        ASSERT_EQ(device.References(), 1);
        std::atomic<int> ready{0};
        auto cancel = [&]
        {
            ready.fetch_add(1);
            // Each thread spins until both have arrived, so that the two cancels start as close
            // together as possible.
            while (ready.load() < 2)
            {
            }
            timer.Cancel();
        };
        {
            Background first(cancel);
            Background second(cancel);
        }
        ASSERT_EQ(device.References(), 0) << "round " << round;
        ASSERT_FALSE(timer.IsRunning());
    }
}

TEST_F(TimerTest, NoStartWhileRemovalIsPending)
{
    device.BeginRemoval();
    PeriodicTimer periodic(&device, Record, &calls);
    WorkItemTimer workItem(&device, RecordWorkItem, &calls);
    DpcTimer dpc(&device, 750, Record, &calls);
    // A first start that succeeds also returns false, so the IsRunning checks below are what show
    // the refusal.
    EXPECT_FALSE(periodic.Start(10000, true, true));
    EXPECT_FALSE(workItem.Start(10000, false, true, true));
    dpc.Start(0);
    EXPECT_FALSE(periodic.IsRunning());
    EXPECT_FALSE(workItem.IsRunning());
    EXPECT_FALSE(dpc.IsRunning());
    Machine::AdvanceMs(2000);
    EXPECT_TRUE(calls.times.empty());
}

TEST_F(TimerTest, FiringWhileTheDeviceIsNotStartedCallsNothing)
{
    WorkItemTimer timer(&device, RecordWorkItem, &calls);
    for (DevicePnpState state : {StopPending, SurpriseRemoved, PoweredDown})
    {
        device.mState = state;
        // A fired one-shot still counts as running, so the later rounds re-arm it on the first
        // round's reference, and one Cancel at the end suffices.
        timer.Start(10000, false, true, false);
        Machine::AdvanceMs(2);
        EXPECT_TRUE(calls.times.empty()) << "state " << state;
    }
    timer.Cancel();
    EXPECT_EQ(device.References(), 0);
}

TEST_F(TimerTest, WorkItemTimerCallsBackAtTheLevelChosenAtEachStart)
{
    WorkItemTimer timer(&device, RecordWorkItem, &calls);
    timer.Start(30000, true, true, false);
    Machine::AdvanceMs(3);
    // The second start comes at 30000, so its 20000 units end at 50000.
    timer.Start(20000, false, true, false);
    Machine::AdvanceMs(2);
    EXPECT_EQ(calls.times, (std::vector<LONGLONG>{30000, 50000}));
    EXPECT_EQ(calls.irqls, (std::vector<KIRQL>{DISPATCH_LEVEL, PASSIVE_LEVEL}));
    timer.Cancel();
    // The work routine has freed its TimerWork block, and the call made at DISPATCH_LEVEL
    // allocated none.
    EXPECT_EQ(Machine::LiveBlocks(PoolTag("KTWI")), 0u);
    EXPECT_EQ(device.References(), 0);
}

TEST_F(TimerTest, DpcTimerStartedWithPeriodZeroKeepsItsConstructedPeriod)
{
    DpcTimer timer(&device, 750, Record, &calls);
    timer.Start(0);
    EXPECT_EQ(timer.Period(), 750u);
    // 2250 ms are exactly three periods of 750 ms, each 7,500,000 units.
    Machine::AdvanceMs(2250);
    EXPECT_EQ(calls.times, (std::vector<LONGLONG>{7500000, 15000000, 22500000}));
    EXPECT_EQ(calls.irqls, std::vector<KIRQL>(3, PASSIVE_LEVEL));
    timer.Start(1000);
    EXPECT_EQ(timer.Period(), 1000u);
    timer.Cancel();
    EXPECT_EQ(device.References(), 0);
}

TEST_F(TimerTest, WorkItemThatCannotBeHadSkipsOneCallbackAndKeepsNoReference)
{
    DpcTimer timer(&device, 1000, Record, &calls);
    timer.Start(0);
    // The TimerWork block is allocated first and freed again when the work item fails; the second
    // failure below hits the block itself. In both cases the remaining reference is the armed
    // timer's.
    Machine::FailNthWorkItemAllocation(1);
    Machine::AdvanceMs(1000);
    EXPECT_TRUE(calls.times.empty());
    EXPECT_EQ(device.References(), 1);
    Machine::FailNthAllocation(PoolTag("PTwk"), 1);
    Machine::AdvanceMs(1000);
    EXPECT_TRUE(calls.times.empty());
    EXPECT_EQ(device.References(), 1);
    Machine::AdvanceMs(1000);
    EXPECT_EQ(calls.times.size(), 1u);
    timer.Cancel();
}

TEST_F(TimerTest, TimerDestroyedWhileItsWorkItemIsQueuedIsNotReadAfterItIsGone)
{
    auto timer = std::make_unique<DpcTimer>(&device, 1000, Record, &calls);
    timer->Start(0);
    Machine::HoldWorkItems(true);
    Machine::AdvanceMs(1000);
    ASSERT_EQ(Machine::QueuedWorkItems(), 1u);

    Background destroyer([&] { timer.reset(); });
    // Ends when the destructor blocks in its wait, or when it has returned, which the next check
    // catches.
    while (!destroyer.Done() && Machine::BlockedWaits() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(destroyer.Done()) << "the destructor waits for the late work item";
    Machine::HoldWorkItems(false);
    destroyer.Join();
    EXPECT_TRUE(calls.times.empty()) << "a cancelled timer's late work item calls nothing";
    EXPECT_EQ(device.References(), 0);
}

TEST_F(TimerTest, RemovalWaitsForArmedTimersUntilTheyAreCancelled)
{
    PeriodicTimer timer(&device, Record, &calls);
    timer.Start(10000, true, true);
    device.AcquireRemoveLock(); // the remover's own reference
    // IoReleaseRemoveLockAndWait gives up the caller's own reference and waits for the rest, here
    // the armed timer's one.
    Background remover([&] { IoReleaseRemoveLockAndWait(&device.mLock, nullptr); });
    Machine::WaitForBlockedWaits(1);
    EXPECT_FALSE(remover.Done());
    timer.Cancel();
    remover.Join();
    EXPECT_TRUE(remover.Done());
}
} // namespace
