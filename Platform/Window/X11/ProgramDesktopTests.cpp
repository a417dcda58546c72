#include "Platform/Window/X11/ProgramDesktop.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// Guards against a program that never ends, well beyond the grace of a sanitized build; no
// measure of anything.
constexpr auto kPatience = 60s;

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
    pollfd started{ready[0], POLLIN, 0};
    char byte = 0;
    const bool isReady = ::poll(&started, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) == 1 &&
                         ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!isReady)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the program did not start";
    }
    ASSERT_EQ(::kill(child, signal), 0);

    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    bool ended = false;
    while (!(ended = ::waitpid(child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    if (!ended)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "still running";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
}
} // namespace
