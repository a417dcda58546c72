/*
 * Runs the dialog's look-list page, where a skin, one of its looks and that look's description are
 * chosen, copied or renamed. Apart from renames, an edit changes the edited descriptor or loads
 * the two look panels and then asks for a reskin; the apply step reads the panels back through
 * StoreSelectedLook into the selected list entry. The combo boxes trigger further loading through
 * their own notifications, so code that only refreshes what they show sets mLoading first.
 * Sub-dialogs run modally, and a reference keeps this dialog alive meanwhile.
 */
#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBase.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditLookListDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorWindows.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/LabelFormat.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenamePrompt.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinSourceTree.h"
#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Device/ZEDidivuriv/System/UserInterfaceHelpers.h"

namespace QV
{
namespace
{
constexpr const WCHAR* NoActiveSuffixesText = u"No Active Suffixes";
constexpr const WCHAR* LookIndexFormat = u"Look Index %02u:";
constexpr const WCHAR* LoadingLookText = u"Loading Look...";
constexpr const WCHAR* LoadingLookListText = u"Loading LookList Edit Dialog...";
constexpr const WCHAR* RenameLookEntry = u"Rename Look...";

// Gives null when the parent is null, has no such child, or has one of another class. Lookups can
// therefore be chained from a page that the skin does not have.
template <class T> RCPtr<T> ChildOf(const ControlRCPtr& parent, const WCHAR* name)
{
    return parent ? RCPtr<T>(dynamic_cast<T*>(parent->GetChild(name).Get())) : nullptr;
}

// All names, as a rename must not take one; else those the edited skins may choose.
std::vector<WideString> LookDescriptionNames(bool includeAnonymous)
{
    std::vector<WideString> names;
    GetLookNames(names, includeAnonymous);
    return includeAnonymous ? names : WithoutNamesOf(names, FindEditorOwnSkin().records.looks);
}

// A sub-dialog of the editor's skin, laid out under that name; null when the skin has none or
// gives it another class.
template <class T> RCPtr<T> MakeEditorDialog(const WCHAR* name)
{
    LControlFactory* factory = EditorWindows::Factory();
    const RCPtr<LAppSkin> skin = GetSkinEditorAppSkin();
    const RCPtr<LControlDescriptor> descriptor =
        skin && factory != nullptr ? factory->FindControlDescriptor(WideString(name), skin) : nullptr;
    if (!descriptor)
        return nullptr;
    // The control returned by the factory is a temporary that lives to the end of the statement,
    // so the result takes its own reference first. When the cast fails, that temporary reference
    // is simply dropped.
    return RCPtr<T>(dynamic_cast<T*>(factory->CreateControl(descriptor, nullptr).Get()));
}

// The caller must already own a reference to the dialog, as the pointer wrapped here is released
// again after the run. An application of another class counts as a cancelled dialog.
bool RunAccepted(LDialog& dialog)
{
    auto* application = dynamic_cast<LApplicationBase*>(GetApplicationShell());
    return application != nullptr && application->RunModalRootWindow(ControlRCPtr(&dialog), true) == LDialog::ResultOK;
}

// The application skin the program shows now; null when the index is outside the skins.
RCPtr<LAppSkin> ActiveAppSkin()
{
    LFrameworkApp* application = EditorWindows::Application();
    LControlFactory* factory = application != nullptr ? application->GetControlFactory() : nullptr;
    if (factory == nullptr || !factory->GetApplicationDescriptor())
        return nullptr;
    const LONG index = factory->GetCurrentSkinIndex();
    const auto& skins = factory->GetApplicationDescriptor()->GetSkins();
    // The index is signed, so negative values are ruled out before the cast; -1 would otherwise
    // turn into a huge unsigned number.
    if (index < 0 || static_cast<ULONG>(index) >= skins.GetCount())
        return nullptr;
    return skins.GetData()[index];
}

// A holder whose height the skin ties to one of its pages follows the page it shows: the hidden
// page, however long, leaves no empty screens below the shown one.
void FitHolderToShownPage(LTabControl& tabs)
{
    constexpr int VerticalAxis = 1;
    const ControlRCPtr page = tabs.GetSelectedPage();
    const ControlRCPtr holder = page ? page->GetParent() : nullptr;
    // Nothing is changed unless the holder's minimum is relative to one of its own children and
    // that child is not already the shown page. Only the reference name is replaced; the rest of
    // the minimum and the whole maximum go back as they were read.
    LayoutLimit minimum;
    LayoutLimit maximum;
    if (!holder || holder->GetSizeParams(VerticalAxis, minimum, maximum) != S_OK || !minimum.relative ||
        holder->GetChild(minimum.referenceName).Get() == nullptr || minimum.referenceName == page->GetName())
        return;
    minimum.referenceName = page->GetName();
    holder->SetSizeParams(VerticalAxis, minimum, maximum);
}
} // namespace

// Looks up the page's controls and connects their notifications. Each control may be missing, in
// which case its pointer stays null and the subscription is skipped, so the other methods test a
// pointer before using it.
void LControlEditDlg::FindLookListChildren()
{
    const RCPtr<LTabControl> pages = GetPart<LTabControl>(u"tabControl");
    mLookListPage = pages ? pages->GetPage(u"looklist") : nullptr;
    if (auto* view = dynamic_cast<LScrollView*>(mLookListPage.Get()))
        view->SetAutoClientExtent(LScrollView::AutoExtentHeight, 0, 0);
    mSkinBox = ChildOf<LComboBox>(mLookListPage, u"comboTextBoxSkin");
    if (mSkinBox)
        mSkinBox->SetTextReadOnly(true);
    mActiveSuffixes = ChildOf<LComboBox>(mLookListPage, u"comboBoxShowActiveSuffixes");
    mIsExternalFile = ChildOf<LButton>(mLookListPage, u"buttonIsExternalFile");
    mRenameSkin = ChildOf<LButton>(mLookListPage, u"buttonRenameSkin");
    mLookTabs = ChildOf<LTabControl>(mLookListPage, u"tabControl");
    mOriginalLook = EditorFields::Page<LLookEditPanel>(mLookTabs, u"originalLook");
    mOverrideLook = EditorFields::Page<LLookEditPanel>(mLookTabs, u"overrideLook");
    mLookSelection = ChildOf<LControl>(mLookListPage, u"panelAddRemoveSelectLook");
    mNumLooks = ChildOf<LLabel>(mLookSelection, u"labelNumLooks");
    mSelectedLook = ChildOf<LComboBox>(mLookSelection, u"comboBoxSelectedLook");
    mLookName = ChildOf<LComboBox>(mLookSelection, u"comboBoxLookName");
    mEditLookList = ChildOf<LButton>(mLookSelection, u"buttonEditLookList");
    mRenameClass = ChildOf<LButton>(EditorFields::Page<LControl>(pages, u"class"), u"renameClassButton");
    // A skin without this button on the class page may have it as a part of the dialog itself.
    if (!mRenameClass)
        mRenameClass = GetPart<LButton>(u"renameClassButton");

    LNotificationHandler<LControlEditDlg>& handler = *mNotificationHandlerRCPtr;
    const auto subscribe = [&](const auto& source, auto member, const WCHAR* id) {
        if (source)
            handler.RegisterForNotification(member, NotificationDistributorRCPtr(source.Get()), id);
    };
    // The skin box reports both typed text and a pick from its list; both end in OnSkinChosen,
    // which ignores a name equal to the current one.
    subscribe(mSkinBox, &LControlEditDlg::OnControlEvent, NID_TEXTBOX_VALIDATED);
    subscribe(mSkinBox, &LControlEditDlg::OnControlEvent, NID_SELECTION_CHANGE);
    subscribe(mIsExternalFile, &LControlEditDlg::OnControlEvent, NID_LEFT_CLICK);
    subscribe(mEditLookList, &LControlEditDlg::OnControlEvent, NID_LEFT_CLICK);
    subscribe(mRenameSkin, &LControlEditDlg::OnControlEvent, NID_LEFT_CLICK);
    subscribe(mSelectedLook, &LControlEditDlg::OnControlEvent, NID_SELECTION_CHANGE);
    subscribe(mLookName, &LControlEditDlg::OnLookNameChange, NID_SELECTION_CHANGE);
    // A change on either panel goes to OnPageValueChange, which applies the pages unless mLoading
    // is set.
    for (const RCPtr<LLookEditPanel>& panel : {mOriginalLook, mOverrideLook})
    {
        subscribe(panel, &LControlEditDlg::OnPageValueChange, NID_VALUE_CHANGE);
        subscribe(panel, &LControlEditDlg::OnCopyTextDescriptorReq, NID_COPY_TEXT_DESCRIPTOR_REQ);
    }
    subscribe(mRenameClass, &LControlEditDlg::OnControlEvent, NID_LEFT_CLICK);
    subscribe(mLookTabs, &LControlEditDlg::OnLookTabSelected, NID_TAB_SELECTED);
    if (mLookName)
    {
        // The menu's hold on the dialog must not keep it alive: it counts as internal.
        LinkRenameMenu(*this, *mLookName, RenameLookEntry);
        // Remembered so that UnlinkLookNameMenu undoes the link only where it was made, and only
        // once.
        mLookNameMenuLinked = true;
        handler.RegisterForNotification(&LControlEditDlg::OnRenameLook, NID_RENAME_COMPONENT);
    }
}

void LControlEditDlg::UnlinkLookNameMenu()
{
    if (mLookNameMenuLinked && mLookName)
        UnlinkRenameMenu(*this, *mLookName);
    mLookNameMenuLinked = false;
}

// The list belongs to the edited descriptor's skin and is not owned by the caller. Attaching
// another skin or setting another list makes an earlier result out of date.
LookList* LControlEditDlg::GetEditedLookList() const
{
    return mEdited && mEdited->GetSkinDescriptor() ? mEdited->GetSkinDescriptor()->GetLookList().Get() : nullptr;
}

// Refreshes the whole page from the edited descriptor and then selects a look, which is what gets
// the look panels loaded.
void LControlEditDlg::FillLookListPage()
{
    if (!mEdited)
        return;
    // Setting the skin box text may notify, and OnSkinChosen must not take that for a choice by
    // the user. OnLookSelected does not test this flag, so the selection made at the end still
    // loads the panels.
    FlagScope loading(mLoading);
    const RCPtr<LSkinDescriptor>& skin = mEdited->GetSkinDescriptor();
    if (mSkinBox)
    {
        mSkinBox->SetItemsFromCollection(ApplicationSkinNamesOfClass());
        mSkinBox->SetText(skin ? skin->GetSkinName() : WideString());
    }
    if (mIsExternalFile)
        mIsExternalFile->SetChecked(skin && skin->flag);
    if (mActiveSuffixes)
    {
        const RCPtr<LAppSkin> active = ActiveAppSkin();
        if (!active || active->GetName().suffixes.empty())
        {
            mActiveSuffixes->SetItemsFromCollection({});
            mActiveSuffixes->SetText(NoActiveSuffixesText);
            mActiveSuffixes->SetEnabled(false);
        }
        else
        {
            mActiveSuffixes->SetEnabled(true);
            mActiveSuffixes->SetText(mActiveSuffixes->GetTableString(u"LABEL"));
            mActiveSuffixes->SetItemsFromCollection(active->GetName().suffixes);
        }
    }
    const LookList* list = GetEditedLookList();
    const ULONG count = list != nullptr ? list->GetCount() : 0;
    if (mNumLooks)
        mNumLooks->SetText(FormatLabel(mNumLooks->GetTableString(u"LABEL"), {count}));
    if (!mSelectedLook)
        return;
    // Read before the entries are replaced, as the box's index is the only record of the selected
    // look.
    const LONG previous = mSelectedLook->GetSelectedIndex();
    FillSelectedLookEntries();
    if (mLookName)
        mLookName->SetItemsFromCollection(LookDescriptionNames(false));
    // With three looks, a previous index of 2 is kept; with two looks the same index is out of
    // range and becomes 0, as does -1.
    const LONG keep = previous >= 0 && static_cast<ULONG>(previous) < count ? previous : 0;
    // Going through -1 makes the next call a change of index even when the same entry is selected
    // again. OnLookSelected returns at once on -1.
    mSelectedLook->SetSelectedIndex(-1);
    mSelectedLook->SetSelectedIndex(keep);
}

// Makes one label for each list entry, null entries included, so that an index in the box is also
// an index into the look list. The caller must have checked mSelectedLook.
void LControlEditDlg::FillSelectedLookEntries()
{
    const LookList* list = GetEditedLookList();
    std::vector<WideString> labels;
    for (ULONG i = 0; list != nullptr && i < list->GetCount(); ++i)
        labels.push_back(mRunning ? mRunning->GetLookName(i) : FormatLabel(LookIndexFormat, {i}));
    mSelectedLook->SetItemsFromCollection(labels);
}

NHRESULT LControlEditDlg::OnControlEvent(const NotificationDistributorRCPtr& distributor,
                                         const ConstNotificationRCPtr& notification)
{
    const LRefCountedObject* source = distributor.Get();
    const auto is = [source](const auto& child) {
        return child && static_cast<const LRefCountedObject*>(child.Get()) == source;
    };
    // The branches below run modal dialogs and reskins, during which the last outside reference to
    // the dialog may go. AskRenameSkin has no hold of its own and depends on this one.
    const ControlRCPtr hold(this);
    if (is(mSkinBox))
    {
        // A validation notification carries the proposed text, which is used in preference to the
        // box's own; a selection change has no such parameter.
        const auto* typed = dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get());
        OnSkinChosen(typed != nullptr ? typed->mProposedText : mSkinBox->GetText());
    }
    else if (is(mSelectedLook))
        OnLookSelected();
    else if (is(mEditLookList))
        RunLookListDialog();
    else if (is(mRenameSkin))
        AskRenameSkin();
    else if (is(mRenameClass))
        AskRenameClass();
    // The external-file switch only shows how the skin is stored.
    return NH_HANDLED;
}

// Moves the control onto the named skin of its class, making that skin first if the class has none
// of that name. An unchanged or unusable name is dropped without a reskin.
void LControlEditDlg::OnSkinChosen(const WideString& skinName)
{
    if (mLoading || !mEdited || !mEdited->GetSkinDescriptor())
        return;
    const RCPtr<LSkinDescriptor> current = mEdited->GetSkinDescriptor();
    if (skinName == current->GetSkinName() || !IsUsableNewName(skinName))
        return;
    RCPtr<LSkinDescriptor> found = SkinUtils::GetControlDescriptor(ClassOf(*mEdited), skinName);
    if (!found)
    {
        // A new name makes a copy of the control's skin, which the control takes, as a branch
        // does: only the skins that some control uses are written, so a copy left unused would be
        // gone with the dialog however often the skin files were saved.
        mMadeSkins.push_back(current->CloneDeep(skinName, false));
        found = SkinUtils::GetControlDescriptor(ClassOf(*mEdited), skinName);
    }
    if (found)
    {
        // With no selection left, FillLookListPage finds no previous index and starts at entry 0
        // of the new skin, instead of carrying over an index that belonged to the old one.
        if (mSelectedLook)
            mSelectedLook->SetSelectedIndex(-1);
        if (found->GetLookList())
            CopyLookListOverrides(*found->GetLookList(), current->GetLookList().Get());
        mEdited->AttachSkinDescriptor(found);
        FillLookListPage();
    }
    // The reload makes every page start again from the model after the skin has been applied.
    RequestReskin(true);
}

// Loads the panels with the look at the selected index and shows the name of its base look.
void LControlEditDlg::OnLookSelected()
{
    const LONG index = mSelectedLook->GetSelectedIndex();
    if (index < 0)
        return;
    const RCPtr<LLookDescriptor> entry = GetSelectedLook();
    if (!entry)
    {
        // A null entry cannot be shown, so the selection moves down by one and its notification
        // comes back here. If entries 0 to 2 are all null, index 2 leads to 1, 0 and then -1,
        // where the handler stops.
        mSelectedLook->SetSelectedIndex(index - 1);
        return;
    }
    LoadLookPanels(entry);
    // Showing the name can change the name box's selection; under this flag OnLookNameChange
    // ignores that instead of loading the look a second time.
    FlagScope loading(mLoading);
    ShowLookName(entry->GetBaseLook()->GetName());
}

void LControlEditDlg::LoadLookPanels(const RCPtr<LLookDescriptor>& look, bool base, bool overrides)
{
    // Records the font the panels are loaded with. ApplyPages compares it with the effective font
    // later, to tell whether the base page must be loaded again.
    mLookFont = GetEffectiveFont();
    if (base && mOriginalLook)
        mOriginalLook->LoadLook(look, false, mLookFont);
    if (overrides && mOverrideLook)
        mOverrideLook->LoadLook(look, true, mLookFont);
}

// Prefers the matching list entry. A name that is not listed, such as one left out of the choices,
// or one the box refuses to select, is shown as plain text with no entry selected.
void LControlEditDlg::ShowLookName(const WideString& name)
{
    if (!mLookName)
        return;
    const LONG listed =
        mLookName->GetListBox() ? mLookName->GetListBox()->FindNextItemByText(name, -1, true) : -1;
    if (listed >= 0 && mLookName->SetSelectedIndex(listed) >= 0)
        return;
    mLookName->SetSelectedIndex(-1);
    mLookName->SetText(name);
}

// Loads the chosen description into the panels; the reskin that follows reads it back from them
// into the selected list entry.
NHRESULT LControlEditDlg::OnLookNameChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (mLoading || !mLookName || !mEdited)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    ConstRCPtr<LLookDescriptorBase> named = FindLookDescriptorBase(mLookName->GetText(), true);
    // A look that belongs to the editor's own skin is treated as not found, even when its name was
    // typed or shown.
    if (FindEditorOwnSkin().records.Holds(named.Get()))
        named = nullptr;
    const RCPtr<LLookDescriptor> look = LLookDescriptor::CreateForLook(named);
    // Falling back to entry 0 changes the selection, which calls this handler again. The test for
    // index 0 keeps that second call from doing the same without end; it goes on with whatever
    // look it has, even none.
    if (!look && mLookName->GetSelectedIndex() != 0)
    {
        mLookName->SetSelectedIndex(0);
        return NH_HANDLED;
    }
    LBusyCursor busy{WideString(LoadingLookText)};
    LoadLookPanels(look);
    RequestReskin(false);
    return NH_HANDLED;
}

// Null when there is no list, no selection or an index past the end, and also when the selected
// slot itself is empty.
RCPtr<LLookDescriptor> LControlEditDlg::GetSelectedLook() const
{
    const LookList* list = GetEditedLookList();
    const LONG index = mSelectedLook ? mSelectedLook->GetSelectedIndex() : -1;
    return list != nullptr && index >= 0 && static_cast<ULONG>(index) < list->GetCount() ? list->GetData()[index]
                                                                                          : nullptr;
}

// Replaces the selected entry with a look built from the base panel plus the overrides of the
// other panel. Returns true when the entry's base look is now another object, which tells
// ApplyPages to load the overrides page again.
bool LControlEditDlg::StoreSelectedLook()
{
    LookList* list = GetEditedLookList();
    if (!mSelectedLook || !mOriginalLook || !mOverrideLook || list == nullptr)
        return false;
    const LONG index = mSelectedLook->GetSelectedIndex();
    if (index < 0 || static_cast<ULONG>(index) >= list->GetCount())
        return false;
    RCPtr<LLookDescriptor> look;
    // Panels that show no look make none: the entry keeps the look it has.
    if (FAILED(mOriginalLook->CreateLookDescriptor(look)) || !look)
        return false;
    mOverrideLook->ApplyToLookDescriptor(look);
    RCPtr<LLookDescriptor>& entry = list->GetData()[index];
    // Compared before the assignment, because entry refers to the slot in the list and would
    // already hold the new look afterwards. Base looks are compared by address, not by content.
    const bool newDescription = !entry || entry->GetBaseLook().Get() != look->GetBaseLook().Get();
    entry = look;
    FlagScope loading(mLoading);
    ShowLookName(look->GetBaseLook()->GetName());
    return newDescription;
}

// Tab 0 is the base-look page; on another tab the name box and the list button are disabled and
// the header takes its overrides text.
NHRESULT LControlEditDlg::OnLookTabSelected(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (!mLookTabs)
        return NH_HANDLED;
    // Names and the list are edited on the base-look page only.
    const bool basePage = mLookTabs->GetSelectedIndex() == 0;
    if (const RCPtr<LLabel> header = ChildOf<LLabel>(mLookSelection, u"labelEditLookListHeader"))
        header->SetText(header->GetTableString(basePage ? u"LABEL" : u"LABEL_OVERRIDES"));
    if (mLookName)
        mLookName->SetEnabled(basePage);
    if (mEditLookList)
        mEditLookList->SetEnabled(basePage);
    FitHolderToShownPage(*mLookTabs);
    return NH_HANDLED;
}

// Gives the text placement of the panel's look to the base look of each usable list entry. Empty
// entries and entries without a base look are skipped, so with entry 1 of three empty, only 0 and
// 2 are rebuilt.
NHRESULT LControlEditDlg::OnCopyTextDescriptorReq(const NotificationDistributorRCPtr& distributor,
                                                  const ConstNotificationRCPtr&)
{
    auto* panel = dynamic_cast<LLookEditPanel*>(distributor.Get());
    LookList* list = GetEditedLookList();
    if (panel == nullptr || list == nullptr)
        return NH_HANDLED;
    // The override page makes no look of its own, so it has no text to hand on.
    RCPtr<LLookDescriptor> look;
    if (FAILED(panel->CreateLookDescriptor(look)) || !look)
        return NH_HANDLED;
    // An override has three states: null means use the base look's placement, GetNone means
    // explicitly no text, and anything else is the placement itself. The second is turned into
    // null here, as the new base looks take it.
    ConstRCPtr<LLookTextDescriptor> text = look->textPlacement;
    if (!text)
        text = look->GetBaseLook()->GetTextPlacement();
    else if (text.Get() == LLookTextDescriptor::GetNone().Get())
        text = nullptr;
    bool copied = false;
    const EditorOwnSkin own = FindEditorOwnSkin();
    for (ULONG i = 0; i < list->GetCount(); ++i)
    {
        // A reference of its own, since the slot in the list is overwritten further down while the
        // entry's parts are still needed.
        const RCPtr<LLookDescriptor> entry = list->GetData()[i];
        if (!entry || !entry->GetBaseLook())
            continue;
        const LLookDescriptorBase& base = *entry->GetBaseLook();
        // The new base look is built from the parts in effect, the entry's override where it has
        // one and its old base otherwise. An explicitly empty non-client list becomes null, like
        // the text above.
        const ConstRCPtr<LDockedPart> clientArea = entry->clientPart ? entry->clientPart : base.GetClientArea();
        ConstRCPtr<LNonClientList> nonClientList = entry->nonClientList ? entry->nonClientList : base.GetNonClientList();
        if (nonClientList.Get() == LNonClientList::GetEmpty().Get())
            nonClientList = nullptr;
        const RCPtr<LLookDescriptor> copy =
            LLookDescriptor::CreateForLook(CreateLookDescriptorBase(clientArea, nonClientList, text, &own.records));
        if (!copy)
            continue;
        // The entry's overrides are carried over unchanged, so an entry with a text placement of
        // its own keeps that override on top of the new base.
        copy->clientPart = entry->clientPart;
        copy->nonClientList = entry->nonClientList;
        copy->textPlacement = entry->textPlacement;
        list->GetData()[i] = copy;
        copied = true;
    }
    // Applied at once, as every other change: left to a later change, a copy made last would
    // never reach the model that the skin files are written from.
    if (copied)
    {
        const ControlRCPtr hold(this);
        RequestReskin(false);
    }
    return NH_HANDLED;
}

// Renames the description whose name the box shows. A notification whose parameter is not a menu
// activation is ignored.
NHRESULT LControlEditDlg::OnRenameLook(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const auto* chosen = dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get());
    if (!mEdited || !mLookName || chosen == nullptr)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    const RCPtr<LRenameSkinDlg> dialog = MakeEditorDialog<LRenameSkinDlg>(u"dialogRenameSkin");
    if (!dialog)
        return NH_HANDLED;
    const WideString oldName = mLookName->GetText();
    dialog->Setup(u"Look", oldName, LookDescriptionNames(true));
    if (!RunAccepted(*dialog))
        return NH_HANDLED;
    WideString newName;
    dialog->GetNewName(newName);
    if (!IsUsableNewName(newName))
        return NH_HANDLED;
    const HRESULT renamed = RenameLookDescriptorBase(oldName, newName);
    {
        // Runs after a failed rename too, so the list matches the registered names either way. The
        // flag keeps the new selection from being taken as a choice of another look by
        // OnLookNameChange.
        FlagScope loading(mLoading);
        mLookName->SetItemsFromCollection(LookDescriptionNames(false));
        mLookName->SetSelectedIndex(
            mLookName->GetListBox() ? mLookName->GetListBox()->FindNextItemByText(newName, -1, true) : -1);
    }
    if (SUCCEEDED(renamed))
        OnComponentRenamed();
    return NH_HANDLED;
}

// Either renames the skin wherever it is used or branches it, leaving the old name in place and
// moving this control onto a copy with the new name.
void LControlEditDlg::AskRenameSkin()
{
    if (!mEdited || !mEdited->GetSkinDescriptor())
        return;
    const RCPtr<LRenameSkinDlg> dialog = MakeEditorDialog<LRenameSkinDlg>(u"dialogRenameSkin");
    if (!dialog)
        return;
    const RCPtr<LSkinDescriptor> skin = mEdited->GetSkinDescriptor();
    std::vector<WideString> skinNames;
    GetSkinNamesOfClass(ClassOf(*mEdited), skinNames);
    dialog->Setup(u"Skin", skin->GetSkinName(), skinNames);
    dialog->ShowModeButtons(true);
    if (!RunAccepted(*dialog))
        return;
    WideString newName;
    LONG mode = RenameAllInstances;
    if (FAILED(dialog->GetNewNameAndMode(newName, mode)) || !IsUsableNewName(newName))
        return;
    // The rename is told to leave out the editor's own descriptors and this dialog's two private
    // copies, the edited one and the baseline.
    VisitedDescriptors excluded = EditorOwnDescriptors();
    excluded.push_back(mEdited.Get());
    excluded.push_back(mBaseline.Get());
    if (mode == RenameAllInstances)
        RenameControlSkin(skin->GetSkinIdentifier(), newName, excluded);
    else
    {
        // Cloned before anything is reverted, so the copy holds the edits made so far.
        mMadeSkins.push_back(skin->CloneDeep(newName, false));
        if (mode == BranchAndRevertAllOthers && mBaseline && mBaseline->GetSkinDescriptor())
        {
            // A copy: the baseline's own skin must not change with the edits to come.
            mEdited->AttachSkinDescriptor(mBaseline->GetSkinDescriptor()->CloneDeep(WideString(), false));
            // The control briefly takes the baseline's skin and applies it, which hands the
            // baseline's looks to the others that share the skin. Choosing the new name below then
            // puts this control back on the edited copy; in the other order the edits would be
            // propagated instead.
            FillLookListPage();
            RequestReskin(true);
        }
        if (mSelectedLook)
            mSelectedLook->SetSelectedIndex(-1);
    }
    // Showing the new name chooses it, which moves the control onto that skin.
    if (mSkinBox)
    {
        mSkinBox->SetItemsFromCollection(ApplicationSkinNamesOfClass());
        mSkinBox->SetText(newName);
    }
}

// Renames the control class everywhere but in the editor's own descriptors. Unlike a skin rename,
// the edited copy and the baseline are not on the exclusion list.
void LControlEditDlg::AskRenameClass()
{
    if (!mEdited)
        return;
    const ControlRCPtr hold(this);
    const RCPtr<LRenameSkinDlg> dialog = MakeEditorDialog<LRenameSkinDlg>(u"dialogRenameSkin");
    if (!dialog)
        return;
    const WideString oldName = mClassName ? mClassName->GetText() : ClassOf(*mEdited);
    std::vector<WideString> classNames;
    GetControlClassNames(classNames);
    dialog->Setup(u"Control Class", oldName, classNames);
    if (!RunAccepted(*dialog))
        return;
    WideString newName;
    dialog->GetNewName(newName);
    if (!IsUsableNewName(newName))
        return;
    RenameControlClass(oldName, newName, EditorOwnDescriptors());
    if (mClassName)
        mClassName->SetText(newName);
    // Loads the pages again from the stored descriptor, which must come after the rename so that
    // they show the new class.
    SetControlDescriptor(mEdited);
    // Every view of a descriptor of that class shows the new name.
    PostDescriptorUpdated();
    SaveSkinEdits();
}

// Lets the user rework the list of looks and puts the result into the skin only if something
// differs.
void LControlEditDlg::RunLookListDialog()
{
    LookList* current = GetEditedLookList();
    if (current == nullptr)
        return;
    const ControlRCPtr hold(this);
    const RCPtr<LEditLookListDlg> dialog = MakeEditorDialog<LEditLookListDlg>(u"dialogEditLookList");
    if (!dialog)
        return;
    const RCPtr<LSkinDescriptor> skin = mEdited->GetSkinDescriptor();
    dialog->SetText(FormatLabel(dialog->GetTableString(u"LABEL"), {skin->GetSkinName(), mEdited->GetControlName()}));
    {
        LBusyCursor busy{WideString(LoadingLookListText)};
        dialog->SetLookList(*current, mRunning);
    }
    if (!RunAccepted(*dialog))
        return;
    RCPtr<LookList> chosen;
    if (FAILED(dialog->GetLookList(chosen)) || !chosen)
        return;
    // Each entry handed back carries the overrides of the entry its row came from; one equal to
    // the entry already at its place stays that entry.
    const RCPtr<LookList> looks(new LookList(0, chosen->GetCount()));
    // A different length counts as a change by itself: removing the last of three looks leaves the
    // first two equal, and the loop below would find no difference.
    bool changed = chosen->GetCount() != current->GetCount();
    for (ULONG i = 0; i < chosen->GetCount(); ++i)
    {
        const RCPtr<LLookDescriptor>& entry = chosen->GetData()[i];
        const RCPtr<LLookDescriptor> old = i < current->GetCount() ? current->GetData()[i] : nullptr;
        // IsEqual needs both entries, so when either is null they are the same only if both are
        // null.
        const bool same = entry && old ? entry->IsEqual(*old) : entry.Get() == old.Get();
        looks->Add(same ? old : entry);
        changed = changed || !same;
    }
    if (!changed)
        return;
    LONG selection = mSelectedLook ? mSelectedLook->GetSelectedIndex() : -1;
    // Set before the selection below, as OnLookSelected reads its entry from the skin's current
    // list.
    skin->SetLookList(looks);
    // The selection is held within the new list: index 4 with three looks becomes 2, and an empty
    // list gives -1.
    if (selection >= static_cast<LONG>(looks->GetCount()))
        selection = static_cast<LONG>(looks->GetCount()) - 1;
    if (mSelectedLook)
    {
        // Cleared and set again so that the panels load the entry of the new list.
        // StoreSelectedLook writes the panels into the selected slot during the reskin, and panels
        // still showing the old entry would overwrite the new one.
        mSelectedLook->SetSelectedIndex(-1);
        FillSelectedLookEntries();
        mSelectedLook->SetSelectedIndex(selection);
    }
    if (mNumLooks)
        mNumLooks->SetText(FormatLabel(mNumLooks->GetTableString(u"LABEL"), {looks->GetCount()}));
    RequestReskin(false);
}
} // namespace QV
