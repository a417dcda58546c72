/*
 * Runs the driver object against a fake set of devices and a recording host, and checks what
 * passes between them while streaming. FakeWorld supplies the devices and logs the requests sent
 * to them; TestHost stores what the switch thread tells it, under its own lock. A test creates
 * buffers, starts, signals that the driver has moved into a half, waits for the reports, stops,
 * and then compares the log and the host's records with tables of expected values. Where a test
 * has a host, it is declared before the driver object, so the object goes first and the callbacks
 * keep a live target.
 */
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/BufferTable.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Multimedia.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Win32/VirtualMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace asiolink;
using namespace asiolink::test;
using namespace ::control;

// Limit on real waiting: a switch that never comes makes the wait return false after 20 seconds,
// so the test fails instead of hanging.
constexpr auto kHangBound = std::chrono::seconds(20);

// One callback as the host saw it. After a plain switch without time info, position, systemNs,
// flags and rate stay 0, so check timeInfo before reading them. The last two fields describe the
// calling thread.
struct Switch
{
    bool timeInfo;
    LONG index;
    ULONGLONG position;
    ULONGLONG systemNs;
    ULONG flags;
    double rate;
    bool proAudio;
    int priority;
};

// The defaulted equality lets tests count messages with std::count and compare whole lists in
// order.
struct Message
{
    LONG selector;
    LONG value;
    bool operator==(const Message&) const = default;
};

// The host: callbacks carry no context, so the one host of a test is reached through a pointer.
class TestHost
{
public:
    // One host at a time: a second one would take over the callbacks of the first, and its
    // destructor would leave both without a target.
    TestHost() { sCurrent = this; }
    ~TestHost() { sCurrent = nullptr; }

    // Filled by position, so the order here has to match the fields of ASIOCallbacks.
    ASIOCallbacks callbacks{&OnSwitch, &OnRateChanged, &OnMessage, &OnSwitchTimeInfo};
    // Answer to kAsioSupportsTimeInfo. With 0 the driver is expected to use the plain switch
    // callback.
    LONG timeInfoAnswer = 1;
    // Answer to kAsioBufferSizeChange. With 0, meaning the host cannot take the new size, a reset
    // request is expected to follow.
    LONG sizeChangeAnswer = 1;
    // When set, Record calls outputReady on this object from inside the callback, which moves the
    // report from the switch thread's own code to the host.
    IASIO* callsOutputReady = nullptr;
    // The switch (counted from 0) in which the host holds the thread until Release.
    int holdAt = -1;

    // The predicate is tested under the lock before sleeping, so switches recorded before this
    // call count too. Returns false when the time limit passes.
    bool AwaitSwitches(size_t n)
    {
        std::unique_lock g(mLock);
        return mChanged.wait_for(g, kHangBound, [&] { return mSwitches.size() >= n; });
    }
    bool AwaitHeld()
    {
        std::unique_lock g(mLock);
        return mChanged.wait_for(g, kHangBound, [&] { return mHeld; });
    }
    // The release is permanent: mReleased is not set back, so a Release that comes before the hold
    // lets the thread straight through.
    void Release()
    {
        std::lock_guard g(mLock);
        mReleased = true;
        mChanged.notify_all();
    }
    // Returns a copy made under the lock, so a test can look at it while the switch thread goes on
    // recording.
    std::vector<Switch> Switches()
    {
        std::lock_guard g(mLock);
        return mSwitches;
    }
    std::vector<Message> Messages()
    {
        std::lock_guard g(mLock);
        return mMessages;
    }
    std::vector<double> RateChanges()
    {
        std::lock_guard g(mLock);
        return mRates;
    }

private:
    void Record(const ASIOTime* time, LONG index)
    {
        // The priority has to be read here, on the calling thread; the test's own thread would
        // give a different answer.
        Switch s{time != nullptr, index, 0, 0, 0, 0, false, GetThreadPriority(GetCurrentThread())};
        if (time)
        {
            // The high word is widened before the shift, since shifting a 32-bit value by 32 is
            // undefined. For example hi = 1 and lo = 64 give 4294967360.
            s.position = (ULONGLONG{time->timeInfo.samplePosition.hi} << 32) | time->timeInfo.samplePosition.lo;
            s.systemNs = (ULONGLONG{time->timeInfo.systemTime.hi} << 32) | time->timeInfo.systemTime.lo;
            s.flags = time->timeInfo.flags;
            s.rate = time->timeInfo.sampleRate;
        }
        std::string task;
        AVRT_PRIORITY priority = AVRT_PRIORITY_NORMAL;
        // Task name and priority must both match. If the thread has no task, the first operand is
        // false and the initial values are not looked at.
        s.proAudio = win32::CurrentMmcssTask(&task, &priority) && task == "Pro Audio" && priority == AVRT_PRIORITY_HIGH;
        // Done before mLock is taken: the mutex is not recursive, so a callback made out of
        // outputReady that records a message would otherwise deadlock.
        if (callsOutputReady)
            callsOutputReady->outputReady();
        std::unique_lock g(mLock);
        // Compared before the push, so the size is the zero-based number of this switch: holdAt =
        // 0 holds the first callback, and the default -1 matches none.
        const bool hold = static_cast<int>(mSwitches.size()) == holdAt;
        mSwitches.push_back(s);
        mChanged.notify_all();
        if (hold)
        {
            mHeld = true;
            mChanged.notify_all();
            // The wait gives up the lock, so the test can still read the records and call Release.
            // It has no time limit: a test that sets holdAt must also release, or the thread stays
            // here.
            mChanged.wait(g, [&] { return mReleased; });
        }
    }

    static void OnSwitch(LONG index, ASIOBool) { sCurrent->Record(nullptr, index); }
    static ASIOTime* OnSwitchTimeInfo(ASIOTime* time, LONG index, ASIOBool)
    {
        sCurrent->Record(time, index);
        return nullptr;
    }
    static void OnRateChanged(ASIOSampleRate rate)
    {
        // Nobody is woken for a rate change, so there is no wait for one; tests read the list once
        // streaming has stopped.
        std::lock_guard g(sCurrent->mLock);
        sCurrent->mRates.push_back(rate);
    }
    static LONG OnMessage(LONG selector, LONG value, void*, double*)
    {
        // The message is recorded before the answer is chosen, and the lock is dropped in between,
        // so requests answered with 0 are on record as well.
        TestHost* host = sCurrent;
        {
            std::lock_guard g(host->mLock);
            host->mMessages.push_back({selector, value});
        }
        switch (selector)
        {
        case kAsioSupportsTimeInfo:
            return host->timeInfoAnswer;
        case kAsioBufferSizeChange:
            return host->sizeChangeAnswer;
        }
        // Reset and resync requests end up here: they are recorded but not acted on.
        return 0;
    }

    // Not covered by mLock, so the host must outlive the threads that may call it. After the
    // destructor a late callback would go through a null pointer.
    static inline TestHost* sCurrent = nullptr;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Switch> mSwitches;
    std::vector<Message> mMessages;
    std::vector<double> mRates;
    bool mHeld = false;
    bool mReleased = false;
};

// Made, and initialised as a host does before anything else.
struct Initialised : Made
{
    // The result of init is dropped here; a test that needs certainty asks IsInitialised.
    explicit Initialised(FakeWorld& world) : Made(world) { object->init(nullptr); }
};

// The number counts across joined devices. With 8 inputs on each device, input 9 is input 1 of the
// second device.
struct Channel
{
    bool input;
    LONG number;
};

// Keeps the order of the list, so entry i of the result belongs to channels[i]; the expected
// tables refer to buffers by that position. The pointers start null, which lets a test see that a
// refused request left them alone.
std::vector<ASIOBufferInfo> InfosFor(const std::vector<Channel>& channels)
{
    std::vector<ASIOBufferInfo> infos;
    for (const Channel& c : channels)
        infos.push_back({c.input ? ASIOTrue : ASIOFalse, c.number, {nullptr, nullptr}});
    return infos;
}

// Buffers of 64 frames a half for one channel, and streaming.
bool StartStreaming(Initialised& asio, TestHost& host, Channel channel = {true, 0})
{
    // The array is gone when this returns, so a test that needs the buffer pointers must call
    // createBuffers itself. The start is not tried if the buffers are refused.
    auto infos = InfosFor({channel});
    return asio->createBuffers(infos.data(), 1, 64, &host.callbacks) == ASE_OK && asio->start() == ASE_OK;
}

// One switch: the driver moves into `half`; done once the thread has reported the other half to
// each of the `devices` joined.
bool Step(FakeWorld& world, int half, size_t reportsBefore, size_t devices = 1)
{
    // Only the first device is signalled, even when several are joined. reportsBefore counts
    // earlier steps, not single reports: the second step with two devices passes 1 and waits for
    // (1 + 1) * 2 = 4 reports in total.
    return world.filters.SignalHalf(PathOf(1), half) &&
           world.filters.AwaitCount((reportsBefore + 1) * devices, asio_transport::kHalfDone);
}

// ---- the request log --------------------------------------------------------------------------

struct Expected
{
    // The tag of the device the request must go to, turned into a path by PathOf; deviceControl
    // then chooses which of the two property sets is expected.
    int tag;
    bool deviceControl;
    ULONG id;
    ULONG flags;
};

// One streaming run and what it must send. In the tables a pair is the device's own channel and
// the position in `channels`: {1, 0} under the second device says that its channel 1 uses the
// buffers of the host's first entry.
struct LogCase
{
    const char* name;
    std::vector<int> devices; // tags, 8 inputs and 8 outputs each
    std::vector<Channel> channels;
    // Per device and direction, the device channels whose buffers the host asked for, in the
    // order of the host's list.
    std::vector<std::vector<std::pair<ULONG, size_t>>> inputTables;
    std::vector<std::vector<std::pair<ULONG, size_t>>> outputTables;
    std::vector<Expected> log;
};

// A short name to keep the rows below readable. It belongs to the device control set, so the rows
// that use it have deviceControl true.
constexpr ULONG kDc5 = device_control::kBufferSize;
namespace at = asio_transport;

// With two devices, the size is set on both before either is read back, the events go to the first
// device alone, the second is started before the first, and the first is stopped before the
// second. The position is asked of the first device once per switch. The kStop after
// kReleaseEvents is there because disposeBuffers follows stop; disposing a running object gives a
// single kStop.
const LogCase kLogCases[] = {
    {"one device, two inputs and two outputs",
     {1},
     {{true, 0}, {true, 1}, {false, 1}, {false, 0}},
     {{{0, 0}, {1, 1}}},
     {{{1, 2}, {0, 3}}},
     {{1, true, kDc5, kSet},           {1, true, kDc5, kGet},           {1, false, at::kInputBuffers, kSet},
      {1, false, at::kOutputBuffers, kSet}, {1, false, at::kSetEvents, kSet}, {1, false, at::kStart, kSet},
      {1, false, at::kSamplePosition, kGet}, {1, false, at::kHalfDone, kSet},
      {1, false, at::kSamplePosition, kGet}, {1, false, at::kHalfDone, kSet},
      {1, false, at::kSamplePosition, kGet}, {1, false, at::kHalfDone, kSet},
      {1, false, at::kStop, kSet},     {1, false, at::kReleaseEvents, kSet}, {1, false, at::kStop, kSet},
      {1, false, at::kUnmapInput, kSet}, {1, false, at::kUnmapOutput, kSet}}},
    {"two joined devices, the host taking inputs 9 and 10 and output 3",
     {1, 2},
     {{true, 9}, {true, 10}, {false, 3}},
     {{}, {{1, 0}, {2, 1}}},
     {{{3, 2}}, {}},
     {{1, true, kDc5, kSet},
      {2, true, kDc5, kSet},
      {1, true, kDc5, kGet},
      {2, true, kDc5, kGet},
      {1, false, at::kInputBuffers, kSet},
      {1, false, at::kOutputBuffers, kSet},
      {2, false, at::kInputBuffers, kSet},
      {2, false, at::kOutputBuffers, kSet},
      {1, false, at::kSetEvents, kSet},
      {2, false, at::kStart, kSet},
      {1, false, at::kStart, kSet},
      {1, false, at::kSamplePosition, kGet},
      {1, false, at::kHalfDone, kSet},
      {2, false, at::kHalfDone, kSet},
      {1, false, at::kSamplePosition, kGet},
      {1, false, at::kHalfDone, kSet},
      {2, false, at::kHalfDone, kSet},
      {1, false, at::kSamplePosition, kGet},
      {1, false, at::kHalfDone, kSet},
      {2, false, at::kHalfDone, kSet},
      {1, false, at::kStop, kSet},
      {2, false, at::kStop, kSet},
      {1, false, at::kReleaseEvents, kSet},
      {1, false, at::kStop, kSet},
      {2, false, at::kStop, kSet},
      {1, false, at::kUnmapInput, kSet},
      {1, false, at::kUnmapOutput, kSet},
      {2, false, at::kUnmapInput, kSet},
      {2, false, at::kUnmapOutput, kSet}}},
};

// Copies because the table is a plain byte array with no promise of alignment. Entry 3 starts at
// byte 24. There is no bounds check, so callers verify the size of the table first.
std::uint64_t EntryAt(const Request& table, size_t entry)
{
    std::uint64_t v = 0;
    std::memcpy(&v, table.data.data() + entry * 8, 8);
    return v;
}

TEST(Streaming, CreateStartThreeSwitchesStopAndDisposeSendExactlyTheseRequestsAndTables)
{
    for (const LogCase& c : kLogCases)
    {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        for (int tag : c.devices)
            world.Add(static_cast<std::uint8_t>(tag));
        TestHost host;
        Initialised asio(world);
        ASSERT_TRUE(asio->IsInitialised());
        // Drops what init sent, so that the expected log can begin with createBuffers.
        world.filters.ClearLog();
        // Counted after init, so that the difference later on comes from the channel blocks alone.
        const size_t regions = win32::VirtualRegionCount();

        auto infos = InfosFor(c.channels);
        ASSERT_EQ(asio->createBuffers(infos.data(), static_cast<LONG>(infos.size()), 64, &host.callbacks), ASE_OK);
        EXPECT_EQ(win32::VirtualRegionCount(), regions + infos.size()) << "one block per channel";
        for (auto& info : infos)
        {
            ASSERT_NE(info.buffers[0], nullptr);
            // Both halves lie in one block, the second straight after the first: 64 frames of 4
            // bytes put it 256 bytes on.
            EXPECT_EQ(static_cast<std::uint8_t*>(info.buffers[1]) - static_cast<std::uint8_t*>(info.buffers[0]),
                      64 * 4);
        }
        ASSERT_EQ(asio->start(), ASE_OK);
        // The half the driver moves into. Half 1 comes first, so the host is handed half 0, and
        // the three switches give it 0, 1, 0.
        const int halves[] = {1, 0, 1};
        for (size_t i = 0; i < 3; ++i)
            ASSERT_TRUE(Step(world, halves[i], i, c.devices.size()));
        // Stopping and disposing come before the log is read, so their requests are part of the
        // comparison and no switch can add to it meanwhile.
        EXPECT_EQ(asio->stop(), ASE_OK);
        EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
        EXPECT_EQ(win32::VirtualRegionCount(), regions) << "every block freed";

        const auto log = world.filters.Log();
        // Must end the test on a mismatch, because the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(log.size(), c.log.size());
        for (size_t i = 0; i < log.size(); ++i)
        {
            const Expected& e = c.log[i];
            EXPECT_EQ(log[i].path, PathOf(e.tag)) << i;
            EXPECT_EQ(log[i].set, e.deviceControl ? PROPSETID_DeviceControl : PROPSETID_AsioTransport) << i;
            EXPECT_EQ(log[i].id, e.id) << i;
            EXPECT_EQ(log[i].flags, e.flags) << i;
        }
        const auto reports = world.filters.Requests(at::kHalfDone, PROPSETID_AsioTransport);
        ASSERT_EQ(reports.size(), 3 * c.devices.size());
        const ULONG reported[] = {0, 1, 0};
        for (size_t i = 0; i < reports.size(); ++i)
        {
            ULONG v = 1234;
            std::memcpy(&v, reports[i].data.data(), 4);
            // Each switch is reported to every joined device, so with two devices reports 0 and 1
            // belong to switch 0, reports 2 and 3 to switch 1.
            EXPECT_EQ(v, reported[i / c.devices.size()]) << "the half the host was handed: the other one";
        }
        const auto switches = host.Switches();
        ASSERT_EQ(switches.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(switches[i].index, static_cast<LONG>(reported[i]));

        for (size_t d = 0; d < c.devices.size(); ++d)
            for (bool input : {true, false})
            {
                const auto tables = world.filters.Requests(input ? at::kInputBuffers : at::kOutputBuffers,
                                                           PROPSETID_AsioTransport);
                const Request* table = nullptr;
                // A joined run sends one table per device in each direction, so the path picks out
                // the right one.
                for (auto& t : tables)
                    if (t.path == PathOf(c.devices[d]))
                        table = &t;
                ASSERT_NE(table, nullptr);
                // 64 pointers of 8 bytes fill the first 512 bytes, and the 4-byte size of a half
                // follows at 512.
                ASSERT_EQ(table->data.size(), 520u);
                ULONG halfBytes = 0;
                std::memcpy(&halfBytes, table->data.data() + 512, 4);
                EXPECT_EQ(halfBytes, 256u);
                // 32 channels of two halves each. Channels the host did not ask for must stay null
                // in the table.
                std::vector<std::uint64_t> wanted(64, 0);
                for (auto [channel, position] : (input ? c.inputTables : c.outputTables)[d])
                {
                    // The two halves of a channel are neighbours: channel 1 uses entries 2 and 3.
                    // The addresses must be the very ones the host was given.
                    wanted[channel * 2] = reinterpret_cast<std::uintptr_t>(infos[position].buffers[0]);
                    wanted[channel * 2 + 1] = reinterpret_cast<std::uintptr_t>(infos[position].buffers[1]);
                }
                for (size_t entry = 0; entry < 64; ++entry)
                    EXPECT_EQ(EntryAt(*table, entry), wanted[entry]) << "device " << d << " entry " << entry;
            }
    }
}

TEST(Streaming, TheTableLayoutFollowsThePointerSize)
{
    // Both values fit in 32 bits, so the same expectations hold for entries of 4 and of 8 bytes.
    auto* a = reinterpret_cast<void*>(std::uintptr_t{0x12345678});
    auto* b = reinterpret_cast<void*>(std::uintptr_t{0x9ABCDEF0});
    void* halves[2][2] = {{nullptr, nullptr}, {a, b}};
    struct LayoutCase
    {
        unsigned pointerBytes;
        size_t bytes;
        size_t sizeAt;
    };
    for (const LayoutCase& c : {LayoutCase{8, 520, 512}, LayoutCase{4, 260, 256}})
    {
        std::uint8_t out[520];
        // Filled with a pattern first, so an unused entry reads as null only if the function
        // really wrote it.
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(WriteBufferTable(halves, 2, 2048, c.pointerBytes, out), c.bytes);
        // Starts at zero so that copying 4 bytes leaves the upper half of the value 0.
        std::uint64_t entry[4] = {};
        for (int i = 0; i < 4; ++i)
            std::memcpy(&entry[i], out + i * c.pointerBytes, c.pointerBytes);
        EXPECT_EQ(entry[0], 0u);
        EXPECT_EQ(entry[1], 0u);
        EXPECT_EQ(entry[2], 0x12345678u);
        EXPECT_EQ(entry[3], 0x9ABCDEF0u);
        ULONG size = 0;
        std::memcpy(&size, out + c.sizeAt, 4);
        EXPECT_EQ(size, 2048u);
        // The two channels use four entries, so the check starts at byte 32 or 16 and runs up to
        // the size field.
        for (size_t i = 4 * c.pointerBytes; i < c.sizeAt; ++i)
            ASSERT_EQ(out[i], 0) << "unused entries are null, byte " << i;
    }
}

// ---- buffers refused --------------------------------------------------------------------------

struct CreateCase
{
    // What is asked for, how the device or the platform turns it down, and whether a buffer table
    // may reach the device.
    const char* name;
    std::vector<Channel> channels;
    bool refusesSize;
    bool keepsSize;
    int regionsGiven; // -1: all
    ASIOError result;
    bool tablesSent;
};

// A device has inputs and outputs 0 to 7, so 8 is the first number refused and 7 in the last row
// is the highest accepted. With one region given, the first of three channels gets its block and
// the second does not, which checks that the first is given back.
const CreateCase kCreateCases[] = {
    {"an input past the device's", {{true, 0}, {true, 8}}, false, false, -1, ASE_InvalidParameter, false},
    {"a negative channel", {{false, -1}}, false, false, -1, ASE_InvalidParameter, false},
    {"the same output twice", {{false, 2}, {false, 2}}, false, false, -1, ASE_InvalidParameter, false},
    {"the device refuses the size", {{true, 0}}, true, false, -1, ASE_InvalidParameter, false},
    {"the device keeps another size", {{true, 0}}, false, true, -1, ASE_InvalidParameter, false},
    {"the second block cannot be had", {{true, 0}, {true, 1}, {false, 0}}, false, false, 1, ASE_NoMemory, false},
    {"all fine", {{true, 7}, {false, 7}}, false, false, -1, ASE_OK, true},
};

TEST(Streaming, RefusedBuffersLeaveNothingAllocatedAndNoTableSent)
{
    for (const CreateCase& c : kCreateCases)
    {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        FakeDevice& device = world.Add(1);
        device.refusesBufferSize = c.refusesSize;
        device.keepsBufferSize = c.keepsSize;
        TestHost host;
        Initialised asio(world);
        const size_t regions = win32::VirtualRegionCount();
        auto infos = InfosFor(c.channels);
        // The limit is set just before the call and lifted right after it, so it applies to the
        // channel blocks and not to the object's own setup or the later steps.
        win32::RefuseVirtualAllocAfter(c.regionsGiven);
        const ASIOError result =
            asio->createBuffers(infos.data(), static_cast<LONG>(infos.size()), 128, &host.callbacks);
        win32::RefuseVirtualAllocAfter(-1);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(world.filters.Count(at::kInputBuffers) > 0, c.tablesSent);
        if (result != ASE_OK)
        {
            EXPECT_EQ(win32::VirtualRegionCount(), regions);
            // This includes the channel whose block was obtained before a later one failed: the
            // host must not be left with a pointer to freed memory.
            for (auto& info : infos)
                EXPECT_EQ(info.buffers[0], nullptr);
            // Unlike a start before any createBuffers, which gives ASE_NotPresent. Since it does
            // start, it has to be stopped again.
            EXPECT_EQ(asio->start(), ASE_OK) << "callbacks are kept as given";
            EXPECT_EQ(asio->stop(), ASE_OK);
        }
        // In the accepted case disposeBuffers has not been called, so the channel blocks are still
        // held and dropping the object must free them.
        asio.Drop();
        EXPECT_EQ(win32::VirtualRegionCount(), regions) << "the object frees what it holds";
    }
}

// ---- the switch thread ------------------------------------------------------------------------

TEST(Streaming, BothHalvesPendingAreTakenInOrderTheAwaitedOneFirst)
{
    FakeWorld world;
    world.Add(1);
    TestHost host;
    // Holding the first callback keeps the thread away from its wait, so both events below are
    // pending when it comes back.
    host.holdAt = 0;
    Initialised asio(world);
    ASSERT_TRUE(StartStreaming(asio, host));
    // The first event out of turn: half 0 while half 1 is awaited.
    ASSERT_TRUE(world.filters.SignalHalf(PathOf(1), 0));
    ASSERT_TRUE(host.AwaitHeld());
    // Signalled in the order 0, 1, the reverse of the order expected. Having just served event 0,
    // the thread awaits half 1 and hands out 0, then takes the waiting half 0 and hands out 1.
    ASSERT_TRUE(world.filters.SignalHalf(PathOf(1), 0));
    ASSERT_TRUE(world.filters.SignalHalf(PathOf(1), 1));
    host.Release();
    // The report of a switch follows its callback, so the last callback and the last report are
    // awaited separately before stopping.
    ASSERT_TRUE(host.AwaitSwitches(3));
    ASSERT_TRUE(world.filters.AwaitCount(3, at::kHalfDone));
    asio->stop();
    const auto switches = host.Switches();
    ASSERT_EQ(switches.size(), 3u);
    EXPECT_EQ(switches[0].index, 1) << "half 0 came: the host takes half 1";
    EXPECT_EQ(switches[1].index, 0) << "half 1 was awaited next";
    EXPECT_EQ(switches[2].index, 1);
}

// The driver's position as the thread reads it after the event of a half: its first half ends
// after one block of 16 frames, each later one a half of 64 on.
struct DriverAhead
{
    const char* what;
    ULONG64 blocksPastHalf; // blocks of 16 frames the driver is into the half after the last
    ULONG halvesAhead;      // halves the driver completed beyond the one the host is handed
    // Whether the host must be told to resync. One half ahead is not a loss, because its event is
    // still pending and will be served; from two on, an event was set again before it was taken.
    bool lost;
};

const DriverAhead kDriverAhead[] = {
    {"in step", 0, 0, false},
    {"three blocks on", 3, 0, false},
    {"the next half signalled too: it still waits", 0, 1, false},
    {"two halves on: one event was set twice", 0, 2, true},
    {"seven halves on", 2, 7, true},
};

TEST(Streaming, HalvesThatPassWithoutACallbackAreToldOnceAndThePositionFollowsTheDriver)
{
    for (const DriverAhead& c : kDriverAhead)
    {
        SCOPED_TRACE(c.what);
        FakeWorld world;
        world.Add(1);
        TestHost host;
        Initialised asio(world);
        ASSERT_TRUE(StartStreaming(asio, host));
        // The position after `halves` completed halves, plus some blocks: 4 halves and 3 blocks
        // give 16 + 192 + 48 = 256. `halves` must be at least 1, as the subtraction is unsigned.
        auto driverAt = [&](ULONG64 halves, ULONG64 blocks) {
            world.filters.Alter(PathOf(1),
                                [&](FakeDevice& d) { d.samplePosition = 16 + (halves - 1) * 64 + blocks * 16; });
        };
        size_t step = 0;
        // The position is set before the half is signalled, because the thread reads it after
        // waking. Events alternate 1, 0, 1 even when the driver's count jumps, and `step` doubles
        // as the number of earlier reports.
        auto next = [&](ULONG64 driverHalves, ULONG64 blocks) {
            driverAt(driverHalves, blocks);
            const bool done = Step(world, step % 2 == 0 ? 1 : 0, step);
            ++step;
            return done;
        };
        for (ULONG64 n = 1; n <= 3; ++n)
            ASSERT_TRUE(next(n, 1));
        // The fourth half handed over while the driver has gone on.
        ASSERT_TRUE(next(4 + c.halvesAhead, c.blocksPastHalf));
        // Without a loss the fourth switch is simply at 4 * 64 = 256. After a loss it lands one
        // half short of the driver's count: seven halves ahead means 11 completed, so the position
        // is 10 * 64 = 640.
        const ULONG64 rebased = (c.lost ? 4 + c.halvesAhead - 1 : 4) * 64;
        // Then the halves come in turn again.
        ASSERT_TRUE(next(rebased / 64 + 1, 1));
        ASSERT_TRUE(next(rebased / 64 + 2, 1));
        ASSERT_TRUE(host.AwaitSwitches(6));
        ASIOSamples samples{};
        ASIOTimeStamp stamp{};
        ASSERT_EQ(asio->getSamplePosition(&samples, &stamp), ASE_OK);
        asio->stop();

        const auto switches = host.Switches();
        ASSERT_EQ(switches.size(), 6u);
        const ULONGLONG expected[] = {64, 128, 192, rebased, rebased + 64, rebased + 128};
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(switches[i].position, expected[i]) << i;
        // The position the host can ask for equals the one given with the latest switch.
        EXPECT_EQ((ULONGLONG{samples.hi} << 32) | samples.lo, rebased + 128);
        const auto messages = host.Messages();
        const auto resyncs = std::count(messages.begin(), messages.end(), Message{kAsioResyncRequest, 0});
        EXPECT_EQ(resyncs, c.lost ? 1 : 0);
    }
}

// Halves passed and captured frames lost, found in the same switch, are told once.
TEST(Streaming, AResyncForHalvesPassedIsNotRepeatedForCaptureLostInTheSameSwitch)
{
    FakeWorld world;
    world.Add(1);
    TestHost host;
    Initialised asio(world);
    ASSERT_TRUE(StartStreaming(asio, host));
    ASSERT_TRUE(Step(world, 1, 0)) << "no position read: nothing told";
    world.filters.Alter(PathOf(1), [](FakeDevice& d) {
        // By the same reckoning this is 6 completed halves while the host is handed its second, so
        // halves were lost and the position becomes 5 * 64 = 320. The capture bit is set in the
        // same change so that one switch finds both.
        d.samplePosition = 16 + 5 * 64;
        d.statusBits = asio_transport::kStatusCaptureLost;
    });
    ASSERT_TRUE(Step(world, 0, 1));
    ASSERT_TRUE(host.AwaitSwitches(2));
    asio->stop();
    const auto messages = host.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), Message{kAsioResyncRequest, 0}), 1);
    const auto switches = host.Switches();
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[0].position, 64u);
    EXPECT_EQ(switches[1].position, 5u * 64);
}

TEST(Streaming, TimeInfoCarriesPositionAndTimeAndOneCallbackCarriesTheRateChange)
{
    FakeWorld world;
    FakeDevice& device = world.Add(1);
    // Written directly because nothing is streaming yet; once the thread runs, changes to a device
    // go through Alter.
    device.rate = 48000;
    TestHost host;
    Initialised asio(world);
    ASSERT_TRUE(StartStreaming(asio, host, {false, 0}));
    // Taken around the first three switches, so that their times must fall between the two
    // readings of the millisecond clock.
    const DWORD before = timeGetTime();
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(Step(world, i % 2 == 0 ? 1 : 0, i));
    const DWORD after = timeGetTime();
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(asio->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.hi, 0u);
    EXPECT_EQ(position.lo, 192u);

    // The three earlier steps are complete, so the new rate can first show in the fourth callback.
    ASSERT_EQ(asio->setSampleRate(44100), ASE_OK);
    for (size_t i = 3; i < 6; ++i)
        ASSERT_TRUE(Step(world, i % 2 == 0 ? 1 : 0, i));
    asio->stop();

    const auto switches = host.Switches();
    ASSERT_EQ(switches.size(), 6u);
    int changed = 0;
    for (size_t i = 0; i < switches.size(); ++i)
    {
        const Switch& s = switches[i];
        EXPECT_TRUE(s.timeInfo);
        // The count runs on through the rate change: the six switches give 64, 128 and so on up to
        // 384.
        EXPECT_EQ(s.position, 64 * (i + 1));
        // Masked, because the fourth callback carries the rate change flag as well.
        EXPECT_EQ(s.flags & 7u, 7u);
        EXPECT_EQ(s.systemNs % 1000000, 0u) << "milliseconds in nanoseconds";
        if (i < 3)
        {
            EXPECT_GE(s.systemNs / 1000000, before);
            EXPECT_LE(s.systemNs / 1000000, after);
        }
        EXPECT_EQ(s.rate, i < 3 ? 48000.0 : 44100.0);
        changed += (s.flags & kSampleRateChanged) != 0;
        // Exactly the callback with index 3 may carry the flag; the later ones give the new rate
        // without it.
        EXPECT_EQ(i == 3, (s.flags & kSampleRateChanged) != 0) << "the first callback after the change, " << i;
    }
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(host.RateChanges(), std::vector<double>{44100.0});
}

TEST(Streaming, AHostWithoutTimeInfoGetsPlainSwitches)
{
    FakeWorld world;
    world.Add(1);
    TestHost host;
    // Set before createBuffers, so that the answer is in place whenever the driver asks.
    host.timeInfoAnswer = 0;
    Initialised asio(world);
    auto infos = InfosFor({{true, 0}});
    ASSERT_EQ(asio->createBuffers(infos.data(), 1, 32, &host.callbacks), ASE_OK);
    ASSERT_EQ(asio->start(), ASE_OK);
    ASSERT_TRUE(Step(world, 1, 0));
    asio->stop();
    ASSERT_EQ(host.Switches().size(), 1u);
    EXPECT_FALSE(host.Switches()[0].timeInfo);
    EXPECT_EQ(host.Messages(), (std::vector<Message>{{kAsioSupportsTimeInfo, 0}}));
}

TEST(Streaming, TheThreadRunsAsProAudioWithTheMillisecondTimerOrTimeCriticalWithoutTheService)
{
    for (bool service : {true, false})
    {
        SCOPED_TRACE(service ? "with the scheduler service" : "without it");
        FakeWorld world;
        world.Add(1);
        TestHost host;
        Initialised asio(world);
        auto infos = InfosFor({{true, 0}});
        ASSERT_EQ(asio->createBuffers(infos.data(), 1, 32, &host.callbacks), ASE_OK);
        // Compared as a difference, so requests already standing do not disturb the result.
        const int periods = win32::TimerPeriodRequests(1);
        // The service is made available again as soon as start returns, so the test counts on the
        // new thread having asked for its task by then.
        win32::SetMmcssAvailable(service);
        ASSERT_EQ(asio->start(), ASE_OK);
        win32::SetMmcssAvailable(true);
        EXPECT_EQ(win32::TimerPeriodRequests(1), periods + 1);
        EXPECT_EQ(BrevikASIO::AudioThreads(), 1);
        ASSERT_TRUE(Step(world, 1, 0));
        asio->stop();
        // The request for a 1 ms timer has to be matched by a release, or the whole system could
        // keep the finer timer after streaming.
        EXPECT_EQ(win32::TimerPeriodRequests(1), periods) << "given back by the last thread";
        EXPECT_EQ(BrevikASIO::AudioThreads(), 0);
        const Switch s = host.Switches().at(0);
        EXPECT_EQ(s.proAudio, service);
        // The raised priority is the fallback: it must be absent when the scheduler service has
        // taken the thread.
        EXPECT_EQ(s.priority == THREAD_PRIORITY_TIME_CRITICAL, !service);
    }
}

TEST(Streaming, AHostCallingOutputReadyTakesOverTheReports)
{
    FakeWorld world;
    world.Add(1);
    TestHost host;
    Initialised asio(world);
    // Needs the finished object, so it is set here, before a callback can arrive.
    host.callsOutputReady = asio.object;
    auto infos = InfosFor({{true, 0}});
    ASSERT_EQ(asio->createBuffers(infos.data(), 1, 32, &host.callbacks), ASE_OK);
    ASSERT_EQ(asio->start(), ASE_OK);
    for (size_t i = 0; i < 4; ++i)
        ASSERT_TRUE(Step(world, i % 2 == 0 ? 1 : 0, i));
    // The host reports from inside the callback, before it records the switch, so Step can return
    // while the fourth record is still missing.
    ASSERT_TRUE(host.AwaitSwitches(4));
    asio->stop();
    const auto reports = world.filters.Requests(at::kHalfDone, PROPSETID_AsioTransport);
    ASSERT_EQ(reports.size(), 4u) << "one report per switch, none from the thread";
    for (size_t i = 0; i < 4; ++i)
    {
        ULONG v = 9;
        std::memcpy(&v, reports[i].data.data(), 4);
        // The report names the half being handed over in that callback, just as the thread's own
        // reports do.
        EXPECT_EQ(v, static_cast<ULONG>(host.Switches()[i].index));
    }
}

// ---- status bits ------------------------------------------------------------------------------

struct StatusCase
{
    // Bits the device raises, how the size query and the host answer, and the messages the host
    // must get, in order and without the first time-info question.
    const char* name;
    ULONG bits;
    bool sizesAnswer;
    LONG sizeChangeAnswer;
    std::vector<Message> messages;
};

// A size change is offered first and becomes a reset if the host declines or there is no size to
// offer. The two loss bits share one message, so 0x03 gives a single resync. Bits without a
// meaning here give no message.
const StatusCase kStatusCases[] = {
    {"size changed, the host takes the new size", 0x10, true, 1, {{kAsioBufferSizeChange, 256}}},
    {"size changed, the host cannot", 0x10, true, 0, {{kAsioBufferSizeChange, 256}, {kAsioResetRequest, 0}}},
    {"size changed but no size to offer", 0x10, false, 1, {{kAsioResetRequest, 0}}},
    {"reset", 0x20, true, 1, {{kAsioResetRequest, 0}}},
    {"captured audio lost", 0x02, true, 1, {{kAsioResyncRequest, 0}}},
    {"output played without the host's block", 0x01, true, 1, {{kAsioResyncRequest, 0}}},
    {"both lost at once", 0x03, true, 1, {{kAsioResyncRequest, 0}}},
    {"other bits", 0xC0, true, 1, {}},
};

TEST(Streaming, StatusBitsOfARefusedReportBecomeHostMessages)
{
    for (const StatusCase& c : kStatusCases)
    {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        FakeDevice& device = world.Add(1);
        device.answersBufferSizes = c.sizesAnswer;
        TestHost host;
        host.sizeChangeAnswer = c.sizeChangeAnswer;
        Initialised asio(world);
        auto infos = InfosFor({{true, 0}});
        ASSERT_EQ(asio->createBuffers(infos.data(), 1, 32, &host.callbacks), ASE_OK);
        ASSERT_EQ(asio->start(), ASE_OK);
        // With bits set the device refuses the report of a half, which is what leads the driver to
        // ask for them.
        world.filters.Alter(PathOf(1), [&](FakeDevice& d) { d.statusBits = c.bits; });
        ASSERT_TRUE(Step(world, 1, 0));
        ASSERT_TRUE(Step(world, 0, 1)) << "a later switch: the first one's messages are out";
        asio->stop();
        auto messages = host.Messages();
        messages.erase(messages.begin()); // the time-info question
        EXPECT_EQ(messages, c.messages);
        // Two reports went out, but the bits were read once.
        EXPECT_EQ(world.filters.Count(at::kStatusBits), 1u);
    }
}

TEST(Streaming, AJoinedDevicesRefusedReportIsAskedAboutAndItsBitsToldWithTheMasters)
{
    FakeWorld world;
    world.Add(1);
    world.Add(2);
    TestHost host;
    Initialised asio(world);
    // Input 8 is the first input of the second device, so both devices have a channel in use.
    auto infos = InfosFor({{true, 0}, {true, 8}});
    ASSERT_EQ(asio->createBuffers(infos.data(), 2, 32, &host.callbacks), ASE_OK);
    ASSERT_EQ(asio->start(), ASE_OK);
    world.filters.Alter(PathOf(2), [&](FakeDevice& d) { d.statusBits = 0x20; });
    // Waits for two reports, one for each device, although the first device alone is signalled.
    ASSERT_TRUE(Step(world, 1, 0, 2));
    ASSERT_TRUE(Step(world, 0, 1, 2)) << "a later switch: the first one's messages are out";
    asio->stop();
    auto messages = host.Messages();
    messages.erase(messages.begin()); // the time-info question
    EXPECT_EQ(messages, (std::vector<Message>{{kAsioResetRequest, 0}}));
    const auto reads = world.filters.Requests(at::kStatusBits, PROPSETID_AsioTransport);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].path, PathOf(2)) << "the master accepted its reports";
}

TEST(Streaming, TheSameBitsTwiceInARowAreToldOnceAndAgainAfterAnAcceptedReport)
{
    FakeWorld world;
    world.Add(1);
    TestHost host;
    Initialised asio(world);
    auto infos = InfosFor({{true, 0}});
    ASSERT_EQ(asio->createBuffers(infos.data(), 1, 32, &host.callbacks), ASE_OK);
    ASSERT_EQ(asio->start(), ASE_OK);
    // The first 0x20 is told, the second is a repeat and stays silent, the 0 is an accepted report
    // that ends the repeat, and the next 0x20 is told again: two resets.
    const ULONG bits[] = {0x20, 0x20, 0, 0x20, 0};
    size_t reads = 0;
    for (size_t i = 0; i < 5; ++i)
    {
        world.filters.Alter(PathOf(1), [&](FakeDevice& d) { d.statusBits = bits[i]; });
        ASSERT_TRUE(Step(world, i % 2 == 0 ? 1 : 0, i));
        if (bits[i] != 0)
        {
            // The bits must have been read before the next round changes them, or the thread could
            // see the following value instead.
            ASSERT_TRUE(world.filters.AwaitCount(++reads, at::kStatusBits));
        }
    }
    ASSERT_TRUE(Step(world, 0, 5));
    asio->stop();
    size_t resets = 0;
    for (const Message& m : host.Messages())
        resets += m.selector == kAsioResetRequest;
    EXPECT_EQ(resets, 2u);
}

// ---- start and stop ---------------------------------------------------------------------------

TEST(Streaming, StartBeforeCreateBuffersIsNotPresentAndStartsNothing)
{
    FakeWorld world;
    world.Add(1);
    Initialised asio(world);
    // Clears what init sent, so that anything left in the log would come from start.
    world.filters.ClearLog();
    EXPECT_EQ(asio->start(), ASE_NotPresent);
    EXPECT_EQ(BrevikASIO::AudioThreads(), 0);
    EXPECT_TRUE(world.filters.Log().empty());
}

struct StartFailureCase
{
    const char* name;
    bool noEvents;
    bool noThread;
    bool refusesStart;
    ASIOError result;
    std::vector<ULONG> requests; // transport ids sent by start
};

TEST(Streaming, AStartThatCannotRunFailsCleanlyWithoutAThreadLeft)
{
    // Without events nothing may reach the device. Without a thread, the events already handed
    // over are taken back. When the device refuses, kStart is the last request start sends.
    const StartFailureCase cases[] = {
        {"no events", true, false, false, ASE_HWMalfunction, {}},
        {"no thread", false, true, false, ASE_HWMalfunction, {at::kSetEvents, at::kReleaseEvents}},
        {"the master refuses", false, false, true, ASE_HWMalfunction, {at::kSetEvents, at::kStart}},
    };
    for (const StartFailureCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        FakeDevice& device = world.Add(1);
        device.refusesStart = c.refusesStart;
        TestHost host;
        Initialised asio(world);
        auto infos = InfosFor({{true, 0}});
        ASSERT_EQ(asio->createBuffers(infos.data(), 1, 32, &host.callbacks), ASE_OK);
        world.filters.ClearLog();
        // The refusals surround the start alone and are lifted at once, so the second start
        // further down can succeed.
        win32::RefuseNewEvents(c.noEvents);
        win32::RefuseNewThreads(c.noThread);
        const ASIOError result = asio->start();
        win32::RefuseNewEvents(false);
        win32::RefuseNewThreads(false);
        EXPECT_EQ(result, c.result);
        // Collected before stop is called, so that its requests do not mix with those of the
        // failed start.
        std::vector<ULONG> ids;
        for (const Request& r : world.filters.Log())
            ids.push_back(r.id);
        EXPECT_EQ(ids, c.requests);
        EXPECT_EQ(asio->stop(), ASE_OK);
        EXPECT_EQ(BrevikASIO::AudioThreads(), 0);
        EXPECT_TRUE(host.Switches().empty());
        // The object starts once the platform can give it what it needs.
        device.refusesStart = false;
        EXPECT_EQ(asio->start(), ASE_OK);
        EXPECT_EQ(asio->stop(), ASE_OK);
    }
}

TEST(Streaming, AStopWhileTheHostHoldsItsCallbackReturnsAndTheThreadEndsOnceLetGo)
{
    FakeWorld world;
    world.Add(1);
    TestHost host;
    host.holdAt = 0;
    // On the heap so that it can be destroyed in the middle of the test, while its thread is still
    // inside the host's callback.
    auto asio = std::make_unique<Initialised>(world);
    auto infos = InfosFor({{true, 0}});
    ASSERT_EQ((*asio)->createBuffers(infos.data(), 1, 32, &host.callbacks), ASE_OK);
    ASSERT_EQ((*asio)->start(), ASE_OK);
    ASSERT_TRUE(world.filters.SignalHalf(PathOf(1), 1));
    ASSERT_TRUE(host.AwaitHeld());

    ASIOError stopped = ASE_NotPresent;
    {
        win32::ManualClock clock;
        std::thread stopper([&] { stopped = (*asio)->stop(); });
        // Time may move on only once stop is in its timed wait; advancing the clock earlier could
        // leave stop waiting for time that does not come.
        while (clock.TimedWaits() == 0)
            std::this_thread::yield();
        clock.Advance(1000);
        stopper.join();
    }
    EXPECT_EQ(stopped, ASE_OK);
    // The object goes while its thread is still with the host.
    asio.reset();
    // Taken after the object is gone and before the thread is let go, so a report sent by the
    // freed thread would show as a larger count.
    const size_t requests = world.filters.Log().size();
    EXPECT_EQ(BrevikASIO::AudioThreads(), 1);

    host.Release();
    // Stop has given up on this thread and the object is gone, so its end can only be watched
    // through the counter. The limit keeps a thread that does not end from hanging the test.
    for (auto until = std::chrono::steady_clock::now() + kHangBound;
         BrevikASIO::AudioThreads() != 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    EXPECT_EQ(BrevikASIO::AudioThreads(), 0);
    EXPECT_EQ(world.filters.Log().size(), requests) << "the thread left without a report";
    EXPECT_EQ(host.Switches().size(), 1u);
}

TEST(Streaming, AStopWhileTheDriverHoldsTheThreadWaitsForItsEndAndNoSwitchFollows)
{
    FakeWorld world;
    world.Add(1);
    TestHost host;
    Initialised asio(world);
    // The count to return to, read before streaming adds its own thread.
    const LONG threadsBefore = BrevikASIO::AudioThreads();
    ASSERT_TRUE(StartStreaming(asio, host));
    // On its way to the host's callback, the thread asks the driver for its position; the driver
    // is slow, not the host.
    world.filters.HoldNext(asio_transport::kSamplePosition);
    ASSERT_TRUE(world.filters.SignalHalf(PathOf(1), 1));
    ASSERT_TRUE(world.filters.AwaitHeld());

    ASIOError stopped = ASE_NotPresent;
    LONG threadsAtStop = -1;
    {
        win32::ManualClock clock;
        // The thread count is read right after stop returns, on the same thread, because a later
        // look could miss that stop came back too early.
        std::thread stopper([&] {
            stopped = asio->stop();
            threadsAtStop = BrevikASIO::AudioThreads();
        });
        while (clock.TimedWaits() == 0)
            std::this_thread::yield();
        // Longer than stop waits for a thread the host holds.
        clock.Advance(1000);
        // Let go only after the clock has moved on, so that stop has outlasted its limit for the
        // host while the driver still holds the thread. The other way round the thread could end
        // in time and the test would show nothing.
        world.filters.LetHeldGo();
        stopper.join();
    }
    EXPECT_EQ(stopped, ASE_OK);
    EXPECT_EQ(threadsAtStop, threadsBefore) << "stop returned before its thread ended";
    EXPECT_TRUE(host.Switches().empty()) << "a switch reached the host after stop";
}

TEST(Streaming, DisposingWhileRunningStopsThenUnmapsThenFrees)
{
    FakeWorld world;
    world.Add(1);
    TestHost host;
    Initialised asio(world);
    auto infos = InfosFor({{true, 0}, {false, 0}});
    const size_t regions = win32::VirtualRegionCount();
    ASSERT_EQ(asio->createBuffers(infos.data(), 2, 32, &host.callbacks), ASE_OK);
    ASSERT_EQ(asio->start(), ASE_OK);
    // Leaves the requests of disposeBuffers alone in the log.
    world.filters.ClearLog();
    EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
    std::vector<ULONG> ids;
    for (const Request& r : world.filters.Log())
        ids.push_back(r.id);
    // The device must be stopped and its events taken back before the buffers are unmapped. The
    // memory is freed last, as the driver may use it until then.
    EXPECT_EQ(ids, (std::vector<ULONG>{at::kStop, at::kReleaseEvents, at::kUnmapInput, at::kUnmapOutput}));
    EXPECT_EQ(BrevikASIO::AudioThreads(), 0);
    EXPECT_EQ(win32::VirtualRegionCount(), regions);
}
} // namespace
