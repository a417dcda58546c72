/*
 * Carries out one soak cycle: boots a machine, loads the driver, runs an audio host and a MIDI
 * client against a virtual device, pulls the cable at a planned moment and checks that nothing is
 * left behind. PlanCycle derives the whole plan from one seed, and RunCycle hands it to a Cycle,
 * whose Run owns the machine while RunOnDriver owns the device and its clients. Drive chooses the
 * moment of the pull, and Advance moves device input, clock and clients forward together. Failed
 * checks and verifier reports end up in one list of failures.
 */
#include "Simulation/Soak/SoakCycle.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Soak/AsioHost.h"
#include "Simulation/Soak/PrivateMidiClient.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace soak
{
namespace
{
using platform::Machine;

// A wait the clock cannot end is a hang well before a run of the soak would notice it.
constexpr unsigned kStallLimitMs = 10000;
// The engine's first half events come some 180 ms of virtual time after the host's start.
constexpr unsigned kFirstHalvesMs = 200;
// How long a MidSend cycle lets the engine take up the system exclusive before it pulls anyway.
constexpr unsigned kSendHoldMs = 4;

// Each step can be undone, so different inputs never give the same output, while neighbouring
// inputs give results that look unrelated.
uint64_t SplitMix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Indexed by the value of PullPoint, so the order must follow the enumeration. An entry left out
// would be a null pointer that Describe passes to a %s.
constexpr const char* kPullNames[kPullPoints] = {"before-start", "while-starting", "mid-stream", "mid-send",
                                                 "after-stop"};

// What the MIDI client writes through the render pin: notes mostly, now and then a short system
// exclusive; between writes it takes what its spy port read.
class MidiTraffic
{
public:
    // The interval is kept in units of 100 ns to compare with the machine's clock: 5 ms becomes
    // 50000.
    MidiTraffic(PrivateMidiClient& client, uint64_t seed, unsigned everyMs)
        : mClient(client), mRandom(seed), mEvery(LONGLONG{everyMs} * 10000)
    {
    }

    // The client is stepped on each call, even when no write is due, so that its read keeps being
    // renewed. The result of a write is ignored because refusals are expected after the pull and
    // the client counts them itself.
    void Step()
    {
        mClient.Step();
        const LONGLONG now = Machine::Now();
        if (now < mNext)
            return;
        // Counted from now and not from the last due time, so a late call moves the schedule on
        // and causes no burst of writes.
        mNext = now + mEvery;
        std::vector<uint8_t> bytes;
        if (mRandom() % 8 == 0)
        {
            // 2 to 61 bytes; at least two, so that the start and end bytes never fall on the same
            // one.
            bytes.assign(2 + mRandom() % 60, 0x11);
            bytes.front() = 0xF0;
            bytes.back() = 0xF7;
        }
        else
        {
            const uint8_t note = static_cast<uint8_t>(0x30 + mRandom() % 24);
            bytes = {static_cast<uint8_t>(mRandom() % 2 ? 0x90 : 0x80), note, 0x40};
        }
        mClient.Write(bytes.data(), static_cast<ULONG>(bytes.size()));
    }

private:
    PrivateMidiClient& mClient;
    std::mt19937_64 mRandom;
    LONGLONG mEvery;
    LONGLONG mNext = 0;
};

// The device's side of MIDI: notes and a system exclusive now and then, as USB-MIDI packets.
class DeviceInput
{
public:
    DeviceInput(vantor8::VirtualVantor8& device, unsigned everyMs) : mDevice(device), mEvery(everyMs) {}
    // Expects one call per millisecond. With an interval of 3 it sends at 3, 6, 9 and so on, and
    // each eighth message, first at 24, is the system exclusive. The interval must not be 0, as it
    // is used as a divisor.
    void Tick()
    {
        if (++mMs % mEvery)
            return;
        const uint8_t note = static_cast<uint8_t>(0x30 + mMs % 24);
        // The message takes two USB-MIDI packets of four bytes: the first carries three bytes and
        // says more follow, the second carries the last three.
        if (mMs % (8 * mEvery) == 0)
            mDevice.QueueMidiIn({0x04, 0xF0, 0x01, 0x02, 0x07, 0x03, 0x04, 0xF7});
        else
            mDevice.QueueMidiIn({0x09, 0x90, note, 0x40});
    }

private:
    vantor8::VirtualVantor8& mDevice;
    unsigned mEvery;
    unsigned mMs = 0;
};

// The clients' work between the clock's steps, or on their own threads until stopped.
class Clients
{
public:
    Clients(AsioHost& asio, MidiTraffic& midi, bool threaded) : mAsio(asio), mMidi(midi), mThreaded(threaded)
    {
        if (!threaded)
            return;
        // Started in the constructor's body, when mStop and the references the loops use are
        // already set.
        mThreads.emplace_back([this] { Loop([this] { mAsio.Step(); }); });
        mThreads.emplace_back([this] { Loop([this] { mMidi.Step(); }); });
    }
    ~Clients() { Stop(); }

    // Between clock steps when the clients have no threads.
    void Step()
    {
        if (mThreaded)
            return;
        mAsio.Step();
        mMidi.Step();
    }
    // Returns only when both loops have left their current step, so the counters can then be read
    // and the clients closed. Clearing the list makes the destructor's second call harmless.
    void Stop()
    {
        mStop = true;
        for (auto& t : mThreads)
            t.join();
        mThreads.clear();
    }

private:
    template <typename F> void Loop(F step)
    {
        while (!mStop.load())
        {
            step();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    AsioHost& mAsio;
    MidiTraffic& mMidi;
    bool mThreaded;
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

// One run from boot to shutdown. Only the thread in Run adds to mResult; reports from the verifier
// can come from other threads and wait in mReports under the lock.
class Cycle
{
public:
    Cycle(const CyclePlan& plan, const CycleOptions& options) : mPlan(plan), mOptions(options)
    {
        mResult.plan = plan;
    }

    CycleResult Run()
    {
        // Set before the boot and cleared after the shutdown, so that violations in either are
        // caught. It must be cleared before this object goes, since the hook holds a pointer to
        // it.
        Machine::SetViolationHook(
            [this](platform::Violation v, const std::string& text)
            {
                std::lock_guard g(mReportLock);
                mReports.push_back(std::string("verifier: ") + platform::ViolationName(v) + ": " + text);
            });
        platform::MachineOptions machine;
        machine.clock = mOptions.realTime ? platform::ClockMode::RealTime : platform::ClockMode::AutoAdvance;
        machine.processors = mOptions.processors;
        machine.seed = mPlan.machineSeed;
        machine.stallLimitMs = kStallLimitMs;
        Machine::Boot(machine);
        sim::InstallPackage();
        if (Check(NT_SUCCESS(sim::LoadDriver()), "the driver image loads"))
        {
            RunOnDriver();
            // Work still pending may run driver code, so it is finished before the image is
            // unloaded. What is still alive is counted only after that.
            Machine::RunUntilIdle();
            sim::UnloadDriver();
            Check(platform::ks::LiveDevices() == 0, "no device is left");
            const platform::LiveCounts live = Machine::Live();
            Check(live.AllZero(), "the machine holds nothing once the driver is gone: " + platform::Describe(live));
        }
        Machine::Shutdown();
        Machine::SetViolationHook(nullptr);
        Check(platform::LiveProcesses() == 0, "no process is left");
        std::lock_guard g(mReportLock);
        for (auto& r : mReports)
            mResult.failures.push_back(r);
        return mResult;
    }

private:
    // Records a failure and carries on; the result lets a caller stop where going on makes no
    // sense.
    bool Check(bool ok, const std::string& what)
    {
        if (!ok)
            mResult.failures.push_back(what);
        return ok;
    }

    // Input is queued before the millisecond passes, so that the clock step can already deliver
    // it, and the clients then react to what that step brought. With threaded clients the last
    // call does nothing.
    void Advance(unsigned ms, Clients& clients, DeviceInput& input)
    {
        for (unsigned i = 0; i < ms; ++i)
        {
            input.Tick();
            if (mOptions.realTime)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                Machine::AdvanceMs(1);
            clients.Step();
        }
    }

    void RunOnDriver()
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        if (!Check(NT_SUCCESS(machine.PlugVantor8(u"5&50a4&0&1", &plugged)), "the device starts"))
            return;
        PDEVICE_OBJECT cable = plugged.physicalDevice;
        {
            // Declared after the machine, so on an early return the clients are destroyed first
            // and close their handles while the machine still exists.
            AsioHost asio(mPlan.asio32 ? platform::Bitness::Bits32 : platform::Bitness::Bits64, plugged.controlPath);
            PrivateMidiClient midi(mPlan.midi32 ? platform::Bitness::Bits32 : platform::Bitness::Bits64,
                                   plugged.device, plugged.controlPath);
            if (!Check(asio.IsOpen() && midi.IsOpen(), "both clients open the control filter"))
                return;
            if (!Check(NT_SUCCESS(asio.Prepare(asio.PickBufferSize(mPlan.bufferMultiple))),
                       "the host's buffers and events are taken") ||
                !Check(NT_SUCCESS(midi.Start()), "the spy port opens and the MIDI render pin runs"))
                return;

            // The plan already drew from a generator seeded with the plain seed; the traffic gets
            // a different sequence that still depends on that seed alone, so a replay writes the
            // same messages.
            MidiTraffic traffic(midi, SplitMix(mPlan.seed ^ 0x4D494449), mPlan.midiEveryMs);
            DeviceInput input(machine.Function(0), mPlan.inputEveryMs);
            {
                // The inner scope ends the client threads before the host's counters are read and
                // the clients are closed.
                Clients clients(asio, traffic, mOptions.threadedClients);
                Drive(asio, midi, clients, input, [&] { machine.UsbBus().SurpriseRemove(cable); });
                clients.Stop();
            }
            mResult.halves = asio.Halves();

            auto close = [&]
            {
                asio.Close();
                midi.Close();
            };
            // Both orders are legal for a program: letting go before the device is removed, or
            // still holding open handles while the removal runs.
            if (mPlan.closeBeforeRemove)
            {
                close();
                machine.Unplug(plugged);
            }
            else
            {
                machine.Unplug(plugged);
                close();
            }
            // Lets work left over from the close and the removal finish before the counts are
            // judged.
            Machine::RunUntilIdle();
            mResult.midiWrites = midi.Accepted();
            mResult.midiBytesRead = midi.BytesRead();
            const MidiClientFaults faults = midi.Faults();
            Check(!faults.Any(), "the MIDI client saw only what it wrote and every frame back (" +
                                     std::to_string(faults.failedReads) + " failed reads, " +
                                     std::to_string(faults.strangeBytes) + " bytes never written, " +
                                     std::to_string(faults.keptFrames) + " frames kept past the close)");
            // With 10 frames queued, 1 refused on the spot and none kept, both sides are 9. A
            // frame the pin kept would make the second number smaller.
            Check(midi.Accepted() == midi.HandedBack(),
                  "every MIDI write taken was handed back once: " + std::to_string(midi.Accepted()) + " taken, " +
                      std::to_string(midi.HandedBack()) + " handed back");
            for (platform::Process* p : {&asio.Process(), &midi.Process()})
                Check(p->LockedPages() == 0 && p->OpenHandles() == 0,
                      "a closed client keeps no locked page and no handle");
        }
    }

    // The pull comes in as a callable, so this decides only when it happens. Each branch pulls
    // exactly once, and all of them end in the same time after the pull.
    template <typename Pull> void Drive(AsioHost& asio, PrivateMidiClient& midi, Clients& clients, DeviceInput& input,
                                        Pull pull)
    {
        // Every cycle has MIDI on the way when the cable goes, whatever the point.
        const uint8_t note[] = {0x90, 0x3C, 0x40};
        midi.Write(note, sizeof note);
        switch (mPlan.pull)
        {
        case PullPoint::BeforeStart:
            // 0 to 7 ms, since no audio stream runs yet: a planned 60 ms becomes 4.
            Advance(mPlan.streamMs % 8, clients, input);
            pull();
            asio.Start(); // the removal may not have reached the driver yet
            break;
        case PullPoint::WhileStarting:
            if (mOptions.threadedClients)
            {
                std::atomic<bool> starting{false};
                std::thread host(
                    [&]
                    {
                        starting = true;
                        asio.Start();
                    });
                // Waits until the other thread really runs, so that the yields below are counted
                // from about the time of the start request and not from the creation of the
                // thread.
                while (!starting.load())
                    std::this_thread::yield();
                for (unsigned i = 0; i < mPlan.raceSpins; ++i)
                    std::this_thread::yield();
                pull();
                // The thread uses locals of this block by reference and must end before they do.
                host.join();
            }
            else
            {
                // The engine starts its streams after the request returns: the pull comes first.
                asio.Start();
                pull();
            }
            break;
        case PullPoint::MidStream:
            asio.Start();
            Advance(mPlan.streamMs, clients, input);
            pull();
            break;
        case PullPoint::MidSend:
        {
            asio.Start();
            Advance(mPlan.streamMs, clients, input);
            // The plan gives 64 to 3000 bytes. Below two, the first and last byte could not both
            // be set.
            std::vector<uint8_t> sysEx(mPlan.sysExBytes, 0x22);
            sysEx.front() = 0xF0;
            sysEx.back() = 0xF7;
            midi.Write(sysEx.data(), static_cast<ULONG>(sysEx.size()));
            // The remainder gives 0 to 4 ms: 13 spins wait 3 ms, and 10 spins pull right after the
            // write.
            for (unsigned ms = 0; ms < kSendHoldMs && ms < mPlan.raceSpins % (kSendHoldMs + 1); ++ms)
                Advance(1, clients, input);
            pull();
            break;
        }
        case PullPoint::AfterStop:
            asio.Start();
            Advance(mPlan.streamMs, clients, input);
            asio.Stop();
            Advance(2, clients, input);
            pull();
            break;
        }
        // The clients go on calling a device that is gone. With 0 ms they are stopped and closed
        // straight after the pull.
        Advance(mPlan.afterPullMs, clients, input);
    }

    const CyclePlan mPlan;
    const CycleOptions mOptions;
    CycleResult mResult;
    std::mutex mReportLock;
    std::vector<std::string> mReports;
};
} // namespace

const char* PullPointName(PullPoint point)
{
    return kPullNames[static_cast<unsigned>(point)];
}

// The multiplication keeps the cycles of neighbouring runs apart. With a plain sum, run 1 at index
// 1 and run 2 at index 0 would both mix the value 2.
uint64_t CycleSeed(uint64_t runSeed, uint64_t index)
{
    return SplitMix(runSeed * 0x100000001B3ull + index);
}

// The order of the draws is part of what a seed means: adding, removing or moving a pick changes
// each value drawn after it, and a seed noted earlier then replays a different cycle.
CyclePlan PlanCycle(uint64_t seed)
{
    std::mt19937_64 r(seed);
    // Both ends are included: pick(1, 4) adds a remainder of 0 to 3 to 1. The plain remainder
    // gives the same plan with any standard library, which the library's distributions do not
    // promise.
    auto pick = [&](unsigned from, unsigned to) { return from + static_cast<unsigned>(r() % (to - from + 1)); };
    CyclePlan p;
    p.seed = seed;
    p.pull = static_cast<PullPoint>(pick(0, kPullPoints - 1));
    p.asio32 = pick(0, 1);
    p.midi32 = pick(0, 1);
    p.bufferMultiple = pick(1, 4);
    // A third of the cycles stream past the engine's first half events, the others pull while it
    // is still starting its streams.
    p.streamMs = pick(0, 2) == 0 ? pick(kFirstHalvesMs, kFirstHalvesMs + 120) : pick(1, 60);
    p.afterPullMs = pick(0, 12);
    p.raceSpins = pick(0, 400);
    p.midiEveryMs = pick(1, 5);
    p.inputEveryMs = pick(1, 7);
    p.sysExBytes = pick(64, 3000);
    p.closeBeforeRemove = pick(0, 1);
    // Setting the lowest bit keeps the seed from ever being 0.
    p.machineSeed = static_cast<uint32_t>(SplitMix(seed)) | 1u;
    return p;
}

// One processor and no client threads leave the order of work to the machine and its seed.
// ReplayCommand recognises this mode by the same two values.
CycleOptions DeterministicOptions()
{
    CycleOptions o;
    o.processors = 1;
    o.threadedClients = false;
    return o;
}

CycleResult RunCycle(const CyclePlan& plan, const CycleOptions& options)
{
    return Cycle(plan, options).Run();
}

// Two processors add no option, 4 add "--processors 4", and one processor with threaded clients
// adds "--processors 1", as only the unthreaded case counts as deterministic. The seed is padded
// to 16 digits, so 5 is printed as 0x0000000000000005.
std::string ReplayCommand(const char* program, uint64_t seed, const CycleOptions& options)
{
    char text[64];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, seed);
    std::string command = std::string(program) + " --replay " + text;
    if (options.processors == 1 && !options.threadedClients)
        command += " --deterministic";
    else if (options.processors != 2)
        command += " --processors " + std::to_string(options.processors);
    return command;
}

std::string Describe(const CyclePlan& p)
{
    char text[256];
    // Text beyond 255 characters would be cut off, not written past the buffer. The arguments must
    // keep the order and the types of the format.
    std::snprintf(text, sizeof text,
                  "pull %s after %u ms (then %u ms), host %d-bit x%u, MIDI client %d-bit every %u ms, device "
                  "input every %u ms, system exclusive %u bytes, %s, machine seed %u",
                  PullPointName(p.pull), p.streamMs, p.afterPullMs, p.asio32 ? 32 : 64, p.bufferMultiple,
                  p.midi32 ? 32 : 64, p.midiEveryMs, p.inputEveryMs, p.sysExBytes,
                  p.closeBeforeRemove ? "clients close before the removal" : "removal before the clients close",
                  p.machineSeed);
    return text;
}
} // namespace soak
