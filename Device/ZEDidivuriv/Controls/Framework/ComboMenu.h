// The combo menu: a title that drops down a popup menu part ("popupMenu"), as a menu title of a
// menu bar or a stand-alone menu button. The popup opens below or above the title, moved left so
// that it stays inside the top control; it never closes itself: the title hides it when an entry
// is chosen or the focus leaves. Pointing at another combo menu of the same parent while one is
// open hands the open popup over to it, so a row of them behaves as a menu bar.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/DropDownControl.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"

namespace QV
{
class LComboMenu : public LDropDownControl
{
    QV_DECLARE_CONTROL_HANDLER(LComboMenu);

public:
    // The title's looks.
    enum TitleLook : LONG
    {
        NormalLook = 0,
        HoverLook = 1,
        OpenLook = 2,
        DisabledTitleLook = 3,
    };

    LComboMenu(const ControlRCPtr& parent, const WideString& name);

    // Without a popup part the combo menu is inert but still initialises.
    HRESULT Initialize() override;
    // A popup handed over to this title by pointing is not closed by the press that gives the
    // title the focus: one click on a title opens its menu whatever was open before.
    HRESULT SetFocus(bool focus) override;
    void OnConditionsChanged(const LConditionsParam& conditions) override;

    bool IsDropDownShown() override { return IsPartShown(mPopup.Get()); }
    // E_FAIL without a popup; else 0.
    HRESULT ShowDropDown(bool show) override;
    ControlRCPtr GetDropDownControl() override { return ControlRCPtr(mPopup.Get()); }
    // The popup's border and as many whole entries as fit, at most all of them.
    LONG GetDropDownHeight(double available) override;

    const PopupMenuRCPtr& GetPopupMenu() const { return mPopup; }
    // Where the last left press on the title began, in the popup's coordinates.
    PointD GetPressPoint() const { return mPressPoint; }

protected:
    ~LComboMenu() override;

private:
    NHRESULT OnPopupVisibilityChanged(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification);
    NHRESULT OnItemActivated(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    // Disabled, open, under the pointer or plain.
    LONG ChooseTitleLook();
    // The sibling combo menu whose popup is open, last to first; null for none.
    RCPtr<LComboMenu> FindOpenSibling();

    PopupMenuRCPtr mPopup;
    PointD mPressPoint;
    // The popup was opened by the pointer coming over the title from an open sibling.
    bool mOpenedByPointing = false;
};

using ComboMenuRCPtr = RCPtr<LComboMenu>;
} // namespace QV
