/*
 * Drives the descriptor parser mostly through its configuration interface, with simulated device
 * descriptors as input and the finished audio and MIDI records as output. A typical test parses a
 * descriptor set, applies a few setters as a device profile would, then reads the record back to
 * see what was replaced and what a refused call left alone. Records are built on first use and
 * then edited in place, so the order of getters, setters, reinitialization and injected allocation
 * failures matters. Two parameterized suites cover MIDI port naming and the limit on channels in
 * one direction.
 */
#include "Simulation/Vantor8/DescriptorCatalogue.h"
#include "Device/Streaming/Usb/Descriptors/DescriptorTestSupport.h"
#include "Simulation/Vantor8/Vantor8Descriptors.h"

#include <gmock/gmock.h>

using namespace vantor8;
using platform::Machine;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
using ConfigsTest = DescriptorTest;

// Stream 0 is the render stream, so only the render channel count differs from the stock device;
// the strings and the capture side stay as they were.
DescriptorSet Vantor8WithRenderChannels(uint8_t channels)
{
    AudioFunction f = Vantor8Function();
    f.streams[0].channels = channels;
    return MakeDescriptorSet(Vantor8DeviceFields(), {f}, Vantor8Strings());
}

// Follows one record from its descriptor defaults to the state after a rate is set. The
// descriptors give channels, names and formats, but the rate list starts empty and must come from
// a setter.
TEST_F(ConfigsTest, Vantor8AudioConfigurationFromItsDescriptors)
{
    USBAudioDescriptorParser& p = *Parse(Vantor8Descriptors());
    USBDescriptorsToDriverConfigs& configs = p;
    EXPECT_TRUE(configs.IsValid());
    EXPECT_TRUE(configs.HasAudio());
    const AudioStreamerConfigurationContents* c = configs.GetAudioConfiguration();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->configurationId, 1u);
    EXPECT_EQ(c->renderHardwareChannels, 4u);
    EXPECT_THAT(Names(c->renderChannels.names, c->renderChannels.count),
                ElementsAre(u"MAIN / SPEAKERS L", u"MAIN / SPEAKERS R", u"HEADPHONE L", u"HEADPHONE R"));
    EXPECT_THAT(Span(c->renderChannels.types, 4),
                ElementsAre(kLineChannelType, kLineChannelType, kLineChannelType, kLineChannelType));
    ASSERT_EQ(c->renderGroups.count, 1u);
    EXPECT_EQ(c->renderGroups.groups[0].format, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN);
    EXPECT_EQ(c->renderGroups.groups[0].channelCount, 4u);
    EXPECT_EQ(c->captureHardwareChannels, 2u);
    EXPECT_THAT(Names(c->captureChannels.names, 2), ElementsAre(u"MICROPHONE L", u"MICROPHONE R"));
    ASSERT_EQ(c->captureGroups.count, 1u);
    EXPECT_EQ(c->captureGroups.groups[0].channelCount, 2u);
    EXPECT_EQ(c->rateCount, 0u) << "class 2 rates come from the clock, not the descriptors";
    EXPECT_EQ(c->maxBufferFrames, 4096u);
    EXPECT_EQ(c->bufferThresholdFrames, 512u);

    // The profile fills the rate list.
    EXPECT_EQ(configs.GetSampleRateCount(), 0u);
    const ULONG rate = 44100;
    // A count of zero is refused even with a valid pointer, so a caller cannot use this setter to
    // empty the list.
    EXPECT_EQ(configs.SetSampleRates(0, &rate), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(configs.SetSampleRates(1, &rate), STATUS_SUCCESS);
    EXPECT_EQ(configs.GetSampleRateCount(), 1u);
    EXPECT_EQ(configs.GetSampleRate(0), 44100u);
    // An index past the end yields 0 rather than an error, so 0 can serve as the end mark when
    // walking the rates.
    EXPECT_EQ(configs.GetSampleRate(1), 0u);
    EXPECT_EQ(configs.GetBufferGranularity(0), 16);
    // With one rate in the list, index 1 has no entry and the getter answers 32, not the 16 that
    // 44100 has at index 0.
    EXPECT_EQ(configs.GetBufferGranularity(1), 32);
    EXPECT_EQ(configs.GetLargestMinBufferFrames(), 16);
}

// The capture list holds the real capture port first and the spy port after it. Both share one
// pair of parallel arrays, so captureCount is 2 for a device with one capture port, and the spy
// entry is told apart by its negative group id, -201.
TEST_F(ConfigsTest, Vantor8MidiConfigurationWithASpyPort)
{
    USBDescriptorsToDriverConfigs& configs = *Parse(Vantor8Descriptors());
    EXPECT_TRUE(configs.HasMidi());
    const MidiStreamerConfigurationContents* m = configs.GetMidiConfiguration();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->configurationId, 1u);
    EXPECT_THAT(Names(m->renderNames, m->renderCount), ElementsAre(u"VANTOR 8"));
    EXPECT_THAT(Span(m->renderGroupIds, m->renderCount), ElementsAre(1));
    EXPECT_TRUE(m->hasSpyPorts);
    EXPECT_THAT(Names(m->captureNames, m->captureCount), ElementsAre(u"VANTOR 8", u"VANTOR 8"));
    EXPECT_THAT(Span(m->captureGroupIds, m->captureCount), ElementsAre(1, -201));
}

TEST_F(ConfigsTest, WithoutSpyPortsTheCaptureListHasOnlyCapturePorts)
{
    // The second argument is the port naming mode and the third turns spy ports on or off. With
    // them off the -201 entry is absent from the list, not merely renamed or disabled.
    USBDescriptorsToDriverConfigs& configs = *Parse(Vantor8Descriptors(), 2, false);
    const MidiStreamerConfigurationContents* m = configs.GetMidiConfiguration();
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->hasSpyPorts);
    EXPECT_THAT(Span(m->captureGroupIds, m->captureCount), ElementsAre(1));
}

// Setters called before the first getter still take effect, because a setter that needs the record
// builds it itself. The maximum buffer drops from the default 4096 to 1024 in the same record that
// carries the new names.
TEST_F(ConfigsTest, ProductNamesReplaceTheDescriptorNames)
{
    USBDescriptorsToDriverConfigs& configs = *Parse(Vantor8Descriptors());
    PCWSTR capture[] = {u"MICROPHONE L", u"MICROPHONE R"};
    PCWSTR render[] = {u"A", u"B", u"C", u"D"};
    EXPECT_EQ(configs.SetCaptureChannelNames(2, capture), STATUS_SUCCESS);
    EXPECT_EQ(configs.SetRenderChannelNames(4, render), STATUS_SUCCESS);
    EXPECT_EQ(configs.SetMaxBufferFrames(1024), STATUS_SUCCESS);
    const AudioStreamerConfigurationContents* c = configs.GetAudioConfiguration();
    EXPECT_THAT(Names(c->renderChannels.names, 4), ElementsAre(u"A", u"B", u"C", u"D"));
    EXPECT_EQ(c->maxBufferFrames, 1024u);

    PCWSTR port[] = {u"VANTOR 8 Port"};
    // The device has one render port, so two names are refused; unlike channel names, port names
    // may not outnumber the ports.
    EXPECT_EQ(configs.SetMidiRenderPortNames(2, render), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(configs.SetMidiRenderPortNames(1, port), STATUS_SUCCESS);
    // One name and no spy names is accepted although the list has two entries; afterwards both
    // entries read the same name and the group ids are still 1 and -201.
    EXPECT_EQ(configs.SetMidiCapturePortNames(1, port, 0, nullptr), STATUS_SUCCESS);
    const MidiStreamerConfigurationContents* m = configs.GetMidiConfiguration();
    EXPECT_THAT(Names(m->captureNames, m->captureCount), ElementsAre(u"VANTOR 8 Port", u"VANTOR 8 Port"));
    EXPECT_THAT(Span(m->captureGroupIds, m->captureCount), ElementsAre(1, -201));
}

// Three names cannot cover four render channels. The refusal comes before anything is stored, so
// the first descriptor name is still there.
TEST_F(ConfigsTest, FewerNamesThanTheDeviceHasChannelsAreRefused)
{
    USBDescriptorsToDriverConfigs& configs = *Parse(Vantor8Descriptors());
    PCWSTR names[] = {u"A", u"B", u"C"};
    EXPECT_EQ(configs.SetRenderChannelNames(3, names), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Text(configs.GetAudioConfiguration()->renderChannels.names[0]), u"MAIN / SPEAKERS L");
}

// Surplus names raise the channel count but not the hardware count: six names over four render
// channels give 6 and 4, three over two capture channels give 3 and 2. Render names go in before
// capture names here, and that order matters: the next test sets the same counts the other way
// round and the render call is refused.
TEST_F(ConfigsTest, NamesBeyondTheDeviceNameChannelsThatAreNotOnIt)
{
    USBDescriptorsToDriverConfigs& configs = *Parse(Vantor8Descriptors());
    PCWSTR names[] = {u"1", u"2", u"3", u"4", u"5", u"6"};
    EXPECT_EQ(configs.SetRenderChannelNames(6, names), STATUS_SUCCESS);
    EXPECT_EQ(configs.SetCaptureChannelNames(3, names), STATUS_SUCCESS);
    const AudioStreamerConfigurationContents* c = configs.GetAudioConfiguration();
    EXPECT_EQ(c->renderChannels.count, 6u);
    EXPECT_EQ(c->renderHardwareChannels, 4u);
    EXPECT_EQ(c->captureChannels.count, 3u);
    EXPECT_EQ(c->captureHardwareChannels, 2u);
}

// A refused call must be all or nothing. The count, the hardware count and the names are each
// checked, since a setter that stored the names before testing the hardware count would leave the
// record half changed.
TEST_F(ConfigsTest, RenderNamesWhoseHardwareCountWouldBeRefusedChangeNothing)
{
    USBDescriptorsToDriverConfigs& configs = *Parse(Vantor8Descriptors());
    PCWSTR names[] = {u"1", u"2", u"3", u"4", u"5", u"6"};
    // Three capture names over two capture channels leave the render side's count unbalanced.
    ASSERT_EQ(configs.SetCaptureChannelNames(3, names), STATUS_SUCCESS);
    EXPECT_EQ(configs.SetRenderChannelNames(6, names), STATUS_INVALID_PARAMETER);
    const AudioStreamerConfigurationContents* c = configs.GetAudioConfiguration();
    EXPECT_EQ(c->renderChannels.count, 4u);
    EXPECT_EQ(c->renderHardwareChannels, 4u);
    EXPECT_EQ(Text(c->renderChannels.names[0]), u"MAIN / SPEAKERS L");
}

TEST_F(ConfigsTest, CapturePortNamesWithSpyPorts)
{
    USBDescriptorsToDriverConfigs& configs = *Parse(Vantor8Descriptors());
    PCWSTR names[] = {u"In", u"Spy", u"More"};
    // The capture list has two entries, one port and one spy. Three names in one array exceed it,
    // and so does one name plus two spy names in the call below.
    EXPECT_EQ(configs.SetMidiCapturePortNames(3, names, 0, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(configs.SetMidiCapturePortNames(1, names, 2, names), STATUS_INVALID_PARAMETER);

    // With no separate spy array, names past the capture ports fall to the spy ports, so the
    // second name lands on the spy entry. The capture port's group id becomes 100 here, while the
    // spy keeps -201.
    EXPECT_EQ(configs.SetMidiCapturePortNames(2, names, 0, nullptr), STATUS_SUCCESS);
    const MidiStreamerConfigurationContents* m = configs.GetMidiConfiguration();
    EXPECT_THAT(Names(m->captureNames, m->captureCount), ElementsAre(u"In", u"Spy"));
    EXPECT_THAT(Span(m->captureGroupIds, m->captureCount), ElementsAre(100, -201));

    PCWSTR spy[] = {u"Mirror"};
    EXPECT_EQ(configs.SetMidiCapturePortNames(1, names, 1, spy), STATUS_SUCCESS);
    // The pointer was fetched before the last setter and still shows the new names, so the setter
    // edits the existing record instead of replacing it.
    EXPECT_THAT(Names(m->captureNames, m->captureCount), ElementsAre(u"In", u"Mirror"));
}

TEST_F(ConfigsTest, GroupIdsLimitsAndDisabledPortsThroughTheInterface)
{
    USBDescriptorsToDriverConfigs& configs = *Parse(Vantor8Descriptors());
    const LONG ids[] = {7, 8};
    // The return value is the number of ids applied, not a status: two are offered, one render
    // port exists, and 1 comes back.
    EXPECT_EQ(configs.SetMidiRenderGroupIds(2, ids), 1u);
    const LONG limits[] = {3125};
    EXPECT_EQ(configs.SetMidiRenderMaxBytesPerSec(1, limits), 1u);
    const ULONG port = 0;
    EXPECT_EQ(configs.DisableMidiRenderPorts(1, &port), STATUS_SUCCESS);
    const MidiStreamerConfigurationContents* m = configs.GetMidiConfiguration();
    // Disabling a port negates its group id, turning 7 into -7, and leaves its byte limit alone.
    // The id has to be set first for this value to appear.
    EXPECT_EQ(m->renderGroupIds[0], -7);
    EXPECT_EQ(m->renderMaxBytesPerSec[0], 3125);
    const ULONG outOfRange = 5;
    EXPECT_EQ(configs.DisableMidiCapturePorts(1, &outOfRange), STATUS_INVALID_PARAMETER);
}

// Reinitializing with equal descriptors must look like no change at all: the configuration ids
// stay at 1 and the profile's 1024 frame limit survives, even after configuration 0 is selected
// again.
TEST_F(ConfigsTest, InitializingAgainWithTheSameDescriptorsKeepsIdsAndChanges)
{
    USBAudioDescriptorParser& p = *Parse(Vantor8Descriptors());
    // Both records are fetched before the reinitialization so that there are built records, with
    // ids, to compare against.
    ASSERT_EQ(p.GetAudioConfiguration()->configurationId, 1u);
    ASSERT_EQ(p.GetMidiConfiguration()->configurationId, 1u);
    p.SetMaxBufferFrames(1024);

    Reinitialize(&p, Vantor8Descriptors());
    EXPECT_EQ(p.SelectConfiguration(0), STATUS_SUCCESS);
    EXPECT_EQ(p.GetAudioConfiguration()->configurationId, 1u);
    EXPECT_EQ(p.GetAudioConfiguration()->maxBufferFrames, 1024u);
    EXPECT_EQ(p.GetMidiConfiguration()->configurationId, 1u);
}

// Audio and MIDI ids advance separately, and only when their own side changes. A fifth render
// channel moves audio from 1 to 2 and leaves MIDI at 1.
TEST_F(ConfigsTest, OneMoreChannelGivesNewIds)
{
    USBAudioDescriptorParser& p = *Parse(Vantor8Descriptors());
    ASSERT_EQ(p.GetAudioConfiguration()->configurationId, 1u);
    ASSERT_EQ(p.GetMidiConfiguration()->configurationId, 1u);

    Reinitialize(&p, Vantor8WithRenderChannels(5));
    EXPECT_EQ(p.GetAudioConfiguration()->configurationId, 2u);
    EXPECT_EQ(p.GetAudioConfiguration()->renderHardwareChannels, 5u);
    EXPECT_EQ(p.GetMidiConfiguration()->configurationId, 1u) << "the MIDI side did not change";

    Reinitialize(&p, AudioOnlyDevice());
    EXPECT_EQ(p.GetAudioConfiguration()->configurationId, 3u);
    EXPECT_EQ(p.GetMidiConfiguration(), nullptr);
    Reinitialize(&p, Vantor8Descriptors());
    // Coming back after a device without MIDI gives id 2 although the descriptors equal the first
    // set, so an id is not reused once its record has gone.
    EXPECT_EQ(p.GetMidiConfiguration()->configurationId, 2u);
}

TEST_F(ConfigsTest, SelectingAConfigurationBeyondTheCountFails)
{
    USBAudioDescriptorParser& one = *Parse(Vantor8Descriptors());
    // Index 1 is out of range for a single configuration; the failed call keeps the earlier
    // selection, as the next getter shows.
    EXPECT_EQ(one.SelectConfiguration(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(one.GetAudioConfiguration()->configurationId, 1u);

    USBAudioDescriptorParser& two = *Parse(TwoUac1Functions({44100, 48000}, {88200, 96000}));
    EXPECT_EQ(two.SelectConfiguration(1), STATUS_SUCCESS);
    EXPECT_EQ(two.GetAudioConfiguration()->configurationId, 2u);
    EXPECT_THAT(Span(two.GetAudioConfiguration()->rates, 2), ElementsAre(88200u, 96000u));
}

// The rate getters run through the functions in order as one list, so indexes 2 and 3 reach the
// second function's rates without selecting it. The loop goes one step past the four rates to
// catch the closing 0.
TEST_F(ConfigsTest, SeveralClass1FunctionsOfferEveryFunctionsRates)
{
    USBDescriptorsToDriverConfigs& configs = *Parse(TwoUac1Functions({44100, 48000}, {88200, 96000}));
    EXPECT_EQ(configs.GetSampleRateCount(), 4u);
    std::vector<ULONG> rates;
    for (ULONG i = 0; i < 5; ++i)
        rates.push_back(configs.GetSampleRate(i));
    EXPECT_THAT(rates, ElementsAre(44100u, 48000u, 88200u, 96000u, 0u));
    // 32 is the value 96000 gets in the class 1 test below, and only the second function offers
    // that rate, so the maximum is also taken across functions.
    EXPECT_EQ(configs.GetLargestMinBufferFrames(), 32);
}

TEST_F(ConfigsTest, Class1RatesFillThePerRateValues)
{
    USBDescriptorsToDriverConfigs& configs = *Parse(Uac1Device({44100, 48000, 96000}));
    const AudioStreamerConfigurationContents* c = configs.GetAudioConfiguration();
    ASSERT_EQ(c->rateCount, 3u);
    // The packet limits equal the whole frames in a millisecond plus two: 44100 / 1000 gives 44,
    // hence 46, while 48000 gives 50 and 96000 gives 98.
    EXPECT_THAT(Span(c->maxFramesPerPacket, 3), ElementsAre(46, 50, 98));
    EXPECT_THAT(Span(c->minBufferFrames, 3), ElementsAre(16, 16, 32));
    EXPECT_EQ(c->renderGroups.groups[0].format, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN);
}

TEST_F(ConfigsTest, RecordThatCannotBeAllocatedLeavesGettersNullAndSettersRefusing)
{
    USBDescriptorsToDriverConfigs& configs = *Parse(Vantor8Descriptors());
    ASSERT_TRUE(configs.HasAudio());
    // The fault is set after parsing and before any record is requested. A record that already
    // existed would need no allocation and the getters would succeed.
    Machine::FailAllAllocations(descriptors::kObjectTag);
    EXPECT_EQ(configs.GetAudioConfiguration(), nullptr);
    EXPECT_EQ(configs.GetMidiConfiguration(), nullptr);
    const ULONG rate = 44100;
    // The refusal codes differ by setter: the rate list reports an invalid parameter, the two
    // calls below report plain failure. The granularity getter falls back to 32.
    EXPECT_EQ(configs.SetSampleRates(1, &rate), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(configs.SetAuxiliaryValue(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(configs.SetRenderGroups(0, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(configs.GetBufferGranularity(0), 32);
    Machine::ClearFaults();
    // A failed build is not remembered; once memory is available the next getter tries again and
    // succeeds.
    EXPECT_NE(configs.GetAudioConfiguration(), nullptr);
}

// ---- MIDI port naming ------------------------------------------------------------------------------

struct NamingCase
{
    const char* name;
    // Mode 0 numbers the ports and adds the product name, mode 1 uses the jack text alone, and
    // mode 2 puts the product name before the jack text.
    ULONG mode;
    std::u16string jack; // empty: the jack has no text
    std::u16string render;
    std::u16string capture;
};

class NamingTable : public DescriptorTest, public ::testing::WithParamInterface<NamingCase>
{
};

TEST_P(NamingTable, NamesPortsByTheMode)
{
    const NamingCase& c = GetParam();
    AudioFunction f;
    f.audioClass = AudioClass::Uac1;
    f.midi = MidiPorts{1, 1, {}, {}, 0x0100};
    std::map<uint8_t, std::u16string> strings{{1, u"Maker"}, {2, u"Box_One"}};
    // String 5 exists only when the case has jack text. Both jacks point at it, so the render and
    // capture names differ only where the mode itself makes them differ.
    if (!c.jack.empty())
    {
        f.midi->renderJackStrings = {5};
        f.midi->captureJackStrings = {5};
        strings[5] = c.jack;
    }
    DeviceDescriptorFields d;
    d.iManufacturer = 1;
    d.iProduct = 2;
    USBDescriptorsToDriverConfigs& configs = *Parse(MakeDescriptorSet(d, {f}, strings), c.mode, false);
    const MidiStreamerConfigurationContents* m = configs.GetMidiConfiguration();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Text(m->renderNames[0]), c.render);
    EXPECT_EQ(Text(m->captureNames[0]), c.capture);
}

// Mode 0 ignores the jack text. Mode 1 keeps it exactly, spaces included, and falls back to the
// product name with a port number when there is none. In mode 2 "box one (A)" gets no prefix
// because it already names "Box_One", despite the different case and the space in place of the
// underscore.
INSTANTIATE_TEST_SUITE_P(
    Modes, NamingTable,
    ::testing::Values(
        NamingCase{"NumberedWithTheProduct", 0, u"Jack", u"MIDIOUT1 (Box_One)", u"MIDIIN1 (Box_One)"},
        NamingCase{"JackTextAlone", 1, u"  DIN   Out ", u"  DIN   Out ", u"  DIN   Out "},
        NamingCase{"NoJackTextIsComposite", 1, u"", u"Box_One Port 1", u"Box_One Port 1"},
        NamingCase{"CompositePrefixesTheDevice", 2, u"DIN", u"Box_One DIN", u"Box_One DIN"},
        NamingCase{"CompositeKeepsANamedJack", 2, u"box one (A)", u"box one (A)", u"box one (A)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Dump ------------------------------------------------------------------------------------------

TEST_F(ConfigsTest, DumpShowsDescriptorsAndConfigurations)
{
    USBDescriptorsToDriverConfigs& configs = *Parse(Vantor8Descriptors());
    // Drops whatever parsing wrote, so the text examined below comes from the dump alone.
    Machine::ClearDebugOutput();
    configs.Dump();
    const std::string out = Machine::DebugOutput();
    EXPECT_THAT(out, HasSubstr("-----------------------------USBAudioDescriptorParser-----"));
    EXPECT_THAT(out, HasSubstr("Device USB Version 02.00\n"));
    EXPECT_THAT(out, HasSubstr("USB\\VID_1209&PID_0001\n"));
    EXPECT_THAT(out, HasSubstr("DeviceClass = 0xEF  DeviceSubClass = 0x02  DeviceProtocol = 0x01\n"));
    // Descriptors count alternate settings, interfaces do not: one control, two streaming and one
    // MIDI interface make 4, and a second setting on each streaming interface makes 6.
    EXPECT_THAT(out, HasSubstr("Interface Descriptor Count = 6. Interface Count = 4.\n"));
    EXPECT_THAT(out, HasSubstr("Interface 1 Alternate Setting 1\nINTERFACE_CLASS_AUDIO_STREAMING\n"));
    EXPECT_THAT(out, HasSubstr("Endpoint - Address 1, Attributes 5, MaxPacketSize 84, Interval 1\n"));
    EXPECT_THAT(out,
                HasSubstr("Audio Control Interface 0 uses USB Audio Spec 02.00\n and has 2 Audio Streaming "
                          "Interfaces and 1 Midi Streaming Interfaces\n"));
    EXPECT_THAT(out, HasSubstr("CapturePort 1 GroupID: -201\n"));
    EXPECT_THAT(out, HasSubstr("RenderPort 0 MaxBytesPerSec: Unlimited\n"));
    EXPECT_THAT(out, HasSubstr("Render Sample Format: SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN\n"));
    EXPECT_THAT(out, HasSubstr("Render Channel 3 FriendlyName: HEADPHONE R\n"));
    // One long substring pins the order too: the capture format and names come between the two
    // hardware channel counts.
    EXPECT_THAT(out,
                HasSubstr("NumHardwareCaptureChannels: 2\nCapture Sample Format: "
                          "SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN\nCapture Channel 0 FriendlyName: MICROPHONE L\n"
                          "Capture Channel 1 FriendlyName: MICROPHONE R\nNumHardwareRenderChannels: 4\n"));
    EXPECT_THAT(out, HasSubstr("The Audio Control Interface number for this Configuration is: 0\n"));
    EXPECT_THAT(out, HasSubstr("\n" + std::string(69, '-') + "\n"));
}

// An empty descriptor block leaves the parser with nothing to describe, and the dump must then
// stay silent, without even its banner.
TEST_F(ConfigsTest, DumpOfAnUnboundParserWritesNothing)
{
    USBDescriptorsToDriverConfigs& configs = *ParseBlock({}, {});
    Machine::ClearDebugOutput();
    configs.Dump();
    EXPECT_EQ(Machine::DebugOutput(), "");
}

struct ChannelBoundCase
{
    const char* name;
    unsigned streams;
    // A byte, as in the descriptor field, so large totals need several streams: 40 streams of 255
    // channels make 10200.
    uint8_t channelsEach;
    bool accepted;
};

class ChannelBound : public DescriptorTest, public ::testing::WithParamInterface<ChannelBoundCase>
{
};

// The parser reports the claimed channel total, but building the record is refused before a single
// name is read, so an absurd claim costs no string requests.
TEST_P(ChannelBound, RefusesAConfigurationBeyondTheBoundWithoutFetchingItsNames)
{
    const ChannelBoundCase& c = GetParam();
    constexpr uint8_t kNamesString = 16;
    USBAudioDescriptorParser& p = *Parse(ManyChannelsDevice(c.streams, c.channelsEach, kNamesString));
    const ULONG channels = c.streams * c.channelsEach;
    ASSERT_EQ(p.GetChannelTotal(0, kRender, 1), channels) << "the parser still reports what the device claims";
    EXPECT_TRUE(p.HasAudio());

    // Parsing may already have read strings, so the counter is compared before and after the one
    // call under test.
    const unsigned readsBefore = strings_.back().reads;
    const AudioStreamerConfigurationContents* audio = p.GetAudioConfiguration();
    const unsigned reads = strings_.back().reads - readsBefore;
    if (c.accepted)
    {
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->renderHardwareChannels, channels);
        // Indexes that wrap to string 0 take the default name without a read.
        unsigned named = 0;
        // String indexes are bytes: 16 + 240 wraps to 0, so channel 240, and each 256th after it,
        // causes no read and must not be counted.
        for (ULONG i = 0; i < channels; ++i)
            named += static_cast<uint8_t>(kNamesString + i) != 0;
        EXPECT_EQ(reads, named) << "one name per channel";
    }
    else
    {
        EXPECT_EQ(audio, nullptr);
        EXPECT_EQ(p.GetAudioConfigurationAt(0), nullptr);
        EXPECT_EQ(reads, 0u);
    }
}

// The first case divides the bound by 4 and multiplies it back over four streams, so it sits
// exactly on the bound only while that is a multiple of 4. The second claims 5 * 103 = 515
// channels and must stay above the bound if the constant changes.
INSTANTIATE_TEST_SUITE_P(
    Channels, ChannelBound,
    ::testing::Values(ChannelBoundCase{"AtTheBound", 4, kMaxChannelsPerDirection / 4, true},
                      ChannelBoundCase{"JustPastTheBound", 5, 103, false},
                      ChannelBoundCase{"TensOfThousands", 40, 255, false}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
