// A booted machine with the package installed, the driver loaded and one VANTOR 8 added and
// started over the streaming-core doubles.
#pragma once

#include "Device/Streaming/Driver/DriverEntry.h"
#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/ControlFilter.h"
#include "Simulation/Machine/CoreDoubles.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Simulation/Machine/SimulatedMachine.h"

namespace driver::testing
{
class DriverTest : public platform::testing::KernelTest
{
protected:
    // Adjusts the doubles before the device is plugged.
    virtual void Script(sim::CoreScript&) {}

    void SetUp() override
    {
        KernelTest::SetUp();
        Script(mCore.Script());
        sim::InstallPackage();
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        mPlugStatus = sim::Plug(u"0001", &mPlugged);
    }

    void TearDown() override
    {
        if (mPlugged.device && platform::ks::IsDevicePresent(mPlugged.device))
            platform::ks::RemoveDevice(mPlugged.device);
        sim::UnloadDriver();
        KernelTest::TearDown();
    }

    PKSDEVICE KsDevice() { return mPlugged.device; }
    AVStreamDevice* Device() { return AVStreamDevice::FromKsDevice(mPlugged.device); }
    sim::CoreScript& Core() { return mCore.Script(); }

    HANDLE OpenControl(platform::Process& process)
    {
        HANDLE h = nullptr;
        EXPECT_EQ(platform::ks::OpenFilter(process, mPlugged.controlPath, &h), STATUS_SUCCESS);
        return h;
    }

    PKSFILTER FilterOf(platform::Process& process, HANDLE h)
    {
        auto* file = static_cast<PFILE_OBJECT>(process.ObjectOf(h));
        return file ? static_cast<PKSFILTER>(file->FsContext) : nullptr;
    }

    size_t EnabledInterfaces()
    {
        size_t n = 0;
        for (auto& i : platform::ks::Interfaces(KsDevice()))
            n += i.enabled;
        return n;
    }

    sim::CoreDoubles mCore;
    sim::PluggedDevice mPlugged;
    NTSTATUS mPlugStatus = STATUS_UNSUCCESSFUL;
};
} // namespace driver::testing
