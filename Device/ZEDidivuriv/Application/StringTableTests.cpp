/*
 * Tests the string table's language fallback, copying, editing and queries, the shared key
 * catalogue, and the sorted array's insertion point. Small helpers build entries and turn results
 * into standard strings that can be compared directly. The catalogue outlives each table and is
 * not cleared between these tests, so the checks on it look at relative order, at single keys or
 * at an unchanged count, and not at its full contents.
 */
#include "Device/ZEDidivuriv/Application/StringTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
// The help stays empty; a test that needs one sets it afterwards.
StringTableEntry Texts(std::initializer_list<std::pair<const ULONG, WideString>> texts)
{
    StringTableEntry entry;
    entry.texts = texts;
    return entry;
}

// The starting text "default" survives only when Lookup finds no key, so a result of "default"
// means an absent key and an empty result means a key whose text came out empty.
std::u16string Look(const LStringTable& table, const char16_t* key)
{
    WideString text(u"default");
    table.Lookup(key, text);
    return text.GetBuffer();
}

TEST(StringTables, LookupFallsBackFromCurrentToSecondToEnglish)
{
    // Each row gives the current language, the second one, the texts and the expected result. For
    // 7 and 9 with an empty text for 7, the empty text wins over "en". For 12 and 9 with texts for
    // 10 and 9, the text for 10 is passed over, because 10 is neither language, and "en" is
    // returned.
    const struct
    {
        ULONG current;
        ULONG second;
        StringTableEntry entry;
        const char16_t* expected;
    } cases[] = {
        {7, 9, Texts({{9, u"en"}}), u"en"},
        {7, 9, Texts({{7, u""}, {9, u"en"}}), u""},
        {9, 9, Texts({{12, u"fr"}}), u""},
        {9, 12, Texts({{12, u"fr"}}), u"fr"},
        {12, 10, Texts({{10, u"es"}, {9, u"en"}}), u"es"},
        {12, 9, Texts({{10, u"es"}, {9, u"en"}}), u"en"},
        {0, 0, Texts({{9, u"en"}}), u"en"},
    };
    for (const auto& c : cases)
    {
        // A new table is built for each row, so no language setting carries over from the row
        // before.
        RCPtr<LStringTable> table = LStringTable::BuildFromEntries({{u"KEY", c.entry}});
        table->currentLanguage = c.current;
        table->secondLanguage = c.second;
        EXPECT_EQ(Look(*table, u"KEY"), c.expected) << c.current << "/" << c.second;
    }
    RCPtr<LStringTable> table = LStringTable::BuildFromEntries({});
    EXPECT_EQ(Look(*table, u"ABSENT"), u"default");
}

TEST(StringTables, CopiesKeepTheCurrentLanguageWithEnglishSecond)
{
    RCPtr<LStringTable> table = LStringTable::BuildFromEntries({{u"A", Texts({{7, u"de"}})}});
    table->currentLanguage = 7;
    table->secondLanguage = 12;
    // The second language 12 is not carried over: the copy gets English in its place.
    RCPtr<LStringTable> copy = LStringTable::CopyOf(*table);
    EXPECT_EQ(copy->currentLanguage, 7u);
    EXPECT_EQ(copy->secondLanguage, LanguageEnglish);
    // The second languages now differ, 9 against 12, yet the result is 0 because only the entries
    // count.
    EXPECT_EQ(copy->Compare(table.Get()), 0);
    EXPECT_EQ(copy->Compare(nullptr), 1);
    // The same key and language with "DE" for "de" must differ, as texts are compared with case.
    RCPtr<LStringTable> other = LStringTable::BuildFromEntries({{u"A", Texts({{7, u"DE"}})}});
    EXPECT_EQ(copy->Compare(other.Get()), -1);
}

TEST(StringTables, TheCatalogueHoldsEachKeyOnceInOrder)
{
    // The returned tables are dropped at once; their keys must stay in the catalogue all the same.
    // EDIT_CUT is given to both tables to show that a repeated key is kept once.
    LStringTable::BuildFromEntries({{u"STARTUP_ERROR_CAPTION", {}}, {u"EDIT_CUT", {}}});
    LStringTable::BuildFromEntries({{u"EDIT_COPY", {}}, {u"STARTUP_ERROR", {}}, {u"EDIT_CUT", {}}});
    // Fetched after both builds, since the array is brought up to date only by this call.
    const StringArray& keys = GetStringTableKeyCatalogue();
    // A strict less-than between neighbours proves the order and also rules out duplicates.
    // Starting at 1 keeps i - 1 from wrapping below zero.
    for (ULONG i = 1; i < keys.GetCount(); ++i)
        EXPECT_TRUE(*keys.GetAt(i - 1) < *keys.GetAt(i));
    const int copy = keys.Find(WideString(u"EDIT_COPY"), true, 0);
    const int cut = keys.Find(WideString(u"EDIT_CUT"), true, 0);
    // With EDIT_COPY found at 0 or later, the next check also proves that EDIT_CUT was found, as
    // its index must be greater still.
    ASSERT_GE(copy, 0);
    EXPECT_LT(copy, cut);
    EXPECT_LT(keys.Find(WideString(u"STARTUP_ERROR"), true, 0), keys.Find(WideString(u"STARTUP_ERROR_CAPTION"), true, 0));
}

TEST(StringTables, EntriesComeInKeyOrderWithTheirLocalisedText)
{
    // The keys are given out of order, and "A" must come first because upper case sorts before
    // lower case. No language is set, so the lookup falls through to English and gives "a", not
    // the "x" stored for 7.
    RCPtr<LStringTable> table =
        LStringTable::BuildFromEntries({{u"b", Texts({{9, u"B"}})}, {u"A", Texts({{9, u"a"}, {7, u"x"}})}});
    Array<Pair<WideString, WideString>> entries;
    table->GetEntries(entries);
    ASSERT_EQ(entries.GetCount(), 2u);
    EXPECT_EQ(std::u16string(entries.GetAt(0)->key.GetBuffer()), u"A");
    EXPECT_EQ(std::u16string(entries.GetAt(0)->value.GetBuffer()), u"a");
}
std::vector<std::u16string> Keys(const LStringTable::TextList& list)
{
    std::vector<std::u16string> keys;
    for (ULONG i = 0; i < list.GetCount(); ++i)
        keys.push_back(list.GetAt(i)->key.GetBuffer());
    return keys;
}

// Counts by scanning the whole array, so an expected 1 proves both that the key is present and
// that it is not repeated.
int CatalogueCount(const char16_t* key)
{
    const StringArray& keys = GetStringTableKeyCatalogue();
    int count = 0;
    for (ULONG i = 0; i < keys.GetCount(); ++i)
        count += *keys.GetAt(i) == key ? 1 : 0;
    return count;
}

TEST(StringTables, SetEntryAddsThenReplacesAndCataloguesANewKeyOnce)
{
    RCPtr<LStringTable> table = LStringTable::BuildFromEntries({});
    StringTableEntry first = Texts({{9, u"one"}});
    first.help = u"first help";
    EXPECT_EQ(table->SetEntry(u"SET_ENTRY_KEY", first), 0);
    EXPECT_EQ(CatalogueCount(u"SET_ENTRY_KEY"), 1);
    // The size is remembered rather than compared with a fixed number, because keys from other
    // tests in the same process may be in the catalogue too.
    const ULONG catalogued = GetStringTableKeyCatalogue().GetCount();

    // The replacement has another language and no help, so anything left over from the first entry
    // would show in the checks below.
    StringTableEntry second = Texts({{7, u"zwei"}});
    EXPECT_EQ(table->SetEntry(u"SET_ENTRY_KEY", second), 1);
    EXPECT_EQ(GetStringTableKeyCatalogue().GetCount(), catalogued);
    StringTableEntry stored;
    ASSERT_TRUE(table->GetEntry(u"SET_ENTRY_KEY", stored));
    EXPECT_TRUE(stored == second) << "the whole text map is replaced, not merged";
    EXPECT_TRUE(stored.help.IsEmpty()) << "the help is replaced too";

    EXPECT_EQ(table->SetEntry(u"", first), E_INVALIDARG);
    // Still one entry: the replacement added none and the empty key was refused.
    EXPECT_EQ(table->GetEntryMap().size(), 1u);
}

TEST(StringTables, RemoveEntryHandsBackTheEntryAndKeepsTheKeyCatalogued)
{
    StringTableEntry entry = Texts({{9, u"gone"}});
    entry.help = u"help";
    RCPtr<LStringTable> table = LStringTable::BuildFromEntries({{u"REMOVED_KEY", entry}, {u"KEPT_KEY", {}}});

    StringTableEntry removed;
    // A marker that both failed removals must leave alone.
    removed.help = u"untouched";
    EXPECT_EQ(table->RemoveEntry(u"ABSENT_KEY", removed), E_INVALIDARG);
    EXPECT_EQ(table->RemoveEntry(u"", removed), E_INVALIDARG);
    EXPECT_TRUE(removed.help == u"untouched");
    EXPECT_EQ(table->GetEntryMap().size(), 2u);

    EXPECT_EQ(table->RemoveEntry(u"REMOVED_KEY", removed), 0);
    EXPECT_TRUE(removed == entry);
    // Checked on its own because entry equality looks only at the texts.
    EXPECT_TRUE(removed.help == u"help");
    WideString text(u"default");
    EXPECT_FALSE(table->Lookup(u"REMOVED_KEY", text));
    // Removal takes the key from the table but leaves it in the catalogue.
    EXPECT_EQ(CatalogueCount(u"REMOVED_KEY"), 1);
    EXPECT_EQ(table->RemoveEntry(u"REMOVED_KEY", removed), E_INVALIDARG);
}

TEST(StringTables, EntryAndHelpQueriesLeaveTheirOutputForAnAbsentKey)
{
    StringTableEntry entry = Texts({{9, u"en"}, {7, u"de"}});
    entry.help = u"for translators";
    RCPtr<LStringTable> table = LStringTable::BuildFromEntries({{u"QUERIED", entry}});

    StringTableEntry copy;
    // Both outputs start with a marker, so a failed query that wrote to them would be noticed.
    copy.help = u"mine";
    WideString help(u"mine");
    EXPECT_FALSE(table->GetEntry(u"ABSENT", copy));
    EXPECT_FALSE(table->GetHelp(u"ABSENT", help));
    EXPECT_TRUE(copy.help == u"mine");
    EXPECT_TRUE(help == u"mine");

    ASSERT_TRUE(table->GetEntry(u"QUERIED", copy));
    EXPECT_TRUE(copy == entry);
    EXPECT_TRUE(copy.help == u"for translators");
    ASSERT_TRUE(table->GetHelp(u"QUERIED", help));
    EXPECT_TRUE(help == u"for translators");

    WideString text(u"default");
    EXPECT_FALSE(table->GetLocalizedText(table->GetEntryMap().end(), text));
    EXPECT_TRUE(text == u"default");
    // The table holds one key, so begin is QUERIED. With no language set, its English text is
    // chosen although one for 7 exists.
    EXPECT_TRUE(table->GetLocalizedText(table->GetEntryMap().begin(), text));
    EXPECT_TRUE(text == u"en");
}

TEST(StringTables, PrefixQueryMatchesTheLeadingCharactersExactly)
{
    // "GH" is shorter than most of the prefixes tried, "ghk.lower" differs in case, and "LHK.Exit"
    // differs in its first character alone.
    RCPtr<LStringTable> table = LStringTable::BuildFromEntries({{u"GHK.Exit", Texts({{9, u"Alt+F4"}})},
                                                               {u"GHK.Copy", Texts({{9, u"Ctrl+C"}})},
                                                               {u"ghk.lower", {}},
                                                               {u"GH", {}},
                                                               {u"LHK.Exit", {}}});
    const struct
    {
        const char16_t* prefix;
        std::vector<std::u16string> keys;
    } cases[] = {
        {u"GHK", {u"GHK.Copy", u"GHK.Exit"}},
        {u"ghk", {u"ghk.lower"}},
        {u"GHK.E", {u"GHK.Exit"}},
        {u"GHX", {}},
        {u"", {u"GH", u"GHK.Copy", u"GHK.Exit", u"LHK.Exit", u"ghk.lower"}},
    };
    LStringTable::TextList list;
    for (const auto& c : cases)
    {
        // A leftover item is added before each query; it would appear among the keys if the query
        // did not empty the list first.
        list.Add({u"stale", u"stale"});
        EXPECT_EQ(table->FindEntriesWithPrefix(c.prefix, list), 0);
        EXPECT_EQ(Keys(list), c.keys) << std::string(WideString(c.prefix).ToNarrow().GetBuffer());
    }
    table->FindEntriesWithPrefix(u"GHK.", list);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_TRUE(list.GetAt(0)->value == u"Ctrl+C");

    list.Add({u"stale", u"stale"});
    EXPECT_EQ(table->GetAllEntries(list), 0);
    // Row 4 is the empty prefix, which takes every key, so it must keep its place in the array
    // above.
    EXPECT_EQ(Keys(list), cases[4].keys);
}

TEST(StringTables, UpperBoundIsTheInsertionPointOfASortedList)
{
    StringArray list;
    EXPECT_EQ(list.UpperBound(u"ANY"), 0u) << "an empty list";
    // The keys are added in ascending order, which a search for an insertion point depends on.
    for (const char16_t* key : {u"EDIT_COPY", u"EDIT_CUT", u"STARTUP_ERROR", u"STARTUP_ERROR_CAPTION"})
        list.Add(key);
    const struct
    {
        const char16_t* text;
        ULONG index;
    } cases[] = {
        {u"A", 0},                      // before the first
        {u"EDIT_COPY", 1},              // equal to the first: after it
        {u"EDIT_COPZ", 1},              // between
        {u"EDIT_CUT", 2},
        {u"STARTUP_ERROR", 3},          // a prefix orders before the longer key
        {u"STARTUP_ERROR_CAPTION", 4},  // equal to the last
        {u"Z", 4},                      // after the last
        {u"edit", 4},                   // lower case orders after upper case
    };
    // The expected index is that of the first item greater than the text, or the count when there
    // is none: "EDIT_COPZ" gives 1, because EDIT_CUT at 1 is the first greater item.
    for (const auto& c : cases)
        EXPECT_EQ(list.UpperBound(c.text), c.index) << std::string(WideString(c.text).ToNarrow().GetBuffer());
}
} // namespace
} // namespace QV
