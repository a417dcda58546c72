// Keys pressed and clicks made on an X display through XTest, as a user at it would press them; kept apart so that
// Xlib's names meet no other header.
#pragma once

namespace demo
{
// Alt+F4 to the X window on the display of the connection (an Xlib Display*). Without a window
// manager nobody gives the window the keyboard, so the demo gives it, as a click would under
// one. False without XTest.
bool PressAltF4(void* connection, unsigned long window);
// A left click at the screen point, the pointer moved there first; false without XTest.
bool ClickAt(void* connection, int x, int y);
} // namespace demo
