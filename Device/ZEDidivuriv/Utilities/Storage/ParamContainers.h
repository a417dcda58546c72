// Parameters as they travel to and from the device-control library: plain records for the
// model's own arrays, and lists that are VariantFast arrays of a fixed shape, handed across by
// pointer. Lists are values: built whole and then shared, so a list handed over, queued or kept
// never changes behind another holder's back.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/Locks.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrQueue.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include <vector>

namespace QV
{
template <class V> struct ParamDescriptorT
{
    LONG ParamID = -1;
    V Descriptor;
};

template <class V> struct ParamValueT
{
    LONG ParamID = -1;
    V Descriptor;
    V Value;
};

struct ParamRangeT
{
    LONG FirstParamID = 0;
    LONG Count = 0;
};

// The ID as an unsigned decimal number: -1 reads 4294967295.
WideString ParamDescriptorToString(const ParamDescriptorT<VariantFast>& descriptor);

using LParamDescriptorValuePair =
    LPair<ParamDescriptorT<VariantFast>, VariantFast, ParamDescriptorToString, LTaggableObject>;

// Descriptor order: by ID taken as unsigned (special negative IDs after all others), then by
// the descriptors' variant order.
bool ParamDescriptorLess(const ParamDescriptorT<VariantFast>& a, const ParamDescriptorT<VariantFast>& b);

// The index of the element equal to key in an array sorted in descriptor order, else the
// complement of the index where it would go (-1 for an empty array).
LONG FindParamDescriptor(const ParamDescriptorT<VariantFast>& key,
                         const IArray<ParamDescriptorT<VariantFast>>& sorted);

// [0] ParamID (int32), [1] descriptor.
class ParamDescriptorEx : public VariantFast
{
public:
    ParamDescriptorEx() : ParamDescriptorEx(-1) {}
    explicit ParamDescriptorEx(LONG paramID) : ParamDescriptorEx(paramID, VariantFast()) {}
    ParamDescriptorEx(LONG paramID, const VariantFast& descriptor);
    explicit ParamDescriptorEx(const ParamDescriptorT<VariantFast>& record)
        : ParamDescriptorEx(record.ParamID, record.Descriptor)
    {
    }
    // Shares the value's contents, whatever their shape.
    explicit ParamDescriptorEx(const VariantFast& value) : VariantFast(value) {}

    // "ParamID = %d, Descriptor = %s"
    WideString ToWideString() const override;
};

// A list of [ParamID, descriptor] pairs.
template <class V> class ParamDescriptorsT : public V
{
public:
    ParamDescriptorsT() = default;
    explicit ParamDescriptorsT(const V& value) : V(value) {}
    // Every ID of the range, in order, each with the descriptor.
    ParamDescriptorsT(const ParamRangeT& range, const V& descriptor);

    // 0; -4, and an empty list, for null items with a count.
    LONG Set(const ParamDescriptorT<V>* items, ULONG count);
};

// A list of [first ParamID, count] pairs.
template <class V> class ParamRangesT : public V
{
public:
    ParamRangesT() = default;
    explicit ParamRangesT(const V& value) : V(value) {}
    LONG Set(const ParamRangeT* items, ULONG count);
};

// A list of [value, ParamID, descriptor] entries: the value comes first here.
template <class V> class ParamValuesT : public V
{
public:
    ParamValuesT() { V::SetArray(static_cast<const V*>(nullptr), 0); }
    explicit ParamValuesT(const V& value) : V(value) {}
    // The one-entry list.
    ParamValuesT(const ParamDescriptorT<V>& record, const V& value) : ParamValuesT() { Add(record, value); }

    // Appends [value, ParamID, descriptor]; 0.
    LONG Add(const ParamDescriptorT<V>& record, const V& value);
};

class ParamValuesEx : public VariantFast
{
public:
    ParamValuesEx() { SetArray(static_cast<const VariantFast*>(nullptr), 0); }
    explicit ParamValuesEx(const VariantFast& value) : VariantFast(value) {}

    // Entry by entry, the last first, each after a line break and its index.
    WideString ToWideString() const override;

    // out becomes {[ParamID, descriptor], value} of entry index; -4, and {[-1, empty], empty},
    // when there is no such entry.
    LONG GetEntry(ULONG index, Pair<ParamDescriptorEx, VariantFast>& out) const;
};

using ParamValuesWrapper = LWrapper<ParamValuesEx, LRefCountedObject>;
using ParamValuesWrapperRCPtr = RCPtr<ParamValuesWrapper>;

// A new wrapper whose list shares the values' contents, already held by the result.
ParamValuesWrapperRCPtr CreateWrapped(const ParamValuesT<VariantFast>& values);

// Received value lists on their way from the library's thread to the device-data thread.
using ParamValuesQueue = RCPtrQueue<ParamValuesWrapper, 256, FastMutex>;

template <class V> ParamDescriptorsT<V>::ParamDescriptorsT(const ParamRangeT& range, const V& descriptor)
{
    ParamRangesT<V> ranges;
    ranges.Set(&range, 1);
    std::vector<V> entries;
    for (ULONG r = 0; r < ranges.GetCount(); ++r)
    {
        const V entry = ranges.GetAt(r);
        if (!entry.IsArray() || entry.GetCount() != 2)
            continue;
        const LONG first = entry.GetAt(0).GetInt32();
        const LONG count = entry.GetAt(1).GetInt32();
        for (LONG k = 0; k < count; ++k)
            entries.push_back(ParamDescriptorEx(
                static_cast<LONG>(static_cast<ULONG>(first) + static_cast<ULONG>(k)), descriptor));
    }
    V::SetArray(entries.data(), static_cast<ULONG>(entries.size()));
}

template <class V> LONG ParamDescriptorsT<V>::Set(const ParamDescriptorT<V>* items, ULONG count)
{
    if (items == nullptr || count == 0)
    {
        V::SetArray(static_cast<const V*>(nullptr), 0);
        return count != 0 ? -4 : 0;
    }
    std::vector<V> entries;
    entries.reserve(count);
    for (ULONG i = 0; i < count; ++i)
        entries.push_back(ParamDescriptorEx(items[i].ParamID, items[i].Descriptor));
    V::SetArray(entries.data(), count);
    return 0;
}

template <class V> LONG ParamRangesT<V>::Set(const ParamRangeT* items, ULONG count)
{
    if (items == nullptr || count == 0)
    {
        V::SetArray(static_cast<const V*>(nullptr), 0);
        return count != 0 ? -4 : 0;
    }
    std::vector<V> entries(count);
    for (ULONG i = 0; i < count; ++i)
    {
        const V pair[2] = {V(items[i].FirstParamID), V(items[i].Count)};
        entries[i].SetArray(pair, 2);
    }
    V::SetArray(entries.data(), count);
    return 0;
}

template <class V> LONG ParamValuesT<V>::Add(const ParamDescriptorT<V>& record, const V& value)
{
    const V parts[3] = {value, V(record.ParamID), record.Descriptor};
    V entry;
    entry.SetArray(parts, 3);
    V::SetAt(V::GetCount(), entry);
    return 0;
}
} // namespace QV
