/*
 * Holds the table that ties the class names used by the editor's skin to the functions that create
 * the controls, and hands it to a control factory. Registration and the list of names walk the
 * same table, so a row added there reaches both. Start-up registration runs the framework's
 * classes first and this table after them.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorControls.h"

#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControls.h"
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

namespace QV
{
namespace
{
// A name and the function that makes its control, kept as constant data so that the table needs no
// set-up code.
struct EditorClass
{
    // Points at a string literal, which lasts for the whole program; nothing has to free it.
    const WCHAR* name;
    // An instance of the LControl::Create template for the class. Names served by one class hold
    // the same pointer, as the three string property panels do.
    ControlCreateFunction create;
};

// One row per name, sorted by name, so that rows merge line by line; one class may serve several
// names and tell them apart by the children its layout holds.
// clang-format off
const EditorClass EditorClasses[] = {
    {u"Framework.AppChildrenPanel", &LControl::Create<LAppChildrenPanel>},
    {u"Framework.ColorizorPanel", &LControl::Create<LColorizerEditPanel>},
    {u"Framework.ControlEditorDialog.ChildViewPanel", &LControl::Create<LControlEditStringPropertyPanel>},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel", &LControl::Create<LColorizerColorSelectorPanel>},
    {u"Framework.ControlEditorDialog.CreateParamsEditPanel", &LControl::Create<LControlEditStringPropertyPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel", &LControl::Create<LFontSelectionPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel", &LControl::Create<LSizeOrPositionPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel", &LControl::Create<LSizeOrPositionPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel", &LControl::Create<LSizeOrPositionPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel", &LControl::Create<LLookEditPanel>},
    {u"Framework.ControlEditorDialog.StringEditPanel", &LControl::Create<LControlEditStringPropertyPanel>},
    {u"Framework.DiaplogAppSkinEditor.SkinsPanel", &LControl::Create<LAppSkinsPanel>},
    {u"Framework.LookEditorPanel", &LControl::Create<LLookEditPanel>},
    {u"Framework.NonClientListPanel", &LControl::Create<LNonClientListEditPanel>},
    {u"Framework.PartPanel", &LControl::Create<LPartEditPanel>},
    {u"Framework.Skinning.ControlEditorDialog", &LControl::Create<LControlEditDlg>},
    {u"Framework.Skinning.DialogAddEditChildControl", &LControl::Create<LAddEditControlDlg>},
    {u"Framework.Skinning.DialogAddEditCreateParam", &LControl::Create<LAddEditCreateParamEntryDlg>},
    {u"Framework.Skinning.DialogAddEditSkin", &LControl::Create<LAddEditAppSkinDlg>},
    {u"Framework.Skinning.DialogAddEditStringTableEntry", &LControl::Create<LAddEditStringTableEntryDlg>},
    {u"Framework.Skinning.DialogAppSkinEditor", &LControl::Create<LAppEditDlg>},
    {u"Framework.Skinning.DialogEditLookList", &LControl::Create<LEditLookListDlg>},
    {u"Framework.Skinning.DialogRenameSkin", &LControl::Create<LRenameSkinDlg>},
};
// clang-format on
} // namespace

// Classes registered before a refusal stay registered, as nothing here takes them back; a caller
// that gets an error has a partly filled factory.
HRESULT RegisterEditorControls(LControlFactory& factory)
{
    // Just a negative result counts as a refusal. A success code other than S_OK lets the loop go
    // on and is not passed to the caller, who then gets S_OK.
    for (const EditorClass& entry : EditorClasses)
        if (const HRESULT result = factory.RegisterControlClass(entry.name, entry.create); result < 0)
            return result;
    return S_OK;
}

HRESULT RegisterStartupControls(LControlFactory& factory)
{
    // A refusal here ends the call before the first editor class is offered to the factory.
    if (const HRESULT result = RegisterFrameworkControls(factory); result < 0)
        return result;
    return RegisterEditorControls(factory);
}

// Builds new strings on each call, so the caller may change or keep the result without touching
// the table. It reads the table and not a factory, and thus gives the same names whether or not
// they have been registered.
std::vector<WideString> EditorControlClassNames()
{
    std::vector<WideString> names;
    for (const EditorClass& entry : EditorClasses)
        names.emplace_back(entry.name);
    return names;
}
} // namespace QV
