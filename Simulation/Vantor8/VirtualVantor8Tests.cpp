/*
 * Drives the virtual device over a simulated USB bus the way a host driver would: it builds URBs,
 * submits them to the plugged device object and compares what comes back with the device's own
 * records. The fixture plugs the device in. Its helpers then depend on each other in order, since
 * Configure obtains the configuration handle that SelectAlternate passes on, and SelectAlternate
 * returns the pipe that Stream and BuildIsoch transfer on. Time is simulated and moves when a test
 * advances the machine, so transfers are queued first and the clock is run afterwards. Faults,
 * drift, cables and delays are set directly on the device object, beside the bus traffic.
 */
#include "Simulation/Vantor8/VirtualVantor8.h"

#include "Platform/Base/CountedAllocationsTestSupport.h"
#include "Platform/Usb/UsbTestSupport.h"

#include <array>
#include <functional>
#include <optional>
#include <memory>

using namespace platform;
using namespace platform::usb;
using namespace platform::usb::testing;
using namespace vantor8;

namespace
{
// Holds one device on the bus and the handles gathered while talking to it. Tests that use pipes
// call Configure first; those that only read descriptors talk to the device without it.
class Vantor8 : public BusTest
{
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        pdo = bus->Plug(device);
    }

    // Sends one descriptor read and cuts `out` to the length the bus reports back, so a short
    // answer shows as a smaller vector and a refused one as an empty vector.
    NTSTATUS GetDescriptor(UCHAR type, UCHAR index, std::vector<UCHAR>& out, ULONG length,
                           USHORT language = 0)
    {
        out.assign(length, 0);
        UrbBuffer urb;
        urb->UrbHeader.Length = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
        urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
        auto& r = urb->UrbControlDescriptorRequest;
        r.DescriptorType = type;
        r.Index = index;
        r.LanguageId = language;
        r.TransferBuffer = out.data();
        r.TransferBufferLength = length;
        const NTSTATUS status = SubmitAndWait(pdo, urb.get());
        out.resize(r.TransferBufferLength);
        return status;
    }

    // Sends a class request to the clock entity. The entity number goes in the high byte of the
    // index and the interface number in the low byte. The size of `data` is the length asked for;
    // afterwards it shrinks to what was transferred, so a caller must give it its full size again
    // before reusing it for a read.
    NTSTATUS ClockRequest(bool in, UCHAR request, USHORT value, std::vector<UCHAR>& data)
    {
        UrbBuffer urb;
        urb->UrbHeader.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
        urb->UrbHeader.Function = URB_FUNCTION_CLASS_INTERFACE;
        auto& r = urb->UrbControlVendorClassRequest;
        r.TransferFlags = in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
        r.Request = request;
        r.Value = value;
        r.Index = static_cast<USHORT>(kClockId << 8 | kAudioControlInterface);
        r.TransferBuffer = data.data();
        r.TransferBufferLength = static_cast<ULONG>(data.size());
        const NTSTATUS status = SubmitAndWait(pdo, urb.get());
        data.resize(r.TransferBufferLength);
        return status;
    }

    // Selects the configuration with every interface at alternate 0; returns the MIDI pipes.
    void Configure()
    {
        // The bytes are kept in a member because the interface list below points into them rather
        // than holding copies.
        configuration = Vantor8Descriptors().configuration;
        auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
        // One entry more than there are interfaces: the list ends at an entry whose descriptor
        // pointer is null, and the vector's zeroed last element is that end mark.
        std::vector<USBD_INTERFACE_LIST_ENTRY> list(config->bNumInterfaces + 1u);
        // The index doubles as the interface number, which is why list[kMidiInterface] finds the
        // MIDI interface further down. The -1 arguments match any class, subclass and protocol.
        for (UCHAR i = 0; i < config->bNumInterfaces; ++i)
            list[i].InterfaceDescriptor =
                USBD_ParseConfigurationDescriptorEx(config, config, i, 0, -1, -1, -1);
        PURB urb = USBD_CreateConfigurationRequestEx(config, list.data());
        ASSERT_EQ(SubmitAndWait(pdo, urb), STATUS_SUCCESS);
        handle = urb->UrbSelectConfiguration.ConfigurationHandle;
        const USBD_INTERFACE_INFORMATION& midi = *list[kMidiInterface].Interface;
        for (ULONG p = 0; p < midi.NumberOfPipes; ++p)
        {
            // Pipes is declared with a single element but the URB holds one for each endpoint, so
            // the walk goes through a pointer to the first.
            const USBD_PIPE_INFORMATION& info = (&midi.Pipes[0])[p];
            (USB_ENDPOINT_DIRECTION_IN(info.EndpointAddress) ? midiIn : midiOut) = info.PipeHandle;
        }
        // The interface information read above lies inside this URB, so the handles have to be
        // copied out before it is freed.
        ExFreePool(urb);
    }

    // Needs the handle from Configure. The bus fills in the pipe while handling the request, and
    // the pipe is returned by value because the URB ends with this call. Only the first pipe is
    // returned, so the alternate chosen must have an endpoint.
    USBD_PIPE_INFORMATION SelectAlternate(UCHAR interfaceNumber, UCHAR alternate)
    {
        UrbBuffer urb;
        // The URB length counts the same 48 bytes of interface information that info.Length states
        // below; the two have to change together.
        urb->UrbHeader.Length = static_cast<USHORT>(offsetof(_URB_SELECT_INTERFACE, Interface) + 48);
        urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
        urb->UrbSelectInterface.ConfigurationHandle = handle;
        USBD_INTERFACE_INFORMATION& info = urb->UrbSelectInterface.Interface;
        info.Length = 48;
        info.InterfaceNumber = interfaceNumber;
        info.AlternateSetting = alternate;
        EXPECT_EQ(SubmitAndWait(pdo, urb.get()), STATUS_SUCCESS);
        return info.Pipes[0];
    }

    // Lays out one bus frame as eight packets, one for each microframe at high speed, each at a
    // full packet's distance from the last. With 84-byte packets the offsets run 0, 84, up to 588
    // and the buffer is 672 bytes. For OUT pipes a packet's length is the distance to the next
    // offset, or to the end of the buffer for the last, so this layout sends full packets unless
    // the caller rewrites it.
    static void BuildIsoch(PURB urb, const USBD_PIPE_INFORMATION& pipe, UCHAR* buffer)
    {
        constexpr ULONG packets = 8;
        std::memset(urb, 0, GET_ISO_URB_SIZE(packets));
        urb->UrbHeader.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(packets));
        urb->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
        auto& r = urb->UrbIsochronousTransfer;
        r.PipeHandle = pipe.PipeHandle;
        const bool in = USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress);
        r.TransferFlags =
            (in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0) | USBD_START_ISO_TRANSFER_ASAP;
        r.TransferBuffer = buffer;
        r.TransferBufferLength = packets * pipe.MaximumPacketSize;
        r.NumberOfPackets = packets;
        for (ULONG i = 0; i < packets; ++i)
            r.IsoPacket[i].Offset = i * pipe.MaximumPacketSize;
    }

    // Runs `frames` one-frame transfers on the pipe back to back and returns them completed.
    struct Transfers
    {
        // The three vectors run in step: request i carries URB i, which transfers buffer i.
        std::vector<std::unique_ptr<Request>> requests;
        std::vector<UrbBuffer> urbs;
        std::vector<std::vector<UCHAR>> buffers;
    };
    Transfers Stream(const USBD_PIPE_INFORMATION& pipe, int frames,
                     const std::function<void(int, std::vector<UCHAR>&, PURB)>& fill = {})
    {
        Transfers t;
        // URBs already sent are still in use while later ones are appended, so the vector must not
        // move its elements. The data buffers may be moved, as a moved vector keeps its heap
        // block, and the requests sit behind pointers.
        t.urbs.reserve(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
        {
            t.requests.push_back(std::make_unique<Request>(pdo));
            t.urbs.emplace_back(8);
            t.buffers.emplace_back(8u * pipe.MaximumPacketSize);
            BuildIsoch(t.urbs.back().get(), pipe, t.buffers.back().data());
            // Runs after the default layout is built and before the send, so a callback can
            // replace offsets, length and contents.
            if (fill)
                fill(i, t.buffers.back(), t.urbs.back().get());
            // Everything is queued before time moves, so each transfer started "as soon as
            // possible" takes the frame after the one before it and the stream has no gap.
            EXPECT_EQ(t.requests.back()->Send(t.urbs.back().get()), STATUS_PENDING);
        }
        // The extra frames cover the lead before an idle pipe's first transfer and the completion
        // of the last one.
        Machine::AdvanceMs(frames + 4);
        return t;
    }

    VirtualVantor8 device;
    std::unique_ptr<VirtualVantor8> other; // a variant on a port of its own
    // The device object the helpers send to. A test that plugs in another device points it there
    // and can go on using the same helpers.
    PDEVICE_OBJECT pdo = nullptr;
    std::vector<UCHAR> configuration;
    // Set by Configure and required by SelectAlternate.
    USBD_CONFIGURATION_HANDLE handle = nullptr;
    USBD_PIPE_HANDLE midiIn = nullptr, midiOut = nullptr;
};

TEST_F(Vantor8, AnswersItsDescriptorsAndStrings)
{
    std::vector<UCHAR> d;
    ASSERT_EQ(GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, d, 18), STATUS_SUCCESS);
    EXPECT_EQ(d, Vantor8Descriptors().device);
    const auto* dd = reinterpret_cast<const USB_DEVICE_DESCRIPTOR*>(d.data());
    EXPECT_EQ(dd->idVendor, 0x1209);
    EXPECT_EQ(dd->idProduct, 0x0001);
    EXPECT_EQ(dd->bcdUSB, 0x0200);

    ASSERT_EQ(GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, 0, d, 255), STATUS_SUCCESS);
    // The language list: four bytes long, type 3, then the single language 0x0409, low byte first.
    EXPECT_EQ(d, (std::vector<UCHAR>{4, 3, 0x09, 0x04}));
    ASSERT_EQ(GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, kProductString, d, 255, 0x0409), STATUS_SUCCESS);
    // Skips the two header bytes and counts 16-bit units: eight characters make an 18-byte
    // descriptor, and (18 - 2) / 2 gives 8 again.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(d.data() + 2), (d.size() - 2) / 2),
              u"VANTOR 8");
    EXPECT_EQ(GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, 99, d, 255), STATUS_UNSUCCESSFUL) << "no such string";
    EXPECT_EQ(GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 1, d, 9), STATUS_UNSUCCESSFUL)
        << "one configuration";
    // The refused read transferred nothing, so the helper cut the vector to zero.
    EXPECT_TRUE(d.empty());
}

// Each faulty answer still completes with success; the damage shows only in its length or type
// byte. Five reads go past the longest fault count of three, so the loop also sees the answers
// become right again. The missing string is the counter-case: device descriptor reads stay intact
// and just that string fails.
TEST_F(Vantor8, DescriptorFaultsLastForTheirCountOfReads)
{
    struct Case
    {
        const char* what;
        Vantor8Faults faults;
        std::function<bool(const std::vector<UCHAR>&)> broken;
        int brokenReads;
    };
    Vantor8Faults shortReads, wrongType, missing;
    shortReads.shortDescriptorReads = 2;
    wrongType.wrongTypeDescriptorReads = 3;
    missing.missingStrings = {kProductString};
    const Case cases[] = {
        {"short", shortReads, [](auto& d) { return d.size() != 18; }, 2},
        {"wrong type", wrongType, [](auto& d) { return d[1] != USB_DEVICE_DESCRIPTOR_TYPE; }, 3},
        {"missing string", missing, [](auto&) { return false; }, 0},
    };
    for (const Case& k : cases)
    {
        // Replaces the whole fault set, so nothing is carried over from the case before.
        device.SetFaults(k.faults);
        for (int read = 0; read < 5; ++read)
        {
            std::vector<UCHAR> d;
            ASSERT_EQ(GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, d, 18), STATUS_SUCCESS);
            EXPECT_EQ(k.broken(d), read < k.brokenReads) << k.what << " read " << read;
        }
        std::vector<UCHAR> s;
        // Both sides are booleans: the read must succeed exactly when the case lists no missing
        // string.
        EXPECT_EQ(GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, kProductString, s, 255, 0x0409) == STATUS_SUCCESS,
                  k.faults.missingStrings.empty())
            << k.what;
    }
}

// Acts out the usual two-step read, header first and then the whole. The second answer is cut to
// the length asked for, yet its header states six bytes more, so a host that sized its buffer from
// the first read holds an incomplete configuration.
TEST_F(Vantor8, ConfigurationGrowsBetweenItsFirstAndSecondRead)
{
    Vantor8Faults f;
    f.configurationGrowth = 6;
    device.SetFaults(f);
    std::vector<UCHAR> head, whole;
    ASSERT_EQ(GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, head, 9), STATUS_SUCCESS);
    // The total length sits in bytes 2 and 3, low byte first.
    const USHORT first = static_cast<USHORT>(head[2] | head[3] << 8);
    EXPECT_EQ(first, Vantor8Descriptors().configuration.size());
    ASSERT_EQ(GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, whole, first), STATUS_SUCCESS);
    EXPECT_EQ(whole.size(), first);
    EXPECT_EQ(static_cast<USHORT>(whole[2] | whole[3] << 8), first + 6);
}

TEST_F(Vantor8, ClockAnswersItsControlsAndStallsTheRest)
{
    Configure();
    std::vector<UCHAR> range(256);
    ASSERT_EQ(ClockRequest(true, 0x02, 0x0100, range), STATUS_SUCCESS);
    // The answer is 14 of the 256 bytes asked for: a count of one, then minimum, maximum and step
    // as 32-bit values, low byte first. 0xAC44 is 44100, so minimum and maximum are equal and the
    // step is 0.
    EXPECT_EQ(range, (std::vector<UCHAR>{1, 0, 0x44, 0xAC, 0, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0}));

    std::vector<UCHAR> cur(4);
    ASSERT_EQ(ClockRequest(true, 0x01, 0x0100, cur), STATUS_SUCCESS);
    EXPECT_EQ(cur, (std::vector<UCHAR>{0x44, 0xAC, 0, 0}));
    std::vector<UCHAR> valid(1);
    ASSERT_EQ(ClockRequest(true, 0x01, 0x0200, valid), STATUS_SUCCESS);
    EXPECT_EQ(valid[0], 1);

    struct Case
    {
        bool in;
        UCHAR request;
        USHORT value;
        std::vector<UCHAR> data;
        NTSTATUS status;
    };
    const Case cases[] = {
        {false, 0x01, 0x0100, {0x44, 0xAC, 0, 0}, STATUS_SUCCESS},        // 44100
        {false, 0x01, 0x0100, {0x80, 0xBB, 0, 0}, STATUS_UNSUCCESSFUL},   // 48000: not a rate of this clock
        {false, 0x01, 0x0200, {1}, STATUS_UNSUCCESSFUL},                  // validity is read only
        {true, 0x04, 0x0100, std::vector<UCHAR>(4), STATUS_UNSUCCESSFUL}, // no such request
        {true, 0x01, 0x0300, std::vector<UCHAR>(4), STATUS_UNSUCCESSFUL}, // no such control
    };
    for (const Case& k : cases)
    {
        // Works on a copy because the request writes into the vector and resizes it.
        std::vector<UCHAR> data = k.data;
        EXPECT_EQ(ClockRequest(k.in, k.request, k.value, data), k.status)
            << int(k.request) << " " << std::hex << k.value;
    }
    // The refused 48000 must not have changed the rate.
    EXPECT_EQ(device.SampleRate(), 44100u);
}

// Uses a device with two rates because the default one accepts 44100 alone and could not change.
// Configure still sends the default configuration, which works since the two descriptor sets
// differ only in their rate list.
TEST_F(Vantor8, RateChangeLeavesTheClockInvalidForItsSettleTime)
{
    DescriptorSet set = Vantor8Descriptors();
    set.sampleRates = {44100, 48000};
    other = std::make_unique<VirtualVantor8>(set);
    VirtualVantor8& twoRates = *other;
    // From here the helpers talk to the second device.
    pdo = bus->Plug(twoRates);
    Configure();
    twoRates.SetClockSettleMs(20);
    // 0xBB80 is 48000, low byte first.
    std::vector<UCHAR> rate = {0x80, 0xBB, 0, 0};
    ASSERT_EQ(ClockRequest(false, 0x01, 0x0100, rate), STATUS_SUCCESS);
    EXPECT_EQ(twoRates.SampleRate(), 48000u);
    std::vector<UCHAR> valid(1);
    ASSERT_EQ(ClockRequest(true, 0x01, 0x0200, valid), STATUS_SUCCESS);
    EXPECT_EQ(valid[0], 0);
    Machine::AdvanceMs(20);
    // Cleared so that the 1 expected next can only come from the device.
    valid.assign(1, 0);
    ASSERT_EQ(ClockRequest(true, 0x01, 0x0200, valid), STATUS_SUCCESS);
    EXPECT_EQ(valid[0], 1);
}

struct DriftCase
{
    int32_t ppm;
    uint64_t low, high; // sample frames in 1000 frames
};

class Vantor8Drift : public Vantor8, public ::testing::WithParamInterface<DriftCase>
{
};

// Checks two things at once: the total shows that the rate follows the drift, and the counter
// inside the samples shows that none was lost, doubled or swapped between packets or transfers.
// The drift is set before the stream is selected, so the whole window runs at one speed.
TEST_P(Vantor8Drift, InStreamCarriesTheClocksSamplesWithAnUnbrokenCounter)
{
    Configure();
    device.SetClockPpm(GetParam().ppm);
    const USBD_PIPE_INFORMATION pipe = SelectAlternate(kCaptureInterface, 1);
    EXPECT_EQ(pipe.EndpointAddress & 0x80, 0x80);
    EXPECT_EQ(device.AlternateSetting(kCaptureInterface), 1);
    Transfers t = Stream(pipe, 1000);

    uint64_t frames = 0;
    uint64_t expected = 0;
    bool first = true;
    for (size_t i = 0; i < t.urbs.size(); ++i)
    {
        ASSERT_EQ(t.requests[i]->Status(), STATUS_SUCCESS);
        auto& r = t.urbs[i]->UrbIsochronousTransfer;
        if (i > 0)
        {
            // Proves that the transfers occupy neighbouring bus frames, without which the total
            // would not stand for one second.
            EXPECT_EQ(r.StartFrame, t.urbs[i - 1]->UrbIsochronousTransfer.StartFrame + 1);
        }
        for (ULONG p = 0; p < r.NumberOfPackets; ++p)
        {
            const USBD_ISO_PACKET_DESCRIPTOR& d = r.IsoPacket[p];
            ASSERT_EQ(d.Status, USBD_STATUS_SUCCESS);
            // A sample frame is two channels of three bytes.
            ASSERT_EQ(d.Length % 6, 0u);
            const UCHAR* b = t.buffers[i].data() + d.Offset;
            for (ULONG f = 0; f < d.Length / 6; ++f, b += 6)
            {
                const uint32_t left = b[0] | b[1] << 8 | b[2] << 16, right = b[3] | b[4] << 8 | b[5] << 16;
                // The count starts wherever the stream has got to when the first transfer is
                // served, so the first value is taken as given and each later one must follow from
                // it. The mask removes the channel bits.
                if (first)
                    expected = left & 0x3FFFFF;
                first = false;
                ASSERT_EQ(left, InSignal(0, expected)) << "transfer " << i << " packet " << p;
                ASSERT_EQ(right, InSignal(1, expected));
                ++expected;
                ++frames;
            }
        }
    }
    EXPECT_GE(frames, GetParam().low);
    EXPECT_LE(frames, GetParam().high);
}

INSTANTIATE_TEST_SUITE_P(Drifts, Vantor8Drift,
                         ::testing::Values(DriftCase{0, 44100, 44100}, DriftCase{100, 44104, 44105},
                                           DriftCase{-100, 44095, 44096}));

TEST_F(Vantor8, TheOutRecordsListsStopAtAnEighthOfItsLimitWhileTheStreamGoesOn)
{
    Configure();
    const USBD_PIPE_INFORMATION in = SelectAlternate(kCaptureInterface, 1);
    const USBD_PIPE_INFORMATION out = SelectAlternate(kRenderInterface, 1);
    // 320 bytes allow 320 / 8 = 40 list entries, well under the 100 bus frames sent, so the
    // per-frame list has to stop while packets keep coming.
    device.SetOutRecordLimit(8 * 40);
    Transfers tin = Stream(in, 1);
    (void)tin;
    Transfers tout = Stream(out, 100);
    const OutStreamRecord r = device.OutStream();
    EXPECT_GT(r.sampleFrames, 0u);
    EXPECT_EQ(r.perFrame.size(), 40u);
    // This list has an upper bound only, because its entries stand for packets with samples rather
    // than for bus frames.
    EXPECT_LE(r.fetches.size(), 40u);
    EXPECT_LE(r.bytes.size(), 8u * 40);
}

// The bus hands every OUT packet to the device under the device's lock: a record that grew by
// copying what it holds to a larger block held the bus for milliseconds of the wall clock, and the
// driver's transfers of those frames came too late.
TEST_F(Vantor8, OutRecordTakesEveryPacketWithoutMovingWhatItHolds)
{
    Configure();
    const USBD_PIPE_INFORMATION in = SelectAlternate(kCaptureInterface, 1);
    const USBD_PIPE_INFORMATION out = SelectAlternate(kRenderInterface, 1);
    Transfers tin = Stream(in, 1);
    (void)tin;
    constexpr int kFrames = 400; // over 256 KiB of packets
    // Makes each byte depend on its transfer and its place, so a byte lost or shifted in the
    // record breaks the comparison at the end.
    auto tagged = [](int i, std::vector<UCHAR>& buffer, PURB)
    {
        for (size_t b = 0; b < buffer.size(); ++b)
            buffer[b] = static_cast<UCHAR>(i * 7 + static_cast<int>(b));
    };
    // A block this large holds a good part of the record.
    platform::testing::AllocationCount blocks(platform::testing::AllocationCount::Threads::Every, 64 * 1024);
    // Counts on all threads, including the allocations of Stream itself; its data buffers are 672
    // bytes each and stay below the threshold. The record's own space has to be taken before this
    // point, when the alternate setting is selected, or it would be counted too.
    Transfers tout = Stream(out, kFrames, tagged);
    // Stopped before `sent` is built, since that vector grows past the threshold by itself.
    blocks.Stop();
    EXPECT_EQ(blocks.Seen(), 0);

    std::vector<UCHAR> sent;
    for (const std::vector<UCHAR>& buffer : tout.buffers)
        sent.insert(sent.end(), buffer.begin(), buffer.end());
    const OutStreamRecord r = device.OutStream();
    ASSERT_EQ(r.bytes.size(), sent.size());
    EXPECT_TRUE(r.bytes == sent);
}

TEST_F(Vantor8, OutStreamThatFollowsTheInStreamNeverRunsDryAndAStarvedOneDoes)
{
    Configure();
    const USBD_PIPE_INFORMATION in = SelectAlternate(kCaptureInterface, 1);
    const USBD_PIPE_INFORMATION out = SelectAlternate(kRenderInterface, 1);
    // Seven sample frames of four channels at three bytes each.
    EXPECT_EQ(out.MaximumPacketSize, 84);
    // Each OUT frame carries as many sample frames as the IN frame before it.
    std::vector<uint32_t> inFrames;
    // Captures the counts by reference, so changing inFrames later changes what the next run
    // sends. Past the end of the list it falls back to the clock's pattern of nine frames of 44
    // and one of 45, which averages 44.1.
    auto follow = [&](int i, std::vector<UCHAR>& buffer, PURB urb)
    {
        const uint32_t samples =
            i < static_cast<int>(inFrames.size()) ? inFrames[static_cast<size_t>(i)] : 44 + (i % 10 == 9);
        auto& r = urb->UrbIsochronousTransfer;
        ULONG offset = 0;
        for (ULONG p = 0; p < 8; ++p)
        {
            // Splits the samples over eight packets with nothing lost to rounding, because each
            // packet starts where the division put the end of the last. 44 samples become 5, 6, 5,
            // 6, 5, 6, 5, 6. The largest share is 6, or 72 bytes, which fits an 84-byte packet.
            const ULONG share = samples * (p + 1) / 8 - samples * p / 8;
            r.IsoPacket[p].Offset = offset;
            offset += share * 12;
        }
        // The end of the buffer also ends the last packet, so it must be the packed size and not
        // the full-packet size set earlier.
        r.TransferBufferLength = offset;
        for (ULONG b = 0; b < offset; ++b)
            buffer[b] = static_cast<UCHAR>(i + b);
    };
    Transfers tin = Stream(in, 1); // the stream has started; the IN count of each frame is the clock's
    (void)tin;
    for (int i = 0; i < 200; ++i)
        inFrames.push_back(44 + (i % 10 == 9));
    Transfers tout = Stream(out, 200, follow);
    OutStreamRecord r = device.OutStream();
    // 200 ms at 44.1 samples each is 8820: 44 in each frame plus one more in every tenth.
    EXPECT_EQ(r.sampleFrames, 200u * 44 + 20);
    EXPECT_EQ(r.underruns, 0u);
    EXPECT_EQ(r.overruns, 0u);
    ASSERT_EQ(r.perFrame.size(), 200u);
    EXPECT_EQ(r.perFrame[9].second, 45u);
    EXPECT_EQ(r.bytes.size(), r.sampleFrames * 12);
    // Byte 12 of transfer 0 was filled with 0 + 12; it is the first byte of the second sample
    // frame.
    EXPECT_EQ(r.bytes[12], static_cast<UCHAR>(12));

    // Half the data: the converter runs dry again and again.
    inFrames.assign(100, 22);
    // 22 samples arrive in each frame while the clock takes about 44, so whatever the FIFO still
    // held soon runs out. Underruns are counted per microframe, which lets 100 bus frames give
    // more than 50.
    Transfers starved = Stream(out, 100, follow);
    EXPECT_GT(device.OutStream().underruns, 50u);
}

// 44100 has a declared value of its own; 48000 has none and falls back to 2 ms, which is 48000 *
// 0.002 = 96 frames. A new device starts with the delays declared for its initial rate.
TEST_F(Vantor8, DeclaredConverterDelaysAreTheProductsExtraFrames)
{
    EXPECT_EQ(DeclaredConverterDelays(44100).outFrames, 85u);
    EXPECT_EQ(DeclaredConverterDelays(44100).inFrames, 85u);
    EXPECT_EQ(DeclaredConverterDelays(48000).outFrames, 96u) << "2 ms without an entry";
    EXPECT_EQ(device.Delays().outFrames, 85u);
    EXPECT_EQ(device.Delays().inFrames, 85u);
}

// roundTrip has to be the sum of both delays: the declared 85 + 85 gives 170, and the uneven case
// 300 + 7 gives 307.
struct LoopbackCase
{
    const char* what;
    std::optional<ConverterDelays> delays; // none: the declared ones
    unsigned outputPair;
    uint32_t roundTrip;      // frames from the OUT stream to the IN stream
    unsigned busFrames = 40; // of each stream
};

class Vantor8Loopback : public Vantor8, public ::testing::WithParamInterface<LoopbackCase>
{
};

// OUT frame k of channel c carries k + 1 and the channel; each OUT frame of the bus carries as many
// frames as the clock makes in it, so stream frame k has its own clock frame.
TEST_P(Vantor8Loopback, AnInputCabledToAnOutputHearsItExactlyTheConverterDelaysLater)
{
    const LoopbackCase& k = GetParam();
    Configure();
    // Delays and cable are set before either stream starts, so one round trip holds for the whole
    // run.
    if (k.delays)
        device.SetConverterDelays(*k.delays);
    device.SetLoopback(0, k.outputPair);
    const USBD_PIPE_INFORMATION in = SelectAlternate(kCaptureInterface, 1);
    const USBD_PIPE_INFORMATION out = SelectAlternate(kRenderInterface, 1);
    // The number of whole samples the clock has made when a bus frame begins: 396 at frame 9 and
    // 441 at frame 10, so frame 9 carries 45. It describes the nominal 44100 clock only, so the
    // test must not add drift or change the rate.
    auto clockFrame = [](uint64_t busFrame) { return busFrame * 44100 / 1000; };
    const uint64_t first = bus->CurrentFrame() + 2; // where an idle pipe's first transfer goes
    uint64_t sent = 0;
    std::vector<std::unique_ptr<Request>> requests;
    std::vector<UrbBuffer> urbs;
    std::vector<std::vector<UCHAR>> buffers;
    // Room for the OUT and the IN transfers together, since the URBs of both are pending at the
    // same time and must not move.
    urbs.reserve(2 * k.busFrames);
    for (unsigned i = 0; i < k.busFrames; ++i)
    {
        const uint64_t samples = clockFrame(first + i + 1) - clockFrame(first + i);
        requests.push_back(std::make_unique<Request>(pdo));
        urbs.emplace_back(8);
        buffers.emplace_back(8u * out.MaximumPacketSize);
        BuildIsoch(urbs.back().get(), out, buffers.back().data());
        auto& r = urbs.back()->UrbIsochronousTransfer;
        ULONG offset = 0;
        for (ULONG p = 0; p < 8; ++p)
        {
            r.IsoPacket[p].Offset = offset;
            offset += static_cast<ULONG>(samples * (p + 1) / 8 - samples * p / 8) * 12;
        }
        r.TransferBufferLength = offset;
        // The packets lie back to back, so a sample frame's place in the buffer is f * 12
        // whichever packet it falls in.
        for (uint64_t f = 0; f < samples; ++f, ++sent)
            for (uint32_t c = 0; c < 4; ++c)
            {
                // The added one keeps the first frame distinguishable from silence, which reads as
                // zero. The channel sits above bit 20, out of reach of the count even in the
                // 400-frame run with its roughly 17640 samples. Stream frame 0 on channel 2
                // becomes 0x200001.
                const uint32_t v = static_cast<uint32_t>(sent + 1) | c << 20;
                for (uint32_t b = 0; b < 3; ++b)
                    buffers.back()[f * 12 + c * 3 + b] = static_cast<UCHAR>(v >> (8 * b));
            }
        ASSERT_EQ(requests.back()->Send(urbs.back().get()), STATUS_PENDING);
    }
    // IN transfers follow the OUT ones in the same vectors; checking starts at this index. Time
    // has not moved since the OUT transfers were queued, so both streams are served over the same
    // stretch of the clock.
    const size_t firstIn = urbs.size();
    for (unsigned i = 0; i < k.busFrames; ++i)
    {
        requests.push_back(std::make_unique<Request>(pdo));
        urbs.emplace_back(8);
        buffers.emplace_back(8u * in.MaximumPacketSize);
        BuildIsoch(urbs.back().get(), in, buffers.back().data());
        ASSERT_EQ(requests.back()->Send(urbs.back().get()), STATUS_PENDING);
    }
    Machine::AdvanceMs(k.busFrames + 4);

    const uint64_t outBase = clockFrame(first);
    size_t heard = 0, silent = 0;
    for (size_t t = firstIn; t < urbs.size(); ++t)
    {
        auto& r = urbs[t]->UrbIsochronousTransfer;
        ASSERT_EQ(requests[t]->Status(), STATUS_SUCCESS);
        // Each transfer takes its clock position from the bus frame it really ran in, then counts
        // on sample by sample across its packets.
        uint64_t at = clockFrame(r.StartFrame);
        for (ULONG p = 0; p < 8; ++p)
        {
            const UCHAR* b = buffers[t].data() + r.IsoPacket[p].Offset;
            for (ULONG f = 0; f < r.IsoPacket[p].Length / 6; ++f, b += 6, ++at)
            {
                const uint32_t left = b[0] | b[1] << 8 | b[2] << 16, right = b[3] | b[4] << 8 | b[5] << 16;
                // Before the first OUT frame has crossed both converters the input must be silent,
                // not carry its own counter.
                if (at < outBase + k.roundTrip)
                {
                    ASSERT_EQ(left, 0u) << k.what << ": nothing yet at clock frame " << at;
                    ++silent;
                    continue;
                }
                // The stream frame now heard. With a round trip of 170, the sample 170 clock
                // frames after outBase is stream frame 0 and must carry the value 1.
                const uint64_t source = at - outBase - k.roundTrip;
                ASSERT_EQ(left, static_cast<uint32_t>(source + 1) | (2 * k.outputPair) << 20)
                    << k.what << ": clock frame " << at;
                ASSERT_EQ(right, static_cast<uint32_t>(source + 1) | (2 * k.outputPair + 1) << 20);
                ++heard;
            }
        }
    }
    // Keeps the test from passing on silence alone: at 40 bus frames more than 880 samples must
    // have matched, out of about 1764 received.
    EXPECT_GT(heard, 44u * k.busFrames / 2) << k.what;
    EXPECT_GE(silent, k.roundTrip) << k.what;

    device.SetLoopback(0, std::nullopt);
    Transfers again = Stream(in, 1);
    const UCHAR* b = again.buffers[0].data();
    EXPECT_EQ(b[2] >> 6, 0) << "unplugged, the input hears its own counter again";
    // Silence would be zero here as well, so a nonzero count shows that a signal is back.
    EXPECT_NE(b[0] | b[1] << 8, 0);
}

// The cases are named by index because test names may hold only letters, digits and underscores,
// which the descriptions do not keep to.
INSTANTIATE_TEST_SUITE_P(
    Cables, Vantor8Loopback,
    ::testing::Values(LoopbackCase{"declared delays, outputs 1-2", std::nullopt, 0, 170},
                      LoopbackCase{"declared delays, outputs 3-4", std::nullopt, 1, 170},
                      LoopbackCase{"no delay", ConverterDelays{0, 0}, 0, 0},
                      LoopbackCase{"uneven delays", ConverterDelays{300, 7}, 1, 307},
                      // Past the frames the jacks keep: the oldest make room for the newest.
                      LoopbackCase{"a run longer than the jacks keep", std::nullopt, 0, 170, 400}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A read with nothing to fetch stays pending instead of completing empty, and data queued later
// finishes that same read. The buffer and URB therefore have to outlive the wait.
TEST_F(Vantor8, MidiInputCompletesAWaitingReadAndOutputIsRecorded)
{
    Configure();
    ASSERT_TRUE(midiIn && midiOut);
    Request read(pdo);
    UrbBuffer urb;
    std::array<UCHAR, 512> buffer{};
    urb->UrbHeader.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb->UrbBulkOrInterruptTransfer.PipeHandle = midiIn;
    urb->UrbBulkOrInterruptTransfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    urb->UrbBulkOrInterruptTransfer.TransferBuffer = buffer.data();
    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 512;
    ASSERT_EQ(read.Send(urb.get()), STATUS_PENDING);
    Machine::AdvanceMs(10);
    EXPECT_FALSE(read.Completed());
    // Two event packets of four bytes, a note-on and a note-off. Together they end the 512-byte
    // read early with 8 bytes, which the short-transfer flag permits.
    device.QueueMidiIn({0x09, 0x90, 0x40, 0x7F, 0x08, 0x80, 0x40, 0x00});
    Machine::RunUntilIdle();
    ASSERT_TRUE(read.Completed());
    EXPECT_EQ(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 8u);
    EXPECT_EQ(buffer[1], 0x90);

    UrbBuffer write;
    std::array<UCHAR, 4> note = {0x09, 0x91, 0x3C, 0x64};
    write->UrbHeader.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    write->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    write->UrbBulkOrInterruptTransfer.PipeHandle = midiOut;
    write->UrbBulkOrInterruptTransfer.TransferBuffer = note.data();
    write->UrbBulkOrInterruptTransfer.TransferBufferLength = 4;
    EXPECT_EQ(SubmitAndWait(pdo, write.get()), STATUS_SUCCESS);
    EXPECT_EQ(device.MidiOut(), std::vector<uint8_t>(note.begin(), note.end()));
}

// A device that keeps refusing data leaves the write pending with no time limit, so the host has
// to end it. Aborting the pipe completes the write as cancelled, and nothing of it reaches the
// device's record.
TEST_F(Vantor8, MidiOutputThatIsNeverTakenWaitsUntilThePipeIsAborted)
{
    Configure();
    Vantor8Faults f;
    f.neverAnswerMidiOut = true;
    device.SetFaults(f);
    Request write(pdo);
    UrbBuffer urb;
    std::array<UCHAR, 4> note = {0x09, 0x91, 0x3C, 0x64};
    urb->UrbHeader.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb->UrbBulkOrInterruptTransfer.PipeHandle = midiOut;
    urb->UrbBulkOrInterruptTransfer.TransferBuffer = note.data();
    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 4;
    // Sent without waiting, because a wait for completion would not end under this fault.
    ASSERT_EQ(write.Send(urb.get()), STATUS_PENDING);
    Machine::AdvanceMs(2000);
    EXPECT_FALSE(write.Completed());

    // A URB of its own, as the first one still belongs to the pending write.
    UrbBuffer abort;
    abort->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abort->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort->UrbPipeRequest.PipeHandle = midiOut;
    EXPECT_EQ(SubmitAndWait(pdo, abort.get()), STATUS_SUCCESS);
    ASSERT_TRUE(write.Completed());
    EXPECT_EQ(write.Status(), STATUS_CANCELLED);
    EXPECT_TRUE(device.MidiOut().empty());
}

TEST_F(Vantor8, FaultyInFramesFailOrComeBackEmpty)
{
    Configure();
    Vantor8Faults f;
    f.inFrames[5] = {InFrameFault::PacketError};
    f.inFrames[6] = {InFrameFault::ZeroLength};
    // Asks for 47 sample frames where the clock would make 44 or 45.
    f.inFrames[7] = {InFrameFault::Samples, 47};
    device.SetFaults(f);
    const USBD_PIPE_INFORMATION pipe = SelectAlternate(kCaptureInterface, 1);
    // Faults are keyed by frames since the stream started, and the stream starts with the
    // alternate setting, before the first transfer is served. The start is read here so that each
    // transfer can be placed by its bus frame and not by its index.
    const uint64_t streamStart = device.InStream().firstFrame;
    Transfers t = Stream(pipe, 12);
    for (size_t i = 0; i < t.urbs.size(); ++i)
    {
        auto& r = t.urbs[i]->UrbIsochronousTransfer;
        const uint64_t ordinal = r.StartFrame - streamStart;
        ULONG bytes = 0;
        for (ULONG p = 0; p < 8; ++p)
            bytes += r.IsoPacket[p].Length;
        if (ordinal == 5)
        {
            // The transfer as a whole fails because all eight of its packets did.
            EXPECT_EQ(t.requests[i]->Status(), STATUS_UNSUCCESSFUL);
            EXPECT_EQ(r.ErrorCount, 8u);
            EXPECT_EQ(r.IsoPacket[0].Status, USBD_STATUS_ISO_TD_ERROR);
        }
        else
        {
            EXPECT_EQ(r.ErrorCount, 0u) << ordinal;
        }
        if (ordinal == 6)
        {
            // An empty frame is no error: its error count was checked as zero just above, and only
            // the length tells it apart.
            EXPECT_EQ(bytes, 0u);
        }
        if (ordinal == 7)
        {
            // 47 sample frames of six bytes are 282 bytes over the eight packets.
            EXPECT_EQ(bytes, 47u * 6);
        }
    }
}

// Removal must leave no transfer pending. Those served before it succeed and those still queued
// end with the device-gone status, so the two groups have to add up to the ten sent.
TEST_F(Vantor8, PulledOutMidStreamEndsEveryTransferAsDeviceGone)
{
    Configure();
    Vantor8Faults f;
    f.removeAfterInFrames = 3;
    device.SetFaults(f);
    const USBD_PIPE_INFORMATION pipe = SelectAlternate(kCaptureInterface, 1);
    Transfers t = Stream(pipe, 10);
    int succeeded = 0, gone = 0;
    for (size_t i = 0; i < t.urbs.size(); ++i)
    {
        ASSERT_TRUE(t.requests[i]->Completed());
        if (t.requests[i]->Status() == STATUS_SUCCESS)
            ++succeeded;
        else if (t.requests[i]->Status() == STATUS_NO_SUCH_DEVICE &&
                 t.urbs[i]->UrbHeader.Status == USBD_STATUS_DEVICE_GONE)
            ++gone;
    }
    // A lower bound, so the test does not fix whether the transfer at the moment of removal still
    // counts as served.
    EXPECT_GE(succeeded, 2);
    EXPECT_EQ(succeeded + gone, 10);
    EXPECT_FALSE(bus->IsConnected(pdo));
    UrbBuffer urb;
    std::vector<UCHAR> buffer(8 * pipe.MaximumPacketSize);
    BuildIsoch(urb.get(), pipe, buffer.data());
    Request late(pdo);
    // A request made after the removal is turned away at once with a different status from the one
    // given to transfers that were already queued.
    EXPECT_EQ(late.Send(urb.get()), STATUS_DEVICE_NOT_CONNECTED);
}

// A stall has two sides. Clearing the fault makes the device willing again, but the host's pipe
// stays halted and fails reads with its own status until it is reset. The event packet queued at
// the start outlasts both failures and arrives with the first read after the reset.
TEST_F(Vantor8, StalledMidiInputHaltsThePipeUntilItIsReset)
{
    Configure();
    Vantor8Faults f;
    f.stallMidiIn = true;
    device.SetFaults(f);
    device.QueueMidiIn({0x09, 0x90, 0x40, 0x7F});
    std::array<UCHAR, 512> buffer{};
    UrbBuffer urb;
    auto read = [&]
    {
        // The same URB is sent three times, so what the last completion left in it is wiped first.
        std::memset(urb.get(), 0, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
        urb->UrbHeader.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
        urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        urb->UrbBulkOrInterruptTransfer.PipeHandle = midiIn;
        urb->UrbBulkOrInterruptTransfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        urb->UrbBulkOrInterruptTransfer.TransferBuffer = buffer.data();
        urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 512;
        return SubmitAndWait(pdo, urb.get());
    };
    EXPECT_EQ(read(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_STALL_PID);
    // An empty fault set puts the device back to normal behaviour.
    device.SetFaults({});
    EXPECT_EQ(read(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED) << "halted until reset";

    UrbBuffer reset;
    reset->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    reset->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    reset->UrbPipeRequest.PipeHandle = midiIn;
    EXPECT_EQ(SubmitAndWait(pdo, reset.get()), STATUS_SUCCESS);
    EXPECT_EQ(read(), STATUS_SUCCESS);
    EXPECT_EQ(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 4u);
}

// The unanswered request is neither failed nor dropped during six seconds of simulated time. Once
// the fault is cleared the same request completes without being sent again, and the type byte in
// the buffer shows that it carries the real descriptor.
TEST_F(Vantor8, RequestLeftUnansweredCompletesOnceTheDeviceAnswersAgain)
{
    Vantor8Faults f;
    f.neverAnswerControl = true;
    device.SetFaults(f);
    Request request(pdo);
    UrbBuffer urb;
    std::array<UCHAR, 18> buffer{};
    urb->UrbHeader.Length = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
    urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    urb->UrbControlDescriptorRequest.DescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    urb->UrbControlDescriptorRequest.TransferBuffer = buffer.data();
    urb->UrbControlDescriptorRequest.TransferBufferLength = 18;
    ASSERT_EQ(request.Send(urb.get()), STATUS_PENDING);
    Machine::AdvanceMs(6000);
    EXPECT_FALSE(request.Completed());
    device.SetFaults({});
    Machine::RunUntilIdle();
    ASSERT_TRUE(request.Completed());
    EXPECT_EQ(request.Status(), STATUS_SUCCESS);
    EXPECT_EQ(buffer[1], USB_DEVICE_DESCRIPTOR_TYPE);
}
} // namespace
