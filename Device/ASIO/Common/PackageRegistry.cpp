/*
 * Reads the package's registry values into fixed buffers and builds names and paths from them.
 * ReadText is the one place that queries the registry; the other readers choose the key and view,
 * call it for each part, and join the parts after checking that they fit. Any missing or oversized
 * part makes the reader return false, and the output is written only once all parts are there.
 */
#include "Device/ASIO/Common/PackageRegistry.h"

#include "Platform/Win32/Errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace asiolink
{
namespace
{
constexpr char kDriverNameSuffix[] = " ASIO";
// The longest key path without its terminator; the buffer in ReadLastPath is one larger.
constexpr DWORD kKeyPathChars = 259;

// The process's own registry view: a 32-bit build reads the 32-bit one.
constexpr bool kNativeView32 = sizeof(void*) == 4;
} // namespace

void FormatDeviceId(const std::uint8_t* bytes, char (&text)[2 * kDeviceIdBytes + 1])
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (DWORD i = 0; i < kDeviceIdBytes; ++i)
    {
        // The upper four bits become the first digit: 0x4F is written as "4" and then "F".
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    text[2 * kDeviceIdBytes] = '\0';
}

bool ReadText(PackageRegistry& registry, const char* keyPath, bool view32, const char* name,
              char (&text)[kValueBytes])
{
    // The value is read into a local buffer, so a failed read leaves the caller's text as it was.
    char value[kValueBytes];
    DWORD bytes = sizeof value;
    if (registry.QueryValue(keyPath, view32, name, value, &bytes) != ERROR_SUCCESS || bytes == 0 ||
        bytes > sizeof value)
        return false;
    // The stored bytes need not end in a terminator: the text ends at the first one or is cut.
    value[bytes < sizeof value ? bytes : sizeof value - 1] = '\0';
    // Tested after the terminator is placed, so a stored value of a single 0 byte counts as
    // missing too.
    if (value[0] == '\0')
        return false;
    std::memcpy(text, value, std::strlen(value) + 1);
    return true;
}

bool ReadLastPath(PackageRegistry& registry, const std::uint8_t* info, char (&path)[kValueBytes])
{
    char device[2 * kDeviceIdBytes + 1];
    char instance[2 * kDeviceIdBytes + 1];
    FormatDeviceId(info + kDeviceInfoIdOffset, device);
    FormatDeviceId(info + kDeviceInfoInstanceOffset, instance);
    char key[kKeyPathChars + 1];
    const int length = std::snprintf(key, sizeof key, "%s\\%s\\Instances\\%s", kPackageKey, device, instance);
    // snprintf returns the length the whole key needed, so a key that was cut shows up here and is
    // not looked up under a wrong name.
    if (length < 0 || static_cast<DWORD>(length) > kKeyPathChars)
        return false;
    return ReadText(registry, key, true, "LastPath", path);
}

bool ReadDriverName(PackageRegistry& registry, char (&name)[kDriverNameBytes])
{
    char value[kValueBytes];
    if (!ReadText(registry, kPackageKey, true, "DriverName", value))
        return false;
    // The suffix's size of 6 includes its terminator, so 32 - 6 = 26 characters of the stored name
    // are kept.
    const size_t room = kDriverNameBytes - sizeof kDriverNameSuffix;
    const size_t length = std::min(std::strlen(value), room);
    std::memcpy(name, value, length);
    std::memcpy(name + length, kDriverNameSuffix, sizeof kDriverNameSuffix);
    return true;
}

namespace
{
// "SoftwarePath" + "\" + the value `fileName`, both read in the given view.
bool ReadSoftwareFile(PackageRegistry& registry, bool view32, const char* fileName, char (&path)[kValueBytes])
{
    char folder[kValueBytes];
    char file[kValueBytes];
    if (!ReadText(registry, kPackageKey, view32, "SoftwarePath", folder) ||
        !ReadText(registry, kPackageKey, view32, fileName, file))
        return false;
    const size_t folderLength = std::strlen(folder);
    const size_t fileLength = std::strlen(file);
    // The two added ones are the backslash and the terminator: a folder of 25 and a file of 240
    // characters need 267 bytes and are refused, not cut, since a cut path would name another
    // file.
    if (folderLength + 1 + fileLength + 1 > kValueBytes)
        return false;
    std::memcpy(path, folder, folderLength);
    path[folderLength] = '\\';
    std::memcpy(path + folderLength + 1, file, fileLength + 1);
    return true;
}
} // namespace

bool ReadClientLibraryPath(PackageRegistry& registry, char (&path)[kValueBytes])
{
    // A library must match the bitness of the process that loads it, so the view follows the
    // build.
    return ReadSoftwareFile(registry, kNativeView32, "DeviceInterfaceLib", path);
}

bool ReadControlPanelPath(PackageRegistry& registry, char (&path)[kValueBytes])
{
    return ReadSoftwareFile(registry, true, "ControlPanelApp", path);
}
bool ReadLibraryBesideModule(PackageRegistry& registry, char (&path)[kValueBytes])
{
    static constexpr char kServerKey[] =
        "Software\\Classes\\CLSID\\{cbd765d0-3e45-4fce-807f-207e980055d5}\\InprocServer32";
    static constexpr char kLibraryName[] = "Velnor.dll";
    char server[kValueBytes];
    if (!ReadText(registry, kServerKey, kNativeView32, "", server))
        return false;
    const char* separator = std::strrchr(server, '\\');
    // Either kind of slash may part the folder from the file, and the later one counts:
    // "C:/a\b/x.dll" is split after "b".
    if (const char* slash = std::strrchr(server, '/'); slash && (!separator || slash > separator))
        separator = slash;
    if (!separator)
        return false;
    // The separator stays with the folder, so only the library's name and its terminator are
    // added.
    const size_t folderLength = static_cast<size_t>(separator - server) + 1;
    if (folderLength + sizeof kLibraryName > kValueBytes)
        return false;
    std::memcpy(path, server, folderLength);
    std::memcpy(path + folderLength, kLibraryName, sizeof kLibraryName);
    return true;
}
} // namespace asiolink
