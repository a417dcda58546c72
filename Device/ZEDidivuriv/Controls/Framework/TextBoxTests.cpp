/*
 * Tests the text box by handing it keys, characters and edit commands directly and reading back
 * its text, caret, selection and the clipboard. A key or character answers 0 when the box consumes
 * it and 1 when it travels on, and the tests check that answer beside the effect. A typed letter
 * takes two events, the key and then its character, and it is the character that changes the text.
 * The later tests bring in the window, the notification center and a validating client, which need
 * focus or a place in the window before they act on the box.
 */
#include "Device/ZEDidivuriv/Controls/Framework/TextBoxTestSupport.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;
constexpr ULONG CtrlMask = KeyModifier::Ctrl;
constexpr ULONG ShiftMask = KeyModifier::Shift;

class TextBoxes : public TextBoxWindow
{
};

// Answers every validation of a box: refuses it, or rewrites the proposed text.
class Validator : public LNotificationClient
{
public:
    // Registers with the box's own distributor, so the client answers from construction until a
    // test calls UnregisterFromAll. The replacement is kept as a bare pointer and has to outlive
    // the client; the tests pass literals.
    Validator(const RCPtr<LTextBox>& box, bool accept, const char16_t* replacement)
        : mAccept(accept), mReplacement(replacement)
    {
        RegisterWithDistributor(NotificationDistributorRCPtr(box.Get()), NID_TEXTBOX_VALIDATING, 0);
    }
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override
    {
        auto* params = dynamic_cast<LTextValidationParams*>(notification->GetParameter().Get());
        // A failed assertion returns from this callback only; the test that caused the validation
        // runs on.
        ASSERT_NE(params, nullptr);
        params->mAccepted = mAccept;
        // A null replacement leaves the proposed text as the box offered it, so that only the
        // verdict is tested.
        if (mReplacement != nullptr)
            params->mProposedText = mReplacement;
    }

private:
    bool mAccept;
    const char16_t* mReplacement;
};

// Keys.

TEST_F(TextBoxes, KeysOnAnEmptyBoxLeaveTheCaretAtZeroAndChangeNothing)
{
    RCPtr<LTextBox> box = MakeBox();
    ASSERT_TRUE(box);
    struct Row
    {
        ULONG key;
        ULONG modifiers;
        LONG answer;
    };
    const Row rows[] = {
        {Vk::Left, 0, 0},         {Vk::Right, 0, 0},           {Vk::Back, 0, 0},  {Vk::Left, ShiftMask, 0},
        {Vk::Home, ShiftMask, 0}, {Vk::Home, 0, 0},            {Vk::End, 0, 0},   {Vk::Delete, 0, 0},
        {Vk::Delete, CtrlMask, 0}, {Vk::A, CtrlMask, 1},       {Vk::Tab, 0, 1},   {Vk::A, 0, 0},
        {Vk::Up, 0, 1},           {Vk::Down, CtrlMask | ShiftMask, 1},
    };
    listener->Watch(ControlRCPtr(box.Get()), {NID_TEXTBOX_TEXT_CHANGE});
    // The rows share one box, so each starts from what the one before left behind. The listener
    // collects over the whole loop, which lets one check at the end cover all of them.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.key) + " " + std::to_string(row.modifiers));
        EXPECT_EQ(PressKey(*box, row.key, row.modifiers), row.answer);
        EXPECT_EQ(box->GetCaretPosition(), 0);
        EXPECT_EQ(box->GetSelectionLength(), 0);
        EXPECT_EQ(TextOf(*box), u"");
    }
    EXPECT_EQ(ReleaseKey(*box, Vk::Left), 0) << "a released key is consumed";
    EXPECT_TRUE(listener->Take().empty()) << "no text change was announced";
}

TEST_F(TextBoxes, ShiftRightTwiceFromTwoSelectsTwoAndShiftLeftTakesOneBack)
{
    RCPtr<LTextBox> box = MakeBox(u"abcdef");
    ASSERT_EQ(box->SetCaretPosition(2, false), S_OK);
    EXPECT_EQ(PressKey(*box, Vk::Right, ShiftMask), 0);
    EXPECT_EQ(PressKey(*box, Vk::Right, ShiftMask), 0);
    // The anchor stays at 2 while the caret goes to 4, which selects characters 2 and 3.
    // Shift+Left then moves only the caret, to 3, and one character is left.
    EXPECT_EQ(box->GetSelectionStart(), 2);
    EXPECT_EQ(box->GetSelectionLength(), 2);
    EXPECT_EQ(box->GetSelectionAnchor(), 2);
    EXPECT_EQ(box->GetCaretPosition(), 4);
    EXPECT_EQ(PressKey(*box, Vk::Left, ShiftMask), 0);
    EXPECT_EQ(box->GetSelectionStart(), 2);
    EXPECT_EQ(box->GetSelectionLength(), 1);
    EXPECT_EQ(box->GetCaretPosition(), 3);
    EXPECT_EQ(PressKey(*box, Vk::Left), 0) << "a plain move clears the selection";
    EXPECT_EQ(box->GetSelectionLength(), 0);
    EXPECT_EQ(box->GetCaretPosition(), 2);
}

TEST_F(TextBoxes, CtrlArrowsJumpOverWordsAndBlanks)
{
    struct Case
    {
        const char16_t* text;
        LONG from;
        ULONG key;
        LONG to;
    };
    // In "ab  cd" the blanks are at 2 and 3 and the second word starts at 4. Going left from 6
    // therefore stops at 4, and from 4 it passes the blanks and the first word to reach 0.
    const Case cases[] = {
        {u"ab  cd", 0, Vk::Right, 4},  // to the start of the second word
        {u"ab  cd", 3, Vk::Right, 6},  // from inside the blanks past the second word
        {u"ab  cd", 6, Vk::Left, 4},   {u"ab  cd", 4, Vk::Left, 0},
        {u"  ab", 2, Vk::Left, 1},     // a text that begins with blanks stops at 1
        {u"  ab", 4, Vk::Left, 2},     {u"", 0, Vk::Left, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Narrow(WideString(c.text))) + " from " + std::to_string(c.from));
        RCPtr<LTextBox> box = MakeBox(c.text);
        box->SetCaretPosition(c.from, false);
        EXPECT_EQ(PressKey(*box, c.key, CtrlMask), 0);
        EXPECT_EQ(box->GetCaretPosition(), c.to);
        EXPECT_EQ(box->GetSelectionLength(), 0);
        // Each case gets a new box and closes it, so no caret or selection carries over into the
        // next.
        box->Close();
    }
}

TEST_F(TextBoxes, UpAndDownTravelOnInAOneLineBoxAndStayInAMultiLineBox)
{
    RCPtr<LTextBox> box = MakeBox(u"ab");
    box->SetCaretPosition(1, false);
    EXPECT_EQ(PressKey(*box, Vk::Up), 1);
    EXPECT_EQ(PressKey(*box, Vk::Down, ShiftMask), 1);
    box->SetMultiLine(true);
    // With several lines allowed the box consumes the arrows even though this text has one line
    // and the caret has nowhere to go.
    EXPECT_EQ(PressKey(*box, Vk::Up), 0);
    EXPECT_EQ(PressKey(*box, Vk::Down, CtrlMask), 0);
    EXPECT_EQ(box->GetCaretPosition(), 1);
}

TEST_F(TextBoxes, TabIsNeverInsertedAndBothItsEventsTravelOn)
{
    RCPtr<LTextBox> box = MakeBox(u"ab");
    // The key and the tab character are separate events, and both must answer 1, or one half of
    // the key press would stop at the box.
    EXPECT_EQ(PressKey(*box, Vk::Tab), 1);
    EXPECT_EQ(Type(*box, u'\t'), 1);
    EXPECT_EQ(TextOf(*box), u"ab");
}

TEST_F(TextBoxes, ShiftHomeAndShiftEndSelectFromTheAnchor)
{
    RCPtr<LTextBox> box = MakeBox(u"abcdef");
    box->SetCaretPosition(3, false);
    EXPECT_EQ(PressKey(*box, Vk::Home, ShiftMask), 0);
    // The anchor is 3 and the caret moves to 0, so characters 0 to 2 are selected. Here the
    // selection starts at the caret and not at the anchor.
    EXPECT_EQ(box->GetSelectionStart(), 0);
    EXPECT_EQ(box->GetSelectionLength(), 3);
    EXPECT_EQ(box->GetCaretPosition(), 0);
    box->ClearSelection();
    box->SetCaretPosition(2, true);
    EXPECT_EQ(PressKey(*box, Vk::End, ShiftMask), 0);
    EXPECT_EQ(box->GetSelectionStart(), 2);
    EXPECT_EQ(box->GetSelectionLength(), 4);
    EXPECT_EQ(box->GetCaretPosition(), 6);
}

TEST_F(TextBoxes, DeletingKeysRemoveTheSelectionOrTheCharacterBesideTheCaret)
{
    struct Case
    {
        ULONG key;
        ULONG modifiers;
        const char16_t* left;
        LONG caret;
    };
    // With the caret at 3 in "abcdef", Backspace and Shift+Delete take the c before it and move
    // the caret to 2. Plain Delete takes the d after it, and Ctrl+Delete takes everything from the
    // caret on; both leave the caret where it is.
    const Case cases[] = {
        {Vk::Back, 0, u"abdef", 2},
        {Vk::Delete, ShiftMask, u"abdef", 2},
        {Vk::Delete, 0, u"abcef", 3},
        {Vk::Delete, CtrlMask, u"abc", 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.key) + " " + std::to_string(c.modifiers));
        RCPtr<LTextBox> box = MakeBox(u"abcdef");
        box->SetCaretPosition(3, false);
        EXPECT_EQ(PressKey(*box, c.key, c.modifiers), 0);
        EXPECT_EQ(TextOf(*box), c.left);
        EXPECT_EQ(box->GetCaretPosition(), c.caret);
        // SelectRange takes the index of the last character and not a length, so (0, 1) selects
        // two characters. That is why the expected text is the earlier one from position 2 on, for
        // example "def" out of "abdef".
        box->SelectRange(0, 1);
        EXPECT_EQ(PressKey(*box, c.key, c.modifiers), 0);
        EXPECT_EQ(TextOf(*box), std::u16string(c.left).substr(2)) << "a selection goes whatever the key";
        EXPECT_EQ(box->GetCaretPosition(), 0);
        box->Close();
    }
}

// Editing.

TEST_F(TextBoxes, TypedCharactersGoInAtTheCaret)
{
    RCPtr<LTextBox> box = MakeBox();
    TypeText(*box, u"ac");
    box->SetCaretPosition(1, false);
    EXPECT_EQ(Type(*box, u'b'), 0);
    EXPECT_EQ(TextOf(*box), u"abc");
    EXPECT_EQ(box->GetCaretPosition(), 2);
    EXPECT_EQ(Type(*box, 0x7), 1) << "a control character is not printable and travels on";
    // Type sends only the character event, while the deletion belongs to the key event. The
    // backspace character must be swallowed without effect, or one press would delete twice.
    EXPECT_EQ(Type(*box, 0x8), 0) << "the Backspace key did the work";
    EXPECT_EQ(TextOf(*box), u"abc");
}

TEST_F(TextBoxes, FilterMaximumAndReadOnlyDropCharacters)
{
    RCPtr<LTextBox> box = MakeBox();
    // With true the filter lists the characters let in; with false it lists the ones kept out.
    box->SetCharacterFilter(u"0123456789", true);
    EXPECT_EQ(Type(*box, u'x'), 0);
    EXPECT_EQ(PressKey(*box, Vk::A), 0) << "the letter's key is consumed: its character follows";
    EXPECT_EQ(Type(*box, u'7'), 0);
    EXPECT_EQ(TextOf(*box), u"7");
    box->SetCharacterFilter(u"7", false);
    // The 7 is now dropped and the 8 goes in, so "7" becomes "78". Had both gone in, the text
    // would be "778".
    TypeText(*box, u"78");
    EXPECT_EQ(TextOf(*box), u"78");
    box->SetCharacterFilter(WideString(), true);
    box->SetMaxTextLength(3);
    // The text holds two characters and the maximum is 3, so the 9 fits and the x is dropped.
    TypeText(*box, u"9x");
    EXPECT_EQ(TextOf(*box), u"789");
    EXPECT_EQ(box->GetCaretPosition(), 3);
    // Zero is not taken as a length to cut to: the three characters are still there at the end of
    // the test.
    box->SetMaxTextLength(0);
    box->SetReadOnly(true);
    EXPECT_EQ(Type(*box, u'z'), 0);
    EXPECT_EQ(PressKey(*box, Vk::Back), 0);
    EXPECT_EQ(PressKey(*box, Vk::Delete, CtrlMask), 0);
    EXPECT_EQ(TextOf(*box), u"789");
}

TEST_F(TextBoxes, TypingOverASelectionInAFullBoxReplacesIt)
{
    RCPtr<LTextBox> box = MakeBox(u"abc");
    box->SetMaxTextLength(3);
    box->SelectRange(1, 2);
    // The limit counts what is left once the selection has gone: 3 characters less 2 selected plus
    // 1 typed makes 2. A check against the old length of 3 would drop the x.
    EXPECT_EQ(Type(*box, u'x'), 0);
    EXPECT_EQ(TextOf(*box), u"ax");
    EXPECT_EQ(box->GetCaretPosition(), 2);
    EXPECT_EQ(box->GetSelectionLength(), 0);
}

TEST_F(TextBoxes, AMaximumBelowTheLengthKeepsTheFirstCharacters)
{
    RCPtr<LTextBox> box = MakeBox(u"abcdef");
    box->SetCaretPosition(1, false);
    EXPECT_EQ(box->SetMaxTextLength(3), S_OK);
    EXPECT_EQ(TextOf(*box), u"abc");
    // The caret goes to the end of the shortened text, although its old position 1 would still be
    // valid.
    EXPECT_EQ(box->GetCaretPosition(), 3);
}

TEST_F(TextBoxes, PastedLineBreaksGoInAOneLineBoxAndStayInAMultiLineBox)
{
    for (const bool multiLine : {false, true})
    {
        RCPtr<LTextBox> box = MakeBox(u"xy");
        box->SetMultiLine(multiLine);
        box->SetCaretPosition(1, false);
        PutOnClipboard(u"a\r\nb");
        box->PerformEdit(EditPaste);
        EXPECT_EQ(TextOf(*box), multiLine ? u"xa\r\nby" : u"xaby");
        // The caret ends after what was really inserted: 1 + 4 with the line break kept, 1 + 2
        // when both of its characters are dropped.
        EXPECT_EQ(box->GetCaretPosition(), multiLine ? 5 : 3);
        box->Close();
    }
}

TEST_F(TextBoxes, CutAndPasteOverASelectionPlaceTheCaret)
{
    RCPtr<LTextBox> box = MakeBox(u"abcdefg");
    // Characters 3 and 4, "de", are cut, and the caret is left where they began.
    box->SelectRange(3, 4);
    EXPECT_TRUE(box->CanPerformEditKind(EditCut));
    box->PerformEdit(EditCut);
    EXPECT_EQ(TextOf(*box), u"abcfg");
    EXPECT_EQ(box->GetCaretPosition(), 3);
    EXPECT_EQ(ClipboardText(), u"de");

    PutOnClipboard(u"XYZ");
    box->SelectRange(3, 3);
    box->PerformEdit(EditPaste);
    EXPECT_EQ(TextOf(*box), u"abcXYZg");
    // The f at 3 gives way to three characters, so the caret lands at 3 + 3, behind the pasted
    // text.
    EXPECT_EQ(box->GetCaretPosition(), 6);
    EXPECT_EQ(box->GetSelectionLength(), 0);
}

TEST_F(TextBoxes, APasteBeyondTheMaximumIsRefused)
{
    RCPtr<LTextBox> box = MakeBox(u"ab");
    box->SetMaxTextLength(4);
    PutOnClipboard(u"xyz");
    // 2 + 3 characters exceed the maximum of 4. The paste is refused as a whole; it is not cut
    // down to what fits.
    EXPECT_FALSE(box->CanPerformEditKind(EditPaste));
    box->PerformEdit(EditPaste);
    EXPECT_EQ(TextOf(*box), u"ab");
    // With the a selected the sum is 2 - 1 + 3 = 4, which just fits.
    box->SelectRange(0, 0);
    EXPECT_TRUE(box->CanPerformEditKind(EditPaste)) << "the selection makes room";
    box->PerformEdit(EditPaste);
    EXPECT_EQ(TextOf(*box), u"xyzb");
}

TEST_F(TextBoxes, CopyAndDeleteNeedASelection)
{
    RCPtr<LTextBox> box = MakeBox(u"abc");
    PutOnClipboard(u"kept");
    for (const LONG kind : {EditCopy, EditCut, EditDelete})
        EXPECT_FALSE(box->CanPerformEditKind(kind)) << kind;
    box->PerformEdit(EditCopy);
    box->PerformEdit(EditDelete);
    EXPECT_EQ(ClipboardText(), u"kept");
    EXPECT_EQ(TextOf(*box), u"abc");
    // A last index of -1 reaches to the end of the text, so this selects all of it.
    box->SelectRange(0, -1);
    box->PerformEdit(EditCopy);
    EXPECT_EQ(ClipboardText(), u"abc");
    box->PerformEdit(EditDelete);
    EXPECT_EQ(TextOf(*box), u"");
}

// Read-only.

TEST_F(TextBoxes, AReadOnlyBoxRefusesDeleteCutAndPasteCommands)
{
    RCPtr<LTextBox> box = MakeBox(u"abcdef");
    // The edit requests sent through the notification center are meant for the focused control, so
    // the active window and the focus are set up before any is sent.
    kit.mShell.mActiveRootWindow = RCPtr<IRootWindow>(window.Get());
    ASSERT_EQ(clipboard->Initialize(), S_OK);
    box->SetFocus(true);
    ASSERT_TRUE(box->HasFocus());
    box->SetReadOnly(true);
    box->SelectRange(1, 2);
    PutOnClipboard(u"XY");
    for (const LONG kind : {EditDelete, EditCut, EditPaste})
        EXPECT_FALSE(box->CanPerformEditKind(kind)) << kind;
    EXPECT_TRUE(box->CanPerformEditKind(EditCopy));

    const NotificationCenterRCPtr center = LNotificationCenterManager::GetDefaultCenter();
    // The commands are tried on both routes, as requests through the center and as direct calls,
    // because a caller of PerformEdit need not have asked CanPerformEditKind first.
    for (const WCHAR* request : {NID_EDIT_PASTE_REQ, NID_EDIT_CUT_REQ, NID_EDIT_DELETE_REQ})
        center->Distribute(LNotification::Create(request));
    for (const LONG kind : {EditDelete, EditCut, EditPaste})
        box->PerformEdit(kind);
    EXPECT_EQ(TextOf(*box), u"abcdef");
    EXPECT_EQ(ClipboardText(), u"XY") << "a cut that is refused copies nothing either";

    center->Distribute(LNotification::Create(NID_EDIT_COPY_REQ));
    EXPECT_EQ(ClipboardText(), u"bc") << "copying stays possible";
    box->SetReadOnly(false);
    // The same request that was refused above now deletes "bc". This shows that requests do reach
    // the box, so the earlier refusals were due to the read-only flag.
    center->Distribute(LNotification::Create(NID_EDIT_DELETE_REQ));
    EXPECT_EQ(TextOf(*box), u"adef");
}

TEST_F(TextBoxes, TheMenuEntriesFollowTheReadOnlyFlag)
{
    RCPtr<LTextBox> box = MakeBox(u"abc");
    box->RegisterIdleNotification();
    kit.mShell.mActiveRootWindow = RCPtr<IRootWindow>(window.Get());
    box->SetFocus(true);
    ASSERT_TRUE(box->HasFocus());
    box->SelectRange(0, 1);
    PutOnClipboard(u"x");
    const RCPtr<LMenuDescriptor> menu = box->GetContextMenu();
    ASSERT_TRUE(menu);
    struct Case
    {
        const WCHAR* command;
        bool writable;
        bool readOnly;
    };
    const Case cases[] = {
        {NID_EDIT_CUT_REQ, true, false},
        {NID_EDIT_COPY_REQ, true, true},
        {NID_EDIT_PASTE_REQ, true, false},
        {NID_EDIT_DELETE_REQ, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(WideString(c.command)));
        // The flag starts as the opposite of the expected value, so a query that answers 0 without
        // writing it fails the check.
        bool enabled = !c.writable;
        EXPECT_EQ(box->QueryMenuItemEnabled(menu, 0, c.command, enabled), 0);
        EXPECT_EQ(enabled, c.writable);
        box->SetReadOnly(true);
        enabled = !c.readOnly;
        EXPECT_EQ(box->QueryMenuItemEnabled(menu, 0, c.command, enabled), 0);
        EXPECT_EQ(enabled, c.readOnly);
        box->SetReadOnly(false);
    }
    bool untouched = true;
    // For a command the box does not know, the query answers 1 and leaves the caller's flag alone.
    EXPECT_EQ(box->QueryMenuItemEnabled(menu, 0, u"NID_OTHER", untouched), 1);
    EXPECT_TRUE(untouched);
}

TEST_F(TextBoxes, TheContextMenuHasTheFourEditEntriesInOrder)
{
    kit.mShell.mStrings = {{u"EDIT_CUT", u"Cut"}, {u"EDIT_COPY", u"Copy"}, {u"EDIT_PASTE", u"Paste"},
                           {u"EDIT_DELETE", u"Delete"}};
    // The box is made while the window has no root control, so putting top back is what brings the
    // box into the window. By then the shell has the strings that the labels come from.
    window->SetRootControl(nullptr);
    RCPtr<LTextBox> box = MakeBox();
    window->SetRootControl(top);
    const RCPtr<LMenuDescriptor> menu = box->GetContextMenu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->GetItemCount(), 4u);
    const char* labels[] = {"Cut", "Copy", "Paste", "Delete"};
    for (ULONG i = 0; i < 4; ++i)
    {
        MenuItemState state;
        ASSERT_EQ(menu->GetItemState(i, state), S_OK);
        EXPECT_EQ(Narrow(state.label), labels[i]);
        EXPECT_TRUE(state.enabled);
    }
}

TEST_F(TextBoxes, JoiningAWindowRegistersTheBoxsPendingIdleRequests)
{
    window->SetRootControl(nullptr);
    RCPtr<LTextBox> box = MakeBox(u"ab");
    // The request is accepted while the box is outside a window and has to be kept until it joins
    // one.
    ASSERT_EQ(box->RequestIdleUpdate(), S_OK);
    window->SetRootControl(top);
    EXPECT_TRUE(box->GetContextMenu()) << "joining the window made the menu";
    ASSERT_TRUE(box->IsCaretShown());
    // The clock is set one second past the next blink, so a single idle pass is enough to switch
    // the caret off.
    kit.mShell.mAppTime = box->GetNextBlinkTime() + 1.0;
    window->Idle(true);
    EXPECT_FALSE(box->IsCaretShown()) << "the idle pass reached the box";
}

// Validation.

TEST_F(TextBoxes, AReplacementBecomesTheTextAndTheLastValidText)
{
    RCPtr<LTextBox> box = MakeBox(u"old");
    const RCPtr<Validator> validator(new Validator(box, true, u"fixed"));
    TypeText(*box, u"!");
    // Typing gives "old!" with no validation yet; Enter asks the client, which puts "fixed" in its
    // place. An accepted Enter travels on, unlike a refused one.
    EXPECT_EQ(PressKey(*box, Vk::Enter), 1);
    EXPECT_EQ(TextOf(*box), u"fixed");
    EXPECT_EQ(std::u16string(box->GetLastValidText().GetBuffer()), u"fixed");
    validator->UnregisterFromAll();
}

TEST_F(TextBoxes, ARefusalKeepsTheTextAndTheFocus)
{
    RCPtr<LTextBox> box = MakeBox(u"ok");
    RCPtr<LTextBox> other = MakeBox(WideString(), {.name = u"other"}, {.y = 40, .width = 100, .height = 20, .textArea = true});
    listener->Watch(ControlRCPtr(box.Get()), {NID_TEXTBOX_VALIDATED});
    box->SetFocus(true);
    ASSERT_TRUE(box->HasFocus());
    // Discards what was announced while the box took the focus, so the check at the end sees only
    // what follows the refusal.
    listener->Take();
    const RCPtr<Validator> validator(new Validator(box, false, nullptr));
    TypeText(*box, u"x");
    EXPECT_EQ(PressKey(*box, Vk::Enter), 0) << "a refused Enter is consumed";
    EXPECT_EQ(TextOf(*box), u"okx");
    EXPECT_EQ(std::u16string(box->GetLastValidText().GetBuffer()), u"ok");
    // Moving the focus away also validates the box. The refusal makes the other box's request
    // fail, and the focus stays where the invalid text is.
    EXPECT_NE(other->SetFocus(true), S_OK);
    EXPECT_TRUE(box->HasFocus());
    EXPECT_FALSE(other->HasFocus());
    EXPECT_TRUE(listener->Take().empty());
    validator->UnregisterFromAll();
}

TEST_F(TextBoxes, SetTextKeepsTheCaretsDistanceFromTheEnd)
{
    struct Case
    {
        const char16_t* text;
        LONG caret;
    };
    // The caret at 3 of 5 is 2 from the end. Eight characters give 8 - 2 = 6 and three give 1;
    // with one or none the result would be negative and is held at 0.
    const Case cases[] = {{u"abcdefgh", 6}, {u"abc", 1}, {u"a", 0}, {u"", 0}};
    for (const Case& c : cases)
    {
        RCPtr<LTextBox> box = MakeBox(u"abcde");
        box->SetCaretPosition(3, false);
        box->SetText(c.text);
        EXPECT_EQ(box->GetCaretPosition(), c.caret) << Narrow(WideString(c.text));
        EXPECT_EQ(std::u16string(box->GetLastValidText().GetBuffer()), c.text);
        box->Close();
    }
}

TEST_F(TextBoxes, SetCaretPositionRefusesPositionsOutsideTheText)
{
    RCPtr<LTextBox> box = MakeBox(u"abc");
    EXPECT_EQ(box->GetCaretPosition(), 3) << "a new text keeps the caret at the end";
    // The caret is moved off the end first, because a move to where it already stands answers
    // S_FALSE. The S_OK for position 3 below also shows that the two refused calls did not move it
    // there.
    EXPECT_EQ(box->SetCaretPosition(0, false), S_OK);
    EXPECT_EQ(box->SetCaretPosition(-1, false), E_INVALIDARG);
    // Position 3, behind the last character, is valid, so 4 is the first one too far.
    EXPECT_EQ(box->SetCaretPosition(4, true), E_INVALIDARG);
    EXPECT_EQ(box->SetCaretPosition(3, false), S_OK);
    EXPECT_EQ(box->SetCaretPosition(3, false), S_FALSE);
    EXPECT_EQ(box->SetCaretPosition(3, true), S_FALSE);
    box->SelectRange(5, 6);
    EXPECT_EQ(box->GetSelectionLength(), 0) << "a range outside the text is ignored";
}
} // namespace
} // namespace QV
