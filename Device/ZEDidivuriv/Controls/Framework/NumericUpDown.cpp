/*
 * Keeps one number in step between the control's value, a text box and two step buttons. Steps,
 * SetText and accepted entries go to OnValueChange as a fraction of the range; OnValueChanged then
 * rewrites the box and commits it, so a value set from code passes the same check as a typed one.
 * FormatValue does the rounding both for the display and for the check of an entry, which keeps
 * the held number equal to the visible one. Initialize has to find the parts first: until then the
 * filter and text updates return without effect.
 */
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"

#include "Device/ZEDidivuriv/ControlBase/CreateParamTable.h"
#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace QV
{
namespace
{
const WCHAR* const TextBoxPart = u"textBox";
const WCHAR* const UpButtonPart = u"buttonUp";
const WCHAR* const DownButtonPart = u"buttonDown";
const WCHAR* const Digits = u"0123456789";

// Windows virtual-key codes of the Up and Down arrows.
constexpr ULONG SpinUpKey = 0x26;
constexpr ULONG SpinDownKey = 0x28;
constexpr ULONG SpinModifierBits =
    KeyCode::CtrlBit | KeyCode::ShiftBit | KeyCode::AltBit | KeyCode::CommandBit;
// Scale kinds SetValueRange knows: linear and logarithmic.
constexpr LONG ScaleKinds = 2;

// Whether an entry cannot be read as a number at all and the current value is shown again.
bool MustRevert(const WideString& text)
{
    if (text.IsEmpty() || text == u"-" || text == u".")
        return true;
    const WCHAR* units = text.GetBuffer();
    int dots = 0;
    for (int i = 0; i < text.GetLength(); ++i)
    {
        // A minus is a sign in first place and nowhere else: "-2" passes, "3-" brings the old
        // value back.
        if (units[i] == u'-' && i > 0)
            return true;
        if (units[i] == u'.')
            ++dots;
    }
    // "1.5.2" has two points; reading just its leading number would quietly accept 1.5.
    return dots > 1;
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LNumericUpDown, LPanel)

LNumericUpDown::LNumericUpDown(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}

LNumericUpDown::~LNumericUpDown()
{
    // The handler calls back into this object, so it is released here, before the members holding
    // the parts are destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LNumericUpDown::Initialize()
{
    const HRESULT result = LPanel::Initialize();
    if (result < 0)
        return result;
    // A part that is absent leaves its pointer null, and the code below and the handlers test for
    // that instead of failing.
    mTextBox = GetPart<LTextBox>(TextBoxPart);
    mUpButton = GetPart<LButton>(UpButtonPart);
    mDownButton = GetPart<LButton>(DownButtonPart);
    for (LButton* button : {mUpButton.Get(), mDownButton.Get()})
        if (button != nullptr)
        {
            button->SetAutoRepeat(true);
            button->SetRepeating(false);
        }
    // UpdateFilter does nothing without a text box, so a filter asked for before the part was
    // found is set now.
    UpdateFilter();
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LNumericUpDown>>(new LNotificationHandler<LNumericUpDown>(this));
    if (mTextBox)
    {
        mNotificationHandlerRCPtr->RegisterForNotification(&LNumericUpDown::OnTextBoxValidating, mTextBox,
                                                           NID_TEXTBOX_VALIDATING);
        mNotificationHandlerRCPtr->RegisterForNotification(&LNumericUpDown::OnTextBoxValidated, mTextBox,
                                                           NID_TEXTBOX_VALIDATED);
    }
    for (const RCPtr<LButton>& button : {mUpButton, mDownButton})
        if (button)
            mNotificationHandlerRCPtr->RegisterForNotification(&LNumericUpDown::OnButtonAutoRepeat, button,
                                                               NID_BUTTON_AUTOREPEAT);
    return result;
}

HRESULT LNumericUpDown::ReadCreateParams()
{
    // The up-down's parameters are applied even if the base call reports a failure; the caller
    // still gets the base's result.
    const HRESULT result = LControl::ReadCreateParams();
    ApplyCreateParams();
    return result;
}

void LNumericUpDown::ApplyCreateParams()
{
    ApplyCreateParams([this](const WCHAR* name, WideString& text) { return GetCreateParam(WideString(name), text); });
}

HRESULT LNumericUpDown::ApplyCreateParamTable(const LCreateParamTable& table)
{
    ApplyCreateParams([&table](const WCHAR* name, WideString& text) { return table.Lookup(WideString(name), text); });
    return S_OK;
}

// Shared by the control's own parameters and an outside table; the lookup hides which one is read.
// A name the lookup does not find leaves its setting as it was.
void LNumericUpDown::ApplyCreateParams(const std::function<bool(const WCHAR*, WideString&)>& lookup)
{
    WideString text;
    if (lookup(u"DECIMAL_PLACES", text))
    {
        bool digits = false;
        const long long places = ReadLeadingInteger(text, digits);
        // The count is limited while still a long long, because narrowing first could wrap:
        // 99999999999 becomes 15. A negative count becomes -1, which SetDecimalPlaces ignores.
        SetDecimalPlaces(places < 0 ? -1 : static_cast<LONG>(std::min<long long>(places, MaximumDecimalPlaces)));
    }
    if (lookup(u"INCREMENT", text))
        mIncrement = text.ToDouble();
    // Each bound is set alone, paired with the other bound as it stands at that moment.
    if (lookup(u"RANGE_MIN", text))
        SetValueRange(text.ToDouble(), GetRangeMax(), GetScaleKind());
    if (lookup(u"RANGE_MAX", text))
        SetValueRange(GetRangeMin(), text.ToDouble(), GetScaleKind());
    if (lookup(u"RANGE_TYPE", text))
    {
        bool digits = false;
        const long long kind = ReadLeadingInteger(text, digits);
        if (kind < ScaleKinds)
            SetValueRange(GetRangeMin(), GetRangeMax(), static_cast<LONG>(kind));
    }
}

HRESULT LNumericUpDown::PostInitialize()
{
    SetNotFocusable(false);
    // With the buttons out of the focus order, using them does not make them a stop for the
    // keyboard.
    for (LButton* button : {mUpButton.Get(), mDownButton.Get()})
        if (button != nullptr)
            button->SetNotFocusable(true);
    return S_OK;
}

void LNumericUpDown::SetDecimalPlaces(LONG places)
{
    if (places < 0)
        return;
    mDecimalPlaces = std::min(places, MaximumDecimalPlaces);
    UpdateFilter();
    UpdateText();
}

HRESULT LNumericUpDown::SetValueRange(double minimum, double maximum, LONG scaleKind)
{
    // Written so that a NaN bound fails too.
    if (!(minimum <= maximum))
        return E_FAIL;
    // The order of the bounds is checked before the base is called, so refused bounds leave the
    // old range, filter and text in place.
    const HRESULT result = LPanel::SetValueRange(minimum, maximum, scaleKind);
    if (result < 0)
        return result;
    // The sign of the minimum decides whether a minus may be typed, so the filter has to follow
    // the range.
    UpdateFilter();
    UpdateText();
    return S_OK;
}

HRESULT LNumericUpDown::SetText(const WideString& text)
{
    // The box is not written here. The change comes back through OnValueChanged, so this also
    // works without a text box.
    OnValueChange(ValueToFraction(text.ToDouble()));
    return S_OK;
}

void LNumericUpDown::OnValueChanged()
{
    // Handlers run by the commit may drop the last outside reference; this one keeps the control
    // alive until the method ends.
    const ControlRCPtr hold(this);
    UpdateText();
    if (mTextBox)
        mTextBox->CommitInput();
}

WideString LNumericUpDown::FormatValue(double value) const
{
    // Halves away from zero, as the editor rounds what its fields hand to whole-number records:
    // the C library's formatting takes 2.5 to 2, and the field would show 2 where 3 is stored.
    // The value comes back from the control's fraction of its range a little off (2.5 in
    // -9999..9999 reads 2.4999999999991): nine decimals more than shown settle that first. Adding
    // zero turns the -0 of a small negative value into 0.
    constexpr double Settle = 1e9;
    const double scale = std::pow(10.0, mDecimalPlaces);
    // With no decimals, 2.4999999999991 times 1e9 rounds to 2500000000, which divides back to 2.5
    // and rounds to 3.
    const double rounded = std::round(std::round(value * scale * Settle) / Settle) / scale + 0.0;
    // The doubled percent sign survives this first pass: two decimals give the format "%0.2f".
    const WideString format = WideString::Format(u"%%0.%df", static_cast<int>(mDecimalPlaces));
    // Scaling a huge value can overflow to infinity; the unrounded value is printed then.
    return WideString::Format(format.GetBuffer(), std::isfinite(rounded) ? rounded : value);
}

double LNumericUpDown::Shown(double value) const
{
    // Reading the formatted text back gives the number the box's text stands for, without a second
    // rounding rule to keep in step.
    return FormatValue(value).ToDouble();
}

HRESULT LNumericUpDown::UpdateText()
{
    if (!IsInitialized() || !mTextBox)
        return S_FALSE;
    mTextBox->SetText(FormatValue(GetUserValue()));
    return S_OK;
}

void LNumericUpDown::UpdateFilter()
{
    if (!mTextBox)
        return;
    // The set is rebuilt from nothing each time, so a point or minus allowed earlier disappears
    // once the decimals or the range no longer call for it.
    WideString allowed(Digits);
    if (mDecimalPlaces > 0)
        allowed += WideString(u".");
    if (GetRangeMin() < 0)
        allowed += WideString(u"-");
    mTextBox->SetCharacterFilter(allowed, true);
}

LONG LNumericUpDown::OnKeyDown(const RCPtr<LKeyParam>& key)
{
    if (key)
    {
        const KeyCode& code = key->mKey;
        // A plain press is a key going down, without modifiers and without a character of its own.
        const bool plainPress = (code.code & KeyCode::KeyDownBit) != 0 &&
                                (code.code & SpinModifierBits) == 0 && code.GetCharacter() == 0;
        LButton* button = nullptr;
        if (plainPress && code.GetVirtualKey() == SpinUpKey)
            button = mUpButton.Get();
        else if (plainPress && code.GetVirtualKey() == SpinDownKey)
            button = mDownButton.Get();
        if (button != nullptr)
        {
            // The key clicks the button rather than changing the value here, so stepping stays in
            // OnButtonAutoRepeat. Without the button the key goes on to the panel.
            PostCommand(button, NID_SIMULATE_CLICK, nullptr);
            return 0;
        }
    }
    return LPanel::OnKeyDown(key);
}

NHRESULT LNumericUpDown::OnButtonAutoRepeat(const NotificationDistributorRCPtr& distributor,
                                            const ConstNotificationRCPtr&)
{
    const ControlRCPtr hold(this);
    const LNotificationDistributor* sender = distributor.Get();
    // Both sides are compared as pointers to the distributor base, since a cast between base and
    // derived class may change the address. The step is not clamped here: in 0..3, a step of 2
    // from 2 asks for 4 and ends at 3.
    if (mUpButton && sender == static_cast<const LNotificationDistributor*>(mUpButton.Get()))
        OnValueChange(ValueToFraction(GetUserValue() + mIncrement));
    else if (mDownButton && sender == static_cast<const LNotificationDistributor*>(mDownButton.Get()))
        OnValueChange(ValueToFraction(GetUserValue() - mIncrement));
    return NH_HANDLED;
}

NHRESULT LNumericUpDown::OnTextBoxValidating(const NotificationDistributorRCPtr&,
                                             const ConstNotificationRCPtr& notification)
{
    const ControlRCPtr hold(this);
    auto* params = dynamic_cast<LTextValidationParams*>(notification->GetParameter().Get());
    if (params == nullptr)
        return NH_HANDLED;
    // Owners are asked first, with the same parameter object, so they can replace the proposed
    // text or refuse it. The text is therefore read after this call.
    Distribute(LNotification::Create(NID_TEXTBOX_VALIDATING, notification->GetParameter()));
    if (!params->mAccepted)
        return NH_HANDLED;
    const double current = GetUserValue();
    double typed = params->mProposedText.ToDouble();
    if (MustRevert(params->mProposedText))
    {
        params->mProposedText = FormatValue(current);
        typed = current;
    }
    // The entry is taken as the box will show it: a field of one decimal that held 0.07 would
    // show 0.1 and hand its owner another number than the one on the screen.
    const double shown = Shown(typed);
    const double clamped = shown < GetRangeMin() ? GetRangeMin() : std::min(GetRangeMax(), shown);
    // An entry of 12 in 0..10 is clamped to 10 and becomes the value; the text is then taken from
    // the value really held.
    if (clamped != current)
    {
        OnValueChange(ValueToFraction(clamped));
        params->mProposedText = FormatValue(GetUserValue());
    }
    else if (current == GetRangeMin() || current == GetRangeMax() || current == 0 || typed != current)
    {
        params->mProposedText = FormatValue(current);
    }
    return NH_HANDLED;
}

NHRESULT LNumericUpDown::OnTextBoxValidated(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr& notification)
{
    // Sent on from this control, so an owner can listen to the up-down without knowing its text
    // box.
    Distribute(LNotification::Create(NID_TEXTBOX_VALIDATED, notification->GetParameter()));
    return NH_HANDLED;
}
} // namespace QV
