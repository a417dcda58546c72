/*
 * Checks the harness itself: scripted modal steps, queued message-box answers, recorded busy texts
 * and chosen fonts. The fixture builds the application but no window, so tests that run a modal
 * loop or show busy texts call CreateMainWindow first. Where a scripting helper is meant to fail
 * the test, the failure is caught with EXPECT_NONFATAL_FAILURE, which wants exactly one failure
 * holding the given text.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"

#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/System/UserInterfaceHelpers.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace QV
{
namespace
{
using namespace Testing;

class EditorHarness : public EditorApplicationFixture
{
protected:
    void SetUp() override
    {
        // The base creates the factory contents and loads the editor's skin, both of which
        // MakeEditorApplication uses.
        EditorApplicationFixture::SetUp();
        MakeEditorApplication();
    }

    // Made without a parent, since RunModalRootWindow gives it a root window of its own.
    RCPtr<LControl> Dialog()
    {
        const RCPtr<LControl> control =
            factory->CreateControl(BuildDescriptor(ControlSpec{.name = u"dialog"}), nullptr);
        control->SetBounds({10, 10}, {200, 100});
        return control;
    }
    // Null when the window at that index is not an LRootWindow.
    RCPtr<LRootWindow> RootWindowAt(ULONG index)
    {
        return RCPtr<LRootWindow>(dynamic_cast<LRootWindow*>(app->GetRootWindow(index).Get()));
    }
};

TEST_F(EditorHarness, ModalStepsRunInTurnWhileTheDialogIsUpAndItsCloseResultComesBack)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    SetActiveWindow(app->GetRootWindow(0)->GetWindowHandle());
    const RCPtr<LRootWindow> owner = RootWindowAt(0);
    ScriptedModalIdle modal;
    std::vector<std::string> seen;
    modal.Then(
        [&]
        {
            seen.push_back("windows " + std::to_string(app->GetRootWindowCount()));
            seen.push_back(owner->GetModalChild().Get() == RootWindowAt(1).Get() ? "modal child"
                                                                                 : "no modal child");
        });
    // The dialog's window is looked up when the step runs, because index 1 does not exist yet when
    // the step is queued. The 6 passed here is what RunModalRootWindow returns.
    modal.Then([&] { RootWindowAt(1)->RequestClose(6); });
    EXPECT_EQ(app->RunModalRootWindow(Dialog(), true), 6);
    EXPECT_EQ(modal.Ran(), 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"windows 2", "modal child"}));
    EXPECT_EQ(app->GetRootWindowCount(), 1u);
}

TEST_F(EditorHarness, ALoopThatWaitsWithNoStepLeftFailsTheTestAndIsClosed)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    SetActiveWindow(app->GetRootWindow(0)->GetWindowHandle());
    // The script lives inside the block so that its destructor runs while failures are still being
    // caught. With no steps queued, only the waiting loop reports one.
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedModalIdle modal;
            app->RunModalRootWindow(Dialog(), true);
        },
        "no step scripted");
    EXPECT_EQ(app->GetRootWindowCount(), 1u);
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedModalIdle modal;
            modal.Then([] {});
        },
        "no loop ran");
}

TEST_F(EditorHarness, MessageBoxesTakeTheScriptedAnswersAndAreRecorded)
{
    boxes.Answer(IDYES);
    boxes.Answer(IDCANCEL);
    EXPECT_EQ(app->MessageBox(u"Save?", u"Save Changes ", 3), IDYES);
    EXPECT_EQ(app->MessageBox(u"Really?", u"Remove", 4), IDCANCEL);
    const auto& shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, u"Save?");
    EXPECT_EQ(shown[0].caption, u"Save Changes ");
    EXPECT_EQ(shown[0].type, 3u);
    EXPECT_EQ(shown[1].type, 4u);
}

TEST_F(EditorHarness, ABoxNobodyScriptedAndAnAnswerNoBoxTookFailTheTest)
{
    boxes.Answer(IDNO);
    EXPECT_EQ(app->MessageBox(u"first", u"c", 4), IDNO);
    app->MessageBox(u"second", u"c", 4);
    // One answer against two boxes leaves index 1, the second box, as the one reported. Verify
    // then resets its counts, so each later check starts from nothing.
    EXPECT_NONFATAL_FAILURE(boxes.Verify(), "nobody scripted: \"c\": \"second\"");
    boxes.Answer(IDYES);
    EXPECT_NONFATAL_FAILURE(boxes.Verify(), "1 scripted message-box answer(s) no box took");
    EXPECT_EQ(app->MessageBox(u"third", u"c", 4), IDOK) << "the unused answer is gone";
    // This also clears the third box, which the fixture's own Verify would otherwise report at
    // destruction.
    EXPECT_NONFATAL_FAILURE(boxes.Verify(), "nobody scripted");
}

TEST_F(EditorHarness, BusyTextsAreRecordedInOrder)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    {
        const LBusyCursor busy(u"Loading Control Edit Dialog...");
    }
    {
        const LBusyCursor busy(u"Writing Skin Files...");
    }
    EXPECT_EQ(editorApp->busyTexts,
              (std::vector<std::string>{"Loading Control Edit Dialog...", "Writing Skin Files..."}));
}

TEST_F(EditorHarness, TheTestChoosesTheInstalledFamiliesAndTheDefaultFont)
{
    // Hides the fixture's fonts member. It passes the same families because the registry keeps the
    // first set it finds for the whole process; only the default font differs.
    const EditorFonts fonts(EditorTestFamilies(), u"Verdana", -16, 700);
    EXPECT_TRUE(LFont::IsFamilyInstalled(u"ARIAL"));
    EXPECT_TRUE(LFont::IsFamilyInstalled(u"Verdana"));
    EXPECT_TRUE(LFont::IsFamilyInstalled(u"Nunito")) << "the regular face's full name stands for its family";
    EXPECT_FALSE(LFont::IsFamilyInstalled(u"Tahoma"));
    WideString family;
    float size = 0;
    LONG style = 0;
    ASSERT_EQ(editorApp->QueryDefaultFont(family, size, style), S_OK);
    EXPECT_EQ(Utf8(family), "Verdana");
    // A height of -16 pixels at 96 dpi is 16 * 72 / 96 = 12 points.
    EXPECT_FLOAT_EQ(size, 12.0f);
    EXPECT_EQ(style, 1);
}
} // namespace
} // namespace QV
