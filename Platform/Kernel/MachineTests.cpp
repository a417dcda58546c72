#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/ObjectManager.h"

#include <set>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace platform;
using platform::testing::Background;

namespace
{
// How long a routine waits for something another processor should be doing. Only a fault makes
// a test wait this long; it then fails instead of hanging.
constexpr auto kPatience = std::chrono::seconds(10);

template <typename Condition> bool AwaitFor(Condition&& condition, std::chrono::steady_clock::duration limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class TwoProcessors : public platform::testing::KernelTest
{
protected:
    MachineOptions Options() const override
    {
        MachineOptions o;
        o.processors = 2;
        return o;
    }
};

// Three parties that each arrive and then wait for the other two: two DPCs on their own
// processors and a thread of the test's. One processor, or a client thread kept out while DPCs
// run, leaves someone waiting alone.
struct Meeting
{
    std::atomic<int> arrived{0};
    std::atomic<int> metEveryone{0};
    std::atomic<int> processorsSeen{0};

    void Arrive()
    {
        ++arrived;
        if (AwaitFor([&] { return arrived.load() == 3; }, kPatience))
            ++metEveryone;
    }
};

void MeetingDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* m = static_cast<Meeting*>(context);
    m->processorsSeen |= 1 << KeGetCurrentProcessorNumber();
    m->Arrive();
}

TEST_F(TwoProcessors, DpcsOnEachProcessorAndAClientThreadRunSideBySide)
{
    EXPECT_EQ(Machine::Processors(), 2u);
    Meeting m;
    KDPC first, second;
    KeInitializeDpc(&first, MeetingDpc, &m);
    KeInitializeDpc(&second, MeetingDpc, &m);
    KeSetTargetProcessorDpc(&first, 0);
    KeSetTargetProcessorDpc(&second, 1);
    KeInsertQueueDpc(&first, nullptr, nullptr);
    KeInsertQueueDpc(&second, nullptr, nullptr);
    Background client([&] { m.Arrive(); });
    client.Join();
    Machine::RunUntilIdle();
    EXPECT_EQ(m.metEveryone.load(), 3);
    EXPECT_EQ(m.processorsSeen.load(), 0b11);
}

// A DPC that, on its first run, queues itself on the other processor and watches for a second
// run starting before the first has ended.
struct Requeue
{
    KDPC dpc;
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    std::atomic<int> runs{0};
    std::vector<ULONG> processors; // written by one run at a time when the rule holds
};

void RequeueDpc(PKDPC dpc, PVOID context, PVOID, PVOID)
{
    auto* r = static_cast<Requeue*>(context);
    const int now = ++r->inFlight;
    r->mostInFlight = std::max(r->mostInFlight.load(), now);
    r->processors.push_back(KeGetCurrentProcessorNumber());
    if (++r->runs == 1)
    {
        KeSetTargetProcessorDpc(dpc, static_cast<CHAR>(1 - KeGetCurrentProcessorNumber()));
        EXPECT_TRUE(KeInsertQueueDpc(dpc, nullptr, nullptr));
        // Long enough for the other processor to start it, were it allowed to.
        AwaitFor([&] { return r->inFlight.load() > 1; }, std::chrono::milliseconds(200));
    }
    --r->inFlight;
}

TEST_F(TwoProcessors, ADpcQueuedAgainWhileItRunsWaitsForThatRunOnTheOtherProcessor)
{
    Requeue r;
    KeInitializeDpc(&r.dpc, RequeueDpc, &r);
    KeSetTargetProcessorDpc(&r.dpc, 0);
    KeInsertQueueDpc(&r.dpc, nullptr, nullptr);
    Machine::RunUntilIdle();
    EXPECT_EQ(r.runs.load(), 2);
    EXPECT_EQ(r.mostInFlight.load(), 1);
    EXPECT_EQ(r.processors, (std::vector<ULONG>{0, 1}));
}

struct Held
{
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
};

void HeldDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* h = static_cast<Held*>(context);
    h->started = true;
    AwaitFor([&] { return h->release.load(); }, kPatience);
    h->finished = true;
}

TEST_F(TwoProcessors, FlushingQueuedDpcsWaitsForEveryProcessor)
{
    Held held;
    KDPC dpc;
    KeInitializeDpc(&dpc, HeldDpc, &held);
    KeSetTargetProcessorDpc(&dpc, 1);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    ASSERT_TRUE(AwaitFor([&] { return held.started.load(); }, kPatience));
    std::atomic<bool> finishedWhenFlushed{false};
    Background flusher(
        [&]
        {
            KeFlushQueuedDpcs();
            finishedWhenFlushed = held.finished.load();
        });
    // Gives a flush that does not wait the time to return.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held.release = true;
    flusher.Join();
    EXPECT_TRUE(finishedWhenFlushed.load());
}

void RecordProcessor(PKDPC, PVOID context, PVOID, PVOID)
{
    static_cast<std::vector<ULONG>*>(context)->push_back(KeGetCurrentProcessorNumber());
}

// The processors a run of DPCs queued from a thread lands on.
std::vector<std::vector<ULONG>> Placement(uint32_t seed)
{
    MachineOptions o;
    o.processors = 2;
    o.seed = seed;
    Machine::Boot(o);
    std::vector<std::vector<ULONG>> ran(16);
    std::vector<KDPC> dpcs(ran.size());
    for (size_t i = 0; i < dpcs.size(); ++i)
    {
        KeInitializeDpc(&dpcs[i], RecordProcessor, &ran[i]);
        KeInsertQueueDpc(&dpcs[i], nullptr, nullptr);
        KeFlushQueuedDpcs();
    }
    Machine::Shutdown();
    return ran;
}

TEST_F(TwoProcessors, TheSeedReplaysWhereDpcsRun)
{
    ShutdownNow();
    const auto first = Placement(1234);
    EXPECT_EQ(Placement(1234), first);
    std::set<ULONG> used;
    for (auto& r : first)
        used.insert(r.at(0));
    EXPECT_EQ(used.size(), 2u) << "both processors take DPCs";
    Machine::Boot(Options());
}

class Live : public platform::testing::KernelTest
{
};

void NoMachineWork(PDEVICE_OBJECT, PVOID) {}

TEST_F(Live, CountsFollowWhatTheMachineHoldsWhileItRuns)
{
    EXPECT_TRUE(Machine::Live().AllZero()) << Describe(Machine::Live());
    KTIMER timer;
    KeInitializeTimer(&timer);
    LARGE_INTEGER due;
    due.QuadPart = -10000;
    KeSetTimer(&timer, due, nullptr);
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, 16, 0x74736554);
    DEVICE_OBJECT device{};
    PIO_WORKITEM item = IoAllocateWorkItem(&device);
    Machine::HoldWorkItems(true);
    IoQueueWorkItem(item, NoMachineWork, DelayedWorkQueue, nullptr);
    PKEVENT event = CreateEventObject(true, false);

    LiveCounts c = Machine::Live();
    EXPECT_EQ(c.armedTimers, 1u);
    EXPECT_EQ(c.poolBlocks, 1u);
    EXPECT_EQ(c.workItems, 1u);
    EXPECT_EQ(c.queuedWorkItems, 1u);
    EXPECT_EQ(c.referencedObjects, 1u);
    EXPECT_FALSE(c.AllZero());

    Machine::AdvanceMs(1);
    Machine::HoldWorkItems(false);
    Machine::RunUntilIdle();
    c = Machine::Live();
    EXPECT_EQ(c.armedTimers, 0u);
    EXPECT_EQ(c.queuedWorkItems, 0u);
    IoFreeWorkItem(item);
    ExFreePoolWithTag(block, 0x74736554);
    ObDereferenceObject(event);
    EXPECT_TRUE(Machine::Live().AllZero()) << Describe(Machine::Live());
}

// Every worker blocked, one on a delay and one behind it, with more work queued: only moving time
// ends the delay, and time must move although the queued item cannot start yet.
struct BusyWorkers
{
    KEVENT delayed; // set by the delayed routine when its delay ends
    std::atomic<int> ran{0};
};

void DelayedWork(PDEVICE_OBJECT, PVOID context)
{
    auto* w = static_cast<BusyWorkers*>(context);
    LARGE_INTEGER delay;
    delay.QuadPart = -5 * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    ++w->ran;
    KeSetEvent(&w->delayed, IO_NO_INCREMENT, FALSE);
}

void WorkBehindTheDelay(PDEVICE_OBJECT, PVOID context)
{
    auto* w = static_cast<BusyWorkers*>(context);
    KeWaitForSingleObject(&w->delayed, Executive, KernelMode, FALSE, nullptr);
    ++w->ran;
}

void QueuedWork(PDEVICE_OBJECT, PVOID context)
{
    ++static_cast<BusyWorkers*>(context)->ran;
}

TEST_F(Live, TimeMovesWhileEveryWorkerWaitsAndMoreWorkIsQueued)
{
    BusyWorkers w;
    KeInitializeEvent(&w.delayed, NotificationEvent, FALSE);
    DEVICE_OBJECT device{};
    PIO_WORKITEM items[] = {IoAllocateWorkItem(&device), IoAllocateWorkItem(&device), IoAllocateWorkItem(&device)};
    IoQueueWorkItem(items[0], DelayedWork, DelayedWorkQueue, &w);
    IoQueueWorkItem(items[1], WorkBehindTheDelay, DelayedWorkQueue, &w);
    Machine::WaitForBlockedWaits(2);
    IoQueueWorkItem(items[2], QueuedWork, DelayedWorkQueue, &w);

    Machine::AdvanceMs(5); // returned only once the machine stands idle
    Machine::RunUntilIdle();
    EXPECT_EQ(w.ran.load(), 3);
    for (PIO_WORKITEM item : items)
        IoFreeWorkItem(item);
}
} // namespace
