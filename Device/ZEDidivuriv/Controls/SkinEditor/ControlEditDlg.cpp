#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorWindows.h"
#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/UserInterfaceHelpers.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowObjects.h"

#include <algorithm>

namespace QV
{
using EditorWindows::RootWindowOf;
using EditorWindows::ShowAndRaise;

namespace
{
constexpr const WCHAR* LoadingText = u"Loading Control Edit Dialog...";
constexpr const WCHAR* SaveQuestionStart = u"There are have been edits to this controls: ";
constexpr const WCHAR* SaveQuestionEnd = u"Would you like to save the Skin file ? ";
constexpr const WCHAR* SaveCaption = u"Save Changes ";
constexpr const WCHAR* SaveFailedText =
    u"The Skin file could not be saved: no Application Editor could write it. The dialog stays open.";
constexpr const WCHAR* EndedUnsavedDialogText =
    u"The program is being ended and the Skin file could not be saved: the edits are lost.";
constexpr UINT YesNoCancelStyle = 3;
constexpr const WCHAR* LineBreak = u"\n";

// Held in the order of opening; each entry counts as an internal reference of its dialog, so that
// the list alone keeps none alive.
std::vector<ControlEditDlgRCPtr>& OpenList()
{
    static std::vector<ControlEditDlgRCPtr> list;
    return list;
}

// Left by dialogs that closed unsaved while others stayed open; settled by the last one to close
// or by writing the skin files.
struct PendingEdits
{
    bool flag = false;
    std::vector<WideString> paths;
};
PendingEdits& Pending()
{
    static PendingEdits pending;
    return pending;
}

void EnterOpenList(const ControlEditDlgRCPtr& dialog)
{
    OpenList().push_back(dialog);
    dialog->IncrementInternalRefCount();
}
} // namespace

WideString BuildControlPath(const LControlDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return WideString();
    // The owner's class and skin are kept apart, so that ("AB", "C") and ("A", "BC") stay two
    // declarations; no class name holds the separator.
    const WideString owner = descriptor->GetClassName().IsEmpty()
                                 ? WideString(u"ROOT|")
                                 : descriptor->GetClassName() + WideString(u":");
    return owner + descriptor->GetSkinName() + WideString(u"|") + descriptor->GetControlName();
}

ControlEditDlgRCPtr OpenControlEditDlg(const RCPtr<LControlDescriptor>& descriptor,
                                       const std::vector<WideString>& ancestorNames)
{
    if (!descriptor)
        return nullptr;
    const WideString path = BuildControlPath(descriptor.Get());
    for (const ControlEditDlgRCPtr& open : OpenList())
        if (open->GetPath() == path)
        {
            ShowAndRaise(*open, true);
            return open;
        }
    const ControlEditDlgRCPtr dialog = EditorWindows::CreateEditorWindow<LControlEditDlg>(ControlEditDialogControlName);
    if (!dialog)
        return nullptr;
    LBusyCursor busy{WideString(LoadingText)};
    ShowAndRaise(*dialog, true);
    dialog->SetPathName(path);
    EnterOpenList(dialog);
    if (&ancestorNames != &dialog->mAncestorNames)
        dialog->mAncestorNames = ancestorNames;
    dialog->SetControlDescriptor(descriptor);
    dialog->TakeBaseline();
    return dialog;
}

ControlEditDlgRCPtr OpenControlEditDlgForControl(const ControlRCPtr& control)
{
    // Nothing of a null control is looked at.
    if (!control)
        return nullptr;
    LBusyCursor busy{WideString(LoadingText)};
    if (const ControlEditDlgRCPtr open = FindControlEditDlgForControl(control))
    {
        ShowAndRaise(*open, false);
        return open;
    }
    const ControlEditDlgRCPtr dialog = EditorWindows::CreateEditorWindow<LControlEditDlg>(ControlEditDialogControlName);
    if (!dialog)
        return nullptr;
    ShowAndRaise(*dialog, true);
    dialog->SetPathName(BuildControlPath(control->GetDescriptor().Get()));
    EnterOpenList(dialog);
    dialog->BindRunningControl(control);
    dialog->SetControlDescriptor(control->GetDescriptor());
    dialog->TakeBaseline();
    return dialog;
}

ControlEditDlgRCPtr FindControlEditDlgForControl(const ControlRCPtr& control)
{
    if (!control || !control->GetDescriptor())
        return nullptr;
    const WideString path = BuildControlPath(control->GetDescriptor().Get());
    for (const ControlEditDlgRCPtr& open : OpenList())
        if (open->GetPath() == path)
            return open;
    return nullptr;
}

bool AreControlEditDlgsOpen()
{
    return !OpenList().empty();
}

bool CloseAllControlEditDlgs()
{
    // Closing takes entries out of the list; the walk works on the list as it stood.
    const std::vector<ControlEditDlgRCPtr> open = OpenList();
    for (size_t i = open.size(); i-- > 0;)
    {
        const ControlEditDlgRCPtr& dialog = open[i];
        LRootWindow* window = RootWindowOf(*dialog);
        if (window != nullptr && window->GetModalChild())
        {
            if (const HWND modal = window->GetModalChild()->GetWindowHandle())
                BringWindowToTop(modal);
            return false;
        }
        if (!dialog->Close(0))
            return false;
        if (window != nullptr)
            window->Idle(false);
    }
    return true;
}

std::vector<ControlEditDlgRCPtr> GetOpenControlEditDlgs()
{
    return OpenList();
}

const std::vector<WideString>& GetPendingControlEdits()
{
    return Pending().paths;
}

// The dialog.

QV_IMPLEMENT_CONTROL_HANDLER(LControlEditDlg, LDialog)

LControlEditDlg::LControlEditDlg(const ControlRCPtr& parent, const WideString& name) : LDialog(parent, name)
{
}

LControlEditDlg::~LControlEditDlg()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LControlEditDlg::Initialize()
{
    LDialog::Initialize();
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LControlEditDlg>>(new LNotificationHandler<LControlEditDlg>(this));
    InitializePages();
    FindLookListChildren();
    const NotificationDistributorRCPtr center(LNotificationCenterManager::GetDefaultCenter().Get());
    if (center)
    {
        mNotificationHandlerRCPtr->RegisterForNotification(&LControlEditDlg::OnUpdateRequest, center,
                                                           NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED);
        VerifySucceeded(mNotificationHandlerRCPtr->RegisterForNotification(&LControlEditDlg::OnAppEditsExported,
                                                                           center, NID_APP_EDITS_EXPORTED));
    }
    VerifySucceeded(mNotificationHandlerRCPtr->RegisterForNotification(
        &LControlEditDlg::ConfirmSaveOnClose, NotificationDistributorRCPtr(this), NID_DIALOG_CLOSING));
    return S_OK;
}

HRESULT LControlEditDlg::SetPathName(const WideString& path)
{
    mPath = path;
    if (const ControlRCPtr& parent = GetParent())
        return parent->GetChildren().RenameChild(ControlRCPtr(this), path);
    return S_OK;
}

bool LControlEditDlg::HasUnsavedEdits() const
{
    return mComponentRenamed || (mEdited && mBaseline && !mEdited->IsEqual(mBaseline.Get()));
}

void LControlEditDlg::OnComponentRenamed()
{
    mComponentRenamed = true;
    RequestReskin(false);
    // Renamed on the look page shown: the other one goes on showing the old name.
    const RCPtr<LLookDescriptor> look = mLookTabs ? GetSelectedLook() : nullptr;
    if (!look)
        return;
    const bool basePageShown = mLookTabs->GetSelectedIndex() == 0;
    FlagScope loading(mLoading);
    LoadLookPanels(look, !basePageShown, basePageShown);
}

void LControlEditDlg::OnClosed()
{
    LeaveOpenList();
    LDialog::OnClosed();
}

void LControlEditDlg::LeaveOpenList()
{
    std::vector<ControlEditDlgRCPtr>& list = OpenList();
    const auto entry = std::find_if(list.begin(), list.end(),
                                    [this](const ControlEditDlgRCPtr& open) { return open.Get() == this; });
    if (entry == list.end())
        return;
    DecrementInternalRefCount();
    // The entry's reference goes last: it may be the one that ends the dialog.
    const ControlEditDlgRCPtr held = std::move(*entry);
    list.erase(entry);
}

HRESULT LControlEditDlg::ReleaseInternalReferences()
{
    UnlinkLookNameMenu();
    LeaveOpenList();
    return LDialog::ReleaseInternalReferences();
}

NHRESULT LControlEditDlg::ConfirmSaveOnClose(const NotificationDistributorRCPtr&,
                                             const ConstNotificationRCPtr& notification)
{
    auto* args = dynamic_cast<LCancelArgs*>(notification->GetParameter().Get());
    if (args == nullptr)
        return NH_HANDLED;
    PendingEdits& pending = Pending();
    const bool unsaved = HasUnsavedEdits();
    const std::vector<ControlEditDlgRCPtr>& list = OpenList();
    const bool last = list.size() == 1 && list.front().Get() == this;
    if (last && (unsaved || pending.flag))
    {
        WideString question(SaveQuestionStart);
        if (unsaved)
            question = question + WideString(LineBreak) + mPath;
        for (const WideString& path : pending.paths)
            question = question + WideString(LineBreak) + path;
        question = question + WideString(SaveQuestionEnd);
        IApplicationShell* shell = GetApplicationShell();
        const INT answer = shell != nullptr ? shell->MessageBox(question, WideString(SaveCaption), YesNoCancelStyle)
                                            : IDCANCEL;
        if (answer == IDCANCEL)
        {
            args->cancel = true;
            return NH_HANDLED;
        }
        if (answer == IDYES)
        {
            // Without an open application editor nothing would be written: one is opened to write
            // the files, and when none can, the edits stay in this dialog, which stays open.
            HRESULT saved = SaveSkinEdits();
            if (saved == S_FALSE && SUCCEEDED(OpenAppEditDlg()))
                saved = SaveSkinEdits();
            if (saved != S_OK && GetSystemMetrics(SM_SHUTTINGDOWN) != 0)
            {
                // The system ends the program: there is no staying open to keep the edits in.
                if (shell != nullptr)
                    shell->MessageBox(WideString(EndedUnsavedDialogText), WideString(SaveCaption),
                                      MB_OK | MB_ICONWARNING);
            }
            else if (saved != S_OK)
            {
                // An editor whose writing failed has said why; only the lack of one is told here.
                if (saved == S_FALSE && shell != nullptr)
                    shell->MessageBox(WideString(SaveFailedText), WideString(SaveCaption), MB_OK | MB_ICONWARNING);
                args->cancel = true;
                return NH_HANDLED;
            }
        }
        // Saved or let go: what was pending is settled and must not be asked about again.
        pending.flag = false;
        pending.paths.clear();
        return NH_HANDLED;
    }
    if (unsaved)
    {
        pending.flag = true;
        pending.paths.push_back(mPath);
    }
    return NH_HANDLED;
}

NHRESULT LControlEditDlg::OnAppEditsExported(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    TakeBaseline();
    Pending().flag = false;
    Pending().paths.clear();
    return NH_HANDLED;
}
} // namespace QV
