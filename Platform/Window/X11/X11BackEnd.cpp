#include "Platform/Window/X11/X11BackEnd.h"

#include "Platform/Kernel/Format.h"
#include "Platform/Window/Instances.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/X11/X11Connection.h"
#include "Platform/Window/X11/X11Keys.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Xlib's error handler is one for the process; the default one ends it.
std::atomic<int> gErrors{0};

int CountError(Display*, XErrorEvent*)
{
    ++gErrors;
    return 0;
}

// Xlib's own answer to a broken connection is exit() from whatever call saw it, running the
// process's teardown under the program's feet. Its handler, one for the process, only returns;
// the display's exit handler then notes the loss, and every later call on the display does nothing.
int ReturnFromIOError(Display*)
{
    return 0;
}

void NoteLost(Display* display, void* lost)
{
    *static_cast<bool*>(lost) = true;
    window::x11::RetakeDisplayLock(display);
}

constexpr long kEventMask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            KeyReleaseMask | StructureNotifyMask | FocusChangeMask | PropertyChangeMask;
constexpr int kWheelStep = WHEEL_DELTA;
constexpr DWORD kCaption = 0x00C00000;
constexpr DWORD kSizingFrame = 0x00040000;
constexpr DWORD kMinimizeBox = 0x00020000;
constexpr DWORD kMaximizeBox = 0x00010000;
// The window manager's hints of Motif, as window managers still read them: which functions and
// decorations a window is offered.
constexpr long kMotifFunctions = 1;
constexpr long kMotifDecorations = 2;
constexpr long kMotifResize = 2;
constexpr long kMotifMove = 4;
constexpr long kMotifMinimize = 8;
constexpr long kMotifMaximize = 16;
constexpr long kMotifClose = 32;
constexpr int kMotifHintLongs = 5;
// _NET_WM_MOVERESIZE's move, and a request of a pager, which window managers always honour.
constexpr long kMoveResizeMove = 8;
constexpr long kFromPager = 2;
constexpr long kStateRemove = 0;
// How long a move by the caption waits for the window manager to take the pointer: far beyond a
// manager's usual answer, short enough that one which ignores the request holds up nothing much.
constexpr auto kManagerGrabPatience = std::chrono::seconds(1);
constexpr std::size_t kTextBuffer = 64;

// Appends the UTF-16 units of UTF-8 text; malformed bytes are skipped.
void AppendUtf16(const char* text, int length, std::u16string& out)
{
    for (int i = 0; i < length;)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (size == 0 || i + size > length)
        {
            ++i;
            continue;
        }
        char32_t code = size == 1 ? lead : lead & (0xFF >> (size + 1));
        bool valid = true;
        for (int k = 1; k < size; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = valid && (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        i += size;
        if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            continue;
        if (code >= 0x10000)
        {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
        else
            out.push_back(static_cast<char16_t>(code));
    }
}
} // namespace

namespace window
{
struct Attached
{
    Window xWindow;
    bool mapped;
    // Placed and stacked by a window manager where one runs (not a menu's or a tip's).
    bool framed = false;
    // What the X window was last given; sent again only when the front buffer changed or the
    // server lost it (Expose).
    std::vector<std::uint32_t> presented;
    bool stale = true;
    // The front buffer's drawing count when it was last read: a window drawn on every turn of
    // the loop is rarely drawn anew, and a copy of its pixels on each turn costs more than it.
    std::optional<std::uint64_t> drawn;
    // The title the window manager and the task list were last given, none before the first.
    std::optional<std::u16string> title;
};

// A move the back end makes itself, where no window manager does: the pointer's offset from the
// window's origin while the button stays down.
struct OwnMove
{
    HWND window = nullptr;
    int offsetX = 0;
    int offsetY = 0;
};

struct X11BackEnd::State
{
    Display* display = nullptr;
    Atom protocols = 0;
    Atom deleteWindow = 0;
    Atom wmState = 0;
    Atom motifHints = 0;
    Atom netSupported = 0;
    Atom netMoveResize = 0;
    Atom netActiveWindow = 0;
    Atom netState = 0;
    Atom netMaximizedVert = 0;
    Atom netMaximizedHorz = 0;
    Atom netFullscreen = 0;
    Atom netName = 0;
    Atom utf8String = 0;
    OwnMove moving;
    // Where the first button last went down, on the screen: where a move by the caption starts,
    // however far the pointer went before the program asked for the move.
    int pressX = 0;
    int pressY = 0;
    XIM inputMethod = nullptr;
    XIC inputContext = nullptr;
    std::map<HWND, Attached> windows;
    // The attached windows, topmost first, as the stand-in stacked them when last looked at.
    std::vector<HWND> stacking;
    HCURSOR shownCursor = nullptr;
    int errorsAtOpen = 0;
    bool lost = false;

    HWND HandleOf(Window xWindow) const
    {
        for (const auto& [handle, attached] : windows)
            if (attached.xWindow == xWindow)
                return handle;
        return nullptr;
    }

    // A window manager marks every window it looks after with WM_STATE.
    bool Managed(Window xWindow) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const bool managed = XGetWindowProperty(display, xWindow, wmState, 0, 2, False, AnyPropertyType, &type,
                                                &format, &count, &after, &data) == Success &&
                             type != 0;
        if (data != nullptr)
            XFree(data);
        return managed;
    }

    // What a window manager does for a click on a window, done where none runs: the window comes
    // to the top, the windows it owns above it and the topmost ones above all.
    void RaiseClicked(HWND window)
    {
        const auto clicked = windows.find(window);
        if (clicked == windows.end() || !clicked->second.framed || !IsWindowEnabled(window) ||
            Managed(clicked->second.xWindow))
            return;
        std::vector<HWND> order{window};
        for (std::size_t i = 0; i < order.size(); ++i)
            for (HWND at = GetWindow(window, GW_HWNDLAST); at != nullptr; at = GetWindow(at, GW_HWNDPREV))
                if (GetParent(at) == order[i] && windows.count(at) != 0 &&
                    std::find(order.begin(), order.end(), at) == order.end())
                    order.push_back(at);
        for (HWND at = GetWindow(window, GW_HWNDLAST); at != nullptr; at = GetWindow(at, GW_HWNDPREV))
            if (windows.count(at) != 0 && (GetWindowLongPtrW(at, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0 &&
                std::find(order.begin(), order.end(), at) == order.end())
                order.push_back(at);
        // Raised here and now: a raise left for later (BringWindowToTop's) or one read from the
        // stacking's change would come after a window the click opens, and cover it.
        for (HWND at : order)
        {
            SetWindowPos(at, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            XRaiseWindow(display, windows[at].xWindow);
        }
        XFlush(display);
        stacking = ProgramOrder();
    }

    // The attached windows as the program stacks them, topmost first.
    std::vector<HWND> ProgramOrder() const
    {
        std::vector<HWND> order;
        if (windows.empty())
            return order;
        for (HWND at = GetWindow(windows.begin()->first, GW_HWNDFIRST); at != nullptr; at = GetWindow(at, GW_HWNDNEXT))
            if (windows.count(at) != 0)
                order.push_back(at);
        return order;
    }

    // A window without a maximize box is not left maximized, nor made to fill the screen, by a
    // window manager that offers it regardless (one that reads no Motif functions, or offers
    // fullscreen to every window): the manager is asked to undo it.
    void KeepUnmaximized(HWND window, Window xWindow)
    {
        if ((static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & kMaximizeBox) != 0)
            return;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        bool maximized = false;
        bool fullscreen = false;
        if (XGetWindowProperty(display, xWindow, netState, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr && format == 32)
        {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i)
            {
                maximized = maximized || atoms[i] == netMaximizedVert || atoms[i] == netMaximizedHorz;
                fullscreen = fullscreen || atoms[i] == netFullscreen;
            }
        }
        if (data != nullptr)
            XFree(data);
        if (maximized)
            AskManager(xWindow, netState,
                       {kStateRemove, static_cast<long>(netMaximizedVert), static_cast<long>(netMaximizedHorz),
                        kFromPager, 0});
        if (fullscreen)
            AskManager(xWindow, netState, {kStateRemove, static_cast<long>(netFullscreen), 0, kFromPager, 0});
        XFlush(display);
    }

    // Whether the window manager running on the display, if any, says it does what the atom names.
    bool ManagerSupports(Atom wanted) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(display, DefaultRootWindow(display), netSupported, 0, 1024, False, XA_ATOM, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr && format == 32)
        {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count && !found; ++i)
                found = atoms[i] == wanted;
        }
        if (data != nullptr)
            XFree(data);
        return found;
    }

    // A message to the window manager about one of the windows, as the EWMH has clients send it.
    void AskManager(Window xWindow, Atom request, const long (&values)[5])
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = xWindow;
        event.xclient.message_type = request;
        event.xclient.format = 32;
        for (int i = 0; i < 5; ++i)
            event.xclient.data.l[i] = values[i];
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    }

    // Whether another client (the window manager) grabbed the pointer away from the window, by
    // the crossing the server reports for a grab, since the request numbered `since`. Other
    // events stay queued as they came.
    bool AwaitGrabAway(Window xWindow, unsigned long since) const
    {
        struct Wanted
        {
            Window window;
            unsigned long since;
        } wanted{xWindow, since};
        const auto matches = [](Display*, XEvent* event, XPointer arg) -> Bool
        {
            const auto* want = reinterpret_cast<const Wanted*>(arg);
            return event->type == LeaveNotify && event->xcrossing.window == want->window &&
                           event->xcrossing.mode == NotifyGrab &&
                           static_cast<long>(event->xcrossing.serial - want->since) >= 0
                       ? True
                       : False;
        };
        const auto deadline = std::chrono::steady_clock::now() + kManagerGrabPatience;
        XEvent event;
        while (!lost)
        {
            if (XCheckIfEvent(display, &event, matches, reinterpret_cast<XPointer>(&wanted)))
                return true;
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd readable{ConnectionNumber(display), POLLIN, 0};
            poll(&readable, 1, static_cast<int>(left));
        }
        return false;
    }

    // The window a modal loop holds a disabled one for: the window it owns that is active, else
    // the topmost enabled, shown, framed one it owns, else the active one (a loop that disabled
    // all the others); null for none.
    HWND HolderOf(HWND disabled) const
    {
        const auto takes = [this](HWND at) {
            const auto found = windows.find(at);
            return found != windows.end() && found->second.mapped && IsWindowEnabled(at) && IsWindowVisible(at);
        };
        const auto owned = [disabled](HWND at) {
            for (HWND owner = GetParent(at); owner != nullptr; owner = GetParent(owner))
                if (owner == disabled)
                    return true;
            return false;
        };
        const HWND active = GetActiveWindow();
        if (takes(active) && owned(active))
            return active;
        // A menu or a tip of the owner's never takes the keyboard.
        for (HWND at : ProgramOrder())
            if (takes(at) && owned(at) && windows.at(at).framed)
                return at;
        return active != disabled && takes(active) ? active : nullptr;
    }

    // What the system does when a person reaches for a window a modal loop disabled: the window
    // that holds it keeps the keyboard and comes to the top, whatever the window manager focused.
    void HandToHolder(HWND disabled)
    {
        const HWND holder = HolderOf(disabled);
        if (holder == nullptr)
            return;
        if (GetActiveWindow() != holder)
            SetActiveWindow(holder);
        const Attached& attached = windows.at(holder);
        if (attached.framed && Managed(attached.xWindow) && ManagerSupports(netActiveWindow))
            AskManager(attached.xWindow, netActiveWindow, {kFromPager, CurrentTime, 0, 0, 0});
        else
        {
            XRaiseWindow(display, attached.xWindow);
            XSetInputFocus(display, attached.xWindow, RevertToParent, CurrentTime);
        }
        XFlush(display);
    }

    // Whether a window manager takes the windows' maps and moves to place them itself: some client
    // redirects what the root's children ask for.
    bool ManagerPlaces() const
    {
        XWindowAttributes root{};
        return XGetWindowAttributes(display, DefaultRootWindow(display), &root) != 0 &&
               (root.all_event_masks & SubstructureRedirectMask) != 0;
    }

    // Where a window manager would map a window the program put at the place: moved in where the
    // screen's edges would cut it; one larger than the screen keeps its top-left corner on it.
    POINT MovedOnScreen(POINT at, int width, int height) const
    {
        Window root = 0;
        int x = 0;
        int y = 0;
        unsigned int screenWidth = 0;
        unsigned int screenHeight = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        if (XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &screenWidth, &screenHeight, &border,
                         &depth) == 0)
            return at;
        const auto within = [](LONG from, int size, unsigned int screen) {
            return std::max<LONG>(0, std::min<LONG>(from, static_cast<LONG>(screen) - size));
        };
        return POINT{within(at.x, width, screenWidth), within(at.y, height, screenHeight)};
    }

    // Where the window's client area lies on the screen, as the server has it.
    POINT PlaceOnScreen(Window xWindow) const
    {
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display, xWindow, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return POINT{x, y};
    }

    // The window's title, as it is now, for the window manager: in UTF-8 for those that read the
    // EWMH's name, in Latin-1 for the others.
    void FollowTitle(HWND window, Attached& attached)
    {
        WCHAR text[256] = {};
        GetWindowTextW(window, text, 256);
        const std::u16string title(text);
        if (title == attached.title)
            return;
        attached.title = title;
        std::string latin1;
        for (char16_t unit : title)
            latin1 += unit < 0x100 ? static_cast<char>(unit) : '?';
        const std::string utf8 = platform::Utf16ToUtf8(title);
        XStoreName(display, attached.xWindow, latin1.c_str());
        XChangeProperty(display, attached.xWindow, netName, utf8String, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    }

    // The stand-in's window follows where the X window went.
    static void FollowPlace(HWND window, POINT client)
    {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        if (origin.x == client.x && origin.y == client.y)
            return;
        RECT outer{};
        GetWindowRect(window, &outer);
        SetWindowPos(window, nullptr, client.x - (origin.x - outer.left), client.y - (origin.y - outer.top), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
};

X11BackEnd::X11BackEnd(const char* displayName) : mState(std::make_unique<State>())
{
    XSetErrorHandler(CountError);
    XSetIOErrorHandler(ReturnFromIOError);
    mState->errorsAtOpen = gErrors;
    mState->display = XOpenDisplay(displayName);
    if (mState->display == nullptr)
        return;
    XSetIOErrorExitHandler(mState->display, NoteLost, &mState->lost);
    mState->protocols = XInternAtom(mState->display, "WM_PROTOCOLS", False);
    mState->deleteWindow = XInternAtom(mState->display, "WM_DELETE_WINDOW", False);
    mState->wmState = XInternAtom(mState->display, "WM_STATE", False);
    mState->motifHints = XInternAtom(mState->display, "_MOTIF_WM_HINTS", False);
    mState->netSupported = XInternAtom(mState->display, "_NET_SUPPORTED", False);
    mState->netMoveResize = XInternAtom(mState->display, "_NET_WM_MOVERESIZE", False);
    mState->netActiveWindow = XInternAtom(mState->display, "_NET_ACTIVE_WINDOW", False);
    mState->netState = XInternAtom(mState->display, "_NET_WM_STATE", False);
    mState->netMaximizedVert = XInternAtom(mState->display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    mState->netMaximizedHorz = XInternAtom(mState->display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    mState->netFullscreen = XInternAtom(mState->display, "_NET_WM_STATE_FULLSCREEN", False);
    mState->netName = XInternAtom(mState->display, "_NET_WM_NAME", False);
    mState->utf8String = XInternAtom(mState->display, "UTF8_STRING", False);
    // A key held down repeats as presses alone, as the system's keyboard repeats: no release the
    // program could read apart from its press, and take for a new stroke of the key.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(mState->display, True, &detectable);
    XSetLocaleModifiers("");
    mState->inputMethod = XOpenIM(mState->display, nullptr, nullptr, nullptr);
    // This keyboard's layout gives the characters.
    SetBackEndMakesCharacters(true);
}

X11BackEnd::~X11BackEnd()
{
    if (mState->display == nullptr)
        return;
    SetBackEndMakesCharacters(false);
    if (!mState->lost)
    {
        if (mState->inputContext != nullptr)
            XDestroyIC(mState->inputContext);
        if (mState->inputMethod != nullptr)
            XCloseIM(mState->inputMethod);
        for (const auto& [handle, attached] : mState->windows)
            XDestroyWindow(mState->display, attached.xWindow);
    }
    // A lost connection sends nothing more; its memory is still freed.
    XCloseDisplay(mState->display);
}

bool X11BackEnd::IsOpen() const
{
    return mState->display != nullptr && !mState->lost;
}

bool X11BackEnd::IsLost() const
{
    return mState->lost;
}

bool X11BackEnd::Attach(HWND window)
{
    RECT place{};
    if (!IsOpen() || !GetWindowRect(window, &place) || mState->windows.count(window) != 0)
        return false;
    Display* display = mState->display;
    RECT client{};
    GetClientRect(window, &client);
    const int width = static_cast<int>(std::max<LONG>(client.right, 1));
    const int height = static_cast<int>(std::max<LONG>(client.bottom, 1));
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const bool framed = !((style & WS_POPUP) != 0 && (style & kCaption) == 0);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    // Where no window manager places it, a window goes where one would have put it; menus and tips
    // stay where the program put them, as a manager leaves them.
    const POINT asked = origin;
    if (framed && !mState->ManagerPlaces())
        origin = mState->MovedOnScreen(origin, width, height);
    // The X window is the client area; the window manager adds its own frame.
    const Window xWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), origin.x, origin.y,
                                               static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    XSelectInput(display, xWindow, kEventMask);
    if (!framed)
    {
        // A menu or a tool tip: placed where the program puts it, with no frame of the window manager's.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, xWindow, CWOverrideRedirect, &attributes);
    }
    else
    {
        // What the frame offers follows the style; a window without the system's caption draws
        // its own and gets no frame at all.
        long functions = kMotifMove | kMotifClose;
        functions |= (style & kSizingFrame) != 0 ? kMotifResize : 0;
        functions |= (style & kMinimizeBox) != 0 ? kMotifMinimize : 0;
        functions |= (style & kMaximizeBox) != 0 ? kMotifMaximize : 0;
        const bool ownCaption = (style & kCaption) != kCaption;
        const long hints[kMotifHintLongs] = {kMotifFunctions | (ownCaption ? kMotifDecorations : 0), functions, 0, 0,
                                             0};
        XChangeProperty(display, xWindow, mState->motifHints, mState->motifHints, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(hints), kMotifHintLongs);
        XSizeHints* size = XAllocSizeHints();
        if (size != nullptr)
        {
            // Where the program put it, which a window manager may keep.
            size->flags = PPosition;
            size->x = origin.x;
            size->y = origin.y;
            if ((style & kSizingFrame) == 0)
            {
                size->flags |= PMinSize | PMaxSize;
                size->min_width = size->max_width = width;
                size->min_height = size->max_height = height;
            }
            XSetWMNormalHints(display, xWindow, size);
            XFree(size);
        }
        // An owned window is its owner's dialog: the window manager keeps it above its owner and
        // out of the task list.
        if (const HWND owner = GetParent(window); owner != nullptr && (style & WS_CHILD) == 0)
            if (const auto found = mState->windows.find(owner); found != mState->windows.end())
                XSetTransientForHint(display, xWindow, found->second.xWindow);
    }
    Attached attached{xWindow, IsWindowVisible(window) != FALSE, framed, {}, true, {}};
    mState->FollowTitle(window, attached);
    Atom protocols[] = {mState->deleteWindow};
    XSetWMProtocols(display, xWindow, protocols, 1);
    if (mState->inputMethod != nullptr && mState->inputContext == nullptr)
        mState->inputContext = XCreateIC(mState->inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                         XNClientWindow, xWindow, nullptr);
    if (attached.mapped)
        XMapWindow(display, xWindow);
    XFlush(display);
    mState->windows[window] = std::move(attached);
    // The program's window is where it is seen, as after a window manager placed it.
    if (origin.x != asked.x || origin.y != asked.y)
        State::FollowPlace(window, origin);
    return true;
}

void X11BackEnd::Detach(HWND window)
{
    const auto found = mState->windows.find(window);
    if (found == mState->windows.end())
        return;
    if (mState->moving.window == window)
        mState->moving = OwnMove{};
    if (IsOpen())
    {
        XDestroyWindow(mState->display, found->second.xWindow);
        XFlush(mState->display);
    }
    mState->windows.erase(found);
}

bool X11BackEnd::Iconify(HWND window)
{
    const auto found = mState->windows.find(window);
    if (!IsOpen() || found == mState->windows.end())
        return false;
    if (!mState->Managed(found->second.xWindow))
        return false;
    const bool sent =
        XIconifyWindow(mState->display, found->second.xWindow, DefaultScreen(mState->display)) != 0;
    XFlush(mState->display);
    return sent;
}

bool X11BackEnd::BeginMove(HWND window)
{
    const auto found = mState->windows.find(window);
    if (!IsOpen() || found == mState->windows.end() || !found->second.mapped)
        return false;
    Display* display = mState->display;
    const Window xWindow = found->second.xWindow;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &buttons) ||
        (buttons & Button1Mask) == 0)
        return false;
    if (mState->ManagerSupports(mState->netMoveResize))
    {
        // The window manager takes the pointer over; the press the program saw ends here for it.
        // Until it has, what the pointer does still goes to the window, and a manager that got
        // there only after the release would carry the window on with no button down: as with
        // the system's own move, the move has begun once the manager has the pointer.
        XSelectInput(display, xWindow, kEventMask | LeaveWindowMask);
        XUngrabPointer(display, CurrentTime);
        const unsigned long asked = NextRequest(display);
        mState->AskManager(xWindow, mState->netMoveResize,
                           {mState->pressX, mState->pressY, kMoveResizeMove, Button1, 1});
        XFlush(display);
        mState->AwaitGrabAway(xWindow, asked);
        XSelectInput(display, xWindow, kEventMask);
        XFlush(display);
        InjectButton(MouseButton::Left, false);
        return true;
    }
    // The window follows the pointer from where it was pressed, from now on and at once.
    const POINT at = mState->PlaceOnScreen(xWindow);
    mState->moving = OwnMove{window, mState->pressX - at.x, mState->pressY - at.y};
    const POINT to{rootX - mState->moving.offsetX, rootY - mState->moving.offsetY};
    if (to.x != at.x || to.y != at.y)
    {
        XMoveWindow(display, xWindow, to.x, to.y);
        State::FollowPlace(window, to);
    }
    return true;
}

void X11BackEnd::Raise(HWND window)
{
    const auto found = mState->windows.find(window);
    if (!IsOpen() || found == mState->windows.end())
        return;
    // Mapped again, an icon is a window once more; a window manager is asked as a pager asks it.
    XMapRaised(mState->display, found->second.xWindow);
    if (mState->ManagerSupports(mState->netActiveWindow))
        mState->AskManager(found->second.xWindow, mState->netActiveWindow, {kFromPager, CurrentTime, 0, 0, 0});
    XFlush(mState->display);
}

namespace
{
// Modifiers the program holds down whose release it never saw (the window that had the keyboard
// went away meanwhile) are let go once an event says the display has them up.
void ReleaseStaleModifiers(unsigned int state)
{
    struct Held
    {
        unsigned int mask;
        int keys[2];
    };
    const Held modifiers[] = {{ShiftMask, {VK_LSHIFT, VK_RSHIFT}},
                              {ControlMask, {VK_LCONTROL, VK_RCONTROL}},
                              // AltGr is Mod5 on some layouts.
                              {Mod1Mask | Mod5Mask, {VK_LMENU, VK_RMENU}}};
    for (const Held& held : modifiers)
        if ((state & held.mask) == 0)
            for (int key : held.keys)
                if ((GetAsyncKeyState(key) & 0x8000) != 0)
                    InjectKey(key, false);
}

// The pointer as the window's screen has it. A window manager puts the X window where it likes
// (in a frame under a title bar), not where the window was made, so the place within the window
// counts, not the root's.
POINT OnScreen(HWND window, int x, int y)
{
    POINT point{x, y};
    ClientToScreen(window, &point);
    return point;
}
} // namespace

void X11BackEnd::ProcessEvents()
{
    if (!IsOpen())
        return;
    Display* display = mState->display;
    while (!mState->lost && XPending(display) > 0)
    {
        XEvent event;
        XNextEvent(display, &event);
        if (XFilterEvent(&event, None))
            continue;
        const HWND window = mState->HandleOf(event.xany.window);
        if (window == nullptr)
            continue;
        switch (event.type)
        {
        case Expose:
        {
            const RECT area{event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                            event.xexpose.y + event.xexpose.height};
            InvalidateRect(window, &area, FALSE);
            mState->windows[window].stale = true;
            break;
        }
        case MapNotify:
            // Only the window manager maps a window again that was iconified.
            if (IsIconic(window))
                ShowWindow(window, SW_RESTORE);
            mState->windows[window].mapped = true;
            mState->windows[window].stale = true;
            break;
        case UnmapNotify:
            mState->windows[window].mapped = false;
            break;
        case ConfigureNotify:
        {
            RECT client{};
            GetClientRect(window, &client);
            if (client.right != event.xconfigure.width || client.bottom != event.xconfigure.height)
                SetWindowPos(window, nullptr, 0, 0, event.xconfigure.width, event.xconfigure.height,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            // Moved by the window manager or by its caption: the program's window is where the
            // user sees it.
            State::FollowPlace(window, mState->PlaceOnScreen(event.xconfigure.window));
            break;
        }
        case PropertyNotify:
            if (event.xproperty.atom == mState->netState)
                mState->KeepUnmaximized(window, event.xproperty.window);
            break;
        case FocusIn:
            if (!IsWindowEnabled(window))
                mState->HandToHolder(window);
            else if (GetActiveWindow() != window)
                SetActiveWindow(window);
            if (mState->inputContext != nullptr)
                XSetICFocus(mState->inputContext);
            break;
        case MotionNotify:
            if (mState->moving.window == window)
            {
                const POINT to{event.xmotion.x_root - mState->moving.offsetX,
                               event.xmotion.y_root - mState->moving.offsetY};
                XMoveWindow(display, event.xmotion.window, to.x, to.y);
                State::FollowPlace(window, to);
                break;
            }
            InjectMouseMove(OnScreen(window, event.xmotion.x, event.xmotion.y), window);
            // A move can end the capture of the window it went to once that window has taken it;
            // the button that follows waits for that, as a person's pace would let it.
            if (GetCapture() != nullptr && XEventsQueued(display, QueuedAlready) > 0)
            {
                XEvent next;
                XPeekEvent(display, &next);
                if (next.type == ButtonPress || next.type == ButtonRelease)
                    return;
            }
            break;
        case ButtonPress:
        case ButtonRelease:
        {
            const bool down = event.type == ButtonPress;
            if (down)
                ReleaseStaleModifiers(event.xbutton.state);
            if (event.xbutton.button == Button1 && down)
            {
                mState->pressX = event.xbutton.x_root;
                mState->pressY = event.xbutton.y_root;
            }
            if (event.xbutton.button == Button1 && mState->moving.window != nullptr)
            {
                // The move ends with the button; the program sees the button go up where it is.
                if (!down)
                {
                    mState->moving = OwnMove{};
                    InjectMouseMove(OnScreen(window, event.xbutton.x, event.xbutton.y), window);
                    InjectButton(MouseButton::Left, false);
                }
                break;
            }
            if (event.xbutton.button == Button1 && down && (event.xbutton.state & Mod1Mask) != 0 &&
                !mState->ManagerSupports(mState->netMoveResize))
            {
                // Without a window manager Alt and the first button move any window, as
                // window managers let them.
                const POINT at = mState->PlaceOnScreen(event.xbutton.window);
                mState->moving = OwnMove{window, event.xbutton.x_root - at.x, event.xbutton.y_root - at.y};
                break;
            }
            InjectMouseMove(OnScreen(window, event.xbutton.x, event.xbutton.y), window);
            if (down && event.xbutton.button >= Button1 && event.xbutton.button <= Button3)
                mState->RaiseClicked(window);
            switch (event.xbutton.button)
            {
            case Button1:
                InjectButton(MouseButton::Left, down);
                break;
            case Button2:
                InjectButton(MouseButton::Middle, down);
                break;
            case Button3:
                InjectButton(MouseButton::Right, down);
                break;
            case Button4:
            case Button5:
                if (down)
                    InjectWheel(event.xbutton.button == Button4 ? kWheelStep : -kWheelStep, false);
                break;
            case 6:
            case 7:
                if (down)
                    InjectWheel(event.xbutton.button == 7 ? kWheelStep : -kWheelStep, true);
                break;
            default:
                break;
            }
            break;
        }
        case KeyPress:
        {
            ReleaseStaleModifiers(event.xkey.state);
            const int key = x11::VirtualKeyFromKeysym(XLookupKeysym(&event.xkey, 0));
            if (key != 0)
                InjectKey(key, true);
            char text[kTextBuffer];
            KeySym keysym = 0;
            int length = 0;
            if (mState->inputContext != nullptr)
            {
                Status status = 0;
                length = Xutf8LookupString(mState->inputContext, &event.xkey, text, sizeof text, &keysym, &status);
                if (status != XLookupChars && status != XLookupBoth)
                    length = 0;
            }
            else
                length = XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
            std::u16string units;
            AppendUtf16(text, std::max(length, 0), units);
            for (char16_t unit : units)
                // Delete makes no character on the system's keyboards.
                if (unit != 0x7F)
                    InjectCharacter(unit);
            break;
        }
        case KeyRelease:
        {
            // Where the server cannot leave them out, an auto-repeat comes as a release and a press
            // at the same moment: the key stays down.
            if (XEventsQueued(display, QueuedAfterReading) > 0)
            {
                XEvent next;
                XPeekEvent(display, &next);
                if (next.type == KeyPress && next.xkey.time == event.xkey.time &&
                    next.xkey.keycode == event.xkey.keycode)
                    break;
            }
            const int key = x11::VirtualKeyFromKeysym(XLookupKeysym(&event.xkey, 0));
            if (key != 0)
                InjectKey(key, false);
            break;
        }
        case ClientMessage:
            if (event.xclient.message_type == mState->protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == mState->deleteWindow)
            {
                // A disabled window's close box does nothing, as the system's does not.
                if (IsWindowEnabled(window))
                    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
                else
                    mState->HandToHolder(window);
            }
            break;
        default:
            break;
        }
    }
    const HCURSOR cursor = GetCursor();
    CursorIdentity identity{};
    if (!mState->lost && cursor != mState->shownCursor && IdentifyCursor(cursor, identity) && !identity.program)
    {
        const Cursor shape = XCreateFontCursor(display, x11::FontCursorShape(identity.id));
        for (const auto& [handle, attached] : mState->windows)
            XDefineCursor(display, attached.xWindow, shape);
        XFreeCursor(display, shape);
        mState->shownCursor = cursor;
    }
}

void X11BackEnd::FollowStacking()
{
    if (!IsOpen() || mState->windows.empty())
    {
        mState->stacking.clear();
        return;
    }
    const std::vector<HWND> now = mState->ProgramOrder();
    const std::vector<HWND> before = std::exchange(mState->stacking, now);
    const auto place = [](const std::vector<HWND>& order, HWND window)
    { return std::find(order.begin(), order.end(), window) - order.begin(); };
    // A window moved up when one that stood above it now stands below it. One attached since
    // was mapped above all the others and has not moved.
    std::vector<HWND> raised;
    for (std::size_t i = 0; i < now.size(); ++i)
    {
        const auto was = place(before, now[i]);
        if (was == static_cast<std::ptrdiff_t>(before.size()))
            continue;
        for (std::size_t j = i + 1; j < now.size(); ++j)
            if (const auto other = place(before, now[j]); other < was)
            {
                raised.push_back(now[i]);
                break;
            }
    }
    for (auto it = raised.rbegin(); it != raised.rend(); ++it)
        XRaiseWindow(mState->display, mState->windows[*it].xWindow);
    if (!raised.empty())
        XFlush(mState->display);
}

void X11BackEnd::PresentAll()
{
    if (!IsOpen())
        return;
    Display* display = mState->display;
    const int screen = DefaultScreen(display);
    for (auto& [handle, attached] : mState->windows)
    {
        if (!mState->lost)
            mState->FollowTitle(handle, attached);
        RECT client{};
        if (mState->lost || !attached.mapped || !GetClientRect(handle, &client) || client.right <= 0 || client.bottom <= 0)
            continue;
        // Read before the pixels: a drawing between the two reads them again on the next turn.
        const std::uint64_t drawn = FrontBufferDrawn(handle);
        if (!attached.stale && attached.drawn == drawn)
            continue;
        attached.drawn = drawn;
        std::vector<std::uint32_t> pixels = ReadFrontBuffer(handle);
        if (pixels.size() != static_cast<std::size_t>(client.right) * static_cast<std::size_t>(client.bottom))
            continue;
        if (!attached.stale && pixels == attached.presented)
            continue;
        // A 24-bit true-colour visual takes 0x00RRGGBB in 32-bit units, as the front buffer holds them.
        XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(client.right),
                                     static_cast<unsigned>(client.bottom), 32, 0);
        if (image == nullptr)
            continue;
        const GC gc = DefaultGC(display, screen);
        XPutImage(display, attached.xWindow, gc, image, 0, 0, 0, 0, static_cast<unsigned>(client.right),
                  static_cast<unsigned>(client.bottom));
        // The pixels are ours, not the image's.
        image->data = nullptr;
        XDestroyImage(image);
        attached.presented = std::move(pixels);
        attached.stale = false;
    }
    if (!mState->lost)
        XFlush(display);
}

int X11BackEnd::ErrorCount() const
{
    return gErrors - mState->errorsAtOpen;
}

void* X11BackEnd::Connection() const
{
    return mState->display;
}

int X11BackEnd::ConnectionFd() const
{
    return mState->display != nullptr ? ConnectionNumber(mState->display) : -1;
}

unsigned long X11BackEnd::XWindowOf(HWND window) const
{
    const auto found = mState->windows.find(window);
    return found == mState->windows.end() ? 0 : found->second.xWindow;
}
} // namespace window

// Xlib's macros would rewrite the program's own KeyPress, CursorShape and None in what follows.
#undef KeyPress
#undef CursorShape
#undef None
