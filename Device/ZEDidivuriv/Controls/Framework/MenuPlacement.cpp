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
    if (popupOrigin.x + x + submenuSize.x > windowSize.x)
        x = -submenuSize.x;
    // No room on the left either: the right side at least starts inside the window.
    if (popupOrigin.x + x < 0)
        x = right;
    LONG y = static_cast<LONG>(entry.y);
    if (popupOrigin.y + y + submenuSize.y > windowSize.y)
        y = windowSize.y - popupOrigin.y - submenuSize.y;
    if (popupOrigin.y + y < 0)
        y = 0;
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
