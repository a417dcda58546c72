// The registry as a user-mode process of a given bitness sees it. A 32-bit process that opens
// "\Registry\Machine\Software\..." reaches the keys below "Software\Wow6432Node", where 64-bit
// code finds them under their full name.
#pragma once

#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/Registry.h"

#include <optional>
#include <string>
#include <vector>

namespace platform
{
// The path in the machine's registry that a process of this bitness reaches by `path`.
std::u16string ViewPath(const std::u16string& path, Bitness bitness);

class RegistryView
{
public:
    explicit RegistryView(Bitness bitness) : mBitness(bitness) {}

    bool KeyExists(const std::u16string& path) const { return Registry::KeyExists(Map(path)); }
    bool CreateKey(const std::u16string& path) const { return Registry::CreateKey(Map(path)); }
    bool SetDword(const std::u16string& path, const std::u16string& name, ULONG value) const
    {
        return Registry::SetDword(Map(path), name, value);
    }
    bool SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value) const
    {
        return Registry::SetString(Map(path), name, value);
    }
    std::optional<ULONG> GetDword(const std::u16string& path, const std::u16string& name) const
    {
        return Registry::GetDword(Map(path), name);
    }
    std::optional<std::u16string> GetString(const std::u16string& path, const std::u16string& name) const
    {
        return Registry::GetString(Map(path), name);
    }
    std::optional<RegistryValue> GetValue(const std::u16string& path, const std::u16string& name) const
    {
        return Registry::GetValue(Map(path), name);
    }
    std::vector<std::u16string> SubKeys(const std::u16string& path) const
    {
        return Registry::SubKeys(Map(path));
    }

private:
    std::u16string Map(const std::u16string& path) const { return ViewPath(path, mBitness); }
    Bitness mBitness;
};
} // namespace platform
