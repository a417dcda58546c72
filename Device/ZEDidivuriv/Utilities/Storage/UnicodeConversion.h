// Conversion between UTF-16 and UTF-8 after the Unicode Consortium's reference conversion. Each
// converter advances both cursors as far as it got and says why it stopped.
#pragma once

#include "Platform/Win32/Win32Types.h"

namespace QV
{
enum class ConversionResult : int
{
    OK = 0,
    SourceExhausted = 1, // the source ends inside a sequence; the cursor is on its start
    TargetExhausted = 2, // the next code point does not fit; the cursors are before it
    SourceIllegal = 3,   // the cursor is on the start of the illegal sequence
};

enum class ConversionFlags : int
{
    Strict = 0,
    // Unpaired surrogates in UTF-16 are written as 3-byte sequences of their own value; UTF-8
    // code points that UTF-16 cannot carry become U+FFFD.
    Lenient = 1,
};

ConversionResult ConvertUTF16ToUTF8(const WCHAR** sourceStart, const WCHAR* sourceEnd, char** targetStart,
                                    char* targetEnd, ConversionFlags flags);

ConversionResult ConvertUTF8ToUTF16(const char** sourceStart, const char* sourceEnd, WCHAR** targetStart,
                                    WCHAR* targetEnd, ConversionFlags flags);

// True for a well-formed sequence of 1 to 4 bytes starting at lead: no overlong forms, no
// encoded surrogates, nothing above U+10FFFF.
bool IsLegalUTF8Sequence(const char* lead, int length);
} // namespace QV
