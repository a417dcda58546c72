// The modal dialog that edits a control's look list row by row: row i names the look drawn for
// look index i, picked from the registered looks; rows are inserted, removed and copied with the
// two buttons and the list's context menu. The rows are the dialog's only state: each operation
// reads them into a new list, changes it and shows it again, and the caller reads the final rows
// after an accepted run. The list read back carries look names only: the caller keeps the
// overrides. A control keeps at least one look: neither route removes the last row.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/MenuDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"

namespace QV
{
class LEditLookListDlg : public LDialog
{
    QV_DECLARE_CONTROL_HANDLER(LEditLookListDlg);

public:
    // The choice that stands for a null entry.
    static constexpr const WCHAR* NoLookText = u"< No Look Defined >";

    LEditLookListDlg(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;
    // Shows the list, one row per entry; control (may be null) names the rows. 0.
    HRESULT SetLookList(const LookList& list, const ControlRCPtr& control);
    // A fresh entry without overrides per row, null for a name no look bears; a null list is made
    // first, an existing one emptied. 0.
    HRESULT GetLookList(RCPtr<LookList>& list);
    // A second reference to the selected entry beside it; E_FAIL without a selection.
    HRESULT InsertLookCopy();
    // E_FAIL without a selection or with one row left.
    HRESULT RemoveSelectedLook();
    // Entry to becomes entry from; E_INVALIDARG for a row outside the list.
    HRESULT CopyLook(LONG from, LONG to);
    // The context menu for the selection; empty without one.
    RCPtr<LMenuDescriptor> BuildLookMenu();

    const RCPtr<LMultiColumnListBox>& GetList() const { return mList; }

protected:
    ~LEditLookListDlg() override;

private:
    NHRESULT OnButtonClick(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
    NHRESULT OnItemRightClick(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuCommand(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);

    // Shows the list again and puts the selection back on the row.
    HRESULT ShowAndSelect(const LookList& list, LONG row);
    RCPtr<LMenuItemDescriptor> BuildCopyMenu(const WCHAR* label, const WCHAR* notification, LONG selected);

    RCPtr<LButton> mAdd;
    RCPtr<LButton> mRemove;
    RCPtr<LMultiColumnListBox> mList;
    ControlRCPtr mControl;
};
} // namespace QV
