// The multimedia timer's resolution requests and the multimedia class scheduler's thread
// registrations of the user-mode stand-in. Both are recorded for the process to see; the host
// schedules threads as it always does.
#pragma once

#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <string>

using MMRESULT = UINT;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;

// Milliseconds of the system's interrupt time, wrapping at 2^32: the clock that the periods below
// refine. It reads the same clock as GetTickCount and the performance counter.
DWORD timeGetTime();

// Each begin must be matched by an end with the same period; an end without its begin, or a
// period of 0, gives TIMERR_NOCANDO.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

enum AVRT_PRIORITY
{
    AVRT_PRIORITY_LOW = -1,
    AVRT_PRIORITY_NORMAL = 0,
    AVRT_PRIORITY_HIGH = 2,
};

// Registers the calling thread with the task; a handle that stands for the registration, or null
// (ERROR_INVALID_PARAMETER for no task name, ERROR_NOT_SUPPORTED while the service is missing).
HANDLE AvSetMmThreadCharacteristicsA(LPCSTR taskName, LPDWORD taskIndex);
// Only for the calling thread's own registration; FALSE with ERROR_INVALID_HANDLE otherwise.
BOOL AvSetMmThreadPriority(HANDLE registration, AVRT_PRIORITY priority);
BOOL AvRevertMmThreadCharacteristics(HANDLE registration);

namespace win32
{
// Outstanding timeBeginPeriod requests of the given period.
int TimerPeriodRequests(UINT period);
// While false, the scheduler service is missing and no thread can register.
void SetMmcssAvailable(bool available);
// The calling thread's registration: false when it has none.
bool CurrentMmcssTask(std::string* task, AVRT_PRIORITY* priority);
// Threads registered now.
int MmcssRegistrations();
} // namespace win32
