// The steps of the demo program, each a small tour of one part of the simulated machine.
#pragma once

namespace demo
{
// Boots the kernel stand-in, runs a 1 ms periodic timer and a 750 ms work-item timer for a
// moment of virtual time, and prints what ran when and at which IRQL.
void KernelTour();
// Loads the driver, plugs a virtual VANTOR 8, lists the filters it publishes and unplugs it.
void DriverTour();
// A 32-bit ASIO-style client opens the control filter and reads the device; then, with the
// device's outputs cabled to its inputs, it streams at 64, 256 and 1024 frames and prints the
// round trip it measures beside the latencies the driver reports, and the time to its first half.
void AsioTour();
// The real-time machine's CPU idle; then a 64-bit ASIO-style host streams a tone through the
// engine in real time for a few seconds.
void EngineToneTour();
// A Windows-style audio client plays a tone through the render pin of outputs 1/2 and records the
// device's signal through the capture pin, in virtual time.
void PinsTour();
// Paints a panel scene of skinned parts and labels with the GDI+ and then the OpenGL renderer, each
// into a headless window, and writes each window's pixels to a PNG, whose path it prints.
void PanelPaintTour();
// Opens the panel's window (on the X display when one is set, else headless) with a tree of plain
// controls, paints it through the GDI+ renderer and writes the window's pixels to a PNG, whose path
// it prints.
void WindowTour();
// Loads the panel's application descriptor from the program's resources into the skin model and
// prints what it holds.
void SkinTour();

// The device-control model connects a VANTOR 8 through the client library, shows its view of the
// device's parameters, posts one buffer-size change and shows it arrive at the driver and come back.
void ModelTour();
} // namespace demo
