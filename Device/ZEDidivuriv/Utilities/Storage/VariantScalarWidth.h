// The width of the scalar kinds, shared by the variant classes and the record reader so that a
// value and its record never disagree on it. Internal to the package.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

namespace QV::VariantDetail
{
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
} // namespace QV::VariantDetail
