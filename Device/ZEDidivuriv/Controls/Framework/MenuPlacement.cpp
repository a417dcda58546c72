#include "Device/ZEDidivuriv/Controls/Framework/MenuPlacement.h"

#include <algorithm>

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

SubmenuPlace PlaceSubmenu(const RectD& entry, const PointL& rowsInset, const PointL& popupOrigin,
                          const PointL& windowSize, const PointL& submenuSize, const SubmenuFit& fit)
{
    const LONG left = static_cast<LONG>(entry.x);
    const LONG right = static_cast<LONG>(entry.x + entry.width);
    const LONG top = static_cast<LONG>(entry.y);
    const LONG bottom = static_cast<LONG>(entry.y + entry.height);
    SubmenuPlace place{{right - rowsInset.x, top - rowsInset.y}, submenuSize.y};
    LONG& x = place.at.x;
    LONG& y = place.at.y;
    const bool roomRight = popupOrigin.x + x + submenuSize.x <= windowSize.x;
    const bool roomLeft = popupOrigin.x - submenuSize.x >= 0;
    if (!roomRight && roomLeft)
        x = -submenuSize.x;
    if (!roomRight && !roomLeft)
    {
        // Over its menu, where it would hide the entry it belongs to unless it keeps to the rows
        // under or above that entry.
        const LONG below = windowSize.y - popupOrigin.y - bottom;
        const LONG above = popupOrigin.y + top;
        const LONG room = std::max(below, above);
        const LONG height = submenuSize.y <= room ? submenuSize.y : fit ? fit(room) : 0;
        x = windowSize.x - popupOrigin.x - submenuSize.x;
        if (height > 0)
        {
            place.height = height;
            const bool under = submenuSize.y <= below || (submenuSize.y > above && below >= above);
            y = under ? bottom : top - height;
            x = std::min(left - rowsInset.x, x);
        }
    }
    // Wider than the window: its start at least shows.
    if (popupOrigin.x + x < 0)
        x = -popupOrigin.x;
    if (popupOrigin.y + y + place.height > windowSize.y)
        y = windowSize.y - popupOrigin.y - place.height;
    if (popupOrigin.y + y < 0)
        y = -popupOrigin.y;
    return place;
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
