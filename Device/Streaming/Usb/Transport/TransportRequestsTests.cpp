/*
 * Checks which control requests the transport puts on the wire and what it returns and remembers
 * afterwards. The usual course is to plug in a simulated device, configure it, clear the recorded
 * requests, make one call and compare the recorded setup packets byte by byte. Clearing comes
 * after Configure so that the counts cover only the call under test. Requests pass through a
 * filter that counts port cycles before they reach the simulated bus. A Held() of zero at the end
 * shows that the remove lock was given back on that path.
 */
#include "Device/Streaming/Usb/Transport/TransportTestSupport.h"

#include "Simulation/Vantor8/DescriptorCatalogue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace transport::testing;
using platform::Machine;
using platform::usb::Speed;

namespace
{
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
    // 0x21 is a class request to an interface, from host to device.
    EXPECT_EQ(sent[0].setup.bmRequestType, 0x21);
    EXPECT_EQ(sent[0].setup.bRequest, 0x01);
    EXPECT_EQ(sent[0].setup.wValue, 0x0100);
    // Clock source 0x29 in the high byte, audio control interface 0, the default of Configure, in
    // the low byte.
    EXPECT_EQ(sent[0].setup.wIndex, 0x2900);
    // 44100 is 0xAC44, sent low byte first in four bytes.
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0x44, 0xAC, 0x00, 0x00}));
    EXPECT_EQ(transport->GetNominalRate(), 44100u);
    EXPECT_EQ(transport->GetMeasuredRate(), 44100u);
}

TEST_F(TransportTest, AFixedClockTakesARateWithoutAnyRequest)
{
    vantor8::AudioFunction f = vantor8::Vantor8Function();
    // The low bits of a clock source's attributes give its type, and 1 means an internal fixed
    // clock.
    f.clockAttributes = 0x01;
    Plug(vantor8::MakeDescriptorSet(vantor8::Vantor8DeviceFields(), {f}, vantor8::Vantor8Strings()));
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    EXPECT_TRUE(transport->IsClockSourceFixed());
    device->ClearRequests();

    EXPECT_EQ(transport->SetSampleRateUac2(48000, false), STATUS_SUCCESS);
    EXPECT_TRUE(device->ClassRequests().empty());
    // The rate is recorded although the device was not asked.
    EXPECT_EQ(transport->GetNominalRate(), 48000u);
}

TEST_F(TransportTest, AudioClass1RatesGoToEachEndpointWithTheControlOutFirst)
{
    struct Case
    {
        std::vector<uint32_t> rates;
        size_t requests;
    };
    // Three rates lead to one request for each of the two endpoints. A single rate leaves nothing
    // to choose, so no request is expected.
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
            // 0x22 differs from 0x21 in its recipient: the endpoint, whose address is then in
            // wIndex.
            EXPECT_EQ(sent[i].setup.bmRequestType, 0x22);
            EXPECT_EQ(sent[i].setup.bRequest, 0x01);
            EXPECT_EQ(sent[i].setup.wValue, 0x0100);
            EXPECT_EQ(sent[i].setup.wIndex, i == 0 ? 0x01 : 0x82);
            // 96000 is 0x017700, and class 1 sends only three bytes.
            EXPECT_EQ(sent[i].data, (std::vector<uint8_t>{0x00, 0x77, 0x01}));
        }
        // Holds in the second case too, where nothing was sent: the transport records the rate it
        // was given.
        EXPECT_EQ(transport->GetNominalRate(), 96000u);
        // The streaming interfaces went back to zero after the requests.
        EXPECT_EQ(device->AlternateSetting(1), 0);
        // Releases the transport before the next round plugs in another device. Plug then finds
        // the pointer empty and does not release it again.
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
    // Two bytes of subrange count and one subrange of three 4-byte values: minimum, maximum and
    // resolution.
    ASSERT_EQ(length, 14u);
    EXPECT_EQ(range[0], 1);
    // The minimum starts right after the count. Three of its four bytes are enough here, since
    // 44100 fits in two.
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
    // An exact comparison works because the time is the simulated machine's and not the host's.
    EXPECT_EQ(ElapsedMs(before), 5000.0);
    EXPECT_EQ(bus->PendingRequests(physical), 0u); // cancelled
    EXPECT_EQ(Machine::LiveBlocks(kIrpTag), 0u);   // and freed
    EXPECT_EQ(owner->Held(), 0);
    // The failed request left the rate at its initial value, so a later call with the same rate
    // would send it again.
    EXPECT_EQ(transport->GetNominalRate(), 0u);
    device->SetFaults({});
}

TEST_F(TransportTest, AClassRequestRecordNamesRequestValueIndexAndLength)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    // Decodes to request 0x01, wValue 0x0200, wIndex 0x2900 and a length of 1, each low byte
    // first.
    const UCHAR record[12] = {0x01, 0, 0x00, 0x02, 0x00, 0x29,
                              0,    0, 1,    0,    0,    0}; // CUR of CLOCK_VALID, 1 byte
    // A start value the device would not answer with, so that the 1 below proves the buffer was
    // written.
    UCHAR valid = 0xEE;
    EXPECT_EQ(transport->ClassRequest(USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, record, &valid),
              STATUS_SUCCESS);
    EXPECT_EQ(valid, 1);
    // Both pointers are checked before the record is read or anything is sent.
    EXPECT_EQ(transport->ClassRequest(0, nullptr, &valid), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(transport->ClassRequest(0, record, nullptr), STATUS_INVALID_PARAMETER);
}
// ---- Commands ------------------------------------------------------------------------------------

TEST_F(TransportTest, ACommandNamesItsRequestAndInterfaceAndCyclesThePortThreeTimesOnlyWhenAsked)
{
    struct Case
    {
        USHORT value;
        USHORT index;
        UCHAR selector;
        bool cycle;
        bool accepted;
        UCHAR request;
        USHORT wIndex;
        int cycleRequests;
    };
    // The columns are the call's arguments, whether the device accepts the command, and then the
    // expected request code, wIndex and number of cycle requests.
    const Case cases[] = {
        {0x0102, 0x0003, 0, false, true, 0x00, 0x0003, 0},
        {0x0102, 0x0003, 7, false, true, 0xF2, 0x0003, 0},
        {0x0001, 0x8001, 1, false, true, 0xF2, 0x0004, 0}, // top bit: the command interface
        {0x0005, 0x0002, 1, true, true, 0xF2, 0x0002, 3},
        {0x0005, 0x0002, 1, true, false, 0xF2, 0x0002, 0}, // a refused command cycles nothing
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.index << " " << int(c.selector) << " "
                                        << c.cycle << " " << c.accepted);
        Plug();
        ASSERT_EQ(Configure(), STATUS_SUCCESS);
        device->acceptCommands = c.accepted;
        device->ClearRequests();
        const NTSTATUS status = transport->CommandAndCycle(c.cycle, c.value, c.index, c.selector);
        Machine::AdvanceMs(1);

        const auto sent = device->ClassRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].setup.bmRequestType, 0x21);
        EXPECT_EQ(sent[0].setup.bRequest, c.request);
        EXPECT_EQ(sent[0].setup.wValue, c.value);
        EXPECT_EQ(sent[0].setup.wIndex, c.wIndex);
        EXPECT_EQ(sent[0].setup.wLength, 0);
        EXPECT_EQ(filter->portCycleRequests.load(), c.cycleRequests);
        // The filter counts requests on their way down, the bus the cycles it carried out, so
        // three requests make only one cycle.
        EXPECT_EQ(bus->PortCycles(physical), c.cycleRequests ? 1u : 0u);
        // The status of an accepted command with cycling is left to the next test, since it comes
        // from the last cycle and not from the command.
        if (!c.accepted)
        {
            EXPECT_FALSE(NT_SUCCESS(status));
        }
        else if (!c.cycle)
        {
            EXPECT_EQ(status, STATUS_SUCCESS);
        }
        EXPECT_EQ(owner->Held(), 0);
    }
}

TEST_F(TransportTest, TheCycledPortAnswersWithItsLastCycle)
{
    // The first cycle detaches the device; the two after it find the port empty until the
    // device comes back, and the last one's answer is the result.
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    EXPECT_EQ(transport->CommandAndCycle(true, 1, 2, 1), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(filter->portCycleRequests.load(), 3);
    EXPECT_EQ(bus->PortCycles(physical), 1u);
    Machine::AdvanceMs(200); // re-enumerated

    filter->portCycleRequests = 0;
    // With the remove lock refused, the call must fail before any cycle request reaches the
    // filter.
    owner->refuse = true;
    EXPECT_EQ(transport->CommandAndCycle(true, 1, 2, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(filter->portCycleRequests.load(), 0);
    owner->refuse = false;
    EXPECT_EQ(owner->Held(), 0);
}
} // namespace
