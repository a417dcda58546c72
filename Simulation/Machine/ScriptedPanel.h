// The panel program run from its own entry with a tour's script on it: on the X display when there
// is one (else headless), the script taking its next step on an idle pass once that step's
// condition holds. Each tour brings its own steps; the running, the waiting, the display and the
// PNGs are here.
#pragma once

#include "Device/Panel/Panel/Application/Application.h"
#include "Platform/Window/X11/X11BackEnd.h"
#include "Simulation/Machine/Demos.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace demo
{
// The machine of the tours that run the panel: paced by the wall clock, the package and the client
// library installed (Asiolink too when asked), the driver loaded and a VANTOR 8 plugged while the
// tour runs, all taken down after it. What fails on the way is printed and the tour left out.
void WithPluggedVantor8(const TourSetup& setup, bool withAsiolink,
                        const std::function<void(sim::VantorMachine&, sim::PluggedDevice&)>& tour);

// How one tour's script runs and reports itself.
struct ScriptStyle
{
    // Where the PNGs go: the run's own folder.
    std::filesystem::path folder;
    // The start of every PNG's file name, before the step's number and the shot's name.
    const char* shotPrefix = "";
    // The program's instance scope, before the process id that keeps runs apart.
    std::u16string instanceScope;
    // Each step's name printed as the step begins.
    bool namesSteps = false;
    // The failure when the program outlives its last step by the patience; the program is then
    // asked to exit. Null leaves the program to end on its own.
    const char* overdueNote = nullptr;
};

class ScriptedPanel
{
public:
    using Clock = std::chrono::steady_clock;

    struct Step
    {
        const char* name;
        std::function<bool(QV::LApplication&)> ready;
        std::function<void(QV::LApplication&)> act;
    };

    // Opens the X display when one is wanted, and says so when it cannot.
    explicit ScriptedPanel(ScriptStyle style);
    ~ScriptedPanel();
    ScriptedPanel(const ScriptedPanel&) = delete;
    ScriptedPanel& operator=(const ScriptedPanel&) = delete;

    // Runs the panel program from its entry until it ends, the steps on its idle passes, and prints
    // how it ended: a step that never came due, or an exit code other than 0, fails the tour.
    void Run(std::vector<Step> steps);

    // Null when the panel runs headless.
    window::X11BackEnd* Display() const { return mDisplay; }
    // The panel's main window, once its loop runs.
    HWND MainWindow() const { return mWindow; }
    // Since when the step now due has waited.
    Clock::time_point Since() const { return mSince; }

    // The window's pixels to the next numbered PNG; its path printed.
    void Shoot(HWND shown, const char* what);
    // The same once the next step is due, before its name is printed: a window opened in this
    // step has painted by then, and its picture still goes with this step.
    void ShootBeforeNextStep(HWND shown, const char* what);
    // Another window of the panel's onto the X display, beside the main window.
    void Show(HWND shown);
    void HideAll();

    // What the panel's application calls: on every idle pass, and as its loop begins.
    void OnIdle(QV::LApplication& application);
    void BeforeMainLoop(QV::LApplication& application);

private:
    void TakeStep(QV::LApplication& application);

    ScriptStyle mStyle;
    std::unique_ptr<window::X11BackEnd> mOpened;
    // The display the panel shows on: none when it could not be opened or the main window would
    // not go onto it.
    window::X11BackEnd* mDisplay = nullptr;
    HWND mWindow = nullptr;
    std::vector<HWND> mShown;
    std::vector<std::pair<HWND, const char*>> mShotsDue;
    std::vector<Step> mSteps;
    std::size_t mNext = 0;
    std::size_t mShots = 0;
    Clock::time_point mSince = Clock::now();
    bool mFailed = false;
    bool mActing = false;
    bool mAskedToExit = false;
};
} // namespace demo
