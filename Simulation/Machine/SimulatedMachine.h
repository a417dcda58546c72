// The simulated machine with the driver package installed: the registry entries an installer
// writes, the driver loaded, and VANTOR 8 devices plugged and unplugged. Needs a booted kernel
// and an installed streaming core (the doubles until the core is built).
#pragma once

#include "KsMachine.h"

#include <string>
#include <vector>

namespace sim
{
inline constexpr char16_t kPackageKey[] =
    u"\\Registry\\Machine\\Software\\Quenmark\\Audio\\Drivers\\{cbd765d0-3e45-4fce-807f-207e980055d5}";
inline constexpr char16_t kServiceKey[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Vantordrv";

// What the installer writes: the package key in both registry views, with "DriverName",
// "SoftwarePath", "DeviceInterfaceLib" and "ControlPanelApp".
void InstallPackage();

NTSTATUS LoadDriver();
void UnloadDriver();

struct PluggedDevice
{
    PKSDEVICE device = nullptr;
    std::u16string instance;
    std::u16string controlPath; // the control filter's device interface
};

// Adds and starts a device, then records the control filter's path as "LastPath" under the
// device's key, as the installer's co-installer would.
NTSTATUS Plug(const std::u16string& instance, PluggedDevice* plugged);
// The bus loses the device: surprise removal, then removal once its handles have closed.
void Unplug(PluggedDevice& plugged);

// The filters a device publishes: one line per device interface.
std::vector<std::u16string> PublishedFilters(PKSDEVICE device);
} // namespace sim
