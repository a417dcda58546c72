/*
 * Pins the byte form of a variant from both sides: values set through the common interface must
 * serialize to literal bytes, and records built by hand, sound or damaged, must be read or refused
 * with a known state left behind. Small helpers assemble the expected bytes without the library's
 * writer, so an error shared by writer and reader would still show. The tests hold VariantBase to
 * checking the outer record and VariantFast to checking the whole tree before it gives up its old
 * value. A round trip of random nested values through the three classes then covers combinations
 * the fixed rows leave out.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/VariantRecord.h"

#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace QV;

namespace
{
using Bytes = std::vector<UCHAR>;

// Shifting gives little-endian bytes whatever the byte order of the host: 37 becomes 25 00 00 00
// in hex.
Bytes U32(ULONG value)
{
    return {static_cast<UCHAR>(value), static_cast<UCHAR>(value >> 8), static_cast<UCHAR>(value >> 16),
            static_cast<UCHAR>(value >> 24)};
}

// The total is written as given and never computed from the payload, which lets a row declare a
// false size. A truthful total is 12 plus the payload, so 13 for a one-byte value.
Bytes RecordBytes(ULONG total, ULONG encoding, ULONG type, const Bytes& payload = {})
{
    Bytes bytes = U32(total);
    for (const Bytes& part : {U32(encoding), U32(type), payload})
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// Used for arrays, whose elements follow the header back to back. The outer header's total must
// already count them: 12 + 13 + 12 = 37 for an int8 and an empty value.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// A wrong count from Serialize is reported without ending the test, so the caller still compares
// the bytes and shows where they differ.
Bytes Written(const IVariant& v)
{
    Bytes bytes(v.GetSerializedSize());
    const LONG written = v.Serialize(bytes.data(), static_cast<ULONG>(bytes.size()));
    EXPECT_EQ(written, static_cast<LONG>(bytes.size()));
    return bytes;
}

using ValueSetter = std::function<void(IVariant&)>;
} // namespace

TEST(VariantRecord, EveryImplementationWritesTheGoldenRecords)
{
    // The bytes follow from the values: -2 in two's complement is FE FF FF FF, giving a total of
    // 12 + 4 = 16, and the bits of 1.0 are 3FF0000000000000, so F0 3F come last. A string counts
    // its closing NUL, hence 15 for two letters.
    const struct
    {
        const char* name;
        ValueSetter set;
        Bytes record;
    } rows[] = {
        {"empty", [](IVariant& v) { v.Clear(); }, RecordBytes(12, 1, 0)},
        {"int32 -2", [](IVariant& v) { v.SetInt32(-2); }, RecordBytes(16, 1, 6, {0xFE, 0xFF, 0xFF, 0xFF})},
        {"string ab", [](IVariant& v) { v.SetString("ab"); }, RecordBytes(15, 1, 15, {0x61, 0x62, 0x00})},
        {"buffer of size 0", [](IVariant& v) { v.SetBuffer(nullptr, 0); }, RecordBytes(12, 1, 14)},
        {"bool", [](IVariant& v) { v.SetBool(true); }, RecordBytes(13, 1, 1, {1})},
        {"double 1.0", [](IVariant& v) { v.SetDouble(1.0); },
         RecordBytes(20, 1, 9, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        {"array of int8 5 and empty",
         [](IVariant& v)
         {
             VariantBase five;
             five.SetInt8(5);
             const VariantBase empty;
             // The items and this list of pointers are gone when the setter returns, yet the
             // record is written later, so SetArrayOf has to take over the values and not the
             // pointers.
             const IVariant* items[] = {&five, &empty};
             v.SetArrayOf(items, 2);
         },
         Concat({RecordBytes(37, 1, 16), RecordBytes(13, 1, 2, {5}), RecordBytes(12, 1, 0)})},
        {"empty array", [](IVariant& v) { v.SetArrayOf(nullptr, 0); }, RecordBytes(12, 1, 16)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        VariantBase base;
        VariantEx ex;
        VariantFast fast;
        row.set(base);
        row.set(ex);
        row.set(fast);
        EXPECT_EQ(Written(base), row.record);
        EXPECT_EQ(Written(ex), row.record);
        EXPECT_EQ(Written(fast), row.record);
    }
}

TEST(VariantRecord, SerializeNeedsRoomForTheWholeRecordAndWritesNothingOtherwise)
{
    VariantBase v;
    v.SetString("abc");
    // "abc" and its NUL make 4 bytes, so the whole record is 16 and a room of 15 is one byte
    // short.
    const ULONG n = 4;
    Bytes out(n + 12, 0xAA);
    EXPECT_EQ(v.Serialize(out.data(), n + 11), E_FAIL);
    // The fill pattern proves that the size is checked before even the header goes out.
    EXPECT_EQ(out, Bytes(n + 12, 0xAA));
    EXPECT_EQ(v.Serialize(nullptr, 100), E_FAIL);
    EXPECT_EQ(v.Serialize(out.data(), n + 12), static_cast<LONG>(n + 12));
}

namespace
{
// What a read leaves in a VariantBase that held int32 99. Unchanged means refused with the old
// value kept; Empty and Buffer mean refused with the old value already lost, leaving type 0 or
// type 14.
enum class After
{
    Unchanged,
    Empty,
    Buffer,
    Read,
};

// The bytes on offer are given apart from the record, so that a row can announce 11 of the 12
// bytes it holds. The type is the one VariantBase must show afterwards, which for an unchanged
// value is 6, the code of the int32 set before.
struct ReadRow
{
    const char* name;
    Bytes record;
    ULONG available;
    HRESULT result;
    After after;
    LONG type;
};
} // namespace

TEST(VariantRecord, TheReaderTakesWellFormedRecordsAndRefusesEveryOther)
{
    // Accepted records come first, then those refused with the old value intact, then those that
    // cost VariantBase its old value. Legacy codes are expected under their native ones: 2 reads
    // as 6, 4 as 8 and 9 as 15.
    const ReadRow rows[] = {
        {"empty", RecordBytes(12, 1, 0), 12, S_OK, After::Read, 0},
        {"empty array", RecordBytes(12, 1, 16), 12, S_OK, After::Read, 16},
        {"legacy int32 7", RecordBytes(16, 0, 2, {7, 0, 0, 0}), 16, S_OK, After::Read, 6},
        {"bool of byte 2 reads as true", RecordBytes(13, 1, 1, {2}), 13, S_OK, After::Read, 1},
        {"legacy float", RecordBytes(16, 0, 4, {0, 0, 0xC0, 0x3F}), 16, S_OK, After::Read, 8},
        {"legacy string", RecordBytes(14, 0, 9, {'a', 0}), 14, S_OK, After::Read, 15},
        {"extra bytes after the record", Concat({RecordBytes(13, 1, 3, {9}), {1, 2, 3}}), 16, S_OK,
         After::Read, 3},
        {"string cut at its first NUL", RecordBytes(16, 1, 15, {0x61, 0, 0x62, 0}), 16, S_OK, After::Read,
         15},
        {"fewer than 12 bytes", RecordBytes(12, 1, 0), 11, E_FAIL, After::Unchanged, 6},
        {"total above the bytes available", RecordBytes(20, 1, 6, {1, 0, 0, 0}), 16, E_FAIL, After::Unchanged,
         6},
        {"total below a header", RecordBytes(11, 1, 0), 12, E_FAIL, After::Unchanged, 6},
        {"unknown encoding", RecordBytes(16, 2, 6, {1, 0, 0, 0}), 16, E_FAIL, After::Unchanged, 6},
        {"native type 17", RecordBytes(16, 1, 17, {1, 0, 0, 0}), 16, E_FAIL, After::Unchanged, 6},
        {"legacy type 11", RecordBytes(16, 0, 11, {1, 0, 0, 0}), 16, E_FAIL, After::Unchanged, 6},
        {"scalar without a payload", RecordBytes(12, 1, 6), 12, E_FAIL, After::Unchanged, 6},
        {"buffer without a payload", RecordBytes(12, 1, 14), 12, E_FAIL, After::Unchanged, 6},
        {"empty with a payload", RecordBytes(13, 1, 0, {0}), 13, E_FAIL, After::Unchanged, 6},
        {"int16 with a 4-byte payload", RecordBytes(16, 1, 4, {1, 0, 0, 0}), 16, E_FAIL, After::Empty, 0},
        {"string without a NUL", RecordBytes(14, 1, 15, {'a', 'b'}), 14, E_FAIL, After::Empty, 0},
        {"reserved 12", RecordBytes(14, 1, 12, {1, 2}), 14, E_FAIL, After::Buffer, 14},
        {"reserved 13", RecordBytes(14, 1, 13, {1, 2}), 14, E_FAIL, After::Buffer, 14},
        {"legacy 6, read as 12", RecordBytes(14, 0, 6, {1, 2}), 14, E_FAIL, After::Buffer, 14},
    };
    for (const ReadRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        VariantBase base;
        base.SetInt32(99);
        VariantFast fast;
        fast.SetInt32(99);
        EXPECT_EQ(base.Deserialize(row.record.data(), row.available), row.result);
        EXPECT_EQ(base.GetType(), row.type);
        // Just these rows still have a 99 to look at; the other outcomes are told apart by the
        // type checked above.
        if (row.after == After::Unchanged)
        {
            EXPECT_EQ(base.GetInt32(), 99);
        }
        // A refused record never reaches a VariantFast.
        EXPECT_EQ(fast.Deserialize(row.record.data(), row.available), row.result);
        EXPECT_EQ(fast.GetType(), row.result == S_OK ? row.type : 6);
    }
    VariantBase v;
    EXPECT_EQ(v.Deserialize(nullptr, 100), E_FAIL);
}

TEST(VariantRecord, NestedRecordsAreCheckedWhenFetchedOrWhenTurnedIntoContents)
{
    const Bytes badElement = RecordBytes(16, 1, 4, {1, 0, 0, 0});
    // The outer total, 12 + 13 + 16 = 41, is truthful, so nothing at the top level betrays the
    // int16 element with its four bytes.
    const Bytes array = Concat({RecordBytes(12 + 13 + 16, 1, 16), RecordBytes(13, 1, 2, {5}), badElement});
    VariantBase base;
    ASSERT_EQ(base.Deserialize(array.data(), static_cast<ULONG>(array.size())), S_OK);
    EXPECT_EQ(base.GetCount(), 2u);
    VariantBase out;
    EXPECT_EQ(base.GetAt(0, out), 0);
    EXPECT_EQ(base.GetAt(1, out), -1);
    // The int8 fetched a moment ago must be gone: a failed fetch clears its destination.
    EXPECT_TRUE(out.IsEmpty());

    VariantFast fast;
    fast.SetInt32(99);
    EXPECT_EQ(fast.Deserialize(array.data(), static_cast<ULONG>(array.size())), E_FAIL);
    EXPECT_EQ(fast.GetInt32(), 99);

    // Bytes that are not a whole record at the end of an array payload.
    const Bytes tail = Concat({RecordBytes(12 + 13 + 3, 1, 16), RecordBytes(13, 1, 2, {5}), {1, 2, 3}});
    // The total of 28 counts the three stray bytes as payload, and they are too few for a header.
    // Extra bytes are tolerated after a record but not inside an array.
    EXPECT_EQ(fast.Deserialize(tail.data(), static_cast<ULONG>(tail.size())), E_FAIL);
    EXPECT_FALSE(VariantRecord::IsWellFormed(tail.data(), static_cast<ULONG>(tail.size())));
}

TEST(VariantRecord, NestingDeeperThanTheLimitIsRefusedWhereContentsAreBuilt)
{
    // Depth 0 is a bare empty record, and each level adds a 12-byte header around it, so depth 64
    // takes 65 * 12 = 780 bytes.
    const auto nested = [](unsigned depth)
    {
        Bytes record = RecordBytes(12, 1, 0);
        for (unsigned i = 0; i < depth; ++i)
            record = Concat({RecordBytes(static_cast<ULONG>(record.size()) + 12, 1, 16), record});
        return record;
    };
    const Bytes deepest = nested(VariantRecord::MaxNesting);
    const Bytes tooDeep = nested(VariantRecord::MaxNesting + 1);
    VariantFast v;
    EXPECT_EQ(v.Deserialize(deepest.data(), static_cast<ULONG>(deepest.size())), S_OK);
    EXPECT_EQ(Written(v), deepest);
    EXPECT_EQ(v.Deserialize(tooDeep.data(), static_cast<ULONG>(tooDeep.size())), E_FAIL);
    VariantBase base;
    // VariantBase takes the same bytes, as it does not look into nested records when it reads.
    EXPECT_EQ(base.Deserialize(tooDeep.data(), static_cast<ULONG>(tooDeep.size())), S_OK);
}

namespace
{
// Depth bounds the recursion: at 0 the array case can't be drawn, so a call with 4 nests at most
// four arrays. One random number supplies the value, the length or the element count of the chosen
// kind.
void RandomValue(std::mt19937& random, VariantFast& v, int depth)
{
    const int kind = std::uniform_int_distribution<int>(0, depth > 0 ? 14 : 13)(random);
    std::uniform_int_distribution<ULONGLONG> bits;
    const ULONGLONG x = bits(random);
    switch (kind)
    {
    case 0:
        v.Clear();
        break;
    case 1:
        v.SetBool(x & 1);
        break;
    case 2:
        v.SetInt8(static_cast<signed char>(x));
        break;
    case 3:
        v.SetUInt8(static_cast<UCHAR>(x));
        break;
    case 4:
        v.SetInt16(static_cast<SHORT>(x));
        break;
    case 5:
        v.SetUInt16(static_cast<USHORT>(x));
        break;
    case 6:
        v.SetInt32(static_cast<LONG>(x));
        break;
    case 7:
        v.SetUInt32(static_cast<ULONG>(x));
        break;
    case 8:
        // Going through an integer keeps the result finite. Raw random bits could form a NaN,
        // which never equals itself and would fail the round trip.
        v.SetFloat(static_cast<float>(static_cast<LONG>(x)) / 7.0f);
        break;
    case 9:
        v.SetDouble(static_cast<double>(static_cast<LONGLONG>(x)) / 3.0);
        break;
    case 10:
        v.SetInt64(static_cast<LONGLONG>(x));
        break;
    case 11:
        v.SetUInt64(x);
        break;
    case 12:
    {
        // A buffer of no bytes is written but never read back.
        Bytes bytes(1 + x % 8);
        for (UCHAR& b : bytes)
            b = static_cast<UCHAR>(random());
        v.SetBuffer(bytes.data(), static_cast<ULONG>(bytes.size()));
        break;
    }
    case 13:
    {
        std::string text(x % 6, 'a');
        // The characters run from 33 to 122, so no NUL can cut the text short.
        for (char& c : text)
            c = static_cast<char>('!' + random() % 90);
        v.SetString(text.c_str());
        break;
    }
    default:
    {
        std::vector<VariantFast> items(x % 4);
        for (VariantFast& item : items)
            RandomValue(random, item, depth - 1);
        v.SetArray(items.data(), static_cast<ULONG>(items.size()));
        break;
    }
    }
}
} // namespace

TEST(VariantRecord, RandomNestedValuesSurviveWritingAndReading)
{
    // A fixed seed repeats the same values on each run with the same standard library, and the
    // index in each message tells which one failed.
    std::mt19937 random(20261212);
    for (int n = 0; n < 500; ++n)
    {
        VariantFast original;
        RandomValue(random, original, 4);
        const Bytes record = Written(original);
        VariantFast fast;
        VariantBase base;
        VariantEx ex;
        ASSERT_EQ(fast.Deserialize(record.data(), static_cast<ULONG>(record.size())), S_OK) << n;
        ASSERT_EQ(base.Deserialize(record.data(), static_cast<ULONG>(record.size())), S_OK) << n;
        ASSERT_EQ(ex.Deserialize(record.data(), static_cast<ULONG>(record.size())), S_OK) << n;
        EXPECT_TRUE(fast.Equals(original)) << n;
        EXPECT_EQ(fast.Compare(original), 0) << n;
        EXPECT_EQ(Written(fast), record) << n;
        EXPECT_EQ(Written(base), record) << n;
        EXPECT_EQ(Written(ex), record) << n;
        VariantFast fromBase;
        // Here the tree is built from another variant and not from bytes, and must come out the
        // same.
        fromBase.Assign(base);
        EXPECT_TRUE(fromBase.Equals(original)) << n;
    }
}

TEST(VariantRecord, ATruthValueOfAnyNonZeroByteReadsAsTrue)
{
    const Bytes record = RecordBytes(13, 1, 1, {2});
    VariantBase read;
    ASSERT_EQ(read.Deserialize(record.data(), 13), S_OK);
    VariantBase truth;
    truth.SetBool(true);
    EXPECT_TRUE(read.Equals(truth));
    // Writing gives byte 1 where 2 was read, so a record of a truth value need not come back byte
    // for byte.
    EXPECT_EQ(Written(read), RecordBytes(13, 1, 1, {1}));
}
