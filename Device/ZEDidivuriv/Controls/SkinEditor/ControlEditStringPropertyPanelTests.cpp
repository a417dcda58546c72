#include "Device/ZEDidivuriv/Controls/SkinEditor/PropertyPanelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

RCPtr<LCreateParamTable>
Params(std::initializer_list<std::tuple<const char16_t*, const char16_t*, const char16_t*>> rows)
{
    CreateParamMap map;
    for (const auto& [name, value, type] : rows)
        map[WideString(name)] = CreateParamEntry{WideString(value), WideString(type)};
    return LCreateParamTable::Create(map);
}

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
    if (typeBox->IsEnabled(false))
        typeBox->SetSelectedIndex(type);
    comboId->GetTextBox()->ReplaceText(WideString(id), false);
    comboId->GetTextBox()->Validate();
    if (type == CreateParamString)
        dialog.GetChild(u"textBoxParamValue")->SetText(WideString(value));
}

class PanelModes : public PropertyPanelFixture
{
};

TEST_F(PanelModes, TheAddButtonOfTheLayoutNamesTheMode)
{
    SkinSpec both = CreateParamsPanelSpec();
    both.children.push_back(PanelButton(u"buttonAddStringTableEntry", 120));
    SkinSpec strings = StringTablePanelSpec();
    SkinSpec neither = Spec(u"bare", StringEditPanelClassName, 0, 0, 100, 100);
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
    for (const auto& c : cases)
    {
        const ControlEditStringPropertyPanelRCPtr panel = MakePanel(c.spec);
        ASSERT_TRUE(panel) << c.layout;
        EXPECT_EQ(panel->GetMode(), c.mode) << c.layout;
    }
}

TEST_F(PanelModes, ALoaderOfAnotherModeShowsNothing)
{
    const ControlEditStringPropertyPanelRCPtr panel = MakePanel(CreateParamsPanelSpec());
    ASSERT_TRUE(panel && panel->GetList());
    const RCPtr<LStringTable> table = TextsTable({{u"LABEL", LanguageEnglish, u"text"}});
    EXPECT_EQ(panel->SetStringTable(table), E_FAIL);
    EXPECT_EQ(panel->GetList()->GetRowCount(), 0u);
    EXPECT_EQ(panel->GetShownStringTable().Get(), table.Get()) << "kept all the same";
    EXPECT_EQ(panel->SetStringTable(nullptr), E_INVALIDARG);
    EXPECT_EQ(panel->SetCreateParamTable(nullptr), E_INVALIDARG);
    EXPECT_EQ(panel->SetAppSkin(nullptr, AppSkinName()), E_INVALIDARG);
    EXPECT_EQ(panel->SetControlDescriptor(nullptr), E_INVALIDARG);
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(Spec(u"knob", u"Test.Knob", 0, 0, 10, 10));
    EXPECT_EQ(panel->SetControlDescriptor(descriptor), E_FAIL);
    EXPECT_FALSE(panel->GetControlDescriptor()) << "a descriptor in another mode is not kept";
    EXPECT_EQ(panel->GetList()->GetRowCount(), 0u);
}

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
    CreateParamsPanel() : panel(MakePanel(CreateParamsPanelSpec())) {}

    ControlRCPtr Button(const char16_t* name) { return panel->GetChild(name); }
    LMultiColumnListBox& List() { return *panel->GetList(); }

    ControlEditStringPropertyPanelRCPtr panel;
};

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

TEST_F(CreateParamsPanel, AnEmptyTableLeavesEditAndRemoveOff)
{
    ASSERT_EQ(panel->SetCreateParamTable(Params({})), S_OK);
    EXPECT_FALSE(Enabled(Button(u"buttonEditCreateParam")));
    EXPECT_FALSE(Enabled(Button(u"buttonRemoveCreateParam")));
}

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
    Click(*Button(u"buttonAddCreateParam"));
    Click(*Button(u"buttonEditCreateParam"));
    EXPECT_EQ(runner->runs, 2);
    EXPECT_EQ(Entries(*table), (std::vector<std::string>{"A=1:Integer"}));
    EXPECT_EQ(ValueChanges(), 0u);
}

TEST_F(CreateParamsPanel, EditingShowsTheSelectedParameterAndKeepsItsType)
{
    const RCPtr<LCreateParamTable> table = Params({{u"A", u"1", u"Integer"}, {u"B", u"7", u"Integer"}});
    ASSERT_EQ(panel->SetCreateParamTable(table), S_OK);
    List().SetSelectedIndex(1, -1, true);
    std::string seen;
    runner->script = [&seen](LDialog& dialog)
    {
        auto* typeBox = dynamic_cast<LComboBox*>(dialog.GetChild(u"comboBoxCreateParamType").Get());
        auto* integer = dynamic_cast<LNumericUpDown*>(dialog.GetChild(u"numericUpDownParamValueInt").Get());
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

TEST_F(CreateParamsPanel, ARenamedParameterLeavesNoEntryUnderTheOldName)
{
    const RCPtr<LCreateParamTable> table = Params({{u"OLD_NAME", u"x", u"String"}, {u"Z", u"1", u"Integer"}});
    ASSERT_EQ(panel->SetCreateParamTable(table), S_OK);
    runner->script = [](LDialog& dialog)
    {
        EnterParam(dialog, u"new_name", u"y", CreateParamString);
        return LONG{LDialog::ResultOK};
    };
    Click(*Button(u"buttonEditCreateParam"));
    EXPECT_EQ(Entries(*table), (std::vector<std::string>{"NEW_NAME=y:String", "Z=1:Integer"}));
    EXPECT_EQ(ColumnTexts(List(), 0), (std::vector<std::string>{"NEW_NAME", "Z"}));
}

TEST_F(CreateParamsPanel, RemovingAsksFirstAndEndsWithTheFirstRowSelected)
{
    const RCPtr<LCreateParamTable> table =
        Params({{u"A", u"1", u"Integer"}, {u"B", u"2", u"Integer"}, {u"C", u"3", u"Integer"}});
    ASSERT_EQ(panel->SetCreateParamTable(table), S_OK);
    List().SetSelectedIndex(2, -1, true);
    runner->answers = {7};
    Click(*Button(u"buttonRemoveCreateParam"));
    EXPECT_EQ(runner->asked,
              (std::vector<std::string>{
                  "Remove Create Param Entry: Are you sure you want to remove Create Param ID: C (4)"}));
    EXPECT_EQ(table->GetEntries().size(), 3u) << "No keeps the parameter";
    EXPECT_EQ(ValueChanges(), 0u);

    runner->answers = {6};
    Click(*Button(u"buttonRemoveCreateParam"));
    EXPECT_EQ(Entries(*table), (std::vector<std::string>{"A=1:Integer", "B=2:Integer"}));
    EXPECT_EQ(ValueChanges(), 1u);
    EXPECT_EQ(List().GetSelectedIndex(), 0);
}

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
    ASSERT_TRUE(panel->GetCreateParamTable());
    EXPECT_EQ(Entries(*panel->GetCreateParamTable()), (std::vector<std::string>{"P=v:String"}));
}

// The language choice of the layout: a checked combo box.
RCPtr<LControlDescriptor> LanguageChoice()
{
    return Named(BuildComboSkin({.className = u"Framework.CheckedComboBox", .rows = 16, .checked = true}),
                 u"checkedComboBoxLanguage");
}

std::vector<std::string> LanguageNames(LCheckedComboBox& choice)
{
    std::vector<std::string> names;
    for (LONG i = 0; i < static_cast<LONG>(choice.GetListBox()->GetItemCount()); ++i)
        names.push_back(Narrow(choice.GetItemValue(i)->ToString()) +
                        (choice.GetCheckedList()->IsItemChecked(static_cast<ULONG>(i)) ? "+" : ""));
    return names;
}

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
        table = TextsTable({{u"B_KEY", LanguageEnglish, u"bee"},
                            {u"A_KEY", LanguageEnglish, u"ay"},
                            {u"A_KEY", LanguageGerman, u"ah"}});
        application = LApplicationDescriptor::Create(
            u"Test", {LAppSkin::Create(AppSkinName(u"Main", {}), nullptr, table, {})});
    }

    LCheckedComboBox& Choice() { return *panel->GetLanguageChoice(); }
    LMultiColumnListBox& List() { return *panel->GetList(); }
    // A tick as the user's click makes it, relayed by the choice.
    void Tick(LONG item, bool checked)
    {
        Choice().SetItemChecked(item, checked);
        Choice().Distribute(LNotification::Create(NID_ITEM_CHECK_CHANGE, nullptr));
    }
    static constexpr ULONG LanguageGerman = 7;
    static constexpr ULONG LanguageFrench = 0x0C;
    static constexpr LONG FrenchItem = 1;
    static constexpr LONG GermanItem = 3;

    ControlEditStringPropertyPanelRCPtr panel;
    RCPtr<LStringTable> table;
    RCPtr<LApplicationDescriptor> application;
};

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
    mFactory.mFactory->SetApplicationDescriptor(application);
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
    Tick(GermanItem, true);
    Tick(FrenchItem, true);
    EXPECT_EQ(application->locales, (std::vector<ULONG>{LanguageGerman, LanguageFrench, LanguageEnglish}));
    for (LONG item : {LONG{0}, FrenchItem, GermanItem})
        Tick(item, false);
    EXPECT_EQ(application->locales, std::vector<ULONG>{LanguageEnglish}) << "none ticked keeps English";
    EXPECT_EQ(ValueChanges(), 0u) << "the marks announce nothing";
}

TEST_F(StringTablePanel, FrenchOnAnEnglishTableShowsTheEnglishTexts)
{
    ASSERT_EQ(panel->SetAppSkin(application, AppSkinName(u"Main", {})), S_OK);
    Choice().SetSelectedIndex(FrenchItem);
    EXPECT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"ay", "bee"}));
    EXPECT_EQ(table->currentLanguage, LanguageFrench);
    EXPECT_EQ(table->secondLanguage, LanguageEnglish);
    Choice().SetSelectedIndex(GermanItem);
    EXPECT_EQ(ColumnTexts(List(), 1), (std::vector<std::string>{"ah", "bee"}));
}

TEST_F(StringTablePanel, EditingWhileGermanIsChosenChangesOnlyGermanAndTheHelp)
{
    ASSERT_EQ(panel->SetAppSkin(application, AppSkinName(u"Main", {})), S_OK);
    Choice().SetSelectedIndex(GermanItem);
    List().SetSelectedIndex(1, -1, true);
    std::string shown;
    runner->script = [&shown](LDialog& dialog)
    {
        shown = TextOfControl(*dialog.GetChild(u"comboTextBoxStringTableEntryID")) + " " +
                TextOfControl(*dialog.GetChild(u"textBoxStringTableEntryValue"));
        dialog.GetChild(u"textBoxStringTableEntryValue")->SetText(u"Biene\\nzwei");
        dialog.GetChild(u"textBoxStringTableEntryHelp")->SetText(u"a help");
        return LONG{LDialog::ResultOK};
    };
    Click(*panel->GetChild(u"buttonEditStringTableEntry"));
    EXPECT_EQ(shown, "B_KEY bee") << "the English text stands in for the missing German one";
    EXPECT_EQ(TextsOf(*table, u"B_KEY"), "help a help, 7 Biene\nzwei, 9 bee");
    EXPECT_EQ(TextsOf(*table, u"A_KEY"), "help , 7 ah, 9 ay");
    EXPECT_EQ(ValueChanges(), 1u);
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
    EXPECT_EQ(TextsOf(*table, u"LABEL_NEW"), "help , 12 nouveau");
    EXPECT_EQ(ValueChanges(), 1u);
}

TEST_F(StringTablePanel, ARenamedKeyMovesWithItsOtherLanguages)
{
    ASSERT_EQ(panel->SetAppSkin(application, AppSkinName(u"Main", {})), S_OK);
    Choice().SetSelectedIndex(0);
    runner->script = [](LDialog& dialog)
    {
        auto* id = dynamic_cast<LComboBox*>(dialog.GetChild(u"comboTextBoxStringTableEntryID").Get());
        id->GetTextBox()->ReplaceText(u"C_KEY", false);
        id->GetTextBox()->Validate();
        return LONG{LDialog::ResultOK};
    };
    Click(*panel->GetChild(u"buttonEditStringTableEntry"));
    EXPECT_EQ(TextsOf(*table, u"A_KEY"), "none");
    EXPECT_EQ(TextsOf(*table, u"C_KEY"), "help , 7 ah, 9 ay");
}

TEST_F(StringTablePanel, RemovingAsksAndTakesEveryLanguage)
{
    ASSERT_EQ(panel->SetAppSkin(application, AppSkinName(u"Main", {})), S_OK);
    Choice().SetSelectedIndex(0);
    runner->answers = {6};
    Click(*panel->GetChild(u"buttonRemoveStringTableEntry"));
    EXPECT_EQ(runner->asked,
              (std::vector<std::string>{
                  "Remove String Table Entry: Are you sure you want to remove String ID: A_KEY (4)"}));
    EXPECT_EQ(TextsOf(*table, u"A_KEY"), "none");
    EXPECT_EQ(ColumnTexts(List(), 0), std::vector<std::string>{"B_KEY"});
    EXPECT_EQ(ValueChanges(), 1u);
}
} // namespace
} // namespace QV
