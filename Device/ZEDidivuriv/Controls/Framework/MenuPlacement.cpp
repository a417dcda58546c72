#include "Device/ZEDidivuriv/Controls/Framework/MenuPlacement.h"

namespace QV
{
namespace
{
LONG PlaceOnAxis(LONG pointer, LONG window, LONG popup)
{
    LONG position = pointer;
    if (window < popup + position)
        position = window - popup;
    // A popup larger than the window shows its top left corner rather than none of it.
    return position < 0 ? 0 : position;
}
} // namespace

PointL PlaceAtPointerInWindow(const PointL& pointer, const PointL& windowSize, const PointL& popupSize)
{
    return {PlaceOnAxis(pointer.x, windowSize.x, popupSize.x), PlaceOnAxis(pointer.y, windowSize.y, popupSize.y)};
}

PointL PlaceSubmenu(const RectD& entry, const PointL& popupOrigin, const PointL& windowSize,
                    const PointL& submenuSize)
{
    const LONG right = static_cast<LONG>(entry.x + entry.width);
    LONG x = right;
    if (popupOrigin.x + right + submenuSize.x > windowSize.x)
    {
        if (popupOrigin.x - submenuSize.x >= 0)
            x = -submenuSize.x;
        else
            // No room on either side: along the window's right edge, over its own menu, rather
            // than cut off by the window.
            x = windowSize.x - popupOrigin.x - submenuSize.x;
    }
    // Wider than the window: its start at least shows.
    if (popupOrigin.x + x < 0)
        x = -popupOrigin.x;
    LONG y = static_cast<LONG>(entry.y);
    if (popupOrigin.y + y + submenuSize.y > windowSize.y)
        y = windowSize.y - popupOrigin.y - submenuSize.y;
    if (popupOrigin.y + y < 0)
        y = -popupOrigin.y;
    return {x, y};
}

bool SubmenuSwitch::Arm(DWORD now)
{
    const bool wasPending = mPending;
    mPending = true;
    mArmedAt = now;
    return !wasPending;
}

bool SubmenuSwitch::Cancel()
{
    const bool wasPending = mPending;
    mPending = false;
    return wasPending;
}
} // namespace QV
