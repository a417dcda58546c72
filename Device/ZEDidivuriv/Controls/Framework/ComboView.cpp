/*
 * Keeps a control and the scroll view it drops down on one value. A value set on the control goes
 * to the view and then to the base; a change made in the view comes back as a notification and
 * goes to the base alone, which avoids setting the view again from there. Without a view the value
 * still works and opening fails.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ComboView.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace QV
{
namespace
{
const WCHAR* const ViewPart = u"view";
// The value as the control shows it: a whole number.
const WCHAR* const ComboViewValueFormat = u"%0.0f";

// The position is the look index, so the order must match the numbers ChooseDropDownLook answers:
// 4 is open, 6 disabled.
const WCHAR* const ComboViewLookNames[] = {
    u"COMBO_VIEW_CLOSED",       u"COMBO_VIEW_CLOSED_FOCUSED",
    u"COMBO_VIEW_CLOSED_HOVER", u"COMBO_VIEW_CLOSED_HOVER_FOCUSED",
    u"COMBO_VIEW_OPEN_FOCUSED", u"COMBO_VIEW_OPEN_HOVER_FOCUSED",
    u"COMBO_VIEW_DISABLED",
};
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LComboView, LDropDownControl)

LComboView::LComboView(const ControlRCPtr& parent, const WideString& name) : LDropDownControl(parent, name) {}

LComboView::~LComboView()
{
    // Dropped before the members go, since the handler was built with a plain pointer to this
    // control.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LComboView::Initialize()
{
    if (LDropDownControl::Initialize() < 0)
        return E_FAIL;
    mView = GetPart<LScrollView>(ViewPart);
    if (!mView)
        return S_OK;
    ShowView(false);
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LComboView>>(new LNotificationHandler<LComboView>(this));
    mNotificationHandlerRCPtr->RegisterForNotification(&LComboView::OnViewValueChange, mView,
                                                       NID_VALUE_CHANGE);
    return S_OK;
}

WideString LComboView::GetLookName(ULONG index)
{
    // Indices 0 to 6 have names here; 7 and above get the base's answer.
    if (index < std::size(ComboViewLookNames))
        return WideString(ComboViewLookNames[index]);
    return LDropDownControl::GetLookName(index);
}

double LComboView::OnValueChange(double value)
{
    // A NaN is no value: it reaches neither this control nor the part it mirrors.
    if (std::isnan(value))
        return GetValue();
    // Listeners run during the change and may drop their references; this one keeps the control
    // alive until the return.
    const ControlRCPtr hold(this);
    if (mView)
        mView->OnValueChange(value);
    return LDropDownControl::OnValueChange(value);
}

void LComboView::OnValueChanged()
{
    const ControlRCPtr hold(this);
    if (mView)
        mView->OnValueChange(GetValue());
    SetText(WideString::Format(ComboViewValueFormat, FractionToValue(GetValue())));
}

NHRESULT LComboView::OnViewValueChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    // mView needs no check: Initialize registers this listener only after finding the view.
    const ControlRCPtr hold(this);
    // The base's change: the view holds the value already and is not set back.
    LDropDownControl::OnValueChange(mView->GetValue());
    return NH_HANDLED;
}

LONG LComboView::GetDropDownHeight(double available)
{
    // A view 60 high with room for 25 answers 25. Negative room ends as 0.
    const double height = mView ? std::min(available, mView->GetRect().height) : 0.0;
    return SaturatedRound(std::max(height, 0.0));
}

HRESULT LComboView::ShowView(bool show)
{
    if (!mView)
        return E_FAIL;
    const ControlRCPtr hold(this);
    const ScrollViewRCPtr view = mView;
    if (!show)
    {
        view->SetShown(false);
        return S_OK;
    }
    // Sent before the view is measured and placed, so that a size a listener gives it still
    // counts.
    Distribute(LNotification::Create(NID_DROPDOWN_OPENING));
    // True also keeps the left edge inside the top control.
    FitDropDownAcross(*view, true);
    PlaceDropDown();
    view->SetShown(true);
    view->SetFocus(true);
    return S_OK;
}

void LComboView::OnConditionsChanged(const LConditionsParam& conditions)
{
    const ControlRCPtr hold(this);
    // The base takes the new conditions first; the look is chosen after that.
    LDropDownControl::OnConditionsChanged(conditions);
    SelectLook(ChooseDropDownLook(IsDropDownShown()));
}
} // namespace QV
