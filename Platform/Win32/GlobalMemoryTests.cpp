/*
 * Exercises the movable-memory calls through their public results: returned handles and pointers,
 * last-error values and the count of live blocks. The tests share one process-wide table, so each
 * frees what it allocates, and the planned failure is used up within the test that sets it.
 */
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
TEST(GlobalMemory, AMovableBlockKnowsItsSizeAndStartsZeroed)
{
    // Taken as a baseline, so the later checks hold even if other blocks are already live.
    const auto blocks = win32::GlobalBlockCount();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 5);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(GlobalSize(memory), 5u);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(memory));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, "\0\0\0\0\0", 5), 0);
    std::memcpy(bytes, "abcde", 5);
    EXPECT_FALSE(GlobalUnlock(memory));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the last lock went";

    // The lock count fell to 0 above, yet the block lives on until GlobalFree.
    auto* again = static_cast<unsigned char*>(GlobalLock(memory));
    EXPECT_EQ(std::memcmp(again, "abcde", 5), 0) << "the bytes stay with the handle";
    GlobalUnlock(memory);
    EXPECT_EQ(win32::GlobalBlockCount(), blocks + 1);
    EXPECT_EQ(GlobalFree(memory), nullptr);
    EXPECT_EQ(win32::GlobalBlockCount(), blocks);
}

TEST(GlobalMemory, LocksAreCounted)
{
    HGLOBAL memory = GlobalAlloc(GHND, 1);
    GlobalLock(memory);
    GlobalLock(memory);
    EXPECT_TRUE(GlobalUnlock(memory));
    EXPECT_FALSE(GlobalUnlock(memory));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The count is already 0 and must stay there rather than wrap around.
    EXPECT_FALSE(GlobalUnlock(memory));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    GlobalFree(memory);
}

TEST(GlobalMemory, AFreedHandleIsStale)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 8);
    GlobalFree(memory);
    EXPECT_EQ(GlobalLock(memory), nullptr);
    EXPECT_EQ(GlobalSize(memory), 0u);
    // A second free fails and gives the handle back, unlike the null of a successful one.
    EXPECT_EQ(GlobalFree(memory), memory);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HGLOBAL next = GlobalAlloc(GMEM_MOVEABLE, 8);
    EXPECT_NE(next, memory) << "handles are not reused";
    GlobalFree(next);
}

TEST(GlobalMemory, AllocationsFailWhenMemoryRunsOutOrTheSizeIsBeyondTheProgram)
{
    // The first call takes the count from 1 to 0, so the second succeeds.
    win32::FailNextGlobalAllocs(1);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 16), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    HGLOBAL after = GlobalAlloc(GMEM_MOVEABLE, 16);
    EXPECT_NE(after, nullptr) << "only the next allocation fails";
    GlobalFree(after);

    // One byte above the 0x7FFFFFFF limit, so it is refused before any memory is requested.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_T{0x80000000}), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(GlobalMemory, OnlyMovableBlocksAreMade)
{
    // Zero lacks GMEM_MOVEABLE, which is required.
    EXPECT_EQ(GlobalAlloc(0, 16), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(GlobalMemory, AnEmptyBlockHasAHandleButNoBytes)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(GlobalSize(memory), 0u);
    // Null here means no bytes, not a stale handle: the free below still succeeds.
    EXPECT_EQ(GlobalLock(memory), nullptr);
    EXPECT_EQ(GlobalFree(memory), nullptr);
}
} // namespace
