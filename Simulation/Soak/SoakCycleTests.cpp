/*
 * Tests the planning of soak cycles, the text printed for a failing one, and whole cycles run at
 * each pull point. Seeds are the common thread: the tests derive a cycle's seed from a run's seed,
 * turn it into a plan, and hand that plan to RunCycle, so a test that needs a certain kind of
 * cycle searches for a seed that yields it instead of filling in a plan by hand. The pull cases
 * run with both deterministic and default options, while the replay test compares the traffic
 * counts of two deterministic runs.
 */
#include "Simulation/Soak/SoakCycle.h"
#include "Simulation/Soak/SoakRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

using namespace soak;

namespace
{
// CyclePlan has no equality operator, so the fields are compared one by one. A field added to the
// plan must be added here too, or the plan test would miss a difference in it.
bool SamePlan(const CyclePlan& a, const CyclePlan& b)
{
    return a.seed == b.seed && a.pull == b.pull && a.asio32 == b.asio32 && a.midi32 == b.midi32 &&
           a.bufferMultiple == b.bufferMultiple && a.streamMs == b.streamMs && a.afterPullMs == b.afterPullMs &&
           a.raceSpins == b.raceSpins && a.midiEveryMs == b.midiEveryMs && a.inputEveryMs == b.inputEveryMs &&
           a.sysExBytes == b.sysExBytes && a.closeBeforeRemove == b.closeBeforeRemove &&
           a.machineSeed == b.machineSeed;
}

// The first seed of a run whose cycle pulls the cable at `point`.
uint64_t SeedPulling(PullPoint point)
{
    // There is no upper bound: the search ends at the first match, so a pull point that PlanCycle
    // stopped choosing would hang the test rather than fail it.
    for (uint64_t i = 0;; ++i)
        if (PlanCycle(CycleSeed(3, i)).pull == point)
            return CycleSeed(3, i);
}

TEST(SoakPlan, ACyclesPlanFollowsFromItsSeedAndARunCoversEveryPullPoint)
{
    std::set<PullPoint> seen;
    std::set<uint64_t> seeds;
    for (uint64_t i = 0; i < 200; ++i)
    {
        const uint64_t seed = CycleSeed(42, i);
        seeds.insert(seed);
        const CyclePlan plan = PlanCycle(seed);
        EXPECT_TRUE(SamePlan(plan, PlanCycle(seed))) << i;
        // Checking the lowest bit is stricter than checking for nonzero: an odd number can't be 0.
        EXPECT_EQ(plan.machineSeed & 1u, 1u) << "a machine seed of 0 would mean a fresh one";
        seen.insert(plan.pull);
    }
    EXPECT_EQ(seeds.size(), 200u) << "every cycle has a seed of its own";
    EXPECT_EQ(seen.size(), kPullPoints);
    EXPECT_NE(CycleSeed(42, 0), CycleSeed(43, 0)) << "runs of other seeds differ";
}

TEST(SoakPlan, AFailingCycleIsPrintedWithItsSeedAndTheCommandsThatReplayIt)
{
    CycleResult result;
    result.plan = PlanCycle(0x1234);
    result.failures = {"the machine holds nothing once the driver is gone: 1 armed timer(s)"};
    char text[4096] = {};
    // One byte less than the buffer is offered to the stream, so the last byte stays zero and the
    // text is terminated however much is printed.
    std::FILE* out = fmemopen(text, sizeof text - 1, "w");
    ASSERT_NE(out, nullptr);
    PrintFailure(out, "soak", 7, result, CycleOptions{});
    std::fclose(out);
    const std::string printed = text;
    EXPECT_NE(printed.find("cycle 7 FAILED, seed 0x0000000000001234"), std::string::npos) << printed;
    EXPECT_NE(printed.find("1 armed timer(s)"), std::string::npos) << printed;
    // The newline right after the seed tells the plain command, built from default options, from
    // the one that goes on with --deterministic.
    EXPECT_NE(printed.find("soak --replay 0x0000000000001234\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("soak --replay 0x0000000000001234 --deterministic"), std::string::npos) << printed;
    EXPECT_NE(printed.find(PullPointName(result.plan.pull)), std::string::npos) << printed;
}

struct PullCase
{
    PullPoint point;
    bool deterministic;
};

class SoakCycle : public ::testing::TestWithParam<PullCase>
{
};

TEST_P(SoakCycle, ThePulledDeviceLeavesNothingBehind)
{
    const PullCase c = GetParam();
    const CycleOptions options = c.deterministic ? DeterministicOptions() : CycleOptions{};
    const CycleResult result = RunCycle(PlanCycle(SeedPulling(c.point)), options);
    EXPECT_TRUE(result.Ok()) << Describe(result.plan) << "\n"
                             << (result.failures.empty() ? "" : result.failures.front()) << "\n"
                             << ReplayCommand("vantor_soak", result.plan.seed, options);
    // This holds for BeforeStart as well: the MIDI client must have written even when the audio
    // stream never starts.
    EXPECT_GT(result.midiWrites, 0u) << "the MIDI client wrote before the pull";
}

INSTANTIATE_TEST_SUITE_P(
    Points, SoakCycle,
    ::testing::Values(PullCase{PullPoint::BeforeStart, true}, PullCase{PullPoint::WhileStarting, true},
                      PullCase{PullPoint::MidStream, true}, PullCase{PullPoint::MidSend, true},
                      PullCase{PullPoint::AfterStop, true}, PullCase{PullPoint::BeforeStart, false},
                      PullCase{PullPoint::WhileStarting, false}, PullCase{PullPoint::MidStream, false},
                      PullCase{PullPoint::MidSend, false}, PullCase{PullPoint::AfterStop, false}),
    [](const auto& info)
    {
        // GoogleTest accepts letters, digits and underscores in a parameter name, so dashes are
        // replaced. The suffix keeps the two cases of one pull point apart, since names must be
        // unique.
        std::string name = PullPointName(info.param.point);
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name + (info.param.deterministic ? "_OneProcessor" : "_TwoProcessors");
    });

TEST(SoakCycleReplay, OneProcessorWithTheClientsBetweenClockStepsRunsTheSameTwice)
{
    // A cycle that streams: its traffic is the run's fingerprint.
    uint64_t seed = 0;
    // Zero stands for "nothing found yet", so the loop runs on until a matching plan has a nonzero
    // seed.
    for (uint64_t i = 0; !seed; ++i)
    {
        const CyclePlan p = PlanCycle(CycleSeed(9, i));
        if (p.pull == PullPoint::MidStream && p.streamMs > 220)
            seed = p.seed;
    }
    const CycleResult first = RunCycle(PlanCycle(seed), DeterministicOptions());
    const CycleResult second = RunCycle(PlanCycle(seed), DeterministicOptions());
    ASSERT_TRUE(first.Ok());
    ASSERT_TRUE(second.Ok());
    // Without this, two runs that streamed nothing would agree at 0 and the comparison would prove
    // nothing.
    EXPECT_GT(first.halves, 0u);
    EXPECT_EQ(first.halves, second.halves);
    EXPECT_EQ(first.midiWrites, second.midiWrites);
    EXPECT_EQ(first.midiBytesRead, second.midiBytesRead);
}
} // namespace
