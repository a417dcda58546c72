/*
 * Tests how a control converts its value between a fraction from 0 to 1 and the units of its
 * range, on a linear or logarithmic scale, and how it announces a change. ValueProbe counts calls
 * of the change hook, ValueListener records the notifications, and Fixture joins the two by
 * registering the listener with the control. The conversion tests use a probe alone. The others go
 * through OnValueChange or SetUserValue and then check the value returned, the records and the
 * hook count.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace QV
{
namespace
{
class ValueProbe : public LControl
{
public:
    ValueProbe() : LControl(nullptr, u"Value") {}

    void OnValueChanged() override { ++hooks; }

    int hooks = 0;
};

// Keeps what each "NID_VALUE_CHANGE" carried; may answer with a value of its own.
class ValueListener : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override
    {
        const auto* param = dynamic_cast<const LValueParam*>(notification->GetParameter().Get());
        // On failure this returns from the function, so the parameter is not dereferenced when it
        // is null.
        ASSERT_NE(param, nullptr);
        heard.push_back({param->mFraction, param->mValue});
        // This calls OnValueChange again while the first change is still being announced. Should
        // the nested change be announced here as well, overrideWith is still set, but the value
        // already matches, and an unchanged value sends nothing, so the recursion ends.
        if (!std::isnan(overrideWith))
            static_cast<LControl*>(distributor.Get())->OnValueChange(overrideWith);
        overrideWith = std::numeric_limits<double>::quiet_NaN();
    }

    struct Heard
    {
        double fraction;
        double value;
    };
    std::vector<Heard> heard;
    // NaN means no answer. It is put back after a notification, so an answer set by a test is
    // given for one announcement.
    double overrideWith = std::numeric_limits<double>::quiet_NaN();
};

struct Fixture
{
    // The body runs after the member initializers below, so control and listener both exist when
    // they are joined.
    Fixture()
    {
        EXPECT_NE(listener->RegisterWithDistributor(NotificationDistributorRCPtr(control.Get()), NID_VALUE_CHANGE, 0),
                  nullptr);
    }
    RCPtr<ValueProbe> control{new ValueProbe()};
    RCPtr<ValueListener> listener{new ValueListener()};
};

// The two directions have inputs of their own, because a value outside the range does not survive
// the round trip: FractionToValue lets it through and ValueToFraction clamps it.
struct RangeCase
{
    double minimum, maximum;
    LONG kind;
    double fraction, value; // FractionToValue(fraction) == value
    double back, backFraction; // ValueToFraction(back) == backFraction
};

TEST(ControlValues, ConvertBetweenFractionAndUserUnits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // On the logarithmic scale equal steps of the fraction multiply the value: 0.5 of 10..1000 is
    // 10 * sqrt(100) = 100, and 0.25 of 1..16 is the fourth root of 16, which is 2. On the
    // reversed range 100..0, 0.25 gives 100 - 25 = 75.
    const RangeCase cases[] = {
        {10, 1000, LogarithmicScale, 0.5, 100, 100, 0.5},
        {0, 100, LinearScale, 1.5, 150, 150, 1.0},  // no clamp one way, clamp the other
        {0, 100, LinearScale, -0.5, -50, -50, 0.0},
        {100, 0, LinearScale, 0.25, 75, 25, 0.75},  // reversed
        {0, 100, LinearScale, 0.5, 50, nan, 1.0},   // NaN goes to the top
        {100, 0, LinearScale, 0, 100, nan, 0.0},    // ... the ordered top, which is the start here
        {-5, 5, LinearScale, 0.5, 0, 0, 0.5},
        {1, 16, LogarithmicScale, 0.25, 2, 4, 0.5},
    };
    for (const RangeCase& c : cases)
    {
        RCPtr<ValueProbe> control(new ValueProbe());
        ASSERT_EQ(control->SetValueRange(c.minimum, c.maximum, c.kind), S_OK);
        EXPECT_NEAR(control->FractionToValue(c.fraction), c.value, 1e-9) << c.minimum << ".." << c.maximum;
        EXPECT_NEAR(control->ValueToFraction(c.back), c.backFraction, 1e-12) << c.minimum << ".." << c.maximum;
    }
}

TEST(ControlValues, EqualBoundsGiveFractionZeroForEveryValue)
{
    RCPtr<ValueProbe> control(new ValueProbe());
    // No range has been set yet. That -1 and 3 both give 0 shows that a new control starts with
    // equal bounds.
    for (double v : {-1.0, 0.0, 3.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(control->ValueToFraction(v), 0.0);
    // Both bounds are positive, so the logarithmic scale is accepted, but the logarithm of 7 / 7
    // is zero and cannot serve as a divisor.
    ASSERT_EQ(control->SetValueRange(7, 7, LogarithmicScale), S_OK);
    EXPECT_EQ(control->ValueToFraction(100), 0.0);
}

TEST(ControlValues, RefusedRangesChangeNothing)
{
    RCPtr<ValueProbe> control(new ValueProbe());
    ASSERT_EQ(control->SetValueRange(2, 4, LinearScale), S_OK);
    // The logarithmic scale needs both bounds above zero: 0 and -1 fail as minimum, 0 fails as
    // maximum. The last two rows have usable bounds and fail by their kind.
    const struct
    {
        double minimum, maximum;
        LONG kind;
    } refused[] = {{0, 100, LogarithmicScale}, {-1, 100, LogarithmicScale}, {1, 0, LogarithmicScale}, {1, 100, 2},
                   {1, 100, -1}};
    for (const auto& r : refused)
        EXPECT_EQ(control->SetValueRange(r.minimum, r.maximum, r.kind), E_INVALIDARG) << r.minimum << " " << r.kind;
    EXPECT_EQ(control->GetRangeMin(), 2);
    EXPECT_EQ(control->GetRangeMax(), 4);
    EXPECT_EQ(control->GetScaleKind(), LinearScale);
    EXPECT_EQ(control->SetValueRange(-5, 5, LinearScale), S_OK);
}

TEST(ControlValues, ValueIsClampedAndAnnouncedOnlyWhenItChanges)
{
    Fixture f;
    ASSERT_EQ(f.control->SetValueRange(0, 200, LinearScale), S_OK);
    // 1.5 is stored as 1.0, so the next call changes nothing and is silent. -0.25 then moves the
    // value to 0.0, where the NaN leaves it: four calls, two changes.
    EXPECT_EQ(f.control->OnValueChange(1.5), 1.0);
    EXPECT_EQ(f.control->OnValueChange(1.0), 1.0);
    EXPECT_EQ(f.control->OnValueChange(-0.25), 0.0);
    EXPECT_EQ(f.control->OnValueChange(std::numeric_limits<double>::quiet_NaN()), 0.0);
    ASSERT_EQ(f.listener->heard.size(), 2u);
    EXPECT_EQ(f.listener->heard[0].fraction, 1.0);
    EXPECT_EQ(f.listener->heard[0].value, 200.0);
    EXPECT_EQ(f.listener->heard[1].fraction, 0.0);
    EXPECT_EQ(f.control->hooks, 2);
}

TEST(ControlValues, ANaNKeepsTheValueAndSendsNothing)
{
    Fixture f;
    ASSERT_EQ(f.control->OnValueChange(0.6), 0.6);
    // Clears the records but not the hook count, so the one hook expected below comes from setting
    // 0.6.
    f.listener->heard.clear();
    EXPECT_EQ(f.control->OnValueChange(std::numeric_limits<double>::quiet_NaN()), 0.6);
    EXPECT_EQ(f.control->GetValue(), 0.6);
    EXPECT_TRUE(f.listener->heard.empty());
    EXPECT_EQ(f.control->hooks, 1);
}

TEST(ControlValues, AReceiverMayChangeTheValueItHears)
{
    Fixture f;
    f.listener->overrideWith = 0.25;
    // The result is the value in force once the receivers have run, not the 0.75 passed in.
    EXPECT_EQ(f.control->OnValueChange(0.75), 0.25);
    EXPECT_EQ(f.control->GetValue(), 0.25);
}

TEST(ControlValues, UserValueGoesThroughTheRange)
{
    Fixture f;
    ASSERT_EQ(f.control->SetValueRange(20, 20000, LogarithmicScale), S_OK);
    // 632.455532 is the square root of 20 * 20000, the middle of the range on a logarithmic scale,
    // hence the fraction 0.5.
    EXPECT_NEAR(f.control->SetUserValue(632.455532), 632.455532, 1e-6);
    EXPECT_NEAR(f.control->GetValue(), 0.5, 1e-9);
    EXPECT_EQ(f.control->SetUserValue(1e9), 20000);
    ASSERT_EQ(f.listener->heard.size(), 2u);
    EXPECT_NEAR(f.listener->heard[0].value, 632.455532, 1e-6);
    // A new range keeps the fraction, so the user value follows it.
    ASSERT_EQ(f.control->SetValueRange(0, 10, LinearScale), S_OK);
    // The clamped 1e9 left the fraction at 1, which is the top of the new range 0..10.
    EXPECT_EQ(f.control->GetUserValue(), 10);
}
} // namespace
} // namespace QV
