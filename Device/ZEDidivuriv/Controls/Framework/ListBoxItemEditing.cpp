// Editing a record in place: the editor classes an item knows, what commits their edit, the
// create parameters passed on to the editor, and Tab out of an editor.
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"

#include "Device/ZEDidivuriv/Application/NameList.h"
#include "Device/ZEDidivuriv/ControlBase/CreateParamTable.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/UserInterfaceHelpers.h"

#include <exception>
#include <optional>
#include <vector>

namespace QV
{
// What an item does with an editor of one class.
struct ListItemEditorKind
{
    bool (*matches)(LControl& editor);
    // The editor's notification that ends an edit and commits it.
    const WCHAR* committedBy;
    HRESULT (*show)(LControl& editor, const WideString& text);
    WideString (*read)(LControl& editor);
};

namespace
{
const WCHAR* const ItemParamPrefix = u"LIST_ITEM_";
constexpr int ItemParamPrefixLength = 10;

template <class T> bool Is(LControl& editor)
{
    return dynamic_cast<T*>(&editor) != nullptr;
}

HRESULT ShowInTextBox(LControl& editor, const WideString& text)
{
    return editor.SetText(text);
}

WideString ReadTextBox(LControl& editor)
{
    return editor.GetText();
}

// An empty text leaves the number as it is: a record without a value has nothing to show.
HRESULT ShowInUpDown(LControl& editor, const WideString& text)
{
    if (text.IsEmpty())
        return S_OK;
    editor.OnValueChange(editor.ValueToFraction(text.ToDouble()));
    return S_OK;
}

WideString ReadUpDown(LControl& editor)
{
    return WideString::FromDouble(editor.FractionToValue(editor.GetValue()), -1);
}

// The choice of that exact text, else none; the box keeps its text when nothing matches.
HRESULT ShowInCombo(LControl& editor, const WideString& text)
{
    auto& combo = static_cast<LComboBox&>(editor);
    const ListBoxRCPtr& list = combo.GetListBox();
    combo.SetSelectedIndex(list ? list->FindNextItemByText(text, -1, true) : -1);
    return S_OK;
}

WideString ReadCombo(LControl& editor)
{
    auto& combo = static_cast<LComboBox&>(editor);
    const LONG chosen = combo.GetSelectedIndex();
    if (chosen < 0)
        return WideString();
    return ValueText(combo.GetItemValue(chosen));
}

// A record whose value offers choices shows the value's own text; a combo editor offers the
// choices.
const TaggableArray* AsChoices(const ConstRCPtr<LTaggableObject>& value)
{
    return ChoicesOf(value.Get());
}

const WCHAR* const LoadingChoicesText = u"Loading Editable List Item...";

// One row per editor class, looked up in order; an editor of another class still shows while its
// item has the focus, but nothing commits its edits.
const ListItemEditorKind EditorKinds[] = {
    {&Is<LTextBox>, NID_TEXTBOX_VALIDATED, &ShowInTextBox, &ReadTextBox},
    {&Is<LNumericUpDown>, NID_VALUE_CHANGE, &ShowInUpDown, &ReadUpDown},
    {&Is<LComboBox>, NID_SELECTION_CHANGE, &ShowInCombo, &ReadCombo},
};

const ListItemEditorKind* FindEditorKind(LControl* editor)
{
    if (editor == nullptr)
        return nullptr;
    for (const ListItemEditorKind& kind : EditorKinds)
        if (kind.matches(*editor))
            return &kind;
    return nullptr;
}
} // namespace

HRESULT LListBoxItem::ReadCreateParams()
{
    // The item's own parameters are all for its editor; the control's are not read here.
    const RCPtr<LControlDescriptor> descriptor = GetDescriptor();
    if (!descriptor || !descriptor->createParams)
        return S_FALSE;
    const RCPtr<LCreateParamTable> table = LCreateParamTable::Create(CreateParamMap());
    const WideString prefix(ItemParamPrefix);
    for (const auto& [name, entry] : descriptor->createParams->GetEntries())
    {
        if (name.GetLength() <= ItemParamPrefixLength || !(name.Mid(0, ItemParamPrefixLength) == prefix))
            continue;
        LONG type = CreateParamString;
        LCreateParamTable::NameToType(entry.typeName, type);
        table->Set(name.Mid(ItemParamPrefixLength), entry.value, type);
    }
    if (auto* upDown = dynamic_cast<LNumericUpDown*>(GetChild(WideString(EditorName)).Get()))
        return upDown->ApplyCreateParamTable(*table);
    return S_FALSE;
}

void LListBoxItem::WireEditor()
{
    mEditorKind = FindEditorKind(mEditor.Get());
    mCommitWired = false;
    if (mEditorKind == nullptr || !mNotificationHandlerRCPtr)
        return;
    mCommitWired = mNotificationHandlerRCPtr->RegisterForNotification(
                       &LListBoxItem::OnEditorCommit, NotificationDistributorRCPtr(mEditor.Get()),
                       mEditorKind->committedBy) >= 0;
}

NHRESULT LListBoxItem::OnEditorCommit(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    CommitEdit();
    return NH_FORWARD_TO_BASE;
}

bool LListBoxItem::IsComboBoxEditor() const
{
    return dynamic_cast<LComboBox*>(mEditor.Get()) != nullptr;
}

template <class Fill> auto LListBoxItem::WithoutCommit(Fill&& fill)
{
    // Filling the editor is not an edit of the user's.
    std::optional<CAutoNotificationDisabler<LListBoxItem>> quiet;
    if (mCommitWired && mEditorKind != nullptr)
    {
        try
        {
            quiet.emplace(mNotificationHandlerRCPtr, NotificationDistributorRCPtr(mEditor.Get()),
                          mEditorKind->committedBy);
        }
        catch (const std::exception&)
        {
            // The registration is gone already: no commit follows to hold back.
        }
    }
    return fill();
}

void LListBoxItem::CloseEditor()
{
    const ControlRCPtr hold(this);
    const ControlRCPtr editor = mEditor;
    mEditedValue = nullptr;
    // Taking the focus back commits what the editor holds: that belongs to the record gone.
    WithoutCommit(
        [&]
        {
            EndEditing();
            return editor->SetShown(false);
        });
}

HRESULT LListBoxItem::SetEditText(const WideString& text)
{
    if (!mEditor)
        return E_FAIL;
    if (mEditorKind == nullptr)
        return mEditor->SetText(text);
    const ControlRCPtr editor = mEditor;
    return WithoutCommit([&] { return mEditorKind->show(*editor, text); });
}

void LListBoxItem::PrepareComboEditor()
{
    auto* combo = dynamic_cast<LComboBox*>(mEditor.Get());
    if (combo == nullptr)
        return;
    // Choices are loaded only when the editor is about to be used: a long list of rows each with
    // its own choices would otherwise fill every pooled editor on every scroll.
    if (AsChoices(mRecord.value) != nullptr)
    {
        mChoicesPending = true;
        return;
    }
    const ComboBoxRCPtr hold(combo);
    WithoutCommit(
        [&]
        {
            combo->SetSelectedIndex(-1);
            if (const ListBoxRCPtr& list = combo->GetListBox())
                list->RemoveAllItems();
            return combo->SetText(GetDisplayText());
        });
}

void LListBoxItem::LoadPendingChoices()
{
    auto* combo = dynamic_cast<LComboBox*>(mEditor.Get());
    const TaggableArray* choices = AsChoices(mRecord.value);
    if (combo == nullptr || !mChoicesPending || choices == nullptr)
        return;
    const ComboBoxRCPtr hold(combo);
    std::vector<ConstRCPtr<LTaggableObject>> values;
    values.reserve(choices->GetCount());
    for (ULONG i = 0; i < choices->GetCount(); ++i)
        values.push_back(*choices->GetAt(i));
    const WideString shown = GetDisplayText();
    // Cleared first: the busy cursor's idle pass may bind another record, whose choices then wait.
    mChoicesPending = false;
    const LBusyCursor busy{WideString(LoadingChoicesText)};
    WithoutCommit(
        [&]
        {
            // The box may still show a choice of the record bound before; the new choices are
            // matched against this record's text.
            combo->SetText(shown);
            return combo->SetItems(&values);
        });
}

HRESULT LListBoxItem::CommitEdit()
{
    if (!mEditor)
        return E_FAIL;
    const WideString text = mEditorKind != nullptr ? mEditorKind->read(*mEditor) : mEditor->GetText();
    Distribute(LNotification::Create(NID_ITEM_EDITED, RCPtr<LRefCountedObject>(new StringValue(text))));
    return 1;
}

LONG LListBoxItem::MoveFocus(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return E_INVALIDARG;
    const ControlRCPtr hold(this);
    if (mEditor)
        EndEditing();
    RCPtr<LKeyParam> passed = key;
    const ControlRCPtr list = GetParent();
    if (list && (key->mKey.code & KeyCode::CtrlBit) == 0)
    {
        // Tab goes on to the next item while there is one; past the last (or before the first)
        // it would wrap round inside the list, so it leaves the list instead.
        const bool backward = (key->mKey.code & KeyCode::ShiftBit) != 0;
        const ControlRCPtr neighbour = list->GetAdjacentChild(this, backward);
        const LONG at = list->GetChildInOrder(this, TabOrder);
        const LONG next = neighbour ? list->GetChildInOrder(neighbour.Get(), TabOrder) : -1;
        const bool onward = next >= 0 && (backward ? next < at : next > at);
        if (!onward)
            passed = RCPtr<LKeyParam>(new LKeyParam(
                KeyCode(key->mKey.code | KeyCode::CtrlBit, key->mKey.sides, key->mKey.previousState),
                key->mValue));
    }
    return OnKey(passed);
}
} // namespace QV
