/*
 * Drives the look-list page of the control edit dialog through its child controls and reads the
 * result back from the model's descriptors, the dialog's edited copy and its baseline copy. The
 * fixture builds two hosts of one class and skin name, opens the dialog on hostA, and the tests
 * then set selections, check buttons or send notifications, mostly expecting the model to change
 * without any saving step. hostB is there to show how far an edit reaches beyond the edited
 * control. A modal dialog blocks the call that opens it, so its answer has to be queued on a
 * ScriptedModalIdle first, and Ran() afterwards proves that the loop was entered. Teardown reports
 * the edits as exported before it closes the dialogs.
 */
#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditLookListDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/LookEditingTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// The texts come back in list order, so comparing them with a vector checks order and count as
// well as content. A box without a list box gives an empty vector, because the loop condition
// tests for it before asking for the item count.
std::vector<std::string> ComboEntries(LComboBox& box)
{
    std::vector<std::string> texts;
    for (ULONG i = 0; box.GetListBox() && i < box.GetListBox()->GetItemCount(); ++i)
        texts.push_back(Utf8(box.GetItemValue(static_cast<LONG>(i))->ToString()));
    return texts;
}

// Matches a whole entry text, for checks where the other entries and their order do not matter.
bool Lists(LComboBox& box, const std::string& text)
{
    const std::vector<std::string> texts = ComboEntries(box);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Two hosts of the class "LooksHost" in the skin "Default", each with the looks A and B; the
// first look carries a text override (the label switched off).
class LookListPage : public EditorApplicationFixture
{
protected:
    // The looks must exist before Host() runs, since it builds its entries from them. A failed
    // ASSERT here makes gtest skip the test body but still run TearDown(), which therefore has to
    // cope with a dialog that was never opened.
    void SetUp() override
    {
        EditorApplicationFixture::SetUp();
        // Only the client area of the solid look is used; the two null arguments leave the look
        // without a non-client list and without a text placement. Several tests depend on that
        // lack of text, as they switch it on or copy it in.
        lookA = CreateNamedLookDescriptorBase(
            u"A.LooksPageTest", SolidLookEntry(LColor(0.1f, 0.2f, 0.3f, 1))->GetBaseLook()->GetClientArea(), nullptr,
            nullptr);
        lookB = CreateNamedLookDescriptorBase(
            u"B.LooksPageTest", SolidLookEntry(LColor(0.4f, 0.5f, 0.6f, 1))->GetBaseLook()->GetClientArea(), nullptr,
            nullptr);
        ASSERT_TRUE(lookA && lookB);
        StartEditorApplication({Host(u"hostA"), Host(u"hostB")});
        // The seam is filled and installed before the dialog opens and taken away only after the
        // dialogs are closed, so it is in place for as long as a dialog is open.
        seam->skin = editorSkin;
        seam->open = true;
        SetAppEditorSeam(seam);
        dialog = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(dialog->GetLookListPage()) << "the editor's skin lays the look-list page out";
    }
    // The order runs opposite to SetUp(): the fixture's hold on the dialog goes first, then the
    // open dialogs, the seam, the looks and at last the base fixture.
    void TearDown() override
    {
        dialog = nullptr;
        // Once this notification is delivered a dialog no longer counts its edits as unsaved.
        // Without it, a test that leaves edits behind would meet the save question while the
        // dialogs are being closed.
        LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(NID_APP_EDITS_EXPORTED));
        Deliver();
        EXPECT_TRUE(CloseAllControlEditDlgs());
        SetAppEditorSeam(nullptr);
        lookA = nullptr;
        lookB = nullptr;
        EditorApplicationFixture::TearDown();
    }

    // Each call makes its own skin descriptor, list and entries around the same two base looks.
    // The hosts are tied together only by the equal class and skin names.
    RCPtr<LControlDescriptor> Host(const char16_t* name)
    {
        const RCPtr<LControlDescriptor> host = LControlDescriptor::Create(u"LooksHost", name, u"", u"Default");
        const RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(u"Default", u"LooksHost", u"", u"", u"");
        const RCPtr<LookList> looks(new LookList());
        looks->Add(LLookDescriptor::CreateForLook(lookA));
        looks->Add(LLookDescriptor::CreateForLook(lookB));
        // GetNone() is an override that says "no text", which is different from a null
        // textPlacement, meaning no override at all. Tests compare with this one object by address
        // to see that the override survived.
        looks->GetData()[0]->textPlacement = LLookTextDescriptor::GetNone();
        skin->SetLookList(looks);
        host->AttachSkinDescriptor(skin);
        host->SetLayout(PlacedLayout(0, 0, 50, 50));
        return host;
    }
    // Looks the host up anew on each call, so a test reads the descriptor the model holds now,
    // even if an edit has put another one in place of the earlier one.
    RCPtr<LControlDescriptor> Top(const char16_t* name) { return FindTopLevel(*mainSkin, name); }
    static std::string SkinOf(const RCPtr<LControlDescriptor>& descriptor)
    {
        return descriptor && descriptor->GetSkinDescriptor() ? Utf8(descriptor->GetSkinDescriptor()->GetSkinName())
                                                             : "<none>";
    }
    // The descriptor must exist and have a skin descriptor, as both are followed unchecked. A
    // missing list, an index past the end and an empty entry all give "null".
    static std::string LookOf(const RCPtr<LControlDescriptor>& descriptor, ULONG index)
    {
        const LookList* list = descriptor->GetSkinDescriptor()->GetLookList().Get();
        const RCPtr<LLookDescriptor> entry = list && index < list->GetCount() ? list->GetData()[index] : nullptr;
        return entry ? Utf8(entry->GetBaseLook()->GetName()) : "null";
    }
    // The path starts at the look-list page, not at the dialog. The result is null both when
    // nothing is found and when the control has another type, so callers assert it before use.
    template <class T> RCPtr<T> Child(const std::u16string& path)
    {
        return RCPtr<T>(dynamic_cast<T*>(FindChildControl(dialog->GetLookListPage(), path).Get()));
    }
    // Runs the notification queues by hand, so that a posted notification has reached its
    // receivers before the test's next line.
    static void Deliver() { LNotificationCenterManager::GetInstance()->ProcessQueues(false); }
    // An ASSERT in a helper leaves only the helper. A missing button marks the test as failed, yet
    // the test itself goes on with its next line.
    static void Click(const RCPtr<LButton>& button)
    {
        ASSERT_TRUE(button);
        button->Distribute(LNotification::Create(NID_LEFT_CLICK));
    }
    // The top control of the newest root window, where a modal dialog runs.
    template <class T> RCPtr<T> Newest()
    {
        // The last index is the newest window, so this has to be called while the modal dialog is
        // running. A top control of another type gives null, which lets the caller's ASSERT catch
        // an unexpected dialog.
        const RCPtr<LRootWindow> window(
            dynamic_cast<LRootWindow*>(app->GetRootWindow(app->GetRootWindowCount() - 1).Get()));
        return window ? RCPtr<T>(dynamic_cast<T*>(window->GetRootControl().Get())) : nullptr;
    }
    // The name box's "Rename ..." entry chosen from its context menu, which tells the menu's target.
    static void ChooseRename(LComboBox& box)
    {
        // The notification goes straight to the menu's target, so no menu has to be shown. The
        // call returns only after the rename dialog it opens has closed, which is why
        // AnswerRename() must come before it.
        ASSERT_TRUE(box.GetContextMenu() && box.GetContextMenuTarget());
        box.GetContextMenuTarget()->ReceiveNotification(
            nullptr, LNotification::Create(NID_RENAME_COMPONENT,
                                           RCPtr<LRefCountedObject>(LMenuActivationParam::Create(
                                               ConstRCPtr<LRefCountedObject>(box.GetContextMenu().Get()), 0, 1)
                                                                        .Get())));
    }
    // The next modal loop is the rename dialog: the name typed, the mode's button (if any) on, OK.
    void AnswerRename(ScriptedModalIdle& modal, const char16_t* name, const char16_t* modeButton = nullptr)
    {
        // This only queues the step; it runs later, inside the modal loop. The lambda keeps the
        // bare pointers to the name and the button name, so both strings must live until then, as
        // literals do.
        modal.Then(
            [this, name, modeButton]
            {
                const RCPtr<LRenameSkinDlg> rename = Newest<LRenameSkinDlg>();
                ASSERT_TRUE(rename);
                rename->GetPart<LTextBox>(u"textBoxNewSkinName")->SetText(name);
                // With no button named, the dialog keeps the mode it opened with. The
                // RenameAllInstances case and the class, part and look renames rely on that.
                if (modeButton != nullptr)
                    rename->GetPart<LButton>(modeButton)->SetChecked(true);
                // Closing with OK accepts the typed name and ends the modal loop, so the click or
                // menu call that opened the dialog can return.
                rename->Close(LDialog::ResultOK);
            });
    }

    // Kept so that tests can compare names and addresses with the very looks the hosts were built
    // from.
    ConstRCPtr<LLookDescriptorBase> lookA;
    ConstRCPtr<LLookDescriptorBase> lookB;
    // gtest makes a new fixture object for each test, so the double and its count of saves belong
    // to one test alone.
    RCPtr<AppEditorDouble> seam{new AppEditorDouble};
    ControlEditDlgRCPtr dialog;
};

TEST_F(LookListPage, ShowsTheSkinsOfTheClassAndTheLooksOfItsSkin)
{
    const RCPtr<LComboBox> skins = Child<LComboBox>(u"comboTextBoxSkin");
    ASSERT_TRUE(skins);
    EXPECT_EQ(Utf8(skins->GetText()), "Default");
    // Both hosts use this skin, yet it is listed once: the list holds skin names, not controls.
    EXPECT_EQ(ComboEntries(*skins), std::vector<std::string>{"Default"});
    const RCPtr<LComboBox> suffixes = Child<LComboBox>(u"comboBoxShowActiveSuffixes");
    ASSERT_TRUE(suffixes);
    EXPECT_EQ(Utf8(suffixes->GetText()), "No Active Suffixes");
    EXPECT_FALSE(suffixes->IsEnabled(false));
    const RCPtr<LLabel> count = Child<LLabel>(u"panelAddRemoveSelectLook/labelNumLooks");
    ASSERT_TRUE(count);
    EXPECT_EQ(Utf8(count->GetText()), "Looks: 2");
    const RCPtr<LComboBox> selected = Child<LComboBox>(u"panelAddRemoveSelectLook/comboBoxSelectedLook");
    ASSERT_TRUE(selected);
    EXPECT_EQ(ComboEntries(*selected), (std::vector<std::string>{"Look Index 00:", "Look Index 01:"}));
    EXPECT_EQ(selected->GetSelectedIndex(), 0);
    const RCPtr<LComboBox> name = Child<LComboBox>(u"panelAddRemoveSelectLook/comboBoxLookName");
    ASSERT_TRUE(name);
    EXPECT_EQ(Utf8(name->GetText()), "A.LooksPageTest");
    // Setting the index runs the page's handler within the call. The name box already shows the
    // second look on the next line, with no Deliver() in between.
    selected->SetSelectedIndex(1);
    EXPECT_EQ(Utf8(name->GetText()), "B.LooksPageTest");
    EXPECT_FALSE(dialog->HasUnsavedEdits()) << "choosing a look to edit changes nothing";
}

TEST_F(LookListPage, AnEmptyEntryHandsTheSelectionBackToTheOneBefore)
{
    const RCPtr<LComboBox> selected = Child<LComboBox>(u"panelAddRemoveSelectLook/comboBoxSelectedLook");
    ASSERT_TRUE(selected);
    // The entry is emptied in the edited copy directly, without refilling the page. The combo box
    // therefore still offers index 1, and choosing it is what makes the page meet the null entry.
    dialog->GetEditedCopy()->GetSkinDescriptor()->GetLookList()->GetData()[1] = nullptr;
    selected->SetSelectedIndex(1);
    // Index 1 does not stay selected; the box is back at 0, where it stood when the page opened.
    EXPECT_EQ(selected->GetSelectedIndex(), 0);
}

TEST_F(LookListPage, AnotherLookNameReplacesTheSelectedLookEverywhere)
{
    const RCPtr<LComboBox> name = Child<LComboBox>(u"panelAddRemoveSelectLook/comboBoxLookName");
    ASSERT_TRUE(name && name->GetListBox());
    // Choosing a name is itself the edit: nothing is pressed or delivered afterwards. It acts on
    // entry 0, the one selected when the dialog opens, so that entry goes from A to B while entry
    // 1 is not touched by the test.
    name->SetSelectedIndex(name->GetListBox()->FindNextItemByText(u"B.LooksPageTest", -1, true));
    EXPECT_EQ(LookOf(Top(u"hostA"), 0), "B.LooksPageTest");
    EXPECT_EQ(LookOf(Top(u"hostB"), 0), "B.LooksPageTest") << "the class skin's looks are shared";
    EXPECT_TRUE(dialog->HasUnsavedEdits());
}

// A copy no control used would never be written: the control takes it, as it takes a branch.
TEST_F(LookListPage, ATypedUnknownSkinIsMadeAsACopyThatTheControlTakes)
{
    const RCPtr<LComboBox> skins = Child<LComboBox>(u"comboTextBoxSkin");
    ASSERT_TRUE(skins && skins->GetTextBox());
    // The pair holds the text typed and the text it replaces. The notification alone carries the
    // new name; the test never sets the text of the box.
    const RCPtr<LTextValidationParams> typed(new LTextValidationParams(u"Branch", u"Default"));
    skins->GetTextBox()->Distribute(
        LNotification::Create(NID_TEXTBOX_VALIDATED, RCPtr<LRefCountedObject>(typed.Get())));
    EXPECT_EQ(SkinOf(dialog->GetEditedCopy()), "Branch");
    EXPECT_EQ(SkinOf(Top(u"hostA")), "Branch");
    EXPECT_EQ(LookOf(Top(u"hostA"), 0), "A.LooksPageTest") << "a copy of the skin it had";
    // The comparison is by address: the copied entry must hold the shared "no text" object itself,
    // not null and not some other text placement.
    EXPECT_EQ(Top(u"hostA")->GetSkinDescriptor()->GetLookList()->GetData()[0]->textPlacement.Get(),
              LLookTextDescriptor::GetNone().Get())
        << "overrides and all";
    EXPECT_EQ(SkinOf(Top(u"hostB")), "Default");
    EXPECT_EQ(Utf8(skins->GetText()), "Branch");
    // The order matters for the step below: with "Branch" at 0, "Default" has moved to index 1,
    // and that is the index chosen to go back.
    EXPECT_EQ(ComboEntries(*skins), (std::vector<std::string>{"Branch", "Default"}))
        << "listed after the reload";
    EXPECT_TRUE(dialog->HasUnsavedEdits());

    // Chosen again, the first skin takes the control back.
    skins->SetSelectedIndex(1);
    // Going back has to change both the dialog's own copy and the model, just as taking the branch
    // did.
    EXPECT_EQ(SkinOf(dialog->GetEditedCopy()), "Default");
    EXPECT_EQ(SkinOf(Top(u"hostA")), "Default");
}

// The skin is renamed with the look at index 0 changed to B beforehand; hostB shares the class
// skin, hostA is the edited control.
struct RenameCase
{
    // Decides which mode button the test switches on. A mode other than the two branching ones
    // switches on none.
    LONG mode;
    // From here on the fields hold what is expected after the rename: for each host the name of
    // its skin and the name of its look at index 0.
    const char* hostA;
    const char* hostALook;
    const char* hostB;
    const char* hostBLook;
};

// The fixture already derives from the gtest test class, so only the parameter interface is added;
// TEST_P needs both.
class SkinRename : public LookListPage, public ::testing::WithParamInterface<RenameCase>
{
};

TEST_P(SkinRename, MovesTheModelAndLeavesTheDialogsCopiesAlone)
{
    const RenameCase& expected = GetParam();
    const RCPtr<LComboBox> name = Child<LComboBox>(u"panelAddRemoveSelectLook/comboBoxLookName");
    ASSERT_TRUE(name && name->GetListBox());
    // This edit makes the outcomes distinguishable. The baseline still has A at index 0 while the
    // model has B, so a look that was reverted shows A and one that was kept shows B.
    name->SetSelectedIndex(name->GetListBox()->FindNextItemByText(u"B.LooksPageTest", -1, true));
    ASSERT_EQ(LookOf(Top(u"hostB"), 0), "B.LooksPageTest");
    // Holding a reference keeps this object alive, so the address comparison after the rename
    // cannot be met by a new object at a reused address.
    const RCPtr<LControlDescriptor> baseline = dialog->GetBaselineCopy();

    ScriptedModalIdle modal;
    // The mode is turned into a button name here because the dialog is operated through its
    // buttons.
    AnswerRename(modal, u"Renamed",
                 expected.mode == BranchToNewSkin            ? u"buttonBranchToNewSkin"
                 : expected.mode == BranchAndRevertAllOthers ? u"buttonBranchAndRevertAllOthers"
                                                             : nullptr);
    // The whole rename happens inside this click: it opens the dialog, the queued step answers it,
    // and the click returns with the model already changed.
    Click(Child<LButton>(u"buttonRenameSkin"));
    EXPECT_EQ(modal.Ran(), 1);

    EXPECT_EQ(SkinOf(Top(u"hostA")), expected.hostA);
    EXPECT_EQ(LookOf(Top(u"hostA"), 0), expected.hostALook);
    EXPECT_EQ(SkinOf(Top(u"hostB")), expected.hostB);
    EXPECT_EQ(LookOf(Top(u"hostB"), 0), expected.hostBLook);
    EXPECT_EQ(SkinOf(dialog->GetEditedCopy()), "Renamed") << "the control follows the new name";
    // Two things are checked about the baseline: it is still the same object, and that object's
    // skin name and look were not altered in place.
    EXPECT_EQ(dialog->GetBaselineCopy().Get(), baseline.Get());
    EXPECT_EQ(SkinOf(baseline), "Default") << "the baseline is kept out of the rename";
    EXPECT_EQ(LookOf(baseline, 0), "A.LooksPageTest");
    const RCPtr<LComboBox> skins = Child<LComboBox>(u"comboTextBoxSkin");
    EXPECT_EQ(Utf8(skins->GetText()), "Renamed");
    EXPECT_TRUE(Lists(*skins, "Renamed"));
}

// In each row hostA ends with "Renamed" and B; the modes differ in hostB. Renaming all instances
// takes it along to "Renamed" with B. Branching leaves it in "Default" with the edited B.
// Branching and reverting the others also leaves it in "Default" but puts its index 0 from B back
// to A.
INSTANTIATE_TEST_SUITE_P(
    Modes, SkinRename,
    ::testing::Values(RenameCase{RenameAllInstances, "Renamed", "B.LooksPageTest", "Renamed", "B.LooksPageTest"},
                      RenameCase{BranchToNewSkin, "Renamed", "B.LooksPageTest", "Default", "B.LooksPageTest"},
                      RenameCase{BranchAndRevertAllOthers, "Renamed", "B.LooksPageTest", "Default", "A.LooksPageTest"}));

TEST_F(LookListPage, AcceptingTheLookListKeepsTheOverridesOfTheLooksThatStayed)
{
    const RCPtr<LComboBox> selected = Child<LComboBox>(u"panelAddRemoveSelectLook/comboBoxSelectedLook");
    ASSERT_TRUE(selected);
    // Index 1 is chosen before the list is edited so that the check at the end can tell a kept
    // selection from one that was reset to 0.
    selected->SetSelectedIndex(1);
    ScriptedModalIdle modal;
    // Capturing by reference is fine here because the step runs inside the click below, while the
    // locals of the test still exist.
    modal.Then(
        [&]
        {
            const RCPtr<LEditLookListDlg> looks = Newest<LEditLookListDlg>();
            ASSERT_TRUE(looks);
            EXPECT_EQ(Utf8(looks->GetText()), "Edit Look List of Default : hostA");
            // Row 1 takes row 0's look, then a third row is added.
            looks->CopyLook(0, 1);
            // The insertion works from the selected row, so row 1 is selected first. The list goes
            // from A, B to A, A and then to three rows.
            looks->GetList()->SetSelectedIndex(1, 1, true);
            looks->InsertLookCopy();
            looks->Close(LDialog::ResultOK);
        });
    Click(Child<LButton>(u"panelAddRemoveSelectLook/buttonEditLookList"));
    EXPECT_EQ(modal.Ran(), 1);

    // Fetched only after the dialog was accepted, so that it is the list the model holds now. A
    // reference taken earlier could belong to a list that has been replaced.
    const LookList& list = *Top(u"hostA")->GetSkinDescriptor()->GetLookList();
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(LookOf(Top(u"hostA"), 0), "A.LooksPageTest");
    EXPECT_EQ(list.GetData()[0]->textPlacement.Get(), LLookTextDescriptor::GetNone().Get())
        << "the unchanged entry keeps its override";
    EXPECT_EQ(LookOf(Top(u"hostA"), 1), "A.LooksPageTest");
    // Entry 1 now has the same base look as entry 0, but entry 0's text override did not come
    // along with the copied look.
    EXPECT_FALSE(list.GetData()[1]->textPlacement) << "a changed entry starts without overrides";
    EXPECT_EQ(selected->GetSelectedIndex(), 1);
    EXPECT_EQ(ComboEntries(*selected).size(), 3u);
}

TEST_F(LookListPage, ARenamedClassIsRenamedEverywhereAndWritten)
{
    ScriptedModalIdle modal;
    AnswerRename(modal, u"LooksHost2");
    // The class rename asks through the same LRenameSkinDlg as the skin rename, so the same queued
    // answer fits both.
    dialog->AskRenameClass();
    EXPECT_EQ(modal.Ran(), 1);
    // GetName() gives the class name here. Top() still finds the hosts by "hostA" and "hostB",
    // which the rename leaves alone.
    EXPECT_EQ(Utf8(Top(u"hostA")->GetName()), "LooksHost2");
    EXPECT_EQ(Utf8(Top(u"hostB")->GetName()), "LooksHost2");
    EXPECT_EQ(Utf8(dialog->GetEditedCopy()->GetName()), "LooksHost2");
    EXPECT_EQ(seam->saves, 1) << "the skin files are written at once";
}

TEST_F(LookListPage, TheBaseLooksTextPlacementIsCopiedToEveryLookKeepingTheirOverrides)
{
    const ConstRCPtr<LLookDescriptorBase> texted = CreateNamedLookDescriptorBase(
        u"T.LooksPageTest", SolidLookEntry(LColor(0.7f, 0.8f, 0.9f, 1))->GetBaseLook()->GetClientArea(), nullptr,
        WideTextArea());
    ASSERT_TRUE(texted);
    LookList& list = *dialog->GetEditedCopy()->GetSkinDescriptor()->GetLookList();
    // The new entry is placed in the edited copy before index 1 is selected, so that the selection
    // loads a look that has a text placement to copy.
    list.GetData()[1] = LLookDescriptor::CreateForLook(texted);
    const RCPtr<LComboBox> selected = Child<LComboBox>(u"panelAddRemoveSelectLook/comboBoxSelectedLook");
    const RCPtr<LLookEditPanel> base = Child<LLookEditPanel>(u"tabControl/pageHolder/originalLook");
    const RCPtr<LLookEditPanel> overrides = Child<LLookEditPanel>(u"tabControl/pageHolder/overrideLook");
    ASSERT_TRUE(selected && base && overrides);
    selected->SetSelectedIndex(1);

    // The request is sent from the overrides panel first, while entry 0 still has no text in its
    // base look. Sent after the other one, it could not be told apart from that one's effect.
    overrides->Distribute(LNotification::Create(NID_COPY_TEXT_DESCRIPTOR_REQ));
    EXPECT_FALSE(list.GetData()[0]->GetBaseLook()->GetTextPlacement()) << "the override page has no text to give";

    base->Distribute(LNotification::Create(NID_COPY_TEXT_DESCRIPTOR_REQ));
    // Entry 0 ends with a base look made of two sources: the text placement of T and the client
    // area of A, each compared by address. The entry's own "no text" override stays on top of it.
    EXPECT_EQ(list.GetData()[0]->GetBaseLook()->GetTextPlacement().Get(), texted->GetTextPlacement().Get());
    EXPECT_EQ(list.GetData()[0]->GetBaseLook()->GetClientArea().Get(), lookA->GetClientArea().Get());
    EXPECT_EQ(list.GetData()[0]->textPlacement.Get(), LLookTextDescriptor::GetNone().Get());
    EXPECT_EQ(list.GetData()[1]->GetBaseLook().Get(), texted.Get());
    // Applied at once: the model holds the copy, and the dialog an edit to save.
    for (const char16_t* host : {u"hostA", u"hostB"})
    {
        const LookList& model = *Top(host)->GetSkinDescriptor()->GetLookList();
        EXPECT_EQ(model.GetData()[0]->GetBaseLook()->GetTextPlacement().Get(),
                  texted->GetTextPlacement().Get())
            << Utf8(WideString(host));
        EXPECT_EQ(model.GetData()[0]->textPlacement.Get(), LLookTextDescriptor::GetNone().Get());
    }
    // T was put only into the dialog's copy, yet the model has it as well: applying the request
    // carried over entry 1 along with the changed entry 0.
    EXPECT_EQ(LookOf(Top(u"hostA"), 1), "T.LooksPageTest");
    EXPECT_TRUE(dialog->HasUnsavedEdits());
}

// The docked parts of the look's non-client list, in the model's descriptor of the control.
std::vector<const LDockedPart*> DockedPartsOf(const RCPtr<LControlDescriptor>& descriptor)
{
    // These pointers own nothing; they serve for counting and comparing addresses. The result is
    // empty when the first entry is missing or has no non-client list.
    std::vector<const LDockedPart*> parts;
    const LookList* list = descriptor->GetSkinDescriptor()->GetLookList().Get();
    const RCPtr<LLookDescriptor> entry = list && list->GetCount() > 0 ? list->GetData()[0] : nullptr;
    const ConstRCPtr<LNonClientList> frame =
        entry && entry->GetBaseLook() ? entry->GetBaseLook()->GetNonClientList() : nullptr;
    for (ULONG i = 0; frame && i < frame->GetDockedParts().GetCount(); ++i)
        parts.push_back(frame->GetDockedParts().GetData()[i].Get());
    return parts;
}

// A docked part added or removed with the base look's buttons is an edit of the look at once: the
// model's descriptors take the list and the dialog holds an unsaved edit.
TEST_F(LookListPage, ADockedPartAddedOrRemovedIsAnEditOfTheLookAtOnce)
{
    // Both docked parts reuse the visual part of A's client area, so they differ only in the edge
    // they are docked to.
    const ConstRCPtr<LDockedPart>& client = lookA->GetClientArea();
    DockedPartPlacement top;
    top.edgeFlags = DockedPartPlacement::EdgeTop;
    DockedPartPlacement left;
    left.edgeFlags = DockedPartPlacement::EdgeLeft;
    const ConstRCPtr<LNonClientList> frame = InternNonClientList(
        {LDockedPart::Create(client->GetPart(), top), LDockedPart::Create(client->GetPart(), left)});
    const ConstRCPtr<LLookDescriptorBase> framed =
        CreateNamedLookDescriptorBase(u"F.LooksPageTest", client, frame, nullptr);
    ASSERT_TRUE(frame && framed);
    // The look was created after the page had been filled, so the page is filled again before the
    // look is picked by name.
    dialog->FillLookListPage();
    const RCPtr<LComboBox> name = Child<LComboBox>(u"panelAddRemoveSelectLook/comboBoxLookName");
    ASSERT_TRUE(name && name->GetListBox());
    name->SetSelectedIndex(name->GetListBox()->FindNextItemByText(u"F.LooksPageTest", -1, true));
    ASSERT_EQ(DockedPartsOf(Top(u"hostA")).size(), 2u);
    // Written out, the dialog starts again from what the model holds.
    const auto exported = [this]
    {
        // Posting alone is not enough: the queue has to run before the dialog can be asked. The
        // result is true when no unsaved edit is left.
        LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(NID_APP_EDITS_EXPORTED));
        Deliver();
        return !dialog->HasUnsavedEdits();
    };
    // Choosing the look was an edit already. Clearing it here means that a later unsaved edit can
    // only come from the button pressed.
    ASSERT_TRUE(exported());

    const std::u16string row =
        u"tabControl/pageHolder/originalLook/panelNonClientList/panelDockedPartSelection/";
    const RCPtr<LComboBox> box = Child<LComboBox>(row + u"comboBoxShowDockedPart");
    ASSERT_TRUE(box);
    // Selects the left part, the last of the two. The click then turns top, left into top, left,
    // left, and the selection stays at index 1.
    box->SetSelectedIndex(1);
    Click(Child<LButton>(row + u"buttonAddDockedPart"));
    const std::vector<const LDockedPart*> added = DockedPartsOf(Top(u"hostA"));
    ASSERT_EQ(added.size(), 3u) << "the model holds the added docked part";
    EXPECT_EQ(added[1], added[2]) << "a copy of the last";
    EXPECT_EQ(DockedPartsOf(Top(u"hostB")).size(), 3u) << "the class skin's looks are shared";
    EXPECT_TRUE(dialog->HasUnsavedEdits());
    EXPECT_EQ(box->GetSelectedIndex(), 1);

    ASSERT_TRUE(exported());
    box->SetSelectedIndex(0);
    // Only the address is compared below; the pointer is not followed after the part has been
    // removed.
    const LDockedPart* first = added[0];
    // With index 0 selected, top, left, left becomes left, left. The selection stays at 0, which
    // now stands for a left part.
    Click(Child<LButton>(row + u"buttonRemoveDockedPart"));
    const std::vector<const LDockedPart*> removed = DockedPartsOf(Top(u"hostA"));
    ASSERT_EQ(removed.size(), 2u) << "the model no longer holds the removed docked part";
    EXPECT_EQ(std::count(removed.begin(), removed.end(), first), 0);
    EXPECT_TRUE(dialog->HasUnsavedEdits());
    EXPECT_EQ(box->GetSelectedIndex(), 0);
}

TEST_F(LookListPage, AnEditOfTheOverridesAloneIsUnsaved)
{
    const RCPtr<LTabControl> tabs = Child<LTabControl>(u"tabControl");
    const RCPtr<LLookEditPanel> overrides = Child<LLookEditPanel>(u"tabControl/pageHolder/overrideLook");
    ASSERT_TRUE(tabs && overrides);
    ASSERT_EQ(tabs->SelectTab(u"overrideLook"), S_OK);
    std::vector<ControlRCPtr> found;
    // The button is searched for by name within the overrides panel. Insisting on exactly one hit
    // makes the use of found[0] below unambiguous.
    overrides->FindAllByName(u"buttonOverrideTextDescriptor", found);
    ASSERT_EQ(found.size(), 1u);
    const RCPtr<LButton> button(dynamic_cast<LButton*>(found[0].Get()));
    // The "no text" object set in Host() counts as an override, so the button starts switched on
    // although there is no text.
    ASSERT_TRUE(button && button->IsOn()) << "the first look overrides its text placement";
    button->SetChecked(false);
    const LookList& list = *Top(u"hostA")->GetSkinDescriptor()->GetLookList();
    EXPECT_FALSE(list.GetData()[0]->textPlacement) << "applied to the model";
    EXPECT_EQ(LookOf(Top(u"hostA"), 0), "A.LooksPageTest") << "over the same base look";
    EXPECT_TRUE(dialog->HasUnsavedEdits());
}

// A control of one of the two look pages: "originalLook" or "overrideLook".
ControlRCPtr OnLookPage(LControlEditDlg& dialog, const char16_t* page, const std::u16string& path)
{
    // Both pages lay out their shared fields under the same relative paths, so the page name alone
    // decides which one is reached. Paths of override buttons are used with "overrideLook" only.
    return FindChildControl(dialog.GetLookListPage(), u"tabControl/pageHolder/" + std::u16string(page) + u"/" + path);
}

void Switch(const ControlRCPtr& button, bool on)
{
    // The cast gives null for a missing control as well as for one of another type, so this one
    // check covers both and makes the static_cast below valid.
    ASSERT_TRUE(dynamic_cast<LButton*>(button.Get()));
    static_cast<LButton*>(button.Get())->SetChecked(on);
}

void Enter(const ControlRCPtr& field, double value)
{
    ASSERT_TRUE(field);
    EditorFields::SetValue(*field, value);
}

// This is a prefix, ending in a slash, to which a field's name is added, whereas ClientOverride
// below is the complete path of one button.
constexpr const char16_t* ClientOffsets = u"panelClientAreaDefinition/panelClientPosition/panelEditPosition/";
constexpr const char16_t* ClientOverride = u"panelClientAreaDefinition/panelHeader/buttonOverrideClientAreaDefinition";

// The client area edited on the Base Look page, then on the Overrides page: shown there as edited
// while its override is off, an override switched on starts from it, and a later edit of the base
// leaves that override and the one the entry had before (its text switched off) as they were.
TEST_F(LookListPage, AnOverrideSwitchedOnAfterAnEditOfTheBaseLookStartsFromTheEditedLook)
{
    // The edge completes the field's name: "Left" leads to "numericUpDownClientOffsetLeft" on the
    // given page.
    const auto offset = [this](const char16_t* page, const char16_t* edge)
    { return OnLookPage(*dialog, page, ClientOffsets + std::u16string(u"numericUpDownClientOffset") + edge); };
    // The entry is fetched again at each use, because an edit may put a new entry into the model
    // and an older pointer would show the state before it.
    const auto entry = [this] { return Top(u"hostA")->GetSkinDescriptor()->GetLookList()->GetData()[0]; };
    const auto placement = [](const LDockedPart& client) { return client.GetPlacement(); };

    Enter(offset(u"originalLook", u"Left"), 7);
    ASSERT_EQ(placement(*entry()->GetBaseLook()->GetClientArea()).left, 7) << "the base look edited";
    EXPECT_EQ(FieldValue(offset(u"overrideLook", u"Left")), 7) << "the overrides page shows the client area as it now is";
    Switch(OnLookPage(*dialog, u"overrideLook", ClientOverride), true);
    // The override now has left 7, taken over from the base look, and top 4, typed here. Using two
    // edges shows that typing one value keeps the other.
    Enter(offset(u"overrideLook", u"Top"), 4);
    ASSERT_TRUE(entry()->clientPart) << "the client area overridden";
    EXPECT_EQ(placement(*entry()->clientPart).left, 7) << "from the edited look, not the one loaded before";
    EXPECT_EQ(placement(*entry()->clientPart).top, 4);
    EXPECT_EQ(entry()->textPlacement.Get(), LLookTextDescriptor::GetNone().Get());

    // From here the base look has left 9 and the override left 7, so a value that leaked from one
    // to the other would show up in the checks below.
    Enter(offset(u"originalLook", u"Left"), 9);
    EXPECT_EQ(placement(*entry()->GetBaseLook()->GetClientArea()).left, 9);
    ASSERT_TRUE(entry()->clientPart) << "the override stays";
    EXPECT_EQ(placement(*entry()->clientPart).left, 7);
    EXPECT_EQ(placement(*entry()->clientPart).top, 4);
    EXPECT_EQ(entry()->textPlacement.Get(), LLookTextDescriptor::GetNone().Get()) << "and so does the text's";
    EXPECT_EQ(FieldValue(offset(u"overrideLook", u"Left")), 7) << "the overrides page shows the override";
    EXPECT_TRUE(dynamic_cast<LButton*>(OnLookPage(*dialog, u"overrideLook", ClientOverride).Get())->IsOn());
}

// The second entry's text switched on and aligned on the Base Look page, then its non-client list
// chosen there: the Overrides page shows each, and its override switched on starts from it,
// keeping the override set before.
TEST_F(LookListPage, TheOverridesPageFollowsTheBaseLooksTextAndNonClientList)
{
    const ConstRCPtr<LDockedPart>& client = lookA->GetClientArea();
    DockedPartPlacement top;
    top.edgeFlags = DockedPartPlacement::EdgeTop;
    // The list is given a name so that it can be chosen by that name in the page's box.
    const ConstRCPtr<LNonClientList> frame =
        CreateNonClientList(u"N.LooksPageTest", {LDockedPart::Create(client->GetPart(), top)});
    ASSERT_TRUE(frame);
    const RCPtr<LComboBox> selected = Child<LComboBox>(u"panelAddRemoveSelectLook/comboBoxSelectedLook");
    ASSERT_TRUE(selected);
    // Entry 1 is used because it has no override yet; entry 0 already overrides its text with "no
    // text".
    selected->SetSelectedIndex(1);
    const auto entry = [this] { return Top(u"hostA")->GetSkinDescriptor()->GetLookList()->GetData()[1]; };
    const std::u16string alignment = u"panelTextDescriptor/panelEditTextDescriptor/numericUpDownHAlignment";

    // B was made without a text placement, so the text has to be switched on before there is an
    // alignment to edit.
    Switch(OnLookPage(*dialog, u"originalLook", u"panelTextDescriptor/panelHeader/buttonIsEnabled"), true);
    Enter(OnLookPage(*dialog, u"originalLook", alignment), 0.5);
    ASSERT_TRUE(entry()->GetBaseLook()->GetTextPlacement()) << "the base look's text";
    EXPECT_NEAR(FieldValue(OnLookPage(*dialog, u"overrideLook", alignment)), 0.5, 1e-6);
    Switch(OnLookPage(*dialog, u"overrideLook", u"panelTextDescriptor/panelHeader/buttonOverrideTextDescriptor"), true);
    ASSERT_TRUE(entry()->textPlacement);
    // A text override can be null, the shared "no text" object or a real text. The two checks
    // together leave only the last.
    EXPECT_NE(entry()->textPlacement.Get(), LLookTextDescriptor::GetNone().Get()) << "a text, as the page shows";
    EXPECT_NEAR(entry()->textPlacement->GetPlacement().horizontalAlignment, 0.5, 1e-6);

    // A bare pointer is enough here: the page's control tree keeps the box alive after the
    // temporary reference is gone.
    auto* names = dynamic_cast<LComboBox*>(
        OnLookPage(*dialog, u"originalLook", u"panelNonClientList/panelNameCollapseButton/comboTextBoxName").Get());
    ASSERT_TRUE(names && names->GetListBox());
    names->SetSelectedIndex(names->GetListBox()->FindNextItemByText(u"N.LooksPageTest", -1, true));
    ASSERT_EQ(entry()->GetBaseLook()->GetNonClientList().Get(), frame.Get()) << "the base look's list";
    // Choosing a list for the base look must not create an override. The null here also shows that
    // the override found below came from the switch.
    EXPECT_FALSE(entry()->nonClientList);
    Switch(OnLookPage(*dialog, u"overrideLook", u"panelNonClientList/panelHeader/buttonOverrideNonClientList"), true);
    EXPECT_EQ(entry()->nonClientList.Get(), frame.Get()) << "the list overridden from the one the page shows";
    ASSERT_TRUE(entry()->textPlacement) << "the text's override stays";
    EXPECT_NEAR(entry()->textPlacement->GetPlacement().horizontalAlignment, 0.5, 1e-6);
}

// The control's style set BOLD on the Layout page: the text of both look pages shows it as the
// style it inherits, and a style switched on there starts from it.
TEST_F(LookListPage, TheLookPagesShowTheFontTheirTextInheritsAfterTheLayoutPageChangedIt)
{
    const std::u16string layoutFont = u"tabControl/pageHolder/layout/font/";
    const std::u16string textFont = u"panelTextDescriptor/panelEditTextDescriptor/font/";
    // The Layout page hangs below the dialog itself, so this path starts there. The look pages
    // have a tab control of their own, below the look-list page.
    Switch(FindChildControl(ControlRCPtr(dialog.Get()), layoutFont + u"buttonOverrideFontStyle"), true);
    auto* style =
        dynamic_cast<LComboBox*>(FindChildControl(ControlRCPtr(dialog.Get()), layoutFont + u"comboBoxStyle").Get());
    ASSERT_NE(style, nullptr);
    // Entry 1 of the style box gives style value 1 in the font, shown as "BOLD". The override was
    // switched on first so that the choice has a style to set.
    style->SetSelectedIndex(1);
    ASSERT_TRUE(Top(u"hostA")->font);
    ASSERT_EQ(Top(u"hostA")->font->style, 1) << "the control's font is BOLD";

    for (const char16_t* page : {u"originalLook", u"overrideLook"})
    {
        // No style override has been switched on for the text of either page at this point, so the
        // "BOLD" read here can only be inherited from the control.
        auto* inherited = dynamic_cast<LComboBox*>(OnLookPage(*dialog, page, textFont + u"comboBoxStyle").Get());
        ASSERT_NE(inherited, nullptr);
        EXPECT_EQ(Utf8(inherited->GetText()), "BOLD") << Utf8(WideString(page));
    }
    // The base look of entry 0 has no text yet; it needs one before that text can hold a font
    // style of its own.
    Switch(OnLookPage(*dialog, u"originalLook", u"panelTextDescriptor/panelHeader/buttonIsEnabled"), true);
    Switch(OnLookPage(*dialog, u"originalLook", textFont + u"buttonOverrideFontStyle"), true);
    const ConstRCPtr<LLookTextDescriptor> text =
        Top(u"hostA")->GetSkinDescriptor()->GetLookList()->GetData()[0]->GetBaseLook()->GetTextPlacement();
    ASSERT_TRUE(text && text->GetFont());
    EXPECT_EQ(text->GetFont()->style, 1) << "the text's own style starts from the one it showed";
}

// The client part renamed from its name box on the Base Look page: the Overrides page, which shows
// the same part while its override is off, names it by its new name too; and renamed again on the
// Overrides page, where the client area is overridden, the Base Look page names it so.
TEST_F(LookListPage, APartRenamedOnOneLookPageShowsItsNewNameOnTheOther)
{
    DockedPartPlacement all;
    all.edgeFlags = 15;
    const ConstRCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateNamedFromColorizer(
        u"P.LooksPageTest",
        LColorizer::CreateAnonymous(LColorizer::Solid, LColor(0, 1, 1, 1), LColor(0, 0, 0, 0), 0, 0, 0, 0), {7, 7},
        LVisualPartDescriptor::Stretch, 1.0f, ImageRef());
    // The look and its client part carry the same name but are separate objects. The renames below
    // go through the part's name box, and it is the part's name that is checked.
    const ConstRCPtr<LLookDescriptorBase> described =
        CreateNamedLookDescriptorBase(u"P.LooksPageTest", LDockedPart::Create(part, all), nullptr, nullptr);
    ASSERT_TRUE(part && described);
    dialog->FillLookListPage();
    const RCPtr<LComboBox> look = Child<LComboBox>(u"panelAddRemoveSelectLook/comboBoxLookName");
    ASSERT_TRUE(look && look->GetListBox());
    look->SetSelectedIndex(look->GetListBox()->FindNextItemByText(u"P.LooksPageTest", -1, true));
    const std::u16string partBox = u"panelClientAreaDefinition/panelPart/panelNameCollapseButton/comboTextBoxPartName";
    // A missing box gives "<no box>", which matches no expected name, so the comparison fails
    // instead of following a null pointer.
    const auto named = [this, &partBox](const char16_t* page)
    {
        auto* box = dynamic_cast<LComboBox*>(OnLookPage(*dialog, page, partBox).Get());
        return box != nullptr ? Utf8(box->GetText()) : std::string("<no box>");
    };
    // Checked before any rename, so that the new name found on this page later is known to have
    // replaced the old one.
    ASSERT_EQ(named(u"overrideLook"), "P.LooksPageTest");

    // The name box's "Rename Part..." on the page, the new name typed and accepted.
    const auto rename = [this, &partBox](const char16_t* page, const char16_t* typed)
    {
        auto* box = dynamic_cast<LComboBox*>(OnLookPage(*dialog, page, partBox).Get());
        ASSERT_NE(box, nullptr);
        ScriptedModalIdle modal;
        // The answer must be queued before the menu entry is chosen, since ChooseRename() does not
        // return until the rename dialog has closed.
        AnswerRename(modal, typed);
        ChooseRename(*box);
        EXPECT_EQ(modal.Ran(), 1);
    };
    rename(u"originalLook", u"P.Renamed");
    // The test's own pointer sees the new name: the part was renamed in place, not replaced by a
    // renamed copy. That is why both pages can follow.
    ASSERT_EQ(Utf8(part->GetName()), "P.Renamed");
    EXPECT_EQ(named(u"originalLook"), "P.Renamed");
    EXPECT_EQ(named(u"overrideLook"), "P.Renamed");

    const RCPtr<LTabControl> tabs = Child<LTabControl>(u"tabControl");
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->SelectTab(u"overrideLook"), S_OK);
    // The override starts from the part the page was showing, so the base look and the override
    // still share one part, and a rename made here reaches both.
    Switch(OnLookPage(*dialog, u"overrideLook", ClientOverride), true);
    rename(u"overrideLook", u"P.Again");
    ASSERT_EQ(Utf8(part->GetName()), "P.Again");
    EXPECT_EQ(named(u"overrideLook"), "P.Again");
    EXPECT_EQ(named(u"originalLook"), "P.Again");
}

TEST_F(LookListPage, TheOverridePageLeavesTheLookNameAndTheListAlone)
{
    const RCPtr<LTabControl> tabs = Child<LTabControl>(u"tabControl");
    const RCPtr<LControl> name = Child<LControl>(u"panelAddRemoveSelectLook/comboBoxLookName");
    const RCPtr<LControl> edit = Child<LControl>(u"panelAddRemoveSelectLook/buttonEditLookList");
    const RCPtr<LLabel> header = Child<LLabel>(u"panelAddRemoveSelectLook/labelEditLookListHeader");
    ASSERT_TRUE(tabs && name && edit && header);
    ASSERT_EQ(tabs->SelectTab(u"overrideLook"), S_OK);
    EXPECT_FALSE(name->IsEnabled(false));
    EXPECT_FALSE(edit->IsEnabled(false));
    EXPECT_EQ(Utf8(header->GetText()), "Look List (Overrides)");
    // Going back to the base page must undo all three changes, so that a visit to the overrides
    // leaves nothing disabled.
    ASSERT_EQ(tabs->SelectTab(u"originalLook"), S_OK);
    EXPECT_TRUE(name->IsEnabled(false));
    EXPECT_TRUE(edit->IsEnabled(false));
    EXPECT_EQ(Utf8(header->GetText()), "Look List");
}

TEST_F(LookListPage, TheLookNameMenuRenamesTheLookAndLetsTheDialogGoWhenItCloses)
{
    const RCPtr<LComboBox> name = Child<LComboBox>(u"panelAddRemoveSelectLook/comboBoxLookName");
    ASSERT_TRUE(name && name->GetContextMenu());
    // The cast brings the dialog's pointer to the same base type as the menu's target, so that the
    // comparison is between like addresses.
    EXPECT_EQ(name->GetContextMenuTarget().Get(), static_cast<LNotificationReceiver*>(dialog.Get()));
    // Counted while the dialog is open, as the figure that the count after closing is compared
    // with.
    const LONG internal = dialog->GetInternalRefCount();

    ScriptedModalIdle modal;
    AnswerRename(modal, u"C.LooksPageTest");
    ChooseRename(*name);
    EXPECT_EQ(modal.Ran(), 1);
    // Read through the fixture's own pointer, which shows that the look object itself took the new
    // name.
    EXPECT_EQ(Utf8(lookA->GetName()), "C.LooksPageTest");
    EXPECT_EQ(Utf8(name->GetText()), "C.LooksPageTest");
    EXPECT_TRUE(dialog->HasUnsavedEdits()) << "the rename is an edit to save";
    // The title begins with this mark while the dialog holds unsaved edits.
    EXPECT_EQ(Utf8(dialog->GetText()).substr(0, 2), "(*");

    // Closed, the dialog is held by this test alone; the sanitizer's leak check sees it go.
    const RCPtr<LRootWindow> window(dynamic_cast<LRootWindow*>(dialog->GetRootWindowRef().Get()));
    // The answer is queued first because Close() raises the question itself. The root window is
    // fetched before closing too, while the dialog is still attached to it.
    boxes.Answer(7);
    ASSERT_TRUE(dialog->Close(0));
    ASSERT_EQ(boxes.Shown().size(), 1u) << "asked whether to save the rename";
    EXPECT_EQ(Utf8(WideString(boxes.Shown()[0].caption.c_str())), "Save Changes ");
    // One idle pass lets the window finish its part of the closing before the open dialogs and the
    // references are checked.
    if (window)
        window->Idle(false);
    EXPECT_FALSE(AreControlEditDlgsOpen());
    // Only a drop is required, not an exact figure, so the check does not depend on how many
    // references the list and the window each held.
    EXPECT_LT(dialog->GetInternalRefCount(), internal) << "the open list's and the window's holds went";
    // The fixture's reference still keeps the dialog alive here, so the menu's target must still
    // lead to it.
    EXPECT_EQ(name->GetContextMenuTarget().Get(), static_cast<LNotificationReceiver*>(dialog.Get()));
}
} // namespace
} // namespace QV
