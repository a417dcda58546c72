/*
 * Drives the transport's interrupt and MIDI transfers against a simulated device and checks what
 * arrives, what goes out and what is left behind. Tests plug the device in, configure it, start
 * reading and move simulated time on so that transfers and retry pauses can run. Faults set on the
 * device or filter produce errors, silence and late answers. The remove locks held by the owner
 * and the live transfer blocks show whether reads and sends have given everything back, so most
 * checks on them come after the stop.
 */
#include "Device/Streaming/Usb/Transport/TransportTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace transport::testing;
using platform::Machine;

namespace
{
// ---- Interrupt endpoints -------------------------------------------------------------------------

struct ReportRecord
{
    // Completions may run on a different thread from the test, so both the callback and the checks
    // take this lock.
    std::mutex lock;
    std::vector<std::vector<uint8_t>> reports;

    static void Callback(PVOID context, const UCHAR* bytes, ULONG length)
    {
        auto* self = static_cast<ReportRecord*>(context);
        std::lock_guard g(self->lock);
        // The bytes are copied because the read's buffer is used again once the callback returns.
        self->reports.emplace_back(bytes, bytes + length);
    }
};

TEST_F(TransportTest, InterruptReportsAreReadContinuouslyAndCommandsGoOut)
{
    Plug(WithHidInterface());
    // Bit 7 of an endpoint address marks the IN direction: 0x85 is IN endpoint 5 and 0x06 is OUT
    // endpoint 6. Both are set before Configure so that the pipes are there to be found.
    device->interruptIn = 0x85;
    device->interruptOut = 0x06;
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ReportRecord in;
    ASSERT_EQ(transport->StartInterruptReading(&ReportRecord::Callback, 2, &in), STATUS_SUCCESS);
    // One remove lock for each of the two reads; a read keeps its lock when it is sent again.
    EXPECT_EQ(owner->Held(), 2);
    // The 9-byte report follows a 32-byte one, so a callback given a stale or full-buffer length
    // would fail the comparison.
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
    // Longer than one packet of the endpoint, so it is refused before a transfer is allocated.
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
    // Counts calls as well as bytes, so that a callback with no data would also be noticed.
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
    // Two event packets on cable 0: a note-on for note 0x40 and its note-off, with Code Index
    // Numbers 9 and 8.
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

TEST_F(TransportTest, AReadThatKeepsFailingIsRetriedAtTheBackOffPaceUntilTheDeviceAnswersAgain)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    // Bulk reads keep failing until the test sets this back to 0.
    filter->failBulkIn = -1;
    MidiInRecord in;
    ASSERT_EQ(transport->StartMidiReading(&MidiInRecord::Callback, &in), STATUS_SUCCESS);
    // Taken after the start has returned, so the first submissions and those made during its
    // settling delay are left out.
    const int before = filter->bulkInSubmissions.load();
    Machine::AdvanceMs(1000);

    // Each of the two reads tries again after every pause, and no faster.
    const int tries = filter->bulkInSubmissions.load() - before;
    // The number of whole pauses in the second. If the delay were 100 ms this would be 10, and the
    // two reads together should make 18 to 22 tries; the slack of one pause per read covers where
    // in a pause the window opens and closes.
    const int paces = static_cast<int>(1000 / UsbTransport::kReadRetryDelayMs);
    EXPECT_GE(tries, 2 * (paces - 1));
    EXPECT_LE(tries, 2 * (paces + 1));
    EXPECT_EQ(in.calls, 0);
    EXPECT_EQ(owner->Held(), 2); // both reads still run

    filter->failBulkIn = 0;
    const std::vector<uint8_t> packet = {0x09, 0x90, 0x3C, 0x40};
    // Two full pauses let both waiting reads go down again before the packet is queued.
    Machine::AdvanceMs(2 * UsbTransport::kReadRetryDelayMs);
    device->QueueMidiIn(packet);
    Machine::AdvanceMs(2);
    {
        std::lock_guard g(in.lock);
        EXPECT_EQ(in.bytes, packet);
    }
    transport->StopMidiReading();
    EXPECT_EQ(owner->Held(), 0);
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
    // Both locks are still held, so neither read gave up because of the errors.
    EXPECT_EQ(owner->Held(), 2);
    transport->StopMidiReading();
    EXPECT_EQ(owner->Held(), 0);
}

TEST_F(TransportTest, MidiOutFlushesWhenTheEndpointsPacketIsFull)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    // Without a callback the reads still run and drop what they receive, which is enough for a
    // test that only sends.
    ASSERT_EQ(transport->StartMidiReading(nullptr, nullptr), STATUS_SUCCESS);
    // 512-byte bulk packets: 128 event packets fill one.
    std::vector<uint8_t> expected;
    for (int i = 0; i < 128; ++i)
    {
        const UCHAR event[4] = {0x09, 0x90, static_cast<UCHAR>(i), 0x7F};
        const NTSTATUS result = transport->QueueMidiEvent(event, 1);
        // The first 127 events are only stored. The one with i equal to 127 brings the buffer to
        // 128 times 4, or 512 bytes, and the call returns 1 after sending it.
        EXPECT_EQ(result, i == 127 ? 1 : 0) << i;
        expected.insert(expected.end(), {0x19, 0x90, static_cast<uint8_t>(i), 0x7F});
    }
    EXPECT_EQ(device->MidiOut(), expected);

    const UCHAR event[4] = {0x08, 0x80, 0x40, 0x00};
    EXPECT_EQ(transport->QueueMidiEvent(event, 0), 0);
    // The new event is only gathered, so the device still has 512 bytes; the flush adds its 4
    // bytes to make 516.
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
    // The match is exact, so cancelling the transfer and waiting for its completion may add no
    // time to the timeout.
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
    // The answer comes due at the same moment as the timeout, so completion and cancel race and
    // either result is allowed.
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
    // At least one round has to time out, or the cancel path was not exercised.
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
    // At DISPATCH_LEVEL the flush cannot wait, so the transfer stays pending and its completion is
    // left to free it.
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
    // The lower bound shows that the stop gave the transfer time to finish before aborting it; the
    // upper one shows that it did not wait on without end.
    EXPECT_GE(elapsed, 1000.0);
    EXPECT_LE(elapsed, 2000.0);
    EXPECT_EQ(transport->GetPendingMidiOut(), 0);
    EXPECT_EQ(owner->Held(), 0);
    EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kTransferTag), 0u);
}
TEST_F(TransportTest, MidiSentFromTheTimerAfterTheDeviceWentIsRefusedWithoutTouchingTheFreedTransfer)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ASSERT_EQ(transport->StartMidiReading(nullptr, nullptr), STATUS_SUCCESS);
    bus->SurpriseRemove(physical);
    // Lets the pending reads complete with the removal before anything is sent.
    Machine::RunUntilIdle();

    // The bus refuses the transfer inside IoCallDriver, and its completion frees it there.
    const UCHAR event[4] = {0x09, 0x90, 0x40, 0x7F};
    NTSTATUS flushed = STATUS_SUCCESS;
    platform::RunAtIrql(DISPATCH_LEVEL,
                        [&]
                        {
                            ASSERT_EQ(transport->QueueMidiEvent(event, 0), 0);
                            flushed = transport->FlushMidiOut();
                        });
    EXPECT_EQ(flushed, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(transport->GetPendingMidiOut(), 0);
    // The locks are back before the stop, because the removal ended both reads. Their transfer
    // objects stay allocated until StopMidiReading frees them.
    EXPECT_EQ(owner->Held(), 0);
    transport->StopMidiReading();
    EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kTransferTag), 0u);
}

TEST_F(TransportTest, AFullMidiPacketSentFromTheTimerAfterTheDeviceWentReportsTheFailure)
{
    Plug();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ASSERT_EQ(transport->StartMidiReading(nullptr, nullptr), STATUS_SUCCESS);
    bus->SurpriseRemove(physical);
    Machine::RunUntilIdle();

    // 512-byte packets: the 128th event fills the transfer and sends it.
    NTSTATUS last = STATUS_SUCCESS;
    platform::RunAtIrql(DISPATCH_LEVEL,
                        [&]
                        {
                            for (int i = 0; i < 128; ++i)
                            {
                                const UCHAR event[4] = {0x09, 0x90, static_cast<UCHAR>(i), 0x7F};
                                // Each call overwrites the result. The first 127 only store an
                                // event and succeed, so the failure can come only from the last,
                                // which returns the send's error instead of 1.
                                last = transport->QueueMidiEvent(event, 0);
                            }
                        });
    EXPECT_EQ(last, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(transport->GetPendingMidiOut(), 0);
    transport->StopMidiReading();
    EXPECT_EQ(owner->Held(), 0);
    EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kTransferTag), 0u);
}
} // namespace
