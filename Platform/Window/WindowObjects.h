// Windows of the stand-in: registered classes, styles, parents and z-order, visibility and
// enablement, titles, rectangles with frame insets (none unless a test sets them), monitors with
// work areas and DPI that tests set. A window belongs to the thread that created it; its procedure
// runs only there. All calls may be made from any thread.
#pragma once

#include "Platform/Win32/Shell.h"
#include "Platform/Window/Messages.h"

#include <string>
#include <vector>

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;

struct WNDCLASSEXW
{
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    void* hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct CREATESTRUCTW
{
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;

// 0 for a missing procedure or name (ERROR_INVALID_PARAMETER), or a name already registered
// (ERROR_CLASS_ALREADY_EXISTS).
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// SW_HIDE and SW_SHOWNORMAL come with ShellExecuteW's.
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;

// The topmost top-level window of the class, whatever its title when title is null; class and
// title compare as ASCII, case-insensitively.
HWND FindWindowA(LPCSTR className, LPCSTR title);

using WNDENUMPROC = BOOL (*)(HWND window, LPARAM lParam);
// Calls the procedure for each top-level window of the thread, topmost first, until it answers
// FALSE; FALSE when the thread has none or the procedure stopped the walk.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC procedure, LPARAM lParam);

// TRUE when the window was visible before.
BOOL ShowWindow(HWND window, int command);
// The window and every ancestor are shown.
BOOL IsWindowVisible(HWND window);
// TRUE when the window was disabled before.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);

inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// Size and position are of the window rectangle; the client area follows, less the frame.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL BringWindowToTop(HWND window);

constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_CHILD = 5;

// Walks the z-order among siblings (top-level windows are siblings); null past either end.
HWND GetWindow(HWND window, UINT relation);
// The parent of a child window, the owner of a popup.
HWND GetParent(HWND window);

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int GWLP_WNDPROC = -4;

LONG_PTR GetWindowLongPtrW(HWND window, int index);
// The value before; styles are recorded, WS_EX_TOPMOST is changed through SetWindowPos.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);

constexpr int GCLP_HCURSOR = -12;
constexpr int GCL_STYLE = -26;

ULONG_PTR GetClassLongPtrW(HWND window, int index);
// Only the cursor changes; it changes for every window of the class. The value before.
ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Creation hooks: the thread's newest WH_CBT hook sees HCBT_CREATEWND after the window exists
// and before WM_CREATE, and may subclass it; non-zero from it destroys the window.
struct HHOOK__;
using HHOOK = HHOOK__*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);
constexpr int WH_CBT = 5;
constexpr int HCBT_CREATEWND = 3;

struct CBT_CREATEWNDW
{
    CREATESTRUCTW* lpcs;
    HWND hwndInsertAfter;
};

// Only WH_CBT; threadId 0 is the calling thread.
HHOOK SetWindowsHookExW(int kind, HOOKPROC procedure, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

BOOL SetWindowTextW(HWND window, LPCWSTR text);
// Copies at most count - 1 units and a terminator; answers the units copied.
int GetWindowTextW(HWND window, LPWSTR text, int count);
int GetWindowTextLengthW(HWND window);
int GetClassNameW(HWND window, LPWSTR name, int count);

// In screen coordinates.
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);

struct WINDOWPLACEMENT
{
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};

constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;

// showCmd SW_SHOWMAXIMIZED for a maximised window, SW_SHOWMINIMIZED for a minimised one,
// SW_SHOWNORMAL for another visible window, SW_HIDE otherwise. As the system gives it, the
// normal position of a top-level window is in workspace coordinates: relative to the work area of
// its monitor, not to the screen; a maximised window reports where it was before. The minimised
// and maximised positions are (-1, -1).
BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
// The normal position, in the coordinates GetWindowPlacement gives, and the show command:
// SW_SHOWMAXIMIZED places the window over the work area of the monitor nearest that position,
// SW_SHOWMINIMIZED minimises it there, SW_HIDE hides it there, any other shows it there normally.
// The minimised and maximised positions are not used. FALSE for a length other than the record's.
BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

struct MONITORINFO
{
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};

constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;

HMONITOR MonitorFromPoint(POINT point, DWORD flags);
// By the centre of the window rectangle.
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
// The window's own DPI when a test set one, else its monitor's; 0 for no window.
UINT GetDpiForWindow(HWND window);

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_XVIRTUALSCREEN = 76;
constexpr int SM_YVIRTUALSCREEN = 77;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CMONITORS = 80;
// Non-zero while the system ends the program (window::SetProgramEnding): no one is there to ask.
constexpr int SM_SHUTTINGDOWN = 0x2000;

int GetSystemMetrics(int index);

namespace window
{
struct MonitorSetup
{
    RECT monitor;
    RECT work;
    UINT dpi;
};

// Replaces the monitors, the first one primary; an empty list restores the single 1920 x 1080
// monitor at 96 DPI with a work area 40 pixels short at the bottom. Handles of the old set go
// stale.
void SetMonitors(const std::vector<MonitorSetup>& monitors);
// Thicknesses of the frame between the window and client rectangles; the client area keeps its
// size. FALSE for no window.
BOOL SetFrameInsets(HWND window, const RECT& insets);
// 0 lets the window follow its monitor again.
BOOL SetWindowDpi(HWND window, UINT dpi);

// What a window system shown beside the stand-in does for the program; each null removes it.
// The sink hears of every top-level window the program brings to the top (BringWindowToTop),
// on whatever thread brought it, so that the window system raises it too.
void SetRaiseSink(std::function<void(HWND)> sink);
// The calling thread's handler moves one of its windows by the pointer while the left button
// stays down, as the system's move by the caption does (WM_SYSCOMMAND with SC_MOVE, which a press
// on HTCAPTION sends), and says whether it took the move. Without one the window stays.
void SetSystemMoveHandler(std::function<bool(HWND)> handler);
} // namespace window
