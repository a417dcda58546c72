// The machine: boot and shutdown, the DPC thread, the delayed work queue, the clock and its pacer.
#include "Platform/Kernel/KernelInternal.h"
#include "Platform/Kernel/Mdl.h"
#include "Platform/Kernel/ObjectManager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unordered_set>
#include <utility>

using namespace platform;
using namespace platform::detail;

// Runs a kernel-like machine on ordinary C++ threads: one thread per processor takes DPCs from
// that processor's queue, and a group of workers takes work items from one shared queue. Both
// kinds pick an entry under the dispatcher lock in State, drop the lock to call the routine, check
// the IRQL and spin locks it left behind, then retake the lock and signal that the machine may be
// idle. Boot creates the threads; Shutdown drains the queues, runs the registered checks, joins
// the threads and then reports leaks. Misuse of work items and remove locks is passed to Violate,
// called here with the dispatcher lock released.
struct IO_WORKITEM
{
    PDEVICE_OBJECT DeviceObject;
    PIO_WORKITEM_ROUTINE Routine;
    PVOID Context;
    bool Queued;
    bool FreeWhenDequeued; // freed while queued: the verifier has said so; it goes once it runs
    bool HoldsObject;      // its device object is an object whose reference it holds while queued
};

namespace
{
// Holds an item from IoAllocateWorkItem until it is deleted, so a pointer can be looked up here
// before it is dereferenced, and the size at shutdown is the leak count.
std::unordered_set<PIO_WORKITEM> gWorkItems; // under the dispatcher lock
// Countdown to the allocation that is to fail; 0 means no failure is planned. Under the dispatcher
// lock.
unsigned gFailWorkItemAt = 0;
ULONG gTimerResolution = 156250;
unsigned gResolutionRequests = 0;
constexpr ULONG kDefaultResolution = 156250;
constexpr ULONG kMinimumResolution = 5000;

// Guards the live counter, shutdown check and device lost lists. Callers copy a list under it and
// call the entries after releasing it, so a callback may register another without deadlock.
std::mutex gCheckLock;
std::vector<std::function<void(LiveCounts&)>>& LiveCounters()
{
    // Built on first use, so a registration made from another file's static initializer still
    // finds a constructed list.
    static std::vector<std::function<void(LiveCounts&)>> counters;
    return counters;
}
std::vector<std::function<void()>>& ShutdownChecks()
{
    static std::vector<std::function<void()>> checks;
    return checks;
}

// Undoes what IoQueueWorkItem took on the device. The count is lowered first because the device
// may be gone once its object reference is dropped.
void ReleaseDevice(PDEVICE_OBJECT device, bool holdsObject)
{
    if (!device)
        return;
    device->ReferenceCount.fetch_sub(1);
    if (holdsObject)
        ObDereferenceObject(device);
}

// Catches a routine that returns with a spin lock held or at another IRQL. After reporting, it
// puts the state back, so the next routine on this thread is not blamed for the same mistake.
void CheckRoutineReturn(KIRQL expected, const char* what)
{
    if (SpinLocksHeld() != 0)
    {
        Violate(Violation::SpinLockHeldOnReturn, what);
        SpinLocksHeld() = 0;
    }
    if (KeGetCurrentIrql() != expected)
    {
        Violate(Violation::IrqlNotRestored, what);
        CurrentIrql() = expected;
    }
}

// The first queued DPC that no other processor is running: a DPC object runs on one processor at
// a time, and one queued again while it runs waits here for that run to end.
std::deque<QueuedDpc>::iterator NextDpcLocked(State& s, Processor& p)
{
    return std::find_if(p.queue.begin(), p.queue.end(),
                        [&](const QueuedDpc& q)
                        {
                            return std::none_of(s.processors.begin(), s.processors.end(),
                                                [&](const auto& other) { return other->running == q.dpc; });
                        });
}

// Body of one processor's thread. It holds the dispatcher lock except while waiting and while
// RunQueuedDpcLocked is inside a routine.
void DpcThread(size_t index)
{
    SetMachineThread(true);
    CurrentProcessor() = static_cast<int>(index);
    CurrentIrql() = DISPATCH_LEVEL;
    State& s = S();
    std::unique_lock g(s.lock);
    Processor& p = *s.processors[index];
    for (;;)
    {
        // The pacer may be running one of this processor's DPCs on its own thread.
        p.cv.wait(g,
                  [&] {
                      // Stopping alone does not end the wait: the queue must be empty too, so DPCs
                      // queued before shutdown still run. A queue holding only DPCs that run
                      // elsewhere keeps the thread asleep until such a run ends.
                      return (!p.running && NextDpcLocked(s, p) != p.queue.end()) ||
                             (s.stopping && p.queue.empty());
                  });
        // The lock has been held since the wait ended, so a runnable DPC seen there is still
        // present. False therefore means the machine is stopping.
        if (!RunQueuedDpcLocked(s, g, index))
            break;
    }
}

// Body of a worker thread. Several of them share the queue; an item belongs to the worker that
// popped it under the lock.
void WorkerThread()
{
    SetMachineThread(true);
    State& s = S();
    std::unique_lock g(s.lock);
    for (;;)
    {
        // Stopping overrides a hold, so held items are run at shutdown and not left behind.
        s.workCv.wait(g, [&] { return s.stopping || (!s.holdWork && !s.workQueue.empty()); });
        // Only stopping can bring the thread here with an empty queue. While items remain, it
        // keeps taking them even when stopping.
        if (s.workQueue.empty())
            break;
        PIO_WORKITEM item = s.workQueue.front().item;
        s.workQueue.pop_front();
        // Cleared before the routine runs, so the routine may queue its own item again or free it
        // without a violation.
        item->Queued = false;
        // The routine may free the item: nothing of it is read afterwards.
        PDEVICE_OBJECT device = item->DeviceObject;
        auto routine = item->Routine;
        PVOID context = item->Context;
        const bool holdsObject = item->HoldsObject;
        if (item->FreeWhenDequeued)
        {
            gWorkItems.erase(item);
            delete item;
        }
        // Raised before the lock is dropped, so there is no unlocked moment at which the item is
        // neither queued nor counted as running. The counts fall only after the device is
        // released, so an idle machine has given back those references too.
        ++s.runnable;
        ++s.busyWorkers;
        g.unlock();
        routine(device, context);
        CheckRoutineReturn(PASSIVE_LEVEL, "work item routine");
        // The device object may go with this reference, so only after the routine is done.
        ReleaseDevice(device, holdsObject);
        g.lock();
        --s.runnable;
        --s.busyWorkers;
        NotifyIdleLocked(s);
    }
}

// Picks the seed in order: a nonzero request, then a nonzero environment value, then a random one.
// Base 0 lets the text be decimal, hex or octal, so "0x10" gives 16; zero or text that is no
// number falls through to the random choice.
uint32_t ChooseSeed(uint32_t asked)
{
    if (asked)
        return asked;
    if (const char* text = std::getenv("VANTOR_MACHINE_SEED"))
        if (const unsigned long value = std::strtoul(text, nullptr, 0))
            return static_cast<uint32_t>(value);
    // The low bit is set so the result is never 0, which means "not chosen" here: a random 6
    // becomes 7.
    return std::random_device{}() | 1u;
}

} // namespace

namespace platform::detail
{
State& S()
{
    static State state;
    return state;
}

// Runs one DPC of the given processor. The lock must be held on entry and is held again on return,
// but is released around the routine, so callers must not rely on state they read before. False
// means that the processor is busy or has no DPC it may run now.
bool RunQueuedDpcLocked(State& s, std::unique_lock<std::mutex>& g, size_t index)
{
    Processor& p = *s.processors[index];
    if (p.running)
        return false;
    const auto next = NextDpcLocked(s, p);
    if (next == p.queue.end())
        return false;
    PKDPC dpc = next->dpc;
    // Carries over the time of queuing, not the start of the run; -1 marks a processor with
    // nothing running.
    p.runningSince = next->queuedAt;
    p.running = dpc;
    p.queue.erase(next);
    --s.queuedDpcs;
    // From here the DPC counts as not queued, so its routine can queue it again. NextDpcLocked
    // holds that new entry back while p.running still names the DPC.
    dpc->Inserted.store(false);
    // Everything needed is copied while the lock is held, because the DPC can be queued again with
    // other arguments, or its memory released, once the routine is running. Later only its address
    // is compared.
    auto routine = dpc->DeferredRoutine;
    PVOID context = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
    ++s.runnable;
    ++s.dpcActive;
    // While the pacer is in this routine, the other processors' threads take their own DPCs:
    // they would otherwise wait for it, however long it runs.
    if (OnPacerThread())
        for (auto& other : s.processors)
            if (other.get() != &p && !other->running && !other->queue.empty())
                other->cv.notify_one();
    // The pacer runs DPCs as the processor they are queued on; its own thread is put back after.
    const int processor = std::exchange(CurrentProcessor(), static_cast<int>(index));
    const KIRQL irql = std::exchange(CurrentIrql(), DISPATCH_LEVEL);
    g.unlock();
    routine(dpc, context, a1, a2);
    CheckRoutineReturn(DISPATCH_LEVEL, "DPC routine");
    g.lock();
    CurrentProcessor() = processor;
    CurrentIrql() = irql;
    --s.runnable;
    --s.dpcActive;
    // Must be cleared before the notifications below, since the threads they wake test it to
    // decide whether the same DPC may start.
    p.running = nullptr;
    p.runningSince = -1;
    // A processor may hold this DPC queued again, waiting for this run to end.
    for (auto& other : s.processors)
        if (other.get() != &p)
            other->cv.notify_one();
    NotifyIdleLocked(s);
    return true;
}

void ReportWorkItemLeaks()
{
    size_t live;
    {
        std::lock_guard g(S().lock);
        live = gWorkItems.size();
    }
    if (live)
        Violate(Violation::WorkItemLeak, std::to_string(live) + " work item(s) allocated and never freed");
}

// Deletes the items without looking at their Queued flags. In Shutdown this comes after the
// workers have drained the queue and been joined, so none of them still holds an item.
void ResetWorkItems()
{
    std::lock_guard g(S().lock);
    for (PIO_WORKITEM item : gWorkItems)
        delete item;
    gWorkItems.clear();
    gFailWorkItemAt = 0;
}

// Finds timers, DPCs and work items that still refer to a block about to be released. The block
// must still be readable, because flags inside it are read and written here. The callback runs
// under the dispatcher lock, so it must not take that lock.
void CheckReleasedMemory(const void* begin, size_t bytes, const std::function<std::string()>& what)
{
    const auto first = reinterpret_cast<uintptr_t>(begin);
    auto inside = [&](const void* p)
    {
        const auto a = reinterpret_cast<uintptr_t>(p);
        // Tests a half-open range without computing its end, which could overflow. With first
        // 0x1000 and 0x20 bytes, 0x101F is inside and 0x1020 is not; with 0 bytes nothing is
        // inside.
        return a >= first && a - first < bytes;
    };
    std::vector<std::pair<Violation, std::string>> found;
    std::vector<std::pair<PDEVICE_OBJECT, bool>> released;
    State& s = S();
    {
        std::lock_guard g(s.lock);
        // What the machine would touch later is taken out of its queues, so the stand-in itself
        // goes on without reading freed memory.
        for (auto it = s.timers.begin(); it != s.timers.end();)
        {
            KTIMER* timer = *it;
            // A timer outside the block still counts if its DPC lies inside, since expiry would
            // touch that DPC.
            if (!inside(timer) && !inside(timer->Dpc))
            {
                ++it;
                continue;
            }
            found.push_back({Violation::FreedArmedTimer, what()});
            timer->Inserted = false;
            it = s.timers.erase(it);
        }
        for (auto& p : s.processors)
            for (auto it = p->queue.begin(); it != p->queue.end();)
            {
                if (!inside(it->dpc))
                {
                    ++it;
                    continue;
                }
                found.push_back({Violation::FreedQueuedDpc, what()});
                it->dpc->Inserted.store(false);
                it = p->queue.erase(it);
                --s.queuedDpcs;
            }
        for (auto it = s.workQueue.begin(); it != s.workQueue.end();)
        {
            PIO_WORKITEM item = it->item;
            // The context is tested as well as the item: an intact item would still hand its
            // routine a pointer into the released block.
            if (!inside(item->Context) && !inside(item))
            {
                ++it;
                continue;
            }
            found.push_back({Violation::FreedQueuedWorkItem, what()});
            item->Queued = false;
            // The worker that would have dropped the device references will never see this item,
            // so they are noted here and dropped once the lock is free.
            released.push_back({item->DeviceObject, item->HoldsObject});
            it = s.workQueue.erase(it);
        }
        // Removing entries may have emptied the last queue, so threads waiting for idleness have
        // to look again.
        if (!found.empty())
            NotifyIdleLocked(s);
    }
    for (auto& [device, holdsObject] : released)
        ReleaseDevice(device, holdsObject);
    for (auto& [v, text] : found)
        Violate(v, text);
}

void ResetTimerResolution()
{
    gTimerResolution = kDefaultResolution;
    gResolutionRequests = 0;
}
} // namespace platform::detail

namespace platform
{
// Does nothing on a machine that is already booted: the new options are ignored and no state is
// reset.
void Machine::Boot(const MachineOptions& options)
{
    State& s = S();
    {
        std::lock_guard g(s.lock);
        if (s.booted)
            return;
        s.options = options;
        s.now = options.startInterruptTime;
        s.booted = true;
        s.stopping = false;
        s.runnable = 0;
        s.dpcActive = 0;
        s.queuedDpcs = 0;
        s.seed = ChooseSeed(options.seed);
        s.placement.seed(s.seed);
        s.processors.clear();
        // At least one processor and one worker are made even when the options ask for 0, so
        // queued work has a thread to run it.
        for (unsigned i = 0; i < std::max(1u, options.processors); ++i)
            s.processors.push_back(std::make_unique<Processor>());
        // The new threads block on the dispatcher lock until this section ends. The processor list
        // is complete before the first thread starts, so the references they take into it stay
        // valid.
        for (size_t i = 0; i < s.processors.size(); ++i)
            s.threads.emplace_back(DpcThread, i);
        s.workers = std::max(1u, options.workerThreads);
        s.busyWorkers = 0;
        for (unsigned i = 0; i < s.workers; ++i)
            s.threads.emplace_back(WorkerThread);
    }
    ResetPool();
    ResetWorkItems();
    ResetRegistry();
    ResetDebugOutput();
    ResetTimerResolution();
    if (options.clock == ClockMode::RealTime)
        StartPacer();
}

// The order matters: the pacer stops first, pending work drains, the checks run, blocked removers
// are freed, and the threads are joined before the leak reports. Does nothing if the machine is
// not booted.
void Machine::Shutdown()
{
    State& s = S();
    if (!IsBooted())
        return;
    StopPacer();
    RunUntilIdle();
    {
        std::vector<std::function<void()>> checks;
        {
            std::lock_guard cg(gCheckLock);
            // Copied so that the checks run with no lock held; a check that registers another does
            // not affect this round.
            checks = ShutdownChecks();
        }
        for (auto& check : checks)
            check();
        // The checks may have queued work of their own, which has to finish before leftovers are
        // counted.
        RunUntilIdle();
    }

    std::vector<PIO_REMOVE_LOCK> blocked;
    size_t armed;
    {
        std::lock_guard g(s.lock);
        // These are the locks whose owners are blocked in IoReleaseRemoveLockAndWait. The bias and
        // the caller's reference are already gone from IoCount, so what remains is the references
        // still held. With two acquired, the count goes from 3 to 1 and one is reported.
        blocked = s.removeWaits;
        armed = s.timers.size();
    }
    for (PIO_REMOVE_LOCK lock : blocked)
    {
        Violate(Violation::RemoveLockHeld,
                std::to_string(lock->IoCount) + " reference(s) still held on a remove lock being released");
        // Sets the event although references remain, so the blocked remover can return and does
        // not hang forever.
        KeSetEvent(&lock->RemoveEvent, 0, FALSE);
    }
    if (armed)
        Violate(Violation::TimerArmedAtShutdown, std::to_string(armed) + " timer(s) still armed");

    {
        std::lock_guard g(s.lock);
        s.stopping = true;
        s.holdWork = false;
        s.timers.clear();
        for (auto& p : s.processors)
            p->cv.notify_all();
        s.workCv.notify_all();
    }
    // Joined without the lock, because each thread needs it to leave its loop.
    for (auto& t : s.threads)
        t.join();
    {
        std::lock_guard g(s.lock);
        s.threads.clear();
        s.booted = false;
        s.idleCv.notify_all();
    }
    // Reported only after the join, since an item freed while queued is deleted when a worker
    // takes it. The resets follow the reports because they erase what is being counted.
    ReportWorkItemLeaks();
    ReportPoolLeaks();
    ReportRegistryHandles();
    ResetWorkItems();
    ResetPool();
    ResetRegistry();
}

std::vector<std::function<void(PDEVICE_OBJECT)>>& DeviceLostHandlers()
{
    static std::vector<std::function<void(PDEVICE_OBJECT)>> handlers;
    return handlers;
}

void Machine::AddDeviceLostHandler(std::function<void(PDEVICE_OBJECT)> handler)
{
    std::lock_guard cg(gCheckLock);
    DeviceLostHandlers().push_back(std::move(handler));
}

// Calls the handlers in order of registration on the caller's thread, with no lock held.
void Machine::ReportDeviceLost(PDEVICE_OBJECT physicalDevice)
{
    std::vector<std::function<void(PDEVICE_OBJECT)>> handlers;
    {
        std::lock_guard cg(gCheckLock);
        handlers = DeviceLostHandlers();
    }
    for (auto& handler : handlers)
        handler(physicalDevice);
}

void Machine::AddLiveCounter(std::function<void(LiveCounts&)> counter)
{
    std::lock_guard cg(gCheckLock);
    LiveCounters().push_back(std::move(counter));
}

// Gathers the counts in steps under separate locks, so on a busy machine they need not all
// describe the same instant. Registered counters run last and can add to or change the totals;
// pendingUrbs is not filled in here directly.
LiveCounts Machine::Live()
{
    LiveCounts counts;
    State& s = S();
    {
        std::lock_guard g(s.lock);
        counts.armedTimers = s.timers.size();
        counts.queuedDpcs = s.queuedDpcs;
        counts.queuedWorkItems = s.workQueue.size();
        counts.workItems = gWorkItems.size();
    }
    for (const PoolTagUsage& u : LivePool())
        counts.poolBlocks += u.blocks;
    counts.referencedObjects = detail::KernelReferencedObjects();
    counts.mdls = LiveMdls();
    std::vector<std::function<void(LiveCounts&)>> counters;
    {
        std::lock_guard cg(gCheckLock);
        counters = LiveCounters();
    }
    for (auto& counter : counters)
        counter(counts);
    return counts;
}

std::string Describe(const LiveCounts& c)
{
    return std::to_string(c.armedTimers) + " armed timer(s), " + std::to_string(c.queuedDpcs) + " queued DPC(s), " +
           std::to_string(c.queuedWorkItems) + " queued work item(s), " + std::to_string(c.workItems) +
           " work item(s), " + std::to_string(c.poolBlocks) + " pool block(s), " +
           std::to_string(c.referencedObjects) + " referenced object(s), " + std::to_string(c.mdls) + " MDL(s), " +
           std::to_string(c.pendingUrbs) + " pending URB(s)";
}

void Machine::AddShutdownCheck(std::function<void()> check)
{
    std::lock_guard cg(gCheckLock);
    ShutdownChecks().push_back(std::move(check));
}

bool Machine::IsBooted()
{
    std::lock_guard g(S().lock);
    return S().booted;
}

LONGLONG Machine::Now()
{
    State& s = S();
    std::lock_guard g(s.lock);
    // Called before the read and under the same lock, so the returned time includes any update it
    // makes.
    FollowWallLocked(s);
    return s.now;
}

ClockMode Machine::Mode()
{
    std::lock_guard g(S().lock);
    return S().options.clock;
}

unsigned Machine::Processors()
{
    std::lock_guard g(S().lock);
    return static_cast<unsigned>(S().processors.size());
}

uint32_t Machine::Seed()
{
    std::lock_guard g(S().lock);
    return S().seed;
}

size_t Machine::BlockedWaits()
{
    std::lock_guard g(S().lock);
    return S().waits.size();
}

// Compares addresses only and never dereferences the object. The lock keeps the wait blocks
// registered while they are walked.
bool Machine::IsAwaited(const void* object)
{
    std::lock_guard g(S().lock);
    for (const WaitBlock* wb : S().waits)
        for (ULONG i = 0; i < wb->count; ++i)
            if (wb->objects[i] == object)
                return true;
    return false;
}

// Has no time limit: it blocks until n waits are registered at once. With n of 0 it returns
// immediately.
void Machine::WaitForBlockedWaits(size_t n)
{
    State& s = S();
    std::unique_lock g(s.lock);
    s.idleCv.wait(g, [&] { return s.waits.size() >= n; });
}

// True once the machine is idle while at least one thread is blocked in a wait; false if the limit
// passes first. An idle machine with no waiter does not count as a standstill.
bool Machine::WaitForStandstill(std::chrono::microseconds limit)
{
    State& s = S();
    std::unique_lock g(s.lock);
    return s.idleCv.wait_for(g, limit, [&] { return IdleLocked(s) && !s.waits.empty(); });
}

// Moves the clock by a relative amount in units of 100 ns, so 10000 is one millisecond.
void Machine::Advance(LONGLONG hundredNs)
{
    State& s = S();
    std::unique_lock g(s.lock);
    AdvanceLocked(s, g, s.now + hundredNs, true);
}

// An advance of zero length: the target is the present time, so pending work is run without asking
// the clock to move on.
void Machine::RunUntilIdle()
{
    State& s = S();
    std::unique_lock g(s.lock);
    AdvanceLocked(s, g, s.now, true);
}

void Machine::HoldWorkItems(bool hold)
{
    State& s = S();
    std::lock_guard g(s.lock);
    s.holdWork = hold;
    // Wakes all workers, because several items may have collected during the hold and each worker
    // can take one.
    s.workCv.notify_all();
    NotifyIdleLocked(s);
}

size_t Machine::QueuedWorkItems()
{
    std::lock_guard g(S().lock);
    return S().workQueue.size();
}

// 1 makes the next allocation fail; 3 lets two succeed and fails the third. The countdown then
// rests at 0, so just one allocation fails per call, and passing 0 cancels it.
void Machine::FailNthWorkItemAllocation(unsigned n)
{
    std::lock_guard g(S().lock);
    gFailWorkItemAt = n;
}

size_t Machine::LiveWorkItems()
{
    std::lock_guard g(S().lock);
    return gWorkItems.size();
}

ULONG Machine::TimerResolution()
{
    std::lock_guard g(S().lock);
    return gTimerResolution;
}

unsigned Machine::TimerResolutionRequests()
{
    std::lock_guard g(S().lock);
    return gResolutionRequests;
}
} // namespace platform

// ---- Work items --------------------------------------------------------------------------------

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject)
{
    CheckCeiling(Call::IoAllocateWorkItem);
    std::lock_guard g(S().lock);
    // The first test stops the unsigned counter from wrapping below 0 when no failure is planned.
    if (gFailWorkItemAt && --gFailWorkItemAt == 0)
        return nullptr;
    auto* item = new IO_WORKITEM{deviceObject, nullptr, nullptr, false, false, false};
    gWorkItems.insert(item);
    return item;
}

// Deletes an idle item at once. A queued one is reported and only marked, because the queue still
// points to it; the worker that dequeues it deletes it.
void IoFreeWorkItem(PIO_WORKITEM item)
{
    CheckCeiling(Call::IoFreeWorkItem);
    std::unique_lock g(S().lock);
    // The lookup comes first so that an unknown pointer is never dereferenced. A second free of an
    // item already marked for deletion is reported the same way.
    if (!gWorkItems.count(item) || item->FreeWhenDequeued)
    {
        g.unlock();
        Violate(Violation::PoolBadFree, "IoFreeWorkItem of an item that is not allocated");
        return;
    }
    if (item->Queued)
    {
        item->FreeWhenDequeued = true;
        g.unlock();
        Violate(Violation::WorkItemFreedWhileQueued, "IoFreeWorkItem");
        return;
    }
    gWorkItems.erase(item);
    delete item;
}

// An item can be queued once at a time. The second attempt is reported and leaves the first
// routine and context as they were. Queuing again from within the running routine is allowed, as
// the flag is cleared by then.
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE, PVOID context)
{
    CheckCeiling(Call::IoQueueWorkItem);
    State& s = S();
    std::unique_lock g(s.lock);
    if (item->Queued)
    {
        g.unlock();
        Violate(Violation::WorkItemQueuedTwice, "IoQueueWorkItem");
        return;
    }
    item->Routine = routine;
    item->Context = context;
    item->Queued = true;
    // The platform keeps the device object alive while the item is queued or running.
    if (item->DeviceObject)
    {
        item->DeviceObject->ReferenceCount.fetch_add(1);
        // Remembered in the item so that the release drops an object reference only if one was
        // taken here.
        item->HoldsObject = detail::ReferenceIfObject(item->DeviceObject);
    }
    s.workQueue.push_back({item});
    s.workCv.notify_one();
}

// Requests are counted: the default returns only when each has been matched by a release, and a
// release with none outstanding changes nothing. The result is the resolution now in force.
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution)
{
    std::lock_guard g(S().lock);
    if (setResolution)
    {
        ++gResolutionRequests;
        // The latest request wins, even over a finer earlier one. Values are limited to the range,
        // so 1000 becomes 5000 and 200000 becomes 156250.
        gTimerResolution = std::clamp(desiredTime, kMinimumResolution, kDefaultResolution);
    }
    else if (gResolutionRequests > 0 && --gResolutionRequests == 0)
        gTimerResolution = kDefaultResolution;
    return gTimerResolution;
}

// ---- Remove locks ----------------------------------------------------------------------------------

void IoInitializeRemoveLock(PIO_REMOVE_LOCK lock, ULONG allocateTag, ULONG maxLockedMinutes,
                            ULONG highWatermark)
{
    lock->Removed = 0;
    // The count starts at 1, a bias that keeps balanced acquires and releases from reaching 0
    // until IoReleaseRemoveLockAndWait drops it.
    lock->IoCount = 1;
    // A notification event stays set, so a remover that starts waiting after the last release
    // still gets through.
    KeInitializeEvent(&lock->RemoveEvent, NotificationEvent, FALSE);
    lock->AllocateTag = allocateTag;
    lock->HighWatermark = static_cast<LONG>(highWatermark);
    lock->MaxLockedMinutes = static_cast<LONG>(maxLockedMinutes);
}

NTSTATUS IoAcquireRemoveLock(PIO_REMOVE_LOCK lock, PVOID)
{
    CheckCeiling(Call::IoAcquireRemoveLock);
    // Counted before Removed is read. In the other order, a remover could set the flag and see the
    // count reach 0 between the two steps while this caller still succeeded. The count includes
    // the bias: with a watermark of 2, a count of 3 passes and 4 is reported, though the acquire
    // still succeeds.
    LONG count = InterlockedIncrement(&lock->IoCount);
    if (InterlockedCompareExchange(&lock->Removed, 0, 0) != 0)
    {
        // Backing out may take away the last reference, in which case no other release will wake
        // the remover.
        if (InterlockedDecrement(&lock->IoCount) == 0)
            KeSetEvent(&lock->RemoveEvent, 0, FALSE);
        return STATUS_DELETE_PENDING;
    }
    // The bias reference does not count against the watermark.
    if (lock->HighWatermark > 0 && count - 1 > lock->HighWatermark)
        Violate(Violation::RemoveLockWatermark, std::to_string(count - 1) + " references");
    return STATUS_SUCCESS;
}

// Whoever brings the count to 0 sets the event. A count below 0 means more releases than acquires
// and is reported without setting it.
void IoReleaseRemoveLock(PIO_REMOVE_LOCK lock, PVOID)
{
    CheckCeiling(Call::IoReleaseRemoveLock);
    LONG count = InterlockedDecrement(&lock->IoCount);
    if (count < 0)
    {
        Violate(Violation::RemoveLockUnderflow, "IoReleaseRemoveLock");
        return;
    }
    if (count == 0)
        KeSetEvent(&lock->RemoveEvent, 0, FALSE);
}

// The caller must hold one reference of its own, since both that and the bias are dropped here.
// Returns once the other holders have released theirs, or when Shutdown forces the event.
void IoReleaseRemoveLockAndWait(PIO_REMOVE_LOCK lock, PVOID tag)
{
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
    {
        Violate(Violation::WaitAboveApcLevel, "IoReleaseRemoveLockAndWait above PASSIVE_LEVEL");
        return;
    }
    // Set before the bias is dropped, so new acquires are already refused by the time the count
    // can fall to 0.
    InterlockedExchange(&lock->Removed, 1);
    // Drop the bias; the caller's own reference goes with the release below.
    InterlockedDecrement(&lock->IoCount);
    IoReleaseRemoveLock(lock, tag);
    State& s = S();
    {
        std::lock_guard g(s.lock);
        // Lets Shutdown find this lock and wake its waiter if a reference is never released. The
        // entry is erased after the wait, as the lock's memory may not outlive this call for long.
        s.removeWaits.push_back(lock);
    }
    KeWaitForSingleObject(&lock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
    std::lock_guard g(s.lock);
    std::erase(s.removeWaits, lock);
}
