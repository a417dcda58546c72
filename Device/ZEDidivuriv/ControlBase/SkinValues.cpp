#include "Device/ZEDidivuriv/ControlBase/SkinValues.h"

#include <algorithm>

namespace QV
{
int CompareIgnoringCase(const WideString& a, const WideString& b)
{
    const WideString left = a.ToLower();
    const WideString right = b.ToLower();
    if (left < right)
        return -1;
    return right < left ? 1 : 0;
}

LONG CollectSkinNames(std::vector<WideString>& names, const std::vector<WideString>& registered,
                      bool includeReserved, const std::vector<WideString>& fromSource)
{
    names.clear();
    for (const WideString& name : registered)
        if (includeReserved || !IsReservedSkinName(name))
            names.push_back(name);
    for (const WideString& name : fromSource)
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    std::sort(names.begin(), names.end(), [](const WideString& a, const WideString& b) { return a < b; });
    return static_cast<LONG>(names.size());
}
} // namespace QV
