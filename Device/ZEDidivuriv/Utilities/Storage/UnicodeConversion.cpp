/*
 * Converts text between UTF-16 and UTF-8, one code point at a time, in buffers the caller owns.
 * Both converters work on local copies of the two cursors and store them back on their single way
 * out, so after a stop the caller can supply more text or room and go on from there. A code point
 * is read and written whole or not at all. The UTF-8 reader takes the length from the lead byte,
 * checks the whole sequence, and only then decodes it with arithmetic that relies on that check.
 * No terminator is added.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/UnicodeConversion.h"

#include <cstdint>

namespace QV
{
namespace
{
constexpr std::uint32_t ReplacementCharacter = 0xFFFD;
constexpr std::uint32_t MaxBmp = 0xFFFF;
constexpr std::uint32_t MaxUtf16 = 0x10FFFF;
constexpr std::uint32_t HighSurrogateStart = 0xD800;
constexpr std::uint32_t HighSurrogateEnd = 0xDBFF;
constexpr std::uint32_t LowSurrogateStart = 0xDC00;
constexpr std::uint32_t LowSurrogateEnd = 0xDFFF;

// Trailing bytes by lead byte: 0 for 0x00-0xBF, 1 for 0xC0-0xDF, 2 for 0xE0-0xEF, 3 for
// 0xF0-0xF7, 4 for 0xF8-0xFB, 5 for 0xFC-0xFF.
int TrailingBytes(unsigned char lead)
{
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

// What the lead byte's marker bits add to a sequence of n + 1 bytes, summed up with the bytes.
constexpr std::uint32_t OffsetsFromUTF8[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                              0x03C82080u, 0xFA082080u, 0x82082080u};
// Indexed by the total length of the sequence, not by its trailing bytes as OffsetsFromUTF8 is.
// The encoder ors the entry into what is left of the code point to form the lead byte.
constexpr unsigned char FirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
} // namespace

// The length has to be the one the lead byte calls for, because it is not compared with the lead
// here; the UTF-8 reader passes TrailingBytes + 1. All length bytes must be readable.
bool IsLegalUTF8Sequence(const char* lead, int length)
{
    if (length < 1 || length > 4)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(lead);
    for (int i = length - 1; i >= 2; --i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return false;
    if (length >= 2)
    {
        // Every trailing byte is a continuation byte, the second too whatever the lead.
        const unsigned char second = bytes[1];
        if (second < 0x80 || second > 0xBF)
            return false;
        // These four leads accept only part of the continuation range. A lower second byte after
        // 0xE0 or 0xF0 would spell a value that fits a shorter form; a higher one would give a
        // surrogate after 0xED and a value above U+10FFFF after 0xF4.
        switch (bytes[0])
        {
        case 0xE0:
            if (second < 0xA0)
                return false;
            break;
        case 0xED:
            if (second > 0x9F)
                return false;
            break;
        case 0xF0:
            if (second < 0x90)
                return false;
            break;
        case 0xF4:
            if (second > 0x8F)
                return false;
            break;
        default:
            if (second < 0x80)
                return false;
        }
    }
    // 0x80 to 0xBF can only continue a sequence, and 0xC0 and 0xC1 could only spell values below
    // 0x80, which take one byte.
    if (bytes[0] >= 0x80 && bytes[0] < 0xC2)
        return false;
    return bytes[0] <= 0xF4;
}

ConversionResult ConvertUTF16ToUTF8(const WCHAR** sourceStart, const WCHAR* sourceEnd, char** targetStart,
                                    char* targetEnd, ConversionFlags flags)
{
    ConversionResult result = ConversionResult::OK;
    const WCHAR* source = *sourceStart;
    char* target = *targetStart;
    while (source < sourceEnd)
    {
        const WCHAR* const start = source;
        std::uint32_t ch = *source++;
        if (ch >= HighSurrogateStart && ch <= HighSurrogateEnd)
        {
            if (source == sourceEnd)
            {
                // The pair may continue in the next piece of text.
                source = start;
                result = ConversionResult::SourceExhausted;
                break;
            }
            const std::uint32_t low = *source;
            // A high surrogate without its partner passes through in lenient mode: it is encoded
            // alone as three bytes, and the unit after it is left for the next round.
            if (low >= LowSurrogateStart && low <= LowSurrogateEnd)
            {
                // For the pair D83D DE00 this is 0xF400 + 0x200 + 0x10000 = 0x1F600.
                ch = ((ch - HighSurrogateStart) << 10) + (low - LowSurrogateStart) + 0x10000;
                ++source;
            }
            else if (flags == ConversionFlags::Strict)
            {
                source = start;
                result = ConversionResult::SourceIllegal;
                break;
            }
        }
        else if (flags == ConversionFlags::Strict && ch >= LowSurrogateStart && ch <= LowSurrogateEnd)
        {
            source = start;
            result = ConversionResult::SourceIllegal;
            break;
        }

        int bytes;
        if (ch < 0x80)
            bytes = 1;
        else if (ch < 0x800)
            bytes = 2;
        else if (ch < 0x10000)
            bytes = 3;
        else if (ch <= MaxUtf16)
            bytes = 4;
        else
        {
            bytes = 3;
            ch = ReplacementCharacter;
        }
        // Checked before the first byte is written, so a stop leaves no partial sequence in the
        // target. The source goes back to start because a pair has already moved it by two units.
        if (targetEnd - target < bytes)
        {
            source = start;
            result = ConversionResult::TargetExhausted;
            break;
        }
        // Filled from the last byte back, six bits at a time: U+20AC gives 0xAC, then 0x82, and
        // the remaining 2 joins the mark 0xE0 as the lead 0xE2.
        for (int i = bytes - 1; i > 0; --i)
        {
            target[i] = static_cast<char>((ch & 0x3F) | 0x80);
            ch >>= 6;
        }
        target[0] = static_cast<char>(ch | FirstByteMark[bytes]);
        target += bytes;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF8ToUTF16(const char** sourceStart, const char* sourceEnd, WCHAR** targetStart,
                                    WCHAR* targetEnd, ConversionFlags flags)
{
    ConversionResult result = ConversionResult::OK;
    const char* source = *sourceStart;
    WCHAR* target = *targetStart;
    while (source < sourceEnd)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(source);
        const int trailing = TrailingBytes(bytes[0]);
        // This has to precede the legality check, which reads every byte of the sequence. It also
        // means that a cut-off sequence is reported as exhausted even if its lead could never be
        // legal.
        if (trailing >= sourceEnd - source)
        {
            result = ConversionResult::SourceExhausted;
            break;
        }
        if (!IsLegalUTF8Sequence(source, trailing + 1))
        {
            result = ConversionResult::SourceIllegal;
            break;
        }
        std::uint32_t ch = 0;
        for (int i = 0; i <= trailing; ++i)
        {
            ch += bytes[i];
            if (i < trailing)
                ch <<= 6;
        }
        // For C3 A9 the loop gives 0x30C0 + 0xA9 = 0x3169, and taking off 0x3080 leaves 0xE9.
        ch -= OffsetsFromUTF8[trailing];

        if (target >= targetEnd)
        {
            result = ConversionResult::TargetExhausted;
            break;
        }
        if (ch <= MaxBmp)
        {
            if (ch >= HighSurrogateStart && ch <= LowSurrogateEnd)
            {
                if (flags == ConversionFlags::Strict)
                {
                    result = ConversionResult::SourceIllegal;
                    break;
                }
                ch = ReplacementCharacter;
            }
            *target++ = static_cast<WCHAR>(ch);
        }
        else if (ch > MaxUtf16)
        {
            if (flags == ConversionFlags::Strict)
            {
                result = ConversionResult::SourceIllegal;
                break;
            }
            *target++ = static_cast<WCHAR>(ReplacementCharacter);
        }
        else
        {
            // Half a pair is never written. The source still stands on the lead byte, since it
            // moves only at the end of the round.
            if (targetEnd - target < 2)
            {
                result = ConversionResult::TargetExhausted;
                break;
            }
            ch -= 0x10000;
            *target++ = static_cast<WCHAR>((ch >> 10) + HighSurrogateStart);
            *target++ = static_cast<WCHAR>((ch & 0x3FF) + LowSurrogateStart);
        }
        source += trailing + 1;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}
} // namespace QV
