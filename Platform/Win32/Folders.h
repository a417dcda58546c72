// Folders of the host's file system as the platform's calls see them: listings, creation,
// deletion and replacement of files, long path names, and the special folders, which lie under
// the machine's root folder. Paths are UTF-16 with either separator; a character of a host's
// name that no name on the platform may hold ('\\', controls, <>"|?*) stands as U+F000 plus
// the character, in listings and in the folders taken from the environment.
#pragma once

#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <string>

constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

struct SECURITY_ATTRIBUTES;

struct WIN32_FIND_DATAW
{
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

// The entries of the pattern's folder whose names match its last part ('*' any run, '?' one
// character, without case), "." and ".." among them. Entries come sorted by name without case,
// so that a listing is the same on every file system. INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND when the folder is missing.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found);
BOOL FindClose(HANDLE search);

// FALSE with ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND (a parent is missing) or
// ERROR_ACCESS_DENIED.
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* attributes);
// FALSE with ERROR_SHARING_VIOLATION for a file that a stream of _wfsopen holds open.
BOOL DeleteFileW(LPCWSTR path);

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
// With MOVEFILE_REPLACE_EXISTING an existing target is replaced in one step: a reader sees the
// old file or the new one, never a mix; a read-only target (FILE_ATTRIBUTE_READONLY) is not
// replaced: FALSE with ERROR_ACCESS_DENIED.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);

constexpr DWORD ERROR_UNABLE_TO_MOVE_REPLACEMENT = 1176;
constexpr DWORD REPLACEFILE_WRITE_THROUGH = 0x1;
// Puts the replacement in the place of the replaced file in one step, as MoveFileExW replaces,
// and keeps the replaced file's attributes: on the host its permission bits, and its owner and
// group as far as this user may give them. FALSE with ERROR_FILE_NOT_FOUND when the replaced
// file does not exist, ERROR_ACCESS_DENIED when it is read-only or a folder,
// ERROR_UNABLE_TO_MOVE_REPLACEMENT when the replacement is no file or cannot take the place (both
// files then stay as they were). No backup is made: a backup name is ERROR_INVALID_PARAMETER.
BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                  LPVOID reserved);

// The path with every existing part in its stored spelling. 0 with ERROR_FILE_NOT_FOUND for a
// missing path; the length needed (with the terminator) when the buffer is too small; else the
// length written (without it).
DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferChars);

constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_FONTS = 0x0014;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// The special folder (MAX_PATH characters at most) below the machine's root: "ProgramData",
// "Users\<user>\AppData\Local", "Users\<user>\Documents" and "Windows\Fonts". Without a root,
// the per-user data folder is the user's own data folder, the machine's data folder its
// "ProgramData", and the fonts folder its "Windows/Fonts", which holds a link to each TrueType
// file and collection of the host's (as fontconfig lists them); the documents folder has none. With CSIDL_FLAG_CREATE it is created when missing. E_FAIL
// for a folder that does not exist or has no place, E_INVALIDARG for another folder.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

namespace win32
{
// The host folder that stands for the machine's system drive; empty for none. Read from the
// environment variable VANTOR_MACHINE_ROOT until set here.
void SetMachineRoot(const std::u16string& root);
std::u16string MachineRoot();
// The user's own data folder, where the data folders lie outside a machine: the folder set here
// (tests), else XDG_DATA_HOME, else ~/.local/share, each taken as the host names it (a backslash
// there is no separator). Empty when none of them is an absolute path or the name is refused:
// not UTF-8, or too long for the platform's paths.
void SetUserDataHome(const std::u16string& folder);
std::u16string UserDataHome();
// Why UserDataHome is empty, for a message; empty when it is not.
std::string UserDataHomeRefusal();
// The host's own name of a path (UTF-8), as a user of the host would type it.
std::string HostName(const std::u16string& path);
} // namespace win32
