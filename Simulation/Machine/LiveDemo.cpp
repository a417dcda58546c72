// The whole product for a person to use: the machine paced by the wall clock with the driver, a
// VANTOR 8 and an ASIO host streaming, and the panel program in a window of its own until its user
// closes it.
#include "Device/Panel/Panel/Application/Application.h"
#include "Device/ZEDidivuriv/Application/Program/FrameworkProgram.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Window/Instances.h"
#include "Platform/Window/ProgramStart.h"
#include "Platform/Window/X11/ProgramDesktop.h"
#include "Simulation/AsioHost/AsioHost.h"
#include "Simulation/Machine/Demos.h"
#include "Simulation/Machine/ScriptedPanel.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

namespace
{
constexpr ULONG kLiveFrames = 256;
// Counts sleeps of 1 ms each, so the real wait can be somewhat longer than three seconds.
constexpr int kLoadPatienceMs = 3000;

std::string Place(LONG kind)
{
    // An empty place means no settings file path could be formed; the text then says so instead of
    // showing a blank.
    const QV::WideString place = QV::LApplication::SettingsFilePlace(kind);
    return place.IsEmpty() ? std::string("(nowhere: there is no data folder)") : win32::HostName(place.GetBuffer());
}
} // namespace

namespace demo
{
void LiveTour(const TourSetup& setup)
{
    std::printf("== live: the panel program with the driver, a VANTOR 8 and an ASIO host streaming, until "
                "its window is closed\n");
    WithPluggedVantor8(setup, true, [](sim::VantorMachine& machine, sim::PluggedDevice&) {
        machine.Function(0).SetOutRecordLimit(0);
        machine.Function(0).SetLoopback(0, 0u);
        platform::Process process(platform::Bitness::Bits64);
        sim::AsioHost host(process);
        // Both flags are shared with the ASIO thread by reference, so that thread must be joined
        // before they go out of scope.
        std::atomic<bool> loaded{false};
        std::atomic<bool> stop{false};
        std::thread asio([&] {
            // On failure the thread ends with loaded still false, and the wait below runs to its
            // full length before the tour carries on without streaming.
            if (FAILED(host.Load()))
                return;
            loaded = true;
            // Each line as the host hears it, so that a click on the panel shows it reached the host.
            host.RunLoopback(kLiveFrames, INFINITE, &stop, [](const sim::HostNews& news) {
                std::printf("  %s\n", sim::DescribeHostNews(news).c_str());
                std::fflush(stdout);
            });
        });
        for (int ms = 0; ms < kLoadPatienceMs && !loaded; ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::printf("  the ASIO host %s Asiolink through COM and streams at %u frames\n",
                    loaded ? "loaded" : "could not load", kLiveFrames);
        // The strings returned by Place are temporaries that live until the end of this statement,
        // long enough for printf to read them.
        std::printf("  the panel's settings, the user's own: %s and %s\n", Place(QV::MachineSettingsFile).c_str(),
                    Place(QV::UserSettingsFile).c_str());
        {
            const window::ProgramDesktop desktop;
            std::printf("  the panel runs %s; %s\n", desktop.Description().c_str(),
                        desktop.IsShown() ? "close its window to end the demo" : "Ctrl+C ends it");
            // The next steps block until the panel ends, so buffered lines are pushed out first;
            // otherwise they could stay unseen when output goes to a pipe.
            std::fflush(stdout);
            QV::MFCFrameworkApp<QV::LApplication> program(u"Panel");
            const std::string pid = std::to_string(getpid());
            // The process id gives each running demo a scope of its own; process 4321 gets
            // "live-4321". The id is all ASCII digits, so copying it char by char into UTF-16 is
            // correct.
            window::SetInstanceScope(u"live-" + std::u16string(pid.begin(), pid.end()));
            // Must come before the call below, which reads the command line back through
            // GetCommandLineW.
            window::SetCommandLineText(u"\"/opt/vantor/Panel\"");
            const int code =
                QV::MFCFrameworkWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWNORMAL);
            std::printf("  the panel ended with exit code %d\n", code);
        }
        // RunLoopback was given INFINITE as its duration, so this flag is what tells it to finish.
        // The join must follow, because destroying a joinable std::thread terminates the program,
        // and Unload waits until the thread no longer uses the host.
        stop = true;
        asio.join();
        host.Unload();
    });
    std::printf("\n");
}
} // namespace demo
