/*
 * Checks the count through a nested initialisation and one undo too many.
 */
#include "Platform/Win32/ComLibrary.h"

#include <gtest/gtest.h>

namespace
{
TEST(ComLibraryTest, InitialisationsAreCountedPerThread)
{
    const ULONG start = win32::ComInitializeCount();
    ASSERT_EQ(start, 0u);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(win32::ComInitializeCount(), 2u);
    CoUninitialize();
    CoUninitialize();
    // The third undo has nothing to match; were the count to wrap below zero, the next
    // CoInitialize would not answer S_OK.
    CoUninitialize();
    EXPECT_EQ(win32::ComInitializeCount(), 0u);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}
} // namespace
