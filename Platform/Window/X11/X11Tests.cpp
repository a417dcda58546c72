#include "Platform/Window/X11/X11BackEnd.h"
#include "Platform/Window/X11/X11InputDriver.h"
#include "Platform/Window/X11/X11Keys.h"
#include "Platform/Window/X11/X11TestSupport.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/Instances.h"
#include "Platform/Window/Window.h"

#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
TEST(X11Keys, KeysymsMapToVirtualKeysAndBack)
{
    struct Case
    {
        unsigned long keysym;
        int key;
        unsigned long back;
    };
    const Case cases[] = {
        {XK_a, 'A', XK_a},          {XK_Z, 'Z', XK_z},           {XK_7, '7', XK_7},
        {XK_F1, VK_F1, XK_F1},      {XK_F24, VK_F24, XK_F24},    {XK_Left, VK_LEFT, XK_Left},
        {XK_Down, VK_DOWN, XK_Down}, {XK_Prior, VK_PRIOR, XK_Prior}, {XK_Next, VK_NEXT, XK_Next},
        {XK_Return, VK_RETURN, XK_Return}, {XK_KP_Enter, VK_RETURN, XK_Return}, {XK_Escape, VK_ESCAPE, XK_Escape},
        {XK_KP_3, VK_NUMPAD0 + 3, XK_KP_3}, {XK_Shift_R, VK_RSHIFT, XK_Shift_R}, {XK_Control_L, VK_LCONTROL, XK_Control_L},
        {XK_Alt_R, VK_RMENU, XK_Alt_R}, {XK_Super_L, VK_LWIN, XK_Super_L}, {XK_BackSpace, VK_BACK, XK_BackSpace},
        {XK_Delete, VK_DELETE, XK_Delete}, {XK_eacute, 0, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(window::x11::VirtualKeyFromKeysym(c.keysym), c.key) << "keysym " << c.keysym;
        if (c.key != 0)
        {
            EXPECT_EQ(window::x11::KeysymFromVirtualKey(c.key), c.back) << "key " << c.key;
        }
    }
    EXPECT_EQ(window::x11::KeysymFromVirtualKey(VK_SHIFT), XK_Shift_L);
}

TEST(X11Keys, SystemCursorsHaveFontShapes)
{
    const std::pair<std::uint16_t, unsigned int> cases[] = {
        {32512, XC_left_ptr}, {32513, XC_xterm},   {32648, XC_X_cursor},
        {32649, XC_hand2},    {32514, XC_watch},   {1, XC_left_ptr},
    };
    for (const auto& [id, shape] : cases)
        EXPECT_EQ(window::x11::FontCursorShape(id), shape) << "cursor " << id;
}

TEST(BackEndChoice, TheEnvironmentPicksX11OnlyByItsName)
{
    const char* before = std::getenv(window::kBackEndVariable);
    const std::string saved = before != nullptr ? before : "";
    const std::pair<const char*, window::BackEndKind> cases[] = {
        {"x11", window::BackEndKind::X11},
        {"headless", window::BackEndKind::Headless},
        {"X11 ", window::BackEndKind::Headless},
        {"", window::BackEndKind::Headless},
        {nullptr, window::BackEndKind::Headless},
    };
    for (const auto& [value, kind] : cases)
    {
        if (value != nullptr)
            setenv(window::kBackEndVariable, value, 1);
        else
            unsetenv(window::kBackEndVariable);
        EXPECT_EQ(window::BackEndFromEnvironment(), kind) << (value != nullptr ? value : "(unset)");
    }
    if (before != nullptr)
        setenv(window::kBackEndVariable, saved.c_str(), 1);
    else
        unsetenv(window::kBackEndVariable);
}

struct SeenMessage
{
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    HWND window;
};

std::vector<SeenMessage> gSeen;
constexpr std::uint32_t kPaintColour = 0xFF20C040;

LRESULT PaintAndRecord(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    gSeen.push_back({message, wParam, lParam, window});
    if (message == WM_PAINT)
    {
        PAINTSTRUCT paint{};
        BeginPaint(window, &paint);
        RECT client{};
        GetClientRect(window, &client);
        const std::vector<std::uint32_t> fill(static_cast<std::size_t>(client.right * client.bottom), kPaintColour);
        window::WritePixels(window, 0, 0, client.right, client.bottom, reinterpret_cast<const std::uint8_t*>(fill.data()),
                            client.right * 4);
        EndPaint(window, &paint);
        return 0;
    }
    if (message == WM_SYSCOMMAND)
        return 0;
    // As a skinned window does: it holds the pointer while it is over it and lets it go once the
    // pointer is over another window.
    if (message == WM_MOUSEMOVE && GetCapture() == window)
    {
        POINT at{};
        GetCursorPos(&at);
        if (WindowFromPoint(at) != window)
            ReleaseCapture();
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class X11Display : public testing::Test
{
protected:
    static void SetUpTestSuite() { server = new window::x11::test::Xvfb; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        if (server->Name().empty())
        {
            if (std::getenv("CI") != nullptr)
                FAIL() << "Xvfb could not be started; scripts/deps installs it";
            GTEST_SKIP() << "Xvfb could not be started (scripts/deps installs it): the X11 back end is not tested";
        }
        gSeen.clear();
        window::ResetInput();
        WNDCLASSEXW windowClass{};
        windowClass.lpfnWndProc = PaintAndRecord;
        windowClass.lpszClassName = u"OnX";
        RegisterClassExW(&windowClass);
        backEnd = std::make_unique<window::X11BackEnd>(server->Name().c_str());
        ASSERT_TRUE(backEnd->IsOpen());
        driver = std::make_unique<window::X11InputDriver>(loop, clock, *backEnd);
        ASSERT_TRUE(driver->CanFakeInput());
        handle = CreateWindowExW(0, u"OnX", nullptr, WS_POPUP | WS_VISIBLE, 40, 30, 64, 48, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_TRUE(backEnd->Attach(handle));
        display = backEnd->Connection();
    }

    void TearDown() override
    {
        driver.reset();
        if (backEnd != nullptr)
            backEnd->Detach(handle);
        backEnd.reset();
        DestroyWindow(handle);
        UnregisterClassW(u"OnX", nullptr);
        window::ResetInput();
    }

    // Pumps until the condition holds; the server's events arrive when it has made them.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceSeconds);
        while (std::chrono::steady_clock::now() < giveUp)
        {
            driver->Pump();
            if (done())
                return true;
            window::x11::test::AwaitEvents(display, kAwaitMs);
        }
        return false;
    }

    bool Saw(UINT message) const
    {
        for (const SeenMessage& s : gSeen)
            if (s.message == message)
                return true;
        return false;
    }

    const SeenMessage* First(UINT message) const
    {
        for (const SeenMessage& s : gSeen)
            if (s.message == message)
                return &s;
        return nullptr;
    }

    // A second window of the same class over the first one's lower right part, made after it and
    // so above it.
    HWND MakeOverlapping()
    {
        const HWND over = CreateWindowExW(0, u"OnX", nullptr, WS_POPUP | WS_VISIBLE, 70, 50, 64, 48, nullptr, nullptr,
                                          nullptr, nullptr);
        EXPECT_TRUE(backEnd->Attach(over));
        EXPECT_TRUE(PumpUntil([&] {
            for (const SeenMessage& s : gSeen)
                if (s.message == WM_PAINT && s.window == over)
                    return true;
            return false;
        })) << "no expose reached the second window";
        return over;
    }

    // Waits for the first paint, then gives the window the keyboard.
    void WaitUntilShown()
    {
        ASSERT_TRUE(PumpUntil([&] { return Saw(WM_PAINT); })) << "no expose reached the window";
        window::x11::test::GiveFocus(display, backEnd->XWindowOf(handle));
        ASSERT_TRUE(PumpUntil([&] { return GetFocus() == handle; })) << "the window never got the focus";
    }

    static constexpr int kPatienceSeconds = 10;
    static constexpr int kAwaitMs = 10;
    static window::x11::test::Xvfb* server;

    win32::ManualClock clock;
    window::MessageLoop loop{nullptr};
    std::unique_ptr<window::X11BackEnd> backEnd;
    std::unique_ptr<window::X11InputDriver> driver;
    HWND handle = nullptr;
    void* display = nullptr;
};

window::x11::test::Xvfb* X11Display::server = nullptr;

TEST_F(X11Display, AnExposeIsPaintedAndTheFrontBufferReachesTheScreen)
{
    WaitUntilShown();
    std::uint32_t pixel = 0;
    ASSERT_TRUE(PumpUntil([&] {
        return window::x11::test::ReadPixel(display, backEnd->XWindowOf(handle), 5, 7, pixel) &&
               pixel == (kPaintColour & 0xFFFFFF);
    })) << std::hex << "read 0x" << pixel;
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

TEST_F(X11Display, AClickAndAKeyMadeByXTestArriveAsTheSystemsMessages)
{
    WaitUntilShown();
    gSeen.clear();
    driver->MoveMouseTo(POINT{40 + 10, 30 + 12});
    driver->Click();
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_LBUTTONUP); }));
    const SeenMessage* press = First(WM_LBUTTONDOWN);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->lParam & 0xFFFF, 10);
    EXPECT_EQ((press->lParam >> 16) & 0xFFFF, 12);

    driver->KeyPress('A');
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_KEYUP); }));
    const SeenMessage* key = First(WM_KEYDOWN);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->wParam, WPARAM{'A'});
    const SeenMessage* character = First(WM_CHAR);
    ASSERT_NE(character, nullptr) << "the keyboard's character";
    EXPECT_EQ(character->wParam, WPARAM{u'a'});
    std::size_t characters = 0;
    for (const SeenMessage& s : gSeen)
        characters += s.message == WM_CHAR ? 1 : 0;
    EXPECT_EQ(characters, 1u) << "one character for one key";
}

// A window manager puts the window in a frame of its own, under a title bar: a click lands where
// the user sees it, not where the window was made.
TEST_F(X11Display, AClickReachesTheWindowWhereAWindowManagerPlacedIt)
{
    WaitUntilShown();
    window::x11::test::PlaceAs(display, backEnd->XWindowOf(handle), 200, 150);
    gSeen.clear();
    driver->MoveMouseTo(POINT{200 + 10, 150 + 12});
    driver->Click();
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_LBUTTONUP); })) << "the click never reached the window";
    const SeenMessage* press = First(WM_LBUTTONDOWN);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->lParam & 0xFFFF, 10);
    EXPECT_EQ((press->lParam >> 16) & 0xFFFF, 12);
}

// The user raised the first window (a window manager does so on a click); the program's windows
// stay stacked as they were made. Where the two overlap, the click is the window's that shows.
TEST_F(X11Display, AClickGoesToTheWindowTheDisplayShowsThere)
{
    WaitUntilShown();
    const HWND over = MakeOverlapping();
    ASSERT_EQ(WindowFromPoint(POINT{80, 60}), over) << "the program stacked the second window above";
    window::x11::test::RaiseAs(display, backEnd->XWindowOf(handle));
    gSeen.clear();
    driver->MoveMouseTo(POINT{80, 60});
    driver->Click();
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_LBUTTONUP); })) << "the click never reached a window";
    const SeenMessage* press = First(WM_LBUTTONDOWN);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->window, handle);
    EXPECT_EQ(press->lParam & 0xFFFF, 40);
    EXPECT_EQ((press->lParam >> 16) & 0xFFFF, 30);
    EXPECT_EQ(WindowFromPoint(POINT{80, 60}), handle) << "at the pointer, the window that shows there";
    for (const SeenMessage& s : gSeen)
    {
        if (s.message >= WM_MOUSEMOVE && s.message <= WM_MBUTTONDBLCLK)
        {
            EXPECT_NE(s.window, over) << "mouse message " << s.message << " reached the hidden window";
        }
    }
    backEnd->Detach(over);
    DestroyWindow(over);
}

// A person moves, then clicks: the window holding the pointer has let it go by then, however
// fast the two came.
TEST_F(X11Display, APressRightAfterAMoveGoesWhereTheMoveLetThePointerGo)
{
    WaitUntilShown();
    const HWND over = MakeOverlapping();
    SetCapture(handle);
    gSeen.clear();
    driver->MoveMouseTo(POINT{120, 90});
    driver->Click();
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_LBUTTONUP); })) << "the click never reached a window";
    const SeenMessage* press = First(WM_LBUTTONDOWN);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->window, over);
    EXPECT_EQ(GetCapture(), nullptr);
    backEnd->Detach(over);
    DestroyWindow(over);
}

TEST_F(X11Display, AWindowTheProgramBringsToTheTopIsRaisedOnTheDisplay)
{
    WaitUntilShown();
    const HWND over = MakeOverlapping();
    backEnd->FollowStacking();
    const unsigned long first = backEnd->XWindowOf(handle);
    const unsigned long second = backEnd->XWindowOf(over);
    const auto above = [&](unsigned long upper, unsigned long lower)
    {
        const std::vector<unsigned long> mapped = window::x11::test::MappedTopWindows(display);
        const auto at = [&](unsigned long w) { return std::find(mapped.begin(), mapped.end(), w) - mapped.begin(); };
        return at(upper) > at(lower);
    };
    ASSERT_TRUE(above(second, first));

    BringWindowToTop(handle);
    backEnd->FollowStacking();
    EXPECT_TRUE(above(first, second)) << "the display shows the window the program brought forward on top";

    // The user raised the second one again; the program moved nothing since, so it stays on top.
    window::x11::test::RaiseAs(display, second);
    backEnd->FollowStacking();
    EXPECT_TRUE(above(second, first));
    EXPECT_EQ(backEnd->ErrorCount(), 0);
    backEnd->Detach(over);
    DestroyWindow(over);
}

TEST_F(X11Display, TheCloseBoxGivesScClose)
{
    WaitUntilShown();
    gSeen.clear();
    driver->SysClose(handle);
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_SYSCOMMAND); }));
    EXPECT_EQ(First(WM_SYSCOMMAND)->wParam, SC_CLOSE);
    EXPECT_TRUE(window::IsWindow(handle));
}

TEST_F(X11Display, AMinimizedWindowBecomesAnIconOnlyWhereAWindowManagerLooksAfterItAndIsRestoredWithIt)
{
    WaitUntilShown();
    const unsigned long xWindow = backEnd->XWindowOf(handle);
    ShowWindow(handle, SW_MINIMIZE);
    EXPECT_FALSE(backEnd->Iconify(handle)) << "a bare server has no icons";

    void* manager = window::x11::test::OpenDisplay(server->Name());
    ASSERT_NE(manager, nullptr);
    window::x11::test::ActAsWindowManager(manager, xWindow);
    EXPECT_TRUE(backEnd->Iconify(handle));
    EXPECT_TRUE(window::x11::test::AwaitIconifyRequest(manager, xWindow, kPatienceSeconds * 1000));
    EXPECT_TRUE(IsIconic(handle));

    window::x11::test::RestoreFromIcon(manager, xWindow);
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(handle) == FALSE; })) << "mapped again, the window is restored";
    window::x11::test::CloseDisplay(manager);
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}
} // namespace
