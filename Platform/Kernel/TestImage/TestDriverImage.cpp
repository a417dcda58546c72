// The smallest driver image: given a registry path, its entry answers a status of its own, so that
// a test can tell it ran.
#include "Platform/Kernel/Wdm.h"

// A status no routine of the kernel answers.
constexpr NTSTATUS kEntryRan = static_cast<NTSTATUS>(0x20000D71);

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING registryPath)
{
    return registryPath && registryPath->Length ? kEntryRan : STATUS_INVALID_PARAMETER;
}
