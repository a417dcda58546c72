/*
 * Sends made-up pointer, button and key events to the X server over the back end's own connection,
 * and what they cause in the back end's windows comes back over it. Those requests are flushed at
 * once and change no state here; the program sees their effect after Pump, which fetches,
 * dispatches and presents. Without XTest or a display they do nothing, while SysClose needs only
 * the connection.
 */
#include "Platform/Window/X11/X11InputDriver.h"

#include "Platform/Window/X11/X11Keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace
{
constexpr unsigned int kWheelUp = 4;
constexpr unsigned int kWheelDown = 5;
// Xlib has names for buttons 1 to 5 only, so the wheel's are numbered here.
constexpr unsigned int kWheelLeft = 6;
constexpr unsigned int kWheelRight = 7;

Display* DisplayOf(window::X11BackEnd& backEnd)
{
    return static_cast<Display*>(backEnd.Connection());
}

// X counts the middle button as 2 and the right one as 3; a button not listed becomes the first.
unsigned int XButton(window::MouseButton button)
{
    switch (button)
    {
    case window::MouseButton::Middle:
        return Button2;
    case window::MouseButton::Right:
        return Button3;
    default:
        return Button1;
    }
}
} // namespace

namespace window
{
X11InputDriver::X11InputDriver(MessageLoop& loop, win32::ManualClock& clock, X11BackEnd& backEnd)
    : InputDriver(loop, clock), mBackEnd(backEnd)
{
    Display* display = DisplayOf(backEnd);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // False for a null display too, so a check of mCanFake also covers the pointer.
    mCanFake = display != nullptr && XTestQueryExtension(display, &event, &error, &major, &minor) == True;
}

bool X11InputDriver::CanFakeInput() const
{
    return mCanFake;
}

void X11InputDriver::MoveMouseTo(POINT screen)
{
    if (!mCanFake)
        return;
    // Screen -1 is the one the pointer is on; the last argument is a delay, and CurrentTime is 0.
    XTestFakeMotionEvent(DisplayOf(mBackEnd), -1, screen.x, screen.y, CurrentTime);
    XFlush(DisplayOf(mBackEnd));
}

void X11InputDriver::Button(unsigned int button, bool down)
{
    if (!mCanFake)
        return;
    XTestFakeButtonEvent(DisplayOf(mBackEnd), button, down ? True : False, CurrentTime);
    XFlush(DisplayOf(mBackEnd));
}

void X11InputDriver::Press(MouseButton button)
{
    Button(XButton(button), true);
}

void X11InputDriver::Release(MouseButton button)
{
    Button(XButton(button), false);
}

void X11InputDriver::Wheel(int delta, bool horizontal)
{
    // The server knows only whole notches.
    const unsigned int button = horizontal ? (delta > 0 ? kWheelRight : kWheelLeft) : (delta > 0 ? kWheelUp : kWheelDown);
    // With WHEEL_DELTA at 120, -240 gives two clicks and 60 gives none, as the division drops the
    // rest.
    for (int notches = (delta < 0 ? -delta : delta) / WHEEL_DELTA; notches > 0; --notches)
    {
        Button(button, true);
        Button(button, false);
    }
}

void X11InputDriver::Key(int virtualKey, bool down)
{
    const unsigned long keysym = x11::KeysymFromVirtualKey(virtualKey);
    Display* display = DisplayOf(mBackEnd);
    if (!mCanFake || keysym == 0)
        return;
    // A keysym missing from the server's keyboard map gives code 0 and is not struck.
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0)
        return;
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XFlush(display);
}

void X11InputDriver::KeyDown(int virtualKey)
{
    Key(virtualKey, true);
}

void X11InputDriver::KeyUp(int virtualKey)
{
    Key(virtualKey, false);
}

void X11InputDriver::SysClose(HWND window)
{
    Display* display = DisplayOf(mBackEnd);
    const Window xWindow = mBackEnd.XWindowOf(window);
    if (display == nullptr || xWindow == 0)
        return;
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = xWindow;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the message to the client that created the window.
    XSendEvent(display, xWindow, False, NoEventMask, &close);
    XFlush(display);
}

bool X11InputDriver::Pump()
{
    // Waits until the server has handled what was sent, so that ProcessEvents can find the
    // resulting events; False keeps those already queued.
    if (Display* display = DisplayOf(mBackEnd))
        XSync(display, False);
    mBackEnd.ProcessEvents();
    const bool running = InputDriver::Pump();
    mBackEnd.PresentAll();
    return running;
}
} // namespace window

// Xlib's macros would rewrite the program's own KeyPress, CursorShape and None in what follows.
#undef KeyPress
#undef CursorShape
#undef None
