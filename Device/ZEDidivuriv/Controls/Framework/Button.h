// Push, toggle and radio buttons, and the multi-state button that steps through a fixed number of
// states. A button keeps its state in the control's value (on from 0.5) and shows it by one of
// seven looks per state: normal, hover, pressed, their focused forms and disabled. Keyboard and
// simulated clicks flash the pressed look before they click; auto-repeat buttons notify while
// held. All timing runs from the idle pass on the application clock; user-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"

namespace QV
{
// What a scroll bar asks of its thumb and its step buttons: a part that does not
// offer it counts as missing.
class IScrollBarButton
{
public:
    virtual void SetAutoRepeat(bool autoRepeat) = 0;
    virtual void SetRepeating(bool repeating) = 0;
    virtual void SetKeepPressedWhileCaptured(bool keep) = 0;

protected:
    ~IScrollBarButton() = default;
};

class LButton : public LControl, public IScrollBarButton
{
    QV_DECLARE_CONTROL_HANDLER(LButton);

public:
    // A look index is the state's first look plus one of these.
    enum Interaction : LONG
    {
        NormalLook = 0,
        HoverLook = 1,
        PressedLook = 2,
        FocusedLook = 3,
        FocusedHoverLook = 4,
        FocusedPressedLook = 5,
        DisabledLook = 6,
    };
    static constexpr LONG LooksPerState = 7;

    LButton(const ControlRCPtr& parent, const WideString& name);

    // Overrides of LControl.
    void OnValueChanged() override;
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    WideString GetLookName(ULONG index) override;
    void SetEnabled(bool enabled) override;
    void OnBeforeLeftClick() override;
    // A read-only button is never hit.
    bool ContainsPoint(const PointL& point) override;
    // Enter alone clicks; every other key is left to others.
    LONG OnKeyPress(const RCPtr<LKeyParam>& key) override;
    void OnIdleUpdate() override;
    HRESULT Initialize() override;
    // The caption itself when its look cuts it off, else the tool-tip text.
    WideString GetToolTipText() override;

    // 0.
    virtual HRESULT SetAutoValueSet(bool autoValueSet);
    virtual HRESULT SetRadio(bool radio);
    // Whether the button is on afterwards.
    virtual bool SetChecked(bool on);
    // 0.
    virtual HRESULT UpdateLook();
    // A click from the keyboard or a command: the pressed look for the flash duration, then the
    // click. A click still pending runs at once first.
    virtual HRESULT PerformClick();

    // Set by the controls that own the button.
    void SetAutoRepeat(bool autoRepeat) override { mAutoRepeat = autoRepeat; }
    // Off ends a repeat in progress.
    void SetRepeating(bool repeating) override;
    // A read-only button only shows a state: it is never hit and never holds the focus.
    void SetReadOnly(bool readOnly);
    // Seconds between repeats, and before the first one.
    void SetRepeatTiming(double interval, double delay)
    {
        mRepeatInterval = interval;
        mRepeatDelay = delay;
    }
    double GetRepeatInterval() const { return mRepeatInterval; }
    double GetRepeatDelay() const { return mRepeatDelay; }
    void SetKeepPressedWhileCaptured(bool keep) override { mKeepPressedWhileCaptured = keep; }

    bool IsOn() const { return GetValue() >= 0.5; }
    bool IsAutoValueSet() const { return mAutoValueSet; }
    bool IsRadio() const { return mRadio; }
    bool IsAutoRepeat() const { return mAutoRepeat; }
    bool IsReadOnly() const { return mReadOnly; }
    bool IsFlashing() const { return mFlashing; }
    bool IsRepeating() const { return mRepeating; }
    bool HoldsIdleUpdate() const { return mIdleHeld; }

protected:
    ~LButton() override;

    // Normal, hover or pressed, focused or not, or disabled: the interaction part of the look
    // index from the conditions now. forcePressed shows pressed wherever hover or normal would be;
    // with heldOnlyDragging (a multi-state button's rule) a press holds the button only once it
    // drags.
    LONG ChooseInteraction(bool forcePressed, bool heldOnlyDragging = false) const;
    // The click that ends a flash: the repeat notification of an auto-repeat button, then a left
    // click as the pointer would give it.
    void RunFlashClick();
    // Steps of PerformClick around the look it shows.
    void FinishPendingFlash();
    void StartFlash();
    void InvalidateWholeControl();
    void SetForcePressed(bool force) { mForcePressed = force; }
    bool IsForcePressed() const { return mForcePressed; }

private:
    NHRESULT OnSimulateClick(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    void SendAutoRepeat();
    // One idle registration while a flash or a repeat runs.
    void HoldIdle();
    void ReleaseIdleWhenDone();

    bool mAutoValueSet = false;
    bool mRadio = false;
    bool mAutoRepeat = false;
    bool mReadOnly = false;
    bool mRepeating = false;
    bool mKeepPressedWhileCaptured = false;
    // Only the multi-state button sets it, while it shows its flash.
    bool mForcePressed = false;
    bool mIdleHeld = false;
    double mRepeatInterval = 0.1;
    double mRepeatDelay = 0.3;
    double mLastRepeatTime = 0;
    double mRepeatCountdown = 0;
    double mFlashDuration = 0.15;
    double mFlashStart = 0;
    bool mFlashing = false;
};

class LMultiStateButton : public LButton
{
    QV_DECLARE_CONTROL_HANDLER(LMultiStateButton);

public:
    // The most states a skin may ask for; a larger count is ignored.
    static constexpr LONG MaximumStates = 65536;

    LMultiStateButton(const ControlRCPtr& parent, const WideString& name);

    void OnValueChanged() override;
    void OnBeforeLeftClick() override;
    HRESULT Initialize() override;
    // E_FAIL for true: a multi-state button takes no part in radio groups.
    HRESULT SetRadio(bool radio) override;
    HRESULT UpdateLook() override;
    HRESULT PerformClick() override;

    // The state: the value in user units, rounded.
    LONG GetState() const;

protected:
    ~LMultiStateButton() override = default;
};

// The state count of a "NUMBER_OF_STATES" text: its leading decimal integer, or 0 when the text
// holds none or a count outside 1..MaximumStates.
LONG ParseStateCount(const WideString& text);
} // namespace QV
