// IRPs: one pool block holding the packet and its stack locations, the top location last. The
// verifier checks what the platform would only crash on: a stack overrun, a completion of an IRP
// that no driver holds, and the freeing of one still inside a lower driver.
#include "Platform/Kernel/KernelInternal.h"

#include <cstring>

using namespace platform;
using namespace platform::detail;

namespace
{
constexpr ULONG kIrpTag = PoolTag("Irp ");
// Flags of our own: the I/O manager completes and frees these at the top of the stack.
constexpr ULONG kIrpBuiltForCaller = 0x80000000u;

// One lock serves the cancellation of every IRP, so a cancel routine should release it early.
KSPIN_LOCK gCancelLock;

void Misuse(const std::string& text)
{
    Violate(Violation::IrpMisuse, text);
}

// Cancellation is looked at first, but a cancelled IRP without the cancel bit still goes by its
// status. With STATUS_CANCELLED and only SL_INVOKE_ON_SUCCESS set the routine is skipped; with
// only SL_INVOKE_ON_ERROR it runs, cancelled or not.
bool ShouldInvoke(const IO_STACK_LOCATION* s, NTSTATUS status, bool cancelled)
{
    if (!s->CompletionRoutine)
        return false;
    if (cancelled && (s->Control & SL_INVOKE_ON_CANCEL))
        return true;
    if (NT_SUCCESS(status))
        return (s->Control & SL_INVOKE_ON_SUCCESS) != 0;
    return (s->Control & SL_INVOKE_ON_ERROR) != 0;
}

// The event is signalled last: a waiter may read the status block as soon as it wakes, and the
// block may be on its stack. The event pointer is saved first because it lives in the IRP being
// freed.
void FinishForCaller(PIRP irp)
{
    if (irp->UserIosb)
        *irp->UserIosb = irp->IoStatus;
    PKEVENT event = irp->UserEvent;
    IoFreeIrp(irp);
    if (event)
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}
} // namespace

void IoCopyCurrentIrpStackLocationToNext(PIRP irp)
{
    PIO_STACK_LOCATION cur = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // The copy stops before CompletionRoutine, so the current driver's own routine is not run a
    // second time for the lower location. DeviceObject is copied too, but IoCallDriver overwrites
    // it.
    std::memcpy(next, cur, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}

void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel)
{
    // The routine is stored in the lower driver's location, and IoCompleteRequest finds it there
    // when it leaves that location. Call this after IoCopyCurrentIrpStackLocationToNext, which
    // clears these fields.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (invokeOnSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (invokeOnError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (invokeOnCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

PIRP IoAllocateIrp(CHAR stackSize, BOOLEAN)
{
    if (stackSize < 1)
        stackSize = 1;
    const size_t bytes = sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION);
    auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, bytes, kIrpTag));
    if (!irp)
        return nullptr;
    std::memset(irp, 0, bytes);
    irp->Type = 6;
    irp->Size = static_cast<USHORT>(bytes);
    irp->StackCount = stackSize;
    // Both cursors start one past the top location. With stackSize 2, CurrentLocation is 3 and the
    // pointer is stack + 2; the first IoCallDriver moves to 2 and stack[1], the second to 1 and
    // stack[0], and a third is refused.
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    auto* stack = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
    irp->Tail.Overlay.CurrentStackLocation = stack + stackSize;
    return irp;
}

void IoFreeIrp(PIRP irp)
{
    if (!irp)
        return;
    // The IRP is back with its owner only when CurrentLocation is StackCount + 1; any lower value
    // means a driver still has it.
    if (irp->CurrentLocation <= irp->StackCount)
        Misuse("freed while a lower driver still holds it");
    ExFreePoolWithTag(irp, kIrpTag);
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        Violate(Violation::CallAtWrongIrql, "IoCallDriver above DISPATCH_LEVEL");
    // Checked before the cursor moves, so the refused IRP is unchanged, is not completed and still
    // belongs to the caller.
    if (irp->CurrentLocation <= 1)
    {
        Misuse("no stack location left for the lower driver");
        return STATUS_INVALID_PARAMETER;
    }
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    // Recorded for later: cancellation passes this device to the cancel routine, and completion
    // passes it to the routine this driver set one location further down.
    s->DeviceObject = deviceObject;
    s->Control &= static_cast<UCHAR>(~SL_PENDING_RETURNED);
    PDRIVER_DISPATCH dispatch = nullptr;
    if (deviceObject->DriverObject && s->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION)
        dispatch = deviceObject->DriverObject->MajorFunction[s->MajorFunction];
    if (!dispatch)
    {
        // With no handler the IRP is completed right here, so the sender's completion routines
        // run, and the IRP may be freed, before this call returns.
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Only the device, IRQL and lock count are needed after the dispatch; the IRP may already be
    // completed and freed by then and must not be read.
    const KIRQL irql = KeGetCurrentIrql();
    const int locks = SpinLocksHeld();
    const NTSTATUS status = dispatch(deviceObject, irp);
    // A dispatch routine returns as it was called: the caller's IRQL and locks, no more.
    if (SpinLocksHeld() != locks)
    {
        Violate(Violation::SpinLockHeldOnReturn, "dispatch routine");
        // Putting the count back, like the IRQL below, keeps one faulty routine from setting off
        // further reports in its callers.
        SpinLocksHeld() = locks;
    }
    if (KeGetCurrentIrql() != irql)
    {
        Violate(Violation::IrqlNotRestored, "dispatch routine");
        CurrentIrql() = irql;
    }
    return status;
}

void IoCompleteRequest(PIRP irp, LONG)
{
    if (irp->CurrentLocation > irp->StackCount)
    {
        Misuse("completed while no driver holds it");
        return;
    }
    if (irp->IoStatus.Status == STATUS_PENDING)
        Misuse("completed with STATUS_PENDING");
    // Read once so that all routines of this walk are judged by the same value, and atomically
    // because IoCancelIrp may store it from another thread.
    const bool cancelled = std::atomic_ref<BOOLEAN>(irp->Cancel).load() != 0;
    // Each pass leaves one location and runs the routine stored in it on behalf of the driver
    // above. Completed at location 1 of 2, the first pass hands over the device of location 2; the
    // second moves to 3, where no driver is left and the device is null.
    while (irp->CurrentLocation <= irp->StackCount)
    {
        PIO_STACK_LOCATION left = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (left->Control & SL_PENDING_RETURNED) != 0;
        IoSkipCurrentIrpStackLocation(irp);
        PDEVICE_OBJECT upper = nullptr;
        if (irp->CurrentLocation <= irp->StackCount)
            upper = IoGetCurrentIrpStackLocation(irp)->DeviceObject;
        PIO_COMPLETION_ROUTINE routine = left->CompletionRoutine;
        PVOID context = left->Context;
        const bool invoke = ShouldInvoke(left, irp->IoStatus.Status, cancelled);
        // Routine and context were copied out and the location is cleared before the call, because
        // the routine may free the IRP or send it again through this same location.
        left->CompletionRoutine = nullptr;
        left->Control = 0;
        // A routine that runs must pass the pending mark up itself with IoMarkIrpPending. If none
        // runs, the walk does it, unless it is already above the top location, where there is
        // nothing to mark.
        if (invoke)
        {
            if (routine(upper, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        }
        else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount)
            IoMarkIrpPending(irp);
    }
    // Reached only if no routine kept the IRP, so a routine that frees it has to return
    // STATUS_MORE_PROCESSING_REQUIRED.
    if (irp->Flags & kIrpBuiltForCaller)
        FinishForCaller(irp);
}

void IoAcquireCancelSpinLock(PKIRQL irql)
{
    KeAcquireSpinLock(&gCancelLock, irql);
}

void IoReleaseCancelSpinLock(KIRQL irql)
{
    KeReleaseSpinLock(&gCancelLock, irql);
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine)
{
    // The exchange hands the old routine to exactly one caller. A driver that had set a routine
    // and gets null back here knows that cancellation has already taken it.
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(routine);
}

BOOLEAN IoCancelIrp(PIRP irp)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        Violate(Violation::CallAtWrongIrql, "IoCancelIrp above DISPATCH_LEVEL");
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Cancel is set before the routine is taken, so a driver that sets its routine and then checks
    // Cancel cannot miss the cancellation both ways.
    std::atomic_ref<BOOLEAN>(irp->Cancel).store(TRUE);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine)
    {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine releases the cancel lock with this value, which brings the thread back to the
    // IRQL it had before IoCancelIrp. The IRP is not touched after the call, since the routine may
    // complete it.
    irp->CancelIrql = irql;
    routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
    return TRUE;
}

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event,
                                   PIO_STATUS_BLOCK ioStatusBlock)
{
    // Sized for the target's stack alone; the sender has no location of its own.
    PIRP irp = IoAllocateIrp(deviceObject->StackSize, FALSE);
    if (!irp)
        return nullptr;
    // Marks the IRP to be freed by IoCompleteRequest at the top, so the caller must not free it or
    // use it after completion.
    irp->Flags |= kIrpBuiltForCaller;
    irp->UserEvent = event;
    irp->UserIosb = ioStatusBlock;
    irp->UserBuffer = outputBuffer;
    // No buffer is copied: the input pointer is stored here and again as Type3InputBuffer, so both
    // buffers, the event and the status block must stay valid until completion.
    irp->AssociatedIrp.SystemBuffer = inputBuffer;
    irp->IoStatus.Status = STATUS_SUCCESS;
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
    s->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    s->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    s->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    s->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    s->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
    return irp;
}
