/*
 * Reads the frame numbers back out of a recorded byte stream and tallies them in two passes. The
 * first walks the record in order and sorts each frame into silence, foreign number or arrival;
 * the second walks the arrival counts from first to last to find what is missing or repeated.
 */
#include "Simulation/Machine/FrameArrivals.h"

#include <algorithm>

namespace demo
{
uint32_t RecordedBits(const std::vector<uint8_t>& bytes, std::size_t channels, std::size_t frame, std::size_t channel)
{
    const uint8_t* p = bytes.data() + (frame * channels + channel) * 3;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

FrameArrivals CountArrivals(const std::vector<uint8_t>& bytes, std::size_t channels, std::size_t numberChannel,
                            uint64_t written)
{
    FrameArrivals result;
    if (channels == 0 || numberChannel >= channels)
        return result;
    std::vector<uint32_t> arrivals(static_cast<std::size_t>(written), 0);
    // Whole frames only: the division drops a partial frame at the end.
    const std::size_t frames = bytes.size() / (3 * channels);
    // Added to silent only when another of the host's frames follows, so silence at the end of the
    // record is left out.
    uint64_t pendingSilence = 0;
    int64_t previous = -1;
    for (std::size_t f = 0; f < frames; ++f)
    {
        const uint32_t number = RecordedBits(bytes, channels, f, numberChannel);
        if (number == 0)
        {
            // Silence counts once the host's frames have begun and more of them follow.
            pendingSilence += result.first >= 0 ? 1 : 0;
            continue;
        }
        const int64_t n = static_cast<int64_t>(number) - 1;
        if (n >= static_cast<int64_t>(written))
        {
            ++result.foreign;
            continue;
        }
        result.first = result.first < 0 ? n : std::min(result.first, n);
        result.last = std::max(result.last, n);
        result.silent += pendingSilence;
        pendingSilence = 0;
        result.backSteps += previous >= 0 && n <= previous ? 1 : 0;
        previous = n;
        ++result.taken;
        ++arrivals[static_cast<std::size_t>(n)];
    }
    // The frame at first did arrive, so n - 1 is not evaluated there, even at 0. With no arrivals
    // last is -1 and the loop does not run.
    for (int64_t n = std::max<int64_t>(result.first, 0); n <= result.last; ++n)
    {
        const uint32_t times = arrivals[static_cast<std::size_t>(n)];
        result.missing += times == 0 ? 1 : 0;
        result.gaps += times == 0 && arrivals[static_cast<std::size_t>(n - 1)] != 0 ? 1 : 0;
        result.repeated += times > 1 ? times - 1 : 0;
    }
    return result;
}
} // namespace demo
