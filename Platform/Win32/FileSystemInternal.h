// Paths of the user-mode stand-in on the host. Not for product code.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <string>

namespace win32::detail
{
// The UTF-8 form of a UTF-16 path with its backslashes turned into the host's separator;
// unpaired surrogates become U+FFFD.
std::string HostPath(LPCWSTR path);
} // namespace win32::detail
