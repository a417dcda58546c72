/*
 * Builds centred sliders from skin descriptions, drives them by value or by mouse, and compares
 * the offsets of the range parts with the thumb's position plus half its size. The markers stand
 * 100 apart in these tests, so a value of 0.4 means a thumb offset of 40. The remaining cases
 * cover skins that lack the range parts or the markers.
 */
#include "Device/ZEDidivuriv/Controls/Framework/CenteredSlider.h"
#include "Device/ZEDidivuriv/Controls/Framework/SliderTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace QV::Testing
{
namespace
{
const LColor RangeColour(0.9f, 0.6f, 0.2f, 1);

// A centred slider whose markers stand at the points, with both range parts (each with a
// "fill") placed at 0, 0 by the skin.
SkinSpec CenteredSpec(const PointD& start, const PointD& end, double markerWidth = 10, double markerHeight = 20)
{
    SkinSpec slider = SliderSpec(start, end, u"Framework.CenteredSlider");
    // This loop has to run before the range parts are added, or they would be resized along with
    // the markers instead of keeping their 4 by 4.
    for (SkinSpec& marker : slider.children)
    {
        marker.x.size.absOffset = markerWidth;
        marker.y.size.absOffset = markerHeight;
    }
    for (const char16_t* name : {u"lowRangeBounds", u"highRangeBounds"})
    {
        SkinSpec part = Spec(name, u"Framework.CenteredSliderBounds", 0, 0, 4, 4, {RangeColour});
        part.children.push_back(Spec(u"fill", u"Framework.Panel", 0, 0, 4, 4, {RangeColour}));
        slider.children.push_back(part);
    }
    return slider;
}

PointD PartOffset(const ControlRCPtr& part)
{
    const RectD rect = part->GetRect();
    return {rect.x, rect.y};
}

TEST_F(SliderFixture, TheRangePartsFollowTheThumbCentreAlongTheAxis)
{
    // Each expected offset is the thumb's offset plus half its size along the axis: 40 + 10 / 2 =
    // 45 and 100 + 20 / 2 = 110. The other coordinate stays at the skin's 0.
    const struct
    {
        const char* name;
        PointD end;
        double markerWidth;
        double markerHeight;
        double value;
        PointD parts;
    } cases[] = {
        {"horizontal, thumb at 40 and 10 wide", {100, 0}, 10, 20, 0.4, {45, 0}},
        {"vertical, thumb at 100 and 20 high", {0, 100}, 10, 20, 1.0, {0, 110}},
        {"horizontal at its start", {100, 0}, 10, 20, 0.0, {5, 0}},
    };
    for (const auto& c : cases)
    {
        const CenteredSliderRCPtr slider = MakeSlider<LCenteredSlider>(CenteredSpec({0, 0}, c.end, c.markerWidth,
                                                                                    c.markerHeight));
        ASSERT_TRUE(slider) << c.name;
        slider->OnValueChange(c.value);
        EXPECT_EQ(PartOffset(slider->GetLowRangeBounds()), c.parts) << c.name;
        EXPECT_EQ(PartOffset(slider->GetHighRangeBounds()), c.parts) << c.name;
        slider->Close();
    }
}

TEST_F(SliderFixture, ValuesFromCodeAndDragsBothMoveTheRangeParts)
{
    const CenteredSliderRCPtr slider = MakeSlider<LCenteredSlider>(CenteredSpec({0, 0}, {100, 0}));
    ASSERT_TRUE(slider);
    // No value has been set yet: the thumb is at 0 and half its width of 10 gives 5.
    EXPECT_EQ(PartOffset(slider->GetLowRangeBounds()).x, 5) << "placed at initialisation";
    slider->OnValueChange(0.2);
    EXPECT_EQ(PartOffset(slider->GetLowRangeBounds()).x, 25);
    Press(OnThumb(*slider));
    // With the pointer at 75 the thumb's left edge is at 70, which puts its centre, and so the
    // parts, at 75.
    MoveTo(WindowPoint(*slider, {75, 5}));
    EXPECT_EQ(ThumbAt(*slider).x, 70);
    EXPECT_EQ(PartOffset(slider->GetLowRangeBounds()).x, 75);
    EXPECT_EQ(PartOffset(slider->GetHighRangeBounds()).x, 75);
    Release(WindowPoint(*slider, {75, 5}));
}

TEST_F(SliderFixture, TheRangePartsLetPressesThroughToTheSlider)
{
    const CenteredSliderRCPtr slider = MakeSlider<LCenteredSlider>(CenteredSpec({0, 0}, {100, 0}));
    ASSERT_TRUE(slider);
    for (const ControlRCPtr& part : {slider->GetLowRangeBounds(), slider->GetHighRangeBounds()})
    {
        EXPECT_TRUE(part->IsHitTestExcluded());
        // The fill is a control of its own and needs its own exclusion.
        EXPECT_TRUE(part->GetChild(u"fill")->IsHitTestExcluded());
    }
}

TEST_F(SliderFixture, WithoutRangePartsItIsAPlainSlider)
{
    // This skin has markers but no range parts, so the thumb still travels while both part
    // pointers stay null and are skipped.
    const CenteredSliderRCPtr slider = MakeSlider<LCenteredSlider>(SliderSpec({0, 0}, {100, 0}, u"Framework.CenteredSlider"));
    ASSERT_TRUE(slider);
    EXPECT_FALSE(slider->GetLowRangeBounds());
    slider->OnValueChange(0.5);
    EXPECT_EQ(ThumbAt(*slider), (PointL{50, 0}));
}

TEST_F(SliderFixture, AnInitialValueFromTheSkinPlacesThumbAndParts)
{
    SkinSpec spec = CenteredSpec({0, 0}, {100, 0});
    // The value arrives as a create parameter, before the parts are looked up, so 40 + 5 = 45
    // depends on the placement at the end of Initialize.
    spec.params.emplace_back(u"INITIAL_VALUE", u"0.4");
    const CenteredSliderRCPtr slider = MakeSlider<LCenteredSlider>(spec);
    ASSERT_TRUE(slider);
    EXPECT_EQ(ThumbAt(*slider), (PointL{40, 0}));
    EXPECT_EQ(PartOffset(slider->GetLowRangeBounds()).x, 45);
}

TEST_F(SliderFixture, WithoutMarkersTheMissingThumbIsARuntimeError)
{
    SkinSpec bare = Spec(u"slider", u"Framework.CenteredSlider", 20, 20, 100, 20, {SliderTrack});
    try
    {
        Create(bare, mTop);
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "no error raised";
    }
    catch (const std::runtime_error& error)
    {
        // The full text is compared, so any edit to the message in the slider must be repeated
        // here.
        EXPECT_EQ(std::string(error.what()),
                  "Runtime Error : Null Pointer : Thumb Child was not created. : "
                  "QV::LCenteredSlider::SetBoundsPosFromThumbPos : Device/ZEDidivuriv/Controls/CenteredSlider : "
                  "Line 67");
    }
}
} // namespace
} // namespace QV::Testing
