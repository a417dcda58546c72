// The debugger's output of the user-mode stand-in: the text goes to the standard error stream,
// or to the sink a test sets.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <functional>
#include <string>

void OutputDebugStringA(const char* text);
// Wide text reaches the sink as UTF-8.
void OutputDebugStringW(LPCWSTR text);

namespace win32
{
// Every later debug string goes to the sink, one call per string; an empty sink restores the
// standard error stream.
void SetDebugOutputSink(std::function<void(const std::string&)> sink);
} // namespace win32
