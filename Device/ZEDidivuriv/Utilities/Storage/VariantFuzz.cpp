// Texts from outside held as string values: whatever the bytes, every numeric getter reads the
// number the C library's decimal readers find (saturated at the ends of the range, cut to the
// getter's width), a truth value is exactly "true" in any case, and reading changes nothing.
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace QV;

namespace
{
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool SameDouble(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

bool IsTrueText(const std::string& text)
{
    if (text.size() != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if ((text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]) != "true"[i])
            return false;
    return true;
}

void CheckReadings(const IVariant& value, const std::string& text)
{
    const long long wide = std::strtoll(text.c_str(), nullptr, 10);
    const auto narrow = static_cast<LONG>(std::clamp<long long>(wide, INT32_MIN, INT32_MAX));
    const double real = std::strtod(text.c_str(), nullptr);

    Require(value.GetBool() == IsTrueText(text));
    Require(value.GetInt32() == narrow);
    Require(value.GetInt16() == static_cast<SHORT>(narrow));
    Require(value.GetUInt16() == static_cast<USHORT>(narrow));
    Require(value.GetInt8() == static_cast<signed char>(narrow));
    Require(value.GetUInt8() == static_cast<UCHAR>(narrow));
    Require(value.GetUInt32() == static_cast<ULONG>(wide));
    Require(value.GetInt64() == wide);
    Require(value.GetUInt64() == static_cast<ULONGLONG>(wide));
    Require(SameDouble(value.GetDouble(), real));
    const float single = value.GetFloat();
    if (std::isfinite(real) && std::fabs(real) > FLT_MAX)
        Require(std::isinf(single) && (single < 0) == (real < 0));
    else
        Require(SameDouble(single, static_cast<float>(real)));

    Require(value.GetType() == VariantType::String);
    Require(std::strcmp(value.GetString(), text.c_str()) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A string value ends at its first zero byte.
    const std::string text(data, std::find(data, data + size, std::uint8_t{0}));

    VariantEx ex;
    ex.SetString(text.c_str());
    CheckReadings(ex, text);
    const NarrowString shown = ex.ToNarrowString();
    Require(std::string(shown.GetBuffer(), static_cast<std::size_t>(shown.GetLength())) == text);

    VariantFast fast;
    fast.SetString(text.c_str());
    CheckReadings(fast, text);
    Require(fast.Compare(fast) == 0);
    return 0;
}
