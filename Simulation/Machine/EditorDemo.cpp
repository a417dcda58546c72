// The skin editor inside the running panel program: the driver loads, a VANTOR 8 is plugged and
// the panel runs from its own entry, on the X display when there is one. A script on the panel's
// idle pass asks for the application editor, opens the control edit dialog of the main window's
// product-name label, changes the label's text on the dialog's string page, shows it changed in
// the main window, exports the string tables as a spreadsheet through the editor's menu, and
// closes everything without saving. The editor, the dialog and the main window go to PNGs.
#include "Simulation/Machine/Demos.h"

#include "Device/Panel/Panel/Application/Application.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Platform/Win32/CommonDialogs.h"
#include "Platform/Window/Instances.h"
#include "Simulation/Machine/ScriptedPanel.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace QV;

constexpr char16_t kLabelName[] = u"labelProductName";
constexpr char16_t kLabelKey[] = u"LABEL";
constexpr char16_t kEditedText[] = u"VANTOR 8 (edited)";
constexpr char16_t kStringPage[] = u"tabControl/pageHolder/class/strings";
// Tab-separated text under the spreadsheet export's own extension.
constexpr char16_t kSheetName[] = u"vantor_editor_strings.ts8";
constexpr int kAnswerNo = 7;

std::string Narrow(const WideString& text)
{
    std::string narrow;
    for (const char16_t c : std::u16string(text.GetBuffer()))
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

HWND WindowOf(LControl& control)
{
    const RCPtr<IRootWindow> window = control.GetRootWindowRef();
    return window ? window->GetWindowHandle() : nullptr;
}

ControlRCPtr ChildAt(const ControlRCPtr& control, const std::u16string& path)
{
    ControlRCPtr at = control;
    std::size_t start = 0;
    while (at && start < path.size())
    {
        const std::size_t end = std::min(path.find(u'/', start), path.size());
        at = at->GetChild(WideString(path.substr(start, end - start).c_str()));
        start = end + 1;
    }
    return at;
}

// The label as the main window has it now: an edit re-skins the window and may make it anew.
// What the editor's menu bar sends with a command: its menu and the index of the item chosen.
RCPtr<LRefCountedObject> ChosenMenuItem(LAppEditDlg& editor, const WCHAR* command)
{
    const MainMenuRCPtr& bar = editor.GetMainMenu();
    for (LONG m = 0; bar && m < bar->GetMenuCount(); ++m)
        if (const RCPtr<LMenuDescriptor> menu = bar->GetMenu(m))
            for (ULONG i = 0; i < menu->GetItemCount(); ++i)
                if (menu->GetItem(i)->notification == WideString(command))
                    return RCPtr<LRefCountedObject>(LMenuActivationParam::Create(
                        ConstRCPtr<LRefCountedObject>(menu.Get()), static_cast<LONG>(i),
                        static_cast<LONG>(menu->GetItemCount())).Get());
    return nullptr;
}

ControlRCPtr MainLabel(LApplication& application)
{
    const RCPtr<IRootWindow> first = application.GetRootWindow(0);
    const auto* root = dynamic_cast<const LRootWindow*>(first.Get());
    std::vector<ControlRCPtr> found;
    if (root == nullptr || !root->GetRootControl() || root->GetRootControl()->FindAllByName(kLabelName, found) == 0)
        return nullptr;
    return found.front();
}

void RunEditorPanel(const std::filesystem::path& folder)
{
    demo::ScriptedPanel script(
        {.folder = folder, .shotPrefix = "vantor_editor_", .instanceScope = u"editor-demo-", .namesSteps = true});
    WideString textBefore;
    ControlEditDlgRCPtr dialog;
    const std::filesystem::path sheet = folder / kSheetName;
    std::filesystem::remove(sheet);
    const auto editor = [] { return GetOpenAppEditDialog(); };

    script.Run({
        {"started", [](LApplication&) { return true; },
         [&](LApplication& application) {
             const ControlRCPtr label = MainLabel(application);
             textBefore = label ? label->GetText() : WideString();
             std::printf("  the panel runs %s; its %s reads \"%s\"\n",
                         script.Display() != nullptr ? "on the X display" : "headless", Narrow(kLabelName).c_str(),
                         Narrow(textBefore).c_str());
             std::printf("  NID_OPEN_APP_EDITOR_REQ posted, as a global key binding would\n");
             LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(NID_OPEN_APP_EDITOR_REQ));
         }},
        {"editor", [&](LApplication&) { return editor() && WindowOf(*editor()) != nullptr; },
         [&](LApplication& application) {
             const AppEditDlgRCPtr open = editor();
             script.Show(WindowOf(*open));
             script.ShootBeforeNextStep(WindowOf(*open), "editor");
             std::printf("  the application editor opened: \"%s\", %zu top-level controls in its go-to-child menu\n",
                         Narrow(open->GetText()).c_str(), open->GetChildNames().size());
             const ControlRCPtr label = MainLabel(application);
             dialog = label ? OpenControlEditDlgForControl(label) : nullptr;
             std::printf("  the control edit dialog of the running %s %s\n", Narrow(kLabelName).c_str(),
                         dialog ? "opened" : "did not open");
         }},
        {"control_edit", [&](LApplication&) { return dialog && WindowOf(*dialog) != nullptr; },
         [&](LApplication&) {
             script.Show(WindowOf(*dialog));
             script.ShootBeforeNextStep(WindowOf(*dialog), "control_edit");
             std::printf("  the dialog: \"%s\"\n", Narrow(dialog->GetText()).c_str());
             const RCPtr<LControlEditStringPropertyPanel> strings(
                 dynamic_cast<LControlEditStringPropertyPanel*>(ChildAt(ControlRCPtr(dialog.Get()), kStringPage).Get()));
             if (!strings || !strings->GetShownStringTable())
             {
                 std::printf("  the dialog has no string page\n");
                 return;
             }
             StringTableEntry entry;
             entry.texts[LanguageEnglish] = kEditedText;
             const RCPtr<LStringTable> table = strings->GetShownStringTable();
             table->SetEntry(kLabelKey, entry);
             // The page shows the table again, as after an edit through its own entry dialog.
             strings->SetStringTable(table);
             strings->Distribute(LNotification::Create(NID_VALUE_CHANGE));
             std::printf("  on its string page %s became \"%s\"\n", Narrow(kLabelKey).c_str(),
                         Narrow(kEditedText).c_str());
         }},
        {"main_window",
         [&](LApplication& application) {
             return static_cast<bool>(MainLabel(application));
         },
         [&](LApplication& application) {
             // A re-skin keeps the text a control shows: the tour tells what the running label has.
             const ControlRCPtr label = MainLabel(application);
             std::printf("  the running %s's table has \"%s\"; it shows \"%s\" (was \"%s\")\n",
                         Narrow(kLabelName).c_str(), Narrow(label->GetTableString(kLabelKey)).c_str(),
                         Narrow(label->GetText()).c_str(), Narrow(textBefore).c_str());
             std::printf("  the editor's title: \"%s\"; the dialog's: \"%s\"\n",
                         editor() ? Narrow(editor()->GetText()).c_str() : "(closed)",
                         dialog ? Narrow(dialog->GetText()).c_str() : "(closed)");
             script.Shoot(script.MainWindow(), "main_window");
             // The file dialog's answer, as the user would choose it.
             win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose,
                                      sheet.parent_path().u16string(), {kSheetName}});
             auto* window = editor() ? dynamic_cast<LRootWindow*>(editor()->GetRootWindowRef().Get()) : nullptr;
             if (window != nullptr)
                 window->Post(LNotification::Create(NID_MENU_GOTO_STRING_TABLE_EDITOR,
                                                    ChosenMenuItem(*editor(), NID_MENU_GOTO_STRING_TABLE_EDITOR)));
             std::printf("  the editor's menu command to export the string tables, into %s\n",
                         sheet.string().c_str());
         }},
        {"export", [&](LApplication&) { return std::filesystem::exists(sheet); },
         [&](LApplication&) {
             std::printf("  the spreadsheet was written: %ju bytes\n",
                         static_cast<std::uintmax_t>(std::filesystem::file_size(sheet)));
         }},
        {"closing", [](LApplication&) { return true; },
         [&](LApplication& application) {
             window::TakeMessageBoxes();
             script.HideAll();
             // Every question about unsaved edits is answered no.
             for (int i = 0; i < 4; ++i)
                 window::ScriptMessageBoxAnswer(kAnswerNo);
             const bool dialogsClosed = CloseAllControlEditDlgs();
             const AppEditDlgRCPtr open = editor();
             const bool editorClosed = !open || open->RequestClose();
             const std::size_t asked = window::TakeMessageBoxes().size();
             window::DropMessageBoxAnswers();
             dialog = nullptr;
             std::printf("  closed without saving: dialogs %s, editor %s, %zu question(s) answered no\n",
                         dialogsClosed ? "closed" : "kept open", editorClosed ? "closed" : "kept open", asked);
             const ControlRCPtr label = MainLabel(application);
             std::printf("  the main window's %s reads \"%s\"\n", Narrow(kLabelName).c_str(),
                         label ? Narrow(label->GetText()).c_str() : "(none)");
             LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(u"NID_APP_EXIT_REQ"));
         }},
    });
}
} // namespace

namespace demo
{
void EditorTour(const TourSetup& setup)
{
    std::printf("== editor: the skin editor in the running panel program, a label edited through it\n");
    WithPluggedVantor8(setup, false,
                       [&setup](sim::VantorMachine&, sim::PluggedDevice&) { RunEditorPanel(setup.folder); });
    std::printf("\n");
}
} // namespace demo
