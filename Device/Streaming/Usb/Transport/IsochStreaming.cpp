// The isochronous half of the transport: a ring of one-frame transfers per audio data pipe,
// scheduled on explicit frame numbers, the master's transfers resubmitted from their own
// completions, slaves started per slot once the warm-up is over, the device's rate measured from
// the IN stream or read from a feedback endpoint, and the lag of the completions watched.
//
// Frame numbers are 32-bit and wrap every 49.7 days; they are compared only by their signed
// difference.
#include "Device/Streaming/Usb/Transport/TransportInternal.h"

using namespace transport;

namespace
{
constexpr ULONG kFeedbackBytes = 8;
constexpr LONG kLagGraceFrames = 5000;
constexpr ULONG kHistorySize = 1024;
constexpr ULONG kHistoryLimit = 1023;

LONG FrameDifference(ULONG later, ULONG earlier)
{
    return static_cast<LONG>(later - earlier);
}

bool IsDataPipe(const UsbPipe& p)
{
    return p.analysis.isAudioData != 0;
}

bool IsFeedbackPipe(const UsbPipe& p)
{
    return p.analysis.isFeedback != 0;
}

ULONG BytesPerSampleFrame(const UsbPipe& p)
{
    return p.analysis.subframeBytes * p.analysis.channels;
}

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

// ---- Pure rules ----------------------------------------------------------------------------------

ULONG UsbTransport::DataTransfersFor(LONGLONG lagTarget)
{
    if (lagTarget <= 0)
        lagTarget = kDefaultTransfers;
    return static_cast<ULONG>((lagTarget < 8 ? lagTarget : 8) + 7);
}

void UsbTransport::SpreadSamples(ULONG samples, ULONG packets, ULONG* sizes)
{
    ULONG left = samples;
    for (ULONG j = 0; j < packets; ++j)
    {
        const ULONG k = packets - j;
        ULONG n = left;
        if (k > 1)
        {
            n = left / k;
            if (left % k >= k / 2)
                ++n;
        }
        sizes[j] = n;
        left -= n;
    }
}

bool UsbTransport::DecodeFeedback(ULONG nominalRate, const UCHAR* value, ULONG length, ULONG* measuredRate,
                                  ULONG* fractionPerMille)
{
    const ULONG64 nominal = nominalRate;
    if (length == 3)
    {
        const ULONG raw = static_cast<ULONG>(value[0]) | static_cast<ULONG>(value[1]) << 8 |
                          static_cast<ULONG>(value[2]) << 16;
        const ULONG whole = raw >> 14 & 0x3FF, fraction = raw & 0x3FFF;
        if (whole < nominal * 96 / 100000 || whole > nominal * 105 / 100000)
            return false;
        *fractionPerMille = fraction * 1000 >> 14;
        *measuredRate = whole * 1000 + *fractionPerMille;
        return true;
    }
    if (length == 4)
    {
        const ULONG raw = static_cast<ULONG>(value[0]) | static_cast<ULONG>(value[1]) << 8 |
                          static_cast<ULONG>(value[2]) << 16 | static_cast<ULONG>(value[3]) << 24;
        const ULONG whole = raw >> 16;
        if (whole < nominal * 96 / 800000 || whole > nominal * 105 / 800000)
            return false;
        *measuredRate = static_cast<ULONG>(whole * 8000ull + ((raw & 0xFFFF) * 8000ull >> 16));
        *fractionPerMille = *measuredRate % 1000;
        return true;
    }
    return false;
}

// ---- Start ---------------------------------------------------------------------------------------

NTSTATUS UsbTransport::StartStreaming(FillOutCallback fillOut, RenderCompleteCallback renderComplete,
                                      PVOID renderContext, CaptureDataCallback captureData,
                                      PVOID captureContext, StreamErrorCallback streamError,
                                      PVOID errorContext, LagChangedCallback lagChanged, PVOID lagContext,
                                      ULONG warmUpTransfers)
{
    if (mRunning.load())
        return STATUS_SUCCESS;
    mFillOut = fillOut;
    mRenderComplete = renderComplete;
    mRenderContext = renderContext;
    mCaptureData = captureData;
    mCaptureContext = captureContext;
    mStreamError = streamError;
    mErrorContext = errorContext;
    mLagChanged = lagChanged;
    mLagContext = lagContext;
    mWarmUpTransfers = warmUpTransfers;
    return StartTransfers();
}

void UsbTransport::StopStreaming()
{
    StopTransfers();
}

void UsbTransport::ComputeTransferLayout()
{
    if (mLagTarget.load() <= 0)
        mLagTarget.store(kDefaultTransfers);
    mDataTransfers = DataTransfersFor(mLagTarget.load());
}

bool UsbTransport::GetCurrentFrame(ULONG* frame)
{
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        return mHaveBusInterface && NT_SUCCESS(mBusInterface.QueryBusTime(mBusInterface.BusContext, frame));
    _URB_GET_CURRENT_FRAME_NUMBER urb = {};
    urb.Hdr.Length = sizeof urb;
    urb.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    // The host controller answers this without the bus, so it needs no pacing.
    if (!NT_SUCCESS(SubmitUrbSync(reinterpret_cast<PURB>(&urb), false)))
        return false;
    *frame = urb.FrameNumber;
    return true;
}

// A stream whose format the analysis could not complete has no sample size to divide by.
NTSTATUS UsbTransport::CheckStreamingPipes()
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG silence = 0;
    for (ULONG i = 0; i < mPipeCount; ++i)
    {
        const UsbPipe& p = *mPipes[i];
        if (!IsDataPipe(p))
            continue;
        if (!BytesPerSampleFrame(p) || (p.analysis.isIn && !p.buffers[0]) ||
            p.packetsPerMs > mMaxPacketsPerTransfer || !p.info.MaximumPacketSize)
            status = STATUS_UNSUCCESSFUL;
        if (p.analysis.isOut)
        {
            const ULONG bytes = p.info.MaximumPacketSize * p.packetsPerMs * mBuffersPerMs;
            silence = bytes > silence ? bytes : silence;
        }
    }
    KeReleaseInStackQueuedSpinLock(&lock);
    if (NT_SUCCESS(status) && silence > mSilenceBytes)
    {
        if (mSilence)
            ExFreePoolWithTag(mSilence, kDataTag);
        mSilence = AllocateZeroed<UCHAR>(silence, kDataTag);
        mSilenceBytes = mSilence ? silence : 0;
        if (!mSilence)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    return status;
}

PUCHAR UsbTransport::SilenceFor(ULONG bytes)
{
    if (bytes > mSilenceBytes)
        return nullptr;
    std::memset(mSilence, 0, bytes);
    return mSilence;
}

IsochContext* UsbTransport::AllocateContext(UsbPipe* pipe, ULONG slot)
{
    auto* c = NewZeroed<IsochContext>(kTransferTag);
    if (!c)
        return nullptr;
    c->pipe = pipe;
    c->slot = slot;
    c->urb = AllocateZeroed<URB>(GET_ISO_URB_SIZE(mMaxPacketsPerTransfer), kUrbTag);
    c->irp = AllocateIrp();
    if (!c->urb || !c->irp)
    {
        FreeContext(c);
        return nullptr;
    }
    return c;
}

void UsbTransport::FreeContext(IsochContext* c)
{
    if (!c)
        return;
    if (c->irp)
        IoFreeIrp(c->irp);
    if (c->urb)
        ExFreePoolWithTag(c->urb, kUrbTag);
    Delete(c, kTransferTag);
}

NTSTATUS UsbTransport::StartFeedback()
{
    if (mFeedbackErrors > 10000)
        mFeedbackRestarts = 0;
    mFeedbackErrors = 0;
    mFirstStartFrameSet = false;
    mFirstStartFrame = 0;
    mFeedbackTransfers = 2;
    UsbPipe* pipe = LastPipe(&IsFeedbackPipe);
    mFeedbackPipe = pipe;
    if (!pipe)
        return STATUS_INVALID_PARAMETER;
    pipe->inFlight.store(1);
    KeClearEvent(&pipe->drained);
    pipe->expectedSlot = -1;
    pipe->nextFeedbackFrameSet = false;
    pipe->feedbackInterval = kFeedbackInterval;
    IsochContext* built[2] = {};
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG slot = 0; slot < mFeedbackTransfers; ++slot)
    {
        pipe->completions[slot] = 0;
        pipe->nesting[slot].store(0);
        built[slot] = AllocateContext(pipe, slot);
        if (!built[slot])
        {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        built[slot]->asap = true;
        PrepareFeedbackTransfer(built[slot]);
        pipe->contexts[slot] = built[slot];
    }
    if (NT_SUCCESS(status))
    {
        mRunning.store(1);
        for (IsochContext* c : built)
            SubmitTransfer(c, &UsbTransport::OnFeedbackCompletion, false);
    }
    else
        for (ULONG slot = 0; slot < 2; ++slot)
        {
            FreeContext(built[slot]);
            pipe->contexts[slot] = nullptr;
        }
    if (pipe->inFlight.fetch_sub(1) == 1)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    return status;
}

NTSTATUS UsbTransport::StartTransfers()
{
    mStarting = 1;
    NTSTATUS status = STATUS_SUCCESS;
    if (mManageAlternateSettings)
        status = SelectAlternateSettings(true);
    if (NT_SUCCESS(status))
        status = CheckStreamingPipes();
    if (!NT_SUCCESS(status))
    {
        if (mManageAlternateSettings)
            SelectAlternateSettings(false);
        mStarting = 0;
        return status;
    }

    mLagPeriodCounter = -kLagGraceFrames;
    mFrameOffset = -1;
    mPeriodMaxLag = 1;
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLock(&mStreamSpinLock, &lock);
        mMeasuredRate.store(mNominalRate.load());
        mTotalSamples.store(0);
        mFractionPerMille = mNominalRate.load() % 1000;
        mFractionAccumulator = 0;
        mStreamFlags = 0;
        KeReleaseInStackQueuedSpinLock(&lock);
    }
    mActiveDataPipes = 0;
    mMasterPipe = nullptr;
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
    {
        if (!IsDataPipe(*p) && !IsFeedbackPipe(*p))
            continue;
        if (IsDataPipe(*p))
        {
            ++mActiveDataPipes;
            p->inFlight.store(0);
            p->isMaster = 0;
            KeClearEvent(&p->drained);
            p->submissions.store(0);
            p->expectedSlot = -1;
            std::memset(p->contexts, 0, sizeof p->contexts);
            if (p->analysis.isOut && p->buffers[0])
                for (PUCHAR b : p->buffers)
                    std::memset(b, 0, p->bytesPerMs * mBuffersPerMs);
            // The master is the last IN data pipe, or the last OUT one when there is none.
            if (!mMasterPipe || p->analysis.isIn || !mMasterPipe->analysis.isIn)
                mMasterPipe = p;
        }
        PipeRequest(p, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
    }
    mFeedbackValid.store(0);
    mFirstStartFrameSet = false;
    mFirstStartFrame = 0;

    if (mFeedbackEnabled)
        status = StartFeedback();

    UsbPipe* master = mMasterPipe;
    if (!master)
    {
        mStarting = 0;
        if (!mRunning.load())
        {
            StopTransfers();
            return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
        }
        return status;
    }
    mHistorySum = mHistoryEntries = 0;
    mHistoryWritten = mHistoryRead = 0;
    ComputeTransferLayout();
    master->isMaster = 1;
    if (master->analysis.isOut && !master->buffers[0])
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
        const NTSTATUS allocated = AllocatePipeBuffers(master);
        KeReleaseInStackQueuedSpinLock(&lock);
        if (!NT_SUCCESS(allocated))
        {
            mStarting = 0;
            StopTransfers();
            return allocated;
        }
    }

    ULONG frame = 0;
    if (!GetCurrentFrame(&frame))
    {
        mStarting = 0;
        StopTransfers();
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG first = frame + 8;
    mFirstStartFrame = first;
    mFirstStartFrameSet = true;
    const ULONG countdown =
        mWarmUpTransfers > mDataTransfers ? (mWarmUpTransfers - 1) / mDataTransfers + 1 : 1;

    for (ULONG slot = 0; slot < mDataTransfers; ++slot)
    {
        SlotRecord& s = mSlots[slot];
        s = {};
        master->completions[slot] = 0;
        master->nesting[slot].store(0);
        s.startFrame = first + slot;
        s.samples = ComputeOutFrameSizes();
        IsochContext* c = AllocateContext(master, slot);
        if (!c)
        {
            mStarting = 0;
            StopTransfers();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        c->countdown = countdown;
        c->startFrame = s.startFrame;
        master->contexts[slot] = c;
        PrepareTransfer(c);
    }

    mStreamFlags = 0;
    mRunning.store(1);
    status = STATUS_PENDING;
    for (ULONG slot = 0; slot < mDataTransfers && mRunning.load(); ++slot)
        status = SubmitTransfer(master->contexts[slot], &UsbTransport::OnMasterCompletion, false);
    mStarting = 0;
    if (!mRunning.load())
    {
        StopTransfers();
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    return status;
}

// ---- Preparing and submitting --------------------------------------------------------------------

ULONG UsbTransport::ComputeOutFrameSizes()
{
    const ULONG measured = mMeasuredRate.load(std::memory_order_relaxed);
    if (mRunning.load(std::memory_order_relaxed) && mHistoryRead < mHistoryWritten)
    {
        const SHORT v = mInSizeHistory[mHistoryRead++ % kHistorySize];
        return v > 0 ? static_cast<ULONG>(v) : measured / 1000;
    }
    ULONG n = measured / 1000;
    mFractionAccumulator += mFractionPerMille;
    if (mFractionAccumulator >= 1000)
    {
        mFractionAccumulator -= 1000;
        ++n;
    }
    return n;
}

void UsbTransport::PrepareTransfer(IsochContext* c)
{
    UsbPipe* pipe = c->pipe;
    const ULONG slot = c->slot;
    const ULONG packets = pipe->packetsPerMs;
    const ULONG maxPacket = pipe->info.MaximumPacketSize;
    InitialiseUrbForIsoch(c, packets);
    auto& r = c->urb->UrbIsochronousTransfer;
    PUCHAR buffer = pipe->buffers[slot];

    if (pipe->analysis.isIn)
    {
        r.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        for (ULONG i = 0; i < packets; ++i)
        {
            r.IsoPacket[i].Offset = i * maxPacket;
            r.IsoPacket[i].Length = 0;
        }
        r.TransferBufferLength = packets * maxPacket;
    }
    else
    {
        const ULONG frameBytes = BytesPerSampleFrame(*pipe);
        ULONG samples, previousFrame, previousSamples;
        {
            KLOCK_QUEUE_HANDLE lock;
            KeAcquireInStackQueuedSpinLock(&mStreamSpinLock, &lock);
            samples = mSlots[slot].samples;
            const SlotRecord& previous = mSlots[(slot + mDataTransfers - 1) % mDataTransfers];
            previousFrame = previous.startFrame;
            previousSamples = previous.samples;
            KeReleaseInStackQueuedSpinLock(&lock);
        }
        // A size that cannot fit the packets is a broken count, not audio.
        const ULONG most = packets * (maxPacket / frameBytes);
        if (samples > most)
            samples = most;
        ULONG sizes[16];
        SpreadSamples(samples, packets, sizes);
        ULONG offset = 0;
        for (ULONG i = 0; i < packets; ++i)
        {
            r.IsoPacket[i].Offset = offset;
            offset += sizes[i] * frameBytes;
        }
        r.TransferBufferLength = offset;
        const ULONG bufferBytes = pipe->bytesPerMs * mBuffersPerMs;
        if (c->countdown)
        {
            if (buffer)
                std::memset(buffer, 0, bufferBytes);
            else
                buffer = SilenceFor(offset);
        }
        else
        {
            if (mFillOut)
                mFillOut(mRenderContext, c->startFrame, samples, pipe->streamIndex, &buffer, 0, previousFrame,
                         previousSamples);
            if (!buffer)
                buffer = SilenceFor(offset);
        }
        r.TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
    }
    r.TransferBuffer = buffer;
    if (c->asap)
        r.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    else
        r.StartFrame = c->startFrame;
}

void UsbTransport::InitialiseUrbForIsoch(IsochContext* c, ULONG packets)
{
    const ULONG length = GET_ISO_URB_SIZE(packets);
    std::memset(c->urb, 0, length);
    c->urb->UrbHeader.Length = static_cast<USHORT>(length);
    c->urb->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
    auto& r = c->urb->UrbIsochronousTransfer;
    r.PipeHandle = c->pipe->info.PipeHandle;
    r.NumberOfPackets = packets;
}

void UsbTransport::PrepareFeedbackTransfer(IsochContext* c)
{
    InitialiseUrbForIsoch(c, 1);
    auto& r = c->urb->UrbIsochronousTransfer;
    r.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    r.TransferBuffer = c->pipe->feedbackValue[c->slot];
    r.TransferBufferLength = kFeedbackBytes;
    r.IsoPacket[0].Offset = 0;
    if (c->asap)
        r.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    else
        r.StartFrame = c->startFrame;
}

NTSTATUS UsbTransport::SubmitTransfer(IsochContext* c, PIO_COMPLETION_ROUTINE completion, bool resubmission)
{
    UsbPipe* pipe = c->pipe;
    const ULONG slot = c->slot;
    if (!resubmission)
        pipe->inFlight.fetch_add(1);
    SetUrbLocation(c->irp, c->urb, completion, c);
    ++pipe->submissions;
    if (!mOwner->AcquireRemoveLock())
    {
        if (!resubmission && pipe->inFlight.fetch_sub(1) == 1)
            KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The context may be gone once the lower driver has it.
    pipe->nesting[slot].fetch_add(1);
    const NTSTATUS status = IoCallDriver(mOwner->GetNextDeviceObject(), c->irp);
    pipe->nesting[slot].fetch_sub(1);
    return status == STATUS_PENDING ? STATUS_PENDING : STATUS_SUCCESS;
}

// ---- Completions ---------------------------------------------------------------------------------

bool UsbTransport::AcquireCancelLock(KIRQL* oldIrql)
{
    // The stop routine holds the lock while its cancel runs this completion on its own thread.
    if (mCancelOwnerThread.load() == std::this_thread::get_id())
        return false;
    KeAcquireSpinLock(&mCancelSpinLock, oldIrql);
    return true;
}

void UsbTransport::ReleaseCancelLock(bool taken, KIRQL oldIrql)
{
    if (taken)
        KeReleaseSpinLock(&mCancelSpinLock, oldIrql);
}

void UsbTransport::FailStreams(NTSTATUS reason, ULONG nextStartFrame, ULONG currentFrame)
{
    if (mRunning.exchange(0) && mStreamError)
        mStreamError(mErrorContext, reason, nextStartFrame, currentFrame);
}

// Steps the pipe's expected slot; true when the completion came out of order.
bool UsbTransport::CountCompletion(IsochContext* c)
{
    UsbPipe* pipe = c->pipe;
    const ULONG ring = pipe->analysis.isFeedback ? mFeedbackTransfers : mDataTransfers;
    const LONG expected = static_cast<LONG>((static_cast<ULONG>(pipe->expectedSlot + 1)) % ring);
    const bool outOfOrder = static_cast<LONG>(c->slot) != expected && mRunning.load();
    pipe->expectedSlot = static_cast<LONG>(c->slot);
    ++pipe->completions[c->slot];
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
    UsbPipe* pipe = c->pipe;
    const ULONG slot = c->slot;
    auto& urb = c->urb->UrbIsochronousTransfer;
    const bool in = pipe->analysis.isIn != 0;
    const NTSTATUS irpStatus = c->irp->IoStatus.Status;
    const USBD_STATUS urbStatus = c->urb->UrbHeader.Status;
    NTSTATUS status = irpStatus;
    bool errorPending = false;

    if (!NT_SUCCESS(irpStatus) && mRunning.load())
    {
        mStreamFlags |= in ? kFlagInFailed : kFlagOutWithoutData;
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
            return urbStatus;
        status = urbStatus;
        errorPending = true;
    }
    if (!c->countdown && (pipe->nesting[slot].load() != 0 || urbStatus == USBD_STATUS_BAD_START_FRAME))
    {
        status = STATUS_UNSUCCESSFUL;
        errorPending = errorPending || mRunning.load();
    }
    if (errorPending)
        FailStreams(status, 0, 0);

    const ULONG frameBytes = BytesPerSampleFrame(*pipe);
    if (mRunning.load() && !outOfOrder)
    {
        ULONG now = 0;
        if (c->countdown)
        {
            if (mFrameOffset == -1)
            {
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
            if (!mSlots[slot].shifted)
            {
                urb.StartFrame += static_cast<ULONG>(mFrameOffset);
                if (!c->asap)
                    c->startFrame += static_cast<ULONG>(mFrameOffset);
                mSlots[slot].shifted = true;
            }
        }
        else if ((in || mInStreamCount == 0) && GetCurrentFrame(&now))
        {
            const LONG lag = FrameDifference(now, urb.StartFrame);
            mMaxLag = lag > mMaxLag ? lag : mMaxLag;
            mMinLag = lag < mMinLag ? lag : mMinLag;
            ULONG next;
            {
                KLOCK_QUEUE_HANDLE lock;
                KeAcquireInStackQueuedSpinLockAtDpcLevel(&mStreamSpinLock, &lock);
                const bool first =
                    FrameDifference(pipe->completions[slot], mSlots[slot].processedCompletions) > 0;
                next = first ? c->startFrame + mDataTransfers : mSlots[slot].startFrame;
                KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
            }
            if (FrameDifference(next, now) < 2)
            {
                // The bus caught up with the schedule.
                FailStreams(STATUS_UNSUCCESSFUL, next, now);
                return STATUS_UNSUCCESSFUL;
            }
            if (pipe->isMaster)
                ++mLagPeriodCounter;
            if (mLagPeriodCounter >= 0)
            {
                if (lag > mLagTarget.load())
                {
                    mLagTarget.store(lag);
                    if (mLagChanged)
                        mLagChanged(mLagContext, lag, next, 0);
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
        }
    }

    if (in)
    {
        EvaluateIn(c, &status, frameBytes);
        return status;
    }

    const ULONG samples = urb.TransferBufferLength / frameBytes;
    if (!c->countdown && mRunning.load())
    {
        if (!samples)
            mStreamFlags |= kFlagOutWithoutData;
        if (pipe->isMaster)
        {
            const ULONG n = OutSamplesOfSlot(pipe, slot);
            mTotalSamples.fetch_add(n, std::memory_order_relaxed);
            if (mCaptureData)
                mCaptureData(mCaptureContext, urb.StartFrame, n, pipe->streamIndex, nullptr, mStreamFlags, n,
                             mLagTarget.load());
            mStreamFlags = 0;
        }
    }
    if (pipe->isMaster && c->countdown)
        return status;
    if (mRenderComplete)
        mRenderComplete(mRenderContext, urb.StartFrame, samples, pipe->streamIndex,
                        static_cast<PUCHAR>(urb.TransferBuffer));
    return status;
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

    bool bad = false;
    ULONG bytes = 0;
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
            if (p.Offset != bytes)
                std::memmove(buffer + bytes, buffer + p.Offset, p.Length);
            bytes += p.Length;
        }
    }

    const ULONG measured = mMeasuredRate.load(std::memory_order_relaxed);
    const ULONG perMs = measured / 1000;
    ULONG samples = bytes / frameBytes;
    if (bad || samples + 2 < perMs || samples > perMs + 2)
    {
        samples = perMs;
        mFractionAccumulator += mFractionPerMille;
        if (mFractionAccumulator >= 1000)
        {
            mFractionAccumulator -= 1000;
            ++samples;
        }
        bytes = samples * frameBytes <= bufferBytes ? samples * frameBytes
                                                    : bufferBytes / frameBytes * frameBytes;
        samples = bytes / frameBytes;
        std::memset(buffer, 0, bytes);
    }
    else if (!mFeedbackValid.load())
        mFractionAccumulator = 0;

    if (recording)
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLockAtDpcLevel(&mStreamSpinLock, &lock);
        if (mHistoryEntries == kHistoryLimit)
            mHistorySum -=
                static_cast<ULONG>(mInSizeHistory[(mHistoryWritten - kHistoryLimit) % kHistorySize]);
        else
            ++mHistoryEntries;
        mInSizeHistory[mHistoryWritten % kHistorySize] = static_cast<SHORT>(samples);
        mHistorySum += samples;
        ++mHistoryWritten;
        KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
    }

    if (bad)
    {
        if (!mRunning.load())
            return;
        if (!c->countdown)
            mStreamFlags |= kFlagInFailed;
    }
    else if (recording && mHistoryEntries >= 16)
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
    if (mCaptureData)
        mCaptureData(mCaptureContext, urb.StartFrame, samples, pipe->streamIndex, buffer, mStreamFlags,
                     outSamples, mLagTarget.load());
    mStreamFlags = 0;
}

void UsbTransport::EndMasterTransfer(IsochContext* c)
{
    UsbPipe* pipe = c->pipe;
    PIRP irp = c->irp;
    KIRQL old = DISPATCH_LEVEL;
    const bool taken = AcquireCancelLock(&old);
    const bool drained = pipe->inFlight.fetch_sub(1) == 1;
    c->irp = nullptr;
    ReleaseCancelLock(taken, old);
    if (drained)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    mOwner->ReleaseRemoveLock();
    IoFreeIrp(irp);
}

NTSTATUS UsbTransport::OnMasterCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* c = static_cast<IsochContext*>(context);
    if (c->irp != irp)
        return STATUS_MORE_PROCESSING_REQUIRED;
    UsbTransport* self = c->pipe->ownerTransport;
    const bool outOfOrder = self->CountCompletion(c);
    const NTSTATUS status = self->OnIsochCompletion(c, outOfOrder);
    if (EndsIsoch(status) || !self->mRunning.load())
    {
        self->EndMasterTransfer(c);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    self->AdvanceSlot(c);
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
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLockAtDpcLevel(&self->mStreamSpinLock, &lock);
        c->startFrame = self->mSlots[c->slot].startFrame;
        KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
    }
    c->asap = false;
    self->PrepareTransfer(c);
    if (self->SubmitTransfer(c, &UsbTransport::OnMasterCompletion, true) == STATUS_INSUFFICIENT_RESOURCES)
    {
        self->EndMasterTransfer(c);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // The reference taken for the cycle that just ended.
    self->mOwner->ReleaseRemoveLock();
    KeSetEvent(&self->mMasterCompletedEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Puts `replacement` in the slot of `old` (either may be null) unless the streams stopped, and
// submits it; the stop routine sees every context that can still be sent.
void UsbTransport::ReplaceContext(IsochContext* old, IsochContext* replacement,
                                  PIO_COMPLETION_ROUTINE completion)
{
    UsbPipe* pipe = (old ? old : replacement)->pipe;
    const ULONG slot = (old ? old : replacement)->slot;
    KIRQL irql = DISPATCH_LEVEL;
    const bool taken = AcquireCancelLock(&irql);
    bool send = false;
    if (old && pipe->contexts[slot] == old)
        pipe->contexts[slot] = nullptr;
    if (replacement && mRunning.load())
    {
        pipe->contexts[slot] = replacement;
        send = true;
    }
    ReleaseCancelLock(taken, irql);
    if (replacement && !send)
        FreeContext(replacement);
    if (send)
        SubmitTransfer(replacement, completion, false);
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
        p->completions[slot] = master->pipe->completions[slot];
        p->nesting[slot].store(0);
        {
            KLOCK_QUEUE_HANDLE lock;
            KeAcquireInStackQueuedSpinLockAtDpcLevel(&mStreamSpinLock, &lock);
            c->startFrame = mSlots[slot].startFrame;
            KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
        }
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
    const ULONG slot = c->slot;
    const bool outOfOrder = self->CountCompletion(c);
    const NTSTATUS status = self->OnIsochCompletion(c, outOfOrder);
    self->AdvanceSlot(c);
    self->ReplaceContext(c, nullptr, nullptr);
    self->FreeContext(c);
    if (self->mRunning.load() && !EndsSlave(status))
    {
        IsochContext* next = self->AllocateContext(pipe, slot);
        if (next)
        {
            KLOCK_QUEUE_HANDLE lock;
            KeAcquireInStackQueuedSpinLockAtDpcLevel(&self->mStreamSpinLock, &lock);
            next->startFrame = self->mSlots[slot].startFrame;
            KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
            self->PrepareTransfer(next);
            self->ReplaceContext(nullptr, next, &UsbTransport::OnSlaveCompletion);
        }
        else
            self->FailStreams(STATUS_INSUFFICIENT_RESOURCES, 0, 0);
    }
    if (pipe->inFlight.fetch_sub(1) == 1)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    self->mOwner->ReleaseRemoveLock();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS UsbTransport::OnFeedbackCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* c = static_cast<IsochContext*>(context);
    if (c->irp != irp)
        return STATUS_MORE_PROCESSING_REQUIRED;
    UsbPipe* pipe = c->pipe;
    UsbTransport* self = pipe->ownerTransport;
    const ULONG slot = c->slot;
    self->CountCompletion(c);
    auto& urb = c->urb->UrbIsochronousTransfer;
    NTSTATUS status = irp->IoStatus.Status;
    if (NT_SUCCESS(status))
        status = c->urb->UrbHeader.Status;
    if (NT_SUCCESS(status))
        status = urb.IsoPacket[0].Status;

    bool ended = EndsSlave(status);
    if (!ended && pipe->nesting[slot].load() >= 5)
    {
        // The completion keeps running inside its own resubmission.
        self->FailStreams(STATUS_UNSUCCESSFUL, 0, 0);
        ended = true;
    }
    bool accepted = false;
    const ULONG length = urb.IsoPacket[0].Length;
    if (NT_SUCCESS(status) && (length == 3 || length == 4))
    {
        ULONG rate, fraction;
        accepted =
            DecodeFeedback(self->mNominalRate.load(), pipe->feedbackValue[slot], length, &rate, &fraction);
        if (accepted)
        {
            self->mMeasuredRate.store(rate, std::memory_order_relaxed);
            self->mFractionPerMille = fraction;
            self->mFeedbackRestarts = 0;
            self->mFeedbackErrors = 0;
            self->mFeedbackValid.store(1);
            pipe->nextFeedbackFrame =
                (pipe->nextFeedbackFrameSet ? pipe->nextFeedbackFrame : urb.StartFrame) +
                pipe->feedbackInterval;
            pipe->nextFeedbackFrameSet = true;
        }
    }
    if (!accepted && self->mRunning.load() && !ended)
    {
        ++self->mFeedbackErrors;
        if (pipe->nextFeedbackFrameSet)
            pipe->nextFeedbackFrame += pipe->feedbackInterval;
        else if (!self->mFeedbackLossTolerated &&
                 ((!NT_SUCCESS(status) && self->mFeedbackErrors > 10) ||
                  (self->mFirstStartFrameSet &&
                   FrameDifference(urb.StartFrame, self->mFirstStartFrame) > 10)))
        {
            self->mFeedbackValid.store(0);
            if (self->mFeedbackRestarts < kFeedbackRestartLimit)
            {
                ++self->mFeedbackRestarts;
                self->FailStreams(STATUS_UNSUCCESSFUL, 0, 0);
            }
            else if (self->mFeedbackRestarts == kFeedbackRestartLimit)
                self->mFeedbackRestarts = kFeedbackRestartLimit + 1;
        }
    }

    self->ReplaceContext(c, nullptr, nullptr);
    self->FreeContext(c);
    if (self->mRunning.load() && !ended)
    {
        IsochContext* next = self->AllocateContext(pipe, slot);
        if (next)
        {
            next->asap = !pipe->nextFeedbackFrameSet;
            next->startFrame = pipe->nextFeedbackFrame;
            self->PrepareFeedbackTransfer(next);
            self->ReplaceContext(nullptr, next, &UsbTransport::OnFeedbackCompletion);
        }
        else
            self->FailStreams(STATUS_INSUFFICIENT_RESOURCES, 0, 0);
    }
    if (pipe->inFlight.fetch_sub(1) == 1)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    self->mOwner->ReleaseRemoveLock();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// ---- Stop ----------------------------------------------------------------------------------------

void UsbTransport::StopPipe(UsbPipe* pipe, bool freeContexts)
{
    ULONG counted = 0;
    if (pipe->analysis.isFeedback)
        PipeRequest(pipe, URB_FUNCTION_ABORT_PIPE);
    else
    {
        mCancelOwnerThread.store(std::this_thread::get_id());
        KIRQL old;
        KeAcquireSpinLock(&mCancelSpinLock, &old);
        for (IsochContext* c : pipe->contexts)
            if (c)
            {
                ++counted;
                if (c->irp)
                    IoCancelIrp(c->irp);
            }
        KeReleaseSpinLock(&mCancelSpinLock, old);
        mCancelOwnerThread.store(std::thread::id());
    }
    bool timedOut = false;
    if (pipe->inFlight.load())
    {
        LARGE_INTEGER wait = RelativeMs(kSyncTimeoutMs);
        timedOut =
            KeWaitForSingleObject(&pipe->drained, Executive, KernelMode, FALSE, &wait) == STATUS_TIMEOUT;
    }
    // A completion that may still come keeps its context.
    if (freeContexts && counted && !timedOut)
        for (IsochContext*& c : pipe->contexts)
        {
            FreeContext(c);
            c = nullptr;
        }
}

void UsbTransport::StopTransfers()
{
    mRunning.store(0);
    UsbPipe* master = mMasterPipe;
    if (master)
        StopPipe(master, true);
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
        if (p != master && (IsDataPipe(*p) || (IsFeedbackPipe(*p) && mFeedbackEnabled)))
            StopPipe(p, false);
    mMasterPipe = nullptr;
    mFeedbackPipe = nullptr;
    if (mManageAlternateSettings)
        SelectAlternateSettings(false);
}
