/*
 * Exercises the bucket function, the hashed table and the map keyed by object identity. Two small
 * tables, one keyed by an int member and one by a whole address-sized integer, share the same
 * layout: 256 buckets chosen by bits 4 to 11 of the key. Keys are picked to collide on purpose, so
 * that the comparison of full keys is tested and not just the choice of bucket. The map test logs
 * destroyed values to show when references are let go.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/HashedList.h"

#include "Device/ZEDidivuriv/Utilities/Storage/ArrayTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace QV::Testing
{
namespace
{
struct Glyph
{
    int id;
    int width;
};

int GlyphID(const Glyph& glyph)
{
    return glyph.id;
}

using GlyphTable = HashedList<Glyph, int, &GlyphID, 8, &GetBits<8, 4, int>>;

ULONG_PTR WideID(const ULONG_PTR& value)
{
    return value;
}

using AddressTable = HashedList<ULONG_PTR, ULONG_PTR, &WideID, 8, &GetBits<8, 4, ULONG_PTR>>;

TEST(HashedList, TheBucketFunctionTakesBitsFromTheShift)
{
    // 0x1234 >> 4 is 0x123, and the low eight bits of that are 0x23.
    EXPECT_EQ((GetBits<8, 4, int>(0x1234)), 0x23u);
    EXPECT_EQ((GetBits<8, 0, long>(0x1234)), 0x34u);
    // The key is shifted as unsigned, so -1 gives 0x0FFFFFFF before the mask and 0xFF after it.
    EXPECT_EQ((GetBits<8, 4, int>(-1)), 0xFFu);
    EXPECT_EQ((GetBits<8, 4, ULONG_PTR>(ULONG_PTR{0xABCD'0000'0000'0120})), 0x12u);
}

TEST(HashedList, InsertingAPresentKeyReplacesItsValueAndKeepsTheCount)
{
    GlyphTable table;
    EXPECT_TRUE(table.Insert({7, 1}));
    EXPECT_EQ(table.GetCount(), 1);
    EXPECT_FALSE(table.Insert({7, 2}));
    EXPECT_FALSE(table.Insert({7, 2})) << "the same value again replaces as well";
    EXPECT_EQ(table.GetCount(), 1);
    EXPECT_EQ(table.Find(7, nullptr)->width, 2);
}

TEST(HashedList, KeysSharingABucketAreAllFound)
{
    // All three keys shift and mask to bucket 1, so only the comparison of whole keys tells them
    // apart.
    GlyphTable table;
    // 0x10 and 0x1010 differ only above the bucket's bits; 0x11 only below them.
    const std::vector<Glyph> glyphs = {{0x10, 1}, {0x1010, 2}, {0x11, 3}};
    for (const Glyph& glyph : glyphs)
        EXPECT_TRUE(table.Insert(glyph));
    EXPECT_EQ(table.GetCount(), 3);
    for (const Glyph& glyph : glyphs)
    {
        const Glyph* found = table.Find(glyph.id, nullptr);
        ASSERT_NE(found, nullptr) << glyph.id;
        EXPECT_EQ(found->width, glyph.width);
    }
    // Takes the middle pair out of the shared bucket; the ones before and after it must still be
    // found.
    EXPECT_TRUE(table.Remove(0x1010));
    EXPECT_EQ(table.Find(0x1010, nullptr), nullptr);
    EXPECT_EQ(table.Find(0x10, nullptr)->width, 1);
    EXPECT_EQ(table.Find(0x11, nullptr)->width, 3);
    EXPECT_EQ(table.GetCount(), 2);
}

TEST(HashedList, AnAbsentKeyAnswersTheDefaultAndIsNotRemoved)
{
    GlyphTable table;
    table.Insert({1, 1});
    Glyph fallback{-1, -1};
    // Keys 1 and 2 both fall in bucket 0, so the search passes a stored pair before it answers
    // with the very pointer it was given.
    EXPECT_EQ(table.Find(2, &fallback), &fallback);
    EXPECT_FALSE(table.Remove(2));
    EXPECT_EQ(table.GetCount(), 1);
}

TEST(HashedList, RemoveAllEmptiesEveryBucket)
{
    GlyphTable table;
    // Sixteen consecutive ids share a bucket, so these fill buckets 0 to 37, with 599 in the last
    // of them.
    for (int id = 0; id < 600; ++id)
        table.Insert({id, id});
    EXPECT_EQ(table.GetCount(), 600);
    table.RemoveAll();
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.Find(599, nullptr), nullptr);
}

TEST(HashedList, AddressKeysThatDifferOnlyInTheHighHalfStayApart)
{
    AddressTable table;
    // Both addresses pick bucket 0x67, as their low halves are equal; a key cut to 32 bits would
    // make the second insertion a replacement.
    const ULONG_PTR low = 0x0000'0000'1234'5670;
    const ULONG_PTR high = 0x0000'7F00'1234'5670;
    EXPECT_TRUE(table.Insert(low));
    EXPECT_TRUE(table.Insert(high));
    EXPECT_EQ(table.GetCount(), 2);
    EXPECT_EQ(*table.Find(high, nullptr), high);
}

TEST(HashedList, APairReadsAsItsKey)
{
    EXPECT_EQ(HashedKeyToString(0x1f), WideString(u"0x1f"));
    EXPECT_EQ(HashedKeyToString(WideString(u"name")), WideString(u"name"));
}

TEST(RCPtrMap, MapsObjectsByTheirWholeAddress)
{
    using Map = RCPtrMap<LItem, LItem, 8>;
    ConstItemRCPtr font(new LItem(1));
    const Map::EntryRCPtr entry(new Map::Entry(font, nullptr));
    EXPECT_EQ(Map::Helper::GetKey(entry), reinterpret_cast<ULONG_PTR>(font.Get()))
        << "the key is the address itself, not a part of it";
}

TEST(RCPtrMap, FindsAddsReplacesAndRemovesByKeyObject)
{
    // Declared before the map so that it outlives the values that record their destruction in it.
    std::vector<int> destroyed;
    RCPtrMap<LItem, LItem, 8> map;
    ConstItemRCPtr first(new LItem(1));
    ConstItemRCPtr second(new LItem(2));
    EXPECT_TRUE(map.Add(first, ItemRCPtr(new LItem(10, &destroyed))));
    EXPECT_TRUE(map.Add(second, ItemRCPtr(new LItem(20, &destroyed))));
    EXPECT_EQ(map.Find(first)->Value(), 10);
    EXPECT_FALSE(map.Add(first, ItemRCPtr(new LItem(11, &destroyed))));
    EXPECT_EQ(destroyed, std::vector<int>{10}) << "the replaced value is released";
    EXPECT_EQ(map.Find(first)->Value(), 11);
    // The temporary key lives at an address other than that of first, which is still held, so the
    // lookup finds nothing.
    EXPECT_EQ(map.Find(ConstItemRCPtr(new LItem(1))).Get(), nullptr) << "an equal object is another key";

    EXPECT_TRUE(map.Remove(second));
    EXPECT_FALSE(map.Remove(second));
    EXPECT_EQ(map.GetCount(), 1);
    map.Clear();
    EXPECT_EQ(map.GetCount(), 0);
    // 10 went when it was replaced, 20 when its key was removed, and 11 only with Clear.
    EXPECT_EQ(destroyed, (std::vector<int>{10, 20, 11}));
}
} // namespace
} // namespace QV::Testing
