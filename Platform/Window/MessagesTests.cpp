/*
 * Checks the order in which a thread's message queue gives posted messages, quit, paints and timer
 * ticks, and how other threads reach it. The fixture creates a window per test, whose procedure
 * appends what it receives to a global list; the test thread pumps the queue, mostly through
 * Drain, and compares the list with what it expects. Creating the window may itself add to that
 * list, so SetUp clears it before and after. Tests about time put a ManualClock in place before
 * they set a timer and then move it by hand.
 */
#include "Platform/Window/Messages.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Window/WindowObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
struct QueueSeen
{
    UINT message;
    WPARAM wParam;
    DWORD threadId;
    RECT paint;
};

// Guards gQueueSeen in the procedure and in Messages. Tests also index and clear the list without
// it, which holds only while no other thread can be adding to it.
std::mutex gSeenLock;
std::vector<QueueSeen> gQueueSeen;

LRESULT Recording(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    QueueSeen seen{message, wParam, GetCurrentThreadId(), RECT{0, 0, 0, 0}};
    if (message == WM_PAINT)
    {
        // BeginPaint validates the window. Without it WM_PAINT would be given again after every
        // dispatch and Drain would not end.
        PAINTSTRUCT paint{};
        BeginPaint(window, &paint);
        seen.paint = paint.rcPaint;
        EndPaint(window, &paint);
    }
    // Taken after painting: the mutex is not recursive, so a message sent to this procedure from
    // within BeginPaint would deadlock if it were already held.
    std::lock_guard hold(gSeenLock);
    gQueueSeen.push_back(seen);
    // Doubling gives a sender an answer it can recognise: 21 comes back as 42.
    return message == WM_USER ? static_cast<LRESULT>(wParam * 2) : 0;
}

class MessageQueue : public testing::Test
{
protected:
    void SetUp() override
    {
        gQueueSeen.clear();
        WNDCLASSEXW windowClass{};
        windowClass.lpfnWndProc = Recording;
        windowClass.lpszClassName = u"Queued";
        RegisterClassExW(&windowClass);
        window = CreateWindowExW(0, u"Queued", nullptr, WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        Drain();
        gQueueSeen.clear();
    }

    void TearDown() override
    {
        DestroyWindow(window);
        UnregisterClassW(u"Queued", nullptr);
        // Discards without dispatching, as the window is gone. Unlike Drain it goes on past a
        // WM_QUIT, which would otherwise reach the next test on this thread.
        MSG left{};
        while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE))
        {
        }
    }

    // Dispatches until nothing is left to give; WM_QUIT stops it.
    static int Drain()
    {
        int dispatched = 0;
        MSG message{};
        // The WM_QUIT that stops the loop has been removed by then and is not counted.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) && message.message != WM_QUIT)
        {
            DispatchMessageW(&message);
            ++dispatched;
        }
        return dispatched;
    }

    static std::vector<UINT> Messages()
    {
        std::lock_guard hold(gSeenLock);
        std::vector<UINT> messages;
        for (const QueueSeen& seen : gQueueSeen)
            messages.push_back(seen.message);
        return messages;
    }

    HWND window = nullptr;
};

TEST_F(MessageQueue, PaintWaitsForThePostedMessagesAndInvalidationsCoalesce)
{
    const RECT first{10, 10, 20, 20};
    const RECT second{50, 5, 200, 15};
    InvalidateRect(window, &first, FALSE);
    PostMessageW(window, WM_USER, 1, 0);
    InvalidateRect(window, &second, FALSE);
    PostMessageW(window, WM_USER, 2, 0);
    // Two posted messages and one paint, although the window was invalidated twice.
    EXPECT_EQ(Drain(), 3);
    ASSERT_EQ(Messages(), (std::vector<UINT>{WM_USER, WM_USER, WM_PAINT}));
    EXPECT_EQ(gQueueSeen[0].wParam, 1u);
    EXPECT_EQ(gQueueSeen[1].wParam, 2u);
    // The bounds of both areas: left min(10, 50), top min(10, 5), bottom max(20, 15); the right
    // edge max(20, 200) is cut to the window's width of 100.
    const RECT paint = gQueueSeen[2].paint;
    EXPECT_EQ(paint.left, 10);
    EXPECT_EQ(paint.top, 5);
    EXPECT_EQ(paint.right, 100) << "cut to the client area";
    EXPECT_EQ(paint.bottom, 20);
    RECT update{};
    EXPECT_FALSE(GetUpdateRect(window, &update, FALSE)) << "painting validated the window";
}

TEST_F(MessageQueue, AnUnpaintedWindowKeepsAskingUntilValidated)
{
    InvalidateRect(window, nullptr, FALSE);
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, UINT{WM_PAINT});
    // PM_REMOVE does not use up a paint: it comes from the update region, which stays because
    // nothing was dispatched.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, UINT{WM_PAINT});
    ValidateRect(window, nullptr);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueue, QuitComesAfterPostedMessagesAndBeforePaint)
{
    InvalidateRect(window, nullptr, FALSE);
    PostQuitMessage(7);
    // Posted after the quit and still given first, since quit waits until the posted messages have
    // run out.
    PostMessageW(window, WM_USER, 0, 0);
    MSG message{};
    ASSERT_TRUE(GetMessageW(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, UINT{WM_USER});
    EXPECT_FALSE(GetMessageW(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, UINT{WM_QUIT});
    EXPECT_EQ(message.wParam, 7u);
    ASSERT_TRUE(GetMessageW(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, UINT{WM_PAINT});
}

TEST_F(MessageQueue, TimersTickOnTheManualClockOneIntervalAfterEachTick)
{
    win32::ManualClock clock;
    ASSERT_EQ(SetTimer(window, 1, 33, nullptr), 1u);
    MSG message{};
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(window::NextTimerDue(), 33u);
    clock.Advance(32);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    clock.Advance(1);
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, UINT{WM_TIMER});
    EXPECT_EQ(message.wParam, 1u);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));

    // About fifteen intervals pass at once, but the timer gives a single tick and counts its next
    // interval from there.
    clock.Advance(500);
    EXPECT_EQ(Drain(), 1) << "missed ticks are not made up";
    int ticks = 0;
    // Single steps let every due tick be taken on time: 30 * 33 = 990 fits into 1000, a 31st tick
    // would need 1023.
    for (int step = 0; step < 1000; ++step)
    {
        clock.Advance(1);
        ticks += Drain();
    }
    EXPECT_EQ(ticks, 30);
    EXPECT_EQ(timeGetTime(), GetTickCount());

    ASSERT_TRUE(KillTimer(window, 1));
    EXPECT_FALSE(KillTimer(window, 1));
    clock.Advance(100);
    EXPECT_EQ(Drain(), 0);
}

TEST_F(MessageQueue, GetMessageWaitsForATimerOnTheManualClock)
{
    win32::ManualClock clock;
    SetTimer(window, 5, 10, nullptr);
    // Before or during the wait, either way the tick must come.
    std::thread advancer([&clock] { clock.Advance(10); });
    MSG message{};
    ASSERT_TRUE(GetMessageW(&message, nullptr, 0, 0));
    advancer.join();
    EXPECT_EQ(message.message, UINT{WM_TIMER});
    EXPECT_EQ(message.wParam, 5u);
    KillTimer(window, 5);
}

TEST_F(MessageQueue, SendFromAnotherThreadRunsOnTheOwningThread)
{
    std::atomic<LRESULT> answer{0};
    std::thread sender([&] {
        answer = SendMessageW(window, WM_USER, 21, 0);
        // Posted once the answer is in, so it tells the receiving loop to stop. The loop does not
        // dispatch it, which keeps it out of the list.
        PostMessageW(window, WM_CLOSE + 0x1000, 0, 0);
    });
    MSG message{};
    // The sender stays blocked until this thread looks at its queue, so the owner has to pump here
    // and not join first.
    while (GetMessageW(&message, nullptr, 0, 0) && message.message != WM_CLOSE + 0x1000)
        DispatchMessageW(&message);
    sender.join();
    EXPECT_EQ(answer.load(), 42);
    ASSERT_EQ(Messages(), std::vector<UINT>{WM_USER});
    EXPECT_EQ(gQueueSeen[0].threadId, GetCurrentThreadId());
}

TEST_F(MessageQueue, WakeThreadEndsAWaitWithNothingQueued)
{
    const DWORD self = GetCurrentThreadId();
    // The wake may come before WaitMessage has begun; it has to count even then, or the wait would
    // not end.
    std::thread waker([self] { window::WakeThread(self); });
    EXPECT_TRUE(WaitMessage());
    waker.join();
    MSG message{};
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueue, InvalidationsFromManyThreadsEndInOnePaintCoveringThemAll)
{
    constexpr int threads = 8;
    std::atomic<int> running{threads};
    std::vector<std::thread> invalidators;
    for (int t = 0; t < threads; ++t)
        invalidators.emplace_back([this, t, &running] {
            for (int round = 0; round < 200; ++round)
            {
                const RECT area{t * 10, round % 50, t * 10 + 5, round % 50 + 2};
                InvalidateRect(window, &area, FALSE);
            }
            --running;
        });
    // Paints while the threads are still invalidating, so both overlap. How many paints this takes
    // is left open.
    while (running > 0)
        Drain();
    for (std::thread& t : invalidators)
        t.join();
    // An invalidation may have come after the last pass above; with the threads joined, this one
    // takes the rest.
    Drain();
    RECT update{};
    EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
    gQueueSeen.clear();

    for (int t = 0; t < threads; ++t)
    {
        const RECT area{t * 10, 0, t * 10 + 5, 10};
        InvalidateRect(window, &area, FALSE);
    }
    EXPECT_EQ(Drain(), 1);
    ASSERT_EQ(gQueueSeen.size(), 1u);
    // The last area, t = 7, spans 70 to 75.
    EXPECT_EQ(gQueueSeen[0].paint.right, 75);
}

TEST_F(MessageQueue, ADestroyedWindowTakesItsMessagesAndTimersWithIt)
{
    HWND other = CreateWindowExW(0, u"Queued", nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Drain();
    gQueueSeen.clear();
    PostMessageW(other, WM_USER, 0, 0);
    InvalidateRect(other, nullptr, FALSE);
    SetTimer(other, 1, 0, nullptr);
    DestroyWindow(other);
    // Destruction sends these two straight to the procedure; the posted message, the paint and the
    // timer due at once are dropped.
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_EQ(Drain(), 0);
    EXPECT_FALSE(PostMessageW(other, WM_USER, 0, 0));
    // The procedure would have answered 2, so 0 shows that it was not called.
    EXPECT_EQ(SendMessageW(other, WM_USER, 1, 0), 0);
}
} // namespace
