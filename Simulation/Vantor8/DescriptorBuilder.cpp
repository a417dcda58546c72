/*
 * Turns calls that name USB descriptors into the byte blocks a device returns. The builder's
 * methods append pieces in call order, and Build joins them behind a configuration descriptor,
 * filling in endpoint counts, class-specific totals and the overall length from what was added. A
 * claimed value replaces the computed one, so a block can be made to lie about itself while its
 * real bytes stay put; claims on a piece must follow the call that adds it. AppendAudioFunction
 * drives the builder through a whole audio function, and MakeDescriptorSet chains several,
 * carrying the next interface number and endpoint number from one to the next.
 */
#include "Simulation/Vantor8/DescriptorBuilder.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace vantor8
{
namespace
{
// USB puts the low byte first whatever the host's byte order: 0x1234 is appended as 34 12. Put24
// and Put32 build on this.
void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// The size of a sampling rate in the class 1 format descriptors: 48000 is 0x00BB80 and is appended
// as 80 BB 00. Bits above the 24th are dropped.
void Put24(Bytes& b, uint32_t v)
{
    Put16(b, static_cast<uint16_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 16));
}

void Put32(Bytes& b, uint32_t v)
{
    Put16(b, static_cast<uint16_t>(v));
    Put16(b, static_cast<uint16_t>(v >> 16));
}

// Overwrites two bytes already in the block, for totals known only once everything is added. The
// checked access throws if the field lies outside the block.
void Set16(Bytes& b, size_t at, uint16_t v)
{
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

// Puts the length and type bytes in front of a body. The length counts those two bytes as well and
// has to fit in one byte, so a body may have at most 253 bytes; a longer one throws.
Bytes WithHeader(uint8_t type, const Bytes& body)
{
    if (body.size() + 2 > 255)
        throw std::length_error("descriptor longer than 255 bytes");
    // Sized once: GCC 12 at -O3 misreads a push_back followed by an insert as an overflow.
    Bytes b(body.size() + 2);
    b[0] = static_cast<uint8_t>(body.size() + 2);
    b[1] = type;
    std::copy(body.begin(), body.end(), b.begin() + 2);
    return b;
}
} // namespace

// The fields come to 16 bytes, so the descriptor is 18 long. Their order is fixed by USB and must
// not follow a reordering of the struct.
Bytes DeviceDescriptor(const DeviceDescriptorFields& f)
{
    Bytes body;
    Put16(body, f.bcdUSB);
    body.push_back(f.deviceClass);
    body.push_back(f.deviceSubClass);
    body.push_back(f.deviceProtocol);
    body.push_back(f.maxPacketSize0);
    Put16(body, f.vendorId);
    Put16(body, f.productId);
    Put16(body, f.bcdDevice);
    body.push_back(f.iManufacturer);
    body.push_back(f.iProduct);
    body.push_back(f.iSerialNumber);
    body.push_back(f.numConfigurations);
    return WithHeader(usb::DEVICE, body);
}

Bytes StringDescriptor(std::u16string_view text)
{
    Bytes body;
    // 126 UTF-16 units take 252 bytes and 254 with the header, the most that fits since 255 is
    // odd. Longer text is cut without an error, and the cut can split a surrogate pair.
    for (char16_t c : text.substr(0, 126))
        Put16(body, c);
    return WithHeader(usb::STRING, body);
}

// The answer for string index 0: the same descriptor type as a text, but with language ids in
// place of characters.
Bytes LanguageDescriptor(const std::vector<uint16_t>& languages)
{
    Bytes body;
    for (uint16_t l : languages)
        Put16(body, l);
    return WithHeader(usb::STRING, body);
}

ConfigurationBuilder::ConfigurationBuilder(uint8_t configurationValue, uint8_t attributes, uint8_t maxPower,
                                           uint8_t iConfiguration)
    : configurationValue_(configurationValue), attributes_(attributes), maxPower_(maxPower),
      iConfiguration_(iConfiguration)
{
}

ConfigurationBuilder& ConfigurationBuilder::Add(Kind kind, Bytes bytes)
{
    pieces_.push_back(Piece{kind, std::move(bytes)});
    return *this;
}

// Searches from the end, so a claim lands on the piece of that kind added most recently, even when
// others came after it. Throws when there is none. The pointer is into pieces_, so it must be used
// before another piece is added.
ConfigurationBuilder::Piece* ConfigurationBuilder::Last(Kind kind)
{
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it)
        if (it->kind == kind)
            return &*it;
    throw std::logic_error("no such descriptor to claim a value for");
}

ConfigurationBuilder& ConfigurationBuilder::Descriptor(uint8_t type, const Bytes& body)
{
    return Add(Kind::Other, WithHeader(type, body));
}

// Takes the bytes as they are, with no header added or checked, which allows truncated or
// malformed descriptors. Build treats them as Other: an endpoint added this way isn't counted for
// its interface, and an interface added this way doesn't start a new one.
ConfigurationBuilder& ConfigurationBuilder::Raw(const Bytes& bytes)
{
    return Add(Kind::Other, bytes);
}

ConfigurationBuilder& ConfigurationBuilder::ClaimLength(uint8_t length)
{
    if (pieces_.empty())
        throw std::logic_error("no descriptor to claim a length for");
    // Stored beside the bytes rather than written into them. Build changes the first byte alone,
    // so the piece keeps its real size and the totals still count that size.
    pieces_.back().claimedLength = length;
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::ClaimTotalLength(uint16_t length)
{
    claimedTotal_ = length;
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::ClaimInterfaceCount(uint8_t count)
{
    claimedInterfaces_ = count;
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::ClaimEndpointCount(uint8_t count)
{
    // Applies to the latest interface, so it may be called after that interface's endpoints have
    // been added.
    Last(Kind::Interface)->claimedEndpoints = count;
    return *this;
}

// Audio control and MIDI headers both carry such a total, so whichever of the two was added last
// receives the claim.
ConfigurationBuilder& ConfigurationBuilder::ClaimHeaderTotalLength(uint16_t length)
{
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it)
        if (it->kind == Kind::AudioControlHeader || it->kind == Kind::MidiHeader)
        {
            it->claimedHeaderTotal = length;
            return *this;
        }
    throw std::logic_error("no class-specific header to claim a length for");
}

// ---- Standard ------------------------------------------------------------------------------------

ConfigurationBuilder& ConfigurationBuilder::Association(uint8_t firstInterface, uint8_t interfaceCount,
                                                        uint8_t functionClass, uint8_t functionSubClass,
                                                        uint8_t functionProtocol, uint8_t iFunction)
{
    return Descriptor(usb::INTERFACE_ASSOCIATION, {firstInterface, interfaceCount, functionClass,
                                                   functionSubClass, functionProtocol, iFunction});
}

ConfigurationBuilder& ConfigurationBuilder::Interface(uint8_t number, uint8_t alternate,
                                                      uint8_t interfaceClass, uint8_t interfaceSubClass,
                                                      uint8_t interfaceProtocol, uint8_t iInterface)
{
    // The 0 is the endpoint count, at byte 4 of the finished descriptor; Build fills it in once
    // the endpoints that follow are known.
    return Add(Kind::Interface,
               WithHeader(usb::INTERFACE, {number, alternate, 0, interfaceClass, interfaceSubClass,
                                           interfaceProtocol, iInterface}));
}

ConfigurationBuilder& ConfigurationBuilder::Endpoint(uint8_t address, uint8_t attributes,
                                                     uint16_t maxPacketSize, uint8_t interval)
{
    Bytes body{address, attributes};
    Put16(body, maxPacketSize);
    body.push_back(interval);
    return Add(Kind::Endpoint, WithHeader(usb::ENDPOINT, body));
}

// The nine-byte form of the audio class, with refresh and synchAddress after the seven bytes that
// Endpoint writes. It has the same kind as the short form, so Build counts both alike.
ConfigurationBuilder& ConfigurationBuilder::AudioEndpoint(uint8_t address, uint8_t attributes,
                                                          uint16_t maxPacketSize, uint8_t interval,
                                                          uint8_t refresh, uint8_t synchAddress)
{
    Bytes body{address, attributes};
    Put16(body, maxPacketSize);
    body.push_back(interval);
    body.push_back(refresh);
    body.push_back(synchAddress);
    return Add(Kind::Endpoint, WithHeader(usb::ENDPOINT, body));
}

// ---- Audio control, class 1 ------------------------------------------------------------------------

ConfigurationBuilder& ConfigurationBuilder::Uac1Header(const std::vector<uint8_t>& streamingInterfaces,
                                                       uint16_t bcdADC)
{
    Bytes body{0x01};
    Put16(body, bcdADC);
    Put16(body, 0); // wTotalLength, at Build
    body.push_back(static_cast<uint8_t>(streamingInterfaces.size()));
    body.insert(body.end(), streamingInterfaces.begin(), streamingInterfaces.end());
    Add(Kind::AudioControlHeader, WithHeader(usb::CS_INTERFACE, body));
    // Offset of the total within the finished descriptor: length, type and subtype take bytes 0 to
    // 2 and bcdADC bytes 3 and 4. Build writes there, so the offset must move if a field is put in
    // front.
    pieces_.back().totalField = 5;
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac1InputTerminal(uint8_t id, uint16_t terminalType,
                                                              uint8_t channels, uint16_t channelConfig,
                                                              uint8_t iChannelNames, uint8_t assocTerminal,
                                                              uint8_t iTerminal)
{
    Bytes body{0x02, id};
    Put16(body, terminalType);
    body.push_back(assocTerminal);
    body.push_back(channels);
    Put16(body, channelConfig);
    body.push_back(iChannelNames);
    body.push_back(iTerminal);
    return Descriptor(usb::CS_INTERFACE, body);
}

ConfigurationBuilder& ConfigurationBuilder::Uac1OutputTerminal(uint8_t id, uint16_t terminalType,
                                                               uint8_t sourceId, uint8_t assocTerminal,
                                                               uint8_t iTerminal)
{
    Bytes body{0x03, id};
    Put16(body, terminalType);
    body.push_back(assocTerminal);
    body.push_back(sourceId);
    body.push_back(iTerminal);
    return Descriptor(usb::CS_INTERFACE, body);
}

ConfigurationBuilder& ConfigurationBuilder::Uac1FeatureUnit(uint8_t id, uint8_t sourceId, uint8_t controlSize,
                                                            const std::vector<uint16_t>& controls,
                                                            uint8_t iFeature)
{
    Bytes body{0x06, id, sourceId, controlSize};
    for (uint16_t c : controls)
    {
        body.push_back(static_cast<uint8_t>(c));
        // A control size of 1 keeps the low byte of each mask; a larger one writes both bytes.
        if (controlSize > 1)
            body.push_back(static_cast<uint8_t>(c >> 8));
    }
    body.push_back(iFeature);
    return Descriptor(usb::CS_INTERFACE, body);
}

// ---- Audio control, class 2 ------------------------------------------------------------------------

ConfigurationBuilder& ConfigurationBuilder::Uac2Header(uint16_t bcdADC, uint8_t category, uint8_t controls)
{
    Bytes body{0x01};
    Put16(body, bcdADC);
    body.push_back(category);
    Put16(body, 0); // wTotalLength, at Build
    body.push_back(controls);
    Add(Kind::AudioControlHeader, WithHeader(usb::CS_INTERFACE, body));
    // One further than in class 1, because the category byte stands before the total.
    pieces_.back().totalField = 6;
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac2ClockSource(uint8_t id, uint8_t attributes, uint8_t controls,
                                                            uint8_t assocTerminal, uint8_t iClockSource)
{
    return Descriptor(usb::CS_INTERFACE, {0x0A, id, attributes, controls, assocTerminal, iClockSource});
}

ConfigurationBuilder& ConfigurationBuilder::Uac2ClockSelector(uint8_t id, const std::vector<uint8_t>& sources,
                                                              uint8_t controls, uint8_t iClockSelector)
{
    // The count precedes the ids, and the two bytes after the ids are found by it, so it has to be
    // taken from the same list.
    Bytes body{0x0B, id, static_cast<uint8_t>(sources.size())};
    for (uint8_t source : sources) // a loop: GCC 12 at -O3 misreads insert here as an overflow
        body.push_back(source);
    body.push_back(controls);
    body.push_back(iClockSelector);
    return Descriptor(usb::CS_INTERFACE, body);
}

ConfigurationBuilder& ConfigurationBuilder::Uac2InputTerminal(uint8_t id, uint16_t terminalType,
                                                              uint8_t clockId, uint8_t channels,
                                                              uint32_t channelConfig, uint8_t iChannelNames,
                                                              uint16_t controls, uint8_t assocTerminal,
                                                              uint8_t iTerminal)
{
    Bytes body{0x02, id};
    Put16(body, terminalType);
    body.push_back(assocTerminal);
    body.push_back(clockId);
    body.push_back(channels);
    Put32(body, channelConfig);
    body.push_back(iChannelNames);
    Put16(body, controls);
    body.push_back(iTerminal);
    return Descriptor(usb::CS_INTERFACE, body);
}

ConfigurationBuilder& ConfigurationBuilder::Uac2OutputTerminal(uint8_t id, uint16_t terminalType,
                                                               uint8_t sourceId, uint8_t clockId,
                                                               uint16_t controls, uint8_t assocTerminal,
                                                               uint8_t iTerminal)
{
    Bytes body{0x03, id};
    Put16(body, terminalType);
    body.push_back(assocTerminal);
    body.push_back(sourceId);
    body.push_back(clockId);
    Put16(body, controls);
    body.push_back(iTerminal);
    return Descriptor(usb::CS_INTERFACE, body);
}

// Unlike class 1 there is no size byte, as each mask takes 4 bytes. With three masks the
// descriptor is 2 + 3 + 12 + 1 = 18 bytes long.
ConfigurationBuilder& ConfigurationBuilder::Uac2FeatureUnit(uint8_t id, uint8_t sourceId,
                                                            const std::vector<uint32_t>& controls,
                                                            uint8_t iFeature)
{
    Bytes body{0x06, id, sourceId};
    for (uint32_t c : controls)
        Put32(body, c);
    body.push_back(iFeature);
    return Descriptor(usb::CS_INTERFACE, body);
}

// ---- Audio streaming, class 1 ----------------------------------------------------------------------

ConfigurationBuilder& ConfigurationBuilder::Uac1General(uint8_t terminalLink, uint8_t delay,
                                                        uint16_t formatTag)
{
    Bytes body{0x01, terminalLink, delay};
    Put16(body, formatTag);
    return Descriptor(usb::CS_INTERFACE, body);
}

ConfigurationBuilder& ConfigurationBuilder::Uac1FormatType(uint8_t formatType, uint8_t channels,
                                                           uint8_t subframeSize, uint8_t bitResolution,
                                                           const std::vector<uint32_t>& rates,
                                                           std::pair<uint32_t, uint32_t> continuous)
{
    // The last byte is the number of rates. A count of 0 tells the reader that a lowest and a
    // highest rate follow instead of a list, so an empty list writes the continuous pair and any
    // other list leaves it unused.
    Bytes body{0x02, formatType, channels, subframeSize, bitResolution, static_cast<uint8_t>(rates.size())};
    if (rates.empty())
    {
        Put24(body, continuous.first);
        Put24(body, continuous.second);
    }
    for (uint32_t r : rates)
        Put24(body, r);
    return Descriptor(usb::CS_INTERFACE, body);
}

ConfigurationBuilder& ConfigurationBuilder::Uac1FormatTypeII(uint16_t maxBitRate, uint16_t samplesPerFrame,
                                                             const std::vector<uint32_t>& rates)
{
    Bytes body{0x02, 0x02};
    Put16(body, maxBitRate);
    Put16(body, samplesPerFrame);
    body.push_back(static_cast<uint8_t>(rates.size()));
    for (uint32_t r : rates)
        Put24(body, r);
    return Descriptor(usb::CS_INTERFACE, body);
}

ConfigurationBuilder& ConfigurationBuilder::Uac1IsoEndpoint(uint8_t attributes, uint8_t lockDelayUnits,
                                                            uint16_t lockDelay)
{
    Bytes body{0x01, attributes, lockDelayUnits};
    Put16(body, lockDelay);
    return Descriptor(usb::CS_ENDPOINT, body);
}

// ---- Audio streaming, class 2 ----------------------------------------------------------------------

ConfigurationBuilder& ConfigurationBuilder::Uac2General(uint8_t terminalLink, uint8_t channels,
                                                        uint8_t formatType, uint32_t formats,
                                                        uint32_t channelConfig, uint8_t iChannelNames,
                                                        uint8_t controls)
{
    // The byte order differs from the parameter order: controls is the last parameter but stands
    // third after the subtype's link, before the format type.
    Bytes body{0x01, terminalLink, controls, formatType};
    Put32(body, formats);
    body.push_back(channels);
    Put32(body, channelConfig);
    body.push_back(iChannelNames);
    return Descriptor(usb::CS_INTERFACE, body);
}

ConfigurationBuilder& ConfigurationBuilder::Uac2FormatType(uint8_t formatType, uint8_t subslotSize,
                                                           uint8_t bitResolution)
{
    return Descriptor(usb::CS_INTERFACE, {0x02, formatType, subslotSize, bitResolution});
}

ConfigurationBuilder& ConfigurationBuilder::Uac2IsoEndpoint(uint8_t attributes, uint8_t controls,
                                                            uint8_t lockDelayUnits, uint16_t lockDelay)
{
    Bytes body{0x01, attributes, controls, lockDelayUnits};
    Put16(body, lockDelay);
    return Descriptor(usb::CS_ENDPOINT, body);
}

// ---- USB-MIDI --------------------------------------------------------------------------------------

ConfigurationBuilder& ConfigurationBuilder::MidiHeader(uint16_t bcdMSC)
{
    Bytes body{0x01};
    Put16(body, bcdMSC);
    Put16(body, 0); // wTotalLength, at Build
    Add(Kind::MidiHeader, WithHeader(usb::CS_INTERFACE, body));
    // The same offset as in the class 1 audio header: three leading bytes, then the two of bcdMSC.
    pieces_.back().totalField = 5;
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::MidiInJack(uint8_t jackType, uint8_t id, uint8_t iJack)
{
    return Descriptor(usb::CS_INTERFACE, {0x02, jackType, id, iJack});
}

ConfigurationBuilder&
ConfigurationBuilder::MidiOutJack(uint8_t jackType, uint8_t id,
                                  const std::vector<std::pair<uint8_t, uint8_t>>& sources, uint8_t iJack)
{
    Bytes body{0x03, jackType, id, static_cast<uint8_t>(sources.size())};
    // Each source is a pair of jack id and output pin on that jack, two bytes per entry, whereas
    // the count before them is in pairs.
    for (auto [source, pin] : sources)
    {
        body.push_back(source);
        body.push_back(pin);
    }
    body.push_back(iJack);
    return Descriptor(usb::CS_INTERFACE, body);
}

// Belongs straight after the bulk endpoint it describes, since a reader ties it to the endpoint
// before it. The order of the jacks decides which virtual cable each one gets, the first being
// cable 0.
ConfigurationBuilder& ConfigurationBuilder::MidiEndpoint(const std::vector<uint8_t>& embeddedJacks)
{
    Bytes body{0x01, static_cast<uint8_t>(embeddedJacks.size())};
    for (uint8_t jack : embeddedJacks) // a loop: GCC 12 at -O3 misreads insert here as an overflow
        body.push_back(jack);
    return Descriptor(usb::CS_ENDPOINT, body);
}

// ---- Build -----------------------------------------------------------------------------------------

size_t ConfigurationBuilder::OffsetOf(size_t k) const
{
    size_t offset = 0;
    if (k == 0)
        return 0;
    offset = 9;
    for (size_t i = 0; i + 1 < k && i < pieces_.size(); ++i)
        offset += pieces_[i].bytes.size();
    return offset;
}

// Works out the computed fields in one pass over the pieces, then joins them. An interface's
// endpoints and a header's block both come after it, so each piece looks ahead, never back.
Bytes ConfigurationBuilder::Build() const
{
    // The fields are patched in a copy, so Build leaves the builder as it was and can be called
    // again after more pieces or claims.
    std::vector<Piece> pieces = pieces_;
    std::set<uint8_t> interfaceNumbers;

    for (size_t i = 0; i < pieces.size(); ++i)
    {
        Piece& p = pieces[i];
        if (p.kind == Kind::Interface)
        {
            // Byte 2 is the interface number. Alternate settings repeat it, and the set keeps it
            // once: interface 1 with alternates 0 and 1 counts as one interface.
            interfaceNumbers.insert(p.bytes[2]);
            uint8_t endpoints = 0;
            // Stops at the next interface piece, and an alternate setting is one too, so each
            // alternate gets a count of its own.
            for (size_t j = i + 1; j < pieces.size() && pieces[j].kind != Kind::Interface; ++j)
                endpoints += pieces[j].kind == Kind::Endpoint;
            p.bytes[4] = p.claimedEndpoints.value_or(endpoints);
        }
        else if (p.kind == Kind::AudioControlHeader || p.kind == Kind::MidiHeader)
        {
            // The AudioControl block ends at the first standard descriptor; the MIDIStreaming
            // block also covers the endpoints, up to the next interface.
            size_t total = p.bytes.size();
            // The header counts itself. A class 2 header of 9 bytes, a clock source of 8, an input
            // terminal of 17 and an output terminal of 12 give 46.
            for (size_t j = i + 1; j < pieces.size() && pieces[j].kind != Kind::Interface; ++j)
            {
                // Byte 1 is the descriptor type. A raw piece of fewer than two bytes has none to
                // look at and is counted in the block.
                if (p.kind == Kind::AudioControlHeader && pieces[j].bytes.size() > 1 &&
                    pieces[j].bytes[1] != usb::CS_INTERFACE)
                    break;
                total += pieces[j].bytes.size();
            }
            // The cast can't hide an overflow: the block is part of the whole configuration, and a
            // configuration above 65535 bytes throws further down.
            Set16(p.bytes, p.totalField, p.claimedHeaderTotal.value_or(static_cast<uint16_t>(total)));
        }
        // Done last and on byte 0 alone, after the sums have been taken from real sizes.
        if (p.claimedLength && !p.bytes.empty())
            p.bytes[0] = *p.claimedLength;
    }

    Bytes out{9, usb::CONFIGURATION, 0, 0, 0, configurationValue_, iConfiguration_, attributes_, maxPower_};
    for (const Piece& p : pieces)
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    // The real size is checked even when a total is claimed, so a claim doesn't lift the limit.
    if (out.size() > 0xFFFF)
        throw std::length_error("configuration block longer than 65535 bytes");
    // The total includes the nine bytes of the configuration descriptor: one interface and one
    // short endpoint make 9 + 9 + 7 = 25.
    Set16(out, 2, claimedTotal_.value_or(static_cast<uint16_t>(out.size())));
    out[4] = claimedInterfaces_.value_or(static_cast<uint8_t>(interfaceNumbers.size()));
    return out;
}

// ---- Whole functions -------------------------------------------------------------------------------

namespace
{
// An explicit size in the stream wins and isn't capped. Otherwise the size is frames per packet
// times channels times bytes per sample: class 2 with 8 channels of 4 bytes gives 7 * 8 * 4 = 224.
uint16_t PacketSize(const AudioStream& s, AudioClass audioClass)
{
    if (s.maxPacketSize)
        return s.maxPacketSize;
    // Audio class 2 runs at high speed, 8 packets a millisecond: 7 frames leave room above
    // 48 kHz / 8. Audio class 1 at full speed carries a whole millisecond per packet.
    uint32_t frames = 7;
    if (audioClass == AudioClass::Uac1)
    {
        uint32_t top = s.rates.empty() ? 96000 : *std::max_element(s.rates.begin(), s.rates.end());
        // One frame more than the whole thousands: 44100 gives 45, which holds the 44.1 frames of
        // a millisecond, and 48000 gives 49. An empty list stands for a continuous range and is
        // sized for 96000, so 97.
        frames = top / 1000 + 1;
    }
    // 1024 bytes is the most a single isochronous transaction carries, so larger products are cut
    // to it.
    return static_cast<uint16_t>(std::min<uint32_t>(1024, frames * s.channels * s.subslotBytes));
}

// Hands out endpoint numbers 1 to 15 and then starts again at 1: 15 % 15 + 1 is 1. Number 0 is
// skipped because it belongs to the control endpoint. The direction bit is left to the caller.
uint8_t TakeEndpoint(uint8_t& next)
{
    uint8_t n = next;
    next = static_cast<uint8_t>(next % 15 + 1);
    return n;
}
} // namespace

// Lays out one function as a control interface at `first`, one interface per stream after it, and
// a MIDI interface last if there is one. With first = 0, two streams and MIDI, control is 0, the
// streams are 1 and 2, and MIDI is 3. The return value is the number of interfaces used, which the
// caller adds to `first` for the next function. nextEndpoint is advanced in place, so functions of
// one device draw from one sequence.
uint8_t AppendAudioFunction(ConfigurationBuilder& b, uint8_t first, const AudioFunction& fn,
                            uint8_t& nextEndpoint)
{
    const bool uac2 = fn.audioClass == AudioClass::Uac2;
    const uint8_t streamCount = static_cast<uint8_t>(fn.streams.size());
    const uint8_t interfaceCount = static_cast<uint8_t>(1 + streamCount + (fn.midi ? 1 : 0));
    const uint8_t protocol = uac2 ? usb::PROTOCOL_UAC2 : 0;
    const uint8_t midiInterface = static_cast<uint8_t>(first + 1 + streamCount);

    // The association must come before the first interface it groups, and its count covers the
    // control and MIDI interfaces too.
    if (uac2 && fn.association)
        b.Association(first, interfaceCount, usb::CLASS_AUDIO, 0, protocol);
    b.Interface(first, 0, usb::CLASS_AUDIO, usb::SUBCLASS_AUDIOCONTROL, protocol);

    // Terminal ids: stream i links through terminal 0x10 + 2i (its USB side) and 0x11 + 2i.
    auto usbTerminal = [](size_t i) { return static_cast<uint8_t>(0x10 + 2 * i); };
    if (uac2)
    {
        b.Uac2Header();
        b.Uac2ClockSource(fn.clockId, fn.clockAttributes, 0x07, 0, fn.clockString);
    }
    else
    {
        std::vector<uint8_t> members;
        // Class 1 names its member interfaces in the header. The control interface isn't listed,
        // hence one fewer than interfaceCount, but the MIDI interface is.
        for (uint8_t i = 0; i < interfaceCount - 1; ++i)
            members.push_back(static_cast<uint8_t>(first + 1 + i));
        b.Uac1Header(members);
    }
    for (size_t i = 0; i < fn.streams.size(); ++i)
    {
        const AudioStream& s = fn.streams[i];
        // Stream 1 gets 0x12 for the USB side and 0x13 for the outside. Sound enters at an input
        // terminal and leaves at an output terminal, so capture goes from 0x13 to 0x12 and render
        // from 0x12 to 0x13. The clock's id comes from the same id space and has to stay clear of
        // these.
        const uint8_t usbSide = usbTerminal(i);
        const uint8_t outside = static_cast<uint8_t>(usbSide + 1);
        if (uac2)
        {
            if (s.capture)
            {
                b.Uac2InputTerminal(outside, usb::TERMINAL_MICROPHONE, fn.clockId, s.channels, 0,
                                    s.channelNamesString);
                b.Uac2OutputTerminal(usbSide, usb::TERMINAL_USB_STREAMING, outside, fn.clockId);
            }
            else
            {
                b.Uac2InputTerminal(usbSide, usb::TERMINAL_USB_STREAMING, fn.clockId, s.channels, 0,
                                    s.channelNamesString);
                b.Uac2OutputTerminal(outside, usb::TERMINAL_SPEAKER, usbSide, fn.clockId);
            }
        }
        else if (s.capture)
        {
            b.Uac1InputTerminal(outside, usb::TERMINAL_MICROPHONE, s.channels);
            b.Uac1OutputTerminal(usbSide, usb::TERMINAL_USB_STREAMING, outside);
        }
        else
        {
            b.Uac1InputTerminal(usbSide, usb::TERMINAL_USB_STREAMING, s.channels);
            b.Uac1OutputTerminal(outside, usb::TERMINAL_SPEAKER, usbSide);
        }
    }

    // Looks for a render stream without a feedback endpoint of its own; such a stream needs a
    // capture stream to take its pace from.
    bool hasRender = std::any_of(fn.streams.begin(), fn.streams.end(),
                                 [](const AudioStream& s) { return !s.capture && !s.explicitFeedback; });
    bool implicitMarked = false;
    for (size_t i = 0; i < fn.streams.size(); ++i)
    {
        const AudioStream& s = fn.streams[i];
        const uint8_t number = static_cast<uint8_t>(first + 1 + i);
        // The number is drawn once per stream, outside the loop over alternates, so the alternates
        // share one address. With the counter at 1, a render stream with explicit feedback gets
        // 0x01 for data and 0x82 for feedback, and a capture stream after it gets 0x83.
        const uint8_t address =
            static_cast<uint8_t>(TakeEndpoint(nextEndpoint) | (s.capture ? usb::DIR_IN : 0));
        const uint8_t feedback =
            s.explicitFeedback && !s.capture ? TakeEndpoint(nextEndpoint) | usb::DIR_IN : 0;
        uint8_t attributes = usb::ISOCHRONOUS | usb::SYNC_ASYNCHRONOUS;
        // Just the first capture stream is marked as the feedback source; later ones stay plain
        // asynchronous.
        if (s.capture && hasRender && !implicitMarked)
        {
            attributes |= usb::USAGE_IMPLICIT_FEEDBACK; // the OUT streams follow this one
            implicitMarked = true;
        }

        // Alternate 0 has no endpoints and so takes no bus bandwidth; a host selects it to stop
        // the stream. The settings that carry data start at 1 and differ here in their number
        // alone.
        b.Interface(number, 0, usb::CLASS_AUDIO, usb::SUBCLASS_AUDIOSTREAMING, protocol);
        for (uint8_t alt = 1; alt <= s.alternateSettings; ++alt)
        {
            b.Interface(number, alt, usb::CLASS_AUDIO, usb::SUBCLASS_AUDIOSTREAMING, protocol);
            if (uac2)
            {
                b.Uac2General(usbTerminal(i), s.channels, s.formatType, 0x00000001, 0, s.channelNamesString);
                b.Uac2FormatType(s.formatType, s.subslotBytes, s.bitResolution);
                b.Endpoint(address, attributes, PacketSize(s, fn.audioClass), 1);
                b.Uac2IsoEndpoint();
                // Added after the class-specific endpoint descriptor, which belongs to the data
                // endpoint before it. At high speed the feedback value is 4 bytes, and interval 4
                // means 2^3 = 8 microframes, one millisecond.
                if (feedback)
                    b.Endpoint(feedback, usb::ISOCHRONOUS | usb::USAGE_FEEDBACK, 4, 4);
            }
            else
            {
                b.Uac1General(usbTerminal(i));
                b.Uac1FormatType(s.formatType, s.channels, s.subslotBytes, s.bitResolution, s.rates);
                // In class 1 the data endpoint names its feedback endpoint in the last byte; 0
                // means it has none.
                b.AudioEndpoint(address, attributes, PacketSize(s, fn.audioClass), 1, 0, feedback);
                b.Uac1IsoEndpoint(s.rates.size() > 1 ? 0x01 : 0x00);
                // At full speed the feedback value takes 3 bytes. Refresh 5 is an exponent: a new
                // value each 2^5 = 32 ms.
                if (feedback)
                    b.AudioEndpoint(feedback, usb::ISOCHRONOUS, 3, 1, 5, 0);
            }
        }
    }

    if (fn.midi)
    {
        const MidiPorts& m = *fn.midi;
        b.Interface(midiInterface, 0, usb::CLASS_AUDIO, usb::SUBCLASS_MIDISTREAMING, 0);
        b.MidiHeader(m.bcdMSC);
        // Jack ids start at 1 and run on through both directions. Two render ports and one capture
        // port give embedded 1 and external 2, embedded 3 and external 4, then external 5 and
        // embedded 6; the render endpoint lists 1 and 3, the capture endpoint 6.
        uint8_t id = 1;
        std::vector<uint8_t> renderJacks;
        std::vector<uint8_t> captureJacks;
        // The string lists may be shorter than the port count; a port without an entry gets index
        // 0, which means no string.
        auto stringOf = [](const std::vector<uint8_t>& list, size_t i) -> uint8_t
        { return i < list.size() ? list[i] : 0; };
        // Host data enters at the embedded IN jack and leaves through an external OUT jack fed
        // from its pin 1. The embedded jack is the one named and listed for the endpoint.
        for (uint8_t r = 0; r < m.renderPorts; ++r)
        {
            uint8_t embedded = id++;
            uint8_t external = id++;
            b.MidiInJack(usb::JACK_EMBEDDED, embedded, stringOf(m.renderJackStrings, r));
            b.MidiOutJack(usb::JACK_EXTERNAL, external, {{embedded, 1}});
            renderJacks.push_back(embedded);
        }
        // The mirror image: the external IN jack comes first so that the embedded OUT jack can
        // name it as its source.
        for (uint8_t c = 0; c < m.capturePorts; ++c)
        {
            uint8_t external = id++;
            uint8_t embedded = id++;
            b.MidiInJack(usb::JACK_EXTERNAL, external);
            b.MidiOutJack(usb::JACK_EMBEDDED, embedded, {{external, 1}}, stringOf(m.captureJackStrings, c));
            captureJacks.push_back(embedded);
        }
        // The jacks have to be complete before the endpoints are written, and a direction without
        // ports gets no endpoint and uses up no endpoint number.
        if (!renderJacks.empty())
        {
            b.AudioEndpoint(TakeEndpoint(nextEndpoint), usb::BULK, 512, 0);
            b.MidiEndpoint(renderJacks);
        }
        if (!captureJacks.empty())
        {
            b.AudioEndpoint(static_cast<uint8_t>(TakeEndpoint(nextEndpoint) | usb::DIR_IN), usb::BULK, 512,
                            0);
            b.MidiEndpoint(captureJacks);
        }
    }
    return interfaceCount;
}

// An index without an entry gives an empty block, which the caller can tell from an empty string:
// that still has its two header bytes. Index 0 is answered before the lookup, so an entry stored
// under 0 isn't used.
Bytes DescriptorSet::StringDescriptorAt(uint8_t index) const
{
    if (index == 0)
        return LanguageDescriptor();
    auto it = strings.find(index);
    return it == strings.end() ? Bytes{} : StringDescriptor(it->second);
}

// Builds one configuration holding the functions in the order given. The device fields are taken
// as they are, not derived from the functions, so class codes and string indices have to be
// matched by the caller.
DescriptorSet MakeDescriptorSet(const DeviceDescriptorFields& device,
                                const std::vector<AudioFunction>& functions,
                                std::map<uint8_t, std::u16string> strings)
{
    ConfigurationBuilder b;
    uint8_t first = 0;
    uint8_t endpoint = 1;
    // Each function starts where the last ended: if the first uses 4 interfaces, the second has
    // its control interface at 4. The endpoint counter likewise carries on and isn't reset between
    // functions.
    for (const AudioFunction& f : functions)
        first = static_cast<uint8_t>(first + AppendAudioFunction(b, first, f, endpoint));
    DescriptorSet set;
    set.device = DeviceDescriptor(device);
    set.configuration = b.Build();
    set.strings = std::move(strings);
    return set;
}
} // namespace vantor8
