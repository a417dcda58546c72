/*
 * Supplies the performance counter, the millisecond ticks and the local wall time. Counter and
 * ticks come from one microsecond reading, which is the manual clock's while one is installed and
 * the host's steady clock otherwise, so they agree with each other. The manual clock lives in
 * atomics shared by all threads: its object only switches them on, advances them and switches them
 * off. Local time is always the host's and ignores the manual clock.
 */
#include "Platform/Win32/Clock.h"

#include "Platform/Win32/ClockInternal.h"
#include "Platform/Win32/Multimedia.h"
#include "Platform/Win32/Win32Internal.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace
{
constexpr LONGLONG CounterFrequency = 10'000'000; // ticks of 100 ns, as the platform's

std::atomic<bool> gManual{false};
std::atomic<ULONGLONG> gManualMicroseconds{0};
std::atomic<int> gTimedWaits{0};

ULONGLONG RealMicroseconds()
{
    using namespace std::chrono;
    return static_cast<ULONGLONG>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

ULONGLONG NowMicroseconds()
{
    ULONGLONG now = 0;
    return win32::detail::ManualClockNow(now) ? now : RealMicroseconds();
}
} // namespace

// Leaves microseconds untouched when no manual clock is installed.
bool win32::detail::ManualClockNow(ULONGLONG& microseconds)
{
    if (!gManual.load(std::memory_order_acquire))
        return false;
    microseconds = gManualMicroseconds.load(std::memory_order_acquire);
    return true;
}

// Called with +1 when a wait begins and -1 when it ends, so the total is the number of waits in
// progress.
void win32::detail::CountTimedWait(int change)
{
    gTimedWaits.fetch_add(change, std::memory_order_acq_rel);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (count == nullptr)
        return FALSE;
    // The factor is 10 ticks per microsecond, so the counter moves in steps of 10.
    count->QuadPart = static_cast<LONGLONG>(NowMicroseconds()) * (CounterFrequency / 1'000'000);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr)
        return FALSE;
    frequency->QuadPart = CounterFrequency;
    return TRUE;
}

DWORD GetTickCount()
{
    // The cast keeps the low 32 bits, so the tick wraps after about 49.7 days.
    return static_cast<DWORD>(NowMicroseconds() / 1000);
}

DWORD timeGetTime()
{
    return static_cast<DWORD>(NowMicroseconds() / 1000);
}

namespace win32
{
ManualClock::ManualClock()
{
    // Starting from the real reading keeps the counter from going back when the clock is installed.
    gManualMicroseconds.store(RealMicroseconds(), std::memory_order_release);
    // The flag is raised after the reading is stored, so a thread that sees the flag also sees a
    // valid reading.
    if (gManual.exchange(true, std::memory_order_acq_rel))
        detail::Violation("a second manual clock installed while one exists");
}

ManualClock::~ManualClock()
{
    // A wait still measured on this clock finds it gone at its next look and ends without waiting
    // for its deadline.
    gManual.store(false, std::memory_order_release);
}

void ManualClock::Advance(DWORD milliseconds)
{
    // Widened before multiplying, since 32 bits would overflow beyond 4,294,967 milliseconds.
    AdvanceMicroseconds(ULONGLONG{milliseconds} * 1000);
}

int ManualClock::TimedWaits() const
{
    return gTimedWaits.load(std::memory_order_acquire);
}

void ManualClock::AdvanceMicroseconds(ULONGLONG microseconds)
{
    gManualMicroseconds.fetch_add(microseconds, std::memory_order_acq_rel);
}
} // namespace win32

void GetLocalTime(SYSTEMTIME* time)
{
    if (time == nullptr)
        return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // Fills the caller's own structure, so threads do not share a static result. Its years count
    // from 1900 and its months from 0, hence the additions below.
    localtime_r(&seconds, &local);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    *time = SYSTEMTIME{static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint16_t>(local.tm_mon + 1),
                       static_cast<std::uint16_t>(local.tm_wday), static_cast<std::uint16_t>(local.tm_mday),
                       static_cast<std::uint16_t>(local.tm_hour), static_cast<std::uint16_t>(local.tm_min),
                       static_cast<std::uint16_t>(local.tm_sec), static_cast<std::uint16_t>(milliseconds)};
}
