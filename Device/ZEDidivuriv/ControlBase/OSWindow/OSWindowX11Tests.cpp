/*
 * Runs a window against an Xvfb server and checks what comes out at each end: pixels on the
 * screen, input arriving at the controls, and a close request arriving as a notification. SetUp
 * joins a back end, an input driver, a window and two probe controls that write to one shared log.
 * Each test waits until the window is painted and focused, then acts through the driver. The
 * server answers in its own time, so results are polled with PumpUntil, which also moves events
 * along.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlDrawingTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindowTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Platform/Window/X11/X11BackEnd.h"
#include "Platform/Window/X11/X11InputDriver.h"
#include "Platform/Window/X11/X11TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

namespace QV
{
namespace
{
using Testing::RecordingProbe;

// A window of plain looks on a real X display, driven by XTest: what a user sees and does.
class OSWindowOnX11 : public testing::Test
{
protected:
    static constexpr LONG Left = 60;
    static constexpr LONG Top = 40;
    static constexpr LONG Width = 120;
    static constexpr LONG Height = 90;
    // As the X server gives a 24-bit pixel.
    static constexpr std::uint32_t Paper = 0xFFFF00;
    // Paper and Button must match the looks built in SetUp, where LColor(0, 0, 1, 1) reads back as
    // 0x0000FF.
    static constexpr std::uint32_t Button = 0x0000FF;

    // One server serves the whole suite; an empty Name() is how SetUp learns that it did not
    // start.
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
            // A missing server fails the test under CI and only skips it elsewhere. GoogleTest
            // still calls TearDown after either, hence the null checks there.
            if (std::getenv("CI") != nullptr)
                FAIL() << "Xvfb could not be started; scripts/deps installs it";
            GTEST_SKIP() << "Xvfb could not be started (scripts/deps installs it): the OS window is not tested on X11";
        }
        window::ResetInput();
        window::SetMonitors({{RECT{0, 0, 640, 480}, RECT{0, 0, 640, 480}, 96}});
        backEnd = std::make_unique<window::X11BackEnd>(server->Name().c_str());
        ASSERT_TRUE(backEnd->IsOpen());
        driver = std::make_unique<window::X11InputDriver>(app.Loop(), clock, *backEnd);
        ASSERT_TRUE(driver->CanFakeInput());

        osWindow = new OSWindow;
        ASSERT_TRUE(osWindow->CreateEx(0, u"OSWindowOnX11", nullptr, WS_POPUP | WS_VISIBLE, Left, Top, Width, Height,
                                       nullptr, nullptr));
        handle = osWindow->m_hWnd;
        ASSERT_EQ(osWindow->Create(RendererTypeGdiPlus), S_OK);
        // The top control holds the focus; the button it holds takes clicks only.
        top = RecordingProbe::Make(nullptr, u"top", &log, {.width = Width, .height = Height},
                                   Testing::SolidLook(LColor(1, 1, 0, 1)));
        osWindow->GetRootWindow()->SetRootControl(top);
        button = RecordingProbe::Make(top, u"button", &log,
                                      {.x = 20, .y = 20, .width = 40, .height = 30, .notFocusable = true},
                                      Testing::SolidLook(LColor(0, 0, 1, 1)));
        ASSERT_TRUE(backEnd->Attach(handle));
        display = backEnd->Connection();
    }

    void TearDown() override
    {
        top = nullptr;
        button = nullptr;
        if (backEnd != nullptr && handle != nullptr)
            backEnd->Detach(handle);
        if (window::IsWindow(handle))
            SendMessageW(handle, WM_CLOSE, 0, 0);
        // The driver was constructed on the back end, so it goes first.
        driver.reset();
        backEnd.reset();
        window::SetMonitors({});
        window::ResetInput();
        LNotificationCenterManager::ReleaseInstance();
    }

    // Pumps, tests the condition, then waits briefly for more events. The deadline runs on the
    // steady clock, because no test here advances the fixture's own clock.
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
    // A failed read counts as a mismatch, so a poll simply tries again. Coordinates are relative
    // to the window.
    bool ScreenShows(int x, int y, std::uint32_t colour)
    {
        std::uint32_t pixel = 0;
        return window::x11::test::ReadPixel(display, backEnd->XWindowOf(handle), x, y, pixel) && pixel == colour;
    }
    bool Logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
    // Painting comes first because X refuses the focus to a window that is not yet viewable. The
    // pixel at 5,5 lies outside the button, which starts at 20,20.
    void WaitUntilShownWithTheKeyboard()
    {
        ASSERT_TRUE(PumpUntil([&] { return ScreenShows(5, 5, Paper); })) << "the window was never painted";
        window::x11::test::GiveFocus(display, backEnd->XWindowOf(handle));
        ASSERT_TRUE(PumpUntil([&] { return GetFocus() == handle; })) << "the window never got the focus";
    }

    // Guards against a server that never answers, not measures of anything.
    static constexpr int kPatienceSeconds = 10;
    static constexpr int kAwaitMs = 10;
    static window::x11::test::Xvfb* server;

    Testing::WindowShell shell;
    win32::ManualClock clock;
    Testing::TestApp app;
    std::unique_ptr<window::X11BackEnd> backEnd;
    std::unique_ptr<window::X11InputDriver> driver;
    OSWindow* osWindow = nullptr;
    HWND handle = nullptr;
    void* display = nullptr;
    std::vector<std::string> log;
    RCPtr<RecordingProbe> top;
    RCPtr<RecordingProbe> button;
};

window::x11::test::Xvfb* OSWindowOnX11::server = nullptr;

TEST_F(OSWindowOnX11, TheLooksArePaintedOnTheScreen)
{
    WaitUntilShownWithTheKeyboard();
    // The button covers 20 to 60 across and 20 to 50 down; the next point, 117,87, shows that
    // painting reaches the far corner.
    EXPECT_TRUE(ScreenShows(30, 30, Button));
    EXPECT_TRUE(ScreenShows(Width - 3, Height - 3, Paper));
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

TEST_F(OSWindowOnX11, AClickAndAKeyReachTheControls)
{
    WaitUntilShownWithTheKeyboard();
    // Screen point 90,70 is 30,30 in the window and so 10,10 in the button, the position the log
    // must show.
    driver->MoveMouseTo(POINT{Left + 30, Top + 30});
    driver->Click();
    ASSERT_TRUE(PumpUntil([&] { return Logged("button up"); })) << "the click never reached the button";
    EXPECT_TRUE(Logged("button down 10,10"));
    // The window's focus comes and goes with the server's focus events.
    ASSERT_TRUE(PumpUntil([&] { return top->HasFocus(); })) << "the top control never had the focus";
    // Drops earlier keys so that only this stroke can satisfy the wait, which looks for the
    // release.
    top->keys.clear();
    driver->KeyPress('K');
    ASSERT_TRUE(PumpUntil([&] {
        for (const KeyCode& key : top->keys)
            if (key.GetVirtualKey() == 'K' && (key.code & KeyCode::KeyDownBit) == 0)
                return true;
        return false;
    })) << "the key never reached the focused control";
}

TEST_F(OSWindowOnX11, TheCloseBoxAsksTheApplicationToExit)
{
    WaitUntilShownWithTheKeyboard();
    const NotificationCenterRCPtr center = LNotificationCenterManager::GetDefaultCenter();
    driver->SysClose(handle);
    // The request stays queued until ProcessPending, so a client that registers after this wait
    // still hears it.
    ASSERT_TRUE(PumpUntil([&] { return center->GetPendingCount() > 0; }));
    std::vector<std::string> heard;
    const RCPtr<Testing::LoggingClient> client(new Testing::LoggingClient(&heard));
    ASSERT_EQ(client->Watch(NotificationDistributorRCPtr(center.Get()), NID_APP_EXIT_REQ), S_OK);
    center->ProcessPending(false);
    EXPECT_EQ(heard, std::vector<std::string>{"heard NID_APP_EXIT_REQ"});
    // The close box only asks; the window stays until TearDown closes it.
    EXPECT_TRUE(window::IsWindow(handle));
    client->UnregisterFromAll();
}
} // namespace
} // namespace QV
