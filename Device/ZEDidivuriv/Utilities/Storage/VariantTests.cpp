/*
 * Runs the three variant classes through shared tables of values and checks conversions, order,
 * equality, arrays and copies, stating where the classes are meant to differ. A row holds setters
 * that act on the common interface, so one row can fill a VariantBase, a VariantEx and a
 * VariantFast before their answers are compared with the expected ones. Later tests turn to
 * ownership: which copies share storage, what a write does to other holders, and how deep nested
 * arrays are followed. The last ones put shared values and their pools under several threads,
 * including threads of simulated programs that end while others go on.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include "Device/ZEDidivuriv/Utilities/Storage/VariantRecord.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Win32/Win32Machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace QV;

namespace
{
using ValueSetter = std::function<void(IVariant&)>;

// Bits, so that a row can name a set of classes, such as Ex | Fast for strings read as numbers
// where VariantBase answers with their length.
enum Classes : unsigned
{
    Base = 1,
    Ex = 2,
    Fast = 4,
    All = Base | Ex | Fast,
};

// One source value with the answer expected from each getter. The class bits limit which objects
// are checked, not which ones the setter is run on.
struct GetterRow
{
    const char* name;
    ValueSetter set;
    unsigned classes;
    bool b;
    UCHAR u8;
    signed char i8;
    SHORT i16;
    USHORT u16;
    LONG i32;
    ULONG u32;
    LONGLONG i64;
    ULONGLONG u64;
    float f;
    double d;
};

// Each getter is checked even after another has failed, and the trace names row and class.
// Floating answers are compared exactly, so a NaN can't be a row here: it would differ from
// itself.
void CheckGetters(const IVariant& v, const GetterRow& row, const char* kind)
{
    SCOPED_TRACE(std::string(row.name) + " in " + kind);
    EXPECT_EQ(v.GetBool(), row.b);
    EXPECT_EQ(v.GetUInt8(), row.u8);
    EXPECT_EQ(v.GetInt8(), row.i8);
    EXPECT_EQ(v.GetInt16(), row.i16);
    EXPECT_EQ(v.GetUInt16(), row.u16);
    EXPECT_EQ(v.GetInt32(), row.i32);
    EXPECT_EQ(v.GetUInt32(), row.u32);
    EXPECT_EQ(v.GetInt64(), row.i64);
    EXPECT_EQ(v.GetUInt64(), row.u64);
    EXPECT_EQ(v.GetFloat(), row.f);
    EXPECT_EQ(v.GetDouble(), row.d);
}

// The pattern of 64 set bits, which is also what -1 becomes as unsigned; -2 is therefore this
// value less one.
const ULONGLONG U64Max = std::numeric_limits<ULONGLONG>::max();

// The element is 1, so a getter that looked inside the array would answer 1, where the rows expect
// 0.
void SetArrayOfInt32(IVariant& v)
{
    VariantBase one;
    one.SetInt32(1);
    const IVariant* items[] = {&one};
    v.SetArrayOf(items, 1);
}
} // namespace

TEST(VariantGetters, ConvertEverySourceThroughEveryGetter)
{
    // Widening depends on the target: int8 -1 reads as 0x00FF in 16 unsigned bits but as
    // 4294967295 in 32. Halves round away from zero, so -2.5 gives -3; the narrow unsigned getters
    // wrap that to 253 and 65533, while the 32 and 64-bit ones stop at 0. Truth is taken before
    // rounding, which makes 0.49 true though it reads as 0. Buffer bytes are little-endian, 01 02
    // 03 being 0x030201 = 197121. Text is read up to the first character that doesn't fit, so "
    // -12abc" is -12 and 244 as a byte.
    const GetterRow rows[] = {
        {"empty", [](IVariant& v) { v.Clear(); }, All, false, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0.0},
        {"bool true", [](IVariant& v) { v.SetBool(true); }, All, true, 1, 1, 1, 1, 1, 1, 1, 1, 1.0f, 1.0},
        {"int8 -1", [](IVariant& v) { v.SetInt8(-1); }, All, true, 255, -1, -1, 0x00FF, -1, 4294967295u, -1,
         U64Max, -1.0f, -1.0},
        {"int16 -2", [](IVariant& v) { v.SetInt16(-2); }, All, true, 0xFE, -2, -2, 0xFFFE, -2, 0xFFFFFFFEu,
         -2, U64Max - 1, -2.0f, -2.0},
        {"uint32 max", [](IVariant& v) { v.SetUInt32(4294967295u); }, All, true, 255, -1, -1, 0xFFFF, -1,
         4294967295u, 4294967295LL, 4294967295u, 4294967296.0f, 4294967295.0},
        {"uint64 max", [](IVariant& v) { v.SetUInt64(U64Max); }, All, true, 255, -1, -1, 0xFFFF, -1,
         4294967295u, -1, U64Max, 18446744073709551616.0f, 18446744073709551616.0},
        {"double 2.5", [](IVariant& v) { v.SetDouble(2.5); }, All, true, 3, 3, 3, 3, 3, 3, 3, 3, 2.5f, 2.5},
        {"double -2.5", [](IVariant& v) { v.SetDouble(-2.5); }, All, true, 253, -3, -3, 65533, -3, 0, -3, 0,
         -2.5f, -2.5},
        {"float 0.49", [](IVariant& v) { v.SetFloat(0.49f); }, All, true, 0, 0, 0, 0, 0, 0, 0, 0, 0.49f,
         static_cast<double>(0.49f)},
        {"buffer 01 02 03",
         [](IVariant& v)
         {
             const UCHAR bytes[] = {1, 2, 3};
             v.SetBuffer(bytes, 3);
         },
         All, true, 1, 1, 0x0201, 0x0201, 0x030201, 0x030201, 0x030201, 0x030201, 197121.0f, 197121.0},
        {"string abc as a length", [](IVariant& v) { v.SetString("abc"); }, Base, true, 3, 3, 3, 3, 3, 3, 3,
         3, 3.0f, 3.0},
        {"string 42", [](IVariant& v) { v.SetString("42"); }, Ex | Fast, false, 42, 42, 42, 42, 42, 42, 42,
         42, 42.0f, 42.0},
        {"string TRUE", [](IVariant& v) { v.SetString("TRUE"); }, Ex | Fast, true, 0, 0, 0, 0, 0, 0, 0, 0,
         0.0f, 0.0},
        {"string ' -12abc'", [](IVariant& v) { v.SetString(" -12abc"); }, Ex | Fast, false, 244, -12, -12,
         65524, -12, 4294967284u, -12, U64Max - 11, -12.0f, -12.0},
        {"array [1] held packed", SetArrayOfInt32, Base | Ex, true, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0.0},
        {"array [1] held as contents", SetArrayOfInt32, Fast, false, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0.0},
    };
    for (const GetterRow& row : rows)
    {
        VariantBase base;
        VariantEx ex;
        VariantFast fast;
        row.set(base);
        row.set(ex);
        row.set(fast);
        // The same setter has filled each object; the bits skip the classes for which this row's
        // answers don't hold.
        if (row.classes & Base)
            CheckGetters(base, row, "VariantBase");
        if (row.classes & Ex)
            CheckGetters(ex, row, "VariantEx");
        if (row.classes & Fast)
            CheckGetters(fast, row, "VariantFast");
    }
}

TEST(VariantGetters, FloatingValuesBeyondTheTargetSaturateAndNaNReadsZero)
{
    VariantBase v;
    // Larger than the greatest value of each target tried here, float included, which is why that
    // getter gives infinity where the integers stop at their maximum.
    v.SetDouble(1e300);
    EXPECT_EQ(v.GetInt32(), 2147483647);
    EXPECT_EQ(v.GetUInt32(), 4294967295u);
    EXPECT_EQ(v.GetInt64(), std::numeric_limits<LONGLONG>::max());
    EXPECT_EQ(v.GetUInt64(), U64Max);
    EXPECT_TRUE(std::isinf(v.GetFloat()));
    v.SetDouble(-1e300);
    // Written as a subtraction because 2147483648 doesn't fit an int, so its negation would not
    // have the intended type.
    EXPECT_EQ(v.GetInt32(), -2147483647 - 1);
    EXPECT_EQ(v.GetUInt32(), 0u);
    EXPECT_EQ(v.GetInt64(), std::numeric_limits<LONGLONG>::min());
    v.SetDouble(std::nan(""));
    // NaN differs from zero and so counts as true, although its integer readings are 0.
    EXPECT_TRUE(v.GetBool());
    EXPECT_EQ(v.GetInt32(), 0);
    EXPECT_EQ(v.GetUInt64(), 0u);
    EXPECT_TRUE(std::isnan(v.GetFloat()));
}

TEST(VariantGetters, AShortBufferReadsMissingBytesAsZero)
{
    VariantBase v;
    const UCHAR byte = 0x80;
    v.SetBuffer(&byte, 1);
    // The seven bytes the buffer lacks count as zero above the one it has. For the same reason the
    // 16-bit reading is 128 and not negative: the top bit of 0x80 is not carried upwards.
    EXPECT_EQ(v.GetUInt64(), 0x80u);
    EXPECT_EQ(v.GetInt16(), 0x80);
}

TEST(VariantSetters, AnswerTheirTypeCodesAndKindsAnswerTheirTests)
{
    VariantFast v;
    EXPECT_EQ(v.GetType(), 0);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_FALSE(v.IsArray());
    // A value that was never set counts as a number, in keeping with its reading as 0.
    EXPECT_TRUE(v.IsNumeric());
    EXPECT_EQ(v.SetBool(true), 1);
    EXPECT_TRUE(v.IsNumeric());
    EXPECT_EQ(v.SetInt8(1), 2);
    EXPECT_EQ(v.SetUInt8(1), 3);
    EXPECT_EQ(v.SetInt16(1), 4);
    EXPECT_EQ(v.SetUInt16(1), 5);
    EXPECT_EQ(v.SetInt32(5), 6);
    EXPECT_EQ(v.SetUInt32(1), 7);
    EXPECT_EQ(v.SetFloat(1), 8);
    EXPECT_EQ(v.SetDouble(1), 9);
    EXPECT_EQ(v.SetInt64(1), 10);
    EXPECT_EQ(v.SetUInt64(1), 11);
    // A null source with a size is allowed and yields that many zero bytes, as the combined bytes
    // below show.
    EXPECT_EQ(v.SetBuffer(nullptr, 4), 14);
    EXPECT_FALSE(v.IsNumeric());
    ULONG size = 0;
    const auto* bytes = static_cast<const UCHAR*>(v.GetData(size));
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
    EXPECT_EQ(v.SetString(""), 15);
    EXPECT_FALSE(v.GetBool());
    // Even an empty string writes its NUL, giving 12 + 1 bytes.
    EXPECT_EQ(v.GetSerializedSize(), 13u);
    // The typed null settles which SetArray is called. A count of 0 makes an array without
    // elements, which is not the same as an empty value: its type is 16.
    v.SetArray(static_cast<const VariantFast*>(nullptr), 0);
    EXPECT_EQ(v.GetType(), 16);
    EXPECT_TRUE(v.IsArray());
    EXPECT_EQ(v.GetCount(), 0u);

    VariantBase b;
    b.SetArray(static_cast<const VariantBase*>(nullptr), 0);
    EXPECT_EQ(b.GetType(), 16);
    EXPECT_EQ(b.GetPayloadSize(), 0u);
    EXPECT_EQ(b.GetCount(), 0u);
}

TEST(VariantSetters, IsNegativeFollowsTheSignOfSignedAndFloatingKinds)
{
    // Negative zero is not below zero and NaN compares false, so neither counts as negative;
    // unsigned values with their top bit set don't either. The classes part at -0.3, which
    // VariantFast rounds to 0 before it looks at the sign.
    const struct
    {
        ValueSetter set;
        bool base;
        bool fast;
    } rows[] = {
        {[](IVariant& v) { v.SetInt8(-1); }, true, true},
        {[](IVariant& v) { v.SetInt64(-1); }, true, true},
        {[](IVariant& v) { v.SetDouble(-0.0); }, false, false},
        {[](IVariant& v) { v.SetDouble(std::nan("")); }, false, false},
        {[](IVariant& v) { v.SetUInt64(U64Max); }, false, false},
        {[](IVariant& v) { v.SetUInt32(4294967295u); }, false, false},
        // A VariantFast rounds to an integer first.
        {[](IVariant& v) { v.SetFloat(-0.3f); }, true, false},
        {[](IVariant& v) { v.SetString("-5"); }, false, false},
    };
    for (const auto& row : rows)
    {
        VariantBase base;
        VariantFast fast;
        row.set(base);
        row.set(fast);
        EXPECT_EQ(base.IsNegative(), row.base) << base.GetType();
        EXPECT_EQ(fast.IsNegative(), row.fast) << fast.GetType();
    }
}

namespace
{
// Two setters and the exact result of comparing the first value with the second: -1, 0 or 1, not
// just any number of that sign.
struct OrderRow
{
    const char* name;
    ValueSetter a;
    ValueSetter b;
    LONG compare;
};

// Swapping the operands must negate the answer, which catches an order that favours its left side.
// A row with 0 must give 0 both ways, and IsLess has to agree with Compare.
template <class V> void CheckOrder(const OrderRow& row)
{
    V a;
    V b;
    row.a(a);
    row.b(b);
    SCOPED_TRACE(row.name);
    EXPECT_EQ(a.Compare(b), row.compare);
    EXPECT_EQ(b.Compare(a), -row.compare);
    EXPECT_EQ(a.IsLess(b), row.compare < 0);
}

ValueSetter Int32(LONG x)
{
    return [x](IVariant& v) { v.SetInt32(x); };
}

// The setter keeps its own copy of the numbers. The items get their full count before any address
// is taken, since growing the vector afterwards would leave the pointers dangling.
ValueSetter Int32Array(std::vector<LONG> xs)
{
    return [xs](IVariant& v)
    {
        std::vector<VariantBase> items(xs.size());
        std::vector<const IVariant*> pointers;
        for (std::size_t i = 0; i < xs.size(); ++i)
        {
            items[i].SetInt32(xs[i]);
            pointers.push_back(&items[i]);
        }
        v.SetArrayOf(pointers.data(), static_cast<ULONG>(xs.size()));
    };
}

ValueSetter BufferBytes(std::vector<UCHAR> bytes)
{
    return [bytes](IVariant& v) { v.SetBuffer(bytes.data(), static_cast<ULONG>(bytes.size())); };
}

// Holds the pointer and not the characters, so the text must outlive the setter; the rows pass
// literals.
ValueSetter Text(const char* text)
{
    return [text](IVariant& v) { v.SetString(text); };
}

// An int32 inside depth arrays, each array the only element of the next. A VariantFast is built
// from handles, as code builds one, so that only its own walks meet the nesting.
ValueSetter NestedInt32(LONG x, unsigned depth)
{
    return [x, depth](IVariant& v)
    {
        // Assigning a deep VariantBase to a VariantFast would cut it at the nesting limit, so the
        // handles are wrapped directly. Depth 0 leaves the plain number.
        if (auto* fast = dynamic_cast<VariantFast*>(&v))
        {
            VariantFast value(x);
            for (unsigned i = 0; i < depth; ++i)
                value = VariantFast(&value, 1);
            *fast = value;
            return;
        }
        VariantBase value;
        value.SetInt32(x);
        // Each pass packs the previous value as the single element of a new array, adding a
        // 12-byte header: depth 640 holds 16 + 640 * 12 = 7696 bytes as a record.
        for (unsigned i = 0; i < depth; ++i)
        {
            VariantBase outer;
            outer.SetArray(&value, 1);
            value = outer;
        }
        v.Assign(value);
    };
}

// Rows at this depth and one beyond it stand on either side of the boundary.
constexpr unsigned NestingLimit = VariantRecord::MaxNesting;
} // namespace

TEST(VariantOrder, VariantBaseOrdersAcrossTypeCodes)
{
    // Integers of different signedness compare by value: as unsigned, -1 would come after 0. Nor
    // can the comparison go through double, where 2^63 - 1 and 2^63 + 1 both round to 2^63 and
    // would look equal. Buffers and strings are ordered by length before content, so "b" precedes
    // "ab", whereas arrays go by their first differing element and [2] follows [1, 5].
    const OrderRow rows[] = {
        {"int64 -1 before uint64 0", [](IVariant& v) { v.SetInt64(-1); }, [](IVariant& v) { v.SetUInt64(0); },
         -1},
        {"float 1e30 after the largest uint64", [](IVariant& v) { v.SetFloat(1e30f); },
         [](IVariant& v) { v.SetUInt64(U64Max); }, 1},
        {"int32 5 before double 5.5", Int32(5), [](IVariant& v) { v.SetDouble(5.5); }, -1},
        {"double -5.5 before int64 -5", [](IVariant& v) { v.SetDouble(-5.5); },
         [](IVariant& v) { v.SetInt64(-5); }, -1},
        {"int64 max before uint64 2^63 + 1",
         [](IVariant& v) { v.SetInt64(std::numeric_limits<LONGLONG>::max()); },
         [](IVariant& v) { v.SetUInt64(0x8000000000000001ull); }, -1},
        {"empty before int32 0", [](IVariant& v) { v.Clear(); }, Int32(0), -1},
        {"two empties", [](IVariant& v) { v.Clear(); }, [](IVariant& v) { v.Clear(); }, 0},
        {"NaN neither before nor after", [](IVariant& v) { v.SetDouble(std::nan("")); },
         [](IVariant& v) { v.SetDouble(1); }, 0},
        {"0.0 and -0.0", [](IVariant& v) { v.SetDouble(0.0); }, [](IVariant& v) { v.SetDouble(-0.0); }, 0},
        {"buffers by size first", BufferBytes({0xFF, 0xFF}), BufferBytes({0, 0, 0}), -1},
        {"buffers then by unsigned bytes", BufferBytes({0x01, 0x80}), BufferBytes({0x01, 0x81}), -1},
        {"strings by length first", Text("b"), Text("ab"), -1},
        {"arrays by element", Int32Array({1, 2}), Int32Array({1, 3}), -1},
        {"an array that runs out first", Int32Array({1, 2}), Int32Array({1, 2, 0}), -1},
        {"the first differing element decides", Int32Array({2}), Int32Array({1, 5}), 1},
    };
    for (const OrderRow& row : rows)
        CheckOrder<VariantBase>(row);
}

TEST(VariantOrder, VariantExComparesDifferentCodesByValueAndStringsAsText)
{
    // Two rules are the reverse of VariantBase's: strings follow text order, putting "ab" before
    // "b", and arrays go by count first, putting [9] before [1, 2]. Text against a number is read
    // as a number, so "7" follows 6.
    const OrderRow rows[] = {
        {"empty first", [](IVariant& v) { v.Clear(); }, Int32(-5), -1},
        {"int32 2 before double 2.5", Int32(2), [](IVariant& v) { v.SetDouble(2.5); }, -1},
        {"int64 -1 before uint64 0", [](IVariant& v) { v.SetInt64(-1); }, [](IVariant& v) { v.SetUInt64(0); },
         -1},
        {"strings as the C library compares them", Text("ab"), Text("b"), -1},
        {"a string against a number by its value", Text("7"), Int32(6), 1},
        {"NaN", [](IVariant& v) { v.SetDouble(std::nan("")); }, Int32(0), 0},
        {"arrays shorter first", Int32Array({9}), Int32Array({1, 2}), -1},
        {"arrays by element", Int32Array({1, 2}), Int32Array({1, 3}), -1},
        {"equal arrays", Int32Array({1, 2}), Int32Array({1, 2}), 0},
    };
    for (const OrderRow& row : rows)
        CheckOrder<VariantEx>(row);
}

TEST(VariantOrder, ArraysAreReadNoDeeperThanARecordMayNest)
{
    // At 64 arrays the innermost numbers still decide. One level more and they are not reached, so
    // 1 and 2 compare equal, which also keeps the walk bounded at 640 levels. Against a scalar the
    // outermost level is enough, whatever lies inside.
    const OrderRow rows[] = {
        {"a difference at the limit decides", NestedInt32(1, NestingLimit), NestedInt32(2, NestingLimit), -1},
        {"a difference beyond the limit is not read", NestedInt32(1, NestingLimit + 1),
         NestedInt32(2, NestingLimit + 1), 0},
        {"far beyond the limit", NestedInt32(2, 10 * NestingLimit), NestedInt32(1, 10 * NestingLimit), 0},
        {"a deep array against a scalar", NestedInt32(1, 10 * NestingLimit), Int32(-1), 1},
    };
    for (const OrderRow& row : rows)
    {
        CheckOrder<VariantBase>(row);
        CheckOrder<VariantEx>(row);
        CheckOrder<VariantFast>(row);
    }
}

TEST(VariantOrder, EqualArraysNestedToTheLimitAreComparedOnceAtEachLevel)
{
    // Each level used to compare its elements both ways, twice the work per level.
    const OrderRow equal{"equal arrays nested to the limit", NestedInt32(5, NestingLimit),
                         NestedInt32(5, NestingLimit), 0};
    // Two comparisons per level would make 2^64 at the bottom of 64 levels, so such a walk shows
    // as a test that doesn't finish and not as a wrong answer.
    CheckOrder<VariantBase>(equal);
    CheckOrder<VariantEx>(equal);
    CheckOrder<VariantFast>(equal);
}

TEST(VariantOrder, VariantFastPutsEmptyFirstAndArraysLast)
{
    // The kind outranks the value: 1e300 comes before an array that has no elements at all.
    // Between arrays the order is by element, and the one that runs out first comes first.
    const OrderRow rows[] = {
        {"empty before int32 0", [](IVariant& v) { v.Clear(); }, Int32(0), -1},
        {"a scalar before any array", [](IVariant& v) { v.SetDouble(1e300); }, Int32Array({}), -1},
        {"[1, 2] before [1, 2, 0]", Int32Array({1, 2}), Int32Array({1, 2, 0}), -1},
        {"int32 2 before double 2.5", Int32(2), [](IVariant& v) { v.SetDouble(2.5); }, -1},
        {"[1, 2] before [1, 3]", Int32Array({1, 2}), Int32Array({1, 3}), -1},
        {"two empty arrays", Int32Array({}), Int32Array({}), 0},
    };
    for (const OrderRow& row : rows)
        CheckOrder<VariantFast>(row);
}

TEST(VariantEquality, SameCodeAndSameValue)
{
    // Equality is stricter than order. The type codes must match, so int32 1 and uint32 1 differ,
    // and NaN is not even equal to NaN, although Compare answers 0 for NaN against 1. The two
    // zeros are equal because values are compared, not bits.
    const struct
    {
        const char* name;
        ValueSetter a;
        ValueSetter b;
        bool equal;
    } rows[] = {
        {"NaN is never equal", [](IVariant& v) { v.SetDouble(std::nan("")); },
         [](IVariant& v) { v.SetDouble(std::nan("")); }, false},
        {"0.0 equals -0.0", [](IVariant& v) { v.SetFloat(0.0f); }, [](IVariant& v) { v.SetFloat(-0.0f); },
         true},
        {"int32 1 and uint32 1 differ", Int32(1), [](IVariant& v) { v.SetUInt32(1); }, false},
        {"two empties", [](IVariant& v) { v.Clear(); }, [](IVariant& v) { v.Clear(); }, true},
        {"buffers by their bytes", BufferBytes({1, 2}), BufferBytes({1, 2}), true},
        {"buffers that differ", BufferBytes({1, 2}), BufferBytes({1, 3}), false},
        {"strings", Text("x"), Text("x"), true},
        {"arrays by their elements", Int32Array({1, 2}), Int32Array({1, 2}), true},
        {"arrays that differ", Int32Array({1, 2}), Int32Array({1}), false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        VariantBase a;
        VariantBase b;
        VariantFast c;
        VariantFast d;
        row.a(a);
        row.b(b);
        row.a(c);
        row.b(d);
        EXPECT_EQ(a.Equals(b), row.equal);
        EXPECT_EQ(c.Equals(d), row.equal);
    }
}

TEST(VariantEquality, VariantFastReadsArraysNoDeeperThanARecordMayNest)
{
    // The kind of an element is still compared at the limit, so a number there differs from a
    // further array. What that further array holds is not read, and values that differ just beyond
    // the limit therefore count as equal.
    const struct
    {
        const char* name;
        ValueSetter a;
        ValueSetter b;
        bool equal;
    } rows[] = {
        {"a difference at the limit", NestedInt32(1, NestingLimit), NestedInt32(2, NestingLimit), false},
        {"the same value at the limit", NestedInt32(1, NestingLimit), NestedInt32(1, NestingLimit), true},
        {"a value against an array at the limit", NestedInt32(1, NestingLimit),
         NestedInt32(1, NestingLimit + 1), false},
        {"a difference beyond the limit is not read", NestedInt32(1, NestingLimit + 1),
         NestedInt32(2, NestingLimit + 1), true},
        {"far beyond the limit", NestedInt32(2, 10 * NestingLimit), NestedInt32(1, 10 * NestingLimit), true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        VariantFast a;
        VariantFast b;
        row.a(a);
        row.b(b);
        EXPECT_EQ(a.Equals(b), row.equal);
        EXPECT_EQ(b.Equals(a), row.equal);
    }
}

// Items passed by value are walked in steps of their own class, which may be larger than its base.
template <class V> void ExpectAnArrayOfTwoItemsByValue()
{
    // The two items differ in kind and length, so a walk with the wrong step would not find the
    // second one intact.
    V items[2];
    items[0].SetInt32(7);
    items[1].SetString("second");
    V array;
    array.SetArray(items, 2);
    ASSERT_EQ(array.GetCount(), 2u);
    V out;
    EXPECT_EQ(array.GetAt(0, out), 0);
    EXPECT_EQ(out.GetInt32(), 7);
    EXPECT_EQ(array.GetAt(1, out), 0);
    EXPECT_STREQ(out.GetString(), "second");
}

TEST(VariantArrays, TakeItemsPassedByValueOneByOne)
{
    ExpectAnArrayOfTwoItemsByValue<VariantBase>();
    ExpectAnArrayOfTwoItemsByValue<VariantEx>();
    ExpectAnArrayOfTwoItemsByValue<VariantFast>();
}

TEST(VariantArrays, PackElementRecordsAndFetchThem)
{
    VariantBase one;
    one.SetInt32(1);
    VariantBase x;
    x.SetString("x");
    // The items are of the base class while the array is a VariantEx, so elements need not have
    // the class of their container.
    const VariantBase* items[] = {&one, &x};
    VariantEx array;
    array.SetArray(items, 2);
    EXPECT_EQ(array.GetCount(), 2u);
    // The payload counts the element records, 12 + 4 for the number and 12 + 2 for "x" with its
    // NUL, but not the array's own header.
    EXPECT_EQ(array.GetPayloadSize(), 16u + 14u);

    VariantEx out;
    EXPECT_EQ(array.GetAt(1, out), 0);
    EXPECT_STREQ(out.GetString(), "x");
    EXPECT_EQ(array.GetAt(2, out), -1);
    // An index past the end clears the destination, so a stale element can't be mistaken for a
    // fetched one.
    EXPECT_TRUE(out.IsEmpty());

    // The array itself can be the destination of its own element.
    EXPECT_EQ(array.GetAt(0, array), 0);
    // This holds only if the element is taken out before the destination's old payload is let go,
    // since here they are the same object.
    EXPECT_EQ(array.GetInt32(), 1);
}

TEST(VariantArrays, VariantFastElementsShareContentsAndMissingOnesReadEmpty)
{
    VariantFast v;
    VariantFast value;
    value.SetString("s");
    // Setting index 3 of an empty value makes it an array of four in which 0 to 2 are missing.
    // Fetching one of those fails like an index past the end, and clears the destination too,
    // although the count includes it.
    EXPECT_EQ(v.SetAt(3, value), 0);
    EXPECT_EQ(v.GetCount(), 4u);
    VariantFast out;
    out.SetInt32(9);
    EXPECT_EQ(v.GetAt(1, out), E_INVALIDARG);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(v.GetAt(3, out), 0);
    // The same pointer on both sides: storing and fetching an element passes on its contents
    // without copying them.
    EXPECT_EQ(out.GetContents().Get(), value.GetContents().Get());
    EXPECT_EQ(v.GetAt(4, out), E_INVALIDARG);

    VariantFast scalar;
    scalar.SetInt32(1);
    EXPECT_EQ(scalar.GetAt(0, out), E_INVALIDARG);
    EXPECT_TRUE(out.IsEmpty());
}

TEST(VariantArrays, GetRangeCopiesARunOfElements)
{
    std::vector<VariantFast> items(5);
    for (LONG i = 0; i < 5; ++i)
        items[i].SetInt32(i * 10);
    const VariantFast v(items.data(), 5);
    QV::Array<VariantFast> out;
    EXPECT_EQ(v.GetRange(out, 1, 2), 0);
    ASSERT_EQ(out.GetCount(), 2u);
    EXPECT_EQ(out.GetAt(1)->GetInt32(), 20);
    // Start plus count would wrap in 32 bits, 3 + 0xFFFFFFFF giving 2, so the count has to be
    // limited by what is left: elements 3 and 4.
    EXPECT_EQ(v.GetRange(out, 3, 0xFFFFFFFFu), 0);
    EXPECT_EQ(out.GetCount(), 2u);
    EXPECT_EQ(v.GetRange(out, 2, 100), 0);
    EXPECT_EQ(out.GetCount(), 3u);
    // A start at the end is no error code but answers 1, and the elements of the previous call are
    // removed from the destination.
    EXPECT_EQ(v.GetRange(out, 5, 1), 1);
    EXPECT_EQ(out.GetCount(), 0u);

    FixedCountArray<VariantFast, 2> pair;
    // Five elements are asked for with a destination declared for 2; the call still answers 0 and
    // the second slot holds element 1.
    EXPECT_EQ(v.GetRange(pair, 0, 5), 0);
    EXPECT_EQ(pair.GetAt(1)->GetInt32(), 10);
}

TEST(VariantArrays, ADamagedPayloadEndsTheWalkInsideThePayload)
{
    // Element records whose size fields lie: beyond the payload, below a header, wrapping.
    const ULONG lies[] = {0xFFFFFFF0u, 5, 0, 13 + 12};
    for (const ULONG lie : lies)
    {
        // A sound first element: size 13, encoding 1, type int8 and value 7. The 12 bytes after it
        // take a second header, whose true size would be 12.
        UCHAR payload[13 + 12] = {13, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 7};
        // Of the false sizes, 25 is more than the 12 bytes left, 5 can't hold a header, and 0
        // would keep a walk on the same spot forever.
        std::memcpy(payload + 13, &lie, 4);
        std::memcpy(payload + 17, "\x01\0\0\0\x00\0\0\0", 8);
        UCHAR record[12 + sizeof payload] = {12 + sizeof payload, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0};
        std::memcpy(record + 12, payload, sizeof payload);
        VariantBase v;
        ASSERT_EQ(v.Deserialize(record, sizeof record), S_OK);
        // The outer record is accepted because its own size is right. Counting stops at the
        // damaged element, and the one before it stays readable.
        EXPECT_EQ(v.GetCount(), 1u) << lie;
        VariantBase out;
        EXPECT_EQ(v.GetAt(0, out), 0);
        EXPECT_EQ(out.GetInt8(), 7);
        EXPECT_EQ(v.GetAt(1, out), -1);
        EXPECT_TRUE(out.IsEmpty());
    }
}

TEST(VariantCopies, AVariantFastCopyIsIsolatedFromLaterWrites)
{
    VariantFast first;
    EXPECT_EQ(first.SetInt32(5), 6);
    VariantFast copy(first);
    // Copying takes another hold on the same contents; the write that follows has to give the copy
    // contents of its own, or the first would read 7 as well.
    EXPECT_EQ(copy.GetContents().Get(), first.GetContents().Get());
    copy.SetInt32(7);
    EXPECT_EQ(first.GetInt32(), 5);
    EXPECT_EQ(copy.GetInt32(), 7);
    // Held by first alone, and by the pointer that asks.
    EXPECT_EQ(first.GetContents()->GetRefCount(), 2);
}

TEST(VariantCopies, SetAtOnASharedArrayLeavesTheOtherHolderUnchanged)
{
    VariantFast a;
    a.SetAt(0, VariantFast(1));
    a.SetAt(1, VariantFast(2));
    const VariantFast b = a;
    // The array is held by two values here, so this write must go to a separate array for a.
    a.SetAt(1, VariantFast(20));
    EXPECT_EQ(b.GetAt(1).GetInt32(), 2);
    EXPECT_EQ(a.GetAt(1).GetInt32(), 20);
    // Just the array level is separated: an element that was not written is still shared by both.
    EXPECT_EQ(a.GetAt(0).GetContents().Get(), b.GetAt(0).GetContents().Get());
}

TEST(VariantCopies, AVariantFastTakesAnAssignedArrayNoDeeperThanARecordMayNest)
{
    // Assigning from a packed value builds the tree of contents level by level and stops at the
    // limit. The rows are the last depth kept whole, the first that loses its number, and one far
    // beyond.
    const struct
    {
        unsigned depth;
        bool innermostKept;
    } rows[] = {{NestingLimit, true}, {NestingLimit + 1, false}, {10 * NestingLimit, false}};
    for (const auto& row : rows)
    {
        VariantBase base;
        VariantEx extended;
        NestedInt32(7, row.depth)(base);
        NestedInt32(7, row.depth)(extended);
        for (const IVariant* source :
             {static_cast<const IVariant*>(&base), static_cast<const IVariant*>(&extended)})
        {
            SCOPED_TRACE(testing::Message()
                         << row.depth << (source == &base ? " from VariantBase" : " from VariantEx"));
            VariantFast fast;
            EXPECT_EQ(fast.Assign(*source), VariantType::Array);
            VariantFast level = fast;
            // After 64 steps the walk stands on the number when the depth was 64. One level deeper
            // it stands on the innermost array, whose single element is counted but can't be
            // fetched.
            for (unsigned i = 0; i < NestingLimit; ++i)
            {
                ASSERT_EQ(level.GetCount(), 1u) << i;
                level = level.GetAt(0);
            }
            if (row.innermostKept)
            {
                EXPECT_EQ(level.GetType(), VariantType::Int32);
                EXPECT_EQ(level.GetInt32(), 7);
                continue;
            }
            ASSERT_TRUE(level.IsArray());
            EXPECT_EQ(level.GetCount(), 1u) << "the element stays, as a missing one";
            VariantFast beyond;
            EXPECT_EQ(level.GetAt(0, beyond), E_INVALIDARG);
            EXPECT_TRUE(beyond.IsEmpty());
        }
    }
}

TEST(VariantCopies, VariantExCopiesShareThePayloadUntilOneIsSet)
{
    VariantEx a;
    a.SetString("shared");
    VariantEx b(a);
    // Sharing can be seen by the buffer's address. Setting b must then give it a new buffer,
    // because writing into this one would change a.
    EXPECT_EQ(a.GetBuffer().Get(), b.GetBuffer().Get());
    b.SetString("other");
    EXPECT_STREQ(a.GetString(), "shared");
    // Built from the base class the payload is copied, not shared.
    const VariantEx c(static_cast<const VariantBase&>(a));
    // A different address with an equal value is what tells a copied payload from a shared one.
    EXPECT_NE(c.GetBuffer().Get(), a.GetBuffer().Get());
    EXPECT_TRUE(c.Equals(a));
}

TEST(VariantCopies, AssigningAnEmptyValueDropsTheContentsWithoutTouchingSharedOnes)
{
    VariantFast a;
    a.SetString("kept");
    VariantFast b(a);
    // The source is of another class and empty, so b has to let go of its hold and not clear the
    // contents, which a still uses.
    b.Assign(VariantEx());
    EXPECT_EQ(b.GetType(), 0);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_STREQ(a.GetString(), "kept");
}

TEST(VariantCopies, EveryImplementationCopiesEveryOther)
{
    VariantFast element;
    element.SetString("e");
    VariantFast source;
    // Index 0 is left missing on purpose: it has to come through the packed forms of the other two
    // classes and still compare equal to the original.
    source.SetAt(1, element);
    VariantBase base;
    base.Assign(source);
    VariantEx ex;
    ex.Assign(base);
    VariantFast back;
    back.Assign(ex);
    EXPECT_TRUE(back.Equals(source));
    EXPECT_EQ(back.GetCount(), 2u);
    EXPECT_STREQ(back.GetAt(1).GetString(), "e");
}

TEST(VariantCopies, GetBufferServesOnlyBuffersAndStrings)
{
    VariantEx v;
    v.SetInt32(1);
    try
    {
        v.GetBuffer();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        // The message itself is checked here, so rewording it in the class breaks this test.
        EXPECT_NE(std::string(error.what()).find("QV::VariantEx::GetBuffer"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("Line 483"), std::string::npos);
    }
    // A refused request leaves the number as it was.
    EXPECT_EQ(v.GetInt32(), 1);
}

TEST(VariantCopies, SerializeIntoANullBufferMakesOneAsLongAsTheRecord)
{
    VariantFast v;
    v.SetString("abc");
    IBufferRCPtr buffer;
    // A null pointer is filled with a new buffer of 12 + 4 bytes.
    EXPECT_EQ(v.SerializeTo(buffer, 0), 16);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->GetSize(), 16u);
    // The buffer exists now and is too short, so it grows to 20 + 16 = 36. The answer is the
    // length of the record, not the position where it ends.
    EXPECT_EQ(v.SerializeTo(buffer, 20), 16);
    EXPECT_EQ(buffer->GetSize(), 36u);
    VariantFast back;
    EXPECT_EQ(back.Deserialize(static_cast<const UCHAR*>(buffer->GetData()) + 20, 16), S_OK);
    EXPECT_TRUE(back.Equals(v));
}

TEST(VariantThreads, ReadersOfSharedContentsWhileAWriterReplacesItsOwn)
{
    VariantFast shared;
    for (ULONG i = 0; i < 8; ++i)
    {
        VariantFast text;
        text.SetString("value");
        shared.SetAt(i, text);
    }
    constexpr int Readers = 4;
    // The elements of this vector hold the same contents, so the threads meet on one reference
    // count and one set of elements.
    std::vector<VariantFast> copies(Readers, shared);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < Readers; ++r)
        threads.emplace_back(
            [&, r]
            {
                // A holder private to the thread. Holders may be used on different threads at once
                // as long as no thread writes to a holder that another one reads.
                VariantFast mine = copies[r];
                for (int n = 0; n < 2000; ++n)
                {
                    VariantFast element;
                    mine.GetAt(static_cast<ULONG>(n % 8), element);
                    // Reading the same shared element both as text and as a number must not
                    // disturb either answer; "value" has no digits and reads as 0.
                    if (std::strcmp(element.GetString(), "value") != 0 || element.GetInt32() != 0)
                        ++mismatches;
                    VariantFast again = mine;
                    if (!again.Equals(copies[r]))
                        ++mismatches;
                }
            });
    threads.emplace_back(
        [&]
        {
            VariantFast writer = shared;
            for (int n = 0; n < 2000; ++n)
            {
                // The array is shared at this point, so the write separates it first. Assigning
                // the shared value again drops the private one, and each round repeats the split
                // while the others read.
                writer.SetAt(static_cast<ULONG>(n % 8), VariantFast(n));
                writer = shared;
            }
        });
    // The count and the shared value are final once the threads have ended.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_STREQ(shared.GetAt(7).GetString(), "value");
}

TEST(VariantContents, ComeFromTheirPoolAndAreNeverCloned)
{
    VariantFast v;
    v.SetInt32(1);
    // A plain pointer adds no reference, so Clear really gives the slot back. It is kept for its
    // address alone and not read through afterwards.
    const LVariantContents* first = v.GetContents().Get();
    EXPECT_THROW(v.GetContents()->CreateCopy(), std::logic_error);
    v.Clear();
    v.SetInt32(2);
    // The slot just given back is the one handed out next.
    EXPECT_EQ(v.GetContents().Get(), first);
    EXPECT_EQ(v.GetInt32(), 2);
}

TEST(VariantArrays, SetArrayOfReplacesTheWholeValue)
{
    VariantFast v;
    // Starting with five elements would expose leftovers, should the new array be written over the
    // old one instead of replacing it.
    for (ULONG i = 0; i < 5; ++i)
        v.SetAt(i, VariantFast(static_cast<LONG>(i)));
    VariantBase a;
    a.SetInt32(10);
    VariantEx b;
    b.SetString("b");
    const IVariant* items[] = {&a, &b};
    EXPECT_EQ(v.SetArrayOf(items, 2), 16);
    EXPECT_EQ(v.GetCount(), 2u);
    EXPECT_STREQ(v.GetAt(1).GetString(), "b");
    // With a count of 0 the pointers don't matter and the value becomes an array without elements;
    // it keeps type 16 and is not cleared.
    EXPECT_EQ(v.SetArrayOf(items, 0), 16);
    EXPECT_EQ(v.GetCount(), 0u);
    EXPECT_TRUE(v.IsArray());
}

TEST(VariantArrays, AppendItemsSharesTheItemsAndLeavesOtherHoldersAlone)
{
    QV::Array<VariantFast> items;
    items.Add(VariantFast(1));
    items.Add(VariantFast(2));
    VariantFast v;
    // Appending nothing to an empty value still turns it into an array. The answers here are one
    // more than the count before the call: 1 and 1 from none, 3 from two.
    EXPECT_EQ(v.AppendItems(QV::Array<VariantFast>()), 1);
    EXPECT_TRUE(v.IsArray());
    EXPECT_EQ(v.AppendItems(items), 1);
    const VariantFast before = v;
    EXPECT_EQ(v.AppendItems(items), 3);
    EXPECT_EQ(v.GetCount(), 4u);
    // This holder was taken before the second append and must keep its two elements.
    EXPECT_EQ(before.GetCount(), 2u);
    EXPECT_EQ(v.GetAt(3).GetContents().Get(), items.GetAt(1)->GetContents().Get());
    VariantFast scalar(7);
    // A scalar is not turned into an array: the call is refused and the 7 stays.
    EXPECT_EQ(scalar.AppendItems(items), E_INVALIDARG);
    EXPECT_EQ(scalar.GetInt32(), 7);
}

namespace
{
// Makes and copies string variants, each through the pools of contents and values.
void CopyStringVariants(int rounds)
{
    // Each round makes two strings and one shared copy and drops them at its end, so slots go back
    // to the pools and come out again throughout.
    for (int i = 0; i < rounds; ++i)
    {
        VariantFast text;
        text.SetString(std::to_string(i).c_str());
        VariantFast copy;
        copy.SetString(text.GetString());
        VariantFast shared(copy);
    }
}

// Copies variants on a thread of a simulated program, or of none for a null one.
std::thread CopyingThread(platform::Process* process, int rounds)
{
    // Only the pointer is captured, so a program has to outlive its threads; the test joins the
    // host's threads before it destroys the host.
    return std::thread(
        [process, rounds]
        {
            if (process == nullptr)
            {
                CopyStringVariants(rounds);
                return;
            }
            // The scope needs a name so that it lasts until the copying is done; an unnamed one
            // would end on this line.
            win32::ProcessScope in(*process);
            CopyStringVariants(rounds);
        });
}
} // namespace

// On the platform each program has its own pools; on the simulated machine, programs share the
// library's one copy, whose lock must then wake a thread of any of them, as a host that looked
// for devices first and a panel that started after it, and go on working once the host has gone.
TEST(VariantPoolsDeathTest, ServeThreadsOfEverySimulatedProgramAndOfNone)
{
    // In this style the child process starts by running the test binary again, not as a bare fork,
    // so threads of the parent can't leave locks held in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in a child process and leaves through _Exit(0), because the detached timer
    // thread is still asleep. Should a thread hang, the timer ends the child with 3 and the
    // expected code 0 is not met.
    EXPECT_EXIT(
        {
            // A lock that cannot wake its waiter hangs: a fresh program ends rather than wait forever.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::minutes(2));
                std::_Exit(3);
            }).detach();
            constexpr int kRounds = 4000;
            auto host = std::make_unique<platform::Process>(platform::Bitness::Bits32);
            platform::Process panel(platform::Bitness::Bits32);
            {
                win32::ProcessScope in(*host);
                CopyStringVariants(1);
            }
            std::vector<std::thread> hostThreads;
            std::vector<std::thread> others;
            for (int i = 0; i < 2; ++i)
            {
                // Two threads each for the host, for no program and for the panel compete for the
                // pools. The last two kinds run twice the rounds, so that they tend to be still at
                // work when the host is destroyed; two more threads then start without it.
                hostThreads.push_back(CopyingThread(host.get(), kRounds));
                others.push_back(CopyingThread(nullptr, 2 * kRounds));
                others.push_back(CopyingThread(&panel, 2 * kRounds));
            }
            for (std::thread& thread : hostThreads)
                thread.join();
            host.reset();
            others.push_back(CopyingThread(nullptr, kRounds));
            others.push_back(CopyingThread(&panel, kRounds));
            for (std::thread& thread : others)
                thread.join();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}
