// The demo's USB tour.
#pragma once

#include "Simulation/Machine/Demos.h"

namespace demo
{
// Plugs the virtual VANTOR 8 into the USB stand-in on a machine running in real time, enumerates
// it as a driver would (descriptors, strings, configuration, bus interface, clock range), prints
// what it found, then streams its IN endpoint for a quarter of a second and reports the rate.
void UsbTour(const TourSetup& setup);
} // namespace demo
