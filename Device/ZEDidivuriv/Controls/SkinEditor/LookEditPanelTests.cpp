/*
 * Drives a look panel laid out by the editor's skin through its child controls and checks what it
 * shows, sends and hands back. The fixture supplies the panel, a sample description and a look
 * over it without overrides. A test loads a look, changes switches or fields by path, and then
 * reads either the entry that Applied fills or the notifications gathered by window.listener. Take
 * empties that list, so tests that compare notifications call it once after their own set-up.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/LookEditPanel.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/LookEditingTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// A description with a client area 1, 2, -3, -4 inside, one docked part along the top and a red
// label text.
ConstRCPtr<LLookDescriptorBase> SampleDescription()
{
    // Four different offsets, so that two edges mixed up on the way would show in the results. The
    // negative ones lie inside because right and bottom are measured from the far edges.
    DockedPartPlacement client;
    // 15 is the four edge flags together, the same value the panel writes for an edited client
    // area.
    client.edgeFlags = 15;
    client.left = 1;
    client.top = 2;
    client.right = -3;
    client.bottom = -4;
    DockedPartPlacement strip;
    // Docked by its top edge alone, so the height has to be given; 3 is also the height of its
    // part.
    strip.edgeFlags = DockedPartPlacement::EdgeTop;
    strip.hasHeight = true;
    strip.height = 3;
    LookTextPlacement placement;
    // 5 differs from the panel's default of 2, so a text loaded from here can be told from the
    // defaults.
    placement.leftAbsolute = 5;
    placement.rightRelative = 1;
    placement.bottomRelative = 1;
    placement.horizontalAlignment = 0.5f;
    const ConstRCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(
        placement, ColourPart(4, 4, LColor(1, 0, 0, 1)), LFontDescriptor::CreateDefault()));
    return CreateLookDescriptorBase(
        LDockedPart::Create(ColourPart(10, 10, LColor(0, 0, 1, 1)), client),
        InternNonClientList({LDockedPart::Create(ColourPart(6, 3, LColor(0, 1, 0, 1)), strip)}), text);
}

class LookPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel = window.MakeFromSkin<LLookEditPanel>(u"panelLookEditor");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use panel
        // without checking it.
        ASSERT_TRUE(panel) << "the editor's skin lays the panel out";
        // The panel itself is watched, not its children, for the two notifications it sends to its
        // owner.
        window.listener->Watch(panel, {NID_VALUE_CHANGE, NID_COPY_TEXT_DESCRIPTOR_REQ});
        description = SampleDescription();
        ASSERT_TRUE(description);
        look = LLookDescriptor::CreateForLook(description);
    }
    ControlRCPtr Child(const char16_t* path) { return FindChildControl(panel, path); }
    RCPtr<LButton> ButtonAt(const char16_t* path)
    {
        // Null when the path leads to no child or to one that is not a button. The temporary
        // reference from Child lasts until the new one has been taken.
        return RCPtr<LButton>(dynamic_cast<LButton*>(Child(path).Get()));
    }
    // The path has to name an existing child, since the result is dereferenced.
    void SetField(const char16_t* path, double value) { EditorFields::SetValue(*Child(path), value); }
    // Applies to a fresh entry without overrides, so whatever override it carries afterwards was
    // written by the panel.
    RCPtr<LLookDescriptor> Applied()
    {
        const RCPtr<LLookDescriptor> entry = LLookDescriptor::CreateForLook(description);
        EXPECT_EQ(panel->ApplyToLookDescriptor(entry), S_OK);
        return entry;
    }

    static constexpr const char16_t* ClientOverride =
        u"panelClientAreaDefinition/panelHeader/buttonOverrideClientAreaDefinition";
    static constexpr const char16_t* TextOverride =
        u"panelTextDescriptor/panelHeader/buttonOverrideTextDescriptor";
    static constexpr const char16_t* TextEnabled = u"panelTextDescriptor/panelHeader/buttonIsEnabled";
    static constexpr const char16_t* Copy = u"panelTextDescriptor/panelHeader/buttonCopyToAllOtherLooks";
    // Ends in a slash, as TextFields does, because the tests append a field's name; the four paths
    // above are complete.
    static constexpr const char16_t* ClientFields =
        u"panelClientAreaDefinition/panelClientPosition/panelEditPosition/";
    static constexpr const char16_t* TextFields = u"panelTextDescriptor/panelEditTextDescriptor/";

    // Members are destroyed in reverse order, so the descriptors and the panel are released before
    // the window, and the fonts last.
    EditorFonts fonts;
    LookEditingWindow window;
    RCPtr<LLookEditPanel> panel;
    ConstRCPtr<LLookDescriptorBase> description;
    RCPtr<LLookDescriptor> look;
};

TEST_F(LookPanel, InBaseModeALookMadeRightAfterLoadingHasTheSameDescriptionAndNoOverrides)
{
    ASSERT_EQ(panel->LoadLook(look, false, LFontDescriptor::CreateDefault()), S_OK);
    // The look has no overrides; LoadLook itself puts both override switches on in base mode. The
    // text is enabled because the description has one.
    EXPECT_TRUE(ButtonAt(ClientOverride)->IsOn());
    EXPECT_TRUE(ButtonAt(TextOverride)->IsOn());
    EXPECT_TRUE(ButtonAt(TextEnabled)->IsOn());
    RCPtr<LLookDescriptor> made;
    ASSERT_EQ(panel->CreateLookDescriptor(made), S_OK);
    ASSERT_TRUE(made);
    // Compares addresses, not contents: the unedited members must lead back to the registered
    // description instead of a second one like it.
    EXPECT_EQ(made->GetBaseLook().Get(), description.Get());
    EXPECT_FALSE(made->clientPart);
    EXPECT_FALSE(made->nonClientList);
    EXPECT_FALSE(made->textPlacement);
    EXPECT_EQ(panel->ApplyToLookDescriptor(look), E_INVALIDARG) << "base mode has no overrides";
}

TEST_F(LookPanel, InOverrideModeApplyingRightAfterLoadingLeavesNoOverrides)
{
    ASSERT_EQ(panel->LoadLook(look, true, LFontDescriptor::CreateDefault()), S_OK);
    EXPECT_FALSE(ButtonAt(ClientOverride)->IsOn());
    EXPECT_FALSE(ButtonAt(TextOverride)->IsOn());
    // The fields are filled from the inherited client area although its switch is off.
    EXPECT_NEAR(
        FieldValue(Child((std::u16string(ClientFields) + u"numericUpDownClientOffsetBottom").c_str())), -4,
        1e-6)
        << "the description's client area shows";
    // Nothing was edited: both switches are off and the list member was set to null on loading, so
    // no inherited value may turn into an override.
    const RCPtr<LLookDescriptor> applied = Applied();
    EXPECT_FALSE(applied->clientPart);
    EXPECT_FALSE(applied->nonClientList);
    EXPECT_FALSE(applied->textPlacement);
    RCPtr<LLookDescriptor> made;
    EXPECT_EQ(panel->CreateLookDescriptor(made), E_INVALIDARG);
    // The call is refused before it assigns, so made is still null.
    EXPECT_FALSE(made);
    EXPECT_EQ(panel->ApplyToLookDescriptor(nullptr), E_INVALIDARG);
}

TEST_F(LookPanel, ATextSwitchedOffInOverrideModeIsTheEmptyTextAndReloadsWithTheDefaults)
{
    panel->LoadLook(look, true, LFontDescriptor::CreateDefault());
    // The first switch rebuilds the text from the description's values, which loading left
    // enabled; the second then replaces it with the empty text.
    ButtonAt(TextOverride)->SetChecked(true);
    ButtonAt(TextEnabled)->SetChecked(false);
    const RCPtr<LLookDescriptor> applied = Applied();
    // Compared by address, as the panel itself recognises the empty text. Null would instead let
    // the red label of the description through again.
    EXPECT_EQ(applied->textPlacement.Get(), LLookTextDescriptor::GetNone().Get());
    ASSERT_EQ(panel->LoadLook(applied, true, LFontDescriptor::CreateDefault()), S_OK);
    EXPECT_TRUE(ButtonAt(TextOverride)->IsOn());
    EXPECT_FALSE(ButtonAt(TextEnabled)->IsOn());
    // Neither the description's left offset of 5 nor its alignment of 0.5 may come through, since
    // the empty text hides the description's own.
    const struct
    {
        const char16_t* field;
        double value;
    } defaults[] = {{u"relativeAbsolutePanelTextTop/numericUpDownAbsSize", 2},
                    {u"relativeAbsolutePanelTextTop/numericUpDownRelativeSize", 0},
                    {u"relativeAbsolutePanelTextLeft/numericUpDownAbsSize", 2},
                    {u"relativeAbsolutePanelTextLeft/numericUpDownRelativeSize", 0},
                    {u"relativeAbsolutePanelTextBottom/numericUpDownAbsSize", -2},
                    {u"relativeAbsolutePanelTextBottom/numericUpDownRelativeSize", 1},
                    {u"relativeAbsolutePanelTextRight/numericUpDownAbsSize", -2},
                    {u"relativeAbsolutePanelTextRight/numericUpDownRelativeSize", 1},
                    {u"numericUpDownHAlignment", 0},
                    {u"numericUpDownVAlignment", 0}};
    for (const auto& field : defaults)
        EXPECT_NEAR(FieldValue(Child((std::u16string(TextFields) + field.field).c_str())), field.value, 1e-6)
            << Utf8(WideString(field.field));
}

TEST_F(LookPanel, AClientOverrideDocksToAllEdgesWithOffsetsRoundedAwayFromZero)
{
    panel->LoadLook(look, true, LFontDescriptor::CreateDefault());
    // Drops whatever was gathered so far, so the next Take sees only the effect of the switch.
    window.listener->Take();
    ButtonAt(ClientOverride)->SetChecked(true);
    EXPECT_TRUE(window.listener->Take().empty()) << "the switch alone rebuilds nothing";
    // Halves tell the roundings apart: to even would give 2 and -2, and floor(x + 0.5) would give
    // 3 and -2, while 3 and -3 are expected.
    SetField((std::u16string(ClientFields) + u"numericUpDownClientOffsetLeft").c_str(), 2.5);
    SetField((std::u16string(ClientFields) + u"numericUpDownClientOffsetRight").c_str(), -2.5);
    RCPtr<LLookDescriptor> applied = Applied();
    ASSERT_TRUE(applied->clientPart);
    const DockedPartPlacement& placement = applied->clientPart->GetPlacement();
    EXPECT_EQ(placement.edgeFlags, 15);
    EXPECT_EQ(placement.left, 3);
    EXPECT_EQ(placement.right, -3);
    // Not edited here: 2 and -4 come from the description by way of the fields.
    EXPECT_EQ(placement.top, 2);
    EXPECT_EQ(placement.bottom, -4);
    EXPECT_FALSE(placement.hasWidth || placement.hasHeight);
    // The panel still holds the client area built above; it is left out because applying asks the
    // switch.
    ButtonAt(ClientOverride)->SetChecked(false);
    applied = Applied();
    EXPECT_FALSE(applied->clientPart);
}

// The client offsets are whole pixels either way from each edge, as the docked part holds them:
// each field shows its offset as the look holds it, and an edit of one keeps the others.
TEST_F(LookPanel, TheClientOffsetsShowWholePixelsEitherWayFromEachEdgeAsTheLookHoldsThem)
{
    // Left -2 and right 4 reach outside the control, while top 3 and bottom -5 lie inside, so both
    // signs occur at a near and at a far edge.
    DockedPartPlacement outside;
    outside.edgeFlags = 15;
    outside.left = -2;
    outside.top = 3;
    outside.right = 4;
    outside.bottom = -5;
    const RCPtr<LLookDescriptor> entry = LLookDescriptor::CreateForLook(description);
    entry->clientPart = LDockedPart::Create(ColourPart(10, 10, LColor(0, 0, 1, 1)), outside);
    ASSERT_EQ(panel->LoadLook(entry, true, LFontDescriptor::CreateDefault()), S_OK);
    const struct
    {
        const char16_t* field;
        const char* shown;
    } fields[] = {{u"numericUpDownClientOffsetLeft", "-2"},
                  {u"numericUpDownClientOffsetTop", "3"},
                  {u"numericUpDownClientOffsetRight", "4"},
                  {u"numericUpDownClientOffsetBottom", "-5"}};
    for (const auto& field : fields)
    {
        const ControlRCPtr control = Child((std::u16string(ClientFields) + field.field).c_str());
        // Reads the text box instead of the value, so decimals that should not be displayed fail
        // too: "-2.0" is not "-2".
        auto* shown = dynamic_cast<LNumericUpDown*>(control.Get());
        ASSERT_TRUE(shown && shown->GetTextBox());
        EXPECT_EQ(Utf8(shown->GetTextBox()->GetText()), field.shown) << Utf8(WideString(field.field));
    }
    // One edit rebuilds the area from all four fields, so a field that had cut its value, say -2
    // to 0, would spoil an edge nobody touched.
    SetField((std::u16string(ClientFields) + u"numericUpDownClientOffsetTop").c_str(), 6);
    const RCPtr<LLookDescriptor> applied = Applied();
    ASSERT_TRUE(applied->clientPart);
    const DockedPartPlacement& placement = applied->clientPart->GetPlacement();
    EXPECT_EQ(placement.left, -2);
    EXPECT_EQ(placement.top, 6);
    EXPECT_EQ(placement.right, 4);
    EXPECT_EQ(placement.bottom, -5);
}

TEST_F(LookPanel, TheCopyButtonShowsOnlyWithTheTextOverriddenAndEnabled)
{
    panel->LoadLook(look, true, LFontDescriptor::CreateDefault());
    // Each case sets both switches, so its outcome does not depend on the case before. In {false,
    // true} the enabled button is on but hidden, and the copy button must stay hidden with it.
    const struct
    {
        bool overridden;
        bool enabled;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases)
    {
        ButtonAt(TextOverride)->SetChecked(c.overridden);
        ButtonAt(TextEnabled)->SetChecked(c.enabled);
        EXPECT_EQ(ButtonAt(Copy)->IsShown(false), c.overridden && c.enabled) << c.overridden << c.enabled;
        EXPECT_EQ(ButtonAt(TextEnabled)->IsShown(false), c.overridden);
    }
}

TEST_F(LookPanel, ALayoutWithoutItsChildrenLeavesThePanelInert)
{
    // Made without the skin's layout, so the search for children fails and the panel is never
    // ready, yet the object itself exists and can be called.
    const RCPtr<LLookEditPanel> bare = window.Make<LLookEditPanel>(
        ControlSpec{.name = u"bare", .className = u"Framework.ControlEditorDialog.LookEditorPanel"});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->LoadLook(look, true, LFontDescriptor::CreateDefault()), E_FAIL);
    // LoadLook was refused, so the panel is still in base mode. E_FAIL and not E_INVALIDARG shows
    // that readiness is tested before the mode.
    EXPECT_EQ(bare->ApplyToLookDescriptor(look), E_FAIL);
    RCPtr<LLookDescriptor> made;
    EXPECT_EQ(bare->CreateLookDescriptor(made), E_FAIL);
    EXPECT_FALSE(made);
}

TEST_F(LookPanel, AnEditedTextBuildsAColourPartAndReportsOnce)
{
    panel->LoadLook(look, true, LFontDescriptor::CreateDefault());
    // Switching the override on keeps the description's values in the fields, which is where the
    // left offset of 5 checked below comes from.
    ButtonAt(TextOverride)->SetChecked(true);
    ButtonAt(TextEnabled)->SetChecked(true);
    window.listener->Take();
    // One changed field must give exactly one notification, although the whole text is rebuilt.
    SetField((std::u16string(TextFields) + u"numericUpDownHAlignment").c_str(), 0.25);
    EXPECT_EQ(window.listener->Take(), (std::vector<std::string>{"panelLookEditor NID_VALUE_CHANGE"}));
    const RCPtr<LLookDescriptor> applied = Applied();
    ASSERT_TRUE(applied->textPlacement);
    EXPECT_NEAR(applied->textPlacement->GetPlacement().horizontalAlignment, 0.25, 1e-6);
    EXPECT_EQ(applied->textPlacement->GetPlacement().leftAbsolute, 5);
    const ConstRCPtr<LVisualPartDescriptor>& part = applied->textPlacement->GetForegroundPart();
    ASSERT_TRUE(part && part->GetColorizer());
    EXPECT_EQ(part->GetWidth(), 4);
    // The red went from the description into the colour selector and from there into the newly
    // built part.
    EXPECT_EQ(part->GetColorizer()->GetColor().red, 1.0f);
    ButtonAt(Copy)->PerformClick();
    // Idle work is allowed to finish before the notifications are taken, so that the click has had
    // its effect.
    window.SettleIdle();
    EXPECT_EQ(window.listener->Take(),
              (std::vector<std::string>{"panelLookEditor NID_COPY_TEXT_DESCRIPTOR_REQ"}));
}
} // namespace
} // namespace QV
