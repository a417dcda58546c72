/*
 * Keeps one atomic version number against which availability queries are compared, and registers a
 * shutdown check that puts it back to NTDDI_WIN8.
 */
#include "Platform/Kernel/DdiVersion.h"

#include "Platform/Kernel/KernelMachine.h"

#include <atomic>

namespace
{
std::atomic<ULONG> gVersion{NTDDI_WIN8};
const bool gRegistered = (platform::Machine::AddShutdownCheck([] { gVersion = NTDDI_WIN8; }), true);
} // namespace

BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version)
{
    return version <= gVersion.load() ? TRUE : FALSE;
}

namespace platform
{
void SetSystemDdiVersion(ULONG version)
{
    gVersion = version;
}
} // namespace platform
