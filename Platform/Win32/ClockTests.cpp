/*
 * Checks the counter's rate, the manual clock and the fields of the local time. The wait tests run
 * a second thread or a zero time-out against an event, and use the count of timed waits to know
 * when the clock may be advanced.
 */
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
LONGLONG Counter()
{
    LARGE_INTEGER count{};
    EXPECT_TRUE(QueryPerformanceCounter(&count));
    return count.QuadPart;
}

TEST(Clock, TheCounterTicksTenMillionTimesASecond)
{
    LARGE_INTEGER frequency{};
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST(Clock, UnderAManualClockTheCounterAndTheTickMoveOnlyWhenAdvanced)
{
    win32::ManualClock clock;
    const LONGLONG counter = Counter();
    const DWORD tick = GetTickCount();
    Sleep(2);
    EXPECT_EQ(Counter(), counter);
    EXPECT_EQ(GetTickCount(), tick);
    clock.Advance(1500);
    // A millisecond is 10'000 ticks of 100 ns.
    EXPECT_EQ(Counter(), counter + 1500 * 10'000);
    EXPECT_EQ(GetTickCount(), tick + 1500);
    EXPECT_EQ(timeGetTime(), GetTickCount()) << "the multimedia clock reads the same time";
    clock.AdvanceMicroseconds(3);
    // Three microseconds add 30 ticks.
    EXPECT_EQ(Counter(), counter + 1500 * 10'000 + 30);
}

TEST(Clock, AFiniteWaitUnderAManualClockEndsWhenTheClockPassesItsTimeOut)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    win32::ManualClock clock;
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObject(event, 250); });
    // The wait takes its deadline from the clock when it begins. Advancing before that would move
    // the deadline along, and the join below would never return.
    while (clock.TimedWaits() == 0)
        Sleep(0);
    clock.Advance(249);
    // Sleep runs in real time and gives the waiter, which looks at the clock every millisecond, a
    // chance to end too early.
    Sleep(3);
    EXPECT_EQ(clock.TimedWaits(), 1);
    // 249 + 1 reaches the 250 exactly, and a deadline that is reached counts as passed.
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Clock, AWaitUnderAManualClockStillEndsWhenTheEventIsSet)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    win32::ManualClock clock;
    DWORD result = WAIT_FAILED;
    // No need to see the wait begin first: the auto-reset event stays set until a wait takes it,
    // so either order of the threads works. The clock is never advanced, so a time-out cannot end
    // the wait.
    std::thread waiter([&] { result = WaitForSingleObject(event, 60000); });
    SetEvent(event);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST(Clock, AZeroWaitUnderAManualClockAnswersAtOnce)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    win32::ManualClock clock;
    // The clock stands still here, so the answer cannot depend on time passing.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}
} // namespace

TEST(Clock, LocalTimeGivesEveryFieldInItsRange)
{
    SYSTEMTIME time{};
    GetLocalTime(&time);
    EXPECT_GE(time.wYear, 2024);
    EXPECT_GE(time.wMonth, 1);
    EXPECT_LE(time.wMonth, 12);
    EXPECT_LE(time.wDayOfWeek, 6);
    EXPECT_GE(time.wDay, 1);
    EXPECT_LE(time.wDay, 31);
    EXPECT_LE(time.wHour, 23);
    EXPECT_LE(time.wMinute, 59);
    // 60 leaves room for a leap second.
    EXPECT_LE(time.wSecond, 60);
    EXPECT_LE(time.wMilliseconds, 999);
}
