/*
 * Sends debug strings to one place, wide ones after conversion to UTF-8. Both output calls end in
 * Emit, whose lock keeps strings from different threads from mixing.
 */
#include "Platform/Win32/Debug.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace
{
std::mutex gOutputLock;
// Guarded by gOutputLock; never destroyed, for strings written at exit.
auto* gSink = new std::function<void(const std::string&)>;

// The sink runs with the lock held, so it must not write debug strings or set a sink itself.
void Emit(const std::string& text)
{
    std::lock_guard guard(gOutputLock);
    if (*gSink)
    {
        (*gSink)(text);
        return;
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// The size of c picks one to four bytes; U+20AC takes three, 0xE2 0x82 0xAC.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out.push_back(static_cast<char>(c));
    else if (c < 0x800)
        out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
        out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    else
        out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
}
} // namespace

void OutputDebugStringA(const char* text)
{
    if (text != nullptr)
        Emit(text);
}

void OutputDebugStringW(LPCWSTR text)
{
    if (text == nullptr)
        return;
    std::string narrow;
    for (; *text != 0; ++text)
    {
        char32_t c = *text;
        // Reading text[1] stays within the string, since the current unit is not the terminator.
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        AppendUtf8(narrow, c);
    }
    Emit(narrow);
}

namespace win32
{
void SetDebugOutputSink(std::function<void(const std::string&)> sink)
{
    // Waits for a string being delivered, so the old sink is no longer running once this returns.
    std::lock_guard guard(gOutputLock);
    *gSink = std::move(sink);
}
} // namespace win32
