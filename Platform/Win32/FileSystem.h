// Files by path on the host's file system, as the platform's calls and its C run-time see them.
// Paths are UTF-16 with either separator.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <cstdio>

constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;

// The sharing argument of _wfsopen: others may read and write.
constexpr int _SH_DENYNO = 0x40;

// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_NORMAL for a file (with
// FILE_ATTRIBUTE_READONLY when this user cannot write it, or its owner may not).
// INVALID_FILE_ATTRIBUTES on failure with: ERROR_FILE_NOT_FOUND when the last part is missing,
// ERROR_PATH_NOT_FOUND when a folder on the way is missing or is a file, ERROR_BAD_NETPATH for a
// network path ("\\server\share"; a path that starts with '/' is the host's, whatever follows),
// ERROR_INVALID_NAME for characters no file name may hold (<>"|?* and controls) or a part too
// long, ERROR_ACCESS_DENIED, ERROR_CANT_RESOLVE_FILENAME for a loop of links, ERROR_GEN_FAILURE
// for anything else.
DWORD GetFileAttributesW(LPCWSTR fileName);

// The run-time's open with sharing: the mode as for fopen. Of the sharing only this is enforced,
// across processes: while the stream is open, DeleteFileW refuses the file with
// ERROR_SHARING_VIOLATION (it may still be moved).
std::FILE* _wfsopen(LPCWSTR fileName, LPCWSTR mode, int shareFlag);

// Not a call of the platform's. There a file made beside another takes the access its folder
// hands down; on the host a new file is as open as the umask lets it be, so a copy being written
// to replace a private file would be readable by others. This makes `fileName` new, as
// _wfsopen(fileName, u"wbx", _SH_DENYNO) does (whatever stands at the name, a link or a pipe,
// fails with EEXIST), to take the place of `replaced` later (ReplaceFileW): from the moment it
// exists it is open to others no more than `replaced` is, nor than the umask lets a new file be.
// Without `replaced` it is a new file as any other. Null with errno set.
std::FILE* CreateReplacementFileW(LPCWSTR fileName, LPCWSTR replaced);

namespace win32
{
// GetFileAttributesW fails for this path with this error until cleared (error 0 clears).
void SetFileAttributesError(LPCWSTR fileName, DWORD error);
} // namespace win32
