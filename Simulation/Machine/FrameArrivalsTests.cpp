/*
 * Builds synthetic records from short runs of frame numbers and checks the tally CountArrivals
 * makes of them. Each table row gives the runs, how many frames the host wrote and the result
 * expected; one loop encodes the row, counts it and compares the counters field by field.
 */
#include "Simulation/Machine/FrameArrivals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr std::size_t kChannels = 4;
constexpr std::size_t kNumberChannel = 2;

// A record of the frames the device took, by the number each carries (0: silence).
struct Stretch
{
    uint32_t from;
    uint32_t count;
};

std::vector<uint8_t> Record(const std::vector<Stretch>& stretches)
{
    std::vector<uint8_t> bytes;
    for (const Stretch& s : stretches)
        for (uint32_t i = 0; i < s.count; ++i)
        {
            // A run from 0 stays silent throughout; otherwise the number rises by one per frame,
            // so {117, 84} carries 117 to 200, which are frames 116 to 199.
            const uint32_t number = s.from == 0 ? 0 : s.from + i;
            for (std::size_t c = 0; c < kChannels; ++c)
            {
                // The other channels are never zero, so a count that read the wrong one would find
                // the foreign number 1193046 instead of silence.
                const uint32_t sample = c == kNumberChannel ? number : 0x123456;
                bytes.push_back(static_cast<uint8_t>(sample));
                bytes.push_back(static_cast<uint8_t>(sample >> 8));
                bytes.push_back(static_cast<uint8_t>(sample >> 16));
            }
        }
    return bytes;
}

TEST(FrameArrivals, EveryFrameTheHostWroteIsCountedWhereverTheStreamBreaks)
{
    const struct
    {
        const char* name;
        std::vector<Stretch> record;
        uint64_t written;
        // Fields a row leaves out keep their defaults, 0 or -1. In the half played twice, 50 + 60
        // frames are taken, numbers 41 to 50 come twice, and the step from 50 to 41 is the one
        // back step.
        demo::FrameArrivals expected;
    } cases[] = {
        {"whole, with the start's and the stop's silence", {{0, 5}, {1, 100}, {0, 7}}, 100,
         {.taken = 100, .first = 0, .last = 99}},
        // The device took the first third and then only silence: the stream died, and the frames
        // the host wrote after it never arrived. Stopping at the first zero would call it whole.
        {"cut short", {{1, 41472}, {0, 82846}}, 124318, {.taken = 41472, .first = 0, .last = 41471}},
        {"a dropout filled with silence", {{1, 100}, {0, 16}, {117, 84}}, 200,
         {.taken = 184, .first = 0, .last = 199, .missing = 16, .gaps = 1, .silent = 16}},
        {"a half played twice", {{1, 50}, {41, 60}}, 100,
         {.taken = 110, .first = 0, .last = 99, .repeated = 10, .backSteps = 1}},
        {"a stretch skipped", {{1, 10}, {21, 10}, {41, 10}}, 60,
         {.taken = 30, .first = 0, .last = 49, .missing = 20, .gaps = 2}},
        {"a number the host never wrote", {{1, 10}, {500, 1}}, 10, {.taken = 10, .first = 0, .last = 9, .foreign = 1}},
        {"nothing of the host's", {{0, 30}}, 10, {}},
    };
    for (const auto& c : cases)
    {
        // Puts the row's name into the message of a failed check.
        SCOPED_TRACE(c.name);
        const demo::FrameArrivals got = demo::CountArrivals(Record(c.record), kChannels, kNumberChannel, c.written);
        EXPECT_EQ(got.taken, c.expected.taken);
        EXPECT_EQ(got.first, c.expected.first);
        EXPECT_EQ(got.last, c.expected.last);
        EXPECT_EQ(got.missing, c.expected.missing);
        EXPECT_EQ(got.gaps, c.expected.gaps);
        EXPECT_EQ(got.repeated, c.expected.repeated);
        EXPECT_EQ(got.backSteps, c.expected.backSteps);
        EXPECT_EQ(got.silent, c.expected.silent);
        EXPECT_EQ(got.foreign, c.expected.foreign);
    }
}
} // namespace
