/*
 * Makes several list boxes behave as one table by repeating row operations on the columns and
 * listening to what the columns report. Initialize collects and subscribes to the parts, and
 * PostInitialize then sets focus, scroll step, size limits and extent from them. Column 0 stands
 * for the whole table: its row count, row height, caret and vertical extent are the table's.
 * Row-changing walks therefore run from the last column to the first, so that the answer left at
 * the end is column 0's. Two flags, mMovingSelection and mScrollingColumns, stop the columns'
 * reports from coming back as new changes.
 */
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"

#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <cmath>

namespace QV
{
namespace
{
// Part names count from 1 while the vectors count from 0, so "listboxNoScroll1" becomes
// mColumns[0] and "buttonColumnHeader1" becomes mHeaders[0].
const WCHAR* const ColumnFormat = u"listboxNoScroll%d";
const WCHAR* const HeaderFormat = u"buttonColumnHeader%d";
constexpr int VerticalAxis = 1;
constexpr int HorizontalAxis = 0;
constexpr ULONG MultiColumnEnterKey = 0x0d;

// The item events of a column that the table passes on with the column added.
const WCHAR* const ForwardedItemEvents[] = {
    NID_ITEM_ACTIVATED,
    NID_ITEM_DOUBLE_CLICKED,
    NID_ITEM_RIGHT_CLICK,
    NID_ITEM_EDITED,
};

// A part stays where the skin put it while the table's rows scroll under it.
void DockVertically(LControl& part)
{
    AxisPlacement placement;
    // A part that has no placement to read, or that is docked already, is left alone, so its
    // layout is not set again for nothing.
    if (part.GetLayoutParams(VerticalAxis, placement) != S_OK || placement.docked)
        return;
    placement.docked = true;
    part.SetLayoutParams(VerticalAxis, placement);
}

// Rewrites many records of a list with its width and extent updates held back, then fits both
// once: each cell is measured once, and the list reports no passing extent on the way.
class ColumnBulkScope
{
public:
    // SetBulkUpdate answers the earlier state, which is kept so that scopes on the same column can
    // nest.
    explicit ColumnBulkScope(LListBox& column) : mColumn(column), mPrevious(column.SetBulkUpdate(true)) {}
    ~ColumnBulkScope()
    {
        mColumn.SetBulkUpdate(mPrevious);
        // Only the outermost scope fits the column. An inner one finds mPrevious true, puts that
        // back and leaves the measuring to the scope around it.
        if (!mPrevious)
        {
            mColumn.FitContentWidth();
            mColumn.UpdateClientExtent();
        }
    }
    ColumnBulkScope(const ColumnBulkScope&) = delete;
    ColumnBulkScope& operator=(const ColumnBulkScope&) = delete;

private:
    LListBox& mColumn;
    bool mPrevious;
};
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LMultiColumnListBox, LPanel)

WideString LMultiColumnListBox::SIndexToString(const int& index)
{
    return WideString::Format(u"%d", index);
}

LMultiColumnListBox::LMultiColumnListBox(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name)
{
    // A list in its own right: with no column that takes the focus, it holds it.
    SetHoldsNoFocus(false);
}

LMultiColumnListBox::~LMultiColumnListBox()
{
    mHeaders.clear();
    mColumns.clear();
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LMultiColumnListBox::Initialize()
{
    // If the panel fails, no part is looked up and no handler is made, so the table stays without
    // columns and the row operations refuse their work.
    const HRESULT result = LPanel::Initialize();
    if (result < 0)
        return result;
    // The handler has to exist before the loops below, because WireColumn, WireCell and the header
    // registration all go through it.
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LMultiColumnListBox>>(new LNotificationHandler<LMultiColumnListBox>(this));
    mColumns.clear();
    mHeaders.clear();
    // The first missing number ends the search: with parts 1, 2 and 4 in the skin the table has
    // two columns, and part 4 is never asked for.
    for (int n = 1;; ++n)
    {
        const ListBoxRCPtr column = GetPart<LListBox>(WideString::Format(ColumnFormat, n));
        if (!column)
            break;
        mColumns.push_back(column);
        WireColumn(*column, n == 1);
        // The columns scroll their own records; the table only tells them how far.
        DockVertically(*column);
    }
    for (int n = 1;; ++n)
    {
        const RCPtr<LButton> header = GetPart<LButton>(WideString::Format(HeaderFormat, n));
        if (!header)
            break;
        mHeaders.push_back(header);
        mNotificationHandlerRCPtr->RegisterForNotification(
            &LMultiColumnListBox::OnHeaderClick, NotificationDistributorRCPtr(header.Get()), NID_LEFT_CLICK);
        DockVertically(*header);
    }
    // One entry per column, in the order of mColumns; PerformSort indexes both with the same
    // number. Starting at true makes the first click on a header sort ascending.
    mNextAscending.assign(mColumns.size(), true);
    // The extent is worked out by UpdateClientExtent from the columns, so the panel's automatic
    // extent is switched off.
    SetAutoClientExtent(AutoExtentOff, 0, 0);
    SetRowStepping(1, mColumns.empty() ? 0 : mColumns.front()->GetRowHeight());
    return result;
}

void LMultiColumnListBox::WireColumn(LListBox& column, bool first)
{
    LNotificationHandler<LMultiColumnListBox>& handler = *mNotificationHandlerRCPtr;
    const NotificationDistributorRCPtr source(&column);
    handler.RegisterForNotification(&LMultiColumnListBox::OnColumnItemHover, source,
                                    NID_ITEM_HOVER_CONDITION_CHANGE);
    handler.RegisterForNotification(&LMultiColumnListBox::OnColumnSelectionChange, source,
                                    NID_SELECTION_CHANGE);
    for (const WCHAR* id : ForwardedItemEvents)
        handler.RegisterForNotification(&LMultiColumnListBox::OnColumnItemEvent, source, id);
    handler.RegisterForNotification(&LMultiColumnListBox::OnColumnItemControlCreated, source,
                                    NID_ITEM_CONTROL_CREATED);
    // Cells already in the pool are wired here, while those made later arrive through
    // OnColumnItemControlCreated. Both ways are needed for a press on any cell to reach
    // OnCellMouseDown.
    for (ULONG k = 0; k < column.GetPoolSize(); ++k)
        if (const RCPtr<LListBoxItem> cell = column.GetItemControl(static_cast<LONG>(k)))
            WireCell(*cell);
    // Only column 0 drives the table's scroll offset and extent. Subscribing to the other columns
    // as well would let several lists compete for one offset.
    if (!first)
        return;
    handler.RegisterForNotification(&LMultiColumnListBox::OnFirstColumnScroll, source,
                                    NID_SCROLL_OFFSET_CHANGE);
    handler.RegisterForNotification(&LMultiColumnListBox::OnFirstColumnExtent, source,
                                    NID_CLIENT_EXTENT_CHANGE);
}

void LMultiColumnListBox::WireCell(LListBoxItem& cell)
{
    // The cell itself is the distributor, which lets OnCellMouseDown cast the sender back to the
    // list box item that was pressed.
    mNotificationHandlerRCPtr->RegisterForNotification(&LMultiColumnListBox::OnCellMouseDown,
                                                       NotificationDistributorRCPtr(&cell), NID_MOUSE_DOWN);
}

HRESULT LMultiColumnListBox::PostInitialize()
{
    if (mColumns.empty())
        return S_OK;
    bool anyEditable = false;
    // Starts at 1 because column 0 is treated apart: a later column takes the focus only if it can
    // be edited, and one such column is enough to make column 0 focusable too.
    for (size_t j = 1; j < mColumns.size(); ++j)
    {
        const bool editable = mColumns[j]->IsEditable();
        mColumns[j]->SetNotFocusable(!editable);
        anyEditable = anyEditable || editable;
    }
    // Keys reach the rows through column 0 when some cell can be edited.
    if (anyEditable)
        mColumns.front()->SetNotFocusable(false);
    SetRowStepping(1, mColumns.front()->GetRowHeight());
    UpdateBarRanges();
    ApplyColumnSizeLimits();
    UpdateClientExtent();
    return S_OK;
}

void LMultiColumnListBox::ApplyColumnSizeLimits()
{
    for (LONG j = static_cast<LONG>(mColumns.size()) - 1; j >= 0; --j)
    {
        LListBox& column = *mColumns[static_cast<size_t>(j)];
        LayoutLimit minimum;
        LayoutLimit maximum;
        // A maximum width given only as a relative part is cleared to zero in both parts; one with
        // an absolute part stays as the skin set it.
        if (column.GetSizeParams(HorizontalAxis, minimum, maximum) == S_OK && maximum.absOffset == 0 &&
            maximum.relOffset != 0)
        {
            maximum.relOffset = 0;
            column.SetSizeParams(HorizontalAxis, minimum, maximum);
        }
        // A column whose minimum and maximum height both have an absolute part is skipped.
        // Otherwise only the bound without one is changed: with a row height of 14, a minimum of 0
        // and a relative maximum of 0.5, the minimum becomes 14 and the relative maximum 0.
        if (column.GetSizeParams(VerticalAxis, minimum, maximum) != S_OK ||
            (minimum.absOffset != 0 && maximum.absOffset != 0))
            continue;
        // A column is never shorter than one row.
        if (minimum.absOffset == 0)
        {
            minimum.absOffset = column.GetRowHeight();
            minimum.relOffset = 0;
        }
        if (maximum.absOffset == 0)
            maximum.relOffset = 0;
        column.SetSizeParams(VerticalAxis, minimum, maximum);
    }
}

HRESULT LMultiColumnListBox::UpdateClientExtent()
{
    if (mColumns.empty())
        return S_FALSE;
    // The width is the right edge of the last column, not a sum of widths, so gaps between columns
    // count too: a last column at x 60 with width 60 gives 120. The height is that of column 0's
    // records, which the other columns share row by row.
    const RectD last = mColumns.back()->GetRect();
    return SetClientExtent(last.x + last.width, mColumns.front()->GetClientExtent().y);
}

void LMultiColumnListBox::Invalidate(LControl* child)
{
    LPanel::Invalidate(child);
    // The base class has handled the child by now. A change in an earlier column matters here only
    // once it moves or resizes the last one, whose right edge sets the extent.
    if (child != nullptr && !mColumns.empty() && child == mColumns.back().Get())
        UpdateClientExtent();
}

RectD LMultiColumnListBox::GetClientArea()
{
    if (mColumns.empty())
        return RectD{};
    const LListBox& first = *mColumns.front();
    const RectD column = first.GetRect();
    // The bar may be wider than the look; a look of 10 with a bar of 16 would give -6, which the
    // std::max below turns into 0.
    const double width = GetLookRect(GetActiveLookIndex()).width - GetBarSizes().x;
    return RectD{column.x, column.y, std::max(0.0, width),
                 first.GetLookRect(first.GetActiveLookIndex()).height};
}

void LMultiColumnListBox::ApplyScrollOffset()
{
    {
        // Moving column 0 makes it report NID_SCROLL_OFFSET_CHANGE, which OnFirstColumnScroll
        // would answer by setting the table's offset again. The flag covers just this loop and is
        // down again before the base class applies the offset.
        FlagScope scrolling(mScrollingColumns);
        const double y = GetScrollOffset().y;
        for (const ListBoxRCPtr& column : mColumns)
            column->SetScrollOffset(PointD(column->GetScrollOffset().x, y));
    }
    LPanel::ApplyScrollOffset();
}

LONG LMultiColumnListBox::GetItemControlIndex(LONG row)
{
    // The index found in column 0 serves for the other columns as well: OnCellMouseDown uses one
    // pool index to reach the cells of a row across the table.
    return mColumns.empty() ? -1 : mColumns.front()->GetItemControlIndex(row);
}

ListBoxRCPtr LMultiColumnListBox::GetColumn(LONG column) const
{
    return IsValidColumn(column) ? mColumns[static_cast<size_t>(column)] : nullptr;
}

LONG LMultiColumnListBox::ColumnOf(const LNotificationDistributor* sender) const
{
    // Columns are matched by identity, so a null sender or one that is not a column of this table
    // gives -1.
    for (LONG j = static_cast<LONG>(mColumns.size()) - 1; j >= 0; --j)
        if (static_cast<const LNotificationDistributor*>(mColumns[static_cast<size_t>(j)].Get()) == sender)
            return j;
    return -1;
}

ULONG LMultiColumnListBox::GetRowCount() const
{
    return mColumns.empty() ? 0 : mColumns.front()->GetItemCount();
}

const ConstRCPtr<LTaggableObject>& LMultiColumnListBox::GetItemValue(LONG column, LONG row) const
{
    // The function returns a reference, so the answer for a place outside the table must outlive
    // the call; one static empty pointer serves for that.
    static const ConstRCPtr<LTaggableObject> none;
    if (!IsValidColumn(column) || row < 0 || static_cast<ULONG>(row) >= GetRowCount())
        return none;
    return mColumns[static_cast<size_t>(column)]->GetItemValue(static_cast<ULONG>(row));
}

WideString LMultiColumnListBox::GetItemText(LONG column, LONG row) const
{
    return ValueText(GetItemValue(column, row));
}

LONG LMultiColumnListBox::FindItemByText(const WideString& text, LONG column, bool caseSensitive)
{
    return IsValidColumn(column) ? mColumns[static_cast<size_t>(column)]->FindItemByText(text, caseSensitive)
                                 : -1;
}

LONG LMultiColumnListBox::InsertRow(LONG row, const Values& values)
{
    if (mColumns.empty())
        return E_FAIL;
    // A row equal to the count is allowed and appends: with 5 rows, 5 is accepted and 6 is
    // refused. The value count is checked here because the loop below indexes values by column.
    if (row < 0 || static_cast<ULONG>(row) > GetRowCount() || values.size() != mColumns.size())
        return E_INVALIDARG;
    LONG result = 0;
    for (LONG j = static_cast<LONG>(mColumns.size()) - 1; j >= 0; --j)
    {
        result = mColumns[static_cast<size_t>(j)]->InsertItem(static_cast<ULONG>(row),
                                                              values[static_cast<size_t>(j)]);
        if (result < 0)
            return result;
    }
    UpdateClientExtent();
    return result;
}

LONG LMultiColumnListBox::RemoveRow(LONG row)
{
    if (mColumns.empty())
        return E_FAIL;
    // Unlike in InsertRow, a row equal to the count is refused, as there is no record there to
    // remove.
    if (row < 0 || static_cast<ULONG>(row) >= GetRowCount())
        return E_INVALIDARG;
    LONG result = 0;
    for (LONG j = static_cast<LONG>(mColumns.size()) - 1; j >= 0; --j)
    {
        result = mColumns[static_cast<size_t>(j)]->RemoveItem(static_cast<ULONG>(row));
        if (result < 0)
            return result;
    }
    UpdateClientExtent();
    return result;
}

HRESULT LMultiColumnListBox::SetRow(LONG row, const Values& values)
{
    if (mColumns.empty())
        return E_FAIL;
    // Both checks come before the first write, so a refused call leaves all columns as they were.
    // The row count does not change here, which is why no extent update follows the loop.
    if (row < 0 || static_cast<ULONG>(row) >= GetRowCount() || values.size() != mColumns.size())
        return E_INVALIDARG;
    HRESULT result = S_OK;
    for (LONG j = static_cast<LONG>(mColumns.size()) - 1; j >= 0; --j)
    {
        result = mColumns[static_cast<size_t>(j)]->SetItemValue(static_cast<ULONG>(row),
                                                                values[static_cast<size_t>(j)]);
        if (result < 0)
            return result;
    }
    return result;
}

LONG LMultiColumnListBox::SetRowCount(ULONG count)
{
    if (mColumns.empty())
        return E_FAIL;
    LONG result = 0;
    for (LONG j = static_cast<LONG>(mColumns.size()) - 1; j >= 0; --j)
    {
        // Success is tested by equality, not by sign: a column asked for 10 records that reaches 7
        // answers -7, but one that reaches none answers 0, which a test for a negative result
        // would take for success.
        result = mColumns[static_cast<size_t>(j)]->SetItemCount(count);
        // A column that could not reach the count answers minus the count it reached.
        if (result != static_cast<LONG>(count))
            return result;
    }
    UpdateClientExtent();
    return result;
}

bool LMultiColumnListBox::RemoveAllRows()
{
    if (mColumns.empty())
        return false;
    for (LONG j = static_cast<LONG>(mColumns.size()) - 1; j >= 0; --j)
        if (mColumns[static_cast<size_t>(j)]->RemoveAllItems() < 0)
            return false;
    return true;
}

bool LMultiColumnListBox::SetRowAlternate(LONG row, bool alternate)
{
    // Only a negative row is caught here, before the cast to an unsigned index; for a row past the
    // end the columns' own answer decides.
    if (mColumns.empty() || row < 0)
        return false;
    for (LONG j = static_cast<LONG>(mColumns.size()) - 1; j >= 0; --j)
        if (!mColumns[static_cast<size_t>(j)]->SetItemAlternate(static_cast<ULONG>(row), alternate))
            return false;
    return true;
}

LONG LMultiColumnListBox::SetSelectedIndex(LONG row, LONG rangeEnd, bool exclusive)
{
    if (mColumns.empty())
        return E_FAIL;
    LONG result = 0;
    for (LONG j = static_cast<LONG>(mColumns.size()) - 1; j >= 0; --j)
    {
        // mMovingSelection is not set here, in contrast to PerformSort, so a column's report of
        // the change goes through OnColumnSelectionChange and the table sends its own
        // NID_SELECTION_CHANGE.
        result = mColumns[static_cast<size_t>(j)]->SetSelectedIndex(row, rangeEnd, exclusive);
        if (result < 0)
            return result;
    }
    return result;
}

LONG LMultiColumnListBox::GetSelectedIndex() const
{
    if (mColumns.empty())
        return -1;
    const LONG caret = mColumns.front()->GetCaretIndex();
    // A caret beyond the records counts as none: with 5 rows a caret of 4 is returned and a caret
    // of 5 gives -1.
    return caret >= 0 && static_cast<ULONG>(caret) < GetRowCount() ? caret : -1;
}

const std::vector<ULONG>& LMultiColumnListBox::GetSelectedIndices()
{
    static const std::vector<ULONG> none;
    return mColumns.empty() ? none : mColumns.front()->GetSelectedIndices();
}

HRESULT LMultiColumnListBox::SetColumnHeaderText(LONG column, const WideString& text)
{
    // Checked against the headers, not the columns, because headers are optional and there may be
    // fewer of them.
    if (column < 0 || static_cast<size_t>(column) >= mHeaders.size())
        return E_INVALIDARG;
    mHeaders[static_cast<size_t>(column)]->SetText(text);
    return S_OK;
}

HRESULT LMultiColumnListBox::SetSortDirection(LONG column, bool ascending)
{
    if (mColumns.empty())
        return E_FAIL;
    if (!IsValidColumn(column))
        return E_INVALIDARG;
    // The direction is stored for PerformSort to read, and PerformSort turns it round afterwards.
    // After SetSortDirection(0, true) the rows are ascending and IsNextSortAscending(0) is false.
    mNextAscending[static_cast<size_t>(column)] = ascending;
    return PerformSort(column);
}

bool LMultiColumnListBox::IsNextSortAscending(LONG column) const
{
    return IsValidColumn(column) && mNextAscending[static_cast<size_t>(column)];
}

HRESULT LMultiColumnListBox::PerformSort(LONG column)
{
    if (mColumns.empty())
        return E_FAIL;
    if (!IsValidColumn(column))
        return E_INVALIDARG;
    // Changing the columns sends notifications, and a listener could drop the last outside
    // reference to the table; this one keeps it alive until the sort is done.
    const ControlRCPtr hold(this);
    LListBox& key = *mColumns[static_cast<size_t>(column)];
    const ULONG rows = GetRowCount();
    // Each text is fetched once and kept with its old row number, from which the new order is read
    // later. For a descending sort the comparison swaps its arguments instead of negating the
    // result: equal texts must compare false both ways, as std::stable_sort requires.
    struct SortEntry
    {
        ULONG row;
        WideString text;
    };
    std::vector<SortEntry> entries;
    entries.reserve(rows);
    std::vector<bool> alternate(rows);
    std::vector<bool> selected(rows);
    for (ULONG i = 0; i < rows; ++i)
    {
        entries.push_back(SortEntry{i, ValueText(key.GetItemValue(i))});
        // Flags and selection are copied before anything moves, because the columns keep them by
        // row position and not with the value.
        alternate[i] = mColumns.front()->IsItemAlternate(i);
    }
    for (const ULONG i : key.GetSelectedIndices())
        if (i < rows)
            selected[i] = true;

    // Stays set to the end of the function, so neither the clearing below nor the restoring after
    // the move is copied between columns or announced by the table.
    FlagScope moving(mMovingSelection);
    // Without this the old positions would stay selected next to the new ones, since moving the
    // values leaves the selection where it is.
    for (auto it = mColumns.rbegin(); it != mColumns.rend(); ++it)
        (*it)->DeselectAll();
    // Equal texts keep their order, so that sorting twice in one direction changes nothing.
    if (mNextAscending[static_cast<size_t>(column)])
        std::stable_sort(entries.begin(), entries.end(),
                         [](const SortEntry& a, const SortEntry& b)
                         { return LListBox::CompareItemTexts(a.text, b.text) < 0; });
    else
        std::stable_sort(entries.begin(), entries.end(),
                         [](const SortEntry& a, const SortEntry& b)
                         { return LListBox::CompareItemTexts(b.text, a.text) < 0; });
    // Turned only after the sort has read it, so the next click on the same header runs the other
    // way.
    mNextAscending[static_cast<size_t>(column)] = !mNextAscending[static_cast<size_t>(column)];

    // Maps each new row to its old one. The texts c, a, b sorted ascending give order {1, 2, 0}:
    // row 0 takes what row 1 held, and row 2 takes what row 0 held.
    std::vector<ULONG> order(rows);
    for (ULONG k = 0; k < rows; ++k)
        order[k] = entries[k].row;
    ApplyRowOrder(order);
    for (LONG k = static_cast<LONG>(rows) - 1; k >= 0; --k)
    {
        // State is looked up by the old row and written at the new one. With order {1, 2, 0}, a
        // selected old row 2 is selected again as row 1.
        const ULONG from = order[static_cast<size_t>(k)];
        for (auto it = mColumns.rbegin(); it != mColumns.rend(); ++it)
        {
            (*it)->SetItemAlternate(static_cast<ULONG>(k), alternate[from]);
            // Not exclusive, so that each selected row is added to those already restored and a
            // multiple selection survives the sort.
            if (selected[from])
                (*it)->SetSelectedIndex(k, -1, false);
        }
    }
    return S_OK;
}

void LMultiColumnListBox::ApplyRowOrder(const std::vector<ULONG>& order)
{
    // A full copy of the column is taken before the first write, since a value may be overwritten
    // before the row that needs it is reached: with order {1, 0}, writing row 1 first would lose
    // the value meant for row 0. The vector is reused from column to column.
    Values held(order.size());
    for (auto it = mColumns.rbegin(); it != mColumns.rend(); ++it)
    {
        LListBox& column = **it;
        for (size_t i = 0; i < order.size(); ++i)
            held[i] = column.GetItemValue(static_cast<ULONG>(i));
        // Made inside the loop, so each column is fitted once, as soon as its own records are
        // written and before the next column starts.
        ColumnBulkScope bulk(column);
        for (LONG k = static_cast<LONG>(order.size()) - 1; k >= 0; --k)
            column.SetItemValue(static_cast<ULONG>(k), held[order[static_cast<size_t>(k)]]);
    }
}

NHRESULT LMultiColumnListBox::OnHeaderClick(const NotificationDistributorRCPtr& distributor,
                                            const ConstNotificationRCPtr&)
{
    for (LONG k = static_cast<LONG>(mHeaders.size()) - 1; k >= 0; --k)
        if (static_cast<const LNotificationDistributor*>(mHeaders[static_cast<size_t>(k)].Get()) ==
            distributor.Get())
        {
            // Header k sorts column k. A header without a matching column changes nothing, as
            // PerformSort refuses the number and its answer is not used here.
            PerformSort(k);
            break;
        }
    return NH_HANDLED;
}

NHRESULT LMultiColumnListBox::OnColumnSelectionChange(const NotificationDistributorRCPtr& distributor,
                                                      const ConstNotificationRCPtr&)
{
    const LONG source = ColumnOf(distributor.Get());
    // While the table itself moves the selection, the reports of the columns being adjusted end
    // here; otherwise each adjusted column would start the same walk again.
    if (mMovingSelection || source < 0)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    {
        FlagScope moving(mMovingSelection);
        // In a multiple selection rows are added one by one. If the changed column has row 4
        // selected and column 0 still has row 2, the walk adds 4 to column 0 and, on reaching 2,
        // deselects it there.
        const bool multiple = mColumns.front()->IsMultipleSelection();
        LListBox& changed = *mColumns[static_cast<size_t>(source)];
        // Only cells out of step are touched: setting a row that already agrees would still
        // scroll its column to it.
        for (LONG r = static_cast<LONG>(changed.GetItemCount()) - 1; r >= 0; --r)
        {
            const bool selected = changed.IsItemSelected(static_cast<ULONG>(r));
            for (LONG j = static_cast<LONG>(mColumns.size()) - 1; j >= 0; --j)
            {
                LListBox& column = *mColumns[static_cast<size_t>(j)];
                if (j == source || column.IsItemSelected(static_cast<ULONG>(r)) == selected)
                    continue;
                if (selected)
                    column.SetSelectedIndex(r, -1, !multiple);
                else
                    column.DeselectItem(static_cast<ULONG>(r));
            }
        }
    }
    // Sent once for the whole walk and after the flag is down, so a listener may change the
    // selection again and have that change followed too.
    Distribute(LNotification::Create(NID_SELECTION_CHANGE));
    return NH_HANDLED;
}

NHRESULT LMultiColumnListBox::OnColumnItemHover(const NotificationDistributorRCPtr& distributor,
                                                const ConstNotificationRCPtr& notification)
{
    const LONG source = ColumnOf(distributor.Get());
    const auto* cell = notification
                           ? dynamic_cast<const LItemConditionsParam*>(notification->GetParameter().Get())
                           : nullptr;
    // A report from elsewhere, without the expected parameter or for a cell that shows no record,
    // names no row to mark.
    if (source < 0 || cell == nullptr || cell->mItemIndex < 0)
        return NH_HANDLED;
    const bool was = (cell->mPreviousFlags & ConditionBit::HoveredOrState) != 0;
    const bool is = (cell->mFlags & ConditionBit::HoveredOrState) != 0;
    // A cell the table marked reports its change too, without the pointer over it: that one is
    // the table's own and goes no further.
    if (is && !was && !cell->mHovered)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    const auto row = static_cast<ULONG>(cell->mItemIndex);
    for (LONG j = static_cast<LONG>(mColumns.size()) - 1; j >= 0; --j)
    {
        if (j == source)
            continue;
        LListBox& column = *mColumns[static_cast<size_t>(j)];
        // If the hover itself changed, the row's cells in the other columns take the new state; if
        // not, only the look changed and is copied. When the pointer enters row 3 of column 0, row
        // 3 of the other columns is marked, and their own reports, with mHovered false, stop at
        // the test above.
        if (was != is)
            column.SetItemControlState(row, is);
        else
            column.SelectItemControlLook(row, cell->mLookIndex);
    }
    return NH_HANDLED;
}

NHRESULT LMultiColumnListBox::OnColumnItemEvent(const NotificationDistributorRCPtr& distributor,
                                                const ConstNotificationRCPtr& notification)
{
    const LONG column = ColumnOf(distributor.Get());
    if (!notification)
        return NH_HANDLED;
    // The notification keeps its ID and only the parameter is replaced: row 3 reported by column 1
    // goes out as the pair (1, 3). A parameter of another type, or none, gives row -1.
    const auto* row = dynamic_cast<const LHolder<int>*>(notification->GetParameter().Get());
    const RCPtr<CellParam> cell(new CellParam(column, row != nullptr ? row->GetValue() : -1));
    Distribute(LNotification::Create(notification->GetID(), RCPtr<LRefCountedObject>(cell.Get())));
    return NH_HANDLED;
}

NHRESULT LMultiColumnListBox::OnColumnItemControlCreated(const NotificationDistributorRCPtr&,
                                                         const ConstNotificationRCPtr& notification)
{
    auto* cell = notification ? dynamic_cast<LListBoxItem*>(notification->GetParameter().Get()) : nullptr;
    if (cell != nullptr)
        WireCell(*cell);
    return NH_HANDLED;
}

NHRESULT LMultiColumnListBox::OnFirstColumnScroll(const NotificationDistributorRCPtr&,
                                                  const ConstNotificationRCPtr&)
{
    // A report caused by ApplyScrollOffset carries the offset the table has just given out, so
    // following it would only send the same value round again.
    if (mScrollingColumns || mColumns.empty())
        return NH_HANDLED;
    // Column 0 scrolled by itself (keys, a selection brought into view): the table and the other
    // columns follow it. The table keeps its own horizontal offset.
    SetScrollOffset(PointD(GetScrollOffset().x, mColumns.front()->GetScrollOffset().y));
    return NH_HANDLED;
}

NHRESULT LMultiColumnListBox::OnFirstColumnExtent(const NotificationDistributorRCPtr&,
                                                  const ConstNotificationRCPtr&)
{
    if (mColumns.empty())
        return NH_HANDLED;
    // The row height is read again because it may have changed along with the extent, and the bars
    // are then refreshed with the new step.
    SetRowStepping(1, mColumns.front()->GetRowHeight());
    UpdateBarRanges();
    UpdateClientExtent();
    return NH_HANDLED;
}

NHRESULT LMultiColumnListBox::OnCellMouseDown(const NotificationDistributorRCPtr& distributor,
                                              const ConstNotificationRCPtr&)
{
    auto* pressed = dynamic_cast<LListBoxItem*>(const_cast<LNotificationDistributor*>(distributor.Get()));
    if (pressed == nullptr)
        return NH_HANDLED;
    // The cell's parent tells the column; a cell whose parent is not one of the columns is
    // ignored.
    const LONG source = ColumnOf(pressed->GetParent().Get());
    if (source < 0)
        return NH_HANDLED;
    // The key or the focus change below can run listeners that let go of the table, so a reference
    // is held until the handler returns.
    const ControlRCPtr hold(this);
    if (pressed->HasEditor())
    {
        // A combo cell opens its choices at once, as Enter on the focused box would.
        if (pressed->IsComboBoxEditor())
            pressed->GetEditor()->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(MultiColumnEnterKey, 0), 0)));
        else
            pressed->SetFocus(true);
        return NH_HANDLED;
    }
    // A press on a plain cell edits the row's first editable cell.
    const LONG row = mColumns[static_cast<size_t>(source)]->GetItemIndexOfControl(pressed);
    // Turns the pressed control into its row and the row into a pool index, which then picks the
    // control of the same row in each column. This relies on the columns showing their rows
    // through equally placed controls; a negative index means there is none to use.
    const LONG poolIndex = mColumns[static_cast<size_t>(source)]->GetItemControlIndex(row);
    if (poolIndex < 0)
        return NH_HANDLED;
    // Columns are tried from the first on and the search stops at the first cell with an editor,
    // so only one cell gets the focus. In a row without editors nothing happens.
    for (const ListBoxRCPtr& column : mColumns)
        if (const RCPtr<LListBoxItem> cell = column->GetItemControl(poolIndex); cell && cell->HasEditor())
        {
            cell->SetFocus(true);
            break;
        }
    return NH_HANDLED;
}
} // namespace QV
