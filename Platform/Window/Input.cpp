/*
 * Keeps the process's mouse, keyboard, focus and activation state and turns injected events into
 * window messages. Each Inject function reads or updates the shared state, picks the window that
 * should hear of it, and posts a message, passing along a snapshot of the keys. ApplyKeyState puts
 * such a snapshot in the calling thread's own table, which GetKeyState and TranslateMessage read,
 * while GetAsyncKeyState reads the shared one. Changes of capture, focus and activation are stored
 * under the lock and announced after it is released, so a window procedure may call back in.
 */
#include "Platform/Window/Input.h"

#include "Platform/Window/WindowInternal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace
{
using window::detail::KeyTable;

// The two bits of a key's byte: held now, and flipped at each new press, as for Caps Lock.
constexpr std::uint8_t kDown = 0x80;
constexpr std::uint8_t kToggled = 0x01;
// In pixels, either way on each axis.
constexpr int kDoubleClickDistance = 2;
// The part of a made-up handle above its low 16 bits says what it is, and the low 16 bits hold the
// resource id: the program's cursor 5 is 0x20005. The four values must stay distinct and clear of
// the low 16 bits, or the Identify functions would mix them up.
constexpr ULONG_PTR kSystemCursor = 0x10000;
constexpr ULONG_PTR kProgramCursor = 0x20000;
constexpr ULONG_PTR kSystemIcon = 0x30000;
constexpr ULONG_PTR kProgramIcon = 0x40000;

// A default one has a null window and so matches no press.
struct Click
{
    HWND window = nullptr;
    window::MouseButton button = window::MouseButton::Left;
    DWORD time = 0;
    POINT point{0, 0};
};

// The process's input state, all guarded by gInputLock, which is taken alone or under
// WindowLock and never held while a message is sent.
struct InputState
{
    KeyTable keys{};
    POINT cursor{0, 0};
    // The top-level window the display found at the cursor; null where the stand-in's own
    // stacking decides.
    HWND pointerOver = nullptr;
    // While set, this window gets the mouse moves and buttons wherever the cursor is.
    HWND capture = nullptr;
    // Gets the keys, the characters and the wheel. Without one, keys and characters go to the
    // active window as system messages.
    HWND focus = nullptr;
    // SetFocus and SetActiveWindow store a top-level window here, not a child.
    HWND active = nullptr;
    HCURSOR shape = nullptr;
    int displayCount = 0;
    // The press a next one may pair with; none after a double click.
    Click lastPress;
};

std::mutex gInputLock;
InputState gInput;
// Set when characters come in through InjectCharacter; TranslateMessage then makes none, or each
// key press would give its character twice.
std::atomic<bool> gBackEndMakesCharacters{false};

// The key state the thread saw in the input message it took last.
thread_local KeyTable tKeys{};

struct ButtonMessages
{
    window::MouseButton button;
    int virtualKey;
    UINT down;
    UINT up;
    UINT doubleClick;
    UINT nonClientDown;
};

constexpr ButtonMessages kButtons[] = {
    {window::MouseButton::Left, VK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_NCLBUTTONDOWN},
    {window::MouseButton::Right, VK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_NCRBUTTONDOWN},
    {window::MouseButton::Middle, VK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, WM_NCMBUTTONDOWN},
};

// A value outside the table is treated as the left button, so the reference is valid for any
// input.
const ButtonMessages& MessagesOf(window::MouseButton button)
{
    for (const ButtonMessages& row : kButtons)
        if (row.button == button)
            return row;
    return kButtons[0];
}

// A generic modifier and the side keys that make it.
struct Modifier
{
    int generic;
    int left;
    int right;
};

constexpr Modifier kModifiers[] = {
    {VK_SHIFT, VK_LSHIFT, VK_RSHIFT},
    {VK_CONTROL, VK_LCONTROL, VK_RCONTROL},
    {VK_MENU, VK_LMENU, VK_RMENU},
};

// Keys whose scan codes carry the extended flag.
constexpr int kExtendedKeys[] = {VK_RCONTROL, VK_RMENU, VK_PRIOR, VK_NEXT,   VK_END,    VK_HOME, VK_LEFT,
                                 VK_UP,       VK_RIGHT, VK_DOWN,  VK_INSERT, VK_DELETE, VK_DIVIDE};

// The mask keeps any key value within 0 to 255.
bool Down(const KeyTable& keys, int virtualKey)
{
    return (keys[static_cast<std::size_t>(virtualKey & 0xFF)] & kDown) != 0;
}

// The caller holds the input lock. A side key also updates its generic key, which is down while
// either side is: letting go of left Shift with right Shift held leaves VK_SHIFT down. Passing a
// generic key would leave its sides unchanged, so InjectKey converts it with SideKey first.
void SetKeyLocked(KeyTable& keys, int virtualKey, bool down)
{
    std::uint8_t& state = keys[static_cast<std::size_t>(virtualKey & 0xFF)];
    // Must come before the down bit is set, since it flips only on the way from up to down and
    // auto-repeat must not flip it. Caps Lock goes 0x81 when pressed, 0x01 when released, then
    // 0x80 and 0x00 the second time.
    if (down && (state & kDown) == 0)
        state ^= kToggled;
    state = down ? static_cast<std::uint8_t>(state | kDown) : static_cast<std::uint8_t>(state & ~kDown);
    for (const Modifier& m : kModifiers)
        if (virtualKey == m.left || virtualKey == m.right)
        {
            const bool either = Down(keys, m.left) || Down(keys, m.right);
            std::uint8_t& generic = keys[static_cast<std::size_t>(m.generic)];
            generic = either ? static_cast<std::uint8_t>(generic | kDown) : static_cast<std::uint8_t>(generic & ~kDown);
        }
}

// The key a message names: the generic one for a modifier's side key.
int MessageKey(int virtualKey)
{
    for (const Modifier& m : kModifiers)
        if (virtualKey == m.left || virtualKey == m.right)
            return m.generic;
    return virtualKey;
}

// An event that does not say which side was pressed counts as the left one.
int SideKey(int virtualKey)
{
    for (const Modifier& m : kModifiers)
        if (virtualKey == m.generic)
            return m.left;
    return virtualKey;
}

// Testing the generic Shift and Control is enough, because SetKeyLocked keeps them in step with
// both sides.
WPARAM MouseKeys(const KeyTable& keys)
{
    WPARAM flags = 0;
    flags |= Down(keys, VK_LBUTTON) ? MK_LBUTTON : 0;
    flags |= Down(keys, VK_RBUTTON) ? MK_RBUTTON : 0;
    flags |= Down(keys, VK_MBUTTON) ? MK_MBUTTON : 0;
    flags |= Down(keys, VK_SHIFT) ? MK_SHIFT : 0;
    flags |= Down(keys, VK_CONTROL) ? MK_CONTROL : 0;
    return flags;
}

// Each coordinate is cut to 16 bits first, so that a negative x does not fill y's half with ones:
// (-1, 2) packs as 0x0002FFFF.
LPARAM PackPoint(LONG x, LONG y)
{
    return static_cast<LPARAM>((static_cast<ULONG_PTR>(static_cast<std::uint16_t>(y)) << 16) |
                               static_cast<std::uint16_t>(x));
}

// Climbs only through child windows: for a popup GetParent gives the owner, which is a different
// top-level window.
HWND TopLevelOf(HWND window)
{
    HWND at = window;
    while (at != nullptr && (GetWindowLongPtrW(at, GWL_STYLE) & WS_CHILD) != 0 && GetParent(at) != nullptr)
        at = GetParent(at);
    return at;
}

// A disabled ancestor blocks its children too, up to and including the top-level window. Null
// takes no input.
bool TakesInput(HWND window)
{
    for (HWND at = window; at != nullptr; at = (GetWindowLongPtrW(at, GWL_STYLE) & WS_CHILD) != 0 ? GetParent(at) : nullptr)
        if (!IsWindowEnabled(at))
            return false;
    return window != nullptr;
}

// Changes the active window, tells the old one and then the new one, and answers the old one. The
// new value is stored before either message goes out, so a procedure that calls SetFocus on
// WM_ACTIVATE finds its window active already and does not start another activation.
HWND Activate(HWND window, WPARAM how)
{
    HWND before;
    {
        std::lock_guard hold(gInputLock);
        before = std::exchange(gInput.active, window);
    }
    if (before == window)
        return before;
    if (before != nullptr)
        SendMessageW(before, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
    if (window != nullptr)
        SendMessageW(window, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(before));
    else
        SetFocus(nullptr);
    return before;
}

// A copy that nothing changes afterwards, so a message still waiting in a queue keeps the keys as
// they were when it was made.
std::shared_ptr<const KeyTable> KeysNow()
{
    std::lock_guard hold(gInputLock);
    return std::make_shared<const KeyTable>(gInput.keys);
}

// The window mouse input at the cursor goes to, and the cursor; null when it is dropped.
HWND MouseTarget(POINT& cursor)
{
    HWND capture;
    {
        std::lock_guard hold(gInputLock);
        capture = gInput.capture;
        cursor = gInput.cursor;
    }
    // Capture wins outright: neither the window under the cursor nor its enabled state is looked
    // at.
    if (capture != nullptr)
        return capture;
    const HWND under = WindowFromPoint(cursor);
    return TakesInput(under) ? under : nullptr;
}

bool InClientArea(HWND window, POINT screen)
{
    POINT client = screen;
    RECT area{};
    ScreenToClient(window, &client);
    GetClientRect(window, &area);
    // Right and bottom are outside: a client area 100 wide takes x from 0 to 99.
    return client.x >= area.left && client.x < area.right && client.y >= area.top && client.y < area.bottom;
}

// Where on the frame a point outside the client area is: the top inset is the caption.
WPARAM FrameHit(POINT client)
{
    return client.y < 0 ? HTCAPTION : HTBORDER;
}

// US layout: the character of a key without and with Shift.
struct KeyCharacter
{
    int virtualKey;
    char16_t plain;
    char16_t shifted;
};

constexpr KeyCharacter kCharacters[] = {
    {VK_SPACE, u' ', u' '},   {VK_RETURN, u'\r', u'\r'}, {VK_BACK, 0x08, 0x08},   {VK_TAB, u'\t', u'\t'},
    {VK_ESCAPE, 0x1B, 0x1B},  {'0', u'0', u')'},         {'1', u'1', u'!'},       {'2', u'2', u'@'},
    {'3', u'3', u'#'},        {'4', u'4', u'$'},         {'5', u'5', u'%'},       {'6', u'6', u'^'},
    {'7', u'7', u'&'},        {'8', u'8', u'*'},         {'9', u'9', u'('},       {0xBA, u';', u':'},
    {0xBB, u'=', u'+'},       {0xBC, u',', u'<'},        {0xBD, u'-', u'_'},      {0xBE, u'.', u'>'},
    {0xBF, u'/', u'?'},       {0xC0, u'`', u'~'},        {0xDB, u'[', u'{'},      {0xDC, u'\\', u'|'},
    {0xDD, u']', u'}'},       {0xDE, u'\'', u'"'},       {VK_MULTIPLY, u'*', u'*'}, {VK_ADD, u'+', u'+'},
    {VK_SUBTRACT, u'-', u'-'}, {VK_DECIMAL, u'.', u'.'}, {VK_DIVIDE, u'/', u'/'},
};

// 0 when the key makes no character.
char16_t CharacterOf(int virtualKey, bool shift, bool capsLock, bool control)
{
    // Ctrl with a letter gives a control character counted from 1, so Ctrl+C is 3. Otherwise Shift
    // and Caps Lock cancel each other: both together give a small letter. Caps Lock has no effect
    // on the keys of the table below.
    if (virtualKey >= 'A' && virtualKey <= 'Z')
    {
        if (control)
            return static_cast<char16_t>(virtualKey - 'A' + 1);
        const bool upper = shift != capsLock;
        return static_cast<char16_t>(upper ? virtualKey : virtualKey - 'A' + 'a');
    }
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD0 + 9)
        return static_cast<char16_t>(u'0' + (virtualKey - VK_NUMPAD0));
    if (control)
        return 0;
    for (const KeyCharacter& row : kCharacters)
        if (row.virtualKey == virtualKey)
            return shift ? row.shifted : row.plain;
    return 0;
}
} // namespace

namespace window::detail
{
void ApplyKeyState(const KeyTable& keys)
{
    tKeys = keys;
}

HWND PointerWindowAt(POINT point)
{
    std::lock_guard hold(gInputLock);
    // What the display found holds for the exact point it was found at; another point gets null.
    return point.x == gInput.cursor.x && point.y == gInput.cursor.y ? gInput.pointerOver : nullptr;
}

void ForgetInputWindow(HWND window)
{
    std::lock_guard hold(gInputLock);
    // Clears the handle without sending anything. The last press is among them so that a new
    // window with the same handle value cannot complete an old window's double click.
    for (HWND* held : {&gInput.capture, &gInput.focus, &gInput.active, &gInput.lastPress.window, &gInput.pointerOver})
        if (*held == window)
            *held = nullptr;
}
} // namespace window::detail

SHORT GetKeyState(int virtualKey)
{
    const std::uint8_t state = tKeys[static_cast<std::size_t>(virtualKey & 0xFF)];
    // The down bit becomes the sign bit, so the result is negative while the key is held; a key
    // held and toggled gives 0x8001.
    return static_cast<SHORT>(((state & kDown) != 0 ? 0x8000 : 0) | (state & kToggled));
}

SHORT GetAsyncKeyState(int virtualKey)
{
    std::lock_guard hold(gInputLock);
    // The state of the moment, whatever messages are still waiting; the toggle bit is not
    // reported.
    return static_cast<SHORT>(Down(gInput.keys, virtualKey) ? 0x8000 : 0);
}

BOOL GetKeyboardState(std::uint8_t* keys)
{
    if (keys == nullptr)
        return FALSE;
    // The caller's buffer needs room for the whole table.
    std::copy(tKeys.begin(), tKeys.end(), keys);
    return TRUE;
}

BOOL GetCursorPos(POINT* point)
{
    if (point == nullptr)
        return FALSE;
    std::lock_guard hold(gInputLock);
    *point = gInput.cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    // Goes the way of a real move, so the window there gets its mouse message too.
    window::InjectMouseMove(POINT{x, y});
    return TRUE;
}

HWND SetCapture(HWND window)
{
    if (!window::IsWindow(window))
        return nullptr;
    HWND before;
    {
        std::lock_guard hold(gInputLock);
        before = std::exchange(gInput.capture, window);
    }
    // Sent after the new capture is stored, so the old window sees it if it asks. Taking the
    // capture again with the same window sends nothing.
    if (before != nullptr && before != window)
        SendMessageW(before, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    return before;
}

BOOL ReleaseCapture()
{
    HWND before;
    {
        std::lock_guard hold(gInputLock);
        before = std::exchange(gInput.capture, nullptr);
    }
    if (before != nullptr)
        SendMessageW(before, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture()
{
    std::lock_guard hold(gInputLock);
    return gInput.capture;
}

// Activates the top-level window first, so WM_ACTIVATE comes before the focus messages. The old
// focus is read after that, because a procedure may have moved the focus while it handled the
// activation. The old window is told before the new one, and setting the focus where it already is
// sends nothing.
HWND SetFocus(HWND window)
{
    if (window != nullptr && !window::IsWindow(window))
        return nullptr;
    if (window != nullptr)
    {
        const HWND top = TopLevelOf(window);
        if (GetActiveWindow() != top)
            Activate(top, WA_ACTIVE);
    }
    HWND before;
    {
        std::lock_guard hold(gInputLock);
        before = std::exchange(gInput.focus, window);
    }
    if (before == window)
        return before;
    if (before != nullptr)
        SendMessageW(before, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window != nullptr)
        SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(before), 0);
    return before;
}

HWND GetFocus()
{
    std::lock_guard hold(gInputLock);
    return gInput.focus;
}

HWND SetActiveWindow(HWND window)
{
    if (window != nullptr && !window::IsWindow(window))
        return nullptr;
    // A child stands for its top-level window here, as only that can be active.
    return Activate(window != nullptr ? TopLevelOf(window) : nullptr, WA_ACTIVE);
}

HWND GetActiveWindow()
{
    std::lock_guard hold(gInputLock);
    return gInput.active;
}

HWND GetForegroundWindow()
{
    return GetActiveWindow();
}

BOOL SetForegroundWindow(HWND window)
{
    if (!window::IsWindow(window))
        return FALSE;
    SetActiveWindow(window);
    return TRUE;
}

BOOL TranslateMessage(const MSG* message)
{
    if (message == nullptr || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN) ||
        gBackEndMakesCharacters)
        return FALSE;
    // Shift, Ctrl, Alt and Caps Lock below come from the thread's table, not the live one, so a
    // key typed with Shift gives a capital even if Shift is up by the time the message is handled.
    const int key = static_cast<int>(message->wParam);
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    // Ctrl with Alt stands for AltGr, which makes nothing on this layout.
    if (alt && control)
        return FALSE;
    const char16_t character = CharacterOf(key, (GetKeyState(VK_SHIFT) & 0x8000) != 0,
                                           (GetKeyState(VK_CAPITAL) & 1) != 0, control);
    if (character == 0)
        return FALSE;
    // The character keeps the kind of its key: a system key makes a system character. The key's
    // lParam is passed on with it.
    const UINT made = message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    return window::detail::PostNext(message->hwnd, made, character, message->lParam) ? TRUE : FALSE;
}

HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name)
{
    const auto id = reinterpret_cast<ULONG_PTR>(name);
    // Names are pointers to text; ids fit in 16 bits.
    if (id == 0 || id > 0xFFFF)
        return nullptr;
    // Nothing is loaded: the handle itself holds the id and whose it is, and IdentifyCursor takes
    // it apart again. The module tells the program's cursors from the system's and is not kept.
    return reinterpret_cast<HCURSOR>((module != nullptr ? kProgramCursor : kSystemCursor) | id);
}

HICON LoadIconW(HINSTANCE module, LPCWSTR name)
{
    const auto id = reinterpret_cast<ULONG_PTR>(name);
    if (id == 0 || id > 0xFFFF)
        return nullptr;
    // Icons have tags of their own, so IdentifyCursor refuses them.
    return reinterpret_cast<HICON>((module != nullptr ? kProgramIcon : kSystemIcon) | id);
}

int ShowCursor(BOOL show)
{
    std::lock_guard hold(gInputLock);
    // A running count, not a flag: two hides need two shows to get back to where it was.
    gInput.displayCount += show ? 1 : -1;
    return gInput.displayCount;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    std::lock_guard hold(gInputLock);
    return std::exchange(gInput.shape, cursor);
}

HCURSOR GetCursor()
{
    std::lock_guard hold(gInputLock);
    return gInput.shape;
}

namespace window
{
// Undoes LoadCursorW: 0x20005 is the program's cursor 5. A null handle, an icon or an id of 0 is
// refused, and identity is then left as it was.
bool IdentifyCursor(HCURSOR cursor, CursorIdentity& identity)
{
    const auto value = reinterpret_cast<ULONG_PTR>(cursor);
    const ULONG_PTR kind = value & ~ULONG_PTR{0xFFFF};
    if ((kind != kSystemCursor && kind != kProgramCursor) || (value & 0xFFFF) == 0)
        return false;
    identity = CursorIdentity{kind == kProgramCursor, static_cast<std::uint16_t>(value & 0xFFFF)};
    return true;
}

bool IdentifyIcon(HICON icon, CursorIdentity& identity)
{
    const auto value = reinterpret_cast<ULONG_PTR>(icon);
    const ULONG_PTR kind = value & ~ULONG_PTR{0xFFFF};
    if ((kind != kSystemIcon && kind != kProgramIcon) || (value & 0xFFFF) == 0)
        return false;
    identity = CursorIdentity{kind == kProgramIcon, static_cast<std::uint16_t>(value & 0xFFFF)};
    return true;
}

void SetBackEndMakesCharacters(bool makes)
{
    gBackEndMakesCharacters = makes;
}

// Sends no messages to windows that had the capture or focus. The key table is cleared for the
// calling thread alone, and the choice of who makes characters stays.
void ResetInput()
{
    std::lock_guard hold(gInputLock);
    gInput = InputState{};
    tKeys = KeyTable{};
}

void InjectMouseMove(POINT screen)
{
    // With no window named by the display, the window stacking decides what is under the point.
    InjectMouseMove(screen, nullptr);
}

void InjectMouseMove(POINT screen, HWND over)
{
    {
        std::lock_guard hold(gInputLock);
        // Stored together under one lock, because PointerWindowAt trusts the window only for the
        // cursor stored with it.
        gInput.cursor = screen;
        gInput.pointerOver = over;
    }
    POINT cursor{};
    const HWND target = MouseTarget(cursor);
    if (target == nullptr)
        return;
    const auto keys = KeysNow();
    POINT client = cursor;
    ScreenToClient(target, &client);
    // Outside the client area the message carries a hit code and screen coordinates, inside it the
    // held keys and client coordinates. A capturing window gets the client form even when the
    // cursor is outside it, so its coordinates can be negative.
    if (GetCapture() != target && !InClientArea(target, cursor))
    {
        detail::PostInput(target, WM_NCMOUSEMOVE, FrameHit(client), PackPoint(cursor.x, cursor.y), cursor, keys);
        return;
    }
    detail::PostInput(target, WM_MOUSEMOVE, MouseKeys(*keys), PackPoint(client.x, client.y), cursor, keys);
}

void InjectButton(MouseButton button, bool down)
{
    const ButtonMessages& messages = MessagesOf(button);
    {
        std::lock_guard hold(gInputLock);
        // Recorded before a target is looked for, so a release over no window still lets the
        // button go. The snapshot below then has the button down in a press and up in a release.
        SetKeyLocked(gInput.keys, messages.virtualKey, down);
    }
    POINT cursor{};
    const HWND target = MouseTarget(cursor);
    if (target == nullptr)
        return;
    // A press activates the top-level window before the button message is posted. While a window
    // has the capture, a press activates nothing.
    if (down && GetCapture() == nullptr)
    {
        const HWND top = TopLevelOf(target);
        if (GetActiveWindow() != top)
            Activate(top, WA_CLICKACTIVE);
    }
    const auto keys = KeysNow();
    if (GetCapture() != target && !InClientArea(target, cursor))
    {
        POINT client = cursor;
        ScreenToClient(target, &client);
        // A release on the frame posts nothing.
        if (down)
            detail::PostInput(target, messages.nonClientDown, FrameHit(client), PackPoint(cursor.x, cursor.y), cursor,
                              keys);
        return;
    }
    POINT client = cursor;
    ScreenToClient(target, &client);
    UINT made = down ? messages.down : messages.up;
    if (down)
    {
        const bool pairs = (GetClassLongPtrW(target, GCL_STYLE) & CS_DBLCLKS) != 0;
        const DWORD now = timeGetTime();
        std::lock_guard hold(gInputLock);
        // Only a class with CS_DBLCLKS gets double clicks, and the second press must hit the same
        // window with the same button, close in time and place. The unsigned difference stays
        // right when the clock wraps: 0xFFFFFFF0 to 0x10 is 32 ms.
        const Click& last = gInput.lastPress;
        if (pairs && last.window == target && last.button == button && now - last.time <= GetDoubleClickTime() &&
            std::abs(cursor.x - last.point.x) <= kDoubleClickDistance &&
            std::abs(cursor.y - last.point.y) <= kDoubleClickDistance)
        {
            made = messages.doubleClick;
            // Forgotten after a pair, so a third quick press starts a new one and is a plain
            // press.
            gInput.lastPress = Click{};
        }
        else
            gInput.lastPress = Click{target, button, now, cursor};
    }
    detail::PostInput(target, made, MouseKeys(*keys), PackPoint(client.x, client.y), cursor, keys);
}

void InjectWheel(int delta, bool horizontal)
{
    POINT cursor{};
    // Called for the cursor position as well; its window is used only when nothing has the focus.
    HWND target = MouseTarget(cursor);
    if (const HWND focus = GetFocus())
        target = focus;
    if (target == nullptr)
        return;
    const auto keys = KeysNow();
    // The signed delta fills the high word: -120 becomes 0xFF88. It is cut to 16 bits first so
    // that its sign does not spill further up.
    const WPARAM wParam = (static_cast<WPARAM>(static_cast<std::uint16_t>(static_cast<std::int16_t>(delta))) << 16) |
                          MouseKeys(*keys);
    detail::PostInput(target, horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL, wParam, PackPoint(cursor.x, cursor.y),
                      cursor, keys);
}

// Updates the key under the lock, noting Alt before and after, then posts to the focus window or,
// without one, to the active window. The message names the generic key, so a window tells right
// Ctrl or Alt from left by the extended flag, which is looked up for the side key.
void InjectKey(int virtualKey, bool down)
{
    const int side = SideKey(virtualKey);
    bool wasDown;
    bool altBefore;
    bool altAfter;
    bool control;
    POINT cursor;
    {
        std::lock_guard hold(gInputLock);
        wasDown = Down(gInput.keys, side);
        altBefore = Down(gInput.keys, VK_MENU);
        SetKeyLocked(gInput.keys, side, down);
        altAfter = Down(gInput.keys, VK_MENU);
        control = Down(gInput.keys, VK_CONTROL);
        cursor = gInput.cursor;
    }
    HWND target = GetFocus();
    const bool toActive = target == nullptr;
    if (toActive)
        target = GetActiveWindow();
    if (target == nullptr)
        return;
    // A press counts Alt as it is afterwards and a release as it was before, so pressing and
    // releasing Alt itself are both system keys. Ctrl held with Alt makes the key an ordinary one
    // again.
    const bool alt = down ? altAfter : altBefore;
    const bool system = toActive || (alt && !control) || side == VK_F10;
    WORD flags = 0;
    for (int extended : kExtendedKeys)
        if (extended == side)
            flags |= KF_EXTENDED;
    flags |= altAfter ? KF_ALTDOWN : 0;
    // A release always had the key down before.
    flags |= wasDown || !down ? KF_REPEAT : 0;
    flags |= down ? 0 : KF_UP;
    const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // The flags fill the high word and the low word is a repeat count of 1: releasing a plain key
    // gives 0xC0000001.
    detail::PostInput(target, message, static_cast<WPARAM>(MessageKey(side)),
                      static_cast<LPARAM>((static_cast<ULONG_PTR>(flags) << 16) | 1), cursor, KeysNow());
}

// Chooses its window as InjectKey does. It takes one UTF-16 unit, so a character outside the
// 16-bit range needs two calls, one for each surrogate.
void InjectCharacter(char16_t unit)
{
    HWND target = GetFocus();
    const bool toActive = target == nullptr;
    if (toActive)
        target = GetActiveWindow();
    if (target == nullptr)
        return;
    POINT cursor{};
    GetCursorPos(&cursor);
    const auto keys = KeysNow();
    // The character of a system key is a system character, as the system's translation makes it:
    // Alt with a letter is a command, never text.
    const bool system = toActive || (Down(*keys, VK_MENU) && !Down(*keys, VK_CONTROL));
    detail::PostInput(target, system ? WM_SYSCHAR : WM_CHAR, unit, 1, cursor, keys);
}
} // namespace window
