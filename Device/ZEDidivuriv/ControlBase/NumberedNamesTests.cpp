/*
 * Sorts small lists of names and compares the resulting keys, joined by spaces, with the expected
 * text.
 */
#include "Device/ZEDidivuriv/ControlBase/NumberedNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
std::string EntryText(const WideString& text)
{
    return text.ToNarrow().GetBuffer();
}

TEST(NumberedNames, SortByTheirNumbersAndElseByText)
{
    // In the case of the leading zeros all three first tokens have the value 1, so their texts
    // decide: "001", "01", "1". The letters after the dot are never reached, which is why C comes
    // first.
    const struct
    {
        const char* what;
        std::vector<const char16_t*> names;
        std::string expected;
    } cases[] = {
        {"ten and more after nine", {u"10.A", u"2.B", u"0.C", u"11.D", u"1.E", u"9.F"}, "0.C 1.E 2.B 9.F 10.A 11.D"},
        {"within a sub-list", {u"S.10.X", u"S.9.Y", u"0.S."}, "0.S. S.9.Y S.10.X"},
        {"leading zeros count for nothing, the text decides", {u"01.B", u"1.A", u"001.C"}, "001.C 01.B 1.A"},
        {"only the leading digits are the number", {u"2x.A", u"10.B", u"2.C"}, "2.C 2x.A 10.B"},
        {"sub-list names by text", {u"T.0.X", u"S.1.Y", u"S.0.Z"}, "S.0.Z S.1.Y T.0.X"},
        {"a shorter name first", {u"0.S.", u"0.S", u"0"}, "0 0.S 0.S."},
        {"equal names keep their order", {u"1.A", u"0.B", u"1.A"}, "0.B 1.A 1.A"},
    };
    for (const auto& c : cases)
    {
        Array<Pair<WideString, WideString>> entries;
        // The value records the entry's position before sorting, so that entries with equal keys
        // can be told apart afterwards.
        for (size_t i = 0; i < c.names.size(); ++i)
            entries.Add({WideString(c.names[i]), WideString::Format(u"%u", static_cast<unsigned>(i))});
        SortNumberedNames(entries);
        std::string sorted;
        for (ULONG i = 0; i < entries.GetCount(); ++i)
            sorted += (sorted.empty() ? "" : " ") + EntryText(entries.GetAt(i)->key);
        EXPECT_EQ(sorted, c.expected) << c.what;
        // The two "1.A" entries were added at positions 0 and 2 and must still follow each other
        // in that order, behind "0.B".
        if (std::string(c.what) == "equal names keep their order")
        {
            EXPECT_EQ(EntryText(entries.GetAt(1)->value), "0");
            EXPECT_EQ(EntryText(entries.GetAt(2)->value), "2");
        }
    }
}
} // namespace
} // namespace QV
