// The levels that direct monitoring sends for the host's gain and pan.
#pragma once

#include "Platform/Asio/Asio.h"

namespace asiolink
{
// The level written for silence, and the lowest level ever written.
constexpr double kMonitorFloorDb = -200.0;

struct MonitorLevelPair
{
    double leftDb;
    double rightDb;
};

// Gain 0x20000000 is 0 dB and pan 0 all left, 0x7fffffff all right, on a constant-power law.
// Monitoring that is not on (state other than ASIOTrue) is the floor on both sides. Gain and pan
// outside 0..0x7fffffff are taken at the nearer end, and no side falls below the floor.
MonitorLevelPair MonitorLevelsFor(LONG gain, LONG pan, ASIOBool state);
} // namespace asiolink
