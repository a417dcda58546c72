// A machine that stalls long enough for the driver to restart its streams while a host streams
// through the object into a plugged VANTOR 8 cabled back to itself: the host is told of the
// restart, and neither the device nor the inputs carry a frame out of place after it.
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/SystemEnvironment.h"
#include "Device/ASIO/Common/TaggedHostTestSupport.h"
#include "Device/ASIO/Common/WatchedDeviceIo.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/Registry.h"
#include "Platform/Usb/UsbBus.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Names of their own: the folder's tests are compiled together.
namespace stall_on_machine
{
namespace
{
using namespace asiolink;
using namespace asiolink::test;
using platform::Machine;

constexpr LONGLONG kMs = 10000;

// Moves machine time by `step`, then waits until the buffer-switch thread has taken every half
// the driver signalled, the host has had it and the driver has been told, and the thread waits
// again: a host that always keeps up. False when it never settles.
bool Step(TaggedHost& host, WatchedIo& io, platform::Process& process, LONGLONG step, size_t idleWaits)
{
    HostTurns::Advance(step);
    return Settle(host, io, process, idleWaits);
}

// The registry value in which the driver keeps the device's callback delay: each stop writes the
// lag the streams last answered, and the next plug starts from it.
std::optional<std::pair<std::u16string, std::u16string>> KeptDelayValue()
{
    for (const std::u16string& sub : platform::Registry::SubKeys(sim::kServiceKey))
    {
        const std::u16string key = std::u16string(sim::kServiceKey) + u"\\" + sub;
        for (const platform::RegistryValue& value : platform::Registry::Values(key))
            if (value.name.rfind(u"CallbackDelay.", 0) == 0)
                return std::pair{key, value.name};
    }
    return std::nullopt;
}

std::optional<ULONG> KeptCallbackDelay()
{
    const auto value = KeptDelayValue();
    return value ? platform::Registry::GetDword(value->first, value->second) : std::nullopt;
}

class StallOnTheMachine : public platform::testing::KernelTest
{
};

// A stall holds the bus's completions back until their lag outgrows what the driver's ring was
// sized for, and the driver restarts its streams; wherever in the host's halves the stall falls,
// the host keeps getting its halves, is told that audio was lost, and neither the device's
// outputs nor the inputs cabled to them carry a frame repeated, summed or older than one before.
TEST_F(StallOnTheMachine, AStallThatRestartsTheStreamsIsToldToTheHostAndLeavesNoFrameOutOfPlace)
{
    // Each lag a frame above the callback delay restarts the streams, and the restart takes the
    // lag as its delay, until the ring is sized for ten transfers: four stalls, at four moments
    // over the host's two halves, from the first delay on. Then the device is plugged anew.
    constexpr ULONG kFirstDelay = 3;
    constexpr unsigned kStalls = 4;
    // The driver minds a lag only after 5000 frames past the streams' warm-up.
    constexpr LONGLONG kSettle = 5400 * kMs;
    // A restart keeps the host waiting for a warm-up of some 200 ms.
    constexpr LONGLONG kRestart = 300 * kMs;
    constexpr std::uint64_t kSwitchesAfter = 24;

    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    for (ULONG frames : {64u, 256u, 512u})
    {
        SCOPED_TRACE(frames);
        if (const auto kept = KeptDelayValue())
            platform::Registry::SetDword(kept->first, kept->second, kFirstDelay);
        PlugOneVantor8(frames, std::nullopt, [&](OnePluggedVantor8& one) {
            auto& [machine, device, io, process, asio, host, idle] = one;
            // The host's two halves in whole bus frames; at 64 frames the stall's moments go past them.
            const unsigned ringMs = std::max<unsigned>(kStalls, (2 * frames * 1000 + 44099) / 44100);
            const LONGLONG after =
                kRestart + static_cast<LONGLONG>(kSwitchesAfter * frames * 10000000 / 44100);

            ULONG delay = kFirstDelay;
            for (unsigned stall = 0; stall < kStalls; ++stall)
            {
                const unsigned offsetMs = stall * ringMs / kStalls;
                const ULONG lag = delay + 1;
                SCOPED_TRACE(::testing::Message() << "a stall of " << lag << " frames " << offsetMs
                                                  << " ms into the host's halves");
                device.SetOutRecordLimit(0);
                host.Rewind();
                io.reports = 0;
                ASSERT_EQ(asio.start(), ASE_OK);
                for (const LONGLONG begin = Machine::Now(); Machine::Now() - begin < kSettle;)
                    ASSERT_TRUE(Step(host, io, process, kMs, idle + 1));
                // Counted from the start of the host's half 0.
                for (const std::uint64_t seen = host.switches; host.switches == seen || host.switches % 2;)
                    ASSERT_TRUE(Step(host, io, process, kMs, idle + 1));
                for (unsigned ms = 0; ms < offsetMs; ++ms)
                    ASSERT_TRUE(Step(host, io, process, kMs, idle + 1));
                ASSERT_EQ(host.resyncs, 0);
                ASSERT_EQ(host.Wrong(), 0u);

                // The device's record from here on: what it takes until the restart, then, from its
                // streams' new start, what it takes after.
                const std::uint64_t first = device.InStream().firstFrame;
                device.SetOutRecordLimit(std::size_t{16} << 20);
                machine.UsbBus().HoldCompletions(lag);
                std::vector<std::uint8_t> before;
                std::optional<std::uint64_t> restartedAt;
                std::uint64_t heardBefore = 0;
                for (const LONGLONG begin = Machine::Now(); Machine::Now() - begin < after;)
                {
                    ASSERT_TRUE(Step(host, io, process, kMs, idle + 1))
                        << "halves stopped " << (Machine::Now() - begin) / kMs << " ms after the stall";
                    if (restartedAt)
                        continue;
                    if (device.InStream().firstFrame != first)
                    {
                        restartedAt = host.switches;
                        heardBefore = host.Heard();
                    }
                    else
                        before = device.OutStream().bytes;
                }
                ASSERT_TRUE(restartedAt) << "the streams restarted";
                DeviceOutput taken;
                taken.Take(before, host.written);
                const std::uint64_t takenBefore = taken.Tagged();
                taken.Take(device.OutStream().bytes, host.written);
                ASSERT_EQ(asio.stop(), ASE_OK);
                Machine::AdvanceMs(30);
                EXPECT_EQ(KeptCallbackDelay(), lag) << "restarted for the lag, not for a schedule overrun";
                delay = KeptCallbackDelay().value_or(lag);

                EXPECT_GE(host.resyncs, 1) << "the host is told of the restart";
                EXPECT_GT(host.switches, *restartedAt + kSwitchesAfter / 2) << "the halves go on";
                EXPECT_GT(takenBefore, 0u) << "the device's record reaches back before the restart";
                EXPECT_EQ(taken.Wrong(), 0u) << "at the device";
                EXPECT_GT(taken.Tagged(), takenBefore) << "the device plays the host again";
                EXPECT_EQ(host.Wrong(), 0u) << "at the cabled inputs";
                EXPECT_GT(host.Heard(), heardBefore) << "the cabled inputs hear the outputs again";
            }
        });
        if (HasFatalFailure())
            return;
    }
    sim::UnloadDriver();
}
} // namespace
} // namespace stall_on_machine
