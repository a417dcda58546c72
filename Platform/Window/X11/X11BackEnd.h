// The stand-in's windows shown on an X display. An attached window gets an X window of the same
// place and size, mapped while it is visible; what the X server reports comes back as the
// system's input: pointer and buttons (buttons 4 to 7 as wheel notches), keys by keysym with
// their characters from the input method, Expose as an invalidation, WM_DELETE_WINDOW as the
// close box's SC_CLOSE, a new size or place as the window's, focus as activation, a minimized
// window mapped again by the window manager as restored. Front buffers
// are copied to the X windows by Present. The window manager is asked for the frame the style
// names: a window without a caption of the system's (one that draws its own) gets none, a window
// without a sizing frame keeps its size, and only a maximize box offers to maximize (a manager
// that maximizes such a window regardless is asked to undo it). An owned window names its owner
// as the one it is transient for. Where no window manager looks after a window, a click raises
// it, with the windows it owns above it, as the system's click does, and a window the program
// shows where the screen's edges would cut it is moved onto the screen as a manager would place
// it (one larger than the screen with its top-left corner on it); a menu or a tip stays where the
// program put it, and a window the user moves goes where the user takes it. Used on the thread
// that owns the windows.
#pragma once

#include "Platform/Window/Input.h"

#include <memory>

namespace window
{
class X11BackEnd
{
public:
    // Null names the display in $DISPLAY.
    explicit X11BackEnd(const char* displayName = nullptr);
    ~X11BackEnd();
    X11BackEnd(const X11BackEnd&) = delete;
    X11BackEnd& operator=(const X11BackEnd&) = delete;

    // False when the display could not be opened or was lost; nothing else then works.
    bool IsOpen() const;
    // The connection broke (the server went away): the display is closed without a word to it.
    bool IsLost() const;
    // False without a display or a window, or when it is attached already.
    bool Attach(HWND window);
    void Detach(HWND window);

    // Asks the window manager to show the window as an icon; false for a window not attached, or
    // one that no window manager looks after (a bare X server has no icons). A window the manager
    // maps again is restored.
    bool Iconify(HWND window);
    // Moves the window by the pointer while the first button stays down: the window manager's
    // move when one runs (begun once it has the pointer, or after a second's wait for it), else
    // the back end's own; false when the window is not attached or the button is up already.
    bool BeginMove(HWND window);
    // Raises the window above the display's others, showing it again when it was an icon.
    void Raise(HWND window);

    // Raises the X windows of the windows the program brought forward since the last call, so
    // that the display stacks them as the stand-in does. An order the display made itself (a
    // window manager raising the window the user clicked) is left as it is.
    void FollowStacking();

    // Turns every X event waiting into input of the stand-in; never waits. The pointer is over
    // the window whose X window the server reported it in, whatever the stand-in's stacking.
    void ProcessEvents();
    // Copies the attached windows' front buffers to their X windows, and their titles where they
    // changed.
    void PresentAll();
    // X errors seen since the display was opened; they are counted, never fatal.
    int ErrorCount() const;

    // For a driver over the same display: the connection (an Xlib Display*) and a window's X
    // window, 0 for one not attached.
    void* Connection() const;
    unsigned long XWindowOf(HWND window) const;
    // The connection's socket, to wait on; -1 when closed.
    int ConnectionFd() const;

private:
    struct State;
    std::unique_ptr<State> mState;
};
} // namespace window
