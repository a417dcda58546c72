/*
 * Runs the dialog in which a child control gets its class, name and skin. Initialize stores the
 * parts, lists the classes and registers the handlers, so it has to run before the methods that
 * work on those parts. Setup then turns the dialog to editing an existing child,
 * SetExistingControlNames supplies the names to test against, and SelectSkinName picks from the
 * skins of the current class. A class change refills the skins, a name change re-evaluates the OK
 * button, and closing with OK is cancelled while an entry is missing. GetControl and
 * GetSelectedSkinName read the outcome.
 */
#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinSourceTree.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <vector>

namespace QV
{
namespace
{
// A control name becomes a C++ identifier part and a path part: letters and digits only.
constexpr const WCHAR* ControlNameCharacters =
    u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
constexpr const WCHAR* OkButtonName = u"buttonOK";

WideString SelectedItemText(LListBox& list)
{
    // Just the first selected index counts, and it is checked against the item count before use.
    // No selection, an index past the end and an item without a value all give an empty string,
    // which callers treat as "nothing chosen".
    const std::vector<ULONG>& selected = list.GetSelectedIndices();
    if (selected.empty() || selected.front() >= list.GetItemCount())
        return WideString();
    const ConstRCPtr<LTaggableObject>& value = list.GetItemValue(selected.front());
    return value ? value->ToString() : WideString();
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LAddEditControlDlg, LDialog)

LAddEditControlDlg::LAddEditControlDlg(const ControlRCPtr& parent, const WideString& name)
    : LDialog(parent, name)
{
}

LAddEditControlDlg::~LAddEditControlDlg()
{
    // The handler was built on this dialog's pointer, so it is let go before the members its
    // callbacks use are destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LAddEditControlDlg::Initialize()
{
    LDialog::Initialize();
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LAddEditControlDlg>>(new LNotificationHandler<LAddEditControlDlg>(this));
    mClassBox = GetPart<LComboBox>(u"comboTextBoxControlClassName");
    mNameBox = GetPart<LTextBox>(u"textBoxControlName");
    mSkinList = GetPart<LListBox>(u"listBoxSkinName");
    if (mClassBox && mClassBox->HasTextBox())
        mClassBox->SetAddTypedText(true);
    if (mNameBox)
        mNameBox->SetCharacterFilter(WideString(ControlNameCharacters), true);
    if (mClassBox)
    {
        std::vector<WideString> classNames;
        GetControlClassNames(classNames);
        for (const WideString& className : classNames)
            mClassBox->AddItemText(className);
    }
    // Registered after the class names are added, so filling the box does not reach
    // OnClassSelectionChange.
    mNotificationHandlerRCPtr->RegisterForNotification(
        &LAddEditControlDlg::OnDialogClosing, NotificationDistributorRCPtr(this), NID_DIALOG_CLOSING);
    mNotificationHandlerRCPtr->RegisterForNotification(&LAddEditControlDlg::OnClassSelectionChange,
                                                       NotificationDistributorRCPtr(mClassBox.Get()),
                                                       NID_SELECTION_CHANGE);
    mNotificationHandlerRCPtr->RegisterForNotification(&LAddEditControlDlg::OnNameTextChange,
                                                       NotificationDistributorRCPtr(mNameBox.Get()),
                                                       NID_TEXTBOX_TEXT_CHANGE);
    if (mClassBox)
    {
        mClassBox->SetSelectedIndex(0);
        // Filled directly, so the first list does not depend on the selection above raising a
        // notification. A second fill does no harm, as FillSkinList empties the list first.
        FillSkinList(mClassBox->GetText());
    }
    // The button stays off until UpdateOkButton sees a usable name.
    if (const ControlRCPtr ok = GetChild(OkButtonName))
        ok->SetEnabled(false);
    return S_OK;
}

HRESULT LAddEditControlDlg::FillSkinList(const WideString& className)
{
    if (!mSkinList)
        return E_FAIL;
    mSkinList->RemoveAllItems();
    SkinUtils::NameList skins;
    SkinUtils::GetSkinClassNames(className, skins);
    std::vector<ConstRCPtr<LTaggableObject>> values;
    for (const WideString& skin : skins)
        values.push_back(CreateStringValue(skin));
    const HRESULT result = mSkinList->SetItems(&values);
    // Preselecting the first skin lets the dialog close with OK without a visit to this list.
    if (mSkinList->GetItemCount() > 0)
        mSkinList->SetSelectedIndex(0, -1, true);
    return result;
}

HRESULT LAddEditControlDlg::Setup(const WideString& className, const WideString& controlName)
{
    SetCaptionFromTable(*this, u"LABEL_EDIT_CHILD_DIALOG");
    if (className.IsEmpty() || controlName.IsEmpty())
        return E_FAIL;
    // Stored before the name box is filled, because a text change raised there runs IsNameTaken,
    // which must already know the child's own name.
    mOwnName = controlName;
    if (mClassBox)
    {
        LONG index = mClassBox->GetListBox() ? mClassBox->GetListBox()->FindItemByText(className, true) : -1;
        if (index < 0)
            index = mClassBox->AddItemText(className);
        // Selecting the class can refill the skin list through OnClassSelectionChange, so
        // SelectSkinName belongs after Setup; a skin picked earlier would be replaced by the first
        // one.
        if (index >= 0)
            mClassBox->SetSelectedIndex(index);
    }
    if (mNameBox)
        mNameBox->SetText(controlName);
    UpdateOkButton();
    return S_OK;
}

HRESULT LAddEditControlDlg::SelectSkinName(const WideString& skin)
{
    if (skin.IsEmpty())
        return S_FALSE;
    if (!mSkinList)
        return E_FAIL;
    for (ULONG i = 0; i < mSkinList->GetItemCount(); ++i)
    {
        const ConstRCPtr<LTaggableObject>& value = mSkinList->GetItemValue(i);
        if (value && value->ToString() == skin)
        {
            mSkinList->SetSelectedIndex(static_cast<LONG>(i), -1, true);
            return S_OK;
        }
    }
    // An unknown skin falls back to the first entry, and E_FAIL tells the caller that the
    // requested one was not selected.
    mSkinList->SetSelectedIndex(0, -1, true);
    return E_FAIL;
}

HRESULT LAddEditControlDlg::SetExistingControlNames(const StringArray& names)
{
    if (&names != &mExistingNames)
        mExistingNames = names;
    // Setup ends with the same update, so the two may be called in either order.
    UpdateOkButton();
    return S_OK;
}

HRESULT LAddEditControlDlg::GetControl(WideString& className, WideString& controlName)
{
    if (!mClassBox)
        return E_FAIL;
    const WideString chosenClass = mClassBox->GetText();
    const WideString name = mNameBox ? mNameBox->GetText() : WideString();
    if (chosenClass.IsEmpty() || name.IsEmpty())
        return E_FAIL;
    // Both outputs are written together once both values are known, so a failure leaves the
    // caller's strings untouched.
    className = chosenClass;
    controlName = name;
    return S_OK;
}

HRESULT LAddEditControlDlg::GetSelectedSkinName(WideString& skin)
{
    skin = mSkinList ? SelectedItemText(*mSkinList) : WideString();
    // S_FALSE also passes SUCCEEDED, so a caller has to compare with S_OK or test the string to
    // learn whether a skin is selected.
    return skin.IsEmpty() ? S_FALSE : S_OK;
}

bool LAddEditControlDlg::IsNameTaken(const WideString& name) const
{
    // The edited child is among the names once; its own entry is no clash, whatever the case.
    const int own = mOwnName.IsEmpty() ? -1 : mExistingNames.Find(mOwnName, true, 0);
    // Walks all matches, not just the first. With the names "ok" and "list" and "ok" as own name,
    // typing "OK" finds index 0, which is skipped, and is free; typing "List" finds index 1 and is
    // taken. Without an own name the index is -1, so each match counts as a clash.
    for (int i = mExistingNames.Find(name, false, 0); i >= 0; i = mExistingNames.Find(name, false, i + 1))
        if (i != own)
            return true;
    return false;
}

void LAddEditControlDlg::UpdateOkButton()
{
    const ControlRCPtr ok = GetChild(OkButtonName);
    if (!ok || !mNameBox)
        return;
    const WideString& name = mNameBox->GetText();
    ok->SetEnabled(!name.IsEmpty() && !IsNameTaken(name));
}

NHRESULT LAddEditControlDlg::OnClassSelectionChange(const NotificationDistributorRCPtr&,
                                                    const ConstNotificationRCPtr&)
{
    if (mClassBox)
        FillSkinList(mClassBox->GetText());
    return NH_HANDLED;
}

NHRESULT LAddEditControlDlg::OnNameTextChange(const NotificationDistributorRCPtr& distributor,
                                              const ConstNotificationRCPtr&)
{
    // The cast brings the text box pointer to the distributor base, so both sides of the
    // comparison point to the same subobject.
    if (mNameBox && distributor.Get() == static_cast<const LNotificationDistributor*>(mNameBox.Get()))
        UpdateOkButton();
    return NH_HANDLED;
}

NHRESULT LAddEditControlDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                             const ConstNotificationRCPtr& notification)
{
    // Results other than OK close without any check, so an incomplete dialog can still be
    // abandoned.
    if (GetResult() != ResultOK || !mClassBox || !mNameBox)
        return NH_HANDLED;
    auto* args = dynamic_cast<LCancelArgs*>(notification->GetParameter().Get());
    if (args == nullptr)
        return NH_HANDLED;
    // A skin is required only when the class offers some; an empty list does not hold the dialog
    // open.
    if (mSkinList && mSkinList->GetItemCount() > 0 && SelectedItemText(*mSkinList).IsEmpty())
        args->cancel = true;
    if (mClassBox->GetText().IsEmpty() || mNameBox->GetText().IsEmpty())
        args->cancel = true;
    return NH_HANDLED;
}
} // namespace QV
