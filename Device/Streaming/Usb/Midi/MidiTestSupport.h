// Doubles and helpers for the MIDI engine's tests: a device core that counts requests, clients
// that record what they are handed, and a ready engine with one configuration.
#pragma once

#include "Platform/Kernel/KernelTestSupport.h"
#include "Device/Streaming/Usb/Midi/MidiEngine.h"

#include <array>
#include <map>
#include <vector>

namespace miditest
{
using Packet = std::array<UCHAR, 4>;
using Bytes = std::vector<UCHAR>;

// Requests are only counted, and `running` changes only when a test sets it, so asking for MIDI
// starts nothing by itself.
class CoreDouble : public MidiCoreLink
{
public:
    void RequestMidi() override { ++requests; }
    bool IsMidiRunning() override { return running; }
    void ApplyMidiConfiguration(const MidiStreamerConfigurationContents& c) override
    {
        applied = c.configurationId;
    }

    int requests = 0;
    bool running = false;
    ULONG applied = MidiStreamerConfiguration::kNoId;
};

class RenderClientDouble : public MidiRenderClient
{
public:
    void BufferDone(RenderConnection*, const UCHAR* buffer) override
    {
        // Counted per buffer address, so a buffer handed back twice shows as 2.
        ++handedBack[buffer];
        if (onDone)
            onDone(buffer);
    }
    void ConfigurationChanged(RenderConnection*, ULONG id) override { told.push_back(id); }

    std::map<const UCHAR*, int> handedBack;
    std::vector<ULONG> told;
    // Runs after the count is updated and lets a test act from inside the callback, for example by
    // sending again.
    std::function<void(const UCHAR*)> onDone;
};

class CaptureClientDouble : public MidiCaptureClient
{
public:
    struct Event
    {
        LONGLONG timestamp;
        Bytes bytes;
        bool complete;
    };
    LONG TakeEvent(CaptureConnection*, LONGLONG timestamp, const UCHAR* bytes, ULONG length,
                   bool complete) override
    {
        // With `takes` false the event is refused and not recorded, which makes PostCapture put it
        // in the connection's queue.
        if (!takes)
            return 1;
        // The bytes are copied because the pointer leads into the caller's event.
        taken.push_back({timestamp, Bytes(bytes, bytes + length), complete});
        return 0;
    }
    void DataAvailable(CaptureConnection*) override { ++available; }
    void ConfigurationChanged(CaptureConnection*, ULONG id) override { told.push_back(id); }

    bool takes = true;
    std::vector<Event> taken;
    int available = 0;
    std::vector<ULONG> told;
};

// One streamer with its manager, `renderPorts` render and `capturePorts` capture ports.
class MidiEngineTest : public platform::testing::KernelTest
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // The streamer comes first, since the manager registers itself as its listener on
        // construction.
        streamer = new MidiStreamer(&core);
        manager = new MidiStreamManager(streamer);
    }
    void TearDown() override
    {
        // The manager goes before the streamer, because its destructor flushes connections through
        // the streamer and then removes itself as listener.
        delete manager;
        delete streamer;
        delete configuration;
        KernelTest::TearDown();
    }

    // May be called again with another id to change the configuration. A limit of 0 sets no byte
    // rate.
    void Configure(ULONG renderPorts, ULONG capturePorts, ULONG id = 1, LONG limit = 0)
    {
        // Ports are allocated by the first call only, so later calls should not ask for more
        // render ports than that one.
        if (streamer->PortCount() == 0)
        {
            ASSERT_EQ(streamer->AllocatePorts(renderPorts, 2), S_OK);
        }
        // Supplies names for up to 32 ports, the largest count either direction may ask for here.
        std::vector<PCWSTR> names(32, u"port");
        if (!configuration)
            configuration = new MidiStreamerConfiguration();
        ASSERT_EQ(configuration->SetRenderPorts(renderPorts, names.data()), STATUS_SUCCESS);
        ASSERT_EQ(configuration->SetCapturePorts(capturePorts, names.data(), 0, nullptr), STATUS_SUCCESS);
        if (limit)
        {
            std::vector<LONG> limits(renderPorts, limit);
            configuration->SetRenderMaxBytesPerSec(renderPorts, limits.data());
        }
        // Must precede SetConfiguration, which passes the id on with the contents.
        configuration->SetConfigurationId(id);
        ASSERT_EQ(streamer->SetConfiguration(configuration->Contents()), S_OK);
    }

    // Every packet port `port` gives by `now`, in order, until nothing more is ready.
    std::vector<Packet> Drain(ULONG port = 0, LONGLONG now = 1'000'000'000)
    {
        // The default `now` is 100 seconds in units of 100 ns, late enough for messages stamped
        // with small test times to be due.
        std::vector<Packet> out;
        for (;;)
        {
            UCHAR e[4] = {};
            LONGLONG wait = 0;
            // Both a negative result and an empty event end the loop, so an error looks the same
            // as a drained port.
            if (streamer->GetNextEvent(now, port, e, &wait) < 0 || e[0] == UsbMidi::kNoEvent)
                return out;
            out.push_back({e[0], e[1], e[2], e[3]});
        }
    }

    CoreDouble core;
    MidiStreamer* streamer = nullptr;
    MidiStreamManager* manager = nullptr;
    MidiStreamerConfiguration* configuration = nullptr;
};
} // namespace miditest
