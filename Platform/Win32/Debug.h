// The debugger's output of the user-mode stand-in: the text goes to the standard error stream.
#pragma once

#include "Platform/Win32/Win32Types.h"

void OutputDebugStringA(const char* text);
void OutputDebugStringW(LPCWSTR text);
