/*
 * Runs the rename dialog on behalf of panels and ties a panel's name box to the context menu that
 * leads to it. LinkRenameMenu makes the panel the target of the box's menu; the choice arrives
 * there as a notification, which PromptForMenuRename checks before it runs PromptForNewName and
 * filters the answer. ReportComponentRename is the last step, telling the root control. A link
 * holds a reference on the panel, so it has to be undone by UnlinkRenameMenu.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenamePrompt.h"

#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBase.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/MenuDescriptor.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

namespace QV
{
HRESULT PromptForNewName(const WideString& kind, const WideString& currentName,
                         const std::vector<WideString>& namesInUse, WideString& newName)
{
    auto* application = dynamic_cast<LApplicationBase*>(GetApplicationShell());
    LControlFactory* factory = application != nullptr ? application->GetControlFactory() : nullptr;
    const RCPtr<LAppSkin> skin = FindModelSkinEditorAppSkin();
    const RCPtr<LControlDescriptor> descriptor =
        skin && factory != nullptr ? factory->FindControlDescriptor(u"dialogRenameSkin", skin) : nullptr;
    // A null application or a missing skin also ends here, so the code below uses application and
    // factory without testing them again.
    if (!descriptor)
        return E_FAIL;
    const RCPtr<LRenameSkinDlg> dialog(
        dynamic_cast<LRenameSkinDlg*>(factory->CreateControl(descriptor, nullptr).Get()));
    if (!dialog)
        return E_FAIL;
    dialog->Setup(kind, currentName, namesInUse);
    // Any result but ResultOK counts as a cancel, and newName keeps what the caller put in it.
    if (application->RunModalRootWindow(dialog, true) != LDialog::ResultOK)
        return S_FALSE;
    dialog->GetNewName(newName);
    return S_OK;
}

void LinkRenameMenu(LControl& panel, LControl& nameBox, const WCHAR* entry)
{
    const RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
    menu->InsertNewItem(0, entry, NID_RENAME_COMPONENT, true, false);
    nameBox.SetContextMenu(menu);
    nameBox.SetContextMenuTarget(NotificationReceiverRCPtr(&panel));
    // Taken once per call, while UnlinkRenameMenu gives back one, so link a box once for each
    // unlink.
    panel.IncrementInternalRefCount();
}

void UnlinkRenameMenu(LControl& panel, LControl& nameBox)
{
    // The test makes a second unlink, or one for a box that now has another target, do nothing, so
    // the reference is not given back twice.
    if (nameBox.GetContextMenuTarget().Get() != static_cast<LNotificationReceiver*>(&panel))
        return;
    nameBox.SetContextMenuTarget(nullptr);
    panel.DecrementInternalRefCount();
}

void ReportComponentRename(LControl& panel)
{
    if (auto* listener = dynamic_cast<IComponentRenameListener*>(panel.GetRootControl().Get()))
        listener->OnComponentRenamed();
}

bool PromptForMenuRename(const ConstNotificationRCPtr& notification, const WideString& kind,
                         const WideString& currentName, const std::vector<WideString>& namesInUse,
                         WideString& newName)
{
    const auto* chosen = notification
                             ? dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get())
                             : nullptr;
    // The order matters: without a menu choice no dialog opens. An accepted "*Text" still gives
    // false because of its leading star, though newName already holds it by then.
    return chosen != nullptr && PromptForNewName(kind, currentName, namesInUse, newName) == S_OK &&
           IsUsableNewName(newName);
}
} // namespace QV
