// Basic types and result codes of the user-mode stand-in: LONG, ULONG and DWORD are 32 bits,
// WCHAR is a UTF-16 code unit, handles are 64-bit opaque values.
#pragma once

#include <cstdint>

#include "Platform/Base/AccessRights.h"
#include "Platform/Base/BaseTypes.h"

using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using LPCSTR = const char*;

// Characters of the longest path the platform's classic calls take, terminator included.
constexpr DWORD MAX_PATH = 260;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~ULONG_PTR{0});
