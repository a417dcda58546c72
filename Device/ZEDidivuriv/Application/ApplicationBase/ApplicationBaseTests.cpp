/*
 * Runs the application's platform layer against simulated folders, monitors, clock, input and
 * message boxes, and compares what it returns with what reaches the system. The fixture builds an
 * application over a one-control skin. Tests that need another host, string table or clock drop
 * that application and make a new one, because these are taken in at construction or from the
 * skin. Exit tests empty the thread's message queue first, then send the request and read back
 * what was posted. The hosted tests instead look at the root-window list and the result of the
 * modal loop.
 */
#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBaseTestSupport.h"

#include "Device/ZEDidivuriv/Application/ShellConstants.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Win32/Multimedia.h"
#include "Platform/Window/Input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace QV
{
namespace
{
using namespace Testing;

// Gives each test a ready application whose skin holds the single control "mainControl", the name
// TestApplication reports as its main control. Without that control in the skin, CreateMainWindow
// would raise instead of returning a result.
class ApplicationBaseTest : public ApplicationFixture
{
protected:
    // The base set-up has to come first: it creates the factory that MakeApplication puts the skin
    // into, and the machine root that the folder tests read.
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        MakeApplication({{ControlSpec{.name = u"mainControl"}, PlacedLayout(100, 100, 400, 300)}});
    }

    std::string HostFolder(const char* below) const { return (root / below).string(); }
    // Turns a folder text into a path std::filesystem can open on the host, where a backslash is
    // an ordinary character and not a separator.
    static std::string HostPath(const WideString& folder)
    {
        std::string path = ToText(folder);
        for (char& c : path)
            if (c == '\\')
                c = '/';
        return path;
    }
    // The posted messages of the thread, oldest first, as (message, window); timers and paints are
    // dispatched.
    std::vector<std::pair<UINT, HWND>> TakePosted()
    {
        std::vector<std::pair<UINT, HWND>> posted;
        MSG message{};
        // PeekMessageW hands out WM_QUIT like any other message, with a null window, so the quit
        // request shows up in the list and does not end this loop.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            if (message.message == WM_TIMER || message.message == WM_PAINT)
                // A paint left undispatched stays due.
                DispatchMessageW(&message);
            else
                posted.emplace_back(message.message, message.hwnd);
        return posted;
    }
};

TEST_F(ApplicationBaseTest, FoldersByIdComeFromTheProgramTheResourcesAndTheShell)
{
    WCHAR module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    const std::u16string program(module);
    // Set after construction, which works because GetCompanyName is asked again on each GetFolder
    // call. An empty company would fall back to the base class's text.
    app->company = u"Quenmark";
    struct Case
    {
        LONG id;
        std::u16string folder;
    };
    const std::u16string machine = root.u16string();
    // The product name goes through the same file-name conversion as the folder level, so the
    // expectation holds even if the product text contains characters a folder name can't have.
    const std::u16string product(MakeValidFileName(app->GetProductName()).GetBuffer());
    const Case cases[] = {
        {FolderProgram, program.substr(0, program.rfind(u'\\'))},
        {FolderResources, u"::"},
        {FolderMachineData, machine + u"\\ProgramData\\Quenmark\\" + product},
        {FolderUserData, machine + u"\\Users\\User\\AppData\\Local\\Quenmark\\" + product},
        {FolderDocuments, machine + u"\\Users\\User\\Documents"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(app->GetFolder(c.id).GetBuffer()), c.folder) << "folder " << c.id;
    // The table above compares only texts; these two lines show that asking for a data folder also
    // leaves a real directory on disk.
    EXPECT_TRUE(std::filesystem::is_directory(HostPath(app->GetFolder(FolderMachineData))));
    EXPECT_TRUE(std::filesystem::is_directory(HostPath(app->GetFolder(FolderUserData))));
}

TEST_F(ApplicationBaseTest, ACompanyNameBecomesAValidFolderName)
{
    app->company = u"A:B&C";
    const std::string folder = ToText(app->GetFolder(FolderUserData));
    // Both the colon and the ampersand become an underscore, so "A:B&C" gives the single level
    // "A_B_C". The separators around it in the search text prove it is a whole level and not part
    // of a longer name.
    EXPECT_NE(folder.find("\\A_B_C\\"), std::string::npos) << folder;
    EXPECT_TRUE(std::filesystem::is_directory(HostFolder("Users/User/AppData/Local/A_B_C")));
}

TEST_F(ApplicationBaseTest, AnUnknownFolderIdRaisesOutOfRangeWithItsFixedPlace)
{
    // The valid ids run from 0 to 4, so 5 and -1 are the nearest values outside each end, and 100
    // lies far beyond.
    for (LONG id : {5, -1, 100})
    {
        try
        {
            app->GetFolder(id);
            // Records the failure without leaving the loop, so the remaining ids are still tried.
            ADD_FAILURE() << "no exception for " << id;
        }
        catch (const std::out_of_range& error)
        {
            const std::string text = error.what();
            EXPECT_NE(text.find("Unknown Path ID."), std::string::npos) << text;
            // The line number and the function name are part of the expected message text. They do
            // not follow the place where GetFolder stands now, so moving that code must not change
            // them.
            EXPECT_NE(text.find("Line 661"), std::string::npos) << text;
            EXPECT_NE(text.find("QV::MFCFrameworkApp<class LApplication>::GetFolder"), std::string::npos) << text;
        }
    }
}

TEST_F(ApplicationBaseTest, OutsideAMachineTheDataFoldersLieInTheUsersDataFolderAndTheDocumentsHaveNone)
{
    win32::SetMachineRoot(u"");
    const std::u16string home = (root / "share").u16string();
    win32::SetUserDataHome(home);
    const std::u16string product(MakeValidFileName(app->GetProductName()).GetBuffer());
    // In the host's form throughout: a path never mixes the two separators.
    EXPECT_EQ(std::u16string(app->GetFolder(FolderMachineData).GetBuffer()), home + u"/ProgramData/Quenmark/" + product);
    // The user folder lies directly below the home, while the machine folder has a ProgramData
    // level in between. That level keeps the two apart although they share one home. No company is
    // set here, so the base class supplies that part of the path.
    EXPECT_EQ(std::u16string(app->GetFolder(FolderUserData).GetBuffer()), home + u"/Quenmark/" + product);
    EXPECT_TRUE(std::filesystem::is_directory(HostPath(app->GetFolder(FolderUserData))));
    EXPECT_TRUE(app->GetFolder(FolderDocuments).IsEmpty());
    // TearDown puts back the machine root but not this setting, so the test has to undo it itself
    // or later tests would inherit it.
    win32::SetUserDataHome(u"");
}

TEST(ApplicationClock, AddsTheSignedMillisecondStepAcrossTheCountersWrap)
{
    struct Case
    {
        DWORD mark;
        DWORD now;
        double total;
    };
    // In the second case 0x00000100 minus 0xFFFFFF00 is 0x200 in 32 bits, so 512 ms are added and
    // 10.0 becomes 10.512. In the third, the step from the highest value to 0 is 1 ms.
    const Case cases[] = {
        {1000, 1500, 10.5},
        {0xFFFFFF00u, 0x00000100u, 10.512},
        {0xFFFFFFFFu, 0, 10.001},
        // A reading before the mark goes back a little rather than four billion milliseconds on.
        {500, 400, 9.9},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(AdvanceClock(10.0, c.mark, c.now), c.total) << c.mark << " to " << c.now;
}

TEST_F(ApplicationBaseTest, TheApplicationClockCountsFromConstructionAcrossTheWrap)
{
    // The fixture's application took its clock mark from the real counter, so it goes before the
    // manual clock takes over. The one made below takes its mark from the manual clock.
    app = nullptr;
    win32::ManualClock clock;
    const DWORD start = timeGetTime();
    // Just before the millisecond counter wraps.
    clock.Advance(0xFFFFFFFFu - start - 200);
    MakeApplication();
    EXPECT_DOUBLE_EQ(app->GetApplicationTime(), 0.0);
    clock.Advance(150);
    // The counter stood 200 below its highest value at construction and is now 50 below it, so
    // this reading is still before the wrap.
    EXPECT_DOUBLE_EQ(app->GetApplicationTime(), 0.15);
    clock.Advance(300);
    // Another 300 ms from 50 below the highest value passes zero and leaves the counter at 249.
    EXPECT_LT(timeGetTime(), 1000u) << "the counter wrapped";
    // The total is now the sum of two steps, 0.15 and 0.3, so rounding may show and an exact
    // comparison would be too strict. GetAppTime then reads the same total, because the clock has
    // not moved in between.
    EXPECT_NEAR(app->GetApplicationTime(), 0.45, 1e-9);
    EXPECT_NEAR(app->GetAppTime(), 0.45, 1e-9);
}

TEST_F(ApplicationBaseTest, TheScreenTheWorkAreaTheCursorCountAndTheLocalTimeAreTheSystems)
{
    // The second monitor lies left of and slightly above the primary one, which gives the virtual
    // screen a negative origin. It spans -1600 to 1280 across, a width of 2880, and -100 to 1100
    // down, a height of 1200. The primary work area is 40 shorter than its monitor.
    window::SetMonitors({{RECT{0, 0, 1280, 1024}, RECT{0, 0, 1280, 984}, 96},
                         {RECT{-1600, -100, 0, 1100}, RECT{-1600, -100, 0, 1100}, 96}});
    EXPECT_EQ(app->GetVirtualScreenRect(), (RectL{-1600, -100, 2880, 1200}));
    EXPECT_EQ(app->GetWorkArea(), (RectL{0, 0, 1280, 984}));
    // The display count starts at 0, so hiding gives -1 and showing again brings it back to 0. The
    // pair also leaves the count as it was for later tests.
    EXPECT_EQ(app->ShowSystemCursor(false), -1);
    EXPECT_EQ(app->ShowSystemCursor(true), 0);
    LocalTimeFields time{};
    app->GetLocalTime(time);
    EXPECT_GE(time.year, 2024);
    EXPECT_GE(time.month, 1);
    EXPECT_LE(time.month, 12);
    EXPECT_LE(time.milliseconds, 999);
}

TEST_F(ApplicationBaseTest, CursorIdsGiveTheSystemCursorsAndAnythingElseTheArrow)
{
    struct Case
    {
        const WCHAR* name;
        LPCWSTR cursor;
    };
    const Case cases[] = {
        {UI_CURSOR_ARROW, IDC_ARROW},         {UI_CURSOR_IBEAM, IDC_IBEAM},
        {UI_CURSOR_WAIT, IDC_WAIT},           {UI_CURSOR_CROSS, IDC_CROSS},
        {UI_CURSOR_UP_ARROW, IDC_UPARROW},    {UI_CURSOR_SIZE_ALL, IDC_SIZEALL},
        {UI_CURSOR_SIZE_NWSE, IDC_SIZENWSE},  {UI_CURSOR_SIZE_NESW, IDC_SIZENESW},
        {UI_CURSOR_SIZE_WE, IDC_SIZEWE},      {UI_CURSOR_SIZE_NS, IDC_SIZENS},
        {UI_CURSOR_NO_DROP, IDC_NO},          {UI_CURSOR_HAND, IDC_HAND},
        {UI_CURSOR_APP_STARTING, IDC_APPSTARTING}, {UI_CURSOR_HELP, IDC_HELP},
        {UI_CURSOR_DROP_MOVE, IDC_ARROW},     {u"UI_CURSOR_NONE_SUCH", IDC_ARROW},
        {u"", IDC_ARROW},
    };
    for (const Case& c : cases)
    {
        window::CursorIdentity identity{};
        // Stops the test on failure, because identity would then hold nothing worth comparing.
        ASSERT_TRUE(window::IdentifyCursor(app->GetCursor(c.name), identity)) << ToText(c.name);
        EXPECT_FALSE(identity.program) << ToText(c.name);
        // The IDC_ values are small integer ids cast to pointers, not real strings, so they are
        // compared as numbers.
        EXPECT_EQ(identity.id, reinterpret_cast<ULONG_PTR>(c.cursor)) << ToText(c.name);
    }
}

// QueryDefaultFont is protected in the application; the using declaration makes it callable from
// the test without changing what it does.
class FontProbe : public TestApplication
{
public:
    using TestApplication::TestApplication;
    using TestApplication::QueryDefaultFont;
};

TEST_F(ApplicationBaseTest, TheDefaultFontIsTheIconTitleFontInPoints)
{
    app = nullptr;
    const RCPtr<FontProbe> probe(new FontProbe(factory, nullptr, WideString(u"Panel.exe")));
    // The three outputs start with values the call must not leave in place, so a field it forgot
    // to write would fail the checks below.
    WideString family(u"old");
    float size = -1;
    LONG style = -1;
    EXPECT_EQ(probe->QueryDefaultFont(family, size, style), S_OK);
    EXPECT_EQ(ToText(family), "DejaVu Sans");
    EXPECT_FLOAT_EQ(size, 9.0f);
    EXPECT_EQ(style, 0);
}

TEST_F(ApplicationBaseTest, AMessageBoxWithoutAMainWindowHasNoOwnerAndGivesTheButtonPressed)
{
    // The answer has to be queued before the box is opened, since nobody is there to press a
    // button.
    window::ScriptMessageBoxAnswer(IDCANCEL);
    EXPECT_EQ(app->MessageBox(u"text", u"caption", 0x10), IDCANCEL);
    const auto boxes = window::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text, u"text");
    EXPECT_EQ(boxes[0].caption, u"caption");
    EXPECT_EQ(boxes[0].type, 0x10u);
}

TEST_F(ApplicationBaseTest, AMessageBoxIsOwnedByTheMainWindowOnceThereIsOne)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    app->MessageBox(u"text", u"caption", 0);
    const auto boxes = window::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, app->GetRootWindow(0)->GetWindowHandle());
    EXPECT_NE(boxes[0].owner, nullptr);
}

TEST_F(ApplicationBaseTest, TheExitRequestEndsTheApplicationOnlyWhenTheEditorAndMainControlAgree)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    const HWND main = app->GetRootWindow(0)->GetWindowHandle();
    const RCPtr<LRootWindow> editor = LRootWindow::Create(nullptr, nullptr);
    app->AddRootWindow(editor);
    app->editorWindow = editor.Get();
    // Creating the window may leave messages in the queue; emptying it here means the lists taken
    // below hold only what the exit request posted.
    TakePosted();
    struct Case
    {
        bool editorAgrees;
        bool mainControlAgrees;
        bool ends;
    };
    // The agreeing case must stay last: the loop never clears the exit flag, so a refusal tested
    // after it would still find the flag set.
    const Case cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases)
    {
        app->editorAgrees = c.editorAgrees;
        app->mainControlAgrees = c.mainControlAgrees;
        app->ReceiveNotification(nullptr, LNotification::Create(u"NID_APP_EXIT_REQ"));
        EXPECT_EQ(app->IsExitRequested(), c.ends);
        const auto posted = TakePosted();
        // The close message must come before the quit message. TakePosted removes both without
        // dispatching them, so the main window is still alive here and TearDown closes it.
        if (c.ends)
            EXPECT_EQ(posted, (std::vector<std::pair<UINT, HWND>>{{WM_CLOSE, main}, {WM_QUIT, nullptr}}));
        else
            EXPECT_TRUE(posted.empty()) << posted.size();
    }
    app->RemoveRootWindow(editor.Get());
}

TEST_F(ApplicationBaseTest, OtherNotificationsGoToTheFrameworkWithoutEndingAnything)
{
    // This name starts with the whole of the real exit request's name, so it would end the
    // application if only the beginning were compared.
    app->ReceiveNotification(nullptr, LNotification::Create(u"NID_APP_EXIT_REQUEST"));
    EXPECT_FALSE(app->IsExitRequested());
    EXPECT_TRUE(TakePosted().empty());
}

TEST_F(ApplicationBaseTest, StartUpBindsAltF4ToTheExitRequestAndHoldsTheTimerResolutionUntilShutDown)
{
    // The count is compared with its earlier value, so requests already held elsewhere in the
    // process don't disturb the test.
    const int before = win32::TimerPeriodRequests(1);
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    EXPECT_EQ(win32::TimerPeriodRequests(1), before + 1);
    EXPECT_EQ(ToText(app->GetHotKeyManager()->GetBindings().FindCommand(KeyCode::Parse(u"Alt+VKEY_F4"))),
              "NID_APP_EXIT_REQ");
    // TearDown calls ReleaseServices once more on the same application, so a second call must not
    // give the resolution back twice.
    app->ReleaseServices();
    EXPECT_EQ(win32::TimerPeriodRequests(1), before);
}

TEST_F(ApplicationBaseTest, ABindingOfAltF4FromTheStringTableStays)
{
    app = nullptr;
    // An entry whose key is "GHK." plus a command name binds that command to the key combination
    // in its text. It is in the skin's string table before start-up, which then must not replace
    // it with the default exit binding.
    MakeApplication({{ControlSpec{.name = u"mainControl"}, PlacedLayout(100, 100, 400, 300)}},
                    EnglishTable({{u"GHK.NID_SHOW_HELP", u"Alt+VKEY_F4"}}));
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    const KeyBindingTable& bindings = app->GetHotKeyManager()->GetBindings();
    EXPECT_EQ(ToText(bindings.FindCommand(KeyCode::Parse(u"Alt+VKEY_F4"))), "NID_SHOW_HELP");
    EXPECT_FALSE(bindings.HasCommand(u"NID_APP_EXIT_REQ"));
}

TEST_F(ApplicationBaseTest, PressingAltF4PostsTheExitRequestThatEndsTheApplication)
{
    // Start-up makes the Alt+F4 binding, so it must run before the keys are pressed.
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    auto* root = dynamic_cast<LRootWindow*>(app->GetRootWindow(0).Get());
    // The window needs its root control before line-up of the focus, since that control receives
    // the focus below.
    ASSERT_EQ(root->CreateRootControl(u"mainControl"), S_OK);
    const HWND main = root->GetWindowHandle();
    ShowWindow(main, SW_SHOW);
    SetActiveWindow(main);
    SetFocus(main);
    root->SetFocusControl(root->GetRootControl().Get());
    TakePosted();
    window::InjectKey(VK_MENU, true);
    window::InjectKey(VK_F4, true);
    window::InjectKey(VK_F4, false);
    window::InjectKey(VK_MENU, false);
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The exit request takes effect in this idle pass and not while the key messages are
    // dispatched. The loop above removes every message it sees, so the quit message found below
    // was posted afterwards.
    app->OnIdle(true);
    EXPECT_TRUE(app->IsExitRequested());
    const auto posted = TakePosted();
    EXPECT_NE(std::find(posted.begin(), posted.end(), std::pair<UINT, HWND>{WM_QUIT, nullptr}), posted.end());
}

TEST_F(ApplicationBaseTest, OnlyAHostedApplicationStartsGdiplusAndShutsItDownWhenItGoes)
{
    // A program that runs itself holds its own session, whose token the application leaves alone.
    constexpr ULONG_PTR ProgramSession = 77;
    const GdiplusStartupInput input;
    struct Case
    {
        bool hosted;
        ULONG_PTR whileAlive;
        ULONG_PTR afterwards;
    };
    const Case cases[] = {{true, 1, 0}, {false, ProgramSession, ProgramSession}};
    for (const Case& c : cases)
    {
        ULONG_PTR token = ProgramSession;
        app = nullptr;
        MakeApplication(ApplicationHost{.hosted = c.hosted, .gdiplusInput = &input, .gdiplusToken = &token});
        EXPECT_EQ(token, c.whileAlive) << c.hosted;
        // The host record keeps a plain pointer to the token, which is local to this round of the
        // loop. The application must therefore be gone before the round ends, as its destructor
        // still writes there when hosted.
        app = nullptr;
        EXPECT_EQ(token, c.afterwards) << c.hosted;
    }
}

TEST_F(ApplicationBaseTest, AHostedApplicationWithoutGdiplusInputStartsNoSession)
{
    ULONG_PTR token = 0;
    app = nullptr;
    // The token place is given but the input is left null; both are needed for a session, so the
    // token keeps its 0 throughout.
    MakeApplication(ApplicationHost{.hosted = true, .gdiplusToken = &token});
    EXPECT_EQ(token, 0u);
    app = nullptr;
    EXPECT_EQ(token, 0u);
}

TEST_F(ApplicationBaseTest, HostedTheExitRequestClosesTheFirstRootWindowWhoseModalLoopIsTheMessageLoop)
{
    app = nullptr;
    MakeApplication(ApplicationHost{.hosted = true});
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    TakePosted();
    app->ReceiveNotification(nullptr, LNotification::Create(u"NID_APP_EXIT_REQ"));
    EXPECT_TRUE(app->IsExitRequested());
    // The host owns the thread's queue: no close or quit message goes there.
    ASSERT_TRUE(TakePosted().empty());
    // Returns only because the exit request has already asked the first root window to close;
    // otherwise the modal loop would go on waiting. Closing also takes the window off the list, so
    // the second call finds no root window and gives E_FAIL.
    EXPECT_EQ(app->RunMessageLoop(), 0);
    EXPECT_EQ(app->GetRootWindowCount(), 0u);
    EXPECT_EQ(app->RunMessageLoop(), E_FAIL);
}

TEST_F(ApplicationBaseTest, HostedARefusedExitRequestLeavesTheFirstRootWindowOpen)
{
    app = nullptr;
    MakeApplication(ApplicationHost{.hosted = true});
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    app->mainControlAgrees = false;
    app->ReceiveNotification(nullptr, LNotification::Create(u"NID_APP_EXIT_REQ"));
    EXPECT_FALSE(app->IsExitRequested());
    auto* first = dynamic_cast<LRootWindow*>(app->GetRootWindow(0).Get());
    ASSERT_NE(first, nullptr);
    // A close request still pending on the window would be acted on in an idle pass, so the
    // unchanged window count afterwards shows that the refusal left none behind.
    first->Idle(false);
    EXPECT_EQ(app->GetRootWindowCount(), 1u);
}

TEST_F(ApplicationBaseTest, TheLanguageIdIsTheOneTheEntryStored)
{
    // The fixture's application was made with a default host record, whose language is 0. The two
    // different values that follow show that the answer comes from that record.
    EXPECT_EQ(app->GetLanguageId(), 0);
    for (const LANGID language : {LANGID(0x0809), LANGID(0x0411)})
    {
        app = nullptr;
        MakeApplication(ApplicationHost{.userLanguage = language});
        EXPECT_EQ(app->GetLanguageId(), language);
    }
}
} // namespace
} // namespace QV
