// Version resources of program files and the default languages, as the platform's version and
// national-language calls offer them. Only files registered here have a version resource: the
// program's own file has the one the build configured (company, product, version), and tests may
// give any file one. A file is named by its full path only, never looked up along a search path,
// so a same-named file elsewhere cannot stand in for it.
#pragma once

#include "Platform/Win32/Resources.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

using WORD = unsigned short;
using LANGID = USHORT;
using PUINT = UINT*;

// The user's and the system's language: from the locale the environment names (LC_ALL, then
// LC_MESSAGES, then LANG for the user; LANG for the system), US English when it names none known.
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();

// The size of the file's version block; 0 with ERROR_INVALID_PARAMETER for a null or relative
// name, ERROR_RESOURCE_TYPE_NOT_FOUND (1813) when the file has no version resource. handle, when
// given, is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
// Copies the file's version block into data; FALSE, with the same errors, or with
// ERROR_INSUFFICIENT_BUFFER when length is below the block's size.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
// A value of a block from GetFileVersionInfoW: "\VarFileInfo\Translation" gives the translation
// table (4 bytes an entry: language, code page) and its size in bytes;
// "\StringFileInfo\<language><code page>\<name>" (8 hexadecimal digits) the string value and its
// length in characters with the terminator. Paths match without regard to the case of ASCII
// letters. FALSE for anything the block does not hold, or for a block that is not one.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);

struct OSVERSIONINFOW
{
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXW : OSVERSIONINFOW
{
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    unsigned char wProductType;
    unsigned char wReserved;
};
static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284);
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr unsigned char VER_NT_WORKSTATION = 1;
// The system this stands in for: Windows 10 (10.0.19045), a workstation. The caller names the
// record by its size, either form; any other size fails with ERROR_INVALID_PARAMETER.
BOOL GetVersionExW(OSVERSIONINFOW* info);

namespace win32
{
struct VersionTranslation
{
    WORD language;
    WORD codePage;
    std::vector<std::pair<std::u16string, std::u16string>> strings; // name, value
};

struct VersionResource
{
    std::vector<VersionTranslation> translations;
};

// The program's file in the platform's form (backslashes), as the loader names it.
std::u16string ProgramFilePath();
// What the build configured for the program's file.
VersionResource ProgramVersionResource();

// Gives the file at the full path a version resource, or takes it away (nullopt). The program's
// file may be given another.
void SetFileVersionResource(const std::u16string& fileName, std::optional<VersionResource> resource);
// Back to the program's own resource only.
void ResetFileVersionResources();

// Zero, or the language a test wants the calls to report; from the environment while zero.
void SetDefaultLanguages(LANGID user, LANGID system);

enum class VersionCall
{
    None,
    GetFileVersionInfoSize,
    GetFileVersionInfo,
    VerQueryValue,
    GetVersionExExtended, // only the extended record is refused
    GetVersionEx,         // both records are refused
};
// While set, that call fails with ERROR_GEN_FAILURE, as a damaged file would make it.
void FailVersionCall(VersionCall call);
} // namespace win32
