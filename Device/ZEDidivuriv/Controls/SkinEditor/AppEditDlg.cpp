/*
 * Runs the dialog that edits an application descriptor: its name, skins, fonts, string tables and
 * child controls. Load takes a working copy and keeps a second copy as the baseline; edits go into
 * the working copy, which is handed to the control factory, and the skin in use is reloaded when
 * it is the one shown. Unsaved changes are found by comparing the working copy with the baseline,
 * helped by a flag for edits made outside the panels. WriteSkinFiles saves the descriptor the
 * factory holds, so an edit must reach the factory before a save, and then takes a new baseline. A
 * single slot holds the open dialog, through which the seam and the hooks defined here find it,
 * and closing the dialog empties that slot.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"

#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBase.h"
#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinStorage.h"
#include "Device/ZEDidivuriv/ControlBase/MenuDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditLookListDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorWindows.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SourceGenerator.h"
#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Device/ZEDidivuriv/System/FileDialog.h"
#include "Device/ZEDidivuriv/System/UserInterfaceHelpers.h"
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowObjects.h"

#include <exception>

namespace QV
{
using EditorWindows::Application;
using EditorWindows::Factory;
using EditorWindows::RootWindowOf;
using EditorWindows::ShowAndRaise;

namespace
{
constexpr const WCHAR* AppLoadingText = u"Loading App Edit Dialog...";
constexpr const WCHAR* WritingText = u"Writing Skin Files...";
constexpr const WCHAR* TitleStart = u"Edit Application: ";
constexpr const WCHAR* UnsavedMark = u"(*)";
constexpr const WCHAR* SaveQuestion =
    u"The Appplication Descriptor has unsaved changes. Would you like to save ?";
constexpr const WCHAR* AppSaveCaption = u"Save Changes";
constexpr const WCHAR* MessageCaption = u"Edit Application";
constexpr const WCHAR* WriteFailedText =
    u"The skin files could not be written: the application has no skin source folder, or it cannot be "
    u"written to. Nothing was saved.";
constexpr const WCHAR* NoFolderText =
    u"The skin files were not written: no folder was chosen to write them in.";
// The name of the folder goes between these two texts; EditsKeptText follows them unless the
// system is ending the program.
constexpr const WCHAR* KeptFolderStart = u"The skin files were not written: ";
constexpr const WCHAR* KeptFolderEnd = u" holds skin files saved before, which were not to be replaced.";
constexpr const WCHAR* EditsKeptText = u" The edits are kept.";
constexpr const WCHAR* EndedUnsavedText =
    u"The program is being ended and the skin files could not be written: the edits are lost.";
// The answers to a box of this style are compared with IDYES and IDNO. Whatever else comes back
// counts as cancel, and so does having no application shell to show the box.
constexpr UINT AppYesNoCancelStyle = 3;
// Used three ways that must agree: as the sign that a folder holds a saved skin, as the name the
// file dialog proposes, and as the name the descriptor is saved under in a chosen folder.
constexpr const WCHAR* DescriptorFileName = u"Application.dsc";
// The user setting that remembers the chosen folder: FindSkinSourceRoot reads it, and
// WriteSkinFiles stores it after a successful save.
constexpr const WCHAR* SkinSourceFolderKey = SkinSourceFolderSetting;
constexpr const WCHAR* SkinSourceTitle = u"Save the Skin Files in";
constexpr const WCHAR* SkinSourceFilter = u"Application Descriptor (*.dsc)|*.dsc|All Files (*.*)|*.*";
constexpr const WCHAR* SkinSourceExtension = u".dsc";
constexpr const WCHAR* ReplaceQuestionStart = u"The folder ";
constexpr const WCHAR* ReplaceQuestionEnd =
    u" holds skin files saved before, which the panel did not start with. Replace them with the skin you are "
    u"editing?\n\nNo chooses another folder.";
constexpr const WCHAR* ReplaceCaption = u"Replace Skin Files";
// Cancel is what the box proposes: one that no one answers, as while the system ends the program,
// must not write over work this run never read.
constexpr UINT ReplaceStyle = AppYesNoCancelStyle | MB_ICONWARNING | MB_DEFBUTTON3;

// Whether a save there would write over skin files saved before: the descriptor, or what goes with
// it (images edited by hand outlive a descriptor removed).
bool HoldsSavedSkin(const WideString& folder)
{
    const auto in = [&folder](const WCHAR* name) { return folder + WideString(u"\\") + WideString(name); };
    return FileExists(in(DescriptorFileName)) || DirectoryExists(in(SkinVocabulary::AppSkinsFolder)) ||
           DirectoryExists(in(SkinVocabulary::ImagesFolder)) ||
           DirectoryExists(in(SkinVocabulary::SharedComponentsFolder));
}

// The index counts in the skins the program runs with. The working copy may hold fewer by now, so
// callers check the index against its list before they use it.
LONG CurrentSkinIndex()
{
    return GetRunningSkinIndex();
}

// The item the user chose in the menu that sent the command is one of that command; an index
// outside the menu, or an item that sends another, is not.
bool ChoseItemOf(const LNotification& notification, const WideString& command)
{
    const auto* chosen = dynamic_cast<const LMenuActivationParam*>(notification.GetParameter().Get());
    const auto* menu = chosen != nullptr ? dynamic_cast<const LMenuDescriptor*>(chosen->mTarget.Get()) : nullptr;
    // The sign is checked before the cast: a negative index made unsigned would become a very
    // large one.
    if (menu == nullptr || chosen->mIndex < 0)
        return false;
    const RCPtr<LMenuItemDescriptor> item = menu->GetItem(static_cast<ULONG>(chosen->mIndex));
    return item && item->notification == command;
}

// The open editor. Its entry counts as an internal reference of the dialog, so that the slot
// alone keeps none alive.
AppEditDlgRCPtr& OpenSlot()
{
    // Built at the first call, so it does not depend on the order in which globals are set up.
    // Empty while no editor is open.
    static AppEditDlgRCPtr slot;
    return slot;
}

// The skins panel's host: the running application, with the working copy handed to the factory
// before a skin of it is loaded. The link to the dialog is cut when the dialog goes.
class EditorSkinHost : public IAppSkinHost
{
public:
    // The dialog holds this host by a counted reference, so the way back is a plain pointer: a
    // counted one would make a cycle that keeps both alive. LeaveOpenSlot calls Cut before the
    // dialog goes.
    explicit EditorSkinHost(LAppEditDlg* dialog) : mDialog(dialog), mApplication(CreateApplicationSkinHost()) {}

    LONG GetCurrentSkinIndex() override { return mApplication->GetCurrentSkinIndex(); }
    HRESULT LoadSkin(LONG index) override
    {
        // The factory gets the working copy before the load, so that the index is looked up in the
        // edited list. After Cut the load goes on with the descriptor the factory already has.
        if (mDialog != nullptr && mDialog->GetWorkingCopy())
            if (LControlFactory* factory = Factory())
                factory->SetApplicationDescriptor(mDialog->GetWorkingCopy());
        HRESULT result = E_FAIL;
        KeepStoredSkinIndexUnlessSaved([&] { result = mApplication->LoadSkin(index); });
        return result;
    }
    void MoveCurrentSkin(LONG index) override
    {
        KeepStoredSkinIndexUnlessSaved([&] { mApplication->MoveCurrentSkin(index); });
    }
    // From here on a load leaves the factory's descriptor alone, and a switch no longer puts the
    // stored index back.
    void Cut() { mDialog = nullptr; }

private:
    // The stored index names a skin of the saved list: while the working list differs from it,
    // a switch keeps the stored index, and the save stores the index in use.
    template <class Switch> void KeepStoredSkinIndexUnlessSaved(Switch&& change)
    {
        // The stored index has to be read before the switch, which may overwrite it. Say the saved
        // list is A, B, C with 2 stored, and A has been removed: C is now at 1 in the working
        // list, but 1 names B in the saved one. If the switch stores 1, the 2 is put back
        // afterwards. When no index can be read there is nothing to restore, and the switch has
        // its way.
        LONG stored = GetRunningSkinIndex();
        const bool keep = mDialog != nullptr && !mDialog->IsSkinListSaved() && ReadStoredSkinIndex(stored);
        change();
        if (keep)
            StoreSkinIndex(stored);
    }

public:

protected:
    ~EditorSkinHost() override = default;

private:
    LAppEditDlg* mDialog;
    RCPtr<IAppSkinHost> mApplication;
};

// What the control edit dialogs ask of the open editor. It lives while the application runs, and
// so also keeps the folder this run has written the skin files to.
class EditorSeam : public IAppEditorSeam
{
public:
    // Set after a successful write and compared in FindSkinSourceRoot: a folder equal to it is
    // written again without the question about replacing saved files.
    WideString writtenFolder;

    RCPtr<LAppSkin> GetSkinEditorAppSkin() override { return FindModelSkinEditorAppSkin(); }
    HRESULT SaveSkinEdits() override
    {
        // S_FALSE says that no editor was open to write. It passes SUCCEEDED, so a caller that
        // needs to know whether files were written must compare the value itself.
        const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
        return editor ? editor->WriteSkinFiles() : S_FALSE;
    }
    HRESULT OpenAppEditDlg() override { return OpenAppEditDialog() ? S_OK : E_FAIL; }

protected:
    ~EditorSeam() override = default;
};

RCPtr<EditorSeam>& InstalledEditorSeam()
{
    // Held by its concrete type, not as the interface, because the dialog reads and sets
    // writtenFolder through it.
    static RCPtr<EditorSeam> seam;
    return seam;
}

// The editor's answers for the application.
class EditorHooks : public ISkinEditorHooks
{
public:
    void OpenAppEditor() override { OpenAppEditDialog(); }
    bool IsSkinEditorWindow(const LRootWindow& window) const override
    {
        // A window is known by the type of its root control. With no root control every cast gives
        // null and the answer is false.
        LControl* top = window.GetRootControl().Get();
        return dynamic_cast<LAppEditDlg*>(top) != nullptr || dynamic_cast<LControlEditDlg*>(top) != nullptr ||
               dynamic_cast<LAddEditAppSkinDlg*>(top) != nullptr ||
               dynamic_cast<LAddEditStringTableEntryDlg*>(top) != nullptr ||
               dynamic_cast<LAddEditCreateParamEntryDlg*>(top) != nullptr ||
               dynamic_cast<LAddEditControlDlg*>(top) != nullptr || dynamic_cast<LEditLookListDlg*>(top) != nullptr ||
               dynamic_cast<LRenameSkinDlg*>(top) != nullptr;
    }
    bool FindAppEditorAnswer(const LRootWindow& window, bool& mayClose) override
    {
        // The return value says whether the window is the editor's, and mayClose carries the
        // editor's answer. For another window mayClose is left untouched. The counted pointer
        // keeps the dialog alive while it closes.
        const AppEditDlgRCPtr editor(dynamic_cast<LAppEditDlg*>(window.GetRootControl().Get()));
        if (!editor)
            return false;
        mayClose = editor->RequestClose();
        return true;
    }

protected:
    ~EditorHooks() override = default;
};
} // namespace

AppEditDlgRCPtr GetOpenAppEditDialog()
{
    return OpenSlot();
}

// At most one editor is open: a second call raises the first and returns it. A new dialog enters
// the slot before Load runs, so whatever Load sets off already finds it through
// GetOpenAppEditDialog.
AppEditDlgRCPtr OpenAppEditDialog()
{
    LBusyCursor busy{WideString(AppLoadingText)};
    if (const AppEditDlgRCPtr open = OpenSlot())
    {
        ShowAndRaise(*open);
        return open;
    }
    // Without the editor's skin or its layout nothing opens, and nothing is raised into the
    // notification that asked.
    const AppEditDlgRCPtr dialog = EditorWindows::CreateEditorWindow<LAppEditDlg>(AppEditDialogControlName);
    if (!dialog)
        return nullptr;
    ShowAndRaise(*dialog);
    OpenSlot() = dialog;
    // Matched by the DecrementInternalRefCount in LeaveOpenSlot. The two must stay paired, or the
    // slot's reference would be counted wrongly.
    dialog->IncrementInternalRefCount();
    // A seam already there is kept, since a new one would forget the folder this run has written
    // to.
    if (!InstalledEditorSeam())
        InstalledEditorSeam() = RCPtr<EditorSeam>(new EditorSeam());
    SetAppEditorSeam(RCPtr<IAppEditorSeam>(InstalledEditorSeam().Get()));
    // The dialog edits a copy: the factory keeps its own descriptor until an edit or a skin load
    // hands it the working one.
    dialog->Load(CopyApplicationDescriptor(Factory()->GetApplicationDescriptor()));
    return dialog;
}

void InstallAppEditor(bool install)
{
    // Uninstalling passes null to both the hooks and the seam, and with the seam the written
    // folder is forgotten. An editor that is open is not closed by this.
    SetSkinEditorHooks(install ? RCPtr<ISkinEditorHooks>(new EditorHooks()) : nullptr);
    // The control edit dialogs reach the editor through the seam even while none is open: a save
    // asked for then opens one to write.
    InstalledEditorSeam() = install ? RCPtr<EditorSeam>(new EditorSeam()) : nullptr;
    SetAppEditorSeam(RCPtr<IAppEditorSeam>(InstalledEditorSeam().Get()));
}

// The dialog.

QV_IMPLEMENT_CONTROL_HANDLER(LAppEditDlg, LDialog)

LAppEditDlg::LAppEditDlg(const ControlRCPtr& parent, const WideString& name) : LDialog(parent, name)
{
}

LAppEditDlg::~LAppEditDlg()
{
    // The handler was built with a plain pointer to this dialog, so it is released in the body,
    // while the members and the base are still whole.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LAppEditDlg::Initialize()
{
    const HRESULT result = LDialog::Initialize();
    if (FAILED(result))
        return result;
    try
    {
        // The handler comes first because the registrations below go through it. A part that the
        // layout lacks stays null and its registration is skipped, so the rest of the editor still
        // works.
        mNotificationHandlerRCPtr =
            RCPtr<LNotificationHandler<LAppEditDlg>>(new LNotificationHandler<LAppEditDlg>(this));
        mMainMenu = GetPart<LMainMenu>(u"mainMenu");
        if (mMainMenu)
            mMainMenu->SetMenuItemUpdater(GetMenuItemUpdater());
        if (const ControlRCPtr holder = GetChild(u"panelSkinAndFont"))
        {
            mFontPanel = holder->GetPart<LFontSelectionPanel>(u"panelFont");
            mSkinsPanel = holder->GetPart<LAppSkinsPanel>(u"panelSkins");
        }
        mStringTablePanel = GetPart<LControlEditStringPropertyPanel>(u"panelStringTable");
        mChildrenPanel = GetPart<LAppChildrenPanel>(u"panelAppChildren");
        if (const RCPtr<LPanel> namePanel = GetPart<LPanel>(u"panelAppName"))
            mNameBox = namePanel->GetPart<LTextBox>(u"textBox");

        LNotificationHandler<LAppEditDlg>& handler = *mNotificationHandlerRCPtr;
        const auto from = [](LControl* control) { return NotificationDistributorRCPtr(control); };
        if (mNameBox)
            handler.RegisterForNotification(&LAppEditDlg::OnAppNameValidating, from(mNameBox.Get()),
                                            NID_TEXTBOX_VALIDATING);
        if (mSkinsPanel)
        {
            // The dialog keeps its own reference to the host: ApplyEdit loads skins through it,
            // and LeaveOpenSlot must reach it to cut the link back.
            mSkinHost = RCPtr<IAppSkinHost>(new EditorSkinHost(this));
            mSkinsPanel->SetSkinHost(mSkinHost);
            handler.RegisterForNotification(&LAppEditDlg::OnEditValueChange, from(mSkinsPanel.Get()),
                                            NID_VALUE_CHANGE);
            handler.RegisterForNotification(&LAppEditDlg::OnSkinSelectionChange, from(mSkinsPanel.Get()),
                                            NID_SELECTION_CHANGE);
        }
        // The font has a handler of its own because its value must first be copied from the panel
        // into the skin. The handler shared by the other panels copies nothing and just applies
        // the working copy.
        if (mFontPanel)
            handler.RegisterForNotification(&LAppEditDlg::OnFontValueChange, from(mFontPanel.Get()),
                                            NID_VALUE_CHANGE);
        if (mChildrenPanel)
            handler.RegisterForNotification(&LAppEditDlg::OnEditValueChange, from(mChildrenPanel.Get()),
                                            NID_VALUE_CHANGE);
        if (mStringTablePanel)
            handler.RegisterForNotification(&LAppEditDlg::OnEditValueChange, from(mStringTablePanel.Get()),
                                            NID_VALUE_CHANGE);
        // The dialog listens to its own closing notice, in which OnAppEditDlgClosing can refuse
        // the close.
        handler.RegisterForNotification(&LAppEditDlg::OnAppEditDlgClosing, from(this), NID_DIALOG_CLOSING);
        if (const NotificationCenterRCPtr center = LNotificationCenterManager::GetDefaultCenter())
            handler.RegisterForNotification(&LAppEditDlg::OnDescriptorsUpdated,
                                            NotificationDistributorRCPtr(center.Get()),
                                            NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED);
    }
    catch (const std::exception&)
    {
        return E_FAIL;
    }
    return result;
}

HRESULT LAppEditDlg::RegisterIdleNotification()
{
    // Menu commands are heard from the root window. If there is none yet the flag stays false and
    // a later call registers them; once done, the flag keeps a repeated call from registering
    // twice, which would run each command twice.
    auto* window = dynamic_cast<LNotificationDistributor*>(GetRootWindowRef().Get());
    if (window != nullptr && mNotificationHandlerRCPtr && !mMenusRegistered)
    {
        const NotificationDistributorRCPtr distributor(window);
        for (const WCHAR* command : {NID_MENU_GOTO_STRING_TABLE_EDITOR, NID_MENU_IMPORT_STRING_TABLES,
                                     NID_MENU_GOTO_CHILD, NID_MENU_FILE_EXPORT})
            mNotificationHandlerRCPtr->RegisterForNotification(&LAppEditDlg::OnMenuCommand, distributor, command);
        mMenusRegistered = true;
    }
    return LDialog::RegisterIdleNotification();
}

LONG LAppEditDlg::QueryMenuItemEnabled(const RCPtr<LMenuDescriptor>&, ULONG, const WideString& command,
                                       bool& enabled)
{
    // Commands not named here leave the enabled value as the caller set it. The go-to-child
    // command needs at least one child in the shown skin.
    if (command == WideString(NID_MENU_GOTO_STRING_TABLE_EDITOR))
        enabled = true;
    else if (command == WideString(NID_MENU_GOTO_CHILD))
        enabled = !mChildNames.empty();
    return S_OK;
}

void LAppEditDlg::Load(const RCPtr<LApplicationDescriptor>& working)
{
    // Without a working copy the dialog stays empty and takes no baseline, and the handlers that
    // need the copy return early.
    mWorking = working;
    if (!mWorking)
        return;
    if (mNameBox)
    {
        // Setting the text can set off the validation handler. The flag makes that handler return
        // at once, so filling the box is not taken for an edit.
        const FlagScope updating(mUpdating);
        mNameBox->SetText(mWorking->GetName());
    }
    if (mSkinsPanel)
        mSkinsPanel->SetApplicationDescriptor(mWorking);
    const LONG current = CurrentSkinIndex();
    const auto& skins = mWorking->GetSkins();
    // The skin in use is shown first, if the copy has one at that index. A negative index is ruled
    // out before the cast to unsigned.
    if (current >= 0 && static_cast<ULONG>(current) < skins.GetCount())
    {
        SelectSkin(skins.GetData()[current]);
        mShownSkinIsCurrent = true;
    }
    // Taken last, so that whatever the panels change in the copy while they are filled counts as
    // saved and the dialog opens without the unsaved mark.
    TakeBaseline();
}

void LAppEditDlg::SelectSkin(const RCPtr<LAppSkin>& skin)
{
    if (!skin)
        return;
    // Filling the panels can raise their change notifications. While the flag is set the handlers
    // drop them; otherwise choosing a skin would count as an edit and reload it.
    const FlagScope updating(mUpdating);
    if (skin->font && mFontPanel)
    {
        // The font panel also gets the application's font, apart from the skin's. It starts as the
        // default descriptor and takes the shell's family, size and style when there is a shell.
        const RCPtr<LFontDescriptor> applicationFont = LFontDescriptor::CreateDefault();
        if (IApplicationShell* shell = GetApplicationShell())
        {
            float size = 0;
            LONG style = 0;
            shell->GetDefaultFont(applicationFont->family, size, style);
            applicationFont->size = size;
            applicationFont->style = style;
        }
        mFontPanel->SetFontDescriptor(skin->font, applicationFont, nullptr, false);
    }
    if (mChildrenPanel)
        mChildrenPanel->SetAppSkin(skin);
    if (mStringTablePanel && mWorking)
        mStringTablePanel->SetAppSkin(mWorking, skin->GetName());
    RebuildGoToChildMenu(*skin);
}

void LAppEditDlg::RebuildGoToChildMenu(const LAppSkin& skin)
{
    mMainMenu = GetPart<LMainMenu>(u"mainMenu");
    const auto& children = skin.GetChildren();
    // The names run parallel to the children, and a missing child keeps an empty name so that the
    // positions still match. With children A, none, C the list is A, empty, C, and menu index 2
    // still means C.
    mChildNames.assign(children.GetCount(), WideString());
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (const RCPtr<LControlDescriptor>& child = children.GetData()[i])
            mChildNames[i] = child->GetControlName();
    // A menu bar without a second menu, or whose second menu lacks its second item, has no place
    // for the go-to-child items: the rest of the editor works without them.
    if (mMainMenu)
        LControlEditDlg::RefillGoToChildMenu(*mMainMenu,
                                             [this](LMenuItemDescriptor& subMenu)
                                             {
                                                 subMenu.notification = WideString();
                                                 // Each name goes in at the end, so the items keep
                                                 // the order of mChildNames. OnMenuCommand relies on
                                                 // that order when it turns the chosen index back
                                                 // into a name.
                                                 for (const WideString& name : mChildNames)
                                                     subMenu.InsertNewItem(subMenu.GetItemCount(), name,
                                                                           WideString(NID_MENU_GOTO_CHILD), true,
                                                                           false);
                                             });
}

bool LAppEditDlg::HasUnsavedChanges() const
{
    // MarkEdited sets this flag for edits made outside the panels, and a successful save clears
    // it. Without the flag the comparison decides, so an edit that is taken back by hand leaves
    // nothing unsaved.
    if (mUnsavedChanges)
        return true;
    return mWorking && !mWorking->IsSameAs(mBaseline.Get());
}

bool LAppEditDlg::IsSkinListSaved() const
{
    // Before there is a baseline the list counts as saved, so a skin switch treats the stored
    // index in the normal way.
    if (!mWorking || !mBaseline)
        return true;
    const auto& skins = mWorking->GetSkins();
    const auto& saved = mBaseline->GetSkins();
    // Number, order and full names are compared, as that is what gives an index its meaning. A
    // changed font leaves the list saved, while A, B turned into B, A does not.
    if (skins.GetCount() != saved.GetCount())
        return false;
    for (ULONG i = 0; i < skins.GetCount(); ++i)
    {
        const RCPtr<LAppSkin>& skin = skins.GetData()[i];
        const RCPtr<LAppSkin>& other = saved.GetData()[i];
        // If either entry is missing the pointers are compared: two missing entries match, and one
        // missing entry makes the lists differ. Names are read when both are there.
        if (!skin || !other ? skin.Get() != other.Get()
                            : !(skin->GetName().GetFullName() == other->GetName().GetFullName()))
            return false;
    }
    return true;
}

void LAppEditDlg::UpdateTitle()
{
    WideString title(TitleStart);
    if (mWorking)
        title += mWorking->GetName();
    if (HasUnsavedChanges())
        title += WideString(UnsavedMark);
    // The title goes to the root control as well as to the window, so that both show the same name
    // and mark.
    if (const ControlRCPtr top = GetRootControl())
        top->SetText(title);
    if (const RCPtr<IRootWindow> window = GetRootWindowRef())
        window->SetTitle(title);
}

void LAppEditDlg::TakeBaseline()
{
    // The baseline has to be a copy: sharing the working descriptor would make each comparison
    // find them equal. mUnsavedChanges is not cleared here, so a caller that has saved must clear
    // it first or the title keeps its mark.
    mBaseline = CopyApplicationDescriptor(mWorking);
    UpdateTitle();
}

void LAppEditDlg::ApplyEdit()
{
    // The factory must have the edited descriptor before the skin is loaded again, or the reload
    // would show the old one. A skin that is not in use is not reloaded: its edits wait in the
    // descriptor.
    if (LControlFactory* factory = Factory(); factory != nullptr && mWorking)
        factory->SetApplicationDescriptor(mWorking);
    if (mShownSkinIsCurrent && mSkinsPanel && mSkinHost)
        mSkinHost->LoadSkin(mSkinsPanel->GetSelectedSkinIndex());
    UpdateTitle();
}

void LAppEditDlg::UpdateShownSkinIsCurrent()
{
    // Starts as false, so a missing panel, an index out of range or an empty entry all mean that
    // the shown skin is not the one in use. With A and B in the list and index 1 running,
    // selecting B gives true and selecting A gives false.
    mShownSkinIsCurrent = false;
    if (!mWorking || !mSkinsPanel)
        return;
    const LONG current = CurrentSkinIndex();
    const auto& skins = mWorking->GetSkins();
    if (current >= 0 && static_cast<ULONG>(current) < skins.GetCount() && skins.GetData()[current])
        mShownSkinIsCurrent = skins.GetData()[current]->GetName().Matches(mSkinsPanel->GetSelectedSkinName());
}

NHRESULT LAppEditDlg::OnAppNameValidating(const NotificationDistributorRCPtr&,
                                          const ConstNotificationRCPtr& notification)
{
    if (!mWorking || mUpdating)
        return NH_HANDLED;
    auto* params = dynamic_cast<LTextValidationParams*>(notification->GetParameter().Get());
    if (params == nullptr)
        return NH_HANDLED;
    // mProposedText is read and written: what is left in it is what the box goes on with. A new
    // name goes to the factory without a reload of the skin, unlike the edits that pass through
    // ApplyEdit.
    if (!params->mProposedText.IsEmpty())
    {
        mWorking->SetName(params->mProposedText);
        if (LControlFactory* factory = Factory())
            factory->SetApplicationDescriptor(mWorking);
    }
    else
    {
        // An application needs a name: the box shows the last one again.
        params->mProposedText = params->mLastValidText;
    }
    UpdateTitle();
    return NH_HANDLED;
}

NHRESULT LAppEditDlg::OnEditValueChange(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr&)
{
    if (mUpdating)
        return NH_HANDLED;
    // ApplyEdit runs with the flag as it was before this notification, and the flag is worked out
    // again at the end, since the edit may have changed the list or the selection.
    ApplyEdit();
    // The menu lists the controls the skin has now; a skin just loaded is now the one in use.
    if (mChildrenPanel && distributor.Get() == static_cast<LNotificationDistributor*>(mChildrenPanel.Get()) &&
        mChildrenPanel->GetAppSkin())
        RebuildGoToChildMenu(*mChildrenPanel->GetAppSkin());
    UpdateShownSkinIsCurrent();
    return NH_HANDLED;
}

NHRESULT LAppEditDlg::OnDescriptorsUpdated(const NotificationDistributorRCPtr&,
                                           const ConstNotificationRCPtr& notification)
{
    // A control edit dialog changed descriptors the shown skin holds too (a class renamed): the
    // rows show them as they are now.
    if (notification->GetParameter().Get() == static_cast<const LRefCountedObject*>(this) || mClosed)
        return NH_HANDLED;
    // Giving the panel the skin it already has makes it read the descriptors again. The flag keeps
    // this refresh from being applied as an edit.
    if (mChildrenPanel && mChildrenPanel->GetAppSkin())
    {
        const FlagScope updating(mUpdating);
        mChildrenPanel->SetAppSkin(mChildrenPanel->GetAppSkin());
    }
    UpdateTitle();
    return NH_HANDLED;
}

NHRESULT LAppEditDlg::OnSkinSelectionChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (!mWorking || !mSkinsPanel)
        return NH_HANDLED;
    // SelectSkin returns at once when the name is not found. The flag is then worked out by name,
    // so that later edits reload the skin only if it is the one in use.
    SelectSkin(mWorking->FindAppSkin(mSkinsPanel->GetSelectedSkinName()));
    UpdateShownSkinIsCurrent();
    return NH_HANDLED;
}

NHRESULT LAppEditDlg::OnFontValueChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (mUpdating || !mFontPanel)
        return NH_HANDLED;
    RCPtr<LFontDescriptor> font;
    bool fromParent = false;
    mFontPanel->GetFontDescriptor(font, fromParent);
    // The skin gets a clone, so it does not share a descriptor with the panel. With no font from
    // the panel it gets the default one, and is not left without a font.
    if (const RCPtr<LAppSkin> skin = mSkinsPanel ? mSkinsPanel->GetSelectedSkin() : nullptr)
        skin->font = font ? font->Clone() : LFontDescriptor::CreateDefault();
    ApplyEdit();
    return NH_HANDLED;
}

NHRESULT LAppEditDlg::OnMenuCommand(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    // A command can lead to the dialog being closed; this reference keeps it alive until the
    // handler returns.
    const AppEditDlgRCPtr hold(this);
    const WideString id = GetIDText(notification->GetID());
    if (id == WideString(NID_MENU_GOTO_STRING_TABLE_EDITOR))
    {
        if (ChoseItemOf(*notification, id))
            SkinUtils::EditAndExportStringTables(*this);
    }
    else if (id == WideString(NID_MENU_IMPORT_STRING_TABLES))
    {
        if (ChoseItemOf(*notification, id))
            SkinUtils::ImportStringTables(*this);
    }
    else if (id == WideString(NID_MENU_FILE_EXPORT))
        WriteSkinFiles();
    else if (id == WideString(NID_MENU_GOTO_CHILD))
    {
        // The index is checked at both ends before it is used: the menu's index is signed, and it
        // may come from a menu that is longer than the present list of names.
        const auto* param = dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get());
        if (param != nullptr && param->mIndex >= 0 && static_cast<size_t>(param->mIndex) < mChildNames.size())
            OpenChildControlEditDlg(mChildNames[static_cast<size_t>(param->mIndex)], false);
    }
    return NH_HANDLED;
}

ControlEditDlgRCPtr LAppEditDlg::OpenChildControlEditDlg(const WideString& name, bool ownWindow)
{
    LFrameworkApp* application = Application();
    // A running control is edited directly, but only while the shown skin is the one in use:
    // otherwise a window of the same name belongs to another skin.
    if (mShownSkinIsCurrent && application != nullptr)
        for (ULONG i = 0; i < application->GetRootWindowCount(); ++i)
        {
            const auto* window = dynamic_cast<LRootWindow*>(application->GetRootWindow(i).Get());
            if (window != nullptr && window->GetRootControl() && window->GetRootControl()->GetName() == name)
                return OpenControlEditDlgForControl(window->GetRootControl());
        }
    const RCPtr<LAppSkin> skin = mSkinsPanel ? mSkinsPanel->GetSelectedSkin() : nullptr;
    if (!skin)
        return nullptr;
    // The path to the control starts with the full name of its skin. It is passed on only when the
    // descriptor is edited without a running control.
    const std::vector<WideString> ancestors{skin->GetName().GetFullName()};
    const LONG index = FindDescriptorIndexByName(*skin, name);
    if (index < 0)
        return nullptr;
    const RCPtr<LControlDescriptor> descriptor = skin->GetChildren().GetData()[index];
    // If the window or its root control cannot be made, the code falls through to editing the
    // descriptor alone. A null result means there is no selected skin or no child of that name,
    // which OpenAppChildEditDlg reports as E_FAIL.
    if (ownWindow && application != nullptr)
        if (const RCPtr<LRootWindow> window = application->CreateRootWindow(descriptor, true, true, true, false))
        {
            ShowAndRaise(window.Get());
            if (window->GetRootControl())
                return OpenControlEditDlgForControl(window->GetRootControl());
        }
    return OpenControlEditDlg(descriptor, ancestors);
}

HRESULT LAppEditDlg::OpenAppChildEditDlg(const WideString& controlName, bool running)
{
    return OpenChildControlEditDlg(controlName, running) ? S_OK : E_FAIL;
}

void LAppEditDlg::MarkEdited()
{
    // The flag holds until a save succeeds, even if the working copy compares equal to the
    // baseline. The factory gets the copy at once because a save writes what the factory holds.
    mUnsavedChanges = true;
    if (LControlFactory* factory = Factory(); factory != nullptr && mWorking)
        factory->SetApplicationDescriptor(mWorking);
    // The tables changed under every view of them: a view left as it was would offer its old
    // texts to an edit, which would write them back over the new ones.
    if (mStringTablePanel)
    {
        const FlagScope updating(mUpdating);
        mStringTablePanel->ShowEntriesAgain();
    }
    // The dialog sends itself as the parameter, by which its own OnDescriptorsUpdated knows the
    // notice and skips it; other listeners still act on it.
    LNotificationCenterManager::GetDefaultCenter()->Post(
        LNotification::Create(NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED, RCPtr<LRefCountedObject>(this)));
    UpdateTitle();
}

void LAppEditDlg::ShowMessage(const WideString& text)
{
    if (IApplicationShell* shell = GetApplicationShell())
        shell->MessageBox(text, WideString(MessageCaption), MB_OK | MB_ICONWARNING);
}

WideString LAppEditDlg::GetDocumentsFolder()
{
    auto* application = dynamic_cast<LApplicationBase*>(GetApplicationShell());
    return application != nullptr ? application->GetFolder(FolderDocuments) : WideString();
}

WideString LAppEditDlg::ChooseSkinSourceFolder()
{
    const RCPtr<LFileDialog> dialog(new LFileDialog(GetDocumentsFolder()));
    if (dialog->ShowSaveAs(WideString(SkinSourceFilter), WideString(SkinSourceExtension),
                           WideString(SkinSourceTitle), WideString(DescriptorFileName), -1) != S_OK)
        return WideString();
    // A save dialog is used to pick a folder, so the file name typed there is dropped. Choosing
    // D:\Skins\Other.dsc gives the folder D:\Skins, and the descriptor is still saved there as
    // Application.dsc.
    const WideString chosen = GetDirectoryPart(dialog->GetFileName());
    // A result equal to the whole name had no folder split off, so it counts as no choice, like a
    // cancelled dialog.
    if (chosen.IsEmpty() || chosen == dialog->GetFileName())
        return WideString();
    return chosen;
}

WideString LAppEditDlg::FindSkinSourceRoot(const LControlFactory& factory, WideString* kept)
{
    // An empty return has two meanings, told apart by this value: still empty, no folder was
    // chosen; filled, the user declined to replace what that folder holds. WriteSkinFiles picks
    // its message by it.
    if (kept != nullptr)
        *kept = WideString();
    // The tree the program started with: what is saved there is what was read from it.
    if (!factory.GetSkinSourceRoot().IsEmpty())
        return factory.GetSkinSourceRoot();
    // The program reads its skin from its resources: the user names the folder once.
    WideString folder;
    // A remembered folder that no longer exists is asked for again instead of being created anew.
    if (!ReadUserSettingText(SkinSourceFolderKey, folder) || folder.IsEmpty() || !DirectoryExists(folder))
        folder = ChooseSkinSourceFolder();
    const RCPtr<EditorSeam> seam = InstalledEditorSeam();
    // Every folder goes through the same test, the remembered one and each newly chosen one. The
    // loop ends with a folder accepted, a cancelled question or no folder chosen.
    while (!folder.IsEmpty())
    {
        if (!HoldsSavedSkin(folder) || (seam && seam->writtenFolder == folder))
            return folder;
        // A skin saved before that this run did not start with, such as one it could not read,
        // is never replaced unseen.
        IApplicationShell* shell = GetApplicationShell();
        // Without a shell no one can agree to the replacement, so the answer is taken as cancel
        // and the saved files stay.
        const INT answer = shell != nullptr ? shell->MessageBox(WideString(ReplaceQuestionStart) + folder +
                                                                    WideString(ReplaceQuestionEnd),
                                                                WideString(ReplaceCaption), ReplaceStyle)
                                            : IDCANCEL;
        if (answer == IDYES)
            return folder;
        if (answer != IDNO)
        {
            if (kept != nullptr)
                *kept = folder;
            return WideString();
        }
        folder = ChooseSkinSourceFolder();
    }
    return WideString();
}

HRESULT LAppEditDlg::WriteSkinFiles()
{
    // The message boxes and notifications below can lead to the dialog being closed, so it is held
    // until the write has finished.
    const AppEditDlgRCPtr hold(this);
    LBusyCursor busy{WideString(WritingText)};
    LFrameworkApp* application = Application();
    LControlFactory* factory = Factory();
    // What is written is the factory's descriptor, not mWorking directly. ApplyEdit, the name
    // handler and MarkEdited each hand the working copy over first, and a new way of editing must
    // do the same or its changes would be missing from the files.
    const RCPtr<LApplicationDescriptor> descriptor = factory != nullptr ? factory->GetApplicationDescriptor() : nullptr;
    WideString kept;
    const WideString root = factory != nullptr ? FindSkinSourceRoot(*factory, &kept) : WideString();
    if (factory != nullptr && root.IsEmpty())
    {
        // A save asked for by a close would otherwise only leave the window open, unexplained.
        // While the system ends the program the edits go with it, which the close then says.
        WideString text = kept.IsEmpty() ? WideString(NoFolderText)
                                         : WideString(KeptFolderStart) + kept + WideString(KeptFolderEnd);
        // The edits are said to be kept only while the program goes on; when the system is ending
        // it, that promise could not be held.
        if (GetSystemMetrics(SM_SHUTTINGDOWN) == 0)
            text = text + WideString(EditsKeptText);
        ShowMessage(text);
        return E_FAIL;
    }
    // Stays a failure when there is no factory, which then ends in the same message as a failed
    // write.
    HRESULT result = E_FAIL;
    // The tree the program started from is saved by the factory itself. A folder the user chose is
    // written by a storage backend made for it.
    if (factory != nullptr && root == factory->GetSkinSourceRoot())
        result = factory->SaveApplicationDescriptor(descriptor);
    else if (factory != nullptr)
        result = JsonSkinStorageBackend(root).Save(descriptor, WideString(DescriptorFileName));
    if (FAILED(result))
    {
        // Nothing was written: the edits stay marked unsaved here and in the control edit
        // dialogs, which hear of no export.
        ShowMessage(WideString(WriteFailedText));
        return result;
    }
    // Cleared before TakeBaseline at the end, because the title is worked out there and would
    // still show the unsaved mark.
    mUnsavedChanges = false;
    // The next start reads what was written, and a later save of this run goes there unasked.
    StoreUserSettingText(SkinSourceFolderKey, root);
    // The stored settings are of the folder just written now, whatever folder was refused at start.
    if (application != nullptr)
        application->HoldStoredSkin(false);
    if (const RCPtr<EditorSeam> seam = InstalledEditorSeam())
        seam->writtenFolder = root;
    // The class sources are generated under the same root, and only after the descriptor was
    // saved: a failed save has returned above and generates nothing.
    SkinUtils::GeneratorInputs inputs;
    inputs.registeredClasses = factory->GetControlClassNames();
    inputs.frameworkClassNames = application->GetFrameworkClassNames();
    inputs.application = descriptor;
    SkinUtils::SourceGenerator generator(SkinUtils::SkinSourceTree(root), inputs);
    generator.WriteControlClassList();
    generator.WriteControlClassRegistrations();
    generator.WriteControlClassSkeletons();
    // The stored index names a skin of the list now written.
    StoreSkinIndex(GetRunningSkinIndex());
    // Tells the listeners that the edits are on disk, so the control edit dialogs can drop their
    // unsaved marks. It is sent on success only.
    LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(NID_APP_EDITS_EXPORTED));
    TakeBaseline();
    return S_OK;
}

NHRESULT LAppEditDlg::OnAppEditDlgClosing(const NotificationDistributorRCPtr&,
                                          const ConstNotificationRCPtr& notification)
{
    auto* args = dynamic_cast<LCancelArgs*>(notification->GetParameter().Get());
    // Closed already, as the exit asks the editor and then its window: the answer was given.
    if (args == nullptr || mClosed)
        return NH_HANDLED;
    const AppEditDlgRCPtr hold(this);
    // The control edit dialogs are closed first. If one stays open the question about saving is
    // not asked, since the editor will not close anyway.
    bool closeOk = CloseAllControlEditDlgs();
    if (closeOk && HasUnsavedChanges())
    {
        IApplicationShell* shell = GetApplicationShell();
        const INT answer =
            shell != nullptr
                ? shell->MessageBox(WideString(SaveQuestion), WideString(AppSaveCaption), AppYesNoCancelStyle)
                : IDCANCEL;
        if (answer == IDYES)
        {
            // Closing over a failed save would lose the edits the user asked to keep; but when the
            // system ends the program there is no staying open to keep them in.
            closeOk = SUCCEEDED(WriteSkinFiles());
            if (!closeOk && GetSystemMetrics(SM_SHUTTINGDOWN) != 0)
            {
                ShowMessage(WideString(EndedUnsavedText));
                closeOk = true;
            }
        }
        else
            closeOk = answer == IDNO;
    }
    // The close is refused by setting cancel, which is not reset here, so a refusal by another
    // listener stands. Answering No gives closeOk true and lets the dialog go; Cancel gives false
    // and keeps it open.
    if (AreControlEditDlgsOpen() || !closeOk)
        args->cancel = true;
    return NH_HANDLED;
}

bool LAppEditDlg::RequestClose()
{
    const AppEditDlgRCPtr hold(this);
    // The window is looked up before Close, after which the dialog may no longer lead to it. Both
    // references last until the idle call is done.
    const RCPtr<LRootWindow> window(RootWindowOf(*this));
    if (!Close(0))
        return false;
    if (window)
        window->Idle(false);
    return true;
}

void LAppEditDlg::OnClosed()
{
    // Set before anything is torn down, so that a closing or descriptor notice that arrives
    // meanwhile finds the dialog closed and is ignored.
    mClosed = true;
    LeaveOpenSlot();
    LDialog::OnClosed();
}

void LAppEditDlg::LeaveOpenSlot()
{
    // Both OnClosed and ReleaseInternalReferences come here, so a second call must do nothing: the
    // host is null by then and the slot no longer holds this dialog.
    if (mSkinHost)
    {
        // The cast holds because Initialize sets mSkinHost to an EditorSkinHost and nothing else.
        // The link is cut before the panel lets go, so a host still referenced elsewhere is left
        // with no pointer to a dialog that is gone.
        static_cast<EditorSkinHost*>(mSkinHost.Get())->Cut();
        if (mSkinsPanel)
            mSkinsPanel->SetSkinHost(nullptr);
        mSkinHost = nullptr;
    }
    AppEditDlgRCPtr& slot = OpenSlot();
    // A dialog that was not put in the slot, or has already left it, must not empty it for another
    // or lower a count it did not raise.
    if (slot.Get() != this)
        return;
    DecrementInternalRefCount();
    // The slot's reference goes last: it may be the one that ends the dialog.
    const AppEditDlgRCPtr held = std::move(slot);
    slot = nullptr;
}

HRESULT LAppEditDlg::ReleaseInternalReferences()
{
    // Covers a dialog that is released without having been closed: the slot's reference would
    // otherwise stay behind.
    LeaveOpenSlot();
    return LDialog::ReleaseInternalReferences();
}
} // namespace QV
