/*
 * Checks which control a point hits and which one a drop would go to, on small trees of named
 * targets. Most tests place a few controls under a top at the origin, search from that top through
 * HitFromTop, and compare the name, the local point or the level of the hit. Since the top lies at
 * (0, 0), the points in the tests count from its corner. The last two tests start ControlAtPoint
 * from a chosen control and also check that no exclusion is left behind.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlGeometryTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

std::string NameOf(const ControlRCPtr& control)
{
    return control ? std::string(control->GetName().ToNarrow().GetBuffer()) : std::string("none");
}

struct Hit
{
    std::string name;
    PointL local;
    LONG level = 0;
};

Hit HitFromTop(const ControlRCPtr& top, PointL point)
{
    Hit hit;
    // At ClippedLevel no earlier hit stands in the way of an unclipped control.
    hit.level = LControl::ClippedLevel;
    const ControlRCPtr found = top->HitTest(point, true, hit.level, hit.local);
    hit.name = NameOf(found);
    return hit;
}

// Closes the trees so that the children's references back to their parents go.
class HitTesting : public testing::Test
{
protected:
    TargetRCPtr Top(const Placing& p = {0, 0, 200, 200}, bool opaque = true)
    {
        TargetRCPtr top = MakeTarget(nullptr, u"top", p, opaque);
        mTops.push_back(top);
        return top;
    }
    void TearDown() override
    {
        for (const ControlRCPtr& top : mTops)
            top->Close();
    }

private:
    std::vector<ControlRCPtr> mTops;
};

TEST_F(HitTesting, ContainsPointTakesTheLeftAndTopEdgesAndLeavesTheRightAndBottom)
{
    const struct
    {
        double x;
        double width;
        LONG point;
        bool inside;
    } cases[] = {
        {0, 10, 0, true},     {0, 10, 9, true},      {0, 10, 10, false},   {0, 10, -1, false},
        {10.4, 5, 0, false},  {10.4, 5, 1, true},    {10.4, 5, 5, true},   {10.6, 5, -1, false},
        {10.6, 5, 0, true},   {10.6, 5, 4, true},    {10.6, 5, 5, false},
    };
    for (const auto& c : cases)
    {
        // Both axes share the same numbers, so one value tests x and y. At 10.6 the corner rounds
        // to 11: point 4 is 15 and inside the bound of 15.6, point 5 is 16 and outside, and point
        // -1 is 10, short of 10.6.
        const TargetRCPtr control = Top({c.x, c.x, c.width, c.width});
        EXPECT_FALSE(control->ContainsPoint({c.point, -100})) << "y outside";
        EXPECT_EQ(control->ContainsPoint({c.point, c.point}), c.inside) << c.x << " " << c.width << " " << c.point;
    }
}

TEST_F(HitTesting, TheEdgesOfAChildDecideBetweenItAndItsParent)
{
    const TargetRCPtr top = Top();
    // Covers x 10 to 39 and y 20 to 59 of the top. A hit on it reports a point counted from its
    // own corner, so (39, 59) becomes (29, 39).
    MakeTarget(top, u"child", {10, 20, 30, 40});
    const struct
    {
        PointL point;
        const char* expected;
        PointL local;
    } cases[] = {
        {{10, 20}, "child", {0, 0}},  {{39, 59}, "child", {29, 39}}, {{40, 20}, "top", {40, 20}},
        {{10, 60}, "top", {10, 60}},  {{9, 20}, "top", {9, 20}},     {{200, 5}, "none", {0, 0}},
    };
    for (const auto& c : cases)
    {
        const Hit hit = HitFromTop(top, c.point);
        EXPECT_EQ(hit.name, c.expected) << c.point.x << "," << c.point.y;
        EXPECT_EQ(hit.local, c.local) << c.point.x << "," << c.point.y;
    }
}

TEST_F(HitTesting, TransparentLooksLetThePointerThroughToTheParent)
{
    const struct
    {
        const char* what;
        std::vector<ULONG> colours;
        std::vector<double> weights;
        const char* expected;
    } cases[] = {
        {"one opaque look", {Opaque}, {1.0}, "child"},
        {"opaque at weight 0 under transparent at weight 1", {Opaque, Clear}, {0.0, 1.0}, "top"},
        {"opaque at weight 1 beside transparent at weight 0", {Opaque, Clear}, {1.0, 0.0}, "child"},
        {"a half-weighted look with some alpha", {Clear, 0x01000000}, {1.0, 0.5}, "child"},
        {"no look", {}, {}, "top"},
        {"an empty look answers no pixel", {}, {1.0}, "top"},
    };
    for (const auto& c : cases)
    {
        const TargetRCPtr top = Top();
        const TargetRCPtr child(new Target(top, u"child"));
        child->Place({10, 10, 50, 50});
        child->Paint(c.colours, c.weights);
        // Looks at weight 0 do not count, and one weighted look with some alpha is enough to hold
        // the pointer. Point (15, 15) of the top is (5, 5) of the child.
        EXPECT_EQ(child->IsTransparentAt({5, 5}), std::string(c.expected) == "top") << c.what;
        EXPECT_EQ(HitFromTop(top, {15, 15}).name, c.expected) << c.what;
    }
}

TEST_F(HitTesting, AnIndexWithoutALookAnswersNoPixel)
{
    const TargetRCPtr top = Top({0, 0, 10, 10}, false);
    // The answer is white with an alpha byte of 0, and it is the same for an index past the end
    // and for a negative one.
    EXPECT_EQ(top->GetColorAtPoint({1, 1}, 0), 0x00FFFFFFu);
    EXPECT_EQ(top->GetColorAtPoint({1, 1}, 7), 0x00FFFFFFu);
    EXPECT_EQ(top->GetColorAtPoint({1, 1}, -1), 0x00FFFFFFu);
}

TEST_F(HitTesting, AnUnclippedChildIsFoundOutsideItsParentAndAClippedOneIsNot)
{
    for (const bool clip : {false, true})
    {
        const TargetRCPtr top = Top();
        const TargetRCPtr panel = MakeTarget(top, u"panel", {50, 50, 50, 50}, false);
        MakeTarget(panel, u"child", {60, 0, 20, 20, clip});
        EXPECT_EQ(top->GetUnclippedCount(), clip ? 0 : 1);
        // The child spans x 110 to 129 of the top, beyond the panel's right side at 100. The
        // search enters the panel there only because something unclipped lies below it.
        const Hit hit = HitFromTop(top, {115, 55});
        EXPECT_EQ(hit.name, clip ? "top" : "child") << "clip " << clip;
        if (!clip)
        {
            EXPECT_EQ(hit.local, (PointL{5, 5}));
            EXPECT_EQ(hit.level, 0);
        }
    }
}

TEST_F(HitTesting, TheGreaterEffectiveZOrderWinsAndATieKeepsTheTopmost)
{
    const struct
    {
        LONG lowerZ;
        LONG upperZ;
        const char* expected;
    } cases[] = {
        {5, 3, "lower"},
        {3, 5, "upper"},
        {3, 3, "upper"},
    };
    for (const auto& c : cases)
    {
        const TargetRCPtr top = Top();
        const TargetRCPtr first = MakeTarget(top, u"first", {0, 0, 50, 50, true, 0, 1}, false);
        const TargetRCPtr second = MakeTarget(top, u"second", {50, 0, 50, 50, true, 0, 2}, false);
        // Both pop-ups cover (40..70, 10..40) of the top control.
        MakeTarget(first, u"lower", {40, 10, 30, 30, false, c.lowerZ});
        MakeTarget(second, u"upper", {-10, 10, 30, 30, false, c.upperZ});
        // x 55 is outside first, so lower is reached only as an unclipped child. upper is searched
        // before it: lower's 5 still beats a 3, but at 3 and 3 lower does not exceed the level
        // already reached.
        const Hit hit = HitFromTop(top, {55, 20});
        EXPECT_EQ(hit.name, c.expected) << c.lowerZ << " " << c.upperZ;
        EXPECT_EQ(hit.level, std::max(c.lowerZ, c.upperZ));
    }
}

TEST_F(HitTesting, AnUnclippedAncestorLiftsTheLevelOfEverythingBelowIt)
{
    const TargetRCPtr top = Top();
    const TargetRCPtr popup = MakeTarget(top, u"popup", {0, 0, 100, 100, false, 7});
    const TargetRCPtr item = MakeTarget(popup, u"item", {10, 10, 10, 10});
    EXPECT_EQ(top->GetEffectiveZOrder(), LControl::ClippedLevel);
    EXPECT_EQ(popup->GetEffectiveZOrder(), 7);
    EXPECT_EQ(item->GetEffectiveZOrder(), 7);
    EXPECT_EQ(HitFromTop(top, {12, 12}).name, "item");

    // item and popup both stand at 7 and must exceed the level passed in, so neither answers. The
    // top is clipped, is not held to that level and takes the hit.
    LONG level = 7;
    PointL local;
    EXPECT_EQ(NameOf(top->HitTest({12, 12}, true, level, local)), "top")
        << "a level already reached is not beaten by an equal one";
}

TEST_F(HitTesting, HiddenAndEmptyControlsAreNeverHitNorTheirChildren)
{
    const struct
    {
        bool visible;
        double width;
    } cases[] = {{false, 50}, {true, 0}, {true, -5}};
    for (const auto& c : cases)
    {
        const TargetRCPtr top = Top();
        const TargetRCPtr panel = MakeTarget(top, u"panel", {10, 10, c.width, 50});
        // Would win at z-order 3 if it were searched, but a panel that is hidden or has a side not
        // above 0 gives up before its children are tried.
        MakeTarget(panel, u"popup", {0, 0, 20, 20, false, 3});
        panel->SetShown(c.visible);
        EXPECT_EQ(HitFromTop(top, {15, 15}).name, "top") << c.visible << " " << c.width;
    }
}

TEST_F(HitTesting, ChildrenAreFoundThroughTheScrolledContent)
{
    const TargetRCPtr top = Top();
    const TargetRCPtr panel = MakeTarget(top, u"panel", {0, 0, 100, 100}, false);
    MakeTarget(panel, u"row", {0, 60, 20, 20});
    panel->ScrollTo(0, 50);
    // Scrolled by 50, the row at y 60 shows at y 10 to 29, so y 15 is content y 65 and local y 5.
    // Further down, y 65 is content y 115, past the row, and the panel without an opaque look
    // leaves the hit to the top.
    const Hit hit = HitFromTop(top, {5, 15});
    EXPECT_EQ(hit.name, "row");
    EXPECT_EQ(hit.local, (PointL{5, 5}));
    EXPECT_EQ(HitFromTop(top, {5, 65}).name, "top") << "the row's unscrolled place is empty";
}

TEST_F(HitTesting, AnExcludedControlIsLookedPast)
{
    const TargetRCPtr top = Top();
    const TargetRCPtr child = MakeTarget(top, u"child", {0, 0, 20, 20});
    child->SetHitTestExcluded(true);
    EXPECT_EQ(HitFromTop(top, {5, 5}).name, "top");
}

TEST_F(HitTesting, TheDropTargetIsTheAcceptingPanelFromAClippedChildOrAPopup)
{
    const TargetRCPtr top = Top();
    const TargetRCPtr panel = MakeTarget(top, u"panel", {10, 10, 100, 100}, false);
    panel->acceptsDrops = true;
    const TargetRCPtr item = MakeTarget(panel, u"item", {0, 0, 30, 30});
    const TargetRCPtr popup = MakeTarget(top, u"popup", {10, 10, 40, 40, false, 2});
    const TargetRCPtr popupItem = MakeTarget(popup, u"popupItem", {0, 0, 10, 10});
    const TargetRCPtr dragged = MakeTarget(top, u"dragged", {150, 150, 10, 10});

    EXPECT_EQ(HitFromTop(top, {15, 15}).name, "popupItem");
    const struct
    {
        TargetRCPtr start;
        PointD point;
        const char* expected;
    } cases[] = {
        {item, {15, 15}, "panel"},
        {popup, {15, 15}, "panel"},
        {popupItem, {15, 15}, "panel"},
        {popup, {5, 5}, "none"},
    };
    // From item the climb reaches panel in one step. From popup or popupItem it meets the
    // unclipped popup, and the search past both finds item at (15, 15) and climbs to panel. Point
    // (5, 5) lies outside panel, so that search finds just the top, which takes no drop.
    for (const auto& c : cases)
    {
        EXPECT_EQ(NameOf(c.start->ControlAtPoint(dragged.Get(), c.point)), c.expected) << NameOf(c.start);
        for (const TargetRCPtr& control : {popup, popupItem, dragged})
            EXPECT_FALSE(control->IsHitTestExcluded()) << NameOf(control) << " stays excluded";
    }
}

TEST_F(HitTesting, APopupOverAnotherPopupWithoutATargetGivesNone)
{
    const TargetRCPtr top = Top();
    const TargetRCPtr lower = MakeTarget(top, u"lower", {0, 0, 40, 40, false, 1});
    const TargetRCPtr upper = MakeTarget(top, u"upper", {0, 0, 40, 40, false, 2});
    // The search past upper finds lower, and the next one, past both, finds the top, which has no
    // parent to climb to. The dragged control may be null, as the exclusion then skips it.
    EXPECT_EQ(NameOf(upper->ControlAtPoint(nullptr, {5, 5})), "none");
    EXPECT_FALSE(lower->IsHitTestExcluded());
}
} // namespace
} // namespace QV
