// The panel program from its entry to its first painted idle pass, headless, on a booted machine
// with the driver loaded and a VANTOR 8 plugged: GDI+, the descriptor from the resources, the
// built-in strings, the control classes, the device-control engine through the client library,
// the main window and its first frame. The goal is well under a second.
#include "Device/Panel/Panel/Application/Application.h"
#include "Device/ZEDidivuriv/Application/Program/FrameworkProgram.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Window/Instances.h"
#include "bench/MachineRig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace
{
using namespace QV;
using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point>& FirstPass()
{
    static std::optional<Clock::time_point> when;
    return when;
}

// The panel's application, which ends itself after its first idle pass.
class FirstPassApplication : public LApplication
{
public:
    using LApplication::LApplication;

    bool OnIdle(bool firstPass) override
    {
        const bool more = LApplication::OnIdle(firstPass);
        if (!FirstPass())
        {
            FirstPass() = Clock::now();
            LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(u"NID_APP_EXIT_REQ"));
        }
        return more;
    }
};

void BM_StartToFirstPaintedIdlePass(benchmark::State& state)
{
    bench::MachineRig rig(platform::ClockMode::AutoAdvance);
    sim::InstallClientLibrary(VELNOR_LIBRARY);
    const auto root = std::filesystem::temp_directory_path() / ("panel-startup-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    win32::SetMachineRoot(root.u16string());
    window::SetCommandLineText(u"\"/opt/vantor/Panel\"");
    int run = 0;
    for (auto _ : state)
    {
        // Every run is a first copy of the program.
        const std::string scope = "panel-startup-" + std::to_string(getpid()) + "-" + std::to_string(run++);
        window::SetInstanceScope(std::u16string(scope.begin(), scope.end()));
        FirstPass().reset();
        MFCFrameworkApp<FirstPassApplication> program(u"Panel");
        const auto start = Clock::now();
        const int code = MFCFrameworkWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), 1);
        if (code != ProgramEndedNormally || !FirstPass())
        {
            state.SkipWithError("the panel did not reach its first idle pass (its main control could not be made)");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*FirstPass() - start).count());
    }
    win32::SetMachineRoot(u"");
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_StartToFirstPaintedIdlePass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
