// The kernel stand-in's own costs, which every simulated millisecond of streaming pays.
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/Wdm.h"

#include <benchmark/benchmark.h>

namespace
{
using platform::Machine;

void BM_InStackSpinLock(benchmark::State& state)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    for (auto _ : state)
    {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&lock, &h);
        KeReleaseInStackQueuedSpinLock(&h);
    }
}
BENCHMARK(BM_InStackSpinLock);

void BM_PoolAllocateFree(benchmark::State& state)
{
    Machine::Boot();
    for (auto _ : state)
    {
        PVOID p = ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(state.range(0)), PoolTag("Data"));
        benchmark::DoNotOptimize(p);
        ExFreePoolWithTag(p, PoolTag("Data"));
    }
    Machine::Shutdown();
}
BENCHMARK(BM_PoolAllocateFree)->Arg(64)->Arg(4096);

void CountDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    ++*static_cast<long*>(context);
}

// One virtual second of a 1 ms periodic timer: the clock's step, the DPC hand-off and the idle wait.
void BM_VirtualSecondOfMillisecondTimer(benchmark::State& state)
{
    Machine::Boot();
    long fired = 0;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, CountDpc, &fired);
    LARGE_INTEGER due;
    due.QuadPart = -10000;
    KeSetTimerEx(&timer, due, 1, &dpc);
    for (auto _ : state)
        Machine::AdvanceMs(1000);
    KeCancelTimer(&timer);
    Machine::Shutdown();
    state.counters["dpcs"] = static_cast<double>(fired);
    state.SetItemsProcessed(fired);
}
BENCHMARK(BM_VirtualSecondOfMillisecondTimer)->Unit(benchmark::kMillisecond);

// Ten virtual milliseconds of a 1 ms periodic timer in auto-advance mode, moved by a thread that
// waits: each step must follow the end of the DPC before it, not a wall-clock poll.
void BM_AutoAdvanceTenMillisecondsOfMillisecondTimer(benchmark::State& state)
{
    platform::MachineOptions options;
    options.clock = platform::ClockMode::AutoAdvance;
    Machine::Boot(options);
    long fired = 0;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, CountDpc, &fired);
    LARGE_INTEGER due;
    due.QuadPart = -10000;
    KeSetTimerEx(&timer, due, 1, &dpc);
    for (auto _ : state)
    {
        LARGE_INTEGER tenMs;
        tenMs.QuadPart = -100000;
        KeDelayExecutionThread(KernelMode, FALSE, &tenMs);
    }
    KeCancelTimer(&timer);
    Machine::Shutdown();
    state.counters["dpcs"] = static_cast<double>(fired);
    state.SetItemsProcessed(fired);
}
BENCHMARK(BM_AutoAdvanceTenMillisecondsOfMillisecondTimer)->Unit(benchmark::kMillisecond);
} // namespace
