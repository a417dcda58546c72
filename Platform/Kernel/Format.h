// printf-style formatting with the platform's conventions, for the kernel stand-in and the other
// stand-ins that format text the same way.
#pragma once

#include "Platform/Kernel/NtTypes.h"

#include <cstdarg>
#include <string>

namespace platform
{
// Formats into a growing string. Wide formats: %s is wide, %S narrow; narrow formats the other
// way round; %ws/%ls wide and %hs narrow in both; %Z an ANSI_STRING*, %wZ a UNICODE_STRING*.
// Narrow text is UTF-8 and converts to and from UTF-16.
std::u16string FormatWide(const WCHAR* format, va_list args);
std::string FormatNarrow(const char* format, va_list args);

std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);
} // namespace platform
