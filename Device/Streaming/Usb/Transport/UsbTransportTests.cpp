/*
 * Runs the USB transport against a simulated device and checks what it reads, which pipes it opens
 * and what it gives back. Plug sets up the device, port, owner and transport, a test may then
 * script faults on the device, and Configure drives the transport through descriptor reads and
 * configuration. Results are read from both ends: the transport's getters, and the device's
 * alternate settings and remaining faults. Leak checks count live pool blocks and the remove locks
 * the owner still holds. Tests that loop release and reset the transport before they plug in
 * again.
 */
#include "Device/Streaming/Usb/Transport/TransportTestSupport.h"

#include "Simulation/Vantor8/DescriptorCatalogue.h"

#include <gtest/gtest.h>

#include <string>

using namespace transport::testing;
using platform::Machine;
using platform::usb::Speed;

namespace
{
// A null pointer and an empty string both come out as empty, so a check against u"" accepts
// either.
std::u16string Text(PCWSTR s)
{
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s)) : std::u16string();
}

// Adds up the live pool blocks over the listed tags. A block under another tag is not counted, so
// a tag newly used by the transport has to be added here or the leak checks will miss it.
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
    // Set between Plug and Configure: the device must exist, and the reads made by Configure have
    // to meet the faults.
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
    // The device sends 8 bytes, a 2-byte header and three 2-byte characters. The other 2 have room
    // for one terminating WCHAR, which the next check needs because it reads the block as
    // terminated text.
    EXPECT_EQ(bytes, 10u);
    // One WCHAR is two bytes, so the step of 1 skips the length and type bytes.
    EXPECT_EQ(Text(static_cast<PCWSTR>(block) + 1), u"ABC");
    // The block belongs to the caller.
    ExFreePool(block);
}

TEST_F(TransportTest, ShortOrMismatchedDescriptorAnswersAreRetriedUpToElevenTries)
{
    struct Case
    {
        bool shortAnswers;
        uint32_t faults;
        bool configures;
        // Faults the device has not yet used up, which shows how many tries were made.
        uint32_t faultsLeft;
    };
    // Ten bad answers leave the eleventh try to succeed, while eleven use up every try. Twelve
    // leave one fault over, which proves that the transport stops after eleven tries rather than
    // going on until an answer is good.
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
        // Release is also called after a failed Configure, and the count below must then be zero.
        // A block left over here would also spoil the count of the next round.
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

    // The first reads still succeed, so the refusal is tied to the configuration descriptor, whose
    // length differs by 4 between its two reads.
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
    // Bit 7 of an endpoint address gives the direction: 0x03 is OUT endpoint 3, and 0x84 is IN
    // endpoint 4.
    EXPECT_EQ(out.info.EndpointAddress, 0x03);
    EXPECT_EQ(in.info.EndpointAddress, 0x84);
    for (auto& p : {out, in})
    {
        EXPECT_EQ(p.info.PipeType, UsbdPipeTypeBulk);
        EXPECT_TRUE(p.analysis.isMidi);
        EXPECT_EQ(p.interfaceNumber, vantor8::kMidiInterface);
    }
    // Audio is reported as present although neither open pipe carries it, so presence does not
    // depend on the pipe list.
    bool audio = false, midi = false;
    transport->GetStreamPresence(&audio, &midi);
    EXPECT_TRUE(audio);
    EXPECT_TRUE(midi);
}

TEST_F(TransportTest, KeptAlternateSettingsGiveThePipesTheDescriptorsPromise)
{
    Plug();
    // With these arguments both streaming interfaces stay at alternate setting 1, where the plain
    // Configure() of the test above leaves them at 0.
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
    // Packet sizes are whole sample frames: 4 channels of 3 bytes make 12, and 84 is seven of
    // them; 2 channels make 6, and 42 is again seven. Only the IN pipe is expected to have buffers
    // at this point.
    std::vector<Expect> expected = {{0x01, 4, 84, false, false}, {0x82, 2, 42, true, true}};
    std::vector<UsbTransport::PipeSummary> audio;
    for (ULONG i = 0; i < transport->GetPipeCount(); ++i)
    {
        UsbTransport::PipeSummary p{};
        transport->GetPipe(i, &p);
        if (p.analysis.isAudioData)
            audio.push_back(p);
    }
    // Must stop the test on a mismatch, as the loop below indexes both lists with one counter.
    ASSERT_EQ(audio.size(), expected.size());
    for (size_t i = 0; i < audio.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(audio[i].info.EndpointAddress, expected[i].address);
        EXPECT_EQ(audio[i].info.PipeType, UsbdPipeTypeIsochronous);
        EXPECT_EQ(audio[i].analysis.channels, expected[i].channels);
        EXPECT_EQ(audio[i].analysis.subframeBytes, 3u);
        EXPECT_EQ(audio[i].info.MaximumPacketSize, expected[i].maxPacket);
        // High speed has eight microframes in a millisecond; the full-speed test below expects 1.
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
        // Only bit 0 is checked; the other bits may have any value.
        EXPECT_EQ(p.analysis.endpointControls & 1, 1);
        EXPECT_EQ(p.packetsPerMs, 1u);
    }
    // Without this count the test would pass if no audio pipe had been found at all.
    EXPECT_EQ(seen, 2u);
}

TEST_F(TransportTest, TheClockSourceIsFoundAtHighSpeedOnly)
{
    for (Speed speed : {Speed::High, Speed::Full})
    {
        Plug(vantor8::Vantor8Descriptors(), speed);
        ASSERT_EQ(Configure(), STATUS_SUCCESS);
        EXPECT_EQ(transport->IsHighSpeed(), speed == Speed::High);
        // The descriptors are the same in both rounds, so the speed alone decides. An id of 0
        // means that no clock source was found.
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
    // The streaming interfaces are left at setting 1 so that Release has something to undo.
    ASSERT_EQ(Configure(StreamingRecord(), 0, true), STATUS_SUCCESS);
    transport->Release();
    EXPECT_EQ(device->AlternateSetting(vantor8::kCaptureInterface), 0);
    EXPECT_EQ(transport->GetPipeCount(), 0u);
    EXPECT_EQ(TransportBlocks(), 0u);
    // Each remove lock taken on the way has been given back.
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
        // Set after Plug, so that the setup itself is not hit, and for one tag at a time, so that
        // each kind of allocation is the one that fails.
        Machine::FailAllAllocations(tag);
        EXPECT_FALSE(NT_SUCCESS(Configure(StreamingRecord(), 0, true)));
        // Lifted before Release, so that teardown and the next round's Plug run with a working
        // pool.
        Machine::ClearFaults();
        transport->Release();
        transport.reset();
        EXPECT_EQ(TransportBlocks(), 0u);
    }
}

TEST_F(TransportTest, TheTopologyAddressComesFromThePort)
{
    platform::usb::PortOptions port;
    // The three numbers differ, so a mix-up of fields would show.
    port.topology.PciBusNumber = 3;
    port.topology.RootHubPortNumber = 2;
    port.topology.HubPortNumber[0] = 4;
    Plug(vantor8::Vantor8Descriptors(), Speed::High, {}, port);
    USB_TOPOLOGY_ADDRESS address{};
    // Works without Configure, and must leave no remove lock held.
    ASSERT_EQ(transport->GetTopologyAddress(&address), STATUS_SUCCESS);
    EXPECT_EQ(address.PciBusNumber, 3u);
    EXPECT_EQ(address.RootHubPortNumber, 2);
    EXPECT_EQ(address.HubPortNumber[0], 4);
    EXPECT_EQ(owner->Held(), 0);
}

} // namespace
