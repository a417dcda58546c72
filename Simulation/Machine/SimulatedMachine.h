// The simulated machine with the driver package installed: the registry entries an installer
// writes, the driver loaded, and VANTOR 8 devices plugged and unplugged. Needs a booted kernel.
#pragma once

#include "Platform/KernelStreaming/KsMachine.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::usb
{
class Bus;
}
namespace vantor8
{
class VirtualVantor8;
}
namespace core
{
class FilterFactories;
}

namespace sim
{
inline constexpr char16_t kPackageKey[] =
    u"\\Registry\\Machine\\Software\\Quenmark\\Audio\\Drivers\\{cbd765d0-3e45-4fce-807f-207e980055d5}";
// The installer's own product code, and its entry among the installed programs in the system's
// own registry view, whose "DisplayVersion" is the package's version.
inline constexpr char16_t kProductCode[] = u"{5E0B7C2A-8D41-4F3A-9C6E-2B7D1A4F8E90}";
inline constexpr char16_t kUninstallKey[] =
    u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    u"{5E0B7C2A-8D41-4F3A-9C6E-2B7D1A4F8E90}";
inline constexpr char16_t kServiceName[] = u"Vantordrv";
inline constexpr char16_t kServiceKey[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Vantordrv";

// What the installer writes: the package key in both registry views, with "DriverName",
// "SoftwarePath", "DeviceInterfaceLib", "ControlPanelApp" and "ProductCode", its uninstall entry
// with "DisplayVersion", and the driver's service key with the ImagePath of the built driver image.
void InstallPackage();
// Points the installer's "SoftwarePath" at the folder of a built client library, so that the
// programs that load it by the installer's entries find that one.
void InstallClientLibrary(const std::string& libraryPath);

// Loads the driver as the system does: the service's image, through its DriverEntry, running on
// the image's own streaming engine. While a test holds CoreDoubles, the driver starts on them
// instead, through the driver's start that takes a core.
NTSTATUS LoadDriver();
// The image's engine over the audio and MIDI filter factory code given, for tests and demos that
// look at the filters a device publishes.
NTSTATUS LoadDriver(core::FilterFactories* filters);
void UnloadDriver();

struct PluggedDevice
{
    PKSDEVICE device = nullptr;
    PDEVICE_OBJECT physicalDevice = nullptr; // on the USB bus, when plugged there
    std::u16string instance;
    std::u16string controlPath; // the control filter's device interface
};

// Adds and starts a device, then records the control filter's path as "LastPath" under the
// device's key, as the package's co-installer would.
NTSTATUS Plug(const std::u16string& instance, PluggedDevice* plugged,
              PDEVICE_OBJECT physicalDevice = nullptr);
// The bus loses the device: surprise removal, then removal once its handles have closed.
void Unplug(PluggedDevice& plugged);

// A machine with a USB bus: virtual VANTOR 8 devices plugged into the bus and handed to the
// driver. Needs a booted kernel; destroy it before the kernel shuts down.
class VantorMachine
{
public:
    VantorMachine();
    ~VantorMachine(); // unplugs what is still plugged
    VantorMachine(const VantorMachine&) = delete;
    VantorMachine& operator=(const VantorMachine&) = delete;

    NTSTATUS PlugVantor8(const std::u16string& instance, PluggedDevice* plugged);
    void Unplug(PluggedDevice& plugged);
    platform::usb::Bus& UsbBus() { return *mBus; }
    vantor8::VirtualVantor8& Function(size_t index) { return *mFunctions.at(index); }

private:
    std::vector<std::unique_ptr<vantor8::VirtualVantor8>> mFunctions; // outlive the bus
    std::unique_ptr<platform::usb::Bus> mBus;
    // What PlugVantor8 plugged and Unplug has not yet taken away.
    struct Plugged
    {
        PDEVICE_OBJECT physicalDevice;
        PKSDEVICE device;
    };
    std::vector<Plugged> mPlugged;
};

// The filters a device publishes: one line per device interface.
std::vector<std::u16string> PublishedFilters(PKSDEVICE device);
} // namespace sim
