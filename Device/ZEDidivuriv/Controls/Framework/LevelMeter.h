// A level meter: the level as a bar along the meter's long side, an optional peak bar and an
// optional clip light that may latch until clicked. The meter draws nothing of its own; it sizes,
// shows and hides the skin's parts "activeOverlay", "peakLo" (with "peakHi" marking where a full
// peak ends) and "clipButton". Peak hold and decay are the caller's: it passes the peak to show.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

namespace QV
{
class LLevelMeter : public LControl
{
    QV_DECLARE_CONTROL_HANDLER(LLevelMeter);

public:
    LLevelMeter(const ControlRCPtr& parent, const WideString& name);

    // A value set from outside shows that level with the peak bar hidden.
    void OnValueChanged() override;
    // Finds the parts. The result of the base's.
    HRESULT Initialize() override;
    // Fixes the orientation (vertical only when taller than wide), records where the peak parts
    // lie, hides the parts and shows the current value. 0.
    HRESULT PostInitialize() override;

    // ShowLevels with the stored clip counter: the clip light goes out unless it latches.
    void SetLevels(double level, double peak);
    // A clip counter that differs from the stored one lights the clip light; the same one puts it
    // out unless it latches. Level and peak are fractions of the bars' full lengths. 0.
    HRESULT ShowLevels(double level, double peak, LONG clipCount);
    // The clip light goes out; latched, it stays lit until clicked. E_FAIL without a clip light.
    HRESULT SetClipLatching(bool on);
    bool IsClipLit() const;
    LONG GetClipCount() const { return mClipCount; }
    void SetClipCount(LONG count) { mClipCount = count; }
    bool IsVertical() const { return mVertical != 0; }
    bool IsLatching() const { return mLatching; }

protected:
    ~LLevelMeter() override;

private:
    // A click on a lit light puts it out and sends "NID_CLIPLIGHT_UNLATCHED". Answers handled.
    NHRESULT OnClipButtonClick(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
    int Axis() const { return mVertical != 0 ? 1 : 0; }

    LONG mClipCount = 0;
    bool mLatching = false;
    PointD mPeakLoOrigin;
    PointD mPeakHiOrigin;
    PanelRCPtr mPeakLo;
    PanelRCPtr mActiveOverlay;
    ControlRCPtr mClipButton;
    // Set while ShowLevels changes the meter's own value, so that the change is not shown again.
    bool mInUpdate = false;
    LONG mVertical = 0;
};

using LevelMeterRCPtr = RCPtr<LLevelMeter>;
} // namespace QV
