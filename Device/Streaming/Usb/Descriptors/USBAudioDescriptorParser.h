// The driver's reader of the device's USB Audio Class (1.0 and 2.0) and USB-MIDI 1.0 descriptors,
// and the builder of its stream configurations from them.
//
// Every query answers from the raw bytes of the bound blocks. The bytes come from the device:
// every read is bounded by the descriptor's bLength and by the block's end (the smaller of its
// wTotalLength and the bytes handed in), and a query that cannot read what it needs answers its
// failure value (null, 0, -1 or 255).
//
// Descriptor indexes: index 0 is the configuration descriptor, index k the k-th descriptor after
// it. The walk ends at a descriptor whose bLength is below 2 or runs past the block's end.
#pragma once

#include "Device/Streaming/Usb/Descriptors/DriverConfigurations.h"
#include "Device/Streaming/Usb/Descriptors/PoolMemory.h"
#include "Device/Streaming/Usb/Descriptors/USBDescriptorsToDriverConfigs.h"
#include "Device/Streaming/Usb/Descriptors/UsbStringSource.h"
#include "Device/Streaming/Usb/Formats/SampleFormat.h"

// Makes a vendor-specific interface (class 0xFF) count as an audio-class interface.
struct InterfaceOverride
{
    ULONG interfaceNumber;
    UCHAR subclass; // 1 AudioControl, 2 AudioStreaming, 3 MIDIStreaming
};

struct StreamingInterfaces
{
    LONG renderInterface; // -1 when there is none
    UCHAR renderAlternate;
    LONG captureInterface;
    UCHAR captureAlternate;

    friend bool operator==(const StreamingInterfaces&, const StreamingInterfaces&) = default;
};

constexpr USHORT INTERFACE_CLASS_AUDIO_CONTROL = 0x0101;
constexpr USHORT INTERFACE_CLASS_AUDIO_STREAMING = 0x0201;
constexpr USHORT INTERFACE_CLASS_MIDI_STREAMING = 0x0301;

// Configuration kinds.
constexpr ULONG kMidiConfiguration = 0;
constexpr ULONG kAudioConfiguration = 1;
constexpr ULONG kMaxAudioConfigurations = 8;
// The most channels an audio configuration may have in one direction. Far above any real
// interface; a device that claims more is refused rather than asked for a name per channel.
constexpr ULONG kMaxChannelsPerDirection = 512;

// Directions: render streams and MIDI OUT endpoints are 0, capture and MIDI IN are 1.
constexpr ULONG kRender = 0;
constexpr ULONG kCapture = 1;

class USBAudioDescriptorParser : public USBDescriptorsToDriverConfigs, public descriptors::PoolObject<>
{
public:
    USBAudioDescriptorParser();
    virtual ~USBAudioDescriptorParser();
    USBAudioDescriptorParser(const USBAudioDescriptorParser&) = delete;
    USBAudioDescriptorParser& operator=(const USBAudioDescriptorParser&) = delete;

    // ---- Binding and strings ----
    // Binds the blocks (kept by the caller while bound) and drops every cache of an earlier
    // binding.
    void Bind(const UCHAR* deviceDescriptor, ULONG deviceBytes, const UCHAR* configurationDescriptor,
              ULONG configurationBytes, IUsbStringSource* strings, ULONG overrideCount,
              const InterfaceOverride* overrides);
    // The text of string `index`, or null; the caller frees it with ExFreePool.
    PWSTR GetString(UCHAR index);
    // As GetString, with an empty text when the device has no such string.
    PWSTR GetStringOrEmpty(UCHAR index);
    PCWSTR GetHardwareId();
    USHORT GetVendorId();
    USHORT GetProductId();

    // ---- Descriptor access ----
    ULONG GetDescriptorCount();
    const UCHAR* GetDescriptor(ULONG index);
    LONG FindDescriptorIndex(const UCHAR* descriptor);
    // The first descriptor at or after `startIndex` whose bytes 1-2 read as `typeAndSubtype`.
    const UCHAR* FindClassDescriptor(ULONG startIndex, USHORT typeAndSubtype);
    ULONG GetInterfaceDescriptorCount();
    const UCHAR* GetInterfaceDescriptor(ULONG i);
    LONG FindInterfaceIndex(UCHAR number, UCHAR alternate);
    const UCHAR* GetInterface(UCHAR number, UCHAR alternate);
    ULONG GetAlternateSettingCount(UCHAR number);
    bool InterfaceExists(UCHAR number);
    LONG FindEnclosingInterface(ULONG index);
    // The (k+1)-th endpoint descriptor of the interface, for k below its bNumEndpoints.
    const UCHAR* GetEndpoint(UCHAR number, UCHAR alternate, ULONG k);
    USHORT GetInterfaceClass(const UCHAR* interfaceDescriptor);

    // ---- Audio functions ----
    ULONG GetAudioControlCount();
    ULONG GetAudioControlHeaderIndex(ULONG function);
    ULONG GetAudioClassVersion(ULONG function);
    const UCHAR* GetInterfaceAssociation(ULONG function);
    ULONG GetMemberCount(ULONG function);
    UCHAR GetMemberInterface(ULONG function, ULONG i);
    ULONG GetStreamingCount(ULONG function);
    ULONG GetMidiStreamingCount(ULONG function);
    ULONG GetConfigurationCount(ULONG kind);
    LONG GetConfigurationFunction(ULONG kind, ULONG n);
    static UCHAR GetAlternateSetting(ULONG n) { return static_cast<UCHAR>(n + 1); }
    ULONG GetAudioClassVersionOfKind(ULONG kind);
    UCHAR GetAudioControlInterfaceNumber(ULONG configuration);

    // ---- Streaming interfaces of an audio function ----
    LONG GetStreamingGeneralIndex(ULONG function, ULONG i, UCHAR alternate);
    ULONG GetStreamingDirection(LONG generalIndex);
    ULONG CountStreaming(ULONG function, ULONG direction, UCHAR alternate);
    LONG FindFirstStreaming(ULONG function, ULONG direction, UCHAR alternate);
    ULONG GetChannelCount(LONG generalIndex, ULONG classVersion);
    ULONG GetChannelTotal(ULONG function, ULONG direction, UCHAR alternate);
    SampleFormat GetSampleFormat(const UCHAR* formatTypeDescriptor);
    ULONG GetSampleBitDepth(ULONG configuration);
    ULONG GetDiscreteRateCount(ULONG function, UCHAR alternate);
    ULONG GetDiscreteRate(ULONG function, UCHAR alternate, ULONG k);
    bool SupportsRate(ULONG configuration, ULONG rate);
    LONG FindFeedbackEndpoint(ULONG function, UCHAR alternate);
    bool HasFeedbackEndpoint(ULONG configuration);
    StreamingInterfaces GetStreamingInterfaces(ULONG configuration, ULONG rate);
    // The caller frees the text with ExFreePool.
    PWSTR GetChannelName(ULONG function, ULONG direction, UCHAR alternate, ULONG index);

    // ---- MIDI (ms: descriptor index of the MIDIStreaming interface's alternate setting 0) ----
    ULONG CountMidiEndpoints(LONG ms, ULONG direction);
    const UCHAR* GetMidiEndpoint(LONG ms, ULONG direction, ULONG i);
    const UCHAR* FindMidiInJack(LONG ms, UCHAR jackId);
    const UCHAR* FindMidiOutJack(LONG ms, UCHAR jackId);
    ULONG CountMidiPorts(LONG ms, ULONG direction);
    const UCHAR* GetMidiPortJack(LONG ms, ULONG direction, ULONG i);
    ULONG CountFunctionMidiPorts(ULONG function, ULONG direction);
    // The caller frees the text with ExFreePool.
    PWSTR GetMidiPortName(ULONG function, ULONG direction, ULONG port);

    void DumpDescriptors();

    // ---- Configurations ----
    void Initialize(const UCHAR* deviceDescriptor, ULONG deviceBytes, const UCHAR* configurationDescriptor,
                    ULONG configurationBytes, IUsbStringSource* strings, ULONG midiNaming, bool spyPorts,
                    ULONG overrideCount, const InterfaceOverride* overrides);
    NTSTATUS SelectConfiguration(ULONG index);
    AudioStreamerConfiguration* GetAudioConfigurationAt(ULONG index);
    MidiStreamerConfiguration* GetMidiConfigurationAt(ULONG index);

    // ---- USBDescriptorsToDriverConfigs ----
    bool IsValid() override;
    PCWSTR GetManufacturerName() override;
    PCWSTR GetProductName() override;
    PCWSTR GetSerialNumber() override;
    bool HasAudio() override;
    const AudioStreamerConfigurationContents* GetAudioConfiguration() override;
    LONG GetLargestMinBufferFrames() override;
    LONG GetBufferGranularity(ULONG rateIndex) override;
    ULONG GetSampleRateCount() override;
    ULONG GetSampleRate(ULONG index) override;
    NTSTATUS SetSampleRates(ULONG count, const ULONG* rates) override;
    NTSTATUS SetMaxFramesPerPacket(ULONG count, const LONG* values) override;
    NTSTATUS SetMinBufferFrames(ULONG count, const LONG* values) override;
    NTSTATUS SetBufferGranularity(ULONG count, const LONG* values) override;
    NTSTATUS SetCaptureChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names,
                                   const GUID* ids) override;
    NTSTATUS SetRenderChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names,
                                  const GUID* ids) override;
    NTSTATUS SetCaptureChannelNames(ULONG count, PCWSTR const* names) override;
    NTSTATUS SetCaptureChannelTypes(ULONG count, const LONG* types) override;
    NTSTATUS SetRenderChannelNames(ULONG count, PCWSTR const* names) override;
    NTSTATUS SetRenderChannelTypes(ULONG count, const LONG* types) override;
    NTSTATUS SetBufferThresholdFrames(ULONG frames) override;
    NTSTATUS SetMaxBufferFrames(ULONG frames) override;
    NTSTATUS SetAuxiliaryValue(ULONG64 value) override;
    NTSTATUS SetCaptureGroups(ULONG count, const ChannelGroup* groups) override;
    NTSTATUS SetRenderGroups(ULONG count, const ChannelGroup* groups) override;
    bool HasMidi() override;
    const MidiStreamerConfigurationContents* GetMidiConfiguration() override;
    NTSTATUS SetMidiRenderPortNames(ULONG count, PCWSTR const* names) override;
    NTSTATUS SetMidiCapturePortNames(ULONG count, PCWSTR const* names, ULONG spyCount,
                                     PCWSTR const* spyNames) override;
    ULONG SetMidiRenderGroupIds(ULONG count, const LONG* ids) override;
    ULONG SetMidiCaptureGroupIds(ULONG count, const LONG* ids) override;
    ULONG SetMidiRenderMaxBytesPerSec(ULONG count, const LONG* values) override;
    NTSTATUS DisableMidiRenderPorts(ULONG count, const ULONG* indexes) override;
    NTSTATUS DisableMidiCapturePorts(ULONG count, const ULONG* indexes) override;
    void Dump() override;

private:
    // One descriptor of the block: its bytes and the length that may be read. The fixed fields
    // of a kind are read only after IsKind has checked the length against the kind's minimum;
    // variable parts are read only where Holds says they are.
    struct View
    {
        const UCHAR* bytes = nullptr;
        ULONG length = 0;

        bool Valid() const { return length >= 2; }
        UCHAR Type() const { return Valid() ? bytes[1] : 0; }
        bool Holds(ULONG at, ULONG count = 1) const { return at < length && count <= length - at; }
        UCHAR operator[](ULONG at) const { return bytes[at]; }
        USHORT Word(ULONG at) const;
    };

    struct InterfaceEntry
    {
        ULONG index; // descriptor index
        UCHAR number;
        UCHAR alternate;
    };

    bool EnsureIndex();
    // The descriptors of the block, and how many of them are interface descriptors.
    ULONG CountDescriptors(ULONG* interfaceCount);
    void FillIndex(ULONG count, ULONG* offsets, InterfaceEntry* interfaces);
    void ResetIndex();
    void ResetTexts();
    View ViewAt(ULONG index);
    View ViewOf(const UCHAR* descriptor);
    // Whether the descriptor is of the kind and at least as long as the kind's minimum under
    // `rules` (a ClassRules value); standard kinds have no subtype and match any rules.
    static bool IsKind(const View& v, UCHAR rules, UCHAR type, UCHAR subtype);
    static bool IsKind(const View& v, UCHAR type);
    static bool IsInterface(const View& v);
    static bool IsEndpoint(const View& v);
    static bool EndsInterface(const View& v);
    USHORT ClassWord(const View& interfaceDescriptor);
    // Sorted interface entries with this number: [first, first + count).
    ULONG InterfaceRange(UCHAR number, ULONG* first);

    LONG AudioControlIndex(ULONG function);
    ULONG HeaderOf(LONG ac);
    ULONG VersionOf(LONG ac);
    View AssociationOf(LONG ac);
    // Calls visit(interface number) for each member in order until it answers false.
    template <typename Visit> void ForEachMember(LONG ac, Visit&& visit);
    ULONG MemberCountOf(LONG ac);
    // The number of members of the class; the `wanted`-th one's number goes to `number`.
    ULONG StreamingOf(LONG ac, USHORT classWord, ULONG wanted, UCHAR* number);
    // The number of configurations of the kind; the `wanted`-th one's function goes to `function`.
    ULONG ConfigurationsOf(ULONG kind, ULONG wanted, ULONG* function);
    LONG EndpointIndex(LONG interfaceIndex, ULONG k);
    // Calls visit(index, view) for the interface's endpoints, at most bNumEndpoints of them.
    template <typename Visit> void ForEachEndpoint(LONG interfaceIndex, Visit&& visit);
    LONG FormatTypeIndex(LONG generalIndex);
    LONG FirstFormatIndex(ULONG function, UCHAR alternate);
    SampleFormat FormatOf(const View& format);
    ULONG RateListOf(const View& format, ULONG* base);
    bool ValidMidiInterface(LONG ms);
    LONG MidiEndpointIndex(LONG ms, ULONG direction, ULONG i);
    const UCHAR* FindMidiJack(LONG ms, UCHAR subtype, UCHAR jackId);
    // Calls visit(jack) for each port's jack in order until it answers false.
    template <typename Visit> void ForEachMidiPort(LONG ms, ULONG direction, Visit&& visit);
    LONG MidiInterfaceIndex(ULONG function, ULONG i);
    PWSTR JackText(const UCHAR* jackDescriptor, ULONG direction);
    // iChannelNames of the first streaming interface of the direction (class 2 and above), or 0.
    UCHAR ChannelNamesString(ULONG function, ULONG direction, UCHAR alternate);
    PWSTR ChannelNameText(UCHAR names, ULONG index);
    // The port names of a direction of the function, in one walk.
    void PortNames(ULONG function, ULONG direction, PWSTR* names, ULONG count);
    PCWSTR CachedText(PWSTR& cache, ULONG stringOffset);
    UCHAR DeviceByte(ULONG at);
    USHORT DeviceWord(ULONG at);

    // Configuration layer.
    AudioStreamerConfiguration* BuildAudioConfiguration(ULONG n);
    MidiStreamerConfiguration* BuildMidiConfiguration();
    PWSTR PortName(ULONG direction, ULONG port, PWSTR jackText);
    AudioStreamerConfiguration* SelectedAudio() { return GetAudioConfigurationAt(selectedAudio_); }
    MidiStreamerConfiguration* SelectedMidi() { return GetMidiConfigurationAt(selectedMidi_); }
    NTSTATUS SetChannelNames(ULONG direction, ULONG count, PCWSTR const* names);
    void DumpInterface(UCHAR number);
    void DumpEndpoint(LONG interfaceIndex, ULONG k);
    void DumpConfigurations();

    // Descriptor layer.
    const UCHAR* deviceDescriptor_ = nullptr;
    ULONG deviceBytes_ = 0;
    const UCHAR* configurationDescriptor_ = nullptr;
    ULONG blockEnd_ = 0;
    bool indexed_ = false;
    ULONG descriptorCount_ = 0;
    ULONG interfaceDescriptorCount_ = 0;
    ULONG* offsets_ = nullptr;             // descriptor offsets
    InterfaceEntry* interfaces_ = nullptr; // in descriptor order
    InterfaceEntry* byNumber_ = nullptr;   // by number, alternate setting, descriptor index
    WCHAR hardwareId_[22];
    PWSTR manufacturerName_ = nullptr;
    PWSTR productName_ = nullptr;
    PWSTR serialNumber_ = nullptr;
    ULONG interfaceOverrideCount_ = 0;
    const InterfaceOverride* interfaceOverrides_ = nullptr;
    IUsbStringSource* strings_ = nullptr;

    // Configuration layer.
    MidiStreamerConfiguration* midiConfiguration_ = nullptr;
    AudioStreamerConfiguration* audioConfigurations_[kMaxAudioConfigurations] = {};
    ULONG midiNaming_ = 0;
    bool spyPorts_ = false;
    LONG audioIdBase_ = 1;
    LONG midiIdBase_ = 1;
    ULONG selectedAudio_ = 0;
    ULONG selectedMidi_ = 0;
};
