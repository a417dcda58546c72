#include "Device/ZEDidivuriv/Controls/Framework/ComboSlider.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include <algorithm>
#include <cmath>

namespace QV
{
namespace
{
const WCHAR* const DropDownPanelPart = u"dropDownPanel";
const WCHAR* const SliderPart = u"slider";
// The value as the control shows it: a whole number.
const WCHAR* const ValueFormat = u"%0.0f";
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LComboSlider, LDropDownControl)

LComboSlider::LComboSlider(const ControlRCPtr& parent, const WideString& name) : LDropDownControl(parent, name) {}

LComboSlider::~LComboSlider()
{
    mNotificationHandlerRCPtr = nullptr;
}

SliderRCPtr LComboSlider::GetSlider() const
{
    return mDropDownPanel ? mDropDownPanel->GetPart<LSlider>(SliderPart) : SliderRCPtr();
}

HRESULT LComboSlider::Initialize()
{
    if (LDropDownControl::Initialize() < 0)
        return E_FAIL;
    mDropDownPanel = GetPart<LPanel>(DropDownPanelPart);
    if (!mDropDownPanel)
        return S_OK;
    ShowDropDown(false);
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LComboSlider>>(new LNotificationHandler<LComboSlider>(this));
    const SliderRCPtr slider = GetSlider();
    if (!slider)
        return S_OK;
    mNotificationHandlerRCPtr->RegisterForNotification(&LComboSlider::OnSliderValueChange, slider,
                                                       NID_VALUE_CHANGE);
    // Every drag ends with the slider's value, changed or not, so that owners hear the end.
    slider->SetAnnounceAtRelease(true);
    return S_OK;
}

HRESULT LComboSlider::PostInitialize()
{
    if (mDropDownPanel)
        ShowDropDown(false);
    return S_OK;
}

double LComboSlider::OnValueChange(double value)
{
    // A NaN is no value: it reaches neither this control nor the part it mirrors.
    if (std::isnan(value))
        return GetValue();
    const ControlRCPtr hold(this);
    if (const SliderRCPtr slider = GetSlider())
        slider->OnValueChange(value);
    return LDropDownControl::OnValueChange(value);
}

void LComboSlider::OnValueChanged()
{
    const ControlRCPtr hold(this);
    if (const SliderRCPtr slider = GetSlider())
        slider->OnValueChange(GetValue());
    SetText(WideString::Format(ValueFormat, FractionToValue(GetValue())));
}

NHRESULT LComboSlider::OnSliderValueChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    const ControlRCPtr hold(this);
    const SliderRCPtr slider = GetSlider();
    if (!slider)
        return NH_HANDLED;
    const double value = slider->GetValue();
    if (value != GetValue())
    {
        // The base's change: the slider holds the value already and is not set back.
        LDropDownControl::OnValueChange(value);
        return NH_HANDLED;
    }
    // The end of a drag that changed nothing here: owners still hear it from the control.
    Distribute(LNotification::Create(NID_VALUE_CHANGE, LValueParam::Create(GetValue(), FractionToValue(GetValue()))));
    return NH_HANDLED;
}

LONG LComboSlider::GetDropDownHeight(double available)
{
    const double height = mDropDownPanel ? std::min(available, mDropDownPanel->GetRect().height) : 0.0;
    return SaturatedRound(std::max(height, 0.0));
}

HRESULT LComboSlider::ShowDropDown(bool show)
{
    if (!mDropDownPanel)
        return E_FAIL;
    const ControlRCPtr hold(this);
    const PanelRCPtr panel = mDropDownPanel;
    if (!show)
    {
        panel->SetShown(false);
        return S_OK;
    }
    FitDropDownAcross(*panel, false);
    PlaceDropDown();
    panel->SetShown(true);
    return S_OK;
}

void LComboSlider::OnConditionsChanged(const LConditionsParam& conditions)
{
    const ControlRCPtr hold(this);
    LDropDownControl::OnConditionsChanged(conditions);
    SelectLook(ChooseDropDownLook(IsDropDownShown()));
}

LONG LComboSlider::OnKeyPress(const RCPtr<LKeyParam>& key)
{
    return OnDropDownKey(key);
}

LONG LComboSlider::OnKeyDown(const RCPtr<LKeyParam>& key)
{
    // Keys the slider left go no further than the control.
    return CloseOnEscape(key);
}
} // namespace QV
