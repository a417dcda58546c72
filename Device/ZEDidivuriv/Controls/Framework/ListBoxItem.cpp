/*
 * Implements one row control of the list, which shows whichever record is bound to it at the
 * moment. BindRecord copies the record, then brings look, text and editor into line with it; the
 * look is worked out from the record's flags, its selection and the control's conditions. An item
 * whose skin has an editor child can also be edited: gaining the focus opens the editor, and
 * mEditedValue remembers whose text is being typed, so that a rebind to another record closes it.
 * PostInitialize must have run first, since it finds and wires the editor.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"

#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

#include <iterator>

namespace QV
{
namespace
{
// Tall and deep letters, so that the row fits every line of the font.
const WCHAR* const RowProbeText = u"{WXyg|}";
constexpr ULONG ItemEscapeKey = 0x1b;
constexpr ULONG ItemEnterKey = 0x0d;

// Indexed by look number. The selected names repeat the order of the unselected ones, which lets
// GetLookIndex reach a selected look by adding one fixed offset.
const WCHAR* const ItemLookNames[] = {
    u"LB_ITEM_UNSELECTED",         u"LB_ITEM_UNSELECTED_HOVER",     u"LB_ITEM_UNSELECTED_PRESSED",
    u"LB_ITEM_UNSELECTED_ALT",     u"LB_ITEM_UNSELECTED_ALT_HOVER", u"LB_ITEM_UNSELECTED_ALT_PRESSED",
    u"LB_ITEM_UNSELECTED_DISABLED", u"LB_ITEM_SELECTED",            u"LB_ITEM_SELECTED_HOVER",
    u"LB_ITEM_SELECTED_PRESSED",   u"LB_ITEM_SELECTED_ALT",         u"LB_ITEM_SELECTED_ALT_HOVER",
    u"LB_ITEM_SELECTED_ALT_PRESSED", u"LB_ITEM_SELECTED_DISABLED",
};

// Per interaction (plain, hover, pressed): the unselected look, then the alternate one.
constexpr LONG InteractionLooks[3][2] = {
    {LListBoxItem::UnselectedLook, LListBoxItem::UnselectedAltLook},
    {LListBoxItem::UnselectedHoverLook, LListBoxItem::UnselectedAltHoverLook},
    {LListBoxItem::UnselectedPressedLook, LListBoxItem::UnselectedAltPressedLook},
};
// These values pick the row of InteractionLooks, so both must keep the same order.
enum Interaction
{
    Plain = 0,
    Hover = 1,
    Pressed = 2,
};
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LListBoxItem, LControl)

LListBoxItem::LListBoxItem(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

LListBoxItem::~LListBoxItem()
{
    // The handler was built on a plain pointer to this item, so it is let go before the members
    // are destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LListBoxItem::SetText(const WideString&)
{
    // The text belongs to the bound record; BindRecord changes it through ChangeText instead.
    return E_FAIL;
}

WideString LListBoxItem::GetLookName(ULONG index)
{
    if (index < std::size(ItemLookNames))
        return WideString(ItemLookNames[index]);
    return LControl::GetLookName(index);
}

HRESULT LListBoxItem::PostInitialize()
{
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LListBoxItem>>(new LNotificationHandler<LListBoxItem>(this));
    mEditor = GetChild(EditorName);
    ChildControlList& children = GetChildren();
    // Only the editor among the children may take the focus; a check box, say, must not draw it
    // away from the row.
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (const ControlRCPtr& child = children.GetAt(i); child.Get() != mEditor.Get())
            child->SetNotFocusable(true);
    if (mEditor)
    {
        WireEditor();
        mEditor->SetShown(false);
    }
    // Without an editor the row has no use for the focus, as gaining it is what opens the editor.
    SetNotFocusable(!mEditor);
    return S_OK;
}

WideString LListBoxItem::GetDisplayText() const
{
    if (mRecord.separator || !mRecord.value)
        return WideString();
    return mRecord.value->ToString();
}

LONG LListBoxItem::GetLookIndex()
{
    // A separator comes before everything else, then the disabled state; hover and press count
    // only for an enabled row.
    if (mRecord.separator)
        return SeparatorLook;
    const bool selected = GetValue() >= 0.5;
    if (!IsEnabled(true))
        return selected ? SelectedDisabledLook : UnselectedDisabledLook;
    const ULONG flags = GetConditions() ? GetConditions()->mFlags : 0;
    const bool hover = (flags & ConditionBit::HoveredOrState) != 0;
    const bool captured = (flags & ConditionBit::Pressed) != 0;
    // A press with the pointer still on the row looks pressed, and one dragged off it looks
    // hovered. A capture without a left drag looks plain even under the pointer.
    const bool pressed = captured && (flags & ConditionBit::LeftDragging) != 0;
    Interaction interaction = Plain;
    if (pressed && hover)
        interaction = Pressed;
    else if (pressed || (hover && !captured))
        interaction = Hover;
    const LONG look = InteractionLooks[interaction][mRecord.alternate ? 1 : 0];
    return selected ? look + SelectedOffset : look;
}

void LListBoxItem::RefreshLook()
{
    // This comes before GetLookIndex, which asks whether the item is enabled. A separator or a row
    // without a value is disabled.
    SetEnabled(!mRecord.separator && static_cast<bool>(mRecord.value));
    const LONG look = GetLookIndex();
    // A skin may have fewer looks than the item knows; the row then keeps the look it has.
    if (look < static_cast<LONG>(GetLookCount()))
        SelectLook(look);
    InvalidateRect(ControlArea{0, 0, GetWidth(), GetHeight()}, true);
}

HRESULT LListBoxItem::BindRecord(const ListBoxRecord& record, bool redraw)
{
    // Another record come to this row (a sort, a scroll, a refill): what is typed next must not
    // land on it.
    if (record.value.Get() != mEditedValue.Get() && IsEditing())
        CloseEditor();
    // The differences are taken before mRecord is overwritten. Values are compared by identity, so
    // a new value with the same text still counts as changed.
    const bool flagsChanged = record.separator != mRecord.separator || record.alternate != mRecord.alternate;
    const bool valueChanged = record.value.Get() != mRecord.value.Get();
    // The value under edit is exempt: BindEditedRecord has already named it, and the row is still
    // the same record to the user.
    if (valueChanged && record.value.Get() != mEditedValue.Get())
        LetGoOfHover();
    const WideString previousText = GetDisplayText();
    mRecord = record;
    OnValueChange(record.selection);
    const WideString text = GetDisplayText();
    if (flagsChanged)
    {
        RefreshLook();
        // With flags changed but the same text, the layout is updated here; a new text is left to
        // ChangeText below.
        if (text == previousText && redraw)
            UpdateLayout();
    }
    if (valueChanged && mEditor)
    {
        PrepareComboEditor();
        SetEditText(text);
    }
    ChangeText(text, redraw);
    return S_OK;
}

void LListBoxItem::LetGoOfHover()
{
    // The hover was the record's that went, and so was a table's mark of its row: the row looks
    // as its new record until the pointer moves, as after a scroll.
    const ControlRCPtr hold(this);
    SetStateFlag(false);
    // The window's hover is cleared only when this item holds it, so another control's hover is
    // left alone.
    if (auto* window = dynamic_cast<LRootWindow*>(GetRootWindowRef().Get());
        window != nullptr && window->GetHoverControl().Get() == this)
        window->SetHoverControl(nullptr);
}

HRESULT LListBoxItem::MeasureItem(LONG& textMargin, LONG& rowHeight)
{
    // The width with no text is the margin, and the height with the probe text is the row height.
    // The former text is put back before the result is judged, so a failure leaves it in place
    // too.
    const WideString kept = GetText();
    ChangeText(WideString(), true);
    textMargin = static_cast<LONG>(RoundHalfAway(GetWidth()));
    ChangeText(WideString(RowProbeText), true);
    rowHeight = static_cast<LONG>(RoundHalfAway(GetHeight()));
    ChangeText(kept, true);
    if (rowHeight <= 0)
    {
        // A height of zero or less gives the caller a usable row height along with the failure.
        rowHeight = FallbackRowHeight;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT LListBoxItem::BindEditedRecord(const ListBoxRecord& record)
{
    // The new value is noted before binding; otherwise BindRecord would take it for another record
    // and close the editor being typed in.
    if (IsEditing())
        mEditedValue = record.value;
    return BindRecord(record, true);
}

bool LListBoxItem::IsEditing() const
{
    // All three are needed: an editor can be shown without the focus, and the row can hold the
    // focus with its editor hidden.
    return mEditor && mEditor->IsShown(false) && HasOrContainsFocus();
}

HRESULT LListBoxItem::BeginEditing()
{
    // Rows without an editor or a value, and separators, cannot be edited.
    if (!mEditor || !mRecord.value || mRecord.separator)
        return E_FAIL;
    const ControlRCPtr hold(this);
    // Gaining the focus opens the editor.
    if (!HasOrContainsFocus())
        return SetFocus(true);
    // The item already had the focus, so no gain will come to open the editor, and it is opened
    // here.
    if (!mEditor->IsShown(false))
        OpenEditor();
    return mEditor->SetFocus(true);
}

void LListBoxItem::EndEditing()
{
    // The editor stops taking the focus before the item asks for it; OpenEditor allows it again.
    if (mEditor)
        mEditor->SetNotFocusable(true);
    SetFocus(true);
}

void LListBoxItem::OpenEditor()
{
    mEditedValue = mRecord.value;
    mEditor->SetNotFocusable(false);
    mEditor->SetShown(true);
    LoadPendingChoices();
}

void LListBoxItem::OnConditionsChanged(const LConditionsParam& conditions)
{
    RefreshLook();
    if (!mEditor)
        return;
    // The exclusive or leaves just the flags that differ from before, so hover and press changes
    // stop at the next test.
    const ULONG changed = conditions.mFlags ^ conditions.mPreviousFlags;
    if ((changed & (ConditionBit::HasFocus | ConditionBit::ContainsFocus)) == 0)
        return;
    const bool focusGained = (changed & ConditionBit::HasFocus) != 0 && (conditions.mFlags & ConditionBit::HasFocus);
    if (focusGained && !mEditor->IsShown(false))
    {
        OpenEditor();
        return;
    }
    const bool containsGained =
        (changed & ConditionBit::ContainsFocus) != 0 && (conditions.mFlags & ConditionBit::ContainsFocus);
    // The editor is hidden only when focus was lost and none gained. Focus moving from the item
    // into its editor drops HasFocus but gains ContainsFocus, so the editor stays.
    if (!containsGained && !focusGained)
        mEditor->SetShown(false);
}

LONG LListBoxItem::OnKeyDown(const RCPtr<LKeyParam>& key)
{
    // A key the editor let through after its edit was closed is not this item's to end.
    if (key && IsEditing() &&
        (key->mKey.code == KeyCode(ItemEscapeKey, 0).code || key->mKey.code == KeyCode(ItemEnterKey, 0).code))
    {
        // Escape and Enter end the edit alike, and the base class does not see the key.
        EndEditing();
        return 0;
    }
    return LControl::OnKeyDown(key);
}

WideString LListBoxItem::GetToolTipText()
{
    // A clipped row shows its full text as the tip.
    return IsTextClipped() ? GetText() : LControl::GetToolTipText();
}

LONG LListBoxItem::OnMousePress(LONG button, LONG x, LONG y)
{
    const ControlRCPtr parent = GetParent();
    if (mDropDown && parent)
    {
        // In a drop-down the parent handles the press, so the point is moved into its coordinates:
        // (3, 4) on an item at (0, 28) becomes (3, 32).
        const RectD rect = GetRect();
        return parent->OnMousePress(button, x + static_cast<LONG>(rect.x), y + static_cast<LONG>(rect.y));
    }
    // A press on the item closes a running edit, and opens the one closed under it.
    if (mEditor && HasFocus())
    {
        // HasFocus asks for the item's own focus, so a first press on an unfocused row skips this.
        // Either way the press still goes on to the base class.
        if (mEditor->IsShown(false))
            EndEditing();
        else
            BeginEditing();
    }
    return LControl::OnMousePress(button, x, y);
}
} // namespace QV
