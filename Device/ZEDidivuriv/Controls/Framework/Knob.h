// A rotary control drawn as a film strip: each look is one frame and the value selects the frame.
// It turns by a linear drag (right or up increases; finer with Shift) or, given start and end
// angles, by a radial drag that follows the pointer's angle round the centre; also by the arrow
// keys and the wheel. Values set from outside during a drag wait for its end. User-interface
// thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"

namespace QV
{
class LKnob : public LControl
{
public:
    LKnob(const ControlRCPtr& parent, const WideString& name);

    // During a left drag the fraction waits for the release and the current one is answered.
    double OnValueChange(double value) override;
    // The frame of the value alone shows.
    void OnValueChanged() override;
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    // The drag gesture.
    LONG OnPointerMove(const LPointWithModifiersParam& event) override;
    LONG OnVerticalWheel(const LMouseWheelParam& event) override;
    LONG OnHorizontalWheel(const LMouseWheelParam& event) override;
    // The arrow keys step a user unit; 0 consumed, 1 travels on.
    LONG OnKeyPress(const RCPtr<LKeyParam>& key) override;
    // Reads the gesture's create parameters and sets the range 0..127.
    HRESULT Initialize() override;
    // Counts the frames and settles the variant looks, the linear full range and the centre.
    HRESULT PostInitialize() override;

    bool IsRadial() const { return mRadial; }
    LONG GetLinearFullRange() const { return mLinearFullRange; }
    double GetStartAngle() const { return mStartAngle; }
    double GetEndAngle() const { return mEndAngle; }
    double GetFineMultiplier() const { return mFineMultiplier; }
    LONG GetFrameCount() const { return mFrameCount; }
    PointL GetCentre() const { return mCentre; }
    LONG GetFocusedLook() const { return mFocusedLook; }
    LONG GetDisabledLook() const { return mDisabledLook; }

protected:
    ~LKnob() override = default;

private:
    void LinearGesture(const PointL& point);
    void RadialGesture(const PointL& point);
    // Every frame shows the variant look's image, or its own again for -1.
    void ShowVariant(LONG variant);
    void StepUserValue(double step);
    void Announce(const WCHAR* id, const RCPtr<LRefCountedObject>& parameter);

    bool mRadial = false;
    // Pixels of pointer travel for the whole range; 0 until PostInitialize derives it.
    LONG mLinearFullRange = 0;
    // Degrees clockwise from straight up, in [0, 360).
    double mStartAngle = 0;
    double mEndAngle = 0;
    double mFineMultiplier = 0;
    LONG mFrameCount = 0;
    // Control coordinates of the last pointer position and of the one before it.
    PointL mLastPoint{0, 0};
    PointL mPreviousPoint{0, 0};
    PointL mCentre{0, 0};
    // A fraction set from outside during a drag; -1 for none.
    double mParkedValue = -1.0;
    LONG mFocusedLook = -1;
    LONG mDisabledLook = -1;
    bool mKeyChangeRunning = false;
};

using KnobRCPtr = RCPtr<LKnob>;
} // namespace QV
