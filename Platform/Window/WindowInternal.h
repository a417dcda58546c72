// What the window files share: the window object, the one lock over the window table, and the
// hooks by which the queue side learns of windows that go away.
#pragma once

#include "Platform/Window/Messages.h"
#include "Platform/Window/WindowObjects.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct HWND__
{
    // The client area; the window rectangle adds the frame insets around it.
    LONG width = 0;
    LONG height = 0;
    std::vector<std::uint32_t> pixels;

    // Origin of the window rectangle: screen for top-level windows, parent client for children.
    LONG x = 0;
    LONG y = 0;
    RECT frame{0, 0, 0, 0};
    std::u16string className;
    WNDPROC procedure = nullptr;
    UINT classStyle = 0;
    HCURSOR classCursor = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    // The parent of a WS_CHILD window, the owner of any other.
    HWND parent = nullptr;
    // Children, topmost first.
    std::vector<HWND> children;
    std::u16string title;
    LONG_PTR userData = 0;
    DWORD threadId = 0;
    // 0 follows the monitor.
    UINT dpi = 0;
    // Set once through WGL; 0 for none.
    int pixelFormat = 0;
};

namespace window::detail
{
// Guards the window table, every window's fields and the top-level z-order. Never held while a
// window procedure runs; a queue's lock may be taken under it, never the other way round.
std::mutex& WindowLock();
HWND__* FindLocked(HWND window);
// Top-level windows, topmost first; guarded by WindowLock.
std::vector<HWND>& TopLevelLocked();
// Every window handle in the table; guarded by WindowLock.
std::vector<HWND> AllLocked();
void EraseLocked(HWND window);
HWND InsertLocked(std::unique_ptr<HWND__> created);

// Drops what the creating thread's queue holds for a window being destroyed.
void ForgetWindow(DWORD threadId, HWND window);
} // namespace window::detail
