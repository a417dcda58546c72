// ASIO on the simulated machine: a 32-bit client opens the control filter with CreateFileW and
// reads what the device is; then a host loads the ASIO driver through COM and, with a cable from
// the device's outputs to its inputs, streams through it at several buffer sizes, setting the
// round trip it measures beside the latencies the driver reports.
#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Simulation/AsioHost/AsioHost.h"
#include "Simulation/Machine/Demos.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Vantor8/VirtualVantor8.h"
#include "Platform/Win32/Win32.h"
#include "Platform/Win32/Win32Machine.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
using namespace control;

// A small client over one open handle. Send puts a property request together and hands it to
// DeviceIoControl, and Set is Send for a single ULONG. The struct does not close the handle, so
// whoever fills it in must do that.
struct Client
{
    HANDLE device;
    // The same buffer serves both directions, and the flags say which one is meant. The byte count
    // that comes back is dropped, so a caller that needs to know whether its record was filled has
    // the returned status alone.
    NTSTATUS Send(const GUID& set, ULONG id, ULONG flags, void* data, ULONG bytes, ULONG index = 0,
                  bool indexed = false)
    {
        // The index is always stored, but it reaches the driver only when indexed is true.
        // Otherwise the length passed covers just the leading PropertyRequest, and the index and
        // the zero after it stay behind.
        IndexedPropertyRequest request{{set, id, flags}, index, 0};
        DWORD got = 0;
        ::DeviceIoControl(device, IOCTL_KS_PROPERTY, &request,
                          indexed ? sizeof request : sizeof(PropertyRequest), data, bytes, &got, nullptr);
        return win32::LastNtStatus();
    }
    // The data pointer is the address of this by-value parameter, which lives until Send has
    // returned.
    NTSTATUS Set(const GUID& set, ULONG id, ULONG value) { return Send(set, id, kSet, &value, sizeof value); }
};

// A host in its own process loads Asiolink through COM, the way workstations do, and streams a
// frame counter through it for a while at each size, on a machine paced by the wall clock.
void StreamThroughAsiolink(const demo::TourSetup& setup)
{
    using platform::Machine;
    // The wall clock paces this machine because the round trips are measured while audio runs. The
    // property tour below boots its own machine with the setup's default clock instead.
    Machine::Boot(setup.Machine(platform::ClockMode::RealTime));
    {
        sim::InstallPackage();
        sim::InstallAsiolink();
        sim::ForgetAsiolinkCaches();
        sim::LoadDriver();
        // Both objects live to the end of this block, so they are destroyed after the driver is
        // unloaded and before Machine::Shutdown.
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        if (!NT_SUCCESS(machine.PlugVantor8(u"00112233445566778899AABBCCDDEEFF", &plugged)))
            demo::Fail("the VANTOR 8 could not be plugged");
        else
        {
            vantor8::VirtualVantor8& device = machine.Function(0);
            device.SetLoopback(0, 0u);
            device.SetOutRecordLimit(0);
            // The driver's id of the VANTOR 8 and the instance it was plugged as.
            constexpr std::uint8_t kDeviceId[16] = {0x01, 0x02, 0x03, 0x04, 0x09, 0x12, 0x00, 0x00,
                                                    0x01, 0x00, 0x00, 0x00, 0xDE, 0xCA, 0xFB, 0xAD};
            // These bytes are the 32 hex digits given to PlugVantor8, taken two at a time: "00",
            // "11", "22" and on to "FF". Change one and the other must follow.
            constexpr std::uint8_t kInstance[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
            // Declared ahead of the host, so the listing is in place when Load runs and is
            // destroyed only after the host and its process.
            sim::ListedDevice listed(kDeviceId, kInstance);
            platform::Process process(platform::Bitness::Bits64);
            sim::AsioHost host(process);
            // A failed load does not return early. The result is kept, the loop below breaks at
            // its first pass, and the unload and unplug steps still run.
            const HRESULT created = host.Load();
            std::printf("  the device listed to the driver by a listing client library: %s\n",
                        listed.IsListed() ? "yes" : "no");
            std::printf("  CoCreateInstance of the package class: 0x%08X, driver \"%s\"\n",
                        static_cast<unsigned>(created), SUCCEEDED(created) ? host.DriverName().c_str() : "");
            for (ULONG frames : {64u, 256u, 1024u})
            {
                if (FAILED(created))
                    break;
                const sim::LoopbackReport r = host.RunLoopback(frames, 1500);
                // A size that brings nothing back has no trips to print, so the tour goes on with
                // the next size.
                if (!r.ok)
                {
                    std::printf("  %4u frames: nothing came back through the driver\n", frames);
                    continue;
                }
                const LONG reported = r.inputLatency + r.outputLatency;
                std::printf("  %4u frames: %llu switches, %llu missed halves; round trip measured %lld",
                            frames, static_cast<unsigned long long>(r.switches),
                            static_cast<unsigned long long>(r.missedHalves),
                            static_cast<long long>(r.shortestTrip));
                // One number is enough when the shortest and longest trips agree; otherwise the
                // line shows the range.
                if (r.longestTrip != r.shortestTrip)
                    std::printf(" to %lld", static_cast<long long>(r.longestTrip));
                // The division by 44.1 turns frames into milliseconds at 44100 Hz: 441 frames give
                // 10.00 ms. The difference is taken against the longest trip, so with 100 in, 120
                // out and a longest trip of 210 it prints +10.
                std::printf(" frames (%.2f ms), reported in %ld + out %ld = %ld (reported - measured: %+lld)\n",
                            r.shortestTrip / 44.1, static_cast<long>(r.inputLatency),
                            static_cast<long>(r.outputLatency), static_cast<long>(reported),
                            static_cast<long long>(reported - r.longestTrip));
            }
            host.Unload();
            machine.Unplug(plugged);
        }
        sim::UnloadDriver();
        sim::UninstallAsiolink();
    }
    Machine::Shutdown();
}
} // namespace

namespace demo
{
// Two machines run one after the other, and the first is shut down before StreamThroughAsiolink
// boots the second.
void AsioTour(const TourSetup& setup)
{
    using platform::Machine;
    std::printf("== ASIO-style client: a 32-bit host on the control filter\n");
    Machine::Boot(setup.Machine());
    {
        sim::InstallPackage();
        sim::LoadDriver();
        vantor8::VirtualVantor8 device;
        platform::usb::BusOptions options;
        options.completionDelay = 1500;
        options.completionJitter = 2500;
        // Held in an optional so that the teardown below can destroy the bus at a chosen point.
        // The device is declared before it and therefore outlives it on any path.
        std::optional<platform::usb::Bus> bus(std::in_place, options);
        sim::PluggedDevice plugged;
        sim::Plug(u"5&1a2b3c4d&0&1", &plugged, bus->Plug(device));
        platform::Process host(platform::Bitness::Bits32);
        {
            // The Win32 calls of the client are made inside this scope, and both of its handles
            // are closed before the scope ends and the device is pulled.
            win32::ProcessScope in(host);
            Client c{CreateFileW(plugged.controlPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)};
            std::printf("  CreateFileW on the control filter: %s\n",
                        c.device != INVALID_HANDLE_VALUE ? "open" : "failed");

            // The records start zeroed and the statuses of these reads are not looked at. A read
            // that fills nothing therefore prints an empty name and zeros, and a rate count of 0
            // skips the loop over rates.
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
                // The one kind of request here that needs the index sent along, hence the true at
                // the end.
                c.Send(PROPSETID_DeviceControl, device_control::kRateByIndex, kGet, &rate, sizeof rate, i,
                       true);
                std::printf("  rate %u: %u Hz%s\n", i, rate.rate,
                            i == rates.currentIndex ? " (current)" : "");
            }
            BufferSizeRecord sizes{};
            c.Send(PROPSETID_AsioTransport, asio_transport::kBufferSizes, kGet, &sizes, sizeof sizes);
            std::printf("  buffer sizes %u to %u by %u, preferred %u\n", sizes.minimum, sizes.maximum,
                        sizes.granularity, sizes.preferred);

            // Auto-reset and not signalled at first, so a successful wait further down can only
            // come from a signal raised after this line.
            HANDLE change = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            KSEVENT enable{PROPSETID_DeviceControl, device_control::kChangeEvent, KSEVENT_TYPE_ENABLE};
            // Laid out by hand as a 32-bit caller's event data: the notification type, a 4-byte
            // handle and two reserved words, 16 bytes in all. The handle is cut to a ULONG for
            // that reason.
            ULONG eventData[4] = {KSEVENTF_EVENT_HANDLE,
                                  static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(change)), 0, 0};
            DWORD got = 0;
            ::DeviceIoControl(c.device, IOCTL_KS_ENABLE_EVENT, &enable, sizeof enable, eventData,
                              sizeof eventData, &got, nullptr);
            // The event has to be enabled before the rate is set, or the change would go by
            // unheard.
            NTSTATUS status = c.Set(PROPSETID_DeviceControl, device_control::kSampleRate, 44100);
            // A timeout of 0 only polls, so "set" means that the event was already signalled when
            // the rate request had returned.
            std::printf("  set 44100 Hz: 0x%08X, change event %s\n", static_cast<unsigned>(status),
                        WaitForSingleObject(change, 0) == WAIT_OBJECT_0 ? "set" : "not set");
            CloseHandle(change);
            CloseHandle(c.device);
        }

        // The removal runs from the outside in: the device leaves the bus, its record is
        // unplugged, the bus is destroyed, and pending work drains before the driver is unloaded.
        bus->SurpriseRemove(plugged.physicalDevice);
        sim::Unplug(plugged);
        bus.reset();
        Machine::RunUntilIdle();
        sim::UnloadDriver();
    }
    Machine::Shutdown();

    // The 1.5 s in this text is the 1500 passed to RunLoopback, so the two must be changed
    // together.
    std::printf("== An ASIO host through Asiolink: outputs 1-2 cabled to inputs 1-2, each size streamed for\n"
                "   1.5 s of wall time; latencies as the host reads them after createBuffers\n");
    StreamThroughAsiolink(setup);
    std::printf("\n");
}
} // namespace demo
