/*
 * Follows control edit dialogs from opening to closing: one dialog per declaration, edits that
 * reach the model at once, other dialogs that reload on the next idle pass, and a save question
 * when the last dialog closes. Edits of a dialog closed earlier stay pending until that question
 * settles them or an export is announced. Further tests cover dialogs opened for a running
 * control, the ways to parent and child, inherited fonts and the building of the child menu. The
 * fixtures share a double of the application editor and scripted message boxes, whose answers have
 * to be queued before the call that asks.
 */
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <string>

namespace QV
{
namespace
{
using namespace Testing;

// The hosts differ only by name, so the knob under each is a descriptor of one declaration, with
// the path "CedHost:Default|knob" for both.
RCPtr<LControlDescriptor> Host(const char16_t* name)
{
    return ClassHost(u"CedHost", name, u"CedKnob", {u"knob"});
}

// The application over a skin "Main" that holds its main control and two hosts of one class
// skin, each with the sub-control "knob", and the editor's skin.
class ControlEditDialogs : public EditorApplicationFixture
{
protected:
    void SetUp() override
    {
        EditorApplicationFixture::SetUp();
        StartEditorApplication({Host(u"hostA"), Host(u"hostB")});
        // Only the skin is set. The editor stays closed and cannot be opened, so a test that
        // expects writing to succeed has to set open or canOpen itself.
        editor->skin = editorSkin;
        SetAppEditorSeam(editor);
    }
    void TearDown() override
    {
        // Written files leave nothing to ask about; then every dialog closes quietly.
        Exported();
        EXPECT_TRUE(CloseAllControlEditDlgs());
        // Checks that the list of open dialogs is empty, since an entry left in it would carry
        // over into the next test.
        EXPECT_FALSE(AreControlEditDlgsOpen());
        SetAppEditorSeam(nullptr);
        EditorApplicationFixture::TearDown();
    }

    RCPtr<LControlDescriptor> Top(const char16_t* name) { return FindTopLevel(*mainSkin, name); }
    RCPtr<LControlDescriptor> Knob(const char16_t* host) { return FindDescendant(Top(host), u"knob"); }

    static void Deliver() { LNotificationCenterManager::GetInstance()->ProcessQueues(false); }
    static void Exported()
    {
        // Post only puts the notification in the queue; the dialogs become clean when Deliver runs
        // it.
        LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(NID_APP_EDITS_EXPORTED));
        Deliver();
    }

    // A layout edit on the dialog's page: the visible switch turned, as a click turns it.
    static void ClickVisible(LControlEditDlg& dialog)
    {
        const RCPtr<LButton> button(
            dynamic_cast<LButton*>(FindChildControl(ControlRCPtr(&dialog), u"tabControl/pageHolder/layout/appearance/buttonIsVisible").Get()));
        ASSERT_TRUE(button);
        // Sets the opposite of the present state, so a second call on the same dialog would take
        // the edit back.
        button->SetChecked(!button->IsOn());
    }

    // Closes the dialog and lets its window go.
    static bool CloseNow(LControlEditDlg& dialog)
    {
        // The window is fetched and held before Close, because it still has to run an idle step
        // afterwards and the dialog may no longer lead to it by then.
        const RCPtr<LRootWindow> window(dynamic_cast<LRootWindow*>(dialog.GetRootWindowRef().Get()));
        const bool closed = dialog.Close(0);
        if (window)
            window->Idle(false);
        return closed;
    }

    RCPtr<AppEditorDouble> editor{new AppEditorDouble};
};

// A control of an application skin is named by "ROOT", the skin and its own name, while one
// declared in a class skin is named by class and skin and then its name.
TEST_F(ControlEditDialogs, APathNamesTheOwnerSkinAndKeepsClassAndSkinApart)
{
    EXPECT_EQ(Utf8(BuildControlPath(Top(u"mainControl").Get())), "ROOT|Main|mainControl");
    EXPECT_EQ(Utf8(BuildControlPath(Knob(u"hostA").Get())), "CedHost:Default|knob");
    EXPECT_EQ(Utf8(BuildControlPath(nullptr)), "");
    // Joined without a separator, "AB" with "C" and "A" with "BC" would both read "ABC", and two
    // declarations would share one path and so one dialog.
    const RCPtr<LControlDescriptor> first = LControlDescriptor::Create(u"CedN", u"n", u"AB", u"C");
    const RCPtr<LControlDescriptor> second = LControlDescriptor::Create(u"CedN", u"n", u"A", u"BC");
    EXPECT_NE(Utf8(BuildControlPath(first.Get())), Utf8(BuildControlPath(second.Get())));
}

TEST_F(ControlEditDialogs, OneDeclarationOpensOneDialogInOneEntry)
{
    // The application has windows of its own, so the test counts from the present number and not
    // from zero.
    const ULONG windows = app->GetRootWindowCount();
    const ControlEditDlgRCPtr first = OpenControlEditDlg(Top(u"mainControl"), {u"Main"});
    ASSERT_TRUE(first);
    EXPECT_EQ(app->GetRootWindowCount(), windows + 1) << "a window of its own";
    // The second request has to give back the very same object, with no further window and no
    // further entry in the list.
    EXPECT_EQ(OpenControlEditDlg(Top(u"mainControl"), {u"Main"}).Get(), first.Get());
    EXPECT_EQ(GetOpenControlEditDlgs().size(), 1u);
    EXPECT_EQ(app->GetRootWindowCount(), windows + 1);
    EXPECT_EQ(Utf8(first->GetPath()), "ROOT|Main|mainControl");
    EXPECT_EQ(Utf8(first->GetText()), "ROOT : Test.Probe : mainControl");
    ASSERT_FALSE(editorApp->busyTexts.empty());
    EXPECT_EQ(editorApp->busyTexts.front(), "Loading Control Edit Dialog...");
}

TEST_F(ControlEditDialogs, TwoInstancesOfASubControlShareTheirDialog)
{
    const ControlEditDlgRCPtr first = OpenControlEditDlg(Knob(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(first);
    // The other host and other ancestor names do not matter: the dialog is found by declaration,
    // and both knobs have the same one.
    EXPECT_EQ(OpenControlEditDlg(Knob(u"hostB"), {u"Main", u"hostB"}).Get(), first.Get());
    EXPECT_EQ(GetOpenControlEditDlgs().size(), 1u);
}

TEST_F(ControlEditDialogs, NothingOpensForNull)
{
    const ULONG windows = app->GetRootWindowCount();
    EXPECT_FALSE(OpenControlEditDlg(nullptr, {}));
    EXPECT_FALSE(OpenControlEditDlgForControl(nullptr));
    EXPECT_FALSE(FindControlEditDlgForControl(nullptr));
    EXPECT_EQ(app->GetRootWindowCount(), windows);
    EXPECT_FALSE(AreControlEditDlgsOpen());
}

TEST_F(ControlEditDialogs, AnEditorSkinWithoutTheDialogOpensNothing)
{
    // A skin without any controls takes the place of the editor's skin, so the dialog's own
    // description cannot be found. The failure must leave neither an empty window nor a list entry
    // behind.
    editor->skin = LAppSkin::Create(AppSkinName(u"Framework.Skinning", {}), nullptr, nullptr, {});
    const ULONG windows = app->GetRootWindowCount();
    EXPECT_FALSE(OpenControlEditDlg(Top(u"mainControl"), {u"Main"}));
    EXPECT_EQ(app->GetRootWindowCount(), windows);
    EXPECT_FALSE(AreControlEditDlgsOpen());
}

TEST_F(ControlEditDialogs, AClosedDialogLeavesTheList)
{
    ControlEditDlgRCPtr dialog = OpenControlEditDlg(Top(u"mainControl"), {u"Main"});
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(AreControlEditDlgsOpen());
    // The dialog was not edited, so it closes without a question although it is the last one.
    EXPECT_TRUE(CloseNow(*dialog));
    EXPECT_FALSE(AreControlEditDlgsOpen());
    // The sanitizer's leak check sees to it that nothing else holds the dialog.
    dialog = nullptr;
}

// An empty list counts as success. The teardown relies on this, since it also runs after tests
// that leave no dialog open.
TEST_F(ControlEditDialogs, ClosingAllWithNoneOpenSucceeds)
{
    EXPECT_TRUE(CloseAllControlEditDlgs());
}

TEST_F(ControlEditDialogs, ClosingAllStopsAtADialogAModalWindowCovers)
{
    const ControlEditDlgRCPtr first = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    const ControlEditDlgRCPtr second = OpenControlEditDlg(Top(u"hostB"), {u"Main"});
    ASSERT_TRUE(first && second);
    const RCPtr<LRootWindow> window(dynamic_cast<LRootWindow*>(first->GetRootWindowRef().Get()));
    const RCPtr<LRootWindow> modal(dynamic_cast<LRootWindow*>(second->GetRootWindowRef().Get()));
    ASSERT_TRUE(window && modal);
    // Makes the later dialog's window the modal child of the first one's. Closing runs from the
    // last opened back, so the second dialog goes, and the first, still marked as covered, refuses
    // and makes the whole call return false.
    window->SetModalChild(modal);
    EXPECT_FALSE(CloseAllControlEditDlgs());
    // Has to be undone before the teardown, where closing the first dialog would otherwise be
    // refused again.
    window->SetModalChild(nullptr);
    ASSERT_EQ(GetOpenControlEditDlgs().size(), 1u) << "the later one closed first";
    EXPECT_EQ(GetOpenControlEditDlgs()[0].Get(), first.Get());
}

TEST_F(ControlEditDialogs, AChangeAppliesToEveryDescriptorOfTheDeclarationAtOnce)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Knob(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(dialog);
    // Makes sure the switch starts on, so that one click must lead to false in both hosts.
    ASSERT_TRUE(Knob(u"hostA")->GetLayout()->visible);
    ClickVisible(*dialog);
    EXPECT_FALSE(Knob(u"hostA")->GetLayout()->visible);
    EXPECT_FALSE(Knob(u"hostB")->GetLayout()->visible);
    EXPECT_EQ(Utf8(dialog->GetText()), "(*2) CedHost:Default : CedKnob : knob");
    EXPECT_TRUE(dialog->HasUnsavedEdits());
}

TEST_F(ControlEditDialogs, LoadingThePagesAppliesNothing)
{
    const RCPtr<LLayoutDescriptor> before = Knob(u"hostB")->GetLayout();
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Knob(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(dialog);
    EXPECT_EQ(Knob(u"hostB")->GetLayout().Get(), before.Get());
    EXPECT_FALSE(dialog->HasUnsavedEdits());
    // The bare title is the clean form; an edit would put a mark such as "(*2)" in front of it.
    EXPECT_EQ(Utf8(dialog->GetText()), "CedHost:Default : CedKnob : knob");
}

TEST_F(ControlEditDialogs, OtherDialogsReloadAtTheNextIdlePassAndTheApplyingOneDoesNot)
{
    // This dialog shows a control that the edit does not touch. It reloads all the same, so a
    // reload is not limited to dialogs of the changed declaration.
    const ControlEditDlgRCPtr other = OpenControlEditDlg(Top(u"mainControl"), {u"Main"});
    const ControlEditDlgRCPtr applying = OpenControlEditDlg(Knob(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(other && applying);
    const RCPtr<LControlDescriptor> otherCopy = other->GetEditedCopy();
    ClickVisible(*applying);
    // Taken after the click, to show that the pass below leaves the applying dialog alone: its
    // pages already hold the new state, and a reload would replace the copy they work on.
    const RCPtr<LControlDescriptor> applyingCopy = applying->GetEditedCopy();
    EXPECT_EQ(other->GetEditedCopy().Get(), otherCopy.Get()) << "not before the idle pass";
    Deliver();
    EXPECT_NE(other->GetEditedCopy().Get(), otherCopy.Get());
    EXPECT_EQ(applying->GetEditedCopy().Get(), applyingCopy.Get());
}

TEST_F(ControlEditDialogs, AnExportMakesEveryDialogClean)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Knob(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(dialog);
    ClickVisible(*dialog);
    // Only the notification is sent and the editor double writes nothing, so it is the
    // announcement that clears the mark.
    Exported();
    EXPECT_FALSE(dialog->HasUnsavedEdits());
    EXPECT_EQ(Utf8(dialog->GetText()), "CedHost:Default : CedKnob : knob");
}

// Two dialogs with edits; the later one closed unsaved while the first stays.
class SavePrompt : public ControlEditDialogs
{
protected:
    // Leaves one edited dialog open and one set of pending edits. The second dialog closes without
    // a question because the first is still open; its path is remembered and comes up when the
    // last dialog closes.
    void SetUp() override
    {
        ControlEditDialogs::SetUp();
        first = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
        second = OpenControlEditDlg(Knob(u"hostA"), {u"Main", u"hostA"});
        // If this fails, gtest skips the test body, so the tests may use both dialogs without
        // checking them again.
        ASSERT_TRUE(first && second);
        ClickVisible(*first);
        ClickVisible(*second);
        ASSERT_TRUE(CloseNow(*second));
        boxes.Verify();
    }

    std::string Question()
    {
        const auto& shown = boxes.Shown();
        if (shown.empty())
            return "";
        // These checks do not stop the function, so a wrong caption is reported and the text still
        // reaches the caller for its own comparison.
        EXPECT_EQ(shown.back().caption, u"Save Changes ");
        EXPECT_EQ(shown.back().type, 3u);
        return WideString(shown.back().text.c_str()).ToNarrow().GetBuffer();
    }

    // Counted references, so the second dialog remains a valid object after SetUp has closed it.
    ControlEditDlgRCPtr first;
    ControlEditDlgRCPtr second;
};

// The two literals form one string that is compared character by character. It holds one path per
// edited control, the open dialog's before that of the one already closed.
constexpr const char* BothPaths = "There are have been edits to this controls: \nROOT|Main|hostA\nCedHost:Default|knob"
                                  "Would you like to save the Skin file ? ";

TEST_F(SavePrompt, TheLastDialogAsksAboutBothAndCancelKeepsItOpen)
{
    ASSERT_EQ(GetPendingControlEdits().size(), 1u);
    boxes.Answer(IDCANCEL);
    EXPECT_FALSE(CloseNow(*first));
    // Cancel makes Close return false, and the dialog stays in the list of open ones.
    EXPECT_EQ(Question(), BothPaths);
    EXPECT_TRUE(AreControlEditDlgsOpen());
}

TEST_F(SavePrompt, NoClosesItAndSettlesWhatWasPending)
{
    boxes.Answer(IDNO);
    EXPECT_TRUE(CloseNow(*first));
    EXPECT_EQ(Question(), BothPaths);
    EXPECT_FALSE(AreControlEditDlgsOpen());
    // Answering No gives up the pending edits as well. If they were kept, the later dialog below
    // would ask about them on closing, although it has no edits of its own.
    EXPECT_TRUE(GetPendingControlEdits().empty());

    // A later dialog closed without edits asks nothing.
    const ControlEditDlgRCPtr later = OpenControlEditDlg(Top(u"mainControl"), {u"Main"});
    ASSERT_TRUE(later);
    EXPECT_TRUE(CloseNow(*later));
}

TEST_F(SavePrompt, YesWritesThroughTheOpenEditor)
{
    // An editor that is already open is used as it is: one save and no opening.
    editor->open = true;
    boxes.Answer(IDYES);
    EXPECT_TRUE(CloseNow(*first));
    EXPECT_EQ(editor->saves, 1);
    EXPECT_EQ(editor->opens, 0);
    EXPECT_FALSE(AreControlEditDlgsOpen());
}

TEST_F(SavePrompt, YesWithoutAnEditorOpensOneToWrite)
{
    // The editor is closed but can be opened, so Yes first opens it and then writes, one of each.
    editor->canOpen = true;
    boxes.Answer(IDYES);
    EXPECT_TRUE(CloseNow(*first));
    EXPECT_EQ(editor->opens, 1);
    EXPECT_EQ(editor->saves, 1);
    EXPECT_FALSE(AreControlEditDlgsOpen());
}

TEST_F(SavePrompt, YesThatCannotWriteSaysSoAndKeepsTheDialogOpen)
{
    boxes.Answer(IDYES);
    // Two boxes come up in turn, the question and then the message that saving failed, and the
    // answers are used in the order they were queued.
    boxes.Answer(IDOK);
    EXPECT_FALSE(CloseNow(*first));
    EXPECT_EQ(editor->saves, 0);
    EXPECT_TRUE(AreControlEditDlgsOpen());
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_NE(Utf8(WideString(boxes.Shown()[1].text.c_str())).find("could not be saved"), std::string::npos);
    EXPECT_EQ(GetPendingControlEdits().size(), 1u) << "nothing is lost";
}

TEST_F(SavePrompt, YesWhoseWritingFailsLeavesTheTellingToTheEditor)
{
    editor->open = true;
    // The editor is there but its writing fails, which differs from having no editor at all: the
    // dialog refuses to close and adds no message of its own.
    editor->writeResult = E_FAIL;
    boxes.Answer(IDYES);
    EXPECT_FALSE(CloseNow(*first));
    EXPECT_EQ(boxes.Shown().size(), 1u) << "only the question: the editor has said why it failed";
    EXPECT_TRUE(AreControlEditDlgsOpen());
    EXPECT_EQ(GetPendingControlEdits().size(), 1u) << "nothing is lost";
}

TEST_F(SavePrompt, ClosingAllStopsAtTheRefusalWithTheLaterDialogsClosed)
{
    // Opened last and not edited, so it closes first and without a question. The first dialog is
    // then the last one open and asks, and the single Cancel ends the whole closing with only that
    // dialog left.
    const ControlEditDlgRCPtr third = OpenControlEditDlg(Top(u"hostB"), {u"Main"});
    ASSERT_TRUE(third);
    boxes.Answer(IDCANCEL);
    EXPECT_FALSE(CloseAllControlEditDlgs());
    ASSERT_EQ(GetOpenControlEditDlgs().size(), 1u);
    EXPECT_EQ(GetOpenControlEditDlgs()[0].Get(), first.Get());
}
} // namespace
} // namespace QV

namespace QV
{
namespace
{
using namespace Testing;

// Adds the control that runs in the application's first window, for dialogs that are opened from a
// live control and not from a descriptor.
class RunningControlDialogs : public ControlEditDialogs
{
protected:
    ControlRCPtr MainControl()
    {
        const RCPtr<IRootWindow> window = app->GetRootWindow(0);
        auto* root = dynamic_cast<LRootWindow*>(window.Get());
        if (root == nullptr)
            return nullptr;
        // Creates the control only when the window has none, so repeated calls in a test give the
        // same running control.
        if (!root->GetRootControl())
            root->CreateRootControl(u"mainControl");
        return root->GetRootControl();
    }
    static std::string Info(LControlEditDlg& dialog)
    {
        const ControlRCPtr label = dialog.GetChild(u"controlInfoLabel");
        // A missing label gives a readable text, so the comparison in the test fails with a
        // message and no null pointer is followed.
        return label ? Utf8(label->GetText()) : "<no label>";
    }
};

TEST_F(RunningControlDialogs, TheInfoLabelNamesTheClassTheControlRunsAs)
{
    const ControlRCPtr running = MainControl();
    ASSERT_TRUE(running);
    const ControlEditDlgRCPtr dialog = OpenControlEditDlgForControl(running);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->GetRunningControl().Get(), running.Get());
    const std::string info = Info(*dialog);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. What follows "QV::" is left open.
    EXPECT_EQ(info.rfind("Control: mainControl   Class: Test.Probe  {QV::", 0), 0u) << info;
    EXPECT_EQ(info.back(), '}');
    // Some compilers put "class " before the name that typeid gives, and the label must not show
    // it. The label's own "Class:" has a capital letter and does not match.
    EXPECT_EQ(info.find("class "), std::string::npos) << info;
    EXPECT_EQ(FindControlEditDlgForControl(running).Get(), dialog.Get());
}

TEST_F(RunningControlDialogs, WithoutARunningControlTheInfoLabelSaysSo)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Knob(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(dialog);
    EXPECT_EQ(Info(*dialog), "Control: knob   Class: CedKnob  {<No Runtime Control Being Edited>}");
}

TEST_F(RunningControlDialogs, AControlReusesTheDialogOfItsDeclarationWhichStaysUnbound)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Top(u"mainControl"), {u"Main"});
    ASSERT_TRUE(dialog);
    // The dialog was opened from a descriptor and has no running control. Asking for it through a
    // control finds it by declaration but does not bind the control to it.
    EXPECT_EQ(OpenControlEditDlgForControl(MainControl()).Get(), dialog.Get());
    EXPECT_FALSE(dialog->GetRunningControl());
    EXPECT_EQ(GetOpenControlEditDlgs().size(), 1u);
}

TEST_F(RunningControlDialogs, AncestorNamesAreRebuiltFromTheRunningControl)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlgForControl(MainControl());
    ASSERT_TRUE(dialog);
    // A dialog opened for a running control starts without ancestor names, since it can go by the
    // control itself; the names are worked out only when asked for.
    EXPECT_TRUE(dialog->GetAncestorNames().empty());
    dialog->RebuildAncestorNames();
    ASSERT_EQ(dialog->GetAncestorNames().size(), 1u);
    EXPECT_EQ(Utf8(dialog->GetAncestorNames()[0]), "Main");
}

TEST_F(ControlEditDialogs, AChildOpensByNameWithItsAncestorsAndAnUnknownNameOpensNothing)
{
    const ControlEditDlgRCPtr host = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    ASSERT_TRUE(host);
    // An unknown name gives null and no dialog. A known one gets the host's ancestor names with
    // the host's own name added: "Main" becomes "Main", "hostA".
    EXPECT_FALSE(host->OpenChildEditDlg(u"nobody"));
    const ControlEditDlgRCPtr knob = host->OpenChildEditDlg(u"knob");
    ASSERT_TRUE(knob);
    EXPECT_EQ(Utf8(knob->GetPath()), "CedHost:Default|knob");
    ASSERT_EQ(knob->GetAncestorNames().size(), 2u);
    EXPECT_EQ(Utf8(knob->GetAncestorNames()[1]), "hostA");
}

TEST_F(ControlEditDialogs, GoingToTheParentOpensItsDialogOrTheApplicationEditorAtTheTop)
{
    const ControlEditDlgRCPtr knob = OpenControlEditDlg(Knob(u"hostB"), {u"Main", u"hostB"});
    ASSERT_TRUE(knob);
    const ControlEditDlgRCPtr host = knob->OpenParentEditDlg();
    ASSERT_TRUE(host);
    // The dialog was opened by way of hostB, yet the parent found is hostA: the search looks for a
    // control that defines the class skin and takes the first, not the one in the ancestor names.
    EXPECT_EQ(Utf8(host->GetPath()), "ROOT|Main|hostA") << "the first that defines the class skin";
    EXPECT_EQ(editor->opens, 0);
    // Null is the expected result here, as no control lies above a top-level one; the request goes
    // to the application editor, which the counter shows.
    EXPECT_FALSE(host->OpenParentEditDlg());
    EXPECT_EQ(editor->opens, 1);
}

TEST_F(ControlEditDialogs, WithoutAncestorNamesAnUnboundSubControlHasNoWayToItsParent)
{
    const ControlEditDlgRCPtr knob = OpenControlEditDlg(Knob(u"hostA"), {});
    ASSERT_TRUE(knob);
    // Without names and without a running control nothing leads upwards, so the call gives null
    // and opens nothing.
    EXPECT_FALSE(knob->OpenParentEditDlg());
    EXPECT_EQ(GetOpenControlEditDlgs().size(), 1u);
}
} // namespace
} // namespace QV

namespace QV
{
namespace
{
using namespace Testing;

TEST_F(ControlEditDialogs, InheritedFontsStackTheApplicationsTheSkinsAndTheAncestorsTopDown)
{
    ASSERT_EQ(app->RunApplicationStartup(), S_OK) << "the application's font is known from start-up";
    WideString family;
    float size = 0;
    LONG style = 0;
    app->GetDefaultFont(family, size, style);
    ASSERT_GT(size, 0.0f);
    // The 0 and the -1 leave size and style as the application has them, so at this level only the
    // family changes.
    mainSkin->font = FontRequest(u"Arial", 0, -1);
    // The last argument makes the size a factor. With an application size of 12, the 2 gives 24
    // for the children of hostA, the style becomes 1, and the family stays "Arial" from the level
    // above.
    Top(u"hostA")->font = FontRequest(u"", 2, 1, true);

    RCPtr<LFontDescriptor> inherited;
    RCPtr<LFontDescriptor> application;
    ASSERT_TRUE(ComputeInheritedFont({u"Main", u"hostA"}, inherited, application));
    ASSERT_TRUE(inherited && application);
    EXPECT_EQ(Utf8(application->family), "Arial");
    EXPECT_EQ(application->size, size);
    EXPECT_EQ(application->style, style);
    EXPECT_EQ(Utf8(inherited->family), "Arial");
    EXPECT_EQ(inherited->size, 2 * size);
    EXPECT_EQ(inherited->style, 1);

    RCPtr<LFontDescriptor> untouched;
    // An unknown skin name and an empty list both give false and leave the results unset, so one
    // variable can stand in both places.
    EXPECT_FALSE(ComputeInheritedFont({u"Nowhere"}, untouched, untouched));
    EXPECT_FALSE(ComputeInheritedFont({}, untouched, untouched));
    EXPECT_FALSE(untouched);
}

TEST_F(ControlEditDialogs, WithoutAncestorNamesTheApplicationsFontStandsForTheParents)
{
    WideString family;
    float size = 0;
    LONG style = 0;
    app->GetDefaultFont(family, size, style);
    const ControlEditDlgRCPtr knob = OpenControlEditDlg(Knob(u"hostA"), {});
    ASSERT_TRUE(knob);
    RCPtr<LFontDescriptor> parent;
    RCPtr<LFontDescriptor> application;
    knob->GetInheritedFonts(parent, application);
    ASSERT_TRUE(parent && application);
    // With no ancestors to follow, the parent's font falls back to the application's default in
    // family and size, so the font page still has something to show.
    EXPECT_EQ(Utf8(parent->family), Utf8(family));
    EXPECT_EQ(parent->size, size);
    EXPECT_TRUE(knob->GetEffectiveFont());
}
} // namespace
} // namespace QV

namespace QV
{
namespace
{
using namespace Testing;

std::string MenuText(const LMenuDescriptor& menu)
{
    std::string text;
    for (ULONG i = 0; i < menu.GetItemCount(); ++i)
    {
        const RCPtr<LMenuItemDescriptor> item = menu.GetItem(i);
        text += (text.empty() ? "" : " ") + Utf8(item->label);
        // Checked for each item at each depth, since an item that opens a further list must also
        // be able to open its own control's dialog.
        EXPECT_EQ(Utf8(item->notification), "NID_MENU_GOTO_CHILD");
        if (item->GetItemCount() > 0)
            text += "(" + MenuText(*item) + ")";
    }
    return text;
}

// Needs no application, because the menu is built from descriptors alone. The control at the top
// is not listed, only what lies below it, so a leaf gives a menu without items.
TEST(ControlEditDialogMenu, TheGoToChildMenuMirrorsTheTreeOfSubControls)
{
    const RCPtr<LControlDescriptor> tree = BuildDescriptor(ControlSpec{
        .name = u"top",
        .children = {ControlSpec{.name = u"a", .children = {ControlSpec{.name = u"a1"}, ControlSpec{.name = u"a2"}}},
                     ControlSpec{.name = u"b"}}});
    const RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
    LControlEditDlg::BuildGoToChildMenu(*menu, *tree);
    EXPECT_EQ(MenuText(*menu), "a(a1 a2) b");

    const RCPtr<LMenuDescriptor> none(new LMenuDescriptor);
    LControlEditDlg::BuildGoToChildMenu(*none, *BuildDescriptor(ControlSpec{.name = u"leaf"}));
    EXPECT_EQ(none->GetItemCount(), 0u);
}

TEST_F(ControlEditDialogs, AGoToChildItemOpensTheDescendantItNames)
{
    const ControlEditDlgRCPtr host = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    ASSERT_TRUE(host);
    const RCPtr<LMenuDescriptor> bar(new LMenuDescriptor);
    ASSERT_EQ(bar->InsertNewItem(0, u"Go To Child", u"", true, false), 0);
    const RCPtr<LMenuItemDescriptor> goToChild = bar->GetItem(0);
    // An item is itself a menu and can be filled directly. The list is built from the dialog's
    // edited copy, whose single sub-control gives a single item.
    LControlEditDlg::BuildGoToChildMenu(*goToChild, *host->GetEditedCopy());
    ASSERT_EQ(goToChild->GetItemCount(), 1u);

    const ControlEditDlgRCPtr knob = host->GoToChild(goToChild->GetItem(0));
    ASSERT_TRUE(knob);
    EXPECT_EQ(Utf8(knob->GetPath()), "CedHost:Default|knob");
    ASSERT_EQ(knob->GetAncestorNames().size(), 2u);
    EXPECT_EQ(Utf8(knob->GetAncestorNames()[1]), "hostA");
    // The outer item only holds the list and stands for no sub-control, so choosing it must give
    // null and not some first child.
    EXPECT_FALSE(host->GoToChild(goToChild)) << "the menu's own item names no child";
}
} // namespace
} // namespace QV
