// The switches of the simulated client library, for tests and demos that load it: each makes
// the library misbehave the way a real one can. They take effect at the next call.
#pragma once

#include <cstdint>

namespace velnor_sim
{
struct Faults
{
    bool deviceAbsent = false;        // the device-information record says "not present"
    bool linkDropped = false;         // connections report themselves broken
    int32_t failConnects = 0;         // this many next connects fail
    uint32_t interfaceVersion = 1;    // what the interface-version parameter reads
    bool refuseWrites = false;        // every parameter write is refused
    uint32_t callDelayMilliseconds = 0; // each export takes this long before it answers
    uint32_t burst = 1;               // every list is delivered this many times
};

void SetFaults(const Faults& faults);
Faults GetFaults();
// Callbacks delivered since the library was loaded or last released.
uint64_t DeliveredCallbacks();
// Whether every open connection's thread has read the driver's values since its last write.
bool WritesRead();
} // namespace velnor_sim
