// The test driver over a real X display: pointer, buttons, wheel and keys are made by the XTest
// extension and come back through the back end as any user's input would; the close box is the
// window manager's WM_DELETE_WINDOW message. Pump reads what the server has sent, runs the loop
// and presents the windows.
#pragma once

#include "Platform/Window/InputDriver.h"
#include "Platform/Window/X11/X11BackEnd.h"

namespace window
{
class X11InputDriver : public InputDriver
{
public:
    X11InputDriver(MessageLoop& loop, win32::ManualClock& clock, X11BackEnd& backEnd);

    // False when the display has no XTest extension.
    bool CanFakeInput() const;

    void MoveMouseTo(POINT screen) override;
    void Press(MouseButton button = MouseButton::Left) override;
    void Release(MouseButton button = MouseButton::Left) override;
    void Wheel(int delta, bool horizontal = false) override;
    void KeyDown(int virtualKey) override;
    void KeyUp(int virtualKey) override;
    void SysClose(HWND window) override;
    bool Pump() override;

private:
    void Button(unsigned int button, bool down);
    void Key(int virtualKey, bool down);

    X11BackEnd& mBackEnd;
    bool mCanFake = false;
};
} // namespace window
