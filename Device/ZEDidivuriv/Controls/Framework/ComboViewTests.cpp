/*
 * Builds combo views from small skin trees and checks how control and view share a value, where
 * the view opens and what owners hear. The fixture gives the control the range 0 to 100 and can
 * leave the view out. Values are set from either side, and the view is opened by a click or by
 * ShowDropDown. Watch comes before the action whose notices are counted.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace QV::Testing
{
namespace
{
// Wider than the control's 60, so at x 150 the view would end at 230, past the top control's edge
// at 200.
constexpr double ViewWidth = 80;
constexpr double ViewHeight = 60;

class ComboViewFixture : public ComboFixture
{
protected:
    // A combo view 60 by 20 whose view the skin puts at viewX across, just below it.
    ComboViewRCPtr MakeComboView(double x, double y, double viewX = 0, bool withView = true)
    {
        const RCPtr<LControlDescriptor> descriptor =
            BuildSkin(Spec(u"comboView", u"Framework.ComboView", x, y, 60, ComboHeight, ComboLookColours()));
        if (withView)
        {
            const RCPtr<LControlDescriptor> view =
                BuildSkin(Spec(u"view", u"Framework.ScrollView", viewX, ComboHeight, ViewWidth, ViewHeight,
                               {LColor(1, 1, 1, 1)}));
            // The view lies below the control's own 20 pixels of height, so it must not be
            // clipped.
            view->GetLayout()->clip = false;
            descriptor->GetSkinDescriptor()->SetChildren({view});
        }
        // Null when the factory made nothing or a control of another class.
        const ComboViewRCPtr made(
            dynamic_cast<LComboView*>(mFactory.mFactory->CreateControl(descriptor, mTop).Get()));
        if (made)
            made->SetValueRange(0, 100, LinearScale);
        return made;
    }
};

TEST_F(ComboViewFixture, SettingTheValueSetsTheViewAndShowsItInTheControlsRange)
{
    const ComboViewRCPtr combo = MakeComboView(10, 10);
    ASSERT_TRUE(combo);
    // A range unlike the control's: 0.25 of 10 is 2.5, so a "25" can come only from the control's
    // range.
    combo->GetView()->SetValueRange(0, 10, LinearScale);
    Watch(combo, {NID_VALUE_CHANGE});
    EXPECT_EQ(combo->OnValueChange(0.25), 0.25);
    EXPECT_EQ(combo->GetView()->GetValue(), 0.25);
    EXPECT_EQ(TextOfControl(*combo), "25") << "the control's range, not the view's";
    EXPECT_EQ(Heard("comboView", "NID_VALUE_CHANGE"), 1u);
    combo->OnValueChange(0.333);
    EXPECT_EQ(TextOfControl(*combo), "33");
}

TEST_F(ComboViewFixture, TheViewsChangesReachTheControlOnce)
{
    const ComboViewRCPtr combo = MakeComboView(10, 10);
    Watch(combo, {NID_VALUE_CHANGE});
    // Set on the view itself, so the change reaches the control through OnViewValueChange.
    combo->GetView()->OnValueChange(0.5);
    EXPECT_EQ(combo->GetValue(), 0.5);
    EXPECT_EQ(TextOfControl(*combo), "50");
    // The control's OnValueChanged hands the same 0.5 back to the view, and that must not come
    // round as a second notice.
    EXPECT_EQ(Heard("comboView", "NID_VALUE_CHANGE"), 1u);
}

TEST_F(ComboViewFixture, ANaNValueKeepsTheValueOnBothSides)
{
    const ComboViewRCPtr combo = MakeComboView(10, 10);
    combo->OnValueChange(0.25);
    // Watching starts after the first change, so the zero below counts the NaN call alone.
    Watch(combo, {NID_VALUE_CHANGE});
    EXPECT_EQ(combo->OnValueChange(std::numeric_limits<double>::quiet_NaN()), 0.25);
    EXPECT_EQ(combo->GetValue(), 0.25);
    EXPECT_EQ(combo->GetView()->GetValue(), 0.25);
    EXPECT_EQ(TextOfControl(*combo), "25");
    EXPECT_EQ(Heard("comboView", "NID_VALUE_CHANGE"), 0u);
}

TEST_F(ComboViewFixture, TheViewStaysInsideTheTopControlAcross)
{
    struct Case
    {
        const char* name;
        double boxX;
        double viewX;
        double viewLeft;
    };
    // The left edge is boxX plus viewX, kept within 0 to 200 on both sides. 150 would end at 230
    // and becomes 120; 20 with an offset of -40 gives -20 and becomes 0, where a combo slider's
    // panel would stay at -20.
    const Case cases[] = {
        {"room on the right", 20, 0, 20},
        {"near the right edge its right edge meets the top's", 150, 0, 200 - ViewWidth},
        {"a negative offset near the left edge is moved in", 20, -40, 0},
        {"a negative offset with room stays", 60, -40, 20},
    };
    for (const Case& test : cases)
    {
        const ComboViewRCPtr combo = MakeComboView(test.boxX, 10, test.viewX);
        ASSERT_EQ(combo->ShowDropDown(true), S_OK) << test.name;
        EXPECT_EQ(combo->GetView()->GetRootPosition().x, test.viewLeft) << test.name;
        // Takes this round's control away before the next one of the same name is made.
        combo->Close();
    }
}

TEST_F(ComboViewFixture, AViewWiderThanTheTopIsNeverMovedLeftOfIt)
{
    const ComboViewRCPtr combo = MakeComboView(20, 10);
    AxisPlacement wide;
    // The placement is read first and just its size changed, so the view's position stays as the
    // skin gave it.
    ASSERT_EQ(combo->GetView()->GetLayoutParams(0, wide), S_OK);
    wide.size.absOffset = 260;
    combo->GetView()->SetLayoutParams(0, wide);
    combo->ShowDropDown(true);
    // Lining up the right edges would put the left one at 200 - 260 = -60. The left limit wins,
    // and the view passes the right edge instead.
    EXPECT_EQ(combo->GetView()->GetRootPosition().x, 0);
}

TEST_F(ComboViewFixture, AtTheBottomTheViewOpensAboveWhenItFits)
{
    // Below the control the view would run from 170 to 230; above it, from 90 to 150.
    const ComboViewRCPtr combo = MakeComboView(10, 150);
    Watch(combo, {NID_DROPDOWN_OPENING});
    ClickOn(*combo);
    ASSERT_TRUE(combo->IsDropDownShown());
    EXPECT_EQ(combo->GetView()->GetRootPosition().y + ViewHeight, 150);
    // ShowView sends this notice when opening, which the combo slider does not.
    EXPECT_EQ(Heard("comboView", "NID_DROPDOWN_OPENING"), 1u);
    EXPECT_TRUE(combo->GetView()->HasOrContainsFocus()) << "the open view takes the keys";
    EXPECT_EQ(combo->GetActiveLookIndex(), 5) << "open under the pointer";
    // The view has the focus by now, and a click on the control must still close it.
    ClickOn(*combo);
    EXPECT_FALSE(combo->IsDropDownShown());
}

TEST_F(ComboViewFixture, WithoutAViewTheControlHasNoDropDownButKeepsItsValue)
{
    const ComboViewRCPtr combo = MakeComboView(10, 10, 0, false);
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->ShowDropDown(true), E_FAIL);
    // Without a view the height is 0, however much room there is.
    EXPECT_EQ(combo->GetDropDownHeight(100), 0);
    EXPECT_EQ(combo->OnValueChange(0.5), 0.5);
    EXPECT_EQ(TextOfControl(*combo), "50");
    // The click asks for a drop-down that cannot open, and the control must take that without
    // harm.
    ClickOn(*combo);
    EXPECT_FALSE(combo->IsDropDownShown());
}

TEST_F(ComboViewFixture, LooksAreNamedForTheirStates)
{
    const ComboViewRCPtr combo = MakeComboView(10, 10);
    EXPECT_EQ(std::string(combo->GetLookName(4).ToNarrow().GetBuffer()), "COMBO_VIEW_OPEN_FOCUSED");
    EXPECT_EQ(std::string(combo->GetLookName(6).ToNarrow().GetBuffer()), "COMBO_VIEW_DISABLED");
    // The table ends at index 6, so 7 shows the hand-over to the base's name.
    EXPECT_EQ(std::string(combo->GetLookName(7).ToNarrow().GetBuffer()), "Undefined Look Index 07:");
}
} // namespace
} // namespace QV::Testing
