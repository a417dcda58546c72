/*
 * Checks how the device core learns a device's sample rates, switches between them and reads the
 * current one back. The range tests hand RANGE blocks straight to the static parser; the later
 * ones plug a simulated device and compare the class requests it recorded with the expected ones.
 * Request logs are cleared after the setup, so that the counts cover just the step under test.
 * Work items are held to look at the state between a rate switch and the work it leaves behind,
 * and Settle then lets that work run. The closing test takes a table of families through the same
 * switch and read-back.
 */
#include "Device/Streaming/Usb/Core/CoreTestSupport.h"
#include "Simulation/Vantor8/DescriptorCatalogue.h"

#include <gtest/gtest.h>

using namespace devicecore::testing;
using platform::Machine;

namespace
{
// A RANGE block: the subrange count and (minimum, maximum, resolution) triples.
std::vector<UCHAR> RangeBlock(std::initializer_list<std::array<ULONG, 3>> subranges)
{
    // The count is a 16-bit word with its low byte first, and the high byte stays 0, so a block
    // can announce at most 255 subranges.
    std::vector<UCHAR> block{static_cast<UCHAR>(subranges.size()), 0};
    // Each value goes out low byte first: 44100 (0xAC44) becomes 44 AC 00 00. A subrange thus
    // takes 12 bytes and a block of n subranges 2 + 12 * n.
    for (auto& s : subranges)
        for (ULONG v : s)
            for (int b = 0; b < 4; ++b)
                block.push_back(static_cast<UCHAR>(v >> (8 * b)));
    return block;
}

// Parses a block and returns the rates as a vector, so that the callers need not handle pool
// memory. The parser has to report success even when no subrange is usable; an empty list is a
// valid answer, not an error.
std::vector<ULONG> ParseRanges(const std::vector<UCHAR>& block)
{
    ULONG* list = nullptr;
    ULONG count = 0;
    EXPECT_EQ(
        DeviceCore::ParseSampleRateRanges(block.data(), static_cast<ULONG>(block.size()), &list, &count),
        STATUS_SUCCESS);
    std::vector<ULONG> rates(list, list + count);
    // The list belongs to the caller and goes back to the pool under the core's buffer tag.
    // Without a list there is nothing to free, and the count has to agree.
    if (list)
        ExFreePoolWithTag(list, DeviceCore::kBufferTag);
    else
        EXPECT_EQ(count, 0u);
    return rates;
}
} // namespace

// No device is plugged here: the parser is static and works on bytes alone.
class RateRangeTest : public platform::testing::KernelTest
{
};

TEST_F(RateRangeTest, SubrangesGiveTheirRatesAndHostileOnesAreRefused)
{
    struct Case
    {
        const char* what;
        std::vector<UCHAR> block;
        std::vector<ULONG> rates;
    };
    // In the first row 44100 + 3900 lands on the maximum; with a maximum of 50000 the next step,
    // 51900, is past it, so 48000 stays the last rate. A resolution of 0 cannot be stepped and
    // yields the minimum alone. In the wrapping row 0xFFFFFF80 + 0x80 becomes 0 in 32 bits, so a
    // loop that merely compares the rate with the maximum would not end.
    const Case cases[] = {
        {"two steps", RangeBlock({{44100, 48000, 3900}}), {44100, 48000}},
        {"a step that overshoots the maximum", RangeBlock({{44100, 50000, 3900}}), {44100, 48000}},
        {"steps of 8000", RangeBlock({{8000, 48000, 8000}}), {8000, 16000, 24000, 32000, 40000, 48000}},
        {"one fixed rate", RangeBlock({{44100, 44100, 0}}), {44100}},
        {"resolution 0 gives the minimum", RangeBlock({{48000, 96000, 0}}), {48000}},
        {"minimum above maximum", RangeBlock({{96000, 48000, 1}}), {}},
        {"a broken subrange leaves the sound ones", RangeBlock({{96000, 48000, 1}, {96000, 96000, 0}}),
         {96000}},
        {"a maximum that would wrap the step", RangeBlock({{0xFFFFFF00, 0xFFFFFFFF, 0x80}}), {}},
        {"rates outside what audio runs at", RangeBlock({{1, 1, 0}, {4000000, 4000000, 0}}), {}},
    };
    for (auto& c : cases)
        EXPECT_EQ(ParseRanges(c.block), c.rates) << c.what;
}

TEST_F(RateRangeTest, ASubrangeTooFineToListOffersTheStandardRatesOnItsGrid)
{
    struct Case
    {
        const char* what;
        std::vector<UCHAR> block;
        std::vector<ULONG> rates;
    };
    // 44100 to 48000 in steps of 1 would be 3901 rates, so the standard rates inside the subrange
    // stand in for them. They must also lie on its grid, counted from the minimum: with steps of
    // 100 from 8000, 44100 stays (36100 is a multiple of 100), while 11025 and 22050 drop out
    // (3025 and 14050 - 8000 = 6050 aside, their remainders are 25 and 50). A short subrange
    // beside a fine one is still stepped: 88200 + 7800 = 96000.
    const Case cases[] = {
        {"continuous from 44100 to 48000", RangeBlock({{44100, 48000, 1}}), {44100, 48000}},
        {"continuous from 8000 to 192000", RangeBlock({{8000, 192000, 1}}),
         {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}},
        {"steps of 100 from 8000", RangeBlock({{8000, 96000, 100}}),
         {8000, 16000, 32000, 44100, 48000, 88200, 96000}},
        {"every rate a 32-bit word holds", RangeBlock({{1, 0xFFFFFFFF, 1}}),
         {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000,
          705600, 768000}},
        {"a rate offered twice is listed once", RangeBlock({{44100, 48000, 1}, {48000, 48000, 0}}),
         {44100, 48000}},
        {"a fine subrange beside a short one", RangeBlock({{44100, 48000, 1}, {88200, 96000, 7800}}),
         {44100, 48000, 88200, 96000}},
    };
    for (auto& c : cases)
        EXPECT_EQ(ParseRanges(c.block), c.rates) << c.what;
}

TEST_F(RateRangeTest, OnlySubrangesInsideTheBytesReceivedCount)
{
    // Two subranges make 26 bytes. With the last one cut off, the second triple has 11 of its 12
    // bytes and must not be read.
    auto block = RangeBlock({{44100, 44100, 0}, {48000, 48000, 0}});
    block.resize(block.size() - 1);
    EXPECT_EQ(ParseRanges(block), std::vector<ULONG>{44100});
    // 255 subranges would need 3062 bytes where 25 are present, so the received length has to
    // bound the loop, not the count in the block.
    block[0] = 0xFF; // claims far more subranges than it carries
    EXPECT_EQ(ParseRanges(block), std::vector<ULONG>{44100});
}

TEST_F(CoreTest, TheClockSourceRangeOfTheDeviceBecomesItsRateList)
{
    // The same kind of list, this time fetched from the plugged device; here too the caller frees
    // it with the buffer tag.
    Start(TwoRateVantor8());
    ULONG* list = nullptr;
    ULONG count = 0;
    ASSERT_EQ(core->ReadSampleRateRanges(&list, &count), STATUS_SUCCESS);
    // Fatal on purpose, because the next lines index the list.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0], 44100u);
    EXPECT_EQ(list[1], 48000u);
    ExFreePoolWithTag(list, DeviceCore::kBufferTag);
}

// ---- Rate switch on the virtual device ---------------------------------------------------------------

namespace
{
// The VANTOR 8 with a clock selector (id 0x28, one input: the clock source) after its clock source.
vantor8::DescriptorSet Vantor8WithClockSelector()
{
    auto set = vantor8::Vantor8Descriptors();
    set.sampleRates = {44100, 48000};
    auto& c = set.configuration;
    size_t header = 0, source = 0;
    // Steps from descriptor to descriptor by the length in the first byte. A length of 0 would
    // keep the loop in place, so it ends the walk, and the bound of three bytes keeps the type and
    // subtype readable.
    for (size_t pos = 0; pos + 3 <= c.size() && c[pos]; pos += c[pos])
    {
        // 0x24 marks a class-specific interface descriptor; subtype 0x01 is the header and 0x0A a
        // clock source. The first match is kept, since streaming interfaces reuse the subtype
        // numbers. Position 0 holds the configuration descriptor itself, so 0 can stand for "not
        // found yet".
        if (c[pos + 1] == 0x24 && c[pos + 2] == 0x01 && !header)
            header = pos;
        if (c[pos + 1] == 0x24 && c[pos + 2] == 0x0A && !source)
            source = pos;
    }
    // A selector descriptor is 7 bytes plus one per input, hence the length of 8 for its single
    // input.
    const std::vector<uint8_t> selector = {8, 0x24, 0x0B, 0x28, 1, vantor8::kClockId, 0x03, 0};
    // The header comes before the clock source, so its position is still right after the
    // insertion.
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(source + c[source]), selector.begin(), selector.end());
    // Adds the selector's size to a 16-bit little-endian length and carries into the high byte:
    // 0x00FC + 8 = 0x0104 is stored as 04 01.
    auto grow = [&](size_t at)
    {
        const unsigned v = (c[at] | c[at + 1] << 8) + selector.size();
        c[at] = static_cast<uint8_t>(v);
        c[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    // Two lengths cover the inserted bytes: the configuration's total at offset 2 and, at offset 6
    // of the header, the total of the class-specific audio control descriptors. If either stayed
    // as it was, a parser trusting it would stop 8 bytes early.
    grow(2);
    grow(header + 6);
    return set;
}

// Fewer than four bytes give 0, which matches none of the expected rates, so a malformed request
// shows up as a failed comparison. The top byte is widened before its shift to keep the sign bit
// of an int out of it.
ULONG Le32(const std::vector<uint8_t>& d)
{
    return d.size() < 4 ? 0 : d[0] | d[1] << 8 | d[2] << 16 | static_cast<ULONG>(d[3]) << 24;
}
} // namespace

class RateSwitchTest : public CoreTest
{
protected:
    // SET_CUR requests of the sampling frequency, with their rates.
    std::vector<ULONG> RatesSent()
    {
        std::vector<ULONG> rates;
        // 0x21 is a class request from the host to an interface, request 1 is CUR, and the high
        // byte of wValue selects the sampling frequency control. The order of sending is kept, so
        // tests can compare whole sequences.
        for (auto& r : ClockRequests())
            if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 1 && r.setup.wValue == 0x0100)
                rates.push_back(Le32(r.data));
        return rates;
    }
};

TEST_F(RateSwitchTest, ANewRateGoesToTheClockSourceAndTheStartWaitsForIt)
{
    Start(TwoRateVantor8());
    // Index 1 is 48000 in the configuration's rates, while the device starts at 44100, so the
    // start below has a switch to make.
    streamer.rateIndex = 1;
    device->ClearRequests();
    // Keeps the deferred part of the start in the queue; otherwise the gap between the switch and
    // the running streams could not be seen.
    Machine::HoldWorkItems(true);
    // kDone means the start was accepted and the rate sent. The streams themselves wait in the one
    // queued work item.
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
    EXPECT_EQ(RatesSent(), std::vector<ULONG>{48000});
    EXPECT_EQ(device->SampleRate(), 48000u);
    EXPECT_FALSE(core->Transport().IsRunning());
    EXPECT_FALSE(core->IsStreaming());
    EXPECT_EQ(Machine::QueuedWorkItems(), 1u);

    Settle();
    ASSERT_TRUE(core->IsStreaming());
    EXPECT_EQ(RatesSent(), std::vector<ULONG>{48000}); // the deferred start sends nothing again
    Machine::AdvanceMs(500);
    // Counting begins after 500 ms, so the start-up does not distort the figure. The tolerance of
    // 48 frames is one millisecond of audio.
    const uint64_t before = device->InStream().sampleFrames;
    Machine::AdvanceMs(1000);
    const uint64_t frames = device->InStream().sampleFrames - before;
    EXPECT_NEAR(static_cast<double>(frames), 48000.0, 48.0);
    EXPECT_NEAR(static_cast<double>(core->Transport().GetMeasuredRate()), 48000.0, 1.0);
    EXPECT_EQ(core->Transport().GetNominalRate(), 48000u);

    // Back to 44100: the stop, then a start that switches and waits again.
    Machine::AdvanceMs(200);
    ASSERT_EQ(core->ChangeStreaming(DeviceCore::kStop, false), DeviceCore::kDone);
    streamer.rateIndex = 0;
    Machine::HoldWorkItems(true);
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
    // The log was not cleared since the first switch, so it holds both rates in order.
    EXPECT_EQ(RatesSent(), (std::vector<ULONG>{48000, 44100}));
    EXPECT_FALSE(core->Transport().IsRunning());
    Settle();
    EXPECT_TRUE(core->Transport().IsRunning());
    EXPECT_EQ(device->SampleRate(), 44100u);
}

TEST_F(RateSwitchTest, AnUnchangedRateStartsAtOnce)
{
    Start(TwoRateVantor8());
    ASSERT_EQ(core->SetRateIndex(1, 0), STATUS_SUCCESS); // sent: the first switch is always forced
    device->ClearRequests();
    // With the rate already in place, the start finishes inside the call; that is why no Settle
    // comes before the checks.
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kDone);
    EXPECT_TRUE(RatesSent().empty());
    EXPECT_TRUE(core->Transport().IsRunning());
    EXPECT_TRUE(core->IsStreaming());
}

TEST_F(RateSwitchTest, AStartWithinTheHoldOffOfASwitchWaitsItOut)
{
    Start(TwoRateVantor8(), TestConfiguration(), 30);
    ASSERT_EQ(core->SetRateIndex(1, 0), STATUS_SUCCESS);
    Machine::HoldWorkItems(true);
    // The switch was made before this start, so the start itself has nothing to send, but it still
    // has to wait and answers kQueued instead of kDone.
    EXPECT_EQ(core->ChangeStreaming(DeviceCore::kStart, false), DeviceCore::kQueued);
    const LONGLONG queuedAt = Machine::Now();
    EXPECT_FALSE(core->Transport().IsRunning());
    Settle();
    // Time moves in steps of 1 ms, and the limit of 40 turns a start that does not come into a
    // failed check instead of an endless loop.
    for (int i = 0; i < 40 && !core->IsStreaming(); ++i)
        Machine::AdvanceMs(1);
    EXPECT_TRUE(core->IsStreaming());
    // The clock counts in units of 100 ns, 10000 to the millisecond, so the 30 ms hold-off is
    // 300000 units.
    EXPECT_GE(Machine::Now() - queuedAt, 30 * 10000);
}

TEST_F(RateSwitchTest, ASwitchAboveDispatchRunsAsWork)
{
    Start(TwoRateVantor8());
    device->ClearRequests();
    Machine::HoldWorkItems(true);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // A control transfer cannot be waited for at DISPATCH_LEVEL, so success here says that the
    // switch was queued. The empty list below shows that nothing has gone out yet.
    platform::RunAtIrql(DISPATCH_LEVEL, [&] { status = core->SetRateIndex(1, 1); });
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_TRUE(RatesSent().empty());
    Settle();
    EXPECT_EQ(RatesSent(), std::vector<ULONG>{48000});
    EXPECT_EQ(core->SetRateIndex(2, 1), STATUS_UNSUCCESSFUL); // another configuration
}

TEST_F(RateSwitchTest, AClockSelectorIsLeftAloneWhileNoValueIsChosen)
{
    Start(Vantor8WithClockSelector());
    // Makes sure the added selector was found; without it the loop below would pass without
    // proving anything.
    ASSERT_EQ(core->Transport().GetClockSelectorId(), 0x28);
    device->ClearRequests();
    EXPECT_EQ(core->SetRateIndex(1, 1), STATUS_SUCCESS);
    EXPECT_EQ(RatesSent(), std::vector<ULONG>{48000});
    // The high byte of wIndex names the entity a request goes to, the low byte the interface.
    for (auto& r : device->ClassRequests())
        EXPECT_NE(r.setup.wIndex >> 8, 0x28) << "a request to the selector";
    EXPECT_EQ(device->SampleRate(), 48000u);
}

TEST_F(RateSwitchTest, TheRateIsReadBackFromTheClockSourceTheRateWasSetOn)
{
    Start(TwoRateVantor8());
    ASSERT_EQ(core->SetRateIndex(1, 1), STATUS_SUCCESS);
    Machine::AdvanceMs(5);
    device->ClearRequests();
    bool locked = false;
    ULONG rate = 0;
    ASSERT_EQ(core->ReadHardwareSampleRate(&locked, &rate), STATUS_SUCCESS);
    EXPECT_TRUE(locked);
    EXPECT_EQ(rate, 48000u);
    auto requests = device->ClassRequests();
    ASSERT_EQ(requests.size(), 2u);
    // Both requests of the read-back have to name the clock source, the entity the switch was sent
    // to.
    for (auto& r : requests)
        EXPECT_EQ(r.setup.wIndex, vantor8::kClockId << 8 | vantor8::kAudioControlInterface);

    // While the clock settles it is not locked, and no rate is claimed.
    device->SetClockSettleMs(50);
    ASSERT_EQ(core->SetRateIndex(1, 0), STATUS_SUCCESS);
    ASSERT_EQ(core->ReadHardwareSampleRate(&locked, &rate), STATUS_SUCCESS);
    EXPECT_FALSE(locked);
    EXPECT_EQ(rate, 0u);

    profile->readsRateFromHardware = true;
    EXPECT_EQ(core->GetCurrentSampleRate(), 44100u); // not streaming: the streamer's rate
}

// ---- Rate switch and read-back per family ------------------------------------------------------------

namespace
{
// Where ReadHardwareSampleRate gets its answer for a family; selects the branch of checks in the
// family test.
enum class ReadBack
{
    NotImplemented, // ReadHardwareSampleRate answers E_NOTIMPL
    StatusWord,     // from the GET_MEM status word
    ClockSource,    // from the clock source's CUR requests
};

// Which source GetCurrentSampleRate uses for a family once the streams run and the profile asks
// for the hardware's rate.
enum class WhileStreaming
{
    MeasuredRate, // the transport's measurement
    DeviceAnswer, // what ReadHardwareSampleRate reads
};

// What one family is expected to do. The two request counts are per switch, and recordPerRate says
// whether the switch also leaves the new rate in the profile's endpointRecordArguments.
struct FamilyRow
{
    ULONG family;
    bool audioClass1; // the class 1 full-speed device, else the VANTOR 8
    size_t endpointRequests;
    size_t clockRequests;
    bool recordPerRate;
    ReadBack readBack;
    WhileStreaming whileStreaming;
};

// The class 1 rows set the rate on two endpoints and send nothing to a clock; the row on the other
// device does the reverse with one clock request.
constexpr FamilyRow kFamilyRows[] = {
    {0, true, 2, 0, false, ReadBack::NotImplemented, WhileStreaming::MeasuredRate},
    {1, true, 2, 0, false, ReadBack::NotImplemented, WhileStreaming::MeasuredRate},
    {2, true, 2, 0, false, ReadBack::StatusWord, WhileStreaming::DeviceAnswer},
    {4, true, 2, 0, false, ReadBack::NotImplemented, WhileStreaming::MeasuredRate},
    {6, false, 0, 1, false, ReadBack::ClockSource, WhileStreaming::DeviceAnswer},
    {7, true, 2, 0, true, ReadBack::NotImplemented, WhileStreaming::MeasuredRate},
};

// Moves the measured rate away from the nominal one: 44100 * 1.002 = 44188.2, far outside the
// tolerance of 2, so the two sources cannot be confused.
constexpr int32_t kDevicePpm = 2000;
// GET_MEM status words: bits 8-9 the rate (1: 48000, 3: 96000), bit 12 unlocked.
constexpr ULONG kLocked48000 = 0x0100;
// 0x1100 is 0x0100 with bit 12 added: the same rate code, but unlocked.
constexpr ULONG kUnlocked48000 = 0x1100;
constexpr ULONG kLocked96000 = 0x0300;
} // namespace

class FamilyRateTest : public RateSwitchTest
{
protected:
    // Brings up the core for one family in the order it needs: plug, configuration, Initialize.
    // The logs are emptied last, so the requests of the start do not count as part of a switch.
    void StartFamily(const FamilyRow& row)
    {
        if (row.audioClass1)
            Plug(vantor8::Uac1Device({44100, 48000}), false, platform::usb::Speed::Full);
        else
            Plug(TwoRateVantor8());
        ASSERT_EQ(core->ApplyAudioConfiguration(TestConfiguration().contents), STATUS_SUCCESS);
        ASSERT_EQ(core->Initialize(row.family, 0, vantor8::kAudioControlInterface), STATUS_SUCCESS);
        device->ClearRequests();
        profile->endpointRecordArguments.clear();
    }

    // Endpoint SET_CUR requests of the sampling frequency, with their 3-byte rates.
    std::vector<ULONG> EndpointRatesSent()
    {
        std::vector<ULONG> rates;
        // Recipient 0x22 is an endpoint, and class 1 sends the rate in three bytes, low byte
        // first: 48000 (0xBB80) travels as 80 BB 00.
        for (auto& r : device->ClassRequests())
            if (r.setup.bmRequestType == 0x22 && r.setup.bRequest == 1 && r.setup.wValue == 0x0100 &&
                r.data.size() == 3)
                rates.push_back(r.data[0] | r.data[1] << 8 | r.data[2] << 16);
        return rates;
    }
};

TEST_F(FamilyRateTest, EachFamilySwitchesItsRateAndReadsItBackItsOwnWay)
{
    for (const FamilyRow& row : kFamilyRows)
    {
        SCOPED_TRACE("family " + std::to_string(row.family));
        StartFamily(row);
        // A fatal assertion inside StartFamily leaves just that function, so the test has to stop
        // itself here.
        if (::testing::Test::HasFatalFailure())
            return;

        // The first switch is sent even to the rate the transport already has.
        ASSERT_EQ(core->SetRateIndex(1, 1), STATUS_SUCCESS);
        EXPECT_EQ(core->Transport().GetNominalRate(), 48000u);
        // A count of 0 builds an empty vector, so the same comparison also proves that no request
        // of that kind was sent.
        EXPECT_EQ(EndpointRatesSent(), std::vector<ULONG>(row.endpointRequests, 48000));
        EXPECT_EQ(RatesSent(), std::vector<ULONG>(row.clockRequests, 48000));
        EXPECT_EQ(profile->endpointRecordArguments,
                  row.recordPerRate ? std::vector<ULONG>{48000} : std::vector<ULONG>{});
        device->ClearRequests();
        ASSERT_EQ(core->SetRateIndex(1, 1), STATUS_SUCCESS);
        EXPECT_TRUE(device->ClassRequests().empty()) << "an unchanged rate is not sent again";

        bool locked = false;
        ULONG rate = 0;
        switch (row.readBack)
        {
        case ReadBack::NotImplemented:
            EXPECT_EQ(core->ReadHardwareSampleRate(&locked, &rate), E_NOTIMPL);
            break;
        case ReadBack::StatusWord:
            EXPECT_EQ(core->ReadHardwareSampleRate(&locked, &rate), STATUS_UNSUCCESSFUL)
                << "a device that refuses the request";
            // The lock flag is read from the word on each call, so changing the word is enough to
            // go from unlocked to locked.
            device->statusWord = kUnlocked48000;
            ASSERT_EQ(core->ReadHardwareSampleRate(&locked, &rate), STATUS_SUCCESS);
            EXPECT_FALSE(locked);
            device->statusWord = kLocked48000;
            ASSERT_EQ(core->ReadHardwareSampleRate(&locked, &rate), STATUS_SUCCESS);
            EXPECT_TRUE(locked);
            EXPECT_EQ(rate, 48000u);
            break;
        case ReadBack::ClockSource:
            Machine::AdvanceMs(1);
            ASSERT_EQ(core->ReadHardwareSampleRate(&locked, &rate), STATUS_SUCCESS);
            EXPECT_TRUE(locked);
            EXPECT_EQ(rate, 48000u);
            break;
        }

        // A profile that reads the rate from the device: no switch is sent, and while the streams
        // run the rate comes from the device, not from the streamer's list.
        ASSERT_EQ(core->SetRateIndex(1, 0), STATUS_SUCCESS);
        profile->readsRateFromHardware = true;
        device->ClearRequests();
        EXPECT_EQ(core->SetRateIndex(1, 1), STATUS_SUCCESS);
        EXPECT_TRUE(device->ClassRequests().empty());
        EXPECT_EQ(core->GetCurrentSampleRate(), 44100u) << "not streaming: the streamer's rate";
        // From here each possible source gives a different figure: the measurement about 44188,
        // the status word 96000, the clock source 44100. The value returned therefore tells where
        // it came from.
        device->SetClockPpm(kDevicePpm);
        device->statusWord = kLocked96000;
        RunStreams();
        Machine::AdvanceMs(1500);
        const ULONG current = core->GetCurrentSampleRate();
        if (row.whileStreaming == WhileStreaming::MeasuredRate)
            EXPECT_NEAR(static_cast<double>(current), 44100.0 * (1 + kDevicePpm / 1e6), 2.0);
        else if (row.readBack == ReadBack::StatusWord)
            EXPECT_EQ(current, 96000u);
        else
            EXPECT_EQ(current, 44100u) << "the clock source's nominal rate, not the measurement";
        // The flag suppresses switches, and the next row expects its own to be sent.
        profile->readsRateFromHardware = false;
        Unplug();
    }
}
