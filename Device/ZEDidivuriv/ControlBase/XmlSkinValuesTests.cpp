/*
 * Pins down what each attribute reader returns for well-formed, truncated and out-of-range text.
 * Each test walks a table of input and expected value, and uses EXPECT so that one failing row
 * does not hide the rows after it. No state passes between rows, so their order is free.
 */
#include "Device/ZEDidivuriv/ControlBase/XmlSkinValues.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace QV
{
namespace
{
using namespace XmlValues;

TEST(XmlSkinValues, OnlyTrueWrittenSoIsTrue)
{
    const struct
    {
        const char16_t* text;
        bool value;
    } cases[] = {{u"True", true}, {u"true", false}, {u"TRUE", false}, {u"1", false}, {u" True", false}, {u"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadBool(WideString(c.text)), c.value) << std::u16string(c.text).size();
}

TEST(XmlSkinValues, IntegersReadFourHexDigitsAfter0xElseDecimal)
{
    // "0xfFz9" mixes both letter cases and stops at the z, giving 255. "0x" opens hexadecimal but
    // has no digit, so the value stays at its initial 0. The two long numbers check the limits at
    // either end.
    const struct
    {
        const char16_t* text;
        LONG value;
    } cases[] = {
        {u"0x1F", 31},
        {u"0x12345", 0x1234},
        {u"0xfFz9", 0xFF},
        {u"0x", 0},
        {u"0X1F", 0},  // only a lower-case x opens hexadecimal; atoi stops at the X
        {u"  -42abc", -42},
        {u"+7", 7},
        {u"abc", 0},
        {u"99999999999", INT32_MAX},
        {u"-99999999999", INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadInteger(WideString(c.text)), c.value) << WideString(c.text).ToNarrow().GetBuffer();
}

TEST(XmlSkinValues, DecimalsNeverReadHexadecimal)
{
    // "0x1F" gives 0 here because reading ends at the x, whereas ReadInteger gives 31 for the same
    // text. 2147483648 is one past the largest result and is held at it.
    const struct
    {
        const char16_t* text;
        LONG value;
    } cases[] = {{u"0x1F", 0}, {u"12", 12}, {u"\t-3", -3}, {u"2147483648", INT32_MAX}, {u"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadDecimal(WideString(c.text)), c.value) << WideString(c.text).ToNarrow().GetBuffer();
}

TEST(XmlSkinValues, RealsReadTheLeadingNumberAndRefuseWhatAFloatCannotHold)
{
    const struct
    {
        const char16_t* text;
        float value;
    } cases[] = {{u"0.5", 0.5f}, {u" -2.25px", -2.25f}, {u"1e2", 100.0f}, {u"x", 0.0f},
                 {u"1e300", 0.0f}, {u"-1e300", 0.0f}, {u"nan", 0.0f}, {u"inf", 0.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadReal(WideString(c.text)), c.value) << WideString(c.text).ToNarrow().GetBuffer();
}

TEST(XmlSkinValues, ColoursOfTwoSixAndEightDigits)
{
    const float s = LColor::ByteScale;
    // The components are red, green, blue, alpha, while eight digits put alpha first: "FF102030"
    // has alpha 0xFF and red 0x10. Six digits leave alpha at 0, and five digits fit no form.
    const struct
    {
        const char16_t* text;
        LColor color;
    } cases[] = {
        {u"0x80", LColor(0, 0, 0, 0x80 * s)},
        {u"0x102030", LColor(0x10 * s, 0x20 * s, 0x30 * s, 0)},
        {u"FF102030", LColor(0x10 * s, 0x20 * s, 0x30 * s, 0xFF * s)},
        {u"0X0000FF", LColor(0, 0, 0xFF * s, 0)},
        {u"0x12345", LColor(0, 0, 0, 0)},
        {u"", LColor(0, 0, 0, 0)},
        {u"0xGG", LColor(0, 0, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadColor(WideString(c.text)), c.color) << WideString(c.text).ToNarrow().GetBuffer();
}
} // namespace
} // namespace QV
