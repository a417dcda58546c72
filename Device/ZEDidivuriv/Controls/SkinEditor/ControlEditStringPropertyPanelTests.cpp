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
} // namespace
} // namespace QV
