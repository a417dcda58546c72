/*
 * Runs the application editor inside a real application, with message boxes, file dialogs and
 * modal dialogs answered from scripts. A test builds a factory and an application around a "Main"
 * skin, opens the editor over them, edits through its boxes, buttons and menus, and then checks
 * the title, the working copy, the factory's descriptor and the files on disk. Answers have to be
 * queued before the call that raises the question, because that call returns only once it is
 * answered. Posted notifications take effect only when the queues are run. The open editor, the
 * control edit dialogs and the editor seam are shared by the whole process, so the fixture empties
 * them after each test.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"

#include "Device/ZEDidivuriv/ControlBase/JsonSkinStorage.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppSkinsPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Platform/Win32/CommonDialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;
namespace fs = std::filesystem;

// The Win32 message box results IDYES, IDNO, IDCANCEL and IDOK. A test queues them in the order in
// which the boxes will come up.
constexpr int AnswerYes = 6;
constexpr int AnswerNo = 7;
constexpr int AnswerCancel = 2;
constexpr int AnswerOk = 1;

// The recorded box texts are std::u16string while Utf8 is used with WideString. Going through both
// gives narrow text that compares with plain literals and prints readably when a check fails.
std::string Text(const std::u16string& text)
{
    return Utf8(WideString(text.c_str()));
}

std::string Title(LAppEditDlg& editor)
{
    return Utf8(editor.GetText());
}

// The application, asking the installed editor before it exits.
class AppEditorApplication : public EditorApplication
{
public:
    using EditorApplication::EditorApplication;

    // The user's settings, in a file at settingsPath; none while it is empty.
    IniFileHandle GetSettingsFile(LONG) override
    {
        // Opened at the first request that finds a path and then kept, with 0 standing for not
        // opened yet. A test may therefore set settingsPath after the application has been made,
        // but changing it once the file is open has no effect.
        if (settingsFile == 0 && !settingsPath.IsEmpty())
            GetIniFileManager()->OpenFile(settingsPath, GetSettingsVersion(), WideString(u"Test"), &settingsFile);
        return settingsFile;
    }
    // Reads the index back through the application's own settings file, so a test sees what a next
    // start would find. The result is -1 when nothing is stored, both as the default handed over
    // and as the starting value.
    LONG StoredSkinIndex()
    {
        LONG index = -1;
        GetIniFileManager()->GetInt(GetSettingsFile(1), WideString(u"CurrentSkinIndex"), -1, &index);
        return index;
    }

    WideString settingsPath;
    IniFileHandle settingsFile = 0;

protected:
    bool FindAppEditorAnswer(const LRootWindow& window, bool& mayClose) override
    {
        // Names LFrameworkApp's version outright and so passes by EditorApplication's. That lets
        // an exit request reach the installed editor, on which the exit tests depend.
        return LFrameworkApp::FindAppEditorAnswer(window, mayClose);
    }
};

// The application over a skin "Main" (its main control and a second top-level control) and the
// editor's skin, with the editor installed in the application.
class AppEditors : public EditorApplicationFixture
{
protected:
    // The editor is installed before there is an application. Each test makes its own afterwards,
    // since the tests differ in the skin-source root and in the editor skin they need.
    void SetUp() override
    {
        EditorApplicationFixture::SetUp();
        InstallAppEditor(true);
    }
    void TearDown() override
    {
        // Leaves nothing to ask about, then lets every editor window go.
        if (const AppEditDlgRCPtr editor = GetOpenAppEditDialog())
        {
            // Control edit dialogs take this notice as a finished save and make their present
            // state the new baseline, so closing them below raises no question. It is only posted,
            // which is why Deliver has to run before they are closed.
            LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(NID_APP_EDITS_EXPORTED));
            Deliver();
            EXPECT_TRUE(CloseAllControlEditDlgs());
            // The editor's own edits may still be unsaved after the notice. The No is queued only
            // when the question will really come.
            if (editor->HasUnsavedChanges())
                boxes.Answer(AnswerNo);
            EXPECT_TRUE(editor->RequestClose());
        }
        EXPECT_FALSE(GetOpenAppEditDialog());
        // The editor is taken out and the seam cleared while the base fixture still stands, so
        // that the next test doesn't start with a seam that leads to this test's editor.
        InstallAppEditor(false);
        SetAppEditorSeam(nullptr);
        EditorApplicationFixture::TearDown();
    }

    // sourceRoot: where saving writes; empty for a program without one.
    void MakeApplication(const WideString& sourceRoot = WideString(), RCPtr<LAppSkin> editor = nullptr)
    {
        // Without a source root the fixture's factory is used as it is. A factory made here is new
        // and knows no control classes, so the probe, framework and editor classes have to be
        // registered before a descriptor that names them is put to use.
        if (!sourceRoot.IsEmpty())
        {
            factory = LControlFactory::Create(u"Test", sourceRoot);
            factory->RegisterControlClass(ProbeClassName, &LControl::Create<LProbeControl>);
            RegisterFrameworkControls(*factory);
            RegisterEditorControls(*factory);
        }
        // The order of the two controls matters. The child names and the go-to-child menu follow
        // it, and tests expect "mainControl" at 0 and "sidePanel" at 1.
        const RCPtr<LControlDescriptor> main = BuildDescriptor(ControlSpec{.name = u"mainControl"});
        main->SetLayout(PlacedLayout(100, 100, 400, 300));
        const RCPtr<LControlDescriptor> side = BuildDescriptor(ControlSpec{.name = u"sidePanel"});
        side->SetLayout(PlacedLayout(0, 0, 50, 50));
        std::vector<RCPtr<LAppSkin>> skins{LAppSkin::Create(AppSkinName(u"Main", {}), nullptr, nullptr, {main, side})};
        // Goes behind "Main", which keeps index 0 and so is the skin in use. Without an editor
        // skin OpenAppEditDialog finds no layout and returns null, which one test wants.
        if (editor)
            skins.push_back(editor);
        // The descriptor and the current index have to be in the factory before the main window is
        // made, as that window shows the skin in use.
        factory->SetApplicationDescriptor(LApplicationDescriptor::Create(u"Test", skins));
        factory->SetCurrentSkinIndex(0);
        editorApp = RCPtr<EditorApplication>(
            new AppEditorApplication(factory, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})),
                                  WideString(u"Panel.exe"), ApplicationHost()));
        app = editorApp;
        ASSERT_EQ(app->CreateMainWindow(1), S_OK);
        // The editor opens centred on the active window, so the main window is made active here
        // instead of leaving that to the desktop's state.
        SetActiveWindow(app->GetRootWindow(0)->GetWindowHandle());
    }
    void MakeApplicationWithEditor(const WideString& sourceRoot = WideString())
    {
        MakeApplication(sourceRoot, editorSkin);
    }

    // Runs what has been posted so far. A check on the effect of a post has to come after this
    // call, and so does a check that nothing was posted, which would otherwise pass for the wrong
    // reason.
    static void Deliver() { LNotificationCenterManager::GetInstance()->ProcessQueues(false); }

    // A skin-source root that cannot be written: its parent is a file.
    WideString UnwritableRoot() const
    {
        // The stream is a temporary and closes at the end of the statement, so the file exists
        // before the path is handed out. A folder can't be created below a plain file, whatever
        // rights the tests run with, so the save fails reliably.
        std::ofstream(root / "blocked") << "a file, not a folder";
        return WideString((root / "blocked" / "source").u16string().c_str());
    }

    // The editor open over the application with the editor's skin, its name edited to "Edited".
    AppEditDlgRCPtr OpenEditedEditor(const WideString& sourceRoot = WideString())
    {
        MakeApplicationWithEditor(sourceRoot);
        const AppEditDlgRCPtr editor = OpenAppEditDialog();
        // A null editor is passed on for the caller to assert on, since googletest's fatal
        // assertions can't be used in a function that returns a value.
        if (editor)
            TypeName(*editor, u"Edited");
        return editor;
    }

    // The name typed into the editor's name box and committed.
    static RCPtr<LTextValidationParams> TypeName(LAppEditDlg& editor, const char16_t* name)
    {
        // Replacing the text only fills the box; Validate commits it and gives the editor its say.
        // The returned parameters show the outcome: after "Renamed", an empty text comes back with
        // "Renamed" proposed and accepted.
        const TextBoxRCPtr& box = editor.GetNameBox();
        EXPECT_TRUE(box);
        if (!box)
            return nullptr;
        box->ReplaceText(name, false);
        return box->Validate();
    }

    // The top control of the newest root window, where a modal dialog runs.
    template <class T> RCPtr<T> Newest()
    {
        // The newest window has the highest index, so with three windows it is index 2. At least
        // one root window must exist, as the unsigned count less one would wrap. A root control of
        // another class gives null.
        const RCPtr<LRootWindow> window(
            dynamic_cast<LRootWindow*>(app->GetRootWindow(app->GetRootWindowCount() - 1).Get()));
        return window ? RCPtr<T>(dynamic_cast<T*>(window->GetRootControl().Get())) : nullptr;
    }
    // The next modal loop runs a dialog of that class: `answer` fills it in, then OK.
    template <class T> void Answer(ScriptedModalIdle& modal, std::function<void(T&)> answer)
    {
        // The step runs later, inside the modal loop that a following click starts, so it captures
        // the answer by value. Closing with OK ends that loop and lets the click return.
        modal.Then(
            [this, answer]
            {
                const RCPtr<T> dialog = Newest<T>();
                ASSERT_TRUE(dialog);
                answer(*dialog);
                dialog->Close(LDialog::ResultOK);
            });
    }
    static void Click(const ControlRCPtr& button)
    {
        ASSERT_TRUE(button);
        // Handed straight to the button, without a mouse position or a queue. When this returns,
        // the button's work is done, including a modal dialog it opened, so checks can follow
        // directly.
        button->Distribute(LNotification::Create(NID_LEFT_CLICK, nullptr));
    }

    // A layout edit in a control edit dialog: its visible switch turned.
    static void EditInDialog(LControlEditDlg& dialog)
    {
        const RCPtr<LButton> button(
            dynamic_cast<LButton*>(FindChildControl(ControlRCPtr(&dialog), u"tabControl/pageHolder/layout/appearance/buttonIsVisible").Get()));
        ASSERT_TRUE(button);
        // Turned over instead of set to a fixed value, so the edit is a real change whatever the
        // control's visibility was. A second call on the same dialog would turn it back.
        button->SetChecked(!button->IsOn());
    }
};

TEST_F(AppEditors, OpeningTwiceBringsTheSameEditorWithoutANewCopy)
{
    MakeApplicationWithEditor();
    const ULONG windows = app->GetRootWindowCount();
    const AppEditDlgRCPtr first = OpenAppEditDialog();
    ASSERT_TRUE(first);
    EXPECT_EQ(app->GetRootWindowCount(), windows + 1);
    // Held so that the second opening can be compared by address. A fresh copy with equal content
    // would pass a comparison by value and still have dropped the edits made in the first.
    const RCPtr<LApplicationDescriptor> working = first->GetWorkingCopy();
    ASSERT_TRUE(working);
    EXPECT_NE(working.Get(), factory->GetApplicationDescriptor().Get()) << "the editor works on a copy";
    EXPECT_EQ(Title(*first), "Edit Application: Test");

    const AppEditDlgRCPtr second = OpenAppEditDialog();
    EXPECT_EQ(second.Get(), first.Get());
    EXPECT_EQ(second->GetWorkingCopy().Get(), working.Get());
    EXPECT_EQ(app->GetRootWindowCount(), windows + 1);
    EXPECT_EQ(GetOpenAppEditDialog().Get(), first.Get());
}

TEST_F(AppEditors, TheRequestNotificationOpensTheEditor)
{
    MakeApplicationWithEditor();
    // Handed to the application directly, not posted, so the editor is expected to be open when
    // the call returns and no queue has to be run.
    app->ReceiveNotification(nullptr, LNotification::Create(NID_OPEN_APP_EDITOR_REQ));
    EXPECT_TRUE(GetOpenAppEditDialog());
}

TEST_F(AppEditors, WithoutItsLayoutOrWithAnotherClassNothingOpens)
{
    // The shipped descriptor has no editor skin: the request opens nothing and raises nothing.
    MakeApplication();
    const ULONG windows = app->GetRootWindowCount();
    EXPECT_NO_THROW(app->ReceiveNotification(nullptr, LNotification::Create(NID_OPEN_APP_EDITOR_REQ)));
    EXPECT_FALSE(OpenAppEditDialog());
    EXPECT_EQ(app->GetRootWindowCount(), windows);

    // A skin that makes the dialog of another class: its window goes again.
    const RCPtr<LControlDescriptor> panel =
        BuildDescriptor(ControlSpec{.name = u"dialogAppSkinEditor", .className = u"Framework.Panel"});
    panel->SetLayout(PlacedLayout(0, 0, 50, 50));
    // The skin has the editor skin's name and its control the dialog's name, so the lookup
    // succeeds and only the class is wrong. This reaches the second way of opening nothing, past
    // the missing layout tested above.
    factory->GetApplicationDescriptor()->GetSkins().Add(
        LAppSkin::Create(AppSkinName(EditorAppSkinName, {}), nullptr, nullptr, {panel}));
    EXPECT_FALSE(OpenAppEditDialog());
    // One idle pass lets pending window work finish before the open-editor slot is looked at.
    app->OnIdle(false);
    EXPECT_FALSE(GetOpenAppEditDialog());
}

TEST_F(AppEditors, TheTitleMarksEditsAndAnEmptyNameIsRefused)
{
    MakeApplicationWithEditor();
    const AppEditDlgRCPtr editor = OpenAppEditDialog();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(TypeName(*editor, u"Renamed"));
    EXPECT_EQ(Title(*editor), "Edit Application: Renamed(*)");
    // Read from the factory's descriptor and not from the working copy, because an edit has to
    // reach the running application at once, without a save.
    EXPECT_EQ(Utf8(factory->GetApplicationDescriptor()->GetName()), "Renamed") << "the factory has the edit";

    // An empty name is refused by substitution: the editor proposes the last name and leaves the
    // validation accepted. The box, the working copy and the title therefore all keep "Renamed".
    const RCPtr<LTextValidationParams> empty = TypeName(*editor, u"");
    ASSERT_TRUE(empty);
    EXPECT_EQ(Utf8(empty->mProposedText), "Renamed");
    EXPECT_EQ(Utf8(editor->GetNameBox()->GetText()), "Renamed") << "the box shows the last name again";
    EXPECT_TRUE(empty->mAccepted);
    EXPECT_EQ(Utf8(editor->GetWorkingCopy()->GetName()), "Renamed");
    EXPECT_EQ(Title(*editor), "Edit Application: Renamed(*)");
}

TEST_F(AppEditors, TheGoToChildMenuListsTheShownSkinsControls)
{
    MakeApplicationWithEditor();
    const AppEditDlgRCPtr editor = OpenAppEditDialog();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->IsShownSkinCurrent());
    // Two names, both from "Main". The descriptor also holds the editor's skin, but only the shown
    // skin's top-level controls are listed.
    ASSERT_EQ(editor->GetChildNames().size(), 2u);
    EXPECT_EQ(Utf8(editor->GetChildNames()[0]), "mainControl");
    ASSERT_TRUE(editor->GetMainMenu());
    // The children hang below the second item of the bar's second menu, both counted from 0. The
    // items asserted here are made by the editor from the shown skin.
    const RCPtr<LMenuDescriptor> menu = editor->GetMainMenu()->GetMenu(1);
    ASSERT_TRUE(menu);
    ASSERT_GE(menu->GetItemCount(), 2u);
    const RCPtr<LMenuItemDescriptor> children = menu->GetItem(1);
    ASSERT_EQ(children->GetItemCount(), 2u);
    EXPECT_EQ(Utf8(children->GetItem(1)->label), "sidePanel");
    EXPECT_EQ(Utf8(children->GetItem(1)->notification), "NID_MENU_GOTO_CHILD");
    bool enabled = false;
    EXPECT_EQ(editor->QueryMenuItemEnabled(menu, 0, u"NID_MENU_GOTO_CHILD", enabled), S_OK);
    EXPECT_TRUE(enabled);

    // The item opens the control edit dialog of the running control of that name.
    const RCPtr<LRootWindow> window(dynamic_cast<LRootWindow*>(editor->GetRootWindowRef().Get()));
    ASSERT_TRUE(window);
    // Sent to the hosting window because the dialog registers its menu commands there. The first
    // child, "mainControl", is chosen, and as its skin is in use the dialog opened must edit the
    // running control, which is the root control of the application's first window.
    window->Distribute(LNotification::Create(
        NID_MENU_GOTO_CHILD, RCPtr<LRefCountedObject>(LMenuActivationParam::Create(children, 0, 2).Get())));
    ASSERT_EQ(GetOpenControlEditDlgs().size(), 1u);
    EXPECT_EQ(GetOpenControlEditDlgs()[0]->GetRunningControl().Get(), dynamic_cast<LRootWindow*>(app->GetRootWindow(0).Get())->GetRootControl().Get());
}

TEST_F(AppEditors, TheSkinsListShowsItsRows)
{
    MakeApplicationWithEditor();
    const AppEditDlgRCPtr editor = OpenAppEditDialog();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->GetSkinsPanel());
    const MultiColumnListBoxRCPtr& list = editor->GetSkinsPanel()->GetList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetRowCount(), 2u);
    const ListBoxRCPtr column = list->GetColumn(0);
    ASSERT_TRUE(column);
    // The row count speaks only for the list's data. Asking the column's item controls for their
    // text and visibility checks that the rows are really shown.
    ASSERT_GE(column->GetPoolSize(), 2u);
    const RCPtr<LListBoxItem> first = column->GetItemControl(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(Utf8(first->GetText()), "Main");
    EXPECT_TRUE(first->IsShown(true));
}

TEST_F(AppEditors, AMenuBarWithoutItsSecondMenuBuildsNoGoToChildMenu)
{
    // The editor's layout with a menu bar that holds no menus at all.
    const RCPtr<LControlDescriptor> dialog = FindTopLevel(*editorSkin, u"dialogAppSkinEditor");
    ASSERT_TRUE(dialog);
    const RCPtr<LControlDescriptor> bare =
        BuildDescriptor(ControlSpec{.name = u"mainMenu", .className = u"Framework.MainMenu"});
    const RCPtr<LAppSkin> skin = LAppSkin::Create(AppSkinName(EditorAppSkinName, {}), nullptr, nullptr,
                                                  {BrokenCopy(dialog, u"mainMenu", bare)});
    MakeApplication(WideString(), skin);
    AppEditDlgRCPtr editor;
    ASSERT_NO_THROW(editor = OpenAppEditDialog());
    ASSERT_TRUE(editor);
    // The names come from the shown skin and not from the menu bar, so both are there although the
    // bar has no second menu to list them in.
    EXPECT_EQ(editor->GetChildNames().size(), 2u);
    ASSERT_TRUE(editor->GetMainMenu());
    EXPECT_FALSE(editor->GetMainMenu()->GetMenu(1));
}

TEST_F(AppEditors, ClosingAsksAboutUnsavedChanges)
{
    struct Case
    {
        const char* what;
        // The application's new name; null for no edit.
        const char16_t* edit;
        int answer; // 0: no question
        bool closed;
        bool failureShown;
    };
    const Case cases[] = {
        {"nothing edited closes without a question", nullptr, 0, true, false},
        {"No closes unwritten", u"First", AnswerNo, true, false},
        {"Cancel keeps it open", u"Second", AnswerCancel, false, false},
        // A skin-source folder that cannot be written takes nothing, and the edits must not be lost.
        {"Yes whose save fails keeps it open", u"Third", AnswerYes, false, true},
    };
    // One application serves all cases. Each opening takes a fresh copy of the factory's
    // descriptor, so a case starts without unsaved changes, whatever name the case before left
    // behind.
    MakeApplicationWithEditor(UnwritableRoot());
    for (const Case& c : cases)
    {
        const AppEditDlgRCPtr editor = OpenAppEditDialog();
        ASSERT_TRUE(editor) << c.what;
        if (c.edit != nullptr)
            TypeName(*editor, c.edit);
        if (c.answer != 0)
            boxes.Answer(c.answer);
        // A save that fails brings up a second box after the question, which tells the user and
        // needs its own answer. The Yes case therefore counts 1 + 1 = 2 boxes, the No and Cancel
        // cases 1, and the unedited case 0.
        if (c.failureShown)
            boxes.Answer(AnswerOk);
        EXPECT_EQ(editor->RequestClose(), c.closed) << c.what;
        EXPECT_EQ(GetOpenAppEditDialog().Get() == editor.Get(), !c.closed) << c.what;
        const auto& shown = boxes.Shown();
        ASSERT_EQ(shown.size(), (c.answer != 0 ? 1u : 0u) + (c.failureShown ? 1u : 0u)) << c.what;
        if (c.answer != 0)
        {
            EXPECT_EQ(Text(shown[0].text), "The Appplication Descriptor has unsaved changes. Would you like to save ?");
            EXPECT_EQ(Text(shown[0].caption), "Save Changes");
        }
        boxes.Verify();
        if (!c.closed)
        {
            // An editor left open would be brought forward again by the next case's
            // OpenAppEditDialog, with its old baseline and edits. Answering No lets it go.
            boxes.Answer(AnswerNo);
            EXPECT_TRUE(editor->RequestClose()) << c.what;
            boxes.Verify();
        }
    }
}

TEST_F(AppEditors, AControlEditDialogThatRefusesKeepsTheEditorOpenUnasked)
{
    const AppEditDlgRCPtr editor = OpenEditedEditor();
    ASSERT_TRUE(editor);
    const ControlEditDlgRCPtr first = editor->OpenChildControlEditDlg(u"mainControl", false);
    const ControlEditDlgRCPtr second = editor->OpenChildControlEditDlg(u"sidePanel", false);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    ASSERT_NE(first.Get(), second.Get());
    // Only the dialog opened first gets an edit. It is the last to be asked to close, so its
    // refusal comes after the other dialog has already gone.
    EditInDialog(*first);
    // The later dialog closes quietly; the last one asks about the edits, and is told Cancel.
    boxes.Answer(AnswerCancel);
    EXPECT_FALSE(editor->RequestClose());
    // The editor has an unsaved name of its own and would ask as well if it got that far, making
    // two boxes. A dialog's refusal has to end the closing before that question.
    ASSERT_EQ(boxes.Shown().size(), 1u) << "only the control edit dialog asked";
    EXPECT_NE(Text(boxes.Shown()[0].text).find("There are have been edits"), std::string::npos);
    boxes.Verify();
    EXPECT_EQ(GetOpenAppEditDialog().Get(), editor.Get());
    // The dialog of "sidePanel" had closed before the refusal and isn't brought back; only the one
    // that refused remains.
    EXPECT_EQ(GetOpenControlEditDlgs().size(), 1u);
}

TEST_F(AppEditors, AFailedSaveIsToldAndKeepsEveryEditMarked)
{
    const AppEditDlgRCPtr editor = OpenEditedEditor(UnwritableRoot());
    ASSERT_TRUE(editor);
    const ControlEditDlgRCPtr dialog = editor->OpenChildControlEditDlg(u"sidePanel", false);
    ASSERT_TRUE(dialog);
    EditInDialog(*dialog);
    // Makes sure there is an edit to lose; without it the check after the failed saves would say
    // nothing.
    ASSERT_TRUE(dialog->HasUnsavedEdits());

    boxes.Answer(AnswerOk);
    EXPECT_TRUE(FAILED(editor->WriteSkinFiles()));
    ASSERT_EQ(boxes.Shown().size(), 1u) << "the user hears of it";
    boxes.Verify();
    boxes.Answer(AnswerOk);
    // The way a control edit dialog saves, which reaches the open editor through the seam. It runs
    // into the same failure, so a second box has to be answered.
    EXPECT_TRUE(FAILED(SaveSkinEdits())) << "the control edit dialogs hear of it too";
    boxes.Verify();
    // An export notice is posted, so one sent by mistake would reach the dialog only here.
    // Checking without running the queues would miss it.
    Deliver();
    EXPECT_TRUE(dialog->HasUnsavedEdits()) << "no export was announced";
    EXPECT_EQ(Title(*editor), "Edit Application: Edited(*)");
    EXPECT_TRUE(editor->HasUnsavedChanges());
}

TEST_F(AppEditors, ExitWaitsForTheEditor)
{
    const AppEditDlgRCPtr editor = OpenEditedEditor();
    ASSERT_TRUE(editor);
    // Cancel ends the matter before any save starts, so this test needs neither a source root nor
    // a folder to choose.
    boxes.Answer(AnswerCancel);
    app->ReceiveNotification(nullptr, LNotification::Create(NID_APP_EXIT_REQ));
    boxes.Verify();
    EXPECT_FALSE(app->IsExitRequested());
    EXPECT_EQ(GetOpenAppEditDialog().Get(), editor.Get());
}

TEST_F(AppEditors, TheSheetCommandsRunOnlyForTheirOwnChosenItem)
{
    const AppEditDlgRCPtr editor = OpenEditedEditor();
    ASSERT_TRUE(editor && editor->GetMainMenu());
    // The menu of the bar whose item exports, and that item's index.
    RCPtr<LMenuDescriptor> menu;
    LONG exportItem = -1;
    // The outer loop stops as soon as an item is found, which leaves the menu variable on the menu
    // that holds it. The cases below need that menu as well as the index.
    for (LONG m = 0; m < editor->GetMainMenu()->GetMenuCount() && exportItem < 0; ++m)
        if ((menu = editor->GetMainMenu()->GetMenu(m)))
            for (ULONG i = 0; i < menu->GetItemCount(); ++i)
                if (menu->GetItem(i)->notification == WideString(NID_MENU_GOTO_STRING_TABLE_EDITOR))
                    exportItem = static_cast<LONG>(i);
    ASSERT_GE(exportItem, 0) << "the editor's menu bar exports";
    ASSERT_GT(menu->GetItemCount(), 1u);
    // Any item but the exporting one will do, so item 1 stands in when the export is item 0. The
    // assertion above guarantees that a second item exists.
    const LONG otherItem = exportItem == 0 ? 1 : 0;
    const struct
    {
        const char* what;
        LONG index; // -2: no parameter
        size_t dialogs;
    } cases[] = {
        {"no chosen item", -2, 0},
        {"an index outside the menu", static_cast<LONG>(menu->GetItemCount()), 0},
        {"an item that sends another command", otherItem, 0},
        {"its own item", exportItem, 1},
    };
    win32::ClearFileDialogs();
    for (const auto& c : cases)
    {
        // A Cancel is scripted even for the cases that expect no dialog. One opened by mistake
        // then returns at once and is counted, instead of waiting for a user.
        win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Cancel, {}, {}});
        RCPtr<LRefCountedObject> parameter;
        // For -2 the parameter stays null, and the cast below then gives null and changes nothing.
        // Otherwise it is created with index 0 and overwritten afterwards, so that an index one
        // past the last item reaches the handler whatever Create would make of it.
        if (c.index != -2)
            parameter = RCPtr<LRefCountedObject>(
                LMenuActivationParam::Create(ConstRCPtr<LRefCountedObject>(menu.Get()), 0,
                                             static_cast<LONG>(menu->GetItemCount()))
                    .Get());
        if (auto* chosen = dynamic_cast<LMenuActivationParam*>(parameter.Get()))
            chosen->mIndex = c.index;
        // Posted to the editor's window, as the bar's popup sends it.
        auto* window = dynamic_cast<LRootWindow*>(editor->GetRootWindowRef().Get());
        ASSERT_NE(window, nullptr);
        ASSERT_GE(window->Post(LNotification::Create(NID_MENU_GOTO_STRING_TABLE_EDITOR, parameter)), 0);
        // Post only queues the command at the editor's window. It is handled here, so the dialogs
        // can be counted directly afterwards.
        window->ProcessPending(false);
        EXPECT_EQ(win32::FileDialogRequests().size(), c.dialogs) << c.what;
        // Drops the unused answer together with the recorded requests, so that each case counts
        // from zero.
        win32::ClearFileDialogs();
    }
}

// The editor opens centred on the window that was active, and its dialogs centred on it; their
// content keeps its size, and so do their windows, offered neither a sizing frame nor maximize.
TEST_F(AppEditors, TheEditorsWindowsOpenCentredOnTheActiveWindowAtAFixedSize)
{
    MakeApplicationWithEditor();
    // Gives the middle of the client area in screen coordinates, so windows can be compared
    // whatever their frames. Halving drops half a pixel of an odd size, 401 giving 200, which is
    // why the checks below allow a difference of 1.
    const auto centre = [](HWND window) {
        RECT client{};
        GetClientRect(window, &client);
        POINT middle{client.right / 2, client.bottom / 2};
        ClientToScreen(window, &middle);
        return middle;
    };
    const auto handleOf = [](LControl& top) {
        return dynamic_cast<LRootWindow*>(top.GetRootWindowRef().Get())->GetWindowHandle();
    };
    const HWND main = app->GetRootWindow(0)->GetWindowHandle();
    // Where a window centred on it fits the screen.
    MoveWindow(main, 300, 260, 400, 300, TRUE);
    const POINT mainCentre = centre(main);
    const AppEditDlgRCPtr editor = OpenAppEditDialog();
    ASSERT_TRUE(editor);
    const HWND editorWindow = handleOf(*editor);
    const POINT editorCentre = centre(editorWindow);
    EXPECT_NEAR(editorCentre.x, mainCentre.x, 1);
    EXPECT_NEAR(editorCentre.y, mainCentre.y, 1);

    // The dialog is centred on whichever window is active when it opens. The editor is activated
    // explicitly so that the test doesn't rest on its opening having done so.
    SetActiveWindow(editorWindow);
    const ControlEditDlgRCPtr dialog = editor->OpenChildControlEditDlg(u"sidePanel", false);
    ASSERT_TRUE(dialog);
    const POINT dialogCentre = centre(handleOf(*dialog));
    EXPECT_NEAR(dialogCentre.x, editorCentre.x, 1);
    EXPECT_NEAR(dialogCentre.y, editorCentre.y, 1);
    // The style bits WS_THICKFRAME and WS_MAXIMIZEBOX. The masked style is 0 only when both are
    // absent.
    constexpr LONG_PTR SizingFrameOrMaximize = 0x00040000 | 0x00010000;
    EXPECT_EQ(GetWindowLongPtrW(editorWindow, GWL_STYLE) & SizingFrameOrMaximize, 0);
    EXPECT_EQ(GetWindowLongPtrW(handleOf(*dialog), GWL_STYLE) & SizingFrameOrMaximize, 0);
}

// Yes to a save question whose save finds no folder: the user is told, and what asked stays open
// with its edits, as after Cancel. One application per test: the cases are the parameter.
enum class SaveAsker
{
    Editor,
    ControlDialog,
    ProgramExit
};

class AppEditorsSavingNowhere : public AppEditors, public testing::WithParamInterface<SaveAsker>
{
};

TEST_P(AppEditorsSavingNowhere, YesWithNoFolderChosenIsToldAndKeepsEverythingOpen)
{
    MakeApplicationWithEditor();
    auto& application = static_cast<AppEditorApplication&>(*editorApp);
    // The factory has no root and this new settings file remembers no folder, so the save has
    // nothing left but to ask for one. It is set before the editor first needs the settings.
    application.settingsPath = WideString((root / "user.ini").u16string().c_str());
    const AppEditDlgRCPtr editor = OpenAppEditDialog();
    ASSERT_TRUE(editor);
    TypeName(*editor, u"Kept");
    ControlEditDlgRCPtr dialog;
    if (GetParam() == SaveAsker::ControlDialog)
    {
        dialog = editor->OpenChildControlEditDlg(u"sidePanel", false);
        ASSERT_TRUE(dialog);
        EditInDialog(*dialog);
    }
    win32::ClearFileDialogs();
    // One save uses up three answers: Yes to the save question, Cancel in the file dialog, and OK
    // to the box that says nothing was written.
    win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Cancel, {}, {}});
    boxes.Answer(AnswerYes);
    boxes.Answer(AnswerOk);
    // Three ways into the same save: closing the editor, closing the control edit dialogs and
    // leaving the program. In each of them the failed save has to count as a refusal to close.
    if (GetParam() == SaveAsker::Editor)
        EXPECT_FALSE(editor->RequestClose());
    else if (GetParam() == SaveAsker::ControlDialog)
        EXPECT_FALSE(CloseAllControlEditDlgs());
    else
    {
        app->ReceiveNotification(nullptr, LNotification::Create(NID_APP_EXIT_REQ));
        EXPECT_FALSE(app->IsExitRequested());
    }
    // The save question comes first and the message second. In the control dialog's case the
    // editor also has an edit but doesn't ask about it, or there would be more boxes.
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(Text(boxes.Shown()[1].text),
              "The skin files were not written: no folder was chosen to write them in. The edits are kept.");
    boxes.Verify();
    EXPECT_EQ(GetOpenAppEditDialog().Get(), editor.Get());
    EXPECT_TRUE(editor->HasUnsavedChanges());
    EXPECT_EQ(Title(*editor), "Edit Application: Kept(*)");
    // Set only in the control dialog's case, where the dialog too must still be open and hold its
    // edit.
    if (dialog)
    {
        EXPECT_TRUE(AreControlEditDlgsOpen());
        EXPECT_TRUE(dialog->HasUnsavedEdits());
    }
    win32::ClearFileDialogs();
}

INSTANTIATE_TEST_SUITE_P(AppEditors, AppEditorsSavingNowhere,
                         testing::Values(SaveAsker::Editor, SaveAsker::ControlDialog, SaveAsker::ProgramExit));

TEST_F(AppEditors, ASaveWithoutASkinSourceRootAsksForAFolderOnceAndWritesThere)
{
    MakeApplicationWithEditor();
    auto& application = static_cast<AppEditorApplication&>(*editorApp);
    application.settingsPath = WideString((root / "user.ini").u16string().c_str());
    ASSERT_TRUE(factory->GetSkinSourceRoot().IsEmpty()) << "a fresh set-up has no root";
    const fs::path chosen = root / "skins";
    fs::create_directories(chosen);
    const AppEditDlgRCPtr editor = OpenAppEditDialog();
    ASSERT_TRUE(editor);
    TypeName(*editor, u"Saved");

    win32::ClearFileDialogs();
    win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Cancel, {}, {}});
    boxes.Answer(AnswerOk);
    EXPECT_TRUE(FAILED(editor->WriteSkinFiles())) << "no folder chosen: nothing written";
    ASSERT_EQ(boxes.Shown().size(), 1u) << "and the user is told why";
    EXPECT_EQ(Text(boxes.Shown()[0].text),
              "The skin files were not written: no folder was chosen to write them in. The edits are kept.");
    boxes.Verify();
    EXPECT_TRUE(editor->HasUnsavedChanges());

    // The user picks a file name in the folder, but it is the folder that becomes the root. The
    // descriptor lands in "AppSkins" and the generated sources in "GeneratedCode" below it.
    win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, chosen.u16string(), {u"Application.dsc"}});
    ASSERT_EQ(editor->WriteSkinFiles(), S_OK);
    EXPECT_FALSE(editor->HasUnsavedChanges());
    EXPECT_TRUE(fs::exists(chosen / "AppSkins" / "Application.dsc"));
    EXPECT_TRUE(fs::exists(chosen / "GeneratedCode" / "StringTables.h"));
    // The cancelled request and the answered one. The count has to stay at 2 through the next
    // save, which shows that the remembered folder was used.
    EXPECT_EQ(win32::FileDialogRequests().size(), 2u);

    TypeName(*editor, u"Saved again");
    ASSERT_EQ(editor->WriteSkinFiles(), S_OK) << "the folder chosen is remembered";
    EXPECT_EQ(win32::FileDialogRequests().size(), 2u) << "and not asked for again";
    // Read back with a storage object of its own, so the name checked comes from the file and not
    // from the editor's memory.
    JsonSkinStorageBackend storage{WideString(chosen.u16string().c_str())};
    storage.SetFolder(WideString(chosen.u16string().c_str()));
    RCPtr<LApplicationDescriptor> read;
    ASSERT_EQ(storage.Load(read, u"Application.dsc"), S_OK);
    EXPECT_EQ(Utf8(read->GetName()), "Saved again");
    win32::ClearFileDialogs();
}

TEST_F(AppEditors, YesInAControlDialogWithNoEditorOpenOpensOneThatWrites)
{
    const fs::path source = root / "source";
    fs::create_directories(source);
    MakeApplicationWithEditor(WideString(source.u16string().c_str()));
    ASSERT_FALSE(GetOpenAppEditDialog());
    const RCPtr<LAppSkin> main = factory->GetApplicationDescriptor()->GetSkins().GetData()[0];
    // Opened directly on the skin's descriptor, without going through an editor, so that none is
    // there when the dialog comes to save.
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(FindTopLevel(*main, u"sidePanel"), {u"Main"});
    ASSERT_TRUE(dialog);
    EditInDialog(*dialog);
    ASSERT_TRUE(dialog->HasUnsavedEdits());

    // Writing is the editor's work, so Yes first has to open one, which is why the application
    // carries the editor's skin. That editor stays open afterwards and is closed by TearDown.
    boxes.Answer(AnswerYes);
    EXPECT_TRUE(CloseAllControlEditDlgs());
    boxes.Verify();
    EXPECT_FALSE(AreControlEditDlgsOpen());
    EXPECT_TRUE(GetOpenAppEditDialog()) << "an editor was opened to write";
    EXPECT_TRUE(fs::exists(source / "AppSkins" / "Application.dsc")) << "and it wrote the skin files";
}

TEST_F(AppEditors, TheStoredSkinIndexFollowsTheSavedSkinList)
{
    const fs::path source = root / "source";
    fs::create_directories(source);
    MakeApplicationWithEditor(WideString(source.u16string().c_str()));
    auto& application = static_cast<AppEditorApplication&>(*editorApp);
    application.settingsPath = WideString((root / "user.ini").u16string().c_str());
    // Skins "Main", "Second", "Third" and the editor's; the third in use and stored.
    const RCPtr<LApplicationDescriptor> model = factory->GetApplicationDescriptor();
    // Inserts before the last skin, which is the editor's. With two skins the first copy goes to
    // index 1, and with three the second goes to index 2, leaving the editor's skin at 3.
    for (int copies = 0; copies < 2; ++copies)
        model->GetSkins().Insert(model->GetSkins().GetCount() - 1, CopyAppSkin(*model->GetSkins().GetData()[0]));
    // Both copies still have the name "Main". The saved list is compared by name and order, so
    // each skin needs a name of its own.
    model->GetSkins().GetData()[1]->SetName(AppSkinName(u"Second", {}));
    model->GetSkins().GetData()[2]->SetName(AppSkinName(u"Third", {}));
    ASSERT_EQ(app->SetSkin(2), S_OK);
    ASSERT_EQ(application.StoredSkinIndex(), 2);
    const AppEditDlgRCPtr editor = OpenAppEditDialog();
    ASSERT_TRUE(editor);
    const AppSkinsPanelRCPtr panel = editor->GetSkinsPanel();
    ASSERT_TRUE(panel);
    const auto click = [&](const char16_t* button)
    { panel->GetChild(button)->Distribute(LNotification::Create(NID_LEFT_CLICK, nullptr)); };

    panel->GetList()->SetSelectedIndex(0, -1, true);
    // Removing a skin asks first. The list becomes "Second", "Third" and the editor's skin, so the
    // skin in use moves from 2 to 1. The stored index stays 2, because the list last saved still
    // has "Third" there.
    boxes.Answer(AnswerYes);
    click(u"buttonRemoveSkin");
    boxes.Verify();
    EXPECT_EQ(factory->GetCurrentSkinIndex(), 1) << "the skin in use moved up";
    EXPECT_EQ(application.StoredSkinIndex(), 2) << "a start without a save reads the saved list";
    panel->GetList()->SetSelectedIndex(0, -1, true);
    // Loads "Second", now at index 0. The list differs from the saved one, so only the factory's
    // index changes and the stored one still waits for a save.
    click(u"buttonLoadSelectedSkin");
    EXPECT_EQ(factory->GetCurrentSkinIndex(), 0);
    EXPECT_EQ(application.StoredSkinIndex(), 2);

    ASSERT_EQ(editor->WriteSkinFiles(), S_OK);
    EXPECT_EQ(application.StoredSkinIndex(), 0) << "saved: the index names the skin of the written list";
    // "Third" is at index 1 in the list just written. Shown list and saved list now agree, so
    // loading it stores the index without another save.
    panel->GetList()->SetSelectedIndex(1, -1, true);
    click(u"buttonLoadSelectedSkin");
    EXPECT_EQ(application.StoredSkinIndex(), 1) << "a saved list is stored at once";
}

// A skin added, renamed and loaded through the skins panel's buttons: after each the editor shows
// the skin the list selects, and once it is loaded the editor knows that skin is the one in use.
TEST_F(AppEditors, TheEditorShowsTheSkinTheListSelectsAfterEachChangeOfTheList)
{
    MakeApplicationWithEditor();
    const AppEditDlgRCPtr editor = OpenAppEditDialog();
    ASSERT_TRUE(editor && editor->GetSkinsPanel() && editor->GetChildrenPanel());
    const AppSkinsPanelRCPtr panel = editor->GetSkinsPanel();
    // Compared by address with the working copy's skin below. An equal copy in the panel would
    // look right, but edits made to it would not reach the working copy.
    const auto shown = [&] { return editor->GetChildrenPanel()->GetAppSkin().Get(); };
    const auto typed = [this](ScriptedModalIdle& modal, const char16_t* name)
    {
        Answer<LAddEditAppSkinDlg>(modal, [name](LAddEditAppSkinDlg& dialog)
                                   { dialog.GetChild(u"textBoxSkinName")->SetText(WideString(name)); });
    };
    ScriptedModalIdle modal;

    ASSERT_EQ(Utf8(panel->GetSelectedSkinName().name), "Main");
    // Queued before the click, since the click returns only after the dialog it opens has been
    // filled in and closed.
    typed(modal, u"Second");
    Click(panel->GetChild(u"buttonAddSkin"));
    const RCPtr<LAppSkin> added = editor->GetWorkingCopy()->FindAppSkin(AppSkinName(u"Second", {}));
    ASSERT_TRUE(added);
    EXPECT_EQ(Utf8(panel->GetSelectedSkinName().name), "Second");
    EXPECT_EQ(shown(), added.Get()) << "the editor shows the skin added";

    typed(modal, u"Third");
    Click(panel->GetChild(u"buttonEditSkin"));
    EXPECT_EQ(Utf8(panel->GetSelectedSkinName().name), "Third");
    // The skin found under its old name is asked for the new one: renaming changes the skin in
    // place and doesn't put another in the list.
    EXPECT_EQ(Utf8(added->GetName().name), "Third");
    EXPECT_EQ(shown(), added.Get()) << "the editor shows the skin renamed";
    // Both scripted answers were used, so the add and the edit button each really opened a dialog.
    EXPECT_EQ(modal.Ran(), 2);
    // "Main" is still in use, as adding and renaming a skin doesn't load it. Only the load button
    // below makes the shown skin the current one.
    EXPECT_FALSE(editor->IsShownSkinCurrent());
    Click(panel->GetChild(u"buttonLoadSelectedSkin"));
    ASSERT_EQ(factory->GetCurrentSkinIndex(), panel->GetSelectedSkinIndex());
    EXPECT_TRUE(editor->IsShownSkinCurrent()) << "the skin loaded is in use: its edits re-skin the windows, "
                                                 "its controls' dialogs edit them running";
}

// A control added to the shown skin, then its main control's class renamed in that control's
// dialog: the editor's Go To menu lists the control added, and its list shows the new class.
TEST_F(AppEditors, TheListAndMenuOfControlsShowTheControlsAsTheyAreNow)
{
    const fs::path source = root / "source";
    fs::create_directories(source);
    MakeApplicationWithEditor(WideString(source.u16string().c_str()));
    const AppEditDlgRCPtr editor = OpenAppEditDialog();
    ASSERT_TRUE(editor && editor->GetChildrenPanel());
    const MultiColumnListBoxRCPtr list = editor->GetChildrenPanel()->GetList();
    ASSERT_TRUE(list);
    ScriptedModalIdle modal;

    Answer<LAddEditControlDlg>(modal,
                               [](LAddEditControlDlg& dialog)
                               {
                                   auto* classBox = dynamic_cast<LComboBox*>(
                                       dialog.GetChild(u"comboTextBoxControlClassName").Get());
                                   ASSERT_NE(classBox, nullptr);
                                   // The typed class name counts only once the combo box's text
                                   // box has validated it, so it is committed before the dialog is
                                   // closed with OK.
                                   classBox->GetTextBox()->ReplaceText(u"Framework.Button", false);
                                   classBox->GetTextBox()->Validate();
                                   dialog.GetChild(u"textBoxControlName")->SetText(u"note");
                               });
    Click(editor->GetChildrenPanel()->GetChild(u"buttonAddChild"));
    std::vector<std::string> names;
    for (const WideString& name : editor->GetChildNames())
        names.push_back(Utf8(name));
    EXPECT_EQ(names, (std::vector<std::string>{"mainControl", "sidePanel", "note"}));
    const RCPtr<LMenuItemDescriptor> goTo = editor->GetMainMenu()->GetMenu(1)->GetItem(1);
    ASSERT_EQ(goTo->GetItemCount(), 3u);
    EXPECT_EQ(Utf8(goTo->GetItem(2)->label), "note");
    // The column comes first and the row second: column 0 holds the class and column 1 the
    // control's name.
    EXPECT_EQ(Utf8(list->GetItemText(1, list->GetSelectedIndex())), "note") << "the control added is chosen";

    ASSERT_TRUE(GoToMainControl(*editor));
    ASSERT_EQ(GetOpenControlEditDlgs().size(), 1u);
    const ControlEditDlgRCPtr dialog = GetOpenControlEditDlgs()[0];
    // The class is renamed in the same dialog that renames a skin, which is why the box filled
    // here is called after a skin.
    Answer<LRenameSkinDlg>(modal, [](LRenameSkinDlg& rename)
                           { rename.GetPart<LTextBox>(u"textBoxNewSkinName")->SetText(u"Test.Renamed"); });
    Click(FindChildControl(ControlRCPtr(dialog.Get()), u"tabControl/pageHolder/class/renameClassButton"));
    // Runs the queued notifications before the list is read, so that the rename made in the dialog
    // has reached the editor.
    Deliver();
    EXPECT_EQ(modal.Ran(), 2);
    // Looks the row up by the control's name and not by a position, so the check doesn't depend on
    // where the refreshed list puts it.
    const LONG row = list->FindItemByText(WideString(u"mainControl"), 1, true);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Utf8(list->GetItemText(0, row)), "Test.Renamed") << "the class column shows the new name";
    EXPECT_EQ(Utf8(list->GetItemText(1, list->GetSelectedIndex())), "note") << "the choice stays";
}

class AppEditorSaving : public AppEditors
{
protected:
    // The folder handed to the factory as its skin-source root. The output paths in the test below
    // are relative to it.
    fs::path Source() const { return root / "source"; }
    bool Exists(const char* relative) const { return fs::exists(Source() / relative); }
};

TEST_F(AppEditorSaving, WritesTheDescriptorAndTheSourcesAndCleansTheDialogs)
{
    // The tree is laid out before the factory is made over it, with a header and a source template
    // in place for the skeletons that the save is to write.
    fs::create_directories(Source() / "AppSkins");
    fs::create_directories(Source() / "GeneratedCode");
    fs::create_directories(Source() / "SharedComponents" / "SkeletonTemplates");
    std::ofstream(Source() / "SharedComponents" / "SkeletonTemplates" / "HeaderTemplate.h") << "// header\n";
    std::ofstream(Source() / "SharedComponents" / "SkeletonTemplates" / "SourceTemplate.cpp") << "// source\n";
    MakeApplicationWithEditor(WideString(Source().u16string().c_str()));
    const AppEditDlgRCPtr editor = OpenAppEditDialog();
    ASSERT_TRUE(editor);
    TypeName(*editor, u"Saved");
    const ControlEditDlgRCPtr dialog = editor->OpenChildControlEditDlg(u"sidePanel", false);
    ASSERT_TRUE(dialog);
    EditInDialog(*dialog);

    EXPECT_EQ(editor->WriteSkinFiles(), S_OK);
    EXPECT_EQ(Title(*editor), "Edit Application: Saved");
    EXPECT_FALSE(editor->HasUnsavedChanges());
    EXPECT_TRUE(Exists("GeneratedCode/StringTables.h"));
    EXPECT_TRUE(Exists("AppSkins/Application.classes"));
    EXPECT_TRUE(Exists("GeneratedCode/ControlClassRegistrations.h"));
    EXPECT_TRUE(Exists("GeneratedCode/AppControls_pch.h"));
    EXPECT_FALSE(fs::is_empty(Source() / "AppSkins" / "SkeletonSources")) << "the main skin's own class has its skeleton";
    // The export notice is posted by the save and reaches the dialog only here. Before that the
    // dialog still measures its edits against the old baseline.
    Deliver();
    EXPECT_FALSE(dialog->HasUnsavedEdits()) << "the export gives the dialogs a new baseline";

    JsonSkinStorageBackend storage{WideString(Source().u16string().c_str())};
    storage.SetFolder(WideString(Source().u16string().c_str()));
    RCPtr<LApplicationDescriptor> read;
    ASSERT_EQ(storage.Load(read, u"Application.dsc"), S_OK);
    EXPECT_EQ(Utf8(read->GetName()), "Saved");
    const RCPtr<LAppSkin> main = read->FindAppSkin(AppSkinName(u"Main", {}));
    ASSERT_TRUE(main);
    // The other side of the comparison is the skin in memory. The counts are asserted equal first,
    // so the loop stays within both lists, and the controls are then compared pair by pair, which
    // also covers their order in the file.
    const RCPtr<LAppSkin> written = editor->GetWorkingCopy()->FindAppSkin(AppSkinName(u"Main", {}));
    ASSERT_EQ(main->GetChildren().GetCount(), written->GetChildren().GetCount());
    for (ULONG i = 0; i < main->GetChildren().GetCount(); ++i)
        EXPECT_TRUE(main->GetChildren().GetData()[i]->IsEqual(written->GetChildren().GetData()[i].Get())) << i;
}
} // namespace
} // namespace QV
