// A tone through the streaming engine in real time: a 64-bit ASIO-style host plays a 1 kHz tone
// on outputs 1-2 of a virtual VANTOR 8, with its own frame number on outputs 3-4, and reads its two
// inputs for a few seconds. Every frame of the device's OUT record is then matched, by the number
// it carries, against the frames the host wrote, so that a dropped, repeated or silent stretch
// shows wherever it lies; the input halves are checked against the IN counter.
#include "Simulation/Machine/DemoAsioHost.h"
#include "Simulation/Machine/Demos.h"
#include "Simulation/Machine/FrameArrivals.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
constexpr ULONG kFrames = 256;
constexpr double kRate = 44100;
constexpr double kSeconds = 3;

// The share of one core the whole process takes over `seconds` of wall time.
double CpuShareOver(double seconds)
{
    const std::clock_t cpu0 = std::clock();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    return wall > 0 ? 100 * cpu / wall : 0.0;
}

constexpr ULONG kToneOutputs = 2;
// The host's frame numbers on outputs 3-4 start at 1: a frame of 0 is none of the host's.
constexpr uint32_t kNumberMask = 0x7FFFFF;

// Frame n of the tone, 24 bits: a cosine, so that the first frame is not silence.
int32_t Tone(uint64_t n)
{
    constexpr double kPi = 3.14159265358979323846;
    return static_cast<int32_t>(
        std::lround(0x3FFFFF * std::cos(2 * kPi * 1000 * static_cast<double>(n) / kRate)));
}
} // namespace

namespace demo
{
void EngineToneTour(const TourSetup& setup)
{
    using platform::Machine;
    std::printf("== streaming engine: %.0f s of a 1 kHz tone on the virtual VANTOR 8, in real time\n",
                kSeconds);
    Machine::Boot(setup.Machine(platform::ClockMode::RealTime));
    {
        sim::InstallPackage();
        sim::LoadDriver();
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        NTSTATUS status = machine.PlugVantor8(u"5&1a2b3c4d&0&1", &plugged);
        // The machine with the device plugged and nothing streaming: only what falls due runs.
        const double idleCpu = CpuShareOver(1.0);
        DemoAsioHost host(platform::Bitness::Bits64, plugged.controlPath);
        if (NT_SUCCESS(status) && host.IsOpen())
            status = host.Prepare(kFrames);
        uint64_t written = 0;
        auto writeOutput = [&](ULONG half)
        {
            for (ULONG i = 0; i < kFrames; ++i)
            {
                const LONG tone = static_cast<LONG>(static_cast<uint32_t>(Tone(written + i)) << 8);
                const LONG number = static_cast<LONG>(((written + i + 1) & kNumberMask) << 8);
                for (ULONG c = 0; c < DemoAsioHost::kOutputs; ++c)
                    host.Out(c, half)[i] = c < kToneOutputs ? tone : number;
            }
            written += kFrames;
        };
        if (NT_SUCCESS(status))
        {
            writeOutput(1);
            status = host.Transport(control::asio_transport::kStart);
        }
        std::printf("  a 64-bit host, %u frames a half, 2 inputs and 4 outputs; start: 0x%08X\n", kFrames,
                    static_cast<unsigned>(status));
        if (!NT_SUCCESS(status))
            Fail("the host could not stream");

        std::vector<uint32_t> captured[DemoAsioHost::kInputs];
        ULONG halves = 0, late = 0, expected = 1, starts = 0, refused = 0, refusedRender = 0, statusBits = 0;
        uint64_t lastStart = ~0ull;
        const auto wall0 = std::chrono::steady_clock::now();
        const std::clock_t cpu0 = std::clock();
        while (NT_SUCCESS(status) &&
               std::chrono::steady_clock::now() - wall0 < std::chrono::duration<double>(kSeconds))
        {
            if (!host.WaitHalf(expected, 1000))
            {
                // The other half's event means one was missed.
                if (host.WaitHalf(1 - expected, 0))
                    ++late, expected = 1 - expected;
                else
                    break;
            }
            const ULONG half = 1 - expected;
            if (halves++ > 0) // the first half holds one block at its end only
                for (ULONG c = 0; c < DemoAsioHost::kInputs; ++c)
                    for (ULONG i = 0; i < kFrames; ++i)
                        captured[c].push_back(static_cast<uint32_t>(host.In(c, half)[i]) >> 8);
            writeOutput(half);
            // A refused report means the driver has set status bits: output it could not play in
            // time (0x01), capture lost, a reset wanted.
            if (!NT_SUCCESS(host.Transport(control::asio_transport::kHalfDone, half)))
            {
                const ULONG bits = host.TakeStatusBits();
                ++refused;
                refusedRender += (bits & control::asio_transport::kStatusRenderRefused) ? 1 : 0;
                statusBits |= bits;
            }
            expected = 1 - expected;
            // The device's record starts anew with every start of its IN stream.
            const vantor8::InStreamRecord now = machine.Function(0).InStream();
            if (now.running && now.firstFrame != lastStart)
                ++starts, lastStart = now.firstFrame;
        }
        const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        host.Transport(control::asio_transport::kStop);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

        const vantor8::OutStreamRecord out = machine.Function(0).OutStream();
        const vantor8::InStreamRecord in = machine.Function(0).InStream();
        // Every frame at the device, by the host's frame number it carries.
        const size_t frames = out.bytes.size() / (3 * DemoAsioHost::kOutputs);
        const FrameArrivals arrivals = CountArrivals(out.bytes, DemoAsioHost::kOutputs, kToneOutputs, written);
        auto sample = [&](size_t frame, ULONG c)
        { return static_cast<int32_t>(RecordedBits(out.bytes, DemoAsioHost::kOutputs, frame, c) << 8) >> 8; };
        // The host's frames as they arrived: the number on both of its channels, the tone beside it.
        uint64_t wrong = 0;
        for (size_t f = 0; f < frames; ++f)
        {
            const uint32_t number = RecordedBits(out.bytes, DemoAsioHost::kOutputs, f, kToneOutputs);
            if (number == 0 || number > written)
                continue;
            bool match = RecordedBits(out.bytes, DemoAsioHost::kOutputs, f, kToneOutputs + 1) == number;
            for (ULONG c = 0; c < kToneOutputs; ++c)
                match = match && sample(f, c) == Tone(number - 1);
            wrong += match ? 0 : 1;
        }
        // At the stop the host has written up to two halves ahead, and the device's FIFO holds some.
        const uint64_t unplayed = arrivals.last < 0 ? written : written - static_cast<uint64_t>(arrivals.last) - 1;
        const bool stoppedEarly = unplayed > 4 * kFrames;
        size_t inJumps = 0;
        for (ULONG c = 0; c < DemoAsioHost::kInputs; ++c)
            for (size_t k = 1; k < captured[c].size(); ++k)
                inJumps += captured[c][k] != vantor8::InSignal(c, (captured[c][k - 1] & 0x3FFFFF) + 1);

        std::printf("  %.2f s of wall time, %u halves (%u missed by the host)\n", wall, halves, late);
        std::printf("  sent: the host wrote %llu frames, the device took %llu frames, %llu of them the host's, "
                    "%llu underruns, %llu overruns\n",
                    static_cast<unsigned long long>(written), static_cast<unsigned long long>(out.sampleFrames),
                    static_cast<unsigned long long>(arrivals.taken), static_cast<unsigned long long>(out.underruns),
                    static_cast<unsigned long long>(out.overruns));
        if (arrivals.first < 0)
            std::printf("  none of the host's frames reached the device\n");
        else
            std::printf("  the host's frames %lld to %lld reached the device; %lld before them and %llu after them "
                        "did not%s\n",
                        static_cast<long long>(arrivals.first + 1), static_cast<long long>(arrivals.last + 1),
                        static_cast<long long>(arrivals.first), static_cast<unsigned long long>(unplayed),
                        stoppedEarly ? ": the stream stopped early" : " (the start and the stop)");
        std::printf("  between them: %llu frame(s) missing in %llu gap(s), %llu frame(s) played again (%llu step(s) "
                    "back), %llu silent frame(s), %llu frame(s) the host never wrote%s\n",
                    static_cast<unsigned long long>(arrivals.missing), static_cast<unsigned long long>(arrivals.gaps),
                    static_cast<unsigned long long>(arrivals.repeated),
                    static_cast<unsigned long long>(arrivals.backSteps),
                    static_cast<unsigned long long>(arrivals.silent), static_cast<unsigned long long>(arrivals.foreign),
                    arrivals.Whole() ? ", none lost" : ": the stream dropped out");
        std::printf("  the driver refused %u half report(s), %u of them for output it could not play in time "
                    "(status bits seen: 0x%02X)\n",
                    refused, refusedRender, static_cast<unsigned>(statusBits));
        std::printf("  received: the device sent %llu frames, the host read %zu in its input halves\n",
                    static_cast<unsigned long long>(in.sampleFrames), captured[0].size());
        std::printf("  the streams started %u time(s); the device's counts and the tone check cover the last "
                    "start only (from bus frame %llu of %u)\n",
                    starts, static_cast<unsigned long long>(in.firstFrame),
                    static_cast<unsigned>(machine.UsbBus().CurrentFrame()));
        std::printf("  %llu frame(s) at the device not as the host wrote them; %zu discontinuities in the IN "
                    "counter at the host\n",
                    static_cast<unsigned long long>(wrong), inJumps);
        std::printf("  CPU of one core (driver, engine, bus, device and host in one process): idle machine "
                    "%.2f%%, streaming %.2f%% (%.2f s for %.2f s)\n",
                    idleCpu, wall > 0 ? 100 * cpu / wall : 0.0, cpu, wall);
        host.Close();
        machine.Unplug(plugged);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim::UnloadDriver();
    }
    Machine::Shutdown();
    std::printf("\n");
}
} // namespace demo
