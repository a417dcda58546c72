#include "Device/Streaming/Driver/StreamingEngine.h"

#include "Device/Streaming/Ks/ControlTestSupport.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Device/Streaming/Usb/Formats/PoolAllocator.h"
#include "Device/Streaming/Usb/Midi/MidiEngine.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <vector>

using namespace platform;
using namespace control;
using namespace control::asio_transport;
using driver::testing::Host;

namespace
{
constexpr ULONG kFrames = 256; // one block a half
constexpr ULONG kInputs = 2;
constexpr ULONG kOutputs = 4;

// What the host writes on output channel c as its frame n: 24 bits the device records as sent.
constexpr uint32_t OutValue(ULONG channel, uint64_t n)
{
    return static_cast<uint32_t>(((n + 1) & 0x3FFFFF) | (uint64_t{channel} << 22));
}

// The driver image loaded by its service's name, with no doubles: the engine its DriverEntry made.
class AsioOnTheEngine : public platform::testing::KernelTest, public ::testing::WithParamInterface<Bitness>
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        sim::InstallPackage();
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        ASSERT_EQ(core::StreamingCoreLoan::Lent(), nullptr) << "no doubles";
        machine.emplace();
        ASSERT_EQ(machine->PlugVantor8(u"0001", &plugged), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (machine)
            machine->Unplug(plugged);
        machine.reset();
        Machine::RunUntilIdle();
        sim::UnloadDriver();
        KernelTest::TearDown();
    }

    std::optional<sim::VantorMachine> machine;
    sim::PluggedDevice plugged;
};

TEST_P(AsioOnTheEngine, HalvesAlternateAndCarryTheDeviceCounterInAndTheHostOutputOutInOrder)
{
    {
        Host host(GetParam(), plugged.controlPath);
        ASSERT_TRUE(host.IsOpen());
        ASSERT_EQ(host.Set(PROPSETID_DeviceControl, device_control::kBufferSize, kFrames), STATUS_SUCCESS);
        Host::Buffers in = host.Allocate(kInputs, kFrames), out = host.Allocate(kOutputs, kFrames);
        ASSERT_EQ(host.Map(true, in), STATUS_SUCCESS);
        ASSERT_EQ(host.Map(false, out), STATUS_SUCCESS);
        HANDLE halves[2] = {host.CreateEvent(false), host.CreateEvent(false)};
        ASSERT_EQ(host.SetEvents(halves[0], halves[1]), STATUS_SUCCESS);

        uint64_t written = 0;
        auto writeOutput = [&](ULONG half)
        {
            for (ULONG c = 0; c < kOutputs; ++c)
                for (ULONG i = 0; i < kFrames; ++i)
                    out.at[c][half][i] = static_cast<LONG>(OutValue(c, written + i) << 8);
            written += kFrames;
        };
        writeOutput(1); // the half the engine plays first
        ASSERT_EQ(host.Transport(kStart), STATUS_SUCCESS);

        std::vector<ULONG> events;
        std::vector<uint32_t> captured[kInputs];
        for (int ms = 0; ms < 600; ++ms)
        {
            Machine::AdvanceMs(1);
            for (ULONG h = 0; h < 2; ++h)
                if (host.Signalled(halves[h]))
                {
                    events.push_back(h);
                    const ULONG half = 1 - h;
                    if (events.size() > 1) // the first half holds one block at its end only
                        for (ULONG c = 0; c < kInputs; ++c)
                            for (ULONG i = 0; i < kFrames; ++i)
                                captured[c].push_back(static_cast<uint32_t>(in.at[c][half][i]) >> 8);
                    writeOutput(half);
                    ASSERT_EQ(host.Transport(kHalfDone, half), STATUS_SUCCESS);
                }
        }

        // 600 ms of 256-frame halves at 44.1 kHz: some 100, less the start.
        ASSERT_GE(events.size(), 40u);
        EXPECT_EQ(events[0], 1u) << "the first block completes the first half";
        for (size_t i = 1; i < events.size(); ++i)
            ASSERT_NE(events[i], events[i - 1]) << "halves alternate, at event " << i;

        for (ULONG c = 0; c < kInputs; ++c)
        {
            SCOPED_TRACE(c);
            ASSERT_FALSE(captured[c].empty());
            const uint32_t first = captured[c][0];
            EXPECT_EQ(first >> 22, c) << "the channel's own signal";
            for (size_t k = 0; k < captured[c].size(); ++k)
                ASSERT_EQ(captured[c][k], vantor8::InSignal(c, (first & 0x3FFFFF) + k)) << "frame " << k;
        }

        const vantor8::OutStreamRecord record = machine->Function(0).OutStream();
        EXPECT_EQ(record.underruns, 0u);
        const size_t frames = record.bytes.size() / (3 * kOutputs);
        size_t start = 0;
        auto sample = [&](size_t frame, ULONG c)
        {
            const uint8_t* p = record.bytes.data() + (frame * kOutputs + c) * 3;
            return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        };
        while (start < frames && sample(start, 0) == 0)
            ++start;
        ASSERT_LT(start, frames) << "the host's output reached the device";
        const size_t played = frames - start;
        EXPECT_GE(played, 10 * kFrames);
        for (ULONG c = 0; c < kOutputs; ++c)
            for (size_t n = 0; n < played; ++n)
                ASSERT_EQ(sample(start + n, c), OutValue(c, n)) << "channel " << c << ", frame " << n;
        EXPECT_LE(played, written) << "nothing the host did not write";

        ASSERT_EQ(host.Transport(kStop), STATUS_SUCCESS);
        Machine::AdvanceMs(50);
        EXPECT_FALSE(machine->Function(0).OutStream().running) << "the last client stopped the streams";
        EXPECT_EQ(host.Transport(kReleaseEvents), STATUS_SUCCESS);
        EXPECT_EQ(host.Transport(kUnmapInput), STATUS_SUCCESS);
        EXPECT_EQ(host.Transport(kUnmapOutput), STATUS_SUCCESS);
        host.CloseEvent(halves[0]);
        host.CloseEvent(halves[1]);
        host.Close();
        EXPECT_EQ(host.Process().LockedPages(), 0u);
        EXPECT_EQ(host.Process().OpenHandles(), 0u);
    }
    machine->Unplug(plugged);
    machine.reset();
    Machine::RunUntilIdle();
    EXPECT_EQ(ks::LiveDevices(), 0u);
    EXPECT_TRUE(Machine::LivePool().empty());
    EXPECT_EQ(Machine::LiveWorkItems(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Clients, AsioOnTheEngine, ::testing::Values(Bitness::Bits64, Bitness::Bits32),
                         [](const auto& info)
                         { return info.param == Bitness::Bits64 ? "Bits64" : "Bits32"; });
} // namespace

namespace
{
class EngineStart : public platform::testing::KernelTest
{
};

TEST_F(EngineStart, ARenderRingThatCannotBeSizedLeavesTheStreamerWithAConfigurationWithoutChannels)
{
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        Machine::FailAllAllocations(kRenderRingPoolTag);
        sim::PluggedDevice plugged;
        machine.PlugVantor8(u"0001", &plugged);
        DeviceProfile* profile = AVStreamDevice::FromKsDevice(plugged.device)->GetProfile();
        const core::AudioConfiguration* built = profile->Configuration()->GetAudioConfiguration();
        ASSERT_NE(built, nullptr);
        core::AudioConfiguration installed{};
        profile->GetStreamerConfiguration(&installed);
        EXPECT_EQ(installed.configurationId, built->configurationId + 0x7FFFFFFFu);
        EXPECT_EQ(installed.renderHardwareChannels, 0u);
        EXPECT_EQ(installed.captureHardwareChannels, 0u);
        EXPECT_EQ(installed.renderGroupCount + installed.captureGroupCount, 0u);
        Machine::ClearFaults();
        machine.Unplug(plugged);
    }
    Machine::RunUntilIdle();
    sim::UnloadDriver();
}

TEST_F(EngineStart, TheProfilesCallbackDelayIsTheDeviceCoresClampedToTen)
{
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(u"0001", &plugged), STATUS_SUCCESS);
        DeviceProfile* profile = AVStreamDevice::FromKsDevice(plugged.device)->GetProfile();
        EXPECT_EQ(profile->GetCallbackDelay(), 3u); // nothing stored for this device yet
        struct Case
        {
            ULONG set, read;
        } cases[] = {{6, 6}, {0, 0}, {10, 10}, {25, 10}, {1, 1}};
        for (auto& c : cases)
        {
            profile->SetCallbackDelay(c.set);
            EXPECT_EQ(profile->GetCallbackDelay(), c.read) << c.set;
        }
        machine.Unplug(plugged);
    }
    Machine::RunUntilIdle();
    sim::UnloadDriver();
}

TEST_F(EngineStart, TheProfilesMidiSettersTakeNoMoreValuesThanTheDeviceHasPorts)
{
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(u"0001", &plugged), STATUS_SUCCESS);
        DeviceProfile* profile = AVStreamDevice::FromKsDevice(plugged.device)->GetProfile();
        const LONG values[] = {1, 1, 1};
        struct Case
        {
            ULONG (DeviceProfile::*setter)(ULONG, const LONG*);
            ULONG count, taken;
        } cases[] = {
            {&DeviceProfile::SetMidiRenderGroupIds, 3, 1},
            {&DeviceProfile::SetMidiRenderGroupIds, 0, 0},
            {&DeviceProfile::SetMidiCaptureGroupIds, 3, 1},
            {&DeviceProfile::SetMidiRenderMaxBytesPerSec, 2, 1},
        };
        for (auto& c : cases)
            EXPECT_EQ((profile->*c.setter)(c.count, values), c.taken) << c.count;
        machine.Unplug(plugged);
    }
    Machine::RunUntilIdle();
    sim::UnloadDriver();
}
} // namespace

namespace
{
// Starting MIDI waits for the device to settle: time moves while the test's thread waits.
class EngineMidi : public platform::testing::KernelTest
{
protected:
    MachineOptions Options() const override
    {
        MachineOptions o;
        o.clock = ClockMode::AutoAdvance;
        return o;
    }
};

struct RenderRecord final : MidiRenderClient
{
    void BufferDone(RenderConnection*, const UCHAR* buffer) override { done.push_back(buffer); }
    void ConfigurationChanged(RenderConnection*, ULONG) override {}
    std::vector<const UCHAR*> done;
};

struct CaptureRecord final : MidiCaptureClient
{
    LONG TakeEvent(CaptureConnection*, LONGLONG, const UCHAR*, ULONG, bool) override { return 1; }
    void DataAvailable(CaptureConnection*) override { ++available; }
    void ConfigurationChanged(CaptureConnection*, ULONG) override {}
    int available = 0;
};

TEST_F(EngineMidi, TheManagerBehindADevicesSeamCarriesWritesToTheDeviceAndItsInputBack)
{
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(u"0001", &plugged), STATUS_SUCCESS);
        ::MidiStreamManager* manager =
            engine::RealMidiStreamManager(AVStreamDevice::FromKsDevice(plugged.device)->GetMidiStreamManager());
        ASSERT_NE(manager, nullptr);

        RenderRecord writer;
        CaptureRecord reader;
        RenderConnection* render = manager->CreateRenderConnection(&writer, 0);
        CaptureConnection* capture = manager->CreateCaptureConnection(&reader, 0);
        ASSERT_NE(render, nullptr);
        ASSERT_NE(capture, nullptr);
        manager->SetCaptureActive(capture, true);
        const UCHAR noteOn[] = {0x90, 0x40, 0x7F};
        ASSERT_EQ(render->Send(Machine::Now(), noteOn, sizeof noteOn), S_OK);
        machine.Function(0).QueueMidiIn({0x09, 0x90, 0x3C, 0x40});
        Machine::AdvanceMs(5);

        EXPECT_EQ(machine.Function(0).MidiOut(), (std::vector<uint8_t>{0x09, 0x90, 0x40, 0x7F}));
        EXPECT_EQ(writer.done, (std::vector<const UCHAR*>{noteOn})) << "a short message is handed back once";
        EXPECT_EQ(reader.available, 1);
        LONGLONG when = 0;
        UCHAR bytes[8] = {};
        bool complete = false;
        ASSERT_EQ(capture->Read(&when, bytes, sizeof bytes, &complete), 3);
        EXPECT_EQ(bytes[0], 0x90);
        EXPECT_EQ(bytes[1], 0x3C);
        EXPECT_TRUE(complete);

        manager->DestroyCaptureConnection(capture);
        manager->DestroyRenderConnection(render);
        machine.Unplug(plugged);
    }
    Machine::RunUntilIdle();
    sim::UnloadDriver();
}

TEST_F(EngineMidi, AManagerTheEngineDidNotMakeHasNoneBehindIt)
{
    struct Other final : core::MidiStreamManager
    {
        void GetConfiguration(core::MidiConfiguration* configuration) override { *configuration = {}; }
    } other;
    EXPECT_EQ(engine::RealMidiStreamManager(&other), nullptr);
    EXPECT_EQ(engine::RealMidiStreamManager(nullptr), nullptr);
}
} // namespace
