/*
 * Checks direct monitoring from the level arithmetic up to the writes that reach the devices. The
 * level cases call MonitorLevelsFor directly; the other tests build a FakeWorld with its devices,
 * make the driver object over it, call future and compare the writes that the fake library
 * recorded. Making the object writes parameters itself, so tests that count writes clear the
 * record, or note its size, after that point.
 */
#include "Device/ASIO/Common/Monitoring.h"

#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace asiolink;
using namespace asiolink::test;

constexpr LONG kFull = 0x7fffffff;
// An eighth is not meant here: full scale is about four times this value, hence the 12.0412 dB
// expected at kFull.
constexpr LONG kUnity = 0x20000000;

struct LevelCase
{
    const char* name;
    LONG gain;
    LONG pan;
    ASIOBool state;
    double left;
    double right;
};

// Levels follow from 20*log10(gain ratio * cos or sin of the pan angle): unity at the centre is
// 20*log10(0.7071) = -3.0103, and full gain on one side is 20*log10(4) = 12.0412. The state 2
// shows that only ASIOTrue counts as on. The most negative LONG cannot be negated, so it catches a
// clamp done by changing the sign.
const LevelCase kLevelCases[] = {
    {"unity at the centre", kUnity, 0x3fffffff, ASIOTrue, -3.0103, -3.0103},
    {"full gain all left: the right side is silent", kFull, 0, ASIOTrue, 12.0412, kMonitorFloorDb},
    {"full gain all right", kFull, kFull, ASIOTrue, kMonitorFloorDb, 12.0412},
    {"unity all left", kUnity, 0, ASIOTrue, 0.0, kMonitorFloorDb},
    {"no gain", 0, 0x3fffffff, ASIOTrue, kMonitorFloorDb, kMonitorFloorDb},
    {"monitoring off", kUnity, 0x3fffffff, ASIOFalse, kMonitorFloorDb, kMonitorFloorDb},
    {"a state other than true is off", kUnity, 0x3fffffff, 2, kMonitorFloorDb, kMonitorFloorDb},
    {"a negative gain is silence", -kUnity, 0x3fffffff, ASIOTrue, kMonitorFloorDb, kMonitorFloorDb},
    {"a negative pan is all left", kUnity, -5, ASIOTrue, 0.0, kMonitorFloorDb},
    {"the most negative pan is all left", kUnity, std::numeric_limits<LONG>::min(), ASIOTrue, 0.0,
     kMonitorFloorDb},
};

class Levels : public testing::TestWithParam<LevelCase>
{
};

TEST_P(Levels, FollowTheGainAndPanOnAConstantPowerLawAndNeverLeaveTheFloor)
{
    const LevelCase& c = GetParam();
    const MonitorLevelPair levels = MonitorLevelsFor(c.gain, c.pan, c.state);
    // The logarithm of a negative factor would be NaN, so this is ruled out before any level is
    // compared.
    ASSERT_FALSE(std::isnan(levels.leftDb) || std::isnan(levels.rightDb)) << c.name;
    EXPECT_NEAR(levels.leftDb, c.left, 0.001) << c.name;
    EXPECT_NEAR(levels.rightDb, c.right, 0.001) << c.name;
    // The tolerance of 0.001 above would let a level slip just under the floor; this comparison is
    // exact.
    EXPECT_GE(levels.leftDb, kMonitorFloorDb) << c.name;
    EXPECT_GE(levels.rightDb, kMonitorFloorDb) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Levels, testing::ValuesIn(kLevelCases));

struct FutureCase
{
    LONG selector;
    ASIOError answer;
};

// Each selector is sent with a null record. The input monitor selector is therefore not in the
// table: it needs a record and would answer ASE_InvalidParameter.
TEST(Future, AnswersTheOptionalSelectorsItKnowsAndNoOthers)
{
    FakeWorld world;
    world.Add(1);
    Made asio(world);
    const FutureCase cases[] = {
        {kAsioEnableTimeCodeRead, ASE_SUCCESS},
        {kAsioDisableTimeCodeRead, ASE_SUCCESS},
        {kAsioCanInputMonitor, ASE_SUCCESS},
        {kAsioCanTimeInfo, ASE_SUCCESS},
        {kAsioCanTimeCode, ASE_SUCCESS},
        {kAsioTransport, ASE_NotPresent},
        {0, ASE_NotPresent},
        {5, ASE_NotPresent},
        {12, ASE_NotPresent},
        {-1, ASE_NotPresent},
    };
    // Making the object has already written parameters, so the count is taken here and compared
    // after the calls.
    const size_t writes = world.libraries.state.writes.size();
    for (const FutureCase& c : cases)
        EXPECT_EQ(asio->future(c.selector, nullptr), c.answer) << c.selector;
    EXPECT_EQ(world.libraries.state.writes.size(), writes) << "only input monitoring writes";
}

// Making the object must send "off" for both parameters to both devices, and destroying it must
// send nothing more when monitoring was never used.
TEST(Monitoring, DiscoveryLeavesEveryDeviceWithRoutingAndMonitoringOff)
{
    FakeWorld world;
    world.Add(1);
    // The second device refuses to open, yet it is expected to get the same writes as the first.
    world.Add(2).opens = false;
    {
        Made asio(world);
        const auto& state = world.libraries.state;
        ASSERT_EQ(state.writes.size(), 4u);
        // Routing goes to both devices before enable goes to either, so writes 0 and 1 are routing
        // and 2 and 3 are enable; i % 2 then gives the device.
        const LONG order[] = {kMonitorRoutingParameter, kMonitorRoutingParameter, kMonitorEnableParameter,
                              kMonitorEnableParameter};
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(state.writes[i].parameter, order[i]);
            EXPECT_FALSE(state.writes[i].value);
            EXPECT_EQ(state.writes[i].device, state.listed[i % 2].id) << "every device, opened or not";
        }
        // Cleared while the object still lives, so that whatever is found after the block was
        // written by its destruction.
        world.libraries.state.writes.clear();
    }
    EXPECT_TRUE(world.libraries.state.writes.empty()) << "nothing switched on, nothing to switch off";
}

// Two requests in a row, one on and one off, must give one enable write, one routing write and two
// levels writes.
TEST(Monitoring, OneInputSwitchesMonitoringOnOnceAndSendsItsLevelsEveryTime)
{
    FakeWorld world;
    world.Add(1);
    auto& state = world.libraries.state;
    {
        Made asio(world);
        state.writes.clear();
        // The fields are input, output, gain, state and pan, in that order.
        ASIOInputMonitor on{2, 0, kUnity, ASIOTrue, 0x3fffffff};
        ASIOInputMonitor off{2, 0, kUnity, ASIOFalse, 0x3fffffff};
        EXPECT_EQ(asio->future(kAsioSetInputMonitor, &on), ASE_SUCCESS);
        EXPECT_EQ(asio->future(kAsioSetInputMonitor, &off), ASE_SUCCESS);

        // The second request asks for state off, but that only changes the levels: the enable
        // parameter stays on and is not written again.
        ASSERT_EQ(state.WritesOf(kMonitorEnableParameter).size(), 1u);
        EXPECT_TRUE(state.WritesOf(kMonitorEnableParameter)[0].value);
        ASSERT_EQ(state.WritesOf(kMonitorRoutingParameter).size(), 1u);
        EXPECT_TRUE(state.WritesOf(kMonitorRoutingParameter)[0].value);
        const auto levels = state.WritesOf(kMonitorLevelsParameter);
        ASSERT_EQ(levels.size(), 2u);
        EXPECT_NEAR(levels[0].levels.leftDb, -3.0103, 0.001);
        EXPECT_EQ(levels[0].levels.channel, 2);
        // Off is sent as the floor on both sides, and exactly so, since MonitorLevelsFor returns
        // the constant without any arithmetic.
        EXPECT_EQ(levels[1].levels.leftDb, kMonitorFloorDb);
        EXPECT_EQ(levels[1].levels.rightDb, kMonitorFloorDb);
        state.writes.clear();
    }
    // The block's end destroyed the object. With one device that makes one write per parameter,
    // routing before enable, both false.
    ASSERT_EQ(state.writes.size(), 2u) << "the object switches routing and monitoring off as it goes";
    EXPECT_EQ(state.writes[0].parameter, kMonitorRoutingParameter);
    EXPECT_EQ(state.writes[1].parameter, kMonitorEnableParameter);
    EXPECT_FALSE(state.writes[0].value || state.writes[1].value);
}

struct InputCase
{
    const char* name;
    std::vector<LONG> hostInputs; // the inputs the host made buffers for, in its order; none: no buffers
    // An index into the host's list of active inputs, or -1 for every input.
    LONG position;
    ASIOError answer;
    // (device, channel within it) of each levels write.
    std::vector<std::pair<size_t, std::int32_t>> written;
};

// With four inputs on each device, joined input n belongs to device n / 4 and is channel n % 4
// there. The list {6, 1} makes position 0 mean input 6, which is channel 2 of the second device.
// Position 8 is one past the eight inputs, and -2 shows that -1 is the only negative value with a
// meaning.
const InputCase kInputCases[] = {
    {"before buffers position 5 is input 5, the second device's second", {}, 5, ASE_SUCCESS, {{1, 1}}},
    {"before buffers position 0 is the first device's first", {}, 0, ASE_SUCCESS, {{0, 0}}},
    {"the host's list names the channel", {6, 1}, 0, ASE_SUCCESS, {{1, 2}}},
    {"the host's list, second position", {6, 1}, 1, ASE_SUCCESS, {{0, 1}}},
    {"every input", {}, -1, ASE_SUCCESS, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}},
    {"past the last input", {}, 8, ASE_InvalidParameter, {}},
    {"past the list", {}, 128, ASE_InvalidParameter, {}},
    {"negative", {}, -2, ASE_InvalidParameter, {}},
};

class Inputs : public testing::TestWithParam<InputCase>
{
};

TEST_P(Inputs, GoToTheDeviceAndChannelTheMapsNameOrAreRefusedWithNothingSent)
{
    const InputCase& c = GetParam();
    FakeWorld world;
    world.Add(1).inputs = 4;
    world.Add(2).inputs = 4;
    Made asio(world);
    ASSERT_EQ(asio->TotalInputs(), 8u);
    auto& state = world.libraries.state;
    std::vector<ASIOBufferInfo> infos;
    for (LONG input : c.hostInputs)
        infos.push_back({ASIOTrue, input, {}});
    // Static, so that the callbacks outlive the object they are handed to.
    static ASIOCallbacks quiet{[](LONG, ASIOBool) {}, [](ASIOSampleRate) {},
                               [](LONG, LONG, void*, double*) -> LONG { return 0; },
                               [](ASIOTime*, LONG, ASIOBool) -> ASIOTime* { return nullptr; }};
    // Without buffers the driver's own starting list is what gets tested, in which a position is
    // the input of the same number.
    if (!infos.empty())
    {
        ASSERT_EQ(asio->createBuffers(infos.data(), static_cast<LONG>(infos.size()), 256, &quiet), ASE_OK);
    }
    // Drops the writes made by discovery and by createBuffers, leaving those of the one request
    // below.
    state.writes.clear();

    ASIOInputMonitor monitor{c.position, 0, kUnity, ASIOTrue, 0};
    EXPECT_EQ(asio->future(kAsioSetInputMonitor, &monitor), c.answer) << c.name;
    const auto levels = state.WritesOf(kMonitorLevelsParameter);
    ASSERT_EQ(levels.size(), c.written.size()) << c.name;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        EXPECT_EQ(levels[i].device, state.listed[c.written[i].first].id) << c.name;
        EXPECT_EQ(levels[i].levels.channel, c.written[i].second) << c.name;
        // Pan 0 at unity gain puts a factor of exactly 1 on the left side, which is 0 dB.
        EXPECT_NEAR(levels[i].levels.leftDb, 0.0, 1e-9) << c.name;
    }
    // A refusal must come before the enable and routing writes too, so the whole record is checked
    // and not just the levels.
    if (c.answer != ASE_SUCCESS)
    {
        EXPECT_TRUE(state.writes.empty()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Inputs, testing::ValuesIn(kInputCases));

// A null record is refused before monitoring is switched on, so no parameter of any kind may be
// written.
TEST(Monitoring, WithoutARecordTheHostIsToldItsParameterIsWrongAndNothingIsSent)
{
    FakeWorld world;
    world.Add(1);
    Made asio(world);
    world.libraries.state.writes.clear();
    EXPECT_EQ(asio->future(kAsioSetInputMonitor, nullptr), ASE_InvalidParameter);
    EXPECT_TRUE(world.libraries.state.writes.empty());
}

TEST(Monitoring, WithoutTheLibraryTheHostIsStillAnswered)
{
    FakeWorld world;
    world.Add(1);
    Made asio(world);
    // The library goes away only after the object was made, so discovery still ran normally; the
    // request is answered with success all the same.
    world.libraries.state.present = false;
    ASIOInputMonitor monitor{0, 0, kUnity, ASIOTrue, 0};
    EXPECT_EQ(asio->future(kAsioSetInputMonitor, &monitor), ASE_SUCCESS);
}
} // namespace
