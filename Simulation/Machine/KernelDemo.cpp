/*
 * Runs two timers against a device that stays started and reports when their callbacks ran in
 * virtual time. Pump writes counts and times into a Tally that the tour reads after cancelling
 * both timers, while Slow prints its own line. The device, tally and timers live in an inner
 * scope, so they are destroyed before the machine shuts down.
 */
#include "Simulation/Machine/Demos.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Device/Streaming/Usb/Timers/Timers.h"

#include <cstdio>

namespace
{
// A device that is started and never removed, as the timers see it.
class DemoDevice : public TimerOwner
{
public:
    DemoDevice() { IoInitializeRemoveLock(&mLock, PoolTag("EDAM"), 0, 1000); }
    bool AcquireRemoveLock() override { return NT_SUCCESS(IoAcquireRemoveLock(&mLock, nullptr)); }
    void ReleaseRemoveLock() override { IoReleaseRemoveLock(&mLock, nullptr); }
    DevicePnpState GetPnpState() const override { return Started; }
    PDEVICE_OBJECT GetFunctionalDeviceObject() override { return &mFdo; }

private:
    IO_REMOVE_LOCK mLock;
    DEVICE_OBJECT mFdo{};
};

struct Tally
{
    int pumpCalls = 0;
    // In 100 ns units of interrupt time; -1 stays in both if no callback ran.
    LONGLONG firstPump = -1, lastPump = -1;
};

void Pump(PVOID context)
{
    auto* t = static_cast<Tally*>(context);
    LONGLONG now = static_cast<LONGLONG>(KeQueryInterruptTime());
    // The old count is tested, so only the first call sets firstPump, while lastPump moves on with
    // each call.
    if (t->pumpCalls++ == 0)
        t->firstPump = now;
    t->lastPump = now;
}

void Slow(PVOID)
{
    std::printf("  %8.3f ms  work-item timer callback at IRQL %d\n", KeQueryInterruptTime() / 10000.0,
                KeGetCurrentIrql());
}
} // namespace

namespace demo
{
void KernelTour(const TourSetup& setup)
{
    using platform::Machine;
    std::printf("== kernel stand-in: timers and work items in virtual time\n");
    Machine::Boot(setup.Machine());
    std::printf("  %u processor(s): DPCs run on as many threads, seed %u\n", Machine::Processors(), Machine::Seed());
    {
        DemoDevice device;
        Tally tally;
        // Declared after the device and the tally it points to, so it is destroyed before them.
        PeriodicTimer pump(&device, Pump, &tally);
        DpcTimer slow(&device, 750, Slow, nullptr);
        // 10000 units of 100 ns make the 1 ms period that the report names.
        pump.Start(10000, true, true);
        slow.Start(0);
        Machine::AdvanceMs(2000);
        pump.Cancel();
        slow.Cancel();
        std::printf(
            "  1 ms periodic timer: %d callbacks at DISPATCH_LEVEL, first at %.3f ms, last at %.3f ms\n",
            tally.pumpCalls, tally.firstPump / 10000.0, tally.lastPump / 10000.0);
        std::printf("  virtual time now %.3f ms; live pool blocks: %zu; live work items: %zu\n",
                    Machine::Now() / 10000.0, Machine::LivePool().size(), Machine::LiveWorkItems());
    }
    Machine::Shutdown();
}
} // namespace demo
