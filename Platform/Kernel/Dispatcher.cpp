// Dispatcher objects and waits. One lock guards every object's state, as the platform's
// dispatcher lock does; a signal satisfies waiters under that lock, so a woken machine thread
// counts as runnable before it has even been scheduled and the clock never races ahead of it.
#include "Platform/Kernel/KernelInternal.h"

#include <algorithm>
#include <chrono>
#include <string>

using namespace platform;
using namespace platform::detail;

namespace
{
// 2026-01-01 00:00 UTC in 100-ns units since 1601: the system time at interrupt time 0.
constexpr LONGLONG kSystemTimeBase = 134116992000000000LL;

// A mutex also counts as signaled for the thread that owns it, which is what lets the owner
// acquire it again without blocking.
bool IsSignaledFor(const DISPATCHER_HEADER* h, uint64_t thread)
{
    if (h->Kind == DispatcherKind::Mutex)
    {
        auto* m = reinterpret_cast<const KMUTEX*>(h);
        return m->Header.SignalState > 0 || m->OwnerThread == thread;
    }
    return h->SignalState > 0;
}

// Applies what a satisfied wait does to the object. Synchronization objects are reset and a
// semaphore loses one count, while notification events and timers stay signaled for further
// waiters. Call it only after IsSignaledFor has agreed for the same thread.
void Consume(DISPATCHER_HEADER* h, uint64_t thread)
{
    switch (h->Kind)
    {
    case DispatcherKind::SynchronizationEvent:
    case DispatcherKind::SynchronizationTimer:
        h->SignalState = 0;
        break;
    case DispatcherKind::Semaphore:
        --h->SignalState;
        break;
    case DispatcherKind::Mutex:
    {
        auto* m = reinterpret_cast<KMUTEX*>(h);
        m->OwnerThread = thread;
        ++m->Recursion;
        m->Header.SignalState = 0;
        break;
    }
    default:
        break;
    }
}

// Checks and, when it can be satisfied, consumes a wait. Returns the wait status or -1.
NTSTATUS TrySatisfy(DISPATCHER_HEADER** objects, ULONG count, bool waitAll, uint64_t thread)
{
    // A delay has no objects, so no signal can satisfy it; it ends by its deadline.
    if (count == 0)
        return -1;
    if (waitAll)
    {
        // Nothing is consumed until each object has been found signaled, so a wait for all that
        // must go on blocking leaves the objects as they were.
        for (ULONG i = 0; i < count; ++i)
            if (!IsSignaledFor(objects[i], thread))
                return -1;
        for (ULONG i = 0; i < count; ++i)
            Consume(objects[i], thread);
        return STATUS_WAIT_0;
    }
    // The lowest signaled index wins and is the only one consumed: if the second and third are
    // signaled, the result is STATUS_WAIT_0 + 1.
    for (ULONG i = 0; i < count; ++i)
    {
        if (IsSignaledFor(objects[i], thread))
        {
            Consume(objects[i], thread);
            return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
        }
    }
    return -1;
}

// The caller must have taken wb off s.waits already, because it lives on the waiter's stack and is
// gone once Wait returns. Notifying under the lock keeps the waiter from returning while its
// condition variable is still in use.
void Complete(State& s, WaitBlock* wb, NTSTATUS status)
{
    wb->done = true;
    wb->status = status;
    if (wb->managed)
        ++s.runnable;
    wb->cv.notify_one();
}

// Converts a timeout to interrupt time, with -1 for a wait without limit. Negative input is
// relative in 100-ns units: -50000 at time 100000 gives 150000, 5 ms later. Positive input is a
// system time.
LONGLONG DeadlineFrom(State& s, const PLARGE_INTEGER timeout)
{
    if (!timeout)
        return -1;
    if (timeout->QuadPart < 0)
    {
        FollowWallLocked(s);
        return s.now - timeout->QuadPart;
    }
    return timeout->QuadPart - kSystemTimeBase;
}

// Moves the clock to t and runs out what falls due: timers signal and queue their DPCs, waits time out.
void SetTimeLocked(State& s, LONGLONG t)
{
    // The clock does not go backwards; a t already past still runs whatever is due.
    if (t > s.now)
        s.now = t;
    while (!s.timers.empty() && (*s.timers.begin())->DueTime <= s.now)
    {
        KTIMER* timer = *s.timers.begin();
        s.timers.erase(s.timers.begin());
        timer->Inserted = false;
        timer->Header.SignalState = 1;
        SignalLocked(s, &timer->Header);
        // The next due time is counted from the last one, not from now, so periods do not drift. A
        // 10 ms timer due at 100000, with the clock moved to 300000, fires three times in this
        // loop, at 100000, 200000 and 300000.
        if (timer->Period > 0)
        {
            timer->DueTime += static_cast<LONGLONG>(timer->Period) * 10000;
            timer->Sequence = ++s.timerSequence;
            timer->Inserted = true;
            s.timers.insert(timer);
        }
        // If the DPC is still queued from an earlier period, InsertDpcLocked refuses it, so
        // several expiries may lead to one run.
        if (timer->Dpc)
            InsertDpcLocked(s, timer->Dpc, nullptr, nullptr);
    }
    // Timers have signaled before this point, so a wait whose timer and deadline fall due together
    // is satisfied rather than timed out.
    for (auto it = s.waits.begin(); it != s.waits.end();)
    {
        WaitBlock* wb = *it;
        if (wb->deadline >= 0 && wb->deadline <= s.now)
        {
            it = s.waits.erase(it);
            Complete(s, wb, STATUS_TIMEOUT);
        }
        else
            ++it;
    }
}

std::string Describe(DISPATCHER_HEADER** objects, ULONG count)
{
    std::string text;
    for (ULONG i = 0; i < count; ++i)
    {
        switch (objects[i]->Kind)
        {
        case DispatcherKind::NotificationEvent:
            text += "notification event ";
            break;
        case DispatcherKind::SynchronizationEvent:
            text += "synchronization event ";
            break;
        case DispatcherKind::Mutex:
            text += "mutex ";
            break;
        case DispatcherKind::NotificationTimer:
        case DispatcherKind::SynchronizationTimer:
            text += "timer ";
            break;
        case DispatcherKind::Semaphore:
            text += "semaphore ";
            break;
        }
    }
    return text.empty() ? "delay" : text;
}

NTSTATUS Wait(DISPATCHER_HEADER** objects, ULONG count, bool waitAll, PLARGE_INTEGER timeout)
{
    // A zero timeout only tests the objects and cannot block, so it is allowed at any IRQL.
    const bool poll = timeout && timeout->QuadPart == 0;
    if (!poll && KeGetCurrentIrql() > APC_LEVEL)
    {
        Violate(Violation::WaitAboveApcLevel,
                "wait on " + Describe(objects, count) + "at IRQL " + std::to_string(KeGetCurrentIrql()));
        return STATUS_UNSUCCESSFUL;
    }
    State& s = S();
    const uint64_t me = CurrentThread();
    std::unique_lock g(s.lock);
    // Tried before the timeout is looked at, so an object already signaled is taken even with a
    // zero or expired timeout.
    NTSTATUS st = TrySatisfy(objects, count, waitAll, me);
    if (st >= 0)
        return st;
    if (poll)
        return STATUS_TIMEOUT;

    // Lives on this stack while s.waits points to it, so every path that leaves the loop must have
    // removed it from the list first.
    WaitBlock wb{objects, count, waitAll, DeadlineFrom(s, timeout), me, IsMachineThread()};
    if (wb.deadline >= 0 && wb.deadline <= s.now)
        return STATUS_TIMEOUT;
    s.waits.push_back(&wb);
    s.idleCv.notify_all(); // for a caller of Machine::WaitForBlockedWaits or WaitForStandstill
    if (wb.deadline >= 0)
        WakePacerLocked(s, wb.deadline);
    // A blocked machine thread no longer counts as runnable; Complete adds it back. It may have
    // been the last one, so those waiting for idleness are told.
    if (wb.managed)
    {
        --s.runnable;
        NotifyIdleLocked(s);
    }

    const auto stallLimit = std::chrono::milliseconds(s.options.stallLimitMs);
    auto stalledSince = std::chrono::steady_clock::now();
    while (!wb.done)
    {
        // With an automatic clock, an outside thread drives time itself: once the machine is idle
        // it jumps to the next timer or deadline and then looks again whether its own wait has
        // ended.
        if (!wb.managed && s.options.clock == ClockMode::AutoAdvance && IdleLocked(s))
        {
            LONGLONG next = NextEventLocked(s);
            if (next >= 0)
            {
                SetTimeLocked(s, next);
                s.idleCv.notify_all();
                continue;
            }
        }
        if (wb.managed || s.options.clock == ClockMode::RealTime)
        {
            wb.cv.wait(g);
            continue;
        }
        // Only this thread or another outside one can end the wait now; a wait that stays blocked
        // past the limit is a hang, which the verifier reports instead of letting the test time out.
        // The machine going idle wakes this thread at once, so the period only paces that check.
        if (wb.cv.wait_for(g, std::chrono::milliseconds(100)) == std::cv_status::timeout && !wb.done &&
            IdleLocked(s) && std::chrono::steady_clock::now() - stalledSince > stallLimit)
        {
            s.waits.remove(&wb);
            // A wait on the event of a known remove lock is reported as references still held,
            // which says more than a general stall.
            const bool removeLock = count == 1 && std::any_of(s.removeWaits.begin(), s.removeWaits.end(),
                                                              [&](PIO_REMOVE_LOCK l) {
                                                                  return &l->RemoveEvent.Header == objects[0];
                                                              });
            g.unlock();
            if (removeLock)
                Violate(Violation::RemoveLockHeld, "release-and-wait blocked: references still held");
            else
                Violate(Violation::WaitStalled,
                        "outside thread blocked on " + Describe(objects, count) + "with the machine idle");
            return STATUS_UNSUCCESSFUL;
        }
        // Any activity seen restarts the count, so only an unbroken idle stretch can reach the
        // limit.
        if (!IdleLocked(s))
            stalledSince = std::chrono::steady_clock::now();
    }
    return wb.status;
}
} // namespace

namespace platform::detail
{
// The earliest timer or wait deadline, or -1 if there is none. It may lie in the past when a timer
// was set with a due time already gone.
LONGLONG NextEventLocked(State& s)
{
    LONGLONG next = -1;
    if (!s.timers.empty())
        next = (*s.timers.begin())->DueTime;
    for (WaitBlock* wb : s.waits)
        if (wb->deadline >= 0 && (next < 0 || wb->deadline < next))
            next = wb->deadline;
    return next;
}

bool IdleLocked(State& s)
{
    // A queued work item that no worker is free to take cannot run until a blocked one returns,
    // which may take time to move: like a held queue, it leaves the machine idle.
    return s.runnable == 0 && s.queuedDpcs == 0 &&
           (s.workQueue.empty() || s.holdWork || s.busyWorkers >= s.workers);
}

// Call after anything that may have made the machine idle. With an automatic clock it also wakes
// the outside waiters, since one of them has to move the time on.
void NotifyIdleLocked(State& s)
{
    s.idleCv.notify_all();
    DpcDoneLocked(s);
    if (s.options.clock != ClockMode::AutoAdvance || !IdleLocked(s))
        return;
    for (WaitBlock* wb : s.waits)
        if (!wb->managed)
            wb->cv.notify_one();
}

// The earliest start time among running routines and queued DPCs, or -1 if there are none. The
// front of each queue is enough because DPCs are added at the back and the clock does not go
// backwards.
LONGLONG OldestDpcLocked(State& s)
{
    LONGLONG oldest = -1;
    auto older = [&](LONGLONG t) {
        if (t >= 0 && (oldest < 0 || t < oldest))
            oldest = t;
    };
    for (auto& p : s.processors)
    {
        older(p->runningSince);
        if (!p->queue.empty())
            older(p->queue.front().queuedAt);
    }
    return oldest;
}

// Offers the object to its waiters in the order they began to wait. The caller has set the signal
// state under the lock; each satisfied waiter consumes its share before the next is tried.
void SignalLocked(State& s, DISPATCHER_HEADER* object)
{
    for (auto it = s.waits.begin(); it != s.waits.end();)
    {
        WaitBlock* wb = *it;
        bool involved = false;
        for (ULONG i = 0; i < wb->count && !involved; ++i)
            involved = wb->objects[i] == object;
        if (involved)
        {
            NTSTATUS st = TrySatisfy(wb->objects, wb->count, wb->waitAll, wb->thread);
            if (st >= 0)
            {
                it = s.waits.erase(it);
                Complete(s, wb, st);
                // Stops once the signal is used up: a synchronization event wakes one waiter and a
                // semaphore raised by 2 wakes up to two, while a notification event keeps its
                // state and wakes all it can satisfy.
                if (object->SignalState <= 0 && object->Kind != DispatcherKind::Mutex)
                    break;
                continue;
            }
        }
        ++it;
    }
}

LONGLONG SystemTimeBase()
{
    return kSystemTimeBase;
}

// Steps through each event up to target instead of jumping there, so that work started by one
// timer can finish, or set another timer, before the time moves on. With waitIdle the lock is
// released while waiting.
void AdvanceLocked(State& s, std::unique_lock<std::mutex>& g, LONGLONG target, bool waitIdle)
{
    for (;;)
    {
        if (waitIdle)
            s.idleCv.wait(g, [&] { return IdleLocked(s); });
        LONGLONG next = NextEventLocked(s);
        if (next < 0 || next > target)
            break;
        SetTimeLocked(s, next);
    }
    // Covers the stretch after the last event, so the clock ends at target even when nothing was
    // due.
    SetTimeLocked(s, target);
    if (waitIdle)
        s.idleCv.wait(g, [&] { return IdleLocked(s); });
}
} // namespace platform::detail

// ---- Events ---------------------------------------------------------------------------------------

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    event->Header.Kind =
        type == NotificationEvent ? DispatcherKind::NotificationEvent : DispatcherKind::SynchronizationEvent;
    event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN)
{
    CheckCeiling(Call::KeSetEvent);
    State& s = S();
    std::lock_guard g(s.lock);
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    // Waiters are satisfied inside this call, so a synchronization event may already be reset
    // again when it returns.
    SignalLocked(s, &event->Header);
    return previous;
}

void KeClearEvent(PKEVENT event)
{
    CheckCeiling(Call::KeClearEvent);
    std::lock_guard g(S().lock);
    event->Header.SignalState = 0;
}

LONG KeResetEvent(PKEVENT event)
{
    CheckCeiling(Call::KeResetEvent);
    std::lock_guard g(S().lock);
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PKEVENT event)
{
    std::lock_guard g(S().lock);
    return event->Header.SignalState;
}

// ---- Mutexes: recursive for their owner --------------------------------------------------------------

void KeInitializeMutex(PKMUTEX mutex, ULONG)
{
    mutex->Header.Kind = DispatcherKind::Mutex;
    mutex->Header.SignalState = 1;
    mutex->OwnerThread = 0;
    mutex->Recursion = 0;
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN)
{
    CheckCeiling(Call::KeReleaseMutex);
    State& s = S();
    std::unique_lock g(s.lock);
    // Recursion is tested as well, which refuses a mutex that nobody holds.
    if (mutex->OwnerThread != CurrentThread() || mutex->Recursion == 0)
    {
        g.unlock();
        Violate(Violation::MutexNotOwner, "KeReleaseMutex");
        return 0;
    }
    LONG previous = mutex->Header.SignalState;
    // A mutex acquired three times needs three releases; only the last one frees it and lets a
    // waiter in.
    if (--mutex->Recursion == 0)
    {
        mutex->OwnerThread = 0;
        mutex->Header.SignalState = 1;
        SignalLocked(s, &mutex->Header);
    }
    return previous;
}

LONG KeReadStateMutex(PKMUTEX mutex)
{
    std::lock_guard g(S().lock);
    return mutex->Header.SignalState;
}

// ---- Semaphores ----------------------------------------------------------------------------------

void KeInitializeSemaphore(PKSEMAPHORE sem, LONG count, LONG limit)
{
    sem->Header.Kind = DispatcherKind::Semaphore;
    sem->Header.SignalState = count;
    sem->Limit = limit;
}

LONG KeReleaseSemaphore(PKSEMAPHORE sem, KPRIORITY, LONG adjustment, BOOLEAN)
{
    CheckCeiling(Call::KeReleaseSemaphore);
    State& s = S();
    std::lock_guard g(s.lock);
    LONG previous = sem->Header.SignalState;
    // The count is capped at the limit: with a limit of 5, a count of 4 and an adjustment of 3 the
    // result is 5.
    sem->Header.SignalState = std::min(sem->Limit, previous + adjustment);
    SignalLocked(s, &sem->Header);
    return previous;
}

// ---- Waits -----------------------------------------------------------------------------------------

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout)
{
    // The cast holds only while the header is the first member of each object that can be waited
    // on.
    DISPATCHER_HEADER* h = static_cast<DISPATCHER_HEADER*>(object);
    return Wait(&h, 1, false, timeout);
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout, void*)
{
    std::vector<DISPATCHER_HEADER*> headers(count);
    for (ULONG i = 0; i < count; ++i)
        headers[i] = static_cast<DISPATCHER_HEADER*>(objects[i]);
    return Wait(headers.data(), count, waitType == WaitAll, timeout);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval)
{
    if (interval && interval->QuadPart == 0)
        return STATUS_SUCCESS;
    // A delay is a wait without objects, so reaching its deadline is the normal end and becomes
    // success; other results, such as a refusal above APC_LEVEL, are passed on.
    NTSTATUS st = Wait(nullptr, 0, false, interval);
    return st == STATUS_TIMEOUT ? STATUS_SUCCESS : st;
}

// ---- Fast mutexes ----------------------------------------------------------------------------------

void ExInitializeFastMutex(PFAST_MUTEX m)
{
    KeInitializeEvent(&m->Event, SynchronizationEvent, FALSE);
    // 1 means free, 0 held, and below 0 held with that many waiters: -2 is one holder and two
    // waiting.
    m->Count = 1;
    m->Owner = 0;
    m->OldIrql = PASSIVE_LEVEL;
}

void ExAcquireFastMutex(PFAST_MUTEX m)
{
    if (KeGetCurrentIrql() > APC_LEVEL)
    {
        Violate(Violation::WaitAboveApcLevel, "ExAcquireFastMutex above APC_LEVEL");
        return;
    }
    if (m->Owner == CurrentThread())
    {
        Violate(Violation::SpinLockRecursion, "fast mutex acquired twice by its holder");
        return;
    }
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    // Taking the count from 1 to 0 acquires the mutex without a wait. Any other result has
    // registered this thread as a waiter, and the event passes ownership on.
    if (InterlockedDecrement(&m->Count) != 0)
        KeWaitForSingleObject(&m->Event, Executive, KernelMode, FALSE, nullptr);
    m->Owner = CurrentThread();
    m->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX m)
{
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    // Changes the count only if the mutex is free, so a failed try does not look like a waiter to
    // ExReleaseFastMutex.
    if (InterlockedCompareExchange(&m->Count, 0, 1) != 1)
    {
        KeLowerIrql(old);
        return FALSE;
    }
    m->Owner = CurrentThread();
    m->OldIrql = old;
    return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX m)
{
    if (m->Owner != CurrentThread())
    {
        Violate(Violation::MutexNotOwner, "ExReleaseFastMutex");
        return;
    }
    // Read, and Owner cleared, before the count goes up: from then on another thread may hold the
    // mutex and write both fields.
    const KIRQL old = m->OldIrql;
    m->Owner = 0;
    // A result other than 1 means somebody waits; the synchronization event lets exactly one of
    // them through.
    if (InterlockedIncrement(&m->Count) != 1)
        KeSetEvent(&m->Event, 0, FALSE);
    KeLowerIrql(old);
}

// ---- Time -----------------------------------------------------------------------------------------

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency)
{
    // Ten million per second, matching the 100-ns units of Machine::Now.
    if (frequency)
        frequency->QuadPart = 10000000;
    LARGE_INTEGER v;
    v.QuadPart = Machine::Now();
    return v;
}

ULONGLONG KeQueryInterruptTime()
{
    return static_cast<ULONGLONG>(Machine::Now());
}

ULONG KeQueryTimeIncrement()
{
    std::lock_guard g(S().lock);
    return S().options.timeIncrement;
}

void KeQueryTickCount(PLARGE_INTEGER ticks)
{
    State& s = S();
    std::lock_guard g(s.lock);
    FollowWallLocked(s);
    // Whole increments only: with an increment of 156250, a time of 1000000 gives 6 ticks.
    ticks->QuadPart = s.now / s.options.timeIncrement;
}

void KeQuerySystemTime(PLARGE_INTEGER time)
{
    time->QuadPart = kSystemTimeBase + Machine::Now();
}

// ---- DPCs and timers ------------------------------------------------------------------------------

namespace platform::detail
{
bool InsertDpcLocked(State& s, PKDPC dpc, PVOID a1, PVOID a2)
{
    // A DPC already queued keeps its place and its first arguments; the new ones are dropped.
    if (dpc->Inserted.load())
        return false;
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    dpc->Inserted.store(true);
    // A DPC goes to its target processor, else to the processor that queues it; one queued from
    // a thread or the clock goes to a processor the seed picks.
    size_t target = 0;
    // A number beyond the last processor is cut down to it: target 5 on a machine with two
    // processors becomes 1.
    if (dpc->TargetProcessor >= 0)
        target = std::min(static_cast<size_t>(dpc->TargetProcessor), s.processors.size() - 1);
    else if (CurrentProcessor() >= 0 && static_cast<size_t>(CurrentProcessor()) < s.processors.size())
        target = static_cast<size_t>(CurrentProcessor());
    else if (s.processors.size() > 1)
        target = s.placement() % s.processors.size();
    Processor& p = *s.processors[target];
    if (!OnPacerThread())
        FollowWallLocked(s); // the time it is queued at counts against the DPC latency limit
    p.queue.push_back({dpc, s.now});
    ++s.queuedDpcs;
    // The pacer runs what it queues as the clock itself once its processor is idle, saving a
    // thread switch. What a DPC queues while the pacer runs it would wait for that DPC's end.
    if (!OnPacerThread() || CurrentProcessor() >= 0)
        p.cv.notify_one();
    return true;
}
} // namespace platform::detail

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context)
{
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->SystemArgument1 = nullptr;
    dpc->SystemArgument2 = nullptr;
    dpc->Inserted.store(false);
    // Negative means no fixed target, which leaves the choice to InsertDpcLocked.
    dpc->TargetProcessor = -1;
}

void KeSetTargetProcessorDpc(PKDPC dpc, CHAR number)
{
    std::lock_guard g(S().lock);
    dpc->TargetProcessor = number;
}

ULONG KeGetCurrentProcessorNumber()
{
    return CurrentProcessor() >= 0 ? static_cast<ULONG>(CurrentProcessor()) : 0;
}

BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID a1, PVOID a2)
{
    State& s = S();
    std::lock_guard g(s.lock);
    return InsertDpcLocked(s, dpc, a1, a2) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(PKDPC dpc)
{
    State& s = S();
    std::lock_guard g(s.lock);
    if (!dpc->Inserted.load())
        return FALSE;
    for (auto& p : s.processors)
    {
        const auto it = std::find_if(p->queue.begin(), p->queue.end(), [&](const QueuedDpc& q) { return q.dpc == dpc; });
        if (it != p->queue.end())
        {
            p->queue.erase(it);
            --s.queuedDpcs;
            break;
        }
    }
    dpc->Inserted.store(false);
    // Taking out the last queued DPC can make the machine idle, or end a KeFlushQueuedDpcs.
    NotifyIdleLocked(s);
    return TRUE;
}

// Blocks until all queues are empty and no routine runs, or the machine is no longer booted. Above
// PASSIVE_LEVEL it reports and returns without waiting.
void KeFlushQueuedDpcs()
{
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
    {
        Violate(Violation::WaitAboveApcLevel, "KeFlushQueuedDpcs above PASSIVE_LEVEL");
        return;
    }
    State& s = S();
    std::unique_lock g(s.lock);
    // Every processor's queue and every running routine, not only this processor's.
    s.idleCv.wait(g, [&] { return (s.queuedDpcs == 0 && s.dpcActive == 0) || !s.booted; });
}

void KeInitializeTimer(PKTIMER timer)
{
    KeInitializeTimerEx(timer, NotificationTimer);
}

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type)
{
    timer->Header.Kind =
        type == NotificationTimer ? DispatcherKind::NotificationTimer : DispatcherKind::SynchronizationTimer;
    timer->Header.SignalState = 0;
    timer->DueTime = 0;
    timer->Period = 0;
    timer->Dpc = nullptr;
    timer->Inserted = false;
    timer->Sequence = 0;
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc)
{
    CheckCeiling(Call::KeSetTimer);
    State& s = S();
    std::lock_guard g(s.lock);
    const bool wasQueued = timer->Inserted;
    // s.timers is read as ordered by due time, so the timer must leave it before DueTime and
    // Sequence change.
    if (wasQueued)
        s.timers.erase(timer);
    timer->Header.SignalState = 0;
    if (dueTime.QuadPart < 0)
        FollowWallLocked(s);
    // Negative is relative: -20000 at time 50000 is due at 70000. Otherwise it is a system time,
    // converted to interrupt time.
    timer->DueTime = dueTime.QuadPart < 0 ? s.now - dueTime.QuadPart : dueTime.QuadPart - kSystemTimeBase;
    timer->Period = periodMs;
    timer->Dpc = dpc;
    timer->Sequence = ++s.timerSequence;
    timer->Inserted = true;
    s.timers.insert(timer);
    WakePacerLocked(s, timer->DueTime);
    // A due time already past fires at the next step of the clock, never inside this call.
    return wasQueued ? TRUE : FALSE;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc)
{
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeCancelTimer(PKTIMER timer)
{
    CheckCeiling(Call::KeCancelTimer);
    State& s = S();
    std::lock_guard g(s.lock);
    if (!timer->Inserted)
        return FALSE;
    // Only stops later expiries: a DPC this timer has already queued still runs, and the signal
    // state stays as it is.
    s.timers.erase(timer);
    timer->Inserted = false;
    return TRUE;
}

BOOLEAN KeReadStateTimer(PKTIMER timer)
{
    std::lock_guard g(S().lock);
    return timer->Header.SignalState > 0 ? TRUE : FALSE;
}
