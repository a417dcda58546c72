// The machine paced by the wall clock, with the host on a thread of its own and another thread
// taking a processor away from everyone: the driver must keep its streams going.
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Soak/AsioHost.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace platform;
using soak::AsioHost;

namespace
{
constexpr auto kRunFor = std::chrono::milliseconds(1000);
// Halves of some 20 ms, as a host on a busy machine would take: a late host is not what is tested.
constexpr ULONG kBufferMultiple = 32;

class RealTime : public platform::testing::KernelTest
{
protected:
    MachineOptions Options() const override
    {
        MachineOptions o;
        o.clock = ClockMode::RealTime;
        o.processors = 2;
        return o;
    }
};

TEST_F(RealTime, APacedRunBesideABusyThreadKeepsItsStreamsWithoutARestart)
{
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(u"0001", &plugged), STATUS_SUCCESS);
        vantor8::VirtualVantor8& device = machine.Function(0);
        AsioHost host(Bitness::Bits64, plugged.controlPath);
        ASSERT_TRUE(host.IsOpen());
        host.KeepCaptured(true);
        const ULONG frames = host.PickBufferSize(kBufferMultiple);
        ASSERT_EQ(host.Prepare(frames), STATUS_SUCCESS);

        std::atomic<bool> stop{false};
        std::thread busy(
            [&]
            {
                volatile uint64_t spins = 0;
                while (!stop.load(std::memory_order_relaxed))
                    spins = spins + 1;
            });
        ASSERT_EQ(host.Start(), STATUS_SUCCESS);
        uint64_t firstInFrame = 0;
        bool streaming = false;
        const auto until = std::chrono::steady_clock::now() + kRunFor;
        while (std::chrono::steady_clock::now() < until)
        {
            host.Step();
            if (!streaming && host.Halves() > 0)
            {
                streaming = true;
                firstInFrame = device.InStream().firstFrame;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        stop = true;
        busy.join();

        const ULONG bits = host.StatusBits() | host.StatusSeen();
        const vantor8::InStreamRecord in = device.InStream();
        ASSERT_TRUE(streaming) << "the engine's half events came";
        RecordProperty("half_frames", static_cast<int>(frames));
        EXPECT_EQ(host.RefusedHalfDone(), 0u) << "no half was refused for a reset or a lost block";
        EXPECT_EQ(bits & (control::asio_transport::kStatusResetRequired | control::asio_transport::kStatusCaptureLost |
                          control::asio_transport::kStatusRenderRefused),
                  0u)
            << "status bits 0x" << std::hex << bits;
        EXPECT_TRUE(in.running);
        EXPECT_EQ(in.firstFrame, firstInFrame) << "the device's IN stream was not started again";
        for (ULONG c = 0; c < AsioHost::kInputs; ++c)
        {
            const std::vector<uint32_t>& got = host.Captured(c);
            ASSERT_GT(got.size(), 1u);
            size_t jumps = 0;
            for (size_t k = 1; k < got.size(); ++k)
                jumps += got[k] != vantor8::InSignal(c, (got[k - 1] & 0x3FFFFF) + 1);
            EXPECT_EQ(jumps, 0u) << "the input reached the host without a gap, channel " << c;
        }
        host.Close();
        machine.Unplug(plugged);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Machine::RunUntilIdle();
    sim::UnloadDriver();
}
} // namespace
