// A slider whose optional parts "lowRangeBounds" and "highRangeBounds" follow the centre of the
// thumb along its axis, for skins that shade the track on either side of it. Everything else
// about the parts comes from the skin. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/Slider.h"

namespace QV
{
class LCenteredSlider : public LSlider
{
    QV_DECLARE_CONTROL_HANDLER(LCenteredSlider);

public:
    LCenteredSlider(const ControlRCPtr& parent, const WideString& name);

    // The slider's initialisation, then the parts found and placed; E_FAIL when the slider's fails.
    HRESULT Initialize() override;
    // The slider's answer, after the parts followed the thumb.
    double SetValueAndThumb(double value) override;
    // The parts' absolute offset along the slider's axis becomes the thumb's centre; a slider
    // without thumb raises a runtime error. 0.
    virtual HRESULT SetBoundsPosFromThumbPos();

    const ControlRCPtr& GetLowRangeBounds() const { return mLowRangeBounds; }
    const ControlRCPtr& GetHighRangeBounds() const { return mHighRangeBounds; }

protected:
    ~LCenteredSlider() override;

private:
    NHRESULT OnThumbMove(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    void FollowOnAxis(int axis);

    ControlRCPtr mLowRangeBounds;
    ControlRCPtr mHighRangeBounds;
};

using CenteredSliderRCPtr = RCPtr<LCenteredSlider>;
} // namespace QV
