#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// The application's own runner: the dialogs of the editor's skin in windows of their own over the
// main window, run in its modal loop, and the application's message boxes.
class ApplicationEntryDialogs : public EditorApplicationFixture
{
protected:
    void SetUp() override
    {
        EditorApplicationFixture::SetUp();
        MakeEditorApplication();
        ASSERT_EQ(app->CreateMainWindow(1), S_OK);
        SetActiveWindow(app->GetRootWindow(0)->GetWindowHandle());
    }

    RCPtr<IEntryDialogRunner> runner = CreateApplicationEntryDialogRunner();
};

TEST_F(ApplicationEntryDialogs, ADialogOfTheEditorsSkinRunsModallyAndAnswersItsClose)
{
    const RCPtr<LDialog> dialog = runner->CreateEntryDialog(u"dialogAddEditCreateParam");
    auto* param = dynamic_cast<LAddEditCreateParamEntryDlg*>(dialog.Get());
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(app->GetRootWindowCount(), 2u) << "a window of its own";
    ASSERT_EQ(param->Setup(u"RANGE_MAX", u"10", CreateParamInteger), S_OK);
    EXPECT_EQ(std::string(dialog->GetText().ToNarrow().GetBuffer()), "Edit Create Param");

    ScriptedModalIdle modal;
    modal.Then([&] { dialog->Close(LDialog::ResultOK); });
    EXPECT_EQ(runner->RunEntryDialog(*dialog), LDialog::ResultOK);
    WideString id;
    WideString value;
    LONG type = -1;
    ASSERT_EQ(param->GetCreateParam(id, value, type), S_OK);
    EXPECT_EQ(Utf8(id) + "=" + Utf8(value), "RANGE_MAX=10");
    EXPECT_EQ(type, CreateParamInteger);
}

// The child's skin stays chosen while the person looks at the dialog.
TEST_F(ApplicationEntryDialogs, TheChildDialogShowsTheSkinItWasGiven)
{
    const RCPtr<LDialog> dialog = runner->CreateEntryDialog(u"dialogAddEditChildControl");
    auto* child = dynamic_cast<LAddEditControlDlg*>(dialog.Get());
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->Setup(u"Framework.Button", u"buttonClose"), S_OK);
    auto* skins = dynamic_cast<LListBox*>(dialog->GetChild(u"listBoxSkinName").Get());
    ASSERT_NE(skins, nullptr);
    ASSERT_GE(skins->GetItemCount(), 1u) << "the editor's skin has a button skin";
    const LONG last = static_cast<LONG>(skins->GetItemCount()) - 1;
    const WideString chosen = skins->GetItemValue(static_cast<ULONG>(last))->ToString();
    ASSERT_EQ(child->SelectSkinName(chosen), S_OK);

    std::vector<ULONG> shown;
    LONG look = -1;
    ScriptedModalIdle modal;
    modal.Then([&] {
        shown = skins->GetSelectedIndices();
        if (const auto item = skins->GetItemControl(last))
            look = item->GetActiveLookIndex();
        dialog->Close(LDialog::ResultCancel);
    });
    EXPECT_EQ(runner->RunEntryDialog(*dialog), LDialog::ResultCancel);
    EXPECT_EQ(shown, (std::vector<ULONG>{static_cast<ULONG>(last)})) << Utf8(chosen);
    EXPECT_EQ(look, LListBoxItem::SelectedLook) << "and looks chosen";
}

TEST_F(ApplicationEntryDialogs, ANameTheSkinLacksMakesNoDialog)
{
    EXPECT_FALSE(runner->CreateEntryDialog(u"dialogNobodyMade"));
    EXPECT_FALSE(runner->CreateEntryDialog(u"panelChildView")) << "a panel is no dialog";
}

TEST_F(ApplicationEntryDialogs, ConfirmationsAreTheApplicationsMessageBoxes)
{
    boxes.Answer(IDNO);
    EXPECT_EQ(runner->Confirm(u"Are you sure you want to remove Control: knob1", u"Remove Control", 4), IDNO);
    const auto& shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"Are you sure you want to remove Control: knob1");
    EXPECT_EQ(shown[0].caption, u"Remove Control");
    EXPECT_EQ(shown[0].type, 4u);
}
} // namespace
} // namespace QV
