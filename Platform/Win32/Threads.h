// Threads of the user-mode stand-in. A thread handle is waitable: a wait on it ends when the
// thread has ended.
#pragma once

#include "Platform/Win32/Win32Types.h"

struct SECURITY_ATTRIBUTES;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STILL_ACTIVE = 259;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// A pseudo-handle that stands for the calling thread in the thread calls; it needs no closing.
// Only threads made by CreateThread have priorities to set.
HANDLE GetCurrentThread();

// Non-zero, distinct for every thread of the process and never reused while the process runs.
DWORD GetCurrentThreadId();

// With CREATE_SUSPENDED the routine does not run before the thread is resumed. Null when the
// thread cannot be created. A suspended thread whose handles are all closed stays suspended.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
// The suspend count before the call; (DWORD)-1 for a handle that is not a thread.
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then what its routine returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// Priorities and the dynamic boost are recorded; the host schedules as it always does.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL SetThreadPriorityBoost(HANDLE thread, BOOL disable);
BOOL GetThreadPriorityBoost(HANDLE thread, BOOL* disabled);

namespace win32
{
// While set, CreateThread refuses every thread, as a system out of resources does.
void RefuseNewThreads(bool refuse);
} // namespace win32
