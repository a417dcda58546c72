/*
 * Checks which control of a tree holds the keyboard focus after a control is hidden, disabled,
 * closed or blocked, and after Tab is pressed. The fixture sets up a window and a top control, and
 * the tests hang probe controls below it through Child. The focus is kept in two places, the flags
 * of the controls and the window's own record, so many tests read both, through Holders and
 * Focused. Probes made by Child also write to one shared log, which shows the calls a move caused.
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
using Testing::Narrow;

class Focus : public testing::Test
{
protected:
    void SetUp() override
    {
        window = RCPtr<InputWindow>(new InputWindow);
        top = InputProbe::Make(nullptr, u"top", {.width = 400, .height = 400});
        top->SetRootWindow(window);
        window->top = top.Get();
    }
    void TearDown() override { top->Close(); }

    InputProbeRCPtr Child(const ControlRCPtr& parent, const char16_t* name, Testing::ProbePlace place = {})
    {
        const InputProbeRCPtr probe = InputProbe::Make(parent, name, place);
        probe->log = &log;
        return probe;
    }
    // Reads the window's record and not the flags of the controls, so a test can catch the two
    // disagreeing.
    std::string Focused() const
    {
        return window->focus != nullptr ? Narrow(window->focus->GetName()) : "none";
    }
    // Every control of the tree that holds or contains the focus, as "name:has" or "name:contains".
    static void Holders(LControl& control, std::vector<std::string>& out)
    {
        // The walk lists a parent before its children, so on a proper focus path the result runs
        // from the top down and its last entry is the holder. A control with both flags set would
        // show up twice.
        if (control.HasFocus())
            out.push_back(Narrow(control.GetName()) + ":has");
        if (control.ContainsFocus())
            out.push_back(Narrow(control.GetName()) + ":contains");
        for (ULONG i = 0; i < control.GetChildren().GetCount(); ++i)
            Holders(*control.GetChildren().GetAt(i), out);
    }
    std::vector<std::string> Holders()
    {
        std::vector<std::string> out;
        Holders(*top, out);
        return out;
    }
    RCPtr<LKeyParam> Key(const char16_t* text)
    {
        return RCPtr<LKeyParam>(new LKeyParam(KeyCode::Parse(text), 1));
    }

    Testing::ApplicationShellDouble shell;
    RCPtr<InputWindow> window;
    InputProbeRCPtr top;
    std::vector<std::string> log;
};

// A hidden holder hands the focus on in a fixed order. With b focusable it goes to b; with b
// blocked, to the panel; with both blocked, the search goes on from the top and finds other.
TEST_F(Focus, HidingTheFocusedControlMovesTheFocusToASiblingElseTheParentElseFromTheTop)
{
    const struct
    {
        const char* what;
        bool siblingFocusable;
        bool panelFocusable;
        std::vector<std::string> holders;
    } cases[] = {
        {"the next sibling", true, true, {"top:contains", "panel:contains", "b:has"}},
        {"the parent", false, true, {"top:contains", "panel:has"}},
        {"from the top", false, false, {"top:contains", "other:has"}},
    };
    for (const auto& c : cases)
    {
        const InputProbeRCPtr panel = Child(top, u"panel", {.width = 100, .height = 100, .tabStop = 0});
        const InputProbeRCPtr a = Child(panel, u"a", {.tabStop = 0});
        const InputProbeRCPtr b = Child(panel, u"b", {.tabStop = 1, .notFocusable = !c.siblingFocusable});
        const InputProbeRCPtr other = Child(top, u"other", {.tabStop = 1});
        ASSERT_EQ(a->SetFocus(true), S_OK) << c.what;
        EXPECT_EQ(Holders(), (std::vector<std::string>{"top:contains", "panel:contains", "a:has"})) << c.what;
        // The panel is blocked only now, because a control below a blocked ancestor would refuse
        // the focus that the case has to start from.
        panel->SetNotFocusable(!c.panelFocusable);
        EXPECT_FALSE(a->SetShown(false)) << c.what;
        EXPECT_EQ(Holders(), c.holders) << c.what;
        EXPECT_EQ(Focused(), c.holders.back().substr(0, c.holders.back().find(':'))) << c.what;
        panel->Close();
        other->Close();
        top->DropFocus();
    }
}

TEST_F(Focus, ATopControlThatCanTakeNoFocusLetsItGoWhenItsFocusedChildHides)
{
    const InputProbeRCPtr child = Child(top, u"child");
    ASSERT_EQ(child->SetFocus(true), S_OK);
    // Blocking an ancestor does not move a focus already held below it. The block counts when the
    // child hides and a new holder is sought.
    top->SetNotFocusable(true);
    EXPECT_EQ(Focused(), "child") << "the focus stays until it has to move";
    child->SetShown(false);
    EXPECT_TRUE(Holders().empty());
    EXPECT_EQ(Focused(), "none");
    EXPECT_EQ(top->SetFocus(true), S_FALSE) << "nothing to take and nothing held";
}

TEST_F(Focus, AFocusPathWithoutAHolderIsRepairedByTheNextFocus)
{
    const InputProbeRCPtr child = Child(top, u"child");
    // Forges a broken state: the top claims to contain the focus while no control below has it.
    // SetChildFocus then reports 0, and the next SetFocus must still build a full path.
    top->SetFocusFlagsOnly(false, true);
    EXPECT_EQ(top->SetChildFocus(child.Get()), 0);
    EXPECT_EQ(child->SetFocus(true), S_OK) << "the focus moved";
    EXPECT_EQ(Holders(), (std::vector<std::string>{"top:contains", "child:has"}));
    EXPECT_EQ(Focused(), "child");
    // DropFocus answers 1 when a holder let go and 0 when there was none, but the contains flag is
    // cleared in both cases.
    EXPECT_EQ(top->DropFocus(), 1);
    EXPECT_TRUE(Holders().empty());
    EXPECT_EQ(Focused(), "none");
    top->SetFocusFlagsOnly(false, true);
    EXPECT_EQ(top->DropFocus(), 0) << "nothing below held it";
    EXPECT_FALSE(top->ContainsFocus());
}

TEST_F(Focus, ShowingAFocusableChildOfTheFocusedParentTakesTheFocusOver)
{
    const InputProbeRCPtr panel = Child(top, u"panel", {.width = 100, .height = 100});
    const InputProbeRCPtr child = Child(panel, u"child");
    // Hidden first, so that the panel keeps the focus itself instead of passing it on to the
    // child.
    child->SetShown(false);
    ASSERT_EQ(panel->SetFocus(true), S_OK);
    EXPECT_EQ(Focused(), "panel");
    EXPECT_TRUE(child->SetShown(true));
    EXPECT_EQ(Focused(), "child");
    EXPECT_EQ(Holders(), (std::vector<std::string>{"top:contains", "panel:contains", "child:has"}));
}

// The order follows the tab stops and not the order of creation. y and w take no focus, which
// leaves z at 1 and x at 2, so going forward picks z and going backward picks x.
TEST_F(Focus, AContainerPassesTheFocusToItsFirstOrLastFocusableChild)
{
    const InputProbeRCPtr panel = Child(top, u"panel", {.width = 100, .height = 100, .tabStop = 0});
    Child(panel, u"x", {.tabStop = 2});
    Child(panel, u"y", {.tabStop = 0, .notFocusable = true});
    Child(panel, u"z", {.tabStop = 1});
    Child(panel, u"w", {.tabStop = 3, .notFocusable = true});
    Child(top, u"elsewhere", {.tabStop = 1});
    const struct
    {
        bool forward;
        const char* focused;
    } cases[] = {{true, "z"}, {false, "x"}};
    for (const auto& c : cases)
    {
        top->GetChild(u"elsewhere")->SetFocus(true);
        EXPECT_EQ(panel->SetFocus(c.forward), S_OK);
        EXPECT_EQ(Focused(), c.focused) << c.forward;
        EXPECT_FALSE(panel->HasFocus()) << "a container with a focusable child never holds the focus";
    }
}

TEST_F(Focus, TheSearchForAFocusableChildEndsWhenTheFirstIsHiddenAndTheRestTakeNone)
{
    // The walk round the children never meets the hidden first one again.
    const InputProbeRCPtr panel = Child(top, u"panel", {.width = 100, .height = 100});
    const InputProbeRCPtr hidden = Child(panel, u"hidden", {.tabStop = -5, .notFocusable = true});
    Child(panel, u"label1", {.tabStop = -2, .notFocusable = true});
    Child(panel, u"label2", {.tabStop = -1, .notFocusable = true});
    hidden->SetShown(false);
    EXPECT_FALSE(panel->GetFirstFocusableChild());
    EXPECT_FALSE(panel->GetLastFocusableChild());
    EXPECT_TRUE(panel->CanTakeFocus());
}

TEST_F(Focus, TheSearchForAFocusableDescendantAsksEachControlOnce)
{
    // A deep chain of containers whose only focusable control is the last leaf.
    std::vector<InputProbeRCPtr> chain{Child(top, u"level0", {.width = 100, .height = 100})};
    for (int level = 1; level < 12; ++level)
        chain.push_back(Child(chain.back(), u"level", {.width = 100, .height = 100}));
    for (const InputProbeRCPtr& probe : chain)
        probe->canFocusCalls = 0;
    EXPECT_TRUE(chain.front()->CanFocus());
    // One question per control keeps a deep tree cheap: if each level asked its child twice, the
    // twelfth control would be asked 2048 times.
    for (const InputProbeRCPtr& probe : chain)
        EXPECT_EQ(probe->canFocusCalls, 1);
    // CanFocus is true for a container with a focusable control below it, while CanTakeFocus is
    // true for the control that would end up holding the focus, here the last leaf.
    EXPECT_TRUE(chain.back()->CanTakeFocus());
    EXPECT_FALSE(chain.front()->CanTakeFocus());
}

// The search for a blocking ancestor goes upward and stops at a boundary. Blocking the top
// therefore blocks menu and item, until the menu becomes a boundary and cuts its subtree off from
// the top's setting.
TEST_F(Focus, AControlBelowANotFocusableAncestorTakesNoFocusUpToTheNearestBoundary)
{
    const InputProbeRCPtr menu = Child(top, u"menu", {.width = 100, .height = 100});
    const InputProbeRCPtr item = Child(menu, u"item");
    top->SetNotFocusable(true);
    EXPECT_TRUE(menu->IsFocusBlocked(true));
    EXPECT_FALSE(menu->CanTakeFocus());
    EXPECT_FALSE(item->CanTakeFocus());
    menu->SetFocusBoundary(true);
    EXPECT_TRUE(menu->CanFocus());
    EXPECT_TRUE(item->CanTakeFocus());
    EXPECT_FALSE(item->IsFocusBlocked(true));
    EXPECT_EQ(menu->SetFocus(true), S_OK);
    EXPECT_EQ(Focused(), "item");
}

TEST_F(Focus, SetNotFocusableKeepsTheTabStopsSignInAgreement)
{
    // A negative tab stop goes with a control that takes no focus. Where sign and flag disagree
    // the sign is flipped, so -3 becomes 3 and 5 becomes -5; 0 has no sign to flip and becomes -1.
    // Values that agree, 4 and -2, stay.
    const struct
    {
        LONG tabStop;
        bool notFocusable;
        LONG repaired;
    } cases[] = {{0, true, -1}, {-3, false, 3}, {5, true, -5}, {4, false, 4}, {-2, true, -2}};
    for (const auto& c : cases)
    {
        const InputProbeRCPtr control =
            Child(top, u"control", {.tabStop = c.tabStop, .notFocusable = c.tabStop < 0});
        control->SetNotFocusable(c.notFocusable);
        EXPECT_EQ(control->GetLayout()->tabStop, c.repaired) << c.tabStop;
        EXPECT_EQ(control->IsNotFocusable(), c.notFocusable) << c.tabStop;
        // The stamp shows whether the order of the children was touched. Setting the same value
        // again must have no effect on it.
        const LONG stamp = top->GetChildren().GetOrderStamp();
        control->SetNotFocusable(c.notFocusable);
        EXPECT_EQ(control->GetLayout()->tabStop, c.repaired) << "again: " << c.tabStop;
        EXPECT_EQ(top->GetChildren().GetOrderStamp(), stamp) << "again: " << c.tabStop;
        control->Close();
    }
}

TEST_F(Focus, MakingTheFocusedControlNotFocusableHandsTheFocusToItsParent)
{
    const InputProbeRCPtr panel = Child(top, u"panel", {.width = 100, .height = 100});
    const InputProbeRCPtr child = Child(panel, u"child");
    child->SetFocus(true);
    child->SetNotFocusable(true);
    EXPECT_EQ(Focused(), "panel");
    child->SetNotFocusable(false);
    EXPECT_EQ(Focused(), "child") << "the parent held it, so the child takes it back";
}

TEST_F(Focus, TheFocusedControlMayRefuseToLetGo)
{
    const InputProbeRCPtr a = Child(top, u"a", {.tabStop = 0});
    const InputProbeRCPtr b = Child(top, u"b", {.tabStop = 1});
    ASSERT_EQ(a->SetFocus(true), S_OK);
    // The probe now refuses CommitInput, the question put to the holder before the focus leaves
    // it. The log is emptied so that the one entry expected below comes from the refused move.
    a->commits = false;
    log.clear();
    EXPECT_EQ(b->SetFocus(true), E_FAIL);
    EXPECT_EQ(log, std::vector<std::string>{"a CommitInput"});
    EXPECT_EQ(Focused(), "a");
    EXPECT_TRUE(a->HasFocus());
    EXPECT_FALSE(b->HasFocus());
    a->commits = true;
    EXPECT_EQ(b->SetFocus(true), S_OK);
    EXPECT_EQ(Focused(), "b");
}

// A control that passes the focus on as it gains it, as a list item hands it to its editor: the
// window must know the control that ends up with it.
TEST_F(Focus, TheWindowRecordsTheControlAFocusWasPassedOnToWhileItMoved)
{
    const InputProbeRCPtr group = Child(top, u"group");
    const InputProbeRCPtr item = Child(group, u"item", {.tabStop = 0});
    const InputProbeRCPtr editor = Child(group, u"editor", {.tabStop = 1});
    // Runs in the middle of item's SetFocus, so editor's SetFocus is nested in it and finishes
    // first. The outer call must not write item into the window's record afterwards. Once editor
    // has the focus the condition is false, which ends the recursion.
    group->onConditionsChanged = [&] {
        if (group->ContainsFocus() && item->HasFocus())
            editor->SetFocus(true);
    };
    item->SetFocus(true);
    group->onConditionsChanged = nullptr; // it refers to this test's locals
    EXPECT_EQ(Holders(), (std::vector<std::string>{"top:contains", "group:contains", "editor:has"}));
    EXPECT_EQ(Focused(), "editor");
}

TEST_F(Focus, DisablingTheFocusedControlMovesTheFocusAndEnablingBringsItBack)
{
    const InputProbeRCPtr panel = Child(top, u"panel", {.width = 100, .height = 100});
    const InputProbeRCPtr a = Child(panel, u"a", {.tabStop = 0});
    const InputProbeRCPtr b = Child(panel, u"b", {.tabStop = 1});
    a->SetFocus(true);
    // The focus goes to the sibling b, and with both disabled to the panel. Enabling a brings it
    // back because the panel, its parent, is the holder at that moment.
    a->SetEnabled(false);
    EXPECT_EQ(Focused(), "b");
    b->SetEnabled(false);
    EXPECT_EQ(Focused(), "panel");
    a->SetEnabled(true);
    EXPECT_EQ(Focused(), "a");
}

// Plain Tab stays within the group and wraps, so c leads to a, and it skips the blocked e and the
// hidden control. Ctrl+Tab enters the next group at its first focusable child and Ctrl+Shift+Tab
// the previous one at its last, so b leads to d or to f. The label is passed over.
TEST_F(Focus, TabWrapsAmongTheSiblingsAndCtrlTabLeavesTheGroup)
{
    const InputProbeRCPtr g1 = Child(top, u"g1", {.width = 100, .height = 100, .tabStop = 0});
    const InputProbeRCPtr g2 = Child(top, u"g2", {.width = 100, .height = 100, .tabStop = 1});
    const InputProbeRCPtr label = Child(top, u"label", {.tabStop = 2, .notFocusable = true});
    Child(g1, u"a", {.tabStop = 0});
    Child(g1, u"b", {.tabStop = 1});
    Child(g1, u"c", {.tabStop = 2});
    Child(g2, u"d", {.tabStop = 0});
    Child(g2, u"e", {.tabStop = 1, .notFocusable = true});
    Child(g2, u"f", {.tabStop = 2});
    Child(g2, u"hidden", {.tabStop = 3})->SetShown(false);
    const struct
    {
        const char16_t* from;
        const char16_t* key;
        const char* to;
    } cases[] = {
        {u"a", u"VKEY_TAB", "b"},
        {u"c", u"VKEY_TAB", "a"},
        {u"a", u"Shift+VKEY_TAB", "c"},
        {u"d", u"VKEY_TAB", "f"},
        {u"f", u"VKEY_TAB", "d"},
        {u"f", u"Shift+VKEY_TAB", "d"},
        {u"b", u"Ctrl+VKEY_TAB", "d"},
        {u"f", u"Ctrl+VKEY_TAB", "a"},
        {u"b", u"Ctrl+Shift+VKEY_TAB", "f"},
        {u"d", u"Ctrl+Shift+VKEY_TAB", "c"},
    };
    for (const auto& c : cases)
    {
        LControl* from = top->GetChild(u"g1")->GetChild(c.from).Get();
        if (from == nullptr)
            from = top->GetChild(u"g2")->GetChild(c.from).Get();
        ASSERT_NE(from, nullptr);
        ASSERT_EQ(from->SetFocus(true), S_OK);
        // OnKey answers 0 where Tab moved the focus, and 1 in the later test where the control
        // keeps Tab for itself.
        EXPECT_EQ(from->OnKey(Key(c.key)), 0);
        EXPECT_EQ(Focused(), c.to) << Narrow(c.from) << " " << Narrow(c.key);
    }
    EXPECT_EQ(label->HasFocus(), false);
}

TEST_F(Focus, OneFocusableSiblingKeepsTheFocusOnTab)
{
    const InputProbeRCPtr panel = Child(top, u"panel", {.width = 100, .height = 100});
    const InputProbeRCPtr only = Child(panel, u"only", {.tabStop = 0});
    Child(panel, u"label", {.tabStop = 1, .notFocusable = true});
    only->SetFocus(true);
    // Drops the entries of the first SetFocus, so that anything found below stems from the Tab
    // key.
    window->log.clear();
    only->OnKey(Key(u"VKEY_TAB"));
    EXPECT_EQ(Focused(), "only");
    EXPECT_TRUE(window->log.empty()) << "nothing moved, not even for a moment";
}

TEST_F(Focus, AControlThatWantsTabKeepsItUnlessItsKeyPressTookIt)
{
    const InputProbeRCPtr editor = Child(top, u"editor", {.tabStop = 0, .wantsTab = true});
    Child(top, u"next", {.tabStop = 1});
    editor->SetFocus(true);
    EXPECT_TRUE(editor->WantsTab());
    EXPECT_EQ(editor->OnKey(Key(u"VKEY_TAB")), 1);
    EXPECT_EQ(Focused(), "editor");
}

TEST_F(Focus, CloseTakesTheControlOutOfUse)
{
    const InputProbeRCPtr panel = Child(top, u"panel", {.width = 100, .height = 100});
    const InputProbeRCPtr a = Child(panel, u"a", {.tabStop = 0});
    const InputProbeRCPtr b = Child(top, u"b", {.tabStop = 1});
    window->buttons = MouseButton::Left;
    a->OnMouseDown(*LMouseButtonParam::Create(MouseButton::Left, 1, 1, 0, false, 1, 0));
    ASSERT_TRUE(a->IsPressed());
    a->RequestIdleUpdate();
    // A second request shows that Close clears the count rather than lowering it by one.
    a->RequestIdleUpdate();
    EXPECT_EQ(a->Close(), S_OK);
    EXPECT_FALSE(a->IsPressed());
    EXPECT_EQ(window->capture, nullptr);
    EXPECT_EQ(a->GetIdleUpdateCount(), 0);
    EXPECT_FALSE(a->GetParent());
    // b could take the focus too, but it sits outside the panel, so the parent comes first.
    EXPECT_EQ(Focused(), "panel") << "the parent held on to the focus";
}
} // namespace
} // namespace QV
