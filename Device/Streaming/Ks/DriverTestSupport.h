// A booted machine with the package installed, the driver loaded and one VANTOR 8 added and
// started over the streaming-core doubles.
#pragma once

#include "Device/Streaming/Driver/DriverEntry.h"
#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/ControlFilter.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Simulation/Machine/CoreDoubles.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <vector>

namespace driver::testing
{
// A host with every audio filter of a device open, each handle with the control-change event
// enabled on a manual-reset event of its own.
class AudioFilterListeners
{
public:
    // Opens the enabled render and capture interfaces in the order the device lists them. The host
    // is kept by reference and must outlive this object, whose destructor closes handles through
    // it.
    AudioFilterListeners(PKSDEVICE device, platform::Process& host) : mHost(host)
    {
        for (const auto& i : platform::ks::Interfaces(device))
        {
            const bool stream =
                i.category == ksguid::KSCATEGORY_RENDER || i.category == ksguid::KSCATEGORY_CAPTURE;
            // Searching backwards from position 0 makes this a prefix test: a reference that
            // starts with "MIDI" is skipped, one that has it further in is not.
            if (i.enabled && stream && i.reference.rfind(u"MIDI", 0) != 0)
                Add(i.path);
        }
    }
    ~AudioFilterListeners()
    {
        for (const Listener& l : mListeners)
        {
            // The filter goes before the event, since its enabled notification refers to that
            // event.
            mHost.CloseHandle(l.filter);
            mHost.CloseHandle(l.event);
        }
    }
    // A copy would close the same handles a second time.
    AudioFilterListeners(const AudioFilterListeners&) = delete;
    AudioFilterListeners& operator=(const AudioFilterListeners&) = delete;

    // Another handle on the filter at path; its index.
    size_t Add(const std::u16string& path)
    {
        // The status starts as a failure and keeps that value when the filter does not open, so
        // Enabled shows a failed open too.
        Listener l{path, nullptr, mHost.CreateEvent(true, false), STATUS_UNSUCCESSFUL};
        if (NT_SUCCESS(platform::ks::OpenFilter(mHost, path, &l.filter)))
        {
            KSEVENT request{ksguid::KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                            KSEVENT_TYPE_ENABLE};
            KSEVENTDATA data{};
            data.NotificationType = KSEVENTF_EVENT_HANDLE;
            data.EventHandle.Event = l.event;
            l.enabled = platform::ks::DeviceIoControl(mHost, l.filter, IOCTL_KS_ENABLE_EVENT, &request,
                                                      sizeof request, &data, sizeof data);
        }
        // Recorded even when opening or enabling failed, which keeps indices in step with the
        // order of the Add calls.
        mListeners.push_back(l);
        return mListeners.size() - 1;
    }

    size_t Count() const { return mListeners.size(); }
    const std::u16string& PathOf(size_t i) const { return mListeners[i].path; }
    // Goes from the handle to its file object, whose FsContext holds the KS filter; null when the
    // handle names no object.
    PKSFILTER FilterOf(size_t i) const
    {
        auto* file = static_cast<PFILE_OBJECT>(mHost.ObjectOf(mListeners[i].filter));
        return file ? static_cast<PKSFILTER>(file->FsContext) : nullptr;
    }
    // The status of each enabling request.
    std::vector<NTSTATUS> Enabled() const
    {
        std::vector<NTSTATUS> out;
        for (const Listener& l : mListeners)
            out.push_back(l.enabled);
        return out;
    }
    // Whether each handle's event was set since the last look; the look resets them.
    std::vector<bool> TakeFired()
    {
        // Results follow listener order. The events are manual-reset, so several changes between
        // two looks show as a single true.
        std::vector<bool> fired;
        for (const Listener& l : mListeners)
        {
            fired.push_back(mHost.IsSignalled(l.event));
            mHost.ResetEvent(l.event);
        }
        return fired;
    }

private:
    // Add fills this by position, so the field order matters.
    struct Listener
    {
        std::u16string path;
        HANDLE filter;
        HANDLE event;
        NTSTATUS enabled;
    };
    platform::Process& mHost;
    std::vector<Listener> mListeners;
};

class DriverTest : public platform::testing::KernelTest
{
protected:
    // Adjusts the doubles before the device is plugged.
    virtual void Script(sim::CoreScript&) {}

    // The script is adjusted before the driver loads, so it is in force when the device starts. A
    // failed load ends SetUp there, leaving mPlugStatus unsuccessful and mPlugged without a
    // device.
    void SetUp() override
    {
        KernelTest::SetUp();
        Script(mCore.Script());
        sim::InstallPackage();
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        // Stored and not asserted, so a test can script a start that fails and check the status
        // itself.
        mPlugStatus = sim::Plug(u"0001", &mPlugged);
    }

    void TearDown() override
    {
        // A test may have removed the device itself, or SetUp may have stopped before plugging. A
        // device still present must go before the driver unloads.
        if (mPlugged.device && platform::ks::IsDevicePresent(mPlugged.device))
            platform::ks::RemoveDevice(mPlugged.device);
        sim::UnloadDriver();
        KernelTest::TearDown();
    }

    PKSDEVICE KsDevice() { return mPlugged.device; }
    AVStreamDevice* Device() { return AVStreamDevice::FromKsDevice(mPlugged.device); }
    sim::CoreScript& Core() { return mCore.Script(); }

    // A failed open marks the test as failed but does not stop it; the caller then gets whatever
    // handle OpenFilter left, null by default.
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
        // Each enabled interface adds 1 and each disabled one 0.
        for (auto& i : platform::ks::Interfaces(KsDevice()))
            n += i.enabled;
        return n;
    }

    // Built with the fixture and destroyed after TearDown, so the doubles outlast the driver that
    // runs on them.
    sim::CoreDoubles mCore;
    sim::PluggedDevice mPlugged;
    NTSTATUS mPlugStatus = STATUS_UNSUCCESSFUL;
};
} // namespace driver::testing
