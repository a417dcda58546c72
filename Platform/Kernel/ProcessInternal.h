// Shared state of processes, handles and user memory. Not for driver code.
#pragma once

#include "Platform/Kernel/Process.h"

#include <map>
#include <mutex>
#include <vector>

struct EPROCESS
{
    struct HandleEntry
    {
        PVOID object;
        ACCESS_MASK access;
    };
    struct Region
    {
        char* base;
        size_t size; // whole pages
        int fd;      // the pages, mapped again for each kernel alias
        size_t lockedPages = 0;
        bool freed = false; // freed while locked: unmapped when the process goes
    };

    ULONG id;
    platform::Bitness bitness;
    mutable std::mutex lock;
    std::map<ULONG_PTR, HandleEntry> handles;
    // Numbering, under the machine's numbering lock rather than `lock`: the next value, and
    // where the block it comes from ends (0 for a value a test chose, outside every block).
    ULONG_PTR nextHandle = 4;
    ULONG_PTR blockEnd = 0;
    std::vector<ULONG_PTR> blocks;       // the numbering blocks it holds, by index
    std::vector<ULONG_PTR> chosenValues; // values it handed out from a chosen start
    std::vector<Region> regions;
    std::vector<std::pair<void*, size_t>> retiredAliases; // kept inaccessible until the process goes
};

namespace platform::detail
{
// The region of the process holding [address, address + bytes), or null; under process->lock.
EPROCESS::Region* FindRegion(EPROCESS* process, ULONG_PTR address, size_t bytes);
EPROCESS* SystemProcess();
} // namespace platform::detail
