// Records from outside: whatever the bytes, the reader stays within them, refuses exactly what
// the check refuses, and what it takes writes back to a record that reads as the same value.
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"
#include "Device/ZEDidivuriv/Utilities/Storage/VariantRecord.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace QV;

namespace
{
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<unsigned char> Written(const IVariant& value)
{
    std::vector<unsigned char> bytes(value.GetSerializedSize());
    Require(value.Serialize(bytes.data(), static_cast<ULONG>(bytes.size())) ==
            static_cast<LONG>(bytes.size()));
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto available = static_cast<ULONG>(size);
    const bool wellFormed = VariantRecord::IsWellFormed(data, available);

    VariantEx ex;
    const HRESULT read = ex.Deserialize(data, available);
    Require(!wellFormed || read == S_OK);
    if (read == S_OK)
    {
        const ULONG count = ex.GetCount();
        for (ULONG i = 0; i <= count && i < 64; ++i)
        {
            VariantEx element;
            const LONG got = ex.GetAt(i, element);
            Require(i < count ? got == 0 || !wellFormed : got == -1);
            element.ToNarrowString();
        }
        // However deep or damaged its nesting, a value taken is ordered and printed.
        ex.ToNarrowString();
        Require(ex.Compare(ex) == 0);
        VariantBase base;
        Require(base.Deserialize(data, available) == S_OK && base.Compare(base) == 0);
        ex.GetDouble();
    }

    VariantFast fast;
    fast.SetInt32(1);
    const HRESULT taken = fast.Deserialize(data, available);
    Require((taken == S_OK) == wellFormed);
    if (taken != S_OK)
    {
        Require(fast.GetType() == VariantType::Int32 && fast.GetInt32() == 1);
        return 0;
    }
    const std::vector<unsigned char> record = Written(fast);
    VariantFast again;
    Require(again.Deserialize(record.data(), static_cast<ULONG>(record.size())) == S_OK);
    Require(Written(again) == record);
    Require(again.Compare(fast) == 0);
    fast.ToNarrowString();
    return 0;
}
