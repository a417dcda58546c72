/*
 * Runs the panel program inside this process and works through a list of scripted steps on its
 * idle passes, saving window pixels as numbered PNGs. Run stores the steps and enters the
 * program's entry point; the program object makes an application that calls back into the panel as
 * its main loop begins and on every idle pass. Each idle pass serves the display first and then
 * takes at most one step. Progress lives in the index of the next step and the time since which it
 * has waited, so nothing here blocks while a condition is pending. A separate function boots the
 * simulated machine around a tour and undoes each stage in reverse.
 */
#include "Simulation/Machine/ScriptedPanel.h"

#include "Device/Panel/Panel/UI/DeviceView.h"
#include "Device/ZEDidivuriv/Application/Program/FrameworkProgram.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Platform/Gdiplus/Gdiplus.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/Instances.h"
#include "Platform/Window/ProgramStart.h"
#include "Platform/Window/Window.h"
#include "Simulation/AsioHost/AsioHost.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <unistd.h>

namespace demo
{
namespace
{
using namespace QV;

// Measured from mSince, which restarts as the main loop begins, after each step's action and when
// the script skips ahead, so each wait gets its own eight seconds.
constexpr auto kStepPatience = std::chrono::seconds(8);

bool WritePanelPng(HWND window, const std::string& path)
{
    RECT client{};
    // A window with an empty client area has no pixels to save, and counts as not written.
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return false;
    std::vector<std::uint32_t> pixels = window::ReadFrontBuffer(window);
    GpBitmap* shot = nullptr;
    // The stride is four bytes per pixel, so a client area 640 wide gives 2560. A GDI+ bitmap made
    // from a caller's memory keeps using that memory, so pixels has to live until the image is
    // disposed of. Saving is tried only if the bitmap was made.
    const bool written = GdipCreateBitmapFromScan0(client.right, client.bottom, client.right * 4, PixelFormat32bppARGB,
                                                   reinterpret_cast<BYTE*>(pixels.data()), &shot) == Ok &&
                         gdiplus::SaveBitmapAsPng(shot, path.c_str());
    if (shot != nullptr)
        GdipDisposeImage(shot);
    return written;
}

void PostExitRequest()
{
    LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(u"NID_APP_EXIT_REQ"));
}

// The panel's application with the script's hands on it.
class ScriptedApplication : public LApplication
{
public:
    ScriptedApplication(ScriptedPanel& panel, const RCPtr<LControlFactory>& factory,
                        const RCPtr<LStringTable>& builtinStrings, const WideString& commandLine,
                        const ApplicationHost& host)
        : LApplication(factory, builtinStrings, commandLine, host), mPanel(panel)
    {
    }

    bool OnIdle(bool firstPass) override
    {
        // The application's own idle work goes first, and its answer is returned unchanged, so the
        // script does not alter what the loop is told about further idle work.
        const bool more = LApplication::OnIdle(firstPass);
        mPanel.OnIdle(*this);
        return more;
    }

protected:
    void BeforeMainLoop() override { mPanel.BeforeMainLoop(*this); }

private:
    ScriptedPanel& mPanel;
};

// The panel's program object, which hands the script to the application it makes.
class ScriptedProgram : public MFCFrameworkAppBase
{
public:
    explicit ScriptedProgram(ScriptedPanel& panel) : MFCFrameworkAppBase(u"Panel"), mPanel(panel) {}

protected:
    RCPtr<LApplicationBase> CreateApplication(const WideString& commandLine, const ApplicationHost& host) override
    {
        return RCPtr<LApplicationBase>(
            new ScriptedApplication(mPanel, GetControlFactory(), GetStringTable(), commandLine, host));
    }
    void ParseCommandLine(LApplicationBase& application, const WideString& commandLine) override
    {
        // The cast holds because CreateApplication above makes this very type; changing one means
        // changing the other.
        static_cast<ScriptedApplication&>(application).ParseCommandLine(commandLine);
    }

private:
    ScriptedPanel& mPanel;
};
} // namespace

void WithPluggedVantor8(const TourSetup& setup, bool withAsiolink,
                        const std::function<void(sim::VantorMachine&, sim::PluggedDevice&)>& tour)
{
    using platform::Machine;
    Machine::Boot(setup.Machine(platform::ClockMode::RealTime));
    {
        // The inner scopes end the machine and the device record before the driver is unloaded,
        // and all of that comes before Shutdown. A failed load or plug skips the tour but still
        // reaches the teardown below.
        sim::InstallPackage();
        sim::InstallClientLibrary(VELNOR_LIBRARY);
        if (withAsiolink)
        {
            sim::InstallAsiolink();
            sim::ForgetAsiolinkCaches();
        }
        if (!NT_SUCCESS(sim::LoadDriver()))
            demo::Fail("the driver did not load");
        else
        {
            sim::VantorMachine machine;
            sim::PluggedDevice plugged;
            if (!NT_SUCCESS(machine.PlugVantor8(u"00112233445566778899AABBCCDDEEFF", &plugged)))
                demo::Fail("the VANTOR 8 could not be plugged");
            else
            {
                tour(machine, plugged);
                machine.Unplug(plugged);
            }
        }
        sim::UnloadDriver();
        if (withAsiolink)
            sim::UninstallAsiolink();
    }
    Machine::Shutdown();
}

ScriptedPanel::ScriptedPanel(ScriptStyle style) : mStyle(std::move(style))
{
    if (!window::WantsX11Display())
        return;
    mOpened = std::make_unique<window::X11BackEnd>();
    if (!mOpened->IsOpen())
    {
        std::printf("  the X display could not be opened; the panel runs headless\n");
        mOpened.reset();
    }
    // mOpened owns the back end, while mDisplay says whether it is in use; null there means
    // headless everywhere else in the class.
    mDisplay = mOpened.get();
}

ScriptedPanel::~ScriptedPanel() = default;

void ScriptedPanel::Run(std::vector<Step> steps)
{
    // The step index and the failure flags are not reset here, so one ScriptedPanel serves one
    // run.
    mSteps = std::move(steps);
    // Each run is a program of its own, with its own device-search schedule.
    LDeviceView::RestartSearchSchedule();
    ScriptedProgram program(*this);
    // The whole process id: runs whose ids share a digit would take each other for the running copy.
    const std::string pid = std::to_string(getpid());
    // With the scope "demo-" and process id 4312 this gives "demo-4312"; the digits are ASCII, so
    // widening them one by one is enough.
    window::SetInstanceScope(mStyle.instanceScope + std::u16string(pid.begin(), pid.end()));
    window::SetCommandLineText(u"\"/opt/vantor/Panel\"");
    const int code = MFCFrameworkWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWNORMAL);
    for (const window::RecordedMessageBox& box : window::TakeMessageBoxes())
    {
        std::string text;
        // Each UTF-16 unit outside ASCII becomes one question mark, so a surrogate pair prints as
        // two.
        for (const char16_t c : box.text)
            text += c < 0x80 ? static_cast<char>(c) : '?';
        std::printf("  the panel showed a box: \"%s\"\n", text.c_str());
    }
    // The index alone is not enough: a script that skipped to its last step also ends with mNext
    // at the size, and only mFailed tells it apart.
    const bool whole = mNext >= mSteps.size() && !mFailed;
    if (code != 0 || !whole)
        Fail("the panel ended with exit code %d%s", code, whole ? "" : " before the script's end");
    else
        std::printf("  the panel ended with exit code 0\n");
    if (mOpened && mWindow != nullptr)
        mOpened->Detach(mWindow);
}

void ScriptedPanel::Shoot(HWND shown, const char* what)
{
    char name[128];
    // The number goes up even if no picture gets written, so a gap in the files marks a failed
    // shot. The first shot "started" with the prefix "vantor_program_" becomes
    // vantor_program_01_started.png.
    std::snprintf(name, sizeof name, "%s%02zu_%s.png", mStyle.shotPrefix, ++mShots, what);
    const std::string path = (mStyle.folder / name).string();
    if (shown != nullptr && window::IsWindow(shown) && WritePanelPng(shown, path))
        std::printf("    %s\n", path.c_str());
}

void ScriptedPanel::ShootBeforeNextStep(HWND shown, const char* what)
{
    // Only the pointer to the name is kept, so the text must outlive this step, as a string
    // literal does.
    mShotsDue.emplace_back(shown, what);
}

void ScriptedPanel::Show(HWND shown)
{
    // Only windows that really attached are remembered, so HideAll detaches just those.
    if (mDisplay != nullptr && shown != nullptr && mDisplay->Attach(shown))
        mShown.push_back(shown);
}

void ScriptedPanel::HideAll()
{
    if (mDisplay != nullptr)
        for (HWND shown : mShown)
            mDisplay->Detach(shown);
    mShown.clear();
}

void ScriptedPanel::OnIdle(LApplication& application)
{
    // This comes before the check for a running step, so windows are still served when a step's
    // action pumps the loop.
    if (mDisplay != nullptr)
    {
        mDisplay->ProcessEvents();
        mDisplay->PresentAll();
    }
    TakeStep(application);
}

void ScriptedPanel::BeforeMainLoop(LApplication& application)
{
    const RCPtr<IRootWindow> first = application.GetRootWindow(0);
    mWindow = first ? first->GetWindowHandle() : nullptr;
    // When the main window is refused, the run goes on headless, though mOpened still holds the
    // back end.
    if (mDisplay != nullptr && !mDisplay->Attach(mWindow))
        mDisplay = nullptr;
    // Time spent starting up does not count against the first step.
    mSince = Clock::now();
}

void ScriptedPanel::TakeStep(LApplication& application)
{
    if (mActing)
        return;
    if (mNext >= mSteps.size())
    {
        // All steps are done but the program still runs. The flag keeps the failure and the exit
        // request to a single time, however many idle passes follow.
        if (mStyle.overdueNote != nullptr && !mAskedToExit && Clock::now() - mSince > kStepPatience)
        {
            Fail("%s", mStyle.overdueNote);
            PostExitRequest();
            mAskedToExit = true;
            mFailed = true;
        }
        return;
    }
    Step& step = mSteps[mNext];
    if (!step.ready(application))
    {
        // The condition is tested before the clock, so a step that comes due late still runs if no
        // pass has yet given up on it.
        if (Clock::now() - mSince < kStepPatience)
            return;
        Fail("%s: no answer in time; the script goes to its last step", step.name);
        mFailed = true;
        // The last step ends the program.
        mNext = mSteps.size() - 1;
        mSince = Clock::now();
        return;
    }
    // The list is emptied before the shots are taken, so each is taken once, and what the coming
    // action queues waits for the step after it.
    for (const auto& [shown, what] : std::exchange(mShotsDue, {}))
        Shoot(shown, what);
    if (mStyle.namesSteps)
        std::printf("- %s\n", step.name);
    // Opening a window pumps the loop again; the step must not run a second time inside itself.
    ++mNext;
    mActing = true;
    step.act(application);
    mActing = false;
    // The wait for the next step starts when this action returns, so a slow action does not use up
    // its successor's patience.
    mSince = Clock::now();
}
} // namespace demo
