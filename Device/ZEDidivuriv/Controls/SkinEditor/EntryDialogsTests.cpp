/*
 * Drives three entry dialogs of the skin editor, for string table entries, creation parameters and
 * child controls, through their calls and through the named parts a user would operate. GoogleTest
 * builds a new fixture object for each test, and the fixture constructors host the dialog, so no
 * fixture test sees another's edits. The usual path is Setup, then a change to a part, then a read
 * through the dialog's getter or a try at Close. Out parameters preloaded with "kept" show whether
 * a refused read left them alone. Two more tests build the string table dialog from the editor's
 * own skin inside a window, since they check masks, focus and the caret by delivering keys.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// The accessors look a part up by name on each call and dereference it at once, so the test skin
// must hold parts of exactly these names and types.
class StringTableEntryDialog : public EntryDialogFixture
{
protected:
    // GoogleTest's ASSERT macros cannot be used in a constructor, so the check for a null dialog
    // is left to a test body.
    StringTableEntryDialog() : dialog(HostDialog<LAddEditStringTableEntryDlg>(StringTableEntryDialogSkin()))
    {
    }

    LComboBox& IdBox() { return *dialog->GetPart<LComboBox>(u"comboTextBoxStringTableEntryID"); }
    LTextBox& ValueBox() { return *dialog->GetPart<LTextBox>(u"textBoxStringTableEntryValue"); }

    RCPtr<LAddEditStringTableEntryDlg> dialog;
};

TEST_F(StringTableEntryDialog, ATypedIdIsCommittedInUpperCaseAndBecomesAnItem)
{
    ASSERT_TRUE(dialog);
    TypeInto(*IdBox().GetTextBox(), u"label_new_thing");

    EXPECT_EQ(Text(IdBox().GetText()), "LABEL_NEW_THING");
    // The list must gain the upper case form and not the raw one, so both spellings are searched
    // for: an item added before the conversion would turn up in the second search.
    const std::vector<std::string> items = Items(*IdBox().GetListBox());
    EXPECT_NE(std::find(items.begin(), items.end(), "LABEL_NEW_THING"), items.end());
    EXPECT_EQ(std::find(items.begin(), items.end(), "label_new_thing"), items.end());
}

TEST_F(StringTableEntryDialog, OkWithoutAnIdKeepsTheDialogOpen)
{
    // Nothing was set up or typed, so the ID is empty and Close returns false. The refusal leaves
    // the dialog usable, which lets the same object be closed with Cancel next.
    EXPECT_FALSE(dialog->Close(LDialog::ResultOK));
    EXPECT_TRUE(dialog->Close(LDialog::ResultCancel)) << "only OK needs an ID";
}

TEST_F(StringTableEntryDialog, OkWithAnIdCloses)
{
    ASSERT_EQ(dialog->Setup(u"LABEL_OK", u"text", u"help"), S_OK);
    EXPECT_TRUE(dialog->Close(LDialog::ResultOK));
}

TEST_F(StringTableEntryDialog, SetupSetsTheCaptionAndRefusesAnEmptyId)
{
    // The refusal comes after the caption is set but before the texts are: "text" must not reach
    // the value box.
    EXPECT_EQ(dialog->Setup(WideString(), u"text", u"help"), E_FAIL);
    EXPECT_EQ(Text(dialog->GetText()), "Edit String") << "the caption is set in either case";
    EXPECT_EQ(Text(ValueBox().GetText()), "");

    // With no ID in the dialog the read fails as well, and all three strings must come back
    // untouched. Joining them checks the three in one comparison.
    WideString id(u"kept"), value(u"kept"), help(u"kept");
    EXPECT_EQ(dialog->GetEntry(id, value, help), E_FAIL);
    EXPECT_EQ(Text(id) + Text(value) + Text(help), "keptkeptkept");
}

TEST_F(StringTableEntryDialog, SetupChoosesTheIdExactlyOrAppendsIt)
{
    // Two items that differ only in case tell an exact search from a loose one, which would stop
    // at index 0 when asked for label_a.
    IdBox().SetItemsFromCollection({WideString(u"LABEL_A"), WideString(u"label_a")});
    ASSERT_EQ(dialog->Setup(u"label_a", u"v", u"h"), S_OK);
    EXPECT_EQ(IdBox().GetSelectedIndex(), 1) << "case counts";

    // LABEL_Z is not among the two items, so Setup appends it at index 2 and selects it instead of
    // failing.
    ASSERT_EQ(dialog->Setup(u"LABEL_Z", u"v", u"h"), S_OK);
    EXPECT_EQ(Items(*IdBox().GetListBox()), (std::vector<std::string>{"LABEL_A", "label_a", "LABEL_Z"}));
    EXPECT_EQ(IdBox().GetSelectedIndex(), 2);
}

// Typed text and what GetEntry reads back.
struct EscapeCase
{
    // The text as the box receives it, after C++ has resolved its own escapes: the literal
    // "one\\ntwo" is eight characters long, with a single backslash before the n.
    const char16_t* typed;
    const char16_t* value;
};

TEST_F(StringTableEntryDialog, TypedBackslashNAndBackslashTBecomeLineFeedsAndTabs)
{
    // In the third case two backslashes stand before the n: the first stays and the second joins
    // the n to make a line feed, so doubling a backslash does not protect it. Pairs with another
    // letter, such as \q, and a lone backslash at the end pass through unchanged.
    const EscapeCase cases[] = {
        {u"one\\ntwo", u"one\ntwo"},
        {u"a\\tb", u"a\tb"},
        {u"\\\\n", u"\\\n"},
        {u"keep \\q and \\x", u"keep \\q and \\x"},
        {u"trailing\\", u"trailing\\"},
        {u"\\n\\n", u"\n\n"},
        {u"\\t\\n", u"\t\n"},
    };
    ASSERT_EQ(dialog->Setup(u"LABEL_X", WideString(), WideString()), S_OK);
    for (const EscapeCase& c : cases)
    {
        // SetText replaces the whole value, so the one Setup before the loop serves all cases. The
        // ID it gave stays in place, without which GetEntry would fail.
        ValueBox().SetText(c.typed);
        WideString id, value, help;
        ASSERT_EQ(dialog->GetEntry(id, value, help), S_OK);
        // Wrapping both sides in std::u16string compares the characters; bare pointers would be
        // compared by address.
        EXPECT_EQ(std::u16string(value.GetBuffer()), std::u16string(c.value)) << Text(WideString(c.typed));
    }
}

TEST_F(StringTableEntryDialog, TheBoxesShowTheTextsAsTheyAre)
{
    // None of these holds a backslash followed by n or t: in the first it stands before a d, in
    // the last at the end. The conversion in GetEntry therefore finds nothing to change, and the
    // real line feed and tab must survive the round trip.
    const char16_t* texts[] = {u"C:\\data", u"two\nlines", u"tab\there", u"end\\"};
    for (const char16_t* text : texts)
    {
        ASSERT_EQ(dialog->Setup(u"LABEL_X", text, u"help \\n stays"), S_OK);
        EXPECT_EQ(std::u16string(ValueBox().GetText().GetBuffer()), std::u16string(text));
        WideString id, value, help;
        ASSERT_EQ(dialog->GetEntry(id, value, help), S_OK);
        EXPECT_EQ(std::u16string(value.GetBuffer()), std::u16string(text));
        EXPECT_EQ(Text(help), "help \\n stays") << "the help text has no escapes";
        EXPECT_EQ(Text(id), "LABEL_X");
    }
}

// The dialog as the editor's own skin builds it, the top control of its window.
TEST(StringTableEntryDialogInTheEditorsSkin, TheHelpBoxShowsMasksWhileItsTextStaysWhole)
{
    EditorPanelWindow editor;
    ASSERT_TRUE(editor.skin);
    // The dialog is created without a parent and then made the root control, so that keys
    // delivered to the window can reach its boxes.
    const ControlRCPtr made = editor.kit.mFactory->CreateControl(
        FindTopLevel(*editor.skin, u"dialogAddEditStringTableEntry"), nullptr);
    editor.window->SetRootControl(made);
    // The factory returns a plain control. The cast also checks the class the skin asks for, as
    // another class would give null and stop the test at the next assertion.
    const RCPtr<LAddEditStringTableEntryDlg> dialog(dynamic_cast<LAddEditStringTableEntryDlg*>(made.Get()));
    ASSERT_TRUE(dialog);
    const TextBoxRCPtr helpBox = dialog->GetPart<LTextBox>(u"textBoxStringTableEntryHelp");
    const TextBoxRCPtr valueBox = dialog->GetPart<LTextBox>(u"textBoxStringTableEntryValue");
    ASSERT_TRUE(helpBox && valueBox);
    // Reads what a box displays rather than the text it holds, by taking the label source of its
    // first look. A box without a look or label gives "-", which equals none of the expected
    // strings.
    const auto shown = [](LTextBox& box) {
        const RCPtr<LLook> look = box.GetLookCount() > 0 ? box.GetLookAt(0) : nullptr;
        return look && look->GetLabelText() ? std::string(look->GetLabelText()->GetSource().ToNarrow().GetBuffer()) : std::string("-");
    };

    ASSERT_EQ(dialog->Setup(u"LABEL_X", u"value", u"a help"), S_OK);
    // "a help" has six characters, counting the space, hence six masks.
    EXPECT_EQ(shown(*helpBox), "******");
    EXPECT_EQ(shown(*valueBox), "value") << "only the help box is masked";

    helpBox->SetFocus(true);
    // The Windows virtual key code VK_END. End moves the caret behind the last character, so the
    // exclamation mark sent next is appended and not inserted at the front.
    constexpr ULONG endKey = 0x23;
    editor.window->DeliverKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(endKey, true, false, 0), 0)));
    editor.window->DeliverKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromCharacter(u'!', 0), 0)));
    // One typed character adds one mask, making seven, while GetEntry below still returns the
    // readable text with the new character at its end.
    EXPECT_EQ(shown(*helpBox), "*******");
    WideString id, value, help;
    ASSERT_EQ(dialog->GetEntry(id, value, help), S_OK);
    EXPECT_EQ(std::string(help.ToNarrow().GetBuffer()), "a help!");
    // Detaches the dialog before the locals go out of scope. They are destroyed in reverse order
    // of declaration, so the dialog and box pointers go first and the editor with its window last.
    editor.window->SetRootControl(nullptr);
}

TEST(StringTableEntryDialogInTheEditorsSkin, TheHelpBoxShowsItsCaretEachTimeTabReachesIt)
{
    EditorPanelWindow editor;
    ASSERT_TRUE(editor.skin);
    const ControlRCPtr made = editor.kit.mFactory->CreateControl(
        FindTopLevel(*editor.skin, u"dialogAddEditStringTableEntry"), nullptr);
    editor.window->SetRootControl(made);
    const RCPtr<LAddEditStringTableEntryDlg> dialog(dynamic_cast<LAddEditStringTableEntryDlg*>(made.Get()));
    ASSERT_TRUE(dialog);
    const TextBoxRCPtr helpBox = dialog->GetPart<LTextBox>(u"textBoxStringTableEntryHelp");
    const TextBoxRCPtr valueBox = dialog->GetPart<LTextBox>(u"textBoxStringTableEntryValue");
    ASSERT_TRUE(helpBox && valueBox);
    ASSERT_EQ(dialog->Setup(u"LABEL_X", u"value", u"a help"), S_OK);
    // Sends Tab to the window and not to a box, because the move of the focus is itself under
    // test. The modifiers choose the direction: 0 goes forward, Shift goes back.
    const auto tab = [&editor](ULONG modifiers) {
        constexpr ULONG tabKey = 0x09;
        editor.window->DeliverKey(
            RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(tabKey, true, false, modifiers), 0)));
    };
    valueBox->SetFocus(true);
    // Two rounds are needed: a caret that appeared on the first focus only would pass a single
    // visit.
    for (const int visit : {1, 2})
    {
        tab(0);
        ASSERT_TRUE(helpBox->HasFocus()) << visit;
        EXPECT_TRUE(helpBox->IsCaretShown()) << visit;
        EXPECT_GT(helpBox->GetCaretRect().height, 0) << visit;
        // For "a help" the last mask has index 5. The caret must not stand left of that mask's
        // right edge, so its place has to follow the masks drawn and not the widths of the hidden
        // letters.
        const RectF lastMask = helpBox->GetCharRect(helpBox->GetTextLength() - 1);
        EXPECT_GE(helpBox->GetCaretRect().x, lastMask.x + lastMask.width) << "after the masks " << visit;
        // Going back to the value box gives the second round the same starting point as the first.
        tab(KeyModifier::Shift);
        ASSERT_TRUE(valueBox->HasFocus()) << visit;
    }
    editor.window->SetRootControl(nullptr);
}

// Covers a dialog with one value editor for each parameter type. The type number serves as the
// index in the type box and as the position in the string from Shown, so a change in the order of
// types touches all of these tests.
class CreateParamDialog : public EntryDialogFixture
{
protected:
    CreateParamDialog() : dialog(HostDialog<LAddEditCreateParamEntryDlg>(CreateParamDialogSkin())) {}

    LComboBox& TypeBox() { return *dialog->GetPart<LComboBox>(u"comboBoxCreateParamType"); }
    LComboBox& BooleanBox() { return *dialog->GetPart<LComboBox>(u"comboBoxParamValue"); }
    LNumericUpDown& Integer() { return *dialog->GetPart<LNumericUpDown>(u"numericUpDownParamValueInt"); }
    // Which editors are shown, in type order.
    std::string Shown()
    {
        // Each editor adds one digit in this order: "0100" means that the integer editor is shown
        // and the other three are hidden.
        const char16_t* editors[] = {u"comboBoxParamValue", u"numericUpDownParamValueInt",
                                     u"numericUpDownParamValueReal", u"textBoxParamValue"};
        std::string shown;
        for (const char16_t* editor : editors)
            shown += dialog->GetChild(editor)->IsShown(false) ? "1" : "0";
        return shown;
    }
    // Setup, then the value as GetCreateParam reads it back.
    std::string RoundTrip(const char16_t* value, LONG type)
    {
        // EXPECT and not ASSERT, because this helper returns a string and the ASSERT macros need a
        // function that returns void.
        EXPECT_EQ(dialog->Setup(u"PARAM", value, type), S_OK);
        WideString id, text;
        // Setup refuses -1 as a type, so a read that never wrote readType cannot pass the
        // comparison below.
        LONG readType = -1;
        EXPECT_EQ(dialog->GetCreateParam(id, text, readType), S_OK);
        EXPECT_EQ(readType, type);
        EXPECT_EQ(Text(id), "PARAM");
        return Text(text);
    }

    RCPtr<LAddEditCreateParamEntryDlg> dialog;
};

TEST_F(CreateParamDialog, StartsWithTheFourTypesAndTheBooleanEditor)
{
    ASSERT_TRUE(dialog);
    EXPECT_EQ(Items(*TypeBox().GetListBox()),
              (std::vector<std::string>{"Boolean", "Integer", "Real", "String"}));
    EXPECT_EQ(TypeBox().GetSelectedIndex(), 0);
    EXPECT_EQ(Shown(), "1000");
    // No entry has been set up yet, so the type is still open to choice; a successful Setup turns
    // this box off.
    EXPECT_TRUE(TypeBox().IsEnabled(false));
}

TEST_F(CreateParamDialog, ChoosingATypeShowsItsEditorAlone)
{
    const char* expected[] = {"1000", "0100", "0010", "0001"};
    // The dialog starts on type 0. Choosing 0 first could pass without any switch, so it comes
    // last, and each step is a real change.
    for (LONG type : {3, 1, 2, 0})
    {
        TypeBox().SetSelectedIndex(type);
        EXPECT_EQ(Shown(), expected[type]) << type;
    }
    // The loop ended on type 0, so the boolean editor is the one that has to remain when the
    // selection is cleared.
    TypeBox().SetSelectedIndex(-1);
    EXPECT_EQ(Shown(), "1000") << "no type changes nothing";
}

TEST_F(CreateParamDialog, ABooleanReadsTrueOnlyForTrueInAnyCase)
{
    // Just the four letters of "true", in any mix of case, choose item 1. "1", "yes", the empty
    // text and "true " with its trailing blank choose item 0. The read gives a fixed spelling, so
    // TRUE comes back as True.
    const struct
    {
        const char16_t* value;
        LONG item;
        const char* readBack;
    } cases[] = {{u"TRUE", 1, "True"}, {u"true", 1, "True"}, {u"tRuE", 1, "True"},  {u"yes", 0, "False"},
                 {u"1", 0, "False"},   {u"", 0, "False"},    {u"true ", 0, "False"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(RoundTrip(c.value, CreateParamBoolean), c.readBack) << Text(WideString(c.value));
        EXPECT_EQ(BooleanBox().GetSelectedIndex(), c.item);
    }
}

TEST_F(CreateParamDialog, ValuesReadBackInTheirTypesForm)
{
    // A number is read from the front up to the first character that does not fit: 12abc gives 12,
    // and abc, which has no leading digits, gives 0 and no error.
    EXPECT_EQ(RoundTrip(u"12abc", CreateParamInteger), "12");
    EXPECT_EQ(RoundTrip(u"-40", CreateParamInteger), "-40");
    EXPECT_EQ(RoundTrip(u"abc", CreateParamInteger), "0");
    // Reals are written with six decimals, so 0.5 comes back longer than it went in. The string
    // type below returns its text without conversion.
    EXPECT_EQ(RoundTrip(u"0.5", CreateParamReal), "0.500000");
    EXPECT_EQ(RoundTrip(u"-2.25x", CreateParamReal), "-2.250000");
    EXPECT_EQ(RoundTrip(u"any text, as typed", CreateParamString), "any text, as typed");
}

TEST_F(CreateParamDialog, AnIntegerEditorValueIsTruncatedTowardZero)
{
    ASSERT_EQ(dialog->Setup(u"PARAM", u"0", CreateParamInteger), S_OK);
    // -3.7 rules out rounding and rounding down, which would both give -4, and 3.7 rules out
    // rounding to 4. -0.2 must read as "0" without a minus sign.
    const struct
    {
        double value;
        const char* readBack;
    } cases[] = {{-3.7, "-3"}, {3.7, "3"}, {-0.2, "0"}};
    for (const auto& c : cases)
    {
        Integer().SetUserValue(c.value);
        WideString id, value;
        LONG type = -1;
        ASSERT_EQ(dialog->GetCreateParam(id, value, type), S_OK);
        EXPECT_EQ(Text(value), c.readBack) << c.value;
    }
}

TEST_F(CreateParamDialog, EditingLocksTheType)
{
    // Setup with an ID is the edit of an existing parameter: besides filling the editors it turns
    // the type box off and sets the caption.
    ASSERT_EQ(dialog->Setup(u"RANGE_MAX", u"10", CreateParamInteger), S_OK);
    EXPECT_EQ(TypeBox().GetSelectedIndex(), CreateParamInteger);
    EXPECT_FALSE(TypeBox().IsEnabled(false));
    EXPECT_EQ(Shown(), "0100");
    EXPECT_EQ(Text(dialog->GetText()), "Edit Param");
}

TEST_F(CreateParamDialog, RefusesAnEmptyIdABadTypeOrNoType)
{
    EXPECT_EQ(dialog->Setup(WideString(), u"1", CreateParamInteger), E_FAIL);
    // Types run from 0 to 3, so 4 and -1 are the nearest values outside the range on either side.
    EXPECT_EQ(dialog->Setup(u"P", u"1", 4), E_FAIL);
    EXPECT_EQ(dialog->Setup(u"P", u"1", -1), E_FAIL);
    EXPECT_TRUE(TypeBox().IsEnabled(false)) << "a refused setup changes nothing";

    WideString id(u"kept"), value(u"kept");
    LONG type = 7;
    EXPECT_EQ(dialog->GetCreateParam(id, value, type), E_FAIL) << "no ID yet";
    // This Setup supplies the ID that the first read lacked, so the next refusal can only come
    // from the cleared type.
    ASSERT_EQ(dialog->Setup(u"P", u"x", CreateParamString), S_OK);
    TypeBox().SetSelectedIndex(-1);
    EXPECT_EQ(dialog->GetCreateParam(id, value, type), E_FAIL) << "no type";
    EXPECT_EQ(Text(id) + Text(value) + std::to_string(type), "keptkept7");
}

TEST_F(CreateParamDialog, ATypedIdIsUpperCasedAndOkNeedsOne)
{
    LComboBox& idBox = *dialog->GetPart<LComboBox>(u"comboTextBoxParamID");
    // Close is tried before and after typing, with no Setup in between, so the typed ID alone
    // makes the difference.
    EXPECT_FALSE(dialog->Close(LDialog::ResultOK));
    TypeInto(*idBox.GetTextBox(), u"my_param");
    EXPECT_EQ(Text(idBox.GetText()), "MY_PARAM");
    EXPECT_TRUE(dialog->Close(LDialog::ResultOK));
}

// Skins registered for classes of the test's own.
class ChildControlDialog : public EntryDialogFixture
{
protected:
    ChildControlDialog()
    {
        // The descriptors are made before the dialog is hosted, so that Test.Skinned is known when
        // the class list is filled; a test that runs no Setup looks for it there. Red is made
        // first, yet the tests expect blue first, so the skin list cannot simply follow the order
        // of creation.
        for (const char16_t* skin : {u"red", u"blue"})
            skins.push_back(Skinned(u"Test.Skinned", skin));
        dialog = HostDialog<LAddEditControlDlg>(ChildControlDialogSkin());
    }
    static RCPtr<LControlDescriptor> Skinned(const char16_t* className, const char16_t* skin)
    {
        RCPtr<LControlDescriptor> descriptor =
            LControlDescriptor::Create(className, u"sample", className, skin);
        descriptor->AttachSkinDescriptor(
            LSkinDescriptor::Create(skin, className, className, skin, u"sample"));
        return descriptor;
    }

    LComboBox& ClassBox() { return *dialog->GetPart<LComboBox>(u"comboTextBoxControlClassName"); }
    LTextBox& NameBox() { return *dialog->GetPart<LTextBox>(u"textBoxControlName"); }
    LListBox& SkinList() { return *dialog->GetPart<LListBox>(u"listBoxSkinName"); }
    bool OkEnabled() { return dialog->GetChild(u"buttonOK")->IsEnabled(false); }
    // Feeds the text as single key presses up to the terminating zero, so the box can refuse one
    // character and still take the next.
    static void TypeKeys(LTextBox& box, const char16_t* text)
    {
        for (; *text != 0; ++text)
            box.OnKeyPress(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromCharacter(*text, 0), 0)));
    }
    static StringArray Names(std::initializer_list<const char16_t*> names)
    {
        StringArray array;
        for (const char16_t* name : names)
            array.Add(WideString(name));
        return array;
    }

    // Keeps the descriptors alive as long as the fixture. Members are destroyed in reverse order,
    // so the dialog declared below is released before them.
    std::vector<RCPtr<LControlDescriptor>> skins;
    RCPtr<LAddEditControlDlg> dialog;
};

TEST_F(ChildControlDialog, StartsWithTheModelsClassesAndOkOff)
{
    ASSERT_TRUE(dialog);
    const std::vector<std::string> classes = Items(*ClassBox().GetListBox());
    // Searching for one class and checking the order, instead of comparing the full list, keeps
    // the test independent of which other classes are registered.
    EXPECT_NE(std::find(classes.begin(), classes.end(), "Test.Skinned"), classes.end());
    EXPECT_TRUE(std::is_sorted(classes.begin(), classes.end()));
    EXPECT_EQ(ClassBox().GetSelectedIndex(), 0);
    // A class is already selected, but the name is still empty, which is enough to keep OK off.
    EXPECT_FALSE(OkEnabled());
}

TEST_F(ChildControlDialog, AClassListsItsSkinsAndTheFirstIsChosen)
{
    ASSERT_EQ(dialog->Setup(u"Test.Skinned", u"knob1"), S_OK);
    EXPECT_EQ(Items(SkinList()), (std::vector<std::string>{"blue", "red"}));
    WideString skin;
    EXPECT_EQ(dialog->GetSelectedSkinName(skin), S_OK);
    EXPECT_EQ(Text(skin), "blue");
    EXPECT_EQ(Text(dialog->GetText()), "Edit Child");

    EXPECT_EQ(dialog->SelectSkinName(u"red"), S_OK);
    EXPECT_EQ(dialog->GetSelectedSkinName(skin), S_OK);
    EXPECT_EQ(Text(skin), "red");
    // S_FALSE counts as success under the SUCCEEDED macro and E_FAIL does not: asking for no skin
    // is acceptable, asking for an unknown one is an error. That error still moves the selection,
    // from red to blue.
    EXPECT_EQ(dialog->SelectSkinName(WideString()), S_FALSE);
    EXPECT_EQ(dialog->SelectSkinName(u"Red"), E_FAIL) << "skin names compare exactly";
    EXPECT_EQ(dialog->GetSelectedSkinName(skin), S_OK);
    EXPECT_EQ(Text(skin), "blue") << "a skin not listed chooses the first";
}

TEST_F(ChildControlDialog, AnUnknownClassIsAppendedWithNoSkins)
{
    // Counted beforehand, since the number of registered classes is not fixed here.
    const ULONG classes = ClassBox().GetListBox()->GetItemCount();
    ASSERT_EQ(dialog->Setup(u"Test.NoSuchClass", u"thing"), S_OK);
    EXPECT_EQ(ClassBox().GetListBox()->GetItemCount(), classes + 1);
    EXPECT_EQ(Text(ClassBox().GetText()), "Test.NoSuchClass");
    EXPECT_EQ(SkinList().GetItemCount(), 0u);
    // Unlike the refused reads elsewhere, this S_FALSE does write the out parameter: "kept" is
    // replaced by an empty text.
    WideString skin(u"kept");
    EXPECT_EQ(dialog->GetSelectedSkinName(skin), S_FALSE);
    EXPECT_EQ(Text(skin), "");
    WideString className, name;
    EXPECT_EQ(dialog->GetControl(className, name), S_OK);
    EXPECT_EQ(Text(className) + " " + Text(name), "Test.NoSuchClass thing");
    EXPECT_TRUE(dialog->Close(LDialog::ResultOK)) << "without listed skins none is needed";
}

TEST_F(ChildControlDialog, SetupRefusesEmptyTexts)
{
    EXPECT_EQ(dialog->Setup(WideString(), u"name"), E_FAIL);
    EXPECT_EQ(dialog->Setup(u"Test.Skinned", WideString()), E_FAIL);
    WideString className(u"kept"), name(u"kept");
    EXPECT_EQ(dialog->GetControl(className, name), E_FAIL) << "no name typed";
    EXPECT_EQ(Text(className) + Text(name), "keptkept");
}

TEST_F(ChildControlDialog, TheNameTakesOnlyLettersAndDigits)
{
    // The blank, hyphen, underscore, full stop and exclamation mark are dropped one by one, and
    // the letters and digits around them close up. The case of the letters is kept.
    TypeKeys(NameBox(), u"my knob-1_x.!A");
    EXPECT_EQ(Text(NameBox().GetText()), "myknob1xA");
}

TEST_F(ChildControlDialog, OkStaysOffForANameTakenInAnyCase)
{
    dialog->SetExistingControlNames(Names({u"knob1", u"Fader"}));
    // Names are compared whole and without regard to case: FADER clashes with Fader, while fader2
    // merely begins alike and is free. The empty name is refused though it is in no list.
    const struct
    {
        const char16_t* name;
        bool ok;
    } cases[] = {{u"fader", false}, {u"FADER", false}, {u"Fader", false}, {u"fader2", true},
                 {u"", false},      {u"KNOB1", false}, {u"slider", true}};
    for (const auto& c : cases)
    {
        NameBox().SetText(c.name);
        EXPECT_EQ(OkEnabled(), c.ok) << Text(WideString(c.name));
    }
}

TEST_F(ChildControlDialog, TheEditedChildsOwnNameIsNotTaken)
{
    ASSERT_EQ(dialog->Setup(u"Test.Skinned", u"knob1"), S_OK);
    // The list includes the edited child's own name, which the dialog can tell from the others
    // because Setup has just supplied it.
    dialog->SetExistingControlNames(Names({u"fader", u"knob1"}));
    EXPECT_TRUE(OkEnabled()) << "its own name";
    NameBox().SetText(u"KNOB1");
    EXPECT_TRUE(OkEnabled()) << "its own name in another case";
    NameBox().SetText(u"Fader");
    EXPECT_FALSE(OkEnabled()) << "another child's name";
    NameBox().SetText(u"knob1");
    EXPECT_TRUE(OkEnabled()) << "typed again";
}

TEST_F(ChildControlDialog, AnEditKeepsOkOffForAClashWithAnotherChild)
{
    ASSERT_EQ(dialog->Setup(u"Test.Skinned", u"knob1"), S_OK);
    // Of the two entries only the one with the same case, knob1, is the child's own. The other
    // remains a taken name, and the comparison without case makes it a clash.
    dialog->SetExistingControlNames(Names({u"Knob1", u"knob1"}));
    EXPECT_FALSE(OkEnabled()) << "Knob1 is another child";
}

TEST_F(ChildControlDialog, ListedSkinsButNoneChosenKeepTheDialogOpen)
{
    ASSERT_EQ(dialog->Setup(u"Test.Skinned", u"knob1"), S_OK);
    // Setup has already chosen the first skin, so the choice must be cleared by hand to reach this
    // state. It differs from a class with no skins at all, for which OK closes the dialog.
    SkinList().DeselectAll();
    EXPECT_FALSE(dialog->Close(LDialog::ResultOK));
    EXPECT_TRUE(dialog->Close(LDialog::ResultCancel));
}

TEST_F(ChildControlDialog, OkWithASkinChosenCloses)
{
    ASSERT_EQ(dialog->Setup(u"Test.Skinned", u"knob1"), S_OK);
    // Class and name come from Setup, and the skin is the first listed one that Setup selected, so
    // nothing OK needs is missing.
    EXPECT_TRUE(dialog->Close(LDialog::ResultOK));
}
} // namespace
} // namespace QV
