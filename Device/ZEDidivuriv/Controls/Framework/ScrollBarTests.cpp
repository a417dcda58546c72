/*
 * Drives scroll bars built from test skins through simulated presses, moves, key notifications and
 * a clock set by hand, then checks the value, the thumb's place and the idle-request count. The
 * fixture creates one vertical bar with a track of 100, and tests needing another orientation or
 * other parts build their own. With the default thumb of 10, the travel is 90, so a value v puts
 * the thumb at 90 * v, rounded. Repeats happen only when a test moves the clock and then runs an
 * idle tick.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace QV::Testing
{
namespace
{
// A vertical bar at (20, 20) of the window, 120 long: arrows of 10, a track of 100 from window
// y 30 to 130, a thumb 10 wide.
class ScrollBarTest : public FrameworkFixture
{
protected:
    ScrollBarTest()
    {
        Host();
        mBar = CreateAs<LScrollbar>(BarSpec(u"bar", true, 20, 20, 120), mTop);
    }

    // A window point over the track at that distance from its start.
    static PointL Track(LONG along) { return PointL{25, 30 + along}; }

    // Reads the laid-out rectangle and not the bar's own bookkeeping, so a test sees whether the
    // thumb really moved.
    double Thumb() const { return PartAt(ControlRCPtr(mBar.Get()), {u"channel", u"thumb"})->GetRect().y; }
    double ThumbLength() const
    {
        return PartAt(ControlRCPtr(mBar.Get()), {u"channel", u"thumb"})->GetRect().height;
    }

    ScrollbarRCPtr mBar;
};

TEST_F(ScrollBarTest, FindsItsPartsAndSetsThemUp)
{
    ASSERT_TRUE(mBar);
    EXPECT_TRUE(mBar->IsVertical()) << "inc lies below dec";
    EXPECT_EQ(mBar->GetTrackLength(), 100);
    // The parts in this skin are doubles that record what the bar set on them.
    EXPECT_TRUE(ButtonAt(ControlRCPtr(mBar.Get()), {u"channel", u"thumb"})->keepPressed);
    for (const char16_t* arrow : {u"dec", u"inc"})
    {
        const RCPtr<ScrollButtonDouble> button = ButtonAt(ControlRCPtr(mBar.Get()), {arrow});
        EXPECT_TRUE(button->autoRepeat) << Narrow(arrow);
        EXPECT_FALSE(button->repeating) << Narrow(arrow);
        EXPECT_TRUE(button->IsNotFocusable()) << Narrow(arrow);
    }
    EXPECT_TRUE(mBar->IsNotFocusable());
    EXPECT_EQ(mBar->GetRangeMax(), 100) << "the range defaults to 0..100";
}

TEST_F(ScrollBarTest, AHorizontalBarIsOneWhoseArrowsLieSideBySide)
{
    // Here inc lies to the right of dec, so the distance in x exceeds the one in y and the bar
    // sets itself horizontal.
    const ScrollbarRCPtr bar = CreateAs<LScrollbar>(BarSpec(u"across", false, 20, 160, 120), mTop);
    EXPECT_FALSE(bar->IsVertical());
    EXPECT_EQ(bar->GetTrackLength(), 100);
}

TEST_F(ScrollBarTest, ThumbLengthIsTheTrackShareButNotBelowTheMinimum)
{
    const struct
    {
        double size;
        // 0.05 of 100 is 5 and is raised to 10; 0.333 gives 33.3, which rounds to 33.
        double length;
    } cases[] = {{0.05, 10}, {0.25, 25}, {0.1, 10}, {1.0, 100}, {0.333, 33}};
    EXPECT_EQ(mBar->GetMinimumThumbLength(), 10) << "the thumb's own width";
    for (const auto& c : cases)
    {
        mBar->SetThumbSize(c.size);
        mBar->UpdateThumbLength();
        EXPECT_EQ(mBar->GetThumbLength(), c.length) << c.size;
        EXPECT_EQ(ThumbLength(), c.length) << c.size;
    }
}

TEST_F(ScrollBarTest, TheThumbStandsWhereTheValueSays)
{
    // A size of 0.2 makes the thumb 20 long and leaves 80 to travel, so 0.25 stands at 20. Values
    // of 1.5 and -0.5 are clamped and land on the ends.
    mBar->SetThumbSize(0.2);
    mBar->UpdateThumbLength();
    const struct
    {
        double value;
        double position;
    } cases[] = {{0.5, 40}, {0.0, 0}, {1.0, 80}, {0.25, 20}, {1.5, 80}, {-0.5, 0}};
    for (const auto& c : cases)
    {
        mBar->OnValueChange(c.value);
        EXPECT_EQ(Thumb(), c.position) << c.value;
        EXPECT_GE(mBar->GetValue(), 0.0);
        EXPECT_LE(mBar->GetValue(), 1.0);
    }
}

TEST_F(ScrollBarTest, ANewRangeKeepsTheValueInUserUnits)
{
    mBar->OnValueChange(0.5);
    EXPECT_EQ(mBar->SetValueRange(0, 200, LinearScale), S_OK);
    // 0.5 of 0..100 is 50, and 50 in 0..200 is 0.25.
    EXPECT_DOUBLE_EQ(mBar->GetValue(), 0.25);
    EXPECT_DOUBLE_EQ(mBar->GetUserValue(), 50);
    // A logarithmic range starting at 0 is refused; the value is applied again in the range that
    // stayed, so it remains at 50.
    EXPECT_EQ(mBar->SetValueRange(0, 10, LogarithmicScale), E_INVALIDARG);
    EXPECT_EQ(mBar->GetRangeMax(), 200) << "a refused range keeps the old one";
    EXPECT_DOUBLE_EQ(mBar->GetUserValue(), 50);
}

TEST_F(ScrollBarTest, DraggingTheThumbPinsAtBothEnds)
{
    mBar->SetThumbSize(0.2);
    mBar->UpdateThumbLength();
    mBar->OnValueChange(0.5);
    NotificationSpy& spy = *mSpy;
    // Watching starts after the value is set to 0.5, so only the changes made by the drag are
    // counted.
    spy.Watch(NotificationDistributorRCPtr(mBar.Get()), NID_VALUE_CHANGE);
    Press(Track(45)); // five pixels into the thumb at 40
    MoveTo(Track(47));
    ASSERT_TRUE(mBar->IsDragging());
    EXPECT_EQ(Thumb(), 42) << "the thumb keeps the grab point under the pointer";
    EXPECT_DOUBLE_EQ(mBar->GetValue(), 42.0 / 80);
    // Far beyond the track the thumb stops at 100 - 20 = 80, which is exactly 1.0.
    MoveTo(Track(400));
    EXPECT_EQ(Thumb(), 80);
    EXPECT_EQ(mBar->GetValue(), 1.0);
    MoveTo(Track(-300));
    EXPECT_EQ(Thumb(), 0);
    EXPECT_EQ(mBar->GetValue(), 0.0);
    Release(Track(-300));
    EXPECT_FALSE(mBar->IsDragging());
    // The three are 42/80, 1.0 and 0.0. The release adds none, as no value was asked for during
    // the drag.
    EXPECT_EQ(spy.heard.size(), 3u) << "each move that changed the value announced it";
}

TEST_F(ScrollBarTest, AValueSetDuringADragWaitsForTheRelease)
{
    Press(Track(5));
    // The grab is 5 into a thumb at 0, so the thumb moves to 25 and the value becomes 25/90.
    MoveTo(Track(30));
    ASSERT_TRUE(mBar->IsDragging());
    const double dragged = mBar->GetValue();
    const double thumb = Thumb();
    EXPECT_EQ(mBar->OnValueChange(0.9), dragged) << "the current value is answered";
    EXPECT_EQ(mBar->GetValue(), dragged);
    EXPECT_EQ(Thumb(), thumb);
    Release(Track(30));
    EXPECT_EQ(mBar->GetValue(), 0.9);
    // The thumb is 10 long and can travel 90, so the value held back puts it at 81.
    EXPECT_EQ(Thumb(), RoundHalfAway(90 * 0.9));
}

TEST_F(ScrollBarTest, AValueOutsideTheRangeSetDuringADragIsClampedAtTheRelease)
{
    Press(Track(5));
    MoveTo(Track(30));
    // Whether a value is waiting is kept in a flag of its own, so a negative number is not
    // mistaken for none.
    mBar->OnValueChange(-1.0);
    Release(Track(30));
    EXPECT_EQ(mBar->GetValue(), 0.0) << "a value below 0 is still a value asked for";
}

TEST_F(ScrollBarTest, AHeldPressInTheTrackPagesAtOnceThenAfterTheDelayThenEachInterval)
{
    SetTime(0);
    Press(Track(95));
    EXPECT_EQ(mBar->GetPressedRegion(), LScrollbar::AfterThumb);
    EXPECT_EQ(mBar->GetIdleUpdateCount(), 1);
    const struct
    {
        // The press itself pages to 0.2. The tick at 0.3 leaves 0.1 of the delay of 0.4 and the
        // one at 0.4 uses it up; after that every 0.2 brings a page, so 0.5 and 0.7 change
        // nothing.
        double time;
        double value;
    } ticks[] = {{0.0, 0.2}, {0.3, 0.2}, {0.4, 0.4}, {0.5, 0.4}, {0.6, 0.6}, {0.7, 0.6}, {0.8, 0.8}};
    for (const auto& tick : ticks)
    {
        SetTime(tick.time);
        mBar->OnIdleTick();
        EXPECT_NEAR(mBar->GetValue(), tick.value, 1e-12) << tick.time;
    }
    EXPECT_EQ(PartAt(ControlRCPtr(mBar.Get()), {u"channel"})->GetLookWeight(1), 1.0)
        << "the paged part of the track shows pressed";

    // The thumb now covers 72..82: over it the paging waits.
    MoveTo(Track(75));
    for (double time : {1.0, 1.2, 1.4})
    {
        SetTime(time);
        mBar->OnIdleTick();
        EXPECT_NEAR(mBar->GetValue(), 0.8, 1e-12) << time;
    }
    // Coming back allows one more page, from 0.8 to 1.0, although several intervals went by over
    // the thumb.
    MoveTo(Track(95));
    SetTime(1.8);
    mBar->OnIdleTick();
    EXPECT_NEAR(mBar->GetValue(), 1.0, 1e-12) << "back over its region it pages on";

    Release(Track(95));
    EXPECT_EQ(mBar->GetPressedRegion(), LScrollbar::NoRegion);
    EXPECT_EQ(mBar->GetIdleUpdateCount(), 0) << "the release gives the idle request back";
    EXPECT_EQ(PartAt(ControlRCPtr(mBar.Get()), {u"channel"})->GetLookWeight(1), 0.0);
}

TEST_F(ScrollBarTest, APressBeforeTheThumbPagesBack)
{
    // At 1.0 the thumb covers 90..100, so a press at 10 lies before it and takes off one page of
    // 0.2.
    mBar->OnValueChange(1.0);
    Press(Track(10));
    EXPECT_EQ(mBar->GetPressedRegion(), LScrollbar::BeforeThumb);
    EXPECT_NEAR(mBar->GetValue(), 0.8, 1e-12);
    Release(Track(10));
}

TEST_F(ScrollBarTest, APressOnTheThumbNeitherPagesNorHoldsIdleUpdates)
{
    mBar->OnValueChange(0.5);
    // The thumb stands at 45 and the press at 47 lands on it. The button comes up without a move,
    // so the value stays as it was.
    Press(Track(Thumb() + 2));
    Release(Track(Thumb() + 2));
    EXPECT_EQ(mBar->GetValue(), 0.5);
    EXPECT_EQ(mBar->GetIdleUpdateCount(), 0);
}

TEST_F(ScrollBarTest, APressOnTheTrackUnderTheThumbLeavesNoIdleRequestBehind)
{
    // A thumb that draws nothing lets the press through to the track beneath it.
    SkinSpec spec = BarSpec(u"glass", true, 60, 20, 120);
    // Child 1 of the bar's skin is the channel and its child 0 is the thumb.
    spec.children[1].children[0].looks.clear();
    const ScrollbarRCPtr bar = CreateAs<LScrollbar>(spec, mTop);
    bar->OnValueChange(0.5);
    const double thumb = PartAt(ControlRCPtr(bar.Get()), {u"channel", u"thumb"})->GetRect().y;
    // The thumb covers 45..55 and the press falls at 47 on the track, strictly between its edges.
    // No region is pressed, so nothing pages and no idle request is made that the release would
    // have to give back.
    Press(PointL{65, static_cast<LONG>(30 + thumb + 2)});
    EXPECT_EQ(bar->GetPressedRegion(), LScrollbar::NoRegion);
    Release(PointL{65, static_cast<LONG>(30 + thumb + 2)});
    EXPECT_EQ(bar->GetValue(), 0.5);
    EXPECT_EQ(bar->GetIdleUpdateCount(), 0);
}

TEST_F(ScrollBarTest, ArrowRepeatsStepByTheLineStep)
{
    mBar->OnValueChange(0.5);
    // 0.125 and its multiples are exact in binary, so the sums can be compared without a
    // tolerance.
    mBar->SetLineStep(0.125);
    ButtonAt(ControlRCPtr(mBar.Get()), {u"inc"})->Repeat();
    EXPECT_DOUBLE_EQ(mBar->GetValue(), 0.625);
    ButtonAt(ControlRCPtr(mBar.Get()), {u"dec"})->Repeat();
    ButtonAt(ControlRCPtr(mBar.Get()), {u"dec"})->Repeat();
    EXPECT_DOUBLE_EQ(mBar->GetValue(), 0.375);
}

TEST_F(ScrollBarTest, RealButtonsStepTheBarWhilePressedAndRepeat)
{
    const ScrollbarRCPtr bar =
        CreateAs<LScrollbar>(BarSpec(u"real", true, 60, 20, 120, 10, u"Framework.Button"), mTop);
    ASSERT_TRUE(bar);
    bar->OnValueChange(0.5);
    bar->SetLineStep(0.125);
    SetTime(0);
    // The bar ends at window y 140 and its arrows are 10 long, so 135 hits inc and 25 further down
    // hits dec.
    Press(PointL{65, 135});
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.625) << "a press steps at once";
    SetTime(0.35);
    mWindow->Idle(true);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.75) << "held past the delay, it repeats";
    Release(PointL{65, 135});
    Press(PointL{65, 25});
    Release(PointL{65, 25});
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.625);
}

// The key's value change from 0.5 with line step 0.1 and page step 0.25; NaN for none.
struct KeyCase
{
    bool vertical;
    ULONG virtualKey;
    ULONG modifiers;
    bool down;
    double value;
};

TEST_F(ScrollBarTest, KeysStepTheBarOfTheirOrientationOnly)
{
    const ScrollbarRCPtr across = CreateAs<LScrollbar>(BarSpec(u"across", false, 20, 160, 120), mTop);
    // Stands for a key that must change nothing. The bar's values lie in 0..1, so -1 cannot be
    // confused with a real result.
    const double none = -1;
    const KeyCase cases[] = {
        {true, 0x26, 0, true, 0.4},        {true, 0x28, 0, true, 0.6},      {true, 0x21, 0, true, 0.25},
        {true, 0x22, 0, true, 0.75},       {true, 0x24, 0, true, 0.0},      {true, 0x23, 0, true, 1.0},
        {true, 0x25, 0, true, none},       {true, 0x27, 0, true, none},     {false, 0x25, 0, true, 0.4},
        {false, 0x27, 0, true, 0.6},       {false, 0x24, 0, true, 0.0},     {false, 0x23, 0, true, 1.0},
        {false, 0x26, 0, true, none},      {false, 0x28, 0, true, none},    {false, 0x21, 0, true, none},
        {true, 0x28, KeyModifier::Shift, true, none}, {true, 0x28, KeyModifier::Ctrl, true, none},
        {true, 0x24, KeyModifier::Alt, true, none},   {true, 0x28, 0, false, none},
    };
    for (const KeyCase& c : cases)
    {
        LScrollbar& bar = c.vertical ? *mBar : *across;
        // Each case starts again from 0.5, so the cases do not depend on their order.
        bar.OnValueChange(0.5);
        bar.SetLineStep(0.1);
        bar.SetPageStep(0.25);
        const RCPtr<LSiblingKeyParam> key(
            new LSiblingKeyParam(KeyCode::FromKeyEvent(c.virtualKey, c.down, false, c.modifiers), nullptr));
        LControl::PostCommand(&bar, NID_SIBLING_KEY, key);
        const double expected = c.value == none ? 0.5 : c.value;
        EXPECT_NEAR(bar.GetValue(), expected, 1e-12) << c.vertical << " key " << c.virtualKey << " mods " << c.modifiers;
        // The result must be 0 exactly when the bar took the key, so a key meant for the other
        // orientation stays open for someone else.
        EXPECT_EQ(key->mResult == 0, c.value != none) << c.vertical << " key " << c.virtualKey;
    }
}

TEST_F(ScrollBarTest, KeysPassedOnByTheParentReachTheBar)
{
    mBar->OnValueChange(0.5);
    const RCPtr<LKeyParam> key(new LKeyParam(KeyCode::FromKeyEvent(0x23, true, false, 0), 0));
    // Reaches the bar through its registration on the parent, whereas the test above posts to the
    // bar directly.
    EXPECT_EQ(mTop->OnSiblingKey(key), 0) << "End is taken by the bar";
    EXPECT_EQ(mBar->GetValue(), 1.0);
}

TEST_F(ScrollBarTest, AHiddenBarTakesNoKeys)
{
    AxisPlacement x;
    mBar->GetLayoutParams(0, x);
    // A bar of no width no longer counts as shown. It still accepts a value from its owner, but
    // the End key must leave that value alone.
    x.size.absOffset = 0;
    mBar->SetLayoutParams(0, x);
    mBar->OnValueChange(0.5);
    const RCPtr<LSiblingKeyParam> key(new LSiblingKeyParam(KeyCode::FromKeyEvent(0x23, true, false, 0), nullptr));
    LControl::PostCommand(mBar.Get(), NID_SIBLING_KEY, key);
    EXPECT_EQ(mBar->GetValue(), 0.5);
}

TEST_F(ScrollBarTest, PartsOfAnotherClassCountAsMissing)
{
    SkinSpec spec = BarSpec(u"plain", true, 60, 20, 120);
    // The part keeps its name but not its class, so it is found by the lookup and then dropped for
    // not being a scroll bar button.
    spec.children[0].className = ProbeClassName;                // dec
    spec.children[1].children[0].className = ProbeClassName;    // thumb
    const ScrollbarRCPtr bar = CreateAs<LScrollbar>(spec, mTop);
    ASSERT_TRUE(bar);
    // The track and thumb are measured only when both exist, so the length keeps its initial 0.
    EXPECT_EQ(bar->GetThumbLength(), 0) << "without a thumb there is no geometry";
    // The value is stored even without a thumb to show it, and the remaining arrow steps on from
    // there.
    bar->OnValueChange(0.5);
    bar->SetLineStep(0.1);
    ButtonAt(ControlRCPtr(bar.Get()), {u"inc"})->Repeat();
    EXPECT_NEAR(bar->GetValue(), 0.6, 1e-12) << "the arrow that is a button still steps";
}
} // namespace
} // namespace QV::Testing
