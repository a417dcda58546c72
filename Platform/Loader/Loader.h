// Libraries loaded at run time by path, and the program's own file name, as the platform's
// module loader offers them. A library is only ever mapped and linked into the process, never
// started as a program; and it is looked for only where its full path says, never along a
// search path, so that a name from outside cannot pull in a file from somewhere else.
#pragma once

#include "Platform/Win32/Resources.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

using FARPROC = void (*)();

constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// The library at the absolute path `fileName` (either separator), loaded once per process:
// loading it again gives the same module and one more reference. Null on failure, with
// ERROR_INVALID_PARAMETER for a null or relative path, ERROR_MOD_NOT_FOUND when no regular
// file is there, ERROR_BAD_EXE_FORMAT for a file that is no library.
HMODULE LoadLibraryW(LPCWSTR fileName);

// The address of the export `name`; null with ERROR_PROC_NOT_FOUND when the library has none,
// ERROR_INVALID_HANDLE for a null module.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// Drops one reference; the library is unloaded with the last. FALSE for a null module.
BOOL FreeLibrary(HMODULE module);

// The full path of the running program's file (null module) in the platform's form, with
// backslashes; the number of characters written without the terminator. A buffer too small
// gets the path cut to size - 1 characters and terminated, the result is `size` and the error
// ERROR_INSUFFICIENT_BUFFER. Only the program's own file is known here: any other module gives
// 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
