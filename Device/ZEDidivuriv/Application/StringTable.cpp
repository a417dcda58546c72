/*
 * Implements the localised text table and the process-wide catalogue of keys behind it. Building a
 * table or adding a key to one enters the key into a shared ordered set, and the sorted array
 * handed to readers is rebuilt from that set only when a new key has arrived since the last read.
 * Lookups, single or by prefix, pass through one routine that picks the text by language. The
 * catalogue has no lock, so its users must stay on one thread.
 */
#include "Device/ZEDidivuriv/Application/StringTable.h"

#include <algorithm>
#include <set>

namespace QV
{
namespace
{
// The keys in a set, and the sorted array made from them when it is asked for: a key entered
// into the middle of the array would move every key after it, for each of a document's keys.
struct KeyCatalogue
{
    std::set<WideString, WideStringLess> keys;
    StringArray sorted;
    // True from the entry of a new key until the next read copies the set into sorted.
    bool stale = false;

    void Enter(const WideString& key)
    {
        // The insert reports whether the key was new; a repeated key leaves the sorted array valid
        // and costs no rebuild.
        if (keys.insert(key).second)
            stale = true;
    }
};

KeyCatalogue& Catalogue()
{
    static KeyCatalogue catalogue;
    return catalogue;
}

// Null means the language has no text, while a pointer to an empty text means it has one;
// LocalizedText relies on the difference. The pointer leads into the entry's own map, so it holds
// only while that text stays there.
const WideString* TextOf(const StringTableEntry& entry, ULONG language)
{
    auto found = entry.texts.find(language);
    return found == entry.texts.end() ? nullptr : &found->second;
}
} // namespace

bool StringTableEntry::operator==(const StringTableEntry& other) const
{
    if (texts.size() != other.texts.size())
        return false;
    // Both maps are ordered by language id, so equal maps hold equal pairs at equal positions. The
    // size check above keeps b from running past its end. Only texts are compared; help takes no
    // part.
    for (auto a = texts.begin(), b = other.texts.begin(); a != texts.end(); ++a, ++b)
        if (a->first != b->first || !(a->second == b->second))
            return false;
    return true;
}

const StringArray& GetStringTableKeyCatalogue()
{
    KeyCatalogue& catalogue = Catalogue();
    if (catalogue.stale)
    {
        // The array is sized to the set first, because the loop writes through GetAt into slots
        // that must already exist.
        catalogue.sorted.SetCount(static_cast<ULONG>(catalogue.keys.size()));
        ULONG at = 0;
        for (const WideString& key : catalogue.keys)
            *catalogue.sorted.GetAt(at++) = key;
        catalogue.stale = false;
    }
    return catalogue.sorted;
}

void ClearStringTableKeyCatalogueForTests()
{
    KeyCatalogue& catalogue = Catalogue();
    catalogue.keys.clear();
    catalogue.sorted.Clear();
    catalogue.stale = false;
}

RCPtr<LStringTable> LStringTable::BuildFromEntries(const StringTableEntries& entries)
{
    for (const auto& [key, entry] : entries)
        Catalogue().Enter(key);
    return RCPtr<LStringTable>(new LStringTable(entries));
}

RCPtr<LStringTable> LStringTable::CopyOf(const LStringTable& source)
{
    // The constructor leaves the catalogue alone, so copying a table enters no keys.
    RCPtr<LStringTable> copy(new LStringTable(source.mEntries));
    copy->currentLanguage = source.currentLanguage;
    copy->secondLanguage = LanguageEnglish;
    return copy;
}

// A language present with an empty text wins: there is no fallback from an empty text.
WideString LStringTable::LocalizedText(const StringTableEntry& entry) const
{
    if (const WideString* text = TextOf(entry, currentLanguage))
        return *text;
    // A second language equal to the current one has already missed, and English is tried last
    // anyway. With current 12, second 10 and texts for 10 and 9, the text for 10 is returned here.
    if (secondLanguage != currentLanguage && secondLanguage != LanguageEnglish)
        if (const WideString* text = TextOf(entry, secondLanguage))
            return *text;
    if (currentLanguage == LanguageEnglish)
        return WideString();
    const WideString* english = TextOf(entry, LanguageEnglish);
    return english != nullptr ? *english : WideString();
}

bool LStringTable::Lookup(const WideString& key, WideString& text) const
{
    auto found = mEntries.find(key);
    if (found == mEntries.end())
        return false;
    text = LocalizedText(found->second);
    return true;
}

bool LStringTable::GetLocalizedText(StringTableEntries::const_iterator position, WideString& text) const
{
    // The position must come from this table's own map, as iterators of different maps cannot be
    // compared.
    if (position == mEntries.end())
        return false;
    text = LocalizedText(position->second);
    return true;
}

bool LStringTable::GetEntry(const WideString& key, StringTableEntry& entry) const
{
    auto found = mEntries.find(key);
    if (found == mEntries.end())
        return false;
    entry = found->second;
    return true;
}

bool LStringTable::GetHelp(const WideString& key, WideString& help) const
{
    auto found = mEntries.find(key);
    if (found == mEntries.end())
        return false;
    help = found->second.help;
    return true;
}

void LStringTable::GetEntries(TextList& entries) const
{
    FindEntriesWithPrefix(WideString(), entries);
}

LONG LStringTable::GetAllEntries(TextList& entries) const
{
    return FindEntriesWithPrefix(WideString(), entries);
}

// The map keeps its keys unique and in the key order, so the list needs no sort of its own.
LONG LStringTable::FindEntriesWithPrefix(const WideString& prefix, TextList& entries) const
{
    entries.SetCount(0);
    const int length = prefix.GetLength();
    for (const auto& [key, entry] : mEntries)
    {
        // The length test comes first so that the comparison never reads past a shorter key:
        // prefix "GHK" skips the key "GH". With length 0 the compared range is empty and every key
        // passes.
        if (key.GetLength() < length ||
            !std::equal(prefix.GetBuffer(), prefix.GetBuffer() + length, key.GetBuffer()))
            continue;
        entries.Add({key, LocalizedText(entry)});
    }
    return 0;
}

HRESULT LStringTable::SetEntry(const WideString& key, const StringTableEntry& entry)
{
    if (key.IsEmpty())
        return E_INVALIDARG;
    auto found = mEntries.find(key);
    if (found != mEntries.end())
    {
        // The whole entry is overwritten, help included. The 1 returned is not a negative HRESULT,
        // so it counts as success; only the exact value tells a replacement from an addition.
        found->second = entry;
        return 1;
    }
    mEntries.emplace(key, entry);
    Catalogue().Enter(key);
    return 0;
}

HRESULT LStringTable::RemoveEntry(const WideString& key, StringTableEntry& removed)
{
    auto found = key.IsEmpty() ? mEntries.end() : mEntries.find(key);
    if (found == mEntries.end())
        return E_INVALIDARG;
    // The entry is copied out before the erase, which destroys it and invalidates found.
    removed = found->second;
    mEntries.erase(found);
    return 0;
}

bool LStringTable::HasEqualEntries(const LStringTable& other) const
{
    if (mEntries.size() != other.mEntries.size())
        return false;
    for (auto a = mEntries.begin(), b = other.mEntries.begin(); a != mEntries.end(); ++a, ++b)
        if (!(a->first == b->first) || !(a->second == b->second))
            return false;
    return true;
}

int LStringTable::Compare(const LStringTable* other) const
{
    if (other == nullptr)
        return 1;
    // The -1 says only that the entries differ and gives no order, so the result cannot serve for
    // sorting. The two languages of each table are not compared.
    return HasEqualEntries(*other) ? 0 : -1;
}
} // namespace QV
