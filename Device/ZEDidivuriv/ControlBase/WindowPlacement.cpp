/*
 * Works out where a new root window first appears and whether its layout lets the user resize it,
 * and looks up a child control's string table. The placement is evaluated in the client
 * coordinates of an existing root window, with the screen as the outer area and the pointer as the
 * sibling origin, and the result is moved back to screen coordinates.
 */
#include "Device/ZEDidivuriv/ControlBase/WindowPlacement.h"

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/Placement.h"

#include <cmath>
#include <limits>

namespace QV
{
namespace
{
LONG SaturatedInt32(double value)
{
    // NaN has to be caught first: it fails both range comparisons below and would reach the cast,
    // which is undefined for it.
    if (std::isnan(value))
        return 0;
    const double rounded = RoundHalfAway(value);
    if (rounded <= static_cast<double>(std::numeric_limits<LONG>::min()))
        return std::numeric_limits<LONG>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<LONG>::max()))
        return std::numeric_limits<LONG>::max();
    return static_cast<LONG>(rounded);
}

bool SameLimitOffsets(const LayoutLimit& a, const LayoutLimit& b)
{
    return a.relative == b.relative && a.absOffset == b.absOffset && a.relOffset == b.relOffset;
}

// The relative flag is left out on purpose of the test: a relative limit with both offsets 0 is
// zero too.
bool IsZero(const LayoutLimit& limit)
{
    return limit.relOffset == 0 && limit.absOffset == 0;
}
} // namespace

// A missing shell or root window gives E_FAIL even when the layout is null as well. The rectangle
// is written only on success.
HRESULT ComputeInitialWindowRect(const LLayoutDescriptor* layout, RectL& rect)
{
    const IApplicationShell* shell = GetApplicationShell();
    if (shell == nullptr)
        return E_FAIL;
    RCPtr<IRootWindow> reference = shell->FindActiveRootWindow();
    if (!reference && shell->GetRootWindowCount() != 0)
        reference = shell->GetRootWindow(0);
    if (!reference)
        return E_FAIL;
    if (layout == nullptr)
        return E_INVALIDARG;

    LONG originX = 0;
    LONG originY = 0;
    LONG clientWidth = 0;
    LONG clientHeight = 0;
    // Without a window of its own the reference has no place on the screen; its client area is
    // then taken to start at the screen origin.
    if (!reference->GetClientArea(originX, originY, clientWidth, clientHeight))
        originX = originY = 0;
    LONG screenX = 0;
    LONG screenY = 0;
    LONG screenWidth = 0;
    LONG screenHeight = 0;
    shell->GetScreenRect(screenX, screenY, screenWidth, screenHeight);
    LONG pointerX = 0;
    LONG pointerY = 0;
    shell->GetCursorPosition(pointerX, pointerY);

    PlacementArea area;
    // With the client origin at (100, 50) the outer area starts at (-100, -50), and a pointer at
    // (400, 300) becomes (300, 250). Converting to double before negating or subtracting avoids
    // LONG overflow.
    area.outer =
        RectD(-static_cast<double>(originX), -static_cast<double>(originY), screenWidth, screenHeight);
    area.clientExtent = PointD(clientWidth, clientHeight);
    area.siblingOrigin =
        PointD(static_cast<double>(pointerX) - originX, static_cast<double>(pointerY) - originY);
    RectD placed;
    const HRESULT result = EvaluatePlacement(layout, nullptr, area, reference->GetScale(), placed);
    if (result < 0)
        return result;
    // The sum is made in double and clamped again, because a position already at the LONG maximum
    // plus an origin of 100 would overflow.
    rect.x = SaturatedInt32(static_cast<double>(SaturatedInt32(placed.x)) + originX);
    rect.y = SaturatedInt32(static_cast<double>(SaturatedInt32(placed.y)) + originY);
    rect.width = SaturatedInt32(placed.width);
    rect.height = SaturatedInt32(placed.height);
    return S_OK;
}

bool IsRootWindowResizable(const LLayoutDescriptor& layout)
{
    // Equal limits of 400 x 300 fix the size, but equal limits that are zero on both axes do not
    // count as fixed. Four relative limits prevent resizing even when their offsets are zero.
    const bool zeroMinimum = IsZero(layout.xMinimum) && IsZero(layout.yMinimum);
    const bool fixed = SameLimitOffsets(layout.xMinimum, layout.xMaximum) &&
                       SameLimitOffsets(layout.yMinimum, layout.yMaximum);
    const bool allByChildren = layout.xMinimum.relative && layout.yMinimum.relative &&
                               layout.xMaximum.relative && layout.yMaximum.relative;
    return !((fixed && !zeroMinimum) || allByChildren);
}

void GetChildStringTable(RCPtr<LStringTable>& table, const RCPtr<LControl>& control,
                         const WideString& childName)
{
    // Cleared first, so a null control or an unknown child leaves null and not the caller's
    // earlier table.
    table = nullptr;
    if (!control)
        return;
    if (const RCPtr<LControl> child = control->GetChild(childName))
        table = child->GetStringTable();
}
} // namespace QV
