// The combo slider: a control that drops down a panel part ("dropDownPanel") holding a slider
// ("slider") and shares one value with that slider. The control shows the value as a whole
// number in its own range; setting either side sets the other. The panel opens below or above
// the control, moved left when it would pass the top control's right edge; a panel the skin puts
// left of the top control stays there. The focus stays on the control when the panel opens.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/DropDownControl.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/Framework/Slider.h"

namespace QV
{
class LComboSlider : public LDropDownControl
{
    QV_DECLARE_CONTROL_HANDLER(LComboSlider);

public:
    LComboSlider(const ControlRCPtr& parent, const WideString& name);

    // The slider takes the value first, then the control. A NaN changes neither: the value held
    // is answered.
    double OnValueChange(double value) override;
    // The slider follows, and the text shows the value in the control's own range.
    void OnValueChanged() override;
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    // Down or Enter opens the closed panel, Escape closes the open one.
    LONG OnKeyPress(const RCPtr<LKeyParam>& key) override;
    // Escape the focused slider left unused closes the panel; other keys stop here.
    LONG OnKeyDown(const RCPtr<LKeyParam>& key) override;
    // A missing panel or slider leaves the control without drop-down or without a shared value;
    // it still initialises.
    HRESULT Initialize() override;
    HRESULT PostInitialize() override;

    bool IsDropDownShown() override { return IsPartShown(mDropDownPanel.Get()); }
    // E_FAIL without a panel; else 0.
    HRESULT ShowDropDown(bool show) override;
    ControlRCPtr GetDropDownControl() override { return ControlRCPtr(mDropDownPanel.Get()); }
    // At most the panel's present height.
    LONG GetDropDownHeight(double available) override;

    const PanelRCPtr& GetDropDownPanel() const { return mDropDownPanel; }
    // The panel's "slider" child, null without one.
    SliderRCPtr GetSlider() const;

protected:
    ~LComboSlider() override;

private:
    NHRESULT OnSliderValueChange(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);

    PanelRCPtr mDropDownPanel;
};

using ComboSliderRCPtr = RCPtr<LComboSlider>;
} // namespace QV
