// Events, waits, critical sections and interlocked operations of the user-mode stand-in.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <atomic>

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// ---- Events -------------------------------------------------------------------------------------
struct SECURITY_ATTRIBUTES;

// Named events are not offered: a name gives a null handle.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A satisfied wait on an auto-reset event resets it. WAIT_FAILED for a handle that is not open
// or cannot be waited on.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// Wait-any over events only: WAIT_OBJECT_0 + the lowest index signalled, and only that event is
// reset when it is an auto-reset one. WAIT_FAILED for waitAll, no handles or more than
// MAXIMUM_WAIT_OBJECTS, or a handle that is not an open event.
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

void Sleep(DWORD milliseconds);

namespace win32
{
// While set, CreateEventW refuses every event, as a system out of resources does.
void RefuseNewEvents(bool refuse);
} // namespace win32

// ---- Critical sections --------------------------------------------------------------------------
// Re-entrant for the owning thread. Leaving a section that the thread does not own, or deleting
// one that is owned, stops the process, where the platform would corrupt it silently.
struct CRITICAL_SECTION
{
    struct CriticalSectionState* State;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// ---- One-time initialisation -------------------------------------------------------------------
// Synchronous only. The first caller runs the routine while later ones wait for it; a routine that
// answers FALSE leaves the initialisation undone, so that the next caller runs it again. The
// context a routine hands back keeps its low two bits clear, as the platform requires.
union INIT_ONCE
{
    void* Ptr;
};
using PINIT_ONCE = INIT_ONCE*;
using PINIT_ONCE_FN = BOOL (*)(PINIT_ONCE initOnce, void* parameter, void** context);
#define INIT_ONCE_STATIC_INIT {nullptr}

void InitOnceInitialize(PINIT_ONCE initOnce);
// TRUE once the routine has succeeded, now or before, with its context in *context when asked.
BOOL InitOnceExecuteOnce(PINIT_ONCE initOnce, PINIT_ONCE_FN initFn, void* parameter, void** context);

// Interlocked operations are shared with the kernel stand-in.
#include "Platform/Base/Interlocked.h"
