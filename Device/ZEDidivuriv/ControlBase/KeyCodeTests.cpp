/*
 * These tests fix how key codes are read from text, written back, shown to the user and matched
 * against events, and how the binding table maps them to commands. Text goes through
 * KeyCode::Parse into a packed code, and ToText and ToDisplayText turn that code into the stored
 * and the visible spelling. The table tests use parsed codes as keys, so a change in parsing can
 * fail them too. Each test builds its own codes and tables, so none depends on the order of
 * execution.
 */
#include "Device/ZEDidivuriv/ControlBase/KeyBindingTable.h"
#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
// Converts to a standard string so that EXPECT_EQ compares the characters against a u"" literal.
std::u16string KeyText(const WideString& text)
{
    return text.GetBuffer();
}

// One row of the parse table: the input, the packed code expected from it, and the two texts
// expected from that code. The stored text may differ from the input, because writing normalises
// case, modifier order and alternative key names.
struct ParseCase
{
    const char16_t* text;
    ULONG code;
    const char16_t* stored;
    const char16_t* display;
};

TEST(KeyCodeTest, TextsParseIntoCodesAndBack)
{
    // A virtual key sits at bit 16 under 0x20000000, so F4 is 115 << 16, with the modifier bits
    // above it. A character keeps its value in the low bits without that flag: "Ctrl+x" becomes
    // plain 0x78, dropping Ctrl, while "Alt+[1]" keeps Alt as 0x4000001. Unknown names, unclosed
    // brackets and empty text give 0x20000000 alone, written as "[0]". VKEY_SHIFT on its own also
    // sets the Shift bit, and VKEY_KANA comes back as VKEY_HANGEUL because the code 21 has one
    // stored name.
    const ParseCase cases[] = {
        {u"Alt+VKEY_F4", 0x20000000 | (115 << 16) | 0x4000000, u"Alt+VKEY_F4", u"Alt+F4"},
        {u"ctrl+shift+vkey_s", 0x20000000 | (83 << 16) | 0x1000000 | 0x2000000, u"Ctrl+Shift+VKEY_S",
         u"Ctrl+Shift+S"},
        {u"Ctrl+x", 0x78, u"[120]", u"x"},
        {u"[65]", 65, u"[65]", u"A"},
        {u"VKEY_SHIFT", 0x20000000 | (16 << 16) | 0x2000000, u"Shift+VKEY_SHIFT", u"Shift+Shift"},
        {u"VKEY_PAGEDN", 0x20000000 | (34 << 16), u"VKEY_PAGEDN", u"Page Down"},
        {u"VKEY_KANA", 0x20000000 | (21 << 16), u"VKEY_HANGEUL", u"Kana"},
        {u"VKEY_KANJI", 0x20000000 | (25 << 16), u"VKEY_HANJA", u"Hanja"},
        {u"VKEY_OEM_NEC_EQUAL", 0x20000000 | (146 << 16), u"VKEY_OEM_FJ_JISHO", u"NEC Equal"},
        {u"VKEY_PAGEUP", 0x20000000 | (33 << 16), u"VKEY_PAGEUP", u"Page Up"},
        {u"VKEY_BACK", 0x20000000 | (8 << 16), u"VKEY_BACK", u""},
        {u"Shift+VKEY_TAB", 0x20000000 | (9 << 16) | 0x2000000, u"Shift+VKEY_TAB", u"Shift+"},
        {u"Cmd+VKEY_A", 0x20000000 | (65 << 16) | 0x8000000, u"Cmd+VKEY_A", u"Cmd+A"},
        {u"Command+Alt+VKEY_A", 0x20000000 | (65 << 16) | 0x8000000 | 0x4000000, u"Alt+Cmd+VKEY_A",
         u"Alt+Cmd+A"},
        {u"VKEY_NOSUCHKEY", 0x20000000, u"[0]", u""},
        {u"[66", 0x20000000, u"[0]", u""},
        {u"[12", 0x20000000, u"[0]", u""},
        {u"[1]", 1, u"[1]", u"Ctrl+A"},
        {u"[26]", 26, u"[26]", u"Ctrl+Z"},
        {u"[27]", 27, u"[27]", u""},
        {u"[127]", 127, u"[127]", u""},
        {u"", 0x20000000, u"[0]", u""},
        {u"Alt+[1]", 0x4000001, u"Alt+[1]", u"Alt+Ctrl+A"},
    };
    for (const ParseCase& c : cases)
    {
        const KeyCode key = KeyCode::Parse(c.text);
        // The failing row is named by narrowing its text to char, which loses nothing because the
        // inputs in the table are ASCII.
        EXPECT_EQ(key.code, c.code) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(KeyText(KeyCode::ToText(key)), c.stored);
        EXPECT_EQ(KeyText(KeyCode::ToDisplayText(key)), c.display);
    }
}

TEST(KeyCodeTest, EveryKeyNameReadsBackToItsCode)
{
    // Names and codes are paired by index and the loop is bounded by the names, so a new name
    // needs its code at the same position.
    const char16_t* names[] = {u"VKEY_0", u"VKEY_Z", u"VKEY_NUMPAD9", u"VKEY_F24", u"VKEY_LAUNCH_APP2",
                               u"VKEY_OEM_FJ_ROYA", u"VKEY_BACK"};
    const ULONG codes[] = {48, 90, 105, 135, 183, 150, 8};
    for (std::size_t i = 0; i < std::size(names); ++i)
    {
        const KeyCode key = KeyCode::Parse(names[i]);
        EXPECT_EQ(key.GetVirtualKey(), codes[i]);
        // Compares codes rather than texts, so the round trip holds even where a key is written
        // under another name.
        EXPECT_EQ(KeyCode::Parse(KeyCode::ToText(key)).code, key.code);
    }
}

TEST(KeyCodeTest, WinIsWrittenAsCmdAndReadBackWithIt)
{
    // The modifiers are written in a fixed order, Ctrl before Cmd, whatever order the flags were
    // combined in.
    const KeyCode key(0x41, KeyModifier::Win | KeyModifier::Ctrl);
    EXPECT_EQ(KeyText(KeyCode::ToText(key)), u"Ctrl+Cmd+VKEY_A");
    EXPECT_EQ(KeyCode::Parse(KeyCode::ToText(key)).code, key.code);
    // Both spellings set the same bit, and the case of the prefix does not matter.
    EXPECT_NE(KeyCode::Parse(u"cmd+vkey_a").code & KeyCode::CommandBit, 0u);
    EXPECT_NE(KeyCode::Parse(u"Command+VKEY_A").code & KeyCode::CommandBit, 0u);
    EXPECT_EQ(KeyCode::Parse(u"Ctrl+VKEY_A").code & KeyCode::CommandBit, 0u);
}

TEST(KeyCodeTest, TheCharacterIsThatOfACharacterEventOnly)
{
    // GetCharacter answers 0 for anything that is not a character, including a key event for 0x41
    // and a code with the empty bit set over a nonzero low part.
    EXPECT_EQ(KeyCode::FromCharacter(u'x', KeyModifier::Ctrl).GetCharacter(), u'x');
    EXPECT_EQ(KeyCode::Parse(u"[1]").GetCharacter(), 1);
    EXPECT_EQ(KeyCode::FromKeyEvent(0x41, true, false, 0).GetCharacter(), 0);
    EXPECT_EQ(KeyCode().GetCharacter(), 0);
    EXPECT_EQ(KeyCode(KeyCode::EmptyBit | 0x41, 0, 0).GetCharacter(), 0);
}

TEST(KeyCodeTest, DisplayTextsOfEmptyCodesAndKeysWithoutNames)
{
    // A default code is empty, yet a modifier bit added to it is still shown, leaving the prefix
    // with nothing after its plus sign.
    KeyCode empty;
    empty.code |= KeyCode::CtrlBit;
    EXPECT_EQ(KeyText(KeyCode::ToDisplayText(empty)), u"Ctrl+");
    EXPECT_EQ(KeyText(KeyCode::ToDisplayText(KeyCode(8, 0))), u"");
    EXPECT_EQ(KeyText(KeyCode::ToDisplayText(KeyCode(9, 0))), u"");
}

TEST(KeyCodeTest, SidesAreSetOnlyWithTheirGenericBit)
{
    // The side flag counts only beside its generic modifier: Shift with LeftShift gives 0x1, while
    // LeftShift alone gives 0. Sides of several modifiers add up, as in 0x20 for right Alt and
    // 0x40 for left Win.
    EXPECT_EQ(KeyCode(65, KeyModifier::Shift | KeyModifier::LeftShift).sides, 0x1u);
    EXPECT_EQ(KeyCode(65, KeyModifier::LeftShift).sides, 0u);
    EXPECT_EQ(KeyCode(65, KeyModifier::Alt | KeyModifier::RightAlt | KeyModifier::Win | KeyModifier::LeftWin).sides,
              0x20u | 0x40u);
}

TEST(KeyCodeTest, CharactersMatchWhateverCtrlOrShiftTheyCarryButKeysMatchExactly)
{
    // Parsing has already dropped the Ctrl here, so the event's Ctrl and Shift are disregarded
    // while Alt still makes a difference.
    const KeyCode character = KeyCode::Parse(u"Ctrl+x");
    EXPECT_TRUE(character.Matches(KeyCode::FromCharacter(u'x', KeyModifier::Ctrl | KeyModifier::Shift)));
    EXPECT_FALSE(character.Matches(KeyCode::FromCharacter(u'x', KeyModifier::Alt)));
    const KeyCode binding = KeyCode::Parse(u"Alt+VKEY_F4");
    // The event also carries the left side of Alt. A binding that names no side accepts it, but an
    // extra Shift is refused.
    EXPECT_TRUE(binding.Matches(KeyCode::FromKeyEvent(115, true, true, KeyModifier::Alt | KeyModifier::LeftAlt)));
    EXPECT_FALSE(binding.Matches(KeyCode::FromKeyEvent(115, false, true, KeyModifier::Alt)));
    EXPECT_FALSE(binding.Matches(KeyCode::FromKeyEvent(115, true, false, KeyModifier::Alt | KeyModifier::Shift)));
}

TEST(KeyBindingTableTest, AKeyIsBoundToOneCommandOnly)
{
    KeyBindingTable table;
    const KeyCode key = KeyCode::Parse(u"Alt+VKEY_F4");
    // The first binding of a key wins. Binding it again fails even with the same command, and an
    // empty command name is refused without leaving an entry behind.
    EXPECT_EQ(table.AddBinding(key, u"NID_ONE"), S_OK);
    EXPECT_EQ(table.AddBinding(key, u"NID_TWO"), E_INVALIDARG);
    EXPECT_EQ(table.AddBinding(key, u"NID_ONE"), E_INVALIDARG);
    EXPECT_EQ(table.AddBinding(KeyCode::Parse(u"VKEY_F5"), u""), E_INVALIDARG);
    EXPECT_EQ(KeyText(table.FindCommand(key)), u"NID_ONE");
    EXPECT_TRUE(table.FindCommand(KeyCode::Parse(u"VKEY_F5")).IsEmpty());
    EXPECT_FALSE(table.HasCommand(u"NID_TWO"));
    EXPECT_FALSE(table.HasCommand(u""));
}

TEST(KeyBindingTableTest, ACommandCollectsItsKeysInOrder)
{
    KeyBindingTable table;
    table.AddBinding(KeyCode::Parse(u"VKEY_F1"), u"NID_HELP");
    table.AddBinding(KeyCode::Parse(u"Ctrl+VKEY_H"), u"NID_HELP");
    const Array<KeyCode> keys = table.GetBindings(u"NID_HELP");
    // An assertion rather than an expectation, because the next line dereferences the second
    // element.
    ASSERT_EQ(keys.GetCount(), 2u);
    EXPECT_EQ(keys.GetAt(1)->GetVirtualKey(), 72u);
    EXPECT_EQ(table.GetBindings(u"").GetCount(), 0u);
}

TEST(KeyBindingTableTest, StringTableEntriesUnderThePrefixBindTheirCommands)
{
    KeyBindingTable table;
    EXPECT_EQ(table.LoadFromStringTable(nullptr, u"GHK"), E_INVALIDARG);
    RCPtr<Testing::LStringTableDouble> strings(new Testing::LStringTableDouble);
    // The command is what follows the last dot, so "GHK.MORE.NID_SAVE" binds NID_SAVE. The prefix
    // has to end at a dot, which keeps GHKX out. The second entry for Alt+F4 is passed over, and
    // the load still reports S_OK.
    strings->mEntries = {{u"GHK.NID_APP_EXIT_REQ", u"Alt+VKEY_F4"},
                         {u"GHK.MORE.NID_SAVE", u"Ctrl+VKEY_S"},
                         {u"GHK.NID_SECOND", u"Alt+VKEY_F4"},
                         {u"LHK.NID_LOCAL", u"VKEY_F6"},
                         {u"GHKX.NID_OTHER", u"VKEY_F7"}};
    EXPECT_EQ(table.LoadFromStringTable(strings.Get(), u"GHK"), S_OK);
    EXPECT_EQ(KeyText(table.FindCommand(KeyCode::Parse(u"Alt+VKEY_F4"))), u"NID_APP_EXIT_REQ");
    EXPECT_EQ(KeyText(table.FindCommand(KeyCode::Parse(u"Ctrl+VKEY_S"))), u"NID_SAVE");
    EXPECT_FALSE(table.HasCommand(u"NID_SECOND"));
    EXPECT_FALSE(table.HasCommand(u"NID_LOCAL"));
    EXPECT_FALSE(table.HasCommand(u"NID_OTHER"));
}
} // namespace
} // namespace QV
