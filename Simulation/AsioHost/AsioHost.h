// An ASIO host on the simulated machine: a process that creates the driver through COM, as hosts
// do with the class id of the package, and drives it in the published order, recording every
// call's answer and every callback the driver makes.
#pragma once

#include "Platform/Asio/Asio.h"
#include "Platform/Kernel/Process.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim
{
// What the installer writes for the ASIO driver: this build's Asiolink as the server of the
// package class in the registry view of `bitness`.
void InstallAsiolink(platform::Bitness bitness = platform::Bitness::Bits64);
void UninstallAsiolink(platform::Bitness bitness = platform::Bitness::Bits64);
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
};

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
    // for `milliseconds` of wall time; stop and disposeBuffers.
    LoopbackReport RunLoopback(ULONG frames, DWORD milliseconds);

    std::string DriverName();
    std::string ErrorMessage();
    // Releases the driver and lets COM unload what nothing uses any more.
    void Unload();

    std::vector<AsioCallback> Callbacks() const;
    // The answer to kAsioSupportsTimeInfo and to kAsioBufferSizeChange.
    void AnswerTimeInfo(bool yes) { mTimeInfo = yes; }

private:
    static void OnBufferSwitch(LONG index, ASIOBool direct);
    static void OnSampleRateDidChange(ASIOSampleRate rate);
    static LONG OnMessage(LONG selector, LONG value, void* message, double* opt);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, LONG index, ASIOBool direct);
    void Record(const AsioCallback& callback);
    void LoopbackSwitch(LONG index);
    void WriteCounter(LONG index);

    platform::Process& mProcess;
    IASIO* mDriver = nullptr;
    ASIOCallbacks mCallbacks{};
    std::vector<ASIOBufferInfo> mBuffers;
    bool mTimeInfo = true;
    mutable std::mutex mLock; // guards mRecorded: callbacks come on the driver's threads
    std::vector<AsioCallback> mRecorded;
    // A loopback run's state: the buffer-switch thread's alone while the stream runs, the host's
    // before the start and after the stop.
    std::atomic<bool> mLoopback{false};
    ULONG mFrames = 0;
    std::uint64_t mWritten = 0;
    std::uint32_t mLastHeard = 0;
    LoopbackReport mReport;
    bool mTripSeen = false;
};
} // namespace sim
