// Time-outs of the stand-in's waits, measured on the clock that Clock.h describes.
#pragma once

#include "Platform/Win32/Synchronization.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace win32::detail
{
// The manual clock's reading in microseconds; false when none is installed.
bool ManualClockNow(ULONGLONG& microseconds);
// Counts the finite waits that measure their time-out on the manual clock.
void CountTimedWait(int change);

// Waits on `changed` under `guard` until `ready()` holds or `milliseconds` have passed; true when
// ready. Under a manual clock the wait looks at the clock every real millisecond, because the
// test that advances it knows nothing of the objects being waited on.
template <class Ready>
bool WaitUntilReady(std::unique_lock<std::mutex>& guard, std::condition_variable& changed, DWORD milliseconds,
                    Ready ready)
{
    if (milliseconds == INFINITE)
    {
        changed.wait(guard, ready);
        return true;
    }
    if (milliseconds == 0)
        return ready();
    ULONGLONG start = 0;
    if (!ManualClockNow(start))
        return changed.wait_for(guard, std::chrono::milliseconds(milliseconds), ready);
    const ULONGLONG deadline = start + ULONGLONG{milliseconds} * 1000;
    CountTimedWait(+1);
    bool result;
    for (;;)
    {
        if ((result = ready()))
            break;
        ULONGLONG now = 0;
        if (!ManualClockNow(now) || now >= deadline)
            break;
        changed.wait_for(guard, std::chrono::milliseconds(1));
    }
    CountTimedWait(-1);
    return result;
}
} // namespace win32::detail
