/*
 * Runs the driver object against a FakeWorld of made-up devices, registry and client library, and
 * compares what it reports with what that world recorded. Discovery happens while the object is
 * constructed, so a test arranges its devices first, then makes the object, then asks. Checks on
 * closed handles, released bindings and disconnected callbacks come after the object's scope has
 * ended or after ReleaseNotification. The driver's name and the library paths are cached for the
 * whole module, so the tests that depend on them empty the caches first.
 */
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace
{
using namespace asiolink;
using namespace asiolink::test;

// One row of the discovery table: how to arrange the world, and what the object must then report.
// The master, channel, buffer size and slot expectations are compared only when initialised is
// true; in failing rows those numbers are not checked.
struct DiscoveryCase
{
    const char* name;
    std::function<void(FakeWorld&)> arrange;
    bool initialised;
    // Counts the slots that were given a device, including those whose device could not be opened
    // or used, so it can exceed the size of slotsInUse.
    ULONG deviceCount;
    ULONG master;
    ULONG inputs;
    ULONG outputs;
    ULONG bufferSize;
    std::vector<ULONG> slotsInUse;
    size_t connected; // devices given the device-change callback
};

// A device added without changes contributes 8 inputs, 8 outputs and a buffer size of 256, and the
// rows change just what they are about.
const DiscoveryCase kDiscoveryCases[] = {
    {"one device", [](FakeWorld& w) { w.Add(1); }, true, 1, 0, 8, 8, 256, {0}, 1},
    {"a device without an Instances key is skipped and the next takes its slot",
     [](FakeWorld& w) {
         w.Add(1, false);
         w.Add(2).inputs = 4;
     },
     true, 1, 0, 4, 8, 256, {0}, 1},
    {"slot 0 fails to open while slots 1 and 2 open: the master is slot 2",
     [](FakeWorld& w) {
         // The device that fails to open still occupies slot 0, so the count is 3 while the
         // channels come from two devices: 8 + 8 = 16 each way.
         w.Add(1).opens = false;
         w.Add(2);
         w.Add(3);
     },
     true, 3, 2, 16, 16, 256, {1, 2}, 3},
    {"a device with no channels is closed and gets no callback",
     [](FakeWorld& w) {
         auto& silent = w.Add(1);
         silent.inputs = silent.outputs = 0;
         w.Add(2);
     },
     true, 2, 1, 8, 8, 256, {1}, 1},
    {"4 and 8 inputs are joined in slot order",
     [](FakeWorld& w) {
         // The inputs add up to 4 + 8 = 12, and the untouched outputs to 8 + 8 = 16.
         w.Add(1).inputs = 4;
         w.Add(2).inputs = 8;
     },
     true, 2, 0, 12, 16, 256, {0, 1}, 2},
    {"the larger buffer size of two devices is the common one",
     [](FakeWorld& w) {
         w.Add(1).bufferSize = 256;
         w.Add(2).bufferSize = 512;
     },
     true, 2, 0, 16, 16, 512, {0, 1}, 2},
    {"a refused rate leaves the object not initialised",
     [](FakeWorld& w) {
         // Both devices are connected before the refusal ends discovery, so two callbacks are
         // expected although the object is not initialised.
         w.Add(1);
         w.Add(2).refusesRate = true;
     },
     false, 2, 0, 0, 0, 0, {0}, 2},
    {"a driver whose version record is empty leaves the object not initialised",
     [](FakeWorld& w) { w.Add(1).versionMajor = 0; }, false, 1, 0, 0, 0, 256, {}, 1},
    {"more than four usable devices fill four slots",
     [](FakeWorld& w) {
         // Six devices are offered and four are taken, giving 4 * 2 = 8 inputs and 4 * 8 = 32
         // outputs.
         for (std::uint8_t i = 1; i <= 6; ++i)
             w.Add(i).inputs = 2;
     },
     true, 4, 0, 8, 32, 256, {0, 1, 2, 3}, 4},
    {"a device with more channels than a buffer table holds is left out",
     [](FakeWorld& w) {
         // The device left out keeps slot 0 and is counted, so the second device is master from
         // slot 1 and all the channels are its own.
         w.Add(1).inputs = 33;
         w.Add(2);
     },
     true, 2, 1, 8, 8, 256, {1}, 1},
    {"no device listed", [](FakeWorld&) {}, false, 0, 0, 0, 0, 0, {}, 0},
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase>
{
};

TEST_P(Discovery, FindsJoinsAndChoosesTheMasterAsListed)
{
    const DiscoveryCase& c = GetParam();
    FakeWorld world;
    // Must come before the object is made, since the constructor reads the world once to discover
    // devices.
    c.arrange(world);
    {
        Made asio(world);
        EXPECT_EQ(asio->IsInitialised(), c.initialised);
        EXPECT_EQ(asio->DeviceCount(), c.deviceCount);
        EXPECT_EQ(world.libraries.state.connected.size(), c.connected);
        if (c.initialised)
        {
            EXPECT_EQ(asio->MasterIndex(), c.master);
            EXPECT_EQ(asio->TotalInputs(), c.inputs);
            EXPECT_EQ(asio->TotalOutputs(), c.outputs);
            EXPECT_EQ(asio->CommonBufferSize(), c.bufferSize);
            // Collected in ascending slot order, so the rows must list their slots in that order
            // too.
            std::vector<ULONG> inUse;
            for (ULONG s = 0; s < kSlotCount; ++s)
                if (asio->Slot(s).inUse)
                    inUse.push_back(s);
            EXPECT_EQ(inUse, c.slotsInUse);
        }
        char text[kErrorTextBytes];
        // The error text is read after init has answered, and a successful init must leave an
        // empty string in the host's buffer.
        EXPECT_EQ(asio->init(nullptr), c.initialised ? ASIOTrue : ASIOFalse);
        asio->getErrorMessage(text);
        EXPECT_STREQ(text, c.initialised ? "" : "No hardware was found.");
    }
    // The inner scope has destroyed the object by now, so a handle still open, a handle closed
    // wrongly or a library still bound would show here, for failed discoveries as well.
    EXPECT_EQ(world.filters.OpenHandles(), 0u);
    EXPECT_EQ(world.filters.badCloses, 0);
    EXPECT_EQ(world.libraries.state.bindings, 0);
}

// Test names may hold only letters, digits and underscores, so the row's index is used instead of
// its descriptive text.
INSTANTIATE_TEST_SUITE_P(Asiolink, Discovery, ::testing::ValuesIn(kDiscoveryCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Discovery, InputsMapToDevicesAndChannelsInSlotOrder)
{
    FakeWorld world;
    world.Add(1).inputs = 4;
    world.Add(2).inputs = 8;
    Made asio(world);
    // Channel 3 is the last of slot 0; channel 4 becomes channel 0 of slot 1, and channel 11 its
    // channel 7.
    for (ULONG ch = 0; ch < 12; ++ch)
    {
        const ChannelMapEntry& e = asio->InputMap(ch);
        EXPECT_EQ(e.slot, ch < 4 ? 0u : 1u) << ch;
        EXPECT_EQ(e.channel, ch < 4 ? ch : ch - 4) << ch;
    }
}

TEST(Discovery, EveryDeviceInUseIsSetToTheMastersRateAndGivenTheNotificationEvent)
{
    FakeWorld world;
    // Slot 0 is the master, so its 96000 is taken over and the second device's 44100 must give
    // way.
    world.Add(1).rate = 96000;
    world.Add(2).rate = 44100;
    Made asio(world);
    ASSERT_TRUE(asio->IsInitialised());
    EXPECT_EQ(asio->CurrentSampleRate(), 96000.0);
    auto rates = world.filters.Requests(control::device_control::kSampleRate);
    ASSERT_EQ(rates.size(), 2u);
    for (auto& r : rates)
    {
        ULONG rate;
        // Copied out of the request's bytes because they carry no alignment guarantee for a ULONG.
        std::memcpy(&rate, r.data.data(), 4);
        EXPECT_EQ(rate, 96000u);
    }
    auto registrations = world.filters.Requests(control::device_control::kRegisterNotification);
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].data.size(), 8u);
}

TEST(Discovery, DevicesAreClosedAndTheEventReleasedWhenTheObjectGoes)
{
    FakeWorld world;
    world.Add(1);
    world.Add(2);
    {
        Made asio(world);
        ASSERT_TRUE(asio->IsInitialised());
        EXPECT_EQ(world.filters.OpenHandles(), 2u);
    }
    EXPECT_EQ(world.filters.Requests(control::device_control::kReleaseNotification).size(), 2u);
    EXPECT_EQ(world.filters.closes, 2);
    EXPECT_EQ(world.libraries.state.disconnected.size(), 2u);
}

TEST(Created, WithNoDeviceAndNoLibraryInitFailsWithItsText)
{
    FakeWorld world;
    world.libraries.state.present = false;
    {
        Made asio(world);
        EXPECT_FALSE(asio->IsInitialised());
        EXPECT_EQ(asio->init(nullptr), ASIOFalse);
        // Starts non-empty so that a call that writes nothing cannot pass for one that does.
        char text[kErrorTextBytes] = "x";
        asio->getErrorMessage(text);
        EXPECT_STREQ(text, "No hardware was found.");
        EXPECT_EQ(asio->getDriverVersion(), 0);
        // A null buffer must be tolerated by both calls; the test passes by surviving them.
        asio->getErrorMessage(nullptr);
        asio->getDriverName(nullptr);
    }
    EXPECT_EQ(world.filters.opens, 0);
    EXPECT_EQ(world.libraries.state.bindings, 0);
    EXPECT_EQ(ObjectCount(), 0);
}

TEST(Version, IsTheBuildOfTheMastersVersionRecord)
{
    FakeWorld world;
    world.Add(1).build = 4321;
    Made asio(world);
    EXPECT_EQ(asio->getDriverVersion(), 4321);
}

TEST(Version, IsZeroOnceTheMastersHandleHasClosed)
{
    FakeWorld world;
    world.Add(1);
    Made asio(world);
    asio->ReleaseNotification();
    EXPECT_EQ(asio->getDriverVersion(), 0);
    EXPECT_EQ(world.filters.OpenHandles(), 0u);
    // The version has to be answered without sending a request on the handle that was just closed.
    EXPECT_EQ(world.filters.requestsOnClosedHandles, 0);
}

TEST(DriverName, IsLookedUpUntilFoundThenKeptForTheModule)
{
    ResetAsiolinkCachesForTests();
    FakeWorld world;
    char name[kDriverNameBytes] = "x";
    {
        Made asio(world);
        asio->getDriverName(name);
        // Nothing is registered yet, so the name is empty, and this miss must not be cached or the
        // next lookup would not find ABCD.
        EXPECT_STREQ(name, "");
        world.registry.SetText(true, kPackageKey, "DriverName", "ABCD");
        asio->getDriverName(name);
        EXPECT_STREQ(name, "ABCD ASIO");
        world.registry.SetText(true, kPackageKey, "DriverName", "Other");
        asio->getDriverName(name);
        // The registry now says Other, but the first name found stays in force.
        EXPECT_STREQ(name, "ABCD ASIO");
    }
    // A second object, made after the first is gone, still gets the old name: the cache belongs to
    // the module and not to the object.
    Made again(world);
    again->getDriverName(name);
    EXPECT_STREQ(name, "ABCD ASIO");
}

// The package's values, with the first lookup of "DriverName" held until a second one comes or a
// short grace has passed: two lookups at once show in the count.
class HeldNameRegistry final : public PackageRegistry
{
public:
    FakeRegistry values;

    LONG QueryValue(const char* keyPath, bool view32, const char* name, char* data, DWORD* bytes) override
    {
        if (std::string(name) == "DriverName")
        {
            std::unique_lock g(mLock);
            ++nameLookups;
            mChanged.notify_all();
            // The wait gives up the lock, so a second lookup can enter and raise the count to 2.
            // When the driver serialises its lookups none comes, and the first goes on after 200
            // ms with the count at 1.
            if (nameLookups == 1)
                mChanged.wait_for(g, std::chrono::milliseconds(200), [&] { return nameLookups > 1; });
        }
        // Reached with the lock already released, so the lock guards the count and not the values.
        return values.QueryValue(keyPath, view32, name, data, bytes);
    }

    int nameLookups = 0;

private:
    std::mutex mLock;
    std::condition_variable mChanged;
};

TEST(DriverName, ObjectsAskedOnTwoThreadsAtOnceLookItUpOnce)
{
    ResetAsiolinkCachesForTests();
    FakeWorld world;
    world.Add(1);
    // Declared before the objects and released after them, as the environment they are given holds
    // a pointer to it.
    HeldNameRegistry registry;
    registry.values.SetText(true, kPackageKey, "DriverName", "ABCD");
    Environment environment = world.Env();
    environment.registry = &registry;
    BrevikASIO* objects[2] = {new BrevikASIO(nullptr, environment), new BrevikASIO(nullptr, environment)};
    char names[2][kDriverNameBytes] = {};
    std::thread asking[2];
    for (int i = 0; i < 2; ++i)
    {
        objects[i]->NonDelegatingAddRef();
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        asking[i] = std::thread([&, i] { objects[i]->getDriverName(names[i]); });
    }
    for (int i = 0; i < 2; ++i)
    {
        // Joining first makes the name safe to read and ensures the object is not released while
        // its thread is still inside it.
        asking[i].join();
        EXPECT_STREQ(names[i], "ABCD ASIO");
        objects[i]->NonDelegatingRelease();
    }
    EXPECT_EQ(registry.nameLookups, 1);
}

TEST(Interface, HostsGetIAsioByThePackageGuidAndAggregationDelegates)
{
    FakeWorld world;
    Made asio(world);
    void* pointer = nullptr;
    ASSERT_EQ(asio->NonDelegatingQueryInterface(kPackageClsid, &pointer), S_OK);
    auto* driver = static_cast<IASIO*>(pointer);
    EXPECT_EQ(driver->QueryInterface(IID_IClassFactory, &pointer), E_NOINTERFACE);
    // The pointer held the driver from the query before, so null here proves that a refused query
    // clears it.
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(driver->QueryInterface(kPackageClsid, nullptr), E_POINTER);
    // Gives back the reference taken by the first query; the remaining one keeps the object alive
    // until the test ends.
    EXPECT_EQ(driver->Release(), 1u);
}
} // namespace

namespace
{
using namespace asiolink;
using namespace asiolink::test;

TEST(ClientLibrary, IsTheRegistrysPathElseTheOneBesideThisModuleAndNeverTheHostsFolder)
{
    // The registry's path is kept for the module's life: start as a fresh load does.
    ResetAsiolinkCachesForTests();
    // The registry view that matches the build: the 32-bit one when pointers are four bytes wide,
    // otherwise the 64-bit one.
    constexpr bool kNative32 = sizeof(void*) == 4;
    const std::string server =
        "Software\\Classes\\CLSID\\{cbd765d0-3e45-4fce-807f-207e980055d5}\\InprocServer32";
    FakeWorld world;
    {
        Made asio(world);
        EXPECT_EQ(world.libraries.state.paths, std::vector<std::string>(kSlotCount, ""))
            << "nothing registered: no library at all";
    }
    // The fake keeps adding to the list, so it is emptied before each new object to leave just
    // that object's four paths.
    world.libraries.state.paths.clear();
    world.registry.SetText(kNative32, server, "", "C:\\Drivers\\Asiolink.dll");
    {
        Made asio(world);
        EXPECT_EQ(world.libraries.state.paths, std::vector<std::string>(kSlotCount, "C:\\Drivers\\Velnor.dll"));
    }
    world.libraries.state.paths.clear();
    // The server path set above stays registered, so this also shows that the package's own key
    // wins over the module's folder, and that the earlier fallback was not kept.
    world.registry.SetText(kNative32, kPackageKey, "SoftwarePath", "C:\\Quenmark");
    world.registry.SetText(kNative32, kPackageKey, "DeviceInterfaceLib", "Velnor.dll");
    {
        Made asio(world);
        EXPECT_EQ(world.libraries.state.paths, std::vector<std::string>(kSlotCount, "C:\\Quenmark\\Velnor.dll"));
    }
}
} // namespace

namespace
{
using namespace asiolink;
using namespace asiolink::test;

TEST(DeviceChange, ADeviceMissingAtDiscoveryIsReopenedWhenReportedAttached)
{
    FakeWorld world;
    // The reference is used again after the next Add, so it relies on the world not moving its
    // devices when one is added.
    FakeDevice& late = world.Add(1);
    late.opens = false;
    world.Add(2);
    Made asio(world);
    ASSERT_TRUE(asio->IsInitialised());
    ASSERT_FALSE(asio->Slot(0).inUse);
    late.opens = true;
    world.libraries.state.Report(0, false);
    EXPECT_FALSE(asio->Slot(0).inUse) << "detached";
    world.libraries.state.Report(1, true);
    // Still the single open from discovery: a report for a slot in use must not open its device a
    // second time.
    EXPECT_EQ(world.filters.opens, 1) << "slot 1 is in use already";
    world.libraries.state.Report(0, true);
    EXPECT_TRUE(asio->Slot(0).inUse);
    EXPECT_EQ(world.filters.OpenHandles(), 2u);
    // The totals are recomputed on the return: 8 from the device in slot 1 plus 8 from the one
    // just reopened.
    EXPECT_EQ(asio->TotalInputs(), 16u) << "the returning device's channels count again";
    EXPECT_EQ(asio->TotalOutputs(), 16u);
}

TEST(DeviceChange, ReportsAfterTheObjectClosedAreIgnored)
{
    FakeWorld world;
    world.Add(1).opens = false;
    world.Add(2);
    Made asio(world);
    // Closing comes before the report, so the late callback finds an object that must no longer
    // open anything.
    asio->ReleaseNotification();
    world.filters.devices.begin()->second.opens = true;
    world.libraries.state.Report(0, true);
    EXPECT_FALSE(asio->Slot(0).inUse);
    EXPECT_EQ(world.filters.OpenHandles(), 0u);
}
} // namespace
