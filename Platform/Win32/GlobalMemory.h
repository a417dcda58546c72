// Movable global memory: a handle to a block that knows its size and is reached through a lock
// count. Blocks are always zero-filled when allocated.
#pragma once

#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <cstddef>

constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_LOCKED = 158;

// Only movable blocks: any other flag is refused with ERROR_INVALID_PARAMETER. A block larger than
// the 32-bit program could ever hold fails with ERROR_NOT_ENOUGH_MEMORY. A size of 0 gives a
// handle whose lock answers null.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's first byte, and one more lock; null for a stale handle or an empty block.
LPVOID GlobalLock(HGLOBAL memory);
// TRUE while locks remain; FALSE with ERROR_SUCCESS for the last one, with ERROR_NOT_LOCKED when
// there was none.
BOOL GlobalUnlock(HGLOBAL memory);
// Null when freed, else the handle given (ERROR_INVALID_HANDLE).
HGLOBAL GlobalFree(HGLOBAL memory);
// The size asked for at allocation; 0 for a stale handle.
SIZE_T GlobalSize(HGLOBAL memory);

namespace win32
{
// The next count allocations fail as if memory had run out.
void FailNextGlobalAllocs(unsigned count);
// Blocks allocated and not yet freed.
std::size_t GlobalBlockCount();
} // namespace win32
