// Memory descriptor lists over user memory. Locking probes the range in the current process;
// mapping gives a second, kernel address of the same pages, and unlocking takes that address
// away at once, so that a touch after unlocking faults instead of reading stale memory.
#pragma once

#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/Wdm.h"

struct IRP;
using PIRP = IRP*;

using CSHORT = SHORT;

struct MDL
{
    MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    PVOID StartVa; // page-aligned
    ULONG ByteCount;
    ULONG ByteOffset;
};
using PMDL = MDL*;

constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

enum LOCK_OPERATION
{
    IoReadAccess,
    IoWriteAccess,
    IoModifyAccess
};
enum MEMORY_CACHING_TYPE
{
    MmNonCached,
    MmCached,
    MmWriteCombined
};
enum MM_PAGE_PRIORITY : ULONG
{
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32
};

constexpr ULONG PAGE_SIZE = 4096;

// Null for a length of 0 or when the allocation fails.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                   PIRP irp);
void IoFreeMdl(PMDL mdl);
// Raises platform::SimulatedAccessViolation when a UserMode range is not wholly inside memory
// the current process registered; call it inside SehGuard.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
void MmBuildMdlForNonPagedPool(PMDL mdl);

inline PVOID MmGetMdlVirtualAddress(PMDL mdl)
{
    // Integer arithmetic: a caller's pointer into the first page has a null page base.
    return reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(mdl->StartVa) + mdl->ByteOffset);
}
inline ULONG MmGetMdlByteCount(PMDL mdl)
{
    return mdl->ByteCount;
}

namespace platform
{
// What the platform raises as a structured exception for a bad user address.
struct SimulatedAccessViolation
{
    const void* address;
};

void FailNthMdlAllocation(unsigned n);
size_t LiveMdls();
} // namespace platform

// The stand-in for an exception guard around a probe: the call's status, or
// STATUS_ACCESS_VIOLATION when it touched memory it may not.
template <typename F> NTSTATUS SehGuard(F&& call)
{
    try
    {
        call();
        return STATUS_SUCCESS;
    }
    catch (const platform::SimulatedAccessViolation&)
    {
        return STATUS_ACCESS_VIOLATION;
    }
}
