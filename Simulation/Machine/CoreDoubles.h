// Doubles of the streaming core and of the audio and MIDI filter factory code, behind the seams
// the device object and the profile call. They answer as a started VANTOR 8 would (4 render and
// 2 capture 'line' channels at 44100 Hz, one MIDI port each way), can be told to fail, and record
// every call in order. The KS unit tests run on them; their filter factories also serve the real
// streaming engine in the tests that look at the filters a device publishes.
#pragma once

#include "Device/Streaming/Ks/StreamingCore.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace sim
{
struct CoreScript
{
    // What the descriptors say.
    bool hasAudio = true;
    bool hasMidi = true;
    ULONG renderChannels = 4;
    ULONG captureChannels = 2;
    std::vector<LONG> renderTypes;  // empty: all 'line'
    std::vector<LONG> captureTypes; // empty: all 'line'
    std::vector<ULONG> deviceRates{44100};
    std::vector<ULONG> configurationRates; // empty: as the profile set them
    std::vector<LONG> midiRenderGroups{1};
    std::vector<LONG> midiCaptureGroups{1};
    bool midiSpyPorts = false;
    USHORT vendorId = 0x1209;
    USHORT productId = 0x0001;
    USHORT bcdDevice = 0x0100;
    ULONG audioClassVersion = 2;
    ULONG audioControlInterface = 0;
    core::StreamingInterfaces interfaces{1, 1, 2, 1};
    ULONG sampleBitDepth = 24;
    bool feedbackEndpoint = false;
    ULONG deviceInputLatency = 10;
    ULONG deviceOutputLatency = 12;
    ULONG64 auxiliaryValue = 0xFFFF;
    bool descriptorsValid = true; // false: no configuration can be built from them
    bool audioEndpoints = true;   // what the core finds among the selected configuration's pipes
    bool midiEndpoints = true;

    // How the core answers.
    NTSTATUS selectLastConfiguration = STATUS_SUCCESS;
    NTSTATUS coreInitialize = STATUS_SUCCESS;
    NTSTATUS midiApply = STATUS_SUCCESS;
    std::deque<LONG> streamerApply; // results in turn; 0 when empty
    bool clientStreaming = false;
    LONG activeClients = 0;
    ULONG currentRateIndex = 0;      // follows the stream manager's rate selections
    ULONG bufferThresholdFrames = 0; // 0: as the profile set it
    LONG minBufferFrames = 0;        // 0: as the profile set it
    ULONG maxBufferFrames = 0;       // 0: as the profile set it
    LONG bufferGranularity = 16;
    NTSTATUS classRequest = STATUS_SUCCESS;
    ULONG callbackDelay = 3;
    bool streamerFails = false; // the gain matrix, peaks and always-stream flag refuse
    bool audioFilterStreaming = false; // every open audio filter has a running stream

    // What happened, in order.
    std::vector<std::string> calls;
    std::vector<ULONG> stopReasons;
    struct MidiFilter
    {
        ULONG kind;
        LONG capture, render;
    };
    std::vector<MidiFilter> midiFilters;
    std::vector<std::u16string> audioFiltersDescribed;
    std::vector<std::pair<LONG, ULONG>> spyBits; // render port, bit; negated bit when cleared
    std::vector<ULONG> rateSelections;

    void Record(std::string call) { calls.push_back(std::move(call)); }
    size_t Count(const std::string& prefix) const;
};

class FilterFactoriesDouble;

// Lent as the streaming core for its lifetime: the driver that sim::LoadDriver starts meanwhile
// runs on it, and so does a profile a test builds without a driver.
class CoreDoubles final : public core::StreamingCoreFactory
{
public:
    CoreDoubles();
    ~CoreDoubles();
    CoreDoubles(const CoreDoubles&) = delete;
    CoreDoubles& operator=(const CoreDoubles&) = delete;

    CoreScript& Script() { return *mScript; }

    core::DescriptorParser* CreateDescriptorParser() override;
    core::DeviceCore* CreateDeviceCore(PKSDEVICE device) override;
    core::AudioStreamManager* CreateAudioStreamManager(core::AudioStreamer* streamer) override;
    core::MidiStreamManager* CreateMidiStreamManager(core::MidiStreamer* streamer) override;
    core::FilterFactories* GetFilterFactories() override;

    // The factories the double made, and their reference strings.
    static constexpr GUID kAudioFilterReference{
        0x456DC893, 0x44B5, 0x4220, {0x9C, 0x43, 0x87, 0x69, 0x7C, 0x5A, 0x09, 0x7C}};
    static constexpr GUID kMidiFilterReference{
        0x456DC892, 0x44B5, 0x4220, {0x9C, 0x43, 0x87, 0x69, 0x7C, 0x5A, 0x09, 0x7C}};

private:
    std::shared_ptr<CoreScript> mScript;
    std::unique_ptr<FilterFactoriesDouble> mFilters;
    core::StreamingCoreLoan mLoan{this};
};
} // namespace sim
