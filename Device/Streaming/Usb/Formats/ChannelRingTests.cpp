/*
 * Checks the ring through its public calls and by reading the raw bytes of its buffers. The
 * fixture provides the pool allocator and helpers for mono 16-bit frames, and Machine counts the
 * allocations or makes one fail. Several tests first move both positions close to the end of a
 * short ring, with SetWritePosition for 0 frames and then AdvanceRead, so that the next write has
 * to wrap.
 */
#include "Device/Streaming/Usb/Formats/ChannelRing.h"

#include "Platform/Kernel/KernelTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace
{
using platform::Machine;
using platform::testing::KernelTest;

constexpr SampleFormat kL16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
constexpr SampleFormat kL24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
// One channel in a 2-byte frame, so frame f starts at byte 2 * f. The last field is the mask of
// skipped channels; 0 skips none.
const ChannelGroup kMono16[] = {{kL16, 1, 0, 0}};

class ChannelRingTest : public KernelTest
{
protected:
    // The runs use another tag, so counts for this tag cover the ring's buffers alone.
    PoolAllocator allocator{NonPagedPoolNx, kRenderRingPoolTag};

    // Frame f of a mono 16-bit buffer.
    static int16_t At(const ChannelRing& ring, uint64_t f)
    {
        int16_t v;
        // f may lie past the ring's length, which is how the tests look at mirrored frames.
        std::memcpy(&v, ring.Buffer(0) + f * 2, 2);
        return v;
    }
    // `to` is exclusive: 8 to 11 in a ring of 8 are the three mirrored frames.
    static std::vector<int16_t> Frames(const ChannelRing& ring, uint64_t from, uint64_t to)
    {
        std::vector<int16_t> v;
        for (uint64_t f = from; f < to; ++f)
            v.push_back(At(ring, f));
        return v;
    }
    // The local vector suffices as a source because WriteDirect copies before it returns.
    static HRESULT WriteMono(ChannelRing& ring, std::vector<int16_t> frames)
    {
        const void* sources[] = {frames.data()};
        return ring.WriteDirect(sources, 0, frames.size());
    }
};

TEST_F(ChannelRingTest, HoldsOneFrameLessThanItsLength)
{
    ChannelRing ring(&allocator, 1);
    ASSERT_EQ(ring.Configure(8, 1, kMono16, 1), S_OK);
    EXPECT_EQ(ring.Used(), 0u);
    EXPECT_EQ(ring.Room(), 7u);
    // Eight frames would bring the write position back onto the read position, which means empty.
    EXPECT_EQ(WriteMono(ring, {1, 2, 3, 4, 5, 6, 7, 8}), E_INVALIDARG);
    EXPECT_EQ(ring.GetWritePosition(), 0u);
    // The write position becomes 7, so Used is (7 + 8 - 0) % 8 = 7.
    ASSERT_EQ(WriteMono(ring, {1, 2, 3, 4, 5, 6, 7}), S_OK);
    EXPECT_EQ(ring.Used(), 7u);
    EXPECT_EQ(ring.Room(), 0u);
    ASSERT_EQ(ring.AdvanceRead(7, false, false), S_OK);
    EXPECT_EQ(ring.GetReadPosition(), ring.GetWritePosition()) << "equal positions: empty";
    EXPECT_EQ(ring.Used(), 0u);
    EXPECT_EQ(ring.AdvanceRead(1, false, false), E_INVALIDARG);
}

TEST_F(ChannelRingTest, OverhangMirrorsTheFirstFramesAfterEveryWrite)
{
    ChannelRing ring(&allocator, 1);
    ASSERT_EQ(ring.Configure(8, 1, kMono16, 4), S_OK);
    // A lead of 4 needs the frame itself and 3 more behind the end.
    EXPECT_EQ(ring.GetOverhang(), 3u);
    uint32_t group = 99;
    uint64_t frame = 0, offset = 0;
    // Byte 20 is frame 10, in the overhang, and 10 % 8 gives frame 2.
    EXPECT_EQ(ring.Locate(ring.Buffer(0) + 10 * 2, &group, &frame, &offset), S_OK) << "11 frames per buffer";
    EXPECT_EQ(frame, 2u);
    // 11 frames of 2 bytes end at byte 22, the first address outside the buffer.
    EXPECT_EQ(ring.Locate(ring.Buffer(0) + 11 * 2, &group, &frame, &offset), E_FAIL);

    ASSERT_EQ(WriteMono(ring, {10, 11, 12}), S_OK);
    EXPECT_EQ(Frames(ring, 8, 11), Frames(ring, 0, 3));

    // Frames 3..8 end at position 1: the wrapped frame 0 is mirrored to frame 8.
    ASSERT_EQ(ring.AdvanceRead(3, false, false), S_OK);
    // 13 to 17 fill frames 3 to 7, and 18 wraps to frame 0.
    ASSERT_EQ(WriteMono(ring, {13, 14, 15, 16, 17, 18}), S_OK);
    EXPECT_EQ(ring.GetWritePosition(), 1u);
    EXPECT_EQ(At(ring, 0), 18);
    EXPECT_EQ(Frames(ring, 8, 11), Frames(ring, 0, 3));

    // A reader at frame 7 sees the wrapped frames as one block, up to the overhang.
    uint64_t first = 0, second = 0;
    ring.ReadableSpans(7, &first, &second, false, false);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(uint64_t{2}, uint64_t{0}));
    // The same two frames without the mirror: frame 7 before the end, frame 0 after it.
    ring.ReadableSpans(7, &first, &second, true, false);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(uint64_t{1}, uint64_t{1}));

    // Covers frames 7, 0 and 1. FillFrames takes no account of the positions, so it may clear
    // unread frames.
    ring.FillFrames(7, 3);
    EXPECT_EQ(Frames(ring, 0, 2), (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(Frames(ring, 8, 11), Frames(ring, 0, 3)) << "filling keeps the mirror";
}

TEST_F(ChannelRingTest, ConfigureRefusesWhatItCannotHold)
{
    ChannelRing ring(&allocator, 1);
    std::vector<ChannelGroup> many(33, ChannelGroup{kL16, 2, 0, 0});
    // Succeeds first, so that the refusal below has buffers to give up.
    ASSERT_EQ(ring.Configure(64, 2, many.data(), 1), S_OK);
    EXPECT_EQ(ring.Configure(64, 33, many.data(), 1), E_INVALIDARG);
    EXPECT_EQ(ring.GetBufferCount(), 0u) << "a failed configuration leaves the ring empty";

    const ChannelGroup noSize[] = {{SAMPLE_FORMAT_INVALID, 2, 0, 0}};
    EXPECT_EQ(ring.Configure(64, 1, noSize, 1), E_INVALIDARG);

    // A length of 1 is no error: the call succeeds and leaves a ring without buffers.
    EXPECT_EQ(ring.Configure(1, 2, many.data(), 1), S_OK);
    EXPECT_EQ(ring.GetLength(), 0u);
    EXPECT_EQ(ring.GetBufferCount(), 0u);
    EXPECT_EQ(ring.Room(), 0u);
    EXPECT_EQ(WriteMono(ring, {1}), E_FAIL);

    // The first of three buffers is obtained and the second fails, so the first has to be freed
    // again; LiveBlocks shows whether it was.
    Machine::FailNthAllocation(kRenderRingPoolTag, 2);
    EXPECT_EQ(ring.Configure(64, 3, many.data(), 1), E_OUTOFMEMORY);
    EXPECT_EQ(ring.GetBufferCount(), 0u);
    EXPECT_EQ(Machine::LiveBlocks(kRenderRingPoolTag), 0u);
}

TEST_F(ChannelRingTest, ReconfigurationKeepsBuffersThatAreLargeEnough)
{
    ChannelRing ring(&allocator, 64);
    const ChannelGroup stereo[] = {{kL16, 2, 0, 0}, {kL24, 2, 0, 0}};
    // 107 frames with the overhang: 428 and 642 bytes, rounded up to 448 and 704.
    ASSERT_EQ(ring.Configure(100, 2, stereo, 8), S_OK);
    uint8_t* kept = ring.Buffer(0);
    const uint64_t allocations = Machine::AllocationCount(kRenderRingPoolTag);
    // 97 frames of 4 bytes are 388, rounded up to 448, exactly what the first buffer has.
    ASSERT_EQ(ring.Configure(90, 1, stereo, 8), S_OK);
    EXPECT_EQ(ring.Buffer(0), kept);
    EXPECT_EQ(Machine::AllocationCount(kRenderRingPoolTag), allocations);
    EXPECT_EQ(Machine::LiveBlocks(kRenderRingPoolTag), 1u) << "the second buffer is freed";
    // 207 frames of 4 bytes need 832 bytes, more than the 448 at hand.
    ASSERT_EQ(ring.Configure(200, 1, stereo, 8), S_OK);
    EXPECT_GT(Machine::AllocationCount(kRenderRingPoolTag), allocations);
}

TEST_F(ChannelRingTest, RunsAreBuiltFromTheMasks)
{
    ChannelRing ring(&allocator, 1);
    // The mask takes channel 2 out of the first group and so splits it in two. The second group
    // fills all 32 channels and must still come out as one run.
    const ChannelGroup groups[] = {{kL16, 4, 0, 0b0100}, {kL24, 32, 0, 0}};
    ASSERT_EQ(ring.Configure(16, 2, groups, 1), S_OK);
    ASSERT_EQ(ring.RunCount(), 3u);
    const ChannelRun expected[] = {{kL16, 4, 0, 2, 0}, {kL16, 4, 3, 1, 0}, {kL24, 32, 0, 32, 1}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(ring.Runs()[i].firstChannel, expected[i].firstChannel) << i;
        EXPECT_EQ(ring.Runs()[i].channelCount, expected[i].channelCount) << i;
        EXPECT_EQ(ring.Runs()[i].group, expected[i].group) << i;
    }
}

TEST_F(ChannelRingTest, AnEqualLayoutIsWrittenWithOneBlockCopyPerGroup)
{
    // Float has no converters: only the block copy can write it.
    ChannelRing ring(&allocator, 1);
    const ChannelGroup groups[] = {{SAMPLE_FORMAT_FLOAT, 2, 0, 0}, {SAMPLE_FORMAT_FLOAT, 1, 0, 0}};
    ASSERT_EQ(ring.Configure(8, 2, groups, 1), S_OK);
    const float a[] = {1, 2, 3, 4}, b[] = {5, 6};
    const void* sources[] = {a, b};
    // Three channels are the whole layout of 2 + 1, with both first channels 0 and no mixing,
    // which is what the block copy requires.
    ASSERT_EQ(ring.Write(2, false, 0, groups, sources, 0, 3, 0), S_OK);
    EXPECT_EQ(0, std::memcmp(ring.Buffer(0), a, sizeof a));
    EXPECT_EQ(0, std::memcmp(ring.Buffer(1), b, sizeof b));
    EXPECT_EQ(ring.GetWritePosition(), 2u);
    // Five frames are still free, so the error comes from the conversion path and not from a lack
    // of room.
    EXPECT_EQ(ring.Write(2, true, 0, groups, sources, 0, 3, 0), E_NOTIMPL) << "mixing needs converters";
}

TEST_F(ChannelRingTest, WriteConvertsIntoTheRingsChannelsAcrossTheEnd)
{
    ChannelRing ring(&allocator, 1);
    const ChannelGroup ringLayout[] = {{kL24, 3, 0, 0}};
    ASSERT_EQ(ring.Configure(4, 1, ringLayout, 2), S_OK);
    // Brings both positions to 3, the last frame, leaving the ring empty and the next write about
    // to wrap.
    ASSERT_EQ(ring.SetWritePosition(3, 0, false), S_OK);
    ASSERT_EQ(ring.AdvanceRead(3, false, true), S_OK);

    // Source channel 1 of a stereo 16-bit group into ring channel 2, two frames: 3 and 0.
    const ChannelGroup source[] = {{kL16, 2, 0, 0}};
    // Interleaved stereo: channel 0 is zero, so a wrong source channel would show up as silence.
    const int16_t frames[] = {0, 0x1234, 0, 0x5678};
    const void* sources[] = {frames};
    ASSERT_EQ(ring.Write(2, false, 2, source, sources, 1, 1, 0), S_OK);
    EXPECT_EQ(ring.GetWritePosition(), 1u);
    auto sample = [&](uint64_t frame, int channel)
    {
        // A frame is three channels of 3 bytes.
        const uint8_t* p = ring.Buffer(0) + frame * 9 + channel * 3;
        return std::vector<uint8_t>(p, p + 3);
    };
    // The 16-bit value becomes the upper two bytes of the 24-bit sample: 0x1234 turns into
    // 0x123400, stored low byte first.
    EXPECT_EQ(sample(3, 2), (std::vector<uint8_t>{0x00, 0x34, 0x12}));
    EXPECT_EQ(sample(0, 2), (std::vector<uint8_t>{0x00, 0x78, 0x56}));
    // A lead of 2 gives one mirrored frame, number 4.
    EXPECT_EQ(sample(4, 2), sample(0, 2)) << "mirrored";
    EXPECT_EQ(sample(0, 1), (std::vector<uint8_t>{0, 0, 0})) << "other channels untouched";
}

TEST_F(ChannelRingTest, WritesThatDoNotFitChangeNothing)
{
    ChannelRing ring(&allocator, 1);
    ASSERT_EQ(ring.Configure(8, 1, kMono16, 1), S_OK);
    ASSERT_EQ(WriteMono(ring, {1, 2, 3, 4, 5}), S_OK);
    // Write position 5 and read position 2 leave 3 frames used and 4 free, so 5 must be refused
    // and 4 accepted.
    ASSERT_EQ(ring.AdvanceRead(2, false, false), S_OK);
    const std::vector<int16_t> before = Frames(ring, 0, 8);

    std::vector<int16_t> block(5, 99);
    const void* sources[] = {block.data()};
    // Mixing keeps Write off the block copy, so each of the three writing methods makes its own
    // room check.
    EXPECT_EQ(ring.Write(5, true, 0, kMono16, sources, 0, 1, 0), E_INVALIDARG);
    GainMatrix matrix;
    ASSERT_TRUE(matrix.Resize(1, 1));
    EXPECT_EQ(ring.MixWrite(5, 0, kMono16, sources, 0, 1, matrix, 0), E_INVALIDARG);
    EXPECT_EQ(ring.WriteDirect(sources, 0, 5), E_INVALIDARG);
    EXPECT_EQ(Frames(ring, 0, 8), before) << "unread frames are not overwritten";
    EXPECT_EQ(ring.GetWritePosition(), 5u);

    EXPECT_EQ(ring.Write(4, true, 0, kMono16, sources, 0, 1, 0), S_OK);
    // (5 + 4) % 8 = 1.
    EXPECT_EQ(ring.GetWritePosition(), 1u);
}

TEST_F(ChannelRingTest, MixWriteMixesSourcesIntoCarriedChannelsThroughTheMatrix)
{
    ChannelRing ring(&allocator, 1);
    const ChannelGroup ringLayout[] = {{kL16, 3, 0, 0b010}}; // ring channel 1 is not carried
    ASSERT_EQ(ring.Configure(8, 1, ringLayout, 1), S_OK);
    GainMatrix matrix; // rows: two sources; columns: the two carried ring channels
    ASSERT_TRUE(matrix.Resize(2, 2));
    // Sends source 1 at half gain into column 0. The expected values also need Resize to leave
    // unity on the diagonal and 0 elsewhere.
    ASSERT_TRUE(matrix.SetEntry(1, 0, GainMatrix::kUnity / 2));
    const ChannelGroup source[] = {{kL16, 2, 0, 0}};
    const int16_t frames[] = {1000, 4000};
    const void* sources[] = {frames};
    ASSERT_EQ(ring.MixWrite(1, 0, source, sources, 0, 2, matrix, 0), S_OK);
    int16_t out[3];
    std::memcpy(out, ring.Buffer(0), sizeof out);
    // 1000 at unity from source 0 plus half of 4000 from source 1.
    EXPECT_EQ(out[0], 1000 + 2000);
    EXPECT_EQ(out[1], 0) << "not carried";
    // Column 1 belongs to ring channel 2, because the skipped channel 1 has no column.
    EXPECT_EQ(out[2], 4000);
    EXPECT_EQ(ring.GetWritePosition(), 1u);
}

TEST_F(ChannelRingTest, ReadCopiesAcrossTheEndAndClears)
{
    ChannelRing ring(&allocator, 1);
    ASSERT_EQ(ring.Configure(4, 1, kMono16, 1), S_OK);
    ASSERT_EQ(ring.SetWritePosition(2, 0, false), S_OK);
    ASSERT_EQ(ring.AdvanceRead(2, false, true), S_OK);
    // 7 and 8 go to frames 2 and 3, and 9 wraps to frame 0.
    ASSERT_EQ(WriteMono(ring, {7, 8, 9}), S_OK);
    int16_t out[3] = {};
    void* destinations[] = {out};
    // Force lifts the check against the used frames, not the limit by length.
    EXPECT_EQ(ring.Read(destinations, 0, 4, true, false), E_INVALIDARG) << "not below the length";
    uint64_t position = 0;
    ASSERT_EQ(ring.Read(destinations, 0, 3, false, true, &position), S_OK);
    EXPECT_EQ(std::vector<int16_t>(out, out + 3), (std::vector<int16_t>{7, 8, 9}));
    EXPECT_EQ(position, 1u);
    // Frames 2, 3 and 0 were cleared after the copy; frame 1 was never written.
    EXPECT_EQ(Frames(ring, 0, 4), (std::vector<int16_t>{0, 0, 0, 0}));
    EXPECT_EQ(ring.Read(destinations, 0, 1, false, false), E_INVALIDARG) << "nothing left to read";
}

TEST_F(ChannelRingTest, Am824SilenceCarriesTheLabels)
{
    ChannelRing ring(&allocator, 1);
    const ChannelGroup groups[] = {{SAMPLE_FORMAT_AM824, 3, 0, 0b100}, {kL16, 1, 0, 0}};
    ASSERT_EQ(ring.Configure(4, 2, groups, 2), S_OK);
    // Configure only zeroes the buffers; Reset writes the labels.
    ring.Reset();
    // A lead of 2 adds one mirrored frame, so the fifth must carry the labels too.
    for (uint64_t f = 0; f < 5; ++f)
    {
        const uint8_t* p = ring.Buffer(0) + f * 12;
        // Three slots of 4 bytes; the mask 0b100 skips channel 2, which gets the no-data label.
        EXPECT_EQ(std::vector<uint8_t>(p, p + 12),
                  (std::vector<uint8_t>{0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x80, 0, 0, 0}))
            << "frame " << f;
    }
    // Five frames of 2 bytes, the mirrored one included.
    EXPECT_EQ(std::vector<uint8_t>(ring.Buffer(1), ring.Buffer(1) + 10), std::vector<uint8_t>(10, 0))
        << "the 16-bit group stays zero";
}

TEST_F(ChannelRingTest, SpansDescribeTheFreeAndTheFilledParts)
{
    ChannelRing ring(&allocator, 1);
    ASSERT_EQ(ring.Configure(8, 1, kMono16, 1), S_OK);
    ASSERT_EQ(ring.SetWritePosition(6, 0, false), S_OK);
    // Write position 6 and read position 3 leave 3 frames used and 4 free.
    ASSERT_EQ(ring.AdvanceRead(3, false, true), S_OK);
    uint64_t first = 0, second = 0;
    EXPECT_EQ(ring.WritableSpans(&first, &second), 6u);
    // Frames 6 and 7, then 0 and 1; frame 2, just before the read position, stays free.
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(uint64_t{2}, uint64_t{2}));
    EXPECT_EQ(ring.Room(0), 2u);
    uint8_t *address = nullptr, *start = nullptr;
    uint64_t toEnd = 0, before = 0;
    ASSERT_EQ(ring.GroupSpan(0, 6, &address, &toEnd, &start, &before), S_OK);
    EXPECT_EQ(address, ring.Buffer(0) + 12);
    // Two frames remain before the end and six lie before the position, at 2 bytes each.
    EXPECT_EQ(std::make_pair(toEnd, before), std::make_pair(uint64_t{4}, uint64_t{12}));
    EXPECT_EQ(ring.GroupSpan(1, 0, &address, &toEnd, &start, &before), E_FAIL);
    EXPECT_EQ(ring.GroupSpan(0, 8, &address, &toEnd, &start, &before), E_FAIL);
    ring.ReadableSpans(3, &first, &second, true, false);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(uint64_t{3}, uint64_t{0}));
    // The whole ring is 7 frames from position 3: five up to the end and two after it, whatever
    // the write position.
    ring.ReadableSpans(3, &first, &second, true, true);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(uint64_t{5}, uint64_t{2}));
}
} // namespace
