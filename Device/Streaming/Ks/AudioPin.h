// The streaming pins of the audio filters. A capture pin has the engine write captured frames
// straight into the client's frames (through a bounce buffer for frames shorter than the engine's
// smallest block); a render pin hands the engine one block of the client's frame at a time. Every
// frame the engine works on is held by a clone until it is complete.
#pragma once

#include "Device/Streaming/Ks/AudioFilter.h"

namespace audio
{
class AudioPin
{
public:
    static const KSPIN_DISPATCH kCaptureDispatch;
    static const KSPIN_DISPATCH kRenderDispatch;
    static const KSAUTOMATION_TABLE kAutomation;
    static AudioPin* Of(PKSPIN pin) { return pin ? static_cast<AudioPin*>(pin->Context) : nullptr; }

    virtual ~AudioPin() = default;
    virtual bool IsActive() = 0;
    virtual bool IsCapture() = 0;
    virtual bool HasClient() = 0;
    virtual void SetFirstChannel(ULONG firstChannel) = 0;

    // A copy of the connection's wave format; false for a format too short or of another tag.
    bool CopyWaveFormat(const KSDATAFORMAT* format);
    static NTSTATUS PositionHandler(PIRP irp, PKSIDENTIFIER request, PVOID data);

protected:
    AudioPin(PKSPIN pin, AudioFilter* filter, AVStreamDevice* device);

    bool DeviceStarted();
    void Position(KSAUDIO_POSITION* position, bool extrapolate);
    void SetPosition(const KSAUDIO_POSITION& position);

    // Locks: pinLock (the process step) is taken before cloneLock (the clones and the bounce
    // buffer); the engine's completions take cloneLock only.
    PKSPIN mPin;
    AudioFilter* mFilter;
    AVStreamDevice* mDevice;
    volatile LONG mState = KSSTATE_STOP;
    KSPIN_LOCK mCloneLock;
    KSPIN_LOCK mPinLock;
    WAVEFORMATEXTENSIBLE mWaveFormat{};
    bool mHasWaveFormat = false;
    volatile LONG64 mPlayOffset = 0;  // bytes; interlocked
    volatile LONG64 mWriteOffset = 0; // bytes; interlocked
    volatile LONG64 mPositionTime = 0;
    PIKSREFERENCECLOCK mClock = nullptr;
    ULONG mFirstChannel = 0;
    ULONG mChannelCount = 2;
};
} // namespace audio
