/*
 * Drives real LSizeOrPositionPanel objects, built from the skin, through load and read-back, and
 * checks what their choice, fields and buttons show in between. Each test makes its panel with
 * Make, loads a record with one of the setters, may then change a child as a user would, and
 * compares the record read back. The listener in the fixture's window is the shared witness: it
 * logs NID_VALUE_CHANGE from the watched panels, so a test can show that a load stays silent and
 * that one change gives one report. The last two tests cover refusals, first by panel kind and
 * then by incomplete skins.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/SizeOrPositionPanel.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// The defaults stand for a record with no name and no offsets, so a test spells out only what it
// is about. The order after the name is absolute, relative, anchor, and the last two are floats.
LayoutReference Record(LONG kind, const WideString& name = WideString(), double absolute = 0,
                       float relative = 0, float anchor = 0)
{
    LayoutReference record;
    record.referenceKind = kind;
    record.referenceName = name;
    record.absOffset = absolute;
    record.relOffset = relative;
    record.anchor = anchor;
    return record;
}

class SizeOrPositionPanelTest : public testing::Test
{
protected:
    // Watching starts only once the panel exists, so nothing sent while it was being built reaches
    // the log. A failed build is recorded but does not stop the test here, because a fatal
    // assertion cannot be used in a function that returns a value; the callers therefore assert
    // the result themselves before they use it.
    RCPtr<LSizeOrPositionPanel> Make(const WideString& name)
    {
        const RCPtr<LSizeOrPositionPanel> panel = window.MakeFromSkin<LSizeOrPositionPanel>(name);
        EXPECT_TRUE(panel) << Utf8(name);
        if (panel)
            window.listener->Watch(ControlRCPtr(panel.Get()), {NID_VALUE_CHANGE});
        return panel;
    }
    static RCPtr<LComboBox> Choice(LSizeOrPositionPanel& panel, const WCHAR* name)
    {
        return panel.GetPart<LComboBox>(name);
    }
    // The radio buttons sit one level down, in sizeToSibTypePanel, hence the path. A child that is
    // absent or of another class comes back as a null pointer, and the tests use the result
    // without checking it.
    static RCPtr<LButton> SiblingType(LSizeOrPositionPanel& panel, const WCHAR* name)
    {
        return RCPtr<LButton>(dynamic_cast<LButton*>(
            FindChildControl(ControlRCPtr(&panel), std::u16string(u"sizeToSibTypePanel/") + name).Get()));
    }
    // The height is how the tests see whether the sibling types are open: 22 when shown and 0 when
    // closed.
    static double SiblingTypeHeight(LSizeOrPositionPanel& panel)
    {
        return panel.GetChild(u"sizeToSibTypePanel")->GetRect().height;
    }

    // The framework builds a new fixture for each test, so the window, its skin and its listener
    // log are not shared between tests.
    EditorPanelWindow window;
};

// One load and its expected outcome. The fields up to topLevel go into SetPosition, and the rest
// are compared with the choice, the docked button and GetPosition.
struct PositionCase
{
    const char* what;
    LayoutReference loaded;
    bool docked;
    bool topLevel;
    // What the choice shows and what reads back.
    const char16_t* shown;
    LONG kind;
    const char16_t* name;
    bool dockedBack;
    bool dockedEnabled;
};

TEST_F(SizeOrPositionPanelTest, PositionsLoadAndReadBackAsTheReferenceChoiceShowsThem)
{
    const RCPtr<LSizeOrPositionPanel> panel = Make(u"panelPosition");
    ASSERT_TRUE(panel);
    // Sibling names on offer are a and b, so zz matches no item and falls back to the first,
    // PARENT. The client record carries the name b but reads back with an empty one, since only a
    // named reference keeps a name. At top level the first items are other words for the same
    // kinds, a nameless PositionNamed becomes MOUSE_POSITION, and docking is off whatever was
    // loaded.
    const PositionCase cases[] = {
        {"unknown sibling", Record(PositionNamed, u"zz"), true, false, u"PARENT", PositionParent, u"", true,
         true},
        {"named sibling", Record(PositionNamed, u"b"), false, false, u"b", PositionNamed, u"b", false, true},
        {"client", Record(PositionClient, u"b"), true, false, u"CLIENT", PositionClient, u"", true, true},
        {"top level mouse", Record(PositionNamed), true, true, u"MOUSE_POSITION", PositionNamed,
         u"MOUSE_POSITION", false, false},
        {"top level screen", Record(PositionParent), true, true, u"SCREEN", PositionParent, u"", false,
         false},
        {"child after top level", Record(PositionParent), true, false, u"PARENT", PositionParent, u"", true,
         true},
    };
    // The cases share one panel and their order counts: the last one follows two top-level loads,
    // so it proves that an ordinary load brings back the PARENT wording and enables the docked
    // button again.
    for (const PositionCase& c : cases)
    {
        ASSERT_EQ(panel->SetPosition(c.loaded, c.docked, {u"a", u"b"}, c.topLevel), S_OK) << c.what;
        EXPECT_EQ(Utf8(Choice(*panel, u"comboBoxPositionToControl")->GetText()), Utf8(WideString(c.shown)))
            << c.what;
        // Both outputs start with values that cannot be the answer, -7 and junk for the record and
        // the opposite of the expected docked state. A getter that answered S_OK without writing
        // them would fail here.
        LayoutReference back = Record(-7, u"junk");
        bool docked = !c.dockedBack;
        ASSERT_EQ(panel->GetPosition(back, docked), S_OK) << c.what;
        EXPECT_EQ(back.referenceKind, c.kind) << c.what;
        EXPECT_EQ(Utf8(back.referenceName), Utf8(WideString(c.name))) << c.what;
        EXPECT_EQ(docked, c.dockedBack) << c.what;
        EXPECT_EQ(panel->GetPart<LButton>(u"buttonIsDocked")->IsEnabled(false), c.dockedEnabled) << c.what;
    }
    EXPECT_TRUE(window.listener->Take().empty()) << "loading reports nothing";
}

TEST_F(SizeOrPositionPanelTest, TheAbsoluteOffsetReadsBackRoundedHalvesAwayFromZeroTheOthersAsTheyAre)
{
    const RCPtr<LSizeOrPositionPanel> panel = Make(u"panelPosition");
    ASSERT_TRUE(panel);
    const struct
    {
        double absolute;
        // The pairs separate this rounding from its neighbours: 12.5 to 13 rules out cutting off
        // the fraction, and -12.5 to -13 and -0.5 to -1 rule out rounding halves upward, which
        // would give -12 and 0.
        double rounded;
    } cases[] = {{12.5, 13}, {-12.5, -13}, {12.4, 12}, {-0.5, -1}, {9999, 9999}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(
            panel->SetPosition(Record(PositionParent, u"", c.absolute, 0.3125f, 0.75f), false, {}, false),
            S_OK);
        LayoutReference back;
        bool docked = true;
        ASSERT_EQ(panel->GetPosition(back, docked), S_OK);
        EXPECT_EQ(back.absOffset, c.rounded) << c.absolute;
        // 0.3125 is 5/16 and 0.75 is 3/4, both exact in binary, so exact equality is fair for
        // these floats. A value such as 0.1 could fail here after a trip through another precision
        // without the panel being at fault.
        EXPECT_EQ(back.relOffset, 0.3125f);
        EXPECT_EQ(back.anchor, 0.75f);
    }
}

// The absolute offset is read back in whole pixels, and the field shows it so: no decimal that
// would not be kept.
TEST_F(SizeOrPositionPanelTest, TheAbsoluteOffsetShowsTheWholePixelsItIsReadBackAs)
{
    const RCPtr<LSizeOrPositionPanel> panel = Make(u"panelPosition");
    ASSERT_TRUE(panel);
    // A bare pointer is kept and the counted one ends with this statement, so field is good only
    // as long as the panel keeps that child.
    const auto* field =
        dynamic_cast<LNumericUpDown*>(FindChildControl(panel, u"relativeAbsolutePanel/numericUpDownAbsSize").Get());
    ASSERT_TRUE(field && field->GetTextBox());
    const struct
    {
        double absolute;
        // The -0.4 case guards the sign: it rounds to zero and must show as 0, not as -0.
        const char* shown;
    } cases[] = {{7, "7"}, {12.5, "13"}, {-12.5, "-13"}, {-0.4, "0"}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(panel->SetPosition(Record(PositionParent, u"", c.absolute), false, {}, false), S_OK);
        EXPECT_EQ(Utf8(field->GetTextBox()->GetText()), c.shown) << c.absolute;
        LayoutReference back;
        bool docked = false;
        ASSERT_EQ(panel->GetPosition(back, docked), S_OK);
        // Comparing numbers lets a negative zero equal zero, so the sign of the -0.4 case is
        // caught only by the text comparison above.
        EXPECT_EQ(back.absOffset, WideString(field->GetTextBox()->GetText()).ToDouble()) << c.absolute;
    }
}

TEST_F(SizeOrPositionPanelTest, ASizeToANamedSiblingOpensTheSiblingTypesAndSelfClosesThem)
{
    const RCPtr<LSizeOrPositionPanel> panel = Make(u"panelSizeToControl");
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->SetSize(Record(SizeNamedWidth, u"b"), {u"a", u"b"}, false), S_OK);
    // The height of the sibling types is read only after idle work has run, here and again after
    // the selection below.
    window.SettleIdle();
    const RCPtr<LComboBox> choice = Choice(*panel, u"comboBoxSizeToControl");
    EXPECT_EQ(Utf8(choice->GetText()), "b");
    // Three fixed items come before the siblings, with SELF at index 2, so a is at 3 and b at 3 +
    // 1 = 4. Adding a fixed item to the panel moves both this number and the index selected below.
    EXPECT_EQ(choice->GetSelectedIndex(), 4);
    EXPECT_TRUE(SiblingType(*panel, u"toSibWidth")->IsOn());
    EXPECT_FALSE(SiblingType(*panel, u"toSibLayout")->IsOn());
    EXPECT_EQ(SiblingTypeHeight(*panel), 22);
    LayoutReference back;
    ASSERT_EQ(panel->GetSize(back), S_OK);
    EXPECT_EQ(back.referenceKind, SizeNamedWidth);
    EXPECT_EQ(Utf8(back.referenceName), "b");
    EXPECT_TRUE(window.listener->Take().empty()) << "loading reports nothing";

    // Outside a load, a selection made by code counts as a change by the user. It must give
    // exactly one report, even though it also closes the sibling types.
    choice->SetSelectedIndex(2);
    window.SettleIdle();
    EXPECT_EQ(window.listener->Take(), std::vector<std::string>{"panelSizeToControl NID_VALUE_CHANGE"});
    EXPECT_EQ(SiblingTypeHeight(*panel), 0);
    ASSERT_EQ(panel->GetSize(back), S_OK);
    EXPECT_EQ(back.referenceKind, SizeSelf);
    EXPECT_EQ(Utf8(back.referenceName), "");
}

TEST_F(SizeOrPositionPanelTest, SizesOfEveryKindReadBackAsLoaded)
{
    const RCPtr<LSizeOrPositionPanel> panel = Make(u"panelSizeToControl");
    ASSERT_TRUE(panel);
    const struct
    {
        LONG kind;
        const char16_t* name;
        bool topLevel;
        LONG kindBack;
        const char* nameBack;
        const char* shown;
    } cases[] = {
        {SizeParent, u"", false, SizeParent, "", "PARENT"},
        {SizeClient, u"", false, SizeClient, "", "CLIENT"},
        {SizeSelf, u"", false, SizeSelf, "", "SELF"},
        {SizeNamed, u"a", false, SizeNamed, "a", "a"},
        {SizeNamedHeight, u"a", false, SizeNamedHeight, "a", "a"},
        {SizeNamedWidth, u"b", false, SizeNamedWidth, "b", "b"},
        {SizeNamedHeight, u"nobody", false, SizeParent, "", "PARENT"},
        {SizeClient, u"", true, SizeClient, "", "ACTIVE_WINDOW"},
        {SizeParent, u"", true, SizeParent, "", "SCREEN"},
    };
    for (const auto& c : cases)
    {
        // The offsets are the same in every row, so the row that falls back to PARENT also proves
        // that losing the reference does not lose the offsets.
        ASSERT_EQ(panel->SetSize(Record(c.kind, c.name, 40, 0.5f), {u"a", u"b"}, c.topLevel), S_OK);
        EXPECT_EQ(Utf8(Choice(*panel, u"comboBoxSizeToControl")->GetText()), c.shown) << c.kind;
        LayoutReference back;
        ASSERT_EQ(panel->GetSize(back), S_OK);
        EXPECT_EQ(back.referenceKind, c.kindBack) << c.kind << " " << c.shown;
        EXPECT_EQ(Utf8(back.referenceName), c.nameBack) << c.kind;
        EXPECT_EQ(back.absOffset, 40);
        EXPECT_EQ(back.relOffset, 0.5f);
    }
    EXPECT_TRUE(window.listener->Take().empty());
}

TEST_F(SizeOrPositionPanelTest, SwitchingTheSiblingTypeFromWidthToHeightReportsOnce)
{
    const RCPtr<LSizeOrPositionPanel> panel = Make(u"panelSizeToControl");
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->SetSize(Record(SizeNamedWidth, u"b"), {u"a", u"b"}, false), S_OK);
    // Checking one button releases another, so two buttons change state. The panel must still
    // report once, or the owner would read the record back twice for one click.
    SiblingType(*panel, u"toSibHeight")->SetChecked(true);
    EXPECT_FALSE(SiblingType(*panel, u"toSibWidth")->IsOn()) << "the buttons are one radio group";
    EXPECT_EQ(window.listener->Take(), std::vector<std::string>{"panelSizeToControl NID_VALUE_CHANGE"});
    LayoutReference back;
    ASSERT_EQ(panel->GetSize(back), S_OK);
    EXPECT_EQ(back.referenceKind, SizeNamedHeight);
}

TEST_F(SizeOrPositionPanelTest, LimitsNameTheChildrenOrNothing)
{
    const RCPtr<LSizeOrPositionPanel> panel = Make(u"panelMinMaxSizeToControl");
    ASSERT_TRUE(panel);
    LayoutLimit limit;
    limit.relative = true;
    limit.referenceName = u"Children";
    limit.absOffset = 30;
    ASSERT_EQ(panel->SetMinMaxSize(limit), S_OK);
    EXPECT_EQ(panel->GetMode(), LSizeOrPositionPanel::MinMaxMode);
    LayoutLimit back;
    ASSERT_EQ(panel->GetMinMaxSize(back), S_OK);
    EXPECT_TRUE(back.relative);
    EXPECT_EQ(Utf8(back.referenceName), "Children");
    EXPECT_EQ(back.absOffset, 30);

    // Index 0 is SELF, which in a limit means no reference: relative turns false and the name is
    // emptied.
    Choice(*panel, u"comboBoxSizeToControl")->SetSelectedIndex(0);
    EXPECT_EQ(window.listener->Take(), std::vector<std::string>{"panelMinMaxSizeToControl NID_VALUE_CHANGE"});
    ASSERT_EQ(panel->GetMinMaxSize(back), S_OK);
    EXPECT_FALSE(back.relative);
    EXPECT_EQ(Utf8(back.referenceName), "");

    // The limit still has relative set from above, so the fallback has to clear the flag and not
    // just fail to find the name.
    limit.referenceName = u"nobody";
    ASSERT_EQ(panel->SetMinMaxSize(limit), S_OK);
    ASSERT_EQ(panel->GetMinMaxSize(back), S_OK);
    EXPECT_FALSE(back.relative) << "a name no item bears selects SELF";
}

TEST_F(SizeOrPositionPanelTest, TheWrongKindOfRecordIsRefusedAndLeavesTheRecordAlone)
{
    const RCPtr<LSizeOrPositionPanel> position = Make(u"panelPosition");
    const RCPtr<LSizeOrPositionPanel> size = Make(u"panelSizeToControl");
    ASSERT_TRUE(position && size);
    EXPECT_EQ(position->SetSize(Record(SizeSelf), {}, false), E_FAIL);
    EXPECT_EQ(position->SetMinMaxSize(LayoutLimit{}), E_FAIL);
    // The refused loads must not have moved the mode, since a position panel that turned into a
    // size panel would then refuse its own kind of record.
    EXPECT_EQ(position->GetMode(), LSizeOrPositionPanel::PositionMode);
    EXPECT_EQ(size->SetPosition(Record(PositionParent), false, {}, false), E_FAIL);

    // Each field gets a value different from its default, so a getter that reset or half filled
    // the record before refusing would show.
    LayoutReference untouched = Record(5, u"keep", 7.5, 0.25f, 0.5f);
    bool docked = true;
    EXPECT_EQ(size->GetPosition(untouched, docked), E_FAIL);
    EXPECT_EQ(untouched.referenceKind, 5);
    EXPECT_EQ(Utf8(untouched.referenceName), "keep");
    EXPECT_EQ(untouched.absOffset, 7.5);
    EXPECT_TRUE(docked);
    LayoutLimit limit;
    limit.referenceName = u"keep";
    EXPECT_EQ(size->GetMinMaxSize(limit), E_FAIL) << "a size panel is in mode 2 only once so loaded";
    EXPECT_EQ(Utf8(limit.referenceName), "keep");
    EXPECT_EQ(position->GetSize(untouched), E_FAIL);
    EXPECT_EQ(Utf8(untouched.referenceName), "keep");
}

// Takes one needed child away at a time, or puts one of the wrong class in its place, and expects
// the same dead panel in each case.
TEST_F(SizeOrPositionPanelTest, APanelWhoseSkinLacksAChildFailsToInitializeAndStaysInert)
{
    // The path is relative to the top-level panel. Taking out relativeAbsolutePanel removes the
    // fields inside it too, while the longer paths remove or replace a single nested child.
    const struct
    {
        const char16_t* top;
        const char16_t* path;
        bool mistyped;
    } cases[] = {
        {u"panelPosition", u"buttonIsDocked", false},
        {u"panelPosition", u"numericUpDownAnchor", true},
        {u"panelPosition", u"relativeAbsolutePanel/numericUpDownAbsSize", false},
        {u"panelSizeToControl", u"comboBoxSizeToControl", true},
        {u"panelSizeToControl", u"relativeAbsolutePanel", false},
        {u"panelSizeToControl", u"sizeToSibTypePanel/toSibHeight", false},
        {u"panelMinMaxSizeToControl", u"relativeAbsolutePanel/numericUpDownRelativeSize", true},
    };
    ASSERT_TRUE(window.skin);
    // Any descriptor of a class the panel does not look for would do as the impostor; the label is
    // one the skin already holds.
    const RCPtr<LControlDescriptor> label =
        FindDescendant(FindTopLevel(*window.skin, u"panelPosition"), u"labelPositionToControl");
    ASSERT_TRUE(label);
    for (const auto& c : cases)
    {
        const std::string where = Utf8(WideString(c.top)) + " " + Utf8(WideString(c.path));
        const RCPtr<LControlDescriptor> broken =
            BrokenCopy(FindTopLevel(*window.skin, c.top), c.path, c.mistyped ? label : nullptr);
        // The broken descriptor is not in the skin, so Make cannot find it by name and the factory
        // is used directly.
        const ControlRCPtr made = window.kit.mFactory->CreateControl(broken, ControlRCPtr(window.top.Get()));
        const RCPtr<LSizeOrPositionPanel> panel(dynamic_cast<LSizeOrPositionPanel*>(made.Get()));
        ASSERT_TRUE(panel) << where;
        window.listener->Watch(made, {NID_VALUE_CHANGE});
        EXPECT_EQ(panel->Initialize(), E_FAIL) << where;
        LayoutReference record = Record(4, u"keep");
        bool docked = false;
        LayoutLimit limit;
        EXPECT_EQ(panel->SetPosition(record, true, {u"a"}, false), E_FAIL) << where;
        EXPECT_EQ(panel->SetSize(record, {u"a"}, false), E_FAIL) << where;
        EXPECT_EQ(panel->SetMinMaxSize(limit), E_FAIL) << where;
        EXPECT_EQ(panel->GetPosition(record, docked), E_FAIL) << where;
        EXPECT_EQ(panel->GetSize(record), E_FAIL) << where;
        EXPECT_EQ(Utf8(record.referenceName), "keep") << where;
        // Pokes at whatever children are left to see that none of them still leads to a report.
        // The list names children of both kinds of panel, so some entries are null in each case;
        // the cast then gives null and the second test skips them. A label standing in for a combo
        // box takes the OnValueChange branch.
        for (const ControlRCPtr& child :
             {made->GetChild(u"comboBoxPositionToControl"), made->GetChild(u"comboBoxSizeToControl"),
              FindChildControl(made, u"relativeAbsolutePanel/numericUpDownAbsSize")})
            if (auto* combo = dynamic_cast<LComboBox*>(child.Get()))
                combo->SetSelectedIndex(-1);
            else if (child)
                child->OnValueChange(0.75);
        EXPECT_TRUE(window.listener->Take().empty()) << where << ": an inert panel reports nothing";
    }
    // The counterpart of the cases above: with nothing removed, the same call succeeds, so the
    // failures come from the missing or mistyped child.
    const RCPtr<LSizeOrPositionPanel> whole = Make(u"panelPosition");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->Initialize(), S_OK) << "the shipped skin holds every child";
}
} // namespace
} // namespace QV
