/*
 * Runs a table of cases through CollectSkinNames and checks both the returned count and the exact
 * order of the names. The helpers convert between literals, WideString and standard strings, so
 * that whole lists compare by value.
 */
#include "Device/ZEDidivuriv/ControlBase/SkinValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
std::vector<WideString> Names(std::initializer_list<const char16_t*> texts)
{
    std::vector<WideString> names;
    for (const char16_t* text : texts)
        names.emplace_back(text);
    return names;
}

std::vector<std::u16string> Texts(const std::vector<WideString>& names)
{
    std::vector<std::u16string> texts;
    for (const WideString& name : names)
        texts.emplace_back(name.GetBuffer());
    return texts;
}

// The registry's names stay as many as they are; a source's name is added once, unless a listed
// registry name has it; all sorted by code units.
TEST(SkinNames, TheRegistrysNamesStayAsManyAndEachNewNameOfTheSourceComesOnce)
{
    // In the row "both", the registry's two "b" stay, the source's "a" and "b" are already listed,
    // and "B" and one "c" are new, which makes five. The reserved-name filter applies to the
    // registry only: a "*x" left out there still comes in once from the source, ahead of "k"
    // because "*" is 0x2A.
    const struct
    {
        const char* what;
        std::vector<WideString> registered;
        bool includeReserved;
        std::vector<WideString> fromSource;
        std::vector<std::u16string> expected;
    } cases[] = {
        {"no source", Names({u"b", u"a", u"b"}), false, {}, {u"a", u"b", u"b"}},
        {"no registry", {}, false, Names({u"c", u"a", u"c"}), {u"a", u"c"}},
        {"both",
         Names({u"b", u"a", u"b"}),
         false,
         Names({u"c", u"a", u"c", u"B", u"b"}),
         {u"B", u"a", u"b", u"b", u"c"}},
        {"a reserved registry name left out", Names({u"*x", u"k"}), false, {}, {u"k"}},
        {"left out, the source lists it", Names({u"*x", u"k"}), false, Names({u"*x", u"*x"}), {u"*x", u"k"}},
        {"reserved names asked for", Names({u"*x", u"k", u"*x"}), true, Names({u"*x"}), {u"*x", u"*x", u"k"}},
    };
    for (const auto& c : cases)
    {
        // The old entry must be gone afterwards, so a call that appended to the list would fail
        // every row.
        std::vector<WideString> names = Names({u"stale"});
        EXPECT_EQ(CollectSkinNames(names, c.registered, c.includeReserved, c.fromSource),
                  static_cast<LONG>(c.expected.size()))
            << c.what;
        EXPECT_EQ(Texts(names), c.expected) << c.what;
    }
}
} // namespace
} // namespace QV
