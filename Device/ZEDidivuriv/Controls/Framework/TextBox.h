// An editable text field, one line by default: a caret and a selection over the control's own
// text, edited from keys and typed characters, selected with the pointer, with cut, copy, paste
// and delete through the edit commands and a context menu, a character filter, a maximum
// length, a cue text while empty and unfocused, and a validation that listeners may refuse or
// rewrite. The look's label text lays the text out and draws it; the box draws only the caret.
// Positions are UTF-16 indices, 0 to the text length. Blanks and printable characters are those
// of the global locale the program sets. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"

namespace QV
{
// The parameter of "NID_TEXTBOX_VALIDATING" and "NID_TEXTBOX_VALIDATED": receivers of the first
// may clear accepted or rewrite the proposed text.
class LTextValidationParams : public virtual LRefCountedObject
{
public:
    LTextValidationParams(const WideString& proposed, const WideString& lastValid)
        : mProposedText(proposed), mLastValidText(lastValid)
    {
    }

    WideString mProposedText;
    WideString mLastValidText;
    bool mAccepted = true;

protected:
    ~LTextValidationParams() override = default;
};

class LTextBox : public LScrollView
{
public:
    enum Look : LONG
    {
        NormalLook = 0,
        HoverLook = 1,
        CueTextLook = 2,
        FocusedLook = 3,
        FocusedHoverLook = 4,
        DisabledLook = 6,
        CueTextTextLook = 9,
        SelectedFocusedLook = 10,
        SelectedFocusedHoverLook = 11,
    };
    // Seconds the caret stays shown, then hidden, while it blinks.
    static constexpr double CaretShownTime = 0.5;
    static constexpr double CaretHiddenTime = 0.3;

    LTextBox(const ControlRCPtr& parent, const WideString& name);

    // The last valid text becomes the text too; the caret keeps its distance from the end.
    HRESULT SetText(const WideString& text) override;
    // Returns at once when called again from inside itself; during a drag the selection follows
    // the pointer into the scrolled content.
    HRESULT SetScrollOffset(const PointD& offset) override;
    bool CanPerformEdit() const override { return true; }
    // Delete, cut and paste are refused in a read-only box.
    bool CanPerformEditKind(LONG kind) const override;
    void PerformEdit(LONG kind) override;
    // Validates first when the box holds the focus.
    HRESULT SetFocus(bool forward) override;
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    // The pending idle requests of the subtree first, then the context menu.
    HRESULT RegisterIdleNotification() override;
    LONG QueryMenuItemEnabled(const RCPtr<LMenuDescriptor>& menu, ULONG index, const WideString& command,
                              bool& enabled) override;
    WideString GetLookName(ULONG index) override;
    // The string table's "LABEL" becomes the cue text, not the text.
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    LONG OnLeftButtonDown(const LMouseButtonParam& event) override;
    LONG OnPointerMove(const LPointWithModifiersParam& event) override;
    // A double click or a Ctrl+click selects the word under the caret.
    HRESULT OnLeftClick(const LMouseButtonParam* event) override;
    LONG OnKeyPress(const RCPtr<LKeyParam>& key) override;
    void OnIdleUpdate() override;
    HRESULT DrawContent(const DrawContext& context) override;
    HRESULT Initialize() override;
    WideString GetToolTipText() override;
    // Validates; false keeps the focus in the box.
    bool CommitInput() override;

    // The text without touching the last valid text.
    virtual HRESULT ReplaceText(const WideString& text, bool keepFromEnd);

    // Filter characters typed input is checked against; allowed: only those may be typed, else
    // those may not. Empty: no filter.
    void SetCharacterFilter(const WideString& characters, bool allowed);
    // 0 unlimited; a longer text is cut to its first n characters.
    HRESULT SetMaxTextLength(LONG n);
    HRESULT SetMultiLine(bool multiLine);
    HRESULT SetReadOnly(bool readOnly);
    // The box shows a mask character for every character of its text, which stays whole; cut
    // and copy are refused.
    HRESULT SetPasswordMode(bool passwordMode);
    // E_INVALIDARG outside 0..length; 1 when the caret was there already, else 0.
    HRESULT SetCaretPosition(LONG position, bool force);
    void ClearSelection();
    // Inclusive; first -1 clears, (0, -1) selects everything; a range outside the text is ignored.
    void SelectRange(LONG first, LONG last);
    // The selection runs from the anchor to the position, where the caret goes.
    void ExtendSelectionTo(LONG position);
    // 1 when read-only or when nothing changed, else 0.
    HRESULT DeleteRange(LONG start, LONG count);
    void DeleteSelection();
    RCPtr<LTextValidationParams> Validate();
    LONG NextWordPosition();
    LONG PreviousWordPosition();
    // A point in control coordinates to the nearest caret position.
    LONG CharIndexAtPoint(const PointD& point);
    // Empty for an index outside the text.
    RectF GetCharRect(LONG index);
    LONG GetTextLength();

    LONG GetCaretPosition() const { return mCaret; }
    LONG GetSelectionStart() const { return mSelectionStart; }
    LONG GetSelectionLength() const { return mSelectionLength; }
    LONG GetSelectionAnchor() const { return mAnchor; }
    LONG GetMaxTextLength() const { return mMaxLength; }
    bool IsReadOnly() const { return mReadOnly; }
    bool IsMultiLine() const { return mMultiLine; }
    bool IsCaretShown() const { return mCaretShown; }
    double GetNextBlinkTime() const { return mNextBlink; }
    const RectF& GetCaretRect() const { return mCaretRect; }
    const WideString& GetCueText() const { return mCueText; }
    const WideString& GetLastValidText() const { return mLastValidText; }

protected:
    ~LTextBox() override = default;

    // The only way the text changes: 1 when it is the current one.
    HRESULT ApplyText(const WideString& text, bool keepFromEnd);
    void UpdateCaretRect();
    void UpdateLook();

private:
    LONG OnCharacter(WCHAR character);
    // The key table; -1 when no row matched.
    LONG OnEditingKey(ULONG virtualKey, ULONG modifiers);
    HRESULT Paste();
    HRESULT CopySelection();
    void ApplyCueText();
    // The laid-out size of look 0's text becomes the client extent.
    void RefreshClientExtent();
    // The looks show the mask in place of the text.
    void ShowMaskedText();
    void ShowCaretAfterMove();
    void InvalidateWholeBox();
    // The text area of look 0 for the control's size.
    RectF TextArea();
    // The layout of look 0; null without one.
    RCPtr<LFontText> Layout();
    double LineHeight();
    // The rectangle covering the selection, in control coordinates.
    RectF SelectionRect();

    WideString mFilter;
    bool mFilterAllows = true;
    WideString mCueText;
    LONG mCaret = 0;
    LONG mSelectionStart = 0;
    LONG mSelectionLength = 0;
    LONG mAnchor = 0;
    LONG mMaxLength = 0;
    bool mReadOnly = false;
    bool mMultiLine = false;
    bool mPasswordMode = false;
    RectF mCaretRect;
    bool mInScrollOffsetChange = false;
    bool mCaretShown = true;
    double mNextBlink = 0;
    WideString mLastValidText;
};

using TextBoxRCPtr = RCPtr<LTextBox>;
} // namespace QV
