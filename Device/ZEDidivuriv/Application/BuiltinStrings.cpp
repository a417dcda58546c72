/*
 * Turns the rows of BuiltinStrings.inc into one shared string table, built on the first request.
 * The getter and the reset for tests go through the same function-local slot and take its mutex
 * before touching the pointer.
 */
#include "Device/ZEDidivuriv/Application/BuiltinStrings.h"

#include "Device/ZEDidivuriv/ObjectBase/Locks.h"

namespace QV
{
namespace
{
struct BuiltinRow
{
    const WCHAR* key;
    // Text i is in the language BuiltinLanguages[i], so reordering one side alone puts texts under
    // the wrong language.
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

// The table once built, behind the lock its first callers, on any threads, wait on.
struct BuiltinTableSlot
{
    Mutex lock;
    RCPtr<LStringTable> table;
};

BuiltinTableSlot& BuiltinSlot()
{
    static BuiltinTableSlot slot;
    return slot;
}
} // namespace

RCPtr<LStringTable> GetBuiltinStringTable()
{
    BuiltinTableSlot& slot = BuiltinSlot();
    Mutex::ScopedLock hold(slot.lock);
    // Tested under the lock, so callers racing for the first table build it once.
    if (!slot.table)
        slot.table = LStringTable::BuildFromEntries(BuildBuiltinEntries());
    return slot.table;
}

void ResetBuiltinStringTableForTests()
{
    BuiltinTableSlot& slot = BuiltinSlot();
    Mutex::ScopedLock hold(slot.lock);
    slot.table = nullptr;
}
} // namespace QV
