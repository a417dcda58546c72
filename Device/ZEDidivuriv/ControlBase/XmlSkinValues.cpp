/*
 * Turns attribute text of XML skins into booleans, integers, reals and colours. The readers keep
 * no state and report no failure: unfit text gives false or zero, and a decimal out of range gives
 * the nearest limit. ReadInteger hands text without a leading "0x" to ReadDecimal, while the real
 * and colour readers narrow the text first.
 */
#include "Device/ZEDidivuriv/ControlBase/XmlSkinValues.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace QV::XmlValues
{
namespace
{
constexpr int MaxHexDigits = 4;

int HexDigit(WCHAR unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

// The blanks the C library skips before a number.
bool IsBlank(WCHAR unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\v' || unit == u'\f' || unit == u'\r';
}
} // namespace

bool ReadBool(const WideString& text) { return text == u"True"; }

LONG ReadInteger(const WideString& text)
{
    const WCHAR* p = text.GetBuffer();
    if (p[0] != u'0' || p[1] != u'x')
        return ReadDecimal(text);
    LONG value = 0;
    p += 2;
    // The terminator is no digit, so short text ends the loop as well. "0x12345" stops at 0x1234,
    // and no result exceeds 0xFFFF.
    for (int i = 0; i < MaxHexDigits && HexDigit(p[i]) >= 0; ++i)
        value = value * 16 + HexDigit(p[i]);
    return value;
}

LONG ReadDecimal(const WideString& text)
{
    const WCHAR* p = text.GetBuffer();
    while (IsBlank(*p))
        ++p;
    const bool negative = *p == u'-';
    if (*p == u'-' || *p == u'+')
        ++p;
    // Counted past 32 bits without overflow: the magnitude stops growing once it is out of range.
    constexpr std::int64_t Beyond = std::int64_t{1} << 32;
    std::int64_t magnitude = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p)
        if (magnitude < Beyond)
            magnitude = magnitude * 10 + (*p - u'0');
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<LONG>(value);
}

float ReadReal(const WideString& text)
{
    const auto narrow = text.ToNarrow();
    const double value = std::strtod(narrow.GetBuffer(), nullptr);
    // The negated comparison also catches NaN, which fails every <=. 1e300 is finite as a double
    // and has to be refused before the cast.
    if (!(std::fabs(value) <= double(FLT_MAX)))
        return 0;
    return static_cast<float>(value);
}

LColor ReadColor(const WideString& text)
{
    LColor color(0, 0, 0, 0);
    color.FromHexText(text.ToNarrow().GetBuffer());
    return color;
}
} // namespace QV::XmlValues
