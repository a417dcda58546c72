// Simulated processes: each has a bitness, a handle table and the user memory it has
// registered. The driver sees a process only as the caller of a request (PsGetCurrentProcess,
// handles resolved there, user buffers probed there); tests and the simulated world create and
// drive them through platform::Process.
#pragma once

#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Wdm.h"

#include <cstddef>

struct EPROCESS;
using PEPROCESS = EPROCESS*;
using PKPROCESS = EPROCESS*;

struct KAPC_STATE
{
    PEPROCESS Previous;
};
using PRKAPC_STATE = KAPC_STATE*;

// The process whose context the current thread runs in; the system process when none is
// attached.
PEPROCESS PsGetCurrentProcess();
PEPROCESS IoGetCurrentProcess();
HANDLE PsGetProcessId(PEPROCESS process);
// Runs the thread in another process's context until the matching detach.
void KeStackAttachProcess(PEPROCESS process, PRKAPC_STATE state);
void KeUnstackDetachProcess(PRKAPC_STATE state);

namespace platform
{
enum class Bitness
{
    Bits64,
    Bits32,
};

bool Is32BitProcess(PEPROCESS process);

class Process
{
public:
    explicit Process(Bitness bitness = Bitness::Bits64);
    // The process ends: its handles close; pages its memory still has locked are reported.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    PEPROCESS Get() const { return mProcess; }
    Bitness GetBitness() const;
    bool Is32Bit() const { return GetBitness() == Bitness::Bits32; }

    // Handles: values are multiples of 4, never reused within the process and never those of
    // another live process's handles.
    HANDLE CreateEvent(bool manualReset, bool signalled, ACCESS_MASK access = EVENT_ALL_ACCESS);
    // Takes a reference of its own on the object.
    HANDLE InsertHandle(PVOID object, ACCESS_MASK access);
    bool CloseHandle(HANDLE handle);
    PVOID ObjectOf(HANDLE handle) const; // no reference taken
    bool SetEvent(HANDLE handle);
    bool ResetEvent(HANDLE handle);
    bool IsSignalled(HANDLE handle) const;
    // Whether a thread is blocked in a wait on the handle's object.
    bool IsAwaited(HANDLE handle) const;
    size_t OpenHandles() const;
    // The next handle gets this value (a multiple of 4), so that widening can be seen; or the
    // next one after it that no other live process has had.
    void SetNextHandleValue(ULONG_PTR value);

    // User memory: registered regions that MDLs may lock. A 32-bit process gets addresses
    // below 4 GB.
    void* Allocate(size_t bytes);
    // At a chosen address; null when it cannot be had.
    void* AllocateAt(ULONG_PTR address, size_t bytes);
    void Free(void* region);
    size_t LockedPages() const;

    // Makes this the current process of the calling thread for the scope, as a request runs
    // on its caller's thread.
    class Attach
    {
    public:
        explicit Attach(const Process& process) { KeStackAttachProcess(process.Get(), &mState); }
        explicit Attach(PEPROCESS process) { KeStackAttachProcess(process, &mState); }
        ~Attach() { KeUnstackDetachProcess(&mState); }
        Attach(const Attach&) = delete;
        Attach& operator=(const Attach&) = delete;

    private:
        KAPC_STATE mState;
    };

private:
    PEPROCESS mProcess;
};

size_t LiveProcesses();

// For a lookup that found the handle nowhere the caller may use it (its process's table, null
// for a thread in no process): reports it as a broken rule when another live process holds it
// open. The platform would have it name whatever that number names in the caller's process, or
// nothing. `call` names the lookup, for the report.
void CheckHandleOfAnotherProcess(PEPROCESS caller, HANDLE handle, const char* call);
} // namespace platform
