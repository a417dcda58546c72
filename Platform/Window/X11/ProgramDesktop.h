// What the desktop gives a program started by a user, made once by its entry on the thread that
// will own its windows: the X display its top-level windows show on when the environment names one
// (QV_BACKEND=x11, or DISPLAY with no QV_BACKEND), else none (headless); and an end on request.
// While it lives, the thread's visible top-level windows appear on the display and leave it when
// hidden or destroyed, what was painted is shown and what the user does there arrives as input
// whenever the thread's message loop would wait, and the loop also wakes when the display has
// something to say. A lost display and an interrupt (SIGINT, SIGTERM) end the program as its close
// box would: the topmost window of the thread is asked to close, and when it has none, the loop is
// left with WM_QUIT. Whoever ends it so may not wait for a person: from then on no one is asked,
// a box that is up is left without a choice and a later one takes its default button (so the
// editor's "save?" keeps the edits), and GetSystemMetrics(SM_SHUTTINGDOWN) says so; a second
// interrupt while it ends ends the process at once, and a program still running 0.9 s after the
// signal (longer in a sanitized build; measured on the platform's clock, which a test may hold
// still), its thread busy or stuck, is ended by the signal's own action. On a display the message
// boxes are windows that wait for the user's answer; headless, and while the program ends, they
// and their answers are written to the standard error. The open and save dialogs are such windows
// too; headless, they answer as cancelled. A window the program minimizes becomes an icon of the
// display's window manager; headless, or without a window manager, it stays as it is and the
// standard error says why. A window the program brings to the top is raised on the display, and
// one moved by its caption (SC_MOVE) follows the pointer, by the window manager's move or, without
// one, by the display's own. A write past the host's file-size limit fails (EFBIG) instead of
// ending the program.
#pragma once

#include "Platform/Window/X11/X11BackEnd.h"

#include <memory>
#include <string>

namespace window
{
class ProgramDesktop
{
public:
    ProgramDesktop();
    ~ProgramDesktop();
    ProgramDesktop(const ProgramDesktop&) = delete;
    ProgramDesktop& operator=(const ProgramDesktop&) = delete;

    // True when the windows show on an X display.
    bool IsShown() const;
    // Where the windows show, or why they do not, in a line for the user.
    const std::string& Description() const;
    // The display, null when headless; for a driver over it.
    X11BackEnd* Display() const;
    // The display broke while the program ran.
    bool LostDisplay() const;

private:
    struct State;
    std::unique_ptr<State> mState;
};
} // namespace window
