// A host streaming through the object into the driver of a plugged VANTOR 8 whose outputs are
// cabled to its inputs: what the host writes comes back after the driver's own round trip, no
// later, and never after more than the latencies the host is told.
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/SystemEnvironment.h"
#include "Device/ASIO/Common/TaggedHostTestSupport.h"
#include "Device/ASIO/Common/WatchedDeviceIo.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Machine/DemoAsioHost.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace
{
using namespace asiolink;
using namespace asiolink::test;
using platform::Machine;

constexpr int kSwitchesPerRun = 24;

// The frame counter a host writes: never 0, so that silence is told apart.
LONG Ramp(std::uint64_t frame)
{
    return static_cast<LONG>(((frame + 1) & 0xFFFFFF) << 8);
}

// Reads a ramp back from one input and writes it to every output, one switch at a time; each
// frame that comes back gives a round trip in frames, counted from the first switch.
struct Loopback
{
    ULONG frames = 0;
    std::vector<ASIOBufferInfo> infos; // inputs first
    ULONG inputs = 0;
    std::uint64_t written = 0;
    std::atomic<std::uint64_t> switches{0};
    std::atomic<bool> held{false}; // never: this host is not held
    std::vector<std::int64_t> trips;

    void Write(LONG index)
    {
        for (ULONG c = inputs; c < infos.size(); ++c)
        {
            auto* out = static_cast<LONG*>(infos[c].buffers[index]);
            for (ULONG i = 0; i < frames; ++i)
                out[i] = Ramp(written + i);
        }
        written += frames;
    }

    void Switch(LONG index)
    {
        HostTurns::Await();
        const auto* in = static_cast<const LONG*>(infos[0].buffers[index]);
        for (ULONG i = 0; i < frames; ++i)
            if (const auto v = static_cast<std::uint32_t>(in[i]) >> 8; v != 0)
                trips.push_back(static_cast<std::int64_t>(switches * frames + i) -
                                (static_cast<std::int64_t>(v) - 1 - frames));
        ++switches;
        Write(index);
    }

    // Before a start: silence in, the first output half ready.
    void Rewind()
    {
        written = switches = 0;
        for (ULONG c = 0; c < inputs; ++c)
            for (int h = 0; h < 2; ++h)
                std::memset(infos[c].buffers[h], 0, frames * 4);
        Write(1);
    }
};

Loopback* gLoopback = nullptr;

void OnSwitch(LONG index, ASIOBool)
{
    gLoopback->Switch(index);
}

ASIOTime* OnSwitchTimeInfo(ASIOTime*, LONG index, ASIOBool)
{
    gLoopback->Switch(index);
    return nullptr;
}

LONG OnMessage(LONG selector, LONG, void*, double*)
{
    return selector == kAsioSupportsTimeInfo ? 1 : 0;
}

void OnRate(ASIOSampleRate) {}

// The same host written straight to the control filter, for the driver's own round trip.
std::int64_t DirectRoundTrip(const std::u16string& path, ULONG frames)
{
    demo::DemoAsioHost host(platform::Bitness::Bits64, path);
    if (!host.IsOpen() || !NT_SUCCESS(host.Prepare(frames)))
        return -1;
    std::uint64_t written = 0;
    auto write = [&](ULONG half) {
        for (ULONG c = 0; c < demo::DemoAsioHost::kOutputs; ++c)
            for (ULONG i = 0; i < frames; ++i)
                host.Out(c, half)[i] = Ramp(written + i);
        written += frames;
    };
    write(1);
    AlignStart();
    if (!NT_SUCCESS(host.Transport(control::asio_transport::kStart)))
        return -1;
    std::int64_t trip = -1;
    std::uint64_t events = 0;
    for (LONGLONG spent = 0; events < kSwitchesPerRun && spent < kRunLimit; spent += kStep)
    {
        Machine::Advance(kStep);
        for (ULONG h = 0; h < 2; ++h)
        {
            if (!host.WaitHalf(h, 0))
                continue;
            const ULONG half = 1 - h;
            for (ULONG i = 0; i < frames; ++i)
                if (const auto v = static_cast<std::uint32_t>(host.In(0, half)[i]) >> 8; v != 0)
                    trip = static_cast<std::int64_t>(events * frames + i) - (std::int64_t{v} - 1 - frames);
            ++events;
            write(half);
            host.Transport(control::asio_transport::kHalfDone, half);
        }
    }
    host.Close();
    return trip;
}

class LoopbackOnTheMachine : public platform::testing::KernelTest
{
};

TEST_F(LoopbackOnTheMachine, ARampComesBackAfterTheDriversOwnConstantDelayNeverAboveTheReportedLatencies)
{
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        ASSERT_EQ(machine.PlugVantor8(kVantor8Instance, &plugged), STATUS_SUCCESS);
        vantor8::VirtualVantor8& device = machine.Function(0);
        device.SetLoopback(0, 0u);
        device.SetOutRecordLimit(0);

        const ULONG sizes[] = {64, 256};
        std::int64_t directs[2];
        for (int i = 0; i < 2; ++i)
        {
            directs[i] = DirectRoundTrip(plugged.controlPath, sizes[i]);
            ASSERT_GT(directs[i], 0) << "the driver's own round trip at " << sizes[i];
            Machine::AdvanceMs(30);
        }

        FakeLibraries libraries;
        libraries.state.listed.push_back(ListedVantor8());
        WatchedIo io;
        SystemPackageRegistry registry;
        platform::Process process(platform::Bitness::Bits64);
        win32::ProcessScope in(process);

        for (int size = 0; size < 2; ++size)
        {
            const ULONG frames = sizes[size];
            const std::int64_t direct = directs[size];
            SCOPED_TRACE(frames);

            auto* asio = new BrevikASIO(nullptr, {&io, &registry, &libraries});
            asio->NonDelegatingAddRef();
            ASSERT_EQ(asio->init(nullptr), ASIOTrue);
            Loopback loop;
            gLoopback = &loop;
            loop.frames = frames;
            loop.inputs = 2;
            loop.infos = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}};
            for (LONG c = 0; c < 4; ++c)
                loop.infos.push_back({ASIOFalse, c, {}});
            ASIOCallbacks callbacks{&OnSwitch, &OnRate, &OnMessage, &OnSwitchTimeInfo};
            ASSERT_EQ(asio->createBuffers(loop.infos.data(), static_cast<LONG>(loop.infos.size()),
                                          static_cast<LONG>(frames), &callbacks),
                      ASE_OK);
            LONG inputLatency = 0;
            LONG outputLatency = 0;
            ASSERT_EQ(asio->getLatencies(&inputLatency, &outputLatency), ASE_OK);
            Machine::RunUntilIdle();
            const size_t idle = Machine::BlockedWaits();

            ForEachAnswer(machine, loop, io, process, idle + 1, 1, [&](Answer) {
                std::vector<std::int64_t> runTrips;
                for (int run = 0; run < 2; ++run)
                {
                    loop.Rewind();
                    loop.trips.clear();
                    io.reports = 0;
                    AlignStart();
                    ASSERT_EQ(asio->start(), ASE_OK);
                    ASSERT_TRUE(RunSwitches(loop, io, process, kSwitchesPerRun, idle + 1)) << "run " << run;
                    ASSERT_EQ(asio->stop(), ASE_OK);
                    Machine::AdvanceMs(30);
                    ASSERT_FALSE(loop.trips.empty()) << "run " << run;
                    for (std::int64_t trip : loop.trips)
                        ASSERT_EQ(trip, loop.trips.front()) << "constant within run " << run;
                    runTrips.push_back(loop.trips.front());
                }
                EXPECT_EQ(runTrips[0], runTrips[1]) << "the same across a stop and a start";
                EXPECT_EQ(runTrips[0], direct) << "nothing buffered on the way";
                EXPECT_GE(inputLatency + outputLatency, runTrips[0]);
            });
            if (HasFatalFailure())
                return;

            EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
            asio->NonDelegatingRelease();
            gLoopback = nullptr;
            EXPECT_EQ(BrevikASIO::AudioThreads(), 0);
        }
        EXPECT_EQ(process.OpenHandles(), 0u);
        machine.Unplug(plugged);
    }
    sim::UnloadDriver();
}

// A packet error restarts the streams while the host streams on; wherever in the host's halves
// and the driver's blocks the restart falls, the host keeps getting its halves, learns that audio
// was lost, and hears every frame it wrote once at most, in order, on its own channel.
TEST_F(LoopbackOnTheMachine, AStreamRestartAtAnyMomentKeepsTheHalvesComingWithAResyncAndNoStaleFrame)
{
    WithOnePluggedVantor8(64, std::size_t{0}, [](OnePluggedVantor8& one) {
        auto& [machine, device, io, process, asio, loop, idle] = one;

        // Past the 100 ms a stream runs at least, so that the host's stop stops the streams and
        // each moment starts them afresh, with nothing of the last run on the cable.
        constexpr std::uint64_t kSwitchesAfter = 80;
        constexpr LONGLONG kHalfLate = 20000; // 2 ms, above one half of 64 frames
        ForEachAnswer(machine, loop, io, process, idle + 1, 1, [&](Answer) {
            for (std::uint64_t fault = 190; fault <= 250; ++fault)
            {
                SCOPED_TRACE(fault);
                vantor8::Vantor8Faults faults;
                faults.inFrames[fault] = {vantor8::InFrameFault::PacketError};
                device.SetFaults(faults);
                loop.Rewind();
                io.reports = 0;
                AlignStart();
                ASSERT_EQ(asio.start(), ASE_OK);
                // The fault's frame counts from each stream's start: the stream it restarted must not
                // meet it again.
                std::uint64_t first = 0;
                std::optional<std::uint64_t> before;
                auto step = [&](bool moved) {
                    if (loop.held)
                    {
                        // The next half completes while the host still works on this one.
                        Machine::Advance(kHalfLate);
                        loop.held = false;
                    }
                    if (!moved)
                        return;
                    const vantor8::InStreamRecord stream = device.InStream();
                    if (!stream.running || before)
                        return;
                    if (first == 0)
                        first = stream.firstFrame;
                    else if (stream.firstFrame != first)
                    {
                        before = loop.switches;
                        device.SetFaults({});
                        // Late across the restart: blocks are missed before the report that
                        // restarts the client.
                        loop.holds = 4;
                    }
                };
                while (!before)
                    ASSERT_TRUE(RunSwitches(loop, io, process, 1, idle + 1, 1, step))
                        << "halves stopped after " << loop.switches << ", before the restart";
                // A block handed in after its place was played is silence; the sound must come back.
                for (std::uint64_t n = 0; n < kSwitchesAfter || (!loop.soundAtEnd && n < 4 * kSwitchesAfter); ++n)
                    ASSERT_TRUE(RunSwitches(loop, io, process, 1, idle + 1, 1, step))
                        << "halves stopped " << loop.switches - *before << " after the restart";
                ASSERT_EQ(asio.stop(), ASE_OK);
                Machine::AdvanceMs(30);
                ASSERT_FALSE(device.InStream().running);
                // A restart before the first half reached the host loses nothing it heard. The host
                // held late may also lose captured frames once more, and be told again.
                if (*before > 0)
                {
                    EXPECT_GE(loop.resyncs, 1);
                }
                EXPECT_EQ(loop.Wrong(), 0u);
                EXPECT_TRUE(loop.soundAtEnd) << "the cabled inputs hear the outputs again";
            }
        });
    });
}

// The host answers from `fromStart` after its start or else `halves` after its first half,
// whichever is given; it is late once more `moment` after that, for `length`.
struct SlowHost
{
    LONGLONG fromStart;
    LONGLONG halves;
    LONGLONG moment;
    LONGLONG length;
};

// Each host in turn streams at `frames` a half: the device and the inputs cabled to it carry every
// frame it wrote at most once and in order, and audio lost is told.
void ExpectEachSlowHostHearsEveryFrameOnceInOrder(ULONG frames, const std::vector<SlowHost>& hosts)
{
    constexpr std::uint64_t kSwitchesAfter = 24;
    const LONGLONG halfTicks = HalfTicks(frames);
    WithOnePluggedVantor8(frames, std::nullopt, [&](OnePluggedVantor8& one) {
        auto& [machine, device, io, process, asio, host, idle] = one;

        ForEachAnswer(machine, host, io, process, idle + 1, 1, [&](Answer) {
            for (const SlowHost& slow : hosts)
            {
                SCOPED_TRACE(::testing::Message()
                             << "silent " << slow.fromStart / 10 << " us after the start or " << slow.halves
                             << " halves after the first, late " << slow.moment / 10 << " us after that for "
                             << slow.length / 10 << " us");
                device.SetOutRecordLimit(std::size_t{2} << 20);
                host.Rewind();
                io.reports = 0;
                io.statusBits = 0;
                AlignStart();
                ASSERT_EQ(asio.start(), ASE_OK);
                const LONGLONG start = Machine::Now();
                // The first callback is held until the host begins to answer, the first from the
                // moment on until its end, each in the clock's own steps.
                int holdUps = 0;
                LONGLONG until = 0;
                host.holdFrom = start;
                auto step = [&](bool) {
                    if (!host.held)
                        return;
                    if (holdUps == 0)
                        until = slow.fromStart > 0 ? start + slow.fromStart : Machine::Now() + slow.halves * halfTicks;
                    while (Machine::Now() < until)
                        Machine::Advance(kStep);
                    if (++holdUps == 1)
                    {
                        host.holdFrom = until + slow.moment;
                        until += slow.moment + slow.length;
                    }
                    host.held = false;
                };
                while (holdUps < 2)
                    ASSERT_TRUE(RunSwitches(host, io, process, 1, idle + 1, 1, step))
                        << "halves stopped after " << host.switches;
                // Output too late for its place is silence until the host's halves are in time
                // again, which may take a while after a long absence.
                for (std::uint64_t n = 0; n < kSwitchesAfter || (!host.soundAtEnd && n < 4 * kSwitchesAfter); ++n)
                    ASSERT_TRUE(RunSwitches(host, io, process, 1, idle + 1, 1, step))
                        << "halves stopped " << n << " after the hold-up";
                ASSERT_EQ(asio.stop(), ASE_OK);
                for (int i = 0; i < 20 && device.InStream().running; ++i)
                    Machine::AdvanceMs(10);
                ASSERT_FALSE(device.InStream().running);

                DeviceOutput taken;
                taken.Take(device.OutStream().bytes, host.written);
                EXPECT_GT(taken.Tagged(), 0u);
                EXPECT_EQ(taken.Wrong(), 0u) << "at the device: repeated, summed, older or unwritten frames";
                EXPECT_EQ(host.Wrong(), 0u) << "at the cabled inputs";
                EXPECT_TRUE(host.soundAtEnd) << "the cabled inputs hear the outputs again";
                // Audio lost, captured or played, puts the host's time line out of step with it:
                // told at most once for each of the two hold-ups, and never without a loss.
                const ULONG bits = io.statusBits;
                const bool lost = taken.Skipped() > 0 || host.Skipped() > 0 ||
                                  (bits & (control::asio_transport::kStatusRenderRefused |
                                           control::asio_transport::kStatusCaptureLost));
                if (lost)
                {
                    EXPECT_GE(host.resyncs, 1) << "audio lost and not told: " << taken.Skipped()
                                               << " frames at the device, " << host.Skipped() << " at the inputs";
                }
                EXPECT_LE(host.resyncs, lost ? 2 : 0);
            }
        });
    });
}

// A host slow on its first callbacks (hosts load and allocate there) answers nothing for a while
// after its start, then every half, then is late once more soon after: wherever that falls in the
// render ring and however long it lasts up to two halves, the device and the inputs cabled to it
// carry every frame the host wrote at most once and in order, and audio lost is told.
TEST_F(LoopbackOnTheMachine, AHostSlowAfterItsStartAndLateOnceMoreNeverHearsABlockTwice)
{
    constexpr ULONG kFrames = 512;
    const LONGLONG half = HalfTicks(kFrames);
    // Silent for the first 100 ms, which the streams' warm-up hides, then late for 20 ms right
    // after the first halves.
    std::vector<SlowHost> hosts{{100 * kTicksPerMs, 0, 120 * kTicksPerMs, 20 * kTicksPerMs}};
    // Late across the ring of four halves after it begins, each moment a quarter of a half further
    // into its half.
    for (const LONGLONG halves : {0, 1, 2, 10})
        for (LONGLONG k = 0; k < 4; ++k)
            for (const LONGLONG length : {half / 2, 20 * kTicksPerMs, half, 2 * half})
                hosts.push_back({0, halves, k * half + (k + 1) * half / 4, length});
    ExpectEachSlowHostHearsEveryFrameOnceInOrder(kFrames, hosts);
}

// At 64 frames a 20 ms hold-up spans fourteen halves, the captured frames meanwhile more than the
// driver keeps: wherever in the render ring it falls, what the host hears after it goes on in
// order, or is silence it is told of.
TEST_F(LoopbackOnTheMachine, AHostHeldUpTwentyMillisecondsAnywhereInTheRingHearsNothingOlderAfterIt)
{
    constexpr ULONG kFrames = 64;
    std::vector<SlowHost> hosts;
    for (LONGLONG at = 20 * kTicksPerMs; at < 70 * kTicksPerMs; at += kTicksPerMs + HalfTicks(kFrames) / 4)
        hosts.push_back({0, 0, at, 20 * kTicksPerMs});
    ExpectEachSlowHostHearsEveryFrameOnceInOrder(kFrames, hosts);
}

// Every output writes a ramp tagged with its channel number; every input notes which output it
// hears and after how many frames, and checks every frame it hears against the output cabled to it.
struct TaggedLoop
{
    static constexpr ULONG kInputs = 4;
    static constexpr ULONG kOutputs = 8;
    static constexpr ULONG kFrameBits = 19;
    static constexpr ULONG kChannelBits = 3;
    // Set in every tag, clear above it: two tags summed carry into the sign, or clip to full scale.
    static constexpr std::uint32_t kMark = 1u << (kFrameBits + kChannelBits);
    static constexpr std::uint32_t kFrameMask = (1u << kFrameBits) - 1;

    ULONG frames = 0;
    std::vector<ASIOBufferInfo> infos; // the inputs, then the outputs
    ASIOCallbacks callbacks{};
    ULONG cabled[kInputs] = {}; // the output each input is cabled to
    std::uint64_t written = 0;
    std::atomic<std::uint64_t> switches{0};
    std::atomic<int> resyncs{0};
    std::vector<std::int64_t> trips[kInputs];
    std::set<ULONG> heard[kInputs];
    // Per input: the last frame heard (from 1), samples that are no frame of the cabled output
    // written since then (full scale, a sum, another channel, a repeat or an older frame), and
    // frames passed over.
    std::int64_t last[kInputs] = {};
    std::uint64_t wrong[kInputs] = {};
    std::uint64_t skipped[kInputs] = {};
    bool soundAtEnd = false;
    // Frames where an input of one device carries sound and the same input of the other is silent.
    std::uint64_t oneSided = 0;
    // Callbacks still to be held until the test lets go: a host late.
    std::atomic<int> holds{0};
    std::atomic<bool> held{false};
    // A round trip changes, or differs between the devices, only where the host has been told: a
    // frame on its way as a device moved, or the first after streams restarted, comes back
    // elsewhere within `settling` switches of a resync request or of the last switch that lost
    // audio since. Per input, the round trips heard in each switch, with the frames heard at each
    // while the host had been told so and while it had not.
    struct TripsHeard
    {
        std::uint64_t switchNo;
        std::int64_t trip;
        std::uint64_t told;
        std::uint64_t untold;
    };
    std::uint64_t settling = 0;
    std::optional<std::uint64_t> toldAt; // the switches done when the host was last asked to resync
    const std::atomic<std::uint64_t>* lossReported = nullptr; // half reports; both devices report
    std::vector<TripsHeard> tripsHeard[kInputs];

    static LONG Tagged(ULONG channel, std::uint64_t frame)
    {
        return static_cast<LONG>((kMark | (channel << kFrameBits) | ((frame + 1) & kFrameMask)) << 8);
    }

    void Write(LONG index)
    {
        for (ULONG o = 0; o < kOutputs; ++o)
        {
            auto* out = static_cast<LONG*>(infos[kInputs + o].buffers[index]);
            for (ULONG i = 0; i < frames; ++i)
                out[i] = Tagged(o, written + i);
        }
        written += frames;
    }

    // `at`: the host's sample position of the sample heard.
    void Hear(ULONG c, std::uint64_t at, std::uint32_t sample)
    {
        const std::uint32_t tag = sample >> 8;
        const ULONG channel = (tag >> kFrameBits) & ((1u << kChannelBits) - 1);
        const std::int64_t frame = tag & kFrameMask;
        heard[c].insert(channel);
        const std::int64_t trip = static_cast<std::int64_t>(at) - (frame - 1 - frames);
        trips[c].push_back(trip);
        const std::uint64_t lossAt = lossReported ? *lossReported / 2 : 0;
        const bool told = toldAt && switches - std::max(*toldAt, lossAt) < settling;
        std::vector<TripsHeard>& heardAt = tripsHeard[c];
        if (heardAt.empty() || heardAt.back().switchNo != switches || heardAt.back().trip != trip)
            heardAt.push_back({switches, trip, 0, 0});
        ++(told ? heardAt.back().told : heardAt.back().untold);
        if ((sample & 0xFF) != 0 || tag / kMark != 1 || channel != cabled[c] || frame <= last[c] ||
            frame > static_cast<std::int64_t>(written))
        {
            ++wrong[c];
            return;
        }
        if (last[c] != 0)
            skipped[c] += static_cast<std::uint64_t>(frame - last[c] - 1);
        last[c] = frame;
    }

    // `position`: the host's sample position at the end of this half, when the driver gave one; a
    // host that missed halves is told a position past them.
    void Switch(LONG index, std::optional<std::uint64_t> position = std::nullopt)
    {
        HostTurns::Await();
        if (holds > 0)
        {
            --holds;
            for (held = true; held;)
                std::this_thread::yield();
        }
        const std::uint64_t start = position ? *position - frames : switches * frames;
        for (ULONG c = 0; c < kInputs / 2; ++c)
        {
            const auto* first = static_cast<const LONG*>(infos[c].buffers[index]);
            const auto* second = static_cast<const LONG*>(infos[c + kInputs / 2].buffers[index]);
            for (ULONG i = 0; i < frames; ++i)
                oneSided += (first[i] == 0) != (second[i] == 0);
        }
        soundAtEnd = true;
        for (ULONG c = 0; c < kInputs; ++c)
        {
            const auto* in = static_cast<const LONG*>(infos[c].buffers[index]);
            soundAtEnd = soundAtEnd && in[frames - 1] != 0;
            for (ULONG i = 0; i < frames; ++i)
                if (in[i] != 0)
                    Hear(c, start + i, static_cast<std::uint32_t>(in[i]));
        }
        ++switches;
        Write(index);
    }

    void Rewind()
    {
        written = switches = 0;
        resyncs = 0;
        holds = 0;
        for (ULONG c = 0; c < kInputs; ++c)
        {
            for (int h = 0; h < 2; ++h)
                std::memset(infos[c].buffers[h], 0, frames * 4);
            trips[c].clear();
            heard[c].clear();
            last[c] = 0;
            tripsHeard[c].clear();
            wrong[c] = skipped[c] = 0;
        }
        soundAtEnd = false;
        oneSided = 0;
        toldAt.reset();
        Write(1);
    }

    // Frames input `c` heard at a round trip above `roundTrip`, or away from the round trip the
    // first device's input last had (from its own last, for the first device), with the host not
    // told just before. Streams begun elsewhere in the bus pattern differ by a frame.
    std::uint64_t Untold(ULONG c, std::int64_t roundTrip) const
    {
        const std::vector<TripsHeard>& first = tripsHeard[0];
        std::uint64_t n = 0;
        std::optional<std::int64_t> before;
        for (const TripsHeard& h : tripsHeard[c])
        {
            std::optional<std::int64_t> reference = c == 0 ? before : std::nullopt;
            if (c != 0)
            {
                auto at = std::upper_bound(first.begin(), first.end(), h.switchNo,
                                           [](std::uint64_t s, const TripsHeard& f) { return s < f.switchNo; });
                if (at != first.begin())
                    reference = (at - 1)->trip;
            }
            const bool away = h.trip > roundTrip || (reference && (h.trip < *reference - 1 || h.trip > *reference + 1));
            n += away ? h.untold : 0;
            before = h.trip;
        }
        return n;
    }

    bool AllHeard() const
    {
        return std::all_of(std::begin(last), std::end(last), [](std::int64_t frame) { return frame > 0; });
    }
};

TaggedLoop* gTagged = nullptr;

void OnTaggedSwitch(LONG index, ASIOBool)
{
    gTagged->Switch(index);
}

ASIOTime* OnTaggedSwitchTimeInfo(ASIOTime* time, LONG index, ASIOBool)
{
    const ASIOSamples& p = time->timeInfo.samplePosition;
    gTagged->Switch(index, (std::uint64_t{p.hi} << 32) | p.lo);
    return nullptr;
}

LONG OnTaggedMessage(LONG selector, LONG, void*, double*)
{
    if (selector == kAsioResyncRequest)
    {
        ++gTagged->resyncs;
        gTagged->toldAt = gTagged->switches.load();
    }
    return selector == kAsioSupportsTimeInfo || selector == kAsioResyncRequest ? 1 : 0;
}

// A second VANTOR 8, listed after the first.
constexpr char16_t kSecondInstance[] = u"FFEEDDCCBBAA99887766554433221100";
constexpr std::uint8_t kSecondInstanceBytes[16] = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88,
                                                   0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};

// What a test streams through: one object over two VANTOR 8s.
struct JoinedVantor8s
{
    sim::VantorMachine& machine;
    BrevikASIO& asio;
    WatchedIo& io;
    platform::Process& process;

    // Each device cables output pair `pair` to its inputs. Inputs 0-1 are the first device's, 2-3
    // the second's; outputs 0-3 and 4-7.
    void Cable(TaggedLoop& loop, unsigned pair)
    {
        for (size_t d = 0; d < 2; ++d)
            machine.Function(d).SetLoopback(0, pair);
        for (ULONG c = 0; c < TaggedLoop::kInputs; ++c)
            loop.cabled[c] = (c / 2) * 4 + pair * 2 + c % 2;
    }

    // Buffers for every channel, `frames` a half; `idle` is how many waits block once the machine
    // has settled.
    void CreateBuffers(TaggedLoop& loop, ULONG frames, size_t& idle)
    {
        CreateBuffers(loop, frames);
        if (::testing::Test::HasFatalFailure())
            return;
        Machine::RunUntilIdle();
        idle = Machine::BlockedWaits();
    }

    void CreateBuffers(TaggedLoop& loop, ULONG frames)
    {
        gTagged = &loop;
        loop.frames = frames;
        loop.lossReported = &io.lossReported;
        for (LONG c = 0; c < static_cast<LONG>(TaggedLoop::kInputs); ++c)
            loop.infos.push_back({ASIOTrue, c, {}});
        for (LONG c = 0; c < static_cast<LONG>(TaggedLoop::kOutputs); ++c)
            loop.infos.push_back({ASIOFalse, c, {}});
        loop.callbacks = {&OnTaggedSwitch, &OnRate, &OnTaggedMessage, &OnTaggedSwitchTimeInfo};
        ASSERT_EQ(asio.createBuffers(loop.infos.data(), static_cast<LONG>(loop.infos.size()),
                                     static_cast<LONG>(frames), &loop.callbacks),
                  ASE_OK);
    }

    // Runs `body`(loop, idle) with buffers made for each half size in turn, then gives them back.
    template <class Body>
    void ForEachHalfSize(std::initializer_list<ULONG> sizes, Body body)
    {
        for (ULONG frames : sizes)
        {
            SCOPED_TRACE(frames);
            TaggedLoop loop;
            size_t idle = 0;
            CreateBuffers(loop, frames, idle);
            if (::testing::Test::HasFatalFailure())
                return;
            body(loop, idle);
            if (::testing::Test::HasFatalFailure())
                return;
            EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
            gTagged = nullptr;
        }
    }

    // A run from its start: output pair `pair` cabled, the loop and the counts of the last run
    // cleared, the machine at the start of its pattern. The second device's streams start `apart`
    // (100 ns) before the first's, or after them when negative.
    bool Start(TaggedLoop& loop, unsigned pair, LONGLONG apart = 0)
    {
        Cable(loop, pair);
        loop.Rewind();
        io.reports = 0;
        io.statusBits = 0;
        io.lossReported = 0;
        AlignStart();
        io.StartApart(apart);
        const bool started = asio.start() == ASE_OK;
        io.StartApart(0);
        return started;
    }

    // After the host's stop: the streams stop too, past the least time they run.
    bool StreamsStop()
    {
        for (int i = 0; i < 20; ++i)
        {
            Machine::AdvanceMs(10);
            if (!machine.Function(0).InStream().running && !machine.Function(1).InStream().running)
                return true;
        }
        return false;
    }
};

// Plugs two VANTOR 8s, lists both to one object and runs `body` with them; then checks that
// nothing of the host's streaming is left, and runs `released` before the devices are unplugged.
template <class Body, class Released = void (*)(sim::VantorMachine&)>
void WithTwoJoinedVantor8s(Body body, Released released = [](sim::VantorMachine&) {})
{
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged[2];
        ASSERT_EQ(machine.PlugVantor8(kVantor8Instance, &plugged[0]), STATUS_SUCCESS);
        ASSERT_EQ(machine.PlugVantor8(kSecondInstance, &plugged[1]), STATUS_SUCCESS);
        for (size_t d = 0; d < 2; ++d)
            machine.Function(d).SetOutRecordLimit(0);

        FakeLibraries libraries;
        libraries.state.listed.push_back(ListedVantor8());
        ListedDevice second = ListedVantor8();
        second.id = MakeDeviceIdRecord(2);
        std::memcpy(second.instanceId, kSecondInstanceBytes, sizeof second.instanceId);
        libraries.state.listed.push_back(second);
        WatchedIo io;
        SystemPackageRegistry registry;
        platform::Process process(platform::Bitness::Bits64);
        {
            win32::ProcessScope in(process);
            auto* asio = new BrevikASIO(nullptr, {&io, &registry, &libraries});
            asio->NonDelegatingAddRef();
            ASSERT_EQ(asio->init(nullptr), ASIOTrue);
            LONG inputs = 0;
            LONG outputs = 0;
            ASSERT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
            ASSERT_EQ(inputs, static_cast<LONG>(TaggedLoop::kInputs));
            ASSERT_EQ(outputs, static_cast<LONG>(TaggedLoop::kOutputs));
            JoinedVantor8s joined{machine, *asio, io, process};
            body(joined);
            if (::testing::Test::HasFatalFailure())
                return;
            asio->NonDelegatingRelease();
        }
        EXPECT_EQ(BrevikASIO::AudioThreads(), 0);
        EXPECT_EQ(process.OpenHandles(), 0u);
        released(machine);
        machine.Unplug(plugged[1]);
        machine.Unplug(plugged[0]);
    }
    sim::UnloadDriver();
}

// Every input heard only frames of the output cabled to it, each once and in order.
void ExpectOnlyCabledFrames(const TaggedLoop& loop)
{
    for (ULONG c = 0; c < TaggedLoop::kInputs; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_EQ(loop.heard[c], std::set<ULONG>{loop.cabled[c]});
        EXPECT_EQ(loop.wrong[c], 0u) << "full scale, summed, repeated or older frames";
    }
}

// The latencies the host is told, and the switches after a resync request in which frames on their
// way as a device moved may still come back away from their round trip.
void TakeReportedRoundTrip(JoinedVantor8s& joined, TaggedLoop& loop, LONG* roundTrip)
{
    LONG inputLatency = 0;
    LONG outputLatency = 0;
    ASSERT_EQ(joined.asio.getLatencies(&inputLatency, &outputLatency), ASE_OK);
    *roundTrip = inputLatency + outputLatency;
    loop.settling = static_cast<std::uint64_t>(*roundTrip) / loop.frames + 2;
}

// After a run: both devices' inputs heard their own outputs to the end, each frame once, in order,
// after the round trip of the first device, within the latencies the host is told; a round trip
// changed, or differed between the devices, only just after a resync request, and audio lost, and
// only that, was told.
// With `recentHalves` given, the inputs need only have heard frames the host wrote that many
// halves before the end: a host on a busy machine may lose its last halves.
void ExpectBothDevicesInStepOrTold(const TaggedLoop& loop, ULONG bits, LONG roundTrip,
                                   std::uint64_t recentHalves = 0)
{
    ExpectOnlyCabledFrames(loop);
    if (recentHalves == 0)
    {
        EXPECT_TRUE(loop.soundAtEnd) << "every input hears its outputs again";
    }
    for (ULONG c = 0; recentHalves != 0 && c < TaggedLoop::kInputs; ++c)
        EXPECT_GE(static_cast<std::uint64_t>(loop.last[c]) + recentHalves * loop.frames, loop.written)
            << "input " << c << " hears its outputs again";
    bool lost = (bits & (control::asio_transport::kStatusRenderRefused | control::asio_transport::kStatusCaptureLost)) != 0;
    for (ULONG c = 0; c < TaggedLoop::kInputs; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_EQ(loop.Untold(c, roundTrip), 0u)
            << "frames heard away from the first device's round trip, or beyond the latencies reported, "
               "without a resync request just before";
        lost = lost || loop.skipped[c] > 0;
    }
    EXPECT_EQ(loop.resyncs > 0, lost) << "audio lost is told, and nothing else";
}

TEST_F(LoopbackOnTheMachine, TwoJoinedVantor8sStreamThroughEveryChannelInStep)
{
    WithTwoJoinedVantor8s([](JoinedVantor8s& joined) {
        // At the smallest sizes a half or more completes in every bus frame, and a block the host
        // hands in after the pass that asked for it must still be played in its place.
        joined.ForEachHalfSize({16u, 32u, 64u, 128u, 512u}, [&](TaggedLoop& loop, size_t idle) {
            const std::uint64_t switches = std::max<std::uint64_t>(kSwitchesPerRun, 4096 / loop.frames);
            ForEachAnswer(joined.machine, loop, joined.io, joined.process, idle + 1, 2, [&](Answer) {
                // Each device cables one output pair to its inputs: the first, then the second.
                std::int64_t trip = -1;
                for (unsigned pair = 0; pair < 2; ++pair)
                {
                    SCOPED_TRACE(pair);
                    ASSERT_TRUE(joined.Start(loop, pair));
                    ASSERT_TRUE(RunSwitches(loop, joined.io, joined.process, switches, idle + 1, 2));
                    ASSERT_EQ(joined.asio.stop(), ASE_OK);
                    Machine::AdvanceMs(30);
                    EXPECT_EQ(loop.oneSided, 0u) << "both devices carry sound from the same frame on";
                    ExpectOnlyCabledFrames(loop);
                    // A host that keeps up loses nothing and is told of nothing.
                    EXPECT_EQ(loop.resyncs, 0);
                    EXPECT_EQ(joined.io.statusBits & (control::asio_transport::kStatusRenderRefused |
                                                      control::asio_transport::kStatusCaptureLost),
                              0u);
                    EXPECT_TRUE(loop.soundAtEnd);
                    for (ULONG c = 0; c < TaggedLoop::kInputs; ++c)
                    {
                        SCOPED_TRACE(c);
                        EXPECT_EQ(loop.skipped[c], 0u) << "frames lost";
                        EXPECT_FALSE(loop.trips[c].empty());
                        if (trip < 0 && !loop.trips[c].empty())
                            trip = loop.trips[c].front();
                        EXPECT_EQ(std::count(loop.trips[c].begin(), loop.trips[c].end(), trip),
                                  static_cast<std::ptrdiff_t>(loop.trips[c].size()))
                            << "every channel in step, and constant: " << loop.trips[c].front() << " against "
                            << trip;
                    }
                }
            });
        });
    });
}

// The host holds one half for 20 ms once, while both devices stream, wherever in the render ring
// that falls: the halves keep coming, each device's inputs hear only frames of their own cabled
// outputs, each at most once and in order, never two summed, and audio lost is told.
TEST_F(LoopbackOnTheMachine, TwoJoinedVantor8sWithAHostLateOnceHearNoSumAndNoStaleFrame)
{
    WithTwoJoinedVantor8s([](JoinedVantor8s& joined) {
        constexpr LONGLONG kHold = 200000; // 20 ms of machine time
        // More frames than the render ring holds: the hold-ups begin all across it, and end in
        // every eighth of a bus frame.
        constexpr ULONG kRingSpan = 2048;
        constexpr ULONG kMoments = 8;
        joined.ForEachHalfSize({32u, 64u, 512u}, [&](TaggedLoop& loop, size_t idle) {
            const ULONG frames = loop.frames;
            const std::uint64_t after = std::max<std::uint64_t>(8, 4096 / frames);
            ForEachAnswer(joined.machine, loop, joined.io, joined.process, idle + 1, 2, [&](Answer) {
                for (ULONG moment = 0; moment < kMoments; ++moment)
                {
                    const std::uint64_t late = moment * std::max<ULONG>(1, kRingSpan / kMoments / frames);
                    SCOPED_TRACE(late);
                    auto step = [&](bool) {
                        if (loop.held)
                        {
                            Machine::Advance(kHold + moment * kStep);
                            loop.held = false;
                        }
                    };
                    ASSERT_TRUE(joined.Start(loop, moment % 2));
                    // Both devices stream and every input hears its output before the host is late.
                    while (!loop.AllHeard())
                        ASSERT_TRUE(RunSwitches(loop, joined.io, joined.process, 1, idle + 1, 2))
                            << "no sound after " << loop.switches;
                    ASSERT_TRUE(RunSwitches(loop, joined.io, joined.process, late, idle + 1, 2));
                    loop.holds = 1;
                    for (std::uint64_t n = 0; n < after || (!loop.soundAtEnd && n < 4 * after); ++n)
                        ASSERT_TRUE(RunSwitches(loop, joined.io, joined.process, 1, idle + 1, 2, step))
                            << "halves stopped " << n << " after the hold-up";
                    ASSERT_EQ(loop.holds, 0);
                    ASSERT_EQ(joined.asio.stop(), ASE_OK);
                    ASSERT_TRUE(joined.StreamsStop());
                    ExpectOnlyCabledFrames(loop);
                    EXPECT_TRUE(loop.soundAtEnd) << "the cabled inputs hear the outputs again";
                    // Output blocks too late to play are left silent and captured frames may be
                    // dropped: either is told to the host once, and nothing is told without a loss.
                    const ULONG bits = joined.io.statusBits;
                    const bool lost = std::any_of(std::begin(loop.skipped), std::end(loop.skipped),
                                                  [](std::uint64_t n) { return n > 0; }) ||
                                      (bits & (control::asio_transport::kStatusRenderRefused |
                                               control::asio_transport::kStatusCaptureLost));
                    EXPECT_EQ(loop.resyncs, lost ? 1 : 0) << "audio lost and not told once";
                }
            });
        });
    });
}

// Joined devices start one after the other: a host held up between the two starts, or a start the
// driver leaves to a work item, has the second device's streams begin a while before the first's,
// or after them. Wherever that falls, up to a render ring either way, at the smallest halves and
// the largest, both devices' inputs hear their outputs after the first device's round trip, from
// the first half on or after a resync request the host has had before it hears anything elsewhere;
// the audio lost on the way is told, and only that.
TEST_F(LoopbackOnTheMachine, TwoJoinedVantor8sStartedApartHearTheFirstDevicesRoundTripOrAreToldFirst)
{
    // A quarter of a bus frame further into the pattern at each step; the answer orders take turns.
    constexpr LONGLONG kRing = 44 * kTicksPerMs;
    constexpr LONGLONG kStride = 3 * kTicksPerMs + 2 * kStep;
    WithTwoJoinedVantor8s([](JoinedVantor8s& joined) {
        joined.ForEachHalfSize({32u, 512u}, [&](TaggedLoop& loop, size_t idle) {
            LONG roundTrip = 0;
            TakeReportedRoundTrip(joined, loop, &roundTrip);
            if (::testing::Test::HasFatalFailure())
                return;
            const std::uint64_t switches = std::max<std::uint64_t>(64, 8192 / loop.frames);
            ForEachAnswer(joined.machine, loop, joined.io, joined.process, idle + 1, 2, [&](Answer answer) {
                int step = 0;
                for (LONGLONG apart = -kRing; apart <= kRing; apart += kStride, ++step)
                {
                    if ((step % 2 == 0) != (answer == Answer::AfterThePass))
                        continue;
                    SCOPED_TRACE(::testing::Message() << "the second device started " << apart / 10 << " us ahead");
                    ASSERT_TRUE(joined.Start(loop, step / 2 % 2, apart));
                    ASSERT_TRUE(RunSwitches(loop, joined.io, joined.process, switches, idle + 1, 2))
                        << "halves stopped after " << loop.switches;
                    ASSERT_EQ(joined.asio.stop(), ASE_OK);
                    ASSERT_TRUE(joined.StreamsStop());
                    ExpectBothDevicesInStepOrTold(loop, joined.io.statusBits, roundTrip);
                    if (::testing::Test::HasFailure())
                        return;
                }
            });
        });
    });
}

// A packet error restarts the streams of one device while both stream, the first's and the
// second's by turns, at moments across the render ring: the host hears of it, the device's halves
// come back into step with the other's, and both devices' inputs hear their outputs again after
// the first device's round trip; what was on its way comes back elsewhere only just after a resync
// request, and no frame older than one heard before.
TEST_F(LoopbackOnTheMachine, TwoJoinedVantor8sThroughAStreamRestartOfEitherComeBackInStep)
{
    // The streams serve the host from IN frame 192 on; the answer orders take turns.
    constexpr std::uint64_t kFirstFrame = 200;
    constexpr std::uint64_t kMoments = 14;
    constexpr std::uint64_t kStrideMs = 3;
    WithTwoJoinedVantor8s([](JoinedVantor8s& joined) {
        joined.ForEachHalfSize({64u, 512u}, [&](TaggedLoop& loop, size_t idle) {
            LONG roundTrip = 0;
            TakeReportedRoundTrip(joined, loop, &roundTrip);
            if (::testing::Test::HasFatalFailure())
                return;
            const std::uint64_t after = std::max<std::uint64_t>(48, 8192 / loop.frames);
            ForEachAnswer(joined.machine, loop, joined.io, joined.process, idle + 1, 2, [&](Answer answer) {
                for (std::uint64_t k = 0; k < kMoments; ++k)
                {
                    if ((k / 2 % 2 == 0) != (answer == Answer::AfterThePass))
                        continue;
                    const size_t d = k % 2;
                    const std::uint64_t at = kFirstFrame + k * kStrideMs;
                    SCOPED_TRACE(::testing::Message() << "device " << d << " restarted at IN frame " << at);
                    vantor8::VirtualVantor8& device = joined.machine.Function(d);
                    vantor8::Vantor8Faults faults;
                    faults.inFrames[at] = {vantor8::InFrameFault::PacketError};
                    device.SetFaults(faults);
                    ASSERT_TRUE(joined.Start(loop, k % 4 / 2));
                    // The fault's frame counts from each stream's start: the restarted stream must
                    // not meet it again.
                    std::uint64_t first = 0;
                    bool restarted = false;
                    auto step = [&](bool moved) {
                        const vantor8::InStreamRecord in = device.InStream();
                        if (!moved || restarted || !in.running)
                            return;
                        if (first == 0)
                            first = in.firstFrame;
                        else if (in.firstFrame != first)
                        {
                            restarted = true;
                            device.SetFaults({});
                        }
                    };
                    while (!restarted)
                        ASSERT_TRUE(RunSwitches(loop, joined.io, joined.process, 1, idle + 1, 2, step))
                            << "halves stopped after " << loop.switches << ", before the restart";
                    for (std::uint64_t n = 0; n < after || (!loop.soundAtEnd && n < 4 * after); ++n)
                        ASSERT_TRUE(RunSwitches(loop, joined.io, joined.process, 1, idle + 1, 2, step))
                            << "halves stopped " << n << " after the restart";
                    ASSERT_EQ(joined.asio.stop(), ASE_OK);
                    ASSERT_TRUE(joined.StreamsStop());
                    EXPECT_GE(loop.resyncs, 1) << "the restart lost audio";
                    ExpectBothDevicesInStepOrTold(loop, joined.io.statusBits, roundTrip);
                    if (::testing::Test::HasFailure())
                        return;
                }
            });
        });
    });
}
} // namespace

namespace
{
// A peer written straight to the control filter that reports every half as half 0, as some do,
// and takes its two events in the order `firstEvent` gives: held up 20 ms once, `at` after its
// start, at `frames` a half, what it hears and what the device plays after the hold-up goes on in
// order or is silence; nothing older comes back.
void ExpectAPeerThatNamesNoHalfHearsNothingOlder(ULONG frames, LONGLONG at, ULONG firstEvent)
{
    SCOPED_TRACE(::testing::Message() << frames << " frames, held up " << at / 10 << " us after the start, event "
                                      << firstEvent << " looked at first");
    sim::VantorMachine machine;
    sim::PluggedDevice plugged;
    ASSERT_EQ(machine.PlugVantor8(kVantor8Instance, &plugged), STATUS_SUCCESS);
    vantor8::VirtualVantor8& device = machine.Function(0);
    device.SetLoopback(0, 0u);
    device.SetOutRecordLimit(std::size_t{4} << 20);
    {
        demo::DemoAsioHost peer(platform::Bitness::Bits64, plugged.controlPath);
        ASSERT_TRUE(peer.IsOpen());
        ASSERT_EQ(peer.Prepare(frames), STATUS_SUCCESS);
        std::uint64_t written = 0;
        auto write = [&](ULONG half) {
            for (ULONG o = 0; o < demo::DemoAsioHost::kOutputs; ++o)
                for (ULONG i = 0; i < frames; ++i)
                    peer.Out(o, half)[i] = static_cast<LONG>(Tags::Tag(o, written + i) << 8);
            written += frames;
        };
        TagSequence inputs[demo::DemoAsioHost::kInputs];
        write(1);
        AlignStart();
        ASSERT_EQ(peer.Transport(control::asio_transport::kStart), STATUS_SUCCESS);
        const LONGLONG start = Machine::Now();
        const LONGLONG end = start + at + 200 * kTicksPerMs;
        bool heldUp = false;
        while (Machine::Now() < end)
        {
            Machine::Advance(kStep);
            if (!heldUp && Machine::Now() >= start + at)
            {
                heldUp = true;
                Machine::Advance(20 * kTicksPerMs);
            }
            for (ULONG n = 0; n < 2; ++n)
            {
                const ULONG h = n ^ firstEvent;
                if (!peer.WaitHalf(h, 0))
                    continue;
                const ULONG half = 1 - h;
                for (ULONG c = 0; c < demo::DemoAsioHost::kInputs; ++c)
                    for (ULONG i = 0; i < frames; ++i)
                        if (const auto v = static_cast<std::uint32_t>(peer.In(c, half)[i]); v != 0)
                            inputs[c].Take(v >> 8, c, written, (v & 0xFF) == 0);
                write(half);
                if (!NT_SUCCESS(peer.Transport(control::asio_transport::kHalfDone, 0)))
                    peer.TakeStatusBits();
            }
        }
        peer.Close();
        DeviceOutput taken;
        taken.Take(device.OutStream().bytes, written);
        EXPECT_GT(taken.Tagged(), 0u);
        EXPECT_EQ(taken.Wrong(), 0u) << "at the device: repeated, summed, older or unwritten frames";
        for (ULONG c = 0; c < demo::DemoAsioHost::kInputs; ++c)
        {
            EXPECT_GT(inputs[c].tagged, 0u) << c;
            EXPECT_EQ(inputs[c].wrong, 0u) << "input " << c << ": repeated, summed, older or unwritten frames";
        }
    }
    machine.Unplug(plugged);
}

TEST_F(LoopbackOnTheMachine, APeerThatNamesNoHalfHeldUpAnywhereInItsHalvesHearsNothingOlderAfterIt)
{
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    for (const ULONG frames : {64u, 256u, 512u})
        for (LONGLONG k = 0; k < 4; ++k)
            for (ULONG first = 0; first < 2; ++first)
            {
                ExpectAPeerThatNamesNoHalfHearsNothingOlder(frames, 100 * kTicksPerMs + k * HalfTicks(frames) / 4,
                                                            first);
                if (HasFatalFailure())
                    return;
            }
    sim::UnloadDriver();
}
} // namespace

namespace
{
// The machine paced by the wall clock with its DPCs on two processors, the host's thread free to be
// held up anywhere, between the two devices' starts among other places: how the host's machine is
// loaded decides where the devices start and where the host falls behind.
class JoinedOnTheWallClock : public platform::testing::KernelTest
{
protected:
    platform::MachineOptions Options() const override
    {
        platform::MachineOptions o;
        o.clock = platform::ClockMode::RealTime;
        o.processors = 2;
        return o;
    }
};

// 500 halves of 512 frames through two joined VANTOR 8s, as a workstation streams: both devices'
// inputs hear their outputs to the end after the first device's round trip, within the latencies
// reported, or after a resync request the host has had before it hears anything elsewhere.
TEST_F(JoinedOnTheWallClock, TwoJoinedVantor8sHearTheFirstDevicesRoundTripOrAreToldFirst)
{
    constexpr ULONG kFrames = 512;
    constexpr std::uint64_t kSwitches = 500;
    // What the inputs must have heard by the end: the host's frames of 0.75 s before it.
    constexpr std::uint64_t kRecentHalves = 64;
    // A host on a loaded machine takes longer, but only a hang takes this long.
    constexpr auto kWithin = std::chrono::seconds(120);
    // The driver stops streams younger than 100 ms from a work item.
    const auto streamsStopped = [](sim::VantorMachine& machine) {
        for (int i = 0; i < 200 && (machine.Function(0).InStream().running || machine.Function(1).InStream().running);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    WithTwoJoinedVantor8s(
        [&](JoinedVantor8s& joined) {
            TaggedLoop loop;
            joined.CreateBuffers(loop, kFrames);
            if (::testing::Test::HasFatalFailure())
                return;
            LONG roundTrip = 0;
            TakeReportedRoundTrip(joined, loop, &roundTrip);
            joined.Cable(loop, 0);
            loop.Rewind();
            ASSERT_EQ(joined.asio.start(), ASE_OK);
            const auto limit = std::chrono::steady_clock::now() + kWithin;
            while (loop.switches < kSwitches && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(joined.asio.stop(), ASE_OK);
            EXPECT_GE(loop.switches, kSwitches) << "the halves kept coming";
            ExpectBothDevicesInStepOrTold(loop, joined.io.statusBits, roundTrip, kRecentHalves);
            RecordProperty("resyncs", loop.resyncs.load());
            EXPECT_EQ(joined.asio.disposeBuffers(), ASE_OK);
            gTagged = nullptr;
        },
        streamsStopped);
}
} // namespace
