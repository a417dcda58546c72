/*
 * Implements an editable text control on top of a scroll view: text changes, caret and selection,
 * keyboard and pointer editing, clipboard commands, validation and the choice of look. Typing,
 * pasting and deleting build a new string and hand it to ApplyText, which refreshes the looks and
 * the client extent, clears the selection and sends the change notification; they then place the
 * caret, since positions are checked against the new length. The caret, the anchor and the
 * selection range are shared state, and the anchor is the fixed end from which ExtendSelectionTo
 * measures. Caret placement and hit testing use the layout of look 0, whose lines are mapped back
 * to text indexes.
 */
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"

#include "Device/ZEDidivuriv/Application/BuiltinStrings.h"
#include "Device/ZEDidivuriv/ControlBase/Control/InputHost.h"
#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Renderer/MeasurementRenderer.h"
#include "Device/ZEDidivuriv/System/ClipBoard.h"
#include "Platform/Win32/Clock.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <iterator>
#include <string>

namespace QV
{
namespace
{
constexpr WCHAR TabCharacter = 9;
constexpr WCHAR BackspaceCharacter = 8;
constexpr WCHAR CarriageReturn = 13;
constexpr WCHAR LineFeed = 10;

constexpr ULONG BackKey = 0x08;
constexpr ULONG TabKey = 0x09;
constexpr ULONG EnterKey = 0x0D;
constexpr ULONG SpaceKey = 0x20;
constexpr ULONG EndKey = 0x23;
constexpr ULONG HomeKey = 0x24;
constexpr ULONG LeftKey = 0x25;
constexpr ULONG UpKey = 0x26;
constexpr ULONG RightKey = 0x27;
constexpr ULONG DownKey = 0x28;
constexpr ULONG DeleteKey = 0x2E;
constexpr ULONG Key0 = 0x30, Key9 = 0x39, KeyA = 0x41, KeyZ = 0x5A;

constexpr ULONG Ctrl = KeyCode::CtrlBit;
constexpr ULONG Shift = KeyCode::ShiftBit;
// The bits compared with a KeyRow's modifiers. Alt and Command are included although no row uses
// them, so that Alt+Left is not taken for a plain Left.
constexpr ULONG ModifierBits = KeyCode::CtrlBit | KeyCode::ShiftBit | KeyCode::AltBit | KeyCode::CommandBit;
// What keeps a letter, digit or space key from bringing a character of its own.
constexpr ULONG CharacterBlockingBits = KeyCode::CtrlBit | KeyCode::AltBit | KeyCode::CommandBit;

constexpr ULONG HoverCondition = ConditionBit::HoveredOrState;
constexpr ULONG FocusCondition = ConditionBit::HasFocus;
constexpr ULONG EnabledCondition = ConditionBit::Enabled;
constexpr ULONG LeftDragCondition = ConditionBit::LeftDragging;

constexpr float CaretAlpha = 0.8f;
constexpr float CaretFrameWidth = 1.0f;
constexpr int CaretLuminanceSplit = 128;
constexpr double TextExtentEpsilon = 2.220446049250313e-15;

constexpr WCHAR PasswordMaskCharacter = u'*';

const WCHAR* const IBeamCursor = u"UI_CURSOR_IBEAM";
const WCHAR* const LabelKey = u"LABEL";

// The position in this table is the look index given to GetLookName, so the order must stay in
// step with the look constants, and the undefined entries must keep their places.
const WCHAR* const LookNames[] = {
    u"TEXTBOX_LOOK_NORMAL",
    u"TEXTBOX_LOOK_HOVER",
    u"TEXTBOX_LOOK_CUE_TEXT",
    u"TEXTBOX_LOOK_FOCUSED",
    u"TEXTBOX_LOOK_FOCUSED_HOVER",
    u"TEXTBOX_LOOK_UNDEFINED1",
    u"TEXTBOX_LOOK_DISABLED",
    u"TEXTBOX_LOOK_SELECTED",
    u"TEXTBOX_LOOK_SELECTED_HOVER",
    u"TEXTBOX_LOOK_CUE_TEXT_TEXT",
    u"TEXTBOX_LOOK_SELECTED_FOCUSED",
    u"TEXTBOX_LOOK_SELECTED_FOCUSED_HOVER",
    u"TEXTBOX_LOOK_UNDEFINED2",
    u"TEXTBOX_LOOK_SELECTED_DISABLED",
};

// Ties one context menu entry to its string table key, the command it sends and the edit kind that
// the clipboard is asked about when the entry is enabled or disabled.
struct MenuEntry
{
    const WCHAR* label;
    const WCHAR* command;
    LONG kind;
    // Only kinds that leave the text as it is are offered in a read-only box.
    bool changesText;
};
const MenuEntry MenuEntries[] = {
    {u"EDIT_CUT", NID_EDIT_CUT_REQ, EditCut, true},
    {u"EDIT_COPY", NID_EDIT_COPY_REQ, EditCopy, false},
    {u"EDIT_PASTE", NID_EDIT_PASTE_REQ, EditPaste, true},
    {u"EDIT_DELETE", NID_EDIT_DELETE_REQ, EditDelete, true},
};

// The test that splits words for the caret and for double clicks. It follows the C locale in
// force, as iswspace does.
bool IsWideBlank(WCHAR unit)
{
    return std::iswspace(static_cast<wint_t>(unit)) != 0;
}

bool IsPrintable(WCHAR unit)
{
    return std::iswprint(static_cast<wint_t>(unit)) != 0;
}

bool ChangesText(LONG kind)
{
    return kind == EditDelete || kind == EditCut || kind == EditPaste;
}

bool TakesTextOut(LONG kind)
{
    return kind == EditCut || kind == EditCopy;
}

// Gives one mask character for each UTF-16 unit, so that caret and selection indexes mean the same
// place in the mask as in the real text. A negative length is raised to 0, because converting it
// to size_t would ask for an enormous string.
WideString PasswordMaskFor(LONG length)
{
    return WideString(std::u16string(static_cast<size_t>(std::max<LONG>(length, 0)), PasswordMaskCharacter).c_str());
}

// As a text change lays out a control whose size follows its text.
bool BoxSizeFollowsText(const LControl& box)
{
    // One axis is enough: its minimum must not be relative and its overflow must not be zero.
    // Without a layout descriptor the answer is false.
    const RCPtr<LLayoutDescriptor>& layout = box.GetLayout();
    return layout && ((!layout->xMinimum.relative && box.GetXOverflow() != 0) ||
                      (!layout->yMinimum.relative && box.GetYOverflow() != 0));
}

LClipboard* ApplicationClipboard()
{
    IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetClipboard() : nullptr;
}

WideString ClipboardText()
{
    // A missing shell, a missing clipboard and a clipboard without a text item all end in an empty
    // string, so callers that must tell "no text" from "empty text" ask ClipboardHoldsText first.
    LClipboard* clipboard = ApplicationClipboard();
    const RCPtr<LRefCountedObject> item = clipboard != nullptr ? clipboard->GetText() : nullptr;
    if (!item)
        return WideString();
    return IStringableToString(ConstRCPtr<LRefCountedObject>(item.Get()));
}

bool ClipboardHoldsText()
{
    LClipboard* clipboard = ApplicationClipboard();
    return clipboard != nullptr && clipboard->GetText();
}

bool IsEditFocusAvailable(LONG kind)
{
    LClipboard* clipboard = ApplicationClipboard();
    return clipboard != nullptr && clipboard->IsEditFocusAvailable(kind);
}

// Time in seconds for the caret blink. Without a shell the tick count, which is in milliseconds,
// is divided by 1000.0 to keep the fraction.
double TextBoxAppTime()
{
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetAppTime() : GetTickCount() / 1000.0;
}

} // namespace

LTextBox::LTextBox(const ControlRCPtr& parent, const WideString& name) : LScrollView(parent, name) {}

// The text.

HRESULT LTextBox::SetText(const WideString& text)
{
    // Text set from outside counts as valid without asking the validation handlers, so it becomes
    // the last valid text that Validate passes along. ReplaceText leaves that record untouched.
    mLastValidText = text;
    return ApplyText(text, true);
}

HRESULT LTextBox::ReplaceText(const WideString& text, bool keepFromEnd)
{
    return ApplyText(text, keepFromEnd);
}

// Makes a new text take effect. Returns S_OK after a change and S_FALSE when ChangeText returns
// false; in that case selection, caret and looks stay as they were and no notification is sent, so
// callers test for S_OK before moving the caret.
HRESULT LTextBox::ApplyText(const WideString& text, bool keepFromEnd)
{
    // Keeps the box alive to the end of the method, even if a handler of the change notification
    // drops the last other reference.
    const ControlRCPtr hold(this);
    // Both values are read before the text changes, because afterwards the caret's old distance
    // from the end can no longer be worked out.
    const LONG oldLength = GetTextLength();
    const LONG oldCaret = mCaret;
    // The text is laid out only as the looks show it.
    if (!ChangeText(text, !mPasswordMode))
        return S_FALSE;
    if (mPasswordMode)
        ShowMaskedText();
    // Must follow the mask: the extent is taken from the layout of look 0, which holds the masked
    // text in password mode.
    RefreshClientExtent();
    ClearSelection();
    // With keepFromEnd the caret keeps its distance from the end. For example, "abcd" with the
    // caret at 3 replaced by "xxabcd" gives 6 + 3 - 4 = 5, again one before the end. The max with
    // 0 covers a text that became shorter than that distance.
    const LONG length = GetTextLength();
    if (keepFromEnd)
        SetCaretPosition(std::max<LONG>(0, length + oldCaret - oldLength), true);
    else if (mCaret > length)
        // A caret past the end of a shorter text would point at nothing.
        SetCaretPosition(length, true);
    // ShowMaskedText writes to the cue text look as well, so the cue has to be put back after it.
    ApplyCueText();
    // Sent after the looks, extent and selection are up to date. Where keepFromEnd is false, a
    // caller's own caret move comes only after the handlers have run.
    Distribute(LNotification::Create(NID_TEXTBOX_TEXT_CHANGE, RCPtr<LRefCountedObject>(this)));
    return S_OK;
}

void LTextBox::RefreshClientExtent()
{
    if (const RCPtr<LFontText> layout = Layout())
    {
        const SizeT<int> size = layout->GetSize();
        // The extent is set only when width or height really differs, which spares the scroll view
        // a needless change on edits that keep the text's size.
        const PointD extent = GetClientExtent();
        if (std::fabs(size.width - extent.x) >= TextExtentEpsilon ||
            std::fabs(size.height - extent.y) >= TextExtentEpsilon)
            SetClientExtent(size.width, size.height);
    }
}

void LTextBox::ShowMaskedText()
{
    const WideString mask = PasswordMaskFor(GetText().GetLength());
    // The mask goes to the looks and never into the text itself, so GetText still returns what was
    // typed while drawing and measuring work on the mask.
    for (ULONG i = GetLookCount(); i-- > 0;)
        if (const RCPtr<LLook> look = GetLookAt(i))
            look->SetLabelText(mask);
    if (BoxSizeFollowsText(*this))
        UpdateLayout();
}

void LTextBox::ApplyCueText()
{
    if (mCueText.IsEmpty())
        return;
    // The cue look may be absent, since the number of looks can be smaller than the cue's index;
    // then there is nothing to write the cue to.
    if (const RCPtr<LLook> look = GetLookCount() > CueTextTextLook ? GetLookAt(CueTextTextLook) : nullptr)
    {
        look->SetLabelText(mCueText);
        UpdateLook();
    }
}

void LTextBox::SetCharacterFilter(const WideString& characters, bool allowed)
{
    // With allowed true only the listed characters can be typed; with false the listed ones are
    // refused. An empty list lets everything printable through. OnCharacter applies the filter, so
    // the present text is not checked here.
    mFilter = characters;
    mFilterAllows = allowed;
}

// Zero or a negative n means no limit. A text that is already longer is cut at once: with n = 5,
// "abcdefg" becomes "abcde" and the caret goes to 5.
HRESULT LTextBox::SetMaxTextLength(LONG n)
{
    mMaxLength = n;
    if (n > 0 && GetText().GetLength() > n && ApplyText(GetText().Mid(0, n), false) == S_OK)
        SetCaretPosition(GetTextLength(), true);
    return S_OK;
}

HRESULT LTextBox::SetMultiLine(bool multiLine)
{
    // Takes effect in later calls: Paste strips line breaks when this is false, the plain, Shift
    // and Ctrl forms of Up and Down return a different result, and the tooltip stops showing
    // clipped text when it is true.
    mMultiLine = multiLine;
    return S_OK;
}

HRESULT LTextBox::SetReadOnly(bool readOnly)
{
    mReadOnly = readOnly;
    return S_OK;
}

HRESULT LTextBox::SetPasswordMode(bool passwordMode)
{
    if (passwordMode == mPasswordMode)
        return S_OK;
    // Turning the mode on or off rewrites the label of each look, so everything measured from the
    // labels is redone afterwards, in this order: extent, cue text, caret, look.
    const ControlRCPtr hold(this);
    mPasswordMode = passwordMode;
    if (passwordMode)
    {
        ShowMaskedText();
    }
    else
    {
        for (ULONG i = GetLookCount(); i-- > 0;)
            if (const RCPtr<LLook> look = GetLookAt(i))
                look->SetLabelText(GetText());
        if (BoxSizeFollowsText(*this))
            UpdateLayout();
    }
    RefreshClientExtent();
    // Both branches above wrote the mask or the text to the cue look too, so the cue must be
    // restored after them.
    ApplyCueText();
    UpdateCaretRect();
    UpdateLook();
    InvalidateWholeBox();
    return S_OK;
}

LONG LTextBox::GetTextLength()
{
    return GetText().GetLength();
}

// Caret and selection.

HRESULT LTextBox::SetCaretPosition(LONG position, bool force)
{
    // The text length itself is a valid position: it places the caret behind the last character.
    // Anything outside 0 to length is refused without changing state.
    if (position < 0 || position > GetTextLength())
        return E_INVALIDARG;
    if (position == mCaret && !force)
    {
        // Needed even when the caret stays put: ClearSelection leaves the anchor at 0, and without
        // this a following Shift+Right would select from the start of the text instead of from the
        // caret.
        if (mSelectionLength == 0)
            mAnchor = mCaret;
        return S_FALSE;
    }
    // Force redoes the caret's rectangle and blink for an unchanged index, which matters after an
    // edit, when the same index may lie at another place. The result still tells whether the index
    // changed.
    const bool moved = position != mCaret;
    mCaret = position;
    if (mSelectionLength == 0)
        mAnchor = mCaret;
    UpdateCaretRect();
    ShowCaretAfterMove();
    return moved ? S_OK : S_FALSE;
}

void LTextBox::ShowCaretAfterMove()
{
    // A moved caret is shown at once and stays on for a full CaretShownTime, so it does not blink
    // out while the user is typing or holding an arrow key.
    mCaretShown = true;
    mNextBlink = TextBoxAppTime() + CaretShownTime;
    InvalidateWholeBox();
}

void LTextBox::InvalidateWholeBox()
{
    InvalidateRect(ControlArea{0, 0, GetWidth(), GetHeight()}, true);
}

void LTextBox::ClearSelection()
{
    const bool had = mSelectionLength != 0;
    // The anchor goes to 0 along with the range. A successful SetCaretPosition afterwards brings
    // it back to the caret, because no selection is left.
    mSelectionStart = mSelectionLength = mAnchor = 0;
    if (had)
        UpdateLook();
}

// Takes two inclusive character indexes in either order: (2, 4) and (4, 2) both give start 2 and
// count 3. A first of -1 selects nothing, and (0, -1) selects the whole text. Other indexes
// outside the text leave the selection unchanged. The caret is not moved.
void LTextBox::SelectRange(LONG first, LONG last)
{
    const LONG length = GetTextLength();
    LONG start = 0;
    LONG count = 0;
    if (first == -1)
    {
        mAnchor = 0;
    }
    else if (first == 0 && last == -1)
    {
        count = length;
    }
    else
    {
        if (first < 0 || first >= length || last < 0 || last >= length)
            return;
        start = std::min(first, last);
        count = std::abs(last - first) + 1;
    }
    const bool changed = start != mSelectionStart || count != mSelectionLength;
    mSelectionStart = start;
    mSelectionLength = count;
    mAnchor = start;
    if (changed)
        UpdateLook();
}

// Selects between the anchor and a caret position and moves the caret there. With the anchor at 5
// and position 2, the range starts at 2 and counts 3, so SelectRange gets the inclusive pair (2,
// 4).
void LTextBox::ExtendSelectionTo(LONG position)
{
    const LONG anchor = mAnchor;
    const LONG from = std::min(anchor, position);
    const LONG count = std::abs(position - anchor);
    if (count > 0)
    {
        SelectRange(from, from + count - 1);
    }
    else
    {
        const bool changed = mSelectionLength != 0 || mSelectionStart != from;
        mSelectionStart = from;
        mSelectionLength = 0;
        if (changed)
            UpdateLook();
    }
    // SelectRange has set the anchor to the start of the range, which is the wrong end when
    // selecting to the left. Restoring it lets the next call grow or shrink the range from the
    // same fixed point.
    mAnchor = anchor;
    SetCaretPosition(position, false);
}

// Removes count characters from start and leaves the caret at start. Returns S_FALSE when the box
// is read-only, when the range cannot be deleted, or when the text did not change.
HRESULT LTextBox::DeleteRange(LONG start, LONG count)
{
    if (mReadOnly)
        return S_FALSE;
    WideString text = GetText();
    if (start < 0 || count <= 0 || !text.Delete(static_cast<unsigned>(start), static_cast<unsigned>(count)))
        return S_FALSE;
    if (ApplyText(text, false) != S_OK)
        return S_FALSE;
    SetCaretPosition(start, true);
    return S_OK;
}

void LTextBox::DeleteSelection()
{
    if (mSelectionLength <= 0)
        return;
    // The start is copied first, because ApplyText clears the selection before the caret is
    // placed. The read-only test is left to the caller; PerformEdit makes it.
    const LONG start = mSelectionStart;
    WideString text = GetText();
    text.Delete(static_cast<unsigned>(start), static_cast<unsigned>(mSelectionLength));
    if (ApplyText(text, false) == S_OK)
        SetCaretPosition(start, true);
}

// Validation.

RCPtr<LTextValidationParams> LTextBox::Validate()
{
    // Handlers of the two notifications below may release the box, so it is held until the method
    // returns.
    const ControlRCPtr hold(this);
    // Handlers answer through this object: they may refuse by clearing mAccepted or replace
    // mProposedText. An accepted proposal that differs from the current text is applied, then
    // recorded as the last valid text. After a refusal this method leaves both the text and the
    // record alone.
    const RCPtr<LTextValidationParams> params(new LTextValidationParams(GetText(), mLastValidText));
    Distribute(LNotification::Create(NID_TEXTBOX_VALIDATING, RCPtr<LRefCountedObject>(params.Get())));
    if (params->mAccepted && !(params->mProposedText == GetText()))
        ApplyText(params->mProposedText, false);
    if (params->mAccepted)
    {
        mLastValidText = params->mProposedText;
        Distribute(LNotification::Create(NID_TEXTBOX_VALIDATED, RCPtr<LRefCountedObject>(params.Get())));
    }
    return params;
}

bool LTextBox::CommitInput()
{
    return Validate()->mAccepted;
}

HRESULT LTextBox::SetFocus(bool forward)
{
    // Validates only if the box already has the focus, and the outcome does not hold back the call
    // to the base class.
    if (HasFocus())
        Validate();
    return LScrollView::SetFocus(forward);
}

// Words.

LONG LTextBox::NextWordPosition()
{
    // Skips blanks at the caret, then a word, then the blanks behind it. In "ab  cd" the caret
    // goes from 0 over "ab" to 2 and on to 4, the start of the next word; at the last word it ends
    // at the text length.
    const WideString& text = GetText();
    const LONG length = text.GetLength();
    const WCHAR* units = text.GetBuffer();
    LONG at = mCaret;
    while (at < length && IsWideBlank(units[at]))
        ++at;
    while (at < length && !IsWideBlank(units[at]))
        ++at;
    while (at < length && IsWideBlank(units[at]))
        ++at;
    return at;
}

LONG LTextBox::PreviousWordPosition()
{
    if (mCaret <= 0)
        return 0;
    const WCHAR* units = GetText().GetBuffer();
    // Starts at the character before the caret and walks left over blanks, then over the word. In
    // "ab cd" with the caret at 5 it stops on the blank at 2 and returns 3, the start of "cd".
    LONG at = std::min(mCaret, GetTextLength()) - 1;
    while (at >= 0 && IsWideBlank(units[at]))
        --at;
    while (at >= 0 && !IsWideBlank(units[at]))
        --at;
    if (at >= 0)
        return at + 1;
    // Here the walk ran off the front of the text. Normally the word starts at 0; if the first
    // character is blank, the text before the caret held nothing but blanks, and the result is 1.
    return IsWideBlank(units[0]) ? 1 : 0;
}

// Keys.

namespace
{
// One keyboard shortcut: a key, the exact modifiers and what to do. An action returns 0 or 1,
// which OnKeyPress passes on as its own result.
struct KeyRow
{
    ULONG virtualKey;
    ULONG modifiers;
    LONG (*action)(LTextBox& box);
};

LONG MoveCaretBy(LTextBox& box, LONG step)
{
    // An unshifted arrow drops the selection and steps from the caret, not from an edge of the old
    // range. A step past either end of the text moves nothing.
    box.ClearSelection();
    const LONG target = box.GetCaretPosition() + step;
    if (target >= 0 && target <= box.GetTextLength())
        box.SetCaretPosition(target, false);
    return 0;
}

LONG SelectBy(LTextBox& box, LONG step)
{
    const LONG target = box.GetCaretPosition() + step;
    if (target >= 0 && target <= box.GetTextLength())
        box.ExtendSelectionTo(target);
    return 0;
}

// Shared by Backspace and the Delete variants. A selection wins over the rest, whatever the flags
// say; then toEnd removes from the caret to the end, and otherwise one character before or after
// the caret goes, if there is one. DeleteRange refuses the change in a read-only box.
LONG DeleteAround(LTextBox& box, bool before, bool toEnd)
{
    const LONG caret = box.GetCaretPosition();
    const LONG length = box.GetTextLength();
    if (box.GetSelectionLength() > 0)
        box.DeleteRange(box.GetSelectionStart(), box.GetSelectionLength());
    else if (toEnd)
        box.DeleteRange(caret, length - caret);
    else if (before && caret > 0)
        box.DeleteRange(caret - 1, 1);
    else if (!before && caret < length)
        box.DeleteRange(caret, 1);
    return 0;
}

// In the order the rows are tried; only the pressed key with exactly these modifiers matches.
const KeyRow KeyRows[] = {
    {KeyA, Ctrl,
     [](LTextBox& box) -> LONG {
         // A text that is already wholly selected is left alone, which also spares moving the
         // anchor back to 0.
         if (box.GetSelectionStart() != 0 || box.GetSelectionLength() != box.GetTextLength())
             box.SelectRange(0, -1);
         return 1;
     }},
    {LeftKey, 0, [](LTextBox& box) { return MoveCaretBy(box, -1); }},
    {RightKey, 0, [](LTextBox& box) { return MoveCaretBy(box, 1); }},
    {UpKey, 0, [](LTextBox& box) -> LONG { return box.IsMultiLine() ? 0 : 1; }},
    {UpKey, Shift, [](LTextBox& box) -> LONG { return box.IsMultiLine() ? 0 : 1; }},
    {UpKey, Ctrl, [](LTextBox& box) -> LONG { return box.IsMultiLine() ? 0 : 1; }},
    {UpKey, Ctrl | Shift, [](LTextBox& box) -> LONG { return box.IsMultiLine() ? 0 : 1; }},
    {DownKey, 0, [](LTextBox& box) -> LONG { return box.IsMultiLine() ? 0 : 1; }},
    {DownKey, Shift, [](LTextBox& box) -> LONG { return box.IsMultiLine() ? 0 : 1; }},
    {DownKey, Ctrl, [](LTextBox& box) -> LONG { return box.IsMultiLine() ? 0 : 1; }},
    {DownKey, Ctrl | Shift, [](LTextBox& box) -> LONG { return box.IsMultiLine() ? 0 : 1; }},
    {LeftKey, Shift, [](LTextBox& box) { return SelectBy(box, -1); }},
    {RightKey, Shift, [](LTextBox& box) { return SelectBy(box, 1); }},
    {LeftKey, Ctrl,
     [](LTextBox& box) -> LONG {
         box.ClearSelection();
         box.SetCaretPosition(box.PreviousWordPosition(), false);
         return 0;
     }},
    {RightKey, Ctrl,
     [](LTextBox& box) -> LONG {
         box.ClearSelection();
         box.SetCaretPosition(box.NextWordPosition(), false);
         return 0;
     }},
    {LeftKey, Ctrl | Shift,
     [](LTextBox& box) -> LONG {
         box.ExtendSelectionTo(box.PreviousWordPosition());
         return 0;
     }},
    {RightKey, Ctrl | Shift,
     [](LTextBox& box) -> LONG {
         box.ExtendSelectionTo(box.NextWordPosition());
         return 0;
     }},
    {HomeKey, 0,
     [](LTextBox& box) -> LONG {
         box.ClearSelection();
         box.SetCaretPosition(0, false);
         return 0;
     }},
    {EndKey, 0,
     [](LTextBox& box) -> LONG {
         box.ClearSelection();
         box.SetCaretPosition(box.GetTextLength(), false);
         return 0;
     }},
    {HomeKey, Shift,
     [](LTextBox& box) -> LONG {
         if (box.GetCaretPosition() >= 1)
             box.ExtendSelectionTo(0);
         return 0;
     }},
    {EndKey, Shift,
     [](LTextBox& box) -> LONG {
         if (box.GetCaretPosition() < box.GetTextLength())
             box.ExtendSelectionTo(box.GetTextLength());
         return 0;
     }},
    {BackKey, 0, [](LTextBox& box) { return DeleteAround(box, true, false); }},
    {DeleteKey, Shift, [](LTextBox& box) { return DeleteAround(box, true, false); }},
    {DeleteKey, 0, [](LTextBox& box) { return DeleteAround(box, false, false); }},
    {DeleteKey, Ctrl, [](LTextBox& box) { return DeleteAround(box, false, true); }},
    {EnterKey, 0, [](LTextBox& box) -> LONG { return box.Validate()->mAccepted ? 1 : 0; }},
};

// Tells whether the key press will be followed by a character of its own. Shift does not prevent
// that, while Ctrl, Alt and Command do.
bool BringsCharacter(ULONG virtualKey, ULONG modifiers)
{
    const bool characterKey =
        virtualKey == SpaceKey || (virtualKey >= Key0 && virtualKey <= Key9) || (virtualKey >= KeyA && virtualKey <= KeyZ);
    return characterKey && (modifiers & CharacterBlockingBits) == 0;
}
} // namespace

LONG LTextBox::OnKeyPress(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    const ControlRCPtr hold(this);
    const KeyCode& code = key->mKey;
    // Events that carry a character take a separate path from key events, so a typed letter can
    // arrive as two calls: the key press, which changes nothing, and the character, which inserts
    // it.
    if (const WCHAR character = code.GetCharacter(); character != 0)
        return OnCharacter(character);
    if ((code.code & KeyCode::KeyDownBit) == 0)
        return 0;
    const ULONG virtualKey = code.GetVirtualKey();
    const ULONG modifiers = code.code & ModifierBits;
    // Zero and 1 are answers from a matching row; -1 means that no row matched and the tests below
    // decide.
    if (const LONG handled = OnEditingKey(virtualKey, modifiers); handled >= 0)
        return handled;
    if (virtualKey != TabKey && BringsCharacter(virtualKey, modifiers))
        return 0;
    return 1;
}

LONG LTextBox::OnEditingKey(ULONG virtualKey, ULONG modifiers)
{
    for (const KeyRow& row : KeyRows)
        if (row.virtualKey == virtualKey && row.modifiers == modifiers)
            return row.action(*this);
    return -1;
}

LONG LTextBox::OnCharacter(WCHAR character)
{
    if (character == TabCharacter)
        return 1;
    // The deletion is done by the BackKey row on the key press, so the character that comes with
    // the key is swallowed here.
    if (character == BackspaceCharacter)
        return 0;
    if (!IsPrintable(character))
        return 1;
    // FindOneOf gives a negative index when the character is not in the list. With the list "012"
    // allowed, typing "a" gives false against true and is refused; with the same list forbidden,
    // "a" gives false against false and passes.
    if (!mFilter.IsEmpty() && (mFilter.FindOneOf(WideString(character), 0) >= 0) != mFilterAllows)
        return 0;
    if (mReadOnly)
        return 0;
    WideString text = GetText();
    if (mSelectionLength > 0)
    {
        // Typing replaces the selection. The removal is made in the local copy only, so that
        // deletion and insertion reach the box as one text change with a single notification.
        const LONG start = mSelectionStart;
        text.Delete(static_cast<unsigned>(start), static_cast<unsigned>(mSelectionLength));
        SetCaretPosition(start, false);
        ClearSelection();
        // With a selection still present SetCaretPosition does not touch the anchor, and
        // ClearSelection then sets it to 0, so it is brought to the caret by hand.
        mAnchor = mCaret;
    }
    const LONG caret = mCaret;
    // The length is measured after the selection has been taken out, so a box filled to its limit
    // still accepts a character that replaces selected ones.
    const bool inserted = mMaxLength <= 0 || text.GetLength() < mMaxLength;
    if (inserted)
        text.Insert(static_cast<unsigned>(caret), WideString(character));
    // A selection removed without an insertion leaves the caret where the selection began.
    if (ApplyText(text, false) == S_OK && inserted)
        SetCaretPosition(caret + 1, true);
    return 0;
}

// Edit commands and the context menu.

bool LTextBox::CanPerformEditKind(LONG kind) const
{
    if (mReadOnly && ChangesText(kind))
        return false;
    // Masked text must not leave through the clipboard, so cut and copy are refused in password
    // mode while delete and paste remain possible.
    if (mPasswordMode && TakesTextOut(kind))
        return false;
    switch (kind)
    {
    case EditDelete:
    case EditCut:
    case EditCopy:
        return mSelectionLength > 0;
    case EditPaste:
    {
        if (!ClipboardHoldsText())
            return false;
        // The selected characters will be replaced and do not count. With a limit of 10, a text of
        // 8, 3 selected and 4 to paste, 8 + 4 - 3 = 9 fits.
        const LONG pasted = ClipboardText().GetLength();
        return mMaxLength <= 0 || mMaxLength >= GetText().GetLength() + pasted - mSelectionLength;
    }
    default:
        return false;
    }
}

void LTextBox::PerformEdit(LONG kind)
{
    const ControlRCPtr hold(this);
    // A bound key reaches here without the menu's checks.
    if (mReadOnly && ChangesText(kind))
        return;
    if (mPasswordMode && TakesTextOut(kind))
        return;
    switch (kind)
    {
    case EditCopy:
        CopySelection();
        break;
    case EditCut:
        // The text is deleted only once it has been handed to the clipboard, so without a
        // clipboard a cut loses nothing.
        if (CopySelection() == S_OK)
            DeleteSelection();
        break;
    case EditDelete:
        DeleteSelection();
        break;
    case EditPaste:
        Paste();
        break;
    default:
        break;
    }
}

HRESULT LTextBox::CopySelection()
{
    LClipboard* clipboard = ApplicationClipboard();
    if (mSelectionLength <= 0 || clipboard == nullptr)
        return E_FAIL;
    const RCPtr<LClipboardText> data =
        LClipboard::CreateTextData(GetText().Mid(mSelectionStart, mSelectionLength));
    clipboard->SetText(RCPtr<LRefCountedObject>(data.Get()));
    return S_OK;
}

HRESULT LTextBox::Paste()
{
    if (!ClipboardHoldsText())
        return E_FAIL;
    WideString pasted = ClipboardText();
    // A single-line box drops carriage returns and line feeds, joining the pasted lines. The
    // length is taken afterwards, so the limit applies to what is really inserted.
    if (!mMultiLine)
    {
        pasted.RemoveAll(CarriageReturn);
        pasted.RemoveAll(LineFeed);
    }
    const LONG pastedLength = pasted.GetLength();
    WideString text = GetText();
    if (mSelectionLength <= 0)
    {
        // A paste that would pass the limit is refused as a whole and not cut to fit: a text of 8
        // plus 4 pasted against a limit of 10 fails and changes nothing.
        if (mMaxLength > 0 && text.GetLength() + pastedLength > mMaxLength)
            return E_FAIL;
        const LONG caret = mCaret;
        text.Insert(static_cast<unsigned>(caret), pasted);
        if (ApplyText(text, false) != S_OK)
            return E_FAIL;
        SetCaretPosition(caret + pastedLength, true);
        return S_OK;
    }
    if (mMaxLength > 0 && text.GetLength() - mSelectionLength + pastedLength > mMaxLength)
        return E_FAIL;
    // Deletion and insertion happen on the local copy, giving one text change and one
    // notification. The start must be kept, because ApplyText resets the selection.
    const LONG start = mSelectionStart;
    text.Delete(static_cast<unsigned>(start), static_cast<unsigned>(mSelectionLength));
    text.Insert(static_cast<unsigned>(start), pasted);
    const HRESULT result = ApplyText(text, false);
    SetCaretPosition(start + pastedLength, true);
    ClearSelection();
    return result;
}

HRESULT LTextBox::RegisterIdleNotification()
{
    // The box's own pending requests and its children's are registered as any control's.
    const HRESULT result = LScrollView::RegisterIdleNotification();
    IApplicationShell* shell = GetApplicationShell();
    if (shell == nullptr)
        return result;
    // Builds the context menu here because the labels come from the shell's strings. Without a
    // shell the box gets no menu from this method, and the base class's result is returned either
    // way.
    const RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
    for (const MenuEntry& entry : MenuEntries)
    {
        WideString label = shell->LookupString(entry.label);
        // A skin without the edit texts would leave the entries blank.
        if (label.IsEmpty())
            GetBuiltinStringTable()->Lookup(WideString(entry.label), label);
        menu->InsertNewItem(menu->GetItemCount(), label, entry.command, true, false);
    }
    SetContextMenu(menu);
    return result;
}

LONG LTextBox::QueryMenuItemEnabled(const RCPtr<LMenuDescriptor>& menu, ULONG index, const WideString& command,
                                    bool& enabled)
{
    for (const MenuEntry& entry : MenuEntries)
        if (command == entry.command)
        {
            // An entry that changes the text is off in a read-only box; otherwise the clipboard
            // decides for the edit kind. A command that is not in the table returns 1 and leaves
            // enabled untouched.
            enabled = !(entry.changesText && mReadOnly) && IsEditFocusAvailable(entry.kind);
            return 0;
        }
    return 1;
}

// Descriptor, looks and lifetime.

WideString LTextBox::GetLookName(ULONG index)
{
    if (index < std::size(LookNames))
        return WideString(LookNames[index]);
    return LScrollView::GetLookName(index);
}

HRESULT LTextBox::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    // Saved before the base class applies the descriptor, so that SetText can put the content back
    // when a LABEL string is found.
    const WideString saved = GetText();
    const HRESULT result = LScrollView::ApplyDescriptor(descriptor);
    // The new looks were given the text itself.
    if (mPasswordMode)
    {
        ShowMaskedText();
        RefreshClientExtent();
        UpdateCaretRect();
    }
    const RCPtr<LStringTable> table = GetStringTable();
    WideString label;
    // The LABEL string serves as the cue text, not as content. Without one, the cue the box
    // already had stays in force.
    if (!table || !table->Lookup(LabelKey, label))
        return result;
    mCueText = label;
    SetText(saved);
    // SetText reaches ApplyCueText only when ChangeText returns true, so the cue is written again
    // here for the case where the saved text is already in place.
    if (!mCueText.IsEmpty())
        if (const RCPtr<LLook> look = GetLookCount() > CueTextTextLook ? GetLookAt(CueTextTextLook) : nullptr)
        {
            look->SetLabelText(mCueText);
            UpdateLook();
        }
    return result;
}

HRESULT LTextBox::Initialize()
{
    const HRESULT result = LScrollView::Initialize();
    if (result < 0)
        return result;
    SetLabelFollowsScroll(true);
    UpdateCaretRect();
    return S_OK;
}

WideString LTextBox::GetToolTipText()
{
    // A single-line text too wide to be seen whole becomes its own tooltip, masked in password
    // mode so that hovering does not reveal it. Otherwise the tooltip set for the control is used.
    if (!mMultiLine && IsTextClipped())
        return mPasswordMode ? PasswordMaskFor(GetText().GetLength()) : GetText();
    return GetToolTipTextMember();
}

// Geometry.

namespace
{
// The layout's lines hold no line breaks, while the text does: where each line begins in the text.
int LineStartInText(LFontText& layout, const WideString& text, int line)
{
    const WCHAR* units = text.GetBuffer();
    const int length = text.GetLength();
    int start = 0;
    for (int i = 0; i < line; ++i)
    {
        start += layout.GetLines().GetAt(static_cast<ULONG>(i))->text.GetLength();
        if (start < length && units[start] == CarriageReturn)
            ++start;
        if (start < length && units[start] == LineFeed)
            ++start;
    }
    return std::min(start, length);
}

// The line that holds a caret position; one at the end of a line belongs to that line.
int LineOfIndex(LFontText& layout, const WideString& text, int index)
{
    const int count = layout.Layout();
    for (int line = 0; line + 1 < count; ++line)
    {
        const int end = LineStartInText(layout, text, line) +
                        layout.GetLines().GetAt(static_cast<ULONG>(line))->text.GetLength();
        if (index <= end)
            return line;
    }
    return std::max(0, count - 1);
}
} // namespace

RCPtr<LFontText> LTextBox::Layout()
{
    const RCPtr<LLook> look = GetLookCount() > 0 ? GetLookAt(0) : nullptr;
    return look ? look->GetLabelText() : nullptr;
}

RectF LTextBox::TextArea()
{
    // Without a look the whole box counts as text area, so that caret and pointer calculations
    // still have a rectangle to work with.
    const RCPtr<LLook> look = GetLookCount() > 0 ? GetLookAt(0) : nullptr;
    if (!look)
        return RectF{0, 0, static_cast<float>(GetWidth()), static_cast<float>(GetHeight())};
    return look->GetTextRect(static_cast<float>(GetWidth()), static_cast<float>(GetHeight()));
}

double LTextBox::LineHeight()
{
    int lineHeight = 0, ascent = 0, descent = 0;
    // The font's own metrics come first, as they work for an empty text too. The height of the
    // first laid-out line is the fallback, and 0 means that neither is available.
    if (GetFont() && GetMeasurementRenderer().GetFontMetrics(GetFont(), lineHeight, ascent, descent) >= 0 &&
        lineHeight > 0)
        return lineHeight;
    const RCPtr<LFontText> layout = Layout();
    if (layout && layout->Layout() > 0)
        return layout->GetLines().GetAt(0)->rect.height;
    return 0;
}

// Works out the caret's rectangle in box coordinates without the scroll offset, which DrawContent
// subtracts. Scrolling therefore needs no new measurement, but a change of text, size or renderer
// does.
void LTextBox::UpdateCaretRect()
{
    const RectF area = TextArea();
    float x = area.x;
    float y = area.y;
    float before = 0;
    const RCPtr<LFontText> layout = Layout();
    if (layout && layout->Layout() > 0)
    {
        const int line = LineOfIndex(*layout, GetText(), mCaret);
        const int start = LineStartInText(*layout, GetText(), line);
        const RectF& lineRect = layout->GetLines().GetAt(static_cast<ULONG>(line))->rect;
        x += lineRect.x;
        y += lineRect.y;
        before = layout->GetCaretPosition(line, mCaret - start).x;
    }
    // GDI+ draws text a pixel further right than it measures it.
    const LRenderer* renderer = GetMainRenderer();
    const double offset = renderer != nullptr && renderer->GetRendererType() == RendererTypeGdiPlus ? 1.0 : 0.0;
    // Rounding up puts the caret on a whole step behind the text before it: a measured 12.3
    // becomes 13, or 14 with the GDI+ offset. The width follows the scale factor, so the caret
    // keeps its apparent thickness.
    mCaretRect.x = x + static_cast<float>(std::ceil(before + offset));
    mCaretRect.y = y;
    mCaretRect.width = static_cast<float>(RoundHalfAway(GetScaleFactor()));
    mCaretRect.height = static_cast<float>(LineHeight());
}

// Gives a character's rectangle relative to the text area, without scrolling. An index at the end
// of a line or of the text gives a zero width at that place; an index outside the text, or a
// missing layout, gives an empty rectangle.
RectF LTextBox::GetCharRect(LONG index)
{
    const RCPtr<LFontText> layout = Layout();
    if (index < 0 || index > GetTextLength() || !layout || layout->Layout() == 0)
        return RectF{};
    const int line = LineOfIndex(*layout, GetText(), index);
    const int start = LineStartInText(*layout, GetText(), line);
    const LFontText::ParsedLine& parsed = *layout->GetLines().GetAt(static_cast<ULONG>(line));
    const ConstRCPtr<LFont> font = GetFont() ? GetFont() : layout->GetFont();
    LMeasurementRenderer& measurer = GetMeasurementRenderer();
    RectF left, width;
    // The left edge is the measured width of the characters before it on the line, the width that
    // of the one character. Either measurement is skipped where it would cover no characters.
    const int offset = index - start;
    if (offset > 0)
        measurer.MeasureString(left, parsed.text, font, 0, offset);
    if (offset < parsed.text.GetLength())
        measurer.MeasureString(width, parsed.text, font, offset, 1);
    return RectF{parsed.rect.x + (offset > 0 ? left.width : 0.0f), parsed.rect.y,
                 offset < parsed.text.GetLength() ? width.width : 0.0f, parsed.rect.height};
}

LONG LTextBox::CharIndexAtPoint(const PointD& point)
{
    const RectF area = TextArea();
    const PointD scroll = GetScrollOffset();
    // The point is first held inside the text area, so a drag beyond the edge counts as its
    // nearest point. Then it is turned into text coordinates by removing the area's origin and
    // adding the scroll offset, the form in which GetCharRect answers.
    const double x = std::clamp<double>(point.x, area.x, area.x + area.width) - area.x + scroll.x;
    const double y = std::clamp<double>(point.y, area.y, area.y + area.height) - area.y + scroll.y;
    const RCPtr<LFontText> layout = Layout();
    if (!layout || layout->Layout() == 0)
        return 0;
    const int lines = layout->Layout();
    const double firstHeight = layout->GetLines().GetAt(0)->rect.height;
    const double lineHeight = LineHeight();
    int line = 0;
    if (y >= firstHeight && lineHeight > 0)
        line = std::min<int>(lines - 1, 1 + static_cast<int>((y - firstHeight) / lineHeight));
    const LONG start = LineStartInText(*layout, GetText(), line);
    const LONG count = layout->GetLines().GetAt(static_cast<ULONG>(line))->text.GetLength();
    LONG lo = 0;
    LONG hi = count - 1;
    // Binary search by measured rectangles, which relies on characters running from left to right
    // along the line. It keeps the number of measurements small on long lines.
    while (lo <= hi)
    {
        const LONG mid = (lo + hi) / 2;
        const RectF r = GetCharRect(start + mid);
        if (x > r.x + r.width)
            lo = mid + 1;
        else if (r.x > x)
            hi = mid - 1;
        else
            return start + mid + (x >= r.x + r.width / 2 ? 1 : 0);
    }
    // No character was hit: right of the last one gives the end of the line, otherwise its start.
    // On an empty line both are the same position.
    return lo >= count ? start + count : start;
}

RectF LTextBox::SelectionRect()
{
    const LONG length = GetTextLength();
    const LONG first = mSelectionStart;
    // The last selected character, inclusive. The caller makes sure that something is selected, as
    // UpdateLook does.
    const LONG last = mSelectionStart + mSelectionLength - 1;
    if (first < 0 || first >= length || last >= length)
        return RectF{};
    const RectF a = GetCharRect(first);
    if (last == first)
        return a;
    const RectF b = GetCharRect(last);
    return RectF{a.x, a.y, b.x + b.width - a.x, a.height};
}

// Chooses the look from the present state, first match first: disabled, then cue text, then focus
// with a selection, then the plain looks. It has to run again after any change to one of these
// states, which is why selection and focus code call it.
void LTextBox::UpdateLook()
{
    if (!IsEnabled(true))
    {
        ClearLookRegions();
        SelectLook(DisabledLook);
        return;
    }
    // During a left drag the pointer may leave the box; counting the drag as hovering keeps the
    // look from flickering.
    const bool hovered = IsHovered() || IsDragging(MouseButton::Left);
    const bool focused = HasFocus();
    const RectF area = TextArea();
    // The cue shows only while the box is empty and without focus. The cue text look is limited to
    // the width of its first line, and the surrounding look covers the rest.
    if (!focused && GetText().IsEmpty() && !mCueText.IsEmpty())
    {
        const RCPtr<LLook> cue = GetLookCount() > CueTextTextLook ? GetLookAt(CueTextTextLook) : nullptr;
        const RCPtr<LFontText> cueText = cue ? cue->GetLabelText() : nullptr;
        if (!cueText)
            return;
        RectD rect(area.x, area.y, 0, area.height);
        if (cueText->Layout() > 0)
            rect.width = cueText->GetLines().GetAt(0)->rect.width;
        RectList region;
        region.AddRectD(rect);
        SetLookRegion(CueTextTextLook, region);
        SetLookRegionExcept(CueTextLook, CueTextTextLook);
        SelectLook(CueTextLook);
        SetLookWeight(CueTextTextLook, 1.0, false);
        return;
    }
    if (focused && mSelectionLength > 0)
    {
        const LONG overlay = hovered ? SelectedFocusedHoverLook : SelectedFocusedLook;
        const LONG base = hovered ? FocusedHoverLook : FocusedLook;
        const RectF selection = SelectionRect();
        const PointD scroll = GetScrollOffset();
        RectList region;
        // Moves the selection from text coordinates into the box by adding the area's origin and
        // subtracting the scroll offset. The overlay look gets exactly this region and the base
        // look the remainder, so the two do not paint over each other.
        region.AddRectD(RectD(selection.x + area.x - scroll.x, selection.y + area.y - scroll.y, selection.width,
                              selection.height));
        SetLookRegion(overlay, region);
        SetLookRegionExcept(base, overlay);
        SelectLook(base);
        SetLookWeight(overlay, 1.0, false);
        return;
    }
    // Drops the regions left by an earlier cue or selection, which would otherwise still limit
    // where the plain looks are drawn.
    ClearLookRegions();
    if (focused)
        SelectLook(hovered ? FocusedHoverLook : FocusedLook);
    else
        SelectLook(hovered ? HoverLook : NormalLook);
}

// Pointer.

LONG LTextBox::OnLeftButtonDown(const LMouseButtonParam& event)
{
    const LONG position = CharIndexAtPoint(PointD(event.mX, event.mY));
    // Shift keeps the anchor and stretches the selection to the clicked place; a plain click
    // starts afresh with the anchor under the pointer, ready for a drag.
    if ((event.mModifiers & KeyModifier::Shift) != 0)
    {
        ExtendSelectionTo(position);
    }
    else
    {
        ClearSelection();
        SetCaretPosition(position, false);
        mAnchor = position;
    }
    return 1;
}

LONG LTextBox::OnPointerMove(const LPointWithModifiersParam& event)
{
    if (!IsDragging(MouseButton::Left))
        return 1;
    const RectF area = TextArea();
    const PointD point(std::clamp<double>(event.mX, area.x, area.x + area.width),
                       std::clamp<double>(event.mY, area.y, area.y + area.height));
    ExtendSelectionTo(CharIndexAtPoint(point));
    return 1;
}

HRESULT LTextBox::OnLeftClick(const LMouseButtonParam* event)
{
    // A double click or a Ctrl click selects a word. In "ab cd ef" with the caret at 4, the caret
    // goes back to 3, the next word position is 6, and trimming the blank gives 5, so "cd" is
    // selected.
    if (event != nullptr && (event->mDoubleClick != 0 || (event->mModifiers & KeyModifier::Ctrl) != 0))
    {
        ClearSelection();
        SetCaretPosition(PreviousWordPosition(), false);
        LONG end = NextWordPosition();
        const WCHAR* units = GetText().GetBuffer();
        while (end > mCaret && IsWideBlank(units[end - 1]))
            --end;
        ExtendSelectionTo(end);
    }
    return LScrollView::OnLeftClick(event);
}

HRESULT LTextBox::SetScrollOffset(const PointD& offset)
{
    // Extending the selection below moves the caret, and anything there that scrolls the box would
    // come back into this method; the flag ends such a nested call at once.
    if (mInScrollOffsetChange)
        return S_FALSE;
    const FlagScope guard(mInScrollOffsetChange);
    const HRESULT result = LScrollView::SetScrollOffset(offset);
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    auto* host = dynamic_cast<IInputHost*>(window.Get());
    // When the box scrolls during a drag, new text slides under a pointer that may not have moved,
    // so no pointer event arrives. The cursor position is fetched, made relative to the box and
    // used to extend the selection.
    if (IsDragging(MouseButton::Left) && host != nullptr)
    {
        const PointL pointer = host->GetCursorPos();
        const PointD root = GetScreenOffset();
        const PointD local(RoundHalfAway(pointer.x - root.x), RoundHalfAway(pointer.y - root.y));
        ExtendSelectionTo(CharIndexAtPoint(local));
    }
    else
    {
        // The selection region depends on the scroll offset, so it is rebuilt even though the
        // selection itself is unchanged.
        UpdateLook();
    }
    return result;
}

// Focus, blink and drawing.

void LTextBox::OnConditionsChanged(const LConditionsParam& conditions)
{
    const ULONG before = conditions.mPreviousFlags;
    const ULONG now = conditions.mFlags;
    const ULONG changed = before ^ now;
    const bool dragEnded = (before & LeftDragCondition) != 0 && (now & LeftDragCondition) == 0;
    // Gaining and losing the focus must stay a matched pair: the idle updates that drive the blink
    // are requested here and released in the branch below.
    if ((changed & FocusCondition) != 0 && (now & FocusCondition) != 0)
    {
        UpdateLook();
        // The caret was last measured when it moved, maybe before the box had its size or a
        // renderer to measure with, and it was hidden when the focus last left.
        UpdateCaretRect();
        ShowCaretAfterMove();
        RequestIdleUpdate();
    }
    else if ((changed & FocusCondition) != 0)
    {
        ReleaseIdleUpdate();
        mCaretShown = false;
        // Without focus the box shows the beginning of its text again, wherever the caret was. The
        // caret index itself is kept.
        SetScrollOffset(PointD(0, 0));
        UpdateLook();
        InvalidateWholeBox();
    }
    else if ((changed & HoverCondition) != 0 && (now & HoverCondition) != 0)
    {
        if (IApplicationShell* shell = GetApplicationShell())
            SetCursor(shell->GetCursor(IBeamCursor));
    }
    else if (dragEnded)
    {
        StopAutoScroll(0);
        StopAutoScroll(1);
    }
    // Covers changes that none of the branches above answers with a new look, such as the pointer
    // leaving or the box being enabled or disabled.
    if ((changed & (HoverCondition | FocusCondition | EnabledCondition)) != 0 || dragEnded)
        UpdateLook();
}

void LTextBox::OnIdleUpdate()
{
    const double now = TextBoxAppTime();
    if (now < mNextBlink)
        return;
    mCaretShown = !mCaretShown;
    // The next switch is counted from now and not from the missed deadline, so a late idle call
    // causes one switch instead of several in quick succession.
    mNextBlink = now + (mCaretShown ? CaretShownTime : CaretHiddenTime);
    InvalidateWholeBox();
}

HRESULT LTextBox::DrawContent(const DrawContext& context)
{
    if (!HasFocus() || !mCaretShown || !context.renderer)
        return S_OK;
    const PointD scroll = GetScrollOffset();
    // The stored rectangle ignores scrolling, so the offset is subtracted at drawing time.
    const RectL rect = RectD(mCaretRect.x - scroll.x, mCaretRect.y - scroll.y, mCaretRect.width, mCaretRect.height)
                           .ToRect();
    const ULONG color = GetColorAtPoint(PointL{rect.x, rect.y}, GetActiveLookIndex());
    // Picks a caret that stands out from the color beneath it. For 0x804020 the average is (128 +
    // 64 + 32) / 3 = 74, not above 128, so the caret is white; a light background gives a black
    // one. The top byte of the color is left out.
    const int average = static_cast<int>((((color >> 16) & 0xFF) + ((color >> 8) & 0xFF) + (color & 0xFF)) / 3);
    const float shade = average > CaretLuminanceSplit ? 0.0f : 1.0f;
    context.renderer->FillAndFrameRect(rect, LColor(shade, shade, shade, CaretAlpha), LColor(shade, shade, shade, 1.0f),
                                       CaretFrameWidth);
    return S_OK;
}
} // namespace QV
