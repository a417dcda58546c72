/*
 * Keeps a content extent, a scroll offset and two bars in agreement. A changed extent, child or
 * size leads to UpdateScrollBars, which decides which bars are needed, gives or takes their room
 * and then sets their ranges. Offsets travel both ways: a bar's notification becomes an offset in
 * OnBarValueChange, and ApplyScrollOffset writes the offset back to the muted bars. The flags
 * mUpdatingBars, mScrolling, mBoundsChanging and mApplyingDescriptor hold back the nested calls
 * these paths cause. Initialize looks up and registers the bars first, since the rest works on
 * those pointers.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"

#include "Device/ZEDidivuriv/Controls/Framework/DropDownControl.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace QV
{
namespace
{
// Two extents closer than this are one.
constexpr double ExtentEpsilon = 2.220446049250313e-15;
// No scroll limit on an axis without extent.
constexpr double Unlimited = 4503599627370496.0;
// Modifier bits of a wheel event: the first sends a vertical wheel to the horizontal bar when both
// are usable, the second swaps the line step for the page step.
constexpr ULONG WheelAlt = 0x40;
constexpr ULONG WheelShift = 0x08;

// Narrows a 64-bit sum to the nearest LONG, so an edge of 2147483647 + 10 stays at 2147483647
// instead of wrapping to a negative one.
LONG Saturate(std::int64_t value)
{
    return static_cast<LONG>(std::clamp<std::int64_t>(value, std::numeric_limits<LONG>::min(),
                                                      std::numeric_limits<LONG>::max()));
}

} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LScrollView, LControl)

LScrollView::LScrollView(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

LScrollView::~LScrollView()
{
    mCorner = nullptr;
    mHorizontalBar = nullptr;
    mVerticalBar = nullptr;
    mNotificationHandlerRCPtr = nullptr;
}

// A bar without a layout counts as visible. The size test matters because SetBarShown hides a bar
// by a size of 0 and leaves the visible flag alone.
bool LScrollView::IsBarUsable(const LScrollbar* bar)
{
    if (bar == nullptr)
        return false;
    const RectD rect = bar->GetRect();
    return (!bar->GetLayout() || bar->GetLayout()->visible) && rect.width > 0 && rect.height > 0;
}

HRESULT LScrollView::Initialize()
{
    const HRESULT result = LControl::Initialize();
    if (result < 0)
        return result;
    // Has to exist before InitBars, which registers the bars' notifications through it.
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LScrollView>>(new LNotificationHandler<LScrollView>(this));
    mCorner = GetChild(u"corner");
    mHorizontalBar = GetPart<LScrollbar>(u"hBar");
    mVerticalBar = GetPart<LScrollbar>(u"vBar");
    return InitBars();
}

// Reads the unscaled thickness from the corner's descriptor, not from its present rectangle, which
// is 0 wide or high while a bar is hidden. Where nothing can be read, axis 0 fails, while axis 1
// answers S_OK and leaves the thickness as it was.
HRESULT LScrollView::ReadCornerThickness(int axis, double& thickness)
{
    const RCPtr<LControlDescriptor>& descriptor = mCorner->GetDescriptor();
    const RCPtr<LLayoutDescriptor> layout = descriptor ? descriptor->GetLayout() : nullptr;
    if (!layout)
        return axis == 0 ? E_FAIL : S_OK;
    const LayoutReference& size = axis == 0 ? layout->xSize : layout->ySize;
    switch (size.referenceKind)
    {
    case SizeSelf:
        thickness = size.absOffset;
        return S_OK;
    case SizeNamedWidth:
    case SizeNamedHeight:
        // The reference kind, not the axis, picks the named child's width or height: a relOffset
        // of 1 and an absOffset of 0 on a child 10 wide give 10. A name without a child leaves the
        // thickness unchanged and still succeeds.
        if (const ControlRCPtr named = GetChild(size.referenceName))
        {
            const RectD rect = named->GetRect();
            thickness = size.relOffset * (size.referenceKind == SizeNamedWidth ? rect.width : rect.height) +
                        size.absOffset;
        }
        return S_OK;
    default:
        return axis == 0 ? E_FAIL : S_OK;
    }
}

// Runs from Initialize and again from ApplyDescriptor, as a new descriptor can bring other
// thicknesses. An unreadable corner width ends it before the bars are registered or updated.
HRESULT LScrollView::InitBars()
{
    mBarThickness = PointD();
    if (mCorner)
    {
        // The vertical bar's room comes from the corner's width, the horizontal bar's from its
        // height.
        if (ReadCornerThickness(0, mBarThickness.x) < 0)
            return E_FAIL;
        // The answer can be ignored, because axis 1 has no failing path. A height left at 0 is
        // filled from the horizontal bar below.
        ReadCornerThickness(1, mBarThickness.y);
    }
    // Registers only before the view is initialized, so the later call from ApplyDescriptor does
    // not make a bar's change arrive twice. A failed registration leaves the bar unwired, and
    // ApplyScrollOffset then passes it over.
    if (mHorizontalBar && !IsInitialized())
        mHorizontalBarWired = mNotificationHandlerRCPtr->RegisterForNotification(
                                  &LScrollView::OnBarValueChange, mHorizontalBar, NID_VALUE_CHANGE) == S_OK;
    if (mVerticalBar && !IsInitialized())
        mVerticalBarWired = mNotificationHandlerRCPtr->RegisterForNotification(
                                &LScrollView::OnBarValueChange, mVerticalBar, NID_VALUE_CHANGE) == S_OK;
    // Fallback for a thickness still 0 after the corner: the absolute part of the bar's own
    // descriptor size, or 0 without a layout.
    const auto ownSize = [](const LScrollbar& bar, int axis)
    {
        const RCPtr<LControlDescriptor>& descriptor = bar.GetDescriptor();
        const RCPtr<LLayoutDescriptor> layout = descriptor ? descriptor->GetLayout() : nullptr;
        return layout ? (axis == 0 ? layout->xSize : layout->ySize).absOffset : 0.0;
    };
    if (mHorizontalBar && mBarThickness.y == 0)
        mBarThickness.y = ownSize(*mHorizontalBar, 1);
    if (mVerticalBar && mBarThickness.x == 0)
        mBarThickness.x = ownSize(*mVerticalBar, 0);
    UpdateScrollBars();
    return S_OK;
}

// A missing parameter counts as false, so with neither present the mode becomes off, and both true
// give 1 + 2 = 3. The base result is returned even though the parameters are read after a failure
// too.
HRESULT LScrollView::ReadCreateParams()
{
    const HRESULT result = LControl::ReadCreateParams();
    WideString text;
    const bool autoX = GetCreateParam(u"AUTO_CLIENT_EXTENT_X", text) && IsTrueFlag(text);
    const bool autoY = GetCreateParam(u"AUTO_CLIENT_EXTENT_Y", text) && IsTrueFlag(text);
    mAutoExtentMode = (autoX ? AutoExtentWidth : 0) + (autoY ? AutoExtentHeight : 0);
    mAutoExtentExtra = PointL();
    UpdateAutoClientExtent();
    return result;
}

HRESULT LScrollView::SetClientExtent(double x, double y)
{
    // At ordinary sizes this amounts to equality: neighbouring doubles near 196 are about 2.8e-14
    // apart, more than the epsilon. Stopping here also ends the chain when an automatic update
    // finds nothing new.
    if (std::fabs(x - mClientExtent.x) < ExtentEpsilon && std::fabs(y - mClientExtent.y) < ExtentEpsilon)
        return S_FALSE;
    // Stored before the refresh, which reads it, and announced after it, so listeners meet bars
    // that already fit the new extent. Inside a running UpdateScrollBars the default refresh
    // returns at once and the outer pass carries on with the new value.
    mClientExtent = PointD(x, y);
    RefreshScrollBars();
    Distribute(LNotification::Create(NID_CLIENT_EXTENT_CHANGE, nullptr));
    return S_OK;
}

HRESULT LScrollView::SetAutoClientExtent(LONG mode, LONG extraX, LONG extraY)
{
    mAutoExtentMode = mode;
    mAutoExtentExtra = PointL{extraX, extraY};
    UpdateAutoClientExtent();
    return S_OK;
}

HRESULT LScrollView::UpdateAutoClientExtent()
{
    if (mAutoExtentMode == AutoExtentOff)
        return S_FALSE;
    if (mAutoExtentMode > AutoExtentBoth || mAutoExtentMode < 0)
        return S_OK;
    const PointL children = GetChildrenExtent();
    // The sum is made in double so that two large LONG values cannot overflow. Children reaching
    // 196 with an extra of 4 give an extent of 200.
    const PointD extent(std::clamp(static_cast<double>(children.x) + mAutoExtentExtra.x, -Unlimited, Unlimited),
                        std::clamp(static_cast<double>(children.y) + mAutoExtentExtra.y, -Unlimited, Unlimited));
    const bool width = (mAutoExtentMode & AutoExtentWidth) != 0;
    const bool height = (mAutoExtentMode & AutoExtentHeight) != 0;
    // An axis the mode does not follow is handed its current extent, so it stays as set by hand.
    return SetClientExtent(width ? extent.x : mClientExtent.x, height ? extent.y : mClientExtent.y);
}

// Takes the furthest edges of the children, hidden ones included. Docking is judged for each axis,
// so a child docked only in x still counts for the height. Bars docked on both axes are left out,
// or the view's own furniture would enlarge its content.
PointL LScrollView::GetChildrenExtent()
{
    PointL extent;
    ChildControlList& children = GetChildren();
    for (ULONG i = children.GetCount(); i-- > 0;)
    {
        const ControlRCPtr& child = children.GetAt(i);
        const RectD rect = child->GetRect();
        // Position and size are rounded separately and then added in 64 bits: a child at 164 with
        // a width of 32 ends at 196.
        const LONG right = Saturate(static_cast<std::int64_t>(SaturatedRound(rect.x)) + SaturatedRound(rect.width));
        const LONG bottom = Saturate(static_cast<std::int64_t>(SaturatedRound(rect.y)) + SaturatedRound(rect.height));
        const RCPtr<LLayoutDescriptor>& layout = child->GetLayout();
        if (!(layout && layout->xDocked))
            extent.x = std::max(extent.x, right);
        if (!(layout && layout->yDocked))
            extent.y = std::max(extent.y, bottom);
    }
    return extent;
}

// These are the sizes as laid out now, 0 for a hidden bar, unlike mBarThickness, which keeps the
// unscaled room a bar takes when shown.
PointD LScrollView::GetBarSizes()
{
    if (mCorner)
        return PointD(mCorner->GetRect().width, mCorner->GetRect().height);
    return PointD(mVerticalBar ? mVerticalBar->GetRect().width : 0.0,
                  mHorizontalBar ? mHorizontalBar->GetRect().height : 0.0);
}

// Decides both bars from the room there would be without them, so that the answer does not depend
// on which are shown at the moment. Changes made on the way call back in here and are turned away
// by the guard.
HRESULT LScrollView::UpdateScrollBars()
{
    if (mUpdatingBars)
        return S_FALSE;
    FlagScope guard(mUpdatingBars);
    const double scale = GetScaleFactor();
    const double verticalRoom = scale * mBarThickness.x;
    const double horizontalRoom = scale * mBarThickness.y;

    bool verticalShown = false;
    bool horizontalShown = false;
    // With a corner, its width and height tell which bars are shown, as SetBarShown writes the
    // size to the corner instead of the bar.
    if (mCorner)
    {
        verticalShown = mCorner->GetRect().width > 0;
        horizontalShown = mCorner->GetRect().height > 0;
    }
    else
    {
        verticalShown = mVerticalBar && mVerticalBar->GetRect().width > 0;
        horizontalShown = mHorizontalBar && mHorizontalBar->GetRect().height > 0;
    }

    const RectD viewport = GetClientArea();
    // Gives back the room taken by the shown bars: a viewport of 90 by 70 with two bars of 10
    // counts as 100 by 80.
    const double fullWidth = viewport.width + (verticalShown ? verticalRoom : 0);
    const double fullHeight = viewport.height + (horizontalShown ? horizontalRoom : 0);

    // Comes before the comparison, which would otherwise use an extent from before the children
    // last changed.
    UpdateAutoClientExtent();
    // Each bar can force the other. In 100 by 80 with bars of 10, content of 95 by 85 needs the
    // vertical bar, and then 95 > 90 needs the horizontal one; content of 105 by 75 needs the
    // horizontal bar first, and then 75 > 70 the vertical one.
    bool needVertical = mClientExtent.y > fullHeight;
    const bool needHorizontal = mClientExtent.x > fullWidth - (needVertical ? verticalRoom : 0);
    // The horizontal bar's room can make the content too high too.
    if (needHorizontal && !needVertical)
        needVertical = mClientExtent.y > fullHeight - horizontalRoom;

    // Sizes go before ranges, because the ranges are computed from GetClientArea, which depends on
    // the bars' room.
    SetBarShown(1, needVertical);
    SetBarShown(0, needHorizontal);
    UpdateBarRanges();

    // Compares with the state at entry, so the hook is called for a real change and not on each
    // pass.
    if (IsBarUsable(mVerticalBar.Get()) != verticalShown)
        OnBarShownChanged(1);
    if (IsBarUsable(mHorizontalBar.Get()) != horizontalShown)
        OnBarShownChanged(0);
    const RectD after = GetClientArea();
    if (after.x != viewport.x || after.y != viewport.y || after.width != viewport.width ||
        after.height != viewport.height)
        OnViewportChanged();

    // The hooks above may have rearranged children, so the extent is measured again. The guard is
    // still up: a change found here is stored and announced without starting a second pass.
    UpdateAutoClientExtent();
    return S_OK;
}

void LScrollView::SetBarShown(int axis, bool show)
{
    LScrollbar* bar = axis == 1 ? mVerticalBar.Get() : mHorizontalBar.Get();
    // While a descriptor is being applied the size is written even if the bar's state already
    // matches, since the descriptor may have replaced the placement.
    if (IsBarUsable(bar) == show && !mApplyingDescriptor)
        return;
    // A corner stands in for both bars: its width is the vertical bar's room and its height the
    // horizontal bar's.
    LControl* target = mCorner ? mCorner.Get() : bar;
    if (target == nullptr)
        return;
    // The vertical bar takes width, the horizontal bar height; hidden means a size of 0.
    const int sizeAxis = axis == 1 ? 0 : 1;
    const double room = GetScaleFactor() * (axis == 1 ? mBarThickness.x : mBarThickness.y);
    AxisPlacement placement;
    if (target->GetLayoutParams(sizeAxis, placement) != S_OK)
        return;
    // The size becomes the target's own, replacing a reference to another control. A room of 10 at
    // a scale of 1.25 is 12.5 and is cut to 12.
    placement.size.referenceKind = SizeSelf;
    placement.size.absOffset = show ? std::trunc(room) : 0.0;
    target->SetLayoutParams(sizeAxis, placement);
}

void LScrollView::UpdateBarRanges()
{
    for (int axis = 0; axis < 2; ++axis)
    {
        // A counted copy keeps the bar alive through the setters, whose notifications can run
        // other code. A bar taken out of its parent is skipped.
        const ScrollbarRCPtr bar = axis == 0 ? mHorizontalBar : mVerticalBar;
        if (!bar || !bar->GetParent())
            continue;
        if (axis == 1 && UsesRows())
            UpdateRowRange(*bar);
        else
            UpdateContinuousRange(*bar, axis);
    }
}

// The bar's value is a fraction of the scrollable range, not of the content. A viewport of 90 on
// an extent of 196 gives a thumb of 90 / 196 = 0.46 and a page of 90 / 106 = 0.85, with a tenth of
// that for a line. Content that fits keeps both at 1.
void LScrollView::UpdateContinuousRange(LScrollbar& bar, int axis)
{
    const double viewport = ExtentOf(GetClientArea(), axis);
    const double extent = Along(mClientExtent, axis);
    float thumb = 1.0f;
    float page = 1.0f;
    if (extent > viewport)
    {
        thumb = static_cast<float>(viewport) / static_cast<float>(extent);
        page = std::clamp(static_cast<float>(viewport) / static_cast<float>(extent - viewport), 0.0f, 1.0f);
    }
    bar.SetValueRange(0, extent - viewport, LinearScale);
    bar.SetThumbSize(thumb);
    bar.UpdateThumbLength();
    bar.SetPageStep(page);
    bar.SetLineStep(page / 10.0);
    const double visible = ExtentOf(GetClientArea(), axis);
    // The bar's fraction is kept and the offset follows it: at 0.5, a range growing from 106 to
    // 206 moves the offset from 53 to 103. Comparing first avoids a needless scroll.
    const double position = RoundHalfAway(std::max(0.0, (extent - visible) * bar.GetValue()));
    if (position != Along(GetScrollOffset(), axis))
        ScrollAxisTo(axis, position);
}

// Counts whole rows only. An extent of 200 with rows of 20 in a viewport of 70 has 10 rows, 3 of
// them visible, so a line is 1/7, a page 3/7 and the thumb 0.3. UsesRows has already ensured a row
// height above 0.
void LScrollView::UpdateRowRange(LScrollbar& bar)
{
    const double rows = std::trunc(mClientExtent.y / mRowHeight);
    const double visibleRows = std::trunc(GetClientArea().height / mRowHeight);
    double line = 1;
    double page = std::min(1.0, visibleRows);
    double thumb = 1;
    if (rows > visibleRows)
    {
        line = 1 / (rows - visibleRows);
        page = std::min(1.0, line * visibleRows);
        thumb = visibleRows / rows;
    }
    bar.SetLineStep(line);
    bar.SetPageStep(page);
    bar.SetThumbSize(thumb);
    bar.UpdateThumbLength();
    // Read before the range changes, as the same fraction would then mean another row. The row is
    // kept rather than the fraction: row 6 stays row 6, or becomes row 4 if that is now the last.
    const double row = bar.FractionToValue(bar.GetValue());
    const double lastRow = std::max(rows - visibleRows, 0.0);
    bar.SetValueRange(0, lastRow, LinearScale);
    // Not muted here, so the notification reaches OnBarValueChange and brings the offset to the
    // row.
    bar.OnValueChange(bar.ValueToFraction(std::min(lastRow, row)));
}

void LScrollView::ScrollAxisTo(int axis, double position)
{
    // Starts from the current offset so that the other axis keeps its position.
    PointD offset = GetScrollOffset();
    Along(offset, axis) = position;
    SetScrollOffset(offset);
}

NHRESULT LScrollView::OnBarValueChange(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr&)
{
    const LNotificationDistributor* source = distributor.Get();
    // A bar being set by ApplyScrollOffset is showing an offset already in force. Heard again, it
    // would be rounded, and an offset of 53.4 would turn into 53.
    if (source == nullptr || source == static_cast<const LNotificationDistributor*>(mMutedBar))
        return NH_HANDLED;
    const bool horizontal =
        mHorizontalBar && source == static_cast<const LNotificationDistributor*>(mHorizontalBar.Get());
    const bool vertical = mVerticalBar && source == static_cast<const LNotificationDistributor*>(mVerticalBar.Get());
    if (!horizontal && !vertical)
        return NH_HANDLED;
    const LScrollbar& bar = horizontal ? *mHorizontalBar : *mVerticalBar;
    const double value = bar.FractionToValue(bar.GetValue());
    // The value range is in rows or in content units, as the range update left it. With rows of
    // 20, a value of 6.7 is cut to row 6 and gives 120; otherwise 52.6 gives 53.
    const double position = vertical && UsesRows() ? std::trunc(value) * mRowHeight : RoundHalfAway(value);
    ScrollAxisTo(horizontal ? 0 : 1, position);
    return NH_HANDLED;
}

void LScrollView::ApplyScrollOffset()
{
    const RectD viewport = GetClientArea();
    const PointD offset = GetScrollOffset();
    for (int axis = 0; axis < 2; ++axis)
    {
        const ScrollbarRCPtr bar = axis == 0 ? mHorizontalBar : mVerticalBar;
        const bool wired = axis == 0 ? mHorizontalBarWired : mVerticalBarWired;
        // A bar the view never listened to is not the view's to move.
        if (!bar || !wired)
            continue;
        // Content that fits has a range of 0 and puts the bar at 0, which also avoids the
        // division. An offset of 53 in a range of 106 gives 0.5.
        const double range = std::max(0.0, Along(mClientExtent, axis) - ExtentOf(viewport, axis));
        BarMute mute(*this, bar.Get());
        bar->OnValueChange(range == 0 ? 0.0 : Along(offset, axis) / range);
    }
    LControl::ApplyScrollOffset();
}

// An extent of 196 by 146 in a viewport of 90 by 70 may scroll to 106 and 76. An axis whose extent
// is 0 or less is left practically unbounded instead of being pinned at 0.
RectD LScrollView::GetScrollLimits(LControl*)
{
    const RectD viewport = GetClientArea();
    const double maxX = mClientExtent.x > 0 ? std::max(0.0, mClientExtent.x - viewport.width) : Unlimited;
    const double maxY = mClientExtent.y > 0 ? std::max(0.0, mClientExtent.y - viewport.height) : Unlimited;
    return {0, 0, maxX, maxY};
}

RectD LScrollView::GetClientArea()
{
    RectD area = GetLookRect(GetActiveLookIndex());
    const PointD taken = mCorner ? PointD(mCorner->GetRect().width, mCorner->GetRect().height)
                                 : PointD(mVerticalBar ? mVerticalBar->GetRect().width : 0.0,
                                          mHorizontalBar ? mHorizontalBar->GetRect().height : 0.0);
    // Room is taken off for usable bars only, and never below 0. The area's origin stays put, so
    // the bars' room comes off the right and the bottom.
    if (IsBarUsable(mVerticalBar.Get()))
        area.width = std::max(0.0, area.width - taken.x);
    if (IsBarUsable(mHorizontalBar.Get()))
        area.height = std::max(0.0, area.height - taken.y);
    return area;
}

PointD LScrollView::GetContentSize()
{
    PointD size;
    PointL children;
    bool childrenMeasured = false;
    for (int axis = 0; axis < 2; ++axis)
    {
        LayoutLimit minimum;
        LayoutLimit maximum;
        // An axis with a relative maximum is sized by the children, measured at most once for both
        // axes; the other case asks the base for its content extent.
        if (GetSizeParams(axis, minimum, maximum) == S_OK && maximum.relative)
        {
            if (!childrenMeasured)
            {
                children = GetChildrenExtent();
                childrenMeasured = true;
            }
            Along(size, axis) = axis == 0 ? children.x : children.y;
        }
        else
            Along(size, axis) = GetContentExtent(axis);
    }
    return size;
}

void LScrollView::Invalidate(LControl* child)
{
    // During these operations children change as a consequence, and measuring them midway would
    // act on half-finished positions. UpdateScrollBars and EndBoundsChange measure for themselves.
    if (!mUpdatingBars && !mScrolling && !mBoundsChanging && child != nullptr)
    {
        const RCPtr<LLayoutDescriptor>& layout = child->GetLayout();
        if (layout && layout->xDocked && layout->yDocked)
            UpdateScrollBars();
        else
            UpdateAutoClientExtent();
    }
    LControl::Invalidate(child);
}

void LScrollView::BeginBoundsChange()
{
    mBoundsChanging = true;
    LControl::BeginBoundsChange();
}

void LScrollView::EndBoundsChange()
{
    // The flag is still up during the base call, so the children it invalidates do not each start
    // an update; one follows below.
    LControl::EndBoundsChange();
    mBoundsChanging = false;
    // ApplyDescriptor on an initialized view updates the bars itself. Its closing call to this
    // method still has the flag set and so ends here, with the bounds change finished.
    if (mApplyingDescriptor && IsInitialized())
        return;
    UpdateAutoClientExtent();
    UpdateScrollBars();
    if (IsBarUsable(mVerticalBar.Get()) || IsBarUsable(mHorizontalBar.Get()))
    {
        // Taken after the bars are settled, since their room narrows the viewport.
        const RectD viewport = GetClientArea();
        LDropDownControl::CloseCarriedParts(*this, &viewport);
    }
}

HRESULT LScrollView::SetScrollOffset(const PointD& offset)
{
    HRESULT result = S_FALSE;
    {
        // Covers the base call alone: children moved by scrolling must not be taken for a changed
        // extent in Invalidate.
        FlagScope scrolling(mScrolling);
        result = LControl::SetScrollOffset(offset);
    }
    if (result == S_OK)
        LDropDownControl::CloseCarriedParts(*this);
    return result;
}

HRESULT LScrollView::OnChildRemoved(const ControlRCPtr& child, ULONG index)
{
    if (GetRootWindowRef())
        UpdateAutoClientExtent();
    return LControl::OnChildRemoved(child, index);
}

HRESULT LScrollView::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    FlagScope applying(mApplyingDescriptor);
    // Before Initialize the bars have not been looked up, so there is nothing to set up again.
    if (!IsInitialized())
        return LControl::ApplyDescriptor(descriptor);
    // The automatic extent is off while the base call works, so children replaced one after
    // another do not resize the content at each step. Restoring the mode also overrides one set in
    // between.
    const LONG mode = mAutoExtentMode;
    mAutoExtentMode = AutoExtentOff;
    const HRESULT result = LControl::ApplyDescriptor(descriptor);
    InitBars();
    mAutoExtentMode = mode;
    if (mAutoExtentMode != AutoExtentOff)
        UpdateAutoClientExtent();
    // InitBars ran its pass with the automatic extent off, and an unchanged extent refreshes
    // nothing, so the bars are decided once more here.
    UpdateScrollBars();
    EndBoundsChange();
    return result;
}

// Answers 0 for a used wheel and 1 for one that goes on. The bar is not muted, so its notification
// does the scrolling: with a viewport of 70 and a range of 76, a line step of 0.092 moves the
// content by 7.
LONG LScrollView::WheelBar(LScrollbar* bar, const LMouseWheelParam& event)
{
    if (bar == nullptr)
        return 1;
    const double step = (event.mModifiers & WheelShift) != 0 ? bar->GetPageStep() : bar->GetLineStep();
    const bool forward = event.mDirection == 0 || event.mDirection == 2;
    bar->OnValueChange(bar->GetValue() + (forward ? step : -step));
    return 0;
}

LONG LScrollView::OnVerticalWheel(const LMouseWheelParam& event)
{
    const bool vertical = IsBarUsable(mVerticalBar.Get());
    const bool horizontal = IsBarUsable(mHorizontalBar.Get());
    // With a single usable bar the modifier has no say, and a vertical wheel also moves a lone
    // horizontal bar.
    if (vertical && horizontal)
        return WheelBar((event.mModifiers & WheelAlt) != 0 ? mHorizontalBar.Get() : mVerticalBar.Get(), event);
    if (vertical)
        return WheelBar(mVerticalBar.Get(), event);
    if (horizontal)
        return WheelBar(mHorizontalBar.Get(), event);
    return KeepsUnusedWheel() ? 0 : 1;
}

LONG LScrollView::OnHorizontalWheel(const LMouseWheelParam& event)
{
    if (IsBarUsable(mHorizontalBar.Get()))
        return WheelBar(mHorizontalBar.Get(), event);
    // A view that scrolls only vertically still answers a horizontal wheel.
    if (IsBarUsable(mVerticalBar.Get()))
        return WheelBar(mVerticalBar.Get(), event);
    return KeepsUnusedWheel() ? 0 : 1;
}

bool LScrollView::KeepsUnusedWheel() const
{
    // Beneath an open part lies its box's content: scrolled, it would carry the box away.
    return LDropDownControl::IsOpenPart(*this);
}

void LScrollView::OnDescendantFocused(LControl& focused)
{
    // A list keeps its rows in view by its own caret.
    if (UsesRows())
        return;
    const LControl* child = nullptr;
    // Climbs from the focused control to the view, leaving in child the view's direct child on
    // that path. It stays null when the view itself has the focus.
    for (const LControl* control = &focused; control != this; control = control->GetParent().Get())
    {
        // Outside this view, or in a part floating over its content (an open list).
        if (control == nullptr || (control->GetLayout() && !control->GetLayout()->clip))
            return;
        child = control;
    }
    if (child == nullptr)
        return;
    const PointD at = focused.GetRootPosition();
    const PointD origin = GetRootPosition();
    // Both positions are relative to the root, so their difference is the control's place in the
    // view, comparable with the viewport.
    const PointD start(at.x - origin.x, at.y - origin.y);
    const RectD viewport = GetClientArea();
    const RectD limits = GetScrollLimits(nullptr);
    PointD offset = GetScrollOffset();
    bool moved = false;
    for (int axis = 0; axis < 2; ++axis)
    {
        // Docking is read from the direct child, because that is what the scroll moves; a control
        // inside a docked piece stays where it is.
        const RCPtr<LLayoutDescriptor>& layout = child->GetLayout();
        const bool docked = layout && (axis == 0 ? layout->xDocked : layout->yDocked);
        if (docked || !IsBarUsable(axis == 0 ? mHorizontalBar.Get() : mVerticalBar.Get()))
            continue;
        const double first = NearOf(viewport, axis);
        const double last = first + ExtentOf(viewport, axis);
        const double from = Along(start, axis);
        const double to = from + ExtentOf(focused.GetRect(), axis);
        // In a viewport from 0 to 70, a control from 80 to 102 needs a step of 32 and one starting
        // at -6 a step of -6. Rounding goes outwards, so an end at 102.3 gives 33 and no sliver
        // stays hidden.
        double step = 0;
        if (from < first || to - from > last - first)
            step = std::floor(from - first);
        else if (to > last)
            step = std::ceil(to - last);
        if (step == 0)
            continue;
        const double least = NearOf(limits, axis);
        Along(offset, axis) = std::clamp(Along(offset, axis) + step, least, least + ExtentOf(limits, axis));
        moved = true;
    }
    // Both axes go in one call, so a diagonal move scrolls once.
    if (moved)
        SetScrollOffset(offset);
}
} // namespace QV
