/*
 * Joins a drop-down list, an optional text box and, in the checked form, an optional check box
 * into one control whose shown text, chosen index and list selection are kept in step. Choices
 * made by activating an item, typing a text or replacing the items all end in SetSelectedIndex,
 * which updates the parts and reports a changed index. Opening runs in a fixed order: announce,
 * place, size, highlight, show, hand over the mouse press, move the focus. The parts'
 * notifications come back through handlers registered in Initialize, and are acted on, sent on as
 * the box's own, or both. The checked form adds the chosen item's check and icon, and a second set
 * of looks for when some item is checked.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"

#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace QV
{
namespace
{
// Names of the parts in the skin. Initialize fails without the list, while the text box and the
// check box may be missing and are tested for null wherever they are used.
const WCHAR* const ListPart = u"listBox";
const WCHAR* const ComboTextBoxPart = u"textBox";
const WCHAR* const ComboCheckBoxPart = u"checkBox";
const WCHAR* const InitialSelectedIndexParam = u"INITIAL_SELECTED_INDEX";

// The states of a check box that shows none, some or all items checked.
constexpr double CheckStatesOfShare = 3;
// The image mode in which an icon lies over a look's client part.
constexpr LONG CheckBoxIconMode = 0;

// The position in the table is the look's index, so the order has to match the indices that
// ChooseDropDownLook returns.
const WCHAR* const ComboLookNames[] = {
    u"COMBO_CLOSED",       u"COMBO_CLOSED_FOCUSED",     u"COMBO_CLOSED_HOVER", u"COMBO_CLOSED_HOVER_FOCUSED",
    u"COMBO_OPEN_FOCUSED", u"COMBO_OPEN_HOVER_FOCUSED", u"COMBO_DISABLED",
};

// The second half repeats the first in the same order, so one fixed offset leads from a look to
// its signaled twin: entry 2 is closed hover, entry 9 signaled closed hover.
const WCHAR* const CheckedComboLookNames[] = {
    u"CHECKED_COMBO_CLOSED",
    u"CHECKED_COMBO_CLOSED_FOCUSED",
    u"CHECKED_COMBO_CLOSED_HOVER",
    u"CHECKED_COMBO_CLOSED_HOVER_FOCUSED",
    u"CHECKED_COMBO_OPEN_FOCUSED",
    u"CHECKED_COMBO_OPEN_HOVER_FOCUSED",
    u"CHECKED_COMBO_DISABLED",
    u"CHECKED_COMBO_SIGNALED_CLOSED",
    u"CHECKED_COMBO_SIGNALED_CLOSED_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_CLOSED_HOVER",
    u"CHECKED_COMBO_SIGNALED_CLOSED_HOVER_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_OPEN_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_OPEN_HOVER_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_DISABLED",
};
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LComboBox, LDropDownControl)

LComboBox::LComboBox(const ControlRCPtr& parent, const WideString& name) : LDropDownControl(parent, name) {}

// The handler was made with this control as its target, so it is let go before the members and the
// base are destroyed.
LComboBox::~LComboBox()
{
    mNotificationHandlerRCPtr = nullptr;
}

// Finds the parts, listens to them, fills the list from the string table and applies the starting
// choice. The starting choice is written straight into the text and index instead of through
// SetSelectedIndex, so the box sends no NID_SELECTION_CHANGE for it.
HRESULT LComboBox::Initialize()
{
    if (LDropDownControl::Initialize() < 0)
        return E_FAIL;
    mListBox = GetPart<LListBox>(ListPart);
    if (!mListBox)
        return E_FAIL;
    mTextBox = GetPart<LTextBox>(ComboTextBoxPart);
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LComboBox>>(new LNotificationHandler<LComboBox>(this));
    LNotificationHandler<LComboBox>& handler = *mNotificationHandlerRCPtr;
    handler.RegisterForNotification(&LComboBox::OnListVisibilityChange, mListBox,
                                    NID_VISIBLITY_CONDITION_CHANGE);
    handler.RegisterForNotification(&LComboBox::OnItemActivated, mListBox, NID_ITEM_ACTIVATED);
    if (mTextBox)
    {
        // Validating and text changes are only sent on; a validated text also chooses an item.
        handler.RegisterForNotification(&LComboBox::OnTextBoxPassedOn, mTextBox, NID_TEXTBOX_VALIDATING);
        handler.RegisterForNotification(&LComboBox::OnTextBoxValidated, mTextBox, NID_TEXTBOX_VALIDATED);
        handler.RegisterForNotification(&LComboBox::OnTextBoxPassedOn, mTextBox, NID_TEXTBOX_TEXT_CHANGE);
        handler.RegisterForNotification(&LComboBox::OnTextBoxFocusChange, mTextBox,
                                        NID_HAS_FOCUS_CONDITION_CHANGE);
    }
    mListBox->SetDropDownMode(true);
    ShowDropDown(false);
    // The items have to be loaded before the starting index is compared with their count.
    if (const RCPtr<LStringTable> table = GetStringTable())
        mListBox->LoadItemsFromStringTable(table);
    const LONG initial = mInitialSelectedIndex;
    // With an empty list even the default index 0 is out of range, and nothing is chosen.
    if (initial >= 0 && initial < static_cast<LONG>(mListBox->GetItemCount()) &&
        mListBox->SetSelectedIndex(initial, initial, true) >= 0)
    {
        const WideString text = ValueText(mListBox->GetItemValue(static_cast<ULONG>(initial)));
        LControl::SetText(text);
        // An editable box shows the chosen item too, as every other way of choosing it does.
        if (mTextBox)
            mTextBox->SetText(text);
        mSelectedIndex = initial;
    }
    return S_OK;
}

HRESULT LComboBox::ReadCreateParams()
{
    const HRESULT result = LDropDownControl::ReadCreateParams();
    // A skin that doesn't give the parameter starts with its first item.
    mInitialSelectedIndex = 0;
    WideString text;
    if (GetCreateParam(InitialSelectedIndexParam, text))
    {
        bool digits = false;
        const long long index = ReadLeadingInteger(text, digits);
        // Clamped before narrowing: 5000000000 becomes 2147483647, which lies past the items and
        // chooses nothing, where a plain cast would wrap to 705032704.
        mInitialSelectedIndex = static_cast<LONG>(
            std::clamp<long long>(index, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
    }
    return result;
}

// Completes the list's size limits once the box has its width. ShowDropDown fails here only when
// there is no list, so the list can be dereferenced after it.
HRESULT LComboBox::PostInitialize()
{
    if (ShowDropDown(false) < 0)
        return E_FAIL;
    LListBox& list = *mListBox;
    const RCPtr<LControlDescriptor>& descriptor = list.GetDescriptor();
    if (const LLayoutDescriptor* skin = descriptor ? descriptor->GetLayout().Get() : nullptr)
    {
        LayoutLimit minimum;
        LayoutLimit maximum;
        // Limits the skin leaves open follow the box: as wide as it, at least a row high.
        if ((skin->xMinimum.absOffset == 0 || skin->xMaximum.absOffset == 0) &&
            list.GetSizeParams(0, minimum, maximum) == S_OK)
        {
            // Zero counts as left open. The fraction of the box's width is dropped, so a box 120.7
            // wide gives a minimum of 120.
            if (skin->xMinimum.absOffset == 0)
                minimum.absOffset = std::trunc(GetWidth());
            list.SetSizeParams(0, minimum, maximum);
        }
        if ((skin->yMinimum.absOffset == 0 || skin->yMaximum.absOffset == 0) &&
            list.GetSizeParams(1, minimum, maximum) == S_OK)
        {
            if (skin->yMinimum.absOffset == 0)
            {
                // The relative part is cleared as well, or it would be added to the row height.
                minimum.absOffset = list.GetRowHeight();
                minimum.relOffset = 0;
            }
            list.SetSizeParams(1, minimum, maximum);
        }
    }
    LayoutLimit minimum;
    LayoutLimit maximum;
    // A maximum of 0 stands for no maximum, and then there is no height to bring to whole rows.
    if (list.GetSizeParams(1, minimum, maximum) == S_OK && maximum.absOffset > 0)
        list.SnapHeightToRows();
    return S_OK;
}

WideString LComboBox::GetLookName(ULONG index)
{
    if (index < std::size(ComboLookNames))
        return WideString(ComboLookNames[index]);
    return LDropDownControl::GetLookName(index);
}

// A text too long for the box is shown in full as its tool tip; otherwise the usual tool tip
// applies.
WideString LComboBox::GetToolTipText()
{
    return IsTextClipped() ? GetText() : LDropDownControl::GetToolTipText();
}

bool LComboBox::IsDropDownShown()
{
    return IsPartShown(mListBox.Get());
}

ControlRCPtr LComboBox::GetDropDownControl()
{
    return ControlRCPtr(mListBox.Get());
}

LONG LComboBox::GetDropDownHeight(double available)
{
    if (!mListBox)
        return 0;
    // No room at all asks for no rows rather than for a height that wraps round.
    const double room = std::clamp(available, 0.0, static_cast<double>(std::numeric_limits<LONG>::max()));
    // The limits above also keep this cast defined, since a double beyond the range of LONG has no
    // defined conversion.
    return mListBox->GetHeightForRows(static_cast<LONG>(room));
}

// Opens or closes the list; opening a list that is already open measures it afresh, which
// SetItemCount relies on. Without a parent the list is shown with no announcement and no placing.
HRESULT LComboBox::ShowDropDown(bool show)
{
    if (!mListBox)
        return E_FAIL;
    const ControlRCPtr hold(this);
    // A reference of its own keeps the list alive to the end of the call, whatever the listeners
    // of the notification do.
    const ListBoxRCPtr list = mListBox;
    if (!show)
    {
        list->SetShown(false);
        return S_OK;
    }
    if (GetParent())
    {
        // Sent ahead of the measuring, so that items a listener adds in answer are counted in the
        // list's height.
        Distribute(LNotification::Create(NID_DROPDOWN_OPENING));
        // Placing precedes sizing because SizeListForOpening reads the list's anchor to choose
        // between the room below and the room above.
        PlaceDropDown();
        SizeListForOpening(*list);
        FitListAcross(*list);
        // Comes after the sizing, since scrolling an item into view depends on the list's final
        // height.
        HighlightShownItem(*list);
    }
    list->SetShown(true);
    // The list has to be shown before it can take over the press that opened it.
    PassOpeningPress(*list);
    list->SetFocus(true);
    return S_OK;
}

// Gives the list the height of all its items, limited by the room on its side of the box and by
// the skin. With 20 items of 18 the list wants 360; in a room of 200 and with no skin maximum,
// both height and maximum become 200 and are then brought to whole rows.
void LComboBox::SizeListForOpening(LListBox& list)
{
    const Room room = MeasureRoom();
    // Multiplied as doubles, so a very long list cannot overflow LONG.
    const double wanted = static_cast<double>(list.GetItemCount()) * list.GetRowHeight();
    const RCPtr<LControlDescriptor>& descriptor = list.GetDescriptor();
    const LLayoutDescriptor* skin = descriptor ? descriptor->GetLayout().Get() : nullptr;
    // The skin's maximum, not the present one, which every opening rewrites.
    const double skinMaximum = skin != nullptr && !skin->yMaximum.relative ? skin->yMaximum.absOffset : 0;
    AxisPlacement placement;
    if (list.GetLayoutParams(1, placement) != S_OK)
        return;
    // A window with no room left still shows a row.
    const double available = std::max(placement.position.anchor == 0 ? room.below : room.above,
                                      static_cast<double>(list.GetRowHeight()));
    LayoutLimit minimum;
    LayoutLimit maximum;
    if (list.GetSizeParams(1, minimum, maximum) == S_OK)
    {
        // The maximum written below is a plain length, so a relative one from before must not be
        // applied to it.
        maximum.relative = false;
        // Without a skin maximum, a list that fits gets 0, no maximum at all. With a skin maximum
        // of 100 and a room of 200 the maximum is 100, whatever the height asked for below.
        if (skinMaximum > 0)
            maximum.absOffset = std::min(available, skinMaximum);
        else
            maximum.absOffset = wanted > available ? available : 0;
        list.SetSizeParams(1, minimum, maximum);
    }
    placement.size.referenceKind = SizeSelf;
    placement.size.relOffset = 0;
    placement.size.absOffset = std::min(wanted, available);
    list.SetLayoutParams(1, placement);
    list.SnapHeightToRows();
}

// Limits the list's width to the window and to the skin's maximum, then lets FitDropDownAcross
// place it. That last step runs even when there is no root control to measure.
void LComboBox::FitListAcross(LListBox& list)
{
    const ControlRCPtr root = GetRootControl();
    LayoutLimit minimum;
    LayoutLimit maximum;
    if (root && list.GetSizeParams(0, minimum, maximum) == S_OK)
    {
        const RCPtr<LControlDescriptor>& descriptor = list.GetDescriptor();
        const LLayoutDescriptor* skin = descriptor ? descriptor->GetLayout().Get() : nullptr;
        // The skin's maximum, not the present one, which every opening rewrites.
        const double skinMaximum =
            skin != nullptr && !skin->xMaximum.relative ? skin->xMaximum.absOffset * GetScaleFactor() : 0;
        const double window = std::trunc(root->GetRect().width);
        maximum.relative = false;
        maximum.absOffset = skinMaximum > 0 ? std::min(skinMaximum, window) : window;
        // The minimum must not exceed the new maximum: a minimum of 300 in a window 250 wide
        // becomes 250.
        minimum.absOffset = std::min(minimum.absOffset, maximum.absOffset);
        list.SetSizeParams(0, minimum, maximum);
    }
    FitDropDownAcross(list, true);
}

// Marks the item whose text the box shows, the first of several equal ones, or the first item when
// none matches. It works on the list alone, so opening changes neither the box's index nor its
// text and reports no selection.
void LComboBox::HighlightShownItem(LListBox& list)
{
    const LONG count = static_cast<LONG>(list.GetItemCount());
    if (count == 0)
        return;
    const WideString& text = GetText();
    LONG shown = 0;
    for (LONG i = 0; i < count; ++i)
        if (ValueText(list.GetItemValue(static_cast<ULONG>(i))) == text)
        {
            shown = i;
            break;
        }
    list.SetSelectedIndex(shown, shown, true);
    list.EnsureItemVisible(shown);
}

// Replays the opening press on the list while the left button is still down, so one press can open
// the list and go on to an item. A list opened by a key finds no held button and gets nothing.
void LComboBox::PassOpeningPress(LListBox& list)
{
    const bool leftHeld = IsPressed() && (IsArmed(MouseButton::Left) || IsDragging(MouseButton::Left));
    if (!list.IsDropDownMode() || !leftHeld)
        return;
    // The press was stored relative to the box, so it is converted to the list's own coordinates.
    const PointL at = list.ConvertPointFrom(*this, mPressPoint).ToPoint();
    list.OnMousePress(MouseButton::Left, at.x, at.y);
}

void LComboBox::OnConditionsChanged(const LConditionsParam& conditions)
{
    const ControlRCPtr hold(this);
    // Only the flags that have just come on: 3 after 1 leaves 2, so a button that stays held
    // doesn't move the stored press point.
    const ULONG set = conditions.mFlags & ~conditions.mPreviousFlags;
    // Taken before the base opens the list, which passes this very press on to it.
    if ((set & ConditionBit::LeftArmed) != 0)
        mPressPoint = PointD(conditions.mPointX - GetRect().x, conditions.mPointY - GetRect().y);
    LDropDownControl::OnConditionsChanged(conditions);
    // The base may have opened or closed the list, and the look depends on which.
    UpdateLook();
}

HRESULT LComboBox::UpdateLook()
{
    SelectLook(ChooseDropDownLook(IsDropDownShown()));
    return S_OK;
}

LONG LComboBox::OnKeyPress(const RCPtr<LKeyParam>& key)
{
    return OnDropDownKey(key);
}

// Returns 0 for a key it has used and 1 for one it leaves alone.
LONG LComboBox::OnKeyDown(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    // Escape closes an open list first and stops there; only when there is nothing to close does
    // it go on to the parent below.
    if (CloseOnEscape(key) == 0)
        return 0;
    // Down left by the text box opens the list, as it does on the box itself.
    static const KeyCode downKey = KeyCode::Parse(u"VKEY_DOWN");
    // With the list already open the key is left alone.
    if (key->mKey.code == downKey.code && !IsDropDownShown())
    {
        const ControlRCPtr hold(this);
        ShowDropDown(true);
        return 0;
    }
    // Kept here, a dialog's window would never hear its cancel keys while the text box has the
    // caret.
    static const KeyCode closingKeys[] = {KeyCode::Parse(u"VKEY_ESCAPE"), KeyCode::Parse(u"Alt+VKEY_F4")};
    const ControlRCPtr parent = GetParent();
    if (!parent || std::none_of(std::begin(closingKeys), std::end(closingKeys),
                                [&](const KeyCode& closing) { return closing.code == key->mKey.code; }))
        return 1;
    const ControlRCPtr hold(this);
    // The box adds itself to the key's objects before handing it up, as MoveFocus does.
    key->mObjects.Add(RCPtr<LRefCountedObject>(this));
    return parent->OnKeyDown(key);
}

// Leaves the move to the parent, with this box noted on the key; without a key or a parent the
// base decides.
LONG LComboBox::MoveFocus(const RCPtr<LKeyParam>& key)
{
    const ControlRCPtr parent = GetParent();
    if (!key || !parent)
        return LDropDownControl::MoveFocus(key);
    const ControlRCPtr hold(this);
    key->mObjects.Add(RCPtr<LRefCountedObject>(this));
    return parent->MoveFocus(key);
}

// Chooses an item and brings the list, the box's text and the text box in line with it. Returns
// the chosen index, or -1 when nothing is chosen. A negative index clears the choice but leaves
// the shown text, which SetText and SetItems rely on to show a text that no item has.
LONG LComboBox::SetSelectedIndex(LONG index)
{
    if (!mListBox)
    {
        mSelectedIndex = -1;
        return -1;
    }
    const ControlRCPtr hold(this);
    if (index < 0)
    {
        mSelectedIndex = -1;
        mListBox->DeselectAll();
        return -1;
    }
    // Kept for the comparison at the end: choosing the same item again refreshes the text but
    // isn't reported as a change.
    const LONG previous = mSelectedIndex;
    const LONG chosen = mListBox->SetSelectedIndex(index, index, true);
    if (chosen < 0)
    {
        mSelectedIndex = -1;
        return -1;
    }
    // Stored before the text changes, so whoever reacts to the new text already reads the new
    // index.
    mSelectedIndex = chosen;
    const WideString text = ValueText(mListBox->GetItemValue(static_cast<ULONG>(chosen)));
    ChangeText(text, true);
    if (mTextBox)
        mTextBox->SetText(text);
    if (chosen != previous)
        Distribute(LNotification::Create(NID_SELECTION_CHANGE));
    // Read afresh, since a listener may have chosen another item in the meantime.
    return mSelectedIndex;
}

// Chooses the item that matches a typed text, and clears the choice when there is none. With
// mAddTypedText set, an unmatched text is added at the end and chosen; an empty text is never
// added.
void LComboBox::ChooseTypedText(const WideString& text)
{
    SetSelectedIndex(mListBox ? mListBox->FindNextItemByText(text, -1, false) : -1);
    if (mSelectedIndex >= 0 || !mAddTypedText || text.IsEmpty())
        return;
    // If the box already shows this text, InsertItem has chosen the new item itself; choosing it
    // again then sends no second notification, because the index is unchanged.
    if (const LONG added = AddItemText(text); added >= 0)
        SetSelectedIndex(added);
}

HRESULT LComboBox::SetText(const WideString& text)
{
    const ControlRCPtr hold(this);
    if (mTextBox)
    {
        mTextBox->SetText(text);
        ChooseTypedText(text);
    }
    // A text the box already has ends here, with no second search of the list.
    if (!ChangeText(text, true))
        return S_FALSE;
    // Without a matching item the index becomes -1 and the new text stays.
    SetSelectedIndex(mListBox ? mListBox->FindItemByText(text, false) : -1);
    return S_OK;
}

// Returns the new item's index, or a negative error code. An index equal to the item count
// appends.
LONG LComboBox::InsertItem(LONG index, const ConstRCPtr<LTaggableObject>& value)
{
    if (!value)
        return E_INVALIDARG;
    if (!mListBox)
        return E_FAIL;
    if (index < 0 || index > static_cast<LONG>(mListBox->GetItemCount()))
        return E_INVALIDARG;
    const ControlRCPtr hold(this);
    // The place the list reports is the one used from here on, not the one asked for.
    const LONG at = mListBox->InsertItem(static_cast<ULONG>(index), value);
    if (at < 0)
        return E_FAIL;
    // Keeps the choice on the same item: with item 2 chosen, an insertion at 2 moves it to 3 and
    // one at 3 leaves it. With nothing chosen, a new item whose text the box already shows becomes
    // the chosen one.
    if (mSelectedIndex >= 0)
    {
        if (at <= mSelectedIndex)
            ++mSelectedIndex;
    }
    else if (ValueText(value) == GetText())
        SetSelectedIndex(at);
    return at;
}

LONG LComboBox::AddItemText(const WideString& text)
{
    return InsertItem(mListBox ? static_cast<LONG>(mListBox->GetItemCount()) : 0, CreateStringValue(text));
}

HRESULT LComboBox::SetItemText(LONG index, const WideString& text)
{
    if (!mListBox || index < 0 || index >= static_cast<LONG>(mListBox->GetItemCount()))
        return E_INVALIDARG;
    const ConstRCPtr<LTaggableObject> value = CreateStringValue(text);
    if (!value)
        return E_INVALIDARG;
    const ControlRCPtr hold(this);
    const HRESULT result = mListBox->SetItemValue(static_cast<ULONG>(index), value);
    // The list must hold the new text by now, since SetText looks the item up by it and would
    // otherwise drop the choice.
    if (index == mSelectedIndex)
        SetText(text);
    return result;
}

ConstRCPtr<LTaggableObject> LComboBox::GetItemValue(LONG index)
{
    if (!mListBox || index < 0)
        return nullptr;
    return mListBox->GetItemValue(static_cast<ULONG>(index));
}

LONG LComboBox::SetItemCount(ULONG count)
{
    if (!mListBox)
        return E_FAIL;
    const ControlRCPtr hold(this);
    const LONG result = mListBox->SetItemCount(count);
    // The chosen item is gone: with item 4 chosen, a count of 4 leaves indices 0 to 3. The box
    // keeps its text.
    if (mSelectedIndex >= 0 && static_cast<ULONG>(mSelectedIndex) >= count)
        SetSelectedIndex(-1);
    // Opens the open list again to fit the new count; with a parent, NID_DROPDOWN_OPENING is sent
    // again too.
    if (IsDropDownShown())
        ShowDropDown(true);
    return result;
}

HRESULT LComboBox::SetItemsFromCollection(const std::vector<WideString>& names)
{
    std::vector<ConstRCPtr<LTaggableObject>> values;
    values.reserve(names.size());
    for (const WideString& name : names)
        values.push_back(CreateStringValue(name));
    return SetItems(&values);
}

HRESULT LComboBox::SetItems(const std::vector<ConstRCPtr<LTaggableObject>>* values)
{
    if (values == nullptr)
        return E_INVALIDARG;
    if (!mListBox)
        return E_FAIL;
    const ControlRCPtr hold(this);
    // From here until the choice at the end, the stored index still refers to the old items.
    mListBox->SetItems(values);
    // The box keeps showing its text: the new item of that text, if any, is the chosen one.
    LONG shown = -1;
    const WideString& text = GetText();
    for (ULONG i = 0; i < mListBox->GetItemCount() && shown < 0; ++i)
        if (ValueText(mListBox->GetItemValue(i)) == text)
            shown = static_cast<LONG>(i);
    // Reported only if the matching item has a new index; with no match the choice is cleared in
    // silence.
    SetSelectedIndex(shown);
    return S_OK;
}

HRESULT LComboBox::SetTextReadOnly(bool readOnly)
{
    if (!mTextBox)
        return E_FAIL;
    return mTextBox->SetReadOnly(readOnly);
}

// Also catches the list being hidden or shown by something other than the box, so the open and
// closed looks stay true.
NHRESULT LComboBox::OnListVisibilityChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    UpdateLook();
    return NH_HANDLED;
}

NHRESULT LComboBox::OnItemActivated(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    const ControlRCPtr hold(this);
    const LONG current = mListBox->GetCaretIndex();
    // An index outside the items clears the choice.
    SetSelectedIndex(current >= 0 && current < static_cast<LONG>(mListBox->GetItemCount()) ? current : -1);
    return NH_HANDLED;
}

// The item is chosen before the notification goes on, so a listener of the box finds the index
// already matching the text. A parameter of another type is passed on without choosing anything.
NHRESULT LComboBox::OnTextBoxValidated(const NotificationDistributorRCPtr&,
                                       const ConstNotificationRCPtr& notification)
{
    const ControlRCPtr hold(this);
    if (const auto* params = dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get()))
        ChooseTypedText(params->mProposedText);
    Distribute(LNotification::Create(NID_TEXTBOX_VALIDATED, notification->GetParameter()));
    return NH_HANDLED;
}

NHRESULT LComboBox::OnTextBoxPassedOn(const NotificationDistributorRCPtr&,
                                      const ConstNotificationRCPtr& notification)
{
    const ControlRCPtr hold(this);
    // Sent under the same id and with the same parameter, but from the box, so its listeners need
    // not know the text box.
    Distribute(LNotification::Create(notification->GetID(), notification->GetParameter()));
    return NH_HANDLED;
}

NHRESULT LComboBox::OnTextBoxFocusChange(const NotificationDistributorRCPtr&,
                                         const ConstNotificationRCPtr& notification)
{
    // Only a focus just gained counts: a text box that takes the focus while the list is open
    // closes it.
    const auto* conditions = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
    if (conditions != nullptr &&
        (conditions->mFlags & ~conditions->mPreviousFlags & ConditionBit::HasFocus) != 0 && IsDropDownShown())
    {
        const ControlRCPtr hold(this);
        ShowDropDown(false);
    }
    return NH_HANDLED;
}

QV_IMPLEMENT_CONTROL_HANDLER(LCheckedComboBox, LComboBox)

LCheckedComboBox::LCheckedComboBox(const ControlRCPtr& parent, const WideString& name)
    : LComboBox(parent, name)
{
}

// This handler is separate from the one LComboBox keeps for its own methods; that one is released
// by the base's destructor.
LCheckedComboBox::~LCheckedComboBox()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LCheckedComboBox::Initialize()
{
    // Fetched before the base initializes, because the base hides the list and its visibility
    // handler may call UpdateLook, which reads this member. It is the same part the base uses, and
    // a list of a plain class makes Initialize fail.
    mCheckedList = GetPart<LCheckedListBox>(ListPart);
    if (LComboBox::Initialize() < 0 || !mCheckedList)
        return E_FAIL;
    mCheckBox = GetPart<LButton>(ComboCheckBoxPart);
    if (mCheckBox)
        mCheckBox->SetUsesParentToolTip(true);
    mCheckedList->SetDropDownMode(true);
    // A list that shows icons shows them in the box too: the box is no check of its own then.
    if (mCheckedList->GetIconCount() > 0)
    {
        mCheckBoxReadOnly = true;
        if (mCheckBox)
            mCheckBox->SetReadOnly(true);
    }
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LCheckedComboBox>>(new LNotificationHandler<LCheckedComboBox>(this));
    mNotificationHandlerRCPtr->RegisterForNotification(&LCheckedComboBox::OnItemCheckChange, mCheckedList,
                                                       NID_ITEM_CHECK_CHANGE);
    return S_OK;
}

HRESULT LCheckedComboBox::PostInitialize()
{
    // The starting choice didn't go through SetSelectedIndex, so its icon is put into the box
    // here.
    const LONG selected = GetSelectedIndex();
    SetCheckBoxIcon(mCheckedList && selected >= 0 ? mCheckedList->GetItemIcon(static_cast<ULONG>(selected))
                                                  : nullptr);
    return LComboBox::PostInitialize();
}

WideString LCheckedComboBox::GetLookName(ULONG index)
{
    if (index < std::size(CheckedComboLookNames))
        return WideString(CheckedComboLookNames[index]);
    return LControl::GetLookName(index);
}

HRESULT LCheckedComboBox::UpdateLook()
{
    const bool signaled = mCheckedList && mCheckedList->GetCheckedCount() > 0;
    // The offset has to equal the length of the first half of the look names, 7: closed hover, 2,
    // becomes 9 once an item is checked.
    SelectLook(ChooseDropDownLook(IsDropDownShown()) + (signaled ? SignaledOffset : 0));
    return S_OK;
}

LONG LCheckedComboBox::SetItemCount(ULONG count)
{
    const LONG result = LComboBox::SetItemCount(count);
    // Cutting the items may have removed the last checked one, and with it the signaled look.
    UpdateLook();
    return result;
}

// Puts the item's check and icon into the box before the base reports the choice, so a listener
// sees them together. An index outside the items takes the icon away and leaves the check value as
// it was.
LONG LCheckedComboBox::SetSelectedIndex(LONG index)
{
    if (mCheckBox && mCheckedList)
    {
        ConstRCPtr<IPartBitmap> icon;
        if (index >= 0 && index < static_cast<LONG>(mCheckedList->GetItemCount()))
        {
            mCheckBox->OnValueChange(mCheckedList->IsItemChecked(static_cast<ULONG>(index)) ? 1.0 : 0.0);
            icon = mCheckedList->GetItemIcon(static_cast<ULONG>(index));
        }
        SetCheckBoxIcon(icon);
    }
    return LComboBox::SetSelectedIndex(index);
}

void LCheckedComboBox::SetCheckBoxIcon(const ConstRCPtr<IPartBitmap>& icon)
{
    if (!mCheckBox)
        return;
    // A look without a client part refuses the image; the others still take it.
    for (LONG i = static_cast<LONG>(mCheckBox->GetLookCount()) - 1; i >= 0; --i)
        mCheckBox->SetLookByIndex(icon, CheckBoxIconMode, i, true);
}

void LCheckedComboBox::SetItemChecked(LONG index, bool checked)
{
    // Tested before the cast below, which would turn -1 into a huge index.
    if (!mCheckedList || index < 0)
        return;
    const ControlRCPtr hold(this);
    const LONG before = mCheckedList->GetCheckedCount();
    mCheckedList->SetItemChecked(static_cast<ULONG>(index), checked);
    // The list sends nothing for a check set by call, so the count shows whether anything
    // happened: a real change moves it by one, while a repeated state leaves it and needs no
    // refresh.
    if (mCheckedList->GetCheckedCount() == before)
        return;
    ShowCheckedShare();
    UpdateLook();
}

HRESULT LCheckedComboBox::GetCheckBoxSize(LONG& width, LONG& height)
{
    if (!mCheckedList)
    {
        width = height = LCheckedListBox::DefaultCheckBoxSize;
        return E_FAIL;
    }
    return mCheckedList->GetCheckBoxSize(width, height);
}

// Shows in a three-state check box how many items are checked: of five items, none gives 0, three
// give 0.5 and five give 1. A missing box, or one with another number of states, is left alone.
void LCheckedComboBox::ShowCheckedShare()
{
    auto* states = dynamic_cast<LMultiStateButton*>(mCheckBox.Get());
    if (states == nullptr || states->GetRangeMax() + 1 != CheckStatesOfShare)
        return;
    const LONG checked = mCheckedList->GetCheckedCount();
    const LONG count = static_cast<LONG>(mCheckedList->GetItemCount());
    // None is tested first, so an empty list, 0 of 0, counts as none checked and not as all.
    states->OnValueChange(checked == 0 ? 0.0 : (checked >= count ? 1.0 : 0.5));
}

// Brings the box's own check and look up to date before sending the change on, so a listener finds
// the box already matching the list.
NHRESULT LCheckedComboBox::OnItemCheckChange(const NotificationDistributorRCPtr&,
                                             const ConstNotificationRCPtr& notification)
{
    const ControlRCPtr hold(this);
    ShowCheckedShare();
    UpdateLook();
    Distribute(LNotification::Create(NID_ITEM_CHECK_CHANGE, notification->GetParameter()));
    return NH_HANDLED;
}
} // namespace QV
