/*
 * Keeps books for timer period requests and for thread registrations with the scheduler. Period
 * requests are counted per period in a map shared by all threads under a lock. A registration
 * lives in a record local to its thread, so it needs no lock; only the total and the availability
 * switch are shared, as atomics.
 */
#include "Platform/Win32/Multimedia.h"

#include "Platform/Win32/Errors.h"

#include <atomic>
#include <map>
#include <mutex>

namespace
{
// Guards the period requests.
std::mutex gPeriodLock;
// Outstanding begins for each period. An entry stays at 0 once its requests have ended, so finding
// one does not prove that a request is open.
std::map<UINT, int> gPeriods;

std::atomic<bool> gMmcssAvailable{true};
std::atomic<int> gRegistrations{0};

// A registration belongs to its thread; its handle is the address of the thread's record.
struct Registration
{
    bool active = false;
    std::string task;
    AVRT_PRIORITY priority = AVRT_PRIORITY_NORMAL;
};
thread_local Registration tRegistration;

// The handle is only compared with the address of the calling thread's own record and never
// followed, so another thread's handle or a stray value is simply refused.
bool IsOwn(HANDLE registration)
{
    return registration == static_cast<HANDLE>(&tRegistration) && tRegistration.active;
}
} // namespace

MMRESULT timeBeginPeriod(UINT period)
{
    if (period == 0)
        return TIMERR_NOCANDO;
    std::lock_guard g(gPeriodLock);
    ++gPeriods[period];
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period)
{
    std::lock_guard g(gPeriodLock);
    auto it = gPeriods.find(period);
    if (period == 0 || it == gPeriods.end() || it->second == 0)
        return TIMERR_NOCANDO;
    --it->second;
    return TIMERR_NOERROR;
}

HANDLE AvSetMmThreadCharacteristicsA(LPCSTR taskName, LPDWORD taskIndex)
{
    if (!taskName || !taskIndex)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!gMmcssAvailable.load())
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Registering again on the same thread replaces the task, resets the priority and gives the
    // same handle, but counts only once.
    if (!tRegistration.active)
        ++gRegistrations;
    tRegistration = {true, taskName, AVRT_PRIORITY_NORMAL};
    *taskIndex = 1;
    return static_cast<HANDLE>(&tRegistration);
}

BOOL AvSetMmThreadPriority(HANDLE registration, AVRT_PRIORITY priority)
{
    if (!IsOwn(registration))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    tRegistration.priority = priority;
    return TRUE;
}

BOOL AvRevertMmThreadCharacteristics(HANDLE registration)
{
    if (!IsOwn(registration))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    tRegistration = {};
    --gRegistrations;
    return TRUE;
}

namespace win32
{
int TimerPeriodRequests(UINT period)
{
    std::lock_guard g(gPeriodLock);
    auto it = gPeriods.find(period);
    return it == gPeriods.end() ? 0 : it->second;
}

void SetMmcssAvailable(bool available)
{
    // Affects new registrations only; existing ones can still change priority and be reverted.
    gMmcssAvailable.store(available);
}

bool CurrentMmcssTask(std::string* task, AVRT_PRIORITY* priority)
{
    if (!tRegistration.active)
        return false;
    *task = tRegistration.task;
    *priority = tRegistration.priority;
    return true;
}

int MmcssRegistrations()
{
    return gRegistrations.load();
}
} // namespace win32
