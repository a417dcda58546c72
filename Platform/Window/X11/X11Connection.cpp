/*
 * Takes the Xlib display's internal lock with libX11's own LockDisplay macro.
 */
#include "Platform/Window/X11/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace window::x11
{
void RetakeDisplayLock(_XDisplay* display)
{
    LockDisplay(display);
}
} // namespace window::x11
