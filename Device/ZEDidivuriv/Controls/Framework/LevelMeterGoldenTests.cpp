/*
 * Paints a level meter at a known level and peak through a root window and checks the result
 * twice: first single pixels on both sides of each bar's end, then the whole surface against a
 * stored image. The fixture builds the meter from a skin, and the test sets the levels before it
 * paints.
 */
#include "Device/ZEDidivuriv/Controls/Framework/GoldenWindowTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/LevelMeter.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
const LColor LevelMeterPaper(0.85f, 0.85f, 0.85f, 1);
const LColor Unlit(0.15f, 0.15f, 0.2f, 1);
const LColor Level(0.2f, 0.75f, 0.3f, 1);
const LColor Peak(0.95f, 0.8f, 0.1f, 1);

// A window of 120 by 40 painted through its root window: a meter of 100 by 20 at (10, 10), its
// level bar the full height, its peak bar a strip of 6 along the bottom from x 10, the peak
// marker at x 90.
class LevelMeterGolden : public FrameworkGoldenFixture
{
protected:
    LevelMeterGolden() : FrameworkGoldenFixture(120, 40, LevelMeterPaper)
    {
        SkinSpec meter = Spec(u"meter", u"Framework.LevelMeter", 10, 10, 100, 20, {Unlit});
        meter.children.push_back(Spec(u"activeOverlay", u"Framework.Panel", 0, 0, 100, 20, {Level}));
        meter.children.push_back(Spec(u"peakLo", u"Framework.Panel", 10, 14, 2, 6, {Peak}));
        meter.children.push_back(Spec(u"peakHi", ProbeClassName, 90, 14, 2, 6, {Peak}));
        // The cast gives null when the factory made some other class, which is why the test
        // asserts the pointer before using it.
        mMeter = RCPtr<LLevelMeter>(dynamic_cast<LLevelMeter*>(
            mFactory.mFactory->CreateControl(BuildSkin(meter), mWindow->GetRootControl()).Get()));
    }

    LevelMeterRCPtr mMeter;
};

TEST_F(LevelMeterGolden, AHalfFullMeterWithItsPeakAtThreeQuarters)
{
    ASSERT_TRUE(mMeter);
    mMeter->SetLevels(0.5, 0.75);
    StartWhole();
    RectList whole;
    whole.AddRect(0, 0, 120, 40);
    mWindow->Paint(whole);
    EXPECT_EQ(SurfacePixel(15, 15), Level.ToPacked());
    // Half of 100 is 50 columns from window x 10, so the level fills x 10 to 59 and x 60 is the
    // first unlit one.
    EXPECT_EQ(SurfacePixel(59, 15), Level.ToPacked()) << "the last column of the level";
    EXPECT_EQ(SurfacePixel(60, 15), Unlit.ToPacked());
    EXPECT_EQ(SurfacePixel(30, 27), Peak.ToPacked()) << "the peak bar starts at meter x 10";
    // The bar starts at window x 20 and is 0.75 * 80 = 60 long, so x 79 is its last column. Row 27
    // lies within the strip, which covers y 24 to 29.
    EXPECT_EQ(SurfacePixel(79, 27), Peak.ToPacked()) << "60 of the marker's 80";
    EXPECT_EQ(SurfacePixel(80, 27), Unlit.ToPacked());
    ExpectMatchesGolden(Surface(), "level_meter_half_full", ExactPixels);
    Finish();
}
} // namespace
} // namespace QV::Testing
