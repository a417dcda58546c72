/*
 * Plays a user's actions against windows by feeding mouse, wheel, key and text input to the Inject
 * functions, which update the shared input state and queue the messages. That input, like the
 * posted close command, reaches a window procedure once the loop takes it, so a caller pumps
 * before looking at results. Resizing, DPI changes and data copies are sent instead and have been
 * handled when the call returns. The loop and clock are held from construction and used for
 * pumping and advancing time.
 */
#include "Platform/Window/InputDriver.h"

#include "Platform/Win32/Clock.h"

#include <cstring>
#include <memory>

namespace window
{
InputDriver::InputDriver(MessageLoop& loop, win32::ManualClock& clock) : mLoop(loop), mClock(clock)
{
}

void InputDriver::MoveMouse(HWND window, LONG x, LONG y)
{
    POINT point{x, y};
    ClientToScreen(window, &point);
    MoveMouseTo(point);
}

void InputDriver::MoveMouseTo(POINT screen)
{
    InjectMouseMove(screen);
}

void InputDriver::Press(MouseButton button)
{
    InjectButton(button, true);
}

void InputDriver::Release(MouseButton button)
{
    InjectButton(button, false);
}

void InputDriver::Click(MouseButton button)
{
    Press(button);
    Release(button);
}

// Nothing here advances the clock or moves the cursor between the clicks; the second press becomes
// a double click only for a window class with CS_DBLCLKS.
void InputDriver::DoubleClick(MouseButton button)
{
    Click(button);
    Click(button);
}

void InputDriver::Wheel(int delta, bool horizontal)
{
    InjectWheel(delta, horizontal);
}

void InputDriver::KeyDown(int virtualKey)
{
    InjectKey(virtualKey, true);
}

void InputDriver::KeyUp(int virtualKey)
{
    InjectKey(virtualKey, false);
}

void InputDriver::KeyPress(int virtualKey)
{
    KeyDown(virtualKey);
    KeyUp(virtualKey);
}

// Works by UTF-16 unit, so a character outside the basic plane arrives as two messages, and no key
// goes down or up.
void InputDriver::Type(std::u16string_view text)
{
    for (char16_t unit : text)
        InjectCharacter(unit);
}

DWORD InputDriver::DragFiles(HWND window, LONG x, LONG y, const std::vector<std::u16string>& files, bool drop)
{
    POINT point{x, y};
    ClientToScreen(window, &point);
    std::uint32_t keys = 0;
    keys |= (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0 ? MK_LBUTTON : 0;
    keys |= (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0 ? MK_SHIFT : 0;
    keys |= (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0 ? MK_CONTROL : 0;
    // The qualifier is needed: a plain DragFiles would name this member and not the free function.
    return window::DragFiles(point, files, keys, drop);
}

void InputDriver::Resize(HWND window, LONG width, LONG height)
{
    RECT outer{};
    RECT client{};
    if (!GetWindowRect(window, &outer) || !GetClientRect(window, &client))
        return;
    // A client rectangle starts at 0,0, so its right edge is its width: an outer width of 116
    // around a client width of 100 leaves a frame of 16.
    const LONG frameWidth = (outer.right - outer.left) - client.right;
    const LONG frameHeight = (outer.bottom - outer.top) - client.bottom;
    RECT proposed{outer.left, outer.top, outer.left + width + frameWidth, outer.top + height + frameHeight};
    SendMessageW(window, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
    // Read only after WM_SIZING returns, since the handler may have changed the proposed
    // rectangle.
    POINT origin{proposed.left, proposed.top};
    // A child's position is in its parent's client area.
    if (const HWND parent = GetParent(window); parent != nullptr && (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0)
        ScreenToClient(parent, &origin);
    SetWindowPos(window, nullptr, origin.x, origin.y, proposed.right - proposed.left, proposed.bottom - proposed.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void InputDriver::SetDpi(HWND window, UINT dpi)
{
    const UINT before = GetDpiForWindow(window);
    RECT outer{};
    if (before == 0 || dpi == 0 || !GetWindowRect(window, &outer))
        return;
    SetWindowDpi(window, dpi);
    // Widened before multiplying so that a large extent cannot overflow; going from 96 to 144
    // turns 800 into 1200, and fractions are dropped.
    auto scale = [&](LONG extent) { return static_cast<LONG>(static_cast<long long>(extent) * dpi / before); };
    RECT suggested{outer.left, outer.top, outer.left + scale(outer.right - outer.left),
                   outer.top + scale(outer.bottom - outer.top)};
    SendMessageW(window, WM_DPICHANGED, (static_cast<WPARAM>(dpi) << 16) | dpi, reinterpret_cast<LPARAM>(&suggested));
}

void InputDriver::SysClose(HWND window)
{
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

LRESULT InputDriver::CopyData(HWND window, ULONG_PTR code, const void* bytes, DWORD length)
{
    // Exactly the bytes given: a reader that goes past them is caught.
    const auto block = std::make_unique<std::uint8_t[]>(length);
    // With a length but null bytes the block stays zero-filled, as make_unique clears it. It is
    // freed on return, so a receiver must copy what it keeps.
    if (length > 0 && bytes != nullptr)
        std::memcpy(block.get(), bytes, length);
    COPYDATASTRUCT data{code, length, length > 0 ? block.get() : nullptr};
    return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

bool InputDriver::AdvanceTime(DWORD milliseconds)
{
    return mLoop.AdvanceTime(mClock, milliseconds);
}

bool InputDriver::Pump()
{
    return mLoop.Pump();
}
} // namespace window
