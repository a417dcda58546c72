/*
 * Runs the soak's MIDI client alone against the driver and a virtual device, once undisturbed and
 * once with the device pulled in mid-run. The fixture builds the client on the plugged device, and
 * Run alternates client steps with virtual milliseconds, since reads are only collected and sent
 * again when the client is stepped. The tests then compare what was accepted, handed back and
 * read, and check that a closed client holds no pages or handles.
 */
#include "Simulation/Soak/PrivateMidiClient.h"

#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Machine/PluggedVantor8TestSupport.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <optional>
#include <vector>

using namespace platform;
using soak::PrivateMidiClient;

namespace
{
using Bytes = std::vector<uint8_t>;

// The driver image on a virtual VANTOR 8; starting MIDI waits for the device to settle, so time
// moves while the test's thread waits.
class SoakMidiClient : public sim::testing::PluggedVantor8Test
{
protected:
    void SetUp() override
    {
        PluggedVantor8Test::SetUp();
        // A fatal failure in the base only leaves the base's own function; without this check the
        // client would be built on a device that never started.
        if (HasFatalFailure())
            return;
        client.emplace(Bitness::Bits32, plugged.device, plugged.controlPath);
        ASSERT_TRUE(client->IsOpen());
    }
    void TearDown() override
    {
        // The client goes first because its open handles keep the device alive. The live counts
        // are read before the machine itself is torn down.
        client.reset();
        RemoveDevice();
        const LiveCounts live = Machine::Live();
        EXPECT_TRUE(live.AllZero()) << Describe(live);
        KernelTest::TearDown();
    }
    // Steps the client for `ms` of virtual time.
    void Run(unsigned ms)
    {
        for (unsigned i = 0; i < ms; ++i)
        {
            client->Step();
            Machine::AdvanceMs(1);
        }
        // One more step collects a read that finished in the last millisecond.
        client->Step();
    }
    NTSTATUS Write(const Bytes& bytes) { return client->Write(bytes.data(), static_cast<ULONG>(bytes.size())); }

    std::optional<PrivateMidiClient> client;
};

TEST_F(SoakMidiClient, WritesThroughTheRenderPinAreReadBackOnTheSpyPortAndHandedBack)
{
    EXPECT_EQ(Write({0x90, 0x40, 0x7F}), STATUS_UNSUCCESSFUL) << "nothing is written before the start";
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    Run(30);
    // Longer than the client's 256-byte read, so it cannot come back in a single one. The three
    // messages make 3 + 300 + 3 = 306 bytes.
    Bytes sysEx(300, 0x33);
    sysEx.front() = 0xF0;
    sysEx.back() = 0xF7;
    const Bytes messages[] = {{0x90, 0x40, 0x7F}, sysEx, {0x80, 0x40, 0x00}};
    size_t written = 0;
    for (const Bytes& m : messages)
    {
        ASSERT_EQ(Write(m), STATUS_SUCCESS);
        written += m.size();
    }
    Run(200);
    EXPECT_EQ(client->Accepted(), 3u);
    EXPECT_EQ(client->HandedBack(), 3u);
    EXPECT_EQ(client->BytesRead(), written);
    client->Close();
    // Asked after the close, since frames the pin kept are only counted there.
    EXPECT_FALSE(client->Faults().Any());
    EXPECT_EQ(client->Process().LockedPages(), 0u);
    EXPECT_EQ(client->Process().OpenHandles(), 0u);
}

TEST_F(SoakMidiClient, AfterTheCablePullFramesAreHandedBackByTheCloseAndNothingIsSpied)
{
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    Run(30);
    ASSERT_EQ(Write({0x90, 0x40, 0x7F}), STATUS_SUCCESS);
    // Gives the first note time to reach the spy port, which the count of 3 bytes at the end
    // relies on.
    Run(5);
    machine->UsbBus().SurpriseRemove(plugged.physicalDevice);
    Machine::RunUntilIdle();
    Run(5);
    ASSERT_EQ(Write({0x80, 0x40, 0x00}), STATUS_SUCCESS) << "the pin still takes frames";
    Run(5);
    machine->Unplug(plugged);
    EXPECT_EQ(ks::LiveDevices(), 1u) << "the client's handles keep the device";

    client->Close();
    EXPECT_EQ(ks::LiveDevices(), 0u);
    EXPECT_EQ(client->Accepted(), 2u);
    EXPECT_EQ(client->HandedBack(), 2u);
    EXPECT_FALSE(client->Faults().Any());
    EXPECT_EQ(client->BytesRead(), 3u) << "only the note sent before the pull";
    EXPECT_EQ(client->Process().LockedPages(), 0u);
    EXPECT_EQ(client->Process().OpenHandles(), 0u);
}
} // namespace
