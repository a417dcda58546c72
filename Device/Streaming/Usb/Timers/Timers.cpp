/*
 * Arms kernel timers whose expiry DPC calls the owner back, either directly at DISPATCH_LEVEL or
 * through a work item at PASSIVE_LEVEL. The three timer classes share one pattern: Start sets the
 * running flag and takes a remove-lock reference, the DPC takes a second one for the callback's
 * time, and Cancel clears the flag and gives the first back. Firing does not clear the flag, so a
 * one-shot timer also holds its reference until Cancel. Destructors cancel first and then wait for
 * DPCs and work items that still read the timer.
 */
#include "Device/Streaming/Usb/Timers/Timers.h"

namespace
{
constexpr ULONG kWorkItemTimerTag = PoolTag("KTWI");
constexpr ULONG kDpcTimerTag = PoolTag("PTwk");

// At 3 MHz, 7,500,000 ticks are 2 whole seconds and 1,500,000 ticks over, so the result is
// 20,000,000 + 5,000,000 = 25,000,000 units.
LONGLONG NowHundredNs()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER ticks = KeQueryPerformanceCounter(&frequency);
    // Split to keep ticks x 10^7 from overflowing on a counter that has run for days.
    const LONGLONG f = frequency.QuadPart;
    return ticks.QuadPart / f * 10000000 + ticks.QuadPart % f * 10000000 / f;
}

// The kernel reads a negative due time as relative to now and a positive one as absolute system
// time; the callers pass a magnitude, so the sign comes from the relative argument alone.
LARGE_INTEGER DueArgument(LONGLONG due, bool relative)
{
    LARGE_INTEGER t;
    t.QuadPart = relative ? -due : due;
    return t;
}

bool OwnerStarted(TimerOwner* owner)
{
    return owner->GetPnpState() == Started;
}

// A running timer holds one remove lock. The flag changes only by exchange, so of two starts one
// keeps the lock, and of two cancels (the owner's stop beside the timer's own callback) exactly
// one gives it back.
bool MarkRunning(volatile LONG& running, TimerOwner* owner)
{
    if (InterlockedCompareExchange(&running, 0, 0) != 0)
        return true;
    // The reference comes before the flag, so that a cancel that finds the flag set has a
    // reference to release.
    if (!owner->AcquireRemoveLock())
        return false;
    // Another start set the flag in between and its reference counts for the timer, so this one is
    // surplus.
    if (InterlockedExchange(&running, 1) != 0)
        owner->ReleaseRemoveLock();
    return true;
}

bool ClearRunning(volatile LONG& running)
{
    return InterlockedExchange(&running, 0) != 0;
}

struct TimerWork
{
    PIO_WORKITEM workItem;
    void* timer;
};

// Queues a work item for a timer's DPC. On success the remove-lock reference taken by the DPC
// passes to the work routine; on failure it is released here.
bool QueueTimerWork(TimerOwner* owner, void* timer, ULONG tag, PIO_WORKITEM_ROUTINE routine,
                    WorkItemTracker& tracker)
{
    auto* work = static_cast<TimerWork*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(TimerWork), tag));
    PIO_WORKITEM item = work ? IoAllocateWorkItem(owner->GetFunctionalDeviceObject()) : nullptr;
    if (!item)
    {
        if (work)
            ExFreePoolWithTag(work, tag);
        owner->ReleaseRemoveLock();
        return false;
    }
    work->workItem = item;
    work->timer = timer;
    // Counted before it is queued: the routine may run to its end before IoQueueWorkItem returns,
    // and its Finished would then take the count from 0 to -1.
    tracker.Queued();
    IoQueueWorkItem(item, routine, DelayedWorkQueue, work);
    return true;
}
} // namespace

// ---- WorkItemTracker ----------------------------------------------------------------------------

WorkItemTracker::WorkItemTracker()
{
    KeInitializeSpinLock(&mLock);
    // Starts signalled, so that a wait with nothing queued returns at once.
    KeInitializeEvent(&mIdle, NotificationEvent, TRUE);
}

void WorkItemTracker::Queued()
{
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    if (mOutstanding++ == 0)
        KeClearEvent(&mIdle);
    KeReleaseInStackQueuedSpinLock(&h);
}

void WorkItemTracker::Finished()
{
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    if (--mOutstanding == 0)
        KeSetEvent(&mIdle, IO_NO_INCREMENT, FALSE);
    KeReleaseInStackQueuedSpinLock(&h);
}

void WorkItemTracker::WaitForAll()
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return;
    // A DPC still queued or running may yet queue a work item.
    KeFlushQueuedDpcs();
    KeWaitForSingleObject(&mIdle, Executive, KernelMode, FALSE, nullptr);
    // The routine that signalled still holds the lock for a moment; take it once so that it is out.
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    KeReleaseInStackQueuedSpinLock(&h);
}

// ---- PeriodicTimer ------------------------------------------------------------------------------

PeriodicTimer::PeriodicTimer(TimerOwner* owner, Callback callback, PVOID context)
    : mOwner(owner), mCallback(callback), mContext(context)
{
    KeInitializeDpc(&mDpc, OnDpc, this);
    KeInitializeTimer(&mTimer);
}

PeriodicTimer::~PeriodicTimer()
{
    Cancel();
    // Cancel keeps the timer from queuing its DPC again, and the flush waits out one already
    // queued, which still reads this object.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL)
        KeFlushQueuedDpcs();
}

bool PeriodicTimer::Start(LONGLONG due, bool relative, bool periodic)
{
    mStartTime = NowHundredNs();
    mDueTime = due < 0 ? -due : due;
    if (!MarkRunning(mRunning, mOwner))
        return false;
    // The period is in whole milliseconds: a due time of 25000 fires after 2.5 ms and then every 2
    // ms, and one below 10000 gives period 0, which is a single shot.
    if (periodic)
        return KeSetTimerEx(&mTimer, DueArgument(mDueTime, relative), static_cast<LONG>(mDueTime / 10000),
                            &mDpc);
    return KeSetTimer(&mTimer, DueArgument(mDueTime, relative), &mDpc);
}

bool PeriodicTimer::Cancel()
{
    if (!ClearRunning(mRunning))
        return false;
    mStartTime = 0;
    bool wasQueued = KeCancelTimer(&mTimer);
    mOwner->ReleaseRemoveLock();
    return wasQueued;
}

void PeriodicTimer::OnDpc(PKDPC, PVOID self, PVOID, PVOID)
{
    auto* t = static_cast<PeriodicTimer*>(self);
    t->mStartTime = 0;
    // The armed reference is not enough here, since a cancel on another processor, or by the
    // callback itself, can release it while the callback runs.
    if (OwnerStarted(t->mOwner) && t->mOwner->AcquireRemoveLock())
    {
        t->mCallback(t->mContext);
        t->mOwner->ReleaseRemoveLock();
    }
}

// ---- WorkItemTimer ------------------------------------------------------------------------------

WorkItemTimer::WorkItemTimer(TimerOwner* owner, Callback callback, PVOID context)
    : mOwner(owner), mCallback(callback), mContext(context)
{
    KeInitializeDpc(&mDpc, OnDpc, this);
    KeInitializeTimer(&mTimer);
}

WorkItemTimer::~WorkItemTimer()
{
    Cancel();
    mWork.WaitForAll();
}

bool WorkItemTimer::Start(LONGLONG due, bool runAtDpc, bool relative, bool periodic)
{
    mStartTime = NowHundredNs();
    mDueTime = due < 0 ? -due : due;
    mRunAtDpc = runAtDpc;
    if (!MarkRunning(mRunning, mOwner))
        return false;
    LONG period = periodic ? static_cast<LONG>(mDueTime / 10000) : 0;
    return KeSetTimerEx(&mTimer, DueArgument(mDueTime, relative), period, &mDpc);
}

bool WorkItemTimer::Cancel()
{
    if (!ClearRunning(mRunning))
        return false;
    mStartTime = 0;
    bool wasQueued = KeCancelTimer(&mTimer);
    mOwner->ReleaseRemoveLock();
    return wasQueued;
}

void WorkItemTimer::OnDpc(PKDPC, PVOID self, PVOID, PVOID)
{
    auto* t = static_cast<WorkItemTimer*>(self);
    t->mStartTime = 0;
    if (!OwnerStarted(t->mOwner) || !t->mOwner->AcquireRemoveLock())
        return;
    if (t->mRunAtDpc)
    {
        // The null last argument marks a direct call; the work-item path passes its work record
        // there.
        t->mCallback(t->mContext, t->mOwner->GetFunctionalDeviceObject(), nullptr);
        t->mOwner->ReleaseRemoveLock();
        return;
    }
    QueueTimerWork(t->mOwner, t, kWorkItemTimerTag, OnWorkItem, t->mWork);
}

void WorkItemTimer::OnWorkItem(PDEVICE_OBJECT deviceObject, PVOID context)
{
    auto* work = static_cast<TimerWork*>(context);
    auto* t = static_cast<WorkItemTimer*>(work->timer);
    // Checked again because the timer may have been cancelled, or the device may have left the
    // started state, between the DPC and this routine.
    if (t->IsRunning() && OwnerStarted(t->mOwner))
        t->mCallback(t->mContext, deviceObject, work);
    t->mOwner->ReleaseRemoveLock();
    IoFreeWorkItem(work->workItem);
    ExFreePoolWithTag(work, kWorkItemTimerTag);
    // Last, as the destructor may finish once the count reaches 0, and t is then gone.
    t->mWork.Finished();
}

// ---- DpcTimer ---------------------------------------------------------------------------------

DpcTimer::DpcTimer(TimerOwner* owner, ULONG periodMs, Callback callback, PVOID context)
    : mOwner(owner), mPeriod(periodMs), mCallback(callback), mContext(context)
{
    KeInitializeTimer(&mTimer);
    KeInitializeDpc(&mDpc, OnDpc, this);
}

DpcTimer::~DpcTimer()
{
    DpcTimer::Cancel();
    mWork.WaitForAll();
}

void DpcTimer::SetCallback(Callback callback, PVOID context)
{
    mCallback = callback;
    mContext = context;
}

void DpcTimer::Start(ULONG periodMs)
{
    if (periodMs)
        mPeriod = periodMs;
    // A timer already running goes on from here and is re-armed with the new period.
    if (!MarkRunning(mRunning, mOwner))
        return;
    LARGE_INTEGER due;
    // Milliseconds to relative 100-ns units: 750 becomes -7,500,000.
    due.QuadPart = -static_cast<LONGLONG>(mPeriod) * 10000;
    KeSetTimerEx(&mTimer, due, static_cast<LONG>(mPeriod), &mDpc);
}

void DpcTimer::Cancel()
{
    if (!ClearRunning(mRunning))
        return;
    KeCancelTimer(&mTimer);
    mOwner->ReleaseRemoveLock();
}

void DpcTimer::OnDpc(PKDPC, PVOID self, PVOID, PVOID)
{
    auto* t = static_cast<DpcTimer*>(self);
    // When queuing fails, QueueTimerWork has released the reference and only this period's
    // callback is lost.
    if (OwnerStarted(t->mOwner) && t->mOwner->AcquireRemoveLock())
        QueueTimerWork(t->mOwner, t, kDpcTimerTag, OnWorkItem, t->mWork);
}

void DpcTimer::OnWorkItem(PDEVICE_OBJECT, PVOID context)
{
    auto* work = static_cast<TimerWork*>(context);
    auto* t = static_cast<DpcTimer*>(work->timer);
    if (t->IsRunning() && OwnerStarted(t->mOwner) && t->mCallback)
        t->mCallback(t->mContext);
    t->mOwner->ReleaseRemoveLock();
    IoFreeWorkItem(work->workItem);
    ExFreePoolWithTag(work, kDpcTimerTag);
    t->mWork.Finished();
}
