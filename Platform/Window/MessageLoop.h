// The thread message loop the framework's applications run: the queue is drained, and whenever it
// is empty the idle function is called with a count 0, 1, 2, ... until it answers FALSE; then the
// loop waits. A dispatched message restarts the count at 0 unless it is one that happens without
// anything changing: WM_PAINT, WM_SYSTIMER, or a mouse move to the point of the previous one.
// A loop belongs to one thread and is used only there.
#pragma once

#include "Platform/Window/Input.h"

#include <functional>

namespace win32
{
class ManualClock;
}

constexpr UINT WM_SYSTIMER = 0x0118;
constexpr UINT WM_ENTERIDLE = 0x0121;
// The framework's own: the modal loop's idle pass, answered non-zero for another.
constexpr UINT WM_KICKIDLE = 0x036A;
constexpr WPARAM MSGF_DIALOGBOX = 0;

namespace window
{
class MessageLoop
{
public:
    // TRUE asks for another idle pass.
    using IdleFunction = std::function<BOOL(LONG count)>;

    // TRUE when it handled the message itself, which then is neither translated nor dispatched.
    using PreTranslateFunction = std::function<BOOL(MSG& message)>;

    explicit MessageLoop(IdleFunction idle, PreTranslateFunction preTranslate = nullptr);

    // Until WM_QUIT, whose exit code it answers.
    int Run();
    // Drains the queue and runs the idle passes, never waiting; false once WM_QUIT was taken.
    bool Pump();
    // Moves the manual clock forward, stopping at every timer that falls due to pump; no real
    // time passes. False once WM_QUIT was taken.
    bool AdvanceTime(win32::ManualClock& clock, DWORD milliseconds);

    // Whether the message restarts the idle count; it remembers mouse moves to tell repeats.
    bool RestartsIdle(const MSG& message);
    int ExitCode() const { return mExitCode; }

private:
    // Dispatches one message; false for WM_QUIT.
    bool PumpMessage(const MSG& message);
    void RunIdle();

    IdleFunction mIdle;
    PreTranslateFunction mPreTranslate;
    bool mIdleWanted = true;
    LONG mIdleCount = 0;
    UINT mLastMouseMessage = 0;
    POINT mLastMousePoint{-1, -1};
    int mExitCode = 0;
};

// A window's modal loop. Run disables the parent (when there is one and it is enabled), enables
// the window and pumps: on each idle pass the parent gets WM_ENTERIDLE (on the first pass of a
// run) and the window WM_KICKIDLE with the pass count; a hidden window is shown on the first idle
// pass, or before a WM_SYSTIMER or WM_SYSKEYDOWN that comes first. It ends after the dispatch that called EndModal, gives the parent back its enablement and
// answers the result. WM_QUIT ends it with -1 and is posted again for the loops outside; a window
// destroyed without EndModal ends it with -1 too.
class ModalLoop
{
public:
    explicit ModalLoop(HWND window);

    int Run();
    // From the window's thread, usually inside a procedure the loop dispatched.
    void EndModal(int result);
    bool Running() const { return mRunning; }

private:
    HWND mWindow;
    bool mRunning = false;
    int mResult = 0;
};
} // namespace window
