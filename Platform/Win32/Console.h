// The process's console. The stand-in's console is the terminal the program was started from:
// allocating one records the request, and the standard streams stay where they are.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <cstdint>

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

struct COORD
{
    std::int16_t X;
    std::int16_t Y;
};

struct SMALL_RECT
{
    std::int16_t Left;
    std::int16_t Top;
    std::int16_t Right;
    std::int16_t Bottom;
};

struct CONSOLE_SCREEN_BUFFER_INFO
{
    COORD dwSize;
    COORD dwCursorPosition;
    std::uint16_t wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
};

// FALSE (ERROR_ACCESS_DENIED) when the process has one already.
BOOL AllocConsole();
BOOL FreeConsole();
// A console handle while the process has a console, else INVALID_HANDLE_VALUE.
HANDLE GetStdHandle(DWORD which);
BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info);
// The buffer is never narrower or shorter than the window (80 x 25).
BOOL SetConsoleScreenBufferSize(HANDLE console, COORD size);
