// Conversion between UTF-16 and the system's 8-bit code page, the code page of CF_TEXT and of
// every "A" call. The stand-in's system code page is Windows-1252 unless a test chooses another
// that it knows; only that one is converted.
#pragma once

#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_WINDOWS_1252 = 1252;

UINT GetACP();

// length -1: the text and its terminator. outSize 0: answers the bytes needed and writes
// nothing. A character the code page lacks becomes defaultChar ('?' when null), one byte per
// UTF-16 unit, and sets *usedDefault. 0 with ERROR_INVALID_PARAMETER for another code page or a
// null text, ERROR_INSUFFICIENT_BUFFER when out is too small.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefault);
// The same in the other direction; every byte has a character.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length, WCHAR* out, int outSize);

namespace win32
{
// Answers the code page it replaces.
UINT SetSystemCodePage(UINT codePage);
} // namespace win32
