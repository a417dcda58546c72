// The registry as user mode reads it: the machine's one registry (Platform/Kernel/Registry.h),
// seen through the calling process's view. A 32-bit process reaches "HKLM\Software\..." under
// "Software\Wow6432Node"; KEY_WOW64_64KEY and KEY_WOW64_32KEY pick a view whatever the bitness.
// A thread in no simulated process reads as a 64-bit one. Results are error codes, never thrown.
#pragma once

#include "Platform/Base/RegistryTypes.h"
#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/Win32Types.h"

#include <cstddef>
#include <cstdint>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = ACCESS_MASK;
using LSTATUS = LONG;
using BYTE = std::uint8_t;
using LPBYTE = BYTE*;

// The predefined keys, sign-extended as on the 64-bit platform.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(LONG(0x80000000)));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(LONG(0x80000001)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(LONG(0x80000002)));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(LONG(0x80000003)));

constexpr LSTATUS ERROR_BAD_PATHNAME = 161;
constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
constexpr LSTATUS ERROR_KEY_DELETED = 1018;
constexpr LSTATUS ERROR_DATATYPE_MISMATCH = 1629;
constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630;

// Type filters of RegGetValueW.
constexpr DWORD RRF_RT_REG_NONE = 0x00000001;
constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x00000004;
constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x00000020;
constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
constexpr DWORD RRF_RT_ANY = 0x0000FFFF;
constexpr DWORD RRF_SUBKEY_WOW6464KEY = 0x00010000;
constexpr DWORD RRF_SUBKEY_WOW6432KEY = 0x00020000;
// Environment strings are never expanded here: a REG_EXPAND_SZ value is read as stored.
constexpr DWORD RRF_NOEXPAND = 0x10000000;

// subKey null or empty opens the key itself again. ERROR_FILE_NOT_FOUND for a missing key,
// ERROR_INVALID_HANDLE for a closed or unknown one, ERROR_INVALID_PARAMETER for both views asked.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS RegCloseKey(HKEY key);
// Opens the key, creating it and any missing parent first; disposition (may be null) tells which.
// Keys are neither volatile nor secured here: class, options and security are not taken.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, REGSAM desired,
                        const void* security, PHKEY result, LPDWORD disposition);
// Writes the value (a null or empty name is the key's default value); ERROR_ACCESS_DENIED for a
// key opened without KEY_SET_VALUE.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataBytes);
// The value's type and bytes; a null or empty name is the key's default value. Without data the
// size alone; with a buffer too small, ERROR_MORE_DATA and the size needed.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataBytes);
// The value of subKey (or of the key itself) when its type passes the RRF_RT_ filter, else
// ERROR_UNSUPPORTED_TYPE; strings come back terminated, DWORD and QWORD values of another size
// are ERROR_DATATYPE_MISMATCH.
LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                     LPDWORD dataBytes);
// Counts and longest lengths in characters without the terminator; keys have no class here.
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values, LPDWORD maxValueNameChars,
                         LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes, FILETIME* lastWriteTime);
// nameChars: the buffer's size in characters on entry, the name's length without the terminator
// on return. Names come in the registry's order (by name, without case); ERROR_NO_MORE_ITEMS
// past the last.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPWSTR className,
                      LPDWORD classChars, FILETIME* lastWriteTime);

namespace win32
{
// Keys opened and not closed yet.
std::size_t OpenRegistryKeyCount();
} // namespace win32
