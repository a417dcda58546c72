// A machine with the driver and one virtual VANTOR 8 on a bus of its own, for the benchmarks that
// stream through the driver.
#pragma once

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <optional>
#include <string>

namespace bench
{
struct MachineRig
{
    explicit MachineRig(platform::ClockMode clock, const std::u16string& instance = u"0001",
                        std::optional<platform::Pacing> pacing = {})
    {
        platform::MachineOptions options;
        options.clock = clock;
        if (pacing)
            options.pacing = *pacing;
        platform::Machine::Boot(options);
        sim::InstallPackage();
        sim::LoadDriver();
        origin = platform::Machine::Now();
        bus.emplace();
        ok = NT_SUCCESS(sim::Plug(instance, &plugged, bus->Plug(device)));
        device.SetOutRecordLimit(0);
    }
    ~MachineRig()
    {
        bus->SurpriseRemove(plugged.physicalDevice);
        sim::Unplug(plugged);
        bus.reset();
        platform::Machine::RunUntilIdle();
        sim::UnloadDriver();
        platform::Machine::Shutdown();
    }
    MachineRig(const MachineRig&) = delete;
    MachineRig& operator=(const MachineRig&) = delete;

    vantor8::VirtualVantor8 device;
    std::optional<platform::usb::Bus> bus;
    LONGLONG origin = 0; // the kernel clock at the start of bus frame 0
    sim::PluggedDevice plugged;
    bool ok = false;
};
} // namespace bench
