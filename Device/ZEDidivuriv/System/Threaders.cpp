/*
 * Runs reference-counted workers on threads of their own. Each threader passes itself to its
 * thread, whose loop waits for an event, checks for a stop request and runs the worker held in the
 * threader's slots. Destruction keeps one order: request the stop, wake the loop and join the
 * thread if it was started, and then empty the slots that the loop was using.
 */
#include "Device/ZEDidivuriv/System/Threaders.h"

#include "Platform/Win32/Win32.h"

#include <string>

namespace QV
{
namespace
{
// The thread runs on its threader's members, so the threader outlives it: after the usual wait,
// a thread that has not ended is waited for until it does (a thread is never killed).
void JoinThreaderThread(Thread& thread, const char* threader)
{
    if (thread.WaitForExit(Thread::ExitWaitMilliseconds))
        return;
    // ThreadersTests looks for the words "waiting for it to end" in this text to learn that the
    // timed wait has run out.
    OutputDebugStringA((std::string(threader) + ": the worker did not stop in time; waiting for it to end\n").c_str());
    thread.WaitForExit(INFINITE);
}
} // namespace

// ---- LEventGatedThreader ------------------------------------------------------------------------
LEventGatedThreader::LEventGatedThreader(const RCPtr<LEvent>& event, const ThreadWorkerRCPtr& worker,
                                         const RCPtr<LRefCountedObject>& parameter, int priority)
    : mThread(&LEventGatedThreader::ThreadProcedure, this), mEvent(event), mWorker(worker), mParameter(parameter)
{
    // mThread is built before the members that its loop reads, which works because the thread is
    // created suspended; Start has to stay the last step.
    mThread.SetPriority(priority);
    mThread.SetPriorityBoost(false);
    mThread.Start();
}

LEventGatedThreader::~LEventGatedThreader()
{
    // Set before the event: a loop woken first could find no stop request and run the worker once
    // more.
    mStopRequested.store(true);
    if (mEvent)
        mEvent->Set();
    JoinThreaderThread(mThread, "QV::LEventGatedThreader");
    mWorker = nullptr;
    mParameter = nullptr;
    mEvent = nullptr;
}

DWORD LEventGatedThreader::ThreadProcedure(void* threader)
{
    static_cast<LEventGatedThreader*>(threader)->Loop();
    return 0;
}

void LEventGatedThreader::Loop()
{
    if (mWorker)
        mWorker->OnThreadStart();
    while (!mStopRequested.load())
    {
        // The time-out is read anew for each wait, so SetTimeout does not shorten a wait already
        // begun.
        mLastWaitResult.store(mEvent ? mEvent->Wait(static_cast<int>(mTimeout.load())) : WAIT_FAILED);
        // The destructor's set also ends the wait, and it must not count as a run.
        if (mStopRequested.load())
            break;
        if (mWorker)
        {
            mBusy.store(true);
            mWorker->Run(mParameter);
            mBusy.store(false);
        }
    }
    if (mWorker)
        mWorker->OnThreadStop();
}

// ---- RetriggerableThreader ----------------------------------------------------------------------
RetriggerableThreader::RetriggerableThreader()
    : mThread(&RetriggerableThreader::ThreadProcedure, this), mTrigger(true)
{
}

RetriggerableThreader::~RetriggerableThreader()
{
    mStopRequested.store(true);
    // A thread that was not started has no loop to stop; mThread's own destructor cancels it.
    if (mStarted.load())
    {
        mTrigger.Set();
        JoinThreaderThread(mThread, "QV::RetriggerableThreader");
    }
    mName = WideString();
    mParameter = nullptr;
    mWorker = nullptr;
    FastMutex::ScopedLock guard(mCompletionLock);
    mCompletionEvent = nullptr;
}

WideString RetriggerableThreader::ToString() const
{
    return mName;
}

void RetriggerableThreader::SetName(const WideString& name)
{
    mName = name;
}

HRESULT RetriggerableThreader::Trigger(const ThreadWorkerRCPtr& worker, const RCPtr<LRefCountedObject>& parameter,
                                       int priority)
{
    if (mStopRequested.load())
        return E_FAIL;
    // A finished thread cannot clear the flag from its loop; left set, it would have every later
    // call refused.
    if (mPending.load() && mThread.HasFinished())
        mPending.store(false);
    if (mPending.load())
        return E_FAIL;
    if (!mStarted.exchange(true))
        mThread.Start();
    mThread.SetPriority(priority);
    mWorker = worker;
    mParameter = parameter;
    {
        // An event assigned before this call belongs to no run: the run posted here ends
        // without it.
        FastMutex::ScopedLock guard(mCompletionLock);
        mCompletionEvent = nullptr;
    }
    // Comes before the trigger: set afterwards, it could overwrite the false of a run that has
    // already ended and leave the threader pending with no run.
    mPending.store(true);
    return mTrigger.Set() ? S_OK : E_FAIL;
}

void RetriggerableThreader::AssignCompletionEvent(const RCPtr<LEvent>& event)
{
    FastMutex::ScopedLock guard(mCompletionLock);
    mCompletionEvent = event;
}

DWORD RetriggerableThreader::ThreadProcedure(void* threader)
{
    static_cast<RetriggerableThreader*>(threader)->Loop();
    return 0;
}

void RetriggerableThreader::Loop()
{
    OnThreadStart();
    while (!mStopRequested.load())
    {
        mTrigger.Wait(-1);
        // The destructor sets the trigger too, with no job to run. A job with an empty worker also
        // passes by here and leaves the last result as it was.
        if (!mStopRequested.load() && mWorker)
            mLastResult.store(mWorker->Run(mParameter));
        mParameter = nullptr;
        mWorker = nullptr;
        RCPtr<LEvent> completion;
        {
            FastMutex::ScopedLock guard(mCompletionLock);
            // Taken before mPending falls, so that an event meant for the next run is not used up
            // by this one.
            completion = mCompletionEvent;
            mCompletionEvent = nullptr;
        }
        mPending.store(false);
        // Set last, so that whoever wakes on it finds the threader free and can call Trigger at
        // once.
        if (completion)
            completion->Set();
    }
    OnThreadStop();
}
} // namespace QV
