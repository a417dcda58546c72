#include "Platform/Window/X11/X11TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

namespace window::x11::test
{
bool ReadPixel(void* connection, unsigned long xWindow, int x, int y, std::uint32_t& pixel)
{
    auto* display = static_cast<Display*>(connection);
    XImage* image = XGetImage(display, xWindow, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return true;
}

void GiveFocus(void* connection, unsigned long xWindow)
{
    auto* display = static_cast<Display*>(connection);
    XSetInputFocus(display, xWindow, RevertToParent, CurrentTime);
    XFlush(display);
}

void AwaitEvents(void* connection, int milliseconds)
{
    pollfd events{ConnectionNumber(static_cast<Display*>(connection)), POLLIN, 0};
    poll(&events, 1, milliseconds);
}
} // namespace window::x11::test
