/*
 * Boots a simulated kernel, installs the package and follows the driver from load to unload. The
 * main test plugs a device, compares the profile, filters and registry with what the virtual
 * hardware reports, then unplugs it while a handle is open and looks for anything left behind. The
 * last test destroys the machine with its device still plugged. Order matters throughout:
 * leftovers are counted only after the machine has gone and the kernel is idle.
 */
#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/DeviceProfile.h"
#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/Registry.h"
#include "Platform/Kernel/RegistryView.h"
#include "Simulation/Machine/CoreDoubles.h"
#include "Simulation/Machine/PluggedVantor8TestSupport.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <algorithm>
#include <optional>
#include <string>

using namespace platform;
using namespace platform::ks;

namespace
{
class MachineBoot : public platform::testing::KernelTest
{
};

TEST_F(MachineBoot, TheInstallerRecordsItsProductCodeAndThePackagesVersion)
{
    sim::InstallPackage();
    for (const Bitness bitness : {Bitness::Bits32, Bitness::Bits64})
        EXPECT_EQ(RegistryView(bitness).GetString(sim::kPackageKey, u"ProductCode"),
                  std::optional<std::u16string>(sim::kProductCode));
    // The key is built from kProductCode instead of taken from kUninstallKey, so the test fails if
    // the code spelled out in that constant ever differs from the product code.
    const std::u16string entry = std::u16string(u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion"
                                                u"\\Uninstall\\") + sim::kProductCode;
    EXPECT_EQ(RegistryView(Bitness::Bits64).GetString(entry, u"DisplayVersion"),
              std::optional<std::u16string>(Utf8ToUtf16(VANTOR_PACKAGE_VERSION)));
}

TEST_F(MachineBoot, DriverLoadsForTheVirtualVantor8AndUnplugLeavesNothingBehind)
{
    // Declared ahead of the machine and the load, so the filter factories handed to the driver
    // live until after UnloadDriver.
    sim::CoreDoubles core;
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(core.GetFilterFactories()), STATUS_SUCCESS);
    // A 32-bit process, to match the registry view that Plug writes "LastPath" to.
    Process host(Bitness::Bits32);
    {
        // The inner scope ends the machine, and its bus with it, before the leak checks that
        // follow.
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(u"5&1a2b3c4d&0&1", &plugged), STATUS_SUCCESS);
        ASSERT_NE(plugged.physicalDevice, nullptr);
        EXPECT_EQ(plugged.device->NextDeviceObject, plugged.physicalDevice) << "requests go to the bus";

        // The real core built the configurations from the device's descriptors; the doubles
        // only stand in for the filter factory code.
        EXPECT_EQ(core.Script().Count("core."), 0u);
        EXPECT_EQ(core.Script().Count("config."), 0u);
        DeviceProfile* profile = AVStreamDevice::FromKsDevice(plugged.device)->GetProfile();
        EXPECT_TRUE(profile->IsStarted());
        EXPECT_EQ(profile->GetVendorId(), 0x1209u);
        EXPECT_EQ(profile->GetProductId(), 0x0001u);
        EXPECT_EQ(profile->GetCurrentSampleRate(), 44100u) << "read from the device's clock";
        core::AudioConfiguration audio{};
        profile->GetStreamerConfiguration(&audio);
        EXPECT_EQ(audio.renderHardwareChannels, 4u);
        EXPECT_EQ(audio.captureHardwareChannels, 2u);

        // The configurations were built and published as filters.
        auto& described = core.Script().audioFiltersDescribed;
        // Looks for these four names in any order; further filters would not fail the test.
        for (const char16_t* name : {u"MultichannelO", u"Line 1/2O", u"Line 3/4O", u"Line 1/2I"})
            EXPECT_NE(std::find(described.begin(), described.end(), name), described.end()) << "audio filter";
        ASSERT_EQ(core.Script().midiFilters.size(), 1u);
        EXPECT_EQ(core.Script().midiFilters[0].kind, 2u);

        // The control filter's interface is there, and the installer's entry points at it.
        auto interfaces = Interfaces(plugged.device);
        auto control = std::find_if(interfaces.begin(), interfaces.end(),
                                    [](auto& i) { return i.category == ksguid::KSCATEGORY_TOPOLOGY; });
        ASSERT_NE(control, interfaces.end());
        EXPECT_TRUE(control->enabled);
        EXPECT_EQ(control->reference, u"{cbd765d0-3e45-4fce-807f-207e980055d5}");
        // The same path that Plug puts together: package key, device id text, "Instances" and the
        // instance name.
        const std::u16string instanceKey = std::u16string(sim::kPackageKey) +
                                           u"\\010203040912000001000000DECAFBAD\\Instances\\5&1a2b3c4d&0&1";
        auto lastPath = RegistryView(Bitness::Bits32).GetString(instanceKey, u"LastPath");
        ASSERT_TRUE(lastPath.has_value());
        EXPECT_EQ(*lastPath, control->path);

        // A 32-bit host finds the device as the ASIO driver does and keeps a handle open.
        HANDLE h = nullptr;
        ASSERT_EQ(OpenFilter(host, *lastPath, &h), STATUS_SUCCESS);
        // Simulated time has to pass before the port count is read. That value sits under the
        // device id's key, not under the instance.
        Machine::AdvanceMs(1000);
        EXPECT_EQ(RegistryView(Bitness::Bits32)
                      .GetDword(std::u16string(sim::kPackageKey) + u"\\010203040912000001000000DECAFBAD",
                                u"MidiRenderPortCount"),
                  1u);

        // Unplugging with h open splits the removal in two: the path stops opening at once, while
        // the device object lives on until CloseHandle, when the count goes from 1 to 0.
        machine.Unplug(plugged);
        EXPECT_EQ(LiveDevices(), 1u) << "the open handle keeps the device until it closes";
        HANDLE late = nullptr;
        EXPECT_EQ(OpenFilter(host, *lastPath, &late), STATUS_OBJECT_NAME_NOT_FOUND);
        host.CloseHandle(h);
        EXPECT_EQ(LiveDevices(), 0u);
    }
    // Work still queued could hold memory, so it is run to the end before the pool and the work
    // items are checked. The driver is still loaded here, so these checks cover what the device
    // left, not what unloading frees.
    Machine::RunUntilIdle();
    EXPECT_TRUE(Machine::LivePool().empty());
    EXPECT_EQ(Machine::LiveWorkItems(), 0u);
    EXPECT_EQ(host.LockedPages(), 0u);
    EXPECT_EQ(host.OpenHandles(), 0u);
    sim::UnloadDriver();
    EXPECT_FALSE(IsDriverLoaded());
}

// The fixture supplies a machine with one device already plugged, which the first expectation of
// the test confirms.
class MachineTeardown : public sim::testing::PluggedVantor8Test
{
};

// As a test that stops early leaves it: the device's surprise removal stops streaming through the
// bus, which must still be there.
TEST_F(MachineTeardown, AMachineGoingWithADeviceStillPluggedRemovesItFromTheDriverBeforeItsBus)
{
    EXPECT_EQ(LiveDevices(), 1u);
    // Runs the machine's destructor without an Unplug before it, so the device can only be removed
    // through the machine's own list.
    machine.reset();
    EXPECT_EQ(LiveDevices(), 0u);
    Machine::RunUntilIdle();
    EXPECT_EQ(Machine::LiveWorkItems(), 0u);
    // The fixture's own clean-up has to cope with a machine that is already gone, and the driver
    // must be unloaded after it.
    RemoveDevice();
    EXPECT_FALSE(IsDriverLoaded());
}
} // namespace
