// The control edit dialog: edits one declaration of the skin model while the program runs, on a
// private copy of its descriptor that every change writes back at once into all descriptors of
// that declaration and into the running control. At most one dialog is open per control path;
// the open ones form a process-wide list, and the last one to close asks whether to save what the
// others left unsaved. User-interface thread only; the list has no lock.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/MenuDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Controls/Framework/MainMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/TabControl.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/FontSelectionPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/LookEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenamePrompt.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SizeOrPositionPanel.h"

#include <functional>
#include <vector>

namespace QV
{
class LControlEditDlg;
using ControlEditDlgRCPtr = RCPtr<LControlEditDlg>;

// The key of a declaration: "ROOT|" skin "|" name for a control placed in an application skin,
// class ":" skin "|" name for a sub-control of a class skin; empty for null.
WideString BuildControlPath(const LControlDescriptor* descriptor);

// The open dialog of that descriptor's path brought forward, or a new one; null for a null
// descriptor or when the editor's skin makes no dialog. ancestorNames: the application skin's full
// name, then the names from the top control down to the parent.
ControlEditDlgRCPtr OpenControlEditDlg(const RCPtr<LControlDescriptor>& descriptor,
                                       const std::vector<WideString>& ancestorNames);
ControlEditDlgRCPtr OpenControlEditDlgForControl(const ControlRCPtr& control);
ControlEditDlgRCPtr FindControlEditDlgForControl(const ControlRCPtr& control);
bool AreControlEditDlgsOpen();
// Last opened first. False, with the rest left open, at a dialog that a modal window covers (that
// window is brought forward) or that refused to close.
bool CloseAllControlEditDlgs();
// The open dialogs, oldest first.
std::vector<ControlEditDlgRCPtr> GetOpenControlEditDlgs();
// The paths of dialogs that closed with unsaved edits while others stayed open.
const std::vector<WideString>& GetPendingControlEdits();

// The font's settings over the base's: a relative size scales the base's.
RCPtr<LFontDescriptor> MergeFontOnto(const LFontDescriptor& font, const LFontDescriptor& base);
// ancestorNames as the dialog keeps them. The application's default font with the application
// skin's over it, then each ancestor's from the top down; false, outputs untouched, without names
// or without an application skin of that full name.
bool ComputeInheritedFont(const std::vector<WideString>& ancestorNames, RCPtr<LFontDescriptor>& inheritedFont,
                          RCPtr<LFontDescriptor>& applicationFont);
// The face, style and size the control draws with.
RCPtr<LFontDescriptor> GetRunningControlFont(const LControl& control);

class LControlEditDlg : public LDialog, public IChildEditDialogOpener, public IComponentRenameListener
{
    QV_DECLARE_CONTROL_HANDLER(LControlEditDlg);

public:
    LControlEditDlg(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;
    // E_FAIL, the pages as they were, for null or a descriptor the model no longer holds.
    HRESULT SetControlDescriptor(const RCPtr<LControlDescriptor>& descriptor);
    void TakeBaseline();
    // E_FAIL for null.
    HRESULT BindRunningControl(const ControlRCPtr& control);
    // 0, or the parent's rename result.
    HRESULT SetPathName(const WideString& path);
    void RebuildAncestorNames();
    // The dialog of the edited control's direct child; null when there is none of that name.
    ControlEditDlgRCPtr OpenChildEditDlg(const WideString& name);
    // The children panel's way to the same: S_OK once the child's dialog is open, else E_FAIL.
    HRESULT OpenChildEditDialog(const WideString& childName) override;
    // One item per child of the descriptor's class skin, in order, each holding its own children's
    // the same way, so that the menu mirrors the tree of sub-controls.
    static void BuildGoToChildMenu(LMenuDescriptor& menu, const LControlDescriptor& descriptor);
    // Shows a copy of the bar's go-to menu whose go-to-child item was emptied and handed to fill;
    // false, with nothing changed, when the bar lacks that menu or item.
    static bool RefillGoToChildMenu(LMainMenu& bar, const std::function<void(LMenuItemDescriptor&)>& fill);
    // The dialog of the descendant that a go-to-child item names, with the items above it as the
    // way down; its top-level item is the menu's own. Null when a step is missing.
    ControlEditDlgRCPtr GoToChild(const RCPtr<LMenuItemDescriptor>& item);
    // The parent's dialog: of the running control's parent, else of the first descriptor that
    // defines the owner's class skin. A control placed in an application skin opens the application
    // editor instead (null). Null without a route: unbound and no ancestor names to go by.
    ControlEditDlgRCPtr OpenParentEditDlg();

    // Writes the pages into the edited copy and the copy into the model and the running control,
    // then tells the other dialogs; reload also reloads this one from the model.
    HRESULT RequestReskin(bool reload);
    // The parent's and the application's font for the font page; the application's stands for
    // both when the route to the ancestors is lost.
    void GetInheritedFonts(RCPtr<LFontDescriptor>& parentFont, RCPtr<LFontDescriptor>& applicationFont);
    // What the control draws with: the running control's, else the copy's over its inherited one.
    RCPtr<LFontDescriptor> GetEffectiveFont();
    // The number of control descriptors updated.
    LONG ApplyEditsToModel();
    void UpdateTitle(LONG count);

    // The control path the dialog stands for; its key in the open list.
    const WideString& GetPath() const { return mPath; }
    const RCPtr<LControlDescriptor>& GetEditedCopy() const { return mEdited; }
    const RCPtr<LControlDescriptor>& GetBaselineCopy() const { return mBaseline; }
    const ControlRCPtr& GetRunningControl() const { return mRunning; }
    const std::vector<WideString>& GetAncestorNames() const { return mAncestorNames; }
    // The copies differ, or a part, non-client list or look was renamed since the baseline.
    bool HasUnsavedEdits() const;
    // A part, non-client list or look was renamed in the dialog: an edit to save, applied at once.
    void OnComponentRenamed() override;

    HRESULT ReleaseInternalReferences() override;

protected:
    ~LControlEditDlg() override;
    void OnClosed() override;

private:
    friend ControlEditDlgRCPtr OpenControlEditDlg(const RCPtr<LControlDescriptor>&,
                                                  const std::vector<WideString>&);
    friend ControlEditDlgRCPtr OpenControlEditDlgForControl(const ControlRCPtr&);

    NHRESULT OnPageValueChange(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
    NHRESULT OnUpdateRequest(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    NHRESULT OnAppEditsExported(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);
    NHRESULT ConfirmSaveOnClose(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);
    // The apply steps of a request from this dialog.
    void ApplyPages(bool reload);
    // Tells the other dialogs and the application editor that the model changed.
    void PostDescriptorUpdated();
    void ShowControlInfo(const LControlDescriptor& descriptor);
    // Leaves the open list, giving back the list's internal reference.
    void LeaveOpenList();

    WideString mPath;
    ControlRCPtr mRunning;
    RCPtr<LControlDescriptor> mEdited;
    RCPtr<LControlDescriptor> mBaseline;
    std::vector<WideString> mAncestorNames;
    std::vector<WideString> mChildNames;
    bool mLoading = false;
    // Set while this dialog's pages go into the model; a reload asked for meanwhile follows it.
    bool mApplying = false;
    bool mReloadPending = false;
    // A rename since the baseline, which the copies cannot show: they hold the renamed objects.
    bool mComponentRenamed = false;

    RCPtr<LTextBox> mClassName;
    RCPtr<LButton> mClipToParent;
    RCPtr<LButton> mIsVisible;
    RCPtr<LButton> mIsEnabled;
    RCPtr<LButton> mIsScaled;

    // The class, layout and font pages and the menu bar (ControlEditDlgPages.cpp).
public:
    // Menu commands come from the dialog's window, which the dialog knows once it joined one.
    HRESULT RegisterIdleNotification() override;
    // The menu bar asks the dialog which items are enabled.
    LONG QueryMenuItemEnabled(const RCPtr<LMenuDescriptor>& menu, ULONG index, const WideString& command,
                              bool& enabled) override;
    // The second item of the bar's second menu lists the edited control's sub-controls; a bar
    // without that item gets no such list.
    void RebuildGoToChildMenu();
    // The parent's dialog or the application editor can be reached from here.
    bool HasParentRoute() const;

private:
    void InitializePages();
    HRESULT RegisterMenuNotifications();
    LONG UpdateMenuItemState(const WideString& command, bool& enabled) const;
    NHRESULT OnMenuGoTo(const NotificationDistributorRCPtr& distributor,
                        const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuFileExport(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    // The names a position or size may refer to: the other children of the owner's class skin.
    std::vector<WideString> SiblingNames() const;
    // The names of the descriptor's children, in order, empty entries left out.
    static std::vector<WideString> ChildNamesOf(const LControlDescriptor& descriptor);
    // The class the descriptor makes its control of.
    static WideString ClassOf(const LControlDescriptor& descriptor);
    // The skin names of the edited control's class, less those only the editor's own skin has.
    std::vector<WideString> ApplicationSkinNamesOfClass() const;
    void LoadLayoutPage();
    void LoadFontPage();
    void LoadClassPage();
    void ReadLayoutPage(LLayoutDescriptor& layout) const;
    void ApplyFontPage();
    void ApplyClassPage();

    RCPtr<LMainMenu> mMainMenu;
    RCPtr<LSizeOrPositionPanel> mXMinimum;
    RCPtr<LSizeOrPositionPanel> mXMaximum;
    RCPtr<LSizeOrPositionPanel> mXSize;
    RCPtr<LSizeOrPositionPanel> mXPosition;
    RCPtr<LSizeOrPositionPanel> mYMinimum;
    RCPtr<LSizeOrPositionPanel> mYMaximum;
    RCPtr<LSizeOrPositionPanel> mYSize;
    RCPtr<LSizeOrPositionPanel> mYPosition;
    RCPtr<LFontSelectionPanel> mFont;
    RCPtr<LControlEditStringPropertyPanel> mCreateParamsPanel;
    RCPtr<LControlEditStringPropertyPanel> mStringsPanel;
    RCPtr<LControlEditStringPropertyPanel> mChildrenPanel;
    // What the class page edits; written into the edited copy when the pages are applied.
    RCPtr<LStringTable> mStringTable;
    RCPtr<LCreateParamTable> mCreateParams;
    // ---- look-list page: skin of the class, its looks and the renames (ControlEditDlgLooks.cpp)
public:
    // The class's skins, the active suffixes, the look count and the looks; the selected look
    // stays selected where the list still has it, else the first, and is loaded again.
    void FillLookListPage();
    // Asks for a new class name and renames the class everywhere, then writes the skin files.
    void AskRenameClass();
    const ControlRCPtr& GetLookListPage() const { return mLookListPage; }

private:
    void FindLookListChildren();
    // Gives back the look-name box's hold on the dialog.
    void UnlinkLookNameMenu();
    NHRESULT OnControlEvent(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
    NHRESULT OnLookNameChange(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    NHRESULT OnLookTabSelected(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
    NHRESULT OnCopyTextDescriptorReq(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification);
    NHRESULT OnRenameLook(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
    void OnSkinChosen(const WideString& skinName);
    void OnLookSelected();
    void AskRenameSkin();
    void RunLookListDialog();
    // The look into the base-look page, the overrides page or both, its text inheriting the font
    // the control has now.
    void LoadLookPanels(const RCPtr<LLookDescriptor>& look, bool base = true, bool overrides = true);
    // The look's name in the look-name box, chosen when listed.
    void ShowLookName(const WideString& name);
    void FillSelectedLookEntries();
    // The apply step of the look pages: the selected entry becomes what the two panels show. True
    // when the entry got another description by it.
    bool StoreSelectedLook();
    // The entry the look pages show; null without one.
    RCPtr<LLookDescriptor> GetSelectedLook() const;
    LookList* GetEditedLookList() const;

    ControlRCPtr mLookListPage;
    RCPtr<LComboBox> mSkinBox;
    RCPtr<LComboBox> mActiveSuffixes;
    RCPtr<LButton> mIsExternalFile;
    RCPtr<LButton> mRenameSkin;
    RCPtr<LTabControl> mLookTabs;
    RCPtr<LLookEditPanel> mOriginalLook;
    RCPtr<LLookEditPanel> mOverrideLook;
    ControlRCPtr mLookSelection;
    RCPtr<LLabel> mNumLooks;
    RCPtr<LComboBox> mSelectedLook;
    RCPtr<LComboBox> mLookName;
    RCPtr<LButton> mEditLookList;
    RCPtr<LButton> mRenameClass;
    bool mLookNameMenuLinked = false;
    // The font the look pages' text inherits, as they were last loaded with it.
    RCPtr<LFontDescriptor> mLookFont;
    // Class skins made under a new name: held so that they stay registered, listed and chosen
    // while the dialog lives, whatever else lets go of them.
    std::vector<RCPtr<LSkinDescriptor>> mMadeSkins;
};

inline constexpr const WCHAR* ControlEditDialogClassName = u"Framework.Skinning.ControlEditorDialog";
inline constexpr const WCHAR* ControlEditDialogControlName = u"dialogControlEditor";
} // namespace QV
