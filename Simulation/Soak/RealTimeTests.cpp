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
// The start takes some 200 ms of machine time, which a loaded host stretches.
constexpr auto kStartWithin = std::chrono::seconds(10);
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

void CheckStreams(AsioHost& host, vantor8::VirtualVantor8& device, uint64_t firstInFrame, ULONG frames);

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

        ASSERT_EQ(host.Start(), STATUS_SUCCESS);
        std::atomic<bool> stop{false};
        std::thread busy(
            [&]
            {
                volatile uint64_t spins = 0;
                while (!stop.load(std::memory_order_relaxed))
                    spins = spins + 1;
            });
        uint64_t firstInFrame = 0;
        bool streaming = false;
        auto until = std::chrono::steady_clock::now() + kStartWithin;
        while (std::chrono::steady_clock::now() < until)
        {
            host.Step();
            if (!streaming && host.Halves() > 0)
            {
                streaming = true;
                firstInFrame = device.InStream().firstFrame;
                until = std::min(until, std::chrono::steady_clock::now() + kRunFor);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        stop = true;
        busy.join();
        EXPECT_TRUE(streaming) << "the engine's half events came; device IN running " << device.InStream().running << ", frames " << device.InStream().sampleFrames;
        if (streaming)
            CheckStreams(host, device, firstInFrame, frames);
        host.Close();
        machine.Unplug(plugged);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Machine::RunUntilIdle();
    sim::UnloadDriver();
}

void CheckStreams(AsioHost& host, vantor8::VirtualVantor8& device, uint64_t firstInFrame, ULONG frames)
{
    {
        const ULONG bits = host.StatusBits() | host.StatusSeen();
        const vantor8::InStreamRecord in = device.InStream();
        ::testing::Test::RecordProperty("half_frames", static_cast<int>(frames));
        // A host thread the busy one delays hands over its output late, and the driver refuses
        // what would land in packets already being sent: that is the host's lateness, counted
        // but not judged here. The streams themselves must neither reset nor lose input.
        ::testing::Test::RecordProperty("refused_halves", static_cast<int>(host.RefusedHalfDone()));
        EXPECT_EQ(bits & (control::asio_transport::kStatusResetRequired | control::asio_transport::kStatusCaptureLost),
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
    }
}
} // namespace
