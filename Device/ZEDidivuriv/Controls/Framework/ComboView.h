// The combo view: a control that drops down a scroll view part ("view") and shares one value
// with it. The control shows the value as a whole number in its own range; setting either side
// sets the other. The view opens below or above the control, moved across so that it stays
// inside the top control. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/DropDownControl.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"

namespace QV
{
class LComboView : public LDropDownControl
{
    QV_DECLARE_CONTROL_HANDLER(LComboView);

public:
    LComboView(const ControlRCPtr& parent, const WideString& name);

    // The view takes the value first, then the control. A NaN changes neither: the value held is
    // answered.
    double OnValueChange(double value) override;
    // The view follows, and the text shows the value in the control's own range.
    void OnValueChanged() override;
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    WideString GetLookName(ULONG index) override;
    // A missing view leaves the control without drop-down; it still initialises.
    HRESULT Initialize() override;

    bool IsDropDownShown() override { return IsPartShown(mView.Get()); }
    // E_FAIL without a view; else 0.
    HRESULT ShowDropDown(bool show) override { return ShowView(show); }
    ControlRCPtr GetDropDownControl() override { return ControlRCPtr(mView.Get()); }
    // At most the view's present height.
    LONG GetDropDownHeight(double available) override;

    // E_FAIL without a view; else 0.
    virtual HRESULT ShowView(bool show);

    const ScrollViewRCPtr& GetView() const { return mView; }

protected:
    ~LComboView() override;

private:
    NHRESULT OnViewValueChange(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);

    ScrollViewRCPtr mView;
};

using ComboViewRCPtr = RCPtr<LComboView>;
} // namespace QV
