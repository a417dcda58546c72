#include "Device/Streaming/Usb/Transport/TransportTestSupport.h"

#include "Simulation/Vantor8/DescriptorCatalogue.h"

#include <gtest/gtest.h>

#include <string>

using namespace transport::testing;
using platform::Machine;
using platform::usb::Speed;

namespace
{
std::u16string Text(PCWSTR s)
{
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s)) : std::u16string();
}

constexpr ULONG kIrpTag = PoolTag("Irp ");

size_t TransportBlocks()
{
    size_t n = 0;
    for (ULONG tag :
         {UsbTransport::kUrbTag, UsbTransport::kTransferTag, UsbTransport::kDataTag, UsbTransport::kPipeTag,
          UsbTransport::kDescriptorTag, UsbTransport::kInterfaceListTag, kIrpTag})
        n += Machine::LiveBlocks(tag);
    return n;
}

// ---- Descriptors ---------------------------------------------------------------------------------

TEST_F(TransportTest, ReadsTheStringsOfTheDevice)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    EXPECT_EQ(Text(transport->GetManufacturerString()), u"Quenmark");
    EXPECT_EQ(Text(transport->GetProductString()), u"VANTOR 8");
    EXPECT_EQ(transport->GetDeviceDescriptor()->idVendor, vantor8::kVendorId);
}

TEST_F(TransportTest, MissingManufacturerAndProductStringsReadAsEmptyAndTheDeviceStillConfigures)
{
    Plug();
    vantor8::Vantor8Faults faults;
    faults.missingStrings = {vantor8::kManufacturerString, vantor8::kProductString};
    device->SetFaults(faults);

    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    EXPECT_EQ(Text(transport->GetManufacturerString()), u"");
    EXPECT_EQ(Text(transport->GetProductString()), u"");
    EXPECT_EQ(transport->GetPipeCount(), 2u);
}

TEST_F(TransportTest, StringTextEndsWhereTheDevicesBytesEndWhateverItsLengthClaims)
{
    Plug();
    // bLength says 40 bytes; only "ABC" comes back.
    device->rawStrings[vantor8::kProductString] = {40, USB_STRING_DESCRIPTOR_TYPE, 'A', 0, 'B', 0, 'C', 0};
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    EXPECT_EQ(Text(transport->GetProductString()), u"ABC");

    ULONG bytes = 0;
    PVOID block = transport->ReadStringDescriptor(vantor8::kProductString, &bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(Text(static_cast<PCWSTR>(block) + 1), u"ABC");
    ExFreePool(block);
}

TEST_F(TransportTest, ShortOrMismatchedDescriptorAnswersAreRetriedUpToElevenTries)
{
    struct Case
    {
        bool shortAnswers;
        uint32_t faults;
        bool configures;
        uint32_t faultsLeft;
    };
    for (const Case c : {Case{true, 10, true, 0}, Case{true, 11, false, 0}, Case{true, 12, false, 1},
                         Case{false, 10, true, 0}, Case{false, 11, false, 0}})
    {
        SCOPED_TRACE(testing::Message() << (c.shortAnswers ? "short " : "wrong type ") << c.faults);
        Plug();
        vantor8::Vantor8Faults faults;
        (c.shortAnswers ? faults.shortDescriptorReads : faults.wrongTypeDescriptorReads) = c.faults;
        device->SetFaults(faults);

        const NTSTATUS status = Configure();
        EXPECT_EQ(NT_SUCCESS(status), c.configures);
        if (!c.configures)
        {
            EXPECT_EQ(status, STATUS_DEVICE_DATA_ERROR);
        }
        const auto left = device->Faults();
        EXPECT_EQ(c.shortAnswers ? left.shortDescriptorReads : left.wrongTypeDescriptorReads, c.faultsLeft);
        transport->Release();
        transport.reset();
        EXPECT_EQ(TransportBlocks(), 0u);
    }
}

TEST_F(TransportTest, AConfigurationWhoseTotalLengthGrowsOnTheSecondReadIsRefused)
{
    Plug();
    vantor8::Vantor8Faults faults;
    faults.configurationGrowth = 4;
    device->SetFaults(faults);

    EXPECT_EQ(transport->ReadDescriptors(), STATUS_SUCCESS);
    EXPECT_EQ(transport->ReadConfigurationDescriptor(0), nullptr);
    EXPECT_FALSE(NT_SUCCESS(Configure()));
    EXPECT_EQ(transport->GetPipeCount(), 0u);
}

// ---- Configuration -------------------------------------------------------------------------------

TEST_F(TransportTest, SelectingTheConfigurationLeavesTheStreamingInterfacesAtZero)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    EXPECT_EQ(device->AlternateSetting(vantor8::kRenderInterface), 0);
    EXPECT_EQ(device->AlternateSetting(vantor8::kCaptureInterface), 0);

    // Only the MIDI interface has pipes at alternate setting 0.
    ASSERT_EQ(transport->GetPipeCount(), 2u);
    UsbTransport::PipeSummary out{}, in{};
    transport->GetPipe(0, &out);
    transport->GetPipe(1, &in);
    EXPECT_EQ(out.info.EndpointAddress, 0x03);
    EXPECT_EQ(in.info.EndpointAddress, 0x84);
    for (auto& p : {out, in})
    {
        EXPECT_EQ(p.info.PipeType, UsbdPipeTypeBulk);
        EXPECT_TRUE(p.analysis.isMidi);
        EXPECT_EQ(p.interfaceNumber, vantor8::kMidiInterface);
    }
    bool audio = false, midi = false;
    transport->GetStreamPresence(&audio, &midi);
    EXPECT_TRUE(audio);
    EXPECT_TRUE(midi);
}

TEST_F(TransportTest, KeptAlternateSettingsGiveThePipesTheDescriptorsPromise)
{
    Plug();
    ASSERT_EQ(Configure(StreamingRecord(), 0, true), STATUS_SUCCESS);
    EXPECT_EQ(device->AlternateSetting(vantor8::kRenderInterface), 1);
    EXPECT_EQ(device->AlternateSetting(vantor8::kCaptureInterface), 1);
    EXPECT_EQ(transport->GetOutStreamCount(), 1u);
    EXPECT_EQ(transport->GetInStreamCount(), 1u);

    struct Expect
    {
        UCHAR address;
        ULONG channels;
        USHORT maxPacket;
        bool in;
        bool buffers;
    };
    std::vector<Expect> expected = {{0x01, 4, 84, false, false}, {0x82, 2, 42, true, true}};
    std::vector<UsbTransport::PipeSummary> audio;
    for (ULONG i = 0; i < transport->GetPipeCount(); ++i)
    {
        UsbTransport::PipeSummary p{};
        transport->GetPipe(i, &p);
        if (p.analysis.isAudioData)
            audio.push_back(p);
    }
    ASSERT_EQ(audio.size(), expected.size());
    for (size_t i = 0; i < audio.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(audio[i].info.EndpointAddress, expected[i].address);
        EXPECT_EQ(audio[i].info.PipeType, UsbdPipeTypeIsochronous);
        EXPECT_EQ(audio[i].analysis.channels, expected[i].channels);
        EXPECT_EQ(audio[i].analysis.subframeBytes, 3u);
        EXPECT_EQ(audio[i].info.MaximumPacketSize, expected[i].maxPacket);
        EXPECT_EQ(audio[i].packetsPerMs, 8u);
        EXPECT_EQ(static_cast<bool>(audio[i].analysis.isIn), expected[i].in);
        EXPECT_EQ(audio[i].hasBuffers, expected[i].buffers);
        EXPECT_EQ(audio[i].streamIndex, 0u);
    }
}

TEST_F(TransportTest, AnAudioClass1StreamYieldsChannelsSubframeSizeAndRateCount)
{
    Plug(vantor8::Uac1Device({44100, 48000, 96000}), Speed::Full);
    ASSERT_EQ(Configure(StreamingRecord(), 0, true), STATUS_SUCCESS);
    ULONG seen = 0;
    for (ULONG i = 0; i < transport->GetPipeCount(); ++i)
    {
        UsbTransport::PipeSummary p{};
        transport->GetPipe(i, &p);
        if (!p.analysis.isAudioData)
            continue;
        ++seen;
        EXPECT_EQ(p.analysis.channels, 2u);
        EXPECT_EQ(p.analysis.subframeBytes, 2u);
        EXPECT_EQ(p.analysis.frequencyCount, 3u);
        EXPECT_EQ(p.analysis.endpointControls & 1, 1);
        EXPECT_EQ(p.packetsPerMs, 1u);
    }
    EXPECT_EQ(seen, 2u);
}

TEST_F(TransportTest, TheClockSourceIsFoundAtHighSpeedOnly)
{
    for (Speed speed : {Speed::High, Speed::Full})
    {
        Plug(vantor8::Vantor8Descriptors(), speed);
        ASSERT_EQ(Configure(), STATUS_SUCCESS);
        EXPECT_EQ(transport->IsHighSpeed(), speed == Speed::High);
        EXPECT_EQ(transport->GetClockSourceId(), speed == Speed::High ? vantor8::kClockId : 0);
        EXPECT_FALSE(transport->IsClockSourceFixed());
        EXPECT_EQ(transport->GetClockSelectorId(), 0);
        transport->Release();
        transport.reset();
    }
}

TEST_F(TransportTest, ReleaseDeconfiguresAndFreesEverything)
{
    Plug();
    ASSERT_EQ(Configure(StreamingRecord(), 0, true), STATUS_SUCCESS);
    transport->Release();
    EXPECT_EQ(device->AlternateSetting(vantor8::kCaptureInterface), 0);
    EXPECT_EQ(transport->GetPipeCount(), 0u);
    EXPECT_EQ(TransportBlocks(), 0u);
    EXPECT_EQ(owner->Held(), 0);
}

TEST_F(TransportTest, ARefusedRemoveLockFailsTheRequestAndBuildsNothing)
{
    Plug();
    owner->refuse = true;
    EXPECT_EQ(Configure(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(TransportBlocks(), 0u);
}

TEST_F(TransportTest, ExhaustedPoolFailsTheConfigurationAndLeaksNothing)
{
    for (ULONG tag : {UsbTransport::kUrbTag, UsbTransport::kDescriptorTag, UsbTransport::kInterfaceListTag,
                      UsbTransport::kPipeTag})
    {
        SCOPED_TRACE(platform::TagText(tag));
        Plug();
        Machine::FailAllAllocations(tag);
        EXPECT_FALSE(NT_SUCCESS(Configure(StreamingRecord(), 0, true)));
        Machine::ClearFaults();
        transport->Release();
        transport.reset();
        EXPECT_EQ(TransportBlocks(), 0u);
    }
}

TEST_F(TransportTest, TheTopologyAddressComesFromThePort)
{
    platform::usb::PortOptions port;
    port.topology.PciBusNumber = 3;
    port.topology.RootHubPortNumber = 2;
    port.topology.HubPortNumber[0] = 4;
    Plug(vantor8::Vantor8Descriptors(), Speed::High, {}, port);
    USB_TOPOLOGY_ADDRESS address{};
    ASSERT_EQ(transport->GetTopologyAddress(&address), STATUS_SUCCESS);
    EXPECT_EQ(address.PciBusNumber, 3u);
    EXPECT_EQ(address.RootHubPortNumber, 2);
    EXPECT_EQ(address.HubPortNumber[0], 4);
    EXPECT_EQ(owner->Held(), 0);
}

// ---- Rates and class requests --------------------------------------------------------------------

TEST_F(TransportTest, TheVantor8sRateGoesToItsClockSourceInOneRequest)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    device->ClearRequests();

    ASSERT_EQ(transport->SetSampleRateUac2(44100, false), STATUS_SUCCESS);
    ASSERT_EQ(transport->SetSampleRateUac2(44100, false), STATUS_SUCCESS); // unchanged: nothing sent
    const auto sent = device->ClassRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].setup.bmRequestType, 0x21);
    EXPECT_EQ(sent[0].setup.bRequest, 0x01);
    EXPECT_EQ(sent[0].setup.wValue, 0x0100);
    EXPECT_EQ(sent[0].setup.wIndex, 0x2900);
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0x44, 0xAC, 0x00, 0x00}));
    EXPECT_EQ(transport->GetNominalRate(), 44100u);
    EXPECT_EQ(transport->GetMeasuredRate(), 44100u);
}

TEST_F(TransportTest, AFixedClockTakesARateWithoutAnyRequest)
{
    vantor8::AudioFunction f = vantor8::Vantor8Function();
    f.clockAttributes = 0x01;
    Plug(vantor8::MakeDescriptorSet(vantor8::Vantor8DeviceFields(), {f}, vantor8::Vantor8Strings()));
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    EXPECT_TRUE(transport->IsClockSourceFixed());
    device->ClearRequests();

    EXPECT_EQ(transport->SetSampleRateUac2(48000, false), STATUS_SUCCESS);
    EXPECT_TRUE(device->ClassRequests().empty());
    EXPECT_EQ(transport->GetNominalRate(), 48000u);
}

TEST_F(TransportTest, AudioClass1RatesGoToEachEndpointWithTheControlOutFirst)
{
    struct Case
    {
        std::vector<uint32_t> rates;
        size_t requests;
    };
    for (const Case& c : {Case{{44100, 48000, 96000}, 2}, Case{{48000}, 0}})
    {
        SCOPED_TRACE(c.rates.size());
        Plug(vantor8::Uac1Device(c.rates), Speed::Full);
        ASSERT_EQ(Configure(), STATUS_SUCCESS);
        EXPECT_EQ(transport->UsesEndpointRateRequests(), c.requests != 0);
        device->ClearRequests();

        ASSERT_EQ(transport->SetSampleRateUac1(96000, false), STATUS_SUCCESS);
        const auto sent = device->ClassRequests();
        ASSERT_EQ(sent.size(), c.requests);
        for (size_t i = 0; i < sent.size(); ++i)
        {
            EXPECT_EQ(sent[i].setup.bmRequestType, 0x22);
            EXPECT_EQ(sent[i].setup.bRequest, 0x01);
            EXPECT_EQ(sent[i].setup.wValue, 0x0100);
            EXPECT_EQ(sent[i].setup.wIndex, i == 0 ? 0x01 : 0x82);
            EXPECT_EQ(sent[i].data, (std::vector<uint8_t>{0x00, 0x77, 0x01}));
        }
        EXPECT_EQ(transport->GetNominalRate(), 96000u);
        // The streaming interfaces went back to zero after the requests.
        EXPECT_EQ(device->AlternateSetting(1), 0);
        transport->Release();
        transport.reset();
    }
}

TEST_F(TransportTest, TheClockRangeIsReadFromTheClockSource)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    UCHAR range[256] = {};
    ULONG length = sizeof range;
    ASSERT_EQ(transport->GetClockRange(range, &length), STATUS_SUCCESS);
    ASSERT_EQ(length, 14u);
    EXPECT_EQ(range[0], 1);
    EXPECT_EQ(range[2] | range[3] << 8 | range[4] << 16, 44100);
}

TEST_F(TransportTest, ASynchronousRequestToADeviceThatNeverAnswersTimesOutAfterFiveSeconds)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    vantor8::Vantor8Faults faults;
    faults.neverAnswerControl = true;
    device->SetFaults(faults);

    const LONGLONG before = Machine::Now();
    EXPECT_EQ(transport->SetSampleRateUac2(44100, true), STATUS_IO_TIMEOUT);
    EXPECT_EQ(ElapsedMs(before), 5000.0);
    EXPECT_EQ(bus->PendingRequests(physical), 0u); // cancelled
    EXPECT_EQ(Machine::LiveBlocks(kIrpTag), 0u);   // and freed
    EXPECT_EQ(owner->Held(), 0);
    EXPECT_EQ(transport->GetNominalRate(), 0u);
    device->SetFaults({});
}

TEST_F(TransportTest, AClassRequestRecordNamesRequestValueIndexAndLength)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    const UCHAR record[12] = {0x01, 0, 0x00, 0x02, 0x00, 0x29,
                              0,    0, 1,    0,    0,    0}; // CUR of CLOCK_VALID, 1 byte
    UCHAR valid = 0xEE;
    EXPECT_EQ(transport->ClassRequest(USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, record, &valid),
              STATUS_SUCCESS);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(transport->ClassRequest(0, nullptr, &valid), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(transport->ClassRequest(0, record, nullptr), STATUS_INVALID_PARAMETER);
}

// ---- Interrupt endpoints -------------------------------------------------------------------------

// The VANTOR 8 with a HID interface of its own after the others: interrupt IN 0x85 and OUT 0x06.
vantor8::DescriptorSet WithHidInterface()
{
    vantor8::DescriptorSet set = vantor8::Vantor8Descriptors();
    auto& c = set.configuration;
    const std::vector<uint8_t> hid = {9, 4,    4,    0,    2,  3, 0,    0,  0, // interface 4, HID
                                      9, 0x21, 0x11, 0x01, 0,  1, 0x22, 32, 0,
                                      7, 5,    0x85, 3,    64, 0, 1,  // interrupt IN
                                      7, 5,    0x06, 3,    64, 0, 1}; // interrupt OUT
    c.insert(c.end(), hid.begin(), hid.end());
    c[2] = static_cast<uint8_t>(c.size());
    c[3] = static_cast<uint8_t>(c.size() >> 8);
    ++c[4];
    return set;
}

struct ReportRecord
{
    std::mutex lock;
    std::vector<std::vector<uint8_t>> reports;

    static void Callback(PVOID context, const UCHAR* bytes, ULONG length)
    {
        auto* self = static_cast<ReportRecord*>(context);
        std::lock_guard g(self->lock);
        self->reports.emplace_back(bytes, bytes + length);
    }
};

TEST_F(TransportTest, InterruptReportsAreReadContinuouslyAndCommandsGoOut)
{
    Plug(WithHidInterface());
    device->interruptIn = 0x85;
    device->interruptOut = 0x06;
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ReportRecord in;
    ASSERT_EQ(transport->StartInterruptReading(&ReportRecord::Callback, 2, &in), STATUS_SUCCESS);
    EXPECT_EQ(owner->Held(), 2);
    const std::vector<uint8_t> first(32, 0x2C), second = {0x40, 0, 0, 0, 0, 3, 0x90, 0x40, 0x7F};
    device->QueueReport(first);
    device->QueueReport(second);
    Machine::AdvanceMs(2);
    {
        std::lock_guard g(in.lock);
        EXPECT_EQ(in.reports, (std::vector<std::vector<uint8_t>>{first, second}));
    }

    const UCHAR start[6] = {0x36, 0, 0, 0, 0, 1};
    EXPECT_EQ(transport->SendInterruptOut(start, sizeof start), STATUS_SUCCESS);
    Machine::AdvanceMs(1);
    EXPECT_EQ(device->InterruptOut(), (std::vector<std::vector<uint8_t>>{{0x36, 0, 0, 0, 0, 1}}));
    const std::vector<UCHAR> tooLong(65, 0);
    EXPECT_EQ(transport->SendInterruptOut(tooLong.data(), 65), STATUS_INVALID_PARAMETER);

    transport->StopInterruptReading();
    EXPECT_EQ(owner->Held(), 0);
    std::lock_guard g(in.lock);
    EXPECT_EQ(in.reports.size(), 2u);
}

// ---- MIDI ----------------------------------------------------------------------------------------

struct MidiInRecord
{
    std::mutex lock;
    std::vector<uint8_t> bytes;
    int calls = 0;

    static void Callback(PVOID context, ULONG, const UCHAR* bytes, ULONG length)
    {
        auto* self = static_cast<MidiInRecord*>(context);
        std::lock_guard g(self->lock);
        self->bytes.insert(self->bytes.end(), bytes, bytes + length);
        ++self->calls;
    }
};

TEST_F(TransportTest, MidiInHandsOnExactlyWhatTheDeviceSentAndNothingAtStop)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    MidiInRecord in;
    ASSERT_EQ(transport->StartMidiReading(&MidiInRecord::Callback, &in), STATUS_SUCCESS);
    const std::vector<uint8_t> packets = {0x09, 0x90, 0x40, 0x7F, 0x08, 0x80, 0x40, 0x00};
    device->QueueMidiIn(packets);
    Machine::AdvanceMs(2);
    {
        std::lock_guard g(in.lock);
        EXPECT_EQ(in.bytes, packets);
    }
    transport->StopMidiReading();
    // The cancelled reads carried no data and handed none on.
    std::lock_guard g(in.lock);
    EXPECT_EQ(in.bytes, packets);
    EXPECT_EQ(owner->Held(), 0);
}

TEST_F(TransportTest, AReadThatKeepsFailingIsRetriedAfterPausesAndThenEnds)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    filter->failBulkIn = -1;
    MidiInRecord in;
    ASSERT_EQ(transport->StartMidiReading(&MidiInRecord::Callback, &in), STATUS_SUCCESS);
    Machine::AdvanceMs(1000);

    const int perRead = 1 + static_cast<int>(UsbTransport::kReadErrorLimit);
    EXPECT_EQ(filter->bulkInSubmissions.load(), 2 * perRead);
    EXPECT_EQ(in.calls, 0);
    EXPECT_EQ(owner->Held(), 0); // both reads ended
    transport->StopMidiReading();
}

TEST_F(TransportTest, AReadRecoversFromAShortRunOfErrors)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    filter->failBulkIn = 6;
    MidiInRecord in;
    ASSERT_EQ(transport->StartMidiReading(&MidiInRecord::Callback, &in), STATUS_SUCCESS);
    Machine::AdvanceMs(200);
    const std::vector<uint8_t> packet = {0x09, 0x90, 0x3C, 0x40};
    device->QueueMidiIn(packet);
    Machine::AdvanceMs(2);
    {
        std::lock_guard g(in.lock);
        EXPECT_EQ(in.bytes, packet);
    }
    EXPECT_EQ(owner->Held(), 2);
    transport->StopMidiReading();
    EXPECT_EQ(owner->Held(), 0);
}

TEST_F(TransportTest, MidiOutFlushesWhenTheEndpointsPacketIsFull)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ASSERT_EQ(transport->StartMidiReading(nullptr, nullptr), STATUS_SUCCESS);
    // 512-byte bulk packets: 128 event packets fill one.
    std::vector<uint8_t> expected;
    for (int i = 0; i < 128; ++i)
    {
        const UCHAR event[4] = {0x09, 0x90, static_cast<UCHAR>(i), 0x7F};
        const NTSTATUS result = transport->QueueMidiEvent(event, 1);
        EXPECT_EQ(result, i == 127 ? 1 : 0) << i;
        expected.insert(expected.end(), {0x19, 0x90, static_cast<uint8_t>(i), 0x7F});
    }
    EXPECT_EQ(device->MidiOut(), expected);

    const UCHAR event[4] = {0x08, 0x80, 0x40, 0x00};
    EXPECT_EQ(transport->QueueMidiEvent(event, 0), 0);
    EXPECT_EQ(device->MidiOut().size(), 512u);
    EXPECT_EQ(transport->FlushMidiOut(), STATUS_SUCCESS);
    EXPECT_EQ(device->MidiOut().size(), 516u);
    EXPECT_EQ(transport->GetPendingMidiOut(), 0);
    transport->StopMidiReading();
    EXPECT_EQ(owner->Held(), 0);
}

TEST_F(TransportTest, AFlushTheDeviceNeverTakesGivesUpAfterHalfASecond)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ASSERT_EQ(transport->StartMidiReading(nullptr, nullptr), STATUS_SUCCESS);
    vantor8::Vantor8Faults faults;
    faults.neverAnswerMidiOut = true;
    device->SetFaults(faults);

    const UCHAR event[4] = {0x09, 0x90, 0x40, 0x7F};
    ASSERT_EQ(transport->QueueMidiEvent(event, 0), 0);
    const LONGLONG before = Machine::Now();
    EXPECT_EQ(transport->FlushMidiOut(), STATUS_IO_TIMEOUT);
    EXPECT_EQ(ElapsedMs(before), 500.0);
    EXPECT_EQ(transport->GetPendingMidiOut(), 0);
    EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kTransferTag), 2u); // only the two reads'
    transport->StopMidiReading();
    EXPECT_EQ(owner->Held(), 0);
}

TEST_F(TransportTest, AFlushAnsweredJustAsItsTimeRunsOutEndsCleanlyEitherWay)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ASSERT_EQ(transport->StartMidiReading(nullptr, nullptr), STATUS_SUCCESS);
    filter->holdBulkOutMs = UsbTransport::kMidiOutTimeoutMs;
    int timedOut = 0;
    for (int i = 0; i < 40; ++i)
    {
        const UCHAR event[4] = {0x09, 0x90, 0x40, 0x7F};
        ASSERT_EQ(transport->QueueMidiEvent(event, 0), 0);
        const NTSTATUS status = transport->FlushMidiOut();
        EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_IO_TIMEOUT) << std::hex << status;
        timedOut += status == STATUS_IO_TIMEOUT;
        EXPECT_EQ(transport->GetPendingMidiOut(), 0);
    }
    EXPECT_GT(timedOut, 0);
    transport->StopMidiReading();
    EXPECT_EQ(owner->Held(), 0);
    EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kTransferTag), 0u);
}

TEST_F(TransportTest, StoppingMidiAgainstADeviceThatNeverAnswersWaitsAbortsAndReturns)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ASSERT_EQ(transport->StartMidiReading(nullptr, nullptr), STATUS_SUCCESS);
    vantor8::Vantor8Faults faults;
    faults.neverAnswerMidiOut = true;
    device->SetFaults(faults);

    const UCHAR event[4] = {0x09, 0x90, 0x40, 0x7F};
    platform::RunAtIrql(DISPATCH_LEVEL,
                        [&]
                        {
                            ASSERT_EQ(transport->QueueMidiEvent(event, 0), 0);
                            ASSERT_EQ(transport->FlushMidiOut(), STATUS_SUCCESS); // sent, not waited for
                        });
    EXPECT_EQ(transport->GetPendingMidiOut(), 1);

    const LONGLONG before = Machine::Now();
    transport->StopMidiReading();
    const double elapsed = ElapsedMs(before);
    EXPECT_GE(elapsed, 1000.0);
    EXPECT_LE(elapsed, 2000.0);
    EXPECT_EQ(transport->GetPendingMidiOut(), 0);
    EXPECT_EQ(owner->Held(), 0);
    EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kTransferTag), 0u);
}
} // namespace
