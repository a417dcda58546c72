/*
 * These tests drive a slider as a user would, through pointer, key and clock input sent to its
 * window, then check three results together: where the thumb stands, what value is held and which
 * notifications were heard. Tests on SliderTest share one horizontal slider made afresh for each
 * test, while those on SliderFixture build their own to vary the path, borders or markers. Pointer
 * points are given in the slider's content and converted to window points just before use. Heard()
 * empties its record, so each call shows only what came since the last one.
 */
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/SliderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
// A horizontal slider from x 0 to x 100 of its content, markers 10 by 20.
class SliderTest : public SliderFixture
{
protected:
    // The path is 100 pixels long and starts at 0, so the thumb's x is the value times 100 when
    // the square root is off.
    SliderTest() { mSlider = MakeSlider(SliderSpec({0, 0}, {100, 0})); }

    SliderRCPtr mSlider;
};

constexpr ULONG VkLeft = 0x25, VkUp = 0x26, VkRight = 0x27, VkDown = 0x28, VkShift = 0x10;

TEST_F(SliderTest, MakesItsThumbFromTheStartMarkerAndHidesTheMarkers)
{
    ASSERT_TRUE(mSlider);
    const ControlRCPtr thumb = mSlider->GetThumb();
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->GetName(), WideString(u"thumb"));
    EXPECT_NE(dynamic_cast<LButton*>(thumb.Get()), nullptr) << "a copy of the marker's class";
    EXPECT_EQ(thumb->GetRect().width, 10);
    EXPECT_EQ(thumb->GetRect().height, 20);
    EXPECT_TRUE(thumb->IsShown(false));
    EXPECT_FALSE(mSlider->GetChild(u"thumbStart")->IsShown(false));
    EXPECT_FALSE(mSlider->GetChild(u"thumbEnd")->IsShown(false));
    // User values run from 0 to 127, so one arrow key or wheel step is 1/127 of the value.
    EXPECT_EQ(mSlider->GetRangeMax(), 127);
    EXPECT_EQ(mSlider->GetDragThreshold(), 0);
    // Half of the 10 by 20 thumb: a track press aims the thumb's middle at the pointer, so tests
    // take 5 off x to find the target.
    EXPECT_EQ(mSlider->GetClickOffset(), (PointL{5, 10}));
}

TEST_F(SliderTest, TheThumbStandsWhereTheValueSays)
{
    // The thumb lands on whole pixels, so 0.333 gives 33, and 1.5 is clamped to the end. With the
    // square root on, 0.25 stands at 0.5 of the path, x 50.
    const struct
    {
        bool squared;
        double value;
        LONG x;
    } cases[] = {{false, 0.5, 50}, {false, 0.333, 33}, {false, 1.0, 100}, {false, 0.0, 0},
                 {false, 1.5, 100}, {true, 0.25, 50}, {true, 1.0, 100}};
    for (const auto& c : cases)
    {
        mSlider->SetSquared(c.squared);
        mSlider->OnValueChange(c.value);
        EXPECT_EQ(ThumbAt(*mSlider), (PointL{c.x, 0})) << c.value << (c.squared ? " squared" : "");
    }
}

// Turned on with a value already held, the square root moves the thumb at once.
TEST_F(SliderTest, TurningTheSquareRootOnMovesTheThumbAtOnce)
{
    mSlider->OnValueChange(0.25);
    ASSERT_EQ(ThumbAt(*mSlider), (PointL{25, 0}));
    mSlider->SetSquared(true);
    EXPECT_EQ(ThumbAt(*mSlider), (PointL{50, 0}));
    EXPECT_DOUBLE_EQ(mSlider->GetValue(), 0.25) << "the value stays";
}

TEST_F(SliderTest, ASquaredSliderDraggedHalfWayHoldsAQuarter)
{
    mSlider->SetSquared(true);
    Press(OnThumb(*mSlider));
    // The grab point is 5 pixels into the thumb, so pointer x 55 puts the thumb at 50. Half the
    // path squared gives 0.25.
    MoveTo(WindowPoint(*mSlider, {55, 5}));
    EXPECT_EQ(ThumbAt(*mSlider), (PointL{50, 0}));
    EXPECT_DOUBLE_EQ(mSlider->GetValue(), 0.25);
    Release(WindowPoint(*mSlider, {55, 5}));
}

TEST_F(SliderTest, ADragFollowsThePointerAndPinsAtTheEnds)
{
    Press(OnThumb(*mSlider, {3, 4}));
    // The press alone announces nothing; the first capture notice comes with the first move.
    EXPECT_EQ(Heard(), (std::vector<std::string>{}));
    // The thumb's x is 33 less the grabbed 3. The pointer's y is 5 off the path and has no effect.
    MoveTo(WindowPoint(*mSlider, {33, 9}));
    ASSERT_TRUE(mSlider->IsDraggingThumb());
    EXPECT_EQ(ThumbAt(*mSlider), (PointL{30, 0})) << "the grab point stays under the pointer";
    EXPECT_DOUBLE_EQ(mSlider->GetValue(), 0.3);
    MoveTo(WindowPoint(*mSlider, {400, 9}));
    EXPECT_EQ(ThumbAt(*mSlider), (PointL{100, 0}));
    EXPECT_EQ(mSlider->GetValue(), 1.0);
    MoveTo(WindowPoint(*mSlider, {-200, 9}));
    EXPECT_EQ(ThumbAt(*mSlider), (PointL{0, 0}));
    EXPECT_EQ(mSlider->GetValue(), 0.0);
    Release(WindowPoint(*mSlider, {-200, 9}));
    EXPECT_FALSE(mSlider->IsDraggingThumb());
    // One capture notice opens the drag and one closes it. Between them stand the three changes,
    // to 0.3, 1 and 0; the release at the last point adds none.
    EXPECT_EQ(Heard(), (std::vector<std::string>{"slider NID_VALUE_CHANGE_CAPTURE", "slider NID_VALUE_CHANGE",
                                                 "slider NID_VALUE_CHANGE", "slider NID_VALUE_CHANGE",
                                                 "slider NID_VALUE_CHANGE_CAPTURE"}));
}

TEST_F(SliderTest, AValueSetDuringADragWaitsForTheRelease)
{
    Press(OnThumb(*mSlider));
    MoveTo(WindowPoint(*mSlider, {35, 5}));
    EXPECT_EQ(mSlider->OnValueChange(0.8), 0.3) << "the drag's value is answered";
    // Only one waiting value is kept, so 0.6 replaces 0.8 and is the one applied at the release.
    EXPECT_EQ(mSlider->OnValueChange(0.6), 0.3) << "the last one set wins";
    EXPECT_EQ(ThumbAt(*mSlider), (PointL{30, 0}));
    Release(WindowPoint(*mSlider, {35, 5}));
    EXPECT_EQ(mSlider->GetValue(), 0.6);
    EXPECT_EQ(ThumbAt(*mSlider), (PointL{60, 0}));
}

TEST_F(SliderTest, AnnouncingAtReleaseSendsTheValueEvenUnchanged)
{
    mSlider->OnValueChange(0.5);
    for (bool announce : {false, true})
    {
        mSlider->SetAnnounceAtRelease(announce);
        // Drops what the value set above or the previous pass left behind, so the list below holds
        // this drag alone.
        Heard();
        Press(OnThumb(*mSlider));
        MoveTo(OnThumb(*mSlider, {5, 8})); // across the path: the thumb stays
        Release(OnThumb(*mSlider, {5, 8}));
        std::vector<std::string> expected{"slider NID_VALUE_CHANGE_CAPTURE", "slider NID_VALUE_CHANGE_CAPTURE"};
        if (announce)
            expected.push_back("slider NID_VALUE_CHANGE");
        // The extra value notice comes after the closing capture notice, so the order matters here
        // as well as the count.
        EXPECT_EQ(Heard(), expected) << announce;
        EXPECT_EQ(mSlider->GetValue(), 0.5);
    }
}

TEST_F(SliderTest, AHeldTrackStepsAfterADelayThenRepeatsButNeverPassesThePointer)
{
    // Aimed at (90, 0) once the click offset is taken off: 0.9 of the path.
    const PointL track = WindowPoint(*mSlider, {95, 10});
    // The clock is set before the press because the delay counts from then.
    SetTime(10.0);
    MoveTo(track);
    Press(track);
    ASSERT_TRUE(mSlider->IsTrackPressed());
    // The press itself does not step. The first step comes between 10.2 and 10.3, then one each
    // tenth of a second, so the tick at 10.35 changes nothing. Each step adds 0.1 until 0.9, where
    // the pointer holds it.
    const struct
    {
        double time;
        double value;
    } ticks[] = {{10.1, 0.0}, {10.2, 0.0}, {10.3, 0.1}, {10.35, 0.1}, {10.4, 0.2}, {10.5, 0.3},
                 {10.6, 0.4}, {10.7, 0.5}, {10.8, 0.6}, {10.9, 0.7}, {11.0, 0.8}, {11.1, 0.9},
                 {11.2, 0.9}, {11.3, 0.9}};
    for (const auto& tick : ticks)
    {
        SetTime(tick.time);
        mSlider->OnIdleTick();
        EXPECT_NEAR(mSlider->GetValue(), tick.value, 1e-9) << tick.time;
    }
    Release(track);
    EXPECT_FALSE(mSlider->IsTrackPressed());
    EXPECT_NEAR(mSlider->GetValue(), 0.9, 1e-9) << "the release steps once more, to the pointer at most";
    // Idle updates are needed only while the track is held; one left running would go on after the
    // release.
    EXPECT_EQ(mSlider->GetIdleUpdateCount(), 0);
}

TEST_F(SliderTest, AClickOnTheTrackStepsOncePerClickTowardThePoint)
{
    mSlider->OnValueChange(0.5);
    // Less the offset of 5, x 95 aims at 0.9 and 15 at 0.1, each a full step away or more. From
    // 0.6, x 58 aims at 0.53, nearer than a step, so the value stops there. The last click falls
    // within the thumb, now spanning 53 to 63, and changes nothing.
    const struct
    {
        LONG x;
        double value;
    } clicks[] = {{95, 0.6}, {95, 0.7}, {15, 0.6}, {58, 0.53}, {58, 0.53}};
    for (const auto& click : clicks)
    {
        Click(WindowPoint(*mSlider, {click.x, 10}));
        EXPECT_NEAR(mSlider->GetValue(), click.value, 1e-9) << click.x;
    }
}

TEST_F(SliderTest, ArrowKeysStepAUserUnitWithOneKeyDownAndAKeyUpAtRelease)
{
    // The click gives the thumb the focus, without which the keys would not reach the slider.
    Click(OnThumb(*mSlider));
    ASSERT_TRUE(mSlider->GetThumb()->HasFocus());
    Heard();
    Key(VkRight, true);
    EXPECT_DOUBLE_EQ(mSlider->GetValue(), 1.0 / 127);
    // The last argument marks the key as already down, an auto-repeat: it steps again but sends no
    // second key-down notice.
    Key(VkRight, true, 0, true);
    EXPECT_DOUBLE_EQ(mSlider->GetValue(), 2.0 / 127);
    Key(VkRight, false);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"slider NID_VALUE_CHANGE_KEY_DOWN", "slider NID_VALUE_CHANGE",
                                                 "slider NID_VALUE_CHANGE", "slider NID_VALUE_CHANGE_KEY_UP"}));
    // Continues from user value 2, left by the two steps above. The last Down finds 0 and stays
    // there.
    const struct
    {
        ULONG key;
        double user;
    } steps[] = {{VkUp, 3}, {VkLeft, 2}, {VkDown, 1}, {VkDown, 0}, {VkDown, 0}};
    for (const auto& step : steps)
    {
        Key(step.key, true);
        Key(step.key, false);
        EXPECT_DOUBLE_EQ(mSlider->GetUserValue(), step.user) << step.key;
    }
}

TEST_F(SliderTest, ShiftWithAnArrowIsLeftToOthers)
{
    mSlider->OnValueChange(0.5);
    Heard();
    const RCPtr<LKeyParam> key(
        new LKeyParam(KeyCode::FromKeyEvent(VkRight, true, false, KeyModifier::Shift | KeyModifier::LeftShift), 0));
    // The handler is called directly so that its answer can be checked; 1 means not handled, where
    // the wheel handlers answer 0.
    EXPECT_EQ(mSlider->OnKeyDown(key), 1);
    EXPECT_EQ(mSlider->GetValue(), 0.5);
    EXPECT_EQ(Heard(), (std::vector<std::string>{}));
    (void)VkShift;
}

TEST_F(SliderTest, TheWheelStepsAUserUnitOnEitherAxis)
{
    mSlider->SetUserValue(10);
    // Each row starts from the previous result. Directions 1 and 3 step up, 0 and 2 step down, and
    // 7, which is neither, leaves the value but is still answered as handled.
    const struct
    {
        bool vertical;
        LONG direction;
        double user;
    } turns[] = {{true, 1, 11}, {true, 0, 10}, {false, 3, 11}, {false, 2, 10}, {true, 7, 10}};
    for (const auto& turn : turns)
    {
        const RCPtr<LMouseWheelParam> wheel = LMouseWheelParam::Create(0, 0, 0, turn.direction);
        EXPECT_EQ(turn.vertical ? mSlider->OnVerticalWheel(*wheel) : mSlider->OnHorizontalWheel(*wheel), 0);
        EXPECT_DOUBLE_EQ(mSlider->GetUserValue(), turn.user) << turn.direction;
    }
}

TEST_F(SliderTest, TheLooksFollowFocusAndEnabling)
{
    Click(OnThumb(*mSlider));
    EXPECT_EQ(mSlider->GetActiveLookIndex(), 1) << "the focus is inside";
    mSlider->SetEnabled(false);
    // The disabled look is chosen even though the thumb was clicked into focus just before.
    EXPECT_EQ(mSlider->GetActiveLookIndex(), 2);
}

TEST_F(SliderTest, LosingTheFocusDuringAKeyChangeSendsTheKeyUp)
{
    // Placed at y 170, below the first slider's end at 160, so that neither covers the other's
    // thumb.
    SkinSpec otherSpec = SliderSpec({0, 0}, {100, 0}, u"Framework.Slider", 20, 170, 140, 20);
    otherSpec.name = u"other";
    // Made without MakeSlider, so its notifications are not watched and only the first slider's
    // are heard.
    const SliderRCPtr other = CreateAs<LSlider>(otherSpec, mTop);
    ASSERT_TRUE(other);
    Click(OnThumb(*mSlider));
    // The key is left down on purpose: the focus loss must send the key-up that no release will
    // bring.
    Key(VkRight, true);
    Heard();
    Click(OnThumb(*other));
    ASSERT_TRUE(other->GetThumb()->HasFocus());
    EXPECT_EQ(Heard(), (std::vector<std::string>{"slider NID_VALUE_CHANGE_KEY_UP"}));
    EXPECT_EQ(mSlider->GetActiveLookIndex(), 0);
}

TEST_F(SliderFixture, ATrackWithABorderMovesTheThumbAsFarAsThePointer)
{
    // The looks place the content 6 pixels in from the slider's edges.
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(SliderSpec({0, 0}, {100, 0}));
    const RCPtr<LookList> looks(new LookList);
    for (const LColor& colour : {SliderTrack, SliderFocusedTrack, SliderTrack})
        looks->Add(SolidLookEntry(colour, nullptr, 6));
    // The looks must be replaced before the control is created from the descriptor.
    descriptor->GetSkinDescriptor()->SetLookList(looks);
    const SliderRCPtr slider(dynamic_cast<LSlider*>(mFactory.mFactory->CreateControl(descriptor, mTop).Get()));
    ASSERT_TRUE(slider);
    const PointL grab = OnThumb(*slider);
    Press(grab);
    // Moved in window pixels, not content ones: the border must cancel out between grab and move,
    // so 20 pixels of pointer give 20 of thumb.
    MoveTo({grab.x + 20, grab.y});
    EXPECT_EQ(ThumbAt(*slider), (PointL{20, 0}));
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.2);
    Release({grab.x + 20, grab.y});
    Click(WindowPoint(*slider, {95, 10}));
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.3) << "a click steps toward the point under the pointer";
    // Less the offset of 5 this aims at x 30, exactly where value 0.3 already puts the thumb.
    Click(WindowPoint(*slider, {35, 10}));
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.3) << "the point under the pointer is where the thumb stands";
}

TEST_F(SliderFixture, ASlantedPathKeepsTheDraggedThumbOnTheDiagonal)
{
    const SliderRCPtr slider = MakeSlider(SliderSpec({0, 0}, {100, 100}));
    Press(OnThumb(*slider));
    // Less the grab offset the pointer is at (40, 60). Its nearest point on the diagonal has both
    // coordinates at their mean, 50.
    MoveTo(WindowPoint(*slider, {45, 65}));
    EXPECT_EQ(ThumbAt(*slider), (PointL{50, 50}));
    EXPECT_NEAR(slider->GetValue(), 0.5, 1e-12);
    // Here the point is (200, 0), whose mean is 100, the very end of the path.
    MoveTo(WindowPoint(*slider, {205, 5}));
    EXPECT_EQ(ThumbAt(*slider), (PointL{100, 100}));
    EXPECT_EQ(slider->GetValue(), 1.0);
    Release(WindowPoint(*slider, {205, 5}));
}

TEST_F(SliderFixture, MarkersAFractionOfAPixelOffAnAxisKeepTheThumbOnIt)
{
    const struct
    {
        PointD end;
        PointL pointer; // in the content, the grab point taken off
        PointL thumb;
    } cases[] = {
        {{0.4, 100}, {7, 50}, {0, 50}},  // all but vertical
        {{100, 0.4}, {50, 9}, {50, 0}},  // all but horizontal
        {{-0.4, 100}, {-7, 50}, {0, 50}},
    };
    for (const auto& c : cases)
    {
        const SliderRCPtr slider = MakeSlider(SliderSpec({0, 0}, {0, 0}));
        ASSERT_TRUE(slider);
        // Layouts place on whole pixels; a scaled skin or an owner may not.
        const ControlRCPtr end = slider->GetChild(u"thumbEnd");
        end->SetBounds(c.end, PointD(10, 20));
        // Makes sure the fraction survived; rounded away, the marker would be exactly on the axis
        // and the case would prove nothing.
        ASSERT_EQ(end->GetRect().x, c.end.x);
        // Grabbed at its corner, so the pointer points in the table need no offset taken off.
        Press(OnThumb(*slider, {0, 0}));
        MoveTo(WindowPoint(*slider, c.pointer));
        EXPECT_EQ(ThumbAt(*slider), c.thumb) << c.end.x << "," << c.end.y;
        EXPECT_FALSE(std::isnan(slider->GetValue()));
        // The tolerance is for the slight slant: (0, 50) projected on the path to (0.4, 100) gives
        // 5000 / 10000.16, just under a half.
        EXPECT_NEAR(slider->GetValue(), 0.5, 1e-3) << c.end.x << "," << c.end.y;
        Release(WindowPoint(*slider, c.pointer));
        // The next pass puts its slider at the same place, so this one must be gone before then.
        slider->Close();
    }
}

TEST_F(SliderFixture, MarkersLessThanAPixelApartAreOnePointThatKeepsTheValue)
{
    // Distances from the start marker are 0, 0.5 and 0.2 pixels, all too short to give a direction
    // or a fraction.
    const PointD ends[] = {{10, 10}, {10.4, 10.3}, {9.8, 10}};
    for (const PointD& end : ends)
    {
        const SliderRCPtr slider = MakeSlider(SliderSpec({10, 10}, {10, 10}));
        ASSERT_TRUE(slider);
        slider->GetChild(u"thumbEnd")->SetBounds(end, PointD(10, 20));
        slider->OnValueChange(0.5);
        EXPECT_EQ(ThumbAt(*slider), (PointL{10, 10}));
        Click(WindowPoint(*slider, {60, 60}));
        EXPECT_EQ(slider->GetValue(), 0.5) << end.x << "," << end.y;
        // With no usable path, the fraction answered is the value held and the constrained point
        // is the start marker's corner, wherever the pointer is.
        EXPECT_EQ(slider->PointToFraction(80, 20), 0.5);
        EXPECT_EQ(slider->ConstrainToPath(80, 20), (PointL{10, 10}));
        slider->Close();
    }
}

TEST_F(SliderFixture, WithoutMarkersThereIsNoThumbAndValuesStillHold)
{
    SkinSpec bare = Spec(u"slider", u"Framework.Slider", 20, 20, 100, 20, {SliderTrack});
    const SliderRCPtr slider = MakeSlider(bare);
    ASSERT_TRUE(slider);
    EXPECT_FALSE(slider->GetThumb());
    EXPECT_EQ(slider->OnValueChange(0.25), 0.25);
    // With no markers a track click has no path to step along, so the value set above must survive
    // it.
    Click(WindowPoint(*slider, {50, 10}));
    EXPECT_EQ(slider->GetValue(), 0.25);
}

TEST_F(SliderFixture, EveryNameOfTheClassMakesOne)
{
    // Skins may use either class name, and both must give an object usable as LSlider; the name is
    // printed when one fails.
    for (const char16_t* name : {u"Framework.Slider", u"Framework.CenteredSlider"})
        EXPECT_TRUE(MakeSlider(SliderSpec({0, 0}, {100, 0}, name))) << Narrow(name);
}
} // namespace
} // namespace QV::Testing
