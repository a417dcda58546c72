// The application editor: the way into the skin editor. It edits a private deep copy of the
// application descriptor (the working copy) as a whole: the application's name, its skins, the
// shown skin's font, top-level controls and string table. Every edit hands the working copy to the
// control factory, so that the running windows show it at once; a second copy, the baseline, tells
// whether anything is left unsaved. Its menus open control edit dialogs, exchange the string
// tables as a spreadsheet and write the skin files with the generated control-class sources.
//
// At most one editor is open. While it is, it answers the control edit dialogs through the
// editor seam. User-interface thread only; nothing here is locked.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/MainMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppChildrenPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppSkinsPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/FontSelectionPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SheetCommands.h"

#include <vector>

namespace QV
{
class LAppEditDlg;
class LControlFactory;
using AppEditDlgRCPtr = RCPtr<LAppEditDlg>;

// The open editor brought forward, or a new one on a fresh copy of the factory's descriptor. Null
// when the editor's skin has no "dialogAppSkinEditor" or makes it of another class.
AppEditDlgRCPtr OpenAppEditDialog();
// Null when none is open.
AppEditDlgRCPtr GetOpenAppEditDialog();

// The user setting that names the folder the skin files were last written to, which the program
// reads its skin from at its next start.
inline constexpr WCHAR SkinSourceFolderSetting[] = u"SkinSourceFolder";

// Opens the editor on "NID_OPEN_APP_EDITOR_REQ", tells the application which windows are the
// editor's, and lets the exit request ask the editor first; false takes the editor out again.
void InstallAppEditor(bool install);

class LAppEditDlg : public LDialog, public IAppChildEditDialogOpener, public SkinUtils::ISheetCommandHost
{
    QV_DECLARE_CONTROL_HANDLER(LAppEditDlg);

public:
    LAppEditDlg(const ControlRCPtr& parent, const WideString& name);

    // The dialog's own failure unchanged; E_FAIL when a step throws.
    HRESULT Initialize() override;
    // The four menu commands arrive through the hosting window.
    HRESULT RegisterIdleNotification() override;
    // Go-to-child is enabled only with children to go to; the string-table export always.
    LONG QueryMenuItemEnabled(const RCPtr<LMenuDescriptor>& menu, ULONG index, const WideString& command,
                              bool& enabled) override;

    // Shows the skin in the font, children and string-table panels and builds the go-to-child
    // menu from its top-level controls.
    void SelectSkin(const RCPtr<LAppSkin>& skin);
    void UpdateTitle();
    void TakeBaseline();
    bool HasUnsavedChanges() const;
    // The working copy's skins are those last saved (or opened), by name and in order.
    bool IsSkinListSaved() const;

    // The factory's descriptor saved under the skin-source root, then the class list, the
    // registration header and the skeletons. 0 once written; a failure is told to the user and
    // returned, and then nothing is posted and the baseline and the unsaved state stay as they
    // were. Without a root in the factory the folder the user chose before is taken, or the user
    // chooses one in a save dialog; the folder written is remembered as "SkinSourceFolder", where
    // the next start reads the skin. No choice: E_FAIL, told.
    HRESULT WriteSkinFiles();
    // True when the editor closed; false when the user or a control edit dialog kept it open.
    bool RequestClose();

    // The control edit dialog of the shown skin's top-level control of that name: of the running
    // control when the shown skin is in use, else of its descriptor (in a window of its own when
    // ownWindow). Null when there is none.
    ControlEditDlgRCPtr OpenChildControlEditDlg(const WideString& name, bool ownWindow);
    // IAppChildEditDialogOpener: 0 when a dialog opened, else E_FAIL.
    HRESULT OpenAppChildEditDlg(const WideString& controlName, bool running) override;

    // ISheetCommandHost.
    LApplicationDescriptor* GetWorkingDescriptor() override { return mWorking.Get(); }
    void MarkEdited() override;
    void ShowMessage(const WideString& text) override;
    WideString GetDocumentsFolder() override;
    // The factory's root; else the remembered or a newly chosen folder; empty when none. A folder
    // holding skin files this run neither read nor wrote is taken only when the user agrees to
    // replace them; else another is chosen. kept, when given, takes the folder whose files were
    // not to be replaced when that ended the search; else it is emptied.
    WideString FindSkinSourceRoot(const LControlFactory& factory, WideString* kept = nullptr);

    const RCPtr<LApplicationDescriptor>& GetWorkingCopy() const { return mWorking; }
    const RCPtr<LApplicationDescriptor>& GetBaselineCopy() const { return mBaseline; }
    const std::vector<WideString>& GetChildNames() const { return mChildNames; }
    bool IsShownSkinCurrent() const { return mShownSkinIsCurrent; }
    const MainMenuRCPtr& GetMainMenu() const { return mMainMenu; }
    const AppSkinsPanelRCPtr& GetSkinsPanel() const { return mSkinsPanel; }
    const AppChildrenPanelRCPtr& GetChildrenPanel() const { return mChildrenPanel; }
    const RCPtr<LFontSelectionPanel>& GetFontPanel() const { return mFontPanel; }
    const RCPtr<LControlEditStringPropertyPanel>& GetStringTablePanel() const { return mStringTablePanel; }
    const TextBoxRCPtr& GetNameBox() const { return mNameBox; }

    HRESULT ReleaseInternalReferences() override;

protected:
    ~LAppEditDlg() override;
    void OnClosed() override;

private:
    friend AppEditDlgRCPtr OpenAppEditDialog();

    // The folder the user chooses in a save dialog; empty when none.
    WideString ChooseSkinSourceFolder();

    NHRESULT OnAppNameValidating(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
    NHRESULT OnEditValueChange(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
    NHRESULT OnSkinSelectionChange(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification);
    NHRESULT OnDescriptorsUpdated(const NotificationDistributorRCPtr& distributor,
                                  const ConstNotificationRCPtr& notification);
    NHRESULT OnFontValueChange(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
    NHRESULT OnAppEditDlgClosing(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuCommand(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);

    // The first filling after the window exists.
    void Load(const RCPtr<LApplicationDescriptor>& working);
    // The working copy to the factory and, when the shown skin is in use, the running windows
    // re-skinned; then the title.
    void ApplyEdit();
    // Whether the skin selected in the skins panel is the one the application uses.
    void UpdateShownSkinIsCurrent();
    // The go-to-child menu and the child names from the skin's top-level controls.
    void RebuildGoToChildMenu(const LAppSkin& skin);
    // Takes the dialog out of the open-editor slot and the seam.
    void LeaveOpenSlot();

    MainMenuRCPtr mMainMenu;
    RCPtr<LFontSelectionPanel> mFontPanel;
    RCPtr<LControlEditStringPropertyPanel> mStringTablePanel;
    AppChildrenPanelRCPtr mChildrenPanel;
    AppSkinsPanelRCPtr mSkinsPanel;
    TextBoxRCPtr mNameBox;
    std::vector<WideString> mChildNames;
    RCPtr<LApplicationDescriptor> mWorking;
    RCPtr<LApplicationDescriptor> mBaseline;
    // The skins panel's link back to the dialog, cut when the dialog goes.
    RCPtr<IAppSkinHost> mSkinHost;
    bool mShownSkinIsCurrent = false;
    bool mUnsavedChanges = false;
    // Set once the dialog has closed; its window may still be asked to close before it goes.
    bool mClosed = false;
    // Set while the dialog fills its own children: what that raises is not the user's.
    bool mUpdating = false;
    bool mMenusRegistered = false;
};

inline constexpr const WCHAR* AppEditDialogClassName = u"Framework.Skinning.DialogAppSkinEditor";
inline constexpr const WCHAR* AppEditDialogControlName = u"dialogAppSkinEditor";
} // namespace QV
