// Builds USB descriptor blocks byte by byte: device, configuration, interface association,
// USB Audio Class 1 and 2 control and streaming descriptors, isochronous endpoints, USB-MIDI
// interfaces and string descriptors. Lengths that depend on what follows (wTotalLength of the
// configuration and of the class-specific headers, bNumInterfaces, bNumEndpoints) are filled in
// by Build(); every one of them can be overridden, and any bytes can be added raw, so that
// malformed and hostile blocks come from the same builder as sound ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor8
{
using Bytes = std::vector<uint8_t>;

namespace usb
{
constexpr uint8_t DEVICE = 1;
constexpr uint8_t CONFIGURATION = 2;
constexpr uint8_t STRING = 3;
constexpr uint8_t INTERFACE = 4;
constexpr uint8_t ENDPOINT = 5;
constexpr uint8_t INTERFACE_ASSOCIATION = 11;
constexpr uint8_t CS_INTERFACE = 0x24;
constexpr uint8_t CS_ENDPOINT = 0x25;

constexpr uint8_t CLASS_AUDIO = 1;
constexpr uint8_t SUBCLASS_AUDIOCONTROL = 1;
constexpr uint8_t SUBCLASS_AUDIOSTREAMING = 2;
constexpr uint8_t SUBCLASS_MIDISTREAMING = 3;
constexpr uint8_t PROTOCOL_UAC2 = 0x20;

constexpr uint8_t ISOCHRONOUS = 1;
constexpr uint8_t BULK = 2;
constexpr uint8_t INTERRUPT = 3;
constexpr uint8_t SYNC_ASYNCHRONOUS = 0x04;
constexpr uint8_t SYNC_ADAPTIVE = 0x08;
constexpr uint8_t SYNC_SYNCHRONOUS = 0x0C;
constexpr uint8_t USAGE_FEEDBACK = 0x10;
constexpr uint8_t USAGE_IMPLICIT_FEEDBACK = 0x20;
constexpr uint8_t DIR_IN = 0x80;

constexpr uint16_t TERMINAL_USB_STREAMING = 0x0101;
constexpr uint16_t TERMINAL_MICROPHONE = 0x0201;
constexpr uint16_t TERMINAL_SPEAKER = 0x0301;
constexpr uint16_t TERMINAL_HEADPHONES = 0x0302;
constexpr uint16_t TERMINAL_LINE = 0x0603;

constexpr uint8_t JACK_EMBEDDED = 1;
constexpr uint8_t JACK_EXTERNAL = 2;
} // namespace usb

struct DeviceDescriptorFields
{
    uint16_t bcdUSB = 0x0200;
    uint8_t deviceClass = 0xEF; // miscellaneous, with interface association
    uint8_t deviceSubClass = 0x02;
    uint8_t deviceProtocol = 0x01;
    uint8_t maxPacketSize0 = 64;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0x0100;
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
    uint8_t numConfigurations = 1;
};

Bytes DeviceDescriptor(const DeviceDescriptorFields& fields);
// A string descriptor: bLength, type 3, the text as UTF-16 little-endian (at most 126 units).
Bytes StringDescriptor(std::u16string_view text);
// String descriptor 0: the supported language ids.
Bytes LanguageDescriptor(const std::vector<uint16_t>& languages = {0x0409});

class ConfigurationBuilder
{
public:
    explicit ConfigurationBuilder(uint8_t configurationValue = 1, uint8_t attributes = 0x80,
                                  uint8_t maxPower = 250, uint8_t iConfiguration = 0);

    // ---- Any descriptor ----
    // bLength and bDescriptorType followed by the body.
    ConfigurationBuilder& Descriptor(uint8_t type, const Bytes& body);
    // Bytes appended exactly as given; counted as one descriptor for ClaimLength.
    ConfigurationBuilder& Raw(const Bytes& bytes);
    // The last descriptor's bLength byte says `length`; its bytes stay as built.
    ConfigurationBuilder& ClaimLength(uint8_t length);
    // The configuration's wTotalLength says `length` instead of the real size.
    ConfigurationBuilder& ClaimTotalLength(uint16_t length);
    // The configuration's bNumInterfaces.
    ConfigurationBuilder& ClaimInterfaceCount(uint8_t count);
    // The last interface descriptor's bNumEndpoints.
    ConfigurationBuilder& ClaimEndpointCount(uint8_t count);
    // The wTotalLength of the last class-specific AudioControl or MIDIStreaming header.
    ConfigurationBuilder& ClaimHeaderTotalLength(uint16_t length);

    // ---- Standard descriptors ----
    ConfigurationBuilder& Association(uint8_t firstInterface, uint8_t interfaceCount,
                                      uint8_t functionClass = 1, uint8_t functionSubClass = 0,
                                      uint8_t functionProtocol = usb::PROTOCOL_UAC2, uint8_t iFunction = 0);
    // bNumEndpoints counts the endpoint descriptors up to the next interface descriptor.
    ConfigurationBuilder& Interface(uint8_t number, uint8_t alternate, uint8_t interfaceClass,
                                    uint8_t interfaceSubClass, uint8_t interfaceProtocol = 0,
                                    uint8_t iInterface = 0);
    ConfigurationBuilder& Endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacketSize,
                                   uint8_t interval);
    // The 9-byte form of audio class 1 and USB-MIDI 1.0 endpoints.
    ConfigurationBuilder& AudioEndpoint(uint8_t address, uint8_t attributes, uint16_t maxPacketSize,
                                        uint8_t interval, uint8_t refresh = 0, uint8_t synchAddress = 0);

    // ---- Audio control, class 1 ----
    // bInCollection and baInterfaceNr from the list; wTotalLength covers the class-specific block.
    ConfigurationBuilder& Uac1Header(const std::vector<uint8_t>& streamingInterfaces,
                                     uint16_t bcdADC = 0x0100);
    ConfigurationBuilder& Uac1InputTerminal(uint8_t id, uint16_t terminalType, uint8_t channels,
                                            uint16_t channelConfig = 0, uint8_t iChannelNames = 0,
                                            uint8_t assocTerminal = 0, uint8_t iTerminal = 0);
    ConfigurationBuilder& Uac1OutputTerminal(uint8_t id, uint16_t terminalType, uint8_t sourceId,
                                             uint8_t assocTerminal = 0, uint8_t iTerminal = 0);
    // One control word per channel, master first, each `controlSize` bytes.
    ConfigurationBuilder& Uac1FeatureUnit(uint8_t id, uint8_t sourceId, uint8_t controlSize,
                                          const std::vector<uint16_t>& controls, uint8_t iFeature = 0);

    // ---- Audio control, class 2 ----
    ConfigurationBuilder& Uac2Header(uint16_t bcdADC = 0x0200, uint8_t category = 0x08, uint8_t controls = 0);
    ConfigurationBuilder& Uac2ClockSource(uint8_t id, uint8_t attributes, uint8_t controls,
                                          uint8_t assocTerminal = 0, uint8_t iClockSource = 0);
    ConfigurationBuilder& Uac2ClockSelector(uint8_t id, const std::vector<uint8_t>& sources,
                                            uint8_t controls = 0, uint8_t iClockSelector = 0);
    ConfigurationBuilder& Uac2InputTerminal(uint8_t id, uint16_t terminalType, uint8_t clockId,
                                            uint8_t channels, uint32_t channelConfig = 0,
                                            uint8_t iChannelNames = 0, uint16_t controls = 0,
                                            uint8_t assocTerminal = 0, uint8_t iTerminal = 0);
    ConfigurationBuilder& Uac2OutputTerminal(uint8_t id, uint16_t terminalType, uint8_t sourceId,
                                             uint8_t clockId, uint16_t controls = 0,
                                             uint8_t assocTerminal = 0, uint8_t iTerminal = 0);
    // One 32-bit control word per channel, master first.
    ConfigurationBuilder& Uac2FeatureUnit(uint8_t id, uint8_t sourceId, const std::vector<uint32_t>& controls,
                                          uint8_t iFeature = 0);

    // ---- Audio streaming, class 1 ----
    ConfigurationBuilder& Uac1General(uint8_t terminalLink, uint8_t delay = 1, uint16_t formatTag = 0x0001);
    // Type I (and with formatType 3, Type III): discrete rates, or a continuous range when
    // `rates` is empty (lower and upper from `continuous`).
    ConfigurationBuilder& Uac1FormatType(uint8_t formatType, uint8_t channels, uint8_t subframeSize,
                                         uint8_t bitResolution, const std::vector<uint32_t>& rates,
                                         std::pair<uint32_t, uint32_t> continuous = {8000, 96000});
    ConfigurationBuilder& Uac1FormatTypeII(uint16_t maxBitRate, uint16_t samplesPerFrame,
                                           const std::vector<uint32_t>& rates);
    // Class-specific isochronous endpoint, 7 bytes.
    ConfigurationBuilder& Uac1IsoEndpoint(uint8_t attributes = 0x01, uint8_t lockDelayUnits = 0,
                                          uint16_t lockDelay = 0);

    // ---- Audio streaming, class 2 ----
    ConfigurationBuilder& Uac2General(uint8_t terminalLink, uint8_t channels, uint8_t formatType = 1,
                                      uint32_t formats = 0x00000001, uint32_t channelConfig = 0,
                                      uint8_t iChannelNames = 0, uint8_t controls = 0);
    // Type I or Type III, 6 bytes.
    ConfigurationBuilder& Uac2FormatType(uint8_t formatType, uint8_t subslotSize, uint8_t bitResolution);
    // Class-specific isochronous endpoint, 8 bytes.
    ConfigurationBuilder& Uac2IsoEndpoint(uint8_t attributes = 0, uint8_t controls = 0,
                                          uint8_t lockDelayUnits = 0, uint16_t lockDelay = 0);

    // ---- USB-MIDI ----
    // wTotalLength covers everything up to the next interface descriptor.
    ConfigurationBuilder& MidiHeader(uint16_t bcdMSC = 0x0100);
    ConfigurationBuilder& MidiInJack(uint8_t jackType, uint8_t id, uint8_t iJack = 0);
    // Input pins as (source id, source pin) pairs.
    ConfigurationBuilder& MidiOutJack(uint8_t jackType, uint8_t id,
                                      const std::vector<std::pair<uint8_t, uint8_t>>& sources,
                                      uint8_t iJack = 0);
    // Class-specific MS_GENERAL endpoint with its embedded jacks.
    ConfigurationBuilder& MidiEndpoint(const std::vector<uint8_t>& embeddedJacks);

    // The block with every derived length in place.
    Bytes Build() const;
    // Offset of descriptor `k` (0 = the configuration descriptor) in the built block.
    size_t OffsetOf(size_t k) const;
    size_t DescriptorCount() const { return pieces_.size() + 1; }

private:
    enum class Kind
    {
        Other,
        Interface,
        Endpoint,
        AudioControlHeader,
        MidiHeader,
    };
    struct Piece
    {
        Kind kind;
        Bytes bytes;
        size_t totalField = 0; // offset of a header's wTotalLength
        std::optional<uint8_t> claimedLength;
        std::optional<uint8_t> claimedEndpoints;
        std::optional<uint16_t> claimedHeaderTotal;
    };

    ConfigurationBuilder& Add(Kind kind, Bytes bytes);
    Piece* Last(Kind kind);

    uint8_t configurationValue_;
    uint8_t attributes_;
    uint8_t maxPower_;
    uint8_t iConfiguration_;
    std::optional<uint16_t> claimedTotal_;
    std::optional<uint8_t> claimedInterfaces_;
    std::vector<Piece> pieces_;
};

// ---- Whole functions -------------------------------------------------------------------------

enum class AudioClass
{
    Uac1,
    Uac2,
};

struct AudioStream
{
    bool capture = false; // an IN (device to host) stream
    uint8_t channels = 2;
    uint8_t subslotBytes = 3;
    uint8_t bitResolution = 24;
    uint8_t formatType = 1; // 1 PCM, 3 Type III
    // Audio class 1: the discrete rates of the format; empty means a continuous range.
    std::vector<uint32_t> rates;
    bool explicitFeedback = false; // an OUT stream gets an isochronous feedback IN endpoint
    uint8_t channelNamesString = 0;
    uint8_t alternateSettings = 1; // the format is repeated on alternate settings 1..n
    uint16_t maxPacketSize = 0;    // 0: from channels, subslot size and 7 samples per packet
};

struct MidiPorts
{
    uint8_t renderPorts = 1;  // host to device: embedded MIDI IN jacks on the bulk OUT endpoint
    uint8_t capturePorts = 1; // device to host: embedded MIDI OUT jacks on the bulk IN endpoint
    std::vector<uint8_t> renderJackStrings;
    std::vector<uint8_t> captureJackStrings;
    uint16_t bcdMSC = 0x0100;
};

struct AudioFunction
{
    AudioClass audioClass = AudioClass::Uac2;
    std::vector<AudioStream> streams;
    std::optional<MidiPorts> midi;
    bool association = true; // audio class 2 only: an IAD before the AudioControl interface
    uint8_t clockId = 0x29;
    uint8_t clockAttributes = 0x03; // internal programmable clock
    uint8_t clockString = 0;
};

// Appends the function's interfaces, numbered from `firstInterface`, with endpoint addresses
// from `nextEndpoint` upwards (advanced past the ones used). Returns the interface count.
uint8_t AppendAudioFunction(ConfigurationBuilder& builder, uint8_t firstInterface,
                            const AudioFunction& function, uint8_t& nextEndpoint);

// ---- A device's whole descriptor set -----------------------------------------------------------

struct DescriptorSet
{
    Bytes device;
    Bytes configuration;
    std::map<uint8_t, std::u16string> strings;
    std::vector<uint32_t> sampleRates; // what the clock's range request answers (audio class 2)

    // String descriptor `index` as the device returns it; empty when it has none.
    Bytes StringDescriptorAt(uint8_t index) const;
};

// A device of one configuration holding the given functions, with the given strings.
DescriptorSet MakeDescriptorSet(const DeviceDescriptorFields& device,
                                const std::vector<AudioFunction>& functions,
                                std::map<uint8_t, std::u16string> strings = {});
} // namespace vantor8
