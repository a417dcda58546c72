#include "Platform/Window/MessageLoop.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Window/WindowObjects.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
int gTimerTicks = 0;

LRESULT CountTicks(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER)
        ++gTimerTicks;
    return DefWindowProcW(window, message, wParam, lParam);
}

class IdleLoop : public testing::Test
{
protected:
    void SetUp() override
    {
        gTimerTicks = 0;
        WNDCLASSEXW windowClass{};
        windowClass.lpfnWndProc = CountTicks;
        windowClass.lpszClassName = u"Ticking";
        RegisterClassExW(&windowClass);
        window = CreateWindowExW(0, u"Ticking", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    }

    void TearDown() override
    {
        DestroyWindow(window);
        UnregisterClassW(u"Ticking", nullptr);
        MSG left{};
        while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE))
        {
        }
    }

    window::MessageLoop Loop()
    {
        return window::MessageLoop([this](LONG count) {
            counts.push_back(count);
            return count < 2 ? TRUE : FALSE;
        });
    }

    HWND window = nullptr;
    std::vector<LONG> counts;
};

TEST_F(IdleLoop, CountsUpUntilTheFirstFalseAndWaitsForAMessageToRestart)
{
    auto loop = Loop();
    ASSERT_TRUE(loop.Pump());
    EXPECT_EQ(counts, (std::vector<LONG>{0, 1, 2}));
    ASSERT_TRUE(loop.Pump());
    EXPECT_EQ(counts.size(), 3u) << "no idle pass without a message";
    PostMessageW(window, WM_USER, 0, 0);
    ASSERT_TRUE(loop.Pump());
    EXPECT_EQ(counts, (std::vector<LONG>{0, 1, 2, 0, 1, 2}));
}

TEST_F(IdleLoop, MessagesThatChangeNothingDoNotRestartTheCount)
{
    struct Case
    {
        UINT message;
        LPARAM lParam;
        bool restarts;
    };
    const Case cases[] = {
        {WM_MOUSEMOVE, (20 << 16) | 10, true},
        {WM_MOUSEMOVE, (20 << 16) | 10, false},
        {WM_MOUSEMOVE, (21 << 16) | 10, true},
        {WM_NCMOUSEMOVE, (21 << 16) | 10, true},
        {WM_PAINT, 0, false},
        {WM_SYSTIMER, 0, false},
        {WM_TIMER, 1, true},
        {WM_USER, 0, true},
    };
    auto loop = Loop();
    for (const Case& c : cases)
        EXPECT_EQ(loop.RestartsIdle(MSG{window, c.message, 0, c.lParam, 0, {0, 0}}), c.restarts)
            << "message " << c.message;
}

TEST_F(IdleLoop, ATimerTickRestartsTheCountAndTimeAdvancesWithoutSleeping)
{
    win32::ManualClock clock;
    auto loop = Loop();
    ASSERT_TRUE(loop.Pump());
    SetTimer(window, 1, 33, nullptr);
    counts.clear();
    ASSERT_TRUE(loop.AdvanceTime(clock, 33));
    EXPECT_EQ(gTimerTicks, 1);
    EXPECT_EQ(counts, (std::vector<LONG>{0, 1, 2}));

    gTimerTicks = 0;
    ASSERT_TRUE(loop.AdvanceTime(clock, 1000));
    EXPECT_EQ(gTimerTicks, 30);
    EXPECT_EQ(counts.size(), 3u * 31u);
}

TEST_F(IdleLoop, RunEndsWithTheQuitCodeAfterTheMessagesBeforeIt)
{
    auto loop = Loop();
    PostMessageW(window, WM_USER, 0, 0);
    PostQuitMessage(3);
    EXPECT_EQ(loop.Run(), 3);
    EXPECT_TRUE(counts.empty()) << "the queue was never empty before the quit";
    EXPECT_EQ(loop.ExitCode(), 3);
}
} // namespace
