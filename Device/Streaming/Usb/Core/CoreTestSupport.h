// Test helpers for the device core: a profile with a real remove lock over the virtual VANTOR 8,
// an audio streamer that records what the core asks of it, and a fixture that plugs the device
// and makes a core over it.
#pragma once

#include "Device/Streaming/Usb/Core/DeviceCore.h"
#include "Platform/Kernel/Registry.h"
#include "Device/Streaming/Usb/Transport/TransportTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace devicecore::testing
{
inline constexpr char16_t kServiceKey[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Vantordrv";
// The VANTOR 8's device key: 0x1209 and 0x0001 as two 32-bit words, low byte first.
inline constexpr char16_t kDeviceKey[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Vantordrv\\0102030409120000"
    u"01000000DECAFBAD";

// Answers the core from public fields that a test sets, and notes the arguments it was given in
// vectors. Unlike StreamerDouble it takes no lock, so read those vectors once the queued work has
// settled.
class ProfileDouble final : public DeviceCoreProfile
{
public:
    explicit ProfileDouble(PDEVICE_OBJECT lower) : mLower(lower)
    {
        IoInitializeRemoveLock(&mRemoveLock, PoolTag("EDAM"), 0, 1000);
    }

    // Fails once ReleaseAndWait has begun, and the core's QueueWork then queues nothing more.
    bool AcquireRemoveLock() override { return NT_SUCCESS(IoAcquireRemoveLock(&mRemoveLock, nullptr)); }
    void ReleaseRemoveLock() override { IoReleaseRemoveLock(&mRemoveLock, nullptr); }
    PDEVICE_OBJECT GetNextDeviceObject() override { return mLower; }
    CHAR GetNextStackSize() override { return mLower->StackSize; }
    DevicePnpState GetPnpState() const override { return state; }
    PDEVICE_OBJECT GetFunctionalDeviceObject() override { return &mFdo; }

    void GetEndpointRecord(ULONG tagOrRate, EndpointRecord* record) override
    {
        // The argument is only noted, and the same record comes back whatever it is. A test sees
        // here whether the core asked by rate or by tag.
        endpointRecordArguments.push_back(tagOrRate);
        *record = streamingRecord;
    }
    const EndpointRecord* GetDefaultEndpointRecord() override { return &mDefaultRecord; }
    bool ReadsRateFromHardware() override { return readsRateFromHardware; }
    LONG GetCurrentRateIndex(ULONG* configurationId) override
    {
        *configurationId = 1;
        return currentRateIndex;
    }
    // Returns the table's size for an unknown rate: with the default rates, 48000 gives 1 and
    // 96000 gives 2. The nearest rate is simply the one asked for.
    ULONG FindRateIndex(ULONG rate, ULONG* configurationId, ULONG* nearestRate) override
    {
        *configurationId = 1;
        *nearestRate = rate;
        for (ULONG i = 0; i < rates.size(); ++i)
            if (rates[i] == rate)
                return i;
        return static_cast<ULONG>(rates.size());
    }
    NTSTATUS OnDeviceRate(ULONG rate) override
    {
        deviceRates.push_back(rate);
        return STATUS_UNSUCCESSFUL;
    }
    ULONG GetStreamStartValue() override { return 170; }
    PCWSTR GetDriverRegistryPath() override { return kServiceKey; }

    // An initialized remove lock starts with a count of 1, which is taken off here to leave only
    // the holders.
    LONG References() const { return mRemoveLock.IoCount - 1; }
    // As the device's removal does: no new holders, and a wait for the old ones.
    void ReleaseAndWait()
    {
        // The waiting release needs a reference of its own to give up. On a second call the
        // acquire fails and the wait is skipped.
        if (NT_SUCCESS(IoAcquireRemoveLock(&mRemoveLock, nullptr)))
            IoReleaseRemoveLockAndWait(&mRemoveLock, nullptr);
    }

    DevicePnpState state = Started;
    EndpointRecord streamingRecord = transport::testing::StreamingRecord();
    bool readsRateFromHardware = false;
    LONG currentRateIndex = 0;
    std::vector<ULONG> rates = {44100, 48000};
    std::vector<ULONG> endpointRecordArguments;
    std::vector<ULONG> deviceRates;

private:
    PDEVICE_OBJECT mLower;
    DEVICE_OBJECT mFdo{};
    IO_REMOVE_LOCK mRemoveLock;
    EndpointRecord mDefaultRecord{};
};

// The recording VANTOR 8 that also answers the family-2 GET_MEM request with a status word.
class CoreVantor8 final : public transport::testing::RecordingVantor8
{
public:
    using RecordingVantor8::RecordingVantor8;

    platform::usb::Handshake Control(const platform::usb::SetupPacket& setup, UCHAR* data,
                                     ULONG& length) override
    {
        const bool getMem = setup.bmRequestType == 0xA1 && setup.bRequest == 0x85;
        if (!getMem || !statusWord)
            return RecordingVantor8::Control(setup, data, length);
        RecordingVantor8::Control(setup, data, length); // recorded; the stock device refuses it
        const ULONG word = *statusWord;
        length = std::min<ULONG>(length, sizeof word);
        std::memcpy(data, &word, length);
        return platform::usb::Handshake::Ack;
    }

    std::optional<ULONG> statusWord;
};

// Records the core's calls under a lock, as they can come from completions and work items while
// the test thread reads. The answers are fields without that lock, so set them before the streams
// run; wanted is atomic and may change at any time.
class StreamerDouble final : public DeviceCoreStreamer
{
public:
    struct Capture
    {
        ULONG key;
        std::vector<PUCHAR> pointers;
        ULONG frames;
        ULONG flags;
        ULONG lead;
    };

    void ResetForStart(bool, ULONG, ULONG framesPerPacket) override
    {
        std::lock_guard g(mLock);
        ++resets;
        lastFramesPerPacket = framesPerPacket;
    }
    void StopStreams(ULONG stopFlag) override
    {
        std::lock_guard g(mLock);
        stops.push_back(stopFlag);
    }
    // With this answer the core does not ask for ResizeRing, and only the growth of the lag can
    // make OnTransferCountChange restart the streams.
    bool IsRingLargeEnough(LONG, ULONG) override { return true; }
    void ResizeRing() override {}
    LONG ProcessCapture(ULONG key, PUCHAR const* pointers, ULONG inFrames, ULONG flags, ULONG,
                        ULONG lead) override
    {
        std::lock_guard g(mLock);
        // The pointers are copied because the core clears its array after the call. The audio data
        // behind them is not copied.
        captures.push_back(
            {key, std::vector<PUCHAR>(pointers, pointers + pointerCount), inFrames, flags, lead});
        return captureAnswer;
    }
    ULONG GetCurrentSampleRate(ULONG* configurationId, LONG* index) override
    {
        *configurationId = 1;
        *index = rateIndex;
        // An index outside the table, a negative one included, gives rate 0, while the index
        // itself is still passed on as it is.
        return rateIndex >= 0 && static_cast<size_t>(rateIndex) < rates.size() ? rates[rateIndex] : 0;
    }
    void FillRender(ULONG, ULONG, ULONG, PUCHAR*, ULONG, ULONG, ULONG) override {}
    void OnRenderComplete(ULONG, ULONG, PUCHAR) override {}
    bool IsStreamingWanted() override { return wanted; }

    std::vector<Capture> Captures()
    {
        std::lock_guard g(mLock);
        return captures;
    }

    LONG rateIndex = 0;
    std::vector<ULONG> rates = {44100, 48000};
    // Must match the number of pointers the core passes, IN streams plus extra groups:
    // ProcessCapture copies this many and cannot see where the array ends.
    size_t pointerCount = 1;
    // A negative value makes the core ask for its streams to stop.
    LONG captureAnswer = 1;
    // While true, the core drops an unforced stop, as it does when a client has started in the
    // meantime.
    std::atomic<bool> wanted{false};
    int resets = 0;
    ULONG lastFramesPerPacket = 0;
    std::vector<ULONG> stops;
    std::vector<Capture> captures;

private:
    std::mutex mLock;
};

// The audio configuration the tests install: 2 hardware capture channels in the given groups,
// and the rates 44100 and 48000.
struct TestConfiguration
{
    // contents points into this object's own vectors, so the object must outlive the call it is
    // passed to. The groups are added before data() is taken, as growth could move them. Groups
    // {2, 2} with 2 hardware channels give the core one IN stream and one extra group.
    explicit TestConfiguration(std::vector<ULONG64> captureGroupChannels = {2}, ULONG64 hardwareCapture = 2,
                               ULONG id = 1)
    {
        for (ULONG64 n : captureGroupChannels)
            groups.push_back(ChannelGroup{0x80000002, n, 0, 0});
        contents.configurationId = id;
        renderGroups.push_back(ChannelGroup{0x80000002, 4, 0, 0});
        contents.renderHardwareChannels = 4;
        contents.renderGroups = {renderGroups.size(), renderGroups.data()};
        contents.minBufferFrames = minBufferFrames.data();
        contents.maxBufferFrames = 2048;
        contents.bufferThresholdFrames = 512;
        contents.captureHardwareChannels = hardwareCapture;
        contents.captureGroups = {groups.size(), groups.data()};
        contents.rateCount = static_cast<ULONG>(rates.size());
        contents.rates = rates.data();
        contents.maxFramesPerPacket = frames.data();
    }
    std::vector<ChannelGroup> groups;
    std::vector<ChannelGroup> renderGroups;
    // One entry per rate, in the order of rates. rateCount comes from rates alone, so these lists
    // must keep the same length.
    std::vector<LONG> minBufferFrames = {16, 16};
    std::vector<ULONG> rates = {44100, 48000};
    std::vector<LONG> frames = {46, 50};
    AudioStreamerConfigurationContents contents{};
};

// Plug builds the bus, the profile and the core; Start also configures and initializes the core,
// with the recording streamer; RunStreams then turns the streams on. A test begins with Plug or
// Start, and TearDown undoes whatever was built.
class CoreTest : public platform::testing::KernelTest
{
protected:
    platform::MachineOptions Options() const override
    {
        platform::MachineOptions o;
        o.clock = platform::ClockMode::AutoAdvance;
        return o;
    }

    void TearDown() override
    {
        Unplug();
        KernelTest::TearDown();
    }

    // Held work items keep their remove lock references, so they are let go first, or
    // ReleaseAndWait would not return. The objects then go from the top down: the core uses the
    // profile, the profile uses the bus's device object, and the bus uses the device.
    void Unplug()
    {
        platform::Machine::HoldWorkItems(false);
        if (core)
        {
            core->Stop(0);
            profile->ReleaseAndWait();
            // The work routine that let go of the lock last may still be returning.
            platform::Machine::RunUntilIdle();
        }
        core.reset();
        profile.reset();
        bus.reset();
        device.reset();
    }

    // With ownStreamer the core drives its own audio streamer, else the recording double.
    void Plug(vantor8::DescriptorSet descriptors = vantor8::Vantor8Descriptors(), bool ownStreamer = false,
              platform::usb::Speed speed = platform::usb::Speed::High)
    {
        Unplug();
        // The core makes its device key beneath this one when it stores the callback delay.
        platform::Registry::CreateKey(kServiceKey);
        device = std::make_unique<CoreVantor8>(std::move(descriptors), speed);
        bus.emplace();
        physical = bus->Plug(*device);
        profile = std::make_unique<ProfileDouble>(physical);
        // Copied here, so a test changes the fixture's streamingRecord before it plugs.
        profile->streamingRecord = streamingRecord;
        core = std::make_unique<DeviceCore>(profile.get());
        if (!ownStreamer)
            core->SetAudioStreamer(&streamer);
    }

    // Plugs, installs the configuration and starts the core as the profile does at device start.
    void Start(vantor8::DescriptorSet descriptors = vantor8::Vantor8Descriptors(),
               const TestConfiguration& configuration = TestConfiguration(), ULONG holdOffMs = 0)
    {
        Plug(std::move(descriptors));
        ASSERT_EQ(core->ApplyAudioConfiguration(configuration.contents), STATUS_SUCCESS);
        // The streams stay off after this: Initialize brings back only streams that were on
        // before.
        ASSERT_EQ(core->Initialize(3, holdOffMs, vantor8::kAudioControlInterface), STATUS_SUCCESS);
    }

    // Lets queued work run to its end.
    void Settle()
    {
        platform::Machine::HoldWorkItems(false);
        // Work that sleeps, such as a start in its hold-off, needs the clock to move. The loop
        // gives it at most 50 steps of 1 ms.
        for (int i = 0; i < 50 && platform::Machine::QueuedWorkItems(); ++i)
            platform::Machine::AdvanceMs(1);
        platform::Machine::RunUntilIdle();
    }

    void RunStreams()
    {
        // kDone also covers a start put off by a rate switch, so the streams are checked only
        // after the queued work has run.
        ASSERT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
        Settle();
        ASSERT_TRUE(core->IsStreaming());
        ASSERT_TRUE(core->Transport().IsRunning());
    }

    static vantor8::DescriptorSet TwoRateVantor8()
    {
        auto set = vantor8::Vantor8Descriptors();
        set.sampleRates = {44100, 48000};
        return set;
    }

    // The VANTOR 8 with an interface of interrupt endpoints after the others: IN 0x85, OUT 0x06.
    static vantor8::DescriptorSet Vantor8WithInterruptEndpoints()
    {
        vantor8::DescriptorSet set = vantor8::Vantor8Descriptors();
        auto& c = set.configuration;
        const std::vector<uint8_t> hid = {9, 4,    4,    0,    2,  3, 0,    0,  0, // interface 4, HID
                                          9, 0x21, 0x11, 0x01, 0,  1, 0x22, 32, 0,
                                          7, 5,    0x85, 3,    64, 0, 1,  // interrupt IN
                                          7, 5,    0x06, 3,    64, 0, 1}; // interrupt OUT
        c.insert(c.end(), hid.begin(), hid.end());
        // The total length, low byte first, must take in the 32 bytes just added, or a reader that
        // trusts it would stop before the new interface. The interface count goes up by one for
        // the same reason.
        c[2] = static_cast<uint8_t>(c.size());
        c[3] = static_cast<uint8_t>(c.size() >> 8);
        ++c[4];
        return set;
    }

    // Class requests to the clock source: (bRequest, wValue, data).
    std::vector<transport::testing::RecordingVantor8::Request> ClockRequests()
    {
        std::vector<transport::testing::RecordingVantor8::Request> out;
        for (auto& r : device->ClassRequests())
            if (r.setup.wIndex >> 8 == vantor8::kClockId)
                out.push_back(r);
        return out;
    }

    // Unplug does not reset it, so its records stay readable after the core is gone. Members are
    // destroyed in reverse order, so the core goes before the streamer it points to.
    StreamerDouble streamer;
    EndpointRecord streamingRecord = transport::testing::StreamingRecord();
    std::unique_ptr<CoreVantor8> device;
    std::optional<platform::usb::Bus> bus;
    PDEVICE_OBJECT physical = nullptr;
    std::unique_ptr<ProfileDouble> profile;
    std::unique_ptr<DeviceCore> core;
};
} // namespace devicecore::testing
