// The continuous reads of the MIDI IN endpoint, and of the interrupt IN endpoint that carries a
// vendor family's MIDI, against a device whose answers come from the input: what each read
// returns, its length (beyond the endpoint's packet size too), a STALL, no answer for a while, or
// a failure on the way down with one of the statuses the stack gives. What arrives is handed to
// the MIDI engine's decoders as the device core does. Input: a first byte that picks the
// endpoint and the bus speed, then steps, each a kind byte and its operands.
//
// Checked: every read hands on exactly the bytes the device sent for it, in order, none twice,
// never more than a packet and never an empty one; the reads stop with none left in flight and
// no remove-lock reference held; and the machine's shutdown finds nothing left behind.
#include "Device/Streaming/Usb/Midi/MidiPump.h"
#include "Device/Streaming/Usb/Transport/TransportFuzzSupport.h"
#include "Device/Streaming/Usb/Transport/TransportTestSupport.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace transport::fuzzing;
using transport::testing::FaultFilter;
using transport::testing::TestOwner;
using transport::testing::WithHidInterface;

namespace
{
// What the device does with the next read that reaches it.
struct Answer
{
    enum Kind
    {
        Data,
        Stall,
    } kind;
    std::vector<uint8_t> bytes; // may be longer than the read has room for
};

// Answers reads of one endpoint from a script; no answer (NAK) while the script is empty.
class ScriptedDevice : public vantor8::VirtualVantor8
{
public:
    using VirtualVantor8::VirtualVantor8;

    platform::usb::Handshake BulkIn(UCHAR endpointAddress, UCHAR* data, ULONG& length) override
    {
        if (endpointAddress != endpoint)
            return VirtualVantor8::BulkIn(endpointAddress, data, length);
        std::lock_guard g(mLock);
        if (mScript.empty())
            return platform::usb::Handshake::Nak;
        Answer a = std::move(mScript.front());
        mScript.erase(mScript.begin());
        if (a.kind == Answer::Stall)
            return platform::usb::Handshake::Stall;
        // A device that sends more than the read asked for babbles; the bus keeps what fits.
        const ULONG n = std::min<ULONG>(length, static_cast<ULONG>(a.bytes.size()));
        std::copy_n(a.bytes.begin(), n, data);
        length = static_cast<ULONG>(a.bytes.size());
        mSent.insert(mSent.end(), a.bytes.begin(), a.bytes.begin() + n);
        return platform::usb::Handshake::Ack;
    }

    void Attached(platform::usb::FunctionPort* port) override
    {
        mPort = port;
        VirtualVantor8::Attached(port);
    }

    void Queue(Answer a)
    {
        {
            std::lock_guard g(mLock);
            mScript.push_back(std::move(a));
        }
        mPort->EndpointReady(endpoint);
    }
    std::vector<uint8_t> Sent()
    {
        std::lock_guard g(mLock);
        return mSent;
    }

    UCHAR endpoint = 0;

private:
    std::mutex mLock;
    std::vector<Answer> mScript;
    std::vector<uint8_t> mSent;
    platform::usb::FunctionPort* mPort = nullptr;
};

class NoCore : public MidiCoreLink
{
public:
    void RequestMidi() override {}
    bool IsMidiRunning() override { return true; }
    void ApplyMidiConfiguration(const MidiStreamerConfigurationContents&) override {}
};

class Capture : public MidiCaptureClient
{
public:
    LONG TakeEvent(CaptureConnection*, LONGLONG, const UCHAR*, ULONG, bool) override { return 1; }
    void DataAvailable(CaptureConnection*) override {}
    void ConfigurationChanged(CaptureConnection*, ULONG) override {}
};

// The device core's side: the bytes of each read, and the engine they are decoded into.
struct Receiver
{
    std::mutex lock;
    std::vector<uint8_t> bytes;
    ULONG maxPacket = 0;
    MidiStreamer* streamer = nullptr;
    bool vendor = false;

    void Take(const UCHAR* data, ULONG length)
    {
        if (length == 0 || length > maxPacket)
            Fail("a read handed on an empty or oversized transfer");
        std::lock_guard g(lock);
        bytes.insert(bytes.end(), data, data + length);
        const LONGLONG now = platform::Machine::Now();
        if (vendor)
            DecodeVendorMidiMessage(*streamer, now, data, length);
        else
            DecodeUsbMidiPackets(*streamer, now, data, length);
    }
    static void OnMidi(PVOID context, ULONG, const UCHAR* data, ULONG length)
    {
        static_cast<Receiver*>(context)->Take(data, length);
    }
    static void OnInterrupt(PVOID context, const UCHAR* data, ULONG length)
    {
        static_cast<Receiver*>(context)->Take(data, length);
    }
};

// Statuses a read can end with on its way down.
constexpr NTSTATUS kFailures[] = {STATUS_DEVICE_DATA_ERROR,  STATUS_UNSUCCESSFUL,      STATUS_CANCELLED,
                                  STATUS_NO_SUCH_DEVICE,     STATUS_DEVICE_NOT_CONNECTED, STATUS_IO_TIMEOUT,
                                  STATUS_INVALID_PARAMETER,  STATUS_INSUFFICIENT_RESOURCES, STATUS_SUCCESS};

enum Step : uint8_t
{
    kSend,      // operand: a length, then that many bytes
    kSendWhole, // operand: a count of four-byte packets, then their bytes
    kEmpty,
    kStall,
    kFail,    // operand: an index into kFailures
    kWait,    // operand: milliseconds
    kRestart, // the reads stop and start again
    kStepKinds
};

// Enough for every kind of step to meet every other a few times.
constexpr unsigned kMaxSteps = 64;

void RunScript(InputReader& in, ScriptedDevice& device, FaultFilter& filter, UsbTransport& transport,
               Receiver& receiver)
{
    // The start lets the endpoints settle for a while, and the stop waits for the reads.
    auto start = [&]
    {
        NTSTATUS status;
        WhileTimeMoves(
            [&]
            {
                status = receiver.vendor ? transport.StartInterruptReading(&Receiver::OnInterrupt, 2, &receiver)
                                         : transport.StartMidiReading(&Receiver::OnMidi, &receiver);
            });
        return status;
    };
    auto stop = [&]
    {
        WhileTimeMoves(
            [&]
            {
                if (receiver.vendor)
                    transport.StopInterruptReading();
                else
                    transport.StopMidiReading();
            });
    };
    if (!NT_SUCCESS(start()))
        Fail("the reads did not start");
    for (unsigned steps = 0; !in.Empty() && steps < kMaxSteps; ++steps)
    {
        const uint8_t kind = in.Byte();
        switch (kind % kStepKinds)
        {
        case kSend:
        case kSendWhole:
        {
            const size_t n = kind % kStepKinds == kSend ? in.Byte() : 4u * (in.Byte() % 32);
            size_t taken;
            const uint8_t* p = in.Take(n, &taken);
            device.Queue({Answer::Data, std::vector<uint8_t>(p, p + taken)});
            break;
        }
        case kEmpty:
            device.Queue({Answer::Data, {}});
            break;
        case kStall:
            device.Queue({Answer::Stall, {}});
            break;
        case kFail:
            filter.failStatus = kFailures[in.Byte() % std::size(kFailures)];
            filter.failBulkIn = 1;
            break;
        case kWait:
            platform::Machine::AdvanceMs(in.Byte() % 40);
            break;
        case kRestart:
            stop();
            filter.failBulkIn = 0;
            if (!NT_SUCCESS(start()))
                Fail("the reads did not start again");
            break;
        }
        platform::Machine::AdvanceMs(1 + kind / kStepKinds % 4);
    }
    platform::Machine::AdvanceMs(20);
    stop();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    const uint8_t options = in.Byte();
    const bool vendor = options & 1;
    const platform::usb::Speed speed = options & 2 ? platform::usb::Speed::Full : platform::usb::Speed::High;

    FuzzMachine machine;
    {
        ScriptedDevice device(vendor ? WithHidInterface() : vantor8::Vantor8Descriptors(), speed);
        std::optional<platform::usb::Bus> bus;
        bus.emplace();
        PDEVICE_OBJECT physical = bus->Plug(device);
        auto filter = std::make_unique<FaultFilter>(physical);
        auto owner = std::make_unique<TestOwner>(filter->Device());
        auto transport = std::make_unique<UsbTransport>(owner.get());
        const EndpointRecord record = transport::testing::StreamingRecord();
        if (!NT_SUCCESS(transport->SelectConfiguration(0, &record, 0, false)))
            Fail("the device did not configure");

        Receiver receiver;
        receiver.vendor = vendor;
        for (ULONG i = 0; i < transport->GetPipeCount(); ++i)
        {
            UsbTransport::PipeSummary p{};
            transport->GetPipe(i, &p);
            const bool wanted = vendor ? p.analysis.isInterrupt != 0 : p.analysis.isMidi != 0;
            if (wanted && p.analysis.isIn && USB_ENDPOINT_DIRECTION_IN(p.info.EndpointAddress))
            {
                device.endpoint = p.info.EndpointAddress;
                receiver.maxPacket = p.info.MaximumPacketSize;
            }
        }
        if (!device.endpoint)
            Fail("no IN endpoint to read");

        NoCore core;
        auto* streamer = new MidiStreamer(&core);
        auto* manager = new MidiStreamManager(streamer);
        PCWSTR names[] = {u"a", u"b"};
        MidiStreamerConfiguration configuration;
        configuration.SetRenderPorts(1, names);
        configuration.SetCapturePorts(2, names, 0, nullptr);
        configuration.SetConfigurationId(1);
        streamer->AllocatePorts(1, 2);
        streamer->SetConfiguration(configuration.Contents());
        Capture capture;
        CaptureConnection* connection = manager->CreateCaptureConnection(&capture, 1);
        manager->SetCaptureActive(connection, true);
        receiver.streamer = streamer;

        RunScript(in, device, *filter, *transport, receiver);

        if (owner->Held() != 0)
            Fail("a remove-lock reference outlived the reads");
        for (ULONG i = 0; i < transport->GetPipeCount(); ++i)
        {
            UsbTransport::PipeSummary p{};
            transport->GetPipe(i, &p);
            if (p.inFlight != 0)
                Fail("a read outlived the stop");
        }
        if (receiver.bytes != device.Sent())
            Fail("the reads did not hand on exactly what the device sent");

        LONGLONG timestamp;
        bool complete;
        UCHAR piece[8];
        for (int guard = 0; guard < 65536 && connection->Read(&timestamp, piece, sizeof piece, &complete) > 0;
             ++guard)
        {
        }
        manager->DestroyCaptureConnection(connection);
        delete manager;
        delete streamer;

        transport->Release();
        transport.reset();
        owner.reset();
        filter.reset();
        bus.reset();
    }
    return 0;
}
