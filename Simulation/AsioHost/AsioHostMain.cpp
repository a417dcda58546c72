// An ASIO host on the simulated machine with the built client library: a VANTOR 8 is plugged,
// the host creates the ASIO driver through COM and drives it in the published order, printing
// each call's answer and the callbacks it received.
//
// With --loopback FRAMES SECONDS it instead streams a frame counter through the driver for that
// long on the wall clock, the device's outputs cabled to its inputs, and tells where the host had
// no callback for over three halves, the halves in those stretches, the driver's requests, and the
// switches whose looped-back frames are off the counter; each stretch is said to have lost audio
// (a damaged switch in it or just after it) and to have been told (a request in it or just after).
#include "Simulation/AsioHost/AsioHost.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

namespace
{
// What follows a stretch and still counts as its own: the way out to the device and back.
constexpr LONGLONG kAftermath = 200000; // 20 ms

bool Within(const std::vector<LONGLONG>& times, LONGLONG from, LONGLONG to)
{
    return std::any_of(times.begin(), times.end(), [&](LONGLONG t) { return t >= from && t <= to; });
}

double Seconds(LONGLONG t, LONGLONG origin)
{
    return static_cast<double>(t - origin) / 1e7;
}

// Stretches close enough that what one lost may show after the next, taken together.
struct Episode
{
    LONGLONG from = 0;
    LONGLONG to = 0;
    std::size_t stretches = 0;
    std::uint64_t halves = 0;
};

std::vector<Episode> Episodes(const std::vector<sim::SilentStretch>& stretches)
{
    std::vector<Episode> episodes;
    for (const sim::SilentStretch& s : stretches)
    {
        if (episodes.empty() || s.from > episodes.back().to + kAftermath)
            episodes.push_back({s.from, s.to, 0, 0});
        Episode& e = episodes.back();
        e.to = std::max(e.to, s.to);
        ++e.stretches;
        e.halves += s.halves;
    }
    return episodes;
}

void PrintLoopback(ULONG frames, DWORD seconds, const sim::LoopbackReport& r)
{
    std::uint64_t halves = 0;
    for (const sim::SilentStretch& s : r.stretches)
        halves += s.halves;
    std::printf("%u frames, %u s: %llu switches; %zu stretches with no callback for over three halves, %llu "
                "halves in them; %zu requests; %zu damaged switches\n",
                frames, static_cast<unsigned>(seconds), static_cast<unsigned long long>(r.switches),
                r.stretches.size(), static_cast<unsigned long long>(halves), r.requestsAt.size(), r.damaged.size());
    std::vector<LONGLONG> damagedAt;
    for (const sim::DamagedSwitch& d : r.damaged)
        damagedAt.push_back(d.at);
    const std::vector<Episode> episodes = Episodes(r.stretches);
    std::size_t counts[2][2] = {}; // [lost][told]
    for (const Episode& e : episodes)
    {
        const bool lost = Within(damagedAt, e.from, e.to + kAftermath);
        const bool told = Within(r.requestsAt, e.from, e.to + kAftermath);
        ++counts[lost][told];
        if (lost || told)
            std::printf("  at %9.4f s: %zu stretches over %7.2f ms, %3llu halves in them: %s, %s\n",
                        Seconds(e.from, r.startedAt), e.stretches, static_cast<double>(e.to - e.from) / 1e4,
                        static_cast<unsigned long long>(e.halves),
                        lost ? "audio lost" : "no frame off the counter", told ? "told" : "not told");
    }
    std::printf("  stretches, taken together where less than 20 ms apart: %zu lost audio and were told, %zu lost "
                "audio untold, %zu were absorbed by the output's lead and told nothing, %zu lost nothing and were "
                "told\n",
                counts[1][1], counts[1][0], counts[0][0], counts[0][1]);
    auto inEpisode = [&](LONGLONG t) {
        return std::any_of(episodes.begin(), episodes.end(),
                           [&](const Episode& e) { return t >= e.from && t <= e.to + kAftermath; });
    };
    for (const sim::DamagedSwitch& d : r.damaged)
        std::printf("  at %9.4f s: a damaged switch%s (frame %u of the half: %u due, %u heard; the longest time "
                    "between callbacks in the 20 ms before: %.2f ms)\n",
                    Seconds(d.at, r.startedAt), inEpisode(d.at) ? "" : " in no stretch", d.place, d.due, d.heard,
                    static_cast<double>(d.longestGapBefore) / 1e4);
    for (LONGLONG t : r.requestsAt)
        if (!inEpisode(t))
            std::printf("  at %9.4f s: a request in no stretch\n", Seconds(t, r.startedAt));
}

int Usage()
{
    std::fprintf(stderr, "usage: asio_host_demo [--loopback FRAMES SECONDS [--processors N]]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    using platform::Machine;
    ULONG loopbackFrames = 0;
    DWORD loopbackSeconds = 0;
    unsigned processors = 2;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--loopback" && i + 2 < argc)
        {
            loopbackFrames = static_cast<ULONG>(std::strtoul(argv[++i], nullptr, 10));
            loopbackSeconds = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
            if (loopbackFrames == 0 || loopbackSeconds == 0)
                return Usage();
        }
        else if (arg == "--processors" && i + 1 < argc)
        {
            processors = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
            if (processors == 0)
                return Usage();
        }
        else
            return Usage();
    }

    platform::MachineOptions options;
    if (loopbackFrames)
    {
        options.clock = platform::ClockMode::RealTime;
        options.processors = processors;
    }
    Machine::Boot(options);
    sim::InstallPackage();
    sim::InstallClientLibrary(VELNOR_LIBRARY);
    sim::InstallAsiolink();
    int status = 1;
    if (NT_SUCCESS(sim::LoadDriver()))
    {
        {
            sim::VantorMachine machine;
            sim::PluggedDevice plugged;
            // The client library hands on the instance key as 16 bytes, so the name is 32 digits.
            if (NT_SUCCESS(machine.PlugVantor8(u"00112233445566778899AABBCCDDEEFF", &plugged)))
            {
                platform::Process process(platform::Bitness::Bits64);
                sim::AsioHost host(process);
                const HRESULT created = host.Load();
                std::printf("CoCreateInstance: 0x%08X\n", static_cast<unsigned>(created));
                if (SUCCEEDED(created) && loopbackFrames)
                {
                    machine.Function(0).SetLoopback(0, 0u);
                    machine.Function(0).SetOutRecordLimit(0);
                    const sim::LoopbackReport report = host.RunLoopback(loopbackFrames, loopbackSeconds * 1000);
                    if (report.ok)
                    {
                        PrintLoopback(loopbackFrames, loopbackSeconds, report);
                        status = 0;
                    }
                    else
                        std::printf("nothing came back through the driver\n");
                }
                else if (SUCCEEDED(created))
                {
                    std::printf("driver name: \"%s\"\n", host.DriverName().c_str());
                    for (const sim::AsioCall& call : host.RunPublishedOrder(3))
                        std::printf("%-16s %ld\n", call.name.c_str(), static_cast<long>(call.result));
                    std::printf("error text: \"%s\"\n", host.ErrorMessage().c_str());
                    std::printf("callbacks: %zu\n", host.Callbacks().size());
                    status = 0;
                }
                host.Unload();
                machine.Unplug(plugged);
            }
        }
        sim::UnloadDriver();
    }
    sim::UninstallAsiolink();
    Machine::Shutdown();
    return status;
}
