/*
 * Gives windows their classes, parents, z-order, placement and monitors, on top of the shared
 * window table. Functions change a window under WindowLock, copy out what they need, release the
 * lock and only then send messages or call hooks and sinks, because those may call back in here.
 * After such a call a window may be gone, so code that goes on to change it looks it up again.
 * Monitors have a lock of their own, which is taken after WindowLock when both are needed.
 * Creation, destruction, showing and placement are built from the smaller calls, such as
 * SetWindowPos and ShowWindow.
 */
#include "Platform/Window/WindowObjects.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Instances.h"
#include "Platform/Window/WindowInternal.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

using window::detail::FindLocked;
using window::detail::WindowLock;

// The handle is this object's address, so monitors are held by unique_ptr: the vector may then
// grow without moving them.
struct HMONITOR__
{
    window::MonitorSetup setup;
};

namespace
{
// The defaults a window copies when it is created. A later change here does not reach existing
// windows by itself; SetClassLongPtrW updates both.
struct WindowClass
{
    UINT style;
    WNDPROC procedure;
    HCURSOR cursor;
};

// Guarded by WindowLock.
std::map<std::u16string, WindowClass>& Classes()
{
    // The built-in class is there from the first use, and UnregisterClassW refuses to remove it.
    static std::map<std::u16string, WindowClass> classes{{u"STATIC", {0, DefWindowProcW, nullptr}}};
    return classes;
}

// Guards the monitor set; taken alone or under WindowLock.
std::mutex gMonitorLock;

// One monitor at 96 dpi whose work area is 40 pixels shorter than its 1080 rows, at the bottom.
std::vector<std::unique_ptr<HMONITOR__>> DefaultMonitors()
{
    std::vector<std::unique_ptr<HMONITOR__>> monitors;
    monitors.push_back(std::make_unique<HMONITOR__>(
        HMONITOR__{{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, 96}}));
    return monitors;
}

// Guarded by gMonitorLock; the first is primary, never empty.
std::vector<std::unique_ptr<HMONITOR__>>& Monitors()
{
    static std::vector<std::unique_ptr<HMONITOR__>> monitors = DefaultMonitors();
    return monitors;
}

// Right and bottom edges are exclusive throughout, so a plain difference is the size.
LONG Width(const RECT& r)
{
    return r.right - r.left;
}

LONG Height(const RECT& r)
{
    return r.bottom - r.top;
}

// Screen position of the window's client origin.
POINT ClientOriginLocked(const HWND__& w)
{
    // A child at (10, 20) without a frame, in a top-level window at (100, 50) with insets of 8
    // left and 30 top, has its client origin at (118, 100).
    POINT origin{w.x + w.frame.left, w.y + w.frame.top};
    // Only a child sits in its parent's client area; an owned popup is placed on the screen.
    for (const HWND__* at = &w; (at->style & WS_CHILD) != 0;)
    {
        const HWND__* p = FindLocked(at->parent);
        // With the parent gone, the sum gathered so far is the answer.
        if (p == nullptr)
            break;
        origin.x += p->x + p->frame.left;
        origin.y += p->y + p->frame.top;
        at = p;
    }
    return origin;
}

// Hears of windows brought to the top; guarded by WindowLock.
std::function<void(HWND)>& RaiseSinkLocked()
{
    static std::function<void(HWND)> sink;
    return sink;
}

// Picks the list that holds the window's z-order: its parent's children for a WS_CHILD window, the
// top-level list for others, owned popups included. A child whose parent is no longer in the table
// also gets the top-level list. The reference is good only under the lock.
std::vector<HWND>& SiblingsLocked(HWND__& w)
{
    if (w.parent != nullptr && (w.style & WS_CHILD) != 0)
        if (HWND__* parent = FindLocked(w.parent))
            return parent->children;
    return window::detail::TopLevelLocked();
}

// Places the window in its sibling list: topmost windows stay above the rest.
void PlaceLocked(HWND handle, HWND__& w, HWND insertAfter)
{
    auto& siblings = SiblingsLocked(w);
    // Taken out first, so the handle is never listed twice; for a new window this finds nothing.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), handle), siblings.end());
    // Any other value of insertAfter leaves the topmost bit as it was, and the bit then limits
    // where the window may go.
    if (insertAfter == HWND_TOPMOST)
        w.exStyle |= WS_EX_TOPMOST;
    else if (insertAfter == HWND_NOTOPMOST || insertAfter == HWND_BOTTOM)
        w.exStyle &= ~WS_EX_TOPMOST;
    const bool topmost = (w.exStyle & WS_EX_TOPMOST) != 0;
    // Follows the window's current bit, so it must be used only after the bit has been changed
    // above.
    auto isTopmost = [](HWND h) {
        const HWND__* s = FindLocked(h);
        return s != nullptr && (s->exStyle & WS_EX_TOPMOST) != 0;
    };
    auto position = siblings.end();
    if (insertAfter == HWND_BOTTOM)
        position = siblings.end();
    else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)
        position = topmost ? siblings.begin() : std::find_if_not(siblings.begin(), siblings.end(), isTopmost);
    else
    {
        // Goes directly below the named window. One that is not a sibling counts as a request for
        // the front.
        auto after = std::find(siblings.begin(), siblings.end(), insertAfter);
        position = after == siblings.end() ? siblings.begin() : after + 1;
    }
    // A window never lands on the wrong side of the topmost band.
    const auto bandEnd = std::find_if_not(siblings.begin(), siblings.end(), isTopmost);
    // With siblings A (topmost), B, C, a topmost D asked to go after C starts at position 3 and is
    // pulled back to 1, giving A, D, B, C. A plain D asked to go first is pushed to that same
    // place.
    if (topmost && position > bandEnd)
        position = bandEnd;
    if (!topmost && position < bandEnd)
        position = bandEnd;
    // The position is still valid because nothing has changed the list since the removal.
    siblings.insert(position, handle);
}

// The window, then its children and owned popups, each followed by its own.
void CollectLocked(HWND handle, std::vector<HWND>& order)
{
    // Parents come before what they own. DestroyWindow uses this order forwards for WM_DESTROY and
    // backwards for WM_NCDESTROY.
    order.push_back(handle);
    // Searches the whole table, since an owned popup is known only by its own parent field and is
    // missing from the owner's children. The recursion relies on parent links never forming a
    // ring.
    for (HWND other : window::detail::AllLocked())
        if (FindLocked(other)->parent == handle)
            CollectLocked(other, order);
}

// Chooses by the centre of the rectangle, not by the overlap. The caller holds gMonitorLock.
HMONITOR MonitorFromRectLocked(const RECT& r, DWORD flags)
{
    const auto& monitors = Monitors();
    const POINT centre{r.left + Width(r) / 2, r.top + Height(r) / 2};
    HMONITOR nearest = nullptr;
    long long best = -1;
    for (const auto& m : monitors)
    {
        const RECT& area = m->setup.monitor;
        // Zero within the monitor, otherwise the distance to its nearest column. For columns 0 to
        // 1919, a centre at 1930 is 11 away, and one at 1920 is 1 away since the right edge is
        // exclusive.
        const long long dx = centre.x < area.left ? area.left - centre.x : centre.x >= area.right ? centre.x - area.right + 1 : 0;
        const long long dy = centre.y < area.top ? area.top - centre.y : centre.y >= area.bottom ? centre.y - area.bottom + 1 : 0;
        // The squared distance is enough for comparing and needs no root.
        const long long distance = dx * dx + dy * dy;
        if (distance == 0)
            return m.get();
        // Strictly smaller, so of two equally near monitors the earlier one wins.
        if (best < 0 || distance < best)
        {
            best = distance;
            nearest = m.get();
        }
    }
    // Never null, as the monitor list is never empty. Callers that pass this flag use the result
    // without a check.
    if (flags == MONITOR_DEFAULTTONEAREST)
        return nearest;
    return flags == MONITOR_DEFAULTTOPRIMARY ? monitors.front().get() : nullptr;
}

// Steps back from the client origin by the frame, then adds the frame on both sides: a client area
// of 800 x 600 with insets 8, 30, 8, 8 makes a rectangle of 816 x 638.
RECT ScreenRectLocked(const HWND__& w)
{
    const POINT origin = ClientOriginLocked(w);
    const LONG left = origin.x - w.frame.left;
    const LONG top = origin.y - w.frame.top;
    return RECT{left, top, left + w.frame.left + w.width + w.frame.right,
                top + w.frame.top + w.height + w.frame.bottom};
}

// Both sizes must be zero or more: CreateWindowExW refuses negative ones and SetWindowPos raises
// them to 0. Pixels shared by the old and the new size are kept, the rest are zero. A new window
// starts at 0 x 0, so no row is copied.
void ResizeClientLocked(HWND__& w, LONG width, LONG height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    const LONG keepWidth = std::min(width, w.width);
    for (LONG row = 0; row < std::min(height, w.height); ++row)
        std::copy_n(w.pixels.begin() + static_cast<std::ptrdiff_t>(row) * w.width, keepWidth,
                    pixels.begin() + static_cast<std::ptrdiff_t>(row) * width);
    w.width = width;
    w.height = height;
    w.pixels = std::move(pixels);
    ++w.drawn;
}

// Cuts the text to leave room for the terminator: "hello" with count 4 writes "hel" and a zero,
// and answers 3. With no room at all nothing is written.
int CopyText(const std::u16string& text, LPWSTR out, int count)
{
    if (out == nullptr || count <= 0)
        return 0;
    const int copied = std::min<int>(static_cast<int>(text.size()), count - 1);
    std::copy_n(text.begin(), copied, out);
    out[copied] = 0;
    return copied;
}

// Puts x in the low word and y in the high word. Each is cut to 16 bits first, so the sign of a
// negative x does not spill into y: (-1, 2) becomes 0x0002FFFF.
LPARAM PackWords(LONG x, LONG y)
{
    return static_cast<LPARAM>((static_cast<ULONG_PTR>(static_cast<std::uint16_t>(y)) << 16) |
                               static_cast<std::uint16_t>(x));
}
} // namespace

namespace
{
// The thread is the one whose window creations the hook hears of.
struct CbtHook
{
    HHOOK handle;
    HOOKPROC procedure;
    DWORD threadId;
};

// Guarded by WindowLock.
std::vector<CbtHook>& CbtHooks()
{
    static std::vector<CbtHook> hooks;
    return hooks;
}

// Guarded by WindowLock.
std::uintptr_t gNextHook = 1;

// The newest hook of the thread first.
HOOKPROC CbtHookOf(DWORD threadId)
{
    // Only the procedure leaves this function, so the caller runs it with the lock released.
    std::lock_guard hold(WindowLock());
    const auto& hooks = CbtHooks();
    // Hooks are added at the back, so the walk goes from there.
    for (auto h = hooks.rbegin(); h != hooks.rend(); ++h)
        if (h->threadId == threadId)
            return h->procedure;
    return nullptr;
}
} // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard hold(WindowLock());
    auto& classes = Classes();
    // An existing class keeps its entry unchanged; the first registration of a name wins. Names
    // are compared exactly, case included.
    const auto [entry, added] = classes.emplace(
        windowClass->lpszClassName, WindowClass{windowClass->style, windowClass->lpfnWndProc, windowClass->hCursor});
    if (!added)
    {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    return static_cast<ATOM>(0xC000 + classes.size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    if (className == nullptr || std::u16string(className) == u"STATIC")
        return FALSE;
    std::lock_guard hold(WindowLock());
    // A class stays while a window still carries its name, since SetClassLongPtrW looks the class
    // up by that name.
    for (HWND h : window::detail::AllLocked())
        if (FindLocked(h)->className == className)
            return FALSE;
    return Classes().erase(className) == 1 ? TRUE : FALSE;
}

// Puts the window in the table first, then asks the thread's hook, then sends WM_CREATE, so that
// both can already use the handle. A refusal by either goes through DestroyWindow, which undoes
// all of it.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* parameter)
{
    if (className == nullptr || width < 0 || height < 0)
        return nullptr;
    // Before the lock is taken and before another thread can find the window and send to it.
    window::detail::AttachQueue();
    HWND handle = nullptr;
    WNDPROC procedure = nullptr;
    {
        std::lock_guard hold(WindowLock());
        const auto found = Classes().find(className);
        // Checked under the same lock as the insertion, so the parent cannot disappear in between.
        if (found == Classes().end() || (parent != nullptr && FindLocked(parent) == nullptr))
            return nullptr;
        auto created = std::make_unique<HWND__>();
        created->x = x;
        created->y = y;
        created->className = className;
        created->procedure = procedure = found->second.procedure;
        created->classStyle = found->second.style;
        created->classCursor = found->second.cursor;
        created->style = style;
        created->exStyle = exStyle;
        created->parent = parent;
        created->title = title != nullptr ? title : u"";
        // Allocates the zeroed pixels; until here the window is 0 x 0.
        ResizeClientLocked(*created, width, height);
        // Moving the unique_ptr does not move the window object, so this reference stays good
        // after the insertion.
        HWND__& w = *created;
        handle = window::detail::InsertLocked(std::move(created));
        // On top of its siblings, though below the topmost ones unless exStyle carries
        // WS_EX_TOPMOST.
        PlaceLocked(handle, w, HWND_TOP);
    }
    // Height comes before width and y before x. The structure lives on this stack, so a hook or
    // procedure must copy what it wants to keep.
    CREATESTRUCTW create{parameter, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                         title, className, exStyle};
    if (const HOOKPROC hook = CbtHookOf(GetCurrentThreadId()))
    {
        CBT_CREATEWNDW cbt{&create, HWND_TOP};
        // Any answer but 0 refuses the window. It then receives WM_DESTROY and WM_NCDESTROY
        // without ever having had WM_CREATE.
        if (hook(HCBT_CREATEWND, reinterpret_cast<WPARAM>(handle), reinterpret_cast<LPARAM>(&cbt)) != 0)
        {
            DestroyWindow(handle);
            return nullptr;
        }
        // The hook may have given the window another procedure.
        procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(handle, GWLP_WNDPROC));
    }
    // Called directly on this thread with no lock held, so the procedure may create children or
    // change the window.
    if (procedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1)
    {
        DestroyWindow(handle);
        return nullptr;
    }
    return handle;
}

namespace
{
// What the system does when the active window goes away: its owner becomes the active window,
// or, when the owner cannot take it, the topmost window of the thread that a user could activate,
// so that the keyboard is not left with no window.
void ActivateAfter(HWND gone, HWND owner, DWORD thread)
{
    // Another window has already been made active, perhaps by a handler, and keeps its place.
    if (GetActiveWindow() != nullptr && GetActiveWindow() != gone)
        return;
    // Each question here takes WindowLock, so ActivateAfter must be called without it.
    const auto activatable = [gone](HWND candidate) {
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(candidate, GWL_STYLE));
        // A menu or a tip (a popup without a caption) never takes the keyboard.
        const bool menuOrTip = (style & WS_POPUP) != 0 && (style & WS_CAPTION) == 0;
        return candidate != gone && window::IsWindow(candidate) && (style & WS_CHILD) == 0 && !menuOrTip &&
               IsWindowVisible(candidate) && IsWindowEnabled(candidate) && !IsIconic(candidate);
    };
    HWND next = owner != nullptr && activatable(owner) ? owner : nullptr;
    if (next == nullptr)
    {
        std::vector<HWND> windows;
        // Lists the thread's windows topmost first, which makes the first fit the topmost one.
        EnumThreadWindows(
            thread,
            [](HWND candidate, LPARAM found) {
                // A plain function pointer cannot capture, so the vector travels through the
                // LPARAM.
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(candidate);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&windows));
        // Popups owned by the departing window are passed over, as is that window itself, which
        // still exists when it was only hidden.
        for (HWND candidate : windows)
            if (GetParent(candidate) != gone && activatable(candidate))
            {
                next = candidate;
                break;
            }
    }
    // With no candidate this leaves no window active.
    SetActiveWindow(next);
}
} // namespace

// Works in stages: collect the window and all that hangs on it, send the messages unlocked, then
// remove the windows under the lock, and last find a new active window.
BOOL DestroyWindow(HWND window)
{
    std::vector<HWND> order;
    HWND owner = nullptr;
    DWORD thread = 0;
    {
        std::lock_guard hold(WindowLock());
        const HWND__* w = FindLocked(window);
        if (w == nullptr)
            return FALSE;
        // A child's parent is not an owner, so it is not offered the activation. Owner and thread
        // are read now because the window is gone by the time they are needed.
        if ((w->style & WS_CHILD) == 0)
            owner = w->parent;
        thread = w->threadId;
        CollectLocked(window, order);
    }
    // Asked before the messages go out, as their handlers may change the activation.
    const bool wasActive = GetActiveWindow() == window;
    for (HWND h : order)
        SendMessageW(h, WM_DESTROY, 0, 0);
    // Reversed, so children and owned popups hear it before the window they belong to.
    for (auto h = order.rbegin(); h != order.rend(); ++h)
        SendMessageW(*h, WM_NCDESTROY, 0, 0);
    // Must be done without the lock, hence apart from the removal below.
    for (HWND h : order)
        window::detail::ForgetDropTarget(h);
    {
        std::lock_guard hold(WindowLock());
        for (HWND h : order)
        {
            // A handler may have destroyed some of these windows already; they are skipped.
            HWND__* w = FindLocked(h);
            if (w == nullptr)
                continue;
            // Parents are erased before their children here. For a child whose parent has gone
            // this gives the top-level list, where there is nothing to remove.
            auto& siblings = SiblingsLocked(*w);
            siblings.erase(std::remove(siblings.begin(), siblings.end(), h), siblings.end());
            // Needs the thread id stored in the window, so it comes before the erasure.
            window::detail::ForgetWindow(w->threadId, h);
            window::detail::ForgetInputWindow(h);
            window::detail::EraseLocked(h);
        }
    }
    if (wasActive)
        ActivateAfter(window, owner, thread);
    return TRUE;
}

// Answers whether the window was visible before, not whether the call worked. Any command but
// SW_HIDE makes it visible, SW_MINIMIZE included.
BOOL ShowWindow(HWND window, int command)
{
    if (::window::IsRemoteWindow(window))
        return ::window::detail::RemoteShow(window, command);
    bool before;
    bool minimizing = false;
    const bool show = command != SW_HIDE;
    HWND owner = nullptr;
    DWORD thread = 0;
    {
        std::lock_guard hold(WindowLock());
        HWND__* w = FindLocked(window);
        if (w == nullptr)
            return FALSE;
        if ((w->style & WS_CHILD) == 0)
            owner = w->parent;
        thread = w->threadId;
        before = (w->style & WS_VISIBLE) != 0;
        // True only on the change to an icon, so minimizing twice does not touch the activation
        // again.
        minimizing = command == SW_MINIMIZE && !w->minimized;
        // Set before the visibility is compared, so a window that is already visible still becomes
        // an icon or is restored.
        if (command == SW_MINIMIZE)
            w->minimized = true;
        else if (command == SW_RESTORE)
            w->minimized = false;
    }
    // A window becoming an icon stops being the active one, and its focus goes with it.
    if (minimizing && GetActiveWindow() == window)
        SetActiveWindow(nullptr);
    {
        // The lock was released for the change of activation, so the window is looked up afresh.
        std::lock_guard hold(WindowLock());
        HWND__* w = FindLocked(window);
        if (w == nullptr)
            return FALSE;
        // Already as asked: no WM_SHOWWINDOW and no repaint.
        if (before == show)
            return before ? TRUE : FALSE;
        w->style = show ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
    }
    // Sent once the style has changed, so a handler that asks sees the new state.
    SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (show)
        InvalidateRect(window, nullptr, TRUE);
    else if (GetActiveWindow() == window)
        ActivateAfter(window, owner, thread);
    return before ? TRUE : FALSE;
}

namespace
{
// Ignores case for A to Z only; other characters must match exactly.
bool SameAsciiName(const std::u16string& name, LPCSTR ascii)
{
    const auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    size_t i = 0;
    for (; ascii[i] != '\0'; ++i)
        if (i >= name.size() || lower(name[i]) != lower(static_cast<unsigned char>(ascii[i])))
            return false;
    // The lengths must agree as well: "Edi" runs out at 3 against a name of 4 and does not match
    // "Edit".
    return i == name.size();
}
} // namespace

HWND FindWindowA(LPCSTR className, LPCSTR title)
{
    std::lock_guard hold(WindowLock());
    // Topmost first, so the highest of several matches is returned. Children are not searched, and
    // a null name matches any window.
    for (HWND h : window::detail::TopLevelLocked())
    {
        const HWND__* w = FindLocked(h);
        if (w != nullptr && (className == nullptr || SameAsciiName(w->className, className)) &&
            (title == nullptr || SameAsciiName(w->title, title)))
            return h;
    }
    return nullptr;
}

BOOL IsWindowVisible(HWND window)
{
    std::lock_guard hold(WindowLock());
    // A child is visible only if each parent up to its top-level window is: a child with
    // WS_VISIBLE in a hidden parent answers FALSE.
    for (HWND h = window; h != nullptr;)
    {
        const HWND__* w = FindLocked(h);
        if (w == nullptr || (w->style & WS_VISIBLE) == 0)
            return FALSE;
        // An owner's visibility is not its popup's.
        h = (w->style & WS_CHILD) != 0 ? w->parent : nullptr;
    }
    return window != nullptr ? TRUE : FALSE;
}

// Answers whether the window was disabled before the call, so FALSE can mean it was enabled or
// does not exist.
BOOL EnableWindow(HWND window, BOOL enable)
{
    bool wasDisabled;
    {
        std::lock_guard hold(WindowLock());
        HWND__* w = FindLocked(window);
        if (w == nullptr)
            return FALSE;
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // Already in the wanted state, so no WM_ENABLE is sent.
        if (wasDisabled == !enable)
            return wasDisabled ? TRUE : FALSE;
        w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
    }
    SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    return w != nullptr && (w->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

// Applies size, position and z-order together under the lock, then reports them by messages in a
// fixed order: move, size, show, hide.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags)
{
    bool moved = false;
    bool sized = false;
    LONG clientWidth = 0, clientHeight = 0, clientX = 0, clientY = 0;
    {
        std::lock_guard hold(WindowLock());
        HWND__* w = FindLocked(window);
        if (w == nullptr)
            return FALSE;
        if ((flags & SWP_NOSIZE) == 0)
        {
            // The size given covers the frame, so the insets come off: 10 wide with insets of 8 on
            // each side would be -6 and becomes 0.
            const LONG newWidth = std::max<LONG>(width - w->frame.left - w->frame.right, 0);
            const LONG newHeight = std::max<LONG>(height - w->frame.top - w->frame.bottom, 0);
            sized = newWidth != w->width || newHeight != w->height;
            if (sized)
                ResizeClientLocked(*w, newWidth, newHeight);
        }
        // Moving to the same place sends nothing. x and y are relative to the parent's client area
        // for a child.
        if ((flags & SWP_NOMOVE) == 0 && (x != w->x || y != w->y))
        {
            w->x = x;
            w->y = y;
            moved = true;
        }
        if ((flags & SWP_NOZORDER) == 0)
            PlaceLocked(window, *w, insertAfter);
        // Copied while locked, since the window may change or go once the lock is released.
        clientWidth = w->width;
        clientHeight = w->height;
        // WM_MOVE reports the corner of the client area, not of the window: x = 100 with a left
        // inset of 8 reports 108.
        clientX = w->x + w->frame.left;
        clientY = w->y + w->frame.top;
    }
    if (moved)
        SendMessageW(window, WM_MOVE, 0, PackWords(clientX, clientY));
    if (sized)
    {
        SendMessageW(window, WM_SIZE, SIZE_RESTORED, PackWords(clientWidth, clientHeight));
        // Resizing repaints the whole client area; a move alone does not.
        InvalidateRect(window, nullptr, TRUE);
    }
    if ((flags & SWP_SHOWWINDOW) != 0)
        ShowWindow(window, SW_SHOWNA);
    if ((flags & SWP_HIDEWINDOW) != 0)
        ShowWindow(window, SW_HIDE);
    return TRUE;
}

// The repaint argument is ignored; SetWindowPos invalidates whenever the client size changes.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL)
{
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL BringWindowToTop(HWND window)
{
    if (::window::IsRemoteWindow(window))
        return ::window::detail::RemoteBringToTop(window);
    // The zeros are not used, as the flags leave position and size alone.
    if (!SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE))
        return FALSE;
    std::function<void(HWND)> sink;
    {
        std::lock_guard hold(WindowLock());
        const HWND__* w = FindLocked(window);
        // Only windows that are not children are reported, and the sink is copied so that it can
        // run unlocked.
        if (w != nullptr && (w->style & WS_CHILD) == 0)
            sink = RaiseSinkLocked();
    }
    if (sink)
        sink(window);
    return TRUE;
}

// FALSE both when the procedure stops the walk and when the thread has no top-level windows. The
// handles are a snapshot, so one may name a window that an earlier call destroyed.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC procedure, LPARAM lParam)
{
    if (procedure == nullptr)
        return FALSE;
    std::vector<HWND> found;
    {
        std::lock_guard hold(window::detail::WindowLock());
        for (HWND h : window::detail::TopLevelLocked())
            if (const HWND__* w = window::detail::FindLocked(h); w != nullptr && w->threadId == threadId)
                found.push_back(h);
    }
    // The procedure runs unlocked: it may ask about the windows or destroy them.
    for (HWND h : found)
        if (!procedure(h, lParam))
            return FALSE;
    return found.empty() ? FALSE : TRUE;
}

HWND GetWindow(HWND window, UINT relation)
{
    std::lock_guard hold(WindowLock());
    HWND__* w = FindLocked(window);
    if (w == nullptr)
        return nullptr;
    // The topmost child, as children are kept topmost first.
    if (relation == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    const auto& siblings = SiblingsLocked(*w);
    const auto at = std::find(siblings.begin(), siblings.end(), window);
    switch (relation)
    {
    case GW_HWNDFIRST:
        return siblings.front();
    case GW_HWNDLAST:
        return siblings.back();
    // Next is one step down in the z-order and previous one step up; null at either end.
    case GW_HWNDNEXT:
        return at + 1 < siblings.end() ? *(at + 1) : nullptr;
    case GW_HWNDPREV:
        return at > siblings.begin() ? *(at - 1) : nullptr;
    default:
        return nullptr;
    }
}

HWND GetParent(HWND window)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    // Gives the owner for a popup, as both kinds of link share this field.
    return w != nullptr ? w->parent : nullptr;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    if (w == nullptr)
        return 0;
    switch (index)
    {
    case GWL_STYLE:
        return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA:
        return w->userData;
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->procedure);
    default:
        return 0;
    }
}

// Answers the value it replaced. 0 can mean an old value of 0, an unknown index or no window.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    std::lock_guard hold(WindowLock());
    HWND__* w = FindLocked(window);
    if (w == nullptr)
        return 0;
    switch (index)
    {
    case GWL_STYLE:
        // The style is replaced as a whole and no message is sent.
        return static_cast<LONG_PTR>(std::exchange(w->style, static_cast<DWORD>(value)));
    case GWL_EXSTYLE:
    {
        // The topmost bit must agree with the window's place among its siblings, so it is left to
        // PlaceLocked. A value of 0 on a topmost window clears the other bits and keeps this one.
        const DWORD keep = w->exStyle & WS_EX_TOPMOST;
        return static_cast<LONG_PTR>(
            std::exchange(w->exStyle, (static_cast<DWORD>(value) & ~WS_EX_TOPMOST) | keep));
    }
    case GWLP_USERDATA:
        return std::exchange(w->userData, value);
    case GWLP_WNDPROC:
        // A window always has a procedure to answer its messages.
        if (value == 0)
            return 0;
        // A CBT hook can use this during creation; CreateWindowExW reads the procedure again
        // before sending WM_CREATE.
        return reinterpret_cast<LONG_PTR>(std::exchange(w->procedure, reinterpret_cast<WNDPROC>(value)));
    default:
        return 0;
    }
}

ULONG_PTR GetClassLongPtrW(HWND window, int index)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    if (w == nullptr)
        return 0;
    switch (index)
    {
    case GCL_STYLE:
        // Read from the window's own copy, made when it was created.
        return w->classStyle;
    case GCLP_HCURSOR:
        return reinterpret_cast<ULONG_PTR>(w->classCursor);
    default:
        return 0;
    }
}

ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value)
{
    std::lock_guard hold(WindowLock());
    HWND__* w = FindLocked(window);
    // The cursor is the only class value that can be changed.
    if (w == nullptr || index != GCLP_HCURSOR)
        return 0;
    const HCURSOR cursor = reinterpret_cast<HCURSOR>(value);
    const HCURSOR before = w->classCursor;
    // The class's field: every window of the class and the ones made later share it.
    const auto found = Classes().find(w->className);
    if (found != Classes().end())
        found->second.cursor = cursor;
    // Each window holds a copy, so the windows that exist already are brought up to date one by
    // one.
    for (HWND other : window::detail::AllLocked())
        if (HWND__* o = FindLocked(other); o->className == w->className)
            o->classCursor = cursor;
    return reinterpret_cast<ULONG_PTR>(before);
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Calls straight through on this thread, without a queue; a null procedure answers 0.
    return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}


HHOOK SetWindowsHookExW(int kind, HOOKPROC procedure, HINSTANCE, DWORD threadId)
{
    if (kind != WH_CBT || procedure == nullptr)
        return nullptr;
    std::lock_guard hold(WindowLock());
    // A running number from 1, so it is never null and must not be used as a pointer.
    const HHOOK handle = reinterpret_cast<HHOOK>(gNextHook++);
    // Thread 0 stands for the calling thread here, not for all threads.
    CbtHooks().push_back({handle, procedure, threadId != 0 ? threadId : GetCurrentThreadId()});
    return handle;
}

BOOL UnhookWindowsHookEx(HHOOK hook)
{
    std::lock_guard hold(WindowLock());
    return std::erase_if(CbtHooks(), [&](const CbtHook& h) { return h.handle == hook; }) > 0 ? TRUE : FALSE;
}

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM)
{
    // Only the newest hook of a thread is run, so there is no next one to call; 0 lets the
    // creation go on.
    return 0;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text)
{
    {
        std::lock_guard hold(WindowLock());
        HWND__* w = FindLocked(window);
        if (w == nullptr)
            return FALSE;
        // Stored before WM_SETTEXT goes out, so the title is already new when a handler reads it.
        // The message carries the caller's own pointer, which may be null.
        w->title = text != nullptr ? text : u"";
    }
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    return TRUE;
}

// Reads the stored title and sends no message, so it does not wait on the window's thread.
int GetWindowTextW(HWND window, LPWSTR text, int count)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    return w != nullptr ? CopyText(w->title, text, count) : 0;
}

int GetWindowTextLengthW(HWND window)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    // In UTF-16 units without the terminator; a buffer for GetWindowTextW needs one more.
    return w != nullptr ? static_cast<int>(w->title.size()) : 0;
}

int GetClassNameW(HWND window, LPWSTR name, int count)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    return w != nullptr ? CopyText(w->className, name, count) : 0;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    if (w == nullptr || rect == nullptr)
        return FALSE;
    *rect = ScreenRectLocked(*w);
    return TRUE;
}

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    // The caller must fill in length beforehand, or nothing is written.
    if (w == nullptr || placement == nullptr || placement->length != sizeof(WINDOWPLACEMENT))
        return FALSE;
    // A maximized window reports the rectangle it had before, not the work area it covers now.
    RECT rect = w->maximized ? w->normal : ScreenRectLocked(*w);
    if ((w->style & WS_CHILD) == 0)
    {
        std::lock_guard monitors(gMonitorLock);
        const RECT work = MonitorFromRectLocked(rect, MONITOR_DEFAULTTONEAREST)->setup.work;
        // Positions are given relative to the work area: with one that starts at (0, 40), a window
        // at (100, 140) reports (100, 100). Children are left out of this.
        rect = RECT{rect.left - work.left, rect.top - work.top, rect.right - work.left, rect.bottom - work.top};
    }
    placement->flags = 0;
    // Hidden comes before minimized, and minimized before maximized.
    if ((w->style & WS_VISIBLE) == 0)
        placement->showCmd = SW_HIDE;
    else
        placement->showCmd = w->minimized ? SW_SHOWMINIMIZED : w->maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    placement->rcNormalPosition = rect;
    return TRUE;
}

// Turns the stored rectangle back into screen coordinates, moves the window there or over the work
// area, then sets its marks and shows it as asked.
BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement)
{
    if (placement == nullptr || placement->length != sizeof(WINDOWPLACEMENT))
        return FALSE;
    RECT normal = placement->rcNormalPosition;
    RECT placed{};
    bool maximize = false;
    {
        std::lock_guard hold(WindowLock());
        HWND__* w = FindLocked(window);
        if (w == nullptr)
            return FALSE;
        placed = normal;
        if ((w->style & WS_CHILD) == 0)
        {
            std::lock_guard monitors(gMonitorLock);
            const RECT work = MonitorFromRectLocked(normal, MONITOR_DEFAULTTONEAREST)->setup.work;
            // The reverse of the subtraction in GetWindowPlacement, so what that reports can be
            // given back here.
            normal = RECT{normal.left + work.left, normal.top + work.top, normal.right + work.left,
                          normal.bottom + work.top};
            // Decided only for windows that are not children; a child keeps false and is placed at
            // the rectangle given.
            maximize = placement->showCmd == static_cast<UINT>(SW_SHOWMAXIMIZED);
            placed = maximize ? MonitorFromRectLocked(normal, MONITOR_DEFAULTTONEAREST)->setup.work : normal;
        }
    }
    // Moved first, then marked: the move is no restore.
    MoveWindow(window, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top, TRUE);
    {
        // The move has sent messages, and one of them may have destroyed the window.
        std::lock_guard hold(WindowLock());
        HWND__* w = FindLocked(window);
        if (w == nullptr)
            return FALSE;
        w->maximized = maximize;
        // Kept in screen coordinates; GetWindowPlacement converts it when asked.
        w->normal = normal;
    }
    const int command = static_cast<int>(placement->showCmd);
    // ShowWindow marks a window as an icon only for SW_MINIMIZE, so both minimizing commands
    // become that one. The rest, maximizing included, become SW_RESTORE, which clears the mark and
    // shows the window.
    if (command == SW_HIDE)
        ShowWindow(window, SW_HIDE);
    else if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE)
        ShowWindow(window, SW_MINIMIZE);
    else
        ShowWindow(window, SW_RESTORE);
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    if (w == nullptr || point == nullptr)
        return FALSE;
    // Adds the client origin, frame and parents included; ScreenToClient subtracts the same value,
    // so the two undo each other.
    const POINT origin = ClientOriginLocked(*w);
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    if (w == nullptr || point == nullptr)
        return FALSE;
    const POINT origin = ClientOriginLocked(*w);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

namespace
{
bool Holds(const RECT& r, POINT p)
{
    // Left and top are inside, right and bottom are not, so adjoining windows never share a point
    // and an empty rectangle holds none.
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The deepest visible window of the list holding the point, looking into children.
HWND HitLocked(const std::vector<HWND>& list, POINT point)
{
    // The list runs from the top down, so the first window that holds the point wins. The test
    // uses the whole window rectangle, frame included.
    for (HWND h : list)
    {
        const HWND__* w = FindLocked(h);
        if (w == nullptr || (w->style & WS_VISIBLE) == 0 || !Holds(ScreenRectLocked(*w), point))
            continue;
        // Reached only when the parent holds the point, so the part of a child that sticks out of
        // its parent is never hit.
        const HWND child = HitLocked(w->children, point);
        // A disabled child lets its parent take the point.
        if (child != nullptr && (FindLocked(child)->style & WS_DISABLED) == 0)
            return child;
        // Also the answer when the child found is disabled: siblings below that child are not
        // tried. A disabled top-level window is still returned.
        return h;
    }
    return nullptr;
}
} // namespace

HWND WindowFromPoint(POINT point)
{
    // Asked before the lock is taken.
    const HWND over = window::detail::PointerWindowAt(point);
    std::lock_guard hold(WindowLock());
    // The window the display named is tried first. If it is hidden or does not hold the point, the
    // z-order decides.
    if (over != nullptr)
        if (const HWND hit = HitLocked({over}, point))
            return hit;
    return HitLocked(window::detail::TopLevelLocked(), point);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags)
{
    std::lock_guard hold(gMonitorLock);
    // One pixel wide and high, so halving gives 0 and the centre is the point itself.
    return MonitorFromRectLocked(RECT{point.x, point.y, point.x + 1, point.y + 1}, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    // Second, after WindowLock; taking the two the other way round could lock two threads against
    // each other.
    std::lock_guard monitors(gMonitorLock);
    // A window that does not exist gives the primary monitor unless null was asked for.
    if (w == nullptr)
        return flags == MONITOR_DEFAULTTONULL ? nullptr : Monitors().front().get();
    return MonitorFromRectLocked(ScreenRectLocked(*w), flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info)
{
    std::lock_guard hold(gMonitorLock);
    const auto& monitors = Monitors();
    // Compared by address before it is followed, because SetMonitors frees the earlier monitors
    // and a caller may still hold an old handle.
    const auto found = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) { return m.get() == monitor; });
    // A larger structure is accepted, but only the fields below are written.
    if (found == monitors.end() || info == nullptr || info->cbSize < sizeof(MONITORINFO))
        return FALSE;
    info->rcMonitor = monitor->setup.monitor;
    info->rcWork = monitor->setup.work;
    info->dwFlags = found == monitors.begin() ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}

UINT GetDpiForWindow(HWND window)
{
    std::lock_guard hold(WindowLock());
    const HWND__* w = FindLocked(window);
    if (w == nullptr)
        return 0;
    // A value set by SetWindowDpi comes before that of the monitor.
    if (w->dpi != 0)
        return w->dpi;
    std::lock_guard monitors(gMonitorLock);
    return MonitorFromRectLocked(ScreenRectLocked(*w), MONITOR_DEFAULTTONEAREST)->setup.dpi;
}

int GetSystemMetrics(int index)
{
    // Answered before the lock, as it does not concern the monitors.
    if (index == SM_SHUTTINGDOWN)
        return window::IsProgramEnding() ? 1 : 0;
    std::lock_guard hold(gMonitorLock);
    const auto& monitors = Monitors();
    // Grows to the smallest rectangle around all monitors. With a second one from -1280 to 0
    // beside a primary of 0 to 1920, the virtual screen starts at -1280 and is 3200 wide.
    RECT all = monitors.front()->setup.monitor;
    for (const auto& m : monitors)
    {
        all.left = std::min(all.left, m->setup.monitor.left);
        all.top = std::min(all.top, m->setup.monitor.top);
        all.right = std::max(all.right, m->setup.monitor.right);
        all.bottom = std::max(all.bottom, m->setup.monitor.bottom);
    }
    switch (index)
    {
    case SM_CXSCREEN:
        return Width(monitors.front()->setup.monitor);
    case SM_CYSCREEN:
        return Height(monitors.front()->setup.monitor);
    case SM_XVIRTUALSCREEN:
        return all.left;
    case SM_YVIRTUALSCREEN:
        return all.top;
    case SM_CXVIRTUALSCREEN:
        return Width(all);
    case SM_CYVIRTUALSCREEN:
        return Height(all);
    case SM_CMONITORS:
        return static_cast<int>(monitors.size());
    default:
        return 0;
    }
}

namespace window
{
// An empty function removes the sink. A raise already under way uses the copy it took.
void SetRaiseSink(std::function<void(HWND)> sink)
{
    std::lock_guard hold(WindowLock());
    RaiseSinkLocked() = std::move(sink);
}

// Frees the old monitors, so handles obtained before must be asked for again. The first in the
// list becomes the primary, and no window is moved or told.
void SetMonitors(const std::vector<MonitorSetup>& monitors)
{
    std::lock_guard hold(gMonitorLock);
    // An empty list brings back the default monitor, which keeps the list from ever being empty.
    if (monitors.empty())
    {
        Monitors() = DefaultMonitors();
        return;
    }
    Monitors().clear();
    for (const MonitorSetup& m : monitors)
        Monitors().push_back(std::make_unique<HMONITOR__>(HMONITOR__{m}));
}

BOOL SetFrameInsets(HWND window, const RECT& insets)
{
    std::lock_guard hold(WindowLock());
    HWND__* w = FindLocked(window);
    if (w == nullptr || insets.left < 0 || insets.top < 0 || insets.right < 0 || insets.bottom < 0)
        return FALSE;
    // The client size stays and the window rectangle grows around it. A window at (100, 50) given
    // 8 left and 30 top has its client origin move to (108, 80); no message is sent.
    w->frame = insets;
    return TRUE;
}

BOOL SetWindowDpi(HWND window, UINT dpi)
{
    std::lock_guard hold(WindowLock());
    HWND__* w = FindLocked(window);
    if (w == nullptr)
        return FALSE;
    // 0 goes back to following the monitor.
    w->dpi = dpi;
    return TRUE;
}
} // namespace window
