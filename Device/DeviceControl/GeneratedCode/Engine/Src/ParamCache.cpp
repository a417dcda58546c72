/*
 * Keeps one variant per parameter index behind a mutex and lets a descriptor address a value
 * inside nested sorted lists held in that slot. Reads and writes turn the descriptor into a path
 * and look up one list per step, using helpers that unpack a list into entries and pack it again.
 * A write through a path rebuilds the lists from the innermost outwards, stores the new root in
 * the slot and calls the change handler if asked. Both return 0 for done, 1 for not found or
 * unchanged, and -1 for a refused key.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/ParamCache.h"

namespace QV
{
namespace
{
// One entry of a cache list: [value, ParamID, descriptor].
constexpr ULONG EntryValue = 0;
constexpr ULONG EntryParamID = 1;
constexpr ULONG EntryDescriptor = 2;
constexpr ULONG EntrySize = 3;

struct Entry
{
    ParamDescriptorT<VariantFast> key;
    VariantFast value;
};

bool SameKey(const ParamDescriptorT<VariantFast>& a, const ParamDescriptorT<VariantFast>& b)
{
    return a.ParamID == b.ParamID && a.Descriptor.Equals(b.Descriptor);
}

std::vector<Entry> Entries(const VariantFast& list)
{
    std::vector<Entry> entries;
    // Anything but an array counts as a list without entries, so a nested list that does not exist
    // yet can be searched and written like one that does.
    const ULONG count = list.IsArray() ? list.GetCount() : 0;
    entries.reserve(count);
    for (ULONG i = 0; i < count; ++i)
    {
        const VariantFast entry = list.GetAt(i);
        Entry e;
        e.value = entry.GetAt(EntryValue);
        e.key.ParamID = entry.GetAt(EntryParamID).GetInt32();
        e.key.Descriptor = entry.GetAt(EntryDescriptor);
        entries.push_back(e);
    }
    return entries;
}

VariantFast BuildList(const std::vector<Entry>& entries)
{
    std::vector<VariantFast> items;
    items.reserve(entries.size());
    for (const Entry& e : entries)
    {
        const VariantFast parts[EntrySize] = {e.value, VariantFast(e.key.ParamID), e.key.Descriptor};
        items.emplace_back(parts, EntrySize);
    }
    VariantFast list;
    list.SetArray(items.data(), static_cast<ULONG>(items.size()));
    return list;
}

LONG Find(const VariantFast& list, const ParamDescriptorT<VariantFast>& key, VariantFast& out)
{
    for (const Entry& e : Entries(list))
        if (SameKey(e.key, key))
        {
            out = e.value;
            return 0;
        }
    // Clearing out lets a walk over several levels go on with an empty list after a missing step,
    // and end with 1.
    out.Clear();
    return 1;
}

LONG Put(VariantFast& list, const ParamDescriptorT<VariantFast>& key, const VariantFast& value)
{
    std::vector<Entry> entries = Entries(list);
    // Stops at the first entry not less than key, which keeps the list sorted: with entries 2 and
    // 9, key 5 stops at 9 and is inserted before it.
    auto place = entries.begin();
    while (place != entries.end() && ParamDescriptorLess(place->key, key))
        ++place;
    if (place != entries.end() && SameKey(place->key, key))
    {
        // Returns before the rebuild, so list stays as it was and SetValue can report that nothing
        // changed.
        if (place->value.Equals(value))
            return 1;
        place->value = value;
    }
    else
    {
        entries.insert(place, Entry{key, value});
    }
    list = BuildList(entries);
    return 0;
}

LONG Remove(VariantFast& list, const ParamDescriptorT<VariantFast>& key)
{
    std::vector<Entry> entries = Entries(list);
    for (auto e = entries.begin(); e != entries.end(); ++e)
        if (SameKey(e->key, key))
        {
            entries.erase(e);
            list = BuildList(entries);
            return 0;
        }
    return 1;
}

// Entries carry the slot's index as their ParamID on every level of nesting; IsValidList relies on
// that for the outermost list.
ParamDescriptorT<VariantFast> StepKey(ULONG index, const VariantFast& step)
{
    ParamDescriptorT<VariantFast> key;
    key.ParamID = static_cast<LONG>(index);
    key.Descriptor = step;
    return key;
}
} // namespace

// A negative count becomes 0, and one element is allocated even then. The array size is read from
// mCount, so mCount has to be declared before mValues in the class.
LParamCache::LParamCache(LONG count) : mCount(count > 0 ? count : 0), mValues(new VariantFast[mCount > 0 ? mCount : 1])
{
}

LParamCache::~LParamCache() = default;

// An array gives one step per element, so [1, 2] means entry 2 of the list stored under entry 1.
// Any other value is a single step. Path may hold steps even when the result is false.
bool LParamCache::BuildPath(const VariantFast& descriptor, Path& path)
{
    path.clear();
    if (descriptor.IsArray())
        for (ULONG k = 0; k < descriptor.GetCount(); ++k)
            path.push_back(descriptor.GetAt(k));
    else
        path.push_back(descriptor);
    if (path.empty())
        return false;
    for (const VariantFast& step : path)
    {
        const LONG type = step.GetType();
        if (step.IsEmpty() || type == VariantType::Reserved12 || type == VariantType::Reserved13)
            return false;
    }
    return true;
}

// An empty slot counts as a list without entries. Only the outermost entries are checked, not
// lists nested in their values.
bool LParamCache::IsValidList(const VariantFast& value, ULONG index) const
{
    if (value.IsEmpty())
        return true;
    if (!value.IsArray())
        return false;
    for (ULONG i = 0; i < value.GetCount(); ++i)
    {
        const VariantFast entry = value.GetAt(i);
        if (!entry.IsArray() || entry.GetCount() != EntrySize)
            return false;
        const VariantFast id = entry.GetAt(EntryParamID);
        if (id.GetType() != VariantType::Int32 || id.GetUInt32() != index)
            return false;
    }
    return true;
}

LONG LParamCache::GetValue(const ParamDescriptorEx& key, VariantFast& out)
{
    out.Clear();
    const ULONG index = key.GetAt(0).GetUInt32();
    // Compared as unsigned, a negative index such as -1 is larger than any count, so one test
    // covers both ends.
    if (index >= static_cast<ULONG>(mCount))
        return -1;
    const VariantFast descriptor = key.GetAt(1);

    FastMutex::ScopedLock lock(mLock);
    const VariantFast& slot = mValues[index];
    if (descriptor.IsEmpty())
    {
        // An unset slot is also a successful read: the result is 0 and out is empty.
        out = slot;
        return 0;
    }
    Path path;
    if (!IsValidList(slot, index) || !BuildPath(descriptor, path))
        return -1;
    VariantFast level = slot;
    // Stops one step short of the end. For the path [1, 2], level becomes the list under 1, and
    // the last Find looks for 2 in it.
    for (size_t k = 0; k + 1 < path.size(); ++k)
    {
        VariantFast next;
        Find(level, StepKey(index, path[k]), next);
        level = next;
    }
    return Find(level, StepKey(index, path.back()), out);
}

LONG LParamCache::GetValueInto(const ParamDescriptorEx& key, IVariant& out)
{
    VariantFast value;
    const LONG result = GetValue(key, value);
    // Assigned on failure too; GetValue has emptied value by then, so out keeps nothing from
    // before.
    out.Assign(value);
    return result;
}

LONG LParamCache::SetValue(const ParamDescriptorEx& key, const VariantFast& value, bool notify)
{
    const ULONG index = key.GetAt(0).GetUInt32();
    if (index >= static_cast<ULONG>(mCount))
        return -1;
    const VariantFast descriptor = key.GetAt(1);

    FastMutex::ScopedLock lock(mLock);
    VariantFast& slot = mValues[index];
    if (descriptor.IsEmpty())
    {
        if (slot.Equals(value))
            return 1;
        slot = value;
        // The handler runs with mLock held, and its result is ignored.
        if (notify)
            OnValueChanged(index, value);
        return 0;
    }
    Path path;
    if (!BuildPath(descriptor, path))
        return -1;
    // A plain value cannot hold entries: a write through a path replaces it by a list.
    if (!IsValidList(slot, index))
        slot.Clear();

    // levels[k] is the list in which path[k] is looked up: for [1, 2], levels[0] is the slot's
    // list and levels[1] the list under 1.
    std::vector<VariantFast> levels(path.size());
    levels[0] = slot;
    for (size_t k = 1; k < path.size(); ++k)
        Find(levels[k - 1], StepKey(index, path[k - 1]), levels[k]);

    const auto last = path.size() - 1;
    // An empty value means removal, so a path never stores an empty value as an entry.
    const LONG result = value.IsEmpty() ? Remove(levels[last], StepKey(index, path[last]))
                                        : Put(levels[last], StepKey(index, path[last]), value);
    if (result == 1)
        return 1;
    // The changed list is a new one, so each parent has to take it in, from the inside out. A path
    // of one step skips this loop.
    for (size_t k = last; k-- > 0;)
        Put(levels[k], StepKey(index, path[k]), levels[k + 1]);
    slot = levels[0];
    // The handler gets the slot's whole list here, not just the entry that was written.
    if (notify)
        OnValueChanged(index, slot);
    return 0;
}

void LParamCache::SetSeeded(bool)
{
}

LONG LParamCache::OnValueChanged(ULONG, const IVariant&)
{
    return E_NOTIMPL;
}
} // namespace QV
