/*
 * Paints a scrolled view with both bars through a real root window and checks the result in two
 * ways. The bars' values and single pixels are tested first, so a failure names the piece that is
 * off, and then the whole surface is compared with a stored image. The fixture's sizes are chosen
 * so that half of each scroll range is a whole number.
 */
#include "Device/ZEDidivuriv/Controls/Framework/GoldenWindowTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
const LColor ScrollViewPaper(0.85f, 0.85f, 0.85f, 1);
const LColor ScrollViewSheet(1, 1, 1, 1);
const LColor CornerColour(0.6f, 0.6f, 0.6f, 1);
const LColor Rose(0.9f, 0.4f, 0.7f, 1);
const LColor Teal(0.1f, 0.6f, 0.6f, 1);

// A window of 120 by 100 painted through its root window: a view of 100 by 80 at (10, 10) whose
// content of 196 by 146 needs both bars, 10 thick, with a corner piece between them.
class ScrollViewGolden : public FrameworkGoldenFixture
{
protected:
    ScrollViewGolden() : FrameworkGoldenFixture(120, 100, ScrollViewPaper)
    {
        SkinSpec view = Spec(u"view", u"Framework.ScrollView", 10, 10, 100, 80, {ScrollViewSheet});
        SkinSpec corner = Spec(u"corner", ProbeClassName, 90, 70, 10, 10, {CornerColour});
        // Docked on both axes, the corner and the bars stay out of the measured content and do not
        // move with it.
        corner.x.docked = corner.y.docked = true;
        SkinSpec vertical = BarSpec(u"vBar", true, 90, 0, 70);
        // Both bars take their thickness from the corner, so resizing the corner is enough to show
        // or hide them.
        vertical.x.size = LayoutReference{0, SizeNamedWidth, u"corner", 1, 0};
        vertical.x.docked = vertical.y.docked = true;
        SkinSpec horizontal = BarSpec(u"hBar", false, 0, 70, 90);
        horizontal.y.size = LayoutReference{0, SizeNamedHeight, u"corner", 1, 0};
        horizontal.x.docked = horizontal.y.docked = true;
        view.children = {corner, vertical, horizontal};
        // No extent is set by hand: the cells decide it, with 4 * 40 + 4 + 32 = 196 across and 4 *
        // 30 + 4 + 22 = 146 down.
        view.params = {{u"AUTO_CLIENT_EXTENT_X", u"true"}, {u"AUTO_CLIENT_EXTENT_Y", u"true"}};
        // Colours alternate like a chessboard, so content shifted by one cell along one axis shows
        // the wrong colour at a probed point.
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 5; ++column)
                view.children.push_back(Spec(WideString::Format(u"cell%d%d", row, column).GetBuffer(), u"Framework.Panel",
                                             column * 40 + 4, row * 30 + 4, 32, 22,
                                             {(row + column) % 2 == 0 ? Rose : Teal}));
        // A control of another class makes the cast yield null, which the test's first assertion
        // catches.
        mView = RCPtr<LScrollView>(
            dynamic_cast<LScrollView*>(mFactory.mFactory->CreateControl(BuildSkin(view), mWindow->GetRootControl()).Get()));
    }

    void PaintWhole()
    {
        StartWhole();
        RectList whole;
        // Covers the full window, so the pixels outside the view are painted as well.
        whole.AddRect(0, 0, 120, 100);
        mWindow->Paint(whole);
    }

    ScrollViewRCPtr mView;
};

TEST_F(ScrollViewGolden, AScrolledViewShowsBothBarsWithTheirThumbsInStep)
{
    ASSERT_TRUE(mView);
    EXPECT_EQ(mView->GetClientExtent().x, 196) << "the last cell's right edge";
    EXPECT_EQ(mView->GetClientExtent().y, 146);
    // Half of each range: 196 - 90 = 106 across and 146 - 70 = 76 down.
    mView->SetScrollOffset(PointD(53, 38));
    EXPECT_TRUE(LScrollView::IsBarUsable(mView->GetVerticalBar().Get()));
    EXPECT_TRUE(LScrollView::IsBarUsable(mView->GetHorizontalBar().Get()));
    EXPECT_DOUBLE_EQ(mView->GetHorizontalBar()->GetValue(), 0.5) << "53 of 106";
    EXPECT_DOUBLE_EQ(mView->GetVerticalBar()->GetValue(), 0.5) << "38 of 76";

    PaintWhole();
    // The vertical thumb, 70 / 146 of a 50 track, halfway: window y 33..57 at x 100..110.
    EXPECT_EQ(SurfacePixel(105, 45), ThumbColour.ToPacked());
    // The vertical track starts at window y 20, so 25 lies above the thumb and shows bare track.
    EXPECT_EQ(SurfacePixel(105, 25), TrackColour.ToPacked());
    // The horizontal thumb, 90 / 196 of a 70 track, halfway: window x 39..71 at y 80..90.
    EXPECT_EQ(SurfacePixel(55, 85), ThumbColour.ToPacked());
    // Just past the thumb's right end at 71, still inside the track.
    EXPECT_EQ(SurfacePixel(75, 85), TrackColour.ToPacked());
    // The corner sits at (90, 70) in the view and so covers 100 to 110 by 80 to 90 in the window.
    EXPECT_EQ(SurfacePixel(105, 85), CornerColour.ToPacked());
    // The cell at (84, 64) of the content lies at (41, 36) of the window.
    EXPECT_EQ(SurfacePixel(46, 41), Rose.ToPacked());
    // Covers what the probes leave out, such as the bars' buttons and cells cut off at the
    // viewport's edge.
    ExpectMatchesGolden(Surface(), "scroll_view_both_bars", ExactPixels);
    Finish();
}
} // namespace
} // namespace QV::Testing
