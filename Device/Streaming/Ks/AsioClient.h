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
    NTSTATUS HalfDone();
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
    NTSTATUS StartLocked();
    void Deactivate();
    void Unmap(bool input);
    void ReleaseEventObjects();
    void ComputeBlocksPerHalf();
    void ComputeInputBlocks();
    void ComputeOutputBlocks();
    void PlayOutputBlock();
    // The streamer's configuration and the current rate index of that same configuration.
    bool ReadRateConfiguration(core::AudioConfiguration* configuration, LONG* rateIndex);

    AVStreamDevice* mDevice;
    KMUTEX mRequestLock;
    ULONG mInputHalf = 0;
    ULONG mOutputHalf = 0;
    ULONG mReadyFlags = 0;
    core::AsioStreamConnection* mConnection = nullptr;
    PFILE_OBJECT mOwnerFile = nullptr;
    UCHAR mClientMode = 0;
    PMDL mInputMdl[control::kAsioBuffers] = {};
    PMDL mOutputMdl[control::kAsioBuffers] = {};
    ULONG mHalfFrames = 0;
    HANDLE mEventHandle[2] = {};
    PKEVENT mEvent[2] = {};
    ULONG mOutputHalfReady[2] = {};
    ULONG mInputHalfState[2] = {kReleased, kReleased};
    volatile LONG mStatusBits = 0;
    volatile LONG64 mSamplePosition = 0;
    bool mResetPending = false;
    LIST_ENTRY mWaitQueue;
    KSPIN_LOCK mWaitLock;
    PVOID mOutputAddress[2][control::kAsioChannels] = {};
    PVOID mInputAddress[2][control::kAsioChannels] = {};
    core::AudioConfiguration mConfiguration{};
    ULONG mBufferSize = 0;
    PVOID mInputBlock[control::kAsioChannels] = {};
    PVOID mOutputBlock[control::kAsioChannels] = {};
    ULONG mBlocksPerHalf = 1;
    ULONG mInputBlockIndex = 0;
    ULONG mOutputBlockIndex = 0;
    ULONG mMissedOutputBlocks = 0;
    bool mFirstBlock = false;
    ULONG mHalfDoneToggle = 1;
    volatile LONG mStreaming = 0;
    volatile LONG mRateNoted = 0;
};
