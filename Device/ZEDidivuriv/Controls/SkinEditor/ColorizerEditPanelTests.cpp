/*
 * Drives the colorizer panel built from the editor's skin through its child controls and through
 * its own operations, and checks the colorizer it gives, what it reports and which of its parts
 * are open. The fixture makes a panel, finds the children the tests touch and then starts
 * recording notifications. Expected colorizers are built with the same factory call the panel uses
 * and compared by address, which works because equal values give one registered object. The layout
 * tests let the window settle before they measure heights. The last test builds panels from
 * damaged layouts.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/ColorizerEditPanel.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

LColor Packed(ULONG packed)
{
    LColor color;
    color.FromPacked(packed);
    return color;
}

// Equal arguments give the same registered object, so the tests can compare the result with the
// panel's by address.
ConstRCPtr<LColorizer> Gradient(LONG type, ULONG from, ULONG to, float startX, float startY, float endX,
                                float endY)
{
    return LColorizer::CreateAnonymous(type, Packed(from), Packed(to), startX, startY, endX, endY);
}

// The transparent black end colour and the zero points are the ones the panel passes for a solid
// colour; other values here would make a different colorizer and break the comparison by address.
ConstRCPtr<LColorizer> Solid(ULONG packed)
{
    return LColorizer::CreateAnonymous(LColorizer::Solid, Packed(packed), LColor(0, 0, 0, 0), 0, 0, 0, 0);
}

class ColorizerPanelTest : public testing::Test
{
protected:
    // The assertion covers children of the wrong class as well, since Child gives null for them.
    // Recording begins last, so nothing from the panel's set-up is heard in a test.
    void SetUp() override
    {
        panel = Make();
        ASSERT_TRUE(panel);
        const ControlRCPtr root(panel.Get());
        enabled = Child<LButton>(u"panelHeader/buttonEnabled");
        fillType = Child<LComboBox>(u"panelEditColorizer/panelFillType/comboBoxFillType");
        color = Child<LColorizerColorSelectorPanel>(u"panelEditColorizer/colorSelector");
        endColor = Child<LColorizerColorSelectorPanel>(
            u"panelEditColorizer/gradientEditPanel/colorSelectorPanelGradientEndColor");
        alphaMod = Child<LNumericUpDown>(u"panelEditColorizer/panelAlphaMod/numericUpDownAlphaMod");
        startX = Child<LNumericUpDown>(
            u"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientStart/numericUpDownX");
        endY = Child<LNumericUpDown>(
            u"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientEnd/numericUpDownY");
        ASSERT_TRUE(enabled && fillType && color && endColor && alphaMod && startX && endY);
        window.listener->Watch(root, {NID_VALUE_CHANGE});
    }

    // Each call makes another panel in the same window, which lets a test compare two of them.
    RCPtr<LColorizerEditPanel> Make() { return window.MakeFromSkin<LColorizerEditPanel>(u"panelColorizer"); }
    template <class T> RCPtr<T> Child(const std::u16string& path)
    {
        return RCPtr<T>(dynamic_cast<T*>(FindChildControl(ControlRCPtr(panel.Get()), path).Get()));
    }
    // For paths known to exist: the child found is used without a check. A collapsed child is
    // still there, with height 0.
    double Height(const std::u16string& path)
    {
        return FindChildControl(ControlRCPtr(panel.Get()), path)->GetRect().height;
    }
    std::vector<std::string> Heard() { return window.listener->Take(); }

    EditorPanelWindow window;
    RCPtr<LColorizerEditPanel> panel;
    RCPtr<LButton> enabled;
    RCPtr<LComboBox> fillType;
    RCPtr<LColorizerColorSelectorPanel> color;
    RCPtr<LColorizerColorSelectorPanel> endColor;
    RCPtr<LNumericUpDown> alphaMod;
    RCPtr<LNumericUpDown> startX;
    RCPtr<LNumericUpDown> endY;
};

// What the listener holds after one report; a second report of the same change would make the
// comparison fail.
const std::vector<std::string> OneChange{"panelColorizer NID_VALUE_CHANGE"};

TEST_F(ColorizerPanelTest, ANewPanelSwitchedOnGivesTheSolidColourThenAGradientFromTopToBottom)
{
    // Starts with a colorizer in hand, so that the null afterwards must have been written by
    // GetColorizer.
    ConstRCPtr<LColorizer> made = Solid(0xFF123456);
    float alpha = 0.25f;
    ASSERT_EQ(panel->GetColorizer(made, alpha), S_OK);
    EXPECT_FALSE(made) << "a new panel is switched off";

    EXPECT_EQ(fillType->GetSelectedIndex(), 0) << "the box starts on its first item, solid";
    enabled->SetChecked(true);
    EXPECT_EQ(Heard(), OneChange);
    ASSERT_EQ(panel->GetColorizer(made, alpha), S_OK);
    ASSERT_TRUE(made);
    EXPECT_EQ(made.Get(), Solid(0xFF000000).Get()) << "the registered solid colorizer of the colour shown";

    // The colour selector is silent when set from code, so the one report heard below comes from
    // the fill type.
    endColor->SetColor(Packed(0xFF0000FF));
    fillType->SetSelectedIndex(1);
    EXPECT_EQ(Heard(), OneChange);
    ASSERT_EQ(panel->GetColorizer(made, alpha), S_OK);
    ASSERT_TRUE(made);
    // The points are those a new panel starts with, (0, 0) to (0, 1), and the start colour is the
    // opaque black the selector began with.
    EXPECT_EQ(made.Get(), Gradient(LColorizer::LinearGradient, 0xFF000000, 0xFF0000FF, 0, 0, 0, 1).Get());
}

TEST_F(ColorizerPanelTest, SwitchedOffItGivesNullLeavesTheAlphaModulationAloneAndReports)
{
    ASSERT_EQ(panel->SetColorizer(Solid(0xFFFF0000), 0.5f), S_OK);
    enabled->SetChecked(false);
    EXPECT_EQ(Heard(), OneChange);
    // Both arguments hold values the panel does not: the colorizer must be replaced by null, while
    // 0.25 must stay although the panel was loaded with 0.5.
    ConstRCPtr<LColorizer> made = Solid(0xFF123456);
    float alpha = 0.25f;
    ASSERT_EQ(panel->GetColorizer(made, alpha), S_OK);
    EXPECT_FALSE(made);
    EXPECT_EQ(alpha, 0.25f);
}

TEST_F(ColorizerPanelTest, AChangeOfTheAlphaModulationAloneIsAnnounced)
{
    ASSERT_EQ(panel->SetColorizer(Solid(0xFFFF0000), 0.5f), S_OK);
    EXPECT_TRUE(Heard().empty());
    // Outside SetColorizer the panel is not busy, so setting the field from here counts as an edit
    // by the user.
    EditorFields::SetValue(*alphaMod, 0.75);
    EXPECT_EQ(Heard(), OneChange);
    ConstRCPtr<LColorizer> made;
    float alpha = 0;
    ASSERT_EQ(panel->GetColorizer(made, alpha), S_OK);
    EXPECT_EQ(alpha, 0.75f);
}

TEST_F(ColorizerPanelTest, LoadingSendsNothingAndEqualValuesGiveTheSameRegisteredColorizer)
{
    // Quarters are exact in a float and fit the fields' three decimals, so they come back
    // unchanged. A value altered on the way would give a different colorizer and a different
    // address.
    const ConstRCPtr<LColorizer> loaded =
        Gradient(LColorizer::LinearGradient, 0xFFFF0000, 0xFF0000FF, 0.25f, 0.5f, 0.75f, 1);
    ASSERT_EQ(panel->SetColorizer(loaded, 0.5f), S_OK);
    EXPECT_TRUE(Heard().empty());
    ConstRCPtr<LColorizer> made;
    float alpha = 0;
    ASSERT_EQ(panel->GetColorizer(made, alpha), S_OK);
    EXPECT_EQ(made.Get(), loaded.Get());
    EXPECT_EQ(alpha, 0.5f);

    // A second panel loaded with the same values must give the very same object, not merely an
    // equal one.
    const RCPtr<LColorizerEditPanel> other = Make();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->SetColorizer(loaded, 0.5f), S_OK);
    ConstRCPtr<LColorizer> again;
    ASSERT_EQ(other->GetColorizer(again, alpha), S_OK);
    EXPECT_EQ(again.Get(), made.Get());
}

TEST_F(ColorizerPanelTest, ASolidLoadedAfterAGradientKeepsTheGradientsEndAndPointsForTheNextSwitch)
{
    ASSERT_EQ(
        panel->SetColorizer(
            Gradient(LColorizer::RadialGradient, 0xFFFF0000, 0xFF00FF00, 0.125f, 0.25f, 0.5f, 0.75f), 1),
        S_OK);
    // The solid colour replaces only the start colour, red by blue. The green end and the four
    // points stay in their collapsed fields.
    ASSERT_EQ(panel->SetColorizer(Solid(0xFF0000FF), 1), S_OK);
    EXPECT_EQ(fillType->GetSelectedIndex(), 0);
    // Item 1 is linear, so the result also shows that the type comes from the box and not from the
    // radial gradient loaded earlier.
    fillType->SetSelectedIndex(1);
    ConstRCPtr<LColorizer> made;
    float alpha = 0;
    ASSERT_EQ(panel->GetColorizer(made, alpha), S_OK);
    EXPECT_EQ(made.Get(),
              Gradient(LColorizer::LinearGradient, 0xFF0000FF, 0xFF00FF00, 0.125f, 0.25f, 0.5f, 0.75f).Get());
}

TEST_F(ColorizerPanelTest, ValuesOutsideTheirRangesAreShownAtTheLimit)
{
    // An alpha of 1.5 stops at 1 and a point of 12000 at 9999, each also at the lower end; 0.25
    // and 2.5 lie inside and pass unchanged. The texts show the three decimals of both kinds of
    // field.
    const struct
    {
        float alpha;
        float point;
        const char* alphaText;
        const char* pointText;
    } cases[] = {{1.5f, 12000, "1.000", "9999.000"},
                 {-0.2f, -12000, "0.000", "-9999.000"},
                 {0.25f, 2.5f, "0.250", "2.500"}};
    for (const auto& c : cases)
    {
        // The tested value goes into the start's x and the end's y, so one field of each point is
        // covered.
        ASSERT_EQ(panel->SetColorizer(
                      Gradient(LColorizer::LinearGradient, 0xFF000000, 0xFFFFFFFF, c.point, 0, 0, c.point),
                      c.alpha),
                  S_OK);
        EXPECT_EQ(Utf8(alphaMod->GetTextBox()->GetText()), c.alphaText);
        EXPECT_EQ(Utf8(startX->GetTextBox()->GetText()), c.pointText);
        EXPECT_EQ(Utf8(endY->GetTextBox()->GetText()), c.pointText);
    }
}

TEST_F(ColorizerPanelTest, ACompulsoryColorizerIsSwitchedOnAndCannotBeSwitchedOff)
{
    // The new panel is off, so this call switches it on, and that is the one change heard below.
    ASSERT_EQ(panel->SetCanDisable(false), S_OK);
    EXPECT_TRUE(enabled->IsOn());
    EXPECT_FALSE(enabled->IsEnabled(false));
    EXPECT_EQ(Heard(), OneChange);
    ConstRCPtr<LColorizer> made;
    float alpha = 0;
    ASSERT_EQ(panel->GetColorizer(made, alpha), S_OK);
    EXPECT_TRUE(made);
    // Lifting the rule only makes the switch usable again; it does not turn the colorizer off.
    ASSERT_EQ(panel->SetCanDisable(true), S_OK);
    EXPECT_TRUE(enabled->IsEnabled(false));
    EXPECT_TRUE(enabled->IsOn());
}

TEST_F(ColorizerPanelTest, NoFillTypeChosenGivesASolidColorizerNeverOneOfNoType)
{
    ASSERT_EQ(panel->SetColorizer(Solid(0xFFFF0000), 1), S_OK);
    // With -1 selected the panel must fall back to solid and keep the red it was loaded with.
    fillType->SetSelectedIndex(-1);
    ASSERT_EQ(fillType->GetSelectedIndex(), -1);
    ConstRCPtr<LColorizer> made;
    float alpha = 0;
    ASSERT_EQ(panel->GetColorizer(made, alpha), S_OK);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetType(), LColorizer::Solid);
    EXPECT_EQ(made.Get(), Solid(0xFFFF0000).Get());
    // Looks through every registered colorizer, since one made with type -1 would stay there even
    // if the panel's answer looked right.
    const ColorizerRegistry& registry = LColorizer::GetRegistry();
    for (ULONG i = 0; i < registry.GetCount(); ++i)
        EXPECT_GE(registry[i]->GetType(), 0) << Utf8(registry[i]->GetName());
}

TEST_F(ColorizerPanelTest, TheEditorsOpenAsTheSwitchAndFillTypeSayAndCollapseWithTheHeader)
{
    window.SettleIdle();
    const std::u16string editors[] = {u"panelEditColorizer/colorSelector",
                                      u"panelEditColorizer/panelFillType",
                                      u"panelEditColorizer/gradientEditPanel"};
    for (const std::u16string& editor : editors)
        EXPECT_EQ(Height(editor), 0) << "a new panel is switched off";
    // Loading a gradient switches the panel on and chooses the fill type, so all three editors
    // open from this one call.
    ASSERT_EQ(
        panel->SetColorizer(Gradient(LColorizer::LinearGradient, 0xFF000000, 0xFFFFFFFF, 0, 0, 0, 1), 1),
        S_OK);
    window.SettleIdle();
    // Each opens to its rows and the space that parts it from the one below.
    EXPECT_EQ(Height(editors[0]), 94);
    EXPECT_EQ(Height(editors[1]), 24);
    EXPECT_EQ(Height(editors[2]), 150);
    // Solid closes the gradient editor alone; the colour and fill type stay open.
    fillType->SetSelectedIndex(0);
    window.SettleIdle();
    EXPECT_EQ(Height(editors[2]), 0) << "a solid colour has no gradient to edit";
    EXPECT_EQ(Height(editors[0]), 94);
    ASSERT_EQ(panel->SetCollapsed(true), S_OK);
    window.SettleIdle();
    EXPECT_EQ(Height(u"panelHeader"), 0);
    EXPECT_EQ(Height(editors[0]), 0);
    // The switch is still on, and collapsing does not affect this row; it closes when the switch
    // goes off or the panel is hidden.
    EXPECT_EQ(Height(u"panelEditColorizer/panelAlphaMod"), 22) << "the alpha modulation always shows";
    ASSERT_EQ(panel->SetCollapsed(false), S_OK);
    window.SettleIdle();
    EXPECT_EQ(Height(u"panelHeader"), 24);
    EXPECT_EQ(Height(editors[0]), 94);
}

// The alpha modulation reaches the part only through a colorizer that is on, and nothing of a
// hidden panel is read: only then does it offer the field, so that no value typed there is shown
// and then lost.
TEST_F(ColorizerPanelTest, TheAlphaModulationShowsOnlyWhileTheColorizerIsOnAndThePanelNotHidden)
{
    const char16_t* alpha = u"panelEditColorizer/panelAlphaMod";
    const struct
    {
        const char* state;
        std::function<void()> set;
        double height;
    } steps[] = {
        {"a new panel, switched off", [] {}, 0},
        {"a colorizer loaded", [this] { panel->SetColorizer(Solid(0xFFFF0000), 0.5f); }, 22},
        {"collapsed", [this] { panel->SetCollapsed(true); }, 22},
        {"hidden", [this] { panel->Hide(); }, 0},
        {"opened again", [this] { panel->SetCollapsed(false); }, 22},
        {"switched off", [this] { enabled->SetChecked(false); }, 0},
        {"switched on", [this] { enabled->SetChecked(true); }, 22},
    };
    for (const auto& step : steps)
    {
        step.set();
        window.SettleIdle();
        EXPECT_EQ(Height(alpha), step.height) << step.state;
    }
}

TEST(ColorizerPanelSkin, APanelWhoseSkinLacksAChildFailsToInitializeAndStaysInert)
{
    // A window of its own, since the fixture would stop at a panel that lacks a child. The label
    // found here takes a child's place in the mistyped cases.
    EditorPanelWindow window;
    ASSERT_TRUE(window.skin);
    const RCPtr<LControlDescriptor> source = FindTopLevel(*window.skin, u"panelColorizer");
    const RCPtr<LControlDescriptor> label =
        FindDescendant(source, u"panelEditColorizer/panelFillType/labelFillType");
    ASSERT_TRUE(source && label);
    const struct
    {
        const char16_t* path;
        bool mistyped;
    } cases[] = {
        {u"panelHeader/buttonEnabled", false},
        {u"panelHeader", false},
        {u"panelEditColorizer/panelFillType/comboBoxFillType", true},
        {u"panelEditColorizer/colorSelector", true},
        {u"panelEditColorizer/gradientEditPanel/colorSelectorPanelGradientEndColor", false},
        {u"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientEnd/numericUpDownY", false},
        {u"panelEditColorizer/panelAlphaMod/numericUpDownAlphaMod", true},
    };
    for (const auto& c : cases)
    {
        const std::string where = Utf8(WideString(c.path)) + (c.mistyped ? " mistyped" : " missing");
        // Created directly from the damaged copy, so that the test itself calls Initialize and
        // sees its answer.
        const ControlRCPtr made = window.kit.mFactory->CreateControl(
            BrokenCopy(source, c.path, c.mistyped ? label : nullptr), ControlRCPtr(window.top.Get()));
        const RCPtr<LColorizerEditPanel> panel(dynamic_cast<LColorizerEditPanel*>(made.Get()));
        ASSERT_TRUE(panel) << where;
        window.listener->Watch(made, {NID_VALUE_CHANGE});
        EXPECT_EQ(panel->Initialize(), E_FAIL) << where;
        // Known values, so that a failed GetColorizer which cleared or replaced either argument
        // could be told apart from one that left them alone.
        ConstRCPtr<LColorizer> kept = Solid(0xFF010203);
        float alpha = 0.75f;
        EXPECT_EQ(panel->GetColorizer(kept, alpha), E_FAIL) << where;
        EXPECT_EQ(kept.Get(), Solid(0xFF010203).Get()) << where;
        EXPECT_EQ(panel->SetColorizer(kept, 0.5f), E_FAIL) << where;
        EXPECT_EQ(panel->SetCanDisable(false), E_FAIL) << where;
        EXPECT_EQ(panel->SetCollapsed(true), E_FAIL) << where;
        // Where the switch survived the damage it is turned on. A panel that failed to initialise
        // has not registered for its changes, so nothing may be heard.
        if (auto* button = dynamic_cast<LButton*>(FindChildControl(made, u"panelHeader/buttonEnabled").Get()))
            button->SetChecked(true);
        EXPECT_TRUE(window.listener->Take().empty()) << where << ": an inert panel reports nothing";
    }
}
} // namespace
} // namespace QV
