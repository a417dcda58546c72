// What the back end asks of libX11 beyond its public calls, kept apart from the platform's names.
#pragma once

struct _XDisplay;

namespace window::x11
{
// For the display's I/O exit handler, when it returns. libX11 releases the display's lock before
// it calls the handler and does not take it back, and the call that met the broken connection then
// releases it a second time: it is taken back here, for that call to release.
void RetakeDisplayLock(_XDisplay* display);
} // namespace window::x11
