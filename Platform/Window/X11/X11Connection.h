// What the back end asks of libX11 beyond its public calls, kept apart from the platform's names.
#pragma once

struct _XDisplay;

namespace window::x11
{
// The server's end of the connection closed, looked at without a libX11 call. A display so found
// is marked as libX11's own I/O error marks it: every later call on it sends and reads nothing.
bool ServerHungUp(_XDisplay* display);
} // namespace window::x11
