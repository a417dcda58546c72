// The kernel-streaming side's window on the audio streamer: render clients (one per running
// render pin), capture connections (one per capture pin) and ASIO connections (one per ASIO
// client). It counts the active clients (the first asks for the USB streams, the last releases
// them) and serves every client once per completed IN transfer.
//
// Lock order on the per-transfer path: the streamer's capture lock, listLock, countLock, a
// connection's connectionLock, a client's lock, the streamer's streamerLock. Owners are called
// with some of these held (at DISPATCH_LEVEL) and must never block. A client's `busy` flag is
// not a lock that is waited on at DISPATCH_LEVEL: the per-transfer path only tries it and skips a
// busy client. Flags are std::atomic: this folder uses std::atomic, not the interlocked calls.
#pragma once

#include "Device/Streaming/Usb/Audio/AudioStreamer.h"
#include "Device/Streaming/Usb/Formats/ChannelRing.h"
#include "Device/Streaming/Usb/Audio/InStackLock.h"
#include "Device/Streaming/Usb/Formats/PoolAllocator.h"
#include "Platform/Kernel/Wdm.h"

#include <algorithm>
#include <array>
#include <atomic>

class StreamClient;

// Flags reported to owners. Other bits come from the device core unchanged.
constexpr ULONG kClientFlagWriteFailed = 1;
constexpr ULONG kClientFlagFramesLost = 2;

class StreamClientOwner
{
public:
    // A capture block is complete, or a render block has been taken into the ring.
    virtual void OnBlockDone(StreamClient* client) = 0;
    // The client was configured for another configuration; its position has been reset.
    virtual void OnClientConfigurationChanged(StreamClient* client, ULONG configurationId) = 0;
    virtual void OnFlags(StreamClient* client, ULONG flags) = 0;
    // Render clients only: the streamer's stream events.
    virtual void OnClientStreamEvent(ULONG code) = 0;

protected:
    ~StreamClientOwner() = default;
};

// What a client writes into the render ring through: the manager's current configuration.
class ClientWriter
{
public:
    virtual LONG WriteClientFrames(LONG* position, const void* const* sources, ULONG frames,
                                   SampleFormat format, ULONG channelCount, ULONG firstChannel) = 0;
    // The position `frames` on, nothing written: those frames stay silent.
    virtual LONG SkipClientFrames(LONG position, ULONG frames) = 0;

protected:
    ~ClientWriter() = default;
};

class AudioStreamManagerListener
{
public:
    virtual void OnStreamEvent(ULONG code, ULONG argument) = 0;
    virtual void OnSampleRateChanged(ULONG configurationId, ULONG rate) = 0;

protected:
    ~AudioStreamManagerListener() = default;
};

class StreamClient
{
public:
    static constexpr ULONG kGuard = 0xABCD1234;
    static constexpr ULONG kMaxBuffers = 64;

    explicit StreamClient(StreamClientOwner* owner);
    virtual ~StreamClient() = default;
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // Render: E_FAIL while active or above the configuration's maximum block.
    HRESULT Configure(const AudioStreamerConfigurationContents& configuration, ULONG blockFrames,
                      ULONG bytesPerSample, ULONG channelCount, ULONG firstChannel);
    // Render: one interleaved buffer, or one pointer per channel. E_FAIL while a block waits.
    HRESULT SetSourceBuffer(const void* const* source, ULONG frames);
    void Reset();

    ULONG GetBlockFrames() const { return blockFrames; }
    bool IsActive();
    void SetPinParameter(ULONG first) { firstChannel = first; }
    ULONG GetConfigurationId() const { return configurationId; }
    LONG GetPosition();
    LONG GetPending();
    bool IsReady();
    StreamClientOwner* Owner() const { return owner; }

    bool TryAcquire() { return busy.exchange(1) == 0; }
    void Acquire()
    {
        while (busy.exchange(1) != 0)
            YieldProcessor();
    }
    void Release() { busy.store(0); }

protected:
    static SampleFormat FormatOf(ULONG bytesPerSample);
    void StoreBuffer(const void* const* pointers);
    ULONG BufferCount() const { return explicitChannels ? 1 : std::min(channelCount, kMaxBuffers); }

    friend class AudioStreamManager;

    ULONG configurationId = AudioStreamerConfiguration::kNoId;
    bool active = false;
    std::array<void*, kMaxBuffers> buffer{};
    ULONG blockFrames = 0;
    SampleFormat format = SAMPLE_FORMAT_INVALID;
    ULONG channelCount = 0;
    bool explicitChannels = false;
    ULONG firstChannel = 0;
    LONG position = AudioStreamer::kNotPlaced;
    ULONG guard = kGuard;
    // Guards every member above and the render members below; `next` is the manager's listLock's.
    KSPIN_LOCK lock;
    // Held across a block written into the ring, outside `lock`, so that a reset or deactivation
    // waits for that block.
    std::atomic<LONG> busy{0};

    // Render clients.
    StreamClientOwner* owner;
    LONG pending = 0;
    StreamClient* next = nullptr;
    bool ready = false;
};

class StreamConnection : public StreamClient
{
public:
    static constexpr ULONG kNoTarget = ~0u;
    static constexpr ULONG kMinOverflowFrames = 388;
    static constexpr ULONG kMaxLayoutGroups = 32;

    explicit StreamConnection(StreamClientOwner* owner);
    ~StreamConnection() override = default;

    HRESULT Configure(const AudioStreamerConfigurationContents& configuration, ULONG blockFrames,
                      ULONG bytesPerSample, ULONG channelCount, ULONG firstChannel);
    HRESULT ConfigureChecked(const AudioStreamerConfigurationContents& configuration, ULONG blockFrames,
                             ULONG bytesPerSample, ULONG channelCount, ULONG firstChannel);
    // The next block's target: one interleaved buffer, or one pointer per channel. E_FAIL when
    // not configured or while the current target is incomplete.
    HRESULT SetTargetBuffer(void* const* target, ULONG frames);
    bool NeedsBuffer();
    // Drops the frames captured so far into the current target, the overflow ring and the count
    // of lost frames: the target fills again from its start.
    void RestartBlock();
    // The old IRQL is stored only once the lock is held, so that a waiter never overwrites the
    // holder's.
    void Lock()
    {
        KIRQL old;
        KeAcquireSpinLock(&connectionLock, &old);
        lockIrql = old;
    }
    void Unlock() { KeReleaseSpinLock(&connectionLock, lockIrql); }

    virtual void SetActive(bool on);

    ULONG LostFrames();
    ULONG64 OverflowFrames();

protected:
    friend class AudioStreamManager;

    // Returns the frames taken; reports a completed block to the owner.
    LONG AcceptCapture(ULONG frames, void* const* capturePointers, ULONG configurationId);
    // Under `lock`: captured frames from `firstFrame` on into the overflow ring, which has room.
    void StoreOverflow(ULONG frames, ChannelLayout source, void* const* capturePointers, ULONG firstFrame,
                       bool missing);
    // Under `lock`: the capture's part of a slip (see AsioStreamConnection::Slip); true when the
    // silence put in completed the target.
    bool SlipCapture(LONG frames);
    // Under `lock`: captured frames that waited were given up, so that what comes back through a
    // cable keeps its round trip the output moves on as far. Only a connection with output does.
    virtual void OutputLater(ULONG64) {}
    void SilenceTarget(ULONG64 firstFrame, ULONG64 frames);
    LONG Remaining();

    ULONG filled = kNoTarget; // frames of the current target filled; kNoTarget: none to fill
    PoolAllocator allocator{NonPagedPoolNx, kCaptureRingPoolTag};
    ChannelRing overflow{&allocator, 1};
    ULONG captureGroupCount = 0;
    std::array<ChannelGroup, AudioStreamer::kMaxGroups> captureGroups{};
    ULONG capturableChannels = 0; // carried capture channels from firstChannel on
    ULONG layoutCount = 0;
    std::array<ChannelGroup, kMaxLayoutGroups> layout{};
    bool syncToWritePosition = false;
    // Sync connections, since they were placed: how far the stream's write position has moved on
    // past the connection's own, and how far behind it a block may still be handed to the ring.
    LONG64 behind = 0;
    ULONG64 lateLimit = 0;
    // A slip's move of the output made before the connection was placed: taken on at its place.
    LONG64 placeMove = 0;
    // Frames of the owner's output a slip earlier drops: the blocks that would come next.
    LONG64 outputDrop = 0;
    ULONG renderChannels = 0;
    bool renderExplicit = false;
    ULONG lostFrames = 0;
    ULONG64 dropFrames = 0; // captured frames still to be passed over, a slip's
    // Taken before the inherited `lock`: serialises a capture hand-over with reconfiguration, so
    // that a block completes once. The members above are the inherited lock's.
    KSPIN_LOCK connectionLock;
    KIRQL lockIrql = PASSIVE_LEVEL; // connectionLock
    bool configured = false;
    bool counted = false; // the manager's countLock; among the active clients, also while reset
};

class AsioStreamConnection : public StreamConnection
{
public:
    explicit AsioStreamConnection(StreamClientOwner* owner, ClientWriter* writer);

    void SetActive(bool on) override;
    // One output block of blockFrames frames, one pointer per render channel. A null source: the
    // block is lost, its place left silent and the owner told as of a refused block.
    HRESULT ProcessBlock(const void* const* source);
    // Moves the capture and the output together by `frames`: later (positive) drops that many
    // captured frames not yet in a target and lays the output that much further on; earlier
    // (negative) puts that much silence into the capture from its current frame on and drops that
    // many frames of the owner's next blocks. The caller holds the connection's lock; a block the
    // silence completes is reported to the owner.
    void Slip(LONG frames);

private:
    void OutputLater(ULONG64 frames) override;

    ClientWriter* writer;
};

class AudioStreamManager final : public StreamerListener, public ClientWriter
{
public:
    explicit AudioStreamManager(AudioStreamer* streamer);
    ~AudioStreamManager();
    AudioStreamManager(const AudioStreamManager&) = delete;
    AudioStreamManager& operator=(const AudioStreamManager&) = delete;

    void SetListener(AudioStreamManagerListener* l) { listener = l; }
    AudioStreamer* Streamer() const { return streamer; }
    void GetCurrentConfiguration(AudioStreamerConfigurationContents* configuration);

    // PASSIVE_LEVEL. Null when the pool is exhausted.
    StreamClient* CreateRenderClient(StreamClientOwner* owner);
    StreamConnection* CreateCaptureConnection(StreamClientOwner* owner);
    AsioStreamConnection* CreateAsioConnection(StreamClientOwner* owner);
    // Once these return, the engine no longer calls the client or its owner.
    void DestroyRenderClient(StreamClient* client);
    void DestroyCaptureConnection(StreamConnection* connection);
    void DestroyAsioConnection(AsioStreamConnection* connection);

    // 1 when already in that state; E_FAIL for a block under the rate's minimum.
    HRESULT SetConnectionActive(StreamConnection* connection, bool on);
    // Deactivates the connection while it stays counted among the active clients.
    void ResetConnection(StreamConnection* connection);
    // E_PENDING when the block waits for the next transfer; -2 when the ring refused it, -4 when
    // its start came too late for the device.
    HRESULT StartRenderClient(StreamClient* client);
    HRESULT StopRenderClient(StreamClient* client);

    LONG GetActiveClientCount();
    bool IsStreaming() { return GetActiveClientCount() > 0; }
    ULONG GetRateTableValue() { return streamer->GetMinimumBlockFrames(); }
    ULONG SetSampleRate(ULONG* configurationId, LONG rateIndex);
    HRESULT QueryStreamerForClient(StreamConnection* client, ULONG frames);

    // StreamerListener.
    void OnConfigurationChanged(const AudioStreamerConfigurationContents& configuration) override;
    LONG ServiceClients(ULONG configurationId, void* const* capturePointers, ULONG frames,
                        ULONG writePosition, ULONG flags) override;
    void OnSampleRateChanged(ULONG configurationId, ULONG rate) override;
    bool IsAnyClientActive() override;
    void OnStreamEvent(ULONG code, ULONG argument) override;

    // ClientWriter.
    LONG WriteClientFrames(LONG* position, const void* const* sources, ULONG frames, SampleFormat format,
                           ULONG channelCount, ULONG firstChannel) override;
    LONG SkipClientFrames(LONG position, ULONG frames) override;

private:
    template <class T, class... Args> T* Create(StreamClient** head, Args... args);
    void Unlink(StreamClient** head, StreamClient* client);
    LONG RenderClientWrite(StreamClient* client);
    void DestroyConnection(StreamConnection* connection);

    AudioStreamManagerListener* listener = nullptr;
    AudioStreamerConfigurationContents configuration{};
    AudioStreamer* streamer;
    StreamClient* connections = nullptr;
    StreamClient* renderClients = nullptr;
    LONG activeCount = 0; // countLock
    KSPIN_LOCK listLock;   // the two client lists and their `next` links
    KSPIN_LOCK countLock;  // activeCount and each connection's `counted`
    KSPIN_LOCK configLock; // configuration
};
