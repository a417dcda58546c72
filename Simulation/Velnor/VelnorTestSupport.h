// The panel's side of a machine with one VANTOR 8: the package installed, the driver loaded, the
// device plugged, and the installer's entries pointing at the built client library.
#pragma once

#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velnor_testing
{
class MachineWithVantor8 : public platform::testing::KernelTest
{
protected:
    // The library's thread reads properties that go to the device: time moves when it waits.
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
        sim::InstallClientLibrary(VELNOR_LIBRARY);
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        machine.emplace();
        ASSERT_EQ(machine->PlugVantor8(Instance(), &plugged), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (machine)
            machine->Unplug(plugged);
        machine.reset();
        platform::Machine::RunUntilIdle();
        sim::UnloadDriver();
        KernelTest::TearDown();
    }

    // The name the device is plugged, and recorded by the installer, under.
    virtual std::u16string Instance() const { return u"0001"; }

    std::optional<sim::VantorMachine> machine;
    sim::PluggedDevice plugged;
};
} // namespace velnor_testing
