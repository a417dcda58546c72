/*
 * Tests the device page through whole views built by the shared fixture, with a test engine, the
 * platform registry and a recorded shell call in place of real effects. Most tests make the views,
 * drive them by a model report, a click or an idle tick, and then compare control texts or logged
 * calls. The registry, the shell answer and the search schedule are shared by the process, so
 * tests clear or set what they depend on.
 */
#include "Device/Panel/Panel/UI/ViewsTestSupport.h"

#include "Platform/Kernel/Registry.h"
#include "Platform/Win32/Shell.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace QV::Testing
{
namespace
{
constexpr char16_t PackageKey[] =
    u"\\Registry\\Machine\\Software\\Quenmark\\Audio\\Drivers\\{cbd765d0-3e45-4fce-807f-207e980055d5}";
constexpr char16_t UninstallKey[] = u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// ShellExecute signals success by a value above 32, so 42 reads as a program that started.
constexpr ULONG_PTR StartedAnswer = 42;
constexpr char16_t ProductCode[] = u"{5E0B7C2A-8D41-4F3A-9C6E-2B7D1A4F8E90}";

class DeviceViewTest : public ViewsFixture
{
protected:
    // A click opens nothing on the machine running the tests unless a test asks for it.
    DeviceViewTest()
    {
        win32::ClearShellExecuteCalls();
        win32::SetShellExecuteAnswer(StartedAnswer);
    }
    // Undoes what outlives the fixture object: the fixed shell answer, the registry keys and the
    // recorded calls. A key left behind would show its version in a later test.
    ~DeviceViewTest() override
    {
        win32::SetShellExecuteAnswer(std::nullopt);
        platform::Registry::DeleteKey(PackageKey);
        platform::Registry::DeleteKey(UninstallKey);
        win32::ClearShellExecuteCalls();
    }

    // Writes an uninstall entry for the code, the place the view reads the version from; it
    // removes nothing.
    static void Uninstall(const std::u16string& code, const std::u16string& version)
    {
        platform::Registry::SetString(std::u16string(UninstallKey) + u"\\" + code, u"DisplayVersion", version);
    }
    std::string Version() { return TextOfControl(*Device().GetVersionLabel()); }

    // Sends the click through the button's own distributor, so the registration made while finding
    // the parts is tested along with the handler.
    void ClickSupport()
    {
        Device().GetSupportButton()->Distribute(LNotification::Create(NID_LEFT_CLICK));
    }
    // Turns each recorded call into one line of verb, file and show command, with a dash for a
    // missing verb or file and "with more" when parameters or a directory were passed. It also
    // clears the record, so each call returns only what came since the one before.
    std::vector<std::string> Opened()
    {
        std::vector<std::string> opened;
        for (const win32::ShellExecuteCall& call : win32::ShellExecuteCalls())
            opened.push_back(Narrow(WideString(call.verb.value_or(u"-").c_str())) + " " +
                             Narrow(WideString(call.file.value_or(u"-").c_str())) +
                             (call.parameters || call.directory ? " with more" : "") + " " +
                             std::to_string(call.showCommand));
        win32::ClearShellExecuteCalls();
        return opened;
    }
};

TEST_F(DeviceViewTest, ThePartsAreFoundAndTheStatusPartsDisabled)
{
    ASSERT_TRUE(MakeViews());
    EXPECT_TRUE(Device().GetPropertiesPanel());
    ASSERT_TRUE(Device().GetStreamingControl());
    ASSERT_TRUE(Device().GetAttachedControl());
    // The default skin supplies the label, the first of the two names that the view tries.
    EXPECT_EQ(Narrow(Device().GetStreamingControl()->GetName()), "labelStreamingStatus");
    EXPECT_FALSE(Device().GetStreamingControl()->IsEnabled(false));
    EXPECT_FALSE(Device().GetAttachedControl()->IsEnabled(false));
    EXPECT_TRUE(Device().GetVersionLabel());
    EXPECT_TRUE(Device().GetSupportButton());
    ASSERT_TRUE(Device().GetSampleRateLabel());
    // The caption's parent is the sample-rate panel and not the view, so it can only have been
    // found by searching below the direct children.
    EXPECT_EQ(Device().GetSampleRateLabel()->GetParent().Get(),
              ControlRCPtr(Properties().GetSampleRatePanel().Get()).Get());
    // Shows that Initialize asked for idle updates, without which the device search would never
    // run.
    EXPECT_GT(Device().GetIdleUpdateCount(), 0);
}

// Each row gives a skin and the parts expected to be found in it. Without the streaming part, the
// attached part, the version label and the caption stay empty too, although the skin contains
// them, because they are looked up later.
TEST_F(DeviceViewTest, AMissingPartEndsTheLookUpsAfterIt)
{
    const struct
    {
        const char* name;
        ViewsSkin skin;
        bool streaming;
        bool attached;
        bool version;
        bool rateLabel;
    } cases[] = {
        {"buttons for the status", {.statusButtons = true}, true, true, true, true},
        {"no streaming part", {.omit = {u"labelStreamingStatus"}}, false, false, false, false},
        {"no version label", {.omit = {u"labelVersionNumber"}}, true, true, false, false},
        {"two sample-rate captions", {.secondRateLabel = true}, true, true, true, false},
        {"no sample-rate caption", {.omit = {u"labelSampleRate"}}, true, true, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(MakeViews(c.skin));
        EXPECT_EQ(bool(Device().GetStreamingControl()), c.streaming);
        EXPECT_EQ(bool(Device().GetAttachedControl()), c.attached);
        EXPECT_EQ(bool(Device().GetVersionLabel()), c.version);
        EXPECT_EQ(bool(Device().GetSampleRateLabel()), c.rateLabel);
        // The modules are made and wired whatever was found.
        EXPECT_EQ(Device().GetAudioStatusModule()->GetFirstParamID(), FirstID + 9);
        // No expectation follows: with parts missing, these reports only have to come back without
        // an exception.
        ReportModel(9, Flag(true));
        Report(-2, Flag(true));
    }
}

// Goes to streaming and back, so that the second row shows the text, value and caption being
// changed again and not merely left at their defaults.
TEST_F(DeviceViewTest, TheStreamingFlagShowsOnTheStatusPartAndTheRateCaption)
{
    ASSERT_TRUE(MakeViews());
    const struct
    {
        bool streaming;
        const char* text;
        double value;
        const char* caption;
    } cases[] = {{true, "Streaming", 1.0, "Sample Rate (locked)"}, {false, "Not Streaming", 0.0, "Sample Rate"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ReportModel(9, Flag(c.streaming));
        EXPECT_EQ(TextOfControl(*Device().GetStreamingControl()), c.text);
        EXPECT_EQ(Device().GetStreamingControl()->GetValue(), c.value);
        EXPECT_EQ(TextOfControl(*Device().GetSampleRateLabel()), c.caption);
    }
}

// Offset 3 lies in the properties range of 2 to 8, which the view does not take values for. Offset
// 1 belongs to the versions module and is accepted with 0.
TEST_F(DeviceViewTest, AValueOfAnotherModulesOffsetIsALogicError)
{
    ASSERT_TRUE(MakeViews());
    EXPECT_THROW(Device().SetParamValue(ParamDescriptor{FirstID + 3, VariantFast()}, VariantFast(LONG(1)), true),
                 std::logic_error);
    EXPECT_EQ(Device().SetParamValue(ParamDescriptor{FirstID + 1, VariantFast()}, VariantFast(LONG(1)), true), 0);
}

// N/A is the text the label keeps when no version is set. The rows cover a break at each step: no
// code, a code without an entry, and codes that are not a braced GUID.
TEST_F(DeviceViewTest, TheVersionComesFromTheInstallersEntries)
{
    const struct
    {
        const char* name;
        const char16_t* productCode; // null: none
        bool uninstallEntry;
        const char* shown;
    } cases[] = {
        {"no product code", nullptr, true, "N/A"},
        {"no uninstall entry", ProductCode, false, "N/A"},
        {"both", ProductCode, true, "1.0.0"},
        {"a path instead of a code", u"..\\x", true, "N/A"},
        {"a code with a key below it", u"{5E0B7C2A-8D41-4F3A-9C6E-2B7D1A4F8E90}\\Sub", true, "N/A"},
        {"unbraced", u"5E0B7C2A-8D41-4F3A-9C6E-2B7D1A4F8E90", true, "N/A"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both keys are removed for each row, so an entry from the row before cannot supply the
        // version.
        platform::Registry::DeleteKey(PackageKey);
        platform::Registry::DeleteKey(UninstallKey);
        // Gives the package key a value in every row, so in the first row it is the product code
        // that is missing and not the key.
        platform::Registry::SetString(PackageKey, u"DriverName", u"VANTOR 8");
        if (c.productCode != nullptr)
            platform::Registry::SetString(PackageKey, u"ProductCode", c.productCode);
        if (c.uninstallEntry)
        {
            // The good entry and the decoys exist side by side. A view that joined an unchecked
            // code to the path would show 6.6.6 instead of N/A.
            Uninstall(ProductCode, u"1.0.0");
            // What a code that is a path, or names a key below the entry, would reach instead.
            Uninstall(u"..\\x", u"6.6.6");
            Uninstall(std::u16string(ProductCode) + u"\\Sub", u"6.6.6");
            Uninstall(u"5E0B7C2A-8D41-4F3A-9C6E-2B7D1A4F8E90", u"6.6.6");
        }
        // The version is read once, during Initialize, so the views are made after the registry is
        // filled.
        ASSERT_TRUE(MakeViews());
        EXPECT_EQ(Version(), c.shown);
    }
}

// Every address is checked twice, by the function alone and by a real click. The refused rows
// include a scheme with nothing after it, an empty host, local paths, other schemes, and spaces at
// the start or inside.
TEST_F(DeviceViewTest, TheSupportButtonOpensOnlyWebAddresses)
{
    ASSERT_TRUE(MakeViews());
    const struct
    {
        const char16_t* address;
        bool opened;
    } cases[] = {
        {u"https://support.example.com/vantor8", true},
        {u"HTTP://support.example.com", true},
        {u"https://", false},
        {u"https:///etc/passwd", false},
        {u"file:///etc/passwd", false},
        {u"C:\\Windows\\System32\\calc.exe", false},
        {u"/usr/bin/xterm", false},
        {u"javascript:alert(1)", false},
        {u" https://support.example.com", false},
        {u"https://support.example.com/a b", false},
        {u"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Narrow(WideString(c.address)));
        EXPECT_EQ(IsWebAddress(WideString(c.address)), c.opened);
        // The view looks the address up at each click, so changing the string is enough and the
        // views need not be made again.
        mFactory.mShell.mStrings[u"URL_SUPPORT"] = c.address;
        ClickSupport();
        const std::vector<std::string> opened = Opened();
        if (c.opened)
        {
            // The trailing 1 is the show command, SW_SHOWNORMAL.
            EXPECT_EQ(opened, std::vector<std::string>{"open " + Narrow(WideString(c.address)) + " 1"});
        }
        else
        {
            EXPECT_EQ(opened, std::vector<std::string>{});
        }
    }
    // Another control's click reaches no handler of the view.
    Device().GetVersionLabel()->Distribute(LNotification::Create(NID_LEFT_CLICK));
    EXPECT_EQ(Opened(), std::vector<std::string>{});
}

// Where nothing can open the page, the click says so and gives the address instead.
TEST_F(DeviceViewTest, ASupportPageThatCannotBeOpenedIsToldWithItsAddress)
{
    ASSERT_TRUE(MakeViews());
    // The process ID in the name keeps test runs going on at the same time from sharing the
    // directory.
    const auto empty = std::filesystem::temp_directory_path() / ("device-view-no-opener-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    const char* path = std::getenv("PATH");
    // Copied before PATH is changed, because setenv may invalidate the pointer that getenv
    // returned.
    const std::string savedPath = path != nullptr ? path : "";
    setenv("PATH", empty.c_str(), 1);
    // Takes back the fixed answer from the constructor, so the search for an opener really happens
    // and fails on the empty PATH.
    win32::SetShellExecuteAnswer(std::nullopt);
    mFactory.mShell.mStrings[u"URL_SUPPORT"] = u"https://support.example.com/vantor8";
    Boxes();

    ClickSupport();

    // Put back right after the click, since the environment belongs to the whole process and later
    // tests use it.
    setenv("PATH", savedPath.c_str(), 1);
    std::filesystem::remove_all(empty);
    // The attempt is recorded even though nothing was started.
    EXPECT_EQ(Opened(), std::vector<std::string>{"open https://support.example.com/vantor8 1"});
    // Style 48 is MB_OK, which is 0, plus MB_ICONWARNING, which is 0x30.
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "MessageBox Support: The support page could not be opened: no program that opens web "
                           "addresses (xdg-open) was found. Its address is https://support.example.com/vantor8. "
                           "style 48"});
}

// The refused rows each break one rule: no braces, one digit short at 37 characters, a G among the
// digits, and a plus where a dash belongs. Both letter cases are accepted.
TEST_F(DeviceViewTest, OnlyABracedGuidCountsAsAProductCode)
{
    const struct
    {
        const char16_t* text;
        bool guid;
    } cases[] = {
        {u"{5E0B7C2A-8D41-4F3A-9C6E-2B7D1A4F8E90}", true},
        {u"{5e0b7c2a-8d41-4f3a-9c6e-2b7d1a4f8e90}", true},
        {u"5E0B7C2A-8D41-4F3A-9C6E-2B7D1A4F8E90", false},
        {u"{5E0B7C2A-8D41-4F3A-9C6E-2B7D1A4F8E9}", false},
        {u"{5E0B7C2A-8D41-4F3A-9C6E-2B7D1A4F8E9G}", false},
        {u"{5E0B7C2A+8D41-4F3A-9C6E-2B7D1A4F8E90}", false},
        {u"..\\x", false},
        {u"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsBracedGuid(WideString(c.text)), c.guid) << Narrow(WideString(c.text));
}

// Relies on the schedule being in its starting state, with a last search at 0 and an interval of
// 10 seconds. Times only move forward, and each expected log follows from the distance to the last
// search.
TEST_F(DeviceViewTest, TheDeviceSearchRunsEveryTenSecondsThenEveryTwoOnceTwoDevicesAreListed)
{
    ASSERT_TRUE(MakeViews());
    // Drops the calls logged while the views were made, so the first tick is compared with an
    // empty log.
    mEngine->TakeLog();
    mEngine->devices = {5};
    // Device 9 is in neither list, so it differs from the first entry and has to be replaced once
    // two devices are listed.
    mEngine->currentDevice = 9;
    const auto tick = [&](double seconds)
    {
        SetTime(seconds);
        Device().OnIdleTick();
        return mEngine->TakeLog();
    };
    EXPECT_EQ(tick(5.0), std::vector<std::string>{});
    EXPECT_EQ(tick(10.0), std::vector<std::string>{}) << "not yet past the interval";
    EXPECT_EQ(tick(10.5), std::vector<std::string>{"FindDevices"});
    EXPECT_EQ(tick(20.0), std::vector<std::string>{}) << "one device keeps the long interval";
    mEngine->devices = {5, 6};
    // 20.6 is 10.1 seconds after the search at 10.5. Two entries are now listed, so the first is
    // selected and the interval drops to 2.
    EXPECT_EQ(tick(20.6), (std::vector<std::string>{"FindDevices", "SelectDevice 5"}));
    EXPECT_EQ(Device().GetSearchInterval(), 2.0);
    mEngine->currentDevice = 5;
    EXPECT_EQ(tick(22.5), std::vector<std::string>{});
    // 22.7 is 2.1 seconds after the last search, while 22.5 was only 1.9. Device 5 is current by
    // now, so no selection follows.
    EXPECT_EQ(tick(22.7), std::vector<std::string>{"FindDevices"}) << "the first device is connected already";
    mEngine->listResult = E_FAIL;
    mEngine->devices = {};
    // A failed and empty listing does not bring back the long interval.
    EXPECT_EQ(tick(24.8), std::vector<std::string>{"FindDevices"});
    EXPECT_EQ(Device().GetSearchInterval(), 2.0) << "for the rest of the run";

    // A page made anew, as for another skin, goes on with the program's schedule.
    ASSERT_TRUE(MakeViews());
    mEngine->TakeLog();
    EXPECT_EQ(tick(26.0), std::vector<std::string>{}) << "searched 1.2 s ago";
    // 26.9 is 2.1 seconds after the search at 24.8, which was made by the page before this one.
    EXPECT_EQ(tick(26.9), std::vector<std::string>{"FindDevices"});
}

// At 30 seconds the first interval of 10 is long over, so only the missing engine can hold the
// search back.
TEST_F(DeviceViewTest, WithoutAnEngineTheTickSearchesNothing)
{
    ASSERT_TRUE(MakeViews());
    SetPanelEngine(nullptr);
    mEngine->TakeLog();
    SetTime(30.0);
    Device().OnIdleTick();
    EXPECT_EQ(mEngine->TakeLog(), std::vector<std::string>{});
    // Puts the fixture's engine back, so that whatever runs after the test body finds it in place.
    SetPanelEngine(mEngine.Get());
}
} // namespace
} // namespace QV::Testing
