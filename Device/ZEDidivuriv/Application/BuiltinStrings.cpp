#include "Device/ZEDidivuriv/Application/BuiltinStrings.h"

namespace QV
{
namespace
{
struct BuiltinRow
{
    const WCHAR* key;
    std::array<const WCHAR*, BuiltinLanguages.size()> texts;
};

const BuiltinRow BuiltinRows[] = {
#include "Device/ZEDidivuriv/Application/BuiltinStrings.inc"
};

StringTableEntries BuildBuiltinEntries()
{
    StringTableEntries entries;
    for (const BuiltinRow& row : BuiltinRows)
    {
        StringTableEntry entry;
        for (std::size_t i = 0; i < BuiltinLanguages.size(); ++i)
            entry.texts.emplace(BuiltinLanguages[i], WideString(row.texts[i]));
        entries.emplace(WideString(row.key), std::move(entry));
    }
    return entries;
}
} // namespace

// Function-local statics: the first callers, on any threads, wait for one construction.
RCPtr<LStringTable> GetBuiltinStringTable()
{
    static const StringTableEntries entries = BuildBuiltinEntries();
    static const RCPtr<LStringTable> table = LStringTable::BuildFromEntries(entries);
    return table;
}
} // namespace QV
