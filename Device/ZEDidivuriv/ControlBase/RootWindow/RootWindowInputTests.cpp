/*
 * Calls a root window's input handlers directly and checks which control hears what. The fixture
 * builds a 200x200 top control with two children, and the probes and the fake OS services write
 * into one shared log. A test drives the window through Press, Release and MoveTo, or through the
 * window's own methods, then filters the log by a word and compares the entries in order. The
 * helpers also keep the fake's button and cursor state in step with the events, because the window
 * can ask its services for both.
 */
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::FakeWindowOSServices;
using Testing::WindowProbe;
using Testing::WindowProbeRCPtr;

// The entries of a log that contain a word.
std::vector<std::string> With(const std::vector<std::string>& log, const std::string& word)
{
    std::vector<std::string> found;
    // A plain substring match that keeps the log's order. Callers pad the word where needed: " up"
    // passes over entries of the control named group, which "up" would match.
    for (const std::string& entry : log)
        if (entry.find(word) != std::string::npos)
            found.push_back(entry);
    return found;
}

RCPtr<LKeyParam> TabKey(bool shift)
{
    KeyCode key;
    // Shift is a bit inside the key code, so the two kinds of key differ in that bit alone.
    key.code = 0x90000 | (shift ? KeyCode::ShiftBit : 0);
    return RCPtr<LKeyParam>(new LKeyParam(key, 0));
}

// Members are destroyed in reverse order, so the log and the services, which others reach through
// raw pointers, are declared ahead of the window and the probes.
class RootWindowInput : public testing::Test
{
protected:
    void SetUp() override
    {
        services.log = &log;
        window = LRootWindow::Create(nullptr, &services);
        top = WindowProbe::Make(nullptr, u"top", &log, {.width = 200, .height = 200});
        window->SetRootControl(top);
        // a covers 10 to 60 on both axes and b covers 100 to 150 across, 10 to 60 down. So {20,
        // 20} is a's local 10,10, {120, 20} is b's local 20,10, and {190, 190} touches only top.
        a = WindowProbe::Make(top, u"a", &log, {.x = 10, .y = 10, .width = 50, .height = 50, .tabStop = 1});
        b = WindowProbe::Make(top, u"b", &log, {.x = 100, .y = 10, .width = 50, .height = 50, .tabStop = 2});
        // Drops what building the window and the tree logged, so a test may compare the whole log.
        log.clear();
    }
    void TearDown() override
    {
        // The tree leaves while the window is still there to take part; only then is the fixture's
        // reference dropped.
        window->SetRootControl(nullptr);
        window = nullptr;
    }

    void Press(LONG button, const PointL& point, LONG action = MouseActionDown)
    {
        // The button counts as held before the handler runs, so a query made from inside it sees
        // the new state. The cursor is stored only afterwards, so during the call the position
        // comes from the point argument.
        services.buttons |= static_cast<ULONG>(button);
        window->OnMouseButton(action, button, 0, point, 0);
        services.cursor = point;
    }
    void Release(LONG button, const PointL& point)
    {
        // Clears this button's bit only: releasing the right button leaves a held left button set.
        services.buttons &= ~static_cast<ULONG>(button);
        window->OnMouseButton(MouseActionUp, button, 0, point, 0);
        services.cursor = point;
    }
    void MoveTo(const PointL& point)
    {
        window->OnMouseMove(point, 0, 0);
        services.cursor = point;
    }

    Testing::ApplicationShellDouble shell;
    std::vector<std::string> log;
    FakeWindowOSServices services;
    RCPtr<LRootWindow> window;
    WindowProbeRCPtr top;
    WindowProbeRCPtr a;
    WindowProbeRCPtr b;
};

TEST_F(RootWindowInput, ASecondPressDuringTheCaptureGoesToTheCaptureControl)
{
    // The left press gives a the capture. The right press lies over b, yet a hears it in its own
    // coordinates: 120 - 10 = 110 across and 20 - 10 = 10 down.
    Press(MouseButton::Left, {20, 20});
    ASSERT_EQ(window->GetCaptureControl().Get(), a.Get());
    Press(MouseButton::Right, {120, 20});
    EXPECT_EQ(With(log, "down"), (std::vector<std::string>{"a down 10,10", "a down 110,10"}));
    // The left button is still held here, so the capture outlasts this release and the last one
    // reaches a as well.
    Release(MouseButton::Right, {120, 20});
    Release(MouseButton::Left, {120, 20});
    EXPECT_EQ(With(log, " up"), (std::vector<std::string>{"a up", "a up"}));
}

TEST_F(RootWindowInput, APressedControlWhoseGroupLeavesTheWindowGivesTheCaptureBack)
{
    // Two ways out of the window: closed for good, or merely detached and still alive. The capture
    // holder is a child of what leaves, so watching the captured control's own parent link would
    // not be enough.
    const std::function<void(LControl&)> leaves[] = {[](LControl& group) { group.Close(); },
                                                      [](LControl& group) { group.SetParent(nullptr); }};
    for (const auto& leave : leaves)
    {
        const WindowProbeRCPtr group =
            WindowProbe::Make(top, u"group", &log, {.x = 10, .y = 100, .width = 50, .height = 50});
        const WindowProbeRCPtr button = WindowProbe::Make(group, u"button", &log, {.width = 20, .height = 20});
        // The button covers 10 to 30 across and 100 to 120 down in the window, so this point is
        // inside it.
        Press(MouseButton::Left, {15, 105});
        ASSERT_EQ(window->GetCaptureControl().Get(), button.Get());
        leave(*group);
        // Brings the fake's button state back to none; what this release logs is of no interest
        // and is cleared next.
        Release(MouseButton::Left, {15, 105});
        log.clear();

        // A capture still held by the departed button would swallow this press. Instead b hears it
        // at 120 - 100 = 20 and 20 - 10 = 10.
        Press(MouseButton::Left, {120, 20});
        Release(MouseButton::Left, {120, 20});
        EXPECT_FALSE(button->IsPressed());
        EXPECT_EQ(With(log, "down"), std::vector<std::string>{"b down 20,10"});
        EXPECT_EQ(With(log, " up"), std::vector<std::string>{"b up"});
        // Needed for the detached group, which is still open; in the first round the group is
        // already closed and this is a second Close.
        group->Close();
    }
}

TEST_F(RootWindowInput, AReleaseWithoutCaptureReachesNoControl)
{
    // The pointer rests on a, so a window that picked the target by position would find one. No
    // press came first, so there is no capture.
    services.cursor = {20, 20};
    Release(MouseButton::Left, {20, 20});
    EXPECT_TRUE(With(log, " up").empty());
}

TEST_F(RootWindowInput, TheReleaseOfADoubleClickSaysSoAndTheNextPressClearsIt)
{
    // Only the press carries the double-click action; the release arrives as a plain
    // MouseActionUp. The window has to remember the mark until the release and drop it at the next
    // press.
    Press(MouseButton::Left, {20, 20}, MouseActionDoubleClick);
    Release(MouseButton::Left, {20, 20});
    Press(MouseButton::Left, {20, 20});
    Release(MouseButton::Left, {20, 20});
    EXPECT_EQ(With(log, "down 10"), (std::vector<std::string>{"a down 10,10 double", "a down 10,10"}));
    EXPECT_EQ(With(log, " up"), (std::vector<std::string>{"a up double", "a up"}));
}

TEST_F(RootWindowInput, WithACaptureHoveringElsewhereLeavesOnceAndEntersNothing)
{
    // With a text on b, a missing tip can only come from the capture, not from b having nothing to
    // show.
    b->toolTip = u"B";
    Press(MouseButton::Left, {20, 20});
    log.clear();
    MoveTo({120, 20});
    // A second move over b while a holds the capture: it must not log another leave for a.
    MoveTo({125, 25});
    EXPECT_EQ(With(log, "leave"), std::vector<std::string>{"a leave"});
    EXPECT_TRUE(With(log, "enter").empty());
    EXPECT_TRUE(With(log, "tooltip shown").empty());
    EXPECT_FALSE(window->GetHoverControl());
}

TEST_F(RootWindowInput, HoveringAControlWithTextShowsItsToolTip)
{
    b->toolTip = u"B";
    MoveTo({120, 20});
    EXPECT_EQ(With(log, "tooltip"), std::vector<std::string>{"b tooltip shown"});
    // a has no text, so moving onto it only hides b's tip and shows none in its place.
    MoveTo({20, 20});
    EXPECT_EQ(With(log, "tooltip"), (std::vector<std::string>{"b tooltip shown", "b tooltip hidden"}));
}

TEST_F(RootWindowInput, AControlWithoutTipTextThatUsesItsParentsShowsTheParentsTip)
{
    // One row per way of choosing the tip; an empty list of shown entries means that no control
    // shows one.
    struct Case
    {
        const char* what;
        const char16_t* usesParent;
        const char16_t* ownText;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"defers", u"true", u"", {"top tooltip shown"}},
        {"has text of its own", u"true", u"A", {"a tooltip shown"}},
        {"does not defer", u"false", u"", {}},
    };
    top->toolTip = u"Top";
    for (const Case& c : cases)
    {
        a->toolTip = c.ownText;
        // The setting travels as a string parameter in the control's descriptor, and the control
        // takes it up when ReadCreateParams runs.
        CreateParamMap params;
        params[WideString(u"USE_PARENT_TOOLTIP")] = CreateParamEntry{WideString(c.usesParent), WideString(u"String")};
        a->GetDescriptor()->createParams = LCreateParamTable::Create(params);
        a->ReadCreateParams();
        MoveTo({20, 20});
        EXPECT_EQ(With(log, "shown"), c.shown) << c.what;
        // Moves off a to a spot that only top covers, so that the next round enters a afresh. The
        // log is cleared after the move because top has a text and may show it here.
        MoveTo({190, 190});
        log.clear();
    }
}

TEST_F(RootWindowInput, AWheelTheControlUnderThePointerLeavesGoesToTheFocusOnce)
{
    struct Case
    {
        LONG underResult;
        std::vector<std::string> heard;
    };
    // A result of 1 leaves the wheel unhandled and it goes on to the focus control; 0 ends it at
    // a. b also answers 1 by default, and is still asked only once.
    for (const Case& c : {Case{1, {"a wheel", "b wheel"}}, Case{0, {"a wheel"}}})
    {
        b->SetFocus(true);
        a->wheelResult = c.underResult;
        log.clear();
        window->OnMouseWheel({20, 20}, 0, 0);
        EXPECT_EQ(With(log, "wheel"), c.heard) << "under answers " << c.underResult;
    }
}

TEST_F(RootWindowInput, NoInputReachesControlsWhileTheWindowIsInactive)
{
    services.active = false;
    Press(MouseButton::Left, {20, 20});
    window->OnMouseWheel({20, 20}, 0, 0);
    MoveTo({120, 20});
    // Looks at the whole log, so an OS call such as SetCursor would fail this just as a control's
    // entry would.
    EXPECT_TRUE(log.empty());
}

TEST_F(RootWindowInput, TabOutWrapsTheFocusWithinASingleWindow)
{
    // With this window alone in the shell's list there is nowhere else to go, so the focus stays
    // inside: forward lands on a, tab stop 1, and backward from there wraps to b, tab stop 2.
    shell.mRootWindows = {window};
    window->TabOut(TabKey(false));
    EXPECT_EQ(window->GetFocusControl().Get(), static_cast<IControl*>(a.Get()));
    window->TabOut(TabKey(true));
    EXPECT_EQ(window->GetFocusControl().Get(), static_cast<IControl*>(b.Get()));
}

TEST_F(RootWindowInput, TabOutActivatesTheNextOfThreeWindowsButNotWhileModal)
{
    struct Case
    {
        bool shift;
        bool modal;
        std::vector<std::string> heard;
    };
    // The window sits last of three. Forward wraps from index 2 to 0, backward goes to index 1,
    // and a modal window keeps the focus to itself.
    const Case cases[] = {
        {false, false, {"w0 SetFocus"}},
        {true, false, {"w1 SetFocus"}},
        {false, true, {}},
    };
    // Declared before the windows that point at them, so they are destroyed after them.
    FakeWindowOSServices other[2];
    std::vector<RCPtr<LRootWindow>> windows;
    for (int i = 0; i < 2; ++i)
    {
        other[i].name = "w" + std::to_string(i) + " ";
        other[i].log = &log;
        other[i].active = false;
        windows.push_back(LRootWindow::Create(nullptr, &other[i]));
    }
    shell.mRootWindows = {windows[0], windows[1], window};
    for (const Case& c : cases)
    {
        services.modal = c.modal;
        log.clear();
        window->TabOut(TabKey(c.shift));
        EXPECT_EQ(With(log, "SetFocus"), c.heard) << "shift " << c.shift << " modal " << c.modal;
    }
    // The shell outlives this test, while the two extra windows and their services are locals, so
    // the list lets go of them here.
    shell.mRootWindows.clear();
}

TEST_F(RootWindowInput, OnlyATargetThatAcceptedTheFilesTakesTheDrop)
{
    b->acceptsFiles = true;
    window->SetDragFiles({WideString(u"one.wav")});
    // a refuses files by default, so there is no accepted target and the drop fails.
    EXPECT_FALSE(window->DragOver({20, 20}));
    EXPECT_EQ(window->DropFiles(), E_FAIL);

    window->SetDragFiles({WideString(u"one.wav"), WideString(u"two.wav")});
    EXPECT_TRUE(window->DragOver({120, 20}));
    EXPECT_EQ(window->DropFiles(), S_OK);
    EXPECT_EQ(window->DropFiles(), E_FAIL) << "the drop ends the drag";
    EXPECT_EQ(With(log, "drop"), std::vector<std::string>{"b drop 2"});
}

TEST_F(RootWindowInput, ANewDragAsksItsTargetAgain)
{
    b->acceptsFiles = true;
    window->SetDragFiles({WideString(u"one.wav")});
    EXPECT_TRUE(window->DragOver({120, 20}));
    window->EndDrag();

    b->acceptsFiles = false;
    window->SetDragFiles({WideString(u"one.mid")});
    // Same point and same target as the first drag. An answer kept from that drag would still say
    // yes; the two "drag over" entries show that b was asked again.
    EXPECT_FALSE(window->DragOver({120, 20}));
    EXPECT_EQ(window->DropFiles(), E_FAIL);
    EXPECT_EQ(With(log, "drag over"), (std::vector<std::string>{"b drag over 1", "b drag over 1"}));
    EXPECT_TRUE(With(log, "drop").empty());
}

TEST_F(RootWindowInput, LeavingEveryControlDuringADragAcceptsNothing)
{
    b->acceptsFiles = true;
    // Without this, top would be under {190, 190}; now no control is there at all.
    top->SetHitTestExcluded(true);
    window->SetDragFiles({WideString(u"one.wav")});
    EXPECT_TRUE(window->DragOver({120, 20}));
    EXPECT_FALSE(window->DragOver({190, 190}));
    EXPECT_EQ(window->DropFiles(), E_FAIL);
}

TEST_F(RootWindowInput, KeysGoToTheFocusControlAndHideTheToolTip)
{
    b->toolTip = u"B";
    MoveTo({120, 20});
    a->SetFocus(true);
    log.clear();
    window->DeliverKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode::Parse(u"VKEY_F6"), 0)));
    // front() on an empty log is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(log.empty());
    // The tip has to go before the key is delivered, hence the check on the first entry.
    EXPECT_EQ(log.front(), "b tooltip hidden");
    EXPECT_FALSE(With(log, "a OnKeyPress").empty());
}

TEST_F(RootWindowInput, RegainingTheFocusReturnsItToTheControlThatLastHeldIt)
{
    b->SetFocus(true);
    // Losing the focus empties the current focus control but keeps it as the last one, which
    // OnFocusGained restores.
    window->OnFocusLost();
    EXPECT_FALSE(window->GetFocusControl());
    EXPECT_EQ(window->GetLastFocusControl().Get(), b.Get());
    window->OnFocusGained();
    EXPECT_EQ(window->GetFocusControl().Get(), static_cast<IControl*>(b.Get()));
}

TEST_F(RootWindowInput, AnInactiveWindowReadsThePointerFromTheApplication)
{
    // The client area starts at screen 300,200, so the shell's 310,240 becomes 10,40. An active
    // window takes the services' cursor instead, which is in client coordinates already.
    services.client = RectL{300, 200, 200, 200};
    services.cursor = {5, 6};
    shell.mCursorX = 310;
    shell.mCursorY = 240;
    services.active = false;
    EXPECT_EQ(window->GetCursorPos().x, 10);
    EXPECT_EQ(window->GetCursorPos().y, 40);
    services.active = true;
    EXPECT_EQ(window->GetCursorPos().x, 5);
}

TEST_F(RootWindowInput, TheWindowMovesOnlyForADifferentRectangle)
{
    // Equal to the rectangle the fake starts with, so no call may reach the OS window.
    window->SetWindowRect(RectL{0, 0, 200, 200});
    EXPECT_TRUE(With(log, "SetClientRect").empty());
    window->SetWindowRect(RectL{10, 20, 300, 250});
    EXPECT_EQ(With(log, "SetClientRect"), std::vector<std::string>{"SetClientRect 10,20 300x250"});
}
} // namespace
} // namespace QV
