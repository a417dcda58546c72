/*
 * Tests that filling a text replaces only the supplied placeholders, in their order, and leaves
 * every other percent sign as it is.
 */
#include "Device/ZEDidivuriv/Application/TableText.h"

#include <gtest/gtest.h>

#include <string>

namespace QV
{
namespace
{
std::u16string Fill(const char16_t* text, std::initializer_list<TablePlaceholder> placeholders)
{
    return FillTableText(text, placeholders).GetBuffer();
}

TEST(TableText, OnlyTheSuppliedPlaceholdersAreFilledAndEveryOtherPercentStays)
{
    const struct
    {
        const char16_t* text;
        const char16_t* filled;
    } numberCases[] = {
        {u"Error ID %d.  Contact support.", u"Error ID 902.  Contact support."},
        {u"%s%n %d", u"%s%n 902"},
        {u"%x %p %d %d", u"%x %p 902 %d"},
        {u"100% done %d", u"100% done 902"},
        {u"no number", u"no number"},
        {u"%", u"%"},
        {u"", u""},
    };
    // A single number is supplied, so "%x %p %d %d" has only its first "%d" filled and the last
    // one stays.
    for (const auto& c : numberCases)
        EXPECT_EQ(Fill(c.text, {NumberPlaceholder(902)}), c.filled);
}

TEST(TableText, PlaceholdersFillInTheirOrder)
{
    const struct
    {
        const char16_t* text;
        const char16_t* filled;
    } cases[] = {
        {u"failed with error %d: %s.", u"failed with error -5: 50%d %s."},
        {u"%s before %d", u"%s before -5"},        // the number comes first: an earlier %s stays
        {u"%d and %d: %s", u"-5 and %d: 50%d %s"},
    };
    // In "%d and %d: %s" the number fills the first "%d", and the search for "%s" passes over the
    // second. The text value itself holds "%d" and "%s", which must come out unfilled.
    for (const auto& c : cases)
        EXPECT_EQ(Fill(c.text, {NumberPlaceholder(-5), TextPlaceholder(u"50%d %s")}), c.filled)
            << "a filled value is never scanned again";
}
} // namespace
} // namespace QV
