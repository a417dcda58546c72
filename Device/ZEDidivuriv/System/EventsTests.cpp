/*
 * Checks with real threads and zero-length waits that LEvent gives each signal to one waiter,
 * while TrafficLight stays set through waits and queries until Reset.
 */
#include "Device/ZEDidivuriv/System/Events.h"

#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using namespace QV;

TEST(LEvent, OneSetOfTheAutoResetEventReleasesExactlyOneOfTwoWaiters)
{
    EventRCPtr event(new LEvent());
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back(
            [&]
            {
                if (event->Wait(-1) == WAIT_OBJECT_0)
                    released.fetch_add(1);
            });
    // Works even if neither thread waits yet, as the event stays set until a wait takes it.
    event->Set();
    while (released.load() == 0)
        Sleep(0);
    // The second waiter is still waiting: the signal was consumed by the first.
    EXPECT_FALSE(event->IsSet());
    EXPECT_EQ(released.load(), 1);
    // Needed for the joins below: the remaining waiter has no time limit and would otherwise never
    // return.
    event->Set();
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(LEvent, IsSetIsTrueOnceAfterASet)
{
    EventRCPtr event(new LEvent());
    EXPECT_FALSE(event->IsSet());
    event->Signal();
    // IsSet itself takes the signal, so the second query finds none.
    EXPECT_TRUE(event->IsSet());
    EXPECT_FALSE(event->IsSet());
}

TEST(TrafficLight, StaysSetForEveryWaiterUntilReset)
{
    TrafficLightRCPtr light(new LWrapper<TrafficLight, LRefCountedObject>());
    EXPECT_FALSE(light->IsSet());
    light->Set();
    EXPECT_TRUE(light->IsSet());
    EXPECT_EQ(light->Wait(0), WAIT_OBJECT_0);
    light->Reset();
    EXPECT_EQ(light->Wait(0), WAIT_TIMEOUT);
}
} // namespace
