// The value types of the XML skins' attributes. Every reader takes any text: what is not a value
// of the type reads as the type's zero, never as an error, as the older skins were written.
#pragma once

#include "Device/ZEDidivuriv/System/Color.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV::XmlValues
{
// True exactly for "True".
bool ReadBool(const WideString& text);
// After "0x", up to four hexadecimal digits; otherwise a decimal number as ReadDecimal reads it.
LONG ReadInteger(const WideString& text);
// Leading blanks and a sign, then decimal digits up to the first other character; 0 without a
// digit, and the nearest 32-bit value for a number beyond them.
LONG ReadDecimal(const WideString& text);
// The longest leading number as the C library reads it; 0 without one, and 0 for a value that a
// float cannot hold, which would otherwise reach the layout as an infinity.
float ReadReal(const WideString& text);
// Starts at all four components 0; an optional "0x", then 2 digits (alpha), 6 (red, green, blue)
// or 8 (alpha, red, green, blue). Any other text leaves it 0.
LColor ReadColor(const WideString& text);
} // namespace QV::XmlValues
