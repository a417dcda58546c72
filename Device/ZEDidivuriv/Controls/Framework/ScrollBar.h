// A horizontal or vertical scroll bar: a track ("channel") with a draggable "thumb" inside it and
// optional step buttons "dec" and "inc", all children from the skin found by name. Its position is
// the control's value (0..1) in a range that defaults to 0..100. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"

namespace QV
{
class LScrollbar : public LControl
{
    QV_DECLARE_CONTROL_HANDLER(LScrollbar);

public:
    // Which part of the track a point lies in.
    enum TrackRegion : LONG
    {
        NoRegion = 0,
        BeforeThumb = 1,
        AfterThumb = 2,
    };

    LScrollbar(const ControlRCPtr& parent, const WideString& name);

    // While the thumb is dragged the value is kept for the release and the current one answered;
    // otherwise it is clamped, stored and the thumb follows.
    double OnValueChange(double value) override;
    // The value keeps its user units across the change; a refused range keeps the old one and
    // still applies the value again.
    HRESULT SetValueRange(double minimum, double maximum, LONG scaleKind) override;
    // Takes the track from the channel's look and places the thumb on it.
    void EndBoundsChange() override;
    // Pages again while the press in the track is held over its region.
    void OnIdleUpdate() override;
    HRESULT Initialize() override;
    HRESULT PostInitialize() override;

    // Steps and thumb size, set by the owner; after a new thumb size it calls UpdateThumbLength.
    double GetLineStep() const { return mLineStep; }
    void SetLineStep(double step) { mLineStep = step; }
    double GetPageStep() const { return mPageStep; }
    void SetPageStep(double step) { mPageStep = step; }
    double GetThumbSize() const { return mThumbSize; }
    void SetThumbSize(double size) { mThumbSize = size; }
    void UpdateThumbLength();
    void UpdateThumbPosition();

    bool IsVertical() const { return mVertical != 0; }
    void SetVertical(bool vertical) { mVertical = vertical ? 1 : 0; }
    double GetThumbLength() const { return mThumbLength; }
    double GetMinimumThumbLength() const { return mMinimumThumbLength; }
    double GetTrackLength() const { return mTrackEnd - mTrackStart; }
    LONG GetPressedRegion() const { return mPressedRegion; }
    bool IsDragging() const { return mDragging; }
    // The region at a coordinate along the axis, relative to the channel's look.
    LONG HitTrack(double along) const;

protected:
    ~LScrollbar() override;

private:
    NHRESULT OnChannelDrag(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    NHRESULT OnChannelHover(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    NHRESULT OnThumbDrag(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    NHRESULT OnThumbMove(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    NHRESULT OnArrowRepeat(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    NHRESULT OnBarKey(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);

    int Axis() const { return mVertical != 0 ? 1 : 0; }
    double ThumbPosition() const;
    void MoveThumbTo(double position);
    // One page towards the pressed region.
    void PageOnce();
    // The region under the root window's pointer; none when it is outside the channel.
    LONG RegionUnderPointer();
    void UpdatePressedLook();
    void ResetChannelLooks();
    void StopPaging();

    LONG mVertical = 1;
    ControlRCPtr mThumb;
    ControlRCPtr mChannel;
    ControlRCPtr mDecrease;
    ControlRCPtr mIncrease;
    double mLineStep = 0.02;
    double mPageStep = 0.2;
    double mThumbSize = 0.1;
    double mMinimumThumbLength = 10.0;
    double mThumbLength = 0;
    double mTrackStart = 0;
    double mTrackEnd = 0;
    double mTrackOrigin = 0;
    bool mDragging = false;
    PointL mGrabOffset;
    LONG mPressedRegion = NoRegion;
    // Whether the paging holds an idle-update request; given back once, at the release.
    bool mPagingHoldsIdle = false;
    double mRepeatInterval = 0.2;
    double mRepeatDelay = 0.4;
    double mLastRepeatTime = 0;
    double mRepeatCountdown = 0;
    // A value asked for during a drag, applied at the release.
    bool mHasPendingValue = false;
    double mPendingValue = 0;
    bool mKeysRegistered = false;
};

using ScrollbarRCPtr = RCPtr<LScrollbar>;
} // namespace QV
