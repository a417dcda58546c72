/*
 * Emulates IRQLs and spin locks on ordinary threads and reports breaches of their rules. Each
 * thread carries its own IRQL, lock count and identity in thread-local variables, and a spin lock
 * stores the identity of its holder, which is how recursion and release by a stranger are noticed.
 * The usual acquire raises the IRQL and then spins; the release frees the lock and then lowers it.
 * Breaches go through Violate to the installed hook, or end the process if there is none.
 */
#include "Platform/Kernel/KernelInternal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform::detail
{
namespace
{
// Identities start at 1 because 0 has two other meanings: a thread not yet numbered, and a spin
// lock that is free.
std::atomic<uint64_t> gNextThread{1};
thread_local uint64_t tThread = 0;
thread_local KIRQL tIrql = PASSIVE_LEVEL;
thread_local bool tMachineThread = false;
thread_local int tSpinLocksHeld = 0;
thread_local int tProcessor = -1;

std::mutex gHookLock;
ViolationHook gHook;

// A thread of the caller's that raises the IRQL or takes a spin lock gets this check; a machine
// thread's routines are checked as each returns.
struct ThreadEndCheck
{
    // Runs as the thread's local variables are destroyed. Machine threads are left out, and so is
    // a thread that ends at PASSIVE_LEVEL with no lock held.
    ~ThreadEndCheck()
    {
        if (tMachineThread || (tIrql == PASSIVE_LEVEL && tSpinLocksHeld == 0))
            return;
        Violate(Violation::OutsideThreadLeftRaised, "thread ended at IRQL " + std::to_string(tIrql) + " with " +
                                                        std::to_string(tSpinLocksHeld) + " spin lock(s) held");
    }
};
thread_local ThreadEndCheck tEndCheck;

void ArmThreadEndCheck()
{
    // Naming the thread-local object is enough to have it constructed on this thread, which
    // registers its destructor to run at thread exit. A thread that never gets here has no end
    // check.
    static_cast<void>(&tEndCheck);
}
} // namespace

uint64_t CurrentThread()
{
    // Numbered on first use, so a thread needs no registration. The variable is the thread's own
    // and only the shared counter has to be atomic.
    if (tThread == 0)
        tThread = gNextThread.fetch_add(1);
    return tThread;
}
bool IsMachineThread()
{
    return tMachineThread;
}
void SetMachineThread(bool value)
{
    tMachineThread = value;
}
int& CurrentProcessor()
{
    return tProcessor;
}
int& SpinLocksHeld()
{
    return tSpinLocksHeld;
}
// Returns a reference so that the dispatch checks can put a wrong level back without going through
// KeLowerIrql and its own check.
KIRQL& CurrentIrql()
{
    return tIrql;
}

void Violate(Violation v, const std::string& text)
{
    ViolationHook hook;
    {
        std::lock_guard g(gHookLock);
        // The hook is copied under the lock and called outside it, so it may replace the hook or
        // report again without deadlocking.
        hook = gHook;
    }
    if (hook)
    {
        // With a hook installed Violate returns, so code after a report must be able to carry on.
        // Without one the process aborts.
        hook(v, text);
        return;
    }
    std::fprintf(stderr, "kernel verifier: %s: %s\n", ViolationName(v), text.c_str());
    std::abort();
}

void SetHook(ViolationHook hook)
{
    std::lock_guard g(gHookLock);
    gHook = std::move(hook);
}
} // namespace platform::detail

namespace platform
{
const char* ViolationName(Violation v)
{
    // There is no default case, so a compiler can warn when a new Violation has no text; the
    // return at the end covers values outside the enumeration.
    switch (v)
    {
    case Violation::WaitAboveApcLevel:
        return "wait above APC_LEVEL";
    case Violation::SpinLockRecursion:
        return "spin lock acquired twice by its holder";
    case Violation::SpinLockNotOwner:
        return "spin lock released by a thread that does not hold it";
    case Violation::SpinLockAtWrongIrql:
        return "spin lock call at the wrong IRQL";
    case Violation::SpinLockHeldOnReturn:
        return "spin lock still held when the routine returned";
    case Violation::IrqlNotRestored:
        return "IRQL not restored when the routine returned";
    case Violation::BadIrqlTransition:
        return "bad IRQL transition";
    case Violation::PoolFreeWithWrongTag:
        return "pool freed with another tag";
    case Violation::PoolBadFree:
        return "free of a block that is not live pool";
    case Violation::PagedPoolAboveApcLevel:
        return "paged pool allocated above APC_LEVEL";
    case Violation::PoolLeak:
        return "pool still live at shutdown";
    case Violation::WorkItemLeak:
        return "work item still live at shutdown";
    case Violation::WorkItemQueuedTwice:
        return "work item queued while already queued";
    case Violation::RemoveLockHeld:
        return "remove lock still held at release-and-wait";
    case Violation::RemoveLockUnderflow:
        return "remove lock released more often than acquired";
    case Violation::RemoveLockWatermark:
        return "remove lock above its high watermark";
    case Violation::MutexNotOwner:
        return "mutex released by a thread that does not own it";
    case Violation::TimerArmedAtShutdown:
        return "timer still armed at shutdown";
    case Violation::HandleLeak:
        return "kernel handle still open at shutdown";
    case Violation::WaitStalled:
        return "wait that virtual time can never end";
    case Violation::CallAtWrongIrql:
        return "call at an IRQL it does not allow";
    case Violation::ObjectLeak:
        return "object still referenced at shutdown";
    case Violation::LockedPages:
        return "user pages still locked";
    case Violation::IrpMisuse:
        return "IRP used against the I/O manager's rules";
    case Violation::FreedArmedTimer:
        return "memory freed while it holds an armed timer";
    case Violation::FreedQueuedDpc:
        return "memory freed while it holds a queued DPC";
    case Violation::FreedQueuedWorkItem:
        return "memory freed while a queued work item still points into it";
    case Violation::WorkItemFreedWhileQueued:
        return "work item freed while queued";
    case Violation::OutsideThreadLeftRaised:
        return "thread ended at a raised IRQL or holding a spin lock";
    case Violation::HandleOfAnotherProcess:
        return "handle of another process used";
    }
    return "unknown violation";
}

void Machine::SetViolationHook(ViolationHook hook)
{
    detail::SetHook(std::move(hook));
}
void Machine::ReportViolation(Violation v, const std::string& text)
{
    detail::Violate(v, text);
}

void RunAtIrql(KIRQL irql, const std::function<void()>& call)
{
    KIRQL old;
    KeRaiseIrql(irql, &old);
    call();
    KeLowerIrql(old);
}
} // namespace platform

using namespace platform;
using namespace platform::detail;

KIRQL KeGetCurrentIrql()
{
    return CurrentIrql();
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
{
    KIRQL cur = CurrentIrql();
    // Raising to the current level is allowed: from DISPATCH_LEVEL to DISPATCH_LEVEL just saves
    // DISPATCH_LEVEL as the old one. After a report the new level is still set.
    if (newIrql < cur)
        Violate(Violation::BadIrqlTransition, "KeRaiseIrql to a lower IRQL");
    *oldIrql = cur;
    CurrentIrql() = newIrql;
    // Armed here because KeAcquireSpinLock and the queued form raise through this function as
    // well.
    ArmThreadEndCheck();
}

void KeLowerIrql(KIRQL newIrql)
{
    // Staying at the same level is accepted, which nested acquires need when the inner release
    // goes back to DISPATCH_LEVEL.
    if (newIrql > CurrentIrql())
        Violate(Violation::BadIrqlTransition, "KeLowerIrql to a higher IRQL");
    CurrentIrql() = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

// ---- Spin locks: real mutual exclusion between threads, with the verifier's owner checks -------

namespace
{
std::atomic<size_t> gSpinning{0}; // threads spinning now on a lock another holds

// Takes the lock by swapping its Owner from 0 to this thread's identity. It leaves the IRQL to its
// callers.
void SpinAcquire(PKSPIN_LOCK lock, const char* what)
{
    const uint64_t me = CurrentThread();
    // A relaxed read is enough: only this thread ever stores its own identity, so a match cannot
    // be stale. On recursion the lock is not taken again and the count stays, as spinning would
    // never end.
    if (lock->Owner.load(std::memory_order_relaxed) == me)
    {
        Violate(Violation::SpinLockRecursion, what);
        return;
    }
    uint64_t expected = 0;
    bool spun = false;
    while (!lock->Owner.compare_exchange_weak(expected, me, std::memory_order_acquire,
                                              std::memory_order_relaxed))
    {
        // A weak exchange may fail on a free lock: only a held one counts as spun on.
        if (!spun && expected != 0)
        {
            // Counted once for the whole wait, however many times the loop runs, and matched by
            // the one decrement after it.
            spun = true;
            gSpinning.fetch_add(1);
        }
        // A failed exchange writes the owner it saw into expected. If thread 9 found owner 7 and
        // kept that value, its next exchange would match 7 and take the lock from its holder.
        expected = 0;
        std::this_thread::yield();
    }
    if (spun)
        gSpinning.fetch_sub(1);
    ++SpinLocksHeld();
}

void SpinRelease(PKSPIN_LOCK lock, const char* what)
{
    // Covers a free lock too, since its owner 0 matches no thread. A refused release leaves both
    // the owner and the count as they were.
    if (lock->Owner.load(std::memory_order_relaxed) != CurrentThread())
    {
        Violate(Violation::SpinLockNotOwner, what);
        return;
    }
    --SpinLocksHeld();
    // The lock's memory is not touched after this store: its owner may free it at once.
    lock->Owner.store(0, std::memory_order_release);
}

void RequireDispatch(const char* what)
{
    // Reports only: if the hook returns, the caller goes on to try for the lock at the lower IRQL.
    if (CurrentIrql() < DISPATCH_LEVEL)
        Violate(Violation::SpinLockAtWrongIrql, what);
}
} // namespace

size_t platform::Machine::SpinningThreads()
{
    // A momentary figure, as threads may start or stop spinning while the caller looks at it.
    return gSpinning.load();
}

// Our processors are threads: a spinning one lets the others run, or a holder that was
// descheduled would keep it spinning for a whole time slice.
void YieldProcessor()
{
    std::this_thread::yield();
}

void KeInitializeSpinLock(PKSPIN_LOCK lock)
{
    lock->Owner.store(0);
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql)
{
    // Raised before spinning, so the thread both waits for and holds the lock at DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    SpinAcquire(lock, "KeAcquireSpinLock");
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql)
{
    // Released before lowering; the other way round the thread would hold the lock below
    // DISPATCH_LEVEL.
    SpinRelease(lock, "KeReleaseSpinLock");
    KeLowerIrql(newIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock)
{
    RequireDispatch("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    SpinAcquire(lock, "KeAcquireSpinLockAtDpcLevel");
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock)
{
    // The IRQL is left alone, because the matching acquire did not change it.
    SpinRelease(lock, "KeReleaseSpinLockFromDpcLevel");
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock)
{
    RequireDispatch("KeTryToAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    const uint64_t me = CurrentThread();
    if (lock->Owner.load(std::memory_order_relaxed) == me)
    {
        // Trying a lock the thread already holds is reported as recursion, not merely answered
        // with FALSE.
        Violate(Violation::SpinLockRecursion, "KeTryToAcquireSpinLockAtDpcLevel");
        return FALSE;
    }
    uint64_t expected = 0;
    // The strong exchange fails only if the lock is really held, so FALSE never comes from a free
    // one. Nothing is counted as spinning, as there is no retry.
    if (!lock->Owner.compare_exchange_strong(expected, me, std::memory_order_acquire))
        return FALSE;
    ++SpinLocksHeld();
    return TRUE;
}

void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK lock, PKLOCK_QUEUE_HANDLE handle)
{
    // The handle carries the lock and the old IRQL to the release, so it must live until then.
    // There is no queue behind it: waiters compete for the same Owner field as with a plain
    // acquire, in no set order.
    handle->Lock = lock;
    KeRaiseIrql(DISPATCH_LEVEL, &handle->OldIrql);
    SpinAcquire(lock, "KeAcquireInStackQueuedSpinLock");
}

void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE handle)
{
    const KIRQL old = handle->OldIrql;
    SpinRelease(handle->Lock, "KeReleaseInStackQueuedSpinLock");
    KeLowerIrql(old);
}

void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK lock, PKLOCK_QUEUE_HANDLE handle)
{
    RequireDispatch("KeAcquireInStackQueuedSpinLockAtDpcLevel below DISPATCH_LEVEL");
    handle->Lock = lock;
    // Nothing was raised, so the old level is set to DISPATCH_LEVEL; the matching release does not
    // read it.
    handle->OldIrql = DISPATCH_LEVEL;
    SpinAcquire(lock, "KeAcquireInStackQueuedSpinLockAtDpcLevel");
}

void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE handle)
{
    SpinRelease(handle->Lock, "KeReleaseInStackQueuedSpinLockFromDpcLevel");
}

PKTHREAD KeGetCurrentThread()
{
    // The pointer is the thread's number in disguise, not an address: it can be compared and is
    // not null, but must not be dereferenced.
    return reinterpret_cast<PKTHREAD>(static_cast<uintptr_t>(CurrentThread()));
}
