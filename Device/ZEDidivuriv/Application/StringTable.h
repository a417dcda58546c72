// Localised texts by key: per key a help text and one text per language. A lookup takes the
// current language, then the second one, then English, then gives the empty text. Owners set the
// two languages directly. Beside the tables one process-wide catalogue keeps every key a table
// has been built with, for the editor's key chooser. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"

#include <map>

namespace QV
{
enum : ULONG
{
    NoLanguage = 0,
    LanguageEnglish = 9,
};

struct StringTableEntry
{
    WideString help;
    // At most one text per language id; an empty text is a text.
    std::map<ULONG, WideString> texts;

    bool operator==(const StringTableEntry& other) const;
};

using StringTableEntries = std::map<WideString, StringTableEntry, WideStringLess>;

class LStringTable : public IStringTable
{
public:
    // Both languages start as none.
    explicit LStringTable(const StringTableEntries& entries) : mEntries(entries) {}

    // Enters every key into the catalogue, then a table of the entries without languages.
    static RCPtr<LStringTable> BuildFromEntries(const StringTableEntries& entries);
    // The source's entries and current language, with English second.
    static RCPtr<LStringTable> CopyOf(const LStringTable& source);

    using TextList = Array<Pair<WideString, WideString>>;

    // False for an absent key, text untouched.
    bool Lookup(const WideString& key, WideString& text) const;
    // False for the end position, text untouched.
    bool GetLocalizedText(StringTableEntries::const_iterator position, WideString& text) const;
    // A copy of the key's help and texts; false for an absent key, entry untouched.
    bool GetEntry(const WideString& key, StringTableEntry& entry) const;
    // False for an absent key, help untouched.
    bool GetHelp(const WideString& key, WideString& help) const;
    // Every (key, localised text), in key order.
    void GetEntries(TextList& entries) const override;
    // The same, empties the list first; 0.
    LONG GetAllEntries(TextList& entries) const;
    // (key, localised text) for the keys that begin with prefix, case included, in key order;
    // an empty prefix takes every key. Empties the list first; 0.
    LONG FindEntriesWithPrefix(const WideString& prefix, TextList& entries) const;

    // E_INVALIDARG, nothing changed, for an empty key; 1 when the key's help and texts were
    // replaced; 0 when the key was added, and entered into the catalogue.
    HRESULT SetEntry(const WideString& key, const StringTableEntry& entry);
    // E_INVALIDARG, nothing changed, for an empty or absent key; else the key's entry goes to
    // removed, the key leaves the table (not the catalogue), 0.
    HRESULT RemoveEntry(const WideString& key, StringTableEntry& removed);
    const StringTableEntries& GetEntryMap() const { return mEntries; }

    // The same keys in order with equal entries.
    bool HasEqualEntries(const LStringTable& other) const;
    // 1 when other is null, 0 for equal entries, else -1.
    int Compare(const LStringTable* other) const;

    ULONG currentLanguage = NoLanguage;
    ULONG secondLanguage = NoLanguage;

protected:
    ~LStringTable() override = default;

private:
    WideString LocalizedText(const StringTableEntry& entry) const;

    StringTableEntries mEntries;
};

// Sorted by code units, without duplicates; only grows. The array is the catalogue as it stands at
// the call: ask again after tables are built.
const StringArray& GetStringTableKeyCatalogue();

// Tests only: empties the catalogue, as a process that has built no table has it.
void ClearStringTableKeyCatalogueForTests();
} // namespace QV
