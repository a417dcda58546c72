#include "Device/Streaming/Usb/Audio/AudioStreamManager.h"
#include "Device/Streaming/Usb/Core/CoreTestSupport.h"
#include "Simulation/Vantor8/DescriptorCatalogue.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace devicecore::testing;
using platform::Machine;
using platform::Registry;

namespace
{
// A RANGE block: the subrange count and (minimum, maximum, resolution) triples.
std::vector<UCHAR> RangeBlock(std::initializer_list<std::array<ULONG, 3>> subranges)
{
    std::vector<UCHAR> block{static_cast<UCHAR>(subranges.size()), 0};
    for (auto& s : subranges)
        for (ULONG v : s)
            for (int b = 0; b < 4; ++b)
                block.push_back(static_cast<UCHAR>(v >> (8 * b)));
    return block;
}

std::vector<ULONG> ParseRanges(const std::vector<UCHAR>& block)
{
    ULONG* list = nullptr;
    ULONG count = 0;
    EXPECT_EQ(
        DeviceCore::ParseSampleRateRanges(block.data(), static_cast<ULONG>(block.size()), &list, &count),
        STATUS_SUCCESS);
    std::vector<ULONG> rates(list, list + count);
    if (list)
        ExFreePoolWithTag(list, DeviceCore::kBufferTag);
    else
        EXPECT_EQ(count, 0u);
    return rates;
}
} // namespace

class RateRangeTest : public platform::testing::KernelTest
{
};

TEST_F(RateRangeTest, SubrangesGiveTheirRatesAndHostileOnesAreRefused)
{
    struct Case
    {
        const char* what;
        std::vector<UCHAR> block;
        std::vector<ULONG> rates;
    };
    const Case cases[] = {
        {"two steps", RangeBlock({{44100, 48000, 3900}}), {44100, 48000}},
        {"a step that overshoots the maximum", RangeBlock({{44100, 50000, 3900}}), {44100, 48000}},
        {"steps of 8000", RangeBlock({{8000, 48000, 8000}}), {8000, 16000, 24000, 32000, 40000, 48000}},
        {"one fixed rate", RangeBlock({{44100, 44100, 0}}), {44100}},
        {"resolution 0 gives the minimum", RangeBlock({{48000, 96000, 0}}), {48000}},
        {"billions of rates", RangeBlock({{1, 0xFFFFFFFF, 1}}), {}},
        {"minimum above maximum", RangeBlock({{96000, 48000, 1}}), {}},
        {"a hostile subrange leaves the sound ones",
         RangeBlock({{1, 0xFFFFFFFF, 1}, {96000, 96000, 0}}),
         {96000}},
        {"a maximum that would wrap the step", RangeBlock({{0xFFFFFF00, 0xFFFFFFFF, 0x80}}), {}},
        {"rates outside what audio runs at", RangeBlock({{1, 1, 0}, {4000000, 4000000, 0}}), {}},
    };
    for (auto& c : cases)
        EXPECT_EQ(ParseRanges(c.block), c.rates) << c.what;
}

TEST_F(RateRangeTest, OnlySubrangesInsideTheBytesReceivedCount)
{
    auto block = RangeBlock({{44100, 44100, 0}, {48000, 48000, 0}});
    block.resize(block.size() - 1);
    EXPECT_EQ(ParseRanges(block), std::vector<ULONG>{44100});
    block[0] = 0xFF; // claims far more subranges than it carries
    EXPECT_EQ(ParseRanges(block), std::vector<ULONG>{44100});
}

TEST_F(CoreTest, TheClockSourceRangeOfTheDeviceBecomesItsRateList)
{
    Start(TwoRateVantor8());
    ULONG* list = nullptr;
    ULONG count = 0;
    ASSERT_EQ(core->ReadSampleRateRanges(&list, &count), STATUS_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0], 44100u);
    EXPECT_EQ(list[1], 48000u);
    ExFreePoolWithTag(list, DeviceCore::kBufferTag);
}

// ---- Callback delay --------------------------------------------------------------------------------

TEST_F(CoreTest, TheCallbackDelayComesFromTheDevicesValueAndBadValuesGiveTheDefault)
{
    struct Case
    {
        const char* what;
        std::optional<std::pair<ULONG, std::vector<UCHAR>>> value; // type and data
        ULONG delay;
        LONGLONG lag;
    };
    auto dword = [](ULONG v)
    {
        return std::vector<UCHAR>{static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8),
                                  static_cast<UCHAR>(v >> 16), static_cast<UCHAR>(v >> 24)};
    };
    const Case cases[] = {
        {"6", std::pair{REG_DWORD, dword(6)}, 6, 6},
        {"25 is clamped", std::pair{REG_DWORD, dword(25)}, 10, 12},
        {"missing", std::nullopt, 3, 3},
        {"a string", std::pair{1ul, std::vector<UCHAR>{'6', 0}}, 3, 3},
        {"two bytes", std::pair{REG_DWORD, std::vector<UCHAR>{6, 0}}, 3, 3},
        {"eight bytes", std::pair{3ul, std::vector<UCHAR>{6, 0, 0, 0, 0, 0, 0, 0}}, 3, 3},
    };
    Plug();
    for (auto& c : cases)
    {
        Registry::DeleteKey(kDeviceKey);
        Registry::CreateKey(kDeviceKey);
        // Any port position: the name is what the core builds for tag 7.
        core->WriteCallbackDelay(99, 7);
        auto written = Registry::Values(kDeviceKey);
        ASSERT_EQ(written.size(), 1u);
        const std::u16string valueName = written[0].name;
        Registry::DeleteKey(kDeviceKey);
        Registry::CreateKey(kDeviceKey);
        if (c.value)
            Registry::SetValue(kDeviceKey, valueName, c.value->first, c.value->second.data(),
                               c.value->second.size());
        const ULONG delay = core->ReadCallbackDelay(7);
        core->SetCallbackDelay(delay);
        EXPECT_EQ(core->GetCallbackDelay(), c.delay) << c.what;
        EXPECT_EQ(core->Transport().GetLagTarget(), c.lag) << c.what;
    }
    EXPECT_EQ(Registry::OpenHandles(), 0u);
}

TEST_F(CoreTest, TheValueNameCarriesTheTagAndThePortPosition)
{
    Plug();
    core->WriteCallbackDelay(4, 0x1A7);
    auto values = Registry::Values(kDeviceKey);
    ASSERT_EQ(values.size(), 1u);
    const std::u16string name = values[0].name;
    EXPECT_EQ(name.substr(0, 17), u"CallbackDelay.A7.");
    EXPECT_GT(name.size(), 17u); // the position on the bus follows
    EXPECT_EQ(Registry::GetDword(kDeviceKey, name), 4u);
}

TEST_F(CoreTest, AStartReadsTheStoredDelay)
{
    Plug();
    core->WriteCallbackDelay(6, 0);
    core.reset();
    core = std::make_unique<DeviceCore>(profile.get());
    core->SetAudioStreamer(&streamer);
    ASSERT_EQ(core->ApplyAudioConfiguration(TestConfiguration().contents), STATUS_SUCCESS);
    ASSERT_EQ(core->Initialize(3, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(core->GetCallbackDelay(), 6u);
    EXPECT_EQ(core->Transport().GetLagTarget(), 6);
}

// ---- Pass-through requests ---------------------------------------------------------------------------

namespace
{
std::array<UCHAR, 40> PassThroughBlock(ULONG kind, UCHAR request, USHORT value, USHORT index, ULONG length)
{
    std::array<UCHAR, 40> b{};
    std::memcpy(&b[24], &kind, 4);
    b[28] = request;
    std::memcpy(&b[30], &value, 2);
    std::memcpy(&b[32], &index, 2);
    std::memcpy(&b[36], &length, 4);
    return b;
}
} // namespace

TEST_F(CoreTest, PassThroughRequestsAreCheckedBeforeTheyGoDown)
{
    Start();
    UCHAR data[4] = {};
    struct Case
    {
        const char* what;
        std::array<UCHAR, 40> block;
        ULONG blockBytes;
        ULONG dataBytes;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"another kind", PassThroughBlock(4095, 1, 0x0100, 0x2900, 4), 40, 4, STATUS_UNSUCCESSFUL},
        {"a length beyond the data", PassThroughBlock(4096, 1, 0x0100, 0x2900, 64), 40, 4,
         STATUS_INVALID_PARAMETER},
        {"a short block", PassThroughBlock(4096, 1, 0x0100, 0x2900, 4), 36, 4, STATUS_INVALID_PARAMETER},
        {"the clock's rate", PassThroughBlock(4096, 1, 0x0100, 0x2900, 4), 40, 4, STATUS_SUCCESS},
    };
    for (auto& c : cases)
    {
        device->ClearRequests();
        EXPECT_EQ(core->ClassRequestIn(c.block.data(), c.blockBytes, data, c.dataBytes), c.status) << c.what;
        EXPECT_EQ(device->ClassRequests().size(), c.status == STATUS_SUCCESS ? 1u : 0u) << c.what;
    }
    ULONG rate;
    std::memcpy(&rate, data, 4);
    EXPECT_EQ(rate, 44100u);
    auto block = PassThroughBlock(4096, 1, 0x0100, 0x2900, 4);
    EXPECT_EQ(core->ClassRequestOut(block.data(), 40, nullptr, 4), STATUS_INVALID_PARAMETER);
}

// ---- Streaming state -------------------------------------------------------------------------------

namespace
{
enum class State
{
    Unconfigured,
    Idle,
    StartDeferred,
    RunningFor50Ms,
    RunningFor200Ms,
    RestartPending,
    StopPending,
};

LONG AtIrql(KIRQL irql, const std::function<LONG()>& call)
{
    LONG result = 0;
    if (irql == PASSIVE_LEVEL)
        return call();
    platform::RunAtIrql(irql, [&] { result = call(); });
    return result;
}
} // namespace

class StreamingStateTest : public CoreTest
{
protected:
    // Lets queued work run to its end.
    void Settle()
    {
        Machine::HoldWorkItems(false);
        for (int i = 0; i < 50 && Machine::QueuedWorkItems(); ++i)
            Machine::AdvanceMs(1);
        Machine::RunUntilIdle();
    }

    void RunStreams()
    {
        ASSERT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
        Settle();
        ASSERT_TRUE(core->IsStreaming());
        ASSERT_TRUE(core->Transport().IsRunning());
    }

    void Enter(State state)
    {
        Start(TwoRateVantor8());
        switch (state)
        {
        case State::Unconfigured:
            core->Stop(0);
            break;
        case State::Idle:
            break;
        case State::StartDeferred:
            Machine::HoldWorkItems(true);
            ASSERT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
            ASSERT_EQ(Machine::QueuedWorkItems(), 1u);
            break;
        case State::RunningFor50Ms:
        case State::RunningFor200Ms:
            RunStreams();
            Machine::AdvanceMs(state == State::RunningFor50Ms ? 50 : 200);
            break;
        case State::RestartPending:
        case State::StopPending:
            RunStreams();
            Machine::AdvanceMs(200);
            Machine::HoldWorkItems(true);
            ASSERT_EQ(AtIrql(DISPATCH_LEVEL,
                             [&]
                             {
                                 return core->ChangeStreaming(
                                     state == State::StopPending ? DeviceCore::kStop : DeviceCore::kRestart,
                                     false);
                             }),
                      DeviceCore::kQueued);
            break;
        }
    }
};

TEST_F(StreamingStateTest, EachRequestInEachStateGivesItsResult)
{
    struct Row
    {
        const char* what;
        State state;
        DeviceCore::Request request;
        bool force;
        KIRQL irql;
        LONG result;
        bool streamsRun;
        size_t queued;
    };
    using D = DeviceCore;
    const Row rows[] = {
        {"unconfigured", State::Unconfigured, D::kStart, false, PASSIVE_LEVEL, D::kFailed, false, 0},
        {"a first start switches the rate and defers", State::Idle, D::kStart, false, PASSIVE_LEVEL, D::kDone,
         false, 1},
        {"a second start while one is deferred", State::StartDeferred, D::kStart, false, PASSIVE_LEVEL,
         D::kFailed, false, 1},
        {"a stop while a start is deferred", State::StartDeferred, D::kStop, true, PASSIVE_LEVEL, D::kFailed,
         false, 1},
        {"a stop with nothing running", State::Idle, D::kStop, false, PASSIVE_LEVEL, D::kNothingToDo, false,
         0},
        {"a restart with nothing running", State::Idle, D::kRestart, false, PASSIVE_LEVEL, D::kNothingToDo,
         false, 0},
        {"a start while running", State::RunningFor200Ms, D::kStart, false, PASSIVE_LEVEL, D::kNothingToDo,
         true, 0},
        {"a stop 50 ms after the start", State::RunningFor50Ms, D::kStop, false, PASSIVE_LEVEL,
         D::kStopRefused, true, 0},
        {"a forced stop 50 ms after the start", State::RunningFor50Ms, D::kStop, true, PASSIVE_LEVEL,
         D::kDone, false, 0},
        {"a stop 200 ms after the start", State::RunningFor200Ms, D::kStop, false, PASSIVE_LEVEL, D::kDone,
         false, 0},
        {"a restart at PASSIVE_LEVEL", State::RunningFor200Ms, D::kRestart, false, PASSIVE_LEVEL, D::kDone,
         true, 0},
        {"a stop above PASSIVE_LEVEL", State::RunningFor50Ms, D::kStop, false, DISPATCH_LEVEL, D::kQueued,
         true, 1},
        {"a start above PASSIVE_LEVEL", State::Idle, D::kStart, false, DISPATCH_LEVEL, D::kQueued, false, 1},
        {"a restart above PASSIVE_LEVEL", State::RunningFor200Ms, D::kRestart, false, DISPATCH_LEVEL,
         D::kQueued, true, 1},
        {"a restart while one is queued", State::RestartPending, D::kRestart, false, DISPATCH_LEVEL,
         D::kAlreadyQueued, true, 1},
        {"a stop while one is queued", State::StopPending, D::kStop, false, DISPATCH_LEVEL, D::kAlreadyQueued,
         true, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Enter(row.state);
        if (row.queued)
            Machine::HoldWorkItems(true);
        EXPECT_EQ(AtIrql(row.irql, [&] { return core->ChangeStreaming(row.request, row.force); }),
                  row.result);
        EXPECT_EQ(core->Transport().IsRunning(), row.streamsRun);
        EXPECT_EQ(Machine::QueuedWorkItems(), row.queued);
        Settle();
        Unplug();
    }
}

TEST_F(StreamingStateTest, QueuedRequestsRunAtPassiveLevelAndLetGoOfTheRemoveLock)
{
    Enter(State::RunningFor200Ms);
    Machine::HoldWorkItems(true);
    EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->ChangeStreaming(DeviceCore::kStop, false); }),
              DeviceCore::kQueued);
    EXPECT_EQ(Machine::LiveBlocks(DeviceCore::kWorkItemTag), 1u);
    Settle();
    EXPECT_FALSE(core->Transport().IsRunning());
    EXPECT_FALSE(core->IsStreaming());
    EXPECT_EQ(Machine::LiveBlocks(DeviceCore::kWorkItemTag), 0u);
    EXPECT_EQ(profile->References(), 0); // nothing in flight once the streams are off

    // A stop the work item found refused is not repeated, and the next stop is taken again.
    RunStreams();
    Machine::HoldWorkItems(true);
    EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->ChangeStreaming(DeviceCore::kStop, false); }),
              DeviceCore::kQueued);
    Settle();
    EXPECT_TRUE(core->Transport().IsRunning());
    Machine::AdvanceMs(200);
    EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->ChangeStreaming(DeviceCore::kStop, false); }),
              DeviceCore::kQueued);
    Settle();
    EXPECT_FALSE(core->Transport().IsRunning());
}

TEST_F(StreamingStateTest, AFailedWorkItemAllocationDropsTheRequestAndItsFlag)
{
    Enter(State::RunningFor200Ms);
    Machine::FailNthWorkItemAllocation(1);
    EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->ChangeStreaming(DeviceCore::kRestart, false); }),
              DeviceCore::kFailed);
    Machine::ClearFaults();
    EXPECT_EQ(Machine::QueuedWorkItems(), 0u);
    EXPECT_EQ(Machine::LiveBlocks(DeviceCore::kWorkItemTag), 0u);
    Machine::HoldWorkItems(true);
    EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->ChangeStreaming(DeviceCore::kRestart, false); }),
              DeviceCore::kQueued);
    Settle();
}

TEST_F(StreamingStateTest, StreamingEnabledAboveDispatchBecomesWork)
{
    Enter(State::Idle);
    Machine::HoldWorkItems(true);
    EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->SetStreamingEnabled(true); }), DeviceCore::kQueued);
    EXPECT_FALSE(core->IsStreaming());
    Settle();
    EXPECT_TRUE(core->IsStreaming());
    EXPECT_TRUE(core->Transport().IsRunning());
    Machine::AdvanceMs(200);
    EXPECT_EQ(core->SetStreamingEnabled(false), DeviceCore::kDone);
    EXPECT_FALSE(core->IsStreaming());
}

TEST_F(StreamingStateTest, AStopWritesBackTheLagThatGrewAndAForcedStopDoesNot)
{
    Enter(State::RunningFor200Ms);
    const ULONG before = core->GetCallbackDelay();
    core->Transport().SetLagTarget(7);
    ASSERT_EQ(core->ChangeStreaming(DeviceCore::kStop, true), DeviceCore::kDone);
    EXPECT_EQ(core->GetCallbackDelay(), before);
    auto values = Registry::Values(kDeviceKey);
    EXPECT_TRUE(values.empty());

    Unplug();
    Enter(State::RunningFor200Ms);
    core->Transport().SetLagTarget(7);
    ASSERT_EQ(core->ChangeStreaming(DeviceCore::kStop, false), DeviceCore::kDone);
    EXPECT_EQ(core->GetCallbackDelay(), 7u);
    values = Registry::Values(kDeviceKey);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(Registry::GetDword(kDeviceKey, values[0].name), 7u);
}

// ---- Rate switch on the virtual device ---------------------------------------------------------------

namespace
{
// The VANTOR 8 with a clock selector (id 0x28, one input: the clock source) after its clock source.
vantor8::DescriptorSet Vantor8WithClockSelector()
{
    auto set = vantor8::Vantor8Descriptors();
    set.sampleRates = {44100, 48000};
    auto& c = set.configuration;
    size_t header = 0, source = 0;
    for (size_t pos = 0; pos + 3 <= c.size() && c[pos]; pos += c[pos])
    {
        if (c[pos + 1] == 0x24 && c[pos + 2] == 0x01 && !header)
            header = pos;
        if (c[pos + 1] == 0x24 && c[pos + 2] == 0x0A && !source)
            source = pos;
    }
    const std::vector<uint8_t> selector = {8, 0x24, 0x0B, 0x28, 1, vantor8::kClockId, 0x03, 0};
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(source + c[source]), selector.begin(), selector.end());
    auto grow = [&](size_t at)
    {
        const unsigned v = (c[at] | c[at + 1] << 8) + selector.size();
        c[at] = static_cast<uint8_t>(v);
        c[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    grow(2);
    grow(header + 6);
    return set;
}

ULONG Le32(const std::vector<uint8_t>& d)
{
    return d.size() < 4 ? 0 : d[0] | d[1] << 8 | d[2] << 16 | static_cast<ULONG>(d[3]) << 24;
}
} // namespace

class RateSwitchTest : public StreamingStateTest
{
protected:
    // SET_CUR requests of the sampling frequency, with their rates.
    std::vector<ULONG> RatesSent()
    {
        std::vector<ULONG> rates;
        for (auto& r : ClockRequests())
            if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 1 && r.setup.wValue == 0x0100)
                rates.push_back(Le32(r.data));
        return rates;
    }
};

TEST_F(RateSwitchTest, ANewRateGoesToTheClockSourceAndTheStartWaitsForIt)
{
    Start(TwoRateVantor8());
    streamer.rateIndex = 1;
    device->ClearRequests();
    Machine::HoldWorkItems(true);
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
    EXPECT_EQ(RatesSent(), std::vector<ULONG>{48000});
    EXPECT_EQ(device->SampleRate(), 48000u);
    EXPECT_FALSE(core->Transport().IsRunning());
    EXPECT_FALSE(core->IsStreaming());
    EXPECT_EQ(Machine::QueuedWorkItems(), 1u);

    Settle();
    ASSERT_TRUE(core->IsStreaming());
    EXPECT_EQ(RatesSent(), std::vector<ULONG>{48000}); // the deferred start sends nothing again
    Machine::AdvanceMs(500);
    const uint64_t before = device->InStream().sampleFrames;
    Machine::AdvanceMs(1000);
    const uint64_t frames = device->InStream().sampleFrames - before;
    EXPECT_NEAR(static_cast<double>(frames), 48000.0, 48.0);
    EXPECT_NEAR(static_cast<double>(core->Transport().GetMeasuredRate()), 48000.0, 1.0);
    EXPECT_EQ(core->Transport().GetNominalRate(), 48000u);

    // Back to 44100: the stop, then a start that switches and waits again.
    Machine::AdvanceMs(200);
    ASSERT_EQ(core->ChangeStreaming(DeviceCore::kStop, false), DeviceCore::kDone);
    streamer.rateIndex = 0;
    Machine::HoldWorkItems(true);
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
    EXPECT_EQ(RatesSent(), (std::vector<ULONG>{48000, 44100}));
    EXPECT_FALSE(core->Transport().IsRunning());
    Settle();
    EXPECT_TRUE(core->Transport().IsRunning());
    EXPECT_EQ(device->SampleRate(), 44100u);
}

TEST_F(RateSwitchTest, AnUnchangedRateStartsAtOnce)
{
    Start(TwoRateVantor8());
    ASSERT_EQ(core->SetRateIndex(1, 0), STATUS_SUCCESS); // sent: the first switch is always forced
    device->ClearRequests();
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
    EXPECT_TRUE(RatesSent().empty());
    EXPECT_TRUE(core->Transport().IsRunning());
    EXPECT_TRUE(core->IsStreaming());
}

TEST_F(RateSwitchTest, AStartWithinTheHoldOffOfASwitchWaitsItOut)
{
    Start(TwoRateVantor8(), TestConfiguration(), 30);
    ASSERT_EQ(core->SetRateIndex(1, 0), STATUS_SUCCESS);
    Machine::HoldWorkItems(true);
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kQueued);
    const LONGLONG queuedAt = Machine::Now();
    EXPECT_FALSE(core->Transport().IsRunning());
    Settle();
    for (int i = 0; i < 40 && !core->IsStreaming(); ++i)
        Machine::AdvanceMs(1);
    EXPECT_TRUE(core->IsStreaming());
    EXPECT_GE(Machine::Now() - queuedAt, 30 * 10000);
}

TEST_F(RateSwitchTest, ASwitchAboveDispatchRunsAsWork)
{
    Start(TwoRateVantor8());
    device->ClearRequests();
    Machine::HoldWorkItems(true);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    platform::RunAtIrql(DISPATCH_LEVEL, [&] { status = core->SetRateIndex(1, 1); });
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_TRUE(RatesSent().empty());
    Settle();
    EXPECT_EQ(RatesSent(), std::vector<ULONG>{48000});
    EXPECT_EQ(core->SetRateIndex(2, 1), STATUS_UNSUCCESSFUL); // another configuration
}

TEST_F(RateSwitchTest, AClockSelectorIsLeftAloneWhileNoValueIsChosen)
{
    Start(Vantor8WithClockSelector());
    ASSERT_EQ(core->Transport().GetClockSelectorId(), 0x28);
    device->ClearRequests();
    EXPECT_EQ(core->SetRateIndex(1, 1), STATUS_SUCCESS);
    EXPECT_EQ(RatesSent(), std::vector<ULONG>{48000});
    for (auto& r : device->ClassRequests())
        EXPECT_NE(r.setup.wIndex >> 8, 0x28) << "a request to the selector";
    EXPECT_EQ(device->SampleRate(), 48000u);
}

TEST_F(RateSwitchTest, TheRateIsReadBackFromTheClockSourceTheRateWasSetOn)
{
    Start(TwoRateVantor8());
    ASSERT_EQ(core->SetRateIndex(1, 1), STATUS_SUCCESS);
    Machine::AdvanceMs(5);
    device->ClearRequests();
    bool locked = false;
    ULONG rate = 0;
    ASSERT_EQ(core->ReadHardwareSampleRate(&locked, &rate), STATUS_SUCCESS);
    EXPECT_TRUE(locked);
    EXPECT_EQ(rate, 48000u);
    auto requests = device->ClassRequests();
    ASSERT_EQ(requests.size(), 2u);
    for (auto& r : requests)
        EXPECT_EQ(r.setup.wIndex, vantor8::kClockId << 8 | vantor8::kAudioControlInterface);

    // While the clock settles it is not locked, and no rate is claimed.
    device->SetClockSettleMs(50);
    ASSERT_EQ(core->SetRateIndex(1, 0), STATUS_SUCCESS);
    ASSERT_EQ(core->ReadHardwareSampleRate(&locked, &rate), STATUS_SUCCESS);
    EXPECT_FALSE(locked);
    EXPECT_EQ(rate, 0u);

    profile->readsRateFromHardware = true;
    EXPECT_EQ(core->GetCurrentSampleRate(), 44100u); // not streaming: the streamer's rate
}

// ---- Capture join --------------------------------------------------------------------------------------

class CaptureJoinTest : public StreamingStateTest
{
protected:
    void Arrive(ULONG frame, ULONG stream, PUCHAR buffer, ULONG flags = 0)
    {
        platform::RunAtIrql(
            DISPATCH_LEVEL,
            [&] { DeviceCore::OnCaptureData(core.get(), frame, 6, stream, buffer, flags, 6, 3); });
    }
    UCHAR a10[1], a11[1], b10[1], b11[1];
};

TEST_F(CaptureJoinTest, AFrameIsHandedOnOnlyWhenBothPipesDeliveredIt)
{
    streamer.pointerCount = 2;
    streamer.captureAnswer = 1; // a budget smaller than one arrival
    Start(vantor8::TwoCaptureStreams(), TestConfiguration({4, 4}, 8));
    Machine::HoldWorkItems(true);

    Arrive(10, 0, a10, 1);
    Arrive(11, 0, a11);
    EXPECT_TRUE(streamer.Captures().empty());
    Arrive(10, 1, b10, 2);
    auto captures = streamer.Captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].key, 10u);
    EXPECT_EQ(captures[0].pointers, (std::vector<PUCHAR>{a10, b10}));
    EXPECT_EQ(captures[0].flags, 3u);
    Arrive(11, 1, b11);
    captures = streamer.Captures();
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[1].pointers, (std::vector<PUCHAR>{a11, b11}));
    // Parked buffers never asked for a stop.
    EXPECT_EQ(Machine::QueuedWorkItems(), 0u);

    // A stream index beyond the joined pipes is dropped; a full table gives up its oldest frame.
    Arrive(12, 2, a10);
    for (ULONG frame = 20; frame < 25; ++frame)
        Arrive(frame, 0, a10);
    Arrive(20, 1, b10);
    EXPECT_EQ(streamer.Captures().size(), 2u);
    Arrive(24, 1, b10);
    EXPECT_EQ(streamer.Captures().back().key, 24u);

    streamer.captureAnswer = -1;
    Arrive(30, 0, a10);
    Arrive(30, 1, b10);
    EXPECT_EQ(Machine::QueuedWorkItems(), 1u); // the streamer's refusal stops the streams
}

TEST_F(CaptureJoinTest, TwoInPipesStreamTogetherWithoutStopping)
{
    streamer.pointerCount = 2;
    streamingRecord = transport::testing::StreamingRecord({{1, 1}, {2, 1}, {3, 1}});
    Start(vantor8::TwoCaptureStreams(), TestConfiguration({4, 4}, 8));
    ASSERT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
    Settle();
    ASSERT_TRUE(core->Transport().IsRunning());
    Machine::AdvanceMs(500);
    EXPECT_TRUE(core->IsStreaming());
    EXPECT_TRUE(core->Transport().IsRunning());
    auto captures = streamer.Captures();
    ASSERT_GT(captures.size(), 100u);
    for (size_t i = 0; i < captures.size(); ++i)
    {
        ASSERT_NE(captures[i].pointers[0], nullptr);
        ASSERT_NE(captures[i].pointers[1], nullptr);
        if (i)
        {
            EXPECT_GT(static_cast<LONG>(captures[i].key - captures[i - 1].key), 0);
        }
    }
}

// ---- Device start and stop -------------------------------------------------------------------------

TEST_F(StreamingStateTest, StreamsThatRanAtADeviceStopRunAgainAtTheNextStart)
{
    Enter(State::RunningFor200Ms);
    core->Stop(0);
    EXPECT_FALSE(core->Transport().IsRunning());
    EXPECT_FALSE(core->IsStreaming());
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kFailed);
    bool hasAudio = false, hasMidi = false;
    EXPECT_EQ(core->GetStreamPresence(&hasAudio, &hasMidi), STATUS_UNSUCCESSFUL);

    const size_t before = streamer.Captures().size();
    ASSERT_EQ(core->Initialize(3, 0, vantor8::kAudioControlInterface), STATUS_SUCCESS);
    Settle();
    EXPECT_TRUE(core->IsStreaming());
    EXPECT_TRUE(core->Transport().IsRunning());
    Machine::AdvanceMs(300); // past the warm-up
    auto captures = streamer.Captures();
    ASSERT_GT(captures.size(), before);
    EXPECT_NE(captures[before].flags & DeviceCore::kFirstAfterStartFlag, 0u);
    EXPECT_EQ(captures.back().flags & DeviceCore::kFirstAfterStartFlag, 0u);
    EXPECT_EQ(core->GetStreamPresence(&hasAudio, &hasMidi), STATUS_SUCCESS);
    EXPECT_TRUE(hasAudio);
}

TEST_F(CoreTest, TheDeviceDescriptorGivesIdsVersionsAndLatencies)
{
    Start();
    EXPECT_EQ(core->GetVendorId(), vantor8::kVendorId);
    EXPECT_EQ(core->GetProductId(), vantor8::kProductId);
    ULONG major, minor, revision, zero = 1;
    core->GetVersion(true, &major, &minor, &revision, &zero); // bcdDevice 0x0104
    EXPECT_EQ((std::array<ULONG, 4>{major, minor, revision, zero}), (std::array<ULONG, 4>{1, 0, 4, 0}));
    core->GetVersion(false, &major, &minor, &revision, &zero);
    EXPECT_EQ((std::array<ULONG, 3>{major, minor, revision}), (std::array<ULONG, 3>{0, 10, 4}));

    struct Case
    {
        ULONG rate;
        ULONG delay;
        ULONG first, second;
    };
    const Case cases[] = {
        {44100, 3, 23 + 3 * 46, 46 + 23}, // the configuration's frames per packet
        {48000, 3, 25 + 3 * 50, 50 + 25},
        {96000, 3, 49 + 3 * 98, 98 + 49}, // not in the configuration: rate / 1000 + 2
        {44100, 0, 23 + 46, 46 + 23},
    };
    for (auto& c : cases)
    {
        core->SetCallbackDelay(c.delay);
        ULONG first = 0, second = 0;
        core->GetLatencyFrames(c.rate, &first, &second);
        EXPECT_EQ(first, c.first) << c.rate << " " << c.delay;
        EXPECT_EQ(second, c.second) << c.rate << " " << c.delay;
    }
    EXPECT_EQ(core->GetOverhang(48000), 104u);
}

TEST_F(CoreTest, TheSelectedConfigurationStaysWithinTheDevicesCount)
{
    Plug();
    core->SetSelectedConfiguration(3);
    EXPECT_EQ(core->GetSelectedConfiguration(), 0u); // the VANTOR 8 has one
}

TEST_F(StreamingStateTest, ALagThatOutgrowsTheDelayRestartsTheStreams)
{
    Enter(State::RunningFor200Ms);
    core->SetCallbackDelay(3); // ignored while streaming
    Machine::HoldWorkItems(true);
    platform::RunAtIrql(DISPATCH_LEVEL, [&] { DeviceCore::OnTransferCountChange(core.get(), 7, 0, 0); });
    EXPECT_EQ(Machine::QueuedWorkItems(), 0u);
    platform::RunAtIrql(DISPATCH_LEVEL, [&] { DeviceCore::OnTransferCountChange(core.get(), 8, 0, 0); });
    EXPECT_EQ(Machine::QueuedWorkItems(), 1u);
    Settle();
    EXPECT_TRUE(core->Transport().IsRunning());
}

// ---- Status reports ------------------------------------------------------------------------------------

TEST_F(CoreTest, AStatusReportOfThirtyTwoBytesGivesTheDevicesRate)
{
    Plug();
    ASSERT_EQ(core->ApplyAudioConfiguration(TestConfiguration().contents), STATUS_SUCCESS);
    ASSERT_EQ(core->Initialize(5, 0, vantor8::kAudioControlInterface), STATUS_SUCCESS);
    std::array<UCHAR, 32> report{};
    report[8] = 0x30;
    core->OnStatusMessage(report.data(), 31);
    EXPECT_TRUE(profile->deviceRates.empty());
    core->OnStatusMessage(report.data(), 32);
    EXPECT_EQ(profile->deviceRates, std::vector<ULONG>{48000});
    bool locked = false;
    ULONG rate = 0;
    ASSERT_EQ(core->ReadHardwareSampleRate(&locked, &rate), STATUS_SUCCESS);
    EXPECT_TRUE(locked);
    EXPECT_EQ(rate, 48000u);
    // Only the rate the device reported may be set.
    EXPECT_EQ(core->SetRateIndex(1, 0), STATUS_UNSUCCESSFUL);

    report[8] = 0x60;
    Machine::HoldWorkItems(true);
    platform::RunAtIrql(DISPATCH_LEVEL, [&] { core->OnStatusMessage(report.data(), 32); });
    EXPECT_EQ(profile->deviceRates.size(), 1u);
    Machine::HoldWorkItems(false);
    Machine::RunUntilIdle();
    EXPECT_EQ(profile->deviceRates, (std::vector<ULONG>{48000, 96000}));
}

// ---- The core's own audio streamer ---------------------------------------------------------------

TEST_F(StreamingStateTest, TheCoresOwnStreamerRunsTheStreamsWhileAlwaysStreamIsOn)
{
    Plug(TwoRateVantor8(), true);
    AudioStreamer* engine = core->GetAudioStreamer();
    const TestConfiguration configuration;
    ASSERT_EQ(engine->ApplyConfiguration(configuration.contents, 1), 0);
    ASSERT_EQ(core->Initialize(3, 0, vantor8::kAudioControlInterface), STATUS_SUCCESS);
    AudioStreamManager manager(engine);

    ASSERT_EQ(engine->SetAlwaysStream(true), 0);
    Settle();
    Machine::AdvanceMs(1000);
    EXPECT_TRUE(core->IsStreaming());
    EXPECT_EQ(device->SampleRate(), 48000u);
    const uint64_t before = device->OutStream().sampleFrames;
    Machine::AdvanceMs(1000);
    EXPECT_NEAR(static_cast<double>(device->OutStream().sampleFrames - before), 48000.0, 100.0);

    ASSERT_EQ(engine->SetAlwaysStream(false), 0);
    Settle();
    EXPECT_FALSE(core->IsStreaming());
    EXPECT_FALSE(core->Transport().IsRunning());
    core->Stop(0);
}

TEST_F(StreamingStateTest, AStartWhoseWorkCannotBeQueuedFailsAndLeavesTheStreamerStopped)
{
    Enter(State::Idle);
    Machine::FailNthWorkItemAllocation(1);
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kFailed);
    Machine::ClearFaults();
    EXPECT_FALSE(core->IsStreaming());
    EXPECT_EQ(streamer.stops, std::vector<ULONG>{0});
    EXPECT_EQ(Machine::LiveBlocks(DeviceCore::kWorkItemTag), 0u);
    // The rate went out, so the next start needs no work item.
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
    EXPECT_TRUE(core->IsStreaming());
}
