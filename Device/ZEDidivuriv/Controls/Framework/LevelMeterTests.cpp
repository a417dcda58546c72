/*
 * Checks how a level meter turns a level, a peak and a clip counter into the size and visibility
 * of its child parts. The fixture builds meters from a skin whose peak and clip parts can be left
 * out, so that the same helpers also serve the cases of a missing marker or clip light. The tests
 * then set values and read back the parts' layout, the meter's own state and the notifications
 * heard by the spy.
 */
#include "Device/ZEDidivuriv/Controls/Framework/LevelMeter.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
const LColor Dark(0.1f, 0.1f, 0.1f, 1);
const LColor Green(0.2f, 0.8f, 0.3f, 1);
const LColor Red(0.9f, 0.2f, 0.2f, 1);

// Says which optional parts the skin gets. The level bar is not among them: every meter built here
// has one.
struct MeterParts
{
    bool peak = true;
    bool peakHi = true;
    bool clip = true;
};

// A meter at (10, 10) with a full-size level bar; across, the peak bar runs from x 10 to the
// marker at x 90 and the clip light sits at (0, 0).
SkinSpec MeterSpec(double width, double height, const MeterParts& parts = {})
{
    SkinSpec meter = Spec(u"meter", u"Framework.LevelMeter", 10, 10, width, height, {Dark});
    meter.children.push_back(Spec(u"activeOverlay", u"Framework.Panel", 0, 0, width, height, {Green}));
    if (parts.peak)
        meter.children.push_back(Spec(u"peakLo", u"Framework.Panel", 10, 0, 2, height, {Green}));
    if (parts.peakHi)
        meter.children.push_back(Spec(u"peakHi", ProbeClassName, 90, 0, 2, height, {Green}));
    if (parts.clip)
        meter.children.push_back(Spec(u"clipButton", ProbeClassName, 0, 0, 8, 8, {Red}));
    return meter;
}

class LevelMeterTest : public FrameworkFixture
{
protected:
    LevelMeterTest() { Host(); }

    // Each meter of a test under a name of its own.
    LevelMeterRCPtr Meter(double width, double height, const MeterParts& parts = {})
    {
        SkinSpec spec = MeterSpec(width, height, parts);
        // The first meter keeps the plain name, which the spy test expects in its text. The count
        // is already raised when the suffix is made, so the second meter gets u'a' + 2 and is
        // called "meterc".
        if (mMeters++ > 0)
            spec.name += std::u16string(1, static_cast<char16_t>(u'a' + mMeters));
        return CreateAs<LLevelMeter>(spec, mTop);
    }
    static ControlRCPtr Part(const LevelMeterRCPtr& meter, const char16_t* name)
    {
        return meter->GetChild(name);
    }
    static bool Visible(const LevelMeterRCPtr& meter, const char16_t* name)
    {
        return Part(meter, name)->GetLayout()->visible;
    }
    // The first meter's.
    void ClickClipLight()
    {
        // The light covers 8 by 8 from the meter's corner at (10, 10), so (12, 12) falls inside
        // it. A meter without a clip light would get the click itself.
        Press({12, 12});
        Release({12, 12});
    }

    int mMeters = 0;
};

// Across, the bar is as long as the level: 0.5 of 100 is 50. Upright, it takes the rest: 0.25 of
// 100 leaves 75, and a full level leaves nothing, so the bar is hidden. Lengths are rounded, so
// 0.004 gives 0.4 and hides the bar while 0.005 gives 0.5 and shows one pixel. A square meter
// counts as lying across.
TEST_F(LevelMeterTest, LevelBarLengthFollowsTheLevelAlongTheLongSide)
{
    const struct
    {
        double width;
        double height;
        double level;
        bool vertical;
        double length; // -1: hidden
    } cases[] = {
        {100, 20, 0.5, false, 50},   {100, 20, 0.004, false, -1}, {20, 100, 0.25, true, 75},
        {50, 50, 0.5, false, 25},    {100, 20, 1.0, false, 100},  {20, 100, 1.0, true, -1},
        {100, 20, 1.5, false, 100},  {20, 100, -0.5, true, 100},  {100, 20, 0.005, false, 1},
    };
    for (const auto& c : cases)
    {
        const LevelMeterRCPtr meter = Meter(c.width, c.height);
        ASSERT_TRUE(meter);
        EXPECT_EQ(meter->IsVertical(), c.vertical) << c.width << "x" << c.height;
        meter->SetLevels(c.level, 0);
        const ControlRCPtr bar = Part(meter, u"activeOverlay");
        const int axis = c.vertical ? 1 : 0;
        if (c.length < 0)
        {
            EXPECT_FALSE(Visible(meter, u"activeOverlay")) << c.level;
        }
        else
        {
            EXPECT_TRUE(Visible(meter, u"activeOverlay")) << c.level;
            EXPECT_EQ(axis == 0 ? bar->GetRect().width : bar->GetRect().height, c.length)
                << c.width << "x" << c.height << " at " << c.level;
            EXPECT_LE(axis == 0 ? bar->GetRect().width : bar->GetRect().height, axis == 0 ? c.width : c.height)
                << "never longer than the meter";
        }
        // Levels outside 0 to 1 are clamped before they are stored: 1.5 reads back as 1 and -0.5
        // as 0.
        EXPECT_DOUBLE_EQ(meter->GetValue(), std::clamp(c.level, 0.0, 1.0));
    }
}

// The full length is the marker's x less the bar's own, 90 - 10 = 80, so a peak of 0.25 gives 20
// and 1.5 is held at 80. A peak of 0.001 gives 0.08, which rounds to nothing and hides the bar.
TEST_F(LevelMeterTest, PeakBarSpansTheMarkersDistanceTimesThePeak)
{
    const struct
    {
        double peak;
        double length; // -1: hidden
    } cases[] = {{0.5, 40}, {0.0, -1}, {1.0, 80}, {1.5, 80}, {0.001, -1}, {0.25, 20}};
    // One meter goes through all cases, so the bar also has to come back after being hidden, and
    // its start must not drift from one case to the next.
    const LevelMeterRCPtr meter = Meter(100, 20);
    EXPECT_FALSE(Visible(meter, u"peakHi")) << "only the marker's place counts";
    for (const auto& c : cases)
    {
        meter->SetLevels(0.5, c.peak);
        if (c.length < 0)
        {
            EXPECT_FALSE(Visible(meter, u"peakLo")) << c.peak;
        }
        else
        {
            EXPECT_TRUE(Visible(meter, u"peakLo")) << c.peak;
            EXPECT_EQ(Part(meter, u"peakLo")->GetRect().width, c.length) << c.peak;
            EXPECT_EQ(Part(meter, u"peakLo")->GetRect().x, 10) << "grows from where it lay";
        }
    }
}

TEST_F(LevelMeterTest, MissingMarkerSwitchesThePeakBarOff)
{
    // Only the marker is left out. The peak bar is still in the skin, but without the marker there
    // is no distance to scale.
    const LevelMeterRCPtr meter = Meter(100, 20, {.peakHi = false});
    meter->SetLevels(0.5, 0.5);
    EXPECT_FALSE(Visible(meter, u"peakLo"));
}

TEST_F(LevelMeterTest, WithoutLatchingTheClipLightShowsOnlyANewClip)
{
    const LevelMeterRCPtr meter = Meter(100, 20);
    // The light is lit when the counter differs from the one before, in either direction: 1 to 5
    // lights it, and so does 5 to 4. The same counter again puts it out.
    const struct
    {
        LONG counter;
        bool lit;
    } steps[] = {{0, false}, {1, true}, {1, false}, {1, false}, {5, true}, {4, true}, {4, false}};
    for (const auto& step : steps)
    {
        meter->ShowLevels(0.3, 0, step.counter);
        EXPECT_EQ(meter->IsClipLit(), step.lit) << step.counter;
        EXPECT_EQ(meter->GetClipCount(), step.counter);
    }
}

TEST_F(LevelMeterTest, LatchedClipLightStaysLitUntilClicked)
{
    const LevelMeterRCPtr meter = Meter(100, 20);
    mSpy->Watch(NotificationDistributorRCPtr(meter.Get()), NID_CLIPLIGHT_UNLATCHED);
    ASSERT_EQ(meter->SetClipLatching(true), S_OK);
    meter->ShowLevels(0.3, 0, 1);
    meter->ShowLevels(0.3, 0, 1);
    // This call carries no counter at all, and it must not put out a latched light either.
    meter->SetLevels(0.2, 0);
    EXPECT_TRUE(meter->IsClipLit()) << "no new clip, but latched";
    ClickClipLight();
    EXPECT_FALSE(meter->IsClipLit());
    EXPECT_EQ(mSpy->heard, std::vector<std::string>{"meter NID_CLIPLIGHT_UNLATCHED -"});
    ClickClipLight();
    EXPECT_EQ(mSpy->heard.size(), 1u) << "a dark light unlatches nothing";
}

TEST_F(LevelMeterTest, SwitchingLatchingAlwaysPutsTheLightOut)
{
    const LevelMeterRCPtr meter = Meter(100, 20);
    mSpy->Watch(NotificationDistributorRCPtr(meter.Get()), NID_CLIPLIGHT_UNLATCHED);
    // Each value comes twice, because setting the state it already has must put the light out as
    // well.
    for (bool on : {true, true, false, false})
    {
        // A counter one higher than the last is a new clip, so the light is lit again before each
        // switch.
        meter->ShowLevels(0.3, 0, meter->GetClipCount() + 1);
        ASSERT_TRUE(meter->IsClipLit());
        EXPECT_EQ(meter->SetClipLatching(on), S_OK);
        EXPECT_FALSE(meter->IsClipLit()) << on;
        EXPECT_EQ(meter->IsLatching(), on);
    }
    meter->ShowLevels(0.3, 0, meter->GetClipCount() + 1);
    ClickClipLight();
    // The list has been watched since the start, so this also shows that the switches above put
    // the light out without sending the notification.
    EXPECT_TRUE(mSpy->heard.empty()) << "switched off, a click no longer unlatches";
    EXPECT_TRUE(meter->IsClipLit());
}

TEST_F(LevelMeterTest, WithoutClipLightLatchingIsRefused)
{
    const LevelMeterRCPtr meter = Meter(100, 20, {.clip = false});
    // The refusal must leave the state alone: latching stays off although it was asked for.
    EXPECT_EQ(meter->SetClipLatching(true), E_FAIL);
    EXPECT_FALSE(meter->IsLatching());
    EXPECT_FALSE(meter->IsClipLit());
}

TEST_F(LevelMeterTest, ValueSetFromOutsideHidesThePeakAndDimsAnUnlatchedLight)
{
    const LevelMeterRCPtr meter = Meter(100, 20);
    meter->ShowLevels(0.3, 0.5, 1);
    ASSERT_TRUE(Visible(meter, u"peakLo"));
    ASSERT_TRUE(meter->IsClipLit());
    // This path brings neither a peak nor a clip counter, so what the last ShowLevels call showed
    // of them is taken away and only the level bar follows: 0.7 of 100 is 70.
    meter->OnValueChange(0.7);
    EXPECT_FALSE(Visible(meter, u"peakLo"));
    EXPECT_FALSE(meter->IsClipLit());
    EXPECT_EQ(Part(meter, u"activeOverlay")->GetRect().width, 70);
}

TEST_F(LevelMeterTest, PartsStandForTheMeterAndTakeNoFocus)
{
    const LevelMeterRCPtr meter = Meter(100, 20);
    EXPECT_TRUE(meter->IsNotFocusable());
    for (const char16_t* name : {u"activeOverlay", u"peakLo", u"peakHi", u"clipButton"})
        EXPECT_TRUE(Part(meter, name)->IsNotFocusable()) << Narrow(name);
    EXPECT_TRUE(Part(meter, u"activeOverlay")->UsesParentToolTip());
    EXPECT_TRUE(Part(meter, u"peakLo")->UsesParentToolTip());
}
} // namespace
} // namespace QV::Testing
