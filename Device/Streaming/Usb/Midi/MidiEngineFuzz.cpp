// The byte-stream parser, the output pump and the input decoders on arbitrary bytes. Input: a
// first byte that sets the write sizes and the number of render ports, then the stream, written
// to the ports in turn; the same bytes are then decoded as USB-MIDI packets and as a vendor
// message. Client buffers are freed when handed back, so any later read of one, a buffer handed
// back twice or one never handed back is caught. Once every connection has stopped, the pump
// must send everything still queued and only then say that MIDI may stop.
#include "Platform/Kernel/KernelMachine.h"
#include "Device/Streaming/Usb/Midi/MidiPump.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace
{
class Core : public MidiCoreLink
{
public:
    void RequestMidi() override {}
    bool IsMidiRunning() override { return false; }
    void ApplyMidiConfiguration(const MidiStreamerConfigurationContents&) override {}
};

class Render : public MidiRenderClient
{
public:
    void BufferDone(RenderConnection*, const UCHAR* buffer) override
    {
        if (!live.erase(buffer))
            std::abort(); // handed back twice
        std::free(const_cast<UCHAR*>(buffer));
    }
    void ConfigurationChanged(RenderConnection*, ULONG) override {}
    std::set<const UCHAR*> live;
};

class Capture : public MidiCaptureClient
{
public:
    LONG TakeEvent(CaptureConnection*, LONGLONG, const UCHAR*, ULONG, bool) override { return take = !take; }
    void DataAvailable(CaptureConnection*) override {}
    void ConfigurationChanged(CaptureConnection*, ULONG) override {}
    bool take = false;
};

class Pipe : public MidiOutPipe
{
public:
    NTSTATUS QueueMidiEvent(const UCHAR*, UCHAR) override { return ++packets % 16 == 0 ? 1 : STATUS_SUCCESS; }
    NTSTATUS FlushMidiOut() override { return STATUS_SUCCESS; }
    LONG GetPendingMidiOut() override { return 0; }
    ULONG packets = 0;
};

constexpr ULONG kMaxPorts = 5;
constexpr LONGLONG kTick = 10000;

size_t LiveBlocks()
{
    size_t n = 0;
    for (const platform::PoolTagUsage& u : platform::Machine::LivePool())
        n += u.blocks;
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!platform::Machine::IsBooted())
    {
        platform::Machine::Boot();
        std::atexit([] { platform::Machine::Shutdown(); });
    }
    if (size == 0)
        return 0;
    const size_t before = LiveBlocks();
    {
        const UCHAR split = data[0];
        const ULONG ports = 1 + (split >> 3) % kMaxPorts;
        MidiStreamerConfiguration configuration;
        PCWSTR names[kMaxPorts] = {u"a", u"b", u"c", u"d", u"e"};
        configuration.SetRenderPorts(ports, names);
        configuration.SetCapturePorts(2, names, 0, nullptr);
        configuration.SetConfigurationId(1);
        Core core;
        auto* streamer = new MidiStreamer(&core);
        auto* manager = new MidiStreamManager(streamer);
        streamer->AllocatePorts(ports, 2);
        streamer->SetConfiguration(configuration.Contents());
        Render render;
        Capture capture;
        RenderConnection* r[kMaxPorts] = {};
        for (ULONG p = 0; p < ports; ++p)
            r[p] = manager->CreateRenderConnection(&render, p);
        CaptureConnection* k = manager->CreateCaptureConnection(&capture, 1);

        size_t at = 1;
        LONGLONG now = 0;
        LONGLONG latest = 0;
        for (unsigned i = 0; at < size; ++i)
        {
            const size_t n = std::min<size_t>(size - at, 1 + ((split >> (i % 8)) & 7) + i % 3);
            auto* b = static_cast<UCHAR*>(std::malloc(n));
            std::memcpy(b, data + at, n);
            render.live.insert(b);
            // some writes are due well past the pump's look-ahead
            const LONGLONG when = now + (i % 4) * 5000 + (i % 5 == 4 ? 200000 : 0);
            latest = std::max(latest, when);
            r[i % ports]->Send(when, b, static_cast<ULONG>(n));
            at += n;
            UCHAR event[4];
            LONGLONG wait;
            for (unsigned j = 0; j < (split & 3); ++j)
                streamer->GetNextEvent(now, i % ports, event, &wait);
            now += kTick;
        }

        for (ULONG p = 0; p < ports; ++p)
            manager->StopRenderConnection(r[p]);
        {
            MidiOutputPump pump;
            pump.Configure(configuration.Contents());
            Pipe pipe;
            const LONGLONG ticks = (latest - now) / kTick + static_cast<LONGLONG>(size) + 10;
            bool stopped = false;
            for (LONGLONG tick = 0; tick < ticks && !stopped; ++tick, now += kTick)
                stopped = !pump.Run(*streamer, pipe, now);
            if (!stopped)
                std::abort(); // the pump never let MIDI stop
            for (ULONG p = 0; p < ports; ++p)
            {
                UCHAR event[4];
                LONGLONG wait;
                if (streamer->GetNextEvent(latest + 1000000, p, event, &wait) != -1 ||
                    event[0] != UsbMidi::kNoEvent)
                    std::abort(); // left queued when the pump let MIDI stop
            }
        }
        manager->SetCaptureActive(k, true);

        DecodeUsbMidiPackets(*streamer, now, data + 1, static_cast<ULONG>(size - 1));
        DecodeVendorMidiMessage(*streamer, now, data, static_cast<ULONG>(size));
        DecodeVendorMidi(*streamer, now, data + 1, static_cast<ULONG>(size - 1));
        LONGLONG ts;
        bool complete;
        UCHAR piece[7];
        for (int guard = 0; guard < 4096 && k->Read(&ts, piece, 1 + at % 7, &complete) > 0; ++guard)
        {
        }

        for (ULONG p = 0; p < ports; ++p)
            manager->DestroyRenderConnection(r[p]);
        manager->DestroyCaptureConnection(k);
        if (!render.live.empty())
            std::abort(); // a buffer never handed back
        delete manager;
        delete streamer;
    }
    if (LiveBlocks() != before)
        std::abort(); // pool leaked
    return 0;
}
