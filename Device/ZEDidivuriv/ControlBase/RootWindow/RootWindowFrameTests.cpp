/*
 * Checks how a root window limits its client size, reports monitor changes, finds its parent,
 * passes on frame changes and answers the close box. No real OS window takes part: fake services
 * supply the client rectangle and the parent handle, and a shell double stands for the
 * application. Control probes, the dialog probe and the services write to one shared log, the
 * shell to its own. Log checks compare the complete list, so an extra call or a changed order
 * fails them; the tests that read the shared log clear it after setting up.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::FakeWindowOSServices;
using Testing::WindowProbe;
using Testing::WindowProbeRCPtr;

// A shell that also logs the monitor changes it is told of.
class MonitorShell : public Testing::ApplicationShellDouble
{
public:
    void OnMonitorChanged(IRootWindow&, const RectL& oldMonitor, const RectL& newMonitor) override
    {
        mLog.push_back("monitor " + FakeWindowOSServices::Text(oldMonitor) + " -> " +
                       FakeWindowOSServices::Text(newMonitor));
    }
};

// The dialog class of the control library as the base sees it.
class DialogProbe : public WindowProbe, public IDialogRole
{
public:
    DialogProbe(const WideString& name, std::vector<std::string>* logValue) : WindowProbe(nullptr, name)
    {
        log = logValue;
    }
    using WindowProbe::Close;
    // Only logs the result and reports success, without asking the window to close. The idle step
    // that follows then has no close to carry out, which lets the test tell a dialog's close from
    // that of another window.
    bool Close(LONG result) override
    {
        log->push_back("dialog closed " + std::to_string(result));
        return true;
    }
};

class RootWindowFrame : public testing::Test
{
protected:
    void SetUp() override
    {
        services.log = &log;
        // The client area is 400 by 300 and its origin lies at 300,200 on the screen.
        services.client = RectL{300, 200, 400, 300};
        window = LRootWindow::Create(nullptr, &services);
    }
    void TearDown() override
    {
        // The top control goes first, while the window, the services and the log it may still use
        // exist.
        window->SetRootControl(nullptr);
        window = nullptr;
    }

    MonitorShell shell;
    std::vector<std::string> log;
    FakeWindowOSServices services;
    // Declared after the services and the log, and so destroyed before them: the window keeps an
    // uncounted pointer to the services.
    RCPtr<LRootWindow> window;
};

TEST_F(RootWindowFrame, WithoutATopControlEachSideIsOnlyKeptAtLeastOne)
{
    struct Case
    {
        PointL proposed;
        PointL result;
        bool changed;
    };
    // Each side is raised on its own: 0x480 changes only the width, -20x-1 both. The last case,
    // 1x1, is the smallest size that passes unchanged.
    const Case cases[] = {
        {{640, 480}, {640, 480}, false},
        {{0, 480}, {1, 480}, true},
        {{-20, -1}, {1, 1}, true},
        {{1, 1}, {1, 1}, false},
    };
    for (const Case& c : cases)
    {
        PointL size = c.proposed;
        EXPECT_EQ(window->ConstrainClientSize(size), c.changed) << c.proposed.x << "x" << c.proposed.y;
        EXPECT_EQ(size.x, c.result.x);
        EXPECT_EQ(size.y, c.result.y);
    }
}

TEST_F(RootWindowFrame, TheTopControlsLimitsHoldTheClientSize)
{
    const WindowProbeRCPtr top = WindowProbe::Make(nullptr, u"top", &log, {.width = 400, .height = 300});
    window->SetRootControl(top);
    // One limit per axis, so that a case can break either alone or both: 10x900 is too narrow and
    // too tall and becomes 120x250.
    top->GetLayout()->xMinimum.absOffset = 120;
    top->GetLayout()->yMaximum.absOffset = 250;
    struct Case
    {
        PointL proposed;
        PointL result;
        bool changed;
    };
    const Case cases[] = {
        {{200, 200}, {200, 200}, false},
        {{50, 200}, {120, 200}, true},
        {{300, 400}, {300, 250}, true},
        {{10, 900}, {120, 250}, true},
    };
    for (const Case& c : cases)
    {
        PointL size = c.proposed;
        EXPECT_EQ(window->ConstrainClientSize(size), c.changed) << c.proposed.x << "x" << c.proposed.y;
        EXPECT_EQ(size.x, c.result.x) << c.proposed.x << "x" << c.proposed.y;
        EXPECT_EQ(size.y, c.result.y) << c.proposed.x << "x" << c.proposed.y;
    }
}

TEST_F(RootWindowFrame, TheApplicationHearsOfEachMonitorTheWindowIsPlacedOn)
{
    window->SetMonitorRect(RectL{10, 10, 100, 100}, RectL{0, 0, 1920, 1080});
    window->SetMonitorRect(RectL{2000, 10, 100, 100}, RectL{1920, 0, 1280, 1024});
    // A new window starts with an empty monitor rectangle, which is the old value in the first
    // line; the second line shows that the first call was remembered.
    EXPECT_EQ(shell.mLog, (std::vector<std::string>{"monitor 0,0 0x0 -> 0,0 1920x1080",
                                                    "monitor 0,0 1920x1080 -> 1920,0 1280x1024"}));
    EXPECT_EQ(window->GetMonitorRect().x, 1920);
}

TEST_F(RootWindowFrame, TheParentRootWindowIsTheOneWhoseWindowIsTheParent)
{
    FakeWindowOSServices mainServices;
    // The handles are made-up numbers that are only compared, so any distinct values serve.
    mainServices.window = reinterpret_cast<HWND>(0x100);
    FakeWindowOSServices otherServices;
    otherServices.window = reinterpret_cast<HWND>(0x200);
    const RCPtr<LRootWindow> main = LRootWindow::Create(nullptr, &mainServices);
    const RCPtr<LRootWindow> other = LRootWindow::Create(nullptr, &otherServices);
    shell.mRootWindows = {RCPtr<IRootWindow>(main.Get()), RCPtr<IRootWindow>(other.Get()),
                          RCPtr<IRootWindow>(window.Get())};

    services.parent = reinterpret_cast<HWND>(0x200);
    EXPECT_EQ(window->GetParentRootWindow().Get(), other.Get());
    services.parent = reinterpret_cast<HWND>(0x100);
    EXPECT_EQ(window->GetParentRootWindow().Get(), main.Get());
    // No window in the list has this handle, so the search ends with null.
    services.parent = reinterpret_cast<HWND>(0x300);
    EXPECT_EQ(window->GetParentRootWindow().Get(), nullptr);
    // The list holds counted references. Emptying it here lets both local windows go before the
    // services they point to, which are local as well.
    shell.mRootWindows.clear();
}

TEST_F(RootWindowFrame, AFrameChangeKeepsItsFlagOnlyForTheFocusedControl)
{
    const WindowProbeRCPtr top = WindowProbe::Make(nullptr, u"top", &log, {.width = 400, .height = 300});
    window->SetRootControl(top);
    const WindowProbeRCPtr field = WindowProbe::Make(top, u"field", &log, {.width = 50, .height = 20});
    const WindowProbeRCPtr other = WindowProbe::Make(top, u"other", &log, {.y = 30, .width = 50, .height = 20});
    field->SetFocus(true);
    ASSERT_TRUE(field->HasFocus());
    log.clear();
    window->UpdateFrame(true, field, 5);
    // This control asks for the flag without having the focus, so it is told 0; the value 6 still
    // arrives unchanged.
    window->UpdateFrame(true, other, 6);
    window->UpdateFrame(false, field, 7);
    EXPECT_EQ(log, (std::vector<std::string>{"UpdateFrame 1 5", "UpdateFrame 0 6", "UpdateFrame 0 7"}));
}

TEST_F(RootWindowFrame, TheCloseBoxClosesADialogWithTwoAndAnyOtherWindowInTheNextIdleStep)
{
    const RCPtr<DialogProbe> dialog(new DialogProbe(u"dialog", &log));
    window->SetRootControl(dialog);
    log.clear();
    window->OnCloseRequest();
    // Idle runs even for the dialog, to show that no close was left waiting: an EndModal line
    // would follow if one were.
    window->Idle(false);
    EXPECT_EQ(log, std::vector<std::string>{"dialog closed 2"}) << "the dialog decides; the window stays";

    const WindowProbeRCPtr plain = WindowProbe::Make(nullptr, u"plain", &log, {.width = 400, .height = 300});
    window->SetRootControl(plain);
    log.clear();
    window->OnCloseRequest();
    EXPECT_TRUE(log.empty()) << "nothing before the idle step";
    window->Idle(false);
    // Closing a plain window this way ends it with result 0, not the dialog's 2.
    EXPECT_EQ(log, std::vector<std::string>{"EndModal 0"});
}
} // namespace
} // namespace QV
