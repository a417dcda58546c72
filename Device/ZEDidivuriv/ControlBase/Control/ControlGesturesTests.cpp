/*
 * Checks drag gestures on a small tree: a top control in a host window, a panel in it, and the
 * dragged control in the panel. A test builds the tree, presses at a point to set the base, tracks
 * the pointer through one or more steps, then checks what the gesture did. The order matters,
 * since Build marks the control as pressed and Press begins the gesture that Track moves on. Tests
 * that advance auto-scroll also set the shell's clock and screen pointer, as the content scrolls
 * by elapsed time without a new pointer step.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlLayoutTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// Given to SetDragMode beside a set of bits. For a move or a content drag the bits pick the axes,
// 1 across and 2 down, so 3 is both; for a resize they pick the sides, such as 0x4 for the right
// one.
enum : LONG
{
    MoveWithDrop = 1,
    ConstrainedMove = 2,
    Resize = 4,
    ContentDrag = 6,
};

class Gesture : public testing::Test
{
protected:
    // Tests that loop call Build once for each case, so all the trees gathered are closed here,
    // not just the last one in mTop.
    void TearDown() override
    {
        for (const ControlRCPtr& top : mTops)
            top->Close();
    }

    // A panel of 300 x 200 holding the dragged control at (50, 40), 100 x 60.
    void Build(LONG mode, LONG edges, const Layout& panelAt = {0, 0, 300, 200})
    {
        mTop = MakeLaid(nullptr, u"top", {0, 0, 800, 600}, &mEvents);
        mTops.push_back(mTop);
        mTop->SetRootWindow(mWindow);
        mPanel = MakeLaid(mTop, u"panel", panelAt, &mEvents);
        mDragged = MakeLaid(mPanel, u"dragged", {50, 40, 100, 60}, &mEvents);
        mDragged->SetDragMode(mode, edges);
        mDragged->Press();
    }
    // A press at a point of the dragged control, then the gesture's base.
    void Press(const PointD& local)
    {
        const RectD at = mDragged->GetRect();
        mDragged->SetDragAnchor({at.x + local.x, at.y + local.y});
        ASSERT_EQ(mDragged->BeginResize(), S_OK);
    }
    // The pointer moved to a point given in the panel's content coordinates.
    void Track(const PointD& inPanel)
    {
        // TrackResize takes a point relative to the control, whose corner an earlier step may have
        // moved. Once the left edge has gone from 50 to 60, panel x 60 is local 0 and no longer
        // 10.
        const RectD at = mDragged->GetRect();
        mDragged->TrackResize({inPanel.x - at.x, inPanel.y - at.y});
    }

    PointerShell mShell;
    const RCPtr<HostWindow> mWindow{new HostWindow};
    // The controls are given this vector's address, so it stays declared above the pointers that
    // hold them and is destroyed after those.
    std::vector<std::string> mEvents;
    std::vector<ControlRCPtr> mTops;
    LaidRCPtr mTop;
    LaidRCPtr mPanel;
    LaidRCPtr mDragged;
};

TEST_F(Gesture, BeginResizeNeedsAPress)
{
    Build(Resize, 0x4);
    const LaidRCPtr idle = MakeLaid(mPanel, u"idle", {0, 0, 10, 10});
    idle->SetDragMode(Resize, 0x4);
    EXPECT_EQ(idle->BeginResize(), S_FALSE);
}

TEST_F(Gesture, EachResizeEdgeMovesItsOwnSide)
{
    // The press lies on the edge that moves; the pointer goes 10 px right and 10 px down.
    const struct
    {
        const char* what;
        LONG edges;
        PointD press;
        RectD result;
    } cases[] = {
        {"0x4 the right edge", 0x4, {99, 30}, {50, 40, 110, 60}},
        {"0x8 the left edge", 0x8, {0, 30}, {60, 40, 90, 60}},
        {"0x20 the bottom edge", 0x20, {50, 59}, {50, 40, 100, 70}},
        {"0x10 the top edge", 0x10, {50, 0}, {50, 50, 100, 50}},
        {"0x24 the bottom right corner", 0x24, {99, 59}, {50, 40, 110, 70}},
    };
    for (const auto& c : cases)
    {
        Build(Resize, c.edges);
        Press(c.press);
        // The press in panel coordinates plus 10 on both axes. For the left edge that is (60, 80):
        // x goes from 50 to 60 and the width from 100 to 90, so the right side stays at 150.
        Track({50 + c.press.x + 10, 40 + c.press.y + 10});
        EXPECT_EQ(mDragged->GetRect(), c.result) << c.what;
        Track({50 + c.press.x + 10, 40 + c.press.y + 10});
        EXPECT_EQ(mDragged->GetRect(), c.result) << c.what << ", the same pointer again";
        mDragged->EndResize();
    }
}

TEST_F(Gesture, NoSideShrinksBelowOnePixel)
{
    // The pointer goes far past the opposite edge; that edge stays where it was.
    const struct
    {
        const char* what;
        LONG edges;
        PointD press;
        PointD pointer;
        // The fixed side sets the stop: with the right side at 50 + 100 = 150, dragging the left
        // edge to 400 ends at x 149 and width 1.
        RectD result;
    } cases[] = {
        {"right edge", 0x4, {99, 30}, {-100, 70}, {50, 40, 1, 60}},
        {"left edge", 0x8, {0, 30}, {400, 70}, {149, 40, 1, 60}},
        {"bottom edge", 0x20, {50, 59}, {100, -100}, {50, 40, 100, 1}},
        {"top edge", 0x10, {50, 0}, {100, 400}, {50, 99, 100, 1}},
    };
    for (const auto& c : cases)
    {
        Build(Resize, c.edges);
        Press(c.press);
        Track(c.pointer);
        EXPECT_EQ(mDragged->GetRect(), c.result) << c.what;
        mDragged->EndResize();
    }
}

TEST_F(Gesture, AConstrainedMoveFollowsOnlyItsAxes)
{
    const struct
    {
        LONG edges;
        RectD result;
    } cases[] = {{1, {62, 40, 100, 60}}, {2, {50, 47, 100, 60}}, {3, {62, 47, 100, 60}}};
    for (const auto& c : cases)
    {
        Build(ConstrainedMove, c.edges);
        Press({10, 10});
        // The press is panel (60, 50), so the pointer has gone 12 px across and 7 down; edges 1
        // keeps the 12, 2 the 7 and 3 both.
        Track({72, 57});
        EXPECT_EQ(mDragged->GetRect(), c.result) << c.edges;
        mDragged->EndResize();
    }
}

TEST_F(Gesture, AutoScrollSpeedGrowsWithTheOverlapPastTheMiddle)
{
    // A resize of the right edge (0x4) may scroll right, of the left edge (0x8) left.
    const struct
    {
        const char* what;
        double panelWidth;
        LONG edges;
        double pointerX;
        // The zone is 30 px deep and the speed is (overlap + 1) * 15 px/s. In a 300 px panel the
        // right zone starts at 270, so 285 overlaps by 15 and gives 240, while 340 is held at 30
        // and gives 465. In a 40 px panel x 15 is past the right zone's start at 10 but short of
        // the middle at 20, so nothing scrolls right.
        double speed;
    } cases[] = {
        {"15 px into the right zone", 300, 0x4, 285, (15 + 1) * 15},
        {"at the zone's start", 300, 0x4, 270, (0 + 1) * 15},
        {"past the right edge", 300, 0x4, 340, (30 + 1) * 15},
        {"outside the zone", 300, 0x4, 200, 0},
        {"in the left zone, moving the right edge", 300, 0x4, 20, 0},
        {"15 px into the left zone", 300, 0x8, 15, -(15 + 1) * 15},
        {"near the right edge but before the middle", 40, 0x4, 15, 0},
        {"near the left edge and before the middle", 40, 0x8, 15, -(15 + 1) * 15},
    };
    for (const auto& c : cases)
    {
        Build(Resize, c.edges, {0, 0, c.panelWidth, 200});
        Press(c.edges == 0x4 ? PointD(99, 30) : PointD(0, 30));
        Track({c.pointerX, 70});
        EXPECT_EQ(mPanel->GetAutoScrollSpeed(0), c.speed) << c.what;
        EXPECT_EQ(mPanel->IsAutoScrolling(0), c.speed != 0) << c.what;
        EXPECT_EQ(mPanel->GetIdleUpdateCount(), c.speed != 0 ? 1 : 0) << c.what;
        EXPECT_FALSE(mPanel->IsAutoScrolling(1)) << c.what;
        mDragged->EndResize();
        EXPECT_FALSE(mPanel->IsAutoScrolling(0)) << c.what;
        EXPECT_EQ(mPanel->GetIdleUpdateCount(), 0) << c.what;
    }
}

TEST_F(Gesture, AutoScrollMovesTheContentAndTheDraggedControlFollows)
{
    Build(Resize, 0x4);
    mPanel->hasLimits = true;
    mPanel->limits = RectD(0, 0, 40, 0);
    mShell.mAppTime = 1.0;
    Press({99, 30});
    // The press was at panel x 149, so 285 widens the control by 136 to 236.
    Track({285, 70});
    ASSERT_EQ(mPanel->GetAutoScrollSpeed(0), 240);
    // The pointer stays where it is on the screen: at panel x 285 in the window's client area.
    mShell.pointer = {mWindow->client.x + 285, mWindow->client.y + 70};

    // 240 px/s for 0.1 s is 24 px; the second tick would reach 48, which the limit cuts to 40.
    mShell.mAppTime += 0.1;
    mPanel->AdvanceAutoScroll();
    EXPECT_EQ(mPanel->GetScrollOffset(), PointD(24, 0));
    EXPECT_EQ(mDragged->GetRect().width, 236 + 24) << "the right edge follows the scrolled content";

    mShell.mAppTime += 0.1;
    mPanel->AdvanceAutoScroll();
    EXPECT_EQ(mPanel->GetScrollOffset(), PointD(40, 0)) << "held at the limit";
    mDragged->EndResize();
}

TEST_F(Gesture, ASlowAutoScrollStillMovesOnFrequentTicks)
{
    Build(Resize, 0x4);
    mShell.mAppTime = 1.0;
    Press({99, 30});
    Track({270, 70});
    ASSERT_EQ(mPanel->GetAutoScrollSpeed(0), 15);
    mShell.pointer = {mWindow->client.x + 270, mWindow->client.y + 70};
    for (int tick = 0; tick < 10; ++tick)
    {
        // Each tick is worth 15 * 0.01 = 0.15 px, too little to move by itself. Ten of them make
        // 1.5 px and the offset reads 2, so the fraction has to be carried from tick to tick.
        mShell.mAppTime += 0.01;
        mPanel->AdvanceAutoScroll();
    }
    EXPECT_EQ(mPanel->GetScrollOffset().x, 2) << "15 px/s for 100 ms, in ticks too short for a pixel each";
    mDragged->EndResize();
}

TEST_F(Gesture, AContentDragScrollsTheControlsOwnContent)
{
    Build(ContentDrag, 1);
    mDragged->hasLimits = true;
    mDragged->limits = RectD(0, 0, 15, 15);
    Press({50, 30});
    Track({90, 60});
    EXPECT_EQ(mDragged->GetScrollOffset(), PointD(10, 0)) << "dragged 10 px left, only across";
    EXPECT_EQ(mDragged->GetRect(), RectD(50, 40, 100, 60));
    Track({80, 60});
    EXPECT_EQ(mDragged->GetScrollOffset(), PointD(15, 0)) << "held at the limit";
    // Steps count from the pointer of the step before, not from the press: 80 to 95 is 15 px right
    // and takes the offset from 15 to 0, although 95 is still left of the press at 100.
    Track({95, 60});
    EXPECT_EQ(mDragged->GetScrollOffset(), PointD(0, 0));
    EXPECT_FALSE(mPanel->IsAutoScrolling(0));
    mDragged->EndResize();
}

TEST_F(Gesture, AMoveFindsDropTargetsAndSetsTheCursor)
{
    Build(MoveWithDrop, 3);
    mPanel->acceptsDrops = true;
    // The panel lies at the top's origin, so Track's coordinates serve here too: x 400 to 699 is
    // this control, and 300 to 399 is a gap that belongs to the top.
    const LaidRCPtr other = MakeLaid(mTop, u"other", {400, 0, 300, 200}, &mEvents);
    other->acceptsDrops = true;
    ASSERT_TRUE(mDragged->GetRect() == RectD(50, 40, 100, 60));
    Press({10, 10});
    EXPECT_FALSE(mDragged->GetLayout()->clip) << "drawn across its parent's border";
    EXPECT_TRUE(mDragged->GetLayout()->xDocked);
    EXPECT_TRUE(mDragged->GetLayout()->yDocked);

    // In the panel, over the dragged control itself.
    Track({100, 100});
    // Over the other panel, then over the top control that takes no drops, then back.
    Track({500, 100});
    Track({350, 100});
    Track({450, 150});
    EXPECT_EQ(mDragged->GetDropTarget().Get(), other.Get());
    mDragged->EndResize();

    // The old target gets its leave before the new one's enter, and a drop comes before the leave
    // that ends the gesture.
    EXPECT_EQ(mEvents, (std::vector<std::string>{
                           "panel enter dragged", "panel over dragged",
                           "panel leave dragged", "other enter dragged", "other over dragged",
                           "other leave dragged",
                           "other enter dragged", "other over dragged",
                           "other drop dragged", "other leave dragged",
                       }));
    EXPECT_EQ(mWindow->cursors, (std::vector<HCURSOR>{CursorHandle(2), CursorHandle(2), CursorHandle(3),
                                                      CursorHandle(2), CursorHandle(1)}))
        << "drop-move, no-drop, arrow";
    EXPECT_FALSE(mDragged->GetDropTarget());
    EXPECT_TRUE(mDragged->GetLayout()->clip);
    EXPECT_FALSE(mDragged->GetLayout()->xDocked);
    EXPECT_FALSE(mDragged->GetLayout()->yDocked);
}

TEST_F(Gesture, AMoveStaysUnderThePointerWhileTheParentScrolls)
{
    Build(MoveWithDrop, 3);
    Press({10, 10});
    Track({70, 60});
    EXPECT_EQ(mDragged->GetRect(), RectD(60, 50, 100, 60));
    mPanel->SetScrollOffset({0, 30});
    // The same point on the screen lies 30 px further down the content.
    Track({70, 90});
    // While docked the control keeps its place on the screen. Ending the gesture adds the 30 px of
    // scroll, 50 + 30 = 80, to place it in the content.
    EXPECT_EQ(mDragged->GetScreenOffset(), PointD(60, 50));
    mDragged->EndResize();
    EXPECT_EQ(mDragged->GetLayout()->yPosition.absOffset, 80) << "undocked into the scrolled content";
    EXPECT_EQ(mDragged->GetRect(), RectD(60, 80, 100, 60));
}

TEST_F(Gesture, ADropTargetScrollsInTheDirectionsItAllows)
{
    Build(MoveWithDrop, 3);
    mPanel->acceptsDrops = true;
    mPanel->dropAutoScroll = 0x20;
    Press({10, 10});
    // The bottom zone of the 200 px panel starts at 170, so y 190 overlaps by 20 and gives 315
    // px/s; x 150 lies in neither side zone.
    Track({150, 190});
    EXPECT_EQ(mPanel->GetAutoScrollSpeed(1), (20 + 1) * 15);
    EXPECT_FALSE(mPanel->IsAutoScrolling(0));
    mDragged->EndResize();
    EXPECT_FALSE(mPanel->IsAutoScrolling(1));
    EXPECT_EQ(mPanel->GetIdleUpdateCount(), 0);
}

// Starts a step of its own from inside each step.
class Reentering : public Laid
{
public:
    using Laid::Laid;
    void OnDragStep(const PointD& pointer) override { inner.push_back(TrackResize({pointer.x + 50, pointer.y})); }
    std::vector<HRESULT> inner;
};

TEST_F(Gesture, AStepBegunInsideAnotherIsRefused)
{
    Build(Resize, 0x4);
    const RCPtr<Reentering> control(new Reentering(mPanel, u"reentering"));
    control->ApplyDescriptor(LayoutDescriptor(u"reentering", {0, 100, 40, 20}));
    control->SetDragMode(Resize, 0x4);
    control->Press();
    control->SetDragAnchor({39, 110});
    ASSERT_EQ(control->BeginResize(), S_OK);
    // From the anchor at 39 to 49 is 10 px, so the width goes from 40 to 50. Had the nested step
    // at 99 run, the width would be 100.
    EXPECT_EQ(control->TrackResize({49, 10}), S_OK);
    EXPECT_EQ(control->inner, (std::vector<HRESULT>{S_FALSE}));
    EXPECT_EQ(control->GetRect().width, 50);
    EXPECT_EQ(control->TrackResize({59, 10}), S_OK) << "the flag is down after the step";
    EXPECT_EQ(control->GetRect().width, 60);
}

TEST_F(Gesture, ContinueResizeRebasesWhereTheLastStepLeftOff)
{
    Build(Resize, 0x4);
    Press({99, 30});
    Track({159, 70});
    ASSERT_EQ(mDragged->GetRect().width, 110);
    // Makes the present state the new base, so the same pointer adds nothing and 164 adds 5 px.
    // Counting from the old anchor at 149 on top of 110 would give 120.
    mDragged->ContinueResize();
    Track({159, 70});
    EXPECT_EQ(mDragged->GetRect().width, 110);
    Track({164, 70});
    EXPECT_EQ(mDragged->GetRect().width, 115);
    mDragged->EndResize();
}
} // namespace
} // namespace QV
