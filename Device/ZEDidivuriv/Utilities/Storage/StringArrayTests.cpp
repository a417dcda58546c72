/*
 * Checks the string array's search and its buffer sharing. A fixture fills one array anew for
 * every table row and compares the index found with the expected one; two separate tests compare
 * buffer pointers, since equal text alone would not prove that a copy shares storage.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"

#include <gtest/gtest.h>

#include <vector>

using namespace QV;

namespace
{
struct FindCase
{
    const char16_t* text;
    bool caseSensitive;
    int start;
    int found;
};

class StringArrayFind : public ::testing::TestWithParam<FindCase>
{
protected:
    StringArrayFind()
    {
        // The table's indices depend on this order: the case variants sit at 0, 2 and 4, the empty
        // string at 1.
        for (const char16_t* text : {u"Gain", u"", u"gain", u"Mute", u"GAIN"})
            strings.Add(WideString(text));
    }

    StringArray strings;
};

TEST_P(StringArrayFind, FindsTheFirstEqualElementFromTheStart)
{
    const FindCase& c = GetParam();
    EXPECT_EQ(strings.Find(WideString(c.text), c.caseSensitive, c.start), c.found);
}

// A start of -1 becomes a huge unsigned value, so like 5, the count, it finds nothing. "Gai" and
// "Gains" show that a prefix is no match in either direction.
INSTANTIATE_TEST_SUITE_P(Cases, StringArrayFind,
                         ::testing::Values(FindCase{u"gain", true, 0, 2}, FindCase{u"gain", false, 0, 0},
                                           FindCase{u"GAIN", false, 1, 2}, FindCase{u"GAIN", true, 3, 4},
                                           FindCase{u"mute", true, 0, -1}, FindCase{u"mute", false, 0, 3},
                                           FindCase{u"", true, 0, 1}, FindCase{u"", false, 2, -1},
                                           FindCase{u"Gain", true, 5, -1}, FindCase{u"Gain", true, -1, -1},
                                           FindCase{u"Gai", false, 0, -1}, FindCase{u"Gains", false, 0, -1}));

TEST(StringArray, AnElementSharingTheTextsBufferMatchesAtOnce)
{
    StringArray strings;
    WideString text(u"Mute");
    strings.Add(WideString(u"Solo"));
    strings.Add(text);
    EXPECT_EQ(strings.GetAt(1)->GetBuffer(), text.GetBuffer());
    EXPECT_EQ(strings.Find(text, true, 0), 1);
    // The start index is itself searched.
    EXPECT_EQ(strings.Find(text, false, 1), 1);
    EXPECT_EQ(StringArray().Find(text, false, 0), -1);
}

TEST(StringArray, BuiltFromAnotherArrayItSharesTheStrings)
{
    Array<WideString> source;
    source.Add(WideString(u"one"));
    source.Add(WideString(u"two"));
    StringArray copy(source);
    // Stops here on a wrong count, before element 1 is dereferenced.
    ASSERT_EQ(copy.GetCount(), 2u);
    EXPECT_EQ(copy.GetAt(1)->GetBuffer(), source.GetAt(1)->GetBuffer());
}
} // namespace
