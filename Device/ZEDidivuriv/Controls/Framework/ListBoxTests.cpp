/*
 * Puts a list box through its public methods in a root window and compares what it answers with
 * what its item controls show. Most tests make a list from a skin built in code, fill it with text
 * records, change it, then read back indices, extents and the texts of the controls. Records and
 * controls are separate: a small pool of item controls is bound to the records in view, so a test
 * often checks both sides after one step. The groups cover the pool, removal and insertion,
 * measures, sorting and searching, and records read from a skin's string table. Where a test runs
 * a table of cases, it usually closes the list before making the next one in the same window.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace QV::Testing
{
namespace
{
class ListBoxPool : public ListFixture
{
};

// The list is 10 * 14 = 140 high, so ten controls fill it; the bound of eleven leaves room for one
// more below the edge, while one control per record would give 1000.
TEST_F(ListBoxPool, ThousandRecordsInTenRowsUseAboutElevenControls)
{
    const ListBoxRCPtr list = MakeNumberedList(1000);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetItemCount(), 1000u);
    EXPECT_EQ(list->GetRowHeight(), 14);
    EXPECT_GE(list->GetPoolSize(), 10u);
    EXPECT_LE(list->GetPoolSize(), 11u);
    EXPECT_EQ(ShownTexts(*list).front(), "0");
}

TEST_F(ListBoxPool, ScrolledToTheEndTheControlsShowTheLastRecords)
{
    const ListBoxRCPtr list = MakeNumberedList(1000);
    const ULONG pool = list->GetPoolSize();
    ASSERT_EQ(list->EnsureItemVisible(999), S_OK);
    // Record 999 goes to the bottom of the ten rows, so the first one is 999 - 9 = 990.
    EXPECT_EQ(list->GetFirstVisibleIndex(), 990);
    const std::vector<std::string> shown = ShownTexts(*list);
    EXPECT_EQ(shown[0], "990");
    EXPECT_EQ(shown[9], "999");
    EXPECT_EQ(list->GetPoolSize(), pool) << "scrolling rebinds, it makes no controls";
}

TEST_F(ListBoxPool, AShortListLeavesItsSpareControlsEmptyAndDisabled)
{
    const ListBoxRCPtr list = MakeNumberedList(3);
    // Three records in ten rows leave control 3 without a record; it must exist for the checks
    // below to mean anything.
    ASSERT_GE(list->GetPoolSize(), 4u);
    const RCPtr<LListBoxItem> spare = list->GetItemControl(3);
    EXPECT_EQ(Narrow(spare->GetText()), "");
    EXPECT_FALSE(spare->IsEnabled(false));
    EXPECT_TRUE(list->GetItemControl(2)->IsEnabled(false));
}

TEST_F(ListBoxPool, HiddenRecordsTakeNoRowAndGetNoControl)
{
    const ListBoxRCPtr list = MakeNumberedList(20);
    ASSERT_EQ(list->SetItemHidden(1, true), S_OK);
    // Hiding a record that is already hidden is no error but changes nothing, hence S_FALSE.
    EXPECT_EQ(list->SetItemHidden(1, true), S_FALSE);
    EXPECT_EQ(list->GetItemControlIndex(1), -1);
    // Record 2 moves up into the row record 1 gave up, so record index and control index differ
    // from here on.
    EXPECT_EQ(list->GetItemControlIndex(2), 1);
    EXPECT_EQ(ShownTexts(*list)[1], "2");
    EXPECT_EQ(list->GetContentHeight(), 19 * 14);
    EXPECT_EQ(list->SetItemHidden(20, true), E_INVALIDARG);
}

// Bringing record 25 to the bottom of ten rows puts 16 first. Once 16 is hidden the list steps
// back to 15, and no control may go on showing 16.
TEST_F(ListBoxPool, HidingTheFirstVisibleRecordShowsTheNearestShownOne)
{
    const ListBoxRCPtr list = MakeNumberedList(30);
    ASSERT_EQ(list->EnsureItemVisible(25), S_OK);
    const LONG first = list->GetFirstVisibleIndex();
    ASSERT_GT(first, 0);
    ASSERT_EQ(list->SetItemHidden(static_cast<ULONG>(first), true), S_OK);
    EXPECT_EQ(list->GetFirstVisibleIndex(), first - 1);
    const std::vector<std::string> shown = ShownTexts(*list);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), std::to_string(first)), 0);
}

// The pool has to grow from five rows to ten while a foreign child sits among the list's children,
// and that child then closes. If controls were matched to records by their place among the
// children, the rows would come out shifted; control k must show the first visible record plus k.
TEST_F(ListBoxPool, RowsShowTheirRecordsAfterAnotherChildCameAndWent)
{
    const ListBoxRCPtr list = MakeNumberedList(100, ListSpec(5));
    SkinSpec note = Spec(u"note", ProbeClassName, 0, 0, 10, 10);
    note.lOrder = -1;
    const ControlRCPtr other = Create(note, list);
    ASSERT_EQ(other->GetParent().Get(), list.Get());
    // Axis 1 is the vertical one. The placement is read first so that only its size changes and
    // the position is written back as it was.
    AxisPlacement y;
    ASSERT_EQ(list->GetLayoutParams(1, y), S_OK);
    y.size.absOffset = 10 * ListRow;
    list->SetLayoutParams(1, y);
    other->Close();
    ASSERT_EQ(list->EnsureItemVisible(50), S_OK);

    const std::vector<std::string> shown = ShownTexts(*list);
    ASSERT_GE(shown.size(), 10u);
    for (size_t k = 0; k < 10; ++k)
        EXPECT_EQ(shown[k], std::to_string(list->GetFirstVisibleIndex() + static_cast<LONG>(k))) << k;
}

// An offset of 1e12 is about 7.1e10 rows of 14, more than a 32-bit LONG holds, so the limit must
// hold for offsets that do not fit a row number. The last record may stand in the top row: the
// answer is 99, not the 90 that would fill the view.
TEST_F(ListBoxPool, AFarOffsetShowsTheLastRecordAndANegativeOneTheFirst)
{
    for (const bool withHidden : {false, true})
    {
        const ListBoxRCPtr list = MakeNumberedList(100);
        if (withHidden)
        {
            ASSERT_EQ(list->SetItemHidden(99, true), S_OK);
        }
        // With record 99 hidden, the last one that can be scrolled to is 98.
        const LONG last = withHidden ? 98 : 99;
        list->SetScrollOffset({0, 1e12});
        EXPECT_EQ(list->GetFirstVisibleIndex(), last) << withHidden;
        EXPECT_EQ(ShownTexts(*list).front(), std::to_string(last)) << withHidden;
        list->SetScrollOffset({0, -1e12});
        EXPECT_EQ(list->GetFirstVisibleIndex(), 0) << withHidden;
        list->Close();
    }
}

// Controls of no height add nothing to the filled part of the view, so a fill that went on until
// the view was full would not stop. The row height falls back to the default, and neither repeated
// fills nor an insertion may add another control.
TEST_F(ListBoxPool, ATemplateOfNoHeightEndsTheFill)
{
    const ListBoxRCPtr list = MakeNumberedList(50, ListSpec(10, {ItemTemplateSpec(u"templateItem", 0)}));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetRowHeight(), LListBox::DefaultRowHeight);
    const ULONG pool = list->GetPoolSize();
    EXPECT_LE(pool, 2u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list->FillItemControlPool(), S_OK);
    list->InsertItem(0, CreateStringValue(u"more"));
    EXPECT_EQ(list->GetPoolSize(), pool) << "a control that reaches no lower ends every later fill";
}

// The template names the probe's class, which gives no list box item, so the fill has to stop with
// an empty pool instead of trying again for the 50 records.
TEST_F(ListBoxPool, ATemplateTheFactoryCannotMakeAnItemOfEndsTheFill)
{
    const ListBoxRCPtr list =
        MakeNumberedList(50, ListSpec(10, {ItemTemplateSpec(u"templateItem", ListRow, ProbeClassName)}));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetPoolSize(), 0u);
    EXPECT_EQ(list->GetItemCount(), 50u) << "the records exist without being shown";
}

TEST_F(ListBoxPool, AListWithoutTemplateOrItemsKeepsRecordsUnshown)
{
    const ListBoxRCPtr list = MakeNumberedList(5, ListSpec(10, {}));
    EXPECT_EQ(list->GetItemCount(), 5u);
    EXPECT_EQ(list->GetPoolSize(), 0u);
    // Record 3 exists, yet without controls there is nothing to bring into view, so the answer is
    // S_FALSE and not an error.
    EXPECT_EQ(list->EnsureItemVisible(3), S_FALSE);
}

// Builds a list without a template whose items stand in the skin one below the other, item n at (n
// - 1) * 14: item3 is at 28. The name takes a single digit, so items must not exceed 9.
SkinSpec FixedListSpec(int items, double rows)
{
    std::vector<SkinSpec> children;
    for (int n = 1; n <= items; ++n)
    {
        SkinSpec item = Spec(u"", u"Framework.ListBoxItem", 0, (n - 1) * ListRow, ListItemWidth, ListRow,
                             ItemLookColours());
        item.name = u"item" + std::u16string(1, static_cast<char16_t>(u'0' + n));
        children.push_back(item);
    }
    return ListSpec(rows, children);
}

// Without a template, the skin's own items serve both as the pool and as the source of the record
// count. Names count from 1 and records from 0, so item3 is record 2.
TEST_F(ListBoxPool, AFixedListTakesItsItemsFromTheSkin)
{
    const ListBoxRCPtr list = MakeList(FixedListSpec(5, 5));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetItemCount(), 5u);
    EXPECT_EQ(list->GetPoolSize(), 5u);
    EXPECT_EQ(list->GetItemIndexOfControl(list->GetChild(u"item3").Get()), 2);
}

// Six items share a view of three rows. An offset of 2 * 14 = 28 makes record 2 the first, and
// item1, which stood for record 0, now stands for record 2: scrolling rebinds fixed items just as
// it does pool controls.
TEST_F(ListBoxPool, AFixedListScrollsByItsRowHeight)
{
    const ListBoxRCPtr list = MakeList(FixedListSpec(6, 3));
    ASSERT_EQ(list->GetItemCount(), 6u);
    list->SetScrollOffset(PointD(0, 2 * ListRow));
    EXPECT_EQ(list->GetFirstVisibleIndex(), 2);
    EXPECT_EQ(list->GetItemIndexOfControl(list->GetChild(u"item1").Get()), 2);
}

// Applying the descriptor again replaces the pool, but the records, the scroll position and the
// binding must survive it. The press at the end shows that the new controls are connected to the
// list and not merely drawn.
TEST_F(ListBoxPool, ANewSkinMakesThePoolAgainFromItsTemplate)
{
    const ListBoxRCPtr list = MakeNumberedList(30);
    list->EnsureItemVisible(25);
    const LONG first = list->GetFirstVisibleIndex();
    const ULONG pool = list->GetPoolSize();
    ASSERT_EQ(list->ApplyDescriptor(list->GetDescriptor()), S_OK);
    EXPECT_EQ(list->GetPoolSize(), pool);
    EXPECT_EQ(list->GetFirstVisibleIndex(), first);
    EXPECT_EQ(ShownTexts(*list)[0], std::to_string(first));
    EXPECT_EQ(list->GetItemIndexOfControl(list->GetItemControl(0).Get()), first);
    Watch(list, {NID_SELECTION_CHANGE});
    const RectD row = list->GetItemRect(first + 1);
    // The row's rectangle counts from the top of the content, so the scroll offset is taken off to
    // get a point in the window. With record 16 first, row 17 starts at 238 and the offset is 224,
    // which gives 238 - 224 + 5 = 19, inside the second row.
    const PointL point{static_cast<LONG>(row.x + 5), static_cast<LONG>(row.y - list->GetScrollOffset().y + 5)};
    MoveTo(point);
    Press(point);
    Release(point);
    EXPECT_TRUE(list->IsItemSelected(static_cast<ULONG>(first + 1))) << "the new controls report their presses";
}

// Fixed items cannot be made again from a template, so they must come back from the skin in their
// order, item1 for control 0 up to item4 for control 3.
TEST_F(ListBoxPool, ANewSkinKeepsAFixedListsItems)
{
    const ListBoxRCPtr list = MakeList(FixedListSpec(4, 4));
    ASSERT_EQ(list->ApplyDescriptor(list->GetDescriptor()), S_OK);
    EXPECT_EQ(list->GetPoolSize(), 4u);
    for (LONG k = 0; k < 4; ++k)
        EXPECT_EQ(Narrow(list->GetItemControl(k)->GetName()), "item" + std::to_string(k + 1));
}

class ListBoxRemoval : public ListFixture
{
};

// One removal from a list of ten: the two ends of the selection before it, the record removed, and
// where the ends must be afterwards, with -1 for none.
struct RemovalCase
{
    const char* name;
    LONG anchor;
    LONG caret;
    ULONG removed;
    LONG anchorAfter;
    LONG caretAfter;
};

// The records from 3 to 6 are selected. Removing 1 shifts both ends down to 2 and 5; removing 4,
// inside the range, clears both. Removing 6 moves the caret to 5. Removing 3 lets the old record 4
// slide into index 3, so the anchor keeps its number while the caret goes from 6 to 5.
TEST_F(ListBoxRemoval, AnchorAndCaretFollowTheRemovedRecord)
{
    const RemovalCase cases[] = {
        {"before both", 3, 6, 1, 2, 5},
        {"between them", 3, 6, 4, -1, -1},
        {"after both", 3, 6, 8, 3, 6},
        {"the selected caret moves to its selected neighbour", 3, 6, 6, 3, 5},
        {"the selected anchor moves to its selected neighbour", 3, 6, 3, 3, 5},
    };
    for (const RemovalCase& test : cases)
    {
        const ListBoxRCPtr list = MakeNumberedList(10);
        list->SetSelectedIndex(test.anchor, test.caret, true);
        // The answer is the number of records left, not an index.
        EXPECT_EQ(list->RemoveItem(test.removed), 9) << test.name;
        EXPECT_EQ(list->GetAnchorIndex(), test.anchorAfter) << test.name;
        EXPECT_EQ(list->GetCaretIndex(), test.caretAfter) << test.name;
        // The count and the list of selected indices are asked for separately and must agree after
        // every kind of removal.
        EXPECT_EQ(list->GetSelectedCount(), static_cast<LONG>(list->GetSelectedIndices().size())) << test.name;
        list->Close();
    }
}

TEST_F(ListBoxRemoval, RemovingAnUnselectedCaretRecordClearsBothEnds)
{
    const ListBoxRCPtr list = MakeNumberedList(10);
    list->SetSelectedIndex(9, -1, true);
    // Taking the selection off leaves the caret on 9, so this removal meets a caret without a
    // selected neighbour to move to.
    list->SetItemSelection(9, 0.0);
    ASSERT_EQ(list->GetCaretIndex(), 9);
    // Nine records remain, so the highest index left is 8 and the 9 returned here is the count.
    EXPECT_EQ(list->RemoveItem(9), 9);
    EXPECT_EQ(list->GetAnchorIndex(), -1);
    EXPECT_EQ(list->GetCaretIndex(), -1) << "no end may name a record past the count";
}

TEST_F(ListBoxRemoval, RemovingPastTheCountIsRefused)
{
    const ListBoxRCPtr list = MakeNumberedList(3);
    EXPECT_EQ(list->RemoveItem(3), E_INVALIDARG);
    EXPECT_EQ(list->GetItemCount(), 3u);
}

// The controls outlive the records: after emptying, the first one is still in the pool but shows
// none. Emptying an empty list answers S_FALSE, and sorting it succeeds.
TEST_F(ListBoxRemoval, RemoveAllEmptiesAndAnEmptyListAnswersOne)
{
    const ListBoxRCPtr list = MakeNumberedList(30);
    list->SetSelectedIndex(4, 7, true);
    EXPECT_EQ(list->RemoveAllItems(), S_OK);
    EXPECT_EQ(list->GetItemCount(), 0u);
    EXPECT_EQ(list->GetSelectedCount(), 0);
    EXPECT_EQ(list->GetCaretIndex(), -1);
    EXPECT_EQ(ShownTexts(*list)[0], "-");
    EXPECT_EQ(list->RemoveAllItems(), S_FALSE);
    EXPECT_TRUE(list->SortAll());
}

// Removed records take their rows with them: the height the bar scrolls over is that of the rows
// left, and a list that fits again shows no bar.
TEST_F(ListBoxRemoval, RemovingRecordsShrinksTheHeightToScrollOver)
{
    // 30 rows need 420 in a view of 140, so the bar shows at first; the four rows left need 56.
    const ListBoxRCPtr list = MakeNumberedList(30);
    ASSERT_GT(list->GetVerticalBar()->GetRect().width, 0);
    while (list->GetItemCount() > 4)
        list->RemoveItem(list->GetItemCount() - 1);
    EXPECT_EQ(list->GetClientExtent().y, 4 * ListRow);
    EXPECT_EQ(list->GetVerticalBar()->GetRect().width, 0) << "no bar once the rows fit";
}

// Adding or dropping many records at once must send one extent change, not one per record, and
// asking for the count the list already has must send none.
TEST_F(ListBoxRemoval, SettingTheCountInBulkUpdatesTheExtentOnce)
{
    const ListBoxRCPtr list = MakeList();
    Watch(list, {NID_CLIENT_EXTENT_CHANGE});
    EXPECT_EQ(list->SetItemCount(500), 500);
    EXPECT_EQ(mSpy->heard.size(), 1u);
    EXPECT_EQ(list->GetClientExtent().y, 500 * ListRow);
    mSpy->heard.clear();
    EXPECT_EQ(list->SetItemCount(500), 500);
    EXPECT_TRUE(mSpy->heard.empty());
    EXPECT_EQ(list->SetItemCount(20), 20);
    EXPECT_EQ(mSpy->heard.size(), 1u);
}

TEST_F(ListBoxRemoval, InsertingShowsTheRecordAndAnswersItsIndex)
{
    const ListBoxRCPtr list = MakeNumberedList(3);
    const ConstRCPtr<LTaggableObject> value = CreateStringValue(u"new");
    EXPECT_EQ(list->InsertItem(1, value), 1);
    EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"0", "new", "1", "2"}));
    EXPECT_EQ(ShownTexts(*list)[1], "new");
    // The list has four records by now, so index 9 lies past the end: nothing is inserted and the
    // answer is -1.
    EXPECT_EQ(list->InsertItem(9, value), -1);
}

// The caller asks for index 2, the end, but sorting puts c between b and d, so the index returned
// is 1. Callers must use the answer and not the index they passed.
TEST_F(ListBoxRemoval, WithAutoSortInsertingAnswersWhereTheValueWent)
{
    const ListBoxRCPtr list = MakeList();
    const std::vector<ConstRCPtr<LTaggableObject>> values = TextValues({u"b", u"d"});
    list->SetItems(&values);
    list->SetAutoSort(true);
    EXPECT_EQ(list->InsertItem(2, CreateStringValue(u"c")), 1);
    EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"b", "c", "d"}));
}

class ListBoxMeasures : public ListFixture
{
};

TEST_F(ListBoxMeasures, HeightForRowsCountsWholeVisibleRows)
{
    const ListBoxRCPtr list = MakeNumberedList(100);
    // Heights round down to whole rows: 50 holds three rows of 14, so 42. The result also stops at
    // the ten rows the list shows, so 1000 gives 140 although there are 100 records.
    const std::pair<LONG, LONG> cases[] = {{0, 0}, {13, 0}, {14, 14}, {50, 42}, {140, 140}, {1000, 140}};
    for (const auto& [height, expected] : cases)
        EXPECT_EQ(list->GetHeightForRows(height), expected) << height;
}

TEST_F(ListBoxMeasures, SnappingTheHeightKeepsWholeRowsAndAtLeastOne)
{
    // Snapping rounds down as well, 155.5 to 11 * 14 = 154, except that a height below one row is
    // raised to a full row, 5 to 14.
    const std::pair<double, double> cases[] = {{140, 140}, {150, 140}, {155.5, 154}, {5, 14}};
    for (const auto& [height, expected] : cases)
    {
        const ListBoxRCPtr list = MakeNumberedList(100);
        AxisPlacement y;
        ASSERT_EQ(list->GetLayoutParams(1, y), S_OK);
        y.size.absOffset = height;
        list->SetLayoutParams(1, y);
        EXPECT_EQ(list->SnapHeightToRows(), S_OK);
        ASSERT_EQ(list->GetLayoutParams(1, y), S_OK);
        EXPECT_EQ(y.size.absOffset, expected) << height;
        list->Close();
    }
}

// The width is kept in the record, so setting a new value has to measure it again. Record 1 was
// the widest, so the content width must also be found anew from the records left instead of only
// ever growing.
TEST_F(ListBoxMeasures, ARecordKeepsItsMeasuredWidthUntilItsValueChanges)
{
    const ListBoxRCPtr list = MakeList();
    const std::vector<ConstRCPtr<LTaggableObject>> values = TextValues({u"a", u"a much longer text"});
    list->SetItems(&values);
    const LONG shortWidth = list->MeasureItemWidth(0);
    const LONG longWidth = list->MeasureItemWidth(1);
    EXPECT_GT(longWidth, shortWidth);
    EXPECT_EQ(list->GetContentWidth(), longWidth);
    EXPECT_EQ(list->GetItemRecord(1).measuredWidth, longWidth);
    list->SetItemValue(1, CreateStringValue(u"b"));
    EXPECT_EQ(list->GetItemRecord(1).measuredWidth, list->MeasureItemWidth(0));
    EXPECT_EQ(list->GetContentWidth(), shortWidth) << "the widest record left decides";
}

// Filled again, a list is as wide as the widest record it now holds, whichever it held before.
TEST_F(ListBoxMeasures, AListFilledAgainIsAsWideAsItsWidestNewRecord)
{
    const ListBoxRCPtr list = MakeList();
    // The fills run in this order on one list, and the order matters: each entry starts from the
    // widths the one before it left behind.
    const struct
    {
        const char* what;
        std::vector<const char16_t*> texts;
    } fills[] = {
        {"the first fill", {u"a", u"a much longer text", u"bb"}},
        {"the widest replaced by narrower ones", {u"a", u"bb", u"c"}},
        {"as many, one of them wider", {u"a", u"a wider text than any before", u"c"}},
        {"fewer", {u"dd"}},
        {"more, all of one width", {u"xx", u"yy", u"zz", u"ww"}},
        {"the same again", {u"xx", u"yy", u"zz", u"ww"}},
        {"none", {}},
    };
    for (const auto& fill : fills)
    {
        std::vector<ConstRCPtr<LTaggableObject>> values;
        for (const char16_t* text : fill.texts)
            values.push_back(CreateStringValue(text));
        ASSERT_EQ(list->SetItems(&values), S_OK) << fill.what;
        ASSERT_EQ(list->GetItemCount(), values.size()) << fill.what;
        // The expected width is worked out from the records themselves, independent of the list's
        // own maximum; for the empty fill it stays 0.
        LONG widest = 0;
        for (ULONG i = 0; i < list->GetItemCount(); ++i)
            widest = std::max(widest, list->MeasureItemWidth(i));
        EXPECT_EQ(list->GetContentWidth(), widest) << fill.what;
    }
}

// Gives the first text to record 0 alone, so a single known record is the widest when the others
// are shorter.
std::vector<ConstRCPtr<LTaggableObject>> Texts(ULONG count, const char16_t* first, const char16_t* others)
{
    std::vector<ConstRCPtr<LTaggableObject>> values;
    for (ULONG i = 0; i < count; ++i)
        values.push_back(CreateStringValue(WideString(i == 0 ? first : others)));
    return values;
}

// A list whose template is narrower than any text, so that the text margin is small.
SkinSpec NarrowTemplateListSpec()
{
    return ListSpec(10, {Spec(u"templateItem", u"Framework.ListBoxItem", 0, 0, 4, ListRow, ItemLookColours())});
}

// The flags say whether the rows need the vertical bar and whether the natural width goes beyond
// the 100 + 10 the skin gave the list.
struct ExpandCase
{
    const char* name;
    ULONG count;
    const char16_t* widest;
    bool bar;
    bool capped;
};

TEST_F(ListBoxMeasures, ItemsWideningWithTheirTextSizeTheListToTheWidestAndTheBar)
{
    const ExpandCase cases[] = {
        {"a few short records", 3, u"abc", false, false},
        {"records enough for the bar", 30, u"abc", true, false},
        {"a text wider than the skin made the list", 3, u"a text of very many words, wider than the list", false, true},
    };
    for (const ExpandCase& test : cases)
    {
        const ListBoxRCPtr list = MakeExpandingList(NarrowTemplateListSpec());
        ASSERT_TRUE(list) << test.name;
        const std::vector<ConstRCPtr<LTaggableObject>> values = Texts(test.count, test.widest, u"a");
        list->SetItems(&values);
        const double bar = list->GetVerticalBar()->GetRect().width;
        EXPECT_EQ(bar > 0, test.bar) << test.name;
        // The natural width is the widest text plus the bar, if one shows. The list takes that
        // width when it is smaller than the skin's 110 and stops at 110 otherwise.
        const double natural = list->GetContentWidth() + bar;
        EXPECT_EQ(natural > ListItemWidth + ListBarWidth, test.capped) << test.name;
        EXPECT_EQ(list->GetRect().width, std::min(natural, ListItemWidth + ListBarWidth)) << test.name;
        list->Close();
    }
}

// The added records are narrower than the widest one, so the content width does not change and
// only the bar's appearance can make the list wider. Going back to three records removes the bar
// and must give the earlier width again.
TEST_F(ListBoxMeasures, AListWideningWithItsTextMakesRoomWhenTheBarShows)
{
    const ListBoxRCPtr list = MakeExpandingList(NarrowTemplateListSpec());
    const std::vector<ConstRCPtr<LTaggableObject>> values = Texts(3, u"abc", u"a");
    list->SetItems(&values);
    const double narrow = list->GetRect().width;
    ASSERT_EQ(narrow, list->GetContentWidth());
    for (ULONG i = 0; i < 30; ++i)
        list->InsertItem(list->GetItemCount(), CreateStringValue(u"b"));
    ASSERT_GT(list->GetVerticalBar()->GetRect().width, 0);
    EXPECT_EQ(list->GetRect().width, narrow + list->GetVerticalBar()->GetRect().width)
        << "the widest record stayed the same";
    list->SetItemCount(3);
    EXPECT_EQ(list->GetRect().width, narrow);
}

TEST_F(ListBoxMeasures, ATemplateFollowingTheListsWidthIsMeasuredOnItsOwn)
{
    SkinSpec follower = Spec(u"templateItem", u"Framework.ListBoxItem", 0, 0, 0, ListRow, ItemLookColours());
    // The template is as wide as the list's client area, while an expanding list takes its width
    // from its items. Measured inside the list, the margin would come out near the list's width,
    // so it must be taken without that dependence.
    follower.x.size = LayoutReference{0, SizeClient, WideString(), 1.0f, 0};
    const ListBoxRCPtr list = MakeExpandingList(ListSpec(10, {follower}));
    ASSERT_TRUE(list);
    EXPECT_LT(list->GetTextMargin(), 10) << "not the list's width";
    EXPECT_EQ(list->GetRect().width, ListItemWidth + ListBarWidth) << "the list's own width again";
}

// This skin's template has no expanding font, so a long text leaves the list at 110.
TEST_F(ListBoxMeasures, AListOfFixedItemsKeepsItsWidth)
{
    const ListBoxRCPtr list = MakeList();
    const std::vector<ConstRCPtr<LTaggableObject>> values = Texts(3, u"a text of very many words", u"a");
    list->SetItems(&values);
    EXPECT_EQ(list->GetRect().width, ListItemWidth + ListBarWidth);
}

struct RescaleCase
{
    double scale;
    LONG row;
    LONG margin;
};

// Fractions of a pixel round up: 14 * 1.25 = 17.5 gives 18 and 14 * 1.1 = 15.4 gives 16. The
// margin at 1.1 is the delicate case: 100 * 1.1 is slightly more than 110 in floating point, and a
// bare rounding up would give 111 where 110 is expected.
TEST_F(ListBoxMeasures, RescalingScalesRowsAndMarginUpToWholePixels)
{
    const RescaleCase cases[] = {{2.0, 28, 200}, {1.5, 21, 150}, {1.25, 18, 125}, {0.5, 7, 50}, {1.1, 16, 110}};
    for (const RescaleCase& test : cases)
    {
        const ListBoxRCPtr list = MakeNumberedList(5);
        ASSERT_EQ(list->GetTextMargin(), static_cast<LONG>(ListItemWidth));
        mTop->SetScale(1.0, 1.0, test.scale);
        EXPECT_EQ(list->GetRowHeight(), test.row) << test.scale;
        EXPECT_EQ(list->GetTextMargin(), test.margin) << test.scale;
        // Going back must start from the unscaled sizes. Dividing the rounded 16 by 1.1 gives
        // about 14.5, which would round up to 15.
        mTop->SetScale(1.0, 1.0, 1.0);
        EXPECT_EQ(list->GetRowHeight(), static_cast<LONG>(ListRow)) << test.scale << " and back: no pixel gained";
        EXPECT_EQ(list->GetTextMargin(), static_cast<LONG>(ListItemWidth)) << test.scale << " and back";
        list->Close();
    }
}

// Record 31 is first after bringing 40 into view. Its offset of 31 * 14 = 434 has to become 31 *
// 28 = 868 at double scale, or another record would move to the top.
TEST_F(ListBoxMeasures, ARescaledListScrollsByItsNewRows)
{
    const ListBoxRCPtr list = MakeNumberedList(100);
    list->EnsureItemVisible(40);
    const LONG first = list->GetFirstVisibleIndex();
    mTop->SetScale(1.0, 1.0, 2.0);
    EXPECT_EQ(list->GetFirstVisibleIndex(), first) << "the top record stays";
    EXPECT_EQ(list->GetClientExtent().y, 100 * 28.0);
    list->SetScrollOffset(PointD(0, list->GetScrollOffset().y + list->GetRowHeight()));
    EXPECT_EQ(list->GetFirstVisibleIndex(), first + 1);
}

class ListBoxSorting : public ListFixture
{
};

TEST_F(ListBoxSorting, SortingIgnoresCaseKeepsTheCaretsRecordAndSendsNothing)
{
    const ListBoxRCPtr list = MakeList();
    const std::vector<ConstRCPtr<LTaggableObject>> values = TextValues({u"b", u"A", u"a"});
    list->SetItems(&values);
    // Kept only to compare addresses, to show that the caret's record is the same object after the
    // sort and not one of equal text.
    const LTaggableObject* caretValue = list->GetItemValue(0).Get();
    list->SetSelectedIndex(0, -1, true);
    Watch(list, {NID_SELECTION_CHANGE});
    EXPECT_TRUE(list->SortAll());
    const std::vector<std::string> texts = ItemTexts(*list);
    EXPECT_EQ(texts[2], "b");
    // A and a are equal when case is ignored, so the test leaves their order open and compares
    // them in lower case.
    EXPECT_EQ(Narrow(WideString(texts[0].c_str()).ToLower()), "a");
    EXPECT_EQ(Narrow(WideString(texts[1].c_str()).ToLower()), "a");
    EXPECT_EQ(list->GetCaretIndex(), 2);
    EXPECT_EQ(list->GetItemValue(2).Get(), caretValue);
    EXPECT_TRUE(list->IsItemSelected(2));
    EXPECT_TRUE(mSpy->heard.empty());
}

// The order holds a cycle of four places (0 to 4, 4 to 1, 1 to 2, 2 to 0) and two swaps (3 with 5,
// 6 with 7), so moving the records in place has to follow long and short cycles alike.
TEST_F(ListBoxSorting, SortingAPermutationPlacesEveryRecord)
{
    const ListBoxRCPtr list = MakeList();
    const std::vector<ConstRCPtr<LTaggableObject>> values =
        TextValues({u"e", u"c", u"a", u"f", u"b", u"d", u"h", u"g"});
    list->SetItems(&values);
    EXPECT_EQ(list->SortItems(0, 8), S_OK);
    EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
    EXPECT_EQ(ShownTexts(*list)[0], "a");
}

TEST_F(ListBoxSorting, SortingARangeLeavesTheRestAndChecksItsBounds)
{
    const ListBoxRCPtr list = MakeList();
    const std::vector<ConstRCPtr<LTaggableObject>> values = TextValues({u"z", u"c", u"b", u"a", u"0"});
    list->SetItems(&values);
    EXPECT_EQ(list->SortItems(1, 3), S_OK);
    EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"z", "a", "b", "c", "0"}));
    // The second argument is a count: three records from index 3 would end at 6, past the five
    // there are. A count of zero is valid and answers S_FALSE.
    EXPECT_EQ(list->SortItems(3, 3), E_INVALIDARG);
    EXPECT_EQ(list->SortItems(2, 0), S_FALSE);
}

TEST_F(ListBoxSorting, FindingByTextHonoursCase)
{
    const ListBoxRCPtr list = MakeList();
    const std::vector<ConstRCPtr<LTaggableObject>> values = TextValues({u"Alpha", u"beta", u"alpha"});
    list->SetItems(&values);
    EXPECT_EQ(list->FindItemByText(u"ALPHA", false), 2);
    EXPECT_EQ(list->FindItemByText(u"Alpha", true), 0);
    EXPECT_EQ(list->FindItemByText(u"gamma", false), -1);
    // Record 0 matches too, but the search begins after the index given, so the answer is 2.
    EXPECT_EQ(list->FindNextItemByText(u"alpha", 0, false), 2);
    EXPECT_EQ(list->FindNextItemByText(u"alpha", 2, false), 0) << "the search wraps round";
    EXPECT_TRUE(list->IsItemSelected(0));
}

class ListBoxStringTable : public ListFixture
{
protected:
    // Puts the strings into the skin before the list is made, so the list's records come from the
    // table as it is created, without a call to fill it.
    ListBoxRCPtr ListWithStrings(std::vector<std::pair<std::u16string, std::u16string>> strings)
    {
        SkinSpec spec = ListSpec();
        spec.strings = std::move(strings);
        return MakeList(spec);
    }
};

// The highest number sets the count, so ITEM.2 gives three records and the absent ITEM.1 an empty
// one. The key without the ITEM prefix adds nothing.
TEST_F(ListBoxStringTable, NumberedKeysGiveItemsWithGapsLeftEmpty)
{
    const ListBoxRCPtr list = ListWithStrings({{u"ITEM.0", u"first"}, {u"ITEM.2", u"third"}, {u"OTHER", u"x"}});
    EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"first", "", "third"}));
    EXPECT_EQ(ShownTexts(*list)[2], "third");
}

TEST_F(ListBoxStringTable, AKeyWithoutDigitsIsItemZero)
{
    const ListBoxRCPtr list = ListWithStrings({{u"ITEM.abc", u"zero"}});
    EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"zero"}));
}

// Only ITEM.1 counts, which gives two records with an empty record 0. An accepted large number
// would have filled the list with empty records up to it, and the last key does not even fit 64
// bits.
TEST_F(ListBoxStringTable, NegativeAndHugeNumbersAreIgnored)
{
    const ListBoxRCPtr list = ListWithStrings({{u"ITEM.1", u"one"},
                                               {u"ITEM.-3", u"negative"},
                                               {u"ITEM.65536", u"too far"},
                                               {u"ITEM.2000000000", u"huge"},
                                               {u"ITEM.99999999999999999999", u"overflowing"}});
    EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"", "one"}));
}

// The missing table is refused before anything is cleared, so the record loaded earlier stays.
TEST_F(ListBoxStringTable, LoadingReplacesTheRecordsAndRefusesNoTable)
{
    const ListBoxRCPtr list = ListWithStrings({{u"ITEM.0", u"only"}});
    EXPECT_EQ(list->LoadItemsFromStringTable(nullptr), E_INVALIDARG);
    EXPECT_EQ(list->GetItemCount(), 1u);
}
} // namespace
} // namespace QV::Testing
