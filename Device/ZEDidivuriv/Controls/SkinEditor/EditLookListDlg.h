// The modal dialog that edits a control's look list row by row: row i names the look drawn for
// look index i, picked from the registered looks; rows are inserted, removed and copied with the
// two buttons and the list's context menu. Each operation reads the rows into a new list, changes
// it and shows it again, and the caller reads the final rows after an accepted run. Beside the
// rows the dialog keeps the entry each row came from, so that a row keeps that entry's overrides
// wherever rows come and go around it; a row it made itself, or one that now names another look,
// has none. A control keeps at least one look: neither route removes the last row.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/MenuDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"

#include <vector>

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
    // Shows the list, one row per entry, each row coming from its entry; control (may be null)
    // names the rows. 0.
    HRESULT SetLookList(const LookList& list, const ControlRCPtr& control);
    // A fresh entry per row, null for a name no look bears, with the overrides of the entry the
    // row came from while it names that entry's look; a null list is made first, an existing one
    // emptied. 0.
    HRESULT GetLookList(RCPtr<LookList>& list);
    // A new row after the selected one, naming its look; the selection stays. E_FAIL without a
    // selection.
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

    // Shows the list again, each row coming from the entry origins names, and puts the selection
    // back on the row.
    HRESULT ShowAndSelect(const LookList& list, std::vector<RCPtr<LLookDescriptor>> origins, LONG row);
    RCPtr<LMenuItemDescriptor> BuildCopyMenu(const WCHAR* label, const WCHAR* notification, LONG selected);

    RCPtr<LButton> mAdd;
    RCPtr<LButton> mRemove;
    RCPtr<LMultiColumnListBox> mList;
    ControlRCPtr mControl;
    // Per row, the entry of the list given to SetLookList it came from; null for a row made here.
    std::vector<RCPtr<LLookDescriptor>> mOrigins;
};
} // namespace QV
