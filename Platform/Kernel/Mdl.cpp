// MDLs. A user range is locked by counting its pages on the region that holds it; its kernel
// address is a second mapping of the region's memory file, made inaccessible again on unlock.
#include "Platform/Kernel/Mdl.h"

#include "Platform/Kernel/KernelInternal.h"
#include "Platform/Kernel/ProcessInternal.h"

#include <sys/mman.h>

#include <unordered_set>

using namespace platform;

namespace
{
// Guards gMdls and gFailAt. Flags and addresses inside an MDL are not covered by it; the region
// and alias records of a process have that process's own lock.
std::mutex gMdlsLock;
// Each MDL from IoAllocateMdl stays here until IoFreeMdl erases it, so a second free or a foreign
// pointer is detected without reading through it.
std::unordered_set<PMDL> gMdls;
// Countdown to a forced allocation failure; 0 means off. With 2, the next call lowers it to 1 and
// succeeds, the one after reaches 0 and returns null, and later calls succeed again.
unsigned gFailAt = 0;

constexpr ULONG_PTR kPage = PAGE_SIZE;

// Rounds up over the offset as well as the length: 32 bytes at offset 4080 give (4080 + 32 + 4095)
// / 4096 = 2 pages, although 32 bytes alone would fit in one.
size_t PagesSpanned(PMDL mdl)
{
    return (mdl->ByteOffset + mdl->ByteCount + kPage - 1) / kPage;
}

// Takes process->lock itself, so callers must not hold it. The MDL must have a live alias, since
// the range is computed from MappedSystemVa.
void RetireAlias(EPROCESS* process, PMDL mdl)
{
    // Mapping added ByteOffset to the address mmap returned; taking it off again gives the
    // page-aligned start that MAP_FIXED needs.
    auto* start = static_cast<char*>(mdl->MappedSystemVa) - mdl->ByteOffset;
    size_t size = PagesSpanned(mdl) * kPage;
    // Keep the addresses reserved and inaccessible so that a late touch faults rather than
    // landing in some later mapping.
    mmap(start, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    std::lock_guard g(process->lock);
    process->retiredAliases.emplace_back(start, size);
    mdl->MappedSystemVa = nullptr;
    mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
}

// Counts and frees the MDLs left over at shutdown, and clears the failure countdown so that it
// does not carry over into the next boot. The violation is raised after the lock is released.
void ReportAndReset()
{
    size_t live;
    {
        std::lock_guard g(gMdlsLock);
        live = gMdls.size();
        for (PMDL mdl : gMdls)
            delete mdl;
        gMdls.clear();
        gFailAt = 0;
    }
    if (live)
        detail::Violate(Violation::PoolLeak, std::to_string(live) + " MDL(s) never freed");
}

// The comma expression exists for its side effect: initialising this constant registers the check.
const bool gMdlsRegistered = (Machine::AddShutdownCheck(ReportAndReset), true);
} // namespace

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PIRP)
{
    if (length == 0)
        return nullptr;
    std::lock_guard g(gMdlsLock);
    // A length of 0 has already returned, so such calls do not use up the countdown.
    if (gFailAt && --gFailAt == 0)
        return nullptr;
    auto va = reinterpret_cast<ULONG_PTR>(virtualAddress);
    auto* mdl = new MDL{};
    // Splits the address into page and offset: 0x12345 becomes StartVa 0x12000 and ByteOffset
    // 0x345. MmGetMdlVirtualAddress adds them back together.
    mdl->StartVa = reinterpret_cast<PVOID>(va & ~(kPage - 1));
    mdl->ByteOffset = static_cast<ULONG>(va & (kPage - 1));
    mdl->ByteCount = length;
    mdl->Size = static_cast<CSHORT>(sizeof(MDL));
    gMdls.insert(mdl);
    return mdl;
}

void IoFreeMdl(PMDL mdl)
{
    std::lock_guard g(gMdlsLock);
    if (!gMdls.erase(mdl))
    {
        detail::Violate(Violation::PoolBadFree, "IoFreeMdl of an MDL that is not allocated");
        return;
    }
    delete mdl;
}

// Locking moves no memory: it adds the page count to the region that holds the range. When no
// region is found it throws before changing the region or the MDL, and unwinding releases the
// process lock.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION)
{
    if (KeGetCurrentIrql() > APC_LEVEL && accessMode == UserMode)
        detail::Violate(Violation::CallAtWrongIrql, "MmProbeAndLockPages of user memory above APC_LEVEL");
    EPROCESS* process = PsGetCurrentProcess();
    auto va = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(mdl));
    std::lock_guard g(process->lock);
    EPROCESS::Region* region = detail::FindRegion(process, va, mdl->ByteCount);
    if (!region)
        throw SimulatedAccessViolation{reinterpret_cast<const void*>(va)};
    region->lockedPages += PagesSpanned(mdl);
    // Unlocking and mapping use this stored process rather than the current one, so they may run
    // in another process's context.
    mdl->Process = process;
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(PMDL mdl)
{
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED))
    {
        detail::Violate(Violation::LockedPages, "MmUnlockPages of pages that are not locked");
        return;
    }
    EPROCESS* process = mdl->Process;
    // The alias goes first, and before process->lock is taken here, because RetireAlias takes that
    // lock too.
    if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)
        RetireAlias(process, mdl);
    std::lock_guard g(process->lock);
    auto va = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(mdl));
    // A region freed while locked is still found by its pages.
    for (auto& r : process->regions)
    {
        auto base = reinterpret_cast<ULONG_PTR>(r.base);
        // Testing va >= base first keeps the unsigned subtraction from wrapping.
        if (va >= base && va - base < r.size)
        {
            r.lockedPages -= PagesSpanned(mdl);
            break;
        }
    }
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE, PVOID, ULONG,
                                   ULONG)
{
    // An MDL has at most one alias: asking again returns the same address. For nonpaged pool the
    // address was set by MmBuildMdlForNonPagedPool and needs no mapping.
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return mdl->MappedSystemVa;
    if (accessMode != KernelMode || !(mdl->MdlFlags & MDL_PAGES_LOCKED))
        return nullptr;
    EPROCESS* process = mdl->Process;
    auto va = reinterpret_cast<ULONG_PTR>(mdl->StartVa);
    int fd;
    off_t offset;
    {
        std::lock_guard g(process->lock);
        // Looks up whole pages from StartVa, not the exact byte range, because mmap works in
        // pages.
        EPROCESS::Region* region = detail::FindRegion(process, va, PagesSpanned(mdl) * kPage);
        if (!region)
            return nullptr;
        fd = region->fd;
        // Offset 0 of the region's file corresponds to its base, so the distance from the base is
        // the file offset. MAP_SHARED then makes writes through either address visible at the
        // other.
        offset = static_cast<off_t>(va - reinterpret_cast<ULONG_PTR>(region->base));
    }
    void* alias = mmap(nullptr, PagesSpanned(mdl) * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    if (alias == MAP_FAILED)
        return nullptr;
    mdl->MappedSystemVa = static_cast<char*>(alias) + mdl->ByteOffset;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

void MmUnmapLockedPages(PVOID, PMDL mdl)
{
    if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)
        RetireAlias(mdl->Process, mdl);
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority)
{
    return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, priority);
}

void MmBuildMdlForNonPagedPool(PMDL mdl)
{
    // The buffer's own address serves as the system address. MDL_MAPPED_TO_SYSTEM_VA stays clear,
    // so unmapping leaves the pool memory alone instead of making it inaccessible.
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

namespace platform
{
void FailNthMdlAllocation(unsigned n)
{
    std::lock_guard g(gMdlsLock);
    gFailAt = n;
}

size_t LiveMdls()
{
    std::lock_guard g(gMdlsLock);
    return gMdls.size();
}
} // namespace platform
