/*
 * Drives a knob with simulated pointer, key and wheel input and checks its fraction, the frame
 * shown and the notifications heard. MakeKnob builds it with a number of looks and optional
 * parameters and puts a listener on it. Most tests then use Drag, or separate moves and presses
 * where the value between them matters. The listener's Take empties what was heard, so a call
 * before an action leaves just that action's notifications for the next one.
 */
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/Knob.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace QV::Testing
{
namespace
{
constexpr ULONG KnobLeftKey = 0x25, KnobUpKey = 0x26, KnobRightKey = 0x27, KnobShiftKey = 0x10;

// A knob of 100 by 100 at (0, 50) of the window, centred on window point (50, 100).
class KnobTest : public testing::Test
{
protected:
    KnobRCPtr MakeKnob(int frames, std::vector<std::pair<std::u16string, std::u16string>> params = {})
    {
        ControlSpec spec{.name = u"knob", .className = u"Framework.Knob"};
        spec.params = std::move(params);
        const KnobRCPtr knob = w.Make<LKnob>(spec, {.x = 0, .y = 50, .width = 100, .height = 100, .looks = frames});
        // A failed creation leaves nothing to watch and is returned as null for the test to
        // assert.
        if (knob)
            w.listener->Watch(ControlRCPtr(knob.Get()), {NID_VALUE_CHANGE, NID_VALUE_CHANGE_CAPTURE,
                                                         NID_VALUE_CHANGE_KEY_DOWN, NID_VALUE_CHANGE_KEY_UP});
        return knob;
    }

    // Pressed at the point, then moved along the points, released at the last.
    void Drag(const PointL& from, std::initializer_list<PointL> path)
    {
        // The pointer is brought to the start before the press, so that the press itself brings no
        // travel.
        w.MoveTo(from);
        w.Press(from);
        PointL last = from;
        for (const PointL& point : path)
        {
            w.MoveTo(point);
            last = point;
        }
        w.Release(last);
    }

    // The key state lives in the simulated shell that the knob asks, and it stays until it is set
    // again.
    void HoldShift(bool down) { w.kit.mShell.mKeyStates[KnobShiftKey] = {down, false}; }

    static RCPtr<LKeyParam> KeyEvent(ULONG virtualKey, bool down, ULONG modifiers = 0)
    {
        return RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(virtualKey, down, false, modifiers), 0));
    }

    // The window point at that angle round the centre, clockwise from straight up.
    static PointL AtAngle(double degrees, double radius = 40)
    {
        // Zero degrees is straight up and y grows downwards, hence the sine for x and the
        // subtracted cosine for y: 90 degrees gives (90, 100). Rounding to whole pixels shifts the
        // angle slightly.
        const double radians = degrees * std::numbers::pi / 180;
        return PointD(50 + radius * std::sin(radians), 100 - radius * std::cos(radians)).ToPoint();
    }

    FrameworkWindow w;
};

TEST_F(KnobTest, TenFramesGiveAFullRangeOf130AndTheCentre)
{
    const KnobRCPtr knob = MakeKnob(10);
    ASSERT_TRUE(knob);
    // 128 / 10 = 12.8 is rounded to 13 pixels a frame, and ten frames make 130.
    EXPECT_EQ(knob->GetFrameCount(), 10);
    EXPECT_EQ(knob->GetLinearFullRange(), 130);
    EXPECT_FALSE(knob->IsRadial());
    EXPECT_EQ(knob->GetFineMultiplier(), 0.25);
    EXPECT_EQ(knob->GetCentre(), (PointL{50, 50}));
    EXPECT_EQ(knob->GetRangeMax(), 127);
}

TEST_F(KnobTest, ALinearDragOfTheFullRangeLessOneReachesTheEnd)
{
    const struct
    {
        bool fine;
        std::vector<std::pair<std::u16string, std::u16string>> params;
        double value;
    } cases[] = {
        {false, {}, 1.0},
        {true, {}, 130.0 / 519},
        {true, {{u"FINE_ADJUST_MULTIPLIER", u"0.5"}}, 130.0 / 259},
    };
    for (const auto& c : cases)
    {
        const KnobRCPtr knob = MakeKnob(10, c.params);
        ASSERT_TRUE(knob);
        HoldShift(c.fine);
        // The drag is 129 pixels, the range less one. A coarse drag covers everything. With 0.25
        // it adds a quarter, 129.75 of 519 steps, which rounds to 130. With 0.5 it adds 129.5 of
        // 259 steps, and the half rounds away from zero to 130 as well.
        Drag({10, 100}, {{139, 100}});
        EXPECT_DOUBLE_EQ(knob->GetValue(), c.value) << c.fine;
        // The knob is closed so that the next one, built at the same place, gets the pointer.
        knob->Close();
    }
}

TEST_F(KnobTest, UpAndRightIncreaseTheValueAndShowItsFrame)
{
    const KnobRCPtr knob = MakeKnob(10);
    // From 145 up to 102 is 43 pixels, a third of 129, and a third of the last index 9 is frame 3.
    // The second drag takes the same 43 back to the left.
    Drag({50, 145}, {{50, 102}});
    EXPECT_DOUBLE_EQ(knob->GetValue(), 43.0 / 129);
    EXPECT_EQ(knob->GetActiveLookIndex(), 3) << "9 x 1/3";
    Drag({60, 100}, {{17, 100}});
    EXPECT_DOUBLE_EQ(knob->GetValue(), 0.0);
    EXPECT_EQ(knob->GetActiveLookIndex(), 0);
}

TEST_F(KnobTest, ADiagonalMoveAgainstTheTrendCountsOnlyItsDominantAxis)
{
    const KnobRCPtr knob = MakeKnob(10);
    w.MoveTo({10, 100});
    w.Press({10, 100});
    w.MoveTo({20, 100});
    EXPECT_DOUBLE_EQ(knob->GetValue(), 10.0 / 129);
    // Counted in full, the move would be 5 - 6 = -1 and the value would fall to 9 / 129.
    w.MoveTo({25, 106}); // five right and six down count as five right
    EXPECT_DOUBLE_EQ(knob->GetValue(), 15.0 / 129);
    w.Release({25, 106});
}

TEST_F(KnobTest, ARadialKnobFollowsThePointersAngleAndSplitsTheGap)
{
    const KnobRCPtr knob =
        MakeKnob(10, {{u"RADIAL_GESTURE_START_ANGLE", u"225"}, {u"RADIAL_GESTURE_END_ANGLE", u"-225"}});
    ASSERT_TRUE(knob);
    EXPECT_TRUE(knob->IsRadial());
    EXPECT_EQ(knob->GetEndAngle(), 135);
    const struct
    {
        double angle;
        double value;
    } cases[] = {{170, 1.0}, {190, 0.0}, {0, 0.5}, {270, 45.0 / 270}, {90, 225.0 / 270}};
    w.MoveTo(AtAngle(300));
    w.Press(AtAngle(300));
    for (const auto& c : cases)
    {
        w.MoveTo(AtAngle(c.angle));
        // The tolerance covers the pixel rounding. At a radius of 40 that is about one degree at
        // worst, less than 0.004 of the sweep.
        EXPECT_NEAR(knob->GetValue(), c.value, 0.01) << c.angle;
    }
    w.Release(AtAngle(90));
}

TEST_F(KnobTest, APressWithoutMovementChangesNothingOnARadialKnob)
{
    const KnobRCPtr knob =
        MakeKnob(10, {{u"RADIAL_GESTURE_START_ANGLE", u"225"}, {u"RADIAL_GESTURE_END_ANGLE", u"135"}});
    w.listener->Take();
    // A click at the top would mean 0.5 if it counted as a drag. The gesture waits for the
    // dragging condition, which a click without movement does not raise.
    w.Click(AtAngle(0));
    EXPECT_EQ(knob->GetValue(), 0.0);
    EXPECT_EQ(w.listener->Take(), (std::vector<std::string>{}));
}

TEST_F(KnobTest, ValuesSetDuringADragAreParkedAndTheLastIsShownAtTheEnd)
{
    const KnobRCPtr knob = MakeKnob(10);
    w.MoveTo({50, 100});
    w.Press({50, 100});
    // One pixel of movement starts the drag and gives 1 / 129, still frame 0.
    w.MoveTo({51, 100});
    const double dragged = knob->GetValue();
    EXPECT_EQ(knob->OnValueChange(0.2), dragged);
    EXPECT_EQ(knob->OnValueChange(0.7), dragged);
    // A value of 0.2 would show frame 2 and 0.7 frame 6, so frame 0 proves that neither was
    // applied.
    EXPECT_EQ(knob->GetActiveLookIndex(), 0);
    // The notifications of the drag itself are dropped here, to leave those of the release.
    w.listener->Take();
    w.Release({51, 100});
    EXPECT_EQ(knob->GetValue(), 0.7);
    EXPECT_EQ(knob->GetActiveLookIndex(), 6) << "9 x 0.7 rounded";
    // The order matters: the parked value is announced before the capture ends.
    EXPECT_EQ(w.listener->Take(),
              (std::vector<std::string>{"knob NID_VALUE_CHANGE", "knob NID_VALUE_CHANGE_CAPTURE"}));
}

TEST_F(KnobTest, ArrowKeysStepAUserUnitWithinTheRange)
{
    const KnobRCPtr knob = MakeKnob(10);
    // 126 is one step below the top, so the first press reaches 127 and the second has nowhere to
    // go.
    knob->SetUserValue(126);
    w.listener->Take();
    EXPECT_EQ(knob->OnKeyPress(KeyEvent(KnobUpKey, true)), 0);
    EXPECT_EQ(knob->GetValue(), 1.0);
    EXPECT_EQ(knob->OnKeyPress(KeyEvent(KnobUpKey, true)), 0);
    EXPECT_EQ(knob->GetValue(), 1.0);
    EXPECT_EQ(knob->OnKeyPress(KeyEvent(KnobUpKey, false)), 0);
    // Two presses give one key-down, as the key was not released between them, and one value
    // change, as the second left the value at 1.0.
    EXPECT_EQ(w.listener->Take(), (std::vector<std::string>{"knob NID_VALUE_CHANGE_KEY_DOWN", "knob NID_VALUE_CHANGE",
                                                            "knob NID_VALUE_CHANGE_KEY_UP"}));
    EXPECT_EQ(knob->OnKeyPress(KeyEvent(KnobLeftKey, true)), 0);
    EXPECT_DOUBLE_EQ(knob->GetUserValue(), 126);
    // An arrow with Ctrl and a key that is no arrow are both answered with 1, so they travel on,
    // and the value stays.
    EXPECT_EQ(knob->OnKeyPress(KeyEvent(KnobRightKey, true, KeyModifier::Ctrl | KeyModifier::LeftCtrl)), 1);
    EXPECT_EQ(knob->OnKeyPress(KeyEvent(0x41, true)), 1);
    EXPECT_DOUBLE_EQ(knob->GetUserValue(), 126);
}

TEST_F(KnobTest, TheWheelStepsAUserUnit)
{
    const KnobRCPtr knob = MakeKnob(10);
    knob->SetUserValue(10);
    const struct
    {
        bool vertical;
        LONG direction;
        double user;
    } turns[] = {{true, 1, 11}, {true, 0, 10}, {false, 3, 11}, {false, 2, 10}};
    for (const auto& turn : turns)
    {
        const RCPtr<LMouseWheelParam> wheel = LMouseWheelParam::Create(0, 0, 0, turn.direction);
        EXPECT_EQ(turn.vertical ? knob->OnVerticalWheel(*wheel) : knob->OnHorizontalWheel(*wheel), 0);
        EXPECT_DOUBLE_EQ(knob->GetUserValue(), turn.user) << turn.direction;
    }
}

TEST_F(KnobTest, WithoutStepsTheLinearDragChangesNothing)
{
    const struct
    {
        const char* name;
        int frames;
        const char16_t* fullRange;
    } cases[] = {
        {"no frames", 0, nullptr},
        {"a full range of 1", 10, u"1"},
        {"a negative full range", 10, u"-5"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::pair<std::u16string, std::u16string>> params;
        // Without the parameter the range starts at 0 and would be derived from the frames, but
        // with no frames it stays 0. The other two cases are not 0, so they are kept as given and
        // refused by the gesture.
        if (c.fullRange != nullptr)
            params.emplace_back(u"LINEAR_GESTURE_FULL_RANGE", c.fullRange);
        const KnobRCPtr knob = MakeKnob(c.frames, params);
        ASSERT_TRUE(knob) << c.name;
        knob->OnValueChange(0.5);
        // The path goes right and then left and down, so steps in either direction would show up
        // as a value other than 0.5.
        Drag({50, 100}, {{53, 100}, {40, 110}});
        EXPECT_EQ(knob->GetValue(), 0.5) << c.name;
        EXPECT_EQ(knob->OnValueChange(0.25), 0.25) << c.name << ": values from code still hold";
        knob->Close();
    }
}

TEST_F(KnobTest, TheFocusedAndDisabledLooksAfterTheFramesAreFound)
{
    // Frames 0..3, a gap at 4, the focused look at 5 and the disabled at 6.
    ControlSpec spec{.name = u"knob", .className = u"Framework.Knob"};
    Build build{.x = 0, .y = 50, .width = 100, .height = 100};
    // The null entry at 4 ends the count of frames, and the two looks behind it are found by their
    // distance from that gap.
    for (int i = 0; i < 7; ++i)
        build.lookEntries.push_back(i == 4 ? RCPtr<LLookDescriptor>() : SolidLookEntry(LookColor(i)));
    const KnobRCPtr knob = w.Make<LKnob>(spec, build);
    ASSERT_TRUE(knob);
    EXPECT_EQ(knob->GetFrameCount(), 4);
    EXPECT_EQ(knob->GetFocusedLook(), 5);
    EXPECT_EQ(knob->GetDisabledLook(), 6);
    knob->SetEnabled(false);
    // Disabling gives the frames the disabled look's image, and enabling sets it back to none, so
    // a frame draws its own picture again.
    EXPECT_TRUE(knob->GetLookAt(0)->GetClientImage());
    knob->SetEnabled(true);
    EXPECT_FALSE(knob->GetLookAt(0)->GetClientImage());
}
} // namespace
} // namespace QV::Testing
