#include "Device/ZEDidivuriv/Controls/Framework/MenuEntries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
std::string Narrow(const WideString& text)
{
    return text.ToNarrow().GetBuffer();
}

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
        return Narrow(menu->GetItem(index)->hotKeyText);
    }
    static std::string Display(const KeyCode& key) { return Narrow(KeyCode::ToDisplayText(key)); }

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
    AssignShortcutTexts(*menu, {nullptr, nullptr, &application});
    EXPECT_EQ(TextOf(menu, 0), Display(applicationKey));
}

TEST_F(ShortcutTexts, ASetTextStaysAndSubmenusAreFilledToo)
{
    const RCPtr<LMenuDescriptor> menu = Menu({u"NID_PRESET", u"Sub"});
    menu->GetItem(0)->hotKeyText = u"Ctrl+Q";
    const RCPtr<LMenuItemDescriptor> sub = menu->GetItem(1);
    sub->notification = WideString();
    sub->InsertNewItem(0, u"All", u"NID_ALL", true, false);
    menu->InsertSeparator(2);
    AssignShortcutTexts(*menu, {&own, &window, &application});
    EXPECT_EQ(TextOf(menu, 0), "Ctrl+Q");
    EXPECT_EQ(Narrow(sub->GetItem(0)->hotKeyText), Display(ownKey));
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
    EXPECT_EQ(MenuContentHeight(*Menu({}), 20, 6), 0);
}
TEST(NumberedNames, SortByTheirNumbersAndElseByText)
{
    const struct
    {
        const char* what;
        std::vector<const char16_t*> names;
        std::string expected;
    } cases[] = {
        {"ten and more after nine", {u"10.A", u"2.B", u"0.C", u"11.D", u"1.E", u"9.F"}, "0.C 1.E 2.B 9.F 10.A 11.D"},
        {"within a sub-list", {u"S.10.X", u"S.9.Y", u"0.S."}, "0.S. S.9.Y S.10.X"},
        {"leading zeros count for nothing, the text decides", {u"01.B", u"1.A", u"001.C"}, "001.C 01.B 1.A"},
        {"only the leading digits are the number", {u"2x.A", u"10.B", u"2.C"}, "2.C 2x.A 10.B"},
        {"sub-list names by text", {u"T.0.X", u"S.1.Y", u"S.0.Z"}, "S.0.Z S.1.Y T.0.X"},
        {"a shorter name first", {u"0.S.", u"0.S", u"0"}, "0 0.S 0.S."},
        {"equal names keep their order", {u"1.A", u"0.B", u"1.A"}, "0.B 1.A 1.A"},
    };
    for (const auto& c : cases)
    {
        Array<Pair<WideString, WideString>> entries;
        for (size_t i = 0; i < c.names.size(); ++i)
            entries.Add({WideString(c.names[i]), WideString::Format(u"%u", static_cast<unsigned>(i))});
        SortNumberedNames(entries);
        std::string sorted;
        for (ULONG i = 0; i < entries.GetCount(); ++i)
            sorted += (sorted.empty() ? "" : " ") + Narrow(entries.GetAt(i)->key);
        EXPECT_EQ(sorted, c.expected) << c.what;
        if (std::string(c.what) == "equal names keep their order")
        {
            EXPECT_EQ(Narrow(entries.GetAt(1)->value), "0");
            EXPECT_EQ(Narrow(entries.GetAt(2)->value), "2");
        }
    }
}
} // namespace
} // namespace QV
