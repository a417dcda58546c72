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

#include <optional>


namespace
{
using namespace asiolink;
using namespace asiolink::test;

// The driver on a plugged VANTOR 8, which the listing library names, and a host process.
class DiscoveryOnTheMachine : public platform::testing::KernelTest
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        sim::InstallPackage();
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        machine.emplace();
        ASSERT_EQ(machine->PlugVantor8(kVantor8Instance, &plugged), STATUS_SUCCESS);
        libraries.state.listed.push_back(ListedVantor8());
        host.emplace(platform::Bitness::Bits64);
    }
    void TearDown() override
    {
        host.reset();
        if (machine && plugged.device)
            Unplug();
        machine.reset();
        sim::UnloadDriver();
        KernelTest::TearDown();
    }
    void Unplug()
    {
        machine->Unplug(plugged);
        plugged.device = nullptr;
    }
    BrevikASIO* NewObject() { return new BrevikASIO(nullptr, {&io, &registry, &libraries}); }

    std::optional<sim::VantorMachine> machine;
    sim::PluggedDevice plugged;
    FakeLibraries libraries;
    SystemDeviceIo io;
    SystemPackageRegistry registry;
    std::optional<platform::Process> host;
};

TEST_F(DiscoveryOnTheMachine, APluggedVantor8IsOpenedJoinedAndInitialised)
{
    {
        win32::ProcessScope in(*host);
        auto* asio = NewObject();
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
    EXPECT_EQ(host->OpenHandles(), 0u) << "the filter and the notification event are closed";
}

TEST_F(DiscoveryOnTheMachine, UnpluggingTheDeviceClosesTheObjectsConnectionsFromItsNotificationThread)
{
    win32::ProcessScope in(*host);
    auto* asio = NewObject();
    asio->NonDelegatingAddRef();
    ASSERT_TRUE(asio->IsInitialised());
    ASSERT_TRUE(asio->Slot(0).IsOpen());
    Unplug();
    // The driver sets the registered event; the object's own thread closes the connections.
    for (int i = 0; i < 100000 && asio->Slot(0).IsOpen(); ++i)
        Sleep(1);
    EXPECT_FALSE(asio->Slot(0).IsOpen());
    EXPECT_FALSE(asio->Slot(0).inUse);
    EXPECT_EQ(asio->getDriverVersion(), 0) << "requests on a closed slot fail";
    asio->NonDelegatingRelease();
    EXPECT_EQ(host->OpenHandles(), 0u);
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
    std::u16string Instance() const override { return kVantor8Instance; }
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
