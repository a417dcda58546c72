/*
 * Checks how the library path is found and how the binding forwards calls and lets the library go.
 * The path tests compare plain strings and write test values into both registry views. The
 * forwarding tests drive the binding against a recording library and run one shared table of calls
 * three ways: with no library, with a full one and with one that lacks an export. The lifetime
 * tests hook the recording library's release and unload and drop instances one at a time. Several
 * tests expect fresh counts and default results, so they need the recording library to have been
 * unloaded since the test before.
 */
#include "Device/DeviceControl/Communication/VelnorInterface.h"

#include "Device/DeviceControl/Communication/CommunicationTestSupport.h"
#include "Platform/Win32/Registry.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace QV;
using namespace communication_testing;

// The key is cleared before each test as well as after, so values left by a run that broke off do
// not reach the next one.
class VelnorInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override { ForgetPackageKey(); }
    void TearDown() override { ForgetPackageKey(); }
};

// A missing value and an empty one are separate cases, which is why both fields are optional.
struct LocationCase
{
    const char* name;
    std::optional<std::u16string> softwarePath;
    std::optional<std::u16string> libraryName;
    std::u16string expected;
};

TEST(LibraryPath, IsTheFolderAndFileWhenBothValuesAreThereElseBesideTheProgram)
{
    // Only the first row gives a path. Every other row expects the empty string, which sends the
    // constructor to the program's own folder.
    const LocationCase cases[] = {
        {"both values", u"C:\\Program Files\\Quenmark", u"Velnor.dll", u"C:\\Program Files\\Quenmark\\Velnor.dll"},
        {"no file name", u"C:\\Program Files\\Quenmark", std::nullopt, u""},
        {"no folder", std::nullopt, u"Velnor.dll", u""},
        {"neither", std::nullopt, std::nullopt, u""},
        {"empty folder", u"", u"Velnor.dll", u""},
        {"empty file name", u"C:\\Quenmark", u"", u""},
    };
    for (const LocationCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResolveLibraryPath({c.softwarePath, c.libraryName}), c.expected);
    }
}

TEST_F(VelnorInterfaceTest, TheLocationIsReadFromThePackageKeyOfThe32BitView)
{
    EXPECT_FALSE(ReadLibraryLocation().softwarePath);

    const platform::RegistryView view64(platform::Bitness::Bits64);
    // Both values are complete in the 64-bit view, so the empty path expected next shows that this
    // view is not consulted.
    view64.SetString(kPackageKey, u"SoftwarePath", u"C:\\Wide");
    view64.SetString(kPackageKey, u"DeviceInterfaceLib", u"Wide.dll");
    EXPECT_EQ(ResolveLibraryPath(ReadLibraryLocation()), u"");

    const platform::RegistryView view32(platform::Bitness::Bits32);
    view32.SetString(kPackageKey, u"SoftwarePath", u"C:\\Narrow");
    // The folder alone is not enough; the path appears once the file name is there too.
    EXPECT_EQ(ResolveLibraryPath(ReadLibraryLocation()), u"");
    view32.SetString(kPackageKey, u"DeviceInterfaceLib", u"Narrow.dll");
    EXPECT_EQ(ResolveLibraryPath(ReadLibraryLocation()), u"C:\\Narrow\\Narrow.dll");
}

TEST_F(VelnorInterfaceTest, AValueThatIsNoStringNamesNothingAndNoKeyStaysOpen)
{
    // Compared again at the end: the reads in between must close every key they open, including
    // when a value has the wrong type.
    const size_t openBefore = win32::OpenRegistryKeyCount();
    const platform::RegistryView view32(platform::Bitness::Bits32);
    // A number under a string's name fails the type filter and comes back as missing, while the
    // file name beside it is still read.
    view32.SetDword(kPackageKey, u"SoftwarePath", 7);
    view32.SetString(kPackageKey, u"DeviceInterfaceLib", u"Narrow.dll");
    const LibraryLocation location = ReadLibraryLocation();
    EXPECT_FALSE(location.softwarePath);
    EXPECT_EQ(location.libraryName, u"Narrow.dll");
    EXPECT_EQ(ResolveLibraryPath(location), u"");

    // A long folder is read whole.
    const std::u16string folder = u"C:\\" + std::u16string(300, u'f');
    // The folder has 3 + 300 = 303 characters, more than MAX_PATH, which shows that the buffer
    // follows the value's size rather than a fixed limit.
    view32.SetString(kPackageKey, u"SoftwarePath", folder);
    EXPECT_EQ(ReadLibraryLocation().softwarePath, folder);
    EXPECT_EQ(win32::OpenRegistryKeyCount(), openBefore);
}

TEST(LibraryPath, BesideTheProgramIsTheProgramsFolderWithTheLibraryName)
{
    WCHAR program[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
    std::u16string folder(program, length);
    // Adding 1 keeps the backslash, so the file name can be appended directly.
    folder.resize(folder.rfind(u'\\') + 1);
    EXPECT_EQ(LibraryPathBesideProgram(), folder + u"Velnor.dll");
}

// Every method, called with recognisable arguments; the export's index in resolution order.
struct Call
{
    const char* name;
    // Indexes both calls and results in the recording library's state. Two rows may share an index
    // when two methods use one export.
    int exportIndex;
    // Returns LONG, so IsDeviceConnected, which answers a bool, is not in the table and is checked
    // separately.
    std::function<LONG(VelnorInterface&)> call;
};

// These objects live for the whole run so that their addresses can be compared with what the
// library recorded; their contents do not matter.
const VariantBase kDevice;
const GUID kFilter[2] = {};
VariantFast gOut;
ParamRangesT<VariantFast> gRanges;
ParamDescriptorsT<VariantFast> gDescriptors;
ParamValuesT<VariantFast> gValues;
ParamDescriptorT<VariantFast> gDescriptor;
unsigned char gRecord[velnor::kDeviceInfoBytes];

// The recording library only stores this address, so the body stays empty.
void NoCallback(void*, const void*, const VariantFast*) {}

// Index 6 appears twice, for the list and the single descriptor. Index 13 is left out for its bool
// answer, and 16 because only the destructor calls it.
std::vector<Call> AllCalls()
{
    return {
        {"FindDevices", 0, [](VelnorInterface& v) { return v.FindDevices(kFilter, 2, &gOut); }},
        {"FindRemoteDevices", 1,
         [](VelnorInterface& v) { return v.FindRemoteDevices(kFilter, 2, &gOut, 1, 2, 3, 4, 5, 6); }},
        {"ConnectDevice", 2, [](VelnorInterface& v) { return v.ConnectDevice(&kDevice, NoCallback, &gOut); }},
        {"GetLocalIPAddresses", 3,
         [](VelnorInterface& v)
         {
             // Set to 0 because the recording library reads both numbers.
             ULONG a = 0, b = 0;
             return v.GetLocalIPAddresses(7, 8, &a, &b);
         }},
        {"GetLocalNetworkDevices", 4, [](VelnorInterface& v) { return v.GetLocalNetworkDevices(kFilter, 2, &gOut); }},
        {"RequestParamRanges", 5, [](VelnorInterface& v) { return v.RequestParamRanges(&kDevice, &gRanges); }},
        {"RequestParamValues", 6, [](VelnorInterface& v) { return v.RequestParamValues(&kDevice, &gDescriptors); }},
        {"RequestParamValue", 6, [](VelnorInterface& v) { return v.RequestParamValue(&kDevice, gDescriptor); }},
        {"GetParamRanges", 7, [](VelnorInterface& v) { return v.GetParamRanges(&kDevice, 3, 4); }},
        {"GetParamValues", 8, [](VelnorInterface& v) { return v.GetParamValues(&kDevice, 3, 4); }},
        {"GetParamValue", 9, [](VelnorInterface& v) { return v.GetParamValue(&kDevice, &gDescriptor, &gOut); }},
        {"SetParamValue", 10, [](VelnorInterface& v) { return v.SetParamValue(&kDevice, &gDescriptor, &gOut); }},
        {"SetParamValues", 11, [](VelnorInterface& v) { return v.SetParamValues(&kDevice, &gValues); }},
        {"DisconnectDevice", 12, [](VelnorInterface& v) { return v.DisconnectDevice(&kDevice); }},
        {"GetDeviceInfo", 14, [](VelnorInterface& v) { return v.GetDeviceInfo(&kDevice, gRecord, 0); }},
        {"GetLocalNetworkDeviceInfo", 15, [](VelnorInterface& v) { return v.GetLocalNetworkDeviceInfo(1, 2, 3); }},
    };
}

TEST_F(VelnorInterfaceTest, WithoutALibraryEveryMethodAnswersMinusOne)
{
    // Nothing named by the registry, and no library beside the test program.
    for (const WCHAR* path : {static_cast<const WCHAR*>(nullptr), u"/nonexistent/Velnor.dll"})
    {
        // The null path takes the fallback beside the program and the other names a file that is
        // not there; both must end in the same unloaded state.
        VelnorInterface binding(path);
        EXPECT_FALSE(binding.IsLoaded());
        for (const Call& c : AllCalls())
        {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.call(binding), -1);
        }
        // A -1 would make no sense as a bool, so the missing library has to show as not connected.
        EXPECT_FALSE(binding.IsDeviceConnected(&kDevice, 1, 500));
    }
}

TEST_F(VelnorInterfaceTest, EveryResultIsPassedThroughFromItsOwnExport)
{
    FakeLibrary fake;
    ASSERT_TRUE(fake.IsLoaded());
    VelnorInterface binding(Wide(FAKE_VELNOR).c_str());
    ASSERT_TRUE(binding.IsLoaded());
    for (const Call& c : AllCalls())
    {
        SCOPED_TRACE(c.name);
        // Taken before each call because two rows raise the count at index 6; a fixed expectation
        // of 1 would fail on the second.
        const int before = fake.State().calls[c.exportIndex];
        // A value of its own for each export, such as -1006 for index 6, differs from both the
        // default 106 and the binding's own -1, so neither can pass for it.
        fake.State().results[c.exportIndex] = -(1000 + c.exportIndex);
        EXPECT_EQ(c.call(binding), -(1000 + c.exportIndex));
        EXPECT_EQ(fake.State().calls[c.exportIndex], before + 1);
    }
    // Index 13 is the connection check, where 0 is the answer for connected and 1 stands for any
    // other.
    fake.State().results[13] = 0;
    EXPECT_TRUE(binding.IsDeviceConnected(&kDevice, 1, 500));
    EXPECT_EQ(fake.State().lastValues[0], 1);
    EXPECT_EQ(fake.State().lastValues[1], 500);
    fake.State().results[13] = 1;
    EXPECT_FALSE(binding.IsDeviceConnected(&kDevice, 1, 500));
}

TEST_F(VelnorInterfaceTest, ArgumentsReachTheLibraryInTheirOrder)
{
    FakeLibrary fake;
    VelnorInterface binding(Wide(FAKE_VELNOR).c_str());
    binding.FindRemoteDevices(kFilter, 2, &gOut, 1, 2, 3, 4, 5, 6);
    // Slot 0 holds the filter address, slot 1 the count 2, slot 2 the mode 1, and slots 3 to 7 the
    // values 2 to 6. The values after the count all differ, so two swapped arguments would show.
    const intptr_t expected[] = {reinterpret_cast<intptr_t>(kFilter), 2, 1, 2, 3, 4, 5, 6};
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(fake.State().lastValues[i], expected[i]) << i;
    EXPECT_EQ(fake.State().lastArgument, &gOut);

    binding.GetDeviceInfo(&kDevice, gRecord, 0);
    EXPECT_EQ(fake.State().lastDevice, &kDevice);
    EXPECT_EQ(fake.State().lastArgument, gRecord);

    binding.ConnectDevice(&kDevice, NoCallback, &gOut);
    // Both sides are cast to a plain pointer to compare the function's address.
    EXPECT_EQ(reinterpret_cast<void*>(fake.State().callback), reinterpret_cast<void*>(&NoCallback));
    EXPECT_EQ(fake.State().callbackContext, &gOut);
}

TEST_F(VelnorInterfaceTest, OneDescriptorGoesThroughTheListExport)
{
    FakeLibrary fake;
    VelnorInterface binding(Wide(FAKE_VELNOR).c_str());
    ParamDescriptorT<VariantFast> descriptor;
    descriptor.ParamID = 7;
    // 106 is the default result of index 6, the list export. This and the count of 1 below hold
    // only on a freshly loaded library.
    EXPECT_EQ(binding.RequestParamValue(&kDevice, descriptor), 106);
    EXPECT_EQ(fake.State().calls[6], 1);
    EXPECT_EQ(fake.State().lastDevice, &kDevice);
}

TEST_F(VelnorInterfaceTest, ALibraryWithoutOneExportStillServesTheOthers)
{
    // Both the fake and the binding have to name this other build, so that they share one loaded
    // copy.
    FakeLibrary fake(FAKE_VELNOR_WITHOUT_NETWORK_INFO);
    VelnorInterface binding(Wide(FAKE_VELNOR_WITHOUT_NETWORK_INFO).c_str());
    ASSERT_TRUE(binding.IsLoaded());
    for (const Call& c : AllCalls())
    {
        SCOPED_TRACE(c.name);
        // Index 15 is the export left out. The rest still answer their defaults, such as 114 for
        // index 14, so one null slot does not disturb its neighbours.
        EXPECT_EQ(c.call(binding), c.exportIndex == 15 ? -1 : 100 + c.exportIndex);
    }
}

struct ReleaseLog
{
    int releaseAll = 0;
    int unloads = 0;
    // Static, so that it fits the plain function pointer of the hook; the log arrives as the
    // context.
    static void OnReleaseAll(void* log) { ++static_cast<ReleaseLog*>(log)->releaseAll; }
    static void OnUnload(void* log) { ++static_cast<ReleaseLog*>(log)->unloads; }
};

// Hooks the log into the library that the instances hold; the look itself is given back at once.
void WatchRelease(ReleaseLog& log)
{
    // Loading again returns the copy already in memory. An instance must hold the library before
    // this runs, or the FreeLibrary below would unload it and the hooks would be lost.
    HMODULE module = LoadLibraryW(Wide(FAKE_VELNOR).c_str());
    // A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_NE(module, nullptr);
    auto state = reinterpret_cast<fake_velnor::StateFn>(GetProcAddress(module, "FakeVelnor_State"))();
    state->onReleaseAll = ReleaseLog::OnReleaseAll;
    state->onUnload = ReleaseLog::OnUnload;
    state->hookContext = &log;
    FreeLibrary(module);
}

TEST_F(VelnorInterfaceTest, TwoInstancesShareOneLoadAndTheLastReleasesOnce)
{
    // Declared before the instances so that it is destroyed after them: the hooks write to it
    // while the last one goes.
    ReleaseLog log;
    auto first = std::make_unique<VelnorInterface>(Wide(FAKE_VELNOR).c_str());
    auto second = std::make_unique<VelnorInterface>(Wide(FAKE_VELNOR).c_str());
    // An absolute number, so no instance from another test may still be alive.
    EXPECT_EQ(VelnorInterface::GetInstanceCount(), 2);
    WatchRelease(log);
    EXPECT_EQ(first->DisconnectDevice(&kDevice), 112);
    EXPECT_EQ(second->DisconnectDevice(&kDevice), 112);

    // The loaded count falls from 2 to 1, so this instance skips the release call and gives back
    // only its own load.
    first.reset();
    EXPECT_EQ(log.releaseAll, 0);
    EXPECT_EQ(log.unloads, 0);
    // The second still answers from the one loaded copy.
    EXPECT_EQ(second->DisconnectDevice(&kDevice), 112);
    // Now the count was 1 before the subtraction: the release call runs first, then the last
    // FreeLibrary unloads the copy and fires the other hook.
    second.reset();
    EXPECT_EQ(log.releaseAll, 1);
    EXPECT_EQ(log.unloads, 1);
    EXPECT_EQ(VelnorInterface::GetInstanceCount(), 0);
}

TEST_F(VelnorInterfaceTest, TheLastInstanceHoldingTheLibraryReleasesItThoughAnUnloadedOneRemains)
{
    ReleaseLog log;
    auto loaded = std::make_unique<VelnorInterface>(Wide(FAKE_VELNOR).c_str());
    WatchRelease(log);
    // Raises the instance count but not the loaded count, so the two stand at 2 and 1. A release
    // tied to the first would not happen when the loaded instance goes.
    auto missing = std::make_unique<VelnorInterface>(u"/nonexistent/Velnor.dll");
    EXPECT_EQ(VelnorInterface::GetInstanceCount(), 2);
    // The last instance that holds the library releases it, though another instance remains.
    loaded.reset();
    EXPECT_EQ(log.releaseAll, 1);
    EXPECT_EQ(log.unloads, 1);
    // This instance has no module, so its destructor skips the release and the log stays at 1.
    missing.reset();
    EXPECT_EQ(log.releaseAll, 1);
    EXPECT_EQ(VelnorInterface::GetInstanceCount(), 0);
}
} // namespace
