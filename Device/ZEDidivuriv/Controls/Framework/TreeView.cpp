/*
 * Shows a tree as a flat checked list in which each record names its parent's index, with a
 * negative index at the top level. The tree functions rely on depth-first order, where an item's
 * descendants follow it in one unbroken run. A record's checked flag means that the item is open,
 * and descendants of a closed item are hidden in the list. Operations that insert, erase or move
 * records therefore have to renumber the parent indices, and changes to the checked flag are
 * followed by an update of the visibility below it.
 */
#include "Device/ZEDidivuriv/Controls/Framework/TreeView.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>

namespace QV
{
// Moves the check box along axis 0 by its own width per level: at level 2 a box 16 wide gets an
// offset of 32. An item without a check box answers S_FALSE and is left alone.
HRESULT LTreeViewItem::SetIndentLevel(LONG level)
{
    const RCPtr<LButton> checkBox = GetCheckBox();
    if (!checkBox)
        return S_FALSE;
    AxisPlacement x;
    const HRESULT result = GetLayoutParams(0, x);
    if (result < 0)
        return result;
    const double indent = level * checkBox->GetRect().width;
    // The offset comes from the same product on each call, so the exact comparison holds when
    // nothing has changed and spares a new layout.
    if (x.position.absOffset == indent)
        return S_OK;
    x.position.absOffset = indent;
    return SetLayoutParams(0, x);
}

QV_IMPLEMENT_CONTROL_HANDLER(LTreeView, LCheckedListBox)

LTreeView::LTreeView(const ControlRCPtr& parent, const WideString& name) : LCheckedListBox(parent, name) {}

LTreeView::~LTreeView()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LTreeView::Initialize()
{
    const HRESULT result = LCheckedListBox::Initialize();
    if (result < 0)
        return result;
    // Set after the base class has initialized, so that the handler left in place is the one that
    // dispatches to LTreeView.
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LTreeView>>(new LNotificationHandler<LTreeView>(this));
    return result;
}

// The index may be at most the number of records. A parent at 2 becomes 3 when a record is
// inserted at 2, while a parent at 1 stays.
HRESULT LTreeView::InsertItemRecord(ULONG index)
{
    // Parents at or after the insertion point move down with their items.
    for (TreeItemRecord& record : mTreeRecords)
        if (record.parentIndex >= static_cast<LONG>(index))
            ++record.parentIndex;
    mTreeRecords.insert(mTreeRecords.begin() + index, TreeItemRecord());
    return S_OK;
}

// Removes the item together with its descendants. The span is counted first, because the count
// reads the very records that are erased.
HRESULT LTreeView::EraseItemRecord(ULONG index)
{
    if (index >= GetItemCount())
        return E_INVALIDARG;
    const LONG span = 1 + GetDescendantCount(static_cast<LONG>(index));
    // Open items in the removed run have to leave the checked count as well.
    for (LONG i = 0; i < span; ++i)
        if (mTreeRecords[index + static_cast<ULONG>(i)].checked)
            AdjustCheckedCount(-1);
    mTreeRecords.erase(mTreeRecords.begin() + index, mTreeRecords.begin() + index + static_cast<ULONG>(span));
    // Records before the index have parents further up and need no change. No remaining record has
    // its parent in the removed run, so the rest only move down: with index 2 and a span of 3, a
    // parent at 5 becomes 2.
    for (ULONG i = index; i < mTreeRecords.size(); ++i)
        if (mTreeRecords[i].parentIndex > static_cast<LONG>(index))
            mTreeRecords[i].parentIndex -= span;
    return S_OK;
}

HRESULT LTreeView::SwapItems(ULONG a, ULONG b)
{
    std::swap(mTreeRecords[a], mTreeRecords[b]);
    return S_OK;
}

// An index out of range gives -1, the same answer as for a top-level item, which ends the loops
// that climb from parent to parent.
LONG LTreeView::GetParentIndex(LONG index)
{
    return index >= 0 && index < static_cast<LONG>(GetItemCount()) ? mTreeRecords[static_cast<size_t>(index)].parentIndex
                                                                   : -1;
}

// Counts the ancestors, so a top-level item has level 0. The climb ends only if the parent chain
// has no cycle.
LONG LTreeView::GetItemLevel(LONG index)
{
    LONG level = 0;
    for (LONG parent = GetParentIndex(index); parent >= 0; parent = GetParentIndex(parent))
        ++level;
    return level;
}

// Counts the items that follow until one is no deeper than this one. With levels 0, 1, 2, 1, 0 the
// first item has 3 descendants and the second has 1.
LONG LTreeView::GetDescendantCount(LONG index)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    if (index < 0 || index >= count)
        return 0;
    const LONG level = GetItemLevel(index);
    LONG i = index + 1;
    while (i < count && GetItemLevel(i) > level)
        ++i;
    return i - index - 1;
}

// An item does not count as its own ancestor, and an index out of range gives false.
bool LTreeView::IsAncestor(LONG a, LONG b)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    if (a < 0 || b < 0 || a >= count || b >= count || a == b)
        return false;
    for (LONG parent = GetParentIndex(b); parent >= 0; parent = GetParentIndex(parent))
        if (parent == a)
            return true;
    return false;
}

// One closed ancestor at any height hides the item. Its own flag does not matter, since that
// concerns only its descendants.
bool LTreeView::IsHiddenByAncestors(LONG index)
{
    for (LONG parent = GetParentIndex(index); parent >= 0; parent = GetParentIndex(parent))
        if (!mTreeRecords[static_cast<size_t>(parent)].checked)
            return true;
    return false;
}

// Works each descendant out afresh instead of simply showing them all, so a closed branch inside
// an opened one stays hidden. The item itself is not touched.
void LTreeView::UpdateSubtreeVisibility(LONG index)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    for (LONG i = index + 1; i < count && IsAncestor(index, i); ++i)
        SetItemHidden(static_cast<ULONG>(i), IsHiddenByAncestors(i));
}

void LTreeView::ExpandItem(LONG index)
{
    if (index < 0 || index >= static_cast<LONG>(GetItemCount()))
        return;
    const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(GetItemControlIndex(index));
    const RCPtr<LButton> checkBox = item ? item->GetCheckBox() : nullptr;
    // Without a check box to go through, or when IsAutoValueSet is false, the record and the
    // visibility are changed here directly.
    if (!checkBox || !IsAutoValueSet())
    {
        SetItemChecked(static_cast<ULONG>(index), true);
        UpdateSubtreeVisibility(index);
        return;
    }
    checkBox->OnValueChange(1.0);
}

HRESULT LTreeView::BindItemControl(LONG index, LONG& poolIndex)
{
    const HRESULT result = LCheckedListBox::BindItemControl(index, poolIndex);
    // The base class chooses the pool index, so the item control can be looked up only after it
    // has succeeded.
    if (result != S_OK || poolIndex < 0)
        return result;
    if (const RCPtr<LTreeViewItem> item = GetTreeItemControl(poolIndex))
    {
        // Only an item with descendants can be opened or closed. This and the indent are set at
        // each bind, so neither keeps a value from an earlier one.
        if (const RCPtr<LButton> checkBox = item->GetCheckBox())
            checkBox->SetEnabled(GetDescendantCount(index) > 0);
        item->SetIndentLevel(GetItemLevel(index));
    }
    return result;
}

RCPtr<LTreeViewItem> LTreeView::GetTreeItemControl(LONG poolIndex)
{
    return RCPtr<LTreeViewItem>(dynamic_cast<LTreeViewItem*>(GetItemControl(poolIndex).Get()));
}

NHRESULT LTreeView::OnCheckBoxValueChange(const NotificationDistributorRCPtr& distributor,
                                          const ConstNotificationRCPtr&)
{
    // A value set while the list binds a check box to its item is not a user's change and must not
    // alter the record.
    if (IsBindingCheckBox())
        return NH_HANDLED;
    const LONG index = IndexOfCheckBox(distributor);
    const auto* checkBox = dynamic_cast<const LControl*>(distributor.Get());
    if (index < 0 || checkBox == nullptr)
        return NH_HANDLED;
    // Keeps the list alive to the end of the method, since the listeners called below might
    // release it.
    const ControlRCPtr hold(this);
    const double value = checkBox->GetValue();
    TreeItemRecord& record = mTreeRecords[static_cast<size_t>(index)];
    const bool expanded = value >= 0.5;
    // The count changes only when the flag does, so a repeated value is not counted twice.
    if (expanded != record.checked)
        AdjustCheckedCount(expanded ? 1 : -1);
    record.checked = expanded;
    // Needs the new flag in the record. The notification goes out last, so listeners find the
    // visibility and the extent up to date.
    UpdateSubtreeVisibility(index);
    RefreshItemControls(index);
    UpdateClientExtent();
    SendCheckNotification(index, value, NID_ITEM_CHECK_CHANGE);
    return NH_HANDLED;
}

NHRESULT LTreeView::OnCheckBoxClicked(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification)
{
    if (IsBindingCheckBox())
        return NH_HANDLED;
    return LCheckedListBox::OnCheckBoxClicked(distributor, notification);
}

// Moves an item with its descendants under a new parent and returns its new index. A refused move
// returns the old index: item 0 stays, and a new parent may not be the item itself, its present
// parent or one of its descendants, which would close a cycle.
LONG LTreeView::MoveItem(LONG item, LONG newParent)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    if (item <= 0 || item >= count || newParent < 0 || newParent >= count || newParent == item ||
        newParent == GetParentIndex(item) || IsAncestor(item, newParent))
        return item;
    const LONG span = 1 + GetDescendantCount(item);
    // The order of old indices after the move: the subtree cut out, then put back under its parent.
    std::vector<LONG> order;
    order.reserve(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i)
        if (i < item || i >= item + span)
            order.push_back(i);
    const auto at = [&](LONG old) { return static_cast<LONG>(std::find(order.begin(), order.end(), old) - order.begin()); };
    LONG position = 0;
    // Moving down makes the item the first child. With records 0 to 3, item 1 with child 2 going
    // under 3 leaves 0, 3; the run goes in at position 2 and gives 0, 3, 1, 2, so the item's new
    // index is 2.
    if (item < newParent)
        position = at(newParent) + 1;
    else
    {
        // Moving up keeps the item as near its place as the new parent's run allows.
        LONG predecessor = item - 1;
        // Looks back for the nearest record in the new parent's subtree and ends at the new parent
        // at the latest, as that lies above. If items 1, 2 and 3 are siblings and 3 goes under 1,
        // the search passes 2 and the order becomes 0, 1, 3, 2.
        while (predecessor != newParent && !IsAncestor(newParent, predecessor))
            --predecessor;
        position = at(predecessor) + 1;
    }
    for (LONG i = 0; i < span; ++i)
        order.insert(order.begin() + position + i, item + i);
    // The order gives the old index for each new place; this is its inverse and gives the new
    // index for each old one, which parents and selection need.
    std::vector<LONG> newIndex(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i)
        newIndex[static_cast<size_t>(order[static_cast<size_t>(i)])] = i;
    std::vector<TreeItemRecord> moved;
    moved.reserve(static_cast<size_t>(count));
    for (LONG old : order)
    {
        TreeItemRecord record = mTreeRecords[static_cast<size_t>(old)];
        if (record.parentIndex >= 0)
            record.parentIndex = newIndex[static_cast<size_t>(record.parentIndex)];
        moved.push_back(record);
    }
    const LONG newItem = newIndex[static_cast<size_t>(item)];
    const LONG parent = newIndex[static_cast<size_t>(newParent)];
    // The loop above carried the old parent over, so the moved item's parent is replaced here. Its
    // descendants already point to its new index.
    moved[static_cast<size_t>(newItem)].parentIndex = parent;
    mTreeRecords.swap(moved);
    // Anchor and caret stay with their items, not with their positions; a negative end is passed
    // on unchanged.
    const auto follow = [&](LONG end) { return end < 0 ? end : newIndex[static_cast<size_t>(end)]; };
    SetSelectionEnds(follow(GetAnchorIndex()), follow(GetCaretIndex()));
    // Opens the new parent so that its own closed state does not hide the moved item. The records
    // are already swapped, so the new indices apply.
    if (GetDescendantCount(parent) > 0)
        ExpandItem(parent);
    UpdateSubtreeVisibility(parent);
    RefreshItemControls(std::max<LONG>(0, std::min(item, newItem) - 1));
    UpdateClientExtent();
    return newItem;
}
} // namespace QV
