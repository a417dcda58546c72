// What streaming the VANTOR 8 costs: the process's CPU time per second of audio (IN 2 channels,
// OUT 4 channels, 24 bits at 44.1 kHz, one-frame transfers) while the stand-in runs in real time,
// beside an idle machine in real time (the pacer alone) and beside a virtual second run as fast as
// the machine goes. The real-time figures are fractions of one core.
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Device/Streaming/Usb/Transport/UsbTransport.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

namespace
{
using platform::Machine;

class Owner final : public TransportOwner
{
public:
    explicit Owner(PDEVICE_OBJECT lower) : mLower(lower)
    {
        IoInitializeRemoveLock(&mLock, PoolTag("EDAM"), 0, 1000);
    }
    bool AcquireRemoveLock() override { return NT_SUCCESS(IoAcquireRemoveLock(&mLock, nullptr)); }
    void ReleaseRemoveLock() override { IoReleaseRemoveLock(&mLock, nullptr); }
    PDEVICE_OBJECT GetNextDeviceObject() override { return mLower; }
    CHAR GetNextStackSize() override { return mLower->StackSize; }

private:
    PDEVICE_OBJECT mLower;
    IO_REMOVE_LOCK mLock;
};

// The device core's share of the work, as cheap as it gets: OUT transfers point into a ring
// that is written once per transfer, captured frames are summed.
struct Client
{
    UCHAR ring[16][16 * 84] = {};
    ULONG64 sum = 0;
    std::atomic<ULONG64> captured{0};
    std::atomic<int> errors{0};

    static void Fill(PVOID context, ULONG startFrame, ULONG samples, ULONG, PUCHAR* buffer, ULONG, ULONG,
                     ULONG)
    {
        auto* self = static_cast<Client*>(context);
        PUCHAR out = self->ring[startFrame % 16];
        for (ULONG i = 0; i < samples * 12; ++i)
            out[i] = static_cast<UCHAR>(startFrame + i);
        *buffer = out;
    }
    static void Rendered(PVOID, ULONG, ULONG, ULONG, PUCHAR) {}
    static void Captured(PVOID context, ULONG, ULONG samples, ULONG, PUCHAR buffer, ULONG, ULONG, LONGLONG)
    {
        auto* self = static_cast<Client*>(context);
        self->captured.fetch_add(samples, std::memory_order_relaxed);
        for (ULONG i = 0; i < samples * 6; ++i)
            self->sum += buffer[i];
    }
    static void Error(PVOID context, NTSTATUS, ULONG, ULONG) { ++static_cast<Client*>(context)->errors; }
    static void Lag(PVOID, LONGLONG, ULONG, ULONG) {}
};

struct Rig
{
    std::unique_ptr<vantor8::VirtualVantor8> device;
    std::unique_ptr<platform::usb::Bus> bus;
    std::unique_ptr<Owner> owner;
    std::unique_ptr<UsbTransport> transport;
    Client client;

    bool Start()
    {
        device = std::make_unique<vantor8::VirtualVantor8>();
        bus = std::make_unique<platform::usb::Bus>();
        owner = std::make_unique<Owner>(bus->Plug(*device));
        transport = std::make_unique<UsbTransport>(owner.get());
        EndpointRecord record{};
        record.alternateSetting[vantor8::kRenderInterface] = 1;
        record.alternateSetting[vantor8::kCaptureInterface] = 1;
        if (!NT_SUCCESS(transport->SelectConfiguration(0, &record, vantor8::kAudioControlInterface, false)) ||
            !NT_SUCCESS(transport->SetSampleRateUac2(44100, true)))
            return false;
        transport->SetLagTarget(3);
        return StartStreams();
    }

    bool StartStreams()
    {
        return NT_SUCCESS(transport->StartStreaming({&Client::Fill, &Client::Rendered, &client,
                                                     &Client::Captured, &client, &Client::Error, &client,
                                                     &Client::Lag, &client, 170}));
    }

    void Restart()
    {
        transport->StopStreaming();
        StartStreams();
    }

    void Stop()
    {
        transport->StopStreaming();
        transport->Release();
        transport.reset();
        owner.reset();
        bus.reset();
        device.reset();
    }
};

double ProcessSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// One second of wall clock per iteration; the counter is CPU seconds of the whole process per
// second, that is, the fraction of one core. A stream error is answered as the device core does,
// by a restart at PASSIVE_LEVEL, and counted: on a loaded host the stand-in's threads can be held
// off long enough for the bus to overtake the schedule.
void RunRealTime(benchmark::State& state, bool stream)
{
    platform::MachineOptions options;
    options.clock = platform::ClockMode::RealTime;
    Machine::Boot(options);
    Rig rig;
    if (stream && !rig.Start())
        state.SkipWithError("the streams did not start");
    int restarts = 0, seen = 0;
    auto serve = [&](int steps)
    {
        for (int step = 0; step < steps; ++step)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (stream && rig.client.errors.load() != seen)
            {
                seen = rig.client.errors.load();
                ++restarts;
                rig.Restart();
            }
        }
    };
    serve(5); // past the warm-up
    restarts = 0;
    double cpu = 0, wall = 0;
    const ULONG64 capturedBefore = rig.client.captured.load();
    for (auto _ : state)
    {
        const double c0 = ProcessSeconds();
        const auto w0 = std::chrono::steady_clock::now();
        serve(10);
        cpu += ProcessSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    const ULONG64 captured = rig.client.captured.load() - capturedBefore;
    if (stream)
        rig.Stop();
    Machine::Shutdown();
    state.counters["core_fraction"] = cpu / wall;
    state.counters["captured_per_s"] = static_cast<double>(captured) / wall;
    state.counters["restarts"] = restarts;
}

void BM_RealTimeIdleMachine(benchmark::State& state)
{
    RunRealTime(state, false);
}
BENCHMARK(BM_RealTimeIdleMachine)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealTimeVantor8Streams(benchmark::State& state)
{
    RunRealTime(state, true);
}
BENCHMARK(BM_RealTimeVantor8Streams)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A virtual second as fast as the machine steps through it: what every second of streaming in a
// test costs, DPC hand-offs included.
void BM_VirtualSecondOfVantor8Streams(benchmark::State& state)
{
    Machine::Boot();
    Rig rig;
    if (!rig.Start())
        state.SkipWithError("the streams did not start");
    Machine::AdvanceMs(500);
    double cpu = 0;
    for (auto _ : state)
    {
        const double c0 = ProcessSeconds();
        Machine::AdvanceMs(1000);
        cpu += ProcessSeconds() - c0;
    }
    rig.Stop();
    Machine::Shutdown();
    state.counters["cpu_s_per_audio_s"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VirtualSecondOfVantor8Streams)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
