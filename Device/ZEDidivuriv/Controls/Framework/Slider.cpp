/*
 * Implements a slider whose value is a fraction of the way between two hidden marker children,
 * with a thumb child standing at that place. Normally the value places the thumb; while the thumb
 * is dragged this is reversed, and values set from outside wait until release. Presses on the
 * track step the value toward the pointer, repeated from idle updates, while arrow keys and the
 * wheel step it in user units. Initialize finds or makes the thumb and connects its notifications,
 * and PostInitialize hides the markers and works out which point of the thumb a press aims with.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Slider.h"

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/ValueSteps.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace QV
{
namespace
{
constexpr const WCHAR* ThumbName = u"thumb";
constexpr const WCHAR* StartMarkerName = u"thumbStart";
constexpr const WCHAR* EndMarkerName = u"thumbEnd";

// Seconds of application time: the wait from the press to the first repeat, then the time between
// repeats.
constexpr double TrackRepeatDelay = 0.3;
constexpr double TrackRepeatInterval = 0.1;
// The countdown is a sum of clock differences; what rounding leaves of it is no time at all.
constexpr double StepTimeTolerance = 1e-9;

// These indices go to SelectLook, so a skin has to list its looks in this order.
constexpr LONG SliderNormalLook = 0;
constexpr LONG SliderFocusedLook = 1;
constexpr LONG SliderDisabledLook = 2;

// Focus on the slider or on something within it. Testing both bits together keeps a move of the
// focus from the slider to its thumb from counting as a loss.
constexpr ULONG FocusInside = ConditionBit::HasFocus | ConditionBit::ContainsFocus;

// Without a shell the clock stands at 0, so differences are 0 and a track press never repeats.
double SliderAppTime()
{
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetAppTime() : 0.0;
}

LControlFactory* Factory()
{
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetControlFactory() : nullptr;
}

// Gives null for a missing notification or a parameter of another kind. The pointer is borrowed
// from the notification and must not be kept after the handler returns.
const LConditionsParam* SliderConditionsOf(const ConstNotificationRCPtr& notification)
{
    return notification ? dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get()) : nullptr;
}

PointD PositionOf(const LControl& control)
{
    const RectD rect = control.GetRect();
    return {rect.x, rect.y};
}

// Thumb and markers go through the same rounding, so that their whole-pixel places can be compared
// for equality.
PointL RoundedPositionOf(const LControl& control)
{
    return PositionOf(control).ToPoint();
}

double Distance(const PointD& a, const PointD& b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LSlider, LPanel)

LSlider::LSlider(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name)
{
    // The slider takes its keys and draws its focus itself.
    SetHoldsNoFocus(false);
}

LSlider::~LSlider()
{
    mThumb = nullptr;
    mStartMarker = nullptr;
    mEndMarker = nullptr;
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LSlider::Initialize()
{
    if (LPanel::Initialize() < 0)
        return E_FAIL;
    // The handler must exist before WireThumb registers through it, and the start marker must be
    // found before a thumb can be made from it.
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LSlider>>(new LNotificationHandler<LSlider>(this));
    mEndMarker = GetChild(EndMarkerName);
    mStartMarker = GetChild(StartMarkerName);
    if (mStartMarker && !mThumb)
    {
        mThumb = GetChild(ThumbName);
        if (const RCPtr<LControlDescriptor> descriptor = mThumb ? nullptr : MakeThumbDescriptor())
        {
            try
            {
                // Factory() is not null here, because MakeThumbDescriptor gives a descriptor only
                // when it found a factory.
                mThumb = Factory()->CreateControl(descriptor, ControlRCPtr(this));
            }
            catch (const std::exception&)
            {
                // A thumb the skin cannot make leaves a slider without thumb behaviour.
                mThumb = nullptr;
            }
        }
        if (mThumb)
            WireThumb();
    }
    EndBoundsChange();
    SetValueRange(0, 127, LinearScale);
    // A press on the track counts as a drag at once, so that holding it repeats.
    SetDragThreshold(0);
    return S_OK;
}

// Describes a thumb that copies the start marker under the thumb's name, with a layout changed for
// free movement. Returns null without a factory, a start marker or a descriptor on that marker.
RCPtr<LControlDescriptor> LSlider::MakeThumbDescriptor() const
{
    LControlFactory* factory = Factory();
    if (factory == nullptr || !mStartMarker || !mStartMarker->GetDescriptor())
        return nullptr;
    const RCPtr<LLayoutDescriptor>& source = mStartMarker->GetLayout();
    // The layout is cloned because the marker goes on using its own; the changes below must not
    // reach it.
    RCPtr<LLayoutDescriptor> layout = source ? source->Clone() : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    layout->xDocked = false;
    layout->yDocked = false;
    // Clearing the anchor and the relative part leaves absOffset to place the thumb's corner, and
    // absOffset is the one field that UpdateThumbPosition and OnThumbMove write.
    for (LayoutReference* position : {&layout->xPosition, &layout->yPosition})
    {
        position->anchor = 0;
        position->relOffset = 0;
    }
    layout->tabStop = 0;
    return factory->CloneChildDescriptor(mStartMarker->GetDescriptor(), layout, ThumbName);
}

// Needs both the thumb and the notification handler. The drag condition opens and closes a drag,
// and the moves in between shift the thumb. A thumb that is not a button is dragged as well, just
// without the pressed state.
void LSlider::WireThumb()
{
    mThumb->SetShown(true);
    mNotificationHandlerRCPtr->RegisterForNotification(&LSlider::OnThumbMove, mThumb, NID_MOUSE_MOVE);
    mNotificationHandlerRCPtr->RegisterForNotification(&LSlider::OnThumbDrag, mThumb,
                                                       NID_LEFT_DRAG_CONDITION_CHANGE);
    if (auto* button = dynamic_cast<IScrollBarButton*>(mThumb.Get()))
        button->SetKeepPressedWhileCaptured(true);
}

// Steps in for a child with the thumb's name that arrives without a descriptor and gives it one
// made from the start marker. Other children, and a thumb that comes before the marker is known,
// go to the base unchanged.
HRESULT LSlider::OnChildAttached(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor)
{
    if (!child || descriptor || child->GetName() != WideString(ThumbName))
        return LPanel::OnChildAttached(child, descriptor);
    const RCPtr<LControlDescriptor> made = MakeThumbDescriptor();
    if (!made)
        return LPanel::OnChildAttached(child, descriptor);
    const HRESULT result = LPanel::OnChildAttached(child, made);
    child->SetShown(true);
    return result;
}

// The markers are hidden but not released, because their rectangles still define the ends of the
// path.
HRESULT LSlider::PostInitialize()
{
    for (const ControlRCPtr& marker : {mStartMarker, mEndMarker})
        if (marker)
            marker->SetShown(false);
    if (mStartMarker)
    {
        const RectD rect = mStartMarker->GetRect();
        // By default a press aims with the middle of the marker: for one of 20 by 10 that is (10,
        // 5).
        mClickOffset = PointD(rect.width * 0.5, rect.height * 0.5).ToPoint();
        AxisPlacement placement;
        // A marker anchored away from its corner aims the track presses at its anchor.
        for (int axis = 0; axis < 2; ++axis)
        {
            if (mStartMarker->GetLayoutParams(axis, placement) != S_OK || placement.position.anchor == 0)
                continue;
            // An anchor of 1 on a marker 20 wide gives an offset of 20. An axis whose anchor is 0
            // keeps the middle.
            const double extent = axis == 0 ? rect.width : rect.height;
            (axis == 0 ? mClickOffset.x : mClickOffset.y) = SaturatedRound(placement.position.anchor * extent);
        }
    }
    EndBoundsChange();
    return S_OK;
}

// The base finishes first, so the thumb is placed from the markers as they stand after the change.
void LSlider::EndBoundsChange()
{
    LPanel::EndBoundsChange();
    if (!mThumb)
        mThumb = GetChild(ThumbName);
    UpdateThumbPosition();
}

double LSlider::OnValueChange(double value)
{
    // Moving the thumb now would pull it from under the pointer. The value is kept for OnThumbDrag
    // to apply at release, a later one replacing an earlier, and the caller gets the present value
    // back.
    if (mDragging)
    {
        mPendingValue = value;
        return GetValue();
    }
    return SetValueAndThumb(value);
}

// Skips the drag check of OnValueChange, so a drag can set the value through SyncValueFromThumb.
// The thumb stays put in that case, because UpdateThumbPosition returns at once while dragging.
double LSlider::SetValueAndThumb(double value)
{
    const double held = LControl::OnValueChange(value);
    UpdateThumbPosition();
    return held;
}

void LSlider::SyncValueFromThumb()
{
    if (!mThumb)
        return;
    const PointL at = RoundedPositionOf(*mThumb);
    SetValueAndThumb(PointToFraction(at.x, at.y));
}

void LSlider::UpdateThumbPosition()
{
    if (mDragging || !mThumb || !mStartMarker || !mEndMarker)
        return;
    double t = GetThumbFraction();
    // Undoes the squaring in PointToFraction: on a path of 100 pixels a fraction of 0.25 puts the
    // thumb at 50, and 50 reads back as 0.5 * 0.5 = 0.25. The lower bound keeps a negative
    // fraction out of the square root.
    if (mSquared)
        t = std::sqrt(std::max(t, 0.0));
    const PointL s = RoundedPositionOf(*mStartMarker);
    const PointL e = RoundedPositionOf(*mEndMarker);
    const LONG x = s.x + SaturatedRound((e.x - s.x) * t);
    const LONG y = s.y + SaturatedRound((e.y - s.y) * t);
    const PointL present = RoundedPositionOf(*mThumb);
    // A thumb already at its pixel is left alone, which saves a layout change for value changes
    // too small to see.
    if (x == present.x && y == present.y)
        return;
    AxisPlacement across;
    AxisPlacement down;
    if (mThumb->GetLayoutParams(0, across) != S_OK || mThumb->GetLayoutParams(1, down) != S_OK)
        return;
    across.position.absOffset = x;
    down.position.absOffset = y;
    mThumb->SetLayoutParams(across, down);
}

// Turns a pointer position in content coordinates into the nearest place for the thumb's corner on
// the straight path between the markers. The grab offset comes off first, so the thumb keeps its
// place under the pointer. Without a thumb or both markers the point is returned as given.
PointL LSlider::ConstrainToPath(LONG x, LONG y)
{
    if (!mThumb || !mStartMarker || !mEndMarker)
        return {x, y};
    x -= mGrabOffset.x;
    y -= mGrabOffset.y;
    // The path's kind is read from the same whole points the slant is computed from, so that
    // markers a fraction of a pixel apart never make a slope of 0 or infinity.
    const PointL s = RoundedPositionOf(*mStartMarker);
    const PointL e = RoundedPositionOf(*mEndMarker);
    const PointD thumb = PositionOf(*mThumb);
    if (s.x == e.x && s.y == e.y)
        return s;
    if (s.x == e.x)
    {
        x = static_cast<LONG>(std::trunc(thumb.x));
    }
    else if (s.y == e.y)
    {
        y = static_cast<LONG>(std::trunc(thumb.y));
    }
    else
    {
        // Drops a perpendicular onto the line y = m * x + c. For markers at (0, 0) and (100, 50),
        // m is 0.5 and c is 0; the point (50, 50) gives (50 + 100) / 2.5 = 60, and y becomes 30.
        // The division by m is why level and upright paths are handled apart.
        const float m = static_cast<float>(e.y - s.y) / static_cast<float>(e.x - s.x);
        const float c = static_cast<float>(s.y) - static_cast<float>(s.x) * m;
        const LONG projected = SaturatedRound((y + x / m - c) / (m + 1 / m));
        x = projected;
        y = SaturatedRound(projected * m + c);
    }
    // The end marker may lie left of or above the start, so the bounds are sorted before clamping.
    return {std::clamp(x, std::min(s.x, e.x), std::max(s.x, e.x)),
            std::clamp(y, std::min(s.y, e.y), std::max(s.y, e.y))};
}

// Measures the straight distance from the start marker as a share of the whole path: 50 of 200
// pixels is 0.25, or 0.0625 when squared. Without both markers it answers with the present
// fraction.
double LSlider::PointToFraction(LONG x, LONG y)
{
    if (!mStartMarker || !mEndMarker)
        return GetThumbFraction();
    const PointD s = PositionOf(*mStartMarker);
    const PointD e = PositionOf(*mEndMarker);
    const double length = Distance(s, e);
    const PointL sWhole = RoundedPositionOf(*mStartMarker);
    const PointL eWhole = RoundedPositionOf(*mEndMarker);
    // Markers less than a pixel apart are one point: no position on it says more than the value.
    if (length < 1.0 || (sWhole.x == eWhole.x && sWhole.y == eWhole.y))
        return GetThumbFraction();
    const double fraction = Distance(s, PointD(x, y)) / length;
    return mSquared ? fraction * fraction : fraction;
}

// Moves the value by at most one page step. With a value of 0.2 and a page step of 0.1, a target
// of 0.9 gives 0.3, and a target of 0.25 gives 0.25.
void LSlider::StepToward(const PointL& point)
{
    if (!mThumb || !mStartMarker)
        return;
    // Shifts the pointer by the click offset, so that the thumb's aiming point and not its corner
    // comes to the pointer.
    const PointL aim{point.x - mClickOffset.x, point.y - mClickOffset.y};
    const double target = PointToFraction(aim.x, aim.y);
    const PointD s = PositionOf(*mStartMarker);
    const double value = GetValue();
    // A step never passes the point.
    const bool back = Distance(s, PositionOf(*mThumb)) > Distance(s, PointD(aim.x, aim.y));
    SetValueAndThumb(back ? std::max(target, value - mPageStep) : std::min(target, value + mPageStep));
}

// Gives the pointer in the coordinates the markers and thumb are placed in: the cursor less the
// slider's screen origin and the look's client origin, plus the scroll offset. Local (30, 12) with
// a client origin of (2, 2) and a scroll of (0, 40) becomes (28, 50). "Over" is tested against the
// whole control. Without an input host it returns false and leaves both outputs untouched.
bool LSlider::PointerInContent(PointL& point, bool* over)
{
    auto* host = dynamic_cast<IInputHost*>(GetRootWindowRef().Get());
    if (host == nullptr)
        return false;
    const PointL cursor = host->GetCursorPos();
    const PointD origin = GetScreenOffset();
    const PointD local(cursor.x - origin.x, cursor.y - origin.y);
    if (over != nullptr)
        *over = local.x >= 0 && local.y >= 0 && local.x < GetWidth() && local.y < GetHeight();
    const RCPtr<LLook> look = GetLookAt(GetActiveLookIndex());
    const RectL content = look ? look->GetClientRect() : RectL{};
    const PointD scroll = GetScrollOffset();
    point = PointD(local.x - content.x + scroll.x, local.y - content.y + scroll.y).ToPoint();
    return true;
}

void LSlider::Announce(const WCHAR* id, const RCPtr<LRefCountedObject>& parameter)
{
    Distribute(LNotification::Create(id, parameter));
}

// Pairs the idle request made when the press began with exactly one release; the flag makes a
// second call harmless.
void LSlider::StopTrackPress()
{
    if (!mTrackPressed)
        return;
    mTrackPressed = false;
    ReleaseIdleUpdate();
}

void LSlider::OnConditionsChanged(const LConditionsParam& conditions)
{
    LPanel::OnConditionsChanged(conditions);
    // Comparing the flags with the previous ones finds the bits that changed, so that a condition
    // which merely persists starts nothing again.
    const ULONG set = conditions.mFlags & ~conditions.mPreviousFlags;
    const ULONG cleared = conditions.mPreviousFlags & ~conditions.mFlags;
    if ((set & ConditionBit::LeftDragging) != 0 && IsEnabled(true) && !mTrackPressed)
    {
        mTrackPressed = true;
        RequestIdleUpdate();
        mLastStepTime = SliderAppTime();
        mStepCountdown = TrackRepeatDelay;
    }
    else if ((cleared & ConditionBit::LeftDragging) != 0)
    {
        StopTrackPress();
    }

    const bool disabled = (conditions.mFlags & ConditionBit::Enabled) == 0;
    if ((cleared & FocusInside) != 0 && (conditions.mFlags & FocusInside) == 0)
    {
        // The release of a held key may go to whoever has the focus next, so the end of the key
        // change is announced here, without a key, to match the earlier start.
        if (mKeyHeld)
        {
            mKeyHeld = false;
            Announce(NID_VALUE_CHANGE_KEY_UP, nullptr);
        }
        SelectLook(disabled ? SliderDisabledLook : SliderNormalLook);
    }
    else if ((set & FocusInside) != 0 && (conditions.mPreviousFlags & FocusInside) == 0)
    {
        SelectLook(SliderFocusedLook);
    }
    else if (((set | cleared) & ConditionBit::Enabled) != 0)
    {
        SelectLook(disabled
                       ? SliderDisabledLook
                       : ((conditions.mFlags & FocusInside) != 0 ? SliderFocusedLook : SliderNormalLook));
    }
}

// Repeats the step while the track is held and the pointer is over the slider. With the pointer
// elsewhere it returns before the clock is read, so that time counts at the next update over the
// slider and can bring a step at once.
void LSlider::OnIdleUpdate()
{
    LPanel::OnIdleUpdate();
    if (!mTrackPressed || !IsEnabled(true))
        return;
    PointL pointer;
    bool over = false;
    if (!PointerInContent(pointer, &over) || !over)
        return;
    const double now = SliderAppTime();
    mStepCountdown -= now - mLastStepTime;
    mLastStepTime = now;
    if (mStepCountdown > StepTimeTolerance)
        return;
    // The countdown starts afresh and carries no debt over: a gap of 0.35 seconds gives one step,
    // not three.
    mStepCountdown = TrackRepeatInterval;
    StepToward(pointer);
}

void LSlider::OnBeforeLeftClick()
{
    LPanel::OnBeforeLeftClick();
    PointL pointer;
    if (PointerInContent(pointer))
        StepToward(pointer);
}

// Releases are handled here too. Returning 0 means the key was used, and a null key gives 1. While
// an arrow is held, each repeat steps the value, but the start is announced once, guarded by
// mKeyHeld.
LONG LSlider::OnKeyDown(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    if (ValueSteps::IsArrowRelease(key->mKey))
    {
        mKeyHeld = false;
        Announce(NID_VALUE_CHANGE_KEY_UP, RCPtr<LRefCountedObject>(key.Get()));
        return 0;
    }
    const double step = ValueSteps::PlainArrowStep(key->mKey);
    if (step == 0)
        return LPanel::OnKeyDown(key);
    if (!mKeyHeld)
    {
        mKeyHeld = true;
        Announce(NID_VALUE_CHANGE_KEY_DOWN, RCPtr<LRefCountedObject>(key.Get()));
    }
    StepUserValue(step);
    return 0;
}

// Steps in user units and converts back. On a linear range of 0 to 127 a fraction of 0.5 is 63.5,
// and a step of 1 gives 64.5 / 127, about 0.508. Going through OnValueChange makes a step during a
// drag wait for the release.
void LSlider::StepUserValue(double step)
{
    if (step == 0)
        return;
    OnValueChange(ValueToFraction(FractionToValue(GetValue()) + step));
}

LONG LSlider::OnVerticalWheel(const LMouseWheelParam& event)
{
    StepUserValue(ValueSteps::WheelStepFor(event.mDirection));
    return 0;
}

LONG LSlider::OnHorizontalWheel(const LMouseWheelParam& event)
{
    StepUserValue(ValueSteps::WheelStepFor(event.mDirection));
    return 0;
}

NHRESULT LSlider::OnThumbDrag(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const LConditionsParam* conditions = SliderConditionsOf(notification);
    if (conditions == nullptr || !mThumb)
        return NH_FORWARD_TO_BASE;
    const ULONG set = conditions->mFlags & ~conditions->mPreviousFlags;
    const ULONG cleared = conditions->mPreviousFlags & ~conditions->mFlags;
    if ((set & ConditionBit::LeftDragging) != 0)
    {
        mDragging = true;
        const PointD thumb = PositionOf(*mThumb);
        // Remembers where on the thumb the press fell: a thumb at 40 pressed at 46 gives 6.
        // Without it the thumb's corner would jump to the pointer at the first move.
        mGrabOffset = PointD(conditions->mPointX - thumb.x, conditions->mPointY - thumb.y).ToPoint();
        // Minus one lies outside the fractions 0 to 1 and so marks that no value is waiting.
        mPendingValue = -1.0;
        const RCPtr<LHolder<bool>> capture(new LHolder<bool>());
        capture->SetValue(true);
        Announce(NID_VALUE_CHANGE_CAPTURE, capture);
    }
    else if ((cleared & ConditionBit::LeftDragging) != 0 && mDragging)
    {
        // The flag must fall before the waiting value is set, since UpdateThumbPosition does
        // nothing during a drag and the thumb would stay where it was dropped.
        mDragging = false;
        if (mPendingValue >= 0.0 && mPendingValue <= 1.0)
            SetValueAndThumb(mPendingValue);
        mPendingValue = -1.0;
        const RCPtr<LHolder<bool>> capture(new LHolder<bool>());
        capture->SetValue(false);
        Announce(NID_VALUE_CHANGE_CAPTURE, capture);
        if (mAnnounceAtRelease)
            Announce(NID_VALUE_CHANGE, LValueParam::Create(GetValue(), GetUserValue()));
    }
    return NH_FORWARD_TO_BASE;
}

NHRESULT LSlider::OnThumbMove(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const auto* pointer =
        notification ? dynamic_cast<const LPointWithModifiersParam*>(notification->GetParameter().Get()) : nullptr;
    if (!mDragging || pointer == nullptr || !mThumb)
        return NH_FORWARD_TO_BASE;
    // The thumb's own coordinates into the content the markers and the thumb are placed in.
    const PointL at = RoundedPositionOf(*mThumb);
    // With the thumb at 40 on a level path, a pointer at 9 within it and a grab offset of 6, the
    // corner goes to 40 + 9 - 6 = 43.
    const PointL target = ConstrainToPath(pointer->mX + at.x, pointer->mY + at.y);
    if (target.x == at.x && target.y == at.y)
        return NH_FORWARD_TO_BASE;
    AxisPlacement across;
    AxisPlacement down;
    if (mThumb->GetLayoutParams(0, across) != S_OK || mThumb->GetLayoutParams(1, down) != S_OK)
        return NH_FORWARD_TO_BASE;
    across.position.absOffset = target.x;
    down.position.absOffset = target.y;
    mThumb->SetLayoutParams(across, down);
    // The value is read back from the thumb, so this has to follow the layout change; before it,
    // the old place would be read.
    SyncValueFromThumb();
    return NH_FORWARD_TO_BASE;
}
} // namespace QV
