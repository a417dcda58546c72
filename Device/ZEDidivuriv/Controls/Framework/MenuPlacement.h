// Where popup menus open and when a hovered entry switches submenus. A popup opened at the pointer
// stays inside its window and never starts at a negative coordinate; a submenu opens beside its
// entry, to the left of its menu when the right side has no room, and along the window's right
// edge over its menu when neither side has; it is raised to end at the window's bottom. What is
// larger than the window starts at the window's left or top edge. Pure arithmetic in whole
// pixels; the popup supplies the geometry.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Platform/Win32/Win32Types.h"

namespace QV
{
// The popup's position in the window's client area for a pointer there.
PointL PlaceAtPointerInWindow(const PointL& pointer, const PointL& windowSize, const PointL& popupSize);

// The submenu's position in its parent popup: entry is the entry's rectangle in the popup,
// popupOrigin the popup's origin in the window.
PointL PlaceSubmenu(const RectD& entry, const PointL& popupOrigin, const PointL& windowSize,
                    const PointL& submenuSize);

// The delay before hovering another entry closes the open submenu, so that a pointer crossing
// entries on its way into the submenu does not lose it. Times are the application's millisecond
// clock, which may wrap.
class SubmenuSwitch
{
public:
    static constexpr DWORD DelayMilliseconds = 250;

    // True when the switch was not pending before (the caller then asks for idle ticks).
    bool Arm(DWORD now);
    // True when it was pending (the caller gives its idle request back).
    bool Cancel();
    bool IsPending() const { return mPending; }
    // Pending and more than the delay gone since it was armed.
    bool IsDue(DWORD now) const { return mPending && now - mArmedAt > DelayMilliseconds; }

private:
    bool mPending = false;
    DWORD mArmedAt = 0;
};
} // namespace QV
