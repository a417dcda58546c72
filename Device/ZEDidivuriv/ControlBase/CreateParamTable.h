// The named creation parameters of a control: value texts with the name of their type, read by
// the control when it is created. Values stay text; the reading control converts them. Beside the
// tables one process-wide list keeps every name ever given to a table, for the editor's choice.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"

#include <map>

namespace QV
{
enum CreateParamType : LONG
{
    CreateParamBoolean = 0,
    CreateParamInteger = 1,
    CreateParamReal = 2,
    CreateParamString = 3,
};

struct CreateParamEntry
{
    WideString value;
    // "Boolean", "Integer", "Real", "String", or empty for an entry set with an unknown type code.
    WideString typeName;
};

using CreateParamMap = std::map<WideString, CreateParamEntry, WideStringLess>;

class LCreateParamTable : public virtual LRefCountedObject
{
public:
    // Registers every name of the map as known first.
    static RCPtr<LCreateParamTable> Create(const CreateParamMap& entries);
    // Leaves the known names alone.
    LCreateParamTable(const LCreateParamTable& other);

    // 0 for a new name (registered as known), 1 for a replaced one, E_INVALIDARG for no name.
    HRESULT Set(const WideString& name, const WideString& value, LONG type);
    // 0 and the entry's value and type; E_INVALIDARG for no name or one the table lacks, the
    // outputs untouched. The type output stays untouched for a type name that is none of the four.
    HRESULT Remove(const WideString& name, WideString& value, LONG& type);
    // False when the name is absent, value untouched.
    bool Lookup(const WideString& name, WideString& value) const;
    const CreateParamMap& GetEntries() const { return mEntries; }

    // 1 when other is null, 0 for the same entries in order, else -1.
    int Compare(const LCreateParamTable* other) const;

    // 0 and the type's name for codes 0 to 3; E_FAIL otherwise, name untouched.
    static HRESULT TypeToName(LONG type, WideString& name);
    // 0 and the code for an exact name; E_INVALIDARG otherwise, type untouched.
    static HRESULT NameToType(const WideString& name, LONG& type);

protected:
    ~LCreateParamTable() override = default;

private:
    explicit LCreateParamTable(const CreateParamMap& entries) : mEntries(entries) {}

    CreateParamMap mEntries;
};

// Every name any table has been given, sorted by code units, without duplicates. Only grows.
const StringArray& KnownCreateParamNames();
} // namespace QV
