/*
 * Drives the scroll view from a skin built in code under a 200 by 200 window: a test changes the
 * extent, offset, size or focus, then compares bar values, viewport and offset with numbers worked
 * out by hand. Many of those numbers rest on one relation: a bar's range is the extent less the
 * viewport, and its value is a fraction of that range. The first fixture mostly calls the view and
 * its bars directly, while the second sends clicks, keys, wheel and focus through the root window.
 * Both host a top control first, because the view is created as its child.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"
#include "Platform/Base/CountedAllocationsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
// ViewSpec calls its view "view", the name the fixture's own view has, so a further view under the
// same top is renamed here. The spec is taken by value, which leaves the caller's copy unchanged.
SkinSpec Named(SkinSpec spec, const char16_t* name)
{
    spec.name = name;
    return spec;
}

// A view of 100 by 80 at (10, 10) of the window, with bars 10 thick: its viewport is 100 by 80
// without bars, 90 wide with the vertical one, 70 high with the horizontal one.
class ScrollViewTest : public FrameworkFixture
{
protected:
    // Host has to run first, since it sets mTop, the parent the view is created under. CreateAs
    // casts dynamically, so a factory that made another class would leave mView null; the first
    // test asserts against that.
    ScrollViewTest()
    {
        Host();
        mView = CreateAs<LScrollView>(ViewSpec(u"Framework.ScrollView", 10, 10, 100, 80), mTop);
    }

    // Both accessors dereference what the view returns, so they need a view whose skin has the two
    // bars.
    LScrollbar& VBar() { return *mView->GetVerticalBar(); }
    LScrollbar& HBar() { return *mView->GetHorizontalBar(); }
    // Uses the view's own static rule, so that the tests and the view agree on what counts as a
    // showing bar.
    bool Shows(LScrollbar& bar) { return LScrollView::IsBarUsable(&bar); }

    ScrollViewRCPtr mView;
};

TEST_F(ScrollViewTest, FindsItsBarsAndTheirThickness)
{
    ASSERT_TRUE(mView);
    ASSERT_TRUE(mView->GetVerticalBar());
    ASSERT_TRUE(mView->GetHorizontalBar());
    EXPECT_FALSE(mView->GetCorner());
    EXPECT_EQ(mView->GetBarThickness().x, 10);
    EXPECT_EQ(mView->GetBarThickness().y, 10);
    EXPECT_FALSE(Shows(VBar())) << "no content, no bar";
    EXPECT_FALSE(Shows(HBar()));
}

TEST_F(ScrollViewTest, TheExtentDecidesWhichBarsShow)
{
    // The cases run in order on one view, so each starts with the bars the previous one left,
    // which checks that bars go as well as come. For 101 by 71 the width exceeds 100, the
    // horizontal bar takes 10 of the height, 71 exceeds the 70 left, and the vertical bar then
    // leaves 90 by 70.
    const struct
    {
        double x;
        double y;
        bool vertical;
        bool horizontal;
        double viewportWidth;
        double viewportHeight;
    } cases[] = {
        {100, 80, false, false, 100, 80}, // the extent of the viewport
        {90, 81, true, false, 90, 80},    // one pixel too high
        {101, 70, false, true, 100, 70},  // one pixel too wide
        {101, 71, true, true, 90, 70},    // the horizontal bar makes it too high as well
        {100, 81, true, true, 90, 70},    // the vertical bar makes it too wide as well
        {50, 50, false, false, 100, 80},  // and both go again
        {200, 200, true, true, 90, 70},
        {100, 80, false, false, 100, 80},
    };
    for (const auto& c : cases)
    {
        mView->SetClientExtent(c.x, c.y);
        EXPECT_EQ(Shows(VBar()), c.vertical) << c.x << "x" << c.y;
        EXPECT_EQ(Shows(HBar()), c.horizontal) << c.x << "x" << c.y;
        const RectD viewport = mView->GetClientArea();
        EXPECT_EQ(viewport.width, c.viewportWidth) << c.x << "x" << c.y;
        EXPECT_EQ(viewport.height, c.viewportHeight) << c.x << "x" << c.y;
    }
}

TEST_F(ScrollViewTest, AnExtentWithinTheViewportGivesFullStepsAndNoOffset)
{
    // An extent of 300 over a viewport of 100 gives a range of 200, so the bar's middle is an
    // offset of 100. That gives the shrinking extent below something to reset.
    mView->SetClientExtent(300, 60);
    HBar().OnValueChange(0.5);
    EXPECT_NE(mView->GetScrollOffset().x, 0);
    mView->SetClientExtent(60, 60);
    // The range becomes negative and is not clamped to 0. The thumb size and page step are then 1
    // instead of a quotient with that range.
    EXPECT_EQ(HBar().GetRangeMax(), 60 - 100);
    EXPECT_EQ(HBar().GetThumbSize(), 1);
    EXPECT_EQ(HBar().GetPageStep(), 1);
    EXPECT_DOUBLE_EQ(HBar().GetLineStep(), 0.1);
    EXPECT_EQ(mView->GetScrollOffset().x, 0);
}

TEST_F(ScrollViewTest, BarRangesFollowTheExtentAndTheViewport)
{
    mView->SetClientExtent(400, 60); // horizontal bar only: viewport 100 by 70
    EXPECT_EQ(HBar().GetRangeMin(), 0);
    EXPECT_EQ(HBar().GetRangeMax(), 300);
    // The thumb is viewport over extent, 100 / 400. The page step is viewport over range, 100 /
    // 300, and the line step a tenth of the page.
    EXPECT_DOUBLE_EQ(HBar().GetThumbSize(), 0.25);
    EXPECT_NEAR(HBar().GetPageStep(), 1.0 / 3, 1e-7) << "computed in single precision";
    EXPECT_NEAR(HBar().GetLineStep(), 1.0 / 30, 1e-7);
    // The limits are the largest offsets, so the axis whose extent fits, 60 in 70, has 0.
    EXPECT_EQ(mView->GetScrollLimits(nullptr).width, 300);
    EXPECT_EQ(mView->GetScrollLimits(nullptr).height, 0);
}

TEST_F(ScrollViewTest, MovingABarScrollsAndScrollingMovesTheBar)
{
    mView->SetClientExtent(90, 300); // vertical bar only: range 0..220
    VBar().OnValueChange(0.5);
    EXPECT_EQ(mView->GetScrollOffset().y, 110);
    mView->SetScrollOffset(PointD(0, 44));
    EXPECT_DOUBLE_EQ(VBar().GetValue(), 44.0 / 220);
    EXPECT_EQ(mView->GetScrollOffset().y, 44) << "the bar's change did not come back as an offset";
    // With the line step fixed at 0.1 the repeat takes the bar from 0.2 to 0.3, which is an offset
    // of 66. The expected value is rounded because such sums are not exact in binary.
    VBar().SetLineStep(0.1);
    ButtonAt(ControlRCPtr(&VBar()), {u"inc"})->Repeat();
    EXPECT_EQ(mView->GetScrollOffset().y, RoundHalfAway(220 * (44.0 / 220 + 0.1)));
}

TEST_F(ScrollViewTest, OthersStillHearTheBarWhileTheViewMovesIt)
{
    mView->SetClientExtent(90, 300);
    // Watching starts after the extent is set, so the count of one covers just the bar's change
    // caused by the offset.
    mSpy->Watch(NotificationDistributorRCPtr(&VBar()), NID_VALUE_CHANGE);
    mView->SetScrollOffset(PointD(0, 110));
    ASSERT_EQ(mSpy->heard.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the sender
    // and the id and leaves the parameter's text open.
    EXPECT_EQ(mSpy->heard[0].rfind("vBar NID_VALUE_CHANGE", 0), 0u) << mSpy->heard[0];
}

TEST_F(ScrollViewTest, KeepingTheBarsInStepAllocatesNothing)
{
    mView->SetClientExtent(300, 300);
    mView->SetScrollOffset(PointD(50, 60));
    long seen = -1;
    {
        // The counter has a block of its own and is read before the block ends, which keeps
        // allocations made by the checks below out of the count.
        const platform::testing::AllocationCount count;
        mView->ApplyScrollOffset();
        seen = count.Seen();
    }
    EXPECT_EQ(seen, 0);
    // Both bars show, so the viewport is 90 by 70 and the ranges are 230 down and 210 across.
    EXPECT_DOUBLE_EQ(VBar().GetValue(), 60.0 / 230);
    EXPECT_DOUBLE_EQ(HBar().GetValue(), 50.0 / 210);
}

TEST_F(ScrollViewTest, ALargerViewportKeepsTheOffsetOrClampsItToTheNewEnd)
{
    mView->SetClientExtent(90, 300);
    mView->SetScrollOffset(PointD(0, 100));
    // The offset starts at 100. At height 150 the range is 300 - 150 = 150 and the offset stays;
    // at 250 the range is 50 and cuts it; at 300 everything fits and it is 0. The heights must
    // grow in this order, as a cut offset is not restored for the next case.
    const struct
    {
        double height;
        double offset;
    } cases[] = {{150, 100}, {250, 50}, {300, 0}};
    for (const auto& c : cases)
    {
        AxisPlacement y;
        // The placement is read first and only its length replaced, so that the view keeps the
        // position its skin gave it.
        mView->GetLayoutParams(1, y);
        y.size.absOffset = c.height;
        mView->SetLayoutParams(1, y);
        EXPECT_EQ(mView->GetClientArea().height, c.height);
        EXPECT_EQ(mView->GetScrollOffset().y, c.offset) << c.height;
    }
}

TEST_F(ScrollViewTest, TheSameExtentSendsNothingAndATinyChangeIsAChange)
{
    mView->SetClientExtent(50, 50);
    mSpy->Watch(NotificationDistributorRCPtr(mView.Get()), NID_CLIENT_EXTENT_CHANGE);
    EXPECT_EQ(mView->SetClientExtent(50, 50), S_FALSE);
    // Neighbouring doubles near 50 lie about 7.1e-15 apart. Adding 1e-15 rounds back to 50, so the
    // view receives the same number, while 1e-14 gives the next double. The view's comparison is
    // therefore exact, without a tolerance.
    EXPECT_EQ(mView->SetClientExtent(50 + 1e-15, 50), S_FALSE);
    EXPECT_TRUE(mSpy->heard.empty());
    EXPECT_EQ(mView->SetClientExtent(50, 50 + 1e-14), S_OK);
    EXPECT_EQ(mSpy->heard, (std::vector<std::string>{"view NID_CLIENT_EXTENT_CHANGE -"}));
}

// Direction 0 and 2 forwards, 1 and 3 back; Shift a page; Alt the horizontal bar when both show.
TEST_F(ScrollViewTest, TheWheelMovesTheBarItChoosesByItsStep)
{
    mView->SetClientExtent(300, 300);
    const ULONG alt = 0x40;
    const ULONG shift = 0x08;
    const struct
    {
        bool verticalWheel;
        ULONG modifiers;
        LONG direction;
        bool movesVertical;
        bool page;
        double sign;
    } cases[] = {
        {true, 0, 0, true, false, 1},        {true, 0, 1, true, false, -1},   {true, alt, 0, false, false, 1},
        {true, shift, 0, true, true, 1},     {true, alt | shift, 1, false, true, -1},
        {false, 0, 2, false, false, 1},      {false, 0, 3, false, false, -1}, {false, shift, 2, false, true, 1},
    };
    for (const auto& c : cases)
    {
        // The middle is a whole pixel on both axes, 115 of 230 and 105 of 210, so the bar that
        // must stay put can be compared exactly at the end.
        VBar().OnValueChange(0.5);
        HBar().OnValueChange(0.5);
        LScrollbar& moved = c.movesVertical ? VBar() : HBar();
        LScrollbar& kept = c.movesVertical ? HBar() : VBar();
        // For the vertical bar the page step is 70 / 230, which is 70 pixels, and the line step a
        // tenth of it, 7 pixels: from 115 a notch forwards lands on 122.
        const double step = c.page ? moved.GetPageStep() : moved.GetLineStep();
        const RCPtr<LMouseWheelParam> wheel = LMouseWheelParam::Create(0, 0, c.modifiers, c.direction);
        const LONG result = c.verticalWheel ? mView->OnVerticalWheel(*wheel) : mView->OnHorizontalWheel(*wheel);
        EXPECT_EQ(result, 0);
        // The bar lands on the whole pixel the offset rounds to.
        EXPECT_NEAR(moved.GetValue(), 0.5 + c.sign * step, 0.5 / moved.GetRangeMax())
            << c.verticalWheel << c.modifiers << c.direction;
        EXPECT_EQ(kept.GetValue(), 0.5) << c.verticalWheel << c.modifiers << c.direction;
    }
}

TEST_F(ScrollViewTest, TheWheelTakesTheOnlyUsableBarAndPassesWithoutOne)
{
    // The same event is sent first without bars and then with one. A result of 1 leaves the wheel
    // to others, and 0 says the view used it.
    const RCPtr<LMouseWheelParam> wheel = LMouseWheelParam::Create(0, 0, 0x40, 0);
    EXPECT_EQ(mView->OnVerticalWheel(*wheel), 1) << "no bar: the wheel goes on";
    mView->SetClientExtent(300, 50);
    EXPECT_EQ(mView->OnVerticalWheel(*wheel), 0);
    EXPECT_GT(HBar().GetValue(), 0) << "the horizontal bar alone takes the vertical wheel";
    mView->SetClientExtent(50, 300);
    const RCPtr<LMouseWheelParam> across = LMouseWheelParam::Create(0, 0, 0, 2);
    EXPECT_EQ(mView->OnHorizontalWheel(*across), 0);
    EXPECT_GT(VBar().GetValue(), 0) << "the vertical bar alone takes the horizontal wheel";
}

// The range counts rows here, not pixels: 25 rows with 5 in view leave 20 to scroll. So the line
// step is 1 / 20, the page 5 / 20 and the thumb 5 / 25.
TEST_F(ScrollViewTest, RowSteppingScrollsInWholeRows)
{
    const ScrollViewRCPtr view = CreateAs<LScrollView>(Named(ViewSpec(u"Framework.ScrollView", 10, 100, 100, 100), u"rows"), mTop);
    view->SetRowStepping(1, 20);
    view->SetClientExtent(50, 25 * 20);
    LScrollbar& bar = *view->GetVerticalBar();
    EXPECT_EQ(bar.GetRangeMax(), 20);
    EXPECT_DOUBLE_EQ(bar.GetLineStep(), 0.05);
    EXPECT_DOUBLE_EQ(bar.GetPageStep(), 0.25);
    EXPECT_DOUBLE_EQ(bar.GetThumbSize(), 0.2);
    for (double value : {0.37, 0.05, 0.99, 1.0, 0.5})
    {
        bar.OnValueChange(value);
        const double offset = view->GetScrollOffset().y;
        // The value is cut down to a whole row: 0.37 * 20 is 7.4, so row 7 at offset 140. Even
        // 0.99 stops at row 19, offset 380, and 1.0 reaches 400.
        EXPECT_EQ(offset, std::trunc(value * 20) * 20) << value;
        EXPECT_EQ(static_cast<LONG>(offset) % 20, 0) << value;
    }
}

TEST_F(ScrollViewTest, RowSteppingWithoutARowHeightScrollsContinuously)
{
    const ScrollViewRCPtr view = CreateAs<LScrollView>(Named(ViewSpec(u"Framework.ScrollView", 10, 100, 100, 100), u"rows"), mTop);
    // No rows can be counted with a height of 0, so the range is the 500 of the extent less the
    // 100 of the viewport.
    view->SetRowStepping(1, 0);
    view->SetClientExtent(50, 500);
    LScrollbar& bar = *view->GetVerticalBar();
    EXPECT_EQ(bar.GetRangeMax(), 400) << "pixels, as without rows";
    bar.OnValueChange(0.5);
    EXPECT_EQ(view->GetScrollOffset().y, 200);
}

TEST_F(ScrollViewTest, ABarLeftUnwiredIsLeftAloneWhenTheViewScrolls)
{
    // A corner whose width the bars' room cannot be read from: the bars stay unwired.
    SkinSpec spec = Named(ViewSpec(u"Framework.ScrollView", 10, 100, 100, 80), u"other");
    SkinSpec corner = Spec(u"corner", ProbeClassName, 90, 70, 10, 10);
    // A tenth of the parent's 100 is still 10 pixels; what differs from the other skins is that
    // the width is relative and not given in pixels.
    corner.x.size.referenceKind = SizeParent;
    corner.x.size.relOffset = 0.1f;
    corner.x.size.absOffset = 0;
    spec.children.insert(spec.children.begin(), corner);
    const ScrollViewRCPtr view = CreateAs<LScrollView>(spec, mTop);
    ASSERT_TRUE(view->GetVerticalBar());
    view->SetClientExtent(300, 300);
    view->GetVerticalBar()->OnValueChange(0.25);
    EXPECT_EQ(view->GetScrollOffset().y, 0) << "the view does not follow a bar it never listened to";
    // The offset can still be set directly, and the bars keep the values they had: 0.25 from the
    // call above, and 0 for the one that was not moved.
    EXPECT_NO_THROW(view->SetScrollOffset(PointD(20, 40)));
    EXPECT_EQ(view->GetScrollOffset().y, 40);
    EXPECT_EQ(view->GetVerticalBar()->GetValue(), 0.25);
    EXPECT_EQ(view->GetHorizontalBar()->GetValue(), 0.0);
}

TEST_F(ScrollViewTest, TheCornerGivesTheBarsTheirRoom)
{
    SkinSpec spec = Named(ViewSpec(u"Framework.ScrollView", 10, 100, 100, 80), u"other");
    // The corner goes to the front of the children, ahead of the bars that take their thickness
    // from it by name.
    spec.children.insert(spec.children.begin(), Spec(u"corner", ProbeClassName, 90, 70, 12, 8));
    // The bars are as thick as the corner is wide and high.
    for (SkinSpec& child : spec.children)
    {
        if (child.name == u"vBar")
            child.x.size = LayoutReference{0, SizeNamedWidth, u"corner", 1, 0};
        if (child.name == u"hBar")
            child.y.size = LayoutReference{0, SizeNamedHeight, u"corner", 1, 0};
    }
    const ScrollViewRCPtr view = CreateAs<LScrollView>(spec, mTop);
    EXPECT_EQ(view->GetBarThickness().x, 12);
    EXPECT_EQ(view->GetBarThickness().y, 8);
    EXPECT_EQ(view->GetCorner()->GetRect().width, 0) << "no content: the corner takes no room";
    view->SetClientExtent(300, 300);
    EXPECT_EQ(view->GetCorner()->GetRect().width, 12);
    EXPECT_EQ(view->GetCorner()->GetRect().height, 8);
    EXPECT_EQ(view->GetBarSizes().x, 12);
    EXPECT_EQ(view->GetVerticalBar()->GetRect().width, 12);
    EXPECT_EQ(view->GetHorizontalBar()->GetRect().height, 8);
    // With both bars showing, the viewport is what the corner's size leaves: 100 less 12 and 80
    // less 8.
    EXPECT_EQ(view->GetClientArea().width, 88);
    EXPECT_EQ(view->GetClientArea().height, 72);
}

TEST_F(ScrollViewTest, TheAutomaticExtentFollowsTheUndockedChildren)
{
    SkinSpec spec = Named(ViewSpec(u"Framework.ScrollView", 10, 100, 100, 80), u"other");
    // One value has capitals and spaces around it, and has to be read as true all the same.
    spec.params = {{u"AUTO_CLIENT_EXTENT_X", u" TRUE "}, {u"AUTO_CLIENT_EXTENT_Y", u"true"}};
    spec.children.push_back(Spec(u"wide", ProbeClassName, 20, 5, 150, 10));
    spec.children.push_back(Spec(u"tall", ProbeClassName, 0, 30, 10, 90));
    SkinSpec docked = Spec(u"docked", ProbeClassName, 0, 0, 500, 500);
    docked.x.docked = true;
    spec.children.push_back(docked);
    const ScrollViewRCPtr view = CreateAs<LScrollView>(spec, mTop);
    EXPECT_EQ(view->GetAutoExtentMode(), LScrollView::AutoExtentBoth);
    // The width is 20 + 150 from the wide child. On the other axis the 500 of the last child
    // counts and exceeds the 30 + 90 of the tall one.
    EXPECT_EQ(view->GetClientExtent().x, 170) << "the docked child does not widen it";
    EXPECT_EQ(view->GetClientExtent().y, 500) << "it is docked on x only";
    // Now the width alone is automatic: it becomes 170 + 5, and the extra of 7 for the height is
    // not applied.
    EXPECT_EQ(view->SetAutoClientExtent(LScrollView::AutoExtentWidth, 5, 7), S_OK);
    EXPECT_EQ(view->GetClientExtent().x, 175);
    EXPECT_EQ(view->GetClientExtent().y, 500) << "the height is left as it was";
}

TEST_F(ScrollViewTest, AViewWithoutChildrenHasOnlyTheExtrasAsExtent)
{
    // This skin has neither bars nor children, so nothing but the extras can add to the extent.
    SkinSpec spec = Spec(u"bare", u"Framework.ScrollView", 10, 100, 50, 50);
    const ScrollViewRCPtr view = CreateAs<LScrollView>(spec, mTop);
    EXPECT_EQ(view->UpdateAutoClientExtent(), S_FALSE) << "off";
    view->SetAutoClientExtent(LScrollView::AutoExtentBoth, 3, 4);
    EXPECT_EQ(view->GetClientExtent().x, 3);
    EXPECT_EQ(view->GetClientExtent().y, 4);
}

TEST_F(ScrollViewTest, ADescriptorAppliedAgainKeepsTheBarsFollowingTheOffset)
{
    mView->SetClientExtent(90, 300);
    mSpy->Watch(NotificationDistributorRCPtr(mView.Get()), NID_SCROLL_OFFSET_CHANGE);
    EXPECT_EQ(mView->ApplyDescriptor(mView->GetDescriptor()), S_OK);
    EXPECT_EQ(mView->GetBarThickness().x, 10);
    // Half a pixel more makes the range 300.5 - 80 = 220.5, so the bar's middle is 110.25 and the
    // expected offset 110. Whatever was heard up to then is cleared before the bar moves.
    mView->SetClientExtent(90, 300.5);
    mSpy->heard.clear();
    VBar().OnValueChange(0.5);
    EXPECT_EQ(mView->GetScrollOffset().y, RoundHalfAway(220.5 * 0.5));
    EXPECT_EQ(mSpy->heard.size(), 1u) << "one offset change for one bar change";
}

// A view of 100 by 80 at (10, 10), its vertical bar shown: seven fields, six of 20 pixels 30 apart
// from the top, then one of 120 at 200, taller than the view. Tab goes down them in that order.
class ScrollViewFocus : public FrameworkFixture
{
protected:
    // The view's height is also its viewport's, because no horizontal bar shows.
    static constexpr double Viewport = 80;
    // Must stay at ten or below, since a field's name ends in a single digit made from its index.
    static constexpr int Fields = 7;

    ScrollViewFocus()
    {
        Host();
        SkinSpec view = ViewSpec(u"Framework.ScrollView", 10, 10, 100, Viewport);
        // The extent follows the fields: the last ends at 200 + 120 = 320, which leaves a range of
        // 240.
        view.params.push_back({u"AUTO_CLIENT_EXTENT_Y", u"true"});
        for (int i = 0; i < Fields; ++i)
        {
            const std::u16string name = u"field" + std::u16string(1, static_cast<char16_t>(u'0' + i));
            const bool tall = i == Fields - 1;
            SkinSpec field = Spec(name.c_str(), ProbeClassName, 0, tall ? 200 : 30 * i, 50, tall ? 120 : 20,
                                  {LColor(0.5f, 0.5f, 0.5f, 1)});
            // Counts from 1, because 0 is what a spec carries when no tab stop was set.
            field.tabStop = i + 1;
            view.children.push_back(field);
        }
        mView = CreateAs<LScrollView>(view, mTop);
    }

    ControlRCPtr Field(int i)
    {
        const std::u16string name = u"field" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        return mView->GetChild(WideString(name.c_str()));
    }
    void Tab(bool backward)
    {
        const ULONG shift = backward ? KeyModifier::Shift : 0;
        // As the OS window delivers every key.
        const KeyCode tab = KeyCode::FromKeyEvent(0x09, true, false, shift);
        mWindow->DeliverKey(RCPtr<LKeyParam>(new LKeyParam(tab, 1)));
    }
    // A click on the first field, which takes the focus.
    void ClickTheFirstField()
    {
        // Root positions include the scrolling, so this click reaches the field only while the
        // field is in view. Five pixels in lies well within its 50 by 20.
        const PointD first = Field(0)->GetRootPosition();
        const PointL at = PointD(first.x + 5, first.y + 5).ToPoint();
        Press(at);
        Release(at);
    }
    // The control lies whole in the part of the view that shows.
    bool ShownWhole(const LControl& control)
    {
        // The difference of the root positions is the field's place in the viewport. Field 3
        // starts at 90, so at offset 30 it lies from 60 to exactly 80, which still counts as
        // whole.
        const double top = control.GetRootPosition().y - mView->GetRootPosition().y;
        return top >= 0 && top + control.GetRect().height <= Viewport;
    }

    ScrollViewRCPtr mView;
};

TEST_F(ScrollViewFocus, TabAndShiftTabScrollTheLeastThatShowsTheFocusedFieldWhole)
{
    ASSERT_TRUE(LScrollView::IsBarUsable(mView->GetVerticalBar().Get()));
    ClickTheFirstField();
    ASSERT_TRUE(Field(0)->HasFocus());
    // The steps build on each other. Going forwards, a field's bottom is brought to the view's
    // bottom: field 3 ends at 110, so the offset is 110 - 80 = 30. Going back, its top is brought
    // to the view's top, as field 2 at 60 shows. Fields 4 and 3 need no scrolling on the way back,
    // because 90 to 170 is already in view.
    const struct
    {
        bool backward;
        int focused;
        double offset;
    } steps[] = {
        {false, 1, 0},  {false, 2, 0},   {false, 3, 30},  {false, 4, 60}, {false, 5, 90},
        {true, 4, 90},  {true, 3, 90},   {true, 2, 60},   {true, 1, 30},  {true, 0, 0},
    };
    for (const auto& step : steps)
    {
        Tab(step.backward);
        ASSERT_TRUE(Field(step.focused)->HasFocus()) << step.focused;
        EXPECT_EQ(mView->GetScrollOffset().y, step.offset) << step.focused;
        EXPECT_TRUE(ShownWhole(*Field(step.focused))) << step.focused;
    }
}

TEST_F(ScrollViewFocus, AProgramsFocusShowsTheTopOfATallFieldButAWindowRefocusedStaysWhereItWas)
{
    ClickTheFirstField();
    const ControlRCPtr tall = Field(Fields - 1);
    ASSERT_EQ(tall->SetFocus(true), S_OK);
    EXPECT_EQ(mView->GetScrollOffset().y, 200) << "its top at the view's top";

    const PointL over{40, 40};
    // With Shift each notch goes back a page of 80 pixels: 200, 120, 40, 0. The limit of ten ends
    // the loop if the wheel does nothing, and the assertion after it then fails.
    for (int notch = 0; notch < 10 && mView->GetScrollOffset().y > 0; ++notch)
        mWindow->OnMouseWheel(over, 0x08, 1);
    ASSERT_EQ(mView->GetScrollOffset().y, 0);
    mWindow->OnFocusLost();
    mWindow->OnFocusGained();
    EXPECT_TRUE(tall->HasFocus());
    EXPECT_EQ(mView->GetScrollOffset().y, 0) << "the person's scrolling stands";
}

TEST_F(ScrollViewTest, EveryClassNameCreatesItsClass)
{
    // A panel is a scroll view too, so kind 2 has to pass both casts, while kind 1 must fail the
    // one to LPanel.
    const struct
    {
        const char16_t* name;
        int kind; // 0 scroll bar, 1 scroll view but not panel, 2 panel
    } cases[] = {
        {u"Framework.ScrollBar", 0},
        {u"Framework.ScrollView", 1},
        {u"Framework.ControlEditorDialog.TabControl.PageHolder", 1},
        {u"Framework.ControlEditorDialog.ClassEditPanel", 1},
        {u"Framework.Panel", 2},
        {u"Framework.ScrollChannel", 2},
        {u"Framework.CenteredSliderBounds", 2},
        {u"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel", 2},
        {u"Framework.DialogAppSkinEditor.SkinAndFontPanel", 2},
    };
    for (const auto& c : cases)
    {
        const ControlRCPtr control = Create(Spec(u"made", c.name, 0, 0, 10, 10), mTop);
        ASSERT_TRUE(control) << Narrow(c.name);
        EXPECT_EQ(dynamic_cast<LScrollbar*>(control.Get()) != nullptr, c.kind == 0) << Narrow(c.name);
        EXPECT_EQ(dynamic_cast<LScrollView*>(control.Get()) != nullptr, c.kind >= 1) << Narrow(c.name);
        EXPECT_EQ(dynamic_cast<LPanel*>(control.Get()) != nullptr, c.kind == 2) << Narrow(c.name);
        // All these controls have the same name under the same parent, so each is closed before
        // the next is made.
        control->Close();
    }
}
} // namespace
} // namespace QV::Testing
