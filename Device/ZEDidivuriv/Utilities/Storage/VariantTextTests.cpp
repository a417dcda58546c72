/*
 * Pins down the exact text that variants print and the numbers that their string values read as.
 * Three of the checks run down a table of rows, each row starting from fresh variants. In the
 * table of kinds a row holds a setter that takes an IVariant, so it can fill a VariantEx and a
 * VariantFast alike, and both must print the same text. Array rows go through SetArray, which
 * builds the elements first and then hands over their addresses, while the nesting check wraps a
 * number in arrays one by one.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include "Device/ZEDidivuriv/Utilities/Storage/VariantRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace QV;

namespace
{
using ValueSetter = std::function<void(IVariant&)>;

std::string Narrow(const NarrowString& text)
{
    return std::string(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()));
}

// Runs each setter on an element of its own, in list order, then makes v an array of them. The
// tests read v after values is destroyed, so they count on SetArrayOf leaving no pointer into it.
void SetArray(IVariant& v, std::initializer_list<ValueSetter> items)
{
    // Sized up front and never grown, so the addresses collected in pointers stay valid until
    // SetArrayOf has run.
    std::vector<VariantFast> values(items.size());
    std::vector<const IVariant*> pointers;
    std::size_t i = 0;
    for (const ValueSetter& set : items)
    {
        set(values[i]);
        pointers.push_back(&values[i++]);
    }
    v.SetArrayOf(pointers.data(), static_cast<ULONG>(pointers.size()));
}
} // namespace

TEST(VariantText, EveryKindHasItsText)
{
    const struct
    {
        ValueSetter set;
        const char* text;
    } rows[] = {
        {[](IVariant& v) { v.Clear(); }, "<empty>"},
        {[](IVariant& v) { v.SetBool(true); }, "true"},
        {[](IVariant& v) { v.SetBool(false); }, "false"},
        {[](IVariant& v) { v.SetInt8(-1); }, "-1 (0xFFFFFFFF)"},
        {[](IVariant& v) { v.SetUInt8(200); }, "200 (0xC8)"},
        {[](IVariant& v) { v.SetInt16(-2); }, "-2 (0xFFFFFFFE)"},
        {[](IVariant& v) { v.SetUInt16(0x1234); }, "4660 (0x1234)"},
        {[](IVariant& v) { v.SetInt32(5); }, "5 (0x00000005)"},
        {[](IVariant& v) { v.SetUInt32(255); }, "255 (0x000000FF)"},
        {[](IVariant& v) { v.SetInt64(-1); }, "-1 (0xFFFFFFFFFFFFFFFF)"},
        {[](IVariant& v) { v.SetInt64(255); }, "255 (0xFF)"},
        {[](IVariant& v) { v.SetUInt64(255); }, "FF"},
        {[](IVariant& v) { v.SetFloat(1.5f); }, "1.500000"},
        {[](IVariant& v) { v.SetDouble(0.1); }, "0.100000"},
        {[](IVariant& v) { v.SetString("caf\xC3\xA9"); }, "caf\xC3\xA9"},
        {[](IVariant& v) { SetArray(v, {}); }, "<empty array>"},
        {[](IVariant& v) { SetArray(v, {[](IVariant& e) { SetArray(e, {}); }}); },
         "array(1):\n  [0] <empty array>"},
        {[](IVariant& v) {
             SetArray(v, {[](IVariant& e) { e.SetInt32(5); }, [](IVariant& e) { e.SetString("x"); }});
         },
         "array(2):\n  [0] 5 (0x00000005)\n  [1] x"},
        {[](IVariant& v)
         {
             // The inner array's element sits at level 2 and gets four spaces, while the next
             // outer element goes back to two.
             SetArray(v, {[](IVariant& e) { SetArray(e, {[](IVariant& f) { f.SetBool(true); }}); },
                          [](IVariant& e) { e.Clear(); }});
         },
         "array(2):\n  [0] array(1):\n    [0] true\n  [1] <empty>"},
    };
    for (const auto& row : rows)
    {
        VariantEx ex;
        VariantFast fast;
        row.set(ex);
        row.set(fast);
        EXPECT_EQ(Narrow(ex.ToNarrowString()), row.text);
        EXPECT_EQ(Narrow(fast.ToNarrowString()), row.text);
        // The expected text is itself converted by WideString, so these lines check agreement with
        // the narrow text. The test of the stringable text compares with a wide literal instead.
        EXPECT_EQ(ex.ToWideString(), WideString(row.text));
        EXPECT_EQ(fast.ToWideString(), WideString(row.text));
    }
}

TEST(VariantText, NestedArraysArePrintedNoDeeperThanARecordMayNest)
{
    constexpr unsigned limit = VariantRecord::MaxNesting;
    const struct
    {
        // The number of arrays wrapped around the 7. At limit the 7 is still printed; with one
        // more array it lies a level too deep and shows as <empty>.
        unsigned depth;
        const char* innermost;
    } rows[] = {
        {limit, "[0] 7 (0x00000007)"},
        {limit + 1, "[0] <empty>"},
        {10 * limit, "[0] <empty>"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.depth);
        VariantBase nested;
        nested.SetInt32(7);
        for (unsigned i = 0; i < row.depth; ++i)
        {
            VariantBase outer;
            outer.SetArray(&nested, 1);
            nested = outer;
        }
        // A VariantFast built from handles, as code builds one.
        VariantFast fast(7);
        // The temporary is complete before the assignment replaces fast, so the old value can
        // serve as the element of the new one.
        for (unsigned i = 0; i < row.depth; ++i)
            fast = VariantFast(&fast, 1);
        // Each printed array adds one line break for its single element, and printing ends with
        // the <empty> at level limit + 1. The last line is therefore indented by two spaces per
        // line break.
        const unsigned lines = std::min(row.depth, limit + 1);
        for (const std::string& text :
             {Narrow(VariantEx(nested).ToNarrowString()), Narrow(fast.ToNarrowString())})
        {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), lines);
            EXPECT_EQ(text.substr(text.rfind('\n') + 1), std::string(2 * lines, ' ') + row.innermost);
        }
    }
}

TEST(VariantText, TheStringableTextOfAValueIsItsWideText)
{
    const RCPtr<LVariantEx> value(new LVariantEx());
    // The three escaped bytes are the UTF-8 form of U+20AC, so the text must be decoded and not
    // widened byte by byte.
    value->SetString("\xE2\x82\xAC 5");
    EXPECT_EQ(value->ToString(), u"\u20AC 5");
    EXPECT_EQ(static_cast<const IStringable&>(static_cast<const VariantEx&>(*value)).ToString(), u"\u20AC 5");
}

TEST(VariantText, StringsReadAsNumbersTheWayTheRuntimeParsesThem)
{
    // The integer columns differ by where they clamp and where they cut. "4294967296" clamps to
    // 2147483647 as 32 bits, whose low byte is 255, but is read as 64 bits for the unsigned column
    // and cut to 0.
    const struct
    {
        const char* text;
        bool b;
        LONG i32;
        UCHAR u8;
        ULONG u32;
        LONGLONG i64;
        double d;
    } rows[] = {
        {"True", true, 0, 0, 0, 0, 0.0},
        {"TRUE", true, 0, 0, 0, 0, 0.0},
        {"true", true, 0, 0, 0, 0, 0.0},
        {"1", false, 1, 1, 1, 1, 1.0},
        {"12abc", false, 12, 12, 12, 12, 12.0},
        {"abc", false, 0, 0, 0, 0, 0.0},
        {" -7", false, -7, 249, 4294967289u, -7, -7.0},
        {"4294967296", false, 2147483647, 255, 0, 4294967296LL, 4294967296.0},
        {"-99999999999999999999", false, -2147483647 - 1, 0, 0, std::numeric_limits<LONGLONG>::min(), -1e20},
        {"2.75", false, 2, 2, 2, 2, 2.75},
        {"", false, 0, 0, 0, 0, 0.0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        VariantFast v;
        v.SetString(row.text);
        EXPECT_EQ(v.GetBool(), row.b);
        EXPECT_EQ(v.GetInt32(), row.i32);
        EXPECT_EQ(v.GetUInt8(), row.u8);
        EXPECT_EQ(v.GetUInt32(), row.u32);
        EXPECT_EQ(v.GetInt64(), row.i64);
        EXPECT_EQ(v.GetDouble(), row.d);
        // Checked after all the getters have run: reading a string as a number must change neither
        // its type nor its text.
        EXPECT_EQ(v.GetType(), VariantType::String);
        EXPECT_STREQ(v.GetString(), row.text);
    }
}
