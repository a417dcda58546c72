// A skin author's session in the panel program: the skin editor opened, an edit made on each of
// its pages, the string tables sent out as a spreadsheet, translated and read back, the skin
// saved, the program quit and started again on what was saved.
#include "Device/Panel/Panel/Application/Application.h"
#include "Device/Panel/Panel/Application/ReadBackJsonTestSupport.h"

#include "Device/ZEDidivuriv/Application/Program/FrameworkProgramTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditLookListDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Renderer/MeasurementRenderer.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/CommonDialogs.h"
#include "Platform/Win32/FifoTestSupport.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/X11/ProgramDesktop.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <type_traits>

namespace QV
{
namespace
{
using namespace Testing;
namespace fs = std::filesystem;

// The panel's application that asks for the skin editor as its loop starts (unless told not to)
// and, once the editor is open, runs the session before it asks to exit.
class SessionApplication : public LApplication
{
public:
    using LApplication::LApplication;

    // These fields are static, so Start can set them without holding the application object that
    // the framework runs. They outlive a run: Start sets session, openEditor and ran each time,
    // while exitAfterSession keeps its value between starts until TearDown puts it back to true.
    static inline std::function<void(LApplication&, LAppEditDlg*)> session;
    static inline bool openEditor = true;
    // Set just before the session is called, not after it. It tells whether the session was
    // reached, not whether its checks held; Start reads it to refuse a run that ended normally
    // without an editor ever opening.
    static inline bool ran = false;
    // Cleared for a session that ends the program its own way.
    static inline bool exitAfterSession = true;

    // Works in two phases. Until done is set, a pass looks for the editor and returns true to ask
    // for another pass; the pass that finds it runs the session inside this call. Later passes
    // only count towards the exit limit and return false. The base class is called first in both
    // phases, so its own idle work goes on while the session is awaited and while the program
    // closes.
    bool OnIdle(bool firstPass) override
    {
        LApplication::OnIdle(firstPass);
        if (done)
        {
            // An exit that something refused would wait for the user for ever.
            if (++passesAfter == 300)
            {
                ADD_FAILURE() << "the program did not exit after the session";
                PostQuitMessage(1);
            }
            return false;
        }
        // Without an editor after many passes the test fails instead of hanging.
        const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
        // The pass counter stands last in the condition, so it grows only on passes that wait for
        // an editor that is not there. The 501st such pass gives up: the editor is null although
        // one was asked for, so the session is skipped, ran stays false and Start returns false.
        // With openEditor false the first pass goes straight on.
        if (!openEditor || editor || ++passes > 500)
        {
            // Set before the session runs, because the session opens modal loops of its own.
            // Should one of them make an idle pass, that pass finds done set and cannot start the
            // session a second time inside itself.
            done = true;
            if ((editor || !openEditor) && session)
            {
                ran = true;
                // The editor may be null here: with openEditor false the session runs without one,
                // and such sessions leave the parameter unnamed. Sessions that need the editor
                // check the pointer first.
                session(*this, editor.Get());
            }
            // Asked for even when the editor never opened, so a failed start still ends. A session
            // that ends the program by a signal clears the flag; then nothing here asks for the
            // exit, and the 300-pass limit is what catches a signal that had no effect.
            if (exitAfterSession)
                ProgramApplication::PostExitRequest();
        }
        return true;
    }

protected:
    void BeforeMainLoop() override
    {
        // The request is posted before the loop runs, so the editor comes up at some later point
        // of the loop. That is why OnIdle polls for the open dialog instead of expecting it on its
        // first pass.
        if (openEditor)
            LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(NID_OPEN_APP_EDITOR_REQ));
    }

private:
    int passes = 0;
    int passesAfter = 0;
    bool done = false;
};

std::string ReadBytes(const fs::path& path)
{
    // Read in binary mode so that comparisons of trees and rewrites of damaged files work on the
    // exact bytes. A file that cannot be opened gives an empty string, the same as an empty file;
    // callers for whom the difference matters test fs::exists first.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every file of a tree, by its path inside it.
std::map<std::string, std::string> TreeFiles(const fs::path& tree)
{
    // A tree that does not exist gives an empty map rather than an exception, so a removed folder
    // can be compared like any other. Directories leave no entry, so an empty folder added or lost
    // goes unseen, and a pipe or device is not opened. Keys use forward slashes, as in
    // Images/buttons.png.
    std::map<std::string, std::string> files;
    if (fs::exists(tree))
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), tree).generic_string()] = ReadBytes(entry.path());
    return files;
}

// The paths of the files that differ between two trees, or that one of them lacks.
std::vector<std::string> Differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b)
{
    // The first loop takes files of a that b lacks or holds with other bytes; the second takes
    // only files that a lacks, so a changed file is listed once. With a holding x=1, y=2 and b
    // holding x=1, y=3, z=4, the result is y, z. Equal trees give an empty vector.
    std::vector<std::string> differ;
    for (const auto& [path, bytes] : a)
        if (b.count(path) == 0 || b.at(path) != bytes)
            differ.push_back(path);
    for (const auto& [path, bytes] : b)
        if (a.count(path) == 0)
            differ.push_back(path);
    return differ;
}

template <class T = LControl> RCPtr<T> FindUnder(const ControlRCPtr& from, const std::u16string& path)
{
    // Null comes back both when no control stands at the path and when the one there is of another
    // class, since the cast of either gives null. Callers therefore check the result once and need
    // not tell the two cases apart.
    return RCPtr<T>(dynamic_cast<T*>(FindChildControl(from, path).Get()));
}

void ClickButton(const ControlRCPtr& button)
{
    // A failed assertion here returns from this helper alone; the calling session goes on with its
    // next line, and the failure is recorded against the test. The same holds for the other void
    // helpers that assert.
    ASSERT_TRUE(button);
    // The click is handed to the button as a notification, with no mouse position or focus
    // involved. If the button opens a modal dialog, that loop runs inside this call, so the
    // dialog's answer has to be queued before the click.
    button->Distribute(LNotification::Create(NID_LEFT_CLICK));
}

// The item of the dialog's menu bar that sends command, chosen as the bar's popup sends it.
void ChooseMenuItem(LDialog& dialog, LMainMenu& bar, const WCHAR* command)
{
    // Searches the items directly in the bar's menus, in order, and uses the first whose
    // notification equals the command; items inside a submenu are not looked at. Finding none ends
    // in the failure after the loop, so a command that was dropped from the menu does not pass
    // unnoticed.
    for (LONG m = 0; m < bar.GetMenuCount(); ++m)
    {
        const RCPtr<LMenuDescriptor> menu = bar.GetMenu(m);
        for (ULONG i = 0; menu && i < menu->GetItemCount(); ++i)
            if (menu->GetItem(i)->notification == WideString(command))
            {
                auto* window = dynamic_cast<LRootWindow*>(dialog.GetRootWindowRef().Get());
                ASSERT_NE(window, nullptr);
                // The handler gets what a real choice would carry: the menu, the index of the item
                // in it and the number of items. For the third item of a menu of eight that is the
                // menu, 2 and 8.
                const RCPtr<LMenuActivationParam> chosen = LMenuActivationParam::Create(
                    ConstRCPtr<LRefCountedObject>(menu.Get()), static_cast<LONG>(i),
                    static_cast<LONG>(menu->GetItemCount()));
                // The command is posted to the dialog's own root window and that window's pending
                // notifications are then run at once. When this function returns the command has
                // been dispatched, which lets a caller look at the written files or at
                // HasUnsavedChanges on its next line. A file dialog the command opens must have
                // its answer scripted beforehand.
                ASSERT_GE(window->Post(LNotification::Create(command, RCPtr<LRefCountedObject>(chosen.Get()))), 0);
                window->ProcessPending(false);
                return;
            }
    }
    ADD_FAILURE() << "no menu item sends " << Utf8(WideString(command));
}

// Each test scripts its dialogs, calls Start once or several times and checks the files under root
// between the starts. What one start passes to the next goes through the saved folder, through the
// settings the program stores, and through locals of the test that the session lambdas capture by
// reference.
class SkinEditorSession : public ProgramFixture
{
protected:
    // The session fields are static, so a value left here would reach the next test of the
    // process: a stored lambda would refer to locals that no longer exist, and a cleared
    // exitAfterSession would leave the next program without its exit request. Scripted file-dialog
    // answers that were not used are dropped for the same reason.
    void TearDown() override
    {
        SessionApplication::session = nullptr;
        SessionApplication::openEditor = true;
        SessionApplication::exitAfterSession = true;
        win32::ClearFileDialogs();
        ProgramFixture::TearDown();
    }
    // One start of the panel running session on its editor, or without one; false unless it ends
    // normally with the session run.
    bool Start(std::function<void(LApplication&, LAppEditDlg*)> session, bool openEditor = true)
    {
        // The application object lives for this call only, so a second Start in a test begins with
        // a fresh application and takes its state from what was stored. The static session fields
        // are set after it is made and before the entry point runs.
        MFCFrameworkApp<SessionApplication> program(u"Panel");
        SessionApplication::ran = false;
        SessionApplication::openEditor = openEditor;
        SessionApplication::session = std::move(session);
        const int code = RunEntry();
        // Both parts are needed. A normal exit code with ran false means the editor never opened,
        // and ran true with another code means the program did not end as it should. A failed
        // ASSERT inside the session only leaves the lambda; it fails the test but does not turn
        // this result false.
        return code == ProgramEndedNormally && SessionApplication::ran;
    }

    // Only names the folder and does not create it. Tests create it before they script the folder
    // dialog with it; the program then writes its descriptor below it, at
    // AppSkins/Application.dsc.
    fs::path Source() const { return root / "skin source"; }

    // The shipped skin named "Saved" and saved once into the skin source folder, chosen in the
    // folder dialog, so that it is the folder the next start reads.
    void SaveShippedSkinOnce();
};

// The top control of the newest root window, where a modal dialog runs.
template <class T> RCPtr<T> Newest(LApplication& panel)
{
    // A modal dialog runs in a root window added after the others, so the last index is the one to
    // take. The result is null when that window's top control is not a T, so asking for the wrong
    // dialog class shows as a failed assertion in Answer and not as a wrong answer typed
    // somewhere.
    const RCPtr<LRootWindow> window(
        dynamic_cast<LRootWindow*>(panel.GetRootWindow(panel.GetRootWindowCount() - 1).Get()));
    return window ? RCPtr<T>(dynamic_cast<T*>(window->GetRootControl().Get())) : nullptr;
}

void TypeInto(const ControlRCPtr& box, const char16_t* text)
{
    auto* typed = dynamic_cast<LTextBox*>(box.Get());
    ASSERT_NE(typed, nullptr);
    // The text is replaced first and validated second, so validation sees the new text and
    // whatever listens for it acts on the edit. Text that is set without Validate would be shown
    // in the box without having gone through that step.
    typed->ReplaceText(WideString(text), false);
    typed->Validate();
}

void TypeIntoCombo(const ControlRCPtr& combo, const char16_t* text)
{
    auto* box = dynamic_cast<LComboBox*>(combo.Get());
    ASSERT_NE(box, nullptr);
    // Typing goes to the text box inside the combo box, not to its list, so an ID or class name
    // that the list does not offer can be entered.
    TypeInto(ControlRCPtr(box->GetTextBox().Get()), text);
}

// The dialog of that class the next modal loop runs: `answer` makes its changes, then OK.
template <class T = LDialog>
void Answer(ScriptedModalIdle& modal, LApplication& panel, std::type_identity_t<std::function<void(T&)>> answer)
{
    // Only queues the answer; nothing happens until a modal loop runs. Call this before the click
    // that opens the dialog, and in the same order as the dialogs will open. The answer is copied
    // into the queued step, while panel is held by reference and must outlive it. The
    // type_identity_t in the signature keeps T from being deduced, so a plain lambda can be passed
    // and T is either LDialog or named by the caller.
    modal.Then(
        [&panel, answer]
        {
            // Looked up when the step runs, because the dialog does not exist yet when the answer
            // is queued.
            const RCPtr<T> dialog = Newest<T>(panel);
            ASSERT_TRUE(dialog);
            answer(*dialog);
            // Reached even when an assertion inside the answer failed, since that returns from the
            // answer alone. The dialog is closed all the same, so the modal loop ends and the
            // session can go on to report the failure.
            dialog->Close(LDialog::ResultOK);
        });
}

// A string-table entry entered in the entry dialog the next modal loop runs.
void EnterStringEntry(ScriptedModalIdle& modal, LApplication& panel, const char16_t* id, const char16_t* value)
{
    // The queued lambda keeps the two pointers, not copies of the text, so the strings must still
    // exist when the dialog opens. String literals, which the callers pass, meet that.
    Answer(modal, panel,
           [id, value](LDialog& dialog)
           {
               TypeIntoCombo(dialog.GetChild(u"comboTextBoxStringTableEntryID"), id);
               TypeInto(dialog.GetChild(u"textBoxStringTableEntryValue"), value);
           });
}

// A text create parameter entered in the entry dialog the next modal loop runs.
void EnterCreateParam(ScriptedModalIdle& modal, LApplication& panel, const char16_t* id, const char16_t* value)
{
    Answer(modal, panel,
           [id, value](LDialog& dialog)
           {
               TypeIntoCombo(dialog.GetChild(u"comboTextBoxParamID"), id);
               auto* type = dynamic_cast<LComboBox*>(dialog.GetChild(u"comboBoxCreateParamType").Get());
               ASSERT_NE(type, nullptr);
               // The enumeration value is used directly as the list index, so this relies on the
               // type list standing in the order of the enumeration. The value is typed after the
               // type has been chosen.
               type->SetSelectedIndex(CreateParamString);
               TypeInto(dialog.GetChild(u"textBoxParamValue"), value);
           });
}

// A control of that class and name entered in the entry dialog the next modal loop runs.
void EnterControl(ScriptedModalIdle& modal, LApplication& panel, const char16_t* className, const char16_t* name)
{
    Answer(modal, panel,
           [className, name](LDialog& dialog)
           {
               TypeIntoCombo(dialog.GetChild(u"comboTextBoxControlClassName"), className);
               TypeInto(dialog.GetChild(u"textBoxControlName"), name);
           });
}

// The sheet with a column of that header (added, empty, when it has none) holding cell in the row
// of that string id, as a translator fills it in.
std::string WithCell(const std::string& sheet, const std::string& id, const std::string& header, const std::string& cell)
{
    // Works on the tab-separated text as it stands and does not interpret quotes, so the caller
    // passes a cell with the quotes it should have in the file. With headers A, B, C, ID and a new
    // header L, the header line gains L, the row whose fourth cell is the ID gains the given cell,
    // and the other rows gain an empty one.
    std::vector<std::string> lines;
    std::istringstream in(sheet);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Keeps empty cells, so column positions stay right: a, two tabs, b gives three cells with the
    // middle one empty. A line without a tab gives one cell, and a trailing tab gives an empty
    // last cell.
    const auto split = [](const std::string& line) {
        std::vector<std::string> cells;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cells.push_back(line.substr(start, tab - start));
        cells.push_back(line.substr(start));
        return cells;
    };
    if (lines.empty())
        return sheet;
    std::vector<std::string> headers = split(lines[0]);
    // After the loop column is either the index of the header or, when no header matches, the
    // number of headers. In the second case it is also the index of the column about to be added,
    // so the same value serves both ways: with five headers and no match it is 5, the sixth cell.
    std::size_t column = 0;
    while (column < headers.size() && headers[column] != header)
        ++column;
    const bool added = column == headers.size();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        std::vector<std::string> cells = split(lines[i]);
        if (added)
            cells.push_back(i == 0 ? header : std::string());
        // The heading line is left out by the row test, and the string ID is taken from the fourth
        // cell, index 3. Rows too short to have an ID, or to reach the wanted column, are copied
        // unchanged instead of being read past their end.
        if (i > 0 && cells.size() > 3 && cells[3] == id && column < cells.size())
            cells[column] = cell;
        for (std::size_t c = 0; c < cells.size(); ++c)
            out += (c > 0 ? "\t" : "") + cells[c];
        // Each line is ended here, since getline removed the line breaks; a sheet whose last line
        // had none gains one.
        out += "\n";
    }
    return out;
}

// The edit dialog of the shown skin's first child, opened through the editor's go-to-child menu
// as its item does; null, with a failure, when it does not open alone.
ControlEditDlgRCPtr OpenFirstChildsDialog(LAppEditDlg& editor)
{
    // The function returns a pointer, and gtest's ASSERT macros can only be used where the
    // function returns void, so failures are added with ADD_FAILURE and EXPECT and null is
    // returned. Callers assert on the result before they use it.
    if (!GoToMainControl(editor))
    {
        ADD_FAILURE() << "no go-to-child menu";
        return nullptr;
    }
    EXPECT_EQ(GetOpenControlEditDlgs().size(), 1u);
    // Exactly one open dialog is demanded. If another were already open, the first in the list
    // might not be the one just opened, and the edits that follow would go to the wrong control.
    return GetOpenControlEditDlgs().size() == 1 ? GetOpenControlEditDlgs()[0] : nullptr;
}

void SkinEditorSession::SaveShippedSkinOnce()
{
    SetDescriptor(ShippedDescriptor());
    // The folder is made before the program starts, because the scripted dialog answers with it as
    // the chosen folder. Earlier scripted answers are cleared so that this one is the first to be
    // taken.
    fs::create_directories(Source());
    win32::ClearFileDialogs();
    ASSERT_TRUE(Start(
        [&](LApplication&, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            // The name is what later tells the saved skin from the program's own: a start that
            // reads the folder shows Saved, and a start that fell back to its own skin does not.
            TypeInto(ControlRCPtr(opened->GetNameBox().Get()), u"Saved");
            win32::ScriptFileDialog(
                {win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});
            ChooseMenuItem(*opened, *opened->GetMainMenu(), NID_MENU_FILE_EXPORT);
        }));
}

// The first start makes the edits through the controls a person would use and saves; the second
// opens no editor and reads the model and the running control. An edit that reached only the
// editor's working copy, or was written where the loader does not look, passes the first half and
// fails in the second.
TEST_F(SkinEditorSession, EveryEditOfASessionIsSavedAndShownAfterARestart)
{
    SetDescriptor(ShippedDescriptor());
    fs::create_directories(Source());
    const fs::path sheet = root / "sheet.ts8";
    EditorFonts fonts;
    ScriptedMessageBoxes boxes;
    win32::ClearFileDialogs();
    // The same number appears as LOCALE 0007 in the header of the sheet's column: a cell put in
    // that column must come back as the text at index 7 of the entry.
    constexpr ULONG German = 7;
    // Filled in by the first session and compared in the second, so they are declared outside both
    // lambdas. They are worked out from the values found, which keeps the test independent of the
    // positions the shipped skin happens to have.
    LONG movedTo = 0;
    LONG clientLeft = 0;
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            LAppEditDlg& editor = *opened;
            ScriptedModalIdle modal;
            // The application's page: its name, its skin's font, a top-level control and a string.
            TypeInto(ControlRCPtr(editor.GetNameBox().Get()), u"Edited Panel");
            const RCPtr<LFontSelectionPanel> font = editor.GetFontPanel();
            ASSERT_TRUE(font);
            const RCPtr<LButton> sizeOverride = FindUnder<LButton>(ControlRCPtr(font.Get()), u"buttonOverrideFontSize");
            ASSERT_TRUE(sizeOverride);
            // The override is switched on before the size is entered. The second start then
            // expects the skin to have a font of its own, with size 11.
            sizeOverride->SetChecked(true);
            EditorFields::SetValue(*font->GetChild(u"numericUpDownFontSize"), 11);

            const AppChildrenPanelRCPtr children = editor.GetChildrenPanel();
            ASSERT_TRUE(children);
            EnterControl(modal, panel, u"Framework.Label", u"sessionNote");
            ClickButton(children->GetChild(u"buttonAddChild"));

            const RCPtr<LControlEditStringPropertyPanel> strings = editor.GetStringTablePanel();
            ASSERT_TRUE(strings);
            EnterStringEntry(modal, panel, u"SESSION_TITLE", u"Session");
            ClickButton(strings->GetChild(u"buttonAddStringTableEntry"));

            // The main control's dialog, reached through the go-to-child menu.
            const ControlEditDlgRCPtr dialog = OpenFirstChildsDialog(editor);
            ASSERT_TRUE(dialog);
            const ControlRCPtr pages(dialog.Get());
            // Layout page.
            const ControlRCPtr position =
                FindUnder(pages, u"tabControl/pageHolder/layout/xPosition/relativeAbsolutePanel/numericUpDownAbsSize");
            ASSERT_TRUE(position);
            // Three more than the box showed, so that the new value always differs from the old
            // and counts as an edit. If the box showed 10, 13 is typed and xPosition.absOffset
            // must be 13 after the restart.
            movedTo = EditorFields::Whole(*position) + 3;
            EditorFields::SetValue(*position, movedTo);
            // Look-list page: the first look's client area moved in on the look description.
            const ControlRCPtr looks = dialog->GetLookListPage();
            const RCPtr<LControl> description = FindUnder(looks, u"tabControl/pageHolder/originalLook");
            ASSERT_TRUE(description);
            std::vector<ControlRCPtr> found;
            description->FindAllByName(u"numericUpDownClientOffsetLeft", found);
            // The search is by name alone and goes through everything below the look description.
            // Requiring a single match makes sure that the value goes into the box that was meant,
            // and that a second box of that name added later is noticed here.
            ASSERT_EQ(found.size(), 1u);
            clientLeft = EditorFields::Whole(*found[0]) + 2;
            EditorFields::SetValue(*found[0], clientLeft);
            // Class page: a create parameter, a string, a sub-control.
            EnterCreateParam(modal, panel, u"SESSION_PARAM", u"on");
            ClickButton(FindUnder(pages, u"tabControl/pageHolder/class/createParamsEditPanel/buttonAddCreateParam"));
            EnterStringEntry(modal, panel, u"SESSION_LABEL", u"Label text");
            ClickButton(FindUnder(pages, u"tabControl/pageHolder/class/strings/buttonAddStringTableEntry"));
            EnterControl(modal, panel, u"Framework.Label", u"sessionLabel");
            ClickButton(FindUnder(pages, u"tabControl/pageHolder/class/panelViewChildren/buttonAddChild"));
            // One set of edits has to show in two places: the control's dialog holds edits of its
            // own, and the application editor counts changes as well. Both are checked again after
            // the save, when they must have gone.
            EXPECT_TRUE(dialog->HasUnsavedEdits());
            EXPECT_TRUE(editor.HasUnsavedChanges());

            // The string tables out as a spreadsheet, translated, and read back.
            win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, root.u16string(), {u"sheet.ts8"}});
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_GOTO_STRING_TABLE_EDITOR);
            ASSERT_TRUE(fs::exists(sheet));
            // Only the German cell of one row is filled in. The English text stays in the sheet as
            // it was exported, so the later check for Session shows that the import did not lose
            // the language that was there.
            const std::string translated = WithCell(ReadBytes(sheet), "SESSION_TITLE", "LOCALE 0007", "\"Sitzung\"");
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the import opens the file. A named stream would hold back its buffered text
            // until the end of its scope.
            std::ofstream(sheet, std::ios::binary) << translated;
            win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, root.u16string(), {u"sheet.ts8"}});
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_IMPORT_STRING_TABLES);

            // Saved where the user points the save dialog.
            win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
            // The editor's state is checked straight after the command, but the dialog's only
            // after the notification queues have been run, since the dialog hears of the save
            // through them.
            EXPECT_FALSE(editor.HasUnsavedChanges());
            LNotificationCenterManager::GetInstance()->ProcessQueues(false);
            EXPECT_FALSE(dialog->HasUnsavedEdits());
        }));
    boxes.Verify();
    const fs::path saved = Source() / "AppSkins" / "Application.dsc";
    ASSERT_TRUE(fs::exists(saved));
    const std::string written = ReadBytes(saved);
    // These searches show only that the texts reached the file, not that they stand in the right
    // place. The second start checks the places, through the model that was read back.
    for (const char* text : {"Edited Panel", "sessionNote", "SESSION_TITLE", "Sitzung", "SESSION_PARAM",
                             "SESSION_LABEL", "Label text", "sessionLabel"})
        EXPECT_NE(written.find(text), std::string::npos) << text;

    // The program started again: it reads what was saved by itself.
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg*)
        {
            // No folder is chosen in this run, so the root can only come from what the first run
            // stored.
            EXPECT_EQ(fs::path(panel.GetControlFactory()->GetSkinSourceRoot().GetBuffer()), Source());
            const RCPtr<LApplicationDescriptor> model = panel.GetControlFactory()->GetApplicationDescriptor();
            ASSERT_TRUE(model && model->GetSkins().GetCount() > 0);
            EXPECT_EQ(Utf8(model->GetName()), "Edited Panel");
            // The first skin is the application's; the one the editor is drawn with comes after it
            // in the list. The tests that read Default from position 0 depend on the same order.
            const RCPtr<LAppSkin> skin = model->GetSkins().GetData()[0];
            ASSERT_TRUE(skin->font);
            EXPECT_EQ(skin->font->size, 11.0f);
            EXPECT_TRUE(FindTopLevel(*skin, u"sessionNote"));
            ASSERT_TRUE(skin->stringTable);
            StringTableEntry title;
            ASSERT_TRUE(skin->stringTable->GetEntry(u"SESSION_TITLE", title));
            EXPECT_EQ(Utf8(title.texts[German]), "Sitzung");
            EXPECT_EQ(Utf8(title.texts[LanguageEnglish]), "Session");
            const RCPtr<LControlDescriptor> main = FindTopLevel(*skin, u"mainControl");
            // Asserted before the members are used, since the lines below follow these pointers.
            // The other null checks in this session stand for the same reason: a failed one leaves
            // the lambda and the program still exits.
            ASSERT_TRUE(main && main->GetLayout());
            EXPECT_EQ(main->GetLayout()->xPosition.absOffset, movedTo);
            WideString parameter;
            EXPECT_TRUE(main->createParams && main->createParams->Lookup(u"SESSION_PARAM", parameter));
            EXPECT_EQ(Utf8(parameter), "on");
            StringTableEntry label;
            EXPECT_TRUE(main->stringTable && main->stringTable->GetEntry(u"SESSION_LABEL", label));
            EXPECT_EQ(Utf8(label.texts[LanguageEnglish]), "Label text");
            EXPECT_TRUE(FindDescendant(main, u"sessionLabel"));
            ASSERT_TRUE(main->GetSkinDescriptor() && main->GetSkinDescriptor()->GetLookList());
            const LookList& mainLooks = *main->GetSkinDescriptor()->GetLookList();
            ASSERT_GT(mainLooks.GetCount(), 0u);
            ASSERT_TRUE(mainLooks.GetData()[0] && mainLooks.GetData()[0]->GetBaseLook() &&
                        mainLooks.GetData()[0]->GetBaseLook()->GetClientArea());
            EXPECT_EQ(mainLooks.GetData()[0]->GetBaseLook()->GetClientArea()->GetPlacement().left, clientLeft);
            // Root window 0 is the panel's own window. The last check goes through the running
            // control instead of the descriptor, so it covers the step from the loaded model to a
            // control that was really created.
            const RCPtr<LRootWindow> window(dynamic_cast<LRootWindow*>(panel.GetRootWindow(0).Get()));
            ASSERT_TRUE(window && window->GetRootControl());
            EXPECT_TRUE(window->GetRootControl()->GetChild(u"sessionLabel")) << "the running control has it";
        },
        false));
    boxes.Verify();
}

// The sheet as a translator's tool saves it: UTF-16LE, its byte-order mark kept.
std::string AsUtf16(const std::string& utf8)
{
    // No byte-order mark is added. The one the UTF-8 sheet begins with is converted like any other
    // character: EF BB BF has lead EF, so three bytes; F, then 3FB, then FEFF, written low byte
    // first as FF FE. The input has to be valid UTF-8, because a stray continuation byte is not
    // recognised as such.
    std::string out;
    // Writes one 16-bit unit with its low byte first, so 0x0041 becomes the bytes 41 00.
    const auto unit = [&out](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (std::size_t i = 0; i < utf8.size();)
    {
        // Converted to unsigned char before any comparison: where char is signed, a byte such as
        // 0xC3 would be negative and would pass for a one-byte character.
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves just the payload bits of the lead byte: with two bytes the mask is 0xFF
        // >> 3, or 0x1F, and with four it is 0x07. For C3 A9 that gives 3, and the loop makes it 3
        // * 64 + 0x29 = 0xE9. The loop also stops at the end of the text, so a sequence cut short
        // is not read past it.
        std::uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        // Characters beyond 16 bits need two units. For 0x1F600 the offset is 0xF600; its upper
        // ten bits are 0x3D and its lower ten 0x200, so D83D and DE00 are written.
        if (code >= 0x10000)
        {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
        else
            unit(code);
    }
    return out;
}

// The text a string-table view shows for the key; empty, with a failure, when it has no row for it.
std::string ShownText(LControlEditStringPropertyPanel& strings, const char16_t* key)
{
    const MultiColumnListBoxRCPtr& list = strings.GetList();
    // Column 0 of the list holds the key and column 1 the text. A panel without a list is treated
    // like a key without a row: both give -1 and end in the failure below. As the result is then
    // empty, the caller asserts that the texts it starts from are not.
    const LONG row = list ? list->FindItemByText(WideString(key), 0, true) : -1;
    if (row < 0)
    {
        ADD_FAILURE() << "no row for " << Utf8(WideString(key));
        return {};
    }
    return Utf8(list->GetItemText(1, row));
}

// Edit on the key's row, as a person picks the row and presses Edit: the text the entry dialog
// offers, taken with OK, or replaced by the text given.
std::string EditRow(ScriptedModalIdle& modal, LApplication& panel, LControlEditStringPropertyPanel& strings,
                    const char16_t* key, const char16_t* typed = nullptr)
{
    // Returns what the dialog offered before anything was typed, which shows what the dialog was
    // opened with. With typed null the offered text is accepted unchanged; that checks that OK by
    // itself does not bring back an older value.
    const MultiColumnListBoxRCPtr& list = strings.GetList();
    const LONG row = list ? list->FindItemByText(WideString(key), 0, true) : -1;
    if (row < 0)
    {
        ADD_FAILURE() << "no row for " << Utf8(WideString(key));
        return {};
    }
    // The row is selected before the button is clicked, because Edit acts on the selected row.
    list->SetSelectedIndex(row, -1, true);
    std::string offered;
    Answer(modal, panel,
           [&offered, typed](LDialog& dialog)
           {
               const ControlRCPtr text = dialog.GetChild(u"textBoxStringTableEntryValue");
               ASSERT_TRUE(text);
               // Read before the new text goes in. The variable is captured by reference, which
               // works because the dialog runs inside the click below, while this function is
               // still active.
               offered = Utf8(text->GetText());
               if (typed != nullptr)
                   TypeInto(text, typed);
           });
    ClickButton(strings.GetChild(u"buttonEditStringTableEntry"));
    return offered;
}

std::string EnglishText(const RCPtr<LStringTable>& table, const char16_t* key)
{
    StringTableEntry entry;
    // A marker is returned for an entry that does not exist, so that a lost entry is told apart
    // from an entry with an empty text and the failure message says which it was.
    if (!table || !table->GetEntry(WideString(key), entry))
        return "(no entry)";
    return Utf8(entry.texts[LanguageEnglish]);
}

// A sheet exported, then texts changed in the editor's table and in a control's dialog, and the
// sheet read back through the editor's import, as written (UTF-8) and as a translator's tool saves
// it (UTF-16): every view of the tables shows what the import set, and an Edit offers that and
// keeps it.
TEST_F(SkinEditorSession, AfterAnImportEveryViewShowsTheImportedTextsAndAnEditKeepsThem)
{
    SetDescriptor(ShippedDescriptor());
    fs::create_directories(Source());
    ScriptedMessageBoxes boxes;
    win32::ClearFileDialogs();
    const char16_t* const appKey = u"ATTACHED_STATE_ATTACHED";
    const char16_t* const controlKey = u"LABEL";
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            LAppEditDlg& editor = *opened;
            ScriptedModalIdle modal;
            // The control's dialog is opened before the sheet is exported and stays open through
            // both imports, so its string page is an existing view that has to be brought up to
            // date, not one built afterwards from the imported data.
            const ControlEditDlgRCPtr dialog = OpenFirstChildsDialog(editor);
            ASSERT_TRUE(dialog);
            const RCPtr<LControlEditStringPropertyPanel> appStrings = editor.GetStringTablePanel();
            const RCPtr<LControlEditStringPropertyPanel> controlStrings =
                FindUnder<LControlEditStringPropertyPanel>(ControlRCPtr(dialog.Get()), u"tabControl/pageHolder/class/strings");
            ASSERT_TRUE(appStrings && controlStrings);
            // These two texts are the expected values for the whole test. They are read before any
            // change, the sheet is exported while they hold, and each import has to bring them
            // back.
            const std::string appText = ShownText(*appStrings, appKey);
            const std::string controlText = ShownText(*controlStrings, controlKey);
            ASSERT_FALSE(appText.empty() || controlText.empty());

            win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, root.u16string(), {u"sheet.ts8"}});
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_GOTO_STRING_TABLE_EDITOR);
            const std::string exported = ReadBytes(root / "sheet.ts8");
            ASSERT_NE(exported.find(Utf8(WideString(appKey))), std::string::npos);
            // Both encodings hold the same sheet and are written under the same file name, so the
            // import has nothing but the bytes to recognise the encoding by.
            const std::pair<const char*, std::string> sheets[] = {{"UTF-8", exported}, {"UTF-16", AsUtf16(exported)}};
            for (const auto& [encoding, bytes] : sheets)
            {
                SCOPED_TRACE(encoding);
                std::ofstream(root / "sheet.txt", std::ios::binary) << bytes;
                // Both texts are changed before each import, also on the second round, and the
                // lists are checked to show the change. Without that an import that did nothing
                // would pass, because the original texts would still be standing.
                EditRow(modal, panel, *appStrings, appKey, u"changed");
                EditRow(modal, panel, *controlStrings, controlKey, u"changed too");
                ASSERT_EQ(ShownText(*appStrings, appKey), "changed");
                ASSERT_EQ(ShownText(*controlStrings, controlKey), "changed too");

                win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, root.u16string(), {u"sheet.txt"}});
                ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_IMPORT_STRING_TABLES);
                // The import tells the open views through queued notifications, so the queues are
                // run before the lists are read.
                LNotificationCenterManager::GetInstance()->ProcessQueues(false);

                EXPECT_EQ(ShownText(*appStrings, appKey), appText) << "the editor's list";
                EXPECT_EQ(ShownText(*controlStrings, controlKey), controlText) << "the control's page";
                // These calls press OK in the entry dialog without typing. The checks of the
                // working copy come after them on purpose: a dialog that offered an old text, or
                // an OK that stored one, would have overwritten the import by then.
                EXPECT_EQ(EditRow(modal, panel, *appStrings, appKey), appText) << "the editor's Edit";
                EXPECT_EQ(EditRow(modal, panel, *controlStrings, controlKey), controlText) << "the page's Edit";
                const RCPtr<LApplicationDescriptor> working = editor.GetWorkingCopy();
                ASSERT_TRUE(working && working->GetSkins().GetCount() > 0);
                const RCPtr<LAppSkin> skin = working->GetSkins().GetData()[0];
                EXPECT_EQ(EnglishText(skin->stringTable, appKey), appText) << "OK kept the imported text";
                const RCPtr<LControlDescriptor> main = FindTopLevel(*skin, u"mainControl");
                ASSERT_TRUE(main);
                EXPECT_EQ(EnglishText(main->stringTable, controlKey), controlText) << "and the page's OK too";
            }
            // Saved, so that leaving asks nothing.
            win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
            LNotificationCenterManager::GetInstance()->ProcessQueues(false);
        }));
    boxes.Verify();
}

// The texts of the list's column that its cells cut off, each measured in a cell of that column,
// with the cell's own look and font; a cell wider than its column is cut off by the column.
std::string CutOff(LMultiColumnListBox* list, LONG column, const std::string& where)
{
    // Returns one line of text for each problem and an empty string when there is none, so the
    // results of many tables can be joined and reported by a single comparison. A list that is
    // absent, or that has rows but no cell to measure in, is reported as a problem; a list without
    // rows is not.
    if (list == nullptr)
        return where + ": no list\n";
    const ListBoxRCPtr box = list->GetColumn(column);
    // The control of the first cell serves for the whole column: each row's text is put into it in
    // turn, so rows that are scrolled out of view are measured too.
    const RCPtr<LListBoxItem> cell = box ? box->GetItemControl(0) : nullptr;
    if (!cell)
        return list->GetRowCount() > 0 ? where + ": no cell to measure in\n" : std::string();
    std::string cut;
    // Checks the cell itself before any text. A text can fit its cell and still be cut off when
    // the cell reaches past the column: a cell at x = 2 with width 100 ends at 102 and does not
    // fit a column of 100.
    if (cell->GetRect().x + cell->GetRect().width > box->GetRect().width)
        cut += where + ": cells of " + std::to_string(cell->GetRect().width) + " in a column of " +
               std::to_string(box->GetRect().width) + "\n";
    const WideString shown = cell->GetText();
    for (ULONG row = 0; row < list->GetRowCount(); ++row)
    {
        cell->ChangeText(list->GetItemText(column, static_cast<LONG>(row)), true);
        if (cell->IsTextClipped())
            cut += where + ": \"" + Utf8(cell->GetText()) + "\" in " + std::to_string(cell->GetRect().width) + "\n";
    }
    // Puts back the text found at the start. The cell belongs to the list on show, which would
    // otherwise display the last row's text in its first row.
    cell->ChangeText(shown, true);
    return cut;
}

// Every control descriptor of the skin, the top-level ones and their class skins' children, once.
void CollectDescriptors(const RCPtr<LControlDescriptor>& descriptor, std::vector<RCPtr<LControlDescriptor>>& all)
{
    // Descriptors are compared by address, so one that is used under several parents is taken
    // once, at the first place it is met. This also ends the recursion should a descriptor lead
    // back to itself.
    if (!descriptor || std::any_of(all.begin(), all.end(), [&](const RCPtr<LControlDescriptor>& seen)
                                   { return seen.Get() == descriptor.Get(); }))
        return;
    // Added before its children, so a parent stands earlier in the list than a child first reached
    // through it. The code that works out the path to each descriptor in one pass depends on this
    // order.
    all.push_back(descriptor);
    const ControlDescriptorList* children = descriptor->GetChildren();
    for (ULONG i = 0; children != nullptr && i < children->GetCount(); ++i)
        CollectDescriptors(children->GetData()[i], all);
}

// The editor's tables show the names the program's own skin puts in them whole: skin names, class
// and control names, string IDs and create-parameter IDs. Only the value columns may cut a text.
TEST_F(SkinEditorSession, TheTablesShowTheSkinsNamesAndIdsWhole)
{
    SetDescriptor(ShippedDescriptor());
    // Collects the problems of all the tables and is compared once, after the program has ended,
    // so that one run reports every text that does not fit and not just the first.
    std::string cut;
    size_t controlsShown = 0;
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            LAppEditDlg& editor = *opened;
            ASSERT_TRUE(editor.GetSkinsPanel() && editor.GetChildrenPanel() && editor.GetStringTablePanel());
            // Column 0 of the skins list holds the names; in the children list, column 0 is the
            // class and column 1 the control's name. The text given last only labels the report.
            cut += CutOff(editor.GetSkinsPanel()->GetList().Get(), 0, "skin name");
            cut += CutOff(editor.GetChildrenPanel()->GetList().Get(), 0, "control class");
            cut += CutOff(editor.GetChildrenPanel()->GetList().Get(), 1, "control name");
            cut += CutOff(editor.GetStringTablePanel()->GetList().Get(), 0, "application string ID");

            // The main control's dialog, its class page shown with each control of the skin.
            const ControlEditDlgRCPtr mainDialog = OpenFirstChildsDialog(editor);
            ASSERT_TRUE(mainDialog);
            const ControlRCPtr dialog(mainDialog.Get());
            using Panel = LControlEditStringPropertyPanel;
            // The three panels of this one dialog are filled again and again with the data of
            // other controls, which avoids opening a dialog for each. Nothing is edited or saved:
            // the panels are only used to lay out and measure their lists.
            const auto params = FindUnder<Panel>(dialog, u"tabControl/pageHolder/class/createParamsEditPanel");
            const auto strings = FindUnder<Panel>(dialog, u"tabControl/pageHolder/class/strings");
            const auto children = FindUnder<Panel>(dialog, u"tabControl/pageHolder/class/panelViewChildren");
            ASSERT_TRUE(params && strings && children);
            const RCPtr<LApplicationDescriptor> model = panel.GetControlFactory()->GetApplicationDescriptor();
            ASSERT_TRUE(model && model->GetSkins().GetCount() > 0);
            const RCPtr<LAppSkin> skin = model->GetSkins().GetData()[0];
            std::vector<RCPtr<LControlDescriptor>> descriptors;
            for (ULONG i = 0; i < skin->GetChildren().GetCount(); ++i)
                CollectDescriptors(skin->GetChildren().GetData()[i], descriptors);
            for (const RCPtr<LControlDescriptor>& descriptor : descriptors)
            {
                const std::string name = Utf8(descriptor->GetControlName());
                // Measured only when the panel accepted the table. Otherwise the list would still
                // hold the rows of the control before, and they would be reported under this
                // control's name.
                if (descriptor->createParams && params->SetCreateParamTable(descriptor->createParams) == S_OK)
                    cut += CutOff(params->GetList().Get(), 0, name + " create parameter ID");
                if (descriptor->stringTable && strings->SetStringTable(descriptor->stringTable) == S_OK)
                    cut += CutOff(strings->GetList().Get(), 0, name + " string ID");
                if (descriptor->GetChildren() && descriptor->GetChildren()->GetCount() > 0 &&
                    children->SetControlDescriptor(descriptor) == S_OK)
                {
                    ++controlsShown;
                    cut += CutOff(children->GetList().Get(), 0, name + " child class");
                    cut += CutOff(children->GetList().Get(), 1, name + " child name");
                }
            }
        }));
    // Guards against a test that passes because it looked at nothing: had the descriptors not been
    // found or been refused by the panel, cut would be empty as well. The count of measured menu
    // items in the context-menu test does the same.
    EXPECT_GT(controlsShown, 3u) << "the skin's controls with children were shown";
    EXPECT_EQ(cut, "");
    Boxes();
}

// The children list's context menu, made from the panel's own menu parts as a right click on the
// list makes it: the label of each entry ends before the shortcut column of its item begins.
TEST_F(SkinEditorSession, TheChildListsContextMenuShowsEachEntryBeforeItsShortcutColumn)
{
    SetDescriptor(ShippedDescriptor());
    size_t measured = 0;
    ASSERT_TRUE(Start(
        [&](LApplication&, LAppEditDlg* editor)
        {
            ASSERT_NE(editor, nullptr);
            const ControlEditDlgRCPtr dialog = OpenFirstChildsDialog(*editor);
            ASSERT_TRUE(dialog);
            const ControlRCPtr children =
                FindChildControl(ControlRCPtr(dialog.Get()), u"tabControl/pageHolder/class/panelViewChildren");
            ASSERT_TRUE(children && children->GetContextMenu());
            // The menu is created directly, without a right click, and is then found as a child
            // control named contextMenu. Whether it is shown is checked before any row is
            // measured.
            ASSERT_EQ(children->CreateContextMenu(children->GetContextMenu()), S_OK);
            const RCPtr<LPopupMenu> menu = FindUnder<LPopupMenu>(children, u"contextMenu");
            ASSERT_TRUE(menu && menu->IsShown(true) && menu->GetMenu());
            for (ULONG i = 0; i < menu->GetMenu()->GetItemCount(); ++i)
            {
                const WideString label = menu->GetMenu()->GetItem(i)->label;
                SCOPED_TRACE(Utf8(label));
                // The index in the menu descriptor is not used as a row number; it is translated
                // to the row control's index first.
                const RCPtr<LListBoxItem> row = menu->GetItemControl(menu->GetItemControlIndex(static_cast<LONG>(i)));
                auto* item = dynamic_cast<LMenuListBoxItem*>(row.Get());
                ASSERT_NE(item, nullptr);
                const RCPtr<LLabel> shortcut = item->GetHotKeyLabel();
                const RCPtr<LLook> look = item->GetLookAt(item->GetActiveLookIndex());
                const ConstRCPtr<LLookDescriptor>& drawn = look ? look->GetDescriptor() : nullptr;
                // The look's own text placement comes first and the base look's is used only when
                // it has none, so the font box that is measured is the one the item is drawn with.
                // The result stays null when neither exists, and the item is then passed over.
                const ConstRCPtr<LLookTextDescriptor> text =
                    !drawn ? nullptr
                    : drawn->textPlacement ? drawn->textPlacement
                    : drawn->GetBaseLook() ? drawn->GetBaseLook()->GetTextPlacement()
                                           : nullptr;
                // Items that show no shortcut label have no column to run into and are skipped.
                // They do not count as measured, so a menu in which all items are skipped fails
                // the final check.
                if (!shortcut || !shortcut->IsShown(false) || !text)
                    continue;
                RectF bounds;
                // The width is measured with the item's own font, apart from the control. Asking
                // the control whether its text is clipped would not answer the question here,
                // which is whether the label ends left of the shortcut.
                GetMeasurementRenderer().MeasureString(bounds, label, item->GetFont(), 0, label.GetLength());
                // Where the label begins: the look's text box, kept right of the check box.
                const RectD rect = item->GetRect();
                // The start of the text box plus the measured width gives the label's right end.
                // With a box at x = 24 and a label 90 wide the end is 114, so the shortcut label
                // has to begin at 114 or later.
                const double end =
                    look->GetTextRect(static_cast<float>(rect.width), static_cast<float>(rect.height)).x + bounds.width;
                EXPECT_LE(end, shortcut->GetRect().x) << "the label runs under the shortcut column";
                ++measured;
            }
        }));
    EXPECT_GT(measured, 0u) << "the menu's items have a shortcut column";
    Boxes();
}

// The names of the colorizers, parts, non-client lists and looks a written skin document holds.
std::set<std::string> RecordNames(const fs::path& document)
{
    std::ifstream file(document, std::ios::binary);
    // The arguments switch exceptions off: text that is not valid JSON gives a value that is not
    // an object, and the function returns an empty set. The caller asserts that the set is not
    // empty before relying on it.
    const ReadBackJson json = ReadBackJson::parse(file, nullptr, false);
    std::set<std::string> names;
    for (const char* kind : {"colorizers", "parts", "nonClientLists", "looks"})
        if (json.is_object() && json.contains(kind))
            for (const ReadBackJson& record : json[kind])
                names.insert(record.value("name", ""));
    return names;
}

// The names in the texts of a written document, an anonymous record's pieces among them.
std::set<std::string> NamesWritten(const ReadBackJson& value)
{
    // Strings are split at colons, so a:b adds a and b, and a string without a colon is added
    // whole. Iterating an object visits its values and not its keys, so member names do not get
    // into the set. Texts that are not record names are included too, which does no harm as the
    // set is only asked for particular names.
    std::set<std::string> names;
    if (value.is_string())
    {
        std::istringstream pieces(value.get<std::string>());
        for (std::string piece; std::getline(pieces, piece, ':');)
            names.insert(piece);
    }
    else if (value.is_structured())
        for (const ReadBackJson& item : value)
            names.merge(NamesWritten(item));
    return names;
}

// The names of the records a look of a class skin draws with, its overrides' included.
std::set<std::string> NamesDrawnWith(const LLookDescriptor& look)
{
    std::set<std::string> names;
    // Adds the part's name and that of its colorizer, if it has one. Null is accepted, because
    // most members of a look may be absent and the callers pass them on unchecked.
    const auto part = [&names](const LVisualPartDescriptor* drawn) {
        if (drawn == nullptr)
            return;
        names.insert(Utf8(drawn->GetName()));
        if (drawn->GetColorizer())
            names.insert(Utf8(drawn->GetColorizer()->GetName()));
    };
    const auto members = [&](const LDockedPart* client, const LNonClientList* list, const LLookTextDescriptor* text) {
        if (client != nullptr)
            part(client->GetPart().Get());
        if (list != nullptr)
        {
            names.insert(Utf8(list->GetName()));
            for (ULONG i = 0; i < list->GetDockedParts().GetCount(); ++i)
                part(list->GetDockedParts().GetData()[i]->GetPart().Get());
        }
        if (text != nullptr)
            part(text->GetForegroundPart().Get());
    };
    // The base look's members are collected as well as the overrides, even where an override
    // replaces one of them. The set may therefore hold more than is drawn, never less, which is
    // the right side to err on when looking for names that should not occur.
    if (const LLookDescriptorBase* base = look.GetBaseLook().Get())
    {
        names.insert(Utf8(base->GetName()));
        members(base->GetClientArea().Get(), base->GetNonClientList().Get(), base->GetTextPlacement().Get());
    }
    members(look.clientPart.Get(), look.nonClientList.Get(), look.textPlacement.Get());
    return names;
}

// Each class skin the panel's controls are drawn from, edited in the dialog of its first control,
// one editor for them all: its first look's text switched off and on again and its client part
// resized. No look takes a part, colorizer, non-client list or look that only the editor's own
// skin has, the written skin holds none, and the editor's own skin is written as it was.
TEST_F(SkinEditorSession, EditsOfThePanelsLooksTakeNothingOfTheEditorsOwnSkin)
{
    SetDescriptor(ShippedDescriptor());
    fs::create_directories(Source());
    const fs::path application = fs::path("AppSkins") / "Application.dsc";
    const fs::path editorSkin = fs::path("SharedComponents") / "Skins" / "Framework.Skinning.appskin";
    size_t edited = 0;
    std::string editorSkinBefore;
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            LAppEditDlg& editor = *opened;
            // Written once as loaded: what only the editor's own skin names.
            win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
            // Taken from the first save, before any edit. The closing comparison is with this text
            // and not with the shipped file, so differences that come merely from writing a file
            // anew do not count.
            editorSkinBefore = ReadBytes(Source() / editorSkin);
            std::set<std::string> editorsOnly = RecordNames(Source() / editorSkin);
            ASSERT_FALSE(editorsOnly.empty());
            // Names that both skins use are removed, since finding one of those would prove
            // nothing about where it came from. What is left are names that can have come only
            // from the editor's own skin; editorField is checked as a known example.
            for (const std::string& name : RecordNames(Source() / application))
                editorsOnly.erase(name);
            ASSERT_TRUE(editorsOnly.count("editorField"));

            const RCPtr<LApplicationDescriptor> model = panel.GetControlFactory()->GetApplicationDescriptor();
            ASSERT_TRUE(model && model->GetSkins().GetCount() > 0);
            const RCPtr<LAppSkin> skin = model->GetSkins().GetData()[0];
            const WideString skinName = skin->GetName().GetFullName();
            std::vector<RCPtr<LControlDescriptor>> descriptors;
            for (ULONG i = 0; i < skin->GetChildren().GetCount(); ++i)
                CollectDescriptors(skin->GetChildren().GetData()[i], descriptors);
            // The names from the top-level control down to each descriptor's parent.
            std::map<const LControlDescriptor*, std::vector<WideString>> ancestors;
            // Descriptors without a class name are taken as the top-level ones, and their path is
            // just the skin's name. They are entered first, because the loop below extends the
            // path of a parent that is already known.
            for (const RCPtr<LControlDescriptor>& descriptor : descriptors)
                if (descriptor->GetClassName().IsEmpty())
                    ancestors[descriptor.Get()] = {skinName};
            for (const RCPtr<LControlDescriptor>& descriptor : descriptors)
                for (ULONG i = 0; descriptor->GetChildren() && i < descriptor->GetChildren()->GetCount(); ++i)
                    if (const LControlDescriptor* child = descriptor->GetChildren()->GetData()[i].Get();
                        child != nullptr && !ancestors.count(child) && ancestors.count(descriptor.Get()))
                    {
                        // A child's path is its parent's path plus the parent's own name. For a
                        // button inside a panel inside mainControl it is the skin name,
                        // mainControl, panel. A descriptor used under several parents keeps the
                        // path of the first.
                        std::vector<WideString> path = ancestors[descriptor.Get()];
                        path.push_back(descriptor->GetControlName());
                        ancestors[child] = path;
                    }
            // Holds the class skins already edited, by the address of their identifier. The insert
            // stands last in the condition below, so a skin is recorded only once it is known to
            // have a look to edit; later controls drawn with the same skin are passed over.
            std::set<const LSkinIdentifier*> classSkins;
            for (const RCPtr<LControlDescriptor>& descriptor : descriptors)
            {
                const std::string name = Utf8(descriptor->GetControlName());
                SCOPED_TRACE(name);
                const RCPtr<LSkinDescriptor>& classSkin = descriptor->GetSkinDescriptor();
                if (!classSkin || !classSkin->GetLookList() || classSkin->GetLookList()->GetCount() == 0 ||
                    !classSkins.insert(classSkin->GetSkinIdentifier().Get()).second)
                    continue;
                const ControlEditDlgRCPtr dialog = OpenControlEditDlg(descriptor, ancestors[descriptor.Get()]);
                ASSERT_TRUE(dialog);
                const ControlRCPtr look = FindUnder(dialog->GetLookListPage(), u"tabControl/pageHolder/originalLook");
                ASSERT_TRUE(look);
                const RCPtr<LButton> hasText =
                    FindUnder<LButton>(look, u"panelTextDescriptor/panelHeader/buttonIsEnabled");
                // Stays empty when the look page has no part panel, so the size check further down
                // reports both that case and an ambiguous name.
                std::vector<ControlRCPtr> width;
                if (const ControlRCPtr part = FindUnder(look, u"panelClientAreaDefinition/panelPart"))
                    part->FindAllByName(u"numericUpDownWidth", width);
                ASSERT_TRUE(hasText);
                ASSERT_EQ(width.size(), 1u);
                const bool text = hasText->IsOn();
                // Switched to the other state and back, so the look ends with the setting it had,
                // while the code that builds and removes the text placement has run. It is this
                // step that might bring in a default from the wrong skin.
                hasText->SetChecked(!text);
                hasText->SetChecked(text);
                const LONG wide = EditorFields::Whole(*width[0]);
                // Changes the width by one without reaching zero: 5 becomes 4, while 1 becomes 2
                // and 0 becomes 1.
                EditorFields::SetValue(*width[0], wide > 1 ? wide - 1 : wide + 1);
                EXPECT_TRUE(dialog->HasUnsavedEdits());
                // The copy held by the dialog is inspected, not a saved file, so the check covers
                // the edit of this dialog before it is thrown away.
                const RCPtr<LControlDescriptor> copy = dialog->GetEditedCopy();
                ASSERT_TRUE(copy && copy->GetSkinDescriptor() && copy->GetSkinDescriptor()->GetLookList());
                const LookList& looks = *copy->GetSkinDescriptor()->GetLookList();
                ASSERT_GT(looks.GetCount(), 0u);
                ASSERT_TRUE(looks.GetData()[0]);
                for (const std::string& drawn : NamesDrawnWith(*looks.GetData()[0]))
                    EXPECT_EQ(editorsOnly.count(drawn), 0u) << drawn << " is the editor's own";
                ++edited;
                // The answer is scripted first because closing the dialog asks about its unsaved
                // edits. No discards them, so each class skin is edited starting from the model as
                // it was loaded.
                window::ScriptMessageBoxAnswer(IDNO);
                ASSERT_TRUE(CloseAllControlEditDlgs());
            }

            // Written again where the first was.
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
            // The whole document is searched for the editor's names, not just the looks that were
            // edited, so a record carried along with some other part of the skin is found too.
            std::ifstream file(Source() / application, std::ios::binary);
            const std::set<std::string> written = NamesWritten(ReadBackJson::parse(file, nullptr, false));
            for (const std::string& name : editorsOnly)
                EXPECT_EQ(written.count(name), 0u) << "the panel's skin holds " << name << ", the editor's own";
        }));
    EXPECT_GT(edited, 10u) << "the panel's class skins were edited";
    EXPECT_EQ(ReadBytes(Source() / editorSkin), editorSkinBefore) << "the editor's own skin is as it was";
    Boxes();
}

// Leaving the program with unsaved edits asks the editor's question once, whatever else the exit
// asks of the editor's window; No leaves without saving.
TEST_F(SkinEditorSession, LeavingWithUnsavedEditsAsksOnceAndNoLeavesWithoutSaving)
{
    SetDescriptor(ShippedDescriptor());
    fs::create_directories(Source());
    // Scripted before the start, because the question comes when the program is already leaving
    // and the session has returned. The checks after the run confirm that it was asked once and
    // that no scripted answer was left over.
    window::ScriptMessageBoxAnswer(IDNO);
    EXPECT_TRUE(Start(
        [&](LApplication&, LAppEditDlg* editor)
        {
            ASSERT_NE(editor, nullptr);
            TypeInto(ControlRCPtr(editor->GetNameBox().Get()), u"Left Unsaved");
            EXPECT_TRUE(editor->HasUnsavedChanges());
        }));
    const std::vector<window::RecordedMessageBox> asked = Boxes();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(Utf8(WideString(asked[0].caption.c_str())), "Save Changes");
    EXPECT_EQ(window::DropMessageBoxAnswers(), 0u);
    EXPECT_FALSE(fs::exists(Source() / "AppSkins" / "Application.dsc"));
}

// The system ends the program (SIGTERM, as at a logout) while the editor holds unsaved edits: no
// one is there to answer its question, so it takes what the question proposes, saving where the
// skin's folder is known, and the program ends either way.
TEST_F(SkinEditorSession, TheSystemEndingTheProgramSavesTheEditsWhereItCanAndEndsIt)
{
    SetDescriptor(ShippedDescriptor());
    fs::create_directories(Source());
    const fs::path saved = Source() / "AppSkins" / "Application.dsc";
    // The desktop of a program started without a display.
    struct Headless
    {
        // Set before ProgramDesktop is created in the runs below and removed when the test ends,
        // also when an assertion leaves early, so later tests choose their back end as usual.
        Headless() { setenv(window::kBackEndVariable, "headless", 1); }
        ~Headless() { unsetenv(window::kBackEndVariable); }
    } headless;
    // The signal has to be what ends the program. If the usual exit request were sent as well, a
    // signal that was ignored would go unnoticed; as it is, the pass limit in OnIdle reports it.
    SessionApplication::exitAfterSession = false;
    // One run of the program that is ended by SIGTERM; the clock and the desktop are created anew
    // for each. The result is that of Start, so it is true only when the program ended normally
    // and was not simply killed by the signal.
    const auto endedBySignal = [&](const char16_t* name, bool saveFirst)
    {
        const win32::ManualClock clock;
        const window::ProgramDesktop desktop;
        return Start(
            [&, name, saveFirst](LApplication&, LAppEditDlg* editor)
            {
                ASSERT_NE(editor, nullptr);
                if (saveFirst)
                {
                    // Saved once, so the folder is known.
                    win32::ScriptFileDialog(
                        {win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});
                    ChooseMenuItem(*editor, *editor->GetMainMenu(), NID_MENU_FILE_EXPORT);
                }
                // The name is typed after the optional save, so there is an unsaved edit in both
                // runs. The same text is looked for in the file afterwards.
                TypeInto(ControlRCPtr(editor->GetNameBox().Get()), name);
                EXPECT_TRUE(editor->HasUnsavedChanges());
                // The main control's dialog open with an edit of its own.
                ASSERT_TRUE(GoToMainControl(*editor));
                ASSERT_EQ(GetOpenControlEditDlgs().size(), 1u);
                const ControlEditDlgRCPtr dialog = GetOpenControlEditDlgs()[0];
                const ControlRCPtr position = FindUnder(
                    ControlRCPtr(dialog.Get()),
                    u"tabControl/pageHolder/layout/xPosition/relativeAbsolutePanel/numericUpDownAbsSize");
                ASSERT_TRUE(position);
                EditorFields::SetValue(*position, EditorFields::Whole(*position) + 3);
                EXPECT_TRUE(dialog->HasUnsavedEdits());
                // Sent to the test's own process. The default action of SIGTERM would end it on
                // the spot, so this relies on the program having taken over the signal. The call
                // returns and the session finishes; the ending follows in the program's loop.
                kill(getpid(), SIGTERM);
            });
    };

    // No folder was ever chosen: nothing can be saved without asking, and the program still ends,
    // saying that the edits are lost.
    EXPECT_TRUE(endedBySignal(u"Never Saved", false));
    EXPECT_FALSE(fs::exists(saved));
    const std::vector<window::RecordedMessageBox> told = Boxes();
    // The wording is searched for among all the boxes shown, because this test does not fix how
    // many there are or in which order they come.
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const window::RecordedMessageBox& box)
                            { return box.text.find(u"the edits are lost") != std::u16string::npos; }));
    // Saved once before: the edits made since are saved too.
    EXPECT_TRUE(endedBySignal(u"Saved At The End", true));
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_NE(ReadBytes(saved).find("Saved At The End"), std::string::npos);
    Boxes();
}

// ---- every add, remove, copy, rename and reorder --------------------------------------------

using SkinJson = ReadBackJson;

SkinJson WrittenSkin(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return SkinJson::parse(file, nullptr, false);
}

// The record of that name in the array; null when there is none.
SkinJson RecordNamed(const SkinJson& records, const std::string& name)
{
    // Anything but an array gives the same null result as a name that is not found, so a section
    // the document lacks can be passed in directly. The first record of that name is returned.
    if (records.is_array())
        for (const SkinJson& record : records)
            if (record.value("name", "") == name)
                return record;
    return SkinJson();
}

std::vector<std::string> NamesIn(const SkinJson& records)
{
    std::vector<std::string> names;
    if (records.is_array())
        for (const SkinJson& record : records)
            names.push_back(record.value("name", ""));
    return names;
}

bool Lists(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the text stands anywhere in the record as a value.
bool HoldsText(const SkinJson& record, const std::string& text)
{
    // Compares whole strings, so Audit is not found in Audited; the checks after an edit would
    // mean nothing with a substring search. Keys of objects are not looked at, only values at any
    // depth.
    if (record.is_string())
        return record.get<std::string>() == text;
    if (record.is_structured())
        for (const SkinJson& item : record)
            if (HoldsText(item, text))
                return true;
    return false;
}

SkinJson ClassSkinRecord(const SkinJson& skin, const std::string& className, const std::string& skinName)
{
    // A class skin is identified by the class and the skin name together: Caption of
    // Framework.Button is a different record from a skin called Caption of another class.
    if (skin.is_object() && skin.contains("controls"))
        for (const SkinJson& control : skin["controls"])
            if (control.value("class", "") == className && control.value("skin", "") == skinName)
                return control;
    return SkinJson();
}

SkinJson MainClassSkin(const SkinJson& skin)
{
    return ClassSkinRecord(skin, "ControlPanel.MainControl", "Default");
}

// The application skin's own record of a top-level control.
SkinJson AppControl(const SkinJson& skin, const std::string& name)
{
    // Looks in the first skin of the document only, which is the application's. Extra skins added
    // during the test come later in the array and do not affect the result.
    return skin.is_object() && skin.contains("skins") && !skin["skins"].empty()
               ? RecordNamed(skin["skins"][0].value("subControls", SkinJson::array()), name)
               : SkinJson();
}

// The look that the class skin's look list gives at that index: the look its entry names, with
// the members the entry overrides in place of the look's own (null: none).
SkinJson LookAt(const SkinJson& skin, const SkinJson& classSkin, size_t index)
{
    // An entry of the look list is either a plain string, the look's name, or an object with a
    // name and overrides. An index past the end gives null, as does a skin without a looks
    // section.
    const SkinJson looks =
        classSkin.is_object() ? classSkin.value("lookList", SkinJson::array()) : SkinJson();
    if (!looks.is_array() || index >= looks.size() || !skin.contains("looks"))
        return SkinJson();
    const SkinJson& entry = looks[index];
    SkinJson look =
        RecordNamed(skin["looks"], entry.is_object() ? entry.value("name", "") : entry.get<std::string>());
    if (entry.is_object() && look.is_object())
        for (const char* member : {"clientPart", "nonClientList", "text"})
        {
            // An absent member and a null member mean different things: an entry with text null
            // removes the look's text, an entry without text keeps it, and any other value
            // replaces it. The change is made to a copy, so the document stays as it was read.
            if (entry.contains(member) && entry[member].is_null())
                look.erase(member);
            else if (entry.contains(member))
                look[member] = entry[member];
        }
    return look;
}

SkinJson MainFrame(const SkinJson& skin)
{
    // Follows two steps by name: the first look of the main control's class skin names a
    // non-client list, and that name is looked up among the document's lists. Null at either step
    // gives null, for which DockedPartCount returns 0.
    const SkinJson look = LookAt(skin, MainClassSkin(skin), 0);
    return look.is_object() && skin.contains("nonClientLists")
               ? RecordNamed(skin["nonClientLists"], look.value("nonClientList", ""))
               : SkinJson();
}

size_t DockedPartCount(const SkinJson& frame)
{
    return frame.is_object() ? frame.value("parts", SkinJson::array()).size() : 0;
}

// The rename dialog the next modal loop runs, answered with the name and the mode's button (if any).
void AnswerRename(ScriptedModalIdle& modal, LApplication& panel, const char16_t* name,
                  const char16_t* modeButton = nullptr)
{
    Answer<LRenameSkinDlg>(modal, panel,
                           [name, modeButton](LRenameSkinDlg& rename)
                           {
                               rename.GetPart<LTextBox>(u"textBoxNewSkinName")->SetText(name);
                               // Without a mode button the dialog keeps the mode it opened with,
                               // which is what the plain renames use. The branch cases pass the
                               // button of the mode they want.
                               if (modeButton != nullptr)
                                   rename.GetPart<LButton>(modeButton)->SetChecked(true);
                           });
}

// The rename entry of the name box's context menu chosen, as the menu sends it to its receiver.
void ChooseRename(const RCPtr<LComboBox>& nameBox)
{
    ASSERT_TRUE(nameBox && nameBox->GetContextMenu() && nameBox->GetContextMenuTarget());
    // The notification goes to the receiver the name box has set for its menu, with the menu,
    // index 0 and a count of 1, as for its single entry. The menu itself is not opened. The rename
    // dialog runs inside this call, so AnswerRename has to come before it.
    nameBox->GetContextMenuTarget()->ReceiveNotification(
        nullptr,
        LNotification::Create(
            NID_RENAME_COMPONENT,
            RCPtr<LRefCountedObject>(LMenuActivationParam::Create(
                                         ConstRCPtr<LRefCountedObject>(nameBox->GetContextMenu().Get()), 0, 1)
                                         .Get())));
}

// The row whose cell in that column shows the text, chosen alone.
void ChooseRow(const MultiColumnListBoxRCPtr& list, const char16_t* text, LONG column)
{
    ASSERT_TRUE(list);
    const LONG row = list->FindItemByText(WideString(text), column, true);
    // Checked before selecting, since -1 would clear the selection and the button clicked next
    // would act on no row or on another.
    ASSERT_GE(row, 0) << Utf8(WideString(text));
    list->SetSelectedIndex(row, -1, true);
}

// Each add, remove, copy, rename and reorder of the editor's dialogs, made as a person makes it:
// it counts as an unsaved edit of the dialog it was made in (or of the application editor), and
// the save from that dialog's File menu writes it.
TEST_F(SkinEditorSession, EveryAddRemoveCopyRenameAndReorderIsAnEditThatIsWritten)
{
    SetDescriptor(ShippedDescriptor());
    fs::create_directories(Source());
    const fs::path written = Source() / "AppSkins" / "Application.dsc";
    EditorFonts fonts;
    ScriptedMessageBoxes boxes;
    win32::ClearFileDialogs();
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            LAppEditDlg& editor = *opened;
            ScriptedModalIdle modal;
            // Not const, because the variable is set to null when the dialog is closed. The table
            // of changes refers to this variable and to close by address and so sees their current
            // state.
            ControlEditDlgRCPtr main = OpenFirstChildsDialog(editor);
            ASSERT_TRUE(main);
            // Stays null until the first change that is made in it; the loop then opens it from
            // the main control's dialog.
            ControlEditDlgRCPtr close;
            const auto in = [](const ControlEditDlgRCPtr& dialog, const std::u16string& path)
            { return FindUnder(ControlRCPtr(dialog.Get()), path); };
            const auto page = [&in](const ControlEditDlgRCPtr& dialog, const std::u16string& path)
            { return in(dialog, u"tabControl/pageHolder/looklist/" + path); };
            const std::u16string base = u"tabControl/pageHolder/originalLook/";
            const std::u16string frame = base + u"panelNonClientList/";
            // A table of the class page.
            const auto table = [&in](const ControlEditDlgRCPtr& dialog, const char16_t* panelName)
            {
                return RCPtr<LControlEditStringPropertyPanel>(dynamic_cast<LControlEditStringPropertyPanel*>(
                    in(dialog, std::u16string(u"tabControl/pageHolder/class/") + panelName).Get()));
            };
            // The look-list dialog the next modal loop runs: its rows changed, then OK.
            const auto lookListDialog = [&modal, &panel](std::function<void(LEditLookListDlg&)> rows)
            { Answer<LEditLookListDlg>(modal, panel, std::move(rows)); };
            // The entry dialog the next modal loop runs, as Edit opened it: one box typed into, then OK.
            const auto typeEntry = [&modal, &panel](const char16_t* box, const char16_t* text, bool combo)
            {
                // Only one box of the dialog is filled; the others keep what Edit loaded into
                // them, so the change that is written can be put down to that box.
                Answer(modal, panel,
                       [box, text, combo](LDialog& dialog)
                       {
                           if (combo)
                               TypeIntoCombo(dialog.GetChild(box), text);
                           else
                               TypeInto(dialog.GetChild(box), text);
                       });
            };

            // One step of the test: what is done, where, and what the saved file must then hold.
            // The steps are not independent; each starts from the state the ones before it left.
            struct Change
            {
                // Names the step in the trace, so a failure says which change it belongs to.
                const char* what;
                // The dialog it is made in; null for the application editor.
                const ControlEditDlgRCPtr* dialog;
                // Makes the edit through the controls. It does not save; the loop does that and
                // then passes the parsed file to check.
                std::function<void()> make;
                std::function<void(const SkinJson&)> check;
            };
            // The order matters beyond the first entry. Steps in main come before those in close,
            // as main is closed when close is opened, and the remaining application steps come
            // last, as they close that one too. Within a group the names carry over: a row added
            // as auditLabel is renamed to auditNote, reordered and then removed under that name.
            const std::vector<Change> changes{
                // First, while the program still holds the descriptor the editor copied.
                {"a language added to the application's list", nullptr,
                 [&]
                 {
                     const CheckedComboBoxRCPtr& languages = editor.GetStringTablePanel()->GetLanguageChoice();
                     ASSERT_TRUE(languages && languages->GetListBox());
                     LONG german = -1;
                     for (LONG i = 0; i < static_cast<LONG>(languages->GetListBox()->GetItemCount()); ++i)
                         if (ValueText(languages->GetItemValue(i)) == WideString(u"German"))
                             german = i;
                     ASSERT_GE(german, 0);
                     // Checking the item in code does not announce itself as a click would, so the
                     // notification is sent by hand on the next line and the panel takes up the
                     // new choice.
                     languages->SetItemChecked(german, true);
                     languages->Distribute(LNotification::Create(NID_ITEM_CHECK_CHANGE, nullptr));
                 },
                 [&](const SkinJson& skin)
                 {
                     const SkinJson locales = skin.value("locales", SkinJson::array());
                     EXPECT_NE(std::find(locales.begin(), locales.end(), SkinJson(7)), locales.end()) << locales;
                 }},
                {"the client part renamed", &main,
                 [&]
                 {
                     AnswerRename(modal, panel, u"backgroundRenamed");
                     ChooseRename(RCPtr<LComboBox>(dynamic_cast<LComboBox*>(
                         page(main, base + u"panelClientAreaDefinition/panelPart/panelNameCollapseButton/"
                                           u"comboTextBoxPartName")
                             .Get())));
                 },
                 [&](const SkinJson& skin)
                 {
                     // LookAt applies the overrides, so this sees the part that is really drawn.
                     // The new name has to be among the parts and the old one gone, which tells a
                     // rename from a copy under a second name.
                     const SkinJson look = LookAt(skin, MainClassSkin(skin), 0);
                     EXPECT_EQ(look.value("clientPart", SkinJson::object()).value("name", ""),
                               "backgroundRenamed");
                     EXPECT_TRUE(Lists(NamesIn(skin.value("parts", SkinJson())), "backgroundRenamed"));
                     EXPECT_FALSE(Lists(NamesIn(skin.value("parts", SkinJson())), "backgroundLarge"));
                 }},
                {"the look renamed", &main,
                 [&]
                 {
                     AnswerRename(modal, panel, u"mainRenamed");
                     ChooseRename(RCPtr<LComboBox>(dynamic_cast<LComboBox*>(
                         page(main, u"panelAddRemoveSelectLook/comboBoxLookName").Get())));
                 },
                 [&](const SkinJson& skin)
                 {
                     EXPECT_EQ(MainClassSkin(skin).value("lookList", SkinJson::array()),
                               SkinJson({"mainRenamed"}));
                     EXPECT_TRUE(Lists(NamesIn(skin.value("looks", SkinJson())), "mainRenamed"));
                 }},
                {"a non-client list chosen", &main,
                 [&]
                 {
                     const RCPtr<LComboBox> name(dynamic_cast<LComboBox*>(
                         page(main, frame + u"panelNameCollapseButton/comboTextBoxName").Get()));
                     ASSERT_TRUE(name && name->GetListBox());
                     name->SetSelectedIndex(
                         name->GetListBox()->FindNextItemByText(u"popupMenuFrame", -1, true));
                 },
                 [&](const SkinJson& skin)
                 {
                     EXPECT_EQ(MainFrame(skin).value("name", ""), "popupMenuFrame");
                     // Eight is the number of docked parts the chosen list has. The next steps
                     // count from it: 7 after one is removed, 8 after one is added, and still 8
                     // when the list is renamed.
                     EXPECT_EQ(DockedPartCount(MainFrame(skin)), 8u);
                 }},
                {"a docked part removed", &main,
                 [&]
                 {
                     const RCPtr<LComboBox> box(dynamic_cast<LComboBox*>(
                         page(main, frame + u"panelDockedPartSelection/comboBoxShowDockedPart").Get()));
                     ASSERT_TRUE(box);
                     // The selection decides which docked part the remove button acts on, so it is
                     // set first.
                     box->SetSelectedIndex(1);
                     ClickButton(page(main, frame + u"panelDockedPartSelection/buttonRemoveDockedPart"));
                 },
                 [&](const SkinJson& skin) { EXPECT_EQ(DockedPartCount(MainFrame(skin)), 7u); }},
                {"a docked part added", &main,
                 [&] { ClickButton(page(main, frame + u"panelDockedPartSelection/buttonAddDockedPart")); },
                 [&](const SkinJson& skin) { EXPECT_EQ(DockedPartCount(MainFrame(skin)), 8u); }},
                {"the non-client list renamed", &main,
                 [&]
                 {
                     AnswerRename(modal, panel, u"mainFrame");
                     ChooseRename(RCPtr<LComboBox>(dynamic_cast<LComboBox*>(
                         page(main, frame + u"panelNameCollapseButton/comboTextBoxName").Get())));
                 },
                 [&](const SkinJson& skin)
                 {
                     EXPECT_EQ(MainFrame(skin).value("name", ""), "mainFrame");
                     EXPECT_EQ(DockedPartCount(MainFrame(skin)), 8u);
                 }},
                {"a look inserted in the look list", &main,
                 [&]
                 {
                     lookListDialog(
                         [](LEditLookListDlg& looks)
                         {
                             // The row is selected before the button is clicked; the added entry
                             // is expected to be equal to it, so the check compares both entries
                             // of the list and not just the count.
                             looks.GetList()->SetSelectedIndex(0, 0, true);
                             looks.GetPart<LButton>(u"buttonAddLook")
                                 ->Distribute(LNotification::Create(NID_LEFT_CLICK));
                         });
                     ClickButton(page(main, u"panelAddRemoveSelectLook/buttonEditLookList"));
                 },
                 [&](const SkinJson& skin)
                 {
                     const SkinJson looks = MainClassSkin(skin).value("lookList", SkinJson::array());
                     ASSERT_EQ(looks.size(), 2u);
                     EXPECT_EQ(looks[0], looks[1]);
                 }},
                {"a look removed from the look list", &main,
                 [&]
                 {
                     lookListDialog(
                         [](LEditLookListDlg& looks)
                         {
                             looks.GetList()->SetSelectedIndex(1, 1, true);
                             looks.GetPart<LButton>(u"buttonRemoveLook")
                                 ->Distribute(LNotification::Create(NID_LEFT_CLICK));
                         });
                     ClickButton(page(main, u"panelAddRemoveSelectLook/buttonEditLookList"));
                 },
                 [&](const SkinJson& skin)
                 { EXPECT_EQ(MainClassSkin(skin).value("lookList", SkinJson::array()).size(), 1u); }},
                {"a create parameter added", &main,
                 [&]
                 {
                     EnterCreateParam(modal, panel, u"AUDIT_PARAM", u"on");
                     ClickButton(table(main, u"createParamsEditPanel")->GetChild(u"buttonAddCreateParam"));
                 },
                 [&](const SkinJson& skin)
                 {
                     EXPECT_TRUE(HoldsText(AppControl(skin, "mainControl").value("createParams", SkinJson()),
                                           "AUDIT_PARAM"));
                 }},
                {"a create parameter renamed", &main,
                 [&]
                 {
                     ChooseRow(table(main, u"createParamsEditPanel")->GetList(), u"AUDIT_PARAM", 0);
                     typeEntry(u"comboTextBoxParamID", u"AUDIT_RENAMED", true);
                     ClickButton(table(main, u"createParamsEditPanel")->GetChild(u"buttonEditCreateParam"));
                 },
                 [&](const SkinJson& skin)
                 {
                     EXPECT_TRUE(HoldsText(AppControl(skin, "mainControl").value("createParams", SkinJson()),
                                           "AUDIT_RENAMED"));
                 }},
                {"a create parameter removed", &main,
                 [&]
                 {
                     // The row is still listed under the old ID after the step before: editing an
                     // entry under a new ID leaves the old one in place. Removing it must leave
                     // AUDIT_RENAMED, which the check confirms.
                     ChooseRow(table(main, u"createParamsEditPanel")->GetList(), u"AUDIT_PARAM", 0);
                     // Removing asks for confirmation inside the click, so the answer is queued
                     // first. The other removals work the same way.
                     boxes.Answer(IDYES);
                     ClickButton(table(main, u"createParamsEditPanel")->GetChild(u"buttonRemoveCreateParam"));
                 },
                 [&](const SkinJson& skin)
                 {
                     const SkinJson params =
                         AppControl(skin, "mainControl").value("createParams", SkinJson());
                     EXPECT_FALSE(HoldsText(params, "AUDIT_PARAM"));
                     EXPECT_TRUE(HoldsText(params, "AUDIT_RENAMED"));
                 }},
                {"a string-table entry added", &main,
                 [&]
                 {
                     EnterStringEntry(modal, panel, u"AUDIT_TEXT", u"Audit");
                     ClickButton(table(main, u"strings")->GetChild(u"buttonAddStringTableEntry"));
                 },
                 [&](const SkinJson& skin) {
                     EXPECT_TRUE(HoldsText(AppControl(skin, "mainControl").value("stringTable", SkinJson()),
                                           "Audit"));
                 }},
                {"a string-table entry edited", &main,
                 [&]
                 {
                     ChooseRow(table(main, u"strings")->GetList(), u"AUDIT_TEXT", 0);
                     typeEntry(u"textBoxStringTableEntryValue", u"Audited", false);
                     ClickButton(table(main, u"strings")->GetChild(u"buttonEditStringTableEntry"));
                 },
                 [&](const SkinJson& skin) {
                     EXPECT_TRUE(HoldsText(AppControl(skin, "mainControl").value("stringTable", SkinJson()),
                                           "Audited"));
                 }},
                {"a string-table entry removed", &main,
                 [&]
                 {
                     ChooseRow(table(main, u"strings")->GetList(), u"AUDIT_TEXT", 0);
                     boxes.Answer(IDYES);
                     ClickButton(table(main, u"strings")->GetChild(u"buttonRemoveStringTableEntry"));
                 },
                 [&](const SkinJson& skin) {
                     EXPECT_FALSE(HoldsText(AppControl(skin, "mainControl").value("stringTable", SkinJson()),
                                            "AUDIT_TEXT"));
                 }},
                {"a sub-control added", &main,
                 [&]
                 {
                     EnterControl(modal, panel, u"Framework.Label", u"auditLabel");
                     ClickButton(table(main, u"panelViewChildren")->GetChild(u"buttonAddChild"));
                 },
                 [&](const SkinJson& skin) {
                     EXPECT_TRUE(
                         Lists(NamesIn(MainClassSkin(skin).value("subControls", SkinJson())), "auditLabel"));
                 }},
                {"a sub-control renamed", &main,
                 [&]
                 {
                     ChooseRow(table(main, u"panelViewChildren")->GetList(), u"auditLabel", 1);
                     typeEntry(u"textBoxControlName", u"auditNote", false);
                     ClickButton(table(main, u"panelViewChildren")->GetChild(u"buttonEditChild"));
                 },
                 [&](const SkinJson& skin)
                 {
                     const std::vector<std::string> names =
                         NamesIn(MainClassSkin(skin).value("subControls", SkinJson()));
                     EXPECT_TRUE(Lists(names, "auditNote"));
                     EXPECT_FALSE(Lists(names, "auditLabel"));
                 }},
                {"a sub-control reordered", &main,
                 [&]
                 {
                     const MultiColumnListBoxRCPtr list = table(main, u"panelViewChildren")->GetList();
                     ASSERT_TRUE(list);
                     const LONG row = list->FindItemByText(WideString(u"auditNote"), 1, true);
                     ASSERT_GE(row, 0);
                     // Column 4 is the one whose value is written as the control's zOrder. The
                     // cell is changed directly and the notification that an edited cell would
                     // send follows, carrying the column and the row; the panel learns of the new
                     // value from it.
                     list->GetColumn(4)->SetItemValue(row, CreateStringValue(u"7"));
                     list->Distribute(LNotification::Create(
                         NID_ITEM_EDITED,
                         RCPtr<LRefCountedObject>(new LMultiColumnListBox::CellParam(4, row))));
                 },
                 [&](const SkinJson& skin)
                 {
                     const SkinJson note =
                         RecordNamed(MainClassSkin(skin).value("subControls", SkinJson()), "auditNote");
                     EXPECT_EQ(note.value("layout", SkinJson::object()).value("zOrder", -1), 7);
                 }},
                {"a sub-control removed", &main,
                 [&]
                 {
                     ChooseRow(table(main, u"panelViewChildren")->GetList(), u"auditNote", 1);
                     boxes.Answer(IDYES);
                     ClickButton(table(main, u"panelViewChildren")->GetChild(u"buttonRemoveChild"));
                 },
                 [&](const SkinJson& skin) {
                     EXPECT_FALSE(
                         Lists(NamesIn(MainClassSkin(skin).value("subControls", SkinJson())), "auditNote"));
                 }},
                {"the text placement copied to every look", &close,
                 [&] {
                     ClickButton(
                         page(close, base + u"panelTextDescriptor/panelHeader/buttonCopyToAllOtherLooks"));
                 },
                 [&](const SkinJson& skin)
                 {
                     const SkinJson caption = ClassSkinRecord(skin, "Framework.Button", "Caption");
                     const size_t count = caption.value("lookList", SkinJson::array()).size();
                     // At least three looks are needed: with one, copying to every look would
                     // prove nothing, and the next step copies from the look at index 2.
                     ASSERT_GT(count, 2u);
                     for (size_t i = 0; i < count; ++i)
                         EXPECT_EQ(LookAt(skin, caption, i).value("text", SkinJson()).value("part", ""),
                                   "textNormal")
                             << i;
                 }},
                {"a look copied over another in the look list", &close,
                 [&]
                 {
                     lookListDialog(
                         [](LEditLookListDlg& looks)
                         {
                             looks.GetList()->SetSelectedIndex(2, 2, true);
                             const RCPtr<LMenuDescriptor> menu = looks.BuildLookMenu();
                             ASSERT_GT(menu->GetItemCount(), 3u);
                             // The entry at index 3 of the look menu is a submenu with one item
                             // for each target. The notification names item 0 of it, so the
                             // selected look, index 2, is copied over the first one, and the check
                             // expects entries 0 and 2 to be equal.
                             const RCPtr<LMenuItemDescriptor> copyTo = menu->GetItem(3);
                             looks.ReceiveNotification(
                                 nullptr,
                                 LNotification::Create(NID_COPY_TO_LOOK_REQ,
                                                       RCPtr<LRefCountedObject>(
                                                           LMenuActivationParam::Create(
                                                               ConstRCPtr<LRefCountedObject>(copyTo.Get()), 0,
                                                               static_cast<LONG>(copyTo->GetItemCount()))
                                                               .Get())));
                         });
                     ClickButton(page(close, u"panelAddRemoveSelectLook/buttonEditLookList"));
                 },
                 [&](const SkinJson& skin)
                 {
                     const SkinJson looks = ClassSkinRecord(skin, "Framework.Button", "Caption")
                                                .value("lookList", SkinJson::array());
                     ASSERT_GT(looks.size(), 2u);
                     EXPECT_EQ(looks[0], looks[2]);
                 }},
                {"a skin made by typing a new name", &close,
                 [&]
                 {
                     const RCPtr<LComboBox> skins(
                         dynamic_cast<LComboBox*>(page(close, u"comboTextBoxSkin").Get()));
                     ASSERT_TRUE(skins && skins->GetTextBox());
                     // Carries the new text and the one before it, as the text box reports a
                     // finished entry. A name that no skin has yet makes a new skin, here
                     // CaptionCopy beside Caption.
                     const RCPtr<LTextValidationParams> typed(
                         new LTextValidationParams(u"CaptionCopy", u"Caption"));
                     skins->GetTextBox()->Distribute(
                         LNotification::Create(NID_TEXTBOX_VALIDATED, RCPtr<LRefCountedObject>(typed.Get())));
                 },
                 [&](const SkinJson& skin)
                 { EXPECT_TRUE(ClassSkinRecord(skin, "Framework.Button", "CaptionCopy").is_object()); }},
                {"the skin branched", &close,
                 [&]
                 {
                     AnswerRename(modal, panel, u"CaptionBranch", u"buttonBranchToNewSkin");
                     ClickButton(page(close, u"buttonRenameSkin"));
                 },
                 [&](const SkinJson& skin)
                 {
                     const SkinJson children = MainClassSkin(skin).value("subControls", SkinJson());
                     // Branching gives the edited button a skin of its own and leaves the others
                     // alone, so buttonMinimize must still use Caption. This is what tells a
                     // branch from a rename.
                     EXPECT_EQ(RecordNamed(children, "buttonClose").value("skin", ""), "CaptionBranch");
                     EXPECT_EQ(RecordNamed(children, "buttonMinimize").value("skin", ""), "Caption");
                     EXPECT_TRUE(ClassSkinRecord(skin, "Framework.Button", "CaptionBranch").is_object());
                 }},
                {"the skin renamed", &close,
                 [&]
                 {
                     AnswerRename(modal, panel, u"CaptionRenamed");
                     ClickButton(page(close, u"buttonRenameSkin"));
                 },
                 [&](const SkinJson& skin)
                 {
                     const SkinJson children = MainClassSkin(skin).value("subControls", SkinJson());
                     EXPECT_EQ(RecordNamed(children, "buttonClose").value("skin", ""), "CaptionRenamed");
                     EXPECT_TRUE(ClassSkinRecord(skin, "Framework.Button", "CaptionRenamed").is_object());
                     // After a rename the old record must be gone; after a branch both exist. The
                     // step before left CaptionBranch in use, so that is the name that must have
                     // disappeared.
                     EXPECT_FALSE(ClassSkinRecord(skin, "Framework.Button", "CaptionBranch").is_object());
                 }},
                {"the skin branched, the others reverted", &close,
                 [&]
                 {
                     AnswerRename(modal, panel, u"CaptionOwn", u"buttonBranchAndRevertAllOthers");
                     ClickButton(page(close, u"buttonRenameSkin"));
                 },
                 [&](const SkinJson& skin)
                 {
                     const SkinJson children = MainClassSkin(skin).value("subControls", SkinJson());
                     EXPECT_EQ(RecordNamed(children, "buttonClose").value("skin", ""), "CaptionOwn");
                     EXPECT_EQ(RecordNamed(children, "buttonMinimize").value("skin", ""), "Caption");
                     EXPECT_TRUE(ClassSkinRecord(skin, "Framework.Button", "CaptionOwn").is_object());
                     EXPECT_FALSE(ClassSkinRecord(skin, "Framework.Button", "CaptionRenamed").is_object());
                 }},
                {"an application skin added", nullptr,
                 [&]
                 {
                     // The selected row decides which skin the add button works from, so the first
                     // one is selected before the click.
                     editor.GetSkinsPanel()->GetList()->SetSelectedIndex(0, -1, true);
                     typeEntry(u"textBoxSkinName", u"Extra", false);
                     ClickButton(editor.GetSkinsPanel()->GetChild(u"buttonAddSkin"));
                 },
                 [&](const SkinJson& skin)
                 { EXPECT_TRUE(Lists(NamesIn(skin.value("skins", SkinJson())), "Extra")); }},
                {"an application skin renamed", nullptr,
                 [&]
                 {
                     ChooseRow(editor.GetSkinsPanel()->GetList(), u"Extra", 0);
                     typeEntry(u"textBoxSkinName", u"Extra2", false);
                     ClickButton(editor.GetSkinsPanel()->GetChild(u"buttonEditSkin"));
                 },
                 [&](const SkinJson& skin)
                 {
                     const std::vector<std::string> names = NamesIn(skin.value("skins", SkinJson()));
                     EXPECT_TRUE(Lists(names, "Extra2"));
                     EXPECT_FALSE(Lists(names, "Extra"));
                 }},
                {"an application skin removed", nullptr,
                 [&]
                 {
                     ChooseRow(editor.GetSkinsPanel()->GetList(), u"Extra2", 0);
                     boxes.Answer(IDYES);
                     ClickButton(editor.GetSkinsPanel()->GetChild(u"buttonRemoveSkin"));
                 },
                 [&](const SkinJson& skin)
                 { EXPECT_FALSE(Lists(NamesIn(skin.value("skins", SkinJson())), "Extra2")); }},
                {"an application control added", nullptr,
                 [&]
                 {
                     // The removal chose the application's skin, not the editor's own before it.
                     EXPECT_EQ(Utf8(editor.GetSkinsPanel()->GetSelectedSkinName().name), "Default");
                     EnterControl(modal, panel, u"Framework.Label", u"appNote");
                     ClickButton(editor.GetChildrenPanel()->GetChild(u"buttonAddChild"));
                 },
                 [&](const SkinJson& skin) { EXPECT_TRUE(AppControl(skin, "appNote").is_object()); }},
                {"an application control renamed", nullptr,
                 [&]
                 {
                     ChooseRow(editor.GetChildrenPanel()->GetList(), u"appNote", 1);
                     typeEntry(u"textBoxControlName", u"appRemark", false);
                     ClickButton(editor.GetChildrenPanel()->GetChild(u"buttonEditChild"));
                 },
                 [&](const SkinJson& skin)
                 {
                     EXPECT_TRUE(AppControl(skin, "appRemark").is_object());
                     EXPECT_FALSE(AppControl(skin, "appNote").is_object());
                 }},
                {"an application control removed", nullptr,
                 [&]
                 {
                     ChooseRow(editor.GetChildrenPanel()->GetList(), u"appRemark", 1);
                     boxes.Answer(IDYES);
                     ClickButton(editor.GetChildrenPanel()->GetChild(u"buttonRemoveChild"));
                 },
                 [&](const SkinJson& skin) { EXPECT_FALSE(AppControl(skin, "appRemark").is_object()); }},
                {"an application string added", nullptr,
                 [&]
                 {
                     EnterStringEntry(modal, panel, u"AUDIT_APP_TEXT", u"Application audit");
                     ClickButton(editor.GetStringTablePanel()->GetChild(u"buttonAddStringTableEntry"));
                 },
                 [&](const SkinJson& skin) {
                     EXPECT_TRUE(
                         HoldsText(skin["skins"][0].value("stringTable", SkinJson()), "Application audit"));
                 }},
                {"an application string edited", nullptr,
                 [&]
                 {
                     ChooseRow(editor.GetStringTablePanel()->GetList(), u"AUDIT_APP_TEXT", 0);
                     typeEntry(u"textBoxStringTableEntryValue", u"Application audited", false);
                     ClickButton(editor.GetStringTablePanel()->GetChild(u"buttonEditStringTableEntry"));
                 },
                 [&](const SkinJson& skin) {
                     EXPECT_TRUE(
                         HoldsText(skin["skins"][0].value("stringTable", SkinJson()), "Application audited"));
                 }},
                {"an application string removed", nullptr,
                 [&]
                 {
                     ChooseRow(editor.GetStringTablePanel()->GetList(), u"AUDIT_APP_TEXT", 0);
                     boxes.Answer(IDYES);
                     ClickButton(editor.GetStringTablePanel()->GetChild(u"buttonRemoveStringTableEntry"));
                 },
                 [&](const SkinJson& skin) {
                     EXPECT_FALSE(
                         HoldsText(skin["skins"][0].value("stringTable", SkinJson()), "AUDIT_APP_TEXT"));
                 }},
            };

            // A dialog closed as its close box closes it; one open alone reloads nothing else.
            const auto closeDialog = [](ControlEditDlgRCPtr& dialog)
            {
                if (!dialog)
                    return;
                // The root window is held in a reference of its own before the dialog is closed,
                // so it can still be used afterwards to run its idle work, in which the closing is
                // finished.
                const RCPtr<LRootWindow> window(dynamic_cast<LRootWindow*>(dialog->GetRootWindowRef().Get()));
                EXPECT_TRUE(dialog->Close(0));
                if (window)
                    window->Idle(false);
                // The parameter is a reference, so this clears main or close itself. The loop
                // tests these variables to see whether a dialog is open, and the change table
                // reads them through pointers.
                dialog = nullptr;
            };
            // The first save asks where the skin goes; the later ones write there.
            win32::ScriptFileDialog(
                {win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});
            for (const Change& change : changes)
            {
                SCOPED_TRACE(change.what);
                // Happens once, at the first change that belongs to close. It is opened out of
                // main, so main must still be open at that point, and main is closed only
                // afterwards.
                if (change.dialog == &close && !close)
                {
                    close = main->OpenChildEditDlg(u"buttonClose");
                    ASSERT_TRUE(close);
                    closeDialog(main);
                }
                if (!change.dialog)
                    closeDialog(close);
                change.make();
                // Some edits reach the dialog or the editor through queued notifications, so the
                // queues are run before the unsaved state is read.
                LNotificationCenterManager::GetInstance()->ProcessQueues(false);
                const ControlEditDlgRCPtr dialog = change.dialog ? *change.dialog : nullptr;
                if (dialog)
                    EXPECT_TRUE(dialog->HasUnsavedEdits()) << "counted among the dialog's edits";
                else
                    EXPECT_TRUE(editor.HasUnsavedChanges()) << "counted among the editor's changes";
                // The file of the step before is deleted, so that finding it again after the menu
                // command proves that this save wrote it. Deleting it does not stop the save,
                // which rewrites the descriptor.
                fs::remove(written);
                if (dialog)
                {
                    // The change is saved from the menu bar of the dialog it was made in, not from
                    // the editor's, so both ways of saving are covered by the loop.
                    const RCPtr<LMainMenu> bar(
                        dynamic_cast<LMainMenu*>(FindUnder(ControlRCPtr(dialog.Get()), u"mainMenu").Get()));
                    ASSERT_TRUE(bar);
                    ChooseMenuItem(*dialog, *bar, NID_MENU_FILE_EXPORT);
                }
                else
                    ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
                LNotificationCenterManager::GetInstance()->ProcessQueues(false);
                boxes.Verify();
                ASSERT_TRUE(fs::exists(written));
                change.check(WrittenSkin(written));
            }
        }));
    boxes.Verify();

    // Started again on what the last save wrote, and saved unchanged: the same files.
    const std::map<std::string, std::string> saved = TreeFiles(Source());
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            EXPECT_EQ(fs::path(panel.GetControlFactory()->GetSkinSourceRoot().GetBuffer()), Source());
            ChooseMenuItem(*opened, *opened->GetMainMenu(), NID_MENU_FILE_EXPORT);
        }));
    boxes.Verify();
    // An unnamed record's name is made of its members' names when it is made, and read back as
    // they are named now; every other text is what the first run saved.
    const auto unnamedAsOne = [](std::map<std::string, std::string> files) {
        // Works on its own copy of the files. A string that begins with an asterisk is reduced to
        // the asterisk alone, so "*a:b" becomes "*"; the search then goes on behind the three
        // characters just written and does not find them again.
        for (auto& [path, text] : files)
            for (std::size_t at = text.find("\"*"); at != std::string::npos; at = text.find("\"*", at + 3))
                text.replace(at, text.find('"', at + 1) - at + 1, "\"*\"");
        return files;
    };
    EXPECT_EQ(Differences(unnamedAsOne(TreeFiles(Source())), unnamedAsOne(saved)), std::vector<std::string>{});
}

// A look that alone places a text of its own keeps it when the row before it in the look list is
// removed: the written skin holds the text where the look list now names that look.
TEST_F(SkinEditorSession, ALookKeepsItsOwnTextWhenTheRowBeforeItIsRemoved)
{
    SetDescriptor(ShippedDescriptor());
    fs::create_directories(Source());
    const fs::path written = Source() / "AppSkins" / "Application.dsc";
    EditorFonts fonts;
    ScriptedMessageBoxes boxes;
    win32::ClearFileDialogs();
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            ScriptedModalIdle modal;
            const ControlEditDlgRCPtr main = OpenFirstChildsDialog(*opened);
            ASSERT_TRUE(main);
            const auto page = [&main](const std::u16string& path)
            { return FindUnder(ControlRCPtr(main.Get()), u"tabControl/pageHolder/looklist/" + path); };
            // Requires exactly one control of the name and returns null otherwise. The failure is
            // an EXPECT because the lambda returns a value; callers assert on what they get.
            const auto named = [](const ControlRCPtr& under, const char16_t* name)
            {
                std::vector<ControlRCPtr> found;
                if (under)
                    under->FindAllByName(name, found);
                EXPECT_EQ(found.size(), 1u) << Utf8(WideString(name));
                return found.size() == 1 ? found[0] : nullptr;
            };
            // The look-list dialog, run as its button runs it: a row chosen, a button clicked, OK.
            const auto editLookList = [&](LONG row, const char16_t* button)
            {
                Answer<LEditLookListDlg>(modal, panel,
                                         [row, button](LEditLookListDlg& looks)
                                         {
                                             // Selects a single row, as the first and last index
                                             // are the same. The button below acts on that row.
                                             looks.GetList()->SetSelectedIndex(row, row, true);
                                             ClickButton(ControlRCPtr(looks.GetPart<LButton>(button).Get()));
                                         });
                ClickButton(page(u"panelAddRemoveSelectLook/buttonEditLookList"));
            };
            // A second look, as the first.
            editLookList(0, u"buttonAddLook");
            // The second look's own text, centred less to the right than the look's.
            const RCPtr<LComboBox> selected(
                dynamic_cast<LComboBox*>(page(u"panelAddRemoveSelectLook/comboBoxSelectedLook").Get()));
            const RCPtr<LTabControl> tabs(dynamic_cast<LTabControl*>(page(u"tabControl").Get()));
            ASSERT_TRUE(selected && tabs);
            // The override page edits the look selected here, index 1, so the second look gets the
            // text and the first stays without one.
            selected->SetSelectedIndex(1);
            ASSERT_EQ(tabs->SelectTab(u"overrideLook"), S_OK);
            const ControlRCPtr overrides = page(u"tabControl/pageHolder/overrideLook");
            // The order is kept: overriding the text placement is switched on first, then the text
            // itself. After that the alignment box belongs to the second look's own text.
            for (const char16_t* on : {u"buttonOverrideTextDescriptor", u"buttonIsEnabled"})
            {
                const RCPtr<LButton> button(dynamic_cast<LButton*>(named(overrides, on).Get()));
                ASSERT_TRUE(button);
                button->SetChecked(true);
            }
            const ControlRCPtr alignment = named(overrides, u"numericUpDownHAlignment");
            ASSERT_TRUE(alignment);
            // The value 0.25 has an exact binary form, so the check on the written file can
            // compare for equality without a tolerance.
            EditorFields::SetValue(*alignment, 0.25);
            ASSERT_EQ(tabs->SelectTab(u"originalLook"), S_OK);
            // The first look removed: the second is left, with its text.
            editLookList(0, u"buttonRemoveLook");
            // Two dialogs were scripted, one to add and one to remove a look. A button that did
            // not open its dialog would leave the count short, even if the result happened to look
            // right.
            EXPECT_EQ(modal.Ran(), 2);
            EXPECT_TRUE(main->HasUnsavedEdits());
            win32::ScriptFileDialog(
                {win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});
            const RCPtr<LMainMenu> bar(
                dynamic_cast<LMainMenu*>(FindUnder(ControlRCPtr(main.Get()), u"mainMenu").Get()));
            ASSERT_TRUE(bar);
            ChooseMenuItem(*main, *bar, NID_MENU_FILE_EXPORT);
            LNotificationCenterManager::GetInstance()->ProcessQueues(false);
        }));
    ASSERT_TRUE(fs::exists(written));
    const SkinJson skin = WrittenSkin(written);
    const SkinJson looks = MainClassSkin(skin).value("lookList", SkinJson::array());
    ASSERT_EQ(looks.size(), 1u);
    // LookAt is used because the text is an override in the entry of the list, not a member of the
    // shared look. The default of -1.0 below cannot be mistaken for the expected value.
    const SkinJson text = LookAt(skin, MainClassSkin(skin), 0).value("text", SkinJson::object());
    EXPECT_EQ(text.value("xAlignment", -1.0), 0.25) << LookAt(skin, MainClassSkin(skin), 0);
    boxes.Verify();
}

// At the program's own interface font, the docked-part row of a look's frame shows its count and
// the chosen docked part whole, as docked parts are added to it.
TEST_F(SkinEditorSession, TheDockedPartRowShowsItsCountAndItsChoiceWhole)
{
    SetDescriptor(ShippedDescriptor());
    std::string cut;
    size_t counts = 0;
    ASSERT_TRUE(Start(
        [&](LApplication&, LAppEditDlg* editor)
        {
            ASSERT_NE(editor, nullptr);
            const ControlEditDlgRCPtr dialog = OpenFirstChildsDialog(*editor);
            ASSERT_TRUE(dialog);
            const ControlRCPtr frame = FindUnder(ControlRCPtr(dialog.Get()),
                                                 u"tabControl/pageHolder/looklist/tabControl/pageHolder/originalLook/"
                                                 u"panelNonClientList");
            ASSERT_TRUE(frame);
            // The frame of the panel's menus, with 8 docked parts.
            const RCPtr<LComboBox> name(
                dynamic_cast<LComboBox*>(FindUnder(frame, u"panelNameCollapseButton/comboTextBoxName").Get()));
            ASSERT_TRUE(name && name->GetListBox());
            name->SetSelectedIndex(name->GetListBox()->FindNextItemByText(u"popupMenuFrame", -1, true));
            const ControlRCPtr row = frame->GetChild(u"panelDockedPartSelection");
            ASSERT_TRUE(row);
            const ControlRCPtr label = row->GetChild(u"labelNumberDockedParts");
            const RCPtr<LComboBox> box(dynamic_cast<LComboBox*>(row->GetChild(u"comboBoxShowDockedPart").Get()));
            ASSERT_TRUE(label && box && box->GetListBox());
            const auto measure = [&]
            {
                // Each call selects the last item first, so it is the docked part added most
                // recently that is shown, and then asks both controls whether their text is cut
                // off.
                ++counts;
                box->SetSelectedIndex(static_cast<LONG>(box->GetListBox()->GetItemCount()) - 1);
                for (LControl* control : {label.Get(), static_cast<LControl*>(box.Get())})
                    if (control->IsTextClipped())
                        cut += Utf8(control->GetName()) + ": \"" + Utf8(control->GetText()) + "\" in " +
                               std::to_string(control->GetRect().width) + "\n";
            };
            measure();
            // Up to two digits, as a frame's docked parts may number.
            while (box->GetListBox()->GetItemCount() < 12 && counts < 12)
            {
                ClickButton(row->GetChild(u"buttonAddDockedPart"));
                measure();
            }
            EXPECT_EQ(box->GetListBox()->GetItemCount(), 12u);
            // Left unsaved: leaving asks whether to save; No.
            window::ScriptMessageBoxAnswer(IDNO);
        }));
    EXPECT_GT(counts, 1u);
    EXPECT_EQ(cut, "");
    Boxes();
}

std::vector<std::string> SkinNames(const LApplicationDescriptor& model)
{
    std::vector<std::string> names;
    for (ULONG i = 0; i < model.GetSkins().GetCount(); ++i)
        names.push_back(Utf8(model.GetSkins().GetData()[i]->GetName().GetFullName()));
    return names;
}

// Used both as the index in the style list and as the value expected in the font that is read
// back, so the two have to agree.
constexpr LONG BoldStyle = 1;

// How a control's text is drawn.
std::string FontOf(LControl& control)
{
    // Family, size and style are joined into one string, so that a change in any of them makes two
    // states differ and shows in the message. A control without a font gives none.
    const ConstRCPtr<LFont> font = control.GetFont();
    return font ? Utf8(font->GetFamily()) + " " + std::to_string(font->GetSize()) + " " +
                      std::to_string(font->GetStyle())
                : std::string("none");
}

// What the program shows of its skin at a moment: the model's skins in order, the one in use, the
// application's name, and the fonts the editor and the panel draw with.
struct SkinSeen
{
    std::vector<std::string> skins;
    LONG current = -1;
    std::string name;
    std::string editorFont;
    std::string panelFont;

    // Reads the state through the running program and not from the files, so it can be taken
    // before a save and again after a restart. The editor has to be open, as its name box supplies
    // the editor's font; the panel's font comes from root window 0.
    static SkinSeen Of(LApplication& panel, LAppEditDlg& editor)
    {
        SkinSeen seen;
        const RCPtr<LApplicationDescriptor> model = panel.GetControlFactory()->GetApplicationDescriptor();
        seen.skins = SkinNames(*model);
        seen.current = panel.GetControlFactory()->GetCurrentSkinIndex();
        seen.name = Utf8(model->GetName());
        seen.editorFont = FontOf(*editor.GetNameBox());
        const RCPtr<LRootWindow> window(dynamic_cast<LRootWindow*>(panel.GetRootWindow(0).Get()));
        seen.panelFont = window && window->GetRootControl() ? FontOf(*window->GetRootControl()) : "none";
        return seen;
    }
    // The comparison covers every field, including ones added later. The stream operator below is
    // found by gtest when a comparison fails and prints both states in readable form.
    bool operator==(const SkinSeen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SkinSeen& seen)
{
    out << seen.name << " [";
    for (const std::string& skin : seen.skins)
        out << skin << ", ";
    return out << "] in use " << seen.current << ", editor " << seen.editorFont << ", panel " << seen.panelFont;
}

// A skin edited, saved and the program started again: it shows what it showed before the save,
// and saving it unchanged writes the same files; the next save goes back there unasked.
TEST_F(SkinEditorSession, WhatIsSavedIsWhatTheNextStartShowsAndTheNextSaveGoesBackThere)
{
    SetDescriptor(ShippedDescriptor());
    fs::create_directories(Source());
    ScriptedMessageBoxes boxes;
    win32::ClearFileDialogs();
    SkinSeen before;
    std::size_t dialogsAsked = 0;
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            LAppEditDlg& editor = *opened;
            ScriptedModalIdle modal;
            TypeInto(ControlRCPtr(editor.GetNameBox().Get()), u"AppX");
            // The skin in use made bold, then a skin added after the editor's own and taken into use.
            const RCPtr<LFontSelectionPanel> font = editor.GetFontPanel();
            ASSERT_TRUE(font);
            // The override is switched on before the style is chosen, and this is done while the
            // first skin is in use, so it is that skin which turns bold. The final check reads the
            // style from position 0.
            FindUnder<LButton>(ControlRCPtr(font.Get()), u"buttonOverrideFontStyle")->SetChecked(true);
            FindUnder<LComboBox>(ControlRCPtr(font.Get()), u"comboBoxStyle")->SetSelectedIndex(BoldStyle);
            ChooseRow(editor.GetSkinsPanel()->GetList(), u"Default", 0);
            Answer(modal, panel, [](LDialog& dialog) { TypeInto(dialog.GetChild(u"textBoxSkinName"), u"S3"); });
            ClickButton(editor.GetSkinsPanel()->GetChild(u"buttonAddSkin"));
            ChooseRow(editor.GetSkinsPanel()->GetList(), u"S3", 0);
            ClickButton(editor.GetSkinsPanel()->GetChild(u"buttonLoadSelectedSkin"));
            // Taken after the new skin has been loaded, so the state to be found again includes
            // which skin is in use: index 2, S3, behind the editor's own.
            before = SkinSeen::Of(panel, editor);
            ASSERT_EQ(before.skins, (std::vector<std::string>{"Default", "Framework.Skinning", "S3"}));
            ASSERT_EQ(before.current, 2);

            win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
            EXPECT_FALSE(editor.HasUnsavedChanges());
            // The number of file dialogs opened so far. The second run saves twice, and the total
            // must still be the same after it.
            dialogsAsked = win32::FileDialogRequests().size();
        }));
    boxes.Verify();
    const std::map<std::string, std::string> saved = TreeFiles(Source());
    for (const char* image : {"Images/buttons.png", "Images/menuFrame.png"})
        EXPECT_TRUE(saved.count(image) != 0) << image << ": the tree reads back by itself";

    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            LAppEditDlg& editor = *opened;
            // Compared before anything is touched in this run, so it shows what the start alone
            // restored, the choice of skin among it.
            EXPECT_EQ(SkinSeen::Of(panel, editor), before);
            EXPECT_EQ(Utf8(editor.GetNameBox()->GetText()), "AppX");
            // Saved again unchanged: the same files, where they were, no folder asked for.
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
            EXPECT_EQ(Differences(TreeFiles(Source()), saved), std::vector<std::string>{});
            TypeInto(ControlRCPtr(editor.GetNameBox().Get()), u"AppY");
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
            EXPECT_FALSE(editor.HasUnsavedChanges());
        }));
    boxes.Verify();
    EXPECT_EQ(win32::FileDialogRequests().size(), dialogsAsked) << "no folder asked for again";

    // The product's reader over what the second run wrote.
    RCPtr<LApplicationDescriptor> read;
    ControlSkinMap controlSkins;
    const WideString tree(Source().string().c_str());
    // The folder is read with the loader directly, outside any running program. This separates
    // what was written from what the program may have kept elsewhere, such as the skin in use.
    ASSERT_EQ(LoadApplicationDescriptorJson(read, controlSkins, tree, u"Application.dsc", tree), S_OK);
    EXPECT_EQ(Utf8(read->GetName()), "AppY");
    EXPECT_EQ(SkinNames(*read), before.skins);
    ASSERT_TRUE(read->GetSkins().GetData()[0]->font);
    EXPECT_EQ(read->GetSkins().GetData()[0]->font->style, BoldStyle);
}

// A skin source folder the program cannot start with, damaged or removed by hand after a save: the
// program starts with its own skin, says once which file and why, and leaves the folder as it is;
// a later save asks before it writes over the folder, and writes elsewhere when the user says so.
TEST_F(SkinEditorSession, ASkinFolderThatCannotBeReadIsToldAndLeftAsItWas)
{
    ScriptedMessageBoxes boxes;
    SaveShippedSkinOnce();
    boxes.Verify();
    const fs::path pristine = root / "pristine";
    // An undamaged copy outside the source folder. Each case below begins by restoring it, so the
    // damage of one case does not carry over to the next.
    fs::copy(Source(), pristine, fs::copy_options::recursive);
    const std::string descriptor = ReadBytes(Source() / "AppSkins" / "Application.dsc");
    // Every mention, as the editor's Rename Class makes it.
    const auto replaced = [&descriptor](const std::string& from, const std::string& to) {
        // The search goes on behind the inserted text, so a replacement that contains the search
        // text does not lead to an endless loop. Callers include the quotes in both strings, so
        // only whole names match and longer names that begin the same way are left alone.
        std::string text = descriptor;
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };

    const struct
    {
        const char* label;
        // Runs on a freshly restored folder and leaves one thing wrong with it. The message at the
        // next start must contain both the file and the reason given below.
        std::function<void()> damage;
        const char* file;
        const char* reason;
    } cases[] = {
        {"the descriptor removed", [&] { fs::remove(Source() / "AppSkins" / "Application.dsc"); },
         "AppSkins/Application.dsc", "could not be found"},
        {"the descriptor cut short",
         [&] {
             std::ofstream(Source() / "AppSkins" / "Application.dsc", std::ios::binary)
                 << descriptor.substr(0, 99);
         },
         "Application.dsc", "parse error"},
        {"an image removed", [&] { fs::remove(Source() / "Images" / "buttons.png"); }, "Images/buttons.png",
         "image file could not be found"},
        {"the editor's skin file removed",
         [&] { fs::remove(Source() / "SharedComponents" / "Skins" / "Framework.Skinning.appskin"); },
         "SharedComponents/Skins/Framework.Skinning.appskin", "could not be found"},
        {"a control class renamed",
         [&]
         {
             std::ofstream(Source() / "AppSkins" / "Application.dsc", std::ios::binary)
                 << replaced("\"ControlPanel.MainControl\"", "\"ControlPanel.MainControlRenamed\"");
         },
         "ControlPanel.MainControlRenamed", "does not have"},
        {"a look list past its bound",
         [&]
         {
             nlohmann::json document = nlohmann::json::parse(descriptor);
             nlohmann::json& looks = document.at("controls").at(0).at("lookList");
             // The condition includes equality, so the list ends with exactly one entry more than
             // the limit, the smallest list that has to be refused.
             while (looks.size() <= static_cast<std::size_t>(MaxLookListEntries))
                 looks.push_back(nullptr);
             std::ofstream(Source() / "AppSkins" / "Application.dsc", std::ios::binary) << document.dump();
         },
         "AppSkins/Application.dsc", "look list too long"},
        {"the folder removed", [&] { fs::remove_all(Source()); }, "", "folder could not be found"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::remove_all(Source());
        fs::copy(pristine, Source(), fs::copy_options::recursive);
        c.damage();
        // Recorded after the damage, because the promise is that the program leaves the folder as
        // it found it, damage included, and not that it repairs it.
        const std::map<std::string, std::string> damaged = TreeFiles(Source());
        // One answer for the one message expected at the start. The box is shown before the
        // session runs, so it has to be queued before Start.
        boxes.Answer(IDOK);
        ASSERT_TRUE(Start(
            [&](LApplication& panel, LAppEditDlg*)
            {
                // An empty source root is the sign that the saved folder was not taken. Together
                // with the name not being Saved, this shows that the program runs on its own skin.
                EXPECT_TRUE(panel.GetControlFactory()->GetSkinSourceRoot().IsEmpty());
                EXPECT_NE(Utf8(panel.GetControlFactory()->GetApplicationDescriptor()->GetName()), "Saved")
                    << "the program's own skin";
            },
            false));
        const std::vector<window::RecordedMessageBox> shown = boxes.Shown();
        ASSERT_EQ(shown.size(), 1u) << "told once";
        const std::string text = Utf8(WideString(shown[0].text.c_str()));
        EXPECT_NE(text.find(Source().string()), std::string::npos) << text;
        EXPECT_NE(text.find(c.file), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        boxes.Verify();
        EXPECT_EQ(Differences(TreeFiles(Source()), damaged), std::vector<std::string>{}) << "the folder as it was";
    }

    // The class renamed again: the save asks first; Cancel writes nothing, No chooses another
    // folder, and a later save of the run goes there unasked.
    fs::remove_all(Source());
    fs::copy(pristine, Source(), fs::copy_options::recursive);
    std::ofstream(Source() / "AppSkins" / "Application.dsc", std::ios::binary)
        << replaced("\"ControlPanel.MainControl\"", "\"ControlPanel.MainControlRenamed\"");
    const std::map<std::string, std::string> damaged = TreeFiles(Source());
    const fs::path other = root / "other source";
    fs::create_directories(other);
    boxes.Answer(IDOK);
    ASSERT_TRUE(Start(
        [&](LApplication&, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            LAppEditDlg& editor = *opened;
            TypeInto(ControlRCPtr(editor.GetNameBox().Get()), u"Elsewhere");
            // The first save asks whether to replace the files; Cancel must leave the folder
            // untouched and the edits unsaved. The answers are taken in the order in which they
            // are queued, so the one for the question stands before the one for the notice that
            // follows it.
            boxes.Answer(IDCANCEL);
            boxes.Answer(IDOK); // nothing written, and said so
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
            EXPECT_TRUE(editor.HasUnsavedChanges());
            EXPECT_EQ(Differences(TreeFiles(Source()), damaged), std::vector<std::string>{});
            boxes.Answer(IDNO);
            // No leads on to the folder dialog, which is answered with the second folder. From
            // then on that folder is the known one, and the last save of the session needs no
            // answer at all.
            win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, other.u16string(), {u"Application.dsc"}});
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
            EXPECT_FALSE(editor.HasUnsavedChanges());
            EXPECT_TRUE(fs::exists(other / "AppSkins" / "Application.dsc"));
            TypeInto(ControlRCPtr(editor.GetNameBox().Get()), u"Elsewhere Again");
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
            EXPECT_FALSE(editor.HasUnsavedChanges());
        }));
    const std::vector<window::RecordedMessageBox> shown = boxes.Shown();
    // The four boxes are the message at the start, the first question, the notice that nothing was
    // written, and the second question. The questions are therefore at index 1 and 3. A third
    // question on the last save would make five.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(Utf8(WideString(shown[1].caption.c_str())), "Replace Skin Files");
    EXPECT_EQ(Utf8(WideString(shown[3].caption.c_str())), "Replace Skin Files");
    boxes.Verify();
    EXPECT_EQ(Differences(TreeFiles(Source()), damaged), std::vector<std::string>{});
    // And the next start reads the folder written last.
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg*)
        {
            EXPECT_EQ(fs::path(panel.GetControlFactory()->GetSkinSourceRoot().GetBuffer()), other);
            EXPECT_EQ(Utf8(panel.GetControlFactory()->GetApplicationDescriptor()->GetName()), "Elsewhere Again");
        },
        false));
    boxes.Verify();
}

// Each cause of a saved skin not read at start, and of a save that may not replace it, is told as
// what happened: a folder, a loop of links or a pipe where the descriptor was saved, a descriptor
// too large, a file where the folder was, and a replacement declined. The file is named once.
TEST_F(SkinEditorSession, EachCauseOfASavedSkinNotReadOrNotReplacedIsToldAsItIs)
{
    ScriptedMessageBoxes boxes;
    SaveShippedSkinOnce();
    boxes.Verify();
    const fs::path pristine = root / "pristine";
    fs::copy(Source(), pristine, fs::copy_options::recursive);
    const fs::path descriptor = Source() / "AppSkins" / "Application.dsc";
    const std::string named = "AppSkins/Application.dsc";
    // Held outside the loop so that the pipe exists while the program runs and can be asked
    // afterwards whether a reader waited on it. It is reset at the start of each case, before the
    // folder it lies in is deleted.
    std::optional<win32::test::StrayFifo> pipe;

    const struct
    {
        const char* label;
        std::function<void()> damage;
        bool saved; // the editor saves, and Cancel is the answer to its replace question
        // Compared word for word, numbers included: the descriptor of 300 MB is 300 << 20 bytes,
        // so the message must say 314572800, against a limit of 16777216, which is 1 << 24.
        std::string told;
        std::string file; // named once in what is told
    } cases[] = {
        {"a folder in the descriptor's place",
         [&]
         {
             fs::remove(descriptor);
             fs::create_directory(descriptor);
         },
         false, named + ": a folder, not a file.", named},
        {"a loop of links in the descriptor's place",
         [&]
         {
             fs::remove(descriptor);
             // The link points to its own file name in the same folder, so following it leads back
             // to the link itself, the shortest loop there is.
             fs::create_symlink(descriptor.filename(), descriptor);
         },
         false, named + ": a link in a loop of links, which leads to no file.", named},
        {"a pipe in the descriptor's place",
         [&]
         {
             fs::remove(descriptor);
             pipe.emplace(descriptor);
         },
         false, named + ": not a regular file (a pipe or a device); it is not read.", named},
        {"a descriptor of 300 MB", [&] { fs::resize_file(descriptor, std::uintmax_t{300} << 20); }, false,
         named + ": 314572800 bytes, more than the 16777216 it may hold; it is not read.", named},
        {"a folder in the editor's skin file's place",
         [&]
         {
             const fs::path skin = Source() / "SharedComponents" / "Skins" / "Framework.Skinning.appskin";
             fs::remove(skin);
             fs::create_directory(skin);
         },
         false, "SharedComponents/Skins/Framework.Skinning.appskin: a folder, not a file.",
         "SharedComponents/Skins/Framework.Skinning.appskin"},
        {"a folder in an image's place",
         [&]
         {
             fs::remove(Source() / "Images" / "buttons.png");
             fs::create_directory(Source() / "Images" / "buttons.png");
         },
         false, "Images/buttons.png: a folder, not a file.", "Images/buttons.png"},
        {"a file in the folder's place",
         [&]
         {
             fs::remove_all(Source());
             std::ofstream(Source(), std::ios::binary) << "{}";
         },
         false, "It is a file, not a folder.", ""},
        {"a loop of links in the folder's place",
         [&]
         {
             fs::remove_all(Source());
             fs::create_symlink(Source().filename(), Source());
         },
         false, "It is a link in a loop of links, which leads to no folder.", ""},
        {"a replacement declined", [&] { std::ofstream(descriptor, std::ios::binary) << "{ not json"; }, true,
         "The skin files were not written: " + Source().string() +
             " holds skin files saved before, which were not to be replaced. The edits are kept.",
         ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        pipe.reset();
        // Also removes the file or the link that some cases put in the folder's place. A link is
        // deleted itself and not followed, so the loop does no harm here.
        fs::remove_all(Source());
        fs::copy(pristine, Source(), fs::copy_options::recursive);
        c.damage();
        boxes.Answer(IDOK);
        if (c.saved)
        {
            // Only the case that saves needs these. With the message at the start they make four
            // boxes: that message, the replace question answered with Cancel, the notice that
            // nothing was written, and the question about unsaved edits on leaving.
            boxes.Answer(IDCANCEL);
            boxes.Answer(IDOK);
            boxes.Answer(IDNO); // the edits left unsaved as the program ends
        }
        ASSERT_TRUE(Start(
            [&](LApplication&, LAppEditDlg* opened)
            {
                ASSERT_NE(opened, nullptr);
                // The other cases need only the start: the message has been shown by then, and
                // without an edit nothing is asked on leaving.
                if (!c.saved)
                    return;
                TypeInto(ControlRCPtr(opened->GetNameBox().Get()), u"Declined");
                ChooseMenuItem(*opened, *opened->GetMainMenu(), NID_MENU_FILE_EXPORT);
                EXPECT_TRUE(opened->HasUnsavedChanges());
            }));
        const std::vector<window::RecordedMessageBox> shown = boxes.Shown();
        ASSERT_EQ(shown.size(), c.saved ? 4u : 1u);
        // The text to check is the notice after the declined replacement, index 2, in the case
        // that saves, and the message at the start, index 0, in the others.
        const std::string text = Utf8(WideString(shown[c.saved ? 2 : 0].text.c_str()));
        if (c.saved)
        {
            EXPECT_EQ(Utf8(WideString(shown[1].caption.c_str())), "Replace Skin Files");
            EXPECT_EQ(text, c.told);
        }
        else
        {
            // The cause has to stand as a paragraph of its own, with a blank line before and after
            // it. A message that ran it together with other words, or added a second reason to it,
            // would not match.
            EXPECT_NE(text.find("\n\n" + c.told + "\n\n"), std::string::npos) << text;
            // Counts how often the file is named in the whole message. The cause already names it
            // once, so a count of 2 would mean that the text around it repeats the name. Cases
            // about the folder itself give no file, and nothing is counted.
            std::size_t names = 0;
            if (!c.file.empty())
                for (std::size_t at = text.find(c.file); at != std::string::npos;
                     at = text.find(c.file, at + 1))
                    ++names;
            EXPECT_EQ(names, c.file.empty() ? 0u : 1u) << text;
        }
        boxes.Verify();
        EXPECT_FALSE(pipe && pipe->ReaderWaited()) << "the pipe was not waited on";
    }
    pipe.reset();
}

// While the saved folder cannot be read, the skin in use stored for it stays as it was saved, even
// as the program starts with its own skin and the editor switches skins: mended, the folder starts
// with the skin it was saved with.
TEST_F(SkinEditorSession, TheSkinInUseStoredForAFolderNotReadStaysForTheStartThatReadsIt)
{
    SetDescriptor(ShippedDescriptor());
    fs::create_directories(Source());
    ScriptedMessageBoxes boxes;
    win32::ClearFileDialogs();
    SkinSeen saved;
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            LAppEditDlg& editor = *opened;
            ScriptedModalIdle modal;
            Answer(modal, panel,
                   [](LDialog& dialog) { TypeInto(dialog.GetChild(u"textBoxSkinName"), u"S3"); });
            ClickButton(editor.GetSkinsPanel()->GetChild(u"buttonAddSkin"));
            ChooseRow(editor.GetSkinsPanel()->GetList(), u"S3", 0);
            ClickButton(editor.GetSkinsPanel()->GetChild(u"buttonLoadSelectedSkin"));
            win32::ScriptFileDialog(
                {win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});
            ChooseMenuItem(editor, *editor.GetMainMenu(), NID_MENU_FILE_EXPORT);
            EXPECT_FALSE(editor.HasUnsavedChanges());
            // Taken after the save and with S3 in use, so this is the state the folder was saved
            // with and the one the third start has to show.
            saved = SkinSeen::Of(panel, editor);
        }));
    boxes.Verify();
    ASSERT_EQ(saved.skins, (std::vector<std::string>{"Default", "Framework.Skinning", "S3"}));
    ASSERT_EQ(saved.current, 2);

    const fs::path descriptor = Source() / "AppSkins" / "Application.dsc";
    // The whole file is kept in memory, so that it can be mended later with exactly the bytes the
    // program wrote.
    const std::string bytes = ReadBytes(descriptor);
    std::ofstream(descriptor, std::ios::binary) << "{ not json";
    boxes.Answer(IDOK);
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            EXPECT_TRUE(panel.GetControlFactory()->GetSkinSourceRoot().IsEmpty()) << "the program's own skin";
            ChooseRow(opened->GetSkinsPanel()->GetList(), u"Default", 0);
            ClickButton(opened->GetSkinsPanel()->GetChild(u"buttonLoadSelectedSkin"));
            // The switch itself has to work in this run. It concerns the program's own skin, and
            // the stored choice for the folder must not change with it; only the third start can
            // show that.
            EXPECT_EQ(panel.GetControlFactory()->GetCurrentSkinIndex(), 0);
        }));
    boxes.Verify();

    // Writing through a new stream cuts the damaged file to nothing first, so no part of the
    // broken text stays behind the restored bytes.
    std::ofstream(descriptor, std::ios::binary) << bytes;
    ASSERT_TRUE(Start(
        [&](LApplication& panel, LAppEditDlg* opened)
        {
            ASSERT_NE(opened, nullptr);
            // The comparison includes the index of the skin in use. Had the second run stored its
            // switch to Default for this folder, the index would be 0 here and not 2.
            EXPECT_EQ(SkinSeen::Of(panel, *opened), saved);
        }));
    boxes.Verify();
}

} // namespace
} // namespace QV
