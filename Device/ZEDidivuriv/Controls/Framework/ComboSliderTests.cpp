/*
 * Builds combo sliders from small skin trees and drives them by value calls, mouse and keys,
 * checking value, text, notices and panel position. The fixture hangs the control under mTop with
 * a panel and slider below it, and gives it the range 0 to 100 while the slider keeps its own. A
 * test calls Watch before the action whose notices it counts with Heard. Loops over cases close
 * the control at the end of a round, so that the next one starts without it.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboSlider.h"
#include "Device/ZEDidivuriv/Controls/Framework/SliderTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace QV::Testing
{
namespace
{
// Twice the control's width, so a control at x 150 has a panel that would end at 270, past the top
// control's right edge at 200.
constexpr double PanelWidth = 120;
constexpr double PanelHeight = 40;

class ComboSliderFixture : public ComboFixture
{
protected:
    // Chooses how much of the skin is built, so that the paths for a missing panel or slider can
    // be reached.
    enum class Parts
    {
        PanelAndSlider,
        PanelOnly,
        None,
    };

    // A combo slider 60 by 20 over 0..100 whose panel the skin puts at panelX across, just below
    // it; the panel's slider runs from x 0 to x 100 of its content.
    ComboSliderRCPtr MakeComboSlider(double x, double y, double panelX = 0, Parts parts = Parts::PanelAndSlider)
    {
        const RCPtr<LControlDescriptor> descriptor = BuildSkin(
            Spec(u"comboSlider", u"Framework.ComboSlider", x, y, 60, ComboHeight, ComboLookColours()));
        if (parts != Parts::None)
        {
            SkinSpec panel = Spec(u"dropDownPanel", u"Framework.ComboSlider.DropDownPanel", panelX, ComboHeight,
                                  PanelWidth, PanelHeight, {LColor(1, 1, 1, 1)});
            if (parts == Parts::PanelAndSlider)
                panel.children.push_back(SliderSpec({0, 0}, {100, 0}, u"Framework.Slider", 5, 10, 110, 20));
            const RCPtr<LControlDescriptor> panelDescriptor = BuildSkin(panel);
            // The panel starts at the control's bottom edge, outside its 60 by 20 area, so it must
            // not be clipped.
            panelDescriptor->GetLayout()->clip = false;
            descriptor->GetSkinDescriptor()->SetChildren({panelDescriptor});
        }
        // The cast gives null when the factory made nothing or another class. The temporary
        // reference lasts until made holds its own.
        const ComboSliderRCPtr made(
            dynamic_cast<LComboSlider*>(mFactory.mFactory->CreateControl(descriptor, mTop).Get()));
        // With this range a held fraction of 0.25 shows as "25".
        if (made)
            made->SetValueRange(0, 100, LinearScale);
        return made;
    }

    // Where the slider's thumb is, in the window's client coordinates.
    static PointL ThumbCentre(const LComboSlider& combo) { return CentreOf(*combo.GetSlider()->GetThumb()); }
};

TEST_F(ComboSliderFixture, SettingTheValueSetsTheSliderAndShowsItInTheControlsRange)
{
    const ComboSliderRCPtr combo = MakeComboSlider(10, 10);
    ASSERT_TRUE(combo);
    ASSERT_TRUE(combo->GetSlider());
    // The two ranges must differ for the text check to prove anything: 0.25 of 127 would show as
    // 32, not 25.
    EXPECT_EQ(combo->GetSlider()->GetRangeMax(), 127) << "a range of its own";
    Watch(combo, {NID_VALUE_CHANGE});
    EXPECT_EQ(combo->OnValueChange(0.25), 0.25);
    EXPECT_EQ(combo->GetSlider()->GetValue(), 0.25);
    EXPECT_EQ(TextOfControl(*combo), "25") << "the control's range, not the slider's";
    // The value passes through the slider, whose own notice leads back to the control, yet owners
    // must hear of one change.
    EXPECT_EQ(Heard("comboSlider", "NID_VALUE_CHANGE"), 1u);
    combo->OnValueChange(0.333);
    // 0.333 of 100 is 33.3, which the whole-number format shows as "33".
    EXPECT_EQ(TextOfControl(*combo), "33");
}

TEST_F(ComboSliderFixture, ANaNValueKeepsTheValueOnBothSides)
{
    const ComboSliderRCPtr combo = MakeComboSlider(10, 10);
    combo->OnValueChange(0.25);
    // Watching starts after the 0.25 was set, so the zero counted below belongs to the NaN call.
    Watch(combo, {NID_VALUE_CHANGE});
    EXPECT_EQ(combo->OnValueChange(std::numeric_limits<double>::quiet_NaN()), 0.25);
    EXPECT_EQ(combo->GetValue(), 0.25);
    EXPECT_EQ(combo->GetSlider()->GetValue(), 0.25);
    EXPECT_EQ(TextOfControl(*combo), "25");
    EXPECT_EQ(Heard("comboSlider", "NID_VALUE_CHANGE"), 0u);
}

TEST_F(ComboSliderFixture, ADragUpdatesTheTextWithEveryChangeAndIsHeardFromTheControl)
{
    const ComboSliderRCPtr combo = MakeComboSlider(10, 10);
    // Initialize turns this on. The notice expected at the end of the drag depends on it.
    ASSERT_TRUE(combo->GetSlider()->AnnouncesAtRelease());
    ClickOn(*combo);
    ASSERT_TRUE(combo->IsDropDownShown());
    Watch(combo, {NID_VALUE_CHANGE});
    const PointL start = ThumbCentre(*combo);
    Press(start);
    // The thumb travels 100 pixels, so one pixel is 0.01 of the value: 30 across gives 0.3 and
    // "30". Offsets count from the start point and not from the step before, so the last step
    // drags back from 0.55 to 0.2.
    const struct
    {
        LONG across;
        double value;
        const char* text;
    } steps[] = {{30, 0.3, "30"}, {55, 0.55, "55"}, {20, 0.2, "20"}};
    for (const auto& step : steps)
    {
        MoveTo(PointL{start.x + step.across, start.y});
        ASSERT_TRUE(combo->GetSlider()->IsDraggingThumb()) << step.across;
        EXPECT_DOUBLE_EQ(combo->GetValue(), step.value) << step.across;
        EXPECT_EQ(TextOfControl(*combo), step.text) << step.across;
        EXPECT_EQ(Heard("comboSlider", "NID_VALUE_CHANGE"), 1u) << step.across;
        // Emptied after the check, so that the next step's count starts from zero.
        mSpy->heard.clear();
    }
    // Released where the last step ended, so the value stays 0.2. OnSliderValueChange then finds
    // both sides equal and sends the control's notice itself.
    Release(PointL{start.x + 20, start.y});
    EXPECT_DOUBLE_EQ(combo->GetSlider()->GetValue(), 0.2) << "the drag's own value stays at release";
    EXPECT_EQ(Heard("comboSlider", "NID_VALUE_CHANGE"), 1u) << "the drag's end, unchanged, is still heard";
    EXPECT_TRUE(combo->IsDropDownShown());
}

TEST_F(ComboSliderFixture, ThePanelStaysInsideTheTopControlOnTheRightOnly)
{
    struct Case
    {
        const char* name;
        double boxX;
        double panelX;
        double panelLeft;
    };
    // The panel's left edge is boxX plus panelX unless its right edge would pass 200. At 150 it
    // would end at 270 and is moved left to 80; 20 with an offset of -40 gives -20, which stays
    // because the left side is not limited.
    const Case cases[] = {
        {"room on the right", 20, 0, 20},
        {"near the right edge its right edge meets the top's", 150, 0, 200 - PanelWidth},
        {"a negative offset near the left edge stays", 20, -40, -20},
        {"a negative offset with room stays", 60, -40, 20},
    };
    for (const Case& test : cases)
    {
        const ComboSliderRCPtr combo = MakeComboSlider(test.boxX, 10, test.panelX);
        ASSERT_EQ(combo->ShowDropDown(true), S_OK) << test.name;
        EXPECT_EQ(combo->GetDropDownPanel()->GetRootPosition().x, test.panelLeft) << test.name;
        combo->Close();
    }
}

TEST_F(ComboSliderFixture, AtTheBottomThePanelOpensAboveWithoutAnOpeningNotice)
{
    // Below the control the panel would run from 170 to 210. Above it, it runs from 110 to 150, so
    // its bottom meets the control's top.
    const ComboSliderRCPtr combo = MakeComboSlider(10, 150);
    Watch(combo, {NID_DROPDOWN_OPENING});
    ClickOn(*combo);
    ASSERT_TRUE(combo->IsDropDownShown());
    EXPECT_EQ(combo->GetDropDownPanel()->GetRootPosition().y + PanelHeight, 150);
    EXPECT_EQ(Heard("comboSlider", "NID_DROPDOWN_OPENING"), 0u);
    // The click leaves the pointer on the control, which selects the open look for that state.
    EXPECT_EQ(combo->GetActiveLookIndex(), 5) << "open under the pointer";
    // The answer is the smaller of the room and the panel's height: 1000 gives 40, and 25 gives
    // 25.
    EXPECT_EQ(combo->GetDropDownHeight(1000), PanelHeight);
    EXPECT_EQ(combo->GetDropDownHeight(25), 25);
    ClickOn(*combo);
    EXPECT_FALSE(combo->IsDropDownShown());
}

TEST_F(ComboSliderFixture, KeysOpenAndCloseThePanel)
{
    for (const DropDownKeyCase& test : DropDownKeyCases)
    {
        const ComboSliderRCPtr combo = MakeComboSlider(10, 10);
        // Keys go to the focused control, so the focus has to be set before the key is sent.
        ASSERT_EQ(combo->SetFocus(true), S_OK) << test.name;
        Key(test.key, test.modifiers);
        EXPECT_EQ(combo->IsDropDownShown(), test.opens) << test.name;
        if (test.opens)
        {
            Key(EscapeKey);
            EXPECT_FALSE(combo->IsDropDownShown()) << test.name;
        }
        combo->Close();
    }
}

TEST_F(ComboSliderFixture, EscapeFromTheFocusedSliderClosesThePanel)
{
    const ComboSliderRCPtr combo = MakeComboSlider(10, 10);
    ClickOn(*combo);
    ASSERT_TRUE(combo->IsDropDownShown());
    ASSERT_EQ(combo->GetSlider()->SetFocus(true), S_OK);
    // Moving the focus into the panel must not close it, or the Escape below would prove nothing.
    ASSERT_TRUE(combo->IsDropDownShown());
    // The slider leaves Escape unused, so it reaches the control's OnKeyDown, which closes the
    // panel.
    Key(EscapeKey);
    EXPECT_FALSE(combo->IsDropDownShown());
}

TEST_F(ComboSliderFixture, MissingPartsLeaveAWorkingControl)
{
    struct Case
    {
        const char* name;
        Parts parts;
        HRESULT shown;
    };
    // ShowDropDown needs just the panel, so a panel without a slider still opens. The value is
    // kept in both cases because setting it skips a slider that is not there.
    const Case cases[] = {
        {"no panel", Parts::None, E_FAIL},
        {"a panel without a slider", Parts::PanelOnly, S_OK},
    };
    for (const Case& test : cases)
    {
        const ComboSliderRCPtr combo = MakeComboSlider(10, 10, 0, test.parts);
        ASSERT_TRUE(combo) << test.name;
        EXPECT_FALSE(combo->GetSlider()) << test.name;
        EXPECT_EQ(combo->ShowDropDown(true), test.shown) << test.name;
        EXPECT_EQ(combo->OnValueChange(0.5), 0.5) << test.name;
        EXPECT_EQ(TextOfControl(*combo), "50") << test.name;
        combo->Close();
    }
}

TEST_F(ComboSliderFixture, KeepsTheBaseLookNames)
{
    const ComboSliderRCPtr combo = MakeComboSlider(10, 10);
    // LComboSlider does not override GetLookName, so the base's numbered name comes through.
    EXPECT_EQ(std::string(combo->GetLookName(4).ToNarrow().GetBuffer()), "Look Index 04:");
}
} // namespace
} // namespace QV::Testing
