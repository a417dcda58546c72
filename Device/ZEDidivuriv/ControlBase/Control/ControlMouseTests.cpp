/*
 * Tests how a control turns pointer, wheel and idle calls into presses, drags, clicks, focus
 * changes and scrolling. The tests call the handlers directly; the window supplies the held
 * buttons, capture, focus and cursor, and the shell supplies clocks that the tests set by hand.
 * Results are read from two records: the spy hears notifications, and log lists handler calls of
 * the probes. The Fling fixture uses the same tree and drives a released content drag through idle
 * ticks.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlInputTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::InputProbe;
using Testing::InputProbeRCPtr;
using Testing::InputWindow;

// The notification names a spy heard, without senders and parameters.
std::vector<std::string> Ids(const Testing::NotificationSpy& spy)
{
    std::vector<std::string> ids;
    for (const std::string& entry : spy.heard)
    {
        // The part between the first two spaces of an entry is kept. Without a second space the
        // length becomes huge, and substr takes the rest of the entry.
        const size_t first = entry.find(' ');
        ids.push_back(entry.substr(first + 1, entry.find(' ', first + 1) - first - 1));
    }
    return ids;
}

// Keeps order and repeats, so a test compares the sequence and count of ids and not just their
// presence.
std::vector<std::string> Only(const std::vector<std::string>& ids, const std::vector<std::string>& wanted)
{
    std::vector<std::string> kept;
    for (const std::string& id : ids)
        if (std::find(wanted.begin(), wanted.end(), id) != wanted.end())
            kept.push_back(id);
    return kept;
}

const std::vector<std::string> PointerIds = {"NID_MOUSE_DOWN", "NID_MOUSE_UP", "NID_LEFT_CLICK",
                                             "NID_MIDDLE_CLICK", "NID_RIGHT_CLICK"};

// A 200 by 200 top holds the target at 10,10. Down, Up and Move pass positions in the target's own
// coordinates and skip hit testing.
class MouseInput : public testing::Test
{
protected:
    void SetUp() override
    {
        window = RCPtr<InputWindow>(new InputWindow);
        top = InputProbe::Make(nullptr, u"top", {.width = 200, .height = 200});
        top->SetRootWindow(window);
        window->top = top.Get();
        target = InputProbe::Make(top, u"target", {.x = 10, .y = 10, .width = 50, .height = 50});
        target->log = &log;
        Testing::WatchInput(*spy, target);
    }
    void TearDown() override
    {
        spy->UnregisterFromAll();
        top->Close();
    }

    LONG Down(LONG button, LONG x, LONG y)
    {
        // The window must show the button as held before the call, since OnMousePress asks it and
        // refuses the press otherwise.
        window->buttons |= static_cast<ULONG>(button);
        return target->OnMouseDown(*LMouseButtonParam::Create(button, x, y, 0, false, window->buttons, 0));
    }
    LONG Up(LONG button, LONG x, LONG y)
    {
        // Cleared first, so that the event lists just the other buttons and the last release ends
        // the capture.
        window->buttons &= ~static_cast<ULONG>(button);
        return target->OnMouseUp(*LMouseButtonParam::Create(button, x, y, 0, false, window->buttons, 0));
    }
    void Move(LONG x, LONG y) { target->OnMouseMove(*LPointWithModifiersParam::Create(x, y, 0, 0)); }
    void Enter() { target->OnMouseEnter(*LPointWithModifiersParam::Create(0, 0, 0, 0)); }
    void Leave() { target->OnMouseLeave(*LPointWithModifiersParam::Create(0, 0, 0, 0)); }

    Testing::ApplicationShellDouble shell;
    RCPtr<InputWindow> window;
    InputProbeRCPtr top;
    InputProbeRCPtr target;
    std::vector<std::string> log;
    RCPtr<Testing::NotificationSpy> spy{new Testing::NotificationSpy};
};

// The button goes down at 5,5. A move to 5 travels nothing and leaves it armed; a move to 30
// travels 25 and starts a drag, which still clicks at drag mode 0 but not at mode 2. Leaving
// clears the hover flag, without which no click follows.
TEST_F(MouseInput, APressAndReleaseOverTheControlIsAClickUnlessAGestureOrLeavingCameBetween)
{
    const struct
    {
        const char* what;
        LONG button;
        bool leaveFirst;
        LONG moveTo;
        LONG dragMode;
        std::vector<std::string> heard;
    } cases[] = {
        {"still", MouseButton::Left, false, 5, 0, {"NID_MOUSE_DOWN", "NID_MOUSE_UP", "NID_LEFT_CLICK"}},
        {"left first", MouseButton::Left, true, 5, 0, {"NID_MOUSE_DOWN", "NID_MOUSE_UP"}},
        {"dragged, no gesture",
         MouseButton::Left,
         false,
         30,
         0,
         {"NID_MOUSE_DOWN", "NID_MOUSE_UP", "NID_LEFT_CLICK"}},
        {"dragged, a gesture", MouseButton::Left, false, 30, 2, {"NID_MOUSE_DOWN", "NID_MOUSE_UP"}},
        {"middle", MouseButton::Middle, false, 5, 0, {"NID_MOUSE_DOWN", "NID_MOUSE_UP", "NID_MIDDLE_CLICK"}},
        {"right", MouseButton::Right, false, 5, 0, {"NID_MOUSE_DOWN", "NID_MOUSE_UP", "NID_RIGHT_CLICK"}},
    };
    for (const auto& c : cases)
    {
        spy->heard.clear();
        window->log.clear();
        Enter();
        EXPECT_EQ(Down(c.button, 5, 5), 0) << c.what;
        EXPECT_TRUE(target->IsPressed()) << c.what;
        EXPECT_EQ(window->capture, target.Get()) << c.what;
        // Set after the press, because a left press puts the drag mode back to 0.
        if (c.dragMode != 0)
            target->SetDragMode(c.dragMode, 0);
        Move(c.moveTo, 5);
        if (c.leaveFirst)
            Leave();
        EXPECT_EQ(Up(c.button, c.moveTo, 5), 0) << c.what;
        EXPECT_EQ(Only(Ids(*spy), PointerIds), c.heard) << c.what;
        EXPECT_FALSE(target->IsPressed()) << c.what;
        EXPECT_EQ(window->capture, nullptr) << c.what;
        // A middle or right press does not reset the mode, so it is cleared here before the next
        // case.
        target->SetDragMode(0, 0);
        Leave();
    }
}

// The press is at x 5. With a threshold of 3, a move to 7 travels 2 and stays armed, while 8 and 2
// are both 3 away and start the drag. The extra move to 5,5 is seen while the button is neither
// armed nor dragging.
TEST_F(MouseInput, TheThresholdTurnsAPressIntoADragAfterAMoveToThePressPoint)
{
    const struct
    {
        LONG threshold;
        LONG moveTo;
        std::vector<std::string> moves;
    } cases[] = {
        {3, 7, {"target OnPointerMove 7,5 armed"}},
        {3, 8, {"target OnPointerMove 5,5 idle", "target OnPointerMove 8,5 dragging"}},
        {3, 2, {"target OnPointerMove 5,5 idle", "target OnPointerMove 2,5 dragging"}},
        {1, 5, {"target OnPointerMove 5,5 armed"}},
    };
    for (const auto& c : cases)
    {
        target->SetDragThreshold(c.threshold);
        Down(MouseButton::Left, 5, 5);
        log.clear();
        Move(c.moveTo, 5);
        EXPECT_EQ(log, c.moves) << c.threshold << " to " << c.moveTo;
        Up(MouseButton::Left, c.moveTo, 5);
    }
}

// Even a move that goes nowhere reaches a threshold of 0. Two lines are expected and no more: the
// nested move to the press point finds no armed button, so it does not start another.
TEST_F(MouseInput, AThresholdOfZeroSetDuringAPressDragsAtTheNextMove)
{
    Down(MouseButton::Left, 5, 5);
    EXPECT_TRUE(target->IsArmed(MouseButton::Left));
    target->SetDragThreshold(0);
    log.clear();
    Move(5, 5);
    EXPECT_EQ(log, (std::vector<std::string>{"target OnPointerMove 5,5 idle",
                                             "target OnPointerMove 5,5 dragging"}));
    EXPECT_TRUE(target->IsDragging(MouseButton::Left));
    EXPECT_FALSE(target->IsArmed(MouseButton::Left));
}

// No move is needed: OnMousePress arms the button and announces it, then turns it into a drag and
// announces that too.
TEST_F(MouseInput, AThresholdOfZeroDragsAtThePress)
{
    target->SetDragThreshold(0);
    Down(MouseButton::Left, 5, 5);
    EXPECT_TRUE(target->IsDragging(MouseButton::Left));
    EXPECT_EQ(target->GetConditionFlags() & (ConditionBit::LeftArmed | ConditionBit::LeftDragging),
              ConditionBit::LeftDragging);
    const std::vector<std::string> heard = Only(Ids(*spy), {"NID_LEFT_DRAG_CONDITION_CHANGE"});
    EXPECT_EQ(heard.size(), 2u) << "armed, then dragging";
}

// The gesture begins once the dragging flag is set, before the handler sees the real move, and
// tracking follows that handler. EndResize comes after OnLeftButtonUp because the capture is
// released later.
TEST_F(MouseInput, AGestureBeginsWhenTheDragStartsAndEndsWithTheCapture)
{
    Down(MouseButton::Left, 5, 5);
    target->SetDragMode(2, 1);
    log.clear();
    Move(20, 5);
    Up(MouseButton::Left, 20, 5);
    EXPECT_EQ(log, (std::vector<std::string>{"target OnPointerMove 5,5 idle", "target BeginResize",
                                             "target OnPointerMove 20,5 dragging", "target TrackResize 20,5",
                                             "target OnLeftButtonUp", "target EndResize"}));
}

TEST_F(MouseInput, AControlThatIsNotAvailableTakesNoPressButAReleaseStillEndsItsCapture)
{
    target->SetEnabled(false);
    EXPECT_EQ(Down(MouseButton::Left, 5, 5), 1);
    EXPECT_FALSE(target->IsPressed());
    EXPECT_EQ(Up(MouseButton::Left, 5, 5), 1);
    target->SetEnabled(true);

    // With the pointer over the target and the button armed a click would follow, so its absence
    // below is due to the disabled parent.
    Enter();
    Down(MouseButton::Left, 5, 5);
    top->SetEnabled(false);
    spy->heard.clear();
    EXPECT_EQ(Up(MouseButton::Left, 5, 5), 0);
    EXPECT_FALSE(target->IsPressed());
    EXPECT_EQ(window->capture, nullptr);
    EXPECT_EQ(Only(Ids(*spy), PointerIds), std::vector<std::string>{"NID_MOUSE_UP"})
        << "a disabled control is not clicked";
    top->SetEnabled(true);

    target->SetShown(false);
    EXPECT_EQ(Down(MouseButton::Left, 5, 5), 1);
}

// These codes match no button and are turned down before anything is sent, so the spy hears
// nothing.
TEST_F(MouseInput, OnlyTheThreeButtonsArePressedOrReleased)
{
    for (LONG button : {0, 3, 8})
    {
        EXPECT_EQ(target->OnMouseDown(*LMouseButtonParam::Create(button, 5, 5, 0, false, 1, 0)),
                  E_INVALIDARG);
        EXPECT_EQ(target->OnMouseUp(*LMouseButtonParam::Create(button, 5, 5, 0, false, 0, 0)), E_INVALIDARG);
    }
    EXPECT_TRUE(spy->heard.empty());
    EXPECT_EQ(target->OnClick(nullptr), E_INVALIDARG);
    EXPECT_EQ(target->OnLeftClick(nullptr), E_INVALIDARG);
    EXPECT_EQ(target->OnClick(LMouseButtonParam::Create(3, 0, 0, 0, false, 0, 0).Get()), E_INVALIDARG);
}

// The event names the left button, but the window reports none held. The mouse down is still
// handled and returns 0; it is the press that is refused.
TEST_F(MouseInput, APressWithoutTheButtonHeldDoesNotCapture)
{
    EXPECT_EQ(target->OnMouseDown(*LMouseButtonParam::Create(MouseButton::Left, 5, 5, 0, false, 0, 0)), 0);
    EXPECT_FALSE(target->IsPressed()) << "the window holds no button";
    EXPECT_EQ(window->capture, nullptr);
}

// The button takes no focus and asks its panel. Under a top that takes none, the panel takes the
// focus if it is a boundary; otherwise it passes the request to the top, where it ends without
// effect.
TEST_F(MouseInput, ThePressGivesTheFocusToTheNearestControlThatMayHoldIt)
{
    const struct
    {
        const char* what;
        bool topNotFocusable;
        bool panelBoundary;
        const char* focused;
    } cases[] = {
        {"the panel, under a focusable top", false, false, "panel"},
        {"the panel, a boundary under a top that takes none", true, true, "panel"},
        {"nobody below a top that takes none", true, false, "none"},
    };
    for (const auto& c : cases)
    {
        const InputProbeRCPtr panel = InputProbe::Make(top, u"panel", {.width = 100, .height = 100});
        const InputProbeRCPtr button =
            InputProbe::Make(panel, u"button", {.width = 20, .height = 20, .notFocusable = true});
        panel->SetFocusBoundary(c.panelBoundary);
        top->SetNotFocusable(c.topNotFocusable);
        // Set by hand, as this event goes to the button and not through Down.
        window->buttons = MouseButton::Left;
        button->OnMouseDown(*LMouseButtonParam::Create(MouseButton::Left, 1, 1, 0, false, 1, 0));
        EXPECT_EQ(window->focus != nullptr ? Testing::Narrow(window->focus->GetName()) : "none", c.focused)
            << c.what;
        EXPECT_EQ(panel->HasFocus(), std::string(c.focused) == "panel") << c.what;
        button->OnMouseUp(*LMouseButtonParam::Create(MouseButton::Left, 1, 1, 0, false, 0, 0));
        panel->Close();
        top->DropFocus();
    }
}

// The pop-up starts at 150 - 150 = 0, so it covers the same square as under, but above it. Being
// unclipped makes it a floating layer that reaches beyond its 20 by 20 host.
TEST_F(MouseInput, AWheelThatAPopupLeavesGoesToTheControlBeneathIt)
{
    const InputProbeRCPtr under =
        InputProbe::Make(top, u"under", {.x = 0, .y = 0, .width = 100, .height = 100});
    const InputProbeRCPtr host =
        InputProbe::Make(top, u"host", {.x = 150, .y = 150, .width = 20, .height = 20});
    const InputProbeRCPtr popup = InputProbe::Make(
        host, u"popup", {.x = -150, .y = -150, .width = 100, .height = 100, .clip = false, .zOrder = 5});
    const InputProbeRCPtr item =
        InputProbe::Make(popup, u"item", {.x = 0, .y = 0, .width = 50, .height = 50});
    for (const InputProbeRCPtr& c : {under, host, popup, item, top})
        c->log = &log;
    // The target covers 20,20 as well and could be found there in place of under.
    target->SetShown(false);
    under->wheelResult = 0;
    // The item leaves the wheel and is excluded, so the search at 20,20 finds the pop-up. With
    // both excluded it finds under, whose answer of 0 ends the routing.
    EXPECT_EQ(item->RouteWheel(LMouseWheelParam::Create(20, 20, 0, 1).Get()), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"item OnVerticalWheel", "popup OnVerticalWheel",
                                             "under OnVerticalWheel"}));
    EXPECT_FALSE(item->IsHitTestExcluded());
    EXPECT_FALSE(popup->IsHitTestExcluded());

    log.clear();
    // Now under leaves the wheel too. It is not floating, so its parent top comes next. The host
    // is not asked, although it is the pop-up's parent, because a floating control is followed by
    // a search instead.
    under->wheelResult = 1;
    EXPECT_EQ(item->RouteWheel(LMouseWheelParam::Create(20, 20, 0, 0).Get()), 1) << "nobody takes it";
    EXPECT_EQ(log, (std::vector<std::string>{"item OnVerticalWheel", "popup OnVerticalWheel",
                                             "under OnVerticalWheel", "top OnVerticalWheel"}));
    EXPECT_EQ(item->RouteWheel(nullptr), -1);
}

TEST_F(MouseInput, BothWheelEntriesRouteByDirection)
{
    top->log = &log;
    const struct
    {
        LONG direction;
        const char* entry;
    } cases[] = {
        {0, "OnVerticalWheel"}, {1, "OnVerticalWheel"}, {2, "OnHorizontalWheel"}, {3, "OnHorizontalWheel"}};
    for (const auto& c : cases)
    {
        log.clear();
        const RCPtr<LMouseWheelParam> wheel = LMouseWheelParam::Create(20, 20, 0, c.direction);
        const LONG answer =
            c.direction < 2 ? target->HandleVerticalWheel(*wheel) : target->HandleHorizontalWheel(*wheel);
        EXPECT_EQ(answer, 1) << c.direction;
        EXPECT_EQ(log,
                  (std::vector<std::string>{std::string("target ") + c.entry, std::string("top ") + c.entry}))
            << c.direction;
    }
    // From here the target takes the wheel, so top is not asked. Direction 2 stays horizontal even
    // through the vertical entry.
    target->wheelResult = 0;
    log.clear();
    EXPECT_EQ(target->HandleVerticalWheel(*LMouseWheelParam::Create(20, 20, 0, 2)), 0)
        << "the direction decides";
    EXPECT_EQ(log, std::vector<std::string>{"target OnHorizontalWheel"});
}

// The right button goes down during the left press, so it is not armed and its release makes no
// click. The left button stays armed and clicks when it goes up last.
TEST_F(MouseInput, TheCaptureLastsWhileAnyButtonIsHeld)
{
    Enter();
    Down(MouseButton::Left, 5, 5);
    Down(MouseButton::Right, 5, 5);
    EXPECT_FALSE(target->IsArmed(MouseButton::Right)) << "the second button joins a press under way";
    EXPECT_EQ(Up(MouseButton::Right, 5, 5), 0);
    EXPECT_TRUE(target->IsPressed()) << "the left button is still down";
    EXPECT_EQ(window->capture, target.Get());
    EXPECT_EQ(Up(MouseButton::Left, 5, 5), 0);
    EXPECT_FALSE(target->IsPressed());
    EXPECT_EQ(Only(Ids(*spy), PointerIds),
              (std::vector<std::string>{"NID_MOUSE_DOWN", "NID_MOUSE_DOWN", "NID_MOUSE_UP", "NID_MOUSE_UP",
                                        "NID_LEFT_CLICK"}));
}

TEST_F(MouseInput, DroppedFilesGoUpToTheTopWhichTakesNone)
{
    const std::vector<WideString> files = {WideString(u"a.wav")};
    EXPECT_FALSE(target->OnDragFilesOver(files, PointD(1, 1)));
    EXPECT_EQ(target->OnDropFiles(files, PointD(1, 1)), S_FALSE);
}

// A content drag released at speed, with the clocks of the shell.
class Fling : public MouseInput
{
protected:
    void SetUp() override
    {
        MouseInput::SetUp();
        // Wide limits keep a fling clear of the ends of the scroll range; the test of the limit
        // sets its own.
        target->limits = RectD{0, 0, 100000, 100000};
    }

    void DragAndRelease(double velocity, DWORD msAfterLastMove)
    {
        // The order is fixed: the press resets the drag mode, the move of 35 starts the drag, and
        // the speed is set after that move so that tracking cannot replace it. Advancing the clock
        // then ages the last move.
        Down(MouseButton::Left, 5, 5);
        target->SetDragMode(6, 1);
        Move(40, 5);
        target->Velocity(velocity, 0);
        shell.mMilliseconds += msAfterLastMove;
        Up(MouseButton::Left, 40, 5);
    }
    // An idle pass at the given time since the release.
    void TickAt(double seconds)
    {
        // Both clocks move together, as steps go by seconds and the cruise time by milliseconds.
        // Adding 0.5 rounds to the nearest millisecond instead of cutting off a fraction.
        shell.mAppTime = start + seconds;
        shell.mMilliseconds = releaseMs + static_cast<DWORD>(seconds * 1000 + 0.5);
        target->OnIdleTick();
    }

    double start = 0;
    DWORD releaseMs = 0;
};

// The minimum speed is inclusive and holds both ways: 1000 and -1000 pass, 999 and -999.5 do not.
// A release 99 ms after the last move is in time; 150 ms is too late even at 2000.
TEST_F(Fling, OnlyAFastAndFreshReleaseFlings)
{
    const struct
    {
        double velocity;
        DWORD after;
        bool flings;
    } cases[] = {{2000, 150, false}, {999, 0, false}, {-999.5, 0, false}, {1000, 0, true}, {-1000, 99, true}};
    for (const auto& c : cases)
    {
        DragAndRelease(c.velocity, c.after);
        EXPECT_EQ(target->IsFlinging(0), c.flings) << c.velocity << " after " << c.after;
        EXPECT_FALSE(target->IsFlinging(1)) << "the drag edges allow x only";
        EXPECT_EQ(target->GetIdleUpdateCount(), c.flings ? 1 : 0);
        target->StopAutoScroll(0);
    }
}

TEST_F(Fling, TheSpeedIsMeasuredFromThePointersMoves)
{
    // With this set the drag moves the content, while the other fling tests keep their stored
    // offset through it. The pointer goes from 45 to 0, so the offset grows from 500 to 545.
    target->gestures = true;
    target->StoreOffset(500, 0);
    Down(MouseButton::Left, 45, 5);
    target->SetDragMode(6, 1);
    // Leftwards, 20 pixels every 10 ms: the content runs on to the right at 2000 per second.
    for (const LONG x : {40, 20, 0})
    {
        shell.mMilliseconds += 10;
        Move(x, 5);
    }
    EXPECT_EQ(target->GetScrollOffset().x, 545);
    Up(MouseButton::Left, 0, 5);
    EXPECT_TRUE(target->IsFlinging(0));
    EXPECT_EQ(target->GetAutoScrollSpeed(0), 2000);
    target->StopAutoScroll(0);
}

TEST_F(Fling, AFlingRunsASecondAtItsSpeedThenSlowsUntilItStops)
{
    target->StoreOffset(500, 0);
    DragAndRelease(1000, 0);
    releaseMs = shell.mMilliseconds;
    const struct
    {
        double at;
        double offset;
        double speed;
        bool running;
    } steps[] = {
        {0.5, 1000, 1000, true}, {1.0, 1500, 1000, true}, {1.25, 1750, 750, true},
        {1.75, 2125, 250, true}, {2.0, 2188, 0, false},   {3.0, 2188, 0, false},
    };
    for (const auto& s : steps)
    {
        TickAt(s.at);
        EXPECT_EQ(target->GetScrollOffset().x, s.offset) << s.at;
        EXPECT_EQ(target->IsFlinging(0), s.running) << s.at;
        if (s.running)
        {
            EXPECT_EQ(target->GetAutoScrollSpeed(0), s.speed) << s.at;
        }
    }
    EXPECT_EQ(target->GetIdleUpdateCount(), 0);
}

TEST_F(Fling, AFlingStopsAtItsScrollLimit)
{
    // Set before the drag, since the limits are read at the release. At 0.4 the step of 200 would
    // reach 900; it is held at 800 and the fling ends.
    target->limits = RectD{0, 0, 800, 0};
    target->StoreOffset(500, 0);
    DragAndRelease(1000, 0);
    releaseMs = shell.mMilliseconds;
    TickAt(0.2);
    EXPECT_EQ(target->GetScrollOffset().x, 700);
    EXPECT_TRUE(target->IsFlinging(0));
    TickAt(0.4);
    EXPECT_EQ(target->GetScrollOffset().x, 800);
    EXPECT_FALSE(target->IsFlinging(0)) << "nothing is left to scroll";
    EXPECT_EQ(target->GetIdleUpdateCount(), 0);
}

// No idle tick runs in between, so the press itself has to stop the fling and give back the idle
// request.
TEST_F(Fling, ANewPressStopsTheFling)
{
    DragAndRelease(-3000, 0);
    ASSERT_TRUE(target->IsFlinging(0));
    Down(MouseButton::Left, 5, 5);
    EXPECT_FALSE(target->IsFlinging(0));
    EXPECT_FALSE(target->IsAutoScrolling(0));
    EXPECT_EQ(target->GetIdleUpdateCount(), 0);
    Up(MouseButton::Left, 5, 5);
}

// At -40 per second, 0.01 s is -0.4 and rounds to no step, but the time is kept, so 0.1 gives the
// full -4. At 1.0 the step of -32 is held at the minimum of -10. The child's y is the cursor's 40
// less its place on screen: 40 - (10 + 6 + 4) = 20 at offset -4.
TEST_F(MouseInput, AutoScrollStepsByTheSecondsPassedWithinItsLimitsAndTheDraggedChildFollows)
{
    const InputProbeRCPtr child = InputProbe::Make(target, u"child", {.x = 4, .y = 6});
    child->log = &log;
    window->cursor = PointL{30, 40};
    EXPECT_EQ(target->StartAutoScroll(1, -40, 50, -10, child), S_OK);
    EXPECT_EQ(target->StartAutoScroll(2, 1, 1, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(target->GetIdleUpdateCount(), 1);
    // The child follows the pointer, which stays where it is while the content moves under it.
    const struct
    {
        double at;
        double offset;
        std::vector<std::string> tracks;
    } steps[] = {{0.01, 0, {}},
                 {0.1, -4, {"child TrackResize 16,20"}},
                 {0.2, -8, {"child TrackResize 16,16"}},
                 {1.0, -10, {"child TrackResize 16,14"}}};
    for (const auto& s : steps)
    {
        log.clear();
        shell.mAppTime = s.at;
        target->OnIdleTick();
        EXPECT_EQ(target->GetScrollOffset().y, s.offset) << s.at;
        EXPECT_EQ(log, s.tracks) << s.at;
    }
    EXPECT_TRUE(target->IsAutoScrolling(1)) << "only a fling stops at its limit";
    EXPECT_EQ(target->StopAutoScroll(1), S_OK);
    // The second stop finds nothing running, so the idle request is not given back twice.
    EXPECT_EQ(target->StopAutoScroll(1), S_FALSE);
    EXPECT_EQ(target->GetIdleUpdateCount(), 0);
}
} // namespace
} // namespace QV
