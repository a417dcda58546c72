/*
 * Checks the editor's skin as the program loads it: first its descriptors, then the C++ controls
 * made from them, and last the captions and menu entries those controls show. The SkinRows table
 * serves two tests, one that follows its paths through the descriptors alone and one that builds
 * each layout in a window and asks MadeAs whether the child has the C++ class its owner casts to.
 * Tests that need live controls create their own EditorPanelWindow and assert that its skin is
 * there before making anything from it, so no test depends on what another left behind. The last
 * test stands apart and checks the order of the editor's list of control class names.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppChildrenPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppSkinsPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"

#include "Device/ZEDidivuriv/ControlBase/Look.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LookTextDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"
#include "Device/ZEDidivuriv/Controls/Framework/TabControl.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ColorizerEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditLookListDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/FontSelectionPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/LookEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SizeOrPositionPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace QV
{
namespace
{
using namespace Testing;

// The descriptor text lists no skins at all, so the framework skin found afterwards can only have
// been added by the reader itself.
TEST(EditorSkin, TheReaderAddsItFromBesideADescriptorInTheResources)
{
    RCPtr<LApplicationDescriptor> descriptor;
    // The call needs this map as an output, but nothing here looks at it.
    ControlSkinMap controlSkins;
    // An assertion and not an expectation, since the lines below dereference the descriptor that a
    // successful read fills in.
    ASSERT_EQ(ReadApplicationDescriptorJson(descriptor, controlSkins, R"({"name": "Panel", "skins": []})",
                                            u"::Application.dsc", u"::", WideString()),
              S_OK);
    // A skin is looked up by its name together with a second part, left empty here, so this asks
    // for the framework skin under its bare name.
    const RCPtr<LAppSkin> skin = descriptor->FindAppSkin(AppSkinName(SkinVocabulary::FrameworkSkinName, {}));
    ASSERT_TRUE(skin);
    // Exactly one: a count of 2 would mean that the reader added the skin twice or brought another
    // one along.
    EXPECT_EQ(descriptor->GetSkins().GetCount(), 1u);
    // Finding a known top-level layout shows that the skin came with its content and is not just
    // an empty entry under the right name.
    EXPECT_TRUE(FindTopLevel(*skin, u"panelColorSelector"));
}

// Where each dialog and panel finds its children: (top-level control of the skin, path of child
// names, class). A child missing, renamed or of another class leaves its owner without it.
struct SkinRow
{
    // Name of a top-level control in the skin. Rows that share it are checked against the same
    // layout, and the control test uses it as the key under which it keeps the layout it made.
    const char16_t* top;
    // Child names from the top-level control downwards, separated by slashes. An empty path stands
    // for the top-level control itself, which is how the table also checks the class of each
    // layout.
    const char16_t* path;
    // Class name as the skin spells it, odd spellings included. The descriptor test compares it
    // exactly and MadeAs uses it to find the C++ class, so a changed spelling has to be changed in
    // the skin, in this table and in MadeAs together.
    const char16_t* className;
};

// These names recur in many rows and serve as keys in MadeAs as well. Sharing one constant keeps
// the row and the key from drifting apart, which would send the class to the plain panel check
// there.
constexpr char16_t Button[] = u"Framework.Button";
constexpr char16_t Combo[] = u"Framework.ComboBox";
constexpr char16_t UpDown[] = u"Framework.NumericUpDown";
constexpr char16_t Table[] = u"Framework.listbox2ColumnSortable";
// The child panel's list has a class name of its own, so it needs its own key in MadeAs although
// it is made as the same C++ class as the common table.
constexpr char16_t ChildTable[] = u"Framework.ControlEditorDialog.ChildViewPanel.ChildViewMultiColumnListBox";

// clang-format off
const SkinRow SkinRows[] = {
    {u"dialogAppSkinEditor", u"", u"Framework.Skinning.DialogAppSkinEditor"},
    {u"dialogAppSkinEditor", u"mainMenu", u"Framework.MainMenu"},
    {u"dialogAppSkinEditor", u"panelSkinAndFont", u"Framework.DialogAppSkinEditor.SkinAndFontPanel"},
    {u"dialogAppSkinEditor", u"panelSkinAndFont/panelFont", u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel"},
    {u"dialogAppSkinEditor", u"panelSkinAndFont/panelSkins", u"Framework.DiaplogAppSkinEditor.SkinsPanel"},
    {u"dialogAppSkinEditor", u"panelStringTable", u"Framework.ControlEditorDialog.StringEditPanel"},
    {u"dialogAppSkinEditor", u"panelAppChildren", u"Framework.AppChildrenPanel"},
    {u"dialogAppSkinEditor", u"panelAppName", u"Framework.DialogAppSkinEditor.PanelAppName"},
    {u"dialogAppSkinEditor", u"panelAppName/textBox", u"Framework.TextBox"},
    {u"dialogControlEditor", u"", u"Framework.Skinning.ControlEditorDialog"},
    {u"dialogControlEditor", u"controlInfoLabel", u"Framework.Label"},
    {u"dialogControlEditor", u"mainMenu", u"Framework.MainMenu"},
    {u"dialogControlEditor", u"tabControl", u"Framework.TabControl"},
    {u"dialogControlEditor", u"tabControl/pageHolder/class", u"Framework.ScrollView"},
    {u"dialogControlEditor", u"tabControl/pageHolder/class/textBoxClassName", u"Framework.TextBox"},
    {u"dialogControlEditor", u"tabControl/pageHolder/class/renameClassButton", Button},
    {u"dialogControlEditor", u"tabControl/pageHolder/class/createParamsEditPanel", u"Framework.ControlEditorDialog.CreateParamsEditPanel"},
    {u"dialogControlEditor", u"tabControl/pageHolder/class/strings", u"Framework.ControlEditorDialog.StringEditPanel"},
    {u"dialogControlEditor", u"tabControl/pageHolder/class/panelViewChildren", u"Framework.ControlEditorDialog.ChildViewPanel"},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout", u"Framework.ScrollView"},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/appearance/buttonClipToParent", Button},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/appearance/buttonIsVisible", Button},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/appearance/buttonIsEnabled", Button},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/appearance/buttonIsScaled", Button},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/font", u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel"},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/xMinSizeToControl/labelSizeToControl", u"Framework.Label"},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/xMaxSizeToControl/labelSizeToControl", u"Framework.Label"},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/xSizeToControl/labelSizeToControl", u"Framework.Label"},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/xPosition/labelPositionToControl", u"Framework.Label"},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/yMinSizeToControl/labelSizeToControl", u"Framework.Label"},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/yMaxSizeToControl/labelSizeToControl", u"Framework.Label"},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/ySizeToControl/labelSizeToControl", u"Framework.Label"},
    {u"dialogControlEditor", u"tabControl/pageHolder/layout/yPosition/labelPositionToControl", u"Framework.Label"},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist", u"Framework.ScrollView"},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/comboTextBoxSkin", Combo},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/comboBoxShowActiveSuffixes", Combo},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/buttonIsExternalFile", Button},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/buttonRenameSkin", Button},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/tabControl", u"Framework.TabControl"},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/tabControl/pageHolder/originalLook", u"Framework.ControlEditorDialog.LookEditorPanel"},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/tabControl/pageHolder/overrideLook", u"Framework.ControlEditorDialog.LookEditorPanel"},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/labelEditLookListHeader", u"Framework.Label"},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/labelNumLooks", u"Framework.Label"},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/comboBoxSelectedLook", Combo},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/comboBoxLookName", Combo},
    {u"dialogControlEditor", u"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/buttonEditLookList", Button},
    {u"panelPosition", u"", u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel"},
    {u"panelPosition", u"comboBoxPositionToControl", Combo},
    {u"panelPosition", u"relativeAbsolutePanel", u"Framework.ControlEditorDialog.RelativeAbsolutePanel"},
    {u"panelPosition", u"relativeAbsolutePanel/numericUpDownAbsSize", UpDown},
    {u"panelPosition", u"relativeAbsolutePanel/numericUpDownRelativeSize", UpDown},
    {u"panelPosition", u"buttonIsDocked", Button},
    {u"panelPosition", u"numericUpDownAnchor", UpDown},
    {u"panelSizeToControl", u"", u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel"},
    {u"panelSizeToControl", u"comboBoxSizeToControl", Combo},
    {u"panelSizeToControl", u"relativeAbsolutePanel/numericUpDownAbsSize", UpDown},
    {u"panelSizeToControl", u"relativeAbsolutePanel/numericUpDownRelativeSize", UpDown},
    {u"panelSizeToControl", u"sizeToSibTypePanel", u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToSibTypePanel"},
    {u"panelSizeToControl", u"sizeToSibTypePanel/toSibLayout", Button},
    {u"panelSizeToControl", u"sizeToSibTypePanel/toSibWidth", Button},
    {u"panelSizeToControl", u"sizeToSibTypePanel/toSibHeight", Button},
    {u"panelMinMaxSizeToControl", u"", u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel"},
    {u"panelMinMaxSizeToControl", u"comboBoxSizeToControl", Combo},
    {u"panelMinMaxSizeToControl", u"relativeAbsolutePanel/numericUpDownAbsSize", UpDown},
    {u"panelMinMaxSizeToControl", u"relativeAbsolutePanel/numericUpDownRelativeSize", UpDown},
    {u"panelFontSelection", u"", u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel"},
    {u"panelFontSelection", u"inheritsFromPanel", u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel.InheritsFromPanel"},
    {u"panelFontSelection", u"inheritsFromPanel/buttonFromParent", Button},
    {u"panelFontSelection", u"inheritsFromPanel/buttonFromApp", Button},
    {u"panelFontSelection", u"buttonOverrideFontName", Button},
    {u"panelFontSelection", u"buttonOverrideFontStyle", Button},
    {u"panelFontSelection", u"buttonOverrideFontSize", Button},
    {u"panelFontSelection", u"buttonIsRelative", Button},
    {u"panelFontSelection", u"buttonOverrideXTextOverflow", Button},
    {u"panelFontSelection", u"buttonOverrideYTextOverflow", Button},
    {u"panelFontSelection", u"comboBoxFont", Combo},
    {u"panelFontSelection", u"comboBoxStyle", Combo},
    {u"panelFontSelection", u"comboBoxXTextOverflow", Combo},
    {u"panelFontSelection", u"comboBoxYTextOverflow", Combo},
    {u"panelFontSelection", u"numericUpDownFontSize", UpDown},
    {u"panelColorSelector", u"", u"Framework.ControlEditorDialog.ColorSelectorPanel"},
    {u"panelColorSelector", u"comboBoxColor", u"Framework.CheckedComboBox"},
    {u"panelColorSelector", u"hexPanel", u"Framework.ControlEditorDialog.ColorSelectorPanel.HexPanel"},
    {u"panelColorSelector", u"hexPanel/textBox", u"Framework.TextBox"},
    {u"panelColorSelector", u"rgbPanel", u"Framework.ControlEditorDialog.ColorSelectorPanel.RGBEditPanel"},
    {u"panelColorSelector", u"rgbPanel/numericUpDownR", UpDown},
    {u"panelColorSelector", u"rgbPanel/numericUpDownG", UpDown},
    {u"panelColorSelector", u"rgbPanel/numericUpDownB", UpDown},
    {u"panelColorSelector", u"rgbPanel/numericUpDownA", UpDown},
    {u"panelColorizer", u"", u"Framework.ColorizorPanel"},
    {u"panelColorizer", u"panelHeader", u"Framework.ColorizorPanel.HeaderPanel"},
    {u"panelColorizer", u"panelHeader/buttonEnabled", Button},
    {u"panelColorizer", u"panelEditColorizer", u"Framework.ControlEditorDialog.ColorizorEditorPanel"},
    {u"panelColorizer", u"panelEditColorizer/panelFillType", u"Framework.ControlEditorDialog.ColorizorEditorPanel.FillTypePanel"},
    {u"panelColorizer", u"panelEditColorizer/panelFillType/comboBoxFillType", Combo},
    {u"panelColorizer", u"panelEditColorizer/colorSelector", u"Framework.ControlEditorDialog.ColorSelectorPanel"},
    {u"panelColorizer", u"panelEditColorizer/gradientEditPanel", u"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel"},
    {u"panelColorizer", u"panelEditColorizer/gradientEditPanel/colorSelectorPanelGradientEndColor", u"Framework.ControlEditorDialog.ColorSelectorPanel"},
    {u"panelColorizer", u"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientStart", u"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel"},
    {u"panelColorizer", u"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientStart/numericUpDownX", UpDown},
    {u"panelColorizer", u"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientStart/numericUpDownY", UpDown},
    {u"panelColorizer", u"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientEnd", u"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel"},
    {u"panelColorizer", u"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientEnd/numericUpDownX", UpDown},
    {u"panelColorizer", u"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientEnd/numericUpDownY", UpDown},
    {u"panelColorizer", u"panelEditColorizer/panelAlphaMod", u"Framework.ColorizorPanel.AlphaModPanel"},
    {u"panelColorizer", u"panelEditColorizer/panelAlphaMod/numericUpDownAlphaMod", UpDown},
    {u"dialogAddEditStringTableEntry", u"", u"Framework.Skinning.DialogAddEditStringTableEntry"},
    {u"dialogAddEditStringTableEntry", u"comboTextBoxStringTableEntryID", Combo},
    {u"dialogAddEditStringTableEntry", u"comboTextBoxStringTableEntryID/textBox", u"Framework.TextBox"},
    {u"dialogAddEditStringTableEntry", u"textBoxStringTableEntryValue", u"Framework.TextBox"},
    {u"dialogAddEditStringTableEntry", u"textBoxStringTableEntryHelp", u"Framework.TextBox"},
    {u"dialogAddEditStringTableEntry", u"buttonOK", Button},
    {u"dialogAddEditCreateParam", u"", u"Framework.Skinning.DialogAddEditCreateParam"},
    {u"dialogAddEditCreateParam", u"comboTextBoxParamID", Combo},
    {u"dialogAddEditCreateParam", u"comboTextBoxParamID/textBox", u"Framework.TextBox"},
    {u"dialogAddEditCreateParam", u"textBoxParamValue", u"Framework.TextBox"},
    {u"dialogAddEditCreateParam", u"comboBoxParamValue", Combo},
    {u"dialogAddEditCreateParam", u"numericUpDownParamValueInt", UpDown},
    {u"dialogAddEditCreateParam", u"numericUpDownParamValueReal", UpDown},
    {u"dialogAddEditCreateParam", u"comboBoxCreateParamType", Combo},
    {u"dialogAddEditCreateParam", u"buttonOK", Button},
    {u"dialogAddEditChildControl", u"", u"Framework.Skinning.DialogAddEditChildControl"},
    {u"dialogAddEditChildControl", u"comboTextBoxControlClassName", Combo},
    {u"dialogAddEditChildControl", u"comboTextBoxControlClassName/textBox", u"Framework.TextBox"},
    {u"dialogAddEditChildControl", u"textBoxControlName", u"Framework.TextBox"},
    {u"dialogAddEditChildControl", u"listBoxSkinName", u"Framework.ListBox"},
    {u"dialogAddEditChildControl", u"buttonOK", Button},
    {u"panelCreateParamsEdit", u"", u"Framework.ControlEditorDialog.CreateParamsEditPanel"},
    {u"panelCreateParamsEdit", u"buttonAddCreateParam", Button},
    {u"panelCreateParamsEdit", u"buttonEditCreateParam", Button},
    {u"panelCreateParamsEdit", u"buttonRemoveCreateParam", Button},
    {u"panelCreateParamsEdit", u"listBox2ColumnSortableCreateParams", Table},
    {u"panelStringEdit", u"", u"Framework.ControlEditorDialog.StringEditPanel"},
    {u"panelStringEdit", u"buttonAddStringTableEntry", Button},
    {u"panelStringEdit", u"buttonEditStringTableEntry", Button},
    {u"panelStringEdit", u"buttonRemoveStringTableEntry", Button},
    {u"panelStringEdit", u"listBox2ColumnSortableStringTable", Table},
    {u"panelStringEdit", u"checkedComboBoxLanguage", u"Framework.CheckedComboBox"},
    {u"panelChildView", u"", u"Framework.ControlEditorDialog.ChildViewPanel"},
    {u"panelChildView", u"buttonAddChild", Button},
    {u"panelChildView", u"buttonEditChild", Button},
    {u"panelChildView", u"buttonRemoveChild", Button},
    {u"panelChildView", u"childViewMultiColumnListBox", ChildTable},
    {u"panelSkins", u"", u"Framework.DiaplogAppSkinEditor.SkinsPanel"},
    {u"panelSkins", u"multiColumnListBox", Table},
    {u"panelSkins", u"buttonAddSkin", Button},
    {u"panelSkins", u"buttonEditSkin", Button},
    {u"panelSkins", u"buttonRemoveSkin", Button},
    {u"panelSkins", u"buttonLoadSelectedSkin", Button},
    {u"dialogAddEditSkin", u"", u"Framework.Skinning.DialogAddEditSkin"},
    {u"dialogAddEditSkin", u"textBoxSkinName", u"Framework.TextBox"},
    {u"dialogAddEditSkin", u"textBoxSkinSuffixes", u"Framework.TextBox"},
    {u"dialogAddEditSkin", u"buttonOK", Button},
    {u"dialogAddEditSkin", u"buttonCancel", Button},
    {u"panelAppChildren", u"", u"Framework.AppChildrenPanel"},
    {u"panelAppChildren", u"multiColumnListBox", Table},
    {u"panelAppChildren", u"buttonAddChild", Button},
    {u"panelAppChildren", u"buttonEditChild", Button},
    {u"panelAppChildren", u"buttonRemoveChild", Button},
    {u"dialogEditLookList", u"", u"Framework.Skinning.DialogEditLookList"},
    {u"dialogEditLookList", u"buttonAddLook", Button},
    {u"dialogEditLookList", u"buttonRemoveLook", Button},
    {u"dialogEditLookList", u"buttonOK", Button},
    {u"dialogEditLookList", u"multiColumnListBoxLooksLookNames", u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnComboBoxEditable"},
    {u"dialogEditLookList", u"multiColumnListBoxLooksLookNames/listboxNoScroll2", u"Framework.ListBox.NoScrollEditableComboBox"},
    {u"dialogRenameSkin", u"", u"Framework.Skinning.DialogRenameSkin"},
    {u"dialogRenameSkin", u"textBoxCurrentSkinName", u"Framework.TextBox"},
    {u"dialogRenameSkin", u"textBoxNewSkinName", u"Framework.TextBox"},
    {u"dialogRenameSkin", u"buttonRenameAllInstances", Button},
    {u"dialogRenameSkin", u"buttonBranchToNewSkin", Button},
    {u"dialogRenameSkin", u"buttonBranchAndRevertAllOthers", Button},
    {u"dialogRenameSkin", u"buttonOK", Button},
    {u"panelPart", u"", u"Framework.PartPanel"},
    {u"panelPart", u"panelHeader/labelPart", u"Framework.Label"},
    {u"panelPart", u"panelNameCollapseButton/comboTextBoxPartName", u"Framework.ComboTextBox"},
    {u"panelPart", u"panelNameCollapseButton/buttonExpandCollapse", Button},
    {u"panelPart", u"panelPartEditor/paneImageSettingsHeader/buttonUsesImageFile", Button},
    {u"panelPart", u"panelPartEditor/panelImageSettingsEditor/comboBoxImageFile", Combo},
    {u"panelPart", u"panelPartEditor/panelImageSettingsEditor/xyValuesPanelOffset/numericUpDownX", UpDown},
    {u"panelPart", u"panelPartEditor/panelImageSettingsEditor/xyValuesPanelOffset/numericUpDownY", UpDown},
    {u"panelPart", u"panelPartEditor/panelPartSize/numericUpDownWidth", UpDown},
    {u"panelPart", u"panelPartEditor/panelPartSize/numericUpDownHeight", UpDown},
    {u"panelPart", u"panelPartEditor/panelResizeType/comboBoxResizeType", Combo},
    {u"panelPart", u"panelPartEditor/panelAlphaMaskSettingsHeader/buttonUsesAlphaMask", Button},
    {u"panelPart", u"panelPartEditor/panelAlphaMaskSetingsEditor", u"Framework.Panel"},
    {u"panelPart", u"panelPartEditor/colorizorPanel", u"Framework.ColorizorPanel"},
    {u"panelNonClientList", u"", u"Framework.NonClientListPanel"},
    {u"panelNonClientList", u"panelHeader/buttonOverrideNonClientList", Button},
    {u"panelNonClientList", u"panelNameCollapseButton/comboTextBoxName", u"Framework.ComboTextBox"},
    {u"panelNonClientList", u"panelNameCollapseButton/buttonExpandCollapse", Button},
    {u"panelNonClientList", u"panelDockedPartSelection/buttonAddDockedPart", Button},
    {u"panelNonClientList", u"panelDockedPartSelection/comboBoxShowDockedPart", Combo},
    {u"panelNonClientList", u"panelDockedPartSelection/labelNumberDockedParts", u"Framework.Label"},
    {u"panelNonClientList", u"panelDockedPartSelection/buttonRemoveDockedPart", Button},
    {u"panelNonClientList", u"panelEditNonClientList/panelPart", u"Framework.PartPanel"},
    {u"panelNonClientList", u"panelEditNonClientList/panelDocking/buttonEnabledTop", Button},
    {u"panelNonClientList", u"panelEditNonClientList/panelDocking/numericUpDownDockingWidth", UpDown},
    {u"panelLookEditor", u"", u"Framework.ControlEditorDialog.LookEditorPanel"},
    {u"panelLookEditor", u"panelClientAreaDefinition/panelHeader/buttonOverrideClientAreaDefinition", Button},
    {u"panelLookEditor", u"panelClientAreaDefinition/panelClientPosition/panelEditPosition/numericUpDownClientOffsetLeft", UpDown},
    {u"panelLookEditor", u"panelClientAreaDefinition/panelPart", u"Framework.PartPanel"},
    {u"panelLookEditor", u"panelNonClientList", u"Framework.NonClientListPanel"},
    {u"panelLookEditor", u"panelTextDescriptor/panelHeader/buttonOverrideTextDescriptor", Button},
    {u"panelLookEditor", u"panelTextDescriptor/panelHeader/buttonIsEnabled", Button},
    {u"panelLookEditor", u"panelTextDescriptor/panelHeader/buttonCopyToAllOtherLooks", Button},
    {u"panelLookEditor", u"panelTextDescriptor/panelEditTextDescriptor/colorSelectorPanelFontPartColorizor", u"Framework.ControlEditorDialog.ColorSelectorPanel"},
    {u"panelLookEditor", u"panelTextDescriptor/panelEditTextDescriptor/font", u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel"},
    {u"panelLookEditor", u"panelTextDescriptor/panelEditTextDescriptor/relativeAbsolutePanelTextTop/numericUpDownAbsSize", UpDown},
    {u"panelLookEditor", u"panelTextDescriptor/panelEditTextDescriptor/numericUpDownHAlignment", UpDown},
};
// clang-format on

std::string Where(const SkinRow& row)
{
    // Labels a failure with the row it belongs to, for example "panelPart/panelHeader/labelPart".
    // A row with an empty path ends in the slash, as in "panelPart/".
    return Utf8(WideString(row.top)) + "/" + Utf8(WideString(row.path));
}

// Works on descriptors only, so a failure here points at the skin's data and not at the factory or
// at the code of a control.
TEST(EditorSkin, EveryChildTheEditorLooksUpIsThereWithItsClass)
{
    const RCPtr<LAppSkin> skin = LoadEditorSkin();
    ASSERT_TRUE(skin) << "the editor's skin is among the program's resources and reads";
    for (const SkinRow& row : SkinRows)
    {
        // Looked up anew for each row, which keeps the rows independent of their order in the
        // table.
        const RCPtr<LControlDescriptor> top = FindTopLevel(*skin, row.top);
        ASSERT_TRUE(top) << Where(row);
        const RCPtr<LControlDescriptor> child = FindDescendant(top, row.path);
        // A missing child ends the test, because the next line dereferences it. A wrong class is
        // only recorded, so one run can report several of them.
        ASSERT_TRUE(child) << Where(row);
        // On a control descriptor GetName() is the class name. The name a path is made of is the
        // control name, which GetControlName() gives.
        EXPECT_EQ(Utf8(child->GetName()), Utf8(WideString(row.className))) << Where(row);
    }
}

// The number in an entry's key is the code of the fill type, so the order of the entries carries
// meaning: with two of them swapped, choosing one type would select the other.
TEST(EditorSkin, TheFillTypesAreOfferedInTheirCodeOrder)
{
    const RCPtr<LAppSkin> skin = LoadEditorSkin();
    ASSERT_TRUE(skin);
    const RCPtr<LControlDescriptor> box = FindDescendant(
        FindTopLevel(*skin, u"panelColorizer"), u"panelEditColorizer/panelFillType/comboBoxFillType");
    ASSERT_TRUE(box);
    // The box can exist without a string table of its own, and the lookups below go through this
    // pointer.
    ASSERT_TRUE(box->stringTable);
    const char* const names[] = {"solid", "linearGradient", "radialGradient"};
    // Code 1, for example, becomes the key "ITEM.1" and must give "linearGradient". Entries past
    // code 2 are not looked at, so a further fill type needs its name added above and this bound
    // raised.
    for (int code = 0; code < 3; ++code)
    {
        // Declared inside the loop so that no text from the previous code is left over when a
        // lookup finds nothing.
        WideString text;
        EXPECT_TRUE(box->stringTable->Lookup(WideString::Format(u"ITEM.%d", code), text)) << code;
        EXPECT_EQ(Utf8(text), names[code]);
    }
}
// Shared by three entries of MadeAs, because the create parameter, string and child panels are one
// C++ class that works in different modes. A null control gives false, as dynamic_cast passes null
// through.
bool IsPropertyPanel(LControl* control)
{
    return dynamic_cast<LControlEditStringPropertyPanel*>(control) != nullptr;
}

// Asks the loaded skin, and not the fragment on disk, for the two items. Item 0 has to be False
// and item 1 True, so that an item's index agrees with the number of the boolean it stands for.
TEST(EditorSkin, TheBooleanValueBoxListsFalseThenTrue)
{
    const RCPtr<LAppSkin> skin = LoadEditorSkin();
    ASSERT_TRUE(skin);
    // The box is one of several value fields in this dialog, so it is reached by its own name
    // below the dialog and not by its class, which other children share.
    const RCPtr<LControlDescriptor> box =
        FindDescendant(FindTopLevel(*skin, u"dialogAddEditCreateParam"), u"comboBoxParamValue");
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->stringTable);
    const char* const items[] = {"False", "True"};
    for (int index = 0; index < 2; ++index)
    {
        // A fresh text for each index, so a failed lookup cannot pass with the text of the item
        // before it.
        WideString text;
        EXPECT_TRUE(box->stringTable->Lookup(WideString::Format(u"ITEM.%d", index), text)) << index;
        EXPECT_EQ(Utf8(text), items[index]);
    }
}

// Checks the child panel in two stages: first what the skin alone gives it, its mode and its
// context menu, then the cells it builds once a control with one child is loaded.
TEST(EditorSkin, TheChildPanelOffersTheGoToChildEntryAndEditsOrdersInNumberCells)
{
    EditorPanelWindow window;
    ASSERT_TRUE(window.skin);
    const RCPtr<LControlEditStringPropertyPanel> panel =
        window.MakeFromSkin<LControlEditStringPropertyPanel>(u"panelChildView");
    ASSERT_TRUE(panel);
    // Nothing here sets the mode, so it has to follow from the class the skin names for this
    // panel.
    EXPECT_EQ(panel->GetMode(), LControlEditStringPropertyPanel::ModeChildren);
    ASSERT_TRUE(panel->GetContextMenu());
    // One entry exactly, which also makes the access to entry 0 on the next line valid.
    ASSERT_EQ(panel->GetContextMenu()->GetItemCount(), 1u);
    // The notification is the last part of the string table key that defines the entry, so
    // renaming that key in the skin changes what the menu sends.
    EXPECT_EQ(Utf8(panel->GetContextMenu()->GetItem(0)->notification), "NID_MENU_GOTO_CHILD");

    // The smallest control the panel can be given here: a parent with a skin descriptor and a
    // single child, made in memory and independent of the skin under test.
    const RCPtr<LControlDescriptor> edited =
        LControlDescriptor::Create(u"Test.Parent", u"edited", u"Test.Parent", u"S");
    edited->AttachSkinDescriptor(
        LSkinDescriptor::Create(u"S", u"Test.Parent", u"Test.Parent", u"S", u"edited"));
    const RCPtr<LControlDescriptor> child =
        LControlDescriptor::Create(u"Framework.Button", u"b1", u"Test.Parent", u"S");
    // The child gets a layout with default values before it is inserted, so it is complete by the
    // time the panel reads it.
    child->SetLayout(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
    edited->InsertChild(child);
    // Loading the descriptor fills the list. The one child inserted above must give one row, and
    // the loop below relies on that when it asks for row 0.
    ASSERT_EQ(panel->SetControlDescriptor(edited), S_OK);
    ASSERT_EQ(panel->GetList()->GetRowCount(), 1u);
    // The columns whose cells take numbers, each with the lowest value it accepts. Column 2 starts
    // at 0, while columns 3 and 4 go down to -999. The upper limit is 999 for the three of them,
    // so it is not part of the table.
    const struct
    {
        LONG column;
        double minimum;
    } cells[] = {{2, 0}, {3, -999}, {4, -999}};
    for (const auto& cell : cells)
    {
        // Row 0 of the column. The item only shows the value; the control that edits it hangs
        // below as the item's editor and is checked separately.
        const RCPtr<LListBoxItem> item = panel->GetList()->GetColumn(cell.column)->GetItemControl(0);
        ASSERT_TRUE(item) << cell.column;
        // The cast is the real check: a cell edited in a text box would give null here and would
        // have no range to ask for.
        auto* editor = dynamic_cast<LNumericUpDown*>(item->GetEditor().Get());
        ASSERT_NE(editor, nullptr) << cell.column;
        EXPECT_EQ(editor->GetRangeMin(), cell.minimum) << cell.column;
        EXPECT_EQ(editor->GetRangeMax(), 999) << cell.column;
    }
}

// The C++ class each skin class name of the table must make.
bool MadeAs(const std::u16string& className, LControl* control)
{
    // Built on the first call and kept for the later ones, as MadeAs runs once per table row. The
    // casts accept derived classes too, so different skin names may share a C++ class:
    // "Framework.ComboTextBox" and "Framework.ComboBox" both have to be an LComboBox.
    static const std::map<std::u16string, std::function<bool(LControl*)>> classes = {
        {Button, [](LControl* c) { return dynamic_cast<LButton*>(c) != nullptr; }},
        {Combo, [](LControl* c) { return dynamic_cast<LComboBox*>(c) != nullptr; }},
        {u"Framework.CheckedComboBox",
         [](LControl* c) { return dynamic_cast<LCheckedComboBox*>(c) != nullptr; }},
        {UpDown, [](LControl* c) { return dynamic_cast<LNumericUpDown*>(c) != nullptr; }},
        {u"Framework.TextBox", [](LControl* c) { return dynamic_cast<LTextBox*>(c) != nullptr; }},
        {u"Framework.ColorizorPanel",
         [](LControl* c) { return dynamic_cast<LColorizerEditPanel*>(c) != nullptr; }},
        {u"Framework.ControlEditorDialog.ColorSelectorPanel",
         [](LControl* c) { return dynamic_cast<LColorizerColorSelectorPanel*>(c) != nullptr; }},
        {u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel",
         [](LControl* c) { return dynamic_cast<LFontSelectionPanel*>(c) != nullptr; }},
        {u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel",
         [](LControl* c) { return dynamic_cast<LSizeOrPositionPanel*>(c) != nullptr; }},
        {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel",
         [](LControl* c) { return dynamic_cast<LSizeOrPositionPanel*>(c) != nullptr; }},
        {u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel",
         [](LControl* c) { return dynamic_cast<LSizeOrPositionPanel*>(c) != nullptr; }},
        {u"Framework.ListBox", [](LControl* c) { return dynamic_cast<LListBox*>(c) != nullptr; }},
        {Table, [](LControl* c) { return dynamic_cast<LMultiColumnListBox*>(c) != nullptr; }},
        {ChildTable, [](LControl* c) { return dynamic_cast<LMultiColumnListBox*>(c) != nullptr; }},
        {u"Framework.ControlEditorDialog.CreateParamsEditPanel", IsPropertyPanel},
        {u"Framework.ControlEditorDialog.StringEditPanel", IsPropertyPanel},
        {u"Framework.ControlEditorDialog.ChildViewPanel", IsPropertyPanel},
        {u"Framework.Skinning.ControlEditorDialog",
         [](LControl* c) { return dynamic_cast<LControlEditDlg*>(c) != nullptr; }},
        {u"Framework.Label", [](LControl* c) { return dynamic_cast<LLabel*>(c) != nullptr; }},
        {u"Framework.TabControl", [](LControl* c) { return dynamic_cast<LTabControl*>(c) != nullptr; }},
        {u"Framework.ScrollView", [](LControl* c) { return dynamic_cast<LScrollView*>(c) != nullptr; }},
        {u"Framework.Skinning.DialogAddEditStringTableEntry",
         [](LControl* c) { return dynamic_cast<LAddEditStringTableEntryDlg*>(c) != nullptr; }},
        {u"Framework.Skinning.DialogAddEditCreateParam",
         [](LControl* c) { return dynamic_cast<LAddEditCreateParamEntryDlg*>(c) != nullptr; }},
        {u"Framework.DiaplogAppSkinEditor.SkinsPanel",
         [](LControl* c) { return dynamic_cast<LAppSkinsPanel*>(c) != nullptr; }},
        {u"Framework.Skinning.DialogAddEditSkin",
         [](LControl* c) { return dynamic_cast<LAddEditAppSkinDlg*>(c) != nullptr; }},
        {u"Framework.AppChildrenPanel", [](LControl* c) { return dynamic_cast<LAppChildrenPanel*>(c) != nullptr; }},
        {u"Framework.Skinning.DialogAddEditChildControl",
         [](LControl* c) { return dynamic_cast<LAddEditControlDlg*>(c) != nullptr; }},
        {u"Framework.Skinning.DialogEditLookList",
         [](LControl* c) { return dynamic_cast<LEditLookListDlg*>(c) != nullptr; }},
        {u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnComboBoxEditable",
         [](LControl* c) { return dynamic_cast<LMultiColumnListBox*>(c) != nullptr; }},
        {u"Framework.ListBox.NoScrollEditableComboBox",
         [](LControl* c) { return dynamic_cast<LListBox*>(c) != nullptr; }},
        {u"Framework.Skinning.DialogRenameSkin",
         [](LControl* c) { return dynamic_cast<LRenameSkinDlg*>(c) != nullptr; }},
        {u"Framework.Skinning.DialogAppSkinEditor",
         [](LControl* c) { return dynamic_cast<LAppEditDlg*>(c) != nullptr; }},
        {u"Framework.MainMenu", [](LControl* c) { return dynamic_cast<LMainMenu*>(c) != nullptr; }},
        {u"Framework.PartPanel", [](LControl* c) { return dynamic_cast<LPartEditPanel*>(c) != nullptr; }},
        {u"Framework.NonClientListPanel",
         [](LControl* c) { return dynamic_cast<LNonClientListEditPanel*>(c) != nullptr; }},
        {u"Framework.ControlEditorDialog.LookEditorPanel",
         [](LControl* c) { return dynamic_cast<LLookEditPanel*>(c) != nullptr; }},
        {u"Framework.Label", [](LControl* c) { return dynamic_cast<LLabel*>(c) != nullptr; }},
        {u"Framework.ComboTextBox", [](LControl* c) { return dynamic_cast<LComboBox*>(c) != nullptr; }},
        {u"Framework.MainMenu", [](LControl* c) { return dynamic_cast<LMainMenu*>(c) != nullptr; }},
        {u"Framework.TabControl", [](LControl* c) { return dynamic_cast<LTabControl*>(c) != nullptr; }},
        {u"Framework.ScrollView", [](LControl* c) { return dynamic_cast<LScrollView*>(c) != nullptr; }},
    };
    // A name without an entry has to be at least an LPanel, as with
    // "Framework.DialogAppSkinEditor.PanelAppName". A new row in SkinRows whose class is not a
    // panel therefore needs an entry above, or it fails here even when the control is right.
    const auto found = classes.find(className);
    // The editor's sub-panels are plain panels.
    return found != classes.end() ? found->second(control) : dynamic_cast<LPanel*>(control) != nullptr;
}

// Builds the real controls and repeats the table's lookups on them. The descriptor test may pass
// while this one fails, namely when a class name is right in the skin but creates another C++
// class than the owner expects.
TEST(EditorSkin, EveryLayoutIsMadeOfTheClassesItsOwnerCasts)
{
    EditorPanelWindow window;
    ASSERT_TRUE(window.skin);
    // Keeps one control per layout for the whole test. The many rows of "dialogControlEditor", for
    // instance, share a single dialog instead of building it again for each row.
    std::map<std::u16string, ControlRCPtr> made;
    for (const SkinRow& row : SkinRows)
    {
        // The subscript inserts a null pointer when the name is new, and the reference lets the
        // assignment below store the control in the map. Without the reference each row would make
        // its layout again.
        ControlRCPtr& top = made[row.top];
        if (!top)
            top = window.MakeFromSkin<LControl>(row.top);
        ASSERT_TRUE(top) << Where(row);
        // Takes the same path as the descriptor test, now through the live children, so children
        // that a control creates or drops while it is made are seen as its owner sees them.
        const ControlRCPtr child = FindChildControl(top, row.path);
        ASSERT_TRUE(child) << Where(row);
        EXPECT_TRUE(MadeAs(row.className, child.Get())) << Where(row);
    }
}

// Every class the skin names anywhere has a create function: a name the factory does not know
// would fail the whole dialog that holds it.
void CollectClasses(const RCPtr<LControlDescriptor>& descriptor, std::set<std::u16string>& classes)
{
    // Adds the descriptor's own class first and then goes down through its children at any depth.
    // The set drops repeats, so a class used by many controls is asked for once.
    classes.insert(descriptor->GetName().GetBuffer());
    // May be null for a control without children, which is why the loop tests the pointer before
    // it asks for the count.
    const ControlDescriptorList* children = descriptor->GetChildren();
    for (ULONG i = 0; children != nullptr && i < children->GetCount(); ++i)
        CollectClasses(children->GetData()[i], classes);
}

// Covers the whole tree of each layout, including controls that no row of SkinRows mentions, but
// asks only whether the factory knows the name, not what it makes.
TEST(EditorSkin, EveryClassItNamesIsRegistered)
{
    EditorPanelWindow window;
    ASSERT_TRUE(window.skin);
    std::set<std::u16string> classes;
    for (ULONG i = 0; i < window.skin->GetChildren().GetCount(); ++i)
        CollectClasses(window.skin->GetChildren().GetData()[i], classes);
    // Guards the loop below, which would pass without checking anything if the walk had found no
    // classes. The bound is a rough floor and not the exact number, so adding a class does not
    // disturb it.
    EXPECT_GT(classes.size(), 20u);
    for (const std::u16string& name : classes)
    {
        ControlCreateFunction create = nullptr;
        // The factory reports an unknown name by throwing, so the absence of an exception is the
        // result. The function it hands back is neither called nor compared.
        EXPECT_NO_THROW(window.kit.mFactory->GetControlCreateFunction(WideString(name.c_str()), create))
            << Utf8(WideString(name.c_str()));
    }
}

// The captions a control of the editor may show: its text now and the texts its own table gives
// under a "LABEL" key, formats aside (their arguments decide their width).
std::vector<WideString> Captions(LControl& control)
{
    // The same caption may be listed twice, once as the current text and once from the table. That
    // costs the caller a repeated measurement and changes nothing else.
    std::vector<WideString> captions;
    // Find gives a negative position when there is no percent sign. An empty text is left out
    // because there is nothing in it to cut off.
    if (!control.GetText().IsEmpty() && control.GetText().Find(u"%") < 0)
        captions.push_back(control.GetText());
    // A control may have no string table, and then its current text is its only candidate.
    if (const RCPtr<LStringTable> table = control.GetStringTable())
    {
        LStringTable::TextList entries;
        // Matches by prefix, so longer keys that begin with "LABEL" count as well. These cover the
        // captions a control switches to later, which a look at its current text alone would miss.
        table->FindEntriesWithPrefix(u"LABEL", entries);
        for (ULONG i = 0; i < entries.GetCount(); ++i)
            if (const WideString& text = entries.GetAt(i)->value; !text.IsEmpty() && text.Find(u"%") < 0)
                captions.push_back(text);
    }
    return captions;
}

// At the default font every label and button of the editor's dialogs and panels shows the whole
// of every caption it may show: a caption cut off hides what it names.
TEST(EditorSkin, NoCaptionOfItsLayoutsIsCutOff)
{
    EditorPanelWindow window;
    ASSERT_TRUE(window.skin);
    const auto& layouts = window.skin->GetChildren();
    // Gathers the clipped captions of the whole skin, so that one run lists them together instead
    // of stopping at the first.
    std::string clipped;
    for (ULONG i = 0; i < layouts.GetCount(); ++i)
    {
        const RCPtr<LControlDescriptor>& layout = layouts.GetData()[i];
        // A layout that makes no control is passed over here, since this test is about captions.
        // For the layouts named in SkinRows a failed creation is caught by the test of their
        // classes.
        const ControlRCPtr top = window.MakeFromSkin<LControl>(layout->GetControlName());
        if (!top)
            continue;
        // The controls need their final sizes before any text is measured against them, so the
        // window is left to settle first.
        window.SettleIdle();
        std::vector<ControlRCPtr> controls;
        // Reaches controls at any depth, so labels inside nested panels are measured along with
        // the direct children of the layout.
        top->CollectDescendants(controls);
        for (const ControlRCPtr& control : controls)
        {
            // Skips whatever is neither a label nor a button, such as text boxes, whose content is
            // not a caption. Classes derived from these two pass the cast and are measured too.
            if (dynamic_cast<LLabel*>(control.Get()) == nullptr && dynamic_cast<LButton*>(control.Get()) == nullptr)
                continue;
            // A copy of the current text, taken before the loop overwrites it with one caption
            // after another.
            const WideString shown = control->GetText();
            for (const WideString& caption : Captions(*control))
            {
                // Puts the caption into the control itself, so that it is judged with the
                // control's own font and rectangle. The window is not settled in between, which
                // keeps the width the one the layout gave.
                control->SetText(caption);
                // Each line names the layout, the control, the caption and the width it had to fit
                // in. std::to_string writes six decimals, so a width of 80 reads as 80.000000.
                if (control->IsTextClipped())
                    clipped += Utf8(layout->GetControlName()) + "/" + Utf8(control->GetName()) + ": \"" +
                               Utf8(caption) + "\" in " + std::to_string(control->GetRect().width) + "\n";
            }
            // Puts the original text back before the next control is measured, so the last caption
            // tried does not stay behind in the layout.
            control->SetText(shown);
        }
        // Closes each layout and lets the window work that off before the next one is made, so
        // that layouts do not pile up in the same window.
        top->Close();
        window.SettleIdle();
    }
    // Comparing with an empty string, and not just testing for emptiness, makes the failure print
    // the collected lines.
    EXPECT_EQ(clipped, "");
}

// The editor's menu entries: the label starts after the check column whatever the entry's state,
// and only the looks of the current entry stand out, so that one entry is highlighted at a time.
TEST(EditorSkin, MenuEntriesShowTheirLabelAfterTheCheckColumnAndHighlightOnlyTheCurrentEntry)
{
    // The application editor is built only to get at a real menu entry as its skin makes it. One
    // entry is examined for its whole set of looks.
    EditorPanelWindow window;
    ASSERT_TRUE(window.skin);
    // An entry of the application editor's menus.
    const ControlRCPtr editor = window.MakeFromSkin<LControl>(u"dialogAppSkinEditor");
    ASSERT_TRUE(editor);
    std::vector<ControlRCPtr> controls;
    // Menu entries lie deep below the dialog, so the search goes over its descendants at any
    // depth.
    editor->CollectDescendants(controls);
    // Takes the first entry found, whichever menu it belongs to, so the test does not depend on
    // the names or the order of the menus.
    const auto entry = std::find_if(controls.begin(), controls.end(), [](const ControlRCPtr& control)
                                    { return dynamic_cast<LMenuListBoxItem*>(control.Get()) != nullptr; });
    // Has to come before the iterator is dereferenced below, as the end iterator points at
    // nothing.
    ASSERT_NE(entry, controls.end());
    // Holds a reference of its own, so the entry stays valid apart from the vector it was found
    // in.
    const ControlRCPtr item = *entry;
    // The check box is the child whose right edge the labels have to clear. It is found by name,
    // and without it there would be nothing to measure against.
    const ControlRCPtr check = item->GetChild(u"checkBox");
    ASSERT_TRUE(check);
    // Gives the name of the base look behind an index, or an empty string when a link in the chain
    // is missing. Two states that share a name are drawn alike. The loop below asserts each link
    // for each index first, so two missing looks cannot pass as equal in the comparisons after it.
    const auto lookName = [&](LONG index)
    {
        const RCPtr<LLook> look = item->GetLookAt(index);
        return look && look->GetDescriptor() && look->GetDescriptor()->GetBaseLook()
                   ? Utf8(look->GetDescriptor()->GetBaseLook()->GetName())
                   : std::string();
    };
    // An index is valid only below the count, hence greater and not equal. This makes sure that
    // the disabled look of a selected entry exists before the looks are gone through.
    ASSERT_GT(item->GetLookCount(), static_cast<ULONG>(LListBoxItem::SelectedDisabledLook));
    // Goes over the looks by number and not by name, so that no state is left out: a label that is
    // placed differently in one of them would jump when the entry changes state.
    for (ULONG i = 0; i < item->GetLookCount(); ++i)
    {
        const RCPtr<LLook> look = item->GetLookAt(static_cast<LONG>(i));
        ASSERT_TRUE(look && look->GetDescriptor() && look->GetDescriptor()->GetBaseLook()) << i;
        const ConstRCPtr<LLookTextDescriptor>& text = look->GetDescriptor()->GetBaseLook()->GetTextPlacement();
        // A look without a text placement would show no label at all, and the next lines read the
        // placement through this pointer.
        ASSERT_TRUE(text) << i;
        // With a relative part of 0 the label's left edge is a fixed distance from the entry's.
        // Any other value would move it with the width of the menu, and the comparison below would
        // no longer hold for wider or narrower entries.
        EXPECT_EQ(text->GetPlacement().leftRelative, 0.0f) << i;
        // The label may start at the right edge of the check box or beyond. With the box at x 2
        // and 16 wide, an offset of 18 passes and 17 fails. The cast drops a fraction, so an edge
        // at 18.5 also asks for 18.
        EXPECT_GE(text->GetPlacement().leftAbsolute, static_cast<LONG>(check->GetRect().x + check->GetRect().width))
            << "look " << i << " starts its label under the check box";
    }
    // Under the pointer or pressed, an entry that is not the current one looks as it does at rest.
    for (const LONG look : {LListBoxItem::UnselectedHoverLook, LListBoxItem::UnselectedPressedLook})
        EXPECT_EQ(lookName(look), lookName(LListBoxItem::UnselectedLook)) << look;
    // The current entry has to differ from the others at rest. Without this line a skin that uses
    // one look for everything would meet the equalities around it and highlight nothing.
    EXPECT_NE(lookName(LListBoxItem::SelectedLook), lookName(LListBoxItem::UnselectedLook));
    // The states of a selected entry are reached by adding the index of the unselected state to
    // SelectedLook. Hovering over or pressing the current entry must leave it as it is, so that
    // its highlight does not change under the pointer.
    for (const LONG look : {LListBoxItem::SelectedLook + LListBoxItem::UnselectedHoverLook,
                            LListBoxItem::SelectedLook + LListBoxItem::UnselectedPressedLook})
        EXPECT_EQ(lookName(look), lookName(LListBoxItem::SelectedLook)) << look;
    // The editor is closed and the window settled while both are still in scope, so the dialog is
    // gone before the window itself is taken down.
    editor->Close();
    window.SettleIdle();
}

// One strict comparison of neighbours checks both things at once: a pair out of order fails, and
// so does a name listed twice, since equal names are not less than each other.
TEST(EditorControlTable, IsSortedByNameOneRowEach)
{
    const std::vector<WideString> names = EditorControlClassNames();
    // An empty list would pass the loop below without a single comparison, so it is ruled out
    // first.
    ASSERT_FALSE(names.empty());
    // Starts at 1 because each name is compared with the one before it. The comparison goes by
    // UTF-16 code units, so capitals sort before small letters: "Framework.ComboBox" comes before
    // "Framework.listbox2ColumnSortable". A new row has to be put in by that order and not by a
    // dictionary's.
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_LT(std::u16string(names[i - 1].GetBuffer()), std::u16string(names[i].GetBuffer())) << i;
}
} // namespace
} // namespace QV
