#include "Device/ZEDidivuriv/Application/ApplicationBase/WindowStyle.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace QV
{
namespace
{
bool IsZero(const LayoutLimit& limit)
{
    return limit.relOffset == 0 && limit.absOffset == 0;
}

bool SameLimit(const LayoutLimit& a, const LayoutLimit& b)
{
    return a.relative == b.relative && a.relOffset == b.relOffset && a.absOffset == b.absOffset;
}

// The record as the profile keeps it: exactly one WINDOWPLACEMENT.
constexpr std::size_t PlacementBytes = 44;
static_assert(sizeof(WINDOWPLACEMENT) == PlacementBytes);

// One axis of KeepInside: the start moves onto the bounds when before them, the end when beyond.
LONG KeepAxis(LONG start, LONG size, LONG boundsStart, LONG boundsSize, bool startWins)
{
    if (start < boundsStart)
        start = boundsStart;
    const LONG boundsEnd = boundsStart + boundsSize;
    if (start + size > boundsEnd)
        start = startWins && size > boundsSize ? boundsStart : boundsEnd - size;
    return start;
}
// One axis of CutAtEnd.
void CutAxisAtEnd(LONG& start, LONG& size, LONG boundsStart, LONG boundsSize)
{
    if (size <= boundsSize)
        return;
    const LONG boundsEnd = boundsStart + boundsSize;
    if (start < boundsStart || start >= boundsEnd)
        start = boundsStart;
    size = boundsEnd - start;
}
} // namespace

DWORD MainWindowStyle(const LLayoutDescriptor& layout)
{
    const bool noMinimum = IsZero(layout.xMinimum) && IsZero(layout.yMinimum);
    const bool fixed = SameLimit(layout.xMinimum, layout.xMaximum) && SameLimit(layout.yMinimum, layout.yMaximum);
    const bool allToControl = layout.xMinimum.relative && layout.yMinimum.relative && layout.xMaximum.relative &&
                              layout.yMaximum.relative;
    if ((fixed && !noMinimum) || allToControl)
        return MainStyleFixed;
    const bool noMaximum = layout.xMaximum.absOffset == 0 && layout.yMaximum.absOffset == 0 &&
                           !layout.xMaximum.relative && !layout.yMaximum.relative;
    return noMaximum ? MainStyleResizable : MainStyleNoMaximize;
}

DWORD SecondaryWindowStyle(bool systemMenu, bool minimizeBox, bool maximizeBox, bool resizable)
{
    DWORD style = SecondaryStyleBase;
    if (systemMenu || minimizeBox || maximizeBox)
        style |= StyleSystemMenu;
    if (maximizeBox || resizable)
        style |= StyleMaximizeBox;
    if (minimizeBox || resizable)
        style |= StyleMinimizeBox;
    if (resizable)
        style |= StyleThickFrame;
    return style;
}

bool ReadSavedPlacement(const std::vector<BYTE>& bytes, WINDOWPLACEMENT& placement)
{
    // The profile is a file the user can edit: a short, long or garbled record would place the
    // window from whatever lies around it.
    if (bytes.size() != PlacementBytes)
        return false;
    WINDOWPLACEMENT read{};
    std::memcpy(&read, bytes.data(), PlacementBytes);
    if (read.length != PlacementBytes)
        return false;
    const RECT& r = read.rcNormalPosition;
    if (r.right <= r.left || r.bottom <= r.top)
        return false;
    // A window's width and height are LONGs too: a rectangle wider or taller has no size to move to.
    constexpr std::int64_t LargestExtent = std::numeric_limits<LONG>::max();
    if (std::int64_t{r.right} - r.left > LargestExtent || std::int64_t{r.bottom} - r.top > LargestExtent)
        return false;
    placement = read;
    return true;
}

RectL CutAtEnd(const RectL& window, const RectL& bounds)
{
    RectL result = window;
    CutAxisAtEnd(result.x, result.width, bounds.x, bounds.width);
    CutAxisAtEnd(result.y, result.height, bounds.y, bounds.height);
    return result;
}

RectL KeepInside(const RectL& window, const RectL& bounds)
{
    return {KeepAxis(window.x, window.width, bounds.x, bounds.width, true),
            KeepAxis(window.y, window.height, bounds.y, bounds.height, true), window.width, window.height};
}

RectL KeepInsideEndFirst(const RectL& window, const RectL& bounds)
{
    return {KeepAxis(window.x, window.width, bounds.x, bounds.width, false),
            KeepAxis(window.y, window.height, bounds.y, bounds.height, false), window.width, window.height};
}
} // namespace QV
