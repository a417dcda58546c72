#include "Platform/Window/X11/ProgramDesktop.h"

#include "Platform/Win32/Handles.h"
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/Instances.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowObjects.h"
#include "Platform/Window/X11/FileDialogWindow.h"
#include "Platform/Window/X11/MessageBoxWindow.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace window
{
namespace
{
constexpr char kInterrupted = 'i'; // SIGINT
constexpr char kTerminated = 't';  // SIGTERM
constexpr char kStop = 's';
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__) ||           \
    !defined(__OPTIMIZE__)
#define VANTOR_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) ||     \
    __has_feature(hwaddress_sanitizer)
#define VANTOR_SLOW_BUILD 1
#endif
#endif
// How long a program asked to end by a signal may take to close as its close box would; then it
// ends at once, whatever its thread is doing. A sanitized or unoptimised build runs many times
// slower: its grace is stretched so that a start and a clean close still fit in it. Measured on
// the platform's clock, which a test may hold still.
#ifdef VANTOR_SLOW_BUILD
constexpr auto kEndGrace = std::chrono::milliseconds(900 * 20);
#else
constexpr auto kEndGrace = std::chrono::milliseconds(900);
#endif

// Written by the signal handler, which can do nothing else safely; one desktop at a time owns it.
std::atomic<int> gInterruptPipe{-1};

void OnInterrupt(int signal)
{
    const int pipe = gInterruptPipe.load();
    if (pipe >= 0)
    {
        const char byte = signal == SIGTERM ? kTerminated : kInterrupted;
        [[maybe_unused]] const ssize_t written = write(pipe, &byte, 1);
    }
}

// Ends the process as the signal's own action would have.
[[noreturn]] void EndBySignal(int signal)
{
    std::fprintf(stderr, "The program did not end within %lld ms of being asked to; it ends now.\n",
                 static_cast<long long>(kEndGrace.count()));
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

BOOL CollectWindow(HWND window, LPARAM list)
{
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (const char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

const char* AnswerName(int answer)
{
    switch (answer)
    {
    case IDCANCEL:
        return "Cancel";
    case IDABORT:
        return "Abort";
    case IDRETRY:
        return "Retry";
    case IDIGNORE:
        return "Ignore";
    case IDYES:
        return "Yes";
    case IDNO:
        return "No";
    default:
        return "OK";
    }
}

// A box no one saw: its user reads it on the terminal, and what it answered.
void PrintBox(const RecordedMessageBox& box)
{
    std::fprintf(stderr, "%s: %s\n", Narrow(box.caption).c_str(), Narrow(box.text).c_str());
    if (MessageBoxButtons(box.type).size() > 1)
        std::fprintf(stderr, "  (answered %s%s)\n", AnswerName(box.answer),
                     IsProgramEnding() ? ", as the box proposes: the program is being ended"
                                       : ", no one can choose here");
}

std::vector<HWND> ThreadWindows(DWORD thread)
{
    std::vector<HWND> windows;
    EnumThreadWindows(thread, CollectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}
} // namespace

struct ProgramDesktop::State
{
    std::unique_ptr<X11BackEnd> display;
    std::string description;
    DWORD thread = 0;
    int pipe[2] = {-1, -1};
    struct sigaction previous[2] = {};
    struct sigaction previousFileSize = {};
    struct sigaction previousBrokenPipe = {};
    std::thread watcher;
    // Started by the first signal: ends the program when the grace runs out before graceOver is
    // set, as the desktop goes.
    std::thread grace;
    HANDLE graceOver = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Guards turns: how often the thread has looked at the display, so that the watcher waits for
    // it to read what came before it watches again.
    std::mutex lock;
    std::condition_variable turned;
    unsigned long turns = 0;
    bool stopping = false;
    std::atomic<bool> closeWanted{false};
    std::atomic<bool> displayGone{false};
    bool lostSaid = false;
    // With the serial each had when it was attached: a window closed and another made at its
    // address between two turns is a new window.
    std::vector<std::pair<HWND, std::uint64_t>> shown;
    // Windows the window manager was asked to show as icons.
    std::set<HWND> iconified;
    // Guards raised: the windows the program brought to the top, from whatever thread, that the
    // display has yet to raise.
    std::mutex raiseLock;
    std::vector<HWND> raised;

    // On the windows' thread, whenever its loop would wait.
    void Turn()
    {
        if (display && display->IsOpen())
            ShowWindows();
        RaiseBroughtToTop();
        if (display && display->IsOpen())
        {
            display->FollowStacking();
            display->PresentAll();
            display->ProcessEvents();
        }
        FollowMinimized();
        if (display && display->IsLost() && !lostSaid)
        {
            lostSaid = true;
            displayGone = true;
            shown.clear();
            std::fprintf(stderr, "The X display was lost; the program ends.\n");
            closeWanted = true;
        }
        if (closeWanted.exchange(false))
        {
            // Whoever ends the program may not wait for a person's answer.
            SetProgramEnding(true);
            AskToClose();
        }
        {
            std::lock_guard hold(lock);
            ++turns;
        }
        turned.notify_all();
    }

    // The visible top-level windows onto the display, the others off it.
    void ShowWindows()
    {
        const std::vector<HWND> windows = ThreadWindows(thread);
        for (auto it = shown.begin(); it != shown.end();)
            if (std::find(windows.begin(), windows.end(), it->first) == windows.end() || !IsWindowVisible(it->first) ||
                WindowSerial(it->first) != it->second)
            {
                display->Detach(it->first);
                it = shown.erase(it);
            }
            else
                ++it;
        const auto isShown = [&](HWND window)
        { return std::find_if(shown.begin(), shown.end(), [&](const auto& s) { return s.first == window; }) != shown.end(); };
        // Bottom first, so that the topmost window is mapped last and lies above the others.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if (IsWindowVisible(*it) && !isShown(*it) && display->Attach(*it))
                shown.emplace_back(*it, WindowSerial(*it));
    }

    void RaiseBroughtToTop()
    {
        std::vector<HWND> now;
        {
            std::lock_guard hold(raiseLock);
            now.swap(raised);
        }
        for (HWND window : now)
            if (display && display->IsOpen())
                display->Raise(window);
    }

    // A window the program minimized becomes an icon of the window manager; where there is none,
    // the window stays as it is and the user is told why. One the program restored is shown again.
    void FollowMinimized()
    {
        const std::vector<HWND> windows = ThreadWindows(thread);
        std::erase_if(iconified,
                      [&](HWND window)
                      {
                          if (std::find(windows.begin(), windows.end(), window) == windows.end())
                              return true;
                          if (IsIconic(window))
                              return false;
                          if (display && display->IsOpen())
                              display->Raise(window);
                          return true;
                      });
        for (HWND window : windows)
        {
            if (!IsWindowVisible(window) || !IsIconic(window) || iconified.count(window) != 0)
                continue;
            if (display && display->IsOpen() && display->Iconify(window))
            {
                iconified.insert(window);
                continue;
            }
            std::fprintf(stderr, "The window cannot be minimized: %s. It stays as it is.\n",
                         display && display->IsOpen() ? "no window manager runs on the X display"
                                                      : "headless, there is no display");
            ShowWindow(window, SW_RESTORE);
        }
    }

    // As the close box of each window would, topmost first; WM_QUIT when there is none.
    void AskToClose()
    {
        bool asked = false;
        for (HWND window : ThreadWindows(thread))
            if (IsWindowVisible(window))
                asked = PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE || asked;
        if (!asked)
            PostQuitMessage(0);
    }

    void StartGrace(int signal)
    {
        grace = std::thread([this, signal] {
            if (WaitForSingleObject(graceOver, static_cast<DWORD>(kEndGrace.count())) == WAIT_TIMEOUT)
                EndBySignal(signal);
        });
    }

    void Watch()
    {
        const int connection = display ? display->ConnectionFd() : -1;
        // The signal that asked the program to end.
        int endSignal = 0;
        for (;;)
        {
            pollfd watched[2] = {{pipe[0], POLLIN, 0}, {displayGone ? -1 : connection, POLLIN, 0}};
            if (poll(watched, 2, -1) < 0)
                continue;
            if ((watched[0].revents & POLLIN) != 0)
            {
                char byte = 0;
                if (read(pipe[0], &byte, 1) == 1)
                {
                    if (byte == kStop)
                        return;
                    if (IsProgramEnding())
                    {
                        // Asked again while it ends: whatever holds it up, it ends now.
                        static const char said[] = "Interrupted again while ending; the program ends now.\n";
                        [[maybe_unused]] const ssize_t written = write(2, said, sizeof(said) - 1);
                        _exit(130);
                    }
                    if (endSignal == 0)
                    {
                        endSignal = byte == kTerminated ? SIGTERM : SIGINT;
                        StartGrace(endSignal);
                    }
                    closeWanted = true;
                    WakeThread(thread);
                }
            }
            if (watched[1].revents != 0)
            {
                std::unique_lock hold(lock);
                const unsigned long seen = turns;
                WakeThread(thread);
                // A thread that never comes back is the grace's to end.
                turned.wait(hold, [&] { return turns != seen || stopping; });
                if (stopping)
                    return;
            }
        }
    }
};

ProgramDesktop::ProgramDesktop() : mState(std::make_unique<State>())
{
    State& state = *mState;
    state.thread = GetCurrentThreadId();
    // A write past the host's file-size limit fails as a full disk would on the platform; the
    // program says what it could not write instead of being ended halfway through.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &state.previousFileSize);
    // A write to a connection whose other end is gone, the X server's among them, fails as on the
    // platform; the program says the display was lost instead of being killed by the write.
    sigaction(SIGPIPE, &ignore, &state.previousBrokenPipe);
    if (window::WantsX11Display())
    {
        const char* name = std::getenv("DISPLAY");
        state.display = std::make_unique<X11BackEnd>();
        if (state.display->IsOpen())
            state.description = std::string("on the X display ") + (name != nullptr ? name : "");
        else
        {
            state.display.reset();
            state.description = std::string("headless: the X display \"") + (name != nullptr ? name : "") +
                                "\" could not be opened";
        }
    }
    else
        state.description = "headless: no X display (DISPLAY is not set, or QV_BACKEND says otherwise)";

    if (::pipe2(state.pipe, O_CLOEXEC) == 0)
    {
        int expected = -1;
        if (gInterruptPipe.compare_exchange_strong(expected, state.pipe[1]))
        {
            struct sigaction action = {};
            action.sa_handler = OnInterrupt;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(SIGINT, &action, &state.previous[0]);
            sigaction(SIGTERM, &action, &state.previous[1]);
        }
        state.watcher = std::thread([&state] { state.Watch(); });
    }
    SetMessageWaitHook([&state] { state.Turn(); });
    SetMessageBoxSink(PrintBox);
    SetSystemMoveHandler([&state](HWND window) { return state.display && state.display->BeginMove(window); });
    SetRaiseSink(
        [&state](HWND window)
        {
            {
                std::lock_guard hold(state.raiseLock);
                state.raised.push_back(window);
            }
            WakeThread(state.thread);
        });
    if (state.display)
    {
        // Only the desktop's thread has its windows on the display.
        SetMessageBoxPresenter(
            [&state](const RecordedMessageBox& box)
            {
                if (GetCurrentThreadId() != state.thread)
                    return 0;
                // The terminal keeps what the program said too.
                std::fprintf(stderr, "%s: %s\n  (shown in a box of its own)\n", Narrow(box.caption).c_str(),
                             Narrow(box.text).c_str());
                return RunMessageBoxWindow(box);
            });
        win32::SetFileDialogPresenter(
            [&state](const win32::FileDialogRequest& request) -> std::optional<win32::FileDialogAnswer>
            {
                if (GetCurrentThreadId() != state.thread)
                    return std::nullopt;
                return RunFileDialogWindow(request);
            });
    }
}

ProgramDesktop::~ProgramDesktop()
{
    State& state = *mState;
    win32::SetFileDialogPresenter(nullptr);
    SetMessageBoxPresenter(nullptr);
    SetRaiseSink(nullptr);
    SetSystemMoveHandler(nullptr);
    SetMessageBoxSink(nullptr);
    SetMessageWaitHook(nullptr);
    SetProgramEnding(false);
    if (state.watcher.joinable())
    {
        {
            std::lock_guard hold(state.lock);
            state.stopping = true;
        }
        state.turned.notify_all();
        const char byte = kStop;
        [[maybe_unused]] const ssize_t written = write(state.pipe[1], &byte, 1);
        state.watcher.join();
    }
    if (state.graceOver != nullptr)
        SetEvent(state.graceOver);
    if (state.grace.joinable())
        state.grace.join();
    if (state.graceOver != nullptr)
        CloseHandle(state.graceOver);
    int owned = state.pipe[1];
    if (owned >= 0 && gInterruptPipe.compare_exchange_strong(owned, -1))
    {
        sigaction(SIGINT, &state.previous[0], nullptr);
        sigaction(SIGTERM, &state.previous[1], nullptr);
    }
    for (int end : state.pipe)
        if (end >= 0)
            close(end);
    sigaction(SIGXFSZ, &state.previousFileSize, nullptr);
    if (state.display)
        for (const auto& [window, serial] : state.shown)
            state.display->Detach(window);
    state.display.reset();
    sigaction(SIGPIPE, &state.previousBrokenPipe, nullptr);
}

bool ProgramDesktop::IsShown() const
{
    return mState->display != nullptr;
}

const std::string& ProgramDesktop::Description() const
{
    return mState->description;
}

X11BackEnd* ProgramDesktop::Display() const
{
    return mState->display.get();
}

bool ProgramDesktop::LostDisplay() const
{
    return mState->displayGone;
}
} // namespace window
