#include "Device/ZEDidivuriv/Application/StringTable.h"

#include <gtest/gtest.h>

#include <string>

namespace QV
{
namespace
{
StringTableEntry Texts(std::initializer_list<std::pair<const ULONG, WideString>> texts)
{
    StringTableEntry entry;
    entry.texts = texts;
    return entry;
}

std::u16string Look(const LStringTable& table, const char16_t* key)
{
    WideString text(u"default");
    table.Lookup(key, text);
    return text.GetBuffer();
}

TEST(StringTables, LookupFallsBackFromCurrentToSecondToEnglish)
{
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
    RCPtr<LStringTable> copy = LStringTable::CopyOf(*table);
    EXPECT_EQ(copy->currentLanguage, 7u);
    EXPECT_EQ(copy->secondLanguage, LanguageEnglish);
    EXPECT_EQ(copy->Compare(table.Get()), 0);
    EXPECT_EQ(copy->Compare(nullptr), 1);
    RCPtr<LStringTable> other = LStringTable::BuildFromEntries({{u"A", Texts({{7, u"DE"}})}});
    EXPECT_EQ(copy->Compare(other.Get()), -1);
}

TEST(StringTables, TheCatalogueHoldsEachKeyOnceInOrder)
{
    LStringTable::BuildFromEntries({{u"STARTUP_ERROR_CAPTION", {}}, {u"EDIT_CUT", {}}});
    LStringTable::BuildFromEntries({{u"EDIT_COPY", {}}, {u"STARTUP_ERROR", {}}, {u"EDIT_CUT", {}}});
    const StringArray& keys = GetStringTableKeyCatalogue();
    for (ULONG i = 1; i < keys.GetCount(); ++i)
        EXPECT_TRUE(*keys.GetAt(i - 1) < *keys.GetAt(i));
    const int copy = keys.Find(WideString(u"EDIT_COPY"), true, 0);
    const int cut = keys.Find(WideString(u"EDIT_CUT"), true, 0);
    ASSERT_GE(copy, 0);
    EXPECT_LT(copy, cut);
    EXPECT_LT(keys.Find(WideString(u"STARTUP_ERROR"), true, 0), keys.Find(WideString(u"STARTUP_ERROR_CAPTION"), true, 0));
}

TEST(StringTables, EntriesComeInKeyOrderWithTheirLocalisedText)
{
    RCPtr<LStringTable> table =
        LStringTable::BuildFromEntries({{u"b", Texts({{9, u"B"}})}, {u"A", Texts({{9, u"a"}, {7, u"x"}})}});
    Array<Pair<WideString, WideString>> entries;
    table->GetEntries(entries);
    ASSERT_EQ(entries.GetCount(), 2u);
    EXPECT_EQ(std::u16string(entries.GetAt(0)->key.GetBuffer()), u"A");
    EXPECT_EQ(std::u16string(entries.GetAt(0)->value.GetBuffer()), u"a");
}
} // namespace
} // namespace QV
