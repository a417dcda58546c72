// The clocks of the user-mode stand-in: the performance counter and the millisecond tick, and the
// time that finite waits measure their time-outs in. Real time unless a test installs a manual
// clock, which moves only when the test advances it.
#pragma once

#include "Platform/Kernel/NtTypes.h"
#include "Platform/Win32/Win32Types.h"

BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds, wrapping at 2^32 as the platform's does.
DWORD GetTickCount();

struct SYSTEMTIME
{
    std::uint16_t wYear;
    std::uint16_t wMonth;
    std::uint16_t wDayOfWeek;
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

// The host's wall clock in its local time zone; months from 1, days of the week from Sunday = 0.
void GetLocalTime(SYSTEMTIME* time);

namespace win32
{
// While one exists, the counter, the tick and the time-outs of finite waits read it instead of
// the host's clock; a wait ends at its time-out once the clock has been advanced past it. Sleep
// keeps real time, so that short polling pauses stay short. One at a time.
class ManualClock
{
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void Advance(DWORD milliseconds);
    void AdvanceMicroseconds(ULONGLONG microseconds);

    // Threads now in a finite wait measured on this clock: a test advances the clock once the
    // wait it means to end has begun.
    int TimedWaits() const;
};
} // namespace win32
