// Doubles for the audio engine's tests: a device core that records what the engine asks of it,
// configurations built from plain tables, a listener and an owner that record what they hear,
// and a small model of the device's two clocks for driving the per-transfer paths.
#pragma once

#include "Device/Streaming/Usb/Audio/AudioStreamManager.h"
#include "Device/Streaming/Usb/Audio/AudioStreamer.h"
#include "Platform/Kernel/KernelTestSupport.h"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace audiotest
{
class RecordingCore final : public StreamerCore
{
public:
    bool IsStreaming() override { return streaming; }
    NTSTATUS ApplyAudioConfiguration(const AudioStreamerConfigurationContents& c) override
    {
        appliedIds.push_back(c.configurationId);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetRateIndex(ULONG, LONG index) override
    {
        rateRequests.push_back(index);
        return refuseRate ? -1 : 0;
    }
    LONG SetStreamingEnabled(bool enable) override
    {
        std::lock_guard g(mLock);
        requests.push_back(enable);
        requestIrqls.push_back(KeGetCurrentIrql());
        return 0;
    }
    ULONG GetOverhang(ULONG rate) override { return rate / 1000 * 2 + 8; }
    ULONG GetCallbackDelay() override { return callbackDelay; }
    bool GetCurrentFrame(ULONG* frame) override
    {
        *frame = busFrame;
        return tellsFrame;
    }

    std::vector<bool> Requests()
    {
        std::lock_guard g(mLock);
        return requests;
    }

    bool streaming = false;
    bool refuseRate = false;
    ULONG callbackDelay = 3;
    bool tellsFrame = false;
    ULONG busFrame = 0;
    std::vector<ULONG> appliedIds;
    std::vector<LONG> rateRequests;
    std::vector<KIRQL> requestIrqls;

private:
    std::mutex mLock;
    std::vector<bool> requests;
};

// The virtual VANTOR 8's configuration by default: 4 render channels in one 24-bit group, 2
// capture channels in one.
struct ConfigurationTable
{
    ULONG id = 7;
    std::vector<ChannelGroup> render{{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4, 0, 0}};
    std::vector<ChannelGroup> capture{{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0}};
    ULONG renderChannels = 4;
    ULONG captureChannels = 2;
    ULONG captureHardware = 2;
    std::vector<ULONG> rates{44100, 48000};
    std::vector<LONG> maxFramesPerPacket; // rate / 1000 + 2 when empty
    std::vector<LONG> minBlock;           // 16 / 32 / 64 when empty
    ULONG maxBlock = 4096;
    ULONG reserve = 512;

    const AudioStreamerConfigurationContents& Contents()
    {
        if (maxFramesPerPacket.empty())
            for (ULONG r : rates)
                maxFramesPerPacket.push_back(static_cast<LONG>(r / 1000 + 2));
        if (minBlock.empty())
            for (ULONG r : rates)
                minBlock.push_back(r <= 48000 ? 16 : r <= 96000 ? 32 : 64);
        c = {};
        c.configurationId = id;
        c.renderHardwareChannels = renderChannels;
        c.renderChannels.count = renderChannels;
        c.renderGroups = {render.size(), render.data()};
        c.captureHardwareChannels = captureHardware;
        c.captureChannels.count = captureChannels;
        c.captureGroups = {capture.size(), capture.data()};
        c.rateCount = static_cast<ULONG>(rates.size());
        c.rates = rates.data();
        c.maxFramesPerPacket = maxFramesPerPacket.data();
        c.minBufferFrames = minBlock.data();
        c.maxBufferFrames = maxBlock;
        c.bufferThresholdFrames = reserve;
        return c;
    }

    AudioStreamerConfigurationContents c{};
};

class RecordingListener final : public StreamerListener
{
public:
    void OnConfigurationChanged(const AudioStreamerConfigurationContents& c) override
    {
        configurations.push_back(c.configurationId);
    }
    LONG ServiceClients(ULONG, void* const* pointers, ULONG frames, ULONG writePosition, ULONG flags) override
    {
        served.push_back({frames, writePosition, flags, {pointers[0], pointers[1]}});
        return budget;
    }
    void OnSampleRateChanged(ULONG, ULONG rate) override { rates.push_back(rate); }
    bool IsAnyClientActive() override { return active; }
    void OnStreamEvent(ULONG code, ULONG argument) override { events.push_back({code, argument}); }

    struct Served
    {
        ULONG frames, writePosition, flags;
        std::array<void*, 2> pointers; // of the first two capture groups
    };
    bool active = true;
    LONG budget = 48;
    std::vector<ULONG> configurations;
    std::vector<Served> served;
    std::vector<ULONG> rates;
    std::vector<std::pair<ULONG, ULONG>> events;
};

class RecordingOwner : public StreamClientOwner
{
public:
    void OnBlockDone(StreamClient* client) override
    {
        ++blocksDone;
        if (onBlock)
            onBlock(client);
    }
    void OnClientConfigurationChanged(StreamClient*, ULONG id) override { changedTo.push_back(id); }
    void OnFlags(StreamClient*, ULONG f) override { flags.push_back(f); }
    void OnClientStreamEvent(ULONG code) override { streamEvents.push_back(code); }

    unsigned blocksDone = 0;
    std::function<void(StreamClient*)> onBlock;
    std::vector<ULONG> changedTo;
    std::vector<ULONG> flags;
    std::vector<ULONG> streamEvents;
};

// 24-bit little-endian samples as the device carries them.
inline uint32_t Read24(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16;
}
inline void Write24(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// The bus as the transport schedules it: one OUT transfer of `frames` frames per 1 ms frame,
// handed to the streamer `ahead` frames before its own and read during its frame, with no lock
// of the streamer's. A frame's completion (its capture period, then the next transfer prepared)
// follows the frame at once, or later when held back as a late DPC would be.
class PrefetchingBus
{
public:
    PrefetchingBus(AudioStreamer* streamer, RecordingCore* core, ULONG firstFrame, ULONG ahead, ULONG frames)
        : streamer(streamer), core(core), frame(firstFrame), ahead(ahead), frames(frames),
          captureData(frames * 6)
    {
        for (ULONG key = firstFrame; key < firstFrame + ahead; ++key)
            Prepare(key);
        core->busFrame = frame;
    }

    // The bus takes the current frame's transfer and moves to the next frame.
    void EndFrame(bool complete = true)
    {
        const ChannelRing& ring = streamer->Ring();
        const uint8_t* data = buffers.at(frame);
        taken[frame].assign(data, data + frames * ring.FrameBytes(0));
        held.push_back(frame);
        core->busFrame = ++frame;
        if (complete)
            Complete();
    }

    void Complete()
    {
        for (ULONG key : held)
        {
            PUCHAR pointers[1] = {captureData.data()};
            streamer->ProcessCapture(key, pointers, frames, 0, frames, frames * core->callbackDelay);
            Prepare(key + ahead);
        }
        held.clear();
    }

    ULONG Frame() const { return frame; }
    // Where the transfer's frames start in the ring.
    ULONG64 PositionOf(ULONG key) const
    {
        const ChannelRing& ring = streamer->Ring();
        return static_cast<ULONG64>(buffers.at(key) - ring.Buffer(0)) / ring.FrameBytes(0);
    }
    const std::vector<uint8_t>& Taken(ULONG key) const { return taken.at(key); }

private:
    void Prepare(ULONG key)
    {
        PUCHAR buffer = nullptr;
        streamer->FillRender(key, frames, 0, &buffer, false, key - 1, frames);
        buffers[key] = buffer;
    }

    AudioStreamer* streamer;
    RecordingCore* core;
    ULONG frame;
    ULONG ahead;
    ULONG frames;
    std::vector<uint8_t> captureData;
    std::map<ULONG, PUCHAR> buffers;
    std::map<ULONG, std::vector<uint8_t>> taken;
    std::vector<ULONG> held;
};

// The frames of each 1 ms USB frame for a clock running `ppm` off its nominal rate.
class DeviceClock
{
public:
    DeviceClock(ULONG rate, double ppm) : perMs(rate * (1.0 + ppm * 1e-6) / 1000.0) {}
    ULONG Next()
    {
        due += perMs;
        const double whole = std::floor(due);
        due -= whole;
        return static_cast<ULONG>(whole);
    }

private:
    double perMs;
    double due = 0;
};
} // namespace audiotest
