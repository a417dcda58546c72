/*
 * Turns pointer, key and arrow-button input into a value from 0 to 1 and keeps a thumb placed on a
 * track to match it. Initialize finds the parts and registers the handlers; EndBoundsChange then
 * measures the track, sizes the thumb and places it. Track presses, arrows and keys go through
 * OnValueChange, which stores the value and moves the thumb. A thumb drag runs the other way: the
 * pointer moves the thumb and the value is derived from its place, while mDragging holds back
 * values from elsewhere until the release. A held press in the track repeats from OnIdleUpdate.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ScrollBar.h"

#include "Device/ZEDidivuriv/ControlBase/Control/InputHost.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <cmath>

namespace QV
{
namespace
{
// Either bit means the left button is down on a part. Testing both together lets a press count
// once, although it may pass from armed to dragging.
constexpr ULONG LeftDown = ConditionBit::LeftArmed | ConditionBit::LeftDragging;
// Clock differences rarely sum exactly: an interval of 0.2 that sees ticks 0.1 apart at 0.5 and
// 0.6 keeps about 5.6e-17, which would put the page off to a later tick.
constexpr double RepeatTimeTolerance = 1e-9;

// What a key does to the bar's value.
enum class KeyStep
{
    LineBack,
    LineOn,
    PageBack,
    PageOn,
    Start,
    End,
};

// Which bars a key applies to; OnBarKey compares it with the bar's own orientation, and EitherBar
// skips that comparison.
enum KeyOrientation
{
    EitherBar,
    VerticalBar,
    HorizontalBar,
};

struct BarKey
{
    ULONG virtualKey;
    KeyOrientation orientation;
    KeyStep step;
};

// Key-down codes without modifiers only: a release or a key held with Ctrl, Shift or Alt matches
// none of them.
constexpr BarKey BarKeys[] = {
    {0x26, VerticalBar, KeyStep::LineBack},   // Up
    {0x28, VerticalBar, KeyStep::LineOn},     // Down
    {0x25, HorizontalBar, KeyStep::LineBack}, // Left
    {0x27, HorizontalBar, KeyStep::LineOn},   // Right
    {0x21, VerticalBar, KeyStep::PageBack},   // PageUp
    {0x22, VerticalBar, KeyStep::PageOn},     // PageDown
    {0x24, EitherBar, KeyStep::Start},        // Home
    {0x23, EitherBar, KeyStep::End},          // End
};

// Without a shell the clock stands at 0, so no time passes between two calls and a held press
// pages once without repeating.
double ScrollBarAppTime()
{
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetAppTime() : 0.0;
}

// Null when there is no notification or its parameter is of another type, so handlers need only
// one check. The result belongs to the notification and must not outlive it.
const LConditionsParam* ConditionsOf(const ConstNotificationRCPtr& notification)
{
    return notification ? dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get()) : nullptr;
}

// Decides by interface, not by class or name: a control that does not implement IScrollBarButton
// gives null and is treated as a missing part.
IScrollBarButton* ButtonOf(const ControlRCPtr& control)
{
    return dynamic_cast<IScrollBarButton*>(control.Get());
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LScrollbar, LControl)

LScrollbar::LScrollbar(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name)
{
    // The base version is named so that the override does not run: there is no value to carry over
    // and no thumb to place yet.
    LControl::SetValueRange(0, 100, LinearScale);
}

LScrollbar::~LScrollbar()
{
    // Both references are let go in the body, while the object is still a complete LScrollbar.
    mThumb = nullptr;
    mNotificationHandlerRCPtr = nullptr;
}

double LScrollbar::OnValueChange(double value)
{
    // The thumb belongs to the pointer during a drag. Only the last value asked for survives,
    // since each one overwrites the one before.
    if (mDragging)
    {
        mHasPendingValue = true;
        mPendingValue = value;
        return GetValue();
    }
    // The base may hold something other than what was asked, such as 1.0 for 1.5, so the thumb is
    // placed from GetValue and the held value is returned.
    const double held = LControl::OnValueChange(value);
    UpdateThumbPosition();
    return held;
}

HRESULT LScrollbar::SetValueRange(double minimum, double maximum, LONG scaleKind)
{
    // Must be read before the range changes, because the fraction only has a meaning in the old
    // range: 0.5 of 0..100 is 50, which becomes 0.25 of 0..200.
    const double userValue = FractionToValue(GetValue());
    const HRESULT result = LControl::SetValueRange(minimum, maximum, scaleKind);
    OnValueChange(ValueToFraction(userValue));
    UpdateThumbPosition();
    return result;
}

HRESULT LScrollbar::Initialize()
{
    if (LControl::Initialize() < 0)
        return E_FAIL;
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LScrollbar>>(new LNotificationHandler<LScrollbar>(this));
    LNotificationHandler<LScrollbar>& handler = *mNotificationHandlerRCPtr;

    // Parts are looked up by name, and the thumb only inside the channel. A skin may lack any of
    // them, so the other methods check for null before using one.
    mChannel = GetChild(u"channel");
    mThumb = nullptr;
    if (mChannel)
    {
        handler.RegisterForNotification(&LScrollbar::OnChannelDrag, mChannel, NID_LEFT_DRAG_CONDITION_CHANGE);
        handler.RegisterForNotification(&LScrollbar::OnChannelHover, mChannel, NID_HOVER_CONDITION_CHANGE);
        const ControlRCPtr thumb = mChannel->GetChild(u"thumb");
        if (IScrollBarButton* button = ButtonOf(thumb))
        {
            mThumb = thumb;
            handler.RegisterForNotification(&LScrollbar::OnThumbMove, mThumb, NID_MOUSE_MOVE);
            handler.RegisterForNotification(&LScrollbar::OnThumbDrag, mThumb, NID_LEFT_DRAG_CONDITION_CHANGE);
            // Keeps the thumb looking pressed when a drag carries the pointer off it.
            button->SetKeepPressedWhileCaptured(true);
        }
    }

    mDecrease = GetChild(u"dec");
    mIncrease = GetChild(u"inc");
    // Iterates over the addresses of the members so that an arrow that is not a button can be
    // cleared in place.
    for (ControlRCPtr* arrow : {&mDecrease, &mIncrease})
    {
        IScrollBarButton* button = ButtonOf(*arrow);
        if (button == nullptr)
        {
            *arrow = nullptr;
            continue;
        }
        handler.RegisterForNotification(&LScrollbar::OnArrowRepeat, *arrow, NID_BUTTON_AUTOREPEAT);
        button->SetAutoRepeat(true);
        button->SetRepeating(false);
    }
    // Orientation follows from where the arrows lie: with inc 110 below dec and level with it, 0
    // <= 110 makes the bar vertical, and a tie does too. With an arrow missing, mVertical keeps
    // its current setting.
    if (mDecrease && mIncrease)
    {
        const RectD dec = mDecrease->GetRect();
        const RectD inc = mIncrease->GetRect();
        mVertical = (inc.x - dec.x) <= (inc.y - dec.y) ? 1 : 0;
    }

    // Comes after the orientation is settled, because each measurement below is taken along
    // Axis().
    EndBoundsChange();

    if (!mKeysRegistered)
    {
        mKeysRegistered = true;
        if (const ControlRCPtr& parent = GetParent())
            handler.RegisterForNotification(&LScrollbar::OnBarKey, parent, NID_SIBLING_KEY);
        // Keys the bar is handed itself, by its own key input or by an owner forwarding them.
        handler.RegisterForNotification(&LScrollbar::OnBarKey, NID_SIBLING_KEY);
    }
    return S_OK;
}

HRESULT LScrollbar::PostInitialize()
{
    SetNotFocusable(true);
    for (const ControlRCPtr& part : {mDecrease, mIncrease, mChannel, mThumb})
        if (part)
            part->SetNotFocusable(true);
    // The thumb's size across the axis becomes its least length along it, so it never gets shorter
    // than it is wide: a thumb 10 wide on a vertical bar is at least 10 long.
    if (mThumb)
        mMinimumThumbLength = mVertical != 0 ? mThumb->GetRect().width : mThumb->GetRect().height;
    // Runs a second time so that the thumb takes the minimum length just found.
    EndBoundsChange();
    return S_OK;
}

void LScrollbar::EndBoundsChange()
{
    if (!mThumb || !mChannel)
        return;
    const int axis = Axis();
    const RectD look = mChannel->GetLookRect(mChannel->GetActiveLookIndex());
    // Positions along the track count from the start of the channel's look, so the track runs from
    // 0 to the look's extent. mTrackOrigin is that same start seen from the bar, which OnThumbMove
    // needs to convert pointer positions.
    mTrackStart = 0;
    mTrackOrigin = NearOf(look, axis) + NearOf(mChannel->GetRect(), axis);
    mTrackEnd = ExtentOf(look, axis);
    UpdateThumbLength();
    UpdateThumbPosition();
}

void LScrollbar::UpdateThumbLength()
{
    if (!mThumb)
        return;
    // The thumb takes its share of the track, rounded to whole units: a track of 100 and a size of
    // 0.333 give 33.3, then 33.8, then 33. A share of 0.05 gives 5 and is raised to the minimum of
    // 10.
    mThumbLength = std::trunc(std::max(mMinimumThumbLength, (mTrackEnd - mTrackStart) * mThumbSize) + 0.5);
    AxisPlacement placement;
    const int axis = Axis();
    if (mThumb->GetLayoutParams(axis, placement) == S_OK)
    {
        // The length is made purely absolute; a relative part left over from the skin would be
        // added to it.
        placement.size.referenceKind = SizeSelf;
        placement.size.relOffset = 0;
        placement.size.absOffset = mThumbLength;
        mThumb->SetLayoutParams(axis, placement);
    }
    // The room left for travel depends on the thumb's length, so the same value now belongs to
    // another position.
    UpdateThumbPosition();
}

// Reads the place from the layout instead of a stored copy. The thumb must exist; callers check
// that first.
double LScrollbar::ThumbPosition() const
{
    return NearOf(mThumb->GetRect(), Axis());
}

// Replaces the skin's placement along the axis with a plain offset and leaves the other axis
// alone. The thumb must exist, and if its layout cannot be read it stays where it is.
void LScrollbar::MoveThumbTo(double position)
{
    AxisPlacement placement;
    const int axis = Axis();
    if (mThumb->GetLayoutParams(axis, placement) != S_OK)
        return;
    placement.position.referenceKind = PositionClient;
    placement.position.anchor = 0;
    placement.position.relOffset = 0;
    placement.position.absOffset = position;
    mThumb->SetLayoutParams(axis, placement);
}

void LScrollbar::UpdateThumbPosition()
{
    if (mDragging || !mThumb)
        return;
    // The thumb's start covers only the track less the thumb's own length: with a track of 100, a
    // thumb of 20 and a value of 0.25 it stands at 80 * 0.25 = 20.
    const double position = RoundHalfAway(mTrackStart + (mTrackEnd - mTrackStart - mThumbLength) * GetValue());
    if (position != ThumbPosition())
        MoveThumbTo(position);
}

LONG LScrollbar::HitTrack(double along) const
{
    if (!mThumb)
        return NoRegion;
    const double thumbStart = ThumbPosition();
    const double thumbEnd = thumbStart + ExtentOf(mThumb->GetRect(), Axis());
    // Both edges of the thumb count as track, so only points strictly between them give NoRegion.
    // For a thumb at 45..55, 45 is before it, 47 is on it and 55 is after it.
    if (mTrackStart <= along && along <= thumbStart)
        return BeforeThumb;
    if (thumbEnd <= along && along <= mTrackEnd)
        return AfterThumb;
    return NoRegion;
}

// Steps past either end need no check here, because OnValueChange clamps them.
void LScrollbar::PageOnce()
{
    if (mPressedRegion == BeforeThumb)
        OnValueChange(GetValue() - mPageStep);
    else if (mPressedRegion == AfterThumb)
        OnValueChange(GetValue() + mPageStep);
}

LONG LScrollbar::RegionUnderPointer()
{
    if (!mChannel)
        return NoRegion;
    auto* host = dynamic_cast<IInputHost*>(GetRootWindowRef().Get());
    if (host == nullptr)
        return NoRegion;
    // The cursor is read afresh instead of taken from the last notification, since the thumb can
    // move under a pointer that stays still.
    const PointL cursor = host->GetCursorPos();
    const PointD origin = mChannel->GetScreenOffset();
    const PointD local(cursor.x - origin.x, cursor.y - origin.y);
    const RectD bounds = mChannel->GetRect();
    // The far edges are exclusive: in a channel 10 wide, x may be 0 up to but not including 10.
    if (local.x < 0 || local.y < 0 || local.x >= bounds.width || local.y >= bounds.height)
        return NoRegion;
    const int axis = Axis();
    const double lookStart = NearOf(mChannel->GetLookRect(mChannel->GetActiveLookIndex()), axis);
    return HitTrack(RoundHalfAway((axis == 0 ? local.x : local.y) - lookStart));
}

void LScrollbar::ResetChannelLooks()
{
    if (!mChannel)
        return;
    mChannel->ClearLookRegions();
    mChannel->SetLookWeight(0, 1.0, true);
}

void LScrollbar::UpdatePressedLook()
{
    if (!mChannel || !mThumb)
        return;
    // The highlight shows only while the pointer is over the region first pressed. It goes once
    // the thumb has reached the pointer or the pointer has left the track.
    if (mPressedRegion == NoRegion || RegionUnderPointer() != mPressedRegion)
    {
        ResetChannelLooks();
        return;
    }
    const int axis = Axis();
    const RectD bounds = mChannel->GetRect();
    const double lookStart = NearOf(mChannel->GetLookRect(mChannel->GetActiveLookIndex()), axis);
    const double thumbStart = ThumbPosition();
    const double thumbEnd = thumbStart + ExtentOf(mThumb->GetRect(), axis);
    // The pressed stretch runs from the track's start to the thumb, or from the thumb to the
    // track's end. With the look at 0, a thumb at 18..28 and a track of 100, a press after the
    // thumb marks 28..100.
    const double from = mPressedRegion == BeforeThumb ? lookStart + mTrackStart : thumbEnd;
    const double to = mPressedRegion == BeforeThumb ? thumbStart : lookStart + mTrackEnd;
    const LONG near = static_cast<LONG>(RoundHalfAway(from));
    const LONG far = static_cast<LONG>(RoundHalfAway(to));
    const LONG across = static_cast<LONG>(RoundHalfAway(axis == 0 ? bounds.height : bounds.width));
    RectList paged;
    if (axis == 0)
        paged.AddRect(near, 0, far, across);
    else
        paged.AddRect(0, near, across, far);
    mChannel->SetLookWeight(1, 1.0, false);
    mChannel->ClearLookRegion(1);
    mChannel->SetLookRegion(1, paged);
    // Look 0 keeps the rest of the channel, so the two looks do not draw over each other.
    mChannel->SetLookRegionExcept(0, 1);
}

void LScrollbar::StopPaging()
{
    mPressedRegion = NoRegion;
    ResetChannelLooks();
    // The flag pairs each request with one release, so calling this again gives nothing back
    // twice.
    if (mPagingHoldsIdle)
    {
        mPagingHoldsIdle = false;
        ReleaseIdleUpdate();
    }
}

NHRESULT LScrollbar::OnChannelDrag(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const LConditionsParam* conditions = ConditionsOf(notification);
    if (conditions == nullptr || !mChannel)
        return NH_HANDLED;
    // Compares the flags before and after to find which bits this change switched on or off.
    const ULONG set = conditions->mFlags & ~conditions->mPreviousFlags;
    const ULONG cleared = conditions->mPreviousFlags & ~conditions->mFlags;
    // Neither left-button bit may have been set before; otherwise a press turning into a drag
    // would page a second time.
    if ((set & LeftDown) != 0 && (conditions->mPreviousFlags & LeftDown) == 0)
    {
        const int axis = Axis();
        const double pressed = axis == 0 ? conditions->mPointX : conditions->mPointY;
        const double lookStart = NearOf(mChannel->GetLookRect(mChannel->GetActiveLookIndex()), axis);
        // The region is fixed before the first page moves the thumb, and it stays the direction of
        // paging until the release.
        mPressedRegion = HitTrack(RoundHalfAway(pressed - NearOf(mChannel->GetRect(), axis) - lookStart));
        PageOnce();
        UpdatePressedLook();
        mLastRepeatTime = ScrollBarAppTime();
        // The first repeat waits for the longer delay; OnIdleUpdate uses the shorter interval from
        // then on.
        mRepeatCountdown = mRepeatDelay;
        // Only a press that pages repeats: a press beside the track holds nothing to give back.
        if (mPressedRegion != NoRegion && !mPagingHoldsIdle)
        {
            mPagingHoldsIdle = true;
            RequestIdleUpdate();
        }
    }
    else if ((cleared & ConditionBit::Pressed) != 0 && mPressedRegion != NoRegion)
    {
        StopPaging();
    }
    return NH_HANDLED;
}

NHRESULT LScrollbar::OnChannelHover(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const LConditionsParam* conditions = ConditionsOf(notification);
    if (conditions == nullptr)
        return NH_HANDLED;
    const ULONG set = conditions->mFlags & ~conditions->mPreviousFlags;
    if ((set & ConditionBit::HoveredOrState) != 0)
    {
        // Time spent outside the track does not count towards the next page.
        mLastRepeatTime = ScrollBarAppTime();
        if (mPressedRegion != NoRegion)
            UpdatePressedLook();
    }
    return NH_HANDLED;
}

void LScrollbar::OnIdleUpdate()
{
    // Paging pauses when the thumb arrives under the pointer or the pointer leaves the region. The
    // press is kept, so coming back resumes it.
    if (mPressedRegion == NoRegion || RegionUnderPointer() != mPressedRegion)
        return;
    const double now = ScrollBarAppTime();
    mRepeatCountdown -= now - mLastRepeatTime;
    mLastRepeatTime = now;
    // The countdown is a sum of clock differences; what rounding leaves of it is no time at all.
    if (mRepeatCountdown > RepeatTimeTolerance)
        return;
    // The countdown restarts in full, so a late tick pages once and does not catch up on missed
    // intervals.
    mRepeatCountdown = mRepeatInterval;
    PageOnce();
    UpdatePressedLook();
}

NHRESULT LScrollbar::OnThumbDrag(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const LConditionsParam* conditions = ConditionsOf(notification);
    if (conditions == nullptr || !mThumb)
        return NH_HANDLED;
    const ULONG set = conditions->mFlags & ~conditions->mPreviousFlags;
    const ULONG cleared = conditions->mPreviousFlags & ~conditions->mFlags;
    if ((set & ConditionBit::LeftDragging) != 0)
    {
        mDragging = true;
        const RectD thumb = mThumb->GetRect();
        // Remembers where in the thumb it was grabbed, so the thumb does not jump to put its edge
        // under the pointer. Pressing at 45 on a thumb at 40 keeps 5.
        mGrabOffset = PointD(conditions->mPointX - thumb.x, conditions->mPointY - thumb.y).ToPoint();
        mHasPendingValue = false;
    }
    else if ((cleared & ConditionBit::LeftDragging) != 0 && mDragging)
    {
        // Must be cleared before the pending value is applied, or OnValueChange would only store
        // it as pending again.
        mDragging = false;
        // The owner may have answered the drag's value changes with values of its own.
        if (mHasPendingValue)
        {
            mHasPendingValue = false;
            OnValueChange(mPendingValue);
        }
    }
    return NH_HANDLED;
}

NHRESULT LScrollbar::OnThumbMove(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    auto* pointer = notification ? dynamic_cast<LPointWithModifiersParam*>(notification->GetParameter().Get()) : nullptr;
    if (!mDragging || pointer == nullptr || !mThumb)
        return NH_FORWARD_TO_BASE;
    // The thumb moves during the drag, so its own coordinates shift with it; the bar's stay fixed.
    const PointL inBar = ConvertPointFrom(*mThumb, PointD(pointer->mX, pointer->mY)).ToPoint();
    // Later receivers of the same move read it in the bar's coordinates.
    pointer->mX = inBar.x;
    pointer->mY = inBar.y;
    const int axis = Axis();
    const double ownLookStart = NearOf(GetLookRect(GetActiveLookIndex()), axis);
    const double grab = axis == 0 ? mGrabOffset.x : mGrabOffset.y;
    const double along = axis == 0 ? inBar.x : inBar.y;
    const double travel = mTrackEnd - mTrackStart - mThumbLength;
    // Takes away the track's origin and the grab offset to get the thumb's new start: 57 in the
    // bar, less 10 and 5, gives 42. The inner max keeps the upper bound from falling below the
    // lower one when the thumb is longer than the track, which std::clamp requires.
    const double c = std::clamp(along - RoundHalfAway(mTrackOrigin) - grab - ownLookStart, mTrackStart,
                                std::max(mTrackStart, mTrackEnd - mThumbLength));
    if (c != ThumbPosition())
    {
        MoveThumbTo(c);
        // A thumb as long as the track has no travel: it can only stand at the start.
        const double fraction = travel > 0 ? std::clamp((c - mTrackStart) / travel, 0.0, 1.0) : 0.0;
        // Calls the base directly, because the override would treat the drag's own value as one to
        // hold back until the release.
        LControl::OnValueChange(fraction);
        UpdateThumbPosition();
    }
    return NH_FORWARD_TO_BASE;
}

NHRESULT LScrollbar::OnArrowRepeat(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr&)
{
    // One handler serves both arrows and tells them apart by the sender. The casts bring both
    // sides to the same base class, so that the addresses can be compared.
    if (mDecrease && distributor.Get() == static_cast<LNotificationDistributor*>(mDecrease.Get()))
        OnValueChange(GetValue() - mLineStep);
    else if (mIncrease && distributor.Get() == static_cast<LNotificationDistributor*>(mIncrease.Get()))
        OnValueChange(GetValue() + mLineStep);
    return NH_HANDLED;
}

NHRESULT LScrollbar::OnBarKey(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    auto* key = notification ? dynamic_cast<LSiblingKeyParam*>(notification->GetParameter().Get()) : nullptr;
    // A bar that is not shown leaves the key unanswered, so it cannot scroll unseen.
    if (key == nullptr || !IsShown(true))
        return NH_FORWARD_TO_BASE;
    const KeyOrientation own = mVertical != 0 ? VerticalBar : HorizontalBar;
    for (const BarKey& entry : BarKeys)
    {
        if ((entry.orientation != EitherBar && entry.orientation != own) ||
            !KeyCode(entry.virtualKey, 0).Matches(key->mKey))
            continue;
        const double value = GetValue();
        switch (entry.step)
        {
        case KeyStep::LineBack:
            OnValueChange(value - mLineStep);
            break;
        case KeyStep::LineOn:
            OnValueChange(value + mLineStep);
            break;
        case KeyStep::PageBack:
            OnValueChange(value - mPageStep);
            break;
        case KeyStep::PageOn:
            OnValueChange(value + mPageStep);
            break;
        case KeyStep::Start:
            OnValueChange(0.0);
            break;
        case KeyStep::End:
            OnValueChange(1.0);
            break;
        }
        // Marks the key as taken; the sender reads this result, since the return value is the same
        // whether or not a key matched.
        key->mResult = 0;
        break;
    }
    // Base classes hear the key too.
    return NH_FORWARD_TO_BASE;
}
} // namespace QV
