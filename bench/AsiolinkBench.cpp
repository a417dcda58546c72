// An ASIO host streaming through Asiolink on the real-time machine, one virtual VANTOR 8 plugged:
// - how late the host's callback runs after the driver sets a half event: from the end of the
//   bus frame whose completion fills the half (the DPC sets the event then) to the callback on
//   the buffer-switch thread, over 10,000 switches of 64 frames, p50 and p99 in microseconds;
// - the share of one core the whole host process takes while it streams 256-frame halves.
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/SystemEnvironment.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"
#include "bench/MachineRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using platform::Machine;
using namespace asiolink;

// A real-time machine with the driver and one device, and the object made in a host process.
struct Rig : bench::MachineRig
{
    Rig() : MachineRig(platform::ClockMode::RealTime, test::kVantor8Instance)
    {
        libraries.state.listed.push_back(test::ListedVantor8());
        process.emplace(platform::Bitness::Bits64);
        scope.emplace(*process);
        asio = new BrevikASIO(nullptr, {&io, &registry, &libraries});
        asio->NonDelegatingAddRef();
        ok = ok && asio->init(nullptr) == ASIOTrue;
    }
    ~Rig()
    {
        asio->NonDelegatingRelease();
        scope.reset();
        process.reset();
    }

    test::FakeLibraries libraries;
    SystemDeviceIo io;
    SystemPackageRegistry registry;
    std::optional<platform::Process> process;
    std::optional<win32::ProcessScope> scope;
    BrevikASIO* asio = nullptr;
};

// The host's side: what each callback does, kept free of allocation.
struct Host
{
    std::vector<ASIOBufferInfo> infos;
    ULONG frames = 0;
    LONGLONG origin = 0;
    std::vector<double> lateUs; // reserved before the start
    std::atomic<std::uint64_t> switches{0};

    void Switch(LONG index)
    {
        const LONGLONG intoFrame = (Machine::Now() - origin) % 10000;
        if (lateUs.size() < lateUs.capacity())
            lateUs.push_back(static_cast<double>(intoFrame) / 10);
        for (size_t c = 2; c < infos.size(); ++c)
            std::memset(infos[c].buffers[index], 0, frames * 4);
        switches.fetch_add(1, std::memory_order_release);
    }
};

Host* gHost = nullptr;

ASIOTime* OnSwitchTimeInfo(ASIOTime*, LONG index, ASIOBool)
{
    gHost->Switch(index);
    return nullptr;
}
void OnSwitch(LONG index, ASIOBool)
{
    gHost->Switch(index);
}
LONG OnMessage(LONG selector, LONG, void*, double*)
{
    return selector == kAsioSupportsTimeInfo ? 1 : 0;
}
void OnRate(ASIOSampleRate) {}

ASIOCallbacks gCallbacks{&OnSwitch, &OnRate, &OnMessage, &OnSwitchTimeInfo};

bool Prepare(Rig& rig, Host& host, ULONG frames)
{
    host.frames = frames;
    host.origin = rig.origin;
    host.infos = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}};
    for (LONG c = 0; c < 4; ++c)
        host.infos.push_back({ASIOFalse, c, {}});
    gHost = &host;
    return rig.ok && rig.asio->createBuffers(host.infos.data(), static_cast<LONG>(host.infos.size()),
                                             static_cast<LONG>(frames), &gCallbacks) == ASE_OK;
}

// Waits in real time for the host to reach `count` switches; false when they stop coming.
bool AwaitSwitches(Host& host, std::uint64_t count)
{
    auto last = host.switches.load();
    auto since = std::chrono::steady_clock::now();
    while (host.switches.load() < count)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (host.switches.load() != last)
        {
            last = host.switches.load();
            since = std::chrono::steady_clock::now();
        }
        else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(2))
            return false;
    }
    return true;
}

void HalfEventToHostCallback(benchmark::State& state)
{
    constexpr ULONG kFrames = 64;
    constexpr size_t kSwitches = 10000;
    for (auto _ : state)
    {
        Rig rig;
        Host host;
        host.lateUs.reserve(kSwitches);
        if (!Prepare(rig, host, kFrames) || rig.asio->start() != ASE_OK)
        {
            state.SkipWithError("the host could not start");
            break;
        }
        const bool streamed = AwaitSwitches(host, kSwitches);
        rig.asio->stop();
        rig.asio->disposeBuffers();
        if (!streamed || host.lateUs.empty())
        {
            state.SkipWithError("the switches stopped coming");
            break;
        }
        std::sort(host.lateUs.begin(), host.lateUs.end());
        state.counters["switches"] = static_cast<double>(host.lateUs.size());
        state.counters["p50_us"] = host.lateUs[host.lateUs.size() / 2];
        state.counters["p99_us"] = host.lateUs[host.lateUs.size() * 99 / 100];
    }
}
BENCHMARK(HalfEventToHostCallback)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void StreamingCpu(benchmark::State& state)
{
    for (auto _ : state)
    {
        Rig rig;
        Host host;
        if (!Prepare(rig, host, 256) || rig.asio->start() != ASE_OK || !AwaitSwitches(host, 10))
        {
            state.SkipWithError("the host could not start");
            break;
        }
        const std::clock_t cpu0 = std::clock();
        const auto wall0 = std::chrono::steady_clock::now();
        const std::uint64_t switches0 = host.switches.load();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const std::uint64_t switches = host.switches.load() - switches0;
        rig.asio->stop();
        rig.asio->disposeBuffers();
        state.counters["core_percent"] = wall > 0 ? 100 * cpu / wall : 0;
        state.counters["switches_per_s"] = wall > 0 ? static_cast<double>(switches) / wall : 0;
    }
}
BENCHMARK(StreamingCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
