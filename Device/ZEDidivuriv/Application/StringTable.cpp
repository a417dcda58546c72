#include "Device/ZEDidivuriv/Application/StringTable.h"

namespace QV
{
namespace
{
StringArray& Catalogue()
{
    static StringArray keys;
    return keys;
}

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
    for (auto a = texts.begin(), b = other.texts.begin(); a != texts.end(); ++a, ++b)
        if (a->first != b->first || !(a->second == b->second))
            return false;
    return true;
}

const StringArray& GetStringTableKeyCatalogue()
{
    return Catalogue();
}

RCPtr<LStringTable> LStringTable::BuildFromEntries(const StringTableEntries& entries)
{
    for (const auto& [key, entry] : entries)
        Catalogue().InsertSortedUnique(key);
    return RCPtr<LStringTable>(new LStringTable(entries));
}

RCPtr<LStringTable> LStringTable::CopyOf(const LStringTable& source)
{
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

void LStringTable::GetEntries(Array<Pair<WideString, WideString>>& entries) const
{
    entries.SetCount(0);
    for (const auto& [key, entry] : mEntries)
        entries.Add({key, LocalizedText(entry)});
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
    return HasEqualEntries(*other) ? 0 : -1;
}
} // namespace QV
