/*
 * Covers the counting of timer periods and the ownership of thread registrations, using the query
 * functions in win32 to see what was recorded. These records outlive a single test, so each test
 * puts back what it changes: begins are matched by ends, the registration is reverted and the
 * service is made available again.
 */
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
TEST(TimerPeriods, AreCountedPerPeriodAndAnEndWithoutItsBeginIsRefused)
{
    // A period no other test asks for.
    constexpr UINT kPeriod = 7;
    EXPECT_EQ(win32::TimerPeriodRequests(kPeriod), 0);
    EXPECT_EQ(timeEndPeriod(kPeriod), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(kPeriod), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(kPeriod), TIMERR_NOERROR);
    EXPECT_EQ(win32::TimerPeriodRequests(kPeriod), 2);
    EXPECT_EQ(win32::TimerPeriodRequests(kPeriod + 1), 0);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    EXPECT_EQ(timeEndPeriod(kPeriod), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(kPeriod), TIMERR_NOERROR);
    // Two begins were matched by two ends, so the count is back at 0 and a third end is refused
    // although the period was used before.
    EXPECT_EQ(timeEndPeriod(kPeriod), TIMERR_NOCANDO);
    EXPECT_EQ(win32::TimerPeriodRequests(kPeriod), 0);
}

TEST(ThreadScheduler, ARegistrationBelongsToItsThreadAndCarriesTaskAndPriority)
{
    DWORD index = 0;
    HANDLE mine = AvSetMmThreadCharacteristicsA("Pro Audio", &index);
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(AvSetMmThreadPriority(mine, AVRT_PRIORITY_HIGH));
    std::string task;
    AVRT_PRIORITY priority = AVRT_PRIORITY_NORMAL;
    ASSERT_TRUE(win32::CurrentMmcssTask(&task, &priority));
    EXPECT_EQ(task, "Pro Audio");
    EXPECT_EQ(priority, AVRT_PRIORITY_HIGH);
    // Both start as the opposite of what is expected, so the thread must really have set them.
    BOOL fromOther = TRUE;
    bool otherHasOne = true;
    std::thread other([&] {
        fromOther = AvSetMmThreadPriority(mine, AVRT_PRIORITY_LOW);
        otherHasOne = win32::CurrentMmcssTask(&task, &priority);
    });
    // Joining first makes the other thread's results ready to read.
    other.join();
    EXPECT_FALSE(fromOther);
    EXPECT_FALSE(otherHasOne);
    EXPECT_TRUE(AvRevertMmThreadCharacteristics(mine));
    EXPECT_FALSE(win32::CurrentMmcssTask(&task, &priority));
}

TEST(ThreadScheduler, AMissingServiceRegistersNoThread)
{
    win32::SetMmcssAvailable(false);
    DWORD index = 0;
    HANDLE registration = AvSetMmThreadCharacteristicsA("Pro Audio", &index);
    // Read before the service is restored, so that no later call can change it, and restored
    // before the checks.
    const DWORD error = GetLastError();
    win32::SetMmcssAvailable(true);
    EXPECT_EQ(registration, nullptr);
    EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
}
} // namespace
