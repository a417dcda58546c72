/*
 * Turns the window's key, character, mouse, wheel, capture and focus messages into calls on the
 * root window. The four key handlers meet in Key, presses and releases of the buttons in
 * ButtonPress and ButtonRelease, and both wheels in HandleWheel. mPressCount and mCaptureTaken tie
 * presses, moves, releases and the loss of the capture or focus together, so a change to one of
 * these handlers must keep the two fields right for the others. Where the capture is given back,
 * the flag is cleared before ReleaseCapture, because that call brings OnCaptureChanged back in
 * before it returns.
 */
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindow.h"

#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"

namespace QV
{
namespace
{
// GetKeyState sets the high bit while a key is down and the low bit for its toggle state, so a
// plain test against zero would take a lit Caps Lock for a held key.
constexpr SHORT KeyDown = static_cast<SHORT>(0x8000);

bool IsDown(int virtualKey)
{
    return (GetKeyState(virtualKey) & KeyDown) != 0;
}

WORD InputHighWord(ULONG_PTR value)
{
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}

// A point packed into lParam, each coordinate a signed 16-bit value.
PointL PointFromParam(LPARAM value)
{
    // The coordinates are signed because a captured pointer can lie left of or above the client
    // area: a low word of 0xFFF6 is -10, not 65526.
    const auto bits = static_cast<ULONG_PTR>(value);
    return PointL{static_cast<std::int16_t>(bits & 0xFFFF), static_cast<std::int16_t>((bits >> 16) & 0xFFFF)};
}

// One modifier of key events: its generic key sets the generic bit, its left and right keys their
// side bits.
struct ModifierKeys
{
    int generic;
    int left;
    int right;
    ULONG bit;
    ULONG leftBit;
    ULONG rightBit;
};

constexpr ModifierKeys CtrlKeys{VK_CONTROL, VK_LCONTROL, VK_RCONTROL,
                                KeyModifier::Ctrl, KeyModifier::LeftCtrl, KeyModifier::RightCtrl};
constexpr ModifierKeys ShiftKeys{VK_SHIFT, VK_LSHIFT, VK_RSHIFT,
                                 KeyModifier::Shift, KeyModifier::LeftShift, KeyModifier::RightShift};
constexpr ModifierKeys AltKeys{VK_MENU, VK_LMENU, VK_RMENU, KeyModifier::Alt, KeyModifier::LeftAlt, KeyModifier::RightAlt};

ULONG Sides(const ModifierKeys& keys)
{
    // Both sides may be down at once, and then both bits are set.
    return (IsDown(keys.left) ? keys.leftBit : 0) | (IsDown(keys.right) ? keys.rightBit : 0);
}

// The modifiers of a key event from the key states; Alt only when the message says it was held.
ULONG KeyEventModifiers(bool altContext)
{
    ULONG modifiers = 0;
    for (const ModifierKeys& keys : {CtrlKeys, ShiftKeys})
        if (IsDown(keys.generic))
            modifiers |= keys.bit | Sides(keys);
    // The generic Alt bit rests on the message alone; the key states add just the sides, so with
    // neither side key down it stands by itself.
    if (altContext)
        modifiers |= AltKeys.bit | Sides(AltKeys);
    const bool leftWin = IsDown(VK_LWIN);
    const bool rightWin = IsDown(VK_RWIN);
    if (leftWin || rightWin)
        modifiers |= KeyModifier::Win | (leftWin ? KeyModifier::LeftWin : 0) | (rightWin ? KeyModifier::RightWin : 0);
    return modifiers;
}

// Pointer events carry only the generic Ctrl, Shift and Alt bits.
ULONG PointerModifiers(WPARAM keys)
{
    // Shift and Ctrl come from the message's own flags. Those flags have none for Alt, so Alt is
    // read from the key state.
    return ((keys & MK_SHIFT) != 0 ? KeyModifier::Shift : 0) | ((keys & MK_CONTROL) != 0 ? KeyModifier::Ctrl : 0) |
           (IsDown(VK_MENU) ? KeyModifier::Alt : 0);
}

bool AnyButtonDown()
{
    // Asks the key states and not mHeldButtons, which knows just the button messages this window
    // received.
    return IsDown(VK_LBUTTON) || IsDown(VK_RBUTTON) || IsDown(VK_MBUTTON);
}

constexpr LONG WheelStep = WHEEL_DELTA;
// The wheel directions of each axis: backward (a negative delta) and forward.
constexpr LONG WheelDirections[2][2] = {{0, 1}, {2, 3}};
} // namespace

LRESULT OSWindow::Key(WPARAM virtualKey, LPARAM flags, bool down, bool system)
{
    // Never passed on to the default procedure: Alt+F4 and F10 are the application's keys.
    if (!mRootWindow)
        return 0;
    // The KF_ flags are defined for the high word of lParam, so KF_ALTDOWN and KF_REPEAT are
    // tested after the shift.
    const WORD keyFlags = InputHighWord(static_cast<ULONG_PTR>(flags));
    const ULONG modifiers = KeyEventModifiers((keyFlags & KF_ALTDOWN) != 0);
    KeyCode key;
    if (virtualKey != 0)
    {
        // A release counts as previously down whatever its flags say; a press does so when the key
        // was already down, as in auto-repeat.
        const bool previous = !down || (keyFlags & KF_REPEAT) != 0;
        key = KeyCode::FromKeyEvent(static_cast<ULONG>(virtualKey), down, previous, modifiers);
    }
    else
    {
        const ULONG ctrlAlt = KeyModifier::Ctrl | KeyModifier::Alt;
        // Key 0 goes on as a character event with character 0, and then only from a system key
        // message or with Ctrl and Alt both held; Alt alone in a plain key message is dropped.
        if (!system && (modifiers & ctrlAlt) != ctrlAlt)
            return 0;
        key = KeyCode::FromCharacter(0, modifiers);
    }
    mRootWindow->DeliverKey(RCPtr<LKeyParam>(new LKeyParam(key, 1)));
    return 0;
}

LRESULT OSWindow::OnKeyDown(WPARAM virtualKey, LPARAM flags)
{
    return Key(virtualKey, flags, true, false);
}

LRESULT OSWindow::OnKeyUp(WPARAM virtualKey, LPARAM flags)
{
    return Key(virtualKey, flags, false, false);
}

LRESULT OSWindow::OnSysKeyDown(WPARAM virtualKey, LPARAM flags)
{
    return Key(virtualKey, flags, true, true);
}

LRESULT OSWindow::OnSysKeyUp(WPARAM virtualKey, LPARAM flags)
{
    return Key(virtualKey, flags, false, true);
}

LRESULT OSWindow::OnChar(WPARAM character, LPARAM)
{
    if (!mRootWindow || IsDown(VK_LWIN) || IsDown(VK_RWIN))
        return 0;
    // Alt is left out: a character typed with it arrives without a modifier bit for it.
    const ULONG modifiers =
        (IsDown(VK_SHIFT) ? KeyModifier::Shift : 0) | (IsDown(VK_CONTROL) ? KeyModifier::Ctrl : 0);
    const KeyCode key = KeyCode::FromCharacter(static_cast<WCHAR>(character & KeyCode::CharacterMask), modifiers);
    mRootWindow->DeliverKey(RCPtr<LKeyParam>(new LKeyParam(key, 1)));
    return 0;
}

LRESULT OSWindow::ButtonPress(LONG button, LONG action, WPARAM keys, LPARAM point)
{
    mLastMousePoint = PointFromParam(point);
    // SetFocus sends WM_SETFOCUS before it returns, so OnSetFocus has told the root window of the
    // focus before the press is delivered.
    if (mRootWindow && !mRootWindow->GetFocusControl())
        ::SetFocus(m_hWnd);
    mHeldButtons |= static_cast<ULONG>(button);
    // The count grows with each press, but the capture is taken just for the first one, and not
    // when OnMouseMove already took it for the hovering pointer.
    if (mPressCount++ == 0 && !mCaptureTaken)
    {
        mCaptureTaken = true;
        SetCapture(m_hWnd);
    }
    if (mRootWindow)
        mRootWindow->OnMouseButton(action, button, PointerModifiers(keys), mLastMousePoint, 0);
    return 0;
}

LRESULT OSWindow::ButtonRelease(LONG button, WPARAM keys, LPARAM point)
{
    mLastMousePoint = PointFromParam(point);
    // Gone from the mask before the root window asks which buttons are still held.
    mHeldButtons &= ~static_cast<ULONG>(button);
    if (!mRootWindow)
        return 0;
    // Holds the root window through the calls below, even if a control's reaction to the release
    // makes this window let go of it.
    const RCPtr<LRootWindow> root = mRootWindow;
    const PointL screen = ClientToScreen(mLastMousePoint);
    const bool outside = WindowFromPoint(POINT{screen.x, screen.y}) != m_hWnd;
    // A release over another window ends the capture once the last button is up; while another
    // button is held the capture stays, so that its release arrives here too.
    if (outside && !AnyButtonDown() && mPressCount != 0)
    {
        mPressCount = 0;
        mCaptureTaken = false;
        // Delivered before ReleaseCapture, so that the control sees the button go up before
        // NotifyCaptureLost reaches the root window.
        root->OnMouseButton(MouseActionUp, button, PointerModifiers(keys), mLastMousePoint, 0);
        ReleaseCapture();
        return 0;
    }
    // A release inside leaves the count and the capture as they are; OnMouseMove lets go of the
    // capture when the pointer leaves the client area with no button down.
    root->OnMouseButton(MouseActionUp, button, PointerModifiers(keys), mLastMousePoint, 0);
    return 0;
}

bool OSWindow::IsOnFrame(POINT screen) const
{
    RECT window{};
    if (!::GetWindowRect(m_hWnd, &window))
        return false;
    const bool inWindow =
        screen.x >= window.left && screen.x < window.right && screen.y >= window.top && screen.y < window.bottom;
    POINT client = screen;
    ::ScreenToClient(m_hWnd, &client);
    RECT area{};
    ::GetClientRect(m_hWnd, &area);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height, and a
    // point on either is already outside.
    const bool inClient = client.x >= 0 && client.x < area.right && client.y >= 0 && client.y < area.bottom;
    return inWindow && !inClient;
}

LRESULT OSWindow::OnMouseMove(WPARAM keys, LPARAM point)
{
    const PointL client = PointFromParam(point);
    POINT screen{client.x, client.y};
    ::ClientToScreen(m_hWnd, &screen);
    // The capture is held even while the pointer merely hovers, so that the move out of the window
    // still arrives here and can end it. A held button keeps it during a drag.
    if (mCaptureTaken)
    {
        if (!AnyButtonDown() && (WindowFromPoint(screen) != m_hWnd || IsOnFrame(screen)))
        {
            mCaptureTaken = false;
            ReleaseCapture();
        }
    }
    else if (GetForegroundWindow() == m_hWnd && !IsOnFrame(screen))
    {
        // No window of this system has a parent frame, which would take the capture too.
        mCaptureTaken = true;
        SetCapture(m_hWnd);
    }
    mLastMousePoint = client;
    // The move that gave up the capture is delivered as well, with a point that may lie outside
    // the client area.
    if (mRootWindow)
        mRootWindow->OnMouseMove(client, PointerModifiers(keys), 0);
    return 0;
}

void OSWindow::HandleWheel(WPARAM keysAndDelta, LPARAM screenPoint, int axis)
{
    LONG& accumulated = mWheelAccumulators[axis];
    // The delta is signed and may be less than a step: two messages of 60 make one event, the
    // first one none.
    accumulated += static_cast<std::int16_t>(InputHighWord(keysAndDelta));
    LONG direction = 0;
    if (accumulated >= WheelStep)
    {
        // Keeps the rest for the next message: 130 sends one event and leaves 10, so a following
        // 110 completes a step.
        accumulated %= WheelStep;
        direction = WheelDirections[axis][1];
    }
    else if (accumulated <= -WheelStep)
    {
        // The rest keeps its sign: -60 and then -90 make -150, which sends one backward event and
        // leaves -30.
        accumulated = -(-accumulated % WheelStep);
        direction = WheelDirections[axis][0];
    }
    else
        return;
    // One event however many steps the message held.
    mLastMousePoint = ScreenToClient(PointFromParam(screenPoint));
    if (mRootWindow)
        mRootWindow->OnMouseWheel(mLastMousePoint, PointerModifiers(keysAndDelta & 0xFFFF), direction);
}

LRESULT OSWindow::OnMouseWheel(WPARAM keysAndDelta, LPARAM screenPoint)
{
    HandleWheel(keysAndDelta, screenPoint, 0);
    return 0;
}

LRESULT OSWindow::OnMouseHorizontalWheel(WPARAM keysAndDelta, LPARAM screenPoint)
{
    HandleWheel(keysAndDelta, screenPoint, 1);
    return 0;
}

LRESULT OSWindow::OnCaptureChanged(WPARAM, LPARAM newCapture)
{
    // The capture passing to this window itself is no loss, and resetting here would undo what the
    // press or move has just recorded.
    if (reinterpret_cast<HWND>(newCapture) == m_hWnd)
        return 0;
    mPressCount = 0;
    mCaptureTaken = false;
    if (mRootWindow)
        mRootWindow->NotifyCaptureLost();
    return 0;
}

LRESULT OSWindow::OnNonClientButtonDown(WPARAM, LPARAM)
{
    if (mRootWindow)
        mRootWindow->OnFocusGained();
    return 0;
}

LRESULT OSWindow::OnSetFocus(WPARAM, LPARAM)
{
    if (mRootWindow)
        mRootWindow->OnFocusGained();
    return Default();
}

LRESULT OSWindow::OnKillFocus(WPARAM, LPARAM)
{
    // The capture goes first, so the root window hears of its loss before it hears of the lost
    // focus.
    if (mCaptureTaken)
    {
        mCaptureTaken = false;
        ReleaseCapture();
    }
    if (mRootWindow)
        mRootWindow->OnFocusLost();
    return 0;
}
} // namespace QV
