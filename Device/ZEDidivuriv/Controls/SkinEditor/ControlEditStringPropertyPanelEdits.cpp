// What the add, edit and remove buttons do in each mode: read the entry through its dialog, write
// it into the shown object, announce the change and show the object again.
#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinSourceTree.h"

namespace QV
{
namespace
{
// Any other close result ends an edit before the entry is read from the dialog, so a cancelled
// dialog leaves the shown object as it was and announces nothing.
constexpr LONG EditDialogAccepted = 1;
constexpr LONG KeyColumn = 0;
constexpr LONG ValueColumn = 1;
constexpr LONG ChildClassColumn = 0;
constexpr LONG ChildNameColumn = 1;

// Gives null both when the runner has no dialog of that name and when the dialog found is of
// another class, because the cast of null is null too. The callers therefore need a single check.
template <class T> RCPtr<T> CreateDialogAs(IEntryDialogRunner& runner, const WCHAR* controlName)
{
    const RCPtr<LDialog> dialog = runner.CreateEntryDialog(WideString(controlName));
    return RCPtr<T>(dynamic_cast<T*>(dialog.Get()));
}
} // namespace

RCPtr<LSkinDescriptor> CreatePrivateSkin(const WideString& className, const WideString& controlName)
{
    // The name is built from class and control, so button1 of class Framework.Button gets
    // "Framework.Button:button1".
    const RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(
        className + WideString(u":") + controlName, className, WideString(), WideString(), WideString());
    std::vector<WideString> lookNames;
    GetLookNames(lookNames, false);
    // The front that is picked below comes from the filtered names and can differ from the first
    // one GetLookNames returned.
    lookNames = WithoutNamesOf(lookNames, FindEditorOwnSkin().records.looks);
    RCPtr<LLookDescriptor> entry;
    if (!lookNames.empty())
        entry = LLookDescriptor::CreateForLook(FindLookDescriptorBase(lookNames.front(), true));
    const RCPtr<LookList> looks(new LookList);
    // Added even when null, so the list has one entry in either case and the place for a look is
    // there to be filled later.
    looks->Add(entry);
    skin->SetLookList(looks);
    return skin;
}

RCPtr<LSkinDescriptor> ChosenChildSkin(LAddEditControlDlg& dialog, WideString& className, WideString& name)
{
    WideString skin;
    // Class and name are read first, and the skin is asked for only if that worked. The caller's
    // strings may already be filled when null comes back, so the result must be checked before
    // they are used.
    if (dialog.GetControl(className, name) < 0 || dialog.GetSelectedSkinName(skin) < 0)
        return nullptr;
    return skin.IsEmpty() ? CreatePrivateSkin(className, name) : SkinUtils::GetControlDescriptor(className, skin);
}

// Create parameters.

void LControlEditStringPropertyPanel::EditCreateParam(bool add)
{
    const RCPtr<LAddEditCreateParamEntryDlg> dialog =
        CreateDialogAs<LAddEditCreateParamEntryDlg>(Runner(), u"dialogAddEditCreateParam");
    if (!dialog)
        return;
    WideString oldName;
    if (!add)
    {
        // Editing needs exactly one selected row, since a single name, value and type are handed
        // to the dialog.
        if (!mList || mList->GetSelectedIndices().size() != 1)
            return;
        const LONG row = SelectedRow();
        oldName = mList->GetItemText(KeyColumn, row);
        // The cell shows the value text, but its record carries the type name as well. A cell of
        // another kind, or a type name that NameToType refuses, leaves the dialog without Setup.
        const auto* pair = dynamic_cast<const ParamValue*>(mList->GetItemValue(ValueColumn, row).Get());
        LONG type = -1;
        if (pair != nullptr && LCreateParamTable::NameToType(pair->value, type) >= 0)
            dialog->Setup(oldName, pair->key, type);
    }
    if (Runner().RunEntryDialog(*dialog) != EditDialogAccepted)
        return;
    WideString name;
    WideString value;
    LONG type = -1;
    if (dialog->GetCreateParam(name, value, type) < 0)
        return;
    // A panel that was never given a table makes one at the first accepted entry; the owner gets
    // at it through GetCreateParamTable.
    if (!mCreateParams)
        mCreateParams = LCreateParamTable::Create(CreateParamMap());
    // Under a new name the parameter is written beside the old one, which stays until removed.
    mCreateParams->Set(name, value, type);
    // The list has to be filled before the search, as the row of a new name does not exist until
    // then. Whoever hears Report already finds that row selected.
    Reload();
    if (mList)
        mList->SetSelectedIndex(mList->FindItemByText(name, KeyColumn, true), -1, true);
    Report();
    Reload();
}

void LControlEditStringPropertyPanel::RemoveCreateParam()
{
    const LONG row = SelectedRow();
    if (row < 0 || !mCreateParams)
        return;
    const WideString name = mList->GetItemText(KeyColumn, row);
    if (!ConfirmRemoval(u"Are you sure you want to remove Create Param ID: %s", u"Remove Create Param Entry",
                        KeyColumn))
        return;
    WideString value;
    LONG type = -1;
    mCreateParams->Remove(name, value, type);
    Reload();
    SelectAfterRemoval(row);
    Report();
    // Loading selects the first row again. Removing C from A, B, C therefore selects B while the
    // change is announced and ends on A.
    Reload();
}

// String-table entries.

void LControlEditStringPropertyPanel::EditStringTableEntry(bool add)
{
    const RCPtr<LAddEditStringTableEntryDlg> dialog =
        CreateDialogAs<LAddEditStringTableEntryDlg>(Runner(), u"dialogAddEditStringTableEntry");
    if (!dialog)
        return;
    WideString oldKey;
    WideString shownHelp;
    if (!add)
    {
        const LONG row = SelectedRow();
        if (row < 0)
            return;
        // The old key and its help are kept beyond the dialog: comparing them with what comes back
        // tells a rename and a changed help apart from an untouched entry.
        oldKey = mList->GetItemText(KeyColumn, row);
        if (mStringTable)
            mStringTable->GetHelp(oldKey, shownHelp);
        dialog->Setup(oldKey, mList->GetItemText(ValueColumn, row), shownHelp);
    }
    if (Runner().RunEntryDialog(*dialog) != EditDialogAccepted)
        return;
    WideString key;
    WideString text;
    WideString help;
    if (dialog->GetEntry(key, text, help) < 0 || !mStringTable)
        return;
    // English is the fallback when the layout has no language choice or nothing is chosen in it.
    ULONG locale = LanguageEnglish;
    if (mLanguages && mLanguages->GetSelectedIndex() >= 0)
        if (const auto* value = dynamic_cast<const LanguageValue*>(
                mLanguages->GetItemValue(mLanguages->GetSelectedIndex()).Get()))
            locale = value->value;
    // Under a new key the text is written beside the old key, which keeps its texts until removed.
    // A key that exists keeps its texts in the other languages, and its help unless the help
    // shown for the old key was changed.
    const bool renamed = !oldKey.IsEmpty() && !(oldKey == key);
    StringTableEntry entry;
    const bool existed = mStringTable->GetEntry(key, entry);
    // With A_KEY renamed to an existing B_KEY and the help untouched, B_KEY keeps its own help.
    // For a new C_KEY nothing existed, so the help of A_KEY goes along. Without a rename the
    // dialog's help is always taken, even if it was emptied.
    if (!(renamed && existed && help == shownHelp))
        entry.help = help;
    entry.texts[locale] = text;
    // SetEntry gets the whole entry, which is why the existing one was read first: writing just
    // the new text would lose the other languages.
    mStringTable->SetEntry(key, entry);
    Report();
    Reload();
    // The entry just written is the one the list shows chosen.
    SelectEntry(key);
}

void LControlEditStringPropertyPanel::ShowEntriesAgain()
{
    if (mMode != ModeStringTable || !mLanguages || !mList || mLanguages->GetSelectedIndex() < 0)
        return;
    // The key is read before the refill, because the row that carries it is replaced there.
    const WideString key = SelectedText(KeyColumn);
    ShowLanguage(mLanguages->GetSelectedIndex());
    SelectEntry(key);
}

// An empty or unknown key leaves the selection as the refill made it. The buttons are updated in
// either case.
void LControlEditStringPropertyPanel::SelectEntry(const WideString& key)
{
    if (const LONG row = key.IsEmpty() || !mList ? -1 : mList->FindItemByText(key, KeyColumn, true); row >= 0)
        mList->SetSelectedIndex(row, -1, true);
    UpdateButtons();
}

void LControlEditStringPropertyPanel::RemoveStringTableEntry()
{
    const LONG row = SelectedRow();
    if (row < 0 || !mStringTable)
        return;
    const WideString key = mList->GetItemText(KeyColumn, row);
    if (!ConfirmRemoval(u"Are you sure you want to remove String ID: %s", u"Remove String Table Entry",
                        KeyColumn))
        return;
    StringTableEntry removed;
    mStringTable->RemoveEntry(key, removed);
    Reload();
    SelectAfterRemoval(row);
    Report();
    Reload();
}

// Children.

void LControlEditStringPropertyPanel::EditChild(bool add)
{
    const RCPtr<LAddEditControlDlg> dialog =
        CreateDialogAs<LAddEditControlDlg>(Runner(), u"dialogAddEditChildControl");
    if (!dialog || !mDescriptor || !mDescriptor->GetSkinDescriptor())
        return;
    // An own reference, so the skin lives through the modal dialog even if the descriptor lets go
    // of it.
    const RCPtr<LSkinDescriptor> classSkin = mDescriptor->GetSkinDescriptor();
    const ControlDescriptorList& children = *classSkin->GetChildren();
    WideString controlName;
    WideString oldClass;
    WideString shownSkin;
    if (!add)
    {
        const LONG row = SelectedRow();
        if (row < 0)
            return;
        const WideString className = mList->GetItemText(ChildClassColumn, row);
        controlName = mList->GetItemText(ChildNameColumn, row);
        dialog->Setup(className, controlName);
        oldClass = className;
        WideString skinName;
        for (ULONG i = 0; i < children.GetCount(); ++i)
        {
            const RCPtr<LControlDescriptor>& child = *children.GetAt(i);
            if (child && child->GetControlName() == controlName && child->GetName() == className &&
                child->GetSkinDescriptor())
                skinName = child->GetSkinDescriptor()->GetSkinName();
        }
        dialog->SelectSkinName(skinName);
        // What the dialog shows at first: a private skin is not among its choices.
        dialog->GetSelectedSkinName(shownSkin);
    }
    StringArray names;
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (const RCPtr<LControlDescriptor>& child = *children.GetAt(i))
            names.Add(child->GetControlName());
    dialog->SetExistingControlNames(names);
    if (Runner().RunEntryDialog(*dialog) != EditDialogAccepted)
        return;
    WideString newClass;
    WideString newName;
    WideString newSkin;
    // Going on would give a child with a private skin a newly made one, since its skin name cannot
    // be chosen in the dialog, and the looks it had would be lost.
    if (!add && dialog->GetControl(newClass, newName) >= 0 && dialog->GetSelectedSkinName(newSkin) >= 0 &&
        newClass == oldClass && newName == controlName && newSkin == shownSkin)
        // OK on what was shown unchanged: the skin stays as it is.
        return;
    const RCPtr<LSkinDescriptor> skinDescriptor = ChosenChildSkin(*dialog, newClass, newName);
    if (!skinDescriptor)
        return;
    if (add)
    {
        const RCPtr<LControlDescriptor> child = LControlDescriptor::Create(
            newClass, newName, mDescriptor->GetClassName(), classSkin->GetSkinName());
        LONG lOrder = 0;
        LONG tabStop = 0;
        LONG zOrder = 0;
        // Each order continues from its own maximum: children with 1, -2, 3 and 4, 0, 2 give 4, 0,
        // 3, so the new child gets 5, 1, 4. Without children it gets 1, 1, 1.
        GetChildOrderMaxima(*classSkin, lOrder, tabStop, zOrder);
        const RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->lOrder = lOrder + 1;
        layout->tabStop = tabStop + 1;
        layout->zOrder = zOrder + 1;
        if (!child->GetLayout() || !(*child->GetLayout() == *layout))
            child->SetLayout(layout);
        child->AttachSkinDescriptor(skinDescriptor);
        mDescriptor->InsertChild(child);
    }
    else
    {
        // Looked up by the old name and not by row, because a sorted list shows the children in
        // another order than the descriptor holds them.
        const LONG index = classSkin->FindIndexByName(controlName);
        if (index < 0)
            return;
        RCPtr<LControlDescriptor> child;
        // Takes the child out of the list and hands it over. The same object goes back in after
        // the changes, so its layout with the three orders survives the rename.
        mDescriptor->ForwardToChildList(static_cast<ULONG>(index), child);
        if (!child)
            return;
        // An edit announces twice: here, while the child is out of the list, and again once it is
        // back.
        Report();
        child->SetClassName(newClass);
        child->SetControlName(newName);
        child->AttachSkinDescriptor(skinDescriptor);
        mDescriptor->InsertChild(child);
    }
    Report();
    Reload();
}

void LControlEditStringPropertyPanel::RemoveChild()
{
    if (SelectedRow() < 0 || !mDescriptor || !mDescriptor->GetSkinDescriptor())
        return;
    const WideString name = SelectedText(ChildNameColumn);
    if (!ConfirmRemoval(u"Are you sure you want to remove Control: %s", u"Remove Control", ChildNameColumn))
        return;
    const LONG index = mDescriptor->GetSkinDescriptor()->FindIndexByName(name);
    if (index < 0)
        return;
    // This reference keeps the child alive until the change was announced and the list no longer
    // shows it.
    RCPtr<LControlDescriptor> removed;
    mDescriptor->ForwardToChildList(static_cast<ULONG>(index), removed);
    Report();
    Reload();
}
} // namespace QV
