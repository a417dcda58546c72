/*
 * Checks the shortcut texts, the applied entry states and the row arithmetic of popup menus on
 * small menus built in memory. The shortcut tests share a fixture whose three binding tables
 * overlap on purpose, so that the text an entry receives tells which table supplied it. The state
 * test runs one table of cases over a plain entry, a separator and an entry with a submenu, each
 * built afresh.
 */
#include "Device/ZEDidivuriv/Controls/Framework/MenuEntries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
// Copies the characters into the result before the temporary narrow string is destroyed at the end
// of the statement.
std::string KeyText(const WideString& text)
{
    return text.ToNarrow().GetBuffer();
}

// Each command serves as both text arguments of its entry, so a test finds an entry by its
// position in the list.
RCPtr<LMenuDescriptor> Menu(std::initializer_list<const char16_t*> commands)
{
    RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
    for (const char16_t* command : commands)
        menu->InsertNewItem(menu->GetItemCount(), command, command, true, false);
    return menu;
}

class ShortcutTexts : public ::testing::Test
{
protected:
    ShortcutTexts()
    {
        // NID_ALL is bound in all three tables, NID_WINDOW_APP in two and NID_APP in one, each
        // time to a different key. Dropping one table from the search therefore changes an
        // expected text. NID_PRESET is bound too, so that a text set beforehand has a binding that
        // could overwrite it.
        own.AddBinding(ownKey, u"NID_ALL");
        window.AddBinding(windowKey, u"NID_ALL");
        application.AddBinding(applicationKey, u"NID_ALL");
        window.AddBinding(windowKey2, u"NID_WINDOW_APP");
        application.AddBinding(applicationKey2, u"NID_WINDOW_APP");
        application.AddBinding(KeyCode(0x44, 0), u"NID_APP");
        application.AddBinding(KeyCode(0x45, 0), u"NID_PRESET");
    }
    std::string TextOf(const RCPtr<LMenuDescriptor>& menu, ULONG index)
    {
        return KeyText(menu->GetItem(index)->hotKeyText);
    }
    static std::string Display(const KeyCode& key) { return KeyText(KeyCode::ToDisplayText(key)); }

    // The expected texts are made from these same keys through ToDisplayText, so the tests don't
    // depend on how a key is spelled.
    const KeyCode ownKey{0x41, 0};
    const KeyCode windowKey{0x42, 0};
    const KeyCode applicationKey{0x43, 0};
    const KeyCode windowKey2{0x46, 0};
    const KeyCode applicationKey2{0x47, 0};
    KeyBindingTable own;
    KeyBindingTable window;
    KeyBindingTable application;
};

TEST_F(ShortcutTexts, TheControlsBindingComesFirstThenTheWindowsThenTheApplications)
{
    const RCPtr<LMenuDescriptor> menu = Menu({u"NID_ALL", u"NID_WINDOW_APP", u"NID_APP", u"NID_NONE"});
    AssignShortcutTexts(*menu, {&own, &window, &application});
    EXPECT_EQ(TextOf(menu, 0), Display(ownKey));
    EXPECT_EQ(TextOf(menu, 1), Display(windowKey2));
    EXPECT_EQ(TextOf(menu, 2), Display(KeyCode(0x44, 0)));
    EXPECT_EQ(TextOf(menu, 3), "") << "an unbound command shows no shortcut";
}

TEST_F(ShortcutTexts, AMissingContextIsSkipped)
{
    const RCPtr<LMenuDescriptor> menu = Menu({u"NID_ALL"});
    // Two null tables stand before the only real one: the search has to go on past them, not stop.
    AssignShortcutTexts(*menu, {nullptr, nullptr, &application});
    EXPECT_EQ(TextOf(menu, 0), Display(applicationKey));
}

TEST_F(ShortcutTexts, ASetTextStaysAndSubmenusAreFilledToo)
{
    const RCPtr<LMenuDescriptor> menu = Menu({u"NID_PRESET", u"Sub"});
    menu->GetItem(0)->hotKeyText = u"Ctrl+Q";
    const RCPtr<LMenuItemDescriptor> sub = menu->GetItem(1);
    // With its notification emptied the entry has nothing to look up, while its sub-item still has
    // to be reached through it.
    sub->notification = WideString();
    sub->InsertNewItem(0, u"All", u"NID_ALL", true, false);
    menu->InsertSeparator(2);
    AssignShortcutTexts(*menu, {&own, &window, &application});
    EXPECT_EQ(TextOf(menu, 0), "Ctrl+Q");
    EXPECT_EQ(KeyText(sub->GetItem(0)->hotKeyText), Display(ownKey));
    EXPECT_EQ(TextOf(menu, 1), "") << "the submenu's own entry has no command";
    EXPECT_EQ(TextOf(menu, 2), "");
}

TEST(MenuItemStates, UpdatesLeaveTheChecksOfSeparatorsAndSubmenuEntries)
{
    enum Kind
    {
        Plain,
        Separator,
        WithSubmenu
    };
    // Every entry starts enabled, unchecked and labelled "Entry", and each state is read against
    // that. The separator and submenu rows report the same state as the first row, so their
    // different flags come from the kind of entry alone.
    const struct
    {
        const char* what;
        Kind kind;
        MenuItemState state;
        HRESULT result;
        bool enabled;
        bool checked;
        bool labelChanged;
    } cases[] = {
        {"plain entry takes both flags", Plain, {false, true, u"Entry"}, S_OK, false, true, false},
        {"nothing new", Plain, {true, false, u"Entry"}, S_FALSE, true, false, false},
        {"a new label", Plain, {true, false, u"Renamed"}, S_OK, true, false, true},
        {"separator keeps its flags", Separator, {false, true, u"Entry"}, S_OK, true, false, false},
        {"submenu entry keeps its check", WithSubmenu, {false, true, u"Entry"}, S_OK, false, false, false},
    };
    for (const auto& c : cases)
    {
        RCPtr<LMenuItemDescriptor> entry(new LMenuItemDescriptor(u"Entry", u"NID_ENTRY", true, false, c.kind == Separator));
        if (c.kind == WithSubmenu)
            entry->InsertNewItem(0, u"Inner", u"NID_INNER", true, false);
        // Starts as the opposite of what is expected, so a case passes only if the call writes the
        // flag, also when it returns S_FALSE.
        bool labelChanged = !c.labelChanged;
        EXPECT_EQ(ApplyMenuItemState(*entry, c.state, labelChanged), c.result) << c.what;
        EXPECT_EQ(entry->enabled, c.enabled) << c.what;
        EXPECT_EQ(entry->checked, c.checked) << c.what;
        EXPECT_EQ(labelChanged, c.labelChanged) << c.what;
    }
}

TEST(MenuEntryRows, DisabledEntriesAndSeparatorsCannotBeChosen)
{
    const RCPtr<LMenuDescriptor> menu = Menu({u"NID_A", u"NID_B"});
    menu->GetItem(1)->enabled = false;
    // The separator goes to the end, so the indices of the two entries before it stay as they
    // were.
    menu->InsertSeparator(2);
    EXPECT_TRUE(IsMenuEntrySelectable(*menu, 0));
    EXPECT_FALSE(IsMenuEntrySelectable(*menu, 1)) << "disabled";
    EXPECT_FALSE(IsMenuEntrySelectable(*menu, 2)) << "separator";
    EXPECT_FALSE(IsMenuEntrySelectable(*menu, 3)) << "beyond the entries";
}

TEST(MenuEntryRows, OneSeparatorInFiveStandsAsFourRowsAndASeparator)
{
    const RCPtr<LMenuDescriptor> menu = Menu({u"NID_A", u"NID_B", u"NID_C", u"NID_D"});
    menu->InsertSeparator(2);
    EXPECT_EQ(CountMenuSeparators(*menu), 1u);
    EXPECT_EQ(MenuContentHeight(*menu, 20, 6), 4 * 20 + 6);
    // An empty menu has no height at all; a frame around the rows is not part of this figure.
    EXPECT_EQ(MenuContentHeight(*Menu({}), 20, 6), 0);
}
} // namespace
} // namespace QV
