/*
 * Moves audio between client frames and the engine: shared format and position code, a capture pin
 * the engine writes into, a render pin it reads from, and the tables that connect both to
 * AVStream. SetState creates the engine's client on leaving STOP, and STOP or Close destroys it.
 * Process hands over one buffer at a time; OnBlockDone accounts for it and asks for processing
 * again. A clone of the leading edge keeps a frame until its bytes are done. Where locks nest, the
 * order is pin lock, client lock, clone lock.
 */
#include "Device/Streaming/Ks/AudioPin.h"

#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/BagContext.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace audio
{
namespace
{
// The bounce buffer is allocated and freed with this tag, so both calls must keep using the same
// constant.
constexpr ULONG kPinTag = PoolTag("PcNw");
// How soon a running capture pin looks again when the client has queued no frame.
constexpr ULONG kRetryMs = 1;
constexpr ULONG kCaptureBlockMsNumerator = 5; // one capture block: 5 ms at the highest rate
// The block size given to the engine when the render client is configured. The buffers Process
// hands over may be larger, up to the reserve.
constexpr ULONG kRenderBlockFrames = 64;
constexpr ULONG kDefaultReserveFrames = 512; // the ring reserve of a configuration that sets none
constexpr ULONG kFlagRestart = core::kConnectionFlagDiscontinuity;
constexpr ULONG kStreamEventStopped = 1;

// Null when the pin has no device, and Create then refuses the pin.
AVStreamDevice* DeviceOfPin(PKSPIN pin)
{
    PKSDEVICE device = KsGetDevice(pin);
    return device ? AVStreamDevice::FromKsDevice(device) : nullptr;
}

// Rounds up to whole bytes: 16 bits give 2, 20 and 24 bits both give 3.
ULONG BytesPerSample(const WAVEFORMATEX& w)
{
    return (w.wBitsPerSample + 7u) / 8u;
}

// Frames and clones, under the pin's clone lock.
void FinishFrame(PKSSTREAM_POINTER clone, PIKSREFERENCECLOCK clock)
{
    // Stamps the frame's header and then deletes the clone, which lets the frame go back to the
    // client once the leading edge has also passed it. The header must be written first, since the
    // clone may not be touched afterwards. Without a clock the time is 0 and the valid flags are
    // not set.
    KSSTREAM_HEADER* header = clone->StreamHeader;
    header->Duration = 0;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    if (clock)
    {
        header->PresentationTime.Time = clock->GetTime();
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    }
    else
        header->PresentationTime.Time = 0;
    KsStreamPointerDelete(clone);
}
} // namespace

// Takes the channel range from the filter's description when there is one. The locks are made
// ready first, because the pin's methods count on them from the moment it is published.
AudioPin::AudioPin(PKSPIN pin, AudioFilter* filter, AVStreamDevice* device) : mPin(pin), mFilter(filter), mDevice(device)
{
    KeInitializeSpinLock(&mCloneLock);
    KeInitializeSpinLock(&mPinLock);
    if (const core::AudioFilterDescription* d = filter ? filter->Description() : nullptr)
    {
        mFirstChannel = d->firstChannel;
        mChannelCount = d->channelCount;
    }
}

// Keeps a private copy of the connection's wave format, and returns whether there is one to work
// with. A format that is too short or has an unlisted tag leaves the earlier copy in place.
bool AudioPin::CopyWaveFormat(const KSDATAFORMAT* format)
{
    bool extensible = false;
    const WAVEFORMATEX* wave = WaveFormatOf(format, &extensible);
    if (!wave || (wave->wFormatTag != WAVE_FORMAT_PCM && wave->wFormatTag != WAVE_FORMAT_EXTENSIBLE &&
                  wave->wFormatTag != 0x92 && wave->wFormatTag != 0x164))
        return false;
    // Cleared first, so that a format in the short form leaves the extensible fields at zero
    // rather than at older values.
    mWaveFormat = {};
    std::memcpy(&mWaveFormat, wave, extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
    // The block alignment is a divisor in the position and buffer arithmetic, so a format with
    // zero there counts as no format.
    mHasWaveFormat = mWaveFormat.Format.nBlockAlign != 0;
    return mHasWaveFormat;
}

// True in the Started state alone. Flush asks a different question, whether the state has gone
// beyond Started, so the two tests are not opposites.
bool AudioPin::DeviceStarted()
{
    return mDevice && mDevice->GetPnpState() == Started;
}

void AudioPin::Position(KSAUDIO_POSITION* position, bool extrapolate)
{
    // Exchanging 0 for 0 changes nothing and serves as an atomic 64-bit read. The same idiom is
    // used throughout for the offsets and flags.
    LONG64 play = InterlockedCompareExchange64(&mPlayOffset, 0, 0);
    const LONG64 write = InterlockedCompareExchange64(&mWriteOffset, 0, 0);
    if (extrapolate && mHasWaveFormat)
    {
        // Interrupt time counts units of 100 ns, hence the division by 10000000. At 352800 bytes
        // per second, 1 ms is 10000 units and adds 352 bytes. A negative span counts as zero, and
        // the result never passes the write offset.
        const LONG64 since = static_cast<LONG64>(KeQueryInterruptTime()) - InterlockedCompareExchange64(&mPositionTime, 0, 0);
        play = std::min(write, play + std::max<LONG64>(0, since) * mWaveFormat.Format.nAvgBytesPerSec / 10000000);
    }
    *position = {static_cast<ULONGLONG>(play), static_cast<ULONGLONG>(write)};
}

// The write offset is rounded down to a whole sample frame, so 1003 becomes 1000 with an alignment
// of 8. The play offset is stored as given. The time stamp is renewed so that a later
// extrapolation starts from this moment.
void AudioPin::SetPosition(const KSAUDIO_POSITION& position)
{
    InterlockedExchange64(&mPositionTime, static_cast<LONG64>(KeQueryInterruptTime()));
    ULONGLONG write = position.WriteOffset;
    if (mHasWaveFormat)
        write -= write % mWaveFormat.Format.nBlockAlign;
    InterlockedExchange64(&mPlayOffset, static_cast<LONG64>(position.PlayOffset));
    InterlockedExchange64(&mWriteOffset, static_cast<LONG64>(write));
}

// Serves both get and set, and the request's flag tells them apart. The property item states the
// size of data, so it is used here without a length check. Only a capture pin whose device is not
// in the Started state reports an extrapolated play offset.
NTSTATUS AudioPin::PositionHandler(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    AudioPin* pin = Of(KsGetPinFromIrp(irp));
    if (!pin)
        return STATUS_INVALID_PARAMETER_1;
    auto* position = static_cast<KSAUDIO_POSITION*>(data);
    if (request->Flags & KSPROPERTY_TYPE_SET)
        pin->SetPosition(*position);
    else
        pin->Position(position, pin->IsCapture() && !pin->DeviceStarted());
    return STATUS_SUCCESS;
}

// ---- Capture --------------------------------------------------------------------------------------

class CapturePin final : public AudioPin, public core::PinClientOwner
{
public:
    // The timer gets the KS pin as its context, because Retry asks KS to process that pin instead
    // of calling Process directly.
    CapturePin(PKSPIN pin, AudioFilter* filter, AVStreamDevice* device)
        : AudioPin(pin, filter, device), mRetry(device, kRetryMs, Retry, pin)
    {
    }
    ~CapturePin() override { FreeBounce(); }

    bool IsActive() override { return mConnection && mConnection->IsActive(); }
    bool IsCapture() override { return true; }
    bool HasClient() override { return mConnection != nullptr; }
    // Only stored here: it reaches the engine with the next Configure. The render pin passes the
    // change on to its client at once.
    void SetFirstChannel(ULONG firstChannel) override { mFirstChannel = firstChannel; }

    NTSTATUS SetState(KSSTATE to, KSSTATE from);
    NTSTATUS Process();
    void Close();
    void Reset();

    // PinClientOwner.
    void OnBlockDone() override;
    void OnClientConfigurationChanged(ULONG) override { Configure(); }
    // Only notes the request. Process carries it out under the pin lock, where it cannot cross
    // another process step.
    void OnFlags(ULONG flags) override
    {
        if (flags & kFlagRestart)
            mRestartRequested = true;
    }
    void OnClientStreamEvent(ULONG) override {}

private:
    // FALSE asks for processing in the timer's own context where possible, without a detour
    // through a work item.
    static void Retry(PVOID context) { KsPinAttemptProcessing(static_cast<PKSPIN>(context), FALSE); }
    HRESULT Configure();
    void Deactivate();
    void Flush();
    void FreeBounce()
    {
        if (mBounce)
            ExFreePoolWithTag(mBounce, kPinTag);
        mBounce = nullptr;
        mBounceBytes = 0;
    }
    // Zero while no format has been copied. Arm tests for that before it divides.
    ULONG Align() const { return mWaveFormat.Format.nBlockAlign; }
    // Under cloneLock: the clone being filled, cloning the next waiting frame when there is none.
    PKSSTREAM_POINTER CurrentClone();
    // Under cloneLock: moves what the bounce buffer holds into client frames; whether it is empty.
    bool DrainBounce();
    // The next target for the engine, when it has none and there is somewhere to write.
    void Arm();
    // Books what the engine has written into the current target and sends finished frames back.
    void CompleteTarget();

    core::PinStreamClient* mConnection = nullptr;
    DpcTimer mRetry;
    // Set by OnFlags, cleared by the next Process that runs with a connection.
    bool mRestartRequested = false;
    // cloneLock: the bounce buffer and what the engine writes into.
    UCHAR* mBounce = nullptr;
    ULONG mBounceBytes = 0;   // its size: one minimum block of the connection's frames
    ULONG mBouncePending = 0; // bytes it holds that no frame has taken yet
    ULONG mBounceRead = 0;    // where they start
    ULONG mCloneFilled = 0;   // bytes of the current clone's frame already written
    bool mArmed = false;      // the engine has a target
    ULONG bounceFrames = 0;   // frames the current target holds in the bounce buffer; 0: a client frame
    // Size of the target handed over last. CompleteTarget takes it as fully written.
    ULONG mTargetFrames = 0;
    // The engine's smallest block, read each time Process activates the connection. A client frame
    // with less room than this is served through the bounce buffer.
    ULONG mMinimumBlock = 0;
    // Completions announced but not yet handled; see OnBlockDone.
    volatile LONG mCompletions = 0;
};

HRESULT CapturePin::Configure()
{
    core::AudioStreamManager* manager = mDevice ? mDevice->GetAudioStreamManager() : nullptr;
    if (!manager || !mConnection || !mHasWaveFormat)
        return E_FAIL;
    core::AudioConfiguration configuration{};
    manager->GetCurrentConfiguration(&configuration);
    // No rate, no block: a configuration without rates cannot stream.
    if (configuration.rateCount == 0)
        return E_FAIL;
    // Takes the last rate as the highest, so the configuration must list its rates in rising
    // order. The block is then 5 ms long: 480 frames at 96000 Hz, or 220 at 44100 Hz, where the
    // half frame is cut off.
    const ULONG highest = configuration.rates[configuration.rateCount - 1];
    return mConnection->Configure(configuration, highest * kCaptureBlockMsNumerator / 1000,
                                  BytesPerSample(mWaveFormat.Format), mWaveFormat.Format.nChannels, mFirstChannel);
}

PKSSTREAM_POINTER CapturePin::CurrentClone()
{
    // At most one frame is being filled at a time, so the first clone is the current one, and a
    // new one is made only when none is left.
    if (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(mPin))
        return clone;
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(mPin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!edge)
        return nullptr;
    PKSSTREAM_POINTER clone = nullptr;
    const ULONG bytes = edge->OffsetOut.Remaining;
    if (!NT_SUCCESS(KsStreamPointerClone(edge, nullptr, 0, &clone)))
        return nullptr;
    // The write offset grows by the whole frame as soon as it is claimed, while the play offset
    // follows when the frame is finished. The difference is what the client still has to wait for.
    InterlockedExchangeAdd64(&mWriteOffset, bytes);
    // Moves the edge past the frame at once, so that the next call finds the following frame. The
    // clone keeps this one from completing in the meantime.
    KsStreamPointerAdvanceOffsetsAndUnlock(edge, 0, bytes, FALSE);
    mCloneFilled = 0;
    clone->StreamHeader->DataUsed = 0;
    return clone;
}

// Copies in pieces, as one block may span several client frames. With 480 bytes pending and frames
// of 300, the first frame is filled and finished, and 180 bytes go into the second. If frames run
// out, the rest waits at mBounceRead for the next call.
bool CapturePin::DrainBounce()
{
    while (mBouncePending)
    {
        PKSSTREAM_POINTER clone = CurrentClone();
        if (!clone)
            return false;
        const ULONG extent = clone->StreamHeader->FrameExtent;
        const ULONG n = std::min(mBouncePending, extent - mCloneFilled);
        std::memcpy(static_cast<UCHAR*>(clone->StreamHeader->Data) + mCloneFilled, mBounce + mBounceRead, n);
        mCloneFilled += n;
        mBounceRead += n;
        mBouncePending -= n;
        if (mCloneFilled == extent)
        {
            clone->StreamHeader->DataUsed = extent;
            InterlockedExchangeAdd64(&mPlayOffset, extent);
            FinishFrame(clone, mClock);
            mCloneFilled = 0;
        }
    }
    mBounceRead = 0;
    return true;
}

// Chooses a target under the clone lock and hands it over after releasing it. The engine may
// complete the target at once, and the completion takes the same lock, so calling SetBuffer under
// it would deadlock.
void CapturePin::Arm()
{
    PVOID target = nullptr;
    ULONG frames = 0;
    {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mCloneLock, &h);
        // The bounce buffer has to be empty first: its bytes are older than what comes next, and
        // it may be about to serve as the target again.
        if (!mArmed && Align() && DrainBounce())
        {
            // A frame too short for one engine block is filled through the bounce buffer.
            if (PKSSTREAM_POINTER clone = CurrentClone())
            {
                // Room is counted in whole sample frames. With a minimum block of 128 and 100
                // frames of room, the engine gets the bounce buffer for 128; later 100 go into
                // this frame and 28 into the next. Zero room also covers a few odd bytes at a
                // frame's end that do not hold a sample frame.
                const ULONG room = (clone->StreamHeader->FrameExtent - mCloneFilled) / Align();
                const bool bounce = room < mMinimumBlock || room == 0;
                bounceFrames = bounce ? std::max(mMinimumBlock, 1u) : 0;
                if (bounce && mBounce)
                {
                    target = mBounce;
                    frames = mMinimumBlock;
                }
                else if (!bounce)
                {
                    target = static_cast<UCHAR*>(clone->StreamHeader->Data) + mCloneFilled;
                    frames = room;
                }
            }
            // Set before SetBuffer is called, because a completion that arrives during the call is
            // ignored by CompleteTarget unless the pin is armed. Without a bounce buffer the
            // target is null and the pin stays unarmed.
            mArmed = target != nullptr;
            mTargetFrames = frames;
        }
        KeReleaseInStackQueuedSpinLock(&h);
    }
    // A refused target is not with the engine, so the mark is taken back and a later Arm can try
    // again.
    if (target && FAILED(mConnection->SetBuffer(target, frames)))
    {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mCloneLock, &h);
        mArmed = false;
        KeReleaseInStackQueuedSpinLock(&h);
    }
}

void CapturePin::CompleteTarget()
{
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mCloneLock, &h);
    // Flush and a restart clear this mark, so a completion that arrives after them finds nothing
    // to book.
    if (mArmed)
    {
        mArmed = false;
        const ULONG bytes = mTargetFrames * Align();
        if (bounceFrames)
        {
            // The whole block becomes pending and is copied out as far as frames allow. What does
            // not fit stays until Arm drains it again.
            mBouncePending = bytes;
            mBounceRead = 0;
            DrainBounce();
        }
        else if (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(mPin))
        {
            // The engine wrote straight into the frame, so only the fill level moves. A frame with
            // room left stays current, and the next target starts behind these bytes.
            mCloneFilled += bytes;
            if (mCloneFilled >= clone->StreamHeader->FrameExtent)
            {
                clone->StreamHeader->DataUsed = clone->StreamHeader->FrameExtent;
                InterlockedExchangeAdd64(&mPlayOffset, clone->StreamHeader->FrameExtent);
                FinishFrame(clone, mClock);
                mCloneFilled = 0;
            }
        }
        InterlockedExchange64(&mPositionTime, static_cast<LONG64>(KeQueryInterruptTime()));
    }
    KeReleaseInStackQueuedSpinLock(&h);
}

void CapturePin::OnBlockDone()
{
    // The engine may complete the next target while we hand it over: that completion is run
    // here, after this one, rather than inside it.
    if (InterlockedIncrement(&mCompletions) > 1)
        return;
    do
    {
        // In a do loop, continue goes to the condition, so the count is still lowered when the
        // connection has been stopped in the meantime.
        if (!mConnection->IsActive())
            continue;
        CompleteTarget();
        Arm();
    } while (InterlockedDecrement(&mCompletions) > 0);
    // Asynchronous, so the process step does not run inside the engine's callback.
    KsPinAttemptProcessing(mPin, TRUE);
}

// Does nothing for a connection that is not active, so PAUSE, STOP and Close may all come through
// here in turn.
void CapturePin::Deactivate()
{
    core::AudioStreamManager* manager = mDevice ? mDevice->GetAudioStreamManager() : nullptr;
    if (manager && mConnection && mConnection->IsActive())
    {
        manager->SetCaptureActive(mConnection, false);
        mDevice->OnPinStateChanged(false, mPin);
    }
}

// Gives the claimed frames back empty. If the device has gone beyond Started, they carry a status
// that tells the client so. Frames still queued ahead of the edge are not touched.
void CapturePin::Flush()
{
    const bool gone = mDevice && mDevice->GetPnpState() > Started;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mCloneLock, &h);
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(mPin))
    {
        clone->StreamHeader->DataUsed = 0;
        if (gone)
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        KsStreamPointerDelete(clone);
    }
    // Cleared under the same lock as the clones, so a late completion cannot write the books for a
    // frame that has been returned.
    mArmed = false;
    mBouncePending = mBounceRead = mCloneFilled = 0;
    KeReleaseInStackQueuedSpinLock(&h);
}

// The engine is stopped before the frames go back, because it may be writing directly into one of
// them. The offsets are cleared last, when nothing adds to them through this path.
void CapturePin::Reset()
{
    Deactivate();
    Flush();
    InterlockedExchange64(&mPlayOffset, 0);
    InterlockedExchange64(&mWriteOffset, 0);
}

NTSTATUS CapturePin::SetState(KSSTATE to, KSSTATE from)
{
    // Set before the switch, because the Process call made for RUN reads it and would otherwise
    // turn itself away.
    InterlockedExchange(&mState, to);
    core::AudioStreamManager* manager = mDevice ? mDevice->GetAudioStreamManager() : nullptr;
    switch (to)
    {
    case KSSTATE_STOP:
        // The timer goes first, so that it does not ask for processing while the connection is
        // being taken down.
        mRetry.Cancel();
        Reset();
        if (mConnection)
        {
            if (mClock)
                mClock->Release();
            mClock = nullptr;
            manager->DestroyPinClient(mConnection);
            mConnection = nullptr;
        }
        return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
        // Coming down from PAUSE the connection already exists and stays as it is. It is built
        // only on the way up from STOP.
        if (from != KSSTATE_STOP)
            return STATUS_SUCCESS;
        if (!manager)
            return STATUS_DEVICE_NOT_READY;
        // The clock is optional. Without one, frames are returned with no valid time.
        if (!NT_SUCCESS(KsPinGetReferenceClockInterface(mPin, &mClock)))
            mClock = nullptr;
        mConnection = manager->CreatePinClient(true, this);
        if (!mConnection)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (!mHasWaveFormat)
            CopyWaveFormat(mPin->ConnectionFormat);
        // Refused rather than run with a block the engine cannot serve.
        if (FAILED(Configure()))
        {
            manager->DestroyPinClient(mConnection);
            mConnection = nullptr;
            return STATUS_DEVICE_NOT_READY;
        }
        return STATUS_SUCCESS;
    case KSSTATE_PAUSE:
        // From ACQUIRE nothing is running yet, so only the flush remains to be done.
        if (from == KSSTATE_RUN)
        {
            mRetry.Cancel();
            Deactivate();
        }
        Flush();
        return STATUS_SUCCESS;
    case KSSTATE_RUN:
        // Processed here: the pin's own state is RUN only once this returns, and until then a
        // request to process would be turned away.
        Process();
        return STATUS_SUCCESS;
    }
    return STATUS_SUCCESS;
}

// Keeps the engine supplied while in RUN. It polls with the timer when the client has no frame
// waiting, starts the connection when the first one arrives, and afterwards only makes sure there
// is a target. The pin lock is held throughout, so steps from the timer, from KS and from SetState
// run one after another.
NTSTATUS CapturePin::Process()
{
    KLOCK_QUEUE_HANDLE pinLock;
    KeAcquireInStackQueuedSpinLock(&mPinLock, &pinLock);
    NTSTATUS status = STATUS_SUCCESS;
    core::AudioStreamManager* manager = mDevice ? mDevice->GetAudioStreamManager() : nullptr;
    if (!manager || mDevice->GetPnpState() > Started || mDevice->IsUpdatingFilterFactories())
        status = STATUS_DEVICE_NOT_CONNECTED;
    else if (InterlockedCompareExchange(&mState, 0, 0) != KSSTATE_RUN || !mConnection)
        status = STATUS_PENDING;
    else
    {
        // Stops the connection and drops the target it had, so that the activation further down
        // begins with a new target and a minimum block read anew.
        if (mRestartRequested)
        {
            mRestartRequested = false;
            if (mConnection->IsActive())
            {
                manager->SetCaptureActive(mConnection, false);
                KLOCK_QUEUE_HANDLE h;
                KeAcquireInStackQueuedSpinLock(&mCloneLock, &h);
                mArmed = false;
                KeReleaseInStackQueuedSpinLock(&h);
            }
        }
        // A frame counts as waiting either at the leading edge or as a clone already claimed. The
        // clone alone is enough, since the edge moves on as soon as a frame is claimed.
        const bool waiting = KsPinGetLeadingEdgeStreamPointer(mPin, KSSTREAM_POINTER_STATE_LOCKED) != nullptr ||
                             KsPinGetFirstCloneStreamPointer(mPin) != nullptr;
        if (!waiting)
        {
            if (!mRetry.IsRunning())
                mRetry.Start(kRetryMs);
        }
        else
        {
            if (mRetry.IsRunning())
                mRetry.Cancel();
            if (!mConnection->IsActive())
            {
                mMinimumBlock = std::max(1ul, static_cast<unsigned long>(manager->GetMinimumBlockFrames()));
                // One minimum block of the connection's own frames, whatever their channels.
                const ULONG bytes = mMinimumBlock * Align();
                // Allocated again only when the size changes. For 64 frames of 8 bytes it is 512.
                // If the allocation fails the size is noted as 0, so the next activation tries
                // again.
                if (bytes != mBounceBytes)
                {
                    FreeBounce();
                    mBounce = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kPinTag));
                    mBounceBytes = mBounce ? bytes : 0;
                }
                // Before activation, so that the engine has somewhere to write when its first
                // block is due.
                Arm();
                if (SUCCEEDED(manager->SetCaptureActive(mConnection, true)))
                    mDevice->OnPinStateChanged(true, mPin);
            }
            else
                Arm();
        }
    }
    KeReleaseInStackQueuedSpinLock(&pinLock);
    return status;
}

// Also handles a pin closed without passing through STOP. After a STOP the connection is already
// null and only the timer is cancelled once more.
void CapturePin::Close()
{
    mRetry.Cancel();
    if (mConnection)
    {
        Deactivate();
        Flush();
        mDevice->GetAudioStreamManager()->DestroyPinClient(mConnection);
        mConnection = nullptr;
    }
}

// ---- Render ---------------------------------------------------------------------------------------

class RenderPin final : public AudioPin, public core::PinClientOwner
{
public:
    // Pin 1 is the non-PCM input of an S/PDIF render filter, and it follows different rules in
    // ACQUIRE and MayProcess.
    RenderPin(PKSPIN pin, AudioFilter* filter, AVStreamDevice* device) : AudioPin(pin, filter, device)
    {
        KeInitializeSpinLock(&mClientLock);
        mNonPcmPin = pin->Id == 1;
    }

    bool IsActive() override { return mClient && mClient->IsActive(); }
    bool IsCapture() override { return false; }
    bool HasClient() override { return mClient != nullptr; }
    // The value is kept for the next Configure and also given to a live client. The lock is needed
    // because STOP and Close take the client away under it.
    void SetFirstChannel(ULONG firstChannel) override
    {
        mFirstChannel = firstChannel;
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mClientLock, &h);
        if (mClient)
            mClient->SetFirstChannel(firstChannel);
        KeReleaseInStackQueuedSpinLock(&h);
    }

    NTSTATUS SetState(KSSTATE to, KSSTATE from);
    NTSTATUS Process();
    void Close();
    void Reset();

    // PinClientOwner.
    void OnBlockDone() override;
    void OnClientConfigurationChanged(ULONG) override { Configure(); }
    // After a restart the engine places the client anew by itself: nothing for the pin to undo.
    void OnFlags(ULONG) override {}
    // A stop while the device is running normally is left to the pin's state changes. If the
    // device is no longer started, completions may not come, so the frames are released here.
    void OnClientStreamEvent(ULONG code) override
    {
        if (code == kStreamEventStopped && !DeviceStarted())
            Flush();
    }

private:
    HRESULT Configure()
    {
        core::AudioStreamManager* manager = mDevice ? mDevice->GetAudioStreamManager() : nullptr;
        if (!manager || !mClient || !mHasWaveFormat)
            return E_FAIL;
        core::AudioConfiguration configuration{};
        manager->GetCurrentConfiguration(&configuration);
        // A block larger than the ring's reserve could never find room before the reader.
        InterlockedExchange(&mReserveFrames, static_cast<LONG>(configuration.bufferThresholdFrames
                                                                   ? configuration.bufferThresholdFrames
                                                                   : kDefaultReserveFrames));
        return mClient->Configure(configuration, kRenderBlockFrames, BytesPerSample(mWaveFormat.Format),
                                  mWaveFormat.Format.nChannels, mFirstChannel);
    }
    void StopClient();
    void Flush();
    // A change of the filter factories holds up the PCM pin but not the non-PCM one.
    bool MayProcess()
    {
        return DeviceStarted() && (mNonPcmPin || !mDevice->IsUpdatingFilterFactories());
    }
    // Under cloneLock: the frame's clone goes, and with it the frame once the edge has left it.
    void DropCurrentClone()
    {
        if (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(mPin))
            KsStreamPointerDelete(clone);
    }

    // Guards the pointer itself: it is set and cleared under this lock, and Process holds the lock
    // while it uses the client.
    KSPIN_LOCK mClientLock;
    core::PinStreamClient* mClient = nullptr; // mClientLock
    // Zero or one: Process looks for data only at zero, and leaves its loop as soon as the engine
    // keeps a block.
    volatile LONG blocksInFlight = 0;
    // Bytes of the current frame not yet played. Process and OnBlockDone both lower it, and
    // whichever reaches zero drops the clone.
    volatile LONG frameRemaining = 0;
    volatile LONG mReserveFrames = kDefaultReserveFrames; // the configuration's; frames per block at most
    bool mNonPcmPin = false;
    // Set on going from RUN to PAUSE. The next Process resets the client before it hands over more
    // data.
    bool mResetRequested = false;
    bool mInFrame = false; // the leading edge's frame has its clone; pinLock
};

// Releases the rate hold and stops the client, but only if it was active. A pin that ran without a
// frame therefore needs the separate release in STOP and Close.
void RenderPin::StopClient()
{
    core::AudioStreamManager* manager = mDevice ? mDevice->GetAudioStreamManager() : nullptr;
    if (manager && mClient && mClient->IsActive())
    {
        mDevice->SetRateHold(false);
        manager->StopRenderClient(mClient);
        mDevice->OnPinStateChanged(false, mPin);
    }
}

void RenderPin::Flush()
{
    const bool gone = mDevice && mDevice->GetPnpState() > Started;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mCloneLock, &h);
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(mPin))
    {
        if (gone)
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        KsStreamPointerDelete(clone);
    }
    // With the count at zero, OnBlockDone returns at once for a completion that comes too late.
    InterlockedExchange(&blocksInFlight, 0);
    InterlockedExchange(&frameRemaining, 0);
    // Data that has been accepted but is now dropped counts as played, so the position does not
    // stay behind the write offset for good.
    InterlockedExchange64(&mPlayOffset, InterlockedCompareExchange64(&mWriteOffset, 0, 0));
    mInFrame = false;
    KeReleaseInStackQueuedSpinLock(&h);
}

void RenderPin::Reset()
{
    StopClient();
    Flush();
    InterlockedExchange64(&mPlayOffset, 0);
    InterlockedExchange64(&mWriteOffset, 0);
}

NTSTATUS RenderPin::SetState(KSSTATE to, KSSTATE from)
{
    InterlockedExchange(&mState, to);
    core::AudioStreamManager* manager = mDevice ? mDevice->GetAudioStreamManager() : nullptr;
    switch (to)
    {
    case KSSTATE_STOP:
        Reset();
        mDevice->SetRateHold(false); // set at RUN, even when no frame came to start the client
        if (mClient)
        {
            if (mClock)
                mClock->Release();
            mClock = nullptr;
            KLOCK_QUEUE_HANDLE h;
            // The pointer is taken away under the lock and the client destroyed after it is
            // released. Anyone who takes the lock afterwards sees null, and the manager is not
            // called with a spin lock held.
            KeAcquireInStackQueuedSpinLock(&mClientLock, &h);
            core::PinStreamClient* client = mClient;
            mClient = nullptr;
            KeReleaseInStackQueuedSpinLock(&h);
            manager->DestroyPinClient(client);
        }
        return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
        // On the way down the client is kept, stopped and without frames, ready for the next RUN.
        // Coming from STOP, the rest of this case builds it.
        if (from == KSSTATE_PAUSE)
        {
            mDevice->SetRateHold(false);
            StopClient();
            Flush();
            return STATUS_SUCCESS;
        }
        mResetRequested = false;
        if (!manager)
            return E_FAIL;
        if (!NT_SUCCESS(KsPinGetReferenceClockInterface(mPin, &mClock)))
            mClock = nullptr;
        if (!mHasWaveFormat)
            CopyWaveFormat(mPin->ConnectionFormat);
        {
            core::PinStreamClient* client = manager->CreatePinClient(false, this);
            KLOCK_QUEUE_HANDLE h;
            KeAcquireInStackQueuedSpinLock(&mClientLock, &h);
            mClient = client;
            KeReleaseInStackQueuedSpinLock(&h);
        }
        if (!mClient || !mHasWaveFormat)
            return E_FAIL;
        // The non-PCM pin needs the output to itself, so it is refused while ASIO streams or any
        // other client is active.
        if (mNonPcmPin && (mDevice->IsAsioStreaming() || manager->ActiveClientCount() > 0))
            return E_FAIL;
        return Configure();
    case KSSTATE_PAUSE:
        // PAUSE leaves the client and its frames alone. Process already turns itself away, as the
        // state is no longer RUN.
        if (from == KSSTATE_RUN)
            mResetRequested = true;
        return STATUS_SUCCESS;
    case KSSTATE_RUN:
    {
        ULONG id = 0, nearest = 0;
        const ULONG rate = mWaveFormat.Format.nSamplesPerSec;
        const ULONG index = mDevice->GetProfile()->FindRateIndex(rate, &id, &nearest);
        // Taken before the selection, so the rate cannot be changed between choosing it and using
        // it. The failure path gives it back.
        mDevice->SetRateHold(true);
        // The rate the format asks for, not the nearest listed one, must be the one in effect.
        if (manager->SelectSampleRate(index) != rate)
        {
            mDevice->SetRateHold(false);
            return STATUS_UNSUCCESSFUL;
        }
        KsPinAttemptProcessing(mPin, TRUE);
        return STATUS_SUCCESS;
    }
    }
    return STATUS_SUCCESS;
}

// Feeds the engine block by block from the leading edge. Blocks the engine takes at once are
// accounted for in the loop; the first one it keeps ends the loop, and OnBlockDone continues from
// there. PENDING tells KS to wait for the next request instead of calling again straight away.
NTSTATUS RenderPin::Process()
{
    if (!MayProcess() || InterlockedCompareExchange(&mState, 0, 0) != KSSTATE_RUN)
        return STATUS_PENDING;
    KLOCK_QUEUE_HANDLE pinLock;
    KeAcquireInStackQueuedSpinLock(&mPinLock, &pinLock);
    core::AudioStreamManager* manager = mDevice->GetAudioStreamManager();
    NTSTATUS status = STATUS_SUCCESS;
    {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mClientLock, &h);
        if (mClient && mResetRequested)
        {
            mClient->Reset();
            mResetRequested = false;
        }
        if (!mClient)
            status = STATUS_PENDING;
        KeReleaseInStackQueuedSpinLock(&h);
    }
    // With a block in flight the edge is not touched: the current frame's clone still belongs to
    // that block.
    PKSSTREAM_POINTER edge =
        status == STATUS_SUCCESS && InterlockedCompareExchange(&blocksInFlight, 0, 0) == 0
            ? KsPinGetLeadingEdgeStreamPointer(mPin, KSSTREAM_POINTER_STATE_LOCKED)
            : nullptr;
    const ULONG align = mWaveFormat.Format.nBlockAlign;
    bool activated = false;
    while (edge && align)
    {
        // Taken anew for each block. The client cannot be destroyed while its block is handed
        // over, and STOP gets a chance in between, which is why the pointer is tested again.
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mClientLock, &h);
        if (!mClient)
        {
            KeReleaseInStackQueuedSpinLock(&h);
            status = STATUS_PENDING;
            break;
        }
        // One clone per frame, made at the frame's first block. It holds the frame after the edge
        // has moved past it, until the last byte is played.
        if (!mInFrame)
        {
            PKSSTREAM_POINTER clone = nullptr;
            KLOCK_QUEUE_HANDLE c;
            KeAcquireInStackQueuedSpinLock(&mCloneLock, &c);
            const bool cloned = NT_SUCCESS(KsStreamPointerClone(edge, nullptr, 0, &clone));
            KeReleaseInStackQueuedSpinLock(&c);
            if (!cloned)
            {
                KeReleaseInStackQueuedSpinLock(&h);
                break;
            }
            mInFrame = true;
            InterlockedExchange(&frameRemaining, static_cast<LONG>(edge->OffsetIn.Remaining));
            InterlockedExchangeAdd64(&mWriteOffset, edge->OffsetIn.Remaining);
        }
        const ULONG remaining = edge->OffsetIn.Remaining;
        // A buffer of 2400 bytes with an alignment of 8 holds 300 frames. With a reserve of 128
        // the first block is 128 frames, or 1024 bytes.
        const ULONG frames = std::min(remaining / align,
                                      static_cast<ULONG>(InterlockedCompareExchange(&mReserveFrames, 0, 0)));
        ULONG bytes = frames * align;
        bool taken = true;
        if (frames == 0)
            bytes = remaining; // an empty frame, or a tail shorter than one sample frame: done with
        else
        {
            mClient->SetBuffer(edge->OffsetIn.Data, frames);
            // Raised before the start, because the block may complete before StartRenderClient
            // returns, and OnBlockDone ignores a completion when the count is zero.
            InterlockedIncrement(&blocksInFlight);
            const bool wasActive = mClient->IsActive();
            const HRESULT hr = manager->StartRenderClient(mClient);
            activated = activated || (!wasActive && mClient->IsActive());
            // E_PENDING means the engine keeps the block and will report it. Any other result, a
            // failure included, counts the bytes as finished here.
            taken = hr != E_PENDING;
            if (taken)
                InterlockedDecrement(&blocksInFlight);
        }
        KeReleaseInStackQueuedSpinLock(&h);
        if (taken)
        {
            InterlockedExchangeAdd64(&mPlayOffset, bytes);
            // The exchange returns the value before the addition, so the bytes are subtracted once
            // more to get what is left.
            if (InterlockedExchangeAdd(&frameRemaining, -static_cast<LONG>(bytes)) -
                    static_cast<LONG>(bytes) <=
                0)
            {
                KLOCK_QUEUE_HANDLE c;
                KeAcquireInStackQueuedSpinLock(&mCloneLock, &c);
                DropCurrentClone();
                mInFrame = false;
                KeReleaseInStackQueuedSpinLock(&c);
            }
        }
        // The frame's last block may still be in flight: its clone completes it when taken.
        const NTSTATUS advanced = KsStreamPointerAdvanceOffsets(edge, bytes, 0, FALSE);
        // Advancing fails when no further frame is queued. That is the usual end of the loop when
        // the engine takes blocks immediately.
        if (!taken || !NT_SUCCESS(advanced))
            break;
    }
    // Asked for again, since advancing past the last frame leaves no leading edge to unlock.
    if (edge && KsPinGetLeadingEdgeStreamPointer(mPin, KSSTREAM_POINTER_STATE_LOCKED))
        KsStreamPointerUnlock(edge, FALSE);
    if (activated)
        mDevice->OnPinStateChanged(true, mPin);
    KeReleaseInStackQueuedSpinLock(&pinLock);
    if (status == STATUS_SUCCESS && InterlockedCompareExchange(&blocksInFlight, 0, 0) != 0)
        status = STATUS_PENDING;
    return status;
}

// Accounts for the block the engine has finished. For a frame of 2400 bytes in blocks of 1024,
// 1024 and 352, the remainder goes to 1376, 352 and 0, and the frame's clone is dropped at 0. If
// the device is no longer started the frame is given up early, whatever remains of it.
void RenderPin::OnBlockDone()
{
    if (InterlockedCompareExchange(&blocksInFlight, 0, 0) == 0)
        return;
    const LONG bytes = static_cast<LONG>(mClient ? mClient->GetBlockFrames() * mWaveFormat.Format.nBlockAlign : 0);
    InterlockedExchangeAdd64(&mPlayOffset, bytes);
    const LONG left = InterlockedExchangeAdd(&frameRemaining, -bytes) - bytes;
    if (left <= 0 || !DeviceStarted())
    {
        KLOCK_QUEUE_HANDLE c;
        KeAcquireInStackQueuedSpinLock(&mCloneLock, &c);
        InterlockedExchange(&frameRemaining, 0);
        DropCurrentClone();
        mInFrame = false;
        KeReleaseInStackQueuedSpinLock(&c);
    }
    // Lowered last: a process step on another processor takes the next block as soon as it sees
    // none in flight, and must find the finished frame's clone gone and the next frame uncloned.
    InterlockedDecrement(&blocksInFlight);
    // Asks for the next block, asynchronously, so it is not handed over from within the engine's
    // callback. In any other state nothing more is requested.
    if (InterlockedCompareExchange(&mState, 0, 0) == KSSTATE_RUN)
        KsPinAttemptProcessing(mPin, TRUE);
}

// Repeats what STOP does for the client and the rate hold, for a pin closed from a higher state.
// After a STOP the client is null and nothing is left to destroy.
void RenderPin::Close()
{
    StopClient();
    if (mDevice)
        mDevice->SetRateHold(false);
    core::AudioStreamManager* manager = mDevice ? mDevice->GetAudioStreamManager() : nullptr;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mClientLock, &h);
    core::PinStreamClient* client = mClient;
    mClient = nullptr;
    KeReleaseInStackQueuedSpinLock(&h);
    if (client && manager)
        manager->DestroyPinClient(client);
}

// ---- Dispatch -------------------------------------------------------------------------------------

namespace
{
template <class Pin> NTSTATUS Create(PKSPIN pin, PIRP)
{
    AVStreamDevice* device = DeviceOfPin(pin);
    AudioFilter* filter = AudioFilter::Of(KsPinGetParentFilter(pin));
    if (!device || !filter)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = STATUS_SUCCESS;
    // The context belongs to the pin's object bag, so the returns below do not delete it. On
    // failure status holds the reason.
    Pin* context = NewBagContext<AudioPin, kPinTag, Pin>(pin, status, pin, filter, device);
    if (!context)
        return status;
    if (!context->CopyWaveFormat(pin->ConnectionFormat))
        return STATUS_INSUFFICIENT_RESOURCES;
    // Counted and listed last, after everything that can fail: a refused pin gets no Close that
    // would undo it.
    filter->PinOpened();
    filter->AddPin(context);
    return STATUS_SUCCESS;
}

// The downcast is unchecked. It holds because each dispatch table uses one pin class for Create
// and for its other entries.
template <class Pin> Pin* PinOf(PKSPIN pin)
{
    return static_cast<Pin*>(AudioPin::Of(pin));
}

template <class Pin> NTSTATUS Close(PKSPIN pin, PIRP)
{
    Pin* p = PinOf<Pin>(pin);
    if (!p)
        return STATUS_SUCCESS;
    // The pin stops its streaming first and leaves the filter's list afterwards. RemovePin and
    // PinClosed undo the two steps at the end of Create.
    p->Close();
    if (AudioFilter* filter = AudioFilter::Of(KsPinGetParentFilter(pin)))
    {
        filter->RemovePin(p);
        filter->PinClosed();
    }
    return STATUS_SUCCESS;
}

template <class Pin> NTSTATUS ProcessPin(PKSPIN pin)
{
    Pin* p = PinOf<Pin>(pin);
    // Without a context there is nothing to stream, and PENDING keeps KS from calling again
    // immediately.
    return p ? p->Process() : STATUS_PENDING;
}

template <class Pin> void ResetPin(PKSPIN pin)
{
    if (Pin* p = PinOf<Pin>(pin))
        p->Reset();
}

template <class Pin> NTSTATUS SetState(PKSPIN pin, KSSTATE to, KSSTATE from)
{
    Pin* p = PinOf<Pin>(pin);
    return p ? p->SetState(to, from) : STATUS_INVALID_PARAMETER_1;
}

// The format rules are shared, so the two checks differ only in the direction they pass on.
NTSTATUS CheckCapture(PKSPIN pin, PKSDATAFORMAT old, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                      const KSATTRIBUTE_LIST*)
{
    return CheckDataFormat(true, pin, old, range);
}

NTSTATUS CheckRender(PKSPIN pin, PKSDATAFORMAT old, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                     const KSATTRIBUTE_LIST*)
{
    return CheckDataFormat(false, pin, old, range);
}
} // namespace

// The entries are positional. The last four, for connect, disconnect, clock and allocator, are
// left to the KS defaults.
const KSPIN_DISPATCH AudioPin::kCaptureDispatch{Create<CapturePin>,
                                                Close<CapturePin>,
                                                ProcessPin<CapturePin>,
                                                ResetPin<CapturePin>,
                                                CheckCapture,
                                                SetState<CapturePin>,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr};
// Same layout as the capture table. Create and the other entries must name the same class, since
// PinOf casts without a check.
const KSPIN_DISPATCH AudioPin::kRenderDispatch{Create<RenderPin>,
                                               Close<RenderPin>,
                                               ProcessPin<RenderPin>,
                                               ResetPin<RenderPin>,
                                               CheckRender,
                                               SetState<RenderPin>,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr};

namespace
{
// One handler in both the get and the set place. The two sizes are the minimum KS demands of a
// request before it calls the handler.
const KSPROPERTY_ITEM kPositionItems[] = {{KSPROPERTY_AUDIO_POSITION, AudioPin::PositionHandler, sizeof(KSPROPERTY),
                                           sizeof(KSAUDIO_POSITION), AudioPin::PositionHandler, nullptr, 0, nullptr,
                                           nullptr, 0}};
const KSPROPERTY_SET kPositionSets[] = {{&ksguid::KSPROPSETID_Audio, 1, kPositionItems, 0, nullptr}};
} // namespace

// Properties only: the method and event parts are empty.
const KSAUTOMATION_TABLE AudioPin::kAutomation{1, sizeof(KSPROPERTY_ITEM), kPositionSets, 0,      0, nullptr,
                                               0, sizeof(KSEVENT_ITEM),    nullptr,       nullptr};
} // namespace audio
