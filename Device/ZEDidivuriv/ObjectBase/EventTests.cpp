/*
 * Exercises the event against the platform layer: how many waits one set releases in each mode,
 * waits with and without a limit, and the handle's lifetime. Waits of 0 milliseconds serve as
 * probes, and on an auto-reset event such a probe also uses up the signal it finds.
 */
#include "Device/ZEDidivuriv/ObjectBase/Event.h"

#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using QV::Event;

TEST(Events, AnAutoResetEventReleasesOneWaitPerSet)
{
    Event event(true);
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    EXPECT_TRUE(event.Set());
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
}

TEST(Events, AManualResetEventStaysSet)
{
    Event event(false);
    EXPECT_TRUE(event.Set());
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
}

TEST(Events, AWaitWithoutLimitEndsWhenAnotherThreadSetsTheEvent)
{
    Event event(true);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = event.Wait(-1); });
    // The set may come before the wait has begun; an auto-reset event stays set until a wait takes
    // it, so both orders end.
    event.Set();
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST(Events, AFiniteWaitOnAnUnsetEventTimesOut)
{
    Event event(true);
    EXPECT_EQ(event.Wait(1), WAIT_TIMEOUT);
}

TEST(Events, CloseTheirHandleWhenDestroyed)
{
    const auto open = win32::OpenHandleCount();
    {
        Event event(true);
        EXPECT_EQ(win32::OpenHandleCount(), open + 1);
    }
    EXPECT_EQ(win32::OpenHandleCount(), open);
}
} // namespace

namespace
{
TEST(Events, IsSetConsumesTheSignalOfAnAutoResetEvent)
{
    Event event(true);
    EXPECT_FALSE(event.IsSet());
    EXPECT_NE(event.Signal(), FALSE);
    EXPECT_TRUE(event.IsSet());
    EXPECT_FALSE(event.IsSet());
}

TEST(Events, ResetClearsAManualResetEvent)
{
    Event event(false);
    event.Set();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.IsSet());
    EXPECT_NE(event.Reset(), FALSE);
    EXPECT_FALSE(event.IsSet());
}

TEST(Events, AnEventWhoseWaitFailsIsNotSet)
{
    // The refusal spans the construction alone. WAIT_FAILED differs from WAIT_OBJECT_0, so IsSet
    // answers false.
    win32::RefuseNewEvents(true);
    Event event(true);
    win32::RefuseNewEvents(false);
    EXPECT_EQ(event.Wait(0), WAIT_FAILED);
    EXPECT_FALSE(event.IsSet());
}
} // namespace
