/*
 * Checks the descriptor builder, the device's own descriptor set and the catalogue of variants by
 * reading the finished bytes back. Walk splits a configuration block into descriptors, and the
 * tests index that list and read fields at the offsets the USB specifications give them. Expected
 * lengths are written as sums of descriptor sizes, so a descriptor added to a builder chain shifts
 * the indexes and sums that follow it.
 */
#include "Simulation/Vantor8/DescriptorBuilder.h"
#include "Simulation/Vantor8/DescriptorCatalogue.h"
#include "Simulation/Vantor8/Vantor8Descriptors.h"

#include <gmock/gmock.h>
#include <set>

using namespace vantor8;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace
{
// Reads a little-endian 16-bit field: bytes 0x34, 0x12 give 0x1234. The at() calls throw when the
// field lies past the end, so a block that is too short fails the test instead of reading foreign
// memory.
uint16_t Word(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

struct Descriptor
{
    size_t at;
    uint8_t length;
    uint8_t type;
    uint8_t subtype;
};

// Starts at 9 to skip the configuration descriptor, so index 0 is the first descriptor after it.
// The step is the length byte itself: a zero there would keep the loop on one offset, so callers
// pass blocks with sound lengths.
std::vector<Descriptor> Walk(const Bytes& block)
{
    std::vector<Descriptor> out;
    for (size_t at = 9; at < block.size(); at += block[at])
        out.push_back({at, block[at], block[at + 1], block[at] > 2 ? block[at + 2] : uint8_t{0}});
    return out;
}

TEST(DescriptorBuilder, FillsInTheDerivedLengthsAndCounts)
{
    ConfigurationBuilder b(1, 0x80, 50);
    b.Interface(0, 0, 1, 1).Uac1Header({1}).Uac1InputTerminal(1, usb::TERMINAL_USB_STREAMING, 2);
    b.Uac1OutputTerminal(2, usb::TERMINAL_SPEAKER, 1).Endpoint(0x83, usb::INTERRUPT, 8, 4);
    b.Interface(1, 0, 1, 2).Interface(1, 1, 1, 2).Uac1General(1).Uac1FormatType(1, 2, 2, 16, {48000});
    b.AudioEndpoint(0x01, 0x09, 192, 1).Uac1IsoEndpoint();
    const Bytes block = b.Build();

    EXPECT_EQ(Word(block, 2), block.size());
    EXPECT_EQ(block[4], 2) << "interfaces, not alternate settings";
    std::vector<Descriptor> d = Walk(block);
    ASSERT_EQ(d.size(), 11u);
    EXPECT_EQ(block[d[0].at + 4], 1) << "the AudioControl interface's interrupt endpoint";
    // 30 bytes: the 9-byte header with one interface number, the 12-byte input terminal and the
    // 9-byte output terminal.
    EXPECT_EQ(Word(block, d[1].at + 5), 9 + 12 + 9) << "the class-specific block ends at the endpoint";
    EXPECT_EQ(block[d[5].at + 4], 0);
    EXPECT_EQ(block[d[6].at + 4], 1);
    // 48000 is 0xBB80, stored low byte first in three bytes.
    EXPECT_THAT(
        Bytes(block.begin() + static_cast<long>(d[8].at), block.begin() + static_cast<long>(d[8].at + 11)),
        ElementsAre(11, 0x24, 2, 1, 2, 2, 16, 1, 0x80, 0xBB, 0x00));
    // The builder counts the configuration descriptor too, so its index 9 is index 8 in Walk's
    // list.
    EXPECT_EQ(b.DescriptorCount(), 12u);
    EXPECT_EQ(b.OffsetOf(9), d[8].at);
}

TEST(DescriptorBuilder, MidiHeaderCoversJacksAndEndpoints)
{
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 3).MidiHeader().MidiInJack(usb::JACK_EMBEDDED, 1, 4);
    b.MidiOutJack(usb::JACK_EXTERNAL, 2, {{1, 1}});
    b.AudioEndpoint(0x01, usb::BULK, 512, 0).MidiEndpoint({1});
    b.Interface(1, 0, 3, 0);
    const Bytes block = b.Build();
    std::vector<Descriptor> d = Walk(block);
    // Header 7, input jack 6, output jack 9, endpoint 9 and its class-specific part 5 make 36; the
    // interface that follows is not counted.
    EXPECT_EQ(Word(block, d[1].at + 5), 7 + 6 + 9 + 9 + 5);
    EXPECT_EQ(d[3].length, 9);
    EXPECT_EQ(block[d[3].at + 8], 0) << "iJack after one input pin";
    EXPECT_EQ(block[d[0].at + 4], 1);
}

TEST(DescriptorBuilder, ClaimsOverrideWhatBuildWouldWrite)
{
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1).Uac2Header().ClaimHeaderTotalLength(0x1234);
    b.Interface(1, 1, 1, 2).ClaimEndpointCount(5).Endpoint(0x01, 0x05, 84, 1);
    b.Raw({2, 0x30}).ClaimLength(0);
    b.ClaimTotalLength(4).ClaimInterfaceCount(9);
    const Bytes block = b.Build();
    // The offsets are listed by hand because the claimed length of 0 at offset 43 would stop Walk
    // from advancing.
    std::vector<size_t> at{9, 18, 27, 36, 43};
    EXPECT_EQ(Word(block, 2), 4);
    EXPECT_EQ(block[4], 9);
    EXPECT_EQ(Word(block, at[1] + 6), 0x1234);
    EXPECT_EQ(block[at[2] + 4], 5);
    EXPECT_EQ(block[at[4]], 0);
    EXPECT_EQ(block.size(), 45u);
}

TEST(DescriptorBuilder, StringAndDeviceDescriptors)
{
    EXPECT_THAT(StringDescriptor(u"Ab"), ElementsAre(6, 3, 'A', 0, 'b', 0));
    EXPECT_THAT(LanguageDescriptor(), ElementsAre(4, 3, 0x09, 0x04));
    DeviceDescriptorFields f;
    f.vendorId = 0x1209;
    f.productId = 0x0001;
    Bytes d = DeviceDescriptor(f);
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(Word(d, 2), 0x0200);
    EXPECT_EQ(Word(d, 8), 0x1209);
    EXPECT_EQ(Word(d, 10), 0x0001);
}

TEST(Vantor8Descriptors, HighSpeedClass2WithFourOutTwoInAndMidi)
{
    DescriptorSet set = Vantor8Descriptors();
    EXPECT_EQ(Word(set.device, 2), 0x0200);
    EXPECT_EQ(Word(set.device, 8), kVendorId);
    EXPECT_EQ(Word(set.device, 10), kProductId);
    EXPECT_EQ(set.strings.at(set.device[15]), u"VANTOR 8");
    EXPECT_THAT(set.sampleRates, ElementsAre(44100u));

    const Bytes& c = set.configuration;
    std::vector<Descriptor> d = Walk(c);
    std::vector<std::pair<uint8_t, uint8_t>> kinds;
    // Class-specific types, from 0x24 on, carry a subtype in the third byte; in the others that
    // byte is an ordinary field, so it is recorded as 0.
    for (const Descriptor& x : d)
        kinds.emplace_back(x.type, x.type >= 0x24 ? x.subtype : 0);
    using K = std::pair<uint8_t, uint8_t>;
    EXPECT_THAT(kinds,
                ElementsAreArray(std::vector<K>{
                    {11, 0},   {4, 0},    {0x24, 1}, {0x24, 0x0A}, {0x24, 2}, {0x24, 3}, {0x24, 2}, {0x24, 3},
                    {4, 0},    {4, 0},    {0x24, 1}, {0x24, 2},    {5, 0},    {0x25, 1}, {4, 0},    {4, 0},
                    {0x24, 1}, {0x24, 2}, {5, 0},    {0x25, 1},    {4, 0},    {0x24, 1}, {0x24, 2}, {0x24, 3},
                    {0x24, 2}, {0x24, 3}, {5, 0},    {0x25, 1},    {5, 0},    {0x25, 1}}));
    EXPECT_EQ(c[d[3].at + 3], kClockId);
    EXPECT_EQ(c[d[10].at + 10], 4) << "OUT stream channels";
    EXPECT_EQ(c[d[16].at + 10], 2) << "IN stream channels";
    EXPECT_THAT(Bytes(c.begin() + static_cast<long>(d[11].at), c.begin() + static_cast<long>(d[11].at + 6)),
                ElementsAre(6, 0x24, 2, 1, 3, 24));
    EXPECT_EQ(c[d[12].at + 2], 0x01);
    EXPECT_EQ(c[d[18].at + 2], 0x82);
    EXPECT_EQ(c[d[18].at + 3], usb::ISOCHRONOUS | usb::SYNC_ASYNCHRONOUS | usb::USAGE_IMPLICIT_FEEDBACK);
    EXPECT_EQ(set.strings.at(c[d[10].at + 15]), u"MAIN / SPEAKERS L");
}

TEST(DescriptorCatalogue, EveryBlockIsNamedOnceAndSoundBlocksAddUp)
{
    std::set<std::string> names;
    for (const NamedBlock& b : DescriptorCatalogue())
    {
        EXPECT_TRUE(names.insert(b.name).second) << b.name;
        // Hostile blocks skip the length check, and the prefix is tested first because the empty
        // one has no bytes for Word to read.
        if (b.name.rfind("hostile-", 0) != 0)
        {
            EXPECT_EQ(Word(b.configuration, 2), b.configuration.size()) << b.name;
        }
    }
    EXPECT_GE(names.size(), 25u);
}
} // namespace
