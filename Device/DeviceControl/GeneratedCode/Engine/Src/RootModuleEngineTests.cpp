/*
 * Tests the engine against a scripted device and a clock that moves only when told to, so that
 * throttling, retries and lost links need no hardware. A test sets up the script, calls Start, and
 * then acts on the engine or changes the script. Pump delivers what the engine posted to the
 * Listener, and the expectations compare those notifications with the script's log of calls. The
 * engine's worker thread shares the script with the test, so once an engine is running the script
 * is changed through Set and its log read through Log.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"

#include "Device/DeviceControl/GeneratedCode/Engine/Src/EngineTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Platform/Win32/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace QV;
using namespace engine_testing;
using State = LRootModuleEngine::DeviceConnectionState;

VariantFast Str(const char* s)
{
    VariantFast v;
    v.SetString(s);
    return v;
}

// A communication object without a library, scripted by the test: the devices it finds, whether
// they are present, how connects go, what network scans answer. Every call that reaches the
// device is logged. The worker calls in from its own thread, hence the lock.
class ScriptedCommunication : public DeviceCommunication
{
public:
    // A failing openResult stands for a missing library and has to be set before Start, which is
    // when the engine opens the object.
    HRESULT Open() override { return openResult; }
    LONG FindDevices(const IArray<GUID>&, IArray<VariantFast>& devices) override
    {
        devices.Clear();
        for (const char* id : localDevices)
            devices.Add(Str(id));
        return 0;
    }
    // Failed attempts are logged as well. With failConnects at 3, three calls return -1 and the
    // fourth connects, leaving four entries.
    LONG Connect(const VariantBase&) override
    {
        std::lock_guard lock(mutex);
        log.push_back("Connect");
        if (failConnects > 0)
        {
            --failConnects;
            return -1;
        }
        connected = true;
        return 0;
    }
    // Leaves no log entry, so tests that compare the whole log do not list disconnects.
    LONG Disconnect() override
    {
        std::lock_guard lock(mutex);
        connected = false;
        return 0;
    }
    // Clearing connected through Set is how a test makes the link drop without the engine having
    // asked for it.
    bool IsDeviceConnected(LONG, LONG) override
    {
        std::lock_guard lock(mutex);
        return connected;
    }
    // Writes just the availability byte and leaves the rest of the record as the caller prepared
    // it.
    LONG GetDeviceInfo(const VariantBase*, void* record) override
    {
        std::lock_guard lock(mutex);
        static_cast<unsigned char*>(record)[velnor::kDeviceInfoAvailableOffset] = present ? 1 : 0;
        return 0;
    }
    // Reports success for every parameter but fills in only the interface version; any other value
    // stays as it was passed in.
    LONG GetParamValue(const ParamDescriptor& descriptor, VariantFast& value) override
    {
        if (descriptor.ParamID == SpecialParamID::InterfaceVersion)
            value.SetUInt32(1);
        return 0;
    }
    LONG SetParamValue(const ParamDescriptor& descriptor, const VariantFast&) override
    {
        std::lock_guard lock(mutex);
        log.push_back("SetParamValue " + std::to_string(descriptor.ParamID));
        return 0;
    }
    LONG RequestParamRanges(const ParamRangesT<VariantFast>&) override { return 0; }
    LONG RequestParamValue(const ParamDescriptor&) override { return 0; }
    // Logs one line per send with the IDs in the order given, for example "RequestParamValues 5
    // 7", so tests can check both grouping and order. Each descriptor is an array whose first
    // element is the ID.
    LONG RequestParamValues(const ParamDescriptorsT<VariantFast>& descriptors) override
    {
        std::lock_guard lock(mutex);
        std::string line = "RequestParamValues";
        for (ULONG i = 0; i < descriptors.GetCount(); ++i)
            line += " " + std::to_string(descriptors.GetAt(i).GetAt(0).GetInt32());
        log.push_back(line);
        return 0;
    }
    // Returns at once even when asked to wait. With no answers left it gives 1 and leaves the list
    // alone, which the engine does not report as a change.
    LONG WaitForRemoteDeviceChange(const IArray<GUID>&, IArray<VariantBase>& devices, DWORD milliseconds, LONG, LONG,
                                   LONG, LONG, LONG) override
    {
        std::lock_guard lock(mutex);
        if (milliseconds == 0)
            ++looks;
        if (scanAnswers.empty())
            return 1;
        // Copied, not bound by reference, because pop_front destroys the element.
        const auto [result, ids] = scanAnswers.front();
        scanAnswers.pop_front();
        devices.Clear();
        for (const char* id : ids)
        {
            VariantBase v;
            v.Assign(Str(id));
            devices.Add(v);
        }
        return result;
    }
    LONG FindRemoteDevices(const IArray<GUID>&, IArray<VariantBase>& devices, LONG, LONG) override
    {
        devices.Clear();
        return 0;
    }

    std::vector<std::string> Log()
    {
        std::lock_guard lock(mutex);
        return log;
    }
    // The change runs with the mutex held, so it may touch the fields but must not call Log or
    // another method that locks: std::mutex is not recursive.
    void Set(const std::function<void(ScriptedCommunication&)>& change)
    {
        std::lock_guard lock(mutex);
        change(*this);
    }

    std::mutex mutex;
    HRESULT openResult = 0;
    std::vector<const char*> localDevices{"A"};
    std::vector<std::string> log;
    int failConnects = 0;
    bool connected = false;
    bool present = true;
    int looks = 0; // scans that do not wait
    // Each waiting scan takes the next answer: the result and the devices it reports.
    std::deque<std::pair<LONG, std::vector<const char*>>> scanAnswers;
};

class TestEngine : public LRootModuleEngine
{
public:
    explicit TestEngine(RCPtr<ScriptedCommunication> communication) : mScripted(std::move(communication)) {}

    // Hands the engine the same object the test holds, so the test can go on scripting it and
    // reading its log.
    RCPtr<LDeviceCommunicationBase> CreateCommunication() override { return mScripted; }

private:
    RCPtr<ScriptedCommunication> mScripted;
};

// What the engine posted, as the user-interface thread receives it.
class Listener : public LNotificationClient
{
public:
    // Called from within Pump on the test's own thread, which is why received needs no lock.
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        received.push_back(n);
    }

    std::vector<State> States() const
    {
        std::vector<State> states;
        // The cast is to a reference, so a notification with the wrong parameter type throws and
        // fails the test instead of being skipped.
        for (const auto& n : received)
            if (n->HasName(NID_DEVICE_CONNECTION_STATE_CHANGE))
                states.push_back(dynamic_cast<const LHolder<State>&>(*n->GetParameter()).GetValue());
        return states;
    }
    std::vector<unsigned int> DeviceCounts() const
    {
        std::vector<unsigned int> counts;
        for (const auto& n : received)
            if (n->HasName(NID_REMOTE_DEVICE_LIST_CHANGE))
                counts.push_back(dynamic_cast<const LHolder<unsigned int>&>(*n->GetParameter()).GetValue());
        return counts;
    }
    // Each value notification: its pair's ID, or -100 - the list's length for a list.
    std::vector<LONG> ValueNotifications() const
    {
        // A list of 3 becomes -103. The tests use no negative parameter IDs, so a list cannot be
        // confused with a single value.
        std::vector<LONG> shapes;
        for (const auto& n : received)
        {
            if (!n->HasName(NID_PARAM_MODULE_STATE_CHANGE))
                continue;
            if (const auto* pair = dynamic_cast<const LParamDescriptorValuePair*>(n->GetParameter().Get()))
                shapes.push_back(pair->key.ParamID);
            else
                shapes.push_back(-100 - static_cast<LONG>(
                                            dynamic_cast<const ParamValuesWrapper&>(*n->GetParameter()).GetCount()));
        }
        return shapes;
    }

    std::vector<ConstNotificationRCPtr> received;
};

// Each test gets a fresh center, listener, script and clock. The engine itself is created only by
// Start, which leaves room to change the script first.
class Engine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        center = LNotificationCenterManager::GetDefaultCenter();
        for (const WCHAR* name :
             {NID_DEVICE_CONNECTION_STATE_CHANGE, NID_REMOTE_DEVICE_LIST_CHANGE, NID_PARAM_MODULE_STATE_CHANGE})
            listener->RegisterWithDistributor(NotificationDistributorRCPtr(center), name, 0);
        // A key is sent only when more than the interval has passed since the last request time; a
        // clock still standing at the engine's initial time would hold the first key back.
        clock.Advance(1000);
    }
    void TearDown() override
    {
        // The engine goes first, which ends its worker while the center it posts to still exists.
        // The listener then unregisters before the center and its manager are released.
        engine = nullptr;
        listener->UnregisterFromAll();
        center = nullptr;
        LNotificationCenterManager::ReleaseInstance();
    }

    void Start(LONG firstID = 0)
    {
        engine = RCPtr<TestEngine>(new TestEngine(communication));
        // A failed assertion here leaves only Start, not the calling test, and the first Pump is
        // then skipped.
        ASSERT_EQ(engine->Initialize(firstID), 0);
        Pump();
    }

    void Pump() { LNotificationCenterManager::GetInstance()->ProcessQueues(false); }

    // Delivers what was posted until the condition holds.
    void PumpUntil(const std::function<bool()>& done)
    {
        // With a sleep of at least 1 ms per round, a condition that never comes true fails the
        // test after 20 seconds or more instead of hanging it.
        for (int i = 0; i < 20000 && !done(); ++i)
        {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One more delivery before the final check, so a condition such as "exactly two states"
        // also fails if a surplus notification was already waiting.
        Pump();
        ASSERT_TRUE(done());
    }

    // Lets the worker make pass after pass, each once it pauses, until the condition holds.
    void PassUntil(const std::function<bool()>& done)
    {
        // Time moves only while some thread is in a timed wait, so no pause is skipped before the
        // worker has reached it. PumpUntil evaluates this once more in its final check, so the
        // clock may advance again after the condition first held.
        PumpUntil([&] {
            if (clock.TimedWaits() > 0)
                clock.Advance(LRootModuleEngine::kWorkerPause);
            return done();
        });
    }

    std::vector<std::string> Requests()
    {
        std::vector<std::string> requests;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        for (const std::string& line : communication->Log())
            if (line.rfind("RequestParamValues", 0) == 0)
                requests.push_back(line);
        return requests;
    }

    // Declared first and so destroyed last, after the engine and the script.
    win32::ManualClock clock;
    NotificationCenterRCPtr center;
    RCPtr<Listener> listener{new Listener()};
    RCPtr<ScriptedCommunication> communication{new ScriptedCommunication()};
    RCPtr<TestEngine> engine;
};

// A failed Open skips the device search, so nothing is there to select, although the script lists
// device A. The values still go out, as one list of twelve, which shows as -112.
TEST_F(Engine, WithoutTheLibraryPublishesTheTwelveValuesAndSelectsNothing)
{
    communication->openResult = E_FAIL;
    Start();
    EXPECT_TRUE(engine->IsLibraryUnavailable());
    EXPECT_EQ(engine->GetConnectionState(), LRootModuleEngine::Disconnected);
    EXPECT_EQ(listener->ValueNotifications(), std::vector<LONG>{-100 - 12});
    EXPECT_TRUE(listener->States().empty());
    EXPECT_TRUE(communication->Log().empty());
    EXPECT_FALSE(engine->IsWorkerRunning());
}

// The script's default device A is found by Initialize and selected without any call from the
// test.
TEST_F(Engine, StartUpConnectsTheFirstLocalDevice)
{
    Start();
    EXPECT_EQ(engine->GetConnectionState(), LRootModuleEngine::Connected);
    EXPECT_EQ(listener->States(), std::vector<State>{LRootModuleEngine::Connected});
    VariantBase current;
    engine->GetCurrentDevice(current);
    EXPECT_STREQ(current.GetString(), "A");
    // Connected to a present device, the worker watches the connection.
    EXPECT_TRUE(engine->IsWorkerRunning());
}

// The steps build on each other and cannot be reordered. Key 7 waits at 10 ms; 100 ms later key 5
// is asked for and both go out as "5 7", sorted by ID rather than by when they were asked for. The
// last step checks the boundary: 67 ms after a send the key still waits.
TEST_F(Engine, RequestsAreThrottledAndEachSendCarriesWhatWaited)
{
    Start();
    ASSERT_EQ(engine->GetConnectionState(), LRootModuleEngine::Connected);
    const struct
    {
        const char* name;
        DWORD advance;
        LONG id;
        LONG result;
        std::vector<std::string> sent; // every send so far
    } steps[] = {
        {"the first key goes out at once", 0, 5, 0, {"RequestParamValues 5"}},
        {"a key 10 ms later waits", 10, 7, 1, {"RequestParamValues 5"}},
        {"after the interval the waiting key goes with the new one",
         100,
         5,
         0,
         {"RequestParamValues 5", "RequestParamValues 5 7"}},
        {"a send after that carries only what was asked since",
         100,
         3,
         0,
         {"RequestParamValues 5", "RequestParamValues 5 7", "RequestParamValues 3"}},
        {"exactly the interval later is still too soon",
         67,
         9,
         1,
         {"RequestParamValues 5", "RequestParamValues 5 7", "RequestParamValues 3"}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        clock.Advance(step.advance);
        EXPECT_EQ(engine->QueueParamValueRequest(ParamDescriptor{step.id, VariantFast()}), step.result);
        EXPECT_EQ(Requests(), step.sent);
    }
}

// Keys 4 and 2 are kept while disconnected and do not use up the interval, so the first request
// after connecting goes out at once. Asking for 4 again replaces the waiting entry, hence "2 4"
// with no repeat.
TEST_F(Engine, KeysAskedForWhileNotConnectedWaitForTheConnection)
{
    communication->localDevices.clear();
    Start();
    ASSERT_EQ(engine->GetConnectionState(), LRootModuleEngine::Disconnected);
    EXPECT_EQ(engine->QueueParamValueRequest(ParamDescriptor{4, VariantFast()}), 1);
    EXPECT_EQ(engine->QueueParamValueRequest(ParamDescriptor{2, VariantFast()}), 1);
    EXPECT_TRUE(Requests().empty());

    VariantBase device;
    device.Assign(Str("A"));
    ASSERT_EQ(engine->SelectDevice(device, false), 0);
    EXPECT_EQ(engine->QueueParamValueRequest(ParamDescriptor{4, VariantFast()}), 0);
    EXPECT_EQ(Requests(), std::vector<std::string>{"RequestParamValues 2 4"});
}

// The select returns an error, yet the device stays selected and the state becomes
// ConnectionRequested, which leaves the worker something to retry.
TEST_F(Engine, APresentDeviceThatFailsToConnectIsRetriedByTheWorker)
{
    communication->localDevices.clear();
    Start();
    communication->Set([](ScriptedCommunication& c) { c.failConnects = 3; });
    VariantBase device;
    device.Assign(Str("A"));
    EXPECT_LT(engine->SelectDevice(device, true), 0);
    EXPECT_EQ(engine->GetConnectionState(), LRootModuleEngine::ConnectionRequested);
    EXPECT_TRUE(engine->IsWorkerRunning());

    // The select's attempt and the worker's first two fail; the next pass gets through.
    PassUntil([&] { return listener->States().size() == 2; });
    EXPECT_EQ(engine->GetConnectionState(), LRootModuleEngine::Connected);
    EXPECT_EQ(listener->States(),
              (std::vector<State>{LRootModuleEngine::ConnectionRequested, LRootModuleEngine::Connected}));
    const auto log = communication->Log();
    // One attempt by the select, two failed ones by the worker and the one that succeeds.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Connect"), 4);
}

// Neither a selected device nor a state change may remain: the state was Disconnected before the
// attempt and nothing is posted about it.
TEST_F(Engine, AnAbsentDeviceThatFailsIsForgottenAndNoWorkerRuns)
{
    communication->localDevices.clear();
    Start();
    communication->Set([](ScriptedCommunication& c) {
        c.failConnects = 1;
        c.present = false;
    });
    VariantBase device;
    device.Assign(Str("A"));
    EXPECT_LT(engine->SelectDevice(device, false), 0);
    VariantBase current;
    engine->GetCurrentDevice(current);
    EXPECT_TRUE(current.IsEmpty());
    EXPECT_EQ(engine->GetConnectionState(), LRootModuleEngine::Disconnected);
    EXPECT_FALSE(engine->IsWorkerRunning());
    Pump();
    EXPECT_TRUE(listener->States().empty());
}

TEST_F(Engine, ALostLinkIsReconnectedWhenAskedTo)
{
    const struct
    {
        const char* name;
        bool reconnect;
        std::vector<State> states;
    } cases[] = {
        {"with reconnect: pending, then connected again",
         true,
         {LRootModuleEngine::Connected, LRootModuleEngine::ReconnectionPending, LRootModuleEngine::Connected}},
        {"without: disconnected", false, {LRootModuleEngine::Connected, LRootModuleEngine::Disconnected}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs a new script with its link up, and an empty listener, because the
        // expected states are counted from the engine's start.
        communication = RCPtr<ScriptedCommunication>(new ScriptedCommunication());
        listener->received.clear();
        Start();
        engine->SetReconnect(c.reconnect);
        ASSERT_EQ(engine->GetConnectionState(), LRootModuleEngine::Connected);
        communication->Set([](ScriptedCommunication& s) { s.connected = false; });
        PassUntil([&] { return listener->States().size() == c.states.size(); });
        EXPECT_EQ(listener->States(), c.states);
        engine = nullptr;
    }
}

// The four states are the start-up connect, the explicit disconnect, the second select, and the
// dropped link, which is not reconnected here.
TEST_F(Engine, ADeviceSelectedAgainRightAfterADisconnectIsWatchedByARunningWorker)
{
    Start();
    ASSERT_TRUE(engine->IsWorkerRunning());
    // The disconnect tells the idle worker to stop; the select must not wait on it while it holds
    // what the stopping run needs.
    engine->Disconnect();
    VariantBase device;
    device.Assign(Str("A"));
    EXPECT_EQ(engine->SelectDevice(device, false), 0);
    EXPECT_TRUE(engine->IsWorkerRunning());

    communication->Set([](ScriptedCommunication& s) { s.connected = false; });
    // Waiting on the engine's state is enough: GetConnectionState takes the lock under which the
    // change was posted, so the last Pump in PumpUntil delivers that notification.
    PassUntil([&] { return engine->GetConnectionState() == LRootModuleEngine::Disconnected; });
    EXPECT_EQ(listener->States(),
              (std::vector<State>{LRootModuleEngine::Connected, LRootModuleEngine::Disconnected,
                                  LRootModuleEngine::Connected, LRootModuleEngine::Disconnected}));
}

// Calls OnParamValues directly, with IDs counted from 10. Two values arrive as 10 and 11, three as
// one list shown as -103, and none as nothing at all.
TEST_F(Engine, ValuesArePostedOneByOneUpToTwoAndAsOneListBeyond)
{
    Start();
    listener->received.clear();
    const struct
    {
        ULONG count;
        std::vector<LONG> notifications;
    } cases[] = {{0, {}}, {1, {10}}, {2, {10, 11}}, {3, {-103}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        listener->received.clear();
        Array<ParamValueT<VariantFast>> values;
        for (ULONG i = 0; i < c.count; ++i)
            values.Add(ParamValueT<VariantFast>{static_cast<LONG>(10 + i), VariantFast(), Int(1)});
        engine->OnParamValues(values);
        Pump();
        EXPECT_EQ(listener->ValueNotifications(), c.notifications);
    }
}

TEST_F(Engine, AChangeRequestWithAPairWritesAndAnythingElseIsIgnored)
{
    Start();
    // A parameter of another type goes first, to show that it neither writes nor keeps the
    // following pair from being handled.
    center->Post(LNotification::Create(NID_PARAM_MODULE_CHANGE_REQ, RCPtr<LRefCountedObject>(new LHolder<int>())));
    center->Post(LNotification::Create(
        NID_PARAM_MODULE_CHANGE_REQ,
        RCPtr<LRefCountedObject>(new LParamDescriptorValuePair(ParamDescriptor{2, VariantFast()}, Int(512)))));
    Pump();
    EXPECT_EQ(communication->Log(), (std::vector<std::string>{"Connect", "SetParamValue 2"}));
    // The script never supplies a value for parameter 2, so 512 can come only from what the
    // engine's side kept after the write.
    VariantFast value;
    EXPECT_EQ(engine->GetParamValue(ParamDescriptor{2, VariantFast()}, value), 0);
    EXPECT_EQ(value.GetInt32(), 512);
}

// With no local device the engine stays disconnected, and the empty log shows that the write was
// turned down before reaching the device.
TEST_F(Engine, AWriteWhileNotConnectedIsRefused)
{
    communication->localDevices.clear();
    Start();
    EXPECT_EQ(engine->SetParamValue(ParamDescriptor{2, VariantFast()}, Int(512)), E_FAIL);
    EXPECT_TRUE(communication->Log().empty());
}

// Turning polling on takes the first answer, whose 1 it returns. The worker takes the next two and
// reports counts of 2 and 0; after that the script answers 1 and nothing more is posted.
TEST_F(Engine, PollingReportsEveryChangeOfTheNetworkListWithItsCount)
{
    communication->localDevices.clear();
    communication->scanAnswers = {{1, {}}, {0, {"N1", "N2"}}, {0, {}}};
    Start();
    EXPECT_EQ(engine->EnableRemotePolling(true), 1);
    PumpUntil([&] { return listener->DeviceCounts().size() == 2; });
    EXPECT_EQ(listener->DeviceCounts(), (std::vector<unsigned int>{2, 0}));
    Array<VariantBase> list;
    // Polling is still on, so this returns the list stored by the worker, by now empty, without a
    // scan of its own.
    EXPECT_EQ(engine->GetDeviceList(list), 0);
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(engine->EnableRemotePolling(false), 0);
    PumpUntil([&] { return !engine->IsWorkerRunning(); });
}

// In the first case the second call returns the remembered 1 without looking, so looks stays at 1.
// In the second case -7 is not remembered and another look returns 1, which makes two. Scans by
// the worker that wait are not counted.
TEST_F(Engine, TheFirstNetworkLookIsRememberedOnlyWhenItWorked)
{
    const struct
    {
        const char* name;
        LONG first;
        LONG second;
        std::vector<LONG> results;
        int looks;
    } cases[] = {
        {"a look that worked is not made again", 1, -7, {1, 1}, 1},
        {"a failed look is made again", -7, 1, {-7, 1}, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        communication = RCPtr<ScriptedCommunication>(new ScriptedCommunication());
        communication->localDevices.clear();
        communication->scanAnswers = {{c.first, {}}, {c.second, {}}};
        Start();
        std::vector<LONG> results;
        results.push_back(engine->EnableRemotePolling(true));
        engine->EnableRemotePolling(false);
        results.push_back(engine->EnableRemotePolling(true));
        engine->EnableRemotePolling(false);
        EXPECT_EQ(results, c.results);
        PumpUntil([&] { return !engine->IsWorkerRunning(); });
        // Releasing the engine ends its worker, so looks can be read below without the script's
        // lock.
        engine = nullptr;
        EXPECT_EQ(communication->looks, c.looks);
    }
}

// Nothing has turned polling on, so GetDeviceList makes the scan itself and takes the scripted
// answer.
TEST_F(Engine, TheDeviceListIsFilledWhilePollingIsOff)
{
    communication->localDevices.clear();
    communication->scanAnswers = {{0, {"N1", "N2"}}};
    Start();
    Array<VariantBase> list;
    EXPECT_EQ(engine->GetDeviceList(list), 0);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_STREQ(list.GetAt(1)->GetString(), "N2");
}

TEST_F(Engine, ARangeIsReadFromTheModel)
{
    Start(100);
    Array<ParamValueT<VariantFast>> values;
    // Thirty entries are put in beforehand to show that an index of -1 discards them and leaves
    // just the twelve read.
    values.SetCount(30);
    EXPECT_EQ(engine->ReadParamRange(ParamRangeT{100, 12}, values, -1), 0);
    ASSERT_EQ(values.GetCount(), 12u);
    for (LONG k = 0; k < 12; ++k)
        EXPECT_EQ(values.GetAt(k)->ParamID, 100 + k);
    EXPECT_EQ(values.GetAt(2)->Value.GetInt32(), 256);
    EXPECT_EQ(engine->GetRootFirstParamID(), 100);
}

TEST_F(Engine, ReleasingTheEngineEndsItsWorker)
{
    Start();
    ASSERT_TRUE(engine->IsWorkerRunning());
    // Drops the last outside reference while the worker is still running, so the release itself
    // has to stop it.
    engine = nullptr;
    // The communication object is left to the test alone: the engine let go of it.
    EXPECT_EQ(communication->GetRefCount() - communication->GetInternalRefCount(), 1);
}
} // namespace
