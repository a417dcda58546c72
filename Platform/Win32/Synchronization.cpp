/*
 * Builds events, waits, critical sections and one-time initialisation on standard mutexes,
 * condition variables and atomics. Event and wait calls ask first for the process bound to the
 * thread: new events are then made by it, and handles unknown to the local table are passed to it.
 * Other handles resolve to waitable objects held here. Setting a local event wakes the waiters on
 * that event and also the wait-any callers, which sleep on one condition shared by all local
 * events.
 */
#include "Platform/Win32/Synchronization.h"

#include "Platform/Win32/ClockInternal.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Win32/Win32Internal.h"

#include "Platform/Kernel/Process.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
// Wait-any over several events sleeps here: every event that is set tells it.
std::mutex gAnyLock;
// A wake here says only that some event was set, so each sleeper tests its own events again.
std::condition_variable gAnySet;

class EventObject : public win32::detail::WaitableObject
{
public:
    EventObject(bool manualReset, bool signalled) : mManualReset(manualReset), mSignalled(signalled) {}

    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock guard(mLock);
        if (!win32::detail::WaitUntilReady(guard, mChanged, milliseconds, [this] { return mSignalled; }))
            return WAIT_TIMEOUT;
        // The lock is held from the test to this reset, so two waiters cannot both consume one
        // set.
        if (!mManualReset)
            mSignalled = false;
        return WAIT_OBJECT_0;
    }

    // Sets do not add up: two of them before a wait on an auto-reset event satisfy one wait.
    void Set()
    {
        {
            std::lock_guard guard(mLock);
            mSignalled = true;
        }
        {
            // The empty block is needed: a wait-any thread holds gAnyLock from its test until it
            // sleeps. mLock must be released first, because wait-any takes gAnyLock and then mLock
            // through Wait(0), and the opposite order here could deadlock.
            std::lock_guard any(gAnyLock);
        }
        gAnySet.notify_all();
        // A manual-reset event lets every waiter through, while only one can consume an auto-reset
        // one, so waking one is enough.
        if (mManualReset)
            mChanged.notify_all();
        else
            mChanged.notify_one();
    }

    void Reset()
    {
        std::lock_guard guard(mLock);
        mSignalled = false;
    }

private:
    const bool mManualReset;
    bool mSignalled;
    std::mutex mLock;
    std::condition_variable mChanged;
};
} // namespace

namespace
{
std::atomic<bool> gRefuseEvents{false};
}

void win32::RefuseNewEvents(bool refuse)
{
    gRefuseEvents.store(refuse);
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (name != nullptr)
        return nullptr;
    if (gRefuseEvents.load())
    {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    if (platform::Process* process = win32::detail::BoundProcess())
        return win32::detail::CreateKernelEvent(*process, manualReset != FALSE, initialState != FALSE);
    return win32::detail::InsertHandle(
        std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event)
{
    platform::Process* process = win32::detail::BoundProcess();
    // A handle in the local table is served here even when a process is bound; only unknown ones
    // go to the process.
    if (process && !win32::detail::LookupHandle(event))
    {
        if (process->SetEvent(event))
            return TRUE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The shared pointer keeps the event alive through the call even if its handle is closed
    // meanwhile.
    auto object = win32::detail::LookupHandleAs<EventObject>(event);
    if (!object)
    {
        win32::detail::CheckNotAProcessHandle(process, event, "SetEvent");
        return FALSE;
    }
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    platform::Process* process = win32::detail::BoundProcess();
    if (process && !win32::detail::LookupHandle(event))
    {
        if (process->ResetEvent(event))
            return TRUE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto object = win32::detail::LookupHandleAs<EventObject>(event);
    if (!object)
    {
        win32::detail::CheckNotAProcessHandle(process, event, "ResetEvent");
        return FALSE;
    }
    object->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    platform::Process* process = win32::detail::BoundProcess();
    if (process && !win32::detail::LookupHandle(object))
        return win32::detail::WaitForKernelObject(*process, object, milliseconds);
    // Looking up the base class admits threads as well as events.
    auto waitable = win32::detail::LookupHandleAs<win32::detail::WaitableObject>(object);
    if (!waitable)
    {
        win32::detail::CheckNotAProcessHandle(process, object, "WaitForSingleObject");
        return WAIT_FAILED;
    }
    return waitable->Wait(milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (waitAll || count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    platform::Process* process = win32::detail::BoundProcess();
    bool kernel = process != nullptr;
    std::shared_ptr<EventObject> events[MAXIMUM_WAIT_OBJECTS];
    // One local event sends the whole call down the local path. With a local handle first and a
    // process handle second, kernel becomes false, events[1] stays null and the call fails below.
    for (DWORD i = 0; i < count; ++i)
    {
        events[i] = win32::detail::LookupHandleAs<EventObject>(handles[i]);
        if (events[i])
            kernel = false;
    }
    if (kernel)
        return win32::detail::WaitForKernelObjects(*process, count, handles, milliseconds);
    for (DWORD i = 0; i < count; ++i)
        if (!events[i])
        {
            win32::detail::CheckNotAProcessHandle(process, handles[i], "WaitForMultipleObjects");
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    // Readiness is tested under the wait-any lock, which every setter passes through after
    // setting: a set between the test and the sleep still wakes this thread.
    std::unique_lock guard(gAnyLock);
    DWORD taken = 0;
    // The test also consumes: Wait(0) resets an auto-reset event, so the scan must stop at the
    // first hit. With events 1 and 2 set, taken is 1, the call returns WAIT_OBJECT_0 + 1 and event
    // 2 stays set.
    auto ready = [&] {
        for (DWORD i = 0; i < count; ++i)
            if (events[i]->Wait(0) == WAIT_OBJECT_0)
            {
                taken = i;
                return true;
            }
        return false;
    };
    if (!win32::detail::WaitUntilReady(guard, gAnySet, milliseconds, ready))
        return WAIT_TIMEOUT;
    return WAIT_OBJECT_0 + taken;
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- Critical sections --------------------------------------------------------------------------
struct CriticalSectionState
{
    std::mutex lock;
    // 0 means unowned, which works because thread ids are handed out from 4 upwards.
    std::atomic<DWORD> owner{0};
    LONG recursion = 0; // touched only by the owner
};

namespace
{
CriticalSectionState& StateOf(CRITICAL_SECTION* section, const char* call)
{
    if (section == nullptr || section->State == nullptr)
        win32::detail::Violation(call);
    return *section->State;
}
} // namespace

void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    // The caller's struct holds only this pointer; DeleteCriticalSection frees the state.
    section->State = new CriticalSectionState;
}

void EnterCriticalSection(CRITICAL_SECTION* section)
{
    auto& state = StateOf(section, "EnterCriticalSection on a section that is not initialised");
    const DWORD self = GetCurrentThreadId();
    // Relaxed order is enough, since only this thread stores its own id. The mutex orders the
    // protected data. The test must come before locking because a std::mutex may not be locked
    // again by its owner.
    if (state.owner.load(std::memory_order_relaxed) == self)
    {
        ++state.recursion;
        return;
    }
    state.lock.lock();
    state.owner.store(self, std::memory_order_relaxed);
    state.recursion = 1;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section)
{
    auto& state = StateOf(section, "TryEnterCriticalSection on a section that is not initialised");
    const DWORD self = GetCurrentThreadId();
    if (state.owner.load(std::memory_order_relaxed) == self)
    {
        ++state.recursion;
        return TRUE;
    }
    // A failed try leaves owner and recursion alone, as they belong to the thread inside.
    if (!state.lock.try_lock())
        return FALSE;
    state.owner.store(self, std::memory_order_relaxed);
    state.recursion = 1;
    return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* section)
{
    auto& state = StateOf(section, "LeaveCriticalSection on a section that is not initialised");
    if (state.owner.load(std::memory_order_relaxed) != GetCurrentThreadId())
        win32::detail::Violation("LeaveCriticalSection by a thread that does not own the section");
    // After two entries recursion is 2: the first leave makes it 1 and keeps the lock, the second
    // makes it 0 and frees it.
    if (--state.recursion == 0)
    {
        // The owner is cleared before unlocking; afterwards the store could wipe out the id of the
        // next owner.
        state.owner.store(0, std::memory_order_relaxed);
        state.lock.unlock();
    }
}

void DeleteCriticalSection(CRITICAL_SECTION* section)
{
    auto& state = StateOf(section, "DeleteCriticalSection on a section that is not initialised");
    if (state.owner.load(std::memory_order_relaxed) != 0)
        win32::detail::Violation("DeleteCriticalSection on a section that is still owned");
    delete section->State;
    // The null makes a later call on this section stop in StateOf until it is initialised again.
    section->State = nullptr;
}

// ---- One-time initialisation -------------------------------------------------------------------
namespace
{
// The low two bits of INIT_ONCE::Ptr: not begun (0), running, done; a done one keeps its context
// above them.
constexpr std::uintptr_t kInitOnceRunning = 1;
constexpr std::uintptr_t kInitOnceDone = 2;
// Masks the state out of the word. A context of 0x1230 is stored as 0x1232 when done, and clearing
// these bits gives 0x1230 back.
constexpr std::uintptr_t kInitOnceStateBits = 3;

// Guards nothing but the waits for a running routine, of every INIT_ONCE of the process.
std::mutex gInitOnceLock;
std::condition_variable gInitOnceEnded;

std::uintptr_t InitOnceWord(void* ptr)
{
    return reinterpret_cast<std::uintptr_t>(ptr);
}
} // namespace

void InitOnceInitialize(PINIT_ONCE initOnce)
{
    std::atomic_ref<void*>(initOnce->Ptr).store(nullptr, std::memory_order_release);
}

BOOL InitOnceExecuteOnce(PINIT_ONCE initOnce, PINIT_ONCE_FN initFn, void* parameter, void** context)
{
    if (initOnce == nullptr || initFn == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::atomic_ref<void*> word(initOnce->Ptr);
    for (;;)
    {
        // Acquire pairs with the release store after the routine, so a caller that sees done also
        // sees what the routine wrote.
        void* seen = word.load(std::memory_order_acquire);
        const std::uintptr_t state = InitOnceWord(seen) & kInitOnceStateBits;
        if (state == kInitOnceDone)
        {
            if (context)
                *context = reinterpret_cast<void*>(InitOnceWord(seen) & ~kInitOnceStateBits);
            return TRUE;
        }
        if (state == kInitOnceRunning)
        {
            std::unique_lock guard(gInitOnceLock);
            gInitOnceEnded.wait(guard, [&] {
                return (InitOnceWord(word.load(std::memory_order_acquire)) & kInitOnceStateBits) != kInitOnceRunning;
            });
            // The run may have failed and put the word back to 0, so the state is read afresh and
            // this thread may run the routine itself.
            continue;
        }
        // Of several threads that saw 0, one swaps in the running mark; the others go round and
        // wait.
        if (!word.compare_exchange_strong(seen, reinterpret_cast<void*>(kInitOnceRunning), std::memory_order_acq_rel))
            continue;
        void* made = nullptr;
        // No lock is held here, so the routine may use another INIT_ONCE. Using the same one would
        // make it wait for itself.
        const BOOL done = initFn(initOnce, parameter, &made);
        {
            // Storing under the lock keeps the change from falling between a waiter's test and its
            // sleep, where the notification would be lost.
            const std::lock_guard guard(gInitOnceLock);
            word.store(done ? reinterpret_cast<void*>((InitOnceWord(made) & ~kInitOnceStateBits) | kInitOnceDone)
                            : nullptr,
                       std::memory_order_release);
        }
        gInitOnceEnded.notify_all();
        if (!done)
            return FALSE;
        if (context)
            *context = reinterpret_cast<void*>(InitOnceWord(made) & ~kInitOnceStateBits);
        return TRUE;
    }
}
