// What the audio engine costs: one second of full-duplex audio through the render ring, the
// conversions and one render and one capture client (the VANTOR 8's 4 channels out and 2 in, 24
// bits, 32-bit client samples), with the per-transfer calls made as the completion path makes
// them. The "core" counter is the fraction of one core that a second of audio takes.
#include "Device/Streaming/Usb/Audio/EngineTestSupport.h"
#include "Platform/Kernel/KernelMachine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
using platform::Machine;

// A render client that hands over the same block again each time one was taken.
class Player final : public StreamClientOwner
{
public:
    Player(AudioStreamManager* manager, const AudioStreamerConfigurationContents& c, ULONG block)
        : manager(manager), source(block * 4, 0x12345600)
    {
        client = manager->CreateRenderClient(this);
        client->Configure(c, block, 4, 4, 0);
        const void* s[1] = {source.data()};
        client->SetSourceBuffer(s, 0);
        manager->StartRenderClient(client);
    }
    ~Player() { manager->DestroyRenderClient(client); }
    void OnBlockDone(StreamClient*) override { manager->StartRenderClient(client); }
    void OnClientConfigurationChanged(StreamClient*, ULONG) override {}
    void OnFlags(StreamClient*, ULONG) override {}
    void OnClientStreamEvent(ULONG) override {}

private:
    AudioStreamManager* manager;
    std::vector<int32_t> source;
    StreamClient* client;
};

// A capture connection that takes every block into the same target.
class Recorder final : public StreamClientOwner
{
public:
    Recorder(AudioStreamManager* manager, const AudioStreamerConfigurationContents& c, ULONG block)
        : manager(manager), target(block * 2)
    {
        connection = manager->CreateCaptureConnection(this);
        connection->Configure(c, block, 4, 2, 0);
        void* t[1] = {target.data()};
        connection->SetTargetBuffer(t, 0);
        manager->SetConnectionActive(connection, true);
    }
    ~Recorder() { manager->DestroyCaptureConnection(connection); }
    void OnBlockDone(StreamClient*) override
    {
        void* t[1] = {target.data()};
        connection->SetTargetBuffer(t, 0);
    }
    void OnClientConfigurationChanged(StreamClient*, ULONG) override {}
    void OnFlags(StreamClient*, ULONG) override {}
    void OnClientStreamEvent(ULONG) override {}

private:
    AudioStreamManager* manager;
    std::vector<int32_t> target;
    StreamConnection* connection;
};

void OneSecondFullDuplex(benchmark::State& state)
{
    const ULONG rate = static_cast<ULONG>(state.range(0));
    const ULONG block = static_cast<ULONG>(state.range(1));
    Machine::Boot();
    double seconds = 0;
    {
        audiotest::EngineDriver driver(rate, 0, 0);
        AudioStreamer streamer(&driver);
        driver.streamer = &streamer;
        streamer.ApplyConfiguration(driver.Configuration(), 0);
        AudioStreamManager manager(&streamer);
        Player player(&manager, driver.Configuration(), block);
        Recorder recorder(&manager, driver.Configuration(), block);
        platform::RunAtIrql(
            DISPATCH_LEVEL,
            [&]
            {
                for (int i = 0; i < 100; ++i)
                    driver.Tick();
                const auto start = std::chrono::steady_clock::now();
                for (auto _ : state)
                    for (int ms = 0; ms < 1000; ++ms)
                        driver.Tick();
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            });
        if (!driver.running)
            state.SkipWithError("the streams stopped");
    }
    Machine::Shutdown();
    // Each iteration is one second of audio.
    state.counters["core"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(OneSecondFullDuplex)
    ->ArgNames({"rate", "block"})
    ->Args({48000, 240})
    ->Args({48000, 64})
    ->Args({192000, 256})
    ->Unit(benchmark::kMicrosecond);
} // namespace
