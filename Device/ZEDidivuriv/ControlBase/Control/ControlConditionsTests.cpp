/*
 * Checks how a control's condition bits are computed, stored and announced, and how the cursor and
 * the hover follow them. The fixture puts a 50 by 50 target at 10,10 in a 200 by 200 top control
 * on a window double. Tests call the target's handlers and setters directly, then compare its
 * bits, the notifications a spy heard or the calls the window logged. Logs are cleared between
 * steps where an expectation should cover the latest step alone.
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

// "sender id" of each notification heard.
std::vector<std::string> Heard(const Testing::NotificationSpy& spy)
{
    // Cuts each entry at its second space, so "target NID_X more" becomes "target NID_X"; an entry
    // with fewer spaces is kept whole.
    std::vector<std::string> heard;
    for (const std::string& entry : spy.heard)
        heard.push_back(entry.substr(0, entry.find(' ', entry.find(' ') + 1)));
    return heard;
}

class Conditions : public testing::Test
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
    }
    void TearDown() override
    {
        // The spy stops listening before the tree closes, so closing adds nothing to what it
        // heard.
        spy->UnregisterFromAll();
        top->Close();
    }

    // These go straight to the handler and past the window double, so a test that depends on the
    // window's pointer or hovered control has to set those itself.
    void Enter(LControl& control) { control.OnMouseEnter(*LPointWithModifiersParam::Create(0, 0, 0, 0)); }
    void Leave(LControl& control) { control.OnMouseLeave(*LPointWithModifiersParam::Create(0, 0, 0, 0)); }

    // Declared first and so destroyed last: the shell is still there while the controls are
    // released.
    Testing::ApplicationShellDouble shell;
    RCPtr<InputWindow> window;
    InputProbeRCPtr top;
    InputProbeRCPtr target;
    std::vector<std::string> log;
    RCPtr<Testing::NotificationSpy> spy{new Testing::NotificationSpy};
};

TEST_F(Conditions, TheBitsFollowTheControlsState)
{
    const ULONG available = ConditionBit::Enabled | ConditionBit::Shown;
    EXPECT_EQ(target->GetConditionFlags(), available);
    Enter(*target);
    EXPECT_EQ(target->GetConditionFlags(), available | ConditionBit::Hovered | ConditionBit::HoveredOrState);
    // The window double keeps its own button state apart from the event's mask, so both are given.
    window->buttons = MouseButton::Right;
    target->OnMouseDown(
        *LMouseButtonParam::Create(MouseButton::Right, 5, 5, 0, false, MouseButton::Right, 0));
    EXPECT_EQ(target->GetConditionFlags(), available | ConditionBit::Hovered | ConditionBit::HoveredOrState |
                                               ConditionBit::HasFocus | ConditionBit::Pressed |
                                               ConditionBit::RightArmed);
    // The press gave the target the focus, so its parent only contains it.
    EXPECT_EQ(top->GetConditionFlags(), available | ConditionBit::ContainsFocus);
    // The pointer goes from x 5 to x 30, far enough to turn the armed button into a dragging one;
    // the armed bit must go when the dragging bit comes.
    target->OnMouseMove(*LPointWithModifiersParam::Create(30, 5, 0, 0));
    EXPECT_EQ(target->GetConditionFlags() & (ConditionBit::RightArmed | ConditionBit::RightDragging),
              ConditionBit::RightDragging);
    EXPECT_EQ(target->GetConditions()->mFlags, target->GetConditionFlags()) << "the last evaluation is kept";
    // The target's own flag is untouched; its Enabled bit goes because the parent chain is part of
    // the evaluation.
    top->SetEnabled(false);
    EXPECT_EQ(target->GetConditionFlags() & available, ConditionBit::Shown) << "a disabled ancestor disables";
    top->SetEnabled(true);
    target->Place(10, 10, 0, 50);
    EXPECT_EQ(target->GetConditionFlags() & available, ConditionBit::Enabled) << "no width, not shown";
}

TEST_F(Conditions, ShownNeedsTheVisibleFlagAndASizeAndEnabledTheFlagUpTheTree)
{
    const InputProbeRCPtr child = InputProbe::Make(target, u"child");
    // Two parent flags, then the child's visible flag and size, then the three expected answers.
    // In the fifth row the hidden parent leaves IsShown(false) true and makes only IsShown(true)
    // false.
    const struct
    {
        bool parentVisible;
        bool parentEnabled;
        bool visible;
        double width;
        double height;
        bool shown;
        bool shownWithAncestors;
        bool enabledWithAncestors;
    } cases[] = {
        {true, true, true, 10, 10, true, true, true},   {true, true, false, 10, 10, false, false, true},
        {true, true, true, 0, 10, false, false, true},  {true, true, true, 10, -1, false, false, true},
        {false, true, true, 10, 10, true, false, true}, {true, false, true, 10, 10, true, true, false},
    };
    for (const auto& c : cases)
    {
        // Written straight into the layout, which sends nothing; the queries read the live flags
        // and need no evaluation.
        target->GetLayout()->visible = c.parentVisible;
        target->GetLayout()->enabled = c.parentEnabled;
        child->GetLayout()->visible = c.visible;
        child->Place(0, 0, c.width, c.height);
        EXPECT_EQ(child->IsShown(false), c.shown);
        EXPECT_EQ(child->IsShown(true), c.shownWithAncestors);
        // True in each row, since the child's own enabled flag is not changed.
        EXPECT_TRUE(child->IsEnabled(false));
        EXPECT_EQ(child->IsEnabled(true), c.enabledWithAncestors);
        EXPECT_EQ(child->IsAvailable(), c.shownWithAncestors && c.enabledWithAncestors);
    }
    target->GetLayout()->visible = true;
    target->GetLayout()->enabled = true;
}

TEST_F(Conditions, AMadeControlStartsWithItsConditionsSoTheFirstHoverAnnouncesOnlyTheHover)
{
    const ULONG available = ConditionBit::Enabled | ConditionBit::Shown;
    // Creation has already stored these bits. Were the stored set empty, the first hover would
    // announce enabled and shown as well.
    EXPECT_EQ(target->GetConditions()->mFlags, available);
    Testing::WatchInput(*spy, target);
    Enter(*target);
    EXPECT_EQ(Heard(*spy), (std::vector<std::string>{"target NID_CONDITION_CHANGE",
                                                     "target NID_HOVER_CONDITION_CHANGE"}));
    EXPECT_EQ(target->GetConditions()->mPreviousFlags, available);
}

TEST_F(Conditions, TheGeneralNotificationComesFirstThenTheParticularOnesInTheirOrder)
{
    Testing::WatchInput(*spy, target);
    Enter(*target);
    window->buttons = MouseButton::Left;
    target->OnMouseDown(*LMouseButtonParam::Create(MouseButton::Left, 5, 5, 0, false, MouseButton::Left, 0));
    spy->heard.clear();
    // Several bits change in one evaluation: the focus flags, enabled and shown.
    target->SetFocusFlagsOnly(false, true);
    // Set in the layout and not through SetShown and SetEnabled, each of which would evaluate by
    // itself and split the change into several announcements.
    target->GetLayout()->enabled = false;
    target->GetLayout()->visible = false;
    target->UpdateConditions();
    // The hover is missing from the list because the button is still held, and a press keeps a
    // hidden control from having its hover repaired.
    EXPECT_EQ(Heard(*spy), (std::vector<std::string>{"target NID_CONDITION_CHANGE",
                                                     "target NID_HAS_FOCUS_CONDITION_CHANGE",
                                                     "target NID_CONTAINS_FOCUS_CONDITION_CHANGE",
                                                     "target NID_ENABLED_CONDITION_CHANGE",
                                                     "target NID_VISIBLITY_CONDITION_CHANGE"}));
    spy->heard.clear();
    // Releasing the capture ends the press and disarms the left button in one evaluation, hence
    // one general notification and two particular ones.
    target->OnCaptureReleased();
    EXPECT_EQ(Heard(*spy),
              (std::vector<std::string>{"target NID_CONDITION_CHANGE", "target NID_CAPTURE_CONDITION_CHANGE",
                                        "target NID_LEFT_DRAG_CONDITION_CHANGE"}));
    spy->heard.clear();
    // The bits equal the stored ones, so UpdateConditions returns before announcing.
    target->UpdateConditions();
    EXPECT_TRUE(spy->heard.empty()) << "each change is announced once";
    target->SetFocusFlagsOnly(false, false);
    target->GetLayout()->enabled = true;
    target->GetLayout()->visible = true;
}

TEST_F(Conditions, TheStateFlagCountsAsHoverSoLeavingChangesOnlyTheHoveredBit)
{
    Testing::WatchInput(*spy, target);
    Enter(*target);
    EXPECT_EQ(Heard(*spy),
              (std::vector<std::string>{"target NID_CONDITION_CHANGE", "target NID_HOVER_CONDITION_CHANGE"}));
    spy->heard.clear();
    target->SetStateFlag(true);
    // HoveredOrState was already set by the hover, so the flag changes no bit.
    EXPECT_TRUE(spy->heard.empty());
    Leave(*target);
    // Hovered alone is in no entry of the notification table, so only the general notification
    // goes out.
    EXPECT_EQ(Heard(*spy), std::vector<std::string>{"target NID_CONDITION_CHANGE"});
    EXPECT_EQ(target->GetConditions()->mPreviousFlags ^ target->GetConditions()->mFlags,
              ConditionBit::Hovered);
    spy->heard.clear();
    // The flag was the last thing holding HoveredOrState, so clearing it sends the hover
    // notification that leaving did not.
    target->SetStateFlag(false);
    EXPECT_EQ(Heard(*spy),
              (std::vector<std::string>{"target NID_CONDITION_CHANGE", "target NID_HOVER_CONDITION_CHANGE"}));
}

TEST_F(Conditions, DisablingAContainerTellsItsDescendantsDepthFirstLastChildFirst)
{
    const InputProbeRCPtr panel = InputProbe::Make(top, u"panel", {.width = 100, .height = 100});
    const InputProbeRCPtr c1 = InputProbe::Make(panel, u"c1");
    const InputProbeRCPtr g1 = InputProbe::Make(c1, u"g1");
    const InputProbeRCPtr c2 = InputProbe::Make(panel, u"c2");
    const InputProbeRCPtr g2 = InputProbe::Make(c2, u"g2");
    const InputProbeRCPtr c3 = InputProbe::Make(panel, u"c3");
    // Disabled before the spy watches. When the panel follows, c2's bits do not change, so the
    // walk stops there and g2 hears nothing either.
    c2->SetEnabled(false);
    for (const InputProbeRCPtr& control : {panel, c1, g1, c2, g2, c3})
        spy->Watch(NotificationDistributorRCPtr(control.Get()), NID_ENABLED_CONDITION_CHANGE);
    panel->SetEnabled(false);
    // The panel comes first, then its children from the last: c3, c2 silently, c1 and below it g1.
    EXPECT_EQ(Heard(*spy), (std::vector<std::string>{
                               "panel NID_ENABLED_CONDITION_CHANGE", "c3 NID_ENABLED_CONDITION_CHANGE",
                               "c1 NID_ENABLED_CONDITION_CHANGE", "g1 NID_ENABLED_CONDITION_CHANGE"}));
    spy->heard.clear();
    panel->SetEnabled(false);
    EXPECT_TRUE(spy->heard.empty()) << "no change, nothing sent";
}

TEST_F(Conditions, AControlsCursorShowsWhileHoveredAndTheWindowsComesBack)
{
    target->SetCursor(Testing::CursorHandle(7));
    EXPECT_TRUE(window->log.empty()) << "not hovered yet";
    Enter(*target);
    Leave(*target);
    // Handle 1 is the window's own cursor, saved on entry and put back on leaving.
    EXPECT_EQ(window->log, (std::vector<std::string>{"SetCursor 7", "SetCursor 1"}));

    window->log.clear();
    window->buttons = MouseButton::Left;
    Enter(*target);
    target->OnMouseDown(*LMouseButtonParam::Create(MouseButton::Left, 5, 5, 0, false, MouseButton::Left, 0));
    Leave(*target);
    EXPECT_EQ(std::count(window->log.begin(), window->log.end(), "SetCursor 1"), 0)
        << "the press keeps the cursor";
    window->buttons = 0;
    // 150,150 is inside top but outside the target, which ends at 60. The release below says
    // 140,140 because the target starts at 10,10.
    window->cursor = PointL{150, 150};
    target->OnMouseUp(*LMouseButtonParam::Create(MouseButton::Left, 140, 140, 0, false, 0, 0));
    EXPECT_EQ(window->windowCursor, Testing::CursorHandle(1)) << "the press ended outside";
    EXPECT_EQ(window->log.back(), "hover top") << "the control under the pointer is hovered at once";
    EXPECT_TRUE(top->IsHovered());
}

TEST_F(Conditions, SettingTheCursorWhileHoveredAppliesItAndKeepsTheFirstWindowCursor)
{
    Enter(*target);
    target->SetCursor(Testing::CursorHandle(7));
    // Replaces 7, which must not be saved: leaving has to bring back 1. The second call with 8 is
    // ignored as no change.
    target->SetCursor(Testing::CursorHandle(8));
    target->SetCursor(Testing::CursorHandle(8));
    Leave(*target);
    EXPECT_EQ(window->log, (std::vector<std::string>{"SetCursor 7", "SetCursor 8", "SetCursor 1"}));
}

TEST_F(Conditions, HidingTheHoveredControlHandsTheHoverOn)
{
    // 20,20 lies in both the target and top, so once the target is hidden the lookup finds top.
    window->cursor = PointL{20, 20};
    Enter(*target);
    // Enter did not pass through the window, so it is told which control is hovered.
    window->hover = target.Get();
    EXPECT_FALSE(target->SetShown(false));
    EXPECT_EQ(window->log.back(), "hover top");
    EXPECT_FALSE(target->IsHovered());
    EXPECT_TRUE(top->IsHovered());
    EXPECT_TRUE(target->SetShown(true));
}
} // namespace
} // namespace QV
