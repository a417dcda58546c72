// Shared state of the kernel stand-in's parts. Not for driver code.
#pragma once

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/Wdm.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::detail
{
struct WaitBlock
{
    DISPATCHER_HEADER** objects;
    ULONG count;
    bool waitAll;
    LONGLONG deadline; // interrupt time; -1 for none
    uint64_t thread;
    bool managed;
    bool done = false;
    NTSTATUS status = STATUS_SUCCESS;
    std::condition_variable cv;
};

struct TimerOrder
{
    bool operator()(const KTIMER* a, const KTIMER* b) const
    {
        return a->DueTime != b->DueTime ? a->DueTime < b->DueTime : a->Sequence < b->Sequence;
    }
};

struct WorkEntry
{
    PIO_WORKITEM item;
};

struct QueuedDpc
{
    PKDPC dpc;
    LONGLONG queuedAt; // the clock when it was queued: how late the pacer may let it run
};

// One simulated processor: its own DPC queue, served by its own DPC thread.
struct Processor
{
    std::deque<QueuedDpc> queue;
    PKDPC running = nullptr;    // the DPC whose routine runs here now
    LONGLONG runningSince = -1; // when that DPC was queued
    std::condition_variable cv;
};

struct State
{
    std::mutex lock; // the dispatcher lock: guards everything below and every dispatcher object
    std::condition_variable idleCv; // the machine went idle, or a thread began a kernel wait
    std::condition_variable workCv;

    bool booted = false;
    bool stopping = false;
    MachineOptions options;
    LONGLONG now = 0;
    uint64_t timerSequence = 0;

    std::set<KTIMER*, TimerOrder> timers;
    std::list<WaitBlock*> waits;
    std::vector<std::unique_ptr<Processor>> processors;
    size_t queuedDpcs = 0;        // over every processor's queue
    uint32_t seed = 0;
    std::mt19937 placement;       // which processor a DPC queued from outside one goes to
    std::deque<WorkEntry> workQueue;
    int runnable = 0;      // machine threads running a DPC or work item and not blocked in a wait
    int dpcActive = 0;     // DPC routines running
    bool holdWork = false; // queued work items wait until released
    unsigned workers = 0;     // worker threads
    unsigned busyWorkers = 0; // worker threads in a routine, running or blocked
    std::vector<PIO_REMOVE_LOCK> removeWaits;

    std::vector<std::thread> threads;
};

State& S();

uint64_t CurrentThread();
bool IsMachineThread();
void SetMachineThread(bool value);
int& CurrentProcessor(); // -1 on a thread that is not a DPC thread
int& SpinLocksHeld();
KIRQL& CurrentIrql();
void SetHook(ViolationHook hook);

void Violate(Violation v, const std::string& text);

// Calls with a highest IRQL they may be made at (the rows of one table in Verifier.cpp).
enum class Call : uint8_t
{
    KeSetEvent,
    KeClearEvent,
    KeResetEvent,
    KeReleaseSemaphore,
    KeReleaseMutex,
    KeSetTimer,
    KeCancelTimer,
    ExAllocatePool,
    ExFreePool,
    IoAllocateWorkItem,
    IoQueueWorkItem,
    IoFreeWorkItem,
    ObReferenceObject,
    ObDereferenceObject,
    IoAcquireRemoveLock,
    IoReleaseRemoveLock,
    IoCreateDevice,
    IoDeleteDevice,
    Count,
};
// Reports a call made above its ceiling; the call then goes on, as a checked build's would.
void CheckCeiling(Call call);
// Memory about to be freed: reports, and takes out of the machine's queues, the armed timers and
// queued DPCs that lie in it and the queued work items whose context points into it.
// `what` names the memory for a report; it is only called when there is one to make.
void CheckReleasedMemory(const void* begin, size_t bytes, const std::function<std::string()>& what);

// Under the dispatcher lock.
bool IdleLocked(State& s);
// Wakes what waits for the machine to go idle, the outside threads that move time included.
void NotifyIdleLocked(State& s);
// The time the oldest DPC not yet done was queued at; -1 when there is none.
LONGLONG OldestDpcLocked(State& s);
void SignalLocked(State& s, DISPATCHER_HEADER* object);
bool InsertDpcLocked(State& s, PKDPC dpc, PVOID a1, PVOID a2);
void StartThreadsLocked(State& s);
LONGLONG SystemTimeBase();
void AdvanceLocked(State& s, std::unique_lock<std::mutex>& g, LONGLONG target, bool waitIdle);

// Where a pacer step moves the clock. When the host deschedules the simulation, its bus and device
// stop with it; replaying the lost wall time at once would let the bus complete frames the driver's
// DPC had no chance to see, a latency no real machine has. So a step covers at most a microframe,
// and the clock stays within kDpcLatencyLimit of the time the oldest unfinished DPC was queued at
// (-1 when there is none): past that, the DPC thread is taken to have been descheduled.
constexpr LONGLONG kPacerMaxStep = 1250;
constexpr LONGLONG kDpcLatencyLimit = 20000;
// The lateness of an event pacer's wake-up it lets the clock make up afterwards, firing nothing
// on the way: below half a bus frame, so that no two frames come back to back.
constexpr LONGLONG kPacerLatenessKept = 5000;
constexpr LONGLONG PacerTarget(LONGLONG now, LONGLONG wallElapsed, LONGLONG oldestDpc)
{
    LONGLONG target = now + std::clamp<LONGLONG>(wallElapsed, 0, kPacerMaxStep);
    if (oldestDpc >= 0)
        target = std::min(target, oldestDpc + kDpcLatencyLimit);
    return std::max(target, now);
}

// What the event pacer does when it looks at the clock. `wall` is the kernel time the wall clock
// stands for, `next` the next timer or wait deadline (-1: none), `oldest` as for PacerTarget.
enum class PacerMove : uint8_t
{
    Free, // nothing due: the clock follows the wall up to just before `next`; sleep until `next`
    Due,  // an event is due: the clock goes to `clock`, firing what falls due there
    Held, // a DPC not done holds the clock before the next event: wait for it to finish
};
struct PacerPlan
{
    PacerMove move;
    LONGLONG clock;
    // The clock stays behind the wall by what the host took (a late wake-up, a DPC thread held
    // off): that time is dropped, as the stepping pacer drops it, instead of being replayed.
    bool dropLateness;
};
// A real bus never serves two frames at once, nor a driver two of its events: an event fires
// alone, at its own time, once the DPCs queued before it (those the event before queued among
// them) are done. A pacer that woke late by more than kPacerLatenessKept drops that lateness
// instead of replaying it faster than the wall.
constexpr PacerPlan PlanPacer(LONGLONG now, LONGLONG wall, LONGLONG next, LONGLONG oldest)
{
    constexpr LONGLONG kNever = INT64_MAX;
    const LONGLONG limit = oldest >= 0 ? oldest + kDpcLatencyLimit : kNever;
    const LONGLONG event = next >= 0 ? next : kNever;
    const LONGLONG from = std::max(now, event);
    if (limit < std::min(event, wall) || (oldest >= 0 && oldest < from && event <= wall))
        return {PacerMove::Held, std::max(now, std::min({limit, wall, event - 1})), true};
    if (event <= wall)
        return {PacerMove::Due, from, wall - from > kPacerLatenessKept};
    return {PacerMove::Free, std::max(now, std::min(wall, event - 1)), false};
}

// Called at boot and shutdown by the machine.
void StartPacer();
void StopPacer();
// Real time only, under the dispatcher lock: moves the clock on to the wall as far as nothing
// falls due and the DPCs allow, so that a reader between the pacer's wake-ups sees the time.
void FollowWallLocked(State& s);
// Something falls due at `due` (a timer set, a wait with a deadline): the sleeping pacer may have
// to wake earlier than it planned.
void WakePacerLocked(State& s, LONGLONG due);
// A DPC finished or left its queue: a pacer held by the oldest DPC looks again.
void DpcDoneLocked(State& s);
// True on the pacer's thread: a DPC it queues waits for the pacer to run it there.
bool OnPacerThread();
// Runs the first queued DPC of processor `index` on the calling thread, as that processor; false
// when the processor is busy or has nothing runnable. Unlocks `g` while the routine runs.
bool RunQueuedDpcLocked(State& s, std::unique_lock<std::mutex>& g, size_t index);
// The next moment a timer or a wait's deadline falls due; -1 when none does.
LONGLONG NextEventLocked(State& s);
void ResetPool();
void ReportPoolLeaks();
void ReportWorkItemLeaks();
void ResetWorkItems();
void ReportRegistryHandles();
void ResetRegistry();
void ResetDebugOutput();
void ResetTimerResolution();
} // namespace platform::detail
