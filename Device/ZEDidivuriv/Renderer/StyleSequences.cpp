/*
 * Turns text with terminal-style sequences into plain text and a list of style changes.
 * ParseStyleSequences walks from one ESC "[" to the next, hands the units before the closing "m"
 * to ApplyStyleSequence, and copies what lies between sequences. One running style is carried
 * through the walk, so each change holds the complete style from its position on, not just the
 * difference. ReadParameters turns the units into at most five numbers, and the first of them
 * selects the effect.
 */
#include "Device/ZEDidivuriv/Renderer/StyleSequences.h"

#include <string>

namespace QV
{
namespace
{
constexpr WCHAR Escape = 0x1B;
constexpr WCHAR Introducer = u'[';
constexpr WCHAR Final = u'm';
constexpr int MaxParameters = 5;
// The longest colour form with three-digit parts, 38;2;255;255;255, has 16 units and fits; units
// past the limit are not read.
constexpr int MaxParameterCharacters = 17;
constexpr int MaxParameterDigits = 3;

// Indexed by the parameter less 30, alpha in the top byte: 31 picks entry 1, 0xFFFF0000.
// BrightColors works the same way from 90.
constexpr ULONG NormalColors[8] = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                                   0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
constexpr ULONG BrightColors[8] = {0xFF808080, 0xFFFF8080, 0xFF80FF80, 0xFFFFFF80,
                                   0xFF8080FF, 0xFFFF80FF, 0xFF80FFFF, 0xFFFFFFFF};

struct Parameters
{
    int values[MaxParameters] = {};
    int count = 0;
};

// Digits accumulate and any other unit ends a parameter; a parameter longer than three digits
// counts as 0. Only the low byte of each unit is read.
Parameters ReadParameters(const WCHAR* text, int length)
{
    Parameters out;
    int value = 0;
    int digits = 0;
    const int read = length < MaxParameterCharacters ? length : MaxParameterCharacters;
    for (int i = 0; i < read && out.count < MaxParameters; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i] & 0xFF);
        if (c >= '0' && c <= '9')
        {
            value = value * 10 + (c - '0');
            ++digits;
            continue;
        }
        // A separator closes a parameter even without digits, so "38;;5" reads as 38, 0, 5.
        out.values[out.count++] = digits > MaxParameterDigits ? 0 : value;
        value = 0;
        digits = 0;
    }
    // The last parameter has no separator behind it and is stored here. Empty input still yields
    // one 0, while a trailing separator adds nothing: "1;" gives a count of 1.
    if (out.count < MaxParameters && (digits > 0 || out.count == 0))
        out.values[out.count++] = digits > MaxParameterDigits ? 0 : value;
    return out;
}

int FindFrom(const WideString& text, WCHAR unit, int from)
{
    const WCHAR* data = text.GetBuffer();
    for (int i = from; i < text.GetLength(); ++i)
        if (data[i] == unit)
            return i;
    return -1;
}

int FindIntroducer(const WideString& text, int from)
{
    const WCHAR* data = text.GetBuffer();
    // Both units must lie within the text, so an ESC as the last unit is not found.
    for (int i = from; i + 1 < text.GetLength(); ++i)
        if (data[i] == Escape && data[i + 1] == Introducer)
            return i;
    return -1;
}
} // namespace

bool ApplyStyleSequence(const WCHAR* parameters, int length, const FontStyleChange& defaultStyle,
                        FontStyleChange& style)
{
    const Parameters p = ReadParameters(parameters, length);
    const int first = p.values[0];
    // Assigning defaultStyle overwrites the position too, so the caller's is saved here and put
    // back.
    const int position = style.position;
    if (first == 0 || first == 39)
        style = defaultStyle;
    else if (first == 1)
        style.bold = true;
    else if (first == 3)
        style.italic = true;
    else if (first == 4)
        style.underline = true;
    else if (first >= 30 && first <= 37)
        style.color = NormalColors[first - 30];
    else if (first >= 90 && first <= 97)
        style.color = BrightColors[first - 90];
    else if (first == 38)
    {
        // Only 38;2;r;g;b with exactly five parameters is accepted.
        if (p.count != MaxParameters || p.values[1] != 2)
        {
            style = defaultStyle;
            style.position = position;
            return false;
        }
        // Each part keeps its low eight bits: 255, 128, 0 gives 0xFFFF8000, and a part of 300
        // becomes 44.
        style.color = 0xFF000000u | (ULONG(p.values[2] & 0xFF) << 16) | (ULONG(p.values[3] & 0xFF) << 8) |
                      ULONG(p.values[4] & 0xFF);
    }
    else
        return false;
    style.position = position;
    return true;
}

void ParseStyleSequences(const WideString& source, const FontStyleChange& defaultStyle, WideString& plain,
                         Array<FontStyleChange>& changes)
{
    changes.Clear();
    const int length = source.GetLength();
    const WCHAR* data = source.GetBuffer();
    int sequence = FindIntroducer(source, 0);
    if (sequence < 0)
    {
        FontStyleChange only = defaultStyle;
        only.position = 0;
        changes.Add(only);
        plain = source;
        return;
    }
    if (FindFrom(source, Final, sequence + 2) < 0)
    {
        if (sequence == 0)
        {
            FontStyleChange only = defaultStyle;
            only.position = 0;
            changes.Add(only);
            plain = WideString();
        }
        else
            plain = source.Mid(0, sequence);
        return;
    }

    std::u16string out;
    FontStyleChange style = defaultStyle;
    // Stores the running style at the current end of the plain text. Sequences with no text
    // between them share a position, so the later one replaces the earlier entry: "1" then "31"
    // leaves one change, bold and red.
    auto record = [&]() {
        style.position = static_cast<int>(out.size());
        const ULONG n = changes.GetCount();
        if (n > 0 && changes.GetAt(n - 1)->position == style.position)
            *changes.GetAt(n - 1) = style;
        else
            changes.Add(style);
    };

    // Plain units before the first sequence stand behind an empty one.
    if (sequence > 0)
    {
        record();
        out.append(data, data + sequence);
    }
    // With "ab", a sequence "1" and "cd", the plain text is "abcd" and the changes are the default
    // at 0 and bold at 2.
    while (sequence >= 0)
    {
        const int parametersStart = sequence + 2;
        const int end = FindFrom(source, Final, parametersStart);
        if (end < 0)
            break;
        // The answer is not used: an unknown sequence is still removed from the text and records
        // the style as it stands.
        ApplyStyleSequence(data + parametersStart, end - parametersStart, defaultStyle, style);
        record();
        const int next = FindIntroducer(source, end + 1);
        const int plainEnd = next < 0 ? length : next;
        out.append(data + end + 1, data + plainEnd);
        sequence = next;
    }
    plain = WideString(out.c_str());
}
} // namespace QV
