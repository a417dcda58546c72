/*
 * Gives tests a second client's view of a display: it reads what windows show and what their
 * properties say, and makes clicks, keys and window manager messages from outside the program.
 * Connections come from OpenDisplay, whose shared error handler forgives errors about windows that
 * vanish, and end with CloseDisplay. Helpers that change something either flush, leaving the
 * effect to be awaited, or sync, which waits for the server but not for a window manager or the
 * program. Xvfb and WindowManager start the processes a test runs against and end them when
 * destroyed.
 */
#include "Platform/Window/X11/X11TestSupport.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. Xvfb gets it unchanged, the window manager a copy
// with its own DISPLAY.
extern char** environ;

namespace window::x11::test
{
// Fetches an image of one pixel from the server. A point outside the window, or a window that is
// not viewable, is an X error: on a connection from OpenDisplay it is forgiven, XGetImage gives
// null, and pixel keeps its old value.
bool ReadPixel(void* connection, unsigned long xWindow, int x, int y, std::uint32_t& pixel)
{
    auto* display = static_cast<Display*>(connection);
    XImage* image = XGetImage(display, xWindow, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return true;
}

// Only flushes, so the focus may not have moved by the return. To wait for it, call WatchFocus
// before and AwaitFocusIn after.
void GiveFocus(void* connection, unsigned long xWindow)
{
    auto* display = static_cast<Display*>(connection);
    XSetInputFocus(display, xWindow, RevertToParent, CurrentTime);
    XFlush(display);
}

// Waits on the socket, so events Xlib has already read into its queue do not wake it; empty the
// queue first. The caller can't tell an arrival from a timeout and has to look again.
void AwaitEvents(void* connection, int milliseconds)
{
    pollfd events{ConnectionNumber(static_cast<Display*>(connection)), POLLIN, 0};
    poll(&events, 1, milliseconds);
}

namespace
{
// Guards gWatchers, since Xlib calls the error handler on whichever thread met the error.
std::mutex gWatchersLock;
std::set<Display*> gWatchers;
// The handler that was in place before ours; null until one has been replaced.
XErrorHandler gOtherErrors = nullptr;

// A test watches windows of other clients, which may go at any moment: an error about one must
// not end the test program, as Xlib's own handler would. Errors of other connections go on to
// the handler that was there before.
int ForgiveWatchersErrors(Display* display, XErrorEvent* error)
{
    {
        // Held for the lookup only, so that the earlier handler runs without the lock.
        std::lock_guard hold(gWatchersLock);
        if (gWatchers.count(display) != 0)
            return 0;
    }
    return gOtherErrors != nullptr ? gOtherErrors(display, error) : 0;
}
} // namespace

void* OpenDisplay(const std::string& name)
{
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr)
        return nullptr;
    std::lock_guard hold(gWatchersLock);
    gWatchers.insert(display);
    // Xlib has one error handler for the whole process, so it is set again at each opening, in
    // case other code has put its own in place since.
    const XErrorHandler before = XSetErrorHandler(ForgiveWatchersErrors);
    // From the second opening on, the handler replaced is usually this one; storing it would make
    // it pass errors to itself without end.
    if (before != ForgiveWatchersErrors)
        gOtherErrors = before;
    return display;
}

void CloseDisplay(void* connection)
{
    if (connection == nullptr)
        return;
    // Closing syncs first and can still bring errors of earlier requests, so the connection is
    // taken off the list only afterwards.
    XCloseDisplay(static_cast<Display*>(connection));
    std::lock_guard hold(gWatchersLock);
    gWatchers.erase(static_cast<Display*>(connection));
}

// The root's viewable children, in the server's stacking order from the bottom up. With a
// reparenting window manager these are its frames rather than the program's windows.
std::vector<unsigned long> MappedTopWindows(void* connection)
{
    auto* display = static_cast<Display*>(connection);
    std::vector<unsigned long> mapped;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return mapped;
    for (unsigned i = 0; i < count; ++i)
    {
        // A window may be destroyed after the tree was read; the attributes call then gives 0 and
        // the window is left out.
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            mapped.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return mapped;
}

// Matches the start of the title: "Notes" finds "Notes - a.txt". The search runs from the lowest
// top window up, so of two that fit the lower one is returned, and an empty title fits any
// viewable window.
unsigned long ShownWindowTitled(void* connection, const std::string& title)
{
    auto* display = static_cast<Display*>(connection);
    for (const unsigned long top : MappedTopWindows(connection))
    {
        // Under a window manager the program's window is a child of the manager's frame.
        std::vector<unsigned long> candidates{top};
        for (const unsigned long inside : ChildWindows(connection, top))
            candidates.push_back(inside);
        // The top window itself comes first, then its direct children; nothing deeper is searched.
        for (const unsigned long candidate : candidates)
        {
            XWindowAttributes attributes{};
            if (WindowTitle(connection, candidate).rfind(title, 0) == 0 &&
                XGetWindowAttributes(display, candidate, &attributes) != 0 && attributes.map_state == IsViewable)
                return candidate;
        }
    }
    return 0;
}

// Must come before the focus change to be awaited, as the server reports only what was selected at
// the time. The sync makes sure the selection stands on return. It replaces the mask this
// connection had on the window.
void WatchFocus(void* connection, unsigned long xWindow)
{
    auto* display = static_cast<Display*>(connection);
    XSelectInput(display, xWindow, FocusChangeMask);
    XSync(display, False);
}

bool AwaitFocusIn(void* connection, unsigned long xWindow, int milliseconds)
{
    auto* display = static_cast<Display*>(connection);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < giveUp)
    {
        XEvent event;
        // Takes only this window's FocusIn and leaves other events queued. When there is none it
        // also flushes, so a request still in the buffer gets sent.
        if (XCheckTypedWindowEvent(display, xWindow, FocusIn, &event))
            return true;
        // Short waits, so the time limit is looked at again at least about every 10 ms.
        AwaitEvents(connection, 10);
    }
    return false;
}

// Can also be None or PointerRoot, which are not windows: no focus, or a focus that follows the
// pointer.
unsigned long FocusedWindow(void* connection)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(static_cast<Display*>(connection), &focus, &revert);
    return focus;
}

// Asks for the pointer's state at the server, which includes presses made by other clients. The
// mask knows buttons 1 to 5 only.
bool ButtonsUp(void* connection)
{
    auto* display = static_cast<Display*>(connection);
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned int state = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &state);
    return (state & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) == 0;
}

namespace
{
// The pointer moves in screen coordinates, so the point is translated first: 10,10 in a window at
// 100,50 becomes 110,60. The click goes to whatever window is on top there, so the target must not
// be covered.
void ClickWith(void* connection, unsigned long xWindow, int x, int y, unsigned button)
{
    auto* display = static_cast<Display*>(connection);
    int screenX = 0;
    int screenY = 0;
    Window child = 0;
    XTranslateCoordinates(display, xWindow, DefaultRootWindow(display), x, y, &screenX, &screenY, &child);
    XTestFakeMotionEvent(display, -1, screenX, screenY, 0);
    XTestFakeButtonEvent(display, button, True, 0);
    XTestFakeButtonEvent(display, button, False, 0);
    XFlush(display);
}
} // namespace

void ClickAt(void* connection, unsigned long xWindow, int x, int y)
{
    ClickWith(connection, xWindow, x, y, Button1);
}

void RightClickAt(void* connection, unsigned long xWindow, int x, int y)
{
    ClickWith(connection, xWindow, x, y, Button3);
}

// Syncs, as SizeAs and RaiseAs do, so the server has handled the request by the return. Where a
// window manager redirects such requests, the manager decides what becomes of it.
void PlaceAs(void* connection, unsigned long xWindow, int x, int y)
{
    auto* display = static_cast<Display*>(connection);
    XMoveWindow(display, xWindow, x, y);
    XSync(display, False);
}

void SizeAs(void* connection, unsigned long xWindow, int width, int height)
{
    auto* display = static_cast<Display*>(connection);
    XResizeWindow(display, xWindow, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
}

void RaiseAs(void* connection, unsigned long xWindow)
{
    auto* display = static_cast<Display*>(connection);
    XRaiseWindow(display, xWindow);
    XSync(display, False);
}

// Marks the window with WM_STATE, the property by which a window manager shows that it looks after
// a window, and begins to listen on the root. AwaitIconifyRequest needs that listening on the same
// connection.
void ActAsWindowManager(void* connection, unsigned long xWindow)
{
    auto* display = static_cast<Display*>(connection);
    const Atom state = XInternAtom(display, "WM_STATE", False);
    // Xlib takes the items of a format 32 property as C longs, even where a long has 64 bits.
    const long normal[2] = {NormalState, 0};
    XChangeProperty(display, xWindow, state, state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(normal),
                    2);
    // A client's requests reach every listener of the root's substructure; redirecting them is
    // left to a real window manager.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
}

// A client asks to be an icon by a WM_CHANGE_STATE message sent to the root, with its own window
// named inside, so the root's listener checks the window field.
bool AwaitIconifyRequest(void* connection, unsigned long xWindow, int milliseconds)
{
    auto* display = static_cast<Display*>(connection);
    const Atom changeState = XInternAtom(display, "WM_CHANGE_STATE", False);
    for (int waited = 0; waited <= milliseconds; waited += 10)
    {
        while (XPending(display) > 0)
        {
            XEvent event;
            // Every event read on the way is dropped, so don't leave others queued on this
            // connection that are still wanted.
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == changeState &&
                event.xclient.window == xWindow && event.xclient.data.l[0] == IconicState)
                return true;
        }
        AwaitEvents(connection, 10);
    }
    return false;
}

void RestoreFromIcon(void* connection, unsigned long xWindow)
{
    auto* display = static_cast<Display*>(connection);
    // Mapping a window that is mapped already does nothing and would report nothing; unmapping it
    // first makes the map a real change.
    XUnmapWindow(display, xWindow);
    XMapWindow(display, xWindow);
    XFlush(display);
}

// The message a window manager sends when its close box is clicked. It only asks: the window stays
// until its program acts on it.
void SendCloseRequest(void* connection, unsigned long xWindow)
{
    auto* display = static_cast<Display*>(connection);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xWindow;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, xWindow, False, NoEventMask, &event);
    XFlush(display);
}

namespace
{
// The longs of a property of format 32; empty without it.
std::vector<long> ReadLongs(Display* display, Window xWindow, const char* name, Atom wantedType)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    // Reads at most 64 items from the start; a longer list is cut. A property of another type than
    // the wanted one comes back with a count of 0, which gives an empty result.
    if (XGetWindowProperty(display, xWindow, XInternAtom(display, name, False), 0, 64, False, wantedType, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32)
    {
        // The items arrive as C longs, so count is a number of longs: 3 items take 24 bytes where
        // a long has 8.
        const auto* longs = reinterpret_cast<const long*>(data);
        values.assign(longs, longs + count);
    }
    // Xlib can return a buffer even for an empty or unwanted property, so it is freed whether or
    // not it was used.
    if (data != nullptr)
        XFree(data);
    return values;
}
} // namespace

// The first three items of the property; flags tells which of the other two count. Without the
// property, or with fewer items, the outputs keep their values.
bool ReadFrameHints(void* connection, unsigned long xWindow, long& flags, long& functions, long& decorations)
{
    auto* display = static_cast<Display*>(connection);
    const std::vector<long> hints = ReadLongs(display, xWindow, "_MOTIF_WM_HINTS", AnyPropertyType);
    if (hints.size() < 3)
        return false;
    flags = hints[0];
    functions = hints[1];
    decorations = hints[2];
    return true;
}

// Fixed means the same smallest and largest size in the hints: 300x200 for both gives 300 and 200,
// while a largest width of 400 gives false. It is the size asked for, not the one the window has
// now.
bool ReadFixedSize(void* connection, unsigned long xWindow, int& width, int& height)
{
    auto* display = static_cast<Display*>(connection);
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display, xWindow, &hints, &supplied) == 0 || (hints.flags & PMinSize) == 0 ||
        (hints.flags & PMaxSize) == 0 || hints.min_width != hints.max_width || hints.min_height != hints.max_height)
        return false;
    width = hints.min_width;
    height = hints.min_height;
    return true;
}

// The place written in the hints, by the program or for the user; ReadPlace gives the one the
// window really has.
bool ReadAskedPlace(void* connection, unsigned long xWindow, int& x, int& y)
{
    auto* display = static_cast<Display*>(connection);
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display, xWindow, &hints, &supplied) == 0 || (hints.flags & (PPosition | USPosition)) == 0)
        return false;
    x = hints.x;
    y = hints.y;
    return true;
}

// Reads only the UTF-8 title, so a window that sets just the older WM_NAME gives an empty string.
// The length limit of 1024 counts units of 4 bytes, 4096 bytes in all.
std::string WindowTitle(void* connection, unsigned long xWindow)
{
    auto* display = static_cast<Display*>(connection);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, xWindow, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 8)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr)
        XFree(data);
    return title;
}

unsigned long TransientFor(void* connection, unsigned long xWindow)
{
    Window owner = 0;
    return XGetTransientForHint(static_cast<Display*>(connection), xWindow, &owner) != 0 ? owner : 0;
}

namespace
{
// A state added to a window, asked of the window manager as a pager asks it, which is never
// refused for its source.
void AskForState(Display* display, unsigned long xWindow, const char* first, const char* second)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xWindow;
    // The message names the window but is sent to the root with these two masks, which is where a
    // window manager listens for such requests.
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // add
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, first, False));
    // One message can carry two states, so both directions of maximizing are asked for as one
    // change.
    event.xclient.data.l[2] = second != nullptr ? static_cast<long>(XInternAtom(display, second, False)) : 0;
    event.xclient.data.l[3] = 2;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

// Looks in the state list on the window itself, so a state just asked for shows only after the
// window manager has acted; a test has to ask repeatedly.
bool HasState(Display* display, unsigned long xWindow, const char* name)
{
    const Atom wanted = XInternAtom(display, name, False);
    for (const long atom : ReadLongs(display, xWindow, "_NET_WM_STATE", XA_ATOM))
        if (static_cast<Atom>(atom) == wanted)
            return true;
    return false;
}
} // namespace

// Returns once the server has the message. Whether and when the manager follows it is read with
// IsMaximized.
void AskToMaximize(void* connection, unsigned long xWindow)
{
    AskForState(static_cast<Display*>(connection), xWindow, "_NET_WM_STATE_MAXIMIZED_VERT",
                "_NET_WM_STATE_MAXIMIZED_HORZ");
}

void AskForFullscreen(void* connection, unsigned long xWindow)
{
    AskForState(static_cast<Display*>(connection), xWindow, "_NET_WM_STATE_FULLSCREEN", nullptr);
}

// The vertical state stands for both, as AskToMaximize asks for the two together; a window
// maximized only in height counts too.
bool IsMaximized(void* connection, unsigned long xWindow)
{
    return HasState(static_cast<Display*>(connection), xWindow, "_NET_WM_STATE_MAXIMIZED_VERT");
}

bool IsFullscreen(void* connection, unsigned long xWindow)
{
    return HasState(static_cast<Display*>(connection), xWindow, "_NET_WM_STATE_FULLSCREEN");
}

// What the window manager lets the user do with the window, empty when it has written no list.
std::vector<std::string> AllowedActions(void* connection, unsigned long xWindow)
{
    auto* display = static_cast<Display*>(connection);
    std::vector<std::string> names;
    for (const long atom : ReadLongs(display, xWindow, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM))
        if (char* name = XGetAtomName(display, static_cast<Atom>(atom)))
        {
            // Copied so that Xlib's string can be freed at once. The prefix has 15 characters, so
            // _NET_WM_ACTION_MOVE becomes MOVE; a name without it stays whole.
            const std::string full(name);
            XFree(name);
            names.push_back(full.rfind("_NET_WM_ACTION_", 0) == 0 ? full.substr(15) : full);
        }
    return names;
}

// Translates the window's own corner to the root, because the position in a window's attributes is
// relative to its parent, which may be a manager's frame.
void ReadPlace(void* connection, unsigned long xWindow, int& x, int& y)
{
    auto* display = static_cast<Display*>(connection);
    Window child = 0;
    XTranslateCoordinates(display, xWindow, DefaultRootWindow(display), 0, 0, &x, &y, &child);
}

// Leaves width and height as they were when the window is gone, so set them beforehand.
void ReadSize(void* connection, unsigned long xWindow, int& width, int& height)
{
    auto* display = static_cast<Display*>(connection);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, xWindow, &attributes) == 0)
        return;
    width = attributes.width;
    height = attributes.height;
}

void ReadScreenSize(void* connection, int& width, int& height)
{
    auto* display = static_cast<Display*>(connection);
    ReadSize(connection, DefaultRootWindow(display), width, height);
}

// By the window manager convention the widths are left, right, top and bottom; empty where no
// manager has put a frame around the window.
std::vector<long> FrameExtents(void* connection, unsigned long xWindow)
{
    return ReadLongs(static_cast<Display*>(connection), xWindow, "_NET_FRAME_EXTENTS", XA_CARDINAL);
}

// Direct children only, from the bottom up; empty for a window without any and for one that is
// gone.
std::vector<unsigned long> ChildWindows(void* connection, unsigned long xWindow)
{
    auto* display = static_cast<Display*>(connection);
    std::vector<unsigned long> found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, xWindow, &root, &parent, &children, &count) == 0)
        return found;
    found.assign(children, children + count);
    if (children != nullptr)
        XFree(children);
    return found;
}

// The window belongs to this connection and goes with it at CloseDisplay.
unsigned long MapWindowOfOwn(void* connection, int x, int y, int width, int height)
{
    auto* display = static_cast<Display*>(connection);
    const Window made = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, 0, 0);
    XMapRaised(display, made);
    XSync(display, False);
    return made;
}

void PointerTo(void* connection, int x, int y)
{
    auto* display = static_cast<Display*>(connection);
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XFlush(display);
}

// Press and release are apart so that a test can drag: down, some PointerTo calls, then up.
void FirstButton(void* connection, bool down)
{
    auto* display = static_cast<Display*>(connection);
    XTestFakeButtonEvent(display, Button1, down ? True : False, 0);
    XFlush(display);
}

// Positive turns downwards, with button 5, the opposite sign to X11InputDriver::Wheel. A count of
// 3 or -3 makes three clicks, 0 none.
void TurnWheel(void* connection, int notches)
{
    auto* display = static_cast<Display*>(connection);
    const unsigned button = notches > 0 ? Button5 : Button4;
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i)
    {
        XTestFakeButtonEvent(display, button, True, 0);
        XTestFakeButtonEvent(display, button, False, 0);
    }
    XFlush(display);
}

namespace
{
// Leaves the flush to the caller, so that a modifier and its key go out in order together. A
// keysym without a key is skipped at press and release alike.
void FakeKey(Display* display, KeySym keysym, bool down)
{
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code != 0)
        XTestFakeKeyEvent(display, code, down ? True : False, 0);
}

// Shift held for a keysym that its key makes only shifted.
void StrikeKeysym(Display* display, KeySym keysym, bool shift)
{
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0)
        return;
    // Compares with what the key makes in its first group without Shift. For XK_A that is XK_a, so
    // Shift is added; for XK_a it is the same and none is needed.
    shift = shift || XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
    if (shift)
        FakeKey(display, XK_Shift_L, true);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    if (shift)
        FakeKey(display, XK_Shift_L, false);
}
} // namespace

// Alt and Control are held around the stroke here, while Shift is passed on, since StrikeKeysym
// may need it anyway and must press it only once.
void StrikeKey(void* connection, const char* keysymName, KeyHeld held)
{
    auto* display = static_cast<Display*>(connection);
    const KeySym keysym = XStringToKeysym(keysymName);
    const KeySym modifier = held == KeyHeld::Alt ? XK_Alt_L : held == KeyHeld::Control ? XK_Control_L : NoSymbol;
    if (modifier != NoSymbol)
        FakeKey(display, modifier, true);
    StrikeKeysym(display, keysym, held == KeyHeld::Shift);
    if (modifier != NoSymbol)
        FakeKey(display, modifier, false);
    XFlush(display);
}

// The server keeps the modifier down for all clients until the matching call with down false,
// which a test must not leave out.
void HoldModifier(void* connection, KeyHeld held, bool down)
{
    auto* display = static_cast<Display*>(connection);
    const KeySym modifier = held == KeyHeld::Alt       ? XK_Alt_L
                            : held == KeyHeld::Control ? XK_Control_L
                            : held == KeyHeld::Shift   ? XK_Shift_L
                                                       : NoSymbol;
    if (modifier != NoSymbol)
        FakeKey(display, modifier, down);
    XFlush(display);
}

// Tells whether the server repeats a held key: the first press is the key going down, a second one
// while it is still held can only be the repeat.
bool HoldKeyUntilRepeated(void* connection, const char* keysymName, int milliseconds)
{
    auto* display = static_cast<Display*>(connection);
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName));
    // The keys go to the focus window, or with the focus following the pointer to the deepest
    // window under it; its client's selection there stops them from going further up.
    Window xWindow = 0;
    int revert = 0;
    XGetInputFocus(display, &xWindow, &revert);
    // These two values name no window to select on, so the one under the pointer is looked for,
    // from the root down.
    if (xWindow == PointerRoot || xWindow == None)
    {
        xWindow = DefaultRootWindow(display);
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int x = 0;
        int y = 0;
        unsigned int buttons = 0;
        // Each query names the child that holds the pointer; None means that the deepest window
        // has been reached.
        while (XQueryPointer(display, xWindow, &root, &child, &rootX, &rootY, &x, &y, &buttons) && child != None)
            xWindow = child;
    }
    // Selected and synced before the key goes down, or the first press could be missed and the
    // count fall short. This replaces a mask set by WatchFocus on the same window.
    XSelectInput(display, xWindow, KeyPressMask);
    XSync(display, False);
    FakeKey(display, XStringToKeysym(keysymName), true);
    XFlush(display);
    int presses = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (presses < 2 && std::chrono::steady_clock::now() < giveUp)
    {
        XEvent event;
        // Another key's press is taken from the queue but not counted.
        while (presses < 2 && XCheckTypedWindowEvent(display, xWindow, KeyPress, &event))
            presses += event.xkey.keycode == code ? 1 : 0;
        if (presses < 2)
            AwaitEvents(connection, 10);
    }
    // Released after a timeout too; otherwise the server would go on repeating it into later
    // tests.
    FakeKey(display, XStringToKeysym(keysymName), false);
    XSelectInput(display, xWindow, NoEventMask);
    XFlush(display);
    return presses >= 2;
}

void TypeText(void* connection, const std::string& text)
{
    auto* display = static_cast<Display*>(connection);
    // The cast through unsigned char keeps codes above 127 from turning negative: 0xE9 stays 0xE9.
    // A capital gets its Shift from StrikeKeysym, and a character that no key makes is skipped.
    for (const char c : text)
    {
        // Latin-1 keysyms are the characters' own codes.
        StrikeKeysym(display, static_cast<KeySym>(static_cast<unsigned char>(c)), false);
    }
    XFlush(display);
}

// Starts openbox on the display and waits until it frames a probe window. mRunning stays false
// when the start fails or the time runs out.
WindowManager::WindowManager(const std::string& display)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment{"DISPLAY=" + display};
    // The inherited DISPLAY is left out, so that the manager finds only the one given here.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string(*entry).rfind("DISPLAY=", 0) != 0)
            environment.emplace_back(*entry);
    std::vector<char*> envp;
    // The pointers lead into the strings, so they are taken only once the vector is complete;
    // growing it could move the strings. Both vectors have to live until the spawn returns.
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{"openbox", "--sm-disable"};
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&mPid, "openbox", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        // The number is not to be relied on after a failed spawn; 0 keeps the destructor from
        // signalling some other process.
        mPid = 0;
        return;
    }
    // The manager looks after windows once it has put a frame around a window mapped to see.
    Display* watcher = XOpenDisplay(display.c_str());
    // The manager process is running even so, and the destructor ends it by mPid.
    if (watcher == nullptr)
        return;
    const Window probe = XCreateSimpleWindow(watcher, DefaultRootWindow(watcher), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(watcher, probe);
    XFlush(watcher);
    for (int waited = 0; waited < kStartLimitMs && !mRunning; waited += 10)
    {
        // The frame's widths on the probe are the sign that the manager has taken it over; a
        // started process alone does not show that.
        mRunning = !ReadLongs(watcher, probe, "_NET_FRAME_EXTENTS", XA_CARDINAL).empty();
        if (!mRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XDestroyWindow(watcher, probe);
    XFlush(watcher);
    // Stays open for the object's life; the destructor closes it before it ends the manager.
    mProber = watcher;
}

WindowManager::~WindowManager()
{
    if (mProber != nullptr)
        XCloseDisplay(static_cast<Display*>(mProber));
    if (mPid > 0)
    {
        kill(mPid, SIGTERM);
        // Waits for the process to be gone and collects it, so that none is left as a zombie.
        waitpid(mPid, nullptr, 0);
    }
}

// Lets the server choose a free display number and report it through a pipe. When anything fails
// mName stays as it was, so a caller must look at the name before connecting.
Xvfb::Xvfb(const std::string& screen)
{
    int report[2];
    if (pipe(report) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child needs only the writing end, whose number it is given after -displayfd.
    posix_spawn_file_actions_addclose(&actions, report[0]);
    const std::string fd = std::to_string(report[1]);
    // Without -noreset the server resets when a test's last connection closes, and the next
    // test's connection can arrive in the middle of that and be refused.
    std::vector<std::string> arguments{"Xvfb", "-displayfd", fd, "-screen", "0", screen,
                                       "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&mPid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the writing end has to go: while it is open, a server that dies early would
    // bring no end of file, and the read below would wait out its limit.
    close(report[1]);
    if (spawned != 0)
    {
        mPid = 0;
        close(report[0]);
        return;
    }
    // Xvfb writes the display number once it takes connections.
    std::string number;
    pollfd ready{report[0], POLLIN, 0};
    char c = 0;
    // The limit is for each byte. Reading ends at the newline, a timeout or end of file: "99" and
    // a newline give the name ":99".
    while (poll(&ready, 1, kStartLimitMs) == 1 && read(report[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(report[0]);
    if (!number.empty())
        mName = ":" + number;
}

Xvfb::~Xvfb()
{
    Stop();
}

// May be called before the destructor, to take the server away during a test. Clearing mPid makes
// a second call harmless, as the system may have given the number to another process by then.
void Xvfb::Stop()
{
    if (mPid > 0)
    {
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
        mPid = 0;
    }
}
} // namespace window::x11::test

// Xlib's macros would rewrite the program's own KeyPress and GoogleTest's None and Bool in what
// follows.
#undef KeyPress
#undef None
#undef Bool
