/*
 * Models one console for the process as a flag and a buffer size, both guarded by one lock.
 * AllocConsole has to come first: until then, and again after FreeConsole, no handle is given out
 * and the buffer calls fail.
 */
#include "Platform/Win32/Console.h"

#include "Platform/Win32/Errors.h"

#include <mutex>

namespace
{
constexpr COORD kWindow{80, 25};
constexpr COORD kDefaultBuffer{80, 300};

std::mutex gLock;
bool gAllocated = false;      // guarded by gLock
COORD gBuffer = kDefaultBuffer; // guarded by gLock

// Gives each stream a fixed, distinct value: input, -10 as a DWORD, lies 9 below 0xFFFFFFFF and
// becomes 0xC0 + 36 = 0xE4, output 0xE8 and error 0xEC.
HANDLE HandleOf(DWORD which) { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0xC0 + (0xFFFFFFFF - which) * 4)); }

// Compares values only, so a handle kept from before FreeConsole still matches; callers check
// gAllocated as well.
bool IsConsole(HANDLE h)
{
    return h == HandleOf(STD_INPUT_HANDLE) || h == HandleOf(STD_OUTPUT_HANDLE) || h == HandleOf(STD_ERROR_HANDLE);
}
} // namespace

BOOL AllocConsole()
{
    std::lock_guard guard(gLock);
    if (gAllocated)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    gAllocated = true;
    // A size set on an earlier console does not carry over to the new one.
    gBuffer = kDefaultBuffer;
    return TRUE;
}

BOOL FreeConsole()
{
    std::lock_guard guard(gLock);
    // Succeeds even when there is no console to free.
    gAllocated = false;
    return TRUE;
}

HANDLE GetStdHandle(DWORD which)
{
    std::lock_guard guard(gLock);
    if (!gAllocated || (which != STD_INPUT_HANDLE && which != STD_OUTPUT_HANDLE && which != STD_ERROR_HANDLE))
        return INVALID_HANDLE_VALUE;
    return HandleOf(which);
}

BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info)
{
    std::lock_guard guard(gLock);
    if (!gAllocated || !IsConsole(console) || info == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *info = CONSOLE_SCREEN_BUFFER_INFO{gBuffer, {0, 0}, 7, {0, 0, kWindow.X - 1, kWindow.Y - 1}, gBuffer};
    return TRUE;
}

BOOL SetConsoleScreenBufferSize(HANDLE console, COORD size)
{
    std::lock_guard guard(gLock);
    if (!gAllocated || !IsConsole(console))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Exactly 80 x 25 is allowed; 79 x 300 is refused and the old size stays.
    if (size.X < kWindow.X || size.Y < kWindow.Y)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    gBuffer = size;
    return TRUE;
}
