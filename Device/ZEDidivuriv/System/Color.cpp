/*
 * Converts a colour between its float components, the packed 32-bit form and hexadecimal text.
 * Reading multiplies each byte by ByteScale. Writing goes through one of two helpers that must
 * stay different: PackedByte rounds and clamps, while TextByte truncates.
 */
#include "Device/ZEDidivuriv/System/Color.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace QV
{
namespace
{
float FromByte(ULONG value, int shift)
{
    return static_cast<float>((value >> shift) & 0xFF) * LColor::ByteScale;
}

ULONG PackedByte(float component)
{
    // 0.5 gives 127.5 and rounds to 128; 1.2 gives 306 and is cut to 255 below.
    const float scaled = std::round(component * 255.0f);
    // Also what a NaN becomes.
    if (!(scaled > 0))
        return 0;
    return scaled >= 255 ? 255 : static_cast<ULONG>(scaled);
}

// Truncated toward zero; the limits only keep the conversion defined.
ULONG TextByte(float component)
{
    const float scaled = component * 255.0f;
    // Negated so that a NaN, which fails both comparisons, also gives 0.
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f))
        return 0;
    return static_cast<ULONG>(static_cast<LONG>(scaled));
}

} // namespace

void LColor::FromPacked(ULONG packed)
{
    alpha = FromByte(packed, 24);
    red = FromByte(packed, 16);
    green = FromByte(packed, 8);
    blue = FromByte(packed, 0);
}

void LColor::FromHexText(const char* text)
{
    if (text == nullptr)
        return;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    const std::size_t length = std::strlen(text);
    // Counted after the prefix is skipped: "0x40" has two digits, "0xF00" has three and is
    // refused.
    if (length != 2 && length != 6 && length != 8)
        return;
    // The leading hexadecimal digits count; text that reads as none gives 0.
    unsigned long read = 0;
    // sscanf skips leading blanks and accepts a "0x" of its own, so "0x0x1234" is read as 0x1234.
    if (std::sscanf(text, "%08lx", &read) != 1)
        read = 0;
    const ULONG value = static_cast<ULONG>(read);
    if (length == 2)
    {
        alpha = FromByte(value, 0);
        return;
    }
    if (length == 8)
        alpha = FromByte(value, 24);
    red = FromByte(value, 16);
    green = FromByte(value, 8);
    blue = FromByte(value, 0);
}

ULONG LColor::ToPacked() const
{
    return PackedByte(alpha) << 24 | PackedByte(red) << 16 | PackedByte(green) << 8 | PackedByte(blue);
}

WideString LColor::ToHexText() const
{
    return WideString::Format(u"0x%02x%02x%02x%02x", TextByte(alpha), TextByte(red), TextByte(green),
                              TextByte(blue));
}
} // namespace QV
