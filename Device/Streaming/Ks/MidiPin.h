// The streaming pins of the MIDI filters. A render pin takes one message (MIDI format) or each
// event (DirectMusic format) out of the client's frames and sends it on its port's render
// connection; the frame is held by a clone until the engine is done with the message. A capture
// pin holds the client's waiting frames as clones and writes each captured message into the first
// of them; messages that find no frame wait in the connection's ring and are drained, in a work
// item, once frames arrive.
#pragma once

#include "Device/Streaming/Ks/MidiFilter.h"

namespace midi
{
enum EventFormat : ULONG
{
    kMidiFormat = 0,
    kDirectMusicFormat = 1,
};

// What a capture frame holds once a message is written into it: the message in the pin's event
// format, and the stream header's time. E_INVALIDARG for a message of no bytes, E_FAIL for a frame
// too small (nothing is written then).
struct CapturedMessage
{
    LONGLONG time;      // 100 ns, the engine's timestamp
    const UCHAR* bytes;
    ULONG length;
    bool complete;      // false for a part of a system exclusive
};
HRESULT WriteCaptureFrame(KSSTREAM_HEADER* header, ULONG format, LONGLONG startTime, PIKSREFERENCECLOCK clock,
                          const CapturedMessage& message);

class MidiPin
{
public:
    static const KSPIN_DISPATCH kCaptureDispatch;
    static const KSPIN_DISPATCH kRenderDispatch;
    static MidiPin* Of(PKSPIN pin) { return pin ? static_cast<MidiPin*>(pin->Context) : nullptr; }

    virtual ~MidiPin() = default;
    // The connection exists and the engine counts it active.
    virtual bool IsActive() = 0;
    virtual bool HasClient() = 0;
    virtual NTSTATUS SetState(KSSTATE to, KSSTATE from) = 0;
    virtual NTSTATUS Process() = 0;
    virtual void Close() = 0;

    PKSPIN KsPin() { return mPin; }
    ULONG Format() const { return mEventFormat; }
    void SetPortIndex(LONG port) { mPortIndex = port; }

protected:
    MidiPin(PKSPIN pin, MidiFilter* filter, AVStreamDevice* device);
    bool DeviceGone();

    // Locks: pinLock (process steps, drains, state changes) is taken before cloneLock (clone
    // deletion and the writing of captured messages); the engine's calls take cloneLock only.
    PKSPIN mPin;
    MidiFilter* mFilter;
    AVStreamDevice* mDevice;
    volatile LONG mState = KSSTATE_STOP;
    KSPIN_LOCK mCloneLock;
    KSPIN_LOCK mPinLock;
    ULONG mEventFormat = kMidiFormat;
    LONG mPortIndex = -1;
};

// The drain of a capture pin, as its work item runs it once the pin is known to be registered.
void DrainCapturePin(PKSPIN pin);
} // namespace midi
