// Descriptor sets of other devices, built with the same builder as the VANTOR 8's: audio class 1
// devices with rate lists, several functions and streams, each sample format, MIDI-only and
// audio-only devices, and malformed blocks. Tests, the fuzz corpus and the virtual device share
// them.
#pragma once

#include "Simulation/Vantor8/DescriptorBuilder.h"

#include <functional>
#include <string>
#include <vector>

namespace vantor8
{
// An audio class 1 full-speed device: one 2-channel 16-bit OUT and one 2-channel 16-bit IN
// stream with the given discrete rates.
DescriptorSet Uac1Device(const std::vector<uint32_t>& rates = {44100, 48000, 96000});
// Two audio class 1 functions. The second one's streams have alternate settings 1 and 2, both
// with `secondRates`: its configuration (1) uses alternate setting 2.
DescriptorSet TwoUac1Functions(const std::vector<uint32_t>& firstRates = {44100, 48000},
                               const std::vector<uint32_t>& secondRates = {88200, 96000});
// `count` audio class 2 functions of one 2-channel OUT stream each.
DescriptorSet ManyAudioFunctions(unsigned count);
// Two functions, each with a MIDI interface (the first with one port each way, the second with
// two).
DescriptorSet TwoMidiFunctions();
// One audio class 2 function with two 4-channel IN streams and one 2-channel OUT stream.
DescriptorSet TwoCaptureStreams();
// One stream of one format: subslot (or subframe) size, resolution, format type.
DescriptorSet FormatDevice(AudioClass audioClass, uint8_t subslotBytes, uint8_t bitResolution,
                           uint8_t formatType = 1);
// An AudioControl interface and a MIDIStreaming interface, no audio streams.
DescriptorSet MidiOnlyDevice();
// The VANTOR 8 without its MIDI interface.
DescriptorSet AudioOnlyDevice();
// An OUT stream with an explicit feedback endpoint and no IN stream.
DescriptorSet ExplicitFeedbackDevice(AudioClass audioClass);
// One audio class 2 function of `streams` OUT streams of `channelsEach` channels, all named from
// string `channelNamesString` on: a device that claims far more channels than any interface has.
DescriptorSet ManyChannelsDevice(unsigned streams, uint8_t channelsEach, uint8_t channelNamesString = 16);

struct NamedBlock
{
    std::string name;
    Bytes device;
    Bytes configuration;
};

// Every sound set above, and malformed and hostile blocks derived from them.
std::vector<NamedBlock> DescriptorCatalogue();
} // namespace vantor8
