/*
 * Checks the gain matrix, the level array and the pool allocator against a simulated kernel pool.
 * The matrix tests edit through the public calls, then compare masks, diagonal and transposed copy
 * with values worked out by hand. The failure tests arm the pool to refuse a chosen request and
 * then check that the object reports itself empty.
 */
#include "Device/Streaming/Usb/Formats/GainMatrix.h"
#include "Device/Streaming/Usb/Formats/LevelArray.h"
#include "Device/Streaming/Usb/Formats/PoolAllocator.h"

#include "Platform/Kernel/KernelTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using platform::Machine;
using platform::testing::KernelTest;
constexpr int64_t U = GainMatrix::kUnity;

class GainMatrixTest : public KernelTest
{
};

TEST_F(GainMatrixTest, ResizeStartsFromIdentityAndMarksItsRows)
{
    GainMatrix m;
    // More rows than columns, so row 2 has no diagonal entry: rows 0 and 1 are identity and row 2
    // is zero.
    ASSERT_TRUE(m.Resize(3, 2));
    EXPECT_EQ(m.IdentityRows(), 0b011u);
    EXPECT_EQ(m.ZeroRows(), 0b100u);
    EXPECT_EQ(m.Entry(1, 1), U);
    EXPECT_EQ(m.Entry(1, 0), 0);
    EXPECT_EQ(m.Column(1)[1], U) << "the transposed copy follows";

    EXPECT_FALSE(m.Resize(65, 1));
    EXPECT_TRUE(m.Resize(64, 64));
    EXPECT_EQ(m.IdentityRows(), ~uint64_t{0}) << "every one of 64 rows has its own bit";
    EXPECT_TRUE(m.Resize(0, 5));
    EXPECT_EQ(m.RowCount(), 0u);
}

TEST_F(GainMatrixTest, EditsKeepTheMasksOfEveryRow)
{
    GainMatrix m;
    ASSERT_TRUE(m.Resize(40, 40));
    // Rows 33 and 1 are 32 apart, so a mask built with a 32-bit shift could confuse them.
    ASSERT_TRUE(m.SetEntry(33, 0, U / 2));
    EXPECT_FALSE(m.IsIdentityRow(33));
    EXPECT_TRUE(m.IsIdentityRow(1)) << "row 1 must not share row 33's bit";
    const int64_t zeros[40] = {};
    ASSERT_EQ(m.SetRow(35, 0, 40, zeros), S_OK);
    EXPECT_TRUE(m.IsZeroRow(35));
    EXPECT_FALSE(m.IsZeroRow(3));
    EXPECT_EQ(m.Column(0)[33], U / 2);

    EXPECT_FALSE(m.SetEntry(40, 0, U));
    EXPECT_EQ(m.SetRow(40, 0, 1, zeros), E_FAIL);
    // Column 39 is the last one, so a run of two from there is refused although its start is
    // valid.
    EXPECT_EQ(m.SetRow(0, 39, 2, zeros), E_FAIL);
}

TEST_F(GainMatrixTest, DiagonalRowsAndEntriesFollowEveryEdit)
{
    GainMatrix m;
    ASSERT_TRUE(m.Resize(3, 2));
    EXPECT_EQ(m.DiagonalRows(), 0b111u) << "row 2 has no diagonal entry and nothing else";
    EXPECT_EQ(m.Diagonal()[1], U);
    ASSERT_TRUE(m.SetEntry(1, 1, U / 3));
    EXPECT_EQ(m.Diagonal()[1], U / 3);
    // The 5 lies off the diagonal, which clears bit 1 alone and turns 0b111 into 0b101.
    ASSERT_TRUE(m.SetEntry(1, 0, 5));
    EXPECT_EQ(m.DiagonalRows(), 0b101u);
    const int64_t row[] = {0, U};
    ASSERT_EQ(m.SetRow(1, 0, 2, row), S_OK);
    EXPECT_EQ(m.DiagonalRows(), 0b111u);
    ASSERT_TRUE(m.FillBlock(0, 3, 0, 2, GainMatrix::FillAll, U / 2));
    EXPECT_EQ(m.DiagonalRows(), 0u);
    EXPECT_EQ(m.Diagonal()[0], U / 2);
    ASSERT_TRUE(m.Resize(40, 40));
    ASSERT_TRUE(m.SetEntry(33, 0, U));
    // The low 40 bits, one per row, without bit 33.
    EXPECT_EQ(m.DiagonalRows(), ~(uint64_t{1} << 33) & ((uint64_t{1} << 40) - 1));
    // Entry 33 was unity in the 40 by 40 matrix, so this fails if Resize leaves the old diagonal
    // behind.
    ASSERT_TRUE(m.Resize(2, 2));
    EXPECT_EQ(m.Diagonal()[33], 0) << "a smaller matrix keeps nothing of the last";
}

TEST_F(GainMatrixTest, FillBlockSetsEntriesByPattern)
{
    struct Case
    {
        uint32_t pattern;
        int64_t a, b, c, d; // (1,1) (1,2) (2,1) (2,2)
    };
    // In a 2 by 2 block the even pattern picks the same entries as the diagonal one, hence the
    // equal rows for 1 and 2.
    const Case cases[] = {{0, 7, 7, 7, 7}, {1, 7, 0, 0, 7}, {2, 7, 0, 0, 7}, {3, 0, 7, 7, 0}};
    for (const Case& c : cases)
    {
        GainMatrix m;
        ASSERT_TRUE(m.Resize(4, 4));
        ASSERT_TRUE(m.FillBlock(1, 2, 1, 2, c.pattern, 7)) << c.pattern;
        EXPECT_EQ(m.Entry(1, 1), c.a);
        EXPECT_EQ(m.Entry(1, 2), c.b);
        EXPECT_EQ(m.Entry(2, 1), c.c);
        EXPECT_EQ(m.Entry(2, 2), c.d);
        EXPECT_EQ(m.Entry(0, 0), U) << "outside the block";
        // Row 1 now holds only 7 or 0 inside the block, never unity at (1, 1).
        EXPECT_FALSE(m.IsIdentityRow(1));
    }
    GainMatrix m;
    ASSERT_TRUE(m.Resize(4, 4));
    EXPECT_FALSE(m.FillBlock(3, 2, 0, 1, 0, 7)) << "block outside the matrix";
    EXPECT_FALSE(m.FillBlock(0, 1, 0, 1, 4, 7)) << "unknown pattern";
    EXPECT_EQ(m.Entry(0, 0), U);
}

TEST_F(GainMatrixTest, AFailedAllocationLeavesAnEmptyMatrix)
{
    GainMatrix m;
    // The third request is for the transposed array, so the entries and row pointers are already
    // held and must be given back.
    Machine::FailNthAllocation(kGeneralPoolTag, 3);
    EXPECT_FALSE(m.Resize(4, 4));
    EXPECT_EQ(m.RowCount(), 0u);
    EXPECT_EQ(Machine::LiveBlocks(kGeneralPoolTag), 0u);
}

TEST_F(GainMatrixTest, LevelArrayIsZeroedAndEmptyWhenThePoolFails)
{
    LevelArray levels;
    ASSERT_TRUE(levels.Resize(5));
    EXPECT_EQ(levels.Count(), 5u);
    for (uint64_t i = 0; i < levels.Count(); ++i)
        EXPECT_EQ(levels.Values()[i], 0u);
    // The array still holds five values here, so a count of zero shows that the old ones were
    // dropped before the failed request.
    Machine::FailNthAllocation(kGeneralPoolTag, 1);
    EXPECT_FALSE(levels.Resize(8));
    EXPECT_EQ(levels.Count(), 0u);
}

TEST_F(GainMatrixTest, PoolAllocatorUsesItsTag)
{
    PoolAllocator render(NonPagedPoolNx, kRenderRingPoolTag);
    void* handle = nullptr;
    void* p = render.Allocate(64, &handle);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(handle, p);
    // Spelling the tag out, instead of using the constant, makes the test fail if the constant
    // changes.
    EXPECT_EQ(Machine::LiveBlocks(PoolTag("XiMw")), 1u);
    render.Free(p, handle);
    EXPECT_EQ(Machine::LiveBlocks(PoolTag("XiMw")), 0u);
}
} // namespace
