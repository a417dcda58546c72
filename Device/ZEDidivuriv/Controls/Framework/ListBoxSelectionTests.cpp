/*
 * Checks list box selection both through direct calls and through simulated mouse and key input.
 * The first fixture adds clicking and notification counting to the shared list fixture; the second
 * places the list in an owner control to exercise drop-down mode. The tests compare the selected
 * set, anchor, caret and heard notifications with expected values. Where notifications matter,
 * Watch has to be called before the action, because the counts come from what the spy has heard.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace QV::Testing
{
namespace
{
constexpr ULONG UpKey = 0x26;
constexpr ULONG ListBoxDownKey = 0x28;
constexpr ULONG ListBoxEnterKey = 0x0d;

// Copies the indices into a set, since the list reuses its vector on the next call and the tests
// care about membership, not order.
std::set<ULONG> Selected(LListBox& list)
{
    const std::vector<ULONG>& indices = list.GetSelectedIndices();
    return std::set<ULONG>(indices.begin(), indices.end());
}

// The middle of the row's item control, in window coordinates of a list at the origin.
PointL RowPoint(int row)
{
    // Adding half a row keeps the point clear of the borders between rows.
    return PointL{20, static_cast<LONG>(row * ListRow + ListRow / 2)};
}

// Sends a key-down event straight to the list without going through the window; OnKeyPress would
// turn down a key release.
LONG PressKey(LListBox& list, ULONG virtualKey, ULONG modifiers = 0)
{
    return list.OnKeyPress(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(virtualKey, true, false, modifiers), 0)));
}

class ListBoxSelection : public ListFixture
{
protected:
    // The button state held by the services is changed before each event, so code that asks for
    // the state and code that reads the event agree. Both halves are needed, because a click on an
    // already selected record in multiple selection acts on the release.
    void PressWith(const PointL& point, ULONG modifiers)
    {
        mServices.buttons |= 1;
        mServices.cursor = point;
        mWindow->OnMouseButton(MouseActionDown, MouseButton::Left, modifiers, point, 0);
        mServices.buttons &= ~1u;
        mWindow->OnMouseButton(MouseActionUp, MouseButton::Left, modifiers, point, 0);
    }
    void ClickRow(int row, ULONG modifiers = 0)
    {
        // The pointer moves first so that the press finds the row already under it.
        MoveTo(RowPoint(row));
        PressWith(RowPoint(row), modifiers);
    }
    // Empties the spy's record after counting, so each call covers only what happened since the
    // last one. Other notifications heard in between are dropped uncounted.
    size_t SelectionChanges()
    {
        size_t changes = 0;
        for (const std::string& entry : mSpy->heard)
            changes += entry.find("NID_SELECTION_CHANGE") != std::string::npos ? 1 : 0;
        mSpy->heard.clear();
        return changes;
    }
};

// One call of SetSelectedIndex with the state before and after it. A rangeEnd of -1 asks for a
// single record, and an anchor of -1 means that the anchor must keep its earlier value.
struct SelectCase
{
    const char* name;
    std::set<ULONG> before;
    LONG index;
    LONG rangeEnd;
    bool exclusive;
    std::set<ULONG> after;
    LONG anchor;
    LONG caret;
    size_t notifications;
};

TEST_F(ListBoxSelection, SelectingAnIndexFollowsTheTable)
{
    // For the second row, 0 and 9 are cleared and 2 to 4 selected, five record changes under one
    // notification. The last row changes no record, yet anchor and caret move, because the early
    // return is only for a single record.
    const SelectCase cases[] = {
        {"exclusive single", {}, 3, -1, true, {3}, 3, 3, 1},
        {"exclusive range replaces", {0, 9}, 2, 4, true, {2, 3, 4}, 2, 4, 1},
        {"exclusive range backwards", {}, 5, 2, true, {2, 3, 4, 5}, 5, 2, 1},
        {"exclusive on the only selected changes nothing", {3}, 3, -1, true, {3}, -1, -1, 0},
        {"exclusive on one of several narrows", {3, 4}, 3, -1, true, {3}, 3, 3, 1},
        {"additive keeps the rest", {0}, 2, 4, false, {0, 2, 3, 4}, 2, 4, 1},
        {"additive on a selected record changes nothing", {0, 3}, 3, -1, false, {0, 3}, -1, -1, 0},
        {"additive over selected records", {2, 3}, 2, 3, false, {2, 3}, 2, 3, 0},
    };
    for (const SelectCase& test : cases)
    {
        const ListBoxRCPtr list = MakeNumberedList(10);
        // SetItemSelection seeds the records without moving anchor or caret, which is why rows
        // that take the early return still expect a caret of -1.
        for (ULONG index : test.before)
            list->SetItemSelection(index, 1.0);
        const LONG anchorBefore = list->GetAnchorIndex();
        Watch(list, {NID_SELECTION_CHANGE});
        EXPECT_EQ(list->SetSelectedIndex(test.index, test.rangeEnd, test.exclusive), test.index) << test.name;
        EXPECT_EQ(Selected(*list), test.after) << test.name;
        EXPECT_EQ(list->GetAnchorIndex(), test.anchor < 0 ? anchorBefore : test.anchor) << test.name;
        EXPECT_EQ(list->GetCaretIndex(), test.caret) << test.name;
        // The count is kept separately from the records, so it is compared with the size of the
        // expected set to show that they agree.
        EXPECT_EQ(list->GetSelectedCount(), static_cast<LONG>(test.after.size())) << test.name;
        EXPECT_EQ(SelectionChanges(), test.notifications) << test.name;
        list->Close();
    }
}

// With three records, 3 is the first index past the end. An index of -1 is refused too, although
// -1 is a valid rangeEnd.
TEST_F(ListBoxSelection, SelectingPastTheCountIsRefused)
{
    const ListBoxRCPtr list = MakeNumberedList(3);
    EXPECT_EQ(list->SetSelectedIndex(3, -1, true), E_INVALIDARG);
    EXPECT_EQ(list->SetSelectedIndex(-1, -1, true), E_INVALIDARG);
    EXPECT_EQ(list->GetSelectedCount(), 0);
}

TEST_F(ListBoxSelection, SelectingScrollsTheCaretIntoView)
{
    const ListBoxRCPtr list = MakeNumberedList(100);
    list->SetSelectedIndex(50, -1, true);
    EXPECT_GE(50, list->GetFirstVisibleIndex());
    EXPECT_GE(list->GetItemControlIndex(50), 0);
    // The record is selected before the list scrolls, so the control that ends up showing it must
    // carry the selected value.
    EXPECT_EQ(list->GetItemControl(list->GetItemControlIndex(50))->GetValue(), 1.0);
}

// Anchor and caret are the ends of an exclusive range selected first; removed is then deselected.
struct DeselectCase
{
    const char* name;
    LONG anchor;
    LONG caret;
    ULONG removed;
    LONG anchorAfter;
    LONG caretAfter;
};

TEST_F(ListBoxSelection, DeselectingMovesAnchorAndCaretToASelectedNeighbour)
{
    // From the range 2 to 5, removing 5 finds 6 unselected and moves the caret to 4, while
    // removing 2 moves the anchor to 3. When 4 is the sole selection nothing remains, so both ends
    // become -1.
    const DeselectCase cases[] = {
        {"the caret moves down", 2, 5, 5, 2, 4},
        {"the anchor moves up to the next", 2, 5, 2, 3, 5},
        {"a middle record moves neither", 2, 5, 3, 2, 5},
        {"anchor and caret together move on", 4, 4, 4, -1, -1},
    };
    for (const DeselectCase& test : cases)
    {
        const ListBoxRCPtr list = MakeNumberedList(10);
        list->SetSelectedIndex(test.anchor, test.caret, true);
        EXPECT_EQ(list->DeselectItem(test.removed), S_OK) << test.name;
        EXPECT_FALSE(list->IsItemSelected(test.removed)) << test.name;
        EXPECT_EQ(list->GetAnchorIndex(), test.anchorAfter) << test.name;
        EXPECT_EQ(list->GetCaretIndex(), test.caretAfter) << test.name;
        list->Close();
    }
}

TEST_F(ListBoxSelection, DeselectingTheCaretWithoutSelectedNeighboursFallsBackToTheAnchor)
{
    const ListBoxRCPtr list = MakeNumberedList(10);
    list->SetSelectedIndex(1, 6, true);
    // Clears 2 to 5 behind the back of anchor and caret, leaving them on 1 and 6. Removing 6 then
    // finds neither 7 nor 5 selected, and the caret goes to the anchor.
    for (ULONG i = 2; i <= 5; ++i)
        list->SetItemSelection(i, 0.0);
    EXPECT_EQ(list->DeselectItem(6), S_OK);
    EXPECT_EQ(list->GetCaretIndex(), 1);
    EXPECT_EQ(list->GetAnchorIndex(), 1);
    EXPECT_EQ(list->DeselectItem(6), S_FALSE) << "not selected";
    EXPECT_EQ(list->DeselectItem(60), S_FALSE) << "past the count";
}

TEST_F(ListBoxSelection, DeselectingTheLoneEndFallsBackToTheLastSelectedRecord)
{
    const ListBoxRCPtr list = MakeNumberedList(10);
    list->SetSelectedIndex(1, -1, true);
    // The additive call puts both anchor and caret on 6 while 1 stays selected. Removing 6
    // therefore has no neighbour and no separate anchor to use, and has to search the records,
    // where 1 is the last one selected.
    list->SetSelectedIndex(6, -1, false);
    ASSERT_EQ(list->GetAnchorIndex(), 6);
    EXPECT_EQ(list->DeselectItem(6), S_OK);
    EXPECT_EQ(list->GetCaretIndex(), 1);
    EXPECT_EQ(list->GetAnchorIndex(), 1);
    EXPECT_EQ(list->DeselectItem(1), S_OK);
    EXPECT_EQ(list->GetCaretIndex(), -1);
    EXPECT_EQ(list->GetSelectedCount(), 0);
}

TEST_F(ListBoxSelection, ClickingTheOnlySelectedItemAgainChangesNothing)
{
    const ListBoxRCPtr list = MakeNumberedList(10);
    Watch(list, {NID_SELECTION_CHANGE});
    ClickRow(2);
    EXPECT_EQ(Selected(*list), std::set<ULONG>{2});
    EXPECT_EQ(SelectionChanges(), 1u);
    // The second click asks for a record that is already the sole selection, so SetSelectedIndex
    // returns early and sends nothing.
    ClickRow(2);
    EXPECT_EQ(Selected(*list), std::set<ULONG>{2});
    EXPECT_EQ(SelectionChanges(), 0u);
    ClickRow(4);
    EXPECT_EQ(Selected(*list), std::set<ULONG>{4});
    EXPECT_EQ(SelectionChanges(), 1u);
}

TEST_F(ListBoxSelection, ShiftClickSelectsTheRangeFromTheAnchorOnly)
{
    const ListBoxRCPtr list = MakeNumberedList(10);
    list->SetMultipleSelection(true);
    list->SetSelectedIndex(8, -1, true);
    // A plain click drops 8 and sets the anchor to 2, from which both Shift clicks then measure
    // their range.
    ClickRow(2);
    ClickRow(5, KeyModifier::Shift);
    EXPECT_EQ(Selected(*list), (std::set<ULONG>{2, 3, 4, 5}));
    EXPECT_EQ(list->GetAnchorIndex(), 2);
    EXPECT_EQ(list->GetCaretIndex(), 5);
    // The range now runs backwards from the anchor to 0, so 3 to 5 must be cleared again.
    ClickRow(0, KeyModifier::Shift);
    EXPECT_EQ(Selected(*list), (std::set<ULONG>{0, 1, 2}));
    EXPECT_EQ(list->GetAnchorIndex(), 2);
}

TEST_F(ListBoxSelection, CtrlClickTogglesInMultipleSelection)
{
    const ListBoxRCPtr list = MakeNumberedList(10);
    list->SetMultipleSelection(true);
    ClickRow(1);
    // Record 3 is not selected, so the press adds it and the release must not take it away again.
    ClickRow(3, KeyModifier::Ctrl);
    EXPECT_EQ(Selected(*list), (std::set<ULONG>{1, 3}));
    // Record 1 is already selected, so the press waits and it is the release that deselects it.
    ClickRow(1, KeyModifier::Ctrl);
    EXPECT_EQ(Selected(*list), (std::set<ULONG>{3}));
}

TEST_F(ListBoxSelection, InAnotherModeEveryClickToggles)
{
    const ListBoxRCPtr list = MakeNumberedList(10);
    list->SetMultipleSelection(true);
    // In any selection mode but 1 the modifiers are not looked at, and a plain click adds or
    // removes its record.
    list->SetSelectionMode(0);
    ClickRow(1);
    ClickRow(3);
    EXPECT_EQ(Selected(*list), (std::set<ULONG>{1, 3}));
    ClickRow(3);
    EXPECT_EQ(Selected(*list), (std::set<ULONG>{1}));
}

TEST_F(ListBoxSelection, UpAndDownMoveTheCaretAndStartWithoutOne)
{
    const ListBoxRCPtr list = MakeNumberedList(5);
    // The key counts as used even though there is no record to go to.
    EXPECT_EQ(PressKey(*list, UpKey), 0);
    EXPECT_EQ(Selected(*list), std::set<ULONG>{}) << "Up without a caret selects nothing";
    EXPECT_EQ(PressKey(*list, ListBoxDownKey), 0);
    EXPECT_EQ(Selected(*list), std::set<ULONG>{0}) << "Down without a caret starts at the first record";
    PressKey(*list, ListBoxDownKey);
    PressKey(*list, ListBoxDownKey);
    EXPECT_EQ(Selected(*list), std::set<ULONG>{2});
    PressKey(*list, UpKey);
    EXPECT_EQ(Selected(*list), std::set<ULONG>{1});
    // A result of 1 tells the caller that the list has no use for the key.
    EXPECT_EQ(PressKey(*list, u'x'), 1) << "other keys go on";
}

// Down without a caret would start at record 0, which does not exist here, so the search ends at
// once with -1 and the caret stays unset.
TEST_F(ListBoxSelection, UpAndDownInAnEmptyListSelectNothing)
{
    const ListBoxRCPtr list = MakeList();
    PressKey(*list, ListBoxDownKey);
    PressKey(*list, UpKey);
    EXPECT_EQ(list->GetSelectedCount(), 0);
    EXPECT_EQ(list->GetCaretIndex(), -1);
}

TEST_F(ListBoxSelection, ShiftDownExtendsFromTheAnchorInMultipleSelection)
{
    const ListBoxRCPtr list = MakeNumberedList(6);
    list->SetMultipleSelection(true);
    list->SetSelectedIndex(1, -1, true);
    // The first press selects 1 to 2 and the second 1 to 3, each time from the anchor at 1.
    PressKey(*list, ListBoxDownKey, KeyModifier::Shift);
    PressKey(*list, ListBoxDownKey, KeyModifier::Shift);
    EXPECT_EQ(Selected(*list), (std::set<ULONG>{1, 2, 3}));
}

TEST_F(ListBoxSelection, EnterActivatesTheCaret)
{
    const ListBoxRCPtr list = MakeNumberedList(6);
    Watch(list, {NID_ITEM_ACTIVATED});
    PressKey(*list, ListBoxEnterKey);
    EXPECT_TRUE(mSpy->heard.empty()) << "no caret, nothing to activate";
    list->SetSelectedIndex(2, -1, true);
    PressKey(*list, ListBoxEnterKey);
    EXPECT_EQ(mSpy->heard, (std::vector<std::string>{"list NID_ITEM_ACTIVATED -"}));
    // An index equal to the count is past the end, and ActivateItem answers with the count, here
    // 6.
    EXPECT_EQ(list->ActivateItem(6), 6);
}

TEST_F(ListBoxSelection, ARightPressReportsItsRecord)
{
    const ListBoxRCPtr list = MakeNumberedList(6);
    list->EnsureItemVisible(0);
    Watch(list, {NID_ITEM_RIGHT_CLICK});
    MoveTo(RowPoint(3));
    mWindow->OnMouseButton(MouseActionDown, MouseButton::Right, 0, RowPoint(3), 0);
    // The release must add no second report, as the list answers the right button on the press
    // alone.
    mWindow->OnMouseButton(MouseActionUp, MouseButton::Right, 0, RowPoint(3), 0);
    ASSERT_EQ(mSpy->heard.size(), 1u);
    // Only the start of the entry is compared, because this notification carries the record index
    // as a parameter and text may follow the name.
    EXPECT_EQ(mSpy->heard[0].rfind("list NID_ITEM_RIGHT_CLICK", 0), 0u);
}

TEST_F(ListBoxSelection, AClickHandedToTheControlNowShowingItsRecordTakesThePointerAlong)
{
    // The tenth row is cut off: clicking it scrolls the list one row up.
    const ListBoxRCPtr list = MakeNumberedList(30, ListSpec(9.5));
    // A client area away from the screen's origin, with different x and y, shows whether the
    // offset is added and to the right axis.
    mServices.client.x = 300;
    mServices.client.y = 200;
    const PointL point{24, static_cast<LONG>(9 * ListRow + 3)};
    // Holding a reference to the pressed control allows its position to be compared with that of
    // its successor after the list has scrolled.
    const RCPtr<LListBoxItem> pressed = list->GetItemControl(9);
    MoveTo(point);
    mServices.buttons |= 1;
    mWindow->OnMouseButton(MouseActionDown, MouseButton::Left, 0, point, 0);
    EXPECT_EQ(Selected(*list), std::set<ULONG>{9});
    ASSERT_EQ(list->GetFirstVisibleIndex(), 1);
    const RCPtr<LListBoxItem> now = list->GetItemControl(list->GetItemControlIndex(9));
    ASSERT_NE(now.Get(), pressed.Get());
    EXPECT_EQ(mWindow->GetHoverControl().Get(), now.Get());
    const PointD moved(now->GetRootPosition().x - pressed->GetRootPosition().x,
                       now->GetRootPosition().y - pressed->GetRootPosition().y);
    // The expected cursor is client origin plus pressed point plus the distance between the two
    // controls, both measured after the scroll as HandPressTo does. The check on moved.y below
    // pins that distance to one row upwards.
    EXPECT_EQ(mFactory.mShell.mCursorX, 300 + point.x + static_cast<LONG>(moved.x));
    EXPECT_EQ(mFactory.mShell.mCursorY, 200 + point.y + static_cast<LONG>(moved.y));
    EXPECT_EQ(moved.y, -ListRow);
    // The button is let go at the end so that the press does not outlast the test.
    mServices.buttons &= ~1u;
    mWindow->OnMouseButton(MouseActionUp, MouseButton::Left, 0, point, 0);
}

// The control that drops a list down.
class DropDownOwnerDouble : public LControl, public IDropDownOwner
{
public:
    // Implementing IDropDownOwner is what matters here: the list looks for that interface on its
    // parent before a release outside the records may close it.
    DropDownOwnerDouble(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

protected:
    ~DropDownOwnerDouble() override = default;
};

class ListBoxDropDown : public ListBoxSelection
{
protected:
    ListBoxDropDown()
    {
        // The class has to be registered before DropDownList asks for a control of that name.
        mFactory.mFactory->RegisterControlClass(u"Test.DropDownOwner", &LControl::Create<DropDownOwnerDouble>);
    }
    // An owner 110 by 150 holding the list at its top left; the owner's bounds cover the list.
    ListBoxRCPtr DropDownList(ULONG records)
    {
        SkinSpec owner = Spec(u"owner", u"Test.DropDownOwner", 0, 0, 110, 150, {LColor(1, 1, 1, 1)});
        owner.children.push_back(ListSpec());
        const ControlRCPtr made = Create(owner, mTop);
        // The list is created as a child of the owner and found by name; the cast gives null if
        // the child is of another type.
        ListBoxRCPtr list(dynamic_cast<LListBox*>(made->GetChild(u"list").Get()));
        std::vector<ConstRCPtr<LTaggableObject>> values;
        for (ULONG i = 0; i < records; ++i)
            values.push_back(CreateStringValue(WideString::Format(u"%u", i)));
        // Each value is the text of its own index, so record 3 reads "3".
        list->SetItems(&values);
        list->SetDropDownMode(true);
        return list;
    }
    // Calls the handler directly with a point in the list's own coordinates, so no press, hover or
    // window routing takes part.
    LONG Release(LListBox& list, double x, double y)
    {
        return list.OnLeftButtonUp(
            *LMouseButtonParam::Create(MouseButton::Left, static_cast<LONG>(x), static_cast<LONG>(y), 0, false, 0, 0));
    }
};

TEST_F(ListBoxDropDown, HoverSelectsWithoutNotifying)
{
    const ListBoxRCPtr list = DropDownList(5);
    // The hover notification is watched as well, but SelectionChanges counts only the selection
    // ones, which drop-down mode holds back.
    Watch(list, {NID_SELECTION_CHANGE, NID_ITEM_HOVER_CONDITION_CHANGE});
    MoveTo(RowPoint(3));
    EXPECT_EQ(Selected(*list), std::set<ULONG>{3});
    EXPECT_EQ(SelectionChanges(), 0u);
    MoveTo(RowPoint(1));
    EXPECT_EQ(Selected(*list), std::set<ULONG>{1});
}

TEST_F(ListBoxDropDown, DraggingOffEveryItemClearsTheSelection)
{
    const ListBoxRCPtr list = DropDownList(3);
    MoveTo(RowPoint(1));
    mServices.buttons |= 1;
    mWindow->OnMouseButton(MouseActionDown, MouseButton::Left, 0, RowPoint(1), 0);
    MoveTo(RowPoint(2));
    // A small further move inside row 2 must leave that record selected.
    MoveTo(PointL{21, RowPoint(2).y + 1});
    EXPECT_EQ(Selected(*list), std::set<ULONG>{2});
    // Row 7 lies below the three records, so no item is found at the point and the whole selection
    // is cleared.
    MoveTo(RowPoint(7));
    EXPECT_EQ(list->GetSelectedCount(), 0) << "below the records the pressed pointer selects none";
    mServices.buttons &= ~1u;
}

TEST_F(ListBoxDropDown, AReleaseOutsideTheOwnerHidesTheList)
{
    const ListBoxRCPtr list = DropDownList(3);
    // This point is below the records but still within the owner's height of 150, so the list
    // stays open.
    Release(*list, 20, 7 * ListRow);
    EXPECT_TRUE(list->IsShown(false)) << "over the owner it stays open";
    // The list now starts at y 20 in the owner, so a release at its own y 135 is 155 for the
    // owner, past the height of 150. Without the conversion 135 would count as inside.
    list->SetBounds(PointD(0, 20), PointD(110, 140));
    Release(*list, 20, 135);
    EXPECT_FALSE(list->IsShown(false));
}

TEST_F(ListBoxDropDown, AReleaseOverARecordActivatesItAndCloses)
{
    const ListBoxRCPtr list = DropDownList(3);
    Watch(list, {NID_ITEM_ACTIVATED});
    // Three below the top of row 1 is well inside that record. ActivateItem hides the list before
    // it notifies, and the spy must still hear of the activation.
    Release(*list, 20, ListRow + 3);
    EXPECT_EQ(mSpy->heard, (std::vector<std::string>{"list NID_ITEM_ACTIVATED -"}));
    EXPECT_FALSE(list->IsShown(false));
}
} // namespace
} // namespace QV::Testing
