/*
 * Takes a simulated machine through one driver lifetime and prints what can be observed at each
 * stage. Control runs straight down: boot, install and load, plug a device, open its control
 * filter from a 32-bit process, let a second pass, unplug, close, unload, shut down. The nested
 * scopes set the teardown order, since each object is destroyed before the layer it was set up on
 * goes away. Status codes and counts go to the output as they are and nothing is returned to the
 * caller.
 */
#include "Simulation/Machine/CoreDoubles.h"
#include "Simulation/Machine/Demos.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/RegistryView.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <cstdio>
#include <string>

namespace
{
std::string NarrowPath(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

const char* CategoryName(const GUID& g)
{
    if (g == ksguid::KSCATEGORY_TOPOLOGY)
        return "topology";
    if (g == ksguid::KSCATEGORY_RENDER)
        return "render";
    if (g == ksguid::KSCATEGORY_CAPTURE)
        return "capture";
    if (g == ksguid::KSCATEGORY_AUDIO)
        return "audio";
    return "other";
}
} // namespace

namespace demo
{
void DriverTour(const TourSetup& setup)
{
    using platform::Machine;
    std::printf("== driver: load, plug a virtual VANTOR 8, list its filters, unplug\n");
    Machine::Boot(setup.Machine());
    {
        sim::CoreDoubles filters; // the filters a device publishes are made by these doubles
        sim::InstallPackage();
        std::printf("  DriverEntry: 0x%08X\n",
                    static_cast<unsigned>(sim::LoadDriver(filters.GetFilterFactories())));
        // Declared outside the device's scope because its locked pages and open handles are still
        // counted after the device objects are gone.
        platform::Process host(platform::Bitness::Bits32);
        {
            sim::VantorMachine machine;
            sim::PluggedDevice plugged;
            NTSTATUS status = machine.PlugVantor8(u"5&1a2b3c4d&0&1", &plugged);
            std::printf("  add and start: 0x%08X\n", static_cast<unsigned>(status));
            std::printf("  published filters:\n");
            for (auto& i : platform::ks::Interfaces(plugged.device))
                std::printf("    %-9s %s %s\n", CategoryName(i.category), i.enabled ? "enabled " : "disabled",
                            NarrowPath(i.path).c_str());
            HANDLE h = nullptr;
            status = platform::ks::OpenFilter(host, plugged.controlPath, &h);
            std::printf("  32-bit host opens the control filter: 0x%08X\n", static_cast<unsigned>(status));
            Machine::AdvanceMs(1000);
            auto ports =
                platform::RegistryView(platform::Bitness::Bits32)
                    .GetDword(std::u16string(sim::kPackageKey) + u"\\010203040912000001000000DECAFBAD",
                              u"MidiRenderPortCount");
            // An absent value prints "(none)", while a stored 0 prints "0".
            std::printf("  after 1 s: MidiRenderPortCount = %s\n",
                        ports ? std::to_string(*ports).c_str() : "(none)");
            // Unplugging comes before CloseHandle so that the two counts show the device list with
            // the handle still open and again once it is closed.
            machine.Unplug(plugged);
            std::printf("  unplugged with the handle open: %zu device(s) waiting for their handles\n",
                        platform::ks::LiveDevices());
            host.CloseHandle(h);
            std::printf("  handle closed: %zu device(s)\n", platform::ks::LiveDevices());
        }
        // Pending work is run out first, so the counts below don't include items that were merely
        // still queued.
        Machine::RunUntilIdle();
        std::printf("  left behind: %zu pool tag(s), %zu work item(s), %zu locked page(s), %zu handle(s)\n",
                    Machine::LivePool().size(), Machine::LiveWorkItems(), host.LockedPages(),
                    host.OpenHandles());
        sim::UnloadDriver();
    }
    // Runs after the block, so the process and the filter doubles are destroyed while the machine
    // is still up.
    Machine::Shutdown();
}
} // namespace demo
