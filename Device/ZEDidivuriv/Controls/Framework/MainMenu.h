// The menu bar: a row of combo menus, one per menu. Menus come from the skin, from a template combo
// menu copied at run time (the child "templateMenu", else the skin's first combo menu) and from
// the bar's string table ("MENU_LABEL.n" titles with the "CONTEXT_MENU" menus). The chosen items
// go to the window's notification queue, and the control that had the focus before the bar gets
// it back. The bar itself never holds the focus. User-interface thread only.
//
// Menus are counted two ways: absolute positions among the combo-menu children (GetMenu, SetMenu,
// GetMenuControl) and run-time positions after the skin's menus (AddMenuAt, GetMenuName, the
// answer of InsertMenu).
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ComboMenu.h"

namespace QV
{
class LMainMenu : public LControl
{
    QV_DECLARE_CONTROL_HANDLER(LMainMenu);

public:
    LMainMenu(const ControlRCPtr& parent, const WideString& name);

    // Collects the skin's menus and the template, then adds the string table's menus. Answers
    // what the base answered.
    HRESULT Initialize() override;
    // The control that had the focus before the bar, when it takes edits; else the parents'.
    ControlRCPtr GetEditTarget() override;
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    // The popups send to the window's queue from now on.
    HRESULT RegisterIdleNotification() override;
    // Handed on to the owner bound through SetMenuItemUpdater: 1 without one, E_FAIL when its
    // control is gone.
    LONG QueryMenuItemEnabled(const RCPtr<LMenuDescriptor>& menu, ULONG index, const WideString& command,
                              bool& enabled) override;
    // A new skin: the run-time menus are made again from its template with their names, titles
    // and contents.
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    HRESULT OnChildAttached(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor) override;
    HRESULT ReleaseInternalReferences() override;

    LONG GetMenuCount();
    // Null outside the menus.
    ComboMenuRCPtr GetMenuControl(LONG index);
    // What the menu's popup shows; null outside the menus.
    RCPtr<LMenuDescriptor> GetMenu(LONG index);
    static RCPtr<LMenuDescriptor> GetComboMenuDescriptor(const LComboMenu& combo);
    // E_INVALIDARG outside the menus, E_FAIL for a menu without popup; else the popup's answer
    // (it shows a copy).
    HRESULT SetMenu(LONG index, const RCPtr<LMenuDescriptor>& menu);
    // True when it was the updater already.
    bool SetMenuItemUpdater(const RCPtr<LMenuItemUpdater>& updater);

    // Appends a menu made from the template: E_INVALIDARG when a child has the name, E_FAIL
    // without template or when none can be made; 0.
    HRESULT AddMenu(const WideString& name);
    // Inserts a menu before the run-time menu named before (empty: at the end); the menus after
    // it move one place on with their names, titles and contents. The run-time position, or
    // E_INVALIDARG when before names no menu or a menu of the skin (nothing changes).
    HRESULT InsertMenu(const WideString& before, const WideString& name, const WideString& title,
                       const RCPtr<LMenuDescriptor>& menu);
    // The same at a run-time position: E_INVALIDARG beyond the run-time menus.
    HRESULT AddMenuAt(LONG index, const WideString& name, const WideString& title,
                      const RCPtr<LMenuDescriptor>& menu);
    // Empty outside the run-time menus.
    WideString GetMenuName(LONG index);

    LONG GetSkinMenuCount() const { return mSkinMenuCount; }
    bool HasTemplateChild() const { return mHasTemplateChild; }
    // The control the focus goes back to once an item is chosen; null for none.
    ControlRCPtr GetFocusBefore() const;

protected:
    ~LMainMenu() override;

private:
    NHRESULT OnItemActivated(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    // A focus root whose popup asks the bar for item states and tells it of choices.
    void ConnectMenu(LComboMenu& combo);
    // The popup sends to the window's queue, when the bar is in a window.
    void ConnectReceiver(LComboMenu& combo);
    void AddStringTableMenus();
    void RememberFocusBefore(const ControlRCPtr& control);

    // A counted reference for a control outside the bar's own line; an ancestor is only
    // recognised again, so that the bar never keeps its own tree alive.
    ControlRCPtr mFocusBefore;
    const LControl* mFocusBeforeAncestor = nullptr;
    RCPtr<LControlDescriptor> mMenuTemplate;
    RCPtr<LMenuItemUpdater> mItemUpdater;
    LONG mSkinMenuCount = 0;
    bool mHasTemplateChild = false;
};

using MainMenuRCPtr = RCPtr<LMainMenu>;
} // namespace QV
