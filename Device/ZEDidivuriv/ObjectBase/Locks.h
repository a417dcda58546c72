// The framework's two locks, each with a scoped guard so that leaving a section by an exception
// also gives the lock back. Mutex is a critical section, re-entrant for its owner. FastMutex
// costs one atomic exchange when free and sleeps on an event when taken; it is not
// re-entrant.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/Event.h"
#include "Platform/Win32/Win32.h"

#include <atomic>

namespace QV
{
// Holds the lock for its scope; the locks below name theirs ScopedLock.
template <class Lock> class ScopedLockOf
{
public:
    explicit ScopedLockOf(Lock& lock) : mLock(&lock) { mLock->Lock(); }
    ~ScopedLockOf() { mLock->Unlock(); }

    ScopedLockOf(const ScopedLockOf&) = delete;
    ScopedLockOf& operator=(const ScopedLockOf&) = delete;

private:
    Lock* mLock;
};

// The same for an owner whose lock may be absent: a null lock means no locking.
template <class Lock> class OptionalScopedLock
{
public:
    explicit OptionalScopedLock(Lock* lock) : mLock(lock)
    {
        if (mLock != nullptr)
            mLock->Lock();
    }
    ~OptionalScopedLock()
    {
        if (mLock != nullptr)
            mLock->Unlock();
    }

    OptionalScopedLock(const OptionalScopedLock&) = delete;
    OptionalScopedLock& operator=(const OptionalScopedLock&) = delete;

private:
    Lock* mLock;
};

class Mutex
{
public:
    Mutex() { InitializeCriticalSection(&mCriticalSection); }
    virtual ~Mutex() { DeleteCriticalSection(&mCriticalSection); }

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() { EnterCriticalSection(&mCriticalSection); }
    void Unlock() { LeaveCriticalSection(&mCriticalSection); }

    using ScopedLock = ScopedLockOf<Mutex>;

private:
    friend class MutexProbe;

    CRITICAL_SECTION mCriticalSection;
};

class FastMutex
{
public:
    FastMutex();

    FastMutex(const FastMutex&) = delete;
    FastMutex& operator=(const FastMutex&) = delete;

    void Lock()
    {
        if (mState.exchange(Taken) != Free)
            LockContended();
    }

    // Raises the framework's "Runtime Error" when the event cannot be set: a valid event always
    // can, and a waiter left asleep would hang for good.
    void Unlock()
    {
        if (mState.exchange(Free) == Contended)
            WakeWaiter();
    }

    using ScopedLock = ScopedLockOf<FastMutex>;

private:
    friend class FastMutexProbe;

    static constexpr LONG Free = 0;
    static constexpr LONG Taken = 1;
    // Taken, and a thread may be waiting: the unlock must set the event.
    static constexpr LONG Contended = 2;

    // Raises "Runtime Error" when the wait fails, rather than spin on an event that cannot wake it.
    void LockContended();
    void WakeWaiter();

    std::atomic<LONG> mState{Free};
    Event mEvent;
};
} // namespace QV
