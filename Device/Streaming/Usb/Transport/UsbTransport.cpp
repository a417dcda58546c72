// The transport's life and its way down the stack: construction, the synchronous submission
// with its time-out and the throttle behind isochronous traffic, the bus interface, and release.
#include "Device/Streaming/Usb/Transport/TransportInternal.h"

using namespace transport;

namespace
{
constexpr ULONG kBuffersPerMs = 2;
} // namespace

UsbTransport::UsbTransport(TransportOwner* owner) : mOwner(owner)
{
    // Only kernel objects need run-time setup here; the other members take their initial values
    // from the class declaration.
    KeInitializeMutex(&mControlMutex, 0);
    KeInitializeEvent(&mMasterCompletedEvent, NotificationEvent, FALSE);
    KeInitializeSpinLock(&mStreamSpinLock);
    KeInitializeSpinLock(&mCancelSpinLock);
    KeInitializeSpinLock(&mEvaluationLock);
    KeInitializeSpinLock(&mPipeListLock);
}

UsbTransport::~UsbTransport()
{
    // Nothing here stops transfers or sends a request. Release does that and nulls
    // mMidiOutTransfer and mSilence, so after it the two checks below find nothing to free twice.
    FreeDescriptors();
    FreeAllPipes();
    if (mMidiOutTransfer)
        FreeTransfer(mMidiOutTransfer);
    if (mSilence)
        ExFreePoolWithTag(mSilence, kDataTag);
}

PIRP UsbTransport::AllocateIrp()
{
    return IoAllocateIrp(static_cast<CHAR>(mOwner->GetNextStackSize() + 1), FALSE);
}

void UsbTransport::SetUrbLocation(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context)
{
    // Fills the location the lower driver will read, so it must run before the IRP is sent. With a
    // null routine no completion routine is set, which leaves that to SendIrpSync.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    if (routine)
        IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
}

// The mutex covers the throttle wait and the call down, not the request's completion: a request
// that returns STATUS_PENDING is still in flight when the next caller gets in.
NTSTATUS UsbTransport::CallLowerDriver(PIRP irp, bool throttle)
{
    KeWaitForSingleObject(&mControlMutex, Executive, KernelMode, FALSE, nullptr);
    if (mHighSpeed && mRunning.load() && throttle && KeGetCurrentIrql() == PASSIVE_LEVEL)
    {
        // Control traffic goes down right after a master transfer completed, clear of the next.
        KeClearEvent(&mMasterCompletedEvent);
        LARGE_INTEGER wait = RelativeMs(kThrottleWaitMs);
        KeWaitForSingleObject(&mMasterCompletedEvent, Executive, KernelMode, FALSE, &wait);
    }
    const NTSTATUS status = IoCallDriver(mOwner->GetNextDeviceObject(), irp);
    KeReleaseMutex(&mControlMutex, FALSE);
    return status;
}

NTSTATUS UsbTransport::OnSyncCompletion(PDEVICE_OBJECT, PIRP, PVOID event)
{
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    // Stops the I/O manager from finishing the IRP, which stays with the sender to read its status
    // and free it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS UsbTransport::SendIrpSync(PIRP irp, bool throttle, LONGLONG timeoutMs)
{
    // The event lives on this stack, so the function must not return before the completion routine
    // has run.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, &UsbTransport::OnSyncCompletion, &done, TRUE, TRUE, TRUE);
    if (CallLowerDriver(irp, throttle) == STATUS_PENDING)
    {
        LARGE_INTEGER timeout = RelativeMs(timeoutMs);
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT)
        {
            // Cancelling only asks for an early end. The second wait has no limit because the
            // completion still touches the IRP and the event above. The result is
            // STATUS_IO_TIMEOUT even if the request succeeded in the meantime.
            IoCancelIrp(irp);
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            return STATUS_IO_TIMEOUT;
        }
    }
    return irp->IoStatus.Status;
}

NTSTATUS UsbTransport::SubmitUrbSync(PURB urb, bool throttle)
{
    PIRP irp = AllocateIrp();
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The remove lock is held until SendIrpSync returns, by which time the lower driver has
    // finished with the IRP.
    if (!mOwner->AcquireRemoveLock())
    {
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL;
    }
    SetUrbLocation(irp, urb, nullptr, nullptr);
    const NTSTATUS status = SendIrpSync(irp, throttle, kSyncTimeoutMs);
    mOwner->ReleaseRemoveLock();
    IoFreeIrp(irp);
    return status;
}

NTSTATUS UsbTransport::QueryBusInterface()
{
    // Gives back the reference from an earlier query before the table is overwritten, so that
    // repeated calls do not pile up references.
    if (mHaveBusInterface)
    {
        mBusInterface.InterfaceDereference(mBusInterface.BusContext);
        mHaveBusInterface = false;
    }
    PIRP irp = AllocateIrp();
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!mOwner->AcquireRemoveLock())
    {
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL;
    }
    USB_BUS_INTERFACE_USBDI_V1 busInterface = {};
    // A PnP IRP must start with this status: drivers that do not handle it pass it on unchanged,
    // and it then reads as a failure.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    next->Parameters.QueryInterface.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    // The lower driver writes into the local table, which stays valid because SendIrpSync waits
    // for completion. The member is replaced only once the answer has been checked.
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&busInterface);
    next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    const NTSTATUS status = SendIrpSync(irp, true, kSyncTimeoutMs);
    mOwner->ReleaseRemoveLock();
    IoFreeIrp(irp);
    if (!NT_SUCCESS(status) || !busInterface.IsDeviceHighSpeed)
        return NT_SUCCESS(status) ? STATUS_NOT_SUPPORTED : status;
    mBusInterface = busInterface;
    mHaveBusInterface = true;
    mHighSpeed = mBusInterface.IsDeviceHighSpeed(mBusInterface.BusContext) ? 1 : 0;
    mBuffersPerMs = kBuffersPerMs;
    // Two milliseconds of packets either way.
    mMaxPacketsPerTransfer = mHighSpeed ? 2 * kMicroframesPerFrame : 2;
    return status;
}

void UsbTransport::Release()
{
    // Nothing in flight may outlive the pipes it runs on.
    if (mRunning.load() || mMasterPipe)
        StopTransfers();
    StopMidiReading();
    StopInterruptReading();
    FreeDescriptors();
    FreeAllPipes();
    if (mMidiOutTransfer)
    {
        FreeTransfer(mMidiOutTransfer);
        mMidiOutTransfer = nullptr;
    }
    // The URB ends before its interface array, and its zeroed configuration descriptor pointer
    // asks the stack to put the device in the unconfigured state. If the allocation fails, this
    // step is skipped and the rest of the release goes on.
    auto* urb = AllocateZeroed<URB>(offsetof(_URB_SELECT_CONFIGURATION, Interface), kUrbTag);
    if (urb)
    {
        urb->UrbHeader.Length = offsetof(_URB_SELECT_CONFIGURATION, Interface);
        urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
        SubmitUrbSync(urb);
        ExFreePoolWithTag(urb, kUrbTag);
    }
    mConfigurationHandle = nullptr;
    mAlternateSettingsSelected = 0;
    if (mSilence)
        ExFreePoolWithTag(mSilence, kDataTag);
    mSilence = nullptr;
    mSilenceBytes = 0;
    mClockSourceId = mClockSourceFixed = mClockSelectorId = 0;
    if (mHaveBusInterface)
    {
        mBusInterface.InterfaceDereference(mBusInterface.BusContext);
        mHaveBusInterface = false;
    }
}
