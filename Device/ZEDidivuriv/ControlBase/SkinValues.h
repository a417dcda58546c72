// What the value registries of the skin model share: reserved names, the letter-case rules of
// names and file names, and the bisection that places a value after everything that sorts
// before it. Registries are used on the user-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/InstanceRegistry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/Win32Types.h"

#include <string_view>
#include <vector>

namespace QV
{
// Names beginning with "*" belong to values registered without a name of their own.
inline bool IsReservedSkinName(const WideString& name)
{
    return !name.IsEmpty() && name.GetBuffer()[0] == u'*';
}

// The code units of a string, without a copy.
inline std::u16string_view TextOf(const WideString& text)
{
    return text.IsEmpty() ? std::u16string_view()
                          : std::u16string_view(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()));
}

// As the platform compares file names: letters of both sides lower-cased, then code units. Called
// inside every registry bisection, so it makes no lower-cased copies.
int CompareIgnoringCase(std::u16string_view a, std::u16string_view b);
int CompareIgnoringCase(const WideString& a, const WideString& b);
inline bool EqualIgnoringCase(const WideString& a, const WideString& b)
{
    return CompareIgnoringCase(a, b) == 0;
}
inline bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && CompareIgnoringCase(a, b) == 0;
}

// The first position in a sorted registry whose entry does not go before the candidate.
template <class Registry, class GoesBefore> ULONG InsertionPosition(const Registry& registry, GoesBefore goesBefore)
{
    ULONG low = 0;
    ULONG high = registry.GetCount();
    while (low < high)
    {
        const ULONG middle = low + (high - low) / 2;
        if (goesBefore(*EntryAt(registry, middle)))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The entry just before the position, else the one at it, that the test accepts; null for none.
template <class Registry, class Accept>
auto NeighbourAt(const Registry& registry, ULONG position, Accept accept)
    -> decltype(EntryAt(registry, 0).Get())
{
    if (position > 0 && accept(*EntryAt(registry, position - 1)))
        return EntryAt(registry, position - 1).Get();
    if (position < registry.GetCount() && accept(*EntryAt(registry, position)))
        return EntryAt(registry, position).Get();
    return nullptr;
}

// The entry of equal values that the test accepts, looked for first just before the position,
// then at it, then further along the run of equal entries either way; null for none.
template <class Registry, class Equal, class Accept>
auto EqualNeighbour(const Registry& registry, ULONG position, Equal equal, Accept accept)
    -> decltype(EntryAt(registry, 0).Get())
{
    const auto at = [&](ULONG i) { return EntryAt(registry, i).Get(); };
    for (ULONG i = position; i-- > 0 && equal(*at(i));)
        if (accept(*at(i)))
            return at(i);
    for (ULONG i = position; i < registry.GetCount() && equal(*at(i)); ++i)
        if (accept(*at(i)))
            return at(i);
    return nullptr;
}

// Gives a registered value (whose name field is given) its new name, and tells its registry.
template <class Registry, class Instance>
void RenameRegistered(Registry& registry, const Instance& instance, WideString& name,
                      const WideString& newName)
{
    const WideString oldName = name;
    name = newName;
    registry.Renamed(instance, oldName);
}

// The names of a registry's entries (reserved ones only when asked), then the source's names not
// yet among them, sorted by code units; answers the count.
LONG CollectSkinNames(std::vector<WideString>& names, const std::vector<WideString>& registered,
                      bool includeReserved, const std::vector<WideString>& fromSource);
} // namespace QV
