/*
 * Gives the rows of a list box a check box and an icon. The checked flag and the icon live in one
 * record per item, while a pool of row controls is bound to items; BindItemControl copies a record
 * into its row. Input runs the other way: a check box notification is traced back to an item
 * index, the item is selected and the list sends a notification of its own. mAutoValueSet chooses
 * whether value changes or clicks are listened to, and mBindingCheckBox keeps the list's own
 * writes from counting as input. mCheckedCount has to change along with the flags.
 */
#include "Device/ZEDidivuriv/Controls/Framework/CheckedListBox.h"

#include "Device/ZEDidivuriv/ControlBase/Look.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPart.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

#include <cmath>
#include <limits>
#include <typeinfo>

namespace QV
{
namespace
{
const WCHAR* const CheckBoxName = u"checkBox";
const WCHAR* const CheckBoxTextParam = u"SET_CHECKBOX_CONTROL_TEXT";

// Rounded half away from zero into the 32-bit range; not a number gives the smallest value.
LONG ClampedRound(double value)
{
    // Not a number fails both range comparisons below and would reach the cast, whose result is
    // then undefined.
    if (std::isnan(value))
        return std::numeric_limits<LONG>::min();
    const double rounded = RoundHalfAway(value);
    // The limits are tested before the cast because converting an out-of-range double is
    // undefined; 3e9 gives 2147483647.
    if (rounded <= static_cast<double>(std::numeric_limits<LONG>::min()))
        return std::numeric_limits<LONG>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<LONG>::max()))
        return std::numeric_limits<LONG>::max();
    return static_cast<LONG>(rounded);
}

bool IsDefaultRecord(const ListBoxRecord& record)
{
    // One field that differs is enough to make the record count as filled.
    return !record.value && record.selection == 0 && !record.alternate && !record.separator && !record.hidden;
}
} // namespace

WideString LIndexedDataParam::ToString() const
{
    WideString text = WideString::Format(u"LIndexedDataParam: Index = %d, Data = ", static_cast<int>(mIndex));
    if (mData)
        text += mData->ToString();
    return text;
}

WideString LIndexedDataWithValueParam::ToString() const
{
    // The base text comes first, so the result still begins with "LIndexedDataParam"; a value of 1
    // adds " Value = 1.000000".
    return LIndexedDataParam::ToString() + WideString::Format(u" Value = %lf", mValue);
}

QV_IMPLEMENT_CONTROL_HANDLER(LCheckedListBoxItem, LListBoxItem)

LCheckedListBoxItem::LCheckedListBoxItem(const ControlRCPtr& parent, const WideString& name)
    : LListBoxItem(parent, name)
{
}

LCheckedListBoxItem::~LCheckedListBoxItem()
{
    mNotificationHandlerRCPtr = nullptr;
}

RCPtr<LButton> LCheckedListBoxItem::GetCheckBox()
{
    // The result is null when the child is missing or is not a button, so callers test it before
    // use.
    return RCPtr<LButton>(dynamic_cast<LButton*>(GetChild(CheckBoxName).Get()));
}

HRESULT LCheckedListBoxItem::Initialize()
{
    const HRESULT result = LControl::Initialize();
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LCheckedListBoxItem>>(new LNotificationHandler<LCheckedListBoxItem>(this));
    const RCPtr<LButton> checkBox = GetCheckBox();
    if (checkBox)
        mNotificationHandlerRCPtr->RegisterForNotification(&LCheckedListBoxItem::OnCheckBoxHoverChange,
                                                           NotificationDistributorRCPtr(checkBox.Get()),
                                                           NID_HOVER_CONDITION_CHANGE);
    WideString text;
    // Case does not matter, and any text other than "true" turns the option off. Without the
    // parameter the field keeps its value.
    if (GetCreateParam(CheckBoxTextParam, text))
        mCheckBoxText = text.ToLower() == u"true";
    if (checkBox)
    {
        // The item's focus and tool tip serve for its box.
        checkBox->SetNotFocusable(true);
        checkBox->SetUsesParentToolTip(true);
    }
    return result;
}

NHRESULT LCheckedListBoxItem::OnCheckBoxHoverChange(const NotificationDistributorRCPtr&,
                                                    const ConstNotificationRCPtr& notification)
{
    const auto* conditions =
        notification ? dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get()) : nullptr;
    // The flag is set only on the step into hover. Leaving gives false, and so does a notification
    // in which both the old and the new flags hold the hovered bit.
    if (conditions != nullptr)
        SetStateFlag((conditions->mFlags & ConditionBit::Hovered) != 0 &&
                     (conditions->mPreviousFlags & ConditionBit::Hovered) == 0);
    return NH_FORWARD_TO_BASE;
}

HRESULT LCheckedListBoxItem::BindRecord(const ListBoxRecord& record, bool redraw)
{
    // A blank row loses its icon and box here. The list's BindItemControl sets both again after
    // its base call, so an item inside the list still gets its box even if its record is blank.
    if (IsDefaultRecord(record))
    {
        SetIcon(nullptr);
        ShowCheckBox(false);
    }
    const HRESULT result = LListBoxItem::BindRecord(record, redraw);
    // The base binding has to come first, because the box takes its text from GetText.
    if (mCheckBoxText)
        if (const RCPtr<LButton> checkBox = GetCheckBox())
            checkBox->SetText(GetText());
    return result;
}

HRESULT LCheckedListBoxItem::SelectCheckBoxLook(LONG index)
{
    const RCPtr<LButton> checkBox = GetCheckBox();
    if (!IsInitialized() || !checkBox)
        return S_FALSE;
    return checkBox->SelectLook(index);
}

void LCheckedListBoxItem::SetCheckBoxValue(bool checked)
{
    // This takes the button's value change path, so the list sets mBindingCheckBox around its call
    // to keep the change from being treated as input.
    if (const RCPtr<LButton> checkBox = GetCheckBox())
        checkBox->OnValueChange(checked ? 1.0 : 0.0);
}

void LCheckedListBoxItem::ShowCheckBox(bool shown)
{
    if (const RCPtr<LButton> checkBox = GetCheckBox())
        checkBox->SetShown(shown);
}

void LCheckedListBoxItem::SetIcon(const ConstRCPtr<IPartBitmap>& icon)
{
    // A drop-down row shows its icon in its check box, as the box it drops from shows the chosen
    // row's: the row's own look would draw it in the middle of the row, over the row's text.
    const RCPtr<LButton> checkBox = IsDropDown() ? GetCheckBox() : nullptr;
    // Both the icon and its place are compared: the same icon still has to move when the row
    // starts or stops being a drop-down row.
    if (icon.Get() == mIcon.Get() && static_cast<bool>(checkBox) == mIconInCheckBox)
        return;
    // The old place is cleared first, while mIconInCheckBox still tells where it was; otherwise
    // the icon could stay visible in both places.
    ShowIcon(mIconInCheckBox ? ControlRCPtr(GetCheckBox().Get()) : ControlRCPtr(this), nullptr);
    mIcon = icon;
    mIconInCheckBox = static_cast<bool>(checkBox);
    ShowIcon(checkBox ? ControlRCPtr(checkBox.Get()) : ControlRCPtr(this), icon);
}

void LCheckedListBoxItem::ShowIcon(const ControlRCPtr& control, const ConstRCPtr<IPartBitmap>& icon)
{
    if (!control)
        return;
    // The row and its check box use different image modes for the icon.
    const LONG mode = control.Get() == this ? IconImageMode : CheckBoxIconMode;
    // Every existing look gets the icon, so it does not depend on which look is selected. Empty
    // look slots are skipped.
    for (LONG look = static_cast<LONG>(control->GetLookCount()) - 1; look >= 0; --look)
        if (control->GetLookAt(look))
            control->SetLookByIndex(icon, mode, look, true);
}

QV_IMPLEMENT_CONTROL_HANDLER(LCheckedListBox, LListBox)

LCheckedListBox::LCheckedListBox(const ControlRCPtr& parent, const WideString& name) : LListBox(parent, name) {}

LCheckedListBox::~LCheckedListBox()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LCheckedListBox::Initialize()
{
    // The handler map comes first: the list's own initialisation already makes item controls.
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LCheckedListBox>>(new LNotificationHandler<LCheckedListBox>(this));
    const HRESULT result = LListBox::Initialize();
    if (result < 0)
        return result;
    // The exact type is compared, so derived classes get neither the look's icons nor read-only
    // boxes from here. The count is checked before the look is fetched.
    if (typeid(*this) == typeid(LCheckedListBox) && GetLookCount() > static_cast<ULONG>(IconLook) &&
        GetLookAt(IconLook))
    {
        LoadIcons();
        SetCheckBoxesReadOnly(true);
        // Rows made during the base initialisation were bound before the icons were loaded, so
        // they are refreshed.
        RefreshItemControls(GetFirstVisibleIndex());
    }
    return result;
}

void LCheckedListBox::LoadIcons()
{
    const RCPtr<LLook> look = GetLookAt(IconLook);
    // Parts without a bitmap are left out, so the cycling in GetItemIcon never lands on an empty
    // entry.
    for (const ConstRCPtr<LVisualPart>& part : look->GetParts())
        if (part && part->GetBitmap())
            mIcons.push_back(part->GetBitmap());
}

HRESULT LCheckedListBox::InsertItemRecord(ULONG index)
{
    // The index may be at most the current number of records; an index equal to it appends.
    mCheckedRecords.insert(mCheckedRecords.begin() + index, CheckedItemRecord());
    return S_OK;
}

HRESULT LCheckedListBox::EraseItemRecord(ULONG index)
{
    // The flag has to be read before the record is erased, or the count would keep an item that is
    // gone.
    if (mCheckedRecords[index].checked)
        AdjustCheckedCount(-1);
    mCheckedRecords.erase(mCheckedRecords.begin() + index);
    return S_OK;
}

HRESULT LCheckedListBox::SwapItems(ULONG a, ULONG b)
{
    // Flag and icon travel together with the item, and the checked count stays the same.
    std::swap(mCheckedRecords[a], mCheckedRecords[b]);
    return S_OK;
}

LONG LCheckedListBox::SetItemCount(ULONG count)
{
    const LONG result = LListBox::SetItemCount(count);
    // A change of size can add or drop several records at once, so the count is rebuilt from the
    // flags.
    RecountCheckedItems();
    return result;
}

void LCheckedListBox::RecountCheckedItems()
{
    mCheckedCount = 0;
    for (ULONG i = 0; i < GetItemCount(); ++i)
        mCheckedCount += GetCheckedItemRecord(i).checked ? 1 : 0;
}

void LCheckedListBox::WireCheckBox(LButton& checkBox)
{
    // There is nothing to register with until Initialize has made the handler.
    if (!mNotificationHandlerRCPtr)
        return;
    const NotificationDistributorRCPtr source(&checkBox);
    // A box is wired to one of the two notifications, never both; SetAutoValueSet relies on this
    // when it switches over.
    if (mAutoValueSet)
        mNotificationHandlerRCPtr->RegisterForNotification(&LCheckedListBox::OnCheckBoxValueChange, source,
                                                           NID_VALUE_CHANGE);
    else
        mNotificationHandlerRCPtr->RegisterForNotification(&LCheckedListBox::OnCheckBoxClicked, source,
                                                           NID_LEFT_CLICK);
}

HRESULT LCheckedListBox::CreateItemControl()
{
    // The pool size, rather than the result, tells whether a row was really added. A new row is
    // the last one: growth from 4 to 5 makes it index 4.
    const ULONG before = GetPoolSize();
    const HRESULT result = LListBox::CreateItemControl();
    if (GetPoolSize() == before)
        return result;
    const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(static_cast<LONG>(GetPoolSize()) - 1);
    if (const RCPtr<LButton> checkBox = item ? item->GetCheckBox() : nullptr)
    {
        checkBox->SetReadOnly(mReadOnlyCheckBoxes);
        checkBox->SetAutoValueSet(mAutoValueSet);
        WireCheckBox(*checkBox);
    }
    return result;
}

HRESULT LCheckedListBox::BindItemControl(LONG index, LONG& poolIndex)
{
    const HRESULT result = LListBox::BindItemControl(index, poolIndex);
    // A negative pool index means that there is no row control to fill.
    if (result != S_OK || poolIndex < 0)
        return result;
    const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(poolIndex);
    if (!item)
        return result;
    // A row can be bound to an index outside the list; it then gets an unchecked, hidden box and
    // no icon.
    const bool shown = index >= 0 && index < static_cast<LONG>(GetItemCount());
    {
        // The earlier state is restored rather than cleared, so a nested bind does not end the
        // protection of the outer one.
        const bool previous = mBindingCheckBox;
        mBindingCheckBox = true;
        item->SetCheckBoxValue(shown && GetCheckedItemRecord(static_cast<ULONG>(index)).checked);
        mBindingCheckBox = previous;
    }
    item->SetIcon(shown ? GetItemIcon(static_cast<ULONG>(index)) : nullptr);
    // This follows the base binding because BindRecord hides the box for a default record.
    item->ShowCheckBox(shown);
    return result;
}

RCPtr<LCheckedListBoxItem> LCheckedListBox::GetCheckedItemControl(LONG poolIndex)
{
    return RCPtr<LCheckedListBoxItem>(dynamic_cast<LCheckedListBoxItem*>(GetItemControl(poolIndex).Get()));
}

LONG LCheckedListBox::IndexOfCheckBox(const NotificationDistributorRCPtr& distributor)
{
    const auto* checkBox = dynamic_cast<const LControl*>(distributor.Get());
    if (checkBox == nullptr)
        return -1;
    // The row is taken to be the direct parent of the box. An index outside the list, as for a row
    // without an item, is reported as -1.
    const ControlRCPtr item = const_cast<LControl*>(checkBox)->GetParent();
    const LONG index = GetItemIndexOfControl(item.Get());
    return index >= 0 && index < static_cast<LONG>(GetItemCount()) ? index : -1;
}

void LCheckedListBox::SendCheckNotification(LONG index, double value, const WCHAR* id)
{
    const RCPtr<LIndexedDataWithValueParam> parameter(new LIndexedDataWithValueParam(nullptr, index, value));
    // The item is selected before the notification goes out, so receivers already find it
    // selected.
    SetSelectedIndex(index, index, !IsMultipleSelection());
    Distribute(LNotification::Create(id, RCPtr<LRefCountedObject>(parameter.Get())));
}

NHRESULT LCheckedListBox::OnCheckBoxValueChange(const NotificationDistributorRCPtr& distributor,
                                                const ConstNotificationRCPtr&)
{
    // The change comes from BindItemControl copying the record, so there is nothing to store or
    // report.
    if (mBindingCheckBox)
        return NH_HANDLED;
    const LONG index = IndexOfCheckBox(distributor);
    const auto* checkBox = dynamic_cast<const LControl*>(distributor.Get());
    if (index < 0 || checkBox == nullptr)
        return NH_HANDLED;
    // Receivers of the notification may release the list; this reference keeps it alive until the
    // method returns.
    const ControlRCPtr hold(this);
    const double value = checkBox->GetValue();
    // The reference is used only before the notification is sent, since a receiver may insert or
    // erase items and move the records.
    CheckedItemRecord& record = GetCheckedItemRecord(static_cast<ULONG>(index));
    // A value of 0.5 counts as checked and 0.49 does not; the notification carries the unrounded
    // value.
    const bool checked = value >= 0.5;
    // The comparison needs the old flag, so the count is adjusted before the flag is stored.
    if (checked != record.checked)
        AdjustCheckedCount(checked ? 1 : -1);
    record.checked = checked;
    SendCheckNotification(index, value, NID_ITEM_CHECK_CHANGE);
    return NH_HANDLED;
}

NHRESULT LCheckedListBox::OnCheckBoxClicked(const NotificationDistributorRCPtr& distributor,
                                            const ConstNotificationRCPtr&)
{
    const LONG index = IndexOfCheckBox(distributor);
    const auto* checkBox = dynamic_cast<const LControl*>(distributor.Get());
    if (index < 0 || checkBox == nullptr)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    // The record is left alone here: a click only reports the box's present value, and a receiver
    // can change the flag with SetItemChecked.
    SendCheckNotification(index, checkBox->GetValue(), NID_ITEM_CHECKBOX_CLICKED);
    return NH_HANDLED;
}

HRESULT LCheckedListBox::SetAutoValueSet(bool autoValueSet)
{
    if (autoValueSet == mAutoValueSet)
        return S_FALSE;
    // The new mode has to be stored before the loop, because WireCheckBox reads it.
    mAutoValueSet = autoValueSet;
    for (LONG k = static_cast<LONG>(GetPoolSize()) - 1; k >= 0; --k)
    {
        const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(k);
        const RCPtr<LButton> checkBox = item ? item->GetCheckBox() : nullptr;
        if (!checkBox || !mNotificationHandlerRCPtr)
            continue;
        checkBox->SetAutoValueSet(autoValueSet);
        const NotificationDistributorRCPtr source(checkBox.Get());
        // This is the notification the old mode listened to. Both its handler entry and its
        // subscription go before the box is wired again, so that one user action is not reported
        // twice.
        const WCHAR* dropped = autoValueSet ? NID_LEFT_CLICK : NID_VALUE_CHANGE;
        mNotificationHandlerRCPtr->RemoveHandler(checkBox.Get(), dropped);
        UnregisterFromDistributor(source, dropped);
        WireCheckBox(*checkBox);
    }
    return S_OK;
}

bool LCheckedListBox::IsItemChecked(ULONG index)
{
    return index < GetItemCount() && GetCheckedItemRecord(index).checked;
}

HRESULT LCheckedListBox::SetItemChecked(ULONG index, bool checked)
{
    if (index >= GetItemCount() || GetCheckedItemRecord(index).checked == checked)
        return S_FALSE;
    // Flag and count are updated before the row is bound again, because binding reads the record.
    // An index outside the list or an unchanged flag has already returned S_FALSE.
    GetCheckedItemRecord(index).checked = checked;
    mCheckedCount += checked ? 1 : -1;
    BindItemControl(static_cast<LONG>(index));
    return S_OK;
}

ConstRCPtr<IPartBitmap> LCheckedListBox::GetItemIcon(ULONG index)
{
    if (index >= GetItemCount())
        return nullptr;
    // Icons from the look take precedence over those stored by SetItemIcon and repeat down the
    // list: with three of them, item 4 shows icon 4 % 3 = 1.
    if (!mIcons.empty())
        return mIcons[index % mIcons.size()];
    return GetCheckedItemRecord(index).icon;
}

HRESULT LCheckedListBox::SetItemIcon(ULONG index, const ConstRCPtr<IPartBitmap>& icon)
{
    if (index >= GetItemCount())
        return E_FAIL;
    // Stored whether or not a control shows it yet: a later bind shows it.
    GetCheckedItemRecord(index).icon = icon;
    BindItemControl(static_cast<LONG>(index));
    return S_OK;
}

void LCheckedListBox::SetCheckBoxesReadOnly(bool readOnly)
{
    // The setting is kept as well as applied, because CreateItemControl passes it to rows made
    // later.
    mReadOnlyCheckBoxes = readOnly;
    for (LONG k = static_cast<LONG>(GetPoolSize()) - 1; k >= 0; --k)
        if (const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(k))
            if (const RCPtr<LButton> checkBox = item->GetCheckBox())
                checkBox->SetReadOnly(readOnly);
}

HRESULT LCheckedListBox::GetCheckBoxSize(LONG& width, LONG& height)
{
    // The default size is written first, so the caller has usable numbers even when the result is
    // E_FAIL.
    width = DefaultCheckBoxSize;
    height = DefaultCheckBoxSize;
    // The first row in the pool stands for all of them.
    const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(0);
    const RCPtr<LButton> checkBox = item ? item->GetCheckBox() : nullptr;
    if (!checkBox)
        return E_FAIL;
    // Halves round away from zero, so a width of 12.5 is reported as 13.
    width = ClampedRound(checkBox->GetRect().width);
    height = ClampedRound(checkBox->GetRect().height);
    return S_OK;
}
} // namespace QV
