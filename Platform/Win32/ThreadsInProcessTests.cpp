/*
 * Checks that a thread started inside a process object runs with that process current and shares
 * its handles with its creator. The test holds the thread on an event, so the thread handle can be
 * seen still unsignalled before release.
 */
#include "Platform/Win32/Win32.h"
#include "Platform/Win32/Win32Machine.h"

#include "Platform/Kernel/KernelTestSupport.h"

namespace
{
using platform::Bitness;

class ThreadInAProcess : public platform::testing::KernelTest
{
};

struct Shared
{
    HANDLE event;
    platform::Process* seen;
    DWORD waited;
};

DWORD WaitForTheProcessEvent(LPVOID parameter)
{
    auto* shared = static_cast<Shared*>(parameter);
    shared->seen = win32::CurrentProcess();
    shared->waited = WaitForSingleObject(shared->event, INFINITE);
    return 7;
}

TEST_F(ThreadInAProcess, RunsInItsCreatorsProcessAndItsHandleIsWaitedOnAndClosedThere)
{
    platform::Process process(Bitness::Bits64);
    // Declared after the process, so it is left before the process is destroyed.
    win32::ProcessScope in(process);
    Shared shared{CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr, WAIT_FAILED};
    ASSERT_NE(shared.event, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, &WaitForTheProcessEvent, &shared, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT) << "waiting on the process's event";
    ASSERT_TRUE(SetEvent(shared.event));
    // This wait puts the thread's writes to shared before the reads below.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(shared.seen, &process);
    EXPECT_EQ(shared.waited, WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(CloseHandle(shared.event));
    // Either handle left open would show in this count.
    EXPECT_EQ(process.OpenHandles(), 0u);
}
} // namespace
