/*
 * Turns drags, arrow keys, the wheel and values from code into a fraction from 0 to 1, and shows
 * the frame that belongs to it. Initialize reads the parameters, and PostInitialize then derives
 * what depends on the looks. The gestures hand their fraction straight to LControl::OnValueChange,
 * while the knob's own override parks a value that arrives during a left drag. OnConditionsChanged
 * opens and closes the drag, applies the parked value at its end and switches the frames to the
 * focused or disabled image.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Knob.h"

#include "Device/ZEDidivuriv/Controls/Framework/ValueSteps.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace QV
{
namespace
{
constexpr const WCHAR* LinearFullRangeParam = u"LINEAR_GESTURE_FULL_RANGE";
constexpr const WCHAR* StartAngleParam = u"RADIAL_GESTURE_START_ANGLE";
constexpr const WCHAR* EndAngleParam = u"RADIAL_GESTURE_END_ANGLE";
constexpr const WCHAR* FineMultiplierParam = u"FINE_ADJUST_MULTIPLIER";

constexpr double DefaultFineMultiplier = 0.25;
// The full range a linear knob derives is about this many pixels, a whole number per frame.
constexpr double DerivedFullRange = 128.0;
constexpr ULONG ShiftKey = 0x10;

// Brought into [0, 360); a number that is none counts as 0.
double NormalisedAngle(double degrees)
{
    if (!std::isfinite(degrees))
        return 0;
    // The remainder keeps the sign of its input, so -225 stays -225 here and becomes 135 below.
    double angle = std::fmod(degrees, 360.0);
    if (angle < 0)
        angle += 360.0;
    // A tiny negative remainder plus 360 can round to exactly 360, which would break the half-open
    // range.
    return angle >= 360.0 ? 0.0 : angle;
}

bool ShiftHeld()
{
    const IApplicationShell* shell = GetApplicationShell();
    // Without a shell the key counts as up, so the drag is coarse.
    if (shell == nullptr)
        return false;
    bool down = false;
    bool toggled = false;
    shell->GetKeyState(ShiftKey, down, toggled);
    return down;
}
} // namespace

LKnob::LKnob(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

HRESULT LKnob::Initialize()
{
    const HRESULT result = LControl::Initialize();
    if (result < 0)
        return result;
    // Text that is no number reads as 0, the same as a missing parameter. For the full range 0
    // means derive it later, and for the multiplier it means the default.
    WideString text;
    if (GetCreateParam(LinearFullRangeParam, text))
        mLinearFullRange = std::atoi(text.ToNarrow().GetBuffer());
    if (GetCreateParam(StartAngleParam, text))
        mStartAngle = std::atof(text.ToNarrow().GetBuffer());
    if (GetCreateParam(EndAngleParam, text))
        mEndAngle = std::atof(text.ToNarrow().GetBuffer());
    if (GetCreateParam(FineMultiplierParam, text))
        mFineMultiplier = std::atof(text.ToNarrow().GetBuffer());
    // This must precede the normalising. An end angle of 360 makes the knob radial, yet it becomes
    // 0 on the next lines and could no longer be told from an unset one.
    mRadial = mStartAngle != 0 || mEndAngle != 0;
    mStartAngle = NormalisedAngle(mStartAngle);
    mEndAngle = NormalisedAngle(mEndAngle);
    if (mFineMultiplier == 0)
        mFineMultiplier = DefaultFineMultiplier;
    SetValueRange(0, 127, LinearScale);
    return result;
}

HRESULT LKnob::PostInitialize()
{
    const LONG count = static_cast<LONG>(GetLookCount());
    mFrameCount = 0;
    // The first empty look ends the film strip. With looks at 0 to 3 and a gap at 4, the count is
    // 4, the focused look is at 5 and the disabled one at 6.
    while (mFrameCount < count && GetLookAt(mFrameCount))
        ++mFrameCount;
    const auto present = [&](LONG index) { return index < count && GetLookAt(index) ? index : -1; };
    mFocusedLook = present(mFrameCount + 1);
    mDisabledLook = present(mFrameCount + 2);
    // Focus or a disabled state may already hold before the looks are known, and no change would
    // report it later. The disabled look comes second, so it wins when both hold.
    if (mFocusedLook >= 0 && HasFocus())
        ShowVariant(mFocusedLook);
    if (mDisabledLook >= 0 && !IsEnabled(true))
        ShowVariant(mDisabledLook);
    // Rounding the pixels per frame makes the range a multiple of the frame count. Ten frames give
    // 12.8, rounded to 13, and so 130. A range given as a parameter is kept, even a negative one.
    if (!mRadial && mLinearFullRange == 0 && mFrameCount > 0)
        mLinearFullRange = mFrameCount * SaturatedRound(DerivedFullRange / mFrameCount);
    if (const RCPtr<LLook> look = GetLookAt(-1))
        mCentre = PointL{look->GetSize().width / 2, look->GetSize().height / 2};
    else
        mCentre = PointL{static_cast<LONG>(GetWidth() / 2), static_cast<LONG>(GetHeight() / 2)};
    return S_OK;
}

void LKnob::ShowVariant(LONG variant)
{
    // For -1 the image stays null, and setting null is what brings a frame's own picture back.
    const RCPtr<LLook> source = variant >= 0 ? GetLookAt(variant) : nullptr;
    const ConstRCPtr<LVisualPart> image = source ? source->GetClientPart() : nullptr;
    for (LONG frame = 0; frame < mFrameCount; ++frame)
        if (const RCPtr<LLook> look = GetLookAt(frame))
            look->SetClientImage(image, true);
    InvalidateRect(ControlArea{0, 0, GetWidth(), GetHeight()}, true);
}

double LKnob::OnValueChange(double value)
{
    if (IsDragging(MouseButton::Left))
    {
        // A later value overwrites an earlier one, so the release applies the last. Callers
        // receive the unchanged current fraction.
        mParkedValue = value;
        return GetValue();
    }
    return LControl::OnValueChange(value);
}

void LKnob::OnValueChanged()
{
    // A knob without frames has nothing to select.
    if (mFrameCount > 0)
        SelectLook(SaturatedRound((mFrameCount - 1) * GetValue()));
}

void LKnob::Announce(const WCHAR* id, const RCPtr<LRefCountedObject>& parameter)
{
    Distribute(LNotification::Create(id, parameter));
}

void LKnob::OnConditionsChanged(const LConditionsParam& conditions)
{
    // Comparing the flags with the previous ones leaves just the changes, so a condition that
    // merely persists triggers nothing.
    const ULONG set = conditions.mFlags & ~conditions.mPreviousFlags;
    const ULONG cleared = conditions.mPreviousFlags & ~conditions.mFlags;
    if ((set & ConditionBit::LeftDragging) != 0)
    {
        // Taking off the knob's origin puts the press in the same coordinates as mCentre and the
        // later pointer points.
        const RectD rect = GetRect();
        const PointL press = PointD(conditions.mPointX - rect.x, conditions.mPointY - rect.y).ToPoint();
        mLastPoint = press;
        mPreviousPoint = press;
        if (mRadial)
            RadialGesture(press);
        mParkedValue = -1.0;
        const RCPtr<LHolder<bool>> capture(new LHolder<bool>());
        capture->SetValue(true);
        Announce(NID_VALUE_CHANGE_CAPTURE, capture);
    }
    else if ((cleared & ConditionBit::LeftDragging) != 0)
    {
        // The base is called directly so that the value cannot be parked again. It goes before the
        // capture notice, so listeners hear of the new value while the capture still stands. The
        // -1 for none fails the range test.
        if (mParkedValue >= 0.0 && mParkedValue <= 1.0)
            LControl::OnValueChange(mParkedValue);
        mParkedValue = -1.0;
        const RCPtr<LHolder<bool>> capture(new LHolder<bool>());
        capture->SetValue(false);
        Announce(NID_VALUE_CHANGE_CAPTURE, capture);
    }
    else if ((cleared & ConditionBit::HasFocus) != 0 && mKeyChangeRunning)
    {
        // When focus goes while an arrow is held, the key-up is announced here, without a key as
        // parameter, so that a key-down is not left open.
        mKeyChangeRunning = false;
        Announce(NID_VALUE_CHANGE_KEY_UP, nullptr);
    }
    if (((set | cleared) & ConditionBit::HasFocus) != 0 && mFocusedLook >= 0)
        ShowVariant((set & ConditionBit::HasFocus) != 0 ? mFocusedLook : -1);
    if (((set | cleared) & ConditionBit::Enabled) != 0 && mDisabledLook >= 0)
        ShowVariant((cleared & ConditionBit::Enabled) != 0 ? mDisabledLook : -1);
}

LONG LKnob::OnPointerMove(const LPointWithModifiersParam& event)
{
    if (!IsDragging(MouseButton::Left))
        return 1;
    const PointL point{event.mX, event.mY};
    if (mRadial)
        RadialGesture(point);
    else
        LinearGesture(point);
    return 0;
}

void LKnob::LinearGesture(const PointL& point)
{
    // Without frames or with a full range of a pixel or none, the drag has no steps to land on.
    if (mFrameCount <= 0 || mLinearFullRange <= 1)
        return;
    const bool fine = ShiftHeld();
    LONG dx = point.x - mLastPoint.x;
    LONG dy = point.y - mLastPoint.y;
    // The trend spans the last two moves, with right and up positive. After (10, 100) and (20,
    // 100), a move to (25, 106) has a trend of 15 - 6 = 9. The 6 down are therefore dropped and
    // the 5 right count.
    const LONG trend = (point.x - mPreviousPoint.x) - (point.y - mPreviousPoint.y);
    // A diagonal move that pulls the axes against each other keeps the dominant trend.
    if (dx > 0 && dy > 0)
    {
        if (trend > 0 && dy > dx)
            dy = 0;
        else if (trend < 0 && dx > dy)
            dx = 0;
    }
    else if (dx < 0 && dy < 0)
    {
        // Both are negative here, so dy > dx means the leftward part is the longer one. With an
        // upward trend it is dropped.
        if (trend > 0 && dy > dx)
            dx = 0;
        else if (trend < 0 && dx > dy)
            dy = 0;
    }
    const double multiplier = fine ? mFineMultiplier : 1.0;
    // A range of 130 gives 129 coarse steps, and a multiplier of 0.25 gives 130 / 0.25 - 1 = 519
    // fine ones.
    const double steps = fine ? mLinearFullRange / mFineMultiplier - 1 : mLinearFullRange - 1.0;
    // The negated test also catches a NaN, and a negative or very large multiplier that leaves no
    // positive step count.
    if (!(steps > 0) || !std::isfinite(steps))
        return;
    const double delta = static_cast<double>(dx - dy) / (mLinearFullRange - 1) * multiplier;
    const double fraction = std::clamp(GetValue() + delta, 0.0, 1.0);
    // The fraction lands on a whole step. The drag's own value must bypass the override, which
    // would park it.
    LControl::OnValueChange(RoundHalfAway(fraction * steps) / steps);
    mPreviousPoint = mLastPoint;
    mLastPoint = point;
}

void LKnob::RadialGesture(const PointL& point)
{
    const double dx = point.x - mCentre.x;
    const double dy = point.y - mCentre.y;
    // The centre has no angle, so the value stays.
    if (dx == 0 && dy == 0)
        return;
    // With y growing downwards, atan2 runs clockwise from the right. The quarter turn moves zero
    // to the top, so a pointer straight right reads 90.
    double angle = (std::atan2(dy, dx) + std::numbers::pi / 2) * 180.0 / std::numbers::pi;
    if (angle < 0)
        angle += 360.0;
    if (angle >= 360.0)
        angle -= 360.0;
    const double start = mStartAngle;
    // Start and end are unrolled into one rising span. From 225 to 135 becomes 225 to 495, a sweep
    // of 270, and a pointer at 0 counts as 360, which gives 135 / 270 = 0.5. The gap's middle is
    // then 540, so 170 (530) means the end and 190 (550) the start.
    const double end = start >= mEndAngle ? mEndAngle + 360.0 : mEndAngle;
    if (start >= angle)
        angle += 360.0;
    double fraction = 0;
    if (start <= angle && angle <= end)
    {
        fraction = (angle - start) / (end - start);
        if (fraction < 0 || fraction > 1)
            return;
    }
    else
    {
        // In the gap: the half next to the end means the end.
        fraction = angle <= end + (start + 360.0 - end) / 2 ? 1.0 : 0.0;
    }
    LControl::OnValueChange(fraction);
}

void LKnob::StepUserValue(double step)
{
    // This goes through the override, so a key or wheel step during a left drag is parked like a
    // value from code.
    OnValueChange(ValueToFraction(FractionToValue(GetValue()) + step));
}

LONG LKnob::OnKeyPress(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    if (ValueSteps::IsArrowRelease(key->mKey))
    {
        mKeyChangeRunning = false;
        Announce(NID_VALUE_CHANGE_KEY_UP, RCPtr<LRefCountedObject>(key.Get()));
        return 0;
    }
    const double step = ValueSteps::PlainArrowStep(key->mKey);
    if (step == 0)
        return 1;
    // A held key repeats its press, but the key-down is announced once until the release or a loss
    // of focus.
    if (!mKeyChangeRunning)
    {
        mKeyChangeRunning = true;
        Announce(NID_VALUE_CHANGE_KEY_DOWN, RCPtr<LRefCountedObject>(key.Get()));
    }
    StepUserValue(step);
    return 0;
}

LONG LKnob::OnVerticalWheel(const LMouseWheelParam& event)
{
    if (const double step = ValueSteps::WheelStepFor(event.mDirection); step != 0)
        StepUserValue(step);
    return 0;
}

LONG LKnob::OnHorizontalWheel(const LMouseWheelParam& event)
{
    if (const double step = ValueSteps::WheelStepFor(event.mDirection); step != 0)
        StepUserValue(step);
    return 0;
}
} // namespace QV
