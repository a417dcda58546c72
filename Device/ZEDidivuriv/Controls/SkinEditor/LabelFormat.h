// Skin texts used as formats: a label's "LABEL" text may ask for a count or a name, as in
// "Look Index %02u:" or "%s  {%s}". The texts come from skin files anyone can edit, so they are
// never handed to printf. A conversion is filled only when the argument in its place is of its
// kind; any other one (past the arguments, of the other kind, or one that only printf knows:
// %n, %p, a '*' width, floating point) stays in the text as written, and so does a width or
// precision above MaxLabelFieldWidth. The i-th conversion always pairs with the i-th argument.
// Any thread.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <cstdint>
#include <vector>

namespace QV
{
inline constexpr int MaxLabelFieldWidth = 64;

struct LabelArgument
{
    LabelArgument(const WideString& textValue) : isText(true), text(textValue) {}
    LabelArgument(const WCHAR* textValue) : isText(true), text(textValue) {}
    LabelArgument(std::int64_t numberValue) : number(numberValue) {}
    LabelArgument(LONG numberValue) : number(numberValue) {}
    LabelArgument(ULONG numberValue) : number(numberValue) {}

    bool isText = false;
    WideString text;
    std::int64_t number = 0;
};

// Text conversions: s and S, a wide string either way. Number conversions: d and i signed, u, x,
// X and o unsigned, each with the flags "-+ #0", a width and a precision; without "ll" a number
// is shown as the 32-bit value the skins were written for.
WideString FormatLabel(const WideString& format, const std::vector<LabelArgument>& arguments);
} // namespace QV
