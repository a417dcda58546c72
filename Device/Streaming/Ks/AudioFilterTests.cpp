/*
 * Checks the audio filter factories and the render pin against a simulated Kernel Streaming
 * platform. The first tests call plain functions. The next ones build real factories on the
 * fixture's device and compare the resulting descriptors, or make a chosen allocation or bag
 * addition fail. The last ones open a render pin through a filter made by the same factory code,
 * queue frames from a host process and let the stream manager double take blocks when told to.
 * Deferred work runs in RunUntilIdle, so a test calls it before looking for a completion or a next
 * block.
 */
#include "Device/Streaming/Ks/AudioFilter.h"

#include "Device/Streaming/Ks/AudioPin.h"
#include "Device/Streaming/Ks/DriverTestSupport.h"
#include "Device/Streaming/Ks/MidiFilter.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Simulation/Machine/StreamManagerDouble.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <set>
#include <string>

namespace
{
// Types 0 and 3 follow the direction and share the analog kinds, while type 1 follows it into the
// digital kinds. Type 2 gives a capture kind for both directions, and type 4 gives one even when
// the direction says render.
TEST(AudioFilterKinds, KindFollowsConnectorTypeAndDirection)
{
    struct Case
    {
        ULONG type;
        bool capture;
        ULONG kind;
    } cases[] = {
        {0, true, audio::kCaptureKind},   {0, false, audio::kRenderKind},
        {1, true, audio::kDigitalCaptureKind}, {1, false, audio::kDigitalRenderKind},
        {2, false, audio::kCaptureKind},  {2, true, audio::kCaptureKind},
        {3, false, audio::kRenderKind},   {3, true, audio::kCaptureKind},
        {4, false, audio::kCaptureKind},
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio::FilterKindOf(c.type, c.capture), c.kind) << "type " << c.type << " capture " << c.capture;
}

TEST(AudioFilterKinds, ReferenceStringKeepsUpperCaseLettersDigitsAndUnderscoresOfTwentySevenCharacters)
{
    struct Case
    {
        std::u16string name, reference;
    } cases[] = {
        {u"Line 1/2O", u"LINE12O"},
        {u"Main\u00A0Out", u"MAIN_OUT"},
        {u"abcdefghijklmnopqrstuvwxyz0123", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0"},
        {u"", u""},
    };
    for (const Case& c : cases)
    {
        // Room for the 27 characters a reference may have and its terminator. The empty name must
        // still write the terminator, or the comparison below would read an unset buffer.
        WCHAR out[28];
        audio::MakeReferenceString(c.name.c_str(), out, 28);
        EXPECT_EQ(std::u16string(out), c.reference);
    }
}
// ---- Descriptors per filter kind ------------------------------------------------------------------
class AudioFilterDescriptors : public driver::testing::DriverTest
{
protected:
    // The factory the real factory code makes for the description, found among the device's.
    PKSFILTERFACTORY Describe(const core::AudioFilterDescription& description)
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A failure is recorded here and the search goes on, normally to end in
        // the null return.
        EXPECT_EQ(mFactories.DescribeAudioFilter(KsDevice(), description), STATUS_SUCCESS);
        // The device may hold factories that are not audio ones, for which the description can be
        // null. The match is by name and the first one wins, so each description used within one
        // test needs its own name.
        for (PKSFILTERFACTORY f = KsDeviceGetFirstChildFilterFactory(KsDevice()); f;
             f = KsFilterFactoryGetNextSiblingFilterFactory(f))
            if (const core::AudioFilterDescription* d = mFactories.AudioDescriptionOf(f);
                d && std::u16string(d->name) == std::u16string(description.name))
                return f;
        return nullptr;
    }

    // A stereo group from channel 0 with rates from 44100 to 96000; the descriptor test expects
    // these same limits in the pins' data ranges. The parameters cover what the cases vary:
    // connector type, direction, system version and the two render variants.
    static core::AudioFilterDescription Description(const char16_t* name, ULONG type, bool capture, ULONG ddi,
                                                    bool multichannel = false, bool digitalRender = false)
    {
        core::AudioFilterDescription d{};
        d.ddiVersion = ddi;
        // copy adds no terminator. The zeros from the initialisation of d end the name.
        std::u16string(name).copy(d.name, 27);
        d.firstChannel = 0;
        d.channelCount = 2;
        d.digital = type;
        d.multichannel = multichannel;
        d.capture = capture;
        d.digitalRender = digitalRender;
        d.pinNameId = &kPinName;
        d.lowestRate = 44100;
        d.highestRate = 96000;
        d.flag = 1;
        return d;
    }

    // Static, so the pointer that a returned description carries stays valid after Description has
    // returned. The newer-system cases expect this GUID as the bridge pin's name.
    static constexpr GUID kPinName{0x6E7982E1, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}};
    audio::AudioFilterFactories mFactories;
};

// Each case lists a full expected topology for one description, and the loop compares it field by
// field with what the factory published. Pin order matters: streaming pins come first and the
// bridge pin last, and the connections refer to pins and nodes by these indexes.
TEST_F(AudioFilterDescriptors, EachKindHasItsPinsRangesNodesAndConnections)
{
    // The two versions lie on either side of the change in how the bridge pin is named and
    // categorised, so the same connector type appears with both.
    constexpr ULONG kOld = 0x05010000, kNew = 0x06010000;
    // In a connection this value stands for the filter itself, so the pin number beside it is a
    // filter pin. {F, 1, 0, 1} leads from filter pin 1 into pin 1 of node 0, and {0, 0, F, 0}
    // leads from that node's pin 0 out to filter pin 0.
    constexpr ULONG F = KSFILTER_NODE;
    const GUID lineConnector{0x185FEDF9, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
    const GUID speaker{0x185FEDF7, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
    struct Case
    {
        const char* what;
        core::AudioFilterDescription description;
        GUID category; // besides KSCATEGORY_AUDIO
        std::vector<KSPIN_DATAFLOW> flows;
        // Indexed by pin number, which works because the streaming pins precede the bridge pin.
        // The bridge has no entry here.
        std::vector<std::vector<GUID>> subFormats; // per streaming pin, in range order
        std::vector<GUID> nodes;
        std::vector<KSTOPOLOGY_CONNECTION> connections;
        GUID bridgeCategory, bridgeName;
    } cases[] = {
        {"kind 1, analog capture", Description(u"Kind1I", 0, true, kOld), ksguid::KSCATEGORY_CAPTURE,
         {KSPIN_DATAFLOW_OUT, KSPIN_DATAFLOW_IN},
         {{ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SUBTYPE_PCM}},
         {ksguid::KSNODETYPE_ADC},
         {{F, 1, 0, 1}, {0, 0, F, 0}},
         ksguid::KSNODETYPE_LINE_CONNECTOR, lineConnector},
        {"kind 4, S/PDIF capture", Description(u"Kind4I", 1, true, kOld), ksguid::KSCATEGORY_CAPTURE,
         {KSPIN_DATAFLOW_OUT, KSPIN_DATAFLOW_IN},
         {{ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SUBTYPE_PCM}},
         {ksguid::KSNODETYPE_ADC},
         {{F, 1, 0, 1}, {0, 0, F, 0}},
         ksguid::KSNODETYPE_LINE_CONNECTOR, lineConnector},
        {"kind 2, analog render", Description(u"Kind2O", 0, false, kOld), ksguid::KSCATEGORY_RENDER,
         {KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT},
         {{ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SUBTYPE_PCM}},
         {ksguid::KSNODETYPE_DAC},
         {{F, 0, 0, 1}, {0, 0, F, 1}},
         ksguid::KSNODETYPE_SPEAKER, speaker},
        {"kind 5, S/PDIF render with its non-PCM pin", Description(u"Kind5O", 1, false, kOld),
         ksguid::KSCATEGORY_RENDER,
         {KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT},
         {{ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SUBTYPE_PCM},
          {ksguid::KSDATAFORMAT_SUBTYPE_AC3_SPDIF, ksguid::KSDATAFORMAT_SUBTYPE_AC3_SPDIF,
           ksguid::KSDATAFORMAT_SUBTYPE_WMA_SPDIF, ksguid::KSDATAFORMAT_SUBTYPE_WMA_SPDIF}},
         {ksguid::KSNODETYPE_DAC, ksguid::KSNODETYPE_SPDIF_INTERFACE},
         {{F, 0, 0, 1}, {0, 0, F, 2}, {F, 1, 1, 1}, {1, 0, F, 2}},
         ksguid::KSNODETYPE_SPEAKER, speaker},
        // From Vista on the bridge pin carries the group's name, and a render one its connector.
        {"kind 1 on a newer system", Description(u"New1I", 0, true, kNew), ksguid::KSCATEGORY_CAPTURE,
         {KSPIN_DATAFLOW_OUT, KSPIN_DATAFLOW_IN},
         {{ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SUBTYPE_PCM}},
         {ksguid::KSNODETYPE_ADC},
         {{F, 1, 0, 1}, {0, 0, F, 0}},
         ksguid::KSNODETYPE_LINE_CONNECTOR, kPinName},
        {"analog render on a newer system", Description(u"New2O", 0, false, kNew), ksguid::KSCATEGORY_RENDER,
         {KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT},
         {{ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SUBTYPE_PCM}},
         {ksguid::KSNODETYPE_DAC},
         {{F, 0, 0, 1}, {0, 0, F, 1}},
         ksguid::KSNODETYPE_LINE_CONNECTOR, kPinName},
        {"multichannel render on a newer system", Description(u"NewMO", 0, false, kNew, true),
         ksguid::KSCATEGORY_RENDER,
         {KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT},
         {{ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SUBTYPE_PCM}},
         {ksguid::KSNODETYPE_DAC},
         {{F, 0, 0, 1}, {0, 0, F, 1}},
         ksguid::KSNODETYPE_SPEAKER, kPinName},
        {"S/PDIF render on a newer system", Description(u"New5O", 1, false, kNew), ksguid::KSCATEGORY_RENDER,
         {KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT},
         {{ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SUBTYPE_PCM},
          {ksguid::KSDATAFORMAT_SUBTYPE_AC3_SPDIF, ksguid::KSDATAFORMAT_SUBTYPE_AC3_SPDIF,
           ksguid::KSDATAFORMAT_SUBTYPE_WMA_SPDIF, ksguid::KSDATAFORMAT_SUBTYPE_WMA_SPDIF}},
         {ksguid::KSNODETYPE_DAC, ksguid::KSNODETYPE_SPDIF_INTERFACE},
         {{F, 0, 0, 1}, {0, 0, F, 2}, {F, 1, 1, 1}, {1, 0, F, 2}},
         ksguid::KSNODETYPE_SPDIF_INTERFACE, kPinName},
        // Type 2 makes a capture filter whatever the group's direction.
        {"type 2 on a newer system", Description(u"New6O", 2, false, kNew), ksguid::KSCATEGORY_CAPTURE,
         {KSPIN_DATAFLOW_OUT, KSPIN_DATAFLOW_IN},
         {{ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SUBTYPE_PCM}},
         {ksguid::KSNODETYPE_ADC},
         {{F, 1, 0, 1}, {0, 0, F, 0}},
         ksguid::KSNODETYPE_LINE_CONNECTOR, kPinName},
        {"type 3 digital render on a newer system", Description(u"New7O", 3, false, kNew, false, true),
         ksguid::KSCATEGORY_RENDER,
         {KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT},
         {{ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SUBTYPE_PCM}},
         {ksguid::KSNODETYPE_DAC},
         {{F, 0, 0, 1}, {0, 0, F, 1}},
         ksguid::KSNODETYPE_SPDIF_INTERFACE, kPinName},
    };
    // Without a plugged device there is nothing to hang a factory on, so the cases would fail for
    // an unrelated reason.
    ASSERT_EQ(mPlugStatus, STATUS_SUCCESS);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PKSFILTERFACTORY factory = Describe(c.description);
        ASSERT_NE(factory, nullptr);
        const KSFILTER_DESCRIPTOR* d = factory->FilterDescriptor;
        EXPECT_EQ(*d->ReferenceGuid, audio::kAudioFilterReference);
        // Sizes of the 64-bit structures. A node descriptor, for example, is three pointers, 24
        // bytes. Kernel Streaming steps through the arrays by these sizes, so a wrong one would
        // misplace each entry after the first.
        EXPECT_EQ(d->PinDescriptorSize, 136u);
        EXPECT_EQ(d->NodeDescriptorSize, 24u);
        ASSERT_EQ(d->CategoriesCount, 2u);
        EXPECT_EQ(d->Categories[0], ksguid::KSCATEGORY_AUDIO);
        EXPECT_EQ(d->Categories[1], c.category);

        ASSERT_EQ(d->PinDescriptorsCount, c.flows.size());
        const size_t bridge = c.flows.size() - 1;
        for (size_t p = 0; p < c.flows.size(); ++p)
        {
            SCOPED_TRACE(p);
            const KSPIN_DESCRIPTOR_EX& pin = d->PinDescriptors[p];
            EXPECT_EQ(pin.PinDescriptor.DataFlow, c.flows[p]);
            if (p == bridge)
            {
                // The bridge pin stands for the physical connector and is never opened: it has no
                // dispatch table, no communication, no possible instance and no intersect handler.
                EXPECT_EQ(pin.Dispatch, nullptr);
                EXPECT_EQ(pin.PinDescriptor.Communication, KSPIN_COMMUNICATION_NONE);
                EXPECT_EQ(pin.InstancesPossible, 0u);
                EXPECT_EQ(pin.IntersectHandler, nullptr);
                ASSERT_EQ(pin.PinDescriptor.DataRangesCount, 1u);
                EXPECT_EQ(pin.PinDescriptor.DataRanges[0]->SubFormat, ksguid::KSDATAFORMAT_SUBTYPE_ANALOG);
                ASSERT_NE(pin.PinDescriptor.Category, nullptr);
                EXPECT_EQ(*pin.PinDescriptor.Category, c.bridgeCategory);
                ASSERT_NE(pin.PinDescriptor.Name, nullptr);
                EXPECT_EQ(*pin.PinDescriptor.Name, c.bridgeName);
                continue;
            }
            // The flow is seen from the filter: data that leaves it towards the client is a
            // recording.
            const bool capture = c.flows[p] == KSPIN_DATAFLOW_OUT;
            EXPECT_EQ(pin.Dispatch, capture ? &audio::AudioPin::kCaptureDispatch : &audio::AudioPin::kRenderDispatch);
            // The two values differ in one bit, 0x10, which the capture pin has and the render pin
            // lacks.
            EXPECT_EQ(pin.Flags, capture ? 0x00010011u : 0x00010001u);
            EXPECT_EQ(pin.InstancesPossible, 1u);
            EXPECT_EQ(pin.PinDescriptor.Communication, KSPIN_COMMUNICATION_SINK);
            EXPECT_NE(pin.IntersectHandler, nullptr);
            ASSERT_NE(pin.AllocatorFraming, nullptr);
            // Two frames of 64 to 8192 bytes are what the pin suggests to an allocator. The same
            // framing is expected for both directions.
            EXPECT_EQ(pin.AllocatorFraming->FramingItem[0].Frames, 2u);
            EXPECT_EQ(pin.AllocatorFraming->FramingItem[0].FramingRange.Range.MinFrameSize, 64u);
            EXPECT_EQ(pin.AllocatorFraming->FramingItem[0].FramingRange.Range.MaxFrameSize, 8192u);
            // at throws on a pin without an expected list, so a case with too few lists fails
            // instead of reading past the vector.
            const std::vector<GUID>& subs = c.subFormats.at(p);
            ASSERT_EQ(pin.PinDescriptor.DataRangesCount, subs.size());
            for (size_t r = 0; r < subs.size(); ++r)
            {
                // Valid because an audio range begins with the plain data range. The FormatSize
                // check that follows confirms the larger structure: 64 bytes of header and five
                // ULONGs, padded to 88.
                const auto* range = reinterpret_cast<const KSDATARANGE_AUDIO*>(pin.PinDescriptor.DataRanges[r]);
                EXPECT_EQ(range->DataRange.FormatSize, 88u);
                EXPECT_EQ(range->DataRange.MajorFormat, ksguid::KSDATAFORMAT_TYPE_AUDIO);
                EXPECT_EQ(range->DataRange.SubFormat, subs[r]);
                // Ranges come in pairs with the same subformat, the wave format specifier at the
                // even index and the DirectSound one at the odd index. The non-PCM pin has two
                // such pairs, hence four ranges.
                EXPECT_EQ(range->DataRange.Specifier, r % 2 ? ksguid::KSDATAFORMAT_SPECIFIER_DSOUND
                                                            : ksguid::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
                EXPECT_EQ(range->MaximumChannels, 2u);
                EXPECT_EQ(range->MinimumBitsPerSample, 16u);
                // Pin 1 gets this far only in the S/PDIF render cases. In the others it is the
                // bridge pin, which the branch above has already dealt with.
                EXPECT_EQ(range->MaximumBitsPerSample, p == 1 ? 16u : 32u) << "non-PCM ranges are 16-bit";
                EXPECT_EQ(range->MinimumSampleFrequency, 44100u);
                EXPECT_EQ(range->MaximumSampleFrequency, 96000u);
            }
        }

        ASSERT_EQ(d->NodeDescriptorsCount, c.nodes.size());
        for (size_t n = 0; n < c.nodes.size(); ++n)
        {
            EXPECT_EQ(*d->NodeDescriptors[n].Type, c.nodes[n]);
            EXPECT_EQ(d->NodeDescriptors[n].AutomationTable, nullptr);
            EXPECT_EQ(d->NodeDescriptors[n].Name, nullptr);
        }
        // The count is asserted first, since the loop indexes the published array by the expected
        // one.
        ASSERT_EQ(d->ConnectionsCount, c.connections.size());
        for (size_t k = 0; k < c.connections.size(); ++k)
        {
            SCOPED_TRACE(k);
            const KSTOPOLOGY_CONNECTION& got = d->Connections[k];
            const KSTOPOLOGY_CONNECTION& want = c.connections[k];
            EXPECT_EQ(got.FromNode, want.FromNode);
            EXPECT_EQ(got.FromNodePin, want.FromNodePin);
            EXPECT_EQ(got.ToNode, want.ToNode);
            EXPECT_EQ(got.ToNodePin, want.ToNodePin);
        }
    }
}

// An empty channel group is not an error: the call succeeds and leaves the device's factory count
// as it was.
TEST_F(AudioFilterDescriptors, ADescriptionWithoutChannelsMakesNoFactory)
{
    ASSERT_EQ(mPlugStatus, STATUS_SUCCESS);
    const size_t before = platform::ks::FactoryCount(KsDevice());
    core::AudioFilterDescription d = Description(u"EmptyO", 0, false, 0x06010000);
    d.channelCount = 0;
    EXPECT_EQ(mFactories.DescribeAudioFilter(KsDevice(), d), STATUS_SUCCESS);
    EXPECT_EQ(platform::ks::FactoryCount(KsDevice()), before);
}
// Covers the failure after the factory has been made but before its context is owned by the object
// bag. The factory must be taken back, for both audio and MIDI, and the call must report the
// refusal.
TEST_F(AudioFilterDescriptors, AFactoryWhoseContextTheObjectBagRefusesGoesWithIt)
{
    ASSERT_EQ(mPlugStatus, STATUS_SUCCESS);
    struct Case
    {
        const char* what;
        std::function<NTSTATUS()> make;
    } cases[] = {
        {"audio", [&]
         { return mFactories.DescribeAudioFilter(KsDevice(), Description(u"BagO", 0, false, 0x06010000)); }},
        {"MIDI", [&] { return mFactories.CreateMidiFilter(KsDevice(), midi::kCaptureAndRender, 0, 0); }},
    };
    for (const Case& c : cases)
    {
        // The device may already have interfaces of its own, so the paths are noted first and
        // whatever is new afterwards belongs to the refused factory.
        std::set<std::u16string> before;
        for (const auto& i : platform::ks::Interfaces(KsDevice()))
            before.insert(i.path);
        const size_t factories = platform::ks::FactoryCount(KsDevice());
        // The next addition to an object bag is refused, here the one made inside c.make().
        platform::ks::FailNthBagAddition(1);
        EXPECT_EQ(c.make(), E_FAIL) << c.what;
        EXPECT_EQ(platform::ks::FactoryCount(KsDevice()), factories) << c.what;
        platform::Process host;
        for (const auto& i : platform::ks::Interfaces(KsDevice()))
            if (!before.count(i.path))
            {
                HANDLE h = nullptr;
                // A filter that can still be reached is opened and closed once, so the leftover
                // factory is exercised before the failure is reported.
                if (NT_SUCCESS(platform::ks::OpenFilter(host, i.path, &h)))
                    host.CloseHandle(h);
                ADD_FAILURE() << c.what << ": a filter remains on the refused factory";
            }
    }
}

// A creation that fails must leave the filter's count of open pins unchanged, because a pin that
// was never created is not closed and nothing would lower the count again.
TEST_F(AudioFilterDescriptors, AMidiPinRefusedAtCreationIsNotCountedInItsFilter)
{
    ASSERT_EQ(mPlugStatus, STATUS_SUCCESS);
    // The new filter's path is found as the one that was not there before its factory was made.
    std::set<std::u16string> before;
    for (const auto& i : platform::ks::Interfaces(KsDevice()))
        before.insert(i.path);
    ASSERT_EQ(mFactories.CreateMidiFilter(KsDevice(), midi::kCaptureAndRender, 0, 0), STATUS_SUCCESS);
    std::u16string path;
    for (const auto& i : platform::ks::Interfaces(KsDevice()))
        if (!before.count(i.path))
            path = i.path;
    platform::Process host;
    HANDLE filter = nullptr;
    ASSERT_EQ(platform::ks::OpenFilter(host, path, &filter), STATUS_SUCCESS);
    midi::MidiFilter* context = midi::MidiFilter::Of(FilterOf(host, filter));
    ASSERT_NE(context, nullptr);
    const KSDATAFORMAT format{sizeof(KSDATAFORMAT), 0, 0, 0, ksguid::KSDATAFORMAT_TYPE_MUSIC,
                              ksguid::KSDATAFORMAT_SUBTYPE_MIDI, ksguid::KSDATAFORMAT_SPECIFIER_NONE};
    // Each allocation of the creation refused in turn, the pin's place in its filter's list among them.
    size_t refused = 0;
    // Round n refuses the nth allocation with the drivers' tag. A creation with fewer than n
    // allocations succeeds in that round, and its pin is closed at once.
    for (unsigned n = 1; n <= 4; ++n)
    {
        platform::Machine::FailNthAllocation(PoolTag("PcNw"), n);
        HANDLE pin = nullptr;
        const NTSTATUS status = platform::ks::OpenPin(host, filter, 0, &format, sizeof format, &pin);
        // Clears a fault that was not reached, so that it cannot strike a later allocation or the
        // next round.
        platform::Machine::ClearFaults();
        if (NT_SUCCESS(status))
            host.CloseHandle(pin);
        else
            ++refused;
        // Zero is right in both outcomes: a successful pin has been closed again and a refused one
        // must not have been counted.
        EXPECT_EQ(context->OpenPins(), 0) << "allocation " << n;
    }
    // Guards the test itself: if the injected faults hit nothing, the loop would pass without
    // having tried a refusal.
    EXPECT_GE(refused, 2u);
    host.CloseHandle(filter);
}

// ---- Render pins over the stream manager double ---------------------------------------------------
class RenderPins : public AudioFilterDescriptors
{
protected:
    // The order of the rates gives their indexes: 44100 is 0 and 48000 is 1. The reserve of 128
    // frames is what limits a render block in the test of block sizes.
    void Script(sim::CoreScript& s) override
    {
        s.deviceRates = s.configurationRates = {44100, 48000};
        s.bufferThresholdFrames = 128; // the render ring's reserve
    }

    // A render pin at 44100 Hz, stereo, 32-bit containers, on a filter the real factory made.
    void OpenRenderPin(platform::Process& host, HANDLE* filter, HANDLE* pin)
    {
        ASSERT_NE(Describe(Description(u"PinsO", 0, false, 0x06010000)), nullptr);
        std::u16string path;
        // The reference string is the upper case form of the name PinsO. The category must be
        // compared too, because the filter is also listed under the general audio category.
        for (const auto& i : platform::ks::Interfaces(KsDevice()))
            if (i.reference == u"PINSO" && i.category == ksguid::KSCATEGORY_RENDER)
                path = i.path;
        ASSERT_EQ(platform::ks::OpenFilter(host, path, filter), STATUS_SUCCESS);
        struct
        {
            KSDATAFORMAT header;
            WAVEFORMATEXTENSIBLE wave;
        } format{};
        format.header = {sizeof format, 0, 0, 0, ksguid::KSDATAFORMAT_TYPE_AUDIO, ksguid::KSDATAFORMAT_SUBTYPE_PCM,
                         ksguid::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
        // Eight bytes per sample frame: two channels of 32 bits, giving 44100 * 8 = 352800 bytes
        // per second. The 22 is the number of bytes the extensible form adds after the basic
        // structure.
        format.wave.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 44100, 44100 * 8, 8, 32, 22};
        format.wave.wValidBitsPerSample = 24;
        format.wave.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
        format.wave.SubFormat = ksguid::KSDATAFORMAT_SUBTYPE_PCM;
        ASSERT_EQ(platform::ks::OpenPin(host, *filter, 0, &format.header, sizeof format, pin), STATUS_SUCCESS);
    }

    // Sets the rate through the control device, as an ASIO client would, and returns the driver's
    // answer unchecked so that the caller can decide what to expect.
    NTSTATUS SetAsioRate(platform::Process& host, ULONG rate)
    {
        HANDLE control = OpenControl(host);
        KSPROPERTY request{control::PROPSETID_DeviceControl, control::device_control::kSampleRate,
                           KSPROPERTY_TYPE_SET};
        const NTSTATUS status = platform::ks::DeviceIoControl(host, control, IOCTL_KS_PROPERTY, &request,
                                                              sizeof request, &rate, sizeof rate);
        host.CloseHandle(control);
        return status;
    }

    // The cast is unchecked and holds only while the fixture's device uses the double as its
    // stream manager.
    sim::AudioStreamManagerDouble& Engine()
    {
        return *static_cast<sim::AudioStreamManagerDouble*>(Device()->GetAudioStreamManager());
    }
};

// RUN takes the device's rate hold before any audio arrives, so STOP has to release it even though
// no client was ever started. The test watches this from outside: with the pin gone, the end of
// streaming must select the ASIO rate again.
TEST_F(RenderPins, APinThatRanWithoutAFrameLetsStreamStopsReturnTheDeviceToTheAsioRate)
{
    ASSERT_EQ(mPlugStatus, STATUS_SUCCESS);
    platform::Process host;
    HANDLE filter = nullptr, pin = nullptr;
    // An ASSERT inside the helper returns from the helper alone. This wrapper stops the test as
    // well, before it uses handles that were not opened.
    ASSERT_NO_FATAL_FAILURE(OpenRenderPin(host, &filter, &pin));

    // RUN and back down before any frame came: the engine's client never started.
    ASSERT_EQ(platform::ks::SetPinState(host, pin, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(platform::ks::SetPinState(host, pin, KSSTATE_STOP), STATUS_SUCCESS);
    host.CloseHandle(pin);
    host.CloseHandle(filter);

    ASSERT_EQ(SetAsioRate(host, 48000), STATUS_SUCCESS);
    // Forgets the selections made so far, including the pin's own at RUN, so that only the stream
    // event's selection is compared.
    Core().rateSelections.clear();
    Device()->OnStreamEvent(0, false); // the streams stopped
    EXPECT_EQ(Core().rateSelections, std::vector<ULONG>{1}) << "48000 is index 1";
    EXPECT_EQ(SetAsioRate(host, 44100), STATUS_SUCCESS);
}

// Forces one interleaving: a process step runs at the moment when the first frame's block has
// completed but its clone is not yet dropped. The second frame must still get a clone of its own
// and wait for its own block.
TEST_F(RenderPins, AProcessStepBesideABlocksCompletionNeverHandsOverAFrameWithoutItsClone)
{
    ASSERT_EQ(mPlugStatus, STATUS_SUCCESS);
    platform::Process host;
    HANDLE filter = nullptr, pin = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenRenderPin(host, &filter, &pin));
    ASSERT_EQ(platform::ks::SetPinState(host, pin, KSSTATE_RUN), STATUS_SUCCESS);
    // 64 sample frames of 8 bytes, below the reserve of 128, so each buffer goes to the engine as
    // a single block.
    std::vector<uint8_t> first(64 * 8), second(64 * 8);
    platform::ks::Frame one(host, pin, first.data(), static_cast<ULONG>(first.size()));
    platform::Machine::RunUntilIdle();
    platform::ks::Frame two(host, pin, second.data(), static_cast<ULONG>(second.size()));
    platform::Machine::RunUntilIdle();
    ASSERT_FALSE(one.IsDone()) << "its block is with the engine";

    // Another processor runs the pin's process step while the completion of the first frame's
    // block is still dropping that frame's clone.
    PKSPIN kspin = platform::ks::PinOf(host, pin);
    // The hook runs once, just before the completion looks up the clone. Joining the thread there
    // means the competing step has finished before the lookup goes on.
    platform::ks::BeforeNextCloneLook(
        [kspin]
        {
            std::thread other([kspin] { KsPinAttemptProcessing(kspin, FALSE); });
            other.join();
        });
    // Taking the blocks completes them, and that completion triggers the hook.
    ASSERT_EQ(Engine().TakeRenderBlocks(), std::vector<ULONG>{64});
    platform::Machine::RunUntilIdle();
    EXPECT_TRUE(one.IsDone());
    // If the step had handed over the second frame early, the completion could have dropped the
    // wrong clone and this frame would be done too soon.
    EXPECT_FALSE(two.IsDone()) << "the second frame completed while the engine still held its block";
    EXPECT_EQ(Engine().TakeRenderBlocks(), std::vector<ULONG>{64});
    platform::Machine::RunUntilIdle();
    EXPECT_TRUE(two.IsDone());
    EXPECT_EQ(platform::ks::SetPinState(host, pin, KSSTATE_STOP), STATUS_SUCCESS);
    host.CloseHandle(pin);
    host.CloseHandle(filter);
}

// A frame larger than the reserve is split: 300 sample frames become 128, 128 and 44, and the
// frame completes after the last of them.
TEST_F(RenderPins, BlocksAreCutAtTheConfigurationsRingReserve)
{
    ASSERT_EQ(mPlugStatus, STATUS_SUCCESS);
    platform::Process host;
    HANDLE filter = nullptr, pin = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenRenderPin(host, &filter, &pin));
    ASSERT_EQ(platform::ks::SetPinState(host, pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<uint8_t> data(300 * 8);
    platform::ks::Frame frame(host, pin, data.data(), static_cast<ULONG>(data.size()));
    platform::Machine::RunUntilIdle();
    std::vector<ULONG> blocks;
    // The bound keeps a pin that stops delivering from looping forever. Three rounds suffice for
    // the three blocks, since RunUntilIdle lets the pin hand over the next block after each
    // completion.
    for (int i = 0; i < 5 && !frame.IsDone(); ++i)
    {
        for (ULONG frames : Engine().TakeRenderBlocks())
            blocks.push_back(frames);
        platform::Machine::RunUntilIdle();
    }
    EXPECT_EQ(blocks, (std::vector<ULONG>{128, 128, 44}));
    EXPECT_TRUE(frame.IsDone());
    EXPECT_EQ(platform::ks::SetPinState(host, pin, KSSTATE_STOP), STATUS_SUCCESS);
    host.CloseHandle(pin);
    host.CloseHandle(filter);
}
} // namespace
