/*
 * Drives up-downs built from a control specification inside a test window, mostly by typing into
 * the box and pressing Enter as a user would. The fixture builds the control with its three parts,
 * or without some of them, and the tests compare the held value, the text in the box and the
 * notifications an owner receives. Tables of cases create a new control for each row and close it
 * afterwards, so no row depends on the one before.
 */
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBoxTestSupport.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;
using Params = std::vector<std::pair<std::u16string, std::u16string>>;

class UpDowns : public TextBoxWindow
{
protected:
    // With the three parts unless told which to leave out.
    RCPtr<LNumericUpDown> MakeUpDown(Params params, std::vector<std::u16string> without = {})
    {
        // The child names have to match the part names the control looks up in Initialize; a name
        // listed in "without" is simply not created.
        ControlSpec spec{.name = u"updown", .className = u"Framework.NumericUpDown", .params = std::move(params)};
        const std::pair<const char16_t*, const char16_t*> parts[] = {
            {u"textBox", u"Framework.TextBox"}, {u"buttonUp", u"Framework.Button"}, {u"buttonDown", u"Framework.Button"}};
        for (const auto& [name, className] : parts)
            if (std::find(without.begin(), without.end(), name) == without.end())
                spec.children.push_back({.name = name, .className = className});
        return Make<LNumericUpDown>(spec, {.x = 10, .y = 10, .width = 80, .height = 20});
    }

    // Types the entry over the whole text, then Enter.
    static void Enter(LNumericUpDown& updown, const char16_t* entry)
    {
        // The old text is removed by an edit and the new one typed, so the character filter and
        // the validation on Enter both take part. An empty entry leaves an empty box to be
        // validated.
        LTextBox& box = *updown.GetTextBox();
        box.SelectRange(0, -1);
        box.PerformEdit(EditDelete);
        TypeText(box, entry);
        PressKey(box, Vk::Enter);
    }
};

TEST_F(UpDowns, EntriesAreCheckedClampedAndShownWithTheirDecimals)
{
    // "value" and "shown" are what is expected after Enter; "start" is what the control holds
    // before it.
    struct Case
    {
        const char16_t* minimum;
        const char16_t* maximum;
        const char16_t* decimals;
        double start;
        const char16_t* entry;
        double value;
        const char16_t* shown;
    };
    // The rows cover clamping (12 becomes 10), entries that bring the old value back ("3-", "-",
    // ".", "1.5.2" and an empty one), and tidying. "05" stays as typed because 5 is neither a
    // bound nor 0, while "010" and "00" equal a bound or 0 and are rewritten.
    const Case cases[] = {
        {u"0", u"10", u"0", 5, u"12", 10, u"10"},
        {u"-5", u"5", u"0", 1, u"3-", 1, u"1"},
        {u"-5", u"5", u"0", 1, u"-", 1, u"1"},
        {u"-5", u"5", u"0", 1, u"-2", -2, u"-2"},
        {u"0", u"10", u"2", 1, u"1.5", 1.5, u"1.50"},
        {u"0", u"10", u"2", 1.5, u"1.5.2", 1.5, u"1.50"},
        {u"0", u"10", u"2", 1.5, u".", 1.5, u"1.50"},
        {u"0", u"10", u"0", 5, u"05", 5, u"05"},
        {u"0", u"10", u"0", 10, u"010", 10, u"10"},
        {u"0", u"10", u"0", 7, u"", 7, u"7"},
        {u"-5", u"5", u"0", 0, u"00", 0, u"0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(WideString(c.entry)));
        RCPtr<LNumericUpDown> updown =
            MakeUpDown({{u"RANGE_MIN", c.minimum}, {u"RANGE_MAX", c.maximum}, {u"DECIMAL_PLACES", c.decimals}});
        ASSERT_TRUE(updown && updown->GetTextBox());
        updown->SetUserValue(c.start);
        updown->SetText(WideString::FromDouble(c.start, 6));
        // Confirms the start value before typing, so that a failure further down belongs to the
        // entry and not to the setup.
        EXPECT_DOUBLE_EQ(updown->GetUserValue(), c.start);
        Enter(*updown, c.entry);
        EXPECT_DOUBLE_EQ(updown->GetUserValue(), c.value);
        EXPECT_EQ(TextOf(*updown->GetTextBox()), c.shown);
        // The box's record of its last valid text has to match as well, not just the visible text.
        EXPECT_EQ(std::u16string(updown->GetTextBox()->GetLastValidText().GetBuffer()), c.shown);
        updown->Close();
    }
}

// The values an owner of an up-down reads at each of its "NID_VALUE_CHANGE".
class ValuesHeard : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr&) override
    {
        // The value is read back from the sender while the notification is being delivered, as an
        // owner would do it. A later reading would hide an intermediate value.
        if (const auto* control = dynamic_cast<const LControl*>(distributor.Get()))
            values.push_back(control->FractionToValue(control->GetValue()));
    }
    std::vector<double> values;
};

// What the box shows after an entry is the value the up-down holds and the only one its owner
// hears, so that the owner reads the number on the screen: an entry with more decimals than the
// box shows is rounded to them.
TEST_F(UpDowns, AnEntryIsHeldAndAnnouncedAsTheBoxShowsIt)
{
    // "heard" lists the values announced during the entry, in order; an empty list means that the
    // entry must not announce a change.
    struct Case
    {
        const char16_t* decimals;
        double start;
        // With "append", a 7 typed behind the shown "0.0" makes "0.07", which one decimal rounds
        // to 0.1.
        bool append;
        const char16_t* entry;
        std::vector<double> heard;
        const char16_t* shown;
    };
    // Appended: typed after the text shown, where a click beside it leaves the caret.
    const Case cases[] = {
        {u"1", 0, true, u"7", {0.1}, u"0.1"},
        {u"1", 0, false, u"0.07", {0.1}, u"0.1"},
        {u"2", 1.5, false, u"1.504", {}, u"1.50"},
        {u"2", 1, false, u"2.346", {2.35}, u"2.35"},
        {u"1", 0.5, false, u"-0.04", {0}, u"0.0"},
        {u"3", 0.25, false, u"0.2504", {}, u"0.250"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(WideString(c.entry)));
        RCPtr<LNumericUpDown> updown =
            MakeUpDown({{u"RANGE_MIN", u"-10"}, {u"RANGE_MAX", u"10"}, {u"DECIMAL_PLACES", c.decimals}});
        ASSERT_TRUE(updown && updown->GetTextBox());
        // Starting one higher makes the SetText below a real change, even for a start of 0.
        updown->SetUserValue(c.start + 1);
        updown->SetText(WideString::FromDouble(c.start, 6));
        LTextBox& box = *updown->GetTextBox();
        const RCPtr<ValuesHeard> owner(new ValuesHeard);
        // Registered after the start value is in place, so the setup is not among the values
        // heard.
        owner->RegisterWithDistributor(NotificationDistributorRCPtr(updown.Get()), NID_VALUE_CHANGE, 0);
        if (c.append)
        {
            box.SetCaretPosition(box.GetText().GetLength(), false);
            TypeText(box, c.entry);
            PressKey(box, Vk::Enter);
        }
        else
            Enter(*updown, c.entry);
        owner->UnregisterFromAll();
        EXPECT_EQ(TextOf(box), c.shown);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(owner->values.size(), c.heard.size());
        for (std::size_t i = 0; i < c.heard.size(); ++i)
            EXPECT_NEAR(owner->values[i], c.heard[i], 1e-12);
        // If nothing was announced, the start value must still be held.
        EXPECT_NEAR(updown->GetUserValue(), c.heard.empty() ? c.start : c.heard.back(), 1e-12);
        updown->Close();
    }
}

// A value set halfway between two the box can show is shown, and then held, rounded away from
// zero, as the editor rounds what it stores from a field.
TEST_F(UpDowns, AValueBetweenTwoShownOnesIsRoundedAwayFromZero)
{
    // The rows include both signs: 2.5 goes to 3 and -2.5 to -3. In the row for -0.4 the text must
    // be "0", without the minus a rounded negative zero would print.
    const struct
    {
        const char16_t* decimals;
        double value;
        const char16_t* shown;
    } cases[] = {
        {u"0", 2.5, u"3"}, {u"0", -2.5, u"-3"}, {u"2", 0.125, u"0.13"}, {u"0", -0.4, u"0"}, {u"0", 2.4, u"2"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        // A range whose fraction gives 2.5 back a little below it.
        RCPtr<LNumericUpDown> updown =
            MakeUpDown({{u"RANGE_MIN", u"-9999"}, {u"RANGE_MAX", u"9999"}, {u"DECIMAL_PLACES", c.decimals}});
        // Setting the value is enough: the change rewrites the box and commits it, which replaces
        // 2.5 by the 3 shown.
        updown->SetUserValue(c.value);
        EXPECT_EQ(TextOf(*updown->GetTextBox()), c.shown);
        // A tolerance is needed because the value passes through a fraction of the range and may
        // come back slightly off.
        EXPECT_NEAR(updown->GetUserValue(), WideString(c.shown).ToDouble(), 1e-9);
        updown->Close();
    }
}

TEST_F(UpDowns, TheFilterFollowsTheDecimalsAndTheMinimum)
{
    RCPtr<LNumericUpDown> updown = MakeUpDown({{u"RANGE_MIN", u"0"}, {u"RANGE_MAX", u"10"}});
    LTextBox& box = *updown->GetTextBox();
    box.SetText(WideString());
    TypeText(box, u"-1.5x");
    // Without decimals and with a minimum of 0, the minus, the point and the x are dropped,
    // leaving "15".
    EXPECT_EQ(TextOf(box), u"15");
    // One decimal lets the point in, and the negative minimum below lets the minus in; the x stays
    // out.
    updown->SetDecimalPlaces(1);
    updown->SetValueRange(-10, 10, LinearScale);
    box.SetText(WideString());
    TypeText(box, u"-1.5x");
    EXPECT_EQ(TextOf(box), u"-1.5");
}

TEST_F(UpDowns, DecimalsAreHeldWithinWhatADoubleShows)
{
    struct Case
    {
        const char16_t* param;
        LONG places;
    };
    // -2 leaves the default of 0, and counts above 15 end at 15, including one too large for a
    // 32-bit integer.
    const Case cases[] = {{u"3", 3}, {u"-2", 0}, {u"15", 15}, {u"16", 15}, {u"2147483647", 15}, {u"99999999999", 15}};
    for (const Case& c : cases)
    {
        RCPtr<LNumericUpDown> updown = MakeUpDown({{u"DECIMAL_PLACES", c.param}, {u"RANGE_MAX", u"1"}});
        EXPECT_EQ(updown->GetDecimalPlaces(), c.places) << Narrow(WideString(c.param));
        // Setting 0.5 first makes the step to 0.25 a change, so the box is written again.
        updown->SetUserValue(0.5);
        updown->SetText(u"0.25");
        // Three decimals give 2 + 3 + 1 - 1 = 5 characters, "0.250"; no decimals give 2 + 0 + 0 -
        // 1 = 1, "0".
        EXPECT_EQ(updown->GetTextBox()->GetText().GetLength(), 2 + c.places + (c.places > 0 ? 1 : 0) - 1)
            << "one digit, the point and the decimals";
        updown->Close();
    }
    RCPtr<LNumericUpDown> updown = MakeUpDown({});
    updown->SetDecimalPlaces(1000);
    EXPECT_EQ(updown->GetDecimalPlaces(), LNumericUpDown::MaximumDecimalPlaces);
    updown->SetDecimalPlaces(-1);
    EXPECT_EQ(updown->GetDecimalPlaces(), LNumericUpDown::MaximumDecimalPlaces) << "a negative count is ignored";
}

TEST_F(UpDowns, TheRangeRefusesUnorderedBoundsAndBadKinds)
{
    RCPtr<LNumericUpDown> updown = MakeUpDown({{u"RANGE_MIN", u"0"}, {u"RANGE_MAX", u"10"}});
    EXPECT_EQ(updown->SetValueRange(5, 1, LinearScale), E_FAIL);
    // A comparison with NaN is false, so the bound is refused without a test of its own.
    EXPECT_EQ(updown->SetValueRange(std::nan(""), 1, LinearScale), E_FAIL);
    // A logarithmic scale is refused for a range starting at 0 and accepted below for 1..100.
    EXPECT_EQ(updown->SetValueRange(0, 1, LogarithmicScale), E_INVALIDARG);
    EXPECT_EQ(updown->SetValueRange(0, 1, 7), E_INVALIDARG);
    // After four refusals the range from the parameters must still stand.
    EXPECT_EQ(updown->GetRangeMin(), 0);
    EXPECT_EQ(updown->GetRangeMax(), 10);
    EXPECT_EQ(updown->SetValueRange(1, 100, LogarithmicScale), S_OK);
}

TEST_F(UpDowns, TheUpKeyStepsOnceAndStopsAtTheMaximum)
{
    // The increment of 2 does not divide the range of 3, so the second step has to be cut short at
    // the maximum.
    RCPtr<LNumericUpDown> updown =
        MakeUpDown({{u"RANGE_MIN", u"0"}, {u"RANGE_MAX", u"3"}, {u"INCREMENT", u"2"}});
    updown->SetText(u"0");
    const RCPtr<LKeyParam> up(new LKeyParam(KeyCode::FromKeyEvent(Vk::Up, true, false, 0), 0));
    // 0 reports the key as taken; the step itself arrives while the button is ticked.
    EXPECT_EQ(updown->OnKeyDown(up), 0);
    LButton& upButton = *updown->GetPart<LButton>(u"buttonUp");
    // A full second of ticks lets the simulated click finish and would reveal extra steps if the
    // button went on repeating.
    for (double t = 1.0; t < 2.0; t += 0.05)
        TickAt(upButton, t);
    EXPECT_DOUBLE_EQ(updown->GetUserValue(), 2);
    EXPECT_EQ(TextOf(*updown->GetTextBox()), u"2");
    updown->OnKeyDown(up);
    for (double t = 2.0; t < 3.0; t += 0.05)
        TickAt(upButton, t);
    EXPECT_DOUBLE_EQ(updown->GetUserValue(), 3) << "held at the maximum";
    const RCPtr<LKeyParam> down(new LKeyParam(KeyCode::FromKeyEvent(Vk::Down, true, false, 0), 0));
    updown->OnKeyDown(down);
    LButton& downButton = *updown->GetPart<LButton>(u"buttonDown");
    for (double t = 3.0; t < 4.0; t += 0.05)
        TickAt(downButton, t);
    // One step down from the clamped 3 gives 1, so the 4 asked for earlier has left no trace.
    EXPECT_DOUBLE_EQ(updown->GetUserValue(), 1);
}

TEST_F(UpDowns, OwnersHearTheValidationFromTheUpDown)
{
    RCPtr<LNumericUpDown> updown = MakeUpDown({{u"RANGE_MAX", u"10"}});
    listener->Watch(ControlRCPtr(updown.Get()), {NID_TEXTBOX_VALIDATING, NID_TEXTBOX_VALIDATED});
    Enter(*updown, u"4");
    const std::vector<std::string> heard = listener->Take();
    // The count is a lower bound and just the two ends are fixed, since the value change commits
    // the box again in between and may validate more than once.
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard.front(), "updown NID_TEXTBOX_VALIDATING");
    EXPECT_EQ(heard.back(), "updown NID_TEXTBOX_VALIDATED");
    EXPECT_DOUBLE_EQ(updown->GetUserValue(), 4);
}

TEST_F(UpDowns, AMissingPartTurnsItsFeatureOff)
{
    RCPtr<LNumericUpDown> noBox = MakeUpDown({{u"RANGE_MAX", u"10"}}, {u"textBox"});
    ASSERT_TRUE(noBox);
    EXPECT_FALSE(noBox->GetTextBox());
    // The value has to change although there is no box to show it.
    EXPECT_EQ(noBox->SetText(u"4"), S_OK);
    EXPECT_DOUBLE_EQ(noBox->GetUserValue(), 4);
    // Updates of the filter and the text must cope with the absent box.
    noBox->SetDecimalPlaces(2);
    noBox->Close();

    RCPtr<LNumericUpDown> noButtons = MakeUpDown({{u"RANGE_MAX", u"10"}}, {u"buttonUp", u"buttonDown"});
    ASSERT_TRUE(noButtons);
    const RCPtr<LKeyParam> up(new LKeyParam(KeyCode::FromKeyEvent(Vk::Up, true, false, 0), 0));
    // With no button to click, the key goes to the panel's handling and the value stays 0.
    noButtons->OnKeyDown(up);
    EXPECT_DOUBLE_EQ(noButtons->GetUserValue(), 0);
    Enter(*noButtons, u"6");
    EXPECT_DOUBLE_EQ(noButtons->GetUserValue(), 6) << "typing still works";
}
} // namespace
} // namespace QV
