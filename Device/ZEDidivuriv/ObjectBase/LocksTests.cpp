/*
 * Runs both locks under real threads: mutual exclusion, release on an exception, optional guards
 * and re-entry, then the event protocol of FastMutex. Two probe classes, friends of the locks,
 * read the private state without changing the public interface. The FastMutex tests wait for state
 * 2 before they go on, which proves that the other thread has marked the lock contended and will
 * turn to the event. That makes the order of steps certain without timed sleeps.
 */
#include "Device/ZEDidivuriv/ObjectBase/Locks.h"

#include "Platform/Kernel/Process.h"
#include "Platform/Win32/Win32Machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace QV
{
class FastMutexProbe
{
public:
    // Gives 0 for free, 1 for taken and 2 for taken with a possible waiter.
    static LONG State(FastMutex& mutex) { return mutex.mState.load(); }

    // Consumes the set, as a waiter would.
    static bool EventIsSet(FastMutex& mutex) { return mutex.mEvent.Wait(0) == WAIT_OBJECT_0; }
};

class MutexProbe
{
public:
    static bool IsFreeForAnotherThread(Mutex& mutex)
    {
        bool entered = false;
        // The attempt needs a thread of its own: a critical section admits its owner again, so a
        // try from the holding thread would succeed and make the lock look free.
        std::thread other(
            [&]
            {
                entered = TryEnterCriticalSection(&mutex.mCriticalSection) != FALSE;
                if (entered)
                    LeaveCriticalSection(&mutex.mCriticalSection);
            });
        other.join();
        return entered;
    }
};
} // namespace QV

namespace
{
using namespace QV;

bool IsFree(Mutex& mutex)
{
    return MutexProbe::IsFreeForAnotherThread(mutex);
}
bool IsFree(FastMutex& mutex)
{
    return FastMutexProbe::State(mutex) == 0;
}

// Has no time limit; a condition that never comes true hangs the test. Yielding lets the other
// thread make progress.
void SpinUntil(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::yield();
}

template <class Lock> class BothLocks : public ::testing::Test
{
};
using LockTypes = ::testing::Types<Mutex, FastMutex>;
TYPED_TEST_SUITE(BothLocks, LockTypes);

TYPED_TEST(BothLocks, GiveEveryThreadItsTurn)
{
    TypeParam lock;
    constexpr int threads = 8, rounds = 20000;
    // Deliberately not atomic: the lock alone must protect it, and a lost increment would leave
    // the total below 8 * 20000 = 160000.
    long total = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&]
            {
                for (int i = 0; i < rounds; ++i)
                {
                    typename TypeParam::ScopedLock guard(lock);
                    ++total;
                }
            });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(total, long{threads} * rounds);
    EXPECT_TRUE(IsFree(lock));
}

TYPED_TEST(BothLocks, AreGivenBackWhenASectionEndsByAnException)
{
    TypeParam lock;
    try
    {
        typename TypeParam::ScopedLock guard(lock);
        EXPECT_FALSE(IsFree(lock));
        throw std::runtime_error("leaving the section");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_TRUE(IsFree(lock));
}

TYPED_TEST(BothLocks, AreHeldByAnOptionalScopedLockWhileANullOneLocksNothing)
{
    TypeParam lock;
    {
        OptionalScopedLock<TypeParam> guard(&lock);
        EXPECT_FALSE(IsFree(lock));
    }
    EXPECT_TRUE(IsFree(lock));
    const OptionalScopedLock<TypeParam> none(nullptr);
    EXPECT_TRUE(IsFree(lock));
}

TEST(Mutexes, AreReEnteredByTheirOwner)
{
    Mutex mutex;
    mutex.Lock();
    {
        // The inner guard gives back one of two entries, so the section still belongs to this
        // thread until the outer Unlock.
        Mutex::ScopedLock again(mutex);
    }
    EXPECT_FALSE(IsFree(mutex));
    mutex.Unlock();
    EXPECT_TRUE(IsFree(mutex));
}

TEST(FastMutexes, CostNoEventWhenNobodyWaits)
{
    FastMutex mutex;
    std::vector<LONG> states{FastMutexProbe::State(mutex)};
    for (int i = 0; i < 2; ++i)
    {
        mutex.Lock();
        states.push_back(FastMutexProbe::State(mutex));
        mutex.Unlock();
        states.push_back(FastMutexProbe::State(mutex));
    }
    // Without contention the state only alternates between 0 and 1. An unlock sets the event only
    // when it finds 2, so the event must still be unset.
    EXPECT_EQ(states, (std::vector<LONG>{0, 1, 0, 1, 0}));
    EXPECT_FALSE(FastMutexProbe::EventIsSet(mutex));
}

TEST(FastMutexes, HandOverToAWaiterThroughTheEvent)
{
    FastMutex mutex;
    std::atomic<bool> released{false};
    bool heldOnlyAfterRelease = false;

    mutex.Lock();
    std::thread waiter(
        [&]
        {
            FastMutex::ScopedLock guard(mutex);
            heldOnlyAfterRelease = released.load();
        });
    SpinUntil([&] { return FastMutexProbe::State(mutex) == 2; });
    // Must be stored before the unlock; otherwise the waiter could enter and read false although
    // the handover was correct.
    released = true;
    mutex.Unlock();
    waiter.join();

    EXPECT_TRUE(heldOnlyAfterRelease);
    EXPECT_EQ(FastMutexProbe::State(mutex), 0);
    // The waiter left the lock marked contended, so its unlock set the event with nobody waiting.
    EXPECT_TRUE(FastMutexProbe::EventIsSet(mutex));
}

TEST(FastMutexes, AStaleSetDoesNotLetAWaiterIn)
{
    FastMutex mutex;
    mutex.Lock();
    std::thread first([&] { FastMutex::ScopedLock guard(mutex); });
    SpinUntil([&] { return FastMutexProbe::State(mutex) == 2; });
    mutex.Unlock();
    first.join();
    // The event is now set with nobody waiting.

    mutex.Lock();
    // The late thread marks the lock 2 and its first wait returns at once on the leftover set. Its
    // next exchange finds 2 and not 0, so it waits again.
    std::atomic<bool> entered{false};
    std::thread late(
        [&]
        {
            FastMutex::ScopedLock guard(mutex);
            entered = true;
        });
    SpinUntil([&] { return FastMutexProbe::State(mutex) == 2; });
    // Give the late thread the chance to pass the stale set; it must wait again.
    for (int i = 0; i < 1000 && !entered; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(entered);
    mutex.Unlock();
    late.join();
    EXPECT_TRUE(entered);
}
// Events that no longer work: one the system refused to make, one whose process has ended.
struct BrokenEventCase
{
    const char* what;
    std::function<std::unique_ptr<FastMutex>()> make;
};

std::unique_ptr<FastMutex> MadeWhileEventsAreRefused()
{
    win32::RefuseNewEvents(true);
    auto mutex = std::make_unique<FastMutex>();
    win32::RefuseNewEvents(false);
    return mutex;
}

std::unique_ptr<FastMutex> MadeInAProcessThatHasEnded()
{
    // The returned mutex is built before these locals are destroyed, so its event is created
    // within the process and then outlives it.
    platform::Process gone;
    win32::ProcessScope in(gone);
    return std::make_unique<FastMutex>();
}

TEST(FastMutexes, RaiseARuntimeErrorWhenTheirEventFailsInsteadOfSpinningOrLosingAWaiter)
{
    const BrokenEventCase cases[] = {
        {"event refused", MadeWhileEventsAreRefused},
        {"event of an ended process", MadeInAProcessThatHasEnded},
    };
    for (const BrokenEventCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<FastMutex> mutex = c.make();
        // Succeeds even with a broken event, since taking a free lock is one exchange that never
        // touches the event.
        mutex->Lock();
        bool waiterRaised = false;
        std::thread waiter(
            [&]
            {
                try
                {
                    // The raise must be caught inside the thread, as an exception that leaves a
                    // thread's function ends the program.
                    mutex->Lock();
                    mutex->Unlock();
                }
                catch (const std::runtime_error&)
                {
                    waiterRaised = true;
                }
            });
        // A waiter that raises leaves the state at 2. Whether it has already failed or is about
        // to, the unlock below finds 2, tries to set the event and raises too.
        SpinUntil([&] { return FastMutexProbe::State(*mutex) == 2; });
        bool unlockRaised = false;
        try
        {
            mutex->Unlock();
        }
        catch (const std::runtime_error&)
        {
            unlockRaised = true;
        }
        waiter.join();
        EXPECT_TRUE(unlockRaised) << "the waiter could never have been woken";
        EXPECT_TRUE(waiterRaised) << "a wait that fails must not turn into a spin";
    }
}
} // namespace
