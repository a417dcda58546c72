/*
 * Fills, checks and reads back two entry dialogs, one for a string-table entry and one for a
 * create parameter. In both, Initialize looks up the boxes by name, fills the choices and
 * registers the handlers, so it has to run before Setup or the reading call, which work on the
 * boxes it found. A box the skin lacks stays null and is skipped, though reading back fails
 * without the ID box. Both dialogs send their validating and closing notifications through the
 * shared UpperCaseId and RequireId. The create-parameter dialog also swaps its value editor
 * whenever the chosen type changes.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/CreateParamTable.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace QV
{
namespace
{
// Number editors take any 32-bit value.
constexpr double NumberMinimum = -2147483648.0;
constexpr double NumberMaximum = 2147483647.0;
constexpr LONG RealDecimalPlaces = 4;

// Positions in the Boolean value box. Initialize never fills that box, so its items come from the
// skin, which has to list false first and true second.
constexpr LONG BooleanFalseItem = 0;
constexpr LONG BooleanTrueItem = 1;
// Bounds the filling of the type box, the check in Setup and the walk over the editors. Another
// type would also need its place in the editors array of ShowEditorOfType and a case in the
// switches of Setup and GetCreateParam.
constexpr LONG CreateParamTypeCount = 4;

std::vector<WideString> ToVector(const StringArray& names)
{
    std::vector<WideString> list;
    list.reserve(names.GetCount());
    for (ULONG i = 0; i < names.GetCount(); ++i)
        list.push_back(*names.GetAt(i));
    return list;
}

// The item bearing exactly that text, or a new one at the end, becomes the choice.
void ChooseOrAppend(LComboBox& box, const WideString& text)
{
    // Stays -1 when the box has no list or the text is not found; both lead to the insertion
    // below. The item count serves as the insertion index, which puts the new item after the
    // existing ones, or at 0 without a list.
    LONG index = -1;
    if (const ListBoxRCPtr& list = box.GetListBox())
        index = list->FindNextItemByText(text, -1, true);
    if (index < 0)
        index = box.InsertItem(static_cast<LONG>(box.GetListBox() ? box.GetListBox()->GetItemCount() : 0),
                               CreateStringValue(text));
    // A failed insertion leaves the index negative, and the earlier choice then stands.
    if (index >= 0)
        box.SetSelectedIndex(index);
}

// The whole number at the start of the text, as the C library reads one, held to 32 bits.
LONG LeadingInteger(const WideString& text)
{
    // Skips blanks, takes one optional sign, then reads digits up to the first other character: "
    // -12px" gives -12, while "px" or an empty text gives 0.
    const WCHAR* at = text.GetBuffer();
    while (*at == u' ' || (*at >= u'\t' && *at <= u'\r'))
        ++at;
    bool negative = false;
    if (*at == u'+' || *at == u'-')
        negative = *at++ == u'-';
    // The running value is capped at 2^32, so however many digits follow, the next step reaches
    // about 10 * 2^32 at most and cannot overflow 64 bits. The cap lies beyond both LONG limits,
    // so the final clamp still sees an excess: "99999999999" stops at 4294967296 and comes out as
    // 2147483647, and with a minus sign as -2147483648.
    std::int64_t value = 0;
    for (; *at >= u'0' && *at <= u'9'; ++at)
        value = std::min<std::int64_t>(value * 10 + (*at - u'0'), std::int64_t{1} << 32);
    value = negative ? -value : value;
    return static_cast<LONG>(
        std::clamp<std::int64_t>(value, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

void PrepareNumberEditor(LNumericUpDown* editor, LONG decimalPlaces)
{
    if (editor == nullptr)
        return;
    editor->SetValueRange(NumberMinimum, NumberMaximum, LinearScale);
    // A count of 0 leaves the decimals as the skin set them; it does not force whole numbers. The
    // integer editor is prepared this way, which is why GetCreateParam truncates its value.
    if (decimalPlaces > 0)
        editor->SetDecimalPlaces(decimalPlaces);
    editor->SetUserValue(0);
}
} // namespace

void SetCaptionFromTable(LControl& dialog, const WCHAR* key)
{
    // The text is set whether or not the lookup succeeds, so a title given by the skin does not
    // survive a missing key.
    WideString caption;
    if (const RCPtr<LStringTable> table = dialog.GetStringTable())
        table->Lookup(WideString(key), caption);
    dialog.SetText(caption);
}

namespace entry_dialogs
{

// IDs are committed in upper case.
NHRESULT UpperCaseId(const LComboBox* idBox, const NotificationDistributorRCPtr& distributor,
                     const ConstNotificationRCPtr& notification)
{
    // Only the ID box's own validation is rewritten. The cast takes the box to its distributor
    // base, so that the two pointers compare as the same subobject.
    if (idBox == nullptr || distributor.Get() != static_cast<const LNotificationDistributor*>(idBox))
        return NH_HANDLED;
    // The notification is const but its parameter is not: changing the proposed text here turns a
    // typed "my_key" into "MY_KEY". A parameter of another type gives null and is left alone.
    if (auto* params = dynamic_cast<LTextValidationParams*>(notification->GetParameter().Get()))
        params->mProposedText = params->mProposedText.ToUpper();
    return NH_HANDLED;
}

// An OK without an ID keeps the dialog open.
NHRESULT RequireId(const LDialog& dialog, const LComboBox* idBox, const ConstNotificationRCPtr& notification)
{
    // Other results, such as Cancel, pass unchecked, so a dialog with an empty ID can still be
    // dismissed.
    if (dialog.GetResult() != LDialog::ResultOK)
        return NH_HANDLED;
    // The test matches the first one in GetEntry and GetCreateParam: an OK that gets through has
    // an ID to read back.
    if (auto* args = dynamic_cast<LCancelArgs*>(notification->GetParameter().Get()))
        if (idBox == nullptr || idBox->GetText().IsEmpty())
            args->cancel = true;
    return NH_HANDLED;
}
} // namespace entry_dialogs

// The string-table entry.

QV_IMPLEMENT_CONTROL_HANDLER(LAddEditStringTableEntryDlg, LDialog)

LAddEditStringTableEntryDlg::LAddEditStringTableEntryDlg(const ControlRCPtr& parent, const WideString& name)
    : LDialog(parent, name)
{
}

LAddEditStringTableEntryDlg::~LAddEditStringTableEntryDlg()
{
    // The handler was built on this dialog's bare pointer. It is released in the destructor body,
    // which runs before the box members are destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LAddEditStringTableEntryDlg::Initialize()
{
    // The dialog's buttons are its own matter; the boxes below work without them.
    LDialog::Initialize();
    // Has to exist before the registrations further down, which are made through it.
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LAddEditStringTableEntryDlg>>(
        new LNotificationHandler<LAddEditStringTableEntryDlg>(this));
    mIdBox = GetPart<LComboBox>(u"comboTextBoxStringTableEntryID");
    mValueBox = GetPart<LTextBox>(u"textBoxStringTableEntryValue");
    mHelpBox = GetPart<LTextBox>(u"textBoxStringTableEntryHelp");
    if (mIdBox)
    {
        if (mIdBox->HasTextBox())
            mIdBox->SetAddTypedText(true);
        mIdBox->SetItemsFromCollection(ToVector(GetStringTableKeyCatalogue()));
    }
    if (mHelpBox)
        mHelpBox->SetPasswordMode(true);
    mNotificationHandlerRCPtr->RegisterForNotification(&LAddEditStringTableEntryDlg::OnIdValidating,
                                                       NotificationDistributorRCPtr(mIdBox.Get()),
                                                       NID_TEXTBOX_VALIDATING);
    mNotificationHandlerRCPtr->RegisterForNotification(&LAddEditStringTableEntryDlg::OnDialogClosing,
                                                       NotificationDistributorRCPtr(this),
                                                       NID_DIALOG_CLOSING);
    return S_OK;
}

// An empty ID returns before a box is touched, so after a failure only the caption has changed.
HRESULT LAddEditStringTableEntryDlg::Setup(const WideString& id, const WideString& value,
                                           const WideString& help)
{
    SetCaptionFromTable(*this, u"LABEL_EDIT_STRING_TABLE_ENTRY");
    if (id.IsEmpty())
        return E_FAIL;
    if (mIdBox)
        ChooseOrAppend(*mIdBox, id);
    if (mValueBox)
        mValueBox->SetText(value);
    if (mHelpBox)
        mHelpBox->SetText(help);
    return S_OK;
}

HRESULT LAddEditStringTableEntryDlg::GetEntry(WideString& id, WideString& value, WideString& help)
{
    if (!mIdBox || mIdBox->GetText().IsEmpty())
        return E_FAIL;
    // Typed "\n" and "\t" are the line feed and the tab; a backslash is never escaped itself.
    value = mValueBox ? mValueBox->GetText() : WideString();
    // Each typed pair of characters becomes one: a\nb shrinks from four characters to three. The
    // replacement knows no context, so a typed C:\temp comes back as "C:", a tab and "emp".
    value.ReplaceText(u"\\n", u"\n", -1);
    value.ReplaceText(u"\\t", u"\t", -1);
    id = mIdBox->GetText();
    help = mHelpBox ? mHelpBox->GetText() : WideString();
    return S_OK;
}

NHRESULT LAddEditStringTableEntryDlg::OnIdValidating(const NotificationDistributorRCPtr& distributor,
                                                     const ConstNotificationRCPtr& notification)
{
    return entry_dialogs::UpperCaseId(mIdBox.Get(), distributor, notification);
}

NHRESULT LAddEditStringTableEntryDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                                      const ConstNotificationRCPtr& notification)
{
    return entry_dialogs::RequireId(*this, mIdBox.Get(), notification);
}

// The create parameter.

QV_IMPLEMENT_CONTROL_HANDLER(LAddEditCreateParamEntryDlg, LDialog)

LAddEditCreateParamEntryDlg::LAddEditCreateParamEntryDlg(const ControlRCPtr& parent, const WideString& name)
    : LDialog(parent, name)
{
}

LAddEditCreateParamEntryDlg::~LAddEditCreateParamEntryDlg()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LAddEditCreateParamEntryDlg::Initialize()
{
    LDialog::Initialize();
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LAddEditCreateParamEntryDlg>>(
        new LNotificationHandler<LAddEditCreateParamEntryDlg>(this));
    mIdBox = GetPart<LComboBox>(u"comboTextBoxParamID");
    mTextValue = GetPart<LTextBox>(u"textBoxParamValue");
    mBooleanValue = GetPart<LComboBox>(u"comboBoxParamValue");
    mIntegerValue = GetPart<LNumericUpDown>(u"numericUpDownParamValueInt");
    mRealValue = GetPart<LNumericUpDown>(u"numericUpDownParamValueReal");
    mTypeBox = GetPart<LComboBox>(u"comboBoxCreateParamType");
    if (mIdBox)
    {
        if (mIdBox->HasTextBox())
            mIdBox->SetAddTypedText(true);
        mIdBox->SetItemsFromCollection(ToVector(KnownCreateParamNames()));
    }
    if (mTypeBox)
    {
        std::vector<WideString> typeNames;
        // An item's position is its type number, which is why the selected index is used directly
        // as the type elsewhere. A name is pushed on every pass, even an empty one, so that later
        // types do not shift.
        for (LONG type = 0; type < CreateParamTypeCount; ++type)
        {
            WideString typeName;
            LCreateParamTable::TypeToName(type, typeName);
            typeNames.push_back(typeName);
        }
        mTypeBox->SetItemsFromCollection(typeNames);
    }
    PrepareNumberEditor(mIntegerValue.Get(), 0);
    PrepareNumberEditor(mRealValue.Get(), RealDecimalPlaces);
    mNotificationHandlerRCPtr->RegisterForNotification(&LAddEditCreateParamEntryDlg::OnTypeSelectionChange,
                                                       NotificationDistributorRCPtr(mTypeBox.Get()),
                                                       NID_SELECTION_CHANGE);
    mNotificationHandlerRCPtr->RegisterForNotification(&LAddEditCreateParamEntryDlg::OnIdValidating,
                                                       NotificationDistributorRCPtr(mIdBox.Get()),
                                                       NID_TEXTBOX_VALIDATING);
    mNotificationHandlerRCPtr->RegisterForNotification(&LAddEditCreateParamEntryDlg::OnDialogClosing,
                                                       NotificationDistributorRCPtr(this),
                                                       NID_DIALOG_CLOSING);
    // Chosen after the names are in, since the index needs an item to point to.
    if (mTypeBox)
        mTypeBox->SetSelectedIndex(CreateParamBoolean);
    // Handlers run only once the dialog is initialised.
    ShowEditorOfType();
    return S_OK;
}

HRESULT LAddEditCreateParamEntryDlg::Setup(const WideString& id, const WideString& value, LONG type)
{
    SetCaptionFromTable(*this, u"LABEL_EDIT_CREATE_PARAM");
    if (id.IsEmpty() || type < 0 || type >= CreateParamTypeCount)
        return E_FAIL;
    // Only the editor of the given type receives the value; the other three keep what they had.
    switch (type)
    {
    case CreateParamBoolean:
        // Case does not matter, so "true" and "TRUE" both choose item 1. Everything else,
        // including "1" and an empty text, chooses item 0.
        if (mBooleanValue)
            mBooleanValue->SetSelectedIndex(value.ToUpper() == u"TRUE" ? BooleanTrueItem : BooleanFalseItem);
        break;
    case CreateParamInteger:
        if (mIntegerValue)
            mIntegerValue->SetUserValue(LeadingInteger(value));
        break;
    case CreateParamReal:
        if (mRealValue)
            mRealValue->SetUserValue(value.ToDouble());
        break;
    default:
        if (mTextValue)
            mTextValue->SetText(value);
        break;
    }
    // The value is already in its editor when the type changes. That change reaches
    // OnTypeSelectionChange, which brings the matching editor into view.
    if (mTypeBox)
    {
        mTypeBox->SetSelectedIndex(type);
        mTypeBox->SetEnabled(false);
    }
    if (mIdBox)
        ChooseOrAppend(*mIdBox, id);
    return S_OK;
}

HRESULT LAddEditCreateParamEntryDlg::GetCreateParam(WideString& id, WideString& value, LONG& type)
{
    if (!mIdBox || mIdBox->GetText().IsEmpty())
        return E_FAIL;
    // Without a type box this is -1, which falls to the default case and fails just as an unchosen
    // type does.
    const LONG chosen = mTypeBox ? mTypeBox->GetSelectedIndex() : -1;
    WideString text;
    switch (chosen)
    {
    case CreateParamBoolean:
        // Only item 0 writes "False". Item 1, no choice at all and a missing box all write "True".
        text = mBooleanValue && mBooleanValue->GetSelectedIndex() == BooleanFalseItem ? u"False" : u"True";
        break;
    case CreateParamInteger:
        // Truncation goes towards zero: 2.7 is written as "2" and -2.7 as "-2". The cast to int
        // relies on the 32-bit range given to the editor by PrepareNumberEditor.
        text = WideString::Format(
            u"%d", mIntegerValue ? static_cast<int>(std::trunc(mIntegerValue->GetUserValue())) : 0);
        break;
    case CreateParamReal:
        // "%f" writes six decimals whatever the editor displays, so 0.5 is read back as
        // "0.500000".
        text = WideString::Format(u"%f", mRealValue ? mRealValue->GetUserValue() : 0.0);
        break;
    case CreateParamString:
        text = mTextValue ? mTextValue->GetText() : WideString();
        break;
    default:
        return E_FAIL;
    }
    // The outputs are assigned only here, after the last way to fail, so a caller's variables are
    // never half written.
    value = text;
    id = mIdBox->GetText();
    type = chosen;
    return S_OK;
}

NHRESULT LAddEditCreateParamEntryDlg::OnTypeSelectionChange(const NotificationDistributorRCPtr& distributor,
                                                            const ConstNotificationRCPtr&)
{
    if (mTypeBox && distributor.Get() == static_cast<const LNotificationDistributor*>(mTypeBox.Get()))
        ShowEditorOfType();
    return NH_HANDLED;
}

// Called directly at the end of Initialize and from the selection handler afterwards. The array
// order has to follow the type numbers, because its index is compared with the type.
void LAddEditCreateParamEntryDlg::ShowEditorOfType()
{
    const LONG type = mTypeBox ? mTypeBox->GetSelectedIndex() : -1;
    if (type < 0 || type >= CreateParamTypeCount)
        return;
    // The editors in type order: the chosen one alone is shown.
    LControl* const editors[] = {mBooleanValue.Get(), mIntegerValue.Get(), mRealValue.Get(),
                                 mTextValue.Get()};
    // The loop hides as well as shows, so the editor of the previous type disappears in the same
    // pass. Editors the skin lacks are skipped without shifting the others.
    for (LONG i = 0; i < CreateParamTypeCount; ++i)
        if (editors[i] != nullptr)
            editors[i]->SetShown(i == type);
}

NHRESULT LAddEditCreateParamEntryDlg::OnIdValidating(const NotificationDistributorRCPtr& distributor,
                                                     const ConstNotificationRCPtr& notification)
{
    return entry_dialogs::UpperCaseId(mIdBox.Get(), distributor, notification);
}

// Registered on the dialog itself, so there is no distributor to tell apart here.
NHRESULT LAddEditCreateParamEntryDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                                      const ConstNotificationRCPtr& notification)
{
    return entry_dialogs::RequireId(*this, mIdBox.Get(), notification);
}

} // namespace QV
