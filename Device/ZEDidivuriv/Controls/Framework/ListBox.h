// The scrolling list: records kept by value in item order, shown through a pool of item controls
// only as tall as the view. Scrolling, sorting, insertion and removal rebind records to the same
// controls; no control is made or destroyed per record. Selection runs through an anchor and a
// caret; the list sends its events through its own distributor. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"

#include <vector>

namespace QV
{
class LListBoxItem;
class LStringTable;

using StringValue = LWrapperStringable<WideString, &StringToString, LTaggableObject>;
ConstRCPtr<LTaggableObject> CreateStringValue(const WideString& text);
// The value's text; the empty text for none.
WideString ValueText(const ConstRCPtr<LTaggableObject>& value);

// One entry of a list. Derived lists keep larger records that begin with this one.
struct ListBoxRecord
{
    ConstRCPtr<LTaggableObject> value;
    double selection = 0;
    bool alternate = false;
    bool separator = false;
    bool hidden = false;
    // The item width last measured for this value; below 0 until measured.
    LONG measuredWidth = -1;

    bool IsSelected() const { return selection >= 0.5; }
};

// The control that drops a list down (a combo box, a combo menu): a release outside it closes
// the list.
class IDropDownOwner
{
protected:
    ~IDropDownOwner() = default;
};

class LListBox : public LScrollView
{
    QV_DECLARE_CONTROL_HANDLER(LListBox);

public:
    static constexpr LONG DefaultRowHeight = 14;
    // "ITEM." keys name items 0 to this; larger or negative numbers are not items.
    static constexpr LONG MaximumStringTableItem = 65535;

    LListBox(const ControlRCPtr& parent, const WideString& name);

    // Overrides of the scroll view and the control.
    void EndBoundsChange() override;
    // Rebinds the records to the pool for a new vertical offset.
    HRESULT SetScrollOffset(const PointD& offset) override;
    void Invalidate(LControl* child) override;
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    HRESULT OnChildRemoved(const ControlRCPtr& child, ULONG index) override;
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    LONG OnPointerMove(const LPointWithModifiersParam& event) override;
    LONG OnLeftButtonUp(const LMouseButtonParam& event) override;
    LONG OnKeyPress(const RCPtr<LKeyParam>& key) override;
    HRESULT Initialize() override;
    // On a skin change: the template is measured again and fixed items keep their pool entries.
    HRESULT OnChildAttached(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor) override;
    // Rows and the text margin follow the scale, rounded up to whole pixels.
    HRESULT RescaleFromParent(double oldFactor, double newFactor) override;
    // A list whose items follow their text makes room for the vertical bar when it shows.
    void OnBarShownChanged(int axis) override;

    // The records. Derived lists keep records of their own; every algorithm reaches them only
    // through these, which do not check their indices.
    virtual ULONG GetItemCount() const { return static_cast<ULONG>(mRecords.size()); }
    virtual ListBoxRecord& GetItemRecord(ULONG index) { return mRecords[index]; }
    virtual HRESULT InsertItemRecord(ULONG index);
    virtual HRESULT EraseItemRecord(ULONG index);
    virtual HRESULT SwapItems(ULONG a, ULONG b);

    // The count when unchanged; else the count, or minus the count reached when it differs.
    virtual LONG SetItemCount(ULONG count);
    // E_INVALIDARG for no list; stops at the first value that fails.
    virtual HRESULT SetItems(const std::vector<ConstRCPtr<LTaggableObject>>* values);
    bool IsEditable() const { return mEditable; }
    // The new count; E_INVALIDARG beyond the count.
    virtual LONG RemoveItem(ULONG index);
    // 1 for an empty list.
    virtual HRESULT RemoveAllItems();
    bool SortAll() { return SortItems(0, GetItemCount()) >= 0; }
    virtual HRESULT ApplyItemTemplate(const ControlRCPtr& item);
    virtual void OnSelectionChanged() {} // hook
    virtual bool OnActivateItem() { return true; }
    // The pool index showing the record, -1 for none.
    virtual LONG GetItemControlIndex(LONG index);
    // The record a pool control shows, -1 for a control outside the pool.
    virtual LONG GetItemIndexOfControl(const LControl* item);
    // 1 when unchanged; E_INVALIDARG beyond the count.
    virtual HRESULT SetItemHidden(ULONG index, bool hidden);
    virtual HRESULT CreateItemControl();
    // 1 when the record has no pool control; else 0 with its pool index.
    virtual HRESULT BindItemControl(LONG index, LONG& poolIndex);
    HRESULT BindItemControl(LONG index)
    {
        LONG poolIndex = -1;
        return BindItemControl(index, poolIndex);
    }
    // The text margin plus the record's text width; 0 beyond the count or with no pool.
    virtual LONG MeasureItemWidth(ULONG index);
    virtual LONG GetContentHeight();
    virtual bool CanSelectItem(ULONG index) { return true; }
    // 1 for no records; E_INVALIDARG past the count.
    virtual HRESULT SortItems(ULONG start, ULONG count);

    // The index now holding the value, -1 when none does.
    LONG InsertItem(ULONG index, const ConstRCPtr<LTaggableObject>& value);
    HRESULT SetItemValue(ULONG index, const ConstRCPtr<LTaggableObject>& value);
    // Keeps the hidden flag; the selection is stored without counting it.
    HRESULT SetItemRecord(ULONG index, const ConstRCPtr<LTaggableObject>& value, double selection, bool alternate,
                          bool separator);
    bool SetItemAlternate(ULONG index, bool alternate);
    bool SetItemSeparator(ULONG index, bool separator);
    // For lists that show one row across several columns: the state flag and the look of the
    // control showing the record. 1 when no control shows it (or, for a look, it has none there).
    HRESULT SetItemControlState(ULONG index, bool flag);
    HRESULT SelectItemControlLook(ULONG index, LONG look);
    const ConstRCPtr<LTaggableObject>& GetItemValue(ULONG index);
    double GetItemSelection(ULONG index);
    bool IsItemSelected(ULONG index) { return GetItemSelection(index) >= 0.5; }
    bool IsItemAlternate(ULONG index);
    bool IsItemHidden(ULONG index);
    HRESULT SetItemSelection(ULONG index, double selection);

    // The selection (anchor and caret, exclusive or added, keys, the item controls' pointer).
    LONG SetSelectedIndex(LONG index, LONG rangeEnd, bool exclusive);
    HRESULT DeselectItem(ULONG index);
    void DeselectAll();
    const std::vector<ULONG>& GetSelectedIndices();
    LONG GetSelectedCount() const { return mSelectedCount; }
    LONG GetAnchorIndex() const { return mAnchorIndex; }
    LONG GetCaretIndex() const { return mCaretIndex; }
    // The count at or beyond it; false when the record cannot be chosen.
    LONG ActivateItem(ULONG index);
    void SetMultipleSelection(bool multiple) { mMultipleSelection = multiple; }
    bool IsMultipleSelection() const { return mMultipleSelection; }
    void SetSelectionMode(LONG mode) { mSelectionMode = mode; }
    void SetAutoSort(bool autoSort) { mAutoSort = autoSort; }
    void SetDropDownMode(bool dropDown);
    bool IsDropDownMode() const { return mDropDownMode; }
    // While set, width, extent and height updates wait: the caller rewrites many records, then
    // fits the width and the extent once. Answers the flag before.
    bool SetBulkUpdate(bool bulk)
    {
        const bool previous = mBulkUpdate;
        mBulkUpdate = bulk;
        return previous;
    }
    // How records sort: case-insensitive over the C locale's letters, below 0 when a comes first.
    static int CompareItemTexts(const WideString& a, const WideString& b);

    HRESULT EnsureItemVisible(LONG index);
    // The record under a point in the list's coordinates, -1 for none.
    LONG ItemAtPoint(const PointD& point);
    RectD GetItemRect(LONG index);
    LONG GetHeightForRows(LONG height);
    HRESULT SnapHeightToRows();
    LONG FindItemByText(const WideString& text, bool caseSensitive);
    LONG FindNextItemByText(const WideString& text, LONG after, bool caseSensitive);
    HRESULT RefreshItem(ULONG index);
    HRESULT LoadItemsFromStringTable(const RCPtr<LStringTable>& table);
    HRESULT SetContentWidth(LONG width);
    // The list becomes as wide as its non-client parts and the width; E_FAIL without a layout.
    HRESULT SetWidthForContent(double width);
    HRESULT FitContentWidth();
    HRESULT UpdateClientExtent();
    HRESULT UpdateItemLayout(LONG height);
    HRESULT FillItemControlPool();
    HRESULT RefreshItemControls(LONG from);
    RCPtr<LListBoxItem> GetItemControl(LONG poolIndex);
    ULONG GetPoolSize() const { return static_cast<ULONG>(mPool.size()); }
    LONG GetFirstVisibleIndex() const { return mFirstVisibleIndex; }
    LONG GetRowHeight() const { return mRowHeight; }
    LONG GetContentWidth() const { return mContentWidth; }
    LONG GetTextMargin() const { return mTextMargin; }
    LONG CountFullyVisibleItemControls();

protected:
    ~LListBox() override;

    // Every selection change goes out through here.
    void NotifySelectionChange();
    // Registers the list's handlers on an item control.
    void WireItemControl(LListBoxItem& item);
    // Rows of the visible area: the list's non-client height around its current look.
    double NonClientHeight();
    // The records that erasing the record takes with it, itself included.
    virtual ULONG GetRemovalSpan(ULONG index) { return 1; }
    // For records moved by a derived list.
    void SetSelectionEnds(LONG anchor, LONG caret)
    {
        mAnchorIndex = anchor;
        mCaretIndex = caret;
    }

private:
    // Many records change: width, extent and height updates wait for the end.
    class BulkScope
    {
    public:
        explicit BulkScope(LListBox& list) : mList(list), mPrevious(list.mBulkUpdate) { list.mBulkUpdate = true; }
        ~BulkScope() { mList.mBulkUpdate = mPrevious; }
        BulkScope(const BulkScope&) = delete;
        BulkScope& operator=(const BulkScope&) = delete;

    private:
        LListBox& mList;
        bool mPrevious;
    };

    NHRESULT OnItemMouseDown(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    NHRESULT OnItemMouseUp(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    NHRESULT OnItemHoverChange(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
    NHRESULT OnItemLeftDragChange(const NotificationDistributorRCPtr& distributor,
                                  const ConstNotificationRCPtr& notification);
    NHRESULT OnItemEdited(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    void OnItemClick(LListBoxItem& item, const LMouseButtonParam& event);
    void OnItemRightClick(LListBoxItem& item, const LMouseButtonParam& event);
    void ToggleItem(LListBoxItem& item, LONG index);
    void SendItemConditions(LListBoxItem& item, const LConditionsParam& conditions, const WCHAR* id);
    // The first record from the caret in a direction that may be chosen, -1 for none.
    LONG NextSelectable(LONG from, LONG step);
    // Shown records from the first one up to (not including) the index.
    LONG CountShownBefore(LONG index);
    LONG FirstVisibleForOffset(double y);
    double RowStep() const { return mRowHeight > 0 ? mRowHeight : DefaultRowHeight; }
    // The pool control's child, null when the entry is stale.
    RCPtr<LListBoxItem> PoolControl(size_t poolIndex);
    // The template's text widens it ("expand" overflow across).
    bool TemplateExpands();
    // The room the vertical bar takes: the corner's width, else the bar's; 0 without either.
    double CornerWidth();
    // The current look's whole width; the list's own without a look.
    double LookWidth();
    // Takes the width of the list's own descriptor again.
    void RestoreDescriptorWidth();
    // A record shown by another control after the list scrolled: that control takes the press
    // and the pointer moves onto it.
    void HandPressTo(LListBoxItem& from, LListBoxItem& to, LONG button, const LMouseButtonParam& event);
    LONG PassKeyToBar(const ScrollbarRCPtr& bar, const RCPtr<LKeyParam>& key);
    void RegisterFixedItems();
    // Measures the template from a control made for the purpose and closed again.
    HRESULT TakeTemplate(const RCPtr<LControlDescriptor>& descriptor);

    LONG mTextMargin = 0;
    // The template's measures and the scale they were taken at; rescaling starts from them.
    LONG mMeasuredTextMargin = 0;
    LONG mMeasuredRowHeight = DefaultRowHeight;
    double mMeasuredScale = 1.0;
    LONG mContentWidth = 0;
    RCPtr<LControlDescriptor> mTemplateDescriptor;
    std::vector<ListBoxRecord> mRecords;
    // Per pool index, the item control, not owned: each is one of the list's children and leaves
    // the pool when it leaves the list.
    std::vector<LListBoxItem*> mPool;
    LONG mAnchorIndex = -1;
    LONG mCaretIndex = -1;
    bool mMultipleSelection = false;
    LONG mSelectionMode = 1;
    LONG mPressedIndex = -1;
    bool mDropDownMode = false;
    bool mAutoSort = false;
    LONG mRowHeight = DefaultRowHeight;
    std::vector<ULONG> mSelectedIndices;
    LONG mSelectedCount = 0;
    LONG mItemDragThreshold = 1;
    LONG mFirstVisibleIndex = 0;
    bool mFilling = false;
    bool mApplyingDescriptor = false;
    bool mTemplateApplied = false;
    bool mBulkUpdate = false;
    bool mEditable = false;
    bool mBindingQuietly = false;
    // Set once a record has been hidden: until then rows and records count alike.
    bool mAnyHidden = false;
};

using ListBoxRCPtr = RCPtr<LListBox>;
} // namespace QV
