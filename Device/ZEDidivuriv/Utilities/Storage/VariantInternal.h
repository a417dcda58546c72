// What the variant classes and the record reader share: the width of the scalar kinds, so that a
// value and its record never disagree on it, and the readings of stored bits. Internal to the
// folder.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include <bit>
#include <cstring>
#include <vector>

namespace QV::VariantDetail
{
static_assert(std::endian::native == std::endian::little, "values are stored and written little-endian");

// The bytes of a number or truth value of this type; 0 for every other kind.
inline ULONG ScalarWidth(LONG type)
{
    switch (type)
    {
    case VariantType::Bool:
    case VariantType::Int8:
    case VariantType::UInt8:
        return 1;
    case VariantType::Int16:
    case VariantType::UInt16:
        return 2;
    case VariantType::Int32:
    case VariantType::UInt32:
    case VariantType::Float:
        return 4;
    case VariantType::Double:
    case VariantType::Int64:
    case VariantType::UInt64:
        return 8;
    default:
        return 0;
    }
}

inline bool IsFloating(LONG type)
{
    return type == VariantType::Float || type == VariantType::Double;
}

inline float StoredFloat(ULONGLONG bits)
{
    float value;
    const auto low = static_cast<ULONG>(bits);
    std::memcpy(&value, &low, sizeof value);
    return value;
}

inline double StoredDouble(ULONGLONG bits)
{
    return std::bit_cast<double>(bits);
}

inline double FloatingValue(const VariantBase& value)
{
    return value.GetType() == VariantType::Float ? StoredFloat(value.GetValueBits())
                                                 : StoredDouble(value.GetValueBits());
}

// A shorter run orders first; runs of one length by their first differing byte, unsigned.
inline bool BytesLess(const void* a, ULONG aSize, const void* b, ULONG bSize)
{
    if (aSize != bSize)
        return aSize < bSize;
    return aSize > 0 && std::memcmp(a, b, aSize) < 0;
}

// The pointer-array form of the SetArray overloads that take the items themselves.
template <class T> std::vector<const T*> PointersTo(const T* items, ULONG count)
{
    std::vector<const T*> pointers(count);
    for (ULONG i = 0; i < count; ++i)
        pointers[i] = items + i;
    return pointers;
}

// Writes the value's record at offset in the buffer, making or growing the buffer as needed.
LONG SerializeIntoBuffer(const IVariant& value, IBufferRCPtr& buffer, ULONG offset);
} // namespace QV::VariantDetail
