// What the X11 tests ask of the display directly, kept apart from the test files because Xlib's
// macros clash with GoogleTest's names; and an X server of a test's own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace window::x11::test
{
// An environment variable set for the test's time.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const std::string& value) : mName(name)
    {
        if (const char* before = std::getenv(name))
            mBefore = before;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (mBefore)
            setenv(mName, mBefore->c_str(), 1);
        else
            unsetenv(mName);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* mName;
    std::optional<std::string> mBefore;
};

// The pixel at a point of an X window as the server holds it; false when it cannot be read.
bool ReadPixel(void* connection, unsigned long xWindow, int x, int y, std::uint32_t& pixel);
void GiveFocus(void* connection, unsigned long xWindow);
// Returns once the connection has something to read, or after the milliseconds.
void AwaitEvents(void* connection, int milliseconds);

// A connection of the test's own to the display, as another client (a window manager, a user's
// tool) would have; null when it cannot be opened. Closed by CloseDisplay.
void* OpenDisplay(const std::string& name);
void CloseDisplay(void* connection);
// The root window's children that are mapped, bottom first.
std::vector<unsigned long> MappedTopWindows(void* connection);
// The shown window whose title begins with the text, a window manager's frame looked into; 0 for
// none.
unsigned long ShownWindowTitled(void* connection, const std::string& title);
// The window's focus events reported to the connection from now on; whether one that gave it the
// keyboard came within the milliseconds.
void WatchFocus(void* connection, unsigned long xWindow);
bool AwaitFocusIn(void* connection, unsigned long xWindow, int milliseconds);
// The window that holds the keyboard now: 0 for none, 1 for the one under the pointer.
unsigned long FocusedWindow(void* connection);
// Whether the display has let every button of the pointer up again: a click a window manager holds
// until it has looked at it is still down, and reaches its window only after keys struck meanwhile.
bool ButtonsUp(void* connection);
// A click of the first button at a point of a window, made through XTest as the user's pointer
// makes it.
void ClickAt(void* connection, unsigned long xWindow, int x, int y);
// The same with the third button, which asks for a context menu.
void RightClickAt(void* connection, unsigned long xWindow, int x, int y);
// What a window manager does, done by a test's own connection: marks a window as one it looks
// after (WM_STATE normal) and listens to the requests its clients send the root window; says
// whether a request to show the window as an icon arrived within the milliseconds; and unmaps the
// window and maps it again, as a user restoring an icon.
void ActAsWindowManager(void* connection, unsigned long xWindow);
bool AwaitIconifyRequest(void* connection, unsigned long xWindow, int milliseconds);
void RestoreFromIcon(void* connection, unsigned long xWindow);
// What a window manager does when it places a window elsewhere than its client asked (a frame
// with a title bar above it, say): moves it, and returns once the server has done so.
void PlaceAs(void* connection, unsigned long xWindow, int x, int y);
// What a user's drag of a window's frame asks, or a window manager does without one: the window
// made that size; returns once the server has the request.
void SizeAs(void* connection, unsigned long xWindow, int width, int height);
// What a window manager does when the user clicks a window: raises it above the others, and
// returns once the server has done so.
void RaiseAs(void* connection, unsigned long xWindow);
// What a window manager sends when the user clicks a window's close box.
void SendCloseRequest(void* connection, unsigned long xWindow);

// What a window asked of the window manager: the Motif hints' flags, functions and decorations
// (false without them), and whether its size is fixed (minimum equals maximum), with that size.
bool ReadFrameHints(void* connection, unsigned long xWindow, long& flags, long& functions, long& decorations);
bool ReadFixedSize(void* connection, unsigned long xWindow, int& width, int& height);
// Where a window asked the window manager to put it (WM_NORMAL_HINTS' position); false when it
// named no place.
bool ReadAskedPlace(void* connection, unsigned long xWindow, int& x, int& y);
// The title a window gave the window manager, as the EWMH's UTF-8 name; empty without one.
std::string WindowTitle(void* connection, unsigned long xWindow);
// The window a window said it is transient for (WM_TRANSIENT_FOR); 0 without one.
unsigned long TransientFor(void* connection, unsigned long xWindow);
// What a user's double click on a title bar asks of the window manager: the window maximized
// (_NET_WM_STATE). Whether the manager lists the window as maximized now, and what it offers it
// (_NET_WM_ALLOWED_ACTIONS' names without their "_NET_WM_ACTION_").
void AskToMaximize(void* connection, unsigned long xWindow);
bool IsMaximized(void* connection, unsigned long xWindow);
// The same for a window made to fill the screen (its key binding, say).
void AskForFullscreen(void* connection, unsigned long xWindow);
bool IsFullscreen(void* connection, unsigned long xWindow);
std::vector<std::string> AllowedActions(void* connection, unsigned long xWindow);
// Where the window's origin is on the screen, and its size; and the screen's size.
void ReadPlace(void* connection, unsigned long xWindow, int& x, int& y);
void ReadSize(void* connection, unsigned long xWindow, int& width, int& height);
void ReadScreenSize(void* connection, int& width, int& height);
// The thickness of the frame a window manager put around the window (_NET_FRAME_EXTENTS: left,
// right, top, bottom); empty until it says.
std::vector<long> FrameExtents(void* connection, unsigned long xWindow);
// The children of a window, bottom first.
std::vector<unsigned long> ChildWindows(void* connection, unsigned long xWindow);
// A plain window of the connection's own, mapped where a window manager leaves it; as another
// program's window lies over the others.
unsigned long MapWindowOfOwn(void* connection, int x, int y, int width, int height);
// The pointer made by XTest: moved to a point of the screen, its first button pressed or let go.
void PointerTo(void* connection, int x, int y);
void FirstButton(void* connection, bool down);
// The wheel turned where the pointer is, by notches: towards the user (positive) scrolls down.
void TurnWheel(void* connection, int notches);
// A key struck through XTest as the user's keyboard strikes it, named by its keysym ("Return",
// "BackSpace", "a"), with a modifier held; and text typed key by key (Latin-1), Shift held for the
// characters that need it.
enum class KeyHeld
{
    None,
    Shift,
    Alt,
    Control,
};
void StrikeKey(void* connection, const char* keysymName, KeyHeld held = KeyHeld::None);
// A modifier key pressed, or let go, through XTest, as a hand held on it while the pointer works.
void HoldModifier(void* connection, KeyHeld held, bool down);
// A key held down, as a person leans on it, until the server repeated it to the window that has
// the keyboard, then let go; false when it did not repeat within the milliseconds.
bool HoldKeyUntilRepeated(void* connection, const char* keysymName, int milliseconds);
void TypeText(void* connection, const std::string& text);

// Openbox on a display, as a user's session runs it; stopped with the object. Running is false
// when it could not be started or did not take the display within the limit.
class WindowManager
{
public:
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool Running() const { return mRunning; }

private:
    static constexpr int kStartLimitMs = 20000;

    pid_t mPid = 0;
    bool mRunning = false;
    // The connection that probed for the manager, open while it runs: closed, its window ids
    // would go to the next client, whose first window the manager, still forgetting the probe
    // of that id, might then never look after.
    void* mProber = nullptr;
};

// An Xvfb of the test's own, on a display number it picks itself; stopped with the object.
class Xvfb
{
public:
    // The screen as Xvfb's -screen takes it: width x height x depth.
    explicit Xvfb(const std::string& screen = "640x480x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Empty when Xvfb could not be started.
    const std::string& Name() const { return mName; }
    // Ends the server now, as a crash or a closed session would, under its clients' feet.
    void Stop();

private:
    // A guard against an Xvfb that never comes up, not a measure of anything.
    static constexpr int kStartLimitMs = 20000;

    pid_t mPid = 0;
    std::string mName;
};
} // namespace window::x11::test
