// The driver side of one ASIO host, embedded in every control filter handle: the host's double
// buffers locked and mapped, the two half events, the block-by-block bookkeeping that the
// engine drives, the status bits through which the driver asks the host to reset or to change
// its buffer size, and the buffer-size rules.
//
// Requests of one handle run one at a time (Enter/Leave around every item). The engine's
// calls arrive at DISPATCH_LEVEL: OnBlockDone with the connection's lock held, which is also
// the lock the handle's own requests take before they touch what OnBlockDone uses.
#pragma once

#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Device/Streaming/Ks/StreamingCore.h"

#include "Platform/Kernel/IoRequest.h"
#include "Platform/Kernel/Mdl.h"
#include "Platform/Kernel/ObjectManager.h"

class AVStreamDevice;
class DeviceProfile;

class AsioClient final : public core::AsioConnectionOwner
{
public:
    static constexpr ULONG kInitialBufferSize = 512;
    static constexpr ULONG kInitialRate = 44100;
    // Driver-wide: the buffer size a handle without buffers last set, and the rate a client last
    // set through the device-control set.
    static ULONG DriverBufferSize();
    static ULONG DriverRate();
    // Back to the initial values, as a fresh load of the driver has them.
    static void ResetDriverValues();

    explicit AsioClient(AVStreamDevice* device);
    // Completes waiting requests, stops, unmaps and releases what the handle left behind.
    ~AsioClient();
    AsioClient(const AsioClient&) = delete;
    AsioClient& operator=(const AsioClient&) = delete;

    // PASSIVE_LEVEL: brackets every request of the handle.
    void Enter();
    void Leave();

    // ---- Requests (inside Enter/Leave) -------------------------------------------------------
    NTSTATUS MapBuffers(PIRP irp, bool input, const void* table, ULONG length);
    NTSTATUS UnmapBuffers(PIRP irp, bool input);
    NTSTATUS SetEvents(PIRP irp, const void* pair);
    NTSTATUS ReleaseEvents(PIRP irp);
    // The half the host has written: 0 or 1 while the host holds it, else the half after the last
    // released (the only rule once the host has named a half it does not hold).
    NTSTATUS HalfDone(ULONG half);
    NTSTATUS Start();
    NTSTATUS Stop();
    ULONG TakeStatusBits();
    NTSTATUS QueueWait(PIRP irp);
    void ReleaseOneWait();
    void GetSamplePosition(control::SamplePositionRecord* record);
    bool IsConnectionActive();
    NTSTATUS CanSampleRate(ULONG rate);
    NTSTATUS GetBufferSizeRecord(control::BufferSizeRecord* record);
    ULONG GetBufferSize();
    NTSTATUS SetBufferSize(ULONG frames);
    void SetClientMode() { mClientMode = 1; }
    ULONG NearestValidBufferSize(ULONG frames);
    bool IsBufferSizeValid(ULONG frames);
    // The rate was set through this handle: the driver-wide rate, and the buffer size checked
    // against it again.
    void OnSampleRateSet(ULONG rate);

    // ---- From other handles and the device, up to DISPATCH_LEVEL ------------------------------
    // A rate set through another handle; this handle checks its buffer size at its next request.
    void NoteSampleRate();
    void OrStatusBits(ULONG bits);
    bool IsStreaming() const;

    // ---- The engine ----------------------------------------------------------------------------
    void OnBlockDone(core::AsioStreamConnection* connection) override;
    void OnClientConfigurationChanged(core::AsioStreamConnection* connection, ULONG configurationId) override;
    void OnFlags(core::AsioStreamConnection* connection, ULONG flags) override;

    // For tests: what the handle holds.
    ULONG HalfFrames() const { return mHalfFrames; }
    ULONG BlocksPerHalf() const { return mBlocksPerHalf; }
    bool HasConnection() const { return mConnection != nullptr; }
    PVOID MappedAddress(bool input, ULONG half, ULONG channel) const
    {
        return input ? mInputAddress[half][channel] : mOutputAddress[half][channel];
    }

private:
    static constexpr ULONG kReadyInput = 1, kReadyOutput = 2, kReadyEvents = 4;
    static constexpr ULONG kAheadReports = 3;
    enum HalfState : ULONG
    {
        kFilling = 0,
        kSignalled = 1,
        kReleased = 2,
    };

    DeviceProfile* Profile();
    core::AudioStreamManager* Manager();
    bool StartedAndReady();
    void RaiseChangeEvent();
    // The host's start clears the status bits; the driver's own restarts keep them.
    enum StatusOnStart
    {
        kClearStatusBits,
        kKeepStatusBits,
    };
    NTSTATUS StartLocked(StatusOnStart status);
    void Deactivate();
    void Unmap(bool input);
    void ReleaseEventObjects();
    void ComputeBlocksPerHalf();
    // Blocks per half from the buffer size, and the connection's block size to match them.
    // The connection must be inactive when the size changes.
    NTSTATUS ApplyBlockLayout();
    void ComputeInputBlocks();
    void ComputeOutputBlocks();
    // The block due in the output's place, played, or lost (its place silent and the host told);
    // false when it waits for the host.
    bool TakeOutputBlock(core::AsioStreamConnection* connection);
    void SilenceInputHalf(ULONG half);
    // At a report of a client without half events, under the connection's lock: moves its halves
    // a whole half when they have left the step of the device the host follows. True when it did,
    // and audio was lost.
    bool KeepInStep(ULONG half);
    // The steps of MapBuffers: the caller's table in the 64-bit layout, then its buffers locked
    // and mapped, all or none.
    bool ReadBufferTable(PIRP irp, const void* data, ULONG length, control::AsioBufferTable* table);
    NTSTATUS LockBuffers(bool input, const control::AsioBufferTable& table);
    // The streamer's configuration and the current rate index of that same configuration.
    bool ReadRateConfiguration(core::AudioConfiguration* configuration, LONG* rateIndex);

    // Locks, taken in this order: the request lock (a handle's requests one at a time), then
    // the connection's lock (held by the engine around OnBlockDone). The wait lock belongs to
    // the wait queue alone and is never held with another. Values shared with the engine
    // outside both locks are changed by interlocked calls only.
    AVStreamDevice* mDevice;
    KMUTEX mRequestLock;
    // Request lock.
    ULONG mReadyFlags = 0;
    core::AsioStreamConnection* mConnection = nullptr;
    PFILE_OBJECT mOwnerFile = nullptr;
    UCHAR mClientMode = 0;
    PMDL mInputMdl[control::kAsioBuffers] = {};
    PMDL mOutputMdl[control::kAsioBuffers] = {};
    PVOID mOutputAddress[2][control::kAsioChannels] = {};
    PVOID mInputAddress[2][control::kAsioChannels] = {};
    ULONG mHalfFrames = 0;
    ULONG mBufferSize = 0;
    ULONG mHalfDoneToggle = 1;
    bool mPeerNamesHalves = true;
    // Request lock, and the engine while it reports a configuration change.
    core::AudioConfiguration mConfiguration{};
    // Connection lock: what the engine's blocks use. A request changes them only while it also
    // holds the request lock, or while the connection is inactive.
    HANDLE mEventHandle[2] = {};
    PKEVENT mEvent[2] = {};
    ULONG mInputHalf = 0;
    ULONG mOutputHalf = 0;
    ULONG mOutputHalfReady[2] = {};
    bool mOutputHalfLost = false; // the rest of the output's half is lost
    ULONG mInputHalfState[2] = {kReleased, kReleased};
    ULONG mHalvesCompleted = 0;
    ULONG mInputHalfTurn[2] = {}; // the count of completed halves when each last completed
    PVOID mInputBlock[control::kAsioChannels] = {};
    PVOID mOutputBlock[control::kAsioChannels] = {};
    ULONG mBlocksPerHalf = 1;
    ULONG mInputBlockIndex = 0;
    ULONG mOutputBlockIndex = 0;
    ULONG mMissedOutputBlocks = 0;
    bool mFirstBlock = false;
    // Consecutive reports in turn that found the next half full and audio lost since the one
    // before, and when the last report came.
    ULONG mAheadReports = 0;
    ULONGLONG mLastReportAt = 0;
    // Wait lock.
    LIST_ENTRY mWaitQueue;
    KSPIN_LOCK mWaitLock;
    // Interlocked.
    volatile LONG mStatusBits = 0;
    volatile LONG64 mSamplePosition = 0;
    volatile LONG mResetPending = 0;
    volatile LONG mPlacedAgain = 0;
    volatile LONG mStreaming = 0;
    volatile LONG mRateNoted = 0;
    volatile LONG mLostSinceReport = 0; // the engine lost audio of this client since the last report
};
