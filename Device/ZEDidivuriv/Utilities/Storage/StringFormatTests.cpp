/*
 * Pins down the text that WideString and NarrowString produce from numbers, formats and raw bytes.
 * The table-driven tests keep a closure and its expected text in each row; the test body runs the
 * closure and compares the result through FormattedText. Format is judged by the text it shows,
 * TryFormat also by its HRESULT: S_OK for a full match, S_FALSE for output that was cut,
 * E_INVALIDARG for a conversion without a fitting argument. The long-output tests use lengths
 * picked around MaxFormattedLength (16383), so changing that limit means working out their numbers
 * again.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

using namespace QV;

namespace
{
// Copies by GetLength instead of stopping at a terminator, so a wrong stored length fails the
// comparison even when the characters are right.
std::u16string FormattedText(const WideString& s)
{
    return std::u16string(s.GetBuffer(), static_cast<std::size_t>(s.GetLength()));
}
std::string FormattedText(const NarrowString& s)
{
    return std::string(s.GetBuffer(), static_cast<std::size_t>(s.GetLength()));
}

struct NumberCase
{
    const char* name;
    // Deferred so that the string is made inside the test body, where a failure is reported under
    // the row's own name.
    std::function<WideString()> make;
    std::u16string expected;
};

class NumberTexts : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(NumberTexts, FollowTheWidthSignAndPrecision)
{
    EXPECT_EQ(FormattedText(GetParam().make()), GetParam().expected);
}

// The width is a minimum that includes the sign and is filled with zeros: -5 at width 4 gives the
// sign and three digits, "-005". A width of 0 or -1 adds nothing, while a precision of -1 for a
// double means six decimals. The constructor rows cast to LONG and ULONG to pick the overload. The
// names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberTexts,
    ::testing::Values(
        NumberCase{"SignCountsTowardTheWidth", [] { return WideString::FromInt(-5, 4); }, u"-005"},
        NumberCase{"WidthZero", [] { return WideString::FromInt(7, 0); }, u"7"},
        NumberCase{"NoWidth", [] { return WideString::FromInt(-7, -1); }, u"-7"},
        NumberCase{"SmallestInt", [] { return WideString::FromInt(INT32_MIN, -1); }, u"-2147483648"},
        NumberCase{"Padded", [] { return WideString::FromInt(42, 6); }, u"000042"},
        NumberCase{"LargestUnsigned", [] { return WideString::FromUnsigned(4294967295u, -1); },
                   u"4294967295"},
        NumberCase{"PaddedUnsigned", [] { return WideString::FromUnsigned(5, 3); }, u"005"},
        NumberCase{"RateWithoutPoint", [] { return WideString::FromDouble(44100.0, 0); }, u"44100"},
        NumberCase{"DefaultPrecision", [] { return WideString::FromDouble(0.5, -1); }, u"0.500000"},
        NumberCase{"TwoDecimals", [] { return WideString::FromDouble(3.14159, 2); }, u"3.14"},
        NumberCase{"NegativeDouble", [] { return WideString::FromDouble(-1.0, 1); }, u"-1.0"},
        NumberCase{"IntConstructor", [] { return WideString(LONG(-5), 4); }, u"-005"},
        NumberCase{"UnsignedConstructor", [] { return WideString(ULONG(4294967295u), -1); }, u"4294967295"},
        NumberCase{"DoubleConstructor", [] { return WideString(48000.0, 0); }, u"48000"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FormatCase
{
    const char* name;
    std::function<WideString()> wide;
    std::u16string expected;
};

class WideFormats : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(WideFormats, FollowThePlatformDialect)
{
    EXPECT_EQ(FormattedText(GetParam().wide()), GetParam().expected);
}

const WCHAR* const First = u"a";
const WCHAR* const Second = u"\u00E9";

INSTANTIATE_TEST_SUITE_P(
    Table, WideFormats,
    ::testing::Values(
        FormatCase{"WideTextForS", [] { return WideString::Format(u"%s:%s", First, Second); }, u"a:\u00E9"},
        FormatCase{"Descriptor",
                   [] { return WideString::Format(u"ParamID = %d, Descriptor = %s", -1, u"<empty>"); },
                   u"ParamID = -1, Descriptor = <empty>"},
        FormatCase{"StringArgument", [] { return WideString::Format(u"[%s]", WideString(u"x\U0001F600")); },
                   u"[x\U0001F600]"},
        FormatCase{"NarrowTextForCapitalS", [] { return WideString::Format(u"%S", "\xC3\xA9t\xC3\xA9"); },
                   u"\u00E9t\u00E9"},
        FormatCase{"NarrowTextForHs", [] { return WideString::Format(u"%hs|%ws", "n", u"w"); }, u"n|w"},
        FormatCase{"BadUtf8ShowsReplacement",
                   []
                   {
                       // The literal is split because a hex escape takes as many hex digits as
                       // follow it, and b is one. The bad byte alone is replaced, and conversion
                       // resumes at the b.
                       return WideString::Format(u"%S", "a\xFF"
                                                        "b");
                   },
                   u"a\uFFFDb"},
        FormatCase{"TruncatedUtf8ShowsOneReplacement", [] { return WideString::Format(u"%S|", "a\xE2\x82"); },
                   u"a\uFFFD|"},
        FormatCase{"WidthCountsConvertedUnits",
                   [] { return WideString::Format(u"%5S|%-3S|", "\xC3\xA9", "\xF0\x9F\x98\x80"); },
                   u"    \u00E9|\U0001F600 |"},
        FormatCase{"Width", [] { return WideString::Format(u"%5d|%-5d|", 42, 42); }, u"   42|42   |"},
        FormatCase{"Signs", [] { return WideString::Format(u"%+d % d %+d", 7, 7, -7); }, u"+7  7 -7"},
        FormatCase{"ZeroPadNegative", [] { return WideString::Format(u"%05d", -42); }, u"-0042"},
        FormatCase{"UnsignedOfMinusOne", [] { return WideString::Format(u"%u", -1); }, u"4294967295"},
        FormatCase{"LongIs32Bits", [] { return WideString::Format(u"%ld %lu", 0x100000001LL, -1); },
                   u"1 4294967295"},
        FormatCase{"Int64Hex", [] { return WideString::Format(u"%I64X", 0xDEADBEEFCAFEULL); },
                   u"DEADBEEFCAFE"},
        FormatCase{"Int64Limits", [] { return WideString::Format(u"%I64d %llu", INT64_MIN, UINT64_MAX); },
                   u"-9223372036854775808 18446744073709551615"},
        FormatCase{"Int32Prefix", [] { return WideString::Format(u"%I32d (0x%02X)", -1, 0xFFu); },
                   u"-1 (0xFF)"},
        FormatCase{"Hex", [] { return WideString::Format(u"%x %#x %08X", 255, 255, 0xBEEFu); },
                   u"ff 0xff 0000BEEF"},
        FormatCase{"ShortAndChar", [] { return WideString::Format(u"%hd %hhu", 65535, 257); }, u"-1 1"},
        FormatCase{"Doubles", [] { return WideString::Format(u"%lf %.2f %e %g", 1.5, 2.0 / 3, 1e10, 0.25); },
                   u"1.500000 0.67 1.000000e+10 0.25"},
        FormatCase{"LongDouble", [] { return WideString::Format(u"%Lf", 2.5L); }, u"2.500000"},
        FormatCase{"ZeroDecimals", [] { return WideString::Format(u"%0.0f", 44100.4); }, u"44100"},
        FormatCase{"Characters", [] { return WideString::Format(u"%c%C%c", u'\u00E9', 'x', 'y'); },
                   u"\u00E9xy"},
        FormatCase{"TextPrecisionAndWidth",
                   [] { return WideString::Format(u"%.3s|%6s|%-4s|", u"abcdef", u"ab", u"c"); },
                   u"abc|    ab|c   |"},
        FormatCase{"StarWidthAndPrecision",
                   [] { return WideString::Format(u"%*d|%-*d|%.*f", 5, 42, 3, 1, 2, 3.14159); },
                   u"   42|1  |3.14"},
        FormatCase{"NegativeStarWidth", [] { return WideString::Format(u"%*d|", -4, 7); }, u"7   |"},
        FormatCase{"NegativeStarPrecisionIsNone", [] { return WideString::Format(u"%.*f|", -3, 2.5); },
                   u"2.500000|"},
        FormatCase{"Percent", [] { return WideString::Format(u"100%% %d%%", 5); }, u"100% 5%"},
        FormatCase{"NullText", [] { return WideString::Format(u"%s", static_cast<const WCHAR*>(nullptr)); },
                   u"(null)"},
        FormatCase{"Pointer", [] { return WideString::Format(u"%p", reinterpret_cast<void*>(0xABCDEF)); },
                   u"0000000000ABCDEF"},
        FormatCase{"Empty", [] { return WideString::Format(u""); }, u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NarrowFormat, TakesNarrowTextForSAndWideForCapitalS)
{
    // The same letters mean the opposite of the wide dialect: %s reads char text and %S reads
    // UTF-16. The surrogate pair must come out as one four-byte sequence, not as two separate
    // halves.
    EXPECT_EQ(FormattedText(NarrowString::Format("%s=%S", "k\xC3\xA9", u"\u00E9\U0001F600")),
              "k\xC3\xA9=\xC3\xA9\xF0\x9F\x98\x80");
    // The star takes 4 before %s takes its text, so the argument order matters; two spaces then
    // follow "ab".
    EXPECT_EQ(FormattedText(NarrowString::Format("%-*s|", 4, "ab")), "ab  |");
    // One UTF-16 unit grows to two UTF-8 bytes, so a %C field can be longer than one unit in a
    // narrow text.
    EXPECT_EQ(FormattedText(NarrowString::Format("%C", u'\u00E9')), "\xC3\xA9");
    EXPECT_EQ(FormattedText(NarrowString::FromUnsigned(4294967295u, 12)), "004294967295");
    // A text that formats to nothing shares the empty string.
    EXPECT_EQ(NarrowString::Format("%s", "").GetBuffer(), NarrowString::GetEmpty().GetBuffer());
}

TEST(NarrowFormat, ShowsAHighSurrogateWithoutItsPairAtTheEndAsOneReplacement)
{
    // The bar after the conversion shows that replacing the lone half ends only that argument's
    // text and that the rest of the format is still written.
    EXPECT_EQ(FormattedText(NarrowString::Format("%S|", u"a\xD800")), "a\xEF\xBF\xBD|");
}

TEST(TextConversion, RunsOnAcrossChunksInBothDirections)
{
    std::string narrow;
    std::u16string wide;
    for (int i = 0; i < 300; ++i)
    {
        narrow += "\xC3\xA9\xF0\x9F\x98\x80";
        wide += u"\u00E9\U0001F600";
    }
    // 900 units one way and 1800 bytes the other stay well below MaxFormattedLength, so nothing is
    // cut here.
    EXPECT_EQ(FormattedText(WideString::Format(u"%S", narrow.c_str())), wide);
    EXPECT_EQ(FormattedText(NarrowString::Format("%S", wide.c_str())), narrow);
}

// ---- Format texts from outside ----------------------------------------------------------------
struct OutsideCase
{
    const char* name;
    const WCHAR* format;
    std::function<WideString(const WCHAR*)> format1; // formats with the case's arguments
    std::function<HRESULT(WideString&, const WCHAR*)> tryFormat;
    // What Format gives: conversions that found their argument are filled in, the others stay as
    // written.
    std::u16string shown;
};

// Both closures hold copies of the same arguments, so Format and TryFormat are compared on equal
// input. Taking args by value turns literals into plain pointers, which FormatArg reads as text.
// The pack comes last so that a row can pass no arguments at all.
template <class... Args>
OutsideCase Outside(const char* name, const WCHAR* format, std::u16string shown, Args... args)
{
    return OutsideCase{name, format, [=](const WCHAR* f) { return WideString::Format(f, args...); },
                       [=](WideString& out, const WCHAR* f)
                       { return WideString::TryFormat(out, f, args...); },
                       std::move(shown)};
}

class OutsideFormats : public ::testing::TestWithParam<OutsideCase>
{
};

TEST_P(OutsideFormats, NeverReadAnArgumentThatWasNotPassed)
{
    const OutsideCase& c = GetParam();
    EXPECT_EQ(FormattedText(c.format1(c.format)), c.shown);
    // Starts with a known text to show that a refused format leaves the caller's string untouched,
    // rather than emptied or half written.
    WideString out(u"unchanged");
    EXPECT_EQ(c.tryFormat(out, c.format), E_INVALIDARG);
    EXPECT_EQ(FormattedText(out), u"unchanged");
}

// A known conversion uses up its argument even when the kind is wrong: in "%s|%d" with 7 and 5, %s
// takes the 7 and is copied, so %d still gets 5. An unknown one takes none, so in "%y%d" the 4
// goes to %d. In "%1$s" the 1 is read as a width and $ as the conversion, so "%1$" is copied and
// the s follows as ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Table, OutsideFormats,
    ::testing::Values(
        Outside("MissingArgument", u"%s %d", u"x %d", u"x"),
        Outside("NoArguments", u"%s%s%s%s%n", u"%s%s%s%s%n"), Outside("TextForANumber", u"%d", u"%d", u"x"),
        Outside("NumberForAText", u"%s|%d", u"%s|5", 7, 5), Outside("NumberForADouble", u"%f", u"%f", 3),
        Outside("DoubleForANumber", u"%d", u"%d", 3.0),
        Outside("WriteThroughAnArgument", u"%n", u"%n", static_cast<void*>(nullptr)),
        Outside("TextForAStarWidth", u"%*d", u"%*d", u"w", 5),
        Outside("TextForAStarPrecision", u"%.*f", u"%.*f", u"p", 2.5),
        Outside("UnknownConversion", u"%y%d", u"%y4", 4), Outside("Positional", u"%1$s", u"%1$s", u"a"),
        Outside("DanglingPercent", u"50%", u"50%"), Outside("DanglingModifier", u"%l", u"%l", 1)),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TryFormat, FormatsWhenEveryConversionHasItsArgument)
{
    WideString out;
    EXPECT_EQ(WideString::TryFormat(out, u"%s: %d of %u", u"Item", -1, 3u), S_OK);
    EXPECT_EQ(FormattedText(out), u"Item: -1 of 3");
    // Surplus arguments are harmless, as in printf.
    EXPECT_EQ(WideString::TryFormat(out, u"%d", 1, 2, u"x"), S_OK);
    EXPECT_EQ(FormattedText(out), u"1");
    NarrowString narrow;
    // A number is never taken for a text pointer, in the narrow form either.
    EXPECT_EQ(NarrowString::TryFormat(narrow, "%s", 5), E_INVALIDARG);
}

// ---- Long output ------------------------------------------------------------------------------
TEST(LongOutput, IsCutAtTheLongestText)
{
    const std::u16string long16(20000, u'x');
    const WideString text = WideString::Format(u"%s!", long16.c_str());
    EXPECT_EQ(text.GetLength(), static_cast<int>(MaxFormattedLength));
    EXPECT_EQ(FormattedText(text), std::u16string(MaxFormattedLength, u'x'));

    WideString out;
    // S_FALSE still delivers the shortened text, unlike E_INVALIDARG, so callers must tell the two
    // apart.
    EXPECT_EQ(WideString::TryFormat(out, u"%s", long16.c_str()), S_FALSE);
    EXPECT_EQ(out.GetLength(), static_cast<int>(MaxFormattedLength));

    // Huge fields asked for by a format are capped, not allocated.
    EXPECT_EQ(WideString::Format(u"%999999999d", 1).GetLength(), static_cast<int>(MaxFormattedLength));
    // The precision is lowered to 16384 before snprintf sees it; "1." and that many zeros make
    // 16386 characters, which the sink then cuts to 16383.
    EXPECT_EQ(NarrowString::Format("%.999999999f", 1.0).GetLength(), static_cast<int>(MaxFormattedLength));
    // Left-aligned padding is written after the text and stops once the area is full, so the "a"
    // stays in front and the bar no longer fits.
    EXPECT_EQ(FormattedText(NarrowString::Format("%-99999s|", "a")).substr(0, 3), "a  ");

    // A cut never leaves half of a surrogate pair.
    const std::u16string pairs = std::u16string(MaxFormattedLength - 1, u'y') + u"\U0001F600";
    // The high surrogate lands on the last of the 16383 units and its partner does not fit. Run
    // then drops the high half too, leaving 16382.
    const WideString cut = WideString::Format(u"%s", pairs.c_str());
    EXPECT_EQ(cut.GetLength(), static_cast<int>(MaxFormattedLength) - 1);

    // A field wider than its long text is padded by the difference only.
    const std::u16string text18000(18000, u't');
    const std::u16string padded = FormattedText(WideString::Format(u"%20000s", text18000.c_str()));
    // Padding is computed from the full 18000 units, not from the 16383 that were stored: 20000 -
    // 18000 gives 2000 spaces. Using the stored length would give 3617.
    EXPECT_EQ(padded, std::u16string(2000, u' ') + std::u16string(MaxFormattedLength - 2000, u't'));

    // A right-aligned field keeps its padding and shows what fits of its text.
    const std::u16string tail = FormattedText(WideString::Format(u"%16390s", u"abcdefghij"));
    EXPECT_EQ(tail.size(), MaxFormattedLength);
    // The padding is 16390 - 10 = 16380 spaces, which leaves room for three letters.
    EXPECT_EQ(tail.substr(tail.size() - 3), u"abc");
}

// ---- Bytes as text ----------------------------------------------------------------------------
TEST(FromBytes, GivesHexadecimalOrBase64)
{
    struct Case
    {
        int mode;
        // A std::string carries its own length, so rows can hold zero bytes; those need the
        // constructor with an explicit count.
        std::string bytes;
        std::string text;
    };
    // Mode 0 gives two upper-case hex digits per byte, mode 1 gives Base64, and other modes give
    // an empty text. Inputs of one, two and three bytes cover both padding lengths and none; the
    // four-byte row runs into a second group and uses the / character.
    const Case cases[] = {
        {0, "\x0A\xFF", "0AFF"},
        {0, std::string("\0\x10", 2), "0010"},
        {1, "M", "TQ=="},
        {1, "Ma", "TWE="},
        {1, "Man", "TWFu"},
        {1, "\xFF\xFE\xFD\xFC", "//79/A=="},
        {1, "", ""},
        {0, "", ""},
        {2, "abc", ""},
        {-1, "abc", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormattedText(
                      NarrowString::FromBytes(c.mode, c.bytes.data(), static_cast<unsigned>(c.bytes.size()))),
                  c.text)
            << c.mode << " " << ::testing::PrintToString(c.bytes);
    // A null pointer gives an empty text even with a size of 4, so the size alone must not lead to
    // a read.
    EXPECT_EQ(FormattedText(NarrowString::FromBytes(0, nullptr, 4)), "");
}
} // namespace
