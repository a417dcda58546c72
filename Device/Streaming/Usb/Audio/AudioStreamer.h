// The audio engine between the isochronous streams and the driver's audio clients. Every
// client's render data is mixed into one render ring in the device's formats; OUT transfers
// point straight into that ring. Captured data reaches the clients in place, through pointers
// into the IN transfers.
//
// Lock order: captureLock, then the listener's locks (inside ServiceClients), then
// streamerLock; streamerLock before alwaysStreamLock and before a level lock. Flags read without
// a lock are std::atomic: this folder uses std::atomic, not the interlocked calls.
#pragma once

#include "Device/Streaming/Usb/Formats/ChannelRing.h"
#include "Device/Streaming/Usb/Descriptors/DriverConfigurations.h"
#include "Device/Streaming/Usb/Formats/GainMatrix.h"
#include "Device/Streaming/Usb/Audio/InStackLock.h"
#include "Device/Streaming/Usb/Formats/LevelArray.h"
#include "Device/Streaming/Usb/Formats/PoolAllocator.h"
#include "Device/Streaming/Usb/Audio/StreamerCore.h"
#include "Platform/Kernel/Wdm.h"

#include <array>
#include <cstdint>

// The one upward listener of the streamer: the audio stream manager.
class StreamerListener
{
public:
    virtual void OnConfigurationChanged(const AudioStreamerConfigurationContents& configuration) = 0;
    // Called under the streamer's capture lock at DISPATCH_LEVEL. capturePointers: one per capture
    // group. Negative: nothing to serve.
    virtual LONG ServiceClients(ULONG configurationId, void* const* capturePointers, ULONG frames,
                                ULONG writePosition, ULONG flags) = 0;
    virtual void OnSampleRateChanged(ULONG configurationId, ULONG rate) = 0;
    virtual bool IsAnyClientActive() = 0;
    // kStreamEventStarted, or the core's stop flag (0 or 1).
    virtual void OnStreamEvent(ULONG code, ULONG argument) = 0;

protected:
    ~StreamerListener() = default;
};

constexpr ULONG kStreamEventStarted = 2;
constexpr ULONG kFlagDiscontinuity = 0x100;

class AudioStreamer
{
public:
    static constexpr ULONG kMaxGroups = ChannelRing::kMaxBuffers;
    static constexpr ULONG kMaxRates = 64;
    static constexpr ULONG kMaxChannels = 64;
    static constexpr ULONG kDefaultMaxBlockFrames = 4096;
    static constexpr ULONG kDefaultReserveFrames = 512;
    static constexpr LONG kNotPlaced = -1;
    // ProcessCapture: still within the start delay.
    static constexpr LONG kStarting = 1;
    // ApplyConfiguration: the ring could not be sized.
    static constexpr LONG kRingFailed = -3;
    // WriteClientFrames: the client is too far ahead, the block was dropped / the ring is nearly full.
    static constexpr LONG kTooFarAhead = -2;
    static constexpr LONG kNearlyFull = -1;
    // WriteClientFrames: the block began in OUT transfers whose bus frame had already come; those
    // frames were dropped and the rest written where it belongs.
    static constexpr LONG kTooLate = -4;
    // OUT transfers remembered between their preparation and their capture period: more than
    // the transport keeps in flight.
    static constexpr ULONG kTrackedTransfers = 32;

    explicit AudioStreamer(StreamerCore* core);
    ~AudioStreamer();
    AudioStreamer(const AudioStreamer&) = delete;
    AudioStreamer& operator=(const AudioStreamer&) = delete;

    void SetListener(StreamerListener* listener);

    // ---- Configuration and rate (PASSIVE_LEVEL) ------------------------------------------------
    // rateIndex -1 keeps the current rate when the new list has it. The record's arrays must stay
    // unchanged while it is installed; the engine keeps its own copy of what it uses per transfer.
    LONG ApplyConfiguration(const AudioStreamerConfigurationContents& configuration, LONG rateIndex);
    LONG GetConfiguration(AudioStreamerConfigurationContents* configuration);
    ULONG GetCurrentSampleRate(ULONG* configurationId, LONG* rateIndex);
    ULONG SelectSampleRate(ULONG* configurationId, LONG rateIndex);
    // Minimum client block for the current rate.
    ULONG GetMinimumBlockFrames();
    ULONG GetMaximumBlockFrames();
    void SetStartDelay(ULONG ms) { startDelayMs = ms; }

    HRESULT SetAlwaysStream(bool on);
    HRESULT GetAlwaysStream(bool* on);
    // Kind 0: streams off unless always-stream holds them; 1 and 2: streams on.
    HRESULT RequestStreaming(ULONG kind);
    bool AnyClientStreaming();
    // A client active, or always-stream holding the streams on.
    bool IsStreamingWanted();

    // ---- Meters and matrix ---------------------------------------------------------------------
    LONG ReadCapturePeaks(ULONG* values, ULONG* count);
    LONG ReadRenderPeaks(ULONG* values, ULONG* count);
    HRESULT ReadMatrixEntries(ULONG row, ULONG firstColumn, ULONG count, LONG64* gains);
    HRESULT WriteMatrixEntries(ULONG row, ULONG firstColumn, ULONG count, const LONG64* gains);

    // ---- Clients (up to DISPATCH_LEVEL) --------------------------------------------------------
    // sources: sources[0] an interleaved buffer of channelCount channels, or with channelCount 0
    // one pointer per render channel. The block is mixed into what the ring holds, except its
    // frames that fall in an OUT transfer whose bus frame has come (kTooLate).
    LONG WriteClientFrames(ULONG configurationId, LONG* position, const void* const* sources, ULONG frames,
                           SampleFormat format, ULONG channelCount, ULONG firstChannel);
    LONG AdvancePosition(LONG position, LONG64 frames) const;

    // ---- Device core ---------------------------------------------------------------------------
    bool IsRingLargeEnough(LONG rateIndex, ULONG callbackDelay);
    LONG ResizeRing();
    // framesPerPacket: the packet size the core starts with; the ring is sized from the configuration.
    void ResetForStart(bool discontinuity, ULONG argument, ULONG framesPerPacket = 0);
    void StopStreams(ULONG stopFlag);
    // Per completed IN period, DISPATCH_LEVEL. capturePointers: one per capture group.
    LONG ProcessCapture(ULONG key, PUCHAR const* capturePointers, ULONG inFrames, ULONG flags,
                        ULONG outFrames, ULONG lead);
    // Per OUT transfer being prepared: *buffer points at the transfer's frames in the ring, or is
    // null when the transfer carries nothing from it.
    void FillRender(ULONG key, ULONG frames, ULONG group, PUCHAR* buffer, ULONG copy, ULONG previousKey,
                    ULONG previousFrames);
    void OnRenderComplete(ULONG key, ULONG streamIndex, PUCHAR buffer);

    // ---- Read-only views for owners and tests --------------------------------------------------
    ULONG64 RingLength() const { return ring.GetLength(); }
    ULONG64 RingOverhang() const { return ringOverhang; }
    ULONG RingReserveFrames() const { return engine.reserveFrames; }
    ULONG RenderChannelCount() const { return engine.renderChannels; }
    const ChannelRing& Ring() const { return ring; }
    ULONG64 CapturedSinceStart() const { return capturedSinceStart; }
    ULONG64 RenderedTotal() const { return renderedTotal; }
    // Client frames dropped since the start because their transfer's frame had come.
    ULONG64 LateFrames() const { return lateFrames; }

private:
    // What the per-transfer paths read, copied out of the record so that they never follow its
    // arrays.
    struct Engine
    {
        ULONG configurationId = AudioStreamerConfiguration::kNoId;
        ULONG renderChannels = 0;
        ULONG renderGroupCount = 0;
        std::array<ChannelGroup, kMaxGroups> renderGroups{};
        ULONG captureHardwareChannels = 0;
        ULONG captureChannels = 0;
        ULONG captureGroupCount = 0;
        std::array<ChannelGroup, kMaxGroups> captureGroups{};
        ULONG hardwareCaptureGroups = 0; // leading groups wholly within the hardware channels
        ULONG hardwareCaptureUsable = 0;
        ULONG loopbackGroup = kMaxGroups; // first capture group fed from the render ring
        ULONG rateCount = 0;
        std::array<ULONG, kMaxRates> rates{};
        std::array<ULONG, kMaxRates> maxFramesPerPacket{};
        std::array<ULONG, kMaxRates> minBlockFrames{};
        ULONG maxBlockFrames = kDefaultMaxBlockFrames;
        ULONG reserveFrames = kDefaultReserveFrames;
    };

    using Lock = InStackLock;

    static bool CopyEngine(const AudioStreamerConfigurationContents& c, Engine* e);
    void SizeRing(ULONG64* length, ULONG64* overhang, ULONG callbackDelay) const;
    ULONG MaxFramesPerPacket() const;
    ULONG64 Room(LONG position) const;
    void ReleaseStreamsIfIdle();
    void MixMonitor(void* const* capturePointers, ULONG inFrames);
    void MeasureCapture(void* const* capturePointers, ULONG inFrames);
    void MeasureRender(ULONG64 position, ULONG64 frames);
    void ClearBehindReader(ULONG64 frames);
    void TrackTransfer(ULONG key, ULONG64 end);
    void ForgetTransfers();
    ULONG64 FramesAlreadyDue(LONG position, ULONG64 frames);

    // Serialises the per-transfer capture path with configuration and start/stop.
    KSPIN_LOCK captureLock;
    // Guards the ring, the engine copy, the rate and every position below.
    KSPIN_LOCK streamerLock;
    StreamerListener* listener = nullptr; // captureLock
    // Written under captureLock and streamerLock, so either one is enough to read them.
    AudioStreamerConfigurationContents configuration{};
    Engine engine;
    LONG rateIndex = 0;
    ULONG sampleRate = 0;
    // streamerLock from here on, unless said.
    PoolAllocator ringAllocator{NonPagedPoolNx, kRenderRingPoolTag};
    ChannelRing ring{&ringAllocator, 1};
    ULONG64 ringOverhang = 0;
    StreamerCore* core;
    LONG monitorPosition = kNotPlaced;
    LONG loopbackPosition = kNotPlaced;
    ULONG64 clearPosition = 0;
    ULONG64 clearDeficit = 0;
    ULONG clientWritePosition = 0;
    ULONG fillKey = ~0u;
    ULONG fillFrames = 0;
    ULONG64 fillPosition = 0;
    ULONG altKey = ~0u;
    ULONG altFrames = 0;
    ULONG64 altPosition = 0;
    // The OUT transfers handed out whose capture period has not come, oldest first: the bus
    // frame each is sent in and where its frames end in the ring. The bus reads a transfer's
    // frames in its own frame without any lock of ours, so a client write never touches a
    // transfer whose frame has come.
    struct HandedTransfer
    {
        ULONG key;
        ULONG64 end;
    };
    std::array<HandedTransfer, kTrackedTransfers> handed{};
    ULONG handedFirst = 0;
    ULONG handedCount = 0;
    // The newest frame whose capture period has come, once one has.
    ULONG completedFrame = 0;
    bool completedKnown = false;
    ULONG64 lateFrames = 0;
    // Both 64-bit: their difference places the clients, and a 32-bit count wraps within hours.
    ULONG64 capturedSinceStart = 0;
    ULONG64 renderedTotal = 0;
    bool started = false;       // captureLock
    std::atomic<ULONG> startDelayMs{0};
    bool discontinuity = false; // captureLock
    GainMatrix matrix;
    KSPIN_LOCK captureLevelLock;
    KSPIN_LOCK renderLevelLock;
    LevelArray captureLevels; // captureLevelLock
    LevelArray renderLevels;  // renderLevelLock
    KSPIN_LOCK alwaysStreamLock;
    bool alwaysStream = false;       // alwaysStreamLock
    bool alwaysStreamActive = false; // alwaysStreamLock
    std::atomic<bool> meteringOn{false};
    std::atomic<bool> matrixOn{false};
};
