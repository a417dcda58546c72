/*
 * Runs controlPanel through a series of steps on one driver object, with a fake registry and a
 * fake desktop that records window lookups, started programs and windows brought forward. Each
 * step changes the world a little, makes one call and checks the answer together with those
 * records. The steps depend on one another, because registry values add up and the path, once
 * found, is kept.
 */
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using namespace asiolink;
using namespace asiolink::test;

constexpr char kPanelClass[] = "{cbd765d0-3e45-4fce-807f-207e980055d5}_ControlPanel";
constexpr char kFolder[] = "C:\\Program Files\\Quenmark\\VANTOR 8";
constexpr char kProgram[] = "VANTOR 8 Control Panel.exe";

// The panel's path is kept for the module once found, so the whole story runs in one test, in
// order: what is refused first, then what is found and kept.
struct PanelStep
{
    const char* name;
    // Changes the world before the call; what earlier steps set stays in force.
    std::function<void(FakeWorld&)> arrange;
    ASIOError answer;
    std::string started; // empty: nothing started
    bool broughtForward;
};

TEST(ControlPanel, IsBroughtForwardByItsWindowClassOrStartedByItsFullPathAlone)
{
    const HWND panelWindow = reinterpret_cast<HWND>(0x1234);
    const std::string full = std::string(kFolder) + "\\" + kProgram;
    // The first four steps fail to find a path, and a failed one-time initialisation is tried
    // again on the next call, so the later steps can still succeed. From the fifth step on the
    // path is fixed: "Other.exe" in the registry no longer has any effect.
    const PanelStep steps[] = {
        {"no values: not present", [](FakeWorld&) {}, ASE_NotPresent, "", false},
        {"the folder alone: not present",
         [](FakeWorld& w) { w.registry.SetText(true, kPackageKey, "SoftwarePath", kFolder); }, ASE_NotPresent, "",
         false},
        {"the program only in the other view: not present",
         [](FakeWorld& w) { w.registry.SetText(false, kPackageKey, "ControlPanelApp", kProgram); },
         ASE_NotPresent, "", false},
        {"folder and program too long together: not present",
         [](FakeWorld& w) { w.registry.SetText(true, kPackageKey, "ControlPanelApp", std::string(240, 'p')); },
         ASE_NotPresent, "", false},
        {"a program that does not start is reported",
         [](FakeWorld& w) {
             // Replaces the overlong name of the step before. The path is found and kept here,
             // although the program then fails to start.
             w.registry.SetText(true, kPackageKey, "ControlPanelApp", kProgram);
             w.desktop.startWorks = false;
         },
         ASE_NotPresent, full, false},
        {"started by its full path, spaces and all", [](FakeWorld& w) { w.desktop.startWorks = true; }, ASE_OK,
         full, false},
        {"the path found is kept",
         [](FakeWorld& w) { w.registry.SetText(true, kPackageKey, "ControlPanelApp", "Other.exe"); }, ASE_OK,
         full, false},
        {"a panel already open is brought forward and nothing started",
         [&](FakeWorld& w) { w.desktop.windows.push_back({kPanelClass, panelWindow}); }, ASE_OK, "", true},
    };

    // Start as a fresh load of the module does, before any path was found.
    ResetAsiolinkCachesForTests();
    // Declared before the object that uses it, and so still alive when that object is released at
    // the end.
    FakeWorld world;
    world.Add(1);
    BrevikASIO* asio = new BrevikASIO(nullptr, world.Env());
    // The reference that the release at the end of the test gives back.
    asio->NonDelegatingAddRef();
    for (const PanelStep& step : steps)
    {
        step.arrange(world);
        // The records are emptied for each step, so that they show this one call only.
        world.desktop.started.clear();
        world.desktop.broughtForward.clear();
        world.desktop.lookups.clear();

        EXPECT_EQ(asio->controlPanel(), step.answer) << step.name;
        // Exactly one lookup in every step: the open window is looked for first, even when the
        // path is already known.
        EXPECT_EQ(world.desktop.lookups, std::vector<std::string>{kPanelClass}) << step.name;
        if (step.started.empty())
        {
            EXPECT_TRUE(world.desktop.started.empty()) << step.name;
        }
        else
        {
            EXPECT_EQ(world.desktop.started, std::vector<std::string>{step.started}) << step.name;
        }
        // When a window is open its handle must be the one passed on; in all other steps nothing
        // may be brought forward.
        EXPECT_EQ(world.desktop.broughtForward,
                  step.broughtForward ? std::vector<HWND>{panelWindow} : std::vector<HWND>{})
            << step.name;
    }
    asio->NonDelegatingRelease();
}
} // namespace
