// The machine's registry: one case-insensitive tree of keys and values, reached by the driver
// through the Zw calls and by tests, the simulated installer and user mode through this class.
// Paths are absolute, "\Registry\Machine\...".
#pragma once

#include "Platform/Kernel/NtTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace platform
{
struct RegistryValue
{
    std::u16string name;
    ULONG type;
    std::vector<uint8_t> data;
};

class Registry
{
public:
    static bool CreateKey(const std::u16string& path); // creates missing parents too
    static bool KeyExists(const std::u16string& path);
    static bool DeleteKey(const std::u16string& path); // with its subkeys
    static bool SetValue(const std::u16string& path, const std::u16string& name, ULONG type, const void* data,
                         size_t size); // creates the key when missing
    static bool SetDword(const std::u16string& path, const std::u16string& name, ULONG value);
    static bool SetString(const std::u16string& path, const std::u16string& name,
                          const std::u16string& value);
    static std::optional<RegistryValue> GetValue(const std::u16string& path, const std::u16string& name);
    static std::optional<ULONG> GetDword(const std::u16string& path, const std::u16string& name);
    static std::optional<std::u16string> GetString(const std::u16string& path, const std::u16string& name);
    static std::vector<std::u16string> SubKeys(const std::u16string& path);
    static std::vector<RegistryValue> Values(const std::u16string& path);
    static size_t OpenHandles();

    // Device interfaces: each registered symbolic link has a key of its own.
    static bool AddDeviceInterface(const std::u16string& symbolicLink);
    static std::u16string DeviceInterfaceKey(const std::u16string& symbolicLink);
};
} // namespace platform
