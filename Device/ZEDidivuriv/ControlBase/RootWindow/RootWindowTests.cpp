/*
 * Drives root windows against a fake OS window and checks what they do through probe controls that
 * write to a shared string log. The first fixture hangs a top control with two children in the
 * window, drains the layouts that creation queued and clears the log, so a test can compare the
 * whole log with what it caused itself. Its tests cover the idle step: queued layouts, posted
 * notifications, the idle notification and the requested close. The later tests cover idle
 * requests, the scale, and replacing or releasing the top control. The windows hold a plain
 * pointer to their fake services, so the services have to outlive them.
 */
#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindowTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::FakeWindowOSServices;
using Testing::LoggingClient;
using Testing::WindowProbe;
using Testing::WindowProbeRCPtr;

// A window whose top control has two children, a and b, that don't overlap. Nothing is queued or
// logged when a test body starts.
class RootWindowIdle : public testing::Test
{
protected:
    void SetUp() override
    {
        services.log = &log;
        window = LRootWindow::Create(nullptr, &services);
        top = WindowProbe::Make(nullptr, u"top", &log, {.width = 200, .height = 200});
        window->SetRootControl(top);
        a = WindowProbe::Make(top, u"a", &log, {.x = 10, .y = 10, .width = 50, .height = 50});
        b = WindowProbe::Make(top, u"b", &log, {.x = 100, .y = 10, .width = 50, .height = 50});
        // The layouts the new controls' fonts queued, as the window's next step would run them.
        window->ProcessPendingLayouts(100);
        log.clear();
    }
    // One test releases the window itself, hence the check. Otherwise the tree is detached first
    // and the window released after it, while the services and the log it reaches still exist.
    void TearDown() override
    {
        if (window)
            window->SetRootControl(nullptr);
        window = nullptr;
    }

    // Members are destroyed in reverse order, so the shell double goes last, and the log and
    // services outlive the window and the probes that write to them.
    Testing::ApplicationShellDouble shell;
    std::vector<std::string> log;
    FakeWindowOSServices services;
    RCPtr<LRootWindow> window;
    WindowProbeRCPtr top;
    WindowProbeRCPtr a;
    WindowProbeRCPtr b;
};

// Only a repeat directly behind the same control is merged. "aba" keeps all three entries, because
// b stands between the two a's, while "abb" drops the second b and keeps two.
TEST_F(RootWindowIdle, AControlQueuedAgainRightAfterItselfIsQueuedOnce)
{
    struct Case
    {
        std::string order;
        LONG pending;
    };
    for (const Case& c : {Case{"aa", 1}, Case{"aba", 3}, Case{"abb", 2}})
    {
        for (char name : c.order)
            window->QueueLayout(name == 'a' ? ControlRCPtr(a) : ControlRCPtr(b));
        EXPECT_EQ(window->GetPendingLayoutCount(), c.pending) << c.order;
        // Drained so that the next case counts from zero.
        window->ProcessPendingLayouts(100);
    }
    EXPECT_EQ(window->QueueLayoutOf(nullptr), E_INVALIDARG);
}

// SetFont only queues the layout; the log stays empty until Idle runs it. Setting the font the
// control already has answers S_FALSE and must not cost another layout.
TEST_F(RootWindowIdle, ANewFontLaysTheControlOutInTheWindowsNextStep)
{
    ASSERT_EQ(a->SetFont(LFont::GetFont(u"DejaVu Sans", 31, 0)), S_OK);
    EXPECT_TRUE(log.empty()) << "not laid out at once";
    EXPECT_EQ(window->GetPendingLayoutCount(), 1);
    EXPECT_TRUE(window->Idle(false));
    EXPECT_EQ(log, std::vector<std::string>{"a layout"});
    EXPECT_EQ(a->SetFont(a->GetFont()), S_FALSE);
    EXPECT_EQ(window->GetPendingLayoutCount(), 0) << "the same font queues nothing";
}

// Queue entries must not keep a closed control alive. Closing the parent has to drop the entries
// of its child as well, since the test closes only the parent and yet expects both to be freed.
TEST_F(RootWindowIdle, AClosedControlWithQueuedLayoutsIsFreedWhenItsLastReferenceGoes)
{
    // Declared before the probes, which report their destruction through pointers to these flags.
    bool parentGone = false;
    bool childGone = false;
    WindowProbeRCPtr parent = WindowProbe::Make(top, u"c", &log, {.x = 10, .y = 100, .width = 50, .height = 50});
    WindowProbeRCPtr child = WindowProbe::Make(parent, u"d", &log, {.width = 20, .height = 20});
    parent->destroyed = &parentGone;
    child->destroyed = &childGone;
    ASSERT_EQ(child->SetFont(LFont::GetFont(u"DejaVu Sans", 31, 0)), S_OK);
    ASSERT_EQ(parent->SetFont(LFont::GetFont(u"DejaVu Sans", 33, 0)), S_OK);
    window->QueueLayout(a);
    // A lower bound: besides the two fonts and a, creating the two controls may already have
    // queued layouts.
    EXPECT_GE(window->GetPendingLayoutCount(), 3);

    parent->Close();
    child = nullptr;
    parent = nullptr;
    EXPECT_TRUE(parentGone);
    EXPECT_TRUE(childGone);
    // The one left is a's, which proves that closing removes the closed controls' entries and
    // doesn't empty the queue.
    EXPECT_EQ(window->GetPendingLayoutCount(), 1) << "the others' layouts stay queued";
    log.clear();
    EXPECT_TRUE(window->Idle(false));
    EXPECT_EQ(log, std::vector<std::string>{"a layout"});
}

// The requests are made in the reverse of the expected order, close first and layout last, so the
// logged order can only come from the step itself.
TEST_F(RootWindowIdle, TheStepRunsLayoutsThenPostsThenTheIdleNotificationThenTheClose)
{
    const RCPtr<LoggingClient> client(new LoggingClient(&log));
    ASSERT_EQ(client->Watch(NotificationDistributorRCPtr(window.Get()), u"NID_TEST_POSTED"), S_OK);
    ASSERT_EQ(client->Watch(NotificationDistributorRCPtr(window.Get()), NID_IDLE), S_OK);
    window->RequestClose(7);
    window->Post(LNotification::Create(u"NID_TEST_POSTED"));
    window->QueueLayout(a);

    EXPECT_TRUE(window->Idle(true));
    EXPECT_EQ(log, (std::vector<std::string>{"a layout", "heard NID_TEST_POSTED", "heard NID_IDLE", "EndModal 7"}));

    log.clear();
    // False, as nothing is left to do: the layout, the post and the close were all used up by the
    // step before.
    EXPECT_FALSE(window->Idle(false));
    EXPECT_TRUE(log.empty()) << "the close is carried out once, the idle notification only when asked";
    client->UnregisterFromAll();
}

// A step runs only what was queued when it began. The first runs a, which queues b, so one run and
// one pending layout; the second runs b, which queues a again, so two runs.
TEST_F(RootWindowIdle, LayoutsThatQueueEachOtherWaitForTheNextStep)
{
    int runs = 0;
    // Bounded, so that a step that never ends shows as a failure rather than a hang.
    a->onLayout = [&] {
        if (++runs < 100)
            window->QueueLayout(b);
    };
    b->onLayout = [&] {
        if (++runs < 100)
            window->QueueLayout(a);
    };
    window->QueueLayout(a);
    EXPECT_TRUE(window->Idle(false));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(window->GetPendingLayoutCount(), 1);
    EXPECT_TRUE(window->Idle(false));
    EXPECT_EQ(runs, 2);
    // The callbacks hold a reference to the local counter, so they are removed before the test
    // ends. The layout of a that is still queued then drains without queueing another.
    a->onLayout = nullptr;
    b->onLayout = nullptr;
    window->ProcessPendingLayouts(10);
}

// The last outside reference goes in the middle of the step, after the idle notification and
// before the close. The window has to stay alive until Idle has carried out the close, and only
// then closes its distributor.
TEST_F(RootWindowIdle, AWindowReleasedDuringItsIdleStepFinishesTheStep)
{
    const RCPtr<LoggingClient> client(new LoggingClient(&log));
    client->Watch(NotificationDistributorRCPtr(window.Get()), NID_IDLE);
    // The step is called through a plain pointer because the callback empties the fixture's
    // reference while Idle is still running.
    LRootWindow* raw = window.Get();
    // The application drops the window from its list while a client hears the idle notification.
    client->onHeard = [&] { window = nullptr; };
    raw->RequestClose(3);
    raw->Idle(true);
    // Asserted, not just expected: the next check takes the first three entries and would run past
    // the end of a shorter log. Entries after those three are left open.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
              (std::vector<std::string>{"heard NID_IDLE", "EndModal 3", "distributor closing"}));
    EXPECT_FALSE(top->GetRootWindowRef()) << "the released window let its top control go";
}

// Without services there is nothing that could end the modal loop, so the request is refused at
// once with E_FAIL instead of being kept for a later step.
TEST_F(RootWindowIdle, ACloseNeedsTheOSWindow)
{
    const RCPtr<LRootWindow> unshown = LRootWindow::Create(nullptr, nullptr);
    EXPECT_EQ(unshown->RequestClose(1), E_FAIL);
    EXPECT_EQ(window->RequestClose(1), S_OK);
}

TEST_F(RootWindowIdle, TheTopControlsTextIsTheWindowTitle)
{
    // The fixture's top control is taken out so that its successor can get its text before it
    // belongs to a window. The title "Mixer" can then only have been set by SetRootControl.
    window->SetRootControl(nullptr);
    top = WindowProbe::Make(nullptr, u"top", &log, {.width = 200, .height = 200});
    top->SetText(u"Mixer");
    log.clear();
    window->SetRootControl(top);
    EXPECT_EQ(services.title, WideString(u"Mixer")) << "from the moment it has its window";
    EXPECT_EQ(top->SetText(u"Deck"), S_OK);
    EXPECT_EQ(services.title, WideString(u"Deck"));
    log.clear();
    EXPECT_EQ(top->SetText(u"Deck"), S_FALSE);
    a = WindowProbe::Make(top, u"a", &log, {.width = 50, .height = 50});
    a->SetText(u"Child");
    // Finding the prefix at position 0 picks out title calls whatever text follows. The log was
    // cleared after "Deck" was set, so it covers just the repeated text and the child's text.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& entry) {
        return entry.rfind("SetTitle", 0) == 0;
    })) << "neither the same text nor a child's sets the title";
    EXPECT_EQ(services.title, WideString(u"Deck"));
}

// The command reaches a child, but the binding that decides its fate is the window's. A bound
// command is answered as handled although its delivery waits for the idle step; an unbound one is
// passed on to the base.
TEST_F(RootWindowIdle, AMenuCommandBoundInTheWindowIsQueuedForTheNextStep)
{
    window->GetHotKeyManager()->GetBindings().AddBinding(KeyCode(0x53, 0), u"NID_SAVE");
    const RCPtr<LoggingClient> listener(new LoggingClient(&log));
    ASSERT_EQ(listener->Watch(NotificationDistributorRCPtr(window.Get()), u"NID_SAVE"), S_OK);
    EXPECT_EQ(a->OnMenuCommand(nullptr, LNotification::Create(u"NID_SAVE", nullptr)), NH_HANDLED);
    EXPECT_TRUE(log.empty()) << "nothing is delivered before the idle step";
    window->Idle(false);
    EXPECT_EQ(log, std::vector<std::string>{"heard NID_SAVE"});
    EXPECT_EQ(a->OnMenuCommand(nullptr, LNotification::Create(u"NID_UNBOUND", nullptr)), NH_FORWARD_TO_BASE);
}

// Counts the idle passes that reach it while it has requests pending.
class TickingControl : public LControl
{
public:
    TickingControl(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}
    void OnIdleUpdate() override { ++ticks; }
    int ticks = 0;
};

// One request holds until it is released: the steps with the notification bring the count to 1 and
// then 2, and the step without it in between adds nothing.
TEST(RootWindowIdleRequests, AControlThatAskedForIdleUpdatesRunsInEveryStepThatSendsTheIdleNotification)
{
    Testing::ControlFactoryFixture factory;
    factory.mFactory->RegisterControlClass(u"Test.Ticking", &LControl::Create<TickingControl>);
    FakeWindowOSServices services;
    const RCPtr<LRootWindow> window = LRootWindow::Create(nullptr, &services);
    Testing::ControlSpec spec{u"top", u"Test.Ticking"};
    // Parent and child are of the same ticking class, but only the child asks for updates and is
    // counted.
    spec.children = {Testing::ControlSpec{u"a", u"Test.Ticking"}};
    const ControlRCPtr top = factory.Create(spec);
    window->SetRootControl(top);
    const ControlRCPtr a = top->GetChild(u"a");
    auto& ticker = *dynamic_cast<TickingControl*>(a.Get());

    a->RequestIdleUpdate();
    window->Idle(true);
    EXPECT_EQ(ticker.ticks, 1);
    window->Idle(false);
    EXPECT_EQ(ticker.ticks, 1) << "a step without the idle notification";
    window->Idle(true);
    EXPECT_EQ(ticker.ticks, 2);
    a->ReleaseIdleUpdate();
    window->Idle(true);
    EXPECT_EQ(ticker.ticks, 2) << "released";
    window->SetRootControl(nullptr);
}

// The two factors multiply: 144 dpi gives 144 / 96 = 1.5, and with a display scale of 2.0 the
// result is 3.0.
TEST(RootWindowScale, TheScaleIsTheDisplayScaleTimesTheDpiOver96)
{
    struct Case
    {
        ULONG dpi;
        double display;
        float scale;
    };
    Testing::ApplicationShellDouble shell;
    for (const Case& c : {Case{96, 1.0, 1.0f}, Case{144, 1.0, 1.5f}, Case{96, 1.25, 1.25f}, Case{144, 2.0, 3.0f}})
    {
        // New services and a new window for each case, as the window keeps its DPI after the first
        // query and the counter has to start at zero.
        FakeWindowOSServices services;
        services.dpiX = services.dpiY = c.dpi;
        shell.mDisplayScale = c.display;
        const RCPtr<LRootWindow> window = LRootWindow::Create(nullptr, &services);
        EXPECT_FLOAT_EQ(window->GetScale(), c.scale) << c.dpi << " dpi, display " << c.display;
        window->GetScale();
        EXPECT_EQ(services.dpiQueries, 1) << "the DPI is asked once";
    }
    // The last case left the display scale at 2.0. With it back at 1.0, a window without services,
    // which has no DPI to ask for, must come out at exactly 1.
    shell.mDisplayScale = 1.0;
    EXPECT_FLOAT_EQ(LRootWindow::Create(nullptr, nullptr)->GetScale(), 1.0f);
}

// Creates no window itself, so that each test can set the client area, focus or buttons of the
// fake before its window exists.
class RootControl : public testing::Test
{
protected:
    void SetUp() override { services.log = &log; }

    Testing::ApplicationShellDouble shell;
    std::vector<std::string> log;
    FakeWindowOSServices services;
};

// The control's own rectangle is replaced by the client area's size at 0,0. The offset of 300,200
// must not leak in, because the top control is placed relative to the client area.
TEST_F(RootControl, ANewTopControlFillsTheClientAreaOfAWindowAwayFromTheScreenOrigin)
{
    services.client = RectL{300, 200, 640, 480};
    const RCPtr<LRootWindow> window = LRootWindow::Create(nullptr, &services);
    const WindowProbeRCPtr top = WindowProbe::Make(nullptr, u"top", &log, {.x = 5, .y = 7, .width = 10, .height = 10});
    window->SetRootControl(top);
    const RectD rect = top->GetRect();
    EXPECT_EQ(rect.x, 0);
    EXPECT_EQ(rect.y, 0);
    EXPECT_EQ(rect.width, 640);
    EXPECT_EQ(rect.height, 480);
    window->SetRootControl(nullptr);
}

// Gives the old tree capture, focus, a queued layout and a key binding, then checks that none of
// them survives the change of top control.
TEST_F(RootControl, ANewTopControlResetsTheTargetsAndLoadsTheWindowsHotKeys)
{
    const RCPtr<LRootWindow> window = LRootWindow::Create(nullptr, &services);
    const WindowProbeRCPtr first = WindowProbe::Make(nullptr, u"first", &log, {.width = 200, .height = 200});
    window->SetRootControl(first);
    const WindowProbeRCPtr child = WindowProbe::Make(first, u"child", &log, {.width = 50, .height = 50});
    window->GetHotKeyManager()->GetBindings().AddBinding(KeyCode::Parse(u"VKEY_F2"), u"NID_OLD");
    services.buttons = MouseButton::Left;
    // The point 20,20 lies inside the child's 50 by 50 area, so the press makes the window capture
    // a control.
    window->OnMouseButton(MouseActionDown, MouseButton::Left, 0, {20, 20}, 0);
    child->SetFocus(true);
    window->QueueLayout(child);
    // Confirms the starting state; without it the checks after the change could pass for nothing.
    ASSERT_TRUE(window->GetCaptureControl());
    ASSERT_TRUE(window->GetFocusControl());

    const WindowProbeRCPtr second = WindowProbe::Make(nullptr, u"second", &log, {.width = 20, .height = 20});
    second->strings = RCPtr<LStringTable>(new LStringTable(StringTableEntries()));
    second->strings->currentLanguage = LanguageEnglish;
    // Two keys that differ in prefix: the GHK entry has to end up in the window's table, the LHK
    // entry must not.
    for (const auto& [key, text] : {std::pair{u"GHK.NID_SAVE", u"Ctrl+VKEY_S"}, std::pair{u"LHK.NID_LOCAL", u"VKEY_F6"}})
    {
        StringTableEntry entry;
        entry.texts[LanguageEnglish] = text;
        second->strings->SetEntry(key, entry);
    }
    // Switched on only now, so the repaint requests of the setup stay out of the log.
    services.logInvalidations = true;
    log.clear();
    window->SetRootControl(second);

    EXPECT_FALSE(window->GetCaptureControl());
    EXPECT_FALSE(window->GetHoverControl());
    EXPECT_EQ(window->GetFocusControl().Get(), static_cast<IControl*>(second.Get()));
    EXPECT_EQ(window->GetPendingLayoutCount(), 0);
    EXPECT_FALSE(first->GetRootWindowRef());
    const KeyBindingTable& keys = window->GetHotKeyManager()->GetBindings();
    EXPECT_TRUE(keys.HasCommand(u"NID_SAVE"));
    EXPECT_FALSE(keys.HasCommand(u"NID_LOCAL"));
    EXPECT_FALSE(keys.HasCommand(u"NID_OLD"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "InvalidateRect 0,0 200x200") << "the whole client area is repainted";
    window->SetRootControl(nullptr);
}

// The request goes out exactly once, and no control gets the focus while the OS window lacks it.
TEST_F(RootControl, WithoutTheOSFocusTheWindowAsksForIt)
{
    services.focused = false;
    const RCPtr<LRootWindow> window = LRootWindow::Create(nullptr, &services);
    const WindowProbeRCPtr top = WindowProbe::Make(nullptr, u"top", &log, {.width = 20, .height = 20});
    window->SetRootControl(top);
    EXPECT_EQ(std::count(log.begin(), log.end(), "SetFocus"), 1);
    EXPECT_FALSE(window->GetFocusControl());
    window->SetRootControl(nullptr);
}

// The handles to the controls end with the inner block, so from there on only the window keeps the
// tree. The child has the focus, which must not keep it alive either.
TEST_F(RootControl, ReleasingTheWindowFreesItAndItsTree)
{
    bool topGone = false;
    bool childGone = false;
    {
        const RCPtr<LoggingClient> client(new LoggingClient(&log));
        RCPtr<LRootWindow> window = LRootWindow::Create(nullptr, &services);
        client->Watch(NotificationDistributorRCPtr(window.Get()), NID_IDLE);
        {
            // The probes get no log, so the distributor's closing is the only entry to expect.
            const WindowProbeRCPtr top = WindowProbe::Make(nullptr, u"top", nullptr, {.width = 20, .height = 20});
            const WindowProbeRCPtr child = WindowProbe::Make(top, u"child", nullptr, {.width = 5, .height = 5});
            top->destroyed = &topGone;
            child->destroyed = &childGone;
            window->SetRootControl(top);
            child->SetFocus(true);
        }
        log.clear();
        window = nullptr;
        EXPECT_EQ(log, std::vector<std::string>{"distributor closing"});
    }
    EXPECT_TRUE(topGone);
    EXPECT_TRUE(childGone);
}

// An empty name counts as success and removes the top control that was there.
TEST_F(RootControl, AnEmptyNameLeavesTheWindowWithoutATopControl)
{
    const RCPtr<LRootWindow> window = LRootWindow::Create(nullptr, &services);
    window->SetRootControl(WindowProbe::Make(nullptr, u"top", nullptr, {.width = 20, .height = 20}));
    EXPECT_EQ(window->CreateRootControl(WideString()), S_OK);
    EXPECT_FALSE(window->GetRootControl());
}
} // namespace
} // namespace QV
