/*
 * Binds the descriptor parser to built or deliberately damaged USB blocks and compares its answers
 * with known values. The larger subjects are tables: a row holds an input, often as a function
 * that builds it, and the expected answers, and one parameterized test runs for each row. Single
 * tests cover rules that need their own block. The fixture's Parse takes a whole descriptor set,
 * ParseBlock raw device and configuration bytes, and the newest string source is the last in
 * strings_. Damaged blocks must give plain failure values such as 0, -1, 255 or null, and a sweep
 * over the parser must report nothing.
 */
#include "Simulation/Vantor8/DescriptorCatalogue.h"
#include "Device/Streaming/Usb/Descriptors/DescriptorTestSupport.h"
#include "Device/Streaming/Usb/Descriptors/ParserSweep.h"
#include "Simulation/Vantor8/Vantor8Descriptors.h"

#include <functional>
#include <gmock/gmock.h>

using namespace vantor8;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Lets a failed comparison print readable values. The int braces make the alternate settings come
// out as numbers, where an unsigned char would print as a character.
std::ostream& operator<<(std::ostream& o, const StreamingInterfaces& s)
{
    return o << "{" << s.renderInterface << "," << int{s.renderAlternate} << "," << s.captureInterface << ","
             << int{s.captureAlternate} << "}";
}

namespace
{
// Collects the members in the parser's order, so comparisons with it check order as well as
// content.
std::vector<UCHAR> Members(USBAudioDescriptorParser& p, ULONG function)
{
    std::vector<UCHAR> members;
    for (ULONG i = 0; i < p.GetMemberCount(function); ++i)
        members.push_back(p.GetMemberInterface(function, i));
    return members;
}

// The format is looked up from the general descriptor of the wanted alternate setting. A missing
// stream gives -1, which has to be caught before the cast turns it into a huge index.
SampleFormat StreamFormat(USBAudioDescriptorParser& p, ULONG function, ULONG direction, UCHAR alternate)
{
    LONG general = p.FindFirstStreaming(function, direction, alternate);
    return general < 0 ? SAMPLE_FORMAT_INVALID
                       : p.GetSampleFormat(p.FindClassDescriptor(static_cast<ULONG>(general), 0x0224));
}

// Stays empty when the parser counts no discrete rates, as for the class 2 rows of the device
// table.
std::vector<ULONG> Rates(USBAudioDescriptorParser& p, ULONG function, UCHAR alternate)
{
    std::vector<ULONG> rates;
    for (ULONG k = 0; k < p.GetDiscreteRateCount(function, alternate); ++k)
        rates.push_back(p.GetDiscreteRate(function, alternate, k));
    return rates;
}

// Offsets of the descriptors of a sound block, the configuration descriptor first.
std::vector<size_t> Offsets(const Bytes& block)
{
    std::vector<size_t> offsets{0};
    // The configuration descriptor is 9 bytes long, so the second descriptor starts at 9. Each
    // step adds the length byte found there; a length of 0 would keep this loop from ending, so
    // damaged blocks must not be passed in.
    for (size_t at = 9; at < block.size(); at += block[at])
        offsets.push_back(at);
    return offsets;
}

// One device and what the parser must answer about it. The formats and channel totals are those of
// alternate setting 1.
struct DeviceCase
{
    // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // A function rather than a finished set, so the device is built when its test runs and not
    // during static initialization.
    std::function<DescriptorSet()> make;
    // With 0 here the test queries function 0 directly, since there is no configuration to take a
    // function from.
    ULONG audioConfigurations;
    ULONG midiConfigurations;
    ULONG classVersion; // of function 0
    std::vector<UCHAR> members;
    ULONG renderChannels; // configuration 0
    ULONG captureChannels;
    SampleFormat renderFormat;
    SampleFormat captureFormat;
    // Empty for class 2 devices, whose descriptors carry no discrete rates.
    std::vector<ULONG> rates;
    // Expected for configuration 0 without a particular rate. A missing direction is interface -1
    // with alternate setting 0.
    StreamingInterfaces interfaces;
    // Compared only in rows that have render channels.
    std::u16string firstRenderName;
};

constexpr SampleFormat k16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
constexpr SampleFormat k24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
constexpr SampleFormat kNone = SAMPLE_FORMAT_INVALID;

// Class 1 rows list the members named by the header, so the control interface is absent: {1, 2}.
// Class 2 rows with audio include control interface 0. Some rows pin limits: nine functions give 8
// configurations, and two capture streams of 4 channels add up to 8 while the interface answer
// still names just one capture interface.
const DeviceCase kDevices[] = {
    {"Vantor8",
     Vantor8Descriptors,
     1,
     1,
     2,
     {0, 1, 2, 3},
     4,
     2,
     k24,
     k24,
     {},
     {1, 1, 2, 1},
     u"MAIN / SPEAKERS L"},
    {"Uac1WithRateList",
     [] {
         return Uac1Device({44100, 48000, 96000});
     },
     1,
     0,
     1,
     {1, 2},
     2,
     2,
     k16,
     k16,
     {44100, 48000, 96000},
     {1, 1, 2, 1},
     u"Channel 1"},
    {"TwoAudioFunctions",
     [] {
         return TwoUac1Functions({44100, 48000}, {88200, 96000});
     },
     2,
     0,
     1,
     {1, 2},
     2,
     2,
     k16,
     k16,
     {44100, 48000},
     {1, 1, 2, 1},
     u"Channel 1"},
    {"NineFunctionsCappedAtEight",
     [] { return ManyAudioFunctions(9); },
     8,
     0,
     2,
     {0, 1},
     2,
     0,
     k24,
     kNone,
     {},
     {1, 1, -1, 0},
     u"Channel 1"},
    {"TwoMidiFunctionsFirstOnly",
     TwoMidiFunctions,
     1,
     1,
     2,
     {0, 1, 2},
     2,
     0,
     k24,
     kNone,
     {},
     {1, 1, -1, 0},
     u"Channel 1"},
    {"TwoInStreamsOfFourChannels",
     TwoCaptureStreams,
     1,
     0,
     2,
     {0, 1, 2, 3},
     2,
     8,
     k24,
     k24,
     {},
     {1, 1, 2, 1},
     u"Channel 1"},
    {"MidiOnly", MidiOnlyDevice, 0, 1, 1, {1}, 0, 0, kNone, kNone, {}, {-1, 0, -1, 0}, u""},
    {"AudioOnly",
     AudioOnlyDevice,
     1,
     0,
     2,
     {0, 1, 2},
     4,
     2,
     k24,
     k24,
     {},
     {1, 1, 2, 1},
     u"MAIN / SPEAKERS L"},
};

class DeviceTable : public DescriptorTest, public ::testing::WithParamInterface<DeviceCase>
{
};

// Runs the broad queries on one device: configurations first, then the function behind
// configuration 0, then that function's streams.
TEST_P(DeviceTable, AnswersCountsInterfacesFormatsRatesAndNames)
{
    const DeviceCase& c = GetParam();
    USBAudioDescriptorParser& p = *Parse(c.make());

    EXPECT_EQ(p.GetConfigurationCount(kAudioConfiguration), c.audioConfigurations);
    EXPECT_EQ(p.GetConfigurationCount(kMidiConfiguration), c.midiConfigurations);
    EXPECT_EQ(p.GetAudioClassVersion(0), c.classVersion);
    EXPECT_THAT(Members(p, 0), ElementsAreArray(c.members));

    // Configurations and functions are numbered apart, so the stream queries need this
    // translation. The row without audio falls back to function 0 and so checks that its totals
    // are 0 and its formats invalid.
    const LONG function = c.audioConfigurations ? p.GetConfigurationFunction(kAudioConfiguration, 0) : 0;
    // Stops the test here, because a negative answer would turn into a large function number in
    // the cast below.
    ASSERT_GE(function, 0);
    const ULONG f = static_cast<ULONG>(function);
    EXPECT_EQ(p.GetChannelTotal(f, kRender, 1), c.renderChannels);
    EXPECT_EQ(p.GetChannelTotal(f, kCapture, 1), c.captureChannels);
    EXPECT_EQ(StreamFormat(p, f, kRender, 1), c.renderFormat);
    EXPECT_EQ(StreamFormat(p, f, kCapture, 1), c.captureFormat);
    EXPECT_THAT(Rates(p, f, 1), ElementsAreArray(c.rates));
    // Rate 0 asks for no particular rate. That is why class 2 rows get interfaces here although
    // they list no rates.
    EXPECT_EQ(p.GetStreamingInterfaces(0, 0), c.interfaces);
    if (c.renderChannels)
    {
        EXPECT_EQ(TakeText(p.GetChannelName(f, kRender, 1, 0)), c.firstRenderName);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceTable, ::testing::ValuesIn(kDevices),
                         [](const auto& info) { return std::string(info.param.name); });

using ParserTest = DescriptorTest;

// Unlike the table, which looks at the first render name, this compares the names in both
// directions, along with the MIDI port counts and a port name.
TEST_F(ParserTest, Vantor8ChannelNamesComeFromItsStrings)
{
    USBAudioDescriptorParser& p = *Parse(Vantor8Descriptors());
    for (ULONG i = 0; i < 4; ++i)
        EXPECT_EQ(TakeText(p.GetChannelName(0, kRender, 1, i)), kRenderChannelNameTexts[i]);
    for (ULONG i = 0; i < 2; ++i)
        EXPECT_EQ(TakeText(p.GetChannelName(0, kCapture, 1, i)), kCaptureChannelNameTexts[i]);
    EXPECT_EQ(p.GetAudioControlInterfaceNumber(0), kAudioControlInterface);
    EXPECT_EQ(p.GetSampleBitDepth(0), 24u);
    EXPECT_FALSE(p.HasFeedbackEndpoint(0));
    EXPECT_EQ(p.CountFunctionMidiPorts(0, kRender), 1u);
    EXPECT_EQ(p.CountFunctionMidiPorts(0, kCapture), 1u);
    EXPECT_EQ(TakeText(p.GetMidiPortName(0, kCapture, 0)), u"VANTOR 8");
}

// The channel index counts from 0 and the default name from 1, so index 31 is the last with a name
// and index 32 answers empty text.
TEST_F(ParserTest, DefaultChannelNamesEndAfterThirtyTwo)
{
    USBAudioDescriptorParser& p = *Parse(Uac1Device());
    EXPECT_EQ(TakeText(p.GetChannelName(0, kRender, 1, 0)), u"Channel 1");
    EXPECT_EQ(TakeText(p.GetChannelName(0, kRender, 1, 31)), u"Channel 32");
    EXPECT_EQ(TakeText(p.GetChannelName(0, kRender, 1, 32)), u"");
}

// Channel names sit at consecutive string indexes, held in 8 bits. The first channel uses 255; the
// second would use 256, which wraps to 0, and 0 means no string, so the default name must appear.
TEST_F(ParserTest, ChannelNameIndexThatWrapsToZeroTakesTheDefaultName)
{
    AudioFunction f;
    AudioStream s;
    s.channelNamesString = 255;
    f.streams = {s};
    USBAudioDescriptorParser& p = *Parse(MakeDescriptorSet({}, {f}, {{255, u"Left"}}));
    EXPECT_EQ(TakeText(p.GetChannelName(0, kRender, 1, 0)), u"Left");
    EXPECT_EQ(TakeText(p.GetChannelName(0, kRender, 1, 1)), u"Channel 2");
}

// Configuration 1 belongs to function 1, whose streams carry their rates at alternate setting 2.
// Each function spans three interfaces here, one control and two streaming, so the second control
// interface is 3.
TEST_F(ParserTest, SecondConfigurationUsesAlternateSettingTwo)
{
    USBAudioDescriptorParser& p = *Parse(TwoUac1Functions({44100, 48000}, {88200, 96000}));
    EXPECT_EQ(p.GetConfigurationFunction(kAudioConfiguration, 1), 1);
    EXPECT_THAT(Rates(p, 1, 2), ElementsAreArray({88200u, 96000u}));
    EXPECT_TRUE(p.SupportsRate(1, 96000));
    EXPECT_FALSE(p.SupportsRate(0, 96000));
    EXPECT_EQ(p.GetAudioControlInterfaceNumber(1), 3);
}

// A given rate can move the answer to another function. Configuration 0 asked for 96000 gets
// interfaces 4 and 5 of the second function, and configuration 1 asked for 44100 gets 1 and 2 of
// the first. An unknown rate or configuration answers -1 in both directions.
TEST_F(ParserTest, StreamingInterfacesForARate)
{
    USBAudioDescriptorParser& uac1 = *Parse(TwoUac1Functions({44100, 48000}, {88200, 96000}));
    EXPECT_EQ(uac1.GetStreamingInterfaces(0, 96000), (StreamingInterfaces{4, 2, 5, 2}));
    EXPECT_EQ(uac1.GetStreamingInterfaces(1, 44100), (StreamingInterfaces{1, 1, 2, 1}));
    EXPECT_EQ(uac1.GetStreamingInterfaces(0, 12345), (StreamingInterfaces{-1, 0, -1, 0}));
    EXPECT_EQ(uac1.GetStreamingInterfaces(2, 0), (StreamingInterfaces{-1, 0, -1, 0}));

    // Class 2 devices have no discrete rates in their descriptors.
    USBAudioDescriptorParser& uac2 = *Parse(Vantor8Descriptors());
    EXPECT_EQ(uac2.GetStreamingInterfaces(0, 44100), (StreamingInterfaces{-1, 0, -1, 0}));
}

// One format type descriptor, given as bytes per sample slot, valid bits and format type, with the
// format it must map to.
struct FormatCase
{
    AudioClass audioClass;
    uint8_t size;
    uint8_t bits;
    uint8_t formatType;
    SampleFormat expected;
};

class FormatTable : public DescriptorTest, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P(FormatTable, MapsSubslotAndResolutionToTheSampleFormat)
{
    const FormatCase& c = GetParam();
    USBAudioDescriptorParser& p = *Parse(FormatDevice(c.audioClass, c.size, c.bits, c.formatType));
    EXPECT_EQ(StreamFormat(p, 0, kRender, 1), c.expected);
    // The depth follows from the low two bits of the format value, giving 8, 16, 24 or 32. A
    // 24-bit format has 2 there: 2 * 8 + 8 = 24. Rows with an invalid format go through the same
    // formula.
    EXPECT_EQ(p.GetSampleBitDepth(0), (c.expected & 3) * 8 + 8);
}

// The slot must be able to hold the bits, so 24 bits in 2 bytes are invalid. Format type 3 with 4
// bytes and 32 bits is float for class 1 but invalid for class 2, so the class has to take part in
// the decision.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTable,
    ::testing::Values(FormatCase{AudioClass::Uac2, 2, 16, 1, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN},
                      FormatCase{AudioClass::Uac2, 3, 24, 1, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN},
                      FormatCase{AudioClass::Uac2, 4, 32, 1, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN},
                      // 24-bit samples in 4-byte subslots are little-endian PCM in a 32-bit container.
                      FormatCase{AudioClass::Uac2, 4, 24, 1, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN},
                      FormatCase{AudioClass::Uac2, 2, 24, 1, SAMPLE_FORMAT_INVALID},
                      FormatCase{AudioClass::Uac2, 4, 32, 3, SAMPLE_FORMAT_INVALID},
                      FormatCase{AudioClass::Uac1, 2, 16, 1, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN},
                      FormatCase{AudioClass::Uac1, 3, 24, 1, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN},
                      FormatCase{AudioClass::Uac1, 4, 32, 1, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN},
                      FormatCase{AudioClass::Uac1, 4, 24, 1, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN},
                      FormatCase{AudioClass::Uac1, 4, 32, 3, SAMPLE_FORMAT_FLOAT},
                      FormatCase{AudioClass::Uac1, 3, 24, 3, SAMPLE_FORMAT_INVALID}));

// The member list is bounded by the descriptor's length and not by its count byte. Eight fixed
// bytes and two members make 10, so a claimed count of 7 must not read the five bytes that follow.
TEST_F(ParserTest, Uac1HeaderOfTenBytesHasTwoMembersWhateverItsCollectionSays)
{
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1).Uac1Header({4, 5});
    // Only the device descriptor of this set is used; the configuration comes from the builder.
    DescriptorSet set = Uac1Device();
    Bytes block = b.Build();
    // The header follows the 9-byte configuration descriptor and the 9-byte interface descriptor:
    // 9 + 9 = 18.
    size_t header = 18;
    block[header + 7] = 7; // bInCollection
    USBAudioDescriptorParser& p = *ParseBlock(set.device, block);
    EXPECT_THAT(Members(p, 0), ElementsAreArray({4, 5}));
}

// Interface 1 has two alternate settings but counts once. Interface 4 is audio again, yet it lies
// behind the interface of another class and stays outside the function, so member index 3 answers
// 255.
TEST_F(ParserTest, Uac2WithoutAssociationTakesMembersUpToTheFirstOtherClass)
{
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1, 0x20).Uac2Header();
    b.Interface(1, 0, 1, 2, 0x20).Interface(1, 1, 1, 2, 0x20);
    b.Interface(2, 0, 1, 2, 0x20);
    b.Interface(3, 0, 3, 0, 0); // not audio: the function ends here
    b.Interface(4, 0, 1, 2, 0x20);
    USBAudioDescriptorParser& p = *ParseBlock(Vantor8Descriptors().device, b.Build());
    EXPECT_EQ(p.GetInterfaceAssociation(0), nullptr);
    EXPECT_THAT(Members(p, 0), ElementsAreArray({0, 1, 2}));
    EXPECT_EQ(p.GetMemberInterface(0, 3), 255);
}

// The endpoints added to alternate setting 1 and the direction the parser must read from them.
struct DirectionCase
{
    const char* name;
    std::function<void(ConfigurationBuilder&)> alternate1; // nothing: no alternate setting 1
    ULONG expected;
};

class DirectionTable : public DescriptorTest, public ::testing::WithParamInterface<DirectionCase>
{
};

// Alternate setting 0 has no endpoints and both settings carry equal class descriptors, so what
// the row adds to alternate setting 1 is the sole sign of the direction.
TEST_P(DirectionTable, ComesFromAlternateSettingOne)
{
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1, 0x20).Uac2Header();
    b.Interface(1, 0, 1, 2, 0x20).Uac2General(1, 2).Uac2FormatType(1, 3, 24);
    // An empty function is false here and leaves out alternate setting 1 altogether. A row whose
    // function does nothing still gets the setting, just without endpoints.
    if (GetParam().alternate1)
    {
        b.Interface(1, 1, 1, 2, 0x20).Uac2General(1, 2).Uac2FormatType(1, 3, 24);
        GetParam().alternate1(b);
    }
    USBAudioDescriptorParser& p = *ParseBlock(Vantor8Descriptors().device, b.Build());
    EXPECT_EQ(p.GetStreamingDirection(p.GetStreamingGeneralIndex(0, 0, 0)), GetParam().expected);
}

// Bit 7 of the address marks an IN endpoint, and the low two bits of the attributes give the
// transfer type, 1 being isochronous. In the row with 0x82 and 0x01 the first is an interrupt
// endpoint, so the isochronous OUT decides. With two bulk endpoints, 0x81 then 0x02, the last one
// decides and gives render.
INSTANTIATE_TEST_SUITE_P(
    Directions, DirectionTable,
    ::testing::Values(DirectionCase{"NoAlternateOneIsCapture", nullptr, kCapture},
                      DirectionCase{"IsochronousInIsCapture",
                                    [](ConfigurationBuilder& b) { b.Endpoint(0x81, 0x05, 42, 1); }, kCapture},
                      DirectionCase{"IsochronousOutIsRender",
                                    [](ConfigurationBuilder& b) { b.Endpoint(0x01, 0x05, 42, 1); }, kRender},
                      DirectionCase{"FirstIsochronousEndpointDecides",
                                    [](ConfigurationBuilder& b)
                                    { b.Endpoint(0x82, 0x03, 8, 1).Endpoint(0x01, 0x05, 42, 1); },
                                    kRender},
                      DirectionCase{"WithoutIsochronousTheLastEndpointDecides",
                                    [](ConfigurationBuilder& b)
                                    { b.Endpoint(0x81, 0x02, 64, 0).Endpoint(0x02, 0x02, 64, 0); },
                                    kRender},
                      DirectionCase{"WithoutEndpointsIsCapture", [](ConfigurationBuilder&) {}, kCapture}),
    [](const auto& info) { return std::string(info.param.name); });

// Feedback for a render stream flows back to the host, so the endpoint found must have the IN bit
// set in its address byte. Both audio classes are checked.
TEST_F(ParserTest, FeedbackEndpointOfARenderStream)
{
    for (AudioClass audioClass : {AudioClass::Uac1, AudioClass::Uac2})
    {
        USBAudioDescriptorParser& p = *Parse(ExplicitFeedbackDevice(audioClass));
        const LONG feedback = p.FindFeedbackEndpoint(0, 1);
        ASSERT_GE(feedback, 0);
        const UCHAR* e = p.GetDescriptor(static_cast<ULONG>(feedback));
        EXPECT_EQ(e[2] & 0x80, 0x80);
        EXPECT_TRUE(p.HasFeedbackEndpoint(0));
    }
}

// The same vendor-class block is bound three times, and just the override table differs. Subclass
// 2 turns interface 1 into audio streaming, subclass 3 into MIDI streaming.
TEST_F(ParserTest, VendorInterfaceCountsAsAudioThroughTheOverrideTable)
{
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1).Uac1Header({1});
    b.Interface(1, 0, 0xFF, 0).Interface(1, 1, 0xFF, 0);
    b.Uac1General(1).Uac1FormatType(1, 2, 2, 16, {48000}).AudioEndpoint(0x01, 0x09, 192, 1);
    const Bytes device = Vantor8Descriptors().device;
    const Bytes block = b.Build();

    // Without a table the vendor interface is no stream, although the header names it as a member.
    // This makes the later count of 1 an effect of the override.
    EXPECT_EQ(ParseBlock(device, block)->GetStreamingCount(0), 0u);

    const InterfaceOverride streaming[] = {{1, 2}};
    USBAudioDescriptorParser& p = *ParseBlock(device, block, 1, streaming);
    EXPECT_EQ(p.GetStreamingCount(0), 1u);
    EXPECT_EQ(p.GetChannelTotal(0, kRender, 1), 2u);

    const InterfaceOverride twice[] = {{1, 2}, {1, 3}}; // the last entry wins
    USBAudioDescriptorParser& q = *ParseBlock(device, block, 2, twice);
    EXPECT_EQ(q.GetStreamingCount(0), 0u);
    EXPECT_EQ(q.GetMidiStreamingCount(0), 1u);
}

// ---- Strings -----------------------------------------------------------------------------------------

TEST_F(ParserTest, DeviceTextsAndIds)
{
    USBAudioDescriptorParser& p = *Parse(Vantor8Descriptors());
    EXPECT_EQ(Text(p.GetManufacturerName()), u"Quenmark");
    EXPECT_EQ(Text(p.GetProductName()), u"VANTOR 8");
    EXPECT_EQ(Text(p.GetSerialNumber()), u"00000001");
    EXPECT_EQ(Text(p.GetHardwareId()), u"USB\\VID_1209&PID_0001");
    EXPECT_EQ(p.GetVendorId(), kVendorId);
    EXPECT_EQ(p.GetProductId(), kProductId);

    FakeStringSource& strings = strings_.back();
    // Taken after the product name was read once, so a second query that goes back to the device
    // would raise the count.
    const unsigned reads = strings.reads;
    p.GetProductName();
    EXPECT_EQ(strings.reads, reads) << "device texts are fetched once";
}

// Separates the two string queries: the plain one answers null for a missing string, the other an
// empty text.
TEST_F(ParserTest, MissingTextsAreEmpty)
{
    DescriptorSet set = Vantor8Descriptors();
    set.strings.clear();
    USBAudioDescriptorParser& p = *Parse(set);
    EXPECT_EQ(Text(p.GetManufacturerName()), u"");
    EXPECT_EQ(p.GetString(kProductString), nullptr);
    EXPECT_EQ(TakeText(p.GetStringOrEmpty(kProductString)), u"");

    // Ten bytes end right after the vendor id at bytes 8 and 9. The product id at bytes 10 and 11
    // and the later string indexes are gone, so they answer 0 and empty text.
    Bytes shortDevice(set.device.begin(), set.device.begin() + 10);
    USBAudioDescriptorParser& q = *ParseBlock(shortDevice, set.configuration);
    EXPECT_EQ(q.GetVendorId(), kVendorId);
    EXPECT_EQ(q.GetProductId(), 0);
    EXPECT_EQ(Text(q.GetProductName()), u"");
}

// The answer is a raw string descriptor: length, type 3, then UTF-16 characters with the low byte
// first.
struct StringCase
{
    const char* name;
    Bytes answer;
    std::u16string expected;
};

class StringTable : public DescriptorTest, public ::testing::WithParamInterface<StringCase>
{
};

TEST_P(StringTable, ConvertsWithinTheDescriptorAndTheBytesRead)
{
    USBAudioDescriptorParser& p = *Parse(Vantor8Descriptors());
    // Set after the parser was bound, and still seen, because this string is read when it is asked
    // for.
    strings_.back().answers[7] = GetParam().answer;
    EXPECT_EQ(TakeText(p.GetStringOrEmpty(7)), GetParam().expected);
}

// The shorter of the claimed length and the bytes read counts, less the 2 header bytes, in whole
// characters. Length 7 leaves 5 bytes, so two characters and a dropped half; length 200 with 4
// bytes read leaves one character.
INSTANTIATE_TEST_SUITE_P(Strings, StringTable,
                         ::testing::Values(StringCase{"Plain", {8, 3, 'A', 0, 'B', 0, 'C', 0}, u"ABC"},
                                           StringCase{"OddLength", {7, 3, 'A', 0, 'B', 0, 'C'}, u"AB"},
                                           StringCase{"LongerThanRead", {200, 3, 'X', 0}, u"X"},
                                           StringCase{"StopsAtZero", {8, 3, 'A', 0, 0, 0, 'B', 0}, u"A"},
                                           StringCase{"LengthZero", {0, 3, 'A', 0}, u""},
                                           StringCase{"Nothing", {}, u""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParserTest, BindingAnotherDeviceDropsTheCachedCountsAndTexts)
{
    USBAudioDescriptorParser& p = *Parse(Vantor8Descriptors());
    // These queries run before the second binding so that the parser has cached values of the
    // first device that could wrongly survive.
    const ULONG vantorCount = p.GetDescriptorCount();
    EXPECT_EQ(Text(p.GetProductName()), u"VANTOR 8");

    DescriptorSet other = Uac1Device();
    Reinitialize(&p, other);
    EXPECT_NE(p.GetDescriptorCount(), vantorCount);
    // The expected count comes from walking the new block independently of the parser.
    EXPECT_EQ(p.GetDescriptorCount(), Offsets(other.configuration).size());
    // One control interface plus two streaming interfaces with two alternate settings each: 1 + 2
    // * 2 = 5.
    EXPECT_EQ(p.GetInterfaceDescriptorCount(), 5u);
    EXPECT_EQ(Text(p.GetProductName()), u"Test Device");
    EXPECT_EQ(Text(p.GetHardwareId()), u"USB\\VID_1209&PID_7001");
}

// ---- MIDI --------------------------------------------------------------------------------------------

TEST_F(ParserTest, MidiPortsAreTheEmbeddedJacksThatExist)
{
    USBAudioDescriptorParser& p = *Parse(TwoMidiFunctions());
    // The second function's interface carries two ports each way.
    const LONG ms = p.FindInterfaceIndex(4, 0);
    // One endpoint but two ports: ports are counted by the jacks an endpoint lists, not by
    // endpoints.
    EXPECT_EQ(p.CountMidiEndpoints(ms, kRender), 1u);
    EXPECT_EQ(p.CountMidiPorts(ms, kRender), 2u);
    EXPECT_EQ(p.CountMidiPorts(ms, kCapture), 2u);
    EXPECT_EQ(p.GetMidiPortJack(ms, kRender, 1)[2], 0x02);  // a MIDI IN jack
    EXPECT_EQ(p.GetMidiPortJack(ms, kCapture, 1)[2], 0x03); // a MIDI OUT jack

    // A jack id the interface does not have is no port.
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1).Uac1Header({1});
    b.Interface(1, 0, 1, 3).MidiHeader();
    b.MidiInJack(usb::JACK_EMBEDDED, 1).MidiOutJack(usb::JACK_EXTERNAL, 2, {{1, 1}});
    b.AudioEndpoint(0x01, usb::BULK, 512, 0).MidiEndpoint({1, 9});
    // The endpoint lists jacks 1 and 9, and only jack 1 exists, so one render port remains. No IN
    // endpoint is present, which leaves capture at 0.
    USBAudioDescriptorParser& q = *ParseBlock(Vantor8Descriptors().device, b.Build());
    EXPECT_EQ(q.CountFunctionMidiPorts(0, kRender), 1u);
    EXPECT_EQ(q.CountFunctionMidiPorts(0, kCapture), 0u);
}

// The version must match exactly, so even the near 0x0101 is refused. Endpoints, ports and jacks
// all answer as if the interface had none.
TEST_F(ParserTest, MidiHeaderOtherThanVersionOneHasNoPorts)
{
    for (uint16_t version : {0x0101, 0x0200})
    {
        AudioFunction f;
        f.audioClass = AudioClass::Uac1;
        f.midi = MidiPorts{1, 1, {}, {}, version};
        USBAudioDescriptorParser& p = *Parse(MakeDescriptorSet({}, {f}));
        EXPECT_EQ(p.CountFunctionMidiPorts(0, kRender), 0u) << version;
        EXPECT_EQ(p.CountMidiEndpoints(p.FindInterfaceIndex(1, 0), kRender), 0u);
        EXPECT_EQ(p.FindMidiInJack(p.FindInterfaceIndex(1, 0), 1), nullptr);
    }
}

// Two pins of 2 bytes each push the string index of the OUT jack from byte 6 to byte 10, where the
// builder's string 2 has to be found.
TEST_F(ParserTest, MidiOutJackNameFollowsItsInputPins)
{
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1).Uac1Header({1});
    b.Interface(1, 0, 1, 3).MidiHeader();
    b.MidiInJack(usb::JACK_EXTERNAL, 1).MidiInJack(usb::JACK_EXTERNAL, 2);
    b.MidiOutJack(usb::JACK_EMBEDDED, 3, {{1, 1}, {2, 1}}, 2);
    b.AudioEndpoint(0x81, usb::BULK, 512, 0).MidiEndpoint({3});
    USBAudioDescriptorParser& p = *ParseBlock(Vantor8Descriptors().device, b.Build());
    EXPECT_EQ(TakeText(p.GetMidiPortName(0, kCapture, 0)), u"Test Device");
}

// The first class endpoint follows an endpoint descriptor that is too long to be accepted, and one
// further back stands a jack, so it is not counted. The second has a 4-byte class descriptor
// between it and its standard endpoint and is found by the step back.
TEST_F(ParserTest, StandardMidiEndpointMayStandOneDescriptorFurtherBack)
{
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1).Uac1Header({1});
    b.Interface(1, 0, 1, 3).MidiHeader().MidiInJack(usb::JACK_EMBEDDED, 1);
    b.Descriptor(usb::ENDPOINT, {0x01, usb::BULK, 0, 2, 0, 0, 0, 0, 0}); // 11 bytes: not right before
    b.MidiEndpoint({1});
    b.Endpoint(0x02, usb::BULK, 512, 0).Raw({4, usb::CS_INTERFACE, 0x09, 0}).MidiEndpoint({1});
    USBAudioDescriptorParser& p = *ParseBlock(Vantor8Descriptors().device, b.Build());
    const LONG ms = p.FindInterfaceIndex(1, 0);
    EXPECT_EQ(p.CountMidiEndpoints(ms, kRender), 1u);
    // Comparing with the last descriptor shows that the one counted endpoint is the second, and
    // that the answer is the class descriptor rather than the standard one.
    EXPECT_EQ(p.GetMidiEndpoint(ms, kRender, 0), p.GetDescriptor(p.GetDescriptorCount() - 1));
}

// ---- Hostile blocks ------------------------------------------------------------------------------------

// Descriptor indexes of the VANTOR 8's block.
constexpr size_t kRenderAlternate1 = 10;
// These indexes hold for the present layout of the sound block. If a descriptor is added or
// removed there, they must move with it, or the rows below damage another descriptor.
constexpr size_t kCaptureGeneral = 17;
constexpr size_t kMidiHeader = 22;
constexpr size_t kMidiOutEndpointClass = 28;
constexpr size_t kLast = 30;

// A way to damage the sound block and the counts that must survive it.
struct HostileCase
{
    const char* name;
    // Receives the sound block and the offsets of its descriptors, and returns a changed copy.
    std::function<Bytes(const Bytes&, const std::vector<size_t>&)> make;
    ULONG descriptors;
    ULONG renderChannels;
    ULONG captureChannels;
    ULONG renderPorts;
    ULONG capturePorts;
};

// Works on its own copy, so calls can be nested to change two bytes. The checked access throws on
// a wrong offset instead of writing outside the block.
Bytes Patch(Bytes b, size_t at, uint8_t value)
{
    b.at(at) = value;
    return b;
}

// A bad length ends the walk but keeps what came before. Damage at index 17 leaves descriptors 0
// to 16, so 17 remain: render keeps 4 channels, while capture and MIDI drop to 0. Damage to the
// last descriptor costs just the capture port. A total length of 0xFFFF is limited to the bytes
// present, and a total of 8 is less than the configuration descriptor itself, so nothing is kept.
const HostileCase kHostile[] = {
    {"Sound", [](const Bytes& v, auto&) { return v; }, 31, 4, 2, 1, 1},
    {"LengthZeroEndsTheBlock", [](const Bytes& v, auto& o) { return Patch(v, o[kCaptureGeneral], 0); }, 17, 4,
     0, 0, 0},
    {"LengthOneEndsTheBlock", [](const Bytes& v, auto& o) { return Patch(v, o[kCaptureGeneral], 1); }, 17, 4,
     0, 0, 0},
    {"LengthPastTheEnd", [](const Bytes& v, auto& o) { return Patch(v, o[kLast], 200); }, 30, 4, 2, 1, 0},
    {"TotalLongerThanTheBytes", [](const Bytes& v, auto&) { return Patch(Patch(v, 2, 0xFF), 3, 0xFF); }, 31,
     4, 2, 1, 1},
    {"TotalShorterThanTheConfiguration", [](const Bytes& v, auto&) { return Patch(Patch(v, 2, 8), 3, 0); }, 0,
     0, 0, 0, 0},
    {"CutInsideADescriptor",
     [](const Bytes& v, auto& o)
     { return Bytes(v.begin(), v.begin() + static_cast<long>(o[kCaptureGeneral] + 5)); },
     17, 4, 0, 0, 0},
    {"TooManyEndpoints", [](const Bytes& v, auto& o) { return Patch(v, o[kRenderAlternate1] + 4, 3); }, 31, 4,
     2, 1, 1},
    {"MidiHeaderTotalPastTheEnd",
     [](const Bytes& v, auto& o)
     { return Patch(Patch(v, o[kMidiHeader] + 5, 0xFF), o[kMidiHeader] + 6, 0xFF); },
     31, 4, 2, 1, 1},
    {"MidiHeaderTotalCoversNoJacks",
     [](const Bytes& v, auto& o) { return Patch(Patch(v, o[kMidiHeader] + 5, 7), o[kMidiHeader] + 6, 0); },
     31, 4, 2, 0, 0},
    {"MidiEndpointClaimsManyJacks",
     [](const Bytes& v, auto& o) { return Patch(v, o[kMidiOutEndpointClass] + 3, 200); }, 31, 4, 2, 1, 1},
};

class HostileTable : public DescriptorTest, public ::testing::WithParamInterface<HostileCase>
{
};

// The offsets are taken from the sound block before it is damaged, since the walk that finds them
// relies on good length bytes.
TEST_P(HostileTable, EndsCleanlyWithTheFailureValues)
{
    const HostileCase& c = GetParam();
    const DescriptorSet v = Vantor8Descriptors();
    const Bytes block = c.make(v.configuration, Offsets(v.configuration));
    USBAudioDescriptorParser& p = *ParseBlock(v.device, block);
    EXPECT_EQ(p.GetDescriptorCount(), c.descriptors);
    EXPECT_EQ(p.GetChannelTotal(0, kRender, 1), c.renderChannels);
    EXPECT_EQ(p.GetChannelTotal(0, kCapture, 1), c.captureChannels);
    EXPECT_EQ(p.CountFunctionMidiPorts(0, kRender), c.renderPorts);
    EXPECT_EQ(p.CountFunctionMidiPorts(0, kCapture), c.capturePorts);
    // The counts cover a few queries; the sweep puts the parser through its wider checks on the
    // same block.
    EXPECT_THAT(SweepParser(p), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Blocks, HostileTable, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// The interface descriptor is made to claim 3 endpoints while one follows it. Index 1 must answer
// null although it is below the claimed count.
TEST_F(ParserTest, EndpointsOfAnInterfaceStopAtTheNextInterface)
{
    const DescriptorSet v = Vantor8Descriptors();
    USBAudioDescriptorParser& p =
        *ParseBlock(v.device, Patch(v.configuration, Offsets(v.configuration)[kRenderAlternate1] + 4, 3));
    EXPECT_NE(p.GetEndpoint(kRenderInterface, 1, 0), nullptr);
    EXPECT_EQ(p.GetEndpoint(kRenderInterface, 1, 1), nullptr)
        << "the capture interface's endpoint is not lent";
    EXPECT_EQ(p.GetEndpoint(kRenderInterface, 1, 3), nullptr);
}

// Two blocks with class descriptors that end early. A field outside its descriptor has to read as
// missing, not as the first bytes of the next descriptor.
TEST_F(ParserTest, TruncatedClassDescriptorsAnswerTheirFailureValues)
{
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1, 0x20).Uac2Header();
    b.Interface(1, 0, 1, 2, 0x20).Interface(1, 1, 1, 2, 0x20);
    b.Descriptor(usb::CS_INTERFACE, {0x01, 0x10, 0, 1, 1, 0, 0, 0}); // AS_GENERAL cut before bNrChannels
    b.Uac2FormatType(1, 3, 24).Endpoint(0x01, 0x05, 84, 1);
    USBAudioDescriptorParser& p = *ParseBlock(Vantor8Descriptors().device, b.Build());
    // The cut descriptor is 10 bytes long, so the channel count at byte 10 is already outside and
    // reads as 0. The name index is missing too, which leads to the default name.
    EXPECT_EQ(p.GetChannelTotal(0, kRender, 1), 0u);
    EXPECT_EQ(TakeText(p.GetChannelName(0, kRender, 1, 0)), u"Channel 1");

    ConfigurationBuilder c;
    c.Interface(0, 0, 1, 1).Uac1Header({1});
    c.Interface(1, 0, 1, 2).Interface(1, 1, 1, 2).Uac1General(1);
    c.Descriptor(usb::CS_INTERFACE,
                 {0x02, 1, 2, 2, 16, 3, 0x44, 0xAC, 0x00}); // three rates claimed, one there
    c.AudioEndpoint(0x01, 0x09, 192, 1);
    c.Descriptor(usb::CS_INTERFACE, {0x02, 1}); // a format type without its fields
    USBAudioDescriptorParser& q = *ParseBlock(Vantor8Descriptors().device, c.Build());
    // Rates take 3 bytes, low byte first: 0x44, 0xAC, 0x00 is 44100. The claimed count of 3 is
    // reduced to the one rate that fits, and index 1 answers 0.
    EXPECT_THAT(Rates(q, 0, 1), ElementsAreArray({44100u}));
    EXPECT_EQ(q.GetDiscreteRate(0, 1, 1), 0u);
    EXPECT_EQ(q.GetSampleFormat(q.GetDescriptor(q.GetDescriptorCount() - 1)), SAMPLE_FORMAT_INVALID);
}

// Interface 1 has no format type descriptor, while interface 2 right after it has one with 2
// channels. A search that ran on past the interface would give render those 2 channels instead of
// 0.
TEST_F(ParserTest, FormatOfAnInterfaceIsNotTakenFromTheNextOne)
{
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1).Uac1Header({1, 2});
    b.Interface(1, 0, 1, 2).Interface(1, 1, 1, 2).Uac1General(1).AudioEndpoint(0x01, 0x09, 192, 1);
    b.Interface(2, 0, 1, 2).Interface(2, 1, 1, 2).Uac1General(2).Uac1FormatType(1, 2, 2, 16, {48000});
    b.AudioEndpoint(0x82, 0x05, 192, 1);
    USBAudioDescriptorParser& p = *ParseBlock(Vantor8Descriptors().device, b.Build());
    EXPECT_EQ(p.GetChannelTotal(0, kRender, 1), 0u);
    EXPECT_EQ(p.GetChannelTotal(0, kCapture, 1), 2u);
}

// The configuration block is sound but the device descriptor is absent, and that alone makes the
// parser invalid. Lookups by index answer -1 or null, a member 255, the configuration's function
// 0, and the hardware id keeps its shape with zeros.
TEST_F(ParserTest, MissingBlocksAnswerFailureValues)
{
    USBAudioDescriptorParser& p = *ParseBlock({}, Vantor8Descriptors().configuration);
    EXPECT_FALSE(p.IsValid());
    EXPECT_EQ(p.GetDescriptorCount(), 0u);
    EXPECT_EQ(p.GetDescriptor(0), nullptr);
    EXPECT_EQ(p.FindInterfaceIndex(0, 0), -1);
    EXPECT_EQ(p.GetMemberInterface(0, 0), 255);
    EXPECT_EQ(p.GetConfigurationFunction(kAudioConfiguration, 0), 0);
    EXPECT_EQ(Text(p.GetHardwareId()), u"USB\\VID_0000&PID_0000");
    EXPECT_THAT(SweepParser(p), IsEmpty());
}

TEST_F(ParserTest, EveryQueryOnEveryCatalogueBlockEndsCleanly)
{
    for (const NamedBlock& b : DescriptorCatalogue())
    {
        // Adds the block's name to a failure message, as one test covers the whole catalogue.
        SCOPED_TRACE(b.name);
        EXPECT_THAT(SweepParser(*ParseBlock(b.device, b.configuration)), IsEmpty());
    }
}
} // namespace
