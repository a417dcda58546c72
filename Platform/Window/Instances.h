// What one copy of a program sees of another: named mutexes that mark a running copy, and the
// windows of a class that a copy offers to the others (its main window), which another copy finds,
// brings forward and sends its command line to. Within a process a name is a plain marker; across
// processes it is an abstract local socket of the user's, so only the same user's programs meet.
// Every call may be made from any thread.
#pragma once

#include "Platform/Win32/Folders.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/WindowObjects.h"

struct SECURITY_ATTRIBUTES;

constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// A named mutex of the calling process. The last error is ERROR_ALREADY_EXISTS when some copy,
// this one included, holds the name already (the handle is then still a valid one), else
// ERROR_SUCCESS. The name stays held until the process ends. Null only when the system refuses.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
// The mutex is only ever a marker here, so there is nothing to hand on; FALSE for a null handle.
BOOL ReleaseMutex(HANDLE mutex);

// The topmost window of the class among this process's top-level windows, else among those that
// other copies offer; null for none. The title is compared within this process only.
HWND FindWindowW(LPCWSTR className, LPCWSTR title);
// The owned popup the user last used, else the window itself; null for no window.
HWND GetLastActivePopup(HWND window);
// TRUE while the window is minimised.
BOOL IsIconic(HWND window);

namespace window
{
// Windows of the class become reachable from other copies of the program through FindWindowW;
// the offer holds for every later window of the class until the process ends. Only
// BringWindowToTop, ShowWindow, IsIconic, GetLastActivePopup and WM_COPYDATA by
// SendMessageW reach a window across processes; a WM_COPYDATA block larger than
// MaxCopyDataBytes is refused. False when the offer cannot be made.
bool OfferWindowClass(LPCWSTR className);
constexpr DWORD MaxCopyDataBytes = 64 * 1024;

// A prefix every name of this process is kept under, so that tests and parallel runs do not
// meet; the QV_INSTANCE_SCOPE environment variable gives the first one, else the display in
// DISPLAY, as names are a session's own. Names taken before keep their scope.
void SetInstanceScope(const std::u16string& scope);

// True for a handle FindWindowW gave for another copy's window.
bool IsRemoteWindow(HWND window);
} // namespace window
