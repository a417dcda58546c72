/*
 * Runs the splash on its real thread, but with time that moves only when a test advances the
 * fixture's clock, so the number of animation steps is exact. Commands are posted and handled
 * later, so the tests poll for the result they expect before going on. They read it from the
 * splash's windows, its count of remaining ticks and the debug text the fixture collects. The
 * picture is a PNG built in memory, which gives the expected sizes and pixel colours.
 */
#include "Device/ZEDidivuriv/Application/Program/SplashThread.h"

#include "Platform/Gdiplus/Gdiplus.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Debug.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Win32/Resources.h"
#include "Platform/Window/CommonControls.h"
#include "Platform/Window/LayeredWindows.h"
#include "Platform/Window/ProgramStart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace QV
{
namespace
{
constexpr LONG ImageWidth = 200;
constexpr LONG ImageHeight = 100;
constexpr ARGB ImageColour = 0xFF2040C0;

// PNG bytes of a 200 x 100 picture of one colour, entered once as the program's resource.
const std::string& SplashPng()
{
    // The static keeps the bytes in place until the program ends, so the pointer given to
    // AddResource stays valid for it.
    static const std::string bytes = [] {
        GpBitmap* bitmap = nullptr;
        // With no buffer given, GDI+ allocates the pixels itself and ignores the stride of 0.
        GdipCreateBitmapFromScan0(ImageWidth, ImageHeight, 0, PixelFormat32bppARGB, nullptr, &bitmap);
        for (INT y = 0; y < ImageHeight; ++y)
            for (INT x = 0; x < ImageWidth; ++x)
                GdipBitmapSetPixel(bitmap, x, y, ImageColour);
        // The process id keeps test programs running side by side from overwriting each other's
        // file.
        const auto path = std::filesystem::temp_directory_path() / ("splash-" + std::to_string(getpid()) + ".png");
        gdiplus::SaveBitmapAsPng(bitmap, path.string().c_str());
        GdipDisposeImage(bitmap);
        std::ifstream file(path, std::ios::binary);
        std::string read((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::filesystem::remove(path);
        return read;
    }();
    return bytes;
}

// Enters the resource before making the bitmap that is to load it, and answers a new bitmap object
// on each call.
RCPtr<LBitmap> LoadImage()
{
    const std::string& png = SplashPng();
    win32::AddResource(nullptr, u"GDIPLUS", u"SPLASHTEST_PNG", png.data(), png.size());
    return RCPtr<LBitmap>(new LBitmap(WideString(u"::SplashTest.png"), WideString(u"::SplashTest.png")));
}

// The splash thread answers in its own time: the test waits for what it expects (a broken splash
// fails at the limit instead of hanging the run).
bool Eventually(const std::function<bool()>& condition)
{
    // This limit is in real time, not the fixture's clock, so it runs out even while the manual
    // clock stands still.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The bar belongs to the splash thread, so the send blocks until that thread has answered.
LRESULT Position(HWND bar)
{
    return SendMessageW(bar, PBM_GETPOS, 0, 0);
}

// Resets the monitors before and after a test, so an arrangement set by one does not reach the
// next. A splash local to a test body ends before TearDown removes the debug sink, so what its
// thread reports while ending is still collected.
class Splash : public testing::Test
{
protected:
    void SetUp() override
    {
        InitCommonControls();
        window::SetMonitors({});
        win32::SetDebugOutputSink([this](const std::string& text) { debug += text; });
    }
    void TearDown() override
    {
        win32::SetDebugOutputSink(nullptr);
        window::SetMonitors({});
    }

    // Starts a splash of the test picture, animating as asked; the bar is there on return.
    void StartAnimating(SplashThread& splash, LONG from, LONG to, LONG seconds)
    {
        splash.SetImage(LoadImage());
        splash.Start();
        ASSERT_NE(splash.GetWindow(), nullptr);
        ASSERT_TRUE(splash.AnimateProgress(from, to, seconds));
        // The command is only posted, so the bar and the tick count appear later. Waiting for both
        // means the animation is set up before the caller first advances the clock; as the clock
        // stands still here, no tick is used up meanwhile.
        ASSERT_TRUE(Eventually([&] { return splash.GetProgressBar() != nullptr && splash.GetRemainingTicks() > 0; }));
    }
    void Tick() { clock.Advance(250); }

    win32::ManualClock clock;
    std::string debug;
};

// 8 seconds make 32 ticks of 250 ms, and 100 / 32 in whole numbers is 3 a tick, so the bar ends at
// 32 * 3 = 96, not 100.
TEST_F(Splash, AnimatesInStepsOfThreeEveryQuarterSecondUpToNinetySix)
{
    SplashThread splash;
    StartAnimating(splash, 0, 100, 8);
    const HWND bar = splash.GetProgressBar();
    EXPECT_EQ(Position(bar), 0);
    EXPECT_EQ(splash.GetRemainingTicks(), 32);
    // Each step is seen on the bar before the clock moves again, so no two quarter seconds can run
    // together.
    for (LONG tick = 1; tick <= 32; ++tick)
    {
        Tick();
        ASSERT_TRUE(Eventually([&] { return Position(bar) == 3 * tick; })) << tick;
    }
    ASSERT_TRUE(Eventually([&] { return splash.GetRemainingTicks() == 0; }));
    // The timer is gone: later time moves nothing.
    Tick();
    Tick();
    // WM_NULL changes nothing, but the send returns only once the splash thread has taken it, so
    // that thread has run again before the bar is read.
    SendMessageW(splash.GetWindow(), WM_NULL, 0, 0);
    EXPECT_EQ(Position(bar), 96);
    ASSERT_TRUE(splash.SetProgress(100));
    EXPECT_TRUE(Eventually([&] { return Position(bar) == 100; }));
    EXPECT_TRUE(debug.empty()) << debug;
}

// 10 / 32 is 0 in whole numbers, so the bar never moves. The loop therefore waits on the tick
// count, which goes from 32 to 31 with the first tick.
TEST_F(Splash, ARangeSmallerThanTheTicksStaysAtItsStart)
{
    SplashThread splash;
    StartAnimating(splash, 0, 10, 8);
    const HWND bar = splash.GetProgressBar();
    for (LONG left = 31; left >= 0; --left)
    {
        Tick();
        ASSERT_TRUE(Eventually([&] { return splash.GetRemainingTicks() == left; })) << left;
        EXPECT_EQ(Position(bar), 0);
    }
}

// One second is 4 ticks and 100 / 4 is 25, so with no remainder the bar does reach 100.
TEST_F(Splash, ADurationOfNoTimeCountsAsOneSecond)
{
    SplashThread splash;
    StartAnimating(splash, 0, 100, 0);
    EXPECT_EQ(splash.GetRemainingTicks(), 4);
    for (LONG tick = 1; tick <= 4; ++tick)
    {
        Tick();
        ASSERT_TRUE(Eventually([&] { return Position(splash.GetProgressBar()) == 25 * tick; })) << tick;
    }
}

TEST_F(Splash, SettingTheProgressStopsTheAnimation)
{
    SplashThread splash;
    StartAnimating(splash, 0, 100, 8);
    const HWND bar = splash.GetProgressBar();
    Tick();
    ASSERT_TRUE(Eventually([&] { return Position(bar) == 3; }));
    splash.SetProgress(50);
    // Waits for the count as well as the position; the next tick would otherwise show 53 if the
    // animation were still running.
    ASSERT_TRUE(Eventually([&] { return Position(bar) == 50 && splash.GetRemainingTicks() == 0; }));
    Tick();
    SendMessageW(splash.GetWindow(), WM_NULL, 0, 0);
    EXPECT_EQ(Position(bar), 50);
}

TEST_F(Splash, IsCentredInThePrimaryWorkAreaWithTheBarNearItsFoot)
{
    struct Case
    {
        std::vector<window::MonitorSetup> monitors;
        LONG left;
        LONG top;
    };
    // Adding the two edges of the work area, less the picture's size, and halving gives the
    // centred corner. In the second case that is (100 + 1280 - 200) / 2 = 590 and (30 + 1024 -
    // 100) / 2 = 477.
    const Case cases[] = {
        {{}, (1920 - ImageWidth) / 2, (1040 - ImageHeight) / 2},
        // The primary monitor decides, wherever the others are.
        {{{RECT{0, 0, 1280, 1024}, RECT{100, 30, 1280, 1024}, 96}, {RECT{-1920, 0, 0, 1080}, RECT{-1920, 0, 0, 1040}, 96}},
         (100 + 1280 - ImageWidth) / 2,
         (30 + 1024 - ImageHeight) / 2},
    };
    for (const Case& c : cases)
    {
        window::SetMonitors(c.monitors);
        // Declared inside the loop, so its thread has ended before the next case changes the
        // monitors.
        SplashThread splash;
        StartAnimating(splash, 0, 100, 8);
        RECT rect{};
        GetWindowRect(splash.GetWindow(), &rect);
        EXPECT_EQ(rect.left, c.left);
        EXPECT_EQ(rect.top, c.top);
        EXPECT_EQ(rect.right - rect.left, ImageWidth);
        EXPECT_EQ(rect.bottom - rect.top, ImageHeight);
        RECT bar{};
        GetWindowRect(splash.GetProgressBar(), &bar);
        // For a width of 200 the inset is 8 and the bar 184 wide; it starts 80 down and is 16
        // high, which leaves 4 pixels below it.
        const LONG inset = ImageWidth / 25;
        EXPECT_EQ(bar.left, c.left + inset);
        EXPECT_EQ(bar.top, c.top + ImageHeight - 20);
        EXPECT_EQ(bar.right - bar.left, ImageWidth - 2 * inset);
        EXPECT_EQ(bar.bottom - bar.top, 16);
        EXPECT_EQ(GetParent(splash.GetProgressBar()), splash.GetWindow());
        EXPECT_NE(GetWindowLongPtrW(splash.GetWindow(), GWL_EXSTYLE) & WS_EX_LAYERED, 0);
        EXPECT_TRUE(IsWindowVisible(splash.GetWindow()));
    }
}

TEST_F(Splash, KeepsTheImageItWasGivenWhenTheCallerLetsGoBeforeTheStart)
{
    SplashThread splash;
    {
        RCPtr<LBitmap> image = LoadImage();
        splash.SetImage(image);
    }
    splash.Start();
    ASSERT_NE(splash.GetWindow(), nullptr);
    // The picture came whole from the image.
    EXPECT_EQ(window::FrontBufferPixel(splash.GetWindow(), 0, 0), ImageColour);
    EXPECT_EQ(window::FrontBufferPixel(splash.GetWindow(), ImageWidth - 1, ImageHeight - 1), ImageColour);
    // No progress command was given, so there is no bar: the window alone does not bring one.
    EXPECT_EQ(splash.GetProgressBar(), nullptr);
}

TEST_F(Splash, EndsWithItsWindowsAndStartsAgainInTheSameProcess)
{
    HWND window = nullptr;
    HWND bar = nullptr;
    {
        SplashThread splash;
        StartAnimating(splash, 0, 100, 8);
        window = splash.GetWindow();
        bar = splash.GetProgressBar();
    }
    // The end waited for the thread, and the thread took its windows along.
    EXPECT_FALSE(window::IsWindow(window));
    EXPECT_FALSE(window::IsWindow(bar));
    SplashThread again;
    again.SetImage(LoadImage());
    again.Start();
    EXPECT_NE(again.GetWindow(), nullptr);
    EXPECT_TRUE(debug.empty()) << debug;
}

TEST_F(Splash, WithoutAnImageNothingShowsAndTheStartGivesUpAfterFiveSeconds)
{
    SplashThread splash;
    splash.SetImage(RCPtr<LBitmap>());
    // Start blocks the test's own thread on the manual clock, so a second thread has to move it.
    // It first waits until a timed wait is under way; an advance made earlier would not count
    // towards the 5 seconds.
    std::thread clockHand([this] {
        Eventually([this] { return clock.TimedWaits() > 0; });
        clock.Advance(5000);
    });
    splash.Start();
    clockHand.join();
    EXPECT_EQ(splash.GetWindow(), nullptr);
    EXPECT_EQ(debug, "Error starting SplashThread\n");
    // Commands go nowhere, and the end does not wait.
    splash.SetProgress(10);
}

TEST_F(Splash, AThreadThatCannotStartLeavesNoHandleBehind)
{
    // Counted outside the inner scope, so the comparison also covers what the destructor releases.
    const std::size_t before = win32::OpenHandleCount();
    {
        SplashThread splash;
        splash.SetImage(LoadImage());
        win32::RefuseNewThreads(true);
        splash.Start();
        // Lifted straight after the start, as the refusal is not tied to this splash and would
        // hold for later tests too.
        win32::RefuseNewThreads(false);
        EXPECT_EQ(splash.GetWindow(), nullptr);
        EXPECT_EQ(debug, "Error starting SplashThread\n");
    }
    EXPECT_EQ(win32::OpenHandleCount(), before) << "the ready event is closed with the failed start";
}
} // namespace
} // namespace QV
