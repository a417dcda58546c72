// The steps of the demo program, each a small tour of one part of the simulated machine.
#pragma once

#include "Platform/Kernel/KernelMachine.h"

#include <filesystem>
#include <string>
#include <vector>

namespace demo
{
// What the command line chose for every tour.
struct TourSetup
{
    bool verbose = false;
    // Two unless told otherwise, so that DPCs run side by side as on a real machine.
    unsigned processors = 2;
    // This run's own folder, apart from any other run's: the PNGs and files the tours write, and
    // the panel's settings in every tour but the live one.
    std::filesystem::path folder;

    platform::MachineOptions Machine(platform::ClockMode clock = platform::ClockMode::Manual) const
    {
        platform::MachineOptions options;
        options.clock = clock;
        options.processors = processors;
        return options;
    }
};

// What went wrong in the tour now running, printed as a line of the tour's; the demo names the
// tour and ends with a non-zero code.
[[gnu::format(printf, 1, 2)]] void Fail(const char* format, ...);
// What failed since the last call, in order.
std::vector<std::string> TakeFailures();

// Boots the kernel stand-in, runs a 1 ms periodic timer and a 750 ms work-item timer for a
// moment of virtual time, and prints what ran when and at which IRQL.
void KernelTour(const TourSetup& setup);
// Loads the driver, plugs a virtual VANTOR 8, lists the filters it publishes and unplugs it.
void DriverTour(const TourSetup& setup);
// A 32-bit ASIO-style client opens the control filter and reads the device; then, with the
// device's outputs cabled to its inputs, it streams at 64, 256 and 1024 frames and prints the
// round trip it measures beside the latencies the driver reports, and the time to its first half.
void AsioTour(const TourSetup& setup);
// The real-time machine's CPU idle; then a 64-bit ASIO-style host streams a tone through the
// engine in real time for a few seconds.
void EngineToneTour(const TourSetup& setup);
// A Windows-style audio client plays a tone through the render pin of outputs 1/2 and records the
// device's signal through the capture pin, in virtual time.
void PinsTour(const TourSetup& setup);
// Paints a panel scene of skinned parts and labels with the GDI+ and then the OpenGL renderer, each
// into a headless window, and writes each window's pixels to a PNG, whose path it prints.
void PanelPaintTour(const TourSetup& setup);
// Opens the panel's window (on the X display when one is set, else headless) with a tree of plain
// controls, paints it through the GDI+ renderer and writes the window's pixels to a PNG, whose path
// it prints.
void WindowTour(const TourSetup& setup);
// One headless window of the framework's controls, driven by scripted input and value changes;
// after each step it writes the window's pixels to a PNG and prints what it did and the path.
void GalleryTour(const TourSetup& setup);
// Loads the panel's application descriptor from the program's resources into the skin model and
// prints what it holds.
void SkinTour(const TourSetup& setup);

// The device-control model connects a VANTOR 8 through the client library, shows its view of the
// device's parameters, posts one buffer-size change and shows it arrive at the driver and come back.
void ModelTour(const TourSetup& setup);

// The machine paced by the wall clock with the driver, a VANTOR 8 and an ASIO host streaming; the
// panel program runs from its entry (on the X display when there is one), and a script shows the
// device, changes the buffer size with a click on the panel and the sample rate as its view asks,
// reads both back from the driver, reports what the host was told and ends the program, writing a
// PNG per step.
void ProgramTour(const TourSetup& setup);
// The panel program with the skin editor: the application editor opened on request, a label of the
// main window edited through its control edit dialog, the string tables exported, nothing saved.
void EditorTour(const TourSetup& setup);
// The whole product for a person to use by hand: the machine paced by the wall clock with the
// driver, a VANTOR 8 and an ASIO host streaming, and the panel program in a window of its own on the
// X display until its user closes it.
void LiveTour(const TourSetup& setup);
} // namespace demo
