/*
 * Drives a sample-rate panel built with or without a combo box and with chosen rate buttons, and
 * checks its display, return values, message boxes and announcements. Each test makes its own
 * panel through MakePanel, which creates it by class name and attaches the spy. SetRates plays the
 * device's report, while a combo selection or a button click plays the user. Both the spy and the
 * message-box log are emptied when read, so a check sees only what came after the previous one.
 */
#include "Device/Panel/Panel/UI/Common/ControlPanelChoosers.h"
#include "Device/Panel/Panel/UI/Common/SampleRatePanel.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
// The rates announced, in order.
class RateSpy : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override
    {
        // A parameter of another type is recorded as -1.0, which matches no rate used here, so the
        // comparison fails instead of the test crashing.
        const auto* rate = dynamic_cast<const LHolder<double>*>(notification->GetParameter().Get());
        rates.push_back(rate != nullptr ? rate->GetValue() : -1.0);
    }
    std::vector<double> Take()
    {
        std::vector<double> taken;
        taken.swap(rates);
        return taken;
    }

    std::vector<double> rates;
};

Array<double> Rates(std::initializer_list<double> rates)
{
    Array<double> list;
    for (double rate : rates)
        list.Add(rate);
    return list;
}

class SampleRatePanelTest : public ComboFixture
{
protected:
    // The classes are registered once per test, before its body calls MakePanel; otherwise the
    // factory would not know the panel's name.
    SampleRatePanelTest() { RegisterControlPanelChoosers(*mFactory.mFactory); }
    // Detaches the spy from the panels it was registered with before the fixture's members are
    // destroyed.
    ~SampleRatePanelTest() override { mRates->UnregisterFromAll(); }

    // A panel with the combo box when asked, and buttons for the rates given.
    SampleRatePanelRCPtr MakePanel(bool combo, std::initializer_list<const char16_t*> buttons = {})
    {
        std::vector<RCPtr<LControlDescriptor>> parts;
        if (combo)
        {
            const RCPtr<LControlDescriptor> box = BuildComboSkin(ComboSkin{.x = 0, .y = 0, .rows = 4});
            box->SetControlName(u"comboBoxSampleRate");
            parts.push_back(box);
        }
        // The buttons are 30 wide and start 35 apart, so they do not overlap and a click reaches
        // just one of them.
        double x = 0;
        for (const char16_t* button : buttons)
        {
            parts.push_back(BuildSkin(Spec(button, u"Framework.Button", x, 100, 30, 20, ItemLookColours())));
            x += 35;
        }
        SkinSpec panel = Spec(u"panelSampleRate", u"ControlPanel.Panel.SampleRate", 0, 0, 200, 150,
                              {LColor(1, 1, 1, 1)});
        // The panel looks up its error texts by these keys, so the test can expect the full
        // message word for word.
        panel.strings = {{u"SAMPLE_RATE_NOT_SUPPORTED_TITLE", u"Rate Error"},
                         {u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1", u"The Sample Rate"},
                         {u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2", u"is not supported."}};
        const RCPtr<LControlDescriptor> descriptor = BuildSkin(panel);
        descriptor->GetSkinDescriptor()->SetChildren(parts);
        const SampleRatePanelRCPtr made(
            dynamic_cast<LSampleRatePanel*>(mFactory.mFactory->CreateControl(descriptor, mTop).Get()));
        // Attached at creation, so announcements wrongly made by the first SetRates are caught as
        // well.
        if (made)
            mRates->RegisterWithDistributor(NotificationDistributorRCPtr(made.Get()), NID_SAMPLE_RATE_CHANGE, 0);
        return made;
    }

    // The message boxes shown since the last call.
    std::vector<std::string> Boxes()
    {
        std::vector<std::string> boxes;
        // The search at position 0 only is a prefix test. Clearing the log afterwards drops the
        // other kinds of entry too.
        for (const std::string& entry : mFactory.mShell.mLog)
            if (entry.rfind("MessageBox ", 0) == 0)
                boxes.push_back(entry);
        mFactory.mShell.mLog.clear();
        return boxes;
    }

    RCPtr<RateSpy> mRates{new RateSpy};
};

// The combo box needs both a selectable device and at least two rates. The repeated call returns
// S_FALSE because neither list nor index differs.
TEST_F(SampleRatePanelTest, TheComboListsTheRatesAndIsEnabledOnlyForAChoice)
{
    const SampleRatePanelRCPtr panel = MakePanel(true);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->SetRates(Rates({44100, 48000}), 1, true), S_OK);
    EXPECT_EQ(ItemTexts(*panel->GetCombo()->GetListBox()), (std::vector<std::string>{"44100", "48000"}));
    EXPECT_EQ(TextOfControl(*panel->GetCombo()), "48000");
    EXPECT_TRUE(panel->GetCombo()->IsEnabled(false));
    EXPECT_EQ(panel->SetRates(Rates({44100, 48000}), 1, true), S_FALSE) << "the same call again";
    EXPECT_EQ(panel->GetCurrentRate(), 48000.0);
    const struct
    {
        const char* name;
        Array<double> rates;
        bool selectable;
    } disabled[] = {{"not selectable", Rates({44100, 48000}), false}, {"one rate", Rates({44100}), true}};
    // Each row breaks one of the two conditions: the first is locked with two rates, the second is
    // selectable with one.
    for (const auto& c : disabled)
    {
        panel->SetRates(c.rates, 0, c.selectable);
        EXPECT_FALSE(panel->GetCombo()->IsEnabled(false)) << c.name;
    }
    EXPECT_EQ(mRates->Take(), std::vector<double>{}) << "the device's own selections are never announced";
}

TEST_F(SampleRatePanelTest, RefusedListsChangeNothing)
{
    const SampleRatePanelRCPtr panel = MakePanel(true);
    ASSERT_EQ(panel->SetRates(Rates({44100, 48000}), 1, true), S_OK);
    EXPECT_EQ(panel->SetRates(Rates({}), 0, true), E_INVALIDARG);
    // Index 1 is one past the end of a list holding a single rate. The checks below show that
    // 96000 was not stored either.
    EXPECT_EQ(panel->SetRates(Rates({96000}), 1, true), E_INVALIDARG);
    EXPECT_EQ(ItemTexts(*panel->GetCombo()->GetListBox()), (std::vector<std::string>{"44100", "48000"}));
    EXPECT_EQ(panel->GetCurrentRate(), 48000.0);
}

TEST_F(SampleRatePanelTest, AComboChoiceAnnouncesItsRateOnce)
{
    const SampleRatePanelRCPtr panel = MakePanel(true);
    ASSERT_EQ(panel->SetRates(Rates({44100, 48000}), 1, true), S_OK);
    // Empties the spy and proves that the device's own selection was silent, so the next entry can
    // only come from the choice below.
    EXPECT_EQ(mRates->Take(), std::vector<double>{});
    panel->GetCombo()->SetSelectedIndex(0);
    EXPECT_EQ(mRates->Take(), std::vector<double>{44100.0});
}

// The shown text has no decimals, so 48000.4 reads 48000. Turning the clock off drops that rate
// and returns to index 0, 44100.
TEST_F(SampleRatePanelTest, AnExternalClocksRateIsShownWhole)
{
    const SampleRatePanelRCPtr panel = MakePanel(true);
    ASSERT_EQ(panel->SetRates(Rates({44100, 48000}), 0, true), S_OK);
    panel->SetExternalClock(true);
    EXPECT_EQ(panel->SetCurrentRate(48000.4), S_OK);
    EXPECT_EQ(TextOfControl(*panel->GetCombo()), "48000");
    panel->SetExternalClock(false);
    EXPECT_EQ(TextOfControl(*panel->GetCombo()), "44100") << "back to the chosen rate";
    EXPECT_EQ(panel->GetCurrentRate(), 44100.0);
    EXPECT_EQ(mRates->Take(), std::vector<double>{});
}

// The two calls differ: SetRates returns E_NOTIMPL before storing anything, while SetCurrentRate
// stores the rate first and then returns the same code.
TEST_F(SampleRatePanelTest, APanelWithoutPartsStoresTheRateButOffersNothing)
{
    const SampleRatePanelRCPtr panel = MakePanel(false);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->SetRates(Rates({44100, 48000}), 1, true), E_NOTIMPL);
    EXPECT_EQ(panel->SetCurrentRate(48000), E_NOTIMPL);
    EXPECT_EQ(panel->GetCurrentRate(), 48000.0);
}

TEST_F(SampleRatePanelTest, AListedRateWithoutAButtonIsReportedOncePerList)
{
    const SampleRatePanelRCPtr panel = MakePanel(false, {u"button44100", u"button48000"});
    ASSERT_TRUE(panel->HasRateButtons());
    // 44100 and 48000 have buttons here. 96000 is one of the eight fixed rates but has none in
    // this skin, so it alone is reported.
    const Array<double> rates = Rates({44100, 48000, 96000, 32000});
    ASSERT_EQ(panel->SetRates(rates, 1, true), S_OK);
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << "32000 has no button of its own and goes unreported";
    EXPECT_NE(boxes[0].find("Rate Error: The Sample Rate 96000.000000 is not supported."), std::string::npos)
        << boxes[0];
    EXPECT_NE(boxes[0].find("style 16"), std::string::npos) << boxes[0];
    // The index moves from 1 to 0, hence S_OK, but the list is equal to the stored one and no
    // second box appears.
    EXPECT_EQ(panel->SetRates(rates, 0, true), S_OK);
    EXPECT_EQ(Boxes(), std::vector<std::string>{}) << "the same list reported again";
    // Dropping rates makes a different list, so the missing 96000 button is reported again.
    EXPECT_EQ(panel->SetRates(Rates({48000, 96000}), 0, true), S_OK);
    EXPECT_EQ(Boxes().size(), 1u) << "a new list";
}

TEST_F(SampleRatePanelTest, LockedOnlyTheSelectedRatesButtonIsEnabled)
{
    const SampleRatePanelRCPtr panel = MakePanel(false, {u"button44100", u"button48000", u"button96000"});
    // The indices follow ButtonRates and not the order of this skin: 44100 is entry 2, 48000 entry
    // 3 and 96000 entry 5.
    const LButton& b44100 = *panel->GetRateButton(2);
    const LButton& b48000 = *panel->GetRateButton(3);
    const LButton& b96000 = *panel->GetRateButton(5);
    ASSERT_EQ(panel->SetRates(Rates({44100, 48000}), 1, false), S_OK);
    EXPECT_FALSE(b44100.IsEnabled(false));
    EXPECT_TRUE(b48000.IsEnabled(false));
    EXPECT_TRUE(b48000.IsOn());
    EXPECT_FALSE(b96000.IsEnabled(false)) << "not a listed rate";
    // Only the lock differs from the call before. The result is S_FALSE, yet the 44100 button must
    // become enabled.
    ASSERT_EQ(panel->SetRates(Rates({44100, 48000}), 1, true), S_FALSE);
    EXPECT_TRUE(b44100.IsEnabled(false));
    EXPECT_FALSE(b96000.IsEnabled(false));
}

TEST_F(SampleRatePanelTest, ARateButtonAnnouncesItsRate)
{
    const SampleRatePanelRCPtr panel = MakePanel(false, {u"button44100", u"button48000"});
    ASSERT_EQ(panel->SetRates(Rates({44100, 48000}), 0, true), S_OK);
    // 48000 is listed but not selected, and the list is selectable, so its button is enabled and
    // takes the click.
    ClickOn(*panel->GetRateButton(3));
    EXPECT_EQ(mRates->Take(), std::vector<double>{48000.0});
    // The click announces the rate without checking the button; a later SetRates that selects
    // 48000 would do that.
    EXPECT_FALSE(panel->GetRateButton(3)->IsOn()) << "the device's report turns it on";
}
} // namespace
} // namespace QV::Testing
