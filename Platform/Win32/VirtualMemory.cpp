/*
 * Hands out page regions from the process the calling thread is bound to, or from the heap when
 * there is none, and records each by start address with its source. Allocation, release and the
 * refusal limit share one lock. A release must name a recorded start address and come from the
 * process recorded with it.
 */
#include "Platform/Win32/VirtualMemory.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Win32Internal.h"

#include "Platform/Kernel/Process.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace
{
constexpr size_t kPageBytes = 4096;

struct Region
{
    platform::Process* process; // null: from the heap
};

// Guards the region list and the refusal count.
std::mutex gRegionsLock;
std::map<void*, Region> gRegions;
// Negative means no limit, and zero refuses. A positive count drops by one for each valid request,
// even if the allocation then fails.
int gAllowed = -1;

bool Refused()
{
    if (gAllowed < 0)
        return false;
    if (gAllowed == 0)
        return true;
    --gAllowed;
    return false;
}
} // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD allocationType, DWORD protect)
{
    if (address != nullptr || bytes == 0 || allocationType != (MEM_COMMIT | MEM_RESERVE) || protect != PAGE_READWRITE)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard g(gRegionsLock);
    platform::Process* process = win32::detail::BoundProcess();
    void* region = nullptr;
    if (!Refused())
    {
        if (process)
            region = process->Allocate(bytes);
        else
        {
            // Rounded up because aligned_alloc wants a multiple of the alignment: 5000 gives (5000
            // + 4095) / 4096 = 2 pages, 8192 bytes.
            const size_t rounded = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
            region = std::aligned_alloc(kPageBytes, rounded);
            if (region)
                std::memset(region, 0, rounded);
        }
    }
    if (!region)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    gRegions[region] = {process};
    return region;
}

BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD freeType)
{
    std::lock_guard g(gRegionsLock);
    auto it = gRegions.find(address);
    platform::Process* process = win32::detail::BoundProcess();
    // The end test must stay first, since the last test reads through the iterator.
    if (it == gRegions.end() || bytes != 0 || freeType != MEM_RELEASE || it->second.process != process)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (process)
        process->Free(address);
    else
        std::free(address);
    gRegions.erase(it);
    return TRUE;
}

namespace win32
{
void RefuseVirtualAllocAfter(int allowed)
{
    std::lock_guard g(gRegionsLock);
    gAllowed = allowed;
}

std::size_t VirtualRegionCount()
{
    std::lock_guard g(gRegionsLock);
    return gRegions.size();
}
} // namespace win32
