/*
 * Drives combo boxes of four kinds through their public calls and through simulated typing, clicks
 * and keys, then compares the chosen index, the shown text and the notifications a spy has heard.
 * A box is made from a skin by the ComboFixture helpers, and its items are named "a", "b", "c" and
 * so on, so an expected text gives away the expected index. Counting begins at Watch: a choice
 * made as preparation comes before it, and the step under test after it. Most tests pair a call
 * that changes the choice with one that must leave it alone.
 */
#include "Device/ZEDidivuriv/ControlBase/BitmapPartService.h"
#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboView.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
// The dynamic_cast also accepts classes derived from T. A positive answer for a base class
// therefore does not rule out a derived one, which is why the first two table entries also demand
// that the control is not an LCheckedComboBox.
template <class T> bool Is(const ControlRCPtr& control)
{
    return dynamic_cast<T*>(control.Get()) != nullptr;
}

TEST(ComboBoxClasses, EveryNameCreatesItsClass)
{
    struct Case
    {
        const char16_t* name;
        bool (*is)(const ControlRCPtr&);
    };
    const Case cases[] = {
        {u"Framework.ComboBox",
         [](const ControlRCPtr& c) { return Is<LComboBox>(c) && !Is<LCheckedComboBox>(c); }},
        {u"Framework.ComboTextBox",
         [](const ControlRCPtr& c) { return Is<LComboBox>(c) && !Is<LCheckedComboBox>(c); }},
        {u"Framework.CheckedComboBox", &Is<LCheckedComboBox>},
        {u"Framework.ComboBoxWithIcons", &Is<LCheckedComboBox>},
        {u"Framework.ComboView", &Is<LComboView>},
    };
    ControlFactoryFixture kit;
    // The names can be created only once the factory knows the classes, so registration comes
    // before the first Create and a failure ends the test at once.
    ASSERT_EQ(RegisterFrameworkControls(*kit.mFactory), S_OK);
    for (const Case& c : cases)
    {
        const ControlRCPtr made = kit.Create({.name = u"made", .className = c.name});
        ASSERT_TRUE(made) << WideString(c.name).ToNarrow().GetBuffer();
        EXPECT_TRUE(c.is(made)) << WideString(c.name).ToNarrow().GetBuffer();
        // Each round reuses the name "made", so the control is closed before the next one is
        // created.
        made->Close();
    }
}

class ComboBoxChoosing : public ComboFixture
{
};

TEST_F(ComboBoxChoosing, ChoosingShowsTheItemsTextAndAnnouncesOnlyAChange)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5);
    Watch(combo, {NID_SELECTION_CHANGE});
    // Index 2 of "a" to "e" is "c". The return value is the index that is chosen afterwards, not a
    // status code.
    EXPECT_EQ(combo->SetSelectedIndex(2), 2);
    EXPECT_EQ(TextOfControl(*combo), "c");
    EXPECT_EQ(Heard("combo", "NID_SELECTION_CHANGE"), 1u);
    EXPECT_EQ(combo->SetSelectedIndex(2), 2);
    EXPECT_EQ(Heard("combo", "NID_SELECTION_CHANGE"), 1u) << "the current index again sends nothing";
    // Clearing drops the selection in the list as well as in the box, but neither the text nor the
    // count of notifications moves.
    EXPECT_EQ(combo->SetSelectedIndex(-1), -1);
    EXPECT_EQ(combo->GetSelectedIndex(), -1);
    EXPECT_EQ(combo->GetListBox()->GetSelectedCount(), 0);
    EXPECT_EQ(TextOfControl(*combo), "c") << "clearing keeps the text";
    EXPECT_EQ(Heard("combo", "NID_SELECTION_CHANGE"), 1u) << "clearing sends nothing";
    // Five items have the indexes 0 to 4, so 9 is refused and -1 comes back.
    EXPECT_EQ(combo->SetSelectedIndex(9), -1) << "past the items";
}

TEST_F(ComboBoxChoosing, InsertingBeforeTheChosenItemKeepsItChosen)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5);
    combo->SetSelectedIndex(2);
    Watch(combo, {NID_SELECTION_CHANGE});
    // The new item takes index 0 and pushes "c" from 2 to 3. The index follows the item: the
    // choice itself has not changed, so nothing is announced.
    EXPECT_EQ(combo->InsertItem(0, CreateStringValue(u"new")), 0);
    EXPECT_EQ(combo->GetSelectedIndex(), 3);
    EXPECT_EQ(TextOfControl(*combo), "c");
    // There are six items now, and an insertion at 5 lies behind the chosen index 3, which
    // therefore stays.
    EXPECT_EQ(combo->InsertItem(5, CreateStringValue(u"after")), 5);
    EXPECT_EQ(combo->GetSelectedIndex(), 3);
    EXPECT_EQ(Heard("combo", "NID_SELECTION_CHANGE"), 0u);
    EXPECT_EQ(combo->InsertItem(0, nullptr), E_INVALIDARG);
    // An index far past the seven items is refused, not moved to the end.
    EXPECT_EQ(combo->InsertItem(99, CreateStringValue(u"far")), E_INVALIDARG);
}

TEST_F(ComboBoxChoosing, AnAddedItemOfTheShownTextIsChosenWhenNoneIs)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(2);
    // Gives the box a text that no item has, so that nothing is chosen and the items added next
    // can be matched against it.
    combo->ChangeText(u"Third", true);
    EXPECT_EQ(combo->AddItemText(u"third"), 2);
    EXPECT_EQ(combo->GetSelectedIndex(), -1) << "the case differs";
    // "third" has already taken index 2 without a match. "Third" lands at 3 and equals the shown
    // text exactly, so adding it also chooses it.
    EXPECT_EQ(combo->AddItemText(u"Third"), 3);
    EXPECT_EQ(combo->GetSelectedIndex(), 3);
}

TEST_F(ComboBoxChoosing, ShrinkingPastTheChosenItemClearsTheChoice)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(6);
    combo->SetSelectedIndex(4);
    Watch(combo, {NID_SELECTION_CHANGE});
    // Going from six items to two removes indexes 2 to 5, and the chosen 4 with them. Such a loss
    // is silent, as is clearing by SetSelectedIndex(-1).
    EXPECT_EQ(combo->SetItemCount(2), 2);
    EXPECT_EQ(combo->GetSelectedIndex(), -1);
    EXPECT_EQ(Heard("combo", "NID_SELECTION_CHANGE"), 0u);

    const ComboBoxRCPtr other = MakeComboWithItems(6);
    other->SetSelectedIndex(1);
    // The same cut with item 1 chosen: 1 is below the new count of 2, so the choice survives.
    other->SetItemCount(2);
    EXPECT_EQ(other->GetSelectedIndex(), 1) << "a choice within the new count stays";
}

TEST_F(ComboBoxChoosing, NewItemsChooseTheOneShowingTheBoxsText)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(3);
    combo->SetSelectedIndex(1);
    ASSERT_EQ(TextOfControl(*combo), "b");
    // The box still shows "b" from the old items. "B" at index 1 comes first but differs in case,
    // so the match is "b" at index 2; replacing the items compares more strictly than SetText
    // does.
    EXPECT_EQ(combo->SetItemsFromCollection({u"x", u"B", u"b"}), S_OK);
    EXPECT_EQ(combo->GetSelectedIndex(), 2) << "exactly the shown text";
    EXPECT_EQ(combo->SetItemsFromCollection({u"x", u"y"}), S_OK);
    EXPECT_EQ(combo->GetSelectedIndex(), -1);
    EXPECT_EQ(combo->SetItems(nullptr), E_INVALIDARG);
}

TEST_F(ComboBoxChoosing, RenamingTheChosenItemShowsTheNewText)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(3);
    combo->SetSelectedIndex(1);
    // The box shows a copy of the chosen item's text, so renaming item 1 must refresh it, while
    // renaming item 0 below must not.
    EXPECT_EQ(combo->SetItemText(1, u"bee"), S_OK);
    EXPECT_EQ(TextOfControl(*combo), "bee");
    EXPECT_EQ(combo->SetItemText(0, u"ay"), S_OK);
    EXPECT_EQ(TextOfControl(*combo), "bee");
    // Three items allow the indexes 0 to 2, so 3 is the first one too high and -1 the first one
    // too low.
    EXPECT_EQ(combo->SetItemText(3, u"out"), E_INVALIDARG);
    EXPECT_EQ(combo->SetItemText(-1, u"out"), E_INVALIDARG);
}

TEST_F(ComboBoxChoosing, SettingTheTextChoosesTheItemOfThatText)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(3);
    // "C" finds "c" at index 2. A text that matches no item is still accepted, and only the choice
    // is cleared.
    EXPECT_EQ(combo->SetText(u"C"), S_OK);
    EXPECT_EQ(combo->GetSelectedIndex(), 2) << "without regard to case";
    EXPECT_EQ(combo->SetText(u"nothing"), S_OK);
    EXPECT_EQ(combo->GetSelectedIndex(), -1);
    // Setting the text that is already there succeeds with S_FALSE, so a caller can tell that
    // nothing changed.
    EXPECT_EQ(combo->SetText(u"nothing"), S_FALSE);
}

TEST_F(ComboBoxChoosing, TheStringTablesItemsAndTheInitialIndexAreTaken)
{
    ComboSkin skin;
    skin.items = 4;
    // The skin carries the initial index as text, and the box has to turn it into a number.
    skin.params = {{u"INITIAL_SELECTED_INDEX", u"2"}};
    const ComboBoxRCPtr combo = MakeCombo(skin);
    ASSERT_TRUE(combo);
    EXPECT_EQ(ItemTexts(*combo->GetListBox()), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(combo->GetInitialSelectedIndex(), 2);
    EXPECT_EQ(combo->GetSelectedIndex(), 2);
    EXPECT_EQ(TextOfControl(*combo), "c");

    // With four items 7 is out of range: the box is still made, but starts with no choice and an
    // empty text instead of falling back to the first item.
    skin.params = {{u"INITIAL_SELECTED_INDEX", u"7"}};
    const ComboBoxRCPtr outside = MakeCombo(skin);
    EXPECT_EQ(outside->GetSelectedIndex(), -1);
    EXPECT_EQ(TextOfControl(*outside), "");

    skin.params = {};
    EXPECT_EQ(MakeCombo(skin)->GetSelectedIndex(), 0) << "the first item by default";
}

// Fixture for boxes whose text can be edited. The inner text box and the combo box hold the text
// between them, so the tests read the inner one where it matters that both agree.
class ComboTextBox : public ComboFixture
{
protected:
    // Every box starts with item 0 of three chosen, so a typed text that matches another item, or
    // none, has to move the index away from 0.
    ComboBoxRCPtr MakeEditable(bool addTypedText)
    {
        const ComboBoxRCPtr combo =
            MakeComboWithItems(3, {.className = u"Framework.ComboTextBox", .textBox = true});
        combo->SetAddTypedText(addTypedText);
        combo->SetSelectedIndex(0);
        return combo;
    }
    // The user types the text into the box and it is validated.
    static void Type(LComboBox& combo, const WideString& text)
    {
        combo.GetTextBox()->ReplaceText(text, false);
        // The tests look at the choice only after this call, which commits the replaced text.
        combo.GetTextBox()->Validate();
    }
};

TEST_F(ComboTextBox, TypedTextChoosesTheItemOfThatTextWithoutRegardToCase)
{
    const ComboBoxRCPtr combo = MakeEditable(false);
    // "B" matches "b" at index 1, and the text box then shows the item's own spelling instead of
    // what was typed.
    Type(*combo, u"B");
    EXPECT_EQ(combo->GetSelectedIndex(), 1);
    EXPECT_EQ(TextOfControl(*combo->GetTextBox()), "b");
}

TEST_F(ComboTextBox, TypedTextIsAddedAsAnItemOnlyWithTheFlag)
{
    // One way of treating an unknown text: the flag, then the index, the item count and the number
    // of selection changes expected after typing.
    struct Case
    {
        bool add;
        LONG chosen;
        size_t count;
        size_t changes;
    };
    // With the flag "new" is appended as the fourth item, so index 3 is chosen, the count is 4 and
    // one change from 0 to 3 is announced. Without it the count stays 3 and the choice is cleared
    // to -1, which sends nothing.
    const Case cases[] = {{true, 3, 4, 1}, {false, -1, 3, 0}};
    for (const Case& test : cases)
    {
        const ComboBoxRCPtr combo = MakeEditable(test.add);
        // What the box closed before had to say is not this one's.
        mSpy->heard.clear();
        Watch(combo, {NID_SELECTION_CHANGE, NID_TEXTBOX_VALIDATED});
        Type(*combo, u"new");
        EXPECT_EQ(combo->GetSelectedIndex(), test.chosen) << test.add;
        EXPECT_EQ(combo->GetListBox()->GetItemCount(), test.count) << test.add;
        EXPECT_EQ(Heard("combo", "NID_SELECTION_CHANGE"), test.changes) << test.add;
        EXPECT_EQ(Heard("combo", "NID_TEXTBOX_VALIDATED"), 1u) << "passed on";
        mSpy->heard.clear();
        // Heard tells senders apart by name and both rounds' boxes are called "combo", so the
        // first is closed before the second is made.
        combo->Close();
    }
}

TEST_F(ComboTextBox, SettingTheTextFillsTheBoxAndChoosesTheItem)
{
    const ComboBoxRCPtr combo = MakeEditable(true);
    combo->SetText(u"c");
    EXPECT_EQ(combo->GetSelectedIndex(), 2);
    EXPECT_EQ(TextOfControl(*combo->GetTextBox()), "c");
    // No item has this text and the flag is on, so SetText appends it at index 3 and chooses it,
    // just as typing would.
    combo->SetText(u"fresh");
    EXPECT_EQ(ItemTexts(*combo->GetListBox()).back(), "fresh");
    EXPECT_EQ(combo->GetSelectedIndex(), 3);
}

TEST_F(ComboTextBox, TheInitialItemShowsInTheTextBox)
{
    ComboSkin skin;
    skin.className = u"Framework.ComboTextBox";
    skin.items = 3;
    skin.textBox = true;
    skin.params = {{u"INITIAL_SELECTED_INDEX", u"1"}};
    const ComboBoxRCPtr combo = MakeCombo(skin);
    // Guards the next check: the text of item 1 can be expected in the text box only if that item
    // really was chosen while the box was being made.
    ASSERT_EQ(combo->GetSelectedIndex(), 1);
    EXPECT_EQ(TextOfControl(*combo->GetTextBox()), "b");
}

TEST_F(ComboTextBox, TheTextCanBeMadeReadOnlyOnlyWithATextBox)
{
    const ComboBoxRCPtr combo = MakeEditable(false);
    EXPECT_EQ(combo->SetTextReadOnly(true), S_OK);
    EXPECT_TRUE(combo->GetTextBox()->IsReadOnly());
    // A box without a text box has nothing to make read only and answers E_FAIL.
    EXPECT_EQ(MakeComboWithItems(2)->SetTextReadOnly(true), E_FAIL);
}

class ComboBoxParts : public ComboFixture
{
};

TEST_F(ComboBoxParts, ABoxWithoutAListFailsItsOperationsAndSurvivesInput)
{
    // The box is built from a bare spec with no child parts, so it has neither a list nor a text
    // box to work on.
    const ComboBoxRCPtr combo(dynamic_cast<LComboBox*>(
        Create(Spec(u"bare", u"Framework.ComboBox", 10, 10, 50, 20, ComboLookColours()), mTop).Get()));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->ShowDropDown(true), E_FAIL);
    EXPECT_FALSE(combo->IsDropDownShown());
    EXPECT_EQ(combo->SetItemCount(3), E_FAIL);
    EXPECT_EQ(combo->InsertItem(0, CreateStringValue(u"x")), E_FAIL);
    // With no list there are no items, so even index 0 counts as a wrong argument here, where the
    // operations on the whole list answer E_FAIL.
    EXPECT_EQ(combo->SetItemText(0, u"x"), E_INVALIDARG);
    EXPECT_EQ(combo->SetSelectedIndex(0), -1);
    EXPECT_EQ(combo->SetItemsFromCollection({u"x"}), E_FAIL);
    EXPECT_FALSE(combo->GetItemValue(0));
    // The text belongs to the box and not to the list, so it can still be set.
    EXPECT_EQ(combo->SetText(u"x"), S_OK);
    EXPECT_EQ(combo->PostInitialize(), E_FAIL);
    // Neither the click nor the key has an item to choose, so both must pass without effect.
    ClickOn(*combo);
    Key(0x28);
    EXPECT_EQ(combo->GetSelectedIndex(), -1);
}

TEST_F(ComboBoxParts, TheListIsAtLeastAsWideAsTheBoxAndARowHigh)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(3);
    LayoutLimit minimum;
    LayoutLimit maximum;
    // Axis 0 is the width and axis 1 the height. Only the lower limits are compared: the box's
    // width across and one row down.
    ASSERT_EQ(combo->GetListBox()->GetSizeParams(0, minimum, maximum), S_OK);
    EXPECT_EQ(minimum.absOffset, ComboWidth);
    ASSERT_EQ(combo->GetListBox()->GetSizeParams(1, minimum, maximum), S_OK);
    EXPECT_EQ(minimum.absOffset, ListRow);
}

TEST_F(ComboBoxParts, LooksAreNamedForTheirStates)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(2);
    const CheckedComboBoxRCPtr checked =
        MakeCombo<LCheckedComboBox>({.className = u"Framework.CheckedComboBox", .checked = true});
    ASSERT_TRUE(checked);
    // One look index with the name expected from a plain combo box and from a checked one.
    struct Case
    {
        ULONG index;
        const char* combo;
        const char* checked;
    };
    // Indexes 0 to 6 are the looks both kinds share. The checked box repeats them from 7 on for
    // its signaled state, so 13 is 6 + 7, the disabled one. A plain box has only a numbered name
    // for 7 and 13, and 14 lies beyond both sets.
    const Case cases[] = {
        {0, "COMBO_CLOSED", "CHECKED_COMBO_CLOSED"},
        {3, "COMBO_CLOSED_HOVER_FOCUSED", "CHECKED_COMBO_CLOSED_HOVER_FOCUSED"},
        {5, "COMBO_OPEN_HOVER_FOCUSED", "CHECKED_COMBO_OPEN_HOVER_FOCUSED"},
        {6, "COMBO_DISABLED", "CHECKED_COMBO_DISABLED"},
        {7, "Look Index 07:", "CHECKED_COMBO_SIGNALED_CLOSED"},
        {13, "Look Index 13:", "CHECKED_COMBO_SIGNALED_DISABLED"},
        {14, "Undefined Look Index 14:", "Undefined Look Index 14:"},
    };
    for (const Case& test : cases)
    {
        // The names are turned into std::string so that their characters are compared, not the
        // addresses of two buffers.
        EXPECT_EQ(std::string(combo->GetLookName(test.index).ToNarrow().GetBuffer()), test.combo);
        EXPECT_EQ(std::string(checked->GetLookName(test.index).ToNarrow().GetBuffer()), test.checked);
    }
}

// Fixture for boxes with a check box and a list of checkable items. The tests find the check box
// summing up all items when it has three states, and following the chosen item when made with 0.
class CheckedCombo : public ComboFixture
{
protected:
    CheckedComboBoxRCPtr MakeChecked(int states, int items = 3)
    {
        return MakeComboWithItems<LCheckedComboBox>(
            items, {.className = u"Framework.CheckedComboBox", .checked = true, .checkStates = states});
    }
};

TEST_F(CheckedCombo, AThreeStateBoxShowsNoneSomeOrAllItemsChecked)
{
    const CheckedComboBoxRCPtr combo = MakeChecked(3);
    ASSERT_TRUE(combo);
    // The three states need a multi-state button, as the middle value 0.5 has to be told from off
    // and on.
    ASSERT_TRUE(dynamic_cast<LMultiStateButton*>(combo->GetCheckBox().Get()));
    const RCPtr<LButton>& box = combo->GetCheckBox();
    EXPECT_EQ(box->GetValue(), 0.0);
    // 0.5 means some and is not a proportion: one of three gives it, and so do two of three
    // further down. Only three of three gives 1.0.
    combo->SetItemChecked(0, true);
    EXPECT_EQ(box->GetValue(), 0.5);
    combo->SetItemChecked(1, true);
    combo->SetItemChecked(2, true);
    EXPECT_EQ(box->GetValue(), 1.0);
    combo->SetItemChecked(1, false);
    EXPECT_EQ(box->GetValue(), 0.5);
    combo->SetItemChecked(0, false);
    combo->SetItemChecked(2, false);
    EXPECT_EQ(box->GetValue(), 0.0);
}

TEST_F(CheckedCombo, TheSignaledLooksShowFromTheFirstCheck)
{
    const CheckedComboBoxRCPtr combo = MakeChecked(0);
    const LONG plain = combo->GetActiveLookIndex();
    // The starting look has to be an unsignaled one, or adding the offset to it would prove
    // nothing.
    ASSERT_LT(plain, LCheckedComboBox::SignaledOffset);
    combo->SetItemChecked(1, true);
    EXPECT_EQ(combo->GetActiveLookIndex(), plain + LCheckedComboBox::SignaledOffset);
    // The offset is added once for having checks at all, not once for each: a second checked item
    // leaves the index as it was.
    combo->SetItemChecked(2, true);
    EXPECT_EQ(combo->GetActiveLookIndex(), plain + LCheckedComboBox::SignaledOffset);
    combo->SetItemChecked(1, false);
    combo->SetItemChecked(2, false);
    EXPECT_EQ(combo->GetActiveLookIndex(), plain);
}

TEST_F(CheckedCombo, TheListsCheckChangesAreMirroredAndPassedOn)
{
    const CheckedComboBoxRCPtr combo = MakeChecked(3);
    Watch(combo, {NID_ITEM_CHECK_CHANGE});
    const CheckedListBoxRCPtr list = combo->GetCheckedList();
    // The list is changed directly, behind the box's back, and its notification is then sent by
    // hand. The box has to read the list anew on hearing it; hearing exactly one afterwards shows
    // that it passes this one on and adds none.
    list->SetItemChecked(0, true);
    list->Distribute(LNotification::Create(NID_ITEM_CHECK_CHANGE));
    EXPECT_EQ(combo->GetCheckBox()->GetValue(), 0.5);
    EXPECT_GE(combo->GetActiveLookIndex(), LCheckedComboBox::SignaledOffset);
    EXPECT_EQ(Heard("combo", "NID_ITEM_CHECK_CHANGE"), 1u);
}

TEST_F(CheckedCombo, ChoosingAnItemShowsItsCheck)
{
    const CheckedComboBoxRCPtr combo = MakeChecked(0);
    combo->SetItemChecked(1, true);
    // Item 1 is checked and item 0 is not, so moving the choice between them moves the value from
    // 1.0 to 0.0 although no check changes.
    combo->SetSelectedIndex(1);
    EXPECT_EQ(combo->GetCheckBox()->GetValue(), 1.0);
    combo->SetSelectedIndex(0);
    EXPECT_EQ(combo->GetCheckBox()->GetValue(), 0.0);
    // This was the last check, so the signaled looks end even though the item is not the chosen
    // one.
    combo->SetItemChecked(1, false);
    EXPECT_LT(combo->GetActiveLookIndex(), LCheckedComboBox::SignaledOffset);
    EXPECT_EQ(combo->SetItemCount(1), 1);
    EXPECT_EQ(combo->GetSelectedIndex(), 0);
}

TEST_F(CheckedCombo, TheCheckBoxShowsTheChosenItemsIcon)
{
    const CheckedComboBoxRCPtr combo = MakeChecked(0);
    LBitmapPartService service;
    // A solid 8 by 8 bitmap is enough, since the test asks only whether an image is there.
    const ConstRCPtr<IPartBitmap> icon = service.ApplyColorizer(
        LColorizer::CreateAnonymous(LColorizer::Solid, LColor(1, 0, 0, 1), LColor(), 0, 0, 0, 0), 1.0f, {8, 8},
        nullptr, nullptr);
    ASSERT_TRUE(icon);
    ASSERT_EQ(combo->GetCheckedList()->SetItemIcon(1, icon), S_OK);
    const RCPtr<LButton>& box = combo->GetCheckBox();
    // Checked before it is chosen, so that the value is 1.0 by the time the choice is cleared at
    // the end.
    combo->SetItemChecked(1, true);
    combo->SetSelectedIndex(1);
    // The icon has to be in every look, or it would vanish as soon as the check box changed its
    // state.
    for (ULONG look = 0; look < box->GetLookCount(); ++look)
        EXPECT_TRUE(box->GetLookAt(static_cast<LONG>(look))->GetClientImage()) << look;
    combo->SetSelectedIndex(-1);
    EXPECT_FALSE(box->GetLookAt(0)->GetClientImage()) << "no item, no icon";
    EXPECT_EQ(box->GetValue(), 1.0) << "the check stays as it was";
}

// A check box made read only, as an owner makes it when the box only shows the chosen item's icon
// or check, takes no keys and shows no focus: the combo box holds the focus in its place, shows
// its focused look and opens on Down.
TEST_F(CheckedCombo, AReadOnlyCheckBoxLeavesTheFocusAndItsKeysToTheBox)
{
    const CheckedComboBoxRCPtr combo = MakeChecked(0);
    const RCPtr<LButton>& box = combo->GetCheckBox();
    ASSERT_EQ(combo->SetFocus(true), S_OK);
    ASSERT_TRUE(box->HasFocus()) << "a check box that checks takes the focus";
    box->SetReadOnly(true);
    EXPECT_TRUE(combo->HasFocus()) << "the focus leaves the read-only check box for the combo box";
    // No item is checked, so the plain index 1 is expected, without the signaled offset.
    EXPECT_EQ(combo->GetActiveLookIndex(), 1) << "the closed focused look";
    Key(DownKey);
    EXPECT_TRUE(combo->IsDropDownShown());
    Key(EscapeKey);
    ASSERT_FALSE(combo->IsDropDownShown());
    // Another control takes the focus first, so that giving it back to the combo box is a real
    // move and not a repeated request.
    const ControlRCPtr other = Create(Spec(u"other", ProbeClassName, 150, 150, 20, 20, {LColor(0, 0, 0, 1)}), mTop);
    ASSERT_EQ(other->SetFocus(true), S_OK);
    ASSERT_EQ(combo->SetFocus(true), S_OK);
    EXPECT_TRUE(combo->HasFocus()) << "given the focus again, the combo box keeps it";
    box->SetReadOnly(false);
    EXPECT_TRUE(box->HasFocus()) << "a check box that checks again takes it back";
}

TEST_F(CheckedCombo, WithoutACheckedListItFailsToInitialise)
{
    // Only a plain list is supplied. The box is still made, but GetCheckedList gives null, and
    // SetItemChecked has to cope with that.
    const CheckedComboBoxRCPtr plain =
        MakeCombo<LCheckedComboBox>({.className = u"Framework.CheckedComboBox"});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->GetCheckedList());
    plain->SetItemChecked(0, true);
    EXPECT_EQ(plain->SetItemCount(2), 2) << "a plain list is still a list";
}
} // namespace
} // namespace QV::Testing
