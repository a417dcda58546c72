// A Windows-style audio client on the VANTOR 8's audio filters: it agrees on a format with the
// render filter of outputs 1/2, plays a tone through its pin and looks at what the device received;
// then it records the device's own signal through the capture pin and checks that no frame was
// lost, doubled or reordered. Virtual time.
#include "Simulation/Machine/Demos.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Simulation/AudioClient/AudioClient.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kToneHz = 440.0;
// Both directions count on 44100 Hz: 441 / 44100 is 10 ms.
constexpr ULONG kFrameFrames = 441; // 10 ms a client frame
constexpr int kRenderFrames = 100;  // one second of tone
constexpr int kCaptureFrames = 50;

void PrintFormat(const std::vector<uint8_t>& format)
{
    WAVEFORMATEXTENSIBLE w{};
    // The wave format follows the KSDATAFORMAT header. The vector must hold both structures in
    // full, as the size is not checked here.
    std::memcpy(&w, format.data() + sizeof(KSDATAFORMAT), sizeof w);
    std::printf("  format: %u channels, %u Hz, %u-bit container with %u valid bits, %u bytes a frame\n",
                w.Format.nChannels, w.Format.nSamplesPerSec, w.Format.wBitsPerSample, w.wValidBitsPerSample,
                w.Format.nBlockAlign);
}

void PlayTone(sim::VantorMachine& machine, PKSDEVICE device)
{
    using platform::Machine;
    platform::Process player;
    sim::AudioClient client(player, device, u"LINE12O");
    std::vector<uint8_t> format;
    // The order matters: Intersect fills in the format, OpenPin needs it, and only an open pin can
    // be set running. The first failure skips the remaining calls.
    if (!client.IsOpen() || !NT_SUCCESS(client.Intersect({2, 16, 32}, &format)) ||
        !NT_SUCCESS(client.OpenPin(format)) || !NT_SUCCESS(client.SetState(KSSTATE_RUN)))
    {
        demo::Fail("the render pin could not be opened");
        return;
    }
    std::printf("  render filter LINE12O, pin 0 running\n");
    PrintFormat(format);
    // Room for 120 client frames of 10 ms at 12 bytes a device frame, 635040 bytes in all; the
    // extra 20 leave space for silence around the tone. Set before any audio is queued.
    machine.Function(0).SetOutRecordLimit(size_t{kRenderFrames + 20} * kFrameFrames * 12);
    // Sized once and not resized afterwards, so the pointers given to Queue stay valid until the
    // pin is closed.
    std::vector<std::vector<int32_t>> frames(kRenderFrames, std::vector<int32_t>(kFrameFrames * 2));
    uint64_t n = 0;
    for (auto& f : frames)
    {
        for (ULONG k = 0; k < kFrameFrames; ++k, ++n)
        {
            // n runs on across the client frames, so the sine has no phase jump where one buffer
            // meets the next.
            const double v = 0.5 * std::sin(kTwoPi * kToneHz * static_cast<double>(n) / 44100.0);
            // Scales to 24 bits and multiplies by 256 to put them in the top of the 32-bit
            // container. The amplitude of 0.5 should read as about -6.0 dBFS below.
            f[2 * k] = f[2 * k + 1] = static_cast<int32_t>(v * 8388607.0) * 256;
        }
        client.Queue(f.data(), static_cast<ULONG>(f.size() * 4));
    }
    // Virtual time, with half a second to spare over the one-second tone, so a stalled pin ends
    // the wait instead of hanging the demo.
    for (int ms = 0; ms < 1500 && client.DoneFrames() < frames.size(); ++ms)
        Machine::AdvanceMs(1);
    Machine::AdvanceMs(30);
    KSAUDIO_POSITION position{};
    client.Position(&position);
    std::printf("  %zu of %zu frames of 10 ms played; position %llu of %llu bytes\n", client.DoneFrames(),
                frames.size(), static_cast<unsigned long long>(position.PlayOffset),
                static_cast<unsigned long long>(position.WriteOffset));
    client.ClosePin();

    // Output 1 as the device received it: its peak and the tone's pitch from the zero crossings.
    const vantor8::OutStreamRecord record = machine.Function(0).OutStream();
    const size_t count = record.bytes.size() / 12;
    int32_t peak = 0;
    // Starting first at count marks that no sound has been found yet; if the record is all silence
    // it stays there and the duration becomes zero.
    size_t first = count, last = 0, crossings = 0;
    int32_t previous = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* p = record.bytes.data() + i * 12;
        // The first three bytes of each device frame are output 1, low byte first. They go to the
        // top of the word so that the shift right extends the sign: FF FF FF becomes -1.
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
        if (v != 0)
        {
            first = std::min(first, i);
            last = i;
        }
        peak = std::max(peak, std::abs(v));
        // Crossings count only from the first non-zero sample on, so leading silence adds none.
        if (i && ((previous < 0) != (v < 0)) && first < count)
            ++crossings;
        previous = v;
    }
    // A sine crosses zero twice a cycle, so 880 crossings in one second give 440 Hz. Zero seconds
    // skips that division, and a zero peak prints -144 because its logarithm has no finite value.
    const double seconds = first < last ? static_cast<double>(last - first) / 44100.0 : 0;
    std::printf("  the device received %.2f s of tone on output 1: peak %.1f dBFS, %.1f Hz; %llu underruns\n",
                seconds, peak ? 20 * std::log10(peak / 8388607.0) : -144.0,
                seconds ? static_cast<double>(crossings) / 2 / seconds : 0.0,
                static_cast<unsigned long long>(record.underruns));
}

void RecordSignal(PKSDEVICE device)
{
    using platform::Machine;
    platform::Process recorder;
    sim::AudioClient client(recorder, device, u"LINE12I");
    std::vector<uint8_t> format;
    if (!client.IsOpen() || !NT_SUCCESS(client.Intersect({2, 16, 32}, &format)) ||
        !NT_SUCCESS(client.OpenPin(format)) || !NT_SUCCESS(client.SetState(KSSTATE_RUN)))
    {
        demo::Fail("the capture pin could not be opened");
        return;
    }
    std::printf("  capture filter LINE12I, pin 0 running\n");
    PrintFormat(format);
    std::vector<std::vector<uint32_t>> frames(kCaptureFrames, std::vector<uint32_t>(kFrameFrames * 2));
    // All buffers are queued before time advances, so the pin does not have to wait for the client
    // to supply the next one.
    for (auto& f : frames)
        client.Queue(f.data(), static_cast<ULONG>(f.size() * 4));
    for (int ms = 0; ms < 1500 && client.DoneFrames() < frames.size(); ++ms)
        Machine::AdvanceMs(1);
    size_t checked = 0, wrong = 0;
    for (ULONG c = 0; c < 2; ++c)
    {
        // The device's counter is already running when recording begins, so the first sample of
        // each channel sets the starting point, taken from its low 22 bits.
        const uint32_t start = frames[0][c] >> 8;
        // Not reset between buffers, so a frame lost, doubled or swapped at a buffer's edge shows
        // up as wrong samples. A full run checks 50 * 441 * 2 = 44100 samples.
        uint64_t k = 0;
        for (size_t i = 0; i < client.DoneFrames(); ++i)
            for (ULONG s = 0; s < kFrameFrames; ++s, ++k, ++checked)
                wrong += (frames[i][2 * s + c] >> 8) != vantor8::InSignal(c, (start & 0x3FFFFF) + k);
    }
    std::printf("  %zu frames of 10 ms recorded; %zu samples of the device's counter checked, %zu out of place\n",
                client.DoneFrames(), checked, wrong);
    client.ClosePin();
}
} // namespace

namespace demo
{
void PinsTour(const TourSetup& setup)
{
    using platform::Machine;
    std::printf("== audio pins: a tone through the render pin, the device's signal through the capture pin\n");
    Machine::Boot(setup.Machine());
    {
        sim::InstallPackage();
        sim::LoadDriver();
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        if (NT_SUCCESS(machine.PlugVantor8(u"5&1a2b3c4d&0&1", &plugged)))
        {
            PlayTone(machine, plugged.device);
            RecordSignal(plugged.device);
            machine.Unplug(plugged);
        }
        else
            demo::Fail("the device did not start");
        // Lets the work left over from unplugging finish before the driver that may still have to
        // handle it is unloaded.
        Machine::RunUntilIdle();
        sim::UnloadDriver();
    }
    // Comes after the inner scope, so the simulated devices are gone before the machine they ran
    // on.
    Machine::Shutdown();
    std::printf("\n");
}
} // namespace demo
