/*
 * Converts text both ways between UTF-16 and Windows-1252, one byte for one UTF-16 unit, so the
 * size needed is known before any character is converted. Both calls check their arguments, work
 * out the count, answer a size query, refuse a short buffer and only then write. The system code
 * page is one atomic value shared by the whole process, and it decides what CP_ACP means at each
 * call.
 */
#include "Platform/Win32/CodePages.h"

#include "Platform/Win32/Errors.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

namespace
{
std::atomic<UINT> gSystemCodePage{CP_WINDOWS_1252};

// Windows-1252 bytes 0x80 to 0x9F; the five the code page leaves unassigned map to the C1
// control of the same value, as the system does. Every other byte is its Latin-1 character.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ToWide(unsigned char byte)
{
    // Byte 0x99 takes entry 0x19 (25) of the table, U+2122; byte 0xE9 is outside the range and
    // stays U+00E9.
    return byte >= 0x80 && byte <= 0x9F ? HighControls[byte - 0x80] : static_cast<char16_t>(byte);
}

// -1 when the code page has no byte for the unit.
int ToByte(char16_t unit)
{
    // Units 0x80 to 0x9F are left to the table: U+0081 is found there at index 1 and gives 0x81,
    // but U+0080 is not, because byte 0x80 stands for U+20AC.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return unit;
    for (std::size_t i = 0; i < HighControls.size(); ++i)
        if (HighControls[i] == unit)
            return static_cast<int>(0x80 + i);
    return -1;
}

bool Known(UINT codePage)
{
    // CP_ACP is looked up afresh at each call, so once another system code page is set, CP_ACP is
    // refused just as that page's own number is.
    const UINT resolved = codePage == CP_ACP ? gSystemCodePage.load() : codePage;
    return resolved == CP_WINDOWS_1252;
}
} // namespace

UINT GetACP()
{
    return gSystemCodePage.load();
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR text, int length, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefault)
{
    if (!Known(codePage) || text == nullptr || length < -1 || outSize < 0 || (outSize > 0 && out == nullptr))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t count = length == -1 ? std::char_traits<char16_t>::length(text) + 1 : std::size_t(length);
    if (usedDefault != nullptr)
        *usedDefault = FALSE;
    // Must come before the room check, which would refuse outSize 0 for any text that is not
    // empty.
    if (outSize == 0)
        return static_cast<int>(count);
    // Nothing is written to out on this path, not even the part that would fit.
    if (count > std::size_t(outSize))
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const char fallback = defaultChar != nullptr ? *defaultChar : '?';
    for (std::size_t i = 0; i < count; ++i)
    {
        const int byte = ToByte(text[i]);
        if (byte < 0 && usedDefault != nullptr)
            *usedDefault = TRUE;
        out[i] = byte < 0 ? fallback : static_cast<char>(byte);
    }
    return static_cast<int>(count);
}

int MultiByteToWideChar(UINT codePage, DWORD, const char* text, int length, WCHAR* out, int outSize)
{
    if (!Known(codePage) || text == nullptr || length < -1 || outSize < 0 || (outSize > 0 && out == nullptr))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is counted and converted like any other byte; with an explicit length
    // the result has no terminator unless the input holds one.
    const std::size_t count = length == -1 ? std::strlen(text) + 1 : std::size_t(length);
    if (outSize == 0)
        return static_cast<int>(count);
    if (count > std::size_t(outSize))
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = ToWide(static_cast<unsigned char>(text[i]));
    return static_cast<int>(count);
}

namespace win32
{
UINT SetSystemCodePage(UINT codePage)
{
    // Any number is accepted here; an unknown one shows up only when a later conversion with
    // CP_ACP fails.
    return gSystemCodePage.exchange(codePage);
}
} // namespace win32
