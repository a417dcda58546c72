#include "Device/Streaming/Ks/AsioClient.h"

#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/DeviceProfile.h"
#include "Device/Streaming/Ks/Driver.h"

#include <algorithm>
#include <cstring>

using namespace control;
using namespace control::asio_transport;

namespace
{
volatile LONG gBufferSize = AsioClient::kInitialBufferSize;
volatile LONG gRate = AsioClient::kInitialRate;

constexpr ULONG kConfigurationReadTries = 8;
// The largest half a table may give when the configuration names no maximum.
constexpr ULONG kDefaultMaxHalfFrames = 4096;
// The configuration id a client holds before its first configuration.
constexpr ULONG kNoConfiguration = 0xFFFFFFFF;
// Wakes the host's thread waiting on a half event at once.
constexpr KPRIORITY kHalfEventBoost = 8;
} // namespace

ULONG AsioClient::DriverBufferSize()
{
    return static_cast<ULONG>(InterlockedCompareExchange(&gBufferSize, 0, 0));
}

ULONG AsioClient::DriverRate()
{
    return static_cast<ULONG>(InterlockedCompareExchange(&gRate, 0, 0));
}

void AsioClient::ResetDriverValues()
{
    InterlockedExchange(&gBufferSize, kInitialBufferSize);
    InterlockedExchange(&gRate, kInitialRate);
}

AsioClient::AsioClient(AVStreamDevice* device) : mDevice(device)
{
    KeInitializeMutex(&mRequestLock, 0);
    KeInitializeSpinLock(&mWaitLock);
    InitializeListHead(&mWaitQueue);
    mConfiguration.configurationId = kNoConfiguration;
}

AsioClient::~AsioClient()
{
    while (PIRP irp =
               KsRemoveIrpFromCancelableQueue(&mWaitQueue, &mWaitLock, KsListEntryHead, KsAcquireAndRemove))
    {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    // The device may have left Started: the connection is deactivated whatever its state, as
    // the engine must be done with the buffers before they are unlocked.
    Deactivate();
    RaiseChangeEvent();
    Unmap(true);
    Unmap(false);
    ReleaseEventObjects();
    mOwnerFile = nullptr;
    mClientMode = 0;
}

void AsioClient::Enter()
{
    KeWaitForSingleObject(&mRequestLock, Executive, KernelMode, FALSE, nullptr);
    if (InterlockedExchange(&mRateNoted, 0))
        OnSampleRateSet(DriverRate());
}

void AsioClient::Leave()
{
    KeReleaseMutex(&mRequestLock, FALSE);
}

DeviceProfile* AsioClient::Profile()
{
    return mDevice ? mDevice->GetProfile() : nullptr;
}

core::AudioStreamManager* AsioClient::Manager()
{
    return mDevice ? mDevice->GetAudioStreamManager() : nullptr;
}

bool AsioClient::StartedAndReady()
{
    return mDevice && mDevice->GetPnpState() == Started && mDevice->IsDeviceReady();
}

void AsioClient::RaiseChangeEvent()
{
    if (mDevice)
        mDevice->GeneratePrivateEvent(PROPSETID_DeviceControl, device_control::kChangeEvent);
}

bool AsioClient::IsStreaming() const
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&mStreaming), 0, 0) != 0;
}

void AsioClient::NoteSampleRate()
{
    InterlockedExchange(&mRateNoted, 1);
}

void AsioClient::OrStatusBits(ULONG bits)
{
    InterlockedOr(&mStatusBits, static_cast<LONG>(bits));
}

ULONG AsioClient::TakeStatusBits()
{
    // One exchange: a bit the engine ORs in between a read and a clear would be lost.
    return static_cast<ULONG>(InterlockedExchange(&mStatusBits, 0));
}

// ---- Buffers --------------------------------------------------------------------------------------

NTSTATUS AsioClient::MapBuffers(PIRP irp, bool input, const void* data, ULONG length)
{
    AsioBufferTable table{};
    if (!ReadBufferTable(irp, data, length, &table))
        return STATUS_INVALID_PARAMETER;
    PMDL* mdls = input ? mInputMdl : mOutputMdl;
    for (ULONG i = 0; i < kAsioBuffers; ++i)
        if (mdls[i])
            return input ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;

    core::AudioConfiguration configuration;
    Profile()->GetStreamerConfiguration(&configuration);
    const ULONG maxFrames =
        configuration.maxBufferFrames ? configuration.maxBufferFrames : kDefaultMaxHalfFrames;
    const ULONG half = table.halfSizeBytes;
    // The half size decides how much of the caller's memory is locked and written.
    if (half == 0 || half % kAsioSampleBytes || half / kAsioSampleBytes > maxFrames)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = LockBuffers(input, table);
    if (!NT_SUCCESS(status))
        return status;

    mOwnerFile = IoGetRequestFileObject(irp);
    const ULONG frames = half / kAsioSampleBytes;
    if (mHalfFrames == 0 || frames < mHalfFrames)
        mHalfFrames = frames;
    mReadyFlags |= input ? kReadyInput : kReadyOutput;
    if ((mReadyFlags & (kReadyInput | kReadyOutput)) == (kReadyInput | kReadyOutput) && !mConnection &&
        Manager())
    {
        mConnection = Manager()->CreateAsioConnection(this);
        if (mConnection)
            OnClientConfigurationChanged(mConnection, mConfiguration.configurationId + 1);
    }
    return STATUS_SUCCESS;
}

bool AsioClient::ReadBufferTable(PIRP irp, const void* data, ULONG length, AsioBufferTable* table)
{
    const bool caller32 = IoIs32bitProcess(irp);
    // A 64-bit caller's table is 520 bytes; the item's minimum admits the 260 of a 32-bit one.
    if (length < (caller32 ? sizeof(AsioBufferTable32) : sizeof(AsioBufferTable)))
        return false;
    if (!caller32)
    {
        std::memcpy(table, data, sizeof *table);
        return true;
    }
    AsioBufferTable32 narrow;
    std::memcpy(&narrow, data, sizeof narrow);
    // Pointers of a 32-bit process reach up to 4 GB: widened without their sign.
    for (ULONG i = 0; i < kAsioBuffers; ++i)
        table->buffers[i] = narrow.buffers[i];
    table->halfSizeBytes = narrow.halfSizeBytes;
    return true;
}

NTSTATUS AsioClient::LockBuffers(bool input, const AsioBufferTable& table)
{
    PMDL* mdls = input ? mInputMdl : mOutputMdl;
    PVOID(*addresses)[kAsioChannels] = input ? mInputAddress : mOutputAddress;
    const ULONG half = table.halfSizeBytes;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < kAsioBuffers && NT_SUCCESS(status); ++i)
    {
        if (!table.buffers[i])
            continue;
        PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(table.buffers[i])), half,
                                 FALSE, FALSE, nullptr);
        if (!mdl)
        {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        status = SehGuard([&] { MmProbeAndLockPages(mdl, UserMode, IoWriteAccess); });
        if (!NT_SUCCESS(status))
        {
            IoFreeMdl(mdl);
            break;
        }
        PVOID system =
            (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
                ? mdl->MappedSystemVa
                : MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority);
        if (!system)
        {
            MmUnlockPages(mdl);
            IoFreeMdl(mdl);
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        mdls[i] = mdl;
        addresses[i % 2][i / 2] = system;
    }
    if (NT_SUCCESS(status))
        return status;
    // A table with a buffer that cannot be locked is refused whole: the host would otherwise
    // stream with channels that silently stay empty.
    for (ULONG k = 0; k < kAsioBuffers; ++k)
        if (mdls[k])
        {
            addresses[k % 2][k / 2] = nullptr;
            MmUnlockPages(mdls[k]);
            IoFreeMdl(mdls[k]);
            mdls[k] = nullptr;
        }
    return status;
}

NTSTATUS AsioClient::UnmapBuffers(PIRP irp, bool input)
{
    mOwnerFile = IoGetRequestFileObject(irp);
    Unmap(input);
    return STATUS_SUCCESS;
}

void AsioClient::Unmap(bool input)
{
    // The connection goes first: once it is destroyed the engine no longer writes to, or reads
    // from, the pages about to be unlocked.
    if (mConnection)
    {
        Deactivate();
        core::AsioStreamConnection* connection = mConnection;
        mConnection = nullptr;
        Manager()->DestroyAsioConnection(connection);
    }
    PMDL* mdls = input ? mInputMdl : mOutputMdl;
    PVOID(*addresses)[kAsioChannels] = input ? mInputAddress : mOutputAddress;
    for (ULONG i = 0; i < kAsioBuffers; ++i)
    {
        addresses[i % 2][i / 2] = nullptr;
        if (PMDL mdl = mdls[i])
        {
            mdls[i] = nullptr;
            MmUnlockPages(mdl);
            IoFreeMdl(mdl);
        }
    }
    mReadyFlags &= ~(input ? kReadyInput : kReadyOutput);
    if (!(mReadyFlags & (kReadyInput | kReadyOutput)))
        mHalfFrames = 0;
}

// ---- Events ---------------------------------------------------------------------------------------

NTSTATUS AsioClient::SetEvents(PIRP irp, const void* data)
{
    mOwnerFile = IoGetRequestFileObject(irp);
    HANDLE handles[2];
    if (IoIs32bitProcess(irp))
    {
        AsioEventPair32 pair;
        std::memcpy(&pair, data, sizeof pair);
        for (int h = 0; h < 2; ++h)
            handles[h] = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(static_cast<LONG>(pair.half[h])));
    }
    else
    {
        AsioEventPair pair;
        std::memcpy(&pair, data, sizeof pair);
        for (int h = 0; h < 2; ++h)
            handles[h] = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(pair.half[h]));
    }
    if (mEventHandle[0] || mEventHandle[1])
        return STATUS_SUCCESS;
    PKEVENT events[2] = {};
    for (int h = 0; h < 2; ++h)
    {
        PVOID object = nullptr;
        // A half whose handle cannot be referenced has no event; only what is held is recorded.
        if (handles[h] &&
            NT_SUCCESS(ObReferenceObjectByHandle(handles[h], EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                                 &object, nullptr)))
            events[h] = static_cast<PKEVENT>(object);
        else
            handles[h] = nullptr;
    }
    if (mConnection)
        mConnection->Lock();
    for (int h = 0; h < 2; ++h)
    {
        mEventHandle[h] = handles[h];
        mEvent[h] = events[h];
    }
    if (mConnection)
        mConnection->Unlock();
    mReadyFlags |= kReadyEvents;
    return STATUS_SUCCESS;
}

NTSTATUS AsioClient::ReleaseEvents(PIRP irp)
{
    mOwnerFile = IoGetRequestFileObject(irp);
    ReleaseEventObjects();
    return STATUS_SUCCESS;
}

void AsioClient::ReleaseEventObjects()
{
    PKEVENT released[2];
    // Taken from the engine under the connection's lock, so that no block is inside KeSetEvent
    // on an event dereferenced here.
    if (mConnection)
        mConnection->Lock();
    for (int h = 0; h < 2; ++h)
    {
        released[h] = mEvent[h];
        mEvent[h] = nullptr;
        mEventHandle[h] = nullptr;
    }
    if (mConnection)
        mConnection->Unlock();
    mReadyFlags &= ~kReadyEvents;
    for (PKEVENT e : released)
        if (e)
            ObDereferenceObject(e);
}

// ---- Streaming ------------------------------------------------------------------------------------

void AsioClient::ComputeBlocksPerHalf()
{
    ULONG size = GetBufferSize();
    const ULONG threshold = mConfiguration.bufferThresholdFrames;
    ULONG blocks = 1;
    if (threshold != 0 && threshold < size)
        while (size > threshold)
        {
            size /= 2;
            blocks *= 2;
        }
    mBlocksPerHalf = blocks;
}

NTSTATUS AsioClient::ApplyBlockLayout()
{
    if (!mConnection)
    {
        ComputeBlocksPerHalf();
        return STATUS_SUCCESS;
    }
    mConnection->Lock();
    ComputeBlocksPerHalf();
    mConnection->Unlock();
    // The engine fills and plays blocks of the connection's size at addresses laid out by the
    // count: the two must tile the half, or a block runs past its end.
    const ULONG blockFrames = mHalfFrames / mBlocksPerHalf;
    if (mConnection->GetBlockFrames() == blockFrames)
        return STATUS_SUCCESS;
    return SUCCEEDED(mConnection->ConfigureChecked(mConfiguration, blockFrames, kAsioSampleBytes, 0, 0))
               ? STATUS_SUCCESS
               : STATUS_UNSUCCESSFUL;
}

void AsioClient::ComputeInputBlocks()
{
    const ULONG blockFrames = mHalfFrames / mBlocksPerHalf;
    for (ULONG c = 0; c < kAsioChannels; ++c)
    {
        auto* base = static_cast<UCHAR*>(mInputAddress[mInputHalf][c]);
        mInputBlock[c] =
            base ? base + static_cast<size_t>(blockFrames) * mInputBlockIndex * kAsioSampleBytes : nullptr;
    }
}

void AsioClient::ComputeOutputBlocks()
{
    const ULONG blockFrames = mHalfFrames / mBlocksPerHalf;
    for (ULONG c = 0; c < kAsioChannels; ++c)
    {
        auto* base = static_cast<UCHAR*>(mOutputAddress[mOutputHalf][c]);
        mOutputBlock[c] =
            base ? base + static_cast<size_t>(blockFrames) * mOutputBlockIndex * kAsioSampleBytes : nullptr;
    }
}

bool AsioClient::TakeOutputBlock(core::AsioStreamConnection* connection)
{
    if (!mOutputHalfLost && !mOutputHalfReady[mOutputHalf])
        return false;
    connection->ProcessBlock(mOutputHalfLost ? nullptr : mOutputBlock);
    if (++mOutputBlockIndex >= mBlocksPerHalf)
    {
        // A half released while its place was being lost is released for its next turn.
        if (!mOutputHalfLost)
            mOutputHalfReady[mOutputHalf] = 0;
        mOutputHalfLost = false;
        mOutputBlockIndex = 0;
        mOutputHalf ^= 1;
    }
    ComputeOutputBlocks();
    return true;
}

NTSTATUS AsioClient::Start()
{
    return StartLocked(kClearStatusBits);
}

NTSTATUS AsioClient::StartLocked(StatusOnStart status)
{
    core::AudioStreamManager* manager = Manager();
    if (!StartedAndReady() || !mConnection || !manager)
        return STATUS_UNSUCCESSFUL;
    // A restart of the driver's own keeps what the host has not read yet: the bits that tell it
    // why, or that audio was lost, would go with them.
    if (status == kClearStatusBits)
        InterlockedExchange(&mStatusBits, 0);
    for (PKEVENT e : mEvent)
        if (e && KeReadStateEvent(e))
            KeClearEvent(e);

    if (!NT_SUCCESS(ApplyBlockLayout()))
        return STATUS_UNSUCCESSFUL;
    mConnection->Lock();
    mInputHalf = 0;
    mInputBlockIndex = mBlocksPerHalf - 1;
    mOutputHalf = 1;
    mOutputBlockIndex = 0;
    mMissedOutputBlocks = 0;
    mOutputHalfReady[0] = 0;
    mOutputHalfReady[1] = 1;
    mOutputHalfLost = false;
    mInputHalfState[0] = mInputHalfState[1] = kReleased;
    mFirstBlock = true;
    mHalfDoneToggle = 1;
    mAheadReports = 0;
    mLastReportAt = 0;
    InterlockedExchange(&mLostSinceReport, 0);
    if (status == kClearStatusBits)
        mPeerNamesHalves = true;
    // A client without half events may have a half taken before it is full again: what it wrote
    // there before is no frame of the halves it fills from now on.
    if (!mEvent[0] && !mEvent[1])
    {
        SilenceInputHalf(0);
        SilenceInputHalf(1);
    }
    ComputeInputBlocks();
    ComputeOutputBlocks();
    mConnection->Unlock();
    mConnection->SetTargetBuffer(mInputBlock, 0);
    InterlockedExchange64(&mSamplePosition, 0);

    const bool wasStreaming = manager->ActiveClientCount() > 0;
    // An activation the manager refuses (a block below the rate's minimum) leaves the client
    // stopped, where the host would otherwise wait for halves that never come.
    if (FAILED(manager->SetConnectionActive(mConnection, true)))
        return STATUS_UNSUCCESSFUL;
    InterlockedExchange(&mStreaming, 1);
    if (!wasStreaming)
        mDevice->OnAsioClientStateChanged();
    RaiseChangeEvent();
    return STATUS_SUCCESS;
}

void AsioClient::Deactivate()
{
    core::AudioStreamManager* manager = Manager();
    if (!mConnection || !manager || !InterlockedExchange(&mStreaming, 0))
        return;
    manager->SetConnectionActive(mConnection, false);
    if (manager->ActiveClientCount() == 0)
        mDevice->OnAsioClientStateChanged();
}

NTSTATUS AsioClient::Stop()
{
    if (!StartedAndReady() || !mConnection || !Manager())
        return STATUS_UNSUCCESSFUL;
    Deactivate();
    RaiseChangeEvent();
    return STATUS_SUCCESS;
}

bool AsioClient::IsConnectionActive()
{
    return mConnection && mConnection->IsActive();
}

void AsioClient::OnBlockDone(core::AsioStreamConnection* connection)
{
    InterlockedExchangeAdd64(&mSamplePosition, connection->GetBlockFrames());
    bool halfCompleted = false;
    if (++mInputBlockIndex >= mBlocksPerHalf)
    {
        mInputHalfState[mInputHalf] = kSignalled;
        mInputHalfTurn[mInputHalf] = ++mHalvesCompleted;
        mInputBlockIndex = 0;
        mInputHalf ^= 1;
        halfCompleted = true;
    }
    ComputeInputBlocks();

    // Placed again after a restart, the output is laid as after a start: one block on from
    // where the block that has just completed began. A block a slip completes before the
    // connection has a place leaves that step to the first block after it.
    const bool placedAgain = InterlockedExchange(&mPlacedAgain, 0) != 0;
    if (mFirstBlock || placedAgain)
        mFirstBlock = FAILED(Manager()->QueryStreamerForClient(connection, connection->GetBlockFrames()));
    // The engine's own pointer: an unmap clears mConnection before it destroys the connection,
    // and waits for this call to end.
    if (!TakeOutputBlock(connection))
        ++mMissedOutputBlocks;

    // The host reacts to the event of half h by processing half 1 - h.
    if (halfCompleted && mEvent[mInputHalf])
        KeSetEvent(mEvent[mInputHalf], kHalfEventBoost, FALSE);

    if (mInputHalfState[mInputHalf] == kSignalled)
        return; // the host still holds it: the captured frames wait in the connection
    mInputHalfState[mInputHalf] = kFilling;
    connection->SetTargetBuffer(mInputBlock, 0);
}

NTSTATUS AsioClient::HalfDone(ULONG half)
{
    if (!mDevice || mDevice->GetPnpState() != Started || !mConnection || !mConnection->IsActive())
        return STATUS_UNSUCCESSFUL;

    // One hold of the connection's lock for the whole report: a block the engine completes
    // between the choice of the released half and its release would find the half neither held
    // nor given back, and its output neither ready nor missed.
    mConnection->Lock();
    // A client given no half events streams beside a device whose events the host follows, and
    // the host names every half: this one keeps its halves in step with that device.
    const bool follows = !mEvent[0] && !mEvent[1] && half <= 1;
    const bool slipped = follows && KeepInStep(half);
    // The host names the half it has written, and may answer two signalled halves in either
    // order. A peer that sends one value on every report names no half: once it names the half
    // it does not hold while it holds the other, its reports release the halves in turn, as
    // does a report that names none.
    if (!follows && half <= 1 && mInputHalfState[half] != kSignalled && mInputHalfState[half ^ 1] == kSignalled)
        mPeerNamesHalves = false;
    const bool named = follows || (half <= 1 && mPeerNamesHalves && mInputHalfState[half] == kSignalled);
    const ULONG released = named ? half : mHalfDoneToggle ^ 1;
    // Having heard the later of two halves it holds, the host would go back in time with the
    // earlier one: that half is silence, and the frames it held are lost.
    const ULONG other = released ^ 1;
    const bool earlierHeld = named && mInputHalfState[other] == kSignalled &&
                             static_cast<LONG>(mInputHalfTurn[other] - mInputHalfTurn[released]) < 0;
    if (earlierHeld)
        SilenceInputHalf(other);
    mHalfDoneToggle = released;
    // The restart plays the released half first, from the place it takes anew: played here as
    // well, the blocks missed meanwhile would reach the streams twice.
    const bool restart = released == 1 && InterlockedExchange(&mResetPending, 0);
    if (!restart)
    {
        // The host has gone on to the next half without the one the output is in: what it
        // writes there now follows that half and would sound before it. The rest of the
        // output's half is left silent.
        if (released != mOutputHalf && !mOutputHalfReady[mOutputHalf])
            mOutputHalfLost = true;
        mOutputHalfReady[released] = 1;
        while (mMissedOutputBlocks && TakeOutputBlock(mConnection))
            --mMissedOutputBlocks;
        mInputHalfState[released] = kReleased;
        // A half the host takes before this client has filled it again would give it what it
        // heard two halves ago: silence instead, until the capture reaches it.
        if (follows)
            SilenceInputHalf(released);
        // Only a half the host has given back becomes the next target.
        if (!mConnection->NeedsBuffer() && mInputHalfState[mInputHalf] == kReleased)
        {
            mInputHalfState[mInputHalf] = kFilling;
            mConnection->SetTargetBuffer(mInputBlock, 0);
        }
    }
    mConnection->Unlock();
    if (earlierHeld || slipped)
        OrStatusBits(kStatusCaptureLost);

    switch (Profile()->UpdateClockState())
    {
    case 0:
        OrStatusBits(kStatusClockState0);
        break;
    case 2:
        OrStatusBits(kStatusClockState2);
        break;
    default:
        break;
    }

    if (restart)
    {
        Manager()->ResetConnection(mConnection);
        StartLocked(kKeepStatusBits);
    }
    return InterlockedCompareExchange(&mStatusBits, 0, 0) ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

bool AsioClient::KeepInStep(ULONG half)
{
    // Restarted streams lay the client anew at its next report of half 1, from where they stand.
    if (InterlockedCompareExchange(&mResetPending, 0, 0))
        return false;
    const LONG halfFrames = static_cast<LONG>((mHalfFrames / mBlocksPerHalf) * mBlocksPerHalf);
    // The host took this half before it was full: the client runs behind the device the host
    // follows. A whole half of silence brings its halves a half earlier, its output with them,
    // so that what comes back through a cable keeps the round trip of that device.
    if (mInputHalfState[half] != kSignalled)
    {
        mAheadReports = 0;
        mConnection->Slip(-halfFrames);
        return true;
    }
    // A host catching up with halves it fell behind on reports them back to back: those reports
    // say nothing of this client's lead, as every device is ahead of such a host.
    const ULONGLONG now = KeQueryInterruptTime();
    const ULONGLONG halfTicks = ULONGLONG{static_cast<ULONG>(halfFrames)} * 10000000 / std::max(DriverRate(), 1u);
    const bool inTurn = now - mLastReportAt >= halfTicks / 2;
    mLastReportAt = now;
    if (!inTurn)
        return false;
    // With the next half full as well, the client runs a half or more ahead. As long as its
    // output reaches its place and no captured frame is lost, that lead does no harm; a host
    // late for a while leaves it ahead too, until the host has caught up. Audio lost at every one
    // of kAheadReports reports in turn while the lead lasts is this client's own: it drops a half
    // of what it captured and lays its output a half later.
    const bool lost = InterlockedExchange(&mLostSinceReport, 0) != 0;
    if (mInputHalfState[half ^ 1] != kSignalled || !lost)
    {
        mAheadReports = 0;
        return false;
    }
    if (++mAheadReports < kAheadReports)
        return false;
    mAheadReports = 0;
    mConnection->Slip(halfFrames);
    return true;
}

void AsioClient::SilenceInputHalf(ULONG half)
{
    for (PVOID address : mInputAddress[half])
        if (address)
            std::memset(address, 0, static_cast<size_t>(mHalfFrames) * kAsioSampleBytes);
}

void AsioClient::OnFlags(core::AsioStreamConnection*, ULONG flags)
{
    if (flags & (kStatusRenderRefused | kStatusCaptureLost | core::kConnectionFlagDiscontinuity))
        InterlockedExchange(&mLostSinceReport, 1);
    if (flags & core::kConnectionFlagDiscontinuity)
    {
        // The engine reports it as it places the connection again, its block begun anew.
        InterlockedExchange(&mPlacedAgain, 1);
        InterlockedExchange(&mResetPending, 1);
        // The streams restarted: what they carried meanwhile is lost and the sample position
        // starts again, which the host learns from the refused half report.
        flags = (flags & ~core::kConnectionFlagDiscontinuity) | kStatusCaptureLost;
    }
    if (flags)
        OrStatusBits(flags);
}

void AsioClient::OnClientConfigurationChanged(core::AsioStreamConnection* connection, ULONG configurationId)
{
    core::AudioStreamManager* manager = Manager();
    if (!manager || configurationId == mConfiguration.configurationId)
        return;
    const bool wasActive = connection->IsActive();
    if (wasActive)
    {
        Deactivate();
        RaiseChangeEvent();
    }
    manager->GetCurrentConfiguration(&mConfiguration);
    ComputeBlocksPerHalf();
    connection->ConfigureChecked(mConfiguration, mHalfFrames / mBlocksPerHalf, kAsioSampleBytes, 0, 0);
    if (wasActive)
    {
        StartLocked(kKeepStatusBits);
        OrStatusBits(kStatusResetRequired);
    }
}

// ---- Waits ----------------------------------------------------------------------------------------

NTSTATUS AsioClient::QueueWait(PIRP irp)
{
    if (!mDevice || mDevice->GetPnpState() != Started)
        return STATUS_UNSUCCESSFUL;
    IoMarkIrpPending(irp);
    KsAddIrpToCancelableQueue(&mWaitQueue, &mWaitLock, irp, KsListEntryTail, nullptr);
    return STATUS_PENDING;
}

void AsioClient::ReleaseOneWait()
{
    if (PIRP irp =
            KsRemoveIrpFromCancelableQueue(&mWaitQueue, &mWaitLock, KsListEntryHead, KsAcquireAndRemove))
    {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

// ---- Position, rates and sizes --------------------------------------------------------------------

void AsioClient::GetSamplePosition(SamplePositionRecord* record)
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    record->systemTimeNs = TicksToNanoseconds(static_cast<ULONGLONG>(counter.QuadPart),
                                              static_cast<ULONGLONG>(frequency.QuadPart));
    if (IsConnectionActive())
        record->samplePosition = static_cast<ULONG64>(InterlockedCompareExchange64(&mSamplePosition, 0, 0));
    else
    {
        InterlockedExchange64(&mSamplePosition, 0);
        record->samplePosition = 0;
    }
}

NTSTATUS AsioClient::CanSampleRate(ULONG rate)
{
    core::AudioStreamManager* manager = Manager();
    DeviceProfile* profile = Profile();
    if (manager->ActiveClientCount() == 1 && IsConnectionActive() && !profile->ReadsRateFromHardware())
    {
        core::AudioConfiguration configuration;
        profile->GetStreamerConfiguration(&configuration);
        for (ULONG i = 0; i < configuration.rateCount; ++i)
            if (configuration.rates[i] == rate)
                return STATUS_SUCCESS;
        return STATUS_UNSUCCESSFUL;
    }
    return profile->IsSampleRateSupported(rate) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

bool AsioClient::ReadRateConfiguration(core::AudioConfiguration* configuration, LONG* rateIndex)
{
    DeviceProfile* profile = Profile();
    for (ULONG tries = 0; tries < kConfigurationReadTries; ++tries)
    {
        profile->GetStreamerConfiguration(configuration);
        ULONG id = 0;
        *rateIndex = profile->GetCurrentRateIndex(&id);
        if (id == configuration->configurationId)
            return true;
    }
    return false;
}

NTSTATUS AsioClient::GetBufferSizeRecord(BufferSizeRecord* record)
{
    *record = {};
    core::AudioConfiguration configuration;
    LONG index;
    if (!ReadRateConfiguration(&configuration, &index))
        return STATUS_UNSUCCESSFUL;
    if (configuration.rateCount == 0)
        return STATUS_SUCCESS;
    if (index < 0 || static_cast<ULONG>(index) >= configuration.rateCount)
        return STATUS_UNSUCCESSFUL;
    record->minimum =
        configuration.minBufferFrames ? static_cast<ULONG>(configuration.minBufferFrames[index]) : 0;
    record->maximum = configuration.maxBufferFrames;
    record->preferred = DriverBufferSize();
    record->granularity = static_cast<ULONG>(Profile()->GetBufferGranularity(static_cast<ULONG>(index)));
    return STATUS_SUCCESS;
}

ULONG AsioClient::GetBufferSize()
{
    return mOwnerFile && mBufferSize ? mBufferSize : DriverBufferSize();
}

ULONG AsioClient::NearestValidBufferSize(ULONG size)
{
    DeviceProfile* profile = Profile();
    if (!mDevice || !mDevice->IsDeviceReady() || !profile)
        return 0;
    ULONG64 minimum, maximum;
    LONG granularity = 0;
    if (IsConnectionActive())
    {
        if (mBufferSize)
            return mBufferSize;
        minimum = 1;
        maximum = 0;
    }
    else
    {
        core::AudioConfiguration configuration;
        LONG index;
        if (!ReadRateConfiguration(&configuration, &index) || index < 0 ||
            static_cast<ULONG>(index) >= configuration.rateCount || !configuration.minBufferFrames)
            return 0;
        minimum = static_cast<ULONG64>(configuration.minBufferFrames[index]);
        maximum = configuration.maxBufferFrames;
        granularity = profile->GetBufferGranularity(static_cast<ULONG>(index));
        if (mConnection && mHalfFrames < maximum)
            maximum = mHalfFrames;
    }
    if (size <= minimum)
        return static_cast<ULONG>(minimum);
    if (size >= maximum)
        return static_cast<ULONG>(maximum);
    ULONG64 below = minimum;
    for (ULONG64 candidate = minimum; candidate != 0 && candidate <= maximum;)
    {
        if (candidate == size)
            return size;
        if (candidate > size)
            return static_cast<ULONG>(candidate - size <= size - below ? candidate : below);
        below = candidate;
        candidate = granularity > 0 ? candidate + static_cast<ULONG64>(granularity) : candidate * 2;
    }
    return 0;
}

bool AsioClient::IsBufferSizeValid(ULONG size)
{
    DeviceProfile* profile = Profile();
    if (!mDevice || !mDevice->IsDeviceReady() || !profile)
        return false;
    ULONG hasAudio = 0, hasMidi = 0;
    profile->GetFunctionFlags(&hasAudio, &hasMidi);
    return hasAudio && size == NearestValidBufferSize(size);
}

NTSTATUS AsioClient::SetBufferSize(ULONG size)
{
    if (!IsBufferSizeValid(size))
        return STATUS_UNSUCCESSFUL;
    bool changed = false;
    if (size != DriverBufferSize() && !mOwnerFile)
    {
        InterlockedExchange(&gBufferSize, static_cast<LONG>(size));
        mDevice->BroadcastStatusBits(kStatusBufferSizeChanged);
        mBufferSize = size;
        changed = true;
    }
    else if (size != mBufferSize && mOwnerFile)
    {
        mBufferSize = size;
        changed = true;
    }
    if (changed)
    {
        // A streaming connection keeps its blocks until the next start lays them out again.
        if (!IsConnectionActive())
            ApplyBlockLayout();
        RaiseChangeEvent();
    }
    return STATUS_SUCCESS;
}

void AsioClient::OnSampleRateSet(ULONG rate)
{
    InterlockedExchange(&gRate, static_cast<LONG>(rate));
    if (IsStreaming() || IsBufferSizeValid(mBufferSize))
        return;
    const ULONG driverSize = DriverBufferSize();
    SetBufferSize(IsBufferSizeValid(driverSize) ? driverSize : NearestValidBufferSize(mBufferSize));
}
