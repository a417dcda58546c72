// The MIDI half of USBAudioDescriptorParser: the endpoints, jacks and ports of the USB-MIDI 1.0
// MIDIStreaming interfaces of an audio function, and their names.
#include "Device/Streaming/Usb/Descriptors/DescriptorLayout.h"
#include "Device/Streaming/Usb/Descriptors/USBAudioDescriptorParser.h"
#include "Device/Streaming/Usb/Records/LittleEndian.h"

#include <algorithm>

using namespace descriptors;

namespace
{
// USB-MIDI 1.0 addresses the embedded jacks of an endpoint by a 4-bit cable number, and a
// device has at most 15 endpoints each way.
constexpr ULONG kMaxJacksPerEndpoint = 16;
constexpr ULONG kMaxEndpointsPerDirection = 15;
} // namespace

// Takes a descriptor index, so -1 from a failed lookup and 0 both end here as invalid. The header
// must come right after the interface descriptor with the exact length, which is tested before its
// version word is read.
bool USBAudioDescriptorParser::ValidMidiInterface(LONG ms)
{
    if (ms < 1 || !IsInterface(ViewAt(static_cast<ULONG>(ms))))
        return false;
    View header = ViewAt(static_cast<ULONG>(ms) + 1);
    return header.length == MsHeader::kLength && IsKind(header, kMidiRules, TYPE_CS_INTERFACE, MS_HEADER) &&
           header.Word(MsHeader::bcdMSC) == kMidiClassVersion;
}

// Answers the descriptor index of the i-th class endpoint whose standard endpoint is bulk and runs
// in the given direction, or -1. Refusing i from 15 up also bounds callers that count until -1.
LONG USBAudioDescriptorParser::MidiEndpointIndex(LONG ms, ULONG direction, ULONG i)
{
    if (i >= kMaxEndpointsPerDirection || !ValidMidiInterface(ms))
        return -1;
    ULONG seen = 0;
    for (ULONG k = static_cast<ULONG>(ms) + 1; k < descriptorCount_; ++k)
    {
        View v = ViewAt(k);
        if (EndsInterface(v))
            break;
        if (!IsKind(v, kMidiRules, TYPE_CS_ENDPOINT, MS_GENERAL))
            continue;
        // Its standard endpoint stands right before it, or one further back.
        using namespace EndpointDescriptor;
        View standard = ViewAt(k - 1);
        // The step back must not reach the interface descriptor itself: with ms 5 and the class
        // endpoint at 7, index 5 is refused and an empty view fails the tests below.
        if (!IsEndpoint(standard) || standard.length > kLongestLength)
            standard = k - 2 > static_cast<ULONG>(ms) ? ViewAt(k - 2) : View{};
        // seen is raised last in the chain, so endpoints of the other direction or another
        // transfer type don't use up a number.
        if (IsEndpoint(standard) && IsBulk(standard[bmAttributes]) &&
            DirectionOf(standard[bEndpointAddress]) == direction && seen++ == i)
            return static_cast<LONG>(k);
    }
    return -1;
}

ULONG USBAudioDescriptorParser::CountMidiEndpoints(LONG ms, ULONG direction)
{
    ULONG count = 0;
    while (MidiEndpointIndex(ms, direction, count) >= 0)
        ++count;
    return count;
}

const UCHAR* USBAudioDescriptorParser::GetMidiEndpoint(LONG ms, ULONG direction, ULONG i)
{
    const LONG index = MidiEndpointIndex(ms, direction, i);
    return index < 0 ? nullptr : ViewAt(static_cast<ULONG>(index)).bytes;
}

// Takes the first jack of that subtype and id, so a duplicate id later in the interface is not
// reached.
const UCHAR* USBAudioDescriptorParser::FindMidiJack(LONG ms, UCHAR subtype, UCHAR jackId)
{
    if (!ValidMidiInterface(ms))
        return nullptr;
    const ULONG header = static_cast<ULONG>(ms) + 1;
    // The total counts from the header's own first byte. A total equal to the header's length
    // leaves no jack inside, while one that is too large is held back by the descriptor count and
    // the end of the interface.
    const ULONG end = offsets_[header] + ViewAt(header).Word(MsHeader::wTotalLength);
    for (ULONG k = header; k < descriptorCount_ && offsets_[k] < end; ++k)
    {
        View v = ViewAt(k);
        if (k > header && EndsInterface(v))
            break;
        if (IsKind(v, kMidiRules, TYPE_CS_INTERFACE, subtype) && v[MidiJack::bJackID] == jackId)
            return v.bytes;
    }
    return nullptr;
}

const UCHAR* USBAudioDescriptorParser::FindMidiInJack(LONG ms, UCHAR jackId)
{
    return FindMidiJack(ms, MIDI_IN_JACK, jackId);
}

const UCHAR* USBAudioDescriptorParser::FindMidiOutJack(LONG ms, UCHAR jackId)
{
    return FindMidiJack(ms, MIDI_OUT_JACK, jackId);
}

// Visits ports in endpoint order, then in the order of each endpoint's jack list. A listed id
// without a jack descriptor is skipped and takes no port number; visit returns false to stop the
// whole walk.
template <typename Visit>
void USBAudioDescriptorParser::ForEachMidiPort(LONG ms, ULONG direction, Visit&& visit)
{
    // Data the host sends enters the device through embedded MIDI IN jacks, so render looks for IN
    // and capture for OUT.
    const UCHAR jackType = direction == kRender ? MIDI_IN_JACK : MIDI_OUT_JACK;
    for (ULONG i = 0;; ++i)
    {
        const LONG endpoint = MidiEndpointIndex(ms, direction, i);
        if (endpoint < 0)
            return;
        View e = ViewAt(static_cast<ULONG>(endpoint));
        // The count comes from the device. A claim of 200 is cut to 16 here, and Holds then stops
        // at the bytes the descriptor really has.
        const ULONG jacks = std::min<ULONG>(e[MsEndpoint::bNumEmbMIDIJack], kMaxJacksPerEndpoint);
        for (ULONG at = MsEndpoint::baAssocJackID; at < MsEndpoint::baAssocJackID + jacks && e.Holds(at);
             ++at)
            if (const UCHAR* jack = FindMidiJack(ms, jackType, e[at]); jack && !visit(jack))
                return;
    }
}

ULONG USBAudioDescriptorParser::CountMidiPorts(LONG ms, ULONG direction)
{
    ULONG count = 0;
    ForEachMidiPort(ms, direction, [&](const UCHAR*) { return ++count, true; });
    return count;
}

// Answers null when i is past the last port, because the walk then ends without a match.
const UCHAR* USBAudioDescriptorParser::GetMidiPortJack(LONG ms, ULONG direction, ULONG i)
{
    const UCHAR* found = nullptr;
    ULONG k = 0;
    ForEachMidiPort(ms, direction,
                    [&](const UCHAR* jack)
                    {
                        if (k++ != i)
                            return true;
                        found = jack;
                        return false;
                    });
    return found;
}

// An index past the function's MIDI interfaces gives -1, which the port queries take as an
// interface without ports.
LONG USBAudioDescriptorParser::MidiInterfaceIndex(ULONG function, ULONG i)
{
    UCHAR number = 0;
    if (i >= StreamingOf(AudioControlIndex(function), INTERFACE_CLASS_MIDI_STREAMING, i, &number))
        return -1;
    return FindInterfaceIndex(number, 0);
}

ULONG USBAudioDescriptorParser::CountFunctionMidiPorts(ULONG function, ULONG direction)
{
    ULONG total = 0;
    const ULONG interfaces = GetMidiStreamingCount(function);
    for (ULONG i = 0; i < interfaces; ++i)
        total += CountMidiPorts(MidiInterfaceIndex(function, i), direction);
    return total;
}

PWSTR USBAudioDescriptorParser::GetMidiPortName(ULONG function, ULONG direction, ULONG port)
{
    const ULONG interfaces = GetMidiStreamingCount(function);
    for (ULONG i = 0; i < interfaces; ++i)
    {
        const LONG ms = MidiInterfaceIndex(function, i);
        const ULONG ports = CountMidiPorts(ms, direction);
        if (port >= ports)
        {
            // Ports are numbered through the whole function. With 2 ports on the first interface
            // and 3 on the second, port 3 becomes port 1 of the second.
            port -= ports;
            continue;
        }
        return JackText(GetMidiPortJack(ms, direction, port), direction);
    }
    return AllocateArray<WCHAR>(1);
}

// An IN jack has its string index at a fixed place, an OUT jack after its pins. A jack that
// doesn't fit the direction keeps index 0, which in USB means no string.
PWSTR USBAudioDescriptorParser::JackText(const UCHAR* jackDescriptor, ULONG direction)
{
    using namespace MidiJack;
    View jack = ViewOf(jackDescriptor);
    UCHAR string = 0;
    if (direction == kRender && IsKind(jack, kMidiRules, TYPE_CS_INTERFACE, MIDI_IN_JACK))
        string = jack[iJackOfIn];
    else if (direction == kCapture && IsKind(jack, kMidiRules, TYPE_CS_INTERFACE, MIDI_OUT_JACK))
    {
        // iJack follows the input pins.
        const ULONG iJack = baSourcePins + kPinBytes * ULONG{jack[bNrInputPins]};
        // The pin count is the device's word, so the computed place may lie outside the
        // descriptor; it then counts as no name.
        string = jack.Holds(iJack) ? jack[iJack] : 0;
    }
    return string ? GetStringOrEmpty(string) : AllocateArray<WCHAR>(1);
}

// Fills names from 0 without a gap between interfaces. Entries past the last existing port are
// left as they were.
void USBAudioDescriptorParser::PortNames(ULONG function, ULONG direction, PWSTR* names, ULONG count)
{
    ULONG port = 0;
    const ULONG interfaces = GetMidiStreamingCount(function);
    for (ULONG i = 0; i < interfaces && port < count; ++i)
        ForEachMidiPort(MidiInterfaceIndex(function, i), direction,
                        [&](const UCHAR* jack)
                        {
                            // The entry is written before count is tested, so the outer loop must
                            // not start a walk once port has reached count.
                            names[port] =
                                PortName(direction, port, midiNaming_ ? JackText(jack, direction) : nullptr);
                            return ++port < count;
                        });
}
