/*
 * Turns layout descriptors into rectangles, one axis at a time. EvaluatePlacement resolves
 * position and size against the parent's areas, or against a given area for a top control.
 * EvaluateContentSize and EvaluateChildrenExtent then take a position and size in place, growing
 * them to the layout's minimum or cutting them to its maximum. Limits by reference measure the
 * children's current bounds, so the children must be placed before those two are called. The
 * controls are only read, except that fitting a label may switch the wrapping of its text.
 */
#include "Device/ZEDidivuriv/ControlBase/Placement.h"

#include <algorithm>
#include <cmath>

namespace QV
{
namespace
{
constexpr double ExtentEpsilon = 2.220446049250313e-16;
constexpr double MarginLimit = 4503599627370496.0;
// Keeps text area sizes small enough to convert to int when the text height is measured.
constexpr double TextAreaLimit = 8388608.0;
// As a limit's reference name this stands for the whole range of children, and it is compared
// before any lookup, so a single child of this name cannot be picked out.
const WideString AllChildren(u"Children");

const LayoutReference& PositionOf(const LLayoutDescriptor& layout, int axis)
{
    return axis == 0 ? layout.xPosition : layout.yPosition;
}

const LayoutReference& SizeOf(const LLayoutDescriptor& layout, int axis)
{
    return axis == 0 ? layout.xSize : layout.ySize;
}

const LayoutLimit& MinimumOf(const LLayoutDescriptor& layout, int axis)
{
    return axis == 0 ? layout.xMinimum : layout.yMinimum;
}

const LayoutLimit& MaximumOf(const LLayoutDescriptor& layout, int axis)
{
    return axis == 0 ? layout.xMaximum : layout.yMaximum;
}

bool IsDocked(const IPlacedControl& control, int axis)
{
    const ConstRCPtr<LLayoutDescriptor> layout = control.GetLayout();
    return layout && (axis == 0 ? layout->xDocked : layout->yDocked);
}

// The look's client rectangle, or the whole control without a look.
RectD ClientRectOf(const IPlacedControl& control)
{
    const RCPtr<LLook> look = control.GetCurrentLook();
    if (!look)
    {
        const RectD bounds = control.GetBounds();
        return RectD(0, 0, bounds.width, bounds.height);
    }
    const RectL& client = look->GetClientRect();
    return RectD(client.x, client.y, client.width, client.height);
}

// The parent's areas along one axis, as a control's references see them.
struct ReferenceAreas
{
    // Null for a top control. Sibling references then resolve to siblingOrigin with no extent, and
    // scrollOrigin keeps its default.
    const IPlacedControl* parent = nullptr;
    PointD outerOrigin;
    PointD outerExtent;
    PointD clientExtent;
    PointD scrollOrigin;
    PointD siblingOrigin;
};

// A named sibling's origin and extent on the axis; a docked sibling's coordinate is taken back
// out of the scrolled content. Zero for a missing sibling.
void SiblingArea(const ReferenceAreas& areas, const WideString& name, int axis, double& origin,
                 double& extent)
{
    origin = 0;
    extent = 0;
    if (areas.parent == nullptr)
    {
        origin = Along(areas.siblingOrigin, axis);
        return;
    }
    const RCPtr<IPlacedControl> sibling = areas.parent->FindChild(name, nullptr);
    if (!sibling)
        return;
    const RectD bounds = sibling->GetBounds();
    origin = NearOf(bounds, axis);
    if (IsDocked(*sibling, axis))
        origin -= Along(areas.scrollOrigin, axis);
    extent = ExtentOf(bounds, axis);
}

// Returns the anchor point, not the near edge; EvaluatePlacement takes off the anchor's share of
// the size later. Only the relative part is rounded here: half of a client extent of 101 plus an
// offset of 4 at scale 1.5 gives 51 + 6 = 57.
double EvaluatePosition(const LayoutReference& position, const ReferenceAreas& areas, int axis, double scale)
{
    const double offset = position.absOffset * scale;
    switch (position.referenceKind)
    {
    case PositionParent:
        return RoundHalfAway(position.relOffset * Along(areas.outerExtent, axis)) + offset +
               Along(areas.outerOrigin, axis);
    case PositionClient:
        return RoundHalfAway(position.relOffset * Along(areas.clientExtent, axis)) + offset;
    case PositionNamed:
    {
        if (areas.parent == nullptr)
            return Along(areas.siblingOrigin, axis) + offset;
        double origin = 0;
        double extent = 0;
        SiblingArea(areas, position.referenceName, axis, origin, extent);
        return RoundHalfAway(position.relOffset * extent) + origin + offset;
    }
    default:
        return offset;
    }
}

// position is the anchor point from EvaluatePosition, before the size is taken into account. Self
// and named width or height references give a length directly, never below 0; the others give a
// far edge that is turned into a length.
double EvaluateSize(const LayoutReference& size, float anchor, const ReferenceAreas& areas, int axis,
                    double scale, double position)
{
    const double offset = size.absOffset * scale;
    double origin = 0;
    double extent = 0;
    switch (size.referenceKind)
    {
    case SizeSelf:
        return std::max(offset, 0.0);
    case SizeNamedWidth:
    case SizeNamedHeight:
    {
        // The reference kind picks the sibling's side, not the axis being evaluated, so a height
        // can follow a sibling's width. Without the sibling only the offset counts.
        const int otherAxis = size.referenceKind == SizeNamedWidth ? 0 : 1;
        const RCPtr<IPlacedControl> sibling =
            areas.parent != nullptr ? areas.parent->FindChild(size.referenceName, nullptr) : nullptr;
        const double s =
            sibling ? size.relOffset * ExtentOf(sibling->GetBounds(), otherAxis) + offset : offset;
        return std::max(s, 0.0);
    }
    case SizeParent:
        origin = Along(areas.outerOrigin, axis);
        extent = Along(areas.outerExtent, axis);
        break;
    case SizeClient:
        extent = Along(areas.clientExtent, axis);
        break;
    case SizeNamed:
        SiblingArea(areas, size.referenceName, axis, origin, extent);
        break;
    default:
        return 0;
    }
    // For a position of 50, a client extent of 200, a relative offset of 1 and an offset of -10,
    // the far edge is 190 and the distance 140. Anchor 0 gives a size of 140; anchor 0.5 gives
    // 280, running from -90 to 190.
    const double farEdge = origin + RoundHalfAway(size.relOffset * extent) + offset;
    const double distance = farEdge - position;
    // The anchored rectangle's far edge (or near edge, for a far edge before the position) lands
    // exactly on the reference edge.
    if (distance > 0 && anchor >= 0 && anchor < 1)
        return distance * static_cast<double>(1.0f / (1.0f - anchor));
    // With the far edge at 10 and the position at 50, anchor 0.5 turns the distance of -40 into a
    // size of 80, whose near edge is 10.
    if (distance < 0 && anchor > 0 && anchor <= 1)
        return distance * static_cast<double>(1.0f / -anchor);
    // Also reached when the anchor sits on the edge that would have to move: anchor 1 with a
    // positive distance or anchor 0 with a negative one. No size could meet the reference there,
    // and the division would be by zero.
    return 0;
}

// The label text's minimum on one axis, or m as it was without a label text to fit.
double LabelTextMinimum(const IPlacedControl& control, const LLayoutDescriptor& layout, int axis, double m)
{
    const LONG overflow = control.GetTextOverflow(axis);
    // Wrapped text grows downwards only, so wrapping asks for a minimum height but not for a
    // minimum width.
    const bool fits = axis == 0 ? overflow == LFontDescriptor::OverflowExpand
                                : (overflow == LFontDescriptor::OverflowExpand ||
                                   overflow == LFontDescriptor::OverflowWrap);
    if (!fits)
        return m;
    const RCPtr<LLook> look = control.GetCurrentLook();
    if (!look || !look->GetLabelText() || !look->GetLabelText()->GetFont())
        return m;
    LFontText& text = *look->GetLabelText();
    // The text area follows from the control's own bounds, not from the size that
    // EvaluateContentSize is adjusting.
    const RectD bounds = control.GetBounds();
    const RectF area = look->GetTextRect(static_cast<float>(bounds.width), static_cast<float>(bounds.height));
    const double areaWidth = std::clamp(static_cast<double>(area.width), -TextAreaLimit, TextAreaLimit);
    const double areaHeight = std::clamp(static_cast<double>(area.height), -TextAreaLimit, TextAreaLimit);
    if (axis == 0)
    {
        // Wrapping is switched off to measure whole lines. The setting outlives this call, and
        // since the axis across is evaluated first, it is in force when the height is measured.
        text.SetWrap(false);
        const int widest = text.GetMaxLineWidth();
        if (std::ceil(widest - areaWidth) > 0)
            m = std::max(m, static_cast<double>(look->GetWidthForTextWidth(widest)));
        // A fixed maximum width wraps the text rather than let it push the control wider.
        if (!layout.xMaximum.relative && layout.xMaximum.absOffset > 0 && m > layout.xMaximum.absOffset)
        {
            m = layout.xMaximum.absOffset;
            text.SetWrap(true);
        }
        return m;
    }
    const int height = text.GetHeightForWidth(static_cast<int>(areaWidth));
    if (height - areaHeight > 0)
        m = std::max(m, static_cast<double>(look->GetHeightForTextHeight(height)));
    return m;
}

// The extent E and limit coordinate L of a limit by reference, or false when it sets none.
bool ReferenceLimit(const IPlacedControl& control, const LayoutLimit& limit, int axis, double scale, double p,
                    double s, float anchor, double& limitCoordinate)
{
    if (control.GetChildCount() == 0)
        return false;
    LONG first = 0;
    LONG last = static_cast<LONG>(control.GetChildCount()) - 1;
    if (!(limit.referenceName == AllChildren))
    {
        // A missing name yields -1, which GetChildrenExtent answers with 0, so the limit is
        // dropped below.
        control.FindChild(limit.referenceName, &first);
        last = first;
    }
    const double e = GetChildrenExtent(control, first, last, axis);
    // There is nothing to limit when the children have no extent or the control already has
    // exactly that size.
    if (!(e > 0) || e == s)
        return false;
    // Near edge of the control if it took the children's extent with its anchor point held still.
    // For p 10, s 100, anchor 0.5 and e 60 this is 30; a relative offset of 1 then puts the limit
    // at 90, the far edge of that resized control.
    const double resized = p + anchor * s - anchor * e;
    limitCoordinate = resized + limit.relOffset * e + limit.absOffset * scale;
    return true;
}
} // namespace

// Siblings are searched from the last to the first, so the latest of equal names wins.
RCPtr<IPlacedControl> IPlacedControl::FindChild(const WideString& name, LONG* index) const
{
    // The index is unsigned, so it is tested before being decremented; this visits index 0 and
    // ends there, and does nothing without children.
    for (ULONG i = GetChildCount(); i-- > 0;)
    {
        RCPtr<IPlacedControl> child = GetChildAt(i);
        if (child && child->GetName() == name)
        {
            if (index != nullptr)
                *index = static_cast<LONG>(i);
            return child;
        }
    }
    if (index != nullptr)
        *index = -1;
    return nullptr;
}

HRESULT EvaluatePlacement(const LLayoutDescriptor* layout, const IPlacedControl* parent,
                          const PlacementArea& area, double scale, RectD& result)
{
    if (layout == nullptr)
        return E_INVALIDARG;
    ReferenceAreas areas;
    areas.parent = parent;
    if (parent != nullptr)
    {
        const RectD client = ClientRectOf(*parent);
        const RectD bounds = parent->GetBounds();
        // Positions are in the parent's client coordinates, so a client area starting 8 inside the
        // control puts the outer edge at -8.
        areas.outerOrigin = PointD(-client.x, -client.y);
        areas.outerExtent = PointD(bounds.width, bounds.height);
        areas.clientExtent = PointD(client.width, client.height);
        areas.scrollOrigin = parent->GetOrigin();
    }
    else
    {
        areas.outerOrigin = PointD(area.outer.x, area.outer.y);
        areas.outerExtent = PointD(area.outer.width, area.outer.height);
        areas.clientExtent = area.clientExtent;
        areas.siblingOrigin = area.siblingOrigin;
    }
    PointD p;
    PointD s;
    for (int axis = 0; axis < 2; ++axis)
    {
        const LayoutReference& position = PositionOf(*layout, axis);
        // The position must come first, since the size may depend on its distance to the far edge;
        // only then can the anchor's share be taken off to reach the near edge.
        double pi = EvaluatePosition(position, areas, axis, scale);
        const double si = EvaluateSize(SizeOf(*layout, axis), position.anchor, areas, axis, scale, pi);
        pi -= position.anchor * si;
        // Adding the scroll origin cancels the scrolling of the content, so a docked control stays
        // in place.
        if (axis == 0 ? layout->xDocked : layout->yDocked)
            pi += Along(areas.scrollOrigin, axis);
        Along(p, axis) = pi;
        Along(s, axis) = si;
    }
    // Both edges are rounded, so that adjacent controls share their edges exactly.
    result.x = RoundHalfAway(p.x);
    result.y = RoundHalfAway(p.y);
    // For x 10.4 and width 20.3 the edges round to 10 and 31, giving a width of 21; a neighbour
    // starting at 30.7 also begins at 31.
    result.width = RoundHalfAway(p.x + s.x) - result.x;
    result.height = RoundHalfAway(p.y + s.y) - result.y;
    return S_OK;
}

// Returns 1 when position or size changed, even if the other axis could not meet its limit; E_FAIL
// when nothing changed and a limit by reference could not be met; S_OK otherwise.
HRESULT EvaluateContentSize(const IPlacedControl& control, PointD& position, PointD& size)
{
    const ConstRCPtr<LLayoutDescriptor> layout = control.GetLayout();
    if (!layout)
        return S_OK;
    const double scale = control.GetScaleFactor();
    bool changed = false;
    bool failed = false;
    for (int axis = 0; axis < 2; ++axis)
    {
        const LayoutLimit& limit = MinimumOf(*layout, axis);
        const double a = PositionOf(*layout, axis).anchor;
        double& p = Along(position, axis);
        double& s = Along(size, axis);
        if (!limit.relative)
        {
            const double m = LabelTextMinimum(control, *layout, axis, limit.absOffset * scale);
            if (s < m)
            {
                // The growth is shared around the anchor: from 80 to 100 with anchor 0.5, the near
                // edge moves back by 10.
                p -= RoundHalfAway(a * (m - s));
                s = m;
                changed = true;
            }
            continue;
        }
        double l = 0;
        if (!ReferenceLimit(control, limit, axis, scale, p, s, PositionOf(*layout, axis).anchor, l))
            continue;
        // Either growth keeps the anchor point p + a * s where it was.
        if (p > l)
        {
            // The near edge moves out to the limit. For p 50, s 100, anchor 0.5 and a limit of 40,
            // the size becomes 120 and the anchor point stays at 100. With anchor 0 the near edge
            // is itself the fixed point and cannot move.
            if (a > 0 && a <= 1)
            {
                s += RoundHalfAway((p - l) / a);
                p = l;
                changed = true;
            }
            else
                failed = true;
        }
        else if (l > p + s)
        {
            // The far edge moves out to the limit. For p 50, s 100, anchor 0.5 and a limit of 170,
            // p becomes 30 and s 140. Anchor 1 fixes the far edge, so the limit fails.
            if (a >= 0 && a < 1)
            {
                p -= RoundHalfAway(a * (l - (p + s)) / (1 - a));
                s = RoundHalfAway(l) - p;
                changed = true;
            }
            else
                failed = true;
        }
    }
    if (changed)
        return 1;
    return failed ? E_FAIL : S_OK;
}

HRESULT EvaluateChildrenExtent(const IPlacedControl& control, PointD& position, PointD& size)
{
    const ConstRCPtr<LLayoutDescriptor> layout = control.GetLayout();
    if (!layout)
        return S_OK;
    const double scale = control.GetScaleFactor();
    bool changed = false;
    for (int axis = 0; axis < 2; ++axis)
    {
        const LayoutLimit& limit = MaximumOf(*layout, axis);
        const double a = PositionOf(*layout, axis).anchor;
        double& p = Along(position, axis);
        double& s = Along(size, axis);
        if (!limit.relative)
        {
            const double m = limit.absOffset * scale;
            // An absolute maximum of 0 means no limit.
            if (m != 0 && s > m)
            {
                p -= RoundHalfAway(a * (m - s));
                s = m;
                changed = true;
            }
            continue;
        }
        double l = 0;
        if (!ReferenceLimit(control, limit, axis, scale, p, s, PositionOf(*layout, axis).anchor, l))
            continue;
        // Only a limit strictly between the two edges cuts anything.
        if (!(p < l && l < p + s))
            continue;
        // The limit coordinate is weighed against the anchor fraction: above it the far edge is
        // cut; below it the near edge moves, which needs an anchor to divide by.
        if (l > a || a <= 0)
        {
            // p moves first because the size is measured from it. For p 50, s 100, anchor 0.5 and
            // a limit of 120, p becomes 65 and s 55, so the far edge is 120.
            p -= RoundHalfAway(a * (l - (p + s)));
            s = RoundHalfAway(l) - p;
        }
        else if (l < a)
        {
            // The size needs the old p. For p -50, s 100, anchor 0.5 and a limit of -20, the size
            // drops to 40 and p becomes -20.
            s += RoundHalfAway((p - l) / a);
            p = RoundHalfAway(l);
        }
        else
        {
            p = a;
            s = 0;
        }
        changed = true;
    }
    return changed ? 1 : S_OK;
}

// Returns how large the control must be, from its own near edge, to hold children first to last,
// both included. A range that is negative, reversed or past the last child gives 0.
double GetChildrenExtent(const IPlacedControl& control, LONG first, LONG last, int axis)
{
    if (first < 0 || last < 0 || first > last || static_cast<ULONG>(last) >= control.GetChildCount())
        return 0;
    const double origin = Along(control.GetOrigin(), axis);
    const double clientNear = NearOf(ClientRectOf(control), axis);
    double extent = 0;
    for (LONG i = last; i >= first; --i)
    {
        const RCPtr<IPlacedControl> child = control.GetChildAt(static_cast<ULONG>(i));
        if (!child)
            continue;
        const ConstRCPtr<LLayoutDescriptor> layout = child->GetLayout();
        // An unclipped child may reach outside its parent; only a limit naming it alone counts it.
        if (layout && !layout->clip && first != last)
            continue;
        const RectD bounds = child->GetBounds();
        // Converts from scrolled content to the control's own coordinates: a child at 130,
        // scrolled by 30 in a client area starting at 8, is at 108.
        double near = NearOf(bounds, axis) - origin + clientNear;
        if (IsDocked(*child, axis))
            near -= origin;
        extent = std::max(extent, near + ExtentOf(bounds, axis));
    }
    // Returns before the margin is added, so that a margin alone never counts as an extent.
    if (!(extent > ExtentEpsilon))
        return 0;
    if (const RCPtr<LLook> look = control.GetCurrentLook())
    {
        const RectL& client = look->GetClientRect();
        const SizeT<LONG> whole = look->GetSize();
        // The look's margin beyond its client area: a width of 200 with a client area of 180
        // starting at 8 leaves 12.
        const double far = axis == 0 ? static_cast<double>(whole.width) - client.x - client.width
                                     : static_cast<double>(whole.height) - client.y - client.height;
        extent += std::clamp(far, -MarginLimit, MarginLimit);
    }
    return extent;
}
} // namespace QV
