/*
 * Moves a bar between two neighbours without pushing either past its size limits. Each limit
 * becomes a distance the bar may travel from where it stands, and the distances are cut down to
 * one range. In a drag, BeginResize fixes that range and frees the bar from its anchor, OnDragStep
 * turns the bar's travel into the anchor's size, and EndResize ties the two together again;
 * mAnchor carries the drag between these calls. Outside a drag, OnBoundsChanged works out a range
 * from the coming layout and corrects the anchor if the bar stands outside it.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Splitter.h"

#include "Device/ZEDidivuriv/Application/ShellConstants.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlPlacement.h"
#include "Device/ZEDidivuriv/ControlBase/Placement.h"

#include <algorithm>
#include <cmath>

namespace QV
{
namespace
{
// Stands for "no upper limit".
constexpr double NoLimit = 4503599627370496.0;
// A dependant squeezed past its limits is one whose minimum or maximum changes its placed size.
constexpr double SizingTolerance = 2.220446049250313e-15;
constexpr LONG MoveDragMode = 3;
// Indexed by Axis(), so x comes first and y second.
constexpr LONG DragAxisFlags[2] = {0x1, 0x2};

// Looks, as a button numbers them.
enum SplitterLook : LONG
{
    NormalLook = 0,
    HoverLook = 1,
    PressedLook = 2,
    FocusedLook = 3,
    FocusedHoverLook = 4,
    FocusedPressedLook = 5,
    DisabledLook = 6,
};
// [hovered][focused], while dragged and otherwise.
constexpr LONG DraggedLooks[2][2] = {{HoverLook, FocusedHoverLook}, {PressedLook, FocusedPressedLook}};
constexpr LONG RestingLooks[2][2] = {{NormalLook, FocusedLook}, {HoverLook, FocusedHoverLook}};

double AlongRect(const RectD& rect, int axis, bool extent)
{
    if (axis == 0)
        return extent ? rect.width : rect.x;
    return extent ? rect.height : rect.y;
}
} // namespace

LSplitterBase::LSplitterBase(const ControlRCPtr& parent, const WideString& name, LONG vertical)
    : LControl(parent, name), mVertical(vertical)
{
}

HRESULT LSplitterBase::Initialize()
{
    const HRESULT result = LControl::Initialize();
    if (const IApplicationShell* shell = GetApplicationShell())
        SetCursor(shell->GetCursor(mVertical != 0 ? UI_CURSOR_SIZE_WE : UI_CURSOR_SIZE_NS));
    return result;
}

double LSplitterBase::Position() const
{
    return AlongRect(GetRect(), Axis(), false);
}

// During an anchored drag this finds nothing, because BeginResize has switched the position away
// from PositionNamed; mAnchor holds the sibling until then.
ControlRCPtr LSplitterBase::FindAnchor() const
{
    AxisPlacement placement;
    if (!GetParent() || GetLayoutParams(Axis(), placement) != S_OK ||
        placement.position.referenceKind != PositionNamed)
        return nullptr;
    return GetParent()->GetChild(placement.position.referenceName);
}

void LSplitterBase::OnConditionsChanged(const LConditionsParam& conditions)
{
    const ULONG flags = conditions.mFlags;
    const ULONG set = flags & ~conditions.mPreviousFlags;
    const ULONG cleared = conditions.mPreviousFlags & ~flags;
    if ((set & ConditionBit::LeftDragging) != 0)
        SetDragMode(MoveDragMode, DragAxisFlags[Axis()]);
    // EndResize restores the placement only while mAnchor is set, so it has to run before this.
    if ((cleared & ConditionBit::LeftDragging) != 0)
        mAnchor = nullptr;

    const int hovered = (flags & ConditionBit::Hovered) != 0 ? 1 : 0;
    const int focused = (flags & ConditionBit::HasFocus) != 0 ? 1 : 0;
    const bool captured = (flags & ConditionBit::Pressed) != 0;
    // A press that has not become a drag shows the look of an unhovered bar. Once dragged, with
    // the focus but not hovered, DraggedLooks[0][1] gives FocusedHoverLook.
    LONG look = RestingLooks[captured ? 0 : hovered][focused];
    if (captured && (flags & ConditionBit::LeftDragging) != 0)
        look = DraggedLooks[hovered][focused];
    if (!IsEnabled(true))
        look = DisabledLook;
    SelectLook(look);
}

void LSplitterBase::LimitByDependants(double pos, bool evaluated, double& lo, double& hi)
{
    const ControlRCPtr parent = GetParent();
    if (!parent || !GetLayout())
        return;
    const int axis = Axis();
    const RCPtr<IPlacedControl> placedParent = evaluated ? PlacedView(parent) : nullptr;
    LControl::ChildControlList& siblings = parent->GetChildren();
    for (ULONG i = 0; i < siblings.GetCount(); ++i)
    {
        const ControlRCPtr sibling = siblings.GetAt(i);
        const RCPtr<LLayoutDescriptor>& layout = sibling->GetLayout();
        if (!layout || layout->lOrder <= GetLayout()->lOrder)
            continue;
        AxisPlacement placement;
        if (sibling->GetLayoutParams(axis, placement) != S_OK)
            continue;
        const bool sizedBySplitter =
            placement.size.referenceKind == SizeNamed && placement.size.referenceName == GetName();
        // A sibling that merely starts at the splitter and has SizeSelf sets no limit.
        const bool placedBySplitter = placement.position.referenceKind == PositionNamed &&
                                      placement.position.referenceName == GetName() &&
                                      placement.size.referenceKind != SizeSelf;
        if (!sizedBySplitter && !placedBySplitter)
            continue;
        LayoutLimit minimum;
        LayoutLimit maximum;
        sibling->GetSizeParams(axis, minimum, maximum);
        const double cMin = minimum.absOffset;
        const double cMax = maximum.absOffset;
        double cSize = AlongRect(sibling->GetRect(), axis, true);
        if (evaluated)
        {
            RectD placed;
            if (EvaluatePlacement(layout.Get(), placedParent.Get(), PlacementArea(), sibling->GetScaleFactor(),
                                  placed) < 0)
                continue;
            // The size is compared before and after the limits apply. A dependant placed 0 wide
            // with a minimum of 50 grows to 50, so it counts, while cSize stays 0 for the
            // distances below.
            PointD position(placed.x, placed.y);
            PointD size(placed.width, placed.height);
            const RCPtr<IPlacedControl> self = PlacedView(sibling);
            EvaluateContentSize(*self, position, size);
            EvaluateChildrenExtent(*self, position, size);
            cSize = AlongRect(placed, axis, true);
            // Only a dependant its limits hold can push the splitter back.
            if (std::abs(Along(size, axis) - cSize) < SizingTolerance)
                continue;
        }
        // The size reference decides when both name the splitter. With the bar at 200, a dependant
        // after it that is 300 wide and may shrink to 50 gives hi = 200 + 250 = 450; placed 0
        // wide, it gives 150, which pulls the bar back.
        const double rel = sizedBySplitter ? placement.size.relOffset : placement.position.relOffset;
        if (rel == 0)
        {
            // It ends at the splitter.
            lo = std::max(lo, pos - (cSize - cMin));
            if (cMax > 0)
                hi = std::min(hi, pos + (cMax - cSize));
        }
        else
        {
            // It begins after the splitter.
            hi = std::min(hi, pos + (cSize - cMin));
            if (cMax > 0)
                lo = std::max(lo, pos - (cMax - cSize));
        }
    }
}

// The range is measured once, from the sizes at the start, and stays fixed for the whole drag. The
// base's call comes last, so that it finds range and placement ready.
HRESULT LSplitterBase::BeginResize()
{
    const int axis = Axis();
    const double pos = Position();
    mStartPos = pos;
    mMinPos = 0;
    mMaxPos = NoLimit;
    mAnchor = FindAnchor();
    if (mAnchor)
    {
        AxisPlacement placement;
        GetLayoutParams(axis, placement);
        mSavedAbsOffset = placement.position.absOffset;
        mSavedRelOffset = placement.position.relOffset;
        // Placed absolutely for the drag, where it stands.
        placement.position.referenceKind = PositionClient;
        placement.position.absOffset = pos;
        placement.position.relOffset = 0;
        SetLayoutParams(axis, placement);

        AxisPlacement anchorPlacement;
        mAnchor->GetLayoutParams(axis, anchorPlacement);
        // Taken from the layout offset rather than the rectangle, because OnDragStep writes that
        // same offset.
        mAnchorSize = anchorPlacement.size.absOffset;
        LayoutLimit minimum;
        LayoutLimit maximum;
        mAnchor->GetSizeParams(axis, minimum, maximum);
        // With the bar at 200 and an anchor of 200 that may shrink to 100, the lower end is 200 -
        // (200 - 100) = 100.
        mMinPos = std::max(mMinPos, pos - (mAnchorSize - minimum.absOffset));
        if (maximum.absOffset > 0)
            mMaxPos = std::min(mMaxPos, pos + (maximum.absOffset - mAnchorSize));
    }
    LimitByDependants(pos, false, mMinPos, mMaxPos);
    return LControl::BeginResize();
}

void LSplitterBase::GetDragBounds(RectD& limits)
{
    // The drag keeps the whole bar within the range, so the range's end takes the bar's thickness.
    const double thickness = AlongRect(GetRect(), Axis(), true);
    if (Axis() == 0)
    {
        // A range of 100 to 450 with a bar 4 thick gives x 100 and width 354, so the bar's near
        // edge can still reach 450.
        limits.x = mMinPos;
        limits.width = mMaxPos - mMinPos + thickness;
    }
    else
    {
        limits.y = mMinPos;
        limits.height = mMaxPos - mMinPos + thickness;
    }
}

void LSplitterBase::OnDragStep(const PointD& pointer)
{
    if (!mAnchor)
        return;
    const int axis = Axis();
    AxisPlacement placement;
    if (mAnchor->GetLayoutParams(axis, placement) != S_OK)
        return;
    // Measured from the start of the drag and not from the last step, so rounding cannot add up:
    // 200 + (248 - 200) = 248.
    placement.size.absOffset = mAnchorSize + (Position() - mStartPos);
    mAnchor->SetLayoutParams(axis, placement);
}

HRESULT LSplitterBase::EndResize()
{
    // Keeps the splitter alive until the base's call has returned, whatever the layout change
    // releases.
    const ControlRCPtr hold(this);
    if (mAnchor)
    {
        AxisPlacement placement;
        if (GetLayoutParams(Axis(), placement) == S_OK)
        {
            // BeginResize left the anchor's name in the placement, so turning the kind back is
            // enough to find it again.
            placement.position.referenceKind = PositionNamed;
            placement.position.absOffset = mSavedAbsOffset;
            placement.position.relOffset = mSavedRelOffset;
            SetLayoutParams(Axis(), placement);
        }
    }
    return LControl::EndResize();
}

HRESULT LSplitterBase::OnBoundsChanged(const PointL& parentSize)
{
    const ControlRCPtr hold(this);
    LControl::OnBoundsChanged(parentSize);
    // Null during an anchored drag too, where the range from BeginResize applies instead.
    const ControlRCPtr anchor = FindAnchor();
    if (!anchor)
        return S_OK;
    const int axis = Axis();
    const double pos = Position();
    AxisPlacement anchorPlacement;
    if (anchor->GetLayoutParams(axis, anchorPlacement) != S_OK)
        return S_OK;
    LayoutLimit minimum;
    LayoutLimit maximum;
    anchor->GetSizeParams(axis, minimum, maximum);
    const double anchorSize = anchorPlacement.size.absOffset;
    double lo = std::max(0.0, pos - (anchorSize - minimum.absOffset));
    double hi = NoLimit;
    if (maximum.absOffset > 0)
        hi = std::min(NoLimit, pos + (maximum.absOffset - anchorSize));
    LimitByDependants(pos, true, lo, hi);
    // Limits that contradict each other leave lo above hi. Swapped, 220 and 180 become 180 to 220,
    // and a bar at 200 stays put.
    if (lo > hi)
        std::swap(lo, hi);
    const double correction = pos < lo ? lo - pos : (pos > hi ? hi - pos : 0.0);
    if (correction != 0)
    {
        // The bar follows the anchor's size one for one: a bar at 200 with hi at 150 takes 50 off
        // the anchor.
        anchorPlacement.size.absOffset += correction;
        anchor->SetLayoutParams(axis, anchorPlacement);
    }
    return S_OK;
}
} // namespace QV
