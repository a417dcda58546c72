/*
 * Checks both sides of the block's end: the last byte can be written and read, and reading the
 * next one ends the process.
 */
#include "Platform/Base/GuardedPages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
TEST(GuardedPages, TheBlockIsUsableUpToItsLastByte)
{
    // Sizes below, equal to and above one page of 4096 bytes.
    for (size_t bytes : {size_t{1}, size_t{3}, size_t{4096}, size_t{5000}})
    {
        GuardedPages block(bytes);
        ASSERT_NE(block.Data(), nullptr);
        EXPECT_EQ(block.Size(), bytes);
        std::memset(block.Data(), 0x5A, bytes);
        EXPECT_EQ(block.Data()[bytes - 1], 0x5A);
    }
}

TEST(GuardedPagesDeathTest, ReadingPastTheEndFaults)
{
    GuardedPages block(10);
    ASSERT_NE(block.Data(), nullptr);
    // volatile keeps the compiler from dropping a read whose value is unused.
    volatile const uint8_t* past = block.Data() + 10;
    EXPECT_DEATH((void)*past, "");
}
} // namespace
