// A host streaming through the object into a plugged VANTOR 8 whose output pair 0 is cabled to its
// inputs: every output sample carries its channel and frame number, and every frame that comes back
// on the inputs or that the device takes from its OUT stream is checked as it arrives.
#pragma once

#include "Device/ASIO/Common/AsiolinkPlatform.h"
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/SystemEnvironment.h"
#include "Device/ASIO/Common/WatchedDeviceIo.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Usb/UsbBus.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace asiolink::test
{
// The 24 bits a device subslot keeps of a sample: the frame number (from 1) in the low bits, the
// channel above it, then a mark bit with the top bit clear, so that two tags summed carry into the
// top bit or clip to full scale.
struct Tags
{
    static constexpr ULONG kFrameBits = 20;
    static constexpr ULONG kChannelBits = 2;
    static constexpr std::uint32_t kFrameMask = (1u << kFrameBits) - 1;
    static constexpr std::uint32_t kMark = 1u << (kFrameBits + kChannelBits);

    static std::uint32_t Tag(ULONG channel, std::uint64_t frame)
    {
        return kMark | (channel << kFrameBits) | static_cast<std::uint32_t>((frame + 1) & kFrameMask);
    }

    // Whether `tag` is a frame of `channel` after `last` and not after `written`; the frame number
    // is given back either way.
    static bool InPlace(std::uint32_t tag, ULONG channel, std::int64_t last, std::uint64_t written,
                        std::int64_t& frame)
    {
        frame = tag & kFrameMask;
        return (tag >> kFrameBits) == ((kMark >> kFrameBits) | channel) && frame > last &&
               frame <= static_cast<std::int64_t>(written);
    }
};

// When the host answers a half the machine signals. The controller's pass that completes a block
// goes on after the signal with the other requests due at that moment, the other device's among
// them: on a real machine the host's thread may answer before that pass ends or after it. A test
// takes one order for a run, so that no scheduling of threads can change its result.
enum class Answer
{
    AfterThePass,  // once the machine has done all that falls due at that moment
    WithinThePass, // right after the completion that signalled it, before the pass goes on
};

inline const char* Describe(Answer answer)
{
    return answer == Answer::AfterThePass ? "the host answers after the pass"
                                          : "the host answers within the pass";
}

// Keeps the host's callbacks to the moments its order gives them: while machine time moves, a
// callback waits until the pass is over, or, within the pass, until the completion that signalled
// it has returned; the pass then waits until the host has answered, or is held by its test.
class HostTurns
{
public:
    // `answered`: the host has had every half signalled and told the driver, or is held.
    HostTurns(platform::usb::Bus& bus, Answer answer, std::function<bool()> answered) : mBus(bus)
    {
        Open(true);
        if (answer == Answer::WithinThePass)
            bus.SetCompletionHook([this, answered = std::move(answered)](USHORT) {
                // Only the test's own moves of time are passes it orders: outside them the test
                // may be stopping the host, which then answers no more.
                if (!sAdvancing)
                    return;
                Open(true);
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!answered())
                {
                    if (std::chrono::steady_clock::now() > limit)
                    {
                        mStuck = true;
                        break;
                    }
                    std::this_thread::yield();
                }
                Open(false);
            });
    }
    ~HostTurns()
    {
        mBus.SetCompletionHook({});
        Open(true);
    }
    HostTurns(const HostTurns&) = delete;
    HostTurns& operator=(const HostTurns&) = delete;

    // True when a pass waited in vain for the host.
    bool Stuck() const { return mStuck; }

    // Every callback of a host that follows the turns begins here.
    static void Await() { sOpen.wait(false); }

    // Moves machine time; the host answers only where its order lets it.
    static void Advance(LONGLONG hundredNs)
    {
        Open(false);
        sAdvancing = true;
        platform::Machine::Advance(hundredNs);
        sAdvancing = false;
        Open(true);
    }

private:
    static void Open(bool open)
    {
        sOpen = open;
        if (open)
            sOpen.notify_all();
    }

    platform::usb::Bus& mBus;
    std::atomic<bool> mStuck{false};
    static inline std::atomic<bool> sOpen{true};
    static inline std::atomic<bool> sAdvancing{false};
};

// One sequence of tagged frames checked in order: what is out of place, and what is passed over
// between two frames in place. Silence is no frame.
struct TagSequence
{
    std::int64_t last = 0; // the last frame in place (from 1)
    std::uint64_t tagged = 0;
    std::uint64_t wrong = 0; // another channel, summed, repeated, older or not yet written
    std::uint64_t skipped = 0;

    // `clean`: nothing below the tag's 24 bits.
    void Take(std::uint32_t tag, ULONG channel, std::uint64_t written, bool clean = true)
    {
        ++tagged;
        std::int64_t frame = 0;
        if (!Tags::InPlace(tag, channel, last, written, frame) || !clean)
        {
            ++wrong;
            return;
        }
        if (last != 0)
            skipped += static_cast<std::uint64_t>(frame - last - 1);
        last = frame;
    }
};

// One count summed over sequences.
template <std::size_t N>
std::uint64_t Sum(const TagSequence (&sequences)[N], std::uint64_t TagSequence::*count)
{
    std::uint64_t n = 0;
    for (const TagSequence& sequence : sequences)
        n += sequence.*count;
    return n;
}

// The host. Its buffer-switch callbacks reach the one host made last.
struct TaggedHost
{
    static constexpr ULONG kInputs = 2;
    static constexpr ULONG kOutputs = 4;

    ULONG frames = 0;
    std::vector<ASIOBufferInfo> infos; // the inputs, then the outputs
    ASIOCallbacks callbacks{&OnSwitch, &OnRate, &OnMessage, &OnSwitchTimeInfo};
    std::uint64_t written = 0;
    std::atomic<std::uint64_t> switches{0};
    std::atomic<int> resyncs{0};
    TagSequence inputs[kInputs];
    // Per input, from the host's sample position: the position of each frame heard less its frame
    // number, which nothing that keeps every frame in its place changes; the frames heard at
    // another, and the silent samples after the first frame heard.
    std::optional<std::int64_t> trip[kInputs];
    std::uint64_t displaced[kInputs] = {};
    std::uint64_t silent[kInputs] = {};
    bool soundAtEnd = false; // every input heard the last frame of the last half
    // Callbacks still to be held until the test lets go: a host late.
    std::atomic<int> holds{0};
    // Else the first callback at or after this machine time is held, once; none when negative.
    std::atomic<LONGLONG> holdFrom{-1};
    std::atomic<bool> held{false};

    explicit TaggedHost(ULONG halfFrames) : frames(halfFrames)
    {
        for (LONG c = 0; c < static_cast<LONG>(kInputs); ++c)
            infos.push_back({ASIOTrue, c, {}});
        for (LONG c = 0; c < static_cast<LONG>(kOutputs); ++c)
            infos.push_back({ASIOFalse, c, {}});
        sCurrent = this;
    }
    TaggedHost(const TaggedHost&) = delete;
    TaggedHost& operator=(const TaggedHost&) = delete;
    ~TaggedHost() { sCurrent = nullptr; }

    ASIOError CreateBuffers(BrevikASIO& asio)
    {
        return asio.createBuffers(infos.data(), static_cast<LONG>(infos.size()), static_cast<LONG>(frames),
                                  &callbacks);
    }

    std::uint64_t Heard() const { return Sum(inputs, &TagSequence::tagged); }
    // At the inputs: frames out of place, summed or full scale.
    std::uint64_t Wrong() const { return Sum(inputs, &TagSequence::wrong); }
    std::uint64_t Skipped() const { return Sum(inputs, &TagSequence::skipped); }

    void Write(LONG index)
    {
        for (ULONG o = 0; o < kOutputs; ++o)
        {
            auto* out = static_cast<LONG*>(infos[kInputs + o].buffers[index]);
            for (ULONG i = 0; i < frames; ++i)
                out[i] = static_cast<LONG>(Tags::Tag(o, written + i) << 8);
        }
        written += frames;
    }

    // `position`: the host's sample position at the end of this half, when the driver gave one.
    void Switch(LONG index, std::optional<std::uint64_t> position = std::nullopt)
    {
        HostTurns::Await();
        bool hold = holds > 0;
        if (hold)
            --holds;
        else if (const LONGLONG from = holdFrom; from >= 0 && platform::Machine::Now() >= from)
        {
            hold = true;
            holdFrom = -1;
        }
        if (hold)
            for (held = true; held;)
                std::this_thread::yield();
        soundAtEnd = true;
        for (ULONG c = 0; c < kInputs; ++c)
        {
            const auto* in = static_cast<const LONG*>(infos[c].buffers[index]);
            soundAtEnd = soundAtEnd && in[frames - 1] != 0;
            for (ULONG i = 0; i < frames; ++i)
            {
                const auto v = static_cast<std::uint32_t>(in[i]);
                if (position)
                    Place(c, static_cast<std::int64_t>(*position - frames + i), v);
                if (v == 0)
                    continue;
                inputs[c].Take(v >> 8, c, written, (v & 0xFF) == 0);
            }
        }
        ++switches;
        Write(index);
    }

    void Place(ULONG c, std::int64_t at, std::uint32_t v)
    {
        if (v == 0)
        {
            silent[c] += trip[c].has_value();
            return;
        }
        const std::int64_t t = at - static_cast<std::int64_t>((v >> 8) & Tags::kFrameMask);
        if (!trip[c])
            trip[c] = t;
        else if (t != *trip[c])
            ++displaced[c];
    }
    std::uint64_t Displaced() const
    {
        std::uint64_t n = 0;
        for (std::uint64_t d : displaced)
            n += d;
        return n;
    }
    std::uint64_t Silent() const
    {
        std::uint64_t n = 0;
        for (std::uint64_t d : silent)
            n += d;
        return n;
    }

    // Before a start: silence in, the first output half ready.
    void Rewind()
    {
        written = switches = 0;
        resyncs = 0;
        soundAtEnd = false;
        holds = 0;
        holdFrom = -1;
        for (ULONG c = 0; c < kInputs; ++c)
        {
            for (int h = 0; h < 2; ++h)
                std::memset(infos[c].buffers[h], 0, frames * 4);
            inputs[c] = {};
            trip[c].reset();
            displaced[c] = silent[c] = 0;
        }
        Write(1);
    }

    static void OnSwitch(LONG index, ASIOBool) { sCurrent->Switch(index); }
    static ASIOTime* OnSwitchTimeInfo(ASIOTime* time, LONG index, ASIOBool)
    {
        const ASIOSamples& p = time->timeInfo.samplePosition;
        sCurrent->Switch(index, (std::uint64_t{p.hi} << 32) | p.lo);
        return nullptr;
    }
    static LONG OnMessage(LONG selector, LONG, void*, double*)
    {
        if (selector == kAsioResyncRequest)
            ++sCurrent->resyncs;
        return selector == kAsioSupportsTimeInfo || selector == kAsioResyncRequest ? 1 : 0;
    }
    static void OnRate(ASIOSampleRate) {}

    static inline TaggedHost* sCurrent = nullptr;
};

// What the device took from its OUT stream, each output's tags checked in order against what the
// host had written by the end.
struct DeviceOutput
{
    TagSequence outputs[TaggedHost::kOutputs];

    void Take(const std::vector<std::uint8_t>& bytes, std::uint64_t written)
    {
        constexpr size_t kFrameBytes = 3 * TaggedHost::kOutputs;
        for (size_t at = 0; at + kFrameBytes <= bytes.size(); at += kFrameBytes)
            for (ULONG o = 0; o < TaggedHost::kOutputs; ++o)
            {
                const std::uint8_t* b = &bytes[at + 3 * o];
                const std::uint32_t v = b[0] | (b[1] << 8) | (std::uint32_t{b[2]} << 16);
                if (v != 0)
                    outputs[o].Take(v, o, written);
            }
    }

    std::uint64_t Tagged() const { return Sum(outputs, &TagSequence::tagged); }
    std::uint64_t Wrong() const { return Sum(outputs, &TagSequence::wrong); }
    std::uint64_t Skipped() const { return Sum(outputs, &TagSequence::skipped); }
};

// Whether the buffer-switch thread has taken every half the driver signalled, the host has had
// it and each of the `devices` joined has been told, and the thread waits again. Switches and
// reports count from the run's start (both 0 then). The thread itself must wait: between taking
// an event and its callback it would pass for settled, and a thread of the driver's own blocked
// meanwhile (a stream restart's) would make up the count of waits.
template <class Loop>
bool Settled(const Loop& loop, WatchedIo& io, platform::Process& process, size_t idleWaits,
             std::uint64_t devices = 1)
{
    return !process.IsSignalled(io.events[0]) && !process.IsSignalled(io.events[1]) &&
           io.reports == loop.switches * devices && process.IsAwaited(io.events[0]) &&
           platform::Machine::BlockedWaits() >= idleWaits;
}

// Waits until the host has settled: as if it always kept up. `step`(false) runs while the host is
// awaited. False when it never settles.
template <class Loop, class Step = void (*)(bool)>
bool Settle(Loop& loop, WatchedIo& io, platform::Process& process, size_t idleWaits, std::uint64_t devices = 1,
            Step step = [](bool) {})
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Settled(loop, io, process, idleWaits, devices))
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
        step(false);
    }
    return true;
}

constexpr LONGLONG kStep = 1250; // 125 us of machine time, one bus microframe
constexpr LONGLONG kTicksPerMs = 10000;
constexpr LONGLONG kRunLimit = 20000000;
// 44.1 kHz and the bus's microframes meet again every 10 ms.
constexpr LONGLONG kBusPattern = 100000;

inline LONGLONG HalfTicks(ULONG frames)
{
    return LONGLONG{frames} * 10000000 / 44100;
}

// Moves machine time until the host has had `switches` more, settling after every move (`Settle`).
// `step` runs after every move of time (true) and while the host is awaited (false).
template <class Loop, class Step = void (*)(bool)>
bool RunSwitches(Loop& loop, WatchedIo& io, platform::Process& process, std::uint64_t switches, size_t idleWaits,
                 std::uint64_t devices = 1, Step step = [](bool) {})
{
    const std::uint64_t until = loop.switches + switches;
    for (LONGLONG spent = 0; loop.switches < until; spent += kStep)
    {
        if (spent > kRunLimit)
            return false;
        HostTurns::Advance(kStep);
        step(true);
        if (!Settle(loop, io, process, idleWaits, devices, step))
            return false;
    }
    return true;
}

// Streams start on a boundary of the bus pattern: the driver's round trip depends on where in
// that pattern a stream starts.
inline void AlignStart()
{
    platform::Machine::Advance(kBusPattern - platform::Machine::Now() % kBusPattern);
}

// Runs `body`(answer) once for each order in which the host may answer, the host `loop` over
// `devices` joined, with `idleWaits` waits blocked once all has settled.
template <class Loop, class Body>
void ForEachAnswer(sim::VantorMachine& machine, const Loop& loop, WatchedIo& io, platform::Process& process,
                   size_t idleWaits, std::uint64_t devices, Body body)
{
    for (const Answer answer : {Answer::AfterThePass, Answer::WithinThePass})
    {
        SCOPED_TRACE(Describe(answer));
        HostTurns turns(machine.UsbBus(), answer, [&] {
            return loop.held || BrevikASIO::AudioThreads() == 0 || Settled(loop, io, process, idleWaits, devices);
        });
        body(answer);
        EXPECT_FALSE(turns.Stuck()) << "a pass waited in vain for the host";
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// What a test streams through: one object over one plugged VANTOR 8, its output pair 0 cabled to
// its inputs, and the host with its buffers made.
struct OnePluggedVantor8
{
    sim::VantorMachine& machine;
    vantor8::VirtualVantor8& device;
    WatchedIo& io;
    platform::Process& process;
    BrevikASIO& asio;
    TaggedHost& host;
    size_t idle; // the waits that block once the machine has settled
};

// In a loaded driver: plugs one VANTOR 8, lists it to an object in a 64-bit process, makes the
// host's buffers of `frames` a half and runs `body` with them; then checks that nothing of the
// host's streaming is left, and unplugs. `outRecordLimit`, when given, is set on the device before
// the object is made.
template <class Body>
void PlugOneVantor8(ULONG frames, std::optional<std::size_t> outRecordLimit, Body body)
{
    sim::VantorMachine machine;
    sim::PluggedDevice plugged;
    ASSERT_EQ(machine.PlugVantor8(kVantor8Instance, &plugged), STATUS_SUCCESS);
    vantor8::VirtualVantor8& device = machine.Function(0);
    device.SetLoopback(0, 0u);
    if (outRecordLimit)
        device.SetOutRecordLimit(*outRecordLimit);

    FakeLibraries libraries;
    libraries.state.listed.push_back(ListedVantor8());
    WatchedIo io;
    SystemPackageRegistry registry;
    platform::Process process(platform::Bitness::Bits64);
    {
        win32::ProcessScope in(process);
        auto* asio = new BrevikASIO(nullptr, {&io, &registry, &libraries});
        asio->NonDelegatingAddRef();
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        TaggedHost host(frames);
        ASSERT_EQ(host.CreateBuffers(*asio), ASE_OK);
        platform::Machine::RunUntilIdle();
        OnePluggedVantor8 one{machine, device, io, process, *asio, host, platform::Machine::BlockedWaits()};
        body(one);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
        asio->NonDelegatingRelease();
    }
    EXPECT_EQ(BrevikASIO::AudioThreads(), 0);
    EXPECT_EQ(process.OpenHandles(), 0u);
    machine.Unplug(plugged);
}

// The same with the package installed and the driver loaded around it.
template <class Body>
void WithOnePluggedVantor8(ULONG frames, std::optional<std::size_t> outRecordLimit, Body body)
{
    sim::InstallPackage();
    ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
    PlugOneVantor8(frames, outRecordLimit, body);
    if (::testing::Test::HasFatalFailure())
        return;
    sim::UnloadDriver();
}
} // namespace asiolink::test
