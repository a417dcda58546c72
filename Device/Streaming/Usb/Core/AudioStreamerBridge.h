// The device core's own audio streamer, joined to the core both ways: the core drives it as a
// DeviceCoreStreamer, and it reaches the core as its StreamerCore.
#pragma once

#include "Device/Streaming/Usb/Audio/AudioStreamer.h"
#include "Device/Streaming/Usb/Core/DeviceCoreStreamer.h"

class DeviceCore;

class AudioStreamerBridge final : public DeviceCoreStreamer, public StreamerCore
{
public:
    // The streamer gets this bridge as its StreamerCore. mCore is declared before mStreamer and so
    // is set first, before the streamer's constructor could call back through it; keep that order.
    explicit AudioStreamerBridge(DeviceCore* core) : mCore(core), mStreamer(this) {}
    // Not copyable, because mStreamer is built with this object's address: a copied streamer would
    // still call into the first bridge.
    AudioStreamerBridge(const AudioStreamerBridge&) = delete;
    AudioStreamerBridge& operator=(const AudioStreamerBridge&) = delete;

    // Direct access for calls that DeviceCoreStreamer does not carry. The reference lives as long
    // as the bridge.
    AudioStreamer& Streamer() { return mStreamer; }

    // DeviceCoreStreamer.
    void ResetForStart(bool discontinuity, ULONG argument, ULONG framesPerPacket) override;
    void StopStreams(ULONG stopFlag) override;
    bool IsRingLargeEnough(LONG rateIndex, ULONG callbackDelay) override;
    void ResizeRing() override;
    LONG ProcessCapture(ULONG key, PUCHAR const* capturePointers, ULONG inFrames, ULONG flags,
                        ULONG outFrames, ULONG lead) override;
    ULONG GetCurrentSampleRate(ULONG* configurationId, LONG* rateIndex) override;
    void FillRender(ULONG key, ULONG frames, ULONG group, PUCHAR* buffer, ULONG copy, ULONG previousKey,
                    ULONG previousFrames) override;
    void OnRenderComplete(ULONG key, ULONG streamIndex, PUCHAR buffer) override;
    bool IsStreamingWanted() override;

    // StreamerCore.
    bool IsStreaming() override;
    NTSTATUS ApplyAudioConfiguration(const AudioStreamerConfigurationContents& configuration) override;
    NTSTATUS SetRateIndex(ULONG configurationId, LONG rateIndex) override;
    LONG SetStreamingEnabled(bool enable) override;
    ULONG GetOverhang(ULONG rate) override;
    ULONG GetCallbackDelay() override;
    bool GetCurrentFrame(ULONG* frame) override;

private:
    // Not owned. The StreamerCore calls use it unchecked, so it must be non-null and outlive the
    // bridge.
    DeviceCore* mCore;
    AudioStreamer mStreamer;
};
