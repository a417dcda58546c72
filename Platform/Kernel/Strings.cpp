// Counted strings, bounded formatting and the captured debug output.
#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/KernelInternal.h"

#include <cstdio>
#include <cstring>

using namespace platform;
using namespace platform::detail;

namespace
{
// Guards the captured text and the echo switch.
std::mutex gDebugLock;
std::string gDebug;
bool gEcho = false;
constexpr size_t kDebugKeep = 4u << 20; // keep the newest output when a long run prints a lot

char16_t Fold(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// The capacity cch includes the terminator, so "hello" into 4 places gives "hel" and
// STATUS_BUFFER_OVERFLOW. On truncation the output is still terminated; on an invalid parameter
// nothing is written.
template <typename C> NTSTATUS CopyBounded(C* dest, size_t cch, const std::basic_string<C>& text)
{
    if (!dest || cch == 0 || cch > 0x7FFFFFFF)
        return STATUS_INVALID_PARAMETER;
    size_t n = std::min(text.size(), cch - 1);
    std::memcpy(dest, text.data(), n * sizeof(C));
    dest[n] = 0;
    return n < text.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}
} // namespace

namespace platform
{
std::string Machine::DebugOutput()
{
    std::lock_guard g(gDebugLock);
    return gDebug;
}

void Machine::ClearDebugOutput()
{
    std::lock_guard g(gDebugLock);
    gDebug.clear();
}

void Machine::SetDebugEcho(bool echo)
{
    std::lock_guard g(gDebugLock);
    gEcho = echo;
}
} // namespace platform

namespace platform::detail
{
void ResetDebugOutput()
{
    Machine::ClearDebugOutput();
}
} // namespace platform::detail

size_t WcsLen(PCWSTR s)
{
    size_t n = 0;
    if (s)
        while (s[n])
            ++n;
    return n;
}

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source)
{
    size_t bytes = WcsLen(source) * sizeof(WCHAR);
    // The cap leaves room for the terminator in MaximumLength: 0xFFFC + 2 is 0xFFFE, which still
    // fits a USHORT. Longer text is cut without an error.
    if (bytes > 0xFFFC)
        bytes = 0xFFFC;
    // The text is not copied, so the source must outlive the string that points to it.
    destination->Buffer = const_cast<PWCHAR>(source);
    destination->Length = source ? static_cast<USHORT>(bytes) : 0;
    destination->MaximumLength = source ? static_cast<USHORT>(bytes + sizeof(WCHAR)) : 0;
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    if (!source || !source->Buffer)
    {
        destination->Length = 0;
        return;
    }
    // Text that doesn't fit is cut silently, as the function returns no status. A caller that must
    // know compares the lengths.
    USHORT n = std::min(source->Length, destination->MaximumLength);
    std::memcpy(destination->Buffer, source->Buffer, n);
    destination->Length = n;
    // A terminator is added only if there is room; a full buffer goes without one, and Length
    // alone marks the end.
    if (n + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[n / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source)
{
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, source);
    return RtlAppendUnicodeStringToString(destination, &s);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    if (!source || source->Length == 0)
        return STATUS_SUCCESS;
    // The append is all or nothing. Both lengths widen to int before the addition, so the sum
    // can't wrap at 65536.
    if (destination->Length + source->Length > destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    // The regions may overlap, for instance when part of the destination's own buffer is appended,
    // so memcpy would not do.
    std::memmove(reinterpret_cast<char*>(destination->Buffer) + destination->Length, source->Buffer,
                 source->Length);
    destination->Length = static_cast<USHORT>(destination->Length + source->Length);
    if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive)
{
    if (a->Length != b->Length)
        return FALSE;
    for (size_t i = 0; i < a->Length / sizeof(WCHAR); ++i)
    {
        char16_t x = a->Buffer[i], y = b->Buffer[i];
        // Ignoring case covers ASCII letters only, as in the registry's name comparison.
        if (caseInsensitive ? Fold(x) != Fold(y) : x != y)
            return FALSE;
    }
    return TRUE;
}

NTSTATUS RtlStringCchVPrintfW(PWSTR dest, size_t cchDest, PCWSTR format, va_list args)
{
    return CopyBounded(dest, cchDest, FormatWide(format, args));
}

NTSTATUS RtlStringCchPrintfW(PWSTR dest, size_t cchDest, PCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    NTSTATUS st = RtlStringCchVPrintfW(dest, cchDest, format, args);
    va_end(args);
    return st;
}

NTSTATUS RtlStringCbPrintfW(PWSTR dest, size_t cbDest, PCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    // The size is given in bytes: 10 bytes are 5 characters with the terminator, and an odd last
    // byte is not used.
    NTSTATUS st = RtlStringCchVPrintfW(dest, cbDest / sizeof(WCHAR), format, args);
    va_end(args);
    return st;
}

NTSTATUS RtlStringCchVPrintfA(PSTR dest, size_t cchDest, PCSTR format, va_list args)
{
    return CopyBounded(dest, cchDest, FormatNarrow(format, args));
}

NTSTATUS RtlStringCchPrintfA(PSTR dest, size_t cchDest, PCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    NTSTATUS st = RtlStringCchVPrintfA(dest, cchDest, format, args);
    va_end(args);
    return st;
}

NTSTATUS RtlStringCchCopyW(PWSTR dest, size_t cchDest, PCWSTR src)
{
    return CopyBounded(dest, cchDest, std::u16string(src ? src : u""));
}

NTSTATUS RtlStringCchCatW(PWSTR dest, size_t cchDest, PCWSTR src)
{
    if (!dest || cchDest == 0)
        return STATUS_INVALID_PARAMETER;
    size_t have = 0;
    while (have < cchDest && dest[have])
        ++have;
    // No terminator within the capacity means the end of the existing text is unknown, so nothing
    // is appended.
    if (have == cchDest)
        return STATUS_INVALID_PARAMETER;
    // The remaining room includes the terminator being overwritten: with "ab" in 6 places, 4
    // remain, for 3 more characters and the new terminator.
    return CopyBounded(dest + have, cchDest - have, std::u16string(src ? src : u""));
}

NTSTATUS RtlStringCchLengthW(PCWSTR s, size_t cchMax, size_t* length)
{
    if (!s)
        return STATUS_INVALID_PARAMETER;
    size_t n = 0;
    while (n < cchMax && s[n])
        ++n;
    // The limit counts the terminator, so "abc" needs a cchMax of at least 4.
    if (n == cchMax)
        return STATUS_INVALID_PARAMETER;
    if (length)
        *length = n;
    return STATUS_SUCCESS;
}

ULONG DbgPrint(PCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    // Formatting happens before the lock is taken, so other threads wait only for the append and
    // the echo.
    std::string text = FormatNarrow(format, args);
    va_end(args);
    std::lock_guard g(gDebugLock);
    gDebug += text;
    // Past 4 MiB the oldest text goes until 2 MiB are left, so the costly erase at the front
    // happens once in a while and not on each print.
    if (gDebug.size() > kDebugKeep)
        gDebug.erase(0, gDebug.size() - kDebugKeep / 2);
    if (gEcho)
        std::fputs(text.c_str(), stderr);
    return 0;
}
