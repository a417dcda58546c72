/*
 * Runs the panel's communication layer against the simulated client library and driver, and checks
 * what the layer returns and what comes back through callbacks. The fixture opens a layer on a
 * machine with one device, and its Connect helper finds the device, attaches a receiver and only
 * then connects. Values arrive on a thread of the library, so the receivers record them under a
 * mutex and the tests wait on a condition variable for the state they need. Some tests go round
 * the layer, with a second handle on the control filter, a binding in another process or the raw
 * exports, to see effects the layer alone would not show. The fault switches outlive a single
 * call, so tests that set them for a burst, a delay or a dropped link put the defaults back before
 * they end.
 */
#include "Device/DeviceControl/Communication/DeviceCommunication.h"
#include "Device/DeviceControl/Communication/VelnorInterface.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/RegistryView.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Velnor/VelnorDevice.h"
#include "Simulation/Velnor/VelnorFaults.h"
#include "Simulation/Velnor/VelnorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
using namespace QV;
using platform::Bitness;

// Only the ID is filled in; the descriptor's other members keep what its constructor gave them.
ParamDescriptorT<VariantFast> ParamId(LONG id)
{
    ParamDescriptorT<VariantFast> d;
    d.ParamID = id;
    return d;
}

// The latest value of every ID it was handed, and the threads that handed them.
class LatestValues : public DeviceCommunicationReceiver
{
public:
    // Each entry is a pair with the value at index 0 and the ID at index 1. The values are merged
    // into the running picture, and the same list is also kept whole, so a test can ask either
    // what holds now or what arrived together and in which order.
    LONG ReceiveParamValues(const ParamValuesT<VariantFast>& values) override
    {
        // Runs on the delivering thread while the test reads from its own, so one lock covers the
        // merged values, the thread and the list: a waiter sees the whole delivery or none of it.
        std::lock_guard lock(mMutex);
        for (ULONG i = 0; i < values.GetCount(); ++i)
        {
            const VariantFast entry = values.GetAt(i);
            mValues[entry.GetAt(1).GetInt32()] = entry.GetAt(0);
        }
        mThreads.insert(std::this_thread::get_id());
        std::map<LONG, VariantFast> list;
        // Built apart from mValues, which also holds IDs from earlier deliveries. If an ID came
        // twice in one list, the later entry would stand.
        for (ULONG i = 0; i < values.GetCount(); ++i)
        {
            const VariantFast entry = values.GetAt(i);
            list[entry.GetAt(1).GetInt32()] = entry.GetAt(0);
        }
        mLists.push_back(std::move(list));
        mChanged.notify_all();
        return 0;
    }
    // Notices are answered with a failure and not recorded, so they cannot satisfy a wait here.
    HRESULT ReceiveNotice(const VariantFast&) override { return E_FAIL; }

    // Waits until `done` holds for the values received.
    void WaitUntil(const std::function<bool(const std::map<LONG, VariantFast>&)>& done)
    {
        // There is no time limit: a value that never comes stops the test here. The predicate runs
        // with mMutex held, so it must look only at the map it is given and not call back into
        // this object.
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return done(mValues); });
    }
    // As WaitUntil, for values that may never come: false when they have not after a long while.
    bool CameWithin(const std::function<bool(const std::map<LONG, VariantFast>&)>& done)
    {
        std::unique_lock lock(mMutex);
        // The result is the predicate's own last answer, so a value that arrives just as the time
        // runs out still counts.
        return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return done(mValues); });
    }
    // Returns a copy, so a test can go on examining it while further deliveries change the
    // original.
    std::map<LONG, VariantFast> Values()
    {
        std::lock_guard lock(mMutex);
        return mValues;
    }
    // Every list received, in the order of arrival.
    std::vector<std::map<LONG, VariantFast>> Lists()
    {
        std::lock_guard lock(mMutex);
        return mLists;
    }
    // Like WaitUntil, without a time limit and with the predicate under the lock, but over the
    // separate lists, for tests that count deliveries.
    void WaitForLists(const std::function<bool(const std::vector<std::map<LONG, VariantFast>>&)>& done)
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return done(mLists); });
    }
    std::set<std::thread::id> Threads()
    {
        std::lock_guard lock(mMutex);
        return mThreads;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    // Never cleared, so a wait can be met by a value that came earlier. A test that waits for a
    // change has to wait for a value different from the one already here.
    std::map<LONG, VariantFast> mValues;
    std::set<std::thread::id> mThreads;
    std::vector<std::map<LONG, VariantFast>> mLists;
};

// The panel's process on the machine, with the communication layer open.
class PanelOnTheMachine : public velnor_testing::MachineWithVantor8
{
protected:
    // A fatal assertion in the base's SetUp only leaves that function, so the failure is asked for
    // before the layer is opened on a machine that may not be ready.
    void SetUp() override
    {
        MachineWithVantor8::SetUp();
        if (HasFatalFailure())
            return;
        layer = DeviceCommunicationRCPtr(new LDeviceCommunicationInterfaceT<1>());
        ASSERT_EQ(layer->Open(), 0);
    }
    void TearDown() override
    {
        // The layer goes first, while the machine its library works on is still there.
        layer = nullptr;
        MachineWithVantor8::TearDown();
    }

    // Finds the device and connects to it, with the receiver listening.
    void Connect()
    {
        // The filter is left empty, and exactly one device is expected. A failing ASSERT here
        // leaves only this helper, not the test that called it.
        Array<GUID> filter;
        Array<VariantFast> devices;
        ASSERT_EQ(layer->FindDevices(filter, devices), 0);
        ASSERT_EQ(devices.GetCount(), 1u);
        EXPECT_STREQ(devices.GetAt(0)->GetString(), "0001");
        device.Assign(*devices.GetAt(0));
        // The receiver is in place before the connection is made, because the connection sends the
        // attached state unasked and that first list would otherwise have nowhere to go.
        layer->SetReceiver(&receiver);
        layer->SetReceiving(true);
        ASSERT_EQ(layer->Connect(device), 0);
    }

    // Returns once the values have arrived, not when the request was accepted, so callers can read
    // the receiver straight away.
    void RequestAll()
    {
        ParamRangesT<VariantFast> ranges;
        const ParamRangeT all{0, velnor_sim::kParameterCount};
        ranges.Set(&all, 1);
        ASSERT_EQ(layer->RequestParamRanges(ranges), 0);
        receiver.WaitUntil([](const auto& v) { return v.size() >= velnor_sim::kParameterCount; });
    }

    // Receiving is switched off before the receiver is taken away. Tests call it while still
    // connected, when a delivery could otherwise be on its way.
    void StopListening()
    {
        layer->SetReceiving(false);
        layer->SetReceiver(nullptr);
    }

    platform::Process panel{Bitness::Bits32};
    DeviceCommunicationRCPtr layer;
    LatestValues receiver;
    VariantBase device;
};

// Covers both ways of reading: a direct read that answers in the call itself, and a range request
// whose values come by callback.
TEST_F(PanelOnTheMachine, AllTwelveValuesArriveOnTheLibrarysThread)
{
    Connect();
    VariantFast version;
    ASSERT_EQ(layer->GetParamValue(ParamId(-11), version), 0);
    EXPECT_EQ(version.GetUInt32(), 1u);
    RequestAll();
    const auto values = receiver.Values();
    for (LONG id = 0; id < velnor_sim::kParameterCount; ++id)
        EXPECT_FALSE(values.at(id).IsEmpty()) << id;
    EXPECT_STREQ(values.at(0).GetString(), "7.0.0.3504");
    EXPECT_EQ(values.at(4).GetType(), VariantType::Double);
    EXPECT_EQ(values.at(4).GetDouble(), 44100.0);
    EXPECT_EQ(values.at(3).GetCount(), 3u);
    EXPECT_GE(values.at(5).GetCount(), 1u);
    EXPECT_TRUE(values.at(10).GetBool());
    // The test's own thread must not be among those that delivered, which shows that no callback
    // ran inside Connect or the request.
    EXPECT_EQ(receiver.Threads().count(std::this_thread::get_id()), 0u);
    StopListening();
}

TEST_F(PanelOnTheMachine, TheAttachedStateArrivesUnaskedOnConnectingAndWhenTheLinkDrops)
{
    Connect();
    ASSERT_TRUE(receiver.CameWithin([](const auto& v) { return v.count(velnor_sim::kAttachedID) > 0; }));
    // The very first list is examined, not the merged values: it must hold the attached state and
    // nothing else.
    const auto first = receiver.Lists().at(0);
    ASSERT_EQ(first.size(), 1u) << "nothing was asked for";
    EXPECT_EQ(first.at(velnor_sim::kAttachedID).GetType(), VariantType::Bool);
    EXPECT_TRUE(first.at(velnor_sim::kAttachedID).GetBool());

    velnor_sim::Faults faults;
    faults.linkDropped = true;
    velnor_sim::SetFaults(faults);
    // Any change the driver signals makes the library look again.
    VariantFast rate;
    // This is the rate the device already runs at. The write's result is left unchecked, since
    // only the driver's signal matters: it wakes the connection, which then reports the dropped
    // link.
    rate.SetDouble(44100.0);
    layer->SetParamValue(ParamId(4), rate);
    EXPECT_TRUE(receiver.CameWithin([](const auto& v) { return !v.at(velnor_sim::kAttachedID).GetBool(); }));
    velnor_sim::SetFaults({});
    StopListening();
}

// A machine that calls a wait a hang soon after all else has gone quiet.
class PanelOnAQuietMachine : public PanelOnTheMachine
{
protected:
    platform::MachineOptions Options() const override
    {
        platform::MachineOptions options = PanelOnTheMachine::Options();
        // Milliseconds. The test below stays idle for 1000, five times this limit, so a connection
        // whose wait counted as a hang would be caught.
        options.stallLimitMs = 200;
        return options;
    }
};

TEST_F(PanelOnAQuietMachine, AConnectionWithNothingToReportIsNotTakenForAHang)
{
    Connect();
    ASSERT_TRUE(receiver.CameWithin([](const auto& v) { return v.count(velnor_sim::kAttachedID) > 0; }));
    // Nothing changes: the connection's thread waits on, well past the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    StopListening();
}

// The list for ID 5 starts with two indexes, and the rates follow from position 2. An index counts
// from the first rate: current index 0 means position 2, whose value must equal the current rate
// under ID 4.
TEST_F(PanelOnTheMachine, TheRateListLeadsWithTheCurrentAndTheHeldIndexAndTheClocksComeByKind)
{
    Connect();
    RequestAll();
    const auto values = receiver.Values();
    const VariantFast rates = values.at(5);
    ASSERT_EQ(rates.GetCount(), 3u) << "the current index, the held index, the product's one rate";
    EXPECT_EQ(rates.GetAt(0).GetInt32(), 0);
    EXPECT_EQ(rates.GetAt(1).GetUInt32(), 4294967295u) << "nothing streams, so nothing holds the rate";
    EXPECT_EQ(rates.GetAt(2).GetType(), VariantType::Double);
    EXPECT_EQ(rates.GetAt(2).GetDouble(), values.at(4).GetDouble());

    // Each clock is itself a list, so one clock gives a count of 1 and its fields are read one
    // level further down.
    const VariantFast clocks = values.at(7);
    ASSERT_EQ(clocks.GetCount(), 1u);
    EXPECT_EQ(clocks.GetAt(0).GetAt(0).GetInt32(), 0) << "the device's own clock";
    EXPECT_EQ(clocks.GetAt(0).GetAt(1).GetInt32(), 0);
    EXPECT_EQ(values.at(8).GetType(), VariantType::Int32) << "the clock status is a number, not a flag";
    EXPECT_EQ(values.at(8).GetInt32(), 1) << "in order: the device runs on its own clock";
    StopListening();
}

TEST_F(PanelOnTheMachine, ABufferSizeWriteReachesTheControlFilterAndComesBack)
{
    Connect();
    RequestAll();
    const auto before = receiver.Values();
    const LONG current = before.at(2).GetInt32();
    const VariantFast range = before.at(3);
    // Picks a size that differs from the current one, since writing the same size would prove
    // nothing: if the current size is the range's first entry the second is taken, otherwise the
    // first.
    const LONG wanted = current != range.GetAt(0).GetInt32() ? range.GetAt(0).GetInt32() : range.GetAt(1).GetInt32();
    ASSERT_NE(wanted, current);

    EXPECT_EQ(layer->SetParamValue(ParamId(2), VariantFast(wanted)), 0);
    // Another handle on the filter sees the driver's new size.
    velnor_sim::ControlFilterLink other(&panel, plugged.controlPath);
    ASSERT_TRUE(other.IsOpen());
    EXPECT_EQ(other.Read(2).GetInt32(), wanted);
    // The write has already returned and the filter has the size. This waits for the other half of
    // the path, where the connection's thread reads the new value and hands it to the receiver.
    receiver.WaitUntil([&](const auto& v) { return v.at(2).GetInt32() == wanted; });
    StopListening();
}

TEST_F(PanelOnTheMachine, ASampleRateTheDeviceDoesNotListIsRefused)
{
    Connect();
    RequestAll();
    VariantFast rate;
    rate.SetDouble(12345.0);
    // A refusal is any negative result here. The read that follows shows that the refused write
    // also left the rate as it was.
    EXPECT_LT(layer->SetParamValue(ParamId(4), rate), 0);
    VariantFast now;
    ASSERT_EQ(layer->GetParamValue(ParamId(4), now), 0);
    EXPECT_EQ(now.GetDouble(), 44100.0);
    StopListening();
}

TEST_F(PanelOnTheMachine, NoCallbackArrivesAfterDisconnectOrReleaseAll)
{
    Connect();
    RequestAll();
    EXPECT_EQ(layer->Disconnect(), 0);
    // Taken after Disconnect has returned, so deliveries made up to then are already in the count
    // and any later one would show as a difference.
    const uint64_t delivered = velnor_sim::DeliveredCallbacks();
    // A change in the driver now has no connection to report it.
    velnor_sim::ControlFilterLink other(&panel, plugged.controlPath);
    // The sizes come from what the receiver kept while it was connected. The write goes through a
    // separate handle, which does not depend on the layer's connection.
    const LONG size = receiver.Values().at(3).GetAt(1).GetInt32();
    EXPECT_EQ(other.Write(2, VariantFast(size)), 0);
    ParamRangesT<VariantFast> ranges;
    const ParamRangeT all{0, 12};
    ranges.Set(&all, 1);
    EXPECT_EQ(layer->RequestParamRanges(ranges), velnor_sim::kNotConnected);
    EXPECT_EQ(velnor_sim::DeliveredCallbacks(), delivered);

    // Connected again, then the last user of the library lets it go.
    ASSERT_EQ(layer->Connect(device), 0);
    EXPECT_EQ(layer->RequestParamRanges(ranges), 0);
    StopListening();
    layer = nullptr;
    // The counter starts again when the library is released, so a fresh reading is needed; the
    // earlier one cannot be compared with it.
    const uint64_t afterRelease = velnor_sim::DeliveredCallbacks();
    // The range's first entry this time, where the earlier write used the second, so the driver is
    // asked for another size and not the same one again.
    EXPECT_EQ(other.Write(2, VariantFast(receiver.Values().at(3).GetAt(0).GetInt32())), 0);
    EXPECT_EQ(velnor_sim::DeliveredCallbacks(), afterRelease);
}

// What the library has handed an ASIO host's connection, by ID.
struct HostValues
{
    std::mutex mutex;
    std::condition_variable changed;
    std::map<LONG, VariantFast> values; // mutex
};

// The context is the HostValues given when connecting, so that object has to outlive the
// connection. The list is unpacked as the panel's receiver does it: value at 0, ID at 1.
void OnHostValues(void* context, const void*, const VariantFast* list)
{
    auto* host = static_cast<HostValues*>(context);
    const ParamValuesT<VariantFast> values(*list);
    std::lock_guard lock(host->mutex);
    for (ULONG i = 0; i < values.GetCount(); ++i)
    {
        const VariantFast entry = values.GetAt(i);
        host->values[entry.GetAt(1).GetInt32()] = entry.GetAt(0);
    }
    host->changed.notify_all();
}

// Whether the host has been handed the ID, within a long while.
bool HostHeard(HostValues& host, LONG id)
{
    std::unique_lock lock(host.mutex);
    return host.changed.wait_for(lock, std::chrono::seconds(20), [&] { return host.values.count(id) > 0; });
}

// Without this, HostHeard could be satisfied at once by a value from an earlier connection.
void Forget(HostValues& host)
{
    std::lock_guard lock(host.mutex);
    host.values.clear();
}

// On the platform each program loads an instance of the library of its own: an ASIO host's
// connection to the device and the panel's live side by side, each is told what it asked for,
// and either may close without the other noticing.
TEST_F(PanelOnTheMachine, AnAsioHostsConnectionAndThePanelsToOneDeviceLiveSideBySide)
{
    Array<GUID> filter;
    Array<VariantFast> devices;
    ASSERT_EQ(layer->FindDevices(filter, devices), 0);
    // Needed before Connect is called below, because the host connects first and uses the same
    // device variable.
    device.Assign(*devices.GetAt(0));
    platform::Process hostProcess(Bitness::Bits32);
    HostValues host;
    std::optional<VelnorInterface> binding;
    const auto inHost = [&](const std::function<LONG()>& call)
    {
        // The scope lasts for one call: the library's code runs as the host's process, and the
        // test is back outside it when the lambda returns.
        const win32::ProcessScope in(hostProcess);
        return call();
    };
    const auto hostConnects = [&] { return binding->ConnectDevice(&device, OnHostValues, &host); };
    const auto hostAsksForTheBufferSize = [&] { return binding->RequestParamValue(&device, ParamId(2)); };
    const auto hostCloses = [&] { return binding->DisconnectDevice(&device); };
    inHost(
        [&]
        {
            // Constructed inside the host's process, so the library is loaded there as an instance
            // apart from the panel's.
            binding.emplace(ResolveLibraryPath(ReadLibraryLocation()).c_str());
            return 0;
        });
    ASSERT_TRUE(binding->IsLoaded());
    ASSERT_EQ(inHost(hostConnects), 0);
    ASSERT_TRUE(HostHeard(host, velnor_sim::kAttachedID));

    Connect();
    RequestAll();
    ASSERT_EQ(inHost(hostAsksForTheBufferSize), 0);
    EXPECT_TRUE(HostHeard(host, 2)) << "the panel's connection took the host's place";

    // The host closes: the panel's connection still reports a change.
    ASSERT_EQ(inHost(hostCloses), 0);
    const auto before = receiver.Values();
    const LONG current = before.at(2).GetInt32();
    const VariantFast range = before.at(3);
    const LONG wanted = current != range.GetAt(0).GetInt32() ? range.GetAt(0).GetInt32() : range.GetAt(1).GetInt32();
    EXPECT_EQ(layer->SetParamValue(ParamId(2), VariantFast(wanted)), 0);
    EXPECT_TRUE(receiver.CameWithin([&](const auto& v) { return v.at(2).GetInt32() == wanted; }));

    // The host connects again and the panel closes: the host's connection still answers.
    Forget(host);
    ASSERT_EQ(inHost(hostConnects), 0);
    ASSERT_TRUE(HostHeard(host, velnor_sim::kAttachedID));
    EXPECT_EQ(layer->Disconnect(), 0);
    // The host's values were forgotten before it reconnected, so a buffer size heard now must have
    // come over the new connection, after the panel closed.
    ASSERT_EQ(inHost(hostAsksForTheBufferSize), 0);
    EXPECT_TRUE(HostHeard(host, 2)) << "the panel closed the host's connection";
    EXPECT_EQ(inHost(hostCloses), 0);
    inHost(
        [&]
        {
            // Unloaded in the process that loaded it, while hostProcess still exists.
            binding.reset();
            return 0;
        });
    StopListening();
}

TEST_F(PanelOnTheMachine, FaultSwitchesShowThroughTheExports)
{
    velnor_sim::Faults faults;
    // The first two connects below use this up, and the third goes through.
    faults.failConnects = 2;
    faults.interfaceVersion = 2;
    velnor_sim::SetFaults(faults);
    Array<GUID> filter;
    Array<VariantFast> devices;
    ASSERT_EQ(layer->FindDevices(filter, devices), 0);
    device.Assign(*devices.GetAt(0));
    EXPECT_LT(layer->Connect(device), 0);
    EXPECT_LT(layer->Connect(device), 0);
    EXPECT_EQ(layer->Connect(device), 0);
    VariantFast version;
    EXPECT_EQ(layer->GetParamValue(ParamId(-11), version), 0);
    EXPECT_EQ(version.GetUInt32(), 2u);

    // Eight bytes longer than the record and filled with a pattern, so a write past the end would
    // change the byte at kDeviceInfoBytes.
    unsigned char record[QV::velnor::kDeviceInfoBytes + 8];
    std::fill(std::begin(record), std::end(record), 0xEE);
    EXPECT_EQ(layer->GetDeviceInfo(&device, record), 0);
    EXPECT_EQ(record[QV::velnor::kDeviceInfoAvailableOffset], 1);
    EXPECT_EQ(record[QV::velnor::kDeviceInfoBytes], 0xEE) << "nothing written past the record";
    EXPECT_TRUE(layer->IsDeviceConnected(1, 500));

    // Starts from the switches now in force, so the interface version set above stays while the
    // new faults are added.
    faults = velnor_sim::GetFaults();
    faults.deviceAbsent = true;
    faults.linkDropped = true;
    faults.refuseWrites = true;
    velnor_sim::SetFaults(faults);
    // The call still succeeds for an absent device; only the availability byte in the record
    // changes from 1 to 0.
    EXPECT_EQ(layer->GetDeviceInfo(&device, record), 0);
    EXPECT_EQ(record[QV::velnor::kDeviceInfoAvailableOffset], 0);
    EXPECT_FALSE(layer->IsDeviceConnected(1, 500));
    VariantBase connected;
    EXPECT_EQ(layer->GetConnectedDevice(connected), -3);
    EXPECT_EQ(layer->SetParamValue(ParamId(2), VariantFast(256)), velnor_sim::kRefused);
    velnor_sim::SetFaults({});
}

// The lists that carry the buffer size, by the size they carry.
std::vector<LONG> BufferSizes(const std::vector<std::map<LONG, VariantFast>>& lists)
{
    // Lists without ID 2, such as the attached state sent on connecting, are passed over, and the
    // order of arrival is kept.
    std::vector<LONG> sizes;
    for (const auto& list : lists)
        if (const auto found = list.find(2); found != list.end())
            sizes.push_back(found->second.GetInt32());
    return sizes;
}

TEST_F(PanelOnTheMachine, ABurstDeliversEveryCopyInOrderPastTheLayersFirstQueueSize)
{
    constexpr uint32_t kCopies = 300;
    velnor_sim::Faults faults;
    faults.burst = kCopies;
    velnor_sim::SetFaults(faults);
    const uint64_t before = velnor_sim::DeliveredCallbacks();
    Connect();
    ParamRangesT<VariantFast> ranges;
    const ParamRangeT all{0, velnor_sim::kParameterCount};
    ranges.Set(&all, 1);
    ASSERT_EQ(layer->RequestParamRanges(ranges), 0);
    // All 300 copies must be in before the size is changed, so that what arrives afterwards can
    // only belong to the write.
    receiver.WaitForLists([&](const auto& lists) { return BufferSizes(lists).size() >= kCopies; });
    const auto first = receiver.Values();
    const LONG old = first.at(2).GetInt32();
    const LONG wanted = old != first.at(3).GetAt(0).GetInt32() ? first.at(3).GetAt(0).GetInt32()
                                                               : first.at(3).GetAt(1).GetInt32();
    EXPECT_EQ(layer->SetParamValue(ParamId(2), VariantFast(wanted)), 0);
    receiver.WaitForLists([&](const auto& lists) { return BufferSizes(lists).size() >= 2 * kCopies; });

    const std::vector<LONG> sizes = BufferSizes(receiver.Lists());
    // Exactly 600: a dropped copy or an extra one both fail. By index, 0 to 299 carry the old size
    // and 300 to 599 the new, so sizes[299] is old and sizes[300] is wanted.
    ASSERT_EQ(sizes.size(), 2 * kCopies);
    for (size_t i = 0; i < sizes.size(); ++i)
        ASSERT_EQ(sizes[i], i < kCopies ? old : wanted) << i;
    // At least, not exactly, since the library's count also takes in lists without a buffer size.
    EXPECT_GE(velnor_sim::DeliveredCallbacks() - before, 2 * kCopies);
    StopListening();
    velnor_sim::SetFaults({});
}

TEST_F(PanelOnTheMachine, ASlowLibraryTakesTheMachinesTime)
{
    velnor_sim::Faults faults;
    faults.callDelayMilliseconds = 40;
    velnor_sim::SetFaults(faults);
    // Read from the machine's clock, which is the one the library's delay is measured against
    // here, not from the real time the test takes.
    const LONGLONG start = platform::Machine::Now();
    Connect();
    VariantFast rate;
    EXPECT_EQ(layer->GetParamValue(ParamId(4), rate), 0);
    EXPECT_EQ(rate.GetDouble(), 44100.0);
    // Find, connect and the read: three calls of the library at least.
    EXPECT_GE(platform::Machine::Now() - start, 3 * 40 * 10000);
    StopListening();
    velnor_sim::SetFaults({});
}

// The library's exports by name, loaded once more beside the layer's copy.
class Exports
{
public:
    // A failed load leaves a null module, so Loaded has to be checked before an export is asked
    // for.
    Exports() : mModule(LoadLibraryW(ResolveLibraryPath(ReadLibraryLocation()).c_str())) {}
    ~Exports()
    {
        if (mModule)
            FreeLibrary(mModule);
    }
    template <typename F> F Get(const char* name) const
    {
        // Nothing checks the type: F must match the export's real signature. A name the library
        // does not export gives a null pointer.
        return reinterpret_cast<F>(GetProcAddress(mModule, name));
    }
    bool Loaded() const { return mModule != nullptr; }

private:
    HMODULE mModule;
};

// Shared by the callback and the test. releaseAll is set before connecting and not changed
// afterwards, so it is read without the lock.
struct ReleasingReceiver
{
    velnor::ReleaseAllFn releaseAll = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;     // mutex
    bool returned = false; // mutex
};

void ReleaseAllOnFirstCall(void* context, const void*, const VariantFast*)
{
    auto* r = static_cast<ReleasingReceiver*>(context);
    {
        std::lock_guard lock(r->mutex);
        // The old count decides: the first call sees 0 and goes on to the release, a second sees 1
        // and leaves. It has still raised the count to 2, which the test would notice.
        if (r->calls++ > 0)
            return;
    }
    // Called with the lock let go, so a further callback arriving during the release could still
    // be counted and would not block on the mutex.
    r->releaseAll();
    std::lock_guard lock(r->mutex);
    r->returned = true;
    r->changed.notify_all();
}

TEST_F(PanelOnTheMachine, ReleasingAllFromACallbackEndsTheConnectionWithoutWaitingForItself)
{
    // Every list comes three times: none of the later copies may follow the release.
    velnor_sim::Faults faults;
    faults.burst = 3;
    velnor_sim::SetFaults(faults);
    const Exports exports;
    ASSERT_TRUE(exports.Loaded());
    Array<GUID> filter;
    Array<VariantFast> devices;
    ASSERT_EQ(layer->FindDevices(filter, devices), 0);
    device.Assign(*devices.GetAt(0));
    // Hides the fixture's receiver of the same name: this test talks to the raw exports, and the
    // layer is used only to find the device.
    ReleasingReceiver receiver;
    receiver.releaseAll = exports.Get<velnor::ReleaseAllFn>("KORU_ReleaseAll");
    const auto connect = exports.Get<velnor::ConnectDeviceFn>("KORU_ConnectDevice");
    const auto request = exports.Get<velnor::RequestParamRangesFn>("KORU_RequestParamRanges");
    // Counted before connecting, so the connection's own process shows as one more and its end as
    // a return to this number.
    const size_t processes = platform::LiveProcesses();
    ASSERT_EQ(connect(&device, ReleaseAllOnFirstCall, &receiver), 0);
    // The caller is in no process: the connection runs its filter in one of its own.
    ASSERT_EQ(platform::LiveProcesses(), processes + 1);
    ParamRangesT<VariantFast> ranges;
    const ParamRangeT all{0, velnor_sim::kParameterCount};
    ranges.Set(&all, 1);
    // The attached state the connection sends unasked may already have brought the release.
    const LONG requested = request(&device, &ranges);
    EXPECT_TRUE(requested == 0 || requested == velnor_sim::kNotConnected) << requested;
    {
        std::unique_lock lock(receiver.mutex);
        // Reached only if the release came back on the very thread it was called from. A release
        // that waited for that thread to finish would wait for itself, and this would not end.
        receiver.changed.wait(lock, [&] { return receiver.returned; });
    }
    // The thread's last act lets its connection go, and the connection's process with it.
    while (platform::LiveProcesses() != processes)
        std::this_thread::yield();
    std::lock_guard lock(receiver.mutex);
    // With three copies of each list, one call means the remaining copies were dropped once the
    // release had been made.
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(request(&device, &ranges), velnor_sim::kNotConnected);
}
// Plugged under a name of 32 hexadecimal digits, as a host's driver finds its registry key from.
class PanelWithAHexInstance : public PanelOnTheMachine
{
protected:
    // Mixes lower-case and upper-case digits, so both have to be understood.
    std::u16string Instance() const override { return u"00112233445566778899aabbCCDDEEFF"; }
};

TEST_F(PanelWithAHexInstance, TheDeviceInformationHoldsTheBytesOfTheKeysTheDeviceIsRecordedUnder)
{
    Array<GUID> filter;
    Array<VariantFast> devices;
    ASSERT_EQ(layer->FindDevices(filter, devices), 0);
    ASSERT_EQ(devices.GetCount(), 1u);
    VariantBase found;
    found.Assign(*devices.GetAt(0));
    unsigned char record[QV::velnor::kDeviceInfoBytes];
    ASSERT_EQ(layer->GetDeviceInfo(&found, record), 0);
    // The VANTOR 8's hardware key, then the instance's.
    const std::vector<unsigned char> hardware = {0x01, 0x02, 0x03, 0x04, 0x09, 0x12, 0x00, 0x00,
                                                 0x01, 0x00, 0x00, 0x00, 0xDE, 0xCA, 0xFB, 0xAD};
    // Two digits of the instance name make one byte, in the order they are written: digits 20 and
    // 21, "aa", are byte 10 and land at record[162], since the instance's bytes begin at offset
    // 152.
    const std::vector<unsigned char> instance = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::vector<unsigned char>(record, record + 16), hardware);
    EXPECT_EQ(std::vector<unsigned char>(record + 152, record + 168), instance);
}

TEST_F(PanelOnTheMachine, AnInstanceNameThatIsNotThirtyTwoDigitsLeavesTheInstanceBytesZero)
{
    Array<GUID> filter;
    Array<VariantFast> devices;
    ASSERT_EQ(layer->FindDevices(filter, devices), 0);
    ASSERT_EQ(devices.GetCount(), 1u);
    unsigned char record[QV::velnor::kDeviceInfoBytes];
    // Filled beforehand with a value other than zero, so the sixteen zero bytes expected below
    // must have been written by the call and cannot be left over.
    std::fill(std::begin(record), std::end(record), 0xEE);
    VariantBase found;
    found.Assign(*devices.GetAt(0));
    ASSERT_EQ(layer->GetDeviceInfo(&found, record), 0);
    EXPECT_EQ(std::vector<unsigned char>(record + 152, record + 168), std::vector<unsigned char>(16, 0));
    EXPECT_EQ(record[0], 0x01) << "the hardware key is still read";
}
} // namespace
