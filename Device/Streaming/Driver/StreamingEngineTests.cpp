#include "Device/Streaming/Driver/StreamingEngine.h"

#include "Device/Streaming/Ks/ControlTestSupport.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Device/Streaming/Usb/Formats/PoolAllocator.h"
#include "Device/Streaming/Usb/Midi/MidiEngine.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

class RestartOnTheEngine : public AsioOnTheEngine
{
};

// A failed IN transfer restarts the streams; what the host then hears is its own output, cabled
// back, or silence, and nothing else.
TEST_F(RestartOnTheEngine, AfterARestartTheInputsCarryOnlyTheCabledSignalOrSilence)
{
    vantor8::VirtualVantor8& device = machine->Function(0);
    device.SetLoopback(0, 0u);
    vantor8::Vantor8Faults faults;
    faults.inFrames[300] = {vantor8::InFrameFault::PacketError};
    device.SetFaults(faults);

    Host host(Bitness::Bits64, plugged.controlPath);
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
                out.at[c][half][i] = static_cast<LONG>(((written + i + 1) & 0xFFFFFF) << 8);
        written += kFrames;
    };
    writeOutput(1);
    ASSERT_EQ(host.Transport(kStart), STATUS_SUCCESS);
    Machine::AdvanceMs(100);
    const uint64_t firstStreamFrame = device.InStream().firstFrame;

    std::vector<uint32_t> heard;
    size_t afterRestart = 0;
    size_t outside = 0;
    uint32_t firstOutside = 0;
    size_t refused = 0;
    for (int step = 0; step < 8000; ++step)
    {
        Machine::Advance(1250);
        if (afterRestart == 0 && device.InStream().firstFrame != firstStreamFrame)
        {
            afterRestart = heard.size();
            device.SetFaults({});
        }
        for (ULONG h = 0; h < 2; ++h)
            if (host.Signalled(halves[h]))
            {
                const ULONG half = 1 - h;
                // Nothing the host has not written yet can come back.
                for (ULONG c = 0; c < kInputs; ++c)
                    for (ULONG i = 0; i < kFrames; ++i)
                    {
                        const uint32_t v = static_cast<uint32_t>(in.at[c][half][i]) >> 8;
                        if (v > written && outside++ == 0)
                            firstOutside = v;
                        heard.push_back(v);
                    }
                writeOutput(half);
                refused += host.Transport(kHalfDone, half) != STATUS_SUCCESS;
            }
    }
    ASSERT_GT(afterRestart, 0u) << "the streams restarted";
    EXPECT_GT(refused, 0u) << "the host learns of the frames lost";
    ASSERT_GT(heard.size(), afterRestart + 20 * kFrames) << "and ran on after it";
    EXPECT_EQ(outside, 0u) << "first 0x" << std::hex << firstOutside;
    EXPECT_TRUE(std::any_of(heard.begin() + static_cast<std::ptrdiff_t>(afterRestart), heard.end(),
                            [](uint32_t v) { return v != 0; }))
        << "the cabled signal came back";

    ASSERT_EQ(host.Transport(kStop), STATUS_SUCCESS);
    Machine::AdvanceMs(50);
    EXPECT_EQ(host.Transport(kReleaseEvents), STATUS_SUCCESS);
    EXPECT_EQ(host.Transport(kUnmapInput), STATUS_SUCCESS);
    EXPECT_EQ(host.Transport(kUnmapOutput), STATUS_SUCCESS);
    host.CloseEvent(halves[0]);
    host.CloseEvent(halves[1]);
    host.Close();
}
} // namespace

namespace
{
class AuxOnTheEngine : public AsioOnTheEngine
{
};

// The auxiliary class request asks for 128 bytes; the device answers what its control holds, and
// only that comes back as its data.
TEST_F(AuxOnTheEngine, AGetTellsTheCallerTheBytesTheDeviceAnswered)
{
    struct Case
    {
        const char* what;
        UCHAR request;
        USHORT value;
        ULONG answered;
        std::vector<UCHAR> leading;
    } cases[] = {
        {"current sampling frequency", 0x01, 0x0100, 4, {0x44, 0xAC, 0x00, 0x00}},
        {"sampling frequency range", 0x02, 0x0100, 14, {0x01, 0x00, 0x44, 0xAC, 0x00, 0x00}},
        {"clock validity", 0x01, 0x0200, 1, {}},
    };
    Host host(Bitness::Bits64, plugged.controlPath);
    ASSERT_TRUE(host.IsOpen());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        AuxRequest request{{PROPSETID_AuxControl, aux_control::kClassRequest, kGet},
                           aux_control::kMarker,
                           c.request,
                           0,
                           c.value,
                           static_cast<USHORT>(vantor8::kClockId << 8 | vantor8::kAudioControlInterface),
                           0,
                           128,
                           {}};
        std::vector<UCHAR> data(128, 0x5A);
        ULONG returned = 0;
        ASSERT_EQ(host.Send(&request, sizeof request, data.data(), static_cast<ULONG>(data.size()), &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(returned, c.answered);
        EXPECT_TRUE(std::equal(c.leading.begin(), c.leading.end(), data.begin()));
        EXPECT_TRUE(std::all_of(data.begin() + c.answered, data.end(), [](UCHAR b) { return b == 0x5A; }))
            << "the device wrote past its answer";
    }
}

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
            // The capture list holds the device's one port and the spy port of its render port.
            {&DeviceProfile::SetMidiCaptureGroupIds, 3, 2},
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
// Property requests of several clients read the configuration on their own threads, beside DPCs on
// two processors, while the profile installs another one.
class ConfigurationReaders : public platform::testing::KernelTest
{
protected:
    MachineOptions Options() const override
    {
        MachineOptions o;
        o.processors = 2;
        return o;
    }
};

TEST_F(ConfigurationReaders, EachReadsAWholeConfigurationWhileAnotherIsInstalled)
{
    constexpr int kInstalls = 60;
    constexpr int kReaders = 3;
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(u"0001", &plugged), STATUS_SUCCESS);
        DeviceProfile* profile = AVStreamDevice::FromKsDevice(plugged.device)->GetProfile();
        const core::AudioConfiguration full = *profile->Configuration()->GetAudioConfiguration();
        ASSERT_GT(full.renderChannels.count, 0u);
        ASSERT_GT(full.captureChannels.count, 0u);
        ASSERT_GT(full.rateCount, 0u);
        // The form the profile installs when the ring cannot be sized: same rates, no channels.
        core::AudioConfiguration emptied = full;
        emptied.configurationId = full.configurationId + 0x7FFFFFFFu;
        emptied.renderHardwareChannels = emptied.captureHardwareChannels = 0;
        emptied.renderChannels = emptied.captureChannels = {};
        emptied.renderGroupCount = emptied.captureGroupCount = 0;

        std::vector<std::unique_ptr<Host>> hosts;
        for (int i = 0; i < kReaders; ++i)
        {
            hosts.push_back(std::make_unique<Host>(Bitness::Bits64, plugged.controlPath));
            ASSERT_TRUE(hosts.back()->IsOpen());
        }
        std::atomic<bool> installing{true};
        std::atomic<int> torn{0}, failed{0}, reads{0};
        auto read = [&](Host* host)
        {
            do
            {
                control::DeviceDescriptionRecord description{};
                control::RateByIndexRecord rate{};
                if (host->Get(PROPSETID_DeviceControl, device_control::kDescription, &description) != STATUS_SUCCESS ||
                    host->Indexed(PROPSETID_DeviceControl, device_control::kRateByIndex, 0, &rate, sizeof rate) !=
                        STATUS_SUCCESS)
                {
                    ++failed;
                    continue;
                }
                const bool whole =
                    (description.renderChannels == full.renderChannels.count &&
                     description.captureChannels == full.captureChannels.count) ||
                    (description.renderChannels == 0 && description.captureChannels == 0);
                const bool known =
                    rate.configurationId == full.configurationId || rate.configurationId == emptied.configurationId;
                if (!whole || !known || rate.rate != full.rates[0])
                    ++torn;
                ++reads;
            } while (installing.load());
        };
        std::vector<std::thread> readers;
        for (auto& host : hosts)
            readers.emplace_back(read, host.get());
        for (int i = 0; i < kInstalls; ++i)
        {
            EXPECT_GE(profile->ApplyStreamerConfiguration(emptied, -1), 0);
            EXPECT_GE(profile->ApplyStreamerConfiguration(full, -1), 0);
        }
        installing = false;
        for (std::thread& t : readers)
            t.join();

        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
        core::AudioConfiguration installed{};
        profile->GetStreamerConfiguration(&installed);
        EXPECT_EQ(installed.configurationId, full.configurationId);
        EXPECT_EQ(installed.renderGroupCount, full.renderGroupCount);
        for (ULONG64 g = 0; g < installed.renderGroupCount; ++g)
            EXPECT_EQ(installed.renderGroups[g].channelCount, full.renderGroups[g].channelCount) << g;
        for (auto& host : hosts)
            host->Close();
        hosts.clear();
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

// The engine's timing as the driver sets it up for this device at 44100 Hz: the device core's
// callback delay when nothing is stored for the device, the largest packet, the warm-up
// transfers, the streamer's start delay and the ASIO client's largest engine block.
constexpr ULONG kRate = 44100;
constexpr ULONG kCallbackDelay = 3;
constexpr ULONG kPacketFrames = kRate / 1000 + 2;
constexpr ULONG kWarmUpFrames = 170;
constexpr ULONG kStartDelayMs = 15;
constexpr ULONG kBlockThreshold = 512;
constexpr LONGLONG kStep = 1250; // the host looks at its events every 125 us

// The frames the device's clock makes in bus frames [0, frame): it starts with the bus.
uint64_t ClockFrames(uint64_t busFrame)
{
    return busFrame * kRate / 1000;
}

struct LatencyRun
{
    // Input index - output index of every looped-back frame, both counted in the host's halves
    // from the first buffer switch: the half written before the start is not the host's stream.
    std::vector<int64_t> roundTrips;
    std::vector<double> leadsMs;      // per output block: its first packet's fetch - its write
    std::vector<double> latestLeadsMs; // the same from the latest moment the write may have been
    size_t outputGaps = 0;            // frames at the device out of the host's order
    size_t blocksChecked = 0;
    LatencyRecord reported{};
    LONGLONG firstEventAt = -1;
    uint64_t firstInTransferFrame = 0;
};

// Outputs 1-2 are cabled to the inputs. The host writes its output frame counter on outputs 1-3
// and, on output 4, the moment (in steps) of every step, so that each block at the device tells
// when the engine took it from the host's buffer.
// The bus completes each frame 150 to 400 us after its end, as a real machine's interrupt and
// DPC do, with a jitter that differs from frame to frame.
platform::usb::BusOptions RealMachineBus()
{
    platform::usb::BusOptions o;
    o.completionDelay = 1500;
    o.completionJitter = 2500;
    o.jitterSeed = 3;
    return o;
}

class LoopbackLatency : public platform::testing::KernelTest, public ::testing::WithParamInterface<ULONG>
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        sim::InstallPackage();
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        busOrigin = Machine::Now();
        bus.emplace(RealMachineBus());
        ASSERT_EQ(sim::Plug(u"0001", &plugged, bus->Plug(device)), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (bus)
            bus->SurpriseRemove(plugged.physicalDevice);
        sim::Unplug(plugged);
        bus.reset();
        Machine::RunUntilIdle();
        sim::UnloadDriver();
        KernelTest::TearDown();
    }

    vantor8::VirtualVantor8 device; // outlives the bus
    std::optional<platform::usb::Bus> bus;
    LONGLONG busOrigin = 0; // the kernel clock at the start of bus frame 0
    sim::PluggedDevice plugged;

    LatencyRun Run(ULONG half, LONGLONG runMs)
    {
        LatencyRun run;
        device.SetLoopback(0, 0u);
        device.SetOutRecordLimit(64u << 20);
        Host host(Bitness::Bits64, plugged.controlPath);
        EXPECT_TRUE(host.IsOpen());
        EXPECT_EQ(host.Set(PROPSETID_DeviceControl, device_control::kBufferSize, half), STATUS_SUCCESS);
        EXPECT_EQ(host.Get(PROPSETID_AsioTransport, kLatencies, &run.reported), STATUS_SUCCESS);
        Host::Buffers in = host.Allocate(kInputs, half), out = host.Allocate(kOutputs, half);
        EXPECT_EQ(host.Map(true, in), STATUS_SUCCESS);
        EXPECT_EQ(host.Map(false, out), STATUS_SUCCESS);
        HANDLE halves[2] = {host.CreateEvent(false), host.CreateEvent(false)};
        EXPECT_EQ(host.SetEvents(halves[0], halves[1]), STATUS_SUCCESS);

        uint64_t written = 0;
        auto writeOutput = [&](ULONG h)
        {
            for (ULONG c = 0; c < 3; ++c)
                for (ULONG i = 0; i < half; ++i)
                    out.at[c][h][i] = static_cast<LONG>(((written + i + 1) & 0xFFFFFF) << 8);
            written += half;
        };
        writeOutput(1);
        const LONGLONG start = Machine::Now();
        EXPECT_EQ(host.Transport(kStart), STATUS_SUCCESS);
        uint64_t events = 0;
        for (LONGLONG step = 0; step * kStep < runMs * 10000; ++step)
        {
            for (ULONG h = 0; h < 2; ++h)
                for (ULONG i = 0; i < half; ++i)
                    out.at[3][h][i] = static_cast<LONG>((step & 0xFFFFFF) << 8);
            Machine::Advance(kStep);
            for (ULONG h = 0; h < 2; ++h)
                if (host.Signalled(halves[h]))
                {
                    if (run.firstEventAt < 0)
                        run.firstEventAt = Machine::Now();
                    const ULONG processed = 1 - h;
                    for (ULONG i = 0; i < half; ++i)
                        if (const uint32_t v = static_cast<uint32_t>(in.at[0][processed][i]) >> 8; v != 0)
                            run.roundTrips.push_back(static_cast<int64_t>(events * half + i) -
                                                     (static_cast<int64_t>(v - 1) - half));
                    ++events;
                    writeOutput(processed);
                    EXPECT_EQ(host.Transport(kHalfDone, processed), STATUS_SUCCESS);
                }
        }
        EXPECT_EQ(host.Transport(kStop), STATUS_SUCCESS);
        Machine::AdvanceMs(30);

        // Every block of the host's output at the device: in order, and taken from the host's
        // buffer before the controller read its first packet.
        const vantor8::OutStreamRecord record = device.OutStream();
        run.firstInTransferFrame = device.InStream().firstServedFrame;
        const size_t frames = record.bytes.size() / (3 * kOutputs);
        auto sample = [&](size_t frame, ULONG c)
        {
            const uint8_t* p = record.bytes.data() + (frame * kOutputs + c) * 3;
            return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        };
        ULONG block = half;
        while (block > kBlockThreshold)
            block /= 2;
        size_t first = 0;
        while (first < frames && sample(first, 0) == 0)
            ++first;
        size_t fetch = 0;
        for (size_t f = first; f < frames && sample(f, 0) != 0; ++f)
        {
            const uint64_t n = f - first;
            if (sample(f, 0) != ((n + 1) & 0xFFFFFF))
            {
                ++run.outputGaps;
                continue;
            }
            if (n % block != 0 || n < half) // the first half was written before the start
                continue;
            while (fetch + 1 < record.fetches.size() && record.fetches[fetch + 1].second <= f)
                ++fetch;
            const LONGLONG fetchedAt = record.fetches[fetch].first;
            const LONGLONG writtenFrom = start + static_cast<LONGLONG>(sample(f, 3)) * kStep;
            run.leadsMs.push_back(static_cast<double>(fetchedAt - writtenFrom) / 10000);
            run.latestLeadsMs.push_back(static_cast<double>(fetchedAt - writtenFrom - kStep) / 10000);
            ++run.blocksChecked;
        }

        EXPECT_EQ(host.Transport(kReleaseEvents), STATUS_SUCCESS);
        EXPECT_EQ(host.Transport(kUnmapInput), STATUS_SUCCESS);
        EXPECT_EQ(host.Transport(kUnmapOutput), STATUS_SUCCESS);
        host.CloseEvent(halves[0]);
        host.CloseEvent(halves[1]);
        host.Close();
        return run;
    }
};

TEST_P(LoopbackLatency, TheMeasuredRoundTripIsConstantTheFormulasAndNeverAboveTheReportedOne)
{
    const ULONG half = GetParam();
    const LatencyRun run = Run(half, 320 + 12 * half * 1000 / kRate);
    ASSERT_GT(run.roundTrips.size(), 4u * half) << "the loopback carried the host's output back";
    const int64_t measured = run.roundTrips.front();
    for (size_t i = 0; i < run.roundTrips.size(); ++i)
        ASSERT_EQ(run.roundTrips[i], measured) << "looped-back frame " << i << " of a constant round trip";

    const vantor8::ConverterDelays delays = device.Delays();
    const int64_t lead = kCallbackDelay * kPacketFrames;
    const int64_t expected = 2 * int64_t{half} + lead + delays.outFrames + delays.inFrames;
    EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(expected), 2.0)
        << "2 x " << half << " + the driver's lead " << lead << " + the device's " << delays.outFrames << " + "
        << delays.inFrames;
    const int64_t reported = int64_t{run.reported.inputFrames} + run.reported.outputFrames;
    EXPECT_GE(reported, measured) << "input " << run.reported.inputFrames << " + output "
                                  << run.reported.outputFrames;
}

TEST_P(LoopbackLatency, EveryOutputBlockIsWrittenInsideTheSafetyLeadBeforeTheControllerReadsIt)
{
    const ULONG half = GetParam();
    const LatencyRun run = Run(half, 320 + 12 * half * 1000 / kRate);
    EXPECT_EQ(run.outputGaps, 0u) << "no block missed its packets";
    ASSERT_GT(run.blocksChecked, 8u);
    // The engine writes a block (callback delay + 1) packets ahead of the frame the device has
    // just taken; the controller has read the next frame already, so the lead left before the
    // read lies between the callback delay's packets less a frame and the whole lead.
    const double lead = (kCallbackDelay + 1) * kPacketFrames * 1000.0 / kRate;
    for (size_t i = 0; i < run.leadsMs.size(); ++i)
    {
        EXPECT_GT(run.latestLeadsMs[i], 0.0) << "block " << i << " taken after its first packet was read";
        EXPECT_LE(run.leadsMs[i], lead) << "block " << i << " buffered beyond the safety lead";
    }
}

TEST_P(LoopbackLatency, TheFirstHalfEventComesAfterTheWarmUpTheStartDelayThePlacingAndOneBlock)
{
    const ULONG half = GetParam();
    const LatencyRun run = Run(half, 260 + 2 * half * 1000 / kRate);
    ASSERT_GE(run.firstEventAt, 0);
    ULONG block = half;
    while (block > kBlockThreshold)
        block /= 2;
    // The warm-up's frames carry nothing the engine sees; of the first reported frames the
    // streamer holds back the start delay; the transfer that ends it places the ASIO connection
    // in the ring, and the engine block that fills from the next one completes the first half,
    // once its frame has ended and the controller's completion has come.
    const uint64_t reported = run.firstInTransferFrame + kWarmUpFrames;
    const uint64_t startDelay = kStartDelayMs * kRate / 1000;
    uint64_t frame = reported;
    while (ClockFrames(frame + 1) - ClockFrames(reported) < startDelay)
        ++frame;
    const uint64_t served = ++frame; // the first frame whose frames the connection takes
    while (ClockFrames(frame + 1) - ClockFrames(served) < block)
        ++frame;
    const platform::usb::BusOptions options = RealMachineBus();
    const LONGLONG due = busOrigin + static_cast<LONGLONG>(frame + 1) * 10000 + options.completionDelay;
    EXPECT_GE(run.firstEventAt, due) << "frame " << frame;
    EXPECT_LT(run.firstEventAt, due + options.completionJitter + kStep) << "frame " << frame;
}

INSTANTIATE_TEST_SUITE_P(HalfSizes, LoopbackLatency, ::testing::Values(64u, 128u, 256u, 512u, 1024u),
                         [](const auto& info) { return std::to_string(info.param); });
} // namespace

// ---- Restarts and late hosts, their moment scanned across a whole ring ----------------------------
namespace
{
// The render ring at 44100 Hz with the callback delay the device core starts with: what a scan
// of a fault's moment must cover, in IN frames of a millisecond.
constexpr ULONG kReserveFrames = 512;
constexpr ULONG kRingFrames = (kCallbackDelay + 3) * kPacketFrames + 3 * kReserveFrames;
constexpr ULONG kRingMs = (kRingFrames * 1000 + kRate - 1) / kRate;

// Every sample of a tagged stream is silence or its channel's own counter going forward, never
// past what the host has written: a repeated, summed, stale or foreign frame breaks the rule.
class TaggedStream
{
public:
    void See(ULONG channel, uint32_t v, uint64_t written)
    {
        if (v == 0)
            return;
        const uint32_t count = v & 0x3FFFFF;
        const char* fault = nullptr;
        if (v >> 22 != channel)
            fault = "foreign or summed";
        else if (count > written)
            fault = "not yet written";
        else if (count <= mLast[channel])
            fault = "repeated or older";
        if (!fault)
        {
            mSkipped[channel] += count - mLast[channel] - 1;
            mLast[channel] = count;
        }
        else if (mFaults++ == 0)
            mFirst = std::string(fault) + " on channel " + std::to_string(channel) + ": " + std::to_string(count) +
                     " after " + std::to_string(mLast[channel]);
    }
    size_t Faults() const { return mFaults; }
    const std::string& First() const { return mFirst; }
    uint32_t Last(ULONG channel) const { return mLast[channel]; }
    // The channel's frames passed over: played as silence, or not at all.
    uint64_t Skipped(ULONG channel) const { return mSkipped[channel]; }

private:
    uint32_t mLast[kOutputs] = {};
    uint64_t mSkipped[kOutputs] = {};
    size_t mFaults = 0;
    std::string mFirst;
};

enum class Answers
{
    AwaitedFirst,
    EventZeroFirst,
    EventOneFirst,
};

struct HostRunOptions
{
    ULONG half = 256;
    std::optional<uint64_t> packetErrorAt; // IN frame, counted from the stream's first
    LONGLONG stallFromMs = -1;             // the host looks at nothing for stallMs from then on
    LONGLONG stallMs = 0;
    LONGLONG runMs = 500;
    // At its first half event the host looks at nothing for so long, as one that loads its
    // plug-ins in its first callback; then it answers both halves at once.
    LONGLONG awayTicks = 0;
    // Finding both half events signalled, the host answers the half the device awaits first, or
    // the events in their own order.
    Answers answers = Answers::AwaitedFirst;
    // It reads each half as it answers it, rather than every signalled half first, in the order
    // the device filled them.
    bool readsAsItAnswers = false;
    // A peer that names no half sends this on every report.
    std::optional<ULONG> reportedHalf;
    // Later, counted in ticks from its first answer, it looks at nothing for holdUpTicks.
    LONGLONG holdUpAfterTicks = -1;
    LONGLONG holdUpTicks = 0;
};

struct HostRunResult
{
    bool restarted = false;
    size_t halvesBeforeRestart = 0;
    size_t refusedReports = 0;
    ULONG bitsRead = 0;
    size_t playedFrames = 0;
    uint64_t writtenWhenBack = 0; // the host's frames written when it looked again
    uint64_t writtenAtRestart = 0; // the host's frames written when the streams restarted
    TaggedStream played, heard;
};

// Outputs 1-2 are cabled to the inputs. The host writes its tagged counter on every output; what
// it hears is checked as it reads each half, what the device played once the host has stopped.
class HostOnTheEngine : public platform::testing::KernelTest, public ::testing::WithParamInterface<ULONG>
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        sim::InstallPackage();
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        machine.emplace();
        ASSERT_EQ(machine->PlugVantor8(u"0001", &plugged), STATUS_SUCCESS);
        machine->Function(0).SetLoopback(0, 0u);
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

    HostRunResult Run(const HostRunOptions& o)
    {
        HostRunResult r;
        vantor8::VirtualVantor8& device = machine->Function(0);
        EXPECT_FALSE(device.InStream().running) << "each run starts the streams afresh";
        vantor8::Vantor8Faults faults;
        if (o.packetErrorAt)
            faults.inFrames[*o.packetErrorAt] = {vantor8::InFrameFault::PacketError};
        device.SetFaults(faults);

        Host host(Bitness::Bits64, plugged.controlPath);
        EXPECT_EQ(host.Set(PROPSETID_DeviceControl, device_control::kBufferSize, o.half), STATUS_SUCCESS);
        Host::Buffers in = host.Allocate(kInputs, o.half), out = host.Allocate(kOutputs, o.half);
        EXPECT_EQ(host.Map(true, in), STATUS_SUCCESS);
        EXPECT_EQ(host.Map(false, out), STATUS_SUCCESS);
        HANDLE halves[2] = {host.CreateEvent(false), host.CreateEvent(false)};
        EXPECT_EQ(host.SetEvents(halves[0], halves[1]), STATUS_SUCCESS);
        uint64_t written = 0;
        auto writeOutput = [&](ULONG h)
        {
            for (ULONG c = 0; c < kOutputs; ++c)
                for (ULONG i = 0; i < o.half; ++i)
                    out.at[c][h][i] = static_cast<LONG>(OutValue(c, written + i) << 8);
            written += o.half;
        };
        writeOutput(1);
        EXPECT_EQ(host.Transport(kStart), STATUS_SUCCESS);

        uint64_t firstStreamFrame = 0;
        size_t halvesRead = 0;
        ULONG expected = 1; // as the ASIO driver takes two pending halves: the awaited one first
        const LONGLONG start = Machine::Now();
        LONGLONG stallBegin = o.stallFromMs * 10000, stallEnd = (o.stallFromMs + o.stallMs) * 10000;
        LONGLONG awayUntil = -1, firstAnswer = -1;
        bool seen[2] = {};
        while (Machine::Now() - start < o.runMs * 10000)
        {
            Machine::Advance(kStep);
            if (device.InStream().running)
            {
                if (firstStreamFrame == 0)
                    firstStreamFrame = device.InStream().firstFrame;
                else if (!r.restarted && device.InStream().firstFrame != firstStreamFrame)
                {
                    r.restarted = true;
                    r.halvesBeforeRestart = halvesRead;
                    r.writtenAtRestart = written;
                    device.SetFaults({});
                }
            }
            const LONGLONG now = Machine::Now() - start;
            if (awayUntil < 0)
            {
                for (ULONG h = 0; h < 2; ++h)
                    seen[h] = seen[h] || host.Signalled(halves[h]);
                if (!seen[0] && !seen[1])
                    continue;
                awayUntil = now + o.awayTicks;
            }
            if (now < awayUntil)
                continue;
            if (firstAnswer < 0)
            {
                firstAnswer = now;
                if (o.holdUpAfterTicks >= 0)
                {
                    stallBegin = firstAnswer + o.holdUpAfterTicks;
                    stallEnd = stallBegin + o.holdUpTicks;
                }
            }
            if (now >= stallBegin && now < stallEnd)
                continue;
            if (stallEnd > stallBegin && r.writtenWhenBack == 0 && now >= stallBegin)
                r.writtenWhenBack = written;
            auto readInput = [&](ULONG half)
            {
                if (halvesRead++ > 0) // the first half holds one block at its end only
                    for (ULONG c = 0; c < kInputs; ++c)
                        for (ULONG i = 0; i < o.half; ++i)
                            r.heard.See(c, static_cast<uint32_t>(in.at[c][half][i]) >> 8, written);
            };
            // The halves signalled, in the order the device filled them: the awaited one first.
            ULONG found[2], count = 0;
            for (const ULONG h : {expected, 1 - expected})
            {
                const bool signalled = seen[h] || host.Signalled(halves[h]);
                seen[h] = false;
                if (!signalled)
                    continue;
                found[count++] = h;
                expected = 1 - h;
                if (!o.readsAsItAnswers)
                    readInput(1 - h);
            }
            if (count == 2 && ((o.answers == Answers::EventZeroFirst && found[0] > found[1]) ||
                               (o.answers == Answers::EventOneFirst && found[0] < found[1])))
                std::swap(found[0], found[1]);
            for (ULONG k = 0; k < count; ++k)
            {
                const ULONG half = 1 - found[k];
                if (o.readsAsItAnswers)
                    readInput(half);
                writeOutput(half);
                if (host.Transport(kHalfDone, o.reportedHalf.value_or(half)) != STATUS_SUCCESS)
                {
                    ++r.refusedReports;
                    r.bitsRead |= host.StatusBits();
                }
            }
        }
        EXPECT_EQ(host.Transport(kStop), STATUS_SUCCESS);
        Machine::AdvanceMs(30);

        const vantor8::OutStreamRecord record = device.OutStream();
        r.playedFrames = record.bytes.size() / (3 * kOutputs);
        for (size_t f = 0; f < r.playedFrames; ++f)
            for (ULONG c = 0; c < kOutputs; ++c)
            {
                const uint8_t* p = record.bytes.data() + (f * kOutputs + c) * 3;
                r.played.See(c, static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)), written);
            }
        EXPECT_EQ(host.Transport(kReleaseEvents), STATUS_SUCCESS);
        EXPECT_EQ(host.Transport(kUnmapInput), STATUS_SUCCESS);
        EXPECT_EQ(host.Transport(kUnmapOutput), STATUS_SUCCESS);
        host.CloseEvent(halves[0]);
        host.CloseEvent(halves[1]);
        host.Close();
        return r;
    }

    std::optional<sim::VantorMachine> machine;
    sim::PluggedDevice plugged;
};

std::string HalfName(const ::testing::TestParamInfo<ULONG>& info)
{
    return "Half" + std::to_string(info.param);
}

// A failed IN transfer restarts the streams at any moment of the ring, from before the host's
// first half on: the device plays the host's frames each once or silence, the inputs carry the
// same, and a restart that broke into the host's stream is told to it.
class RestartScan : public HostOnTheEngine
{
};

TEST_P(RestartScan, AtAnyMomentTheDevicePlaysEachHostFrameOnceOrSilenceAndTheHostIsTold)
{
    // The streams serve the host from IN frame 192 on, their warm-up and start delay done.
    constexpr uint64_t kFirst = 190;
    for (uint64_t at = kFirst; at <= kFirst + kRingMs; ++at)
    {
        SCOPED_TRACE("packet error at IN frame " + std::to_string(at));
        HostRunOptions o;
        o.half = GetParam();
        o.packetErrorAt = at;
        o.runMs = static_cast<LONGLONG>(at) + 240;
        const HostRunResult r = Run(o);
        ASSERT_TRUE(r.restarted);
        ASSERT_GT(r.playedFrames, 4u * o.half) << "the host's output played on after the restart";
        EXPECT_GT(r.heard.Last(0), r.writtenAtRestart) << "and the host heard it again";
        EXPECT_EQ(r.played.Faults(), 0u) << "at the device, first " << r.played.First();
        EXPECT_EQ(r.heard.Faults(), 0u) << "on the inputs, first " << r.heard.First();
        if (r.halvesBeforeRestart > 0)
        {
            EXPECT_GT(r.refusedReports, 0u) << "a half report refused";
            EXPECT_NE(r.bitsRead & kStatusCaptureLost, 0u) << "and the capture-lost bit read";
        }
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Halves, RestartScan, ::testing::Values(64u, 256u, 512u), HalfName);

// A host that looks at nothing for 20 ms, from any moment of the ring: the halves it did not
// write in time are silence or play once, late; none is summed with another.
class LateHostScan : public HostOnTheEngine
{
};

TEST_P(LateHostScan, TheHalvesItMissedAreSilenceOrPlayOnceNeverSummed)
{
    constexpr LONGLONG kFirstMs = 250; // streaming since about 190 ms
    for (LONGLONG from = kFirstMs; from < kFirstMs + kRingMs; from += 2)
    {
        SCOPED_TRACE("host away from " + std::to_string(from) + " ms");
        HostRunOptions o;
        o.half = GetParam();
        o.stallFromMs = from;
        o.stallMs = 20;
        o.runMs = from + 220;
        const HostRunResult r = Run(o);
        ASSERT_FALSE(r.restarted);
        EXPECT_GT(r.played.Last(0), r.writtenWhenBack) << "the host's output played on once it was back";
        EXPECT_GT(r.heard.Last(0), r.writtenWhenBack) << "and the host heard it";
        EXPECT_EQ(r.played.Faults(), 0u) << "at the device, first " << r.played.First();
        EXPECT_EQ(r.heard.Faults(), 0u) << "on the inputs, first " << r.heard.First();
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Halves, LateHostScan, ::testing::Values(64u, 256u, 512u), HalfName);

// A host slow on its first callbacks (away for some halves at its first event, then answering
// both at once), later held up once for up to two halves at a moment anywhere in the ring: every
// frame it writes plays at most once and in order, or silence, at the device and on the inputs,
// and output that never played reaches it as a refused half report with the render bit. The host
// answers two signalled halves either the awaited one first or in the order of their events.
class SlowStartScan : public HostOnTheEngine
{
protected:
    static void ExpectEachFramePlaysOnceInOrderAndALossIsTold(const HostRunResult& r)
    {
        ASSERT_FALSE(r.restarted);
        EXPECT_GT(r.played.Last(0), r.writtenWhenBack) << "the host's output played on once it was back";
        EXPECT_GT(r.heard.Last(0), r.writtenWhenBack) << "and the host heard it";
        EXPECT_EQ(r.played.Faults(), 0u) << "at the device, first " << r.played.First();
        EXPECT_EQ(r.heard.Faults(), 0u) << "on the inputs, first " << r.heard.First();
        if (r.played.Skipped(0) > 0)
        {
            EXPECT_GT(r.refusedReports, 0u) << r.played.Skipped(0) << " frames lost, and a half report refused";
            EXPECT_NE(r.bitsRead & kStatusRenderRefused, 0u) << "and the render bit read";
        }
        // Frames not played are not heard either; those played and not heard were captured and lost.
        if (r.heard.Skipped(0) > r.played.Skipped(0))
        {
            EXPECT_GT(r.refusedReports, 0u) << r.heard.Skipped(0) << " frames not heard, and a half report refused";
            EXPECT_NE(r.bitsRead & kStatusCaptureLost, 0u) << "and the capture bit read";
        }
    }
};

TEST_P(SlowStartScan, EitherAnswerOrderPlaysEachFrameOnceInOrderOrSilenceAndALossIsTold)
{
    const ULONG half = GetParam();
    const LONGLONG halfTicks = LONGLONG{half} * 10000000 / kRate;
    constexpr ULONG kAway[] = {0, 1, 2, 10};
    // The moments walk the ring at a 3 ms stride, once for each length; the absences take turns
    // among them, and the two answer orders among runs of all four absences, so that each
    // absence and order meets moments all over the ring.
    constexpr LONGLONG kStrideMs = 3;
    constexpr LONGLONG kFromMs = 20; // after the first answers' catch-up
    size_t run = 0;
    for (const LONGLONG length : {halfTicks, 2 * halfTicks})
        for (LONGLONG at = kFromMs; at < kFromMs + kRingMs; at += kStrideMs, ++run)
        {
            HostRunOptions o;
            o.half = half;
            o.answers = run / std::size(kAway) % 2 != 0 ? Answers::EventZeroFirst : Answers::AwaitedFirst;
            const ULONG away = kAway[run % std::size(kAway)];
            o.awayTicks = away * halfTicks;
            o.holdUpAfterTicks = at * 10000;
            o.holdUpTicks = length;
            o.runMs = 260 + (o.awayTicks + length) / 10000 + at + 100;
            SCOPED_TRACE(std::string(o.answers == Answers::EventZeroFirst ? "in event order" : "awaited first") + ", away " +
                         std::to_string(away) + " halves, held up " + std::to_string(at) +
                         " ms after the first answer for " + std::to_string(length) + " ticks");
            ExpectEachFramePlaysOnceInOrderAndALossIsTold(Run(o));
            if (HasFailure())
                return;
        }
}

// Away for three halves, answering in event order, held up for 20 ms 28 ms after its first
// answer: at 512 frames the device played again a half the host had not written since, where the
// half it went past must be silence that the host hears of.
TEST_P(SlowStartScan, InEventOrderAwayThreeHalvesThenHeldUpNoHalfPlaysAgain)
{
    HostRunOptions o;
    o.half = GetParam();
    o.answers = Answers::EventZeroFirst;
    o.awayTicks = 3 * LONGLONG{o.half} * 10000000 / kRate;
    o.holdUpAfterTicks = 28 * 10000;
    o.holdUpTicks = 20 * 10000;
    o.runMs = 460;
    const HostRunResult r = Run(o);
    ExpectEachFramePlaysOnceInOrderAndALossIsTold(r);
    EXPECT_NE(r.bitsRead & kStatusRenderRefused, 0u) << "the half it went past was lost, and it was told";
}

INSTANTIATE_TEST_SUITE_P(Halves, SlowStartScan, ::testing::Values(64u, 256u, 512u), HalfName);

// A host held up once while it streams, from one half up to 20 ms, at a moment anywhere in the
// ring, that reads, writes and reports each half as it answers it, in either event order or the
// awaited half first: it hears every captured frame at most once and in order, or silence, the
// device plays each of its frames at most once and in order, and every loss reaches it as a
// refused report with the bit that names it.
class HoldUpScan : public HostOnTheEngine
{
protected:
    static void ExpectEachFrameOnceInOrderBothWaysAndALossIsTold(const HostRunResult& r)
    {
        ASSERT_FALSE(r.restarted);
        EXPECT_GT(r.played.Last(0), r.writtenWhenBack) << "the host's output played on once it was back";
        EXPECT_GT(r.heard.Last(0), r.writtenWhenBack) << "and the host heard it";
        EXPECT_EQ(r.played.Faults(), 0u) << "at the device, first " << r.played.First();
        EXPECT_EQ(r.heard.Faults(), 0u) << "on the inputs, first " << r.heard.First();
        if (r.played.Skipped(0) > 0)
        {
            EXPECT_NE(r.bitsRead & kStatusRenderRefused, 0u) << r.played.Skipped(0) << " frames not played, untold";
        }
        if (r.heard.Skipped(0) > r.played.Skipped(0))
        {
            EXPECT_NE(r.bitsRead & kStatusCaptureLost, 0u) << r.heard.Skipped(0) << " frames not heard, untold";
        }
    }

    static HostRunOptions Options(ULONG half, Answers answers, LONGLONG atTicks, LONGLONG lengthTicks)
    {
        HostRunOptions o;
        o.half = half;
        o.answers = answers;
        o.readsAsItAnswers = true;
        o.holdUpAfterTicks = atTicks;
        o.holdUpTicks = lengthTicks;
        o.runMs = 260 + (atTicks + lengthTicks) / 10000 + 100;
        return o;
    }

    static std::string Name(Answers answers)
    {
        switch (answers)
        {
        case Answers::AwaitedFirst:
            return "the awaited half first";
        case Answers::EventZeroFirst:
            return "event 0 first";
        case Answers::EventOneFirst:
            return "event 1 first";
        }
        return {};
    }
};

TEST_P(HoldUpScan, InAnyAnswerOrderEachFrameIsHeardAndPlayedOnceInOrderOrSilenceAndALossIsTold)
{
    const ULONG half = GetParam();
    const LONGLONG halfTicks = LONGLONG{half} * 10000000 / kRate;
    const LONGLONG lengths[] = {halfTicks, 2 * halfTicks, 5 * 10000, 20 * 10000};
    constexpr LONGLONG kLongest = 20 * 10000;
    constexpr Answers kOrders[] = {Answers::AwaitedFirst, Answers::EventZeroFirst, Answers::EventOneFirst};
    // The moments walk the ring at a 1 ms stride. At each, the longest hold-up is answered in both
    // event orders, where a host that has heard the later half first meets the earlier one; the
    // other lengths and orders take turns, so that each pair meets moments all over the ring.
    constexpr LONGLONG kFromMs = 20; // after the first answers' catch-up
    size_t run = 0;
    for (LONGLONG at = kFromMs; at < kFromMs + kRingMs; ++at, ++run)
    {
        const std::pair<LONGLONG, Answers> holdUps[] = {
            {kLongest, Answers::EventZeroFirst},
            {kLongest, Answers::EventOneFirst},
            {lengths[run % std::size(lengths)], kOrders[run / std::size(lengths) % std::size(kOrders)]},
        };
        for (const auto& [length, answers] : holdUps)
        {
            SCOPED_TRACE("answering " + Name(answers) + ", held up " + std::to_string(at) +
                         " ms after the first answer for " + std::to_string(length) + " ticks");
            ExpectEachFrameOnceInOrderBothWaysAndALossIsTold(Run(Options(half, answers, at * 10000, length)));
            if (HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Halves, HoldUpScan, ::testing::Values(64u, 256u, 512u), HalfName);

// A peer that sends half 0 on every report, as one that names no half may: through a restart or a
// 20 ms hold-up anywhere in the ring, its halves keep coming in turn, the device plays each of its
// frames at most once and in order, and it hears the same.
class PeerNamingNoHalf : public HostOnTheEngine
{
};

TEST_P(PeerNamingNoHalf, ThroughARestartOrAHoldUpAnywhereInTheRingItStreamsOnInOrder)
{
    constexpr uint64_t kFirstInFrame = 190;
    constexpr LONGLONG kFirstHoldUpMs = 250;
    for (LONGLONG k = 0; k <= kRingMs; k += 4)
    {
        HostRunOptions restart;
        restart.half = GetParam();
        restart.reportedHalf = 0;
        restart.packetErrorAt = kFirstInFrame + k;
        restart.runMs = static_cast<LONGLONG>(*restart.packetErrorAt) + 240;
        HostRunOptions late;
        late.half = GetParam();
        late.reportedHalf = 0;
        late.stallFromMs = kFirstHoldUpMs + k;
        late.stallMs = 20;
        late.runMs = late.stallFromMs + 220;
        for (const HostRunOptions& o : {restart, late})
        {
            SCOPED_TRACE(o.packetErrorAt ? "packet error at IN frame " + std::to_string(*o.packetErrorAt)
                                         : "host away from " + std::to_string(o.stallFromMs) + " ms");
            const HostRunResult r = Run(o);
            EXPECT_EQ(r.restarted, o.packetErrorAt.has_value());
            EXPECT_GT(r.played.Last(0), r.writtenWhenBack) << "the host's output played on";
            EXPECT_GT(r.heard.Last(0), r.writtenWhenBack) << "and the host heard it";
            EXPECT_GT(r.playedFrames, 4u * o.half);
            EXPECT_EQ(r.played.Faults(), 0u) << "at the device, first " << r.played.First();
            EXPECT_EQ(r.heard.Faults(), 0u) << "on the inputs, first " << r.heard.First();
        }
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Halves, PeerNamingNoHalf, ::testing::Values(64u, 256u, 512u), HalfName);

} // namespace

