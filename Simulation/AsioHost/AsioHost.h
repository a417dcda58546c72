// An ASIO host on the simulated machine: a process that creates the driver through COM, as hosts
// do with the class id of the package, and drives it in the published order, recording every
// call's answer and every callback the driver makes.
#pragma once

#include "Platform/Asio/Asio.h"
#include "Platform/Kernel/Process.h"

#include <mutex>
#include <string>
#include <vector>

namespace sim
{
// What the installer writes for the ASIO driver: this build's Asiolink as the server of the
// package class in the registry view of `bitness`.
void InstallAsiolink(platform::Bitness bitness = platform::Bitness::Bits64);
void UninstallAsiolink(platform::Bitness bitness = platform::Bitness::Bits64);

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

    platform::Process& mProcess;
    IASIO* mDriver = nullptr;
    ASIOCallbacks mCallbacks{};
    std::vector<ASIOBufferInfo> mBuffers;
    bool mTimeInfo = true;
    mutable std::mutex mLock; // guards mRecorded: callbacks come on the driver's threads
    std::vector<AsioCallback> mRecorded;
};
} // namespace sim
