/*
 * Compares names without regard to letter case, and merges a registry's names with a source's into
 * one sorted list. The merge uses the case-sensitive WideStringLess in every step, because its
 * searches are valid only in the order the sorts made.
 */
#include "Device/ZEDidivuriv/ControlBase/SkinValues.h"

#include <algorithm>
#include <cstddef>

namespace QV
{
int CompareIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    // Only A to Z are folded; other letters compare by their code units. Since the folded values
    // are ordered, "_" (0x5F) goes before "A", which counts as 0x61.
    const auto lower = [](char16_t c)
    { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; };
    if (a.data() == b.data() && a.size() == b.size())
        return 0;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (const char16_t x = lower(a[i]), y = lower(b[i]); x != y)
            return x < y ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareIgnoringCase(const WideString& a, const WideString& b)
{
    return CompareIgnoringCase(TextOf(a), TextOf(b));
}

LONG CollectSkinNames(std::vector<WideString>& names, const std::vector<WideString>& registered,
                      bool includeReserved, const std::vector<WideString>& fromSource)
{
    // Neither input may be the output vector, as it is emptied before they are read.
    names.clear();
    for (const WideString& name : registered)
        if (includeReserved || !IsReservedSkinName(name))
            names.push_back(name);
    // The source's names are looked up among the sorted ones, each distinct name once, and merged
    // in: a search of the whole list per source name is a square over a large skin.
    std::sort(names.begin(), names.end(), WideStringLess());
    std::vector<WideString> added = fromSource;
    std::sort(added.begin(), added.end(), WideStringLess());
    added.erase(std::unique(added.begin(), added.end()), added.end());
    // Marks the end of the sorted part, which the searches must not leave while new names are
    // appended. With "a", "b", "b" listed and "B", "a", "b", "c" added, "B" and "c" are appended
    // and then merged in.
    const std::size_t listed = names.size();
    for (const WideString& name : added)
        if (!std::binary_search(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(listed), name,
                                WideStringLess()))
            names.push_back(name);
    std::inplace_merge(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(listed), names.end(),
                       WideStringLess());
    return static_cast<LONG>(names.size());
}
} // namespace QV
