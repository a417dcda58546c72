// The demo: the package's parts at work on the simulated machine, one tour after another, or the
// tours named on the command line.
#include "Simulation/Machine/Demos.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Device/Streaming/Usb/Descriptors/USBAudioDescriptorParser.h"
#include "Platform/Win32/Debug.h"
#include "Platform/Win32/Folders.h"
#include "Simulation/Machine/UsbDemo.h"
#include "Simulation/Vantor8/Vantor8Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

namespace
{
// The VANTOR 8's strings, handed over as the USB transport hands them: a pool block holding the
// descriptor and one zero unit.
class DescriptorSetStrings : public IUsbStringSource
{
public:
    explicit DescriptorSetStrings(const vantor8::DescriptorSet& set) : mSet(set) {}

    PVOID ReadStringDescriptor(UCHAR index, ULONG* bytes) override
    {
        const vantor8::Bytes d = mSet.StringDescriptorAt(index);
        if (d.empty())
            return nullptr;
        auto* block =
            static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, d.size() + 2, PoolTag("MUSB")));
        if (!block)
            return nullptr;
        std::memcpy(block, d.data(), d.size());
        block[d.size()] = block[d.size() + 1] = 0;
        *bytes = static_cast<ULONG>(d.size() + 2);
        return block;
    }

private:
    const vantor8::DescriptorSet& mSet;
};

// Parses the VANTOR 8's descriptors, builds its configurations as the device profile does at
// start (naming mode 2, spy ports on) and, when asked, prints the parser's and configurations'
// debugger dump.
void DescriptorTour(const demo::TourSetup& setup)
{
    using platform::Machine;
    std::printf("== descriptor parser: the VANTOR 8's functions and stream configurations\n");
    Machine::Boot(setup.Machine());
    {
        const vantor8::DescriptorSet set = vantor8::Vantor8Descriptors();
        DescriptorSetStrings strings(set);
        auto* parser = new USBAudioDescriptorParser();
        if (!parser)
        {
            Machine::Shutdown();
            return;
        }
        Machine::ClearDebugOutput();
        parser->Initialize(set.device.data(), static_cast<ULONG>(set.device.size()), set.configuration.data(),
                           static_cast<ULONG>(set.configuration.size()), &strings, 2, true, 0, nullptr);
        parser->SelectConfiguration(0);
        std::printf("  %u audio function(s), %u audio and %u MIDI configuration(s), audio class %u\n",
                    parser->GetAudioControlCount(), parser->GetConfigurationCount(kAudioConfiguration),
                    parser->GetConfigurationCount(kMidiConfiguration),
                    parser->GetAudioClassVersionOfKind(kAudioConfiguration));
        const StreamingInterfaces s = parser->GetStreamingInterfaces(0, 0);
        std::printf(
            "  render interface %d alternate %u, capture interface %d alternate %u, %u-bit samples\n\n",
            s.renderInterface, s.renderAlternate, s.captureInterface, s.captureAlternate,
            parser->GetSampleBitDepth(0));
        if (setup.verbose)
        {
            parser->Dump();
            std::fputs(Machine::DebugOutput().c_str(), stdout);
        }
        else
            std::printf("  (--verbose prints the parser's dump of every descriptor and configuration)\n");
        delete parser;
    }
    Machine::Shutdown();
    std::printf("\n");
}

constexpr unsigned kMostProcessors = 64;

struct Tour
{
    const char* name;
    const char* what;
    void (*run)(const demo::TourSetup& setup);
    // Runs only when named: it waits for its user.
    bool onlyWhenNamed = false;
    // The panel keeps its settings in the user's own data folder, not in the run's.
    bool usersSettings = false;
};

const Tour kTours[] = {
    {"kernel", "timers and work items of the kernel stand-in in virtual time", demo::KernelTour},
    {"descriptors", "the driver's parse of the VANTOR 8's descriptors (the dump with --verbose)", DescriptorTour},
    {"usb", "the virtual VANTOR 8 enumerated on the USB stand-in in real time", demo::UsbTour},
    {"driver", "the driver loaded, the filters it publishes, a clean unplug", demo::DriverTour},
    {"asio", "an ASIO-style host: reported latencies beside the round trip measured through a cable",
     demo::AsioTour},
    {"tone", "a tone through the engine in real time, with the idle and the streaming machine's CPU",
     demo::EngineToneTour},
    {"pins", "a Windows-style audio client: a tone through the render pin, the device's signal recorded",
     demo::PinsTour},
    {"panel", "a panel scene painted by the GDI+ and the OpenGL renderer into windows, written to PNGs",
     demo::PanelPaintTour},
    {"window", "the panel's window of plain controls, on X11 when a display is set, written to a PNG",
     demo::WindowTour},
    {"gallery", "the framework's controls in one window, driven step by step, a PNG per step",
     demo::GalleryTour},
    {"skin", "the panel's application descriptor loaded from the program's resources, with its counts",
     demo::SkinTour},
    {"model", "the device-control model's view of the device and one round trip of a parameter write",
     demo::ModelTour},
    {"program", "the panel program with the driver and an ASIO host: buffer size and rate changed, a PNG per step",
     demo::ProgramTour},
    {"editor", "the skin editor in the running panel: a label edited through it, the strings exported, a PNG per step",
     demo::EditorTour},
    {"live", "the whole product to use by hand: the panel program in a window with the driver and an ASIO host "
             "streaming, until the window is closed (only when named)",
     demo::LiveTour, true, true},
};

// Named as people start it: scripts/demo builds the program and hands it its arguments.
void Usage()
{
    std::printf("usage: scripts/demo [--verbose] [--processors N] [tour...]\n\nRuns the named tours in this order, or "
                "all of them but the last, on a machine of N processors (2 unless told otherwise); ends with 1 "
                "when a tour failed:\n");
    for (const Tour& t : kTours)
        std::printf("  %-12s %s\n", t.name, t.what);
}
} // namespace

int main(int argc, char** argv)
{
    demo::TourSetup setup;
    std::vector<std::string> chosen;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            Usage();
            return 0;
        }
        if (arg == "--verbose" || arg == "-v")
        {
            setup.verbose = true;
            continue;
        }
        if (arg == "--processors")
        {
            const unsigned long n = i + 1 < argc ? std::strtoul(argv[++i], nullptr, 10) : 0;
            // The machine has as many DPC threads: a bound keeps a typing slip from starting thousands.
            if (n < 1 || n > kMostProcessors)
            {
                std::fprintf(stderr, "--processors takes 1 to %u\n\n", kMostProcessors);
                Usage();
                return 2;
            }
            setup.processors = static_cast<unsigned>(n);
            continue;
        }
        bool known = false;
        for (const Tour& t : kTours)
            known = known || arg == t.name;
        if (!known)
        {
            std::fprintf(stderr, "no tour \"%s\"\n\n", arg.c_str());
            Usage();
            return 2;
        }
        chosen.push_back(arg);
    }
    // Each line as it is written, also into a pipe: the tours run for minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // What the programs write to the debugger joins the demo's own lines in order, each line whole:
    // through another stream it would land wherever that stream's buffer happened to end.
    win32::SetDebugOutputSink([](const std::string& text) { std::fputs(text.c_str(), stdout); });
    // Two runs at once must not write over each other's files.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor_demo_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        std::fprintf(stderr, "the run's folder could not be made in %s: %s\n",
                     std::filesystem::temp_directory_path().string().c_str(), std::strerror(errno));
        return 1;
    }
    setup.folder = pattern;
    std::printf("VANTOR 8 driver package on the simulated machine, %u processor(s); this run's files go in %s\n\n",
                setup.processors, setup.folder.string().c_str());
    const std::u16string ownData = (setup.folder / "data").u16string();
    std::vector<std::string> failed;
    for (const Tour& t : kTours)
        if ((chosen.empty() && !t.onlyWhenNamed) || std::find(chosen.begin(), chosen.end(), t.name) != chosen.end())
        {
            // Empty gives the user's own folder back.
            win32::SetUserDataHome(t.usersSettings ? std::u16string() : ownData);
            demo::TakeFailures();
            t.run(setup);
            for (const std::string& what : demo::TakeFailures())
                failed.push_back(std::string(t.name) + ": " + what);
        }
    if (failed.empty())
        return 0;
    std::printf("%zu failure(s):\n", failed.size());
    for (const std::string& what : failed)
        std::printf("  %s\n", what.c_str());
    return 1;
}
