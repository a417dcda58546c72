// The 8-bit ("A") forms of calls whose wide forms the stand-in has: their texts are taken in the
// system code page (CodePages.h) and passed on to the wide call.
#pragma once

#include "Platform/Win32/Registry.h"
#include "Platform/Win32/Win32Types.h"

struct SECURITY_ATTRIBUTES;

// As CreateFileW; a null path gives INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// As CreateEventW: named events are not offered.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCSTR name);

// As RegOpenKeyExW.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// As RegQueryValueExW; string values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) come back in the
// code page, their size counted in bytes of it, and stored as they are: a value kept without a
// terminator comes back without one.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataBytes);
