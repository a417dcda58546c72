// The simulated machine behind the kernel stand-in: its clock, its DPC and worker threads, the
// verifier, pool accounting and fault injection, the debug log and the registry. Tests and the
// simulated world use this; driver code never does.
#pragma once

#include "Platform/Kernel/NtTypes.h"

struct DEVICE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform
{
enum class ClockMode
{
    Manual,      // time moves only through Advance
    AutoAdvance, // as Manual, and a waiting outside thread moves time to the next event when all is idle
    RealTime,    // a pacing thread moves time with the wall clock
};

// How the real-time clock's pacing thread moves the clock.
enum class Pacing
{
    Events,      // it sleeps until the next timer, wait deadline or DPC it has to wait for
    Microframes, // it steps every 125-us microframe, whether anything is due or not
};

struct MachineOptions
{
    ClockMode clock = ClockMode::Manual;
    // Real time only. VANTOR_PACING=events or =microframes in the environment overrides it. The
    // event pacer costs next to nothing idle and about a third as much streaming; its sleeps of a
    // whole frame wake later at the tail than the stepping pacer's, on a loaded host.
    Pacing pacing = Pacing::Events;
    // DPC threads, one per simulated processor. With one the order of DPCs is fixed and a run is
    // the same every time; with more they run side by side, as on a real machine.
    unsigned processors = 1;
    // Chooses the processor of each DPC queued from outside a DPC. 0 takes VANTOR_MACHINE_SEED
    // from the environment, or a fresh one; Machine::Seed() tells which, for a replay.
    uint32_t seed = 0;
    unsigned workerThreads = 2;
    ULONG timeIncrement = 10000; // tick length in 100-ns units
    LONGLONG startInterruptTime = 0;
    // How long, in real time, an outside thread may block on a wait that virtual time cannot end
    // before the verifier calls it a hang.
    unsigned stallLimitMs = 30000;
};

enum class Violation
{
    WaitAboveApcLevel,
    SpinLockRecursion,
    SpinLockNotOwner,
    SpinLockAtWrongIrql,
    SpinLockHeldOnReturn,
    IrqlNotRestored,
    BadIrqlTransition,
    PoolFreeWithWrongTag,
    PoolBadFree,
    PagedPoolAboveApcLevel,
    PoolLeak,
    WorkItemLeak,
    WorkItemQueuedTwice,
    RemoveLockHeld,
    RemoveLockUnderflow,
    RemoveLockWatermark,
    MutexNotOwner,
    TimerArmedAtShutdown,
    HandleLeak,
    WaitStalled,
    CallAtWrongIrql,
    ObjectLeak,  // an object still referenced by kernel code at shutdown
    LockedPages, // user pages still locked when their process or the machine goes
    IrpMisuse,   // an IRP completed, freed or passed on against the I/O manager's rules
    FreedArmedTimer,         // memory freed while it holds a timer still armed
    FreedQueuedDpc,          // memory freed while it holds a DPC still queued
    FreedQueuedWorkItem,     // memory freed while it holds the context of a work item still queued
    WorkItemFreedWhileQueued, // IoFreeWorkItem on an item still queued
    OutsideThreadLeftRaised, // a thread of the caller's ended at a raised IRQL or holding a spin lock
    HandleOfAnotherProcess,  // a handle used outside the process that holds it
};

const char* ViolationName(Violation v);

// Called on every broken rule. The default prints and aborts, as the platform would stop; tests
// install one that fails the test instead, and the stand-in then carries on as best it can.
using ViolationHook = std::function<void(Violation, const std::string&)>;

struct PoolTagUsage
{
    ULONG tag;
    size_t blocks;
    size_t bytes;
};

std::string TagText(ULONG tag);

// What the machine holds for drivers right now; all zero once every device is gone and idle.
struct LiveCounts
{
    size_t armedTimers = 0;
    size_t queuedDpcs = 0;
    size_t queuedWorkItems = 0;
    size_t workItems = 0;         // allocated and not freed
    size_t poolBlocks = 0;
    size_t referencedObjects = 0; // objects kept alive by kernel references, device objects included
    size_t mdls = 0;
    size_t pendingUrbs = 0; // on every USB bus

    bool AllZero() const
    {
        return armedTimers + queuedDpcs + queuedWorkItems + workItems + poolBlocks + referencedObjects + mdls +
                   pendingUrbs ==
               0;
    }
};
std::string Describe(const LiveCounts& counts);

class Machine
{
public:
    static void Boot(const MachineOptions& options = {});
    // Stops the threads and reports what is still live (pool, work items, armed timers, open
    // registry handles, blocked release-and-wait) as violations.
    static void Shutdown();
    static bool IsBooted();

    static void SetViolationHook(ViolationHook hook);
    static void ReportViolation(Violation v, const std::string& text);

    // Clock, in 100-ns units of interrupt time.
    static LONGLONG Now();
    static void Advance(LONGLONG hundredNs);
    static void AdvanceMs(LONGLONG ms) { Advance(ms * 10000); }
    // Real time only: when, on the steady clock, the pacer meant the clock to reach `clock` (an
    // earlier reading, or one soon to come). The host's lateness in firing it is not in this.
    static std::chrono::steady_clock::time_point WallTimeOf(LONGLONG clock);
    // Runs queued DPCs and work items until nothing is runnable; time does not move.
    static void RunUntilIdle();
    static ClockMode Mode();
    static unsigned Processors();
    static uint32_t Seed();
    // Threads blocked in a kernel wait now; lets a test know a thread has reached its wait.
    static size_t BlockedWaits();
    // Whether a thread is blocked in a kernel wait that `object` (a dispatcher object) can end.
    static bool IsAwaited(const void* object);
    // Returns once at least n threads are blocked in a kernel wait.
    static void WaitForBlockedWaits(size_t n);
    // Threads spinning now on a spin lock that another thread holds; lets a test know that a
    // processor has reached a lock held elsewhere, where a thread in a wait would be counted above.
    static size_t SpinningThreads();
    // Returns true once nothing in the machine can run and a thread is blocked in a kernel wait, so
    // that only moving time or a thread outside the machine can go on; false when `limit` passes
    // first.
    static bool WaitForStandstill(std::chrono::microseconds limit);

    // Pool.
    static std::vector<PoolTagUsage> LivePool();
    static size_t LiveBlocks(ULONG tag);
    static uint64_t AllocationCount(ULONG tag);
    // Fails the n-th allocation (1 = the next) with the tag from now on; tag 0 counts every tag.
    static void FailNthAllocation(ULONG tag, unsigned n);
    // Fails every allocation with the tag until cleared.
    static void FailAllAllocations(ULONG tag);
    static void FailNthWorkItemAllocation(unsigned n);
    static void ClearFaults();

    static size_t LiveWorkItems();
    static LiveCounts Live();
    // While held, queued work items stay queued and do not keep the machine from being idle.
    static void HoldWorkItems(bool hold);
    static size_t QueuedWorkItems();
    static ULONG TimerResolution();            // 100-ns units currently in force
    static unsigned TimerResolutionRequests(); // outstanding ExSetTimerResolution(…, TRUE) calls

    // Debug output captured from DbgPrint.
    static std::string DebugOutput();
    static void ClearDebugOutput();
    static void SetDebugEcho(bool echo);

    // Parts of the stand-in outside the machine's core: each check reports what of its own is
    // still live and returns to its first state. Run by every Shutdown, once DPCs and work items
    // are idle and before the threads stop.
    static void AddShutdownCheck(std::function<void()> check);
    // The Plug and Play manager's door for buses: a bus that has lost a device reports its
    // physical device object here, on any thread; whoever stands for the manager (the
    // kernel-streaming sequencer) then takes the device stack through surprise removal.
    static void AddDeviceLostHandler(std::function<void(PDEVICE_OBJECT)> handler);
    static void ReportDeviceLost(PDEVICE_OBJECT physicalDevice);

    // Parts of the stand-in outside the core add what they hold to the live counts.
    static void AddLiveCounter(std::function<void(LiveCounts&)> counter);
};

// Runs a call at a raised IRQL on the calling thread, as code called from a DPC would.
void RunAtIrql(KIRQL irql, const std::function<void()>& call);
} // namespace platform
