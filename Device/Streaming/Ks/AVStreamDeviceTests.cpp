/*
 * Drives the kernel streaming driver against a simulated kernel and a scripted core, and checks
 * what a device does as it is started, stopped, removed and powered down. The driver fixtures
 * supply a plugged device; a test then sends it requests or calls its methods and compares its
 * state, its filter factories and the log that Core() keeps. Work queued from DISPATCH_LEVEL runs
 * on a worker thread, so tests hold the queue to look at the state in between and drain it before
 * checking results. Further groups cover control-change events, the pairing of MIDI ports, small
 * utilities that need no device, and the probe for the DDI version.
 */
#include "Device/Streaming/Ks/DriverTestSupport.h"

#include "Device/Streaming/Ks/Driver.h"
#include "Platform/Kernel/DdiVersion.h"
#include "Platform/Kernel/ObjectManager.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::ks;
using driver::testing::AudioFilterListeners;
using driver::testing::DriverTest;

namespace
{
class DeviceObject : public DriverTest
{
};

TEST_F(DeviceObject, StartsWithTheStaticControlFilterAndTheFactoriesOfItsConfigurations)
{
    ASSERT_EQ(mPlugStatus, STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetPnpState(), Started);
    EXPECT_TRUE(Device()->IsDeviceReady());
    EXPECT_FALSE(mPlugged.controlPath.empty());
    // control, three render descriptions, one capture description, one MIDI filter
    EXPECT_EQ(FactoryCount(KsDevice()), 6u);
    ASSERT_EQ(Core().midiFilters.size(), 1u);
    // Kind 2 is one filter for a render and a capture port of the same group; the table in
    // MidiGroups shows the other kinds.
    EXPECT_EQ(Core().midiFilters[0].kind, 2u);
    DEVICE_CAPABILITIES caps;
    EXPECT_EQ(QueryCapabilities(KsDevice(), &caps), STATUS_SUCCESS);
    // With this capability set, Windows does not warn the user when the device is pulled out
    // without being stopped first.
    EXPECT_TRUE(caps.SurpriseRemovalOK);
}

// One row of the transition table: the requests sent to a freshly started device and what must be
// seen afterwards.
struct PnpCase
{
    const char* what;
    std::function<void(PKSDEVICE)> steps;
    DevicePnpState state;
    DevicePnpState previous;
    // The reasons the core was stopped with, in order. An empty list means that the steps must not
    // stop it at all.
    std::vector<ULONG> stopReasons;
};

TEST_F(DeviceObject, PnpTransitionsFollowTheTable)
{
    const PnpCase cases[] = {
        {"query-remove then cancel-remove",
         [](PKSDEVICE d)
         {
             QueryRemoveDevice(d);
             // Cancelling a removal records the pending state as the previous one, so the row
             // expects RemovePending behind Started.
             CancelRemoveDevice(d);
         },
         Started,
         RemovePending,
         {}},
        {"cancel-stop without query-stop changes nothing",
         [](PKSDEVICE d) { CancelStopDevice(d); },
         Started,
         NotStarted,
         {}},
        {"query-stop then cancel-stop",
         [](PKSDEVICE d)
         {
             QueryStopDevice(d);
             // Unlike a cancelled removal, a cancelled stop leaves Started as the previous state
             // as well, so the pending stop shows in neither value.
             CancelStopDevice(d);
         },
         Started,
         Started,
         {}},
        {"stop", [](PKSDEVICE d) { StopDevice(d); }, Stopped, Started, {5}},
        {"stop, then start again",
         [](PKSDEVICE d)
         {
             StopDevice(d);
             // The second start adds no stop reason: the single 5 comes from the stop, and Stopped
             // becomes the previous state.
             StartDevice(d);
         },
         Started,
         Stopped,
         {5}},
        {"surprise removal at PASSIVE_LEVEL",
         [](PKSDEVICE d) { SurpriseRemoveDevice(d, PASSIVE_LEVEL); },
         Removed,
         SurpriseRemoved,
         {6}},
        {"surprise removal at DISPATCH_LEVEL waits for the stop",
         [](PKSDEVICE d) { SurpriseRemoveDevice(d, DISPATCH_LEVEL); },
         SurpriseRemoved,
         Started,
         {}},
        {"surprise removal at DISPATCH_LEVEL, then stop",
         [](PKSDEVICE d)
         {
             SurpriseRemoveDevice(d, DISPATCH_LEVEL);
             // The stop first completes the removal that could not run at DISPATCH_LEVEL, then
             // stops the device. That is why Removed is the previous state and the reason is the
             // removal's 6, not the 5 of a plain stop.
             StopDevice(d);
         },
         Stopped,
         Removed,
         {6}},
        {"power down", [](PKSDEVICE d) { SetDevicePower(d, PowerDeviceD3); }, PoweredDown, Started, {8}},
        {"power down and up",
         [](PKSDEVICE d)
         {
             SetDevicePower(d, PowerDeviceD3);
             // Powering up starts the device again without another stop, so the one reason 8
             // belongs to the power-down.
             SetDevicePower(d, PowerDeviceD0);
         },
         Started,
         PoweredDown,
         {8}},
        {"power down signalled at DISPATCH_LEVEL runs as work",
         [](PKSDEVICE d)
         {
             SetDevicePower(d, PowerDeviceD3, DISPATCH_LEVEL);
             // The transition waits in a work item until the queue is drained; checked earlier,
             // the device could still be in Started.
             Machine::RunUntilIdle();
         },
         PoweredDown,
         Started,
         {8}},
        {"power between two sleeping states does nothing",
         [](PKSDEVICE d)
         {
             SetDevicePower(d, PowerDeviceD3);
             // Had the second request been handled as a transition, the previous state would be
             // PoweredDown and a second 8 might follow; the row expects neither.
             SetDevicePower(d, PowerDeviceD2);
         },
         PoweredDown,
         Started,
         {8}},
    };
    for (auto& c : cases)
    {
        // A fresh device for every row.
        if (mPlugged.device)
            RemoveDevice(mPlugged.device);
        // Cleared after the removal and before the plug, so that a reason recorded while the last
        // row's device went away is not counted for this row.
        Core().stopReasons.clear();
        ASSERT_EQ(sim::Plug(u"0001", &mPlugged), STATUS_SUCCESS) << c.what;
        c.steps(KsDevice());
        EXPECT_EQ(Device()->GetPnpState(), c.state) << c.what;
        EXPECT_EQ(Device()->GetPreviousPnpState(), c.previous) << c.what;
        EXPECT_EQ(Core().stopReasons, c.stopReasons) << c.what;
    }
}

TEST_F(DeviceObject, SecondStartWhileStartedNeverCallsTheProfile)
{
    // The log may already hold calls from the first start, so the test compares its length rather
    // than expecting it to be empty.
    size_t calls = Core().calls.size();
    EXPECT_EQ(StartDevice(KsDevice()), STATUS_SUCCESS);
    EXPECT_EQ(Core().calls.size(), calls);
    EXPECT_EQ(Device()->GetPnpState(), Started);
}

TEST_F(DeviceObject, FailedProfileStartStopsTheProfileWithReasonZeroAndPublishesNothing)
{
    // The two statuses script where the start fails, and the last number is how many factories are
    // left. The later the failure, the more exist: 1 when no configuration is selected, 5 when the
    // core fails, against 6 after a good start.
    struct Case
    {
        const char* what;
        NTSTATUS selectLast, coreInitialize;
        NTSTATUS expected;
        size_t factories;
    } cases[] = {
        {"no USB configuration could be selected", STATUS_IO_TIMEOUT, STATUS_SUCCESS, STATUS_IO_TIMEOUT, 1},
        // the configuration was installed, so its factories exist, but none is enabled
        {"the device core did not come up", STATUS_SUCCESS, STATUS_DEVICE_DATA_ERROR,
         STATUS_DEVICE_DATA_ERROR, 5},
    };
    for (auto& c : cases)
    {
        RemoveDevice(KsDevice());
        // Both results are set in every row, before the plug, because the start they steer runs
        // inside sim::Plug and the script outlives the device.
        Core().selectLastConfiguration = c.selectLast;
        Core().coreInitialize = c.coreInitialize;
        Core().stopReasons.clear();
        EXPECT_EQ(sim::Plug(u"0002", &mPlugged), c.expected) << c.what;
        EXPECT_EQ(Core().stopReasons, std::vector<ULONG>{0}) << c.what;
        EXPECT_FALSE(Device()->IsDeviceReady()) << c.what;
        EXPECT_EQ(FactoryCount(KsDevice()), c.factories) << c.what;
        // Factories left by a failed start are harmless to applications only if none of their
        // interfaces can be opened.
        EXPECT_EQ(EnabledInterfaces(), 0u) << c.what;
    }
}

TEST_F(DeviceObject, SurpriseRemovalSignalsTheHandlesWhenItTakesEffect)
{
    Process host;
    HANDLE h = OpenControl(host);
    HANDLE event = host.CreateEvent(true, false);
    PVOID object = nullptr;
    {
        // A handle has meaning only in its own process, so the thread attaches to the host while
        // the handle is resolved. The scope ends the attachment before the driver is called again.
        Process::Attach in(host);
        ASSERT_EQ(ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object,
                                            nullptr),
                  STATUS_SUCCESS);
    }
    // The filter takes over the reference made above and adds none of its own. The count is
    // therefore 2 while the control handle is open (event handle and filter) and 1 after it is
    // closed, with no dereference in this test.
    control::SetNotificationEvent(FilterOf(host, h), static_cast<PKEVENT>(object));

    SurpriseRemoveDevice(KsDevice(), DISPATCH_LEVEL);
    EXPECT_FALSE(host.IsSignalled(event)) << "nothing happens above PASSIVE_LEVEL";
    EXPECT_TRUE(Core().stopReasons.empty());
    RemoveDevice(KsDevice()); // the stop that the removal brings passes it on
    // The reason is still the removal's 6, although it is a later request that finally brings the
    // stop about.
    EXPECT_EQ(Core().stopReasons, std::vector<ULONG>{6});
    EXPECT_TRUE(host.IsSignalled(event));
    EXPECT_TRUE(IsDevicePresent(KsDevice())) << "the handle is still open";
    EXPECT_EQ(ObjectReferences(object), 2);
    host.CloseHandle(h);
    EXPECT_FALSE(IsDevicePresent(KsDevice()));
    // The device went away with its last handle, so the pointer is cleared to keep later code from
    // removing it a second time.
    mPlugged.device = nullptr;
    EXPECT_EQ(ObjectReferences(object), 1) << "closing the handle lets go of its notification event";
    host.CloseHandle(event);
}

TEST_F(DeviceObject, StopWithAnOpenHandleDisablesTheFactoriesAndTheNextStartReEnablesThemWithoutDuplicates)
{
    Process host;
    HANDLE h = OpenControl(host);
    // Taken while everything is enabled; the later counts are measured against this one.
    const size_t factories = FactoryCount(KsDevice());
    EXPECT_EQ(EnabledInterfaces(), Interfaces(KsDevice()).size());

    StopDevice(KsDevice());
    EXPECT_EQ(FactoryCount(KsDevice()), factories) << "kept while a handle is open";
    EXPECT_EQ(EnabledInterfaces(), 0u);
    HANDLE other = nullptr;
    // A disabled interface cannot be opened by its path, though its factory still exists for the
    // handle that is already open.
    EXPECT_EQ(OpenFilter(host, mPlugged.controlPath, &other), STATUS_OBJECT_NAME_NOT_FOUND);

    ASSERT_EQ(StartDevice(KsDevice()), STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetPnpState(), Started);
    // The audio factories are found and re-enabled; MIDI factories are made at every start, so
    // the old one stays disabled beside the new one.
    EXPECT_EQ(FactoryCount(KsDevice()), factories + 1);
    // The three interfaces not enabled are those of the old MIDI factory, which stays in the list
    // until a stop finds no open handle.
    EXPECT_EQ(EnabledInterfaces(), Interfaces(KsDevice()).size() - 3);
    // The handle must be closed before the next stop: with it open, the stop would keep the
    // factories and the count below would not reach 0.
    host.CloseHandle(h);

    StopDevice(KsDevice());
    EXPECT_EQ(FactoryCount(KsDevice()), 0u) << "freed when no handle is open";
    ASSERT_EQ(StartDevice(KsDevice()), STATUS_SUCCESS);
    EXPECT_EQ(FactoryCount(KsDevice()), factories);
    EXPECT_EQ(EnabledInterfaces(), Interfaces(KsDevice()).size());
}

TEST_F(DeviceObject, RemovalWaitsForEveryHolderOfTheRemoveLock)
{
    ASSERT_TRUE(Device()->AcquireRemoveLock()); // as a request in flight holds it
    // Fetched before the removal starts, so that the calls below need not look the device up while
    // another thread is taking it down.
    AVStreamDevice* device = Device();
    // The removal blocks until the lock is released, so it needs a thread of its own; run here, it
    // would never return.
    platform::testing::Background remover([&] { RemoveDevice(KsDevice()); });
    // Waits until the removal is really blocked. Without this, Done() could be false merely
    // because the thread had not got that far.
    Machine::WaitForBlockedWaits(1);
    EXPECT_FALSE(remover.Done());
    EXPECT_FALSE(device->AcquireRemoveLock()) << "no new holder once removal has begun";
    // Balances the one successful acquire. The refused attempt holds nothing and must not be
    // released.
    device->ReleaseRemoveLock();
    remover.Join();
    EXPECT_FALSE(IsDevicePresent(KsDevice()));
    mPlugged.device = nullptr;
}

TEST_F(DeviceObject, FactoryUpdateAbovePassiveRunsLaterAsWorkAndOnlyWhileStarted)
{
    // Holding the queue keeps the item from running at once, so that the updating flag can be seen
    // while the update is pending.
    Machine::HoldWorkItems(true);
    RunAtIrql(DISPATCH_LEVEL, [&] { Device()->OnConfigurationInstalled(); });
    EXPECT_TRUE(Device()->IsUpdatingFilterFactories());
    size_t described = Core().audioFiltersDescribed.size();
    Machine::HoldWorkItems(false);
    Machine::RunUntilIdle();
    EXPECT_FALSE(Device()->IsUpdatingFilterFactories());
    // The update asks for a description of each audio filter: three render and one capture make 4.
    EXPECT_EQ(Core().audioFiltersDescribed.size(), described + 4);

    Machine::HoldWorkItems(true);
    RunAtIrql(DISPATCH_LEVEL, [&] { Device()->OnConfigurationInstalled(); });
    // The device leaves Started after the item is queued but before it runs, so it is the item
    // itself that must check the state. It must still clear the flag when it drops the update.
    QueryStopDevice(KsDevice());
    Machine::HoldWorkItems(false);
    Machine::RunUntilIdle();
    EXPECT_EQ(Core().audioFiltersDescribed.size(), described + 4) << "dropped outside Started";
    EXPECT_FALSE(Device()->IsUpdatingFilterFactories());
    CancelStopDevice(KsDevice());

    // With no work item there is nobody to clear the flag later, so the call that failed to queue
    // one must not leave it set.
    Machine::FailNthWorkItemAllocation(1);
    RunAtIrql(DISPATCH_LEVEL, [&] { Device()->OnConfigurationInstalled(); });
    EXPECT_FALSE(Device()->IsUpdatingFilterFactories());
}

TEST_F(DeviceObject, RemovalWritesTheStateSafelyWhileWorkItemsReadIt)
{
    // Control-change work queued from DISPATCH_LEVEL on another thread reads the state on the
    // worker thread while the removal writes it on this one.
    constexpr int kMostQueued = 4000;
    // Far above the 64 calls awaited below, so the engine reaches that number even if the worker
    // has not yet run a single item.
    constexpr size_t kMostWaiting = 256;
    std::atomic<bool> removed{false};
    std::atomic<int> queued{0};
    std::thread engine(
        [&]
        {
            while (!removed.load() && queued.load() < kMostQueued)
            {
                // Each queued item holds the remove lock: stay well below its limit.
                if (Machine::QueuedWorkItems() > kMostWaiting)
                {
                    std::this_thread::yield();
                    continue;
                }
                RunAtIrql(DISPATCH_LEVEL, [&] { Device()->GenerateControlChangeEvents(nullptr); });
                ++queued;
            }
        });
    // Lets the removal begin only once work is in flight; otherwise it could finish before the
    // other thread had queued anything and nothing would overlap.
    while (queued.load() < 64)
        std::this_thread::yield();
    SurpriseRemoveDevice(KsDevice());
    // Set after the removal has returned, so that the engine may keep calling throughout the state
    // changes.
    removed.store(true);
    engine.join();
    // Drained after the join, when nothing can queue more, so that the state is final when it is
    // read.
    Machine::RunUntilIdle();
    EXPECT_EQ(Device()->GetPnpState(), Removed);
    EXPECT_EQ(Device()->GetPreviousPnpState(), SurpriseRemoved);
}

TEST_F(DeviceObject, StreamsStoppingReturnTheDeviceToTheAsioRateUnlessAPinHoldsIt)
{
    struct Case
    {
        ULONG code;
        bool hold;
        // Of these rows only code 0 without a hold selects a rate; the same code with a hold, and
        // codes 1 and 2, must leave the rate alone.
        size_t selections;
    } cases[] = {{0, false, 1}, {0, true, 0}, {2, false, 0}, {1, false, 0}};
    for (auto& c : cases)
    {
        Core().rateSelections.clear();
        Device()->SetRateHold(c.hold);
        Device()->OnStreamEvent(c.code, false);
        ASSERT_EQ(Core().rateSelections.size(), c.selections) << c.code << " " << c.hold;
        if (c.selections)
        {
            EXPECT_EQ(Core().rateSelections[0], 0u) << "44100 is index 0 of the list";
        }
    }
}

// ---- Control change to the audio filters ---------------------------------------------------------
class ControlChange : public DriverTest
{
protected:
    void Script(sim::CoreScript& core) override
    {
        // Two rates, so that the rate can change: starting and stopping streams is announced only
        // then, as SingleRateControlChange shows.
        core.deviceRates = core.configurationRates = {44100, 48000};
    }
};

TEST_F(ControlChange, EveryAudioFilterButThoseOfTheOriginatorsFactoryIsTold)
{
    Process host;
    AudioFilterListeners filters(KsDevice(), host);
    ASSERT_EQ(filters.Count(), 4u) << "three render filters and one capture filter";
    // The twin gets index 4 and shares the path of filter 0, which tells a rule that goes by
    // factory from one that goes by filter.
    const size_t twin = filters.Add(filters.PathOf(0)); // a second filter of the first factory
    ASSERT_EQ(filters.Enabled(), std::vector<NTSTATUS>(filters.Count(), STATUS_SUCCESS));

    Device()->GenerateControlChangeEvents(nullptr);
    EXPECT_EQ(filters.TakeFired(), std::vector<bool>(filters.Count(), true)) << "no originator";
    for (const size_t originator : {size_t{0}, size_t{3}, twin})
    {
        SCOPED_TRACE(originator);
        // Expected by path, not by index. Originators 0 and 4 both give {false, true, true, true,
        // false}; originator 3 gives {true, true, true, false, true}.
        std::vector<bool> expected;
        for (size_t i = 0; i < filters.Count(); ++i)
            expected.push_back(filters.PathOf(i) != filters.PathOf(originator));
        Device()->GenerateControlChangeEvents(filters.FilterOf(originator));
        EXPECT_EQ(filters.TakeFired(), expected);
    }
}

TEST_F(ControlChange, TheFirstStreamToStartAndTheLastToStopTellTheAudioFilters)
{
    Process host;
    AudioFilterListeners filters(KsDevice(), host);
    const struct
    {
        const char* what;
        bool started;
        // The number of running streams once the change has been made. Filters are told when a
        // start leaves exactly 1 or a stop leaves 0, the two moments when the device goes between
        // idle and streaming.
        LONG activeAfter;
        bool told;
    } rows[] = {
        {"the first stream starts", true, 1, true},
        {"a second stream starts", true, 2, false},
        {"a stream stops while another runs", false, 1, false},
        {"the last stream stops", false, 0, true},
        {"a start that leaves no stream running", true, 0, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The count is set before the call because the device reads it there to decide whether to
        // tell anyone.
        Core().activeClients = row.activeAfter;
        Device()->OnPinStateChanged(row.started, nullptr);
        EXPECT_EQ(filters.TakeFired(), std::vector<bool>(filters.Count(), row.told));
    }
}

TEST_F(ControlChange, RaisedAbovePassiveArrivesFromAWorkItemAndOnlyWhileStarted)
{
    Process host;
    AudioFilterListeners filters(KsDevice(), host);
    const std::vector<bool> none(filters.Count(), false);
    // No twin is opened here, so leaving out the originator's factory leaves out filter 0 alone.
    std::vector<bool> allButFirst(filters.Count(), true);
    allButFirst[0] = false;

    Machine::HoldWorkItems(true);
    RunAtIrql(DISPATCH_LEVEL, [&] { Device()->GenerateControlChangeEvents(filters.FilterOf(0)); });
    EXPECT_EQ(filters.TakeFired(), none) << "not on the caller's DISPATCH_LEVEL path";
    Machine::HoldWorkItems(false);
    Machine::RunUntilIdle();
    EXPECT_EQ(filters.TakeFired(), allButFirst) << "the work item keeps the originator";

    Machine::HoldWorkItems(true);
    RunAtIrql(DISPATCH_LEVEL, [&] { Device()->GenerateControlChangeEvents(nullptr); });
    // Queued while Started, run while a stop is pending: the events are dropped when the item
    // runs, not when it is raised.
    QueryStopDevice(KsDevice());
    Machine::HoldWorkItems(false);
    Machine::RunUntilIdle();
    EXPECT_EQ(filters.TakeFired(), none) << "dropped outside Started";
    CancelStopDevice(KsDevice());
}

// Leaves the core's rates as they are by default, where ControlChange scripts two.
class SingleRateControlChange : public DriverTest
{
};

TEST_F(SingleRateControlChange, StreamsStartingAndStoppingTellNothingWhenTheRateCannotChange)
{
    Process host;
    AudioFilterListeners filters(KsDevice(), host);
    ASSERT_EQ(filters.Enabled(), std::vector<NTSTATUS>(filters.Count(), STATUS_SUCCESS));
    Core().activeClients = 1;
    Device()->OnPinStateChanged(true, nullptr);
    Device()->OnAsioClientStateChanged();
    Core().activeClients = 0;
    Device()->OnPinStateChanged(false, nullptr);
    EXPECT_EQ(filters.TakeFired(), std::vector<bool>(filters.Count(), false));
    // The counter-check: the same listeners do fire when told directly, so the silence above comes
    // from the fixed rate and not from events that were never enabled.
    Device()->GenerateControlChangeEvents(nullptr);
    EXPECT_EQ(filters.TakeFired(), std::vector<bool>(filters.Count(), true)) << "the filters do listen";
}

class MidiGroups : public DriverTest
{
protected:
    void Script(sim::CoreScript& s) override
    {
        // The position is the port and the value its group. Port 2 has -1 on both sides: equal
        // values, yet they must not be paired.
        s.midiRenderGroups = {1, 2, -1, 4};
        s.midiCaptureGroups = {3, 1, -1, 2, 5};
    }
};

TEST_F(MidiGroups, SharedGroupGivesOneFilterOfKindTwoAndANegativeGroupNone)
{
    using F = sim::CoreScript::MidiFilter;
    // The fields are kind, capture port and render port, with -1 for a missing side. Kind 2 has
    // both, 1 only render, 0 only capture. Render ports come first in order, each with its partner
    // if it has one, then the captures left over.
    const std::vector<F> expected = {
        {2, 1, 0},  // render 0 and capture 1 share group 1
        {2, 3, 1},  // render 1 and capture 3 share group 2
        {1, -1, 3}, // render 3 alone
        {0, 0, -1}, // capture 0 alone
        {0, 4, -1}, // capture 4 alone
    };
    ASSERT_EQ(Core().midiFilters.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(Core().midiFilters[i].kind, expected[i].kind) << i;
        EXPECT_EQ(Core().midiFilters[i].capture, expected[i].capture) << i;
        EXPECT_EQ(Core().midiFilters[i].render, expected[i].render) << i;
    }
}

class Utilities : public platform::testing::KernelTest
{
};

TEST_F(Utilities, TickConversionsMatchAWideReference)
{
    const ULONGLONG frequencies[] = {10000000ull, 3579545ull, 1000ull, 2400000000ull / 3};
    // The values lie on both sides of the 32-bit boundary and reach 2^47 - 1. Times 1000000000
    // that is about 1.4e23, far past 64 bits, so a plain multiplication before the division would
    // give a wrong result.
    const ULONGLONG ticks[] = {0, 1, 0xFFFFFFFFull, 0x100000000ull, 0x123456789ABCull, 0x7FFFFFFFFFFFull};
    for (ULONGLONG f : frequencies)
        for (ULONGLONG t : ticks)
        {
            // The cast keeps the low 64 bits. At 1000 ticks a second the two largest counts give
            // about 2.0e19 and 1.4e20 ns, more than 64 bits hold, and the conversion must wrap in
            // the same way.
            auto reference = [&](ULONGLONG scale)
            { return static_cast<ULONGLONG>(static_cast<unsigned __int128>(t) * scale / f); };
            EXPECT_EQ(TicksToHundredNs(t, f), reference(10000000ull)) << t << " at " << f;
            EXPECT_EQ(TicksToNanoseconds(t, f), reference(1000000000ull)) << t << " at " << f;
        }
}

TEST_F(Utilities, BoundedStringCopiesReportCutsAndBadDestinations)
{
    struct Case
    {
        // In bytes, with two to a character. 8 bytes hold three characters and the terminator, so
        // "abcd" is cut to "abc"; 2 bytes hold the terminator alone; 1 byte holds nothing and the
        // destination stays untouched.
        size_t destBytes;
        const char16_t* source;
        NTSTATUS expected;
        std::u16string result;
    } cases[] = {
        {16, u"abc", STATUS_SUCCESS, u"abc"},
        {8, u"abcd", STATUS_BUFFER_OVERFLOW, u"abc"},
        {8, u"abc", STATUS_SUCCESS, u"abc"},
        {2, u"abc", STATUS_BUFFER_OVERFLOW, u""},
        {1, u"abc", STATUS_INVALID_PARAMETER, u"x"},
        {0x100000000ull * 2, u"abc", STATUS_INVALID_PARAMETER, u""},
    };
    for (auto& c : cases)
    {
        // Filled with x so that a missing terminator, or a write where none is allowed, shows up
        // in the comparison.
        char16_t dest[8] = u"xxxxxxx";
        EXPECT_EQ(SafeCopyWideString(dest, c.destBytes, c.source), c.expected) << c.destBytes;
        // Compares one character more than the result, which would be an x if the terminator were
        // missing. The untouched row expects "xx". The oversized row expects an empty string: that
        // size is refused, but the destination is still terminated.
        EXPECT_EQ(std::u16string(dest).substr(0, c.result.size() + 1),
                  c.result.substr(0, c.result.size()) + (c.result == u"x" ? u"x" : u""))
            << c.destBytes;
    }
    char16_t dest[8] = u"ab";
    // Eight characters are wanted and the array holds eight with its terminator, so the h is
    // dropped.
    EXPECT_EQ(SafeAppendWideString(dest, sizeof dest, u"cdefgh"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(dest), u"abcdefg");
    char16_t full[4] = {u'a', u'b', u'c', u'd'};
    EXPECT_EQ(SafeAppendWideString(full, sizeof full, u"e"), STATUS_INVALID_PARAMETER) << "no terminator";
    char narrow[6];
    // "VANTOR 8" needs nine bytes; six leave room for five characters and the terminator.
    EXPECT_EQ(SafeFormatString(narrow, sizeof narrow, "%s %d", "VANTOR", 8), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(narrow, "VANTO");
}

NTSTATUS EntryOnly(PDRIVER_OBJECT d, PUNICODE_STRING p)
{
    return DriverEntry(d, p);
}

TEST_F(Utilities, RegistryPathOf256BytesOrMoreLeavesTheCopyEmpty)
{
    std::u16string shortPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Vantordrv";
    ASSERT_EQ(LoadDriver(EntryOnly, shortPath), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(GetDriverRegistryPath()), shortPath);
    UnloadDriver();
    // 128 characters of two bytes are exactly 256, the first length that is refused; the path
    // above takes 122. The load itself still succeeds, and the earlier path must not show through.
    ASSERT_EQ(LoadDriver(EntryOnly, std::u16string(128, u'k')), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(GetDriverRegistryPath()), u"");
    UnloadDriver();
}

TEST_F(Utilities, SleepAbovePassiveReturnsAtOnce)
{
    LONGLONG before = Machine::Now();
    RunAtIrql(DISPATCH_LEVEL, [] { SleepMs(50); });
    // A thread may not block at DISPATCH_LEVEL, so the 50 ms are skipped and the simulated clock
    // stands still.
    EXPECT_EQ(Machine::Now(), before);
}

class DdiProbe : public DriverTest
{
};

TEST_F(DdiProbe, NewestAvailableVersionIsKeptAndCached)
{
    struct Case
    {
        ULONG system;
        // The newest version the probe knows is 0x06020000, so a system at 0x06030000 is reported
        // as that; the other rows report the system's own version.
        ULONG expected;
    } cases[] = {
        {0x06030000, 0x06020000}, {0x06020000, 0x06020000}, {0x06010000, 0x06010000},
        {0x06000100, 0x06000100}, {0x06000000, 0x06000000}, {0x05020000, 0x05020000},
        {0x05010000, 0x05010000}, {0x05000000, 0x05000000},
    };
    for (auto& c : cases)
    {
        // Set before the new device is plugged, as a device keeps the first answer it gets; the
        // old one would go on reporting its own.
        SetSystemDdiVersion(c.system);
        RemoveDevice(KsDevice());
        ASSERT_EQ(sim::Plug(u"0001", &mPlugged), STATUS_SUCCESS);
        EXPECT_EQ(Device()->GetDdiVersion(), c.expected) << std::hex << c.system;
        // Changes the system under a device that has already answered. The rows below 0x06020000
        // prove the caching; in the first two a new probe would give the same value.
        SetSystemDdiVersion(0x06020000);
        EXPECT_EQ(Device()->GetDdiVersion(), c.expected) << "cached";
    }
}
} // namespace
