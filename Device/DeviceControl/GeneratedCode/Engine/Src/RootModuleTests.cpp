/*
 * Tests how LRootModule passes values between a device, the parameter cache and a change callback.
 * The device side is a scripted communication object whose answers each test sets and whose log
 * shows what was sent, and in which order. Model joins it to a real cache and a change list, and
 * clears the log after Initialize so that a test sees just its own calls. ReceiveParamValues plays
 * the device reporting, SetParamValue the program writing. The last test runs both at once from
 * two threads.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"

#include "Device/DeviceControl/GeneratedCode/Engine/Src/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace QV;
using namespace engine_testing;

// A communication object without a library: answers as told and logs every call it gets.
class ScriptedModuleCommunication : public DeviceCommunication
{
public:
    LONG Connect(const VariantBase&) override
    {
        log.push_back("Connect");
        return connectResult;
    }
    LONG Disconnect() override
    {
        log.push_back("Disconnect");
        return 0;
    }
    // Reads leave no log line, so the expected logs do not show the version check. An ID other
    // than these two leaves the value as it was and still answers 0.
    LONG GetParamValue(const ParamDescriptor& descriptor, VariantFast& value) override
    {
        if (descriptor.ParamID == SpecialParamID::InterfaceVersion)
            value.SetUInt32(interfaceVersion);
        else if (descriptor.ParamID == SpecialParamID::SpecialDescriptor)
            value = specialDescriptor;
        return 0;
    }
    // Logs the ID but not the value. A negative setResult plays a device that refuses the write.
    LONG SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value) override
    {
        log.push_back("SetParamValue " + std::to_string(descriptor.ParamID));
        return setResult;
    }
    // Writes each range as its two numbers joined by a plus sign: a range of 1000 and 12 adds "
    // 1000+12".
    LONG RequestParamRanges(const ParamRangesT<VariantFast>& ranges) override
    {
        std::string line = "RequestParamRanges";
        for (ULONG i = 0; i < ranges.GetCount(); ++i)
            line += " " + std::to_string(ranges.GetAt(i).GetAt(0).GetInt32()) + "+" +
                    std::to_string(ranges.GetAt(i).GetAt(1).GetInt32());
        log.push_back(line);
        return 0;
    }
    LONG RequestParamValue(const ParamDescriptor& descriptor) override
    {
        log.push_back("RequestParamValue " + std::to_string(descriptor.ParamID) + " " +
                      std::to_string(descriptor.Descriptor.GetInt32()));
        return 0;
    }
    // Logged first, then passed on, so the base class still does its own part.
    void SetReceiving(bool on) override
    {
        log.push_back(on ? "SetReceiving on" : "SetReceiving off");
        DeviceCommunication::SetReceiving(on);
    }
    void OnReceiverReady() override { log.push_back("OnReceiverReady"); }
    bool PostLocalValue(LONGLONG value) override
    {
        log.push_back("PostLocalValue " + std::to_string(value));
        return true;
    }

    std::vector<std::string> log;
    LONG connectResult = 0;
    // SwitchDevice accepts 1; its test sets 2 to have the device refused.
    ULONG interfaceVersion = 1;
    // The 42 comes back in the log line "RequestParamValue -8 42", which shows that the value read
    // was used for the request.
    VariantFast specialDescriptor = Int(42);
    LONG setResult = 0;
};

// One reported value. The reason belongs to the whole report, so entries from the same report
// share it.
struct Change
{
    LONG id;
    VariantFast value;
    LONG reason;
};

// The user data must be the vector given to Initialize. Nothing is locked here, so the two-thread
// test relies on the root module making one report at a time.
LONG RecordChange(void* userData, const IArray<ParamValueT<VariantFast>>& changes, LONG reason)
{
    auto* seen = static_cast<std::vector<Change>*>(userData);
    for (ULONG i = 0; i < changes.GetCount(); ++i)
        seen->push_back({changes.GetAt(i)->ParamID, changes.GetAt(i)->Value, reason});
    return 0;
}

// Keeps the order of the entries, which the list case of ReceivedValues checks.
ParamValuesT<VariantFast> Received(std::initializer_list<std::pair<LONG, VariantFast>> entries)
{
    ParamValuesT<VariantFast> values;
    for (const auto& [id, value] : entries)
        values.Add(Id(id), value);
    return values;
}

// The connected root module that most tests start from, with First as its first ID.
struct Model
{
    RCPtr<ScriptedModuleCommunication> communication{new ScriptedModuleCommunication()};
    LParamCacheRCPtr cache{new LParamCache(ModelParamCount)};
    RCPtr<LRootModule> root = LRootModule::Create(LRootModule::Connected);
    std::vector<Change> changes;

    Model()
    {
        root->Initialize(RecordChange, &changes, cache, communication, First);
        communication->log.clear();
    }
    // Runs while the change list still exists; the root module holds a plain pointer to it.
    ~Model() { root->Shutdown(); }

    // Reads the cache slot directly, past the root module. It takes an offset, not an ID:
    // Cached(2) is the value of ID First + 2.
    VariantFast Cached(LONG offset)
    {
        VariantFast out;
        cache->GetValue(ParamDescriptorEx(offset), out);
        return out;
    }
};

TEST(RootModule, InitializeSeedsEveryDefaultWithoutReports)
{
    Model model;
    // One default is read by ID through the root module; the loop then compares each cache slot by
    // offset.
    EXPECT_EQ(model.root->GetParamValue(Id(First + 4)).GetDouble(), 44100.0);
    for (LONG offset = 0; offset < ModelParamCount; ++offset)
    {
        SCOPED_TRACE(offset);
        EXPECT_TRUE(model.Cached(offset).Equals(ModelParamDefault(offset)));
    }
    EXPECT_TRUE(model.changes.empty());
    // The cast gives the address of the receiver base, which is what the communication object
    // stores.
    EXPECT_EQ(model.communication->GetReceiver(), static_cast<DeviceCommunicationReceiver*>(model.root.Get()));
}

// Builds its own objects because Model clears the very log lines checked here.
TEST(RootModule, InitializeSwitchesReceivingOnThenSaysItIsReady)
{
    RCPtr<ScriptedModuleCommunication> communication(new ScriptedModuleCommunication());
    LParamCacheRCPtr cache(new LParamCache(ModelParamCount));
    auto root = LRootModule::Create(LRootModule::Connected);
    EXPECT_EQ(root->Initialize(nullptr, nullptr, cache, communication, 0), 0);
    EXPECT_EQ(communication->log, (std::vector<std::string>{"SetReceiving on", "OnReceiverReady"}));
    root->Shutdown();
    EXPECT_EQ(communication->log.back(), "SetReceiving off");
}

// The stored default at First + 2 is 256, so receiving 256 reports nothing while 512 gives one
// report.
TEST(RootModule, ReceivedValues)
{
    const struct
    {
        const char* name;
        ParamValuesT<VariantFast> values;
        std::vector<LONG> reportedIDs;
        LONG offset; // of the cache slot to check, or -1
        VariantFast cached;
    } cases[] = {
        {"a value equal to the stored one reports nothing", Received({{First + 2, Int(256)}}), {}, 2, Int(256)},
        {"a new value is stored and reported once", Received({{First + 2, Int(512)}}), {First + 2}, 2, Int(512)},
        {"a value past the model is reported, not stored", Received({{First + 12, Int(1)}}), {First + 12}, -1, {}},
        {"a special value is reported, not stored", Received({{-10, Int(1)}}), {-10}, -1, {}},
        {"a module-level special value is reported, not stored", Received({{-200, Int(1)}}), {-200}, -1, {}},
        {"each entry of a list in order",
         Received({{First + 4, Dbl(48000.0)}, {First + 9, Bool(true)}}),
         {First + 4, First + 9},
         4,
         Dbl(48000.0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, so that no stored value carries over into the next.
        Model model;
        EXPECT_EQ(model.root->ReceiveParamValues(c.values), 0);
        std::vector<LONG> reported;
        for (const Change& change : model.changes)
        {
            reported.push_back(change.id);
            EXPECT_EQ(change.reason, ParamChangeReason::Changed);
        }
        EXPECT_EQ(reported, c.reportedIDs);
        if (c.offset >= 0)
        {
            EXPECT_TRUE(model.Cached(c.offset).Equals(c.cached)) << Text(model.Cached(c.offset));
        }
        // What the device reported must not be written back to it.
        EXPECT_TRUE(model.communication->log.empty());
    }
}

TEST(RootModule, ValueOutsideTheModelIsNotReadable)
{
    Model model;
    model.root->ReceiveParamValues(Received({{First + 12, Int(1)}}));
    // Starts with a value, so the test for empty below proves that the failed read clears it.
    VariantFast out = Int(1);
    EXPECT_EQ(model.root->GetLocalParamValue(Id(First + 12), out), E_FAIL);
    EXPECT_TRUE(out.IsEmpty());
}

TEST(RootModule, MalformedEntryIsReportedAsIDMinusOneWithoutValue)
{
    Model model;
    ParamValuesT<VariantFast> values;
    // SetAt places a raw array in the list, without the ID and value form that Add gives an entry.
    values.SetAt(0, Arr({Int(5), Int(First)}));
    model.root->ReceiveParamValues(values);
    // Stops the test on a wrong count, because the next lines index the first change.
    ASSERT_EQ(model.changes.size(), 1u);
    EXPECT_EQ(model.changes[0].id, -1);
    EXPECT_TRUE(model.changes[0].value.IsEmpty());
}

TEST(RootModule, DeviceAvailableIsReported)
{
    Model model;
    model.root->ReceiveParamValues(Received({{SpecialParamID::Available, Bool(true)}}));
    ASSERT_EQ(model.changes.size(), 1u);
    EXPECT_EQ(model.changes[0].id, SpecialParamID::Available);
}

// The old device is disconnected in each case before the new one is tried. A positive connect
// answer such as 3 is a success and is passed on unchanged, while a wrong version is found only
// after connecting and ends in NotConnected without any request.
TEST(RootModule, SwitchDevice)
{
    const struct
    {
        const char* name;
        LONG connectResult;
        ULONG interfaceVersion;
        LONG result;
        UCHAR state;
        std::vector<std::string> log;
    } cases[] = {
        {"a failed connect requests nothing", -5, 1, -5, LRootModule::NotConnected, {"Disconnect", "Connect"}},
        {"another interface version is refused",
         0,
         2,
         E_INVALIDARG,
         LRootModule::NotConnected,
         {"Disconnect", "Connect"}},
        {"a connected device is asked for the model's values and the special value",
         3,
         1,
         3,
         LRootModule::Connected,
         {"Disconnect", "Connect", "RequestParamRanges 1000+12", "RequestParamValue -8 42"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Model model;
        model.communication->connectResult = c.connectResult;
        model.communication->interfaceVersion = c.interfaceVersion;
        // An empty device is enough: the scripted Connect ignores its argument.
        EXPECT_EQ(model.root->SwitchDevice(VariantBase()), c.result);
        EXPECT_EQ(model.root->GetState(), c.state);
        EXPECT_EQ(model.communication->log, c.log);
    }
}

TEST(RootModule, WriteIsStoredReportedAndSent)
{
    Model model;
    EXPECT_EQ(model.root->SetParamValue(Id(First + 2), Int(512), false), 0);
    EXPECT_EQ(model.Cached(2).GetInt32(), 512);
    ASSERT_EQ(model.changes.size(), 1u);
    EXPECT_EQ(model.changes[0].id, First + 2);
    EXPECT_EQ(model.communication->log.size(), 1u);
}

// The device holds 48000 and refuses 12345 with -3. Two reports follow, and the second carries
// 48000 again, so a listener that took over the first is put right.
TEST(RootModule, WriteTheDeviceRefusesLeavesTheDevicesValue)
{
    Model model;
    model.root->ReceiveParamValues(Received({{First + 4, Dbl(48000.0)}}));
    // Drops the report of the 48000 received above, so the indexes below count from the write.
    model.changes.clear();
    model.communication->setResult = -3;

    EXPECT_EQ(model.root->SetParamValue(Id(First + 4), Dbl(12345.0), false), -3);
    EXPECT_EQ(model.Cached(4).GetDouble(), 48000.0);
    ASSERT_EQ(model.changes.size(), 2u);
    EXPECT_EQ(model.changes[1].value.GetDouble(), 48000.0);
    EXPECT_EQ(model.root->GetParamValue(Id(First + 4)).GetDouble(), 48000.0);
}

// The three answers: 0 for a stored value, 1 for one equal to what is stored, -1 for an ID outside
// the model. Only the first write is reported.
TEST(RootModule, LocalOnlyWriteIsStoredButNotSent)
{
    Model model;
    EXPECT_EQ(model.root->SetParamValue(Id(First + 6), Int(3), true), 0);
    EXPECT_EQ(model.root->SetParamValue(Id(First + 6), Int(3), true), 1);
    EXPECT_EQ(model.root->SetParamValue(Id(First + 12), Int(3), true), -1);
    EXPECT_TRUE(model.communication->log.empty());
    EXPECT_EQ(model.changes.size(), 1u);
}

// First + 11 is the last ID of the model and First + 12 the first one past it. The refusal differs
// by state: E_FAIL when connected, -1 when not.
TEST(RootModule, LocalWritesByState)
{
    const struct
    {
        const char* name;
        UCHAR state;
        LONG id;
        LONG result;
        size_t deviceWrites;
    } cases[] = {
        {"connected: an own ID goes through its module to the device", LRootModule::Connected, First + 11, 0, 1},
        {"connected: an ID past the model has no module", LRootModule::Connected, First + 12, E_FAIL, 0},
        {"not connected: the value only goes to the cache", LRootModule::NotConnected, First + 11, 0, 0},
        {"not connected: an ID past the model is refused", LRootModule::NotConnected, First + 12, -1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<ScriptedModuleCommunication> communication(new ScriptedModuleCommunication());
        LParamCacheRCPtr cache(new LParamCache(ModelParamCount));
        // Model always starts connected, so the objects are made here with the state of the case.
        auto root = LRootModule::Create(c.state);
        root->Initialize(nullptr, nullptr, cache, communication, First);
        communication->log.clear();
        EXPECT_EQ(root->SetLocalParamValue(Id(c.id), Int(9)), c.result);
        EXPECT_EQ(communication->log.size(), c.deviceWrites);
        VariantFast out;
        // Only an accepted write is read back; a refused ID has no slot.
        if (c.result == 0)
        {
            EXPECT_EQ(root->GetLocalParamValue(Id(c.id), out), 0);
            EXPECT_EQ(out.GetInt32(), 9);
        }
        root->Shutdown();
    }
}

TEST(RootModule, LocalValueGoesToTheLayerOnly)
{
    Model model;
    EXPECT_EQ(model.root->SetLocalParamValue(Id(SpecialParamID::LocalValue), Int(77)), 0);
    // Comparing the whole log also proves that no SetParamValue reached the device.
    EXPECT_EQ(model.communication->log, std::vector<std::string>{"PostLocalValue 77"});
}

TEST(RootModule, NegativeIDsAreReadFromTheLayer)
{
    Model model;
    VariantFast out;
    EXPECT_EQ(model.root->GetLocalParamValue(Id(SpecialParamID::SpecialDescriptor), out), 0);
    EXPECT_EQ(out.GetInt32(), 42);
}

TEST(RootModule, SpecialWriteFromAModulePassesTheDevicesAnswer)
{
    Model model;
    // One success and one failure: both must come back unchanged, and the log count shows that
    // both writes were sent.
    for (LONG answer : {0, -7})
    {
        model.communication->setResult = answer;
        EXPECT_EQ(model.root->GetDevice()->GetAudioStatusModule()->SetParamValueLocal(Id(-200), Int(1), false), answer);
    }
    EXPECT_EQ(model.communication->log.size(), 2u);
}
} // namespace

namespace
{
// The two writers use separate number ranges, 1000 to 1199 for the device thread and 1 to 200 for
// this one, so a value tells which thread wrote it.
TEST(RootModule, DeviceReportsAndWritesFromTwoThreadsEachReportWholly)
{
    Model model;
    std::thread device([&model] {
        for (LONG k = 0; k < 200; ++k)
            model.root->ReceiveParamValues(Received({{First + 2, Int(1000 + k)}, {First + 9, Bool(k % 2 == 0)}}));
    });
    for (LONG k = 0; k < 200; ++k)
        model.root->SetParamValue(Id(First + 11), Int(k + 1), false);
    // Has to come before the changes are read, as the other thread adds to them until it ends.
    device.join();

    // Every report names the value its own thread wrote: the change list was never shared.
    for (const Change& change : model.changes)
    {
        // The values of First + 9 are booleans and do not fall into either range.
        if (change.id != First + 9)
        {
            // Checks both directions at once: a value from 1000 up must belong to First + 2, and a
            // smaller one must not.
            EXPECT_EQ(change.value.GetInt32() >= 1000, change.id == First + 2);
        }
    }
    // The last writes win: 1000 + 199 on the device thread, 199 + 1 on this one.
    EXPECT_EQ(model.Cached(2).GetInt32(), 1199);
    EXPECT_EQ(model.Cached(11).GetInt32(), 200);
}
} // namespace
