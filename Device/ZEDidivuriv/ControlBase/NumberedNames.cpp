/*
 * Sorts entries by key, reading a key as tokens separated by dots. NumberedNameLess walks two keys
 * side by side and lets CompareTokens judge each pair until one differs or one key ends. Two
 * tokens that both start with a digit are compared by number first, all others as text.
 */
#include "Device/ZEDidivuriv/ControlBase/NumberedNames.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace QV
{
namespace
{
constexpr char16_t NameDot = u'.';

bool IsNameDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

// A token that begins with digits compares by their value: the digits without leading zeros,
// shorter first, then unit by unit.
std::u16string_view LeadingDigits(std::u16string_view token)
{
    size_t end = 0;
    while (end < token.size() && IsNameDigit(token[end]))
        ++end;
    std::u16string_view digits = token.substr(0, end);
    // The last digit stays, so "000" becomes "0" and not an empty view.
    while (digits.size() > 1 && digits.front() == u'0')
        digits.remove_prefix(1);
    return digits;
}

int CompareTokens(std::u16string_view a, std::u16string_view b)
{
    if (!a.empty() && !b.empty() && IsNameDigit(a.front()) && IsNameDigit(b.front()))
    {
        const std::u16string_view x = LeadingDigits(a);
        const std::u16string_view y = LeadingDigits(b);
        // With leading zeros gone, the longer run of digits is the larger number: "10" follows "9"
        // because 2 units are more than 1. Nothing is converted, so no number is too long.
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        if (const int byValue = x.compare(y); byValue != 0)
            return byValue;
    }
    // Also settles tokens of equal value: "01" comes before "1", and "2" before "2x".
    return a.compare(b);
}

bool NumberedNameLess(const WideString& left, const WideString& right)
{
    std::u16string_view a(left.GetBuffer(), static_cast<size_t>(left.GetLength()));
    std::u16string_view b(right.GetBuffer(), static_cast<size_t>(right.GetLength()));
    while (!a.empty() || !b.empty())
    {
        // Without a dot, find returns npos, and min turns that into the token's end.
        const size_t aEnd = std::min(a.find(NameDot), a.size());
        const size_t bEnd = std::min(b.find(NameDot), b.size());
        if (const int order = CompareTokens(a.substr(0, aEnd), b.substr(0, bEnd)); order != 0)
            return order < 0;
        // A name that ends here comes first.
        if ((aEnd == a.size()) != (bEnd == b.size()))
            return aEnd == a.size();
        // Steps over the dot as well; after a last token the clamp leaves an empty view, which
        // ends the loop.
        a.remove_prefix(std::min(aEnd + 1, a.size()));
        b.remove_prefix(std::min(bEnd + 1, b.size()));
    }
    // Equal names must give false both ways, as std::stable_sort requires of its comparison.
    return false;
}
} // namespace

void SortNumberedNames(Array<Pair<WideString, WideString>>& entries)
{
    std::vector<Pair<WideString, WideString>> sorted;
    for (ULONG i = 0; i < entries.GetCount(); ++i)
        sorted.push_back(*entries.GetAt(i));
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return NumberedNameLess(a.key, b.key); });
    for (ULONG i = 0; i < entries.GetCount(); ++i)
        *entries.GetAt(i) = sorted[i];
}
} // namespace QV
