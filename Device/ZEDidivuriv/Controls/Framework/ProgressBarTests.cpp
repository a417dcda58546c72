/*
 * Checks the bar width, percentage and time sentence of a progress bar built from a small skin,
 * with a clock the tests set by hand. The fixture fills the string table, hosts a window and
 * creates the bar, in that order. Most estimate tests then move time and value together through At
 * and read the label back. They share one run, 0.2 at 10 s to 0.4 at 14 s, which gives 12 seconds,
 * so a changed start or reference point shows up as another number.
 */
#include "Device/ZEDidivuriv/Application/BuiltinStrings.h"
#include "Device/ZEDidivuriv/Controls/Framework/ProgressBar.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace QV::Testing
{
namespace
{
const LColor Trough(0.85f, 0.85f, 0.85f, 1);
const LColor Fill(0.2f, 0.5f, 0.9f, 1);

// A bar at (0, 0), 200 by 20, with its three parts; without the time label when told.
SkinSpec BarWithParts(const char16_t* name = u"progress", bool timeLabel = true)
{
    SkinSpec bar = Spec(name, u"Framework.ProgressBar", 0, 0, 200, 20, {Trough});
    bar.children.push_back(Spec(u"activeOverlay", u"Framework.Panel", 0, 0, 200, 20, {Fill}));
    bar.children.push_back(Spec(u"percentCompleteLabel", u"Framework.Label", 0, 0, 40, 20));
    if (timeLabel)
        bar.children.push_back(Spec(u"timeRemainingLabel", u"Framework.Label", 40, 0, 160, 20));
    return bar;
}

class ProgressBarTest : public FrameworkFixture
{
protected:
    ProgressBarTest()
    {
        // The application's table speaks English, as the built-in one does.
        for (const char16_t* key : {u"HOURS_SINGULAR", u"HOURS_PLURAL", u"MINUTES_SINGULAR", u"MINUTES_PLURAL",
                                    u"SECONDS_SINGULAR", u"SECONDS_PLURAL", u"REMAINING"})
        {
            // The table has to be filled before the bar is created, because the bar copies the
            // words in its Initialize and does not look them up again.
            WideString text;
            GetBuiltinStringTable()->Lookup(key, text);
            mFactory.mShell.mStrings[key] = text.GetBuffer();
        }
        Host();
        mBar = CreateAs<LProgressBar>(BarWithParts(), mTop);
    }

    std::string TimeText() const { return Narrow(mBar->GetChild(u"timeRemainingLabel")->GetText()); }
    bool TimeShown() const { return mBar->GetChild(u"timeRemainingLabel")->GetLayout()->visible; }
    void At(double seconds, double value)
    {
        // The clock is set first, because the estimate reads it during the value change.
        SetTime(seconds);
        mBar->OnValueChange(value);
    }

    ProgressBarRCPtr mBar;
};

TEST_F(ProgressBarTest, BarAndPercentFollowTheValue)
{
    // The order mixes growing and shrinking values, so the overlay must come back after being
    // hidden. The 0.004 case shows one pixel (0.8 rounded) although the percentage, 0.4 without
    // decimals, still reads 0.
    const struct
    {
        double value;
        double width; // -1: hidden
        const char* percent;
    } cases[] = {{0.5, 100, "50"}, {0.002, -1, "0"}, {1.0, 200, "100"}, {0.25, 50, "25"}, {0.0, -1, "0"},
                 {0.004, 1, "0"}};
    ASSERT_TRUE(mBar);
    const ControlRCPtr overlay = mBar->GetChild(u"activeOverlay");
    for (const auto& c : cases)
    {
        mBar->OnValueChange(c.value);
        EXPECT_EQ(overlay->GetLayout()->visible, c.width >= 0) << c.value;
        if (c.width >= 0)
        {
            EXPECT_EQ(overlay->GetRect().width, c.width) << c.value;
        }
        EXPECT_EQ(Narrow(mBar->GetChild(u"percentCompleteLabel")->GetText()), c.percent) << c.value;
    }
}

TEST_F(ProgressBarTest, StartsEmptyUnfocusableWithAPercentRangeAndNoTime)
{
    EXPECT_EQ(mBar->GetValue(), 0);
    EXPECT_EQ(mBar->GetRangeMin(), 0);
    EXPECT_EQ(mBar->GetRangeMax(), 100);
    EXPECT_TRUE(mBar->IsNotFocusable());
    EXPECT_FALSE(mBar->GetChild(u"activeOverlay")->GetLayout()->visible);
    EXPECT_FALSE(TimeShown());
    EXPECT_FALSE(mBar->IsEstimating());
}

TEST_F(ProgressBarTest, TimeLeftReadsAsASentence)
{
    // The largest LONG splits into 596523 hours, which are 2147482800 seconds, and a rest of 847,
    // which is 14 minutes and 7 seconds. Negative input reads as zero.
    const struct
    {
        LONG seconds;
        const char* text;
    } cases[] = {
        {3725, "1 Hour 2 Minutes 5 Seconds Remaining"},
        {3600, "1 Hour 0 Minutes 0 Seconds Remaining"},
        {61, "1 Minute 1 Second Remaining"},
        {59, "59 Seconds Remaining"},
        {0, "0 Seconds Remaining"},
        {-7, "0 Seconds Remaining"},
        {1, "1 Second Remaining"},
        {7260, "2 Hours 1 Minute 0 Seconds Remaining"},
        {2147483647, "596523 Hours 14 Minutes 7 Seconds Remaining"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(mBar->ShowTimeRemaining(c.seconds), S_OK);
        EXPECT_EQ(TimeText(), c.text) << c.seconds;
        EXPECT_TRUE(TimeShown());
    }
}

TEST_F(ProgressBarTest, EstimateIsTheAverageRateSinceItWasSwitchedOn)
{
    At(10, 0.2);
    mBar->SetEstimateTimeRemaining(true);
    At(14, 0.4);
    EXPECT_EQ(TimeText(), "12 Seconds Remaining") << "0.05 per second, 0.6 to go";
    EXPECT_TRUE(TimeShown());
}

TEST_F(ProgressBarTest, AValueThatDoesNotMoveForwardLeavesTheTime)
{
    At(10, 0.2);
    mBar->SetEstimateTimeRemaining(true);
    At(14, 0.4);
    // The step at 14 s came more than a second after the start, so it moved the reference point to
    // 0.4. Both 0.35 and the later 0.4 fail to exceed it, and the text is not rewritten.
    At(15, 0.35);
    EXPECT_EQ(TimeText(), "12 Seconds Remaining");
    At(16, 0.4);
    EXPECT_EQ(TimeText(), "12 Seconds Remaining") << "equal to the reference point";
}

TEST_F(ProgressBarTest, ReachingTheEndShowsNoTimeLeftAndStops)
{
    At(10, 0.2);
    mBar->SetEstimateTimeRemaining(true);
    At(14, 0.4);
    At(20, 1.0);
    EXPECT_EQ(TimeText(), "0 Seconds Remaining");
    EXPECT_FALSE(mBar->IsEstimating());
    // The estimate ended at 1.0, so going back and forward again must not bring it to life; only
    // SetEstimateTimeRemaining does.
    At(21, 0.1);
    At(30, 0.5);
    EXPECT_EQ(TimeText(), "0 Seconds Remaining");
}

TEST_F(ProgressBarTest, SwitchingOnTwiceKeepsTheFirstStart)
{
    At(10, 0.2);
    mBar->SetEstimateTimeRemaining(true);
    // Only the clock moves here. A restart at 12 s would see 0.2 done in 2 seconds, a rate of 0.1,
    // and so 6 seconds for the remaining 0.6.
    SetTime(12);
    mBar->SetEstimateTimeRemaining(true);
    At(14, 0.4);
    EXPECT_EQ(TimeText(), "12 Seconds Remaining") << "started at 12 s it would say 6";
}

TEST_F(ProgressBarTest, SwitchingOffKeepsTheLastTimeShown)
{
    At(10, 0.2);
    mBar->SetEstimateTimeRemaining(true);
    At(14, 0.4);
    mBar->SetEstimateTimeRemaining(false);
    // A running estimate would have changed the text here: 0.7 in 5 seconds is 0.14 per second,
    // leaving about 1 second for the last 0.1.
    At(15, 0.9);
    EXPECT_EQ(TimeText(), "12 Seconds Remaining");
    EXPECT_TRUE(TimeShown());
}

TEST_F(ProgressBarTest, ACrawlingRateSaysTheLongestTimeItCanCount)
{
    At(0, 0);
    mBar->SetEstimateTimeRemaining(true);
    // The rate is 1e-15 per second, so nearly 1e15 seconds remain. That exceeds a LONG, and the
    // rounding stops at its largest value.
    At(1e6, 1e-9);
    EXPECT_EQ(TimeText(), "596523 Hours 14 Minutes 7 Seconds Remaining");
}

TEST_F(ProgressBarTest, WithoutTimeLabelTheTimeIsRefusedAndTheBarStillWorks)
{
    const ProgressBarRCPtr bar = CreateAs<LProgressBar>(BarWithParts(u"plain", false), mTop);
    EXPECT_EQ(bar->ShowTimeRemaining(5), E_FAIL);
    SetTime(10);
    bar->SetEstimateTimeRemaining(true);
    SetTime(14);
    // The estimate runs into the missing label here too; its E_FAIL is ignored, and the overlay
    // still gets half of 200.
    bar->OnValueChange(0.5);
    EXPECT_EQ(bar->GetChild(u"activeOverlay")->GetRect().width, 100);
}
} // namespace
} // namespace QV::Testing
