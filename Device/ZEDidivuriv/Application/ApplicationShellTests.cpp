/*
 * Checks what callers get from the current application shell, first through a scripted double and
 * then through a minimal shell that leaves the system queries to the interface's defaults. A
 * double becomes the current shell when constructed and gives way when destroyed, so the tests
 * keep it in a local, fill its script and read the answers back through the interface. The last
 * test injects input into a headless window, pumps the messages and compares the defaults with the
 * injected state. It sets up monitors and input that live outside the test, and so resets them at
 * the end.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"

#include "Platform/Window/Input.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
TEST(ApplicationShell, ADoubleIsTheShellForItsLifetimeOnly)
{
    EXPECT_EQ(GetApplicationShell(), nullptr);
    {
        ApplicationShellDouble outer;
        EXPECT_EQ(GetApplicationShell(), &outer);
        {
            // Doubles nest: the inner one hides the outer while it lives, and its destruction
            // brings the outer one back rather than leaving no shell.
            ApplicationShellDouble inner;
            EXPECT_EQ(GetApplicationShell(), &inner);
        }
        EXPECT_EQ(GetApplicationShell(), &outer);
    }
    EXPECT_EQ(GetApplicationShell(), nullptr);
}

TEST(ApplicationShell, TheDoubleAnswersFromItsScript)
{
    ApplicationShellDouble shell;
    shell.mCursors[u"UI_CURSOR_WAIT"] = CursorHandle(7);
    shell.mUnknownCursor = CursorHandle(3);
    shell.mStrings[u"GL_ERROR_CAPTION"] = u"OpenGL Error";
    shell.mMilliseconds = 300001;

    IApplicationShell& seen = *GetApplicationShell();
    EXPECT_EQ(seen.GetCursor(u"UI_CURSOR_WAIT"), CursorHandle(7));
    EXPECT_EQ(seen.GetCursor(u"UI_CURSOR_NOT_THERE"), CursorHandle(3));
    EXPECT_EQ(seen.LookupString(u"GL_ERROR_CAPTION"), WideString(u"OpenGL Error"));
    EXPECT_TRUE(seen.LookupString(u"MISSING").IsEmpty());
    EXPECT_EQ(seen.GetMilliseconds(), 300001u);
    EXPECT_EQ(seen.GetMainRenderer(), nullptr);
}

TEST(ApplicationShell, StatusTextNeedsAMainRootWindow)
{
    ApplicationShellDouble shell;
    // With no root window the text is refused; the identical call succeeds once "main" exists, so
    // the window alone makes the difference.
    EXPECT_EQ(shell.SetStatusText(u"Loading", true), E_FAIL);
    shell.AddRootWindow("main");
    EXPECT_EQ(shell.SetStatusText(u"Loading", true), S_OK);
    EXPECT_EQ(shell.mStatusText, WideString(u"Loading"));
}

TEST(ApplicationShell, ARootWindowDoubleAnswersTheCursorItReplaced)
{
    ApplicationShellDouble shell;
    RCPtr<LRootWindowDouble> window = shell.AddRootWindow("main");
    // Handle 1 is what the window double holds before a first call. Each call returns the cursor
    // it replaces, so 9 comes back from the second one, and the log writes a null cursor as 0.
    EXPECT_EQ(window->SetCursor(CursorHandle(9)), CursorHandle(1));
    EXPECT_EQ(window->SetCursor(nullptr), CursorHandle(9));
    EXPECT_EQ(shell.mLog, (std::vector<std::string>{"main.SetCursor 9", "main.SetCursor 0"}));
}
TEST(ApplicationShell, ModifiersComeFromTheKeysThatAreDown)
{
    ApplicationShellDouble shell;
    const struct
    {
        // For each key, whether it is down and then whether it is toggled. Only the first flag
        // counts towards the modifiers: Control adds 0x1, Shift 0x8 and Menu 0x40.
        std::map<ULONG, std::pair<bool, bool>> keys;
        ULONG modifiers;
    } cases[] = {
        {{}, 0},
        {{{VirtualKeyControl, {true, false}}}, 0x1},
        {{{VirtualKeyShift, {true, false}}, {VirtualKeyMenu, {true, true}}}, 0x8 | 0x40},
        // A toggled key that is up holds nothing.
        {{{VirtualKeyControl, {false, true}}, {VirtualKeyMenu, {true, false}}}, 0x40},
        {{{VirtualKeyControl, {true, false}},
          {VirtualKeyShift, {true, false}},
          {VirtualKeyMenu, {true, false}}},
         0x1 | 0x8 | 0x40},
    };
    for (const auto& c : cases)
    {
        // The whole map is replaced, so no key stays down from the case before.
        shell.mKeyStates = c.keys;
        EXPECT_EQ(KeyModifiersFromKeyStates(*GetApplicationShell()), c.modifiers);
    }
}

TEST(ApplicationShell, TheClocksAndButtonsAreTheShells)
{
    ApplicationShellDouble shell;
    shell.mAppTime = 12.25;
    shell.mMouseButtons = 1 | 4;
    IApplicationShell& seen = *GetApplicationShell();
    EXPECT_EQ(seen.GetAppTime(), 12.25);
    EXPECT_EQ(seen.GetMouseButtons(), 5u);
    // A negative coordinate must survive both the round trip and the log, as it does on a monitor
    // left of the primary one.
    EXPECT_EQ(seen.SetCursorPosition(40, -3), S_OK);
    LONG x = 0;
    LONG y = 0;
    seen.GetCursorPosition(x, y);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, -3);
    EXPECT_EQ(shell.mLog, std::vector<std::string>{"SetCursorPosition 40,-3"});
}

// A shell that answers only what it must, so that the seam's defaults show.
class PlainShell : public IApplicationShell
{
public:
    RCPtr<IRootWindow> FindActiveRootWindow() const override { return nullptr; }
    ULONG GetRootWindowCount() const override { return 0; }
    RCPtr<IRootWindow> GetRootWindow(ULONG) const override { return nullptr; }
    HCURSOR GetCursor(const WideString&) const override { return nullptr; }
    HRESULT SetStatusText(const WideString&, bool) override { return E_FAIL; }
    HRESULT RefreshStatusText(bool) override { return E_FAIL; }
    bool OnIdle(bool) override { return false; }
    DWORD GetMilliseconds() const override { return 0; }
    HINSTANCE GetInstanceHandle() const override { return nullptr; }
    INT MessageBox(const WideString&, const WideString&, UINT) override { return 0; }
    WideString LookupString(const WideString&) const override { return WideString(); }
    LRenderer* GetMainRenderer() const override { return nullptr; }
};

TEST(ApplicationShell, KeysButtonsPointerAndScreenAreTheSystemsByDefault)
{
    window::ResetInput();
    // The second monitor lies to the left and starts lower, so neither rectangle alone gives the
    // expected screen: the union runs from -640 to 800 and from 0 to 600.
    window::SetMonitors({{RECT{0, 0, 800, 600}, RECT{0, 0, 800, 560}, 96}, {RECT{-640, 100, 0, 580}, RECT{-640, 100, 0, 580}, 96}});
    const HWND handle = window::CreateHeadlessWindow(100, 100);
    SetWindowPos(handle, HWND_TOP, 10, 10, 100, 100, SWP_SHOWWINDOW);
    SetFocus(handle);
    window::InjectMouseMove(POINT{30, 40});
    window::InjectKey(VK_CONTROL, true);
    window::InjectButton(window::MouseButton::Right, true);
    MSG message{};
    // The queue is emptied before the shell is asked, because Win32's GetKeyState reflects the
    // messages a thread has already taken out.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);

    PlainShell shell;
    EXPECT_EQ(KeyModifiersFromKeyStates(shell), 0x1u);
    EXPECT_EQ(shell.GetMouseButtons(), 4u);
    LONG x = 0;
    LONG y = 0;
    shell.GetCursorPosition(x, y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    // PlainShell does not override the pointer calls, so the position written here has to come
    // back from the system's pointer.
    EXPECT_EQ(shell.SetCursorPosition(50, 60), S_OK);
    shell.GetCursorPosition(x, y);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
    LONG width = 0;
    LONG height = 0;
    shell.GetScreenRect(x, y, width, height);
    EXPECT_EQ(x, -640);
    EXPECT_EQ(y, 0);
    // 800 - (-640) = 1440. The height of 600 comes from the first monitor's full rectangle, not
    // from the 560 of its second one.
    EXPECT_EQ(width, 1440);
    EXPECT_EQ(height, 600);

    // The same shell object must see the release too, so an answer kept from the first reading
    // would fail here.
    window::InjectKey(VK_CONTROL, false);
    window::InjectButton(window::MouseButton::Right, false);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    EXPECT_EQ(KeyModifiersFromKeyStates(shell), 0u);
    EXPECT_EQ(shell.GetMouseButtons(), 0u);
    DestroyWindow(handle);
    window::SetMonitors({});
    window::ResetInput();
}
} // namespace
} // namespace QV::Testing
