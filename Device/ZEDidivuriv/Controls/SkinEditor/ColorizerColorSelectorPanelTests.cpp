/*
 * Runs the colour selector panel built from the editor's skin and checks that its name box, hex
 * text and up-downs keep showing one colour. The fixture makes a panel in a test window, finds its
 * children by path and only then starts to record change notifications. A test drives one view, or
 * SetColor, then reads the result back through GetColor, the hex text and the chosen name, and
 * takes the recorded notifications to see what went out. Other tests cover the table of names, the
 * list the panels share and panels built from a damaged layout.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/ColorizerColorSelectorPanel.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// Colours are written as 0xAARRGGBB throughout, so 0x80FF0000 is red with alpha 128.
LColor PackedColor(ULONG packed)
{
    LColor color;
    color.FromPacked(packed);
    return color;
}

// Eight upper-case digits with leading zeros, the form the hex box itself shows, so a result can
// be compared with the box and a failure prints readably.
std::string Hex(ULONG packed)
{
    return Utf8(WideString::Format(u"%08X", static_cast<unsigned int>(packed)));
}

// Position of the first exact match in the table, -1 when the name is absent. The drop-down lists
// the names in table order, so the result also serves as its item index.
LONG IndexOfNamed(const char16_t* name)
{
    for (LONG i = 0; i < LONG(std::size(LColorizerColorSelectorPanel::NamedColors)); ++i)
        if (std::u16string(LColorizerColorSelectorPanel::NamedColors[i].name) == name)
            return i;
    return -1;
}

class ColorSelectorTest : public testing::Test
{
protected:
    // Each child is checked here, so a layout that has changed stops the test before a null is
    // used. The listener starts last: what the panel does while it is being set up is not
    // recorded.
    void SetUp() override
    {
        panel = window.MakeFromSkin<LColorizerColorSelectorPanel>(u"panelColorSelector");
        ASSERT_TRUE(panel);
        names = panel->GetPart<LCheckedComboBox>(u"comboBoxColor");
        hex = RCPtr<LTextBox>(
            dynamic_cast<LTextBox*>(FindChildControl(ControlRCPtr(panel.Get()), u"hexPanel/textBox").Get()));
        for (const char16_t* channel : {u"R", u"G", u"B", u"A"})
            channels.emplace_back(dynamic_cast<LNumericUpDown*>(
                FindChildControl(ControlRCPtr(panel.Get()),
                                 std::u16string(u"rgbPanel/numericUpDown") + channel)
                    .Get()));
        ASSERT_TRUE(names && hex && channels[3]);
        window.listener->Watch(ControlRCPtr(panel.Get()), {NID_VALUE_CHANGE});
    }

    ULONG Current() const
    {
        LColor color;
        EXPECT_EQ(panel->GetColor(color), S_OK);
        return color.ToPacked();
    }
    // The name shown in the drop-down, or "-" when nothing is selected, so that the tables of
    // cases can hold both outcomes as text.
    std::string Chosen() const
    {
        const LONG index = names->GetSelectedIndex();
        return index < 0 ? "-" : Utf8(names->GetItemValue(index)->ToString());
    }
    // The user picks a named colour.
    void Pick(const char16_t* name) { names->SetSelectedIndex(IndexOfNamed(name)); }
    // The user types a hex text and leaves the box.
    void Type(const char16_t* text)
    {
        // Setting the text is not enough: the box is read when it is validated, as happens when
        // the user leaves it.
        hex->SetText(text);
        hex->Validate();
    }

    EditorPanelWindow window;
    RCPtr<LColorizerColorSelectorPanel> panel;
    RCPtr<LCheckedComboBox> names;
    RCPtr<LTextBox> hex;
    std::vector<RCPtr<LNumericUpDown>> channels;
};

TEST(NamedColors, AreTheTableInOrdinalOrderWithTheSkinsOwnDarkSeaGreenAndATransparentWhite)
{
    const auto& table = LColorizerColorSelectorPanel::NamedColors;
    ASSERT_EQ(std::size(table), 141u);
    // Strictly less, so a name entered twice fails as well as one out of order. The comparison is
    // by character code, not by the rules of a language.
    for (size_t i = 1; i < std::size(table); ++i)
        EXPECT_LT(std::u16string(table[i - 1].name), std::u16string(table[i].name)) << i;
    const struct
    {
        const char16_t* name;
        ULONG packed;
    } samples[] = {{u"AliceBlue", 0xFFF0F8FF},
                   {u"DarkSeaGreen", 0xFF8FBC8B},
                   {u"Transparent", 0x00FFFFFF},
                   {u"RosyBrown", 0xFFBC8F8F},
                   {u"YellowGreen", 0xFF9ACD32},
                   {u"Aqua", 0xFF00FFFF},
                   {u"Cyan", 0xFF00FFFF},
                   {u"Fuchsia", 0xFFFF00FF},
                   {u"Magenta", 0xFFFF00FF},
                   {u"LightGoldenrodYellow", 0xFFFAFAD2},
                   {u"MediumSpringGreen", 0xFF00FA9A}};
    for (const auto& sample : samples)
    {
        const LONG index = IndexOfNamed(sample.name);
        ASSERT_GE(index, 0) << Utf8(WideString(sample.name));
        EXPECT_EQ(Hex(table[index].packed), Hex(sample.packed)) << Utf8(WideString(sample.name));
    }
    // An alpha other than FF is allowed for one name only; all others must be opaque.
    for (const auto& named : table)
    {
        if (std::u16string(named.name) != u"Transparent")
        {
            EXPECT_EQ(named.packed >> 24, 0xFFu) << Utf8(WideString(named.name));
        }
    }
}

TEST_F(ColorSelectorTest, ANewPanelShowsOpaqueBlackAndOffersEveryNamedColourWithItsSwatch)
{
    EXPECT_EQ(Hex(Current()), "FF000000");
    EXPECT_EQ(Utf8(hex->GetText()), "FF000000");
    EXPECT_EQ(Chosen(), "Black");
    ASSERT_EQ(names->GetCheckedList()->GetItemCount(), 141u);
    EXPECT_EQ(LColorizerColorSelectorPanel::NamedColorList()->GetCount(), 141u);
    for (ULONG i = 0; i < 141; ++i)
    {
        EXPECT_EQ(Utf8(names->GetItemValue(LONG(i))->ToString()),
                  Utf8(WideString(LColorizerColorSelectorPanel::NamedColors[i].name)));
        // The pixel is taken one step in from the corner, and must match the table in alpha as
        // well as in colour.
        const ConstRCPtr<IPartBitmap> swatch = names->GetCheckedList()->GetItemIcon(i);
        ASSERT_TRUE(swatch) << i;
        EXPECT_EQ(swatch->GetPixel(1, 1).ToPacked(), LColorizerColorSelectorPanel::NamedColors[i].packed)
            << i;
    }
}

TEST_F(ColorSelectorTest, EveryByteOfEveryChannelComesBackAsSet)
{
    for (int channel = 0; channel < 4; ++channel)
        for (ULONG byte = 0; byte < 256; ++byte)
        {
            // Clears one byte of a base colour and puts the tested value there: channel 1 with
            // byte 0xAB masks out 0x0000FF00 and gives 0x4030AB10. The four base bytes differ, so
            // two channels exchanged by mistake would show.
            const ULONG packed = (0x40302010u & ~(0xFFu << (channel * 8))) | byte << (channel * 8);
            ASSERT_EQ(panel->SetColor(PackedColor(packed)), S_OK);
            ASSERT_EQ(Hex(Current()), Hex(packed));
            ASSERT_EQ(Utf8(hex->GetText()), Hex(packed));
        }
    // Taken once after all 1024 calls, so a single notification from any of them fails the test.
    EXPECT_TRUE(window.listener->Take().empty()) << "SetColor sends nothing";
}

TEST_F(ColorSelectorTest, AColourOfTwoNamesShowsTheFirstAndOneOfNoNameClearsTheChoice)
{
    // Aqua and Cyan share 0xFF00FFFF, and Aqua comes first in the table, as Fuchsia does before
    // Magenta. The match is on all four bytes: 0xFF8FBC8F misses DarkSeaGreen by its last byte,
    // and 0x80FF0000 misses Red by its alpha.
    const struct
    {
        ULONG packed;
        const char* chosen;
    } cases[] = {{0xFF00FFFF, "Aqua"}, {0xFFFF00FF, "Fuchsia"},     {0xFF8FBC8B, "DarkSeaGreen"},
                 {0xFF8FBC8F, "-"},    {0x00FFFFFF, "Transparent"}, {0x80FF0000, "-"},
                 {0xFFFFFFFF, "White"}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(panel->SetColor(PackedColor(c.packed)), S_OK);
        EXPECT_EQ(Chosen(), c.chosen) << Hex(c.packed);
        if (std::string(c.chosen) == "-")
        {
            EXPECT_EQ(Utf8(names->GetText()), "") << Hex(c.packed);
        }
    }
}

TEST_F(ColorSelectorTest, AValidatedHexTextIsParsedShownInFullAndReported)
{
    // Five digits and an empty text both end as 00000000, which the box then shows in full. No row
    // is refused: each one changes the panel and is reported.
    const struct
    {
        const char16_t* typed;
        ULONG packed;
        const char* chosen;
    } cases[] = {
        {u"FF8FBC8B", 0xFF8FBC8B, "DarkSeaGreen"},
        {u"FF8FBC8F", 0xFF8FBC8F, "-"},
        // Six digits set the colour and leave alpha 0, two digits set only alpha.
        {u"80FF00", 0x0080FF00, "-"},
        {u"80", 0x80000000, "-"},
        {u"12345", 0x00000000, "-"},
        {u"", 0x00000000, "-"},
    };
    for (const auto& c : cases)
    {
        Type(c.typed);
        EXPECT_EQ(Hex(Current()), Hex(c.packed)) << Utf8(WideString(c.typed));
        EXPECT_EQ(Utf8(hex->GetText()), Hex(c.packed)) << Utf8(WideString(c.typed));
        EXPECT_EQ(Chosen(), c.chosen) << Utf8(WideString(c.typed));
        // Exactly one entry for each text: bringing the up-downs and the name into step with it
        // must not report the change again.
        EXPECT_EQ(window.listener->Take(), std::vector<std::string>{"panelColorSelector NID_VALUE_CHANGE"});
    }
}

TEST_F(ColorSelectorTest, APickedNameTakesTheAlphaUpDownsAlphaUnlessItIsZero)
{
    // A pick keeps the alpha already set: Transparent, 00FFFFFF, picked at alpha 255 becomes
    // FFFFFFFF and so shows as White. At alpha 0 the name's own alpha is used instead, so Red
    // comes out as FFFF0000 rather than invisible.
    const struct
    {
        double alpha;
        const char16_t* picked;
        ULONG packed;
        const char* chosen;
    } cases[] = {
        {255, u"Transparent", 0xFFFFFFFF, "White"},
        {0, u"Transparent", 0x00FFFFFF, "Transparent"},
        {128, u"Transparent", 0x80FFFFFF, "-"},
        {128, u"Red", 0x80FF0000, "-"},
        {0, u"Red", 0xFFFF0000, "Red"},
    };
    for (const auto& c : cases)
    {
        // A colour of no name with that alpha, so that the pick is a change.
        panel->SetColor(PackedColor(static_cast<ULONG>(c.alpha) << 24 | 0x123456));
        ASSERT_EQ(Chosen(), "-");
        Pick(c.picked);
        EXPECT_EQ(Hex(Current()), Hex(c.packed)) << Utf8(WideString(c.picked)) << " at " << c.alpha;
        EXPECT_EQ(Chosen(), c.chosen) << Utf8(WideString(c.picked)) << " at " << c.alpha;
        EXPECT_EQ(window.listener->Take(), std::vector<std::string>{"panelColorSelector NID_VALUE_CHANGE"});
    }
}

TEST_F(ColorSelectorTest, AnUpDownsFractionIsCutOffNotRounded)
{
    // With one decimal place the up-down can hold 12.7. The byte is 12, 0C in hexadecimal;
    // rounding would have given 0D.
    channels[0]->SetDecimalPlaces(1);
    channels[0]->SetUserValue(12.7);
    EXPECT_EQ(Hex(Current()), "FF0C0000");
    EXPECT_EQ(Utf8(hex->GetText()), "FF0C0000");
}

TEST_F(ColorSelectorTest, TheHexTextTakesOnlyEightUpperCaseDigits)
{
    hex->SetText(u"");
    // The lower-case a, x and f are dropped, leaving 0, A, 9, F, 1, 2, 3 and 4. That fills the
    // eight places, so 5, 6, 7 and 8 are dropped too.
    for (const char16_t typed : std::u16string(u"0aAx9fF12345678"))
        hex->OnKeyPress(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromCharacter(typed, 0), 0)));
    EXPECT_EQ(Utf8(hex->GetText()), "0A9F1234");
}

TEST_F(ColorSelectorTest, TheLastPanelToGoEmptiesTheSharedListAndTheNextFillsItAgain)
{
    {
        RCPtr<LColorizerColorSelectorPanel> second =
            window.MakeFromSkin<LColorizerColorSelectorPanel>(u"panelColorSelector");
        ASSERT_TRUE(second);
        EXPECT_EQ(LColorizerColorSelectorPanel::NamedColorList()->GetCount(), 141u);
        // Closed and then released at the end of the block, so that only the fixture's panel still
        // holds the list.
        second->Close();
    }
    EXPECT_EQ(LColorizerColorSelectorPanel::NamedColorList()->GetCount(), 141u) << "one panel is left";
    // The fixture's references to the children are dropped along with the one to the panel, so
    // that nothing here keeps it alive. The shared list is emptied when the panel itself goes, not
    // when it is closed.
    panel->Close();
    names = nullptr;
    hex = nullptr;
    channels.clear();
    panel = nullptr;
    EXPECT_EQ(LColorizerColorSelectorPanel::NamedColorList()->GetCount(), 0u);
    const RCPtr<LColorizerColorSelectorPanel> third =
        window.MakeFromSkin<LColorizerColorSelectorPanel>(u"panelColorSelector");
    ASSERT_TRUE(third);
    EXPECT_EQ(LColorizerColorSelectorPanel::NamedColorList()->GetCount(), 141u);
    LColor color;
    EXPECT_EQ(third->GetColor(color), S_OK);
}
TEST(ColorSelectorSkin, APanelWhoseSkinLacksAChildFailsToInitializeAndStaysInert)
{
    // The window is made here because the fixture insists on a complete panel. The label serves as
    // the control of another class that is put in a child's place.
    EditorPanelWindow window;
    ASSERT_TRUE(window.skin);
    const RCPtr<LControlDescriptor> source = FindTopLevel(*window.skin, u"panelColorSelector");
    const RCPtr<LControlDescriptor> label = FindDescendant(source, u"hexPanel/labelHex");
    ASSERT_TRUE(source && label);
    const struct
    {
        const char16_t* path;
        bool mistyped;
    } cases[] = {{u"comboBoxColor", false},           {u"comboBoxColor", true},
                 {u"hexPanel/textBox", true},         {u"hexPanel", false},
                 {u"rgbPanel/numericUpDownA", false}, {u"rgbPanel/numericUpDownG", true}};
    for (const auto& c : cases)
    {
        // Each case damages a single child. With a null replacement the child is left out,
        // otherwise the label takes its position.
        const std::string where = Utf8(WideString(c.path)) + (c.mistyped ? " mistyped" : " missing");
        const ControlRCPtr made = window.kit.mFactory->CreateControl(
            BrokenCopy(source, c.path, c.mistyped ? label : nullptr), ControlRCPtr(window.top.Get()));
        const RCPtr<LColorizerColorSelectorPanel> panel(
            dynamic_cast<LColorizerColorSelectorPanel*>(made.Get()));
        ASSERT_TRUE(panel) << where;
        window.listener->Watch(made, {NID_VALUE_CHANGE});
        EXPECT_EQ(panel->Initialize(), E_FAIL) << where;
        // An arbitrary colour, compared again after the failed GetColor to show that the caller's
        // value was left alone.
        LColor color(0.25f, 0.5f, 0.75f, 1);
        EXPECT_EQ(panel->GetColor(color), E_FAIL) << where;
        EXPECT_EQ(color, LColor(0.25f, 0.5f, 0.75f, 1)) << where;
        EXPECT_EQ(panel->SetColor(color), E_FAIL) << where;
        // The red up-down is intact in these cases, so this raises a change on a child that
        // exists; the panel must still pass nothing on.
        if (const ControlRCPtr red = FindChildControl(made, u"rgbPanel/numericUpDownR"))
            red->OnValueChange(0.5);
        EXPECT_TRUE(window.listener->Take().empty()) << where << ": an inert panel reports nothing";
    }
}
} // namespace
} // namespace QV
