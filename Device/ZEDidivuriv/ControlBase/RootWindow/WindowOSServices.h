// What the OS window offers its root window: its client area, DPI, activity and focus, the
// pointer, the cursor, repaint requests, its place in the z order and its modal loop. The OS
// window implements it and outlives every call its root window makes through it. User-interface
// thread only, except InvalidateRect, which the root window calls from whichever thread
// invalidates. The order is the slot order the OS window's callers rely on.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

namespace QV
{
class IWindowOSServices
{
public:
    // The window's text; E_FAIL without a window.
    virtual HRESULT SetTitle(const WideString& text) = 0;
    virtual void InvalidateAll() = 0;
    // A part of the client area needs painting.
    virtual void InvalidateRect(const RectL& rect) = 0;
    // The client area's size; its x and y are 0.
    virtual RectL GetClientRect() = 0;
    virtual PointL ScreenToClient(const PointL& point) = 0;
    virtual PointL ClientToScreen(const PointL& point) = 0;
    // Moves the window so that its client area covers the rectangle (screen coordinates).
    virtual void SetClientRect(const RectL& rect) = 0;
    // A show command (SW_SHOW, SW_HIDE); true when the window was visible before.
    virtual bool Show(int command) = 0;
    // Paints the whole window now; E_FAIL when the system could not.
    virtual HRESULT RedrawNow() = 0;
    virtual HRESULT BringToTop() = 0;
    virtual HRESULT SetTopMost(bool on) = 0;
    // Ends the modal loop with the result, or destroys the window when it runs none.
    virtual void EndModal(LONG result) = 0;
    // Runs the window modally until EndModal; answers its result, -1 when the loop was quit.
    virtual LONG RunModal() = 0;
    virtual bool IsModal() = 0;
    virtual bool IsActive() = 0;
    virtual bool HasFocus() = 0;
    // Takes the keyboard focus, activating the window.
    virtual void SetFocus() = 0;
    // Answers the cursor it replaced.
    virtual HCURSOR SetCursor(HCURSOR cursor) = 0;
    // The pointer in client coordinates, and the buttons held (1 left, 2 middle, 4 right).
    virtual PointL GetCursorPos() = 0;
    virtual ULONG GetMouseButtons() = 0;
    virtual HWND GetWindowHandle() = 0;
    virtual HWND GetParentWindowHandle() = 0;
    // A change of the window's frame that a control asks for; this system's windows keep theirs.
    virtual void UpdateFrame(bool flag, LONG value) = 0;
    virtual void GetDpi(ULONG& dpiX, ULONG& dpiY) = 0;

protected:
    ~IWindowOSServices() = default;
};
} // namespace QV
