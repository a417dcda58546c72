// Bulk and interrupt transfers: the continuous reads of the MIDI and interrupt IN endpoints,
// interrupt OUT reports, and USB-MIDI event packets gathered into bulk OUT transfers.
#include "Device/Streaming/Usb/Transport/TransportInternal.h"

using namespace transport;

namespace
{
// One USB-MIDI event packet: cable and Code Index Number, then three MIDI bytes.
constexpr ULONG kMidiPacketBytes = 4;

void BuildBulkUrb(BulkTransfer* t, ULONG length, bool in)
{
    // The whole request is set up again for every send. A completed read leaves the received
    // length in TransferBufferLength, so a read sent again needs its full buffer size put back.
    InitialiseUrb(t->urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
    auto& r = t->urb->UrbBulkOrInterruptTransfer;
    r.PipeHandle = t->pipe->info.PipeHandle;
    // A device may answer a read with less than a full packet, such as one 4-byte event on a
    // 512-byte endpoint. The short-transfer flag keeps that from counting as an error.
    r.TransferFlags = in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_TRANSFER_DIRECTION_OUT;
    r.TransferBuffer = t->data;
    r.TransferBufferLength = length;
}

bool IsMidiOut(const UsbPipe& p)
{
    return p.analysis.isMidi && p.analysis.isOut && IsBulkOrInterrupt(p);
}
} // namespace

// Makes a transfer with a buffer of one endpoint packet, or returns null with nothing left
// allocated. QueueMidiEvent calls this while holding a spin lock, so nothing in here may wait or
// touch pageable memory.
BulkTransfer* UsbTransport::AllocateTransfer(UsbPipe* pipe)
{
    auto* t = NewZeroed<BulkTransfer>(kTransferTag);
    if (!t)
        return nullptr;
    t->pipe = pipe;
    t->urb = AllocateZeroed<URB>(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), kUrbTag);
    // An endpoint that reports a packet size of zero still gets one byte, so the allocation is
    // never asked for zero bytes.
    t->data =
        AllocateZeroed<UCHAR>(pipe->info.MaximumPacketSize ? pipe->info.MaximumPacketSize : 1, kDataTag);
    t->irp = AllocateIrp();
    if (!t->urb || !t->data || !t->irp)
    {
        // The transfer starts out zeroed, so FreeTransfer skips whichever parts were not
        // allocated.
        FreeTransfer(t);
        return nullptr;
    }
    KeInitializeEvent(&t->done, NotificationEvent, FALSE);
    // The timer is initialised even if it is never armed, because StopReads calls KeCancelTimer on
    // reads that never failed.
    KeInitializeTimer(&t->retryTimer);
    return t;
}

void UsbTransport::FreeTransfer(BulkTransfer* t)
{
    if (t->irp)
        IoFreeIrp(t->irp);
    if (t->urb)
        ExFreePoolWithTag(t->urb, kUrbTag);
    if (t->data)
        ExFreePoolWithTag(t->data, kDataTag);
    Delete(t, kTransferTag);
}

// Each read takes one remove lock and one in-flight count here and keeps both through every resend
// and retry pause, until EndRead gives them back.
NTSTATUS UsbTransport::SubmitRead(UsbPipe* pipe, ULONG slot)
{
    BulkTransfer* t = AllocateTransfer(pipe);
    if (!t)
        return STATUS_INSUFFICIENT_RESOURCES;
    t->slot = slot;
    KeInitializeDpc(&t->retryDpc, &UsbTransport::OnReadRetry, t);
    if (!mOwner->AcquireRemoveLock())
    {
        FreeTransfer(t);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The slot and the count must be in place before the send: the read may complete inside
    // SendRead, and EndRead would then drop a count not yet taken.
    pipe->reads[slot] = t;
    pipe->inFlight.fetch_add(1);
    SendRead(t);
    return STATUS_SUCCESS;
}

void UsbTransport::SendRead(BulkTransfer* t)
{
    BuildBulkUrb(t, t->pipe->info.MaximumPacketSize,
                 USB_ENDPOINT_DIRECTION_IN(t->pipe->info.EndpointAddress));
    SetUrbLocation(t->irp, t->urb, &UsbTransport::OnReadCompletion, t);
    IoCallDriver(mOwner->GetNextDeviceObject(), t->irp);
}

// Hands received data to the callback, then does one of three things: ends the read, sends it
// again at once, or arms the retry timer. The return value keeps the I/O manager away from the
// IRP, which belongs to the transfer and is used again.
NTSTATUS UsbTransport::OnReadCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* t = static_cast<BulkTransfer*>(context);
    UsbPipe* pipe = t->pipe;
    UsbTransport* self = pipe->ownerTransport;
    const NTSTATUS status = irp->IoStatus.Status;
    const bool succeeded = NT_SUCCESS(status) && USBD_SUCCESS(t->urb->UrbHeader.Status);
    if (succeeded)
    {
        // Only what the device actually sent is input; a failed read's buffer holds nothing.
        const ULONG length = t->urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        // The callback gets the transfer's own buffer, which the next send of this read reuses, so
        // it has to copy what it wants to keep.
        if (length && pipe->analysis.isMidi && self->mMidiInCallback)
            self->mMidiInCallback(self->mMidiInContext, 0, t->data, length);
        else if (length && pipe->analysis.isInterrupt && self->mInterruptInCallback)
            self->mInterruptInCallback(self->mInterruptInContext, t->data, length);
    }
    // Cancel is read atomically because IoCancelIrp sets it from another thread. After EndRead the
    // transfer must not be touched, since StopReads may already be freeing it.
    if (EndsTransfer(status) || pipe->readsStopping.load() || std::atomic_ref<BOOLEAN>(irp->Cancel).load())
    {
        self->EndRead(t);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (succeeded)
    {
        self->SendRead(t);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // A pipe that keeps failing is tried again after a pause, for as long as the reads run: a
    // read that ended here would leave MIDI input dead with nothing to restart it.
    KeSetTimer(&t->retryTimer, RelativeMs(kReadRetryDelayMs), &t->retryDpc);
    // StopReads may have looked for the timer just before it was armed. Only one KeCancelTimer
    // call can return TRUE, and that caller ends the read, so the count drops once. If the timer
    // has already fired, OnReadRetry sees the flag and ends the read instead.
    if (pipe->readsStopping.load() && KeCancelTimer(&t->retryTimer))
        self->EndRead(t);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void UsbTransport::OnReadRetry(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* t = static_cast<BulkTransfer*>(context);
    UsbTransport* self = t->pipe->ownerTransport;
    // The stop may begin once the timer has expired and this DPC is queued; KeCancelTimer then
    // finds nothing to cancel, and the read has to end here.
    if (t->pipe->readsStopping.load())
        self->EndRead(t);
    else
        self->SendRead(t);
}

// The IRP stays with the transfer object until the stop routine frees both.
void UsbTransport::EndRead(BulkTransfer* t)
{
    // Both pointers are fetched before the count drops, because once the drained event is set the
    // transfer may be freed.
    UsbPipe* pipe = t->pipe;
    UsbTransport* self = pipe->ownerTransport;
    if (pipe->inFlight.fetch_sub(1) == 1)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    self->mOwner->ReleaseRemoveLock();
}

// Ends every read of the pipe and frees its transfers. It waits without a limit, so it must be
// called at PASSIVE_LEVEL.
void UsbTransport::StopReads(UsbPipe* pipe)
{
    // Set before anything is cancelled, so that a completion caused by the cancel ends its read
    // instead of sending it again.
    pipe->readsStopping.store(true);
    for (BulkTransfer* t : pipe->reads)
    {
        if (!t)
            continue;
        // A cancelled timer means the read was pausing with no IRP below, so no completion will
        // come and the read is ended here. Otherwise the IRP is cancelled and its completion or
        // the retry DPC ends it.
        if (KeCancelTimer(&t->retryTimer))
            EndRead(t);
        else
            IoCancelIrp(t->irp);
    }
    // No timeout is possible here: the USB stack may use the URB and buffer until the last read
    // has completed.
    KeWaitForSingleObject(&pipe->drained, Executive, KernelMode, FALSE, nullptr);
    // The DPC object lies inside the transfer, so retry routines still running must finish before
    // the memory goes.
    KeFlushQueuedDpcs();
    for (BulkTransfer*& t : pipe->reads)
    {
        if (t)
            FreeTransfer(t);
        t = nullptr;
    }
    pipe->readsStopping.store(false);
}

// Holds the pipe's in-flight count while its reads go down, so that an early end of one
// cannot signal the pipe drained before the others are counted.
NTSTATUS UsbTransport::StartReads(UsbPipe* pipe, ULONG reads)
{
    if (reads > kReadsPerPipe)
        reads = kReadsPerPipe;
    PipeRequest(pipe, URB_FUNCTION_ABORT_PIPE);
    KeClearEvent(&pipe->drained);
    // With two reads the count goes 1, 2, 3 and falls to 2 when the loop's own hold is dropped. If
    // neither read could be submitted it falls from 1 to 0 and sets the event, so a later
    // StopReads does not hang.
    pipe->inFlight.store(1);
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG slot = 0; slot < reads; ++slot)
    {
        // A slot that fails does not stop the others. The last failure is returned while the reads
        // that did start keep running.
        const NTSTATUS s = SubmitRead(pipe, slot);
        if (!NT_SUCCESS(s))
            status = s;
    }
    if (pipe->inFlight.fetch_sub(1) == 1)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    return status;
}

// A call made while the reads already run only replaces the callback and context; readsPerPipe is
// then ignored.
NTSTATUS UsbTransport::StartInterruptReading(InterruptInCallback callback, ULONG readsPerPipe, PVOID context)
{
    mInterruptInCallback = callback;
    mInterruptInContext = context;
    if (mInterruptReading)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
        if (p->analysis.isInterrupt && p->analysis.isIn && IsBulkOrInterrupt(*p))
        {
            const NTSTATUS s = StartReads(p, readsPerPipe);
            if (!NT_SUCCESS(s))
                status = s;
        }
    // Set even after a failure, so that StopInterruptReading still takes down the reads that did
    // start.
    mInterruptReading = 1;
    return status;
}

void UsbTransport::StopInterruptReading()
{
    if (!mInterruptReading)
        return;
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
        if (p->analysis.isInterrupt && p->analysis.isIn && IsBulkOrInterrupt(*p))
            StopReads(p);
    mInterruptReading = 0;
}

NTSTATUS UsbTransport::StartMidiReading(MidiInCallback callback, PVOID context)
{
    mMidiInCallback = callback;
    mMidiInContext = context;
    if (mMidiReading)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
    {
        if (!p->analysis.isMidi || !IsBulkOrInterrupt(*p))
            continue;
        // An OUT pipe has nothing to read. Its drained event is set so that StopMidiReading does
        // not wait for output that was never sent.
        if (p->analysis.isIn)
        {
            const NTSTATUS s = StartReads(p, kReadsPerPipe);
            if (!NT_SUCCESS(s))
                status = s;
        }
        else
            KeSetEvent(&p->drained, IO_NO_INCREMENT, FALSE);
    }
    LARGE_INTEGER settle = RelativeMs(kMidiSettleMs);
    KeDelayExecutionThread(KernelMode, FALSE, &settle);
    mMidiReading = 1;
    return status;
}

void UsbTransport::StopMidiReading()
{
    if (!mMidiReading)
        return;
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
    {
        if (!p->analysis.isMidi || !IsBulkOrInterrupt(*p))
            continue;
        if (p->analysis.isIn)
        {
            StopReads(p);
            continue;
        }
        // Output already sent gets one period to finish. After that the abort makes the pending
        // transfers complete, and a second period lets their completions run.
        LARGE_INTEGER wait = RelativeMs(kMidiStopWaitMs);
        if (KeWaitForSingleObject(&p->drained, Executive, KernelMode, FALSE, &wait) == STATUS_TIMEOUT)
        {
            PipeRequest(p, URB_FUNCTION_ABORT_PIPE);
            wait = RelativeMs(kMidiStopWaitMs);
            KeWaitForSingleObject(&p->drained, Executive, KernelMode, FALSE, &wait);
        }
    }
    mMidiReading = 0;
}

NTSTATUS UsbTransport::OnOutCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* t = static_cast<BulkTransfer*>(context);
    UsbPipe* pipe = t->pipe;
    UsbTransport* self = pipe->ownerTransport;
    // Stored before the event is set, because the waiter reads it as soon as it wakes.
    t->status = irp->IoStatus.Status;
    // Interrupt OUT transfers are not counted by SendInterruptOut, so the test on isMidi must come
    // before the decrement.
    if (pipe->analysis.isMidi && pipe->midiOutPending.fetch_sub(1) == 1)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    self->mOwner->ReleaseRemoveLock();
    // A waiting caller owns the transfer from here on.
    if (t->waiter)
        KeSetEvent(&t->done, IO_NO_INCREMENT, FALSE);
    else
        self->FreeTransfer(t);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Copies the report and returns without waiting. The waiter flag stays zero from the allocation,
// so the completion frees the transfer, and a failure that comes after STATUS_PENDING is not
// reported.
NTSTATUS UsbTransport::SendInterruptOut(const UCHAR* bytes, ULONG length)
{
    UsbPipe* pipe =
        LastPipe([](const UsbPipe& p) { return p.analysis.isInterrupt && p.analysis.isOut != 0; });
    if (!pipe)
        return STATUS_UNSUCCESSFUL;
    if (length > pipe->info.MaximumPacketSize || (length && !bytes))
        return STATUS_INVALID_PARAMETER;
    BulkTransfer* t = AllocateTransfer(pipe);
    if (!t)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (length)
        std::memcpy(t->data, bytes, length);
    t->filled = length;
    if (!mOwner->AcquireRemoveLock())
    {
        FreeTransfer(t);
        return STATUS_UNSUCCESSFUL;
    }
    BuildBulkUrb(t, length, false);
    SetUrbLocation(t->irp, t->urb, &UsbTransport::OnOutCompletion, t);
    const NTSTATUS status = IoCallDriver(mOwner->GetNextDeviceObject(), t->irp);
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

// Adds one four-byte event to the gathered packet. Returns STATUS_SUCCESS if it was only stored, 1
// if it filled the packet and that was sent, or an error status.
NTSTATUS UsbTransport::QueueMidiEvent(const UCHAR* event, UCHAR cable)
{
    if (!event)
        return STATUS_INVALID_PARAMETER;
    BulkTransfer* full = nullptr;
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
        UsbPipe* pipe = nullptr;
        for (ULONG i = 0; i < mPipeCount; ++i)
            if (IsMidiOut(*mPipes[i]))
                pipe = mPipes[i];
        if (!pipe || pipe->info.MaximumPacketSize < kMidiPacketBytes)
        {
            KeReleaseInStackQueuedSpinLock(&lock);
            return STATUS_UNSUCCESSFUL;
        }
        if (!mMidiOutTransfer)
            mMidiOutTransfer = AllocateTransfer(pipe);
        BulkTransfer* t = mMidiOutTransfer;
        if (!t)
        {
            KeReleaseInStackQueuedSpinLock(&lock);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        UCHAR* packet = t->data + t->filled;
        // Cable 1 with a first byte of 0x09 gives 0x19: the cable in the high four bits, the Code
        // Index Number in the low four.
        packet[0] = static_cast<UCHAR>(cable << 4 | (event[0] & 0x0F));
        packet[1] = event[1];
        packet[2] = event[2];
        packet[3] = event[3];
        t->filled += kMidiPacketBytes;
        // Room for the next event is checked now, so an append always fits. With 512-byte packets,
        // 127 events fill 508 bytes and leave 4; the 128th leaves 0, and the transfer is detached.
        if (t->pipe->info.MaximumPacketSize - t->filled < kMidiPacketBytes)
        {
            full = t;
            mMidiOutTransfer = nullptr;
        }
        KeReleaseInStackQueuedSpinLock(&lock);
    }
    if (!full)
        return STATUS_SUCCESS;
    // Sent only after the lock is released, since the send may wait. Detaching the transfer under
    // the lock keeps other callers from appending to it.
    const NTSTATUS status = SendMidiTransfer(full);
    return NT_SUCCESS(status) ? 1 : status;
}

NTSTATUS UsbTransport::FlushMidiOut()
{
    BulkTransfer* t;
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
        t = mMidiOutTransfer && mMidiOutTransfer->filled ? mMidiOutTransfer : nullptr;
        if (t)
            mMidiOutTransfer = nullptr;
        KeReleaseInStackQueuedSpinLock(&lock);
    }
    return t ? SendMidiTransfer(t) : STATUS_SUCCESS;
}

// The completion frees the transfer unless a caller waits for it; a waiter that gives up
// cancels the IRP and still waits for the completion, so neither frees under the other. Who
// owns the transfer is decided before it goes down: without a waiter, the completion may free
// it before IoCallDriver returns (a device that is gone refuses it at once).
NTSTATUS UsbTransport::SendMidiTransfer(BulkTransfer* t)
{
    UsbPipe* pipe = t->pipe;
    BuildBulkUrb(t, t->filled, false);
    // Only a caller at PASSIVE_LEVEL waits for the result. One at DISPATCH_LEVEL must not block,
    // so it learns just what IoCallDriver returned.
    const bool waiter = KeGetCurrentIrql() == PASSIVE_LEVEL;
    t->waiter = waiter;
    KeClearEvent(&t->done);
    if (!mOwner->AcquireRemoveLock())
    {
        FreeTransfer(t);
        return STATUS_UNSUCCESSFUL;
    }
    // Counted before the send, because the completion that takes the count back may run inside
    // IoCallDriver.
    pipe->midiOutPending.fetch_add(1);
    KeClearEvent(&pipe->drained);
    SetUrbLocation(t->irp, t->urb, &UsbTransport::OnOutCompletion, t);
    NTSTATUS status = IoCallDriver(mOwner->GetNextDeviceObject(), t->irp);
    if (!waiter)
        return status == STATUS_PENDING ? STATUS_SUCCESS : status;
    LARGE_INTEGER timeout = RelativeMs(kMidiOutTimeoutMs);
    if (KeWaitForSingleObject(&t->done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT)
    {
        IoCancelIrp(t->irp);
        KeWaitForSingleObject(&t->done, Executive, KernelMode, FALSE, nullptr);
        // Reported as a timeout even if the device took the data while the cancel was under way.
        status = STATUS_IO_TIMEOUT;
    }
    else
        status = t->status;
    FreeTransfer(t);
    return status;
}

// Counts transfers sent and not yet completed; events still being gathered are not included.
LONG UsbTransport::GetPendingMidiOut()
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    UsbPipe* pipe = mMidiOutTransfer ? mMidiOutTransfer->pipe : nullptr;
    for (ULONG i = 0; i < mPipeCount && !mMidiOutTransfer; ++i)
        if (IsMidiOut(*mPipes[i]))
            pipe = mPipes[i];
    const LONG pending = pipe ? pipe->midiOutPending.load() : 0;
    KeReleaseInStackQueuedSpinLock(&lock);
    return pending;
}
