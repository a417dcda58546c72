// The audio streamer as the device core drives it.
#pragma once

#include "Platform/Kernel/NtTypes.h"

class DeviceCoreStreamer
{
public:
    virtual void ResetForStart(bool discontinuity, ULONG argument, ULONG framesPerPacket) = 0;
    virtual void StopStreams(ULONG stopFlag) = 0;
    virtual bool IsRingLargeEnough(LONG rateIndex, ULONG callbackDelay) = 0;
    virtual void ResizeRing() = 0;
    // One pointer per capture group into the IN data. A negative answer stops the streams.
    virtual LONG ProcessCapture(ULONG key, PUCHAR const* capturePointers, ULONG inFrames, ULONG flags,
                                ULONG outFrames, ULONG lead) = 0;
    virtual ULONG GetCurrentSampleRate(ULONG* configurationId, LONG* rateIndex) = 0;
    virtual void FillRender(ULONG key, ULONG frames, ULONG group, PUCHAR* buffer, ULONG copy,
                            ULONG previousKey, ULONG previousFrames) = 0;
    virtual void OnRenderComplete(ULONG key, ULONG streamIndex, PUCHAR buffer) = 0;
    // Whether a client or always-stream still wants the streams: a stop decided earlier (queued
    // above PASSIVE_LEVEL) is dropped when a client started in between.
    virtual bool IsStreamingWanted() = 0;

protected:
    ~DeviceCoreStreamer() = default;
};
