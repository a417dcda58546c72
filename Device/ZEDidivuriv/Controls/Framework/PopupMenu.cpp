/*
 * Turns a menu descriptor into a popup list of rows, opens nested popups for entries with
 * sub-items, and reports the chosen entry to a receiver. Each submenu is a child control of the
 * popup it opened from, so walking up the parents reaches the root, which does the final closing.
 * A menu that arrives gets its shortcut texts first and is then turned into records, measured and
 * sized by RebuildItems. Selection changes only arm a delayed switch; the idle update later closes
 * or opens the submenu. One-shot flag mKeepOpenOnce lets focus move between levels without closing
 * the menu.
 */
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlClock.h"
#include "Device/ZEDidivuriv/ControlBase/Control/InputHost.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/NumberedNames.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/MenuEntries.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Renderer/MeasurementRenderer.h"
#include "Device/ZEDidivuriv/System/GlobalHotKeyManager.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

#include <algorithm>
#include <cmath>

namespace QV
{
namespace
{
const WCHAR* const SubmenuName = u"submenu";
constexpr LONG SubmenuLayoutOrder = 0x7FFFFFFF;

constexpr LONG LeftButton = 1;
constexpr ULONG PopupMenuEscapeKey = 0x1B;
constexpr ULONG PopupMenuLeftKey = 0x25;
constexpr ULONG PopupMenuRightKey = 0x27;
// Any of these bits makes a key press more than a plain one, so such combinations pass on to the
// list's own key handling.
constexpr ULONG PopupMenuModifierBits =
    KeyCode::CtrlBit | KeyCode::ShiftBit | KeyCode::AltBit | KeyCode::CommandBit;

// Check-box looks of a checked entry, and of one under the pointer.
constexpr LONG UncheckedLook = 0;
constexpr LONG CheckedLook = 7;
constexpr LONG CheckedHoverLook = 8;

// Between an entry's label and its shortcut text, or the arrow of its submenu.
constexpr LONG LabelGap = 20;
// Between an entry's check box and its label, unscaled.
constexpr double CheckLabelGap = 4;
const WCHAR* const CheckBoxPart = u"checkBox";

// True only for the key-down half of a press that carries no character and no modifier, so a
// release or Ctrl+Left does not steer the menu.
bool IsPlainMenuPress(const KeyCode& key, ULONG virtualKey)
{
    return (key.code & KeyCode::KeyDownBit) != 0 && key.GetCharacter() == 0 && key.GetVirtualKey() == virtualKey &&
           (key.code & PopupMenuModifierBits) == 0;
}

// lround takes halves away from zero, so 10.5 gives 11 and -10.5 gives -11, whatever the current
// rounding mode.
LONG RoundedPixels(double value)
{
    return static_cast<LONG>(std::lround(value));
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LPopupMenu, LCheckedListBox)

LPopupMenu::~LPopupMenu()
{
    // The handler was made with a raw pointer to this popup, so it is let go first, before the
    // other members and the base list are destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

// An entry's own disabled flag wins: enabling the row of a disabled entry still passes false to
// the base. A row with no menu entry bound to it takes the caller's value as it is.
void LMenuListBoxItem::SetEnabled(bool enabled)
{
    const auto* entry = dynamic_cast<const LMenuItemDescriptor*>(GetBoundRecord().value.Get());
    LCheckedListBoxItem::SetEnabled(enabled && (entry == nullptr || entry->enabled));
}

HRESULT LMenuListBoxItem::AddLook(const RCPtr<LLook>& look)
{
    // A look that arrives after the label was placed would otherwise start its text at a different
    // position than the looks PlaceLabelBesideCheckBox has already updated.
    if (look)
        look->SetTextLeftLimit(mLabelLeft);
    return LCheckedListBoxItem::AddLook(look);
}

// The base lays the child out first; only then can the label be placed from the check box's new
// position and width.
HRESULT LMenuListBoxItem::RequestLayout(LControl* child)
{
    const HRESULT result = LCheckedListBoxItem::RequestLayout(child);
    if (child != nullptr && child == GetCheckBox().Get())
        PlaceLabelBesideCheckBox();
    return result;
}

// Takes the right edge of the check box relative to this item, adds the scaled gap and rounds up
// so the label never touches the box. A box 3 in from the left and 13 wide at scale 1.1 gives 16 +
// 4.4 = 20.4, so the label starts at 21.
void LMenuListBoxItem::PlaceLabelBesideCheckBox()
{
    const RCPtr<LButton> check = GetCheckBox();
    if (!check)
        return;
    const double right = check->GetRootPosition().x - GetRootPosition().x + check->GetRect().width;
    const LONG left = static_cast<LONG>(std::ceil(right + CheckLabelGap * GetScaleFactor()));
    // An unchanged position skips the update of the looks and the repaint, as layout requests can
    // repeat without moving the box.
    if (left == mLabelLeft)
        return;
    mLabelLeft = left;
    for (ULONG i = 0; i < GetLookCount(); ++i)
        if (const RCPtr<LLook> look = GetLookAt(static_cast<LONG>(i)))
            look->SetTextLeftLimit(mLabelLeft);
    InvalidateRect(ControlArea{0, 0, GetWidth(), GetHeight()}, true);
}

// The base must be initialized before the handler is made. With no string table the result is
// S_FALSE and the popup stays without a menu until SetMenu gives it one.
HRESULT LPopupMenu::Initialize()
{
    if (LCheckedListBox::Initialize() < 0)
        return E_FAIL;
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LPopupMenu>>(new LNotificationHandler<LPopupMenu>(this));
    // The list made its first item controls before the popup could listen to them.
    for (ULONG k = 0; k < GetPoolSize(); ++k)
        WatchItemHover(static_cast<LONG>(k));
    ApplyDefaultSizeLimits();
    SetFocusBoundary(true);
    SetDropDownMode(true);
    SetCheckBoxesReadOnly(true);
    return LoadMenuFromStringTable();
}

// A control made later has to be watched too; the newest one is taken from the last place of the
// pool.
HRESULT LPopupMenu::CreateItemControl()
{
    const HRESULT result = LCheckedListBox::CreateItemControl();
    if (result >= 0 && GetPoolSize() > 0)
        WatchItemHover(static_cast<LONG>(GetPoolSize()) - 1);
    return result;
}

// Does nothing until the handler exists, which is the case while the base initialization makes its
// first controls. Initialize catches up on those.
void LPopupMenu::WatchItemHover(LONG poolIndex)
{
    if (!mNotificationHandlerRCPtr)
        return;
    if (const RCPtr<LListBoxItem> item = GetItemControl(poolIndex))
        mNotificationHandlerRCPtr->RegisterForNotification(
            &LPopupMenu::OnItemHoverChanged, NotificationDistributorRCPtr(item.Get()), NID_HOVER_CONDITION_CHANGE);
}

// Shows an entry's status text while the pointer is on its row and refreshes the status text when
// the pointer leaves. An entry with no status text leaves the display as it is, and in every case
// the notification goes on to the base.
NHRESULT LPopupMenu::OnItemHoverChanged(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr& notification)
{
    const auto* conditions =
        notification ? dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get()) : nullptr;
    IApplicationShell* shell = GetApplicationShell();
    if (conditions == nullptr || shell == nullptr)
        return NH_FORWARD_TO_BASE;
    // The exclusive or leaves just the bits that differ between the old and new state, so a change
    // of some other condition on a row still hovered is not taken for the pointer arriving.
    const ULONG changed = conditions->mFlags ^ conditions->mPreviousFlags;
    if ((changed & ConditionBit::Hovered) == 0)
        return NH_FORWARD_TO_BASE;
    // Without a status bar the shell answers a failure and shows nothing; the menu works on.
    if ((conditions->mFlags & ConditionBit::Hovered) == 0)
        (void)shell->RefreshStatusText(false);
    else if (const RCPtr<LMenuItemDescriptor> entry =
                 EntryAt(GetItemIndexOfControl(dynamic_cast<const LControl*>(distributor.Get())));
             entry && !entry->statusText.IsEmpty())
        (void)shell->SetStatusText(entry->statusText, false);
    // The list moves its current entry with the pointer as well.
    return NH_FORWARD_TO_BASE;
}

// The popup stays hidden until PlaceAtPointer or OpenSubmenu shows it. The limits are applied
// again here; a made width already noted is kept, and one that was not yet known is taken now.
HRESULT LPopupMenu::PostInitialize()
{
    SetShown(false);
    ApplyDefaultSizeLimits();
    return S_OK;
}

// Fills in a minimum size per axis, 0 for width and 1 for height, where the skin gave none. An
// axis for which the skin set both limits is left alone.
void LPopupMenu::ApplyDefaultSizeLimits()
{
    const RCPtr<LControlDescriptor>& descriptor = GetDescriptor();
    const LLayoutDescriptor* own = descriptor ? descriptor->GetLayout().Get() : nullptr;
    for (int axis = 0; own != nullptr && axis < 2; ++axis)
    {
        const LayoutLimit& ownMinimum = axis == 0 ? own->xMinimum : own->yMinimum;
        const LayoutLimit& ownMaximum = axis == 0 ? own->xMaximum : own->yMaximum;
        if (ownMinimum.absOffset != 0 && ownMaximum.absOffset != 0)
            continue;
        LayoutLimit minimum;
        LayoutLimit maximum;
        if (GetSizeParams(axis, minimum, maximum) != S_OK)
            continue;
        if (ownMinimum.absOffset == 0)
        {
            // Fitting the entries never makes the popup narrower than the skin made it, nor an
            // empty one vanish. The width is the one it was made with, at the current scale: the
            // width of the moment may be a fit to the entries at another scale, which would then
            // hold for good.
            const double scale = GetScaleFactor();
            // The width is noted once and divided by the scale, so it can be reapplied at any
            // other. A popup 180.6 wide at scale 1.5 notes 180 / 1.5 = 120, and at scale 2 its
            // minimum becomes 240.
            if (axis == 0 && mMadeWidth < 0 && GetWidth() > 0 && scale > 0)
                mMadeWidth = std::trunc(GetWidth()) / scale;
            minimum.relative = false;
            minimum.relOffset = 0;
            minimum.absOffset =
                axis == 0 ? std::trunc(std::max(mMadeWidth, 0.0) * scale) : static_cast<double>(GetRowHeight());
        }
        SetSizeParams(axis, minimum, maximum);
    }
    // A negative margin marks it as unknown, which makes the next RebuildItems measure it again.
    mItemMargin = -1;
}

// Null means this popup is the root of its chain, because its parent is some other control or it
// has none.
LPopupMenu* LPopupMenu::GetParentPopup() const
{
    return dynamic_cast<LPopupMenu*>(GetParent().Get());
}

LPopupMenu* LPopupMenu::GetRootPopup()
{
    LPopupMenu* popup = this;
    while (LPopupMenu* parent = popup->GetParentPopup())
        popup = parent;
    return popup;
}

// Gives null for a missing menu and for any index outside it, so callers can pass the caret index
// without checking whether there is a current entry.
RCPtr<LMenuItemDescriptor> LPopupMenu::EntryAt(LONG index) const
{
    if (!mMenu || index < 0 || static_cast<ULONG>(index) >= mMenu->GetItemCount())
        return nullptr;
    return mMenu->GetItem(static_cast<ULONG>(index));
}

bool LPopupMenu::HasSubItems(LONG index) const
{
    const RCPtr<LMenuItemDescriptor> entry = EntryAt(index);
    return entry && entry->GetItemCount() > 0;
}

// A receiver that was set wins. Otherwise it is the nearest ancestor that is not a popup, so a
// submenu at any depth reports to the control that owns the root; without such an ancestor the
// result is null.
NotificationReceiverRCPtr LPopupMenu::FindReceiver() const
{
    if (mReceiver)
        return mReceiver;
    for (LControl* control = GetParent().Get(); control != nullptr; control = control->GetParent().Get())
        if (dynamic_cast<LPopupMenu*>(control) == nullptr)
            return NotificationReceiverRCPtr(control);
    return nullptr;
}

// The receiver can be set once; a second call fails and keeps the first. The shortcut texts depend
// on it and add to the row widths, so an existing menu is assigned its shortcuts again and
// rebuilt.
HRESULT LPopupMenu::SetReceiver(const NotificationReceiverRCPtr& receiver)
{
    if (!receiver)
        return E_INVALIDARG;
    if (mReceiver)
        return E_FAIL;
    mReceiver = receiver;
    if (mMenu)
    {
        AssignShortcuts();
        RebuildItems();
    }
    return S_OK;
}

// Returns the binding tables in order of precedence: control, window, application. Slots may be
// null and readers must skip them; with no receiver the list is empty. The pointers refer to
// tables owned by the control and the key managers, so they are meant for use at once, not for
// keeping.
std::vector<const KeyBindingTable*> LPopupMenu::ShortcutTables()
{
    const NotificationReceiverRCPtr receiver = FindReceiver();
    if (!receiver)
        return {};
    // The context whose bindings the entries show: the owner control and its window when the
    // popup serves its owner, the window alone when it serves the window's own queue.
    const KeyBindingTable* own = nullptr;
    const KeyBindingTable* window = nullptr;
    const RCPtr<IRootWindow> root = GetRootWindowRef();
    const LGlobalHotKeyManager* windowKeys = root ? root->GetHotKeyManager() : nullptr;
    if (!mReceiver)
    {
        if (const auto* control = dynamic_cast<const LControl*>(receiver.Get()))
            own = &control->GetKeyBindings();
        window = windowKeys != nullptr ? &windowKeys->GetBindings() : nullptr;
    }
    else if (windowKeys != nullptr && windowKeys->GetTarget().Get() == mReceiver.Get())
    {
        // A receiver set explicitly shows the window's shortcuts only if it is the very target the
        // window's key manager sends to. For another receiver only the application's table is
        // left.
        window = &windowKeys->GetBindings();
    }
    const IApplicationShell* shell = GetApplicationShell();
    const LGlobalHotKeyManager* applicationKeys = shell != nullptr ? shell->GetHotKeyManager() : nullptr;
    return {own, window, applicationKeys != nullptr ? &applicationKeys->GetBindings() : nullptr};
}

void LPopupMenu::AssignShortcuts()
{
    if (mMenu)
        AssignShortcutTexts(*mMenu, ShortcutTables());
}

// The first table that binds the command decides, and its first key is the answer. A command bound
// in both the window and the application therefore shows the window's key; one bound nowhere
// yields NoHotKeyCode.
KeyCode LPopupMenu::GetHotKey(const WideString& command)
{
    for (const KeyBindingTable* table : ShortcutTables())
    {
        if (table == nullptr)
            continue;
        const Array<KeyCode> keys = table->GetBindings(command);
        if (keys.GetCount() > 0)
            return *keys.GetAt(0);
    }
    KeyCode none;
    none.code = NoHotKeyCode;
    return none;
}

// Works on a clone, so the shortcut texts, check marks and enabled states written later do not go
// into the caller's descriptor.
HRESULT LPopupMenu::SetMenu(const RCPtr<LMenuDescriptor>& menu)
{
    if (!menu)
        return E_INVALIDARG;
    // Selection and submenu refer to entries of the old menu and must go before it is replaced. If
    // cloning then fails, the old menu stays in place with both already cleared.
    DeselectAll();
    CloseSubmenu();
    RCPtr<LMenuDescriptor> copy;
    // A success code that comes without a copy counts as a failure too, since the code below needs
    // a menu.
    if (const HRESULT cloned = menu->Clone(copy); cloned < 0 || !copy)
        return cloned < 0 ? cloned : E_FAIL;
    mMenu = copy;
    AssignShortcuts();
    return RebuildItems();
}

HRESULT LPopupMenu::LoadMenuFromStringTable()
{
    const RCPtr<LStringTable> table = GetStringTable();
    if (!table)
        return S_FALSE;
    LStringTable::TextList entries;
    table->GetAllEntries(entries);
    // The entries are sorted by their numbered names before they are expanded into the menu.
    SortNumberedNames(entries);
    RCPtr<LMenuDescriptor> built;
    ExpandNumberedNames(built, entries);
    // A table whose entries make no menu entry built nothing.
    if (!built || built->GetItemCount() == 0)
        return E_INVALIDARG;
    return SetMenu(built);
}

// Makes the parent's entry itself the menu of this submenu, without cloning it. States written
// here therefore land in the parent's tree and are still there when the submenu is closed and
// later made anew.
HRESULT LPopupMenu::SetMenuFromParentItem(ULONG index)
{
    LPopupMenu* parent = GetParentPopup();
    if (parent == nullptr || !parent->HasSubItems(static_cast<LONG>(index)) ||
        index >= parent->mMenu->GetItemCount())
        return E_INVALIDARG;
    CloseSubmenu();
    mMenu = RCPtr<LMenuDescriptor>(parent->EntryAt(static_cast<LONG>(index)).Get());
    AssignShortcuts();
    return RebuildItems();
}

// The last control of the pool serves for measuring; an empty pool has none, and callers must
// expect null.
RCPtr<LMenuListBoxItem> LPopupMenu::GetMeasureControl()
{
    const ULONG pool = GetPoolSize();
    if (pool == 0)
        return nullptr;
    return RCPtr<LMenuListBoxItem>(dynamic_cast<LMenuListBoxItem*>(GetItemControl(static_cast<LONG>(pool) - 1).Get()));
}

// Adds up the width of a row that no text can use: everything up to the check box's right edge,
// the label gap, and the space right of the shortcut label. A box at 4 and 16 wide, with the
// shortcut ending at 190 in a row of 200, gives 20 + 20 + 10 = 50. Without a shortcut label the
// last part is 0.
LONG LPopupMenu::MeasureItemMargin(LMenuListBoxItem& measure)
{
    const ControlRCPtr check = measure.GetChild(CheckBoxPart);
    const RCPtr<LLabel> hotKey = measure.GetHotKeyLabel();
    const RectD checkRect = check ? check->GetRect() : RectD();
    const RectD hotKeyRect = hotKey ? hotKey->GetRect() : RectD(measure.GetRect().width, 0, 0, 0);
    return static_cast<LONG>(checkRect.x + checkRect.width) + LabelGap +
           static_cast<LONG>(measure.GetRect().width - (hotKeyRect.x + hotKeyRect.width));
}

// Binds a separator record to the control for a moment and reads the height it takes. The earlier
// record is bound back afterwards, because the same control may be showing a real row.
LONG LPopupMenu::MeasureSeparatorHeight(LMenuListBoxItem& measure)
{
    const ListBoxRecord kept = measure.GetBoundRecord();
    ListBoxRecord separator = kept;
    separator.separator = true;
    measure.BindRecord(separator, true);
    const LONG height = static_cast<LONG>(RoundHalfAway(measure.GetRect().height));
    measure.BindRecord(kept, true);
    return height;
}

LONG LPopupMenu::MeasureEntryWidth(ULONG index)
{
    const RCPtr<LMenuItemDescriptor> entry = EntryAt(static_cast<LONG>(index));
    const RCPtr<LMenuListBoxItem> measure = entry ? GetMeasureControl() : nullptr;
    if (!measure)
        return 0;
    LMeasurementRenderer& renderer = GetMeasurementRenderer();
    const auto textWidth = [&renderer](const WideString& text, const ConstRCPtr<LFont>& font) {
        RectF bounds;
        if (!text.IsEmpty() && font)
            renderer.MeasureString(bounds, text, font, 0, text.GetLength());
        return bounds.width;
    };
    const RCPtr<LLabel> hotKey = measure->GetHotKeyLabel();
    // A shortcut label with room of its own takes that room whatever text it shows: it covers the
    // end of the entry's label otherwise.
    const float shortcut = hotKey ? std::max(textWidth(entry->hotKeyText, hotKey->GetFont()),
                                             hotKey->IsShown(false) ? static_cast<float>(hotKey->GetRect().width) : 0.0f)
                                  : 0.0f;
    const float width = textWidth(entry->ToString(), measure->GetFont()) + shortcut;
    return static_cast<LONG>(std::round(width)) + std::max<LONG>(mItemMargin, 0);
}

// Brings records, check marks, width and height in line with the menu. The item count is set
// first, since measuring needs a control from the pool; an empty menu or pool ends with S_FALSE.
HRESULT LPopupMenu::RebuildItems()
{
    if (!mMenu)
        return S_OK;
    const ULONG count = mMenu->GetItemCount();
    SetItemCount(count);
    if (count == 0 || GetPoolSize() == 0)
        return S_FALSE;
    const RCPtr<LMenuListBoxItem> measure = GetMeasureControl();
    if (!measure)
        return E_FAIL;
    if (mItemMargin < 0)
        mItemMargin = MeasureItemMargin(*measure);
    // Must be known before RowsHeight is asked below, because the content height is computed from
    // it.
    mSeparatorHeight = MeasureSeparatorHeight(*measure);
    DeselectAll();
    LONG widest = 0;
    {
        // Each record would fit the width on its own; the entries are measured once, below.
        const bool bulk = SetBulkUpdate(true);
        for (ULONG i = 0; i < count; ++i)
        {
            const RCPtr<LMenuItemDescriptor> entry = mMenu->GetItem(i);
            SetItemRecord(i, ConstRCPtr<LTaggableObject>(entry.Get()), 0, entry->GetItemCount() > 0,
                          entry->separator);
            SetItemChecked(i, entry->checked);
        }
        // Puts back the earlier setting instead of false, so a caller that was already in a bulk
        // update stays in it.
        SetBulkUpdate(bulk);
    }
    // Every entry counts, also those scrolled out of the pool's reach.
    for (ULONG i = 0; i < count; ++i)
        widest = std::max(widest, MeasureEntryWidth(i));
    SetContentWidth(widest);
    // The scroll bar's room comes on top of the rows: entries needing 174 beside a bar of 16 make
    // the popup's content 190 wide.
    SetWidthForContent(BarRoom() + widest);
    UpdateItemLayout(RowsHeight());
    UpdateClientExtent();
    return RefreshItemControls(0);
}

// The vertical bar takes its width from the rows, so the popup is sized again when that bar comes
// or goes. The stored content width suffices, and no entry has to be measured again.
void LPopupMenu::OnBarShownChanged(int axis)
{
    LCheckedListBox::OnBarShownChanged(axis);
    if (axis == 1 && mMenu && GetPoolSize() > 0)
        SetWidthForContent(BarRoom() + GetContentWidth());
}

// The corner's width is preferred, then the vertical bar's; with neither, no room is set aside.
double LPopupMenu::BarRoom()
{
    if (const ControlRCPtr& corner = GetCorner())
        return corner->GetRect().width;
    if (const ScrollbarRCPtr& bar = GetVerticalBar())
        return bar->GetRect().width;
    return 0;
}

void LPopupMenu::LimitHeight(LONG height)
{
    mHeightLimit = height;
    UpdateItemLayout(RowsHeight());
}

// The limit covers the whole popup, so the frame, rounded up, is taken off before it is compared
// with the rows. With a limit of 305 and a frame of 4.2, rows needing 400 get 300 while rows
// needing 120 keep 120. A limit of 0 or less means none.
LONG LPopupMenu::RowsHeight()
{
    const LONG content = GetContentHeight();
    if (mHeightLimit <= 0)
        return content;
    return std::min(content, mHeightLimit - static_cast<LONG>(std::ceil(NonClientHeight())));
}

// Computed from the menu's entries and not from the controls, so rows that have no control at the
// moment count too.
LONG LPopupMenu::GetContentHeight()
{
    if (!mMenu)
        return LCheckedListBox::GetContentHeight();
    return MenuContentHeight(*mMenu, GetRowHeight(), mSeparatorHeight);
}

// Dresses the pooled control for its entry after the base has bound the record. Controls are
// reused for different entries, so shortcut text, enabled state and check look are also written
// when they are empty or off; otherwise a row could keep those of the entry it showed before.
HRESULT LPopupMenu::BindItemControl(LONG index, LONG& poolIndex)
{
    const HRESULT result = LCheckedListBox::BindItemControl(index, poolIndex);
    if (result != S_OK || poolIndex < 0)
        return result;
    auto* item = dynamic_cast<LMenuListBoxItem*>(GetItemControl(poolIndex).Get());
    if (item == nullptr)
        return result;
    const RCPtr<LMenuItemDescriptor> entry = EntryAt(index);
    if (const RCPtr<LLabel> label = item->GetHotKeyLabel())
        label->SetText(entry ? entry->hotKeyText : WideString());
    item->SetEnabled(entry && entry->enabled);
    if (entry && entry->separator)
        item->ShowCheckBox(false);
    const LONG checkLook = entry && entry->checked ? (item->IsHovered() ? CheckedHoverLook : CheckedLook) : UncheckedLook;
    item->SelectCheckBoxLook(checkLook);
    return result;
}

bool LPopupMenu::CanSelectItem(ULONG index)
{
    return mMenu && IsMenuEntrySelectable(*mMenu, index);
}

// Applies a new state to one entry. A changed label can change the popup's width and needs a full
// rebuild, while other changes only bind this one row again. S_FALSE tells the caller that nothing
// was updated.
HRESULT LPopupMenu::UpdateItemState(ULONG index, const MenuItemState& state)
{
    const RCPtr<LMenuItemDescriptor> entry = EntryAt(static_cast<LONG>(index));
    if (!entry)
        return E_INVALIDARG;
    bool labelChanged = false;
    const HRESULT applied = ApplyMenuItemState(*entry, state, labelChanged);
    if (applied == S_FALSE)
        return S_FALSE;
    if (labelChanged)
        RebuildItems();
    SetItemChecked(index, entry->checked);
    BindItemControl(static_cast<LONG>(index));
    return S_OK;
}

HRESULT LPopupMenu::UpdateItemsFromOwner()
{
    if (!mMenu)
        return S_OK;
    // The updater is looked up from the receiver until one is found, then kept. OpenSubmenu hands
    // it down, so the submenus ask the same owner.
    if (!mItemUpdater)
        if (auto* owner = dynamic_cast<LControl*>(FindReceiver().Get()))
            mItemUpdater = owner->GetMenuItemUpdater();
    LControl* owner = mItemUpdater ? mItemUpdater->GetControl() : nullptr;
    if (owner == nullptr)
        return S_OK;
    DeselectAll();
    // The test comes before the decrement, so three entries are visited as 2, 1, 0 and an empty
    // menu is not entered, though the index is unsigned.
    for (ULONG i = mMenu->GetItemCount(); i-- > 0;)
    {
        const RCPtr<LMenuItemDescriptor> entry = mMenu->GetItem(i);
        // Separators have no state to ask for, and entries with sub-items are passed over here;
        // their sub-items are asked about when their own submenu opens.
        if (!entry || entry->separator || entry->GetItemCount() > 0)
            continue;
        MenuItemState state;
        mMenu->GetItemState(i, state);
        bool enabled = state.enabled;
        // Only an answer of S_OK changes the enabled state. For any other result the entry keeps
        // its own, whatever the query wrote into the local variable.
        if (owner->QueryMenuItemEnabled(mMenu, i, entry->notification, enabled) == S_OK)
            state.enabled = enabled;
        UpdateItemState(i, state);
    }
    return S_OK;
}

void LPopupMenu::PlaceAtPointer()
{
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    auto* host = dynamic_cast<IInputHost*>(window.Get());
    const ControlRCPtr root = GetRootControl();
    // A popup that is itself the root control, or whose window offers no pointer position, is not
    // moved but is still shown below.
    if (host != nullptr && root && root.Get() != this)
    {
        const PointL pointer = host->GetCursorPos();
        const RectD rootRect = root->GetRect();
        const RectD own = GetRect();
        const PointL at = PlaceAtPointerInWindow(pointer, {RoundedPixels(rootRect.width), RoundedPixels(rootRect.height)},
                                                 {RoundedPixels(own.width), RoundedPixels(own.height)});
        const PointD origin = GetParent() ? GetParent()->GetRootPosition() : PointD();
        // The place was found in window coordinates, but the layout counts from the parent. A
        // place at 300, 200 under a parent at 120, 50 becomes an offset of 180, 150.
        const PointL offset{at.x - RoundedPixels(origin.x), at.y - RoundedPixels(origin.y)};
        AxisPlacement x;
        AxisPlacement y;
        if (GetLayoutParams(0, x) == S_OK && GetLayoutParams(1, y) == S_OK)
        {
            x.position.relOffset = 0;
            x.position.absOffset = offset.x;
            x.docked = true;
            y.position.relOffset = 0;
            y.position.absOffset = offset.y;
            y.docked = true;
            SetLayoutParams(x, y);
        }
    }
    // A popup made hidden may never have announced its hiding, so showing it announces nothing.
    UpdateItemsFromOwner();
    SetShown(true);
    // The popup needs the focus because losing it is one of the things that later close the menu.
    if (!HasFocus())
        SetFocus(true);
}

// Looks down through the open submenus and up through the parents. The popup itself does not count
// as part of its own chain.
bool LPopupMenu::IsInChain(const LPopupMenu* popup) const
{
    if (popup == nullptr)
        return false;
    for (const LPopupMenu* below = mSubmenu.Get(); below != nullptr; below = below->mSubmenu.Get())
        if (below == popup)
            return true;
    for (const LPopupMenu* above = GetParentPopup(); above != nullptr; above = above->GetParentPopup())
        if (above == popup)
            return true;
    return false;
}

// Gives back the idle update that was requested when the switch was armed. Releasing only when
// something was really cancelled keeps requests and releases in balance.
void LPopupMenu::CancelSwitch()
{
    if (mSwitch.Cancel())
        ReleaseIdleUpdate();
}

HRESULT LPopupMenu::CloseSubmenu()
{
    CancelSwitch();
    if (!mSubmenu)
        return S_OK;
    // Keeps the submenu alive through the steps below, since the member is cleared before the
    // overlay is removed.
    const RCPtr<LPopupMenu> submenu = mSubmenu;
    // Hiding the submenu can move the focus, and this popup must not take that as a reason to
    // close itself. The submenu then closes its own submenus first, so the chain folds up from the
    // deepest level.
    mKeepOpenOnce = true;
    submenu->CloseSubmenu();
    submenu->SetShown(false);
    mSubmenu = nullptr;
    mSubmenuEntry = nullptr;
    (void)RemoveOverlay(ControlRCPtr(submenu.Get()));
    return S_OK;
}

// Makes the submenu from a copy of this popup's own descriptor, so it looks the same, and replaces
// any submenu already open. It is filled before it is placed, since its size comes from its
// entries, and shown only once it is in place.
HRESULT LPopupMenu::OpenSubmenu(ULONG index)
{
    if (!HasSubItems(static_cast<LONG>(index)))
        return E_INVALIDARG;
    CloseSubmenu();
    const IApplicationShell* shell = GetApplicationShell();
    LControlFactory* factory = shell != nullptr ? shell->GetControlFactory() : nullptr;
    if (factory == nullptr || !GetDescriptor())
        return E_FAIL;
    RCPtr<LLayoutDescriptor> layout =
        GetDescriptor()->GetLayout() ? GetDescriptor()->GetLayout()->Clone() : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    // A submenu is as wide as its own entries need, whatever caps this popup, and is placed after
    // its parent's other children.
    layout->xMaximum = LayoutLimit();
    layout->lOrder = SubmenuLayoutOrder;
    const RCPtr<LControlDescriptor> descriptor = factory->CloneChildDescriptor(GetDescriptor(), layout, SubmenuName);
    const ControlRCPtr control = descriptor ? factory->CreateControl(descriptor, ControlRCPtr(this)) : nullptr;
    const RCPtr<LPopupMenu> submenu(dynamic_cast<LPopupMenu*>(control.Get()));
    // A control of another type, or one that ended up under another parent, cannot serve as a
    // submenu and is closed again.
    if (!submenu || submenu->GetParent().Get() != this)
    {
        if (control)
            control->Close();
        return E_FAIL;
    }
    mKeepOpenOnce = true;
    // The receiver has to be passed on before the menu is set, because the shortcut texts assigned
    // there depend on it.
    submenu->mReceiver = mReceiver;
    submenu->mItemUpdater = mItemUpdater;
    submenu->mCloseOnActivation = mCloseOnActivation;
    submenu->SetMenuFromParentItem(index);
    mSubmenu = submenu;
    // The entry is remembered by identity, which lets SelectOpenSubmenuEntry find its row again
    // later.
    mSubmenuEntry = EntryAt(static_cast<LONG>(index));
    AddOverlay(control);

    PlaceBesideEntry(*submenu, index);
    submenu->UpdateItemsFromOwner();
    submenu->SetShown(true);
    // A pointer that ran ahead of the delay and rests where the submenu opens points at the entry
    // there, as if it had moved onto it.
    submenu->FollowHover();
    return S_OK;
}

void LPopupMenu::PlaceBesideEntry(LPopupMenu& submenu, ULONG index)
{
    const ControlRCPtr root = GetRootControl();
    const RectD rootRect = root ? root->GetRect() : RectD();
    const PointD origin = GetRootPosition();
    // Where the entry shows in the popup, past its frame and its scrolling.
    RectD entry = GetItemRect(static_cast<LONG>(index));
    const LONG pool = GetItemControlIndex(static_cast<LONG>(index));
    // If the entry has a control at the moment, its real position replaces the computed one.
    if (const RCPtr<LListBoxItem> item = pool >= 0 ? GetItemControl(pool) : nullptr)
    {
        entry.x = item->GetRootPosition().x - origin.x;
        entry.y = item->GetRootPosition().y - origin.y;
    }
    const RectD rows = submenu.GetClientArea();
    const LONG frame = static_cast<LONG>(std::ceil(submenu.NonClientHeight()));
    const LONG row = submenu.GetRowHeight();
    // Reads the submenu's size anew on each call, because it is called a second time after the
    // height limit may have changed that size.
    const auto place = [&]()
    {
        const RectD size = submenu.GetRect();
        return PlaceSubmenu(entry, {RoundedPixels(rows.x), RoundedPixels(rows.y)},
                            {RoundedPixels(origin.x), RoundedPixels(origin.y)},
                            {RoundedPixels(rootRect.width), RoundedPixels(rootRect.height)},
                            {RoundedPixels(size.width), RoundedPixels(size.height)},
                            [frame, row](LONG room) {
                                // Cuts the available height down to whole rows plus the frame, so
                                // no row shows in part. With room for 200, a frame of 6 and rows
                                // of 20, 194 holds 9 rows and the result is 186. It is 0 when not
                                // even one row fits.
                                return row > 0 && room - frame >= row ? frame + (room - frame) / row * row
                                                                      : 0;
                            });
    };
    SubmenuPlace at = place();
    if (at.height < RoundedPixels(submenu.GetRect().height))
    {
        submenu.LimitHeight(at.height);
        // Its bar, shown now, makes it wider.
        at = place();
    }
    AxisPlacement x;
    AxisPlacement y;
    if (submenu.GetLayoutParams(0, x) == S_OK && submenu.GetLayoutParams(1, y) == S_OK)
    {
        x.position = LayoutReference{0, PositionParent, WideString(), 0.0f, static_cast<double>(at.at.x)};
        y.position = LayoutReference{0, PositionParent, WideString(), 0.0f, static_cast<double>(at.at.y)};
        submenu.SetLayoutParams(x, y);
    }
}

// Returns true only when an entry was really chosen. An entry with sub-items opens its submenu and
// selects the first row there, unless it has a notification of its own; then it is chosen like a
// plain entry.
bool LPopupMenu::OnActivateItem()
{
    const LONG index = GetCaretIndex();
    const RCPtr<LMenuItemDescriptor> entry = EntryAt(index);
    if (!entry)
        return false;
    if (entry->GetItemCount() > 0 && entry->notification.IsEmpty())
    {
        // With a switch under way, or this entry's submenu already open, another activation must
        // not close and rebuild the submenu.
        if (mSwitch.IsPending() || (mSubmenu && mSubmenuEntry.Get() == entry.Get()))
            return false;
        if (OpenSubmenu(static_cast<ULONG>(index)) == S_OK)
            mSubmenu->SetSelectedIndex(0, -1, true);
        // Nothing was chosen: the list must neither hide the menu with its new submenu nor
        // announce a choice.
        return false;
    }
    // Hiding this submenu can take the focus with it. The parent lets one such loss pass, as
    // ChooseEntry does the closing after the choice has been sent.
    if (LPopupMenu* parent = GetParentPopup())
        parent->mKeepOpenOnce = true;
    ChooseEntry(entry);
    return true;
}

// Hides the popup first, then has the root announce the activation, then sends the entry's own
// notification to the receiver, and closes the menu last. Closing earlier could cut the popup off
// from the parents through which FindReceiver finds its target.
HRESULT LPopupMenu::ChooseEntry(const RCPtr<LMenuItemDescriptor>& entry)
{
    // The receiver's reaction or the closing may drop the last other reference to this popup while
    // the method is still running.
    const ControlRCPtr hold(this);
    if (MayCloseItself())
        SetShown(false);
    if (const NotificationReceiverRCPtr receiver = FindReceiver())
    {
        const ControlRCPtr root(GetRootPopup());
        root->Distribute(LNotification::Create(NID_ITEM_ACTIVATED));
        const RCPtr<LMenuActivationParam> parameter = LMenuActivationParam::Create(
            ConstRCPtr<LRefCountedObject>(mMenu.Get()), GetCaretIndex(), static_cast<LONG>(GetItemCount()));
        // An entry without a name has nothing to send.
        if (const RCPtr<LNotification> chosen =
                LNotification::Create(entry->notification.GetBuffer(), RCPtr<LRefCountedObject>(parameter.Get())))
            receiver->ReceiveNotification(nullptr, chosen);
    }
    if (MayCloseItself())
        CloseMenu();
    return S_OK;
}

// Passes the call up from any level and marks each popup on the way as closing. Only the root
// folds up the submenus and takes itself off its parent's overlays; with no parent there is
// nothing to remove it from, and it answers S_FALSE.
HRESULT LPopupMenu::CloseMenu()
{
    const ControlRCPtr hold(this);
    mClosing = true;
    if (LPopupMenu* parent = GetParentPopup())
        return parent->CloseMenu();
    CancelSwitch();
    CloseSubmenu();
    const ControlRCPtr parent = GetParent();
    if (!parent)
        return S_FALSE;
    return parent->RemoveOverlay(hold);
}

// Called by the submenu when its selection changes. On its way there the pointer may have crossed
// other entries of this popup, so the selection goes back to the entry the submenu belongs to, and
// the switch armed in passing is cancelled before it can close that submenu.
void LPopupMenu::SelectOpenSubmenuEntry()
{
    if (!mMenu || !mSubmenuEntry)
        return;
    for (ULONG i = mMenu->GetItemCount(); i-- > 0;)
    {
        if (mMenu->GetItem(i).Get() == mSubmenuEntry.Get())
        {
            if (GetCaretIndex() != static_cast<LONG>(i))
                SetSelectedIndex(static_cast<LONG>(i), -1, true);
            break;
        }
    }
    CancelSwitch();
}

// The far edges are outside: in a row 100 wide, 0 to 99 hit and 100 does not. An entry with no
// control at the moment cannot be under the pointer.
bool LPopupMenu::PointerOverItem(LONG index)
{
    auto* host = dynamic_cast<IInputHost*>(GetRootWindowRef().Get());
    const LONG pool = GetItemControlIndex(index);
    const RCPtr<LListBoxItem> item = pool >= 0 ? GetItemControl(pool) : nullptr;
    if (host == nullptr || !item)
        return false;
    const PointL pointer = host->GetCursorPos();
    const PointD origin = item->GetRootPosition();
    const double x = pointer.x - origin.x;
    const double y = pointer.y - origin.y;
    const RectD rect = item->GetRect();
    return x >= 0 && y >= 0 && x < rect.width && y < rect.height;
}

void LPopupMenu::OnSelectionChanged()
{
    if (LPopupMenu* parent = GetParentPopup())
        parent->SelectOpenSubmenuEntry();
    const LONG index = GetCaretIndex();
    const RCPtr<LMenuItemDescriptor> entry = EntryAt(index);
    if (!entry)
        return;
    // Coming back to the entry whose submenu is open drops a switch still waiting, so the submenu
    // stays.
    if (mSubmenu && mSubmenuEntry.Get() == entry.Get())
    {
        CancelSwitch();
        return;
    }
    // A plain entry closes the open submenu after the delay; an entry with sub-items opens its
    // own only under the pointer, so that the arrow keys pass over it.
    const bool arm = entry->GetItemCount() == 0 ? static_cast<bool>(mSubmenu) : PointerOverItem(index);
    // An idle update is requested only when the switch was newly armed, to match the single
    // release in CancelSwitch.
    if (arm && mSwitch.Arm(ControlMilliseconds()))
        RequestIdleUpdate();
}

HRESULT LPopupMenu::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    // The new skin's width is the one the popup is made with.
    mMadeWidth = -1;
    const HRESULT result = LCheckedListBox::ApplyDescriptor(descriptor);
    // Before a menu is set there are no rows to rebuild for the new skin.
    if (result < 0 || !mMenu)
        return result;
    DeselectAll();
    RebuildItems();
    return result;
}

// Puts the new layout off to the next idle update. The flag makes several rescales before then
// share one request, which is matched by one release there.
HRESULT LPopupMenu::RescaleFromParent(double oldFactor, double newFactor)
{
    const HRESULT result = LCheckedListBox::RescaleFromParent(oldFactor, newFactor);
    if (!mRelayoutPending)
    {
        mRelayoutPending = true;
        RequestIdleUpdate();
    }
    return result;
}

// Does a pending layout first, so a submenu opened after it is placed beside rows of the right
// size. Once the switch is due, the open submenu closes, and a new one opens only if the current
// entry has sub-items.
void LPopupMenu::OnIdleUpdate()
{
    LCheckedListBox::OnIdleUpdate();
    const ControlRCPtr hold(this);
    if (mRelayoutPending)
    {
        // Cleared before the work, so a rescale that arrives during it asks for another pass.
        mRelayoutPending = false;
        // Has to come before the rebuild, because it marks the margin for measuring and sets the
        // minimum width.
        ApplyDefaultSizeLimits();
        RebuildItems();
        ReleaseIdleUpdate();
    }
    if (!mSwitch.IsDue(ControlMilliseconds()))
        return;
    CloseSubmenu();
    const LONG index = GetCaretIndex();
    if (HasSubItems(index))
        OpenSubmenu(static_cast<ULONG>(index));
}

// Lets the user hold the left button and drag from one level of the menu to another. Once the
// pointer has left this popup, the control under it is given a press, as if the button had gone
// down there.
LONG LPopupMenu::OnPointerMove(const LPointWithModifiersParam& event)
{
    const LONG result = LCheckedListBox::OnPointerMove(event);
    const ULONG flags = GetConditions() ? GetConditions()->mFlags : 0;
    auto* host = dynamic_cast<IInputHost*>(GetRootWindowRef().Get());
    if ((flags & ConditionBit::LeftDragging) == 0 || host == nullptr)
        return result;
    const PointL pointer = host->GetCursorPos();
    const PointD origin = GetRootPosition();
    const RectD own = GetRect();
    const LONG x = pointer.x - SaturatedRound(origin.x);
    const LONG y = pointer.y - SaturatedRound(origin.y);
    if (x >= 0 && y >= 0 && x < SaturatedRound(own.width) && y < SaturatedRound(own.height))
        return result;
    PointL local;
    const ControlRCPtr target = host->ControlAtPoint(pointer, local, false);
    if (!target)
        return result;
    const ControlRCPtr hold(this);
    // Dragging onto a combo menu presses it at the pointer's place within it, and no popup is
    // looked for.
    if (auto* combo = dynamic_cast<LComboMenu*>(target.Get()))
    {
        combo->OnMousePress(LeftButton, local.x, local.y);
        return result;
    }
    for (LControl* control = target.Get(); control != nullptr; control = control->GetParent().Get())
    {
        auto* popup = dynamic_cast<LPopupMenu*>(control);
        if (popup == nullptr)
            continue;
        // Only the popup nearest above the target is considered, and it gets the press only if it
        // belongs to this menu's chain. A popup of another menu is left alone.
        if (IsInChain(popup))
        {
            const PointD at = popup->GetRootPosition();
            popup->OnMousePress(LeftButton, pointer.x - SaturatedRound(at.x), pointer.y - SaturatedRound(at.y));
        }
        break;
    }
    return result;
}

// Handles plain Left, Right and Escape and answers 0 for them even when they had no effect, so the
// list does not act on them as well. Other keys go to the list.
LONG LPopupMenu::OnKeyPress(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    // Left and Escape can remove this very popup from its parent, which may drop the last other
    // reference to it.
    const ControlRCPtr hold(this);
    if (IsPlainMenuPress(key->mKey, PopupMenuLeftKey))
    {
        // The parent's submenu is this popup, so Left steps back one level. In the root it does
        // nothing.
        if (LPopupMenu* parent = GetParentPopup())
            parent->CloseSubmenu();
        return 0;
    }
    if (IsPlainMenuPress(key->mKey, PopupMenuRightKey))
    {
        const LONG index = GetCaretIndex();
        if (HasSubItems(index) && OpenSubmenu(static_cast<ULONG>(index)) == S_OK)
            mSubmenu->SetSelectedIndex(0, -1, true);
        return 0;
    }
    if (IsPlainMenuPress(key->mKey, PopupMenuEscapeKey))
    {
        // Escape closes the whole chain and not just this level, since CloseMenu goes up to the
        // root.
        if (MayCloseItself())
            CloseMenu();
        return 0;
    }
    return LCheckedListBox::OnKeyPress(key);
}

HRESULT LPopupMenu::SetFocus(bool focus)
{
    // Giving the focus up closes the menu; taking it, as item controls do while they are made and
    // enabled, does not.
    if (!focus && IsInitialized() && HasOrContainsFocus() && !mKeepOpenOnce && MayCloseItself())
        CloseMenu();
    // The exception holds for one focus change only; any call uses it up, also one that takes the
    // focus.
    mKeepOpenOnce = false;
    return LCheckedListBox::SetFocus(focus);
}

void LPopupMenu::OnConditionsChanged(const LConditionsParam& conditions)
{
    LCheckedListBox::OnConditionsChanged(conditions);
    const ControlRCPtr hold(this);
    const ULONG changed = conditions.mFlags ^ conditions.mPreviousFlags;
    const ULONG focusBits = ConditionBit::HasFocus | ConditionBit::ContainsFocus;
    const bool root = GetParentPopup() == nullptr;
    // Only the root decides, and only when neither it nor anything inside it has the focus.
    // Submenus are its children, so focus in one of them still counts as focus within the root.
    if ((changed & focusBits) != 0 && root && (conditions.mFlags & focusBits) == 0 && IsInitialized() &&
        IsShown(false) && MayCloseItself())
        CloseMenu();
    // Becoming visible asks the owner for fresh entry states. When the root is hidden its submenus
    // go with it, while a hidden submenu leaves that to the level that hid it.
    if ((changed & ConditionBit::Shown) != 0)
    {
        if ((conditions.mFlags & ConditionBit::Shown) != 0)
            UpdateItemsFromOwner();
        else if (root)
            CloseSubmenu();
    }
}
} // namespace QV
