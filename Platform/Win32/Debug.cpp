#include "Platform/Win32/Debug.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace
{
std::mutex gOutputLock;

void Emit(const std::string& text)
{
    std::lock_guard guard(gOutputLock);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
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
    // Enough for diagnostics: characters past Latin-1 show as '?'.
    std::string narrow;
    for (; *text != 0; ++text)
        narrow.push_back(*text < 0x100 ? static_cast<char>(*text) : '?');
    Emit(narrow);
}
