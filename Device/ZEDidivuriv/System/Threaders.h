// Work on a thread of its own. LEventGatedThreader runs its worker each time its event is set
// (and on each time-out when it has one) until it is destroyed. RetriggerableThreader runs one
// posted job per Trigger and refuses a new one while a run is pending or active.
//
// Neither may be destroyed from its own thread: the destructor waits for that thread, and goes on
// waiting past its usual time-out, since the thread runs on the threader's members.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/ObjectBase.h"
#include "Device/ZEDidivuriv/System/Events.h"
#include "Device/ZEDidivuriv/System/Thread.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <atomic>

namespace QV
{
class LThreadWorker : public virtual LRefCountedObject
{
public:
    // The parameter slot of the threader; it may be empty.
    virtual LONG Run(RCPtr<LRefCountedObject>& parameter) = 0;
    // On the worker's thread, before its first wait and after its last run.
    virtual void OnThreadStart() {}
    virtual void OnThreadStop() {}
};

using ThreadWorkerRCPtr = RCPtr<LThreadWorker>;

class LEventGatedThreader : public virtual LRefCountedObject
{
public:
    // Starts the thread at once; it waits on `event` without time-out until SetTimeout.
    LEventGatedThreader(const RCPtr<LEvent>& event, const ThreadWorkerRCPtr& worker,
                        const RCPtr<LRefCountedObject>& parameter, int priority);
    ~LEventGatedThreader() override;

    void SetTimeout(DWORD milliseconds) { mTimeout.store(milliseconds); }
    DWORD GetLastWaitResult() const { return mLastWaitResult.load(); }
    bool IsBusy() const { return mBusy.load(); }

private:
    static DWORD ThreadProcedure(void* threader);
    void Loop();

    Thread mThread;
    RCPtr<LEvent> mEvent;
    std::atomic<bool> mStopRequested{false};
    // Written only before the thread starts and after it has ended.
    ThreadWorkerRCPtr mWorker;
    RCPtr<LRefCountedObject> mParameter;
    std::atomic<DWORD> mTimeout{INFINITE};
    std::atomic<DWORD> mLastWaitResult{0};
    std::atomic<bool> mBusy{false};
};

class RetriggerableThreader : public IStringable
{
public:
    RetriggerableThreader();
    virtual ~RetriggerableThreader();

    RetriggerableThreader(const RetriggerableThreader&) = delete;
    RetriggerableThreader& operator=(const RetriggerableThreader&) = delete;

    WideString ToString() const override;

    // 0 when the run was posted; E_FAIL while a run is pending or active, after the destructor
    // has begun, or when the trigger could not be set. Drops a completion event assigned before.
    HRESULT Trigger(const ThreadWorkerRCPtr& worker, const RCPtr<LRefCountedObject>& parameter, int priority);

    // Set when the run now pending or active has ended, then forgotten; assigned while no run
    // is, it is kept until the next run ends unless that run's Trigger drops it.
    void AssignCompletionEvent(const RCPtr<LEvent>& event);

    bool IsPending() const { return mPending.load(); }
    LONG GetLastResult() const { return mLastResult.load(); }
    Thread& GetThread() { return mThread; }
    void SetName(const WideString& name);

protected:
    // The threader's own hooks, on its thread.
    virtual void OnThreadStart() {}
    virtual void OnThreadStop() {}

private:
    static DWORD ThreadProcedure(void* threader);
    void Loop();

    std::atomic<bool> mStarted{false};
    Thread mThread;
    Event mTrigger;
    // The caller's thread and the loop both reach the completion event at any time.
    FastMutex mCompletionLock;
    RCPtr<LEvent> mCompletionEvent; // guarded by mCompletionLock
    // Set by Trigger before it sets the trigger and cleared by the loop after it dropped the job,
    // so that the job's slots belong to one thread at a time.
    std::atomic<bool> mPending{false};
    std::atomic<bool> mStopRequested{false};
    ThreadWorkerRCPtr mWorker;
    RCPtr<LRefCountedObject> mParameter;
    std::atomic<LONG> mLastResult{0};
    WideString mName;
};
} // namespace QV
