// Reserved-and-committed pages of the user-mode stand-in. In a simulated process the pages are
// the process's own, so that a driver can lock and map them; elsewhere they come from the heap.
// Pages are always zero-filled.
#pragma once

#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Win32/Win32Types.h"

#include <cstddef>

constexpr DWORD MEM_COMMIT = 0x00001000;
constexpr DWORD MEM_RESERVE = 0x00002000;
constexpr DWORD MEM_RELEASE = 0x00008000;
constexpr DWORD PAGE_READWRITE = 0x04;

// Only a fresh region (no address) reserved and committed at once, readable and writable; any
// other request is refused with ERROR_INVALID_PARAMETER. Null with ERROR_NOT_ENOUGH_MEMORY when
// the pages cannot be had.
LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD allocationType, DWORD protect);
// Only MEM_RELEASE of a whole region (size 0), in the process that allocated it; FALSE with
// ERROR_INVALID_PARAMETER otherwise.
BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD freeType);

namespace win32
{
// The next `allowed` regions are given, every later one is refused as if memory had run out,
// until called again with -1.
void RefuseVirtualAllocAfter(int allowed);
// Regions allocated and not yet released.
std::size_t VirtualRegionCount();
} // namespace win32
