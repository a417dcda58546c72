/*
 * Alternates idle work with messages, for a whole thread or for one modal window. In MessageLoop,
 * Run, Pump and AdvanceTime share RunIdle and PumpMessage: a message that matters sets the idle
 * flag and zeroes the count, and an idle function that answers FALSE clears the flag. Run waits
 * for messages, Pump returns once the queue is empty, and AdvanceTime pumps between clock steps.
 * ModalLoop has a loop of its own, borrows only RestartsIdle, and does its idle work by sending
 * messages to the window and its parent.
 */
#include "Platform/Window/MessageLoop.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Window/ModalIdleHook.h"
#include "Platform/Window/WindowObjects.h"

#include <algorithm>
#include <utility>

namespace window
{
MessageLoop::MessageLoop(IdleFunction idle, PreTranslateFunction preTranslate)
    : mIdle(std::move(idle)), mPreTranslate(std::move(preTranslate))
{
}

// Changes the remembered mouse position, so it must be called once per message; a second call for
// the same move would report a repeat.
bool MessageLoop::RestartsIdle(const MSG& message)
{
    if (message.message == WM_MOUSEMOVE || message.message == WM_NCMOUSEMOVE)
    {
        // Both coordinates are signed 16-bit halves, and the casts keep negative ones: 0x0014FFF6
        // gives x -10 and y 20.
        const POINT point{static_cast<LONG>(static_cast<std::int16_t>(message.lParam & 0xFFFF)),
                          static_cast<LONG>(static_cast<std::int16_t>((message.lParam >> 16) & 0xFFFF))};
        const bool same = message.message == mLastMouseMessage && point.x == mLastMousePoint.x &&
                          point.y == mLastMousePoint.y;
        mLastMouseMessage = message.message;
        mLastMousePoint = point;
        return !same;
    }
    return message.message != WM_PAINT && message.message != WM_SYSTIMER;
}

bool MessageLoop::PumpMessage(const MSG& message)
{
    if (message.message == WM_QUIT)
    {
        mExitCode = static_cast<int>(message.wParam);
        return false;
    }
    // The filter may alter its copy, but translation, dispatch and the idle rule below still use
    // the original message.
    MSG taken = message;
    if (!mPreTranslate || !mPreTranslate(taken))
    {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Reached for messages the filter handled as well, since handling them may have changed
    // something too.
    if (RestartsIdle(message))
    {
        mIdleWanted = true;
        mIdleCount = 0;
    }
    return true;
}

void MessageLoop::RunIdle()
{
    MSG peeked{};
    // The queue is looked at before each pass, so a new message interrupts the round. Flag and
    // count survive that, and the round goes on at the next count unless the message restarts it.
    while (mIdleWanted && !PeekMessageW(&peeked, nullptr, 0, 0, PM_NOREMOVE))
        if (!mIdle || !mIdle(mIdleCount++))
            mIdleWanted = false;
}

int MessageLoop::Run()
{
    for (;;)
    {
        RunIdle();
        MSG message{};
        GetMessageW(&message, nullptr, 0, 0);
        if (!PumpMessage(message))
            return mExitCode;
    }
}

bool MessageLoop::Pump()
{
    for (;;)
    {
        RunIdle();
        MSG message{};
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            return true;
        if (!PumpMessage(message))
            return false;
    }
}

bool MessageLoop::AdvanceTime(win32::ManualClock& clock, DWORD milliseconds)
{
    // Messages already waiting may set timers, so they are handled before the next due time is
    // asked for.
    if (!Pump())
        return false;
    while (milliseconds > 0)
    {
        // With 100 ms to go and a timer due in 30, the step is 30 and 70 remain. A timer due at
        // once still costs 1 ms, so the loop always advances, and the step never exceeds what
        // remains.
        const DWORD step = std::max<DWORD>(1, std::min(NextTimerDue(), milliseconds));
        clock.Advance(step);
        milliseconds -= step;
        if (!Pump())
            return false;
    }
    return true;
}

ModalLoop::ModalLoop(HWND window) : mWindow(window)
{
}

void ModalLoop::EndModal(int result)
{
    mResult = result;
    mRunning = false;
    // Wakes a loop that would otherwise wait for some message before it looks again.
    PostMessageW(mWindow, WM_NULL, 0, 0);
}

int ModalLoop::Run()
{
    const HWND parent = GetParent(mWindow);
    // Remembered so that a parent somebody else had disabled is not enabled at the end.
    const bool disabledParent = parent != nullptr && IsWindowEnabled(parent);
    if (disabledParent)
        EnableWindow(parent, FALSE);
    EnableWindow(mWindow, TRUE);
    bool showOnIdle = !IsWindowVisible(mWindow);
    auto show = [&] {
        ShowWindow(mWindow, SW_SHOWNORMAL);
        UpdateWindow(mWindow);
        showOnIdle = false;
    };
    mRunning = true;
    bool quit = false;
    // Only this loop's idle rule; the messages it dispatches are the same as any loop's.
    MessageLoop rule(nullptr);
    bool idleWanted = true;
    LONG idleCount = 0;
    // A window destroyed without EndModal ends its loop rather than leave it pumping for ever.
    while (mRunning && window::IsWindow(mWindow))
    {
        MSG message{};
        while (idleWanted && mRunning && !PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE))
        {
            if (showOnIdle)
                show();
            // The count grows with each WM_KICKIDLE, so the parent hears only of the first pass
            // after a restart.
            if (parent != nullptr && idleCount == 0)
                SendMessageW(parent, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(mWindow));
            if (SendMessageW(mWindow, WM_KICKIDLE, MSGF_DIALOGBOX, static_cast<LPARAM>(idleCount++)) == 0)
                idleWanted = false;
        }
        // Where a user would act, a headless program's hook does; what it changed gets its idle
        // passes before the hook's next turn, and the loop ends here when the hook ended it.
        if (mRunning && !PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) &&
            window::detail::RunModalIdleHook(mWindow))
        {
            idleWanted = true;
            idleCount = 0;
            continue;
        }
        // When EndModal was called in an idle pass, its posted WM_NULL keeps this call from
        // waiting; one message is still dispatched before the loop condition is looked at.
        GetMessageW(&message, nullptr, 0, 0);
        if (message.message == WM_QUIT)
        {
            PostQuitMessage(static_cast<int>(message.wParam));
            quit = true;
            break;
        }
        // A window still hidden shows itself before a system key or timer is handled.
        if (showOnIdle && (message.message == WM_SYSTIMER || message.message == WM_SYSKEYDOWN))
            show();
        TranslateMessage(&message);
        DispatchMessageW(&message);
        if (rule.RestartsIdle(message))
        {
            idleWanted = true;
            idleCount = 0;
        }
    }
    const bool ended = !mRunning;
    mRunning = false;
    if (disabledParent)
        EnableWindow(parent, TRUE);
    // WM_QUIT outranks a result: if EndModal(1) came in an idle pass and WM_QUIT is taken next,
    // the answer is -1.
    return quit || !ended ? -1 : mResult;
}
} // namespace window
