/*
 * Checks the parts of the MIDI filter code that run without a device: the descriptors built for
 * each filter kind, the reference strings and the data intersection. The descriptor test
 * constructs MidiFilterFactory directly and compares its public mFilter with a table of expected
 * values, using small helpers that turn the descriptor's raw arrays into comparable vectors. The
 * other two tests call the free functions with plain buffers; the intersection test can pass null
 * for the context, request, pin and own range because IntersectMidi ignores them.
 */
#include "Device/Streaming/Ks/MidiFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using midi::MidiFilterFactory;

namespace
{
// Copies the GUIDs by value, so the comparison is about their contents and not about which static
// array the descriptor points to.
std::vector<GUID> Categories(const KSFILTER_DESCRIPTOR& d)
{
    return {d.Categories, d.Categories + d.CategoriesCount};
}

// Mirrors the four fields of a topology connection and adds the equality that comparing whole
// vectors requires.
struct Connection
{
    ULONG fromNode, fromPin, toNode, toPin;
    bool operator==(const Connection&) const = default;
};

std::vector<Connection> Connections(const KSFILTER_DESCRIPTOR& d)
{
    std::vector<Connection> out;
    for (ULONG i = 0; i < d.ConnectionsCount; ++i)
        out.push_back({d.Connections[i].FromNode, d.Connections[i].FromNodePin, d.Connections[i].ToNode,
                       d.Connections[i].ToNodePin});
    return out;
}

// Marks an end of a connection that is a pin of the filter itself, so {F, 0, 0, 1} reads as filter
// pin 0 into pin 1 of node 0.
constexpr ULONG F = KSFILTER_NODE;

TEST(MidiFilterFactories, EachKindHasItsPinsCategoriesNodesAndConnections)
{
    // The flows and streaming vectors are indexed by pin id, so the position of an entry matters
    // as much as its value.
    struct Case
    {
        ULONG kind;
        std::vector<KSPIN_DATAFLOW> flows;
        std::vector<bool> streaming;
        std::vector<GUID> categories;
        ULONG nodes;
        std::vector<Connection> connections;
    } cases[] = {
        {midi::kCaptureOnly,
         {KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT},
         {false, true},
         {ksguid::KSCATEGORY_AUDIO, ksguid::KSCATEGORY_CAPTURE},
         1,
         {{F, 0, 0, 1}, {0, 0, F, 1}}},
        {midi::kRenderOnly,
         {KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT},
         {true, true, false},
         {ksguid::KSCATEGORY_AUDIO, ksguid::KSCATEGORY_RENDER},
         1,
         {{F, 0, F, 2}, {F, 1, 0, 1}, {0, 0, F, 2}}},
        {midi::kCaptureAndRender,
         {KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT, KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT},
         {true, true, false, false, true},
         {ksguid::KSCATEGORY_AUDIO, ksguid::KSCATEGORY_CAPTURE, ksguid::KSCATEGORY_RENDER},
         2,
         {{F, 0, F, 2}, {F, 1, 0, 1}, {0, 0, F, 2}, {F, 3, 1, 1}, {1, 0, F, 4}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        // The direction a kind lacks gets port -1, as a real caller would pass it; the descriptors
        // themselves depend only on the kind.
        MidiFilterFactory factory(c.kind, c.kind == midi::kRenderOnly ? -1 : 0, c.kind == midi::kCaptureOnly ? -1 : 0);
        const KSFILTER_DESCRIPTOR& d = factory.mFilter;
        EXPECT_EQ(*d.ReferenceGuid, midi::kMidiFilterReference);
        EXPECT_EQ(d.Version, KSFILTER_DESCRIPTOR_VERSION);
        // Fatal on purpose: the pin loop below indexes the expected vectors by pin number and
        // would run past their end if the counts differed.
        ASSERT_EQ(d.PinDescriptorsCount, c.flows.size());
        EXPECT_EQ(Categories(d), c.categories);
        EXPECT_EQ(d.NodeDescriptorsCount, c.nodes);
        for (ULONG n = 0; n < d.NodeDescriptorsCount; ++n)
            EXPECT_EQ(*d.NodeDescriptors[n].Type, ksguid::KSNODETYPE_SYNTHESIZER);
        EXPECT_EQ(Connections(d), c.connections);
        for (ULONG p = 0; p < d.PinDescriptorsCount; ++p)
        {
            SCOPED_TRACE(p);
            const KSPIN_DESCRIPTOR_EX& pin = d.PinDescriptors[p];
            EXPECT_EQ(pin.PinDescriptor.DataFlow, c.flows[p]);
            // Bridge pins are recognised by a null dispatch table and zero possible instances,
            // since they only stand for the far side of the connection.
            EXPECT_EQ(pin.Dispatch != nullptr, c.streaming[p]);
            EXPECT_EQ(pin.InstancesPossible, c.streaming[p] ? 4u : 0u);
            EXPECT_EQ(pin.PinDescriptor.Communication,
                      c.streaming[p] ? KSPIN_COMMUNICATION_SINK : KSPIN_COMMUNICATION_NONE);
            // Flow alone does not tell a capture pin, because the render bridge pin also flows
            // out; it has to be a streaming pin as well.
            const bool capture = c.streaming[p] && c.flows[p] == KSPIN_DATAFLOW_OUT;
            // the capture pin offers both formats, each render pin one
            EXPECT_EQ(pin.PinDescriptor.DataRangesCount, capture ? 2u : 1u);
            const GUID& sub = pin.PinDescriptor.DataRanges[0]->SubFormat;
            // Only the first range is compared. For the capture pin that is the MIDI one, so
            // swapping the order of its two ranges would fail here.
            const GUID& expected = !c.streaming[p]                             ? ksguid::KSDATAFORMAT_SUBTYPE_MIDI_BUS
                                   : capture || p == midi::kRenderMidiPin ? ksguid::KSDATAFORMAT_SUBTYPE_MIDI
                                                                           : ksguid::KSDATAFORMAT_SUBTYPE_DIRECTMUSIC;
            EXPECT_EQ(sub, expected);
            // Bridge pins have no allocator framing, so the pointer may be followed only for
            // streaming pins.
            if (c.streaming[p])
            {
                EXPECT_EQ(pin.AllocatorFraming->FramingItem[0].FramingRange.Range.MaxFrameSize,
                          capture ? 4096u : 8192u);
            }
        }
    }
}

TEST(MidiFilterFactories, ReferenceStringMarksCaptureOnlyAndRenderOnlyFilters)
{
    // The cases cover an ordinary space, which is dropped, against a no-break space, which turns
    // into "_", and an empty name, which leaves only the suffix.
    struct Case
    {
        std::u16string name;
        ULONG kind;
        std::u16string reference;
    } cases[] = {
        {u"VANTOR 8", midi::kCaptureOnly, u"VANTOR8I"},
        {u"VANTOR 8", midi::kRenderOnly, u"VANTOR8O"},
        {u"VANTOR 8", midi::kCaptureAndRender, u"VANTOR8"},
        {u"Deck\u00A0a", midi::kRenderOnly, u"DECK_AO"},
        // at most 26 characters of the name are read
        {u"abcdefghijklmnopqrstuvwxyz0123", midi::kRenderOnly, u"ABCDEFGHIJKLMNOPQRSTUVWXYZO"},
        {u"", midi::kCaptureOnly, u"I"},
    };
    for (const Case& c : cases)
    {
        // 28 characters hold the longest result, 26 from the name plus suffix and terminator, the
        // same size CreateMidiFilterFactory uses.
        WCHAR out[28];
        midi::MakeMidiReferenceString(c.name.c_str(), c.kind, out, 28);
        EXPECT_EQ(std::u16string(out), c.reference);
    }
}

TEST(MidiFilterFormats, IntersectionAnswersTheCallersRangeOrSaysWhatItNeeds)
{
    KSDATARANGE_MUSIC caller{{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, ksguid::KSDATAFORMAT_TYPE_MUSIC,
                              ksguid::KSDATAFORMAT_SUBTYPE_MIDI, ksguid::KSDATAFORMAT_SPECIFIER_NONE},
                             ksguid::KSMUSIC_TECHNOLOGY_PORT, 0, 0, 0xFFFF};
    UCHAR out[96] = {};
    ULONG size = 0;
    // A null output pointer is allowed here because a zero-length query writes only the size.
    EXPECT_EQ(midi::IntersectMidi(nullptr, nullptr, nullptr, &caller.DataRange, nullptr, 0, nullptr, &size),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 64u);
    // One byte short of the 64 needed, which pins down the exact boundary.
    EXPECT_EQ(midi::IntersectMidi(nullptr, nullptr, nullptr, &caller.DataRange, nullptr, 63, out, &size),
              STATUS_BUFFER_TOO_SMALL);
    // The buffer is larger than needed, yet the reported size must be the 64 bytes actually
    // written.
    ASSERT_EQ(midi::IntersectMidi(nullptr, nullptr, nullptr, &caller.DataRange, nullptr, 96, out, &size),
              STATUS_SUCCESS);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(reinterpret_cast<KSDATARANGE*>(out)->SubFormat, ksguid::KSDATAFORMAT_SUBTYPE_MIDI);

    // Both the major format and the specifier differ from the MIDI ones, as a refusal requires;
    // changing just one of them would still be accepted.
    KSDATARANGE audio{sizeof(KSDATARANGE), 0, 0, 0, ksguid::KSDATAFORMAT_TYPE_AUDIO,
                      ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    EXPECT_EQ(midi::IntersectMidi(nullptr, nullptr, nullptr, &audio, nullptr, 96, out, &size),
              STATUS_INVALID_PARAMETER);
}
} // namespace
