/*
 * Checks, against fake filters that record requests and closes, that a slot's handle lives exactly
 * as long as its uses. Each test attaches the fake before opening, since the slot reaches the
 * driver only through that pointer. The fake's counters then show what the slot did, first on one
 * thread and at last with several, where any of them may be the one that closes.
 */
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/DeviceSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using namespace asiolink;
using namespace asiolink::test;

TEST(DeviceSlot, RequestsFailWithoutReachingTheDriverOnceTheHandleHasClosed)
{
    FakeFilters filters;
    filters.devices["dev"] = {};
    DeviceSlot slot;
    slot.Attach(&filters);
    ASSERT_TRUE(slot.Open("dev"));
    ULONG frames = 0;
    EXPECT_TRUE(slot.Call(control::PROPSETID_DeviceControl, control::device_control::kBufferSize, control::kGet,
                          &frames, sizeof frames));
    // The first drop takes the use count from 1 to 0 and closes; the second finds the open's use
    // already given back and changes nothing.
    slot.DropOpenReference();
    slot.DropOpenReference();
    EXPECT_FALSE(slot.Call(control::PROPSETID_DeviceControl, control::device_control::kBufferSize, control::kGet,
                           &frames, sizeof frames));
    EXPECT_EQ(filters.log.size(), 1u);
    EXPECT_EQ(filters.closes, 1);
}

TEST(DeviceSlot, AReopenedSlotClosesItsOldHandleFirst)
{
    FakeFilters filters;
    filters.devices["dev"] = {};
    DeviceSlot slot;
    slot.Attach(&filters);
    ASSERT_TRUE(slot.Open("dev"));
    ASSERT_TRUE(slot.Open("dev"));
    EXPECT_EQ(filters.OpenHandles(), 1u);
    // The old handle goes before the new path is tried, so a failed open leaves the slot closed.
    EXPECT_FALSE(slot.Open("missing"));
    EXPECT_EQ(filters.OpenHandles(), 0u);
    EXPECT_FALSE(slot.IsOpen());
}

// Requests from several threads race the drop of the open reference, round after round: the
// handle closes exactly once per open and no request reaches it after it has closed.
TEST(DeviceSlot, TheHandleClosesExactlyOnceWhileRequestsRaceItsRelease)
{
    constexpr int kRounds = 300;
    constexpr int kRequesters = 4;
    FakeFilters filters;
    filters.devices["dev"] = {};
    DeviceSlot slot;
    slot.Attach(&filters);
    for (int round = 0; round < kRounds; ++round)
    {
        ASSERT_TRUE(slot.Open("dev"));
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> requesters;
        for (int t = 0; t < kRequesters; ++t)
            requesters.emplace_back([&] {
                ++ready;
                while (!go)
                    std::this_thread::yield();
                ULONG frames = 0;
                // Answers are ignored: a call may come before or after the close, or return false
                // because its own release closed the handle.
                for (int i = 0; i < 20; ++i)
                    slot.Call(control::PROPSETID_DeviceControl, control::device_control::kBufferSize,
                              control::kGet, &frames, sizeof frames);
            });
        while (ready < kRequesters)
            std::this_thread::yield();
        go = true;
        slot.DropOpenReference();
        for (auto& t : requesters)
            t.join();
        ASSERT_EQ(filters.OpenHandles(), 0u) << round;
    }
    EXPECT_EQ(filters.closes, kRounds);
    EXPECT_EQ(filters.badCloses, 0);
    EXPECT_EQ(filters.requestsOnClosedHandles, 0);
}
} // namespace
