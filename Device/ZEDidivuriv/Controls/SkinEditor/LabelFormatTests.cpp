/*
 * Runs FormatLabel over a table of formats and arguments and compares the UTF-8 form of the result
 * with the text expected. The rows cover filled conversions, ones copied as written for a wrong
 * kind, a missing argument or an unsupported form, and arguments left unused.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/LabelFormat.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinEditorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::Utf8;

TEST(LabelFormat, FillsTheConversionsThatFitTheirArgumentsAndShowsEveryOtherOneAsWritten)
{
    // In the row %n%d the refused %n still uses up the 1, so %d shows 2. The octal form of 8 with
    // the # flag is 010, and -1 shows as 4294967295 under %u but as 18446744073709551615 under
    // %llu, where all 64 bits count.
    const struct
    {
        const char16_t* format;
        std::vector<LabelArgument> arguments;
        const char* shown;
    } cases[] = {
        {u"Look Index %02u:", {ULONG(3)}, "Look Index 03:"},
        {u"%s  {%s}",
         {u"buttonOk", u"Framework.Button  {QV::LButton}"},
         "buttonOk  {Framework.Button  {QV::LButton}}"},
        {u"Number of Looks: %d", {LONG(5)}, "Number of Looks: 5"},
        {u"Docked Parts: %d %s %n %p %x", {LONG(4)}, "Docked Parts: 4 %s %n %p %x"},
        {u"%n%d", {LONG(1), LONG(2)}, "%n2"},
        {u"%s looks", {LONG(7)}, "%s looks"},
        {u"%d looks", {u"seven"}, "%d looks"},
        {u"%*d|%d", {LONG(5), LONG(6)}, "%*d|6"},
        {u"%999999999d|%.100s", {LONG(1), u"x"}, "%999999999d|%.100s"},
        {u"100%% of %d", {LONG(7)}, "100% of 7"},
        {u"%-5s|%5s|%.2s", {u"ab", u"cd", u"efgh"}, "ab   |   cd|ef"},
        {u"%5d|%-4d|%+d|%x|%X|%#o",
         {LONG(-42), LONG(7), LONG(3), LONG(255), LONG(255), LONG(8)},
         "  -42|7   |+3|ff|FF|010"},
        {u"%u|%llu|%lld",
         {LONG(-1), std::int64_t(-1), std::int64_t(-5000000000)},
         "4294967295|18446744073709551615|-5000000000"},
        {u"%f %e %c", {LONG(1), LONG(2), LONG(65)}, "%f %e %c"},
        {u"ends in %", {}, "ends in %"},
        {u"%l", {LONG(1)}, "%l"},
        {u"no conversion", {u"unused", LONG(1)}, "no conversion"},
        {u"%S and %ls", {u"wide", u"too"}, "wide and too"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(FormatLabel(c.format, c.arguments)), c.shown) << Utf8(WideString(c.format));
}
} // namespace
} // namespace QV
