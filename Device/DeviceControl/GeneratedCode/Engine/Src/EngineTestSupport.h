// Short builders for the values the model's tests write and expect.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/ParamContainers.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace engine_testing
{
using QV::VariantFast;

inline VariantFast Int(LONG n)
{
    return VariantFast(n);
}

inline VariantFast Dbl(double d)
{
    VariantFast v;
    v.SetDouble(d);
    return v;
}

inline VariantFast Bool(bool b)
{
    VariantFast v;
    v.SetBool(b);
    return v;
}

inline VariantFast Arr(std::initializer_list<VariantFast> items)
{
    const std::vector<VariantFast> all(items);
    VariantFast v;
    v.SetArray(all.data(), static_cast<ULONG>(all.size()));
    return v;
}

// Text of a value for failure messages.
inline std::string Text(const VariantFast& v)
{
    return std::string(v.ToNarrowString().GetBuffer());
}

// The first parameter id the tests give the top of a tree.
inline constexpr LONG First = 1000;

inline QV::ParamDescriptorT<VariantFast> Id(LONG id)
{
    QV::ParamDescriptorT<VariantFast> d;
    d.ParamID = id;
    return d;
}

inline QV::ParamDescriptorEx Key(LONG index, const VariantFast& descriptor = VariantFast())
{
    return QV::ParamDescriptorEx(index, descriptor);
}

// A cache list entry: [value, index, descriptor].
inline VariantFast Entry(const VariantFast& value, LONG index, const VariantFast& descriptor)
{
    return Arr({value, Int(index), descriptor});
}
} // namespace engine_testing
