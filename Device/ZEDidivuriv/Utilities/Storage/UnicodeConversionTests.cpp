/*
 * Checks the two converters, the legality test and the string conversions against tables of inputs
 * with their expected outcomes. The converter tables run as parameterized tests that look at the
 * result code, the distance each cursor moved and the text written. The string tests loop over
 * local tables and check that a failed conversion keeps the part before the fault. A last test
 * sends a long run of code points through both directions and expects the same text back.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Device/ZEDidivuriv/Utilities/Storage/UnicodeConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace QV;

namespace
{
constexpr auto Strict = ConversionFlags::Strict;
constexpr auto Lenient = ConversionFlags::Lenient;

// One call of the UTF-16 converter and the state it must leave behind. The source is passed on as
// WCHAR without a cast, which works because WCHAR is char16_t here.
struct ToUtf8Case
{
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters, digits or underscores.
    const char* name;
    std::u16string source;
    ConversionFlags flags;
    std::size_t room; // bytes of target
    ConversionResult result;
    std::size_t consumed; // units
    std::string written;
};

class Utf16ToUtf8 : public ::testing::TestWithParam<ToUtf8Case>
{
};

TEST_P(Utf16ToUtf8, StopsWhereTheCaseSays)
{
    const ToUtf8Case& c = GetParam();
    // One element more than the converter is told about; the '#' in it must survive, which shows
    // that nothing was written past the end.
    std::vector<char> target(c.room + 1, '#');
    const WCHAR* source = c.source.data();
    char* out = target.data();
    EXPECT_EQ(
        ConvertUTF16ToUTF8(&source, c.source.data() + c.source.size(), &out, target.data() + c.room, c.flags),
        c.result);
    EXPECT_EQ(static_cast<std::size_t>(source - c.source.data()), c.consumed);
    // Only the part up to the returned cursor counts as written, so this checks the target cursor
    // and the text together.
    EXPECT_EQ(std::string(target.data(), out), c.written);
    EXPECT_EQ(target[c.room], '#') << "wrote past the target's end";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ToUtf8,
    ::testing::Values(
        ToUtf8Case{"Ascii", u"az", Strict, 8, ConversionResult::OK, 2, "az"},
        ToUtf8Case{"LatinSmallEWithAcute", u"\u00E9", Strict, 8, ConversionResult::OK, 1, "\xC3\xA9"},
        ToUtf8Case{"ThreeBytes", u"\u20AC", Strict, 8, ConversionResult::OK, 1, "\xE2\x82\xAC"},
        ToUtf8Case{"SurrogatePair", u"\U0001F600", Strict, 8, ConversionResult::OK, 2, "\xF0\x9F\x98\x80"},
        ToUtf8Case{"TrailingHighSurrogate", std::u16string(u"a") + char16_t(0xD83D), Lenient, 8,
                   ConversionResult::SourceExhausted, 1, "a"},
        ToUtf8Case{"TrailingHighSurrogateStrict", std::u16string(u"a") + char16_t(0xD83D), Strict, 8,
                   ConversionResult::SourceExhausted, 1, "a"},
        ToUtf8Case{"LoneLowSurrogateStrict", std::u16string(u"a") + char16_t(0xDC00) + u"b", Strict, 8,
                   ConversionResult::SourceIllegal, 1, "a"},
        ToUtf8Case{"LoneLowSurrogateLenient", std::u16string(u"a") + char16_t(0xDC00) + u"b", Lenient, 8,
                   ConversionResult::OK, 3,
                   "a\xED\xB0\x80"
                   "b"},
        ToUtf8Case{"UnpairedHighSurrogateStrict", std::u16string(u"a") + char16_t(0xD800) + u"b", Strict, 8,
                   ConversionResult::SourceIllegal, 1, "a"},
        ToUtf8Case{"UnpairedHighSurrogateLenient", std::u16string(u"a") + char16_t(0xD800) + u"b", Lenient, 8,
                   ConversionResult::OK, 3,
                   "a\xED\xA0\x80"
                   "b"},
        ToUtf8Case{"TargetTooSmall", u"\u00E9", Strict, 1, ConversionResult::TargetExhausted, 0, ""},
        ToUtf8Case{"TargetTooSmallForThePair", u"a\U0001F600", Strict, 4, ConversionResult::TargetExhausted,
                   1, "a"},
        ToUtf8Case{"TargetJustLargeEnough", u"a\U0001F600", Strict, 5, ConversionResult::OK, 3,
                   "a\xF0\x9F\x98\x80"},
        ToUtf8Case{"Terminator", std::u16string(u"x\0", 2), Strict, 8, ConversionResult::OK, 2,
                   std::string("x\0", 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// The same for the other direction, with the units swapped: the source is counted in bytes and the
// target in UTF-16 units.
struct ToUtf16Case
{
    const char* name;
    std::string source;
    ConversionFlags flags;
    std::size_t room; // units of target
    ConversionResult result;
    std::size_t consumed; // bytes
    std::u16string written;
};

class Utf8ToUtf16 : public ::testing::TestWithParam<ToUtf16Case>
{
};

TEST_P(Utf8ToUtf16, StopsWhereTheCaseSays)
{
    const ToUtf16Case& c = GetParam();
    // The extra unit at the end is the guard, as in the test above.
    std::vector<WCHAR> target(c.room + 1, u'#');
    const char* source = c.source.data();
    WCHAR* out = target.data();
    EXPECT_EQ(
        ConvertUTF8ToUTF16(&source, c.source.data() + c.source.size(), &out, target.data() + c.room, c.flags),
        c.result);
    EXPECT_EQ(static_cast<std::size_t>(source - c.source.data()), c.consumed);
    EXPECT_EQ(std::u16string(target.data(), out), c.written);
    EXPECT_EQ(target[c.room], u'#') << "wrote past the target's end";
}

// Lenient rows show that this mode does not soften the legality check: overlong forms and encoded
// surrogates are refused as well. A complete five-byte form is illegal, whereas 0xFC alone is
// exhausted, because the missing bytes are noticed before legality is judged. In the last pair
// case "a" takes one of two units, and the pair, which needs both halves, stays unread.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16,
    ::testing::Values(
        ToUtf16Case{"LatinSmallEWithAcute", "\xC3\xA9", Strict, 4, ConversionResult::OK, 2, u"\u00E9"},
        ToUtf16Case{"FourBytesToAPair", "\xF0\x9F\x98\x80", Strict, 4, ConversionResult::OK, 4,
                    u"\U0001F600"},
        ToUtf16Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", Strict, 4, ConversionResult::OK, 4,
                    u"\U0010FFFF"},
        ToUtf16Case{"Overlong", "\xC0\x80", Lenient, 4, ConversionResult::SourceIllegal, 0, u""},
        ToUtf16Case{"OverlongThreeBytes", "a\xE0\x80\xAF", Lenient, 4, ConversionResult::SourceIllegal, 1,
                    u"a"},
        ToUtf16Case{"EncodedSurrogate", "\xED\xA0\x80", Lenient, 4, ConversionResult::SourceIllegal, 0, u""},
        ToUtf16Case{"EncodedSurrogateStrict", "\xED\xA0\x80", Strict, 4, ConversionResult::SourceIllegal, 0,
                    u""},
        ToUtf16Case{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", Lenient, 4, ConversionResult::SourceIllegal,
                    0, u""},
        ToUtf16Case{"FiveByteLead", "\xF8\x88\x80\x80\x80", Lenient, 4, ConversionResult::SourceIllegal, 0,
                    u""},
        ToUtf16Case{"LoneContinuation", "a\x80", Lenient, 4, ConversionResult::SourceIllegal, 1, u"a"},
        ToUtf16Case{"BadContinuation", "\xC3(", Lenient, 4, ConversionResult::SourceIllegal, 0, u""},
        ToUtf16Case{"TruncatedSequence", "a\xE2\x82", Lenient, 4, ConversionResult::SourceExhausted, 1, u"a"},
        ToUtf16Case{"TruncatedFiveByteLead", "\xFC", Lenient, 4, ConversionResult::SourceExhausted, 0, u""},
        ToUtf16Case{"TargetTooSmall", "ab", Strict, 1, ConversionResult::TargetExhausted, 1, u"a"},
        ToUtf16Case{"TargetTooSmallForThePair", "a\xF0\x9F\x98\x80", Strict, 2,
                    ConversionResult::TargetExhausted, 1, u"a"},
        ToUtf16Case{"NoTarget", "\xC3\xA9", Strict, 0, ConversionResult::TargetExhausted, 0, u""}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the check directly, so that each limit is tested apart from the converter's handling of
// lengths and room.
TEST(IsLegalUTF8Sequence, RefusesOverlongSurrogateAndOutOfRangeForms)
{
    struct Case
    {
        // The size of this string is the length passed to the check, so a row with a zero byte
        // inside needs the constructor that takes a count.
        std::string bytes;
        bool legal;
    };
    // Most rows sit on either side of a limit. E0 A0 80 is U+0800, the first value that needs
    // three bytes, and E0 9F BF would be U+07FF; ED 9F BF is U+D7FF, just below the surrogates; F0
    // 90 80 80 is U+10000, and F0 8F BF BF would be U+FFFF; F4 8F BF BF is U+10FFFF, the last code
    // point.
    const Case cases[] = {
        {"A", true},
        {"\x80", false},
        {"\xC2\x80", true},
        {"\xC1\xBF", false},
        {"\xDF\xBF", true},
        {"\xC2\xC0", false},
        {"\xE0\xA0\x80", true},
        {"\xE0\x9F\xBF", false},
        {"\xED\x9F\xBF", true},
        {"\xED\xA0\x80", false},
        {"\xEF\xBF\xBF", true},
        {"\xE1\x80\x7F", false},
        {"\xF0\x90\x80\x80", true},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        // A second byte below the continuation range, after a lead whose own bound is an upper one.
        {"\xED\x01\x80", false},
        {std::string("\xF4\x00\x80\x80", 4), false},
        {"\xC2\x41", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLegalUTF8Sequence(c.bytes.data(), static_cast<int>(c.bytes.size())), c.legal)
            << ::testing::PrintToString(c.bytes);
    // An empty range is refused before the lead byte is looked at.
    EXPECT_FALSE(IsLegalUTF8Sequence("A", 0));
    // The sequence is complete for its lead, so it is the limit of four bytes that refuses it.
    EXPECT_FALSE(IsLegalUTF8Sequence("\xF8\x88\x80\x80\x80", 5));
}

// ---- The string conversions -------------------------------------------------------------------
TEST(AssignWide, KeepsWhatConvertedAndReportsTheRest)
{
    struct Case
    {
        const char* name;
        std::u16string text;
        // In units; -1 means that the text runs to its terminator.
        int length;
        HRESULT result;
        std::string narrow;
    };
    // In the third row the length of 2 cuts the pair D83D DE00 in half, so the call fails and only
    // "a" is kept. The lone low surrogate succeeds and comes out as three bytes, as in the
    // converter's lenient mode.
    const Case cases[] = {
        {"whole text", u"\u00E9t\u00E9", -1, S_OK, "\xC3\xA9t\xC3\xA9"},
        {"explicit length", u"abcdef", 3, S_OK, "abc"},
        {"ends on a high surrogate", std::u16string(u"a") + char16_t(0xD83D) + char16_t(0xDE00), 2, E_FAIL,
         "a"},
        {"lone low surrogate", std::u16string(u"a") + char16_t(0xDC00) + u"b", -1, S_OK,
         "a\xED\xB0\x80"
         "b"},
        {"pair", u"\U0001F600", -1, S_OK, "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases)
    {
        // Starting from "old" shows that the earlier text is gone even when the conversion fails.
        NarrowString s("old");
        EXPECT_EQ(s.AssignWide(c.text.c_str(), c.length), c.result) << c.name;
        EXPECT_EQ(std::string(s.GetBuffer(), static_cast<std::size_t>(s.GetLength())), c.narrow) << c.name;
        EXPECT_EQ(s.GetLength(), static_cast<int>(c.narrow.size())) << c.name;
    }
    // The conversion replaces the buffer, which also ends a lock.
    NarrowString locked("old");
    locked.Lock(0);
    EXPECT_EQ(locked.AssignWide(u"new", -1), S_OK);
    // S_FALSE instead of S_OK shows that the lock taken above no longer exists.
    EXPECT_EQ(locked.Unlock(), S_FALSE);
    EXPECT_EQ(std::string(locked.GetBuffer()), "new");

    NarrowString s("old");
    EXPECT_EQ(s.AssignWide(nullptr, -1), S_OK);
    // This compares pointers, not text: a null source has to leave the string on the very buffer
    // that GetEmpty uses.
    EXPECT_EQ(s.GetBuffer(), NarrowString::GetEmpty().GetBuffer());
    // The length is only an upper limit. The text ends at its terminator, and the literal has
    // nothing to read for the other units.
    EXPECT_EQ(s.AssignWide(u"", 5), S_OK);
    EXPECT_EQ(s.GetBuffer(), NarrowString::GetEmpty().GetBuffer());
}

TEST(AssignUtf8, KeepsWhatConvertedAndReportsTheRest)
{
    struct Case
    {
        const char* name;
        std::string text;
        // In bytes; -1 means that the text runs to its terminator.
        int length;
        HRESULT result;
        std::u16string wide;
    };
    // The refused rows differ in what is left: nothing when the first sequence is bad, otherwise
    // the text before it. In the last row a length of 2 separates C3 from A9, so only "a"
    // converts. The literal with 0xFF is split because "c" and "d" are hex digits too.
    const Case cases[] = {
        {"whole text", "\xC3\xA9t\xC3\xA9", -1, S_OK, u"\u00E9t\u00E9"},
        {"explicit length", "abcdef", 4, S_OK, u"abcd"},
        {"overlong", "\xC0\x80", -1, E_FAIL, u""},
        {"encoded surrogate", "\xED\xA0\x80", -1, E_FAIL, u""},
        {"pair", "\xF0\x9F\x98\x80", -1, S_OK, u"\U0001F600"},
        {"prefix before a bad byte",
         "ab\xFF"
         "cd",
         -1, E_FAIL, u"ab"},
        {"length cuts a sequence", "a\xC3\xA9", 2, E_FAIL, u"a"},
    };
    for (const Case& c : cases)
    {
        WideString s(u"old");
        // Taken in every round, so the rows that fail also have to end the lock.
        s.Lock(0);
        // The conversion replaces the buffer, which also ends the lock.
        EXPECT_EQ(s.Assign(c.text.c_str(), c.length), c.result) << c.name;
        EXPECT_EQ(std::u16string(s.GetBuffer(), static_cast<std::size_t>(s.GetLength())), c.wide) << c.name;
        EXPECT_EQ(s.Unlock(), S_FALSE) << c.name;
    }
    WideString s(u"old");
    // The cast gives the null pointer a char type, which selects the conversion from UTF-8.
    EXPECT_EQ(s.Assign(static_cast<const char*>(nullptr), -1), S_OK);
    EXPECT_EQ(s.GetBuffer(), WideString::GetEmpty().GetBuffer());
}

// Covers each code point up to U+0800 and every 61st after that, leaving out the surrogates.
TEST(RoundTrips, KeepEveryCodePoint)
{
    std::u16string wide;
    // Starts at 1 because the string part below passes no length, so a zero would end the text
    // there.
    for (char32_t c = 1; c <= 0x10FFFF; c += (c < 0x800 ? 1 : 61))
    {
        // A surrogate on its own would stop the strict conversion with SourceIllegal.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c < 0x10000)
            wide += static_cast<char16_t>(c);
        else
        {
            // For U+10FFFF the reduced value is 0xFFFFF, whose halves of ten bits are both 0x3FF,
            // giving DBFF and DFFF.
            wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    // The last code point and the two around the change from one unit to a pair, which the steps
    // of 61 miss.
    wide += u"\U0010FFFF\U00010000\uFFFF";

    // Four bytes a unit is more than the converter can need, so the target cannot run out.
    std::string utf8(wide.size() * 4, '\0');
    const WCHAR* source = wide.data();
    char* target = utf8.data();
    // An assertion that ends the test, because what follows uses the cursors of a complete
    // conversion.
    ASSERT_EQ(
        ConvertUTF16ToUTF8(&source, wide.data() + wide.size(), &target, utf8.data() + utf8.size(), Strict),
        ConversionResult::OK);
    // Cut to what was written, so that the spare zeros are not converted back as text.
    utf8.resize(static_cast<std::size_t>(target - utf8.data()));

    // As many units as the original had: a faithful way back fills this exactly.
    std::u16string back(wide.size(), u'\0');
    const char* in = utf8.data();
    WCHAR* out = back.data();
    ASSERT_EQ(ConvertUTF8ToUTF16(&in, utf8.data() + utf8.size(), &out, back.data() + back.size(), Strict),
              ConversionResult::OK);
    EXPECT_EQ(static_cast<std::size_t>(out - back.data()), wide.size());
    EXPECT_EQ(back, wide);

    // The same through the strings.
    const WideString string(wide.c_str());
    // Goes to narrow text and back through the string classes, which manage their own buffers and
    // lengths.
    const WideString again(string.ToNarrow());
    EXPECT_TRUE(again == string);
}
} // namespace
