#include "Platform/Window/InputDriver.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Threads.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
// One message as Record received it, with the key states read at that moment. lParam is kept as a
// bare value: for WM_COPYDATA and the like it was a pointer good only during the call, so a test
// reads the copies below instead.
struct Seen
{
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // GetKeyState while the message is handled.
    SHORT keyA;
    SHORT shift;
    SHORT rightShift;
};

// The messages of all the recording windows in one list, so order between windows can be checked
// too. Making and activating windows adds to it, which is why many tests clear it just before the
// input they study.
std::vector<Seen> gSeen;
// What a test's windows do beyond recording.
bool gCaptureOnPress = false;
// The least width of the whole window rectangle, frame included, that Record accepts in a
// WM_SIZING.
LONG gMinimumWidth = 0;
// The structure of the last WM_COPYDATA. Its lpData may point at freed memory once the call is
// over, so it is only fit for comparing with null; the bytes themselves are in gCopiedBytes.
COPYDATASTRUCT gCopied{};
std::vector<std::uint8_t> gCopiedBytes;
// The rectangle that came with the last WM_DPICHANGED, copied because lParam only points to it.
RECT gSuggested{};

// The window procedure of both test classes. Messages it answers itself do not reach
// DefWindowProcW; the rest do, so default handling such as closing on SC_CLOSE still takes place.
LRESULT Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Recorded before the message is handled, so a message that causes others stands ahead of
    // them: WM_SYSCOMMAND, then WM_CLOSE, then WM_DESTROY when the close box is used.
    gSeen.push_back({window, message, wParam, lParam, GetKeyState('A'), GetKeyState(VK_SHIFT), GetKeyState(VK_RSHIFT)});
    switch (message)
    {
    case WM_LBUTTONDOWN:
        if (gCaptureOnPress)
            SetCapture(window);
        return 0;
    case WM_LBUTTONUP:
        // Released only by the window that holds it, since ReleaseCapture takes no window and
        // would end another one's capture.
        if (gCaptureOnPress && GetCapture() == window)
            ReleaseCapture();
        return 0;
    case WM_SIZING:
    {
        auto* proposed = reinterpret_cast<RECT*>(lParam);
        // Only the right edge moves, as the left one is fixed when the bottom-right corner is
        // dragged. With left 10, a proposed right of 118 and a minimum of 158, right becomes 168.
        proposed->right = std::max(proposed->right, proposed->left + gMinimumWidth);
        return TRUE;
    }
    case WM_COPYDATA:
    {
        gCopied = *reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const auto* bytes = static_cast<const std::uint8_t*>(gCopied.lpData);
        // The bytes are copied while the sender's block is still there. For an empty copy, null
        // plus 0 gives an empty range and the vector ends up empty.
        gCopiedBytes.assign(bytes, bytes + gCopied.cbData);
        return 1;
    }
    case WM_DPICHANGED:
        // The suggestion is kept but not applied, so the window stays at its old size.
        gSuggested = *reinterpret_cast<const RECT*>(lParam);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Gives each test two registered window classes, a manual clock, a loop and a driver, and clears
// up the windows made through Make.
class Input : public testing::Test
{
protected:
    void SetUp() override
    {
        // The input state does not belong to the fixture, so keys, clicks or capture left by an
        // earlier test have to be dropped here; TearDown does the same for whatever runs next.
        window::ResetInput();
        gSeen.clear();
        gCaptureOnPress = false;
        gMinimumWidth = 0;
        // The two classes differ only in CS_DBLCLKS, without which a window gets a second plain
        // press in place of a double-click. Both pairs share one initializer list and so must have
        // the same type, hence 0u.
        for (const auto& [name, style] : {std::pair{u"Pairing", CS_DBLCLKS}, std::pair{u"Single", 0u}})
        {
            WNDCLASSEXW windowClass{};
            windowClass.style = style;
            windowClass.lpfnWndProc = Record;
            windowClass.lpszClassName = name;
            RegisterClassExW(&windowClass);
        }
    }

    void TearDown() override
    {
        // The windows go first, then the loop takes what is still queued, and only then are the
        // classes unregistered, because Windows refuses to unregister a class that still has
        // windows. Some tests have destroyed their windows by now, so the results are not checked.
        for (HWND w : windows)
            DestroyWindow(w);
        driver.Pump();
        UnregisterClassW(u"Pairing", nullptr);
        UnregisterClassW(u"Single", nullptr);
        window::ResetInput();
    }

    // A frameless popup, so its client area starts at the window's own corner and expected client
    // points are just screen points less x and y. It is visible so that the pointer can hit it,
    // and is listed for TearDown.
    HWND Make(int x, int y, int width, int height, LPCWSTR className = u"Pairing")
    {
        const HWND made = CreateWindowExW(0, className, nullptr, WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                                          nullptr, nullptr, nullptr);
        windows.push_back(made);
        return made;
    }

    // The input messages a window saw, in order, leaving out the rest.
    std::vector<Seen> Of(HWND target, std::initializer_list<UINT> kinds) const
    {
        // Copies rather than references, so the result stays good when gSeen grows or is cleared.
        std::vector<Seen> picked;
        for (const Seen& s : gSeen)
            for (UINT kind : kinds)
                if (s.window == target && s.message == kind)
                    picked.push_back(s);
        return picked;
    }

    // The driver keeps references to the loop and the clock, so both are declared before it and
    // outlive it.
    win32::ManualClock clock;
    window::MessageLoop loop{nullptr};
    window::InputDriver driver{loop, clock};
    std::vector<HWND> windows;
};

// The low word read as a signed number, since a client point can lie left of the window: 0xFFF6 is
// -10, not 65526.
LONG X(LPARAM lParam)
{
    return static_cast<std::int16_t>(lParam & 0xFFFF);
}

// The high word, signed in the same way for points above the window.
LONG Y(LPARAM lParam)
{
    return static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
}

// The high word of a key message's lParam, which is the word the KF_ constants are defined for:
// KF_UP, 0x8000 here, is bit 31 of the whole value.
WORD Flags(LPARAM lParam)
{
    return static_cast<WORD>((static_cast<ULONG_PTR>(lParam) >> 16) & 0xFFFF);
}

TEST_F(Input, ASecondPressIsADoubleClickOnlyWithinTheTimeTheDistanceAndTheSameButton)
{
    struct Case
    {
        DWORD delay;
        LONG dx;
        LONG dy;
        window::MouseButton second;
        LPCWSTR className;
        UINT expected;
    };
    // The limits are tested from both sides: 500 ms and 2 pixels still make a pair, 501 ms or 3
    // pixels do not. A different button or a class without CS_DBLCLKS also gives a plain press.
    const Case cases[] = {
        {0, 0, 0, window::MouseButton::Left, u"Pairing", WM_LBUTTONDBLCLK},
        {500, 2, -2, window::MouseButton::Left, u"Pairing", WM_LBUTTONDBLCLK},
        {120, -2, 2, window::MouseButton::Right, u"Pairing", WM_RBUTTONDOWN},
        {501, 0, 0, window::MouseButton::Left, u"Pairing", WM_LBUTTONDOWN},
        {0, 3, 0, window::MouseButton::Left, u"Pairing", WM_LBUTTONDOWN},
        {0, 0, -3, window::MouseButton::Left, u"Pairing", WM_LBUTTONDOWN},
        {0, 0, 0, window::MouseButton::Left, u"Single", WM_LBUTTONDOWN},
    };
    for (const Case& c : cases)
    {
        // The cases share a point and hardly move the clock, so without this the last click of one
        // case could pair with the first press of the next.
        window::ResetInput();
        const HWND target = Make(0, 0, 100, 100, c.className);
        gSeen.clear();
        driver.MoveMouse(target, 50, 50);
        driver.Click();
        // Nothing has been pumped yet, so both clicks wait in the queue together. The result can
        // only be right if a press is timed when it is injected, not when it is delivered.
        clock.Advance(c.delay);
        driver.MoveMouse(target, 50 + c.dx, 50 + c.dy);
        driver.Click(c.second);
        ASSERT_TRUE(driver.Pump());
        const auto presses = Of(target, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONDBLCLK});
        ASSERT_EQ(presses.size(), 2u);
        EXPECT_EQ(presses[0].message, WM_LBUTTONDOWN);
        EXPECT_EQ(presses[1].message, c.expected) << "after " << c.delay << " ms, " << c.dx << "," << c.dy;
        DestroyWindow(target);
    }
}

// All four clicks come at one time and one point. A double-click uses up its pair, so the third
// press counts as a first one and the fourth completes a new pair.
TEST_F(Input, AThirdQuickPressStartsAPairAgain)
{
    const HWND target = Make(0, 0, 100, 100);
    driver.MoveMouse(target, 5, 5);
    driver.Click();
    driver.Click();
    driver.Click();
    driver.Click();
    ASSERT_TRUE(driver.Pump());
    std::vector<UINT> presses;
    for (const Seen& s : Of(target, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}))
        presses.push_back(s.message);
    EXPECT_EQ(presses, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}));
}

TEST_F(Input, APressInsideAndAReleaseOutsideBothGoToTheCapturingWindow)
{
    gCaptureOnPress = true;
    const HWND inside = Make(0, 0, 100, 100);
    const HWND outside = Make(200, 0, 100, 100);
    driver.MoveMouse(inside, 10, 10);
    driver.Press();
    // The capture is taken inside the WM_LBUTTONDOWN handler, so the press has to be delivered
    // before there is a capture to look at.
    ASSERT_TRUE(driver.Pump());
    EXPECT_EQ(GetCapture(), inside);
    driver.MoveMouse(outside, 50, 20);
    driver.Release();
    ASSERT_TRUE(driver.Pump());

    const auto released = Of(inside, {WM_LBUTTONUP});
    ASSERT_EQ(released.size(), 1u);
    // The pointer is at screen x 250, the other window's left edge 200 plus 50. The capturing
    // window starts at 0, so 250 is its own client coordinate, far outside its width of 100.
    EXPECT_EQ(X(released[0].lParam), 250) << "in the capturing window's client coordinates";
    EXPECT_EQ(Y(released[0].lParam), 20);
    const auto moved = Of(inside, {WM_MOUSEMOVE});
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(X(moved.back().lParam), 250);
    EXPECT_TRUE(Of(outside, {WM_MOUSEMOVE, WM_LBUTTONUP}).empty());
    const auto lost = Of(inside, {WM_CAPTURECHANGED});
    ASSERT_EQ(lost.size(), 1u);
    // lParam names the window that gains the capture; it is null because Record released the
    // capture rather than passing it on.
    EXPECT_EQ(lost[0].lParam, 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Input, TakingTheCaptureTellsTheWindowThatHadIt)
{
    const HWND first = Make(0, 0, 10, 10);
    const HWND second = Make(20, 0, 10, 10);
    EXPECT_EQ(SetCapture(first), nullptr);
    EXPECT_EQ(SetCapture(second), first);
    // No Pump comes first: the notice is sent from within SetCapture and is not queued.
    const auto lost = Of(first, {WM_CAPTURECHANGED});
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(reinterpret_cast<HWND>(lost[0].lParam), second);
    EXPECT_TRUE(Of(second, {WM_CAPTURECHANGED}).empty());
    DestroyWindow(second);
    EXPECT_EQ(GetCapture(), nullptr) << "a destroyed window holds nothing";
}

TEST_F(Input, APressActivatesAndFocusesItsWindowBeforeItArrives)
{
    const HWND first = Make(0, 0, 100, 100);
    const HWND second = Make(200, 0, 100, 100);
    SetActiveWindow(first);
    ASSERT_EQ(GetFocus(), first);
    // Drops the messages from making the windows and activating the first, so that the order below
    // begins with the press.
    gSeen.clear();
    driver.MoveMouse(second, 5, 5);
    driver.Press();
    ASSERT_TRUE(driver.Pump());

    std::vector<std::pair<HWND, UINT>> order;
    for (const Seen& s : gSeen)
        if (s.message != WM_MOUSEMOVE)
            order.emplace_back(s.window, s.message);
    // The activation passes first and the focus second, each told to the losing window before the
    // gaining one. The button message comes last, so its handler already finds its window active
    // and focused.
    const std::vector<std::pair<HWND, UINT>> expected{{first, WM_ACTIVATE},   {second, WM_ACTIVATE},
                                                      {first, WM_KILLFOCUS},  {second, WM_SETFOCUS},
                                                      {second, WM_LBUTTONDOWN}};
    EXPECT_EQ(order, expected);
    // WA_CLICKACTIVE tells an activation by the mouse from one made by a call, which would give
    // WA_ACTIVE.
    EXPECT_EQ(Of(second, {WM_ACTIVATE})[0].wParam, WA_CLICKACTIVE);
    EXPECT_EQ(Of(first, {WM_ACTIVATE})[0].wParam, WA_INACTIVE);
    EXPECT_EQ(GetActiveWindow(), second);
    EXPECT_EQ(GetForegroundWindow(), second);
}

TEST_F(Input, ADisabledWindowGetsNoMouseInput)
{
    const HWND target = Make(0, 0, 100, 100);
    EnableWindow(target, FALSE);
    gSeen.clear();
    driver.MoveMouse(target, 5, 5);
    driver.Click();
    ASSERT_TRUE(driver.Pump());
    // WM_ACTIVATE is in the list because a press on a disabled window must not activate it either.
    EXPECT_TRUE(Of(target, {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_ACTIVATE}).empty());
}

TEST_F(Input, PointsOnTheFrameGiveNonClientMessagesInScreenCoordinates)
{
    const HWND target = Make(100, 100, 60, 60);
    // The insets are left 3, top 20, right 3 and bottom 3, so of the window's 100 to 160 the
    // client area covers 103 to 157 across and 120 to 157 down.
    window::SetFrameInsets(target, RECT{3, 20, 3, 3});
    struct Case
    {
        POINT screen;
        UINT message;
        WPARAM hit;
    };
    // The first point is 5 pixels below the top edge, within the 20 of the caption; the second is
    // 1 pixel from the left edge, within the border; the third is in the client area. wParam is a
    // hit-test code for the first two, but the buttons held down for the client press.
    const Case cases[] = {
        {{110, 105}, WM_NCLBUTTONDOWN, HTCAPTION},
        {{101, 150}, WM_NCLBUTTONDOWN, HTBORDER},
        {{110, 130}, WM_LBUTTONDOWN, MK_LBUTTON},
    };
    for (const Case& c : cases)
    {
        gSeen.clear();
        driver.MoveMouseTo(c.screen);
        driver.Click();
        ASSERT_TRUE(driver.Pump());
        const auto pressed = Of(target, {WM_NCLBUTTONDOWN, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK});
        ASSERT_EQ(pressed.size(), 1u);
        EXPECT_EQ(pressed[0].message, c.message);
        EXPECT_EQ(pressed[0].wParam, c.hit);
        if (c.message == WM_NCLBUTTONDOWN)
        {
            EXPECT_EQ(X(pressed[0].lParam), c.screen.x);
            EXPECT_EQ(Y(pressed[0].lParam), c.screen.y);
            EXPECT_EQ(Of(target, {WM_NCMOUSEMOVE}).size(), 1u);
        }
        // Past the double-click time, so no press can pair with the one before, whatever points
        // the cases use.
        clock.Advance(GetDoubleClickTime() + 1);
    }
}

TEST_F(Input, TheKeyStateIsThatOfTheMessageBeingHandled)
{
    const HWND target = Make(0, 0, 10, 10);
    SetFocus(target);
    driver.KeyDown('A');
    driver.KeyUp('A');
    // Both key events are injected by now, yet GetKeyState follows the messages taken from the
    // queue, not the keys themselves.
    EXPECT_EQ(GetKeyState('A') & 0x8000, 0) << "nothing taken yet";
    ASSERT_TRUE(driver.Pump());
    const auto keys = Of(target, {WM_KEYDOWN, WM_KEYUP});
    ASSERT_EQ(keys.size(), 2u);
    // While WM_KEYDOWN is handled the key counts as down, although its release was injected before
    // the loop ran. The high bit, 0x8000, means down.
    EXPECT_NE(keys[0].keyA & 0x8000, 0);
    EXPECT_EQ(keys[1].keyA & 0x8000, 0);
}

TEST_F(Input, KeyMessagesCarryTheSystemsFlagsAndKinds)
{
    struct Step
    {
        int key;
        bool down;
        UINT message;
        WPARAM reported;
        WORD flags;
    };
    // One continuous run, not separate cases: each step relies on the keys the earlier ones left
    // down. KF_REPEAT says the key was down before the message, so a release has it too. Alt makes
    // a key a system key unless Ctrl is also down, as with B; F10 is one even without Alt. The
    // right Shift is reported as VK_SHIFT.
    const Step steps[] = {
        {'A', true, WM_KEYDOWN, 'A', 0},
        {'A', true, WM_KEYDOWN, 'A', KF_REPEAT},
        {'A', false, WM_KEYUP, 'A', KF_REPEAT | KF_UP},
        {VK_MENU, true, WM_SYSKEYDOWN, VK_MENU, KF_ALTDOWN},
        {VK_F4, true, WM_SYSKEYDOWN, VK_F4, KF_ALTDOWN},
        {VK_F4, false, WM_SYSKEYUP, VK_F4, KF_ALTDOWN | KF_REPEAT | KF_UP},
        {VK_CONTROL, true, WM_KEYDOWN, VK_CONTROL, KF_ALTDOWN},
        {'B', true, WM_KEYDOWN, 'B', KF_ALTDOWN},
        {'B', false, WM_KEYUP, 'B', KF_ALTDOWN | KF_REPEAT | KF_UP},
        {VK_CONTROL, false, WM_SYSKEYUP, VK_CONTROL, KF_ALTDOWN | KF_REPEAT | KF_UP},
        {VK_MENU, false, WM_SYSKEYUP, VK_MENU, KF_REPEAT | KF_UP},
        {VK_F10, true, WM_SYSKEYDOWN, VK_F10, 0},
        {VK_F10, false, WM_SYSKEYUP, VK_F10, KF_REPEAT | KF_UP},
        {VK_RSHIFT, true, WM_KEYDOWN, VK_SHIFT, 0},
        {VK_LEFT, true, WM_KEYDOWN, VK_LEFT, KF_EXTENDED},
    };
    const HWND target = Make(0, 0, 10, 10);
    SetFocus(target);
    gSeen.clear();
    for (const Step& s : steps)
        s.down ? driver.KeyDown(s.key) : driver.KeyUp(s.key);
    ASSERT_TRUE(driver.Pump());
    const auto seen = Of(target, {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP});
    ASSERT_EQ(seen.size(), std::size(steps));
    for (std::size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ(seen[i].message, steps[i].message) << "step " << i;
        EXPECT_EQ(seen[i].wParam, steps[i].reported) << "step " << i;
        // Compared as a whole word, so the scan code in its low byte is expected to be 0 as well.
        EXPECT_EQ(Flags(seen[i].lParam), steps[i].flags) << "step " << i;
        EXPECT_EQ(seen[i].lParam & 0xFFFF, 1) << "one repeat per message";
    }
    // The VK_RSHIFT step by its place in the table; a step added before it moves this index. The
    // message names only VK_SHIFT, but the key state must show both the general key and the
    // right-hand one as down.
    const Seen& rightShift = seen[13];
    EXPECT_NE(rightShift.shift & 0x8000, 0);
    EXPECT_NE(rightShift.rightShift & 0x8000, 0);
    EXPECT_TRUE(window::IsWindow(target)) << "Alt+F4 is a key, not a close";
}

// A dialog's window is owned, not a child: the focus it had is not its owner's, and the owner
// activated again takes the focus back before the dialog's window goes.
TEST_F(Input, AnActivatedWindowTakesTheFocusFromAWindowItOwns)
{
    const HWND owner = Make(0, 0, 100, 100);
    // Created directly because Make takes no owner. It is therefore not in the windows list, and
    // the test destroys it itself.
    const HWND owned = CreateWindowExW(0, u"Pairing", nullptr, WS_POPUP | WS_VISIBLE, 10, 10, 50, 50, owner,
                                       nullptr, nullptr, nullptr);
    SetActiveWindow(owned);
    ASSERT_EQ(GetFocus(), owned);

    SetActiveWindow(owner);
    EXPECT_EQ(GetFocus(), owner);
    DestroyWindow(owned);
    EXPECT_EQ(GetFocus(), owner);
    EXPECT_EQ(GetActiveWindow(), owner);
}

// When the active window goes, by its end or hidden, the keyboard is not left with no window: its
// owner takes it when it can, else the thread's topmost window a user could activate (not a menu,
// a disabled window or a hidden one).
TEST_F(Input, WhenTheActiveWindowGoesTheNextWindowAUserCouldActivateTakesTheKeyboard)
{
    // Among these windows the caption is the one style that sets the others apart from the menu,
    // which is a bare visible popup.
    constexpr DWORD Framed = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    const auto make = [&](DWORD style, HWND owner) {
        const HWND made =
            CreateWindowExW(0, u"Pairing", nullptr, style, 0, 0, 50, 50, owner, nullptr, nullptr, nullptr);
        windows.push_back(made);
        return made;
    };
    enum class Leave
    {
        Destroyed,
        Hidden,
    };
    for (const Leave leave : {Leave::Destroyed, Leave::Hidden})
    {
        SCOPED_TRACE(leave == Leave::Destroyed ? "destroyed" : "hidden");
        // A new window goes on top of the earlier ones, so from the top they lie dialog, editor,
        // menu, disabled, main. Once the dialog and the editor have gone, the menu and the
        // disabled window must both be passed over to reach main.
        const HWND main = make(Framed, nullptr);
        const HWND disabled = make(Framed, nullptr);
        EnableWindow(disabled, FALSE);
        const HWND menu = make(WS_POPUP | WS_VISIBLE, nullptr);
        const HWND editor = make(Framed, nullptr);
        const HWND dialog = make(Framed, editor);
        const auto away = [&](HWND window) {
            if (leave == Leave::Destroyed)
                DestroyWindow(window);
            else
                ShowWindow(window, SW_HIDE);
        };

        SetActiveWindow(dialog);
        away(dialog);
        EXPECT_EQ(GetActiveWindow(), editor) << "the owner";
        EXPECT_EQ(GetFocus(), editor);

        ASSERT_NE(GetWindow(editor, GW_HWNDNEXT), main) << "windows between the editor and the main window";
        away(editor);
        EXPECT_EQ(GetActiveWindow(), main) << "the topmost a user could activate";
        EXPECT_EQ(GetFocus(), main);
        EXPECT_TRUE(window::IsWindow(menu));
        // Windows left from this round would compete for the activation in the next. In the
        // destroyed round two are gone already, and on Windows destroying an owner takes its owned
        // windows along, hence the check for each.
        for (HWND made : {main, disabled, menu, editor, dialog})
            if (window::IsWindow(made))
                DestroyWindow(made);
    }
}

TEST_F(Input, KeysWithoutAFocusWindowGoToTheActiveWindowAsSystemKeys)
{
    const HWND target = Make(0, 0, 10, 10);
    SetActiveWindow(target);
    // The window stays active but nothing has the focus. Alt is not held in this test, so the lack
    // of a focus window alone makes the keys system keys.
    SetFocus(nullptr);
    gSeen.clear();
    driver.KeyPress('A');
    ASSERT_TRUE(driver.Pump());
    EXPECT_EQ(Of(target, {WM_SYSKEYDOWN}).size(), 1u);
    EXPECT_EQ(Of(target, {WM_SYSKEYUP}).size(), 1u);
}

TEST_F(Input, KeysBecomeCharactersByTheLayout)
{
    struct Case
    {
        std::vector<int> held;
        int key;
        UINT message;
        WPARAM character;
    };
    // A message of 0 means that no character may come, as for F1 or for Ctrl+Alt+E. Ctrl with a
    // letter gives its place in the alphabet, so C is 3, and Alt turns the character into a
    // WM_SYSCHAR.
    const Case cases[] = {
        {{}, 'A', WM_CHAR, u'a'},
        {{VK_SHIFT}, 'A', WM_CHAR, u'A'},
        {{VK_RSHIFT}, '1', WM_CHAR, u'!'},
        {{VK_CONTROL}, 'C', WM_CHAR, 3},
        {{}, VK_RETURN, WM_CHAR, u'\r'},
        {{}, VK_NUMPAD0 + 7, WM_CHAR, u'7'},
        {{VK_MENU}, 'X', WM_SYSCHAR, u'x'},
        {{}, VK_F1, 0, 0},
        {{VK_CONTROL, VK_MENU}, 'E', 0, 0},
    };
    const HWND target = Make(0, 0, 10, 10);
    for (const Case& c : cases)
    {
        SetFocus(target);
        for (int held : c.held)
            driver.KeyDown(held);
        // The held keys are delivered and cleared away first, so the count below covers only the
        // key under test and the releases after it.
        ASSERT_TRUE(driver.Pump());
        gSeen.clear();
        driver.KeyPress(c.key);
        for (int held : c.held)
            driver.KeyUp(held);
        ASSERT_TRUE(driver.Pump());
        const auto characters = Of(target, {WM_CHAR, WM_SYSCHAR});
        if (c.message == 0)
        {
            EXPECT_TRUE(characters.empty()) << "key " << c.key;
            continue;
        }
        ASSERT_EQ(characters.size(), 1u) << "key " << c.key;
        EXPECT_EQ(characters[0].message, c.message) << "key " << c.key;
        EXPECT_EQ(characters[0].wParam, c.character) << "key " << c.key;
        std::vector<UINT> order;
        for (const Seen& s : gSeen)
            if (s.window == target)
                order.push_back(s.message);
        // Key down, character and key up make three, plus one release for each held key: four
        // messages for Shift+A.
        ASSERT_EQ(order.size(), 3u + c.held.size()) << "key " << c.key;
        EXPECT_EQ(order[1], c.message) << "the character follows its key at once";
    }
}

TEST_F(Input, TypedTextArrivesAsOneCharacterPerUtf16Unit)
{
    const HWND target = Make(0, 0, 10, 10);
    SetFocus(target);
    driver.Type(u"a\u20AC\U0001D11E");
    ASSERT_TRUE(driver.Pump());
    std::vector<WPARAM> units;
    for (const Seen& s : Of(target, {WM_CHAR}))
        units.push_back(s.wParam);
    // The last character lies beyond 16 bits and arrives as a surrogate pair. U+1D11E less 0x10000
    // is 0xD11E; its upper bits, 0x34, give 0xD834 and its lower ten, 0x11E, give 0xDD1E.
    EXPECT_EQ(units, (std::vector<WPARAM>{0x61, 0x20AC, 0xD834, 0xDD1E}));
}

TEST_F(Input, WheelDeltasGoToTheFocusWindowIn120thsAtTheScreenPoint)
{
    const HWND focused = Make(0, 0, 100, 100);
    const HWND under = Make(300, 300, 100, 100);
    SetFocus(focused);
    // The pointer is over the other window on purpose, to show that the wheel follows the focus
    // and not the pointer.
    driver.MoveMouse(under, 7, 9);
    driver.KeyDown(VK_CONTROL);
    driver.Wheel(120);
    driver.Wheel(-60);
    driver.Wheel(240, true);
    ASSERT_TRUE(driver.Pump());
    const auto wheels = Of(focused, {WM_MOUSEWHEEL, WM_MOUSEHWHEEL});
    ASSERT_EQ(wheels.size(), 3u);
    const std::pair<UINT, int> expected[] = {{WM_MOUSEWHEEL, 120}, {WM_MOUSEWHEEL, -60}, {WM_MOUSEHWHEEL, 240}};
    for (std::size_t i = 0; i < wheels.size(); ++i)
    {
        EXPECT_EQ(wheels[i].message, expected[i].first);
        // The delta is the signed high word, so -60 arrives as 0xFFC4; the low word holds the keys
        // and buttons held down, here Ctrl.
        EXPECT_EQ(static_cast<std::int16_t>(wheels[i].wParam >> 16), expected[i].second);
        EXPECT_EQ(wheels[i].wParam & 0xFFFF, MK_CONTROL);
        EXPECT_EQ(X(wheels[i].lParam), 307) << "screen coordinates";
        EXPECT_EQ(Y(wheels[i].lParam), 309);
    }
}

TEST_F(Input, SettingTheCursorPositionMovesThePointerOverTheWindowThere)
{
    const HWND target = Make(100, 100, 50, 50);
    ASSERT_TRUE(SetCursorPos(120, 130));
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    EXPECT_EQ(at.x, 120);
    EXPECT_EQ(at.y, 130);
    ASSERT_TRUE(driver.Pump());
    const auto moved = Of(target, {WM_MOUSEMOVE});
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(X(moved[0].lParam), 20);
    EXPECT_EQ(Y(moved[0].lParam), 30);
    // The right and bottom edges lie outside the window: 50 pixels from 100 reach up to 149, and
    // 150 is past them.
    EXPECT_EQ(WindowFromPoint(POINT{149, 149}), target);
    EXPECT_EQ(WindowFromPoint(POINT{150, 149}), nullptr);
}

TEST_F(Input, CursorsAreKnownByTheirIdsAndTheClassCursorIsShared)
{
    struct Case
    {
        HINSTANCE module;
        LPCWSTR name;
        bool program;
        std::uint16_t id;
    };
    // A null module names the system's cursors; this one makes the last case a cursor of the
    // program's own.
    const HINSTANCE program = reinterpret_cast<HINSTANCE>(0x400000);
    const Case cases[] = {
        {nullptr, IDC_ARROW, false, 32512},
        {nullptr, IDC_IBEAM, false, 32513},
        {nullptr, IDC_NO, false, 32648},
        {program, MakeCursorName(102), true, 102},
    };
    for (const Case& c : cases)
    {
        window::CursorIdentity identity{};
        ASSERT_TRUE(window::IdentifyCursor(LoadCursorW(c.module, c.name), identity));
        EXPECT_EQ(identity.program, c.program);
        EXPECT_EQ(identity.id, c.id);
    }
    EXPECT_EQ(LoadCursorW(nullptr, u"named"), nullptr);
    window::CursorIdentity identity{};
    EXPECT_FALSE(window::IdentifyCursor(nullptr, identity));

    const HWND first = Make(0, 0, 10, 10);
    const HWND second = Make(20, 0, 10, 10);
    const HCURSOR beam = LoadCursorW(nullptr, IDC_IBEAM);
    SetClassLongPtrW(first, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(beam));
    // Set through one window and read through the other, because the cursor belongs to the class
    // they share.
    EXPECT_EQ(GetClassLongPtrW(second, GCLP_HCURSOR), reinterpret_cast<ULONG_PTR>(beam));
    // SetCursor answers the cursor it replaces, and none was set before.
    EXPECT_EQ(SetCursor(beam), nullptr);
    EXPECT_EQ(GetCursor(), beam);
}

TEST_F(Input, TheCloseBoxAsksToCloseWhichDestroysByDefault)
{
    const HWND target = Make(0, 0, 10, 10);
    // Record has no case for these messages, so the default handling turns SC_CLOSE into WM_CLOSE,
    // and that into the window's end.
    driver.SysClose(target);
    ASSERT_TRUE(driver.Pump());
    std::vector<UINT> order;
    for (const Seen& s : gSeen)
        if (s.window == target && (s.message == WM_SYSCOMMAND || s.message == WM_CLOSE || s.message == WM_DESTROY))
            order.push_back(s.message);
    EXPECT_EQ(order, (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
    EXPECT_EQ(Of(target, {WM_SYSCOMMAND})[0].wParam, SC_CLOSE);
    EXPECT_FALSE(window::IsWindow(target));
}

TEST_F(Input, CopiedDataArrivesWithItsCodeAndExactLength)
{
    const HWND target = Make(0, 0, 10, 10);
    // Four characters with no terminating zero, so a length taken from the text instead of from
    // the caller would show.
    const char line[] = {'-', 'x', ' ', '1'};
    // No Pump is needed: the call comes back with the window's own result, the 1 that Record
    // returns for WM_COPYDATA.
    EXPECT_EQ(driver.CopyData(target, 1125, line, sizeof line), 1);
    EXPECT_EQ(gCopied.dwData, 1125u);
    EXPECT_EQ(gCopied.cbData, 4u);
    EXPECT_EQ(gCopiedBytes, (std::vector<std::uint8_t>{'-', 'x', ' ', '1'}));
    EXPECT_EQ(driver.CopyData(target, 7, nullptr, 0), 1);
    EXPECT_EQ(gCopied.cbData, 0u);
    EXPECT_EQ(gCopied.lpData, nullptr);
}

TEST_F(Input, ADpiChangeSuggestsTheRectangleScaledAboutItsCorner)
{
    const HWND target = Make(10, 20, 200, 100);
    driver.SetDpi(target, 144);
    const auto changed = Of(target, {WM_DPICHANGED});
    ASSERT_EQ(changed.size(), 1u);
    // The DPI is in both words, the horizontal one low and the vertical one high.
    EXPECT_EQ(changed[0].wParam, (WPARAM{144} << 16) | 144);
    EXPECT_EQ(gSuggested.left, 10);
    EXPECT_EQ(gSuggested.top, 20);
    // 144 is one and a half times the usual 96, so 200 by 100 becomes 300 by 150: right is 10 +
    // 300 and bottom is 20 + 150, with the top-left corner unmoved.
    EXPECT_EQ(gSuggested.right, 310);
    EXPECT_EQ(gSuggested.bottom, 170);
    EXPECT_EQ(GetDpiForWindow(target), 144u);
}

TEST_F(Input, AResizeLetsTheWindowAmendTheProposedRectangle)
{
    const HWND target = Make(10, 20, 200, 100);
    window::SetFrameInsets(target, RECT{4, 30, 4, 4});
    // The frame adds 8 across and 34 down, so a client area of 100 by 80 proposes a window of 108
    // by 114. Record widens that to 158, which leaves 150 for the client area and the height as
    // asked.
    gMinimumWidth = 158;
    driver.Resize(target, 100, 80);
    RECT client{};
    GetClientRect(target, &client);
    EXPECT_EQ(client.right, 150) << "the window's minimum less the frame";
    EXPECT_EQ(client.bottom, 80);
    const auto sizing = Of(target, {WM_SIZING});
    ASSERT_EQ(sizing.size(), 1u);
    EXPECT_EQ(sizing[0].wParam, WMSZ_BOTTOMRIGHT);
    const auto sized = Of(target, {WM_SIZE});
    ASSERT_EQ(sized.size(), 1u);
    EXPECT_EQ(X(sized[0].lParam), 150);
    EXPECT_EQ(Y(sized[0].lParam), 80);
}

TEST(SendToAnEndedThread, AnswersZeroInsteadOfWaiting)
{
    HWND orphan = nullptr;
    std::thread owner([&] {
        orphan = CreateWindowExW(0, u"STATIC", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    });
    // The thread has ended before the message is sent, so nothing can answer for the window any
    // more; a send that waited for its owner would hang the test.
    owner.join();
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(SendMessageW(orphan, WM_USER, 0, 0), 0);
    DestroyWindow(orphan);
}
} // namespace
