// Timers for the driver's periodic work. Each is tied to its device: armed, it holds one
// reference on the device's remove lock, so the device cannot go while a timer can still fire,
// and it calls back only while the device is started.
#pragma once

#include "Platform/Kernel/Wdm.h"

// The device's Plug and Play state, as the device object keeps it.
enum DevicePnpState : ULONG
{
    NotStarted = 0,
    Started = 1,
    StopPending = 2,
    RemovePending = 3,
    SurpriseRemoved = 4,
    Stopped = 5,
    Removed = 6,
    Deleted = 7,
    PoweredDown = 8,
};

// What a timer needs of the device that owns it.
class TimerOwner
{
public:
    virtual bool AcquireRemoveLock() = 0;
    virtual void ReleaseRemoveLock() = 0;
    virtual DevicePnpState GetPnpState() const = 0;
    virtual PDEVICE_OBJECT GetFunctionalDeviceObject() = 0;

protected:
    ~TimerOwner() = default;
};

// Counts the work items a timer has queued and lets its destructor wait for them, so that a
// work item that runs late never reads a timer that is gone.
class WorkItemTracker
{
public:
    WorkItemTracker();
    void Queued();
    void Finished(); // the last touch of the tracker by a work routine
    void WaitForAll();

private:
    KSPIN_LOCK mLock;
    LONG mOutstanding = 0;
    KEVENT mIdle;
};

class PeriodicTimer
{
public:
    using Callback = void (*)(PVOID context);

    PeriodicTimer(TimerOwner* owner, Callback callback, PVOID context);
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // due in 100-ns units; returns whether the timer was already queued (false also when the
    // device is being removed and nothing was armed).
    bool Start(LONGLONG due, bool relative, bool periodic);
    bool Cancel();
    bool Stop() { return Cancel(); }
    bool IsRunning() const { return InterlockedCompareExchange(&mRunning, 0, 0) != 0; }
    LONGLONG StartTime() const { return mStartTime; }
    LONGLONG DueTime() const { return mDueTime; }

private:
    static void OnDpc(PKDPC dpc, PVOID self, PVOID, PVOID);

    TimerOwner* mOwner;
    KTIMER mTimer;
    KDPC mDpc;
    mutable volatile LONG mRunning = 0; // interlocked: a stop can race the timer's own cancel
    LONGLONG mStartTime = 0;
    LONGLONG mDueTime = 0;
    Callback mCallback;
    PVOID mContext;
};

class WorkItemTimer
{
public:
    using Callback = void (*)(PVOID context, PDEVICE_OBJECT deviceObject, PVOID workItemContext);

    WorkItemTimer(TimerOwner* owner, Callback callback, PVOID context);
    ~WorkItemTimer();
    WorkItemTimer(const WorkItemTimer&) = delete;
    WorkItemTimer& operator=(const WorkItemTimer&) = delete;

    bool Start(LONGLONG due, bool runAtDpc, bool relative, bool periodic);
    bool Cancel();
    bool IsRunning() const { return InterlockedCompareExchange(&mRunning, 0, 0) != 0; }

private:
    static void OnDpc(PKDPC dpc, PVOID self, PVOID, PVOID);
    static void OnWorkItem(PDEVICE_OBJECT deviceObject, PVOID context);

    TimerOwner* mOwner;
    KTIMER mTimer;
    KDPC mDpc;
    mutable volatile LONG mRunning = 0; // interlocked: a stop can race the timer's own cancel
    LONGLONG mStartTime = 0;
    LONGLONG mDueTime = 0;
    BOOLEAN mRunAtDpc = FALSE;
    Callback mCallback;
    PVOID mContext;
    WorkItemTracker mWork;
};

// Always calls back from a work item at PASSIVE_LEVEL, once per period.
class DpcTimer
{
public:
    using Callback = void (*)(PVOID context);

    DpcTimer(TimerOwner* owner, ULONG periodMs, Callback callback, PVOID context);
    virtual ~DpcTimer();
    DpcTimer(const DpcTimer&) = delete;
    DpcTimer& operator=(const DpcTimer&) = delete;

    virtual void SetCallback(Callback callback, PVOID context);
    virtual void Start(ULONG periodMs); // 0 keeps the period it has
    virtual void Cancel();

    bool IsRunning() const { return InterlockedCompareExchange(&mRunning, 0, 0) != 0; }
    ULONG Period() const { return mPeriod; }

private:
    static void OnDpc(PKDPC dpc, PVOID self, PVOID, PVOID);
    static void OnWorkItem(PDEVICE_OBJECT deviceObject, PVOID context);

    KTIMER mTimer;
    KDPC mDpc;
    TimerOwner* mOwner;
    mutable volatile LONG mRunning = 0; // interlocked: a stop can race the timer's own cancel
    ULONG mPeriod;
    Callback mCallback;
    PVOID mContext;
    WorkItemTracker mWork;
};
