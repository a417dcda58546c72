// Popup menus: a vertical list of menu entries with check marks, shortcut texts, separators and
// cascading submenus, shown over the other controls and closed again when an entry is chosen, on
// Escape or when the focus leaves it. The popup is a checked list in drop-down mode whose item
// controls ("Framework.MenuItem") show the entries; an entry with sub-items opens a submenu, a
// child popup named "submenu" that joins its parent's overlays. A chain of popups always closes
// from its root, which leaves its owner's overlays. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"
#include "Device/ZEDidivuriv/ControlBase/KeyBindingTable.h"
#include "Device/ZEDidivuriv/ControlBase/MenuDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/CheckedListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Controls/Framework/MenuPlacement.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include <vector>

namespace QV
{
// The item control of popup menus: the entry's label, its check mark ("checkBox") and its
// shortcut text ("hotKeyLabel").
class LMenuListBoxItem : public LCheckedListBoxItem
{
public:
    LMenuListBoxItem(const ControlRCPtr& parent, const WideString& name) : LCheckedListBoxItem(parent, name) {}

    // Null when the skin gives the item no shortcut label.
    RCPtr<LLabel> GetHotKeyLabel() { return GetPart<LLabel>(u"hotKeyLabel"); }
    // A disabled entry stays disabled whatever the list's refresh asks.
    void SetEnabled(bool enabled) override;
    // The label begins right of the check box, whatever the looks' text placement says: a skin
    // whose text area starts under the box would cover each entry's first letters.
    HRESULT AddLook(const RCPtr<LLook>& look) override;
    HRESULT RequestLayout(LControl* child) override;

protected:
    ~LMenuListBoxItem() override = default;

private:
    void PlaceLabelBesideCheckBox();

    // Where the label may begin, in the looks' pixels.
    LONG mLabelLeft = 0;
};

class LPopupMenu : public LCheckedListBox, public IPopupMenuRole
{
    QV_DECLARE_CONTROL_HANDLER(LPopupMenu);

public:
    LPopupMenu(const ControlRCPtr& parent, const WideString& name) : LCheckedListBox(parent, name) {}

    // Drop-down mode with display-only checks; the popup may hold the focus although its owners
    // cannot.
    HRESULT Initialize() override;
    // Created hidden, at least as wide as made and one row tall unless the skin says otherwise. 0.
    HRESULT PostInitialize() override;

    // IPopupMenuRole. SetMenu shows a private copy of the menu, with the shortcut texts filled in.
    HRESULT SetMenu(const RCPtr<LMenuDescriptor>& menu) override;
    // At the pointer, inside the window, never at a negative coordinate; shown and focused.
    void PlaceAtPointer() override;
    NotificationReceiverRCPtr GetCommandReceiver() const override { return mReceiver; }
    // As SetReceiver, without its answer.
    void SetCommandReceiver(const NotificationReceiverRCPtr& receiver) override { (void)SetReceiver(receiver); }

    // The explicit receiver of the entries' commands, set once: E_INVALIDARG for null, E_FAIL when
    // one is set already; else the shortcut texts follow its bindings. 0.
    HRESULT SetReceiver(const NotificationReceiverRCPtr& receiver);

    // The menu written in the popup's own string table: 1 without a table, E_INVALIDARG when no
    // menu could be built from it, else as SetMenu.
    HRESULT LoadMenuFromStringTable();
    // For a new submenu: the parent's entry at the index itself becomes the menu. E_INVALIDARG
    // when the parent is no popup, the index lies beyond its entries or the entry has no sub-items.
    HRESULT SetMenuFromParentItem(ULONG index);
    // The records follow the menu and the popup becomes as wide as its widest entry: 1 for no
    // entries or no item controls, E_FAIL when the item controls are gone, else 0.
    HRESULT RebuildItems();
    // Where the skin sets no minimum size, the popup keeps its width as made and one row's height;
    // the entries' margin is measured again at the next rebuild.
    void ApplyDefaultSizeLimits();
    // The room of an entry: its label in the items' font, its shortcut text in the shortcut
    // label's font or the shortcut label's own width where that is more, and the margin the
    // item's check and shortcut columns take. 0 beyond the entries.
    LONG MeasureEntryWidth(ULONG index);
    LONG MeasureItemWidth(ULONG index) override { return MeasureEntryWidth(index); }
    LONG GetSeparatorHeight() const { return mSeparatorHeight; }
    // Below 0 until measured.
    LONG GetItemMargin() const { return mItemMargin; }
    // What the owner reports for the entry: E_INVALIDARG beyond the entries, 1 when nothing is new,
    // else 0 with the item shown again.
    HRESULT UpdateItemState(ULONG index, const MenuItemState& state);
    // Asks the owner's menu-item updater for every plain entry, last to first. 0.
    HRESULT UpdateItemsFromOwner();
    // Closes the whole chain from its root: the root leaves its owner's overlays and answers that
    // (E_INVALIDARG when it was no overlay); 1 for a root without owner.
    HRESULT CloseMenu();
    // Closes the open submenu, if any. 0.
    HRESULT CloseSubmenu();
    // Opens the submenu of the entry beside it: E_INVALIDARG for an entry without sub-items, E_FAIL
    // when no submenu can be made.
    HRESULT OpenSubmenu(ULONG index);
    // The popup is this one's open submenu or one below it, or this one's parent popup or one
    // above it.
    bool IsInChain(const LPopupMenu* popup) const;

    const RCPtr<LMenuDescriptor>& GetMenu() const { return mMenu; }
    const RCPtr<LPopupMenu>& GetOpenSubmenu() const { return mSubmenu; }
    // The popup the chain closes from.
    LPopupMenu* GetRootPopup();
    // Cleared by an owner that hides the popup itself: the popup then never closes on its own.
    void SetCloseOnActivation(bool close) { mCloseOnActivation = close; }
    bool ClosesOnActivation() const { return mCloseOnActivation; }
    // Whom the popup asks for its entries' states, instead of the receiver's own updater.
    void SetItemUpdater(const RCPtr<LMenuItemUpdater>& updater) { mItemUpdater = updater; }
    bool IsClosing() const { return mClosing; }
    bool IsSwitchPending() const { return mSwitch.IsPending(); }
    // The explicit receiver, else the first ancestor that is no popup; null for none.
    NotificationReceiverRCPtr FindReceiver() const;
    // The first key bound to the command where the entries' shortcuts come from; the code
    // NoHotKeyCode when none is.
    KeyCode GetHotKey(const WideString& command);
    static constexpr ULONG NoHotKeyCode = 0x80000000;

    // List and control overrides.
    // A new item control also tells the popup when the pointer comes and goes.
    HRESULT CreateItemControl() override;
    bool CanSelectItem(ULONG index) override;
    bool OnActivateItem() override;
    void OnSelectionChanged() override;
    LONG OnKeyPress(const RCPtr<LKeyParam>& key) override;
    // A left drag that leaves the popup carries its press on to the combo menu under the pointer
    // or to another popup of the chain, so that a press on a title or an entry, dragged into a
    // neighbour's or a submenu's entries, chooses there on release.
    LONG OnPointerMove(const LPointWithModifiersParam& event) override;
    HRESULT SetFocus(bool focus) override;
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    void OnIdleUpdate() override;
    // A new skin measures the entries again.
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    // The new fonts and rows are measured at the next idle pass.
    HRESULT RescaleFromParent(double oldFactor, double newFactor) override;
    // A click on an entry leaves the focus where it is.
    HRESULT FocusOnClick(LControl* child) override { return S_OK; }
    HRESULT BindItemControl(LONG index, LONG& poolIndex) override;
    using LListBox::BindItemControl;
    LONG GetContentHeight() override;
    // The entries keep their room beside the bar.
    void OnBarShownChanged(int axis) override;
    // Entries keep the menu's order.
    HRESULT SwapItems(ULONG a, ULONG b) override { return E_NOTIMPL; }

protected:
    ~LPopupMenu() override;

private:
    // The status bar shows the hovered entry's status text, and its own again when the pointer
    // leaves the entry.
    NHRESULT OnItemHoverChanged(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);
    void WatchItemHover(LONG poolIndex);
    LPopupMenu* GetParentPopup() const;
    RCPtr<LMenuItemDescriptor> EntryAt(LONG index) const;
    bool HasSubItems(LONG index) const;
    // The item control the entries are measured with: the pool's last. Null for none.
    RCPtr<LMenuListBoxItem> GetMeasureControl();
    // The check column before the label and the shortcut column after it.
    static LONG MeasureItemMargin(LMenuListBoxItem& measure);
    // The height the control takes while it shows a separator.
    static LONG MeasureSeparatorHeight(LMenuListBoxItem& measure);
    // The vertical bar's room beside the entries: its corner's width, else its own.
    double BarRoom();
    // Sends the chosen entry's notification and closes the chain. 0.
    HRESULT ChooseEntry(const RCPtr<LMenuItemDescriptor>& entry);
    // Fills the shortcut texts from the bindings the receiver's context offers.
    // The bindings the entries' shortcuts come from, in the order they are asked.
    std::vector<const KeyBindingTable*> ShortcutTables();
    void AssignShortcuts();
    // The open submenu beside the entry at the index, or under or above it.
    void PlaceBesideEntry(LPopupMenu& submenu, ULONG index);
    // Where the window leaves a submenu less room than its entries take: its height, frame
    // included, from now on; the rest scrolls.
    void LimitHeight(LONG height);
    // The rows' height as shown: the entries', or less under a height limit.
    LONG RowsHeight();
    // The parent highlights the entry whose submenu this is.
    void SelectOpenSubmenuEntry();
    // The pointer lies over the item control of the record.
    bool PointerOverItem(LONG index);
    bool MayCloseItself() const { return mCloseOnActivation && !mClosing; }
    void CancelSwitch();

    RCPtr<LMenuDescriptor> mMenu;
    RCPtr<LPopupMenu> mSubmenu;
    RCPtr<LMenuItemDescriptor> mSubmenuEntry;
    NotificationReceiverRCPtr mReceiver;
    RCPtr<LMenuItemUpdater> mItemUpdater;
    SubmenuSwitch mSwitch;
    bool mKeepOpenOnce = false;
    bool mCloseOnActivation = true;
    bool mClosing = false;
    bool mRelayoutPending = false;
    // Unscaled; below 0 until the popup has a width.
    double mMadeWidth = -1;
    LONG mItemMargin = -1;
    LONG mSeparatorHeight = 0;
    // 0 for none.
    LONG mHeightLimit = 0;
};

using PopupMenuRCPtr = RCPtr<LPopupMenu>;
} // namespace QV
