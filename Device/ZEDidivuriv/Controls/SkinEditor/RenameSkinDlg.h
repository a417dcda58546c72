// The small modal dialog that asks for a new name of a skin, control class, look, visual part or
// non-client list and checks it against the names in use. For a skin it also offers three modes:
// rename every use, branch a new skin, or branch and put every other user back. The dialog
// changes nothing: its caller reads the name (and mode) back after an accepted run and applies it.
// Children the layout lacks leave their fields empty and go unheard. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"

#include <vector>

namespace QV
{
enum SkinRenameMode : LONG
{
    RenameAllInstances = 0,
    BranchToNewSkin = 1,
    BranchAndRevertAllOthers = 2,
};

class LRenameSkinDlg : public LDialog
{
    QV_DECLARE_CONTROL_HANDLER(LRenameSkinDlg);

public:
    LRenameSkinDlg(const ControlRCPtr& parent, const WideString& name);

    // The base's failure; else 0 with the rename-all mode on and OK off until a usable name is typed.
    HRESULT Initialize() override;
    // Hides the mode buttons, keeps what the name belongs to and the names in use, and shows the
    // current name; the answer of showing it.
    HRESULT Setup(const WideString& kind, const WideString& currentName,
                  const std::vector<WideString>& existingNames);
    void ShowModeButtons(bool show);
    // The mode first; then 0 and the new name, or E_FAIL with name untouched for a name in use.
    HRESULT GetNewNameAndMode(WideString& name, LONG& mode) const;
    // The new name whatever it is; 0, or E_FAIL for a name in use.
    HRESULT GetNewName(WideString& name) const;
    // The first name in use equal to text, exactly; -1 for none.
    LONG FindNameIndex(const WideString& text) const;
    // Titles the window as it attaches it: the skin form while the mode buttons show.
    HRESULT RegisterIdleNotification() override;

protected:
    ~LRenameSkinDlg() override;

private:
    NHRESULT OnNewNameChange(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    void UpdateTitle();
    WideString NewName() const;

    RCPtr<LTextBox> mCurrentName;
    RCPtr<LTextBox> mNewName;
    RCPtr<LButton> mRenameAll;
    RCPtr<LButton> mBranch;
    RCPtr<LButton> mBranchAndRevert;
    RCPtr<LButton> mOK;
    WideString mKind;
    std::vector<WideString> mExistingNames;
};
} // namespace QV
