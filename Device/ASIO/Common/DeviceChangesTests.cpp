/*
 * Drives a BrevikASIO object over fake devices through devices leaving, returning and the object's
 * release during either. A test builds a FakeWorld, makes the object on it, creates buffers with a
 * host's callbacks, then sets the removal event or reports an arrival, and checks the fake's
 * handles and request log against the messages the host got. Much of this happens on other
 * threads, so the tests wait for conditions with a time limit instead of assuming an order. Both
 * host types keep their state in statics, because the callbacks carry no context pointer.
 */
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Platform/Win32/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace asiolink;
using namespace asiolink::test;
namespace at = ::control::asio_transport;
namespace dc = ::control::device_control;

// Waits for what another thread brings about; false only when it never comes, which is a hang.
template <class Condition>
bool Eventually(Condition condition, std::chrono::seconds bound = std::chrono::seconds(20))
{
    // Real time, independent of the ManualClock that some tests advance by hand.
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (!condition())
    {
        // Looked at only after the condition has failed, so a condition that already holds passes
        // at once.
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A host that only listens: its messages, from whichever thread they come.
class ListeningHost
{
public:
    // The static callbacks find their host through sCurrent, so only one host may exist at a time.
    // It must also outlive the driver object that calls it, which is why tests declare the host
    // before the object.
    ListeningHost() { sCurrent = this; }
    ~ListeningHost() { sCurrent = nullptr; }
    ASIOCallbacks callbacks{&OnSwitch, &OnRate, &OnMessage, &OnSwitchTimeInfo};

    std::vector<LONG> Messages()
    {
        // Returns a copy made under the lock, so callers can count and compare while another
        // thread adds messages.
        std::lock_guard g(mLock);
        return mMessages;
    }
    size_t Resets()
    {
        const auto all = Messages();
        return static_cast<size_t>(std::count(all.begin(), all.end(), kAsioResetRequest));
    }

private:
    static void OnSwitch(LONG, ASIOBool) {}
    static void OnRate(ASIOSampleRate) {}
    static ASIOTime* OnSwitchTimeInfo(ASIOTime*, LONG, ASIOBool) { return nullptr; }
    static LONG OnMessage(LONG selector, LONG, void*, double*)
    {
        std::lock_guard g(sCurrent->mLock);
        sCurrent->mMessages.push_back(selector);
        return 0;
    }

    static inline ListeningHost* sCurrent = nullptr;
    std::mutex mLock;
    std::vector<LONG> mMessages;
};

// What the driver does when the device stops or leaves: it sets the event it was given.
void DeviceLeaves(FakeWorld& world)
{
    const auto registrations = world.filters.Requests(dc::kRegisterNotification);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_FALSE(registrations.empty());
    HANDLE event;
    // The registration request carries the event handle as raw bytes, which are copied out so that
    // the buffer's alignment does not matter. The latest registration is used.
    std::memcpy(&event, registrations.back().data.data(), sizeof event);
    ASSERT_TRUE(SetEvent(event));
}

struct RemovalCase
{
    const char* name;
    bool init;
    bool buffers;
    bool started;
    // Reset requests the host must have received in total, both after the removal and after the
    // object is dropped.
    size_t resets;
    size_t stops; // stop requests, one per device streaming
};

// A reset is expected only where init was called; buffers alone, which already give the object the
// host's callbacks, are not enough. Stop requests are expected only where streaming had started.
const RemovalCase kRemovalCases[] = {
    {"before init, with buffers: closed silently", false, true, false, 0, 0},
    {"before init, nothing made: closed silently", false, false, false, 0, 0},
    {"initialised with buffers: reset asked", true, true, false, 1, 0},
    {"while streaming: reset asked and both devices stopped", true, true, true, 1, 2},
};

class Removal : public testing::TestWithParam<RemovalCase>
{
};

TEST_P(Removal, ClosesEveryConnectionAndAsksForAResetOnlyOfAnInitialisedHost)
{
    const RemovalCase& c = GetParam();
    FakeWorld world;
    world.Add(1);
    world.Add(2);
    ListeningHost host;
    Made asio(world);
    // Holds before init is called: it tells that the object was made, while init is the host's own
    // step, which two of the cases leave out.
    ASSERT_TRUE(asio->IsInitialised());
    if (c.init)
    {
            ASSERT_EQ(asio->init(nullptr), ASIOTrue);
    }
    // The fake devices have eight channels each way, so input 0 is on the first device and output
    // 9 is on the second. Both devices therefore stream, which gives the two stops of the last
    // case.
    ASIOBufferInfo infos[] = {{ASIOTrue, 0, {}}, {ASIOFalse, 9, {}}};
    if (c.buffers)
    {
            ASSERT_EQ(asio->createBuffers(infos, 2, 256, &host.callbacks), ASE_OK);
    }
    if (c.started)
    {
            ASSERT_EQ(asio->start(), ASE_OK);
    }
    // Making buffers or starting may already send messages, so the silent cases compare against
    // this count instead of zero.
    const auto messagesBefore = host.Messages().size();

    DeviceLeaves(world);
    // The closed handles are the sign that removal has been handled. The reset count is read right
    // afterwards without another wait, so the reset must reach the host before the last handle
    // closes.
    ASSERT_TRUE(Eventually([&] { return world.filters.OpenHandles() == 0; })) << c.name;

    EXPECT_EQ(host.Resets(), c.resets) << c.name;
    if (c.resets == 0)
    {
            EXPECT_EQ(host.Messages().size(), messagesBefore) << c.name;
    }
    EXPECT_EQ(world.filters.Count(at::kStop), c.stops) << c.name;
    EXPECT_EQ(BrevikASIO::AudioThreads(), 0) << c.name;
    EXPECT_EQ(world.filters.Requests(dc::kReleaseNotification).size(), 2u) << "both devices let go of the event";
    // Closing again returns once the notification thread has closed everything, and adds nothing.
    asio->ReleaseNotification();
    EXPECT_EQ(asio->TotalInputs(), 0u);
    EXPECT_EQ(asio->TotalOutputs(), 0u);

    // Afterwards the object still answers, without reaching a device.
    const size_t requests = world.filters.Log().size();
    // From here the size of the request log must stay the same, which shows that the answers come
    // from the object itself and not from a device.
    ASIOSampleRate rate = 0;
    LONG latencies[2] = {};
    EXPECT_EQ(asio->start(), ASE_HWMalfunction);
    EXPECT_EQ(asio->getSampleRate(&rate), ASE_HWMalfunction);
    EXPECT_EQ(asio->getLatencies(&latencies[0], &latencies[1]), ASE_HWMalfunction);
    EXPECT_EQ(asio->getDriverVersion(), 0);
    EXPECT_EQ(asio->init(nullptr), ASIOTrue) << "the object stays made; its devices are gone";
    EXPECT_EQ(world.filters.Log().size(), requests);

    // Destroys the object while the host and the fake world still exist, so that a second reset, a
    // second close or a repeated release of the event would be recorded.
    asio.Drop();
    EXPECT_EQ(host.Resets(), c.resets) << "closing again sends nothing";
    EXPECT_EQ(world.filters.requestsOnClosedHandles, 0);
    EXPECT_EQ(world.filters.badCloses, 0);
    EXPECT_EQ(world.filters.Requests(dc::kReleaseNotification).size(), 2u) << "closing happens once";
}

INSTANTIATE_TEST_SUITE_P(Cases, Removal, testing::ValuesIn(kRemovalCases));

TEST(DeviceChange, ADeviceThatReturnsIsReopenedAndTheHostAskedToReset)
{
    FakeWorld world;
    FakeDevice& late = world.Add(1);
    // The first device fails to open while the object is made, so slot 0 starts free and only the
    // second device is in use.
    late.opens = false;
    world.Add(2);
    ListeningHost host;
    Made asio(world);
    ASSERT_TRUE(asio->IsInitialised());
    ASIOBufferInfo infos[] = {{ASIOTrue, 0, {}}};
    ASSERT_EQ(asio->createBuffers(infos, 1, 256, &host.callbacks), ASE_OK);

    struct Step
    {
        size_t device;
        bool attached;
        bool opens;
        bool slot0InUse;
        // A running total over the steps, not the number this step adds.
        size_t resets;
    };
    // Following slot 0: a detach leaves it free, a failed open leaves it free but asks for reset
    // 1, a successful open fills it and asks for reset 2, and a repeated arrival changes nothing.
    const Step steps[] = {
        {0, false, true, false, 0},  // detached: nothing
        {1, true, true, false, 0},   // its slot is in use: nothing
        {0, true, false, false, 1},  // it cannot be opened: the host still decides
        {0, true, true, true, 2},    // reopened
        {0, true, true, true, 2},    // in use again: nothing
    };
    for (const Step& s : steps)
    {
        // Must be set before the report, since the report is what makes the object try to open the
        // device.
        late.opens = s.opens;
        world.libraries.state.Report(s.device, s.attached);
        EXPECT_EQ(asio->Slot(0).inUse != 0, s.slot0InUse) << "device " << s.device << " " << s.attached;
        // The reset comes from the object's own thread.
        EXPECT_TRUE(Eventually([&] { return host.Resets() >= s.resets; }))
            << "device " << s.device << " " << s.attached;
        // The wait above ends as soon as enough resets are there, and at once for a step that adds
        // none; this exact comparison catches extra ones that have arrived by then.
        EXPECT_EQ(host.Resets(), s.resets) << "device " << s.device << " " << s.attached;
    }
    EXPECT_EQ(world.filters.OpenHandles(), 2u);
}

// The channel maps and buffer tables hold what discovery lets in; a device that comes back with
// more is left out as discovery would leave it out, and the host still decides.
TEST(DeviceChange, ADeviceThatReturnsWithMoreChannelsThanTheMapsHoldIsLeftOut)
{
    struct Case
    {
        ULONG inputs;
        ULONG outputs;
        bool joins;
    };
    // The limit applies to each direction: exactly kAsioChannels still joins, one more input is
    // refused even with no outputs, and 200 outputs are refused even with no inputs.
    const Case cases[] = {
        {8, 8, true},
        {control::kAsioChannels, control::kAsioChannels, true},
        {control::kAsioChannels + 1, 0, false},
        {0, 200, false},
        {200, 200, false},
    };
    for (const Case& c : cases)
    {
        FakeWorld world;
        world.Add(1);
        FakeDevice& late = world.Add(2);
        late.opens = false;
        ListeningHost host;
        Made asio(world);
        ASSERT_TRUE(asio->IsInitialised());
        ASIOBufferInfo infos[] = {{ASIOTrue, 0, {}}};
        ASSERT_EQ(asio->createBuffers(infos, 1, 256, &host.callbacks), ASE_OK);
        // The device failed to open when the object was made, so the channel counts set here are
        // first seen when it is reported as attached.
        late.opens = true;
        late.inputs = c.inputs;
        late.outputs = c.outputs;
        world.libraries.state.Report(1, true);
        EXPECT_EQ(asio->Slot(1).inUse != 0, c.joins) << c.inputs << "/" << c.outputs;
        // The first device always contributes its eight inputs; a refused device must add nothing
        // to either total.
        EXPECT_EQ(asio->TotalInputs(), 8 + (c.joins ? c.inputs : 0)) << c.inputs << "/" << c.outputs;
        EXPECT_EQ(asio->TotalOutputs(), 8 + (c.joins ? c.outputs : 0)) << c.inputs << "/" << c.outputs;
        // A refused device must not leave its handle open behind it.
        EXPECT_EQ(world.filters.OpenHandles(), c.joins ? 2u : 1u) << c.inputs << "/" << c.outputs;
        EXPECT_TRUE(Eventually([&] { return host.Resets() >= 1u; })) << c.inputs << "/" << c.outputs;
        EXPECT_EQ(host.Resets(), 1u) << c.inputs << "/" << c.outputs;
        // The index just past the channel map, which must be refused whether or not the device
        // joined.
        ASIOChannelInfo past{static_cast<LONG>(kMapEntries), ASIOTrue};
        EXPECT_EQ(asio->getChannelInfo(&past), ASE_InvalidParameter);
    }
}

// A host whose reset handler waits until its other thread has released the driver. It gives up
// after a while, so that a driver that waits for the handler without end still ends the test.
struct HeldResetHost
{
    static LONG OnMessage(LONG selector, LONG, void*, double*)
    {
        if (selector != kAsioResetRequest)
            return 0;
        std::unique_lock g(lock);
        inMessage = true;
        // Wakes every waiter, because the test and this handler wait on the same condition
        // variable for different flags.
        changed.notify_all();
        // Waiting gives up the lock, so the test can read inMessage and the releasing thread can
        // set released while the handler is held here.
        changed.wait_for(g, std::chrono::seconds(5), [] { return released; });
        return 0;
    }
    static void OnSwitch(LONG, ASIOBool) {}
    static void OnRate(ASIOSampleRate) {}
    static ASIOTime* OnSwitchTimeInfo(ASIOTime*, LONG, ASIOBool) { return nullptr; }

    template <class Condition> static bool AwaitFor(std::chrono::milliseconds bound, Condition condition)
    {
        // Waits in real time and returns the condition's last value, so a timeout shows up as
        // false instead of a hang.
        std::unique_lock g(lock);
        return changed.wait_for(g, bound, condition);
    }

    // Kept for the process's life: the notification thread may leave the handler after the test.
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool inMessage = false;
    static inline bool released = false;
    static inline ASIOCallbacks callbacks{&OnSwitch, &OnRate, &OnMessage, &OnSwitchTimeInfo};
};

TEST(DeviceChange, AReleaseWhileTheHostHoldsTheResetMessageEndsAndTheObjectIsNotTouchedAfter)
{
    {
        // The flags are static and keep their values from an earlier test, so both are cleared
        // before a new object can send a message.
        std::lock_guard g(HeldResetHost::lock);
        HeldResetHost::inMessage = HeldResetHost::released = false;
    }
    FakeWorld world;
    world.Add(1);
    win32::ManualClock clock;
    auto* asio = new BrevikASIO(nullptr, world.Env());
    // Takes the only reference, so the single release on the other thread destroys the object.
    asio->NonDelegatingAddRef();
    ASSERT_EQ(asio->init(nullptr), ASIOTrue);
    ASIOBufferInfo infos[] = {{ASIOTrue, 0, {}}};
    ASSERT_EQ(asio->createBuffers(infos, 1, 256, &HeldResetHost::callbacks), ASE_OK);
    DeviceLeaves(world);
    // The release must begin only once the notification thread is inside the host's handler;
    // otherwise the test would not cover the held message.
    ASSERT_TRUE(HeldResetHost::AwaitFor(std::chrono::seconds(20), [] { return HeldResetHost::inMessage; }));

    std::thread releasing([&] {
        // The flag is set only after this returns, so released means that destruction has
        // finished. Until this test sets it, the handler stays blocked for up to five seconds.
        asio->NonDelegatingRelease();
        std::lock_guard g(HeldResetHost::lock);
        HeldResetHost::released = true;
        HeldResetHost::changed.notify_all();
    });
    // Closing waits for the notification thread on the clock; the host holds that thread.
    const bool waited = Eventually([&] { return clock.TimedWaits() > 0; }, std::chrono::seconds(5));
    // Moved on only after a timed wait has been seen; advancing earlier could use up the step
    // before the wait had begun.
    clock.Advance(1000);
    const bool released =
        HeldResetHost::AwaitFor(std::chrono::seconds(5), [] { return HeldResetHost::released; });
    // The thread uses this test's locals, so it is joined before they go. The checks between its
    // start and the join do not use ASSERT, because leaving with a joinable std::thread ends the
    // process.
    releasing.join();
    EXPECT_TRUE(waited) << "the wait for the notification thread is bounded";
    EXPECT_TRUE(released) << "the release ended while the host still held the reset message";
    EXPECT_EQ(world.filters.OpenHandles(), 0u);
}

TEST(DeviceChange, AReleaseEndsWhileTheHostHoldsTheResetMessageOfAReturningDevice)
{
    {
        std::lock_guard g(HeldResetHost::lock);
        HeldResetHost::inMessage = HeldResetHost::released = false;
    }
    FakeWorld world;
    FakeDevice& late = world.Add(1);
    // Keeps the device out when the object is made, so that its later arrival is what triggers the
    // reset message.
    late.opens = false;
    world.Add(2);
    win32::ManualClock clock;
    auto* asio = new BrevikASIO(nullptr, world.Env());
    asio->NonDelegatingAddRef();
    ASSERT_EQ(asio->init(nullptr), ASIOTrue);
    ASIOBufferInfo infos[] = {{ASIOTrue, 0, {}}};
    ASSERT_EQ(asio->createBuffers(infos, 1, 256, &HeldResetHost::callbacks), ASE_OK);
    late.opens = true;
    // The report runs on a thread of its own, so the test can go on while the host holds the reset
    // message.
    world.libraries.state.ReportFromLibraryThread(0, true);
    ASSERT_TRUE(HeldResetHost::AwaitFor(std::chrono::seconds(20), [] { return HeldResetHost::inMessage; }));

    std::thread releasing([&] {
        asio->NonDelegatingRelease();
        std::lock_guard g(HeldResetHost::lock);
        HeldResetHost::released = true;
        HeldResetHost::changed.notify_all();
    });
    // Bounded waits end as the clock moves on; the host gives up holding its thread only later.
    bool released = false;
    // Closing may wait more than once, so the clock moves in small steps instead of one jump. At
    // 10 ms of real time each, 300 rounds take about 3 seconds, which is less than the 5 seconds
    // the handler holds on.
    for (int i = 0; i < 300 && !released; ++i)
    {
        clock.Advance(100);
        released = HeldResetHost::AwaitFor(std::chrono::milliseconds(10), [] { return HeldResetHost::released; });
    }
    releasing.join();
    // Ends the reporting thread before the handles are counted and before the fake world it uses
    // is destroyed.
    world.libraries.state.JoinReports();
    EXPECT_TRUE(released) << "the release ended while the host still held the reset message";
    EXPECT_EQ(world.filters.OpenHandles(), 0u);
    EXPECT_EQ(world.filters.badCloses, 0);
}

TEST(DeviceChange, DestructionWaitsForAReportUnderWayAndNoneReachesTheObjectAfter)
{
    // The release races the report, and repeating it gives different interleavings a chance: the
    // device may be reopened before destruction begins, or not at all. Each round must end with no
    // handle open.
    for (int round = 0; round < 20; ++round)
    {
        FakeWorld world;
        FakeDevice& late = world.Add(1);
        late.opens = false;
        world.Add(2);
        auto* asio = new BrevikASIO(nullptr, world.Env());
        asio->NonDelegatingAddRef();
        ASSERT_TRUE(asio->IsInitialised());
        late.opens = true;
        world.libraries.state.ReportFromLibraryThread(0, true);
        // Follows the report without any wait, so that destruction can meet it halfway. The object
        // must not be used from here on.
        asio->NonDelegatingRelease();
        // Joined before the checks, so that a late report can no longer open or close a handle
        // while they are read.
        world.libraries.state.JoinReports();
        EXPECT_EQ(world.filters.OpenHandles(), 0u) << "a reopened handle is closed with the object";
        EXPECT_EQ(world.filters.badCloses, 0);
    }
}
} // namespace
