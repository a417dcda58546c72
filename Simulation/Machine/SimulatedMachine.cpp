/*
 * Stands in for the installer, the system's driver loader and the USB port. The install functions
 * write registry keys, and each LoadDriver picks a start routine and hands it to the platform
 * together with the service key. Plug adds and starts one device and records its control path, and
 * the free Unplug takes it away again. VantorMachine wraps those two with a bus and keeps a list
 * of what is still plugged, so that its destructor can finish the job.
 */
#include "Simulation/Machine/SimulatedMachine.h"

#include "Device/Streaming/Driver/DriverEntry.h"
#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/DeviceProfile.h"
#include "Device/Streaming/Ks/Driver.h"
#include "Device/Streaming/Ks/StreamingCore.h"
#include "Platform/Kernel/DriverImage.h"
#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/RegistryView.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <algorithm>

namespace sim
{
namespace
{
constexpr platform::Bitness k32 = platform::Bitness::Bits32;
constexpr platform::Bitness k64 = platform::Bitness::Bits64;

// What the next start hands the driver: the entry the platform calls takes no more than the
// driver object and the registry path.
core::StreamingCoreFactory* gStartCore;
// The start routines read these globals, so each has to be set before platform::ks::LoadDriver is
// called.
core::FilterFactories* gStartFilters;

NTSTATUS StartOnDoubles(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    return StartDriver(driverObject, registryPath, gStartCore, nullptr);
}

NTSTATUS StartOnEngine(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    return engine::StartDriverOnEngine(driverObject, registryPath, gStartFilters);
}
} // namespace

void InstallPackage()
{
    platform::RegistryView view32(k32), view64(k64);
    const std::u16string key = kPackageKey;
    // The driver name and the panel program go only into the 32-bit view; the loop below writes
    // the entries both views share.
    view32.SetString(key, u"DriverName", u"VANTOR 8");
    view32.SetString(key, u"ControlPanelApp", u"Panel.exe");
    for (auto* view : {&view32, &view64})
    {
        view->SetString(key, u"SoftwarePath", u"C:\\Program Files\\Quenmark\\VANTOR 8");
        view->SetString(key, u"DeviceInterfaceLib", u"Velnor.dll");
        view->SetString(key, u"ProductCode", kProductCode);
    }
    view64.SetString(kUninstallKey, u"DisplayVersion", platform::Utf8ToUtf16(VANTOR_PACKAGE_VERSION));
    platform::Registry::SetString(kServiceKey, u"ImagePath", platform::Utf8ToUtf16(VANTOR_DRIVER_IMAGE));
}

void InstallClientLibrary(const std::string& libraryPath)
{
    // "/opt/lib/x.so" gives "/opt/lib". Without a slash rfind returns npos, and the whole string
    // is kept as the folder.
    const std::u16string folder = platform::Utf8ToUtf16(libraryPath.substr(0, libraryPath.rfind('/')));
    for (const auto bitness : {k32, k64})
        platform::RegistryView(bitness).SetString(kPackageKey, u"SoftwarePath", folder);
}

NTSTATUS LoadDriver()
{
    // Lent doubles win over the built image, which is then not loaded at all.
    if (core::StreamingCoreFactory* doubles = core::StreamingCoreLoan::Lent())
    {
        gStartCore = doubles;
        return platform::ks::LoadDriver(StartOnDoubles, kServiceKey);
    }
    // A failure code to begin with, so that a missing entry routine is not reported as success.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    platform::DriverEntryRoutine entry = platform::LoadDriverImage(kServiceName, &status);
    return entry ? platform::ks::LoadDriver(entry, kServiceKey) : status;
}

NTSTATUS LoadDriver(core::FilterFactories* filters)
{
    gStartFilters = filters;
    return platform::ks::LoadDriver(StartOnEngine, kServiceKey);
}

void UnloadDriver()
{
    platform::ks::UnloadDriver();
}

// Once AddDevice has succeeded, a failing start still leaves the device in plugged, so the caller
// can pass it to Unplug.
NTSTATUS Plug(const std::u16string& instance, PluggedDevice* plugged, PDEVICE_OBJECT physicalDevice)
{
    *plugged = {};
    plugged->instance = instance;
    plugged->physicalDevice = physicalDevice;
    NTSTATUS status = platform::ks::AddDevice(instance, &plugged->device, physicalDevice);
    if (!NT_SUCCESS(status))
        return status;
    status = platform::ks::StartDevice(plugged->device);
    for (auto& i : platform::ks::Interfaces(plugged->device))
        if (i.reference == platform::ks::GuidText(product::kPackageGuid))
            plugged->controlPath = i.path;
    if (NT_SUCCESS(status) && !plugged->controlPath.empty())
    {
        AVStreamDevice* device = AVStreamDevice::FromKsDevice(plugged->device);
        WCHAR id[40];
        FormatDeviceIdText(id, std::size(id), device->GetProfile()->GetVendorId(),
                           device->GetProfile()->GetProductId());
        // The key is the package key, the device id text, "Instances" and the instance name, in
        // the 32-bit view only. It is written only for a started device that has a control
        // interface.
        platform::RegistryView(k32).SetString(std::u16string(kPackageKey) + u"\\" + id + u"\\Instances\\" +
                                                  instance,
                                              u"LastPath", plugged->controlPath);
    }
    return status;
}

void Unplug(PluggedDevice& plugged)
{
    // The pointer is cleared at the end, so a second call for the same device does nothing here.
    if (!plugged.device)
        return;
    platform::ks::SurpriseRemoveDevice(plugged.device, DISPATCH_LEVEL);
    platform::ks::RemoveDevice(plugged.device);
    plugged.device = nullptr;
}

VantorMachine::VantorMachine() : mBus(std::make_unique<platform::usb::Bus>()) {}

// A device still plugged is removed from the driver before the bus goes: its surprise removal
// stops streaming through the bus's ports, which must still be there.
VantorMachine::~VantorMachine()
{
    for (const Plugged& p : mPlugged)
    {
        // The bus lets go first, then the driver's device is removed, in the same order as the
        // member Unplug. The member hides the free function of that name, hence the sim:: below.
        mBus->SurpriseRemove(p.physicalDevice);
        PluggedDevice plugged;
        plugged.device = p.device;
        plugged.physicalDevice = p.physicalDevice;
        sim::Unplug(plugged);
    }
    mBus.reset();
}

NTSTATUS VantorMachine::PlugVantor8(const std::u16string& instance, PluggedDevice* plugged)
{
    // The virtual device stays in mFunctions after it is unplugged, so the index given to Function
    // counts plugs, not the devices present now.
    mFunctions.push_back(std::make_unique<vantor8::VirtualVantor8>());
    PDEVICE_OBJECT pdo = mBus->Plug(*mFunctions.back());
    const NTSTATUS status = Plug(instance, plugged, pdo);
    // Recorded whatever the status, so that the destructor also takes a device that failed to
    // start off the bus.
    mPlugged.push_back({pdo, plugged->device});
    return status;
}

void VantorMachine::Unplug(PluggedDevice& plugged)
{
    if (plugged.physicalDevice)
    {
        mBus->SurpriseRemove(plugged.physicalDevice);
        // Taken off the list so that the destructor does not remove the same device twice.
        std::erase_if(mPlugged, [&](const Plugged& p) { return p.physicalDevice == plugged.physicalDevice; });
    }
    sim::Unplug(plugged);
}

std::vector<std::u16string> PublishedFilters(PKSDEVICE device)
{
    std::vector<std::u16string> out;
    for (auto& i : platform::ks::Interfaces(device))
        out.push_back((i.enabled ? u"" : u"(disabled) ") + i.path);
    return out;
}
} // namespace sim
