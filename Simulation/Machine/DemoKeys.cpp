#include "Simulation/Machine/DemoKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace demo
{
bool PressAltF4(void* connection, unsigned long window)
{
    auto* display = static_cast<Display*>(connection);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (display == nullptr || !XTestQueryExtension(display, &event, &error, &major, &minor))
        return false;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode f4 = XKeysymToKeycode(display, XK_F4);
    XTestFakeKeyEvent(display, alt, True, 0);
    XTestFakeKeyEvent(display, f4, True, 0);
    XTestFakeKeyEvent(display, f4, False, 0);
    XTestFakeKeyEvent(display, alt, False, 0);
    XFlush(display);
    return true;
}
} // namespace demo
