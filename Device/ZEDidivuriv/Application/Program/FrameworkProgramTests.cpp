/*
 * Runs the program object against a scripted application and checks what can be seen from outside:
 * exit codes, recorded message boxes, windows, and the script's counters. Most tests go through
 * the entry, which performs all phases and the clean-up; others call InitInstance, Run or
 * InitApplication directly and then do by hand what the entry would have done. The failure tests
 * move from the early phases to the late ones, so the number of applications destroyed tells how
 * far a start got. Descriptors, command lines and refused steps must be set before the program is
 * driven, because it reads them on the way.
 */
#include "Device/ZEDidivuriv/Application/Program/FrameworkProgramTestSupport.h"

#include "Device/ZEDidivuriv/Application/BuiltinStrings.h"
#include "Device/ZEDidivuriv/Application/Program/SplashThread.h"
#include "Platform/Win32/VersionInfo.h"
#include "Platform/Window/ChildProcessTestSupport.h"
#include "Platform/Win32/Errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace QV
{
namespace
{
using namespace Testing;

// Compared both with the box shown before the built-in strings exist and with the built-in table's
// own entry, so the two sources must keep the same wording.
constexpr char16_t StartupText[] = u"The application encountered problems during startup and will now close.";
// MB_ICONERROR. The tests compare the whole type with it, so the box has the plain OK button
// (MB_OK is 0) and no further flags.
constexpr UINT ErrorIcon = 0x10;

class ProgramTest : public ProgramFixture
{
protected:
    // Made before SetUp runs, so its constructor cannot count on the test's descriptor, registry
    // or command line. The entry takes no program argument: it works on this object because it is
    // the process's program object.
    TestProgram program{u"Panel"};
};

// The window can be examined only while the loop is about to run, so those checks sit in the
// script's callback; everything after RunEntry looks at what the shut-down left.
TEST_F(ProgramTest, StartsShowsTheMainControlAndEndsNormally)
{
    // A failed ASSERT leaves only the callback, and the exit request is still posted after it. The
    // flag then stays false and shows that the last check was not reached.
    bool sawMainControl = false;
    script.beforeLoop = [&] {
        const RCPtr<LApplicationBase>& application = MFCFrameworkAppBase::GetApplication();
        ASSERT_TRUE(application);
        ASSERT_NE(program.m_pMainWnd, nullptr);
        EXPECT_TRUE(IsWindowVisible(program.m_pMainWnd->m_hWnd));
        const RCPtr<IRootWindow> root = application->GetRootWindow(0);
        auto* window = dynamic_cast<LRootWindow*>(root.Get());
        ASSERT_NE(window, nullptr);
        sawMainControl = window->GetRootControl() && window->GetRootControl()->GetName() == WideString(u"mainControl");
    };
    EXPECT_EQ(RunEntry(), ProgramEndedNormally);
    EXPECT_TRUE(sawMainControl);
    EXPECT_EQ(script.loopsRun, 1);
    EXPECT_EQ(script.applicationsDestroyed, 1);
    EXPECT_FALSE(MFCFrameworkAppBase::GetApplication());
    EXPECT_TRUE(program.IsFirstInstance());
    EXPECT_FALSE(program.IsHosted());
    EXPECT_TRUE(Boxes().empty());
    // The application read the command line back as it stored it.
    ASSERT_EQ(script.parsedCommandLines.size(), 1u);
    EXPECT_EQ(script.parsedCommandLines[0], u"\"/opt/vantor/Panel\" -x");
    // Then, once started, it was handed the command line itself.
    EXPECT_EQ(script.processedCommandLines, std::vector<std::u16string>{u"\"/opt/vantor/Panel\" -x"});
    // The framework objects are gone with the end of the entry.
    EXPECT_FALSE(program.GetControlFactory());
    EXPECT_FALSE(program.GetStringTable());
}

// The descriptor fails in InitApplication, before the built-in strings are there, so the box falls
// back to the fixed English texts. No application has been made yet, hence none is destroyed.
TEST_F(ProgramTest, ADescriptorThatDoesNotLoadShowsTheEnglishBoxAndFails)
{
    SetDescriptor("{ not a descriptor");
    EXPECT_EQ(RunEntry(), ProgramStartupFailed);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text, StartupText);
    EXPECT_EQ(boxes[0].caption, u"Error");
    EXPECT_EQ(boxes[0].type, ErrorIcon);
    EXPECT_EQ(script.loopsRun, 0);
    EXPECT_EQ(script.applicationsDestroyed, 0);
}

// OLE starts in InitInstance, after InitApplication has loaded the built-in strings, so this box
// takes its texts from the table and not from the fixed ones.
TEST_F(ProgramTest, AFailedOleStartShowsTheBuiltInTextsAndFails)
{
    // A German user: the built-in table keeps no language of its own, so its texts are English.
    SetDescriptor(ProgramDescriptor("mainControl", "9, 7"));
    // 0x0407 is German and 0x0409 US English. The low ten bits of 0x0407 give 7, the second locale
    // in the descriptor above, so German is a language this program offers.
    win32::SetDefaultLanguages(0x0407, 0x0409);
    window::FailProgramStep(window::ProgramStep::OleStart, true);
    EXPECT_EQ(RunEntry(), ProgramStartupFailed);
    // TearDown resets the refused step but not the languages. They are put back before the first
    // ASSERT, which could otherwise leave the test early and pass them on to the next one.
    win32::SetDefaultLanguages(0, 0);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    WideString text;
    WideString caption;
    ASSERT_TRUE(GetBuiltinStringTable()->Lookup(WideString(u"STARTUP_ERROR"), text));
    ASSERT_TRUE(GetBuiltinStringTable()->Lookup(WideString(u"STARTUP_ERROR_CAPTION"), caption));
    EXPECT_EQ(std::u16string(text.GetBuffer()), StartupText);
    EXPECT_EQ(boxes[0].text, std::u16string(text.GetBuffer()));
    EXPECT_EQ(boxes[0].caption, std::u16string(caption.GetBuffer()));
    EXPECT_EQ(boxes[0].type, ErrorIcon);
    EXPECT_EQ(script.loopsRun, 0);
}

// The one failed start in these tests that stays silent: only the exit code tells of it.
TEST_F(ProgramTest, AFailedFrameworkStartEndsWithTheFailureCodeAndNoBox)
{
    window::FailProgramStep(window::ProgramStep::FrameworkStart, true);
    EXPECT_EQ(RunEntry(), ProgramStartupFailed);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(script.loopsRun, 0);
}

TEST_F(ProgramTest, ARefusedGdiplusStartShowsTheBoxAndFails)
{
    gdiplus::RefuseStartup(true);
    EXPECT_EQ(RunEntry(), ProgramStartupFailed);
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(script.loopsRun, 0);
}

// The descriptor itself loads, so the failure comes as late as Run, with an application already
// made. The clean-up therefore has more to undo than after a bad descriptor, and the checks below
// follow it.
TEST_F(ProgramTest, ASkinWithoutTheMainControlShowsTheBoxReleasesAndFails)
{
    SetDescriptor(ProgramDescriptor("otherControl"));
    EXPECT_EQ(RunEntry(), ProgramStartupFailed);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, ErrorIcon);
    EXPECT_EQ(script.loopsRun, 0);
    // The application was made, released and destroyed; no window of it is left.
    EXPECT_EQ(script.applicationsDestroyed, 1);
    EXPECT_FALSE(MFCFrameworkAppBase::GetApplication());
    EXPECT_EQ(program.m_pMainWnd, nullptr);
    EXPECT_EQ(FindWindowW(LApplicationBase::GetWindowClassNameText(), nullptr), nullptr);
}

// Here the skin does have a control named mainControl, but no control can be made from its class.
// The search by class name would also find a window that was created before the failure and left
// behind.
TEST_F(ProgramTest, AMainControlThatCannotBeMadeShowsTheBoxAndLeavesNoWindow)
{
    SetDescriptor(ProgramDescriptor("mainControl", "9", "Framework.NoSuchClass"));
    EXPECT_EQ(RunEntry(), ProgramStartupFailed);
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(script.loopsRun, 0);
    EXPECT_EQ(script.applicationsDestroyed, 1);
    EXPECT_EQ(program.m_pMainWnd, nullptr);
    EXPECT_EQ(FindWindowW(LApplicationBase::GetWindowClassNameText(), nullptr), nullptr);
}

// The scripted application still runs the real start-up and only replaces its result, so this
// tests how the program answers a failure code, not a start-up that stopped half-way.
TEST_F(ProgramTest, AFailedStartupResultShowsTheBoxAndFails)
{
    script.startupResult = E_FAIL;
    EXPECT_EQ(RunEntry(), ProgramStartupFailed);
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(script.loopsRun, 0);
    EXPECT_EQ(script.applicationsDestroyed, 1);
}

TEST_F(ProgramTest, AReservedStartupResultEndsWithoutAMainWindow)
{
    // Each of these has the top bit set and so counts as a failure to FAILED, just like E_FAIL in
    // the test above. The program must recognise them before any general failure check, or it
    // would show the error box.
    for (const HRESULT reserved : {0x8000A000u, 0x8000A001u, 0x8000A002u, 0x8000A003u, 0x8000A010u, 0x8000A020u})
    {
        ProgramScript fresh;
        // Set before Run, because the application reports to the current script up to its
        // destructor. A fresh script for each code lets the counters start at 0.
        CurrentScript() = &fresh;
        fresh.startupResult = static_cast<HRESULT>(reserved);
        TestProgram another{u"Panel"};
        // The plain loop runs until it is told to quit.
        PostQuitMessage(0);
        EXPECT_EQ(another.Run(), 1);
        // Counts the application's own main loop, which BeforeMainLoop announces; the plain loop
        // that took the quit message does not add to it.
        EXPECT_EQ(fresh.loopsRun, 0) << std::hex << reserved;
        EXPECT_EQ(fresh.applicationsDestroyed, 1);
        EXPECT_EQ(another.m_pMainWnd, nullptr);
        EXPECT_TRUE(Boxes().empty());
    }
    // The last fresh script is gone once the loop ends, so the pointer must not stay on it.
    CurrentScript() = &script;
}

// The answers are, in order: counts 0 to 3 with more to do give TRUE, TRUE, FALSE, FALSE; count 0
// with nothing to do gives FALSE; counts 0 and 1 after the exit request give FALSE twice, although
// the application still claims more work.
TEST_F(ProgramTest, IdleAsksForMoreOnlyAtTheFirstTwoCountsAndNotAfterTheExitRequest)
{
    std::vector<BOOL> answers;
    // The callback posts the request itself, at a chosen point between idle passes. It must do so,
    // or the loop would not end.
    script.postExitRequest = false;
    script.beforeLoop = [&] {
        script.idleAnswer = true;
        for (LONG count = 0; count < 4; ++count)
            answers.push_back(program.OnIdle(count));
        script.idleAnswer = false;
        answers.push_back(program.OnIdle(0));
        script.idleAnswer = true;
        ProgramApplication::PostExitRequest();
        // The pass that takes the request.
        program.OnIdle(0);
        answers.push_back(program.OnIdle(0));
        answers.push_back(program.OnIdle(1));
    };
    EXPECT_EQ(RunEntry(), ProgramEndedNormally);
    EXPECT_EQ(answers, (std::vector<BOOL>{TRUE, TRUE, FALSE, FALSE, FALSE, FALSE, FALSE}));
    // Without an application there is nothing to do.
    EXPECT_FALSE(program.OnIdle(0));
}

// A window of the main class as a first copy's, which records what it is sent.
struct FirstCopy
{
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_COPYDATA)
        {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            // The sender's buffer is valid only while the message is handled, so the bytes are
            // copied. Taking them by cbData keeps a terminating zero in the record, which a copy
            // up to the zero would lose.
            Received().push_back({wParam, data->dwData, std::string(static_cast<const char*>(data->lpData), data->cbData)});
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    struct Copy
    {
        WPARAM wParam;
        ULONG_PTR code;
        std::string bytes;
    };
    // Static, since a window procedure has no object to write to. The list outlives a test, so
    // each test clears it before the program runs.
    static std::vector<Copy>& Received()
    {
        static std::vector<Copy> received;
        return received;
    }
};

TEST_F(ProgramTest, ASecondCopyBringsTheFirstForwardHandsOverAndEndsNormally)
{
    const WideString className(LApplicationBase::GetWindowClassNameText());
    // Takes the running copy's marker: the program then finds the name already in existence and
    // looks for a window of the main class. The fixture's own scope keeps the name apart from
    // other tests and from real copies.
    ASSERT_NE(CreateMutexW(nullptr, TRUE, (className + WideString(u"Prevent")).GetBuffer()), nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = FirstCopy::Procedure;
    windowClass.lpszClassName = className.GetBuffer();
    // An earlier main window may have registered the class already. One registered here must go
    // with the test: the program's own main window registers the class on its first use.
    const bool registeredHere = RegisterClassExW(&windowClass) != 0;
    // The first copy's main window: of the main class, minimised, below another window.
    const HWND first = CreateWindowExW(0, className.GetBuffer(), u"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    // If the class was registered earlier, the new window got that registration's procedure;
    // setting it on the window makes the recording work in either case.
    SetWindowLongPtrW(first, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FirstCopy::Procedure));
    // Created later, so it lies above the first window. With the minimising below, the test can
    // tell restoring from bringing to the front.
    const HWND other = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                       nullptr, nullptr);
    ShowWindow(first, SW_MINIMIZE);
    FirstCopy::Received().clear();
    window::SetCommandLineText(u"\"/opt/vantor/Panel\" caf\u00e9");

    EXPECT_EQ(RunEntry(), ProgramEndedNormally);

    EXPECT_FALSE(program.IsFirstInstance());
    EXPECT_EQ(script.loopsRun, 0);
    EXPECT_EQ(script.applicationsDestroyed, 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(IsIconic(first));
    EXPECT_EQ(GetWindow(first, GW_HWNDFIRST), first);
    ASSERT_EQ(FirstCopy::Received().size(), 1u);
    EXPECT_EQ(FirstCopy::Received()[0].wParam, ForwardedCommandLineCode);
    EXPECT_EQ(FirstCopy::Received()[0].code, ForwardedCommandLineCode);
    // The text travels as UTF-8 with its terminating zero: 23 plain characters, two bytes for the
    // é and the zero make 26 bytes.
    EXPECT_EQ(FirstCopy::Received()[0].bytes, std::string("\"/opt/vantor/Panel\" caf\xC3\xA9") + '\0');
    DestroyWindow(other);
    DestroyWindow(first);
    if (registeredHere)
    {
        // A class cannot be unregistered while a window of it exists, so the first window is
        // destroyed before this.
        EXPECT_TRUE(UnregisterClassW(className.GetBuffer(), nullptr));
    }
}

// The same hand-over from a real second process, where the marker, the window and the text all
// have to work across the process boundary.
TEST_F(ProgramTest, ASecondProgramBringsTheFirstForwardHandsOverItsCommandLineAndEndsWithoutAWindow)
{
    const WideString className(LApplicationBase::GetWindowClassNameText());
    ASSERT_NE(CreateMutexW(nullptr, TRUE, (className + WideString(u"Prevent")).GetBuffer()), nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = FirstCopy::Procedure;
    windowClass.lpszClassName = className.GetBuffer();
    const bool registeredHere = RegisterClassExW(&windowClass) != 0;
    const HWND first = CreateWindowExW(0, className.GetBuffer(), u"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    SetWindowLongPtrW(first, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FirstCopy::Procedure));
    const HWND other = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                       nullptr, nullptr);
    ShowWindow(first, SW_MINIMIZE);
    ASSERT_TRUE(window::OfferWindowClass(className.GetBuffer()));
    FirstCopy::Received().clear();

    // The child needs this test's scope, or it would not see the marker and would start as a first
    // copy. The window belongs to this thread, which must take messages while it waits, or the
    // child's WM_COPYDATA would get no answer.
    EXPECT_EQ(window::testing::RunChildPumping({PROGRAM_PEER, "-second", "caf\xC3\xA9"},
                                               {"QV_INSTANCE_SCOPE=" + scope}),
              ProgramEndedNormally);

    EXPECT_FALSE(IsIconic(first));
    EXPECT_EQ(GetWindow(first, GW_HWNDFIRST), first);
    ASSERT_EQ(FirstCopy::Received().size(), 1u);
    EXPECT_EQ(FirstCopy::Received()[0].wParam, ForwardedCommandLineCode);
    EXPECT_EQ(FirstCopy::Received()[0].code, ForwardedCommandLineCode);
    // The child's command line is its quoted path followed by its arguments. The é goes in as
    // UTF-8 and must come back as the same two bytes after the program has held it as wide text.
    EXPECT_EQ(FirstCopy::Received()[0].bytes, std::string("\"") + PROGRAM_PEER + "\" -second caf\xC3\xA9" + '\0');
    DestroyWindow(other);
    DestroyWindow(first);
    if (registeredHere)
    {
        EXPECT_TRUE(UnregisterClassW(className.GetBuffer(), nullptr));
    }
}

// The marker alone does not end a copy: with no window to hand the command line to, it runs as
// usual. IsFirstInstance stays false all the same, so it must not be read as a sign that this copy
// ended early.
TEST_F(ProgramTest, AHeldMarkerWithoutAWindowStartsAWholeSecondCopy)
{
    const WideString className(LApplicationBase::GetWindowClassNameText());
    ASSERT_NE(CreateMutexW(nullptr, TRUE, (className + WideString(u"Prevent")).GetBuffer()), nullptr);
    EXPECT_EQ(RunEntry(), ProgramEndedNormally);
    EXPECT_FALSE(program.IsFirstInstance());
    EXPECT_EQ(script.loopsRun, 1);
}

// A port and host after the switch choose datagram output, so the console flag stays off.
TEST_F(ProgramTest, TheDebugSwitchesComeFromTheCommandLine)
{
    window::SetCommandLineText(u"\"/opt/vantor/Panel\" -debug_console:9000:127.0.0.1");
    EXPECT_EQ(RunEntry(), ProgramEndedNormally);
    EXPECT_FALSE(program.GetDebugSwitches().console);
    EXPECT_EQ(program.GetDebugSwitches().port, 9000);
    EXPECT_EQ(program.GetDebugSwitches().host, "127.0.0.1");
    // The destination is process-wide and would otherwise carry over into the tests that follow.
    SetDebugDatagramDestination(nullptr, 0);
}

// InitApplication is left out, so the object keeps its initial hosted state, and InitInstance has
// to provide the framework objects itself. The command line must be the host's, not the process's
// own, which SetUp ended with -x.
TEST_F(ProgramTest, AHostDrivesTheObjectWithItsOwnParentAndCommandLine)
{
    const HWND parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                        nullptr, nullptr);
    program.SetHostedParent(parent);
    program.SetHostedCommandLine(WideString(u"host -y"));
    bool ownedByParent = false;
    script.beforeLoop = [&] {
        const RCPtr<IRootWindow> root = MFCFrameworkAppBase::GetApplication()->GetRootWindow(0);
        ASSERT_TRUE(root);
        ownedByParent = GetParent(root->GetWindowHandle()) == parent;
    };
    ASSERT_TRUE(program.InitInstance());
    EXPECT_TRUE(program.IsHosted());
    EXPECT_TRUE(program.GetControlFactory());
    EXPECT_EQ(program.Run(), 1);
    // No entry follows to clean up, so in hosted mode this call is what releases the framework
    // objects.
    EXPECT_EQ(program.ExitInstance(), 1);
    EXPECT_TRUE(ownedByParent);
    EXPECT_EQ(script.loopsRun, 1);
    ASSERT_EQ(script.parsedCommandLines.size(), 1u);
    EXPECT_EQ(script.parsedCommandLines[0], u"host -y");
    // A host's program takes no single-instance marker and leaves no framework objects behind.
    CreateMutexW(nullptr, TRUE, (WideString(LApplicationBase::GetWindowClassNameText()) + WideString(u"Prevent")).GetBuffer());
    // CreateMutexW succeeds for an existing name too and tells the difference only through the
    // last error, so this must directly follow it. ERROR_SUCCESS means that the name was new.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(program.GetControlFactory());
    EXPECT_EQ(program.GetExitCode(), ProgramEndedNormally);
    DestroyWindow(parent);
}

TEST_F(ProgramTest, WithoutASplashImageNoSplashStarts)
{
    program.SetSplashImageName(u"Splash.png");
    // The entry is not used here, so the module in which the splash image is looked up is set by
    // hand.
    program.m_hInstance = module;
    EXPECT_TRUE(program.GetSplashPath().IsEmpty());
    ASSERT_TRUE(program.InitApplication());
    EXPECT_EQ(program.GetSplash(), nullptr);
    // Closing is allowed when no splash was started.
    program.CloseSplash();
    program.ReleaseFrameworkObjects();
}
TEST_F(ProgramTest, ASplashImageShowsTheSplashUntilItIsClosed)
{
    // A picture of 100 x 50, as the program's image resource and in the module the program runs.
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(100, 50, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
    const auto path = root / "splash.png";
    ASSERT_TRUE(gdiplus::SaveBitmapAsPng(bitmap, path.string().c_str()));
    GdipDisposeImage(bitmap);
    std::ifstream file(path, std::ios::binary);
    // The resources keep pointing at these bytes, and TearDown does not take back the one in the
    // program itself, so the bytes must outlive the test.
    static std::string png;
    png.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    win32::AddResource(module, u"GDIPLUS", u"SPLASH_PNG", png.data(), png.size());
    win32::AddResource(nullptr, u"GDIPLUS", u"SPLASH_PNG", png.data(), png.size());
    program.SetSplashImageName(u"Splash.png");
    program.m_hInstance = module;
    // The leading colons mark a resource instead of a file. Splash.png is found under the resource
    // name SPLASH_PNG: upper case, with the dot as an underscore.
    EXPECT_EQ(std::u16string(program.GetSplashPath().GetBuffer()), u"::Splash.png");

    ASSERT_TRUE(program.InitApplication());
    ASSERT_NE(program.GetSplash(), nullptr);
    // Kept as a plain handle, because the splash object is gone after CloseSplash and the test
    // still has to ask whether its window is.
    const HWND splash = program.GetSplash()->GetWindow();
    ASSERT_NE(splash, nullptr);
    RECT rect{};
    GetWindowRect(splash, &rect);
    EXPECT_EQ(rect.right - rect.left, 100);
    EXPECT_EQ(rect.bottom - rect.top, 50);
    program.CloseSplash();
    EXPECT_EQ(program.GetSplash(), nullptr);
    EXPECT_FALSE(window::IsWindow(splash));
    program.ReleaseFrameworkObjects();
}
} // namespace
} // namespace QV
