// Which of the frames a host wrote reached the device, and in what order: each frame carries its
// own number plus one on one channel (0 is no frame of the host's), so that a dropped, repeated or
// silent stretch shows wherever it lies in the device's record, not only up to its first zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace demo
{
struct FrameArrivals
{
    // Frames of the host's that reached the device, repeats included.
    uint64_t taken = 0;
    // The lowest and highest frame number that reached it; -1 when none did.
    int64_t first = -1;
    int64_t last = -1;
    // Between first and last: frames that never arrived, the runs they form, arrivals beyond a
    // frame's first, how often the numbers went back, and silent frames among the host's.
    uint64_t missing = 0;
    uint64_t gaps = 0;
    uint64_t repeated = 0;
    uint64_t backSteps = 0;
    uint64_t silent = 0;
    // Numbers the host never wrote.
    uint64_t foreign = 0;

    bool Whole() const { return missing == 0 && repeated == 0 && silent == 0 && foreign == 0; }
};

// The device's record as sent: frames of `channels` 24-bit little-endian samples, the number on
// `numberChannel`; `written` frames were written by the host.
FrameArrivals CountArrivals(const std::vector<uint8_t>& bytes, std::size_t channels, std::size_t numberChannel,
                            uint64_t written);

// The 24-bit sample at a frame and channel of such a record, as its unsigned bits.
uint32_t RecordedBits(const std::vector<uint8_t>& bytes, std::size_t channels, std::size_t frame, std::size_t channel);
} // namespace demo
