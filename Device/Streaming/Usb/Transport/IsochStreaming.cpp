// The isochronous half of the transport: a ring of one-frame transfers per audio data pipe,
// scheduled on explicit frame numbers, the master's transfers resubmitted from their own
// completions, slaves started per slot once the warm-up is over. This file starts, prepares,
// submits and stops them; IsochCompletions.cpp evaluates what comes back.
//
// Frame numbers are 32-bit and wrap every 49.7 days; they are compared only by their signed
// difference.
#include "Device/Streaming/Usb/Transport/TransportInternal.h"

using namespace transport;

namespace
{
// The first transfers start this many frames after the current one.
constexpr ULONG kFirstFrameLead = 8;
// Completions in the first five seconds of a stream do not move the lag target.
constexpr LONG kLagGraceFrames = 5000;
constexpr ULONG kMaxPacketsPerFrame = 16;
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
        const ULONG raw = LittleEndian::Read24(value);
        const ULONG whole = raw >> 14 & 0x3FF, fraction = raw & 0x3FFF;
        if (whole < nominal * 96 / 100000 || whole > nominal * 105 / 100000)
            return false;
        *fractionPerMille = fraction * 1000 >> 14;
        *measuredRate = whole * 1000 + *fractionPerMille;
        return true;
    }
    if (length == 4)
    {
        const ULONG raw = LittleEndian::Read32(value);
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

NTSTATUS UsbTransport::StartStreaming(const StreamStart& start)
{
    if (mRunning.load())
        return STATUS_SUCCESS;
    mStream = start;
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
    c->holds = 1;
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
    if (mFeedbackErrors > kFeedbackErrorsForgotten)
        mFeedbackRestarts = 0;
    mFeedbackErrors = 0;
    mFirstStartFrameSet = false;
    mFirstStartFrame = 0;
    mFeedbackTransfers = kFeedbackSlots;
    UsbPipe* pipe = LastPipe(&IsFeedbackPipe);
    mFeedbackPipe = pipe;
    if (!pipe)
        return STATUS_INVALID_PARAMETER;
    pipe->inFlight.store(1);
    KeClearEvent(&pipe->drained);
    pipe->expectedSlot = -1;
    pipe->nextFeedbackFrameSet = false;
    pipe->feedbackInterval = kFeedbackInterval;
    IsochContext* built[kFeedbackSlots] = {};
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
            SubmitTransfer(c, &UsbTransport::OnFeedbackCompletion);
    }
    else
        for (ULONG slot = 0; slot < kFeedbackSlots; ++slot)
        {
            FreeContext(built[slot]);
            pipe->contexts[slot] = nullptr;
        }
    ReleaseInFlight(pipe);
    return status;
}

NTSTATUS UsbTransport::StartTransfers()
{
    mStarting = 1;
    mStartEndedByStreamError = false;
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
    ResetStreamState();
    ResetDataPipes();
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
    return StartMasterSlots(master);
}

void UsbTransport::ResetStreamState()
{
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
    mFeedbackValid.store(0);
    mFirstStartFrameSet = false;
    mFirstStartFrame = 0;
}

// Resets every audio data and feedback pipe and chooses the master: the last IN data pipe, or
// the last OUT one when there is none.
void UsbTransport::ResetDataPipes()
{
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
            if (!mMasterPipe || p->analysis.isIn || !mMasterPipe->analysis.isIn)
                mMasterPipe = p;
        }
        PipeRequest(p, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
    }
}

NTSTATUS UsbTransport::FailStart(NTSTATUS status)
{
    mStarting = 0;
    StopTransfers();
    return status;
}

// Builds one transfer per slot of the master pipe, each carrying silence or unreported input
// through the warm-up, and sends them all.
NTSTATUS UsbTransport::StartMasterSlots(UsbPipe* master)
{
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
            return FailStart(allocated);
    }

    ULONG frame = 0;
    if (!GetCurrentFrame(&frame))
        return FailStart(STATUS_UNSUCCESSFUL);
    const ULONG first = frame + kFirstFrameLead;
    mFirstStartFrame = first;
    mFirstStartFrameSet = true;
    const ULONG warmUp = mStream.warmUpTransfers;
    const ULONG countdown = warmUp > mDataTransfers ? (warmUp - 1) / mDataTransfers + 1 : 1;

    for (ULONG slot = 0; slot < mDataTransfers; ++slot)
    {
        SlotRecord& s = mSlots[slot];
        s = {};
        master->completions[slot] = 0;
        master->nesting[slot].store(0);
        s.startFrame = first + slot;
        {
            KLOCK_QUEUE_HANDLE lock;
            KeAcquireInStackQueuedSpinLock(&mEvaluationLock, &lock);
            s.samples = ComputeOutFrameSizes();
            KeReleaseInStackQueuedSpinLock(&lock);
        }
        IsochContext* c = AllocateContext(master, slot);
        if (!c)
            return FailStart(STATUS_INSUFFICIENT_RESOURCES);
        c->countdown = countdown;
        c->startFrame = s.startFrame;
        master->contexts[slot] = c;
        PrepareTransfer(c);
    }

    mStreamFlags = 0;
    mRunning.store(1);
    NTSTATUS status = STATUS_PENDING;
    for (ULONG slot = 0; slot < mDataTransfers && mRunning.load(); ++slot)
        status = SubmitTransfer(master->contexts[slot], &UsbTransport::OnMasterCompletion);
    mStarting = 0;
    if (!mRunning.load())
    {
        // Only a failing transfer stops the streams while the start holds them: the schedule it
        // read was already past when it reached the bus, or the bus refused it.
        mStartEndedByStreamError = true;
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
    const ULONG packets = pipe->packetsPerMs;
    const ULONG maxPacket = pipe->info.MaximumPacketSize;
    InitialiseUrbForIsoch(c, packets);
    auto& r = c->urb->UrbIsochronousTransfer;
    PUCHAR buffer = pipe->buffers[c->slot];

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
        PrepareOutPackets(c, &buffer);
        r.TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
    }
    r.TransferBuffer = buffer;
    if (c->asap)
        r.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    else
        r.StartFrame = c->startFrame;
}

// Spreads the slot's sample count over the packets and finds the data: silence through the
// warm-up, else what the fill callback gives.
void UsbTransport::PrepareOutPackets(IsochContext* c, PUCHAR* buffer)
{
    UsbPipe* pipe = c->pipe;
    const ULONG slot = c->slot;
    const ULONG packets = pipe->packetsPerMs;
    const ULONG frameBytes = BytesPerSampleFrame(*pipe);
    auto& r = c->urb->UrbIsochronousTransfer;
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
    const ULONG most = packets * (pipe->info.MaximumPacketSize / frameBytes);
    if (samples > most)
        samples = most;
    ULONG sizes[kMaxPacketsPerFrame];
    SpreadSamples(samples, packets, sizes);
    ULONG offset = 0;
    for (ULONG i = 0; i < packets; ++i)
    {
        r.IsoPacket[i].Offset = offset;
        offset += sizes[i] * frameBytes;
    }
    r.TransferBufferLength = offset;
    if (c->countdown)
    {
        if (*buffer)
            std::memset(*buffer, 0, pipe->bytesPerMs * mBuffersPerMs);
        else
            *buffer = SilenceFor(offset);
        return;
    }
    if (mStream.fillOut)
        mStream.fillOut(mStream.renderContext, c->startFrame, samples, pipe->streamIndex, buffer, 0,
                        previousFrame, previousSamples);
    if (!*buffer)
        *buffer = SilenceFor(offset);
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
    r.TransferBufferLength = kFeedbackValueBytes;
    r.IsoPacket[0].Offset = 0;
    if (c->asap)
        r.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    else
        r.StartFrame = c->startFrame;
}

// A transfer not sent is not counted: its context stays in its slot for the stop to free, or, for
// a master resubmission, for the completion to end.
NTSTATUS UsbTransport::SubmitTransfer(IsochContext* c, PIO_COMPLETION_ROUTINE completion)
{
    UsbPipe* pipe = c->pipe;
    const ULONG slot = c->slot;
    SetUrbLocation(c->irp, c->urb, completion, c);
    ++pipe->submissions;
    if (!mOwner->AcquireRemoveLock())
        return STATUS_INSUFFICIENT_RESOURCES;
    MarkOut(c);
    // The context may be gone once the lower driver has it, and the pipe drained and released:
    // the pipe stays while this call holds it.
    PDEVICE_OBJECT lower = mOwner->GetNextDeviceObject();
    pipe->references.fetch_add(1);
    pipe->nesting[slot].fetch_add(1);
    const NTSTATUS status = IoCallDriver(lower, c->irp);
    pipe->nesting[slot].fetch_sub(1);
    DropPipe(pipe);
    return status == STATUS_PENDING ? STATUS_PENDING : STATUS_SUCCESS;
}

// The first sending counts the transfer in flight and gives it its hold on the pipe; a master
// resubmission from its own completion has both already.
void UsbTransport::MarkOut(IsochContext* c)
{
    UsbPipe* pipe = c->pipe;
    KIRQL irql;
    KeAcquireSpinLock(&mCancelSpinLock, &irql);
    if (c->state == TransferState::Idle)
    {
        pipe->inFlight.fetch_add(1);
        pipe->references.fetch_add(1);
    }
    c->state = TransferState::Out;
    KeReleaseSpinLock(&mCancelSpinLock, irql);
}

ULONG UsbTransport::SlotStartFrame(ULONG slot)
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLockAtDpcLevel(&mStreamSpinLock, &lock);
    const ULONG frame = mSlots[slot].startFrame;
    KeReleaseInStackQueuedSpinLockFromDpcLevel(&lock);
    return frame;
}

// ---- Stop ----------------------------------------------------------------------------------------

// Holds every context in the pipe's slots, so that none is freed while the stop cancels it
// outside the lock: a completion the cancel runs on this thread takes the lock itself.
ULONG UsbTransport::CollectForCancel(UsbPipe* pipe, IsochContext** held)
{
    ULONG n = 0;
    KIRQL irql;
    KeAcquireSpinLock(&mCancelSpinLock, &irql);
    for (IsochContext* c : pipe->contexts)
        if (c)
        {
            ++c->holds;
            held[n++] = c;
        }
    KeReleaseSpinLock(&mCancelSpinLock, irql);
    return n;
}

void UsbTransport::DropHold(IsochContext* c)
{
    KIRQL irql;
    KeAcquireSpinLock(&mCancelSpinLock, &irql);
    const bool last = --c->holds == 0;
    KeReleaseSpinLock(&mCancelSpinLock, irql);
    if (last)
        FreeContext(c);
}

// The last transfer signals the pipe drained under the cancel lock, so that a stop that finds
// none left knows the signal is given. What the completion still touches of the pipe, it holds.
void UsbTransport::ReleaseInFlight(UsbPipe* pipe)
{
    KIRQL irql;
    KeAcquireSpinLock(&mCancelSpinLock, &irql);
    if (pipe->inFlight.fetch_sub(1) == 1)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&mCancelSpinLock, irql);
}

// While transfers remain the signal is not given, so that a wait for it waits for them.
bool UsbTransport::HasInFlight(UsbPipe* pipe)
{
    KIRQL irql;
    KeAcquireSpinLock(&mCancelSpinLock, &irql);
    const bool any = pipe->inFlight.load() != 0;
    if (any)
        KeClearEvent(&pipe->drained);
    KeReleaseSpinLock(&mCancelSpinLock, irql);
    return any;
}

// Gives up the transfers that the lower driver still keeps: they leave their slots and the count,
// and each one's completion, when it comes, frees its context. Completions that already run are
// left to end.
void UsbTransport::AbandonOutstanding(UsbPipe* pipe)
{
    KIRQL irql;
    KeAcquireSpinLock(&mCancelSpinLock, &irql);
    for (IsochContext*& c : pipe->contexts)
        if (c && c->state == TransferState::Out)
        {
            c->state = TransferState::Abandoned;
            c = nullptr;
            if (pipe->inFlight.fetch_sub(1) == 1)
                KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
        }
    KeReleaseSpinLock(&mCancelSpinLock, irql);
}

// Once the pipe has drained, what is left in its slots was never sent or has ended.
void UsbTransport::FreeIdleContexts(UsbPipe* pipe)
{
    IsochContext* idle[kMaxIsochSlots];
    ULONG n = 0;
    KIRQL irql;
    KeAcquireSpinLock(&mCancelSpinLock, &irql);
    for (IsochContext*& c : pipe->contexts)
        if (c)
        {
            idle[n++] = c;
            c = nullptr;
        }
    KeReleaseSpinLock(&mCancelSpinLock, irql);
    for (ULONG i = 0; i < n; ++i)
        FreeContext(idle[i]);
}

void UsbTransport::StopPipe(UsbPipe* pipe)
{
    if (pipe->analysis.isFeedback)
        PipeRequest(pipe, URB_FUNCTION_ABORT_PIPE);
    else
    {
        IsochContext* held[kMaxIsochSlots];
        const ULONG counted = CollectForCancel(pipe, held);
        for (ULONG i = 0; i < counted; ++i)
        {
            IoCancelIrp(held[i]->irp);
            DropHold(held[i]);
        }
    }
    // A lower driver that keeps its transfers does not hold the stop longer than a synchronous
    // request would: it gives them up. A completion already running ends first; one that sent its
    // transfer again is given up in the next round.
    while (HasInFlight(pipe))
    {
        LARGE_INTEGER wait = RelativeMs(kSyncTimeoutMs);
        if (KeWaitForSingleObject(&pipe->drained, Executive, KernelMode, FALSE, &wait) == STATUS_TIMEOUT)
            AbandonOutstanding(pipe);
    }
    FreeIdleContexts(pipe);
}

void UsbTransport::StopTransfers()
{
    mRunning.store(0);
    // The master first: its completions start the slaves.
    UsbPipe* master = mMasterPipe;
    if (master)
        StopPipe(master);
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
        if (p != master && (IsDataPipe(*p) || (IsFeedbackPipe(*p) && mFeedbackEnabled)))
            StopPipe(p);
    mMasterPipe = nullptr;
    mFeedbackPipe = nullptr;
    if (mManageAlternateSettings)
        SelectAlternateSettings(false);
}
