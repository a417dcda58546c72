// The combo boxes: a control that drops down a list part ("listBox") and shows the chosen item's
// text, optionally in an editable text box part ("textBox"); and the checked combo box, whose
// list carries check marks and which mirrors the chosen item in a check box part ("checkBox").
// The list opens below or above the box, as tall as its items and the window allow, in whole
// rows. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/CheckedListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/DropDownControl.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"

#include <vector>

namespace QV
{
class LComboBox : public LDropDownControl, public IDropDownOwner
{
    QV_DECLARE_CONTROL_HANDLER(LComboBox);

public:
    LComboBox(const ControlRCPtr& parent, const WideString& name);

    // With a text box, the text is typed text: the item matching it without regard to case is
    // chosen, or with add typed text set a new item is made of it. 1 when the box shows that text
    // already, also when choosing the item just put it there.
    HRESULT SetText(const WideString& text) override;
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    WideString GetLookName(ULONG index) override;
    // Down or Enter opens the closed list; Escape closes the open one.
    LONG OnKeyPress(const RCPtr<LKeyParam>& key) override;
    // Escape from the focused list or text box closes the list, Down from the text box opens it.
    // With the list closed, the keys that close a dialog go up as the box's own keys do; no other
    // key goes further up.
    LONG OnKeyDown(const RCPtr<LKeyParam>& key) override;
    // The box is one stop of its parent's tab order: Tab from its text box or list leaves it.
    LONG MoveFocus(const RCPtr<LKeyParam>& key) override;
    // E_FAIL without a "listBox" part.
    HRESULT Initialize() override;
    HRESULT ReadCreateParams() override;
    HRESULT PostInitialize() override;
    // The text itself when the look cuts it off, else the tool tip.
    WideString GetToolTipText() override;

    bool IsDropDownShown() override;
    // E_FAIL without a list; else 0.
    HRESULT ShowDropDown(bool show) override;
    ControlRCPtr GetDropDownControl() override;
    // Whole rows of the list.
    LONG GetDropDownHeight(double available) override;

    // The list's answer; E_FAIL without a list. A selection past the new end is cleared.
    virtual LONG SetItemCount(ULONG count);
    virtual HRESULT SetItemsFromCollection(const std::vector<WideString>& names);
    // The list takes the values, and the item showing the box's text (exactly) is chosen, else
    // none. E_INVALIDARG for no values, E_FAIL without a list, else 0.
    virtual HRESULT SetItems(const std::vector<ConstRCPtr<LTaggableObject>>* values);
    // Chooses the item and shows its text; a negative index chooses none and keeps the text.
    // "NID_SELECTION_CHANGE" only when the chosen item changed. Answers the chosen index, -1 for
    // none.
    virtual LONG SetSelectedIndex(LONG index);
    virtual HRESULT UpdateLook();

    // The new item's index; E_INVALIDARG for no value, E_FAIL without a list, else the list's
    // error. The chosen item stays chosen where the insertion moved it.
    LONG InsertItem(LONG index, const ConstRCPtr<LTaggableObject>& value);
    LONG AddItemText(const WideString& text);
    // E_INVALIDARG without a list, for an index outside the items or when no value can be made.
    HRESULT SetItemText(LONG index, const WideString& text);
    // Null without a list or outside the items.
    ConstRCPtr<LTaggableObject> GetItemValue(LONG index);
    // E_FAIL without a text box.
    HRESULT SetTextReadOnly(bool readOnly);
    bool HasTextBox() const { return static_cast<bool>(mTextBox); }

    // Typed text that matches no item becomes a new item and is chosen.
    void SetAddTypedText(bool add) { mAddTypedText = add; }
    bool GetAddTypedText() const { return mAddTypedText; }
    LONG GetSelectedIndex() const { return mSelectedIndex; }
    LONG GetInitialSelectedIndex() const { return mInitialSelectedIndex; }
    const ListBoxRCPtr& GetListBox() const { return mListBox; }
    const TextBoxRCPtr& GetTextBox() const { return mTextBox; }

protected:
    ~LComboBox() override;

    // Chooses the item matching the text without regard to case, or adds the text as an item
    // when add typed text is set.
    void ChooseTypedText(const WideString& text);

private:
    NHRESULT OnListVisibilityChange(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification);
    NHRESULT OnItemActivated(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    NHRESULT OnTextBoxValidated(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);
    NHRESULT OnTextBoxPassedOn(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
    NHRESULT OnTextBoxFocusChange(const NotificationDistributorRCPtr& distributor,
                                  const ConstNotificationRCPtr& notification);
    // Sizes the list for the room on the side the placement chose.
    void SizeListForOpening(LListBox& list);
    // Keeps the list inside the window across: no wider than the window, moved left from the
    // box's left edge as far as its right edge needs.
    void FitListAcross(LListBox& list);
    // The item matching the shown text is highlighted in the list, else the first.
    void HighlightShownItem(LListBox& list);
    // The press that opened the list starts a press, drag and release in it.
    void PassOpeningPress(LListBox& list);

    ListBoxRCPtr mListBox;
    TextBoxRCPtr mTextBox;
    LONG mSelectedIndex = -1;
    LONG mInitialSelectedIndex = 0;
    // The last left press on the box, in the box's own coordinates.
    PointD mPressPoint;
    bool mAddTypedText = false;
};

class LCheckedComboBox : public LComboBox
{
    QV_DECLARE_CONTROL_HANDLER(LCheckedComboBox);

public:
    // The looks with at least one item checked follow the seven plain ones.
    static constexpr LONG SignaledOffset = 7;

    LCheckedComboBox(const ControlRCPtr& parent, const WideString& name);

    WideString GetLookName(ULONG index) override;
    // E_FAIL without a checked list.
    HRESULT Initialize() override;
    HRESULT PostInitialize() override;
    LONG SetItemCount(ULONG count) override;
    // The check box shows the chosen item's check and icon first.
    LONG SetSelectedIndex(LONG index) override;
    HRESULT UpdateLook() override;

    // Nothing without a checked list.
    void SetItemChecked(LONG index, bool checked);
    // The list's items' check box size; 16 by 16 (and E_FAIL) while no item shows one.
    HRESULT GetCheckBoxSize(LONG& width, LONG& height);
    bool IsCheckBoxReadOnly() const { return mCheckBoxReadOnly; }
    const CheckedListBoxRCPtr& GetCheckedList() const { return mCheckedList; }
    const RCPtr<LButton>& GetCheckBox() const { return mCheckBox; }

protected:
    ~LCheckedComboBox() override;

private:
    NHRESULT OnItemCheckChange(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
    // A check box of three states shows none, some or all items checked.
    void ShowCheckedShare();
    // Every look of the check box shows the icon; none takes the image away.
    void SetCheckBoxIcon(const ConstRCPtr<IPartBitmap>& icon);

    CheckedListBoxRCPtr mCheckedList;
    RCPtr<LButton> mCheckBox;
    bool mCheckBoxReadOnly = false;
};

using ComboBoxRCPtr = RCPtr<LComboBox>;
using CheckedComboBoxRCPtr = RCPtr<LCheckedComboBox>;
} // namespace QV
