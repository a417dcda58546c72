#include "Platform/Window/X11/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <poll.h>

namespace window::x11
{
bool ServerHungUp(_XDisplay* display)
{
    pollfd connection{ConnectionNumber(display), POLLRDHUP, 0};
    if (poll(&connection, 1, 0) <= 0 || (connection.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0)
        return false;
    display->flags = display->flags | XlibDisplayIOError;
    return true;
}
} // namespace window::x11
