// A hierarchy shown in a checked list: the items stay in one flat list in pre-order (every item
// after its parent, its descendants one unbroken run right after it), each item's check box
// expands or collapses it, rows under a collapsed item are hidden records, and each item control
// is indented by its depth. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/CheckedListBox.h"

namespace QV
{
struct TreeItemRecord : CheckedItemRecord
{
    // -1 at the top level; always below the item's own index.
    LONG parentIndex = -1;
};

class LTreeViewItem : public LCheckedListBoxItem
{
public:
    LTreeViewItem(const ControlRCPtr& parent, const WideString& name) : LCheckedListBoxItem(parent, name) {}

    // One check-box width to the right per level.
    HRESULT SetIndentLevel(LONG level);

protected:
    ~LTreeViewItem() override = default;
};

class LTreeView : public LCheckedListBox
{
    QV_DECLARE_CONTROL_HANDLER(LTreeView);

public:
    LTreeView(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;
    ULONG GetItemCount() const override { return static_cast<ULONG>(mTreeRecords.size()); }
    ListBoxRecord& GetItemRecord(ULONG index) override { return mTreeRecords[index]; }
    CheckedItemRecord& GetCheckedItemRecord(ULONG index) override { return mTreeRecords[index]; }
    HRESULT InsertItemRecord(ULONG index) override;
    // Takes the item's whole subtree with it and renumbers the parents after it; E_INVALIDARG
    // past the count.
    HRESULT EraseItemRecord(ULONG index) override;
    HRESULT SwapItems(ULONG a, ULONG b) override;
    HRESULT BindItemControl(LONG index, LONG& poolIndex) override;
    using LListBox::BindItemControl;
    // A tree keeps its own order: E_NOTIMPL.
    HRESULT SortItems(ULONG start, ULONG count) override { return E_NOTIMPL; }

    // Puts the item, with its subtree, under the new parent; the item's new index. The item is
    // left where it is for item 0, a parent it already has, itself, a bad index or a parent
    // inside its own subtree.
    virtual LONG MoveItem(LONG item, LONG newParent);
    virtual LONG GetParentIndex(LONG index);
    virtual LONG GetItemLevel(LONG index);
    virtual LONG GetDescendantCount(LONG index);
    virtual TreeItemRecord& GetTreeItemRecord(ULONG index) { return mTreeRecords[index]; }
    // The rows below the item follow the expanded states of all their ancestors.
    virtual void UpdateSubtreeVisibility(LONG index);

    // A proper ancestor of b; false for a bad index or a equal to b.
    bool IsAncestor(LONG a, LONG b);
    void ExpandItem(LONG index);
    RCPtr<LTreeViewItem> GetTreeItemControl(LONG poolIndex);

protected:
    ~LTreeView() override;

    ULONG GetRemovalSpan(ULONG index) override { return 1 + static_cast<ULONG>(GetDescendantCount(static_cast<LONG>(index))); }
    NHRESULT OnCheckBoxValueChange(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification) override;
    NHRESULT OnCheckBoxClicked(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification) override;

private:
    bool IsHiddenByAncestors(LONG index);

    std::vector<TreeItemRecord> mTreeRecords;
};

using TreeViewRCPtr = RCPtr<LTreeView>;
} // namespace QV
