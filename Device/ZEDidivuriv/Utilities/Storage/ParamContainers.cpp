/*
 * Orders, searches and prints parameter descriptors, and unpacks value lists stored as nested
 * variant arrays. FindParamDescriptor relies on its input being sorted by ParamDescriptorLess.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/ParamContainers.h"

#include <string>

namespace QV
{
WideString ParamDescriptorToString(const ParamDescriptorT<VariantFast>& descriptor)
{
    const std::string digits = std::to_string(static_cast<ULONG>(descriptor.ParamID));
    return WideString(digits.c_str());
}

// IDs 7 and -1 compare as 7 and 4294967295, so 7 comes first.
bool ParamDescriptorLess(const ParamDescriptorT<VariantFast>& a, const ParamDescriptorT<VariantFast>& b)
{
    const auto x = static_cast<ULONG>(a.ParamID);
    const auto y = static_cast<ULONG>(b.ParamID);
    if (x != y)
        return x < y;
    return a.Descriptor.IsLess(b.Descriptor);
}

// Narrows to the first element not less than the key. Among IDs 2, 5, 9 with equal descriptors,
// key 5 gives 1; key 6 stops at 2, where 9 is greater, and gives ~2 = -3. Applying ~ again
// recovers the insertion index.
LONG FindParamDescriptor(const ParamDescriptorT<VariantFast>& key,
                         const IArray<ParamDescriptorT<VariantFast>>& sorted)
{
    const ULONG count = sorted.GetCount();
    if (count == 0)
        return -1;
    ULONG low = 0;
    ULONG high = count;
    while (low < high)
    {
        const ULONG middle = low + (high - low) / 2;
        if (ParamDescriptorLess(*sorted.GetAt(middle), key))
            low = middle + 1;
        else
            high = middle;
    }
    if (low == count || ParamDescriptorLess(key, *sorted.GetAt(low)))
        return ~static_cast<LONG>(low);
    return static_cast<LONG>(low);
}

ParamDescriptorEx::ParamDescriptorEx(LONG paramID, const VariantFast& descriptor)
{
    const VariantFast pair[2] = {VariantFast(paramID), descriptor};
    SetArray(pair, 2);
}

WideString ParamDescriptorEx::ToWideString() const
{
    const WideString descriptor = GetAt(1).ToWideString();
    // Read unsigned, printed signed: an ID stored as uint32 4294967295 prints -1.
    const auto paramID = static_cast<LONG>(GetAt(0).GetUInt32());
    return WideString::Format(u"ParamID = %d, Descriptor = %s", paramID, descriptor);
}

WideString ParamValuesEx::ToWideString() const
{
    WideString text;
    // Testing before the decrement ends the unsigned countdown at 0 and skips an empty list.
    for (ULONG i = GetCount(); i-- > 0;)
    {
        const VariantFast entry = GetAt(i);
        // Entries are stored as [value, ID, descriptor], so items 1 and 2 form the descriptor
        // pair.
        const VariantFast pair[2] = {entry.GetAt(1), entry.GetAt(2)};
        ParamDescriptorEx descriptor;
        descriptor.SetArray(pair, 2);
        text +=
            WideString(u"\n") + WideString::Format(u"%d:", static_cast<LONG>(i)) +
            WideString::Format(u"%s, Value = %s", descriptor.ToWideString(), entry.GetAt(0).ToWideString());
    }
    return text;
}

LONG ParamValuesEx::GetEntry(ULONG index, Pair<ParamDescriptorEx, VariantFast>& out) const
{
    // Reset before the range check, so a failed call leaves no earlier entry in out.
    out.key = ParamDescriptorEx();
    out.value.Clear();
    if (index >= GetCount())
        return -4;
    const VariantFast entry = GetAt(index);
    out.value = entry.GetAt(0);
    const VariantFast pair[2] = {entry.GetAt(1), entry.GetAt(2)};
    out.key.SetArray(pair, 2);
    return 0;
}

ParamValuesWrapperRCPtr CreateWrapped(const ParamValuesT<VariantFast>& values)
{
    return ParamValuesWrapperRCPtr(new ParamValuesWrapper(static_cast<const VariantFast&>(values)));
}
} // namespace QV
