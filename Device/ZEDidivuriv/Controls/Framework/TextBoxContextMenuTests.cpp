/*
 * Exercises the edit context menu of a text box in a test window, from the right click that opens
 * it to the command that reaches the clipboard. The base fixture supplies the strings and the
 * popup skin; a test then makes a box, registers it for idle steps so that the menu exists, gives
 * it the focus and right-clicks it. The derived fixture adds a key binding whose command is posted
 * to the application's notification centre, so a copy takes effect only once ProcessQueues has
 * run.
 */
#include "Device/ZEDidivuriv/Application/ShellConstants.h"
#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenuTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBoxTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Device/ZEDidivuriv/System/GlobalHotKeyManager.h"

#include <gtest/gtest.h>

#include <string>

namespace QV::Testing
{
namespace
{
// The box is left to the tests, because the menu takes its texts from the strings in force when
// the box registers for idle steps; a test may replace them before that.
class TextBoxContextMenu : public TextBoxWindow
{
protected:
    TextBoxContextMenu()
    {
        // The menu shows these four in this order, so the tests address Cut as 0, Copy as 1, Paste
        // as 2 and Delete as 3.
        kit.mShell.mStrings = {{u"EDIT_CUT", u"Cut"}, {u"EDIT_COPY", u"Copy"}, {u"EDIT_PASTE", u"Paste"},
                               {u"EDIT_DELETE", u"Delete"}};
        SkinSpec item = ItemTemplateSpec(u"templateItem", ListRow, u"Framework.MenuItem");
        item.children.push_back(Spec(u"checkBox", u"Framework.Button", 1, 1, 12, 12, ItemLookColours()));
        SkinSpec popup = ListSpec(4, {item}, u"Framework.PopupMenu");
        // The tests fetch the popup with GetPart under this name, so the two must stay equal.
        popup.name = u"contextMenu";
        kit.mFactory->SetApplicationDescriptor(LApplicationDescriptor::Create(
            u"Test", {LAppSkin::Create(AppSkinName(TestSkinName, {}), nullptr, nullptr, {BuildSkin(popup)})}));
        // The descriptor above holds a single skin, so 0 is the one index that selects it.
        kit.mFactory->SetCurrentSkinIndex(0);
        kit.mShell.mActiveRootWindow = RCPtr<IRootWindow>(window.Get());
        EXPECT_EQ(clipboard->Initialize(), S_OK);
    }

    // The button mask of the services changes before each window event, so code that reads it
    // during the press finds Right held, and during the release finds it up.
    void RightClick(const PointL& point)
    {
        MoveTo(point);
        services.buttons |= MouseButton::Right;
        window->OnMouseButton(MouseActionDown, MouseButton::Right, 0, point, 0);
        // Clears the Right bit alone; other buttons a test holds stay set.
        services.buttons &= ~static_cast<ULONG>(MouseButton::Right);
        window->OnMouseButton(MouseActionUp, MouseButton::Right, 0, point, 0);
    }
};

TEST_F(TextBoxContextMenu, ARightClickOpensTheBoxsEditMenuAtThePointer)
{
    const RCPtr<LTextBox> box = MakeBox(u"hello world");
    ASSERT_TRUE(box);
    // Registering for idle steps, as joining a window does, builds the menu from the strings.
    box->RegisterIdleNotification();
    box->SetFocus(true);
    // Both ends are inclusive, so this selects the six characters 0 to 5, "hello" and the blank.
    // Without a selection there would be nothing for Copy to act on.
    box->SelectRange(0, 5);
    // A known text on the clipboard lets the last check tell an untouched clipboard from one that
    // was written to.
    PutOnClipboard(u"before");

    ASSERT_TRUE(box->GetContextMenu());
    RightClick({30, 20});
    const PopupMenuRCPtr popup = box->GetPart<LPopupMenu>(u"contextMenu");
    ASSERT_TRUE(popup) << "the right click opened the box's menu";
    EXPECT_TRUE(box->IsOverlay(popup.Get()));
    EXPECT_TRUE(popup->IsShown(true));
    ASSERT_EQ(popup->GetItemCount(), 4u);
    MenuItemState copy;
    ASSERT_EQ(popup->GetMenu()->GetItemState(1, copy), S_OK);
    EXPECT_EQ(Narrow(copy.label), "Copy");
    EXPECT_TRUE(copy.enabled);

    // The focus has gone from the box into the popup, yet Copy above is still enabled for the
    // box's selection.
    EXPECT_TRUE(popup->HasOrContainsFocus());
    EXPECT_EQ(ClipboardText(), u"before") << "opening the menu copies nothing";
}
// A skin whose strings lack the edit texts, as the panel's own: the entries take the framework's
// own texts, and a text the skin has stays its own.
TEST_F(TextBoxContextMenu, EntriesTheSkinGivesNoTextTakeTheFrameworksOwn)
{
    // Replaces the fixture's whole table before the box registers. Three keys now have no text,
    // and Copy has one that differs from the framework's, so the label shows where it came from.
    kit.mShell.mStrings = {{u"EDIT_COPY", u"Duplicate"}};
    const RCPtr<LTextBox> box = MakeBox(u"hello world");
    ASSERT_TRUE(box);
    box->RegisterIdleNotification();
    box->SetFocus(true);
    RightClick({30, 20});
    const PopupMenuRCPtr popup = box->GetPart<LPopupMenu>(u"contextMenu");
    ASSERT_TRUE(popup && popup->IsShown(true));
    ASSERT_EQ(popup->GetItemCount(), 4u);
    std::vector<std::string> shown = ShownTexts(*popup);
    // Keeps the first four texts; a shorter list is padded with empty strings and still fails the
    // comparison.
    shown.resize(4);
    EXPECT_EQ(shown, (std::vector<std::string>{"Cut", "Duplicate", "Paste", "Delete"}));
}

// The application's key bindings as start-up makes them: "GHK." entries of its strings, bound to
// commands that go to the application's notification centre.
class TextBoxContextMenuWithKeys : public TextBoxContextMenu
{
protected:
    TextBoxContextMenuWithKeys()
    {
        StringTableEntries entries;
        // What follows the "GHK." prefix is the command, and the text gives its keys. Only the
        // copy command is bound, so Cut shows no key in the menu.
        entries[WideString(u"GHK.NID_EDIT_COPY_REQ")].texts[LanguageEnglish] = WideString(u"Ctrl+VKEY_C");
        const RCPtr<LStringTable> strings = LStringTable::BuildFromEntries(entries);
        // The entry has a text for English only, so the language is chosen before the load reads
        // the table.
        strings->currentLanguage = LanguageEnglish;
        EXPECT_EQ(hotKeys->GetBindings().LoadFromStringTable(strings.Get(), u"GHK"), S_OK);
        kit.mShell.mHotKeyManager = hotKeys.Get();
    }
    // The notification centre manager is shared by the whole process, so requests still queued are
    // delivered here, while the key manager is set, and not during the next test. The shell is
    // detached before hotKeys, a member, is released after this body.
    ~TextBoxContextMenuWithKeys() override
    {
        LNotificationCenterManager::GetInstance()->ProcessQueues(false);
        kit.mShell.mHotKeyManager = nullptr;
    }

    // Built before the constructor body, which loads the bindings into it. Its receiver posts to
    // the application centre's queue, so a command waits there for ProcessQueues.
    RCPtr<LGlobalHotKeyManager> hotKeys{new LGlobalHotKeyManager(NotificationReceiverRCPtr(
        LNotificationCenterManager::GetInstance()->GetCenter(ApplicationCenterName)->GetPostingReceiver().Get()))};
};

TEST_F(TextBoxContextMenuWithKeys, CopyChosenFromTheBoxsMenuCopiesTheSelectionThroughTheClipboardService)
{
    const RCPtr<LTextBox> box = MakeBox(u"hello world");
    ASSERT_TRUE(box);
    box->RegisterIdleNotification();
    box->SetFocus(true);
    // Inclusive ends again: 0 to 4 is exactly "hello", the text expected on the clipboard at the
    // end.
    box->SelectRange(0, 4);
    PutOnClipboard(u"before");

    RightClick({30, 20});
    const PopupMenuRCPtr popup = box->GetPart<LPopupMenu>(u"contextMenu");
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->GetItemCount(), 4u);
    // The menu finds the key through the entry's command and shows "Ctrl+VKEY_C" without the VKEY_
    // prefix.
    EXPECT_EQ(Narrow(popup->GetMenu()->GetItem(1)->hotKeyText), "Ctrl+C") << "the application's binding";
    EXPECT_TRUE(popup->GetMenu()->GetItem(0)->hotKeyText.IsEmpty()) << "Cut is bound to no key";

    const PointL copy = MenuEntryCentre(*popup, 1);
    MoveTo(copy);
    Press(copy);
    Release(copy);
    EXPECT_FALSE(box->IsOverlay(popup.Get())) << "the choice closed the menu";
    EXPECT_EQ(ClipboardText(), u"before") << "the request waits in the application's queue";
    LNotificationCenterManager::GetInstance()->ProcessQueues(false);
    EXPECT_EQ(ClipboardText(), u"hello");
    EXPECT_EQ(TextOf(*box), u"hello world");
}

// What the box's looks show in place of its text.
std::u16string ShownText(LTextBox& box)
{
    // Look 0 is the one the text is laid out in. A missing look or label gives "-", so a failed
    // lookup is not mistaken for an empty text.
    const RCPtr<LLook> look = box.GetLookAt(0);
    return look && look->GetLabelText() ? std::u16string(look->GetLabelText()->GetSource().GetBuffer()) : u"-";
}

TEST_F(TextBoxContextMenuWithKeys, APasswordBoxShowsMasksAndKeepsItsTextOffTheClipboard)
{
    const RCPtr<LTextBox> box = MakeBox();
    ASSERT_TRUE(box);
    box->RegisterIdleNotification();
    ASSERT_EQ(box->SetPasswordMode(true), S_OK);
    // The characters below go to the window, which passes them to the focused control, so the box
    // needs the focus first.
    Click({30, 20});
    ASSERT_TRUE(box->HasFocus());
    for (const char16_t typed : std::u16string(u"pa55"))
        window->DeliverKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromCharacter(typed, 0), 0)));
    EXPECT_EQ(TextOf(*box), u"pa55") << "the text stays whole";
    EXPECT_EQ(ShownText(*box), u"****");
    EXPECT_EQ(box->GetCaretPosition(), 4);

    PutOnClipboard(u"before");
    // Selects all four characters, so the refusal that follows comes from the password mode and
    // not from an empty selection.
    Key('A', KeyModifier::Ctrl);
    ASSERT_EQ(box->GetSelectionLength(), 4);
    Key('C', KeyModifier::Ctrl);
    // A copy is carried out from the queue, so the clipboard proves nothing until the queue has
    // been run.
    LNotificationCenterManager::GetInstance()->ProcessQueues(false);
    EXPECT_EQ(ClipboardText(), u"before") << "copying is refused";

    ASSERT_EQ(box->SetPasswordMode(false), S_OK);
    EXPECT_EQ(ShownText(*box), u"pa55");
    // The selection made by Ctrl+A survives the change of mode, so this copies all four
    // characters.
    Key('C', KeyModifier::Ctrl);
    LNotificationCenterManager::GetInstance()->ProcessQueues(false);
    EXPECT_EQ(ClipboardText(), u"pa55") << "a plain box copies";

    ASSERT_EQ(box->SetPasswordMode(true), S_OK);
    EXPECT_EQ(ShownText(*box), u"****");
    RightClick({30, 20});
    const PopupMenuRCPtr popup = box->GetPart<LPopupMenu>(u"contextMenu");
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->GetItemCount(), 4u);
    std::string enabled;
    for (ULONG i = 0; i < 4; ++i)
    {
        MenuItemState state;
        ASSERT_EQ(popup->GetMenu()->GetItemState(i, state), S_OK);
        enabled += state.enabled ? '+' : '-';
    }
    EXPECT_EQ(enabled, "--++") << "cut and copy off, paste and delete on";

    // Long enough to be clipped, which is when the tooltip stands in for the text; its 33
    // characters must give 33 masks.
    const std::u16string secret = u"a secret far too long for the box";
    box->SetText(secret.c_str());
    EXPECT_EQ(std::u16string(box->GetToolTipText().GetBuffer()), std::u16string(secret.size(), u'*'))
        << "the tooltip of a clipped text shows what the box shows";
}
} // namespace
} // namespace QV::Testing
