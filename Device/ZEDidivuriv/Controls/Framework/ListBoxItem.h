// The control that shows one record of a list: the record's text and one of fourteen looks
// chosen from its selection, alternate and separator flags and the item's own hover, press and
// enabled conditions. An item may carry an editor child named "editable", shown while the item
// has the focus. Items are the list's rows on the screen, and a row shows whichever record comes
// to its place: an open editor closes when its item is given another record than the one it was
// opened on (its own commit keeps it open), and the hover look shown for the record before goes
// with it. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"

namespace QV
{
struct ListItemEditorKind;

class LListBoxItem : public LControl
{
    QV_DECLARE_CONTROL_HANDLER(LListBoxItem);

public:
    // Look indices: unselected looks, then the same for a selected record.
    enum ItemLook : LONG
    {
        UnselectedLook = 0,
        UnselectedHoverLook = 1,
        UnselectedPressedLook = 2,
        UnselectedAltLook = 3,
        UnselectedAltHoverLook = 4,
        UnselectedAltPressedLook = 5,
        UnselectedDisabledLook = 6,
        SelectedLook = 7,
        SelectedDisabledLook = 13,
        SeparatorLook = 13,
    };
    static constexpr LONG SelectedOffset = SelectedLook - UnselectedLook;
    static constexpr LONG FallbackRowHeight = LListBox::DefaultRowHeight;

    LListBoxItem(const ControlRCPtr& parent, const WideString& name);

    // An item's text comes only from its record: E_FAIL.
    HRESULT SetText(const WideString& text) override;
    void OnValueChanged() override { RefreshLook(); }
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    WideString GetLookName(ULONG index) override;
    // Escape and Enter end editing.
    LONG OnKeyDown(const RCPtr<LKeyParam>& key) override;
    HRESULT PostInitialize() override;
    // The text when its look cuts it off, else the tool-tip text.
    WideString GetToolTipText() override;
    // A drop-down item hands the press to its list.
    LONG OnMousePress(LONG button, LONG x, LONG y) override;
    // Tab in the editor moves to the next item of the list, and out of the list past its ends.
    LONG MoveFocus(const RCPtr<LKeyParam>& key) override;
    // The "LIST_ITEM_" parameters, without that prefix, go to a numeric up-down editor; 1 when
    // there is none.
    HRESULT ReadCreateParams() override;

    virtual HRESULT BindRecord(const ListBoxRecord& record, bool redraw);
    // The record that the editor's own commit made of the one shown: the edit goes on with it.
    HRESULT BindEditedRecord(const ListBoxRecord& record);
    // Opens the editor on the record shown and gives it the keyboard; E_FAIL without an editor or
    // a record.
    HRESULT BeginEditing();
    // The editor is open and the item has the keyboard, in the editor or itself.
    bool IsEditing() const;
    virtual LONG GetLookIndex();
    // Sends the editor's text as the item's edit; E_FAIL without an editor.
    virtual HRESULT CommitEdit();
    // E_FAIL without an editor.
    virtual HRESULT SetEditText(const WideString& text);

    WideString GetDisplayText() const;
    void RefreshLook();
    // 0 with the text margin and the row height; E_FAIL, and the fallback height, for a height of
    // 0 or less.
    HRESULT MeasureItem(LONG& textMargin, LONG& rowHeight);
    const ListBoxRecord& GetBoundRecord() const { return mRecord; }
    const ControlRCPtr& GetEditor() const { return mEditor; }
    bool HasEditor() const { return static_cast<bool>(mEditor); }
    bool IsComboBoxEditor() const;
    void SetDropDown(bool dropDown) { mDropDown = dropDown; }
    bool IsDropDown() const { return mDropDown; }

protected:
    ~LListBoxItem() override;

private:
    static constexpr const WCHAR* EditorName = u"editable";

    // The editor gives up the focus to the item.
    void EndEditing();
    // The editor shown on the record bound, able to take the focus.
    void OpenEditor();
    // The edit ends unsaid: the item takes the keyboard back and the editor goes.
    void CloseEditor();
    // The pointer's hover and a table's mark of the row are dropped.
    void LetGoOfHover();
    // Finds what the editor's class commits by and listens for it.
    void WireEditor();
    NHRESULT OnEditorCommit(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
    // Runs fill with the editor's commit unheard.
    template <class Fill> auto WithoutCommit(Fill&& fill);
    // A newly bound list of choices waits until the editor is used; any other value empties a
    // combo editor's choices and shows the record's text.
    void PrepareComboEditor();
    // The waiting choices go into the combo editor, behind a busy cursor.
    void LoadPendingChoices();

    bool mDropDown = false;
    ControlRCPtr mEditor;
    // Null for an editor whose edits are never committed.
    const ListItemEditorKind* mEditorKind = nullptr;
    bool mCommitWired = false;
    // The bound record's choices are not yet in the combo editor.
    bool mChoicesPending = false;
    ListBoxRecord mRecord;
    // The value of the record the open editor edits.
    ConstRCPtr<LTaggableObject> mEditedValue;
};

using ListBoxItemRCPtr = RCPtr<LListBoxItem>;
} // namespace QV
