/*
 * Pins the complete set of control class names that start-up registration adds to a factory,
 * together with the class behind each. A table written out by hand states the expectation, and one
 * test registers everything into a fresh factory and compares in both directions: each listed name
 * must lead to its listed class, and nothing beyond the list may have been added. The table is
 * independent of the ones in the product code, so a name that is lost, misspelt or tied to another
 * class there shows up here. A class added to start-up registration needs a row in this table and
 * a higher count in the test.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorControls.h"

#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/CenteredSlider.h"
#include "Device/ZEDidivuriv/Controls/Framework/CheckedListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboSlider.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboView.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dropper.h"
#include "Device/ZEDidivuriv/Controls/Framework/FiFoTextPanel.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControls.h"
#include "Device/ZEDidivuriv/Controls/Framework/Graph.h"
#include "Device/ZEDidivuriv/Controls/Framework/Knob.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Controls/Framework/LevelMeter.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/MainMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/ProgressBar.h"
#include "Device/ZEDidivuriv/Controls/Framework/RadioButtonPanel.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollBar.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"
#include "Device/ZEDidivuriv/Controls/Framework/Slider.h"
#include "Device/ZEDidivuriv/Controls/Framework/Splitter.h"
#include "Device/ZEDidivuriv/Controls/Framework/StatusBar.h"
#include "Device/ZEDidivuriv/Controls/Framework/TabControl.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/TreeView.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppChildrenPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppSkinsPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ColorizerColorSelectorPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ColorizerEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditLookListDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/FontSelectionPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/LookEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/NonClientListEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PartEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SizeOrPositionPanel.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinEditorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace QV
{
namespace
{
using namespace Testing;

// One expected registration. It has the same shape as a row of the product's table but is declared
// separately, since that one is private to its source file and a shared table would only be
// compared with itself.
struct NameAndClass
{
    // The exact spelling that skins use, including odd ones such as "DiaplogAppSkinEditor" and
    // "ColorizorPanel". Correcting a spelling here alone makes the test fail, as names are
    // compared character by character.
    const char16_t* name;
    // The create function of the expected class. Comparing this pointer shows which class a name
    // is tied to without creating a control. Names that share a class share the pointer: the 42
    // plain panel names all hold the one for LPanel.
    ControlCreateFunction create;
};

// Every class name a program that offers the skin editor registers at start-up, with the class it
// makes; grouped by class.
// clang-format off
const NameAndClass StartupClasses[] = {
    {u"Framework.Button", &LControl::Create<LButton>},
    {u"Framework.OverlayButton", &LControl::Create<LListBoxItem>},
    {u"Framework.ListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.EditableListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.TextBoxEditableListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.ComboBoxEditableListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.ListBox", &LControl::Create<LListBox>},
    {u"Framework.listboxNoScroll", &LControl::Create<LListBox>},
    {u"Framework.ListBox.NoScrollEditableText", &LControl::Create<LListBox>},
    {u"Framework.listboxNoScrollEditable", &LControl::Create<LListBox>},
    {u"Framework.ListBox.NoScrollEditableComboBox", &LControl::Create<LListBox>},
    {u"Framework.CheckedListBox", &LControl::Create<LCheckedListBox>},
    {u"Framework.ListBoxWithIcons", &LControl::Create<LCheckedListBox>},
    {u"Framework.CheckedListboxNoScroll", &LControl::Create<LCheckedListBox>},
    {u"Framework.CheckedListBoxItem", &LControl::Create<LCheckedListBoxItem>},
    {u"Framework.ListBoxItemWithIcons", &LControl::Create<LCheckedListBoxItem>},
    {u"Framework.listbox2ColumnSortable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.ListBox2ColumnSortableEditable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.ControlEditorDialog.ChildViewPanel.ChildViewMultiColumnListBox", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnTextBoxEditable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnComboBoxEditable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.ScrollBar", &LControl::Create<LScrollbar>},
    {u"Framework.ScrollChannel", &LControl::Create<LPanel>},
    {u"Framework.Panel", &LControl::Create<LPanel>},
    {u"Framework.ComboSlider.DropDownPanel", &LControl::Create<LPanel>},
    {u"Framework.CenteredSliderBounds", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.AppearancePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.OrderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.RelativeAbsolutePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToSibTypePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlsPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel.InheritsFromPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.SizePanelEdit", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.SettingsPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientPositionPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel.DockingPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.TextDescriptorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.OverrideLookEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel.HexPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel.RGBEditPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.AddRemoveSelectLookPanel", &LControl::Create<LPanel>},
    {u"Framework.NonClientListPanel.DockedPartSelectionPanel", &LControl::Create<LPanel>},
    {u"Framework.TextDescriptorPanel", &LControl::Create<LPanel>},
    {u"Framework.ClientPositionPanel", &LControl::Create<LPanel>},
    {u"Framework.ColorizorPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.FillTypePanel", &LControl::Create<LPanel>},
    {u"Framework.PartPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ResizeTypePanel", &LControl::Create<LPanel>},
    {u"Framework.NonClientListPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.TextDescriptorPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.PartPanel.NameAndCollapseButtonPanel", &LControl::Create<LPanel>},
    {u"Framework.NonClientListPanel.NameAndCollapseButtonPanel", &LControl::Create<LPanel>},
    {u"Framework.DialogAppSkinEditor.PanelAppName", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.AlphaMaskHeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ColorizorPanel.AlphaModPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.DialogAppSkinEditor.SkinAndFontPanel", &LControl::Create<LPanel>},
    {u"Framework.ComboBox", &LControl::Create<LComboBox>},
    {u"Framework.ComboTextBox", &LControl::Create<LComboBox>},
    {u"Framework.ComboView", &LControl::Create<LComboView>},
    {u"Framework.CheckedComboBox", &LControl::Create<LCheckedComboBox>},
    {u"Framework.ComboBoxWithIcons", &LControl::Create<LCheckedComboBox>},
    {u"Framework.ComboSlider", &LControl::Create<LComboSlider>},
    {u"Framework.Slider", &LControl::Create<LSlider>},
    {u"Framework.CenteredSlider", &LControl::Create<LCenteredSlider>},
    {u"Framework.Knob", &LControl::Create<LKnob>},
    {u"Framework.TabControl", &LControl::Create<LTabControl>},
    {u"Framework.ControlEditorDialog.TabControl", &LControl::Create<LTabControl>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl", &LControl::Create<LTabControl>},
    {u"Framework.Label", &LControl::Create<LLabel>},
    {u"Framework.TextBox", &LControl::Create<LTextBox>},
    {u"Framework.NumericUpDown", &LControl::Create<LNumericUpDown>},
    {u"Framework.ToolTip", &LControl::Create<LToolTip>},
    {u"Framework.PopupMenu", &LControl::Create<LPopupMenu>},
    {u"Framework.MenuItem", &LControl::Create<LMenuListBoxItem>},
    {u"Framework.ComboMenu", &LControl::Create<LComboMenu>},
    {u"Framework.MainMenu", &LControl::Create<LMainMenu>},
    {u"Framework.FileDropper", &LControl::Create<LFileDropper>},
    {u"Framework.StatusBar", &LControl::Create<LStatusBar>},
    {u"Framework.SplitterH", &LControl::Create<LSplitterH>},
    {u"Framework.SplitterV", &LControl::Create<LSplitterV>},
    {u"Framework.LevelMeter", &LControl::Create<LLevelMeter>},
    {u"Framework.ProgressBar", &LControl::Create<LProgressBar>},
    {u"Framework.TreeView", &LControl::Create<LTreeView>},
    {u"Framework.TreeViewItem", &LControl::Create<LTreeViewItem>},
    {u"Framework.Dropper", &LControl::Create<LDropper>},
    {u"Framework.ScrollView", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.TabControl.ButtonHolder", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.TabControl.PageHolder", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.ButtonHolder", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.PageHolder", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.ClassEditPanel", &LControl::Create<LScrollView>},
    {u"Framework.Dialog", &LControl::Create<LDialog>},
    {u"Framework.RadioButtonPanel", &LControl::Create<LRadioButtonPanel>},
    {u"Framework.Graph", &LControl::Create<LGraph>},
    {u"Framework.MultiStateButton", &LControl::Create<LMultiStateButton>},
    {u"Framework.Skinning.DialogAppSkinEditor", &LControl::Create<LAppEditDlg>},
    {u"Framework.Skinning.ControlEditorDialog", &LControl::Create<LControlEditDlg>},
    {u"Framework.LookEditorPanel", &LControl::Create<LLookEditPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel", &LControl::Create<LLookEditPanel>},
    {u"Framework.PartPanel", &LControl::Create<LPartEditPanel>},
    {u"Framework.NonClientListPanel", &LControl::Create<LNonClientListEditPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel", &LControl::Create<LFontSelectionPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel", &LControl::Create<LSizeOrPositionPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel", &LControl::Create<LSizeOrPositionPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel", &LControl::Create<LSizeOrPositionPanel>},
    {u"Framework.FiFoTextPanel", &LControl::Create<LFiFoTextPanel>},
    {u"Framework.ColorizorPanel", &LControl::Create<LColorizerEditPanel>},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel", &LControl::Create<LColorizerColorSelectorPanel>},
    {u"Framework.ControlEditorDialog.ChildViewPanel", &LControl::Create<LControlEditStringPropertyPanel>},
    {u"Framework.ControlEditorDialog.StringEditPanel", &LControl::Create<LControlEditStringPropertyPanel>},
    {u"Framework.ControlEditorDialog.CreateParamsEditPanel", &LControl::Create<LControlEditStringPropertyPanel>},
    {u"Framework.Skinning.DialogAddEditStringTableEntry", &LControl::Create<LAddEditStringTableEntryDlg>},
    {u"Framework.Skinning.DialogAddEditCreateParam", &LControl::Create<LAddEditCreateParamEntryDlg>},
    {u"Framework.Skinning.DialogAddEditChildControl", &LControl::Create<LAddEditControlDlg>},
    {u"Framework.DiaplogAppSkinEditor.SkinsPanel", &LControl::Create<LAppSkinsPanel>},
    {u"Framework.AppChildrenPanel", &LControl::Create<LAppChildrenPanel>},
    {u"Framework.Skinning.DialogAddEditSkin", &LControl::Create<LAddEditAppSkinDlg>},
    {u"Framework.Skinning.DialogEditLookList", &LControl::Create<LEditLookListDlg>},
    {u"Framework.Skinning.DialogRenameSkin", &LControl::Create<LRenameSkinDlg>},
};
// clang-format on

TEST(StartupControls, EveryNameMakesItsClassAndNoOtherNameIsRegistered)
{
    // A factory for this test alone, so that classes registered by other tests cannot hide a
    // missing name or count as an extra one.
    ControlFactoryFixture kit;
    // Taken before registration, and held as a vector of its own, so that later registrations do
    // not alter it. Whatever the fixture's factory already knows is left out of the comparison at
    // the end; taking this after the next line would make the set of added names empty.
    const std::vector<WideString> before = kit.mFactory->GetControlClassNames();
    // Fatal, since after a refusal the factory would be partly filled and the checks below would
    // report one cause many times over. It goes through the start-up call and not the two tables
    // one by one, so it also covers that both parts are registered.
    ASSERT_EQ(RegisterStartupControls(*kit.mFactory), S_OK);
    // A set, which makes the comparison at the end independent of order: the table here is grouped
    // by class, while the editor's own table is sorted by name.
    std::set<std::u16string> expected;
    // Covers the first direction, from the list to the factory. The checks in the loop are not
    // fatal, so one run reports all the rows that are wrong and not just the first.
    for (const NameAndClass& row : StartupClasses)
    {
        // The second member of the insert result is false when the name is already in the set.
        // Without this check a repeated row would go unnoticed in the final comparison, because a
        // set holds it once; the message names the row to look for.
        EXPECT_TRUE(expected.insert(row.name).second) << "listed twice: " << Utf8(WideString(row.name));
        // Looks the name up in the factory and compares create functions. A name tied to the wrong
        // class fails here even though the sets of names at the end would still be equal.
        EXPECT_EQ(kit.Registered(row.name), row.create) << Utf8(WideString(row.name));
    }
    // Guards the list itself: 106 names from the framework's part and 23 from the editor's table
    // make 129. If a name were dropped from both the product's table and this one, the two sets
    // would still agree, and this count would be the check that fails.
    EXPECT_EQ(expected.size(), 129u);
    // Collects the names that are in the factory now and were not there before, which is what the
    // start-up call added.
    std::set<std::u16string> added;
    // Covers the other direction, from the factory back to the list. The search through the
    // earlier names is linear for each name, which is fine for a table of this size. A name that
    // the factory knew beforehand is skipped even if start-up registration offers it again.
    for (const WideString& name : kit.mFactory->GetControlClassNames())
        if (std::find(before.begin(), before.end(), name) == before.end())
            added.insert(name.GetBuffer());
    // Fails both for an added name that is missing from the list and for a listed name that was
    // not newly added, which includes one that the fixture's factory already had. With equal sets,
    // the names and classes checked in the loop above are the whole of what start-up registers.
    EXPECT_EQ(added, expected);
}
} // namespace
} // namespace QV
