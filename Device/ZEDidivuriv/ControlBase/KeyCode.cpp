/*
 * Packs a key combination into one code word, converts it to and from text, and decides whether a
 * pressed key triggers a binding. A word holds either a virtual key in bits 16 to 23 or a
 * character in the low 16 bits, with modifier bits above, and the text functions and Matches
 * branch on which of the two it is. Names come from two tables built on first use: ToText and
 * Parse share the sorted key names, and ToDisplayText uses the display names. Parse depends on
 * that sort order for its binary search.
 */
#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace QV
{
namespace
{
// Pairs a generic bit of the event's modifier mask with its bit in KeyCode::code. The two layouts
// differ, Shift being 0x8 in the mask and 0x2000000 in the code, so the mask cannot simply be
// shifted into place.
struct ModifierBit
{
    ULONG mask;
    ULONG codeBit;
};
constexpr std::array<ModifierBit, 5> ModifierBits = {{{KeyModifier::Shift, KeyCode::ShiftBit},
                                                      {KeyModifier::Ctrl, KeyCode::CtrlBit},
                                                      {KeyModifier::Alt, KeyCode::AltBit},
                                                      {KeyModifier::Win, KeyCode::CommandBit},
                                                      {KeyModifier::Flag, KeyCode::FlagBit}}};

// One physical modifier key: the generic and side bits that must both be in the mask, and the bit
// they yield in KeyCode::sides.
struct SideBit
{
    ULONG generic;
    ULONG side;
    ULONG sidesBit;
};
constexpr std::array<SideBit, 8> SideBits = {{{KeyModifier::Shift, KeyModifier::LeftShift, 0x1},
                                              {KeyModifier::Shift, KeyModifier::RightShift, 0x2},
                                              {KeyModifier::Ctrl, KeyModifier::LeftCtrl, 0x4},
                                              {KeyModifier::Ctrl, KeyModifier::RightCtrl, 0x8},
                                              {KeyModifier::Alt, KeyModifier::LeftAlt, 0x10},
                                              {KeyModifier::Alt, KeyModifier::RightAlt, 0x20},
                                              {KeyModifier::Win, KeyModifier::LeftWin, 0x40},
                                              {KeyModifier::Win, KeyModifier::RightWin, 0x80}}};

struct Prefix
{
    ULONG bit;
    const char16_t* text;
};
// In the order both text forms write them.
constexpr std::array<Prefix, 4> Prefixes = {
    {{KeyCode::CtrlBit, u"Ctrl+"}, {KeyCode::AltBit, u"Alt+"}, {KeyCode::ShiftBit, u"Shift+"}, {KeyCode::CommandBit, u"Cmd+"}}};

// The two characters whose matching ignores Ctrl and Shift.
constexpr ULONG CharacterMatchMask = ~(KeyCode::CtrlBit | KeyCode::ShiftBit);

// Tests just the generic bits, so a mask with LeftShift but no Shift adds nothing to the code.
ULONG ModifierCodeBits(ULONG mask)
{
    ULONG bits = 0;
    for (const ModifierBit& m : ModifierBits)
        if ((mask & m.mask) != 0)
            bits |= m.codeBit;
    return bits;
}

// A side counts when its generic bit is set too: Shift with LeftShift (0x18) gives 0x1, while
// LeftShift alone (0x10) gives 0.
ULONG Sides(ULONG mask)
{
    ULONG sides = 0;
    for (const SideBit& s : SideBits)
        if ((mask & s.generic) != 0 && (mask & s.side) != 0)
            sides |= s.sidesBit;
    return sides;
}

struct KeyName
{
    std::u16string name;
    ULONG code;
};

// Narrow text so that the tables can be constexpr; BuildNameTables widens it.
struct NamedKey
{
    const char* name;
    ULONG code;
};
// The keys without a run of numbered names; those are added below.
constexpr NamedKey NamedKeys[] = {
    {"BACK", 8}, {"TAB", 9}, {"CLEAR", 12}, {"RETURN", 13}, {"SHIFT", 16}, {"CONTROL", 17}, {"MENU", 18},
    {"PAUSE", 19}, {"CAPITAL", 20}, {"KANA", 21}, {"HANGEUL", 21}, {"HANGUL", 21}, {"JUNJA", 23}, {"FINAL", 24},
    {"HANJA", 25}, {"KANJI", 25}, {"ESCAPE", 27}, {"CONVERT", 28}, {"NONCONVERT", 29}, {"ACCEPT", 30},
    {"MODECHANGE", 31}, {"SPACE", 32}, {"PAGEUP", 33}, {"PAGEDN", 34}, {"END", 35}, {"HOME", 36}, {"LEFT", 37},
    {"UP", 38}, {"RIGHT", 39}, {"DOWN", 40}, {"SELECT", 41}, {"PRINT", 42}, {"EXECUTE", 43}, {"SNAPSHOT", 44},
    {"INSERT", 45}, {"DELETE", 46}, {"HELP", 47}, {"LWIN", 91}, {"RWIN", 92}, {"APPS", 93}, {"SLEEP", 95},
    {"MULTIPLY", 106}, {"ADD", 107}, {"SEPARATOR", 108}, {"SUBTRACT", 109}, {"DECIMAL", 110}, {"DIVIDE", 111},
    {"NUMLOCK", 144}, {"SCROLL", 145}, {"OEM_NEC_EQUAL", 146}, {"OEM_FJ_JISHO", 146}, {"OEM_FJ_MASSHOU", 147},
    {"OEM_FJ_TOUROKU", 148}, {"OEM_FJ_LOYA", 149}, {"OEM_FJ_ROYA", 150}, {"LSHIFT", 160}, {"RSHIFT", 161},
    {"LCONTROL", 162}, {"RCONTROL", 163}, {"LMENU", 164}, {"RMENU", 165}, {"BROWSER_BACK", 166},
    {"BROWSER_FORWARD", 167}, {"BROWSER_REFRESH", 168}, {"BROWSER_STOP", 169}, {"BROWSER_SEARCH", 170},
    {"BROWSER_FAVORITES", 171}, {"BROWSER_HOME", 172}, {"VOLUME_MUTE", 173}, {"VOLUME_DOWN", 174},
    {"VOLUME_UP", 175}, {"MEDIA_NEXT_TRACK", 176}, {"MEDIA_PREV_TRACK", 177}, {"MEDIA_STOP", 178},
    {"MEDIA_PLAY_PAUSE", 179}, {"LAUNCH_MAIL", 180}, {"LAUNCH_MEDIA_SELECT", 181}, {"LAUNCH_APP1", 182},
    {"LAUNCH_APP2", 183}};

// One text per code, unlike NamedKeys, where codes such as 21 and 25 have several names. Digits,
// letters, numpad digits and function keys are added in BuildNameTables.
constexpr NamedKey DisplayNames[] = {
    {"Clear", 12}, {"Return", 13}, {"Shift", 16}, {"Control", 17}, {"Menu", 18}, {"Pause", 19}, {"Capital", 20},
    {"Kana", 21}, {"Junja", 23}, {"Final", 24}, {"Hanja", 25}, {"Escape", 27}, {"Convert", 28},
    {"Non-convert", 29}, {"Accept", 30}, {"Mode Change", 31}, {"Space", 32}, {"Page Up", 33}, {"Page Down", 34},
    {"End", 35}, {"Home", 36}, {"Left Arrow", 37}, {"Up Arrow", 38}, {"Right Arrow", 39}, {"Down Arrow", 40},
    {"Select", 41}, {"Print", 42}, {"Execute", 43}, {"Snapshot", 44}, {"Insert", 45}, {"Del", 46}, {"Help", 47},
    {"Left Win", 91}, {"Right Win", 92}, {"Apps", 93}, {"Sleep", 95}, {"*", 106}, {"+", 107}, {"Separator", 108},
    {"-", 109}, {".", 110}, {"/", 111}, {"Numlock", 144}, {"Scroll", 145}, {"NEC Equal", 146}, {"Masshou", 147},
    {"Touroku", 148}, {"Loya", 149}, {"Roya", 150}, {"Left Shift", 160}, {"Right Shift", 161},
    {"Left Control", 162}, {"Right Control", 163}, {"Left Menu", 164}, {"Right Menu", 165},
    {"Browser Back", 166}, {"Browser Forward", 167}, {"Browser Refresh", 168}, {"Browser Stop", 169},
    {"Browser Search", 170}, {"Browser Favorites", 171}, {"Browser Home", 172}, {"Volume Mute", 173},
    {"Volume Down", 174}, {"Volume Up", 175}, {"Media Next Track", 176}, {"Media Prev Track", 177},
    {"Media Stop", 178}, {"Media Play Pause", 179}, {"Launch Mail", 180}, {"Launch Media Select", 181},
    {"Launch App 1", 182}, {"Launch App 2", 183}};

// Widens char by char without decoding, which is right for ASCII text alone; the names in this
// file must stay ASCII.
std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

struct NameTables
{
    // Ordered by ordinal comparison of the UTF-16 names.
    std::vector<KeyName> keyNames;
    // Keyed by virtual key code, since display text is looked up in that direction and never
    // parsed.
    std::map<ULONG, std::u16string> displayNames;
};

// Fills both tables from the fixed lists and the numbered runs, then sorts the key names once
// everything has been added.
NameTables BuildNameTables()
{
    NameTables tables;
    auto key = [&](const std::string& name, ULONG code) { tables.keyNames.push_back({Wide("VKEY_" + name), code}); };
    auto display = [&](const std::string& text, ULONG code) { tables.displayNames.emplace(code, Wide(text)); };
    for (const NamedKey& k : NamedKeys)
        key(k.name, k.code);
    for (ULONG i = 0; i < 10; ++i)
    {
        // For i = 5 this adds VKEY_5 as 53 and VKEY_NUMPAD5 as 101.
        key(std::string(1, char('0' + i)), 48 + i);
        key("NUMPAD" + std::to_string(i), 96 + i);
        display(std::string(1, char('0' + i)), 48 + i);
        display("Numpad " + std::to_string(i), 96 + i);
    }
    for (ULONG i = 0; i < 26; ++i)
    {
        key(std::string(1, char('A' + i)), 65 + i);
        display(std::string(1, char('A' + i)), 65 + i);
    }
    for (ULONG i = 1; i <= 24; ++i)
    {
        // F1 to F24 take codes 112 to 135, so F4 is 115.
        key("F" + std::to_string(i), 111 + i);
        display("F" + std::to_string(i), 111 + i);
    }
    // A code inserted twice keeps its first text (emplace does not replace).
    for (const NamedKey& d : DisplayNames)
        display(d.name, d.code);
    // Parse searches with the same ordinal comparison, so changing one without the other breaks
    // the lookup. The order also decides which of several names for one code ToText writes.
    std::sort(tables.keyNames.begin(), tables.keyNames.end(),
              [](const KeyName& a, const KeyName& b) { return a.name < b.name; });
    return tables;
}

// The local static is built once, on the first call, and later calls share it. It is const, so the
// returned reference can be read freely but not altered.
const NameTables& Tables()
{
    static const NameTables tables = BuildNameTables();
    return tables;
}

// FlagBit and KeyDownBit have no prefix, so neither text form shows them.
WideString PrefixText(const KeyCode& key)
{
    WideString text;
    for (const Prefix& p : Prefixes)
        if ((key.code & p.bit) != 0)
            text += WideString(p.text);
    return text;
}

// _wtoi's reading: blanks, a sign, then decimal digits.
LONG LeadingInteger(const std::u16string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    // Capping at 0x80000000 after each digit keeps the next multiplication within long long
    // however many digits follow. The cap is one above the largest LONG, so that the smallest
    // negative value can still be reached.
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - u'0'), 0x80000000LL);
    value = negative ? -value : value;
    // A positive value at the cap comes down to 0x7FFFFFFF here. Text without digits gives 0.
    return static_cast<LONG>(std::clamp<long long>(value, -0x7FFFFFFFLL - 1, 0x7FFFFFFFLL));
}
} // namespace

// Adding 0x2000 before the shift sets KeyDownBit (0x20000000). Alt with F4 (115, 0x73) becomes
// 0x24730000. The virtual key must fit in 8 bits, or it would spill into the modifier bits.
KeyCode::KeyCode(ULONG virtualKey, ULONG modifierMask)
    : code(((virtualKey + 0x2000) << 16) | ModifierCodeBits(modifierMask)), sides(Sides(modifierMask))
{
}

// Clearing KeyDownBit for a release makes its code differ from a binding of the same key, as
// Matches compares the whole code for virtual keys. The previous state is kept outside the code
// and so has no part in matching.
KeyCode KeyCode::FromKeyEvent(ULONG virtualKey, bool down, bool previous, ULONG modifierMask)
{
    KeyCode key(virtualKey, modifierMask);
    if (!down)
        key.code &= ~KeyDownBit;
    key.previousState = previous ? 1 : 0;
    return key;
}

// Leaves the virtual-key bits and KeyDownBit clear, which is how the text functions and Matches
// recognise a character.
KeyCode KeyCode::FromCharacter(WCHAR character, ULONG modifierMask)
{
    return KeyCode(static_cast<ULONG>(character) | ModifierCodeBits(modifierMask), Sides(modifierMask), 0);
}

WideString KeyCode::ToDisplayText(const KeyCode& key)
{
    WideString text = PrefixText(key);
    if (key.IsEmpty())
        return text;
    if (const ULONG virtualKey = key.GetVirtualKey(); virtualKey != 0)
    {
        const auto& names = Tables().displayNames;
        // A virtual key without a display name leaves just the modifier prefixes.
        auto found = names.find(virtualKey);
        if (found != names.end())
            text += WideString(found->second.c_str());
        return text;
    }
    // Characters 1 to 26 are the control characters, shown by their letter: 3 + 64 is 67, giving
    // "Ctrl+C". From 33 to 126 the character shows as itself; others, such as a space, add
    // nothing.
    const ULONG character = key.code & CharacterMask;
    if (character >= 1 && character <= 26)
        text += WideString(u"Ctrl+") + WideString(static_cast<WCHAR>(character + 64));
    else if (character >= 33 && character <= 126)
        text += WideString(static_cast<WCHAR>(character));
    return text;
}

WideString KeyCode::ToText(const KeyCode& key)
{
    WideString text = PrefixText(key);
    if (key.IsEmpty())
        return text;
    // The list is sorted by name, not code, so this is a linear scan. The first name in order
    // wins: code 25 is written as VKEY_HANJA rather than VKEY_KANJI, and Parse maps both back to
    // 25.
    if (const ULONG virtualKey = key.GetVirtualKey(); virtualKey != 0)
    {
        for (const KeyName& name : Tables().keyNames)
            if (name.code == virtualKey)
                return text + WideString(name.name.c_str());
        return text;
    }
    // Characters are stored as decimal numbers, so "Alt+[120]" is Alt with "x", and unprintable
    // characters survive as well.
    return text + WideString::Format(u"[%d]", static_cast<LONG>(key.code & CharacterMask));
}

// Tries three forms in turn: a VKEY_ name, a number in brackets, then the last character of the
// text. Modifier words are found anywhere in the text and in any case.
KeyCode KeyCode::Parse(const WideString& text)
{
    // Carries KeyDownBit alone, so it matches no code that FromCharacter makes. Empty text and a
    // "[" without "]" end here.
    KeyCode result(KeyDownBit, 0, 0);
    const WideString upper = text.ToUpper();
    const bool ctrl = upper.Find(u"CTRL") >= 0;
    const bool alt = upper.Find(u"ALT") >= 0;
    const bool shift = upper.Find(u"SHIFT") >= 0;
    // The stored form writes the Win key as "Cmd+"; reading only "COMMAND" would lose it on reload.
    const bool command = upper.Find(u"COMMAND") >= 0 || upper.Find(u"CMD") >= 0;
    // The character forms pass on just Alt, because Matches ignores Ctrl and Shift between two
    // characters.
    const ULONG altOnly = alt ? KeyModifier::Alt : 0;

    if (const int at = upper.Find(u"VKEY_"); at >= 0)
    {
        const std::u16string name(upper.Mid(at).GetBuffer());
        const auto& names = Tables().keyNames;
        // The name runs to the end of the text, so anything after it prevents a match. The search
        // returns the first entry not below the name, hence the equality test that follows; an
        // unknown name gives virtual key 0 with its modifiers kept.
        auto found = std::lower_bound(names.begin(), names.end(), name,
                                      [](const KeyName& entry, const std::u16string& n) { return entry.name < n; });
        const ULONG virtualKey = found != names.end() && found->name == name ? found->code : 0;
        const ULONG mask = (ctrl ? KeyModifier::Ctrl : 0) | (shift ? KeyModifier::Shift : 0) | altOnly |
                           (command ? KeyModifier::Win : 0);
        return KeyCode(virtualKey, mask);
    }
    // Since "[" opens the number form, the bracket character itself has to be written as "[91]".
    if (const int open = text.Find(u"["); open >= 0)
    {
        if (text.Find(u"]") < 0)
            return result;
        // The closing bracket need not be cut off, as reading stops at the first non-digit: "120]"
        // gives 120.
        const LONG number = LeadingInteger(std::u16string(text.Mid(open + 1).GetBuffer()));
        return FromCharacter(static_cast<WCHAR>(number & CharacterMask), altOnly);
    }
    if (text.IsEmpty())
        return result;
    // Reads the original text, not the upper-cased copy, so "Alt+x" keeps its lower-case "x".
    return FromCharacter(text.GetBuffer()[text.GetLength() - 1], altOnly);
}

// Once either side is a virtual key or empty, the whole code must be equal, so a key never matches
// a character.
bool KeyCode::Matches(const KeyCode& pressed) const
{
    const auto isKey = [](ULONG c) { return (c & (VirtualKeyMask | EmptyBit)) != 0; };
    if (isKey(code) || isKey(pressed.code))
        return code == pressed.code;
    // Ctrl with character 3 (0x1000003) matches plain character 3, since the differing bit is
    // masked out; a difference in Alt, Win or Flag still counts.
    return ((code ^ pressed.code) & CharacterMatchMask) == 0;
}
} // namespace QV
