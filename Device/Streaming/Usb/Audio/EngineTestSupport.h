// The device core and the isochronous streams as the audio engine meets them, reduced to what
// the engine sees: streams switched on and off the way the core's work items would, a warm-up
// in which nothing is reported, then per 1 ms USB frame one OUT transfer prepared from the render
// ring and one IN period carrying the virtual VANTOR 8's counter signal, the OUT sizes following
// the IN sizes a few frames late. A clock drift makes the IN sizes wander.
#pragma once

#include "Device/Streaming/Usb/Audio/AudioStreamManager.h"
#include "Device/Streaming/Usb/Audio/AudioStreamer.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <vector>

namespace audiotest
{
// The engine's enable requests land in wanted, and the next Tick acts on them by calling into
// streamer, which must be set before that. While streams run, each tick after the warm-up prepares
// one OUT transfer, shows it to onOut, then delivers one IN period.
class EngineDriver final : public StreamerCore
{
public:
    static constexpr ULONG kRenderChannels = 4;
    static constexpr ULONG kCaptureChannels = 2;
    static constexpr ULONG kSampleBytes = 3;

    // framesPerMs keeps the fraction: 48000 at 100 ppm gives 48.0048 frames per tick, so about
    // every 208th tick carries 49 frames instead of 48.
    EngineDriver(ULONG rate, double ppm, ULONG warmUp = 170)
        : framesPerMs(rate * (1.0 + ppm * 1e-6) / 1000.0), warmUpTransfers(warmUp)
    {
        renderGroups[0] = ChannelGroup{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, kRenderChannels, 0, 0};
        captureGroups[0] = ChannelGroup{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, kCaptureChannels, 0, 0};
        rates[0] = rate;
        maxFramesPerPacket[0] = static_cast<LONG>(rate / 1000 + 2);
        minBlock[0] = rate <= 48000 ? 16 : rate <= 96000 ? 32 : 64;
        configuration.configurationId = 1;
        configuration.renderHardwareChannels = kRenderChannels;
        configuration.renderChannels.count = kRenderChannels;
        // The group, rate and block tables are passed as pointers into this object, so a holder of
        // the configuration must not outlive the driver.
        configuration.renderGroups = {1, renderGroups};
        configuration.captureHardwareChannels = kCaptureChannels;
        configuration.captureChannels.count = kCaptureChannels;
        configuration.captureGroups = {1, captureGroups};
        configuration.rateCount = 1;
        configuration.rates = rates;
        configuration.maxFramesPerPacket = maxFramesPerPacket;
        configuration.minBufferFrames = minBlock;
        configuration.maxBufferFrames = 4096;
        configuration.bufferThresholdFrames = 512;
        // Room for the largest packet announced above, 50 frames or 300 bytes at 48000. The drift
        // must stay small enough that no tick yields more.
        inData.resize((rate / 1000 + 2) * kCaptureChannels * kSampleBytes);
        // Three nominal sizes are queued ahead, so an OUT transfer takes the size of the IN period
        // three ticks earlier.
        for (int i = 0; i < 3; ++i)
            outSizes.push_back(rate / 1000);
    }

    const AudioStreamerConfigurationContents& Configuration() const { return configuration; }

    // StreamerCore.
    bool IsStreaming() override { return running; }
    NTSTATUS ApplyAudioConfiguration(const AudioStreamerConfigurationContents&) override
    {
        return STATUS_SUCCESS;
    }
    NTSTATUS SetRateIndex(ULONG, LONG) override { return STATUS_SUCCESS; }
    // Records the wish and returns; running changes in Tick, so a request made during a tick takes
    // effect on the following one.
    LONG SetStreamingEnabled(bool enable) override
    {
        wanted = enable;
        return 0;
    }
    ULONG GetOverhang(ULONG r) override { return r / 1000 * 2 + 8; }
    ULONG GetCallbackDelay() override { return callbackDelay; }

    // One USB frame, at DISPATCH_LEVEL.
    void Tick()
    {
        // Read once, so the whole switch below works from one value even if wanted changes
        // meanwhile.
        const bool want = wanted;
        if (want != running)
        {
            if (want)
            {
                // Each start repeats the full warm-up, but the fraction in due, the queued OUT
                // sizes and inIndex carry over from the previous run.
                streamer->ResetForStart(false, 0);
                warmUp = warmUpTransfers;
                ++starts;
            }
            else
            {
                streamer->StopStreams(0);
                ++stops;
            }
            // Set after the streamer calls, so IsStreaming still gives the old state while they
            // run.
            running = want;
        }
        if (!running)
            return;
        // Frame numbers advance through the warm-up too: with the defaults the first transfer
        // after the first start has key 1171.
        ++usbFrame;
        if (warmUp > 0)
        {
            --warmUp;
            return;
        }

        // The part of a frame that does not fit is carried to the next tick. At 44100 without
        // drift most periods have 44 frames and about one in ten has 45.
        due += framesPerMs;
        const ULONG in = static_cast<ULONG>(std::floor(due));
        due -= in;
        outSizes.push_back(in);
        const ULONG out = outSizes.front();
        outSizes.pop_front();

        PUCHAR buffer = nullptr;
        // The key and size of the transfer before go along; on the very first call both are 0.
        streamer->FillRender(usbFrame, out, 0, &buffer, false, previousKey, previousFrames);
        previousKey = usbFrame;
        previousFrames = out;
        if (onOut)
            onOut(buffer, out);

        // inIndex runs on across ticks and restarts, so the counter signal has no jump between
        // periods. Frame 2, channel 1 lands at byte (2 * 2 + 1) * 3 = 15.
        for (ULONG f = 0; f < in; ++f, ++inIndex)
            for (ULONG ch = 0; ch < kCaptureChannels; ++ch)
            {
                const uint32_t v = vantor8::InSignal(ch, inIndex);
                uint8_t* p = &inData[(f * kCaptureChannels + ch) * kSampleBytes];
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>(v >> 8);
                p[2] = static_cast<uint8_t>(v >> 16);
            }
        PUCHAR pointers[1] = {inData.data()};
        // The last argument is the largest packet times the callback delay, 50 * 3 = 150 frames at
        // 48000. A negative result clears wanted, and StopStreams follows on the next tick.
        const LONG result = streamer->ProcessCapture(
            usbFrame, pointers, in, 0, out, static_cast<ULONG>(maxFramesPerPacket[0]) * callbackDelay);
        // The core stops the streams on a negative answer.
        if (result < 0)
            wanted = false;
    }

    AudioStreamer* streamer = nullptr;
    std::function<void(const uint8_t*, ULONG)> onOut;
    std::atomic<bool> wanted{false};
    bool running = false;
    unsigned starts = 0;
    unsigned stops = 0;
    ULONG callbackDelay = 3;

private:
    double framesPerMs;
    ULONG warmUpTransfers;
    ULONG warmUp = 0;
    double due = 0;
    std::deque<ULONG> outSizes;
    ULONG usbFrame = 1000;
    ULONG previousKey = 0;
    ULONG previousFrames = 0;
    uint64_t inIndex = 0;
    std::vector<uint8_t> inData;
    ChannelGroup renderGroups[1];
    ChannelGroup captureGroups[1];
    ULONG rates[1];
    LONG maxFramesPerPacket[1];
    LONG minBlock[1];
    AudioStreamerConfigurationContents configuration{};
};

// A render client playing a ramp on every channel (1, 2, 3, ... as 24-bit values), block after
// block, interleaved 32-bit samples.
class RampPlayer final : public StreamClientOwner
{
public:
    RampPlayer(AudioStreamManager* manager, ULONG blockFrames) : manager(manager), block(blockFrames)
    {
        source.resize(block * EngineDriver::kRenderChannels);
        client = manager->CreateRenderClient(this);
    }
    // The manager must outlive the player, since the client is given back here.
    ~RampPlayer() { manager->DestroyRenderClient(client); }

    HRESULT Start(const AudioStreamerConfigurationContents& c)
    {
        const HRESULT hr = client->Configure(c, block, 4, EngineDriver::kRenderChannels, 0);
        if (FAILED(hr))
            return hr;
        // The first block has to be in place before the client starts. The ramp is not rewound, so
        // a second Start goes on from the value reached.
        Next();
        return manager->StartRenderClient(client);
    }
    void Stop() { manager->StopRenderClient(client); }

    void OnBlockDone(StreamClient*) override
    {
        // The same source vector is refilled and queued again, which relies on the engine having
        // finished reading the block when it calls this.
        Next();
        manager->StartRenderClient(client);
    }
    void OnClientConfigurationChanged(StreamClient*, ULONG) override {}
    void OnFlags(StreamClient*, ULONG f) override { flags |= f; }
    void OnClientStreamEvent(ULONG) override {}

    StreamClient* client;
    ULONG flags = 0;

private:
    void Next()
    {
        // The value sits in the upper 24 bits, so 1 is stored as 0x100. After 0xFFFFFF the ramp
        // passes through 0, which RampChecker accepts as the next step.
        for (ULONG f = 0; f < block; ++f, ++value)
            for (ULONG ch = 0; ch < EngineDriver::kRenderChannels; ++ch)
                source[f * EngineDriver::kRenderChannels + ch] =
                    static_cast<int32_t>((value & 0xFFFFFF) << 8);
        const void* s[1] = {source.data()};
        client->SetSourceBuffer(s, 0);
    }

    AudioStreamManager* manager;
    ULONG block;
    std::vector<int32_t> source;
    uint32_t value = 1;
};

// What the device played on channel 0: silence, then the ramp without a gap or a repeat, then
// silence again once the player stops.
class RampChecker
{
public:
    // State carries over between calls, so transfers must be passed in the order played. Channel 0
    // is read from the first three bytes of each frame.
    void Take(const uint8_t* frames, ULONG count, ULONG frameBytes)
    {
        for (ULONG f = 0; f < count; ++f)
        {
            const uint8_t* p = frames + f * frameBytes;
            const uint32_t v = p[0] | p[1] << 8 | p[2] << 16;
            if (!started)
            {
                if (v == 0)
                    continue;
                started = true;
                // A ramp that begins late counts as one error, and checking goes on from the value
                // found.
                if (v != 1)
                    ++errors;
            }
            else if (ended)
            {
                if (v != 0)
                    ++errors;
                continue;
            }
            else if (v != ((last + 1) & 0xFFFFFF))
            {
                if (v == 0)
                {
                    // A zero where another value was due is taken as the end. If the ramp was
                    // merely interrupted, its later non-zero frames each count as an error.
                    ended = true;
                    continue;
                }
                // The check resumes from the value found, so 5, 6, 9, 10 gives one error, not two.
                ++errors;
            }
            last = v;
            ++played;
        }
    }

    bool started = false;
    bool ended = false;
    uint32_t last = 0;
    uint64_t played = 0;
    uint64_t errors = 0;
};

// A capture connection that takes block after block of the counter signal into two alternating
// targets and checks that every frame follows the one before.
class CounterRecorder final : public StreamClientOwner
{
public:
    CounterRecorder(AudioStreamManager* manager, ULONG blockFrames) : manager(manager), block(blockFrames)
    {
        for (auto& t : targets)
            t.resize(block * EngineDriver::kCaptureChannels);
        connection = manager->CreateCaptureConnection(this);
    }
    ~CounterRecorder() { manager->DestroyCaptureConnection(connection); }

    // Each step runs only if the one before succeeded, so the connection has a target before it
    // becomes active.
    HRESULT Start(const AudioStreamerConfigurationContents& c)
    {
        HRESULT hr = connection->Configure(c, block, 4, EngineDriver::kCaptureChannels, 0);
        void* t[1] = {targets[current].data()};
        if (SUCCEEDED(hr))
            hr = connection->SetTargetBuffer(t, 0);
        return SUCCEEDED(hr) ? manager->SetConnectionActive(connection, true) : hr;
    }
    void Stop() { manager->SetConnectionActive(connection, false); }

    // Checks the target just filled, then flips current and hands over the other one. current must
    // therefore always name the target the engine is filling.
    void OnBlockDone(StreamClient*) override
    {
        const std::vector<int32_t>& t = targets[current];
        for (ULONG f = 0; f < block; ++f)
            for (ULONG ch = 0; ch < EngineDriver::kCaptureChannels; ++ch)
            {
                const uint32_t v = static_cast<uint32_t>(t[f * EngineDriver::kCaptureChannels + ch]) >> 8;
                const uint64_t index = v & 0x3FFFFF;
                // Recording may begin anywhere in the counter, so the low 22 bits of the first
                // sample set the starting index.
                if (frames == 0 && ch == 0)
                    first = index;
                // Errors count samples, not frames. The expected index is not realigned after a
                // mismatch, so one lost frame keeps producing errors from there on.
                if (v != vantor8::InSignal(ch, first + frames))
                    ++errors;
                // Advances after the last channel, so both samples of a frame are compared at the
                // same index.
                if (ch + 1 == EngineDriver::kCaptureChannels)
                    ++frames;
            }
        ++blocks;
        current ^= 1;
        void* next[1] = {targets[current].data()};
        connection->SetTargetBuffer(next, 0);
    }
    void OnClientConfigurationChanged(StreamClient*, ULONG) override {}
    void OnFlags(StreamClient*, ULONG f) override { flags |= f; }
    void OnClientStreamEvent(ULONG) override {}

    StreamConnection* connection;
    uint64_t blocks = 0;
    uint64_t frames = 0;
    uint64_t errors = 0;
    // Kept across a stop and a new Start, so counter frames missed in between show up as errors.
    uint64_t first = 0;
    ULONG flags = 0;

private:
    AudioStreamManager* manager;
    ULONG block;
    std::vector<int32_t> targets[2];
    int current = 0;
};
} // namespace audiotest
