/*
 * Runs each created thread on a detached host thread that shares a ThreadObject with the handle
 * table. The host thread takes on its id, waits until it is no longer suspended, calls the start
 * routine, then records the exit code and wakes the waiters. Calls that take a thread handle find
 * the object through ThreadOf, which also accepts the pseudo-handle of the calling thread.
 */
#include "Platform/Win32/Threads.h"

#include "Platform/Win32/Win32Machine.h"

#include "Platform/Win32/ClockInternal.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Win32Internal.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
std::atomic<bool> gRefuseThreads{false};
// Ids run 4, 8, 12 and so on, which leaves 0 to mean that a thread has no id yet.
std::atomic<DWORD> gNextThreadId{4};
thread_local DWORD tThreadId = 0;
// The pseudo-handle's value, as the platform's.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

DWORD NewThreadId()
{
    return gNextThreadId.fetch_add(4);
}

class ThreadObject : public win32::detail::WaitableObject
{
public:
    ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD suspendCount, DWORD id)
        : mStart(start), mParameter(parameter), mId(id), mSuspendCount(suspendCount)
    {
    }

    // The host thread keeps the object alive until the routine has returned.
    static void Run(std::shared_ptr<ThreadObject> self)
    {
        // Set before the routine starts, so GetCurrentThreadId inside it gives the id that
        // CreateThread reported.
        tThreadId = self->mId;
        tSelf = self;
        {
            std::unique_lock guard(self->mLock);
            // The count is tested before sleeping, so a resume that came earlier is not missed.
            self->mChanged.wait(guard, [&] { return self->mSuspendCount == 0; });
        }
        const DWORD result = self->mStart(self->mParameter);
        {
            // The code and the flag change under one lock, so whoever sees the thread ended also
            // sees its exit code.
            std::lock_guard guard(self->mLock);
            self->mExitCode = result;
            self->mEnded = true;
        }
        self->mChanged.notify_all();
    }

    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock guard(mLock);
        // mEnded is not cleared again, so every wait after the end succeeds, as on a manual-reset
        // event that stays set.
        return win32::detail::WaitUntilReady(guard, mChanged, milliseconds, [this] { return mEnded; })
                   ? WAIT_OBJECT_0
                   : WAIT_TIMEOUT;
    }

    DWORD Resume()
    {
        DWORD previous;
        {
            std::lock_guard guard(mLock);
            previous = mSuspendCount;
            if (mSuspendCount > 0)
                --mSuspendCount;
        }
        // Only the step from 1 to 0 can release Run. All are notified because threads waiting for
        // the end sleep on the same condition, and waking just one might pick one of those.
        if (previous == 1)
            mChanged.notify_all();
        // For a thread created suspended, the first call returns 1 and starts it; a further call
        // returns 0 and changes nothing.
        return previous;
    }

    DWORD ExitCode()
    {
        std::lock_guard guard(mLock);
        return mEnded ? mExitCode : STILL_ACTIVE;
    }

    // The thread object of the calling thread; null for a thread CreateThread did not make.
    static thread_local std::weak_ptr<ThreadObject> tSelf;

    std::atomic<int> mPriority{THREAD_PRIORITY_NORMAL};
    std::atomic<BOOL> mBoostDisabled{FALSE};

private:
    const LPTHREAD_START_ROUTINE mStart;
    const LPVOID mParameter;
    const DWORD mId;
    std::mutex mLock;
    std::condition_variable mChanged;
    DWORD mSuspendCount; // guarded by mLock
    bool mEnded = false; // guarded by mLock
    DWORD mExitCode = 0; // guarded by mLock
};

thread_local std::weak_ptr<ThreadObject> ThreadObject::tSelf;

std::shared_ptr<ThreadObject> ThreadOf(HANDLE handle)
{
    // tSelf is empty in a thread that CreateThread did not make, so the pseudo-handle fails there
    // as an invalid handle.
    auto thread = handle == kCurrentThread ? ThreadObject::tSelf.lock()
                                           : win32::detail::LookupHandleAs<ThreadObject>(handle);
    if (!thread)
        SetLastError(ERROR_INVALID_HANDLE);
    return thread;
}
} // namespace

HANDLE GetCurrentThread()
{
    return kCurrentThread;
}

DWORD GetCurrentThreadId()
{
    // Threads not made by CreateThread get their id at the first call and keep it.
    if (tThreadId == 0)
        tThreadId = NewThreadId();
    return tThreadId;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId)
{
    if (start == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (gRefuseThreads.load())
    {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    const DWORD id = NewThreadId();
    auto thread = std::make_shared<ThreadObject>(start, parameter, (flags & CREATE_SUSPENDED) != 0 ? 1u : 0u, id);
    // Written before the host thread starts, so the routine can already read it.
    if (threadId != nullptr)
        *threadId = id;
    HANDLE handle = win32::detail::InsertHandle(thread);
    // A thread belongs to the process that made it: its handles and events are that process's.
    platform::Process* process = win32::detail::BoundProcess();
    // The copied shared pointer keeps the object alive after the handle is closed. The process is
    // held by plain pointer and must outlive the thread.
    std::thread([thread, process] {
        if (process)
        {
            win32::ProcessScope in(*process);
            ThreadObject::Run(thread);
        }
        else
            ThreadObject::Run(thread);
    }).detach();
    return handle;
}

DWORD ResumeThread(HANDLE handle)
{
    auto thread = ThreadOf(handle);
    // Failure is 0xFFFFFFFF as a DWORD, to be told apart from 0, which means the thread was not
    // suspended.
    return thread ? thread->Resume() : static_cast<DWORD>(-1);
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    auto thread = ThreadOf(handle);
    if (!thread || exitCode == nullptr)
        return FALSE;
    *exitCode = thread->ExitCode();
    return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority)
{
    auto thread = ThreadOf(handle);
    // Idle and time-critical lie outside the continuous range and are accepted by name.
    const bool valid = (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
                       priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
    // The handle is judged first, so with both arguments bad the last error is that of the handle.
    if (!thread)
        return FALSE;
    if (!valid)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only recorded for GetThreadPriority; the scheduling of the host thread is not changed here.
    thread->mPriority.store(priority);
    return TRUE;
}

int GetThreadPriority(HANDLE handle)
{
    auto thread = ThreadOf(handle);
    return thread ? thread->mPriority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL SetThreadPriorityBoost(HANDLE handle, BOOL disable)
{
    auto thread = ThreadOf(handle);
    if (!thread)
        return FALSE;
    // Any nonzero value is stored as TRUE, so the getter gives back exactly TRUE or FALSE.
    thread->mBoostDisabled.store(disable != FALSE ? TRUE : FALSE);
    return TRUE;
}

BOOL GetThreadPriorityBoost(HANDLE handle, BOOL* disabled)
{
    auto thread = ThreadOf(handle);
    if (!thread || disabled == nullptr)
        return FALSE;
    *disabled = thread->mBoostDisabled.load();
    return TRUE;
}

void win32::RefuseNewThreads(bool refuse)
{
    // Affects later CreateThread calls only; threads already made carry on.
    gRefuseThreads.store(refuse);
}
