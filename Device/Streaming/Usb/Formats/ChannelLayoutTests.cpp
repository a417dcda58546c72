/*
 * Checks run finding, layout conversion and matrix mixing with small buffers whose results can be
 * worked out by hand, and with seeded random data. The random tests compare MixThroughMatrix byte
 * for byte with ReferenceMatrixMix, a plain loop over source and destination channels, so that the
 * shortcuts for diagonal, zero and identity rows have to give the same samples as the long way.
 * The matrices are edited between mixes to see that the shortcuts follow the current entries.
 */
#include "Device/Streaming/Usb/Formats/ChannelLayout.h"

#include "Platform/Kernel/KernelTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using platform::testing::KernelTest;
using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

constexpr SampleFormat L16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
constexpr SampleFormat L24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;

Runs RunsOf(const ChannelGroup& g)
{
    Runs runs;
    uint64_t start = 0, length = 0;
    for (uint64_t from = 0; NextRun(g, from, &start, &length); from = start + length)
        runs.emplace_back(start, length);
    return runs;
}

struct RunCase
{
    uint64_t channels;
    uint32_t mask;
    Runs runs;
};

TEST(ChannelRuns, AreTheCarriedSequencesOfTheMask)
{
    // Bit 0 is channel 0, so 0b101001 skips channels 0, 3 and 5 and leaves runs at 1 and 4. With
    // 40 channels and only bit 31 set, channels 0 to 30 form one run and 32 to 39 the other. The
    // skipped count is zero throughout, because runs come from the mask alone.
    const RunCase cases[] = {
        {4, 0b0100, {{0, 2}, {3, 1}}},
        {4, 0, {{0, 4}}},
        {3, 0b111, {}},
        {6, 0b101001, {{1, 2}, {4, 1}}},
        // Channels from 32 on have no mask bit and are carried.
        {32, 0, {{0, 32}}},
        {40, 0x80000000u, {{0, 31}, {32, 8}}},
        {33, 0xFFFFFFFFu, {{32, 1}}},
    };
    std::vector<ChannelGroup> layout;
    size_t total = 0;
    for (const RunCase& c : cases)
    {
        const ChannelGroup g{L16, c.channels, 0, c.mask};
        EXPECT_EQ(RunsOf(g), c.runs) << c.channels << " channels, mask " << c.mask;
        layout.push_back(g);
        total += c.runs.size();
    }
    EXPECT_EQ(CountRuns(layout), total);
}

TEST(ChannelRuns, LayoutRunsMoveOnToTheNextGroup)
{
    const ChannelGroup layout[] = {{L16, 2, 0, 0b11}, {L16, 3, 0, 0b001}, {L16, 2, 0, 0}};
    uint32_t group = 0;
    uint64_t start = 0, length = 0;
    // Group 0 is fully masked, so the search moves to group 1, whose channel 0 is masked as well.
    // The next call starts at 1 + 2 = 3, the end of that group, and has to begin again at channel
    // 0 of group 2.
    ASSERT_TRUE(NextLayoutRun(layout, &group, 0, &start, &length));
    EXPECT_EQ(std::make_tuple(group, start, length), std::make_tuple(1u, uint64_t{1}, uint64_t{2}));
    ASSERT_TRUE(NextLayoutRun(layout, &group, start + length, &start, &length));
    EXPECT_EQ(std::make_tuple(group, start, length), std::make_tuple(2u, uint64_t{0}, uint64_t{2}));
    EXPECT_FALSE(NextLayoutRun(layout, &group, 2, &start, &length));

    uint64_t channel = 0;
    ASSERT_EQ(FirstUsableChannel(layout, &group, &channel), S_OK);
    EXPECT_EQ(std::make_pair(group, channel), std::make_pair(1u, uint64_t{1}));
    // Only the fully masked first group is left in this span. Its skipped count is zero, so the
    // mask alone must cause the failure.
    EXPECT_EQ(FirstUsableChannel(ChannelLayout(layout, 1), &group, &channel), E_FAIL);

    // Group 0 holds layout channels 0 and 1, group 1 holds 2 to 4 and group 2 holds 5 and 6.
    // Channel 2 is therefore the masked channel 0 of group 1, and 7 lies past the end.
    EXPECT_FALSE(IsChannelCarried(layout, 1));
    EXPECT_FALSE(IsChannelCarried(layout, 2));
    EXPECT_TRUE(IsChannelCarried(layout, 3));
    EXPECT_FALSE(IsChannelCarried(layout, 7));
    const ChannelGroup withIdle[] = {{L16, 4, 1, 0}, {L24, 2, 0, 0}};
    EXPECT_EQ(UsableChannels(withIdle), 5u);
}

std::vector<int16_t> Frames16(std::initializer_list<int16_t> v)
{
    return v;
}

TEST(ConvertLayout, EqualLayoutsAreCopiedWholeWithoutAConverter)
{
    // Float has no converters, so only a block copy of each group can move it.
    const ChannelGroup layout[] = {{SAMPLE_FORMAT_FLOAT, 2, 0, 0}, {SAMPLE_FORMAT_FLOAT, 1, 0, 0}};
    const float a[] = {1.5f, -2.5f, 3.5f, 4.5f}, b[] = {7.0f, 8.0f};
    float x[4] = {}, y[2] = {};
    const void* sources[] = {a, b};
    void* destinations[] = {x, y};
    ASSERT_EQ(ConvertLayout(2, 3, false, true, layout, sources, 0, 0, layout, destinations, 0, 0, nullptr),
              S_OK);
    EXPECT_EQ(0, std::memcmp(a, x, sizeof a));
    EXPECT_EQ(0, std::memcmp(b, y, sizeof b));

    // Starting at channel 1 rules out the block copy. The first pair is then one channel of a
    // two-channel frame, for which ConvertRun finds no run kernel.
    EXPECT_EQ(ConvertLayout(2, 2, false, true, layout, sources, 1, 0, layout, destinations, 1, 0, nullptr),
              E_NOTIMPL)
        << "a partial layout needs per-channel converters";
}

TEST(ConvertLayout, MixingEqualLayoutsSaturatesChannelByChannel)
{
    const ChannelGroup layout[] = {{L16, 2, 0, 0}, {L16, 2, 0, 0}};
    auto a = Frames16({0x7FFF, -0x8000, 100, -100}), b = Frames16({1, 2, 3, -4});
    auto x = Frames16({1, -1, 5, 5}), y = Frames16({0x7FFF, 0, 0, -0x8000});
    const void* sources[] = {a.data(), b.data()};
    void* destinations[] = {x.data(), y.data()};
    // Mixing rules out the block copy although the layouts are equal. In the first group 0x7FFF +
    // 1 stays at 0x7FFF and -0x8000 - 1 at -0x8000, while 100 + 5 and -100 + 5 give 105 and -95.
    ASSERT_EQ(ConvertLayout(2, 4, true, true, layout, sources, 0, 0, layout, destinations, 0, 0, nullptr),
              S_OK);
    EXPECT_EQ(x, Frames16({0x7FFF, -0x8000, 105, -95}));
    EXPECT_EQ(y, Frames16({0x7FFF, 2, 3, -0x8000}));
}

TEST(ConvertLayout, PairsCarriedChannelsAcrossGroupsAndFrames)
{
    // Source: 4 channels, channel 1 not carried. Destination: two 24-bit groups, the first with
    // channel 0 not carried. Three channels from source channel 0 to layout channel 0.
    const ChannelGroup source[] = {{L16, 4, 0, 0b0010}};
    const ChannelGroup destination[] = {{L24, 2, 0, 0b01}, {L24, 2, 0, 0}};
    auto s = Frames16({0x0101, 0x0202, 0x0303, 0x0404, 0x1111, 0x2222, 0x3333, 0x4444});
    std::vector<uint8_t> d0(2 * 6, 0xEE), d1(2 * 6, 0xEE);
    const void* sources[] = {s.data()};
    void* destinations[] = {d0.data(), d1.data()};
    // From frame 1 of the source into frame 0 of the destination, one frame.
    ASSERT_EQ(
        ConvertLayout(1, 3, false, true, source, sources, 0, 1, destination, destinations, 0, 0, nullptr),
        S_OK);
    // Source channels 0, 2 and 3 of frame 1 go to channel 1 of the first group and both channels
    // of the second. 0x1111 widens to the bytes 00 11 11, with the new low byte zero. The 0xEE
    // bytes show that the masked channel and the second frame are not written.
    EXPECT_EQ(d0,
              (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0x00, 0x11, 0x11, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(d1,
              (std::vector<uint8_t>{0x00, 0x33, 0x33, 0x00, 0x44, 0x44, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

    // The failure shows only when the walkers run out, after the three available channels have
    // been converted; nothing is undone.
    EXPECT_EQ(
        ConvertLayout(1, 5, false, true, source, sources, 0, 0, destination, destinations, 0, 0, nullptr),
        E_INVALIDARG)
        << "the source has only three carried channels";
}

TEST(ConvertLayout, AppliesEachChannelsGain)
{
    const ChannelGroup layout[] = {{L16, 2, 0, 0}};
    auto s = Frames16({1000, 1000, -1000, -1000});
    auto d = Frames16({0, 0, 0, 0});
    const void* sources[] = {s.data()};
    void* destinations[] = {d.data()};
    const uint64_t gains[] = {kUnityGain, kUnityGain / 4};
    // Two gains over whole frames take the gain pattern kernel, which must start the gains afresh
    // with each frame: 1000 / 4 = 250 in the first and -1000 / 4 = -250 in the second.
    ASSERT_EQ(ConvertLayout(2, 2, false, true, layout, sources, 0, 0, layout, destinations, 0, 0, gains),
              S_OK);
    EXPECT_EQ(d, Frames16({1000, 250, -1000, -250}));
}

TEST(ConvertRun, RefusesRunsBeyondTheirFrame)
{
    int16_t s[4] = {}, d[4] = {};
    // The numbers after the format are channels per frame, first channel, channel count and group.
    // The run beyond needs channels 1 and 2 of a two-channel frame; narrow is valid by itself but
    // has one channel for two sources.
    const ChannelRun good{L16, 2, 0, 2, 0}, beyond{L16, 2, 1, 2, 0}, narrow{L16, 2, 1, 1, 0};
    EXPECT_EQ(ConvertRun(2, false, beyond, s, good, d, nullptr), E_INVALIDARG);
    EXPECT_EQ(ConvertRun(2, false, good, s, beyond, d, nullptr), E_INVALIDARG);
    EXPECT_EQ(ConvertRun(2, false, good, s, narrow, d, nullptr), E_INVALIDARG);
    EXPECT_EQ(ConvertRun(0, false, beyond, nullptr, beyond, nullptr, nullptr), S_OK) << "nothing to do";
}

class MixThroughMatrixTest : public KernelTest
{
};

TEST_F(MixThroughMatrixTest, MixesEverySourceIntoEveryColumnByItsGain)
{
    GainMatrix m;
    // The test relies on a resized matrix starting as identity: entries (0,0) and (1,0) are not
    // set here and must act as one and zero.
    ASSERT_TRUE(m.Resize(2, 2));
    ASSERT_TRUE(m.SetEntry(0, 1, GainMatrix::kUnity / 2));
    ASSERT_TRUE(m.SetEntry(1, 1, 0));
    auto s = Frames16({1000, 2000});
    auto d = Frames16({10, 20});
    const ChannelRun run{L16, 2, 0, 2, 0};
    ASSERT_EQ(MixThroughMatrix(1, true, run, s.data(), 0, run, d.data(), 0, m), S_OK);
    // Column 0: 1000 from row 0. Column 1: 500 from row 0, nothing from row 1.
    EXPECT_EQ(d, Frames16({1010, 520}));
    // Two source channels from row 1 would need row 2, which a matrix of two rows does not have.
    EXPECT_EQ(MixThroughMatrix(1, true, run, s.data(), 1, run, d.data(), 0, m), E_INVALIDARG);
}

// The matrix mix pair by pair, with the plain kernels: every source channel into every destination
// channel in row order, zero gains skipped.
void ReferenceMatrixMix(uint64_t frames, const ChannelRun& sourceRun, const uint8_t* source, uint64_t rowBase,
                        const ChannelRun& destinationRun, uint8_t* destination, uint64_t columnBase,
                        const GainMatrix& matrix)
{
    // The plain form is asked for by name, while MixThroughMatrix leaves the choice to the
    // selector's default, so the two sides need not run the same kernels.
    const ConvertKernel unity =
        SelectConverter(sourceRun.format, destinationRun.format, true, KernelForm::Plain);
    const GainKernel scaled =
        SelectGainConverter(sourceRun.format, destinationRun.format, true, KernelForm::Plain);
    const size_t ss = SampleSize(sourceRun.format), ds = SampleSize(destinationRun.format);
    // The row order has to match MixThroughMatrix, because saturating sums depend on it: in 16
    // bits 32767 + 100 - 100 ends at 32667, but 32767 - 100 + 100 at 32767.
    for (uint32_t i = 0; i < sourceRun.channelCount; ++i)
        for (uint32_t j = 0; j < destinationRun.channelCount; ++j)
        {
            const int64_t g = matrix.Entry(rowBase + i, columnBase + j);
            const uint8_t* s = source + (sourceRun.firstChannel + i) * ss;
            uint8_t* d = destination + (destinationRun.firstChannel + j) * ds;
            if (g == GainMatrix::kUnity)
                unity(s, ss * sourceRun.channelsPerFrame, d, ds * destinationRun.channelsPerFrame, frames);
            else if (g != 0)
                scaled(s, ss * sourceRun.channelsPerFrame, d, ds * destinationRun.channelsPerFrame, frames,
                       static_cast<uint64_t>(g));
        }
}

struct MatrixCase
{
    const char* what;
    std::vector<int64_t> entries; // 4 x 4, row-major
    ChannelRun source;
    ChannelRun destination;
};

TEST_F(MixThroughMatrixTest, GivesTheBytesOfThePairByPairMixForEveryKindOfBlock)
{
    // As 32.32 values H is about 0.7, Big a little over 3 and Neg minus one half.
    constexpr int64_t U = GainMatrix::kUnity, H = 0xB3333333ll, Big = 3 * U + 0x12345678, Neg = -U / 2;
    constexpr SampleFormat L32 = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
    // The shapes steer the mix into different paths. One gain over whole frames becomes a single
    // call, and a gain per channel uses the pattern kernel, here with a zero and a negative gain.
    // Part of a frame under one gain uses the run kernel. Four sources into two destinations pair
    // only the first two channels, one pass each. The last two cases are not diagonal and take the
    // loop over rows and columns.
    const MatrixCase cases[] = {
        {"diagonal, one gain, whole frames",
         {H, 0, 0, 0, 0, H, 0, 0, 0, 0, H, 0, 0, 0, 0, H},
         {L32, 4, 0, 4, 0},
         {L24, 4, 0, 4, 0}},
        {"diagonal, one gain above two",
         {Big, 0, 0, 0, 0, Big, 0, 0, 0, 0, Big, 0, 0, 0, 0, Big},
         {L16, 4, 0, 4, 0},
         {L16, 4, 0, 4, 0}},
        {"diagonal, a gain per channel",
         {H, 0, 0, 0, 0, U, 0, 0, 0, 0, 0, 0, 0, 0, 0, Neg},
         {L24, 4, 0, 4, 0},
         {L32, 4, 0, 4, 0}},
        {"diagonal, part of the frames",
         {H, 0, 0, 0, 0, H, 0, 0, 0, 0, H, 0, 0, 0, 0, H},
         {L16, 6, 1, 3, 0},
         {L24, 5, 2, 3, 0}},
        {"diagonal, fewer destination channels",
         {U, 0, 0, 0, 0, H, 0, 0, 0, 0, H, 0, 0, 0, 0, H},
         {L32, 4, 0, 4, 0},
         {L16, 2, 0, 2, 0}},
        {"two sources into one column",
         {H, H, 0, 0, Neg, H, 0, 0, 0, 0, H, 0, 0, 0, 0, H},
         {L32, 4, 0, 4, 0},
         {L24, 4, 0, 4, 0}},
        {"every entry",
         {H, U, Neg, Big, U, H, H, Neg, Big, Neg, U, H, H, H, H, H},
         {L24, 4, 0, 4, 0},
         {L16, 4, 0, 4, 0}},
    };
    std::mt19937 rng(7);
    for (const MatrixCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        GainMatrix m;
        ASSERT_TRUE(m.Resize(4, 4));
        for (uint64_t r = 0; r < 4; ++r)
            ASSERT_EQ(m.SetRow(r, 0, 4, &c.entries[r * 4]), S_OK);
        for (uint64_t frames : {1u, 7u, 40u})
        {
            std::vector<uint8_t> source(frames * c.source.channelsPerFrame * SampleSize(c.source.format));
            std::vector<uint8_t> destination(frames * c.destination.channelsPerFrame *
                                             SampleSize(c.destination.format));
            // Full-scale bytes often enough that the sums saturate.
            for (uint8_t& b : source)
                b = rng() % 4 == 0 ? 0x7F : static_cast<uint8_t>(rng());
            for (uint8_t& b : destination)
                b = rng() % 4 == 0 ? 0x80 : static_cast<uint8_t>(rng());
            // Copied before the mix, since both sides add to the same starting samples.
            auto expected = destination;
            ReferenceMatrixMix(frames, c.source, source.data(), 0, c.destination, expected.data(), 0, m);
            ASSERT_EQ(MixThroughMatrix(frames, true, c.source, source.data(), 0, c.destination,
                                       destination.data(), 0, m),
                      S_OK);
            // The whole buffers are compared, so a write to a channel outside the run fails the
            // test too.
            EXPECT_EQ(destination, expected) << frames << " frames";
        }
    }
}

// A block away from the matrix's corner: diagonal within its columns though its rows are not, on
// the diagonal and beside it, and after an edit makes it full.
TEST_F(MixThroughMatrixTest, BlocksAwayFromTheCornerMixByTheirOwnEntries)
{
    constexpr int64_t H = 0xB3333333ll, Q = GainMatrix::kUnity / 4, Big = 3 * GainMatrix::kUnity;
    constexpr SampleFormat L32 = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
    GainMatrix m;
    ASSERT_TRUE(m.Resize(5, 5));
    ASSERT_TRUE(m.SetEntry(1, 1, H));
    ASSERT_TRUE(m.SetEntry(2, 2, Big));
    ASSERT_TRUE(m.SetEntry(3, 3, Q));
    ASSERT_TRUE(m.SetEntry(2, 0, Q)); // outside the blocks below, but in row 2
    struct Block
    {
        const char* what;
        uint64_t rowBase, columnBase;
        std::function<void()> edit;
    };
    // The blocks share one matrix and their edits add up, so the order matters. Rows 1 to 3
    // against columns 1 to 3 are diagonal even though row 2 also has entry (2,0). Against columns
    // 0 to 2, the gain H at (1,1) falls in the block's second column, so that block is not
    // diagonal. In the last case all three rows are diagonal in the whole matrix, and trusting
    // that beside the diagonal would take the zeros at (1,0), (2,1) and (3,2) as gains.
    const Block blocks[] = {
        {"on the diagonal, a row with an entry outside", 1, 1, [] {}},
        {"beside the diagonal", 1, 0, [] {}},
        {"on the diagonal, made full", 1, 1, [&] { ASSERT_TRUE(m.SetEntry(3, 2, H)); }},
        {"on the diagonal, made diagonal again", 1, 1, [&] { ASSERT_TRUE(m.SetEntry(3, 2, 0)); }},
        {"beside the diagonal, its rows diagonal", 1, 0, [&] { ASSERT_TRUE(m.SetEntry(2, 0, 0)); }},
    };
    const ChannelRun source{L24, 3, 0, 3, 0}, destination{L32, 3, 0, 3, 0};
    std::mt19937 rng(11);
    for (const Block& b : blocks)
    {
        SCOPED_TRACE(b.what);
        b.edit();
        for (uint64_t frames : {1u, 6u, 33u})
        {
            // Three channels of 3 bytes in and of 4 bytes out.
            std::vector<uint8_t> in(frames * 3 * 3), out(frames * 3 * 4);
            for (uint8_t& x : in)
                x = static_cast<uint8_t>(rng());
            for (uint8_t& x : out)
                x = static_cast<uint8_t>(rng());
            auto expected = out;
            ReferenceMatrixMix(frames, source, in.data(), b.rowBase, destination, expected.data(),
                               b.columnBase, m);
            ASSERT_EQ(MixThroughMatrix(frames, true, source, in.data(), b.rowBase, destination, out.data(),
                                       b.columnBase, m),
                      S_OK);
            EXPECT_EQ(out, expected) << frames << " frames";
        }
    }
}

TEST_F(MixThroughMatrixTest, RowsFrom32OnAreMixedByTheirOwnGains)
{
    GainMatrix m;
    ASSERT_TRUE(m.Resize(40, 40));
    // Row 33 becomes a zero row; row 1, which would share its bit in a 32-bit mask, stays identity.
    ASSERT_TRUE(m.SetEntry(33, 33, 0));
    const ChannelRun source{L16, 1, 0, 1, 0}, destination{L16, 1, 0, 1, 0};
    int16_t s = 1000, d = 0;
    // Row 1 must still pass 1000 through unchanged after the edit to row 33, since 33 - 32 = 1 is
    // the bit the two would share.
    ASSERT_EQ(MixThroughMatrix(1, true, source, &s, 1, destination, &d, 1, m), S_OK);
    EXPECT_EQ(d, 1000);
    d = 0;
    ASSERT_EQ(MixThroughMatrix(1, true, source, &s, 33, destination, &d, 33, m), S_OK);
    EXPECT_EQ(d, 0);
    // A nonzero entry has to take back the zero mark of row 33; if the mark stayed, the mix would
    // leave 0 and not 1000 * 2 = 2000.
    ASSERT_TRUE(m.SetEntry(33, 33, GainMatrix::kUnity * 2));
    ASSERT_EQ(MixThroughMatrix(1, true, source, &s, 33, destination, &d, 33, m), S_OK);
    EXPECT_EQ(d, 2000);
}
} // namespace
