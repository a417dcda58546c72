// The package's values in the registry as Asiolink reads them: the driver's name, the client
// library's path and, per device, the control filter's path. Every text is copied within its
// buffer and terminated there, whatever the stored value holds.
#pragma once

#include "Device/ASIO/Common/AsiolinkPlatform.h"

#include <cstdint>

namespace asiolink
{
inline constexpr char kPackageKey[] = "Software\\Quenmark\\Audio\\Drivers\\{cbd765d0-3e45-4fce-807f-207e980055d5}";

// Values are read into buffers of this size, terminator included.
constexpr DWORD kValueBytes = 260;
// The host's driver name buffer, terminator included.
constexpr DWORD kDriverNameBytes = 32;

// 32 upper-case hexadecimal digits, high nibble first, then the terminator.
void FormatDeviceId(const std::uint8_t* bytes, char (&text)[2 * kDeviceIdBytes + 1]);

// A REG_SZ value as text: true with `text` terminated within its kValueBytes. An empty value
// is taken as missing, and one stored without its terminator is cut to fit.
bool ReadText(PackageRegistry& registry, const char* keyPath, bool view32, const char* name,
              char (&text)[kValueBytes]);

// "LastPath" of the device that the library's information record describes (32-bit view).
bool ReadLastPath(PackageRegistry& registry, const std::uint8_t* info, char (&path)[kValueBytes]);

// "DriverName" (32-bit view) followed by " ASIO", cut so that the whole fits the host's buffer.
bool ReadDriverName(PackageRegistry& registry, char (&name)[kDriverNameBytes]);

// "SoftwarePath" + "\" + "DeviceInterfaceLib" in the process's own view; false when either is
// missing or the two do not fit together.
bool ReadClientLibraryPath(PackageRegistry& registry, char (&path)[kValueBytes]);
// The panel program: "SoftwarePath" + "\" + "ControlPanelApp", both read in the 32-bit view;
// false when either is missing or the two do not fit together.
bool ReadControlPanelPath(PackageRegistry& registry, char (&path)[kValueBytes]);
// The client library beside this module, whose file the class's registration names: the folder of
// the registered server followed by "Velnor.dll". Never the host program's folder, where a
// library of that name could be anyone's.
bool ReadLibraryBesideModule(PackageRegistry& registry, char (&path)[kValueBytes]);
} // namespace asiolink
