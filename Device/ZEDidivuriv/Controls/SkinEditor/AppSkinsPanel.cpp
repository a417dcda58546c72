/*
 * Lists the skins of an application model and lets the user load, add, rename and remove them,
 * keeping the index of the skin in use in step. List rows and the model's skin array share one
 * index, on which selection, loading and removal rely. A button click goes through a dialog runner
 * or the skin host, changes the model or the running skin, refreshes the list and sends a value
 * change; choosing a row sends a selection change unless the panel is refilling itself. The index
 * in use lives in the control factory and the user's settings file.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppSkinsPanel.h"

#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBase.h"
#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinSourceTree.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <exception>
#include <string>

namespace QV
{
namespace
{
constexpr LONG SkinNameColumn = 0;
constexpr LONG SuffixColumn = 1;
constexpr LONG SkinResultAccepted = 1;
constexpr INT SkinAnswerYes = 6;
constexpr UINT SkinYesNoButtons = 4;
constexpr WCHAR SuffixMark = u'.';
constexpr const WCHAR* StoredSkinKey = u"CurrentSkinIndex";
constexpr LONG PerUserSettings = 1;

// The file names of a skin join its parts with these; inside a part they would split it.
constexpr const WCHAR* PartSeparators[] = {u"_", u"--"};

WideString Upper(const WideString& text)
{
    return text.ToUpper();
}

bool Contains(const WideString& text, const WCHAR* part)
{
    return std::u16string_view(text.GetBuffer()).find(part) != std::u16string_view::npos;
}

LFrameworkApp* SkinHostApplication()
{
    return dynamic_cast<LFrameworkApp*>(GetApplicationShell());
}

// The user's settings file and its manager; false when either is missing.
bool UserSettings(IIniFileManager*& settings, IniFileHandle& file)
{
    auto* application = dynamic_cast<LApplicationBase*>(GetApplicationShell());
    if (application == nullptr)
        return false;
    // Both outputs are written before the test, so they mean something only when the result is
    // true. A file handle of 0 counts as no file.
    file = application->GetSettingsFile(PerUserSettings);
    settings = application->GetIniFileManager();
    return settings != nullptr && file != 0;
}

class ApplicationSkinHost : public IAppSkinHost
{
public:
    // Without an application this gives 0, the first skin, where GetRunningSkinIndex gives -1.
    LONG GetCurrentSkinIndex() override { return SkinHostApplication() != nullptr ? GetRunningSkinIndex() : 0; }
    HRESULT LoadSkin(LONG index) override
    {
        LFrameworkApp* application = SkinHostApplication();
        return application != nullptr ? application->SetSkin(index) : E_FAIL;
    }
    // Renumbers the skin in use without loading anything: the skin is the same, only its place in
    // the list has shifted. The stored index has to follow, or a later read of the settings would
    // pick the neighbouring skin.
    void MoveCurrentSkin(LONG index) override
    {
        LFrameworkApp* application = SkinHostApplication();
        if (application == nullptr)
            return;
        if (LControlFactory* factory = application->GetControlFactory())
            factory->SetCurrentSkinIndex(index);
        StoreSkinIndex(index);
    }

protected:
    ~ApplicationSkinHost() override = default;
};

// The editor's own skin, listed in any spelling the descriptor gives it.
bool IsEditorOwnSkin(const RCPtr<LAppSkin>& skin)
{
    // A null entry is not the editor's skin, so callers that look for an application skin accept
    // it as one.
    return skin && skin->GetName().Matches(AppSkinName(WideString(EditorAppSkinName), {}));
}

// The row before the removed one, else the nearest after it, that is an application skin; -1 when
// none is. The editor shows the chosen skin, and never its own as the application's.
LONG ApplicationSkinNear(const RCPtrArray<LAppSkin, 1, 0>& skins, LONG removed)
{
    // Expects the list after the removal, with removed no greater than its count, because the
    // backward search checks no upper bound. With [editor, B, C] left after removing row 1, row 0
    // is refused and the forward search starts at row 1, where B has moved up, and returns 1.
    const auto usable = [&skins](LONG row) { return !IsEditorOwnSkin(skins.GetData()[row]); };
    for (LONG row = removed - 1; row >= 0; --row)
        if (usable(row))
            return row;
    for (LONG row = std::max<LONG>(removed, 0); row < static_cast<LONG>(skins.GetCount()); ++row)
        if (usable(row))
            return row;
    return -1;
}

// Replaces only the first %s and inserts the value as plain text, so a percent sign in a skin name
// is not read as a format. A format without %s comes back unchanged.
WideString Formatted(const WCHAR* format, const WideString& value)
{
    std::u16string text(format);
    const std::size_t at = text.find(u"%s");
    if (at != std::u16string::npos)
        text.replace(at, 2, value.GetBuffer());
    return WideString(text.c_str());
}
} // namespace

// The control factory's index wins, as MoveCurrentSkin changes only that one; the application's
// own index serves when there is no factory. The result is -1 without an application.
LONG GetRunningSkinIndex()
{
    LFrameworkApp* application = SkinHostApplication();
    if (application == nullptr)
        return -1;
    LControlFactory* factory = application->GetControlFactory();
    return factory != nullptr ? factory->GetCurrentSkinIndex() : application->GetCurrentSkinIndex();
}

// The index passed in doubles as the default for a missing key. True means that the settings file
// was reachable, not that an index was stored in it; on false the index is untouched.
bool ReadStoredSkinIndex(LONG& index)
{
    IIniFileManager* settings = nullptr;
    IniFileHandle file = 0;
    if (!UserSettings(settings, file))
        return false;
    LONG stored = index;
    settings->GetInt(file, StoredSkinKey, index, &stored);
    index = stored;
    return true;
}

// While the application holds the stored skin, the file keeps its old index even though the
// running one may change. Missing settings are passed over silently, as the method has no result
// to report them with.
void StoreSkinIndex(LONG index)
{
    const LFrameworkApp* application = SkinHostApplication();
    if (application != nullptr && application->IsStoredSkinHeld())
        return;
    IIniFileManager* settings = nullptr;
    IniFileHandle file = 0;
    if (UserSettings(settings, file))
        settings->SetInt(file, StoredSkinKey, index);
}

// The key is looked up first, so that an absent setting returns false instead of looking like an
// empty text. The value passed in also serves as the default for the read.
bool ReadUserSettingText(const WCHAR* key, WideString& value)
{
    IIniFileManager* settings = nullptr;
    IniFileHandle file = 0;
    if (!UserSettings(settings, file) || !settings->HasKey(file, WideString(key)))
        return false;
    return settings->GetString(file, WideString(key), value, &value) >= 0;
}

void StoreUserSettingText(const WCHAR* key, const WideString& value)
{
    IIniFileManager* settings = nullptr;
    IniFileHandle file = 0;
    if (UserSettings(settings, file))
        settings->SetString(file, WideString(key), value);
}

// The marks go only between suffixes: {"a", "b"} becomes "a.b", and an empty list an empty text.
// ParseSkinSuffixes reads this back as long as no suffix contains the mark and the last one is not
// empty.
WideString JoinSkinSuffixes(const std::vector<WideString>& suffixes)
{
    std::u16string text;
    for (std::size_t i = 0; i < suffixes.size(); ++i)
    {
        if (i > 0)
            text += SuffixMark;
        text += suffixes[i].GetBuffer();
    }
    return WideString(text.c_str());
}

// An empty part is kept unless it is the last: "a..b" gives "a", "" and "b", which CheckSkinName
// then refuses, while "a.b." gives just "a" and "b". An empty text gives no suffixes.
void ParseSkinSuffixes(const WideString& text, std::vector<WideString>& suffixes)
{
    suffixes.clear();
    std::u16string part;
    for (const WCHAR* at = text.GetBuffer(); *at != 0; ++at)
    {
        if (*at == SuffixMark)
        {
            suffixes.emplace_back(part.c_str());
            part.clear();
        }
        else
            part += *at;
    }
    if (!part.empty())
        suffixes.emplace_back(part.c_str());
}

// Reports the first problem found, testing each part before the whole name. An ownIndex of -1
// matches no entry, so a new skin is compared with every name, while a renamed one may keep its
// own.
SkinNameProblem CheckSkinName(const AppSkinName& name, const std::vector<AppSkinName>& names, LONG ownIndex)
{
    if (name.name.IsEmpty())
        return SkinNameProblem::EmptyName;
    std::vector<WideString> parts{name.name};
    parts.insert(parts.end(), name.suffixes.begin(), name.suffixes.end());
    for (const WideString& part : parts)
    {
        // The name itself was tested above, so an empty part here is a suffix. Refusing it keeps
        // the joined name splittable into the same parts.
        if (part.IsEmpty())
            return SkinNameProblem::AmbiguousPart;
        for (const WCHAR* separator : PartSeparators)
            if (Contains(part, separator))
                return SkinNameProblem::AmbiguousPart;
        if (!SkinUtils::IsSafePathPart(part))
            return SkinNameProblem::NotAFileName;
    }
    // Case is ignored from here on: "Dark" is taken when "DARK" is in the list.
    const WideString full = Upper(name.GetFullName());
    if (full == Upper(WideString(EditorAppSkinName)))
        return SkinNameProblem::Reserved;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (static_cast<LONG>(i) != ownIndex && Upper(names[i].GetFullName()) == full)
            return SkinNameProblem::Taken;
    return SkinNameProblem::None;
}

// Copies the children, font and string table, so that edits to the copy's controls leave the
// source alone. A missing font or table stays missing, and null children are left out. The copy
// still carries the source's name, which the caller changes.
RCPtr<LAppSkin> CopyAppSkin(const LAppSkin& source)
{
    std::vector<RCPtr<LControlDescriptor>> children;
    const auto& original = source.GetChildren();
    for (ULONG i = 0; i < original.GetCount(); ++i)
        if (const RCPtr<LControlDescriptor>& child = original.GetData()[i])
            children.push_back(LControlDescriptor::CloneDeep(*child, WideString()));
    return LAppSkin::Create(source.GetName(), source.font ? source.font->Clone() : nullptr,
                            source.stringTable ? LStringTable::CopyOf(*source.stringTable) : nullptr,
                            children);
}

// Skins are copied one by one in order, and null entries are left out: {A, null, B} gives a copy
// with B at index 1. A null source gives null.
RCPtr<LApplicationDescriptor> CopyApplicationDescriptor(const RCPtr<LApplicationDescriptor>& source)
{
    if (!source)
        return nullptr;
    std::vector<RCPtr<LAppSkin>> skins;
    const auto& original = source->GetSkins();
    for (ULONG i = 0; i < original.GetCount(); ++i)
        if (const RCPtr<LAppSkin>& skin = original.GetData()[i])
            skins.push_back(CopyAppSkin(*skin));
    const RCPtr<LApplicationDescriptor> copy = LApplicationDescriptor::Create(source->GetName(), skins);
    // Create takes only the name and the skins, so the language settings have to be carried over
    // separately.
    copy->locales = source->locales;
    copy->currentLanguage = source->currentLanguage;
    return copy;
}

RCPtr<IAppSkinHost> CreateApplicationSkinHost()
{
    return RCPtr<IAppSkinHost>(new ApplicationSkinHost());
}

// The dialog.

QV_IMPLEMENT_CONTROL_HANDLER(LAddEditAppSkinDlg, LDialog)

LAddEditAppSkinDlg::LAddEditAppSkinDlg(const ControlRCPtr& parent, const WideString& name)
    : LDialog(parent, name)
{
}

LAddEditAppSkinDlg::~LAddEditAppSkinDlg()
{
    // The handler was built on a raw pointer to this dialog. Dropping it in the destructor body
    // releases it while the other members still exist.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LAddEditAppSkinDlg::Initialize()
{
    const HRESULT result = LDialog::Initialize();
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LAddEditAppSkinDlg>>(new LNotificationHandler<LAddEditAppSkinDlg>(this));
    mNameBox = GetPart<LTextBox>(u"textBoxSkinName");
    mSuffixBox = GetPart<LTextBox>(u"textBoxSkinSuffixes");
    // The dialog listens to its own closing, which is where OnDialogClosing can still stop it.
    mNotificationHandlerRCPtr->RegisterForNotification(
        &LAddEditAppSkinDlg::OnDialogClosing, NotificationDistributorRCPtr(this), NID_DIALOG_CLOSING);
    return result < 0 ? result : S_OK;
}

HRESULT LAddEditAppSkinDlg::SetSkinNames(const std::vector<AppSkinName>& names, LONG index)
{
    mNames = names;
    mIndex = index;
    // A negative index means a new skin. The names are already kept for the check by then, while
    // the caption and boxes stay as they are; AddOrEdit does not look at the result.
    if (index < 0)
        return E_FAIL;
    SetCaptionFromTable(*this, u"LABEL_EDIT_SKIN_DIALOG");
    if (static_cast<std::size_t>(index) >= names.size() || !mNameBox || !mSuffixBox)
        return E_FAIL;
    mNameBox->SetText(names[static_cast<std::size_t>(index)].name);
    mSuffixBox->SetText(JoinSkinSuffixes(names[static_cast<std::size_t>(index)].suffixes));
    return S_OK;
}

// Needs both text boxes; the callers test them first.
AppSkinName LAddEditAppSkinDlg::TypedName() const
{
    AppSkinName typed;
    typed.name = mNameBox->GetText();
    ParseSkinSuffixes(mSuffixBox->GetText(), typed.suffixes);
    return typed;
}

// Checks the name again rather than relying on the closing handler, which lets the dialog close
// unchecked when its arguments are of another type. On failure the caller's name is left as it
// was.
HRESULT LAddEditAppSkinDlg::GetSkinName(AppSkinName& name)
{
    if (!mNameBox || !mSuffixBox)
        return E_FAIL;
    const AppSkinName typed = TypedName();
    if (CheckSkinName(typed, mNames, mIndex) != SkinNameProblem::None)
        return E_FAIL;
    name = typed;
    return S_OK;
}

NHRESULT LAddEditAppSkinDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                             const ConstNotificationRCPtr& notification)
{
    // Only an OK close is checked, so the user can leave the dialog by any other way with an
    // unusable name still typed in.
    if (GetResult() != ResultOK || !mNameBox || !mSuffixBox)
        return NH_HANDLED;
    auto* args = dynamic_cast<LCancelArgs*>(notification->GetParameter().Get());
    if (args == nullptr)
        return NH_HANDLED;
    // A name that would hide a skin, or not read back from its file, keeps the dialog open.
    if (CheckSkinName(TypedName(), mNames, mIndex) != SkinNameProblem::None)
        args->cancel = true;
    return NH_HANDLED;
}

// The panel.

QV_IMPLEMENT_CONTROL_HANDLER(LAppSkinsPanel, LPanel)

LAppSkinsPanel::LAppSkinsPanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}

LAppSkinsPanel::~LAppSkinsPanel()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LAppSkinsPanel::Initialize()
{
    const HRESULT result = LPanel::Initialize();
    if (result < 0)
        return result;
    // An exception from the setup below becomes a failure code here, so that callers have only an
    // HRESULT to test.
    try
    {
        mNotificationHandlerRCPtr =
            RCPtr<LNotificationHandler<LAppSkinsPanel>>(new LNotificationHandler<LAppSkinsPanel>(this));
        mList = GetPart<LMultiColumnListBox>(u"multiColumnListBox");
        if (mList)
        {
            mList->SetColumnHeaderText(SkinNameColumn, WideString(u"Skin Name"));
            mList->SetColumnHeaderText(SuffixColumn, WideString(u"Skin Suffixes"));
        }
        mAddButton = GetPart<LButton>(u"buttonAddSkin");
        mEditButton = GetPart<LButton>(u"buttonEditSkin");
        mRemoveButton = GetPart<LButton>(u"buttonRemoveSkin");
        mLoadButton = GetPart<LButton>(u"buttonLoadSelectedSkin");
        auto& handler = *mNotificationHandlerRCPtr;
        // The buttons share one handler, which tells them apart by the distributor that sent the
        // click.
        for (const RCPtr<LButton>& button : {mAddButton, mEditButton, mRemoveButton, mLoadButton})
            handler.RegisterForNotification(&LAppSkinsPanel::OnButtonClick,
                                            NotificationDistributorRCPtr(button.Get()), NID_LEFT_CLICK);
        handler.RegisterForNotification(&LAppSkinsPanel::OnSelectionChange,
                                        NotificationDistributorRCPtr(mList.Get()), NID_SELECTION_CHANGE);
        mUpdating = false;
    }
    catch (const std::exception&)
    {
        return E_FAIL;
    }
    return S_OK;
}

IEntryDialogRunner& LAppSkinsPanel::Runner()
{
    if (!mRunner)
        mRunner = CreateApplicationEntryDialogRunner();
    return *mRunner;
}

// Made on first use and then kept; a host that is already set is used as it is.
IAppSkinHost& LAppSkinsPanel::Host()
{
    if (!mHost)
        mHost = CreateApplicationSkinHost();
    return *mHost;
}

HRESULT LAppSkinsPanel::SetApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor)
{
    // Held for the whole method: the selection changes below still set the buttons through
    // OnSelectionChange, but are not passed on to listeners as if the user had chosen a row.
    const FlagScope updating(mUpdating);
    mDescriptor = descriptor;
    if (!mList)
        return S_OK;
    FillRows();
    if (mList->GetRowCount() > 0)
    {
        // Going through -1 makes the next call a move from no row to a row, even when the new
        // model's current index equals the row selected before.
        mList->SetSelectedIndex(-1, -1, true);
        mList->SetSelectedIndex(Host().GetCurrentSkinIndex(), -1, true);
    }
    else
        for (const RCPtr<LButton>& button : {mEditButton, mRemoveButton})
            if (button)
                button->SetEnabled(false);
    return S_OK;
}

// Adds one row for each skin in model order, null entries included, since skipping one would shift
// the rows below it away from their skin indexes. Needs mList; without a descriptor the list just
// ends up empty.
void LAppSkinsPanel::FillRows()
{
    mList->RemoveAllRows();
    const LONG current = Host().GetCurrentSkinIndex();
    const ULONG count = mDescriptor ? mDescriptor->GetSkins().GetCount() : 0;
    for (ULONG i = 0; i < count; ++i)
    {
        const RCPtr<LAppSkin>& skin = mDescriptor->GetSkins().GetData()[i];
        std::u16string suffixes;
        // Each suffix gets a leading mark, so {"a", "b"} shows as ".a.b", not the "a.b" that the
        // dialog's text box uses. A null skin takes the empty vector.
        for (const WideString& suffix : skin ? skin->GetName().suffixes : std::vector<WideString>{})
            suffixes += SuffixMark + std::u16string(suffix.GetBuffer());
        const LONG row = mList->InsertRow(
            static_cast<LONG>(mList->GetRowCount()),
            {ConstRCPtr<LTaggableObject>(skin.Get()), CreateStringValue(WideString(suffixes.c_str()))});
        // The alternate look marks the skin in use, which need not be the selected row.
        mList->SetRowAlternate(row, static_cast<LONG>(i) == current);
    }
}

LONG LAppSkinsPanel::GetSelectedSkinIndex() const
{
    return mList ? mList->GetSelectedIndex() : -1;
}

RCPtr<LAppSkin> LAppSkinsPanel::GetSelectedSkin() const
{
    const LONG row = GetSelectedSkinIndex();
    // The row is checked against the model as well as the list, because the two can differ for a
    // moment, as in RemoveSkin between taking out the skin and its row.
    if (row < 0 || !mDescriptor || static_cast<ULONG>(row) >= mDescriptor->GetSkins().GetCount())
        return nullptr;
    return mDescriptor->GetSkins().GetData()[row];
}

const AppSkinName& LAppSkinsPanel::GetSelectedSkinName() const
{
    // A static empty name gives the returned reference something lasting to refer to when no skin
    // is selected.
    static const AppSkinName none;
    const RCPtr<LAppSkin> skin = GetSelectedSkin();
    return skin ? skin->GetName() : none;
}

// Listeners get the skin that was added or renamed, or null after a load or a removal.
void LAppSkinsPanel::Announce(const RCPtr<LRefCountedObject>& parameter)
{
    Distribute(LNotification::Create(NID_VALUE_CHANGE, parameter));
}

HRESULT LAppSkinsPanel::RemoveSkin(LONG index)
{
    if (!mDescriptor)
        return E_FAIL;
    auto& skins = mDescriptor->GetSkins();
    // The last remaining skin cannot be removed, so a model with one skin refuses every index.
    if (index < 0 || static_cast<ULONG>(index) >= skins.GetCount() || skins.GetCount() <= 1)
        return E_FAIL;
    const LONG current = Host().GetCurrentSkinIndex();
    RCPtr<LAppSkin> removed;
    skins.RemoveItem(static_cast<ULONG>(index), removed);
    // The index in use follows its skin before a row is chosen: the choice tells the editor, and
    // the buttons, whether the chosen skin is the one in use.
    if (index < current)
        Host().MoveCurrentSkin(current - 1);
    if (mList)
    {
        // The model has already lost the skin, so the row goes before the new selection is made
        // and both count alike again. This runs without mUpdating, so listeners hear of the newly
        // chosen row.
        mList->RemoveRow(index);
        mList->SetSelectedIndex(ApplicationSkinNear(skins, index), -1, true);
    }
    Announce(nullptr);
    return S_OK;
}

NHRESULT LAppSkinsPanel::OnSelectionChange(const NotificationDistributorRCPtr&,
                                           const ConstNotificationRCPtr& notification)
{
    const LONG row = GetSelectedSkinIndex();
    // No selection is not passed on to listeners; it only switches off the buttons that act on a
    // row. Add stays as it is.
    if (row < 0)
    {
        for (const RCPtr<LButton>& button : {mEditButton, mRemoveButton, mLoadButton})
            if (button)
                button->SetEnabled(false);
        return NH_HANDLED;
    }
    if (!mUpdating)
        Distribute(LNotification::Create(NID_SELECTION_CHANGE, notification->GetParameter()));
    // Done after the listeners have run, so the buttons reflect any change they made to the
    // selection or the index in use.
    EnableForSelectedRow();
    return NH_HANDLED;
}

// Load stays available for the skin in use, so it can be loaded again, while Edit and Remove do
// not. The editor's own skin allows none of the three.
void LAppSkinsPanel::EnableForSelectedRow()
{
    const LONG row = GetSelectedSkinIndex();
    const bool editorSkin = IsEditorOwnSkin(GetSelectedSkin());
    const bool inUse = row == Host().GetCurrentSkinIndex();
    if (mEditButton)
        mEditButton->SetEnabled(!inUse && !editorSkin);
    if (mRemoveButton)
        mRemoveButton->SetEnabled(!inUse && !editorSkin);
    if (mLoadButton)
        mLoadButton->SetEnabled(!editorSkin);
}

NHRESULT LAppSkinsPanel::OnButtonClick(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr&)
{
    // Keeps the panel alive to the end of the click, as the dialogs and notifications below run
    // other code that may release it.
    const ControlRCPtr hold(this);
    const auto* sender = dynamic_cast<const LControl*>(distributor.Get());
    if (sender == nullptr)
        return NH_HANDLED;
    if (mLoadButton && sender == mLoadButton.Get())
        LoadSelected();
    else if (mRemoveButton && sender == mRemoveButton.Get())
        RemoveSelected();
    else if (mEditButton && sender == mEditButton.Get())
        AddOrEdit(false);
    else if (mAddButton && sender == mAddButton.Get())
        AddOrEdit(true);
    return NH_HANDLED;
}

void LAppSkinsPanel::LoadSelected()
{
    const LONG row = GetSelectedSkinIndex();
    if (row < 0 || !mList)
        return;
    Host().LoadSkin(row);
    // Every row is set, not just the new one, so the mark also leaves the row that had it before.
    for (LONG i = 0; i < static_cast<LONG>(mList->GetRowCount()); ++i)
        mList->SetRowAlternate(i, i == row);
    // The row is now the skin in use, which is neither renamed nor removed under the windows.
    EnableForSelectedRow();
    Announce(nullptr);
}

void LAppSkinsPanel::RemoveSelected()
{
    const LONG row = GetSelectedSkinIndex();
    if (row < 0)
        return;
    // The text is built before the question is asked, while the selected skin is still in the
    // model.
    const WideString text =
        Formatted(u"Are you sure you want to remove Skin: %s", GetSelectedSkinName().GetFullName());
    if (Runner().Confirm(text, WideString(u"Remove Skin"), SkinYesNoButtons) == SkinAnswerYes)
        RemoveSkin(row);
}

void LAppSkinsPanel::AddOrEdit(bool add)
{
    if (!mDescriptor)
        return;
    const RCPtr<LDialog> made = Runner().CreateEntryDialog(WideString(u"dialogAddEditSkin"));
    // The cast gives null when the runner made no dialog or one of another type, and the command
    // then ends quietly.
    const RCPtr<LAddEditAppSkinDlg> dialog(dynamic_cast<LAddEditAppSkinDlg*>(made.Get()));
    if (!dialog)
        return;
    std::vector<AppSkinName> names;
    const auto& skins = mDescriptor->GetSkins();
    // A null skin contributes an empty name instead of being skipped, so that the position in
    // names equals the row passed as the dialog's own index.
    for (ULONG i = 0; i < skins.GetCount(); ++i)
        names.push_back(skins.GetData()[i] ? skins.GetData()[i]->GetName() : AppSkinName());
    const LONG row = GetSelectedSkinIndex();
    // Row and skin are taken before the dialog runs, so the answer applies to the skin chosen at
    // the click.
    const RCPtr<LAppSkin> selected = GetSelectedSkin();
    if (!add && !selected)
        return;
    dialog->SetSkinNames(names, add ? -1 : row);
    if (Runner().RunEntryDialog(*dialog) != SkinResultAccepted)
        return;
    AppSkinName name;
    if (dialog->GetSkinName(name) < 0)
        return;
    RCPtr<LAppSkin> changed;
    LONG changedRow = row;
    if (add)
    {
        // A copy of the skin in view; with nothing selected there is nothing to copy from.
        if (!selected)
            return;
        // The copy is renamed before it joins the model, so the list never holds two skins under
        // the source's name. With three skins before, the count becomes 4 and the new row is 3.
        changed = CopyAppSkin(*selected);
        changed->SetName(name);
        mDescriptor->GetSkins().Add(changed);
        changedRow = static_cast<LONG>(mDescriptor->GetSkins().GetCount()) - 1;
    }
    else
    {
        // Renaming works on the skin itself, so its row and its controls stay the same.
        changed = selected;
        changed->SetName(name);
    }
    if (mList)
    {
        {
            // The flag covers only the refill, so that selection changes caused by clearing the
            // rows do not reach listeners.
            const FlagScope updating(mUpdating);
            FillRows();
        }
        // The skin just made or renamed is chosen as the user chooses a row: the editor shows it,
        // and the edits that follow go where the list shows them going.
        mList->SetSelectedIndex(changedRow, -1, true);
    }
    Announce(RCPtr<LRefCountedObject>(changed.Get()));
}
} // namespace QV
