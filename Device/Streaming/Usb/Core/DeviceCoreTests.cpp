/*
 * Runs the device core against a simulated device, bus, registry and kernel, and checks its start,
 * stop and restart handling along with the stored callback delay, pass-through requests, capture
 * join, version and latency figures, and status reports. Most tests use a fake streamer that
 * records what the core asks of it; two near the end use the core's own. Requests made above
 * PASSIVE_LEVEL turn into work items, so tests hold the queue, look at the pending state, then
 * call Settle and check the outcome on the core and its transport.
 */
#include "Device/Streaming/Usb/Audio/AudioStreamManager.h"
#include "Device/Streaming/Usb/Core/CoreTestSupport.h"
#include "Simulation/Vantor8/DescriptorCatalogue.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace devicecore::testing;
using platform::Machine;
using platform::Registry;

// ---- Callback delay --------------------------------------------------------------------------------

TEST_F(CoreTest, TheCallbackDelayComesFromTheDevicesValueAndBadValuesGiveTheDefault)
{
    // One stored value and what has to come of it: the delay the core reports and the lag target
    // its transport gets.
    struct Case
    {
        const char* what;
        std::optional<std::pair<ULONG, std::vector<UCHAR>>> value; // type and data
        ULONG delay;
        LONGLONG lag;
    };
    // Registry DWORD data in memory order, low byte first: 6 becomes 06 00 00 00.
    auto dword = [](ULONG v)
    {
        return std::vector<UCHAR>{static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8),
                                  static_cast<UCHAR>(v >> 16), static_cast<UCHAR>(v >> 24)};
    };
    // A value counts when it has the type REG_DWORD and four bytes; a wrong type, a wrong size or
    // no value gives 3. The stored 25 shows that the two results have limits of their own: the
    // delay ends at 10, the lag target at 12.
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
        // A fresh key holds no value of an earlier case, so exactly one is found after the write.
        Registry::DeleteKey(kDeviceKey);
        Registry::CreateKey(kDeviceKey);
        // Any port position: the name is what the core builds for tag 7.
        core->WriteCallbackDelay(99, 7);
        auto written = Registry::Values(kDeviceKey);
        ASSERT_EQ(written.size(), 1u);
        const std::u16string valueName = written[0].name;
        // The written 99 served to learn the name and must go, or the "missing" case would find
        // it.
        Registry::DeleteKey(kDeviceKey);
        Registry::CreateKey(kDeviceKey);
        if (c.value)
            Registry::SetValue(kDeviceKey, valueName, c.value->first, c.value->second.data(),
                               c.value->second.size());
        // The tag has to be the one used for the write above, because it is part of the value's
        // name.
        const ULONG delay = core->ReadCallbackDelay(7);
        core->SetCallbackDelay(delay);
        EXPECT_EQ(core->GetCallbackDelay(), c.delay) << c.what;
        EXPECT_EQ(core->Transport().GetLagTarget(), c.lag) << c.what;
    }
    // Covers the error paths too: a key opened for a value of the wrong type or size has to be
    // closed again.
    EXPECT_EQ(Registry::OpenHandles(), 0u);
}

TEST_F(CoreTest, TheValueNameCarriesTheTagAndThePortPosition)
{
    Plug();
    // A tag wider than a byte shows that the name takes its low byte alone, as two hex digits:
    // 0x1A7 gives A7. "CallbackDelay." has 14 characters and "A7." adds 3, hence the 17 below.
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
    // The old core goes before the new one is built, so the two do not exist side by side, and the
    // 6 found later can have come just from the registry.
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
// Lays out the 40-byte request block: kind at 24, request at 28, value at 30, index at 32 and
// length at 36. Bytes not set stay 0. The copies avoid writing wider types through a byte array.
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
    // Each refused row breaks one rule: the kind must be 4096, the length must fit the data buffer
    // (64 against 4 bytes), and the block must be whole, since 36 bytes end right before the
    // length field. Index 0x2900 addresses entity 0x29 on interface 0.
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
        // A refused block must be stopped before the bus, so the device may not have seen a
        // request at all.
        EXPECT_EQ(device->ClassRequests().size(), c.status == STATUS_SUCCESS ? 1u : 0u) << c.what;
    }
    // The last row is the one that reaches the device, so the buffer now holds its answer.
    ULONG rate;
    std::memcpy(&rate, data, 4);
    EXPECT_EQ(rate, 44100u);
    auto block = PassThroughBlock(4096, 1, 0x0100, 0x2900, 4);
    // For the other direction: four bytes are announced, but there is no buffer to take them from.
    EXPECT_EQ(core->ClassRequestOut(block.data(), 40, nullptr, 4), STATUS_INVALID_PARAMETER);
}

// ---- Streaming state -------------------------------------------------------------------------------

namespace
{
// Starting points for the tests; Enter brings the core into each of them through its public calls.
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

// Calls directly at PASSIVE_LEVEL and raises the level otherwise. RunAtIrql hands back no result,
// so the lambda stores it in a local variable.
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
    // Starts from a newly plugged device each time. The deferred and pending states leave the work
    // queue held, so a caller has to Settle before the item can run, and has to Unplug before
    // entering another state. A failed assertion in here ends this function but not the test.
    void Enter(State state)
    {
        Start(TwoRateVantor8());
        switch (state)
        {
        case State::Unconfigured:
            // Takes the configuration away again, after which a start has to fail.
            core->Stop(0);
            break;
        case State::Idle:
            break;
        case State::StartDeferred:
            // The hold must come before the start, or the deferred part could run before the test
            // looks at it.
            Machine::HoldWorkItems(true);
            ASSERT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
            ASSERT_EQ(Machine::QueuedWorkItems(), 1u);
            break;
        case State::RunningFor50Ms:
        case State::RunningFor200Ms:
            RunStreams();
            // The two times lie on either side of the span after a start in which an unforced stop
            // is refused.
            Machine::AdvanceMs(state == State::RunningFor50Ms ? 50 : 200);
            break;
        case State::RestartPending:
        case State::StopPending:
            RunStreams();
            Machine::AdvanceMs(200);
            Machine::HoldWorkItems(true);
            // Issued at DISPATCH_LEVEL, where the core queues instead of acting; with the queue
            // held, the request stays pending while the streams run on.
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
    // A state, a request with its force flag and level, and the three things to check afterwards:
    // the answer, whether the streams run, and how many work items wait.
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
    // Not even a forced stop gets past a deferred start; it fails and the item stays queued. The
    // stop above PASSIVE_LEVEL 50 ms after the start is queued although the same stop at
    // PASSIVE_LEVEL is refused, because the age of the streams is judged when the work runs. A
    // repeated request answers kAlreadyQueued and adds no second item.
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
        // Rows that expect a waiting item need the queue held, so that the item is still there to
        // be counted.
        if (row.queued)
            Machine::HoldWorkItems(true);
        EXPECT_EQ(AtIrql(row.irql, [&] { return core->ChangeStreaming(row.request, row.force); }),
                  row.result);
        EXPECT_EQ(core->Transport().IsRunning(), row.streamsRun);
        EXPECT_EQ(Machine::QueuedWorkItems(), row.queued);
        // Pending work has to finish before the device goes, and the next row starts from a new
        // one.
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
    // The request owns one allocation until its work has run; the count of 0 after Settle shows
    // that it was freed.
    EXPECT_EQ(Machine::LiveBlocks(DeviceCore::kWorkItemTag), 1u);
    Settle();
    EXPECT_FALSE(core->Transport().IsRunning());
    EXPECT_FALSE(core->IsStreaming());
    EXPECT_EQ(Machine::LiveBlocks(DeviceCore::kWorkItemTag), 0u);
    EXPECT_EQ(profile->References(), 0); // nothing in flight once the streams are off

    // A stop the work item found refused is not repeated, and the next stop is taken again.
    RunStreams();
    // The streams have just started, so the queued stop meets the refusal when it runs, and they
    // keep going.
    Machine::HoldWorkItems(true);
    EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->ChangeStreaming(DeviceCore::kStop, false); }),
              DeviceCore::kQueued);
    Settle();
    EXPECT_TRUE(core->Transport().IsRunning());
    Machine::AdvanceMs(200);
    // kQueued instead of kAlreadyQueued proves that the refused stop cleared its pending mark. By
    // now the streams are old enough for the stop to be carried out.
    EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->ChangeStreaming(DeviceCore::kStop, false); }),
              DeviceCore::kQueued);
    Settle();
    EXPECT_FALSE(core->Transport().IsRunning());
}

TEST_F(StreamingStateTest, AFailedWorkItemAllocationDropsTheRequestAndItsFlag)
{
    Enter(State::RunningFor200Ms);
    // The next work item allocation fails, so the restart has nothing to carry it.
    Machine::FailNthWorkItemAllocation(1);
    EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->ChangeStreaming(DeviceCore::kRestart, false); }),
              DeviceCore::kFailed);
    Machine::ClearFaults();
    EXPECT_EQ(Machine::QueuedWorkItems(), 0u);
    EXPECT_EQ(Machine::LiveBlocks(DeviceCore::kWorkItemTag), 0u);
    Machine::HoldWorkItems(true);
    // If the failed request had left its pending mark behind, this one would answer kAlreadyQueued
    // and no restart could be queued again.
    EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->ChangeStreaming(DeviceCore::kRestart, false); }),
              DeviceCore::kQueued);
    Settle();
}

TEST_F(StreamingStateTest, StreamingEnabledAboveDispatchBecomesWork)
{
    Enter(State::Idle);
    Machine::HoldWorkItems(true);
    // Takes the same route as a start requested through ChangeStreaming: queued at this level,
    // carried out by Settle.
    EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->SetStreamingEnabled(true); }), DeviceCore::kQueued);
    EXPECT_FALSE(core->IsStreaming());
    Settle();
    EXPECT_TRUE(core->IsStreaming());
    EXPECT_TRUE(core->Transport().IsRunning());
    // Lets the streams grow old enough that the unforced stop is not refused.
    Machine::AdvanceMs(200);
    EXPECT_EQ(core->SetStreamingEnabled(false), DeviceCore::kDone);
    EXPECT_FALSE(core->IsStreaming());
}

TEST_F(StreamingStateTest, AQueuedStopIsDroppedWhenAClientStartedBeforeItRan)
{
    // The last client's stop is queued; a new client finds the streams running and asks for
    // nothing, so the queued stop must not end them under it.
    for (const bool clientInBetween : {true, false})
    {
        SCOPED_TRACE(clientInBetween ? "a client started" : "nobody came");
        Enter(State::RunningFor200Ms);
        Machine::HoldWorkItems(true);
        EXPECT_EQ(AtIrql(DISPATCH_LEVEL, [&] { return core->SetStreamingEnabled(false); }), DeviceCore::kQueued);
        // Changed after the stop was queued, so the core has to ask the streamer when the work
        // runs, not when the request came in.
        streamer.wanted = clientInBetween;
        // The streams still run in both passes, so this call has the same result in each; what the
        // streamer answers is the sole difference between them.
        EXPECT_EQ(core->SetStreamingEnabled(true), DeviceCore::kNothingToDo);
        Settle();
        EXPECT_EQ(core->IsStreaming(), clientInBetween);
        EXPECT_EQ(core->Transport().IsRunning(), clientInBetween);
        streamer.wanted = false;
        Unplug();
    }
}

TEST_F(StreamingStateTest, AStopWritesBackTheLagThatGrewAndAForcedStopDoesNot)
{
    Enter(State::RunningFor200Ms);
    const ULONG before = core->GetCallbackDelay();
    // Stands in for a lag that grew while streaming. A forced stop must leave both the delay in
    // memory and the registry as they were.
    core->Transport().SetLagTarget(7);
    ASSERT_EQ(core->ChangeStreaming(DeviceCore::kStop, true), DeviceCore::kDone);
    EXPECT_EQ(core->GetCallbackDelay(), before);
    auto values = Registry::Values(kDeviceKey);
    EXPECT_TRUE(values.empty());

    Unplug();
    Enter(State::RunningFor200Ms);
    core->Transport().SetLagTarget(7);
    // The ordinary stop takes the grown lag over as the new callback delay and stores it, so the
    // next start can begin from 7.
    ASSERT_EQ(core->ChangeStreaming(DeviceCore::kStop, false), DeviceCore::kDone);
    EXPECT_EQ(core->GetCallbackDelay(), 7u);
    values = Registry::Values(kDeviceKey);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(Registry::GetDword(kDeviceKey, values[0].name), 7u);
}

// ---- Capture join --------------------------------------------------------------------------------------

class CaptureJoinTest : public StreamingStateTest
{
protected:
    // Plays the transport's part: it calls the capture callback at DISPATCH_LEVEL with a frame
    // number, a stream index and a buffer. The remaining numbers are the same for all arrivals.
    void Arrive(ULONG frame, ULONG stream, PUCHAR buffer, ULONG flags = 0)
    {
        platform::RunAtIrql(
            DISPATCH_LEVEL,
            [&] { DeviceCore::OnCaptureData(core.get(), frame, 6, stream, buffer, flags, 6, 3); });
    }
    // One byte each is enough, since the test compares the addresses and not the contents.
    UCHAR a10[1], a11[1], b10[1], b11[1];
};

TEST_F(CaptureJoinTest, AFrameIsHandedOnOnlyWhenBothPipesDeliveredIt)
{
    streamer.pointerCount = 2;
    streamer.captureAnswer = 1; // a budget smaller than one arrival
    Start(vantor8::TwoCaptureStreams(), TestConfiguration({4, 4}, 8));
    // With the queue held, a stop requested by mistake would stay visible in the count of work
    // items.
    Machine::HoldWorkItems(true);

    // Two frames are parked from the first pipe before the second delivers anything, so the join
    // has to match by frame number, not by order of arrival.
    Arrive(10, 0, a10, 1);
    Arrive(11, 0, a11);
    EXPECT_TRUE(streamer.Captures().empty());
    Arrive(10, 1, b10, 2);
    auto captures = streamer.Captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].key, 10u);
    EXPECT_EQ(captures[0].pointers, (std::vector<PUCHAR>{a10, b10}));
    // The flags of both halves are combined: 1 from the first pipe and 2 from the second give 3.
    EXPECT_EQ(captures[0].flags, 3u);
    Arrive(11, 1, b11);
    captures = streamer.Captures();
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[1].pointers, (std::vector<PUCHAR>{a11, b11}));
    // Parked buffers never asked for a stop.
    EXPECT_EQ(Machine::QueuedWorkItems(), 0u);

    // A stream index beyond the joined pipes is dropped; a full table gives up its oldest frame.
    Arrive(12, 2, a10);
    // Five frames, 20 to 24, each wait for their second half, which is one more than the table
    // keeps, so frame 20 has to make room.
    for (ULONG frame = 20; frame < 25; ++frame)
        Arrive(frame, 0, a10);
    // The first half of frame 20 is gone, so this arrival completes nothing and the count stays at
    // 2.
    Arrive(20, 1, b10);
    EXPECT_EQ(streamer.Captures().size(), 2u);
    Arrive(24, 1, b10);
    EXPECT_EQ(streamer.Captures().back().key, 24u);

    // A negative answer from the streamer asks for a stop; at this level it becomes one work item.
    streamer.captureAnswer = -1;
    Arrive(30, 0, a10);
    Arrive(30, 1, b10);
    EXPECT_EQ(Machine::QueuedWorkItems(), 1u); // the streamer's refusal stops the streams
}

TEST_F(CaptureJoinTest, TwoInPipesStreamTogetherWithoutStopping)
{
    // Unlike the test above, the data here comes from the simulated device through the transport,
    // with both pipes running at their own pace.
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
    // Fatal, so that an empty list cannot pass the loop below unnoticed.
    ASSERT_GT(captures.size(), 100u);
    for (size_t i = 0; i < captures.size(); ++i)
    {
        ASSERT_NE(captures[i].pointers[0], nullptr);
        ASSERT_NE(captures[i].pointers[1], nullptr);
        if (i)
        {
            // The difference is taken as a signed number, so the order also holds when the frame
            // counter wraps: 1 - 0xFFFFFFFF is 2.
            EXPECT_GT(static_cast<LONG>(captures[i].key - captures[i - 1].key), 0);
        }
    }
}

// ---- Device start and stop -------------------------------------------------------------------------

TEST_F(StreamingStateTest, StreamsThatRanAtADeviceStopRunAgainAtTheNextStart)
{
    Enter(State::RunningFor200Ms);
    // The streams are running at this point, and the core has to remember that for the next
    // Initialize.
    core->Stop(0);
    EXPECT_FALSE(core->Transport().IsRunning());
    EXPECT_FALSE(core->IsStreaming());
    // Between the stop and the next Initialize the core has no configuration, so requests and
    // queries fail.
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kFailed);
    bool hasAudio = false, hasMidi = false;
    EXPECT_EQ(core->GetStreamPresence(&hasAudio, &hasMidi), STATUS_UNSUCCESSFUL);

    // Captures of the first run stay in the list, so this count is the index of the first one
    // after the new start.
    const size_t before = streamer.Captures().size();
    // No start is requested after this; Initialize brings the streams back by itself.
    ASSERT_EQ(core->Initialize(3, 0, vantor8::kAudioControlInterface), STATUS_SUCCESS);
    Settle();
    EXPECT_TRUE(core->IsStreaming());
    EXPECT_TRUE(core->Transport().IsRunning());
    Machine::AdvanceMs(300); // past the warm-up
    auto captures = streamer.Captures();
    ASSERT_GT(captures.size(), before);
    // The flag marks the first capture after a start, and the last one no longer carries it.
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
    // The fourth value begins at 1 so that the 0 expected below must have been written by the
    // call.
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
    // The first figure is half a packet plus one packet per step of delay, the second one and a
    // half packets. At 44100 a packet has 46 frames, so a delay of 3 gives 23 + 138 = 161 and 69.
    // At 96000 the packet is 96 + 2 = 98 frames. A delay of 0 counts as 1.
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
    // An index beyond the configurations of the device does not take effect, and the selection
    // stays at 0.
    core->SetSelectedConfiguration(3);
    EXPECT_EQ(core->GetSelectedConfiguration(), 0u); // the VANTOR 8 has one
}

TEST_F(StreamingStateTest, ALagThatOutgrowsTheDelayRestartsTheStreams)
{
    Enter(State::RunningFor200Ms);
    core->SetCallbackDelay(3); // ignored while streaming
    Machine::HoldWorkItems(true);
    // With a delay of 3 a count of 7 is still tolerated, while 8 queues one restart. The callback
    // arrives at DISPATCH_LEVEL, so the restart is left to a work item.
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
    // Byte 8 carries the rate in these reports: 0x30 is 48 and is read as 48000, and 0x60 further
    // down is 96 and gives 96000.
    report[8] = 0x30;
    // One byte short of a full report, so it is ignored although the rate byte is present.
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
    // At this level the new rate waits in a work item; the profile hears of it once the queue runs
    // again.
    platform::RunAtIrql(DISPATCH_LEVEL, [&] { core->OnStatusMessage(report.data(), 32); });
    EXPECT_EQ(profile->deviceRates.size(), 1u);
    Machine::HoldWorkItems(false);
    Machine::RunUntilIdle();
    EXPECT_EQ(profile->deviceRates, (std::vector<ULONG>{48000, 96000}));
}

// ---- The core's own audio streamer ---------------------------------------------------------------

TEST_F(StreamingStateTest, TheCoresOwnStreamerRunsTheStreamsWhileAlwaysStreamIsOn)
{
    // The second argument plugs the device with the core's own streamer in place of the fake one,
    // so the streamer has to get its configuration here before Initialize.
    Plug(TwoRateVantor8(), true);
    AudioStreamer* engine = core->GetAudioStreamer();
    const TestConfiguration configuration;
    ASSERT_EQ(engine->ApplyConfiguration(configuration.contents, 1), 0);
    ASSERT_EQ(core->Initialize(3, 0, vantor8::kAudioControlInterface), STATUS_SUCCESS);
    AudioStreamManager manager(engine);

    // No start is requested from the core directly; turning always-stream on makes the streamer
    // ask for it.
    ASSERT_EQ(engine->SetAlwaysStream(true), 0);
    Settle();
    Machine::AdvanceMs(1000);
    EXPECT_TRUE(core->IsStreaming());
    EXPECT_EQ(device->SampleRate(), 48000u);
    // Counts what reaches the device over one second. The tolerance of 100 frames is about 2 ms at
    // 48000.
    const uint64_t before = device->OutStream().sampleFrames;
    Machine::AdvanceMs(1000);
    EXPECT_NEAR(static_cast<double>(device->OutStream().sampleFrames - before), 48000.0, 100.0);

    ASSERT_EQ(engine->SetAlwaysStream(false), 0);
    Settle();
    EXPECT_FALSE(core->IsStreaming());
    EXPECT_FALSE(core->Transport().IsRunning());
    core->Stop(0);
}

// The streamer keeps host writes out of OUT packets whose frame has come; it asks the core for the
// bus frame from under its spin lock.
TEST_F(StreamingStateTest, TheBusFrameIsReadableAtDispatchLevelWhileTheStreamsRun)
{
    Plug(TwoRateVantor8(), true);
    AudioStreamer* engine = core->GetAudioStreamer();
    const TestConfiguration configuration;
    ASSERT_EQ(engine->ApplyConfiguration(configuration.contents, 1), 0);
    ASSERT_EQ(core->Initialize(3, 0, vantor8::kAudioControlInterface), STATUS_SUCCESS);
    AudioStreamManager manager(engine);
    ASSERT_EQ(engine->SetAlwaysStream(true), 0);
    Settle();
    Machine::AdvanceMs(20);
    ASSERT_TRUE(core->IsStreaming());

    KIRQL old;
    // Raises the level by hand to match a caller that holds a spin lock. The checks wait until the
    // level is lowered again, so a failure is not reported from DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    ULONG frame = 0;
    const bool known = core->Transport().GetCurrentFrame(&frame);
    KeLowerIrql(old);
    EXPECT_TRUE(known);
    // No simulated time passes between the two readings, so they have to be equal, not just close.
    EXPECT_EQ(frame, bus->CurrentFrame());

    ASSERT_EQ(engine->SetAlwaysStream(false), 0);
    Settle();
    core->Stop(0);
}

// The bus refuses a transfer while the start still sends them, as it does when the thread was held
// up past the frames the start had read: the failure's restart brings the streams up, and only a
// bus that keeps refusing leaves them off, without keeping the work queue busy.
TEST_F(StreamingStateTest, AStartThatOneOfItsOwnTransfersEndsIsRestarted)
{
    struct Case
    {
        const char* name;
        unsigned refused;
        bool running;
    };
    for (const Case& c : {Case{"once", 1, true}, Case{"every time", 1000, false}})
    {
        SCOPED_TRACE(c.name);
        Enter(State::Idle);
        // Refuses one transfer in the first case, and in the second more than the core will try.
        bus->RefuseStartFrames(physical, c.refused);
        // Both cases answer kDone, because the refusal does not show in the result of the start;
        // whether the streams survive is known after Settle.
        EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
        Settle();
        EXPECT_EQ(core->IsStreaming(), c.running);
        EXPECT_EQ(core->Transport().IsRunning(), c.running);
        // An empty queue shows that the restarts come to an end even when each of them fails.
        EXPECT_EQ(Machine::QueuedWorkItems(), 0u);
        bus->RefuseStartFrames(physical, 0);
    }
}

TEST_F(StreamingStateTest, AStartWhoseWorkCannotBeQueuedFailsAndLeavesTheStreamerStopped)
{
    Enter(State::Idle);
    // The first start has to switch the rate and so needs a work item for its second half; this
    // makes that allocation fail.
    Machine::FailNthWorkItemAllocation(1);
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kFailed);
    Machine::ClearFaults();
    EXPECT_FALSE(core->IsStreaming());
    // The streamer had been prepared for the start, so the core has to stop it again, once and
    // with flag 0.
    EXPECT_EQ(streamer.stops, std::vector<ULONG>{0});
    EXPECT_EQ(Machine::LiveBlocks(DeviceCore::kWorkItemTag), 0u);
    // The rate went out, so the next start needs no work item.
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
    EXPECT_TRUE(core->IsStreaming());
}
