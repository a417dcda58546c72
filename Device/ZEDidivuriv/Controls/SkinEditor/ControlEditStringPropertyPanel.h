// One panel of the control edit dialog and the application editor that lists, adds, edits and
// removes one kind of entry: a control's create parameters, a string table in a chosen language
// (with the application's languages), or a control's children with their three order numbers.
// Its layout decides which: the add button it holds names the kind. Every change goes at once
// into the object the panel was given (shared, not copied) and is announced with
// "NID_VALUE_CHANGE". Entries are read through the editor's entry dialogs. User-interface thread
// only; nothing here is locked.
#pragma once

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/CreateParamTable.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

namespace QV
{
// The dialog that holds a child list opens the edit dialog of a child of its control.
class IChildEditDialogOpener
{
public:
    virtual HRESULT OpenChildEditDialog(const WideString& childName) = 0;

protected:
    ~IChildEditDialogOpener() = default;
};

// How the panel brings up its entry dialogs and asks before removing.
class IEntryDialogRunner : public virtual LRefCountedObject
{
public:
    // The editor skin's dialog of that control name in a window of its own; null when none.
    virtual RCPtr<LDialog> CreateEntryDialog(const WideString& controlName) = 0;
    // The close result; 1 is OK.
    virtual LONG RunEntryDialog(LDialog& dialog) = 0;
    // The button pressed (6 Yes).
    virtual INT Confirm(const WideString& text, const WideString& caption, UINT style) = 0;
};

// A skin of its own for a control whose class has none: named class:name, one look entry over the
// first named look. Without any named look that entry stays empty.
RCPtr<LSkinDescriptor> CreatePrivateSkin(const WideString& className, const WideString& controlName);

class LAddEditControlDlg;
// The class and name the child dialog was accepted with, and the child's skin: the one chosen, else
// a private skin made for it; null when the dialog gives nothing usable.
RCPtr<LSkinDescriptor> ChosenChildSkin(LAddEditControlDlg& dialog, WideString& className, WideString& name);

// The application's windows: the dialogs come from the skin "Framework.Skinning" and run modally
// over the active window; confirmations are the application's message boxes.
RCPtr<IEntryDialogRunner> CreateApplicationEntryDialogRunner();

class LControlEditStringPropertyPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LControlEditStringPropertyPanel);

public:
    enum Mode : LONG
    {
        ModeCreateParams = 0,
        ModeStringTable = 1,
        ModeChildren = 2,
    };
    // The languages offered, in order: (name, locale id).
    struct Language
    {
        const WCHAR* name;
        ULONG localeId;
    };
    static const Language Languages[15];
    using LanguageValue = LPair<WideString, ULONG, &StringToString, LTaggableObject>;
    // A create parameter's cell: (value text, type name), shown as the value.
    using ParamValue = LPair<WideString, WideString, &StringToString, LTaggableObject>;

    LControlEditStringPropertyPanel(const ControlRCPtr& parent, const WideString& name);

    // Picks the mode from the children, finds the mode's children and listens to them. The
    // panel's own failure unchanged; E_FAIL when anything on the way throws.
    HRESULT Initialize() override;

    // Each loader keeps its object (also in the wrong mode) and shows it: E_INVALIDARG for null,
    // E_FAIL in another mode, else 0.
    HRESULT SetCreateParamTable(const RCPtr<LCreateParamTable>& table);
    // A control's table: only the application's languages, their marks read-only.
    HRESULT SetStringTable(const RCPtr<LStringTable>& table);
    // An application skin's table: every language, the marks editing the application's list.
    HRESULT SetAppSkin(const RCPtr<LApplicationDescriptor>& application, const AppSkinName& skin);
    // In another mode nothing is kept either.
    HRESULT SetControlDescriptor(const RCPtr<LControlDescriptor>& descriptor);
    // The string table's entries read again in the language chosen, the selected key kept
    // selected: for a table that changed under the panel. Nothing in another mode.
    void ShowEntriesAgain();

    // Null for the application's windows.
    void SetEntryDialogRunner(const RCPtr<IEntryDialogRunner>& runner) { mRunner = runner; }

    LONG GetMode() const { return mMode; }
    const MultiColumnListBoxRCPtr& GetList() const { return mList; }
    const CheckedComboBoxRCPtr& GetLanguageChoice() const { return mLanguages; }
    const RCPtr<LCreateParamTable>& GetCreateParamTable() const { return mCreateParams; }
    const RCPtr<LStringTable>& GetShownStringTable() const { return mStringTable; }
    const RCPtr<LControlDescriptor>& GetControlDescriptor() const { return mDescriptor; }

protected:
    ~LControlEditStringPropertyPanel() override;

private:
    NHRESULT OnButtonClick(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
    NHRESULT OnItemEdited(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
    NHRESULT OnSelectionChange(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
    NHRESULT OnLanguageChange(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    NHRESULT OnListRightClick(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    NHRESULT OnItemControlCreated(const NotificationDistributorRCPtr& distributor,
                                  const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuItem(const NotificationDistributorRCPtr& distributor,
                        const ConstNotificationRCPtr& notification);
    NHRESULT OnHeaderClick(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);

    // The cell whose editor is open, by its column and the child of its row; column -1 for none.
    struct EditedCell
    {
        LONG column = -1;
        WideString child;
    };
    EditedCell FindEditedCell();
    // A refill gives the rows new records and closes an open editor: it opens again on the row
    // where that child now stands.
    void ResumeEdit(const EditedCell& edited);

    void InitializeLanguages();
    void InitializeChildList();
    void UpdateButtons();
    // The selected row's text in the column; empty without a selection.
    WideString SelectedText(LONG column);
    LONG SelectedRow();
    // Loads the shown object again.
    void Reload();
    void Report();
    IEntryDialogRunner& Runner();
    // True when the user answered Yes to removing the selected row's entry.
    bool ConfirmRemoval(const WCHAR* text, const WCHAR* caption, LONG column);
    // After a removal: the row before when the list became too short, -1 when empty.
    void SelectAfterRemoval(LONG previous);
    // The row of the string table's key, when the list shows it.
    void SelectEntry(const WideString& key);
    // The language marks and the choice for the locale list; removes unlisted languages when asked.
    LONG MarkLanguages(const std::vector<ULONG>& locales, ULONG defaultLocale, bool removeUnlisted);
    void ShowLanguage(LONG item);

    void EditCreateParam(bool add);
    void RemoveCreateParam();
    void EditStringTableEntry(bool add);
    void RemoveStringTableEntry();
    void EditChild(bool add);
    void RemoveChild();

    LONG mMode = ModeChildren;
    RCPtr<LButton> mAddButton;
    RCPtr<LButton> mEditButton;
    RCPtr<LButton> mRemoveButton;
    MultiColumnListBoxRCPtr mList;
    CheckedComboBoxRCPtr mLanguages;
    RCPtr<LControlDescriptor> mDescriptor;
    RCPtr<LStringTable> mStringTable;
    RCPtr<LCreateParamTable> mCreateParams;
    RCPtr<LApplicationDescriptor> mApplication;
    RCPtr<LAppSkin> mAppSkin;
    RCPtr<IEntryDialogRunner> mRunner;
    // The column the user last sorted by; -1 before any sort.
    LONG mSortColumn = -1;
    // Set while a loader fills the list: cell edits are neither applied nor announced.
    bool mUpdating = false;
};

using ControlEditStringPropertyPanelRCPtr = RCPtr<LControlEditStringPropertyPanel>;

// The class names the panel is registered under, and its child list's own.
inline constexpr const WCHAR* ChildViewPanelClassName = u"Framework.ControlEditorDialog.ChildViewPanel";
inline constexpr const WCHAR* StringEditPanelClassName = u"Framework.ControlEditorDialog.StringEditPanel";
inline constexpr const WCHAR* CreateParamsEditPanelClassName =
    u"Framework.ControlEditorDialog.CreateParamsEditPanel";
inline constexpr const WCHAR* ChildViewListClassName =
    u"Framework.ControlEditorDialog.ChildViewPanel.ChildViewMultiColumnListBox";
} // namespace QV
