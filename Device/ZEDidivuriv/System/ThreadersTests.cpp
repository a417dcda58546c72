/*
 * Checks the two threaders: how often they run their worker, when they let go of it, and that they
 * outlive a thread that overruns the destructor's wait. The shared worker counts its runs and can
 * be held inside one, which gives a test a point at which the run is known to be active. A manual
 * clock moves the time-outs by hand, and reference counts show who still keeps a worker, parameter
 * or event.
 */
#include "Device/ZEDidivuriv/System/Threaders.h"

#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace
{
using namespace QV;

// A worker whose runs can be held: each run announces itself and, while holding is on, waits to
// be let go.
class GatedWorker : public LThreadWorker
{
public:
    LONG Run(RCPtr<LRefCountedObject>& parameter) override
    {
        // A bare pointer, so that remembering the parameter adds no reference to the counts that
        // the tests check.
        mLastParameter = parameter.Get();
        // Counted before the announcement, so that a test woken by mEntered sees this run.
        mRuns.fetch_add(1);
        mEntered->Set();
        // The hold is read once per run: clearing mHold does not free a run that already waits
        // here, which takes a set of mRelease.
        if (mHold.load())
            mRelease->Wait(-1);
        return mRuns.load();
    }
    void OnThreadStart() override { mStarts.fetch_add(1); }
    void OnThreadStop() override { mStops.fetch_add(1); }

    void WaitForRuns(int count)
    {
        // The count decides and not the event, which may still be set from an earlier run.
        while (mRuns.load() < count)
            mEntered->Wait(-1);
    }

    std::atomic<int> mRuns{0};
    std::atomic<int> mStarts{0};
    std::atomic<int> mStops{0};
    std::atomic<bool> mHold{false};
    std::atomic<LRefCountedObject*> mLastParameter{nullptr};
    EventRCPtr mEntered{new LEvent()};
    EventRCPtr mRelease{new LEvent()};
};

// Destroys a threader on a thread of its own while its worker is held in a run, lets the
// destructor's usual wait run out, and checks that the threader keeps what its thread uses until
// the run is over.
void ExpectTheDestructorToOutwaitTheRun(GatedWorker& worker, win32::ManualClock& clock,
                                        const std::function<void()>& destroy)
{
    std::atomic<bool> waitingOn{false};
    win32::SetDebugOutputSink(
        [&](const std::string& text)
        {
            if (text.find("waiting for it to end") != std::string::npos)
                waitingOn.store(true);
        });
    std::atomic<bool> destroyed{false};
    std::thread destroyer(
        [&]
        {
            destroy();
            destroyed.store(true);
        });
    // Time may move only once the destructor is in its timed wait, or the advance would come too
    // early to end it.
    while (clock.TimedWaits() == 0)
        Sleep(0);
    clock.Advance(Thread::ExitWaitMilliseconds);
    // The destructor goes on waiting, or lets go of the worker.
    while (!waitingOn.load() && worker.GetRefCount() > 1)
        Sleep(0);
    // One reference is the test's, the other is the threader's slot, which has to last as long as
    // the run.
    EXPECT_EQ(worker.GetRefCount(), 2) << "let go of a worker that still runs";
    EXPECT_FALSE(destroyed.load());
    worker.mHold.store(false);
    worker.mRelease->Set();
    destroyer.join();
    // The sink refers to waitingOn, so it is removed after the destroyer has ended and before this
    // function returns.
    win32::SetDebugOutputSink(nullptr);
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(worker.GetRefCount(), 1);
}

TEST(LEventGatedThreader, OutlivesAThreadThatOverrunsTheDestructorsWait)
{
    win32::ManualClock clock;
    RCPtr<GatedWorker> worker(new GatedWorker());
    worker->mHold.store(true);
    EventRCPtr event(new LEvent());
    RCPtr<LEventGatedThreader> threader(new LEventGatedThreader(event, worker, nullptr, 0));
    event->Set();
    worker->WaitForRuns(1);
    ExpectTheDestructorToOutwaitTheRun(*worker, clock, [&] { threader = nullptr; });
    EXPECT_EQ(worker->mStops.load(), 1) << "the thread ended on a living threader";
}

TEST(RetriggerableThreader, OutlivesAThreadThatOverrunsTheDestructorsWait)
{
    win32::ManualClock clock;
    RCPtr<GatedWorker> worker(new GatedWorker());
    worker->mHold.store(true);
    auto threader = std::make_unique<RetriggerableThreader>();
    ASSERT_EQ(threader->Trigger(worker, nullptr, 0), S_OK);
    worker->WaitForRuns(1);
    // The worker's stop count is not checked here, as this threader calls its own thread hooks and
    // not the worker's.
    ExpectTheDestructorToOutwaitTheRun(*worker, clock, [&] { threader = nullptr; });
}

TEST(LEventGatedThreader, ThreeSetsDuringOneRunFoldIntoOneMoreRun)
{
    RCPtr<GatedWorker> worker(new GatedWorker());
    EventRCPtr event(new LEvent());
    {
        RCPtr<LEventGatedThreader> threader(new LEventGatedThreader(event, worker, nullptr, 0));
        worker->mHold.store(true);
        event->Set();
        worker->WaitForRuns(1);
        // Run 1 is held, so the loop is not waiting on the event: the first of these sets leaves
        // it set and the next two change nothing. The next wait therefore ends once, giving 2 runs
        // for 4 sets.
        event->Set();
        event->Set();
        event->Set();
        // mHold is still on, so this frees run 1 alone and run 2 is held in the same place.
        worker->mRelease->Set();
        worker->WaitForRuns(2);
        worker->mHold.store(false);
        worker->mRelease->Set();
        while (threader->IsBusy())
            Sleep(1);
    }
    EXPECT_EQ(worker->mRuns.load(), 2);
    EXPECT_EQ(worker->mStarts.load(), 1);
    EXPECT_EQ(worker->mStops.load(), 1);
    EXPECT_EQ(worker->GetRefCount(), 1) << "the threader let go of its worker";
}

TEST(LEventGatedThreader, WithATimeOutRunsItsWorkerOnEveryTimeOut)
{
    RCPtr<GatedWorker> worker(new GatedWorker());
    RCPtr<LHolder<int>> parameter(new LHolder<int>());
    EventRCPtr event(new LEvent());
    win32::ManualClock clock;
    RCPtr<LEventGatedThreader> threader(new LEventGatedThreader(event, worker, parameter, 0));
    threader->SetTimeout(250);
    // The first wait began without a time-out; a set ends it and the next waits are timed.
    event->Set();
    worker->WaitForRuns(1);
    // Run 1 came from the set; three advances of 250 ms give runs 2, 3 and 4. Each pass first
    // waits until the loop is back in a timed wait.
    for (int run = 2; run <= 4; ++run)
    {
        while (clock.TimedWaits() == 0)
            Sleep(0);
        clock.Advance(250);
        worker->WaitForRuns(run);
    }
    EXPECT_EQ(threader->GetLastWaitResult(), WAIT_TIMEOUT);
    EXPECT_EQ(worker->mLastParameter.load(), parameter.Get());
    threader = nullptr;
    // The destructor sets the event too, yet the stop request keeps that wake-up from becoming a
    // fifth run.
    EXPECT_EQ(worker->mRuns.load(), 4);
}

TEST(LEventGatedThreader, DestroyedWithoutASetNeverRunsItsWorker)
{
    RCPtr<GatedWorker> worker(new GatedWorker());
    {
        RCPtr<LEventGatedThreader> threader(new LEventGatedThreader(EventRCPtr(new LEvent()), worker, nullptr, 0));
    }
    EXPECT_EQ(worker->mRuns.load(), 0);
    // The constructor started the thread, so its hooks are called even though the worker has no
    // run.
    EXPECT_EQ(worker->mStops.load(), 1);
}

// Posts one held run, attaches a completion event while it runs, lets it go and waits for its end.
void RunOnceWithCompletion(RetriggerableThreader& threader, GatedWorker& worker,
                           const RCPtr<LRefCountedObject>& parameter, int priority)
{
    const int runs = worker.mRuns.load();
    worker.mHold.store(true);
    ASSERT_EQ(threader.Trigger(RCPtr<LThreadWorker>(&worker), parameter, priority), S_OK);
    worker.WaitForRuns(runs + 1);
    EventRCPtr done(new LEvent());
    // The event has to be assigned after Trigger, which drops earlier ones, and before the run
    // ends, or the wait below could last for ever; the hold keeps the run open until then.
    threader.AssignCompletionEvent(done);
    worker.mHold.store(false);
    worker.mRelease->Set();
    done->Wait(-1);
}

TEST(RetriggerableThreader, RefusesATriggerWhileARunIsActiveAndTakesOneAfter)
{
    RetriggerableThreader threader;
    RCPtr<GatedWorker> worker(new GatedWorker());
    worker->mHold.store(true);
    ASSERT_EQ(threader.Trigger(worker, nullptr, 0), S_OK);
    worker->WaitForRuns(1);
    EXPECT_TRUE(threader.IsPending());
    EXPECT_EQ(threader.Trigger(worker, nullptr, 0), E_FAIL);
    EventRCPtr done(new LEvent());
    threader.AssignCompletionEvent(done);
    worker->mRelease->Set();
    done->Wait(-1);
    // The loop clears the pending flag before it sets the event, so no further wait is needed
    // here.
    EXPECT_FALSE(threader.IsPending());
    // Otherwise the second run would be held as well, and the threader's destructor would wait for
    // it.
    worker->mHold.store(false);
    EXPECT_EQ(threader.Trigger(worker, nullptr, 0), S_OK);
    worker->WaitForRuns(2);
}

TEST(RetriggerableThreader, HoldsNoReferenceToItsLastJob)
{
    RetriggerableThreader threader;
    RCPtr<GatedWorker> worker(new GatedWorker());
    RCPtr<LHolder<int>> parameter(new LHolder<int>());
    RunOnceWithCompletion(threader, *worker, parameter, 0);
    EXPECT_EQ(worker->mLastParameter.load(), parameter.Get());
    // The slots are emptied before the completion event is set, which leaves just the test's own
    // references.
    EXPECT_EQ(worker->GetRefCount(), 1);
    EXPECT_EQ(parameter->GetRefCount(), 1);
}

TEST(RetriggerableThreader, RunsAJobWithAnEmptyParameterSlot)
{
    RetriggerableThreader threader;
    RCPtr<GatedWorker> worker(new GatedWorker());
    // A starting value that is not null, so that the null found below must have come from the run.
    worker->mLastParameter.store(worker.Get());
    RunOnceWithCompletion(threader, *worker, nullptr, THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(worker->mRuns.load(), 1);
    EXPECT_EQ(worker->mLastParameter.load(), nullptr);
}

TEST(RetriggerableThreader, DropsACompletionEventAssignedBeforeTheTrigger)
{
    RCPtr<GatedWorker> worker(new GatedWorker());
    EventRCPtr early(new LEvent());
    {
        RetriggerableThreader threader;
        threader.AssignCompletionEvent(early);
        RunOnceWithCompletion(threader, *worker, nullptr, 0);
    }
    EXPECT_EQ(worker->mRuns.load(), 1);
    EXPECT_FALSE(early->IsSet());
    EXPECT_EQ(early->GetRefCount(), 1);
}

TEST(RetriggerableThreader, DestroyedUntriggeredRunsNothing)
{
    RCPtr<GatedWorker> worker(new GatedWorker());
    const auto handles = win32::OpenHandleCount();
    {
        RetriggerableThreader threader;
        EXPECT_FALSE(threader.IsPending());
    }
    EXPECT_EQ(worker->mRuns.load(), 0);
    // The destructor cancels the unstarted thread, which may close the last handles shortly after
    // the destructor has returned.
    while (win32::OpenHandleCount() > handles)
        Sleep(1);
}

TEST(RetriggerableThreader, IsNamedByItsText)
{
    RetriggerableThreader threader;
    EXPECT_TRUE(threader.ToString() == WideString());
    threader.SetName(WideString("Engine worker"));
    EXPECT_TRUE(threader.ToString() == WideString("Engine worker"));
}
} // namespace
