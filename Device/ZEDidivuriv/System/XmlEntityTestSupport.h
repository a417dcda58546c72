// Documents that declare entities, made small in the test: each entity holds ten references to
// the one before it, so the last of `levels` expands to 10^levels copies of the first.
#pragma once

#include <string>

namespace QV::Testing
{
struct NestedEntities
{
    std::string declarations; // the internal subset, brackets included, the first on its first line
    std::string reference;    // "&eN;" for the last entity
};

inline NestedEntities MakeNestedEntities(int levels, const std::string& innermost)
{
    NestedEntities made{"[<!ENTITY e0 \"" + innermost + "\">\n", "&e0;"};
    for (int level = 1; level <= levels; ++level)
    {
        std::string below;
        for (int i = 0; i < 10; ++i)
            below += "&e" + std::to_string(level - 1) + ";";
        made.declarations += "<!ENTITY e" + std::to_string(level) + " \"" + below + "\">\n";
        made.reference = "&e" + std::to_string(level) + ";";
    }
    made.declarations += "]";
    return made;
}
} // namespace QV::Testing
