/*
 * Carries calls between the device core and its audio streamer. Calls the core makes as to a
 * DeviceCoreStreamer go on to mStreamer; calls the streamer makes as to its StreamerCore go on to
 * mCore. Arguments and results pass through unchanged, with no lock, check or change of IRQL here,
 * so the rules of the target method hold for the caller. DeviceCore's full type is needed only in
 * this source file; the header makes do with a forward declaration.
 */
#include "Device/Streaming/Usb/Core/AudioStreamerBridge.h"

#include "Device/Streaming/Usb/Core/DeviceCore.h"

void AudioStreamerBridge::ResetForStart(bool discontinuity, ULONG argument, ULONG framesPerPacket)
{
    mStreamer.ResetForStart(discontinuity, argument, framesPerPacket);
}

void AudioStreamerBridge::StopStreams(ULONG stopFlag)
{
    mStreamer.StopStreams(stopFlag);
}

bool AudioStreamerBridge::IsRingLargeEnough(LONG rateIndex, ULONG callbackDelay)
{
    return mStreamer.IsRingLargeEnough(rateIndex, callbackDelay);
}

void AudioStreamerBridge::ResizeRing()
{
    mStreamer.ResizeRing();
}

LONG AudioStreamerBridge::ProcessCapture(ULONG key, PUCHAR const* capturePointers, ULONG inFrames,
                                         ULONG flags, ULONG outFrames, ULONG lead)
{
    return mStreamer.ProcessCapture(key, capturePointers, inFrames, flags, outFrames, lead);
}

ULONG AudioStreamerBridge::GetCurrentSampleRate(ULONG* configurationId, LONG* rateIndex)
{
    return mStreamer.GetCurrentSampleRate(configurationId, rateIndex);
}

void AudioStreamerBridge::FillRender(ULONG key, ULONG frames, ULONG group, PUCHAR* buffer, ULONG copy,
                                     ULONG previousKey, ULONG previousFrames)
{
    mStreamer.FillRender(key, frames, group, buffer, copy, previousKey, previousFrames);
}

void AudioStreamerBridge::OnRenderComplete(ULONG key, ULONG streamIndex, PUCHAR buffer)
{
    mStreamer.OnRenderComplete(key, streamIndex, buffer);
}

bool AudioStreamerBridge::IsStreamingWanted()
{
    return mStreamer.IsStreamingWanted();
}

bool AudioStreamerBridge::IsStreaming()
{
    return mCore->IsStreaming();
}

NTSTATUS AudioStreamerBridge::ApplyAudioConfiguration(const AudioStreamerConfigurationContents& configuration)
{
    return mCore->ApplyAudioConfiguration(configuration);
}

NTSTATUS AudioStreamerBridge::SetRateIndex(ULONG configurationId, LONG rateIndex)
{
    return mCore->SetRateIndex(configurationId, rateIndex);
}

LONG AudioStreamerBridge::SetStreamingEnabled(bool enable)
{
    return mCore->SetStreamingEnabled(enable);
}

ULONG AudioStreamerBridge::GetOverhang(ULONG rate)
{
    return mCore->GetOverhang(rate);
}

// Asks the core's transport directly, unlike the other StreamerCore calls, which go to the core
// itself. It replaces the base's fixed false, so the streamer can learn the bus frame without
// waiting for a completion.
bool AudioStreamerBridge::GetCurrentFrame(ULONG* frame)
{
    return mCore->Transport().GetCurrentFrame(frame);
}

ULONG AudioStreamerBridge::GetCallbackDelay()
{
    return mCore->GetCallbackDelay();
}
