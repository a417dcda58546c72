// The application editor's list of a skin's top-level controls: (class, control name) per row, in
// the skin's order. Controls are added, edited and removed through the child control dialog,
// straight in the skin it was given, and every change is announced with "NID_VALUE_CHANGE"; the
// control just added or edited is then selected, or after a removal the one in its place. Rows
// find their descriptor again by control name, the last of equal names. User-interface thread
// only; nothing here is locked.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"

namespace QV
{
// The dialog that holds the panel opens the control edit dialog of a top-level control; with
// running true it shows the control in a window of its own and edits that.
class IAppChildEditDialogOpener
{
public:
    virtual HRESULT OpenAppChildEditDlg(const WideString& controlName, bool running) = 0;

protected:
    ~IAppChildEditDialogOpener() = default;
};

class LAppChildrenPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LAppChildrenPanel);

public:
    LAppChildrenPanel(const ControlRCPtr& parent, const WideString& name);

    // The panel's own failure unchanged; E_FAIL when a step throws, a bad menu entry too.
    HRESULT Initialize() override;

    // E_INVALIDARG, rows unchanged, for null; else shows the skin's controls, a row selected: the
    // one selected before when the same skin is shown again, else the first. 0.
    HRESULT SetAppSkin(const RCPtr<LAppSkin>& skin);

    // Null for the application's windows.
    void SetEntryDialogRunner(const RCPtr<IEntryDialogRunner>& runner) { mRunner = runner; }
    const MultiColumnListBoxRCPtr& GetList() const { return mList; }
    const RCPtr<LAppSkin>& GetAppSkin() const { return mSkin; }

protected:
    ~LAppChildrenPanel() override;

private:
    NHRESULT OnButtonClick(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
    NHRESULT OnSelectionChange(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
    NHRESULT OnItemRightClick(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuGoTo(const NotificationDistributorRCPtr& distributor,
                        const ConstNotificationRCPtr& notification);

    void RemoveSelected();
    void AddOrEdit(bool add);
    void UpdateButtons();
    // The row, or the nearest there is; nothing without rows.
    void Select(LONG row);
    void Announce();
    WideString SelectedText(LONG column) const;
    IEntryDialogRunner& Runner();

    MultiColumnListBoxRCPtr mList;
    RCPtr<LButton> mAddButton;
    RCPtr<LButton> mEditButton;
    RCPtr<LButton> mRemoveButton;
    RCPtr<LAppSkin> mSkin;
    RCPtr<IEntryDialogRunner> mRunner;
};

using AppChildrenPanelRCPtr = RCPtr<LAppChildrenPanel>;

inline constexpr const WCHAR* AppChildrenPanelClassName = u"Framework.AppChildrenPanel";
} // namespace QV
