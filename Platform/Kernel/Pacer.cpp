// The real-time clock's pacing thread. The clock follows the wall clock; the pacer moves it and
// fires what falls due, and never lets the clock run more than kDpcLatencyLimit past the oldest
// DPC not yet done, so that the bus cannot complete frames the driver's DPCs had no chance to see.
//
// It sleeps until the next timer or wait deadline and runs the DPCs those queue on its own thread
// while their processor is idle: a bus event then costs one wake-up, not one for the pacer and
// another for a DPC thread. Between wake-ups, whoever reads the clock moves it on to the wall as
// far as nothing falls due. The stepping form (one step per microframe) is the other choice.
#include "Platform/Kernel/KernelInternal.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include <semaphore.h>
#include <sys/prctl.h>

using namespace platform;
using namespace platform::detail;

namespace
{
using Wall = std::chrono::steady_clock;

// The wall clock maps to the kernel clock through an anchor, which moves only when the clock has
// to fall behind the wall.
struct Anchor
{
    Wall::time_point wall;
    LONGLONG clock = 0;
};

constexpr LONGLONG kAwake = -2; // gWakesAt while the pacer works
constexpr LONGLONG kUntilWoken = -1;

// What the event pacer sleeps on, with the dispatcher lock let go. A condition variable hands
// the lock back marked as contended after every wake, so the next release makes a futex call
// though no one waits, at every bus frame while streaming.
class Doorbell
{
public:
    Doorbell() { sem_init(&mSem, 0, 0); }
    ~Doorbell() { sem_destroy(&mSem); }
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    // Under the dispatcher lock. One ring stands until the sleeper takes it.
    void Ring()
    {
        if (mRung)
            return;
        mRung = true;
        sem_post(&mSem);
    }

    // Called and returns under the dispatcher lock; sleeps without it until rung or `until`.
    void Sleep(std::unique_lock<std::mutex>& g, const Wall::time_point* until)
    {
        if (!mRung)
        {
            g.unlock();
            timespec at{};
            if (until)
            {
                const auto ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(until->time_since_epoch()).count();
                at.tv_sec = static_cast<time_t>(ns / 1000000000);
                at.tv_nsec = static_cast<long>(ns % 1000000000);
            }
            // steady_clock is CLOCK_MONOTONIC.
            while ((until ? sem_clockwait(&mSem, CLOCK_MONOTONIC, &at) : sem_wait(&mSem)) != 0 &&
                   errno == EINTR)
            {
            }
            g.lock();
        }
        // Rung since the wait gave up, or before it began: take the post, so that no later
        // sleep ends at once.
        if (mRung)
        {
            mRung = false;
            while (sem_trywait(&mSem) != 0 && errno == EINTR)
            {
            }
        }
    }

private:
    sem_t mSem;
    bool mRung = false; // under the dispatcher lock; true while a post waits to be taken
};

// All under the dispatcher lock, but for gPacer, which only boot and shutdown touch.
std::thread gPacer;
std::condition_variable gCv; // the stepping pacer's
Doorbell gBell;              // the event pacer's
bool gStop = false;
bool gPacing = false; // the event pacer runs: readers of the clock follow the wall
Anchor gAnchor;
// The anchors in force lately, oldest first, for mapping a past clock reading to the wall.
std::deque<Anchor> gHistory;
constexpr size_t kHistory = 256;
LONGLONG gWakesAt = kAwake; // the kernel time the sleeping pacer wakes at, or kUntilWoken
bool gHeld = false;         // it waits for the oldest DPC before the clock can go on
thread_local bool tPacer = false;
constexpr LONGLONG kReadStep = 1250; // a microframe

Pacing ChoosePacing(Pacing asked)
{
    if (const char* text = std::getenv("VANTOR_PACING"))
    {
        if (std::strcmp(text, "microframes") == 0)
            return Pacing::Microframes;
        if (std::strcmp(text, "events") == 0)
            return Pacing::Events;
    }
    return asked;
}

LONGLONG WallClockLocked()
{
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    return gAnchor.clock + duration_cast<nanoseconds>(Wall::now() - gAnchor.wall).count() / 100;
}

Wall::time_point WakeTimeOf(LONGLONG clock)
{
    return gAnchor.wall + std::chrono::nanoseconds((clock - gAnchor.clock) * 100);
}

void Reanchor(LONGLONG clock, Wall::time_point wall = Wall::now())
{
    gAnchor = {wall, clock};
    // A clock held in place re-anchors at every look: one entry for the whole hold.
    if (!gHistory.empty() && gHistory.back().clock == clock)
    {
        gHistory.back() = gAnchor;
        return;
    }
    if (gHistory.size() == kHistory)
        gHistory.pop_front();
    gHistory.push_back(gAnchor);
}

// Runs the DPCs waiting on idle processors here, those they queue included; true when it ran any.
bool RunDpcsHereLocked(State& s, std::unique_lock<std::mutex>& g)
{
    bool ran = false;
    for (bool more = true; more && !gStop;)
    {
        more = false;
        for (size_t i = 0; i < s.processors.size(); ++i)
            more = RunQueuedDpcLocked(s, g, i) || more;
        ran = ran || more;
    }
    return ran;
}

void EventPacer(State& s, std::unique_lock<std::mutex>& g)
{
    while (!gStop)
    {
        if (RunDpcsHereLocked(s, g))
            continue; // the routines took wall time: look at the clock again
        const PacerPlan plan = PlanPacer(s.now, WallClockLocked(), NextEventLocked(s), OldestDpcLocked(s));
        switch (plan.move)
        {
        case PacerMove::Due:
            AdvanceLocked(s, g, plan.clock, false);
            if (plan.dropLateness)
                Reanchor(plan.clock);
            continue;
        case PacerMove::Held:
            s.now = plan.clock;
            gHeld = true;
            gWakesAt = kUntilWoken;
            gBell.Sleep(g, nullptr);
            gHeld = false;
            // The time the DPC held the clock is not replayed.
            Reanchor(s.now);
            break;
        case PacerMove::Free:
        {
            s.now = plan.clock;
            const LONGLONG next = NextEventLocked(s);
            gWakesAt = next;
            if (next < 0)
                gBell.Sleep(g, nullptr);
            else
            {
                const Wall::time_point at = WakeTimeOf(next);
                gBell.Sleep(g, &at);
            }
            break;
        }
        }
        gWakesAt = kAwake;
    }
    gPacing = false;
}

// One step per 125-us microframe keeps the bus's frame clock close to the wall clock.
void MicroframePacer(State& s, std::unique_lock<std::mutex>& g)
{
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    auto last = gAnchor.wall;
    while (!gStop)
    {
        gCv.wait_for(g, std::chrono::microseconds(125));
        if (gStop)
            break;
        const auto wall = Wall::now();
        const LONGLONG elapsed = duration_cast<nanoseconds>(wall - last).count() / 100;
        const LONGLONG target = PacerTarget(s.now, elapsed, OldestDpcLocked(s));
        // What is left below 100 ns carries to the next step; what the host took does not.
        if (target - s.now == elapsed)
            last += nanoseconds(elapsed * 100);
        else
        {
            last = wall;
            Reanchor(target, wall);
        }
        if (target > s.now)
            AdvanceLocked(s, g, target, false);
    }
}

void PacerThread(Pacing pacing)
{
    State& s = S();
    std::unique_lock g(s.lock);
    if (pacing == Pacing::Events)
    {
        // Its sleeps end at the events it paces: the default 50-us slack would make each late.
        prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
        tPacer = true;
        SetMachineThread(true);
        EventPacer(s, g);
        // DPCs it queued and did not run go to their processors' threads.
        for (auto& p : s.processors)
            p->cv.notify_all();
    }
    else
        MicroframePacer(s, g);
}
} // namespace

namespace platform::detail
{
void StartPacer()
{
    Pacing pacing;
    {
        std::lock_guard g(S().lock);
        gStop = false;
        gHistory.clear();
        // The clock follows the wall from here, before the pacer's thread first runs.
        Reanchor(S().now);
        pacing = ChoosePacing(S().options.pacing);
        gPacing = pacing == Pacing::Events;
    }
    gPacer = std::thread(PacerThread, pacing);
}

void StopPacer()
{
    if (!gPacer.joinable())
        return;
    {
        std::lock_guard g(S().lock);
        gStop = true;
        gCv.notify_all();
        gBell.Ring();
    }
    gPacer.join();
}

void FollowWallLocked(State& s)
{
    if (!gPacing)
        return;
    // In microframe steps, as the stepping pacer showed the clock and as interrupt time moves by
    // ticks: a clock that moved at every read would never read the same twice in a row, which
    // code that pairs two clocks waits for.
    const LONGLONG wall = WallClockLocked();
    const LONGLONG reading = wall - wall % kReadStep;
    // A clock at or past the reading has nowhere to go; this is most reads, so the search for the
    // next event is spared them.
    if (reading <= s.now)
        return;
    const PacerPlan plan = PlanPacer(s.now, reading, NextEventLocked(s), OldestDpcLocked(s));
    // Only up to what the pacer itself would do without firing anything; it does the rest.
    if (plan.move != PacerMove::Due)
        s.now = plan.clock;
}

void WakePacerLocked(State&, LONGLONG due)
{
    if (gPacing && gWakesAt != kAwake && !gHeld && (gWakesAt == kUntilWoken || due < gWakesAt))
        gBell.Ring();
}

void DpcDoneLocked(State&)
{
    if (gHeld)
        gBell.Ring();
}

bool OnPacerThread()
{
    return tPacer;
}
} // namespace platform::detail

namespace platform
{
std::chrono::steady_clock::time_point Machine::WallTimeOf(LONGLONG clock)
{
    std::lock_guard g(S().lock);
    // The anchor in force when the clock passed `clock`: a later one has dropped time since,
    // and one set at `clock` itself was set by the step that fired it late.
    const Anchor* in = gHistory.empty() ? &gAnchor : &gHistory.front();
    for (const Anchor& a : gHistory)
        if (a.clock < clock)
            in = &a;
    return in->wall + std::chrono::nanoseconds((clock - in->clock) * 100);
}
} // namespace platform
