/*
 * Plays the part of an ASIO host against the driver's control handle, with a simulated engine
 * behind it, and checks what each side sees. A host maps an input and an output table, hands over
 * two events, sets the buffer size and starts; the test then runs engine blocks by hand, and the
 * host answers each half it was signalled for. Mapping both tables makes the connection, and
 * unmapping either ends it. Numbered output samples and recorded input show lost, repeated or
 * misplaced audio. The later groups cover the sample rate lock, the events sent to audio filters,
 * and status bits and teardown with an engine thread running.
 */
#include "Device/Streaming/Ks/ControlTestSupport.h"

#include "Platform/KernelStreaming/KsMachine.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace platform;
using namespace control;
using namespace control::asio_transport;
using driver::testing::ControlTest;
using driver::testing::Host;

namespace
{
constexpr Bitness k64 = Bitness::Bits64;
constexpr Bitness k32 = Bitness::Bits32;

// ---- Buffer tables --------------------------------------------------------------------------------
class BufferTables : public ControlTest
{
};

// One table the host sends and what must come of it. A refused table is expected to leave a half
// of 0 frames.
struct TableCase
{
    const char* what;
    Bitness caller;
    bool narrowTable; // 260 bytes
    ULONG halfBytes;
    bool outsideMemory; // a pointer to memory the process does not have
    NTSTATUS status;
    // Samples are four bytes, so an accepted half of 2048 bytes gives 2048 / 4 = 512 frames.
    ULONG halfFrames;
};

// Each case breaks one rule, so the status names the check that caught it. 2050 bytes is no
// multiple of 4, and 4 * 1025 bytes is 1025 frames, one above the largest buffer of 1024. The
// 260-byte table is right for a 32-bit caller and too short for a 64-bit one.
TEST_F(BufferTables, AreTakenInTheCallersLayoutAndCheckedBeforeAnythingIsLocked)
{
    const TableCase cases[] = {
        {"32-bit caller, 260 bytes", k32, true, 2048, false, STATUS_SUCCESS, 512},
        {"64-bit caller, 520 bytes", k64, false, 2048, false, STATUS_SUCCESS, 512},
        {"64-bit caller sending 260 bytes", k64, true, 2048, false, STATUS_INVALID_PARAMETER, 0},
        {"half size 0", k64, false, 0, false, STATUS_INVALID_PARAMETER, 0},
        {"half size not whole samples", k32, true, 2050, false, STATUS_INVALID_PARAMETER, 0},
        {"half size above the largest buffer", k64, false, 4 * 1025, false, STATUS_INVALID_PARAMETER, 0},
        {"a buffer the process does not have", k64, false, 2048, true, STATUS_ACCESS_VIOLATION, 0},
    };
    for (const TableCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Host host(c.caller, mPlugged.controlPath);
        // The buffers really hold 1025 frames, so the case above the largest size must be refused
        // for its size and not for memory that is missing.
        Host::Buffers b = host.Allocate(2, 1025);
        // Pointer arithmetic on samples moves this 4 MiB on. It is the last buffer of the table,
        // so the ones before it are good and must not stay locked when this one fails.
        if (c.outsideMemory)
            b.at[1][1] = b.at[1][1] + 1024 * 1024;
        auto table = host.Table(b, c.halfBytes, c.narrowTable);
        EXPECT_EQ(host.MapTable(true, table), c.status);
        EXPECT_EQ(host.Asio().HalfFrames(), c.halfFrames);
        // Pages are locked exactly when the table was taken; a refusal halfway has to give back
        // what it had locked.
        EXPECT_EQ(host.Process().LockedPages() > 0, c.status == STATUS_SUCCESS);
        if (c.status == STATUS_SUCCESS)
        {
            EXPECT_NE(host.Asio().MappedAddress(true, 1, 1), nullptr);
            EXPECT_NE(host.Asio().MappedAddress(true, 1, 1), b.at[1][1]) << "a kernel address of its own";
            EXPECT_EQ(host.Asio().MappedAddress(true, 0, 2), nullptr) << "no buffer, no address";
        }
        // Unmapping is accepted after a refused table too, and leaves no page locked in either
        // case.
        EXPECT_EQ(host.Transport(kUnmapInput), STATUS_SUCCESS);
        EXPECT_EQ(host.Process().LockedPages(), 0u);
    }
}

// Follows the half size and the connection through a whole life of two tables: 512 from the input,
// 256 once the smaller output joins, still 256 with the input alone, and 0 when nothing is mapped.
TEST_F(BufferTables, ASecondInputTableIsRefusedASecondOutputTableIgnoredAndTheSmallerHalfWins)
{
    Host host(k64, mPlugged.controlPath);
    Host::Buffers in = host.Allocate(2, 512), out = host.Allocate(4, 256);
    ASSERT_EQ(host.Map(true, in), STATUS_SUCCESS);
    EXPECT_EQ(host.Asio().HalfFrames(), 512u);
    // An input table alone sets the half size but makes no connection for the engine to serve.
    EXPECT_FALSE(host.Asio().HasConnection());
    ASSERT_EQ(host.Map(false, out), STATUS_SUCCESS);
    EXPECT_EQ(host.Asio().HalfFrames(), 256u);
    EXPECT_TRUE(host.Asio().HasConnection()) << "both tables make the connection";
    EXPECT_EQ(Engine().AsioConnections(), 1u);
    EXPECT_EQ(host.Map(true, in), STATUS_UNSUCCESSFUL);
    // The refused input reports a failure, while the ignored output reports success. Its half of
    // 128 is smaller than the 256 in force, so the next check would see 128 if the table had been
    // taken.
    EXPECT_EQ(host.Map(false, host.Allocate(4, 128)), STATUS_SUCCESS);
    EXPECT_EQ(host.Asio().HalfFrames(), 256u) << "the second output table changed nothing";
    EXPECT_EQ(host.Transport(kUnmapOutput), STATUS_SUCCESS);
    EXPECT_EQ(Engine().AsioConnections(), 0u) << "unmapping either table ends the connection";
    EXPECT_EQ(host.Asio().HalfFrames(), 256u) << "kept while a table is mapped";
    EXPECT_EQ(host.Transport(kUnmapInput), STATUS_SUCCESS);
    EXPECT_EQ(host.Asio().HalfFrames(), 0u);
}

// A 32-bit pointer of 0x90000000 has its top bit set. Widened as a signed value it would become
// 0xFFFFFFFF90000000, an address outside the process, and the mapping would fail.
TEST_F(BufferTables, ThirtyTwoBitBuffersAboveTwoGigabytesAreMapped)
{
    Host host(k32, mPlugged.controlPath);
    Host::Buffers b = host.Allocate(2, 512, 0x90000000);
    // Allocation at a fixed address can fail through no fault of the driver, so the test is
    // skipped and not failed.
    if (!b.at[0][0])
        GTEST_SKIP() << "this build's address space has no room at 0x90000000 (AddressSanitizer keeps it)";
    ASSERT_GE(reinterpret_cast<ULONG_PTR>(b.at[0][0]), 0x80000000u);
    EXPECT_EQ(host.Map(true, b), STATUS_SUCCESS) << "the pointer is widened without its sign";
    EXPECT_NE(host.Asio().MappedAddress(true, 0, 0), nullptr);
}

// ---- Buffer sizes ---------------------------------------------------------------------------------
struct RoundCase
{
    // The size asked for, in frames, and the size the driver should offer for it; 0 stands for no
    // valid size.
    ULONG size;
    ULONG nearest;
};

class BufferSizes : public ControlTest
{
};

// With steps of 16, 100 lies 4 above 96 and 12 below 112, so it goes down. 104 lies halfway and
// goes up to 112. 5 is raised to the minimum, and 2000 is cut to the maximum.
TEST_F(BufferSizes, RoundToTheNearestStepOfTheGranularity)
{
    // 16 frames at least, steps of 16, at most 1024
    const RoundCase cases[] = {{100, 96}, {104, 112},   {2000, 1024}, {5, 16},
                               {16, 16},  {1024, 1024}, {512, 512}};
    Host host(k64, mPlugged.controlPath);
    for (const RoundCase& c : cases)
        EXPECT_EQ(host.Asio().NearestValidBufferSize(c.size), c.nearest) << c.size;
    // The limits the host can read must be the ones the rounding used, or a host that picks a size
    // from the record would have it refused.
    BufferSizeRecord record{};
    ASSERT_EQ(host.Get(PROPSETID_AsioTransport, kBufferSizes, &record), STATUS_SUCCESS);
    EXPECT_EQ(record.minimum, 16u);
    EXPECT_EQ(record.maximum, 1024u);
    EXPECT_EQ(record.preferred, 512u);
    EXPECT_EQ(record.granularity, 16u);
}

// A granularity of 0 selects doubling from the minimum: 64, 128, 256, 512. The next step, 1024,
// lies past the maximum of 1000, which is itself no step of the ladder.
class DoublingBufferSizes : public ControlTest
{
protected:
    void Script(sim::CoreScript& s) override
    {
        s.minBufferFrames = 64;
        s.bufferGranularity = 0;
        s.maxBufferFrames = 1000;
    }
};

// 900 is nearer to 1024 than to 512, and 1024 is past the maximum, so the answer is 0. A request
// above the maximum is cut to it first, which is why 5000 gives 1000 and not 0. 300 is 44 from 256
// and 212 from 512.
TEST_F(DoublingBufferSizes, DoubleFromTheMinimumAndGiveNothingPastTheMaximum)
{
    const RoundCase cases[] = {{900, 0}, {100, 128}, {64, 64}, {256, 256}, {300, 256}, {5000, 1000}};
    Host host(k32, mPlugged.controlPath);
    for (const RoundCase& c : cases)
        EXPECT_EQ(host.Asio().NearestValidBufferSize(c.size), c.nearest) << c.size;
    // The same 900 sent as a set request is refused, as there is no size to round it to.
    EXPECT_EQ(host.Set(PROPSETID_DeviceControl, device_control::kBufferSize, 900), STATUS_UNSUCCESSFUL);
}

// The size has two scopes. A handle with no table mapped changes the value shared by the driver,
// and each client is told; a handle with a table changes its own value, and the others neither see
// it nor hear of it.
TEST_F(BufferSizes, AHandleWithoutBuffersSetsTheDriverWideSizeAndTellsEveryClient)
{
    Host a(k64, mPlugged.controlPath), b(k32, mPlugged.controlPath), withBuffers(k64, mPlugged.controlPath);
    ASSERT_EQ(withBuffers.Map(true, withBuffers.Allocate(2, 512)), STATUS_SUCCESS);
    ASSERT_EQ(a.Set(PROPSETID_DeviceControl, device_control::kBufferSize, 256), STATUS_SUCCESS);
    // Each client keeps bits of its own: reading them here does not take them from the other two
    // handles.
    EXPECT_EQ(a.StatusBits(), kStatusBufferSizeChanged);
    EXPECT_EQ(b.StatusBits(), kStatusBufferSizeChanged);
    EXPECT_EQ(withBuffers.StatusBits(), kStatusBufferSizeChanged);
    EXPECT_EQ(b.StatusBits(), 0u) << "read and cleared";
    ULONG size = 0;
    EXPECT_EQ(b.Get(PROPSETID_DeviceControl, device_control::kBufferSize, &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 256u);

    ASSERT_EQ(withBuffers.Set(PROPSETID_DeviceControl, device_control::kBufferSize, 128), STATUS_SUCCESS);
    EXPECT_EQ(b.StatusBits(), 0u) << "a host with buffers changes only its own size";
    EXPECT_EQ(withBuffers.Get(PROPSETID_DeviceControl, device_control::kBufferSize, &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 128u);
    EXPECT_EQ(b.Get(PROPSETID_DeviceControl, device_control::kBufferSize, &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 256u);
    // 100 is no multiple of 16. NearestValidBufferSize would offer 96, but setting a size does not
    // round: it has to be exact.
    EXPECT_EQ(a.Set(PROPSETID_DeviceControl, device_control::kBufferSize, 100), STATUS_UNSUCCESSFUL);
}

// ---- Streaming ------------------------------------------------------------------------------------
// A host as the ASIO driver runs one: both tables, two half events, the buffer size, start; on the
// event of half h it processes half 1 - h and reports it done.
class Streaming : public ControlTest, public ::testing::WithParamInterface<Bitness>
{
protected:
    static constexpr ULONG kHalf = 512;
    static constexpr ULONG kBlock = 128; // buffer 512 over a threshold of 128: four blocks a half

    void Script(sim::CoreScript& s) override { s.bufferThresholdFrames = kBlock; }
    // The host goes first, while the device it opened still stands. Left to the destructor of the
    // fixture, it would outlive the base TearDown.
    void TearDown() override
    {
        host.reset();
        ControlTest::TearDown();
    }

    // Leaves the host ready for kStart. The size is set after both tables are mapped, so it is the
    // client's own and the driver-wide value stays as it was.
    void Open()
    {
        host = std::make_unique<Host>(GetParam(), mPlugged.controlPath);
        in = host->Allocate(2, kHalf);
        out = host->Allocate(4, kHalf);
        ASSERT_EQ(host->Map(true, in), STATUS_SUCCESS);
        ASSERT_EQ(host->Map(false, out), STATUS_SUCCESS);
        events = {host->CreateEvent(false), host->CreateEvent(false)};
        ASSERT_EQ(host->SetEvents(events[0], events[1]), STATUS_SUCCESS);
        ASSERT_EQ(host->Set(PROPSETID_DeviceControl, device_control::kBufferSize, kHalf), STATUS_SUCCESS);
    }

    // Output samples numbered in the order the halves are to be played.
    void WriteOutput(ULONG half)
    {
        // The channel goes in the top byte and a running frame number below it. Frame 3 of the
        // second half written, on channel 2, is 0x02000000 | 515. Since the number runs on over
        // the calls, a played sample tells both its channel and its place in the order.
        for (ULONG c = 0; c < 4; ++c)
            for (ULONG i = 0; i < kHalf; ++i)
                out.at[c][half][i] = static_cast<LONG>((c << 24) | (written + i));
        // Advances once for each half, after the last channel, so that all four channels carry the
        // same frame numbers.
        written += kHalf;
    }

    // Which half's event is set after a block, or -1.
    int Signalled()
    {
        int set = -1;
        // Looks at both events even when the first is set, so that two set by one block are
        // caught.
        for (int h = 0; h < 2; ++h)
            if (host->Signalled(events[h]))
            {
                EXPECT_EQ(set, -1) << "one event per completed half";
                set = h;
            }
        return set;
    }

    // Made by Open and freed in TearDown; the tests reach the client through it.
    std::unique_ptr<Host> host;
    // Indexed by channel, then half, then frame.
    Host::Buffers in, out;
    // Indexed by half: events[h] is set when half h is the one just signalled.
    std::array<HANDLE, 2> events{};
    // Frames handed to WriteOutput so far, which is also the number the next frame gets.
    ULONG written = 0;
};

// Runs 21 blocks of 128 frames. Signals come after blocks 1, 5, 9, 13, 17 and 21, and each time
// the host checks the input half, refills the same output half and reports it. Input and output
// are both compared sample by sample, so a half swapped, dropped or played twice fails at its
// first wrong frame.
TEST_P(Streaming, SignalsEachHalfAfterItsBlocksAndCarriesTheHostsHalvesInOrder)
{
    Open();
    // Has to be written before the start: the engine plays half 1 over blocks 1 to 4, before
    // anything the host answers to an event can be heard.
    WriteOutput(1); // the half played first
    ASSERT_EQ(host->Transport(kStart), STATUS_SUCCESS);
    EXPECT_EQ(host->Asio().BlocksPerHalf(), 4u);
    ULONG active = 0;
    EXPECT_EQ(host->Get(PROPSETID_AsioTransport, kActive, &active), STATUS_SUCCESS);
    EXPECT_EQ(active, 1u);

    std::vector<int> signals;
    uint64_t nextCaptured = 0;
    for (ULONG block = 1; block <= 21; ++block)
    {
        Engine().RunBlock();
        SamplePositionRecord position{};
        ASSERT_EQ(host->Get(PROPSETID_AsioTransport, kSamplePosition, &position), STATUS_SUCCESS);
        // The position moves with each block and not just with each half: after block 3 it is 384.
        EXPECT_EQ(position.samplePosition, uint64_t{block} * kBlock);
        int h = Signalled();
        if (h < 0)
            continue;
        signals.push_back(h);
        // Event 1 comes first and hands over half 0, whose last block has just been filled.
        const ULONG index = 1 - h; // the half the host processes now
        // The first block lands in the last block of half 0; every later half is whole.
        const ULONG firstFrame = block == 1 ? kHalf - kBlock : 0;
        for (ULONG c = 0; c < 2; ++c)
            for (ULONG i = firstFrame; i < kHalf; ++i)
                ASSERT_EQ(in.at[c][index][i], sim::CapturedSample(c, nextCaptured + i - firstFrame))
                    << "channel " << c << " frame " << i << " after block " << block;
        // Moves on by 128 after the first signal and by 512 after the others: 128 + 5 * 512 = 2688
        // frames, the same as 21 blocks of 128.
        nextCaptured += kHalf - firstFrame;
        WriteOutput(index);
        EXPECT_EQ(host->Transport(kHalfDone, 7), STATUS_SUCCESS) << "an index naming no half: the next one";
    }
    EXPECT_EQ(signals, (std::vector<int>{1, 0, 1, 0, 1, 0})) << "after the first block, then every four";
    for (ULONG c = 0; c < 4; ++c)
    {
        std::vector<LONG> played = Engine().Rendered(c);
        ASSERT_EQ(played.size(), 21u * kBlock);
        // A gap or a repeat at a change of halves would shift the count from there on. No sample
        // may be silent, since the host answered each half in time.
        for (ULONG i = 0; i < played.size(); ++i)
            ASSERT_EQ(played[i], static_cast<LONG>((c << 24) | i)) << "channel " << c << " sample " << i;
    }
    EXPECT_EQ(Engine().ClientsPrepared(), 1u);
    EXPECT_EQ(host->Transport(kStop), STATUS_SUCCESS);
    SamplePositionRecord position{};
    EXPECT_EQ(host->Get(PROPSETID_AsioTransport, kSamplePosition, &position), STATUS_SUCCESS);
    EXPECT_EQ(position.samplePosition, 0u) << "no position without an active connection";
    for (HANDLE e : events)
        host->CloseEvent(e);
}

// The output runs dry for a block because the host is slow. The report that comes late must play
// that block itself, or the output would stay a block behind. The same call also carries the
// refusal that sends the host to its status bits.
TEST_P(Streaming, AHalfReportedLatePlaysTheBlocksItMissedAndPendingBitsRefuseTheReport)
{
    Open();
    WriteOutput(1);
    ASSERT_EQ(host->Transport(kStart), STATUS_SUCCESS);
    for (int block = 0; block < 5; ++block) // half 1 played, then a block with nothing released
        Engine().RunBlock();
    // Five blocks ran but four were rendered: half 1 is used up and half 0 has not been reported.
    EXPECT_EQ(Engine().RenderedBlocks(), 4u);
    WriteOutput(0);
    Engine().ReportFlags(0x04);
    EXPECT_EQ(host->Transport(kHalfDone, 0), STATUS_UNSUCCESSFUL) << "its work is done, the bits are pending";
    EXPECT_EQ(Engine().RenderedBlocks(), 5u) << "the missed block was played at the report";
    // Reading takes the bit that caused the refusal. The refusal concerned the bit and not the
    // half, which was released all the same.
    EXPECT_EQ(host->StatusBits(), 0x04u);
    std::vector<LONG> played = Engine().Rendered(0);
    // The samples run from 0 to 639: the 512 of half 1, then the first 128 of half 0, with no gap
    // where the block was late.
    for (ULONG i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], static_cast<LONG>(i));
    for (HANDLE e : events)
        host->CloseEvent(e);
}

// Two halves answered at once in the order of their events: the half the output waits in comes
// second. What the host writes there follows the other half, so the rest of the output's half
// stays silent, the host is told, and each frame plays once, in order.
TEST_P(Streaming, AHalfReportedBeforeTheAwaitedOneLeavesTheAwaitedHalfSilentAndPlaysInOrder)
{
    // The host answers in the order 1, 0, while the output waits for half 0.
    Open();
    WriteOutput(1);
    ASSERT_EQ(host->Transport(kStart), STATUS_SUCCESS);
    for (int block = 0; block < 5; ++block) // half 1 played, then a block with nothing released
        Engine().RunBlock();
    // Carries numbers 512 to 1023, which are to be heard after the silent half.
    WriteOutput(1);
    EXPECT_EQ(host->Transport(kHalfDone, 1), STATUS_UNSUCCESSFUL) << "output was lost";
    EXPECT_NE(host->StatusBits() & kStatusRenderRefused, 0u);
    EXPECT_EQ(Engine().RenderedBlocks(), 5u) << "the missed block, silent";
    // Carries the numbers from 1024 on. Half 0 is written now for its next turn, as its present
    // one is already given up.
    WriteOutput(0);
    EXPECT_EQ(host->Transport(kHalfDone, 0), STATUS_SUCCESS);
    // The missed block was rendered inside the report, so 4 + 1 + 8 = 13 blocks come out, or 1664
    // samples.
    for (int block = 0; block < 8; ++block) // both input halves, as the host gave them back
        Engine().RunBlock();
    std::vector<LONG> expected;
    for (ULONG i = 0; i < kHalf; ++i)
        expected.push_back(static_cast<LONG>(i));
    // Half 1 as first written, then 512 zeros in place of the lost half 0.
    expected.resize(2 * kHalf, 0);
    // 640 more samples: the whole of half 1 with numbers 512 to 1023, then the first block of half
    // 0 with 1024 to 1151. The sum is 1024 + 640 = 1664, as rendered.
    for (ULONG i = 0; i < kHalf + kBlock; ++i)
        expected.push_back(static_cast<LONG>(kHalf + i));
    EXPECT_EQ(Engine().Rendered(0), expected) << "half 0 silent where it was lost, then the halves in order";
    for (HANDLE e : events)
        host->CloseEvent(e);
}

// The restart waits for a report of half 1, and the position shows when it happens: 256 after the
// second block, 0 after the report. The client count and the stream counters show that the restart
// stays inside the running client and is no stop followed by a new start.
TEST_P(Streaming, ADiscontinuityIsReportedAndResetsAtTheNextReportOfHalfOneWithoutCountingTheClientTwice)
{
    Open();
    ASSERT_EQ(host->Transport(kStart), STATUS_SUCCESS);
    EXPECT_EQ(Engine().StreamsRequested(), 1u);
    Engine().RunBlock();
    Engine().ReportFlags(core::kConnectionFlagDiscontinuity);
    EXPECT_EQ(host->Transport(kHalfDone, 0), STATUS_UNSUCCESSFUL) << "half 0: not yet, but the host is told";
    EXPECT_EQ(host->StatusBits(), kStatusCaptureLost) << "the audio of the restart is lost";
    Engine().RunBlock();
    EXPECT_EQ(Engine().ActiveClientCount(), 1);
    SamplePositionRecord position{};
    host->Get(PROPSETID_AsioTransport, kSamplePosition, &position);
    EXPECT_EQ(position.samplePosition, 2u * kBlock);
    EXPECT_EQ(host->Transport(kHalfDone, 1), STATUS_SUCCESS) << "half 1: reset and started again";
    host->Get(PROPSETID_AsioTransport, kSamplePosition, &position);
    EXPECT_EQ(position.samplePosition, 0u);
    EXPECT_EQ(Engine().ActiveClientCount(), 1);
    EXPECT_EQ(Engine().StreamsRequested(), 1u) << "the USB streams were not asked for again";
    EXPECT_EQ(Engine().StreamsStopped(), 0u);

    // A new configuration restarts the client by itself, with no report from the host, and leaves
    // a bit asking for a reset.
    Engine().ChangeConfiguration();
    EXPECT_EQ(host->StatusBits(), kStatusResetRequired) << "restarted for the new configuration";
    EXPECT_EQ(Engine().ActiveClientCount(), 1);
    for (HANDLE e : events)
        host->CloseEvent(e);
}

// The discontinuity may land before a report of either half: before one of half 1, the same
// report resets and restarts the connection, and the host must still be refused and find the
// capture-lost bit.
TEST_P(Streaming, ADiscontinuityIsToldToTheHostWhicheverHalfItsNextReportReleases)
{
    struct Order
    {
        const char* what;
        ULONG reportsBefore; // halves reported between the start and the discontinuity
        bool restartsAtOnce; // the report after the discontinuity is of half 1
    };
    // Reports alternate from half 0, so the number of reports before the discontinuity, modulo 2,
    // is the half that comes next. After one report of half 0, the next is of half 1 and restarts
    // at once.
    const Order orders[] = {{"before a report of half 0", 0, false}, {"before a report of half 1", 1, true}};
    Open();
    for (const Order& order : orders)
    {
        SCOPED_TRACE(order.what);
        ASSERT_EQ(host->Transport(kStart), STATUS_SUCCESS);
        for (ULONG r = 0; r < order.reportsBefore; ++r)
        {
            Engine().RunBlock();
            ASSERT_EQ(host->Transport(kHalfDone, r % 2), STATUS_SUCCESS);
        }
        Engine().RunBlock();
        Engine().ReportFlags(core::kConnectionFlagDiscontinuity);
        EXPECT_EQ(host->Transport(kHalfDone, order.reportsBefore % 2), STATUS_UNSUCCESSFUL)
            << "the host is told to read the bits";
        EXPECT_EQ(host->StatusBits(), kStatusCaptureLost);
        SamplePositionRecord position{};
        host->Get(PROPSETID_AsioTransport, kSamplePosition, &position);
        // Position 0 marks a restart. In the other order the position still holds the one block
        // that ran.
        EXPECT_EQ(position.samplePosition == 0, order.restartsAtOnce) << "restarted by that report";
        EXPECT_EQ(Engine().ActiveClientCount(), 1);
        // The tables and events of Open serve both rounds; stopping lets the second begin with a
        // fresh start and no discontinuity left over.
        ASSERT_EQ(host->Transport(kStop), STATUS_SUCCESS);
    }
    for (HANDLE e : events)
        host->CloseEvent(e);
}

// Runs the streaming tests for both layouts of the caller, since tables and events reach the
// driver in the caller's own pointer size.
INSTANTIATE_TEST_SUITE_P(Callers, Streaming, ::testing::Values(k64, k32),
                         [](const auto& info) { return info.param == k64 ? "From64Bit" : "From32Bit"; });

// ---- Buffer size set after mapping ----------------------------------------------------------------
// The host order: both tables, the buffer size, start. Whatever size the driver-wide value had
// at mapping, the engine's blocks must then tile each half exactly: no capture past its end, no
// output read past it, and the position moving by the client's block.
class BufferSizeAfterMapping : public ControlTest, public ::testing::WithParamInterface<ULONG>
{
protected:
    // Room behind each half that belongs to the test's memory, so that an overrun leaves a trace
    // there and does not hit something else.
    static constexpr ULONG kGuardFrames = 1024;
    // Output samples here are frame numbers below 1024, so this value, when played, can only have
    // come from behind the half.
    static constexpr LONG kUntouched = 0x5A5A5A5A;
};

// The driver-wide size is set first by another handle, then each size from 16 to 1024 in steps of
// 16 is set after mapping. If the blocks still followed the driver-wide size, they would overrun a
// smaller half or fail to fill it evenly, and the position, the guard frames or the played samples
// would show it.
TEST_P(BufferSizeAfterMapping, BlocksTileEachHalfForEverySizeUpToTheMaximum)
{
    const ULONG driverWide = GetParam();
    // This handle maps no table, so its size goes to the driver-wide value and not to a client.
    Host other(k64, mPlugged.controlPath);
    ASSERT_EQ(other.Set(PROPSETID_DeviceControl, device_control::kBufferSize, driverWide), STATUS_SUCCESS);
    // The engine keeps what it rendered over all rounds, so each round compares from where the
    // last one ended.
    uint64_t renderedBefore = 0;
    for (ULONG size = 16; size <= 1024; size += 16)
    {
        SCOPED_TRACE("buffer size " + std::to_string(size));
        Host host(k64, mPlugged.controlPath);
        Host::Buffers in = host.Allocate(2, size + kGuardFrames), out = host.Allocate(4, size + kGuardFrames);
        for (ULONG c = 0; c < 4; ++c)
            for (ULONG h = 0; h < 2; ++h)
            {
                for (ULONG i = 0; i < size + kGuardFrames; ++i)
                    out.at[c][h][i] = i < size ? static_cast<LONG>(i) : kUntouched;
                if (c < 2)
                    std::fill_n(in.at[c][h], size + kGuardFrames, kUntouched);
            }
        // The table states the half without the guard frames, so the driver does not know they are
        // there.
        ASSERT_EQ(host.MapTable(true, host.Table(in, size * 4, false)), STATUS_SUCCESS);
        ASSERT_EQ(host.MapTable(false, host.Table(out, size * 4, false)), STATUS_SUCCESS);
        ASSERT_EQ(host.Set(PROPSETID_DeviceControl, device_control::kBufferSize, size), STATUS_SUCCESS);
        ASSERT_EQ(host.Transport(kStart), STATUS_SUCCESS);
        const ULONG blocks = host.Asio().BlocksPerHalf();
        // Any remainder of this division shows up below: a position that moves by another amount
        // than size / blocks fails at the first block.
        const ULONG blockFrames = size / blocks;
        // The last block of half 0, then all of half 1: every block the host lets the engine fill
        // before it reports a half.
        for (ULONG block = 1; block <= blocks + 1; ++block)
        {
            Engine().RunBlock();
            SamplePositionRecord position{};
            ASSERT_EQ(host.Get(PROPSETID_AsioTransport, kSamplePosition, &position), STATUS_SUCCESS);
            ASSERT_EQ(position.samplePosition, uint64_t{block} * blockFrames) << "block " << block;
        }
        for (ULONG c = 0; c < 2; ++c)
            for (ULONG h = 0; h < 2; ++h)
                for (ULONG i = size; i < size + kGuardFrames; ++i)
                    ASSERT_EQ(in.at[c][h][i], kUntouched)
                        << "captured past the half: channel " << c << " half " << h << " frame " << i;
        const std::vector<LONG> played = Engine().Rendered(0);
        // One block more was run than a half holds, but output half 0 was never reported, so
        // nothing beyond half 1 is rendered.
        ASSERT_EQ(played.size(), renderedBefore + size) << "one whole half played";
        for (size_t i = renderedBefore; i < played.size(); ++i)
            ASSERT_EQ(played[i], static_cast<LONG>(i - renderedBefore)) << "output read past the half";
        renderedBefore = played.size();
        EXPECT_EQ(host.Transport(kStop), STATUS_SUCCESS);
    }
}

// One ordinary size and both ends of the allowed range, so that sizes both below and above the
// driver-wide value are mapped.
INSTANTIATE_TEST_SUITE_P(DriverWideSizes, BufferSizeAfterMapping, ::testing::Values(512u, 16u, 1024u),
                         [](const auto& info) { return "DriverWide" + std::to_string(info.param); });

// ---- Sample rate lock ------------------------------------------------------------------------------
class SampleRateLock : public ControlTest
{
protected:
    // Returns the first enabled render interface opened in the given process, or null after
    // recording a failure. The handle belongs to that process.
    HANDLE OpenRenderFilter(platform::Process& process)
    {
        // rfind from position 0 matches just at the start, so this skips references that begin
        // with MIDI: those filters carry no audio stream.
        for (const auto& i : platform::ks::Interfaces(KsDevice()))
            if (i.enabled && i.category == ksguid::KSCATEGORY_RENDER && i.reference.rfind(u"MIDI", 0) != 0)
            {
                HANDLE h = nullptr;
                EXPECT_EQ(platform::ks::OpenFilter(process, i.path, &h), STATUS_SUCCESS);
                return h;
            }
        ADD_FAILURE() << "no render filter";
        return nullptr;
    }
};

// The lock needs either a started ASIO client, or an open audio filter together with a running
// stream. The steps try each part alone and then joined, so a lock taken too early shows as
// clearly as one that is missing.
TEST_F(SampleRateLock, HoldsWhileAnAsioClientOrAnOpenAudioFilterStreams)
{
    EXPECT_FALSE(Device()->IsSampleRateLocked()) << "idle";
    Core().audioFilterStreaming = true;
    EXPECT_FALSE(Device()->IsSampleRateLocked()) << "a running stream counts only on an open audio filter";

    platform::Process player(k64);
    HANDLE filter = OpenRenderFilter(player);
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(Device()->IsSampleRateLocked()) << "an open audio filter with a running stream";
    Core().audioFilterStreaming = false;
    EXPECT_FALSE(Device()->IsSampleRateLocked()) << "an open audio filter without one";

    Host host(k32, mPlugged.controlPath);
    ASSERT_EQ(host.Map(true, host.Allocate(2, 512)), STATUS_SUCCESS);
    ASSERT_EQ(host.Map(false, host.Allocate(4, 512)), STATUS_SUCCESS);
    EXPECT_FALSE(Device()->IsSampleRateLocked()) << "buffers alone do not lock the rate";
    ASSERT_EQ(host.Transport(kStart), STATUS_SUCCESS);
    EXPECT_TRUE(Device()->IsSampleRateLocked()) << "an ASIO client streams";
    ASSERT_EQ(host.Transport(kStop), STATUS_SUCCESS);
    EXPECT_FALSE(Device()->IsSampleRateLocked());
    {
        // The handle was opened in the player's process, so it has to be closed with that process
        // as the current one.
        win32::ProcessScope in(player);
        CloseHandle(filter);
    }
}

// ---- Control change to the audio filters ---------------------------------------------------------
struct ControlChangeCase
{
    const char* name;
    std::vector<ULONG> rates;
    bool told; // more than one rate: a stream locking or freeing the rate is news to the filters
};

class AsioControlChange : public ControlTest, public ::testing::WithParamInterface<ControlChangeCase>
{
protected:
    // Device and configuration get the same list, so the number of rates is the same wherever the
    // driver counts them.
    void Script(sim::CoreScript& core) override
    {
        core.deviceRates = core.configurationRates = GetParam().rates;
    }
};

// The event marks a change of the lock and not each start or stop. Two clients overlap so that the
// second start and the first stop fall while the rate is locked, where no filter may be told.
TEST_P(AsioControlChange, TheFirstClientToStartAndTheLastToStopTellEveryAudioFilter)
{
    ASSERT_EQ(mPlugStatus, STATUS_SUCCESS);
    platform::Process player(k64);
    driver::testing::AudioFilterListeners filters(KsDevice(), player);
    ASSERT_EQ(filters.Count(), 4u) << "three render filters and one capture filter";
    ASSERT_EQ(filters.Enabled(), std::vector<NTSTATUS>(filters.Count(), STATUS_SUCCESS));
    // Equal to none when one rate is offered, so the same steps also prove the silent case.
    const std::vector<bool> every(filters.Count(), GetParam().told);
    const std::vector<bool> none(filters.Count(), false);

    Host first(k64, mPlugged.controlPath);
    Host second(k32, mPlugged.controlPath);
    for (Host* host : {&first, &second})
    {
        ASSERT_EQ(host->Map(true, host->Allocate(2, 256)), STATUS_SUCCESS);
        ASSERT_EQ(host->Map(false, host->Allocate(4, 256)), STATUS_SUCCESS);
    }
    EXPECT_EQ(filters.TakeFired(), none) << "buffers alone change nothing";
    ASSERT_EQ(first.Transport(kStart), STATUS_SUCCESS);
    EXPECT_EQ(filters.TakeFired(), every) << "the first client to start locks the rate";
    ASSERT_EQ(second.Transport(kStart), STATUS_SUCCESS);
    EXPECT_EQ(filters.TakeFired(), none) << "the rate was locked already";
    ASSERT_EQ(first.Transport(kStop), STATUS_SUCCESS);
    EXPECT_EQ(filters.TakeFired(), none) << "another client still streams";
    ASSERT_EQ(second.Transport(kStop), STATUS_SUCCESS);
    EXPECT_EQ(filters.TakeFired(), every) << "the last client to stop frees the rate";
    ASSERT_EQ(second.Transport(kStop), STATUS_SUCCESS);
    EXPECT_EQ(filters.TakeFired(), none) << "a stop with nothing streaming";

    ASSERT_EQ(first.Transport(kStart), STATUS_SUCCESS);
    // Drops the events of this start, so that what fires next can come only from the close.
    filters.TakeFired();
    first.Close();
    EXPECT_EQ(filters.TakeFired(), every) << "a client that streams until its handle closes";
}

INSTANTIATE_TEST_SUITE_P(Rates, AsioControlChange,
                         ::testing::Values(ControlChangeCase{"OneRate", {44100}, false},
                                           ControlChangeCase{"TwoRates", {44100, 48000}, true},
                                           ControlChangeCase{
                                               "FourRates", {44100, 48000, 88200, 96000}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Status bits under load -----------------------------------------------------------------------
class StatusBits : public ControlTest
{
};

// One thread sets bits while the other reads and clears them. A read followed by a separate clear
// would wipe a bit set in between. Two flags keep the rounds in step: roundSet says the engine is
// through, and round lets it go on.
TEST_F(StatusBits, NoBitSetByTheEngineIsLostBetweenReadAndClear)
{
    Host host(k64, mPlugged.controlPath);
    ASSERT_EQ(host.Map(true, host.Allocate(2, 512)), STATUS_SUCCESS);
    ASSERT_EQ(host.Map(false, host.Allocate(4, 512)), STATUS_SUCCESS);
    ASSERT_EQ(host.Transport(kStart), STATUS_SUCCESS);

    // Each round the engine sets every bit once while the host keeps reading; once the engine is
    // through, one more read must leave every bit of the round seen.
    constexpr int kRounds = 300;
    // The discontinuity flag is left out, since it does not read back as itself: the host finds
    // kStatusCaptureLost, and the connection restarts.
    constexpr ULONG kAllBits = ~core::kConnectionFlagDiscontinuity;
    std::atomic<int> round{0};
    std::atomic<bool> roundSet{false}, stop{false};
    std::thread engine(
        [&]
        {
            for (int r = 0; r < kRounds; ++r)
            {
                while (round.load() != r)
                {
                    // Lets the thread end when the host breaks off early, for then round never
                    // reaches the next number and join would wait forever.
                    if (stop.load())
                        return;
                    std::this_thread::yield();
                }
                // Shifting the top bit out gives 0, which ends the loop after each of the 32 bits.
                for (ULONG bit = 1; bit; bit <<= 1)
                    if (bit & kAllBits)
                        Engine().ReportFlags(bit);
                roundSet.store(true);
            }
        });
    for (int r = 0; r < kRounds; ++r)
    {
        ULONG seen = 0;
        bool last = false;
        while (!last)
        {
            // The flag has to be read before the bits. Read after them, it could turn true for
            // bits set since the last read, and the loop would end without collecting them.
            last = roundSet.load();
            seen |= host.StatusBits();
        }
        EXPECT_EQ(seen, kAllBits) << "round " << r << " lost bits " << std::hex << (kAllBits & ~seen);
        if (seen != kAllBits)
            break;
        // Cleared before the engine is let go. In the other order the engine could finish the next
        // round first, its flag would be wiped here, and the host would wait for it without end.
        roundSet.store(false);
        round.store(r + 1);
    }
    stop.store(true);
    engine.join();
}

// ---- Teardown under load --------------------------------------------------------------------------
enum class Teardown
{
    CloseHandle,
    ReleaseThenUnmap,
    UnmapThenRelease,
};

class TeardownUnderLoad : public ControlTest, public ::testing::WithParamInterface<Teardown>
{
};

// The engine thread keeps running blocks through the whole teardown and through the checks after
// it, so a buffer or event still in use is touched when it is already gone. Page locks, event
// references and engine counts must all be back where they were.
TEST_P(TeardownUnderLoad, LeavesNoBufferOrEventInTheEnginesHands)
{
    Host host(k32, mPlugged.controlPath);
    Host::Buffers in = host.Allocate(2, 256), out = host.Allocate(4, 256);
    ASSERT_EQ(host.Map(true, in), STATUS_SUCCESS);
    ASSERT_EQ(host.Map(false, out), STATUS_SUCCESS);
    HANDLE events[2] = {host.CreateEvent(false), host.CreateEvent(false)};
    ASSERT_EQ(host.SetEvents(events[0], events[1]), STATUS_SUCCESS);
    // Taken while the handles are open, so the reference counts can still be read after the driver
    // has let go.
    PKEVENT objects[2] = {static_cast<PKEVENT>(host.Process().ObjectOf(events[0])),
                          static_cast<PKEVENT>(host.Process().ObjectOf(events[1]))};
    // One reference belongs to the handle and one to the driver. After teardown the handle's must
    // remain: 2 would mean a leak, and 0 a release made twice.
    EXPECT_EQ(ObjectReferences(objects[0]), 2);
    ASSERT_EQ(host.Transport(kStart), STATUS_SUCCESS);

    std::atomic<bool> stop{false};
    std::thread engine(
        [&]
        {
            while (!stop.load())
                Engine().RunBlock();
        });
    // The host keeps reporting halves while the engine runs.
    for (int i = 0; i < 200; ++i)
        host.Transport(kHalfDone, i % 2);
    // The reports above are not checked, as their outcome depends on where the engine happens to
    // be. What counts is that teardown begins with halves in flight.
    switch (GetParam())
    {
    case Teardown::CloseHandle:
        host.Close();
        break;
    case Teardown::ReleaseThenUnmap:
        EXPECT_EQ(host.Transport(kReleaseEvents), STATUS_SUCCESS);
        EXPECT_EQ(host.Transport(kUnmapInput), STATUS_SUCCESS);
        EXPECT_EQ(host.Transport(kUnmapOutput), STATUS_SUCCESS);
        break;
    case Teardown::UnmapThenRelease:
        // The connection ends here with the events still held, the reverse of the case above.
        EXPECT_EQ(host.Transport(kUnmapOutput), STATUS_SUCCESS);
        EXPECT_EQ(host.Transport(kReleaseEvents), STATUS_SUCCESS);
        EXPECT_EQ(host.Transport(kUnmapInput), STATUS_SUCCESS);
        break;
    }
    EXPECT_EQ(host.Process().LockedPages(), 0u);
    EXPECT_EQ(ObjectReferences(objects[0]), 1) << "the driver let go of each event once";
    EXPECT_EQ(ObjectReferences(objects[1]), 1);
    EXPECT_EQ(Engine().AsioConnections(), 0u);
    EXPECT_EQ(Engine().ActiveClientCount(), 0);
    stop.store(true);
    engine.join();
    // The test's own handles are closed last, since they hold the references counted above.
    host.CloseEvent(events[0]);
    host.CloseEvent(events[1]);
}

INSTANTIATE_TEST_SUITE_P(Ways, TeardownUnderLoad,
                         ::testing::Values(Teardown::CloseHandle, Teardown::ReleaseThenUnmap,
                                           Teardown::UnmapThenRelease),
                         [](const auto& info)
                         {
                             switch (info.param)
                             {
                             case Teardown::CloseHandle:
                                 return "CloseTheHandle";
                             case Teardown::ReleaseThenUnmap:
                                 return "ReleaseEventsThenUnmap";
                             default:
                                 return "UnmapThenReleaseEvents";
                             }
                         });
} // namespace
