/*
 * Keeps each table's entries in a map ordered by name, and beside the tables one static name list
 * that they share. Create and Set feed that list, while Remove takes nothing out of it. A type
 * code becomes a name on the way in through TypeToName and a code again on the way out through
 * NameToType; both search the same rows, so a new row serves both directions.
 */
#include "Device/ZEDidivuriv/ControlBase/CreateParamTable.h"

namespace QV
{
namespace
{
StringArray& KnownNames()
{
    // Built at the first call, so it is ready even for a caller that runs during static
    // initialization.
    static StringArray names;
    return names;
}

struct TypeNameRow
{
    LONG type;
    const char16_t* name;
};

// Names are matched in this order; codes are named by the code.
constexpr TypeNameRow TypeNamesInMatchOrder[] = {
    {CreateParamBoolean, u"Boolean"},
    {CreateParamReal, u"Real"},
    {CreateParamInteger, u"Integer"},
    {CreateParamString, u"String"},
};
} // namespace

const StringArray& KnownCreateParamNames()
{
    return KnownNames();
}

RCPtr<LCreateParamTable> LCreateParamTable::Create(const CreateParamMap& entries)
{
    for (const auto& [name, entry] : entries)
        KnownNames().InsertSortedUnique(name);
    return RCPtr<LCreateParamTable>(new LCreateParamTable(entries));
}

// Nothing to register: the names in other went through Create or Set, and the known list never
// shrinks.
LCreateParamTable::LCreateParamTable(const LCreateParamTable& other) : LRefCountedObject(other), mEntries(other.mEntries)
{
}

HRESULT LCreateParamTable::Set(const WideString& name, const WideString& value, LONG type)
{
    if (name.IsEmpty())
        return E_INVALIDARG;
    CreateParamEntry entry{value, WideString()};
    TypeToName(type, entry.typeName);
    auto found = mEntries.find(name);
    if (found != mEntries.end())
    {
        found->second = entry;
        return 1;
    }
    mEntries.emplace(name, entry);
    KnownNames().InsertSortedUnique(name);
    return 0;
}

HRESULT LCreateParamTable::Remove(const WideString& name, WideString& value, LONG& type)
{
    auto found = name.IsEmpty() ? mEntries.end() : mEntries.find(name);
    if (found == mEntries.end())
        return E_INVALIDARG;
    // The outputs are filled before erase, which destroys the entry that found points to.
    value = found->second.value;
    NameToType(found->second.typeName, type);
    mEntries.erase(found);
    return 0;
}

bool LCreateParamTable::Lookup(const WideString& name, WideString& value) const
{
    auto found = mEntries.find(name);
    if (found == mEntries.end())
        return false;
    value = found->second.value;
    return true;
}

int LCreateParamTable::Compare(const LCreateParamTable* other) const
{
    if (other == nullptr)
        return 1;
    if (mEntries.size() != other->mEntries.size())
        return -1;
    // Both maps sort by the same rule, so equal tables agree pair by pair. The size test above
    // keeps b from running past its end.
    for (auto a = mEntries.begin(), b = other->mEntries.begin(); a != mEntries.end(); ++a, ++b)
        if (!(a->first == b->first) || !(a->second.value == b->second.value) ||
            !(a->second.typeName == b->second.typeName))
            return -1;
    return 0;
}

HRESULT LCreateParamTable::TypeToName(LONG type, WideString& name)
{
    for (const TypeNameRow& row : TypeNamesInMatchOrder)
        if (row.type == type)
        {
            name = row.name;
            return 0;
        }
    return E_FAIL;
}

HRESULT LCreateParamTable::NameToType(const WideString& name, LONG& type)
{
    for (const TypeNameRow& row : TypeNamesInMatchOrder)
        if (name == row.name)
        {
            type = row.type;
            return 0;
        }
    return E_INVALIDARG;
}
} // namespace QV
