/*
 * Drives the output pump one tick at a time on a simulated clock, and feeds hand-built device
 * messages to the input decoders. In the pump tests, notes enter through a real render connection,
 * streamer and manager, and what the pump sends ends up in a pipe double that groups packets into
 * transfers. In the decoder tests, bytes go straight to the decode functions and come out at
 * capture clients that record them. Configure has to come before connections are made, because a
 * connection keeps the configuration id that is current at its creation. Times are in units of 100
 * ns, so 10000 is one millisecond.
 */
#include "Device/Streaming/Usb/Midi/MidiPump.h"
#include "Device/Streaming/Usb/Midi/MidiTestSupport.h"

#include <deque>
#include <optional>

using namespace miditest;

namespace
{
// A MIDI OUT that holds `packetsPerTransfer` packets per transfer and counts transfers in flight.
class PipeDouble : public MidiOutPipe
{
public:
    // Follows the result rule of the interface: 1 when this packet filled a transfer, otherwise
    // STATUS_SUCCESS with the packet left in `current`.
    NTSTATUS QueueMidiEvent(const UCHAR* event, UCHAR cable) override
    {
        // The cable goes into the high four bits of the first byte, so event[0] must hold only the
        // code: cable 1 with code 8 gives 0x18.
        current.push_back({static_cast<UCHAR>(cable << 4 | event[0]), event[1], event[2], event[3]});
        if (current.size() < packetsPerTransfer)
            return STATUS_SUCCESS;
        Send();
        return 1;
    }
    // Flushing with nothing queued sends no transfer and leaves `flushes` unchanged.
    NTSTATUS FlushMidiOut() override
    {
        if (!current.empty())
            Send();
        return STATUS_SUCCESS;
    }
    LONG GetPendingMidiOut() override { return pending; }

    // Counts full transfers and flushed partial ones alike, but leaves `pending` as it is.
    void Send()
    {
        transfers.push_back(current);
        current.clear();
        ++flushes;
    }
    size_t SentPackets() const
    {
        size_t n = 0;
        for (auto& t : transfers)
            n += t.size();
        return n;
    }

    size_t packetsPerTransfer = 16;
    // Set by the tests alone: sending does not raise it, so the budget the pump sees stays fixed
    // during a tick.
    LONG pending = 0;
    int flushes = 0;
    std::vector<Packet> current;
    std::vector<std::vector<Packet>> transfers;
};

class MidiPumpTest : public MidiEngineTest
{
protected:
    // The connection goes first, while the manager that must unlink it still exists; the base
    // TearDown deletes that manager.
    void TearDown() override
    {
        if (render)
            manager->DestroyRenderConnection(render);
        pumpHolder.reset(); // its credits are pool: gone before the machine
        MidiEngineTest::TearDown();
    }

    // Note numbers start again from 0 on each call, and the mask keeps them valid data bytes. The
    // default time 0 lies in the past, so such notes are due at once.
    void Feed(int notes, LONGLONG when = 0)
    {
        // Made on first use, not in SetUp, so that the connection takes the id of the
        // configuration the test has set by then.
        if (!render)
            render = manager->CreateRenderConnection(&client, 0);
        for (int i = 0; i < notes; ++i)
        {
            stream.push_back({0x90, static_cast<UCHAR>(i & 0x7F), 0x40});
            ASSERT_EQ(render->Send(when, stream.back().data(), 3), S_OK);
        }
    }

    RenderClientDouble client;
    RenderConnection* render = nullptr;
    // A deque does not move its elements when it grows at the end, so the pointers given to Send
    // stay valid while messages wait.
    std::deque<Bytes> stream;
    PipeDouble pipe;
    // Held in an optional so that TearDown can destroy it early; as a plain member it would live
    // until after the base TearDown. `pump` must not be used once the holder is reset.
    std::optional<MidiOutputPump> pumpHolder{std::in_place};
    MidiOutputPump& pump = *pumpHolder;
};

TEST_F(MidiPumpTest, ALimitedPortSendsABurstThenAboutOneMessageAMillisecond)
{
    Configure(1, 1, 1, 3125);
    ASSERT_EQ(pump.Configure(configuration->Contents()), STATUS_SUCCESS);
    // 3125 bytes a second is 3.125 bytes a millisecond: 3 whole bytes, and 0.125 of the fraction
    // unit 10000000, which is 1250000.
    EXPECT_EQ(pump.Credits()[0].step, 3);
    EXPECT_EQ(pump.Credits()[0].stepFraction, 1250000);
    Feed(100);

    LONGLONG now = platform::Machine::Now();
    pump.Run(*streamer, pipe, now);
    // Five notes are 15 bytes. The fifth still goes although four have already used the 12 bytes
    // of the burst.
    EXPECT_EQ(pipe.SentPackets(), 5u);
    size_t before = pipe.SentPackets();
    for (int ms = 1; ms <= 48; ++ms)
    {
        platform::Machine::AdvanceMs(1);
        pump.Run(*streamer, pipe, platform::Machine::Now());
        // Credit regained in one millisecond is about one message, so a tick may now and then send
        // two but never another burst.
        EXPECT_LE(pipe.SentPackets() - before, 2u) << "millisecond " << ms;
        before = pipe.SentPackets();
    }
    // 48 ms at 3.125 bytes each is 150 bytes: 50 three-byte messages
    EXPECT_NEAR(static_cast<double>(pipe.SentPackets() - 5), 50.0, 1.0);
}

TEST_F(MidiPumpTest, AnUnlimitedPortSendsEverythingDueAndLaterMessagesWait)
{
    Configure(1, 1);
    pump.Configure(configuration->Contents());
    // `now` is read once, so the note times and the tick share the same base.
    const LONGLONG now = platform::Machine::Now();
    Feed(20, now);
    Feed(3, now + 50000); // 5 ms ahead: beyond the 2 ms look-ahead
    pump.Run(*streamer, pipe, now);
    EXPECT_EQ(pipe.SentPackets(), 20u);
    // 20 packets at 16 to a transfer make one full transfer and one of 4.
    EXPECT_EQ(pipe.transfers.size(), 2u); // one full transfer and the rest flushed
    // Three milliseconds on, the look-ahead reaches 30000 + 20000 = 50000 past the first tick,
    // exactly the time of the waiting notes, so the limit is inclusive.
    platform::Machine::AdvanceMs(3);
    pump.Run(*streamer, pipe, platform::Machine::Now());
    EXPECT_EQ(pipe.SentPackets(), 23u);
    EXPECT_EQ(pipe.transfers[0][0], (Packet{9, 0x90, 0, 0x40}));
}

TEST_F(MidiPumpTest, WithTheTransferBudgetUsedUpNothingIsFlushedAndMessagesWait)
{
    Configure(1, 1);
    pump.Configure(configuration->Contents());
    Feed(4);
    // Equal to kMaxTransfersInFlight, which leaves a budget of zero transfers.
    pipe.pending = 8;
    for (int ms = 0; ms < 5; ++ms)
    {
        EXPECT_TRUE(pump.Run(*streamer, pipe, platform::Machine::Now()));
        platform::Machine::AdvanceMs(1);
    }
    // A flush of an empty transfer would not be counted, so this check needs the next one, which
    // shows that no packet was queued either.
    EXPECT_EQ(pipe.flushes, 0);
    EXPECT_TRUE(pipe.current.empty());
    pipe.pending = 7;
    // With one packet to a transfer, the number of flushes is the number of packets sent.
    pipe.packetsPerTransfer = 1;
    pump.Run(*streamer, pipe, platform::Machine::Now());
    EXPECT_EQ(pipe.flushes, 1); // a budget of one transfer
    // The budget is now 8 transfers, enough for the 3 notes still waiting. All four arriving shows
    // that the ticks without budget lost none.
    pipe.pending = 0;
    pump.Run(*streamer, pipe, platform::Machine::Now());
    EXPECT_EQ(pipe.SentPackets(), 4u);
}

TEST_F(MidiPumpTest, SpiedOutputReachesTheCapturePortWithTheSendTime)
{
    Configure(1, 2);
    pump.Configure(configuration->Contents());
    // The row is the render port and the column the capture port: output of render port 0 is
    // copied to capture port 1.
    pump.SetSpyBit(0, 1, true);
    pump.SetSpyBit(5, 1, true); // outside the mask: ignored
    CaptureClientDouble spy;
    CaptureClientDouble plain;
    CaptureConnection* k = manager->CreateCaptureConnection(&spy, 1);
    CaptureConnection* other = manager->CreateCaptureConnection(&plain, 0);
    manager->SetCaptureActive(k, true);
    manager->SetCaptureActive(other, true);
    Feed(2);
    const LONGLONG now = platform::Machine::Now();
    pump.Run(*streamer, pipe, now);
    ASSERT_EQ(spy.taken.size(), 2u);
    // The notes were queued with time 0, but the copy carries the tick's time plus the look-ahead
    // of 20000.
    EXPECT_EQ(spy.taken[0].timestamp, now + 20000);
    EXPECT_EQ(spy.taken[1].bytes, (Bytes{0x90, 1, 0x40}));
    // Capture port 0 is active too, so its silence comes from the mask and not from an inactive
    // connection.
    EXPECT_TRUE(plain.taken.empty());
    pump.SetSpyBit(0, 1, false);
    Feed(1);
    pump.Run(*streamer, pipe, now);
    EXPECT_EQ(spy.taken.size(), 2u);
    // The clients are locals of this test, so the connections that point to them are destroyed
    // before it ends.
    manager->DestroyCaptureConnection(k);
    manager->DestroyCaptureConnection(other);
}

TEST_F(MidiPumpTest, TheLastConnectionGoneTellsThePumpToStopAfterItsQueueEmpties)
{
    Configure(1, 1);
    pump.Configure(configuration->Contents());
    Feed(2);
    // Stopping makes the connection inactive but leaves its two short messages queued.
    manager->StopRenderConnection(render);
    // The tick that empties the queue may already report that nothing is active, so either result
    // passes, but false only if both notes are out. Run is evaluated first, so the count is read
    // after the tick.
    EXPECT_TRUE(pump.Run(*streamer, pipe, platform::Machine::Now()) || pipe.SentPackets() == 2u);
    EXPECT_EQ(pipe.SentPackets(), 2u);
    EXPECT_FALSE(pump.Run(*streamer, pipe, platform::Machine::Now()));
}

// Port 0 holds a note off 5 ms ahead while port 1 runs empty. Stopping MIDI at that point would
// leave the first note sounding, so the pump's result has to take account of both ports.
TEST_F(MidiPumpTest, NotesAheadOnAnyPortKeepThePumpRunningAfterTheLastConnectionStops)
{
    Configure(2, 1);
    pump.Configure(configuration->Contents());
    RenderConnection* second = manager->CreateRenderConnection(&client, 1);
    const LONGLONG start = platform::Machine::Now();
    Feed(1, start);
    stream.push_back({0x80, 0x40, 0x00});
    ASSERT_EQ(render->Send(start + 50000, stream.back().data(), 3), S_OK); // beyond the look-ahead
    const Bytes note = {0x90, 0x7F, 0x7F};
    ASSERT_EQ(second->Send(start, note.data(), 3), S_OK);
    manager->StopRenderConnection(render);
    manager->StopRenderConnection(second);

    EXPECT_TRUE(pump.Run(*streamer, pipe, start));
    EXPECT_EQ(pipe.SentPackets(), 2u);
    // The look-ahead now ends at 10000 + 20000 = 30000 past the start, short of the 50000 of the
    // note off, so the tick sends nothing but must still return true.
    platform::Machine::AdvanceMs(1);
    EXPECT_TRUE(pump.Run(*streamer, pipe, platform::Machine::Now()));
    EXPECT_EQ(pipe.SentPackets(), 2u);
    // Four milliseconds in, the look-ahead ends at 60000 past the start and covers the note off.
    platform::Machine::AdvanceMs(3);
    pump.Run(*streamer, pipe, platform::Machine::Now());
    ASSERT_EQ(pipe.SentPackets(), 3u);
    EXPECT_EQ(pipe.transfers.back().back(), (Packet{8, 0x80, 0x40, 0x00}));
    EXPECT_FALSE(pump.Run(*streamer, pipe, platform::Machine::Now()));
    manager->DestroyRenderConnection(second);
}

// Each of `ports` rate-limited render ports holds four notes due now.
class PumpPortCountTable : public MidiPumpTest, public ::testing::WithParamInterface<ULONG>
{
};

// The port number is used as the note number, so a packet sent on the wrong cable shows up. The
// credits then prove that each port was charged for its own bytes and stepped once, whatever the
// number of ports.
TEST_P(PumpPortCountTable, EveryRenderPortIsServedOnceATick)
{
    const ULONG ports = GetParam();
    Configure(ports, 1, 1, 3125);
    ASSERT_EQ(pump.Configure(configuration->Contents()), STATUS_SUCCESS);
    std::vector<RenderConnection*> connections;
    for (ULONG p = 0; p < ports; ++p)
    {
        connections.push_back(manager->CreateRenderConnection(&client, p));
        for (UCHAR n = 0; n < 4; ++n)
        {
            stream.push_back({0x90, static_cast<UCHAR>(p), n});
            ASSERT_EQ(connections.back()->Send(0, stream.back().data(), 3), S_OK);
        }
    }
    pump.Run(*streamer, pipe, platform::Machine::Now());
    // Moves any partly filled transfer into `transfers`, the only place the count below looks.
    pipe.FlushMidiOut();
    std::vector<int> perCable(ports, 0);
    for (const auto& t : pipe.transfers)
        for (const Packet& packet : t)
        {
            const ULONG cable = packet[0] >> 4;
            // Must stop the test on failure, since `cable` indexes perCable below.
            ASSERT_LT(cable, ports);
            EXPECT_EQ(packet[2], cable) << "a note of another port";
            ++perCable[cable];
        }
    for (ULONG p = 0; p < ports; ++p)
    {
        EXPECT_EQ(perCable[p], 4) << "port " << p;
        // Credit counts bytes sent: four notes of 3 bytes bring it from 0 to 12.
        EXPECT_EQ(pump.Credits()[p].credit, 12) << "port " << p;
    }
    // a tick with nothing to send steps each credit once: 3.125 bytes
    platform::Machine::AdvanceMs(1);
    pump.Run(*streamer, pipe, platform::Machine::Now());
    for (ULONG p = 0; p < ports; ++p)
    {
        // 12 - 3.125 = 8.875, held as 8 whole bytes and a fraction of 8750000. A port stepped
        // twice in the tick would show 5.75.
        EXPECT_EQ(pump.Credits()[p].credit, 8) << "port " << p;
        EXPECT_EQ(pump.Credits()[p].creditFraction, 8750000) << "port " << p;
    }
    for (RenderConnection* c : connections)
        manager->DestroyRenderConnection(c);
}

// At four notes a port, up to 4 ports fit one transfer of 16 packets; 5 ports make 20 packets and
// spill into a second.
INSTANTIATE_TEST_SUITE_P(Ports, PumpPortCountTable, ::testing::Values(1u, 2u, 3u, 4u, 5u));

// ---- Input decoding ----

class MidiDecodeTest : public MidiEngineTest
{
protected:
    // Both capture ports get an active connection, because inactive ones are passed over.
    // Configure comes first so that they carry the id of the configuration in use.
    void SetUp() override
    {
        MidiEngineTest::SetUp();
        Configure(1, 2);
        for (ULONG port = 0; port < 2; ++port)
        {
            connections[port] = manager->CreateCaptureConnection(&clients[port], port);
            manager->SetCaptureActive(connections[port], true);
        }
    }
    void TearDown() override
    {
        for (CaptureConnection* c : connections)
            manager->DestroyCaptureConnection(c);
        MidiEngineTest::TearDown();
    }
    std::vector<Bytes> Taken(ULONG port)
    {
        std::vector<Bytes> out;
        for (auto& e : clients[port].taken)
            out.push_back(e.bytes);
        return out;
    }

    CaptureClientDouble clients[2];
    CaptureConnection* connections[2] = {};
};

// The 14 bytes are a note on for cable 0, an all-zero packet that yields no event, a note off for
// cable 1 and two bytes left over.
TEST_F(MidiDecodeTest, PacketsGoToTheirCableAndAShortTailIsNotAPacket)
{
    // exact-size block: a read past its end is caught
    const Bytes transfer = {0x09, 0x90, 0x40, 0x7F, 0x00, 0x00, 0x00,
                            0x00, 0x18, 0x80, 0x40, 0x00, 0x0B, 0xB0};
    EXPECT_EQ(DecodeUsbMidiPackets(*streamer, 77, transfer.data(), static_cast<ULONG>(transfer.size())),
              S_OK);
    EXPECT_EQ(Taken(0), (std::vector<Bytes>{{0x90, 0x40, 0x7F}}));
    EXPECT_EQ(Taken(1), (std::vector<Bytes>{{0x80, 0x40, 0x00}}));
    EXPECT_EQ(clients[0].taken[0].timestamp, 77);
    const Bytes fragment = {0x0B, 0xB0, 0x07};
    EXPECT_EQ(DecodeUsbMidiPackets(*streamer, 78, fragment.data(), 3), S_OK);
    EXPECT_EQ(Taken(0).size(), 1u);
}

TEST_F(MidiDecodeTest, AFailedPostEndsThePacketDecoding)
{
    // With no active connection the manager's OnCaptureEvent returns -1, and the decoder must hand
    // that result on.
    for (CaptureConnection* c : connections)
        manager->SetCaptureActive(c, false);
    const Bytes transfer = {0x09, 0x90, 0x40, 0x7F};
    EXPECT_EQ(DecodeUsbMidiPackets(*streamer, 1, transfer.data(), 4), -1);
}

// `midi` is placed from byte 6 of the message, and `events` is what capture port 0 must then have
// received, in order.
struct VendorCase
{
    const char* name;
    Bytes midi;
    UCHAR count; // 0: the size of `midi`
    std::vector<Bytes> events;
};

void PrintTo(const VendorCase& c, std::ostream* os)
{
    *os << c.name;
}

class VendorDecodeTable : public MidiDecodeTest, public ::testing::WithParamInterface<VendorCase>
{
};

TEST_P(VendorDecodeTable, VendorMessagesBecomeCaptureEvents)
{
    const VendorCase& vc = GetParam();
    Bytes message(64, 0x00);
    message[0] = 0x40;
    // A non-zero `count` lets a case claim fewer or more bytes than it supplies.
    message[5] = vc.count ? vc.count : static_cast<UCHAR>(vc.midi.size());
    // `midi` may hold at most 58 bytes, since 6 + 58 fills the 64-byte message and the copy does
    // not check.
    std::copy(vc.midi.begin(), vc.midi.end(), message.begin() + 6);
    EXPECT_EQ(DecodeVendorMidiMessage(*streamer, 5, message.data(), 64), S_OK);
    EXPECT_EQ(Taken(0), vc.events);
}

// 19 notes of 3 bytes make 57, and a one-byte message takes the last place, so a decoder that
// stops a byte early loses an event.
Bytes NotesToTheEnd()
{
    Bytes b;
    while (b.size() + 3 <= 58)
        b.insert(b.end(), {0x90, 0x40, 0x7F});
    b.push_back(0xF8); // the 58th byte
    return b;
}

// System exclusive data comes out in pieces of up to three bytes. A message with no status byte in
// front, an undefined status, or a message that the count or a missing end cuts short ends the
// decoding, while events found before that point are kept.
INSTANTIATE_TEST_SUITE_P(
    Messages, VendorDecodeTable,
    ::testing::Values(VendorCase{"SysEx",
                                 {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
                                 0,
                                 {{0xF0, 0x7E, 0x7F}, {0x06, 0x01, 0xF7}}},
                      VendorCase{"FirstByteIsData", {0x40, 0x90, 0x40, 0x7F}, 0, {}},
                      VendorCase{"ShortMessages",
                                 {0xC0, 0x05, 0xF8, 0x90, 0x40, 0x7F},
                                 0,
                                 {{0xC0, 0x05}, {0xF8}, {0x90, 0x40, 0x7F}}},
                      VendorCase{"SysExWithoutEnd", {0x90, 0x40, 0x7F, 0xF0, 0x01}, 0, {{0x90, 0x40, 0x7F}}},
                      VendorCase{"MessageCutByTheCount", {0x90, 0x40, 0x7F}, 2, {}},
                      VendorCase{"UndefinedStatusEnds", {0xF4, 0x90, 0x40, 0x7F}, 0, {}},
                      // a count past the 58 bytes the message can hold stops at its end
                      VendorCase{"CountBeyondTheMessage", NotesToTheEnd(), 200,
                                 []
                                 {
                                     std::vector<Bytes> e(19, Bytes{0x90, 0x40, 0x7F});
                                     e.push_back({0xF8});
                                     return e;
                                 }()}),
    [](const auto& info) { return std::string(info.param.name); });

// The content would be a valid three-byte note, so only the wrong first byte, and then the length
// of 63, can be what rejects it. Both are ignored with S_OK, not reported as errors.
TEST_F(MidiDecodeTest, OnlyWholeVendorMidiMessagesCount)
{
    Bytes message(64, 0x00);
    message[5] = 3;
    message[6] = 0x90;
    EXPECT_EQ(DecodeVendorMidiMessage(*streamer, 5, message.data(), 64), S_OK); // not 0x40
    message[0] = 0x40;
    EXPECT_EQ(DecodeVendorMidiMessage(*streamer, 5, message.data(), 63), S_OK); // short
    EXPECT_TRUE(Taken(0).empty());
}
} // namespace
