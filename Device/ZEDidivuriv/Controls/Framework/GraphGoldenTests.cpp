/*
 * Paints a window holding one graph of four points and compares single pixels, then the whole
 * surface, with what the geometry predicts. The fixture builds the graph from a skin whose child
 * is the point template. AddPoint makes the points apart and attaches them, so the order of its
 * calls decides which centres are joined.
 */
#include "Device/ZEDidivuriv/Controls/Framework/GoldenWindowTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/Graph.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
const LColor GraphPaper(0.85f, 0.85f, 0.85f, 1);
const LColor Sheet(1, 1, 1, 1);
const LColor Dot(0.85f, 0.3f, 0.1f, 1);

// A window of 120 by 100 painted through its root window: a graph of 100 by 80 at (10, 10)
// whose points are 6 by 6, joined through their centres.
class GraphGolden : public FrameworkGoldenFixture
{
protected:
    GraphGolden() : FrameworkGoldenFixture(120, 100, GraphPaper)
    {
        SkinSpec graph = Spec(u"graph", u"Framework.Graph", 10, 10, 100, 80, {Sheet});
        SkinSpec point = Spec(u"pointTemplate", ProbeClassName, 0, 0, 6, 6, {Dot});
        // The anchor of 0.5 puts the line's end three pixels into a 6 by 6 point. A point at (7,
        // 67) is therefore joined at graph (10, 70), which is window (20, 80).
        point.x.position.anchor = 0.5f;
        point.y.position.anchor = 0.5f;
        graph.children.push_back(point);
        mGraph = RCPtr<LGraph>(
            dynamic_cast<LGraph*>(mFactory.mFactory->CreateControl(BuildSkin(graph), mWindow->GetRootControl()).Get()));
    }

    void AddPoint(const char16_t* name, double x, double y)
    {
        // The control is made without a parent, because OnChildAttached is what makes it a point
        // of the graph.
        const ControlRCPtr point = mFactory.mFactory->CreateControl(BuildSkin(Spec(name, ProbeClassName, x, y, 6, 6)), nullptr);
        mGraph->OnChildAttached(point, nullptr);
    }

    GraphRCPtr mGraph;
};

TEST_F(GraphGolden, FourPointsJoinedInTheOrderTheyCame)
{
    ASSERT_TRUE(mGraph);
    AddPoint(u"a", 7, 67);
    AddPoint(u"b", 27, 17);
    AddPoint(u"c", 57, 47);
    AddPoint(u"d", 87, 7);
    StartWhole();
    RectList whole;
    whole.AddRect(0, 0, 120, 100);
    mWindow->Paint(whole);
    // The lines are drawn over the points, from centre to centre.
    EXPECT_EQ(SurfacePixel(18, 82), Dot.ToPacked()) << "the first point, around graph (10, 70)";
    // Point d starts at graph (87, 7), so it covers window 97 to 102 across and 17 to 22 down, and
    // its centre is (100, 20).
    EXPECT_EQ(SurfacePixel(102, 18), Dot.ToPacked()) << "the last point";
    // The mask drops the top byte, so the colour channels alone are compared.
    EXPECT_EQ(SurfacePixel(20, 80) & 0xFFFFFF, 0u) << "a line begins at the first point's centre";
    // The line runs from graph (30, 20) to (60, 50), and (45, 35) is its midpoint. The test asks
    // just for a colour other than the sheet's, since antialiasing may blend the line.
    EXPECT_NE(SurfacePixel(55, 45), Sheet.ToPacked()) << "the line from b to c passes graph (45, 35)";
    EXPECT_EQ(SurfacePixel(55, 80), Sheet.ToPacked()) << "away from the lines";
    ExpectMatchesGolden(Surface(), "graph_lines", AntialiasedPixels);
    Finish();
}
} // namespace
} // namespace QV::Testing
