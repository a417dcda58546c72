#include "Simulation/Soak/PrivateMidiClient.h"

#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <optional>
#include <vector>

using namespace platform;
using soak::MidiReadResult;
using soak::PrivateMidiClient;

namespace
{
// The driver image on a virtual VANTOR 8; starting MIDI waits for the device to settle, so time
// moves while the test's thread waits.
class PrivateMidi : public platform::testing::KernelTest
{
protected:
    MachineOptions Options() const override
    {
        MachineOptions o;
        o.clock = ClockMode::AutoAdvance;
        return o;
    }
    void SetUp() override
    {
        KernelTest::SetUp();
        sim::InstallPackage();
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        machine.emplace();
        ASSERT_EQ(machine->PlugVantor8(u"0001", &plugged), STATUS_SUCCESS);
        client.emplace(Bitness::Bits32, plugged.controlPath);
        ASSERT_TRUE(client->IsOpen());
    }
    void TearDown() override
    {
        client.reset();
        if (machine)
            machine->Unplug(plugged);
        machine.reset();
        Machine::RunUntilIdle();
        sim::UnloadDriver();
        const LiveCounts live = Machine::Live();
        EXPECT_TRUE(live.AllZero()) << Describe(live);
        KernelTest::TearDown();
    }
    vantor8::VirtualVantor8& Device() { return machine->Function(0); }
    std::vector<uint8_t> SysEx(size_t bytes)
    {
        std::vector<uint8_t> s(bytes, 0x33);
        s.front() = 0xF0;
        s.back() = 0xF7;
        return s;
    }

    std::optional<sim::VantorMachine> machine;
    sim::PluggedDevice plugged;
    std::optional<PrivateMidiClient> client;
};

TEST_F(PrivateMidi, AShortWriteReachesTheDeviceAndIsHandedBackBeforeTheWriteReturns)
{
    ASSERT_EQ(client->OpenRender(0), STATUS_SUCCESS);
    const uint8_t note[] = {0x90, 0x40, 0x7F};
    ASSERT_EQ(client->Write(0, note, sizeof note), STATUS_SUCCESS);
    EXPECT_EQ(client->HeldBuffers(0), 0u);
    EXPECT_EQ(client->HandedBack(), 1u);
    Machine::AdvanceMs(5);
    EXPECT_EQ(Device().MidiOut(), (std::vector<uint8_t>{0x09, 0x90, 0x40, 0x7F}));
    EXPECT_FALSE(client->Faults().Any());
}

TEST_F(PrivateMidi, ASystemExclusiveIsHeldUntilItsLastByteIsSent)
{
    ASSERT_EQ(client->OpenRender(0), STATUS_SUCCESS);
    const std::vector<uint8_t> sysEx = SysEx(300);
    ASSERT_EQ(client->Write(0, sysEx.data(), static_cast<ULONG>(sysEx.size())), STATUS_SUCCESS);
    EXPECT_EQ(client->HeldBuffers(0), 1u) << "the engine sends from the caller's buffer";
    for (int ms = 0; ms < 500 && client->HeldBuffers(0); ++ms)
        Machine::AdvanceMs(1);
    EXPECT_EQ(client->HeldBuffers(0), 0u);
    EXPECT_EQ(client->HandedBack(), 1u);
    const std::vector<uint8_t> out = Device().MidiOut();
    ASSERT_EQ(out.size(), 100u * 4) << "300 bytes in packets of three";
    EXPECT_EQ(out[0], 0x04);
    EXPECT_EQ(out[1], 0xF0);
    EXPECT_EQ(out[out.size() - 4], 0x07) << "the last packet ends it";
}

TEST_F(PrivateMidi, ClosingAPortHandsBackWhatTheEngineHeldAndRefusesTheSeventeenthHeldWrite)
{
    vantor8::Vantor8Faults faults;
    faults.neverAnswerMidiOut = true;
    Device().SetFaults(faults);
    ASSERT_EQ(client->OpenRender(0), STATUS_SUCCESS);
    const std::vector<uint8_t> sysEx = SysEx(PrivateMidiClient::kMaxWrite);
    for (ULONG i = 0; i < PrivateMidiClient::kSlots; ++i)
        ASSERT_EQ(client->Write(0, sysEx.data(), static_cast<ULONG>(sysEx.size())), STATUS_SUCCESS) << i;
    Machine::AdvanceMs(3);
    EXPECT_EQ(client->HeldBuffers(0), PrivateMidiClient::kSlots);
    EXPECT_EQ(client->Write(0, sysEx.data(), static_cast<ULONG>(sysEx.size())), STATUS_UNSUCCESSFUL);

    ASSERT_EQ(client->CloseRender(0), STATUS_SUCCESS);
    EXPECT_EQ(client->HeldBuffers(0), 0u);
    EXPECT_EQ(client->HandedBack(), client->Accepted());
    EXPECT_FALSE(client->Faults().Any()) << "the engine gave every buffer back as the connection stopped";
    EXPECT_EQ(client->Write(0, sysEx.data(), static_cast<ULONG>(sysEx.size())), STATUS_UNSUCCESSFUL)
        << "the port is closed";
    Device().SetFaults({});
}

TEST_F(PrivateMidi, TheDevicesInputIsReadFromTheCapturePortAndAnEmptyRingSaysSo)
{
    ASSERT_EQ(client->OpenCapture(0), STATUS_SUCCESS);
    uint8_t bytes[16] = {};
    MidiReadResult read;
    EXPECT_EQ(client->Read(0, bytes, sizeof bytes, &read), STATUS_NO_MORE_ENTRIES);
    Device().QueueMidiIn({0x09, 0x90, 0x3C, 0x40});
    for (int ms = 0; ms < 20 && client->Notifications() == 0; ++ms)
        Machine::AdvanceMs(1);
    EXPECT_GE(client->Notifications(), 1u);
    ASSERT_EQ(client->Read(0, bytes, sizeof bytes, &read), STATUS_SUCCESS);
    EXPECT_EQ(read.bytesRead, 3u);
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(bytes[0], 0x90);
    EXPECT_EQ(bytes[1], 0x3C);
    EXPECT_EQ(client->Read(0, bytes, sizeof bytes, &read), STATUS_NO_MORE_ENTRIES);
}

TEST_F(PrivateMidi, RequestsOnAPortTheClientDidNotOpenAreRefused)
{
    const uint8_t note[] = {0x90, 0x40, 0x7F};
    uint8_t bytes[4];
    MidiReadResult read;
    struct Case
    {
        const char* what;
        NTSTATUS status;
    } cases[] = {
        {"write without an open port", client->Write(0, note, sizeof note)},
        {"read without an open port", client->Read(0, bytes, sizeof bytes, &read)},
        {"a port past the device's", client->OpenRender(5)},
        {"a port past the client's", client->OpenCapture(PrivateMidiClient::kPorts)},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.status, STATUS_UNSUCCESSFUL) << c.what;
    ASSERT_EQ(client->OpenRender(0), STATUS_SUCCESS);
    EXPECT_EQ(client->OpenRender(0), STATUS_UNSUCCESSFUL) << "open already";
}

TEST_F(PrivateMidi, AfterTheCablePullRequestsAreRefusedAndClosingTheHandleReleasesEverything)
{
    vantor8::Vantor8Faults faults;
    faults.neverAnswerMidiOut = true;
    Device().SetFaults(faults);
    ASSERT_EQ(client->OpenRender(0), STATUS_SUCCESS);
    ASSERT_EQ(client->OpenCapture(0), STATUS_SUCCESS);
    const std::vector<uint8_t> sysEx = SysEx(PrivateMidiClient::kMaxWrite);
    ASSERT_EQ(client->Write(0, sysEx.data(), static_cast<ULONG>(sysEx.size())), STATUS_SUCCESS);
    Machine::AdvanceMs(2);
    ASSERT_EQ(client->HeldBuffers(0), 1u);

    machine->UsbBus().SurpriseRemove(plugged.physicalDevice);
    Machine::RunUntilIdle();
    EXPECT_EQ(client->Write(0, sysEx.data(), static_cast<ULONG>(sysEx.size())), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client->CloseRender(0), STATUS_UNSUCCESSFUL) << "the device is not ready";
    machine->Unplug(plugged);
    EXPECT_EQ(ks::LiveDevices(), 1u) << "the client's handle keeps the device";

    client->Close();
    EXPECT_EQ(ks::LiveDevices(), 0u);
    EXPECT_EQ(client->HandedBack(), 1u);
    EXPECT_FALSE(client->Faults().Any());
    EXPECT_EQ(client->Process().LockedPages(), 0u);
    EXPECT_EQ(client->Process().OpenHandles(), 0u);
}
} // namespace
