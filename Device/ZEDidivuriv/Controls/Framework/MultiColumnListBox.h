// A sortable table: a panel whose skin holds one list box per column ("listboxNoScroll1", 2, ...)
// and, optionally, one header button per column ("buttonColumnHeader1", 2, ...). Row r is record
// r of every column. The table keeps the columns in step (rows, selection, vertical scroll, the
// hover of a whole row), passes their item events on with the column added, and sorts every
// column by one when its header is clicked. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

#include <vector>

namespace QV
{
class LListBoxItem;

class LMultiColumnListBox : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LMultiColumnListBox);

public:
    // The decimal text of an index.
    static WideString SIndexToString(const int& index);
    // The parameter of the passed-on item events: key = column, value = row, each -1 when not
    // known. Its text is the column.
    using CellParam = LPair<int, int, &LMultiColumnListBox::SIndexToString, LTaggableObject>;
    using Values = std::vector<ConstRCPtr<LTaggableObject>>;

    LMultiColumnListBox(const ControlRCPtr& parent, const WideString& name);

    // Every column follows the table's vertical offset and keeps its own horizontal one.
    void ApplyScrollOffset() override;
    // The last column's size decides the extent's width.
    void Invalidate(LControl* child) override;
    // The rows' area: from column 0, as wide as the table less the vertical bar, as high as
    // column 0's look; all zero without columns.
    RectD GetClientArea() override;
    HRESULT Initialize() override;
    // Focus, scroll step, column limits and extent, once the parts exist.
    HRESULT PostInitialize() override;
    // The pool index of the control showing the row; -1 without columns.
    virtual LONG GetItemControlIndex(LONG row);

    ULONG GetColumnCount() const { return static_cast<ULONG>(mColumns.size()); }
    ULONG GetHeaderCount() const { return static_cast<ULONG>(mHeaders.size()); }
    // Null outside the columns.
    ListBoxRCPtr GetColumn(LONG column) const;

    // Rows. A table without columns holds no rows: the operations that change rows answer
    // E_FAIL (false for those answering a flag) and change nothing. Columns change from the last
    // to the first; the first that fails ends the walk with its answer.
    ULONG GetRowCount() const;
    // The shared empty value outside the table.
    const ConstRCPtr<LTaggableObject>& GetItemValue(LONG column, LONG row) const;
    WideString GetItemText(LONG column, LONG row) const;
    // -1 for a column outside the table.
    LONG FindItemByText(const WideString& text, LONG column, bool caseSensitive);
    // E_INVALIDARG past the row count or for a value count other than the column count; else
    // column 0's answer (the row holding the value).
    LONG InsertRow(LONG row, const Values& values);
    // E_INVALIDARG at or past the row count; else the rows left.
    LONG RemoveRow(LONG row);
    HRESULT SetRow(LONG row, const Values& values);
    LONG SetRowCount(ULONG count);
    bool RemoveAllRows();
    bool SetRowAlternate(LONG row, bool alternate);
    // Applied to every column; column 0's answer.
    LONG SetSelectedIndex(LONG row, LONG rangeEnd, bool exclusive);
    // Column 0's caret, -1 for none.
    LONG GetSelectedIndex() const;
    const std::vector<ULONG>& GetSelectedIndices();

    // E_INVALIDARG for a column without header button.
    HRESULT SetColumnHeaderText(LONG column, const WideString& text);
    // Sorts by the column in that direction.
    HRESULT SetSortDirection(LONG column, bool ascending);
    // Sorts every row by the column's texts, case-insensitively, then turns the column's
    // direction round for its next sort. Selection and alternate flags travel with their rows;
    // the table sends nothing. E_INVALIDARG for a column outside the table.
    HRESULT PerformSort(LONG column);
    // The direction of the column's next sort; false outside the table.
    bool IsNextSortAscending(LONG column) const;

    // 1 when the extent stays within 2.22e-15; else 0, with the bars refreshed and
    // "NID_CLIENT_EXTENT_CHANGE" sent.
    HRESULT UpdateClientExtent();
    void ApplyColumnSizeLimits();

protected:
    ~LMultiColumnListBox() override;

private:
    // The column that sent a notification, -1 for none of them.
    LONG ColumnOf(const LNotificationDistributor* sender) const;
    bool IsValidColumn(LONG column) const
    {
        return column >= 0 && column < static_cast<LONG>(mColumns.size());
    }
    void WireColumn(LListBox& column, bool first);
    void WireCell(LListBoxItem& cell);
    // Writes the sorted order into every column: row k takes what row order[k] held.
    void ApplyRowOrder(const std::vector<ULONG>& order);

    NHRESULT OnColumnSelectionChange(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification);
    NHRESULT OnColumnItemHover(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
    NHRESULT OnColumnItemEvent(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
    NHRESULT OnColumnItemControlCreated(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr& notification);
    NHRESULT OnFirstColumnScroll(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
    NHRESULT OnFirstColumnExtent(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
    NHRESULT OnCellMouseDown(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    NHRESULT OnHeaderClick(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);

    std::vector<ListBoxRCPtr> mColumns;
    std::vector<RCPtr<LButton>> mHeaders;
    // Per column, true when its next sort runs ascending.
    std::vector<bool> mNextAscending;
    // Set while the table changes the columns' selection itself (keeping them in step, sorting):
    // the columns' reports of it are the table's own doing.
    bool mMovingSelection = false;
    // Set while the table gives the columns its offset: column 0's report of it is not followed.
    bool mScrollingColumns = false;
};

using MultiColumnListBoxRCPtr = RCPtr<LMultiColumnListBox>;
} // namespace QV
