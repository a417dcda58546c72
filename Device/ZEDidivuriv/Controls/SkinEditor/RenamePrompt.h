// Asks the user for a new name of a model object with the rename dialog of the editor's skin, run
// modally over the active window. The panels that rename parts and non-client lists share it.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <vector>

namespace QV
{
// 0 with the name typed when the user accepted; 1 when the user cancelled; E_FAIL when there is no
// application, no editor skin or no such dialog in it.
HRESULT PromptForNewName(const WideString& kind, const WideString& currentName,
                         const std::vector<WideString>& namesInUse, WideString& newName);

// True, with the name typed, when the notification is the rename menu's choice and the user
// accepted a name the registries did not make.
bool PromptForMenuRename(const ConstNotificationRCPtr& notification, const WideString& kind,
                         const WideString& currentName, const std::vector<WideString>& namesInUse,
                         WideString& newName);

// Gives a panel's name box a one-entry rename menu whose choice ("NID_RENAME_COMPONENT") comes to
// the panel; the menu's hold on the panel is one of its internal references until unlinked.
void LinkRenameMenu(LControl& panel, LControl& nameBox, const WCHAR* entry);
// Undoes LinkRenameMenu while the box still sends its menu to the panel.
void UnlinkRenameMenu(LControl& panel, LControl& nameBox);

// The dialog a renaming panel sits in. A renamed part, non-client list or look keeps its place in
// every look that holds it, so no copy the dialog compares with its baseline shows the change: the
// dialog is told instead, so that it counts the rename among its edits.
class IComponentRenameListener
{
public:
    virtual void OnComponentRenamed() = 0;

protected:
    ~IComponentRenameListener() = default;
};

// Tells the dialog the panel sits in, when it listens, that the panel renamed a component.
void ReportComponentRename(LControl& panel);

// A name the registries make for an unnamed object; the user may not choose one.
inline bool IsUsableNewName(const WideString& name)
{
    return name.GetLength() > 0 && name.GetBuffer()[0] != u'*';
}
} // namespace QV
