/*
 * Ties a title to the popup it drops down. Changes of the pointer and button state arrive in
 * OnConditionsChanged, which notes where a press began and moves an open popup from a sibling to
 * this title. ShowDropDown does the opening and closing, and hands a press that is still held to
 * the popup. The popup's own notifications come back through the handlers set up in Initialize.
 * Each of these paths ends by choosing the title's look anew from the current state.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ComboMenu.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

#include <algorithm>
#include <limits>

namespace QV
{
namespace
{
const WCHAR* const PopupPart = u"popupMenu";
constexpr LONG ComboMenuLeftButton = 1;
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LComboMenu, LDropDownControl)

LComboMenu::LComboMenu(const ControlRCPtr& parent, const WideString& name) : LDropDownControl(parent, name) {}

LComboMenu::~LComboMenu()
{
    // The handler was given a plain pointer to this menu, so it is let go first, before the
    // members and the base class are destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LComboMenu::Initialize()
{
    if (LDropDownControl::Initialize() < 0)
        return E_FAIL;
    // A missing popup is no failure. mPopup stays null, no handler is registered, and the other
    // methods test for null before they use it.
    mPopup = GetPart<LPopupMenu>(PopupPart);
    if (!mPopup)
        return S_OK;
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LComboMenu>>(new LNotificationHandler<LComboMenu>(this));
    const NotificationDistributorRCPtr popup(mPopup.Get());
    mNotificationHandlerRCPtr->RegisterForNotification(&LComboMenu::OnPopupVisibilityChanged, popup,
                                                       NID_VISIBLITY_CONDITION_CHANGE);
    mNotificationHandlerRCPtr->RegisterForNotification(&LComboMenu::OnItemActivated, popup, NID_ITEM_ACTIVATED);
    // The title decides when its popup closes; Escape in the popup is left to the focus.
    mPopup->SetCloseOnActivation(false);
    return S_OK;
}

LONG LComboMenu::ChooseTitleLook()
{
    // The order of the tests is the order of precedence: a disabled title looks disabled even with
    // its popup open, and an open one keeps OpenLook while the pointer is over it.
    if (!IsEnabled(true))
        return DisabledTitleLook;
    if (IsDropDownShown())
        return OpenLook;
    return IsHovered() ? HoverLook : NormalLook;
}

LONG LComboMenu::GetDropDownHeight(double available)
{
    if (!mPopup)
        return 0;
    // Brings the room into the range of LONG before the cast, which would be undefined outside it:
    // -5.0 becomes 0, and a huge value becomes the largest LONG.
    const double room = std::clamp(available, 0.0, static_cast<double>(std::numeric_limits<LONG>::max()));
    return mPopup->GetHeightForRows(static_cast<LONG>(room));
}

HRESULT LComboMenu::SetFocus(bool focus)
{
    // Only the first focus after a handover takes the special path, which goes past
    // LDropDownControl::SetFocus straight to LControl. The flag is used up here, so the next focus
    // is treated as usual.
    if (!mOpenedByPointing || !IsDropDownShown())
        return LDropDownControl::SetFocus(focus);
    mOpenedByPointing = false;
    const ControlRCPtr hold(this);
    const HRESULT result = LControl::SetFocus(focus);
    ForgetOpenAtFocus();
    return result;
}

HRESULT LComboMenu::ShowDropDown(bool show)
{
    if (!mPopup)
        return E_FAIL;
    // Every opening and closing clears the flag, so a caller that wants it set must do so after
    // this call.
    mOpenedByPointing = false;
    const ControlRCPtr hold(this);
    const PopupMenuRCPtr popup = mPopup;
    if (!show)
    {
        // Hidden first, because ChooseTitleLook asks whether the popup is shown.
        popup->SetShown(false);
        SelectLook(ChooseTitleLook());
        return S_OK;
    }
    // Size and place are settled before the popup is shown, so it does not appear in its old
    // position.
    FitDropDownAcross(*popup, false);
    PlaceDropDown();
    popup->SetShown(true);
    popup->SetFocus(true);
    SelectLook(OpenLook);
    // A press on the title that is still held moves on to the popup, so that releasing it over
    // an entry chooses that entry.
    if (const RCPtr<LConditionsParam>& conditions = GetConditions();
        conditions && (conditions->mFlags & ConditionBit::LeftArmed) != 0)
        popup->OnMousePress(ComboMenuLeftButton, SaturatedRound(mPressPoint.x),
                            SaturatedRound(mPressPoint.y));
    return S_OK;
}

RCPtr<LComboMenu> LComboMenu::FindOpenSibling()
{
    const ControlRCPtr parent = GetParent();
    if (!parent)
        return nullptr;
    LControl::ChildControlList& siblings = parent->GetChildren();
    // The index is unsigned, so it is tested before it is lowered: three children are visited as
    // 2, 1, 0. The result can be this menu itself, which the caller has to rule out.
    for (ULONG i = siblings.GetCount(); i-- > 0;)
    {
        RCPtr<LComboMenu> sibling(dynamic_cast<LComboMenu*>(siblings.GetAt(i).Get()));
        if (sibling && sibling->IsDropDownShown())
            return sibling;
    }
    return nullptr;
}

void LComboMenu::OnConditionsChanged(const LConditionsParam& conditions)
{
    const ControlRCPtr hold(this);
    SelectLook(ChooseTitleLook());
    const ULONG changed = conditions.mFlags ^ conditions.mPreviousFlags;
    // Changed and now set means that the pointer has just arrived. Other changes while it rests
    // here do not start another handover.
    if ((changed & ConditionBit::Hovered) != 0 && (conditions.mFlags & ConditionBit::Hovered) != 0)
    {
        const RCPtr<LComboMenu> open = FindOpenSibling();
        if (open && open.Get() != this && mPopup)
        {
            open->ShowDropDown(false);
            ShowDropDown(true);
            // Set only now, since ShowDropDown has just cleared it.
            mOpenedByPointing = true;
        }
    }
    // Keeps the bits that have just come on: from 01 to 11 it leaves 10, so a button that stays
    // down does not move the press point.
    const ULONG set = conditions.mFlags & ~conditions.mPreviousFlags;
    if ((set & ConditionBit::LeftArmed) != 0 && mPopup)
    {
        // With the popup's corner at (0, 20), a press at (20, 10) is stored as (20, -10), above
        // the popup. It is stored before the base class sees the change, because ShowDropDown
        // reads it when it opens the popup.
        const RectD popup = mPopup->GetRect();
        mPressPoint = PointD(conditions.mPointX - popup.x, conditions.mPointY - popup.y);
    }
    LDropDownControl::OnConditionsChanged(conditions);
}

NHRESULT LComboMenu::OnItemActivated(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    const ControlRCPtr hold(this);
    // The popup keeps its entry; the next opening shows it again.
    if (mPopup)
        mPopup->SetShown(false);
    SelectLook(ChooseTitleLook());
    return NH_HANDLED;
}

// Covers a popup shown or hidden by some other way than ShowDropDown, so that the title does not
// keep a stale look.
NHRESULT LComboMenu::OnPopupVisibilityChanged(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    SelectLook(ChooseTitleLook());
    return NH_FORWARD_TO_BASE;
}
} // namespace QV
