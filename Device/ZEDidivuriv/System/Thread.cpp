/*
 * Runs a procedure on a system thread that is created suspended, and lets its owner start it, wait
 * for it and read its result. The object and the start routine share one counted record. Its start
 * flags tell whether the thread was resumed or cancelled, and once running is 1 the done gate
 * tells whether the procedure has ended.
 */
#include "Device/ZEDidivuriv/System/Thread.h"

#include "Platform/Win32/Win32.h"

namespace QV
{
namespace
{
constexpr LONG Resumed = 1;
// Cancelled before it ran, or never created when alone.
constexpr LONG Cancelled = 2;

using Gate = LWrapper<TrafficLight, LRefCountedObject>;
} // namespace

// Shared by the thread object and the start routine; the last of the two to let go frees it, so
// that a thread left running after its object is gone still finds its record.
struct Thread::Record
{
    HANDLE handle = nullptr;
    DWORD threadId = 0;
    Procedure procedure = nullptr;
    void* userData = nullptr;
    FastMutex lock;
    std::atomic<LONG> startFlags{0}; // changed under lock; the start routine only reads it
    std::atomic<LONG> running{0};
    // The procedure's result, kept before the gate opens: the system's exit code comes later.
    std::atomic<DWORD> exitCode{0};
    TrafficLightRCPtr doneGate;
    std::atomic<LONG> holders{1};
};

Thread::Thread(Procedure procedure, void* userData) : mRecord(new Record)
{
    mRecord->procedure = procedure;
    mRecord->userData = userData;
    // The second holder is the start routine. It is counted before the thread exists and taken
    // back below if creation fails, as no routine will then release it.
    mRecord->holders.fetch_add(1);
    mRecord->doneGate = TrafficLightRCPtr(new Gate());
    mRecord->doneGate->Set();
    mRecord->handle = CreateThread(nullptr, 0, &Thread::StartRoutine, mRecord, CREATE_SUSPENDED,
                                   &mRecord->threadId);
    if (mRecord->handle == nullptr)
    {
        mRecord->startFlags.store(Cancelled);
        mRecord->holders.fetch_sub(1);
    }
    mRecord->running.exchange(0);
}

Thread::~Thread()
{
    if (!WaitForExit(ExitWaitMilliseconds))
        OutputDebugStringA("QV::Thread: the thread did not end in time and is left to finish on its own\n");
    ReleaseRecord(mRecord);
}

void Thread::ReleaseRecord(Record* record)
{
    if (record->holders.fetch_sub(1) != 1)
        return;
    if (record->handle != nullptr)
        CloseHandle(record->handle);
    delete record;
}

DWORD Thread::StartRoutine(LPVOID parameter)
{
    auto* record = static_cast<Record*>(parameter);
    TrafficLightRCPtr gate = record->doneGate;
    // The gate has been open since construction, so it must close before running becomes 1; in the
    // other order HasFinished could take a thread that has just begun for a finished one.
    gate->Reset();
    record->running.exchange(1);
    DWORD result = 0;
    if ((record->startFlags.load() & Cancelled) == 0)
        result = record->procedure(record->userData);
    record->exitCode.store(result);
    gate->Set();
    gate = nullptr;
    ReleaseRecord(record);
    return result;
}

bool Thread::Start()
{
    FastMutex::ScopedLock guard(mRecord->lock);
    if (mRecord->startFlags.load() != 0)
        return false;
    mRecord->startFlags.store(Resumed);
    ResumeThread(mRecord->handle);
    return true;
}

bool Thread::HasFinishedLocked() const
{
    if (mRecord->running.load() == 1)
        return mRecord->doneGate->IsSet();
    const LONG flags = mRecord->startFlags.load();
    if ((flags & Resumed) != 0)
        return false;
    // Cancelled alone means that no thread was created, which counts as finished. A wait that
    // cancels sets both flags, giving 3, and is answered by the gate once the routine runs.
    return (flags & Cancelled) != 0;
}

bool Thread::HasFinished()
{
    FastMutex::ScopedLock guard(mRecord->lock);
    return HasFinishedLocked();
}

bool Thread::WaitForExit(DWORD milliseconds)
{
    {
        FastMutex::ScopedLock guard(mRecord->lock);
        if (HasFinishedLocked())
            return true;
    }
    FastMutex::ScopedLock guard(mRecord->lock);
    if ((mRecord->startFlags.load() & Resumed) == 0)
    {
        // A suspended thread cannot end, so a cancelled one is resumed too: the start routine
        // skips the procedure, opens the gate and releases the record. The flag must be set before
        // the resume, or the procedure could run.
        mRecord->startFlags.fetch_or(Resumed | Cancelled);
        ResumeThread(mRecord->handle);
    }
    // Until the routine reports itself, the gate is still open from construction and a wait on it
    // would succeed at once.
    while (mRecord->running.load() != 1)
        Sleep(1);
    return mRecord->doneGate->Wait(static_cast<int>(milliseconds)) == WAIT_OBJECT_0;
}

bool Thread::SetPriority(int priority)
{
    return SetThreadPriority(mRecord->handle, priority) != FALSE;
}

bool Thread::SetPriorityBoost(bool enable)
{
    // The system's flag is the reverse of this one: TRUE turns the boost off.
    return SetThreadPriorityBoost(mRecord->handle, enable ? FALSE : TRUE) != FALSE;
}

bool Thread::GetExitCode(DWORD& exitCode)
{
    FastMutex::ScopedLock guard(mRecord->lock);
    if (mRecord->handle == nullptr || mRecord->running.load() != 1 || !mRecord->doneGate->IsSet())
        return false;
    exitCode = mRecord->exitCode.load();
    return true;
}
} // namespace QV
