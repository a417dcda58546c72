// The editor's three entry dialogs, each reading one entry from the user: a string-table entry, a
// create parameter, a child control. The caller prepares a dialog with Setup to edit (or leaves
// it as it comes up to add), runs it, and after an OK reads the entry back and writes it into the
// model itself: the dialogs change nothing but their own boxes. The closing handlers keep a
// dialog open on OK while its entry could not be read back. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"

namespace QV
{
// The dialog's title becomes the text of the key in its own string table, empty when missing.
void SetCaptionFromTable(LControl& dialog, const WCHAR* key);

class LAddEditStringTableEntryDlg : public LDialog
{
    QV_DECLARE_CONTROL_HANDLER(LAddEditStringTableEntryDlg);

public:
    LAddEditStringTableEntryDlg(const ControlRCPtr& parent, const WideString& name);

    // Fills the ID choice with every key known to a string table. 0.
    HRESULT Initialize() override;

    // The caption always; E_FAIL for an empty id, else the boxes show the entry (the value
    // escaped) and 0.
    HRESULT Setup(const WideString& id, const WideString& value, const WideString& help);
    // E_FAIL, outputs untouched, without an ID box or with an empty ID; the value unescaped.
    HRESULT GetEntry(WideString& id, WideString& value, WideString& help);

protected:
    ~LAddEditStringTableEntryDlg() override;

private:
    NHRESULT OnIdValidating(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
    NHRESULT OnDialogClosing(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);

    ComboBoxRCPtr mIdBox;
    TextBoxRCPtr mValueBox;
    TextBoxRCPtr mHelpBox;
};

class LAddEditCreateParamEntryDlg : public LDialog
{
    QV_DECLARE_CONTROL_HANDLER(LAddEditCreateParamEntryDlg);

public:
    LAddEditCreateParamEntryDlg(const ControlRCPtr& parent, const WideString& name);

    // Fills the ID choice with every known parameter name and the type choice with the four
    // types, and chooses Boolean. 0.
    HRESULT Initialize() override;

    // The caption always; E_FAIL for an empty id or a type outside 0..3. Else the type's editor
    // shows the value and the type choice is locked: an existing parameter keeps its type.
    HRESULT Setup(const WideString& id, const WideString& value, LONG type);
    // The value as its type writes it: "True"/"False", "%d", "%f" or the text as typed. E_FAIL,
    // outputs untouched, without an ID box, with an empty ID or with no type chosen.
    HRESULT GetCreateParam(WideString& id, WideString& value, LONG& type);

protected:
    ~LAddEditCreateParamEntryDlg() override;

private:
    NHRESULT OnTypeSelectionChange(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification);
    NHRESULT OnIdValidating(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
    NHRESULT OnDialogClosing(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    // The chosen type's editor alone is shown; nothing changes while no type is chosen.
    void ShowEditorOfType();

    ComboBoxRCPtr mIdBox;
    TextBoxRCPtr mTextValue;
    ComboBoxRCPtr mBooleanValue;
    RCPtr<LNumericUpDown> mIntegerValue;
    RCPtr<LNumericUpDown> mRealValue;
    ComboBoxRCPtr mTypeBox;
};

class LAddEditControlDlg : public LDialog
{
    QV_DECLARE_CONTROL_HANDLER(LAddEditControlDlg);

public:
    LAddEditControlDlg(const ControlRCPtr& parent, const WideString& name);

    // Lists the control classes of the skin model and the skins of the first; OK waits for a
    // name. 0.
    HRESULT Initialize() override;
    // The list is refilled with the skins of that class, the first chosen; the list's answer.
    virtual HRESULT FillSkinList(const WideString& className);

    // The caption always; E_FAIL when either text is empty. Else the class is chosen (added when
    // unknown) and the name shown; that name is the edited child's own and never counts as taken.
    HRESULT Setup(const WideString& className, const WideString& controlName);
    // 1 for an empty skin (nothing changes), 0 when listed, E_FAIL (the first chosen) when not.
    HRESULT SelectSkinName(const WideString& skin);
    // The names of the children beside the one edited: OK stays off for any of them in any case.
    HRESULT SetExistingControlNames(const StringArray& names);
    // 0 when both texts are non-empty; else E_FAIL, outputs untouched.
    HRESULT GetControl(WideString& className, WideString& controlName);
    // 1 when no skin (or an empty one) is chosen, else 0.
    HRESULT GetSelectedSkinName(WideString& skin);

protected:
    ~LAddEditControlDlg() override;

private:
    NHRESULT OnClassSelectionChange(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification);
    NHRESULT OnNameTextChange(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    NHRESULT OnDialogClosing(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    bool IsNameTaken(const WideString& name) const;
    void UpdateOkButton();

    ComboBoxRCPtr mClassBox;
    TextBoxRCPtr mNameBox;
    ListBoxRCPtr mSkinList;
    StringArray mExistingNames;
    // Set by Setup: the edited child's name.
    WideString mOwnName;
};

// The class names the dialogs are registered under.
inline constexpr const WCHAR* StringTableEntryDialogClassName =
    u"Framework.Skinning.DialogAddEditStringTableEntry";
inline constexpr const WCHAR* CreateParamEntryDialogClassName =
    u"Framework.Skinning.DialogAddEditCreateParam";
inline constexpr const WCHAR* ChildControlDialogClassName = u"Framework.Skinning.DialogAddEditChildControl";
} // namespace QV
