// The message side of the window stand-in: every thread that touches windows has one queue.
// Posted messages wait in it in order; a message sent from another thread waits there too and is
// handled when the owning thread next looks at its queue, while the sender waits. WM_QUIT,
// WM_PAINT (from the accumulated update regions) and WM_TIMER are made only when nothing is
// posted, in that order. Timers and timeGetTime read the stand-in's clock, so a test's manual
// clock drives them. Posting, sending, invalidating and WakeThread may be called from any thread.
#pragma once

#include "Platform/Window/Window.h"

#include <functional>

using WPARAM = ULONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = std::uint16_t;
using UINT_PTR = ULONG_PTR;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD time);

struct POINT
{
    LONG x;
    LONG y;
};

struct MSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct PAINTSTRUCT
{
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_NCDESTROY = 0x0082;

// The icon kinds of WM_SETICON and WM_GETICON.
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr WPARAM SIZE_RESTORED = 0;

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// FALSE for a window that does not exist.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// FALSE when the thread has never used its queue.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Runs the window procedure now on the window's own thread; from another thread the message is
// handed to that thread and the caller waits for its answer. 0 for a window that does not exist.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for a message of the calling thread; FALSE for WM_QUIT. Only a null filter window and an
// empty message range are taken.
BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last);
BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove);
// Returns when the queue has something to give, or another thread has called WakeThread.
BOOL WaitMessage();
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);

// Adds a rectangle (the whole client area when null) to the window's update region.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
// The bounding box of the update region; FALSE when there is none.
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);

constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_UPDATENOW = 0x0100;
// Only the whole client area (rect and region null): RDW_INVALIDATE adds it to the update
// region, RDW_UPDATENOW then paints at once. FALSE for a window that does not exist.
BOOL RedrawWindow(HWND window, const RECT* rect, void* region, UINT flags);
// Takes the update region: rcPaint is its bounding box and the window is valid again.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// A timer of the window's thread: WM_TIMER when it falls due and nothing is posted, and again one
// interval after the tick is made (ticks missed while the thread was busy are not made up). Setting
// an existing id restarts it. 0 when the window does not exist.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback);
BOOL KillTimer(HWND window, UINT_PTR id);
// Milliseconds on the stand-in's clock.
DWORD timeGetTime();

namespace window
{
// Makes the thread's WaitMessage or GetMessage return to look at its queue again; any thread.
void WakeThread(DWORD threadId);
// Milliseconds until the calling thread's next timer falls due; INFINITE without one.
DWORD NextTimerDue();
// What the calling thread does each time its GetMessageW or WaitMessage finds nothing to give,
// before it waits: where a window system brings the user's input in and shows what was painted.
// Null removes it.
void SetMessageWaitHook(std::function<void()> hook);
} // namespace window
