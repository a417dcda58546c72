/*
 * Checks the splitter's range, its effect on the anchor, its correction after a shrink, its cursor
 * and its looks. Build sets up a box with the splitter in it, and DragTo and Drop play the
 * pointer. The sizes hang together: 200 for the left panel, 4 for the bar and 300 for the right
 * panel make the box's 504, and minimums of 100 and 50 let the bar stand between 100 and 450.
 * Changing one of them changes expected values in several tests.
 */
#include "Device/ZEDidivuriv/Application/ShellConstants.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/Splitter.h"

#include <gtest/gtest.h>

#include <vector>

namespace QV::Testing
{
namespace
{
// Has to equal the constant of the same name in Splitter.cpp, which is private to that file, as
// the range is compared exactly.
constexpr double NoLimit = 4503599627370496.0;

// One colour for each look number from 0 to 6, told apart by their red.
std::vector<LColor> SevenLooks()
{
    std::vector<LColor> looks;
    for (int i = 0; i < 7; ++i)
        looks.push_back(LColor(0.1f * static_cast<float>(i), 0.2f, 0.3f, 1));
    return looks;
}

struct Arrangement
{
    // The splitter is placed after "left"; else at x 200 of the box.
    bool anchored = true;
    // "right" begins after the splitter and fills the rest of the box.
    bool dependant = true;
    double boxWidth = 504;
};

// A box at (0, 0): "left" 200 wide with a field in it, the vertical splitter "split" 4 wide after
// it, "right" after the splitter to the box's right edge.
SkinSpec SplitBox(const Arrangement& a)
{
    SkinSpec box = Spec(u"box", ProbeClassName, 0, 0, a.boxWidth, 100, {LColor(1, 1, 1, 1)});
    SkinSpec left = Spec(u"left", u"Framework.Panel", 0, 0, 200, 100, {LColor(0.8f, 0.8f, 0.9f, 1)});
    left.children = {Spec(u"leftField", ProbeClassName, 10, 10, 60, 20)};
    SkinSpec split = Spec(u"split", u"Framework.SplitterV", 200, 0, 4, 100, SevenLooks());
    // The splitter needs a lower order than "right", as LimitByDependants passes over siblings
    // that are not ordered after it.
    split.lOrder = 1;
    if (a.anchored)
        split.x.position = LayoutReference{0, PositionNamed, WideString(u"left"), 1.0f, 0};
    SkinSpec right = Spec(u"right", u"Framework.Panel", 0, 0, 0, 100, {LColor(0.9f, 0.8f, 0.8f, 1)});
    right.lOrder = 2;
    right.x.position = LayoutReference{0, PositionNamed, WideString(u"split"), 1.0f, 0};
    right.x.size = LayoutReference{0, SizeClient, WideString(), 1.0f, 0};
    box.children = {left, split};
    if (a.dependant)
        box.children.push_back(right);
    return box;
}

class SplitterTest : public FrameworkFixture
{
protected:
    SplitterTest()
    {
        mServices.client = RectL{0, 0, 800, 200};
        Host(Spec(u"top", ProbeClassName, 0, 0, 800, 200, {LColor(1, 1, 1, 1)}));
    }

    void Build(const Arrangement& a = {})
    {
        mBox = Create(SplitBox(a), mTop);
        mSplit = RCPtr<LSplitterBase>(dynamic_cast<LSplitterBase*>(mBox->GetChild(u"split").Get()));
        ASSERT_TRUE(mSplit);
        SetMinimum(u"left", 100);
        if (a.dependant)
            SetMinimum(u"right", 50);
    }
    // Both limits are read first, so that writing the minimum back leaves the maximum as it was.
    void SetMinimum(const char16_t* name, double minimum)
    {
        LayoutLimit low;
        LayoutLimit high;
        mBox->GetChild(name)->GetSizeParams(0, low, high);
        low.absOffset = minimum;
        mBox->GetChild(name)->SetSizeParams(0, low, high);
    }
    double X(const char16_t* name) const { return mBox->GetChild(name)->GetRect().x; }
    double Width(const char16_t* name) const { return mBox->GetChild(name)->GetRect().width; }
    // A left drag of the splitter from its middle to x.
    void DragTo(LONG x)
    {
        // The bar is grabbed 2 in from its left edge, so a free drag leaves that edge 2 short of
        // x: DragTo(250) puts it at 248.
        const LONG from = static_cast<LONG>(X(u"split")) + 2;
        MoveTo({from, 50});
        Press({from, 50});
        MoveTo({from + (x > from ? 3 : -3), 50});
        MoveTo({x, 50});
    }
    void Drop(LONG x) { Release({x, 50}); }

    ControlRCPtr mBox;
    RCPtr<LSplitterBase> mSplit;
};

TEST_F(SplitterTest, SitsAfterItsAnchor)
{
    Build();
    EXPECT_EQ(X(u"split"), 200);
    EXPECT_EQ(X(u"right"), 204);
    EXPECT_EQ(Width(u"right"), 300);
    EXPECT_TRUE(mSplit->IsVertical());
}

// The lower end is 200 - (200 - 100) = 100 in both cases. Without "right" nothing bounds the upper
// end; with it the end is 200 + (300 - 50) = 450.
TEST_F(SplitterTest, DragRangeComesFromTheAnchorsAndDependantsLimits)
{
    const struct
    {
        bool dependant;
        double minimum;
        double maximum;
    } cases[] = {{false, 100, NoLimit}, {true, 100, 450}};
    for (const auto& c : cases)
    {
        // The box of the previous case goes first, as the next Build reuses its name under the
        // same parent.
        if (mBox)
            mBox->Close();
        Build({.dependant = c.dependant});
        DragTo(210);
        EXPECT_EQ(mSplit->GetMinPos(), c.minimum) << c.dependant;
        EXPECT_EQ(mSplit->GetMaxPos(), c.maximum) << c.dependant;
        Drop(210);
    }
}

// Pointer 20 would put the bar at 18 and pointer 700 at 698, so these two steps stop at 100 and
// 450. The last step shows that the bar follows the pointer again after hitting an end, with no
// offset left over.
TEST_F(SplitterTest, DraggingResizesTheAnchorWithinTheRange)
{
    Build();
    const struct
    {
        LONG pointer;
        double left;
    } steps[] = {{250, 248}, {20, 100}, {700, 450}, {300, 298}};
    DragTo(steps[0].pointer);
    for (const auto& step : steps)
    {
        MoveTo({step.pointer, 50});
        EXPECT_EQ(Width(u"left"), step.left) << step.pointer;
        EXPECT_EQ(X(u"split"), step.left) << step.pointer;
        EXPECT_EQ(X(u"right"), step.left + 4) << step.pointer;
    }
    Drop(300);
    AxisPlacement placement;
    mSplit->GetLayoutParams(0, placement);
    EXPECT_EQ(placement.position.referenceKind, PositionNamed) << "placed after its anchor again";
    EXPECT_EQ(Narrow(placement.position.referenceName), "left");
    EXPECT_EQ(X(u"split"), 298);
}

// The position names no sibling, so FindAnchor gives null: the lower end stays 0 and only "right"
// bounds the drag.
TEST_F(SplitterTest, WithoutAnchorItMovesButResizesNothing)
{
    Build({.anchored = false});
    DragTo(260);
    EXPECT_EQ(mSplit->GetMinPos(), 0);
    EXPECT_EQ(mSplit->GetMaxPos(), 450);
    EXPECT_EQ(Width(u"left"), 200);
    EXPECT_GT(X(u"split"), 200) << "it still moves";
    Drop(260);
    EXPECT_EQ(Width(u"left"), 200);
}

// At 204 the box leaves "right" 204 - 204 = 0, short of its 50. The upper end becomes 200 + (0 -
// 50) = 150, and the anchor loses the 50 by which the bar overshoots.
TEST_F(SplitterTest, AWindowShrunkPastTheLimitPullsTheSplitterBack)
{
    Build();
    AxisPlacement box;
    mBox->GetLayoutParams(0, box);
    box.size.absOffset = 204;
    mBox->SetLayoutParams(0, box);
    EXPECT_EQ(X(u"split"), 150) << "the dependant keeps its 50";
    EXPECT_EQ(Width(u"left"), 150);
    // The correction has to be in the stored layout size and not just in the rectangle that came
    // out of it.
    AxisPlacement left;
    mBox->GetChild(u"left")->GetLayoutParams(0, left);
    EXPECT_EQ(left.size.absOffset, 150);
}

// "right" still gets 300 - 204 = 96, above its minimum of 50, so it sets no limit and the
// correction is zero.
TEST_F(SplitterTest, AShrinkWithinTheLimitsLeavesTheAnchor)
{
    Build();
    AxisPlacement box;
    mBox->GetLayoutParams(0, box);
    box.size.absOffset = 300;
    mBox->SetLayoutParams(0, box);
    EXPECT_EQ(Width(u"left"), 200);
    EXPECT_EQ(Width(u"right"), 96);
}

// Without an anchor OnBoundsChanged returns before it looks at limits, as it has nothing to
// resize.
TEST_F(SplitterTest, WithoutAnchorAShrinkChangesNothing)
{
    Build({.anchored = false});
    AxisPlacement box;
    mBox->GetLayoutParams(0, box);
    box.size.absOffset = 204;
    mBox->SetLayoutParams(0, box);
    EXPECT_EQ(Width(u"left"), 200);
    EXPECT_EQ(X(u"split"), 200);
}

TEST_F(SplitterTest, EachOrientationShowsItsSizingCursor)
{
    const struct
    {
        const char16_t* className;
        const WCHAR* cursor;
        bool vertical;
    } cases[] = {{u"Framework.SplitterV", UI_CURSOR_SIZE_WE, true}, {u"Framework.SplitterH", UI_CURSOR_SIZE_NS, false}};
    // Two different handle values, so that mixed-up cursors fail. They are set before the
    // splitters exist, because Initialize fetches the cursor.
    mFactory.mShell.mCursors[u"UI_CURSOR_SIZE_WE"] = reinterpret_cast<HCURSOR>(0x11);
    mFactory.mShell.mCursors[u"UI_CURSOR_SIZE_NS"] = reinterpret_cast<HCURSOR>(0x22);
    int made = 0;
    for (const auto& c : cases)
    {
        const std::u16string name = u"s" + std::u16string(1, static_cast<char16_t>(u'0' + made++));
        const RCPtr<LSplitterBase> splitter =
            CreateAs<LSplitterBase>(Spec(name.c_str(), c.className, 0, 0, 4, 4), mTop);
        ASSERT_TRUE(splitter);
        EXPECT_EQ(splitter->IsVertical(), c.vertical);
        EXPECT_EQ(splitter->GetCursor(), mFactory.mShell.GetCursor(c.cursor)) << Narrow(c.className);
    }
}

TEST_F(SplitterTest, LookFollowsPointerAndDisabledShowsLookSix)
{
    Build();
    const RCPtr<LLook> looks[7] = {mSplit->GetLookAt(0), mSplit->GetLookAt(1), mSplit->GetLookAt(2),
                                   mSplit->GetLookAt(3), mSplit->GetLookAt(4), mSplit->GetLookAt(5),
                                   mSplit->GetLookAt(6)};
    // Index -1 gives the look in use.
    EXPECT_EQ(mSplit->GetLookAt(-1).Get(), looks[0].Get());
    MoveTo({202, 50});
    EXPECT_EQ(mSplit->GetLookAt(-1).Get(), looks[1].Get()) << "hovered";
    DragTo(240);
    const ULONG flags = mSplit->GetConditionFlags();
    ASSERT_EQ(flags & (ConditionBit::LeftDragging | ConditionBit::HasFocus | ConditionBit::Hovered),
              ConditionBit::LeftDragging | ConditionBit::HasFocus)
        << "the press focused it; a captured control is not hovered";
    EXPECT_EQ(mSplit->GetLookAt(-1).Get(), looks[4].Get()) << "dragged with the focus";
    Drop(240);
    // OnConditionsChanged tests for disabled last, so that look overrides hover, press and focus.
    mSplit->SetEnabled(false);
    EXPECT_EQ(mSplit->GetLookAt(-1).Get(), looks[6].Get());
    MoveTo({20, 150});
    MoveTo({242, 50});
    EXPECT_EQ(mSplit->GetLookAt(-1).Get(), looks[6].Get()) << "whatever the pointer does";
}
} // namespace
} // namespace QV::Testing
