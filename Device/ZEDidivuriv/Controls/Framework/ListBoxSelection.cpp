/*
 * Keeps a list box's selection and turns mouse, keyboard and drop-down hover input into changes of
 * it. The handlers work out a record index and pass it to SetSelectedIndex, DeselectItem or
 * DeselectAll, which write records through SetItemSelection and report the outcome through
 * NotifySelectionChange. They share the selected count, the anchor where a range starts and the
 * caret where it ends, with -1 standing for no anchor or caret. In drop-down mode a press selects
 * nothing: hovering or dragging selects, and a release over a record activates it.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

#include <algorithm>

namespace QV
{
namespace
{
constexpr ULONG ListUpKey = 0x26;
constexpr ULONG ListDownKey = 0x28;
constexpr ULONG ListLeftKey = 0x25;
constexpr ULONG ListRightKey = 0x27;
constexpr ULONG ListPageUpKey = 0x21;
constexpr ULONG ListPageDownKey = 0x22;
constexpr ULONG ListEndKey = 0x23;
constexpr ULONG ListHomeKey = 0x24;
constexpr ULONG ListEnterKey = 0x0d;
// OnPointerMove needs both bits set at once, so it compares the masked flags with this whole value
// instead of testing for non-zero.
constexpr ULONG PressedConditions = ConditionBit::Pressed | ConditionBit::LeftDragging;

// The virtual key sits in the bits from 16 upwards, so a masked code of 0x00260000 becomes 0x26,
// the Up key.
ULONG VirtualKeyOf(const KeyCode& key)
{
    return (key.code & KeyCode::VirtualKeyMask) >> 16;
}

// Gives null both for a missing notification and for a parameter of another type, so callers need
// one check. The pointer carries no reference of its own and must not be kept beyond the
// notification.
const LMouseButtonParam* MouseParameterOf(const ConstNotificationRCPtr& notification)
{
    return notification ? dynamic_cast<const LMouseButtonParam*>(notification->GetParameter().Get()) : nullptr;
}

const LConditionsParam* ConditionsParameterOf(const ConstNotificationRCPtr& notification)
{
    return notification ? dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get()) : nullptr;
}

// The distributor arrives as a pointer to const, but handlers must change the item, hence the
// const_cast. Null means the sender is no list box item.
LListBoxItem* ItemOf(const NotificationDistributorRCPtr& distributor)
{
    return dynamic_cast<LListBoxItem*>(const_cast<LNotificationDistributor*>(distributor.Get()));
}
} // namespace

double LListBox::GetItemSelection(ULONG index)
{
    return index < GetItemCount() ? GetItemRecord(index).selection : 0.0;
}

// Writes one record without touching anchor or caret and without notifying; callers that change
// several records notify once afterwards. An index past the end is ignored and still gives S_OK.
HRESULT LListBox::SetItemSelection(ULONG index, double selection)
{
    if (index >= GetItemCount())
        return S_OK;
    ListBoxRecord& record = GetItemRecord(index);
    const bool selected = selection >= 0.5;
    // The count moves only when the value crosses 0.5: going from 0 to 1 adds one, going from 0.6
    // to 1 adds nothing. This must run before the record is overwritten, because it compares with
    // the old state.
    if (selected != record.IsSelected())
        mSelectedCount += selected ? 1 : -1;
    record.selection = selection;
    BindItemControl(static_cast<LONG>(index));
    return S_OK;
}

// In drop-down mode only the OnSelectionChanged hook runs. Selection follows the pointer there, so
// listeners hear of the choice through the activation instead.
void LListBox::NotifySelectionChange()
{
    OnSelectionChanged();
    if (!mDropDownMode)
        Distribute(LNotification::Create(NID_SELECTION_CHANGE));
}

// Rebuilds a member vector and returns a reference to it, so the next call changes what an earlier
// caller still refers to. Indices come out ascending, and DeselectItem relies on that when it
// takes the last one.
const std::vector<ULONG>& LListBox::GetSelectedIndices()
{
    mSelectedIndices.clear();
    const ULONG count = GetItemCount();
    for (ULONG i = 0; i < count; ++i)
        if (GetItemRecord(i).IsSelected())
            mSelectedIndices.push_back(i);
    return mSelectedIndices;
}

// Selects index through rangeEnd, where a negative rangeEnd means index alone. Exclusive also
// clears the records outside the range. The result is index, or E_INVALIDARG with nothing changed
// if either end is out of range.
LONG LListBox::SetSelectedIndex(LONG index, LONG rangeEnd, bool exclusive)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    if (index < 0 || index >= count)
        return E_INVALIDARG;
    if (rangeEnd < 0)
        rangeEnd = index;
    if (rangeEnd >= count)
        return E_INVALIDARG;
    // The request is already met, so anchor and caret stay as they are and nobody is notified.
    // With records 3 and 4 selected, an exclusive request for 3 does not stop here, since 4 must
    // still be cleared.
    if (rangeEnd == index && IsItemSelected(static_cast<ULONG>(index)) && (!exclusive || mSelectedCount == 1))
    {
        EnsureItemVisible(index);
        return index;
    }
    // The range may run backwards: index 5 with rangeEnd 2 selects 2 to 5 but leaves the anchor at
    // 5 and the caret at 2.
    mAnchorIndex = index;
    mCaretIndex = rangeEnd;
    bool changed = false;
    if (exclusive)
    {
        const LONG low = std::min(index, rangeEnd);
        const LONG high = std::max(index, rangeEnd);
        for (LONG i = count - 1; i >= 0; --i)
        {
            const bool inside = i >= low && i <= high;
            // Writing only the records that differ avoids needless rebinding and tells whether a
            // notification is due.
            if (inside != IsItemSelected(static_cast<ULONG>(i)))
            {
                SetItemSelection(static_cast<ULONG>(i), inside ? 1.0 : 0.0);
                changed = true;
            }
        }
    }
    else
    {
        const LONG step = rangeEnd >= index ? 1 : -1;
        for (LONG i = index;; i += step)
        {
            mCaretIndex = i;
            if (!IsItemSelected(static_cast<ULONG>(i)))
            {
                SetItemSelection(static_cast<ULONG>(i), 1.0);
                changed = true;
            }
            // Tested after the body so that rangeEnd itself is selected, in either direction and
            // also when it equals index.
            if (i == rangeEnd)
                break;
        }
    }
    EnsureItemVisible(mCaretIndex);
    if (changed)
        NotifySelectionChange();
    return index;
}

// Clears one record and moves the anchor or caret off it if they stood there. S_FALSE means there
// was nothing to clear, S_OK that the selection changed and was reported.
HRESULT LListBox::DeselectItem(ULONG index)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    const LONG at = static_cast<LONG>(index);
    if (at >= count || !IsItemSelected(index))
        return S_FALSE;
    SetItemSelection(index, 0.0);
    if (mSelectedCount <= 0)
    {
        mAnchorIndex = -1;
        mCaretIndex = -1;
        NotifySelectionChange();
        return S_OK;
    }
    const auto selectedAt = [&](LONG i) { return i >= 0 && i < count && IsItemSelected(static_cast<ULONG>(i)); };
    // The caret stays when another record is removed. Only an anchor on the removed record moves,
    // to the selected record below, else the one above, else -1.
    if (at != mCaretIndex)
    {
        if (at == mAnchorIndex)
            mAnchorIndex = selectedAt(at + 1) ? at + 1 : (selectedAt(at - 1) ? at - 1 : -1);
        NotifySelectionChange();
        return S_OK;
    }
    LONG caret = selectedAt(at + 1) ? at + 1 : (selectedAt(at - 1) ? at - 1 : -1);
    if (caret >= 0)
    {
        // An anchor that stood on the same record as the caret goes along; one elsewhere still
        // marks the other end of the range. For 2 to 5, removing 5 puts the caret on 4 and leaves
        // the anchor on 2.
        if (mAnchorIndex == mCaretIndex)
            mAnchorIndex = caret;
        mCaretIndex = caret;
    }
    else if (mAnchorIndex >= 0 && mAnchorIndex < count && mAnchorIndex != at)
        mCaretIndex = mAnchorIndex;
    else
    {
        // Neither a neighbour nor a separate anchor can take the caret, so both go to the highest
        // selected record. If the records show none selected, the count is brought back to zero to
        // agree with them.
        const std::vector<ULONG>& selected = GetSelectedIndices();
        if (selected.empty())
        {
            mAnchorIndex = mCaretIndex = -1;
            mSelectedCount = 0;
        }
        else
            mAnchorIndex = mCaretIndex = static_cast<LONG>(selected.back());
    }
    NotifySelectionChange();
    return S_OK;
}

void LListBox::DeselectAll()
{
    bool any = false;
    for (LONG i = static_cast<LONG>(GetItemCount()) - 1; i >= 0; --i)
        if (IsItemSelected(static_cast<ULONG>(i)))
        {
            SetItemSelection(static_cast<ULONG>(i), 0.0);
            any = true;
        }
    // Anchor and caret are dropped even when nothing was selected, while the notification depends
    // on a real change.
    mAnchorIndex = -1;
    mCaretIndex = -1;
    if (any)
        NotifySelectionChange();
}

// Returns 1 if the record was activated, 0 if it cannot be selected or OnActivateItem declined,
// and the record count if index is past the end.
LONG LListBox::ActivateItem(ULONG index)
{
    if (index >= GetItemCount())
        return static_cast<LONG>(GetItemCount());
    if (!CanSelectItem(index))
        return 0;
    // The hook, the hiding and the listeners can run code that lets go of the list; this reference
    // keeps it alive until the return.
    const ControlRCPtr hold(this);
    const bool chosen = OnActivateItem();
    if (mDropDownMode && chosen)
        SetShown(false);
    if (GetParent() && chosen)
        Distribute(LNotification::Create(NID_ITEM_ACTIVATED));
    return chosen ? 1 : 0;
}

// The mode is passed to the pooled item controls too; a pool slot may be empty.
void LListBox::SetDropDownMode(bool dropDown)
{
    mDropDownMode = dropDown;
    for (size_t k = 0; k < GetPoolSize(); ++k)
        if (const RCPtr<LListBoxItem> item = GetItemControl(static_cast<LONG>(k)))
            item->SetDropDown(dropDown);
}

NHRESULT LListBox::OnItemMouseDown(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification)
{
    LListBoxItem* item = ItemOf(distributor);
    const LMouseButtonParam* event = MouseParameterOf(notification);
    if (item == nullptr || event == nullptr)
        return NH_HANDLED;
    if (event->mButton != MouseButton::Left && event->mButton != MouseButton::Right)
        return NH_HANDLED;
    // The event is relative to the item, while the click handlers get a position in the list's
    // view. With the item at y 100 and the list scrolled by 60, a press at y 5 becomes 45.
    const RectD rect = item->GetRect();
    const RCPtr<LMouseButtonParam> local =
        LMouseButtonParam::Create(event->mButton, event->mX + static_cast<LONG>(rect.x - GetScrollOffset().x),
                                  event->mY + static_cast<LONG>(rect.y - GetScrollOffset().y), event->mModifiers,
                                  event->mDoubleClick != 0, event->mHeldButtons, event->mPointerIndex);
    if (mDropDownMode)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    if (event->mButton == MouseButton::Left)
    {
        if (mMultipleSelection)
        {
            const LONG index = GetItemIndexOfControl(item);
            // A press on a selected record waits for the release: it may start a drag.
            if (index >= 0 && !IsItemSelected(static_cast<ULONG>(index)))
            {
                OnItemClick(*item, *local);
                // Remembers that this press already did the work. Without it the release would
                // find the record selected and, in toggling modes, deselect it again.
                mPressedIndex = index;
            }
        }
        else
            OnItemClick(*item, *local);
    }
    else
        OnItemRightClick(*item, *local);
    return NH_HANDLED;
}

// Completes a click on a record that was already selected when pressed, which OnItemMouseDown left
// alone. It applies only to the left button in multiple selection outside drop-down mode.
NHRESULT LListBox::OnItemMouseUp(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification)
{
    LListBoxItem* item = ItemOf(distributor);
    const LMouseButtonParam* event = MouseParameterOf(notification);
    if (item == nullptr || event == nullptr || event->mButton != MouseButton::Left || mDropDownMode ||
        !mMultipleSelection)
        return NH_HANDLED;
    const LONG index = GetItemIndexOfControl(item);
    if (index >= 0 && IsItemSelected(static_cast<ULONG>(index)) && index != mPressedIndex)
    {
        const RectD rect = item->GetRect();
        const RCPtr<LMouseButtonParam> local =
            LMouseButtonParam::Create(event->mButton, event->mX + static_cast<LONG>(rect.x - GetScrollOffset().x),
                                      event->mY + static_cast<LONG>(rect.y - GetScrollOffset().y), event->mModifiers,
                                      event->mDoubleClick != 0, event->mHeldButtons, event->mPointerIndex);
        OnItemClick(*item, *local);
    }
    // Cleared on release so that the next click on the same record is not mistaken for the one
    // just finished.
    mPressedIndex = -1;
    return NH_HANDLED;
}

// Decides by the value shown in the item control, not by the record. Both branches leave the other
// records' selection alone.
void LListBox::ToggleItem(LListBoxItem& item, LONG index)
{
    if (item.GetValue() >= 0.5)
        DeselectItem(static_cast<ULONG>(index));
    else
        SetSelectedIndex(index, index, false);
}

void LListBox::OnItemClick(LListBoxItem& item, const LMouseButtonParam& event)
{
    const LONG index = GetItemIndexOfControl(&item);
    if (index < 0 || index >= static_cast<LONG>(GetItemCount()))
        return;
    const bool shift = (event.mModifiers & KeyModifier::Shift) != 0;
    const bool ctrl = (event.mModifiers & KeyModifier::Ctrl) != 0;
    if (mMultipleSelection && mSelectionMode == 1)
    {
        if (shift)
        {
            // Set here because SetSelectedIndex returns early, without moving the caret, when the
            // range is one record that is already the sole selection.
            mCaretIndex = index;
            // Shift alone replaces the selection by the range from the anchor, which stays put:
            // with the anchor at 2, clicking 5 gives 2 to 5 and then clicking 0 gives 0 to 2. With
            // Ctrl as well, just the clicked record is added and becomes the new anchor.
            if (!ctrl)
                SetSelectedIndex(mAnchorIndex >= 0 ? mAnchorIndex : index, index, true);
            else
            {
                mAnchorIndex = index;
                SetSelectedIndex(index, index, false);
            }
        }
        else if (ctrl)
            ToggleItem(item, index);
        else
            SetSelectedIndex(index, index, true);
    }
    else if (mMultipleSelection)
        ToggleItem(item, index);
    else
    {
        SetSelectedIndex(index, index, true);
        // The list scrolled under the pointer: the control now showing the record takes the press.
        const RCPtr<LListBoxItem> now = GetItemControl(GetItemControlIndex(index));
        if (now && now.Get() != &item)
            HandPressTo(item, *now, MouseButton::Left, event);
    }
    // Sent after the selection is settled, so listeners already see the outcome of the click.
    if (event.mDoubleClick != 0)
        Distribute(LNotification::Create(NID_ITEM_DOUBLE_CLICKED));
}

// Reports the record index to listeners without changing the selection. The second press of a
// double click is not reported again.
void LListBox::OnItemRightClick(LListBoxItem& item, const LMouseButtonParam& event)
{
    const LONG index = GetItemIndexOfControl(&item);
    if (index < 0)
        return;
    if (event.mDoubleClick == 0)
    {
        RCPtr<LHolder<int>> clicked(new LHolder<int>());
        clicked->SetValue(index);
        Distribute(LNotification::Create(NID_ITEM_RIGHT_CLICK, RCPtr<LRefCountedObject>(clicked.Get())));
    }
    // Looked up after the notification, since a listener may have scrolled the list and another
    // control may show the record by now.
    const RCPtr<LListBoxItem> now = GetItemControl(GetItemControlIndex(index));
    if (now && now.Get() != &item)
        HandPressTo(item, *now, MouseButton::Right, event);
}

void LListBox::HandPressTo(LListBoxItem& from, LListBoxItem& to, LONG button, const LMouseButtonParam& event)
{
    // Where the pointer stands on the control it pressed, it stands on the one taking over.
    PointL pointer{0, 0};
    // This reference keeps the window alive while the raw pointer below is in use.
    const RCPtr<IRootWindow> windowRef = GetRootWindowRef();
    auto* window = dynamic_cast<LRootWindow*>(windowRef.Get());
    if (window != nullptr)
    {
        const PointL cursor = window->GetCursorPos();
        const PointD fromOrigin = from.GetRootPosition();
        const PointD toOrigin = to.GetRootPosition();
        // Worked out before the press is delivered, since handling the press could move things. If
        // the new control lies 20 higher than the old one, the pointer also goes up by 20.
        pointer = PointL{cursor.x + static_cast<LONG>(RoundHalfAway(toOrigin.x - fromOrigin.x)),
                         cursor.y + static_cast<LONG>(RoundHalfAway(toOrigin.y - fromOrigin.y))};
    }
    to.OnMousePress(button, event.mX, event.mY);
    if (window == nullptr)
        return;
    LONG screenX = 0;
    LONG screenY = 0;
    LONG width = 0;
    LONG height = 0;
    IApplicationShell* shell = GetApplicationShell();
    // The shell takes screen coordinates, so the client area's origin is added to the window
    // position.
    if (shell != nullptr && window->GetClientArea(screenX, screenY, width, height))
        shell->SetCursorPosition(screenX + pointer.x, screenY + pointer.y);
    window->SetHoverControl(ControlRCPtr(&to));
}

void LListBox::SendItemConditions(LListBoxItem& item, const LConditionsParam& conditions, const WCHAR* id)
{
    // The hover flag is read from the item's present conditions, not from the change being
    // reported; an item without conditions counts as not hovered.
    const ULONG own = item.GetConditions() ? item.GetConditions()->mFlags : 0;
    const RCPtr<LItemConditionsParam> parameter =
        LItemConditionsParam::Create(conditions, GetItemIndexOfControl(&item), item.GetActiveLookIndex(),
                                     (own & ConditionBit::Hovered) != 0);
    Distribute(LNotification::Create(id, RCPtr<LRefCountedObject>(parameter.Get())));
}

NHRESULT LListBox::OnItemHoverChange(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification)
{
    LListBoxItem* item = ItemOf(distributor);
    const LConditionsParam* conditions = ConditionsParameterOf(notification);
    if (item == nullptr || conditions == nullptr || !item->IsEnabled(true))
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    // True only on the change from not hovered to hovered, so other condition changes over the
    // same item do not select again.
    const bool entered = (conditions->mFlags & ConditionBit::HoveredOrState) != 0 &&
                         (conditions->mPreviousFlags & ConditionBit::HoveredOrState) == 0;
    if (mDropDownMode && entered)
        if (const LONG index = GetItemIndexOfControl(item); index >= 0 && index < static_cast<LONG>(GetItemCount()))
            SetSelectedIndex(index, -1, true);
    SendItemConditions(*item, *conditions, NID_ITEM_HOVER_CONDITION_CHANGE);
    return NH_HANDLED;
}

NHRESULT LListBox::OnItemLeftDragChange(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr& notification)
{
    LListBoxItem* item = ItemOf(distributor);
    const LConditionsParam* conditions = ConditionsParameterOf(notification);
    if (item == nullptr || conditions == nullptr || !item->IsEnabled(true))
        return NH_HANDLED;
    SendItemConditions(*item, *conditions, NID_ITEM_LEFT_DRAG_CONDITION_CHANGE);
    return NH_HANDLED;
}

// Lets a pressed drag in drop-down mode select the record under the pointer and clear the
// selection when it leaves the records. A record that cannot be selected leaves the selection as
// it was. The scroll view gets the move in each case.
LONG LListBox::OnPointerMove(const LPointWithModifiersParam& event)
{
    const ULONG flags = GetConditions() ? GetConditions()->mFlags : 0;
    if (mDropDownMode && (flags & PressedConditions) == PressedConditions)
    {
        const LONG index = ItemAtPoint(PointD(event.mX, event.mY));
        if (index < 0)
            DeselectAll();
        else if (CanSelectItem(static_cast<ULONG>(index)))
            SetSelectedIndex(index, -1, true);
    }
    return LScrollView::OnPointerMove(event);
}

LONG LListBox::OnLeftButtonUp(const LMouseButtonParam& event)
{
    if (!mDropDownMode)
        return LScrollView::OnLeftButtonUp(event);
    // Activation or hiding may release the list, yet the base class call at the end still needs
    // it.
    const ControlRCPtr hold(this);
    const LONG index = ItemAtPoint(PointD(event.mX, event.mY));
    const ControlRCPtr parent = GetParent();
    if (index >= 0 && parent)
        ActivateItem(static_cast<ULONG>(index));
    else if (parent && dynamic_cast<IDropDownOwner*>(parent.Get()) != nullptr)
    {
        // In the owner's coordinates: the list sits in its client area, past any border of its look.
        const PointD point = parent->ConvertPointFrom(*this, PointD(event.mX, event.mY));
        // A release outside the owner closes the list; one over the owner keeps it open.
        if (point.x < 0 || point.y < 0 || point.x >= parent->GetRect().width || point.y >= parent->GetRect().height)
            SetShown(false);
    }
    return LScrollView::OnLeftButtonUp(event);
}

// Looks from the given index, itself included, in the direction of step and returns -1 on running
// off either end. Step must not be zero, or a record that cannot be selected would hold the loop
// forever.
LONG LListBox::NextSelectable(LONG from, LONG step)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    for (LONG i = from; i >= 0 && i < count; i += step)
        if (CanSelectItem(static_cast<ULONG>(i)))
            return i;
    return -1;
}

// A result of 0 means the key was used and 1 that it was not, so a missing bar counts as not using
// it.
LONG LListBox::PassKeyToBar(const ScrollbarRCPtr& bar, const RCPtr<LKeyParam>& key)
{
    return bar ? bar->OnKeyPress(key) : 1;
}

LONG LListBox::OnKeyPress(const RCPtr<LKeyParam>& key)
{
    if (!key || (key->mKey.code & KeyCode::KeyDownBit) == 0)
        return 1;
    const bool shift = (key->mKey.code & KeyCode::ShiftBit) != 0;
    switch (VirtualKeyOf(key->mKey))
    {
    case ListUpKey:
    case ListDownKey:
    {
        const LONG step = VirtualKeyOf(key->mKey) == ListUpKey ? -1 : 1;
        // With no caret, Down starts at the first record and Up finds none.
        const LONG from = mCaretIndex < 0 ? (step > 0 ? 0 : -1) : mCaretIndex + step;
        const LONG next = NextSelectable(from, step);
        if (next < 0)
            return 0;
        // The range is added from the anchor, which stays in place: with anchor and caret on 1,
        // two Shift+Down presses select 1 to 2 and then 1 to 3.
        if (shift && mMultipleSelection && mAnchorIndex >= 0)
            SetSelectedIndex(mAnchorIndex, next, false);
        else
            SetSelectedIndex(next, -1, true);
        return 0;
    }
    case ListLeftKey:
    case ListRightKey:
        return PassKeyToBar(GetHorizontalBar(), key);
    case ListPageUpKey:
    case ListPageDownKey:
        return PassKeyToBar(GetVerticalBar(), key);
    case ListHomeKey:
    case ListEndKey:
        // The vertical bar gets Home and End only if the horizontal one did not use them.
        if (PassKeyToBar(GetHorizontalBar(), key) == 0)
            return 0;
        return PassKeyToBar(GetVerticalBar(), key);
    case ListEnterKey:
        // A caret of -1 would turn into a huge unsigned index, so it is checked first. Enter
        // counts as used either way.
        if (mCaretIndex >= 0)
            ActivateItem(static_cast<ULONG>(mCaretIndex));
        return 0;
    default:
        return 1;
    }
}
} // namespace QV
