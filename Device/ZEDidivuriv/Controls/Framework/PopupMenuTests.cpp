/*
 * Drives popup menus by keys, pointer moves and idle ticks, and checks which commands reach the
 * owner, which menus are open and where they stand. Most tests build a menu from a table with
 * Open, which shows the popup as an overlay of mOwner and then moves the pointer beside it; the
 * others create the popup directly, to look at it before it is shown or to give it skin strings.
 * Results gather in mOwner->commands, mSpy->heard and the shell's log, so a test that acts in
 * several steps clears them in between. Delays are tested by setting the time first and ticking
 * afterwards.
 */
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenuTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
TEST_F(PopupMenuTest, AChoiceGoesToTheOwnerOnceAndClosesTheMenu)
{
    const PopupMenuRCPtr popup = Open({{u"Cut", u"NID_CUT"}, {u"Copy", u"NID_COPY"}, {u"Paste", u"NID_PASTE"}});
    mSpy->Watch(NotificationDistributorRCPtr(popup.Get()), NID_ITEM_ACTIVATED);
    EXPECT_TRUE(popup->IsShown(true));
    // Nothing is current after Open, so the first Down lands on entry 0 and the second on entry 1;
    // Enter then chooses Copy and the owner logs "NID_COPY 1".
    KeyTo(*popup, MenuDownKey);
    KeyTo(*popup, MenuDownKey);
    KeyTo(*popup, MenuEnterKey);
    EXPECT_EQ(mOwner->commands, (std::vector<std::string>{"NID_COPY 1"}));
    EXPECT_EQ(mSpy->heard, (std::vector<std::string>{"list NID_ITEM_ACTIVATED -", "list NID_ITEM_ACTIVATED -"}))
        << "once from the chain's root, once from the list";
    EXPECT_TRUE(Closed(popup));
    // Closed is also true for a popup that is merely queued. The count shows that the two
    // activation notifications led to one queued close, not two.
    EXPECT_EQ(mOwner->GetQueuedCloseCount(), 1u);
}

TEST_F(PopupMenuTest, AnExplicitReceiverTakesTheCommandInsteadOfTheOwner)
{
    const PopupMenuRCPtr popup = Open({{u"Cut", u"NID_CUT"}});
    const RCPtr<CommandSink> sink(new CommandSink);
    popup->SetCommandReceiver(NotificationReceiverRCPtr(sink.Get()));
    EXPECT_EQ(popup->FindReceiver().Get(), static_cast<LNotificationReceiver*>(sink.Get()));
    // Selecting by index gives Enter a current entry without Down or the pointer.
    popup->SetSelectedIndex(0, -1, true);
    KeyTo(*popup, MenuEnterKey);
    // CommandSink logs the ID alone, so the line has no index after it, unlike the lines of
    // PopupOwner.
    EXPECT_EQ(sink->commands, (std::vector<std::string>{"NID_CUT"}));
    EXPECT_TRUE(mOwner->commands.empty());
}

TEST_F(PopupMenuTest, DisabledEntriesAndSeparatorsCannotBeChosen)
{
    // The values after the command are the sub-entries, the enabled flag and the separator flag:
    // the first entry is disabled, the second is a separator, and the third can be chosen.
    const PopupMenuRCPtr popup =
        Open({{u"Off", u"NID_OFF", {}, false}, {u"-", u"", {}, true, true}, {u"On", u"NID_ON"}});
    for (LONG index : {0, 1})
    {
        // ActivateItem goes straight to the entry, past the key handling that would skip it, so
        // the refusal must come from the activation itself.
        EXPECT_EQ(popup->ActivateItem(static_cast<ULONG>(index)), 0) << index;
        EXPECT_TRUE(mOwner->commands.empty()) << index;
    }
    KeyTo(*popup, MenuDownKey);
    EXPECT_EQ(popup->GetCaretIndex(), 2) << "Down passes over what cannot be chosen";
    KeyTo(*popup, MenuEnterKey);
    EXPECT_EQ(mOwner->commands, (std::vector<std::string>{"NID_ON 2"}));
}

// Whether each entry's item control shows its check box.
std::vector<bool> CheckBoxesShown(LPopupMenu& popup)
{
    std::vector<bool> shown;
    for (LONG i = 0; i < static_cast<LONG>(popup.GetItemCount()); ++i)
    {
        // The entry's index is first mapped to that of an item control. An entry without a
        // control, with one of another class or without a check box counts as false, the same as a
        // hidden box.
        auto* item = dynamic_cast<LMenuListBoxItem*>(popup.GetItemControl(popup.GetItemControlIndex(i)).Get());
        shown.push_back(item != nullptr && item->GetCheckBox() && item->GetCheckBox()->IsShown(false));
    }
    return shown;
}

// A separator is a line across the menu: no check box, which would make it look like an entry
// without a label; the control that showed it shows an entry's box again.
TEST_F(PopupMenuTest, ASeparatorShowsNoCheckBox)
{
    const PopupMenuRCPtr popup = Open({{u"A", u"NID_A"}, {u"-", u"", {}, true, true}, {u"B", u"NID_B"}});
    EXPECT_EQ(CheckBoxesShown(*popup), (std::vector<bool>{true, false, true}));
    // The new menu also has three entries, so index 1 turns from a separator into C. A box that
    // had stayed hidden would give false in the middle.
    ASSERT_EQ(popup->SetMenu(Menu({{u"A", u"NID_A"}, {u"C", u"NID_C"}, {u"B", u"NID_B"}})), S_OK);
    EXPECT_EQ(CheckBoxesShown(*popup), (std::vector<bool>{true, true, true}));
}

TEST_F(PopupMenuTest, AnEntryWithSubItemsIsChosenWhenItHasACommandElseItOpens)
{
    // Both entries have a sub-entry and differ only in the command. With NID_PARENT, Enter sends
    // the command and opens nothing; with an empty command it opens the submenu and sends nothing.
    const struct
    {
        const char16_t* command;
        bool opens;
    } cases[] = {{u"NID_PARENT", false}, {u"", true}};
    for (const auto& c : cases)
    {
        const PopupMenuRCPtr popup = Open({{u"Parent", c.command, {{u"Inner", u"NID_INNER"}}}});
        popup->SetSelectedIndex(0, -1, true);
        KeyTo(*popup, MenuEnterKey);
        EXPECT_EQ(bool(popup->GetOpenSubmenu()), c.opens) << c.opens;
        EXPECT_EQ(mOwner->commands.empty(), c.opens) << c.opens;
        if (c.opens)
        {
            EXPECT_EQ(popup->GetOpenSubmenu()->GetCaretIndex(), 0) << "its first entry is selected";
            EXPECT_TRUE(mOwner->IsOverlay(popup.Get())) << "the menu stays open";
            // A submenu is an overlay of the popup that opened it, so a chain of menus is also a
            // chain of overlays.
            EXPECT_TRUE(popup->IsOverlay(popup->GetOpenSubmenu().Get()));
        }
        // Both cases share mOwner. Without emptying the log and closing the popup, the second case
        // would start with NID_PARENT still logged and an old popup among the owner's children.
        mOwner->commands.clear();
        popup->CloseMenu();
        mOwner->CloseQueuedChildren();
    }
}

TEST_F(PopupMenuTest, AThirdLevelChoiceClosesAllThreeAndTheRootLeavesTheOwner)
{
    const PopupMenuRCPtr root = Open(
        {{u"One", u""}, {u"Two", u"", {{u"Deeper", u"", {{u"Deep", u"NID_DEEP"}, {u"Other", u"NID_OTHER"}}}}}});
    mSpy->Watch(NotificationDistributorRCPtr(root.Get()), NID_ITEM_ACTIVATED);
    root->SetSelectedIndex(1, -1, true);
    // Right opens the submenu and selects its first entry. The next Right can therefore open the
    // submenu of Deeper, and Enter in the third menu chooses Deep, without selecting anything by
    // hand.
    KeyTo(*root, MenuRightKey);
    // The pointers to the second and third menus are kept because GetOpenSubmenu answers nothing
    // after the choice, while both must still be asked whether they are shown.
    const PopupMenuRCPtr second = root->GetOpenSubmenu();
    ASSERT_TRUE(second);
    KeyTo(*second, MenuRightKey);
    const PopupMenuRCPtr third = second->GetOpenSubmenu();
    ASSERT_TRUE(third);
    EXPECT_TRUE(root->IsInChain(third.Get()));
    EXPECT_TRUE(third->IsInChain(root.Get()));
    // Leaves in the log just what the choice itself sends.
    mSpy->heard.clear();
    KeyTo(*third, MenuEnterKey);
    EXPECT_EQ(mOwner->commands, (std::vector<std::string>{"NID_DEEP 0"}));
    // The choice is made in the third menu's list, so the root's list adds no line of its own. A
    // choice in the root popup gives two lines, as the first test shows.
    EXPECT_EQ(mSpy->heard, (std::vector<std::string>{"list NID_ITEM_ACTIVATED -"})) << "from the root popup";
    EXPECT_TRUE(Closed(root));
    EXPECT_FALSE(root->GetOpenSubmenu());
    EXPECT_FALSE(second->GetOpenSubmenu());
    EXPECT_FALSE(second->IsShown(false));
    EXPECT_FALSE(third->IsShown(false));
}

TEST_F(PopupMenuTest, AtThePointerInEachCornerTheMenuStaysInsideTheWindow)
{
    // The flags tell on which sides the menu has no room at the pointer. In a window of 400 by
    // 300, a pointer at x = 5 leaves the menu at 5, while one at 395 moves it left until its right
    // edge is at 400; y works the same way with 300.
    const struct
    {
        PointL pointer;
        bool right;
        bool bottom;
    } corners[] = {{{5, 5}, false, false}, {{395, 5}, true, false}, {{5, 295}, false, true}, {{395, 295}, true, true}};
    for (const auto& c : corners)
    {
        const PopupMenuRCPtr popup = Open({{u"A", u"NID_A"}, {u"B", u"NID_B"}}, c.pointer);
        const RectD rect = popup->GetRect();
        EXPECT_GE(rect.x, 0);
        EXPECT_GE(rect.y, 0);
        EXPECT_LE(rect.x + rect.width, 400);
        EXPECT_LE(rect.y + rect.height, 300);
        EXPECT_EQ(rect.x, c.right ? 400 - rect.width : 5) << c.pointer.x;
        EXPECT_EQ(rect.y, c.bottom ? 300 - rect.height : 5) << c.pointer.y;
        // Each corner opens a new popup under the same owner, so the previous one is closed and
        // taken from the queue first.
        popup->CloseMenu();
        mOwner->CloseQueuedChildren();
    }
}

TEST_F(PopupMenuTest, HoveringAPlainEntrySwitchesOnlyAfterTheDelay)
{
    const PopupMenuRCPtr popup = Open({{u"Sub", u"", {{u"Inner", u"NID_INNER"}}}, {u"Plain", u"NID_PLAIN"}});
    SetTime(10);
    popup->SetSelectedIndex(0, -1, true);
    KeyTo(*popup, MenuRightKey);
    ASSERT_TRUE(popup->GetOpenSubmenu());

    // Selecting this way starts the delay as hovering does: the submenu stays open and a switch is
    // pending from time 10.
    popup->SetSelectedIndex(1, -1, true);
    EXPECT_TRUE(popup->IsSwitchPending());
    // Exactly 0.25 s have passed since the selection, and the delay must be exceeded, not just
    // reached.
    SetTime(10.25);
    popup->OnIdleTick();
    EXPECT_TRUE(popup->GetOpenSubmenu()) << "not at 250 ms";
    popup->SetSelectedIndex(0, -1, true);
    EXPECT_FALSE(popup->IsSwitchPending()) << "a return within the delay cancels";
    // Far beyond the delay that began at 10. Had the return to entry 0 not cancelled the switch,
    // this tick would close the submenu.
    SetTime(11);
    popup->OnIdleTick();
    EXPECT_TRUE(popup->GetOpenSubmenu());

    // The delay starts anew at 11, so 11.251 is 251 ms later, just over the limit.
    popup->SetSelectedIndex(1, -1, true);
    SetTime(11.251);
    popup->OnIdleTick();
    EXPECT_FALSE(popup->GetOpenSubmenu()) << "over 250 ms closes it";
    // Closing takes two ticks: the first ends the open submenu but leaves its control as a child,
    // and the second removes that child.
    popup->OnIdleTick();
    EXPECT_FALSE(popup->GetChild(u"submenu")) << "closed at the next idle pass";
    // The popup asks for idle ticks while a switch is pending. A count above 0 here would mean
    // that it went on asking with nothing left to do.
    EXPECT_EQ(popup->GetIdleUpdateCount(), 0) << "the switch gave its idle request back";
}

TEST_F(PopupMenuTest, HoveringAnotherSubmenuEntrySwitchesToItsSubmenuAfterTheDelay)
{
    const PopupMenuRCPtr popup =
        Open({{u"First", u"", {{u"One", u"NID_ONE"}}}, {u"Second", u"", {{u"Two", u"NID_TWO"}}}});
    SetTime(10);
    popup->SetSelectedIndex(0, -1, true);
    KeyTo(*popup, MenuRightKey);
    ASSERT_TRUE(popup->GetOpenSubmenu());
    const RCPtr<LListBoxItem> second = popup->GetItemControl(popup->GetItemControlIndex(1));
    ASSERT_TRUE(second);
    const PointD at = second->GetRootPosition();
    // Five pixels in from the item's corner lies inside the entry, so this is a real hover and not
    // a selection by index.
    MoveTo({static_cast<LONG>(at.x) + 5, static_cast<LONG>(at.y) + 5});
    EXPECT_EQ(popup->GetCaretIndex(), 1);
    EXPECT_TRUE(popup->IsSwitchPending());
    // A submenu is open both before and after the switch, so the command of its first entry tells
    // which one it is: NID_ONE belongs to First, NID_TWO to Second.
    EXPECT_EQ(popup->GetOpenSubmenu()->GetMenu()->GetItem(0)->notification, WideString(u"NID_ONE"))
        << "not at once";
    // 300 ms after the hover at time 10, which is over the delay.
    SetTime(10.3);
    popup->OnIdleTick();
    const PopupMenuRCPtr submenu = popup->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    EXPECT_EQ(submenu->GetMenu()->GetItem(0)->notification, WideString(u"NID_TWO"));
}

// A pointer that runs ahead of a submenu and rests where it opens is over the entry there as the
// submenu shows: that entry is the current one, and its own submenu opens after the delay.
TEST_F(PopupMenuTest, ASubmenuOpeningUnderTheRestingPointerFollowsIt)
{
    const PopupMenuRCPtr root = Open({{u"Plain", u"NID_PLAIN"},
                                      {u"Sub", u"", {{u"Inner", u"", {{u"Deep", u"NID_DEEP"}}}, {u"Other", u"NID_OTHER"}}}});
    // Where the submenu's first entry shows.
    root->SetSelectedIndex(1, -1, true);
    // The submenu is opened once just to measure where its first entry appears, and is closed
    // again with Left. The point stays valid because the submenu opens at the same place later.
    KeyTo(*root, MenuRightKey);
    ASSERT_TRUE(root->GetOpenSubmenu());
    const PointL inner = MenuEntryCentre(*root->GetOpenSubmenu(), 0);
    KeyTo(*root->GetOpenSubmenu(), MenuLeftKey);
    ASSERT_FALSE(root->GetOpenSubmenu());
    // Makes Plain current again, so that the pointer's move onto Sub is a change of entry and
    // starts the delay.
    root->SetSelectedIndex(0, -1, true);

    SetTime(10);
    MoveTo(MenuEntryCentre(*root, 1));
    ASSERT_TRUE(root->IsSwitchPending());
    // The pointer leaves Sub before the submenu exists. The pending switch must survive this, or
    // the tick at 10.3 would open nothing.
    MoveTo(inner);
    SetTime(10.3);
    root->OnIdleTick();
    const PopupMenuRCPtr submenu = root->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    EXPECT_EQ(MenuEntryCentre(*submenu, 0).x, inner.x) << "the submenu opens where it did";
    EXPECT_EQ(submenu->GetCaretIndex(), 0) << "the entry under the pointer is the current one";
    EXPECT_EQ(root->GetCaretIndex(), 1);
    // The submenu opened at 10.3 and took the entry under the pointer as hovered, so its own delay
    // has run for 300 ms. The tick goes to the submenu because it holds that pending switch, not
    // the root.
    SetTime(10.6);
    submenu->OnIdleTick();
    const PopupMenuRCPtr deeper = submenu->GetOpenSubmenu();
    ASSERT_TRUE(deeper) << "the entry under the pointer opens its submenu";
    EXPECT_EQ(deeper->GetMenu()->GetItem(0)->notification, WideString(u"NID_DEEP"));
}

TEST_F(PopupMenuTest, UpAndDownOpenNothingRightOpensLeftCloses)
{
    const PopupMenuRCPtr popup = Open({{u"Plain", u"NID_PLAIN"}, {u"Sub", u"", {{u"Inner", u"NID_INNER"}}}}, {300, 250});
    SetTime(10);
    // The first Down selects Plain and the second Sub, which has a submenu and no command.
    KeyTo(*popup, MenuDownKey);
    KeyTo(*popup, MenuDownKey);
    EXPECT_EQ(popup->GetCaretIndex(), 1);
    // A full second is four times the hover delay, so a switch started by Down would have opened
    // the submenu at this tick.
    SetTime(11);
    popup->OnIdleTick();
    EXPECT_FALSE(popup->GetOpenSubmenu()) << "Down opens nothing";
    KeyTo(*popup, MenuRightKey);
    const PopupMenuRCPtr submenu = popup->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    EXPECT_EQ(submenu->GetCaretIndex(), 0);
    KeyTo(*submenu, MenuUpKey);
    EXPECT_TRUE(popup->GetOpenSubmenu());
    // The key goes to the submenu, yet it is the parent popup that then has no open submenu.
    KeyTo(*submenu, MenuLeftKey);
    EXPECT_FALSE(popup->GetOpenSubmenu());
    EXPECT_TRUE(mOwner->IsOverlay(popup.Get())) << "Left closes the submenu only";
}

TEST_F(PopupMenuTest, EscapeClosesTheMenuUnlessItsOwnerHidesIt)
{
    // With true, Escape takes the popup from the owner's overlays. With false it stays there,
    // since hiding it is left to the owner.
    for (bool closes : {true, false})
    {
        const PopupMenuRCPtr popup = Open({{u"A", u"NID_A"}});
        popup->SetCloseOnActivation(closes);
        KeyTo(*popup, MenuEscapeKey);
        EXPECT_EQ(mOwner->IsOverlay(popup.Get()), !closes) << closes;
        // Enter is sent in both cases, even after Escape has removed the popup from the overlays,
        // and the command reaches the owner once each time.
        popup->SetSelectedIndex(0, -1, true);
        KeyTo(*popup, MenuEnterKey);
        EXPECT_EQ(mOwner->commands.size(), 1u) << closes;
        mOwner->commands.clear();
        // Needed for the case with false, where the popup is still an overlay; in the other case
        // the queued close is what remains to be carried out.
        mOwner->RemoveOverlay(popup);
        mOwner->CloseQueuedChildren();
    }
}

TEST_F(PopupMenuTest, EntriesShowTheOwnersShortcutsAndTheOwnersStates)
{
    // Set before the popup is shown, because the owner is asked about its entries at that moment.
    mOwner->disabledCommand = u"NID_B";
    // Created without Open, so that the menu can be examined between SetMenu and showing.
    const PopupMenuRCPtr popup = CreateAs<LPopupMenu>(PopupSpec(), mOwner);
    ASSERT_TRUE(popup);
    RCPtr<LMenuDescriptor> menu = Menu({{u"A", u"NID_A"}, {u"B", u"NID_B"}});
    menu->GetItem(1)->hotKeyText = u"Set";
    ASSERT_EQ(popup->SetMenu(menu), S_OK);
    EXPECT_TRUE(menu->GetItem(0)->hotKeyText.IsEmpty()) << "the popup shows a copy";
    EXPECT_EQ(popup->GetMenu()->GetItem(1)->hotKeyText, WideString(u"Set"));
    mOwner->AddOverlay(popup);
    popup->PlaceAtPointer();
    EXPECT_FALSE(popup->GetMenu()->GetItem(1)->enabled) << "the owner disabled it when it was shown";
    EXPECT_TRUE(popup->GetMenu()->GetItem(0)->enabled);
    EXPECT_FALSE(popup->CanSelectItem(1));
    const RCPtr<LListBoxItem> item = popup->GetItemControl(popup->GetItemControlIndex(1));
    ASSERT_TRUE(item);
    // The state must reach three places: the popup's menu entry, the answer of CanSelectItem and
    // the item control that draws it.
    EXPECT_FALSE(item->IsEnabled(false));
    const auto* menuItem = dynamic_cast<LMenuListBoxItem*>(item.Get());
    ASSERT_TRUE(menuItem);
    EXPECT_EQ(const_cast<LMenuListBoxItem*>(menuItem)->GetHotKeyLabel()->GetText(), WideString(u"Set"));
}

TEST_F(PopupMenuTest, GetHotKeyAnswersTheOwnersFirstBindingOrNoKey)
{
    SkinSpec keyed = Spec(u"keyed", OwnerClassName, 0, 0, 400, 300, {LColor(1, 1, 1, 1)});
    // The binding comes from a string of the owner's skin, so it has to be in the spec before the
    // control is created. That is why this test makes its own owner instead of using mOwner.
    keyed.strings = {{u"LHK.NID_A", u"VKEY_F6"}};
    const RCPtr<PopupOwner> owner = CreateAs<PopupOwner>(keyed, mTop);
    ASSERT_TRUE(owner);
    const Array<KeyCode> bound = owner->GetKeyBindings().GetBindings(u"NID_A");
    ASSERT_EQ(bound.GetCount(), 1u);
    const PopupMenuRCPtr popup = CreateAs<LPopupMenu>(PopupSpec(), ControlRCPtr(owner.Get()));
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->SetMenu(Menu({{u"A", u"NID_A"}, {u"B", u"NID_B"}})), S_OK);
    EXPECT_EQ(popup->GetHotKey(u"NID_A").code, bound.GetAt(0)->code);
    // NID_B has no such string and so no binding. The answer is a code with just the top bit set,
    // which callers must tell apart from a real key.
    EXPECT_EQ(popup->GetHotKey(u"NID_B").code, 0x80000000u);
    // The popup is a child of this owner and is closed before it.
    popup->Close();
    owner->Close();
}

TEST_F(PopupMenuTest, SetMenuRefusesNullAndAnEmptyMenuShowsNothing)
{
    const PopupMenuRCPtr popup = CreateAs<LPopupMenu>(PopupSpec(), mOwner);
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->SetMenu(nullptr), E_INVALIDARG);
    // S_FALSE is still a success code: an empty menu is accepted, and a caller testing with
    // SUCCEEDED does not see an error. Null is refused with a failure code instead.
    EXPECT_EQ(popup->SetMenu(Menu({})), S_FALSE);
    EXPECT_EQ(popup->GetItemCount(), 0u);
    EXPECT_EQ(popup->SetMenuFromParentItem(0), E_INVALIDARG) << "its parent is no popup";
}

TEST_F(PopupMenuTest, AControlsContextMenuIsAPopupOfTheSkinThatClosesAfterAChoice)
{
    SkinSpec spec = PopupSpec();
    // CreateContextMenu takes the popup from the current skin, and the test finds it as a child
    // under this name, so the descriptor and the skin index must be set before the call.
    spec.name = u"contextMenu";
    mFactory.mFactory->SetApplicationDescriptor(LApplicationDescriptor::Create(
        u"Test", {LAppSkin::Create(AppSkinName(TestSkinName, {}), nullptr, nullptr, {BuildSkin(spec)})}));
    mFactory.mFactory->SetCurrentSkinIndex(0);
    // Ten pixels from the right and bottom edges, so the menu has to move left to end at 400.
    MoveTo({390, 290});

    ASSERT_EQ(mOwner->CreateContextMenu(Menu({{u"Copy", u"NID_COPY"}, {u"Paste", u"NID_PASTE"}})), S_OK);
    const PopupMenuRCPtr popup(dynamic_cast<LPopupMenu*>(mOwner->GetChild(u"contextMenu").Get()));
    ASSERT_TRUE(popup);
    EXPECT_TRUE(mOwner->IsOverlay(popup.Get()));
    EXPECT_TRUE(popup->IsShown(true));
    EXPECT_EQ(popup->GetItemCount(), 2u);
    EXPECT_EQ(popup->GetRect().x + popup->GetRect().width, 400) << "placed at the pointer inside the window";
    popup->SetSelectedIndex(1, -1, true);
    KeyTo(*popup, MenuEnterKey);
    EXPECT_EQ(mOwner->commands, (std::vector<std::string>{"NID_PASTE 1"}));
    EXPECT_FALSE(mOwner->IsOverlay(popup.Get()));
    // The choice ends the overlay at once, but the control stays a child of the owner until its
    // next idle tick.
    mOwner->OnIdleTick();
    EXPECT_FALSE(mOwner->GetChild(u"contextMenu"));
}
TEST_F(PopupMenuTest, AMenuWrittenInTheSkinsStringsIsShownInTheOrderOfItsNumbers)
{
    SkinSpec spec = PopupSpec();
    std::string expected;
    // Twelve entries give numbers of two digits. Sorted as text, 10 and 11 would come before 2 and
    // the joined labels would differ from the expected string.
    for (int i = 0; i < 12; ++i)
    {
        const std::string narrow = std::to_string(i);
        const std::u16string number(narrow.begin(), narrow.end());
        spec.strings.push_back({number + u".NID_E" + number, u"e" + number});
        expected += "e" + std::to_string(i) + " ";
    }
    // A key is a number, a dot and a command; "-" in the command's place makes a separator. The
    // key "13.MORE." has no command but names a group, whose entries have keys starting with
    // "MORE.". In a text, the part after the bar becomes the status text.
    spec.strings.push_back({u"12.-", u""});
    spec.strings.push_back({u"13.MORE.", u"More|Opens more"});
    spec.strings.push_back({u"MORE.0.NID_INNER", u"Inner"});
    const PopupMenuRCPtr popup = CreateAs<LPopupMenu>(spec, mOwner);
    ASSERT_TRUE(popup);
    ASSERT_TRUE(popup->GetMenu());
    // Twelve numbered entries, the separator and More make 14; Inner belongs to More and is not
    // counted. The menu is there without SetMenu, loaded as the popup was created.
    ASSERT_EQ(popup->GetItemCount(), 14u);
    std::string labels;
    for (ULONG i = 0; i < 12; ++i)
        labels += Narrow(popup->GetMenu()->GetItem(i)->label) + " ";
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(popup->GetMenu()->GetItem(11)->notification, WideString(u"NID_E11"));
    EXPECT_TRUE(popup->GetMenu()->GetItem(12)->separator);
    const RCPtr<LMenuItemDescriptor> more = popup->GetMenu()->GetItem(13);
    EXPECT_EQ(more->statusText, WideString(u"Opens more"));
    ASSERT_EQ(more->GetItemCount(), 1u);
    EXPECT_EQ(more->GetItem(0)->notification, WideString(u"NID_INNER"));
    EXPECT_EQ(ShownTexts(*popup).front(), "e0") << "the item controls show the entries";
}

TEST_F(PopupMenuTest, WithoutStringsThePopupKeepsItsMenu)
{
    const PopupMenuRCPtr popup = CreateAs<LPopupMenu>(PopupSpec(), mOwner);
    ASSERT_TRUE(popup);
    EXPECT_FALSE(popup->GetMenu());
    ASSERT_EQ(popup->SetMenu(Menu({{u"A", u"NID_A"}})), S_OK);
    // No strings at all is no failure: S_FALSE reports that nothing was loaded, and the menu set
    // before stays.
    EXPECT_EQ(popup->LoadMenuFromStringTable(), S_FALSE);
    ASSERT_TRUE(popup->GetMenu());
    EXPECT_EQ(popup->GetItemCount(), 1u);
}
TEST_F(PopupMenuTest, StringsThatMakeNoEntryAreRefusedAndTheMenuStays)
{
    SkinSpec spec = PopupSpec();
    // Neither key begins with a number, so there are strings but no entries. That gives
    // E_INVALIDARG, unlike the S_FALSE for a skin without strings.
    spec.strings = {{u"LABEL", u"Menu"}, {u"x.NID_A", u"not numbered"}};
    const PopupMenuRCPtr popup = CreateAs<LPopupMenu>(spec, mOwner);
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->SetMenu(Menu({{u"A", u"NID_A"}})), S_OK);
    EXPECT_EQ(popup->LoadMenuFromStringTable(), E_INVALIDARG);
    EXPECT_EQ(popup->GetItemCount(), 1u);
}

TEST_F(PopupMenuTest, HoveringAnEntryShowsItsStatusTextAndLeavingItTheBarsOwn)
{
    RCPtr<LMenuDescriptor> menu = Menu({{u"Open", u"NID_OPEN"}, {u"Close", u"NID_CLOSE"}});
    // The status text is set before Open because the popup shows a copy of the menu, which a later
    // change to this one would not reach.
    menu->GetItem(0)->statusText = u"Opens a file";
    const PopupMenuRCPtr popup = Open(menu);
    ASSERT_TRUE(popup);
    // Returns the status lines logged since the last call and empties the whole log, so each check
    // sees the effect of a single move.
    const auto statusLog = [this] {
        std::vector<std::string> status;
        for (const std::string& line : mFactory.mShell.mLog)
            if (line.find("StatusText") != std::string::npos)
                status.push_back(line);
        mFactory.mShell.mLog.clear();
        return status;
    };
    statusLog();
    MoveTo(MenuEntryCentre(*popup, 0));
    EXPECT_EQ(statusLog(), (std::vector<std::string>{"SetStatusText Opens a file posted"}));
    MoveTo(MenuEntryCentre(*popup, 1));
    EXPECT_EQ(statusLog(), (std::vector<std::string>{"RefreshStatusText posted"})) << "the entry has none";
    // Goes back to the entry with a status text and drops the lines this causes, so the next check
    // covers leaving the menu altogether.
    MoveTo(MenuEntryCentre(*popup, 0));
    statusLog();
    MoveTo({390, 290});
    EXPECT_EQ(statusLog(), (std::vector<std::string>{"RefreshStatusText posted"}));
    EXPECT_TRUE(mOwner->IsOverlay(popup.Get())) << "with no status bar to show it the menu works on";
}
TEST_F(PopupMenuTest, APressDraggedIntoTheSubmenuChoosesThereOnRelease)
{
    const PopupMenuRCPtr root =
        Open({{u"Plain", u"NID_PLAIN"}, {u"Sub", u"", {{u"Inner", u"NID_INNER"}, {u"Other", u"NID_OTHER"}}}});
    root->SetSelectedIndex(1, -1, true);
    KeyTo(*root, MenuRightKey);
    const PopupMenuRCPtr submenu = root->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    const PointL start = MenuEntryCentre(*root, 1);
    MoveTo(start);
    // The press is on Sub in the root popup, while the release comes over Other in the submenu.
    // The choice must be made by the menu under the pointer, not by the one that was pressed.
    Press(start);
    const PointL target = MenuEntryCentre(*submenu, 1);
    MoveTo(target);
    MoveTo({target.x + 1, target.y});
    EXPECT_EQ(submenu->GetCaretIndex(), 1) << "the submenu follows the drag";
    Release({target.x + 1, target.y});
    EXPECT_EQ(mOwner->commands, (std::vector<std::string>{"NID_OTHER 1"}));
    EXPECT_TRUE(Closed(root));
}

TEST_F(PopupMenuTest, APressDraggedOutsideTheChainPressesNothingThere)
{
    const PopupMenuRCPtr popup = Open({{u"A", u"NID_A"}, {u"B", u"NID_B"}});
    const PointL start = MenuEntryCentre(*popup, 0);
    MoveTo(start);
    Press(start);
    // These points lie over the owner, which fills the whole window. It would be armed if the drag
    // were handed to whatever control is under the pointer.
    MoveTo({300, 200});
    MoveTo({301, 200});
    EXPECT_EQ(mOwner->GetConditions()->mFlags & ConditionBit::LeftArmed, 0u) << "the owner is no popup of the chain";
    Release({301, 200});
    EXPECT_TRUE(mOwner->commands.empty());
}
TEST_F(PopupMenuTest, TheExplicitReceiverIsSetOnceAndNeverNull)
{
    const PopupMenuRCPtr popup = Open({{u"Cut", u"NID_CUT"}});
    const RCPtr<CommandSink> first(new CommandSink);
    const RCPtr<CommandSink> second(new CommandSink);
    EXPECT_EQ(popup->SetReceiver(nullptr), E_INVALIDARG);
    // The refused null leaves the receiver as it was, so commands still go to the owner.
    EXPECT_EQ(popup->FindReceiver().Get(), static_cast<LNotificationReceiver*>(mOwner.Get()));
    EXPECT_EQ(popup->SetReceiver(NotificationReceiverRCPtr(first.Get())), S_OK);
    // A second receiver is refused and the first one stays, which the choice below confirms: first
    // gets NID_CUT and second nothing.
    EXPECT_EQ(popup->SetReceiver(NotificationReceiverRCPtr(second.Get())), E_FAIL);
    popup->SetSelectedIndex(0, -1, true);
    KeyTo(*popup, MenuEnterKey);
    EXPECT_EQ(first->commands, (std::vector<std::string>{"NID_CUT"}));
    EXPECT_TRUE(second->commands.empty());
}
} // namespace
} // namespace QV::Testing
