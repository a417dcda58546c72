// A simple ASIO-style client on the simulated machine: a 32-bit host opens the control filter
// with CreateFileW, reads what the device is, then, with a cable from the device's outputs to its
// inputs, streams at several buffer sizes in virtual time and sets the round trip it measures
// beside the latencies the driver reports.
#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Simulation/Machine/DemoAsioHost.h"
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
#include <optional>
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

struct LoopbackFigures
{
    bool ok = false;
    LatencyRecord latency{};
    double startUpMs = 0;    // from the start request to the first half event
    int64_t roundTrip = 0;   // input index - output index of a frame back through the cable
    bool constant = true;    // the same for every frame that came back
};

// A host that writes its output frame counter on every output and reads it back on input 1:
// both counted in halves from the first buffer switch, the difference is the round trip.
LoopbackFigures MeasureLoopback(const std::u16string& path, ULONG frames)
{
    using platform::Machine;
    LoopbackFigures f;
    demo::DemoAsioHost host(platform::Bitness::Bits32, path);
    if (!host.IsOpen() || !NT_SUCCESS(host.Prepare(frames)))
        return f;
    host.Send(PROPSETID_AsioTransport, asio_transport::kLatencies, kGet, &f.latency, sizeof f.latency);
    uint64_t written = 0;
    auto write = [&](ULONG half)
    {
        for (ULONG c = 0; c < demo::DemoAsioHost::kOutputs; ++c)
            for (ULONG i = 0; i < frames; ++i)
                host.Out(c, half)[i] = static_cast<LONG>(((written + i + 1) & 0xFFFFFF) << 8);
        written += frames;
    };
    write(1);
    const LONGLONG start = Machine::Now();
    if (!NT_SUCCESS(host.Transport(asio_transport::kStart)))
        return f;
    bool measured = false;
    for (uint64_t events = 0; events < 12 && Machine::Now() - start < 20000000;)
    {
        Machine::Advance(1250);
        for (ULONG h = 0; h < 2; ++h)
        {
            if (!host.WaitHalf(h, 0))
                continue;
            if (events == 0)
                f.startUpMs = static_cast<double>(Machine::Now() - start) / 10000;
            const ULONG half = 1 - h;
            for (ULONG i = 0; i < frames; ++i)
                if (const uint32_t v = static_cast<uint32_t>(host.In(0, half)[i]) >> 8; v != 0)
                {
                    const int64_t trip = static_cast<int64_t>(events * frames + i) - (int64_t{v} - 1 - frames);
                    f.constant = f.constant && (!measured || trip == f.roundTrip);
                    f.roundTrip = trip;
                    measured = true;
                }
            ++events;
            write(half);
            host.Transport(asio_transport::kHalfDone, half);
        }
    }
    host.Close();
    Machine::AdvanceMs(30);
    f.ok = measured;
    return f;
}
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
        vantor8::VirtualVantor8 device;
        platform::usb::BusOptions options;
        options.completionDelay = 1500;
        options.completionJitter = 2500;
        std::optional<platform::usb::Bus> bus(std::in_place, options);
        sim::PluggedDevice plugged;
        sim::Plug(u"5&1a2b3c4d&0&1", &plugged, bus->Plug(device));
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
            std::printf("  buffer sizes %u to %u by %u, preferred %u\n", sizes.minimum, sizes.maximum,
                        sizes.granularity, sizes.preferred);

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
            CloseHandle(change);
            CloseHandle(c.device);
        }

        std::printf("  outputs 1-2 cabled to inputs 1-2; each size streamed for 12 halves in virtual time, the\n"
                    "  bus completing frames 150 to 400 us late; latencies read after the size is set:\n");
        device.SetLoopback(0, 0u);
        device.SetOutRecordLimit(0);
        for (ULONG frames : {64u, 256u, 1024u})
        {
            const LoopbackFigures f = MeasureLoopback(plugged.controlPath, frames);
            if (!f.ok)
            {
                std::printf("  %4u frames: the host could not stream\n", frames);
                continue;
            }
            const LONG reported = static_cast<LONG>(f.latency.inputFrames + f.latency.outputFrames);
            std::printf("  %4u frames: start-up %.1f ms to the first half; round trip measured %lld frames "
                        "(%.2f ms)%s, reported in %u + out %u = %d (reported - measured: %+lld)\n",
                        frames, f.startUpMs, static_cast<long long>(f.roundTrip), f.roundTrip / 44.1,
                        f.constant ? "" : " NOT CONSTANT", f.latency.inputFrames, f.latency.outputFrames,
                        reported, static_cast<long long>(reported - f.roundTrip));
        }
        bus->SurpriseRemove(plugged.physicalDevice);
        sim::Unplug(plugged);
        bus.reset();
        Machine::RunUntilIdle();
        sim::UnloadDriver();
    }
    Machine::Shutdown();
    std::printf("\n");
}
} // namespace demo
