// The driver's streaming core behind the kernel-streaming side's seam: the descriptor parser and
// its driver configurations, the device core with its transport and its audio and MIDI
// streamers, and the audio and MIDI stream managers, each reached through a thin adapter.
#pragma once

#include "Device/Streaming/Ks/StreamingCore.h"

class MidiStreamManager;

namespace engine
{
// The audio and MIDI filter factory code comes from outside; without it the devices publish their
// control filter only.
class StreamingEngine final : public core::StreamingCoreFactory
{
public:
    explicit StreamingEngine(core::FilterFactories* filters);
    ~StreamingEngine();
    StreamingEngine(const StreamingEngine&) = delete;
    StreamingEngine& operator=(const StreamingEngine&) = delete;

    core::DescriptorParser* CreateDescriptorParser() override;
    core::DeviceCore* CreateDeviceCore(PKSDEVICE device) override;
    core::AudioStreamManager* CreateAudioStreamManager(core::AudioStreamer* streamer) override;
    core::MidiStreamManager* CreateMidiStreamManager(core::MidiStreamer* streamer) override;
    core::FilterFactories* GetFilterFactories() override { return mFilters; }

private:
    core::FilterFactories* mFilters;
};

// The USB side's MIDI stream manager behind one the engine made, for a client of the driver's own
// that opens connections on the device's MIDI ports; null for a manager made elsewhere.
::MidiStreamManager* RealMidiStreamManager(core::MidiStreamManager* manager);
} // namespace engine
