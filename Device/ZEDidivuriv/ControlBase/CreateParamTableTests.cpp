/*
 * Checks the parameter table through its public methods: adding, replacing and removing entries,
 * type names, the list of known names, and copies. The known names live for the whole process and
 * carry over from one test to the next, so the tests compare counts taken within themselves or ask
 * for single names, and never expect a fixed total.
 */
#include "Device/ZEDidivuriv/ControlBase/CreateParamTable.h"

#include <gtest/gtest.h>

#include <string>

namespace QV
{
namespace
{
bool KnownNamesSortedAndUnique()
{
    // Strictly ascending neighbours prove order and uniqueness in one pass, since an equal pair
    // fails the test as well. Starting at 1 keeps i - 1 in range and lets a list of no or one name
    // pass.
    const StringArray& names = KnownCreateParamNames();
    for (ULONG i = 1; i < names.GetCount(); ++i)
        if (!(*names.GetAt(i - 1) < *names.GetAt(i)))
            return false;
    return true;
}

bool IsKnown(const char16_t* name)
{
    return KnownCreateParamNames().Find(WideString(name), true, 0) >= 0;
}

TEST(CreateParamTables, SetAddsThenReplacesAndRefusesAnEmptyName)
{
    RCPtr<LCreateParamTable> table = LCreateParamTable::Create({});
    // Taken after Create, because earlier tests may already have added names.
    const ULONG known = KnownCreateParamNames().GetCount();
    EXPECT_EQ(table->Set(u"", u"1", CreateParamInteger), E_INVALIDARG);
    EXPECT_EQ(KnownCreateParamNames().GetCount(), known) << "an empty name is not known";
    EXPECT_TRUE(table->GetEntries().empty());

    EXPECT_EQ(table->Set(u"INITIAL_VALUE", u"1", CreateParamInteger), 0);
    EXPECT_EQ(table->Set(u"INITIAL_VALUE", u"true", CreateParamBoolean), 1);
    ASSERT_EQ(table->GetEntries().size(), 1u);
    const CreateParamEntry& entry = table->GetEntries().begin()->second;
    EXPECT_EQ(std::u16string(entry.value.GetBuffer()), u"true");
    EXPECT_EQ(std::u16string(entry.typeName.GetBuffer()), u"Boolean");

    // Code 7 has no row in the type table, yet the entry is stored and its name becomes known;
    // only the type name stays empty.
    EXPECT_EQ(table->Set(u"ODD_TYPE", u"x", 7), 0);
    EXPECT_TRUE(table->GetEntries().at(u"ODD_TYPE").typeName.IsEmpty()) << "code 7 has no type name";
    EXPECT_TRUE(IsKnown(u"INITIAL_VALUE"));
    EXPECT_TRUE(IsKnown(u"ODD_TYPE"));
}

TEST(CreateParamTables, RemoveAnswersTheEntryOrLeavesTheOutputs)
{
    RCPtr<LCreateParamTable> table = LCreateParamTable::Create({{u"NUMBER_OF_STATES", {u"3", u"Integer"}}});
    // Start values that no successful call here would give, so an output written on failure shows
    // up.
    WideString value(u"before");
    LONG type = -5;
    EXPECT_EQ(table->Remove(u"ABSENT", value, type), E_INVALIDARG);
    EXPECT_EQ(table->Remove(u"", value, type), E_INVALIDARG);
    EXPECT_EQ(std::u16string(value.GetBuffer()), u"before");
    EXPECT_EQ(type, -5);

    EXPECT_EQ(table->Remove(u"NUMBER_OF_STATES", value, type), 0);
    EXPECT_EQ(std::u16string(value.GetBuffer()), u"3");
    EXPECT_EQ(type, CreateParamInteger);
    EXPECT_TRUE(table->GetEntries().empty());
    EXPECT_TRUE(IsKnown(u"NUMBER_OF_STATES")) << "known names only grow";
}

TEST(CreateParamTables, TypeNamesMatchExactly)
{
    // For the failing rows, type is the start value -1 that NameToType must leave in place. Case
    // and a trailing blank both count as differences.
    const struct
    {
        const char16_t* name;
        HRESULT result;
        LONG type;
    } cases[] = {
        {u"Boolean", 0, 0}, {u"Integer", 0, 1}, {u"Real", 0, 2}, {u"String", 0, 3},
        {u"boolean", E_INVALIDARG, -1}, {u"", E_INVALIDARG, -1}, {u"Real ", E_INVALIDARG, -1},
    };
    for (const auto& c : cases)
    {
        LONG type = -1;
        EXPECT_EQ(LCreateParamTable::NameToType(c.name, type), c.result);
        EXPECT_EQ(type, c.type);
    }
    WideString name(u"kept");
    EXPECT_EQ(LCreateParamTable::TypeToName(4, name), E_FAIL);
    EXPECT_EQ(std::u16string(name.GetBuffer()), u"kept");
    EXPECT_EQ(LCreateParamTable::TypeToName(2, name), 0);
    EXPECT_EQ(std::u16string(name.GetBuffer()), u"Real");
}

TEST(CreateParamTables, KnownNamesStaySortedAndUniqueAfterDescendingInserts)
{
    // The map hands its names over sorted, ZX_FIRST before ZZ_THIRD, whatever the order written
    // here. ZW_LAST is added afterwards and must land before all three. The table itself is
    // dropped at once; its names stay known.
    LCreateParamTable::Create({{u"ZZ_THIRD", {}}, {u"ZY_SECOND", {}}, {u"ZX_FIRST", {}}});
    RCPtr<LCreateParamTable> table = LCreateParamTable::Create({});
    table->Set(u"ZW_LAST", u"", CreateParamString);
    table->Set(u"zw_last", u"", CreateParamString);
    const ULONG count = KnownCreateParamNames().GetCount();
    LCreateParamTable::Create({{u"ZY_SECOND", {}}});
    EXPECT_EQ(KnownCreateParamNames().GetCount(), count) << "a known name is not added twice";
    EXPECT_TRUE(KnownNamesSortedAndUnique());
    for (const char16_t* name : {u"ZX_FIRST", u"ZY_SECOND", u"ZZ_THIRD", u"ZW_LAST", u"zw_last"})
        EXPECT_TRUE(IsKnown(name)) << std::string(name, name + std::char_traits<char16_t>::length(name));
    EXPECT_EQ(table->GetEntries().size(), 2u) << "case makes two entries";
    EXPECT_EQ(std::u16string(table->GetEntries().begin()->first.GetBuffer()), u"ZW_LAST") << "upper case first";
}

TEST(CreateParamTables, CopiesAreIndependentAndCompareByEntries)
{
    RCPtr<LCreateParamTable> table = LCreateParamTable::Create({{u"A", {u"1", u"Integer"}}});
    RCPtr<LCreateParamTable> copy(new LCreateParamTable(*table));
    EXPECT_EQ(table->Compare(copy.Get()), 0);
    EXPECT_EQ(table->Compare(nullptr), 1);
    // Only the value differs now, 2 against 1, as the type name is still Integer; that alone makes
    // Compare answer -1.
    copy->Set(u"A", u"2", CreateParamInteger);
    EXPECT_EQ(table->Compare(copy.Get()), -1);
    WideString value;
    EXPECT_TRUE(table->Lookup(u"A", value));
    EXPECT_EQ(std::u16string(value.GetBuffer()), u"1");
}
} // namespace
} // namespace QV
