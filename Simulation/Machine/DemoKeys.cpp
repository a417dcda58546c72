/*
 * Feeds synthetic mouse and key events to an X server through XTest. Both entry points check for
 * the extension first, then queue their events in order and flush them.
 */
#include "Simulation/Machine/DemoKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace demo
{
namespace
{
bool HasXTest(Display* display)
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // The null test comes first because the query needs a live connection.
    return display != nullptr && XTestQueryExtension(display, &event, &error, &major, &minor);
}
} // namespace

bool ClickAt(void* connection, int x, int y)
{
    auto* display = static_cast<Display*>(connection);
    if (!HasXTest(display))
        return false;
    // Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    // Sends the queue without waiting, so true does not mean the click was handled.
    XFlush(display);
    return true;
}

bool PressAltF4(void* connection, unsigned long window)
{
    auto* display = static_cast<Display*>(connection);
    if (!HasXTest(display))
        return false;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode f4 = XKeysymToKeycode(display, XK_F4);
    // F4 goes down and up while Alt is held; without the releases the server would keep the keys
    // pressed.
    XTestFakeKeyEvent(display, alt, True, 0);
    XTestFakeKeyEvent(display, f4, True, 0);
    XTestFakeKeyEvent(display, f4, False, 0);
    XTestFakeKeyEvent(display, alt, False, 0);
    XFlush(display);
    return true;
}
} // namespace demo
