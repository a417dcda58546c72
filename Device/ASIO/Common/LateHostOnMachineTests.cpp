// A host that answers one callback late, at the smallest halves, once at every microframe of the
// bus pattern: whatever the device then plays or captures without it leaves silence in exactly the
// frames lost and is told to the host once, by a resync request; a host that answers within its
// half loses nothing and is told nothing.
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/TaggedHostTestSupport.h"
#include "Device/ASIO/Common/WatchedDeviceIo.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace
{
using namespace asiolink;
using namespace asiolink::test;
using platform::Machine;

// What the host had heard and been told when a hold-up began.
struct HoldUpMark
{
    int resyncs = 0;
    std::uint64_t skipped = 0;
    std::uint64_t silent = 0;
};

HoldUpMark Mark(const TaggedHost& host)
{
    return {host.resyncs, host.Skipped(), host.Silent()};
}

// Streams at `frames` a half and holds one callback a while after the last, by turns within its
// half (answered before the next half completes) and past its output (answered after the device
// played the place of the half the host writes), each hold-up half a microframe further into the
// bus pattern than the one before, until each kind has had every microframe of it.
void ExpectEveryLateAnswerToldOnceWhereItLostAudio(ULONG frames)
{
    // Long enough for the audio lost to come back round the cable, and for the halves to be in time
    // again, before the next hold-up.
    constexpr LONGLONG kApart = 30 * kTicksPerMs + kStep / 2;
    constexpr int kHoldUps = static_cast<int>(2 * kBusPattern / kStep);
    WithOnePluggedVantor8(frames, std::size_t{8} << 20, [&](OnePluggedVantor8& one) {
        auto& [machine, device, io, process, asio, host, idle] = one;
        LONG inputLatency = 0;
        LONG outputLatency = 0;
        ASSERT_EQ(asio.getLatencies(&inputLatency, &outputLatency), ASE_OK);
        const LONGLONG half = HalfTicks(frames);
        auto pastItsOutput = [](int holdUp) { return holdUp % 2 == 1; };
        auto holdFor = [&](int holdUp) {
            return pastItsOutput(holdUp) ? HalfTicks(static_cast<ULONG>(outputLatency)) + half : half / 2;
        };

        ForEachAnswer(machine, host, io, process, idle + 1, 1, [&](Answer) {
            host.Rewind();
            io.reports = 0;
            io.statusBits = 0;
            AlignStart();
            ASSERT_EQ(asio.start(), ASE_OK);
            // The hold-ups begin once every input hears the outputs.
            while (!host.soundAtEnd)
                ASSERT_TRUE(RunSwitches(host, io, process, 1, idle + 1, 1)) << "no sound after " << host.switches;
            ASSERT_EQ(io.statusBits, 0u);
            const LONGLONG start = Machine::Now();
            int holdUps = 0;
            HoldUpMark before;
            // The hold-up that began last, once its audio had time to come back.
            auto check = [&](int n) {
                SCOPED_TRACE(::testing::Message()
                             << "hold-up " << n << (pastItsOutput(n) ? ", past its output, " : ", within its half, ")
                             << (n / 2) * kStep / 10 + (n % 2) * kStep / 20 << " us into the bus pattern");
                const HoldUpMark now = Mark(host);
                const std::uint64_t lost = now.skipped - before.skipped;
                const ULONG bits = io.statusBits.exchange(0);
                EXPECT_EQ(now.resyncs - before.resyncs, lost > 0 ? 1 : 0) << lost << " frames lost";
                EXPECT_EQ(now.silent - before.silent, lost) << "the silence lies in exactly the frames lost";
                if (pastItsOutput(n))
                {
                    EXPECT_GT(lost, 0u) << "the device played the host's half without it";
                }
                else
                {
                    EXPECT_EQ(lost, 0u);
                    EXPECT_EQ(bits, 0u) << "nothing lost, nothing to tell";
                }
            };
            host.holdFrom = start + kApart;
            auto step = [&](bool) {
                if (!host.held)
                    return;
                if (holdUps > 0)
                    check(holdUps - 1);
                before = Mark(host);
                const LONGLONG until = Machine::Now() + holdFor(holdUps);
                while (Machine::Now() < until)
                    Machine::Advance(std::min(kStep, until - Machine::Now()));
                if (++holdUps < kHoldUps)
                    host.holdFrom = start + (holdUps + 1) * kApart;
                host.held = false;
            };
            while (holdUps < kHoldUps)
                ASSERT_TRUE(RunSwitches(host, io, process, 1, idle + 1, 1, step))
                    << "halves stopped after " << host.switches << ", hold-up " << holdUps;
            const LONGLONG end = Machine::Now() + kApart;
            while (Machine::Now() < end || !host.soundAtEnd)
                ASSERT_TRUE(RunSwitches(host, io, process, 1, idle + 1, 1, step));
            check(holdUps - 1);
            ASSERT_EQ(asio.stop(), ASE_OK);
            for (int i = 0; i < 20 && device.InStream().running; ++i)
                Machine::AdvanceMs(10);
            ASSERT_FALSE(device.InStream().running);

            EXPECT_EQ(host.Wrong(), 0u) << "at the cabled inputs: repeated, summed, older or unwritten frames";
            EXPECT_EQ(host.Displaced(), 0u) << "frames heard away from their place";
            DeviceOutput taken;
            taken.Take(device.OutStream().bytes, host.written);
            EXPECT_EQ(taken.Wrong(), 0u) << "at the device: repeated, summed, older or unwritten frames";
        });
    });
}

class LateHostOnTheMachine : public platform::testing::KernelTest,
                             public ::testing::WithParamInterface<ULONG>
{
};

TEST_P(LateHostOnTheMachine, AnAnswerPastItsOutputIsToldOnceWithSilenceInItsPlaceOneInItsHalfIsToldNothing)
{
    ExpectEveryLateAnswerToldOnceWhereItLostAudio(GetParam());
}

INSTANTIATE_TEST_SUITE_P(SmallHalves, LateHostOnTheMachine, ::testing::Values(16u, 32u, 64u),
                         [](const ::testing::TestParamInfo<ULONG>& info) {
                             return std::to_string(info.param) + "Frames";
                         });
} // namespace
