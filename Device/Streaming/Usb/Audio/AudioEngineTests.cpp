/*
 * Runs the streamer and its stream manager against a simulated device in virtual time. A periodic
 * kernel timer queues a DPC that ticks the driver, and the render frames that come out go through
 * a callback to a ramp checker shared by the tests. Boot must come before any client, since it
 * builds the manager that creates them and arms the timer that moves audio. The tests then advance
 * the machine's clock and judge the run by the driver's start and stop counts, the checker's
 * errors and the recorder's errors and flags.
 */
#include "Device/Streaming/Usb/Audio/EngineTestSupport.h"
#include "Platform/Kernel/KernelTestSupport.h"

#include <gtest/gtest.h>

using namespace audiotest;
using platform::Machine;

namespace
{
class AudioEngineTest : public platform::testing::KernelTest
{
protected:
    // ticksPerDpc USB frames per timer expiry: a long run stays in virtual time without a DPC per
    // millisecond.
    void Boot(double ppm, ULONG ticksPerDpc = 1)
    {
        batch = ticksPerDpc;
        driver = std::make_unique<EngineDriver>(48000, ppm);
        streamer = std::make_unique<AudioStreamer>(driver.get());
        // The streamer takes the driver in its constructor, so the link back can only be set here.
        // Boot arms the timer last, so the first tick finds both links and the output callback in
        // place.
        driver->streamer = streamer.get();
        streamer->SetStartDelay(15);
        ASSERT_EQ(streamer->ApplyConfiguration(driver->Configuration(), 0), 0);
        manager = std::make_unique<AudioStreamManager>(streamer.get());
        driver->onOut = [this](const uint8_t* frames, ULONG count)
        {
            // A null pointer marks a transfer without audio; it is counted and kept away from the
            // checker, which would read the frames.
            if (!frames)
            {
                ++emptyTransfers;
                return;
            }
            // Tested before the checker sees the transfer, so the one in which the ramp begins
            // still counts as silent in full.
            if (!checker.started)
                silentFrames += count;
            checker.Take(frames, count, EngineDriver::kRenderChannels * EngineDriver::kSampleBytes);
        };
        KeInitializeTimerEx(&timer, NotificationTimer);
        KeInitializeDpc(
            &dpc,
            [](PKDPC, PVOID context, PVOID, PVOID)
            {
                auto* self = static_cast<AudioEngineTest*>(context);
                for (ULONG i = 0; i < self->batch; ++i)
                    self->driver->Tick();
            },
            this);
        // A negative due time is relative, in units of 100 ns, while the period is in
        // milliseconds. A batch of 20 gives -200000, or 20 ms, and then 20 ticks every 20 ms, so
        // the average stays at one tick per millisecond.
        LARGE_INTEGER due;
        due.QuadPart = -10000ll * batch;
        KeSetTimerEx(&timer, due, static_cast<LONG>(batch), &dpc);
    }

    void TearDown() override
    {
        // Without a Boot the timer was never initialized and must not be cancelled. After the
        // cancel, a DPC already queued has to run out, because it uses the driver. The objects
        // then go in reverse order of creation, each before the one it points to.
        if (driver)
        {
            KeCancelTimer(&timer);
            Machine::RunUntilIdle();
        }
        manager.reset();
        streamer.reset();
        driver.reset();
        KernelTest::TearDown();
    }

    std::unique_ptr<EngineDriver> driver;
    std::unique_ptr<AudioStreamer> streamer;
    std::unique_ptr<AudioStreamManager> manager;
    RampChecker checker;
    uint64_t silentFrames = 0;
    uint64_t emptyTransfers = 0;
    ULONG batch = 1;
    KTIMER timer;
    KDPC dpc;
};

TEST_F(AudioEngineTest, TheFirstClientStartsTheStreamsAndItsAudioArrivesInOrder)
{
    Boot(0);
    Machine::AdvanceMs(50);
    EXPECT_FALSE(driver->running);

    RampPlayer player(manager.get(), 240);
    CounterRecorder recorder(manager.get(), 240);
    EXPECT_EQ(player.Start(driver->Configuration()), E_PENDING);
    EXPECT_TRUE(driver->wanted);
    ASSERT_EQ(recorder.Start(driver->Configuration()), S_OK);
    Machine::AdvanceMs(2000);

    EXPECT_EQ(driver->starts, 1u);
    EXPECT_TRUE(checker.started);
    EXPECT_EQ(checker.errors, 0u);
    // Two seconds are 96000 frames; asking for more than 72000 leaves half a second for the
    // warm-up and the start delay.
    EXPECT_GT(checker.played, 48000u * 3 / 2);
    // Warm-up reports nothing; then the start delay and the lead are silence.
    EXPECT_GE(silentFrames, 720u);
    EXPECT_EQ(emptyTransfers, 0u);
    EXPECT_EQ(recorder.errors, 0u);
    EXPECT_GT(recorder.blocks, 300u);
    EXPECT_EQ(recorder.flags & kClientFlagFramesLost, 0u);
    EXPECT_EQ(player.flags, 0u);

    player.Stop();
    Machine::AdvanceMs(20);
    EXPECT_TRUE(driver->running); // the recorder still holds them
    recorder.Stop();
    Machine::AdvanceMs(20);
    EXPECT_FALSE(driver->running);
    EXPECT_EQ(driver->stops, 1u);
    EXPECT_TRUE(checker.ended);
    EXPECT_EQ(checker.errors, 0u);
}

TEST_F(AudioEngineTest, AlwaysStreamKeepsTheStreamsRunningWithoutAClient)
{
    Boot(0);
    ASSERT_EQ(streamer->SetAlwaysStream(true), 0);
    Machine::AdvanceMs(500);
    EXPECT_TRUE(driver->running);
    {
        RampPlayer player(manager.get(), 240);
        EXPECT_EQ(player.Start(driver->Configuration()), E_PENDING);
        Machine::AdvanceMs(100);
        player.Stop();
    }
    Machine::AdvanceMs(100);
    EXPECT_TRUE(driver->running);
    // Still one start: the client joined streams that were already running, and its leaving did
    // not stop them.
    EXPECT_EQ(driver->starts, 1u);
    EXPECT_TRUE(checker.started);
    EXPECT_EQ(checker.errors, 0u);

    ASSERT_EQ(streamer->SetAlwaysStream(false), 0);
    Machine::AdvanceMs(5);
    EXPECT_FALSE(driver->running);
}

TEST_F(AudioEngineTest, ClientsComeAndGoWhileTheCompletionPathRuns)
{
    Boot(0);
    RampPlayer player(manager.get(), 240);
    CounterRecorder recorder(manager.get(), 240);
    ASSERT_EQ(player.Start(driver->Configuration()), E_PENDING);
    ASSERT_EQ(recorder.Start(driver->Configuration()), S_OK);
    Machine::AdvanceMs(300);

    // Its callbacks touch no state, so they may come from the completion path and the background
    // thread at once.
    struct Quiet final : StreamClientOwner
    {
        void OnBlockDone(StreamClient*) override {}
        void OnClientConfigurationChanged(StreamClient*, ULONG) override {}
        void OnFlags(StreamClient*, ULONG) override {}
        void OnClientStreamEvent(ULONG) override {}
    } quiet;
    std::atomic<unsigned> rounds{0};
    platform::testing::Background others(
        [&]
        {
            // One interleaved block of 64 frames by 4 channels. Being silent, it can be mixed with
            // the player's ramp without changing a sample.
            std::vector<int32_t> silence(64 * 4), target(64 * 2);
            const void* source[1] = {silence.data()};
            void* targets[1] = {target.data()};
            const LONG64 unity[4] = {GainMatrix::kUnity, 0, 0, 0};
            for (unsigned i = 0; i < 200; ++i)
            {
                StreamClient* client = manager->CreateRenderClient(&quiet);
                client->Configure(driver->Configuration(), 64, 4, 4, 0);
                client->SetSourceBuffer(source, 0);
                manager->StartRenderClient(client);
                StreamConnection* connection = manager->CreateCaptureConnection(&quiet);
                connection->Configure(driver->Configuration(), 64, 4, 2, 0);
                connection->SetTargetBuffer(targets, 0);
                manager->SetConnectionActive(connection, true);
                ULONG peaks[8];
                ULONG count = 8;
                streamer->ReadCapturePeaks(peaks, &count);
                // The count goes in by address, so it is set to the array's length again before
                // the second call.
                count = 8;
                streamer->ReadRenderPeaks(peaks, &count);
                streamer->WriteMatrixEntries(0, 0, 4, unity);
                ULONG id = 1;
                // Asks for a rate index again on every round; the single start expected below
                // means that this must not restart the streams.
                manager->SetSampleRate(&id, 0);
                std::this_thread::yield();
                // Destroyed without being set inactive first, so the destroy calls themselves have
                // to detach both from the running completion path.
                manager->DestroyCaptureConnection(connection);
                manager->DestroyRenderClient(client);
                ++rounds;
            }
        });
    // Virtual time moves only from this thread, so it keeps stepping until the background rounds
    // are over, however long they take.
    while (!others.Done())
        Machine::AdvanceMs(5);
    others.Join();
    Machine::AdvanceMs(100);
    EXPECT_EQ(rounds, 200u);
    // The player and the recorder alone; no client or connection of the 200 rounds may be left
    // behind.
    EXPECT_EQ(manager->GetActiveClientCount(), 2);
    EXPECT_EQ(driver->starts, 1u);
    EXPECT_EQ(checker.errors, 0u);
    EXPECT_EQ(recorder.errors, 0u);
    EXPECT_EQ(recorder.flags & kClientFlagFramesLost, 0u);
}

class AudioEngineSoak : public AudioEngineTest, public ::testing::WithParamInterface<double>
{
};

TEST_P(AudioEngineSoak, TenMinutesOfDriftingClocksWithoutADiscontinuity)
{
    // With 20 ticks per expiry, ten minutes take 30000 DPCs instead of 600000.
    Boot(GetParam(), 20);
    RampPlayer player(manager.get(), 240);
    CounterRecorder recorder(manager.get(), 256);
    ASSERT_EQ(player.Start(driver->Configuration()), E_PENDING);
    ASSERT_EQ(recorder.Start(driver->Configuration()), S_OK);
    Machine::AdvanceMs(10 * 60 * 1000);
    EXPECT_EQ(driver->starts, 1u);
    EXPECT_EQ(driver->stops, 0u);
    EXPECT_EQ(checker.errors, 0u);
    EXPECT_FALSE(checker.ended);
    // At 300 ppm slow, ten minutes bring 28791360 frames. The bound is 28752000, which leaves
    // 39360 frames, about 0.8 s, for the warm-up and the start delay.
    EXPECT_GT(checker.played, 48000ull * 599);
    EXPECT_EQ(recorder.errors, 0u);
    EXPECT_GT(recorder.frames, 48000ull * 599);
    EXPECT_EQ(recorder.flags, 0u);
    EXPECT_EQ(player.flags, 0u);
}

INSTANTIATE_TEST_SUITE_P(Drift, AudioEngineSoak, ::testing::Values(300.0, -300.0));
} // namespace
