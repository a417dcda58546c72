/*
 * Tests the menu bar on a real window with controls built from skin descriptions. They follow a
 * menu's life: made from the template, inserted among others, filled from the string table, opened
 * and chosen from, and made again for a new skin. Most compare the menus as short text lines of
 * name, title and first command, so that one comparison covers order and contents together. Tests
 * with several cases run them in a loop and put the case name in the failure message.
 */
#include "Device/ZEDidivuriv/Controls/Framework/MainMenuTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
std::string FirstCommand(const RCPtr<LMenuDescriptor>& menu)
{
    if (!menu || menu->GetItemCount() == 0)
        return "<none>";
    return Narrow(menu->GetItem(0)->notification);
}

class MainMenuTest : public ComboFixture
{
protected:
    // Places the bar under the window's top control. The result is null when the factory made
    // something other than a menu bar, so tests assert it before use.
    RCPtr<LMainMenu> MakeBar(std::vector<SkinSpec> titles, MenuStrings strings = {})
    {
        const ControlRCPtr made =
            mFactory.mFactory->CreateControl(BarSkin(std::move(titles), std::move(strings)), mTop);
        return RCPtr<LMainMenu>(dynamic_cast<LMainMenu*>(made.Get()));
    }
    // The run-time menus' names, titles and first commands, in order.
    static std::vector<std::string> RunTimeMenus(LMainMenu& bar)
    {
        // Starts at the skin count because GetMenuControl and GetMenu take absolute positions. A
        // menu a titled A with command NID_A reads a/A/NID_A.
        std::vector<std::string> menus;
        for (LONG i = bar.GetSkinMenuCount(); i < bar.GetMenuCount(); ++i)
        {
            const ComboMenuRCPtr combo = bar.GetMenuControl(i);
            menus.push_back(Narrow(combo->GetName()) + "/" + Narrow(combo->GetText()) + "/" +
                            FirstCommand(bar.GetMenu(i)));
        }
        return menus;
    }
    static double LeftOf(const LControl& control) { return control.GetRootPosition().x; }
    // The name of the control that the x placement refers to. Comparing names shows whether the
    // references followed when menus were renamed, which positions alone would not prove.
    static WideString ChainedTo(const LControl& control)
    {
        AxisPlacement x;
        control.GetLayoutParams(0, x);
        return x.position.referenceKind == PositionNamed ? x.position.referenceName
                                                         : WideString(u"<not chained>");
    }
};

// Covers both sources of the template. With a templateMenu child at 100 the first menu stands at
// 100 and the second at 100 + 40 = 140. Without one, the first follows edit, which starts at 40
// and is 50 wide, at 90, and the second stands at 130.
TEST_F(MainMenuTest, RunTimeMenusStartAtTheTemplateOrAfterTheLastMenuAndFollowInARow)
{
    struct Case
    {
        const char* name;
        bool templateChild;
        double first;
        double second;
    } cases[] = {
        {"a template child placed at 100", true, 100, 140},
        // The wider second menu is no template: the menus after it are as wide as the first.
        {"the first skin menu as template", false, 90, 130},
    };
    for (const Case& c : cases)
    {
        std::vector<SkinSpec> titles = {MenuTitle(u"file", 0), MenuTitle(u"edit", 40, 50)};
        if (c.templateChild)
            titles.push_back(MenuTitle(u"templateMenu", 100));
        const RCPtr<LMainMenu> bar = MakeBar(titles);
        ASSERT_TRUE(bar) << c.name;
        // Two in both cases: the template child is closed by Initialize and is not counted.
        EXPECT_EQ(bar->GetMenuCount(), 2) << c.name;
        EXPECT_EQ(bar->GetSkinMenuCount(), 2) << c.name;
        EXPECT_EQ(bar->HasTemplateChild(), c.templateChild) << c.name;
        EXPECT_FALSE(bar->GetChild(u"templateMenu")) << c.name << ": the template is no menu";
        EXPECT_TRUE(bar->IsNotFocusable()) << c.name;

        ASSERT_EQ(bar->AddMenu(u"view"), S_OK) << c.name;
        ASSERT_EQ(bar->AddMenu(u"help"), S_OK) << c.name;
        ASSERT_EQ(bar->GetMenuCount(), 4) << c.name;
        EXPECT_EQ(Narrow(bar->GetMenuName(0)), "view") << c.name;
        EXPECT_EQ(Narrow(bar->GetMenuName(1)), "help") << c.name;
        // GetMenuName takes run-time positions, so with two added menus 2 is already past the end,
        // although the bar has four menus in all.
        EXPECT_TRUE(bar->GetMenuName(2).IsEmpty()) << c.name;
        EXPECT_EQ(LeftOf(*bar->GetMenuControl(2)), c.first) << c.name;
        EXPECT_EQ(LeftOf(*bar->GetMenuControl(3)), c.second) << c.name;
        EXPECT_TRUE(bar->GetMenuControl(3)->GetPopupMenu()) << c.name << ": a copy of the template";
        // Menus made at run time must be connected like those of the skin; the focus boundary is
        // the visible sign of that.
        EXPECT_TRUE(bar->GetMenuControl(3)->IsFocusBoundary()) << c.name;
        // Each round makes a bar of the same name under the same top control, so the former one
        // has to go first.
        bar->Close();
    }
}

// Inserting in the middle exercises the moving of names, titles and contents; appending alone
// would not. The three menus are first added at run-time positions 0, 1 and 2, each call answering
// its position.
TEST_F(MainMenuTest, InsertingBeforeTheSecondOfThreeMovesTheRestOnWithNamesTitlesAndContents)
{
    const RCPtr<LMainMenu> bar = MakeBar({MenuTitle(u"file", 0), MenuTitle(u"templateMenu", 40)});
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->AddMenuAt(0, u"a", u"A", MenuOf({{u"a", u"NID_A"}})), 0);
    ASSERT_EQ(bar->AddMenuAt(1, u"b", u"B", MenuOf({{u"b", u"NID_B"}})), 1);
    ASSERT_EQ(bar->AddMenuAt(2, u"c", u"C", MenuOf({{u"c", u"NID_C"}})), 2);

    // The run-time position: b stood second, so x is now at 1, which is absolute position 2 after
    // the one skin menu.
    EXPECT_EQ(bar->InsertMenu(u"b", u"x", u"X", MenuOf({{u"x", u"NID_X"}})), 1);

    EXPECT_EQ(RunTimeMenus(*bar),
              (std::vector<std::string>{"a/A/NID_A", "x/X/NID_X", "b/B/NID_B", "c/C/NID_C"}));
    // Absolute positions 2, 3 and 4 hold x, b and c. Each must refer to the present name of the
    // menu before it, or the row would break at the next layout.
    EXPECT_EQ(Narrow(ChainedTo(*bar->GetMenuControl(2))), "a");
    EXPECT_EQ(Narrow(ChainedTo(*bar->GetMenuControl(3))), "x");
    EXPECT_EQ(Narrow(ChainedTo(*bar->GetMenuControl(4))), "b");
    // The positions are read only after a new layout. The first run-time menu stays at the
    // template's 40, and the fourth stands three widths further on, at 40 + 3 * 40 = 160.
    mTop->UpdateLayout();
    EXPECT_EQ(LeftOf(*bar->GetMenuControl(1)), 40);
    EXPECT_EQ(LeftOf(*bar->GetMenuControl(4)), 160);
    EXPECT_EQ(FirstCommand(bar->GetMenu(0)), "<none>") << "the skin's menu is left alone";
}

// All cases share one bar, which works only because each refused call leaves it as it was; the
// count and the contents are checked after every one.
TEST_F(MainMenuTest, InsertionsThatWouldDisplaceASkinMenuOrFindNoPlaceChangeNothing)
{
    const RCPtr<LMainMenu> bar = MakeBar({MenuTitle(u"file", 0), MenuTitle(u"templateMenu", 40)});
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->AddMenuAt(0, u"a", u"A", MenuOf({{u"a", u"NID_A"}})), 0);
    const RCPtr<LMenuDescriptor> menu = MenuOf({{u"x", u"NID_X"}});
    struct Case
    {
        const char* name;
        // A lambda without captures converts to this plain function pointer, so InsertMenu and
        // AddMenuAt fit in the same table.
        HRESULT (*insert)(LMainMenu&, const RCPtr<LMenuDescriptor>&);
    } cases[] = {
        {"before a skin menu",
         [](LMainMenu& b, const RCPtr<LMenuDescriptor>& m) { return b.InsertMenu(u"file", u"x", u"X", m); }},
        {"before an unknown name", [](LMainMenu& b, const RCPtr<LMenuDescriptor>& m)
         { return b.InsertMenu(u"nothing", u"x", u"X", m); }},
        {"under a name in use",
         [](LMainMenu& b, const RCPtr<LMenuDescriptor>& m) { return b.InsertMenu(u"", u"a", u"X", m); }},
        {"past the run-time menus",
         [](LMainMenu& b, const RCPtr<LMenuDescriptor>& m) { return b.AddMenuAt(2, u"x", u"X", m); }},
        {"before the run-time menus",
         [](LMainMenu& b, const RCPtr<LMenuDescriptor>& m) { return b.AddMenuAt(-1, u"x", u"X", m); }},
    };
    // With one run-time menu the valid places for AddMenuAt are 0 and 1, so 2 and -1 are the
    // nearest wrong ones on either side.
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.insert(*bar, menu), E_INVALIDARG) << c.name;
        EXPECT_EQ(bar->GetMenuCount(), 2) << c.name;
        EXPECT_EQ(RunTimeMenus(*bar), (std::vector<std::string>{"a/A/NID_A"})) << c.name;
    }
    // SetMenu counts absolutely: file is 0 and a is 1, so 2 is the first position outside the
    // menus.
    EXPECT_EQ(bar->SetMenu(2, menu), E_INVALIDARG);
    EXPECT_EQ(bar->SetMenu(-1, menu), E_INVALIDARG);
    EXPECT_FALSE(bar->GetMenu(2));
}

// The bar has only a template child and so no skin menus, which makes absolute and run-time
// positions the same in this test.
TEST_F(MainMenuTest, StringTableTitlesPairWithTheMenusOnlyWhenTheirCountsAgree)
{
    // Number 1 is left out on purpose. The highest number is 2, so the list has three titles and
    // the middle one is empty.
    const MenuStrings titles = {{u"MENU_LABEL.0", u"File"}, {u"MENU_LABEL.2", u"Help"}};
    const MenuStrings three = {{u"CONTEXT_MENU_A.0.NID_A", u"A"},
                               {u"CONTEXT_MENU_B.0.NID_B", u"B"},
                               {u"CONTEXT_MENU_C.0.NID_C", u"C"}};
    // Two menus match the count of title entries but not the length of the title list, which is 3.
    // Nothing may be added, not even the first pair.
    const MenuStrings two = {{u"CONTEXT_MENU_A.0.NID_A", u"A"}, {u"CONTEXT_MENU_B.0.NID_B", u"B"}};
    struct Case
    {
        const char* name;
        MenuStrings menus;
        std::vector<std::string> expected;
    } cases[] = {
        {"titles 0 and 2 make three, the middle one empty",
         three,
         {"File/File/NID_A", "/<untitled>/NID_B", "Help/Help/NID_C"}},
        {"two menus for three titles make none", two, {}},
    };
    for (const Case& c : cases)
    {
        MenuStrings strings = titles;
        strings.insert(strings.end(), c.menus.begin(), c.menus.end());
        const RCPtr<LMainMenu> bar = MakeBar({MenuTitle(u"templateMenu", 0)}, strings);
        ASSERT_TRUE(bar) << c.name;
        std::vector<std::string> menus;
        for (LONG i = 0; i < bar->GetMenuCount(); ++i)
        {
            const ComboMenuRCPtr combo = bar->GetMenuControl(i);
            const std::string text = Narrow(combo->GetText());
            // The title is also the menu's name, so the menu without a title has an empty name too
            // and its line begins with the slash.
            menus.push_back(Narrow(bar->GetMenuName(i)) + "/" + (text.empty() ? "<untitled>" : text) + "/" +
                            FirstCommand(bar->GetMenu(i)));
        }
        EXPECT_EQ(menus, c.expected) << c.name;
        bar->Close();
    }
}

// The string table holds one menu, so a menu appears only when the title list has exactly one
// place. A number wrongly taken, such as 256, would lengthen the list and leave the bar empty; one
// that is ignored leaves File to pair up.
TEST_F(MainMenuTest, TitleNumbersOutsideZeroTo255AreIgnored)
{
    struct Case
    {
        const char* name;
        MenuStrings titles;
        std::vector<std::string> expected;
    } cases[] = {
        {"-1", {{u"MENU_LABEL.-1", u"Odd"}, {u"MENU_LABEL.0", u"File"}}, {"File"}},
        {"256", {{u"MENU_LABEL.0", u"File"}, {u"MENU_LABEL.256", u"Odd"}}, {"File"}},
        {"2000000000", {{u"MENU_LABEL.0", u"File"}, {u"MENU_LABEL.2000000000", u"Odd"}}, {"File"}},
        {"x", {{u"MENU_LABEL.0", u"File"}, {u"MENU_LABEL.x", u"Odd"}}, {"File"}},
        // 256 titles for the one menu: taken, so no menu pairs up.
        {"255", {{u"MENU_LABEL.0", u"File"}, {u"MENU_LABEL.255", u"Odd"}}, {}},
        {"0", {{u"MENU_LABEL.0", u"Odd"}}, {"Odd"}},
    };
    for (const Case& c : cases)
    {
        MenuStrings strings = c.titles;
        // The single menu that title 0 pairs with.
        strings.push_back({u"CONTEXT_MENU_A.0.NID_A", u"A"});
        const RCPtr<LMainMenu> bar = MakeBar({MenuTitle(u"templateMenu", 0)}, strings);
        ASSERT_TRUE(bar) << c.name;
        std::vector<std::string> menus;
        for (LONG i = 0; i < bar->GetMenuCount(); ++i)
            menus.push_back(Narrow(bar->GetMenuControl(i)->GetText()));
        EXPECT_EQ(menus, c.expected) << c.name;
        bar->Close();
    }
}

// Follows a choice from the click on the title to the delivery of the command. The text box has
// the focus beforehand, so it must be remembered, serve as the edit target while the menu is open,
// and have the focus again afterwards.
TEST_F(MainMenuTest, ChoosingQueuesTheItemOnTheWindowAndGivesTheFocusBack)
{
    const RCPtr<LTextBox> box =
        CreateAs<LTextBox>(Spec(u"box", u"Framework.TextBox", 10, 150, 100, 20, ComboLookColours(12)), mTop);
    const RCPtr<LMainMenu> bar = MakeBar({MenuTitle(u"file", 0), MenuTitle(u"edit", 40)});
    ASSERT_TRUE(box && bar);
    const ComboMenuRCPtr file = bar->GetMenuControl(0);
    ASSERT_EQ(bar->SetMenu(0, MenuOf({{u"Open", u"NID_OPEN"}, {u"Save", u"NID_SAVE"}})), S_OK);
    // Listens at the window, since the command goes through its queue and not straight from the
    // popup to a listener.
    mSpy->Watch(NotificationDistributorRCPtr(mWindow.Get()), u"NID_SAVE");
    ASSERT_EQ(box->SetFocus(true), S_OK);
    ASSERT_TRUE(box->HasFocus());

    // The click moves the focus into the bar, and that is the moment when the bar remembers the
    // box.
    ClickOn(*file);
    ASSERT_TRUE(file->IsDropDownShown());
    EXPECT_FALSE(box->HasFocus());
    EXPECT_EQ(bar->GetFocusBefore().Get(), box.Get());
    EXPECT_EQ(bar->GetEditTarget().Get(), box.Get()) << "edits while the menu is open reach the box";

    // Taken just before the choice, so that notifications already waiting do not disturb the
    // comparison below.
    const LONG pending = mWindow->GetPendingCount();
    // Row 1 is Save, the command being watched; Open in row 0 would not be heard.
    const PointL save = RowOf(*file->GetPopupMenu(), 1);
    MoveTo(save);
    Press(save);
    Release(save);
    EXPECT_FALSE(file->IsDropDownShown());
    EXPECT_TRUE(box->HasFocus());
    EXPECT_EQ(mWindow->GetPendingCount(), pending + 1) << "queued, not sent at once";
    // Nothing may be heard before the window's idle work runs; Idle then delivers the queued
    // command exactly once.
    EXPECT_TRUE(mSpy->heard.empty());
    mWindow->Idle(false);
    EXPECT_EQ(Heard("-", "NID_SAVE"), 1u);
}

// The window's top control, which holds the bar, may itself be the control the focus goes back
// to; the bar must not keep its own tree alive for it (the leak check at exit would tell).
TEST_F(MainMenuTest, TheFocusGoesBackToTheTopControlThatHoldsTheBar)
{
    const RCPtr<LMainMenu> bar = MakeBar({MenuTitle(u"file", 0)});
    ASSERT_TRUE(bar);
    const ComboMenuRCPtr file = bar->GetMenuControl(0);
    ASSERT_EQ(bar->SetMenu(0, MenuOf({{u"Open", u"NID_OPEN"}})), S_OK);
    // The top control is an ancestor of the bar, so this takes the path that stores a plain
    // pointer and finds the control again among the parents.
    ASSERT_EQ(mTop->SetFocus(true), S_OK);
    ASSERT_TRUE(mTop->HasFocus());

    ClickOn(*file);
    ASSERT_TRUE(file->IsDropDownShown());
    EXPECT_EQ(bar->GetFocusBefore().Get(), mTop.Get());
    const PointL open = RowOf(*file->GetPopupMenu(), 0);
    MoveTo(open);
    Press(open);
    Release(open);
    EXPECT_TRUE(mTop->HasFocus());
}

// The popup is connected while the bar is in no window and has no receiver yet. Joining the window
// through the holder must connect it without any call on the bar itself.
TEST_F(MainMenuTest, ABarThatJoinsAWindowLaterSendsToThatWindowsQueue)
{
    // Made without a parent, so neither the holder nor the bar below it has a root window at
    // first.
    const ControlRCPtr holder = mFactory.mFactory->CreateControl(
        BuildSkin(Spec(u"holder", ProbeClassName, 0, 0, 200, 40, {LColor(1, 1, 1, 1)})), nullptr);
    const RCPtr<LMainMenu> bar(dynamic_cast<LMainMenu*>(
        mFactory.mFactory->CreateControl(BarSkin({MenuTitle(u"file", 0)}), holder).Get()));
    ASSERT_TRUE(bar);
    const PopupMenuRCPtr popup = bar->GetMenuControl(0)->GetPopupMenu();
    EXPECT_FALSE(popup->GetCommandReceiver());
    ASSERT_EQ(holder->SetParent(mTop), S_OK);
    // The cast brings the posting receiver to the base type the popup holds, so that the two
    // addresses can be compared.
    EXPECT_EQ(popup->GetCommandReceiver().Get(),
              static_cast<LNotificationReceiver*>(mWindow->GetPostingReceiver().Get()));
}

// An owner that disables saving.
class CommandOwner : public LControl
{
public:
    using LControl::LControl;
    // Answers for NID_SAVE alone. S_FALSE leaves the flag as the caller set it, so other items
    // stay enabled.
    LONG QueryMenuItemEnabled(const RCPtr<LMenuDescriptor>&, ULONG, const WideString& command,
                              bool& enabled) override
    {
        if (command != u"NID_SAVE")
            return S_FALSE;
        enabled = false;
        return S_OK;
    }

protected:
    ~CommandOwner() override = default;
};

// Asks the bar directly first, once for each kind of owner, and then through an open popup, which
// shows that the popup's question reaches the owner by way of the bar.
TEST_F(MainMenuTest, TheOwnerBoundToTheBarDecidesWhichItemsCanBeChosen)
{
    const RCPtr<LMainMenu> bar = MakeBar({MenuTitle(u"file", 0)});
    ASSERT_TRUE(bar);
    const RCPtr<LMenuDescriptor> menu = MenuOf({{u"Open", u"NID_OPEN"}, {u"Save", u"NID_SAVE"}});
    const ControlRCPtr owner(new CommandOwner(mTop, u"owner"));
    // An updater without a control stands for an owner that no longer exists.
    const RCPtr<LMenuItemUpdater> gone(new LMenuItemUpdater(nullptr));
    struct Case
    {
        const char* name;
        RCPtr<LMenuItemUpdater> updater;
        LONG answer;
        bool enabled;
    } cases[] = {
        {"no owner", nullptr, S_FALSE, true},
        {"an owner that decides", owner->GetMenuItemUpdater(), S_OK, false},
        {"an owner that is gone", gone, E_FAIL, true},
    };
    for (const Case& c : cases)
    {
        bar->SetMenuItemUpdater(c.updater);
        // Preset to true so that a changed flag shows: only the owner that decides may turn it to
        // false, while S_FALSE and E_FAIL must leave it alone.
        bool enabled = true;
        EXPECT_EQ(bar->QueryMenuItemEnabled(menu, 1, u"NID_SAVE", enabled), c.answer) << c.name;
        EXPECT_EQ(enabled, c.enabled) << c.name;
    }
    // The last case of the loop has already set this updater, hence the answer true.
    EXPECT_TRUE(bar->SetMenuItemUpdater(gone)) << "the same updater again";

    bar->SetMenuItemUpdater(owner->GetMenuItemUpdater());
    const ComboMenuRCPtr file = bar->GetMenuControl(0);
    ASSERT_EQ(bar->SetMenu(0, menu), S_OK);
    ClickOn(*file);
    ASSERT_TRUE(file->IsDropDownShown());
    // The owner gives no answer for Open, so it can be chosen; Save is refused.
    EXPECT_TRUE(file->GetPopupMenu()->CanSelectItem(0));
    EXPECT_FALSE(file->GetPopupMenu()->CanSelectItem(1));
}

// The new skin differs from the old one only in the place of its template, 60 instead of 40, so
// the positions tell which template the menus were made from.
TEST_F(MainMenuTest, ANewSkinMakesTheRunTimeMenusAgainWithTheirNamesTitlesAndContents)
{
    const RCPtr<LMainMenu> bar = MakeBar({MenuTitle(u"file", 0), MenuTitle(u"templateMenu", 40)});
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->AddMenuAt(0, u"a", u"A", MenuOf({{u"a", u"NID_A"}})), 0);
    ASSERT_EQ(bar->AddMenuAt(1, u"b", u"B", MenuOf({{u"b", u"NID_B"}})), 1);
    // Holding the old menu keeps its memory in use. Without that a new menu could get the same
    // address and the comparison below would mean nothing.
    const ComboMenuRCPtr oldA = bar->GetMenuControl(1);

    ASSERT_EQ(bar->ApplyDescriptor(BarSkin({MenuTitle(u"file", 0), MenuTitle(u"templateMenu", 60)})), S_OK);

    EXPECT_EQ(RunTimeMenus(*bar), (std::vector<std::string>{"a/A/NID_A", "b/B/NID_B"}));
    EXPECT_NE(bar->GetMenuControl(1).Get(), oldA.Get());
    // The old menu was closed and taken off the bar, not just renamed or hidden.
    EXPECT_FALSE(oldA->GetParent());
    EXPECT_FALSE(bar->GetChild(u"templateMenu"));
    mTop->UpdateLayout();
    EXPECT_EQ(LeftOf(*bar->GetMenuControl(1)), 60) << "where the new template stands";
    // The second menu follows the first again: 60 + 40 = 100.
    EXPECT_EQ(LeftOf(*bar->GetMenuControl(2)), 100);
}
} // namespace
} // namespace QV::Testing
