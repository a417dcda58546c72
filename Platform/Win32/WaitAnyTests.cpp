// Wait-any over events, on the heap's handles and on a simulated process's: the same answers.
#include "Platform/Win32/Win32.h"
#include "Platform/Win32/Win32Machine.h"

#include "Platform/Kernel/KernelTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Two events to create and the answers expected from two polls in a row. The second poll shows
// what the first one reset.
struct WaitAnyCase
{
    const char* name;
    BOOL manual[2];
    bool signalled[2];
    DWORD first;
    DWORD second; // the next wait with no time
};

// With both auto-reset events set, the first poll takes index 0 and resets it, so the second
// answers index 1. A manual event at index 0 is not reset, so it answers both polls.
const WaitAnyCase kCases[] = {
    {"NoneSet", {FALSE, FALSE}, {false, false}, WAIT_TIMEOUT, WAIT_TIMEOUT},
    {"SecondOnly", {FALSE, FALSE}, {false, true}, WAIT_OBJECT_0 + 1, WAIT_TIMEOUT},
    {"BothAutoLowestFirstThenTheOther", {FALSE, FALSE}, {true, true}, WAIT_OBJECT_0, WAIT_OBJECT_0 + 1},
    {"ManualStaysSet", {TRUE, FALSE}, {true, true}, WAIT_OBJECT_0, WAIT_OBJECT_0},
};

void RunCase(const WaitAnyCase& c)
{
    HANDLE events[2];
    for (int i = 0; i < 2; ++i)
    {
        events[i] = CreateEventW(nullptr, c.manual[i], c.signalled[i], nullptr);
        // A failure here leaves only RunCase, and the caller's loop goes on with the next case.
        ASSERT_NE(events[i], nullptr);
    }
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), c.first) << c.name;
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), c.second) << c.name;
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST(WaitAny, TakesTheLowestSignalledEventAndResetsOnlyThatOne)
{
    for (const auto& c : kCases)
        RunCase(c);
}

class WaitAnyInAProcess : public platform::testing::KernelTest
{
};

TEST_F(WaitAnyInAProcess, TakesTheLowestSignalledEventAndResetsOnlyThatOne)
{
    platform::Process process(platform::Bitness::Bits64);
    win32::ProcessScope in(process);
    for (const auto& c : kCases)
        RunCase(c);
}

TEST(WaitAny, AnInfiniteWaitEndsWhenAnotherThreadSetsOneOfTheEvents)
{
    HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    DWORD result = WAIT_FAILED;
    // The set below may come before or after this wait begins. An auto-reset event stays set until
    // a wait takes it, so either order ends with index 1.
    std::thread waiter([&] { result = WaitForMultipleObjects(2, events, FALSE, INFINITE); });
    SetEvent(events[1]);
    // The join must come before result is read, as the waiter writes it without a lock.
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT) << "the wait took the set";
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST(WaitAny, RefusesWaitAllAnEmptyListAndHandlesThatAreNotEvents)
{
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE closed = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    CloseHandle(closed);
    // The set event stands before the closed handle, so a wait that took events before checking
    // the whole list would reset it, and the last check would notice.
    HANDLE withClosed[2] = {event, closed};
    EXPECT_EQ(WaitForMultipleObjects(1, &event, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, withClosed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "a refused wait takes nothing";
    CloseHandle(event);
}
} // namespace
