// The byte-stream parser and the input decoders on arbitrary bytes. Input: a first byte that
// sets the write sizes, then the stream; the same bytes are then decoded as USB-MIDI packets
// and as a vendor message. Client buffers are freed when handed back, so any later read of
// one, a buffer handed back twice or one never handed back is caught.
#include "Platform/Kernel/KernelMachine.h"
#include "Device/Streaming/Usb/Midi/MidiPump.h"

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
        MidiStreamerConfiguration configuration;
        PCWSTR names[2] = {u"a", u"b"};
        configuration.SetRenderPorts(1, names);
        configuration.SetCapturePorts(2, names, 0, nullptr);
        configuration.SetConfigurationId(1);
        Core core;
        auto* streamer = new MidiStreamer(&core);
        auto* manager = new MidiStreamManager(streamer);
        streamer->AllocatePorts(1, 2);
        streamer->SetConfiguration(configuration.Contents());
        Render render;
        Capture capture;
        RenderConnection* r = manager->CreateRenderConnection(&render, 0);
        CaptureConnection* k = manager->CreateCaptureConnection(&capture, 1);
        manager->SetCaptureActive(k, true);

        const UCHAR split = data[0];
        size_t at = 1;
        LONGLONG now = 0;
        for (unsigned i = 0; at < size; ++i)
        {
            const size_t n = std::min<size_t>(size - at, 1 + ((split >> (i % 8)) & 7) + i % 3);
            auto* b = static_cast<UCHAR*>(std::malloc(n));
            std::memcpy(b, data + at, n);
            render.live.insert(b);
            r->Send(now + (i % 4) * 5000, b, static_cast<ULONG>(n));
            at += n;
            UCHAR event[4];
            LONGLONG wait;
            for (unsigned j = 0; j < (split & 3); ++j)
                streamer->GetNextEvent(now, 0, event, &wait);
            now += 10000;
        }
        for (int guard = 0; guard < 100000; ++guard)
        {
            UCHAR event[4];
            LONGLONG wait;
            if (streamer->GetNextEvent(now + 1000000, 0, event, &wait) < 0 || event[0] == UsbMidi::kNoEvent)
                break;
        }

        DecodeUsbMidiPackets(*streamer, now, data + 1, static_cast<ULONG>(size - 1));
        DecodeVendorMidiMessage(*streamer, now, data, static_cast<ULONG>(size));
        DecodeVendorMidi(*streamer, now, data + 1, static_cast<ULONG>(size - 1));
        LONGLONG ts;
        bool complete;
        UCHAR piece[7];
        for (int guard = 0; guard < 4096 && k->Read(&ts, piece, 1 + at % 7, &complete) > 0; ++guard)
        {
        }

        manager->DestroyRenderConnection(r);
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
