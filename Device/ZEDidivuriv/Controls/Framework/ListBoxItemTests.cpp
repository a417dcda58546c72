/*
 * Checks how a single row control reflects its list: look index, text, value, tooltip, measured
 * height and in-place editing. The tests build a small numbered list through the fixture, change
 * records through the list or send pointer and focus input, and then read the result back from the
 * item control. Controls are fetched by their position in the pool, which matches the record index
 * here because the lists are not scrolled. Editor tests swap in an item template that has an extra
 * child named "editable".
 */
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
class ListBoxItems : public ListFixture
{
protected:
    // Gives the vertical centre of a row, so row 1 is hit one and a half row heights down. This
    // holds only while the list is unscrolled.
    PointL RowPoint(int row) { return PointL{20, static_cast<LONG>(row * ListRow + ListRow / 2)}; }
};

TEST_F(ListBoxItems, ASeparatorShowsNoTextItsOwnLookAndIsDisabled)
{
    const ListBoxRCPtr list = MakeNumberedList(3);
    EXPECT_TRUE(list->SetItemSeparator(1, true));
    // Index 3 is one past the last of three records, so the setter must refuse it.
    EXPECT_FALSE(list->SetItemSeparator(3, true));
    const RCPtr<LListBoxItem> item = list->GetItemControl(1);
    // The record still holds its value; the separator flag alone blanks the text.
    EXPECT_EQ(Narrow(item->GetText()), "");
    EXPECT_EQ(item->GetActiveLookIndex(), LListBoxItem::SeparatorLook);
    EXPECT_FALSE(item->IsEnabled(false));
    EXPECT_EQ(list->GetItemControl(0)->GetActiveLookIndex(), LListBoxItem::UnselectedLook);
}

TEST_F(ListBoxItems, ADisabledListShowsSelectedAndOtherItemsDisabled)
{
    const ListBoxRCPtr list = MakeNumberedList(3);
    list->SetSelectedIndex(1, -1, true);
    list->SetItemAlternate(2, true);
    EXPECT_EQ(list->GetItemControl(1)->GetActiveLookIndex(), LListBoxItem::SelectedLook);
    EXPECT_EQ(list->GetItemControl(2)->GetActiveLookIndex(), LListBoxItem::UnselectedAltLook);
    list->SetEnabled(false);
    // An alternate row has no disabled look of its own: rows 0 and 2 both get 6, while the
    // selected row gets 13.
    EXPECT_EQ(list->GetItemControl(0)->GetActiveLookIndex(), 6);
    EXPECT_EQ(list->GetItemControl(1)->GetActiveLookIndex(), 13);
    EXPECT_EQ(list->GetItemControl(2)->GetActiveLookIndex(), 6);
}

// One kind of row with the look index expected while it is held down, and the one expected after
// the pointer leaves it with the button still down. In each case the hover look is one below the
// pressed look.
struct PressCase
{
    bool alternate;
    bool selected;
    LONG pressed;
    LONG draggedOff;
};

TEST_F(ListBoxItems, PressingAndDraggingOffShowThePressedThenTheHoverLook)
{
    const PressCase cases[] = {
        {false, true, 9, 8},
        {true, true, 12, 11},
        {false, false, 2, 1},
        {true, false, 5, 4},
    };
    for (const PressCase& test : cases)
    {
        const ListBoxRCPtr list = MakeNumberedList(5);
        list->SetItemAlternate(1, test.alternate);
        const RCPtr<LListBoxItem> item = list->GetItemControl(1);
        MoveTo(RowPoint(1));
        // The polled button state has to agree with the event, so the bit is set before the down
        // event and cleared before the up event.
        mServices.buttons |= 1;
        mWindow->OnMouseButton(MouseActionDown, MouseButton::Left, 0, RowPoint(1), 0);
        // The press itself selects the row, so the unselected cases take the selection away again
        // while the button is held.
        if (!test.selected)
            list->SetItemSelection(1, 0.0);
        // Moves four pixels sideways within row 1, so the look is read after a move that stays on
        // the pressed row.
        MoveTo(PointL{24, RowPoint(1).y});
        EXPECT_EQ(item->GetActiveLookIndex(), test.pressed) << test.alternate << test.selected;
        MoveTo(PointL{24, RowPoint(3).y});
        EXPECT_EQ(item->GetActiveLookIndex(), test.draggedOff) << test.alternate << test.selected;
        mServices.buttons &= ~1u;
        mWindow->OnMouseButton(MouseActionUp, MouseButton::Left, 0, PointL{24, RowPoint(3).y}, 0);
        list->Close();
    }
}

TEST_F(ListBoxItems, HoverShowsTheHoverLook)
{
    const ListBoxRCPtr list = MakeNumberedList(3);
    MoveTo(RowPoint(2));
    EXPECT_EQ(list->GetItemControl(2)->GetActiveLookIndex(), LListBoxItem::UnselectedHoverLook);
    EXPECT_EQ(list->GetItemControl(1)->GetActiveLookIndex(), LListBoxItem::UnselectedLook);
}

TEST_F(ListBoxItems, AnItemTakesItsTextOnlyFromItsRecord)
{
    const ListBoxRCPtr list = MakeNumberedList(3);
    const RCPtr<LListBoxItem> item = list->GetItemControl(2);
    // Text set on the control is refused; changing the record's value, as below, is the way to
    // change what the row shows.
    EXPECT_EQ(item->SetText(u"other"), E_FAIL);
    EXPECT_EQ(Narrow(item->GetText()), "2");
    list->SetItemValue(2, CreateStringValue(u"two"));
    EXPECT_EQ(Narrow(item->GetText()), "two");
    EXPECT_EQ(item->GetValue(), 0.0);
    list->SetSelectedIndex(2, -1, true);
    EXPECT_EQ(item->GetValue(), 1.0) << "a selected record gives its item the value 1";
}

TEST_F(ListBoxItems, ItemControlsShowTheListsToolTip)
{
    const ListBoxRCPtr list = MakeNumberedList(3);
    // The pool must exceed the three records, so that the loop also reaches controls that have no
    // record to show.
    ASSERT_GT(list->GetPoolSize(), 3u);
    for (ULONG k = 0; k < list->GetPoolSize(); ++k)
        EXPECT_TRUE(list->GetItemControl(static_cast<LONG>(k))->UsesParentToolTip()) << k;
}

TEST_F(ListBoxItems, LookNamesFollowTheTable)
{
    const ListBoxRCPtr list = MakeNumberedList(1);
    const RCPtr<LListBoxItem> item = list->GetItemControl(0);
    // The selected looks repeat the unselected ones seven places on: 0 and 7 are the plain pair, 6
    // and 13 the disabled pair.
    const std::pair<ULONG, const char*> names[] = {
        {0, "LB_ITEM_UNSELECTED"},          {5, "LB_ITEM_UNSELECTED_ALT_PRESSED"},
        {6, "LB_ITEM_UNSELECTED_DISABLED"}, {7, "LB_ITEM_SELECTED"},
        {13, "LB_ITEM_SELECTED_DISABLED"},
    };
    for (const auto& [index, name] : names)
        EXPECT_EQ(Narrow(item->GetLookName(index)), name);
}

TEST_F(ListBoxItems, MeasuringAnItemOfNoHeightFailsWithTheDefaultRow)
{
    const std::tuple<double, HRESULT, LONG> cases[] = {
        {0, E_FAIL, 14},
        {-3, E_FAIL, 14},
        {18, S_OK, 18},
    };
    for (const auto& [height, result, row] : cases)
    {
        const RCPtr<LListBoxItem> item = CreateAs<LListBoxItem>(ItemTemplateSpec(u"probe", height), mTop);
        ASSERT_TRUE(item);
        // Starting at -1 shows that both outputs are written even when measuring fails.
        LONG margin = -1;
        LONG rowHeight = -1;
        EXPECT_EQ(item->MeasureItem(margin, rowHeight), result) << height;
        EXPECT_EQ(rowHeight, row) << height;
        EXPECT_EQ(margin, static_cast<LONG>(ListItemWidth)) << height;
        item->Close();
    }
}

TEST_F(ListBoxItems, TheEditorShowsWhileTheItemHasTheFocus)
{
    SkinSpec withEditor = ItemTemplateSpec();
    withEditor.children.push_back(Spec(u"editable", ProbeClassName, 0, 0, 60, ListRow, {LColor(0, 0, 0, 1)}));
    const ListBoxRCPtr list = MakeNumberedList(3, ListSpec(10, {withEditor}));
    ASSERT_TRUE(list->IsEditable());
    const RCPtr<LListBoxItem> item = list->GetItemControl(1);
    ASSERT_TRUE(item->HasEditor());
    EXPECT_FALSE(item->GetEditor()->IsShown(false));
    EXPECT_EQ(Narrow(item->GetEditor()->GetText()), "1") << "the editor holds the record's text";
    item->SetFocus(true);
    EXPECT_TRUE(item->GetEditor()->IsShown(false));
    // Focus moving to another row of the same list is enough to hide the editor.
    list->GetItemControl(2)->SetFocus(true);
    EXPECT_FALSE(item->GetEditor()->IsShown(false));
}

TEST_F(ListBoxItems, AnItemWithoutEditorIsPlainAndCannotEdit)
{
    const ListBoxRCPtr list = MakeNumberedList(3);
    const RCPtr<LListBoxItem> item = list->GetItemControl(0);
    EXPECT_FALSE(list->IsEditable());
    EXPECT_FALSE(item->HasEditor());
    // Without an editor child, both edit calls fail rather than falling back to the record.
    EXPECT_EQ(item->SetEditText(u"x"), E_FAIL);
    EXPECT_EQ(item->CommitEdit(), E_FAIL);
}

TEST_F(ListBoxItems, ACommittedEditBecomesTheRecordsValue)
{
    SkinSpec withEditor = ItemTemplateSpec();
    withEditor.children.push_back(Spec(u"editable", ProbeClassName, 0, 0, 60, ListRow, {LColor(0, 0, 0, 1)}));
    const ListBoxRCPtr list = MakeNumberedList(3, ListSpec(10, {withEditor}));
    const RCPtr<LListBoxItem> item = list->GetItemControl(1);
    // The spy must be listening before the commit, or the single notification counted below would
    // be missed.
    Watch(list, {NID_ITEM_EDITED});
    item->GetEditor()->SetText(u"edited");
    EXPECT_EQ(item->CommitEdit(), 1);
    EXPECT_EQ(Narrow(ValueText(list->GetItemValue(1))), "edited");
    EXPECT_EQ(Narrow(item->GetText()), "edited");
    EXPECT_EQ(mSpy->heard.size(), 1u);
}
} // namespace
} // namespace QV::Testing
