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

    // False for an absent key, text untouched.
    bool Lookup(const WideString& key, WideString& text) const;
    // Every (key, localised text), in key order.
    void GetEntries(Array<Pair<WideString, WideString>>& entries) const override;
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

// Sorted by code units, without duplicates; only grows.
const StringArray& GetStringTableKeyCatalogue();
} // namespace QV
