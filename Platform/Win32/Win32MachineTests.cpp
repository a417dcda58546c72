/*
 * Checks how the handle calls behave depending on the process the calling thread is bound to.
 * Events made in a process are followed into its handle table and to the kernel object behind
 * them, while events made outside stay usable from inside. Other tests cover waits in simulated
 * time, the default process, handles used in the wrong process, and device paths that lead
 * nowhere. Binding is by scope, so the blocks in the tests mark where a thread enters and leaves a
 * process.
 */
#include "Platform/Win32/Win32.h"
#include "Platform/Win32/Win32Machine.h"

#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/ObjectManager.h"

#include <iterator>
#include <optional>
#include <string>

using platform::Bitness;
using platform::Machine;
using platform::testing::Background;
using platform::testing::KernelTest;

namespace
{
class InAProcess : public KernelTest
{
};

TEST_F(InAProcess, EventsAreTheKernelsObjectsInTheProcessHandleTable)
{
    platform::Process process(Bitness::Bits32);
    // Taken before the process is bound, as the baseline that shows the event below adds nothing
    // to this table.
    const size_t local = win32::OpenHandleCount();
    win32::ProcessScope in(process);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(process.OpenHandles(), 1u);
    EXPECT_EQ(win32::OpenHandleCount(), local) << "not in the stand-in's own table";

    PVOID object = nullptr;
    {
        // The handle has meaning only in its process's table, so the thread attaches to the
        // process while the kernel call looks it up.
        platform::Process::Attach attached(process);
        ASSERT_EQ(ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object,
                                            nullptr),
                  STATUS_SUCCESS);
    }
    KeSetEvent(static_cast<PKEVENT>(object), 8, FALSE); // as a driver holding it does
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "auto-reset";
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(KeReadStateEvent(static_cast<PKEVENT>(object)));
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_TRUE(CloseHandle(event));
    // Closing dropped what the handle held, leaving the one reference taken by
    // ObReferenceObjectByHandle. ObDereferenceObject at the end gives that one back.
    EXPECT_EQ(platform::ObjectReferences(object), 1) << "the driver's reference keeps it";
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    ObDereferenceObject(object);
}

TEST_F(InAProcess, AThreadInAProcessSetsAndResetsTheStandInsOwnEventsToo)
{
    // An event made before any process was bound (a library's static lock, say) is still
    // signalled from a thread in a process: otherwise a waiter on it never wakes.
    HANDLE shared = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(shared, nullptr);
    platform::Process process(Bitness::Bits32);
    {
        win32::ProcessScope in(process);
        EXPECT_TRUE(SetEvent(shared));
        EXPECT_TRUE(ResetEvent(shared));
        // Set again after the reset, so that the wait outside the process finds it signalled.
        EXPECT_TRUE(SetEvent(shared));
    }
    EXPECT_EQ(WaitForSingleObject(shared, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(shared));
    win32::ProcessScope in(process);
    EXPECT_FALSE(SetEvent(shared));
    EXPECT_FALSE(ResetEvent(shared));
}

TEST_F(InAProcess, AFiniteWaitEndsInTheMachinesTime)
{
    platform::Process process;
    HANDLE event;
    {
        win32::ProcessScope in(process);
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    DWORD result = 0;
    Background waiter(
        [&]
        {
            // Bindings belong to a thread, so the waiter needs a scope of its own to use the
            // handle.
            win32::ProcessScope in(process);
            result = WaitForSingleObject(event, 5);
        });
    // Time may move only once the waiter is blocked. Otherwise the 5 ms could start after the
    // advance, and the wait would outlast both steps.
    Machine::WaitForBlockedWaits(1);
    // 4 of the 5 ms leave the wait blocked, and the 1 ms that follows reaches the limit exactly.
    Machine::AdvanceMs(4);
    EXPECT_FALSE(waiter.Done());
    Machine::AdvanceMs(1);
    waiter.Join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    win32::ProcessScope in(process);
    CloseHandle(event);
}

TEST_F(InAProcess, TheDefaultProcessServesThreadsWithoutAScopeOfTheirOwn)
{
    platform::Process first, second(Bitness::Bits32);
    EXPECT_EQ(win32::CurrentProcess(), nullptr);
    win32::SetDefaultProcess(&first);
    EXPECT_EQ(win32::CurrentProcess(), &first);
    {
        win32::ProcessScope in(second);
        EXPECT_EQ(win32::CurrentProcess(), &second);
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EXPECT_EQ(second.OpenHandles(), 1u);
        CloseHandle(event);
    }
    platform::Process* seen = nullptr;
    // A new thread starts with no binding of its own, so it sees the default.
    std::thread([&] { seen = win32::CurrentProcess(); }).join();
    EXPECT_EQ(seen, &first);
    {
        win32::MachineScope outside;
        EXPECT_EQ(win32::CurrentProcess(), nullptr) << "in no process, whatever the default";
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The default process gains no handle, so the event went to the machine's own table.
        EXPECT_EQ(first.OpenHandles(), 0u);
        CloseHandle(event);
    }
    EXPECT_EQ(win32::CurrentProcess(), &first);
    // The default is global and holds a bare pointer, so it must be cleared before first goes out
    // of scope.
    win32::SetDefaultProcess(nullptr);
    EXPECT_EQ(win32::CurrentProcess(), nullptr);
}

// One call that takes a handle, wrapped to return true when the call fails, whatever its own way
// of reporting failure.
struct Win32Use
{
    const char* call;
    bool (*refused)(HANDLE);
};

const Win32Use kWin32Uses[] = {
    {"SetEvent", [](HANDLE h) { return !SetEvent(h); }},
    {"ResetEvent", [](HANDLE h) { return !ResetEvent(h); }},
    {"WaitForSingleObject", [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_FAILED; }},
    {"WaitForMultipleObjects", [](HANDLE h) { return WaitForMultipleObjects(1, &h, FALSE, 0) == WAIT_FAILED; }},
    {"CloseHandle", [](HANDLE h) { return !CloseHandle(h); }},
    {"DeviceIoControl",
     [](HANDLE h)
     {
         DWORD got = 0;
         return !DeviceIoControl(h, 0x2F0003, nullptr, 0, nullptr, 0, &got, nullptr);
     }},
};

TEST_F(InAProcess, AHandleOfOneProcessUsedInAnotherOrInNoneIsReported)
{
    ExpectViolation(platform::Violation::HandleOfAnotherProcess);
    platform::Process holder(Bitness::Bits32);
    platform::Process other(Bitness::Bits32);
    HANDLE event;
    {
        win32::ProcessScope in(holder);
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    // The cast gives null the same pointer type as the other element, which the braced list needs.
    // The null pass stands for a thread in no process.
    for (platform::Process* process : {&other, static_cast<platform::Process*>(nullptr)})
        for (const Win32Use& use : kWin32Uses)
        {
            SCOPED_TRACE(std::string(use.call) + (process ? " in another process" : " in no process"));
            // Optional, so that a scope exists only in the passes with a process. It ends with
            // each pass, before the next one binds.
            std::optional<win32::ProcessScope> in;
            if (process)
                in.emplace(*process);
            // Reports add up over the whole test, so each use is measured against the count just
            // before it.
            const size_t before = Reports(platform::Violation::HandleOfAnotherProcess);
            EXPECT_TRUE(use.refused(event));
            EXPECT_EQ(Reports(platform::Violation::HandleOfAnotherProcess), before + 1);
        }
    EXPECT_EQ(holder.OpenHandles(), 1u) << "nobody else closed it";
    win32::ProcessScope in(holder);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(CloseHandle(event));
    // Two places times six calls make 12 reports, and the holder's own set and close added none.
    EXPECT_EQ(Reports(platform::Violation::HandleOfAnotherProcess), 2 * std::size(kWin32Uses));
}

TEST_F(InAProcess, DevicesAreFoundOnlyByAnEnabledInterfacePath)
{
    EXPECT_EQ(CreateFileW(u"\\\\?\\nothing", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << "outside any process";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    platform::Process process;
    win32::ProcessScope in(process);
    EXPECT_EQ(CreateFileW(u"\\\\?\\nothing", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // In a process the failed open leaves a kernel status too, which the status table maps to the
    // ERROR_FILE_NOT_FOUND checked above.
    EXPECT_EQ(win32::LastNtStatus(), STATUS_OBJECT_NAME_NOT_FOUND);
    DWORD got = 0;
    EXPECT_FALSE(
        DeviceIoControl(reinterpret_cast<HANDLE>(400), 0x2F0003, nullptr, 0, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}
} // namespace
