/*
 * Checks, through events, that a closed or null handle is refused by the calls that take it, and
 * that its value does not come back for a newer object.
 */
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

namespace
{
TEST(Handles, AClosedHandleIsRefusedEverywhere)
{
    // Counts are compared with this starting value, since other handles may already be open.
    const auto open = win32::OpenHandleCount();
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(win32::OpenHandleCount(), open + 1);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_EQ(win32::OpenHandleCount(), open);

    EXPECT_FALSE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(event));
    EXPECT_FALSE(ResetEvent(event));
    // The event was created signalled, so only a refused handle explains this result.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
}

TEST(Handles, AreNotReusedAfterClosing)
{
    HANDLE first = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(first);
    HANDLE second = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(first, second);
    EXPECT_FALSE(SetEvent(first));
    CloseHandle(second);
}

TEST(Handles, ANullHandleCannotBeWaitedOn)
{
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(nullptr));
}
} // namespace
