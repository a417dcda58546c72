// What an ASIO host gets from the driver on the simulated machine:
// - per half size, the round trip measured through a cable from the device's outputs to its
//   inputs (virtual time) beside the latencies the driver reports, as counters in frames;
// - the share of one core the real-time machine takes idle (device plugged, nothing streaming)
//   and streaming full duplex (64-bit host, 256 frames), for the whole process, with either pacer;
// - how late the host's thread runs after the driver sets a half event: from the end of the bus
//   frame whose completion fills the half (the DPC sets the event then) to the host's wake, on the
//   wall clock, over 10,000 halves of 64 frames in real time, p50 and p99 in microseconds.
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Machine/DemoAsioHost.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"
#include "bench/MachineRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using platform::Machine;
using namespace control;

using Rig = bench::MachineRig;

void WriteCounter(demo::DemoAsioHost& host, ULONG half, uint64_t& written)
{
    for (ULONG c = 0; c < demo::DemoAsioHost::kOutputs; ++c)
        for (ULONG i = 0; i < host.Frames(); ++i)
            host.Out(c, half)[i] = static_cast<LONG>(((written + i + 1) & 0xFFFFFF) << 8);
    written += host.Frames();
}

void ReportedMinusMeasured(benchmark::State& state)
{
    const ULONG frames = static_cast<ULONG>(state.range(0));
    for (auto _ : state)
    {
        Rig rig(platform::ClockMode::Manual);
        rig.device.SetLoopback(0, 0u);
        int64_t measured = -1;
        LatencyRecord latency{};
        {
            demo::DemoAsioHost host(platform::Bitness::Bits64, rig.plugged.controlPath);
            if (!rig.ok || !host.IsOpen() || !NT_SUCCESS(host.Prepare(frames)))
            {
                state.SkipWithError("the host could not start");
                break;
            }
            host.Send(PROPSETID_AsioTransport, asio_transport::kLatencies, kGet, &latency, sizeof latency);
            uint64_t written = 0;
            WriteCounter(host, 1, written);
            host.Transport(asio_transport::kStart);
            for (uint64_t events = 0; events < 12;)
            {
                Machine::Advance(1250);
                for (ULONG h = 0; h < 2; ++h)
                {
                    if (!host.WaitHalf(h, 0))
                        continue;
                    const ULONG half = 1 - h;
                    for (ULONG i = 0; i < frames && measured < 0; ++i)
                        if (const uint32_t v = static_cast<uint32_t>(host.In(0, half)[i]) >> 8; v != 0)
                            measured = static_cast<int64_t>(events * frames + i) - (int64_t{v} - 1 - frames);
                    ++events;
                    WriteCounter(host, half, written);
                    host.Transport(asio_transport::kHalfDone, half);
                }
            }
            host.Close();
            Machine::AdvanceMs(30);
        }
        const double reported = latency.inputFrames + latency.outputFrames;
        state.counters["measured"] = static_cast<double>(measured);
        state.counters["reported"] = reported;
        state.counters["reported_minus_measured"] = reported - static_cast<double>(measured);
    }
}
BENCHMARK(ReportedMinusMeasured)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

double CoreShare(std::clock_t cpu0, std::chrono::steady_clock::time_point wall0)
{
    const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    return wall > 0 ? 100 * cpu / wall : 0;
}

// Which pacer moves the real-time clock: arg 0 the event pacer, 1 the stepping one.
platform::Pacing PacingOf(int64_t arg)
{
    return arg == 0 ? platform::Pacing::Events : platform::Pacing::Microframes;
}

// Args: the pacer; 0 idle for 2 s, 1 streaming for 3 s (after its start-up).
void RealTimeMachineCpu(benchmark::State& state)
{
    const bool streaming = state.range(1) != 0;
    for (auto _ : state)
    {
        Rig rig(platform::ClockMode::RealTime, u"0001", PacingOf(state.range(0)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the start's work settles
        if (!streaming)
        {
            const std::clock_t cpu0 = std::clock();
            const auto wall0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            state.counters["core_percent"] = CoreShare(cpu0, wall0);
            continue;
        }
        demo::DemoAsioHost host(platform::Bitness::Bits64, rig.plugged.controlPath);
        if (!rig.ok || !host.IsOpen() || !NT_SUCCESS(host.Prepare(256)))
        {
            state.SkipWithError("the host could not start");
            break;
        }
        uint64_t written = 0;
        WriteCounter(host, 1, written);
        host.Transport(asio_transport::kStart);
        ULONG expected = 1;
        std::clock_t cpu0 = 0;
        std::chrono::steady_clock::time_point wall0, until;
        uint64_t halves = 0;
        for (;;)
        {
            if (!host.WaitHalf(expected, 2000))
            {
                state.SkipWithError("no half event");
                break;
            }
            const ULONG half = 1 - expected;
            WriteCounter(host, half, written);
            host.Transport(asio_transport::kHalfDone, half);
            expected = 1 - expected;
            if (halves++ == 10) // past the start-up
            {
                cpu0 = std::clock();
                wall0 = std::chrono::steady_clock::now();
                until = wall0 + std::chrono::seconds(3);
            }
            if (halves > 10 && std::chrono::steady_clock::now() >= until)
                break;
        }
        state.counters["core_percent"] = CoreShare(cpu0, wall0);
        host.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}
BENCHMARK(RealTimeMachineCpu)
    ->ArgNames({"microframes", "streaming"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arg: the pacer.
void HalfEventToHostThread(benchmark::State& state)
{
    constexpr ULONG kFrames = 64;
    constexpr size_t kHalves = 10000;
    for (auto _ : state)
    {
        Rig rig(platform::ClockMode::RealTime, u"0001", PacingOf(state.range(0)));
        demo::DemoAsioHost host(platform::Bitness::Bits64, rig.plugged.controlPath);
        if (!rig.ok || !host.IsOpen() || !NT_SUCCESS(host.Prepare(kFrames)))
        {
            state.SkipWithError("the host could not start");
            break;
        }
        uint64_t written = 0;
        WriteCounter(host, 1, written);
        host.Transport(asio_transport::kStart);
        std::vector<double> lateUs;
        lateUs.reserve(kHalves);
        ULONG expected = 1;
        while (lateUs.size() < kHalves)
        {
            if (!host.WaitHalf(expected, 2000))
            {
                state.SkipWithError("no half event");
                break;
            }
            // On the wall clock: the machine clock may stand behind the wall, or have dropped time
            // the host took. The frame ends on the bus's 1 ms grid; the half's completion is the
            // last one the clock has reached.
            const auto woke = std::chrono::steady_clock::now();
            const LONGLONG now = Machine::Now();
            const LONGLONG frameEnd = now - (now - rig.origin) % 10000;
            lateUs.push_back(
                std::chrono::duration<double, std::micro>(woke - Machine::WallTimeOf(frameEnd)).count());
            const ULONG half = 1 - expected;
            WriteCounter(host, half, written);
            host.Transport(asio_transport::kHalfDone, half);
            expected = 1 - expected;
        }
        host.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (lateUs.empty())
            continue;
        std::sort(lateUs.begin(), lateUs.end());
        state.counters["halves"] = static_cast<double>(lateUs.size());
        state.counters["p50_us"] = lateUs[lateUs.size() / 2];
        state.counters["p99_us"] = lateUs[lateUs.size() * 99 / 100];
    }
}
BENCHMARK(HalfEventToHostThread)
    ->ArgName("microframes")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace
