/*
 * Exercises the audio and MIDI configuration objects and the device description record built from
 * an audio configuration. The configuration tests feed an object through its setters and read the
 * result back through Contents(), a reference into the live object, so later setter calls show
 * through it. Call order matters: channel names and sample rates size the lists that the type and
 * per-rate setters then fill, and render ports come before capture ports because capture group ids
 * are looked up among the render names. Two table-driven fixtures run one test body over several
 * list sizes and channel counts.
 */
#include "Device/Streaming/Usb/Descriptors/DescriptorTestSupport.h"
#include "Device/Streaming/Usb/Descriptors/DriverConfigurations.h"

#include <cstring>
#include <gmock/gmock.h>
#include <memory>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace
{
using ConfigurationTest = DescriptorTest;

struct AudioDeleter
{
    void operator()(AudioStreamerConfiguration* c) const { delete c; }
};
struct MidiDeleter
{
    void operator()(MidiStreamerConfiguration* c) const { delete c; }
};
using AudioPtr = std::unique_ptr<AudioStreamerConfiguration, AudioDeleter>;
using MidiPtr = std::unique_ptr<MidiStreamerConfiguration, MidiDeleter>;

TEST_F(ConfigurationTest, FreshRecordHasTheDefaults)
{
    AudioPtr a(new AudioStreamerConfiguration());
    ASSERT_TRUE(a);
    const AudioStreamerConfigurationContents& c = a->Contents();
    EXPECT_EQ(c.configurationId, 0xFFFFFFFFu);
    EXPECT_EQ(c.auxiliaryValue, 0xFFFFu);
    EXPECT_EQ(c.maxBufferFrames, 2048u);
    EXPECT_EQ(c.bufferThresholdFrames, 512u);
    EXPECT_EQ(c.rateCount, 0u);

    MidiPtr m(new MidiStreamerConfiguration());
    EXPECT_EQ(m->Contents().configurationId, 0xFFFFFFFFu);
}

TEST_F(ConfigurationTest, RatesDeriveTheirPerRateValues)
{
    AudioPtr a(new AudioStreamerConfiguration());
    const ULONG rates[] = {44100, 48000, 96000, 192000};
    ASSERT_EQ(a->SetSampleRates(4, rates), STATUS_SUCCESS);
    const AudioStreamerConfigurationContents& c = a->Contents();
    // The expected packet sizes fit the rate divided by 1000, rounded down, plus 2: 44100 gives 44
    // + 2 = 46 and 192000 gives 192 + 2 = 194.
    EXPECT_THAT(Span(c.maxFramesPerPacket, 4), ElementsAre(46, 50, 98, 194));
    // Minimum buffer and granularity start out equal and grow with the rate: 16 frames at 44100
    // and 48000, 32 at 96000, 64 at 192000.
    EXPECT_THAT(Span(c.minBufferFrames, 4), ElementsAre(16, 16, 32, 64));
    EXPECT_THAT(Span(c.bufferGranularity, 4), ElementsAre(16, 16, 32, 64));
}

TEST_F(ConfigurationTest, ShorterRateListWithTheSameLeadKeepsPerRateValues)
{
    AudioPtr a(new AudioStreamerConfiguration());
    const ULONG three[] = {44100, 48000, 96000};
    a->SetSampleRates(3, three);
    // Values that no rate would derive, so that kept entries can be told from recomputed ones.
    const LONG frames[] = {7, 8, 9};
    ASSERT_EQ(a->SetMaxFramesPerPacket(3, frames), STATUS_SUCCESS);

    // Both rates equal the first two stored ones, so the list is only shortened and the values 7
    // and 8 set by hand stay with their rates.
    const ULONG lead[] = {44100, 48000};
    ASSERT_EQ(a->SetSampleRates(2, lead), STATUS_SUCCESS);
    EXPECT_EQ(a->Contents().rateCount, 2u);
    EXPECT_THAT(Span(a->Contents().maxFramesPerPacket, 2), ElementsAre(7, 8));

    // The same two rates in another order no longer match the stored lead, so the values are
    // derived again, 50 for 48000 and 46 for 44100, and the hand-set 7 and 8 are gone.
    const ULONG swapped[] = {48000, 44100};
    ASSERT_EQ(a->SetSampleRates(2, swapped), STATUS_SUCCESS);
    EXPECT_THAT(Span(a->Contents().maxFramesPerPacket, 2), ElementsAre(50, 46));

    // A count of zero is a valid way to remove the rates: the null list is accepted and the stored
    // pointer becomes null as well.
    ASSERT_EQ(a->SetSampleRates(0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(a->Contents().rateCount, 0u);
    EXPECT_EQ(a->Contents().rates, nullptr);
}

// One call to the list setters: a record with `entries` channels and rates receives `count`
// values, or a null pointer when `values` is false, and must answer with `expected`. The same row
// drives all three setters, so they have to agree on the status too.
struct ListSetterCase
{
    const char* name;
    ULONG entries; // channels or rates in the record
    ULONG count;
    bool values;
    NTSTATUS expected;
};

class ListSetterTable : public DescriptorTest, public ::testing::WithParamInterface<ListSetterCase>
{
};

// Channel types and the per-rate minimum buffer frames and granularity share one rule.
TEST_P(ListSetterTable, TypesAndPerRateValuesTakeOneOrEveryEntry)
{
    const ListSetterCase& c = GetParam();
    // Three values, because the largest count in the table is 3. They are equal, so a single
    // expected value covers both the one-for-all and the one-per-entry call.
    const LONG given[] = {0x73706466, 0x73706466, 0x73706466};
    const LONG* values = c.values ? given : nullptr;

    AudioPtr a(new AudioStreamerConfiguration());
    std::vector<PCWSTR> names(c.entries, u"x");
    std::vector<ULONG> rates;
    // The rates 44100 and 44101 differ from each other but both derive 16 frames, which is the
    // value a refused call must leave in place.
    for (ULONG i = 0; i < c.entries; ++i)
        rates.push_back(44100 + i);
    a->SetRenderChannelNames(c.entries, names.data());
    a->SetSampleRates(c.entries, rates.data());

    EXPECT_EQ(a->SetRenderChannelTypes(c.count, values), c.expected);
    EXPECT_EQ(a->SetMinBufferFrames(c.count, values), c.expected);
    EXPECT_EQ(a->SetBufferGranularity(c.count, values), c.expected);
    // A refused call must not touch the list: the types keep the code given when the names were
    // set, and the frame values keep the derived 16.
    const LONG expectedValue = c.expected == STATUS_SUCCESS && c.count ? given[0] : kLineChannelType;
    const LONG expectedFrames = c.expected == STATUS_SUCCESS && c.count ? given[0] : 16;
    for (ULONG i = 0; i < c.entries; ++i)
    {
        EXPECT_EQ(a->Contents().renderChannels.types[i], expectedValue);
        EXPECT_EQ(a->Contents().minBufferFrames[i], expectedFrames);
        EXPECT_EQ(a->Contents().bufferGranularity[i], expectedFrames);
    }
}

// The status depends on what is wrong. A record without entries answers STATUS_UNSUCCESSFUL to a
// value, while a count other than 1 or the list size, or a null pointer, gives
// STATUS_INVALID_PARAMETER. Zero values succeed only when the list is empty too.
INSTANTIATE_TEST_SUITE_P(Setters, ListSetterTable,
                         ::testing::Values(ListSetterCase{"OneSetsAll", 2, 1, true, STATUS_SUCCESS},
                                           ListSetterCase{"EverySetsEach", 2, 2, true, STATUS_SUCCESS},
                                           ListSetterCase{"ZeroOnAList", 2, 0, true,
                                                          STATUS_INVALID_PARAMETER},
                                           ListSetterCase{"OtherCount", 2, 3, true, STATUS_INVALID_PARAMETER},
                                           ListSetterCase{"NoValues", 2, 2, false, STATUS_INVALID_PARAMETER},
                                           ListSetterCase{"ZeroOnEmpty", 0, 0, false, STATUS_SUCCESS},
                                           ListSetterCase{"OneOnEmpty", 0, 1, true, STATUS_UNSUCCESSFUL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigurationTest, MaxFramesPerPacketTakesExactlyOneValuePerRate)
{
    AudioPtr a(new AudioStreamerConfiguration());
    const LONG values[] = {1, 2};
    // Without rates there is nothing to fill, which is reported differently from a wrong count.
    EXPECT_EQ(a->SetMaxFramesPerPacket(1, values), STATUS_UNSUCCESSFUL);
    const ULONG rates[] = {44100, 48000};
    a->SetSampleRates(2, rates);
    // Unlike the minimum buffer and granularity setters, this one does not spread a single value
    // over all rates: one value for two rates is refused.
    EXPECT_EQ(a->SetMaxFramesPerPacket(1, values), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(a->SetMaxFramesPerPacket(2, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(a->SetMaxFramesPerPacket(2, values), STATUS_SUCCESS);
    EXPECT_THAT(Span(a->Contents().maxFramesPerPacket, 2), ElementsAre(1, 2));
}

TEST_F(ConfigurationTest, NamesSetTypesAndHardwareChannels)
{
    AudioPtr a(new AudioStreamerConfiguration());
    PCWSTR names[] = {u"L", u"R", u"Extra"};
    ASSERT_EQ(a->SetCaptureChannelNames(3, names), STATUS_SUCCESS);
    const AudioStreamerConfigurationContents& c = a->Contents();
    EXPECT_EQ(c.captureHardwareChannels, 3u);
    EXPECT_THAT(Names(c.captureChannels.names, 3), ElementsAre(u"L", u"R", u"Extra"));
    EXPECT_THAT(Span(c.captureChannels.types, 3),
                ElementsAre(kLineChannelType, kLineChannelType, kLineChannelType));

    // The hardware count can't exceed the number of named channels, here 3.
    EXPECT_EQ(a->SetCaptureHardwareChannels(4), STATUS_INVALID_PARAMETER);
    // Lowering the hardware count leaves the list alone: all three channels stay, and the third is
    // now one that the device does not have.
    EXPECT_EQ(a->SetCaptureHardwareChannels(2), STATUS_SUCCESS);
    EXPECT_EQ(c.captureHardwareChannels, 2u);
    EXPECT_EQ(c.captureChannels.count, 3u);
}

TEST_F(ConfigurationTest, RefusedRenderHardwareCountChangesNothing)
{
    AudioPtr a(new AudioStreamerConfiguration());
    PCWSTR names[] = {u"1", u"2", u"3", u"4", u"5", u"6"};
    a->SetRenderChannelNames(6, names);
    const ChannelGroup group{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4, 0, 0};
    a->SetRenderGroups(1, &group);

    // 4 hardware channels plus no capture names match the 4 channels of the render group.
    EXPECT_EQ(a->SetRenderHardwareChannels(5), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(a->Contents().renderHardwareChannels, 6u);
    EXPECT_EQ(a->SetRenderHardwareChannels(7), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(a->Contents().renderHardwareChannels, 6u);
    EXPECT_EQ(a->SetRenderHardwareChannels(4), STATUS_SUCCESS);
    EXPECT_EQ(a->Contents().renderHardwareChannels, 4u);
}

TEST_F(ConfigurationTest, DescriptionsAndGroupsAreCopies)
{
    AudioPtr a(new AudioStreamerConfiguration());
    std::u16string name = u"Line 1/2";
    PCWSTR names[] = {name.c_str()};
    // The low half is the first channel, 0, and the high half the channel count, 2.
    const ULONG64 values[] = {0x0000000200000000ull};
    const GUID ids[] = {{0x6E7982E1, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}};
    ASSERT_EQ(a->SetRenderChannelInfo(1, values, names, ids), STATUS_SUCCESS);
    // Changing the source text after the call shows that the record holds its own copy.
    name[0] = u'X';
    const ChannelList& list = a->Contents().renderChannels;
    EXPECT_EQ(list.infoCount, 1u);
    EXPECT_EQ(Text(list.infoNames[0]), u"Line 1/2");
    EXPECT_EQ(*list.infoIds[0], ids[0]);
    EXPECT_EQ(list.infoValues[0], values[0]);
    // Zero entries clear the descriptions, and the pointers may then be null. The groups below
    // follow the same rule, while a count of 1 with a null pointer is refused.
    EXPECT_EQ(a->SetRenderChannelInfo(0, nullptr, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(list.infoCount, 0u);

    EXPECT_EQ(a->SetCaptureGroups(1, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(a->SetCaptureGroups(0, nullptr), STATUS_SUCCESS);
}

TEST_F(ConfigurationTest, EqualityLooksAtChannelsGroupsAndRates)
{
    // Builds a record whose single render group is as wide as its channel list. An empty rate
    // vector skips the rate setter, leaving a record with no rates to compare.
    auto make = [](ULONG channels, std::vector<ULONG> rates)
    {
        AudioPtr a(new AudioStreamerConfiguration());
        std::vector<PCWSTR> names(channels, u"n");
        a->SetRenderChannelNames(channels, names.data());
        const ChannelGroup group{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, channels, 0, 0};
        a->SetRenderGroups(1, &group);
        if (!rates.empty())
            a->SetSampleRates(static_cast<ULONG>(rates.size()), rates.data());
        return a;
    };
    // Rates are compared only when both records have some, so a record without rates equals one
    // with 44100.
    EXPECT_TRUE(make(4, {})->Equals(*make(4, {44100})));
    EXPECT_TRUE(make(4, {44100})->Equals(*make(4, {44100})));
    EXPECT_FALSE(make(4, {44100})->Equals(*make(4, {48000})));
    EXPECT_FALSE(make(4, {})->Equals(*make(5, {})));

    // Channel names take no part in the comparison: four channels with other names still compare
    // equal.
    AudioPtr renamed = make(4, {});
    PCWSTR other[] = {u"a", u"b", u"c", u"d"};
    renamed->SetRenderChannelNames(4, other);
    EXPECT_TRUE(renamed->Equals(*make(4, {})));
}

// ---- MIDI ----------------------------------------------------------------------------------------------

TEST_F(ConfigurationTest, CapturePortNamedLikeTheRenderPortSharesItsGroup)
{
    MidiPtr m(new MidiStreamerConfiguration());
    PCWSTR render[] = {u"A", u"B", u"C"};
    PCWSTR capture[] = {u"X", u"B"};
    ASSERT_EQ(m->SetRenderPorts(3, render), STATUS_SUCCESS);
    ASSERT_EQ(m->SetCapturePorts(2, capture, 0, nullptr), STATUS_SUCCESS);
    const MidiStreamerConfigurationContents& c = m->Contents();
    EXPECT_THAT(Span(c.renderGroupIds, 3), ElementsAre(1, 2, 3));
    EXPECT_THAT(Span(c.renderMaxBytesPerSec, 3), ElementsAre(0, 0, 0));
    // "X" matches no render port and gets an id of its own, 100. "B" is the second render port, so
    // it takes that port's id, 2.
    EXPECT_THAT(Span(c.captureGroupIds, 2), ElementsAre(100, 2));
    EXPECT_FALSE(c.hasSpyPorts);
}

TEST_F(ConfigurationTest, SpyPortsMirrorTheRenderPorts)
{
    MidiPtr m(new MidiStreamerConfiguration());
    PCWSTR render[] = {u"VANTOR 8"};
    PCWSTR capture[] = {u"VANTOR 8"};
    m->SetRenderPorts(1, render);
    // With null spy names the spy port takes the render port's name, so the list holds the same
    // name twice. The real capture port shares group 1, while the spy port gets a negative id.
    ASSERT_EQ(m->SetCapturePorts(1, capture, 1, nullptr), STATUS_SUCCESS);
    const MidiStreamerConfigurationContents& c = m->Contents();
    EXPECT_TRUE(c.hasSpyPorts);
    EXPECT_EQ(c.captureCount, 2u);
    EXPECT_THAT(Span(c.captureGroupIds, 2), ElementsAre(1, -201));
    EXPECT_THAT(Names(c.captureNames, 2), ElementsAre(u"VANTOR 8", u"VANTOR 8"));

    // A spy count that does not match the render ports is refused; the list keeps its capture
    // ports only.
    EXPECT_EQ(m->SetCapturePorts(1, capture, 2, nullptr), STATUS_INVALID_PARAMETER);
    // This refusal does change the record: the two ports of the earlier call are replaced by the
    // one capture port.
    EXPECT_EQ(c.captureCount, 1u);
    EXPECT_FALSE(c.hasSpyPorts);
}

TEST_F(ConfigurationTest, DisablingNegatesPositiveGroupIdsOnce)
{
    MidiPtr m(new MidiStreamerConfiguration());
    PCWSTR render[] = {u"A", u"B"};
    m->SetRenderPorts(2, render);
    const LONG ids[] = {0, 5, 99};
    // The return value is the number of ids stored: with two ports the third id, 99, is dropped.
    EXPECT_EQ(m->SetRenderGroupIds(3, ids), 2u);
    // Id 0 has no sign to flip and stays 0. Port 1 goes from 5 to -5, and its repeated index does
    // not turn it back. Index 7 is out of range and makes the call fail, yet the valid indexes
    // before it have taken effect.
    const ULONG which[] = {0, 1, 1, 7};
    EXPECT_EQ(m->DisableRenderPorts(4, which), STATUS_INVALID_PARAMETER);
    EXPECT_THAT(Span(m->Contents().renderGroupIds, 2), ElementsAre(0, -5));
    const ULONG again[] = {1};
    EXPECT_EQ(m->DisableRenderPorts(1, again), STATUS_SUCCESS);
    EXPECT_THAT(Span(m->Contents().renderGroupIds, 2), ElementsAre(0, -5));
}

// ---- Device description record ---------------------------------------------------------------------

class DescriptionRecordTable : public DescriptorTest, public ::testing::WithParamInterface<ULONG>
{
};

TEST_P(DescriptionRecordTable, LaysOutCountsIdNameAndTypeCodesByWord)
{
    const ULONG channels = GetParam();
    AudioPtr a(new AudioStreamerConfiguration());
    std::vector<PCWSTR> names(channels, u"c");
    a->SetCaptureChannelNames(channels, names.data());
    // One render channel fewer than capture, so swapped counts or type arrays would show up in the
    // checks.
    a->SetRenderChannelNames(channels > 1 ? channels - 1 : 1, names.data());
    std::vector<LONG> types;
    for (ULONG i = 0; i < channels; ++i)
        types.push_back(static_cast<LONG>(0x1000 + i));
    a->SetCaptureChannelTypes(channels, types.data());
    const ULONG render = channels > 1 ? channels - 1 : 1;
    a->SetRenderChannelTypes(render, types.data());

    DeviceDescriptionRecord record;
    // Filling the record with a non-zero pattern first exposes any word that the function leaves
    // unwritten.
    std::memset(&record, 0xCC, sizeof record);
    FillDeviceDescriptionRecord(&record, &a->Contents(), 0x0001, 7, u"VANTOR 8", 9);
    // Reading the record as plain words checks the layout the driver sees, independent of the
    // field names. Byte offset 20 is word 5 (name), 52 is word 13 (capture types), 196 is word 49
    // (render types) and 340 is word 85.
    uint32_t w[86];
    static_assert(sizeof w == sizeof record);
    std::memcpy(w, &record, sizeof w);

    EXPECT_EQ(w[0], channels);
    EXPECT_EQ(w[1], render);
    EXPECT_EQ(w[2], 0x0001u);
    EXPECT_EQ(w[3], 1u);
    EXPECT_EQ(w[4], 7u);
    // Twelve bytes cover words 5 to 7: eight characters, then the terminator and padding. The loop
    // below checks that the rest of the 32-byte name, up to word 12, is zero.
    EXPECT_EQ(std::memcmp(&w[5], "VANTOR 8\0\0\0\0", 12), 0);
    for (ULONG i = 7; i <= 12; ++i)
        EXPECT_EQ(w[i], 0u) << "name word " << i;
    // Codes beyond the channel count must be zero.
    for (ULONG i = 0; i < 36; ++i)
    {
        EXPECT_EQ(w[13 + i], i < channels ? 0x1000 + i : 0u) << "capture type " << i;
        EXPECT_EQ(w[49 + i], i < render ? 0x1000 + i : 0u) << "render type " << i;
    }
    EXPECT_EQ(w[85], 9u);
}

// 40 channels exceed the 36 type codes a record can hold: the count words still say 40 and 39,
// while each type array carries just the first 36 codes and must not run into what follows it.
INSTANTIATE_TEST_SUITE_P(Channels, DescriptionRecordTable, ::testing::Values(2u, 4u, 40u));

TEST_F(ConfigurationTest, DescriptionRecordCutsLongProductNames)
{
    DeviceDescriptionRecord record;
    // A null configuration gives zero channels. The name is cut to 31 characters, here ending in
    // the space after "than", which leaves the last of the 32 bytes for the terminator that the
    // string conversion below relies on.
    FillDeviceDescriptionRecord(&record, nullptr, 2, 0, u"A product name far longer than thirty-one", 0);
    EXPECT_EQ(record.captureChannels, 0u);
    EXPECT_EQ(std::string(record.productName), "A product name far longer than ");
}
} // namespace
