/*
 * Drives IRPs through allocation, sending, completion and cancellation against a fake lower driver
 * that pends what it gets. A test allocates or builds an IRP, sets a routine if it wants one and
 * sends it; the lower driver holds it until the test completes it with a chosen status. Trace and
 * Record note which completion routines ran and supply their answer, which decides whether the
 * walk up the stack goes on.
 */
#include "Platform/Kernel/KernelTestSupport.h"

#include <string>
#include <vector>

using namespace platform;

namespace
{
class Irps : public platform::testing::KernelTest
{
};

// A lower driver that keeps what it is sent, to complete it when the test says.
struct LowerDriver
{
    DRIVER_OBJECT driver{};
    DEVICE_OBJECT device{};
    std::vector<PIRP> held;

    LowerDriver()
    {
        // The dispatch table holds plain function pointers, so the lambda cannot capture; it finds
        // its LowerDriver through DeviceExtension, which the constructor points back at this
        // object.
        driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](PDEVICE_OBJECT d, PIRP irp) -> NTSTATUS
        {
            static_cast<LowerDriver*>(d->DeviceExtension)->held.push_back(irp);
            IoMarkIrpPending(irp);
            return STATUS_PENDING;
        };
        device.DriverObject = &driver;
        device.DeviceExtension = this;
        device.StackSize = 1;
    }

    void Complete(PIRP irp, NTSTATUS status)
    {
        // Dropped from the list first, because completion may free the IRP.
        std::erase(held, irp);
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
};

struct Trace
{
    std::vector<std::string> calls;
    NTSTATUS answer = STATUS_SUCCESS;
};

NTSTATUS Record(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    auto* t = static_cast<Trace*>(context);
    // A null device means that the walk had passed the top location, so the routine belongs to the
    // sender itself.
    t->calls.push_back(device ? "device" : "top");
    return t->answer;
}

void SendInternal(LowerDriver& lower, PIRP irp)
{
    // Only the function code is written, so a completion routine set earlier in the same location
    // survives.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    EXPECT_EQ(IoCallDriver(&lower.device, irp), STATUS_PENDING);
}

// Each row gives a final status, whether the IRP is cancelled first, the three invoke flags and
// whether the routine should run. The second row succeeds with only the error and cancel flags
// set, so nothing runs; the last is cancelled with only the success flag, which neither the
// cancellation nor the error status satisfies.
TEST_F(Irps, CompletionRoutineRunsForTheOutcomesItAskedFor)
{
    struct Case
    {
        NTSTATUS status;
        bool cancel;
        BOOLEAN onSuccess, onError, onCancel;
        bool runs;
    };
    const Case cases[] = {
        {STATUS_SUCCESS, false, TRUE, FALSE, FALSE, true},
        {STATUS_SUCCESS, false, FALSE, TRUE, TRUE, false},
        {STATUS_UNSUCCESSFUL, false, FALSE, TRUE, FALSE, true},
        {STATUS_UNSUCCESSFUL, false, TRUE, FALSE, TRUE, false},
        {STATUS_CANCELLED, true, FALSE, FALSE, TRUE, true},
        {STATUS_CANCELLED, true, TRUE, FALSE, FALSE, false},
    };
    LowerDriver lower;
    for (const Case& k : cases)
    {
        Trace trace;
        PIRP irp = IoAllocateIrp(2, FALSE);
        IoSetCompletionRoutine(irp, &Record, &trace, k.onSuccess, k.onError, k.onCancel);
        // Stops the walk when the routine runs. When it does not, the walk reaches the top, but an
        // IRP from IoAllocateIrp is not freed there, so the test frees it in both cases.
        trace.answer = STATUS_MORE_PROCESSING_REQUIRED;
        SendInternal(lower, irp);
        if (k.cancel)
        {
            EXPECT_FALSE(IoCancelIrp(irp)) << "no cancel routine set";
        }
        lower.Complete(irp, k.status);
        EXPECT_EQ(trace.calls.size(), k.runs ? 1u : 0u) << std::hex << k.status;
        // Whether or not the routine ran, both cursors must be back with the owner: 3 for this IRP
        // of two locations.
        EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
        IoFreeIrp(irp);
    }
}

TEST_F(Irps, MoreProcessingRequiredHandsTheIrpBackAndItCanBeSentAgain)
{
    LowerDriver lower;
    Trace trace;
    trace.answer = STATUS_MORE_PROCESSING_REQUIRED;
    PIRP irp = IoAllocateIrp(2, FALSE);
    for (int round = 0; round < 3; ++round)
    {
        // Set anew each round, because completion clears the routine and its control bits from the
        // location.
        IoSetCompletionRoutine(irp, &Record, &trace, TRUE, TRUE, TRUE);
        SendInternal(lower, irp);
        EXPECT_EQ(IoGetCurrentIrpStackLocation(irp)->DeviceObject, &lower.device);
        lower.Complete(irp, STATUS_SUCCESS);
        EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
    }
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"top", "top", "top"}))
        << "the sender has no stack location of its own, so its routine gets no device";
    IoFreeIrp(irp);
    EXPECT_EQ(Machine::LiveBlocks(PoolTag("Irp ")), 0u);
}

TEST_F(Irps, BuiltDeviceControlRequestFillsTheStatusBlockSetsTheEventAndIsFreed)
{
    LowerDriver lower;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    int argument = 0;
    PIRP irp =
        IoBuildDeviceIoControlRequest(0x220003, &lower.device, &argument, 4, nullptr, 0, TRUE, &done, &iosb);
    ASSERT_NE(irp, nullptr);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    EXPECT_EQ(next->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(next->Parameters.DeviceIoControl.IoControlCode, 0x220003u);
    // Argument1 overlays the first pointer-sized slot, that of OutputBufferLength, while
    // IoControlCode has the third slot to itself.
    next->Parameters.Others.Argument1 = &argument;
    EXPECT_EQ(next->Parameters.DeviceIoControl.IoControlCode, 0x220003u) << "both fit side by side";
    EXPECT_EQ(IoCallDriver(&lower.device, irp), STATUS_PENDING);
    EXPECT_EQ(KeReadStateEvent(&done), 0);
    // Completes at DISPATCH_LEVEL, so filling the block, freeing the IRP and setting the event
    // must all work at that level.
    RunAtIrql(DISPATCH_LEVEL, [&] { lower.Complete(irp, STATUS_DEVICE_DATA_ERROR); });
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    EXPECT_EQ(iosb.Status, STATUS_DEVICE_DATA_ERROR);
    // The IRP pointer is dangling by now, so the test counts live blocks instead of looking at the
    // IRP.
    EXPECT_EQ(Machine::LiveBlocks(PoolTag("Irp ")), 0u);
}

TEST_F(Irps, CancelCallsTheCancelRoutineOnceWithTheCancelLockHeld)
{
    LowerDriver lower;
    // Static because the captureless cancel routine cannot reach locals; the count is reset below
    // in case the test runs more than once in a process.
    static int calls;
    static KIRQL irqlInRoutine;
    calls = 0;
    PIRP irp = IoAllocateIrp(1, FALSE);
    SendInternal(lower, irp);
    IoSetCancelRoutine(irp,
                       [](PDEVICE_OBJECT, PIRP cancelled)
                       {
                           ++calls;
                           irqlInRoutine = KeGetCurrentIrql();
                           // The routine owes this release. Handing back CancelIrql is what makes
                           // the PASSIVE_LEVEL check further down hold.
                           IoReleaseCancelSpinLock(cancelled->CancelIrql);
                       });
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_FALSE(IoCancelIrp(irp)) << "the routine is taken by the first cancel";
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(irqlInRoutine, DISPATCH_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(irp->Cancel);
    // Cancelling did not complete the IRP: the lower driver still holds it and has to finish it
    // before it can be freed.
    lower.Complete(irp, STATUS_CANCELLED);
    IoFreeIrp(irp);
}

TEST_F(Irps, FreeingAnIrpThatALowerDriverHoldsIsReported)
{
    // Announced before the misuse happens. The only location is in the lower driver's hands, so
    // CurrentLocation is 1, not the 2 that IoFreeIrp accepts.
    ExpectViolation(Violation::IrpMisuse);
    LowerDriver lower;
    PIRP irp = IoAllocateIrp(1, FALSE);
    SendInternal(lower, irp);
    IoFreeIrp(irp);
    EXPECT_EQ(Reports(Violation::IrpMisuse), 1u);
}
} // namespace
