/*
 * These tests drive a multi-column list and check that its columns behave as one table: sorting,
 * selection, scrolling, hover, focus, row edits and the events it sends. A fixture builds the
 * table from a skin description under mTop and fills it row by row. A test then moves the mouse,
 * or calls the table or one of its columns directly, and reads the result back from the other
 * side, so that a change made in one column has to show in its neighbours. Reports are heard by
 * mSpy as names, and by mCells together with their column and row. Listeners are attached after
 * the setup whose events must not count, and a loop that builds several tables closes one before
 * it makes the next.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace QV::Testing
{
namespace
{
constexpr ULONG DownKey = 0x28;

// Gives the selected rows as a set, so a comparison does not depend on the order in which the list
// keeps them. It is a copy and stays as it was when the selection changes later.
std::set<ULONG> SelectedRows(LListBox& list)
{
    const std::vector<ULONG>& indices = list.GetSelectedIndices();
    return std::set<ULONG>(indices.begin(), indices.end());
}

// Hands the key straight to the list, past the window and its focus handling. A test can therefore
// press keys on a chosen column without focusing it first. The result is whatever the list's own
// key handler returns.
LONG PressKeyOnList(LListBox& list, ULONG virtualKey)
{
    return list.OnKeyPress(
        RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(virtualKey, true, false, 0), 0)));
}

class TableRegistration : public TableFixture
{
};

// The same two-column skin is built under each class name, so only the name decides whether a
// table object comes out. MakeTable casts to the table type, and a name that made some other
// control would stop the test at the first check. The two counts show that the object also found
// its columns and header buttons.
TEST_F(TableRegistration, EveryNameOfTheTableMakesOne)
{
    const char16_t* const names[] = {
        u"Framework.listbox2ColumnSortable",
        u"Framework.ListBox2ColumnSortableEditable",
        u"Framework.ControlEditorDialog.ChildViewPanel.ChildViewMultiColumnListBox",
        u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnTextBoxEditable",
        u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnComboBoxEditable",
    };
    for (const char16_t* name : names)
    {
        const MultiColumnListBoxRCPtr table = MakeTable({.className = name});
        ASSERT_TRUE(table) << Narrow(name);
        EXPECT_EQ(table->GetColumnCount(), 2u) << Narrow(name);
        EXPECT_EQ(table->GetHeaderCount(), 2u) << Narrow(name);
        table->Close();
    }
}

// The pair holds column 3 and row 7, and its text is the column alone. The index conversion has to
// keep the sign, because -1 serves as "no row" in the events of this table.
TEST_F(TableRegistration, TheForwardedParameterReadsAsItsColumn)
{
    const RCPtr<LMultiColumnListBox::CellParam> cell(new LMultiColumnListBox::CellParam(3, 7));
    EXPECT_EQ(Narrow(cell->ToString()), "3");
    EXPECT_EQ(Narrow(LMultiColumnListBox::SIndexToString(-1)), "-1");
}

class TableSorting : public TableFixture
{
};

// Each header click sorts by its column and then flips that column's direction for the next click.
// Whole rows move: sorting the letters ascending gives a3, b2, c1, so column 1 reads 3, 2, 1.
TEST_F(TableSorting, HeaderClicksRunAscendingDescendingAscendingPerColumn)
{
    const MultiColumnListBoxRCPtr table = MakeFilledTable({{u"b", u"2"}, {u"c", u"1"}, {u"a", u"3"}});
    ASSERT_TRUE(table);
    const std::vector<std::string> byLetter = {"a", "b", "c"};
    const std::vector<std::string> byLetterDown = {"c", "b", "a"};
    Click(HeaderPoint(0));
    EXPECT_EQ(ColumnTexts(*table, 0), byLetter);
    EXPECT_EQ(ColumnTexts(*table, 1), (std::vector<std::string>{"3", "2", "1"}))
        << "the other column follows";
    Click(HeaderPoint(0));
    EXPECT_EQ(ColumnTexts(*table, 0), byLetterDown);
    Click(HeaderPoint(0));
    EXPECT_EQ(ColumnTexts(*table, 0), byLetter);
    // Three clicks ran ascending, descending, ascending, so the fourth would run descending.
    EXPECT_FALSE(table->IsNextSortAscending(0));
    // Column 1 keeps a direction of its own: its first sort runs ascending.
    EXPECT_TRUE(table->IsNextSortAscending(1));
    Click(HeaderPoint(1));
    EXPECT_EQ(ColumnTexts(*table, 1), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(ColumnTexts(*table, 0), (std::vector<std::string>{"c", "b", "a"}));
}

// "Echo" tells the two kinds of comparison apart: by character code the capital E would come
// before "delta", but without case it falls between "delta" and "foxtrot". Digits compare
// character by character, so "10" stands before "2" and "9".
TEST_F(TableSorting, TextsCompareWithoutCaseAndNumbersAsText)
{
    struct Case
    {
        std::vector<const char16_t*> texts;
        bool ascending;
        std::vector<std::string> sorted;
    };
    const Case cases[] = {
        {{u"foxtrot", u"delta", u"Echo"}, true, {"delta", "Echo", "foxtrot"}},
        {{u"foxtrot", u"delta", u"Echo"}, false, {"foxtrot", "Echo", "delta"}},
        {{u"2", u"10", u"9"}, true, {"10", "2", "9"}},
        {{u"2", u"10", u"9"}, false, {"9", "2", "10"}},
    };
    for (const Case& c : cases)
    {
        TableRows rows;
        // The texts go into column 1 and column 0 is the same "-" in every row, so an order taken
        // from the wrong column would not match.
        for (const char16_t* text : c.texts)
            rows.push_back({u"-", text});
        const MultiColumnListBoxRCPtr table = MakeFilledTable(rows);
        // SetSortDirection sorts at once in the given direction, and a later header click would go
        // the other way. That is why the next direction is expected to be the opposite of
        // c.ascending.
        EXPECT_EQ(table->SetSortDirection(1, c.ascending), S_OK);
        EXPECT_EQ(ColumnTexts(*table, 1), c.sorted) << c.ascending;
        EXPECT_EQ(table->IsNextSortAscending(1), !c.ascending);
        table->Close();
    }
}

// Starts from b, c, a, d with b selected and the alternate flag on c. After the ascending sort b
// is in row 1 and c in row 2, and both marks must have moved with them in every column, not just
// in the sorted one.
TEST_F(TableSorting, SelectedRowsAndAlternateFlagsTravelWithTheirRowsSilently)
{
    const MultiColumnListBoxRCPtr table =
        MakeFilledTable({{u"b", u"x"}, {u"c", u"y"}, {u"a", u"z"}, {u"d", u"w"}});
    table->SetRowAlternate(1, true);
    table->SetSelectedIndex(0, -1, true);
    ASSERT_EQ(table->GetSelectedIndex(), 0);
    // Watching starts only now, so the selection made above is not counted among the reports of
    // the sort.
    Watch(table, {NID_SELECTION_CHANGE, NID_CLIENT_EXTENT_CHANGE, NID_ITEM_ACTIVATED});
    ASSERT_EQ(table->PerformSort(0), S_OK);
    EXPECT_TRUE(mSpy->heard.empty()) << "the table reports nothing of a sort";
    ASSERT_EQ(ColumnTexts(*table, 0), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(table->GetSelectedIndex(), 1) << "b is still selected";
    for (ULONG j = 0; j < table->GetColumnCount(); ++j)
    {
        const ListBoxRCPtr column = table->GetColumn(static_cast<LONG>(j));
        EXPECT_EQ(SelectedRows(*column), std::set<ULONG>{1}) << j;
        for (ULONG r = 0; r < 4; ++r)
            EXPECT_EQ(column->IsItemAlternate(r), r == 2) << "c keeps its flag, column " << j << " row " << r;
    }
}

TEST_F(TableSorting, ASortSettlesEachColumnsWidthOnceWithoutPassingExtents)
{
    // Writing the sorted order back overwrites the widest text with narrower ones before it
    // arrives again; a column that fitted its width on every write would report each step.
    const MultiColumnListBoxRCPtr table = MakeFilledTable({{u"b", u"x"}, {u"aaaa", u"yyyyyy"}, {u"c", u"z"}});
    // The widths are taken before the sort, when "aaaa" and "yyyyyy" are the widest texts. The
    // sort changes only the order of the rows, so the same widths must come out again.
    const LONG widths[] = {table->GetColumn(0)->GetContentWidth(), table->GetColumn(1)->GetContentWidth()};
    // The columns are watched here rather than the table. The table keeps quiet about a sort, so
    // its silence would not show whether a column had reported a passing width.
    for (ULONG j = 0; j < table->GetColumnCount(); ++j)
        Watch(table->GetColumn(static_cast<LONG>(j)), {NID_CLIENT_EXTENT_CHANGE});
    ASSERT_EQ(table->PerformSort(0), S_OK);
    ASSERT_EQ(ColumnTexts(*table, 0), (std::vector<std::string>{"aaaa", "b", "c"}));
    // The message reads the first entry of the list, which would be invalid on an empty one. The
    // test macro evaluates the message only when the check fails, and then there is an entry.
    EXPECT_TRUE(mSpy->heard.empty()) << mSpy->heard.front();
    EXPECT_EQ(table->GetColumn(0)->GetContentWidth(), widths[0]);
    EXPECT_EQ(table->GetColumn(1)->GetContentWidth(), widths[1]);
}

// A recording renderer counts the text measurements. Five rows in two columns allow ten, so a
// column that measured its cells again after each written row would go over.
TEST_F(TableSorting, ASortMeasuresEachCellOnce)
{
    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    // The renderer is put in place before the table is made and filled, so that the table works
    // with it from the start.
    mFactory.mShell.mMainRenderer = renderer.Get();
    const MultiColumnListBoxRCPtr table =
        MakeFilledTable({{u"d", u"1"}, {u"b", u"22"}, {u"e", u"333"}, {u"a", u"4"}, {u"c", u"55"}});
    // Filling the table may measure texts as well, so the count starts again just before the sort.
    renderer->mMeasureStringCalls = 0;
    ASSERT_EQ(table->PerformSort(0), S_OK);
    EXPECT_EQ(renderer->mMeasureStringCalls, 5 * 2);
    // The table closes while the renderer is still set, and only then is the pointer taken out of
    // the shell. The shell belongs to the fixture and outlives the local renderer, so a pointer
    // left there would outlast its object.
    table->Close();
    mFactory.mShell.mMainRenderer = nullptr;
}

// Sorting relies on the columns and not on the header buttons. Only setting a header text needs a
// button, and it is refused here although column 0 exists.
TEST_F(TableSorting, ATableWithoutHeaderButtonsStillSorts)
{
    const MultiColumnListBoxRCPtr table =
        MakeFilledTable({{u"b", u"2"}, {u"c", u"1"}, {u"a", u"3"}}, {.header = false});
    ASSERT_EQ(table->GetHeaderCount(), 0u);
    EXPECT_EQ(table->SetColumnHeaderText(0, u"Name"), E_INVALIDARG);
    EXPECT_EQ(table->SetSortDirection(1, false), S_OK);
    EXPECT_EQ(ColumnTexts(*table, 1), (std::vector<std::string>{"3", "2", "1"}));
    // Column 0 has not been sorted yet, so it starts ascending in spite of the descending sort of
    // column 1 just before.
    EXPECT_EQ(table->PerformSort(0), S_OK);
    EXPECT_EQ(ColumnTexts(*table, 0), (std::vector<std::string>{"a", "b", "c"}));
}

// Tries one below the first column, one past the last of two, and one far outside. A refused sort
// must leave the rows as they are and must not flip a direction, or the next valid header click
// would run the wrong way.
TEST_F(TableSorting, AColumnOutsideTheTableSortsNothing)
{
    const MultiColumnListBoxRCPtr table = MakeFilledTable({{u"b", u"2"}, {u"a", u"1"}});
    for (const LONG column : {-1L, 2L, 40L})
    {
        EXPECT_EQ(table->PerformSort(column), E_INVALIDARG) << column;
        EXPECT_EQ(table->SetSortDirection(column, false), E_INVALIDARG) << column;
    }
    EXPECT_EQ(ColumnTexts(*table, 0), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(table->IsNextSortAscending(0));
    EXPECT_TRUE(table->IsNextSortAscending(1));
}

// Columns count from 0 but the names of the buttons count from 1, so the text of column 1 belongs
// to buttonColumnHeader2. With two columns, index 2 is the first one refused.
TEST_F(TableSorting, HeaderTextsGoToTheirButtons)
{
    const MultiColumnListBoxRCPtr table = MakeTable();
    EXPECT_EQ(table->SetColumnHeaderText(1, u"Value"), S_OK);
    EXPECT_EQ(Narrow(table->GetChild(u"buttonColumnHeader2")->GetText()), "Value");
    EXPECT_EQ(table->SetColumnHeaderText(2, u"x"), E_INVALIDARG);
    EXPECT_EQ(table->SetColumnHeaderText(-1, u"x"), E_INVALIDARG);
}

class TableStep : public TableFixture
{
protected:
    // Fills the table with texts of the form column.row, so "1.5" is column 1, row 5, and a cell
    // shows where it came from. The argument rows is how many rows are inserted, while shape.rows
    // sets how many fit in the height. With the default of six, 20 rows give a table that scrolls.
    // The values per row follow shape.columns, because InsertRow refuses any other number.
    MultiColumnListBoxRCPtr MakeNumberedTable(int rows, TableShape shape = {})
    {
        MultiColumnListBoxRCPtr table = MakeTable(shape);
        for (int r = 0; r < rows; ++r)
        {
            LMultiColumnListBox::Values values;
            for (int j = 0; j < shape.columns; ++j)
                values.push_back(CreateStringValue(WideString::Format(u"%d.%d", j, r)));
            table->InsertRow(r, values);
        }
        return table;
    }
};

// The press is tried in each of three columns. The column that was hit selects its row first and
// the others are brought into step, and those follow-up selections must not reach the table's
// listeners as further reports.
TEST_F(TableStep, SelectingARowInAnyColumnSelectsItInAllWithOneReport)
{
    for (int source = 0; source < 3; ++source)
    {
        const MultiColumnListBoxRCPtr table = MakeNumberedTable(6, {.columns = 3});
        Watch(table, {NID_SELECTION_CHANGE});
        MoveTo(CellPoint(source, 3));
        Press(CellPoint(source, 3));
        Release(CellPoint(source, 3));
        EXPECT_EQ(mSpy->heard.size(), 1u) << "column " << source;
        EXPECT_EQ(table->GetSelectedIndex(), 3) << source;
        for (LONG j = 0; j < 3; ++j)
            EXPECT_EQ(SelectedRows(*table->GetColumn(j)), std::set<ULONG>{3})
                << "column " << j << " after " << source;
        // The listener is detached and emptied before the table closes, so the next round counts
        // only the events of its own table.
        mSpy->UnregisterFromAll();
        mSpy->heard.clear();
        table->Close();
    }
}

// The second selection is made on column 1 itself, not through the table. It has to travel back to
// the table and to column 0, and row 1 must be cleared there as well as in column 1.
TEST_F(TableStep, SingleSelectionClearsTheOtherRowsInEveryColumn)
{
    const MultiColumnListBoxRCPtr table = MakeNumberedTable(6);
    table->SetSelectedIndex(1, -1, true);
    table->GetColumn(1)->SetSelectedIndex(4, -1, true);
    EXPECT_EQ(SelectedRows(*table->GetColumn(0)), std::set<ULONG>{4});
    EXPECT_EQ(SelectedRows(*table->GetColumn(1)), std::set<ULONG>{4});
    EXPECT_EQ(table->GetSelectedIndices(), (std::vector<ULONG>{4}));
}

TEST_F(TableStep, KeepingTheSelectionInStepLeavesRowsThatAgreeAlone)
{
    // Setting a row that is already selected would bring it into view again and scroll its column
    // away from the others.
    const MultiColumnListBoxRCPtr table = MakeNumberedTable(30);
    for (LONG j = 0; j < 2; ++j)
        table->GetColumn(j)->SetMultipleSelection(true);
    table->SetSelectedIndex(0, -1, false);
    // Row 0 stays selected but is now out of view, which is what makes a needless second selection
    // of it visible as a jump back to the top.
    table->SetScrollOffset(PointD(0, 20 * ListRow));
    ASSERT_EQ(table->GetColumn(0)->GetFirstVisibleIndex(), 20);
    Watch(table->GetColumn(0), {NID_SELECTION_CHANGE});
    // Six rows fit, so rows 20 to 25 are in view and selecting row 22 needs no scrolling. If the
    // offset moves, row 0 was set again while the columns were brought into step.
    table->GetColumn(1)->SetSelectedIndex(22, -1, false);
    for (LONG j = 0; j < 2; ++j)
    {
        EXPECT_EQ(SelectedRows(*table->GetColumn(j)), (std::set<ULONG>{0, 22})) << j;
        EXPECT_EQ(table->GetColumn(j)->GetFirstVisibleIndex(), 20) << j;
    }
    EXPECT_EQ(table->GetScrollOffset().y, 20 * ListRow);
    EXPECT_EQ(mSpy->heard.size(), 1u) << "column 0 changed once, for row 22";
}

// Scrolling goes to the content inside the columns. The columns themselves and the header buttons
// must keep their vertical position, or the headers would slide away with the rows.
TEST_F(TableStep, ScrollingMovesEveryColumnWhileHeadersAndColumnsStay)
{
    const MultiColumnListBoxRCPtr table = MakeNumberedTable(20);
    const PointD column = table->GetColumn(1)->GetRootPosition();
    const PointD header = table->GetChild(u"buttonColumnHeader2")->GetRootPosition();
    ASSERT_EQ(table->SetScrollOffset(PointD(0, 5 * ListRow)), S_OK);
    for (LONG j = 0; j < 2; ++j)
    {
        EXPECT_EQ(table->GetColumn(j)->GetScrollOffset().y, 5 * ListRow) << j;
        EXPECT_EQ(table->GetColumn(j)->GetFirstVisibleIndex(), 5) << j;
        // Item controls are counted from the top of the visible area and reused for other rows.
        // After scrolling by five rows, control 0 shows row 5, which reads "0.5" in column 0 and
        // "1.5" in column 1.
        EXPECT_EQ(Narrow(table->GetColumn(j)->GetItemControl(0)->GetText()),
                  WideString::Format(u"%d.5", j).ToNarrow().GetBuffer());
    }
    EXPECT_EQ(table->GetColumn(1)->GetRootPosition().y, column.y);
    EXPECT_EQ(table->GetChild(u"buttonColumnHeader2")->GetRootPosition().y, header.y);
}

// Here the scrolling starts in a column and not in the table. Nine presses lead from row 0 to row
// 9, and since only six rows fit, column 0 has to scroll to keep the selection in view. The table,
// the other column and the bar must then take over its offset.
TEST_F(TableStep, ScrollingColumnZeroByKeyMovesTheTableAndItsBar)
{
    const MultiColumnListBoxRCPtr table = MakeNumberedTable(20);
    const ListBoxRCPtr first = table->GetColumn(0);
    table->SetSelectedIndex(0, -1, true);
    for (int i = 0; i < 9; ++i)
        PressKeyOnList(*first, DownKey);
    ASSERT_EQ(table->GetSelectedIndex(), 9);
    // Without this check the comparisons below would also hold if nothing had scrolled at all.
    ASSERT_GT(first->GetFirstVisibleIndex(), 0);
    EXPECT_EQ(table->GetScrollOffset().y, first->GetScrollOffset().y);
    EXPECT_EQ(table->GetColumn(1)->GetFirstVisibleIndex(), first->GetFirstVisibleIndex());
    ASSERT_TRUE(table->GetVerticalBar());
    EXPECT_GT(table->GetVerticalBar()->GetValue(), 0.0);
}

// Only the cell of column 1 is under the mouse. The cell beside it gets the hover look through its
// state flag, which the table sets when column 1 reports the hover.
TEST_F(TableStep, HoveringACellLightsItsRowAndLeavingClearsIt)
{
    const MultiColumnListBoxRCPtr table = MakeNumberedTable(6);
    const RCPtr<LListBoxItem> other = table->GetColumn(0)->GetItemControl(2);
    const RCPtr<LListBoxItem> under = table->GetColumn(1)->GetItemControl(2);
    MoveTo(CellPoint(1, 2));
    EXPECT_EQ(under->GetLookIndex(), LListBoxItem::UnselectedHoverLook);
    EXPECT_TRUE(other->GetStateFlag());
    EXPECT_EQ(other->GetLookIndex(), LListBoxItem::UnselectedHoverLook) << "the whole row looks hovered";
    EXPECT_EQ(other->GetActiveLookIndex(), LListBoxItem::UnselectedHoverLook);
    EXPECT_FALSE(table->GetColumn(0)->GetItemControl(1)->GetStateFlag());
    // Two columns of 60 and a bar of 10 make the table 130 wide, so x = 190 lies outside it and
    // the mouse has left the row.
    MoveTo(PointL{190, 190});
    EXPECT_FALSE(other->GetStateFlag());
    EXPECT_EQ(other->GetActiveLookIndex(), LListBoxItem::UnselectedLook);
    EXPECT_EQ(under->GetActiveLookIndex(), LListBoxItem::UnselectedLook);
}

// The second move leaves the cell in column 0 and enters the one in column 1. The report of
// leaving must not put out the row, as the mouse is still over it. Only the move to row 4 changes
// the row, and then the old one goes dark.
TEST_F(TableStep, MovingAlongARowKeepsItLit)
{
    const MultiColumnListBoxRCPtr table = MakeNumberedTable(6);
    MoveTo(CellPoint(0, 2));
    MoveTo(CellPoint(1, 2));
    EXPECT_TRUE(table->GetColumn(0)->GetItemControl(2)->GetStateFlag());
    EXPECT_EQ(table->GetColumn(0)->GetItemControl(2)->GetActiveLookIndex(),
              LListBoxItem::UnselectedHoverLook);
    MoveTo(CellPoint(1, 4));
    EXPECT_FALSE(table->GetColumn(0)->GetItemControl(2)->GetStateFlag());
    EXPECT_TRUE(table->GetColumn(0)->GetItemControl(4)->GetStateFlag());
}

// The report is sent by hand with equal flags before and after, so it announces no hover change
// but still names a look. The cell beside it in row 2 must take that look without its state flag
// being set, and row 1 must stay untouched.
TEST_F(TableStep, AHoverReportWithoutChangePassesItsLookAlongTheRow)
{
    const MultiColumnListBoxRCPtr table = MakeNumberedTable(6);
    const RCPtr<LConditionsParam> conditions = LConditionsParam::Create();
    conditions->mPreviousFlags = conditions->mFlags = ConditionBit::HoveredOrState;
    const RCPtr<LItemConditionsParam> cell =
        LItemConditionsParam::Create(*conditions, 2, LListBoxItem::SelectedLook + 1, true);
    table->GetColumn(1)->Distribute(
        LNotification::Create(NID_ITEM_HOVER_CONDITION_CHANGE, RCPtr<LRefCountedObject>(cell.Get())));
    EXPECT_EQ(table->GetColumn(0)->GetItemControl(2)->GetActiveLookIndex(), LListBoxItem::SelectedLook + 1);
    EXPECT_FALSE(table->GetColumn(0)->GetItemControl(2)->GetStateFlag());
    EXPECT_EQ(table->GetColumn(0)->GetItemControl(1)->GetActiveLookIndex(), LListBoxItem::UnselectedLook);
}

class TableRowOperations : public TableFixture
{
};

// The cases run on one table, so their order matters. The first four are refused and leave it
// empty. The next three insert at 0, at the end and again at 0, which makes column 2 read "2",
// "c", "z". With three rows, index 3 would still append and 4 is refused.
TEST_F(TableRowOperations, InsertingChecksTheRowAndTheValueCount)
{
    const MultiColumnListBoxRCPtr table = MakeTable({.columns = 3});
    struct Case
    {
        LONG row;
        std::vector<const char16_t*> texts;
        // Holds either the row where the insertion took place or an error code. Failing HRESULTs
        // are negative, so they cannot be mistaken for a row.
        LONG result;
    };
    const Case cases[] = {
        {0, {u"a", u"b"}, E_INVALIDARG},
        {0, {u"a", u"b", u"c", u"d"}, E_INVALIDARG},
        {1, {u"a", u"b", u"c"}, E_INVALIDARG},
        {-1, {u"a", u"b", u"c"}, E_INVALIDARG},
        {0, {u"a", u"b", u"c"}, 0},
        {1, {u"x", u"y", u"z"}, 1},
        {0, {u"0", u"1", u"2"}, 0},
        {4, {u"a", u"b", u"c"}, E_INVALIDARG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table->InsertRow(c.row, RowValues(c.texts)), c.result) << c.row << " " << c.texts.size();
    EXPECT_EQ(table->GetRowCount(), 3u);
    for (LONG j = 0; j < 3; ++j)
        EXPECT_EQ(table->GetColumn(j)->GetItemCount(), 3u) << j;
    EXPECT_EQ(ColumnTexts(*table, 2), (std::vector<std::string>{"2", "c", "z"}));
}

TEST_F(TableRowOperations, RemovingChecksTheRow)
{
    const MultiColumnListBoxRCPtr table = MakeFilledTable({{u"a", u"1"}, {u"b", u"2"}});
    EXPECT_EQ(table->RemoveRow(2), E_INVALIDARG);
    EXPECT_EQ(table->RemoveRow(-1), E_INVALIDARG);
    EXPECT_EQ(table->GetRowCount(), 2u);
    // The result on success is not S_OK: here it is 1, and one of the two rows is left.
    EXPECT_EQ(table->RemoveRow(0), 1);
    EXPECT_EQ(ColumnTexts(*table, 1), (std::vector<std::string>{"2"}));
    EXPECT_TRUE(table->RemoveAllRows());
    EXPECT_EQ(table->GetRowCount(), 0u);
    EXPECT_EQ(table->GetColumn(1)->GetItemCount(), 0u);
}

// Column and row are given in that order when a value is read, so (2, 0) misses the column and (0,
// 2) misses the row. Both give an empty value instead of failing. Setting a row, in contrast,
// reports a wrong row or a wrong number of values as an error.
TEST_F(TableRowOperations, RowsAreSetReadAndCountedAcrossTheColumns)
{
    const MultiColumnListBoxRCPtr table = MakeFilledTable({{u"a", u"1"}, {u"b", u"2"}});
    EXPECT_EQ(table->SetRow(1, RowValues({u"B", u"two"})), S_OK);
    EXPECT_EQ(table->SetRow(2, RowValues({u"c", u"3"})), E_INVALIDARG);
    EXPECT_EQ(table->SetRow(0, RowValues({u"c"})), E_INVALIDARG);
    EXPECT_EQ(Narrow(table->GetItemText(1, 1)), "two");
    EXPECT_FALSE(table->GetItemValue(2, 0));
    EXPECT_FALSE(table->GetItemValue(0, 2));
    EXPECT_EQ(Narrow(table->GetItemText(-1, 0)), "");
    EXPECT_EQ(table->FindItemByText(u"two", 1, true), 1);
    EXPECT_EQ(table->FindItemByText(u"TWO", 1, false), 1);
    EXPECT_EQ(table->FindItemByText(u"two", 2, false), -1);
    EXPECT_EQ(table->SetRowCount(4), 4);
    EXPECT_EQ(table->GetColumn(1)->GetItemCount(), 4u);
    EXPECT_TRUE(table->SetRowAlternate(3, true));
    EXPECT_FALSE(table->SetRowAlternate(4, true));
    EXPECT_TRUE(table->GetColumn(0)->IsItemAlternate(3));
}

// A table without columns has nothing to hold rows, and this is checked before the arguments. An
// empty row matches the zero columns and still gives E_FAIL, and so does a row with one value too
// many. Queries answer with their empty result: no rows, index -1, no value and an area of size
// zero.
TEST_F(TableRowOperations, ATableWithoutColumnsRefusesRowsAndStaysEmpty)
{
    const MultiColumnListBoxRCPtr table = MakeTable({.columns = 0});
    ASSERT_TRUE(table);
    ASSERT_EQ(table->GetColumnCount(), 0u);
    EXPECT_EQ(table->InsertRow(0, {}), E_FAIL);
    EXPECT_EQ(table->InsertRow(0, RowValues({u"a"})), E_FAIL);
    EXPECT_EQ(table->RemoveRow(0), E_FAIL);
    EXPECT_EQ(table->SetRow(0, {}), E_FAIL);
    EXPECT_EQ(table->SetRowCount(3), E_FAIL);
    EXPECT_FALSE(table->RemoveAllRows());
    EXPECT_FALSE(table->SetRowAlternate(0, true));
    EXPECT_EQ(table->SetSelectedIndex(0, -1, true), E_FAIL);
    EXPECT_EQ(table->PerformSort(0), E_FAIL);
    EXPECT_EQ(table->SetSortDirection(0, true), E_FAIL);
    EXPECT_EQ(table->GetRowCount(), 0u);
    EXPECT_EQ(table->GetSelectedIndex(), -1);
    EXPECT_TRUE(table->GetSelectedIndices().empty());
    EXPECT_EQ(table->GetItemControlIndex(0), -1);
    EXPECT_FALSE(table->GetItemValue(0, 0));
    const RectD area = table->GetClientArea();
    EXPECT_EQ(area.width, 0);
    EXPECT_EQ(area.height, 0);
}

// The press hits column 0, which has no editor, and the focus goes to the cell of column 1 in the
// same row. A press on an editable cell keeps the focus there, and the row focused before loses
// it.
TEST_F(TableRowOperations, APressOnAPlainCellFocusesTheRowsEditableCell)
{
    const MultiColumnListBoxRCPtr table =
        MakeFilledTable({{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}}, {.editableColumn = 1});
    ASSERT_TRUE(table->GetColumn(1)->IsEditable());
    ASSERT_FALSE(table->GetColumn(0)->IsEditable());
    MoveTo(CellPoint(0, 2));
    Press(CellPoint(0, 2));
    Release(CellPoint(0, 2));
    const RCPtr<LListBoxItem> editable = table->GetColumn(1)->GetItemControl(2);
    EXPECT_TRUE(editable->HasOrContainsFocus());
    EXPECT_TRUE(editable->GetEditor()->IsShown(false)) << "the focused cell shows its editor";
    EXPECT_FALSE(table->GetColumn(0)->GetItemControl(2)->HasOrContainsFocus());
    EXPECT_EQ(table->GetSelectedIndex(), 2);
    Click(CellPoint(1, 0));
    EXPECT_TRUE(table->GetColumn(1)->GetItemControl(0)->HasOrContainsFocus())
        << "an editable cell takes it itself";
    EXPECT_FALSE(editable->HasOrContainsFocus());
}

TEST_F(TableRowOperations, APressOnACellWithAComboEditorOpensItsChoices)
{
    const MultiColumnListBoxRCPtr table = MakeTable({.editableColumn = 1, .comboEditor = true});
    // The rows are inserted directly because the filling helper makes every value a string, and
    // the combo cell needs a list of choices.
    for (const char16_t* name : {u"a", u"b"})
        table->InsertRow(static_cast<LONG>(table->GetRowCount()),
                         {CreateStringValue(WideString(name)), ChoiceList({u"on", u"off"}, u"off")});
    const RCPtr<LListBoxItem> cell = table->GetColumn(1)->GetItemControl(1);
    auto* combo = dynamic_cast<LComboBox*>(cell->GetEditor().Get());
    ASSERT_NE(combo, nullptr);
    MoveTo(CellPoint(1, 1));
    // There is no release before the checks: the choices must already be open on the press.
    Press(CellPoint(1, 1));
    EXPECT_TRUE(combo->IsDropDownShown());
    EXPECT_EQ(ItemTexts(*combo->GetListBox()), (std::vector<std::string>{"on", "off"}));
}

// The table starts two rows high and then grows to five, which makes the columns create more item
// controls. Those need the same handling of a press as the first ones, or a click in the lower
// rows would not pass the focus on.
TEST_F(TableRowOperations, CellsMadeLaterAreWatchedToo)
{
    const MultiColumnListBoxRCPtr table =
        MakeFilledTable({{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}, {u"d", u"4"}, {u"e", u"5"}},
                        {.rows = 2, .editableColumn = 1});
    const ULONG pool = table->GetColumn(0)->GetPoolSize();
    const auto setHeight = [](LControl& control, double height)
    {
        // The placement on the vertical axis is read first and only its size changed, so the rest
        // of it stays as the skin set it. A failed check in here leaves this lambda but not the
        // test.
        AxisPlacement placement;
        ASSERT_EQ(control.GetLayoutParams(1, placement), S_OK);
        placement.size.absOffset = height;
        control.SetLayoutParams(1, placement);
    };
    // The table and its columns are sized separately. The table needs the height of the header on
    // top of the five rows that the columns get.
    setHeight(*table, HeaderHeight + 5 * ListRow);
    for (LONG j = 0; j < 2; ++j)
        setHeight(*table->GetColumn(j), 5 * ListRow);
    ASSERT_GT(table->GetColumn(0)->GetPoolSize(), pool);
    Click(CellPoint(0, 4));
    EXPECT_TRUE(table->GetColumn(1)->GetItemControl(4)->HasOrContainsFocus());
}

// With no editable column there is no cell to hand the focus to, and the pressed cell does not
// take it either.
TEST_F(TableRowOperations, APressWithoutAnyEditableCellMovesNoFocus)
{
    const MultiColumnListBoxRCPtr table = MakeFilledTable({{u"a", u"1"}, {u"b", u"2"}});
    MoveTo(CellPoint(1, 1));
    Press(CellPoint(1, 1));
    Release(CellPoint(1, 1));
    for (LONG j = 0; j < 2; ++j)
        EXPECT_FALSE(table->GetColumn(j)->GetItemControl(1)->HasOrContainsFocus()) << j;
}

// Column 0 stays focusable whether or not it is editable. Each further column is focusable only if
// its cells carry an editor, as with column 2 of the second table.
TEST_F(TableRowOperations, OnlyEditableColumnsTakeTheFocusBesideColumnZero)
{
    const MultiColumnListBoxRCPtr plain = MakeTable({.columns = 3});
    EXPECT_TRUE(plain->GetColumn(1)->IsNotFocusable());
    EXPECT_TRUE(plain->GetColumn(2)->IsNotFocusable());
    const MultiColumnListBoxRCPtr editable = MakeTable({.columns = 3, .editableColumn = 2});
    EXPECT_TRUE(editable->GetColumn(1)->IsNotFocusable());
    EXPECT_FALSE(editable->GetColumn(2)->IsNotFocusable());
    EXPECT_FALSE(editable->GetColumn(0)->IsNotFocusable());
}

class TableEvents : public TableFixture
{
protected:
    RCPtr<CellEventListener> mCells{new CellEventListener};
    // The listener is taken off its distributors while it still exists, since members are
    // destroyed only after this body has run.
    ~TableEvents() override { mCells->UnregisterFromAll(); }
};

// Three events come from different columns, and the list must match in order and number. The
// double click is watched too but never made, so a stray report of it would fail the comparison.
// The activation is for row 1 and yet arrives with row -1: it carries only its column.
TEST_F(TableEvents, ItemEventsCarryTheirColumnAndRow)
{
    const MultiColumnListBoxRCPtr table =
        MakeFilledTable({{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}}, {.editableColumn = 1});
    mCells->Watch(table,
                  {NID_ITEM_RIGHT_CLICK, NID_ITEM_ACTIVATED, NID_ITEM_DOUBLE_CLICKED, NID_ITEM_EDITED});
    MoveTo(CellPoint(0, 2));
    mWindow->OnMouseButton(MouseActionDown, MouseButton::Right, 0, CellPoint(0, 2), 0);
    mWindow->OnMouseButton(MouseActionUp, MouseButton::Right, 0, CellPoint(0, 2), 0);
    table->GetColumn(1)->ActivateItem(1);
    const RCPtr<LListBoxItem> cell = table->GetColumn(1)->GetItemControl(0);
    cell->GetEditor()->SetText(u"edited");
    cell->CommitEdit();
    using Heard = CellEventListener::Heard;
    // The listener writes -2 for a parameter that is not a column and row pair, so the -1 here was
    // sent by the table.
    EXPECT_EQ(mCells->heard,
              (std::vector<Heard>{
                  {"NID_ITEM_RIGHT_CLICK", 0, 2}, {"NID_ITEM_ACTIVATED", 1, -1}, {"NID_ITEM_EDITED", 1, 0}}));
    EXPECT_EQ(Narrow(table->GetItemText(1, 0)), "edited");
}

// Down, up, double click, up is the order in which Windows delivers a double click. The one report
// names column 1 and has -1 for the row, although the mouse is on row 0.
TEST_F(TableEvents, ADoubleClickReportsItsColumnWithoutRow)
{
    const MultiColumnListBoxRCPtr table = MakeFilledTable({{u"a", u"1"}, {u"b", u"2"}});
    mCells->Watch(table, {NID_ITEM_DOUBLE_CLICKED});
    MoveTo(CellPoint(1, 0));
    mWindow->OnMouseButton(MouseActionDown, MouseButton::Left, 0, CellPoint(1, 0), 0);
    mWindow->OnMouseButton(MouseActionUp, MouseButton::Left, 0, CellPoint(1, 0), 0);
    mWindow->OnMouseButton(MouseActionDoubleClick, MouseButton::Left, 0, CellPoint(1, 0), 0);
    mWindow->OnMouseButton(MouseActionUp, MouseButton::Left, 0, CellPoint(1, 0), 0);
    EXPECT_EQ(mCells->heard, (std::vector<CellEventListener::Heard>{{"NID_ITEM_DOUBLE_CLICKED", 1, -1}}));
}

// These tests use a plain list without a table around it, to check the two calls that light a cell
// in a neighbouring column.
class ListBoxCellHooks : public ListFixture
{
};

// Row 25 exists but has no control while it is out of view, and row 30 is one past the last. Both
// give S_FALSE, which still counts as success, so a caller can pass a flag along without checking
// first whether the row is visible.
TEST_F(ListBoxCellHooks, TheStateFlagReachesOnlyARecordWithAControl)
{
    const ListBoxRCPtr list = MakeNumberedList(30);
    EXPECT_EQ(list->SetItemControlState(25, true), S_FALSE) << "below the visible rows";
    EXPECT_EQ(list->SetItemControlState(30, true), S_FALSE);
    EXPECT_EQ(list->SetItemControlState(2, true), S_OK);
    EXPECT_TRUE(list->GetItemControl(2)->GetStateFlag());
    EXPECT_EQ(list->GetItemControl(2)->GetActiveLookIndex(), LListBoxItem::UnselectedHoverLook);
    EXPECT_EQ(list->SetItemControlState(2, false), S_OK);
    EXPECT_EQ(list->GetItemControl(2)->GetActiveLookIndex(), LListBoxItem::UnselectedLook);
}

// A look index the control does not have is refused with S_FALSE, and so is a row without a
// control. The accepted look 3 is then the active one, even though nothing selected or hovered the
// row.
TEST_F(ListBoxCellHooks, ALookIsShownOnlyWhereTheControlHasIt)
{
    const ListBoxRCPtr list = MakeNumberedList(30);
    EXPECT_EQ(list->SelectItemControlLook(1, 14), S_FALSE);
    EXPECT_EQ(list->SelectItemControlLook(1, -1), S_FALSE);
    EXPECT_EQ(list->SelectItemControlLook(25, 3), S_FALSE);
    EXPECT_EQ(list->SelectItemControlLook(1, 3), S_OK);
    EXPECT_EQ(list->GetItemControl(1)->GetActiveLookIndex(), 3);
}
} // namespace
} // namespace QV::Testing
