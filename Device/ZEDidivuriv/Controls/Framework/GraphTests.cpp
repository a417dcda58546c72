/*
 * Checks which lines a graph draws, how points take on its template, and what a moved point sets
 * off. The fixture puts a graph under the top control, and the tests attach points to it. Lines
 * paints the whole tree into a recording renderer and reads the line calls back as text, so lines
 * of every open graph in the window appear together. TakeDirtyBounds reads and empties the
 * window's dirty area, so a test calls it once before the action it wants to measure.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Graph.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
const LColor GraphSheet(0.95f, 0.95f, 0.95f, 1);
const LColor GraphDot(0.8f, 0.3f, 0.1f, 1);

// A graph of 100 by 100 at (x, 20) whose points are size by size, placed by their centre.
SkinSpec GraphSpec(const char16_t* name, double x, double size)
{
    SkinSpec graph = Spec(name, u"Framework.Graph", x, 20, 100, 100, {GraphSheet});
    SkinSpec point = Spec(u"pointTemplate", ProbeClassName, 0, 0, size, size, {GraphDot});
    // This anchor moves the line's end by half the template's size. With size 10, a point at (40,
    // 20) is joined at (45, 25).
    point.x.position.anchor = 0.5f;
    point.y.position.anchor = 0.5f;
    graph.children.push_back(point);
    return graph;
}

class GraphTest : public FrameworkFixture
{
protected:
    GraphTest()
    {
        Host();
        mGraph = CreateAs<LGraph>(GraphSpec(u"graph", 20, 10), mTop);
    }

    // A control made apart, without looks of its own, then attached to the graph.
    ControlRCPtr AddPoint(const GraphRCPtr& graph, double x, double y)
    {
        // The running digit gives each point its own name, p0, p1 and so on. It stays a digit for
        // the first ten points of a test.
        const std::u16string name = u"p" + std::u16string(1, static_cast<char16_t>(u'0' + mPointCount++));
        const ControlRCPtr point = Create(Spec(name.c_str(), ProbeClassName, x, y, 10, 10), nullptr);
        EXPECT_EQ(graph->OnChildAttached(point, nullptr), S_OK);
        return point;
    }

    // The lines drawn by a paint of the whole window, each "(x,y) to (x,y)" in the graph's own
    // coordinates.
    std::vector<std::string> Lines()
    {
        RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
        RCPtr<LRenderContextInfo> context;
        renderer->InitRenderContextInfo(RectL{0, 0, 200, 200}, nullptr, false, context);
        renderer->RenderStart(context);
        renderer->SetClipRect(RectD(0, 0, 200, 200));
        RectList dirty;
        dirty.AddRect(0, 0, 200, 200);
        PaintTree(*mTop, RCPtr<LRenderer>(renderer.Get()), dirty);
        renderer->RenderFinish(context);
        std::vector<std::string> lines;
        // The prefix "DrawLine " is nine characters long, so the text kept starts at the first
        // coordinate. It ends before " #", which leaves the rest of the recorded call out of the
        // comparison.
        for (const std::string& call : renderer->Calls("DrawLine "))
            lines.push_back(call.substr(9, call.find(" #") - 9));
        return lines;
    }

    // The bounds of the window's dirty area, emptied.
    RectL TakeDirtyBounds()
    {
        RectList dirty;
        mWindow->TakeDirtyArea(dirty);
        RectL bounds{0, 0, 0, 0};
        LONG right = 0;
        LONG bottom = 0;
        // The first rectangle sets the bounds outright. Otherwise the starting zeros would win
        // every minimum and pull the bounds to the window's corner. With no rectangles the result
        // stays all zero.
        bool first = true;
        for (const RectNode* node = dirty.GetHead(); node != nullptr; node = node->next)
        {
            bounds.x = first ? node->left : std::min(bounds.x, node->left);
            bounds.y = first ? node->top : std::min(bounds.y, node->top);
            right = first ? node->right : std::max(right, node->right);
            bottom = first ? node->bottom : std::max(bottom, node->bottom);
            first = false;
        }
        bounds.width = right - bounds.x;
        bounds.height = bottom - bounds.y;
        return bounds;
    }

    GraphRCPtr mGraph;
    int mPointCount = 0;
};

TEST_F(GraphTest, KeepsTheTemplatesDescriptionAndDropsTheTemplateChild)
{
    // The fixture gets its graph through a cast, so a null is caught here before it is used.
    ASSERT_TRUE(mGraph);
    ASSERT_TRUE(mGraph->GetPointTemplate());
    EXPECT_EQ(Narrow(mGraph->GetPointTemplate()->GetControlName()), "pointTemplate");
    EXPECT_FALSE(mGraph->GetChild(u"pointTemplate"));
    EXPECT_EQ(mGraph->GetPointCount(), 0u);
}

TEST_F(GraphTest, LinesJoinConsecutivePointsThroughTheTemplatesAnchor)
{
    const struct
    {
        std::vector<PointD> points;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, {}},
        {{{40, 20}}, {}},
        {{{40, 20}, {0, 0}}, {"(45,25) to (5,5)"}},
        {{{40, 20}, {0, 0}, {60, 70}}, {"(45,25) to (5,5)", "(5,5) to (65,75)"}},
    };
    int graphs = 0;
    for (const auto& c : cases)
    {
        // The graph of the previous round is closed first, because Lines paints the whole window
        // and would report its lines as well.
        const std::u16string name = u"g" + std::u16string(1, static_cast<char16_t>(u'0' + graphs++));
        mGraph->Close();
        mGraph = CreateAs<LGraph>(GraphSpec(name.c_str(), 20, 10), mTop);
        for (const PointD& at : c.points)
            AddPoint(mGraph, at.x, at.y);
        EXPECT_EQ(mGraph->GetPointCount(), c.points.size());
        EXPECT_EQ(Lines(), c.lines) << c.points.size() << " points";
    }
}

TEST_F(GraphTest, AttachedPointWearsTheTemplatesLooksButKeepsItsPlace)
{
    const ControlRCPtr point = AddPoint(mGraph, 40, 20);
    EXPECT_EQ(point->GetParent().Get(), mGraph.Get());
    EXPECT_EQ(point->GetRect().x, 40);
    EXPECT_EQ(point->GetRect().y, 20);
    EXPECT_EQ(Narrow(point->GetDescriptor()->GetControlName()), "pointTemplate");
    ASSERT_TRUE(point->GetLookAt(0)) << "the template's look";
    EXPECT_EQ(point->GetLookWeight(0), 1.0) << "and shows it";
}

TEST_F(GraphTest, EachGraphJoinsItsPointsByItsOwnTemplate)
{
    // The second template is 30 wide, so its anchor lies 15 into a point, although the points
    // themselves are described as 10 by 10. A point at (40, 20) is joined at (55, 35) here and at
    // (45, 25) in the first graph. Were the offset shared, both graphs would draw the same lines.
    const GraphRCPtr other = CreateAs<LGraph>(GraphSpec(u"other", 20, 30), mTop);
    AddPoint(mGraph, 40, 20);
    AddPoint(mGraph, 0, 0);
    AddPoint(other, 40, 20);
    AddPoint(other, 0, 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"(45,25) to (5,5)", "(55,35) to (15,15)"}));
    // After the other graph has gone, the first must still use its own offset of 5, so a point at
    // (10, 10) joins at (15, 15).
    other->Close();
    AddPoint(mGraph, 10, 10);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"(45,25) to (5,5)", "(5,5) to (15,15)"}));
}

TEST_F(GraphTest, ADescriptionAloneServesOnlyAsTheTemplate)
{
    // The template child is taken out of a size 20 spec to get a description without a control.
    // Its anchor offset is 10, which turns (40, 20) into (50, 30).
    const RCPtr<LControlDescriptor> bigger = BuildSkin(GraphSpec(u"x", 0, 20).children[0]);
    EXPECT_EQ(mGraph->OnChildAttached(nullptr, bigger), S_OK);
    EXPECT_EQ(mGraph->GetPointTemplate().Get(), bigger.Get());
    AddPoint(mGraph, 40, 20);
    AddPoint(mGraph, 0, 0);
    EXPECT_EQ(Lines(), std::vector<std::string>{"(50,30) to (10,10)"}) << "a new template, a new anchor";

    const RCPtr<LControlDescriptor> stranger = BuildSkin(Spec(u"stranger", ProbeClassName, 0, 0, 5, 5));
    // The count is taken before the refused call, to show that E_FAIL leaves no child behind. The
    // template in use must survive it too.
    const ULONG children = mGraph->GetChildren().GetCount();
    EXPECT_EQ(mGraph->OnChildAttached(nullptr, stranger), E_FAIL);
    EXPECT_EQ(mGraph->GetChildren().GetCount(), children);
    EXPECT_EQ(mGraph->GetPointTemplate().Get(), bigger.Get());
}

TEST_F(GraphTest, APointThatLeavesLeavesTheLine)
{
    AddPoint(mGraph, 40, 20);
    const ControlRCPtr middle = AddPoint(mGraph, 0, 0);
    AddPoint(mGraph, 60, 70);
    // Closing the control is enough to take it out of the line, with no direct call to the graph.
    // The first and third points then become neighbours, and (60, 70) is joined at (65, 75).
    middle->Close();
    EXPECT_EQ(mGraph->GetPointCount(), 2u);
    EXPECT_EQ(Lines(), std::vector<std::string>{"(45,25) to (65,75)"});
}

TEST_F(GraphTest, NoLinesWhenSwitchedOff)
{
    AddPoint(mGraph, 40, 20);
    AddPoint(mGraph, 0, 0);
    mGraph->SetDrawLines(false);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(GraphTest, MovedPointIsAnnouncedAndTheWholeGraphRepaints)
{
    AddPoint(mGraph, 40, 20);
    const ControlRCPtr moving = AddPoint(mGraph, 0, 0);
    mSpy->Watch(NotificationDistributorRCPtr(mGraph.Get()), NID_GRAPH_POINT_MOVED);
    // Attaching points may have left dirty areas. They are emptied here so that the next reading
    // holds what the move alone caused.
    TakeDirtyBounds();
    moving->SetBounds(PointD(30, 30), PointD(10, 10));
    ASSERT_FALSE(mSpy->heard.empty());
    // Searching backwards from position 0 makes this a test of the beginning, so the text after
    // the notification's name is left open.
    EXPECT_EQ(mSpy->heard.front().rfind("graph NID_GRAPH_POINT_MOVED ", 0), 0u) << mSpy->heard.front();
    const RectL dirty = TakeDirtyBounds();
    // The graph covers window 20 to 120 both ways. The point's old and new places reach no further
    // than 60, so a repaint of the point alone would fail these bounds. A larger dirty area is
    // accepted.
    EXPECT_LE(dirty.x, 20);
    EXPECT_LE(dirty.y, 20);
    EXPECT_GE(dirty.x + dirty.width, 120);
    EXPECT_GE(dirty.y + dirty.height, 120);
    EXPECT_EQ(Lines(), std::vector<std::string>{"(45,25) to (35,35)"});
}
} // namespace
} // namespace QV::Testing
