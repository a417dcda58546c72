// What the X11 tests ask of the display directly, kept apart from the test files because Xlib's
// macros clash with GoogleTest's names.
#pragma once

#include <cstdint>

namespace window::x11::test
{
// The pixel at a point of an X window as the server holds it; false when it cannot be read.
bool ReadPixel(void* connection, unsigned long xWindow, int x, int y, std::uint32_t& pixel);
void GiveFocus(void* connection, unsigned long xWindow);
// Returns once the connection has something to read, or after the milliseconds.
void AwaitEvents(void* connection, int milliseconds);
} // namespace window::x11::test
