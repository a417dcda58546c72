/*
 * Checks the colour conversions with tables of texts and with a sweep over the byte values. The
 * text tests start from one known colour, so a component that should be kept is checked as
 * strictly as one that should change. Comparisons are exact, without a tolerance.
 */
#include "Device/ZEDidivuriv/System/Color.h"

#include <gtest/gtest.h>

#include <string>

namespace QV
{
namespace
{
// Four different values, so a component that is swapped or wrongly overwritten shows up.
const LColor Start(0.25f, 0.5f, 0.75f, 1.0f);

TEST(LColor, HexTextSetsTheComponentsItsLengthNames)
{
    // Expected bytes are scaled by the same ByteScale because equality is exact; 255 times
    // ByteScale rounds to exactly 1.0f.
    const struct
    {
        const char* text;
        LColor expected;
    } cases[] = {
        {"0x80FF0000", {1.0f, 0.0f, 0.0f, 128 * LColor::ByteScale}},
        {"0X80ff0000", {1.0f, 0.0f, 0.0f, 128 * LColor::ByteScale}},
        {"FF0000", {1.0f, 0.0f, 0.0f, Start.alpha}},
        {"0x40", {Start.red, Start.green, Start.blue, 64 * LColor::ByteScale}},
        {"0x00000000", {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        LColor color = Start;
        color.FromHexText(c.text);
        EXPECT_EQ(color, c.expected) << c.text;
    }
}

TEST(LColor, HexTextReadsItsLeadingDigitsAndAnUnreadableOneAsZero)
{
    // "12345z" passes the length check with six characters but reads as 0x12345, giving the bytes
    // 01, 23 and 45. In " 12345" the blank counts towards the length and is then skipped.
    const struct
    {
        const char* text;
        LColor expected;
    } cases[] = {
        {"zz", {Start.red, Start.green, Start.blue, 0}},
        {"zzzzzz", {0, 0, 0, Start.alpha}},
        {"0xzzzzzzzz", {0, 0, 0, 0}},
        {"12345z", {1 * LColor::ByteScale, 0x23 * LColor::ByteScale, 0x45 * LColor::ByteScale, Start.alpha}},
        {" 12345", {1 * LColor::ByteScale, 0x23 * LColor::ByteScale, 0x45 * LColor::ByteScale, Start.alpha}},
        {"0x0x1234", {0, 0x12 * LColor::ByteScale, 0x34 * LColor::ByteScale, Start.alpha}},
    };
    for (const auto& c : cases)
    {
        LColor color = Start;
        color.FromHexText(c.text);
        EXPECT_EQ(color, c.expected) << c.text;
    }
}

TEST(LColor, HexTextThatIsNotTwoSixOrEightDigitsChangesNothing)
{
    // The bare "0x" has length 0 once its prefix is skipped.
    for (const char* text : {static_cast<const char*>(nullptr), "", "0x", "F00", "0xF00", "12345", "123456789"})
    {
        LColor color = Start;
        color.FromHexText(text);
        EXPECT_EQ(color, Start) << (text != nullptr ? text : "null");
    }
}

TEST(LColor, PackingRoundsHalfAwayFromZeroAndClamps)
{
    EXPECT_EQ(LColor(1.2f, -0.1f, 0.0f, 1.0f).ToPacked(), 0xFFFF0000u);
    EXPECT_EQ(LColor(0.5f, 0.5f, 0.5f, 0.5f).ToPacked(), 0x80808080u);
    EXPECT_EQ(LColor(0.0f, 0.0f, 0.0f, 0.0f).ToPacked(), 0u);
}

TEST(LColor, TextTruncatesWherePackingRounds)
{
    EXPECT_EQ(LColor(0.5f, 0.5f, 0.5f, 0.5f).ToHexText(), WideString(u"0x7f7f7f7f"));
    EXPECT_EQ(LColor(1.0f, 0.0f, 0.0f, 1.0f).ToHexText(), WideString(u"0xffff0000"));
}

TEST(LColor, EveryByteSurvivesPackingAndText)
{
    for (ULONG b = 0; b < 256; ++b)
    {
        // Each channel runs through the 256 byte values, blue too, since 7 is odd; b = 1 gives
        // 0x01FE0107.
        const ULONG packed = (b << 24) | ((255 - b) << 16) | (b << 8) | ((b * 7) & 0xFF);
        LColor color;
        color.FromPacked(packed);
        EXPECT_EQ(color.ToPacked(), packed) << b;
        const std::u16string expected = WideString::Format(u"0x%08x", packed).GetBuffer();
        EXPECT_EQ(std::u16string(color.ToHexText().GetBuffer()), expected) << b;

        // 0.3 is 76.5 on the byte scale, which no byte produces, so a component left unread would
        // fail the comparison.
        LColor fromText(0.3f, 0.3f, 0.3f, 0.3f);
        fromText.FromHexText(color.ToHexText().ToNarrow().GetBuffer());
        EXPECT_EQ(fromText, color) << b;
    }
}
} // namespace
} // namespace QV
