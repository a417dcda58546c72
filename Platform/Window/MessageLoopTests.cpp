/*
 * Checks on a single thread how window::MessageLoop and window::ModalLoop handle idle passes,
 * timers, quitting and nesting. The IdleLoop tests record the idle counts given to a callback that
 * stops at 2, so one full round reads 0, 1, 2. The ModalLoops tests use a window procedure that
 * starts and ends loops on posted messages and writes what it sees into a record reached through a
 * global pointer. Opening messages are posted before Run is called, because Run holds the thread.
 * Both fixtures drain the queue on teardown, as it belongs to the thread and outlives the test.
 */
#include "Platform/Window/MessageLoop.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Window/WindowObjects.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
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

    // The callback asks for more passes at 0 and 1 and stops at 2. It captures this, so the loop
    // must not outlive the fixture.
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
    // The rows share one loop and run in order, since a mouse move is judged against the one
    // before: the second row repeats the first position and must not restart, the third moves from
    // y 20 to 21, and the fourth keeps the position but changes the message.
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
    // Counted from the start of the test's clock, the tick at 33 sets the next at 66, and the last
    // that fits in 1033 is at 1023, which is 31 times 33; without the first tick that leaves 30.
    EXPECT_EQ(gTimerTicks, 30);
    // The counts were not cleared after the first tick, so 1 + 30 ticks with three idle passes
    // each give 93.
    EXPECT_EQ(counts.size(), 3u * 31u);
}

TEST_F(IdleLoop, RunEndsWithTheQuitCodeAfterTheMessagesBeforeIt)
{
    auto loop = Loop();
    PostMessageW(window, WM_USER, 0, 0);
    // The quit is a flag and not a queue entry, and is delivered only once nothing is posted, so
    // WM_USER is taken first though both are pending when Run starts.
    PostQuitMessage(3);
    EXPECT_EQ(loop.Run(), 3);
    EXPECT_TRUE(counts.empty()) << "the queue was never empty before the quit";
    EXPECT_EQ(loop.ExitCode(), 3);
}
} // namespace

namespace
{
constexpr UINT RunNested = WM_USER + 1;
constexpr UINT EndWith = WM_USER + 2;
constexpr UINT Quit = WM_USER + 3;

// The loops entries point to loops living on the stack, so an entry is usable only while that loop
// still exists.
struct ModalRecord
{
    std::map<HWND, window::ModalLoop*> loops;
    std::vector<std::string> events;
    int nestedResult = 0;
};
ModalRecord* gModal = nullptr;

LRESULT Modal(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case RunNested:
    {
        const HWND inner = reinterpret_cast<HWND>(wParam);
        window::ModalLoop loop(inner);
        gModal->loops[inner] = &loop;
        gModal->nestedResult = loop.Run();
        gModal->events.push_back(std::string("nested ended, outer enabled ") +
                                 (IsWindowEnabled(window) ? "yes" : "no"));
        // A result of -1, as when a quit ends the nested loop, posts nothing more, so the outer
        // loop can meet the same quit.
        if (gModal->nestedResult != -1)
            PostMessageW(window, EndWith, 5, 0);
        return 0;
    }
    case EndWith:
        gModal->events.push_back(std::string("ending, parent enabled ") +
                                 (IsWindowEnabled(GetParent(window)) ? "yes" : "no") + ", shown " +
                                 (IsWindowVisible(window) ? "yes" : "no"));
        gModal->loops.at(window)->EndModal(static_cast<int>(wParam));
        return 0;
    case Quit:
        PostQuitMessage(9);
        return 0;
    case WM_ENTERIDLE:
        gModal->events.push_back("enter idle");
        return 0;
    case WM_KICKIDLE:
        // Kick 0 returns 1 to ask for another pass; kick 1 posts the ending message and returns 0,
        // so the loop stops idling and takes it.
        gModal->events.push_back("kick " + std::to_string(lParam));
        if (lParam == 1)
            PostMessageW(window, EndWith, 7, 0);
        return lParam < 1 ? 1 : 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

class ModalLoops : public testing::Test
{
protected:
    void SetUp() override
    {
        gModal = &record;
        WNDCLASSEXW windowClass{};
        windowClass.lpfnWndProc = Modal;
        windowClass.lpszClassName = u"Modal";
        RegisterClassExW(&windowClass);
        owner = Make(nullptr);
        ShowWindow(owner, SW_SHOW);
        outer = Make(owner);
        inner = Make(outer);
    }

    void TearDown() override
    {
        DestroyWindow(owner);
        UnregisterClassW(u"Modal", nullptr);
        MSG left{};
        while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE))
        {
        }
        gModal = nullptr;
    }

    HWND Make(HWND parent)
    {
        return CreateWindowExW(0, u"Modal", nullptr, WS_POPUP, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
    }

    ModalRecord record;
    HWND owner = nullptr;
    HWND outer = nullptr;
    HWND inner = nullptr;
};

TEST_F(ModalLoops, NestedLoopsDisableTheirParentsAndAnswerTheirResults)
{
    window::ModalLoop loop(outer);
    record.loops[outer] = &loop;
    PostMessageW(outer, RunNested, reinterpret_cast<WPARAM>(inner), 0);
    EXPECT_EQ(loop.Run(), 5);
    EXPECT_EQ(record.nestedResult, 7);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_TRUE(IsWindowEnabled(outer));
    EXPECT_TRUE(IsWindowVisible(inner)) << "shown on its first idle pass";
    EXPECT_FALSE(IsWindowVisible(outer)) << "never idle, so never shown";
    // The outer window's procedure is still inside RunNested while the inner loop runs, so the
    // nested events come first. Only then is EndWith posted with 5, and the outer loop ends
    // without having idled.
    EXPECT_EQ(record.events, (std::vector<std::string>{
                                 "enter idle",
                                 "kick 0",
                                 "kick 1",
                                 "ending, parent enabled no, shown yes",
                                 "nested ended, outer enabled yes",
                                 "ending, parent enabled no, shown no",
                             }));
}

TEST_F(ModalLoops, QuitEndsEveryLoopWithMinusOneAndStaysQueued)
{
    window::ModalLoop loop(outer);
    record.loops[outer] = &loop;
    PostMessageW(outer, RunNested, reinterpret_cast<WPARAM>(inner), 0);
    // This waits behind RunNested in the thread's queue, so it is the nested loop that takes it.
    PostMessageW(inner, Quit, 0, 0);
    EXPECT_EQ(loop.Run(), -1);
    EXPECT_EQ(record.nestedResult, -1);
    EXPECT_TRUE(IsWindowEnabled(owner));
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, UINT{WM_QUIT});
    EXPECT_EQ(message.wParam, 9u);
}

TEST_F(ModalLoops, AHiddenWindowShowsItselfBeforeASystemKeyOrTimerThatComesBeforeIdle)
{
    const std::pair<UINT, const char*> cases[] = {
        {WM_SYSKEYDOWN, "ending, parent enabled no, shown yes"},
        {WM_SYSTIMER, "ending, parent enabled no, shown yes"},
        {WM_KEYDOWN, "ending, parent enabled no, shown no"},
    };
    for (const auto& [first, ending] : cases)
    {
        ShowWindow(outer, SW_HIDE);
        record.events.clear();
        window::ModalLoop loop(outer);
        record.loops[outer] = &loop;
        PostMessageW(outer, first, 0, 0);
        // Queued before Run, so the loop reaches its end without an idle pass, which would show
        // the window for another reason.
        PostMessageW(outer, EndWith, 3, 0);
        EXPECT_EQ(loop.Run(), 3);
        EXPECT_EQ(record.events, std::vector<std::string>{ending}) << "message " << first;
    }
}

TEST_F(ModalLoops, ADestroyedWindowEndsItsLoop)
{
    window::ModalLoop loop(outer);
    // DefWindowProcW answers WM_CLOSE by destroying the window, so the loop ends without EndModal
    // and needs no entry in loops.
    PostMessageW(outer, WM_CLOSE, 0, 0);
    EXPECT_EQ(loop.Run(), -1);
    EXPECT_TRUE(IsWindowEnabled(owner));
}
} // namespace
