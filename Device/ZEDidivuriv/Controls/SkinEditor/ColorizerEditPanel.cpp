/*
 * Turns the state of a group of child controls into a colorizer and an alpha modulation, and loads
 * such a pair back into them. Initialize must find every control it needs before it sets mReady;
 * until then the operations refuse to work. Changes in the children arrive at two handlers, one
 * that also reopens or collapses the editors and one that only reports, and both send the panel's
 * own notification unless mBusy is set. Loading holds mBusy, so the owner hears about the user's
 * edits but not about its own. Which editors are open is decided in UpdateSubPanels, from the
 * switch, the fill type and mHidden.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/ColorizerEditPanel.h"

#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

namespace QV
{
namespace
{
using EditorFields::Part;
using EditorFields::Show;
// The start and end points may lie far outside the bitmap, up to this distance on either side of
// zero.
constexpr double PointLimit = 9999;
constexpr LONG PointDecimalPlaces = 3;
constexpr LONG AlphaModDecimalPlaces = 3;
constexpr double AlphaModStep = 0.005;

// Only the gradients' codes make a gradient: no fill type chosen, or an item the skin added
// beyond the three, is a solid colour rather than a colorizer of a type nothing can draw.
LONG ColorizerTypeOf(LONG fillType)
{
    // The index of the chosen item is itself the colorizer's type code, so the skin must list
    // solid, linear and radial in the order of those codes. No choice, -1, and a fourth item, 3,
    // both come out as Solid.
    return fillType == LColorizer::LinearGradient || fillType == LColorizer::RadialGradient
               ? fillType
               : LONG(LColorizer::Solid);
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LColorizerEditPanel, LPanel)

LColorizerEditPanel::LColorizerEditPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name)
{
}

LColorizerEditPanel::~LColorizerEditPanel()
{
    // The handler was given this panel's address, so it is let go first, while the panel's fields
    // still exist.
    mNotificationHandlerRCPtr = nullptr;
}

bool LColorizerEditPanel::FindChildren()
{
    mEditorPanel = GetPart<LPanel>(u"panelEditColorizer");
    mHeaderPanel = GetPart<LPanel>(u"panelHeader");
    mEnabled = Part<LButton>(mHeaderPanel, u"buttonEnabled");
    mFillTypePanel = Part<LPanel>(mEditorPanel, u"panelFillType");
    mFillType = Part<LComboBox>(mFillTypePanel, u"comboBoxFillType");
    mColor = Part<LColorizerColorSelectorPanel>(mEditorPanel, u"colorSelector");
    mGradientPanel = Part<LPanel>(mEditorPanel, u"gradientEditPanel");
    mEndColor = Part<LColorizerColorSelectorPanel>(mGradientPanel, u"colorSelectorPanelGradientEndColor");
    mAlphaModPanel = Part<LPanel>(mEditorPanel, u"panelAlphaMod");
    mAlphaMod = Part<LNumericUpDown>(mAlphaModPanel, u"numericUpDownAlphaMod");
    const RCPtr<LPanel> start = Part<LPanel>(mGradientPanel, u"xyValuesPanelGradientStart");
    mStartX = Part<LNumericUpDown>(start, u"numericUpDownX");
    mStartY = Part<LNumericUpDown>(start, u"numericUpDownY");
    const RCPtr<LPanel> end = Part<LPanel>(mGradientPanel, u"xyValuesPanelGradientEnd");
    mEndX = Part<LNumericUpDown>(end, u"numericUpDownX");
    mEndY = Part<LNumericUpDown>(end, u"numericUpDownY");
    // Only the controls that are read or written are tested. Each was looked up through its panel,
    // so a missing panel shows as a missing control, and the panels need no test of their own.
    return mEnabled && mFillType && mColor && mEndColor && mAlphaMod && mStartX && mStartY && mEndX && mEndY;
}

HRESULT LColorizerEditPanel::Initialize()
{
    const HRESULT base = LPanel::Initialize();
    if (FAILED(base))
        return base;
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LColorizerEditPanel>>(new LNotificationHandler<LColorizerEditPanel>(this));
    // Set before UpdateSubPanels is called below, which does nothing while mReady is false.
    mReady = FindChildren();
    if (!mReady)
        return E_FAIL;
    mAlphaMod->SetValueRange(0, 1, 0);
    mAlphaMod->SetDecimalPlaces(AlphaModDecimalPlaces);
    mAlphaMod->SetIncrement(AlphaModStep);
    // A new panel holds the vertical gradient from (0, 0) to (0, 1).
    const struct
    {
        LNumericUpDown& field;
        double value;
    } points[] = {{*mStartY, 0}, {*mStartX, 0}, {*mEndY, 1}, {*mEndX, 0}};
    for (const auto& point : points)
    {
        point.field.SetValueRange(-PointLimit, PointLimit, 0);
        point.field.SetDecimalPlaces(PointDecimalPlaces);
        // No listener is registered yet, so filling in these starting values calls neither
        // handler.
        point.field.SetUserValue(point.value);
    }
    const auto listen = [this](LControl& child, const WCHAR* id, auto member)
    { mNotificationHandlerRCPtr->RegisterForNotification(member, NotificationDistributorRCPtr(&child), id); };
    // The switch and the fill type decide which editors are open, so they get the handler that
    // also updates the layout. The fields after them only change the value.
    listen(*mEnabled, NID_VALUE_CHANGE, &LColorizerEditPanel::OnEnableOrFillTypeChanged);
    listen(*mFillType, NID_SELECTION_CHANGE, &LColorizerEditPanel::OnEnableOrFillTypeChanged);
    for (LControl* edited : {static_cast<LControl*>(mStartX.Get()), static_cast<LControl*>(mStartY.Get()),
                             static_cast<LControl*>(mEndX.Get()), static_cast<LControl*>(mEndY.Get()),
                             static_cast<LControl*>(mColor.Get()), static_cast<LControl*>(mEndColor.Get())})
        listen(*edited, NID_VALUE_CHANGE, &LColorizerEditPanel::OnEditChanged);
    // Announced too, so that a change of the alpha modulation alone reaches the part.
    listen(*mAlphaMod, NID_VALUE_CHANGE, &LColorizerEditPanel::OnEditChanged);
    // The switch starts off, so the editors start collapsed. mBusy has been true since
    // construction and is cleared last, which keeps the whole set-up silent.
    UpdateSubPanels(false);
    mBusy = false;
    return S_OK;
}

bool LColorizerEditPanel::IsOn() const
{
    return EditorFields::IsOn(*mEnabled);
}

HRESULT LColorizerEditPanel::GetColorizer(ConstRCPtr<LColorizer>& colorizer, float& alphaMod) const
{
    if (!mReady)
        return E_FAIL;
    // Cleared before the switch is looked at, so a caller's old colorizer does not survive an off
    // switch. alphaMod is written only further down, once the switch is known to be on.
    colorizer = nullptr;
    if (!IsOn())
        return S_OK;
    LColor color;
    mColor->GetColor(color);
    alphaMod = static_cast<float>(EditorFields::GetValue(*mAlphaMod));
    const LONG type = ColorizerTypeOf(mFillType->GetSelectedIndex());
    const EditorOwnSkin own = FindEditorOwnSkin();
    if (type == LColorizer::Solid)
    {
        // The end colour and points go in as zeros, not as the collapsed gradient fields hold
        // them. Otherwise two equal solid colours could give different colorizers because of
        // values nobody sees.
        colorizer = LColorizer::CreateAnonymous(type, color, LColor(0, 0, 0, 0), 0, 0, 0, 0, &own.records);
        return S_OK;
    }
    LColor endColor;
    mEndColor->GetColor(endColor);
    colorizer = LColorizer::CreateAnonymous(type, color, endColor,
                                            static_cast<float>(EditorFields::GetValue(*mStartX)),
                                            static_cast<float>(EditorFields::GetValue(*mStartY)),
                                            static_cast<float>(EditorFields::GetValue(*mEndX)),
                                            static_cast<float>(EditorFields::GetValue(*mEndY)), &own.records);
    return S_OK;
}

HRESULT LColorizerEditPanel::SetColorizer(const ConstRCPtr<LColorizer>& colorizer, float alphaMod)
{
    if (!mReady)
        return E_FAIL;
    // Setting the switch, the fill type and the up-downs below raises their notifications as an
    // edit would; with the flag held, the handlers do not pass them on.
    const FlagScope busy(mBusy);
    EditorFields::SetValue(*mAlphaMod, alphaMod);
    if (!colorizer)
        mEnabled->SetChecked(false);
    else
    {
        mEnabled->SetChecked(true);
        const LONG type = colorizer->GetType();
        // A solid colorizer leaves the end colour and the points as they were, so choosing a
        // gradient afterwards brings the earlier ones back.
        if (type == LColorizer::Solid)
        {
            mFillType->SetSelectedIndex(type);
            mColor->SetColor(colorizer->GetColor());
        }
        else if (type == LColorizer::LinearGradient || type == LColorizer::RadialGradient)
        {
            mFillType->SetSelectedIndex(type);
            mColor->SetColor(colorizer->GetColor());
            mEndColor->SetColor(colorizer->GetEndColor());
            EditorFields::SetValue(*mStartX, colorizer->GetStartX());
            EditorFields::SetValue(*mStartY, colorizer->GetStartY());
            EditorFields::SetValue(*mEndX, colorizer->GetEndX());
            EditorFields::SetValue(*mEndY, colorizer->GetEndY());
        }
    }
    UpdateSubPanels(IsOn());
    return S_OK;
}

void LColorizerEditPanel::UpdateSubPanels(bool enabled)
{
    if (!mReady)
        return;
    Show(*mColor, enabled);
    Show(*mFillTypePanel, enabled);
    // Index 0 is solid and -1 is no choice; neither has a gradient to edit.
    Show(*mGradientPanel, enabled && mFillType->GetSelectedIndex() > 0);
    // Only a colorizer that is on carries the alpha modulation into the part; offered otherwise,
    // what was typed there would be shown and lost.
    if (mAlphaModPanel)
        Show(*mAlphaModPanel, IsOn() && !mHidden);
}

HRESULT LColorizerEditPanel::SetCollapsed(bool collapsed)
{
    if (!mReady)
        return E_FAIL;
    // Cleared first, because UpdateSubPanels reads it to decide about the alpha modulation; Hide
    // sets it first for the same reason.
    mHidden = false;
    UpdateSubPanels(!collapsed && IsOn());
    Show(*mHeaderPanel, !collapsed);
    return S_OK;
}

HRESULT LColorizerEditPanel::Hide()
{
    if (!mReady)
        return E_FAIL;
    mHidden = true;
    UpdateSubPanels(false);
    Show(*mHeaderPanel, false);
    return S_OK;
}

HRESULT LColorizerEditPanel::SetCanDisable(bool canDisable)
{
    if (!mReady)
        return E_FAIL;
    // mBusy is not held here, so switching on a colorizer that was off is reported to the owner
    // like an edit.
    if (!canDisable)
        mEnabled->SetChecked(true);
    mEnabled->SetEnabled(canDisable);
    return S_OK;
}

NHRESULT LColorizerEditPanel::OnEnableOrFillTypeChanged(const NotificationDistributorRCPtr&,
                                                        const ConstNotificationRCPtr&)
{
    // A listener may drop the last reference to the panel while it is being told; this one keeps
    // the panel alive until the handler returns.
    const ControlRCPtr hold(this);
    // Done even while mBusy is set, so the editors also follow a switch or fill type changed by
    // loading.
    UpdateSubPanels(IsOn());
    if (!mBusy)
        Distribute(LNotification::Create(NID_VALUE_CHANGE));
    return NH_HANDLED;
}

NHRESULT LColorizerEditPanel::OnEditChanged(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr&)
{
    if (!mBusy)
    {
        const ControlRCPtr hold(this);
        Distribute(LNotification::Create(NID_VALUE_CHANGE));
    }
    return NH_HANDLED;
}
} // namespace QV
