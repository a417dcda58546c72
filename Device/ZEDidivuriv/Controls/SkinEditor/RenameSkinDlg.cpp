/*
 * Collects a new name and, for skins, a rename mode from the controls the skin lays out, and keeps
 * OK in step with the typed text. Initialize binds the children and listens to the text box; Setup
 * then supplies the names in use, which the change handler and both getters check against. The
 * title is worked out at idle registration, so Setup and ShowModeButtons belong before the run.
 * The getters read the controls directly, so nothing is stored when OK is pressed.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

namespace QV
{
QV_IMPLEMENT_CONTROL_HANDLER(LRenameSkinDlg, LDialog)

LRenameSkinDlg::LRenameSkinDlg(const ControlRCPtr& parent, const WideString& name) : LDialog(parent, name) {}

LRenameSkinDlg::~LRenameSkinDlg()
{
    // The handler was built on a raw pointer to this dialog, so it is let go while the dialog's
    // own members still exist.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LRenameSkinDlg::Initialize()
{
    const HRESULT base = LDialog::Initialize();
    if (FAILED(base))
        return base;
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LRenameSkinDlg>>(new LNotificationHandler<LRenameSkinDlg>(this));
    mCurrentName = GetPart<LTextBox>(u"textBoxCurrentSkinName");
    if (mCurrentName)
        mCurrentName->SetReadOnly(true);
    mNewName = GetPart<LTextBox>(u"textBoxNewSkinName");
    mNotificationHandlerRCPtr->RegisterForNotification(&LRenameSkinDlg::OnNewNameChange,
                                                       NotificationDistributorRCPtr(mNewName.Get()),
                                                       NID_TEXTBOX_TEXT_CHANGE);
    mRenameAll = GetPart<LButton>(u"buttonRenameAllInstances");
    mBranch = GetPart<LButton>(u"buttonBranchToNewSkin");
    mBranchAndRevert = GetPart<LButton>(u"buttonBranchAndRevertAllOthers");
    // Matches the mode GetNewNameAndMode falls back to when neither branch button is on.
    if (mRenameAll)
        mRenameAll->SetChecked(true);
    mOK = GetPart<LButton>(u"buttonOK");
    if (mOK)
        mOK->SetEnabled(false);
    return S_OK;
}

HRESULT LRenameSkinDlg::Setup(const WideString& kind, const WideString& currentName,
                              const std::vector<WideString>& existingNames)
{
    // Every kind starts without the mode buttons; a caller that renames a skin shows them again
    // after this call.
    ShowModeButtons(false);
    mKind = kind;
    if (&existingNames != &mExistingNames)
        mExistingNames = existingNames;
    // The kind and the names are already stored when a missing box makes this E_FAIL.
    return mCurrentName ? mCurrentName->SetText(currentName) : E_FAIL;
}

void LRenameSkinDlg::ShowModeButtons(bool show)
{
    for (LButton* button : {mRenameAll.Get(), mBranch.Get(), mBranchAndRevert.Get()})
        if (button != nullptr)
            button->SetShown(show);
}

WideString LRenameSkinDlg::NewName() const
{
    return mNewName ? mNewName->GetText() : WideString();
}

LONG LRenameSkinDlg::FindNameIndex(const WideString& text) const
{
    for (std::size_t i = 0; i < mExistingNames.size(); ++i)
        if (mExistingNames[i] == text)
            return static_cast<LONG>(i);
    return -1;
}

HRESULT LRenameSkinDlg::GetNewNameAndMode(WideString& name, LONG& mode) const
{
    // Branching wins when the skin leaves more than one mode button on.
    mode = RenameAllInstances;
    if (mBranch && mBranch->IsOn())
        mode = BranchToNewSkin;
    else if (mBranchAndRevert && mBranchAndRevert->IsOn())
        mode = BranchAndRevertAllOthers;
    const WideString typed = NewName();
    // An empty name passes this check unless the list holds one; it is the disabled OK button that
    // stops it.
    if (FindNameIndex(typed) >= 0)
        return E_FAIL;
    name = typed;
    return S_OK;
}

HRESULT LRenameSkinDlg::GetNewName(WideString& name) const
{
    name = NewName();
    return FindNameIndex(name) >= 0 ? E_FAIL : S_OK;
}

NHRESULT LRenameSkinDlg::OnNewNameChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    const WideString typed = NewName();
    // With "Main" in use, typing "Main" turns OK off and going on to "Main2" turns it on again.
    if (mOK)
        mOK->SetEnabled(typed.GetLength() > 0 && FindNameIndex(typed) < 0);
    return NH_HANDLED;
}

void LRenameSkinDlg::UpdateTitle()
{
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    if (!window)
        return;
    // A branch button that is shown but has no width or height counts as hidden, and the title
    // then names the kind.
    const bool branching =
        mBranch && mBranch->IsShown(false) && mBranch->GetRect().width > 0 && mBranch->GetRect().height > 0;
    const WideString title = branching ? WideString(u"Rename/Branch Skin") : WideString(u"Rename ") + mKind;
    if (const ControlRCPtr top = GetRootControl())
        top->SetText(title);
    window->SetTitle(title);
}

HRESULT LRenameSkinDlg::RegisterIdleNotification()
{
    // The title comes first, while the caller's Setup and ShowModeButtons choices are already in
    // place. Without a window UpdateTitle returns and changes nothing.
    UpdateTitle();
    return LDialog::RegisterIdleNotification();
}
} // namespace QV
