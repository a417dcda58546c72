/*
 * Checks the position arithmetic on its own, without a panel. Ranges come from FromDevice, as a
 * device would report them, and tables of cases then compare counts, sizes and positions in both
 * directions. The refusal cases also check that the output range keeps its old values.
 */
#include "Device/Panel/Panel/UI/Common/BufferSizeRange.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
// ASSERT macros need a void function, so a refused range is reported by EXPECT and the default
// range is returned.
BufferSizeRange Made(LONG minimum, LONG maximum, LONG step)
{
    BufferSizeRange range;
    EXPECT_EQ(BufferSizeRange::FromDevice(minimum, maximum, step, range), S_OK)
        << minimum << " " << maximum << " " << step;
    return range;
}

TEST(BufferSizeRange, PositionsEndAtTheFirstSizeThatReachesTheMaximum)
{
    // The last row sits exactly at MaximumPositions, 65536, and must still be accepted.
    const struct
    {
        LONG minimum;
        LONG maximum;
        LONG step;
        ULONG count;
        ULONG second;
        ULONG last;
        bool stepMode;
    } cases[] = {
        {32, 2048, -1, 7, 64, 2048, false},
        {64, 1000, 64, 16, 128, 1000, true},
        {256, 256, 64, 1, 256, 256, false},
        {100, 1000, -1, 5, 200, 1000, false},
        // Sizes past 2^31 double without wrapping.
        {static_cast<LONG>(0x80000000u), static_cast<LONG>(0xFFFFFFFFu), -1, 2, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
        {1, 65536, 1, 65536, 2, 65536, true},
    };
    for (const auto& c : cases)
    {
        const BufferSizeRange range = Made(c.minimum, c.maximum, c.step);
        EXPECT_EQ(range.PositionCount(), c.count) << c.minimum << " " << c.maximum;
        // With a single position, index 1 is already past the end, so the 256 row expects 256
        // again.
        EXPECT_EQ(range.IndexToSize(1), c.second) << c.minimum << " " << c.maximum;
        EXPECT_EQ(range.IndexToSize(c.count - 1), c.last) << c.minimum << " " << c.maximum;
        EXPECT_EQ(range.IndexToSize(c.count + 5), c.last) << "beyond the last position";
        EXPECT_EQ(range.stepMode, c.stepMode) << c.minimum << " " << c.maximum;
    }
}

TEST(BufferSizeRange, SizesMapToTheNextPositionUp)
{
    const BufferSizeRange stepped = Made(64, 1000, 64);
    const BufferSizeRange doubling = Made(32, 2048, -1);
    const struct
    {
        // The references point at the two locals above, which outlive the table.
        const BufferSizeRange& range;
        ULONG size;
        ULONG index;
    } cases[] = {
        {stepped, 100, 1}, {stepped, 128, 1},  {stepped, 0, 0},     {stepped, 999, 15},
        {stepped, 5000, 15}, {doubling, 100, 2}, {doubling, 512, 4}, {doubling, 0xFFFFFFFFu, 6},
    };
    // In the stepped range 999 lies above position 14, which is 960, and so maps to the last
    // position. In the doubling range 100 passes 32 and 64 and lands on 128, position 2.
    for (const auto& c : cases)
        EXPECT_EQ(c.range.SizeToIndex(c.size), c.index) << c.size;
    EXPECT_EQ(stepped.IndexToSize(stepped.SizeToIndex(100)), 128u);
}

TEST(BufferSizeRange, RangesThatNeverEndOrAreTooLongAreRefused)
{
    const struct
    {
        const char* name;
        LONG minimum;
        LONG maximum;
        LONG step;
    } cases[] = {
        {"a step of 0", 8, 64, 0},
        {"doubling from 0", 0, 64, -1},
        {"more positions than a chooser offers", 1, static_cast<LONG>(0x80000000u), 1},
        {"a step below -1", 32, 64, -2},
        {"a minimum above the maximum", 64, 32, -1},
    };
    for (const auto& c : cases)
    {
        // Each case starts from a valid range, so a refused call that wrote to it would show in
        // the fields below.
        BufferSizeRange range = Made(32, 2048, -1);
        EXPECT_EQ(BufferSizeRange::FromDevice(c.minimum, c.maximum, c.step, range), E_INVALIDARG) << c.name;
        EXPECT_EQ(range.minimum, 32u) << c.name;
        EXPECT_EQ(range.maximum, 2048u) << c.name;
        EXPECT_FALSE(range.stepMode) << c.name;
    }
}
} // namespace
} // namespace QV
