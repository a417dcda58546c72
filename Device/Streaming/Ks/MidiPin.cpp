/*
 * Moves MIDI messages between client stream frames and the engine's port connections. On capture,
 * the process step turns queued frames into clones; the engine's data call fills the first clone
 * directly, and when none takes the message a drain in a work item later copies it from the
 * connection. On render, the process step sends each message in place, and its clone keeps the
 * frame alive until the engine reports that buffer sent. State changes create and destroy the
 * connection, which exists from acquire to stop. Process steps, drains and state changes share
 * pinLock, and clones are made, filled and deleted under cloneLock, taken second.
 */
#include "Device/Streaming/Ks/MidiPin.h"

#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/BagContext.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace midi
{
namespace
{
constexpr ULONG kPinTag = PoolTag("PcNw");
constexpr ULONG kWorkTag = PoolTag("MiCq");
// Bounds one capture process step, which runs under a spin lock. With 200 frames queued, the first
// step clones 128 and leaves 72 at the leading edge for a later one.
constexpr ULONG kMaxClonesPerStep = 128;
constexpr ULONG kDdiVista = 0x06000000;
constexpr ULONG kMidiEventBytes = 256;
constexpr ULONG kOldMidiEventBytes = 4; // before Vista a MIDI-format client takes short messages only
constexpr ULONG kMidiEventsPerPass = 8;
constexpr ULONG kDirectMusicEventBytes = 44;
constexpr ULONG kDirectMusicEventsPerPass = 1;
constexpr LONGLONG kHundredNsPerMs = 10000;
// Indexed by EventFormat, so the order must follow that enum: 8 bytes for the MIDI format, 20 for
// DirectMusic.
constexpr ULONG kHeaderBytes[] = {sizeof(KSMUSICFORMAT), sizeof(DMUS_EVENTHEADER)};

// A DirectMusic event with its header, padded to 8 bytes.
ULONG64 DirectMusicEventBytes(ULONG64 length)
{
    // The sum is 64 bits wide so that a client's length near the ULONG limit cannot wrap. 3 bytes
    // give 3 + 20 + 7 = 30, rounded down to 24; 5 bytes give 32.
    return (length + sizeof(DMUS_EVENTHEADER) + 7) & ~ULONG64{7};
}

AVStreamDevice* DeviceOfPin(PKSPIN pin)
{
    PKSDEVICE device = KsGetDevice(pin);
    return device ? AVStreamDevice::FromKsDevice(device) : nullptr;
}

// Holds a queued spin lock for one scope. The handle is the lock's queue entry and must stay where
// it is until release, hence no copies. The lock is not recursive, so a method that holds pinLock
// must not call another that takes it, and code inside runs at DISPATCH_LEVEL.
class PinLock
{
public:
    explicit PinLock(KSPIN_LOCK* lock) { KeAcquireInStackQueuedSpinLock(lock, &mHandle); }
    ~PinLock() { KeReleaseInStackQueuedSpinLock(&mHandle); }
    PinLock(const PinLock&) = delete;
    PinLock& operator=(const PinLock&) = delete;

private:
    KLOCK_QUEUE_HANDLE mHandle;
};
} // namespace

// All checks come before the first write, so a failed call leaves the frame and its header as they
// were. The message is checked before the frame, which lets WriteMessage tell an empty message,
// where the frame is kept, from a frame that cannot take it.
HRESULT WriteCaptureFrame(KSSTREAM_HEADER* header, ULONG format, LONGLONG startTime, PIKSREFERENCECLOCK clock,
                          const CapturedMessage& message)
{
    if (message.length == 0 || !message.bytes)
        return E_INVALIDARG;
    const ULONG extent = header->FrameExtent;
    if (extent == 0 || !header->Data)
        return E_FAIL;
    const bool directMusic = format == kDirectMusicFormat;
    const ULONG64 needed = directMusic ? DirectMusicEventBytes(message.length)
                                       : ULONG64{message.length} + sizeof(KSMUSICFORMAT);
    if (needed > extent)
        return E_FAIL;
    auto* out = static_cast<UCHAR*>(header->Data);
    // The whole extent is cleared, not just the part used, so padding and the unused tail carry no
    // old bytes to the client. A 3-byte DirectMusic event ends at byte 23 of its 24, and the last
    // one is this zero.
    std::memset(out, 0, extent);
    if (directMusic)
    {
        // The event's own time offset stays 0; the time of a DirectMusic message travels in the
        // stream header set below.
        DMUS_EVENTHEADER event{message.length, 0, 0, message.complete ? 0 : DMUS_EVENT_STRUCTURED};
        std::memcpy(out, &event, sizeof event);
        std::memcpy(out + sizeof event, message.bytes, message.length);
    }
    else
    {
        // A message stamped before the pin ran is due at once.
        const LONGLONG since = std::max<LONGLONG>(0, message.time - startTime);
        // The offset is whole milliseconds, rounded down: 259999 units after the start gives 25.
        KSMUSICFORMAT music{static_cast<ULONG>(since / kHundredNsPerMs), message.length};
        std::memcpy(out, &music, sizeof music);
        std::memcpy(out + sizeof music, message.bytes, message.length);
    }
    header->DataUsed = static_cast<ULONG>(needed);
    header->Duration = 0;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    // A clock decides the frame time for both formats. Without one, DirectMusic uses the message's
    // stamp, as its event header holds no time, while the MIDI format marks the time as not valid
    // because its milliseconds already sit in the data.
    if (clock)
    {
        header->PresentationTime.Time = clock->GetTime();
        header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    }
    else if (directMusic)
    {
        header->PresentationTime.Time = message.time;
        header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    }
    else
    {
        header->PresentationTime.Time = 0;
        header->OptionsFlags = 0;
    }
    return S_OK;
}

MidiPin::MidiPin(PKSPIN pin, MidiFilter* filter, AVStreamDevice* device) : mPin(pin), mFilter(filter), mDevice(device)
{
    KeInitializeSpinLock(&mCloneLock);
    KeInitializeSpinLock(&mPinLock);
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    // A pin with no connection format is treated as a MIDI-format pin.
    mEventFormat = format && format->SubFormat == ksguid::KSDATAFORMAT_SUBTYPE_DIRECTMUSIC ? kDirectMusicFormat
                                                                                          : kMidiFormat;
}

bool MidiPin::DeviceGone()
{
    // Relies on the numeric order of the PnP states: each value above Started counts as gone, and
    // so does a pin that has no device.
    return !mDevice || mDevice->GetPnpState() > Started;
}

// ---- Capture --------------------------------------------------------------------------------------

class CapturePin final : public MidiPin, public core::MidiCaptureOwner
{
public:
    CapturePin(PKSPIN pin, MidiFilter* filter, AVStreamDevice* device) : MidiPin(pin, filter, device)
    {
        mPortIndex = filter->CapturePort();
        const bool directMusic = mEventFormat == kDirectMusicFormat;
        mDdiVersion = device->GetDdiVersion();
        // Drain reads into a stack buffer of kMidiEventBytes, so no limit chosen here may exceed
        // 256. The DirectMusic limit of 44 bytes fills a 64-byte frame exactly with its header.
        mMaxEventBytes = directMusic ? kDirectMusicEventBytes
                                     : (mDdiVersion >= kDdiVista ? kMidiEventBytes : kOldMidiEventBytes);
        mMaxEventsPerPass = directMusic ? kDirectMusicEventsPerPass : kMidiEventsPerPass;
    }

    bool IsActive() override { return mConnection && mConnection->IsActive(); }
    bool HasClient() override { return mConnection != nullptr; }
    NTSTATUS SetState(KSSTATE to, KSSTATE from) override;
    NTSTATUS Process() override;
    void Close() override;
    void Drain();

    // MidiCaptureOwner, from the engine's input path.
    LONG OnMidiData(core::MidiCaptureConnection* connection, LONGLONG time, const UCHAR* bytes, ULONG length,
                    bool complete) override;
    void OnMidiPending(core::MidiCaptureConnection* connection) override;
    void OnMidiConfigurationChanged(core::MidiCaptureConnection* connection, ULONG configurationId) override
    {
        connection->SetOwnerId(configurationId);
    }

private:
    static void CancelClone(PKSSTREAM_POINTER clone);
    core::MidiStreamManager* Manager() { return mDevice ? mDevice->GetMidiStreamManager() : nullptr; }
    void Deactivate();
    void Flush();
    bool FrameAvailable() { return KsPinGetFirstCloneStreamPointer(mPin) != nullptr; }
    // Under cloneLock: writes the message into the first waiting frame and completes it; frames too
    // small for it complete empty. False when no frame is left.
    bool WriteMessage(const CapturedMessage& message);
    void QueueDrain();

    core::MidiCaptureConnection* mConnection = nullptr; // changed under pinLock
    // Held only while mConnection exists: a failed acquire releases it at once, and stop and close
    // release both together. It stays null when the pin has no reference clock.
    PIKSREFERENCECLOCK mClock = nullptr;
    // Taken at each change to run; captured MIDI-format offsets count from it.
    LONGLONG mStartTime = 0;
    ULONG mMaxEventBytes;
    ULONG mMaxEventsPerPass;
    ULONG mDdiVersion;
    // Not zero while Drain is copying. OnMidiData reads it without pinLock, so it is changed and
    // read with interlocked calls.
    volatile LONG drainBusy = 0;
};

// Called by the streaming class when the frame's request is cancelled. It gets only the clone, so
// the pin, and with it the lock that guards the clone list, is found through the pointer Process
// stored in the clone's context.
void CapturePin::CancelClone(PKSSTREAM_POINTER clone)
{
    auto* pin = *static_cast<CapturePin**>(clone->Context);
    PinLock g(&pin->mCloneLock);
    KsStreamPointerDelete(clone);
}

// Deleting a clone gives its frame back to the client, so each turn of the loop either ends or
// uses up one frame. With waiting frames of 10 and 11 bytes, a 3-byte MIDI message returns the
// first one empty and lands in the second, since it needs 3 + 8.
bool CapturePin::WriteMessage(const CapturedMessage& message)
{
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(mPin))
    {
        const HRESULT hr = WriteCaptureFrame(clone->StreamHeader, mEventFormat, mStartTime, mClock, message);
        if (hr == E_INVALIDARG)
            return true; // nothing to write
        // A frame too small for the message would hold the stream still: it goes back empty.
        if (FAILED(hr))
            clone->StreamHeader->DataUsed = 0;
        KsStreamPointerDelete(clone);
        if (SUCCEEDED(hr))
            return true;
    }
    return false;
}

// Runs on the engine's input path and takes cloneLock but not pinLock. It returns 0 when the
// message was written or is to be dropped, as for a connection that is not this pin's, and 1 when
// no frame took it.
LONG CapturePin::OnMidiData(core::MidiCaptureConnection* connection, LONGLONG time, const UCHAR* bytes,
                            ULONG length, bool complete)
{
    if (connection != mConnection || length == 0)
        return 0;
    // While a drain is copying older messages, a new one is turned away here, so it cannot take a
    // frame between two of theirs.
    if (InterlockedCompareExchange(&drainBusy, 0, 0) != 0)
        return 1;
    PinLock g(&mCloneLock);
    return WriteMessage({time, bytes, length, complete}) ? 0 : 1;
}

void CapturePin::OnMidiPending(core::MidiCaptureConnection* connection)
{
    // Without a waiting frame a drain could do nothing; Process asks for one itself once it has
    // cloned new frames.
    if (connection == mConnection && FrameAvailable())
        QueueDrain();
}

namespace
{
// What a queued drain needs to run and to clean up after itself. It names the KS pin rather than
// the CapturePin object, because that object may be gone by the time the item runs.
struct DrainRecord
{
    AVStreamDevice* device;
    PKSPIN pin;
    PIO_WORKITEM item;
};

void RunDrain(PDEVICE_OBJECT, PVOID context)
{
    auto* record = static_cast<DrainRecord*>(context);
    // The pin may have closed since the drain was asked for: it is drained only while registered.
    record->device->IsMidiCapturePinRegistered(record->pin, DrainCapturePin);
    // The remove lock was taken in QueueDrain and keeps the device in place until the drain is
    // over. The item goes before the record, since its pointer is read from the record.
    record->device->ReleaseRemoveLock();
    IoFreeWorkItem(record->item);
    ExFreePoolWithTag(record, kWorkTag);
}
} // namespace

void DrainCapturePin(PKSPIN pin)
{
    if (auto* p = static_cast<CapturePin*>(MidiPin::Of(pin)))
        p->Drain();
}

// Asks for one drain in a work item. On success the remove lock and the record pass to RunDrain;
// each failure path gives back what it took, and the request is then dropped without notice to the
// caller.
void CapturePin::QueueDrain()
{
    if (!mDevice || !mDevice->AcquireRemoveLock())
        return;
    // Callers may hold pinLock and so be at DISPATCH_LEVEL, where paged memory cannot be used.
    auto* record = static_cast<DrainRecord*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(DrainRecord), kWorkTag));
    PIO_WORKITEM item = record ? IoAllocateWorkItem(mDevice->GetFunctionalDeviceObject()) : nullptr;
    if (!item)
    {
        if (record)
            ExFreePoolWithTag(record, kWorkTag);
        mDevice->ReleaseRemoveLock();
        return;
    }
    *record = {mDevice, mPin, item};
    IoQueueWorkItem(item, RunDrain, DelayedWorkQueue, record);
}

// Moves waiting messages from the connection into frames, a limited number per pass, and queues
// another pass if work is left. With 20 MIDI messages waiting and enough large frames, the passes
// take 8, 8 and 4. Holding pinLock throughout keeps SetState and Close from destroying the
// connection in the middle of a pass.
void CapturePin::Drain()
{
    PinLock pinLock(&mPinLock);
    core::MidiCaptureConnection* connection = mConnection;
    if (InterlockedCompareExchange(&mState, 0, 0) != KSSTATE_RUN || !connection)
        return;
    const LONG busy = InterlockedIncrement(&drainBusy);
    // Sampled before the first read, so a message that arrives during the pass changes the count
    // and leads to another pass.
    const LONG arrivals = connection->ArrivalCount();
    if (busy == 1)
    {
        UCHAR bytes[kMidiEventBytes];
        for (ULONG n = 0; n < mMaxEventsPerPass && connection->HasPendingEvents(); ++n)
        {
            // The frame check, the read and the write share one hold of cloneLock. Otherwise a
            // cancelled request could take the last frame after the message had already left the
            // connection.
            PinLock g(&mCloneLock);
            if (!FrameAvailable())
                break;
            CapturedMessage message{0, bytes, 0, true};
            const LONG read = connection->Read(&message.time, bytes, mMaxEventBytes, &message.complete);
            if (read <= 0)
                break;
            message.length = static_cast<ULONG>(read);
            WriteMessage(message);
        }
    }
    InterlockedDecrement(&drainBusy);
    const bool more = busy != 1 || connection->HasPendingEvents() || connection->ArrivalCount() != arrivals;
    // With no frame left the chain of drains ends here, and the next process step that clones a
    // frame starts it again.
    if (more && FrameAvailable())
        QueueDrain();
}

void CapturePin::Deactivate()
{
    if (core::MidiStreamManager* manager = Manager(); manager && mConnection && mConnection->IsActive())
        manager->SetCaptureActive(mConnection, false);
}

// Makes the connection inactive, then returns all cloned frames empty. The caller holds pinLock,
// so Process cannot add clones meanwhile, and mConnection must still be set or Deactivate has
// nothing to act on.
void CapturePin::Flush()
{
    Deactivate();
    const bool gone = DeviceGone();
    PinLock g(&mCloneLock);
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(mPin))
    {
        clone->StreamHeader->DataUsed = 0;
        // The status must be set before the delete, which is what completes the frame.
        if (gone)
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        KsStreamPointerDelete(clone);
    }
}

NTSTATUS CapturePin::SetState(KSSTATE to, KSSTATE from)
{
    PinLock pinLock(&mPinLock);
    InterlockedExchange(&mState, to);
    core::MidiStreamManager* manager = Manager();
    switch (to)
    {
    case KSSTATE_STOP:
        // Must come before the clock is released: WriteMessage reads mClock only when it has a
        // clone, and after the flush there is none left.
        Flush();
        if (mConnection)
        {
            if (mClock)
                mClock->Release();
            mClock = nullptr;
            manager->DestroyCaptureConnection(mConnection);
            mConnection = nullptr;
        }
        return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
        // Coming down from pause, the pin still has the connection and clock it got on the way up,
        // so they are not created twice.
        if (from != KSSTATE_STOP)
            return STATUS_SUCCESS;
        // A missing clock is no failure; WriteCaptureFrame then uses the format's own time rule.
        if (!NT_SUCCESS(KsPinGetReferenceClockInterface(mPin, &mClock)))
            mClock = nullptr;
        // A pin without its connection would take frames it can never fill.
        mConnection = manager && mPortIndex >= 0 ? manager->CreateCaptureConnection(this, mPortIndex) : nullptr;
        if (!mConnection)
        {
            if (mClock)
                mClock->Release();
            mClock = nullptr;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return STATUS_SUCCESS;
    case KSSTATE_PAUSE:
        // Coming up from acquire there is nothing to flush: frames are cloned only in the run
        // state.
        if (from == KSSTATE_RUN)
            Flush();
        return STATUS_SUCCESS;
    case KSSTATE_RUN:
        // Set before the connection becomes active, so the first message of this run is measured
        // from this start and not from an earlier one.
        mStartTime = Now();
        if (manager && mConnection)
            manager->SetCaptureActive(mConnection, true);
        // TRUE asks for processing outside this call. Process takes pinLock, which is held here,
        // so an inline call would deadlock.
        KsPinAttemptProcessing(mPin, TRUE);
        return STATUS_SUCCESS;
    }
    return STATUS_SUCCESS;
}

// Turns queued frames into clones that wait for messages. Each clone keeps its frame while the
// leading edge moves on to the next, so the frames stay with the pin until WriteMessage, Flush or
// a cancel deletes the clones.
NTSTATUS CapturePin::Process()
{
    PinLock pinLock(&mPinLock);
    if (DeviceGone())
        return STATUS_DEVICE_NOT_CONNECTED;
    if (InterlockedCompareExchange(&mState, 0, 0) != KSSTATE_RUN)
        return STATUS_PENDING;
    NTSTATUS status = STATUS_SUCCESS;
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(mPin, KSSTREAM_POINTER_STATE_LOCKED);
    for (ULONG n = 0; edge && n < kMaxClonesPerStep; ++n)
    {
        PKSSTREAM_POINTER clone = nullptr;
        {
            PinLock g(&mCloneLock);
            // The clone is created and its context filled under one hold of cloneLock, so
            // WriteMessage cannot find a clone whose DataUsed is not yet reset.
            status = KsStreamPointerClone(edge, CancelClone, sizeof(CapturePin*), &clone);
            if (NT_SUCCESS(status))
            {
                clone->StreamHeader->DataUsed = 0;
                *static_cast<CapturePin**>(clone->Context) = this;
            }
        }
        if (!NT_SUCCESS(status))
            break;
        if (!NT_SUCCESS(KsStreamPointerAdvance(edge)))
        {
            edge = nullptr; // the end of the queue
            break;
        }
    }
    // Still set when the step limit was reached or a clone failed. The edge is unlocked without
    // being ejected, so its frame remains first for the next step.
    if (edge)
        KsStreamPointerUnlock(edge, FALSE);
    // Under a spin lock here: the drain runs in its work item, never inline.
    if (mConnection && mConnection->HasPendingEvents() && FrameAvailable())
        QueueDrain();
    return status;
}

void CapturePin::Close()
{
    PinLock pinLock(&mPinLock);
    if (!mConnection)
        return;
    // Same order as in the stop state: frames first, then the clock, then the connection. After a
    // normal stop mConnection is already null and none of this runs.
    Flush();
    if (mClock)
        mClock->Release();
    mClock = nullptr;
    if (core::MidiStreamManager* manager = Manager())
        manager->DestroyCaptureConnection(mConnection);
    mConnection = nullptr;
}

// ---- Render ---------------------------------------------------------------------------------------

class RenderPin final : public MidiPin, public core::MidiRenderOwner
{
public:
    RenderPin(PKSPIN pin, MidiFilter* filter, AVStreamDevice* device) : MidiPin(pin, filter, device)
    {
        mPortIndex = filter->RenderPort();
    }

    bool IsActive() override { return mConnection && mConnection->IsActive(); }
    bool HasClient() override { return mConnection != nullptr; }
    NTSTATUS SetState(KSSTATE to, KSSTATE from) override;
    NTSTATUS Process() override;
    void Close() override;

    // MidiRenderOwner.
    void OnMidiSent(core::MidiRenderConnection* connection, const UCHAR* buffer) override;
    void OnMidiConfigurationChanged(core::MidiRenderConnection* connection, ULONG configurationId) override
    {
        connection->SetOwnerId(configurationId);
    }

private:
    // Each clone remembers the message it holds its frame for.
    struct CloneContext
    {
        const UCHAR* message;
    };
    core::MidiStreamManager* Manager() { return mDevice ? mDevice->GetMidiStreamManager() : nullptr; }
    void Flush();
    // One message of the frame at the leading edge, sent; the bytes of the frame it used up. A
    // failure status ends the step.
    NTSTATUS SendOne(PKSSTREAM_POINTER edge, LONGLONG now, ULONG* used);
    NTSTATUS SendHeld(PKSSTREAM_POINTER edge, LONGLONG time, const UCHAR* bytes, ULONG length);

    // Also tells Flush whether clones may still hold messages the engine is sending.
    core::MidiRenderConnection* mConnection = nullptr; // changed under pinLock
};

// Sends one message straight from the client's frame, without a copy. The clone is made and
// labelled before Send because OnMidiSent finds it by the address of the bytes. CloneLock is let
// go before Send, as OnMidiSent takes it and may run before Send returns; after a success the
// clone must not be touched here.
NTSTATUS RenderPin::SendHeld(PKSSTREAM_POINTER edge, LONGLONG time, const UCHAR* bytes, ULONG length)
{
    PKSSTREAM_POINTER clone = nullptr;
    {
        PinLock g(&mCloneLock);
        if (!NT_SUCCESS(KsStreamPointerClone(edge, nullptr, sizeof(CloneContext), &clone)))
            return STATUS_PENDING;
        static_cast<CloneContext*>(clone->Context)->message = bytes;
    }
    // The engine may be done with the message before Send returns: the clone goes then.
    if (SUCCEEDED(mConnection->Send(time, bytes, length)))
        return STATUS_SUCCESS;
    // Refused: only the clone just made goes; an earlier one may still hold a message the engine
    // is sending.
    PinLock g(&mCloneLock);
    KsStreamPointerDelete(clone);
    return STATUS_PENDING;
}

// Reads the message at the edge's current offset and reports in used how far Process should
// advance. On a refusal Process ignores that value, so the same bytes are read again later.
NTSTATUS RenderPin::SendOne(PKSSTREAM_POINTER edge, LONGLONG now, ULONG* used)
{
    const ULONG remaining = edge->OffsetIn.Remaining;
    const UCHAR* data = edge->OffsetIn.Data;
    const KSSTREAM_HEADER* header = edge->StreamHeader;
    const LONGLONG frameTime = header->PresentationTime.Time;
    *used = remaining; // a frame without a whole header is passed over
    // Also what keeps the subtractions of the header size below from wrapping under zero.
    if (remaining < kHeaderBytes[mEventFormat])
        return STATUS_SUCCESS;
    if (mEventFormat == kMidiFormat)
    {
        KSMUSICFORMAT music;
        std::memcpy(&music, data, sizeof music);
        // The offset adds to the frame's time, or to the time this step began if the frame has
        // none: 25 ms adds 250000 units.
        const LONGLONG time = (frameTime ? frameTime : now) + LONGLONG{music.TimeDeltaMs} * kHundredNsPerMs;
        // The count comes from the client: never beyond its frame.
        const ULONG length = std::min<ULONG>(music.ByteCount, remaining - sizeof music);
        return SendHeld(edge, time, data + sizeof music, length); // one message per frame
    }
    DMUS_EVENTHEADER event;
    std::memcpy(&event, data, sizeof event);
    const ULONG after = remaining - sizeof event;
    // The event's own offset counts only against a frame time; without one the event is due now.
    const LONGLONG time = frameTime ? event.rtDelta + frameTime : now;
    const ULONG length = event.cbEvent <= after ? event.cbEvent : 0;
    // The padded size is worked out wide and kept within the frame.
    *used = static_cast<ULONG>(std::min<ULONG64>(DirectMusicEventBytes(event.cbEvent), remaining));
    return SendHeld(edge, time, data + sizeof event, length);
}

// Sends messages until the queue ends or the engine refuses one. A DirectMusic frame may take
// several turns of the loop, as the edge moves within the frame and goes on to the next when no
// bytes remain.
NTSTATUS RenderPin::Process()
{
    PinLock pinLock(&mPinLock);
    if (DeviceGone())
        return STATUS_DEVICE_NOT_CONNECTED;
    if (InterlockedCompareExchange(&mState, 0, 0) != KSSTATE_RUN || !mConnection)
        return STATUS_PENDING;
    const LONGLONG now = Now();
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(mPin, KSSTREAM_POINTER_STATE_LOCKED);
    // The end of the queue is success: the next frame to arrive is processed at once.
    NTSTATUS status = STATUS_SUCCESS;
    while (edge)
    {
        ULONG used = 0;
        status = SendOne(edge, now, &used);
        if (status != STATUS_SUCCESS)
            break; // refused: the message is tried again at the next request to process
        // A failed advance means there is no further frame; the edge is then no longer locked and
        // must not be unlocked below.
        if (!NT_SUCCESS(KsStreamPointerAdvanceOffsets(edge, used, 0, FALSE)))
            edge = nullptr;
    }
    if (edge)
        KsStreamPointerUnlock(edge, FALSE);
    return status;
}

// The engine's notice that it is done with a message. The clone labelled with that address is
// deleted, which lets its frame complete once nothing else refers to it. CloneLock alone is taken,
// since pinLock may be held by the SetState or Close call that led here.
void RenderPin::OnMidiSent(core::MidiRenderConnection*, const UCHAR* buffer)
{
    PinLock g(&mCloneLock);
    for (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(mPin); clone;
         clone = KsStreamPointerGetNextClone(clone))
        if (static_cast<CloneContext*>(clone->Context)->message == buffer)
        {
            KsStreamPointerDelete(clone);
            // The walk cannot go on from a deleted clone, and one notice releases one clone.
            return;
        }
}

// Discards the frames not yet sent by moving the leading edge over them until the queue ends.
// Clones are removed only when the connection is gone, because until then the engine may still
// read the bytes they hold.
void RenderPin::Flush()
{
    const bool gone = DeviceGone();
    if (PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(mPin, KSSTREAM_POINTER_STATE_LOCKED))
    {
        NTSTATUS walked = STATUS_SUCCESS;
        while (NT_SUCCESS(walked))
        {
            if (gone)
                KsStreamPointerSetStatusCode(edge, STATUS_DEVICE_NOT_CONNECTED);
            walked = KsStreamPointerAdvance(edge);
        }
    }
    if (mConnection)
        return;
    PinLock g(&mCloneLock);
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(mPin))
    {
        if (gone)
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        KsStreamPointerDelete(clone);
    }
}

NTSTATUS RenderPin::SetState(KSSTATE to, KSSTATE from)
{
    PinLock pinLock(&mPinLock);
    InterlockedExchange(&mState, to);
    core::MidiStreamManager* manager = Manager();
    switch (to)
    {
    case KSSTATE_STOP:
        // Destroying the connection hands back every message it held, and with them their frames.
        if (mConnection)
            manager->DestroyRenderConnection(mConnection);
        // Cleared before Flush, which would otherwise leave the remaining clones in place.
        mConnection = nullptr;
        Flush();
        return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
        if (from != KSSTATE_STOP)
            return STATUS_SUCCESS;
        mConnection = manager && mPortIndex >= 0 ? manager->CreateRenderConnection(this, mPortIndex) : nullptr;
        return mConnection ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    case KSSTATE_PAUSE:
        // The connection is kept, so a return to run goes on with it; only stop destroys it.
        if (from == KSSTATE_RUN && manager && mConnection)
            manager->StopRenderConnection(mConnection);
        return STATUS_SUCCESS;
    case KSSTATE_RUN:
        // Asynchronous for the same reason as on the capture side: Process needs the pinLock held
        // here.
        KsPinAttemptProcessing(mPin, TRUE);
        return STATUS_SUCCESS;
    }
    return STATUS_SUCCESS;
}

void RenderPin::Close()
{
    PinLock pinLock(&mPinLock);
    if (mConnection)
        if (core::MidiStreamManager* manager = Manager())
            manager->DestroyRenderConnection(mConnection);
    mConnection = nullptr;
}

// ---- Dispatch -------------------------------------------------------------------------------------

namespace
{
template <class Pin> NTSTATUS Create(PKSPIN pin, PIRP)
{
    AVStreamDevice* device = DeviceOfPin(pin);
    MidiFilter* filter = MidiFilter::Of(KsPinGetParentFilter(pin));
    if (!device || !filter)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = STATUS_SUCCESS;
    // The base type is named first because MidiPin::Of casts the pin's context back to MidiPin.
    Pin* context = NewBagContext<MidiPin, kPinTag, Pin>(pin, status, pin, filter, device);
    if (!context)
        return status;
    // Counted only once listed: a refused create gets no close that would take the count back.
    if (!filter->AddPin(context, std::is_same_v<Pin, CapturePin>))
        return STATUS_INSUFFICIENT_RESOURCES;
    filter->PinOpened();
    return STATUS_SUCCESS;
}

NTSTATUS ClosePin(PKSPIN pin, PIRP)
{
    MidiPin* p = MidiPin::Of(pin);
    if (!p)
        return STATUS_SUCCESS;
    // Close comes before the pin leaves the filter's list. A drain that runs in between finds no
    // connection and returns.
    p->Close();
    if (MidiFilter* filter = MidiFilter::Of(KsPinGetParentFilter(pin)))
    {
        filter->RemovePin(p);
        filter->PinClosed();
    }
    return STATUS_SUCCESS;
}

NTSTATUS ProcessPin(PKSPIN pin)
{
    MidiPin* p = MidiPin::Of(pin);
    // A pin without a context asks to be left alone until the next trigger.
    return p ? p->Process() : STATUS_PENDING;
}

NTSTATUS SetPinState(PKSPIN pin, KSSTATE to, KSSTATE from)
{
    MidiPin* p = MidiPin::Of(pin);
    return p ? p->SetState(to, from) : STATUS_INVALID_PARAMETER_1;
}

NTSTATUS SetDataFormat(PKSPIN pin, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE*, const KSATTRIBUTE_LIST*)
{
    return CheckMidiFormat(pin);
}
} // namespace

// The two tables differ only in the type Create builds; the other entries reach the right pin
// through MidiPin's virtual methods. The null entries leave those steps to the streaming class.
const KSPIN_DISPATCH MidiPin::kCaptureDispatch{
    Create<CapturePin>, ClosePin, ProcessPin, nullptr, SetDataFormat, SetPinState, nullptr, nullptr, nullptr, nullptr};
const KSPIN_DISPATCH MidiPin::kRenderDispatch{
    Create<RenderPin>, ClosePin, ProcessPin, nullptr, SetDataFormat, SetPinState, nullptr, nullptr, nullptr, nullptr};
} // namespace midi
