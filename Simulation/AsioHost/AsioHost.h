// An ASIO host on the simulated machine: a process that creates the driver through COM, as hosts
// do with the class id of the package, and drives it in the published order, recording every
// call's answer and every callback the driver makes.
#pragma once

#include "Platform/Asio/Asio.h"
#include "Platform/Kernel/Process.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim
{
// What the installer writes for the ASIO driver: this build's Asiolink as the server of the
// package class in the registry view of `bitness`.
void InstallAsiolink(platform::Bitness bitness = platform::Bitness::Bits64);
void UninstallAsiolink(platform::Bitness bitness = platform::Bitness::Bits64);
// The loader cannot always unmap Asiolink once COM has freed it, and the module keeps what it
// looked up (the client library's path, its name) for its life: a machine booted after another
// in the same process starts from the caches of a fresh load.
void ForgetAsiolinkCaches();
// While it lives, the package's client library is a listing one that lists the given device to
// the driver, by its driver id and instance; the registry entry the installer wrote when it was
// plugged then leads the driver to its control filter.
class ListedDevice
{
public:
    ListedDevice(const std::uint8_t (&deviceId)[16], const std::uint8_t (&instance)[16]);
    ~ListedDevice();
    ListedDevice(const ListedDevice&) = delete;
    ListedDevice& operator=(const ListedDevice&) = delete;
    bool IsListed() const { return mList != nullptr; }

private:
    void* mLibrary = nullptr;
    void (*mList)(const void* devices, int count) = nullptr;
};

struct AsioCall
{
    std::string name;
    LONG result;
};

struct AsioCallback
{
    enum class Kind
    {
        BufferSwitch,
        SampleRateDidChange,
        Message,
        BufferSwitchTimeInfo,
    };
    Kind kind;
    LONG index = 0;      // buffer index of a switch
    LONG selector = 0;   // of a message
    LONG value = 0;      // of a message
    double rate = 0;     // of a rate change
    ASIOBool direct = 0; // of a switch
};

// One reset of a loopback run, as hosts make it when the driver asks: the message heard, then
// the size and rate the host read back and streamed with.
struct HostReset
{
    LONG selector = 0;
    LONG value = 0;
    LONG size = 0;
    double rate = 0;
    bool restarted = false;
    // The run's switches when the message came.
    std::uint64_t switchesBefore = 0;
};

// A stretch of the machine's clock (100 ns units) in which the host had no callback for more than
// three halves, and the halves that would have come meanwhile.
struct SilentStretch
{
    LONGLONG from = 0;
    LONGLONG to = 0;
    std::uint64_t halves = 0;
};

// A switch whose looped-back frames did not go on from the one before: when, and the first frame
// out of turn (its place in the half, the frame that was due, the frame heard, 0 for silence).
struct DamagedSwitch
{
    LONGLONG at = 0;
    // The longest time between two callbacks in the 20 ms before it.
    LONGLONG longestGapBefore = 0;
    ULONG place = 0;
    std::uint32_t due = 0;
    std::uint32_t heard = 0;
};

// What a loopback run through the driver saw: the host writes a frame counter on every output
// and reads it back on input 1, cabled from output 1.
struct LoopbackReport
{
    bool ok = false;
    LONG inputLatency = 0;
    LONG outputLatency = 0;
    std::uint64_t switches = 0;
    // Switches whose input did not go on from where the one before left off.
    std::uint64_t missedHalves = 0;
    // Frames from a counter value written to its coming back, counted from the first switch, up
    // to the first missed half.
    std::int64_t shortestTrip = 0;
    std::int64_t longestTrip = 0;
    // In the order the driver asked for them; the trips are those of the first stream.
    std::vector<HostReset> resets;
    // When, on the machine's clock: the stretches without a callback, the switches whose input
    // did not go on from the one before, and the driver's requests (resync, reset, buffer size).
    LONGLONG startedAt = 0; // the first stream's start
    std::vector<SilentStretch> stretches;
    std::vector<DamagedSwitch> damaged;
    std::vector<LONGLONG> requestsAt;
};

// Something a loopback run heard or did, told as it happens: a message from the driver (the
// questions it asks while buffers are made are not news), a rate change, the stream made again
// after a message, the sample position taken again after a resync request, or the halves missed
// within one second of the machine's clock.
struct HostNews
{
    enum class Kind
    {
        Message,
        SampleRateChanged,
        Restarted,
        Resynced,
        MissedHalves,
    };
    Kind kind = Kind::Message;
    LONG selector = 0;       // of a message, and of the message a restart answers
    LONG value = 0;          // of a message
    double rate = 0;         // the new rate, or the rate streamed with after a restart
    LONG size = 0;           // the buffer size streamed with after a restart
    bool restarted = false;  // false: the run could not stream again and ends
    std::uint64_t count = 0; // halves missed since the last such news; the position resynced to
    DWORD at = 0;            // the machine's tick count when it was told
};
// Called on the loopback run's own thread, never in a driver's callback.
using HostNewsSink = std::function<void(const HostNews&)>;
// A line for a person: "the host heard kAsioBufferSizeChange (112)", "...missed 3 halves".
std::string DescribeHostNews(const HostNews& news);

class AsioHost
{
public:
    explicit AsioHost(platform::Process& process);
    ~AsioHost();
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    // CoCreateInstance of the package class asking for the package's interface.
    HRESULT Load();
    IASIO* Driver() const { return mDriver; }

    // init, name, version, channels, buffer size, createBuffers of every channel at the preferred
    // size, start, `switches` buffer switches, stop, disposeBuffers; the run ends at the first
    // call that fails. Each call is recorded with its answer.
    std::vector<AsioCall> RunPublishedOrder(int switches);

    // init, createBuffers of inputs 1-2 and outputs 1-4 at `frames`, start; the counter streamed
    // for `milliseconds` of the machine's time; stop and disposeBuffers. Asked for a new buffer
    // size, the host stops, disposes, makes its buffers at that size and starts again; asked to
    // reset, it also releases the driver and creates and initialises it anew, then streams at the
    // preferred size and the rate it reads. Asked to resync, it keeps streaming and reads the
    // driver's sample position again. It ends early once `stop` (when given) is set. What
    // it hears goes to `news` (when given) as it hears it, the halves it missed once a second.
    LoopbackReport RunLoopback(ULONG frames, DWORD milliseconds, const std::atomic<bool>* stop = nullptr,
                               const HostNewsSink& news = {});

    std::string DriverName();
    std::string ErrorMessage();
    // Releases the driver and lets COM unload what nothing uses any more.
    void Unload();

    std::vector<AsioCallback> Callbacks() const;
    // While a loopback run streams, from any thread: the streams it started so far, and the
    // buffer switches of the last one.
    unsigned LoopbackStarts() const { return mLoopbackStarts.load(); }
    std::uint64_t LoopbackStreamSwitches() const { return mLoopbackStreamSwitches.load(); }
    // The answer to kAsioSupportsTimeInfo and to kAsioBufferSizeChange.
    void AnswerTimeInfo(bool yes) { mTimeInfo = yes; }

private:
    static void OnBufferSwitch(LONG index, ASIOBool direct);
    static void OnSampleRateDidChange(ASIOSampleRate rate);
    static LONG OnMessage(LONG selector, LONG value, void* message, double* opt);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, LONG index, ASIOBool direct);
    void Record(const AsioCallback& callback);
    void LoopbackSwitch(LONG index);
    LONGLONG LongestGapBefore(LONGLONG now) const;
    void WriteCounter(LONG index);
    bool StartLoopback(ULONG frames);
    bool ResetLoopback(LONG selector, LONG value);
    // Tells what was recorded since the last call, and the halves missed when a second has
    // passed since they were last told (or at once when `last`).
    void TellNews(const HostNewsSink& news, bool last);
    // The answer to a resync request, on the loopback run's thread.
    void Resync(const HostNewsSink& news);

    platform::Process& mProcess;
    IASIO* mDriver = nullptr;
    ASIOCallbacks mCallbacks{};
    std::vector<ASIOBufferInfo> mBuffers;
    bool mTimeInfo = true;
    mutable std::mutex mLock; // guards mRecorded and mReport.requestsAt: callbacks come on the driver's threads
    std::vector<AsioCallback> mRecorded;
    // A loopback run's state: the buffer-switch thread's alone while the stream runs, the host's
    // before the start and after the stop.
    std::atomic<bool> mLoopback{false};
    // What the driver asked for while a loopback run streams, taken by the run's own thread:
    // kAsioResetRequest outranks kAsioBufferSizeChange, whose value comes with it.
    std::atomic<LONG> mAsked{0};
    std::atomic<LONG> mAskedValue{0};
    std::atomic<bool> mResyncAsked{false};
    ULONG mFrames = 0;
    std::uint64_t mStreamSwitches = 0;
    std::atomic<unsigned> mLoopbackStarts{0};
    std::atomic<std::uint64_t> mLoopbackStreamSwitches{0};
    // The run's missed halves, for its own thread to read while the stream runs.
    std::atomic<std::uint64_t> mMissedSoFar{0};
    // The news a loopback run told so far: the recorded callbacks and the missed halves, and when.
    std::size_t mNewsTold = 0;
    std::uint64_t mMissedTold = 0;
    DWORD mMissedToldAt = 0;
    std::uint64_t mWritten = 0;
    std::uint32_t mLastHeard = 0;
    std::uint32_t mStreamStart = 0; // the counter's value before the stream's first frame
    LONGLONG mLastSwitchAt = 0;     // the stream's last callback, 0 before its first
    // The times of the stream's latest callbacks, the newest at mRecentSwitch - 1.
    std::array<LONGLONG, 256> mRecentSwitches{};
    std::size_t mRecentSwitch = 0;
    LONGLONG mSampleRate = 44100;   // the stream's
    LoopbackReport mReport;
    bool mTripSeen = false;
};
} // namespace sim
