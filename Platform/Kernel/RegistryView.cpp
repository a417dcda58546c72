/*
 * Maps a 32-bit process's software path to the redirected tree by text alone. The prefix is
 * matched without ASCII case, and paths outside it come back unchanged. No registry state is read,
 * so no lock is needed.
 */
#include "Platform/Kernel/RegistryView.h"

namespace platform
{
namespace
{
constexpr std::u16string_view kSoftware = u"\\Registry\\Machine\\Software";
constexpr std::u16string_view kRedirected = u"Wow6432Node";

bool SameText(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}
} // namespace

std::u16string ViewPath(const std::u16string& path, Bitness bitness)
{
    if (bitness != Bitness::Bits32 || path.size() < kSoftware.size() ||
        !SameText(std::u16string_view(path).substr(0, kSoftware.size()), kSoftware))
        return path;
    std::u16string_view rest = std::u16string_view(path).substr(kSoftware.size());
    if (!rest.empty() && rest[0] != u'\\')
        return path; // "SoftwareX" is another key
    // A path that already names the redirected tree is left as it is.
    std::u16string_view first = rest.empty() ? rest : rest.substr(1, rest.find(u'\\', 1) - 1);
    if (SameText(first, kRedirected))
        return path;
    // "\registry\machine\software\Foo" becomes "\Registry\Machine\Software\Wow6432Node\Foo": the
    // prefix takes the spelling above, the rest keeps the caller's. The software key itself maps
    // to Wow6432Node.
    return std::u16string(kSoftware) + u"\\" + std::u16string(kRedirected) + std::u16string(rest);
}
} // namespace platform
