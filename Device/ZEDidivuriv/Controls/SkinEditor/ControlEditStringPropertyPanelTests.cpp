/*
 * Drives the panel in its three modes through its buttons, list and language choice, and checks
 * the edited object, the rows shown and the number of announcements. A test loads an object, sets
 * what the entry dialog or the question will answer, and then clicks; the order matters, because
 * the click itself runs the script. The panel shares the object it is given, so the tests look for
 * the result in their own pointer. GoogleTest builds a new fixture for each test, and so a new
 * panel where the fixture makes one.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/PropertyPanelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// Each row is name, value and type name. A name given twice keeps the later row, because the map
// entry is assigned again.
RCPtr<LCreateParamTable>
Params(std::initializer_list<std::tuple<const char16_t*, const char16_t*, const char16_t*>> rows)
{
    CreateParamMap map;
    for (const auto& [name, value, type] : rows)
        map[WideString(name)] = CreateParamEntry{WideString(value), WideString(type)};
    return LCreateParamTable::Create(map);
}

// Writes each parameter as name=value:type, for example "A=1:Integer", in the order the table
// holds them, so one comparison covers names, values, types and order.
std::vector<std::string> Entries(const LCreateParamTable& table)
{
    std::vector<std::string> entries;
    for (const auto& [name, entry] : table.GetEntries())
        entries.push_back(Narrow(name) + "=" + Narrow(entry.value) + ":" + Narrow(entry.typeName));
    return entries;
}

// The dialog's boxes as a user leaves them.
void EnterParam(LDialog& dialog, const char16_t* id, const char16_t* value, LONG type)
{
    auto* comboId = dynamic_cast<LComboBox*>(dialog.GetChild(u"comboTextBoxParamID").Get());
    auto* typeBox = dynamic_cast<LComboBox*>(dialog.GetChild(u"comboBoxCreateParamType").Get());
    // The type can be chosen for a new parameter but is locked while one is edited, so a script
    // used for editing passes over it here.
    if (typeBox->IsEnabled(false))
        typeBox->SetSelectedIndex(type);
    // The text is put in first and then validated, as when the user leaves the box. The tests type
    // "tool_tip" and expect TOOL_TIP in the table.
    comboId->GetTextBox()->ReplaceText(WideString(id), false);
    comboId->GetTextBox()->Validate();
    // The value argument counts for strings alone. A test of another type has to fill that type's
    // own box itself.
    if (type == CreateParamString)
        dialog.GetChild(u"textBoxParamValue")->SetText(WideString(value));
}

// Has no panel of its own, since each test here needs a different layout.
class PanelModes : public PropertyPanelFixture
{
};

TEST_F(PanelModes, TheAddButtonOfTheLayoutNamesTheMode)
{
    // Holds the add buttons of two kinds at once, to settle which one wins: create parameters come
    // before the string table.
    SkinSpec both = CreateParamsPanelSpec();
    both.children.push_back(PanelButton(u"buttonAddStringTableEntry", 120));
    SkinSpec strings = StringTablePanelSpec();
    SkinSpec neither = Spec(u"bare", StringEditPanelClassName, 0, 0, 100, 100);
    // The edit button of one kind and the remove button of another must not decide the mode;
    // without an add button the panel falls to the children mode.
    neither.children = {PanelButton(u"buttonEditCreateParam", 0),
                        PanelButton(u"buttonRemoveStringTableEntry", 40)};
    const struct
    {
        const char* layout;
        SkinSpec spec;
        LONG mode;
    } cases[] = {{"both add buttons", both, LControlEditStringPropertyPanel::ModeCreateParams},
                 {"string-table children", strings, LControlEditStringPropertyPanel::ModeStringTable},
                 {"neither add button", neither, LControlEditStringPropertyPanel::ModeChildren}};
    // The layout's label is added to each check, so a failure names the case it came from.
    for (const auto& c : cases)
    {
        const ControlEditStringPropertyPanelRCPtr panel = MakePanel(c.spec);
        ASSERT_TRUE(panel) << c.layout;
        EXPECT_EQ(panel->GetMode(), c.mode) << c.layout;
    }
}

// The loaders treat an object of the wrong mode differently: a string table is refused with E_FAIL
// but kept, while a control descriptor is refused and dropped.
TEST_F(PanelModes, ALoaderOfAnotherModeShowsNothing)
{
    const ControlEditStringPropertyPanelRCPtr panel = MakePanel(CreateParamsPanelSpec());
    ASSERT_TRUE(panel && panel->GetList());
    const RCPtr<LStringTable> table = TextsTable({{u"LABEL", LanguageEnglish, u"text"}});
    EXPECT_EQ(panel->SetStringTable(table), E_FAIL);
    EXPECT_EQ(panel->GetList()->GetRowCount(), 0u);
    EXPECT_EQ(panel->GetShownStringTable().Get(), table.Get()) << "kept all the same";
    // Null is answered before the mode is looked at: the same call with a real table gave E_FAIL
    // above.
    EXPECT_EQ(panel->SetStringTable(nullptr), E_INVALIDARG);
    EXPECT_EQ(panel->SetCreateParamTable(nullptr), E_INVALIDARG);
    EXPECT_EQ(panel->SetAppSkin(nullptr, AppSkinName()), E_INVALIDARG);
    EXPECT_EQ(panel->SetControlDescriptor(nullptr), E_INVALIDARG);
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(Spec(u"knob", u"Test.Knob", 0, 0, 10, 10));
    EXPECT_EQ(panel->SetControlDescriptor(descriptor), E_FAIL);
    EXPECT_FALSE(panel->GetControlDescriptor()) << "a descriptor in another mode is not kept";
    EXPECT_EQ(panel->GetList()->GetRowCount(), 0u);
}

// Only the left header is given a text in the second layout, so its right one must still fall back
// to VALUE. This shows that each header falls back by itself.
TEST_F(PanelModes, HeadersFallBackToTheModesDefaults)
{
    const ControlEditStringPropertyPanelRCPtr params = MakePanel(CreateParamsPanelSpec());
    SkinSpec named = StringTablePanelSpec();
    named.strings = {{u"COLUMN_LEFT_HEADER", u"Key"}};
    const ControlEditStringPropertyPanelRCPtr strings = MakePanel(named);
    const auto header = [](const ControlEditStringPropertyPanelRCPtr& panel, const char16_t* name)
    { return TextOfControl(*panel->GetList()->GetChild(name)); };
    EXPECT_EQ(header(params, u"buttonColumnHeader1"), "CREATE PARAM ID");
    EXPECT_EQ(header(params, u"buttonColumnHeader2"), "VALUE");
    EXPECT_EQ(header(strings, u"buttonColumnHeader1"), "Key");
    EXPECT_EQ(header(strings, u"buttonColumnHeader2"), "VALUE");
}

class CreateParamsPanel : public PropertyPanelFixture
{
protected:
    // The base fixture is complete before this initializer runs, so MakePanel may use what it set
    // up. ASSERT macros cannot be used in a constructor, which is why a test checks the panel
    // itself.
    CreateParamsPanel() : panel(MakePanel(CreateParamsPanelSpec())) {}

    ControlRCPtr Button(const char16_t* name) { return panel->GetChild(name); }
    LMultiColumnListBox& List() { return *panel->GetList(); }

    ControlEditStringPropertyPanelRCPtr panel;
};

// The order goes by code unit and not by alphabet: B is 0x42, a is 0x61 and b is 0x62, so the
// capital comes first. The rows are given in another order to show that the list does not simply
// repeat the input.
TEST_F(CreateParamsPanel, ParametersAreListedInCodeUnitOrderWithTheFirstSelected)
{
    ASSERT_TRUE(panel);
    const RCPtr<LCreateParamTable> table =
        Params({{u"b", u"2", u"Integer"}, {u"a", u"x", u"String"}, {u"B", u"True", u"Boolean"}});
    ASSERT_EQ(panel->SetCreateParamTable(table), S_OK);
    EXPECT_EQ(ColumnTexts(List(), 0), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"True", "x", "2"}));
    EXPECT_EQ(List().GetSelectedIndex(), 0);
    EXPECT_TRUE(Enabled(Button(u"buttonEditCreateParam")));
    EXPECT_TRUE(Enabled(Button(u"buttonRemoveCreateParam")));
    EXPECT_EQ(ValueChanges(), 0u) << "loading announces nothing";
}

// An empty table is a valid object, unlike null, and loads with S_OK. With no row to select there
// is nothing to edit or remove.
TEST_F(CreateParamsPanel, AnEmptyTableLeavesEditAndRemoveOff)
{
    ASSERT_EQ(panel->SetCreateParamTable(Params({})), S_OK);
    EXPECT_FALSE(Enabled(Button(u"buttonEditCreateParam")));
    EXPECT_FALSE(Enabled(Button(u"buttonRemoveCreateParam")));
}

// The list is loaded twice around the announcement, yet exactly one change may be counted.
TEST_F(CreateParamsPanel, AddingWritesTheDialogsParameter)
{
    const RCPtr<LCreateParamTable> table = Params({{u"A", u"1", u"Integer"}});
    ASSERT_EQ(panel->SetCreateParamTable(table), S_OK);
    runner->script = [](LDialog& dialog)
    {
        EnterParam(dialog, u"tool_tip", u"Hello", CreateParamString);
        return LONG{LDialog::ResultOK};
    };
    Click(*Button(u"buttonAddCreateParam"));
    EXPECT_EQ(Entries(*table), (std::vector<std::string>{"A=1:Integer", "TOOL_TIP=Hello:String"}));
    EXPECT_EQ(ColumnTexts(List(), 0), (std::vector<std::string>{"A", "TOOL_TIP"}));
    EXPECT_EQ(ValueChanges(), 1u);
}

TEST_F(CreateParamsPanel, ACancelledDialogChangesNothing)
{
    const RCPtr<LCreateParamTable> table = Params({{u"A", u"1", u"Integer"}});
    ASSERT_EQ(panel->SetCreateParamTable(table), S_OK);
    runner->script = [](LDialog& dialog)
    {
        EnterParam(dialog, u"NEW", u"x", CreateParamString);
        return LONG{LDialog::ResultCancel};
    };
    // Both buttons are pressed: A is selected by loading, so the edit button opens its dialog too.
    Click(*Button(u"buttonAddCreateParam"));
    Click(*Button(u"buttonEditCreateParam"));
    // Two runs prove that the dialogs did open, so the unchanged table is due to the cancelled
    // result and not to buttons that did nothing.
    EXPECT_EQ(runner->runs, 2);
    EXPECT_EQ(Entries(*table), (std::vector<std::string>{"A=1:Integer"}));
    EXPECT_EQ(ValueChanges(), 0u);
}

TEST_F(CreateParamsPanel, EditingShowsTheSelectedParameterAndKeepsItsType)
{
    const RCPtr<LCreateParamTable> table = Params({{u"A", u"1", u"Integer"}, {u"B", u"7", u"Integer"}});
    ASSERT_EQ(panel->SetCreateParamTable(table), S_OK);
    // Moves off the row that loading selects, so the dialog must follow the selection and not just
    // take the first parameter.
    List().SetSelectedIndex(1, -1, true);
    std::string seen;
    runner->script = [&seen](LDialog& dialog)
    {
        auto* typeBox = dynamic_cast<LComboBox*>(dialog.GetChild(u"comboBoxCreateParamType").Get());
        auto* integer = dynamic_cast<LNumericUpDown*>(dialog.GetChild(u"numericUpDownParamValueInt").Get());
        // Puts the id, the index of the type and whether it can be changed into one string; "B 1
        // locked" is parameter B with type index 1 in a disabled box.
        seen = TextOfControl(*dialog.GetChild(u"comboTextBoxParamID")) + " " +
               std::to_string(typeBox->GetSelectedIndex()) +
               (typeBox->IsEnabled(false) ? " open" : " locked");
        integer->SetUserValue(12);
        return LONG{LDialog::ResultOK};
    };
    Click(*Button(u"buttonEditCreateParam"));
    EXPECT_EQ(seen, "B 1 locked");
    EXPECT_EQ(Entries(*table), (std::vector<std::string>{"A=1:Integer", "B=12:Integer"}));
    EXPECT_EQ(ValueChanges(), 1u);
}

// OLD_NAME sorts before Z and is therefore selected by loading. The new name must appear as a
// third parameter, with the old one still at its value x.
TEST_F(CreateParamsPanel, ARenamedParameterKeepsTheEntryUnderTheOldName)
{
    const RCPtr<LCreateParamTable> table = Params({{u"OLD_NAME", u"x", u"String"}, {u"Z", u"1", u"Integer"}});
    ASSERT_EQ(panel->SetCreateParamTable(table), S_OK);
    runner->script = [](LDialog& dialog)
    {
        EnterParam(dialog, u"new_name", u"y", CreateParamString);
        return LONG{LDialog::ResultOK};
    };
    Click(*Button(u"buttonEditCreateParam"));
    EXPECT_EQ(Entries(*table),
              (std::vector<std::string>{"NEW_NAME=y:String", "OLD_NAME=x:String", "Z=1:Integer"}));
    EXPECT_EQ(ColumnTexts(List(), 0), (std::vector<std::string>{"NEW_NAME", "OLD_NAME", "Z"}));
}

TEST_F(CreateParamsPanel, RemovingAsksFirstAndEndsWithTheFirstRowSelected)
{
    const RCPtr<LCreateParamTable> table =
        Params({{u"A", u"1", u"Integer"}, {u"B", u"2", u"Integer"}, {u"C", u"3", u"Integer"}});
    ASSERT_EQ(panel->SetCreateParamTable(table), S_OK);
    List().SetSelectedIndex(2, -1, true);
    // 7 is the answer No and 6 is Yes. Each click on the remove button asks once, so one answer is
    // enough for each.
    runner->answers = {7};
    Click(*Button(u"buttonRemoveCreateParam"));
    EXPECT_EQ(runner->asked,
              (std::vector<std::string>{
                  "Remove Create Param Entry: Are you sure you want to remove Create Param ID: C (4)"}));
    EXPECT_EQ(table->GetEntries().size(), 3u) << "No keeps the parameter";
    EXPECT_EQ(ValueChanges(), 0u);

    // C is still selected after the No, so the second click asks about the same parameter.
    runner->answers = {6};
    Click(*Button(u"buttonRemoveCreateParam"));
    EXPECT_EQ(Entries(*table), (std::vector<std::string>{"A=1:Integer", "B=2:Integer"}));
    EXPECT_EQ(ValueChanges(), 1u);
    // The row before, B, is selected just while the change is announced; the load that follows
    // selects the first row again.
    EXPECT_EQ(List().GetSelectedIndex(), 0);
}

// With the last row gone there is no row before it to select, so the selection is empty and both
// buttons must go off.
TEST_F(CreateParamsPanel, RemovingTheOnlyParameterEmptiesTheList)
{
    const RCPtr<LCreateParamTable> table = Params({{u"A", u"1", u"Integer"}});
    ASSERT_EQ(panel->SetCreateParamTable(table), S_OK);
    runner->answers = {6};
    Click(*Button(u"buttonRemoveCreateParam"));
    EXPECT_TRUE(table->GetEntries().empty());
    EXPECT_EQ(List().GetRowCount(), 0u);
    EXPECT_FALSE(Enabled(Button(u"buttonEditCreateParam")));
    EXPECT_FALSE(Enabled(Button(u"buttonRemoveCreateParam")));
}

TEST_F(CreateParamsPanel, AddingWithoutATableMakesOne)
{
    runner->script = [](LDialog& dialog)
    {
        EnterParam(dialog, u"P", u"v", CreateParamString);
        return LONG{LDialog::ResultOK};
    };
    Click(*Button(u"buttonAddCreateParam"));
    // The test has no table of its own to look at here, as the panel made it. The check must stop
    // the test on null, because the next line dereferences the pointer.
    ASSERT_TRUE(panel->GetCreateParamTable());
    EXPECT_EQ(Entries(*panel->GetCreateParamTable()), (std::vector<std::string>{"P=v:String"}));
}

// The language choice of the layout: a checked combo box.
RCPtr<LControlDescriptor> LanguageChoice()
{
    return Named(BuildComboSkin({.className = u"Framework.CheckedComboBox", .rows = 16, .checked = true}),
                 u"checkedComboBoxLanguage");
}

// Lists the languages as shown, with "+" after a ticked one: "English+" is English with its mark
// set.
std::vector<std::string> LanguageNames(LCheckedComboBox& choice)
{
    std::vector<std::string> names;
    for (LONG i = 0; i < static_cast<LONG>(choice.GetListBox()->GetItemCount()); ++i)
        names.push_back(Narrow(choice.GetItemValue(i)->ToString()) +
                        (choice.GetCheckedList()->IsItemChecked(static_cast<ULONG>(i)) ? "+" : ""));
    return names;
}

// Writes an entry as its help followed by each language id and text, for example "help a help, 7
// ah, 9 ay", or "none" for an unknown key. An empty help leaves "help ," at the start. The ids met
// here are 7 German, 9 English and 12 French.
std::string TextsOf(const LStringTable& table, const char16_t* key)
{
    StringTableEntry entry;
    if (!table.GetEntry(WideString(key), entry))
        return "none";
    std::string texts = "help " + Narrow(entry.help);
    for (const auto& [language, text] : entry.texts)
        texts += ", " + std::to_string(language) + " " + Narrow(text);
    return texts;
}

class StringTablePanel : public PropertyPanelFixture
{
protected:
    StringTablePanel() : panel(MakePanel(StringTablePanelSpec(), {LanguageChoice()}))
    {
        // A_KEY has an English and a German text, B_KEY an English one alone, so choosing German
        // shows both a translated and a fallen-back row.
        table = TextsTable({{u"B_KEY", LanguageEnglish, u"bee"},
                            {u"A_KEY", LanguageEnglish, u"ay"},
                            {u"A_KEY", LanguageGerman, u"ah"}});
        // The application's skin Main holds the very table the tests keep, so what is edited after
        // SetAppSkin can be read from the member table.
        application = LApplicationDescriptor::Create(
            u"Test", {LAppSkin::Create(AppSkinName(u"Main", {}), nullptr, table, {})});
    }

    LCheckedComboBox& Choice() { return *panel->GetLanguageChoice(); }
    LMultiColumnListBox& List() { return *panel->GetList(); }
    // A tick as the user's click makes it, relayed by the choice.
    void Tick(LONG item, bool checked)
    {
        // The mark is set before the notification goes out, so whoever hears it finds the new
        // state.
        Choice().SetItemChecked(item, checked);
        Choice().Distribute(LNotification::Create(NID_ITEM_CHECK_CHANGE, nullptr));
    }
    static constexpr ULONG LanguageGerman = 7;
    static constexpr ULONG LanguageFrench = 0x0C;
    // The two item constants are positions in the offered list and not language ids; English is at
    // position 0.
    static constexpr LONG FrenchItem = 1;
    static constexpr LONG GermanItem = 3;

    ControlEditStringPropertyPanelRCPtr panel;
    RCPtr<LStringTable> table;
    RCPtr<LApplicationDescriptor> application;
};

// Nothing has been loaded yet, so no name carries a "+" and all fifteen languages are still there.
TEST_F(StringTablePanel, OffersTheFifteenLanguagesInOrder)
{
    ASSERT_TRUE(panel && panel->GetLanguageChoice());
    const std::vector<std::string> names = LanguageNames(Choice());
    ASSERT_EQ(names.size(), 15u);
    EXPECT_EQ(names.front(), "English");
    EXPECT_EQ(names[GermanItem], "German");
    EXPECT_EQ(names[9], "Portugese");
    EXPECT_EQ(names.back(), "Swedish");
}

TEST_F(StringTablePanel, AControlsTableShowsTheShippedLanguageOnlyReadOnly)
{
    // The application has to be set before the table is loaded, because a control's table takes
    // its languages from it.
    mFactory.mFactory->SetApplicationDescriptor(application);
    // An application created without naming locales starts with English alone. The rest of the
    // test depends on it: the other fourteen languages must leave the choice.
    ASSERT_EQ(application->locales, std::vector<ULONG>{LanguageEnglish});
    ASSERT_EQ(panel->SetStringTable(table), S_OK);
    EXPECT_EQ(LanguageNames(Choice()), std::vector<std::string>{"English+"});
    EXPECT_EQ(Choice().GetSelectedIndex(), 0);
    EXPECT_TRUE(Choice().GetCheckedList()->AreCheckBoxesReadOnly());
    EXPECT_EQ(ColumnTexts(List(), 0), (std::vector<std::string>{"A_KEY", "B_KEY"}));
    EXPECT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"ay", "bee"}));
    EXPECT_EQ(List().GetSelectedIndex(), 0);
    Tick(0, false);
    EXPECT_EQ(application->locales, std::vector<ULONG>{LanguageEnglish})
        << "a control's marks change nothing";
}

TEST_F(StringTablePanel, TheApplicationEditorsTicksSetTheLocaleList)
{
    ASSERT_EQ(panel->SetAppSkin(application, AppSkinName(u"Main", {})), S_OK);
    EXPECT_EQ(LanguageNames(Choice()).size(), 15u) << "every language stays";
    EXPECT_FALSE(Choice().GetCheckedList()->AreCheckBoxesReadOnly());
    // English is ticked from the start, since the application lists it. The result is compared in
    // order: 7, 12, 9 are the items 3, 1 and 0, the reverse of their order in the choice.
    Tick(GermanItem, true);
    Tick(FrenchItem, true);
    EXPECT_EQ(application->locales, (std::vector<ULONG>{LanguageGerman, LanguageFrench, LanguageEnglish}));
    // The marks go off one after the other, and the last leaves none. The locale list must not
    // become empty then but fall back to English.
    for (LONG item : {LONG{0}, FrenchItem, GermanItem})
        Tick(item, false);
    EXPECT_EQ(application->locales, std::vector<ULONG>{LanguageEnglish}) << "none ticked keeps English";
    EXPECT_EQ(ValueChanges(), 0u) << "the marks announce nothing";
}

TEST_F(StringTablePanel, FrenchOnAnEnglishTableShowsTheEnglishTexts)
{
    ASSERT_EQ(panel->SetAppSkin(application, AppSkinName(u"Main", {})), S_OK);
    // No key has a French text, so each row shows the English one. The panel sets both languages
    // in the shared table itself: 12 as the current and 9 as the second.
    Choice().SetSelectedIndex(FrenchItem);
    EXPECT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"ay", "bee"}));
    EXPECT_EQ(table->currentLanguage, LanguageFrench);
    EXPECT_EQ(table->secondLanguage, LanguageEnglish);
    Choice().SetSelectedIndex(GermanItem);
    // The fallback works per key: A_KEY has its German "ah", while B_KEY still shows the English
    // "bee".
    EXPECT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"ah", "bee"}));
}

TEST_F(StringTablePanel, EditingWhileGermanIsChosenChangesOnlyGermanAndTheHelp)
{
    ASSERT_EQ(panel->SetAppSkin(application, AppSkinName(u"Main", {})), S_OK);
    Choice().SetSelectedIndex(GermanItem);
    // Row 1 is B_KEY, as the keys are listed in order and A_KEY comes first.
    List().SetSelectedIndex(1, -1, true);
    std::string shown;
    runner->script = [&shown](LDialog& dialog)
    {
        shown = TextOfControl(*dialog.GetChild(u"comboTextBoxStringTableEntryID")) + " " +
                TextOfControl(*dialog.GetChild(u"textBoxStringTableEntryValue"));
        // Typed as a backslash and the letter n, but expected in the table as a real line break.
        dialog.GetChild(u"textBoxStringTableEntryValue")->SetText(u"Biene\\nzwei");
        dialog.GetChild(u"textBoxStringTableEntryHelp")->SetText(u"a help");
        return LONG{LDialog::ResultOK};
    };
    Click(*panel->GetChild(u"buttonEditStringTableEntry"));
    EXPECT_EQ(shown, "B_KEY bee") << "the English text stands in for the missing German one";
    // The German text is added under 7, although the dialog started from the English one, and the
    // English "bee" under 9 stays as it was.
    EXPECT_EQ(TextsOf(*table, u"B_KEY"), "help a help, 7 Biene\nzwei, 9 bee");
    EXPECT_EQ(TextsOf(*table, u"A_KEY"), "help , 7 ah, 9 ay");
    EXPECT_EQ(ValueChanges(), 1u);
    EXPECT_EQ(Narrow(List().GetItemText(0, List().GetSelectedIndex())), "B_KEY")
        << "the entry edited stays chosen";
}

TEST_F(StringTablePanel, AddingPutsTheTextUnderTheChosenLanguage)
{
    ASSERT_EQ(panel->SetAppSkin(application, AppSkinName(u"Main", {})), S_OK);
    Choice().SetSelectedIndex(FrenchItem);
    runner->script = [](LDialog& dialog)
    {
        auto* id = dynamic_cast<LComboBox*>(dialog.GetChild(u"comboTextBoxStringTableEntryID").Get());
        id->GetTextBox()->ReplaceText(u"label_new", false);
        id->GetTextBox()->Validate();
        dialog.GetChild(u"textBoxStringTableEntryValue")->SetText(u"nouveau");
        return LONG{LDialog::ResultOK};
    };
    Click(*panel->GetChild(u"buttonAddStringTableEntry"));
    // The new key gets the French text alone, under 12. No English text is made up for it, and its
    // help stays empty.
    EXPECT_EQ(TextsOf(*table, u"LABEL_NEW"), "help , 12 nouveau");
    EXPECT_EQ(ValueChanges(), 1u);
    EXPECT_EQ(Narrow(List().GetItemText(0, List().GetSelectedIndex())), "LABEL_NEW")
        << "the entry added is chosen";
}

// Checks the rule for help and texts when A_KEY is edited under another key. C_KEY is new and
// takes the old help with the English text. B_KEY exists and keeps its German text, and also its
// own help unless a help was typed. A_KEY must come out unchanged each time.
TEST_F(StringTablePanel, ARenamedKeyKeepsTheOldKeyAndTheTargetsOtherTexts)
{
    const struct
    {
        const char16_t* newKey;
        const char16_t* typedHelp; // null: the help shown is left as it is
        const char* expected;
    } cases[] = {
        {u"C_KEY", nullptr, "help old help, 9 ay"},
        {u"B_KEY", nullptr, "help bee help, 7 Biene, 9 ay"},
        {u"B_KEY", u"typed", "help typed, 7 Biene, 9 ay"},
    };
    for (const auto& entry : cases)
    {
        // The cases share one table, so each begins by restoring it: C_KEY, which the first case
        // creates, goes away, and A_KEY and B_KEY get their first contents back. This has to come
        // before SetAppSkin, which fills the list from the table.
        StringTableEntry removed;
        table->RemoveEntry(WideString(u"C_KEY"), removed);
        StringTableEntry a{WideString(u"old help"), {{LanguageGerman, WideString(u"ah")}, {LanguageEnglish, WideString(u"ay")}}};
        StringTableEntry b{WideString(u"bee help"),
                           {{LanguageGerman, WideString(u"Biene")}, {LanguageEnglish, WideString(u"bee")}}};
        table->SetEntry(WideString(u"A_KEY"), a);
        table->SetEntry(WideString(u"B_KEY"), b);
        ASSERT_EQ(panel->SetAppSkin(application, AppSkinName(u"Main", {})), S_OK);
        // English is chosen so that "ay" is the text shown and written under 9; row 0 is then
        // A_KEY.
        Choice().SetSelectedIndex(0);
        List().SetSelectedIndex(0, -1, true);
        // The loop's entry is captured by reference, which holds because the script runs inside
        // the click of the same round.
        runner->script = [&entry](LDialog& dialog)
        {
            auto* id = dynamic_cast<LComboBox*>(dialog.GetChild(u"comboTextBoxStringTableEntryID").Get());
            id->GetTextBox()->ReplaceText(entry.newKey, false);
            id->GetTextBox()->Validate();
            if (entry.typedHelp != nullptr)
                dialog.GetChild(u"textBoxStringTableEntryHelp")->SetText(entry.typedHelp);
            return LONG{LDialog::ResultOK};
        };
        Click(*panel->GetChild(u"buttonEditStringTableEntry"));
        EXPECT_EQ(TextsOf(*table, u"A_KEY"), "help old help, 7 ah, 9 ay") << Narrow(WideString(entry.newKey));
        EXPECT_EQ(TextsOf(*table, entry.newKey), entry.expected);
    }
}

// English is the chosen language, yet the German text must go as well: an entry is removed as a
// whole and not by language.
TEST_F(StringTablePanel, RemovingAsksAndTakesEveryLanguage)
{
    ASSERT_EQ(panel->SetAppSkin(application, AppSkinName(u"Main", {})), S_OK);
    Choice().SetSelectedIndex(0);
    runner->answers = {6};
    Click(*panel->GetChild(u"buttonRemoveStringTableEntry"));
    // The question is recorded as caption, text and the style number in brackets, with the
    // selected key already put into the text.
    EXPECT_EQ(runner->asked,
              (std::vector<std::string>{
                  "Remove String Table Entry: Are you sure you want to remove String ID: A_KEY (4)"}));
    EXPECT_EQ(TextsOf(*table, u"A_KEY"), "none");
    EXPECT_EQ(ColumnTexts(List(), 0), std::vector<std::string>{"B_KEY"});
    EXPECT_EQ(ValueChanges(), 1u);
}

// A child of the edited control: class, name, layout order, tab stop, z order.
struct ChildRow
{
    const char16_t* className;
    const char16_t* name;
    LONG lOrder;
    LONG tabStop;
    LONG zOrder;
};

RCPtr<LControlDescriptor> EditedControl(const std::vector<ChildRow>& rows)
{
    SkinSpec parent = Spec(u"edited", u"Test.Parent", 0, 0, 100, 100);
    for (const ChildRow& row : rows)
    {
        SkinSpec child = Spec(row.name, row.className, 0, 0, 10, 10);
        // Layout order and tab stop go in through the child's spec. The z order is written into
        // the built layout afterwards.
        child.lOrder = row.lOrder;
        child.tabStop = row.tabStop;
        parent.children.push_back(child);
    }
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(parent);
    const ControlDescriptorList& children = *descriptor->GetChildren();
    // The built children are matched to their rows by name, so the names in one call must differ.
    for (ULONG i = 0; i < children.GetCount(); ++i)
        for (const ChildRow& row : rows)
            if ((*children.GetAt(i))->GetControlName() == row.name)
                (*children.GetAt(i))->GetLayout()->zOrder = row.zOrder;
    return descriptor;
}

// Gives null for a missing child, so it serves to check that a child is there as well as that it
// has gone.
RCPtr<LControlDescriptor> ChildNamed(const LControlDescriptor& parent, const char16_t* name)
{
    const LONG index = parent.GetSkinDescriptor()->FindIndexByName(WideString(name));
    return index >= 0 ? *parent.GetChildren()->GetAt(static_cast<ULONG>(index)) : nullptr;
}

// Writes layout order, tab stop and z order in that order, so "5 1 4" is the whole position of a
// child. The child must have a layout.
std::string Orders(const LControlDescriptor& child)
{
    const RCPtr<LLayoutDescriptor>& layout = child.GetLayout();
    return std::to_string(layout->lOrder) + " " + std::to_string(layout->tabStop) + " " +
           std::to_string(layout->zOrder);
}

// A dialog that runs as a control edit dialog does, opening the edit dialogs of children.
class ChildOpeningDialog : public LPanel, public IChildEditDialogOpener
{
public:
    ChildOpeningDialog(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}
    // Records the name and opens nothing, so a test can tell which child was asked for and how
    // often.
    HRESULT OpenChildEditDialog(const WideString& childName) override
    {
        opened.push_back(Narrow(childName));
        return S_OK;
    }
    std::vector<std::string> opened;

protected:
    ~ChildOpeningDialog() override = default;
};

class ChildPanel : public PropertyPanelFixture
{
protected:
    ChildPanel()
    {
        // Registers two skins for one class, so that a dialog for Test.Skinned has a choice. The
        // samples are kept in a member, which holds their skins for as long as the fixture lives.
        for (const char16_t* skin : {u"red", u"blue"})
        {
            RCPtr<LControlDescriptor> sample =
                LControlDescriptor::Create(u"Test.Skinned", u"sample", u"Test.Skinned", skin);
            sample->AttachSkinDescriptor(
                LSkinDescriptor::Create(skin, u"Test.Skinned", u"Test.Skinned", skin, u"sample"));
            skins.push_back(sample);
        }
        panel = MakePanel(ChildPanelSpec({{u"CONTEXT_MENU.0.NID_MENU_GOTO_CHILD", u"Edit Child"}}));
        // The largest values are spread over both children: faderB has the highest layout order
        // and tab stop, knobA the highest z order. A new child that copied from a single sibling
        // would be noticed.
        edited = EditedControl({{u"Test.Knob", u"knobA", 1, -2, 3}, {u"Test.Fader", u"faderB", 4, 0, 2}});
    }
    LMultiColumnListBox& List() { return *panel->GetList(); }
    // The dialog's boxes as a user leaves them; no class keeps the one shown.
    static void EnterChild(LDialog& dialog, const char16_t* className, const char16_t* name)
    {
        auto* classBox = dynamic_cast<LComboBox*>(dialog.GetChild(u"comboTextBoxControlClassName").Get());
        if (className != nullptr)
        {
            classBox->GetTextBox()->ReplaceText(WideString(className), false);
            classBox->GetTextBox()->Validate();
        }
        dialog.GetChild(u"textBoxControlName")->SetText(WideString(name));
    }

    std::vector<RCPtr<LControlDescriptor>> skins;
    ControlEditStringPropertyPanelRCPtr panel;
    RCPtr<LControlDescriptor> edited;
};

// Before any sort the rows stand in the order of the children, with knobA ahead of faderB, and
// negative orders are shown with their sign.
TEST_F(ChildPanel, ChildrenAreListedWithTheirOrders)
{
    ASSERT_TRUE(panel && panel->GetList());
    ASSERT_EQ(panel->SetControlDescriptor(edited), S_OK);
    EXPECT_EQ(ColumnTexts(List(), 0), (std::vector<std::string>{"Test.Knob", "Test.Fader"}));
    EXPECT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"knobA", "faderB"}));
    EXPECT_EQ(ColumnTexts(List(), 2), (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(ColumnTexts(List(), 3), (std::vector<std::string>{"-2", "0"}));
    EXPECT_EQ(ColumnTexts(List(), 4), (std::vector<std::string>{"3", "2"}));
    EXPECT_EQ(List().GetSelectedIndex(), 0);
    EXPECT_TRUE(Enabled(panel->GetChild(u"buttonEditChild")));
}

TEST_F(ChildPanel, ANewChildFollowsTheLargestOrders)
{
    ASSERT_EQ(panel->SetControlDescriptor(edited), S_OK);
    runner->script = [](LDialog& dialog)
    {
        EnterChild(dialog, u"Test.Skinned", u"knob9");
        return LONG{LDialog::ResultOK};
    };
    Click(*panel->GetChild(u"buttonAddChild"));
    const RCPtr<LControlDescriptor> child = ChildNamed(*edited, u"knob9");
    ASSERT_TRUE(child);
    // The maxima are 4, 0 and 3, each taken by itself, and each is raised by one.
    EXPECT_EQ(Orders(*child), "5 1 4");
    // On a child, GetName gives its own class, while GetClassName gives the class of the control
    // that holds it.
    EXPECT_EQ(Narrow(child->GetName()), "Test.Skinned");
    // The skin blue is made after red but listed first, so the first skin listed need not be the
    // first one made.
    EXPECT_EQ(Narrow(child->GetSkinDescriptor()->GetSkinName()), "blue") << "the first listed skin";
    EXPECT_EQ(Narrow(child->GetClassName()), "Test.Parent") << "scoped by the edited control";
    EXPECT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"knobA", "faderB", "knob9"}));
    EXPECT_EQ(ValueChanges(), 1u);
}

// With no children the maxima count as zero, so each order starts at one.
TEST_F(ChildPanel, TheFirstChildGetsOrdersOne)
{
    const RCPtr<LControlDescriptor> empty = EditedControl({});
    ASSERT_EQ(panel->SetControlDescriptor(empty), S_OK);
    runner->script = [](LDialog& dialog)
    {
        EnterChild(dialog, u"Test.Skinned", u"first");
        return LONG{LDialog::ResultOK};
    };
    Click(*panel->GetChild(u"buttonAddChild"));
    ASSERT_TRUE(ChildNamed(*empty, u"first"));
    EXPECT_EQ(Orders(*ChildNamed(*empty, u"first")), "1 1 1");
}

TEST_F(ChildPanel, AChildWithoutSkinGetsAPrivateSkinOfOneLook)
{
    ASSERT_EQ(panel->SetControlDescriptor(edited), S_OK);
    // The private skin needs a named look to point to. The local reference keeps this one alive
    // until the checks at the end.
    const ConstRCPtr<LLookDescriptorBase> look = CreateNamedLookDescriptorBase(
        u"Test.PanelLook", LDockedPart::Create(SolidPart(LColor(1, 0, 0, 1)), DockedPartPlacement()), nullptr,
        nullptr);
    ASSERT_TRUE(look);
    runner->script = [](LDialog& dialog)
    {
        EnterChild(dialog, u"Framework.Button", u"button1");
        // As for a class no skin is registered for.
        dynamic_cast<LListBox*>(dialog.GetChild(u"listBoxSkinName").Get())->RemoveAllItems();
        return LONG{LDialog::ResultOK};
    };
    Click(*panel->GetChild(u"buttonAddChild"));
    const RCPtr<LControlDescriptor> child = ChildNamed(*edited, u"button1");
    ASSERT_TRUE(child);
    const RCPtr<LSkinDescriptor>& skin = child->GetSkinDescriptor();
    EXPECT_EQ(Narrow(skin->GetSkinName()), "Framework.Button:button1");
    EXPECT_EQ(Narrow(skin->GetClassName()), "Framework.Button");
    ASSERT_TRUE(skin->GetLookList());
    ASSERT_EQ(skin->GetLookList()->GetCount(), 1u);
    std::vector<WideString> names;
    GetLookNames(names, false);
    ASSERT_FALSE(names.empty());
    const RCPtr<LLookDescriptor>& entry = *skin->GetLookList()->GetAt(0);
    ASSERT_TRUE(entry);
    // The pointers are compared, so the entry must refer to the existing named look itself and not
    // to a copy of it.
    EXPECT_EQ(entry->GetBaseLook().Get(), FindLookDescriptorBase(names.front(), false).Get());
}

TEST_F(ChildPanel, APrivateSkinMadeWithoutAnyLookKeepsItsEntryEmpty)
{
    std::vector<WideString> names;
    GetLookNames(names, false);
    // Stated as a condition of the test: a named look still held from elsewhere would fill the
    // entry and make the last check meaningless.
    ASSERT_TRUE(names.empty()) << "no named look may be alive here";
    ASSERT_EQ(panel->SetControlDescriptor(edited), S_OK);
    runner->script = [](LDialog& dialog)
    {
        EnterChild(dialog, u"Test.Bare", u"bare1");
        return LONG{LDialog::ResultOK};
    };
    Click(*panel->GetChild(u"buttonAddChild"));
    const RCPtr<LControlDescriptor> child = ChildNamed(*edited, u"bare1");
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->GetSkinDescriptor()->GetLookList());
    // The list has its one place even without a look, and that place holds null.
    ASSERT_EQ(child->GetSkinDescriptor()->GetLookList()->GetCount(), 1u);
    EXPECT_FALSE(*child->GetSkinDescriptor()->GetLookList()->GetAt(0));
}

// The child is taken out, renamed and put back as the same object. So the old name is gone and the
// orders 4, 0, 2 are still there.
TEST_F(ChildPanel, EditingRenamesTheChildAndKeepsItsOrders)
{
    ASSERT_EQ(panel->SetControlDescriptor(edited), S_OK);
    List().SetSelectedIndex(1, -1, true);
    bool okAtStart = false;
    runner->script = [&okAtStart](LDialog& dialog)
    {
        // Read before the name is changed: the names already in use include the child's own, and
        // that alone must not block OK.
        okAtStart = dialog.GetChild(u"buttonOK")->IsEnabled(false);
        EnterChild(dialog, nullptr, u"faderC");
        return LONG{LDialog::ResultOK};
    };
    Click(*panel->GetChild(u"buttonEditChild"));
    EXPECT_TRUE(okAtStart) << "the child's own name is not taken";
    EXPECT_FALSE(ChildNamed(*edited, u"faderB"));
    ASSERT_TRUE(ChildNamed(*edited, u"faderC"));
    EXPECT_EQ(Orders(*ChildNamed(*edited, u"faderC")), "4 0 2");
    EXPECT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"knobA", "faderC"}));
    // Asks for at least one, since an edit announces both when the child is taken out and when it
    // is back.
    EXPECT_GE(ValueChanges(), 1u);
}

// Row 1 no longer exists after the removal, so the selection has to end on a valid row, which here
// is 0.
TEST_F(ChildPanel, RemovingTheLastRowSelectsTheRowBefore)
{
    ASSERT_EQ(panel->SetControlDescriptor(edited), S_OK);
    List().SetSelectedIndex(1, -1, true);
    runner->answers = {6};
    Click(*panel->GetChild(u"buttonRemoveChild"));
    EXPECT_EQ(runner->asked, (std::vector<std::string>{
                                 "Remove Control: Are you sure you want to remove Control: faderB (4)"}));
    EXPECT_FALSE(ChildNamed(*edited, u"faderB"));
    EXPECT_EQ(ColumnTexts(List(), 1), std::vector<std::string>{"knobA"});
    EXPECT_EQ(List().GetSelectedIndex(), 0);
    EXPECT_EQ(ValueChanges(), 1u);
}

TEST_F(ChildPanel, AnEditedZOrderCellIsStoredAndAnnounced)
{
    ASSERT_EQ(panel->SetControlDescriptor(edited), S_OK);
    // The cell is changed first and the notification sent after it, as the panel takes the new
    // value from the list. CellParam names column 4 and row 0, the z order of knobA; its other two
    // orders must not move.
    List().GetColumn(4)->SetItemValue(0, CreateStringValue(u"-5"));
    List().Distribute(LNotification::Create(
        NID_ITEM_EDITED, RCPtr<LRefCountedObject>(new LMultiColumnListBox::CellParam(4, 0))));
    EXPECT_EQ(Orders(*ChildNamed(*edited, u"knobA")), "1 -2 -5");
    EXPECT_EQ(ValueChanges(), 1u);
}

// The layout order starts at 0, while tab stop and z order may go down to -999; all three end at
// 999. The up and down buttons must not repeat while held.
TEST_F(ChildPanel, TheOrderCellsTakeTheirRangesWithoutRepeat)
{
    ASSERT_EQ(panel->SetControlDescriptor(edited), S_OK);
    const struct
    {
        LONG column;
        double minimum;
    } cases[] = {{2, 0}, {3, -999}, {4, -999}};
    for (const auto& c : cases)
    {
        const RCPtr<LListBoxItem> item = List().GetColumn(c.column)->GetItemControl(0);
        ASSERT_TRUE(item) << c.column;
        auto* editor = dynamic_cast<LNumericUpDown*>(item->GetEditor().Get());
        ASSERT_NE(editor, nullptr) << c.column;
        EXPECT_EQ(editor->GetRangeMin(), c.minimum) << c.column;
        EXPECT_EQ(editor->GetRangeMax(), 999) << c.column;
        EXPECT_FALSE(editor->GetPart<LButton>(u"buttonUp")->IsAutoRepeat()) << c.column;
        EXPECT_FALSE(editor->GetPart<LButton>(u"buttonDown")->IsAutoRepeat()) << c.column;
    }
}

TEST_F(ChildPanel, ARefillKeepsTheSortAndTheSelectedChild)
{
    const RCPtr<LControlDescriptor> three = EditedControl(
        {{u"Test.Knob", u"m1", 1, 0, 0}, {u"Test.Knob", u"z1", 2, 0, 0}, {u"Test.Knob", u"a1", 3, 0, 0}});
    ASSERT_EQ(panel->SetControlDescriptor(three), S_OK);
    // The header buttons count from one, so this one belongs to column 1, the names.
    Click(*List().GetChild(u"buttonColumnHeader2"));
    ASSERT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"a1", "m1", "z1"}));
    // Row 2 is z1 in the sorted list, but a1 in the order of the children, so the check below
    // tells whether the child or merely the row number was kept.
    List().SetSelectedIndex(2, -1, true);
    // Loading the same descriptor again stands for any refill. Without the kept sort the rows
    // would return to m1, z1, a1.
    ASSERT_EQ(panel->SetControlDescriptor(three), S_OK);
    EXPECT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"a1", "m1", "z1"}));
    EXPECT_EQ(Narrow(List().GetItemText(1, List().GetSelectedIndex())), "z1");

    // A second click on the same header turns the order round. z1 moves from row 2 to row 0 and
    // must still be the one selected.
    Click(*List().GetChild(u"buttonColumnHeader2"));
    ASSERT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"z1", "m1", "a1"}));
    ASSERT_EQ(panel->SetControlDescriptor(three), S_OK);
    EXPECT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"z1", "m1", "a1"})) << "descending stays";
    EXPECT_EQ(Narrow(List().GetItemText(1, List().GetSelectedIndex())), "z1");
}

TEST_F(ChildPanel, TheGoToChildEntryActsOnlyInAControlEditDialog)
{
    ASSERT_EQ(panel->SetControlDescriptor(edited), S_OK);
    List().SetSelectedIndex(1, -1, true);
    const auto choose = [](LControl& control)
    { control.ReceiveNotification(nullptr, LNotification::Create(NID_MENU_GOTO_CHILD, nullptr)); };
    // This panel stands in no dialog that can open a child's editor. Getting past the call is the
    // whole check, which the SUCCEED below records.
    choose(*panel);
    SUCCEED() << "a panel in another window does nothing";

    // The factory makes controls by class name, so the test dialog has to be registered before a
    // skin that names it is built into a control.
    mFactory.mFactory->RegisterControlClass(u"Test.ChildOpeningDialog",
                                            &LControl::Create<ChildOpeningDialog>);
    SkinSpec dialogSpec = Spec(u"controlEditDialog", u"Test.ChildOpeningDialog", 0, 0, 200, 220);
    dialogSpec.children = {ChildPanelSpec({{u"CONTEXT_MENU.0.NID_MENU_GOTO_CHILD", u"Edit Child"}})};
    const RCPtr<ChildOpeningDialog> dialog(dynamic_cast<ChildOpeningDialog*>(
        mFactory.mFactory->CreateControl(BuildSkin(dialogSpec), nullptr).Get()));
    ASSERT_TRUE(dialog);
    mWindow->SetRootControl(ControlRCPtr(dialog.Get()));
    const ControlEditStringPropertyPanelRCPtr inner =
        dialog->GetPart<LControlEditStringPropertyPanel>(u"panelViewChildren");
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->SetControlDescriptor(edited), S_OK);
    // Selects faderB, so the name passed on must come from the selected row and not from the
    // first.
    inner->GetList()->SetSelectedIndex(1, -1, true);
    choose(*inner);
    EXPECT_EQ(dialog->opened, std::vector<std::string>{"faderB"});
    // Sends another menu entry to the same panel; the count of one shows that no second request
    // was made.
    inner->ReceiveNotification(nullptr, LNotification::Create(NID_MENU_GOTO_PARENT, nullptr));
    EXPECT_EQ(dialog->opened.size(), 1u) << "other entries do nothing";
}

TEST_F(ChildPanel, ARightClickOnEmptySpaceOpensTheMenuAndKeepsTheSelection)
{
    SkinSpec item = ItemTemplateSpec(u"templateItem", ListRow, u"Framework.MenuItem");
    SkinSpec popup = ListSpec(4, {item}, u"Framework.PopupMenu");
    popup.name = u"contextMenu";
    // The menu's skin comes from the application's current skin, so both the application and the
    // skin index are set before the click.
    mFactory.mFactory->SetApplicationDescriptor(LApplicationDescriptor::Create(
        u"Test", {LAppSkin::Create(AppSkinName(TestSkinName, {}), nullptr, nullptr, {BuildSkin(popup)})}));
    mFactory.mFactory->SetCurrentSkinIndex(0);
    ASSERT_EQ(panel->SetControlDescriptor(edited), S_OK);
    List().SetSelectedIndex(1, -1, true);
    // Carries no cell, which is how a click beside the rows arrives. The menu must open as a child
    // of the panel while row 1 stays selected.
    List().Distribute(LNotification::Create(NID_RIGHT_CLICK, nullptr));
    EXPECT_TRUE(panel->GetChild(u"contextMenu"));
    EXPECT_EQ(List().GetSelectedIndex(), 1);

    // The cell is column 2 in row 0, so the selection moves from row 1 to row 0, and the menu
    // entries then act on the row that was clicked.
    List().Distribute(LNotification::Create(
        NID_ITEM_RIGHT_CLICK, RCPtr<LRefCountedObject>(new LMultiColumnListBox::CellParam(2, 0))));
    EXPECT_EQ(List().GetSelectedIndex(), 0) << "a right click on a row selects it";
}
} // namespace
} // namespace QV
