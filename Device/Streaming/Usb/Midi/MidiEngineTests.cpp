/*
 * Drives the engine from both ends and compares what comes out byte for byte. On the render side,
 * bytes go in through Send, packets are taken out with Drain or GetNextEvent at a chosen time, and
 * the client doubles count hand-backs by buffer address. On the capture side, events are posted at
 * the streamer or pushed straight into a ring and then read back. Each connection test configures
 * first, creates its connections, and destroys them before their client double leaves scope. The
 * concurrency tests use the double's hand-back callback to run a second operation exactly while a
 * discard or the pump is handing buffers back.
 */
#include "Device/Streaming/Usb/Midi/MidiTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <utility>

using namespace miditest;

namespace
{
// One stream and the packets expected from it: writes[i] is sent, everything queued is drained,
// and the result must equal afterEachWrite[i]. Both vectors therefore need the same length. A
// write that produces nothing yet is given an empty list.
struct ParseCase
{
    const char* name;
    std::vector<Bytes> writes;
    std::vector<std::vector<Packet>> afterEachWrite;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of a dump of its bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class MidiParseTable : public MidiEngineTest, public ::testing::WithParamInterface<ParseCase>
{
};

TEST_P(MidiParseTable, WritesBecomeTheseUsbMidiPackets)
{
    Configure(1, 1);
    RenderClientDouble client;
    RenderConnection* c = manager->CreateRenderConnection(&client, 0);
    const ParseCase& pc = GetParam();
    for (size_t i = 0; i < pc.writes.size(); ++i)
    {
        ASSERT_EQ(c->Send(0, pc.writes[i].data(), static_cast<ULONG>(pc.writes[i].size())), S_OK);
        // Draining between the writes matters: the next write then meets a system exclusive whose
        // earlier bytes have already gone out, a different path from one that is still queued
        // whole.
        EXPECT_EQ(Drain(), pc.afterEachWrite[i]) << "after write " << i;
    }
    // Checked before the connection is destroyed, so parsing and draining alone must have returned
    // every buffer. That includes a write that leaves its exclusive open: of F0 01 02 03, the
    // first three bytes go out and the 03 is carried in the message, which frees the buffer.
    for (const Bytes& w : pc.writes)
        EXPECT_EQ(client.handedBack[w.data()], 1);
    manager->DestroyRenderConnection(c);
}

// A packet is the code index number and up to three bytes, padded with zeros. In
// RealTimeInsideSysEx the F8 goes out first from its own list, then F0 01 02 with code 4, then the
// last two bytes, 03 F7, with code 6; codes 5 and 7 end an exclusive with one or three bytes. A
// data byte with no running status goes out alone with code 15, which is what becomes of the 41
// after F6. A note cut off by another status is dropped, while an exclusive cut off that way is
// closed.
INSTANTIATE_TEST_SUITE_P(
    Streams, MidiParseTable,
    ::testing::Values(
        ParseCase{"RunningStatusNotes",
                  {{0x90, 0x40, 0x7F, 0x40, 0x00}},
                  {{{9, 0x90, 0x40, 0x7F}, {9, 0x90, 0x40, 0}}}},
        ParseCase{"RealTimeInsideSysEx",
                  {{0xF0, 0x01, 0x02, 0xF8, 0x03, 0xF7}},
                  {{{15, 0xF8, 0, 0}, {4, 0xF0, 0x01, 0x02}, {6, 0x03, 0xF7, 0}}}},
        ParseCase{"SysExAcrossTwoWrites",
                  {{0xF0, 0x01, 0x02, 0x03}, {0x04, 0xF7}},
                  {{{4, 0xF0, 0x01, 0x02}}, {{7, 0x03, 0x04, 0xF7}}}},
        // the aborted exclusive still ends with 0xF7, so the device never sees a bare end
        ParseCase{"StatusInsideSysExEndsIt",
                  {{0xF0, 0x01, 0x02, 0x90, 0x40, 0x7F}},
                  {{{4, 0xF0, 0x01, 0x02}, {5, 0xF7, 0, 0}, {9, 0x90, 0x40, 0x7F}}}},
        ParseCase{
            "StatusRightAfterSysExStart", {{0xF0, 0xC0, 0x05}}, {{{6, 0xF0, 0xF7, 0}, {12, 0xC0, 0x05, 0}}}},
        ParseCase{"DataByteWithoutRunningStatus", {{0x40}}, {{{15, 0x40, 0, 0}}}},
        ParseCase{"TwoByteRunningStatus", {{0xC0, 0x05, 0x06}}, {{{12, 0xC0, 0x05, 0}, {12, 0xC0, 0x06, 0}}}},
        ParseCase{"NoteSplitAcrossWrites", {{0x90, 0x40}, {0x7F}}, {{}, {{9, 0x90, 0x40, 0x7F}}}},
        ParseCase{"ShortSysEx",
                  {{0xF0, 0xF7}, {0xF0, 0x01, 0xF7}},
                  {{{6, 0xF0, 0xF7, 0}}, {{7, 0xF0, 0x01, 0xF7}}}},
        ParseCase{"SystemCommonClearsRunningStatus",
                  {{0x90, 0x40, 0x7F, 0xF6, 0x41}},
                  {{{9, 0x90, 0x40, 0x7F}, {5, 0xF6, 0, 0}, {15, 0x41, 0, 0}}}},
        ParseCase{"StatusInterruptsNote", {{0x90, 0x40, 0x80, 0x40, 0x00}}, {{{8, 0x80, 0x40, 0x00}}}},
        ParseCase{"SongPositionAndUndefined", {{0xF2, 0x01, 0x02, 0xF4, 0xF9}}, {{{3, 0xF2, 0x01, 0x02}}}},
        // a new exclusive never continues one whose bytes have all gone out
        ParseCase{"SysExStartAfterAnOpenSysExWasSentEndsIt",
                  {{0xF0, 0x01, 0x02}, {0xF0, 0x03, 0xF7}},
                  {{{4, 0xF0, 0x01, 0x02}}, {{5, 0xF7, 0, 0}, {7, 0xF0, 0x03, 0xF7}}}},
        ParseCase{"SysExStartAfterAnOpenSysExWithACarriedByteEndsIt",
                  {{0xF0, 0x01, 0x02, 0x03}, {0xF0, 0x04, 0xF7}},
                  {{{4, 0xF0, 0x01, 0x02}}, {{6, 0x03, 0xF7, 0}, {7, 0xF0, 0x04, 0xF7}}}},
        ParseCase{"StatusAfterAnOpenSysExWasSentEndsIt",
                  {{0xF0, 0x01, 0x02}, {0x90, 0x40, 0x7F}},
                  {{{4, 0xF0, 0x01, 0x02}}, {{5, 0xF7, 0, 0}, {9, 0x90, 0x40, 0x7F}}}},
        // F4 and F5 wait for data that never completes them: their data bytes are not sent
        ParseCase{"DataAfterUndefinedCommonStatusIsNotSent",
                  {{0xF4, 0x01, 0x02, 0x03, 0x90, 0x40, 0x7F}},
                  {{{9, 0x90, 0x40, 0x7F}}}},
        ParseCase{"DataAfterUndefinedCommonStatusAcrossWrites",
                  {{0xF5, 0x01}, {0xF8, 0x02, 0xC0, 0x05}},
                  {{}, {{15, 0xF8, 0, 0}, {12, 0xC0, 0x05, 0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MidiEngineTest, EqualTimesKeepTheirOrderAndRealTimeOvertakes)
{
    Configure(1, 1);
    RenderClientDouble client;
    RenderConnection* c = manager->CreateRenderConnection(&client, 0);
    const Bytes later = {0x90, 0x01, 0x01};
    const Bytes first = {0x90, 0x02, 0x02, 0x90, 0x03, 0x03};
    const Bytes clock = {0xF8};
    // Queued out of time order on purpose: the message due at 200 goes in before the two due at
    // 100, so insertion has to sort by time and still keep the equal stamps in stream order.
    c->Send(200, later.data(), 3);
    c->Send(100, first.data(), 6);
    c->Send(150, clock.data(), 1);

    UCHAR e[4];
    LONGLONG wait = 0;
    ASSERT_EQ(streamer->GetNextEvent(99, 0, e, &wait), S_OK);
    EXPECT_EQ(e[0], UsbMidi::kNoEvent);
    // The earliest message is due at 100 and the time is 99, so the wait is 1.
    EXPECT_EQ(wait, 1);
    // At 150 both notes and the clock are due. The clock goes first although its stamp is later
    // than the notes', because real-time messages are taken ahead of the main list.
    EXPECT_EQ(Drain(0, 150), (std::vector<Packet>{{15, 0xF8, 0, 0}, {9, 0x90, 2, 2}, {9, 0x90, 3, 3}}));
    ASSERT_EQ(streamer->GetNextEvent(150, 0, e, &wait), S_OK);
    // Only the message due at 200 is left, hence 200 - 150 = 50.
    EXPECT_EQ(wait, 50);
    EXPECT_EQ(Drain(0, 200), (std::vector<Packet>{{9, 0x90, 1, 1}}));
    manager->DestroyRenderConnection(c);
}

// Random streams cut at random places: each client buffer comes back exactly once, only after
// its last byte was taken (buffers are freed when handed back, so a later read is caught), and
// what goes out is the stream itself.
TEST_F(MidiEngineTest, EveryBufferComesBackOnceAfterItsLastByteAcrossRandomSplits)
{
    Configure(1, 1);
    // A fixed seed makes every run produce the same streams and cuts, so a failing round can be
    // repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round)
    {
        Bytes stream;
        std::vector<size_t> aborted; // where an 0xF7 is owed
        size_t realTime = 0;
        // May put a clock between any two bytes of a message. It must neither interrupt that
        // message nor get lost, so the clocks are counted here and compared with those sent.
        auto rt = [&]
        {
            if (random() % 6 == 0)
            {
                stream.push_back(0xF8);
                ++realTime;
            }
        };
        for (int m = 0; m < 12; ++m)
        {
            // Every message spells out its status byte. Packets always carry the status, so a
            // stream that relied on running status would come out longer than it went in and could
            // not be compared directly.
            switch (random() % 3)
            {
            case 0:
                stream.push_back(0x90 | (random() % 16));
                rt();
                stream.push_back(random() % 128);
                rt();
                stream.push_back(random() % 128);
                break;
            case 1:
                stream.push_back(0xC0);
                rt();
                stream.push_back(random() % 128);
                break;
            default:
            {
                stream.push_back(0xF0);
                // Zero to eight data bytes make exclusives of every length modulo three, so
                // endings of one, two and three bytes all occur.
                const int n = random() % 9;
                for (int i = 0; i < n; ++i)
                {
                    rt();
                    stream.push_back(random() % 128);
                }
                if (random() % 4 == 0)
                {
                    // cut short by the next status: it goes out closed with 0xF7 all the same
                    aborted.push_back(stream.size());
                    stream.push_back(0x80);
                    stream.push_back(0x01);
                    stream.push_back(0x02);
                }
                else
                {
                    stream.push_back(0xF7);
                }
            }
            }
            rt();
        }

        // Buffers stay allocated for the whole round so that no address is reused and counted
        // twice; a handed-back buffer is scribbled over, so a read after its hand-back shows in
        // what is sent.
        RenderClientDouble client;
        std::map<const UCHAR*, size_t> sizes;
        // 0xEE appears nowhere in the generated streams, so a byte read from a buffer after its
        // hand-back cannot pass for a correct one.
        client.onDone = [&sizes](const UCHAR* b) { std::memset(const_cast<UCHAR*>(b), 0xEE, sizes[b]); };
        RenderConnection* c = manager->CreateRenderConnection(&client, 0);
        std::vector<const UCHAR*> buffers;
        std::vector<Packet> out;
        size_t at = 0;
        while (at < stream.size())
        {
            // Pieces of one to seven bytes cut messages at any point, and one exclusive may span
            // several buffers.
            const size_t n = std::min<size_t>(stream.size() - at, 1 + random() % 7);
            auto* b = static_cast<UCHAR*>(std::malloc(n));
            std::memcpy(b, stream.data() + at, n);
            buffers.push_back(b);
            // Must be recorded before Send: a buffer without system exclusive is handed back
            // during the call, and the callback looks its size up here.
            sizes[b] = n;
            ASSERT_EQ(c->Send(0, b, static_cast<ULONG>(n)), S_OK);
            at += n;
            // Taking zero to three events between writes leaves some exclusives untouched, some
            // partly sent and some drained down to a carried byte when the next write arrives.
            for (unsigned k = random() % 4; k > 0; --k)
            {
                UCHAR e[4];
                LONGLONG wait;
                streamer->GetNextEvent(0, 0, e, &wait);
                if (e[0] != UsbMidi::kNoEvent)
                    out.push_back({e[0], e[1], e[2], e[3]});
            }
        }
        // Every write was stamped 0, so everything left is due at time 0.
        for (const Packet& p : Drain(0, 0))
            out.push_back(p);

        Bytes sent;
        size_t clocks = 0;
        for (const Packet& p : out)
        {
            // Clocks overtake other messages, so their place in the output differs from the
            // stream; only their number can be compared.
            if (p[0] == 15 && p[1] == 0xF8)
            {
                ++clocks;
                continue;
            }
            // Only the bytes the code index number accounts for belong to the stream; the rest is
            // padding. Code 6 with 03 F7 00, for instance, contributes just 03 F7.
            const UCHAR length = UsbMidi::CinToLength(p[0]);
            ASSERT_GT(length, 0);
            sent.insert(sent.end(), p.begin() + 1, p.begin() + 1 + length);
        }
        Bytes expected;
        // Rebuilds the stream without clocks and puts an F7 in front of each status that cut an
        // exclusive short. For F0 05 80 01 02 the recorded index is 2, which gives F0 05 F7 80 01
        // 02.
        for (size_t i = 0; i < stream.size(); ++i)
        {
            if (std::find(aborted.begin(), aborted.end(), i) != aborted.end())
                expected.push_back(0xF7);
            if (stream[i] != 0xF8)
                expected.push_back(stream[i]);
        }
        ASSERT_EQ(sent, expected) << "round " << round;
        ASSERT_EQ(clocks, realTime);
        for (const UCHAR* b : buffers)
            ASSERT_EQ(client.handedBack[b], 1) << "round " << round;
        manager->DestroyRenderConnection(c);
        for (const UCHAR* b : buffers)
            std::free(const_cast<UCHAR*>(b));
    }
}

TEST_F(MidiEngineTest, StoppingAConnectionHandsBackItsOpenSysExAndStillSendsItsNotes)
{
    Configure(1, 1);
    RenderClientDouble client;
    RenderConnection* c = manager->CreateRenderConnection(&client, 0);
    const Bytes note = {0x90, 0x40, 0x7F};
    const Bytes open = {0xF0, 0x01, 0x02, 0x03, 0x04};
    c->Send(100, note.data(), 3);
    c->Send(100, open.data(), 5);
    // The note's bytes were copied into its message, so its buffer came back during Send. The open
    // exclusive points into its buffer and keeps it.
    EXPECT_EQ(client.handedBack[note.data()], 1);
    EXPECT_EQ(client.handedBack[open.data()], 0);
    // Nothing activated the connection explicitly; sending did.
    EXPECT_TRUE(manager->AnyActive());

    // Stopping returns 0 the first time and 1 when the connection is already inactive.
    EXPECT_EQ(manager->StopRenderConnection(c), 0);
    EXPECT_EQ(manager->StopRenderConnection(c), 1);
    EXPECT_EQ(client.handedBack[open.data()], 1);
    EXPECT_FALSE(manager->AnyActive());
    // the note is still sent; then the pump is told nothing is active
    EXPECT_EQ(Drain(), (std::vector<Packet>{{9, 0x90, 0x40, 0x7F}}));
    UCHAR e[4];
    LONGLONG wait;
    // -1 needs both no active connection and empty queues, which holds only now that the note has
    // been drained.
    EXPECT_EQ(streamer->GetNextEvent(1'000'000, 0, e, &wait), -1);
    manager->DestroyRenderConnection(c);
    // Destroying a stopped connection must not hand the same buffer back a second time.
    EXPECT_EQ(client.handedBack[open.data()], 1);
}

// A removal discards every queued system exclusive and hands the buffers back after it has let go
// of the port; a connection closed meanwhile still gets its own back, and is not touched once gone.
TEST_F(MidiEngineTest, AConnectionClosedWhileTheDiscardHandsBackGetsItsOwnSysExBackBeforeItGoes)
{
    Configure(1, 1);
    RenderClientDouble closing;
    RenderClientDouble other;
    RenderConnection* c = manager->CreateRenderConnection(&closing, 0);
    RenderConnection* o = manager->CreateRenderConnection(&other, 0);
    const Bytes mine = {0xF0, 0x01, 0x02, 0x03, 0x04};
    const Bytes theirs = {0xF0, 0x05, 0x06, 0x07, 0x08};
    ASSERT_EQ(c->Send(100, mine.data(), 5), S_OK);
    ASSERT_EQ(o->Send(200, theirs.data(), 5), S_OK);
    // The later message is handed back first: the close runs while the earlier one is taken.
    bool closed = false;
    other.onDone = [&](const UCHAR*)
    {
        if (closed)
            return;
        closed = true;
        // Runs inside the hand-back, on the same thread. The closing connection's message is
        // already off the port's lists but not yet handed back, so the close has to find it among
        // the discarded ones. A port lock still held here would deadlock, as spin locks are not
        // recursive.
        manager->DestroyRenderConnection(c);
        EXPECT_EQ(closing.handedBack[mine.data()], 1) << "the close returned with its buffer still held";
    };
    streamer->FlushAllSysEx();
    EXPECT_TRUE(closed);
    EXPECT_EQ(closing.handedBack[mine.data()], 1);
    EXPECT_EQ(other.handedBack[theirs.data()], 1);
    // Neither exclusive had begun to go out, so the discard owes the device no closing F7 and
    // nothing at all is sent.
    EXPECT_EQ(Drain(), std::vector<Packet>{});
    manager->DestroyRenderConnection(o);
}

// The pump hands back the buffers a packet used up after it has let go of the port; a connection
// destroyed meanwhile is freed only once that hand-back is over.
TEST_F(MidiEngineTest, AConnectionDestroyedWhileThePumpHandsItsBuffersBackGoesOnlyAfterIt)
{
    Configure(1, 1);
    RenderClientDouble closing;
    RenderConnection* c = manager->CreateRenderConnection(&closing, 0);
    const Bytes first = {0xF0, 0x01};
    const Bytes second = {0x02, 0xF7};
    // The first packet takes F0 01 from one write and 02 from the other. The F7 left over is
    // carried in the message itself, which is why a single packet finishes with both buffers.
    ASSERT_EQ(c->Send(0, first.data(), 2), S_OK);
    ASSERT_EQ(c->Send(0, second.data(), 2), S_OK);
    // One packet uses up both writes; the second's buffer goes back first, and the pump waits there.
    std::atomic<bool> held{false};
    std::atomic<bool> go{false};
    closing.onDone = [&](const UCHAR* buffer)
    {
        if (buffer != second.data())
            return;
        held = true;
        while (!go)
            std::this_thread::yield();
    };
    std::thread pump(
        [&]
        {
            UCHAR e[4];
            LONGLONG wait;
            EXPECT_EQ(streamer->GetNextEvent(0, 0, e, &wait), S_OK);
            EXPECT_EQ(e[0], UsbMidi::kCinSysExStart);
        });
    // The destruction may start only once the pump is certainly inside the callback; otherwise the
    // two might not overlap and the test would show nothing.
    while (!held)
        std::this_thread::yield();
    // Needs a thread of its own: the destruction waits for the pump's hand-back, and that ends
    // only after this thread sets `go`.
    std::thread close([&] { manager->DestroyRenderConnection(c); });
    // Unlisted: the destruction is past everything but the wait for the pump.
    while (manager->GetParseState(c))
        std::this_thread::yield();
    go = true;
    pump.join();
    close.join();
    // Both threads are joined before the counts are read, so nothing can still be changing them.
    EXPECT_EQ(closing.handedBack[first.data()], 1);
    EXPECT_EQ(closing.handedBack[second.data()], 1);
}

// A removal's discard hands the queued system exclusive back after it has let go of the port. A
// write that continues a connection's open exclusive meanwhile, from its pin on another processor,
// finds that exclusive gone with the rest: the write's bytes go out as they would after the
// discard, and every buffer comes back once.
TEST_F(MidiEngineTest, AWriteBesideARemovalsDiscardDoesNotContinueTheExclusiveTheDiscardTook)
{
    Configure(1, 1);
    // The write would close the exclusive, or leave it open; either way its data bytes go out
    // alone, and a bare end of exclusive is never sent.
    const std::vector<Packet> sent = {{15, 0x04, 0, 0}, {15, 0x05, 0, 0}};
    // Both variants expect the same packets. With the exclusive gone there is no running status
    // either, so 04 and 05 go out as single bytes with code 15, and the F7 of the first variant is
    // dropped.
    for (const Bytes& rest : {Bytes{0x04, 0x05, 0xF7}, Bytes{0x04, 0x05}})
    {
        SCOPED_TRACE(rest.size());
        RenderClientDouble writer;
        RenderClientDouble other;
        RenderConnection* c = manager->CreateRenderConnection(&writer, 0);
        RenderConnection* o = manager->CreateRenderConnection(&other, 0);
        const Bytes open = {0xF0, 0x01, 0x02, 0x03};
        const Bytes theirs = {0xF0, 0x06, 0x07, 0xF7};
        ASSERT_EQ(c->Send(100, open.data(), 4), S_OK);
        ASSERT_EQ(o->Send(200, theirs.data(), 4), S_OK);
        // The later message is handed back first: the write comes while the open one waits.
        bool wrote = false;
        other.onDone = [&](const UCHAR*)
        {
            // Lets the write happen on the first hand-back only, so its buffer is never sent
            // twice.
            if (std::exchange(wrote, true))
                return;
            EXPECT_EQ(c->Send(300, rest.data(), static_cast<ULONG>(rest.size())), S_OK);
        };
        streamer->FlushAllSysEx();
        EXPECT_TRUE(wrote);
        EXPECT_EQ(Drain(), sent);
        EXPECT_EQ(writer.handedBack[open.data()], 1);
        EXPECT_EQ(writer.handedBack[rest.data()], 1);
        EXPECT_EQ(other.handedBack[theirs.data()], 1);
        manager->DestroyRenderConnection(c);
        manager->DestroyRenderConnection(o);
        EXPECT_EQ(Drain(), std::vector<Packet>{});
        // Each map has one entry per address seen: two for the writer and one for the other. A
        // hand-back of an unknown address would add a fourth.
        EXPECT_EQ(writer.handedBack.size() + other.handedBack.size(), 3u) << "no other buffer came back";
    }
}

TEST_F(MidiEngineTest, NotesScheduledAheadStillGoOutWhenDueAfterTheLastConnectionStops)
{
    Configure(1, 1);
    RenderClientDouble client;
    RenderConnection* c = manager->CreateRenderConnection(&client, 0);
    const Bytes now = {0x90, 0x40, 0x7F};
    const Bytes ahead = {0x80, 0x40, 0x00};
    const Bytes clockAhead = {0xF8};
    c->Send(0, now.data(), 3);
    c->Send(50000, ahead.data(), 3);
    c->Send(80000, clockAhead.data(), 1);
    // Stops before anything has been taken, so all three short messages must outlive their
    // connection and later calls return S_OK only because of what is queued.
    manager->StopRenderConnection(c);

    UCHAR e[4];
    LONGLONG wait;
    ASSERT_EQ(streamer->GetNextEvent(20000, 0, e, &wait), S_OK);
    EXPECT_EQ(e[0], 9);
    // nothing is due, but something is still queued: not the end
    ASSERT_EQ(streamer->GetNextEvent(20000, 0, e, &wait), S_OK);
    EXPECT_EQ(e[0], UsbMidi::kNoEvent);
    // The wait runs to the earlier of the two remaining messages, the note at 50000 and not the
    // clock at 80000: 50000 - 20000 = 30000, or 3 ms in 100-ns units.
    EXPECT_EQ(wait, 30000);
    ASSERT_EQ(streamer->GetNextEvent(50000, 0, e, &wait), S_OK);
    EXPECT_EQ(e[0], 8);
    ASSERT_EQ(streamer->GetNextEvent(50000, 0, e, &wait), S_OK);
    EXPECT_EQ(e[0], UsbMidi::kNoEvent);
    ASSERT_EQ(streamer->GetNextEvent(80000, 0, e, &wait), S_OK);
    EXPECT_EQ(e[0], 15);
    EXPECT_EQ(streamer->GetNextEvent(80000, 0, e, &wait), -1);
    manager->DestroyRenderConnection(c);
}

TEST_F(MidiEngineTest, FirstActiveConnectionAndLastOneAskForMidi)
{
    Configure(1, 1);
    RenderClientDouble render;
    CaptureClientDouble capture;
    RenderConnection* r = manager->CreateRenderConnection(&render, 0);
    CaptureConnection* k = manager->CreateCaptureConnection(&capture, 0);
    // Only differences from this count are checked, so requests made during the set-up do not
    // matter.
    const int before = core.requests;
    // The result is 1 when the flag changes and 0 when it already had that value; only a change
    // may ask for MIDI.
    EXPECT_EQ(manager->SetCaptureActive(k, true), 1);
    EXPECT_EQ(core.requests, before + 1);
    EXPECT_EQ(manager->SetCaptureActive(k, true), 0);
    const Bytes clock = {0xF8};
    r->Send(5, clock.data(), 1); // second active: only the new earliest message asks
    EXPECT_EQ(core.requests, before + 2);
    // The capture connection is still active, so this stop is not the last one and makes no
    // request.
    manager->StopRenderConnection(r);
    EXPECT_EQ(core.requests, before + 2);
    manager->SetCaptureActive(k, false);
    EXPECT_EQ(core.requests, before + 3);
    manager->DestroyRenderConnection(r);
    manager->DestroyCaptureConnection(k);
}

TEST_F(MidiEngineTest, ConfigurationChangeTellsOldConnectionsAndRefusesTheirWrites)
{
    Configure(1, 1, 1);
    RenderClientDouble client;
    RenderConnection* c = manager->CreateRenderConnection(&client, 0);
    const Bytes note = {0x90, 0x40, 0x7F};
    ASSERT_EQ(c->Send(0, note.data(), 3), S_OK);
    Drain();

    core.running = true;
    MidiStreamerConfiguration other;
    other.SetConfigurationId(2);
    // While MIDI is running a new configuration is refused, and the connection must not hear of
    // it.
    EXPECT_EQ(streamer->SetConfiguration(other.Contents()), E_FAIL);
    core.running = false;
    Configure(1, 1, 2);
    EXPECT_EQ(core.applied, 2u);
    EXPECT_EQ(client.told, std::vector<ULONG>{2});
    // The connection still carries the old configuration's id, so the write is refused before
    // anything is queued. A failed Send leaves the buffer with the caller, which is why the same
    // bytes can be sent again below.
    EXPECT_EQ(c->Send(0, note.data(), 3), E_PENDING);
    c->SetOwnerId(2);
    EXPECT_EQ(c->Send(0, note.data(), 3), S_OK);
    // Creating a connection on a port that does not exist succeeds; the refusal comes only when it
    // writes.
    RenderConnection* wrongPort = manager->CreateRenderConnection(&client, 1);
    EXPECT_EQ(wrongPort->Send(0, note.data(), 3), E_PENDING);
    manager->DestroyRenderConnection(wrongPort);
    manager->DestroyRenderConnection(c);
}

TEST_F(MidiEngineTest, PoolExhaustionEndsTheWriteAndStillHandsTheBufferBack)
{
    Configure(1, 1);
    RenderClientDouble client;
    RenderConnection* c = manager->CreateRenderConnection(&client, 0);
    const Bytes bytes = {0x90, 0x40, 0x7F, 0xF0, 0x01, 0x02, 0xF7};
    platform::Machine::FailAllAllocations(PoolTag("PcNw"));
    // Send still reports success when the pool runs out, so the caller must wait for the hand-back
    // as usual and not treat the buffer as its own.
    EXPECT_EQ(c->Send(0, bytes.data(), 7), S_OK);
    platform::Machine::ClearFaults();
    EXPECT_EQ(client.handedBack[bytes.data()], 1);
    Drain();
    manager->DestroyRenderConnection(c);
}

// ---- Capture side ----

TEST_F(MidiEngineTest, AFullRingKeepsTheNewestEvents)
{
    MidiEventQueue ring;
    for (int i = 0; i < 1100; ++i)
    {
        // The two data bytes hold the index, low seven bits first: event 1099 is stored as 4B 08.
        const UCHAR bytes[3] = {0x90, static_cast<UCHAR>(i & 0x7F), static_cast<UCHAR>(i >> 7)};
        ring.Push(i, bytes, 3, true);
    }
    EXPECT_EQ(ring.Count(), 1023u);
    LONGLONG ts;
    bool complete;
    UCHAR out[3];
    ASSERT_EQ(ring.Pop(&ts, out, 3, &complete), 3);
    // The ring holds at most 1023 entries, so 1100 pushes lose events 0 to 76 and the oldest
    // survivor is 77.
    EXPECT_EQ(ts, 1100 - 1023);
    EXPECT_TRUE(complete);
}

TEST_F(MidiEngineTest, AShortReadOfAnInlineEventLeavesIt)
{
    MidiEventQueue ring;
    const UCHAR bytes[3] = {0x90, 0x40, 0x7F};
    ring.Push(7, bytes, 3, true);
    LONGLONG ts;
    bool complete;
    UCHAR out[3] = {};
    EXPECT_EQ(ring.Pop(&ts, out, 2, &complete), E_INVALIDARG);
    EXPECT_EQ(ring.Count(), 1u);
    EXPECT_EQ(ring.Pop(&ts, out, 3, &complete), 3);
    // An empty ring gives 0 bytes and sets the timestamp to 0 rather than leaving the last one in
    // place.
    EXPECT_EQ(ring.Pop(&ts, out, 3, &complete), 0);
    EXPECT_EQ(ts, 0);
}

TEST_F(MidiEngineTest, SysExCapturedInPartsReadsBackInPiecesUntilItsEnd)
{
    MidiEventQueue ring;
    Bytes whole;
    for (int i = 0; i < 300; ++i)
        whole.push_back(static_cast<UCHAR>(i == 0 ? 0xF0 : (i % 0x7F)));
    whole.push_back(0xF7);
    // 301 bytes in threes make 101 parts, the last holding only the F7. All of them share one ring
    // entry, so with the note the count is 2.
    for (size_t at = 0; at < whole.size(); at += 3)
        ring.Push(40, whole.data() + at, static_cast<ULONG>(std::min<size_t>(3, whole.size() - at)), false);
    const UCHAR note[3] = {0x80, 0x40, 0x00};
    ring.Push(50, note, 3, true);
    EXPECT_EQ(ring.Count(), 2u);

    Bytes read;
    LONGLONG ts;
    // Starts as true so that Pop has to write false for the check in the loop to pass.
    bool complete = true;
    for (;;)
    {
        UCHAR piece[64];
        const LONG n = ring.Pop(&ts, piece, sizeof(piece), &complete);
        ASSERT_GT(n, 0);
        EXPECT_EQ(ts, 40);
        EXPECT_FALSE(complete);
        read.insert(read.end(), piece, piece + n);
        // `complete` stays false even for the last piece, so a reader recognises the end of an
        // exclusive by its F7 alone.
        if (read.back() == 0xF7)
            break;
    }
    EXPECT_EQ(read, whole);
    UCHAR out[3];
    EXPECT_EQ(ring.Pop(&ts, out, 3, &complete), 3);
    EXPECT_EQ(ts, 50);
    EXPECT_TRUE(complete);
}

TEST_F(MidiEngineTest, CaptureEventsGoToTheClientFirstThenToTheRing)
{
    Configure(1, 2);
    CaptureClientDouble client;
    CaptureClientDouble other;
    CaptureConnection* k = manager->CreateCaptureConnection(&client, 1);
    CaptureConnection* elsewhere = manager->CreateCaptureConnection(&other, 0);
    manager->SetCaptureActive(k, true);
    manager->SetCaptureActive(elsewhere, true);
    const UCHAR note[4] = {9, 0x90, 0x40, 0x7F};
    const UCHAR sysExPart[4] = {4, 0xF0, 0x01, 0x02};
    const UCHAR padding[4] = {0, 0, 0, 0};
    EXPECT_EQ(streamer->PostCapture(10, 1, note), S_OK);
    ASSERT_EQ(client.taken.size(), 1u);
    EXPECT_EQ(client.taken[0].bytes, (Bytes{0x90, 0x40, 0x7F}));
    EXPECT_TRUE(client.taken[0].complete);

    // From here the client declines events, so they go into the connection's ring.
    client.takes = false;
    streamer->PostCapture(20, 1, sysExPart);
    streamer->PostCapture(30, 1, padding);
    streamer->PostCapture(40, 1, note);
    // Two events are waiting, but the client was told once: the second arrived while the first was
    // still unread.
    EXPECT_EQ(client.available, 1);
    EXPECT_TRUE(k->HasPendingEvents());
    // Counts the note the client took and the two events in the ring; the all-zero packet is
    // neither counted nor stored.
    EXPECT_EQ(k->PostedEvents(), 3);
    EXPECT_TRUE(other.taken.empty());

    LONGLONG ts;
    bool complete;
    UCHAR out[8];
    // The buffer has room for more, but a read stops at the end of an entry, so the exclusive's
    // part and the note keep their own timestamps and `complete` flags.
    EXPECT_EQ(k->Read(&ts, out, 8, &complete), 3);
    EXPECT_EQ(ts, 20);
    EXPECT_FALSE(complete);
    EXPECT_EQ(k->Read(&ts, out, 8, &complete), 3);
    EXPECT_EQ(ts, 40);
    EXPECT_TRUE(complete);
    EXPECT_FALSE(k->HasPendingEvents());

    manager->SetCaptureActive(k, false);
    manager->SetCaptureActive(elsewhere, false);
    // With no active capture connection left to receive the event, posting returns -1.
    EXPECT_EQ(streamer->PostCapture(50, 1, note), -1);
    manager->DestroyCaptureConnection(k);
    manager->DestroyCaptureConnection(elsewhere);
}
} // namespace
