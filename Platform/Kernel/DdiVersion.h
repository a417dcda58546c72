// The version of the system the driver runs on, as the driver probes it.
#pragma once

#include "Platform/Kernel/NtTypes.h"

constexpr ULONG NTDDI_WINXP = 0x05010000;
constexpr ULONG NTDDI_WS03 = 0x05020000;
constexpr ULONG NTDDI_VISTA = 0x06000000;
constexpr ULONG NTDDI_VISTASP1 = 0x06000100;
constexpr ULONG NTDDI_WIN7 = 0x06010000;
constexpr ULONG NTDDI_WIN8 = 0x06020000;

BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version);

namespace platform
{
// The newest version the simulated system offers; NTDDI_WIN8 after every boot.
void SetSystemDdiVersion(ULONG version);
} // namespace platform
