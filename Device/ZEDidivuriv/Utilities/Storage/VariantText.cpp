// The text of a value, and the numbers that a string value reads as.
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace QV
{
namespace
{
using namespace VariantType;

// White space is the space and the codes 9 to 13, whatever the locale. The terminating zero is not
// among them, so the skipping loop in ParseInteger stops at the end of the text.
bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Leading white space and a sign, then decimal digits up to the first other character; 0 without
// digits; beyond the range, its nearest end, as the C runtime's atoi and _atoi64 answer.
LONGLONG ParseInteger(const char* text, LONGLONG minimum, LONGLONG maximum)
{
    while (IsSpace(*text))
        ++text;
    bool negative = false;
    // One sign at most is taken: in "+-5" the minus is not a digit, so the result is 0.
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    ULONGLONG magnitude = 0;
    bool saturated = false;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        const auto digit = static_cast<ULONGLONG>(*text - '0');
        // Tests before multiplying whether magnitude * 10 + digit still fits 64 bits: after
        // 1844674407370955161 a 5 just fits and a 6 does not. The flag is never cleared, so later
        // digits can't bring an overflowed number back into range.
        if (magnitude > (UINT64_MAX - digit) / 10)
            saturated = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (negative)
    {
        // INT64_MIN can't be negated as a LONGLONG, so one is added before the negation and once
        // more as unsigned, which gives 9223372036854775808. A magnitude below the limit can then
        // be cast and negated without overflow.
        const auto limit = static_cast<ULONGLONG>(-(minimum + 1)) + 1;
        return saturated || magnitude >= limit ? minimum : -static_cast<LONGLONG>(magnitude);
    }
    return saturated || magnitude > static_cast<ULONGLONG>(maximum) ? maximum
                                                                    : static_cast<LONGLONG>(magnitude);
}

LONG Atoi(const char* text)
{
    return static_cast<LONG>(ParseInteger(text, INT32_MIN, INT32_MAX));
}

LONGLONG Atoi64(const char* text)
{
    return ParseInteger(text, INT64_MIN, INT64_MAX);
}

// strtod takes more than the integer readers do, exponents among them: "1e3" is 1000 here, but 1
// through ParseInteger.
double Atof(const char* text)
{
    return std::strtod(text, nullptr);
}

// Folds only A to Z, so other bytes must match exactly. The whole text has to match: "Tru" fails
// where its zero meets the 'e', and "true " fails at the space.
bool EqualsIgnoringCase(const char* text, const char* word)
{
    for (;; ++text, ++word)
    {
        const char a = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
        const char b = *word >= 'A' && *word <= 'Z' ? static_cast<char>(*word - 'A' + 'a') : *word;
        if (a != b)
            return false;
        if (a == 0)
            return true;
    }
}

NarrowString Indent(unsigned level)
{
    NarrowString prefix;
    for (unsigned i = 0; i < level; ++i)
        prefix += NarrowString("  ");
    return prefix;
}
} // namespace

bool VariantEx::GetBool() const
{
    return mType == String ? EqualsIgnoringCase(GetString(), "True") : VariantBase::GetBool();
}
// The text is clamped to 32 bits first and then cut to its low byte: "300" gives 44, "-7" gives
// 249, and "4294967296" becomes 2147483647 and so 255.
UCHAR VariantEx::GetUInt8() const
{
    return mType == String ? static_cast<UCHAR>(Atoi(GetString())) : VariantBase::GetUInt8();
}
signed char VariantEx::GetInt8() const
{
    return mType == String ? static_cast<signed char>(Atoi(GetString())) : VariantBase::GetInt8();
}
SHORT VariantEx::GetInt16() const
{
    return mType == String ? static_cast<SHORT>(Atoi(GetString())) : VariantBase::GetInt16();
}
USHORT VariantEx::GetUInt16() const
{
    return mType == String ? static_cast<USHORT>(Atoi(GetString())) : VariantBase::GetUInt16();
}
LONG VariantEx::GetInt32() const
{
    return mType == String ? Atoi(GetString()) : VariantBase::GetInt32();
}
// Goes through 64 bits because Atoi would clamp everything above 2147483647. The low 32 bits are
// kept, so "4294967289" survives and "4294967296" gives 0.
ULONG VariantEx::GetUInt32() const
{
    return mType == String ? static_cast<ULONG>(Atoi64(GetString())) : VariantBase::GetUInt32();
}
LONGLONG VariantEx::GetInt64() const
{
    return mType == String ? Atoi64(GetString()) : VariantBase::GetInt64();
}
ULONGLONG VariantEx::GetUInt64() const
{
    return mType == String ? static_cast<ULONGLONG>(Atoi64(GetString())) : VariantBase::GetUInt64();
}
float VariantEx::GetFloat() const
{
    if (mType != String)
        return VariantBase::GetFloat();
    const double value = Atof(GetString());
    // Converting a finite double outside the range of float is undefined in C++, so such a value
    // becomes an infinity of its sign here: "1e39" gives HUGE_VALF. Infinities and NaN pass on to
    // the plain cast.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
        return value < 0 ? -HUGE_VALF : HUGE_VALF;
    return static_cast<float>(value);
}
double VariantEx::GetDouble() const
{
    return mType == String ? Atof(GetString()) : VariantBase::GetDouble();
}

NarrowString VariantEx::ToNarrowString() const
{
    const ULONGLONG bits = mValue.bits;
    switch (mType)
    {
    case Empty:
        return NarrowString("<empty>");
    case Bool:
        return NarrowString((bits & 0xFF) != 0 ? "true" : "false");
    case Int8:
    {
        // The cast drops the upper bits and extends the sign to 32 bits. The 2 in %02X is only a
        // minimum width, so -1 prints as "-1 (0xFFFFFFFF)" while 5 prints as "5 (0x05)".
        const LONG value = static_cast<signed char>(bits);
        return NarrowString::Format("%I32d (0x%02X)", value, value);
    }
    case UInt8:
    {
        const auto value = static_cast<ULONG>(bits & 0xFF);
        return NarrowString::Format("%I32u (0x%02X)", value, value);
    }
    case Int16:
    {
        const LONG value = static_cast<SHORT>(bits);
        return NarrowString::Format("%I32d (0x%04X)", value, value);
    }
    case UInt16:
    {
        const auto value = static_cast<ULONG>(bits & 0xFFFF);
        return NarrowString::Format("%I32u (0x%04X)", value, value);
    }
    case Int32:
    {
        const auto value = static_cast<LONG>(bits);
        return NarrowString::Format("%I32d (0x%08X)", value, value);
    }
    case UInt32:
    {
        const auto value = static_cast<ULONG>(bits);
        return NarrowString::Format("%I32u (0x%08X)", value, value);
    }
    case Float:
        return NarrowString::Format("%f", static_cast<double>(VariantBase::GetFloat()));
    case Double:
        return NarrowString::Format("%lf", VariantBase::GetDouble());
    case Int64:
        return NarrowString::Format("%I64d (0x%I64X)", static_cast<LONGLONG>(bits), bits);
    // These kinds share a bare hexadecimal form without prefix or decimal part: 255 prints as
    // "FF".
    case UInt64:
    case Reserved12:
    case Reserved13:
    case VariantType::Buffer:
        return NarrowString::Format("%I64X", bits);
    case VariantType::String:
        return NarrowString(GetString());
    case VariantType::Array:
        // ToIndentedString comes back to this method only for values that are not arrays, so the
        // two don't call each other endlessly.
        return ToIndentedString(0);
    default:
        return NarrowString();
    }
}

// The first line gets no indentation, because the caller has already written the prefix and index
// in front of it. Elements are indented by two spaces for each level, starting with two at level
// 0.
NarrowString VariantEx::ToIndentedString(unsigned level) const
{
    if (mType != VariantType::Array)
        return ToNarrowString();
    const ULONG count = GetCount();
    if (count == 0)
        return NarrowString("<empty array>");
    NarrowString text = NarrowString::Format("array(%u):", count);
    const NarrowString prefix = Indent(level + 1);
    for (ULONG i = 0; i < count; ++i)
    {
        VariantEx element;
        // The element's level is passed along to bound the depth: the tests expect an element
        // deeper than VariantRecord::MaxNesting to stay Empty, which also ends the recursion.
        GetNestedAt(i, element, level + 1);
        text += NarrowString("\n") + prefix + NarrowString::Format("[%u] ", i) +
                element.ToIndentedString(level + 1);
    }
    return text;
}

WideString VariantEx::ToWideString() const
{
    return WideString(ToNarrowString());
}

WideString VariantEx::ToString() const
{
    return ToWideString();
}

NarrowString VariantFast::ToNarrowString() const
{
    if (!IsArray())
        return Value().ToNarrowString();
    WideString text;
    ToIndentedString(text, 0);
    return text.ToNarrow();
}

// Replaces whatever out held. The layout must stay the same as that of
// VariantEx::ToIndentedString, since the tests compare both with one expected text.
void VariantFast::ToIndentedString(WideString& out, unsigned level) const
{
    if (!IsArray())
    {
        out = WideString(Value().ToNarrowString());
        return;
    }
    const ULONG count = GetCount();
    if (count == 0)
    {
        out = WideString(u"<empty array>");
        return;
    }
    out = WideString::Format(u"array(%u):", count);
    WideString prefix;
    // Counting up to and including level gives level + 1 steps, the same prefix as Indent(level +
    // 1) in the narrow version.
    for (unsigned i = 0; i <= level; ++i)
        prefix += WideString(u"  ");
    for (ULONG i = 0; i < count; ++i)
    {
        VariantFast value;
        GetNestedAt(i, value, level + 1);
        WideString element;
        value.ToIndentedString(element, level + 1);
        out += WideString(u"\n") + prefix + WideString::Format(u"[%u] ", i) + element;
    }
}

WideString VariantFast::ToWideString() const
{
    return WideString(ToNarrowString());
}
} // namespace QV
