/*
 * Drives the ASIO object against a fake world of devices and checks three things: the result each
 * call gives the host, the values it leaves with the host, and the requests that reach the
 * devices. Most tests follow one path: add devices to the world, make the object over it, change
 * how a device answers, then call and inspect the request log. The change usually comes after the
 * object is made, so that only the calls under test meet it. Rates, master queries, clocks and
 * channels each have a table of cases run by a parameterized test, with single tests beside them
 * where the order or number of requests matters.
 */
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace
{
using namespace asiolink;
using namespace asiolink::test;
using namespace ::control;

// Copies the word out because the offset need not be aligned for a ULONG. There is no bounds
// check, so callers pick requests whose data reaches at least offset + 4 bytes.
ULONG U32At(const Request& r, size_t offset)
{
    ULONG v = 0;
    std::memcpy(&v, r.data.data() + offset, sizeof v);
    return v;
}

// ---- rates ------------------------------------------------------------------------------------

struct RateCase
{
    const char* name;
    std::vector<ULONG> firstRates; // rates slot 0 accepts; empty: all
    std::vector<ULONG> secondRates; // a second device's; unset: one device only
    bool twoDevices;
    // A double, as the host passes it, so that a row can hold a fraction, a negative rate or one
    // too large for a ULONG.
    double asked;
    ASIOError canResult;
    ASIOError setResult;
    // Also the word expected in each rate request that is sent. Rows that end in a refusal keep
    // 48000, the rate held before the call.
    ULONG rateAfter; // what every device runs at afterwards
    size_t rateRequests; // rate SETs sent by setSampleRate
};

// In the third row the first device accepts every rate and the second only 48000. Asking for 96000
// must send nothing at all, because setting the first before asking the second would leave the two
// at different rates.
const RateCase kRateCases[] = {
    {"a fraction of a hertz is cut off", {48000}, {}, false, 48000.9, ASE_OK, ASE_OK, 48000, 1},
    {"a rate the only device refuses", {48000}, {}, false, 96000, ASE_NoClock, ASE_NoClock, 48000, 0},
    {"two devices, the second refusing: no rate is sent", {}, {48000}, true, 96000, ASE_NoClock, ASE_NoClock,
     48000, 0},
    {"two devices both accepting: both are set in slot order", {}, {}, true, 96000, ASE_OK, ASE_OK, 96000, 2},
    {"a negative rate is no rate", {}, {}, false, -44100, ASE_NoClock, ASE_NoClock, 48000, 0},
    {"a rate beyond 32 bits is no rate", {}, {}, false, 1e12, ASE_NoClock, ASE_NoClock, 48000, 0},
};

class Rates : public testing::TestWithParam<RateCase>
{
};

// Asks first and sets afterwards with the same rate, then compares the requests, the rate read
// back and the change flag. A refusal must agree in all of them.
TEST_P(Rates, TestAndSetGoToEveryDeviceAndRecordTheRate)
{
    const RateCase& c = GetParam();
    FakeWorld world;
    world.Add(1).rates = c.firstRates;
    if (c.twoDevices)
        world.Add(2).rates = c.secondRates;
    Made asio(world);
    ASSERT_TRUE(asio->init(nullptr));
    // Taken as a baseline, since making and initialising the object may already have logged rate
    // requests. It precedes canSampleRate too, so the difference also shows that asking sends no
    // rate request.
    const size_t before = world.filters.Requests(device_control::kSampleRate).size();

    EXPECT_EQ(asio->canSampleRate(c.asked), c.canResult);

    EXPECT_EQ(asio->setSampleRate(c.asked), c.setResult);
    const auto sets = world.filters.Requests(device_control::kSampleRate);
    ASSERT_EQ(sets.size() - before, c.rateRequests);
    for (size_t i = before; i < sets.size(); ++i)
    {
        // Request number i - before is counted from zero and paths from one: the first new request
        // must go to PathOf(1), the second to PathOf(2).
        EXPECT_EQ(sets[i].path, PathOf(static_cast<int>(i - before + 1)));
        EXPECT_EQ(U32At(sets[i], 0), c.rateAfter);
    }
    ASIOSampleRate now = 0;
    ASSERT_EQ(asio->getSampleRate(&now), ASE_OK);
    EXPECT_EQ(now, c.rateAfter);
    EXPECT_EQ(asio->CurrentSampleRate(), c.rateAfter);
    // The host learns of a new rate through this flag, so it must be raised after a successful set
    // and stay down after a refused one.
    EXPECT_EQ((asio->TimeInfoFlags() & kSampleRateChanged) != 0, c.setResult == ASE_OK);
}

// Tests are named by row index because the row descriptions contain spaces and punctuation, which
// gtest does not allow in test names. Inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, Rates, testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::to_string(info.index); });

// The fraction has to be gone before the device is asked: 48000.9 must arrive as the integer
// 48000, in a single request.
TEST(RatesTest, NonWholeRatesAreTestedAsTheWholeHertzBelow)
{
    FakeWorld world;
    world.Add(1);
    Made asio(world);
    ASSERT_EQ(asio->canSampleRate(48000.9), ASE_OK);
    const auto tests = world.filters.Requests(asio_transport::kCanSampleRate, PROPSETID_AsioTransport);
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(U32At(tests[0], 0), 48000u);
}

// Both stops must come before the first rate request, so no device changes rate while another
// still runs. The test never starts streaming, yet the stops are expected and no start is.
TEST(RatesTest, SettingStopsEveryDeviceFirstAndRestartsThemOnlyWhenRunning)
{
    FakeWorld world;
    world.Add(1);
    world.Add(2);
    Made asio(world);
    ASSERT_EQ(asio->setSampleRate(44100), ASE_OK);
    std::vector<std::pair<std::string, ULONG>> order;
    // Keeps stops, starts and writes of 44100 only. Rate reads and writes of other rates are left
    // out, while a start is kept so that an unexpected one breaks the comparison. The payload is
    // read last, once the request is known to be a rate write.
    for (const Request& r : world.filters.log)
        if ((r.set == PROPSETID_AsioTransport && (r.id == asio_transport::kStop || r.id == asio_transport::kStart)) ||
            (r.set == PROPSETID_DeviceControl && r.id == device_control::kSampleRate && r.flags == kSet &&
             U32At(r, 0) == 44100))
            order.emplace_back(r.path, r.id);
    const std::vector<std::pair<std::string, ULONG>> expected = {
        {PathOf(1), asio_transport::kStop},
        {PathOf(2), asio_transport::kStop},
        {PathOf(1), device_control::kSampleRate},
        {PathOf(2), device_control::kSampleRate},
    };
    EXPECT_EQ(order, expected);
}

TEST(RatesTest, ARateReadWhileTheConfigurationChangesIsReadAgainUntilBothAgree)
{
    FakeWorld world;
    auto& device = world.Add(1);
    Made asio(world);
    // Reset so that only the reads made by getSampleRate are counted, not those from making the
    // object.
    device.entryReads = 0;
    // Three scripted configurations go with exactly three expected reads: the loop must go on past
    // the repeated 4 and stop at the 3.
    device.entryConfigurations = {4, 4, 3};
    ASIOSampleRate rate = 0;
    ASSERT_EQ(asio->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(device.entryReads, 3u);
}

TEST(RatesTest, ADeviceThatNeverSettlesIsGivenUpOnWithNoClock)
{
    FakeWorld world;
    auto& device = world.Add(1);
    Made asio(world);
    device.entryReads = 0;
    device.entryConfigurations = {4};
    // A value no device reports, so that finding it again afterwards proves the failed call left
    // the host's variable alone.
    ASIOSampleRate rate = -1;
    EXPECT_EQ(asio->getSampleRate(&rate), ASE_NoClock);
    EXPECT_EQ(rate, -1);
    // An upper bound and not an exact count: the number of retries may change, but the loop has to
    // end.
    EXPECT_LE(device.entryReads, 10u);
}

TEST(RatesTest, ARefusedSetKeepsTheRateTheMasterRunsAtAndTellsNoChange)
{
    FakeWorld world;
    world.Add(1);
    Made asio(world);
    // Switched on after the object is made, so the refusal meets only the set below and the object
    // already holds 48000.
    world.filters.devices[PathOf(1)].refusesRate = true;
    EXPECT_EQ(asio->setSampleRate(96000), ASE_NoClock);
    EXPECT_EQ(asio->CurrentSampleRate(), 48000.0);
    EXPECT_EQ(asio->TimeInfoFlags() & kSampleRateChanged, 0u);
}

// ---- master queries ---------------------------------------------------------------------------

struct MasterCase
{
    const char* name;
    // Runs after the object is made, so a fault it puts in place affects the two queries and not
    // the setup.
    std::function<void(FakeWorld&)> arrange;
    ASIOError latencies;
    LONG input, output;
    ASIOError sizes;
    LONG minimum, maximum, preferred, granularity;
};

// The sevens in the failing row are the values the test stores before each call, so they mean "not
// written". In the first row a granularity of -1 is ASIO's way of saying that sizes go by powers
// of two, here from 64 to 2048.
const MasterCase kMasterCases[] = {
    {"values pass through as the driver gives them", [](FakeWorld&) {}, ASE_OK, 96, 128, ASE_OK, 64, 2048, 256, -1},
    {"a failed read is reported and leaves the host's values alone",
     [](FakeWorld& w) { w.filters.devices[PathOf(1)].answersTransport = false; }, ASE_HWMalfunction, 7, 7,
     ASE_HWMalfunction, 7, 7, 7, 7},
};

class MasterQueries : public testing::TestWithParam<MasterCase>
{
};

TEST_P(MasterQueries, AnswerFromTheMaster)
{
    const MasterCase& c = GetParam();
    FakeWorld world;
    world.Add(1);
    Made asio(world);
    c.arrange(world);
    LONG in = 7, out = 7;
    EXPECT_EQ(asio->getLatencies(&in, &out), c.latencies);
    EXPECT_EQ(in, c.input);
    EXPECT_EQ(out, c.output);
    LONG mn = 7, mx = 7, pref = 7, gran = 7;
    EXPECT_EQ(asio->getBufferSize(&mn, &mx, &pref, &gran), c.sizes);
    // Compared as one list, so a failure prints all four sizes together.
    EXPECT_EQ(std::vector<LONG>({mn, mx, pref, gran}),
              std::vector<LONG>({c.minimum, c.maximum, c.preferred, c.granularity}));
}

INSTANTIATE_TEST_SUITE_P(Cases, MasterQueries, testing::ValuesIn(kMasterCases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(MasterQueriesTest, AMasterWhoseHandleIsGoneAnswersMalfunctionButCountsStillAnswer)
{
    FakeWorld world;
    world.Add(1);
    Made asio(world);
    ASSERT_TRUE(asio->init(nullptr));
    // Takes the handle away from the first slot, so calls that must ask the device fail. The
    // channel counts and the position are still answered, which shows they do not depend on that
    // handle.
    asio->Slot(0).DropOpenReference();
    LONG a = 0, b = 0, c = 0, d = 0;
    ASIOSampleRate rate = 0;
    EXPECT_EQ(asio->getLatencies(&a, &b), ASE_HWMalfunction);
    EXPECT_EQ(asio->getBufferSize(&a, &b, &c, &d), ASE_HWMalfunction);
    EXPECT_EQ(asio->getSampleRate(&rate), ASE_HWMalfunction);
    EXPECT_EQ(asio->getChannels(&a, &b), ASE_OK);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(LONG{8}, LONG{8}));
    // Seeded with ones, so the zero sum below shows that the call wrote all four words although
    // nothing is streaming.
    ASIOSamples position{1, 1};
    ASIOTimeStamp stamp{1, 1};
    EXPECT_EQ(asio->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.lo + position.hi + stamp.lo + stamp.hi, 0u);
}

// ---- clocks -----------------------------------------------------------------------------------

struct ClockCase
{
    const char* name;
    ULONG driverCount;
    bool answers;
    // Goes in as the host's array size. The same variable comes back holding the reported count,
    // which may be larger than the room.
    LONG room;
    LONG reported;
    LONG filled;
    const char* firstName;
};

// Two limits apply separately. With 3 sources and room for 2, the count says 3 but 2 entries are
// written. With 1000 claimed and room for 20, the record's 12 entries bound both numbers.
const ClockCase kClockCases[] = {
    {"three sources into room for two: two filled, three told", 3, true, 2, 3, 2,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"one source into room for five", 1, true, 5, 1, 1, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"a count past what the record holds is bounded by it", 1000, true, 20, 12, 12,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"no list: the control panel's pseudo source", 3, false, 4, 1, 1, "See Control Panel"},
    {"an empty list fills nothing", 0, true, 4, 0, 0, ""},
};

class Clocks : public testing::TestWithParam<ClockCase>
{
};

TEST_P(Clocks, ListFillsNoMoreThanTheHostsRoomAndTheRecordHolds)
{
    const ClockCase& c = GetParam();
    FakeWorld world;
    auto& device = world.Add(1);
    Made asio(world);
    device.clockCount = c.driverCount;
    device.answersTransport = c.answers;
    // Larger than the largest room in the table, so the entry after the last one filled can be
    // inspected in every row.
    ASIOClockSource clocks[24];
    std::memset(clocks, 0x5a, sizeof clocks);
    LONG count = c.room;
    ASSERT_EQ(asio->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, c.reported);
    // With nothing filled there is no first entry to check, and filled - 1 would index before the
    // array.
    if (c.filled > 0)
    {
        EXPECT_STREQ(clocks[0].name, c.firstName);
        EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
        EXPECT_EQ(clocks[c.filled - 1].index, c.answers ? c.filled - 1 : 0);
    }
    // Past the last entry filled the host's array is untouched.
    EXPECT_EQ(clocks[c.filled].index, 0x5a5a5a5a);
}

INSTANTIATE_TEST_SUITE_P(Cases, Clocks, testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::to_string(info.index); });

struct ClockChoiceCase
{
    const char* name;
    ULONG cached;
    bool accepts;
    LONG reference;
    ASIOError result;
    bool requestSent;
    bool flagged;
};

// A reference is first checked against the cached count: 5 or -1 with 3 cached fails without a
// request. A valid one goes to the device, and its refusal is turned into success for source 0
// only.
const ClockChoiceCase kClockChoiceCases[] = {
    {"an accepted choice is flagged", 3, true, 2, ASE_OK, true, true},
    {"a reference past the cached count sends nothing", 3, true, 5, ASE_NotPresent, false, false},
    {"a negative reference sends nothing", 3, true, -1, ASE_NotPresent, false, false},
    {"a refused first source still stands for the panel's choice", 3, false, 0, ASE_OK, true, true},
    {"a refused other source is not there", 3, false, 1, ASE_NotPresent, true, false},
    {"with no cached source even the first is not there", 0, true, 0, ASE_NotPresent, false, false},
};

class ClockChoice : public testing::TestWithParam<ClockChoiceCase>
{
};

TEST_P(ClockChoice, GoesToTheMasterWithTheEntryAtByteFour)
{
    const ClockChoiceCase& c = GetParam();
    FakeWorld world;
    auto& device = world.Add(1);
    Made asio(world);
    device.clockCount = c.cached;
    ASIOClockSource clocks[12];
    LONG room = 12;
    // Listing comes first because it gives the object the count that setClockSource checks
    // references against. With a listed count of 0 even reference 0 fails.
    ASSERT_EQ(asio->getClockSources(clocks, &room), ASE_OK);
    device.acceptsClockChoice = c.accepts;

    EXPECT_EQ(asio->setClockSource(c.reference), c.result);
    std::vector<Request> sets;
    // Reading the list and choosing a source use the same property, so the flags must be checked
    // to drop the read made by the listing above.
    for (const Request& r : world.filters.Requests(asio_transport::kClockSources, PROPSETID_AsioTransport))
        if (r.flags == kSet)
            sets.push_back(r);
    ASSERT_EQ(sets.size(), c.requestSent ? 1u : 0u);
    if (c.requestSent)
    {
        // The choice travels in a whole list record, with the reference in the word at byte 4 and
        // the word at byte 0 left zero.
        ASSERT_EQ(sets[0].data.size(), sizeof(ClockSourceList));
        EXPECT_EQ(U32At(sets[0], 4), static_cast<ULONG>(c.reference));
        EXPECT_EQ(U32At(sets[0], 0), 0u);
    }
    EXPECT_EQ((asio->TimeInfoFlags() & kClockSourceChanged) != 0, c.flagged);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockChoice, testing::ValuesIn(kClockChoiceCases),
                         [](const auto& info) { return std::to_string(info.index); });

// ---- channels ---------------------------------------------------------------------------------

struct ChannelCase
{
    const char* name;
    LONG channel;
    bool input;
    ASIOError result;
    std::string path; // the device asked, empty when none
    ULONG deviceChannel;
    const char* expectedName;
    LONG group;
};

// With 8 channels per device, output 9 becomes 9 - 8 = 1 on the second device, and 16 is the first
// number past both. The 40-character name is cut to 31, which leaves room for the terminator in a
// 32-byte field.
const ChannelCase kChannelCases[] = {
    {"output 9 of two joined devices is device 2's output 1", 9, false, ASE_OK, PathOf(2), 1, "Out B2", 2},
    {"input 0 is device 1's input 0", 0, true, ASE_OK, PathOf(1), 0, "Mic Channel1", 1},
    {"a name of 40 characters is cut to what the host's field holds", 1, true, ASE_OK, PathOf(1), 1,
     "0123456789012345678901234567890", 1},
    {"a channel without a name answers empty, group 0", 2, true, ASE_OK, PathOf(1), 2, "", 0},
    {"the channel after the last is refused", 16, false, ASE_InvalidParameter, "", 0, "", 0},
    {"a negative channel is refused", -1, true, ASE_InvalidParameter, "", 0, "", 0},
};

class Channels : public testing::TestWithParam<ChannelCase>
{
};

TEST_P(Channels, InfoComesFromTheDeviceTheMapNames)
{
    const ChannelCase& c = GetParam();
    FakeWorld world;
    auto& first = world.Add(1);
    first.inputNames = {u"Mic Channel1", u"0123456789012345678901234567890123456789"};
    auto& second = world.Add(2);
    second.outputNames = {u"Out B1", u"Out B2"};
    Made asio(world);

    ASIOChannelInfo info{};
    info.channel = c.channel;
    info.isInput = c.input ? ASIOTrue : ASIOFalse;
    // Filled without any terminator, so the string comparison below passes only if the call ends
    // the name itself.
    std::memset(info.name, 'x', sizeof info.name);
    EXPECT_EQ(asio->getChannelInfo(&info), c.result);
    const ULONG id = c.input ? asio_transport::kInputChannelInfo : asio_transport::kOutputChannelInfo;
    const auto asked = world.filters.Requests(id, PROPSETID_AsioTransport);
    // A refused channel must be turned down from the object's own map, before any device is asked.
    if (c.path.empty())
    {
        EXPECT_TRUE(asked.empty());
        return;
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, c.path);
    EXPECT_EQ(asked[0].index, c.deviceChannel);
    EXPECT_EQ(asked[0].data.size(), 132u);
    EXPECT_STREQ(info.name, c.expectedName);
    EXPECT_EQ(info.channelGroup, c.group);
    EXPECT_EQ(info.type, ASIOSTInt32LSB);
    // No buffers have been created, so no channel can be active yet.
    EXPECT_EQ(info.isActive, ASIOFalse);
}

INSTANTIATE_TEST_SUITE_P(Cases, Channels, testing::ValuesIn(kChannelCases),
                         [](const auto& info) { return std::to_string(info.index); });
} // namespace
