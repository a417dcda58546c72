// The base of every control that opens a part of its own over its surroundings when pressed (a
// list, a view, a panel holding a slider, a menu): it decides when the part opens and closes and
// on which side of the control it opens. What the part is, how tall it wants to be and how it
// is shown belong to the derived class. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"

namespace QV
{
class LDropDownControl : public LControl
{
    QV_DECLARE_CONTROL_HANDLER(LDropDownControl);

public:
    // Pixels kept free between an open part and the window's top or bottom edge.
    static constexpr double WindowMargin = 5;

    LDropDownControl(const ControlRCPtr& parent, const WideString& name);

    // Taking or being given the focus closes an open part, and remembers that it did.
    HRESULT SetFocus(bool focus) override;
    // A left press opens the part, unless the press is the one that just closed it.
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    HRESULT Initialize() override;
    // Closes the part, then lets the focus go.
    LONG DropFocus() override;

    virtual bool IsDropDownShown() = 0;
    virtual HRESULT ShowDropDown(bool show) = 0;
    // The part that drops down, null for none.
    virtual ControlRCPtr GetDropDownControl() = 0;
    // The height the part wants when at most the given height is free.
    virtual LONG GetDropDownHeight(double available) = 0;

    // Puts the part below the control or above it, whichever side its height fits; the skin's
    // vertical anchor of the part (0 below, 1 above) says which side is preferred. E_FAIL without
    // a part; 1, the part left where it is, for any other anchor; else the layout's answer.
    HRESULT PlaceDropDown();

    // The free heights above and below the control in its window, less the margins.
    struct Room
    {
        double above = 0;
        double below = 0;
    };
    Room MeasureRoom();

    bool WasOpenAtFocus() const { return mWasOpenAtFocus; }

    // Whether a part exists, is shown and has a size on both axes.
    static bool IsPartShown(const LControl* part) { return part != nullptr && part->IsShown(false); }
    // Whether the control is the shown part of the drop-down control it belongs to.
    static bool IsOpenPart(const LControl& control);
    // An open part stays with its box: the drop-down controls among the container's descendants
    // close their open parts, or, given an area in the container's own coordinates, those whose
    // box no longer lies whole in it.
    static void CloseCarriedParts(LControl& container, const RectD* area = nullptr);

protected:
    ~LDropDownControl() override;

    // Moves the part along the x axis so that it stays inside the top control: its right edge
    // at most at the top control's right edge, never left of its left edge. The offset the skin
    // gives the part is where it starts from each time. With correctLeft false, a part the skin
    // places left of the top control stays there. 1 when nothing changed.
    HRESULT FitDropDownAcross(LControl& part, bool correctLeft);
    // The keys of a focused drop-down control: Down or Enter without modifiers opens the closed
    // part, Escape closes the open one. 0 when handled, else 1.
    LONG OnDropDownKey(const RCPtr<LKeyParam>& key);
    // Escape that the focused part left unused closes it. 0 when handled, else 1.
    LONG CloseOnEscape(const RCPtr<LKeyParam>& key);
    // The next press opens the part again, though the focus found it open.
    void ForgetOpenAtFocus() { mWasOpenAtFocus = false; }
    // Disabled, the part shown (with the pointer over the control or not), or closed with focus
    // and hover: the look index of the drop-down controls' seven looks.
    LONG ChooseDropDownLook(bool partShown);

    enum DropDownLook : LONG
    {
        ClosedLook = 0,
        FocusedOffset = 1,
        HoverOffset = 2,
        OpenFocusedLook = 4,
        OpenHoverFocusedLook = 5,
        DisabledLook = 6,
    };

private:
    NHRESULT OnOwnMouseDown(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);

    // Set by SetFocus when it had to close an open part.
    bool mWasOpenAtFocus = false;
    // Set by the press that closed the part, so that the same press does not open it again.
    bool mSkipNextOpen = false;
};

using DropDownControlRCPtr = RCPtr<LDropDownControl>;
} // namespace QV
