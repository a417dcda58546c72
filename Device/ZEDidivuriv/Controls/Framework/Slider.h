// A value set by a thumb that travels the straight path between two marker children,
// "thumbStart" (value 0) and "thumbEnd" (value 1), at any slant; also by presses on the track
// beside the thumb, the arrow keys and the wheel. The thumb is a copy of the start marker made at
// initialisation. User-interface thread only; track repeats run from the idle pass on the
// application clock.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

#include <utility>

namespace QV
{
class LSlider : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LSlider);

public:
    LSlider(const ControlRCPtr& parent, const WideString& name);

    // During a drag the value waits for the release (the thumb stays under the pointer);
    // otherwise SetValueAndThumb.
    double OnValueChange(double value) override;
    // Takes the child "thumb" when it has none yet, then places it.
    void EndBoundsChange() override;
    // Track presses, the key-up on focus loss and the looks: 0 normal, 1 focus inside, 2 disabled.
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    // A user unit up or down; always handled.
    LONG OnVerticalWheel(const LMouseWheelParam& event) override;
    LONG OnHorizontalWheel(const LMouseWheelParam& event) override;
    // Every release over the track steps once toward the pointer.
    void OnBeforeLeftClick() override;
    // The arrow keys the thumb passes on; other keys go to the panel.
    LONG OnKeyDown(const RCPtr<LKeyParam>& key) override;
    void OnIdleUpdate() override;
    HRESULT Initialize() override;
    // A thumb kept by a new application of the skin, which has no descriptor for it, is made
    // from the start marker again.
    HRESULT OnChildAttached(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor) override;
    HRESULT PostInitialize() override;

    // The value through the base (clamped, announced when changed), then the thumb; answers the
    // value held.
    virtual double SetValueAndThumb(double value);
    virtual void SyncValueFromThumb();
    // Nothing during a drag.
    virtual void UpdateThumbPosition();
    // A pointer point, less the grab offset, brought onto the path between the markers.
    virtual PointL ConstrainToPath(LONG x, LONG y);
    // The value a thumb position stands for, not clamped; the value itself when the markers are
    // less than a pixel apart.
    virtual double PointToFraction(LONG x, LONG y);
    virtual double GetThumbFraction() { return GetValue(); }

    // Set by owners.
    double GetPageStep() const { return mPageStep; }
    void SetPageStep(double step) { mPageStep = step; }
    bool IsSquared() const { return mSquared; }
    // Turned on, the thumb moves at once to where the square root of the value puts it.
    void SetSquared(bool squared)
    {
        const bool was = std::exchange(mSquared, squared);
        if (squared && !was)
            UpdateThumbPosition();
    }
    // "NID_VALUE_CHANGE" at the end of every drag, changed or not.
    bool AnnouncesAtRelease() const { return mAnnounceAtRelease; }
    void SetAnnounceAtRelease(bool announce) { mAnnounceAtRelease = announce; }

    const ControlRCPtr& GetThumb() const { return mThumb; }
    bool IsDraggingThumb() const { return mDragging; }
    bool IsTrackPressed() const { return mTrackPressed; }
    PointL GetClickOffset() const { return mClickOffset; }

protected:
    ~LSlider() override;

private:
    NHRESULT OnThumbDrag(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    NHRESULT OnThumbMove(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);

    // The thumb's descriptor: the start marker's under the name "thumb", placed by its absolute
    // offsets alone.
    RCPtr<LControlDescriptor> MakeThumbDescriptor() const;
    void WireThumb();
    // One page step toward a point in the slider's content coordinates.
    void StepToward(const PointL& point);
    // The root window's pointer in the slider's content coordinates, and whether it lies over
    // the slider; false without a window.
    bool PointerInContent(PointL& point, bool* over = nullptr);
    void Announce(const WCHAR* id, const RCPtr<LRefCountedObject>& parameter);
    void StopTrackPress();
    // The value in user units moves by the step, within the range.
    void StepUserValue(double step);

    ControlRCPtr mThumb;
    ControlRCPtr mStartMarker;
    ControlRCPtr mEndMarker;
    bool mDragging = false;
    PointL mGrabOffset{0, 0};
    double mPageStep = 0.1;
    bool mTrackPressed = false;
    double mLastStepTime = 0;
    double mStepCountdown = 0;
    // A value set from outside during a drag; -1 for none.
    double mPendingValue = -1.0;
    bool mAnnounceAtRelease = false;
    bool mKeyHeld = false;
    bool mSquared = false;
    // The thumb's point that a track press aims at, in thumb pixels.
    PointL mClickOffset{0, 0};
};

using SliderRCPtr = RCPtr<LSlider>;
} // namespace QV
