// The device core as the audio streamer reaches it. The core owns the streamer and implements
// this; the streamer never sees the core's own type, so this folder does not depend on it.
#pragma once

#include "Device/Streaming/Usb/Descriptors/DriverConfigurations.h"
#include "Platform/Kernel/NtTypes.h"

class StreamerCore
{
public:
    static constexpr ULONG kMaxCallbackDelay = 10;

    // The USB audio streams are meant to run.
    virtual bool IsStreaming() = 0;
    // Takes the streamer's new configuration; nothing when its id is the one already accepted.
    virtual NTSTATUS ApplyAudioConfiguration(const AudioStreamerConfigurationContents& configuration) = 0;
    // Switches the device to a rate of the configuration. Waits: PASSIVE_LEVEL only, no lock
    // held. Negative when refused.
    virtual NTSTATUS SetRateIndex(ULONG configurationId, LONG rateIndex) = 0;
    // Streams on or off. Called with spin locks held too: the core then carries the request out
    // in a work item.
    virtual LONG SetStreamingEnabled(bool enable) = 0;
    // Frames mirrored past the ring's end so that one transfer at this rate never wraps.
    virtual ULONG GetOverhang(ULONG rate) = 0;
    // Transfers in flight ahead of the capture side, 0 to kMaxCallbackDelay.
    virtual ULONG GetCallbackDelay() = 0;
    // The bus frame now, at up to DISPATCH_LEVEL; false when the core cannot tell. Without it
    // the streamer knows the bus only from the completions, which trail it by their latency.
    virtual bool GetCurrentFrame(ULONG* frame)
    {
        (void)frame;
        return false;
    }

protected:
    ~StreamerCore() = default;
};
