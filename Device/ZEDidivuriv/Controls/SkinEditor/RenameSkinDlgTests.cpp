/*
 * Checks the rename dialog in two settings. RenameDialog makes it from the editor's skin and
 * drives its text box and buttons directly, with no modal run; RenameDialogWindow runs it modally
 * under an editor application, because the title is set only when the dialog joins a window. The
 * tests give Setup the names in use, type a text or switch buttons, and compare the OK button, the
 * getters or the title with what is expected.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// The capitals matter, as the lower-case spellings in the tests show that the comparison is exact;
// so does the order, as one test expects index 2 for "Large".
const std::vector<WideString> NamesInUse = {u"Main", u"Compact", u"Large"};

class RenameDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dialog = window.MakeFromSkin<LRenameSkinDlg>(u"dialogRenameSkin");
        ASSERT_TRUE(dialog) << "the editor's skin lays the dialog out";
        newName = dialog->GetPart<LTextBox>(u"textBoxNewSkinName");
        ok = dialog->GetPart<LButton>(u"buttonOK");
        // A fatal failure in SetUp keeps the test body from running, so the bodies use these
        // pointers without checking them.
        ASSERT_TRUE(newName && ok);
    }
    RCPtr<LButton> Button(const char16_t* name) { return dialog->GetPart<LButton>(name); }

    // Declared first and so destroyed last: the references to the dialog and its children go
    // before the window does.
    EditorPanelWindow window;
    RCPtr<LRenameSkinDlg> dialog;
    RCPtr<LTextBox> newName;
    RCPtr<LButton> ok;
};

TEST_F(RenameDialog, StartsWithRenameAllOnOkOffAndTheCurrentNameReadOnly)
{
    // Read before Setup is called, so these two checks cover the state Initialize leaves.
    EXPECT_TRUE(Button(u"buttonRenameAllInstances")->IsOn());
    EXPECT_FALSE(ok->IsEnabled(false));
    ASSERT_EQ(dialog->Setup(u"Skin", u"Main", NamesInUse), S_OK);
    const RCPtr<LTextBox> current = dialog->GetPart<LTextBox>(u"textBoxCurrentSkinName");
    EXPECT_EQ(Utf8(current->GetText()), "Main");
    EXPECT_TRUE(current->IsReadOnly());
}

TEST_F(RenameDialog, OkNeedsANameNotExactlyInUse)
{
    ASSERT_EQ(dialog->Setup(u"Skin", u"Main", NamesInUse), S_OK);
    const struct
    {
        const char16_t* typed;
        bool accepted;
    } cases[] = {{u"Compact", false}, {u"", false}, {u"compact", true}, {u"Wide", true}, {u"Large", false}};
    for (const auto& c : cases)
    {
        // The test does not call the change handler; OK follows only if setting the text sends the
        // notification the dialog listens for.
        newName->SetText(c.typed);
        EXPECT_EQ(ok->IsEnabled(false), c.accepted) << Utf8(c.typed);
        WideString name(u"before");
        // The empty text is the odd row: OK stays off, yet GetNewName answers S_OK because "" is
        // not among the names in use. "Large" gives E_FAIL.
        EXPECT_EQ(dialog->GetNewName(name), c.accepted || !*c.typed ? S_OK : E_FAIL) << Utf8(c.typed);
        EXPECT_EQ(Utf8(name), Utf8(c.typed)) << "the typed name is handed out in every case";
    }
}

TEST_F(RenameDialog, ANameInUseLeavesTheNameOfGetNewNameAndModeUntouched)
{
    ASSERT_EQ(dialog->Setup(u"Skin", u"Main", NamesInUse), S_OK);
    newName->SetText(u"Large");
    WideString name(u"before");
    // Starts at a value that is no mode, so the check below proves that the mode is written even
    // when the call fails.
    LONG mode = -1;
    EXPECT_EQ(dialog->GetNewNameAndMode(name, mode), E_FAIL);
    EXPECT_EQ(Utf8(name), "before");
    EXPECT_EQ(mode, RenameAllInstances) << "the mode is set first";
    EXPECT_EQ(dialog->FindNameIndex(u"Large"), 2);
    EXPECT_EQ(dialog->FindNameIndex(u"large"), -1);
}

TEST_F(RenameDialog, TheModeFollowsTheButtonsAndBranchWins)
{
    ASSERT_EQ(dialog->Setup(u"Skin", u"Main", NamesInUse), S_OK);
    dialog->ShowModeButtons(true);
    // A free name, so that the name check cannot turn the results below into E_FAIL.
    newName->SetText(u"Wide");
    // The skin makes them one choice group; a skin that does not may leave both branches on.
    Button(u"buttonBranchToNewSkin")->SetRadio(false);
    Button(u"buttonBranchAndRevertAllOthers")->SetRadio(false);
    // Rename-all has no column, as GetNewNameAndMode does not read that button and falls back to
    // its mode when both branches are off. In the last row both are on, and the one tested first
    // wins.
    const struct
    {
        bool branch;
        bool branchAndRevert;
        LONG mode;
    } cases[] = {{false, false, RenameAllInstances},
                 {true, false, BranchToNewSkin},
                 {false, true, BranchAndRevertAllOthers},
                 {true, true, BranchToNewSkin}};
    for (const auto& c : cases)
    {
        Button(u"buttonBranchToNewSkin")->SetChecked(c.branch);
        Button(u"buttonBranchAndRevertAllOthers")->SetChecked(c.branchAndRevert);
        WideString name;
        LONG mode = -1;
        EXPECT_EQ(dialog->GetNewNameAndMode(name, mode), S_OK);
        EXPECT_EQ(mode, c.mode) << c.branch << c.branchAndRevert;
        EXPECT_EQ(Utf8(name), "Wide");
    }
}

TEST_F(RenameDialog, SetupHidesTheModeButtonsAndShowModeButtonsBringsThemBack)
{
    const char16_t* const modes[] = {u"buttonRenameAllInstances", u"buttonBranchToNewSkin",
                                     u"buttonBranchAndRevertAllOthers"};
    ASSERT_EQ(dialog->Setup(u"Look", u"Plain", {}), S_OK);
    for (const char16_t* mode : modes)
        EXPECT_FALSE(Button(mode)->IsShown(false)) << Utf8(mode);
    dialog->ShowModeButtons(true);
    for (const char16_t* mode : modes)
        EXPECT_TRUE(Button(mode)->IsShown(false)) << Utf8(mode);
    // Setup does not add the current name to the list, so even "Plain" counts as free here.
    EXPECT_EQ(dialog->FindNameIndex(u"Plain"), -1) << "no names in use";
}

// The title is set as the dialog joins its window, from what the caller prepared.
class RenameDialogWindow : public EditorApplicationFixture
{
protected:
    void SetUp() override
    {
        EditorApplicationFixture::SetUp();
        MakeEditorApplication();
        ASSERT_EQ(app->CreateMainWindow(1), S_OK);
        // The modal run goes over the active window, so the main window has to be active before it
        // starts.
        SetActiveWindow(app->GetRootWindow(0)->GetWindowHandle());
    }
    std::string TitleOfRun(bool modeButtons, const char16_t* kind)
    {
        const RCPtr<LRenameSkinDlg> dialog(dynamic_cast<LRenameSkinDlg*>(
            factory->CreateControl(FindTopLevel(*editorSkin, u"dialogRenameSkin"), nullptr).Get()));
        // The fatal assertions of the test library need a function that returns void; this one
        // returns a string, hence the plain check and the early return.
        EXPECT_TRUE(dialog);
        if (!dialog)
            return {};
        dialog->Setup(kind, u"Main", NamesInUse);
        // Has to follow Setup, which hides the mode buttons.
        dialog->ShowModeButtons(modeButtons);
        std::string title;
        ScriptedModalIdle modal;
        // The run below returns only once the dialog is closed, so the title is read and the
        // dialog closed by this step from inside the modal loop.
        modal.Then(
            [&]
            {
                title = Utf8(dialog->GetText());
                dialog->Close(LDialog::ResultCancel);
            });
        EXPECT_EQ(app->RunModalRootWindow(dialog, true), LDialog::ResultCancel);
        return title;
    }
};

TEST_F(RenameDialogWindow, TheTitleNamesTheSkinFormOrTheKind)
{
    // The kind has no effect while the mode buttons show; in the other two rows it is appended to
    // "Rename " as it stands, spaces included.
    EXPECT_EQ(TitleOfRun(true, u"Skin"), "Rename/Branch Skin");
    EXPECT_EQ(TitleOfRun(false, u"Look"), "Rename Look");
    EXPECT_EQ(TitleOfRun(false, u"Visual Part"), "Rename Visual Part");
}
} // namespace
} // namespace QV
