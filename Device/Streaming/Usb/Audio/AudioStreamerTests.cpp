#include "Device/Streaming/Usb/Audio/AudioStreamer.h"
#include "Device/Streaming/Usb/Audio/AudioTestSupport.h"

#include <gtest/gtest.h>

using namespace audiotest;

namespace
{
class AudioStreamerTest : public platform::testing::KernelTest
{
protected:
    void SetUp() override
    {
        // The streamer owns spin locks and a pool-backed ring, so it is created after the base
        // set-up and destroyed before the base tear-down.
        KernelTest::SetUp();
        streamer = std::make_unique<AudioStreamer>(&core);
        streamer->SetListener(&listener);
    }
    void TearDown() override
    {
        streamer.reset();
        KernelTest::TearDown();
    }

    LONG Apply(ConfigurationTable& table, LONG rateIndex = 0)
    {
        return streamer->ApplyConfiguration(table.Contents(), rateIndex);
    }

    // One IN period of `frames` frames with the OUT side consuming the same.
    LONG Capture(ULONG frames, ULONG flags = 0)
    {
        PUCHAR pointers[1] = {captureData.data()};
        // 50 is the largest packet at 48 kHz, so the lead stands for callbackDelay full packets. A
        // caller that applies another rate and depends on the write position has to compute its
        // own lead, as the 192 kHz case does with 194.
        const ULONG lead = 50 * core.callbackDelay;
        return streamer->ProcessCapture(0, pointers, frames, flags, frames, lead);
    }

    RecordingCore core;
    RecordingListener listener;
    // Declared after core and listener, which it holds pointers to, so that it is also destroyed
    // before them if TearDown does not get to run.
    std::unique_ptr<AudioStreamer> streamer;
    // 4096 frames of two 24-bit channels, 6 bytes a frame. It starts as silence, and captured
    // pointers are compared with its address, so it must not be resized while a streamer uses it.
    std::vector<uint8_t> captureData = std::vector<uint8_t>(4096 * 6);
};

// One sizing example: the rates offered, the core's callback delay, and the ring length and
// overhang in frames that must follow from them.
struct RingCase
{
    std::vector<ULONG> rates;
    ULONG callbackDelay;
    ULONG length;
    ULONG overhang;
};

// The largest packet is two frames more than the whole frames of a millisecond: 46 at 44.1 kHz, 50
// at 48 kHz, 194 at 192 kHz. The length is callbackDelay + 3 such packets, capped at ten, plus
// 1536. At 48 kHz with delay 3 that is 6 * 50 + 1536 = 1836; with delay 9 the cap turns 12 packets
// into 10. The overhang values equal twice the packet plus two, for example 2 * (50 + 2) = 104.
TEST_F(AudioStreamerTest, SizesTheRingFromTheHighestRateAndTheCallbackDelay)
{
    const RingCase cases[] = {
        {{44100}, 3, 6 * 46 + 1536, 96},
        {{44100, 48000}, 3, 6 * 50 + 1536, 104},
        {{48000}, 0, 3 * 50 + 1536, 104},
        {{48000}, 9, 10 * 50 + 1536, 104}, // at most ten transfers
        {{44100, 48000, 96000, 192000}, 3, 6 * 194 + 1536, 392},
    };
    for (const RingCase& c : cases)
    {
        // Rate index 0 is applied, yet the expected length follows the highest rate in the list,
        // so selecting another rate of the same configuration needs no longer ring.
        ConfigurationTable table;
        table.rates = c.rates;
        core.callbackDelay = c.callbackDelay;
        EXPECT_EQ(Apply(table), 0);
        EXPECT_EQ(streamer->RingLength(), c.length) << c.rates.back() << " Hz, delay " << c.callbackDelay;
        EXPECT_EQ(streamer->RingOverhang(), c.overhang) << c.rates.back() << " Hz";
    }
}

// A refused configuration must leave the installed one untouched. Both refusals use id 8, so
// reading back id 7 at the end proves that neither the running streams nor the empty rate list let
// part of the new record in.
TEST_F(AudioStreamerTest, RefusesAConfigurationWhileStreamsRunOrWithoutRates)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table), 0);
    ConfigurationTable other;
    other.id = 8;
    core.streaming = true;
    EXPECT_EQ(Apply(other), E_FAIL);
    core.streaming = false;
    other.rates.clear();
    EXPECT_EQ(Apply(other), E_FAIL);
    ULONG id = 0;
    streamer->GetCurrentSampleRate(&id, nullptr);
    EXPECT_EQ(id, 7u);
}

// Rate index -1 looks the current rate up by value, not by its old index. The listener hears of a
// rate only when it changes, whereas the core is told of each of the three configurations.
TEST_F(AudioStreamerTest, KeepsTheRateAcrossConfigurationsOrFallsBackToTheFirst)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    ASSERT_EQ(listener.rates, (std::vector<ULONG>{48000}));

    ConfigurationTable same;
    same.id = 8;
    same.rates = {32000, 48000};
    EXPECT_EQ(Apply(same, -1), 0);
    LONG index = -1;
    EXPECT_EQ(streamer->GetCurrentSampleRate(nullptr, &index), 48000u);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(listener.rates.size(), 1u);

    ConfigurationTable without;
    without.id = 9;
    without.rates = {88200, 96000};
    EXPECT_EQ(Apply(without, -1), 0);
    EXPECT_EQ(streamer->GetCurrentSampleRate(nullptr, &index), 88200u);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(listener.rates.back(), 88200u);
    EXPECT_EQ(core.appliedIds, (std::vector<ULONG>{7, 8, 9}));
}

// While the delay lasts, ProcessCapture returns kStarting and does not call the listener. Fourteen
// periods bring 14 * 48 = 672 frames, short of 720; the fifteenth reaches 720 exactly and is
// served, so the bound is inclusive.
TEST_F(AudioStreamerTest, StartDelayGivesSilenceAndServesNoClient)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    streamer->SetStartDelay(15);
    streamer->ResetForStart(false, 0);

    // 15 ms at 48 kHz: the clients are first served by the transfer that brings frame 720.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(Capture(48), AudioStreamer::kStarting) << i;
    EXPECT_TRUE(listener.served.empty());
    EXPECT_EQ(Capture(48), 48);
    ASSERT_EQ(listener.served.size(), 1u);
    EXPECT_EQ(listener.served[0].flags, 0u);

    // Everything the ring held in the meantime is silence.
    const ChannelRing& ring = streamer->Ring();
    for (uint64_t i = 0; i < ring.GetLength() * ring.FrameBytes(0); ++i)
        ASSERT_EQ(ring.Buffer(0)[i], 0) << i;
}

// The discontinuity flag needs both the request and an earlier start, and the first period served
// after the restart uses it up. The argument of the reset travels unchanged to the started event.
TEST_F(AudioStreamerTest, ARestartAfterAStartReportsOneDiscontinuity)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    streamer->ResetForStart(true, 0); // never started: no discontinuity
    Capture(48);
    streamer->ResetForStart(true, 5);
    Capture(48);
    Capture(48);
    ASSERT_EQ(listener.served.size(), 3u);
    EXPECT_EQ(listener.served[0].flags, 0u);
    EXPECT_EQ(listener.served[1].flags, kFlagDiscontinuity);
    EXPECT_EQ(listener.served[2].flags, 0u);
    EXPECT_EQ(listener.events.back(), (std::pair<ULONG, ULONG>{kStreamEventStarted, 5}));
}

// The write position is the read index before the period, plus the lead, plus one largest packet,
// plus captured minus rendered frames. The first period gives 0 + 150 + 50 + 1 = 201 and the
// second 47 + 150 + 50 + 2 = 249. The step is 48, the captured count, although only 47 frames were
// rendered, so clients keep to the capture clock.
TEST_F(AudioStreamerTest, ClientsAreServedAheadOfTheReaderFollowingTheCaptureClock)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    streamer->ResetForStart(false, 0);
    PUCHAR pointers[1] = {captureData.data()};
    const ULONG lead = 50 * 3;
    // In 48 / out 47: the render clock follows the capture clock, one frame further each time.
    streamer->ProcessCapture(0, pointers, 48, 0, 47, lead);
    streamer->ProcessCapture(0, pointers, 48, 0, 47, lead);
    ASSERT_EQ(listener.served.size(), 2u);
    EXPECT_EQ(listener.served[0].writePosition, 0u + lead + 50 + 1);
    EXPECT_EQ(listener.served[1].writePosition, 47u + lead + 50 + 2);
}

// One FillRender call and the ring frame its buffer must start at. The steps run in order on one
// streamer, so each expectation depends on the calls before it.
struct FillStep
{
    ULONG key, frames, previousKey, previousFrames;
    LONG expectedFrame; // -1: no data
};

// A transfer is placed from the key before it. Key 101 follows 49 frames of key 100 and starts at
// 49, ending at 97. Key 103 names 102 as its predecessor with 48 frames, so 102 is reserved at 97
// and 103 starts at 97 + 48 = 145. Asking for 102 afterwards finds its reserved place. Keys
// compare by signed difference, so 0xFFFFFFF0 counts as older than 103 and not as far ahead.
TEST_F(AudioStreamerTest, FillRenderPlacesEachTransferByItsKey)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    streamer->ResetForStart(false, 0);
    const FillStep steps[] = {
        {100, 48, 99, 48, 0},           // first after the reset: at the position
        {100, 49, 99, 48, 0},           // same key again, more frames: same place
        {101, 48, 100, 49, 49},         // next key after the one served
        {103, 48, 102, 48, 145},        // 102 was never served: it is remembered at 97
        {102, 48, 101, 48, 97},         // the remembered transfer
        {98, 48, 97, 48, -1},           // older and unknown: nothing
        {0xFFFFFFF0u, 48, 103, 48, -1}, // far older by signed difference
        {104, 0, 103, 48, 193},         // zero frames count as one
    };
    const ChannelRing& ring = streamer->Ring();
    for (const FillStep& s : steps)
    {
        // A non-null value that is no real pointer shows that FillRender writes null itself when
        // there is no data, instead of leaving the caller's value.
        PUCHAR buffer = reinterpret_cast<PUCHAR>(1);
        streamer->FillRender(s.key, s.frames, 0, &buffer, false, s.previousKey, s.previousFrames);
        if (s.expectedFrame < 0)
            EXPECT_EQ(buffer, nullptr) << s.key;
        else
            EXPECT_EQ(buffer, ring.Buffer(0) + s.expectedFrame * ring.FrameBytes(0)) << s.key;
    }
}

// Group 5 does not exist in this configuration. The call still yields group 0's buffer, so an
// out-of-range group never indexes past the ring's buffers.
TEST_F(AudioStreamerTest, FillRenderFallsBackToGroupZero)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    PUCHAR buffer = nullptr;
    streamer->FillRender(1, 48, 5, &buffer, false, 0, 0);
    EXPECT_EQ(buffer, streamer->Ring().Buffer(0));
}

// One client write at a chosen distance from the reader, with the result code and whether the
// samples may reach the ring.
struct WriteCase
{
    const char* what;
    ULONG freeFrames; // room before the reader
    ULONG blockFrames;
    LONG expected;
    bool written;
};

// The reserve is 512 frames. Room below it before the write drops the block; room below it after
// the write keeps the block but reports kNearlyFull. So 576 - 64 = 512 gives 0, while 575 - 64 =
// 511 gives kNearlyFull. A block longer than the room is refused even when the room itself exceeds
// the reserve.
TEST_F(AudioStreamerTest, WriteClientFramesKeepsTheReserveBeforeTheReader)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    const ULONG length = static_cast<ULONG>(streamer->RingLength());
    const WriteCase cases[] = {
        {"too far ahead", 511, 64, AudioStreamer::kTooFarAhead, false},
        {"nearly full", 512, 64, AudioStreamer::kNearlyFull, true},
        {"just clear of the reserve", 576, 64, 0, true},
        {"one frame short of it", 575, 64, AudioStreamer::kNearlyFull, true},
        {"plenty", 1000, 64, 0, true},
        {"block beyond the room", 520, 600, E_INVALIDARG, false},
    };
    std::vector<int32_t> source(4 * 600, 0x12345600);
    const void* sources[1] = {source.data()};
    for (const WriteCase& c : cases)
    {
        streamer->StopStreams(0); // read index 0, silence
        // With the reader at 0, a position p has length - 1 - p frames of room: one frame is left
        // out of the count, so a writer standing on the reader sees length - 1.
        LONG position = static_cast<LONG>(length - 1 - c.freeFrames);
        const LONG start = position;
        EXPECT_EQ(streamer->WriteClientFrames(7, &position, sources, c.blockFrames,
                                              SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 4, 0),
                  c.expected)
            << c.what;
        // The position moves past the block even when it was dropped or refused, which keeps a
        // client on its own timeline instead of letting it repeat the same place.
        EXPECT_EQ(position, static_cast<LONG>((start + c.blockFrames) % length)) << c.what;
        const ChannelRing& ring = streamer->Ring();
        EXPECT_EQ(Read24(ring.Buffer(0) + start * ring.FrameBytes(0)), c.written ? 0x123456u : 0u) << c.what;
    }
}

// A block of 4 channels whose frame i carries 4 * (i + 1) + channel on each channel, as 32-bit
// samples of 24-bit values.
std::vector<int32_t> CountingBlock(ULONG frames, ULONG first = 0)
{
    std::vector<int32_t> block(frames * 4);
    for (ULONG f = 0; f < frames; ++f)
        for (ULONG ch = 0; ch < 4; ++ch)
            block[f * 4 + ch] = static_cast<int32_t>((4 * (first + f + 1) + ch) << 8);
    return block;
}

// The 4-channel 24-bit frame holds frame i of a counting block, or silence for i < 0.
::testing::AssertionResult HoldsFrame(const uint8_t* frame, LONG64 i)
{
    for (ULONG ch = 0; ch < 4; ++ch)
    {
        const uint32_t expected = i < 0 ? 0 : static_cast<uint32_t>(4 * (i + 1) + ch);
        if (Read24(frame + 3 * ch) != expected)
            return ::testing::AssertionFailure()
                   << "channel " << ch << " holds " << Read24(frame + 3 * ch) << ", not " << expected;
    }
    return ::testing::AssertionSuccess();
}

// One block written at an offset from the reader while the bus is in a known frame, with the
// number of its leading frames that must be dropped as late.
struct LateCase
{
    const char* what;
    bool coreTellsFrame;
    ULONG heldCompletions; // frames the bus has finished whose completions have not come
    ULONG offset;          // where the block starts, in frames from the reader
    ULONG blockFrames;
    ULONG late;
    LONG expected;
};

// The reader stands at the start of frame 104's transfer, 48 frames each; the bus is in frame
// 104 plus the completions held back.
TEST_F(AudioStreamerTest, AClientWriteNeverReachesATransferWhoseFrameHasCome)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    const LateCase cases[] = {
        {"into the transfer the bus is reading", true, 0, 0, 144, 48, AudioStreamer::kTooLate},
        {"the same, known from the completions alone", false, 0, 0, 144, 48, AudioStreamer::kTooLate},
        {"from the middle of the transfer being read", true, 0, 20, 100, 28, AudioStreamer::kTooLate},
        {"over transfers already sent", true, 2, 0, 200, 144, AudioStreamer::kTooLate},
        {"wholly within transfers already sent", true, 2, 48, 64, 64, AudioStreamer::kTooLate},
        {"into the next frame's transfer", true, 0, 48, 96, 0, 0},
    };
    for (const LateCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Stopping and starting again gives each case a silent ring, the reader at 0 and a late
        // count of zero; otherwise blocks of earlier cases would mix into this one.
        streamer->StopStreams(0);
        streamer->ResetForStart(false, 0);
        core.tellsFrame = c.coreTellsFrame;
        PrefetchingBus bus(streamer.get(), &core, 100, 8, 48);
        for (int i = 0; i < 4; ++i)
            bus.EndFrame();
        for (ULONG i = 0; i < c.heldCompletions; ++i)
            bus.EndFrame(false);
        // Taken before the bus moves on: it separates the transfers sent before the write from
        // those that may still carry the block.
        const ULONG writtenIn = bus.Frame();

        const ChannelRing& ring = streamer->Ring();
        const ULONG64 length = ring.GetLength();
        const ULONG64 start = (ring.GetReadPosition() + c.offset) % length;
        const std::vector<int32_t> block = CountingBlock(c.blockFrames);
        const void* sources[1] = {block.data()};
        LONG position = static_cast<LONG>(start);
        EXPECT_EQ(streamer->WriteClientFrames(7, &position, sources, c.blockFrames,
                                              SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 4, 0),
                  c.expected);
        EXPECT_EQ(static_cast<ULONG64>(position), (start + c.blockFrames) % length);
        EXPECT_EQ(streamer->LateFrames(), c.late);

        // The ring: the late frames untouched, the rest where the block puts them.
        for (ULONG f = 0; f < c.blockFrames; ++f)
            ASSERT_TRUE(HoldsFrame(ring.Buffer(0) + (start + f) % length * ring.FrameBytes(0),
                                   f < c.late ? -1 : LONG64{f}))
                << "block frame " << f;

        // What the bus sends: nothing of the block before its frame came, all of it after.
        bus.Complete();
        while (bus.Frame() < writtenIn + 6)
            bus.EndFrame();
        for (ULONG key = 104; key < writtenIn + 6; ++key)
            for (ULONG f = 0; f < 48; ++f)
            {
                const ULONG64 at = (bus.PositionOf(key) + f) % length;
                // Distance from the block's start, with length added first so that the unsigned
                // subtraction cannot wrap. Positions before the start come out near length, beyond
                // blockFrames, and so expect silence.
                const ULONG64 into = (at + length - start) % length;
                const bool sent = key < writtenIn;
                const LONG64 expected = into < c.blockFrames && !sent && into >= c.late ? LONG64(into) : -1;
                ASSERT_TRUE(HoldsFrame(bus.Taken(key).data() + f * ring.FrameBytes(0), expected))
                    << "frame " << key << ", transfer frame " << f;
            }
    }
}

// Clients write from the next frame's transfer on when they are on time: nothing of that is
// refused, and the device receives every frame once, in order.
TEST_F(AudioStreamerTest, AClientOneFrameAheadOfTheBusStreamsByteExact)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    streamer->ResetForStart(false, 0);
    core.tellsFrame = true;
    PrefetchingBus bus(streamer.get(), &core, 100, 8, 48);
    LONG position = static_cast<LONG>(bus.PositionOf(101));
    for (ULONG n = 0; n < 200; ++n)
    {
        const std::vector<int32_t> block = CountingBlock(48, n * 48);
        const void* sources[1] = {block.data()};
        ASSERT_EQ(streamer->WriteClientFrames(7, &position, sources, 48, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 4, 0),
                  0)
            << n;
        bus.EndFrame();
    }
    EXPECT_EQ(streamer->LateFrames(), 0u);
    const ULONG frameBytes = streamer->Ring().FrameBytes(0);
    // After 200 ended frames the bus is in frame 300, so 299 is the last transfer known to be
    // finished; the last block written is not compared.
    for (ULONG key = 101; key < 300; ++key)
        for (ULONG f = 0; f < 48; ++f)
            ASSERT_TRUE(HoldsFrame(bus.Taken(key).data() + f * frameBytes, LONG64{(key - 101) * 48 + f}))
                << "frame " << key << ", transfer frame " << f;
}

// E_PENDING leaves the position alone, unlike a dropped block, which moves it. A client that is
// not yet placed, or still holds an older configuration id, can therefore wait without drifting.
TEST_F(AudioStreamerTest, WriteClientFramesWaitsForPlacementAndTheCurrentConfiguration)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    int32_t sample[4] = {};
    const void* sources[1] = {sample};
    LONG unplaced = AudioStreamer::kNotPlaced;
    EXPECT_EQ(streamer->WriteClientFrames(7, &unplaced, sources, 1, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 4, 0),
              E_PENDING);
    EXPECT_EQ(unplaced, AudioStreamer::kNotPlaced);
    LONG placed = 10;
    EXPECT_EQ(streamer->WriteClientFrames(6, &placed, sources, 1, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 4, 0),
              E_PENDING);
    EXPECT_EQ(placed, 10);
}

// With channelCount 0 each pointer feeds one ring channel; otherwise the interleaved channels
// start at firstChannel. The second write covers channels 2 and 3 at the same position, so they
// hold sums while channels 0 and 1 keep the first client's values.
TEST_F(AudioStreamerTest, ClientsMixIntoTheRingAndPerChannelSourcesAddressChannels)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    std::vector<int32_t> a(8, 0x00010000), b(8, 0x00020000); // 24-bit 0x000100 and 0x000200
    const void* perChannel[4] = {a.data(), b.data(), a.data(), b.data()};
    LONG p1 = 100, p2 = 100;
    ASSERT_GE(streamer->WriteClientFrames(7, &p1, perChannel, 8, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 0, 0), 0);
    const void* interleaved[1] = {a.data()}; // two channels of a
    ASSERT_GE(streamer->WriteClientFrames(7, &p2, interleaved, 4, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 2, 2),
              0);
    const ChannelRing& ring = streamer->Ring();
    const uint8_t* frame = ring.Buffer(0) + 100 * ring.FrameBytes(0);
    EXPECT_EQ(Read24(frame + 0), 0x100u);
    EXPECT_EQ(Read24(frame + 3), 0x200u);
    EXPECT_EQ(Read24(frame + 6), 0x200u); // mixed: 0x100 + 0x100
    EXPECT_EQ(Read24(frame + 9), 0x300u); // 0x200 + 0x100
}

// Rows are sources, the render channels first and then the capture channels, and columns are ring
// channels. A client's channel picks its row, so firstChannel 1 meets the zero row and
// firstChannel 0 is routed to ring channel 2 alone. The valid rows are 0 to 5, and columns 2 to 4
// pass the last of four.
TEST_F(AudioStreamerTest, ZeroMatrixRowsSilenceAClientAndOtherRowsRouteIt)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    const LONG64 zero[4] = {0, 0, 0, 0};
    const LONG64 toThird[4] = {0, 0, GainMatrix::kUnity, 0};
    ASSERT_EQ(streamer->WriteMatrixEntries(0, 0, 4, toThird), 0);
    ASSERT_EQ(streamer->WriteMatrixEntries(1, 0, 4, zero), 0);
    EXPECT_EQ(streamer->WriteMatrixEntries(6, 0, 1, zero), E_INVALIDARG); // 4 render + 2 capture rows
    EXPECT_EQ(streamer->WriteMatrixEntries(0, 2, 3, zero), E_INVALIDARG);

    std::vector<int32_t> source(2 * 4, 0x00010000);
    const void* sources[1] = {source.data()};
    LONG position = 0;
    ASSERT_GE(streamer->WriteClientFrames(7, &position, sources, 4, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 1, 1),
              0);
    EXPECT_EQ(position, 4); // silenced, yet its position moves on
    position = 0;
    ASSERT_GE(streamer->WriteClientFrames(7, &position, sources, 4, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 1, 0),
              0);
    const ChannelRing& ring = streamer->Ring();
    EXPECT_EQ(Read24(ring.Buffer(0) + 0), 0u);
    EXPECT_EQ(Read24(ring.Buffer(0) + 3), 0u);
    EXPECT_EQ(Read24(ring.Buffer(0) + 6), 0x100u);
    LONG64 read[4];
    ASSERT_EQ(streamer->ReadMatrixEntries(0, 0, 4, read), 0);
    EXPECT_EQ(read[2], GainMatrix::kUnity);
}

// Without render channels there is no ring, so a write succeeds, does nothing and leaves the
// position where it was, while capture is still served.
TEST_F(AudioStreamerTest, AConfigurationWithoutRenderChannelsStillServesCapture)
{
    ConfigurationTable table;
    table.render.clear();
    table.renderChannels = 0;
    ASSERT_EQ(Apply(table, 1), 0);
    EXPECT_EQ(streamer->RingLength(), 0u);
    PUCHAR buffer = reinterpret_cast<PUCHAR>(1);
    streamer->FillRender(1, 48, 0, &buffer, false, 0, 0);
    EXPECT_EQ(buffer, nullptr);
    int32_t sample = 0;
    const void* sources[1] = {&sample};
    LONG position = 5;
    EXPECT_EQ(streamer->WriteClientFrames(7, &position, sources, 1, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 1, 0),
              0);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(Capture(48), 48);
    EXPECT_EQ(listener.served.size(), 1u);
    // Positions never wrap into "not placed" without a ring.
    EXPECT_GE(streamer->AdvancePosition(0x7FFFFFF0, 0x100), 0);
}

// ProcessCapture returns -1 when nobody wants the streams. Always-stream keeps them running after
// the last client leaves, and switching it off releases them only because no client is active.
// Without a listener a period yields -1 even while always-stream is on.
TEST_F(AudioStreamerTest, WithoutClientsTheStreamsStopUnlessAlwaysStreamHoldsThem)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    listener.active = false;
    EXPECT_EQ(Capture(48), -1);

    ASSERT_EQ(streamer->SetAlwaysStream(true), 0);
    EXPECT_EQ(core.Requests(), (std::vector<bool>{true}));
    EXPECT_EQ(Capture(48), 48);
    ASSERT_EQ(streamer->RequestStreaming(0), 0); // the last client leaving
    EXPECT_EQ(core.Requests().size(), 1u);

    ASSERT_EQ(streamer->SetAlwaysStream(false), 0);
    EXPECT_EQ(core.Requests(), (std::vector<bool>{true, false}));
    EXPECT_EQ(Capture(48), -1);
    EXPECT_EQ(streamer->RequestStreaming(3), E_FAIL);

    streamer->SetListener(nullptr);
    ASSERT_EQ(streamer->SetAlwaysStream(true), 0);
    EXPECT_EQ(Capture(48), -1);
}

// The recorded requests show always-stream's hold being dropped before the rate change and taken
// again after it. Each request must arrive at PASSIVE_LEVEL, since a spin lock still held by the
// caller would have raised the IRQL.
TEST_F(AudioStreamerTest, RateSelectionPausesAlwaysStreamWithoutHoldingALock)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 0), 0);
    listener.active = false;
    ASSERT_EQ(streamer->SetAlwaysStream(true), 0);
    ULONG id = 7;
    EXPECT_EQ(streamer->SelectSampleRate(&id, 1), 48000u);
    EXPECT_EQ(core.rateRequests, (std::vector<LONG>{1}));
    EXPECT_EQ(core.Requests(), (std::vector<bool>{true, false, true}));
    for (KIRQL irql : core.requestIrqls)
        EXPECT_EQ(irql, PASSIVE_LEVEL);
    EXPECT_EQ(listener.rates.back(), 48000u);

    // Another id, an index beyond the list, the current index: nothing is asked of the device.
    id = 3;
    EXPECT_EQ(streamer->SelectSampleRate(&id, 0), 48000u);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(streamer->SelectSampleRate(&id, 2), 48000u);
    EXPECT_EQ(streamer->SelectSampleRate(&id, 1), 48000u);
    // This request does reach the core, making two in all, but a refusal leaves the old rate in
    // force.
    core.refuseRate = true;
    EXPECT_EQ(streamer->SelectSampleRate(&id, 0), 48000u);
    EXPECT_EQ(core.rateRequests.size(), 2u);
}

// The first read comes before any audio, because measuring begins with a read; the same holds for
// the render peaks below.
TEST_F(AudioStreamerTest, PeaksAreMeasuredOnceReadAndClearedByTheRead)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    ULONG values[8];
    ULONG count = 8;
    EXPECT_EQ(streamer->ReadCapturePeaks(values, &count), 1);
    EXPECT_EQ(count, 6u); // 4 render entries (always 0), then 2 capture channels
    // Byte 33 is frame 5, channel 1: five frames of 6 bytes, then one 3-byte sample. Peaks are
    // scaled to 32 bits, so 0x400000 reads as 0x40000000.
    Write24(captureData.data() + 3 * 5 * 2 + 3, 0x400000);
    Capture(48);
    count = 8;
    streamer->ReadCapturePeaks(values, &count);
    EXPECT_EQ(values[3], 0u);
    EXPECT_EQ(values[4], 0u);
    EXPECT_EQ(values[5], 0x40000000u);
    count = 8;
    streamer->ReadCapturePeaks(values, &count);
    EXPECT_EQ(values[5], 0u);

    // Render peaks come from the frames already sent.
    std::vector<int32_t> source(4 * 64, -0x20000000);
    const void* sources[1] = {source.data()};
    LONG position = static_cast<LONG>(streamer->Ring().GetReadPosition());
    ASSERT_GE(streamer->WriteClientFrames(7, &position, sources, 64, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 4, 0),
              0);
    count = 2;
    streamer->ReadRenderPeaks(values, &count);
    EXPECT_EQ(count, 2u);
    streamer->ProcessCapture(0, nullptr, 0, 0, 64, 150);
    streamer->ProcessCapture(0, nullptr, 64, 0, 0, 150); // in > out: the clearing catches up
    count = 4;
    streamer->ReadRenderPeaks(values, &count);
    // A negative sample's magnitude is one below its absolute value, so -0x20000000 gives
    // 0x1FFFFFFF; this way the most negative sample fits too.
    EXPECT_EQ(values[0], 0x1FFFFFFFu);
    EXPECT_EQ(values[3], 0x1FFFFFFFu);
}

// Row 4 is the first capture row, after the four render rows. The monitored input is mixed in at
// the write position given to the clients in the same period, and ring channel 0 stays silent
// because its column is zero.
TEST_F(AudioStreamerTest, CaptureRowsOfTheMatrixMonitorTheInputsAheadOfTheReader)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    streamer->ResetForStart(false, 0);
    const LONG64 toSecond[4] = {0, GainMatrix::kUnity, 0, 0};
    ASSERT_EQ(streamer->WriteMatrixEntries(4, 0, 4, toSecond), 0); // capture channel 0 -> ring channel 1
    for (ULONG f = 0; f < 48; ++f)
        Write24(captureData.data() + f * 6, 0x100000 + f);
    Capture(48);
    ASSERT_EQ(listener.served.size(), 1u);
    const ChannelRing& ring = streamer->Ring();
    const ULONG at = listener.served[0].writePosition;
    for (ULONG f = 0; f < 48; ++f)
    {
        const uint8_t* frame = ring.Buffer(0) + ((at + f) % ring.GetLength()) * ring.FrameBytes(0);
        EXPECT_EQ(Read24(frame), 0u) << f;
        EXPECT_EQ(Read24(frame + 3), 0x100000u + f) << f;
    }
}

// A loopback capture group takes the ring buffer with its own index and points at the frames
// rendered in this period, so the pointer moves from frame 0 to frame 48. The pointer passed in
// for that group is replaced. With a single render group there is no buffer 1, and the client gets
// null.
TEST_F(AudioStreamerTest, LoopbackGroupsCarryTheFramesJustSent)
{
    ConfigurationTable table;
    table.render = {{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0},
                    {SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0}};
    table.capture = {{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0},
                     {SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0}};
    table.captureChannels = 4;
    ASSERT_EQ(Apply(table, 1), 0);
    streamer->ResetForStart(false, 0);
    PUCHAR pointers[2] = {captureData.data(), captureData.data()};
    streamer->ProcessCapture(0, pointers, 48, 0, 48, 150);
    streamer->ProcessCapture(0, pointers, 48, 0, 48, 150);
    const ChannelRing& ring = streamer->Ring();
    ASSERT_EQ(listener.served.size(), 2u);
    EXPECT_EQ(listener.served[0].pointers[0], captureData.data());
    EXPECT_EQ(listener.served[0].pointers[1], ring.Buffer(1));
    EXPECT_EQ(listener.served[1].pointers[1], ring.Buffer(1) + 48 * ring.FrameBytes(1));

    // A loopback group without a render stream carries no pointer, never an old one.
    ConfigurationTable single = table;
    single.id = 8;
    single.render = {{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4, 0, 0}};
    ASSERT_EQ(Apply(single, 1), 0);
    streamer->ResetForStart(false, 0);
    streamer->ProcessCapture(0, pointers, 48, 0, 48, 150);
    EXPECT_EQ(listener.served.back().pointers[1], nullptr);
}

// Delay 6 needs 9 packets where delay 3 needs 6. A rate index outside the list is answered with
// false instead of reading past it.
TEST_F(AudioStreamerTest, TheRingGrowsWithTheCallbackDelay)
{
    ConfigurationTable table;
    ASSERT_EQ(Apply(table, 1), 0);
    EXPECT_TRUE(streamer->IsRingLargeEnough(1, 3));
    EXPECT_FALSE(streamer->IsRingLargeEnough(1, 6));
    core.callbackDelay = 6;
    EXPECT_EQ(streamer->ResizeRing(), 0);
    EXPECT_EQ(streamer->RingLength(), 9u * 50 + 1536);
    EXPECT_TRUE(streamer->IsRingLargeEnough(1, 6));
    EXPECT_FALSE(streamer->IsRingLargeEnough(5, 3)); // no such rate
}

// A day at 192 kHz is 16,588,800,000 frames, nearly four times what 32 bits can count. The
// difference between captured and rendered must still be exactly the one frame given at the start,
// or the clients would be misplaced.
TEST_F(AudioStreamerTest, PositionsStayExactAcrossADayAt192kHz)
{
    ConfigurationTable table;
    table.rates = {192000};
    ASSERT_EQ(Apply(table, 0), 0);
    listener.active = false;
    ASSERT_EQ(streamer->SetAlwaysStream(true), 0);
    streamer->ResetForStart(false, 0);
    listener.active = true;
    const ULONG64 length = streamer->RingLength();
    const ULONG lead = 194 * 3;
    const ULONG64 day = 192000ull * 86400;
    const ULONG step = 1u << 22;
    ULONG64 total = 0;
    // Large periods stand in for a day of 1 ms transfers; the capture side runs 1 frame ahead.
    streamer->ProcessCapture(0, nullptr, 1, 0, 0, lead);
    while (total < day)
    {
        streamer->ProcessCapture(0, nullptr, step, 0, step, lead);
        total += step;
    }
    ASSERT_GT(streamer->CapturedSinceStart(), 1ull << 32);
    // Clients are placed from the read index as it was before this period's frames were sent.
    const ULONG read = static_cast<ULONG>((streamer->RenderedTotal() - step) % length);
    EXPECT_EQ(listener.served.back().writePosition, (read + lead + 194 + 1) % length);
}
} // namespace
