// A simple ASIO-style client on the simulated machine: a 32-bit host opens the control filter
// with CreateFileW, reads what the device is, hands over its double buffers and half events and
// streams through the engine on a virtual VANTOR 8 in virtual time, measuring how long its output
// takes to reach the device and the device's input to reach it.
#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Simulation/Machine/Demos.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Vantor8/VirtualVantor8.h"
#include "Platform/Win32/Win32.h"
#include "Platform/Win32/Win32Machine.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
using namespace control;

struct Client
{
    HANDLE device;
    NTSTATUS Send(const GUID& set, ULONG id, ULONG flags, void* data, ULONG bytes, ULONG index = 0,
                  bool indexed = false)
    {
        IndexedPropertyRequest request{{set, id, flags}, index, 0};
        DWORD got = 0;
        ::DeviceIoControl(device, IOCTL_KS_PROPERTY, &request,
                          indexed ? sizeof request : sizeof(PropertyRequest), data, bytes, &got, nullptr);
        return win32::LastNtStatus();
    }
    NTSTATUS Set(const GUID& set, ULONG id, ULONG value) { return Send(set, id, kSet, &value, sizeof value); }
};
} // namespace

namespace demo
{
void AsioTour()
{
    using platform::Machine;
    std::printf("== ASIO-style client: a 32-bit host on the control filter\n");
    Machine::Boot();
    {
        sim::InstallPackage();
        sim::LoadDriver();
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        machine.PlugVantor8(u"5&1a2b3c4d&0&1", &plugged);
        platform::Process host(platform::Bitness::Bits32);
        {
            win32::ProcessScope in(host);
            Client c{CreateFileW(plugged.controlPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)};
            std::printf("  CreateFileW on the control filter: %s\n",
                        c.device != INVALID_HANDLE_VALUE ? "open" : "failed");

            DeviceDescriptionRecord description{};
            c.Send(PROPSETID_DeviceControl, device_control::kDescription, kGet, &description,
                   sizeof description);
            DriverVersionRecord version{};
            c.Send(PROPSETID_DeviceControl, device_control::kDriverVersion, kGet, &version, sizeof version);
            std::printf("  device \"%s\": %u inputs, %u outputs; driver %u.%u.%u build %u, device %u.%u.%u\n",
                        description.productName, description.captureChannels, description.renderChannels,
                        version.major, version.minor, version.subMinor, version.build, version.deviceMajor,
                        version.deviceMinor, version.deviceSubMinor);
            RateEntryRecord rates{};
            c.Send(PROPSETID_DeviceControl, device_control::kRateEntry, kGet, &rates, sizeof rates);
            for (ULONG i = 0; i < rates.rateCount; ++i)
            {
                RateByIndexRecord rate{};
                c.Send(PROPSETID_DeviceControl, device_control::kRateByIndex, kGet, &rate, sizeof rate, i,
                       true);
                std::printf("  rate %u: %u Hz%s\n", i, rate.rate,
                            i == rates.currentIndex ? " (current)" : "");
            }
            BufferSizeRecord sizes{};
            c.Send(PROPSETID_AsioTransport, asio_transport::kBufferSizes, kGet, &sizes, sizeof sizes);
            LatencyRecord latency{};
            c.Send(PROPSETID_AsioTransport, asio_transport::kLatencies, kGet, &latency, sizeof latency);
            std::printf("  buffer sizes %u to %u by %u, preferred %u; latency in %u, out %u frames\n",
                        sizes.minimum, sizes.maximum, sizes.granularity, sizes.preferred, latency.inputFrames,
                        latency.outputFrames);

            HANDLE change = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            KSEVENT enable{PROPSETID_DeviceControl, device_control::kChangeEvent, KSEVENT_TYPE_ENABLE};
            ULONG eventData[4] = {KSEVENTF_EVENT_HANDLE,
                                  static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(change)), 0, 0};
            DWORD got = 0;
            ::DeviceIoControl(c.device, IOCTL_KS_ENABLE_EVENT, &enable, sizeof enable, eventData,
                              sizeof eventData, &got, nullptr);
            NTSTATUS status = c.Set(PROPSETID_DeviceControl, device_control::kSampleRate, 44100);
            std::printf("  set 44100 Hz: 0x%08X, change event %s\n", static_cast<unsigned>(status),
                        WaitForSingleObject(change, 0) == WAIT_OBJECT_0 ? "set" : "not set");

            constexpr ULONG kFrames = 512;
            auto* memory = static_cast<LONG*>(host.Allocate(6 * 2 * kFrames * 4));
            auto buffer = [&](ULONG channel, ULONG half) { return memory + (channel * 2 + half) * kFrames; };
            AsioBufferTable32 input{}, output{};
            for (ULONG ch = 0; ch < 4; ++ch)
                for (ULONG h = 0; h < 2; ++h)
                {
                    if (ch < 2)
                        input.buffers[ch * 2 + h] =
                            static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(buffer(ch, h)));
                    output.buffers[ch * 2 + h] =
                        static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(buffer(2 + ch, h)));
                }
            input.halfSizeBytes = output.halfSizeBytes = kFrames * 4;
            c.Send(PROPSETID_AsioTransport, asio_transport::kInputBuffers, kSet, &input, sizeof input);
            c.Send(PROPSETID_AsioTransport, asio_transport::kOutputBuffers, kSet, &output, sizeof output);
            HANDLE halves[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                                CreateEventW(nullptr, FALSE, FALSE, nullptr)};
            AsioEventPair32 pair{{static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(halves[0])),
                                  static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(halves[1]))}};
            uint8_t pairBytes[kAsioEventPairBytes] = {};
            std::memcpy(pairBytes, &pair, sizeof pair);
            c.Send(PROPSETID_AsioTransport, asio_transport::kSetEvents, kSet, pairBytes, sizeof pairBytes);
            c.Set(PROPSETID_DeviceControl, device_control::kBufferSize, kFrames);
            status = c.Set(PROPSETID_AsioTransport, asio_transport::kStart, 1);
            std::printf("  two tables of 260 bytes, two half events, %u frames a half; start: 0x%08X\n",
                        kFrames, static_cast<unsigned>(status));

            // Host values are frame numbers from 1 in the top 24 bits, so that the device's OUT
            // record shows where the host's first frame landed.
            auto& bus = machine.UsbBus();
            vantor8::VirtualVantor8& device = machine.Function(0);
            auto fill = [&](ULONG half, LONG first)
            {
                for (ULONG ch = 0; ch < 4; ++ch)
                    for (ULONG i = 0; i < kFrames; ++i)
                        buffer(2 + ch, half)[i] = (first + static_cast<LONG>(i) + 1) << 8;
            };
            struct Step
            {
                LONG firstFrame;   // the host frame written first
                ULONG busFrame;    // when it was written or read
                uint32_t newestIn; // the IN counter's newest frame in the half read
            };
            std::vector<Step> steps;
            LONG next = 0;
            fill(1, next);
            steps.push_back({next, bus.CurrentFrame(), 0});
            next += kFrames;
            int events = 0;
            for (int ms = 0; ms < 400; ++ms)
            {
                Machine::AdvanceMs(1);
                for (ULONG h = 0; h < 2; ++h)
                    if (WaitForSingleObject(halves[h], 0) == WAIT_OBJECT_0)
                    {
                        const ULONG index = 1 - h;
                        SamplePositionRecord position{};
                        c.Send(PROPSETID_AsioTransport, asio_transport::kSamplePosition, kGet, &position,
                               sizeof position);
                        const uint32_t newest = static_cast<uint32_t>(buffer(0, index)[kFrames - 1]) >> 8;
                        fill(index, next);
                        steps.push_back({next, bus.CurrentFrame(), newest});
                        next += kFrames;
                        status = c.Set(PROPSETID_AsioTransport, asio_transport::kHalfDone, index);
                        if (++events <= 6)
                            std::printf(
                                "  bus frame %u: event of half %u, position %llu; host processed half %u "
                                "(input frame 0: 0x%08X) and reported it: 0x%08X\n",
                                static_cast<unsigned>(bus.CurrentFrame()), h,
                                static_cast<unsigned long long>(position.samplePosition), index,
                                static_cast<unsigned>(buffer(0, index)[0]), static_cast<unsigned>(status));
                    }
            }
            c.Set(PROPSETID_AsioTransport, asio_transport::kStop, 1);
            Machine::AdvanceMs(20);

            // Output: from the host's write to the bus frame that carried that frame to the device.
            const vantor8::OutStreamRecord out = device.OutStream();
            const size_t outFrames = out.bytes.size() / 12;
            auto outSample = [&](size_t f)
            { return out.bytes[f * 12] | (out.bytes[f * 12 + 1] << 8) | (out.bytes[f * 12 + 2] << 16); };
            size_t firstHostFrame = 0;
            while (firstHostFrame < outFrames && outSample(firstHostFrame) == 0)
                ++firstHostFrame;
            bool inOrder = firstHostFrame < outFrames;
            size_t played = 0;
            for (size_t f = firstHostFrame; f < outFrames && outSample(f) != 0; ++f, ++played)
                inOrder = inOrder && outSample(f) == static_cast<int>(played + 1);
            auto busFrameOf = [&](size_t deviceFrame) -> LONG
            {
                uint64_t received = 0;
                for (auto& [frame, samples] : out.perFrame)
                    if ((received += samples) > deviceFrame)
                        return static_cast<LONG>(frame);
                return -1;
            };
            double outSum = 0, inSum = 0;
            int outCount = 0, inCount = 0;
            const vantor8::InStreamRecord inStream = device.InStream();
            for (size_t i = 0; i < steps.size(); ++i)
            {
                const LONG arrived = busFrameOf(firstHostFrame + static_cast<size_t>(steps[i].firstFrame));
                if (static_cast<size_t>(steps[i].firstFrame) < played && arrived >= 0)
                    outSum += arrived - static_cast<LONG>(steps[i].busFrame), ++outCount;
                // Input: the newest IN frame of a half, sent at the nominal rate from the stream's start.
                if (i > 1)
                    inSum +=
                        steps[i].busFrame - (inStream.firstFrame + (steps[i].newestIn & 0x3FFFFF) / 44.1),
                        ++inCount;
            }
            const double outMs = outCount ? outSum / outCount : 0, inMs = inCount ? inSum / inCount : 0;
            std::printf("  the device took %zu frames of the host's output, %s; %llu underruns\n", played,
                        inOrder ? "all in the host's order" : "OUT OF ORDER",
                        static_cast<unsigned long long>(out.underruns));
            std::printf("  measured in virtual time over %d halves: output written -> device OUT %.1f ms "
                        "(%.0f frames), device IN -> input half %.1f ms (%.0f frames)\n",
                        events, outMs, outMs * 44.1, inMs, inMs * 44.1);
            std::printf(
                "  round trip: %.1f ms (%.0f frames), the sum of the two one-way latencies; the virtual "
                "VANTOR 8 has no OUT-to-IN loopback to measure it in one piece\n",
                outMs + inMs, (outMs + inMs) * 44.1);

            c.Set(PROPSETID_AsioTransport, asio_transport::kReleaseEvents, 1);
            c.Set(PROPSETID_AsioTransport, asio_transport::kUnmapInput, 1);
            c.Set(PROPSETID_AsioTransport, asio_transport::kUnmapOutput, 1);
            CloseHandle(halves[0]);
            CloseHandle(halves[1]);
            CloseHandle(change);
            CloseHandle(c.device);
            std::printf("  stopped and closed: %zu locked page(s), %zu handle(s) left in the host\n",
                        host.LockedPages(), host.OpenHandles());
        }
        machine.Unplug(plugged);
        Machine::RunUntilIdle();
        sim::UnloadDriver();
    }
    Machine::Shutdown();
    std::printf("\n");
}
} // namespace demo
