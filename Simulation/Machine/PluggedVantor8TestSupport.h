// A GoogleTest fixture with the package installed, the driver loaded and a VANTOR 8 plugged, on a
// clock that moves while the test's thread waits (starting MIDI or a client library's reads wait
// for the device).
#pragma once

#include "Platform/Kernel/KernelTestSupport.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sim::testing
{
class PluggedVantor8Test : public platform::testing::KernelTest
{
protected:
    platform::MachineOptions Options() const override
    {
        platform::MachineOptions options;
        options.clock = platform::ClockMode::AutoAdvance;
        return options;
    }

    void SetUp() override
    {
        KernelTest::SetUp();
        sim::InstallPackage();
        InstallMore();
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        machine.emplace();
        ASSERT_EQ(machine->PlugVantor8(Instance(), &plugged), STATUS_SUCCESS);
    }
    // Fixtures with clients of the device close them first, then call this.
    void TearDown() override
    {
        RemoveDevice();
        KernelTest::TearDown();
    }

    // Unplugs the device and unloads the driver once nothing runs any more.
    void RemoveDevice()
    {
        if (machine)
            machine->Unplug(plugged);
        machine.reset();
        platform::Machine::RunUntilIdle();
        sim::UnloadDriver();
    }

    // The name the device is plugged, and recorded by the installer, under.
    virtual std::u16string Instance() const { return u"0001"; }
    // What else is installed before the driver loads.
    virtual void InstallMore() {}

    std::optional<sim::VantorMachine> machine;
    sim::PluggedDevice plugged;
};
} // namespace sim::testing
