// The audio engine driven by the device core's isochronous streams on the virtual VANTOR 8.
#include "Device/Streaming/Usb/Audio/AudioTestSupport.h"
#include "Device/Streaming/Usb/Core/CoreTestSupport.h"
#include "Device/Streaming/Usb/Audio/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace audiotest;
using platform::Machine;

namespace
{
// The device core as the streamer reaches it; the bus frame comes from the bus, as the core
// would read it through the bus interface, unless the core is taken to know none.
class CoreLink final : public StreamerCore
{
public:
    CoreLink(DeviceCore* core, platform::usb::Bus* bus, bool tellsFrame)
        : core(core), bus(bus), tellsFrame(tellsFrame)
    {
    }
    bool IsStreaming() override { return core->IsStreaming(); }
    NTSTATUS ApplyAudioConfiguration(const AudioStreamerConfigurationContents& c) override
    {
        return core->ApplyAudioConfiguration(c);
    }
    NTSTATUS SetRateIndex(ULONG id, LONG index) override { return core->SetRateIndex(id, index); }
    LONG SetStreamingEnabled(bool enable) override { return core->SetStreamingEnabled(enable); }
    ULONG GetOverhang(ULONG rate) override { return core->GetOverhang(rate); }
    ULONG GetCallbackDelay() override { return core->GetCallbackDelay(); }
    bool GetCurrentFrame(ULONG* frame) override
    {
        *frame = bus->CurrentFrame();
        return tellsFrame;
    }

private:
    DeviceCore* core;
    platform::usb::Bus* bus;
    bool tellsFrame;
};

// The streamer as the device core drives it; a test may step in after the streams' stop and
// before their start, as another processor could.
class StreamerLink final : public DeviceCoreStreamer
{
public:
    explicit StreamerLink(AudioStreamer* s) : s(s) {}
    void ResetForStart(bool discontinuity, ULONG argument, ULONG framesPerPacket) override
    {
        if (beforeStart)
            beforeStart();
        s->ResetForStart(discontinuity, argument, framesPerPacket);
    }
    void StopStreams(ULONG stopFlag) override
    {
        s->StopStreams(stopFlag);
        if (afterStop)
            afterStop();
    }
    bool IsRingLargeEnough(LONG index, ULONG delay) override { return s->IsRingLargeEnough(index, delay); }
    void ResizeRing() override { s->ResizeRing(); }
    LONG ProcessCapture(ULONG key, PUCHAR const* pointers, ULONG inFrames, ULONG flags, ULONG outFrames,
                        ULONG lead) override
    {
        return s->ProcessCapture(key, pointers, inFrames, flags, outFrames, lead);
    }
    ULONG GetCurrentSampleRate(ULONG* id, LONG* index) override { return s->GetCurrentSampleRate(id, index); }
    void FillRender(ULONG key, ULONG frames, ULONG group, PUCHAR* buffer, ULONG copy, ULONG previousKey,
                    ULONG previousFrames) override
    {
        s->FillRender(key, frames, group, buffer, copy, previousKey, previousFrames);
    }
    void OnRenderComplete(ULONG key, ULONG index, PUCHAR buffer) override
    {
        s->OnRenderComplete(key, index, buffer);
    }
    bool IsStreamingWanted() override { return s->IsStreamingWanted(); }

    std::function<void()> afterStop, beforeStart;

private:
    AudioStreamer* s;
};

class AudioDeviceTest : public devicecore::testing::CoreTest
{
protected:
    void PlugEngine(bool coreTellsFrame = true)
    {
        Plug();
        link.emplace(core.get(), &*bus, coreTellsFrame);
        streamer = std::make_unique<AudioStreamer>(&*link);
        streamerLink.emplace(streamer.get());
        core->SetAudioStreamer(&*streamerLink);
        streamer->SetStartDelay(15);
        ASSERT_EQ(streamer->ApplyConfiguration(table.Contents(), 0), 0);
        ASSERT_EQ(core->Initialize(3, 0, vantor8::kAudioControlInterface), STATUS_SUCCESS);
        manager = std::make_unique<AudioStreamManager>(streamer.get());
    }

    void TearDown() override
    {
        Unplug();
        manager.reset();
        streamer.reset();
        KernelTest::TearDown();
    }

    // What the device received on channel 0, checked as a ramp.
    RampChecker Played()
    {
        RampChecker checker;
        const auto out = device->OutStream();
        checker.Take(out.bytes.data(), static_cast<ULONG>(out.bytes.size() / 12), 12);
        return checker;
    }

    ConfigurationTable table = []
    {
        ConfigurationTable t;
        t.id = 1;
        t.rates = {44100};
        return t;
    }();
    std::optional<CoreLink> link;
    std::unique_ptr<AudioStreamer> streamer;
    std::optional<StreamerLink> streamerLink;
    std::unique_ptr<AudioStreamManager> manager;
};

TEST_F(AudioDeviceTest, ARenderAndACaptureClientStreamThroughTheDevice)
{
    PlugEngine();
    device->SetClockPpm(300);
    EXPECT_FALSE(core->IsStreaming());
    {
        RampPlayer player(manager.get(), 220);
        CounterRecorder recorder(manager.get(), 220);
        EXPECT_EQ(player.Start(table.Contents()), E_PENDING);
        ASSERT_EQ(recorder.Start(table.Contents()), S_OK);
        Machine::AdvanceMs(3000);
        EXPECT_TRUE(core->IsStreaming());

        const RampChecker played = Played();
        EXPECT_TRUE(played.started);
        EXPECT_EQ(played.errors, 0u);
        EXPECT_GT(played.played, 44100u * 2);
        EXPECT_EQ(device->OutStream().underruns, 0u);
        EXPECT_EQ(recorder.errors, 0u);
        EXPECT_GT(recorder.frames, 44100u * 2);
        EXPECT_EQ(recorder.flags & kClientFlagFramesLost, 0u);

        player.Stop();
        recorder.Stop();
        Machine::AdvanceMs(500);
        EXPECT_FALSE(core->IsStreaming());
        EXPECT_FALSE(core->Transport().IsRunning());
    }
}

TEST_F(AudioDeviceTest, AlwaysStreamRunsTheDeviceWithoutAClient)
{
    PlugEngine();
    ASSERT_EQ(streamer->SetAlwaysStream(true), 0);
    Machine::AdvanceMs(1000);
    EXPECT_TRUE(core->IsStreaming());
    EXPECT_TRUE(core->Transport().IsRunning());
    ASSERT_EQ(streamer->SetAlwaysStream(false), 0);
    Machine::AdvanceMs(500);
    EXPECT_FALSE(core->IsStreaming());
}

class AudioDeviceSoak : public AudioDeviceTest, public ::testing::WithParamInterface<int32_t>
{
};

// Ten virtual minutes take minutes under the sanitizers: run with VANTOR_LONG_TESTS=1.
TEST_P(AudioDeviceSoak, TenMinutesAtADriftingClockWithoutADiscontinuity)
{
    if (!std::getenv("VANTOR_LONG_TESTS"))
        GTEST_SKIP() << "set VANTOR_LONG_TESTS=1";
    PlugEngine();
    device->SetClockPpm(GetParam());
    RampPlayer player(manager.get(), 220);
    CounterRecorder recorder(manager.get(), 256);
    ASSERT_EQ(player.Start(table.Contents()), E_PENDING);
    ASSERT_EQ(recorder.Start(table.Contents()), S_OK);
    for (int s = 0; s < 600; ++s)
        Machine::AdvanceMs(1000);
    EXPECT_TRUE(core->IsStreaming());
    const RampChecker played = Played(); // the first seconds, as far as the device records them
    EXPECT_EQ(played.errors, 0u);
    EXPECT_FALSE(played.ended);
    const auto out = device->OutStream();
    EXPECT_EQ(out.underruns, 0u);
    EXPECT_EQ(out.overruns, 0u);
    EXPECT_GT(out.sampleFrames, 44100ull * 599);
    EXPECT_EQ(recorder.errors, 0u);
    EXPECT_GT(recorder.frames, 44100ull * 599);
    EXPECT_EQ(recorder.flags, 0u);
    EXPECT_EQ(player.flags, 0u);
    player.Stop();
    recorder.Stop();
}

INSTANTIATE_TEST_SUITE_P(Drift, AudioDeviceSoak, ::testing::Values(300, -300));

// An ASIO host that only counts what it hears, from any thread.
class CountingOwner final : public StreamClientOwner
{
public:
    void OnBlockDone(StreamClient*) override {}
    void OnClientConfigurationChanged(StreamClient*, ULONG) override {}
    void OnFlags(StreamClient*, ULONG f) override { flags |= f; }
    void OnClientStreamEvent(ULONG) override {}

    std::atomic<ULONG> flags{0};
};

class AudioDeviceLateHost : public AudioDeviceTest, public ::testing::WithParamInterface<bool>
{
};

// The host thread hands its output blocks over as fast as it runs, beside the completions: its
// blocks land ahead of the device, too far ahead, and behind the frame the bus is sending. The
// late ones must leave the transfers the bus is reading alone (ThreadSanitizer watches the bus's
// copy), and the render client on the completion path still plays every frame once.
TEST_P(AudioDeviceLateHost, AHostThreadWritingBesideTheTransfersNeverTouchesOneBeingSent)
{
    PlugEngine(GetParam());
    RampPlayer player(manager.get(), 220);
    ASSERT_EQ(player.Start(table.Contents()), E_PENDING);
    CountingOwner owner;
    AsioStreamConnection* asio = manager->CreateAsioConnection(&owner);
    ASSERT_NE(asio, nullptr);
    ASSERT_EQ(asio->Configure(table.Contents(), 64, 4, 0, 0), S_OK);
    ASSERT_EQ(manager->SetConnectionActive(asio, true), S_OK);
    Machine::AdvanceMs(300); // the warm-up and the start delay

    // Silence, so that wherever the host's blocks land the ramp stays as it is.
    std::vector<int32_t> silence(64, 0);
    const void* sources[4] = {silence.data(), silence.data(), silence.data(), silence.data()};
    std::atomic<bool> stop{false}, paused{false};
    std::atomic<unsigned> late{0}, taken{0}, calls{0};
    std::thread host(
        [&]
        {
            while (!stop.load())
            {
                if (!paused.load())
                {
                    const HRESULT hr = asio->ProcessBlock(sources);
                    if (hr == AudioStreamer::kTooLate)
                        ++late;
                    else if (hr == S_OK)
                        ++taken;
                    ++calls;
                }
                std::this_thread::yield();
            }
        });
    // The host runs beside every millisecond of the bus, and stalls now and then for 20 ms so
    // that its next blocks land behind the frame being sent, however the threads are scheduled.
    for (int ms = 0; ms < 1000; ++ms)
    {
        paused = ms % 100 >= 50 && ms % 100 < 70;
        const unsigned before = calls.load();
        Machine::AdvanceMs(1);
        while (!paused.load() && calls.load() < before + 2)
            std::this_thread::yield();
    }
    stop = true;
    host.join();
    player.Stop();
    manager->SetConnectionActive(asio, false);
    Machine::AdvanceMs(500);
    EXPECT_FALSE(core->IsStreaming());

    EXPECT_GT(late.load(), 0u);
    EXPECT_GT(taken.load(), 0u);
    EXPECT_GT(streamer->LateFrames(), 0u);
    EXPECT_NE(owner.flags.load() & kClientFlagWriteFailed, 0u);
    const RampChecker played = Played();
    EXPECT_TRUE(played.started);
    EXPECT_EQ(played.errors, 0u);
    EXPECT_GT(played.played, 44100u);
    EXPECT_EQ(device->OutStream().underruns, 0u);
    manager->DestroyAsioConnection(asio);
}

INSTANTIATE_TEST_SUITE_P(Frame, AudioDeviceLateHost, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "TheCoreTellsTheBusFrame" : "TheCompletionsAlone"; });

// ---- Render clients across restarts of the streams ------------------------------------------------

// A Windows-style render client as a render pin drives it: blocks of 64 frames of a tagged counter
// (each sample holds its channel and its frame number, counted from 1), the next block handed over
// when the engine took one. While `starved` its own client has no frame for it, and once a frame
// comes the pin's process step (`Hand`, at DISPATCH_LEVEL under the pin's locks) hands blocks over
// until one waits in the engine.
class TaggedPlayer final : public StreamClientOwner
{
public:
    static constexpr ULONG kBlock = 64;
    static constexpr ULONG kChannels = 4;
    static uint32_t Tag(ULONG channel, uint32_t frame) { return channel << 20 | (frame & 0xFFFFF); }

    explicit TaggedPlayer(AudioStreamManager* manager) : manager(manager)
    {
        client = manager->CreateRenderClient(this);
    }
    ~TaggedPlayer() { manager->DestroyRenderClient(client); }

    HRESULT Start(const AudioStreamerConfigurationContents& c)
    {
        const HRESULT hr = client->Configure(c, kBlock, 4, kChannels, 0);
        if (SUCCEEDED(hr))
            Hand();
        return hr;
    }
    void Hand()
    {
        starved = false;
        platform::RunAtIrql(DISPATCH_LEVEL, [this] { HandBlocks(); });
    }

    void OnBlockDone(StreamClient*) override
    {
        if (!starved)
            HandBlocks();
    }
    void OnClientConfigurationChanged(StreamClient*, ULONG) override {}
    void OnFlags(StreamClient*, ULONG) override {}
    void OnClientStreamEvent(ULONG) override {}

    bool starved = false;

private:
    // A block the engine took at once is followed by the next at once, as a pin does.
    void HandBlocks()
    {
        HRESULT hr;
        do
        {
            for (ULONG f = 0; f < kBlock; ++f, ++frame)
                for (ULONG ch = 0; ch < kChannels; ++ch)
                    source[f * kChannels + ch] = static_cast<int32_t>(Tag(ch, frame) << 8);
            const void* s[1] = {source.data()};
            client->SetSourceBuffer(s, 0);
            hr = manager->StartRenderClient(client);
        } while (hr != E_PENDING && hr != E_FAIL);
    }

    AudioStreamManager* manager;
    StreamClient* client;
    std::vector<int32_t> source = std::vector<int32_t>(kBlock * kChannels);
    uint32_t frame = 1;
};

// The manager's stream events, where the device's own listener meets them.
class EventHook final : public AudioStreamManagerListener
{
public:
    void OnStreamEvent(ULONG code, ULONG) override
    {
        if (onEvent)
            onEvent(code);
    }
    void OnSampleRateChanged(ULONG, ULONG) override {}

    std::function<void(ULONG)> onEvent;
};

enum class Window
{
    StopEvent,   // the manager's listener hears of the stop
    AfterStop,   // the streamer has stopped
    BeforeStart, // the streamer is about to start
    StartEvent,  // the manager's listener hears of the start
};

class AudioDeviceRestart : public AudioDeviceTest, public ::testing::WithParamInterface<Window>
{
protected:
    // The device's worker may call the hooks as soon as a client has asked for the streams, so
    // they are all in place before, and stay until the device is gone. Only `step` changes later,
    // while the machine stands still.
    void ArmHooks()
    {
        const Window window = GetParam();
        hook.onEvent = [this, window](ULONG code)
        {
            if ((window == Window::StopEvent && code != kStreamEventStarted) ||
                (window == Window::StartEvent && code == kStreamEventStarted))
                Fire();
        };
        manager->SetListener(&hook);
        if (window == Window::AfterStop)
            streamerLink->afterStop = [this] { Fire(); };
        if (window == Window::BeforeStart)
            streamerLink->beforeStart = [this] { Fire(); };
    }

    void Fire()
    {
        if (auto s = std::exchange(step, nullptr))
            s();
    }

    EventHook hook;
    std::function<void()> step; // armed for one restart
};

// A render client whose frame ran out gets its next one while the streams restart, at one moment
// between their stop and their start; the restarts walk the client's place across the whole ring.
// The device plays silence or the client's frames, each once and in order: never a block summed
// with another, nor frames from before a restart after later ones.
TEST_P(AudioDeviceRestart, ABlockHandedOverBetweenTheStopAndTheStartPlaysOnceInOrder)
{
    PlugEngine();
    ArmHooks();
    TaggedPlayer player(manager.get());
    ASSERT_EQ(player.Start(table.Contents()), S_OK);

    // What the device played, one record per stream: each is taken just before a restart.
    std::vector<std::vector<uint8_t>> streams;
    auto take = [&] { streams.push_back(device->OutStream().bytes); };

    Machine::AdvanceMs(300); // the warm-up, the start delay, and the client playing
    const LONGLONG ringMs = static_cast<LONGLONG>(streamer->RingLength() * 1000 / 44100) + 1;
    constexpr LONGLONG kMoments = 8;
    for (LONGLONG m = 0; m < kMoments; ++m)
    {
        Machine::AdvanceMs(ringMs * m / kMoments);
        player.starved = true;
        Machine::AdvanceMs(4); // the engine plays out what it holds of the client
        step = [&] { player.Hand(); };
        take();
        EXPECT_EQ(core->ChangeStreaming(DeviceCore::kRestart, false), DeviceCore::kDone) << "moment " << m;
        // Disarmed at once, so that a step the restart left would not fire at some later moment.
        EXPECT_FALSE(std::exchange(step, nullptr)) << "the client's frame came within the restart, moment " << m;
        Machine::AdvanceMs(250); // the new streams' warm-up and start delay
    }
    take();

    uint32_t last = 0;
    for (size_t s = 0; s < streams.size(); ++s)
    {
        const std::vector<uint8_t>& bytes = streams[s];
        size_t played = 0;
        for (size_t f = 0; f + 12 <= bytes.size(); f += 12)
        {
            uint32_t sample[TaggedPlayer::kChannels];
            for (ULONG ch = 0; ch < TaggedPlayer::kChannels; ++ch)
                sample[ch] = Read24(&bytes[f + 3 * ch]);
            if (std::all_of(std::begin(sample), std::end(sample), [](uint32_t v) { return v == 0; }))
                continue;
            const uint32_t n = sample[0] & 0xFFFFF;
            for (ULONG ch = 0; ch < TaggedPlayer::kChannels; ++ch)
                ASSERT_EQ(sample[ch], TaggedPlayer::Tag(ch, n))
                    << "stream " << s << " frame " << f / 12 << " channel " << ch << ", after frame " << last;
            ASSERT_GT(n, last) << "stream " << s << " frame " << f / 12;
            last = n;
            ++played;
        }
        EXPECT_GT(played, 1000u) << "stream " << s; // the client plays again after each restart
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, AudioDeviceRestart,
                         ::testing::Values(Window::StopEvent, Window::AfterStop, Window::BeforeStart,
                                           Window::StartEvent),
                         [](const ::testing::TestParamInfo<Window>& info)
                         {
                             switch (info.param)
                             {
                             case Window::StopEvent:
                                 return "InTheStopEvent";
                             case Window::AfterStop:
                                 return "AfterTheStop";
                             case Window::BeforeStart:
                                 return "BeforeTheStart";
                             case Window::StartEvent:
                                 return "InTheStartEvent";
                             }
                             return "";
                         });
} // namespace
