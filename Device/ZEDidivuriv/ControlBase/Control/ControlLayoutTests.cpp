/*
 * Checks how controls are placed, moved, measured, scaled and scrolled, using controls that run
 * the real layout code and count the calls that reach them. MakeLaid clears the counts of the
 * control it returns, but building further controls can add to those of earlier ones, so tests
 * clear counts again just before the step they measure. With a HostWindow attached, queued layouts
 * are recorded by name and not carried out, so a test that wants their effect calls UpdateLayout
 * itself. Top controls put in mTops are closed by TearDown after the test body.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlInputTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlLayoutTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Platform/Win32/Debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

class ControlLayout : public testing::Test
{
protected:
    void TearDown() override
    {
        for (const ControlRCPtr& top : mTops)
            top->Close();
    }
    LaidRCPtr Top(const Layout& at = {0, 0, 300, 200})
    {
        LaidRCPtr top = MakeLaid(nullptr, u"top", at);
        mTops.push_back(top);
        return top;
    }

    // TearDown runs before the fixture's members are destroyed, so the shell still exists while
    // the top controls are being closed.
    PointerShell mShell;
    // Top controls to close at the end; a test that loops over a table adds one for each row, and
    // they stay open together until then.
    std::vector<ControlRCPtr> mTops;
};

// The second layout computes the rectangle the control already has, which is answered with S_FALSE
// and not with S_OK.
TEST_F(ControlLayout, AChildIsPlacedFromItsLayout)
{
    const LaidRCPtr top = Top();
    const LaidRCPtr child = MakeLaid(top, u"child", {10, 20, 30, 40});
    EXPECT_EQ(child->GetRect(), RectD(10, 20, 30, 40));
    EXPECT_EQ(child->UpdateLayout(), S_FALSE) << "the same rectangle again";
}

TEST_F(ControlLayout, TheCurrentRectangleAnswersOneAndDoesNothing)
{
    const LaidRCPtr top = Top();
    // The fifth number is the order among siblings: 0 here and 1 for the later one, so a change of
    // this control would reach that one.
    const LaidRCPtr child = MakeLaid(top, u"child", {10, 20, 30, 40, 0});
    const LaidRCPtr grandchild = MakeLaid(child, u"grandchild", {0, 0, 5, 5});
    const LaidRCPtr later = MakeLaid(top, u"later", {0, 100, 30, 40, 1});
    top->ClearCounts();
    later->ClearCounts();
    grandchild->ClearCounts();

    // Setting the present rectangle must have no side effect, so the parent, a later sibling, a
    // grandchild and the control's own painting are each checked.
    EXPECT_EQ(child->SetBounds({10, 20}, {30, 40}), S_FALSE);
    EXPECT_TRUE(child->invalidated.empty());
    EXPECT_TRUE(grandchild->notified.empty());
    EXPECT_EQ(later->layouts, 0);
    EXPECT_EQ(top->layoutRequests, 0);
}

// The control moves from 10 to 15 across and keeps its size. Its child is placed relative to it,
// so there is nothing to lay out below it, while later siblings may refer to its position and the
// parent may depend on where its children end.
TEST_F(ControlLayout, AMoveRelaysLaterSiblingsAndTheParentButNotTheChildren)
{
    const LaidRCPtr top = Top();
    const LaidRCPtr earlier = MakeLaid(top, u"earlier", {0, 0, 10, 10, 0});
    const LaidRCPtr child = MakeLaid(top, u"child", {10, 20, 30, 40, 1});
    const LaidRCPtr grandchild = MakeLaid(child, u"grandchild", {0, 0, 5, 5});
    const LaidRCPtr later = MakeLaid(top, u"later", {0, 100, 30, 40, 2});
    for (const LaidRCPtr& control : {top, earlier, grandchild, later})
        control->ClearCounts();

    EXPECT_EQ(child->SetBounds({15, 20}, {30, 40}), S_OK);
    EXPECT_EQ(child->GetRect(), RectD(15, 20, 30, 40));
    // The old place has to be repainted as well as the new one, or the control's former picture
    // would remain.
    ASSERT_EQ(child->invalidated.size(), 2u) << "the old area and the new";
    EXPECT_EQ(later->layouts, 1);
    EXPECT_EQ(earlier->layouts, 0);
    EXPECT_EQ(top->layoutRequests, 1);
    EXPECT_TRUE(grandchild->notified.empty());
    EXPECT_EQ(grandchild->layouts, 0);
}

// Doubles just above 1 lie about 2.2e-16 apart, so a change of 1e-15 really alters the width and
// SetBounds answers S_OK. It is still too small to be passed on, while 3e-15 in either direction
// is large enough.
TEST_F(ControlLayout, OnlyASizeChangeAboveRoundingNoiseReachesTheChildren)
{
    const struct
    {
        double change;
        size_t notified;
    } cases[] = {{1e-15, 0}, {3e-15, 1}, {-3e-15, 1}, {5, 1}};
    for (const auto& c : cases)
    {
        const LaidRCPtr top = Top();
        const LaidRCPtr child = MakeLaid(top, u"child", {0, 0, 1, 1});
        const LaidRCPtr grandchild = MakeLaid(child, u"grandchild", {0, 0, 1, 1});
        ASSERT_EQ(child->SetBounds({0, 0}, {1 + c.change, 1}), S_OK) << c.change;
        ASSERT_EQ(grandchild->notified.size(), c.notified) << c.change;
        if (c.notified > 0)
        {
            // Children are told the size in whole units: a change of 5 gives 6, and a change of
            // 3e-15 gives 1 although the width is not exactly 1.
            EXPECT_EQ(grandchild->notified[0], (PointL{SaturatedRound(1 + c.change), 1}));
        }
    }
}

// Moving the first sibling changes the follower, and the follower's own change then walks the
// siblings behind it. The first walk must end there; if it went on, the last two controls would be
// laid out twice.
TEST_F(ControlLayout, TheSiblingWalkStopsAtTheFirstSiblingThatChanges)
{
    const LaidRCPtr top = Top();
    const LaidRCPtr first = MakeLaid(top, u"first", {0, 0, 20, 20, 0});
    const LaidRCPtr follower = MakeLaid(top, u"follower", {0, 30, 20, 20, 1});
    const LaidRCPtr fixed = MakeLaid(top, u"fixed", {0, 60, 20, 20, 2});
    const LaidRCPtr last = MakeLaid(top, u"last", {0, 90, 20, 20, 3});
    // The follower stands right of the first.
    AxisPlacement x;
    ASSERT_EQ(follower->GetLayoutParams(0, x), S_OK);
    // A relative offset of 1 adds the full width of the named sibling: 0 + 1 * 20 = 20. Once that
    // sibling has moved to 5, the same sum gives 25.
    x.position = LayoutReference{0, PositionNamed, u"first", 1.0f, 0};
    ASSERT_EQ(follower->SetLayoutParams(0, x), S_OK);
    ASSERT_EQ(follower->GetRect().x, 20);
    for (const LaidRCPtr& control : {follower, fixed, last})
        control->ClearCounts();

    ASSERT_EQ(first->SetBounds({5, 0}, {20, 20}), S_OK);
    EXPECT_EQ(follower->GetRect().x, 25);
    EXPECT_EQ(follower->layouts, 1);
    EXPECT_EQ(fixed->layouts, 1) << "reached once, through the follower's own change";
    EXPECT_EQ(last->layouts, 1);
}

// A focused control that loses its width or its height hands the focus to its parent. A width of 5
// still leaves some area, and a control without the focus has none to pass on.
TEST_F(ControlLayout, ASizeOfZeroPassesTheFocusToTheParent)
{
    const struct
    {
        const char* what;
        bool focused;
        double width;
        double height;
        int taken;
    } cases[] = {
        {"focused, width 0", true, 0, 10, 1},
        {"focused, height 0", true, 10, 0, 1},
        {"focused, still visible", true, 5, 10, 0},
        {"not focused, width 0", false, 0, 10, 0},
    };
    for (const auto& c : cases)
    {
        const LaidRCPtr top = Top();
        const LaidRCPtr child = MakeLaid(top, u"child", {0, 0, 10, 10});
        if (c.focused)
            child->Focus();
        // Cleared after the child took the focus, so that what is counted comes from the size
        // change alone.
        top->ClearCounts();
        ASSERT_EQ(child->SetBounds({0, 0}, {c.width, c.height}), S_OK) << c.what;
        EXPECT_EQ(top->focusTaken, c.taken) << c.what;
    }
}

// The panel has a limit that refers to its children, so a child's new height of 20 makes it ask
// for a layout. The request is made in both rows; the root window decides whether it is queued or
// carried out at once.
TEST_F(ControlLayout, AParentWithRelativeLimitsIsQueuedWithItsWindowOrLaidOutAtOnce)
{
    const struct
    {
        const char* what;
        bool window;
        size_t queued;
        int layouts;
    } cases[] = {{"with a root window", true, 1, 0}, {"without one", false, 0, 1}};
    for (const auto& c : cases)
    {
        const RCPtr<HostWindow> window(new HostWindow);
        const LaidRCPtr top = Top();
        if (c.window)
            top->SetRootWindow(window);
        // Built by hand because the limit has to be in the descriptor before it is applied, and
        // MakeLaid makes its own descriptor.
        const LaidRCPtr panel(new Laid(top, u"panel"));
        LayoutLimit minimum;
        minimum.relative = true;
        minimum.referenceName = u"Children";
        RCPtr<LControlDescriptor> descriptor = LayoutDescriptor(u"panel", {0, 0, 100, 100});
        descriptor->GetLayout()->yMinimum = minimum;
        panel->ApplyDescriptor(descriptor);
        ASSERT_TRUE(panel->HasRelativeLimits());
        const LaidRCPtr child = MakeLaid(panel, u"child", {0, 0, 10, 10});
        panel->ClearCounts();
        // Applying the descriptor and adding the child may already have queued layouts; those must
        // not be counted with the one under test.
        window->queued.clear();

        ASSERT_EQ(child->SetBounds({0, 0}, {10, 20}), S_OK) << c.what;
        EXPECT_EQ(window->queued.size(), c.queued) << c.what;
        EXPECT_EQ(panel->layouts, c.layouts) << c.what;
        EXPECT_EQ(panel->layoutRequests, 1) << c.what;
    }
}

// The window is resized from 300 by 200 to 250 by 150 and the control is told. With a size of its
// own it asks for a window of 200 by 100 again; with a size taken from the client area it asks for
// the new 250 by 150. The position of 100, 50 stays in both rows.
TEST_F(ControlLayout, AFixedSizeTopControlPutsItsWindowBack)
{
    const struct
    {
        const char* what;
        LONG sizeKind;
        RectL window;
    } cases[] = {
        {"a size of its own", SizeSelf, {100, 50, 200, 100}},
        {"a size that fills the client area", SizeClient, {100, 50, 250, 150}},
    };
    for (const auto& c : cases)
    {
        const RCPtr<HostWindow> window(new HostWindow);
        window->client = {100, 50, 300, 200};
        const LaidRCPtr top(new Laid(nullptr, u"top"));
        mTops.push_back(top);
        top->SetRootWindow(window);
        RCPtr<LControlDescriptor> descriptor = LayoutDescriptor(u"top", {0, 0, 200, 100});
        LLayoutDescriptor& layout = *descriptor->GetLayout();
        for (LayoutReference* size : {&layout.xSize, &layout.ySize})
        {
            size->referenceKind = c.sizeKind;
            // For the client kind the whole area is 1 times the client size plus 0; for the other
            // kind the absolute 200 and 100 are kept.
            size->relOffset = c.sizeKind == SizeClient ? 1.0f : 0.0f;
            size->absOffset = c.sizeKind == SizeClient ? 0 : size->absOffset;
        }
        top->ApplyDescriptor(descriptor);
        ASSERT_TRUE(top->LayoutFollowsParent());
        window->windowRects.clear();
        // The window takes its new size before OnBoundsChanged, since the control can ask the
        // window for its client area during that call.
        window->client = {100, 50, 250, 150};

        EXPECT_EQ(top->OnBoundsChanged({250, 150}), S_OK);
        ASSERT_EQ(window->windowRects.size(), 1u) << c.what;
        EXPECT_EQ(window->windowRects[0], c.window) << c.what;
    }
}

// Sends what the program writes to the debug output into a text.
class LayoutDebugCapture
{
public:
    // The sink keeps a pointer to this object, which is why copying is ruled out and the
    // destructor has to take the sink away.
    LayoutDebugCapture()
    {
        win32::SetDebugOutputSink([this](const std::string& line) { text += line; });
    }
    // Without this the next debug output would be written into a destroyed object.
    ~LayoutDebugCapture() { win32::SetDebugOutputSink(nullptr); }
    LayoutDebugCapture(const LayoutDebugCapture&) = delete;
    LayoutDebugCapture& operator=(const LayoutDebugCapture&) = delete;

    // Moves on by one character after each match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    size_t Count(const std::string& part) const
    {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    // Grows for as long as the object lives and is not cleared between steps, so counts taken from
    // it are running totals.
    std::string text;
};

// Follows one name through being found, renamed away, taken by a new sibling and moved to another
// parent. The follower's rectangle shows whether the name was found, and the debug text shows how
// often its absence was reported.
TEST_F(ControlLayout, ASiblingIsFoundByItsCurrentNameAndAMissingOneIsReportedOnce)
{
    const LaidRCPtr top = MakeLaid(nullptr, u"top", {0, 0, 400, 300});
    mTops.push_back(top);
    const LaidRCPtr other = MakeLaid(nullptr, u"other", {0, 0, 400, 300});
    mTops.push_back(other);
    const LaidRCPtr mark = MakeLaid(top, u"mark", {40, 30, 20, 10});
    // Placed after the mark, its width and height taken from it.
    const LaidRCPtr follower = MakeLaid(top, u"follower", {0, 0, 5, 5});
    AxisPlacement x;
    x.position.referenceKind = PositionNamed;
    x.position.referenceName = u"mark";
    x.position.relOffset = 1.0f;
    x.size.referenceKind = SizeNamedWidth;
    x.size.referenceName = u"mark";
    x.size.relOffset = 1.0f;
    // The copy keeps the reference to the mark with offset 1, which down the other axis means its
    // height. The size must name the height too, or the follower would be as tall as the mark is
    // wide.
    AxisPlacement y = x;
    y.size.referenceKind = SizeNamedHeight;

    // Starts after the controls are built, so output from building them does not enter the counts.
    LayoutDebugCapture debug;
    const std::string missingMark = "no child \"mark\" of \"top\"";
    ASSERT_EQ(follower->SetLayoutParams(x, y), S_OK);
    // Across 40 + 20 = 60, down 30 + 10 = 40, and the size is the mark's own 20 by 10.
    EXPECT_EQ(follower->GetRect(), (RectD{60, 40, 20, 10}));

    // A rename the later siblings follow: the old name leaves the index.
    ASSERT_EQ(top->GetChildren().RenameChild(ControlRCPtr(mark.Get()), u"anchor"), S_OK);
    EXPECT_EQ(top->GetChild(u"anchor").Get(), mark.Get());
    EXPECT_FALSE(top->GetChild(u"mark"));
    AxisPlacement read;
    ASSERT_EQ(follower->GetLayoutParams(0, read), S_OK);
    EXPECT_TRUE(read.position.referenceName == WideString(u"anchor"));
    // Writes the old name back over the one the rename had put there, so that the reference now
    // points at a missing sibling.
    ASSERT_EQ(follower->SetLayoutParams(x, y), S_OK);
    EXPECT_EQ(follower->GetRect(), (RectD{0, 0, 0, 0})) << "the old name names nothing now";
    // Together with the layout made by SetLayoutParams this is six failed searches, for which a
    // single report is allowed.
    for (int pass = 0; pass < 5; ++pass)
        follower->UpdateLayout();
    EXPECT_EQ(debug.Count(missingMark), 1u) << debug.text;

    // A new sibling takes the name: found at once, without a walk of the list.
    const LaidRCPtr second = MakeLaid(top, u"mark", {100, 100, 8, 6});
    EXPECT_EQ(follower->UpdateLayout(), S_OK);
    // The new sibling's far edges are 100 + 8 = 108 and 100 + 6 = 106, and its size is taken over
    // as before.
    EXPECT_EQ(follower->GetRect(), (RectD{108, 106, 8, 6}));
    // It moves to another parent: missing again, and reported again, once.
    ASSERT_EQ(second->SetParent(ControlRCPtr(other.Get())), S_OK);
    EXPECT_EQ(other->GetChild(u"mark").Get(), second.Get());
    for (int pass = 0; pass < 5; ++pass)
        follower->UpdateLayout();
    EXPECT_EQ(follower->GetRect(), (RectD{0, 0, 0, 0}));
    // The total is 2 because the report from before the second mark is still in the text; the
    // absence after the move adds one more.
    EXPECT_EQ(debug.Count(missingMark), 2u) << debug.text;
    // Names that are taken are refused as before; the list is unchanged.
    EXPECT_EQ(top->GetChildren().RenameChild(ControlRCPtr(follower.Get()), u"anchor"), E_FAIL);
    EXPECT_EQ(top->GetChild(u"follower").Get(), follower.Get());
    EXPECT_EQ(top->GetChildren().Add(ControlRCPtr(new Laid(nullptr, u"anchor"))), E_FAIL);
}

// Two different reasons give the same E_FAIL: an initialized control that has no window to be
// measured against, and a control to which no descriptor was applied. Neither is in mTops, so both
// are closed here.
TEST_F(ControlLayout, ATopControlWithoutAWindowCannotBeLaidOut)
{
    ControlFactoryFixture factory;
    const ControlRCPtr top = factory.Create({u"top"});
    ASSERT_TRUE(top->IsInitialized());
    EXPECT_EQ(top->UpdateLayout(), E_FAIL);
    const LaidRCPtr bare(new Laid(nullptr, u"bare"));
    EXPECT_EQ(bare->UpdateLayout(), E_FAIL) << "no layout";
    top->Close();
    bare->Close();
}

// A top control that asks for its window to move when a skin is applied again.
class Adjusting : public LControl
{
public:
    using LControl::LControl;
    // S_FALSE goes with a changed rectangle and S_OK with one left as it was.
    HRESULT AdjustTopBounds(RectD& rect) override
    {
        if (!move)
            return S_OK;
        rect = RectD(rect.x + 10, rect.y + 20, 120, 80);
        return S_FALSE;
    }
    bool move = false;
};

TEST_F(ControlLayout, ATopControlMayMoveItsWindowWhenItsSkinIsAppliedAgain)
{
    for (bool move : {false, true})
    {
        ControlFactoryFixture factory;
        factory.mFactory->RegisterControlClass(u"Test.Adjusting", &LControl::Create<Adjusting>);
        const ControlRCPtr top = factory.Create({.name = u"top", .className = u"Test.Adjusting"});
        ASSERT_TRUE(dynamic_cast<Adjusting*>(top.Get()));
        // Switched on after creation, so that the first application of the skin is not shifted,
        // just the second one.
        dynamic_cast<Adjusting&>(*top).move = move;
        const RCPtr<HostWindow> window(new HostWindow);
        top->SetRootWindow(window);
        window->windowRects.clear();

        top->ApplyDescriptor(BuildDescriptor({.name = u"top", .className = u"Test.Adjusting"}));
        ASSERT_FALSE(window->windowRects.empty()) << move;
        // The window lies at 100, 50, so the shift by 10 and 20 gives 110, 70 with the new size of
        // 120 by 80. Comparing the match with the flag also checks that the unmoved control does
        // not ask for that rectangle.
        EXPECT_EQ(window->windowRects.front() == (RectL{110, 70, 120, 80}), move) << move;
        top->Close();
    }
}

// The control has no root window of its own, so its client size comes from the shell's active
// window of 300 by 200: 1 * 300 across and 0.5 * 200 = 100 down.
TEST_F(ControlLayout, ATopControlBeingMadeIsPlacedInTheActiveWindow)
{
    const RCPtr<HostWindow> window(new HostWindow);
    mShell.mActiveRootWindow = window;
    RCPtr<LControlDescriptor> descriptor = LayoutDescriptor(u"top", {0, 0, 0, 0});
    LLayoutDescriptor& layout = *descriptor->GetLayout();
    layout.xSize = LayoutReference{0, SizeClient, WideString(), 1.0f, 0};
    layout.ySize = LayoutReference{0, SizeClient, WideString(), 0.5f, 0};
    // Not made with MakeLaid, which sets the bounds of a parentless control by hand and would hide
    // the placement under test.
    const LaidRCPtr top(new Laid(nullptr, u"top"));
    mTops.push_back(top);
    top->ApplyDescriptor(descriptor);
    EXPECT_EQ(top->GetRect(), RectD(0, 0, 300, 100));
}

// At a scale of 1.5 the caller's 30 and 45 are stored as 20 and 30, while the rectangle and the
// values read back are in scaled units. Forgetting one of the two conversions would make a control
// grow or shrink whenever its parameters are read and written again.
TEST_F(ControlLayout, ScaledParametersAreStoredUnscaled)
{
    const RCPtr<HostWindow> window(new HostWindow);
    window->scale = 1.5f;
    const LaidRCPtr top = Top();
    top->SetRootWindow(window);
    const LaidRCPtr child = MakeLaid(top, u"child", {0, 0, 10, 10});
    AxisPlacement x;
    ASSERT_EQ(child->GetLayoutParams(0, x), S_OK);
    x.position.absOffset = 30;
    x.size.absOffset = 45;
    EXPECT_EQ(child->SetLayoutParams(0, x), S_OK);
    EXPECT_EQ(child->GetLayout()->xPosition.absOffset, 20);
    EXPECT_EQ(child->GetLayout()->xSize.absOffset, 30);
    EXPECT_EQ(child->GetRect().x, 30);
    EXPECT_EQ(child->GetRect().width, 45);
    AxisPlacement read;
    ASSERT_EQ(child->GetLayoutParams(0, read), S_OK);
    EXPECT_EQ(read.position.absOffset, 30);
    EXPECT_EQ(read.size.absOffset, 45);
    EXPECT_EQ(child->GetLayout()->yPosition.absOffset, 0) << "the other axis is left alone";
}

// A refused axis must not cause a layout. Docking affects the order in which siblings are laid
// out, so changing it has to advance the parent's stamp, whereas writing the same docking again
// must leave the stamp alone.
TEST_F(ControlLayout, SetLayoutParamsRefusesABadAxisAndDockingAdvancesTheParentsOrder)
{
    const LaidRCPtr top = Top();
    const LaidRCPtr child = MakeLaid(top, u"child", {0, 0, 10, 10});
    AxisPlacement y;
    ASSERT_EQ(child->GetLayoutParams(1, y), S_OK);
    for (int axis : {-1, 2})
        EXPECT_EQ(child->SetLayoutParams(axis, y), E_INVALIDARG) << axis;
    EXPECT_EQ(child->layouts, 0);

    // Taken after the refused calls and before the accepted ones, as the base for both comparisons
    // below.
    const LONG stamp = top->GetChildren().GetOrderStamp();
    EXPECT_EQ(child->SetLayoutParams(1, y), S_OK);
    EXPECT_EQ(top->GetChildren().GetOrderStamp(), stamp) << "docking unchanged";
    y.docked = true;
    EXPECT_EQ(child->SetLayoutParams(1, y), S_OK);
    EXPECT_TRUE(child->GetLayout()->yDocked);
    EXPECT_GT(top->GetChildren().GetOrderStamp(), stamp);
}

// The zoom becomes the top control's own scale, so the child's factor is 1 * 2 * 1 from itself,
// its parent and the window.
TEST_F(ControlLayout, ZoomScalesTheChildrensLayoutThroughTheTree)
{
    const RCPtr<HostWindow> window(new HostWindow);
    const LaidRCPtr top = Top();
    top->SetRootWindow(window);
    const LaidRCPtr child = MakeLaid(top, u"child", {10, 0, 20, 10});
    window->queued.clear();

    ASSERT_EQ(top->SetZoom(2.0), S_OK);
    EXPECT_EQ(child->GetScaleFactor(), 2.0f);
    EXPECT_EQ(window->queued, (std::vector<std::string>{"top", "child", "child", "top"}))
        << "with a window the layouts are queued, each control before and after its children";
    // The window has merely noted the names, so the layout is run by hand: 10 becomes 20, and the
    // size of 20 by 10 becomes 40 by 20.
    ASSERT_EQ(child->UpdateLayout(), S_OK);
    EXPECT_EQ(child->GetRect(), RectD(20, 0, 40, 20));
    EXPECT_EQ(child->GetLayout()->xSize.absOffset, 20) << "the layout itself is not scaled";
}

// The scale is set on the parent and read from the child's font, so it has to travel down the
// tree.
TEST_F(ControlLayout, ScalingCarriesTheFontSize)
{
    const LaidRCPtr top = Top();
    const LaidRCPtr child = MakeLaid(top, u"child", {0, 0, 20, 10});
    ASSERT_TRUE(child->GetFont());
    const float size = child->GetFont()->GetSize();
    ASSERT_EQ(top->SetScale(1.0, 1.0, 1.5), S_OK);
    EXPECT_FLOAT_EQ(child->GetFont()->GetSize(), size * 1.5f);
    // A total of 0 would leave a font without a size, so the font keeps the one it had at 1.5.
    ASSERT_EQ(top->SetScale(1.0, 0.0, 0), S_OK);
    EXPECT_FLOAT_EQ(child->GetFont()->GetSize(), size * 1.5f) << "a total of 0 gives no size to scale by";
}

// Halves round away from zero, so -2.5 becomes -3 and 10.4 becomes 10. The second offset rounds to
// the same pair, which makes it no change and sends no notification.
TEST_F(ControlLayout, ScrollingRoundsTheOffsetAndKeepsDockedChildrenInView)
{
    const LaidRCPtr top = Top();
    const LaidRCPtr docked = MakeLaid(top, u"docked", {10, 10, 20, 20});
    const LaidRCPtr scrolled = MakeLaid(top, u"scrolled", {40, 10, 20, 20});
    AxisPlacement y;
    ASSERT_EQ(docked->GetLayoutParams(1, y), S_OK);
    // Docked along one axis; the other control is left undocked as the one to compare with.
    y.docked = true;
    ASSERT_EQ(docked->SetLayoutParams(1, y), S_OK);
    const RCPtr<NotificationSpy> spy(new NotificationSpy);
    ASSERT_EQ(spy->Watch(NotificationDistributorRCPtr(top.Get()), NID_SCROLL_OFFSET_CHANGE), S_OK);

    EXPECT_EQ(top->SetScrollOffset({10.4, -2.5}), S_OK);
    EXPECT_EQ(top->GetScrollOffset(), PointD(10, -3));
    EXPECT_EQ(spy->heard.size(), 1u);
    EXPECT_EQ(top->SetScrollOffset({10.2, -3.4}), S_FALSE);
    EXPECT_EQ(spy->heard.size(), 1u) << "the same offset again says nothing";
    // The docked control moves by the offset, 10 + -3 = 7, and taking the offset away again for
    // the screen gives 7 - -3 = 10.
    EXPECT_EQ(docked->GetRect().y, 7) << "moved with the content's origin";
    EXPECT_EQ(scrolled->GetRect().y, 10);
    EXPECT_EQ(docked->GetScreenOffset().y, 10) << "so it stays where it was seen";
}

// A NaN coordinate leaves its axis as it was while the other is still set: 4 stays and 8.6 becomes
// 9. Two of them change nothing and answer S_FALSE. Huge values are held at 4503599627370496 in
// either direction.
TEST_F(ControlLayout, ANaNScrollCoordinateKeepsItsPlace)
{
    const LaidRCPtr top = Top();
    top->SetScrollOffset({4, 6});
    EXPECT_EQ(top->SetScrollOffset({std::nan(""), 8.6}), S_OK);
    EXPECT_EQ(top->GetScrollOffset(), PointD(4, 9));
    EXPECT_EQ(top->SetScrollOffset({std::nan(""), std::nan("")}), S_FALSE);
    EXPECT_EQ(top->SetScrollOffset({1e300, -1e300}), S_OK);
    EXPECT_EQ(top->GetScrollOffset(), PointD(4503599627370496.0, -4503599627370496.0));
}

// Scrolling moves content under a pointer that stands still, so the hovered control has to be
// looked up again. That is needed while something is hovered and the pointer is over the top
// control, whose width of 300 leaves 350 outside.
TEST_F(ControlLayout, ScrollingFindsTheControlUnderThePointerAgainWhileSomethingIsHovered)
{
    struct Case
    {
        const char* what;
        bool hovered;
        PointL pointer;
        bool asked;
    };
    const Case cases[] = {
        {"pointer over the control", true, {50, 50}, true},
        {"pointer beside the control", true, {350, 50}, false},
        {"nothing hovered", false, {50, 50}, false},
    };
    for (const Case& c : cases)
    {
        const LaidRCPtr top = Top();
        const LaidRCPtr child = MakeLaid(top, u"child", {0, 0, 100, 100});
        const RCPtr<InputWindow> window(new InputWindow);
        window->top = top.Get();
        window->hover = c.hovered ? child.Get() : nullptr;
        window->cursor = c.pointer;
        top->SetRootWindow(RCPtr<IRootWindow>(window.Get()));
        top->SetScrollOffset({0, 30});
        // Searching backwards from position 0 can match at the start alone, so this finds log
        // entries that begin with "hover".
        const bool asked = std::find_if(window->log.begin(), window->log.end(), [](const std::string& entry) {
                               return entry.rfind("hover", 0) == 0;
                           }) != window->log.end();
        EXPECT_EQ(asked, c.asked) << c.what;
        // The top control stays in mTops until TearDown, while the window belongs to this row, so
        // the two are separated here.
        top->SetRootWindow(nullptr);
    }
}

// Measuring leaves out the share of the parent: half of 300 gives a width of 150, but the
// control's own size is 0 and its minimum raises that to 25. Neither the rectangle nor the stored
// reference may show afterwards that a measurement took place.
TEST_F(ControlLayout, AMeasuredSizeIsTheControlsOwnAndTheRecordsComeBack)
{
    const LaidRCPtr top = Top();
    const LaidRCPtr child = MakeLaid(top, u"child", {0, 0, 20, 10});
    EXPECT_EQ(child->GetPreferredSize(0), 20) << "a fixed size is its record";

    AxisPlacement x;
    ASSERT_EQ(child->GetLayoutParams(0, x), S_OK);
    x.size = LayoutReference{0, SizeParent, WideString(), 0.5f, 0};
    ASSERT_EQ(child->SetLayoutParams(0, x), S_OK);
    LayoutLimit minimum;
    minimum.absOffset = 25;
    ASSERT_EQ(child->SetSizeParams(0, minimum, LayoutLimit{}), S_OK);
    ASSERT_EQ(child->GetRect().width, 150);

    EXPECT_EQ(child->GetPreferredSize(0), 25) << "its own size of 0 held by its minimum";
    EXPECT_EQ(child->GetRect().width, 150);
    EXPECT_EQ(child->GetLayout()->xSize.referenceKind, SizeParent);
    EXPECT_EQ(child->GetLayout()->xSize.relOffset, 0.5f);
    // Down the other axis the size is still the fixed 10, which is its own preferred size.
    EXPECT_EQ(child->GetPreferredSizes(), PointD(25, 10));
}

// The records have to come back bit for bit after measuring. Restoring them through the scaled
// getters and setters would let them drift a little with each measurement, so the comparisons
// below are exact.
TEST_F(ControlLayout, MeasuringAtAScaleLeavesTheStoredRecordsExactlyAsTheyWere)
{
    const RCPtr<HostWindow> window(new HostWindow);
    window->scale = 1.5f;
    const LaidRCPtr top = Top();
    top->SetRootWindow(window);
    RCPtr<LControlDescriptor> descriptor = LayoutDescriptor(u"child", {0.1, 0, 0, 10});
    // 0.1 and 0.7 do not survive a multiplication by 1.5 and a division back.
    descriptor->GetLayout()->xSize = LayoutReference{0, SizeParent, WideString(), 0.5f, 0.7};
    const LaidRCPtr child(new Laid(top, u"child"));
    child->ApplyDescriptor(descriptor);
    // Guards the premise: if 0.1 came through the round trip unchanged, the checks below would
    // prove nothing.
    ASSERT_NE(0.1 * 1.5 / 1.5, 0.1);

    child->GetPreferredSize(0);
    EXPECT_EQ(child->GetLayout()->xPosition.absOffset, 0.1);
    EXPECT_EQ(child->GetLayout()->xSize.absOffset, 0.7);
    EXPECT_EQ(child->GetLayout()->xSize.referenceKind, SizeParent);
}

// Makes a look in which the font is the one thing that varies, so differences between two such
// looks come from their fonts.
RCPtr<LLook> LookWithFont(const RCPtr<LFontDescriptor>& font)
{
    const ConstRCPtr<LVisualPartDescriptor> face = LVisualPartDescriptor::CreateNamedFromColorizer(
        u"LayoutTestFace", LColorizer::CreateAnonymous(LColorizer::Solid, LColor(0, 0, 0, 1), LColor(), 0, 0, 0, 0),
        {4, 4}, 0, 1, ImageRef());
    const ConstRCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(LookTextPlacement(), nullptr, font));
    const ConstRCPtr<LLookDescriptorBase> base =
        CreateLookDescriptorBase(LDockedPart::Create(face, DockedPartPlacement()), nullptr, text);
    return LLook::Create(LLookDescriptor::CreateForLook(base), false);
}

// Merging starts at the last look, goes on to the first and ends at the control's own font, and a
// value that has been set is not replaced by a later step. Style 3 and the overflow across come
// from the last look, the family from the first, and the overflow down from the control.
TEST_F(ControlLayout, TheEffectiveFontMergesTheLooksFontsFromTheLast)
{
    const LaidRCPtr top = Top();
    RCPtr<LControlDescriptor> descriptor = LayoutDescriptor(u"child", {0, 0, 20, 10});
    descriptor->font = FontRequest(u"Own", 10, 1);
    descriptor->font->xOverflow = LFontDescriptor::OverflowClip;
    descriptor->font->yOverflow = LFontDescriptor::OverflowWrap;
    const LaidRCPtr child(new Laid(top, u"child"));
    child->ApplyDescriptor(descriptor);
    ASSERT_TRUE(child->GetFont());
    // Read from the font that was really made, so the expected result does not depend on how the
    // requested 10 is turned into a size.
    const float ownSize = child->GetFont()->GetSize();

    // The first look names a face and doubles the size; the last sets a style and the overflow
    // across, and is merged first.
    RCPtr<LFontDescriptor> first = FontRequest(u"FirstLook", 2, -1, true);
    RCPtr<LFontDescriptor> last = FontRequest(u"", 0, 3);
    last->xOverflow = LFontDescriptor::OverflowExpand;
    child->AddLook(LookWithFont(first));
    child->AddLook(LookWithFont(last));

    const RCPtr<LFontDescriptor> font = child->GetEffectiveFont();
    EXPECT_EQ(std::string(font->family.ToNarrow().GetBuffer()), "FirstLook");
    EXPECT_EQ(font->style, 3);
    EXPECT_FLOAT_EQ(font->size, ownSize * 2);
    EXPECT_EQ(font->xOverflow, LFontDescriptor::OverflowExpand);
    EXPECT_EQ(font->yOverflow, LFontDescriptor::OverflowWrap);
    // The factor of 2 has already been applied to the control's size, so the result must not be
    // marked relative, or it could be applied once more.
    EXPECT_FALSE(font->sizeIsRelative);
}

// Without a look the client area is the plain size, and the layout area has that size but starts
// at the scroll offset of 3, 4. The content size is taken from the maximum limits.
TEST_F(ControlLayout, TheBaseAreasFollowTheLookAndTheLimits)
{
    const LaidRCPtr top = Top();
    const LaidRCPtr child = MakeLaid(top, u"child", {0, 0, 20, 10});
    EXPECT_EQ(child->GetScrollLimits(nullptr), RectD(0, 0, 4503599627370496.0, 4503599627370496.0));
    EXPECT_EQ(child->GetClientArea(), RectD(0, 0, 20, 10)) << "no look: the control's size";
    child->SetScrollOffset({3, 4});
    EXPECT_EQ(child->GetLayoutSize(), RectD(3, 4, 20, 10));
    LayoutLimit maximum;
    maximum.absOffset = 70;
    ASSERT_EQ(child->SetSizeParams(0, LayoutLimit{}, maximum), S_OK);
    // The limit set here gives 70 across; down the other axis the untouched maximum is an absolute
    // 0 and is used as it stands.
    EXPECT_EQ(child->GetContentSize(), PointD(70, 0)) << "an absolute maximum, even 0, is the extent";
}
} // namespace
} // namespace QV
