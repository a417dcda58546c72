// Lets a test choose what the font enumeration reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gdi
{
// The full names EnumFontFamiliesExW reports from now on, in this order; none gives back the
// host's installed families.
void SetInstalledFontFullNames(std::optional<std::vector<std::u16string>> fullNames);

// Sets the list for its scope and gives the host's families back at its end.
class ScopedInstalledFontFullNames
{
public:
    explicit ScopedInstalledFontFullNames(std::vector<std::u16string> fullNames)
    {
        SetInstalledFontFullNames(std::move(fullNames));
    }
    ~ScopedInstalledFontFullNames() { SetInstalledFontFullNames(std::nullopt); }
    ScopedInstalledFontFullNames(const ScopedInstalledFontFullNames&) = delete;
    ScopedInstalledFontFullNames& operator=(const ScopedInstalledFontFullNames&) = delete;
};
} // namespace gdi
