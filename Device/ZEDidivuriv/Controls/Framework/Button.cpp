/*
 * Turns pointer, keyboard and command input into clicks, value changes and a look index. The
 * control's value is the record of the state: a click changes it through OnBeforeLeftClick,
 * OnValueChanged then switches off radio siblings, and UpdateLook derives the look from the value
 * and the present conditions. Flashes and auto-repeat both advance in OnIdleUpdate and share one
 * idle registration, so the code clears mFlashing or mRepeating before it tries to release that
 * registration. The multi-state button reuses the flash steps and replaces the on/off arithmetic
 * with a state number.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"

#include "Device/ZEDidivuriv/ControlBase/Control/InputHost.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Platform/Win32/Clock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace QV
{
namespace
{
const WCHAR* const AutoValueSetParam = u"AUTO_VALUE_SET";
const WCHAR* const IsRadioParam = u"IS_RADIO";
const WCHAR* const NumberOfStatesParam = u"NUMBER_OF_STATES";
constexpr ULONG ButtonEnterKey = 13;
constexpr LONG OnLooks = LButton::LooksPerState;

const WCHAR* const ButtonLookNames[2 * LButton::LooksPerState] = {
    u"BUTTON_OFF",
    u"BUTTON_OFF_HOVER",
    u"BUTTON_OFF_PRESSED",
    u"BUTTON_OFF_FOCUSED",
    u"BUTTON_OFF_FOCUSED_HOVER",
    u"BUTTON_OFF_FOCUSED_PRESSED",
    u"BUTTON_OFF_DISABLED",
    u"BUTTON_ON",
    u"BUTTON_ON_HOVER",
    u"BUTTON_ON_PRESSED",
    u"BUTTON_ON_FOCUSED",
    u"BUTTON_ON_FOCUSED_HOVER",
    u"BUTTON_ON_FOCUSED_PRESSED",
    u"BUTTON_ON_DISABLED",
};

// Seconds in both cases: without a shell the millisecond tick count is divided by 1000. Callers
// use only differences between two readings, so the clock's origin does not matter.
double AppTime()
{
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetAppTime() : GetTickCount() / 1000.0;
}

// Exactly "true" in any case: a flag the skin spells otherwise stays off.
bool IsTrueText(const WideString& text)
{
    return text.ToLower() == u"true";
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LButton, LControl)

LButton::LButton(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

// The handler was built with a plain pointer to this button, so it is dropped before the base
// destructor runs.
LButton::~LButton()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LButton::Initialize()
{
    const HRESULT result = LControl::Initialize();
    if (result < 0)
        return result;
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LButton>>(new LNotificationHandler<LButton>(this));
    VERIFY_SUCCEEDED(
        mNotificationHandlerRCPtr->RegisterForNotification(&LButton::OnSimulateClick, NID_SIMULATE_CLICK));
    WideString text;
    if (GetCreateParam(AutoValueSetParam, text))
        SetAutoValueSet(IsTrueText(text));
    // SetRadio is virtual and its result is dropped here, so a multi-state button refuses the flag
    // and still initializes.
    if (GetCreateParam(IsRadioParam, text))
        SetRadio(IsTrueText(text));
    return S_OK;
}

HRESULT LButton::SetAutoValueSet(bool autoValueSet)
{
    mAutoValueSet = autoValueSet;
    return S_OK;
}

HRESULT LButton::SetRadio(bool radio)
{
    mRadio = radio;
    return S_OK;
}

// Answers from the value OnValueChange returns, not from the value asked for.
bool LButton::SetChecked(bool on)
{
    return OnValueChange(on ? 1.0 : 0.0) >= 0.5;
}

WideString LButton::GetLookName(ULONG index)
{
    if (index < std::size(ButtonLookNames))
        return WideString(ButtonLookNames[index]);
    return LControl::GetLookName(index);
}

// Works out the pointer part first and adds the focus offset last: pressed (2) plus 3 gives
// focused pressed (5). Disabled comes before everything, forcePressed included.
LONG LButton::ChooseInteraction(bool forcePressed, bool heldOnlyDragging) const
{
    if (!IsEnabled(true))
        return DisabledLook;
    const bool captured = IsPressed();
    // With heldOnlyDragging a press that has not yet moved is captured but not held. It falls
    // through to the normal look, as the hover branch below also excludes a captured pointer.
    const bool held = captured && ((!heldOnlyDragging && IsArmed(MouseButton::Left)) || IsDragging(MouseButton::Left));
    LONG look = NormalLook;
    // A held button whose pointer has left it shows hover rather than pressed, unless it is told
    // to keep the pressed look.
    if (held)
        look = IsHovered() || mKeepPressedWhileCaptured || forcePressed ? PressedLook : HoverLook;
    else if (forcePressed)
        look = PressedLook;
    else if (IsHovered() && !captured)
        look = HoverLook;
    return HasFocus() ? look + (FocusedLook - NormalLook) : look;
}

HRESULT LButton::UpdateLook()
{
    const LONG base = IsOn() ? OnLooks : 0;
    // Tested before the enabled state, so a disabled read-only button still shows look 0 or 7.
    if (mReadOnly)
    {
        SelectLook(base);
        return S_OK;
    }
    // The flash keeps its look until OnIdleUpdate clears the flag and calls here again.
    if (mFlashing)
        return S_OK;
    SelectLook(base + ChooseInteraction(false));
    return S_OK;
}

void LButton::SetEnabled(bool enabled)
{
    LControl::SetEnabled(enabled);
    UpdateLook();
}

void LButton::SetReadOnly(bool readOnly)
{
    if (mReadOnly == readOnly)
        return;
    mReadOnly = readOnly;
    // Set before the focus moves, so the button already counts as holding no focus when its parent
    // takes over.
    SetHoldsNoFocus(readOnly);
    const ControlRCPtr hold(this);
    const ControlRCPtr parent = GetParent();
    if (readOnly && HasFocus() && parent)
        parent->SetFocus(true);
    else if (!readOnly && (CanTakeFocus() || CanFocus()) && parent && parent->HasFocus())
        SetFocus(true);
}

bool LButton::ContainsPoint(const PointL& point)
{
    return !mReadOnly && LControl::ContainsPoint(point);
}

// A click can turn a radio button on but not off; a toggle goes to the opposite state.
void LButton::OnBeforeLeftClick()
{
    if (!mAutoValueSet)
        return;
    if (mRadio)
        OnValueChange(1.0);
    else
        OnValueChange(IsOn() ? 0.0 : 1.0);
}

void LButton::OnValueChanged()
{
    // Switching a sibling off re-enters this method on that sibling, where IsOn() is false, so the
    // recursion ends after one level.
    if (mRadio && IsOn() && GetParent())
    {
        // A receiver of a sibling's notification may change the list: walk a copy.
        std::vector<ControlRCPtr> siblings;
        ChildControlList& children = GetParent()->GetChildren();
        // Copies from last to first, which is also the order in which the siblings go off. The
        // copy holds references, so a sibling removed meanwhile stays alive for the walk.
        for (ULONG i = children.GetCount(); i-- > 0;)
            siblings.push_back(children.GetAt(i));
        for (const ControlRCPtr& sibling : siblings)
        {
            auto* button = dynamic_cast<LButton*>(sibling.Get());
            if (button != nullptr && button != this && button->mRadio)
                button->OnValueChange(0.0);
        }
    }
    UpdateLook();
}

LONG LButton::OnKeyPress(const RCPtr<LKeyParam>& key)
{
    // The whole code is compared, modifiers included, so Ctrl+Enter does not match. The result is
    // 1 for a key left to others and 0 for one used here.
    if (!key || key->mKey.code != KeyCode(ButtonEnterKey, 0).code)
        return 1;
    PerformClick();
    return 0;
}

void LButton::SendAutoRepeat()
{
    Distribute(LNotification::Create(NID_BUTTON_AUTOREPEAT));
}

void LButton::RunFlashClick()
{
    const ControlRCPtr hold(this);
    if (mAutoRepeat)
        SendAutoRepeat();
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    auto* host = dynamic_cast<IInputHost*>(window.Get());
    const ULONG held = host != nullptr ? host->GetMouseButtons() : 0;
    const RCPtr<LMouseButtonParam> click =
        LMouseButtonParam::Create(MouseButton::Left, 0, 0, 0, false, held, 0);
    OnLeftClick(click.Get());
}

// Leaves mFlashing set, so the idle registration carries over to the StartFlash that PerformClick
// calls next.
void LButton::FinishPendingFlash()
{
    if (mFlashing)
        RunFlashClick();
}

void LButton::StartFlash()
{
    // Set before the focus moves, so that a look update caused by the focus change returns early.
    // The start time is read last and leaves out the time the focus change took.
    mFlashing = true;
    SetFocus(true);
    HoldIdle();
    mFlashStart = AppTime();
}

void LButton::InvalidateWholeControl()
{
    const RectD rect = GetRect();
    const bool clip = !GetLayout() || GetLayout()->clip;
    InvalidateRect(ControlArea{0, 0, rect.width, rect.height}, clip);
}

HRESULT LButton::PerformClick()
{
    const ControlRCPtr hold(this);
    FinishPendingFlash();
    StartFlash();
    // The pressed look without its focused form, whatever the focus.
    SelectLook((IsOn() ? OnLooks : 0) + PressedLook);
    InvalidateWholeControl();
    return S_OK;
}

NHRESULT LButton::OnSimulateClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (IsEnabled(true))
        PerformClick();
    return NH_HANDLED;
}

void LButton::OnIdleUpdate()
{
    const ControlRCPtr hold(this);
    if (mFlashing && AppTime() - mFlashStart >= mFlashDuration)
    {
        // Cleared before UpdateLook, which would otherwise return early, and before the click, so
        // that a receiver calling PerformClick begins a new flash instead of running this click
        // twice.
        mFlashing = false;
        mFlashStart = 0;
        UpdateLook();
        RunFlashClick();
        // Comes after the click: if a receiver began another flash, mFlashing is set again and the
        // registration is kept.
        ReleaseIdleWhenDone();
    }
    if (mRepeating && IsHovered() && IsEnabled(true))
    {
        const double now = AppTime();
        mRepeatCountdown -= now - mLastRepeatTime;
        mLastRepeatTime = now;
        if (mRepeatCountdown <= 0)
        {
            // Restarts at the full interval, so a late idle pass sends one repeat and does not
            // catch up on missed ones.
            mRepeatCountdown = mRepeatInterval;
            SendAutoRepeat();
            // Read again so that the time receivers took does not count towards the next repeat.
            mLastRepeatTime = AppTime();
        }
    }
}

void LButton::OnConditionsChanged(const LConditionsParam& conditions)
{
    // Bits that went on and bits that went off: from hovered to hovered and armed, set holds just
    // the armed bit.
    const ULONG set = conditions.mFlags & ~conditions.mPreviousFlags;
    const ULONG cleared = conditions.mPreviousFlags & ~conditions.mFlags;
    if (mAutoRepeat && (set & ConditionBit::Hovered) != 0)
    {
        // Time spent outside the button does not count down.
        mLastRepeatTime = AppTime();
    }
    else if ((set & ConditionBit::LeftArmed) != 0)
    {
        if (mAutoRepeat && IsEnabled(true) && !mRepeating)
        {
            // The first repeat goes out at the press itself; the countdown then starts with the
            // longer delay, not the interval.
            SendAutoRepeat();
            mRepeating = true;
            HoldIdle();
            mLastRepeatTime = AppTime();
            mRepeatCountdown = mRepeatDelay;
        }
    }
    else if ((cleared & ConditionBit::Pressed) != 0)
    {
        if (mAutoRepeat && mRepeating)
        {
            mRepeating = false;
            ReleaseIdleWhenDone();
        }
    }
    UpdateLook();
}

void LButton::SetRepeating(bool repeating)
{
    if (repeating == mRepeating)
        return;
    mRepeating = repeating;
    if (repeating)
        HoldIdle();
    else
        ReleaseIdleWhenDone();
}

void LButton::HoldIdle()
{
    if (mIdleHeld)
        return;
    mIdleHeld = true;
    RequestIdleUpdate();
}

// Does nothing while a flash or a repeat still runs, so whichever ends last gives the registration
// back.
void LButton::ReleaseIdleWhenDone()
{
    if (!mIdleHeld || mFlashing || mRepeating)
        return;
    mIdleHeld = false;
    ReleaseIdleUpdate();
}

WideString LButton::GetToolTipText()
{
    return ClippedTextOrToolTip(*this);
}

// The multi-state button.

QV_IMPLEMENT_CONTROL_HANDLER(LMultiStateButton, LButton)

LMultiStateButton::LMultiStateButton(const ControlRCPtr& parent, const WideString& name)
    : LButton(parent, name)
{
}

LONG ParseStateCount(const WideString& text)
{
    bool digits = false;
    const long long count = ReadLeadingInteger(text, digits);
    // The range is checked on the wide integer before it is narrowed to LONG.
    return digits && count >= 1 && count <= LMultiStateButton::MaximumStates ? static_cast<LONG>(count) : 0;
}

HRESULT LMultiStateButton::Initialize()
{
    const HRESULT result = LButton::Initialize();
    if (result < 0)
        return result;
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LMultiStateButton>>(new LNotificationHandler<LMultiStateButton>(this));
    WideString text;
    // A count below one would leave no state to show, and a huge one no look to show it with.
    if (GetCreateParam(NumberOfStatesParam, text))
        if (const LONG count = ParseStateCount(text); count > 0)
            SetValueRange(0, count - 1, LinearScale);
    return S_OK;
}

HRESULT LMultiStateButton::SetRadio(bool radio)
{
    return radio ? E_FAIL : S_OK;
}

// With three states the range is 0 to 2, so a fraction of 0.5 gives state 1. Clamping comes before
// the cast because a double beyond LONG's range has no defined conversion.
LONG LMultiStateButton::GetState() const
{
    const double state = RoundHalfAway(FractionToValue(GetValue()));
    return static_cast<LONG>(std::clamp(state, 0.0, static_cast<double>(MaximumStates)));
}

void LMultiStateButton::OnBeforeLeftClick()
{
    if (!IsAutoValueSet())
        return;
    const LONG state = GetState();
    const double top = GetRangeMax();
    // The last state, capped before the cast as in GetState. From state 2 of 0 to 2 a click wraps
    // to 0; from state 0 it sends the fraction 1/2.
    const LONG last = top > 0 ? static_cast<LONG>(std::min(top, static_cast<double>(MaximumStates))) : 0;
    if (state >= last)
        OnValueChange(0.0);
    else
        OnValueChange(ValueToFraction(state + 1));
}

void LMultiStateButton::OnValueChanged()
{
    UpdateLook();
}

HRESULT LMultiStateButton::UpdateLook()
{
    if (IsReadOnly() || IsFlashing())
        return S_OK;
    SelectLook(LooksPerState * GetState() + ChooseInteraction(IsForcePressed(), true));
    return S_OK;
}

HRESULT LMultiStateButton::PerformClick()
{
    const ControlRCPtr hold(this);
    FinishPendingFlash();
    StartFlash();
    // The pressed look of the present state, chosen as if no flash were pending.
    if (!IsReadOnly())
    {
        // Forced just while the look is chosen, so later updates follow the pointer again. Unlike
        // the two-state flash this one keeps the focused form: state 2 with focus gives 14 + 5 =
        // 19.
        SetForcePressed(true);
        SelectLook(LooksPerState * GetState() + ChooseInteraction(IsForcePressed(), true));
        SetForcePressed(false);
    }
    InvalidateWholeControl();
    return S_OK;
}
} // namespace QV
