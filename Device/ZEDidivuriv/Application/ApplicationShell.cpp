/*
 * Answers the shell's questions about keys, mouse buttons, screen and pointer straight from the
 * system, for shells that don't override them. Each call asks afresh and nothing is cached. The
 * button query reads the system's key states directly, so overriding GetKeyState alone does not
 * change it.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShell.h"

#include "Platform/Window/Input.h"
#include "Platform/Window/SystemParameters.h"

namespace QV
{
namespace
{
// The system reports "down" in the sign bit of a SHORT and the toggle state in the lowest bit.
constexpr SHORT KeyDownBit = static_cast<SHORT>(0x8000);
constexpr SHORT KeyToggledBit = 0x0001;

struct ButtonKey
{
    int virtualKey;
    ULONG mask;
};

constexpr ButtonKey ButtonKeys[] = {{VK_LBUTTON, 1}, {VK_MBUTTON, 2}, {VK_RBUTTON, 4}};
} // namespace

void IApplicationShell::GetKeyState(ULONG virtualKey, bool& down, bool& toggled) const
{
    const SHORT state = ::GetKeyState(static_cast<int>(virtualKey));
    down = (state & KeyDownBit) != 0;
    toggled = (state & KeyToggledBit) != 0;
}

ULONG IApplicationShell::GetMouseButtons() const
{
    ULONG buttons = 0;
    // Left and right held together give 1 | 4 = 5.
    for (const ButtonKey& key : ButtonKeys)
        if ((::GetKeyState(key.virtualKey) & KeyDownBit) != 0)
            buttons |= key.mask;
    return buttons;
}

void IApplicationShell::GetScreenRect(LONG& x, LONG& y, LONG& width, LONG& height) const
{
    // The origin can be negative when a display lies left of or above the primary one.
    x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
}

void IApplicationShell::GetWorkAreaRect(LONG& x, LONG& y, LONG& width, LONG& height) const
{
    RECT work{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    {
        // The virtual call lets a shell with its own screen rectangle supply the fallback too.
        GetScreenRect(x, y, width, height);
        return;
    }
    x = work.left;
    y = work.top;
    width = work.right - work.left;
    height = work.bottom - work.top;
}

void IApplicationShell::GetCursorPosition(LONG& x, LONG& y) const
{
    POINT point{0, 0};
    ::GetCursorPos(&point);
    x = point.x;
    y = point.y;
}

HRESULT IApplicationShell::SetCursorPosition(LONG x, LONG y)
{
    return ::SetCursorPos(static_cast<int>(x), static_cast<int>(y)) ? S_OK : E_FAIL;
}
} // namespace QV
