/*
 * Breaks the kernel's rules on purpose and checks that each breach is reported under the right
 * kind. Two tables drive the tests: kBroken pairs a violation with a lambda that commits it, and
 * kCapped pairs a call's name with a lambda that makes the call at whatever IRQL the test has set.
 * Each test announces the kind it expects, runs the lambda and then looks at the reports. Rows
 * that hold work items back let them go and run the machine until idle before they end.
 */
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/ObjectManager.h"

#include <functional>
#include <string>
#include <thread>

using namespace platform;
using platform::testing::Relative;

namespace
{
constexpr ULONG kTag = 0x74736554; // "Test"

void Nothing(PKDPC, PVOID, PVOID, PVOID) {}
void NoWork(PDEVICE_OBJECT, PVOID) {}

// The old level is dropped on purpose, so the routine returns at HIGH_LEVEL.
void LeaveIrqlRaised(PKDPC, PVOID, PVOID, PVOID)
{
    KIRQL old;
    KeRaiseIrql(HIGH_LEVEL, &old);
}

// A block holding a DPC, freed by a DPC that queued it, before it could run.
struct DpcBlock
{
    KDPC dpc;
};
// Runs as a DPC itself, with the block as its context. The block's DPC has to be queued before the
// free, or there would be no queue entry pointing into the freed memory.
void QueueThenFree(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* block = static_cast<DpcBlock*>(context);
    KeInsertQueueDpc(&block->dpc, nullptr, nullptr);
    ExFreePoolWithTag(block, kTag);
}

NTSTATUS ReturnRaised(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Completed before the raise, so that completion still runs at the caller's IRQL and the
    // return is the only breach.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KIRQL old;
    KeRaiseIrql(HIGH_LEVEL, &old);
    return STATUS_SUCCESS;
}

// Global because a dispatch routine receives only the device and the IRP, and the row has to reach
// the lock afterwards to clear it.
KSPIN_LOCK gKeptLock;
NTSTATUS ReturnHoldingLock(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // CallDispatch has already raised to DISPATCH_LEVEL, so this entry is legal here and leaves
    // the IRQL alone: the kept lock is all that is wrong on return.
    KeAcquireSpinLockAtDpcLevel(&gKeptLock);
    return STATUS_SUCCESS;
}

// Sends one IRP through IoCallDriver to the routine, using a driver and device that live only on
// this stack. The routine must complete the IRP before it returns, since the IRP is freed here
// straight afterwards.
void CallDispatch(PDRIVER_DISPATCH routine)
{
    DRIVER_OBJECT driver{};
    DEVICE_OBJECT device{};
    driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = routine;
    device.DriverObject = &driver;
    device.StackSize = 1;
    PIRP irp = IoAllocateIrp(2, FALSE);
    // Set in the next location, the one IoCallDriver moves to. It must name the only MajorFunction
    // slot filled above.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCallDriver(&device, irp);
    // Valid from DISPATCH_LEVEL and also from HIGH_LEVEL, should the routine have left the thread
    // there.
    KeLowerIrql(old);
    IoFreeIrp(irp);
}

// The join means the thread has ended before this returns, so the body may capture the caller's
// locals by reference.
void InThread(std::function<void()> body)
{
    std::thread(std::move(body)).join();
}

struct Broken
{
    // Printed when a check fails, and also the source of the test's name, so it must differ from
    // other rows in its letters and digits.
    const char* rule;
    Violation kind;
    std::function<void()> breakIt;
};

const Broken kBroken[] = {
    {"spin lock released by a thread that does not hold it", Violation::SpinLockNotOwner,
     [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         // Raised first so that ownership is the only rule broken: the lock is free, and this
         // thread never took it.
         RunAtIrql(DISPATCH_LEVEL, [&] { KeReleaseSpinLockFromDpcLevel(&lock); });
     }},
    {"spin lock taken at its DPC-level entry from PASSIVE_LEVEL", Violation::SpinLockAtWrongIrql,
     [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KeAcquireSpinLockAtDpcLevel(&lock);
         KeReleaseSpinLockFromDpcLevel(&lock);
     }},
    {"DPC returning at a raised IRQL", Violation::IrqlNotRestored,
     [] {
         KDPC dpc;
         KeInitializeDpc(&dpc, LeaveIrqlRaised, nullptr);
         KeInsertQueueDpc(&dpc, nullptr, nullptr);
         // The DPC is a local, so it has to have run before the lambda returns.
         Machine::RunUntilIdle();
     }},
    {"IRQL lowered to a higher level", Violation::BadIrqlTransition,
     [] {
         KeLowerIrql(DISPATCH_LEVEL);
         // Puts the thread back at PASSIVE_LEVEL, whatever the bad call above did to it.
         KeLowerIrql(PASSIVE_LEVEL);
     }},
    {"paged pool at DISPATCH_LEVEL", Violation::PagedPoolAboveApcLevel,
     [] { RunAtIrql(DISPATCH_LEVEL, [] { ExFreePoolWithTag(ExAllocatePoolWithTag(PagedPool, 8, kTag), kTag); }); }},
    {"work item queued while queued", Violation::WorkItemQueuedTwice,
     [] {
         DEVICE_OBJECT device{};
         PIO_WORKITEM item = IoAllocateWorkItem(&device);
         // Holding keeps the first request pending; otherwise a worker could finish it before the
         // second arrives, and nothing would be queued twice.
         Machine::HoldWorkItems(true);
         IoQueueWorkItem(item, NoWork, DelayedWorkQueue, nullptr);
         IoQueueWorkItem(item, NoWork, DelayedWorkQueue, nullptr);
         Machine::HoldWorkItems(false);
         Machine::RunUntilIdle();
         IoFreeWorkItem(item);
     }},
    {"remove lock above its high watermark", Violation::RemoveLockWatermark,
     [] {
         IO_REMOVE_LOCK lock;
         // The watermark is 2, so the third acquire in the loop passes it. Three releases then
         // bring IoCount from 4 back to its starting 1.
         IoInitializeRemoveLock(&lock, kTag, 0, 2);
         for (int i = 0; i < 3; ++i)
             IoAcquireRemoveLock(&lock, nullptr);
         for (int i = 0; i < 3; ++i)
             IoReleaseRemoveLock(&lock, nullptr);
     }},
    {"outside wait that nothing can end", Violation::WaitStalled,
     [] {
         KEVENT event;
         KeInitializeEvent(&event, NotificationEvent, FALSE);
         // A null timeout waits forever and nothing sets the event, so only the stall limit from
         // Options can end this.
         KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
     }},
    {"pool freed while it holds an armed timer", Violation::FreedArmedTimer,
     [] {
         auto* timer = static_cast<PKTIMER>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), kTag));
         KeInitializeTimer(timer);
         KeSetTimer(timer, Relative(10000), nullptr);
         ExFreePoolWithTag(timer, kTag);
         Machine::AdvanceMs(2);
     }},
    {"pool freed while it holds a queued DPC", Violation::FreedQueuedDpc,
     [] {
         auto* block = static_cast<DpcBlock*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(DpcBlock), kTag));
         // Pool memory is raw, and KDPC has an atomic member and a default TargetProcessor of -1,
         // so the object is constructed before it is initialized.
         new (&block->dpc) KDPC{};
         KeInitializeDpc(&block->dpc, Nothing, nullptr);
         KDPC first;
         KeInitializeDpc(&first, QueueThenFree, block);
         KeInsertQueueDpc(&first, nullptr, nullptr);
         // Runs first, which queues the block's DPC and frees the block, so block must not be
         // touched from here on.
         Machine::RunUntilIdle();
     }},
    {"pool freed while a queued work item points into it", Violation::FreedQueuedWorkItem,
     [] {
         DEVICE_OBJECT device{};
         PIO_WORKITEM item = IoAllocateWorkItem(&device);
         PVOID context = ExAllocatePoolWithTag(NonPagedPool, 32, kTag);
         Machine::HoldWorkItems(true);
         IoQueueWorkItem(item, NoWork, DelayedWorkQueue, context);
         // Freed while the held item still carries the pointer. NoWork ignores its context, so
         // running the item later does not read the freed memory.
         ExFreePoolWithTag(context, kTag);
         Machine::HoldWorkItems(false);
         Machine::RunUntilIdle();
         // The queued item took a reference on the device; zero shows it was given back despite
         // the violation.
         EXPECT_EQ(device.ReferenceCount.load(), 0);
         IoFreeWorkItem(item);
     }},
    {"device object freed while its extension holds an armed timer", Violation::FreedArmedTimer,
     [] {
         PDEVICE_OBJECT device;
         // The extension shares one block with the device object, so a timer placed in it goes
         // when the block does.
         IoCreateDevice(nullptr, sizeof(KTIMER), nullptr, 0, 0, FALSE, &device);
         auto* timer = static_cast<PKTIMER>(device->DeviceExtension);
         KeInitializeTimer(timer);
         KeSetTimer(timer, Relative(10000), nullptr);
         // Gives back the only reference, so the block is freed at once, with the timer still
         // armed.
         IoDeleteDevice(device);
         Machine::AdvanceMs(2);
     }},
    {"work item freed while queued", Violation::WorkItemFreedWhileQueued,
     [] {
         DEVICE_OBJECT device{};
         PIO_WORKITEM item = IoAllocateWorkItem(&device);
         Machine::HoldWorkItems(true);
         IoQueueWorkItem(item, NoWork, DelayedWorkQueue, nullptr);
         IoFreeWorkItem(item);
         Machine::HoldWorkItems(false);
         Machine::RunUntilIdle();
         // Freeing a queued item must still not leak it: once the queue has drained, none may be
         // left.
         EXPECT_EQ(Machine::LiveWorkItems(), 0u);
     }},
    {"dispatch routine returning at a raised IRQL", Violation::IrqlNotRestored, [] { CallDispatch(ReturnRaised); }},
    {"dispatch routine returning with a spin lock held", Violation::SpinLockHeldOnReturn,
     [] {
         KeInitializeSpinLock(&gKeptLock);
         CallDispatch(ReturnHoldingLock);
         // The lock outlives the row and the routine left it held; 0 is the free state.
         gKeptLock.Owner.store(0);
     }},
    {"outside thread ending at a raised IRQL", Violation::OutsideThreadLeftRaised,
     [] {
         InThread([] {
             KIRQL old;
             KeRaiseIrql(DISPATCH_LEVEL, &old);
         });
     }},
    {"outside thread ending with a spin lock held", Violation::OutsideThreadLeftRaised,
     [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         // KeAcquireSpinLock also raises the IRQL, so the thread ends both raised and holding the
         // lock, and this row shares its kind with the one above.
         InThread([&] {
             KIRQL old;
             KeAcquireSpinLock(&lock, &old);
         });
     }},
};

class VerifierRule : public platform::testing::KernelTest, public ::testing::WithParamInterface<Broken>
{
protected:
    MachineOptions Options() const override
    {
        MachineOptions o;
        // Applies to every row, but it is there for the wait that nothing can end.
        o.stallLimitMs = 200;
        return o;
    }
};

// One report of the kind is enough; a row may cause more. The kind is announced before the breach,
// not after.
TEST_P(VerifierRule, BreakingItIsReported)
{
    const Broken& b = GetParam();
    ExpectViolation(b.kind);
    b.breakIt();
    EXPECT_GE(Reports(b.kind), 1u) << b.rule;
}

INSTANTIATE_TEST_SUITE_P(Kernel, VerifierRule, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<Broken>& info)
                         {
                             // Test names may not hold spaces or punctuation, so "DPC returning at
                             // a raised IRQL" becomes "DPCreturningataraisedIRQL".
                             std::string name;
                             for (const char* c = info.param.rule; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// The lambda runs twice, at two levels, so it must build and release all it uses. The call must be
// spelled as in the verifier's table.
struct Capped
{
    const char* call;
    std::function<void()> make;
};

// Only calls with a ceiling of DISPATCH_LEVEL fit here: IoCreateDevice, capped at PASSIVE_LEVEL,
// would already be reported in the first pass.
const Capped kCapped[] = {
    {"KeSetEvent",
     [] {
         KEVENT e;
         KeInitializeEvent(&e, NotificationEvent, FALSE);
         KeSetEvent(&e, 0, FALSE);
     }},
    {"KeClearEvent",
     [] {
         KEVENT e;
         KeInitializeEvent(&e, NotificationEvent, FALSE);
         KeClearEvent(&e);
     }},
    {"KeResetEvent",
     [] {
         KEVENT e;
         KeInitializeEvent(&e, NotificationEvent, FALSE);
         KeResetEvent(&e);
     }},
    {"KeReleaseSemaphore",
     [] {
         KSEMAPHORE sem;
         KeInitializeSemaphore(&sem, 0, 1);
         KeReleaseSemaphore(&sem, 0, 1, FALSE);
     }},
    {"KeSetTimer",
     [] {
         KTIMER t;
         KeInitializeTimer(&t);
         KeSetTimer(&t, Relative(10000), nullptr);
         // The timer is a local and must be disarmed before it goes out of scope.
         KeCancelTimer(&t);
     }},
    {"ExAllocatePoolWithTag", [] { ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 8, kTag), kTag); }},
    {"IoAllocateWorkItem",
     [] {
         DEVICE_OBJECT device{};
         IoFreeWorkItem(IoAllocateWorkItem(&device));
     }},
    {"IoQueueWorkItem",
     [] {
         DEVICE_OBJECT device{};
         PIO_WORKITEM item = IoAllocateWorkItem(&device);
         Machine::HoldWorkItems(true);
         IoQueueWorkItem(item, NoWork, DelayedWorkQueue, nullptr);
         Machine::HoldWorkItems(false);
         Machine::RunUntilIdle();
         IoFreeWorkItem(item);
     }},
    {"ObReferenceObject",
     [] {
         PKEVENT e = CreateEventObject(true, false);
         ObReferenceObject(e);
         ObDereferenceObject(e);
         // Balances the creation reference; the count goes 1, 2, 1, 0.
         ObDereferenceObject(e);
     }},
    {"IoAcquireRemoveLock",
     [] {
         IO_REMOVE_LOCK lock;
         IoInitializeRemoveLock(&lock, kTag, 0, 0);
         IoAcquireRemoveLock(&lock, nullptr);
         IoReleaseRemoveLock(&lock, nullptr);
     }},
};

class IrqlCeiling : public platform::testing::KernelTest, public ::testing::WithParamInterface<Capped>
{
};

// Each call made once at HIGH_LEVEL: the report names it. At DISPATCH_LEVEL it is allowed.
TEST_P(IrqlCeiling, CallAboveItIsReportedByName)
{
    const Capped& c = GetParam();
    ExpectViolation(Violation::CallAtWrongIrql);
    RunAtIrql(DISPATCH_LEVEL, c.make);
    // Checked before the HIGH_LEVEL pass, whose reports would hide one made here.
    EXPECT_EQ(Reports(Violation::CallAtWrongIrql), 0u);
    RunAtIrql(HIGH_LEVEL, c.make);
    bool named = false;
    // Matches only at the start of the text. Cleanup calls are capped too, so the KeSetTimer row
    // can also produce a report for KeCancelTimer, which must not count.
    for (const std::string& text : ReportTexts(Violation::CallAtWrongIrql))
        named = named || text.rfind(c.call, 0) == 0;
    EXPECT_TRUE(named) << c.call;
}

INSTANTIATE_TEST_SUITE_P(Kernel, IrqlCeiling, ::testing::ValuesIn(kCapped),
                         [](const ::testing::TestParamInfo<Capped>& info) { return std::string(info.param.call); });
} // namespace
