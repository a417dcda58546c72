/*
 * Paints a knob of five nested, differently coloured frames at half its range and checks that the
 * middle one alone is seen. The fixture gives the frames to the skin before the control is
 * created, since the knob counts its looks while it is being set up. Pixels on both sides of the
 * middle frame's edge are read first, then the whole surface is compared.
 */
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/GoldenWindowTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/Knob.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
const LColor KnobPaper(0.85f, 0.85f, 0.85f, 1);
constexpr int FrameCount = 5;
constexpr LONG FrameInset = 3;

LColor FrameColour(int frame)
{
    // Red rises and blue falls with the index, so a pixel's colour tells which frame painted it.
    return LColor(0.2f + 0.15f * static_cast<float>(frame), 0.3f, 0.7f - 0.1f * static_cast<float>(frame), 1);
}

// A window of 60 by 60 painted through its root window, a knob of 40 by 40 at (10, 10) whose five
// frames each fill it less an inset of three pixels per frame index, in a colour of their own.
class KnobGolden : public FrameworkGoldenFixture
{
protected:
    KnobGolden() : FrameworkGoldenFixture(60, 60, KnobPaper)
    {
        const RCPtr<LControlDescriptor> descriptor = BuildSkin(Spec(u"knob", u"Framework.Knob", 10, 10, 40, 40));
        const RCPtr<LookList> frames(new LookList);
        for (int frame = 0; frame < FrameCount; ++frame)
            frames->Add(SolidLookEntry(FrameColour(frame), nullptr, FrameInset * frame));
        descriptor->GetSkinDescriptor()->SetLookList(frames);
        mKnob = RCPtr<LKnob>(
            dynamic_cast<LKnob*>(mFactory.mFactory->CreateControl(descriptor, mWindow->GetRootControl()).Get()));
    }

    KnobRCPtr mKnob;
};

TEST_F(KnobGolden, AKnobHalfWayShowsItsMiddleFrameAlone)
{
    ASSERT_TRUE(mKnob);
    ASSERT_EQ(mKnob->GetFrameCount(), FrameCount);
    // Five frames at 0.5 give 4 x 0.5 = 2, the middle index.
    mKnob->OnValueChange(0.5);
    ASSERT_EQ(mKnob->GetActiveLookIndex(), 2);
    StartWhole();
    RectList whole;
    whole.AddRect(0, 0, 60, 60);
    mWindow->Paint(whole);
    // Frame 2 is inset by 6, so in a knob from 10 to 50 it fills pixels 16 to 43. Frames 0 and 1
    // would both reach further out, and frame 0 would colour (12, 12).
    EXPECT_EQ(SurfacePixel(12, 12), KnobPaper.ToPacked())
        << "inside the knob, outside the middle frame's inset";
    EXPECT_EQ(SurfacePixel(16, 16), FrameColour(2).ToPacked());
    EXPECT_EQ(SurfacePixel(43, 43), FrameColour(2).ToPacked());
    EXPECT_EQ(SurfacePixel(44, 44), KnobPaper.ToPacked());
    // All five frames would cover the centre, as even the last, inset by 12, fills 22 to 37.
    EXPECT_EQ(SurfacePixel(30, 30), FrameColour(2).ToPacked()) << "no other frame shows through";
    ExpectMatchesGolden(Surface(), "knob_middle_frame", ExactPixels);
    Finish();
}
} // namespace
} // namespace QV::Testing
