#include "Platform/Window/X11/ProgramDesktop.h"
#include "Platform/Window/X11/X11TestSupport.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/MessageLoop.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/WindowObjects.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// Guards against a program that never ends, well beyond the grace of a sanitized build; no
// measure of anything.
constexpr auto kPatience = 60s;

// True when the child ended by itself within the patience; else it is killed.
bool WaitForEnd(pid_t child, int& status)
{
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    bool ended = false;
    while (!(ended = ::waitpid(child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    if (!ended)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    return ended;
}

// The next byte the child writes to the pipe within the patience; 0 for none.
char ReadFrom(int pipe)
{
    pollfd readable{pipe, POLLIN, 0};
    char byte = 0;
    if (::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1 ||
        ::read(pipe, &byte, 1) != 1)
        return 0;
    return byte;
}

// A program whose thread is asked to end by a signal while it is busy elsewhere (here asleep, never
// back in a message loop) still ends, by that signal, rather than waiting for its thread.
TEST(ProgramDesktopEnd, ASignalEndsTheProgramWhileItsThreadNeverComesBack)
{
    const int signal = SIGTERM;
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::setenv("QV_BACKEND", "headless", 1);
        const window::ProgramDesktop desktop;
        const char byte = 'r';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
        for (;;)
            std::this_thread::sleep_for(1h);
    }
    ::close(ready[1]);
    const bool isReady = ReadFrom(ready[0]) == 'r';
    ::close(ready[0]);
    if (!isReady)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the program did not start";
    }
    ASSERT_EQ(::kill(child, signal), 0);

    int status = 0;
    EXPECT_TRUE(WaitForEnd(child, status)) << "still running";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
}

// The grace after the signal runs on the platform's clock: a test that holds the clock still
// decides when it is over, whatever the machine's load.
TEST(ProgramDesktopEnd, TheGraceAfterASignalRunsOnThePlatformsClock)
{
    const int signal = SIGTERM;
    int said[2] = {-1, -1};
    ASSERT_EQ(::pipe(said), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::setenv("QV_BACKEND", "headless", 1);
        win32::ManualClock clock;
        const window::ProgramDesktop desktop;
        std::thread([&clock, pipe = said[1]] {
            // The grace begins as a wait on the clock; past it, the program ends.
            while (clock.TimedWaits() == 0)
                std::this_thread::sleep_for(1ms);
            const char waiting = 'w';
            [[maybe_unused]] const ssize_t written = ::write(pipe, &waiting, 1);
            clock.Advance(3'600'000);
        }).detach();
        const char ready = 'r';
        [[maybe_unused]] const ssize_t written = ::write(said[1], &ready, 1);
        for (;;)
            std::this_thread::sleep_for(1h);
    }
    ::close(said[1]);
    const bool isReady = ReadFrom(said[0]) == 'r';
    if (isReady)
        ::kill(child, signal);
    int status = 0;
    const bool ended = isReady && WaitForEnd(child, status);
    const char waited = ReadFrom(said[0]);
    ::close(said[0]);
    if (!isReady)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the program did not start";
    }
    EXPECT_TRUE(ended) << "still running";
    EXPECT_EQ(waited, 'w') << "the grace was no wait on the platform's clock";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
}

// The X server can go between the program's look at its connection and its next write. That write
// fails as on the platform, so the program can say the display was lost, instead of being ended by
// the write.
TEST(ProgramDesktopEnd, AWriteToAConnectionWhoseOtherEndIsGoneFailsWithoutEndingTheProgram)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::setenv("QV_BACKEND", "headless", 1);
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
            ::_exit(2);
        ::close(ends[1]);
        bool failed = false;
        {
            const window::ProgramDesktop desktop;
            const char byte = 'x';
            failed = ::write(ends[0], &byte, 1) == -1 && errno == EPIPE;
        }
        ::_exit(failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

namespace x11test = window::x11::test;

// What a button does: a press on the lower window opens a window it owns, as the editor's Add
// opens its dialog.
HWND gOpened = nullptr;

LRESULT OpenOnPress(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_LBUTTONDOWN && gOpened == nullptr)
        gOpened = CreateWindowExW(0, u"STATIC", u"Opened", WS_POPUP | WS_CAPTION | WS_VISIBLE, 160, 140, 120, 80,
                                  window, nullptr, nullptr, nullptr);
    return DefWindowProcW(window, message, wParam, lParam);
}

// The program's loop, waiting as it would, until the condition holds; something is posted to it
// now and then so that it looks at the display again.
bool TurnUntil(const std::function<bool()>& done)
{
    std::atomic<bool> stop{false};
    std::thread nudger([&stop, thread = GetCurrentThreadId()] {
        while (!stop)
        {
            PostThreadMessageW(thread, WM_NULL, 0, 0);
            std::this_thread::sleep_for(10ms);
        }
    });
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    bool held = false;
    while (!(held = done()) && std::chrono::steady_clock::now() < giveUp)
    {
        MSG message{};
        GetMessageW(&message, nullptr, 0, 0);
        DispatchMessageW(&message);
    }
    stop = true;
    nudger.join();
    return held;
}

// Without a window manager, a click on a lower window raises it, and a window the click opens at
// once lies above it and stays there.
TEST(ProgramDesktopStacking, AWindowAClickOpensLiesAboveTheWindowThatWasClicked)
{
    x11test::Xvfb server;
    if (server.Name().empty())
    {
        if (std::getenv("CI") != nullptr)
            FAIL() << "Xvfb could not be started; scripts/deps installs it";
        GTEST_SKIP() << "Xvfb could not be started (scripts/deps installs it)";
    }
    const x11test::ScopedVariable display("DISPLAY", server.Name());
    const x11test::ScopedVariable backEnd(window::kBackEndVariable, "x11");
    window::ResetInput();
    WNDCLASSEXW opener{};
    opener.lpfnWndProc = OpenOnPress;
    opener.lpszClassName = u"Opener";
    RegisterClassExW(&opener);
    gOpened = nullptr;
    {
        const window::ProgramDesktop desktop;
        ASSERT_TRUE(desktop.IsShown()) << desktop.Description();
        void* person = x11test::OpenDisplay(server.Name());
        ASSERT_NE(person, nullptr);
        constexpr DWORD Framed = WS_POPUP | WS_CAPTION | WS_VISIBLE;
        const HWND lower = CreateWindowExW(0, u"Opener", u"Lower", Framed, 40, 40, 240, 160, nullptr, nullptr, nullptr,
                                           nullptr);
        const HWND upper = CreateWindowExW(0, u"STATIC", u"Upper", Framed, 200, 100, 240, 160, nullptr, nullptr,
                                           nullptr, nullptr);
        const auto xOf = [&](HWND window) { return desktop.Display()->XWindowOf(window); };
        const auto top = [&] {
            const std::vector<unsigned long> mapped = x11test::MappedTopWindows(person);
            return mapped.empty() ? 0ul : mapped.back();
        };
        ASSERT_TRUE(TurnUntil([&] { return xOf(upper) != 0 && top() == xOf(upper); }));

        // Where only the lower window lies.
        x11test::ClickAt(person, xOf(lower), 10, 10);
        ASSERT_TRUE(TurnUntil([&] { return gOpened != nullptr && xOf(gOpened) != 0 && top() != 0; }));
        // Whatever the program still had to do for the click is done.
        int turns = 0;
        TurnUntil([&] { return ++turns > 20; });

        const std::vector<unsigned long> mapped = x11test::MappedTopWindows(person);
        ASSERT_EQ(mapped.size(), 3u);
        EXPECT_EQ(mapped[2], xOf(gOpened)) << "the window opened lies on top";
        EXPECT_EQ(mapped[1], xOf(lower)) << "the clicked window below it";
        x11test::CloseDisplay(person);
        DestroyWindow(gOpened);
        DestroyWindow(upper);
        DestroyWindow(lower);
    }
    gOpened = nullptr;
    UnregisterClassW(u"Opener", nullptr);
    window::ResetInput();
}

// A modal window and its owner, as a dialog run by its owner's modal loop: the keys and the close
// requests each of them was given. Escape or the close box ends the modal loop.
struct ModalScene
{
    HWND owner = nullptr;
    HWND modal = nullptr;
    window::ModalLoop* loop = nullptr;
    std::vector<std::string> ownerGot;
    std::vector<std::string> modalGot;
};
ModalScene* gScene = nullptr;

LRESULT RecordModalScene(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (gScene != nullptr && (window == gScene->owner || window == gScene->modal))
    {
        std::vector<std::string>& got = window == gScene->owner ? gScene->ownerGot : gScene->modalGot;
        const bool escape = (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && wParam == VK_ESCAPE;
        const bool close = message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE;
        if (escape || close)
            got.push_back(escape ? "Escape" : "close");
        if (window == gScene->modal && gScene->loop != nullptr && (escape || close))
            gScene->loop->EndModal(escape ? 1 : 2);
        // As the program's dialogs do, the modal window takes the keyboard when it shows.
        if (message == WM_SHOWWINDOW && wParam != FALSE && window == gScene->modal)
            SetFocus(window);
        if (close)
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// While a modal loop runs, its disabled owner takes no keys and no close, whatever window the
// display gave the keyboard: a window manager's click on the owner, or its focus handed there.
TEST(ProgramDesktopModal, TheDisabledOwnerOfAModalWindowTakesNoKeysAndNoClose)
{
    for (const bool managed : {false, true})
    {
        SCOPED_TRACE(managed ? "under openbox" : "bare");
        x11test::Xvfb server;
        std::unique_ptr<x11test::WindowManager> manager;
        if (!server.Name().empty() && managed)
            manager = std::make_unique<x11test::WindowManager>(server.Name());
        if (server.Name().empty() || (managed && !manager->Running()))
        {
            if (std::getenv("CI") != nullptr)
                FAIL() << "Xvfb and openbox could not be started; scripts/deps installs them";
            GTEST_SKIP() << "Xvfb or openbox could not be started (scripts/deps installs them)";
        }
        const x11test::ScopedVariable display("DISPLAY", server.Name());
        const x11test::ScopedVariable backEnd(window::kBackEndVariable, "x11");
        window::ResetInput();
        WNDCLASSEXW recording{};
        recording.lpfnWndProc = RecordModalScene;
        recording.lpszClassName = u"ModalScene";
        RegisterClassExW(&recording);
        ModalScene scene;
        gScene = &scene;
        int result = 0;
        bool ownerFocused = false;
        std::atomic<bool> ended{false};
        {
            const window::ProgramDesktop desktop;
            ASSERT_TRUE(desktop.IsShown()) << desktop.Description();
            constexpr DWORD Framed = WS_POPUP | WS_CAPTION | WS_SYSMENU;
            scene.owner = CreateWindowExW(0, u"ModalScene", u"Owner", Framed | WS_VISIBLE, 40, 40, 320, 240, nullptr,
                                          nullptr, nullptr, nullptr);
            scene.modal = CreateWindowExW(0, u"ModalScene", u"Modal", Framed, 200, 120, 160, 100,
                                          scene.owner, nullptr, nullptr, nullptr);
            ASSERT_TRUE(TurnUntil([&] { return desktop.Display()->XWindowOf(scene.owner) != 0; }));
            const unsigned long owner = desktop.Display()->XWindowOf(scene.owner);
            void* person = x11test::OpenDisplay(server.Name());
            ASSERT_NE(person, nullptr);
            std::thread acting([&] {
                const auto shown = [&] { return x11test::ShownWindowTitled(person, "Modal"); };
                const auto giveUp = std::chrono::steady_clock::now() + 10s;
                while (shown() == 0 && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for(10ms);
                const unsigned long modal = shown();
                if (modal == 0)
                    return;
                // The display gives the owner the keyboard: openbox for a click on it, or, where no
                // manager runs, the test as one would.
                x11test::WatchFocus(person, owner);
                if (managed)
                    x11test::ClickAt(person, owner, 10, 10);
                else
                    x11test::GiveFocus(person, owner);
                ownerFocused = x11test::AwaitFocusIn(person, owner, 10000);
                x11test::SendCloseRequest(person, owner);
                x11test::StrikeKey(person, "Escape");
                // Should the modal window not have heard, its close box ends the loop.
                const auto gone = std::chrono::steady_clock::now() + 10s;
                while (!ended && std::chrono::steady_clock::now() < gone)
                    std::this_thread::sleep_for(10ms);
                if (!ended)
                    x11test::SendCloseRequest(person, modal);
            });
            window::ModalLoop loop(scene.modal);
            scene.loop = &loop;
            result = loop.Run();
            ended = true;
            scene.loop = nullptr;
            acting.join();
            x11test::CloseDisplay(person);
            DestroyWindow(scene.modal);
            DestroyWindow(scene.owner);
        }
        gScene = nullptr;
        UnregisterClassW(u"ModalScene", nullptr);
        window::ResetInput();

        EXPECT_TRUE(ownerFocused) << "the display gave the owner the keyboard";
        EXPECT_EQ(result, 1) << "Escape ended the modal loop";
        EXPECT_EQ(scene.modalGot, std::vector<std::string>{"Escape"});
        std::string ownerGot;
        for (const std::string& got : scene.ownerGot)
            ownerGot += got + " ";
        EXPECT_EQ(ownerGot, "") << "the owner heard nothing";
    }
}
} // namespace
