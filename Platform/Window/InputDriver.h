// Drives the window stand-in as a user at the machine would, for tests: input goes the way a
// back end's does (the Inject calls of Input.h), so the windows see it through their queues and
// real message handlers. Nothing reaches a window until Pump or AdvanceTime runs the loop.
// Used on the thread that owns the windows and the loop.
#pragma once

#include "Platform/Window/DragDrop.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/MessageLoop.h"

#include <string>
#include <string_view>
#include <vector>

namespace win32
{
class ManualClock;
}

namespace window
{
// A back end's driver overrides the input it can make for real; the rest comes as here.
class InputDriver
{
public:
    InputDriver(MessageLoop& loop, win32::ManualClock& clock);
    virtual ~InputDriver() = default;
    InputDriver(const InputDriver&) = delete;
    InputDriver& operator=(const InputDriver&) = delete;

    // To a point of the window's client area, or of the screen.
    void MoveMouse(HWND window, LONG x, LONG y);
    virtual void MoveMouseTo(POINT screen);
    virtual void Press(MouseButton button = MouseButton::Left);
    virtual void Release(MouseButton button = MouseButton::Left);
    void Click(MouseButton button = MouseButton::Left);
    void DoubleClick(MouseButton button = MouseButton::Left);
    // In 120ths of a notch; positive is away from the user, or to the right.
    virtual void Wheel(int delta, bool horizontal = false);
    virtual void KeyDown(int virtualKey);
    virtual void KeyUp(int virtualKey);
    void KeyPress(int virtualKey);
    // One WM_CHAR per UTF-16 unit, as from an input method.
    void Type(std::u16string_view text);
    // Drags the files to a client point of the window and drops them there, or leaves without
    // dropping; answers the effect the target gave last.
    DWORD DragFiles(HWND window, LONG x, LONG y, const std::vector<std::u16string>& files, bool drop = true);
    // Sizes the window's client area as a user dragging its bottom-right corner: WM_SIZING with
    // the proposed window rectangle, which the window may change, then that rectangle is taken.
    void Resize(HWND window, LONG width, LONG height);
    // The window moves to a monitor of that DPI: WM_DPICHANGED with the DPI on both axes and the
    // window rectangle scaled about its top-left corner.
    void SetDpi(HWND window, UINT dpi);
    // The close box: WM_SYSCOMMAND with SC_CLOSE.
    virtual void SysClose(HWND window);
    // WM_COPYDATA from another program: the window sees exactly length bytes, in a block of their
    // own. Answers the window's result.
    LRESULT CopyData(HWND window, ULONG_PTR code, const void* bytes, DWORD length);

    bool AdvanceTime(DWORD milliseconds);
    // False once the loop took WM_QUIT.
    virtual bool Pump();

protected:
    MessageLoop& mLoop;
    win32::ManualClock& mClock;
};
} // namespace window
