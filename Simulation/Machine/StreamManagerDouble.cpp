/*
 * Plays the streaming engine for tests, with no clock of its own: a block moves only when a test
 * calls RunBlock or TakeRenderBlocks. ASIO connections receive numbered capture samples and log
 * what they render, while pin clients only track whether a block is in flight. The manager owns
 * the connections and tells their owners through callbacks. mListLock guards the lists and is held
 * during the engine's passes, mCountLock guards the count of active connections, and each
 * connection has a lock for its own state.
 */
#include "Simulation/Machine/StreamManagerDouble.h"

#include "Simulation/Machine/CoreDoubles.h"
#include "Platform/Kernel/KernelMachine.h"

#include <algorithm>
#include <atomic>

namespace sim
{
// Two locks with different jobs: mLock guards the fields for a few instructions, while
// mConnectionLock is what Lock and Unlock expose and is held across a whole served block. Where
// both are taken, mConnectionLock comes first. The owner is called without mLock held.
class AsioConnectionDouble final : public core::AsioStreamConnection
{
public:
    AsioConnectionDouble(AudioStreamManagerDouble* manager, core::AsioConnectionOwner* owner)
        : mManager(manager), mOwner(owner)
    {
        KeInitializeSpinLock(&mConnectionLock);
        KeInitializeSpinLock(&mLock);
    }

    HRESULT ConfigureChecked(const core::AudioConfiguration& configuration, ULONG blockFrames,
                             ULONG bytesPerSample, ULONG, ULONG) override
    {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mLock, &h);
        HRESULT result = E_FAIL;
        // Refused while active, for samples that are not 4 bytes wide, and for blocks above 4096
        // frames. Too small a block passes here and is refused later by SetConnectionActive.
        if (!mActive && bytesPerSample == 4 && blockFrames <= 4096)
        {
            mConfigured = true;
            mConfigurationId = configuration.configurationId;
            mBlockFrames = blockFrames;
            // Capped at 32, the size of mTarget, so that loops over the channels stay inside the
            // array: a configuration with 40 channels is served as 32.
            mCaptureChannels = static_cast<ULONG>(std::min<ULONG64>(configuration.captureChannels.count, 32));
            mRenderChannels = static_cast<ULONG>(std::min<ULONG64>(configuration.renderChannels.count, 32));
            // A buffer set for the old configuration must not be filled with the new sizes.
            mHasTarget = false;
            result = S_OK;
        }
        KeReleaseInStackQueuedSpinLock(&h);
        return result;
    }

    HRESULT SetTargetBuffer(PVOID const* target, ULONG frames) override
    {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mLock, &h);
        HRESULT result = E_FAIL;
        // Refuses a new buffer while the last one still waits to be filled. After Serve or Slip
        // has set mFilled to mBlockFrames, the next one is accepted.
        if (mConfigured && !(mHasTarget && mFilled < mBlockFrames))
        {
            // Zero keeps the configured block size; any other value replaces it.
            if (frames)
                mBlockFrames = frames;
            // Copies 32 pointers whatever the channel count, so the caller's array must have that
            // many entries. A null entry is skipped when the block is filled.
            std::copy_n(target, 32, mTarget);
            mHasTarget = true;
            mFilled = 0;
            result = S_OK;
        }
        KeReleaseInStackQueuedSpinLock(&h);
        return result;
    }

    bool NeedsBuffer() override
    {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mLock, &h);
        // True while a buffer is set and not yet filled, which is also when SetTargetBuffer
        // refuses another.
        bool needs = mHasTarget && mFilled < mBlockFrames;
        KeReleaseInStackQueuedSpinLock(&h);
        return needs;
    }

    HRESULT ProcessBlock(PVOID const* source) override
    {
        if (!IsActive())
            return E_FAIL;
        // Logged even without a source, so that a lost block keeps its place in the log as
        // silence.
        mManager->LogRendered(mRenderChannels, mBlockFrames, source);
        if (!source)
            mOwner->OnFlags(this, 1); // a lost block, as a refused one
        return S_OK;
    }

    ULONG GetBlockFrames() override { return mBlockFrames; }

    bool IsActive() override
    {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mLock, &h);
        bool active = mActive;
        KeReleaseInStackQueuedSpinLock(&h);
        return active;
    }

    // Later: the frames the engine would have captured next are passed over. Earlier: a block
    // waiting for frames is completed with silence.
    void Slip(LONG frames) override
    {
        bool complete = false;
        {
            KLOCK_QUEUE_HANDLE h;
            KeAcquireInStackQueuedSpinLock(&mLock, &h);
            // Slip(480) at frame 48000 makes the next block start at 48480. Zero or less takes the
            // other branch, which leaves the frame counter alone.
            if (frames > 0)
                mFrames += static_cast<uint64_t>(frames);
            else if (mActive && mHasTarget && mFilled < mBlockFrames)
            {
                for (ULONG c = 0; c < mCaptureChannels; ++c)
                    if (auto* samples = static_cast<LONG*>(mTarget[c]))
                        std::fill_n(samples, mBlockFrames, 0);
                mFilled = mBlockFrames;
                complete = true;
            }
            KeReleaseInStackQueuedSpinLock(&h);
        }
        // Called after mLock is released: a spin lock cannot be taken twice by its holder, and an
        // owner that sets its next buffer from here needs it.
        if (complete)
            mOwner->OnBlockDone(this);
    }

    // The holder's queue handle is kept only once the lock is held: a waiter must not write it.
    void Lock() override
    {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mConnectionLock, &h);
        mHeld = h;
    }
    void Unlock() override
    {
        // Copied out before the release, because the next holder may overwrite mHeld as soon as
        // the lock is free.
        KLOCK_QUEUE_HANDLE h = mHeld;
        KeReleaseInStackQueuedSpinLock(&h);
    }

    // The engine's block: under the connection's lock, as the completion path runs it.
    void Serve()
    {
        Lock();
        bool complete = false;
        {
            KLOCK_QUEUE_HANDLE h;
            KeAcquireInStackQueuedSpinLock(&mLock, &h);
            if (mActive && mHasTarget && mFilled < mBlockFrames)
            {
                for (ULONG c = 0; c < mCaptureChannels; ++c)
                    if (auto* samples = static_cast<LONG*>(mTarget[c]))
                        for (ULONG i = 0; i < mBlockFrames; ++i)
                            samples[i] = CapturedSample(c, mFrames + i);
                mFilled = mBlockFrames;
                complete = true;
            }
            // Moves on even when no buffer was waiting, so a lost block shows as a jump in the
            // captured samples.
            mFrames += mBlockFrames;
            KeReleaseInStackQueuedSpinLock(&h);
        }
        // The owner runs with the connection lock still held, so it must not call Lock from here.
        // The report of a lost block below comes after Unlock.
        if (complete)
            mOwner->OnBlockDone(this);
        Unlock();
        if (!complete)
        {
            ++mManager->mBlocksLost;
            mOwner->OnFlags(this, 2);
        }
    }

    // Under the manager's count lock.
    bool SetActiveLocked(bool active)
    {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mLock, &h);
        bool changed = mActive != active;
        mActive = active;
        // A buffer left waiting is dropped, so it is not filled after the connection is started
        // again.
        if (!active)
            mHasTarget = false;
        KeReleaseInStackQueuedSpinLock(&h);
        return changed;
    }

    AudioStreamManagerDouble* mManager;
    core::AsioConnectionOwner* mOwner;
    KSPIN_LOCK mConnectionLock;
    KLOCK_QUEUE_HANDLE mHeld{};
    KSPIN_LOCK mLock;
    bool mConfigured = false;
    bool mActive = false;
    // Set while a reset connection is inactive but still included in the manager's mActive.
    // Guarded by the manager's mCountLock, not by mLock.
    bool mCountedWhileReset = false;
    bool mHasTarget = false;
    ULONG mConfigurationId = 0xFFFFFFFF;
    ULONG mBlockFrames = 0;
    ULONG mFilled = 0;
    ULONG mCaptureChannels = 0;
    ULONG mRenderChannels = 0;
    PVOID mTarget[32] = {};
    uint64_t mFrames = 0;
};

namespace
{
// An unchecked downcast: it holds only for connections made by CreateAsioConnection.
AsioConnectionDouble* Of(core::AsioStreamConnection* c)
{
    return static_cast<AsioConnectionDouble*>(c);
}
} // namespace

AudioStreamManagerDouble::AudioStreamManagerDouble(std::shared_ptr<CoreScript> script,
                                                   core::AudioStreamer* streamer)
    : s(std::move(script)), mStreamer(streamer)
{
    KeInitializeSpinLock(&mListLock);
    KeInitializeSpinLock(&mCountLock);
}

AudioStreamManagerDouble::~AudioStreamManagerDouble()
{
    // Frees the connections that were not handed to DestroyAsioConnection.
    for (AsioConnectionDouble* c : mConnections)
        delete c;
}

void AudioStreamManagerDouble::GetCurrentConfiguration(core::AudioConfiguration* configuration)
{
    mStreamer->GetCurrentConfiguration(configuration);
    // The offset lets ChangeConfiguration give out a new id while the streamer stays as it is: id
    // 7 with an offset of 2 is reported as 9.
    configuration->configurationId += mIdOffset;
}

LONG AudioStreamManagerDouble::ActiveClientCount()
{
    return s->activeClients + AsioActiveCount();
}

NTSTATUS AudioStreamManagerDouble::SetSampleRate(ULONG index)
{
    // Every request is recorded, even one out of range, which then leaves the current rate alone
    // and still returns success.
    s->rateSelections.push_back(index);
    if (index < s->deviceRates.size())
        s->currentRateIndex = index;
    return STATUS_SUCCESS;
}

ULONG AudioStreamManagerDouble::SelectSampleRate(ULONG index)
{
    SetSampleRate(index);
    // Returns the rate in effect, not the one asked for: with rates 44100 and 48000 and index 0
    // current, asking for index 5 returns 44100. Zero means that the current index has no rate.
    return s->currentRateIndex < s->deviceRates.size() ? s->deviceRates[s->currentRateIndex] : 0;
}

namespace
{
// Holds just the state a pin needs to believe it is streaming. The fields are atomic because
// starting and stopping do not take the manager's list lock.
class PinClientDouble final : public core::PinStreamClient
{
public:
    PinClientDouble(bool capture, core::PinClientOwner* owner) : capture(capture), owner(owner) {}

    HRESULT Configure(const core::AudioConfiguration&, ULONG, ULONG, ULONG, ULONG) override { return S_OK; }
    HRESULT SetBuffer(PVOID, ULONG frames) override
    {
        blockFrames = frames;
        return S_OK;
    }
    void Reset() override {}
    ULONG GetBlockFrames() override { return blockFrames; }
    bool IsActive() override { return active.load(); }
    void SetFirstChannel(ULONG) override {}

    const bool capture;
    core::PinClientOwner* const owner;
    std::atomic<ULONG> blockFrames{0};
    std::atomic<bool> active{false};
    std::atomic<bool> inFlight{false};
};
} // namespace

core::PinStreamClient* AudioStreamManagerDouble::CreatePinClient(bool capture, core::PinClientOwner* owner)
{
    auto* client = new PinClientDouble(capture, owner);
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mListLock, &h);
    mPinClients.push_back(client);
    KeReleaseInStackQueuedSpinLock(&h);
    return client;
}

void AudioStreamManagerDouble::DestroyPinClient(core::PinStreamClient* client)
{
    // Taken out of the list first: the engine's side is not serving it once that returns.
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mListLock, &h);
    mPinClients.erase(std::remove(mPinClients.begin(), mPinClients.end(), client), mPinClients.end());
    KeReleaseInStackQueuedSpinLock(&h);
    delete static_cast<PinClientDouble*>(client);
}

HRESULT AudioStreamManagerDouble::StartRenderClient(core::PinStreamClient* client)
{
    auto* c = static_cast<PinClientDouble*>(client);
    // Only render clients can start, with one block in flight at a time. The exchange tests and
    // sets in one step, so of two starts at once only one gets through.
    if (c->capture || c->inFlight.exchange(true))
        return E_FAIL;
    c->active = true;
    // E_PENDING is the answer for an accepted block, although it is a failing HRESULT, so callers
    // must compare the value. The completion comes later from TakeRenderBlocks.
    return E_PENDING;
}

HRESULT AudioStreamManagerDouble::StopRenderClient(core::PinStreamClient* client)
{
    auto* c = static_cast<PinClientDouble*>(client);
    c->active = false;
    // Drops the block in flight without calling the owner back, so a stopped client has nothing
    // for TakeRenderBlocks to take.
    c->inFlight = false;
    return S_OK;
}

std::vector<ULONG> AudioStreamManagerDouble::TakeRenderBlocks()
{
    std::vector<ULONG> taken;
    KIRQL irql;
    // The owners are called back at DISPATCH_LEVEL and with mListLock held, so they must not
    // create or destroy clients or connections from OnBlockDone.
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mListLock, &h);
    for (core::PinStreamClient* client : mPinClients)
    {
        auto* c = static_cast<PinClientDouble*>(client);
        // Cleared before the callback, so the owner may start its next block from inside it. The
        // list is walked once, so that block waits for the next call.
        if (c->inFlight.exchange(false))
        {
            taken.push_back(c->blockFrames.load());
            c->owner->OnBlockDone();
        }
    }
    KeReleaseInStackQueuedSpinLock(&h);
    KeLowerIrql(irql);
    return taken;
}

core::AsioStreamConnection* AudioStreamManagerDouble::CreateAsioConnection(core::AsioConnectionOwner* owner)
{
    auto* c = new AsioConnectionDouble(this, owner);
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mListLock, &h);
    mConnections.push_back(c);
    KeReleaseInStackQueuedSpinLock(&h);
    return c;
}

void AudioStreamManagerDouble::DestroyAsioConnection(core::AsioStreamConnection* connection)
{
    AsioConnectionDouble* c = Of(connection);
    // The order matters: first the connection goes inactive and leaves the count, then it leaves
    // the list, and only then is it deleted. For a reset connection this call changes nothing,
    // which is why the count is corrected separately below.
    SetConnectionActive(c, false);
    {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&mCountLock, &h);
        // A reset connection that never came back is still counted.
        if (c->mCountedWhileReset && --mActive == 0)
            ++mStreamsOff;
        c->mCountedWhileReset = false;
        KeReleaseInStackQueuedSpinLock(&h);
    }
    // Taken after the engine has left the list: it cannot be serving this connection now.
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mListLock, &h);
    std::erase(mConnections, c);
    KeReleaseInStackQueuedSpinLock(&h);
    delete c;
}

HRESULT AudioStreamManagerDouble::SetConnectionActive(core::AsioStreamConnection* connection, bool active)
{
    AsioConnectionDouble* c = Of(connection);
    // Only starting is checked against the minimum; a connection can be stopped whatever its block
    // size.
    if (active && c->mBlockFrames < kMinimumBlockFrames)
        return E_FAIL;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mCountLock, &h);
    if (c->SetActiveLocked(active))
    {
        // The counting happens inside the conditions. A return from reset only clears the mark, as
        // the connection was never taken off the count. Otherwise going from 0 to 1 counts as
        // streams on and from 1 to 0 as streams off, so a second connection changes mActive but
        // neither total.
        if (active && c->mCountedWhileReset)
            c->mCountedWhileReset = false;
        else if (active && mActive++ == 0)
            ++mStreamsOn;
        else if (!active && --mActive == 0)
            ++mStreamsOff;
    }
    KeReleaseInStackQueuedSpinLock(&h);
    return S_OK;
}

void AudioStreamManagerDouble::ResetConnection(core::AsioStreamConnection* connection)
{
    AsioConnectionDouble* c = Of(connection);
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mCountLock, &h);
    // Goes inactive without lowering mActive: with one connection the count stays 1, and neither
    // the reset nor the restart shows up as streams going off or on.
    if (c->SetActiveLocked(false))
        c->mCountedWhileReset = true;
    KeReleaseInStackQueuedSpinLock(&h);
}

HRESULT AudioStreamManagerDouble::QueryStreamerForClient(core::AsioStreamConnection*, ULONG)
{
    // Only counts the calls; the connection and the second argument are ignored.
    ++mPrepared;
    return S_OK;
}

void AudioStreamManagerDouble::RunBlock()
{
    // The AtDpcLevel lock calls do not raise the IRQL themselves, so the pass must already run at
    // DISPATCH_LEVEL. The list lock is held throughout, which makes a destroy wait until the pass
    // is over.
    platform::RunAtIrql(DISPATCH_LEVEL,
                        [&]
                        {
                            KLOCK_QUEUE_HANDLE h;
                            KeAcquireInStackQueuedSpinLockAtDpcLevel(&mListLock, &h);
                            for (AsioConnectionDouble* c : mConnections)
                                if (c->IsActive())
                                    c->Serve();
                            KeReleaseInStackQueuedSpinLockFromDpcLevel(&h);
                        });
}

void AudioStreamManagerDouble::ReportFlags(ULONG flags)
{
    platform::RunAtIrql(DISPATCH_LEVEL,
                        [&]
                        {
                            KLOCK_QUEUE_HANDLE h;
                            KeAcquireInStackQueuedSpinLockAtDpcLevel(&mListLock, &h);
                            // Inactive connections are not told, and the owners run under
                            // mListLock here as well.
                            for (AsioConnectionDouble* c : mConnections)
                                if (c->IsActive())
                                    c->mOwner->OnFlags(c, flags);
                            KeReleaseInStackQueuedSpinLockFromDpcLevel(&h);
                        });
}

void AudioStreamManagerDouble::ChangeConfiguration()
{
    // Raised before the configuration is read, so the id the owners receive is the one
    // GetCurrentConfiguration reports from now on.
    ++mIdOffset;
    core::AudioConfiguration configuration;
    GetCurrentConfiguration(&configuration);
    platform::RunAtIrql(DISPATCH_LEVEL,
                        [&]
                        {
                            KLOCK_QUEUE_HANDLE h;
                            KeAcquireInStackQueuedSpinLockAtDpcLevel(&mListLock, &h);
                            for (AsioConnectionDouble* c : mConnections)
                                if (c->IsActive())
                                    c->mOwner->OnClientConfigurationChanged(c, configuration.configurationId);
                            KeReleaseInStackQueuedSpinLockFromDpcLevel(&h);
                        });
}

size_t AudioStreamManagerDouble::AsioConnections()
{
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mListLock, &h);
    size_t n = mConnections.size();
    KeReleaseInStackQueuedSpinLock(&h);
    return n;
}

LONG AudioStreamManagerDouble::AsioActiveCount()
{
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mCountLock, &h);
    // Includes connections that are reset but not yet restarted or destroyed.
    LONG n = mActive;
    KeReleaseInStackQueuedSpinLock(&h);
    return n;
}

void AudioStreamManagerDouble::LogRendered(ULONG channels, ULONG frames, PVOID const* source)
{
    std::lock_guard g(mLogLock);
    // Grows to the widest block seen and does not shrink, so the logs of earlier channels are
    // kept.
    if (mRendered.size() < channels)
        mRendered.resize(channels);
    ++mRenderedBlocks;
    for (ULONG c = 0; c < channels; ++c)
    {
        auto& log = mRendered[c];
        // A lost block is silence in its place.
        auto* samples = source ? static_cast<const LONG*>(source[c]) : nullptr;
        // The sum takes in every sample, even once the log has reached kRenderLogLimit. A null
        // channel pointer in a given source adds neither samples nor silence.
        for (ULONG i = 0; samples && i < frames; ++i)
        {
            mRenderedSum += static_cast<ULONG>(samples[i]);
            if (log.size() < kRenderLogLimit)
                log.push_back(samples[i]);
        }
        for (ULONG i = 0; !source && i < frames && log.size() < kRenderLogLimit; ++i)
            log.push_back(0);
    }
}

std::vector<LONG> AudioStreamManagerDouble::Rendered(ULONG channel)
{
    // Returns a copy made under the lock, so the caller can read it while blocks go on being
    // logged. A channel that was never rendered gives an empty vector.
    std::lock_guard g(mLogLock);
    return channel < mRendered.size() ? mRendered[channel] : std::vector<LONG>{};
}

uint64_t AudioStreamManagerDouble::RenderedBlocks()
{
    std::lock_guard g(mLogLock);
    return mRenderedBlocks;
}
} // namespace sim
