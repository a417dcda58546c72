// The framework's colour: four floats red, green, blue and alpha, each nominally 0 to 1, with a
// packed form 0xAARRGGBB and the hexadecimal text of the skins.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/Win32Types.h"

namespace QV
{
class LColor
{
public:
    // 1/255 as the skins' colours were always scaled: a byte read in and written out again as
    // text comes back as the same byte.
    static constexpr float ByteScale = 0.003921569f;

    LColor() = default;
    LColor(float redValue, float greenValue, float blueValue, float alphaValue)
        : red(redValue), green(greenValue), blue(blueValue), alpha(alphaValue)
    {
    }

    void FromPacked(ULONG packed);
    // Narrow text, "0x" or "0X" first or not, then 2 digits (alpha), 6 (red, green, blue; alpha
    // kept) or 8 (alpha, red, green, blue). Anything else changes nothing: a null text, another
    // length, or a character that is not a hexadecimal digit.
    void FromHexText(const char* text);
    // Each component times 255, rounded half away from zero and clamped to 0..255.
    ULONG ToPacked() const;
    // "0x" and alpha, red, green, blue as two hexadecimal digits each, every component times 255
    // and truncated: 0.5 is written 7f although it packs to 128.
    WideString ToHexText() const;

    // Exact: every component equal.
    bool operator==(const LColor& other) const = default;

    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;
};
} // namespace QV
