// The application editor's list of skins, and the dialog that names a skin. The panel edits the
// descriptor it was given in place: skins are added (as copies of the selected one), renamed,
// removed and loaded, and every change is announced with "NID_VALUE_CHANGE", every user selection
// with "NID_SELECTION_CHANGE"; a skin just added or renamed, or chosen in place of a removed one,
// is selected as the user selects one, so that the editor shows the skin its edits go to.
// User-interface thread only; nothing here is locked.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"

#include <vector>

namespace QV
{
// The editor's own skin: never edited, removed or loaded as the application's.
inline constexpr const WCHAR* EditorAppSkinName = u"Framework.Skinning";

// "en.large" for the suffixes en and large; empty without any.
WideString JoinSkinSuffixes(const std::vector<WideString>& suffixes);
// Every "." ends a suffix, an empty one too; the text after the last one is a suffix unless empty.
void ParseSkinSuffixes(const WideString& text, std::vector<WideString>& suffixes);

// Why a typed skin name cannot be taken.
enum class SkinNameProblem : LONG
{
    None = 0,
    EmptyName,
    // A suffix is empty, or a part holds "_" or "--": the file name would read back differently.
    AmbiguousPart,
    // A character or ending no file name may hold.
    NotAFileName,
    // Another skin has that full name, in any case: the later one would hide the earlier.
    Taken,
    // The editor's own skin's name, in any case.
    Reserved,
};
// Checks a name against the names of all skins; the skin at ownIndex (-1 for none) is the one
// being renamed and does not count.
SkinNameProblem CheckSkinName(const AppSkinName& name, const std::vector<AppSkinName>& names, LONG ownIndex);

// A copy of the skin under its own name: its own font, string table and top-level descriptors, so
// that editing one skin never shows in the other.
RCPtr<LAppSkin> CopyAppSkin(const LAppSkin& source);
// Every skin copied so, with the name, locales and current language; null for null.
RCPtr<LApplicationDescriptor> CopyApplicationDescriptor(const RCPtr<LApplicationDescriptor>& source);

// The skin the application runs with now (its factory's index); -1 without an application. The
// stored "CurrentSkinIndex" may differ while the editor's skin list is not yet saved.
LONG GetRunningSkinIndex();
// The user's stored "CurrentSkinIndex"; false, index untouched, without the user's settings.
bool ReadStoredSkinIndex(LONG& index);
// Stores index as the user's "CurrentSkinIndex" when the user's settings are there and the
// application does not hold the stored skin.
void StoreSkinIndex(LONG index);
// A text of the user's settings; false, value untouched, without them or the key.
bool ReadUserSettingText(const WCHAR* key, WideString& value);
void StoreUserSettingText(const WCHAR* key, const WideString& value);

// What the panel needs of the running application: the skin in use and switching skins.
class IAppSkinHost : public virtual LRefCountedObject
{
public:
    virtual LONG GetCurrentSkinIndex() = 0;
    // Re-skins the application's windows and records the choice.
    virtual HRESULT LoadSkin(LONG index) = 0;
    // The skin in use moved to that index: the factory's and the stored index follow it.
    virtual void MoveCurrentSkin(LONG index) = 0;
};

// The running application: its skin index, its re-skinning and its user settings.
RCPtr<IAppSkinHost> CreateApplicationSkinHost();

class LAddEditAppSkinDlg : public LDialog
{
    QV_DECLARE_CONTROL_HANDLER(LAddEditAppSkinDlg);

public:
    LAddEditAppSkinDlg(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;

    // index names the skin edited, -1 to add one. 0 when the boxes were filled, else E_FAIL; in
    // edit mode the title is the table's "LABEL_EDIT_SKIN_DIALOG".
    HRESULT SetSkinNames(const std::vector<AppSkinName>& names, LONG index);
    // E_FAIL, name untouched, without the boxes or for a name CheckSkinName refuses.
    HRESULT GetSkinName(AppSkinName& name);

protected:
    ~LAddEditAppSkinDlg() override;

private:
    NHRESULT OnDialogClosing(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    // The typed name, unchecked.
    AppSkinName TypedName() const;

    TextBoxRCPtr mNameBox;
    TextBoxRCPtr mSuffixBox;
    std::vector<AppSkinName> mNames;
    LONG mIndex = -1;
};

class LAppSkinsPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LAppSkinsPanel);

public:
    LAppSkinsPanel(const ControlRCPtr& parent, const WideString& name);

    // The panel's own failure unchanged; E_FAIL when a step throws.
    HRESULT Initialize() override;

    // Shows the descriptor's skins, the one in use marked and selected. 0.
    HRESULT SetApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor);
    // Null without a selection.
    RCPtr<LAppSkin> GetSelectedSkin() const;
    LONG GetSelectedSkinIndex() const;
    // An empty name without a selection.
    const AppSkinName& GetSelectedSkinName() const;
    // Chooses the row before it, or the nearest other, that is not the editor's own skin. E_FAIL,
    // nothing changed, for an index out of range or the last skin.
    HRESULT RemoveSkin(LONG index);

    // Null for the application's windows.
    void SetEntryDialogRunner(const RCPtr<IEntryDialogRunner>& runner) { mRunner = runner; }
    // Null for the running application.
    void SetSkinHost(const RCPtr<IAppSkinHost>& host) { mHost = host; }
    const MultiColumnListBoxRCPtr& GetList() const { return mList; }

protected:
    ~LAppSkinsPanel() override;

private:
    NHRESULT OnButtonClick(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
    NHRESULT OnSelectionChange(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);

    // One row per skin, the one in use marked; nothing selected.
    void FillRows();
    void LoadSelected();
    // Edit and remove only for a row not in use, nothing but add for the editor's own skin.
    void EnableForSelectedRow();
    void RemoveSelected();
    void AddOrEdit(bool add);
    void Announce(const RCPtr<LRefCountedObject>& parameter);
    IEntryDialogRunner& Runner();
    IAppSkinHost& Host();

    MultiColumnListBoxRCPtr mList;
    RCPtr<LButton> mAddButton;
    RCPtr<LButton> mEditButton;
    RCPtr<LButton> mRemoveButton;
    RCPtr<LButton> mLoadButton;
    RCPtr<LApplicationDescriptor> mDescriptor;
    RCPtr<IEntryDialogRunner> mRunner;
    RCPtr<IAppSkinHost> mHost;
    // Set while the panel fills its list: those selections are not the user's.
    bool mUpdating = false;
};

using AppSkinsPanelRCPtr = RCPtr<LAppSkinsPanel>;

inline constexpr const WCHAR* AppSkinsPanelClassName = u"Framework.DiaplogAppSkinEditor.SkinsPanel";
inline constexpr const WCHAR* AddEditAppSkinDialogClassName = u"Framework.Skinning.DialogAddEditSkin";
} // namespace QV
