// The ASIO driver object: up to four devices joined into one, each reached through its own slot.
// Discovery runs when the object is made; init, the driver's name, version and error text answer
// from what it found. Every entry point of IASIO keeps exceptions from reaching the host.
#pragma once

#include "Device/ASIO/Common/AsiolinkPlatform.h"
#include "Device/ASIO/Common/ComServer.h"
#include "Device/ASIO/Common/DeviceSlot.h"
#include "Device/ASIO/Common/WorkerQueue.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/Asio/Asio.h"
#include "Platform/Win32/Synchronization.h"

#include <atomic>
#include <memory>

namespace asiolink
{
// The package's one GUID: the class, the interface hosts ask for, the registry key.
constexpr CLSID kPackageClsid{0xcbd765d0, 0x3e45, 0x4fce, {0x80, 0x7f, 0x20, 0x7e, 0x98, 0x00, 0x55, 0xd5}};

constexpr ULONG kSlotCount = 4;
constexpr ULONG kMapEntries = 128;
constexpr DWORD kErrorTextBytes = 128;

class HostGate;

struct ChannelMapEntry
{
    ULONG slot;
    ULONG device;
    ULONG channel;
};

class BrevikASIO final : public IASIO, public CUnknown
{
public:
    // The class factory's creation routine: the object on the system's platform. It never fails
    // for want of devices; init reports that.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    BrevikASIO(IUnknown* outer, const Environment& environment);
    ~BrevikASIO() override;

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    LONG getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(LONG* numInputChannels, LONG* numOutputChannels) override;
    ASIOError getLatencies(LONG* inputLatency, LONG* outputLatency) override;
    ASIOError getBufferSize(LONG* minSize, LONG* maxSize, LONG* preferredSize, LONG* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, LONG* numSources) override;
    ASIOError setClockSource(LONG reference) override;
    ASIOError getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(LONG selector, void* opt) override;
    ASIOError outputReady() override;

    // What discovery found, for the tests and the other parts of the driver.
    bool IsInitialised() const { return mInitialised != 0; }
    ULONG DeviceCount() const { return mDeviceCount; }
    ULONG MasterIndex() const { return mMaster; }
    ULONG CommonBufferSize() const { return mCommonBufferSize; }
    ULONG TotalInputs() const { return mTotalInputs; }
    ULONG TotalOutputs() const { return mTotalOutputs; }
    const ChannelMapEntry& InputMap(ULONG channel) const { return mInputMap[channel]; }
    const ChannelMapEntry& OutputMap(ULONG channel) const { return mOutputMap[channel]; }
    DeviceSlot& Slot(ULONG index) { return mSlots[index]; }
    double CurrentSampleRate() const { return mSampleRate.load(std::memory_order_acquire); }
    // The change bits the next time-info callback carries.
    ULONG TimeInfoFlags() const { return mTimeInfoFlags.load(std::memory_order_acquire); }

    // Closes the object's device connections; safe to call more than once and from any thread.
    void ReleaseNotification();

    // Direct monitoring, written to the devices through the client library; each answers
    // ASE_SUCCESS. Enable writes only a change, routing always writes, and the levels go to the
    // device of the ASIO input channel only.
    ASIOError SetMonitorEnable(bool on);
    ASIOError SetMonitorRouting(bool on);
    ASIOError SetMonitorLevels(double leftDb, double rightDb, LONG channel);

    // The buffer-switch threads of the module now alive, those of objects gone included.
    static LONG AudioThreads();

private:
    bool DiscoverDevices();
    ULONG EnumerateDevices();
    bool GetDeviceDescription(ULONG slot);
    bool GetDriverVersionRecord(ULONG slot, control::DriverVersionRecord* record);
    bool ReadMasterRate(double* rate);
    void BuildChannelMaps();
    // Whether the master's control filter is still open: the master's queries need it.
    bool MasterPresent() const { return mSlots[mMaster].IsOpen(); }
    bool StartDevice(ULONG slot);
    bool StopDevice(ULONG slot);
    // Every device in use streams. Only the master has half events; the others follow the host's
    // reports of finished halves. The master starts last, so that in each bus frame the others'
    // halves are complete by the time its event hands them to the host; the master's answer is the
    // result, and when it refuses the others are stopped again.
    bool StartDevices();
    void StopDevices();
    bool IsActive(LONG channel, bool input) const;
    void SetUpNotification();
    // Waits for the notification thread, unless called on it, and closes its handle: a bounded time
    // while the host has it in the reset message behind `gate`.
    void EndNotificationThread(HANDLE thread, HostGate* gate);

    // Streaming: the host's double buffers, the half events and the buffer-switch thread.
    struct SwitchRun;
    class StreamHold
    {
    public:
        explicit StreamHold(CRITICAL_SECTION& lock) : mHeld(lock) { EnterCriticalSection(&mHeld); }
        ~StreamHold() { LeaveCriticalSection(&mHeld); }
        StreamHold(const StreamHold&) = delete;
        StreamHold& operator=(const StreamHold&) = delete;

    private:
        CRITICAL_SECTION& mHeld;
    };
    void ReleaseBuffers();
    void SendBufferTables();
    bool ReleaseDeviceEvents(ULONG slot);
    void ReportHalfDone(LONG index);
    void SwitchLoop(SwitchRun& run);
    // At a switch, `position` the one the host would be told: false when the driver's position
    // shows no half passed untaken; true when some did, `position` then put where the driver is.
    bool HalvesLost(ULONG halfFrames, ULONGLONG* position);
    // Ends the buffer-switch thread, waiting for it a bounded time; false when it was still in
    // the host's callback when the time ran out, and is left to end by itself.
    bool EndSwitchThread();
    static DWORD BufferSwitchThreadProc(LPVOID run);

    ASIOError InputMonitor(const ASIOInputMonitor* monitor);

    struct NotificationShare;
    static DWORD NotificationThreadProc(LPVOID share);
    // The client library's report of a device's attached state, on the library's thread: a device
    // that comes back to a slot not in use is reopened, and the host asked to reset.
    static void OnDeviceParams(void* context, const DeviceId& device, bool attached);

    Environment mEnvironment;

    ULONG mCommonBufferSize = 0;
    ASIOCallbacks* mCallbacks = nullptr;
    ULONG mDeviceCount = 0;
    DeviceSlot mSlots[kSlotCount];
    ULONG mTotalInputs = 0;
    ULONG mTotalOutputs = 0;
    ULONG mMaster = 0;
    // Made by the constructor, taken away by the first closing, under mLock.
    std::atomic<HANDLE> mNotificationThread{nullptr};
    DWORD mNotificationThreadId = 0;
    // The notification thread's handle when that thread closed the notification itself: it still
    // runs, and holds the event, until the destructor has waited for it.
    HANDLE mSelfClosedNotificationThread = nullptr;
    std::shared_ptr<NotificationShare> mNotification;
    ChannelMapEntry mInputMap[kMapEntries] = {};
    ChannelMapEntry mOutputMap[kMapEntries] = {};
    // Written by the host's threads, read by the buffer-switch thread at every switch.
    std::atomic<double> mSampleRate{0};
    // Serialises closing with itself and with the client library's callbacks.
    CRITICAL_SECTION mLock{};
    // Held by createBuffers, start, stop and the release of the buffers: the host's threads and
    // the notification thread, which stops a stream whose device went away, may run them at once.
    // Taken before mLock, never under it.
    CRITICAL_SECTION mStreamLock{};
    control::ClockSourceList mClockSources{};
    LONG mInitialised = 0;
    WorkerQueue mWorkers;
    ULONG mHostBufferSize = 0;
    std::atomic<bool> mHostInitialised{false};
    // Set once the master has been started; the buffer-switch thread calls the host only while set.
    std::atomic<bool> mRunning{false};
    // Set by the host's threads, read and cleared by the buffer-switch thread.
    std::atomic<ULONG> mTimeInfoFlags{0};
    // The position and system time of the last buffer switch, 0 until the first one; written by
    // the buffer-switch thread, read by the host's.
    std::atomic<ULONGLONG> mRunningPosition{0};
    std::atomic<ULONGLONG> mSystemTimeNs{0};
    // Both halves of one channel's buffer in one block, by direction (0 inputs, 1 outputs) and by
    // position in the active list. Touched only by the host's threads.
    void* mBlocks[2][kMapEntries] = {};
    // The running stream's thread and events, made by start and taken back by stop; host's
    // threads only. The thread shares mRun and leaves by its exit flag.
    std::shared_ptr<SwitchRun> mRun;
    HANDLE mSwitchThread = nullptr;
    // The buffer index last handed to the host, and the status bits last reported: both the
    // buffer-switch thread and outputReady report halves.
    std::atomic<LONG> mLastBufferIndex{0};
    std::atomic<ULONG> mLastStatus{0};
    // The driver's status bits told of audio lost: set by whichever thread reported the half,
    // taken by the buffer-switch thread.
    std::atomic<bool> mAudioLost{false};
    // Set by the host's first outputReady, for the object's life.
    std::atomic<bool> mUsesOutputReady{false};
    // The channels the host made buffers for, by direction, in the host's order.
    LONG mActiveInputs[kMapEntries] = {};
    LONG mActiveOutputs[kMapEntries] = {};
    ULONG mActiveInputCount = 0;
    ULONG mActiveOutputCount = 0;
    bool mTimeInfo = false;
    // The values last written to the devices' monitor enable and routing; the host's thread,
    // discovery and the destructor only.
    bool mMonitorEnabled = false;
    bool mMonitorRouted = false;
    char mErrorText[kErrorTextBytes] = {};
    std::atomic<LONG> mClosing{0};
};

// Tests only: empties the module-wide caches (the driver's name, the client library's and the
// control panel's paths) as a fresh load of the module has them. C-named, so that tests reaching
// the module only by its file, as hosts do, find it too.
extern "C" __attribute__((visibility("default"))) void ResetAsiolinkCachesForTests();
// Its part for the control panel's path, which the panel's own file keeps.
void ForgetControlPanelCommandForTests();
} // namespace asiolink
