// Completions of isochronous transfers: each is classified, its lag watched, its IN data compacted
// and checked (the device's rate measured from the IN sizes or read from a feedback endpoint) or
// its OUT data accounted for, and the slot advanced; the master resubmits its own transfer and
// starts the slaves once the warm-up is over.
#include "Device/Streaming/Usb/Transport/TransportInternal.h"

using namespace transport;

namespace
{
// The IN history measures the rate once it holds this many frames.
constexpr ULONG kHistoryMinEntries = 16;
// An IN frame more than this many samples from the measured rate is taken for a broken one.
constexpr ULONG kInSizeTolerance = 2;
// A transfer whose next start frame is less than this far ahead of the bus is too late.
constexpr LONG kMinScheduleLead = 2;
// A feedback completion this deep inside its own resubmissions is running away.
constexpr LONG kFeedbackNestingLimit = 5;

// Statuses after which a master or feedback transfer is not sent again.
bool EndsIsoch(NTSTATUS status)
{
    return status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL || status == STATUS_ACCESS_VIOLATION ||
           status == STATUS_NO_SUCH_DEVICE || status == USBD_STATUS_DEVICE_GONE ||
           status == STATUS_DEVICE_NOT_CONNECTED;
}

bool EndsSlave(NTSTATUS status)
{
    return status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL || status == STATUS_ACCESS_VIOLATION ||
           status == STATUS_NO_SUCH_DEVICE || status == STATUS_DEVICE_NOT_CONNECTED;
}
} // namespace

// ---- Completions ---------------------------------------------------------------------------------

void UsbTransport::FailStreams(NTSTATUS reason, ULONG nextStartFrame, ULONG currentFrame)
{
    if (mRunning.exchange(0) && mStream.streamError)
        mStream.streamError(mStream.errorContext, reason, nextStartFrame, currentFrame);
}

// Steps the pipe's expected slot; true when the completion came out of order.
bool UsbTransport::CountCompletion(IsochContext* c)
{
    UsbPipe* pipe = c->pipe;
    const ULONG ring = pipe->analysis.isFeedback ? mFeedbackTransfers : mDataTransfers;
    const LONG previous = pipe->expectedSlot.exchange(static_cast<LONG>(c->slot));
    const LONG expected = static_cast<LONG>((static_cast<ULONG>(previous + 1)) % ring);
    const bool outOfOrder = static_cast<LONG>(c->slot) != expected && mRunning.load();
    pipe->completions[c->slot].fetch_add(1);
    return outOfOrder;
}

ULONG UsbTransport::OutSamplesOfSlot(UsbPipe* pipe, ULONG slot)
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLockAtDpcLevel(&mStreamSpinLock, &lock);
    const SlotRecord& s = mSlots[slot];
    const ULONG n =
        FrameDifference(pipe->completions[slot], s.processedCompletions) > 0 ? s.samples : s.previousSamples;
    KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
    return n;
}

void UsbTransport::AdvanceSlot(IsochContext* c)
{
    UsbPipe* pipe = c->pipe;
    const ULONG slot = c->slot;
    const ULONG actual = c->urb->UrbIsochronousTransfer.StartFrame;
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLockAtDpcLevel(&mStreamSpinLock, &lock);
    SlotRecord& s = mSlots[slot];
    const LONG ahead = FrameDifference(pipe->completions[slot], s.processedCompletions);
    if (ahead > 0)
    {
        s.processedCompletions = pipe->completions[slot];
        s.reports = c->countdown ? mActiveDataPipes : 1;
        s.olderSamples = s.previousSamples;
        s.previousSamples = s.samples;
        s.samples = ComputeOutFrameSizes();
        if (!mFirstStartFrameSet)
        {
            mFirstStartFrame = actual;
            mFirstStartFrameSet = true;
        }
        c->startFrame = actual;
        s.startFrame = actual + mDataTransfers;
    }
    else if (ahead == 0)
        ++s.reports;
    KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
}

NTSTATUS UsbTransport::OnIsochCompletion(IsochContext* c, bool outOfOrder)
{
    const CompletionVerdict verdict = ClassifyCompletion(c);
    if (verdict.cancelled)
        return verdict.status;
    NTSTATUS status = verdict.status;
    if (mRunning.load() && !outOfOrder)
    {
        if (c->countdown)
            ShiftWarmUpSchedule(c);
        else if (!TrackLag(c))
            return STATUS_UNSUCCESSFUL;
    }
    const ULONG frameBytes = BytesPerSampleFrame(*c->pipe);
    if (c->pipe->analysis.isIn)
        EvaluateIn(c, &status, frameBytes);
    else
        AccountOut(c, frameBytes);
    return status;
}

// The status a completion ends with; any error stops the streams. A cancelled transfer is
// answered at once.
UsbTransport::CompletionVerdict UsbTransport::ClassifyCompletion(IsochContext* c)
{
    UsbPipe* pipe = c->pipe;
    const NTSTATUS irpStatus = c->irp->IoStatus.Status;
    const USBD_STATUS urbStatus = c->urb->UrbHeader.Status;
    NTSTATUS status = irpStatus;
    bool errorPending = false;

    if (!NT_SUCCESS(irpStatus) && mRunning.load())
    {
        mStreamFlags |= pipe->analysis.isIn ? kFlagInFailed : kFlagOutWithoutData;
        errorPending = true;
    }
    if (irpStatus == STATUS_NO_SUCH_DEVICE || irpStatus == STATUS_DEVICE_NOT_CONNECTED ||
        urbStatus == USBD_STATUS_DEVICE_GONE)
    {
        status = USBD_STATUS_DEVICE_GONE;
        errorPending = true;
    }
    else if (!USBD_SUCCESS(urbStatus))
    {
        if (urbStatus == USBD_STATUS_CANCELED)
            return {urbStatus, true};
        status = urbStatus;
        errorPending = true;
    }
    if (!c->countdown && (pipe->nesting[c->slot].load() != 0 || urbStatus == USBD_STATUS_BAD_START_FRAME))
    {
        status = STATUS_UNSUCCESSFUL;
        errorPending = errorPending || mRunning.load();
    }
    if (errorPending)
        FailStreams(status, 0, 0);
    return {status, false};
}

// The first completion of the warm-up tells how late the bus answers; every slot's schedule
// moves once by that much.
void UsbTransport::ShiftWarmUpSchedule(IsochContext* c)
{
    auto& urb = c->urb->UrbIsochronousTransfer;
    if (mFrameOffset == -1)
    {
        ULONG now = 0;
        const LONG lag = GetCurrentFrame(&now) ? FrameDifference(now, urb.StartFrame) : 1;
        if (!mFirstStartFrameSet)
        {
            mFirstStartFrame = urb.StartFrame;
            mFirstStartFrameSet = true;
        }
        mMaxLag = mMinLag = lag;
        if (mLagTarget.load() < 1)
            mLagTarget.store(lag);
        mFrameOffset = lag > 1 ? lag - 1 + mDataTransfers : 0;
    }
    // The late first completion moves each slot's schedule once, not once per cycle.
    if (!mSlots[c->slot].shifted)
    {
        urb.StartFrame += static_cast<ULONG>(mFrameOffset);
        if (!c->asap)
            c->startFrame += static_cast<ULONG>(mFrameOffset);
        mSlots[c->slot].shifted = true;
    }
}

// Watches how late completions come: a later one raises the lag target, a window of earlier ones
// lowers it. False when the bus has overtaken the schedule and the streams stopped.
bool UsbTransport::TrackLag(IsochContext* c)
{
    UsbPipe* pipe = c->pipe;
    const ULONG slot = c->slot;
    ULONG now = 0;
    if ((!pipe->analysis.isIn && mInStreamCount != 0) || !GetCurrentFrame(&now))
        return true;
    const LONG lag = FrameDifference(now, c->urb->UrbIsochronousTransfer.StartFrame);
    mMaxLag = lag > mMaxLag ? lag : mMaxLag;
    mMinLag = lag < mMinLag ? lag : mMinLag;
    ULONG next;
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLockAtDpcLevel(&mStreamSpinLock, &lock);
        const bool first = FrameDifference(pipe->completions[slot], mSlots[slot].processedCompletions) > 0;
        next = first ? c->startFrame + mDataTransfers : mSlots[slot].startFrame;
        KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
    }
    if (FrameDifference(next, now) < kMinScheduleLead)
    {
        FailStreams(STATUS_UNSUCCESSFUL, next, now);
        return false;
    }
    if (pipe->isMaster)
        ++mLagPeriodCounter;
    if (mLagPeriodCounter >= 0)
    {
        if (lag > mLagTarget.load())
        {
            mLagTarget.store(lag);
            if (mStream.lagChanged)
                mStream.lagChanged(mStream.lagContext, lag, next, 0);
            mPeriodMaxLag = 1;
            mLagPeriodCounter = 0;
        }
        else
        {
            mPeriodMaxLag = lag > mPeriodMaxLag ? lag : mPeriodMaxLag;
            if (mLagPeriodCounter >= kLagWindowFrames)
            {
                if (mPeriodMaxLag > 0 && mPeriodMaxLag < mLagTarget.load())
                    mLagTarget.store(mPeriodMaxLag);
                mPeriodMaxLag = 1;
                mLagPeriodCounter = 0;
            }
        }
    }
    mFrameOffset = lag;
    return true;
}

// An OUT transfer: the master reports its slot's count in place of input; every transfer past
// the master's warm-up is handed back.
void UsbTransport::AccountOut(IsochContext* c, ULONG frameBytes)
{
    UsbPipe* pipe = c->pipe;
    auto& urb = c->urb->UrbIsochronousTransfer;
    const ULONG samples = urb.TransferBufferLength / frameBytes;
    if (!c->countdown && mRunning.load())
    {
        if (!samples)
            mStreamFlags |= kFlagOutWithoutData;
        if (pipe->isMaster)
        {
            const ULONG n = OutSamplesOfSlot(pipe, c->slot);
            mTotalSamples.fetch_add(n, std::memory_order_relaxed);
            if (mStream.captureData)
                mStream.captureData(mStream.captureContext, urb.StartFrame, n, pipe->streamIndex, nullptr,
                                    mStreamFlags, n, mLagTarget.load());
            mStreamFlags = 0;
        }
    }
    if (pipe->isMaster && c->countdown)
        return;
    if (mStream.renderComplete)
        mStream.renderComplete(mStream.renderContext, urb.StartFrame, samples, pipe->streamIndex,
                               static_cast<PUCHAR>(urb.TransferBuffer));
}

// Moves the good packets of an IN transfer together at the start of its buffer; true when a
// packet failed or came empty.
bool UsbTransport::CompactInPackets(IsochContext* c, ULONG bufferBytes, NTSTATUS* status, ULONG* bytes)
{
    auto& urb = c->urb->UrbIsochronousTransfer;
    auto* buffer = static_cast<PUCHAR>(urb.TransferBuffer);
    bool bad = false;
    *bytes = 0;
    for (ULONG i = 0; i < urb.NumberOfPackets; ++i)
    {
        const USBD_ISO_PACKET_DESCRIPTOR& p = urb.IsoPacket[i];
        if (!USBD_SUCCESS(p.Status))
        {
            mStreamFlags |= kFlagInFailed;
            bad = true;
            *status = USBD_STATUS_BAD_START_FRAME;
        }
        else if (p.Length == 0 || p.Offset + p.Length > bufferBytes)
            bad = true;
        else
        {
            if (p.Offset != *bytes)
                std::memmove(buffer + *bytes, buffer + p.Offset, p.Length);
            *bytes += p.Length;
        }
    }
    return bad;
}

// Silence of the measured rate's size in place of a frame that was lost; its sample count.
ULONG UsbTransport::SilenceForLostFrame(PUCHAR buffer, ULONG bufferBytes, ULONG frameBytes)
{
    ULONG samples = mMeasuredRate.load(std::memory_order_relaxed) / 1000;
    mFractionAccumulator += mFractionPerMille;
    if (mFractionAccumulator >= 1000)
    {
        mFractionAccumulator -= 1000;
        ++samples;
    }
    const ULONG bytes = samples * frameBytes <= bufferBytes ? samples * frameBytes
                                                            : bufferBytes / frameBytes * frameBytes;
    std::memset(buffer, 0, bytes);
    return bytes / frameBytes;
}

void UsbTransport::RecordInSize(ULONG samples)
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLockAtDpcLevel(&mStreamSpinLock, &lock);
    if (mHistoryEntries == kHistoryLimit)
        mHistorySum -= static_cast<ULONG>(mInSizeHistory[(mHistoryWritten - kHistoryLimit) % kHistorySize]);
    else
        ++mHistoryEntries;
    mInSizeHistory[mHistoryWritten % kHistorySize] = static_cast<SHORT>(samples);
    mHistorySum += samples;
    ++mHistoryWritten;
    KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
}

void UsbTransport::EvaluateIn(IsochContext* c, NTSTATUS* status, ULONG frameBytes)
{
    UsbPipe* pipe = c->pipe;
    auto& urb = c->urb->UrbIsochronousTransfer;
    auto* buffer = static_cast<PUCHAR>(urb.TransferBuffer);
    const ULONG bufferBytes = pipe->bytesPerMs * mBuffersPerMs;
    const bool recording = urb.NumberOfPackets && pipe == mMasterPipe &&
                           mHistoryWritten - mHistoryRead < kHistoryLimit - mMaxPacketsPerTransfer &&
                           !mFeedbackValid.load() && c->countdown <= 1;

    ULONG bytes = 0;
    const bool bad = CompactInPackets(c, bufferBytes, status, &bytes);
    const ULONG perMs = mMeasuredRate.load(std::memory_order_relaxed) / 1000;
    ULONG samples = bytes / frameBytes;
    if (bad || samples + kInSizeTolerance < perMs || samples > perMs + kInSizeTolerance)
        samples = SilenceForLostFrame(buffer, bufferBytes, frameBytes);
    else if (!mFeedbackValid.load())
        mFractionAccumulator = 0;

    if (recording)
        RecordInSize(samples);

    if (bad)
    {
        if (!mRunning.load())
            return;
        if (!c->countdown)
            mStreamFlags |= kFlagInFailed;
    }
    else if (recording && mHistoryEntries >= kHistoryMinEntries)
    {
        // Rounded: a truncated mean would sit half a hertz low on average.
        const ULONG rate = static_cast<ULONG>(
            (static_cast<ULONG64>(mHistorySum) * 1000 + mHistoryEntries / 2) / mHistoryEntries);
        mMeasuredRate.store(rate, std::memory_order_relaxed);
        // The fraction of the rate itself: a device a little slow must not give a negative one.
        mFractionPerMille = rate % 1000;
    }

    if (c->countdown || !mRunning.load())
        return;
    const ULONG outSamples = mOutStreamCount ? OutSamplesOfSlot(pipe, c->slot) : samples;
    if (pipe->isMaster)
        mTotalSamples.fetch_add(samples, std::memory_order_relaxed);
    if (mStream.captureData)
        mStream.captureData(mStream.captureContext, urb.StartFrame, samples, pipe->streamIndex, buffer,
                            mStreamFlags, outSamples, mLagTarget.load());
    mStreamFlags = 0;
}

// False for a transfer that a stop gave up on: its context, its hold on the pipe and its
// reference of the remove lock go here, and nothing of the streams is touched, which may run
// again by now.
bool UsbTransport::BeginCompletion(IsochContext* c)
{
    UsbPipe* pipe = c->pipe;
    TransportOwner* owner = mOwner;
    KIRQL irql;
    KeAcquireSpinLock(&mCancelSpinLock, &irql);
    const bool abandoned = c->state == TransferState::Abandoned;
    if (!abandoned)
        c->state = TransferState::Completing;
    KeReleaseSpinLock(&mCancelSpinLock, irql);
    if (!abandoned)
        return true;
    FreeContext(c);
    DropPipe(pipe);
    owner->ReleaseRemoveLock();
    return false;
}

// The IRP stays with its context, which the stop frees once the pipe has drained.
void UsbTransport::EndMasterTransfer(IsochContext* c)
{
    UsbPipe* pipe = c->pipe;
    TransportOwner* owner = mOwner;
    KIRQL irql;
    KeAcquireSpinLock(&mCancelSpinLock, &irql);
    c->state = TransferState::Idle;
    if (pipe->inFlight.fetch_sub(1) == 1)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&mCancelSpinLock, irql);
    DropPipe(pipe);
    owner->ReleaseRemoveLock();
}

NTSTATUS UsbTransport::OnMasterCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* c = static_cast<IsochContext*>(context);
    if (c->irp != irp)
        return STATUS_MORE_PROCESSING_REQUIRED;
    UsbTransport* self = c->pipe->ownerTransport;
    if (!self->BeginCompletion(c))
        return STATUS_MORE_PROCESSING_REQUIRED;
    bool ends;
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLockAtDpcLevel(&self->mEvaluationLock, &lock);
        const bool outOfOrder = self->CountCompletion(c);
        const NTSTATUS status = self->OnIsochCompletion(c, outOfOrder);
        ends = EndsIsoch(status) || !self->mRunning.load();
        if (!ends)
            self->AdvanceSlot(c);
        KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
    }
    if (ends)
    {
        self->EndMasterTransfer(c);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (c->countdown)
    {
        if (c->countdown == 1)
            self->StartSlaves(c);
        --c->countdown;
        if (!self->mRunning.load())
        {
            self->EndMasterTransfer(c);
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
    }
    c->startFrame = self->SlotStartFrame(c->slot);
    c->asap = false;
    self->PrepareTransfer(c);
    if (self->SubmitTransfer(c, &UsbTransport::OnMasterCompletion) == STATUS_INSUFFICIENT_RESOURCES)
    {
        self->EndMasterTransfer(c);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // The reference taken for the cycle that just ended, last: the resubmitted transfer may have
    // ended already, and then nothing else keeps the device and this transport.
    TransportOwner* owner = self->mOwner;
    KeSetEvent(&self->mMasterCompletedEvent, IO_NO_INCREMENT, FALSE);
    owner->ReleaseRemoveLock();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Takes `old` out of its slot and lets go of its hold, and puts `replacement` in the slot unless
// the streams stopped, then submits it (either may be null); the stop sees every context that
// can still be sent.
void UsbTransport::ReplaceContext(IsochContext* old, IsochContext* replacement,
                                  PIO_COMPLETION_ROUTINE completion)
{
    UsbPipe* pipe = (old ? old : replacement)->pipe;
    const ULONG slot = (old ? old : replacement)->slot;
    KIRQL irql;
    KeAcquireSpinLock(&mCancelSpinLock, &irql);
    bool freeOld = false, send = false;
    if (old)
    {
        if (pipe->contexts[slot] == old)
            pipe->contexts[slot] = nullptr;
        freeOld = --old->holds == 0;
    }
    if (replacement && mRunning.load())
    {
        pipe->contexts[slot] = replacement;
        send = true;
    }
    KeReleaseSpinLock(&mCancelSpinLock, irql);
    if (freeOld)
        FreeContext(old);
    if (replacement && !send)
        FreeContext(replacement);
    if (send)
        SubmitTransfer(replacement, completion);
}

void UsbTransport::StartSlaves(IsochContext* master)
{
    const ULONG slot = master->slot;
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
    {
        if (p == master->pipe || !IsDataPipe(*p))
            continue;
        IsochContext* c = AllocateContext(p, slot);
        if (!c)
        {
            // A slot without its slave would leave a hole in every cycle.
            FailStreams(STATUS_INSUFFICIENT_RESOURCES, 0, 0);
            return;
        }
        p->completions[slot].store(master->pipe->completions[slot].load());
        p->nesting[slot].store(0);
        c->startFrame = SlotStartFrame(slot);
        PrepareTransfer(c);
        ReplaceContext(nullptr, c, &UsbTransport::OnSlaveCompletion);
    }
}

NTSTATUS UsbTransport::OnSlaveCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* c = static_cast<IsochContext*>(context);
    if (c->irp != irp)
        return STATUS_MORE_PROCESSING_REQUIRED;
    UsbPipe* pipe = c->pipe;
    UsbTransport* self = pipe->ownerTransport;
    if (!self->BeginCompletion(c))
        return STATUS_MORE_PROCESSING_REQUIRED;
    const ULONG slot = c->slot;
    NTSTATUS status;
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLockAtDpcLevel(&self->mEvaluationLock, &lock);
        const bool outOfOrder = self->CountCompletion(c);
        status = self->OnIsochCompletion(c, outOfOrder);
        self->AdvanceSlot(c);
        KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
    }
    self->ReplaceContext(c, nullptr, nullptr);
    if (self->mRunning.load() && !EndsSlave(status))
    {
        IsochContext* next = self->AllocateContext(pipe, slot);
        if (next)
        {
            next->startFrame = self->SlotStartFrame(slot);
            self->PrepareTransfer(next);
            self->ReplaceContext(nullptr, next, &UsbTransport::OnSlaveCompletion);
        }
        else
            self->FailStreams(STATUS_INSUFFICIENT_RESOURCES, 0, 0);
    }
    TransportOwner* owner = self->mOwner;
    self->ReleaseInFlight(pipe);
    DropPipe(pipe);
    owner->ReleaseRemoveLock();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A value in range is the device's rate from now on; true when this transfer carried one.
bool UsbTransport::AcceptFeedback(IsochContext* c, NTSTATUS status)
{
    UsbPipe* pipe = c->pipe;
    auto& urb = c->urb->UrbIsochronousTransfer;
    const ULONG length = urb.IsoPacket[0].Length;
    ULONG rate, fraction;
    if (!NT_SUCCESS(status) || (length != 3 && length != 4) ||
        !DecodeFeedback(mNominalRate.load(), pipe->feedbackValue[c->slot], length, &rate, &fraction))
        return false;
    mMeasuredRate.store(rate, std::memory_order_relaxed);
    mFractionPerMille = fraction;
    mFeedbackRestarts = 0;
    mFeedbackErrors = 0;
    mFeedbackValid.store(1);
    pipe->nextFeedbackFrame =
        (pipe->nextFeedbackFrameSet ? pipe->nextFeedbackFrame : urb.StartFrame) + pipe->feedbackInterval;
    pipe->nextFeedbackFrameSet = true;
    return true;
}

// A feedback stream that never delivered, or keeps failing, asks for a restart of the streams,
// a bounded number of times.
void UsbTransport::CountFeedbackLoss(IsochContext* c, NTSTATUS status)
{
    UsbPipe* pipe = c->pipe;
    ++mFeedbackErrors;
    if (pipe->nextFeedbackFrameSet)
    {
        pipe->nextFeedbackFrame += pipe->feedbackInterval;
        return;
    }
    const bool lost =
        (!NT_SUCCESS(status) && mFeedbackErrors > kFeedbackErrorLimit) ||
        (mFirstStartFrameSet &&
         FrameDifference(c->urb->UrbIsochronousTransfer.StartFrame, mFirstStartFrame) > kFeedbackLateFrames);
    if (mFeedbackLossTolerated || !lost)
        return;
    mFeedbackValid.store(0);
    if (mFeedbackRestarts < kFeedbackRestartLimit)
    {
        ++mFeedbackRestarts;
        FailStreams(STATUS_UNSUCCESSFUL, 0, 0);
    }
    else if (mFeedbackRestarts == kFeedbackRestartLimit)
        mFeedbackRestarts = kFeedbackRestartLimit + 1;
}

NTSTATUS UsbTransport::OnFeedbackCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* c = static_cast<IsochContext*>(context);
    if (c->irp != irp)
        return STATUS_MORE_PROCESSING_REQUIRED;
    UsbPipe* pipe = c->pipe;
    UsbTransport* self = pipe->ownerTransport;
    if (!self->BeginCompletion(c))
        return STATUS_MORE_PROCESSING_REQUIRED;
    const ULONG slot = c->slot;
    bool ended, asap;
    ULONG nextFrame;
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLockAtDpcLevel(&self->mEvaluationLock, &lock);
        self->CountCompletion(c);
        NTSTATUS status = irp->IoStatus.Status;
        if (NT_SUCCESS(status))
            status = c->urb->UrbHeader.Status;
        if (NT_SUCCESS(status))
            status = c->urb->UrbIsochronousTransfer.IsoPacket[0].Status;

        ended = EndsSlave(status);
        if (!ended && pipe->nesting[slot].load() >= kFeedbackNestingLimit)
        {
            // The completion keeps running inside its own resubmission.
            self->FailStreams(STATUS_UNSUCCESSFUL, 0, 0);
            ended = true;
        }
        if (!self->AcceptFeedback(c, status) && self->mRunning.load() && !ended)
            self->CountFeedbackLoss(c, status);
        asap = !pipe->nextFeedbackFrameSet;
        nextFrame = pipe->nextFeedbackFrame;
        KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
    }

    self->ReplaceContext(c, nullptr, nullptr);
    if (self->mRunning.load() && !ended)
    {
        IsochContext* next = self->AllocateContext(pipe, slot);
        if (next)
        {
            next->asap = asap;
            next->startFrame = nextFrame;
            self->PrepareFeedbackTransfer(next);
            self->ReplaceContext(nullptr, next, &UsbTransport::OnFeedbackCompletion);
        }
        else
            self->FailStreams(STATUS_INSUFFICIENT_RESOURCES, 0, 0);
    }
    TransportOwner* owner = self->mOwner;
    self->ReleaseInFlight(pipe);
    DropPipe(pipe);
    owner->ReleaseRemoveLock();
    return STATUS_MORE_PROCESSING_REQUIRED;
}
