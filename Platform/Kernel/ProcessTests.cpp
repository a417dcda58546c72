/*
 * Tests simulated processes from both sides: as the programs that own handles and memory, and as
 * the driver that resolves those handles and locks that memory while attached to the caller.
 * Handle numbering is shared by all processes, so most tests compare values between processes
 * instead of expecting fixed ones. A test that breaks a rule on purpose announces it with
 * ExpectViolation first and then, in most cases, checks the count from Reports. The last tests
 * cover the registry as a 32-bit process sees it and the system version check.
 */
#include "Platform/Kernel/DdiVersion.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/Mdl.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/RegistryView.h"

#include <cstring>
#include <functional>
#include <set>

using namespace platform;

namespace
{
class Processes : public platform::testing::KernelTest
{
};

// What a driver does with a handle passed in a request: resolve it in the caller's process.
NTSTATUS ReferenceAsDriver(const Process& caller, HANDLE h, ACCESS_MASK access, POBJECT_TYPE type,
                           PVOID* object)
{
    // The attachment ends on return, so the caller uses the object outside the process's context.
    // The reference taken here keeps the object alive, and the caller must drop it after a
    // success.
    Process::Attach in(caller);
    return ObReferenceObjectByHandle(h, access, type, UserMode, object, nullptr);
}

TEST_F(Processes, AHandleKeptPastItsProcessNamesNothingInTheNextOne)
{
    HANDLE kept;
    {
        // The process ends with this scope and gives its block of numbers back. Blocks are handed
        // out in turn, so the next process gets a later one: if this one numbers from 0x2004, the
        // next starts at 0x3004 when that block is free.
        Process gone;
        kept = gone.CreateEvent(false, false);
    }
    Process next;
    HANDLE own = next.CreateEvent(false, false);
    EXPECT_NE(own, kept);
    // The value has no live holder any more, so the lookup fails without a violation being
    // reported.
    EXPECT_FALSE(next.SetEvent(kept)) << "not the next process's own event";
    PVOID object = nullptr;
    EXPECT_EQ(ReferenceAsDriver(next, kept, EVENT_MODIFY_STATE, *ExEventObjectType, &object), STATUS_INVALID_HANDLE);
    EXPECT_TRUE(next.CloseHandle(own));
}

TEST_F(Processes, HandleResolvesOnlyInItsOwnProcessWithItsTypeAndAccess)
{
    Process host, other;
    HANDLE event = host.CreateEvent(false, false);
    HANDLE readOnly = host.CreateEvent(false, false, SYNCHRONIZE);
    PKEVENT stray = CreateEventObject(true, false);
    HANDLE notAnEvent = host.InsertHandle(stray, EVENT_ALL_ACCESS);
    // InsertHandle took a reference of its own, so the event now lives exactly as long as its
    // handle needs it.
    ObDereferenceObject(stray);
    // A file object stands for any object of another type.
    PVOID file = CreateObject(*IoFileObjectType, 16);
    HANDLE fileHandle = host.InsertHandle(file, GENERIC_READ);
    ObDereferenceObject(file);

    // Each refused row has one thing wrong, so its status names the cause. The value 0x1234 lies
    // below the first numbering block, which starts at 0x2000, so it belongs to neither process
    // here.
    struct Case
    {
        const char* what;
        const Process* caller;
        HANDLE handle;
        ACCESS_MASK access;
        NTSTATUS expected;
    } cases[] = {
        {"own event", &host, event, EVENT_MODIFY_STATE, STATUS_SUCCESS},
        {"same value in another process", &other, event, EVENT_MODIFY_STATE, STATUS_INVALID_HANDLE},
        {"never opened", &host, reinterpret_cast<HANDLE>(0x1234), EVENT_MODIFY_STATE, STATUS_INVALID_HANDLE},
        {"opened without modify access", &host, readOnly, EVENT_MODIFY_STATE, STATUS_ACCESS_DENIED},
        {"another type", &host, fileHandle, EVENT_MODIFY_STATE, STATUS_OBJECT_TYPE_MISMATCH},
        {"event made by the kernel", &host, notAnEvent, EVENT_MODIFY_STATE, STATUS_SUCCESS},
    };
    for (auto& c : cases)
    {
        // Starts as a non-null value so that the null check below proves the failing call cleared
        // it.
        PVOID object = reinterpret_cast<PVOID>(1);
        EXPECT_EQ(ReferenceAsDriver(*c.caller, c.handle, c.access, *ExEventObjectType, &object), c.expected)
            << c.what;
        if (NT_SUCCESS(c.expected))
            ObDereferenceObject(object);
        else
            EXPECT_EQ(object, nullptr) << c.what;
    }
    {
        // The handle is valid and the right process is attached, so only the raised IRQL can be
        // the cause of the refusal.
        Process::Attach in(host);
        PVOID object;
        ExpectViolation(Violation::CallAtWrongIrql);
        RunAtIrql(DISPATCH_LEVEL,
                  [&]
                  {
                      EXPECT_EQ(ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, *ExEventObjectType,
                                                          UserMode, &object, nullptr),
                                STATUS_INVALID_HANDLE);
                  });
    }
}

TEST_F(Processes, EventOutlivesItsHandleWhileTheDriverHoldsItAndAForgottenReferenceIsReported)
{
    Process host;
    HANDLE h = host.CreateEvent(true, false);
    PVOID event = nullptr;
    ASSERT_EQ(ReferenceAsDriver(host, h, EVENT_MODIFY_STATE, *ExEventObjectType, &event), STATUS_SUCCESS);
    ASSERT_TRUE(host.CloseHandle(h));
    // The value still lies in the host's own block, so this second close is refused but not
    // reported as another process's handle.
    EXPECT_FALSE(host.CloseHandle(h)) << "a handle closes once";
    // The handle's reference went with the close; the one left is the driver's, from
    // ReferenceAsDriver.
    EXPECT_EQ(ObjectReferences(event), 1);
    KeSetEvent(static_cast<PKEVENT>(event), 8, FALSE); // still a live object
    EXPECT_EQ(KeReadStateEvent(static_cast<PKEVENT>(event)), 1);

    HANDLE second = host.CreateEvent(true, false);
    PVOID kept = nullptr;
    ASSERT_EQ(ReferenceAsDriver(host, second, EVENT_MODIFY_STATE, *ExEventObjectType, &kept), STATUS_SUCCESS);
    // This was the last reference to the first event, so only the second is left to count.
    ObDereferenceObject(event);
    EXPECT_EQ(LiveObjects(*ExEventObjectType), 1u);

    // Has to come before the shutdown that makes the report.
    ExpectViolation(Violation::ObjectLeak);
    ShutdownNow();
    EXPECT_EQ(Reports(Violation::ObjectLeak), 1u) << "the reference the driver never dropped";
    // Dropped only after the shutdown, which must find the reference still held.
    ObDereferenceObject(kept);
}

ULONG_PTR ValueOf(HANDLE h)
{
    return reinterpret_cast<ULONG_PTR>(h);
}

// One way of using a handle. The calls signal failure differently (false or null), so each entry
// turns its result into the same answer and one loop can check them all.
struct HandleUse
{
    const char* what;
    // Uses the handle in the process, or in none; true when the use was refused.
    std::function<bool(Process*, HANDLE)> refused;
};

// IsSignalled is false both for a refused handle and for an event that is not set. With the unset
// event used below, it is the report count that tells the two apart for the "read" entry.
const HandleUse kHandleUses[] = {
    {"set", [](Process* in, HANDLE h) { return !in->SetEvent(h); }},
    {"reset", [](Process* in, HANDLE h) { return !in->ResetEvent(h); }},
    {"read", [](Process* in, HANDLE h) { return !in->IsSignalled(h); }},
    {"looked up", [](Process* in, HANDLE h) { return in->ObjectOf(h) == nullptr; }},
    {"closed", [](Process* in, HANDLE h) { return !in->CloseHandle(h); }},
};

// A program's own calls with a handle another program holds, and the driver resolving a user's
// handle outside every user's process, are reported; a number a program passes in a request is
// its own mistake, which the driver answers as the platform does.
TEST_F(Processes, AHandleUsedOutsideTheProcessThatHoldsItIsReported)
{
    ExpectViolation(Violation::HandleOfAnotherProcess);
    Process holder;
    Process other;
    const HANDLE event = holder.CreateEvent(false, false);
    // Closed before use, so the holder keeps the number in its block but no longer has it in its
    // handle table. CheckHandleOfAnotherProcess needs both before it reports.
    const HANDLE closed = holder.CreateEvent(false, false);
    ASSERT_TRUE(holder.CloseHandle(closed));
    for (const HandleUse& use : kHandleUses)
    {
        SCOPED_TRACE(use.what);
        // Reports add up over the whole test, so each round compares with its own starting count.
        const size_t before = Reports(Violation::HandleOfAnotherProcess);
        EXPECT_TRUE(use.refused(&other, event));
        EXPECT_EQ(Reports(Violation::HandleOfAnotherProcess), before + 1);
        EXPECT_TRUE(use.refused(&other, closed)) << "a handle closed is only stale";
        EXPECT_EQ(Reports(Violation::HandleOfAnotherProcess), before + 1);
    }
    const size_t before = Reports(Violation::HandleOfAnotherProcess);
    PVOID object = nullptr;
    // Resolved in user mode while attached to the other process: refused, but not reported.
    EXPECT_EQ(ReferenceAsDriver(other, event, EVENT_MODIFY_STATE, *ExEventObjectType, &object),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(Reports(Violation::HandleOfAnotherProcess), before) << "passed in a request by the other";
    // Nothing is attached here, so the current process is the system process, and the handle is
    // resolved in kernel mode. That is the driver's own error and is reported.
    EXPECT_EQ(ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, *ExEventObjectType, KernelMode, &object, nullptr),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(Reports(Violation::HandleOfAnotherProcess), before + 1) << "resolved in the system process";

    const std::vector<std::string> texts = ReportTexts(Violation::HandleOfAnotherProcess);
    ASSERT_FALSE(texts.empty());
    // The report has to name the process that holds the handle, not the one that used it.
    // PsGetProcessId returns the id as a HANDLE, hence the conversion to a number.
    EXPECT_NE(texts[0].find("of process " + std::to_string(ValueOf(PsGetProcessId(holder.Get())))),
              std::string::npos)
        << texts[0];
    EXPECT_TRUE(holder.SetEvent(event)) << "its own process still uses it";
}

// However many handles a process hands out, none has the number of another live process's
// handle, not even once the first 1,023 numbers of its own are used up.
TEST_F(Processes, HandleNumbersOfLiveProcessesNeverMeet)
{
    ExpectViolation(Violation::HandleOfAnotherProcess);
    Process first;
    Process second;
    std::set<ULONG_PTR> ofFirst;
    // The second process opens a handle before the first has used up its block, so its block lies
    // in the first's way. If they start with blocks 2 and 3, the first must go on with 4.
    std::set<ULONG_PTR> ofSecond{ValueOf(second.CreateEvent(false, false))};
    // A block spans 0x1000, or 1,024 multiples of 4, and its first value is not used. This count
    // of 2,056 fills two blocks and takes 10 values from a third.
    constexpr size_t kMany = 2 * 1023 + 10;
    HANDLE last = nullptr;
    for (size_t i = 0; i < kMany; ++i)
    {
        last = first.CreateEvent(false, false);
        ofFirst.insert(ValueOf(last));
    }
    for (int i = 0; i < 10; ++i)
        ofSecond.insert(ValueOf(second.CreateEvent(false, false)));
    // A set drops duplicates, so a full count means that no value was handed out twice.
    EXPECT_EQ(ofFirst.size(), kMany);
    for (ULONG_PTR value : ofSecond)
        EXPECT_EQ(ofFirst.count(value), 0u) << std::hex << value;
    // This handle comes from the first process's third block and is still open, so the holder is
    // found for later blocks as well as for the first.
    EXPECT_FALSE(second.SetEvent(last));
    EXPECT_EQ(Reports(Violation::HandleOfAnotherProcess), 1u) << "the first's handle, used in the second";
    EXPECT_EQ(first.OpenHandles(), kMany);
}

// Numbers a test chooses do not meet another process's either.
TEST_F(Processes, ChosenHandleNumbersOfLiveProcessesNeverMeet)
{
    Process first;
    Process second;
    // The value lies above the numbering blocks, so it is tracked singly in the table of chosen
    // values. Both processes ask for the same start, and the first to open a handle gets it.
    first.SetNextHandleValue(0xFFFFFF00);
    second.SetNextHandleValue(0xFFFFFF00);
    const HANDLE a = first.CreateEvent(false, false);
    // Finds 0xFFFFFF00 taken and moves on by 4, to 0xFFFFFF04.
    const HANDLE b = second.CreateEvent(false, false);
    EXPECT_EQ(ValueOf(a), 0xFFFFFF00u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(first.CloseHandle(a));
    // Closing the handle did not free its number: a chosen value stays with its process until that
    // process ends. The search passes 0xFFFFFF00 and 0xFFFFFF04, which the second process itself
    // has had, and yields 0xFFFFFF08.
    second.SetNextHandleValue(0xFFFFFF00);
    EXPECT_NE(second.CreateEvent(false, false), a) << "the first process may still hold it, stale";
}

TEST_F(Processes, HandlesAreMultiplesOfFourAndATestCanChooseTheNext)
{
    Process host(Bitness::Bits32);
    HANDLE a = host.CreateEvent(false, false);
    HANDLE b = host.CreateEvent(false, false);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(a) % 4, 0u);
    EXPECT_NE(a, b);
    // The top bit of the low 32 is set, so widening with sign extension would turn the value into
    // 0xFFFFFFFFFFFFFF00. The exact match below relies on no other live process having had this
    // number.
    host.SetNextHandleValue(0xFFFFFF00);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(host.CreateEvent(false, false)), 0xFFFFFF00u);
    EXPECT_EQ(host.OpenHandles(), 3u);
}

TEST_F(Processes, ProbeRefusesWhatTheCallerDidNotRegister)
{
    Process host;
    auto* buffer = static_cast<char*>(host.Allocate(3 * PAGE_SIZE));
    ASSERT_NE(buffer, nullptr);
    char onStack[64];
    // The region is 12,288 bytes. Starting at byte 1 leaves 12,287, so the full length no longer
    // fits. The wrapping range starts at 0xFFFFFFFFFFFFFFEF, and adding 64 gives 0x2F, so a check
    // that only compared the end address would let it through.
    struct Case
    {
        const char* what;
        PVOID address;
        ULONG length;
        NTSTATUS expected;
    } cases[] = {
        {"inside", buffer + 100, 2 * PAGE_SIZE, STATUS_SUCCESS},
        {"the whole region", buffer, 3 * PAGE_SIZE, STATUS_SUCCESS},
        {"one byte past the end", buffer + 1, 3 * PAGE_SIZE, STATUS_ACCESS_VIOLATION},
        {"memory the process never registered", onStack, sizeof onStack, STATUS_ACCESS_VIOLATION},
        {"a range that wraps", reinterpret_cast<PVOID>(~ULONG_PTR{0} - 16), 64, STATUS_ACCESS_VIOLATION},
        {"a sign-extended 32-bit pointer", reinterpret_cast<PVOID>(0xFFFFFFFF80001000ull), 64,
         STATUS_ACCESS_VIOLATION},
        {"a pointer into the first page", reinterpret_cast<PVOID>(0xB01), 16, STATUS_ACCESS_VIOLATION},
    };
    // User buffers are checked against the current process, so the host has to be attached before
    // the first probe.
    Process::Attach in(host);
    for (auto& c : cases)
    {
        // Allocating an MDL only describes the range, so it succeeds for bad addresses too; it is
        // the probe that refuses them.
        PMDL mdl = IoAllocateMdl(c.address, c.length, FALSE, FALSE, nullptr);
        ASSERT_NE(mdl, nullptr) << c.what;
        // MmProbeAndLockPages raises its failure instead of returning it, and SehGuard turns that
        // into a status to compare.
        EXPECT_EQ(SehGuard([&] { MmProbeAndLockPages(mdl, UserMode, IoWriteAccess); }), c.expected) << c.what;
        if (NT_SUCCESS(c.expected))
        {
            EXPECT_GT(host.LockedPages(), 0u) << c.what;
            MmUnlockPages(mdl);
        }
        IoFreeMdl(mdl);
    }
    // Covers the refused probes as well: none of them may leave a page locked.
    EXPECT_EQ(host.LockedPages(), 0u);
    EXPECT_EQ(IoAllocateMdl(buffer, 0, FALSE, FALSE, nullptr), nullptr) << "a length of 0 gets no MDL";
    // The same buffer with a valid length, so the null result can only come from the injected
    // failure.
    FailNthMdlAllocation(1);
    EXPECT_EQ(IoAllocateMdl(buffer, 16, FALSE, FALSE, nullptr), nullptr);
}

TEST_F(Processes, KernelAddressIsASecondMappingOfTheSamePages)
{
    Process host;
    auto* user = static_cast<char*>(host.Allocate(PAGE_SIZE * 2));
    // Offset 5000 is byte 904 of the second page, so the kernel address must keep the offset
    // within the page as well as reach the right page.
    std::strcpy(user + 5000, "from the host");
    Process::Attach in(host);
    PMDL mdl = IoAllocateMdl(user + 5000, 64, FALSE, FALSE, nullptr);
    ASSERT_EQ(SehGuard([&] { MmProbeAndLockPages(mdl, UserMode, IoModifyAccess); }), STATUS_SUCCESS);
    auto* kernel = static_cast<char*>(
        MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority));
    ASSERT_NE(kernel, nullptr);
    EXPECT_NE(kernel, user + 5000);
    EXPECT_TRUE(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);
    EXPECT_STREQ(kernel, "from the host");
    // The text has now passed in both directions, written through one address and read through the
    // other, which a copy would not allow.
    std::strcpy(kernel, "from the driver");
    EXPECT_STREQ(user + 5000, "from the driver");
    // Unlocking also ends the kernel mapping, so there is no separate unmap call; the cleared flag
    // shows it.
    MmUnlockPages(mdl);
    EXPECT_FALSE(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);
    IoFreeMdl(mdl);
}

TEST_F(Processes, TouchAfterUnlockFaultsAtOnce)
{
    // The child process runs the test binary afresh up to the death test, instead of going on from
    // a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The whole setup runs in the child, so this process keeps no locked pages. The first write
    // shows the intended valid use, the second comes after the unlock and must fault. The pointer
    // is volatile so that neither write is optimised away.
    EXPECT_DEATH(
        {
            Process host;
            auto* user = static_cast<char*>(host.Allocate(PAGE_SIZE));
            Process::Attach in(host);
            PMDL mdl = IoAllocateMdl(user, 64, FALSE, FALSE, nullptr);
            MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
            auto* kernel = static_cast<volatile char*>(
                MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority));
            kernel[0] = 1;
            MmUnlockPages(mdl);
            kernel[0] = 2;
        },
        "");
}

TEST_F(Processes, PagesStillLockedWhenTheProcessEndsAreReported)
{
    ExpectViolation(Violation::LockedPages);
    // Declared outside the scope because the MDL outlives the process and is freed after it.
    PMDL mdl;
    {
        Process host;
        auto* user = static_cast<char*>(host.Allocate(PAGE_SIZE * 4));
        // Declared after the host, so it is destroyed first and the thread is detached before the
        // process goes.
        Process::Attach in(host);
        // Starts at byte 4,088 and ends at 4,104, with 8 bytes on each page.
        mdl = IoAllocateMdl(user + PAGE_SIZE - 8, 16, FALSE, FALSE, nullptr); // spans two pages
        MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
        EXPECT_EQ(host.LockedPages(), 2u);
        host.Free(user); // refused while locked: the pages stay
    }
    // Both pages go into one report, because the process adds up its locked pages before
    // reporting.
    EXPECT_EQ(Reports(Violation::LockedPages), 1u);
    IoFreeMdl(mdl);
}

TEST_F(Processes, ThirtyTwoBitProcessGetsMemoryBelowFourGigabytes)
{
    Process host(Bitness::Bits32);
    EXPECT_TRUE(Is32BitProcess(host.Get()));
    // Nothing is attached, so this asks about the system process, which is 64-bit.
    EXPECT_FALSE(Is32BitProcess(PsGetCurrentProcess()));
    // Repeated because each region stays mapped: the search for a low address has to step past
    // those already taken.
    for (int i = 0; i < 3; ++i)
    {
        auto address = reinterpret_cast<ULONG_PTR>(host.Allocate(PAGE_SIZE));
        EXPECT_NE(address, 0u);
        EXPECT_LT(address, 0x100000000ull);
    }
    // The end would be 0x100001000, one page over the limit, so the call returns null before
    // anything is mapped.
    EXPECT_EQ(host.AllocateAt(0xFFFFF000, 2 * PAGE_SIZE), nullptr) << "would cross 4 GB";
}

TEST_F(Processes, ThirtyTwoBitViewOfSoftwareIsTheRedirectedTree)
{
    const std::u16string key = u"\\Registry\\Machine\\Software\\Quenmark\\Audio";
    // The rows fix the rules of the redirection: 32-bit callers only, whatever the case of the key
    // name, only below Software, and not a second time for a path already in the redirected tree.
    // SoftwareX shows that a whole path component has to match, not just its beginning.
    struct Case
    {
        std::u16string path;
        Bitness bitness;
        std::u16string expected;
    } cases[] = {
        {key, Bitness::Bits64, key},
        {key, Bitness::Bits32, u"\\Registry\\Machine\\Software\\Wow6432Node\\Quenmark\\Audio"},
        {u"\\Registry\\Machine\\SOFTWARE", Bitness::Bits32, u"\\Registry\\Machine\\Software\\Wow6432Node"},
        {u"\\Registry\\Machine\\Software\\wow6432node\\X", Bitness::Bits32,
         u"\\Registry\\Machine\\Software\\wow6432node\\X"},
        {u"\\Registry\\Machine\\System\\X", Bitness::Bits32, u"\\Registry\\Machine\\System\\X"},
        {u"\\Registry\\Machine\\SoftwareX", Bitness::Bits32, u"\\Registry\\Machine\\SoftwareX"},
    };
    for (auto& c : cases)
        EXPECT_EQ(ViewPath(c.path, c.bitness), c.expected);

    // Stored only in the redirected tree, so the same key gives 2 in the 32-bit view and no value
    // in the 64-bit one.
    Registry::SetDword(u"\\Registry\\Machine\\Software\\Wow6432Node\\Quenmark\\Audio", u"Count", 2);
    EXPECT_EQ(RegistryView(Bitness::Bits32).GetDword(key, u"Count"), 2u);
    EXPECT_FALSE(RegistryView(Bitness::Bits64).GetDword(key, u"Count").has_value());
}

TEST_F(Processes, DdiVersionProbeAnswersUpToTheSystemVersion)
{
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WIN8));
    // With the system set to this version, a newer one is refused, while the same version and an
    // older one are available: the comparison includes the system's own version.
    SetSystemDdiVersion(NTDDI_VISTASP1);
    EXPECT_FALSE(RtlIsNtDdiVersionAvailable(NTDDI_WIN7));
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_VISTASP1));
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WINXP));
}
} // namespace
