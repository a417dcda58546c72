// A double of the audio stream manager of one device, as the control filter and its ASIO
// clients meet it: ASIO connections that a test (or the demo) serves block by block at
// DISPATCH_LEVEL, as the engine's completion path does.
// Each block writes a known capture signal into the connection's target and reports it; what
// the client plays reaches a log per render channel.
#pragma once

#include "Device/Streaming/Ks/StreamingCore.h"
#include "Platform/Kernel/Wdm.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sim
{
struct CoreScript;
class AsioConnectionDouble;

// The captured sample of a channel at a frame: the channel in the top byte, the frame's number
// since the connection was made below it.
constexpr LONG CapturedSample(ULONG channel, uint64_t frame)
{
    return static_cast<LONG>((channel << 24) | static_cast<ULONG>(frame & 0xFFFFFF));
}

class AudioStreamManagerDouble final : public core::AudioStreamManager
{
public:
    static constexpr ULONG kMinimumBlockFrames = 16;
    static constexpr size_t kRenderLogLimit = 1 << 16; // samples kept per channel

    AudioStreamManagerDouble(std::shared_ptr<CoreScript> script, core::AudioStreamer* streamer);
    ~AudioStreamManagerDouble() override;

    void SetListener(core::StreamManagerListener* listener) override { mListener = listener; }
    void GetCurrentConfiguration(core::AudioConfiguration* configuration) override;
    LONG ActiveClientCount() override;
    NTSTATUS SetSampleRate(ULONG rateIndex) override;
    core::AsioStreamConnection* CreateAsioConnection(core::AsioConnectionOwner* owner) override;
    void DestroyAsioConnection(core::AsioStreamConnection* connection) override;
    HRESULT SetConnectionActive(core::AsioStreamConnection* connection, bool active) override;
    void ResetConnection(core::AsioStreamConnection* connection) override;
    HRESULT QueryStreamerForClient(core::AsioStreamConnection* connection, ULONG frames) override;
    // Audio pins stream on the real engine; the double's pin clients take configurations, states
    // and rates, and a render client keeps each block until the test takes it (TakeRenderBlocks).
    core::PinStreamClient* CreatePinClient(bool capture, core::PinClientOwner* owner) override;
    void DestroyPinClient(core::PinStreamClient* client) override;
    HRESULT StartRenderClient(core::PinStreamClient* client) override;
    HRESULT StopRenderClient(core::PinStreamClient* client) override;
    HRESULT SetCaptureActive(core::PinStreamClient*, bool) override { return E_FAIL; }
    ULONG GetMinimumBlockFrames() override { return kMinimumBlockFrames; }
    ULONG SelectSampleRate(ULONG rateIndex) override;

    // ---- The engine's side -------------------------------------------------------------------
    // One engine block for every active connection, at DISPATCH_LEVEL: its captured frames into
    // its target and OnBlockDone, or, with no target to fill, the frames lost and flag 2.
    void RunBlock();
    // Flags from the engine to every active connection's owner.
    void ReportFlags(ULONG flags);
    // A new configuration id, told to every active connection's owner.
    void ChangeConfiguration();
    // Every render pin client's block in flight taken, reported to its pin at DISPATCH_LEVEL as
    // the engine's completion path does; the frames of each, in turn.
    std::vector<ULONG> TakeRenderBlocks();

    size_t AsioConnections();
    LONG AsioActiveCount();
    // Times the USB streams were requested on and off.
    unsigned StreamsRequested() const { return mStreamsOn; }
    unsigned StreamsStopped() const { return mStreamsOff; }
    unsigned ClientsPrepared() const { return mPrepared; }
    uint64_t BlocksLost() const { return mBlocksLost; }
    // What the clients played on a render channel, in order (the first kRenderLogLimit samples).
    std::vector<LONG> Rendered(ULONG channel);
    uint64_t RenderedBlocks();

private:
    friend class AsioConnectionDouble;
    void LogRendered(ULONG channels, ULONG frames, PVOID const* source);

    std::shared_ptr<CoreScript> s;
    core::AudioStreamer* mStreamer;
    core::StreamManagerListener* mListener = nullptr;
    KSPIN_LOCK mListLock;  // the connection list; held while the engine serves it
    KSPIN_LOCK mCountLock; // active state and counts
    std::vector<AsioConnectionDouble*> mConnections;
    std::vector<core::PinStreamClient*> mPinClients; // mListLock
    LONG mActive = 0;
    std::atomic<ULONG> mIdOffset{0};
    std::atomic<unsigned> mStreamsOn{0}, mStreamsOff{0}, mPrepared{0};
    std::atomic<uint64_t> mBlocksLost{0};
    std::mutex mLogLock;
    std::vector<std::vector<LONG>> mRendered;
    uint64_t mRenderedBlocks = 0;
    uint64_t mRenderedSum = 0; // every sample played is read, kept or not
};
} // namespace sim
