// What the window files share: the window object, the one lock over the window table, and the
// hooks by which the queue side learns of windows that go away.
#pragma once

#include "Platform/Window/Messages.h"
#include "Platform/Window/WindowObjects.h"

#include <array>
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
    // Counts the changes of `pixels` and of the size, so that a reader can tell that nothing
    // changed without copying them.
    std::uint64_t drawn = 0;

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
    // Where WGL draws the window's frames; made at the first use.
    std::shared_ptr<std::vector<std::uint32_t>> backBuffer;
    // WM_SETICON's small and big icons.
    HICON icons[2] = {nullptr, nullptr};
    // Shown as an icon: SW_MINIMIZE until SW_RESTORE.
    bool minimized = false;
    // Placed over its monitor's work area by a maximised placement; normal is where it was put
    // before, on the screen, kept for the placement it reports.
    bool maximized = false;
    RECT normal{0, 0, 0, 0};
    // Never the same for two windows, where the handle, an address, may come again.
    std::uint64_t serial = 0;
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
// Ties the calling thread's queue to the thread's life, so that a send to a window of a thread
// that has ended answers 0 instead of waiting.
void AttachQueue();

// Down bit 0x80 and toggle bit 0x01 for every virtual key.
using KeyTable = std::array<std::uint8_t, 256>;
// Queues input for the window's thread; the key table becomes the thread's key state when the
// message is taken. False for a window that does not exist.
bool PostInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT screen,
               std::shared_ptr<const KeyTable> keys);
// Queues a message ahead of everything posted, as translated characters follow their key.
bool PostNext(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The calling thread's key state, from the input message it has just taken.
void ApplyKeyState(const KeyTable& keys);
// The top-level window a display found under the pointer while it is at that point; null when the
// point is another or no display said.
HWND PointerWindowAt(POINT point);
// Capture, focus and activation leave a window being destroyed.
void ForgetInputWindow(HWND window);
// Releases the drop target a destroyed window still had registered; no lock may be held.
void ForgetDropTarget(HWND window);

// The calls that reach another copy's window (Instances.cpp); no lock may be held.
BOOL RemoteBringToTop(HWND window);
BOOL RemoteShow(HWND window, int command);
LRESULT RemoteSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
} // namespace window::detail
