// The panel's side of a machine with one VANTOR 8: the package installed, the driver loaded, the
// device plugged, and the installer's entries pointing at the built client library.
#pragma once

#include "Platform/Kernel/Format.h"
#include "Simulation/Machine/PluggedVantor8TestSupport.h"

#include <gtest/gtest.h>


namespace velnor_testing
{
class MachineWithVantor8 : public sim::testing::PluggedVantor8Test
{
protected:
    void InstallMore() override { sim::InstallClientLibrary(VELNOR_LIBRARY); }
};
} // namespace velnor_testing
