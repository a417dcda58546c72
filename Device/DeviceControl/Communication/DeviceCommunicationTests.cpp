/*
 * Tests the device layer against a recording library whose state the tests can read and set. The
 * plain fixture covers a layer with no library or with a missing file; ConnectedLayer opens the
 * recording library and connects before each test. Reports are simulated by calling the registered
 * callback from the test's thread, after which the layer's own thread passes them to a
 * RecordingReceiver. That receiver can keep a hand-over open, which is how the tests catch
 * switching off and releasing in the middle of a drain.
 */
#include "Device/DeviceControl/Communication/DeviceCommunication.h"

#include "Device/DeviceControl/Communication/CommunicationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace QV;
using namespace communication_testing;

ParamDescriptorT<VariantFast> Id(LONG id)
{
    ParamDescriptorT<VariantFast> d;
    d.ParamID = id;
    return d;
}

// A one-entry list whose value is `n`.
VariantFast Numbered(LONG n)
{
    // The list holds one entry, with the value at position 0 and the ID at position 1, so a test
    // reads the number back as GetAt(0).GetAt(0).
    return ParamValuesT<VariantFast>(Id(2), VariantFast(n));
}

// Keeps what it receives and the thread it arrived on; may hold a hand-over open.
class RecordingReceiver : public DeviceCommunicationReceiver
{
public:
    LONG ReceiveParamValues(const ParamValuesT<VariantFast>& values) override
    {
        std::unique_lock lock(mMutex);
        mLists.push_back(values);
        mThreads.push_back(std::this_thread::get_id());
        // Notifies before a possible hold, so WaitForLists can return while this call is still
        // open. The hold gives up the mutex as it waits, which keeps Lists and Threads usable.
        mChanged.notify_all();
        if (mHold)
            mChanged.wait(lock, [&] { return mMayReturn(); });
        return 0;
    }
    HRESULT ReceiveNotice(const VariantFast&) override { return E_FAIL; }

    // Has no time limit: a list that never arrives blocks the test here.
    void WaitForLists(size_t count)
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mLists.size() >= count; });
    }
    // Each call holds until `mayReturn` answers true, checked whenever Wake is called.
    void Hold(std::function<bool()> mayReturn)
    {
        std::lock_guard lock(mMutex);
        mHold = true;
        mMayReturn = std::move(mayReturn);
    }
    // Carries no state of its own, so whatever the hold's condition reads must be changed before
    // this is called.
    void Wake() { mChanged.notify_all(); }

    // Returns a copy, because the device-data thread may append while the test reads.
    std::vector<VariantFast> Lists()
    {
        std::lock_guard lock(mMutex);
        return mLists;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard lock(mMutex);
        return mThreads;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<VariantFast> mLists;
    std::vector<std::thread::id> mThreads;
    bool mHold = false;
    std::function<bool()> mMayReturn;
};

class DeviceCommunicationTest : public ::testing::Test
{
protected:
    // Cleared before as well as after, so a key left by an interrupted run can't decide which
    // library Open finds.
    void SetUp() override { ForgetPackageKey(); }
    void TearDown() override { ForgetPackageKey(); }

    // The callback and context the layer handed the library at connect.
    void Fire(fake_velnor::State& state, const VariantFast& values)
    {
        // A fatal check in a helper ends only the helper, so the test goes on after it with the
        // failure recorded.
        ASSERT_NE(state.callback, nullptr);
        state.callback(state.callbackContext, nullptr, &values);
    }
};

struct LocalAnswer
{
    LONG id;
    LONG result;
    std::function<bool(const VariantFast&)> check;
};

TEST_F(DeviceCommunicationTest, BeforeOpenTheSpecialIdsAreAnsweredLocally)
{
    DeviceCommunicationRCPtr layer(new LDeviceCommunicationInterfaceT<1>());
    // The two failing rows differ: -8 is known but needs the library and gives -1, while 5 is
    // unknown and gives E_FAIL. In both the value must stay empty.
    const LocalAnswer cases[] = {
        {-11, 0, [](const VariantFast& v) { return v.GetType() == VariantType::UInt32 && v.GetUInt32() == 1; }},
        {-10, 0, [](const VariantFast& v) { return std::string(v.GetString()) == "VANTOR 8"; }},
        {-9, 0, [](const VariantFast& v) { return std::string(v.GetString()) == "Talvik DJ"; }},
        {-2, 0, [](const VariantFast& v) { return v.GetType() == VariantType::Bool && v.GetBool(); }},
        {-8, -1, [](const VariantFast& v) { return v.IsEmpty(); }},
        {5, E_FAIL, [](const VariantFast& v) { return v.IsEmpty(); }},
    };
    for (const LocalAnswer& c : cases)
    {
        SCOPED_TRACE(c.id);
        VariantFast value;
        EXPECT_EQ(layer->GetParamValue(Id(c.id), value), c.result);
        EXPECT_TRUE(c.check(value));
    }
    EXPECT_EQ(layer->SetParamValue(Id(5), VariantFast(1)), E_FAIL);
    EXPECT_EQ(layer->SetParamValue(Id(-8), VariantFast(1)), -1);
    EXPECT_EQ(layer->Connect(VariantBase()), -1);
}

TEST_F(DeviceCommunicationTest, AfterOpenWithoutALibraryFileEveryDeviceCallAnswersMinusOne)
{
    const platform::RegistryView view(platform::Bitness::Bits32);
    view.SetString(kPackageKey, u"SoftwarePath", u"/nonexistent");
    view.SetString(kPackageKey, u"DeviceInterfaceLib", u"Velnor.dll");
    DeviceCommunicationRCPtr layer(new LDeviceCommunicationInterfaceT<1>());
    // Opening succeeds although the folder does not exist, since a binding is created either way;
    // the second call reports 1 for already open.
    EXPECT_EQ(layer->Open(), 0);
    EXPECT_EQ(layer->Open(), 1);
    // The first four IDs had local answers before Open. Now that a binding exists they are
    // forwarded to it, and it answers -1.
    for (LONG id : {-11, -10, -9, -2, 5})
    {
        VariantFast value;
        EXPECT_EQ(layer->GetParamValue(Id(id), value), -1) << id;
    }
    EXPECT_EQ(layer->Connect(VariantBase()), -1);
    EXPECT_EQ(layer->RequestParamValue(Id(3)), -1);
    EXPECT_FALSE(layer->IsDeviceConnected(1, 500));
    Array<GUID> filter;
    Array<VariantFast> devices;
    // The binding's negative answer is turned into E_FAIL by FindDevices, so -1 does not show
    // here.
    EXPECT_EQ(layer->FindDevices(filter, devices), E_FAIL);
}

TEST_F(DeviceCommunicationTest, ALocalValueReachesTheReceiverAtOnceOnTheCallersThread)
{
    DeviceCommunicationRCPtr layer(new LDeviceCommunicationInterfaceT<1>());
    EXPECT_EQ(layer->SetParamValue(Id(-4), VariantFast(7)), E_FAIL);
    RecordingReceiver receiver;
    layer->SetReceiver(&receiver);
    // Receiving was never switched on and nothing waits for the list: a local value skips both the
    // queue and the switch.
    EXPECT_EQ(layer->SetParamValue(Id(-4), VariantFast(7)), 0);
    ASSERT_EQ(receiver.Lists().size(), 1u);
    EXPECT_EQ(receiver.Threads()[0], std::this_thread::get_id());
    const VariantFast list = receiver.Lists()[0];
    ASSERT_EQ(list.GetCount(), 1u);
    const VariantFast entry = list.GetAt(0);
    EXPECT_EQ(entry.GetAt(1).GetInt32(), -4);
    EXPECT_TRUE(entry.GetAt(2).IsEmpty());
    const VariantFast value = entry.GetAt(0);
    ASSERT_EQ(value.GetCount(), 2u);
    EXPECT_EQ(value.GetAt(0).GetType(), VariantType::Int64);
    EXPECT_EQ(value.GetAt(0).GetInt64(), 7);
    EXPECT_TRUE(value.GetAt(1).GetBool());
    // The receiver is declared after the layer and so is destroyed first; the layer must not keep
    // its address.
    layer->SetReceiver(nullptr);
}

class ConnectedLayer : public DeviceCommunicationTest
{
protected:
    void SetUp() override
    {
        DeviceCommunicationTest::SetUp();
        // The registry has to name the recording library before Open reads the location.
        PointRegistryAt(FAKE_VELNOR);
        layer = DeviceCommunicationRCPtr(new LDeviceCommunicationInterfaceT<1>());
        ASSERT_EQ(layer->Open(), 0);
        device.SetString("VANTOR-1");
        // The recording library answers 100 plus the export's index, so 102 shows that export 2
        // was called and its result passed back unchanged.
        ASSERT_EQ(layer->Connect(device), 102);
    }
    void TearDown() override
    {
        // Released here and not with the members, so the layer lets go while the package key still
        // exists.
        layer = nullptr;
        DeviceCommunicationTest::TearDown();
    }

    // Declared before the layer: its results are set before SetUp connects, and it is destroyed
    // after the layer.
    FakeLibrary fake;
    DeviceCommunicationRCPtr layer;
    VariantBase device;
};

TEST_F(ConnectedLayer, DeviceCallsHandTheLibraryACopyOfTheConnectedId)
{
    EXPECT_EQ(layer->RequestParamValue(Id(3)), 106);
    ASSERT_NE(fake.State().lastDevice, nullptr);
    // The address must differ from the test's own variable, which shows that the layer passed its
    // copy.
    EXPECT_NE(fake.State().lastDevice, &device);
    EXPECT_EQ(layer->GetParamRanges(5, 6), 107);
    EXPECT_EQ(fake.State().lastValues[0], 5);
    EXPECT_EQ(fake.State().lastValues[1], 6);
    VariantFast value;
    // ID -11 has a local answer only without a library; here it reaches export 9, the same one
    // that GetSpecialParamValue uses.
    EXPECT_EQ(layer->GetParamValue(Id(-11), value), 109);
    EXPECT_EQ(layer->SetParamValue(Id(4), VariantFast(1)), 110);
    EXPECT_EQ(layer->GetSpecialParamValue(value), 109);
}

TEST_F(ConnectedLayer, TheConnectedDeviceIsReportedWithMinusThreeWhileTheLibrarySaysNotConnected)
{
    VariantBase out;
    // Export 13 answers the connection query, and 0 stands for connected, so 1 has to produce -3.
    fake.State().results[13] = 1;
    EXPECT_EQ(layer->GetConnectedDevice(out), -3);
    EXPECT_STREQ(out.GetString(), "VANTOR-1");
    fake.State().results[13] = 0;
    EXPECT_EQ(layer->GetConnectedDevice(out), 0);
    EXPECT_EQ(fake.State().lastValues[0], 1);
    EXPECT_EQ(fake.State().lastValues[1], 500);
}

TEST_F(ConnectedLayer, TheCallersAddressOutputsAreZeroedBeforeTheLibrarySeesThem)
{
    // Starts from values other than zero, so the zeros recorded by the library can only come from
    // the layer.
    ULONG first = 11, second = 12;
    EXPECT_EQ(layer->GetLocalIPAddresses(1, 2, &first, &second), 103);
    EXPECT_EQ(fake.State().lastValues[2], 0);
    EXPECT_EQ(fake.State().lastValues[3], 0);
}

TEST_F(ConnectedLayer, AnUnchangedRemoteListWithNoWaitIsOneCallAndAnswersOne)
{
    fake.State().results[1] = 0;
    Array<GUID> filter;
    Array<VariantBase> devices;
    // Both lists are empty and so equal, and with a timeout of 0 the wait ends after its first
    // poll.
    EXPECT_EQ(layer->WaitForRemoteDeviceChange(filter, devices, 0, 1, 2, 3, 4, 5), 1);
    EXPECT_EQ(fake.State().calls[1], 1);
    EXPECT_EQ(fake.State().lastValues[2], 0); // incremental mode
    fake.State().results[1] = -2;
    EXPECT_EQ(layer->WaitForRemoteDeviceChange(filter, devices, 0, 1, 2, 3, 4, 5), E_FAIL);
}

TEST_F(ConnectedLayer, ListsArrivingWhileReceivingIsOffWaitAndThenArriveInOrder)
{
    RecordingReceiver receiver;
    layer->SetReceiver(&receiver);
    constexpr LONG kOff = 300;
    for (LONG i = 0; i < kOff; ++i)
        Fire(fake.State(), Numbered(i));
    // The device-data thread may have run for each; none was handed over, none was dropped.
    EXPECT_EQ(layer->GetQueuedCount(), kOff);
    EXPECT_TRUE(receiver.Lists().empty());

    layer->SetReceiving(true);
    // Switching on does not set the event, so one more list is sent to wake the thread. It then
    // hands over the 300 waiting lists followed by this one, 301 in all.
    Fire(fake.State(), Numbered(kOff));
    receiver.WaitForLists(kOff + 1);
    const std::vector<VariantFast> lists = receiver.Lists();
    ASSERT_EQ(lists.size(), size_t{kOff + 1});
    for (LONG i = 0; i <= kOff; ++i)
        EXPECT_EQ(lists[i].GetAt(0).GetAt(0).GetInt32(), i);
    for (std::thread::id thread : receiver.Threads())
        EXPECT_NE(thread, std::this_thread::get_id());
    // Switched off before the pointer is cleared, so no hand-over is still using the receiver when
    // it goes out of scope.
    layer->SetReceiving(false);
    layer->SetReceiver(nullptr);
}

TEST_F(ConnectedLayer, SwitchingReceivingOffWaitsForTheDrainInProgress)
{
    RecordingReceiver receiver;
    std::atomic<bool> switching{false}, switchedOff{false}, offBeforeDrainEnded{false};
    receiver.Hold(
        [&]
        {
            if (!switching.load())
                return false;
            // Read while the hand-over is still open. If SetReceiving(false) had returned by now,
            // switchedOff could already be true and the check after the join would fail.
            offBeforeDrainEnded = switchedOff.load();
            return true;
        });
    layer->SetReceiver(&receiver);
    layer->SetReceiving(true);
    Fire(fake.State(), Numbered(1));
    // Makes sure the drain is inside the receiver before the other thread starts to switch off.
    receiver.WaitForLists(1);

    std::thread off(
        [&]
        {
            // Set before Wake, because the held receiver tests this flag when it is woken.
            switching = true;
            receiver.Wake();
            layer->SetReceiving(false);
            switchedOff = true;
        });
    // The receiver returns once the switch has begun; the switch must not end before it.
    receiver.Wake();
    off.join();
    EXPECT_TRUE(switchedOff);
    EXPECT_FALSE(offBeforeDrainEnded);
    layer->SetReceiver(nullptr);
}

TEST_F(ConnectedLayer, TheLastReleaseDuringADrainJoinsTheThreadWithoutDeadlock)
{
    RecordingReceiver receiver;
    std::atomic<bool> releasing{false};
    // A bare pointer, so the test can read the counts without adding an outside reference that
    // would put off the last release.
    LDeviceCommunicationInterfaceT<1>* raw = layer.Get();
    // The drain holds until the last outside reference is on its way out.
    receiver.Hold([&] { return releasing.load() && raw->GetRefCount() - raw->GetInternalRefCount() <= 1; });
    layer->SetReceiver(&receiver);
    layer->SetReceiving(true);
    Fire(fake.State(), Numbered(1));
    receiver.WaitForLists(1);

    std::thread release(
        [&]
        {
            releasing = true;
            receiver.Wake();
            // Drops the fixture's reference while the drain is held. The release has to wait for
            // that drain and then join its thread, so a cycle between the two would hang the test
            // here.
            layer = nullptr;
        });
    receiver.Wake();
    release.join();
    // The release disconnected the device and let the library go.
    EXPECT_EQ(fake.State().calls[12], 1);
    EXPECT_EQ(fake.State().calls[16], 1);
    EXPECT_EQ(receiver.Lists().size(), 1u);
}

TEST_F(ConnectedLayer, ReleasingDisconnectsAndNoFurtherListReachesTheReceiver)
{
    RecordingReceiver receiver;
    layer->SetReceiver(&receiver);
    layer->SetReceiving(true);
    Fire(fake.State(), Numbered(1));
    receiver.WaitForLists(1);
    // The receiver outlives the layer in this test, so its pointer need not be cleared first.
    layer = nullptr;
    EXPECT_EQ(fake.State().calls[12], 1);
    // The library forgot the callback at disconnect.
    EXPECT_EQ(fake.State().callback, nullptr);
    EXPECT_EQ(receiver.Lists().size(), 1u);
}

TEST_F(ConnectedLayer, AFailedFindClearsTheListAndAnswersEFail)
{
    Array<GUID> filter;
    Array<VariantFast> devices;
    // Gives the list an entry beforehand, so that the empty list below shows it was cleared
    // although the call failed.
    devices.Add(VariantFast(1));
    fake.State().results[0] = -5;
    EXPECT_EQ(layer->FindDevices(filter, devices), E_FAIL);
    EXPECT_EQ(devices.GetCount(), 0u);
    fake.State().results[0] = 0;
    EXPECT_EQ(layer->FindDevices(filter, devices), 0);
}
} // namespace
