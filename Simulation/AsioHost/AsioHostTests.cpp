#include "Simulation/AsioHost/AsioHost.h"

#include "Device/ASIO/Common/TestLibrary/ListingVelnor.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/Com/ComServers.h"
#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/RegistryView.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/KernelStreaming/Ks.h"
#include "Platform/Usb/UsbBus.h"
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using platform::Bitness;

constexpr CLSID kPackageClsid{0xcbd765d0, 0x3e45, 0x4fce, {0x80, 0x7f, 0x20, 0x7e, 0x98, 0x00, 0x55, 0xd5}};

class AsioHostOnTheMachine : public platform::testing::KernelTest
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        sim::InstallPackage();
        sim::InstallAsiolink();
        // The loader cannot always unmap the driver's module once the host has freed it, and the
        // module keeps what it looked up (the client library's path, its name) for its life:
        // every test starts from the caches of a fresh load.
        const HMODULE driver = LoadLibraryW(platform::Utf8ToUtf16(ASIOLINK_IMAGE).c_str());
        ASSERT_NE(driver, nullptr);
        const auto reset = reinterpret_cast<void (*)()>(GetProcAddress(driver, "ResetAsiolinkCachesForTests"));
        ASSERT_NE(reset, nullptr);
        reset();
        FreeLibrary(driver);
    }
    void TearDown() override
    {
        sim::UninstallAsiolink();
        EXPECT_EQ(com::LoadedServerCount(), 0u) << "the driver's module was left loaded";
        KernelTest::TearDown();
    }
};

} // namespace

namespace
{
// The instance name doubles as the 32 digits the registry entry is kept under.
constexpr char16_t kInstance[] = u"00112233445566778899AABBCCDDEEFF";
constexpr listing_velnor::Device kVantor8{
    {0x01, 0x02, 0x03, 0x04, 0x09, 0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xDE, 0xCA, 0xFB, 0xAD},
    {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};

// The client library the package names, here the tests' listing one.
class WithTheClientLibrary : public AsioHostOnTheMachine
{
protected:
    void SetUp() override
    {
        AsioHostOnTheMachine::SetUp();
        const std::string file = LISTING_VELNOR;
        const size_t slash = file.rfind('/');
        const std::u16string key =
            u"\\Registry\\Machine\\Software\\Quenmark\\Audio\\Drivers\\{cbd765d0-3e45-4fce-807f-207e980055d5}";
        platform::RegistryView view(Bitness::Bits64);
        view.SetString(key, u"SoftwarePath", platform::Utf8ToUtf16(file.substr(0, slash)));
        view.SetString(key, u"DeviceInterfaceLib", platform::Utf8ToUtf16(file.substr(slash + 1)));
        mLibrary = LoadLibraryW(platform::Utf8ToUtf16(file).c_str());
        ASSERT_NE(mLibrary, nullptr);
        mList = reinterpret_cast<listing_velnor::ListFn>(GetProcAddress(mLibrary, "ListingVelnor_List"));
        mConnections =
            reinterpret_cast<listing_velnor::ConnectionsFn>(GetProcAddress(mLibrary, "ListingVelnor_Connections"));
        ASSERT_NE(mList, nullptr);
    }
    void TearDown() override
    {
        mList(nullptr, 0);
        FreeLibrary(mLibrary);
        AsioHostOnTheMachine::TearDown();
    }

    HMODULE mLibrary = nullptr;
    listing_velnor::ListFn mList = nullptr;
    listing_velnor::ConnectionsFn mConnections = nullptr;
};

TEST_F(WithTheClientLibrary, AHostFindsAPluggedVantor8ThroughTheLibraryAndInitialises)
{
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(kInstance, &plugged), STATUS_SUCCESS);
        mList(&kVantor8, 1);
        platform::Process process(Bitness::Bits64);
        // The shared storage library keeps objects of its own in the first process that uses it:
        // each driver's lifetime must leave the process as the one before left it.
        std::vector<size_t> handlesAfter;
        for (int round = 0; round < 2; ++round)
        {
            sim::AsioHost host(process);
            ASSERT_EQ(host.Load(), S_OK);
            EXPECT_EQ(mConnections(), 1) << "the device's changes are reported to the driver";
            auto calls = host.RunPublishedOrder(0);
            ASSERT_GE(calls.size(), 3u);
            EXPECT_EQ(calls[0].name, "init");
            EXPECT_EQ(calls[0].result, ASIOTrue);
            EXPECT_EQ(calls[2].name, "getDriverVersion");
            EXPECT_GT(calls[2].result, 0);
            EXPECT_EQ(host.ErrorMessage(), "");
            host.Unload();
            EXPECT_EQ(mConnections(), 0) << "disconnected before the driver went";
            handlesAfter.push_back(process.OpenHandles());
        }
        EXPECT_EQ(handlesAfter[0], handlesAfter[1]);
        machine.Unplug(plugged);
    }
    sim::UnloadDriver();
}

class HostOnTheAutomaticClock : public WithTheClientLibrary
{
protected:
    platform::MachineOptions Options() const override
    {
        platform::MachineOptions options;
        options.clock = platform::ClockMode::AutoAdvance;
        return options;
    }
};

// A host streams while another program, as the panel's model does, sets the driver's buffer size
// through the control filter: the host is told, resets and streams on at the new size.
class HostBesideThePanel : public HostOnTheAutomaticClock
{
protected:
    // The panel's write, from a process of its own.
    static NTSTATUS SetDriverBufferSize(const sim::PluggedDevice& plugged, ULONG frames)
    {
        platform::Process panel(Bitness::Bits32);
        HANDLE filter = nullptr;
        NTSTATUS status = platform::ks::OpenFilter(panel, plugged.controlPath, &filter);
        if (!NT_SUCCESS(status))
            return status;
        control::PropertyRequest request{control::PROPSETID_DeviceControl, control::device_control::kBufferSize,
                                         control::kSet};
        status = platform::ks::DeviceIoControl(panel, filter, IOCTL_KS_PROPERTY, &request, sizeof request, &frames,
                                               sizeof frames);
        panel.CloseHandle(filter);
        return status;
    }
};

TEST_F(HostBesideThePanel, ABufferSizeAnotherProgramSetsMakesTheHostResetAndStreamAtIt)
{
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(kInstance, &plugged), STATUS_SUCCESS);
        machine.Function(0).SetOutRecordLimit(0);
        mList(&kVantor8, 1);
        platform::Process process(Bitness::Bits64);
        sim::AsioHost host(process);
        ASSERT_EQ(host.Load(), S_OK);
        sim::LoopbackReport report;
        std::atomic<bool> stop{false};
        std::thread streaming([&] { report = host.RunLoopback(256, 20000, &stop); });
        // A loaded machine may be slow to stream: what counts is that it streams, before and after.
        const auto streamed = [&](unsigned starts) {
            for (int i = 0; i < 2000 && (host.LoopbackStarts() < starts || host.LoopbackStreamSwitches() < 2); ++i)
                Sleep(10);
        };
        streamed(1);
        EXPECT_EQ(SetDriverBufferSize(plugged, 496), STATUS_SUCCESS);
        streamed(2);
        stop = true;
        streaming.join();
        host.Unload();
        machine.Unplug(plugged);

        ASSERT_EQ(report.resets.size(), 1u);
        const sim::HostReset& reset = report.resets[0];
        EXPECT_EQ(reset.selector, kAsioBufferSizeChange);
        EXPECT_EQ(reset.value, 496);
        EXPECT_EQ(reset.size, 496) << "as the host read it back";
        EXPECT_EQ(reset.rate, 44100.0);
        EXPECT_TRUE(reset.restarted);
        EXPECT_GT(reset.switchesBefore, 0u) << "streaming before";
        EXPECT_GT(report.switches, reset.switchesBefore) << "and after";
        // The host's thread is not waited for in this clock: whether it kept up is the tour's.
        int sizeChanges = 0;
        for (const sim::AsioCallback& callback : host.Callbacks())
            sizeChanges += callback.kind == sim::AsioCallback::Kind::Message && callback.selector == kAsioBufferSizeChange;
        EXPECT_EQ(sizeChanges, 1) << "told once";
    }
    sim::UnloadDriver();
}

// What the host hears is told as it hears it, in order: the driver's message, then the stream
// the host made again in answer. A host that cannot take a new size is asked to reset instead.
TEST_F(HostBesideThePanel, TheHostTellsEachMessageAndItsAnswerAsTheyHappen)
{
    using Kind = sim::HostNews::Kind;
    struct Told
    {
        Kind kind;
        LONG selector;
        LONG size; // of a restart
    };
    struct Case
    {
        bool takesNewSizes;
        ULONG size; // each case its own: the driver keeps the size the case before set
        std::vector<Told> told;
    };
    const Case cases[] = {
        {true, 496, {{Kind::Message, kAsioBufferSizeChange, 0}, {Kind::Restarted, kAsioBufferSizeChange, 496}}},
        {false,
         352,
         {{Kind::Message, kAsioBufferSizeChange, 0},
          {Kind::Message, kAsioResetRequest, 0},
          {Kind::Restarted, kAsioResetRequest, 352}}},
    };
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.takesNewSizes ? "a host that takes new sizes" : "a host that resets");
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(kInstance, &plugged), STATUS_SUCCESS);
        machine.Function(0).SetOutRecordLimit(0);
        mList(&kVantor8, 1);
        platform::Process process(Bitness::Bits64);
        sim::AsioHost host(process);
        host.AnswerTimeInfo(c.takesNewSizes);
        ASSERT_EQ(host.Load(), S_OK);
        std::vector<sim::HostNews> news;
        sim::LoopbackReport report;
        std::atomic<bool> stop{false};
        std::thread streaming([&] {
            report = host.RunLoopback(256, 20000, &stop, [&](const sim::HostNews& n) { news.push_back(n); });
        });
        const auto streamed = [&](unsigned starts) {
            for (int i = 0; i < 2000 && (host.LoopbackStarts() < starts || host.LoopbackStreamSwitches() < 2); ++i)
                Sleep(10);
        };
        streamed(1);
        EXPECT_EQ(SetDriverBufferSize(plugged, c.size), STATUS_SUCCESS);
        streamed(2);
        stop = true;
        streaming.join();
        host.Unload();
        machine.Unplug(plugged);
        mList(nullptr, 0);

        // A host that is late on this clock also hears resync requests and misses halves.
        std::vector<sim::HostNews> heard;
        for (const sim::HostNews& n : news)
            if (n.kind == Kind::Restarted ||
                (n.kind == Kind::Message && (n.selector == kAsioBufferSizeChange || n.selector == kAsioResetRequest)))
                heard.push_back(n);
        ASSERT_EQ(heard.size(), c.told.size());
        for (std::size_t i = 0; i < heard.size(); ++i)
        {
            EXPECT_EQ(heard[i].kind, c.told[i].kind) << i;
            EXPECT_EQ(heard[i].selector, c.told[i].selector) << i;
            if (heard[i].kind == Kind::Restarted)
            {
                EXPECT_TRUE(heard[i].restarted);
                EXPECT_EQ(heard[i].size, c.told[i].size);
                EXPECT_EQ(heard[i].rate, 44100.0);
                EXPECT_NE(sim::DescribeHostNews(heard[i]).find("streams at " + std::to_string(c.size) + " frames, 44100 Hz"),
                          std::string::npos)
                    << sim::DescribeHostNews(heard[i]);
            }
        }
        EXPECT_EQ(heard[0].value, static_cast<LONG>(c.size));
        EXPECT_EQ(sim::DescribeHostNews(heard[0]),
                  "the host heard kAsioBufferSizeChange (" + std::to_string(c.size) + " frames)");
        EXPECT_EQ(heard.size() - 1, report.resets.size() + (c.takesNewSizes ? 0u : 1u));
    }
    sim::UnloadDriver();
}

// Halves lost while the cable is out are told once a second at most, with how many there were.
TEST_F(HostBesideThePanel, TheHostTellsTheHalvesItMissedOnceASecond)
{
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(kInstance, &plugged), STATUS_SUCCESS);
        machine.Function(0).SetOutRecordLimit(0);
        machine.Function(0).SetLoopback(0, 0u);
        mList(&kVantor8, 1);
        platform::Process process(Bitness::Bits64);
        sim::AsioHost host(process);
        ASSERT_EQ(host.Load(), S_OK);
        std::vector<sim::HostNews> news;
        sim::LoopbackReport report;
        std::atomic<bool> stop{false};
        std::thread streaming([&] {
            report = host.RunLoopback(64, 60000, &stop, [&](const sim::HostNews& n) { news.push_back(n); });
        });
        const auto switches = [&](std::uint64_t more) {
            const std::uint64_t until = host.LoopbackStreamSwitches() + more;
            for (int i = 0; i < 2000 && host.LoopbackStreamSwitches() < until; ++i)
                Sleep(10);
        };
        switches(8);
        for (int cut = 0; cut < 3; ++cut)
        {
            machine.Function(0).SetLoopback(0, std::nullopt);
            switches(4);
            machine.Function(0).SetLoopback(0, 0u);
            switches(8);
        }
        stop = true;
        streaming.join();
        host.Unload();
        machine.Unplug(plugged);

        EXPECT_GE(report.missedHalves, 3u) << "a gap at each cut";
        std::uint64_t told = 0;
        std::vector<DWORD> when;
        for (const sim::HostNews& n : news)
            if (n.kind == sim::HostNews::Kind::MissedHalves)
            {
                EXPECT_GT(n.count, 0u);
                told += n.count;
                when.push_back(n.at);
            }
        EXPECT_EQ(told, report.missedHalves) << "every missed half told";
        // The last may come sooner: the run's end tells what is left.
        for (std::size_t i = 1; i + 1 < when.size(); ++i)
            EXPECT_GE(when[i] - when[i - 1], 1000u) << i;
    }
    sim::UnloadDriver();
}

// On the automatic clock time moves whenever the machine's own threads are idle, also while the
// host's thread is inside the driver sending the first transfers: they reach the bus after the
// frames they were built for, and the bus refuses them. The refusal, as one of the bus's own
// answers, stands for that here, every time.
TEST_F(HostOnTheAutomaticClock, TheFirstSwitchComesWhenTheBusRefusesATransferWhileTheStreamsStart)
{
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(kInstance, &plugged), STATUS_SUCCESS);
        mList(&kVantor8, 1);
        platform::Process process(Bitness::Bits64);
        sim::AsioHost host(process);
        ASSERT_EQ(host.Load(), S_OK);
        machine.UsbBus().RefuseStartFrames(plugged.physicalDevice, 1);
        const std::vector<sim::AsioCall> calls = host.RunPublishedOrder(3);
        host.Unload();
        machine.Unplug(plugged);

        ASSERT_EQ(calls.size(), 9u);
        EXPECT_EQ(calls[6].name, "start");
        EXPECT_EQ(calls[6].result, ASE_OK);
        int switches = 0;
        for (const sim::AsioCallback& callback : host.Callbacks())
            switches += callback.kind == sim::AsioCallback::Kind::BufferSwitchTimeInfo ||
                        callback.kind == sim::AsioCallback::Kind::BufferSwitch;
        EXPECT_GE(switches, 3) << "the streams were restarted";
    }
    sim::UnloadDriver();
}

TEST_F(WithTheClientLibrary, ADeviceListedWithoutItsRegistryEntryIsNotUsed)
{
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(u"5&1a2b3c4d&0&1", &plugged), STATUS_SUCCESS);
        mList(&kVantor8, 1);
        platform::Process process(Bitness::Bits64);
        sim::AsioHost host(process);
        ASSERT_EQ(host.Load(), S_OK);
        auto calls = host.RunPublishedOrder(0);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].result, ASIOFalse);
        EXPECT_EQ(host.ErrorMessage(), "No hardware was found.");
        host.Unload();
        machine.Unplug(plugged);
    }
    sim::UnloadDriver();
}
} // namespace

namespace
{
using platform::Bitness;

TEST_F(AsioHostOnTheMachine, WithNoDeviceTheDriverIsMadeButInitFailsWithItsText)
{
    platform::Process process(Bitness::Bits64);
    sim::AsioHost host(process);
    ASSERT_EQ(host.Load(), S_OK);
    ASSERT_NE(host.Driver(), nullptr);
    EXPECT_EQ(host.DriverName(), "VANTOR 8 ASIO");
    auto calls = host.RunPublishedOrder(0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "init");
    EXPECT_EQ(calls[0].result, ASIOFalse);
    EXPECT_EQ(host.ErrorMessage(), "No hardware was found.");
    EXPECT_TRUE(host.Callbacks().empty());
    host.Unload();
    EXPECT_EQ(process.OpenHandles(), 0u);
}

TEST_F(AsioHostOnTheMachine, AServerLockKeepsTheDriverLoadedAfterTheHostReleasedIt)
{
    platform::Process process(Bitness::Bits64);
    win32::ProcessScope in(process);
    void* object = nullptr;
    ASSERT_EQ(CoGetClassObject(kPackageClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object), S_OK);
    auto* factory = static_cast<IClassFactory*>(object);
    factory->LockServer(TRUE);
    void* driver = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kPackageClsid, &driver), S_OK);
    factory->Release();
    static_cast<IASIO*>(driver)->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(com::LoadedServerCount(), 1u) << "locked";
    ASSERT_EQ(CoGetClassObject(kPackageClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object), S_OK);
    factory = static_cast<IClassFactory*>(object);
    factory->LockServer(FALSE);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(com::LoadedServerCount(), 0u);
}

TEST_F(AsioHostOnTheMachine, AClassWithoutAServerOrWithAMissingFileIsRefused)
{
    platform::Process process(Bitness::Bits64);
    sim::AsioHost host(process);
    sim::UninstallAsiolink();
    EXPECT_EQ(host.Load(), REGDB_E_CLASSNOTREG);
    com::RegisterInprocServer(kPackageClsid, u"/nowhere/libAsiolink.so", Bitness::Bits64);
    EXPECT_EQ(host.Load(), CO_E_DLLNOTFOUND);
    EXPECT_EQ(host.Driver(), nullptr);
}
} // namespace
