// The list whose items carry a check box ("checkBox", a button) and an optional icon. The records
// hold the check states and icons; item controls only show them, and a rebind never reports a
// check change. Icons come from the records, or for every item from the parts of the list's
// fourth look. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/PartBitmap.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"

namespace QV
{
// The parameter of an item's check notifications.
class LIndexedDataParam : public virtual LRefCountedObject
{
public:
    LIndexedDataParam(const ConstRCPtr<LRefCountedObject>& data, LONG index) : mData(data), mIndex(index) {}
    // "LIndexedDataParam: Index = %d, Data = " and the data's own text.
    WideString ToString() const override;

    ConstRCPtr<LRefCountedObject> mData;
    LONG mIndex;
};

class LIndexedDataWithValueParam : public LIndexedDataParam
{
public:
    LIndexedDataWithValueParam(const ConstRCPtr<LRefCountedObject>& data, LONG index, double value)
        : LIndexedDataParam(data, index), mValue(value)
    {
    }
    // The indexed form, then " Value = " and the value.
    WideString ToString() const override;

    ConstRCPtr<LRefCountedObject> mSecond;
    double mValue;
};

struct CheckedItemRecord : ListBoxRecord
{
    bool checked = false;
    ConstRCPtr<IPartBitmap> icon;
};

class LCheckedListBoxItem : public LListBoxItem
{
    QV_DECLARE_CONTROL_HANDLER(LCheckedListBoxItem);

public:
    // The image modes in which an icon replaces a look's client part: fitted into the item's
    // looks, stretched over its check box's.
    static constexpr LONG IconImageMode = 3;
    static constexpr LONG CheckBoxIconMode = 0;

    LCheckedListBoxItem(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;
    HRESULT BindRecord(const ListBoxRecord& record, bool redraw) override;
    virtual bool SelectItemLook(LONG index) { return SelectLook(index) >= 0; }

    // Null when the item has no "checkBox" button: such an item is a plain item.
    RCPtr<LButton> GetCheckBox();
    HRESULT SelectCheckBoxLook(LONG index);
    void SetCheckBoxValue(bool checked);
    void ShowCheckBox(bool shown);
    // Every look shows the icon, or in a drop-down list every look of the check box; none takes
    // it away.
    void SetIcon(const ConstRCPtr<IPartBitmap>& icon);
    const ConstRCPtr<IPartBitmap>& GetIcon() const { return mIcon; }
    bool SetsCheckBoxText() const { return mCheckBoxText; }

protected:
    ~LCheckedListBoxItem() override;

private:
    NHRESULT OnCheckBoxHoverChange(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification);

    // The looks of the control, the item or its check box, take the icon (none takes it away).
    void ShowIcon(const ControlRCPtr& control, const ConstRCPtr<IPartBitmap>& icon);

    bool mCheckBoxText = false;
    ConstRCPtr<IPartBitmap> mIcon;
    // The icon is shown by the check box's looks rather than the item's.
    bool mIconInCheckBox = false;
};

class LCheckedListBox : public LListBox
{
    QV_DECLARE_CONTROL_HANDLER(LCheckedListBox);

public:
    // The size of a check box when no item shows one.
    static constexpr LONG DefaultCheckBoxSize = 16;
    // The look whose parts give the list's icons.
    static constexpr LONG IconLook = 3;

    LCheckedListBox(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;
    ULONG GetItemCount() const override { return static_cast<ULONG>(mCheckedRecords.size()); }
    ListBoxRecord& GetItemRecord(ULONG index) override { return mCheckedRecords[index]; }
    HRESULT InsertItemRecord(ULONG index) override;
    // A checked record leaves the checked count with it.
    HRESULT EraseItemRecord(ULONG index) override;
    HRESULT SwapItems(ULONG a, ULONG b) override;
    LONG SetItemCount(ULONG count) override;
    HRESULT CreateItemControl() override;
    HRESULT BindItemControl(LONG index, LONG& poolIndex) override;
    using LListBox::BindItemControl;

    virtual HRESULT SetAutoValueSet(bool autoValueSet);
    virtual void RecountCheckedItems();
    virtual CheckedItemRecord& GetCheckedItemRecord(ULONG index) { return mCheckedRecords[index]; }

    bool IsItemChecked(ULONG index);
    // Sends nothing.
    HRESULT SetItemChecked(ULONG index, bool checked);
    ConstRCPtr<IPartBitmap> GetItemIcon(ULONG index);
    // E_FAIL past the count.
    HRESULT SetItemIcon(ULONG index, const ConstRCPtr<IPartBitmap>& icon);
    void SetCheckBoxesReadOnly(bool readOnly);
    // E_FAIL, and the default size, while no item control shows a check box.
    HRESULT GetCheckBoxSize(LONG& width, LONG& height);
    RCPtr<LCheckedListBoxItem> GetCheckedItemControl(LONG poolIndex);
    LONG GetCheckedCount() const { return mCheckedCount; }
    bool IsAutoValueSet() const { return mAutoValueSet; }
    bool AreCheckBoxesReadOnly() const { return mReadOnlyCheckBoxes; }
    ULONG GetIconCount() const { return static_cast<ULONG>(mIcons.size()); }

protected:
    ~LCheckedListBox() override;

    // The check box's changes and clicks; a tree turns them into expanding and collapsing.
    virtual NHRESULT OnCheckBoxValueChange(const NotificationDistributorRCPtr& distributor,
                                           const ConstNotificationRCPtr& notification);
    virtual NHRESULT OnCheckBoxClicked(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr& notification);
    // The item record of the check box that sent, -1 for none.
    LONG IndexOfCheckBox(const NotificationDistributorRCPtr& distributor);
    // Selects the item, then sends the notification.
    void SendCheckNotification(LONG index, double value, const WCHAR* id);
    bool IsBindingCheckBox() const { return mBindingCheckBox; }
    void AdjustCheckedCount(LONG delta) { mCheckedCount += delta; }

private:
    void WireCheckBox(LButton& checkBox);
    void LoadIcons();

    std::vector<CheckedItemRecord> mCheckedRecords;
    bool mReadOnlyCheckBoxes = false;
    bool mAutoValueSet = true;
    LONG mCheckedCount = 0;
    // Set while the list writes a check box itself: the box's change is not the user's.
    bool mBindingCheckBox = false;
    std::vector<ConstRCPtr<IPartBitmap>> mIcons;
};

using CheckedListBoxRCPtr = RCPtr<LCheckedListBox>;
} // namespace QV
