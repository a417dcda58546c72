#include "Device/Streaming/Usb/Audio/AudioStreamManager.h"
#include "Device/Streaming/Usb/Audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace audiotest;

namespace
{
class AudioStreamManagerTest : public platform::testing::KernelTest
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        streamer = std::make_unique<AudioStreamer>(&core);
        ASSERT_EQ(streamer->ApplyConfiguration(table.Contents(), 1), 0);
        manager = std::make_unique<AudioStreamManager>(streamer.get());
        streamer->ResetForStart(false, 0);
    }
    void TearDown() override
    {
        manager.reset();
        streamer.reset();
        KernelTest::TearDown();
    }

    // One IN period carrying the counter signal on both capture channels, frames numbered on.
    LONG Capture(ULONG frames, ULONG flags = 0)
    {
        std::vector<uint8_t> data(frames * 6);
        for (ULONG f = 0; f < frames; ++f, ++nextFrame)
            for (unsigned ch = 0; ch < 2; ++ch)
                Write24(&data[f * 6 + ch * 3], (ch << 20) | static_cast<uint32_t>(nextFrame & 0xFFFFF));
        PUCHAR pointers[1] = {data.data()};
        return streamer->ProcessCapture(0, pointers, frames, flags, frames, 150);
    }

    // A capture connection of `block` frames, interleaved 2 channels of 4-byte samples.
    StreamConnection* MakeCapture(RecordingOwner& owner, ULONG block, std::vector<int32_t>& target)
    {
        StreamConnection* c = manager->CreateCaptureConnection(&owner);
        EXPECT_EQ(c->Configure(table.Contents(), block, 4, 2, 0), S_OK);
        target.assign(block * 2, 0x7F7F7F7F);
        void* t[1] = {target.data()};
        EXPECT_EQ(c->SetTargetBuffer(t, 0), S_OK);
        EXPECT_EQ(manager->SetConnectionActive(c, true), S_OK);
        return c;
    }

    // An ASIO connection of 64-frame blocks into `targets` (two channels), active, and placed at
    // the write position by a capture of 48 frames that it does not hear.
    AsioStreamConnection* MakePlacedAsio(RecordingOwner& owner, void* const* targets)
    {
        AsioStreamConnection* asio = manager->CreateAsioConnection(&owner);
        EXPECT_EQ(asio->ConfigureChecked(table.Contents(), 64, 4, 0, 0), S_OK);
        EXPECT_EQ(asio->SetTargetBuffer(targets, 0), S_OK);
        EXPECT_EQ(manager->SetConnectionActive(asio, true), S_OK);
        Capture(48);
        EXPECT_GE(asio->GetPosition(), 0);
        return asio;
    }

    static uint32_t Counter(int32_t sample) { return static_cast<uint32_t>(sample) >> 8 & 0xFFFFF; }

    ConfigurationTable table;
    RecordingCore core;
    std::unique_ptr<AudioStreamer> streamer;
    std::unique_ptr<AudioStreamManager> manager;
    uint64_t nextFrame = 0;
};

TEST_F(AudioStreamManagerTest, TheFirstClientAsksForTheStreamsAndTheLastReleasesThem)
{
    RecordingOwner owner;
    StreamClient* a = manager->CreateRenderClient(&owner);
    StreamClient* b = manager->CreateRenderClient(&owner);
    ASSERT_TRUE(a && b);
    std::vector<int32_t> source(64 * 4);
    const void* s[1] = {source.data()};
    for (StreamClient* c : {a, b})
    {
        ASSERT_EQ(c->Configure(table.Contents(), 64, 4, 4, 0), S_OK);
        ASSERT_EQ(c->SetSourceBuffer(s, 0), S_OK);
    }
    EXPECT_EQ(manager->StartRenderClient(a), E_PENDING); // not placed yet: written by the next transfer
    EXPECT_EQ(manager->StartRenderClient(b), E_PENDING);
    EXPECT_EQ(manager->StartRenderClient(b), E_FAIL); // a block is already waiting
    EXPECT_EQ(manager->GetActiveClientCount(), 2);
    const std::vector<bool> on = core.Requests();
    ASSERT_FALSE(on.empty());
    for (bool r : on)
        EXPECT_TRUE(r);
    EXPECT_EQ(manager->StopRenderClient(a), S_OK);
    EXPECT_EQ(core.Requests().size(), on.size());
    EXPECT_EQ(manager->StopRenderClient(a), 1);
    EXPECT_EQ(manager->StopRenderClient(b), S_OK);
    EXPECT_EQ(core.Requests().back(), false);
    EXPECT_FALSE(manager->IsStreaming());
    manager->DestroyRenderClient(a);
    manager->DestroyRenderClient(b);
}

TEST_F(AudioStreamManagerTest, ActivationChecksTheBlockAndAResetConnectionStaysCounted)
{
    RecordingOwner owner;
    std::vector<int32_t> target;
    StreamConnection* small = manager->CreateCaptureConnection(&owner);
    ASSERT_EQ(small->Configure(table.Contents(), 15, 4, 2, 0), S_OK);
    EXPECT_EQ(manager->SetConnectionActive(small, true), E_FAIL); // 16 frames at 48 kHz
    EXPECT_EQ(manager->GetActiveClientCount(), 0);

    StreamConnection* c = MakeCapture(owner, 240, target);
    EXPECT_EQ(manager->SetConnectionActive(c, true), 1);
    ASSERT_EQ(core.Requests(), (std::vector<bool>{true}));
    manager->ResetConnection(c);
    EXPECT_FALSE(c->IsActive());
    EXPECT_EQ(manager->GetActiveClientCount(), 1);
    EXPECT_EQ(manager->SetConnectionActive(c, true), S_OK);
    EXPECT_EQ(manager->GetActiveClientCount(), 1);
    EXPECT_EQ(core.Requests().size(), 1u); // nothing asked again

    // Destroying a connection that was reset and not restarted releases its count.
    manager->ResetConnection(c);
    manager->DestroyCaptureConnection(c);
    EXPECT_EQ(manager->GetActiveClientCount(), 0);
    EXPECT_EQ(core.Requests(), (std::vector<bool>{true, false}));
    manager->DestroyCaptureConnection(small);
}

TEST_F(AudioStreamManagerTest, ACaptureBlockAssembledFromTransfersCompletesOnce)
{
    RecordingOwner owner;
    std::vector<int32_t> target;
    StreamConnection* c = MakeCapture(owner, 240, target);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_GT(Capture(48), 0);
        EXPECT_EQ(owner.blocksDone, 0u);
        EXPECT_TRUE(c->NeedsBuffer());
    }
    Capture(48);
    EXPECT_EQ(owner.blocksDone, 1u);
    EXPECT_FALSE(c->NeedsBuffer());
    for (ULONG f = 0; f < 240; ++f)
        ASSERT_EQ(Counter(target[f * 2]), f) << f;
    EXPECT_EQ(Counter(target[239 * 2 + 1]), 239u);
    EXPECT_EQ(static_cast<uint32_t>(target[239 * 2 + 1]) >> 28, 1u); // the second channel

    std::vector<int32_t> next(480, 0x7F7F7F7F);
    void* t[1] = {next.data()};
    ASSERT_EQ(c->SetTargetBuffer(t, 0), S_OK);
    EXPECT_TRUE(c->NeedsBuffer()); // starts empty
    for (int i = 0; i < 5; ++i)
        Capture(48);
    EXPECT_EQ(owner.blocksDone, 2u);
    EXPECT_EQ(Counter(next[0]), 240u);
    EXPECT_TRUE(owner.flags.empty());
    manager->DestroyCaptureConnection(c);
}

TEST_F(AudioStreamManagerTest, AFrameBeyondTheBlockMovesIntoTheNextOne)
{
    RecordingOwner owner;
    std::vector<int32_t> target;
    StreamConnection* c = MakeCapture(owner, 240, target);
    for (int i = 0; i < 4; ++i)
        Capture(48);
    Capture(49);
    EXPECT_EQ(owner.blocksDone, 1u);
    EXPECT_EQ(c->OverflowFrames(), 1u);
    std::vector<int32_t> next(480, 0x7F7F7F7F);
    void* t[1] = {next.data()};
    ASSERT_EQ(c->SetTargetBuffer(t, 0), S_OK);
    EXPECT_EQ(c->OverflowFrames(), 0u);
    EXPECT_EQ(Counter(next[0]), 240u);
    Capture(48);
    EXPECT_EQ(Counter(next[2 * 48]), 288u);
    EXPECT_EQ(next[2 * 49], 0x7F7F7F7F); // not filled yet
    manager->DestroyCaptureConnection(c);
}

TEST_F(AudioStreamManagerTest, LostFramesReachTheClientAsSilence)
{
    RecordingOwner owner;
    std::vector<int32_t> target;
    StreamConnection* c = MakeCapture(owner, 240, target);
    // The block completes and no new target comes: 387 frames fit the overflow ring, the rest
    // are lost.
    for (int i = 0; i < 13; ++i)
        Capture(48); // 624 frames: 240 into the target, 384 into the overflow ring
    Capture(16);     // 3 more fit, 13 are lost
    EXPECT_EQ(c->OverflowFrames(), 387u);
    EXPECT_EQ(c->LostFrames(), 13u);
    EXPECT_EQ(owner.flags, (std::vector<ULONG>{kClientFlagFramesLost}));

    std::vector<int32_t> second(480, 0x7F7F7F7F);
    void* t2[1] = {second.data()};
    ASSERT_EQ(c->SetTargetBuffer(t2, 0), S_OK); // 240 from the overflow ring: complete at once
    EXPECT_EQ(owner.blocksDone, 2u);
    EXPECT_EQ(Counter(second[2 * 239]), 479u);

    std::vector<int32_t> third(480, 0x7F7F7F7F);
    void* t3[1] = {third.data()};
    ASSERT_EQ(c->SetTargetBuffer(t3, 0), S_OK); // 147 frames, then the 13 lost ones
    EXPECT_EQ(Counter(third[2 * 146]), 626u);
    for (ULONG f = 147; f < 160; ++f)
    {
        EXPECT_EQ(third[2 * f], 0) << f;
        EXPECT_EQ(third[2 * f + 1], 0) << f;
    }
    EXPECT_EQ(c->LostFrames(), 0u);
    Capture(80);
    EXPECT_EQ(owner.blocksDone, 3u);
    EXPECT_EQ(Counter(third[2 * 160]), 640u);
    manager->DestroyCaptureConnection(c);
}

// Frames captured while frames lost still wait to be handed on come after them: each frame reaches
// the client at its own place in the stream, or silence does.
TEST_F(AudioStreamManagerTest, FramesCapturedAfterFramesLostKeepTheirPlaceBehindTheSilence)
{
    RecordingOwner owner;
    std::vector<int32_t> target;
    StreamConnection* c = MakeCapture(owner, 240, target);
    for (int i = 0; i < 13; ++i)
        Capture(48);
    Capture(16); // 387 frames wait in the overflow ring, frames 627-639 are lost
    std::vector<int32_t> second(480, 0x7F7F7F7F);
    void* t2[1] = {second.data()};
    ASSERT_EQ(c->SetTargetBuffer(t2, 0), S_OK); // frames 240-479: room in the ring again
    Capture(48);                                // frames 640-687

    std::vector<int32_t> third(480, 0x7F7F7F7F);
    void* t3[1] = {third.data()};
    ASSERT_EQ(c->SetTargetBuffer(t3, 0), S_OK);
    Capture(80); // frames 688-767
    ASSERT_EQ(owner.blocksDone, 3u);
    // The third block is frames 480-719 of the stream.
    for (ULONG f = 0; f < 240; ++f)
        if (third[2 * f] != 0)
        {
            EXPECT_EQ(Counter(third[2 * f]), 480 + f) << f;
        }
    EXPECT_EQ(Counter(third[2 * 146]), 626u);
    EXPECT_EQ(third[2 * 147], 0) << "the first frame lost is silence";
    manager->DestroyCaptureConnection(c);
}

TEST_F(AudioStreamManagerTest, ChannelsWithoutCapturedDataArriveAsSilence)
{
    ConfigurationTable loopback;
    loopback.id = 8;
    loopback.capture = {{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0},
                        {SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0}};
    loopback.captureChannels = 4;
    ASSERT_EQ(streamer->ApplyConfiguration(loopback.Contents(), 1), 0); // no render stream behind group 1
    streamer->ResetForStart(false, 0);
    RecordingOwner owner;
    StreamConnection* c = manager->CreateCaptureConnection(&owner);
    ASSERT_EQ(c->Configure(loopback.Contents(), 48, 4, 4, 0), S_OK);
    std::vector<int32_t> target(48 * 4, 0x7F7F7F7F);
    void* t[1] = {target.data()};
    ASSERT_EQ(c->SetTargetBuffer(t, 0), S_OK);
    ASSERT_EQ(manager->SetConnectionActive(c, true), S_OK);
    std::vector<uint8_t> data(48 * 6, 0x11);
    PUCHAR pointers[2] = {data.data(), data.data()};
    streamer->ProcessCapture(0, pointers, 48, 0, 48, 150);
    ASSERT_EQ(owner.blocksDone, 1u);
    for (ULONG f = 0; f < 48; ++f)
    {
        EXPECT_EQ(target[f * 4], 0x11111100) << f;
        EXPECT_EQ(target[f * 4 + 2], 0) << f;
        EXPECT_EQ(target[f * 4 + 3], 0) << f;
    }
    manager->DestroyCaptureConnection(c);
}

TEST_F(AudioStreamManagerTest, StreamEventsAndFlagsReachTheOwners)
{
    struct Listener final : AudioStreamManagerListener
    {
        void OnStreamEvent(ULONG code, ULONG argument) override { events.push_back({code, argument}); }
        void OnSampleRateChanged(ULONG, ULONG rate) override { rates.push_back(rate); }
        std::vector<std::pair<ULONG, ULONG>> events;
        std::vector<ULONG> rates;
    } listener;
    manager->SetListener(&listener);
    RecordingOwner renderOwner, captureOwner;
    StreamClient* render = manager->CreateRenderClient(&renderOwner);
    std::vector<int32_t> target;
    StreamConnection* capture = MakeCapture(captureOwner, 240, target);
    streamer->ResetForStart(true, 9);
    streamer->StopStreams(1);
    EXPECT_EQ(listener.events, (std::vector<std::pair<ULONG, ULONG>>{{kStreamEventStarted, 9}, {1, 0}}));
    EXPECT_EQ(renderOwner.streamEvents, (std::vector<ULONG>{kStreamEventStarted, 1}));
    EXPECT_TRUE(captureOwner.streamEvents.empty());

    Capture(48, 0x40);
    EXPECT_EQ(captureOwner.flags, (std::vector<ULONG>{0x40}));
    streamer->ResetForStart(true, 0); // after a start: the next period is a discontinuity
    Capture(48);
    EXPECT_EQ(captureOwner.flags.back(), kFlagDiscontinuity);

    manager->DestroyCaptureConnection(capture);
    ULONG id = 7;
    EXPECT_EQ(manager->SetSampleRate(&id, 0), 44100u);
    EXPECT_EQ(listener.rates, (std::vector<ULONG>{44100}));
    manager->DestroyRenderClient(render);
}

// A client that hands over its block only after the frames it was meant for went out hears of
// it as of a refused block, and its position moves on by the whole block.
TEST_F(AudioStreamManagerTest, ARenderBlockThatComesTooLateIsReportedAsRefused)
{
    core.tellsFrame = true;
    audiotest::PrefetchingBus bus(streamer.get(), &core, 100, 8, 48);
    RecordingOwner owner;
    StreamClient* client = manager->CreateRenderClient(&owner);
    std::vector<int32_t> source(48 * 4, 0x00010000);
    const void* s[1] = {source.data()};
    ASSERT_EQ(client->Configure(table.Contents(), 48, 4, 4, 0), S_OK);
    ASSERT_EQ(client->SetSourceBuffer(s, 0), S_OK);
    ASSERT_EQ(manager->StartRenderClient(client), E_PENDING);
    bus.EndFrame(); // placed ahead of the reader, its first block written
    ASSERT_EQ(owner.blocksDone, 1u);
    const LONG next = client->GetPosition();

    // The next block waits until the bus is in the frame its first frames belong to: those are
    // dropped, the last two go into the next frame's transfer.
    const ULONG64 nextTransfer = bus.PositionOf(106);
    ASSERT_EQ(nextTransfer, static_cast<ULONG64>(next) + 46);
    for (int i = 0; i < 4; ++i)
        bus.EndFrame();
    ASSERT_EQ(bus.Frame(), 105u);
    ASSERT_EQ(client->SetSourceBuffer(s, 0), S_OK);
    EXPECT_EQ(manager->StartRenderClient(client), AudioStreamer::kTooLate);
    EXPECT_EQ(owner.flags, (std::vector<ULONG>{kClientFlagWriteFailed}));
    EXPECT_EQ(streamer->LateFrames(), 46u);
    EXPECT_EQ(client->GetPosition(), streamer->AdvancePosition(next, 48));
    const ChannelRing& ring = streamer->Ring();
    EXPECT_EQ(Read24(ring.Buffer(0) + (nextTransfer - 1) * ring.FrameBytes(0)), 0u);
    EXPECT_EQ(Read24(ring.Buffer(0) + nextTransfer * ring.FrameBytes(0)), 0x100u);
    EXPECT_EQ(Read24(ring.Buffer(0) + (nextTransfer + 1) * ring.FrameBytes(0)), 0x100u);
    EXPECT_EQ(Read24(ring.Buffer(0) + (nextTransfer + 2) * ring.FrameBytes(0)), 0u);
    manager->DestroyRenderClient(client);
}

// An ASIO host slower than the capture: what waits beyond the ring gives up its oldest frames,
// never the silence of frames lost after them or the frames after that, and the output moves on
// as far, so that what comes back through a cable keeps its round trip.
TEST_F(AudioStreamManagerTest, AnAsioReaderSlowerThanTheCaptureHearsTheNewestFramesInOrder)
{
    RecordingOwner owner;
    std::vector<int32_t> in0(64), in1(64);
    void* targets[2] = {in0.data(), in1.data()};
    AsioStreamConnection* asio = MakePlacedAsio(owner, targets); // the stream it hears begins at frame 48
    for (int i = 0; i < 10; ++i)
        Capture(48); // frames 48-111 fill the block, 112-498 the ring; 499-527 are lost
    ASSERT_EQ(asio->LostFrames(), 29u);
    const LONG place = asio->GetPosition();
    ASSERT_GE(place, 0);
    Capture(48); // frames 528-575: behind the silence, with 77 of the oldest giving way
    EXPECT_EQ(asio->LostFrames(), 0u);
    EXPECT_EQ(asio->OverflowFrames(), 387u);
    EXPECT_EQ(asio->GetPosition(), streamer->AdvancePosition(place, 77)) << "the output moves on as far";
    EXPECT_EQ(owner.flags, (std::vector<ULONG>{kClientFlagFramesLost, kClientFlagFramesLost}));

    std::vector<uint32_t> expected;
    for (uint32_t f = 189; f <= 498; ++f)
        expected.push_back(f);
    expected.insert(expected.end(), 29, 0);
    for (uint32_t f = 528; f < 640; ++f)
        expected.push_back(f);
    std::vector<uint32_t> heard;
    while (heard.size() < expected.size())
    {
        const unsigned done = owner.blocksDone;
        ASSERT_EQ(asio->SetTargetBuffer(targets, 0), S_OK);
        if (owner.blocksDone == done)
            Capture(64);
        ASSERT_EQ(owner.blocksDone, done + 1);
        for (int32_t sample : in0)
            heard.push_back(sample == 0 ? 0 : Counter(sample));
    }
    heard.resize(expected.size());
    EXPECT_EQ(heard, expected);
    manager->DestroyAsioConnection(asio);
}

// An ASIO connection whose owner gave it no block while the stream ran on: once its place lies
// more than the ring's reserve behind the reader, a block there would sound a whole ring late,
// summed with what is written there in time. It is dropped and its place left silent.
TEST_F(AudioStreamManagerTest, AnAsioBlockWhosePlaceTheReaderLeftFarBehindStaysSilent)
{
    RecordingOwner owner;
    std::vector<int32_t> in0(64), in1(64);
    void* targets[2] = {in0.data(), in1.data()};
    AsioStreamConnection* asio = MakePlacedAsio(owner, targets);
    const LONG place = asio->GetPosition();
    ASSERT_GE(place, 0);

    const ChannelRing& ring = streamer->Ring();
    const ULONG64 length = streamer->RingLength();
    const ULONG64 reserve = streamer->RingReserveFrames();
    auto readerPast = [&] { return (ring.GetReadPosition() + length - static_cast<ULONG64>(place)) % length; };
    const ULONG64 ahead = length - readerPast(); // from the reader to the place
    // The owner takes its input blocks all along, so that no captured frame is given up.
    for (ULONG64 moved = 0; moved < ahead + reserve + 64; moved += 48)
    {
        Capture(48);
        if (!asio->NeedsBuffer())
        {
            ASSERT_EQ(asio->SetTargetBuffer(targets, 0), S_OK);
        }
    }
    ASSERT_GT(readerPast(), reserve + 64) << "the reader passed the place by more than the reserve";
    ASSERT_LT(readerPast(), length / 2);

    std::vector<int32_t> out(64, 0x00100000);
    const void* sources[4] = {out.data(), out.data(), out.data(), out.data()};
    owner.flags.clear();
    EXPECT_EQ(asio->ProcessBlock(sources), AudioStreamer::kTooLate);
    EXPECT_EQ(owner.flags, (std::vector<ULONG>{kClientFlagWriteFailed}));
    EXPECT_EQ(asio->GetPosition(), streamer->AdvancePosition(place, 64)) << "the next block keeps its place";
    for (ULONG64 f = 0; f < 64; ++f)
        ASSERT_EQ(Read24(ring.Buffer(0) + ((place + f) % length) * ring.FrameBytes(0)), 0u) << "frame " << f;
    manager->DestroyAsioConnection(asio);
}

// A half an ASIO host reports while the streams restart hands its block over between their stop
// and their start: the emptied ring must not take it at the place of the stream that stopped.
TEST_F(AudioStreamManagerTest, AnAsioBlockHandedOverWhileTheStreamsAreStoppedIsNotWritten)
{
    RecordingOwner owner;
    std::vector<int32_t> in0(64), in1(64);
    void* targets[2] = {in0.data(), in1.data()};
    AsioStreamConnection* asio = MakePlacedAsio(owner, targets);
    const LONG place = asio->GetPosition();
    ASSERT_GE(place, 0);

    streamer->StopStreams(0);
    std::vector<int32_t> out(64, 0x00100000);
    const void* sources[4] = {out.data(), out.data(), out.data(), out.data()};
    owner.flags.clear();
    EXPECT_LT(asio->ProcessBlock(sources), 0);
    EXPECT_EQ(owner.flags, (std::vector<ULONG>{kClientFlagWriteFailed})) << "the owner learns of it";
    EXPECT_EQ(asio->GetPosition(), AudioStreamer::kNotPlaced) << "placed again once the streams run";
    const ChannelRing& ring = streamer->Ring();
    for (ULONG64 f = 0; f < 64; ++f)
        ASSERT_EQ(Read24(ring.Buffer(0) + ((place + f) % streamer->RingLength()) * ring.FrameBytes(0)), 0u)
            << "frame " << f;
    manager->DestroyAsioConnection(asio);
}

TEST_F(AudioStreamManagerTest, AConfigurationChangeUnplacesRunningClientsUntilReconfigured)
{
    RecordingOwner owner;
    StreamClient* client = manager->CreateRenderClient(&owner);
    std::vector<int32_t> source(64 * 4);
    const void* s[1] = {source.data()};
    ASSERT_EQ(client->Configure(table.Contents(), 64, 4, 4, 0), S_OK);
    ASSERT_EQ(client->SetSourceBuffer(s, 0), S_OK);
    ASSERT_EQ(manager->StartRenderClient(client), E_PENDING);
    Capture(48);
    EXPECT_GE(client->GetPosition(), 0);

    ConfigurationTable other;
    other.id = 8;
    core.streaming = false;
    ASSERT_EQ(streamer->ApplyConfiguration(other.Contents(), 1), 0);
    EXPECT_EQ(client->GetPosition(), AudioStreamer::kNotPlaced);
    EXPECT_EQ(owner.changedTo, (std::vector<ULONG>{8}));
    LONG position = 0;
    EXPECT_EQ(streamer->WriteClientFrames(client->GetConfigurationId(), &position, s, 64,
                                          SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 4, 0),
              E_PENDING);

    // While a client is active the rate stays.
    ULONG id = 8;
    EXPECT_EQ(manager->SetSampleRate(&id, 0), 48000u);
    EXPECT_TRUE(core.rateRequests.empty());
    manager->DestroyRenderClient(client);
    EXPECT_EQ(manager->SetSampleRate(&id, 0), 44100u);
}

TEST_F(AudioStreamManagerTest, ABusyClientIsSkippedRatherThanWaitedFor)
{
    RecordingOwner owner;
    AsioStreamConnection* asio = manager->CreateAsioConnection(&owner);
    ASSERT_EQ(asio->ConfigureChecked(table.Contents(), 64, 4, 0, 0), S_OK);
    EXPECT_EQ(asio->ConfigureChecked(table.Contents(), 4097, 4, 0, 0), E_FAIL);
    std::vector<int32_t> in0(64), in1(64);
    void* targets[2] = {in0.data(), in1.data()};
    ASSERT_EQ(asio->SetTargetBuffer(targets, 0), S_OK);
    ASSERT_EQ(manager->SetConnectionActive(asio, true), S_OK);
    Capture(48); // places the connection at the write position
    ASSERT_GE(asio->GetPosition(), 0);

    std::vector<int32_t> out(64, 0x00100000);
    const void* sources[4] = {out.data(), out.data(), out.data(), out.data()};
    ASSERT_TRUE(asio->TryAcquire());
    const LONG before = asio->GetPosition();
    EXPECT_EQ(asio->ProcessBlock(sources), E_FAIL);
    EXPECT_EQ(asio->GetPosition(), before);
    asio->Release();
    EXPECT_EQ(asio->ProcessBlock(sources), S_OK);
    EXPECT_EQ(asio->GetPosition(), streamer->AdvancePosition(before, 64));
    EXPECT_EQ(manager->QueryStreamerForClient(asio, 10), S_OK);
    EXPECT_EQ(asio->GetPosition(), streamer->AdvancePosition(before, 74));

    RecordingOwner renderOwner;
    StreamClient* render = manager->CreateRenderClient(&renderOwner);
    ASSERT_EQ(render->Configure(table.Contents(), 64, 4, 0, 0), S_OK); // one pointer per channel
    ASSERT_EQ(render->SetSourceBuffer(sources, 0), S_OK);
    ASSERT_EQ(manager->StartRenderClient(render), E_PENDING);
    ASSERT_TRUE(render->TryAcquire());
    Capture(48); // the held client is not written and the transfer does not wait
    EXPECT_TRUE(render->IsReady());
    EXPECT_EQ(renderOwner.blocksDone, 0u);
    render->Release();
    Capture(48);
    EXPECT_FALSE(render->IsReady());
    EXPECT_EQ(renderOwner.blocksDone, 1u);
    manager->DestroyRenderClient(render);
    manager->DestroyAsioConnection(asio);
}
} // namespace

namespace
{
TEST_F(AudioStreamManagerTest, AConnectionLockTakenFromTwoLevelsGivesEachHolderItsOwnIrqlBack)
{
    RecordingOwner owner;
    AsioStreamConnection* asio = manager->CreateAsioConnection(&owner);
    std::atomic<int> wrong{0};
    auto run = [&](KIRQL level)
    {
        KIRQL old = PASSIVE_LEVEL;
        if (level != PASSIVE_LEVEL)
            KeRaiseIrql(level, &old);
        for (int i = 0; i < 20000; ++i)
        {
            asio->Lock();
            asio->Unlock();
            wrong += KeGetCurrentIrql() != level;
        }
        if (level != PASSIVE_LEVEL)
            KeLowerIrql(old);
    };
    std::thread completion(run, DISPATCH_LEVEL); // the engine's completion path
    std::thread host(run, PASSIVE_LEVEL);        // a client's request
    completion.join();
    host.join();
    EXPECT_EQ(wrong.load(), 0);
    manager->DestroyAsioConnection(asio);
}
} // namespace
