// Handles to the stand-in's objects. A handle value is never reused within a process, so a
// stale handle is refused rather than reaching a newer object.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <cstddef>

BOOL CloseHandle(HANDLE object);

namespace win32
{
// Handles that are open now; tests use it to find handles that were never closed.
std::size_t OpenHandleCount();
} // namespace win32
