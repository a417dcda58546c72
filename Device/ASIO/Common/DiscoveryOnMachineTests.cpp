// Discovery against the real driver on the simulated machine: a plugged VANTOR 8's control filter
// found through the registry entry the installer writes, opened and asked from a host process.
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/SystemEnvironment.h"

#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Velnor/VelnorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace asiolink;
using namespace asiolink::test;

// The instance name doubles as the 32 digits the registry entry is kept under.
constexpr char16_t kInstance[] = u"00112233445566778899AABBCCDDEEFF";
constexpr std::uint8_t kInstanceBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// The driver's device id of the VANTOR 8 (vendor 0x1209, product 0x0001).
constexpr std::uint8_t kDeviceBytes[16] = {0x01, 0x02, 0x03, 0x04, 0x09, 0x12, 0x00, 0x00,
                                           0x01, 0x00, 0x00, 0x00, 0xDE, 0xCA, 0xFB, 0xAD};

class DiscoveryOnTheMachine : public platform::testing::KernelTest
{
};

// The plugged VANTOR 8 as the client library lists it.
ListedDevice ListedVantor8()
{
    ListedDevice listed{MakeDeviceIdRecord(1), {}, {}};
    std::memcpy(listed.deviceId, kDeviceBytes, 16);
    std::memcpy(listed.instanceId, kInstanceBytes, 16);
    return listed;
}

TEST_F(DiscoveryOnTheMachine, APluggedVantor8IsOpenedJoinedAndInitialised)
{
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(kInstance, &plugged), STATUS_SUCCESS);

        FakeLibraries libraries;
        libraries.state.listed.push_back(ListedVantor8());
        SystemDeviceIo io;
        SystemPackageRegistry registry;

        platform::Process host(platform::Bitness::Bits64);
        {
            win32::ProcessScope in(host);
            auto* asio = new BrevikASIO(nullptr, {&io, &registry, &libraries});
            asio->NonDelegatingAddRef();
            EXPECT_TRUE(asio->IsInitialised());
            EXPECT_EQ(asio->DeviceCount(), 1u);
            EXPECT_EQ(asio->TotalInputs(), 2u);
            EXPECT_EQ(asio->TotalOutputs(), 4u);
            EXPECT_EQ(asio->CurrentSampleRate(), 44100.0);
            EXPECT_GT(asio->CommonBufferSize(), 0u);
            EXPECT_EQ(asio->init(nullptr), ASIOTrue);
            EXPECT_GT(asio->getDriverVersion(), 0);
            asio->NonDelegatingRelease();
        }
        EXPECT_EQ(host.OpenHandles(), 0u) << "the filter and the notification event are closed";
        machine.Unplug(plugged);
    }
    sim::UnloadDriver();
}
} // namespace

namespace
{
TEST_F(DiscoveryOnTheMachine, UnpluggingTheDeviceClosesTheObjectsConnectionsFromItsNotificationThread)
{
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(kInstance, &plugged), STATUS_SUCCESS);
        FakeLibraries libraries;
        libraries.state.listed.push_back(ListedVantor8());
        SystemDeviceIo io;
        SystemPackageRegistry registry;

        platform::Process host(platform::Bitness::Bits64);
        win32::ProcessScope in(host);
        auto* asio = new BrevikASIO(nullptr, {&io, &registry, &libraries});
        asio->NonDelegatingAddRef();
        ASSERT_TRUE(asio->IsInitialised());
        ASSERT_TRUE(asio->Slot(0).IsOpen());
        machine.Unplug(plugged);
        // The driver sets the registered event; the object's own thread closes the connections.
        for (int i = 0; i < 100000 && asio->Slot(0).IsOpen(); ++i)
            Sleep(1);
        EXPECT_FALSE(asio->Slot(0).IsOpen());
        EXPECT_FALSE(asio->Slot(0).inUse);
        EXPECT_EQ(asio->getDriverVersion(), 0) << "requests on a closed slot fail";
        asio->NonDelegatingRelease();
        EXPECT_EQ(host.OpenHandles(), 0u);
    }
    sim::UnloadDriver();
}
} // namespace

namespace
{
// The built client library in place of the one the registry names: the path found first is kept
// for the module's life, so another test's registry may have set it already.
class BuiltClientLibrary final : public ClientLibraries
{
public:
    std::unique_ptr<ClientLibrary> Make(const char*) override
    {
        return SystemEnvironment().libraries->Make(VELNOR_LIBRARY);
    }
};

class DiscoveryThroughTheClientLibrary : public velnor_testing::MachineWithVantor8
{
protected:
    std::u16string Instance() const override { return kInstance; }
};

TEST_F(DiscoveryThroughTheClientLibrary, TheClientLibraryListsThePluggedVantor8AndTheObjectOpensIt)
{
    BuiltClientLibrary library;
    Environment environment = SystemEnvironment();
    environment.libraries = &library;

    platform::Process host(platform::Bitness::Bits64);
    {
        win32::ProcessScope in(host);
        auto* asio = new BrevikASIO(nullptr, environment);
        asio->NonDelegatingAddRef();
        EXPECT_TRUE(asio->IsInitialised());
        EXPECT_EQ(asio->DeviceCount(), 1u);
        EXPECT_TRUE(asio->Slot(0).IsOpen());
        EXPECT_EQ(asio->TotalInputs(), 2u);
        EXPECT_EQ(asio->TotalOutputs(), 4u);
        EXPECT_EQ(asio->init(nullptr), ASIOTrue);
        asio->NonDelegatingRelease();
    }
}
} // namespace
