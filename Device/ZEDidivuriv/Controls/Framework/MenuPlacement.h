// Where popup menus open and when a hovered entry switches submenus. A popup opened at the pointer
// stays inside its window and never starts at a negative coordinate; a submenu opens beside its
// entry, to the left of its menu when the right side has no room, raised to end at the window's
// bottom. When neither side has room it opens over its menu but under or above its entry, which
// stays in view: whole where one of the two has room for it, else cut to whole rows in the larger
// and scrolled. Only a window too short for a row there puts it along the right edge, over its
// entry. What is larger than the window starts at the window's left or top edge. Pure arithmetic
// in whole pixels; the popup supplies the geometry.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Platform/Win32/Win32Types.h"

#include <functional>

namespace QV
{
// The popup's position in the window's client area for a pointer there.
PointL PlaceAtPointerInWindow(const PointL& pointer, const PointL& windowSize, const PointL& popupSize);

// A submenu's position in its parent popup, and its height there: its own, or less where it scrolls.
struct SubmenuPlace
{
    PointL at;
    LONG height = 0;
};

// The height a submenu takes in a room of that height: its frame and as many whole rows as fit;
// 0 when not one does.
using SubmenuFit = std::function<LONG(LONG room)>;

// Entry is the entry's rectangle in the popup, popupOrigin the popup's origin in the window, and
// rowsInset where the submenu's rows begin inside it: beside its entry, its first row is level
// with the entry, and under or above it, its rows start where the entry does.
SubmenuPlace PlaceSubmenu(const RectD& entry, const PointL& rowsInset, const PointL& popupOrigin,
                          const PointL& windowSize, const PointL& submenuSize, const SubmenuFit& fit);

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
