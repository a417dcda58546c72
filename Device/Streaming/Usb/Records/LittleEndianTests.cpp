/*
 * Checks the byte order of the little-endian helpers, with reads and writes at odd addresses,
 * against literal byte arrays that have guard bytes of 0xEE at the edges.
 */
#include "Device/Streaming/Usb/Records/LittleEndian.h"

#include <gtest/gtest.h>

namespace
{
TEST(LittleEndian, ReadsTheLeastSignificantByteFirstAtAnyAlignment)
{
    const uint8_t bytes[] = {0xEE, 0x78, 0x56, 0x34, 0x12, 0xEE};
    EXPECT_EQ(LittleEndian::Read16(bytes + 1), 0x5678u);
    EXPECT_EQ(LittleEndian::Read24(bytes + 1), 0x345678u);
    EXPECT_EQ(LittleEndian::Read32(bytes + 1), 0x12345678u);
}

TEST(LittleEndian, WritesOnlyItsOwnBytes)
{
    uint8_t bytes[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    LittleEndian::Write32(bytes + 1, 0x12345678u);
    EXPECT_EQ(bytes[0], 0xEE);
    EXPECT_EQ(bytes[1], 0x78);
    EXPECT_EQ(bytes[4], 0x12);
    EXPECT_EQ(bytes[5], 0xEE);
    // Replaces bytes 0 and 1 only, so byte 2 keeps the 0x56 of the 32-bit write.
    LittleEndian::Write16(bytes, 0xABCD);
    EXPECT_EQ(bytes[0], 0xCD);
    EXPECT_EQ(bytes[1], 0xAB);
    EXPECT_EQ(bytes[2], 0x56);
}
} // namespace
