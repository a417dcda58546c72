// Which window system shows the stand-in's windows: none (headless, for tests and batch runs) or
// an X display. The environment picks it, so that no command-line switch the program reads itself
// is taken.
#pragma once

namespace window
{
enum class BackEndKind
{
    Headless,
    X11,
};

inline constexpr char kBackEndVariable[] = "QV_BACKEND";

// "x11" picks X11; anything else, or nothing, the headless back end.
BackEndKind BackEndFromEnvironment();
// Whether a program is to show its windows on an X display: QV_BACKEND decides when set, else a
// DISPLAY that names one.
bool WantsX11Display();
} // namespace window
