/*
 * Checks the font selection panel and its two static name functions. The fixture builds the panel
 * from the skin and watches it for value changes; its tests load a request with known application
 * and parent fonts, switch buttons or set a size, and compare what the children show and what the
 * panel reads back as one line of text. The listener tells a silent load from a change the user
 * makes. The tests outside the fixture cover the name lists, a process without candidate fonts,
 * the panel's place among its parents and broken layouts.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/FontSelectionPanel.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// Builds a request with all six values given. An empty family, a size of 0, a style of -1 and
// OverflowUnset stand for values left to inheritance, so Font(u"", 0, -1) is a request that sets
// nothing.
RCPtr<LFontDescriptor> Font(const WCHAR* family, float size, LONG style, bool relative = false,
                            LONG xOverflow = LFontDescriptor::OverflowUnset,
                            LONG yOverflow = LFontDescriptor::OverflowUnset)
{
    RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
    font->family = family;
    font->size = size;
    font->style = style;
    font->sizeIsRelative = relative;
    font->xOverflow = xOverflow;
    font->yOverflow = yOverflow;
    return font;
}

std::string Describe(const LFontDescriptor& font)
{
    return Utf8(font.family) + "|" + std::to_string(font.style) + "|" + std::to_string(font.size) + "|" +
           (font.sizeIsRelative ? "relative" : "absolute") + "|" + std::to_string(font.xOverflow) + "|" +
           std::to_string(font.yOverflow);
}

class FontPanelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        panel = window.MakeFromSkin<LFontSelectionPanel>(u"panelFontSelection");
        ASSERT_TRUE(panel);
        window.listener->Watch(ControlRCPtr(panel.Get()), {NID_VALUE_CHANGE});
    }
    template <class T> RCPtr<T> Child(const std::u16string& path)
    {
        return RCPtr<T>(dynamic_cast<T*>(FindChildControl(ControlRCPtr(panel.Get()), path).Get()));
    }
    RCPtr<LButton> Button(const std::u16string& path) { return Child<LButton>(path); }
    RCPtr<LComboBox> Choice(const std::u16string& path) { return Child<LComboBox>(path); }
    std::string Shown(const std::u16string& path) { return Utf8(Choice(path)->GetText()); }
    double SizeShown() { return Child<LNumericUpDown>(u"numericUpDownFontSize")->GetUserValue(); }
    std::string ReadBack(bool* fromParent = nullptr)
    {
        // The font passed in already holds junk values, so a GetFontDescriptor that left them in
        // place would show up in the text as junk|3|3.000000 rather than pass unnoticed.
        RCPtr<LFontDescriptor> font = Font(u"junk", 3, 3);
        bool parent = false;
        EXPECT_EQ(panel->GetFontDescriptor(font, parent), S_OK);
        if (fromParent != nullptr)
            *fromParent = parent;
        return Describe(*font);
    }

    // Declared before panel because members are destroyed in reverse order: the panel reference
    // goes first, while the window and its listener are still there.
    EditorPanelWindow window;
    RCPtr<LFontSelectionPanel> panel;
    // The two fonts differ in family, size and style, so a shown value tells which of them it came
    // from. The parent font leaves both overflows unset, which the overflow test depends on.
    const RCPtr<LFontDescriptor> appFont = Font(u"Arial", 10, 1, false, 0, 1);
    const RCPtr<LFontDescriptor> parentFont = Font(u"Times New Roman", 14, 2);
};

TEST(FontFamilies, TheInstalledCandidatesAreOfferedInCandidateOrderWhateverTheirCase)
{
    const EditorFonts fonts;
    std::vector<WideString> names{u"left over"};
    ASSERT_EQ(LFontSelectionPanel::FillAvailableFontNames(names), S_OK);
    std::vector<std::string> offered;
    for (const WideString& name : names)
        offered.push_back(Utf8(name));
    EXPECT_EQ(offered, (std::vector<std::string>{"Arial", "Nunito", "Times New Roman", "Verdana"}));
    EXPECT_EQ(std::size(LFontSelectionPanel::CandidateFamilies), 241u);
}

TEST(FontFamilies, OverflowNamesComeByAxisAndAnotherAxisAddsNothing)
{
    // The two refused axes leave the kept entry alone; the vertical names are then asked for first
    // and the horizontal ones after, giving 1 + 2 + 3 = 6 texts in call order. Wrap, at index 2,
    // exists for the horizontal axis alone.
    std::vector<WideString> names{u"kept"};
    EXPECT_EQ(LFontSelectionPanel::GetTextOverflowNames(2, names), E_FAIL);
    EXPECT_EQ(LFontSelectionPanel::GetTextOverflowNames(-1, names), E_FAIL);
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(LFontSelectionPanel::GetTextOverflowNames(1, names), S_OK);
    ASSERT_EQ(LFontSelectionPanel::GetTextOverflowNames(0, names), S_OK);
    std::vector<std::string> texts;
    for (const WideString& name : names)
        texts.push_back(Utf8(name));
    EXPECT_EQ(texts, (std::vector<std::string>{"kept", "Clip", "Expand", "Clip", "Expand", "Wrap"}));
}

// The font registry keeps the families it finds first for the whole process, so a program where
// no candidate is installed is a process of its own.
TEST(FontFamiliesAlone, WithNoCandidateInstalledTheFamilyChoiceIsEmptyAndTheOthersAreFilled)
{
    // The threadsafe style starts the test program anew for the statement below instead of
    // continuing in a forked copy, so families registered by earlier tests are not carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<WideString> names;
            const EditorPanelWindow window({u"DejaVu Sans", u"Liberation Mono"});
            const HRESULT filled = LFontSelectionPanel::FillAvailableFontNames(names);
            const RCPtr<LFontSelectionPanel> panel =
                const_cast<EditorPanelWindow&>(window).MakeFromSkin<LFontSelectionPanel>(
                    u"panelFontSelection");
            const auto count = [&](const char16_t* name)
            {
                // A missing panel, box or list gives -1, which differs from the 0 expected of a
                // font list that exists but has no items.
                const RCPtr<LComboBox> box = panel ? panel->GetPart<LComboBox>(name) : nullptr;
                return box && box->GetListBox() ? static_cast<int>(box->GetListBox()->GetItemCount()) : -1;
            };
            const bool right = filled == E_FAIL && names.empty() && count(u"comboBoxFont") == 0 &&
                               count(u"comboBoxStyle") == 16 && count(u"comboBoxXTextOverflow") == 3 &&
                               count(u"comboBoxYTextOverflow") == 2;
            std::fprintf(stderr, "filled %d names %zu font %d style %d\n", static_cast<int>(filled),
                         names.size(), count(u"comboBoxFont"), count(u"comboBoxStyle"));
            std::exit(right ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(FontPanelTest, ARequestLoadsAndReadsBackAsItWas)
{
    // A size of -3 comes back as 0, meaning unset, and the vertical overflow 2 comes back as -1,
    // since the vertical axis has just the codes 0 and 1, while the same 2 is kept on the
    // horizontal axis. A family that is not installed is kept by name.
    const struct
    {
        const char* what;
        RCPtr<LFontDescriptor> font;
        const char* readBack;
    } cases[] = {
        {"nothing set", Font(u"", 0, -1), "|-1|0.000000|absolute|-1|-1"},
        {"all set", Font(u"Verdana", 12.5f, 3, false, 2, 1), "Verdana|3|12.500000|absolute|2|1"},
        {"relative size", Font(u"", 1.5f, -1, true), "|-1|1.500000|relative|-1|-1"},
        {"size below zero", Font(u"Arial", -3, 0), "Arial|0|0.000000|absolute|-1|-1"},
        {"vertical wrap", Font(u"", 0, -1, false, 2, 2), "|-1|0.000000|absolute|2|-1"},
        {"family not installed", Font(u"Comic Sans MS", 0, -1), "Comic Sans MS|-1|0.000000|absolute|-1|-1"},
    };
    // One panel takes the cases in turn, so a value left behind by a fuller request, such as
    // Verdana with all set, would appear in the text of the emptier one after it.
    for (const auto& c : cases)
    {
        ASSERT_EQ(panel->SetFontDescriptor(c.font, appFont, nullptr, false), S_OK) << c.what;
        EXPECT_EQ(ReadBack(), c.readBack) << c.what;
    }
    EXPECT_TRUE(window.listener->Take().empty()) << "loading reports nothing";
}

TEST_F(FontPanelTest, NothingSetShowsTheInheritedValuesWithEveryEditorDisabled)
{
    // A parent font is given but the last argument is false, so the values shown must be those of
    // appFont: style 1 shows as BOLD and the overflows 0 and 1 as Clip and Expand.
    ASSERT_EQ(panel->SetFontDescriptor(Font(u"", 0, -1), appFont, parentFont, false), S_OK);
    for (const char16_t* button :
         {u"buttonOverrideFontName", u"buttonOverrideFontStyle", u"buttonOverrideFontSize",
          u"buttonOverrideXTextOverflow", u"buttonOverrideYTextOverflow"})
        EXPECT_FALSE(Button(button)->IsOn()) << Utf8(WideString(button));
    for (const char16_t* choice :
         {u"comboBoxFont", u"comboBoxStyle", u"comboBoxXTextOverflow", u"comboBoxYTextOverflow"})
        EXPECT_FALSE(Choice(choice)->IsEnabled(false)) << Utf8(WideString(choice));
    EXPECT_FALSE(Child<LNumericUpDown>(u"numericUpDownFontSize")->IsEnabled(false));
    EXPECT_EQ(Shown(u"comboBoxFont"), "Arial");
    EXPECT_EQ(Shown(u"comboBoxStyle"), "BOLD");
    EXPECT_EQ(SizeShown(), 10);
    EXPECT_EQ(Shown(u"comboBoxXTextOverflow"), "Clip");
    EXPECT_EQ(Shown(u"comboBoxYTextOverflow"), "Expand");
    EXPECT_TRUE(Button(u"inheritsFromPanel/buttonFromApp")->IsOn());
    EXPECT_TRUE(Button(u"inheritsFromPanel/buttonFromParent")->IsEnabled(false)) << "a parent font was given";
}

TEST_F(FontPanelTest, TurningAnOverrideOffShowsTheParentsValueOrTheApplicationsByTheFromParentButton)
{
    // Both rounds load the same request, Verdana 20 in style 3, with a different last argument;
    // turning the overrides off must then show 14 from the parent font in the first round and 10
    // from the application font in the second.
    const struct
    {
        bool fromParent;
        const char* family;
        const char* style;
        double size;
    } cases[] = {{true, "Times New Roman", "ITALIC", 14}, {false, "Arial", "BOLD", 10}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(panel->SetFontDescriptor(Font(u"Verdana", 20, 3), appFont, parentFont, c.fromParent), S_OK);
        EXPECT_EQ(Shown(u"comboBoxFont"), "Verdana");
        Button(u"buttonOverrideFontName")->SetChecked(false);
        Button(u"buttonOverrideFontStyle")->SetChecked(false);
        Button(u"buttonOverrideFontSize")->SetChecked(false);
        EXPECT_EQ(Shown(u"comboBoxFont"), c.family) << c.fromParent;
        EXPECT_EQ(Shown(u"comboBoxStyle"), c.style) << c.fromParent;
        EXPECT_EQ(SizeShown(), c.size) << c.fromParent;
        EXPECT_FALSE(Choice(u"comboBoxFont")->IsEnabled(false));
        // Starts as the opposite of the expected answer, so the check after ReadBack can't pass on
        // a value that was not written.
        bool fromParent = !c.fromParent;
        EXPECT_EQ(ReadBack(&fromParent), "|-1|0.000000|absolute|-1|-1");
        EXPECT_EQ(fromParent, c.fromParent);
        EXPECT_FALSE(window.listener->Take().empty()) << "each change the user makes is reported";
    }
}

TEST_F(FontPanelTest, TheRelativeSizeStartsAtZeroAndTurningItOffRestoresTheInheritedSize)
{
    // The numbers follow the steps: 11 is loaded as an absolute size, the relative factor starts
    // at 0, and switching back to absolute shows 14, the size of parentFont, because the request
    // inherits from the parent. The loaded 11 does not come back.
    ASSERT_EQ(panel->SetFontDescriptor(Font(u"", 11, -1), appFont, parentFont, true), S_OK);
    EXPECT_FALSE(Button(u"buttonIsRelative")->IsEnabled(false)) << "an absolute size offers no factor";
    Button(u"buttonOverrideFontSize")->SetChecked(false);
    Button(u"buttonOverrideFontSize")->SetChecked(true);
    ASSERT_TRUE(Button(u"buttonIsRelative")->IsEnabled(false));
    Button(u"buttonIsRelative")->SetChecked(true);
    EXPECT_EQ(SizeShown(), 0);
    EXPECT_EQ(ReadBack(), "|-1|0.000000|relative|-1|-1");
    Button(u"buttonIsRelative")->SetChecked(false);
    EXPECT_EQ(SizeShown(), 14) << "the parent's size";
    window.listener->Take();
    Child<LNumericUpDown>(u"numericUpDownFontSize")->SetUserValue(9.5);
    EXPECT_EQ(window.listener->Take(), std::vector<std::string>{"panelFontSelection NID_VALUE_CHANGE"});
    EXPECT_EQ(ReadBack(), "|-1|9.500000|absolute|-1|-1");
}

TEST_F(FontPanelTest, AnOverflowOverrideTurnedOffShowsTheApplicationsOverflow)
{
    // The loaded overflows 2 and 0 both differ from the application's 0 and 1, so both boxes have
    // to change. The request inherits from the parent, but parentFont sets no overflow, so the
    // application's values must appear.
    ASSERT_EQ(panel->SetFontDescriptor(Font(u"", 0, -1, false, 2, 0), appFont, parentFont, true), S_OK);
    EXPECT_EQ(Shown(u"comboBoxXTextOverflow"), "Wrap");
    Button(u"buttonOverrideXTextOverflow")->SetChecked(false);
    Button(u"buttonOverrideYTextOverflow")->SetChecked(false);
    EXPECT_EQ(Choice(u"comboBoxXTextOverflow")->GetSelectedIndex(), 0);
    EXPECT_EQ(Choice(u"comboBoxYTextOverflow")->GetSelectedIndex(), 1);
    EXPECT_EQ(ReadBack(), "|-1|0.000000|absolute|-1|-1");
}

TEST(FontPanelPlace, TheApplicationFontCaptionsShowOnlyInsideTheApplicationEditor)
{
    EditorPanelWindow window;
    const ControlRCPtr editor =
        window.kit.Create(ControlSpec{.name = u"dialogAppSkinEditor", .className = u"Framework.Panel"},
                          ControlRCPtr(window.top.Get()));
    const ControlRCPtr section =
        window.kit.Create(ControlSpec{.name = u"skinAndFont", .className = u"Framework.Panel"}, editor);
    ASSERT_TRUE(editor && section);
    const struct
    {
        ControlRCPtr parent;
        const char* name;
        const char* style;
        const char* size;
    } cases[] = {{section, "Application Font", "Application Style", "Application Size"},
                 {ControlRCPtr(window.top.Get()), "Font", "Style", "Size"}};
    for (const auto& c : cases)
    {
        const RCPtr<LFontSelectionPanel> panel =
            window.MakeFromSkin<LFontSelectionPanel>(u"panelFontSelection", c.parent);
        ASSERT_TRUE(panel);
        EXPECT_EQ(Utf8(panel->GetChild(u"buttonOverrideFontName")->GetText()), c.name);
        EXPECT_EQ(Utf8(panel->GetChild(u"buttonOverrideFontStyle")->GetText()), c.style);
        EXPECT_EQ(Utf8(panel->GetChild(u"buttonOverrideFontSize")->GetText()), c.size);
    }
}

TEST(FontPanelSkin, APanelWhoseSkinLacksAChildFailsToInitializeAndStaysInert)
{
    EditorPanelWindow window;
    ASSERT_TRUE(window.skin);
    const RCPtr<LControlDescriptor> source = FindTopLevel(*window.skin, u"panelFontSelection");
    // Despite its name this is the descriptor of a combo box; in the mistyped cases it takes the
    // place of a number field or a button, giving a child of the wrong class.
    const RCPtr<LControlDescriptor> label = FindDescendant(source, u"comboBoxStyle");
    ASSERT_TRUE(source && label);
    const struct
    {
        const char16_t* path;
        bool mistyped;
    } cases[] = {{u"buttonOverrideFontName", false}, {u"inheritsFromPanel/buttonFromApp", false},
                 {u"inheritsFromPanel", false},      {u"numericUpDownFontSize", true},
                 {u"comboBoxYTextOverflow", false},  {u"buttonIsRelative", true}};
    for (const auto& c : cases)
    {
        const std::string where = Utf8(WideString(c.path)) + (c.mistyped ? " mistyped" : " missing");
        const ControlRCPtr made = window.kit.mFactory->CreateControl(
            BrokenCopy(source, c.path, c.mistyped ? label : nullptr), ControlRCPtr(window.top.Get()));
        const RCPtr<LFontSelectionPanel> panel(dynamic_cast<LFontSelectionPanel*>(made.Get()));
        ASSERT_TRUE(panel) << where;
        window.listener->Watch(made, {NID_VALUE_CHANGE});
        EXPECT_EQ(panel->Initialize(), E_FAIL) << where;
        EXPECT_EQ(panel->SetFontDescriptor(Font(u"Arial", 10, 0), nullptr, nullptr, false), E_FAIL) << where;
        RCPtr<LFontDescriptor> kept = Font(u"kept", 1, 1);
        bool fromParent = true;
        EXPECT_EQ(panel->GetFontDescriptor(kept, fromParent), E_FAIL) << where;
        EXPECT_EQ(Utf8(kept->family), "kept") << where;
        // A change to a child that does exist would normally be reported; after the failed
        // Initialize it must not be.
        if (auto* button = dynamic_cast<LButton*>(made->GetChild(u"buttonOverrideFontStyle").Get()))
            button->SetChecked(true);
        EXPECT_TRUE(window.listener->Take().empty()) << where << ": an inert panel reports nothing";
    }
}
} // namespace
} // namespace QV
