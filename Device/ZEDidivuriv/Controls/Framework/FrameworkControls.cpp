/*
 * Connects the class names that skins and layouts use with the C++ classes that implement them. A
 * constant table pairs each name with a creation function, and registration hands the rows one
 * after another to a control factory, which can then build a control from its name alone. Several
 * names may lead to one class, so a layout can tell panels or lists apart by name while they share
 * their behaviour. A separate list gives the names of the C++ classes themselves; it is written
 * out by hand and neither feeds the table nor is derived from it.
 */
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControls.h"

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

namespace QV
{
namespace
{
// One row of the registration table. It is a plain aggregate of two pointers, so the table can be
// a constant array filled from braces, and a row owns nothing. To add a control, include its
// header above and add a row at its sorted place. The sorting goes by character value: a shorter
// name comes before its own extensions, a dot before digits, and capitals before small letters,
// which is why the names beginning with a small "listbox" stand at the very end.
struct FrameworkClass
{
    // The name a descriptor gives as its class, such as "Framework.FiFoTextPanel", and not the C++
    // name. It has to match what the layouts say letter for letter, odd spellings included:
    // "GardientEditPanel" and the small b in "CheckedListboxNoScroll" are part of the names, and
    // tidying them here alone would leave layouts asking for a name that is not registered. It
    // points at a string literal, which lasts as long as the program, so nobody frees it.
    const WCHAR* name;
    // The address of the creation template for one class. Filling the table creates no control;
    // the function runs when a control of that name is asked for. Naming the class in a row is
    // what instantiates the template, so the class must be fully declared here, hence the long
    // list of includes. The class named here alone decides the behaviour, whatever the name
    // suggests: "Framework.ComboTextBox" makes a combo box and "Framework.OverlayButton" a list
    // box item.
    ControlCreateFunction create;
};

// One row per name, sorted by name, so that rows merge line by line; the skin editor's layouts name
// some classes under names of their own.
// clang-format off
const FrameworkClass FrameworkClasses[] = {
    {u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnComboBoxEditable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnTextBoxEditable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.Button", &LControl::Create<LButton>},
    {u"Framework.CenteredSlider", &LControl::Create<LCenteredSlider>},
    {u"Framework.CenteredSliderBounds", &LControl::Create<LPanel>},
    {u"Framework.CheckedComboBox", &LControl::Create<LCheckedComboBox>},
    {u"Framework.CheckedListBox", &LControl::Create<LCheckedListBox>},
    {u"Framework.CheckedListBoxItem", &LControl::Create<LCheckedListBoxItem>},
    {u"Framework.CheckedListboxNoScroll", &LControl::Create<LCheckedListBox>},
    {u"Framework.ClientPositionPanel", &LControl::Create<LPanel>},
    {u"Framework.ColorizorPanel.AlphaModPanel", &LControl::Create<LPanel>},
    {u"Framework.ColorizorPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ComboBox", &LControl::Create<LComboBox>},
    {u"Framework.ComboBoxEditableListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.ComboBoxWithIcons", &LControl::Create<LCheckedComboBox>},
    {u"Framework.ComboMenu", &LControl::Create<LComboMenu>},
    {u"Framework.ComboSlider", &LControl::Create<LComboSlider>},
    {u"Framework.ComboSlider.DropDownPanel", &LControl::Create<LPanel>},
    {u"Framework.ComboTextBox", &LControl::Create<LComboBox>},
    {u"Framework.ComboView", &LControl::Create<LComboView>},
    {u"Framework.ControlEditorDialog.ChildViewPanel.ChildViewMultiColumnListBox", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.ControlEditorDialog.ClassEditPanel", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel.HexPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel.RGBEditPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.FillTypePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.AppearancePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel.InheritsFromPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.OrderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlsPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToSibTypePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientPositionPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel.DockingPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.AlphaMaskHeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.SettingsPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ResizeTypePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.SizePanelEdit", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.TextDescriptorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.AddRemoveSelectLookPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl", &LControl::Create<LTabControl>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.ButtonHolder", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.PageHolder", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.OverrideLookEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.RelativeAbsolutePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.TabControl", &LControl::Create<LTabControl>},
    {u"Framework.ControlEditorDialog.TabControl.ButtonHolder", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.TabControl.PageHolder", &LControl::Create<LScrollView>},
    {u"Framework.Dialog", &LControl::Create<LDialog>},
    {u"Framework.DialogAppSkinEditor.PanelAppName", &LControl::Create<LPanel>},
    {u"Framework.DialogAppSkinEditor.SkinAndFontPanel", &LControl::Create<LPanel>},
    {u"Framework.Dropper", &LControl::Create<LDropper>},
    {u"Framework.EditableListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.FiFoTextPanel", &LControl::Create<LFiFoTextPanel>},
    {u"Framework.FileDropper", &LControl::Create<LFileDropper>},
    {u"Framework.Graph", &LControl::Create<LGraph>},
    {u"Framework.Knob", &LControl::Create<LKnob>},
    {u"Framework.Label", &LControl::Create<LLabel>},
    {u"Framework.LevelMeter", &LControl::Create<LLevelMeter>},
    {u"Framework.ListBox", &LControl::Create<LListBox>},
    {u"Framework.ListBox.NoScrollEditableComboBox", &LControl::Create<LListBox>},
    {u"Framework.ListBox.NoScrollEditableText", &LControl::Create<LListBox>},
    {u"Framework.ListBox2ColumnSortableEditable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.ListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.ListBoxItemWithIcons", &LControl::Create<LCheckedListBoxItem>},
    {u"Framework.ListBoxWithIcons", &LControl::Create<LCheckedListBox>},
    {u"Framework.MainMenu", &LControl::Create<LMainMenu>},
    {u"Framework.MenuItem", &LControl::Create<LMenuListBoxItem>},
    {u"Framework.MultiStateButton", &LControl::Create<LMultiStateButton>},
    {u"Framework.NonClientListPanel.DockedPartSelectionPanel", &LControl::Create<LPanel>},
    {u"Framework.NonClientListPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.NonClientListPanel.NameAndCollapseButtonPanel", &LControl::Create<LPanel>},
    {u"Framework.NumericUpDown", &LControl::Create<LNumericUpDown>},
    {u"Framework.OverlayButton", &LControl::Create<LListBoxItem>},
    {u"Framework.Panel", &LControl::Create<LPanel>},
    {u"Framework.PartPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.PartPanel.NameAndCollapseButtonPanel", &LControl::Create<LPanel>},
    {u"Framework.PopupMenu", &LControl::Create<LPopupMenu>},
    {u"Framework.ProgressBar", &LControl::Create<LProgressBar>},
    {u"Framework.RadioButtonPanel", &LControl::Create<LRadioButtonPanel>},
    {u"Framework.ScrollBar", &LControl::Create<LScrollbar>},
    {u"Framework.ScrollChannel", &LControl::Create<LPanel>},
    {u"Framework.ScrollView", &LControl::Create<LScrollView>},
    {u"Framework.Slider", &LControl::Create<LSlider>},
    {u"Framework.SplitterH", &LControl::Create<LSplitterH>},
    {u"Framework.SplitterV", &LControl::Create<LSplitterV>},
    {u"Framework.StatusBar", &LControl::Create<LStatusBar>},
    {u"Framework.TabControl", &LControl::Create<LTabControl>},
    {u"Framework.TextBox", &LControl::Create<LTextBox>},
    {u"Framework.TextBoxEditableListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.TextDescriptorPanel", &LControl::Create<LPanel>},
    {u"Framework.TextDescriptorPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ToolTip", &LControl::Create<LToolTip>},
    {u"Framework.TreeView", &LControl::Create<LTreeView>},
    {u"Framework.TreeViewItem", &LControl::Create<LTreeViewItem>},
    {u"Framework.listbox2ColumnSortable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.listboxNoScroll", &LControl::Create<LListBox>},
    {u"Framework.listboxNoScrollEditable", &LControl::Create<LListBox>},
};
// clang-format on
} // namespace

// Gives the C++ class names, such as "LButton", which are not the names the factory knows:
// "Framework.Button" stands for that class in the table. Each class appears once here, however
// many registered names lead to it; LPanel, for one, has a single entry against dozens of rows. A
// caller cannot use these strings to create a control through the rows registered below.
const std::vector<WideString>& FrameworkControlClassNames()
{
    // Built on the first call and kept until the program ends, so a caller may hold on to the
    // returned reference, and later calls cost nothing. The language makes this first construction
    // happen once even when threads call together. The entries are in no sorted order, so a search
    // has to look through them all. A class added to the table above does not turn up here by
    // itself; it needs its own entry.
    static const std::vector<WideString> names = {
        u"LButton", u"LListBox", u"LListBoxItem", u"LCheckedListBox", u"LCheckedListBoxItem",
        u"LMultiColumnListBox", u"LScrollbar", u"LPanel", u"LComboBox", u"LComboView", u"LCheckedComboBox",
        u"LComboSlider", u"LSlider", u"LCenteredSlider", u"LKnob", u"LTabControl", u"LLabel", u"LTextBox",
        u"LNumericUpDown", u"LToolTip", u"LPopupMenu", u"LMenuListBoxItem", u"LComboMenu", u"LMainMenu",
        u"LFileDropper", u"LStatusBar", u"LSplitterH", u"LSplitterV", u"LLevelMeter", u"LProgressBar",
        u"LTreeView", u"LTreeViewItem", u"LDropper", u"LScrollView", u"LDialog", u"LRadioButtonPanel", u"LGraph",
        u"LMultiStateButton",
    };
    return names;
}

// Registers every row of the table with the given factory, and has to run before the first control
// is created by one of these names. The rows go in table order, but nothing here searches the
// table, so its sorting matters to the reader and not to the result. Nothing is remembered between
// calls: a second call offers all the names again, and each factory needs a call of its own.
HRESULT RegisterFrameworkControls(LControlFactory& factory)
{
    // The first negative result ends the loop and goes back to the caller unchanged. Rows
    // registered before it are not taken back, and those after it are not tried: if the third row
    // fails, the first two stay in the factory and the rest are absent. A caller that gets a
    // failure should therefore not count on either a full or an empty set of names.
    for (const FrameworkClass& entry : FrameworkClasses)
        if (const HRESULT result = factory.RegisterControlClass(entry.name, entry.create); result < 0)
            return result;
    // Results that are not negative, S_FALSE among them, do not stop the loop and are not passed
    // on, so a caller sees either the first failure or S_OK.
    return S_OK;
}
} // namespace QV
