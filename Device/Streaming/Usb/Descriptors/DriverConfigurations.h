// The driver's stream configurations: the audio configuration (channels of each direction with
// names, type codes, descriptions and channel groups, the sample rates with their per-rate
// values, the buffer limits), the MIDI configuration (ports with names, group ids and byte-rate
// limits) and the device description record served to the ASIO driver.
//
// Each record owns every array and text it points to (pool blocks freed with ExFreePool);
// setters copy what they are given. Readers copy a record's contents flat: such a copy shares
// the record's arrays and is valid only while the record exists unchanged.
#pragma once

#include "Platform/Kernel/NtTypes.h"
#include "Device/Streaming/Usb/Descriptors/PoolMemory.h"
#include "Device/Streaming/Usb/Formats/ChannelLayout.h"
#include "Device/Streaming/Usb/Formats/SampleFormat.h"

// The type code every channel gets when its names are set: the characters 'l','i','n','e'.
constexpr LONG kLineChannelType = 0x6C696E65;

struct ChannelList
{
    ULONG64 count; // may exceed the hardware count: the channels beyond it are not on the device
    LONG* types;
    PWSTR* names;
    ULONG64 infoCount;
    ULONG64* infoValues; // first channel in the low, channel count in the high 32 bits
    PWSTR* infoNames;
    GUID** infoIds;
};

struct GroupList
{
    ULONG64 count;
    ChannelGroup* groups;
};

struct AudioStreamerConfigurationContents
{
    ULONG configurationId;
    ULONG64 renderHardwareChannels;
    ChannelList renderChannels;
    GroupList renderGroups;
    ULONG64 auxiliaryValue;
    BOOLEAN auxiliaryFlag;
    ULONG64 captureHardwareChannels;
    ChannelList captureChannels;
    GroupList captureGroups;
    ULONG rateCount;
    ULONG* rates;
    LONG* maxFramesPerPacket;
    LONG* minBufferFrames;
    LONG* bufferGranularity;
    ULONG maxBufferFrames;
    ULONG bufferThresholdFrames;
};

class AudioStreamerConfiguration : public descriptors::PoolObject<>
{
public:
    static constexpr ULONG kNoId = 0xFFFFFFFF;
    static constexpr ULONG64 kDefaultAuxiliaryValue = 0xFFFF;
    static constexpr ULONG kDefaultMaxBufferFrames = 2048;
    static constexpr ULONG kDefaultBufferThresholdFrames = 512;

    AudioStreamerConfiguration();
    virtual ~AudioStreamerConfiguration();
    AudioStreamerConfiguration(const AudioStreamerConfiguration&) = delete;
    AudioStreamerConfiguration& operator=(const AudioStreamerConfiguration&) = delete;

    const AudioStreamerConfigurationContents& Contents() const { return c_; }

    void Clear();
    void SetConfigurationId(ULONG id) { c_.configurationId = id; }

    NTSTATUS SetRenderChannelNames(ULONG count, PCWSTR const* names);
    NTSTATUS SetCaptureChannelNames(ULONG count, PCWSTR const* names);
    NTSTATUS SetCaptureHardwareChannels(ULONG64 count);
    NTSTATUS SetRenderHardwareChannels(ULONG64 count);
    NTSTATUS SetRenderChannelTypes(ULONG count, const LONG* types);
    NTSTATUS SetCaptureChannelTypes(ULONG count, const LONG* types);
    NTSTATUS SetRenderChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names, const GUID* ids);
    NTSTATUS SetCaptureChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names, const GUID* ids);
    NTSTATUS SetRenderGroups(ULONG count, const ChannelGroup* groups);
    NTSTATUS SetCaptureGroups(ULONG count, const ChannelGroup* groups);
    NTSTATUS SetSampleRates(ULONG count, const ULONG* rates);
    NTSTATUS SetMaxFramesPerPacket(ULONG count, const LONG* values);
    NTSTATUS SetMinBufferFrames(ULONG count, const LONG* values);
    NTSTATUS SetBufferGranularity(ULONG count, const LONG* values);
    NTSTATUS SetMaxBufferFrames(ULONG frames);
    NTSTATUS SetBufferThresholdFrames(ULONG frames);
    NTSTATUS SetAuxiliaryValue(ULONG64 value);

    // Same hardware channels, channel groups and (when both have rates) rate lists.
    bool Equals(const AudioStreamerConfiguration& other) const;

private:
    NTSTATUS SetChannelNames(ChannelList& list, ULONG64& hardware, ULONG count, PCWSTR const* names);
    NTSTATUS SetPerRate(LONG* values, ULONG count, const LONG* given);

    AudioStreamerConfigurationContents c_;
};

struct MidiStreamerConfigurationContents
{
    ULONG configurationId;
    ULONG captureCount;
    PWSTR* captureNames;
    LONG* captureGroupIds;
    ULONG hasSpyPorts; // the capture list ends with one spy port per render port
    ULONG renderCount;
    PWSTR* renderNames;
    LONG* renderGroupIds;
    LONG* renderMaxBytesPerSec; // 0: unlimited
};

class MidiStreamerConfiguration : public descriptors::PoolObject<>
{
public:
    static constexpr ULONG kNoId = 0xFFFFFFFF;

    MidiStreamerConfiguration();
    virtual ~MidiStreamerConfiguration();
    MidiStreamerConfiguration(const MidiStreamerConfiguration&) = delete;
    MidiStreamerConfiguration& operator=(const MidiStreamerConfiguration&) = delete;

    const MidiStreamerConfigurationContents& Contents() const { return c_; }

    void Clear();
    void SetConfigurationId(ULONG id) { c_.configurationId = id; }

    // Render port i gets the group id i + 1 and no byte-rate limit.
    NTSTATUS SetRenderPorts(ULONG count, PCWSTR const* names);
    // `count` capture ports followed by `spyCount` spy ports, one per render port; the spy
    // names are `spyNames`, or the render port names when null.
    NTSTATUS SetCapturePorts(ULONG count, PCWSTR const* names, ULONG spyCount, PCWSTR const* spyNames);
    ULONG SetCaptureGroupIds(ULONG count, const LONG* ids);
    ULONG SetRenderGroupIds(ULONG count, const LONG* ids);
    ULONG SetRenderMaxBytesPerSec(ULONG count, const LONG* values);
    NTSTATUS DisableCapturePorts(ULONG count, const ULONG* indexes);
    NTSTATUS DisableRenderPorts(ULONG count, const ULONG* indexes);

    bool Equals(const MidiStreamerConfiguration& other) const;

private:
    MidiStreamerConfigurationContents c_;
};

// The device configuration record of the device-control property set: 86 little-endian 32-bit
// words, read by the ASIO driver.
struct DeviceDescriptionRecord
{
    static constexpr ULONG kMaxTypeCodes = 36;

    ULONG captureChannels;
    ULONG renderChannels;
    ULONG productId;
    ULONG one;
    ULONG value1;
    char productName[32]; // 8-bit, terminated, at most 31 characters
    LONG captureTypes[kMaxTypeCodes];
    LONG renderTypes[kMaxTypeCodes];
    ULONG value2;
};
static_assert(sizeof(DeviceDescriptionRecord) == 344);
static_assert(offsetof(DeviceDescriptionRecord, productName) == 20);
static_assert(offsetof(DeviceDescriptionRecord, captureTypes) == 52);
static_assert(offsetof(DeviceDescriptionRecord, renderTypes) == 196);
static_assert(offsetof(DeviceDescriptionRecord, value2) == 340);

// Fills the whole record; words that carry nothing (type codes beyond the channel counts) are
// zero. `configuration` may be null (no channels).
void FillDeviceDescriptionRecord(DeviceDescriptionRecord* record,
                                 const AudioStreamerConfigurationContents* configuration, ULONG productId,
                                 ULONG value1, PCWSTR productName, ULONG value2);
