// The isochronous streams against a device whose IN packets and feedback values come from the
// input: the real transport on the simulated bus, the device's layout, rate, clock drift, bus
// timing and the streams' lag target and warm-up chosen by the input's first bytes. Every IN
// packet the device sends then takes the next byte of the input as what to do instead of its
// signal (a length of its own, a packet error, nothing, babble); every feedback value the next
// bytes (any length and bits, or a value near the nominal rate). Streams that stop are started
// again a few times, as the device core does.
//
// Checked: no OUT packet is larger than its endpoint's packet size; every capture report reads
// whole sample frames inside the buffer it names; streams that do not run have said why; the
// stop leaves no transfer in flight and no remove-lock reference; the machine's shutdown finds
// nothing left behind.
#include "Device/Streaming/Usb/Transport/TransportFuzzSupport.h"
#include "Device/Streaming/Usb/Transport/TransportTestSupport.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace transport::fuzzing;
using transport::testing::FaultFilter;
using transport::testing::RecordingVantor8;
using transport::testing::TestOwner;

namespace
{
constexpr USBD_STATUS kPacketErrors[] = {USBD_STATUS_ISO_TD_ERROR,        USBD_STATUS_CRC,
                                         USBD_STATUS_DATA_OVERRUN,        USBD_STATUS_BUFFER_OVERRUN,
                                         USBD_STATUS_ISO_NOT_ACCESSED_LATE, USBD_STATUS_DEVICE_GONE,
                                         USBD_STATUS_CANCELED,            USBD_STATUS_BAD_START_FRAME};

// What an IN packet does instead of carrying the device's signal.
enum PacketMove : uint8_t
{
    kAsSent,
    kLength,    // operand: a length in bytes
    kError,     // operand: an index into kPacketErrors
    kEmpty,
    kFull,      // the whole room, whatever the clock produced
    kTrim,      // a few bytes short: a part of a sample frame
    kErrorData, // an error with the data still there
    kPacketMoves
};

// The bytes the device sends, shared by its packet hooks and handed out in bus order.
class Script
{
public:
    Script(const uint8_t* data, size_t size) : mIn(data, size) {}
    template <typename F>
    auto With(F&& f)
    {
        std::lock_guard g(mLock);
        return f(mIn);
    }

private:
    std::mutex mLock;
    InputReader mIn;
};

class ScriptedDevice : public RecordingVantor8
{
public:
    ScriptedDevice(vantor8::DescriptorSet set, platform::usb::Speed speed, Script& script)
        : RecordingVantor8(std::move(set), speed), mScript(script)
    {
    }

    void IsochIn(UCHAR endpointAddress, platform::usb::IsoPacket& packet) override
    {
        if (endpointAddress == feedbackEndpoint && feedbackEndpoint)
        {
            Feedback(packet);
            return;
        }
        const ULONG room = packet.length;
        RecordingVantor8::IsochIn(endpointAddress, packet);
        mScript.With(
            [&](InputReader& in)
            {
                if (in.Empty())
                    return;
                const uint8_t move = in.Byte();
                switch (move % kPacketMoves)
                {
                case kLength:
                    packet.length = in.Byte() * (1u + move / kPacketMoves % 4);
                    break;
                case kError:
                case kErrorData:
                    packet.status = kPacketErrors[in.Byte() % std::size(kPacketErrors)];
                    if (move % kPacketMoves == kError)
                        packet.length = 0;
                    break;
                case kEmpty:
                    packet.length = 0;
                    break;
                case kFull:
                    packet.length = room;
                    break;
                case kTrim:
                    packet.length -= std::min<ULONG>(packet.length, 1 + move / kPacketMoves % 5);
                    break;
                }
            });
    }

    void IsochOut(UCHAR endpointAddress, platform::usb::IsoPacket& packet) override
    {
        if (auto m = maxPacket.find(endpointAddress); m != maxPacket.end() && packet.length > m->second)
            Fail("an OUT packet is larger than its endpoint's packet size");
        RecordingVantor8::IsochOut(endpointAddress, packet);
    }

    std::map<UCHAR, ULONG> maxPacket;
    ULONG nominalRate = 0;

private:
    // The value: any bytes, or the nominal rate moved a little, in the speed's own format.
    void Feedback(platform::usb::IsoPacket& packet)
    {
        std::vector<uint8_t> value = mScript.With(
            [&](InputReader& in)
            {
                const bool high = GetSpeed() == platform::usb::Speed::High;
                const uint8_t how = in.Empty() ? 0 : in.Byte();
                if (how % 4 == 3)
                {
                    size_t n;
                    const uint8_t* p = in.Take(how / 4 % 9, &n);
                    return std::vector<uint8_t>(p, p + n);
                }
                const double offset = how % 4 == 0 ? 0 : static_cast<int8_t>(in.Byte()) * (how % 4 == 1 ? 1 : 60);
                const double rate = nominalRate + offset;
                const auto v = static_cast<ULONG>(high ? rate / 8000 * 65536 : rate / 1000 * 16384);
                std::vector<uint8_t> bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                           static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
                bytes.resize(high ? 4 : 3);
                return bytes;
            });
        packet.length = std::min<ULONG>(packet.length, static_cast<ULONG>(value.size()));
        std::copy_n(value.begin(), packet.length, packet.data);
    }

    Script& mScript;
};

// The device core's side: fills every OUT transfer, reads every IN report through, and counts
// the reports of stopped streams.
class Client
{
public:
    ULONG inFrameBytes = 0;
    ULONG outFrameBytes = 0;
    ULONG inBufferBytes = 0;
    std::atomic<int> errors{0};

    NTSTATUS Start(UsbTransport& t, ULONG warmUp)
    {
        return t.StartStreaming({&Client::Fill, nullptr, this, &Client::Captured, this, &Client::Error, this,
                                 &Client::LagChanged, this, warmUp});
    }

private:
    static void Fill(PVOID context, ULONG, ULONG samples, ULONG, PUCHAR* buffer, ULONG, ULONG, ULONG)
    {
        auto* self = static_cast<Client*>(context);
        if (!*buffer)
            return;
        const ULONG bytes = samples * self->outFrameBytes;
        for (ULONG i = 0; i < bytes; ++i)
            (*buffer)[i] = static_cast<UCHAR>(i);
    }

    static void Captured(PVOID context, ULONG, ULONG samples, ULONG, PUCHAR buffer, ULONG, ULONG, LONGLONG)
    {
        auto* self = static_cast<Client*>(context);
        if (!buffer)
            return;
        if (static_cast<ULONG64>(samples) * self->inFrameBytes > self->inBufferBytes)
            Fail("a capture report names more sample frames than its buffer holds");
        volatile UCHAR sum = 0;
        for (ULONG i = 0; i < samples * self->inFrameBytes; ++i)
            sum = static_cast<UCHAR>(sum + buffer[i]);
    }

    static void Error(PVOID context, NTSTATUS, ULONG, ULONG) { ++static_cast<Client*>(context)->errors; }
    static void LagChanged(PVOID, LONGLONG, ULONG, ULONG) {}
};

struct Layout
{
    vantor8::DescriptorSet set;
    EndpointRecord record;
    ULONG inFrameBytes;
    ULONG outFrameBytes;
};

// The isochronous endpoints of the configuration's alternate settings: packet sizes by address,
// and the explicit feedback endpoint.
struct Endpoints
{
    std::map<UCHAR, ULONG> maxPacket;
    UCHAR feedback = 0;
};

Endpoints FindEndpoints(const std::vector<uint8_t>& configuration)
{
    constexpr uint8_t kEndpointType = 5, kIsochronous = 1, kFeedbackUsage = 1;
    Endpoints e;
    for (size_t at = 0; at + 1 < configuration.size() && configuration[at] >= 2; at += configuration[at])
    {
        const uint8_t* d = configuration.data() + at;
        if (d[1] != kEndpointType || d[0] < 7 || at + 7 > configuration.size() || (d[3] & 3) != kIsochronous)
            continue;
        e.maxPacket[d[2]] = (d[4] | d[5] << 8) & 0x7FF;
        if ((d[3] >> 4 & 3) == kFeedbackUsage)
            e.feedback = d[2];
    }
    return e;
}

// The VANTOR 8 itself, or a function of the input's own: a render stream with or without an
// explicit feedback endpoint, a capture stream, or both.
Layout MakeLayout(uint8_t shape, uint8_t format, ULONG rate, bool lossTolerated)
{
    Layout l{};
    l.record = transport::testing::StreamingRecord({});
    l.record.feedbackLossTolerated = lossTolerated;
    if (shape % 5 == 0)
    {
        l.set = vantor8::Vantor8Descriptors();
        l.record.alternateSetting[1] = l.record.alternateSetting[2] = 1;
        l.inFrameBytes = 2 * 3;
        l.outFrameBytes = 4 * 3;
    }
    else
    {
        vantor8::AudioFunction f;
        vantor8::AudioStream render, capture;
        render.channels = static_cast<uint8_t>(1 + format % 8);
        render.explicitFeedback = shape % 5 != 3;
        capture.capture = true;
        capture.channels = static_cast<uint8_t>(1 + format / 8 % 8);
        if (format & 0x40)
            render.subslotBytes = capture.subslotBytes = 2, render.bitResolution = capture.bitResolution = 16;
        // No packet size of its own: room for seven samples a packet.
        if (format & 0x80)
            render.maxPacketSize = static_cast<uint16_t>(render.channels * render.subslotBytes * (6 + shape / 8 % 8));
        if (shape % 5 != 4)
            f.streams.push_back(render);
        if (shape % 5 == 2 || shape % 5 == 4)
            f.streams.push_back(capture);
        for (size_t i = 0; i < f.streams.size(); ++i)
            l.record.alternateSetting[i + 1] = 1;
        l.record.feedbackEnabled = render.explicitFeedback && shape % 5 != 4;
        l.set = vantor8::MakeDescriptorSet(vantor8::Vantor8DeviceFields(), {f});
        l.inFrameBytes = capture.channels * capture.subslotBytes;
        l.outFrameBytes = render.channels * render.subslotBytes;
    }
    l.set.sampleRates = {rate};
    return l;
}

// The stop waits for the bus to give its cancelled transfers back, which takes a frame or two.
void Stop(UsbTransport& transport)
{
    WhileTimeMoves([&] { transport.StopStreaming(); });
}

constexpr ULONG kWarmUps[] = {1, 15, 45, 170};
constexpr int kRestarts = 4;

constexpr size_t kHeaderBytes = 8;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderBytes)
        return 0;
    InputReader header(data, kHeaderBytes);
    const uint8_t shape = header.Byte(), format = header.Byte(), timing = header.Byte(), lag = header.Byte(),
                  ppm = header.Byte(), length = header.Byte(), busBits = header.Byte(), more = header.Byte();
    const bool full = shape & 0x80;
    const ULONG rate = timing & 1 ? 48000 : 44100;
    Layout layout = MakeLayout(shape & 0x7F, format, rate, timing & 2);

    platform::usb::BusOptions busOptions;
    busOptions.order = static_cast<platform::usb::CompletionOrder>(busBits % 3);
    busOptions.cancel = busBits & 4 ? platform::usb::CancelCompletion::Asynchronous
                                    : platform::usb::CancelCompletion::Synchronous;
    busOptions.shuffleSeed = more;
    if (busBits & 8)
        busOptions.startFrame = 0xFFFFFFFFu - 200u - more; // the frame number wraps while the streams run
    busOptions.lateFrameWindow = busBits >> 4 & 3;

    Script script(data + kHeaderBytes, size - kHeaderBytes);
    FuzzMachine machine;
    {
        ScriptedDevice device(layout.set, full ? platform::usb::Speed::Full : platform::usb::Speed::High,
                              script);
        device.nominalRate = rate;
        device.SetClockPpm(static_cast<int8_t>(ppm) * 8);
        std::optional<platform::usb::Bus> bus;
        bus.emplace(busOptions);
        PDEVICE_OBJECT physical = bus->Plug(device);
        auto filter = std::make_unique<FaultFilter>(physical);
        filter->delayIsochMs = more >> 6;
        auto owner = std::make_unique<TestOwner>(filter->Device());
        auto transport = std::make_unique<UsbTransport>(owner.get());

        Client client;
        bool configured = NT_SUCCESS(transport->SelectConfiguration(0, &layout.record, 0, false)) &&
                          NT_SUCCESS(transport->SetSampleRateUac2(rate, true));
        const Endpoints endpoints = FindEndpoints(layout.set.configuration);
        device.feedbackEndpoint = endpoints.feedback;
        client.inFrameBytes = layout.inFrameBytes;
        client.outFrameBytes = layout.outFrameBytes;
        for (auto [address, bytes] : endpoints.maxPacket)
        {
            if (address & 0x80)
                client.inBufferBytes = std::max(client.inBufferBytes, 2 * 8 * bytes); // two ms of packets
            else
                device.maxPacket[address] = bytes;
        }

        if (configured)
        {
            transport->SetLagTarget(lag % 13);
            const ULONG warmUp = kWarmUps[lag >> 4 & 3];
            bool running = NT_SUCCESS(client.Start(*transport, warmUp));
            int reported = 0, restarts = 0;
            const int ms = 30 + length * 2;
            for (int t = 0; t < ms; ++t)
            {
                platform::Machine::AdvanceMs(1);
                if (!running || transport->IsRunning())
                    continue;
                if (client.errors.load() == reported)
                    Fail("the streams stopped without a report");
                reported = client.errors.load();
                Stop(*transport);
                running = restarts++ < kRestarts && NT_SUCCESS(client.Start(*transport, warmUp));
            }
            if (running && !transport->IsRunning() && client.errors.load() == reported)
                Fail("the streams stopped without a report");
            Stop(*transport);
            if (owner->Held() != 0)
                Fail("a remove-lock reference outlived the streams");
            for (ULONG i = 0; i < transport->GetPipeCount(); ++i)
            {
                UsbTransport::PipeSummary p{};
                transport->GetPipe(i, &p);
                if (p.inFlight != 0)
                    Fail("a transfer outlived the stop");
            }
        }
        platform::Machine::RunUntilIdle();
        transport->Release();
        transport.reset();
        owner.reset();
        filter.reset();
        bus.reset();
    }
    return 0;
}
