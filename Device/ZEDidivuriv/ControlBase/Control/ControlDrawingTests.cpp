/*
 * Checks how a control tree is drawn by reading the log of a recording renderer instead of pixels.
 * A test builds a tree under one top control, paints it for a list of dirty rectangles, then
 * compares the logged fills, pushes, hooks or text calls with what it expects. A log line holds
 * the call, then " | " and the renderer's state at that moment: translation, clip, opacity where
 * reduced, and the number of saved states. Since each paint clears the log, results must be read
 * before the next one.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlDrawingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// Colours identify controls in the log, so two controls sharing one within a test could not be
// told apart by their fills.
const LColor Grey(0.5f, 0.5f, 0.5f, 1);
const LColor Red(1, 0, 0, 1);
const LColor Green(0, 1, 0, 1);
const LColor Blue(0, 0, 1, 1);
const LColor Yellow(1, 1, 0, 1);
const LColor Cyan(0, 1, 1, 1);
const LColor Magenta(1, 0, 1, 1);

// A tree drawn on a recording renderer over a 200 by 200 surface.
class Drawing : public testing::Test
{
protected:
    // The render opened here stays open until the destructor, so a test may paint several times
    // within it.
    Drawing()
    {
        mRenderer->InitRenderContextInfo(RectL{0, 0, 200, 200}, nullptr, false, mContext);
        mRenderer->RenderStart(mContext);
        mRenderer->SetClipRect(RectD(0, 0, 200, 200));
    }
    ~Drawing() override
    {
        mRenderer->RenderFinish(mContext);
        if (mTop)
            mTop->Close();
    }

    PaintedRCPtr Top(const std::vector<RCPtr<LLook>>& looks = {SolidLook(Grey)}, const std::vector<double>& weights = {1},
                     const Placement& placement = {0, 0, 200, 200})
    {
        mTop = MakePainted(nullptr, u"top", placement, looks, weights);
        return mTop;
    }

    void Paint(const std::vector<RectL>& dirty = {{0, 0, 200, 200}})
    {
        RectList list;
        for (const RectL& r : dirty)
            list.AddRect(r.x, r.y, r.x + r.width, r.y + r.height);
        // Cleared right before drawing, so that the log holds this paint alone and nothing from
        // building or changing the tree.
        mRenderer->mLog.clear();
        PaintTree(*mTop, RCPtr<LRenderer>(mRenderer.Get()), list);
        // An unbalanced push would shift or clip whatever is drawn afterwards, so each paint
        // checks the balance.
        EXPECT_EQ(mContext->saved.size(), 0u) << "every push was popped";
    }

    static std::string Packed(const LColor& color) { return LRecordingRenderer::Color(color); }

    // The states of the fills in one colour, in the order drawn.
    std::vector<std::string> FillsOf(const LColor& color) const
    {
        // The spaces around the colour match it as a whole word; the 3 skips the " | " between the
        // call and its state.
        std::vector<std::string> states;
        for (const std::string& line : mRenderer->Calls("FillRect "))
            if (line.find(" " + Packed(color) + " ") != std::string::npos)
                states.push_back(line.substr(line.find(" | ") + 3));
        return states;
    }

    // The colours filled, in the order drawn.
    std::vector<std::string> FillOrder() const
    {
        std::vector<std::string> colours;
        for (const std::string& line : mRenderer->Calls("FillRect "))
            colours.push_back(line.substr(line.find('#'), 9));
        return colours;
    }

    RCPtr<LRecordingRenderer> mRenderer{new LRecordingRenderer};
    RCPtr<LRenderContextInfo> mContext;
    PaintedRCPtr mTop;
};

// The pop-up starts at 10 + 60 = 70 and is 80 wide, so it reaches 150 while its panel ends at 110.
// It also overlaps the later sibling, which starts at 120, yet blue is filled after green because
// PaintTree draws deferred controls when the normal pass is over.
TEST_F(Drawing, UnclippedChildIsLeftToTheOverlayPassAndDrawnAboveEveryClippedControl)
{
    Top();
    PaintedRCPtr panel = MakePainted(mTop, u"panel", {10, 10, 100, 100}, {SolidLook(Red)}, {1});
    PaintedRCPtr popup = MakePainted(panel, u"popup", {60, 60, 80, 30, false}, {SolidLook(Blue)}, {1});
    PaintedRCPtr later = MakePainted(mTop, u"later", {120, 60, 40, 40}, {SolidLook(Green)}, {1});

    Paint();
    EXPECT_EQ(FillOrder(), (std::vector<std::string>{Packed(Grey), Packed(Red), Packed(Green), Packed(Blue)}));
    ASSERT_EQ(FillsOf(Blue).size(), 1u);
    EXPECT_EQ(FillsOf(Blue)[0], "t=(70,70) clip=(0,0,80,30) stencil=off saved=5")
        << "drawn whole, beyond its parent's edge, from its parent's content origin";
    // Read before the direct calls below, since Painted counts a Draw even when it is refused.
    EXPECT_EQ(popup->draws, 1);

    // The last member of the context tells the overlay pass from the normal one. Each control is
    // now drawn in the wrong pass: the unclipped one with false, the clipped one with true. Both
    // must refuse without logging or deferring anything.
    std::vector<ControlRCPtr> deferred;
    RectList dirty;
    dirty.AddRect(0, 0, 200, 200);
    mRenderer->mLog.clear();
    EXPECT_EQ(popup->Draw(DrawContext{RCPtr<LRenderer>(mRenderer.Get()), &dirty, &deferred, false}), E_INVALIDARG);
    EXPECT_EQ(later->Draw(DrawContext{RCPtr<LRenderer>(mRenderer.Get()), &dirty, &deferred, true}), E_INVALIDARG);
    EXPECT_TRUE(mRenderer->mLog.empty()) << "a control outside the pass draws nothing";
    EXPECT_TRUE(deferred.empty());
}

TEST_F(Drawing, ChildrenDrawInThreeRunsClippedToTheScrolledContentExceptThoseDockedOnBothAxes)
{
    PaintedRCPtr panel = Top({SolidLook(Grey, 5)}, {1}, {0, 0, 100, 80});
    panel->ScrollTo(10, 20);
    // In the panel's content, scrolled by (10, 20) and shifted by the content origin (5, 5).
    MakePainted(panel, u"row", {20, 30, 200, 20}, {SolidLook(Red)}, {1});
    MakePainted(panel, u"ruler", {12, 65, 30, 200, true, true}, {SolidLook(Green)}, {1});
    // Docked on both axes, it may cover the margin: 93 - 10 + 5 = 88 and 85 - 20 + 5 = 70, so with
    // 12 by 10 it ends exactly at the panel's corner (100, 80), beyond the content's edges at 95
    // and 75.
    MakePainted(panel, u"corner", {93, 85, 12, 10, true, true, true}, {SolidLook(Blue)}, {1});

    Paint();
    std::vector<std::string> pushes;
    // Keeps the content clip, the offsets and the fills, which is enough to show the runs:
    // undocked, docked on one axis, docked on both. The offset (-5,-15) is the content origin (5,
    // 5) less the scroll (10, 20), and the last run has no content clip before it.
    for (const std::string& line : mRenderer->mLog)
        if (line.rfind("PushOffset", 0) == 0 || line.rfind("PushClip (0,0,100,80) (5,5,90,70)", 0) == 0 ||
            line.rfind("FillRect", 0) == 0)
            pushes.push_back(line.substr(0, line.find(" | ")));
    const std::string fillRow = "FillRect (0,0,200,20) " + Packed(Red) + " blend";
    const std::string fillRuler = "FillRect (0,0,30,200) " + Packed(Green) + " blend";
    const std::string fillCorner = "FillRect (0,0,12,10) " + Packed(Blue) + " blend";
    EXPECT_EQ(pushes, (std::vector<std::string>{
                          "FillRect (0,0,90,70) " + Packed(Grey) + " blend",
                          "PushClip (0,0,100,80) (5,5,90,70) relative",
                          "PushOffset (-5,-15)",
                          fillRow,
                          "PushClip (0,0,100,80) (5,5,90,70) relative",
                          "PushOffset (-5,-15)",
                          fillRuler,
                          "PushOffset (-5,-15)",
                          fillCorner,
                      }));
    ASSERT_EQ(FillsOf(Red).size(), 1u);
    // The row lands at 20 - 10 + 5 = 15, and the content ends at 95, which leaves 80 of its 200.
    EXPECT_EQ(FillsOf(Red)[0], "t=(15,15) clip=(0,0,80,20) stencil=off saved=7") << "cut at the content's right edge";
    ASSERT_EQ(FillsOf(Green).size(), 1u);
    // The ruler's top lands at 65 - 20 + 5 = 50, and the content ends at 75, which leaves 25 of
    // its 200.
    EXPECT_EQ(FillsOf(Green)[0], "t=(7,50) clip=(0,0,30,25) stencil=off saved=7") << "cut at the content's bottom";
    ASSERT_EQ(FillsOf(Blue).size(), 1u);
    // One saved state fewer than the other two, as the content clip is not pushed for this run.
    EXPECT_EQ(FillsOf(Blue)[0], "t=(88,70) clip=(0,0,12,10) stencil=off saved=6") << "over the content's margin";
}

TEST_F(Drawing, LooksAtHalfWeightEachDrawAtHalfOpacityAndTheChildrenOncePerLook)
{
    Top({SolidLook(Red), SolidLook(Blue), SolidLook(Yellow)}, {0.5, 0.5, 0});
    MakePainted(mTop, u"child", {10, 10, 20, 20}, {SolidLook(Green)}, {1});

    Paint();
    for (const LColor& look : {Red, Blue})
    {
        ASSERT_EQ(FillsOf(look).size(), 1u) << Packed(look);
        EXPECT_NE(FillsOf(look)[0].find(" opacity=0.5"), std::string::npos) << FillsOf(look)[0];
    }
    EXPECT_TRUE(FillsOf(Yellow).empty()) << "a look of weight 0 is never drawn";
    // The child has a single look; it is filled twice because it is drawn again under each showing
    // look of its parent, at that look's opacity.
    ASSERT_EQ(FillsOf(Green).size(), 2u);
    for (const std::string& state : FillsOf(Green))
        EXPECT_NE(state.find(" opacity=0.5"), std::string::npos) << state;

    // Giving the first look full weight also takes the second out of the drawing, so the child is
    // back to one fill.
    mTop->SetLookWeight(0, 1, true);
    Paint();
    ASSERT_EQ(FillsOf(Green).size(), 1u);
    EXPECT_EQ(FillsOf(Green)[0].find("opacity"), std::string::npos) << "at full opacity";
    EXPECT_TRUE(FillsOf(Blue).empty());
}

// The dirty square spans 120 to 140, clear of the panel, which ends at 50. The menu spans 40 to
// 140 and the submenu 70 to 130, so both are touched. The panel must hand on its menu but not the
// submenu too: the menu defers that itself when drawn, and PaintTree picks it up because it checks
// the list's size on every turn.
TEST_F(Drawing, AControlOutsideTheDirtyAreaDrawsNothingButPassesItsOverlaysOnOnce)
{
    Top();
    PaintedRCPtr panel = MakePainted(mTop, u"panel", {0, 0, 50, 50}, {SolidLook(Red)}, {1});
    PaintedRCPtr cell = MakePainted(panel, u"cell", {0, 0, 20, 20}, {SolidLook(Green)}, {1});
    PaintedRCPtr menu = MakePainted(panel, u"menu", {40, 40, 100, 100, false}, {SolidLook(Blue)}, {1});
    PaintedRCPtr submenu = MakePainted(menu, u"submenu", {30, 30, 60, 60, false}, {SolidLook(Cyan)}, {1});

    Paint({{120, 120, 20, 20}});
    EXPECT_TRUE(FillsOf(Red).empty());
    EXPECT_EQ(cell->draws, 0) << "the children of an untouched control are not visited";
    ASSERT_EQ(FillsOf(Blue).size(), 1u);
    // In the menu's own coordinates the dirty square starts at 120 - 40 = 80.
    EXPECT_EQ(FillsOf(Blue)[0], "t=(40,40) clip=(80,80,20,20) stencil=off saved=5") << "only the dirty part";
    EXPECT_EQ(FillsOf(Cyan).size(), 1u) << "an overlay inside an overlay is drawn once";
}

// With an inset of 10 and a scroll of 500 the row lies at y -490, out of view. Its tip, placed 500
// further down, comes back to y 10 and has to be drawn although its parent is not.
TEST_F(Drawing, OverlaysOfAControlOutsideTheRendererClipAreStillPassedOn)
{
    Top();
    PaintedRCPtr panel = MakePainted(mTop, u"panel", {0, 0, 100, 100}, {SolidLook(Red, 10)}, {1});
    panel->ScrollTo(0, 500);
    PaintedRCPtr row = MakePainted(panel, u"row", {0, 0, 80, 20}, {SolidLook(Green)}, {1});
    PaintedRCPtr tip = MakePainted(row, u"tip", {0, 500, 40, 10, false}, {SolidLook(Blue)}, {1});

    Paint();
    EXPECT_TRUE(FillsOf(Green).empty()) << "scrolled out of the content";
    EXPECT_EQ(FillsOf(Blue).size(), 1u);

    tip->SetShown(false);
    Paint();
    EXPECT_TRUE(FillsOf(Blue).empty()) << "a hidden overlay is not passed on";
}

// The content hook runs for the whole list before the foreground hook starts. The third rectangle
// lies outside the 200 by 200 control and causes no call.
TEST_F(Drawing, ContentAndForegroundHooksRunOncePerDirtyRectangleClippedToIt)
{
    Top();
    MakePainted(mTop, u"child", {10, 10, 20, 20}, {SolidLook(Green)}, {1});

    Paint({{0, 0, 5, 5}, {100, 100, 10, 10}, {300, 300, 10, 10}});
    std::vector<std::string> calls;
    for (const std::string& line : mRenderer->mLog)
        if (line.rfind("Draw", 0) == 0)
            calls.push_back(line.substr(0, line.find(" saved=")));
    // The list keeps the rectangle added last first.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "DrawContent top | t=(0,0) clip=(100,100,10,10) stencil=off",
                         "DrawContent top | t=(0,0) clip=(0,0,5,5) stencil=off",
                         "DrawForeground top | t=(0,0) clip=(100,100,10,10) stencil=off",
                         "DrawForeground top | t=(0,0) clip=(0,0,5,5) stencil=off",
                     }))
        << "the child lies in no dirty rectangle";
}

// Three reasons to be skipped: not shown, a height of 0, and an x of 250 beyond the surface's 200.
// Only the top's grey may remain.
TEST_F(Drawing, HiddenEmptyAndClippedAwayControlsDrawNothing)
{
    Top();
    PaintedRCPtr hidden = MakePainted(mTop, u"hidden", {10, 10, 20, 20}, {SolidLook(Red)}, {1});
    hidden->SetShown(false);
    MakePainted(mTop, u"flat", {10, 40, 20, 0}, {SolidLook(Green)}, {1});
    MakePainted(mTop, u"outside", {250, 10, 20, 20}, {SolidLook(Blue)}, {1});

    Paint();
    EXPECT_EQ(FillOrder(), std::vector<std::string>{Packed(Grey)});
}

// The scroll of (7, 3) leaves the label at (0,0) until following is turned on; then the label
// moves against the scroll, to (-7,-3).
TEST_F(Drawing, LabelFollowsTheScrollOffsetOnlyWhenAsked)
{
    ApplicationShellDouble shell;
    shell.mMainRenderer = mRenderer.Get();
    LookTextPlacement placement;
    placement.rightRelative = 1;
    placement.bottomRelative = 1;
    const ConstRCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(placement, SolidPart(Magenta), nullptr));
    const RCPtr<LLook> look = LLook::Create(
        LLookDescriptor::CreateForLook(CreateLookDescriptorBase(LDockedPart::Create(SolidPart(Grey), {}), nullptr, text)),
        false);
    Top({look}, {1});
    look->SetLabelFont(LFont::GetFont(u"DejaVu Sans", 9, 0));
    mTop->SetText(u"Hi");
    mTop->ScrollTo(7, 3);

    Paint();
    const std::vector<std::string> still = mRenderer->Calls("DrawText ");
    ASSERT_EQ(still.size(), 1u);
    EXPECT_NE(still[0].find(" at (0,0) "), std::string::npos) << still[0];

    mTop->SetLabelFollowsScroll(true);
    Paint();
    const std::vector<std::string> scrolled = mRenderer->Calls("DrawText ");
    ASSERT_EQ(scrolled.size(), 1u);
    EXPECT_NE(scrolled[0].find(" at (-7,-3) "), std::string::npos) << scrolled[0];
}
} // namespace
} // namespace QV
