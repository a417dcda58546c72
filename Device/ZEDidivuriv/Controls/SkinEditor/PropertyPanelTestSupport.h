// Tools for tests of the child, string-table and create-parameter panel: its three layouts built
// in code, an entry-dialog runner that makes the dialogs from the entry dialogs' test layouts and
// runs a script instead of a modal loop, and the confirmations it was asked with their scripted
// answers.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogsTestSupport.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace QV::Testing
{
// Makes each dialog as the top control of a window of its own; the script stands for the user.
class ScriptedDialogRunner : public IEntryDialogRunner
{
public:
    // Keeps the factory by reference, so the factory must outlive the runner. The layouts are
    // stored under the control names a panel asks for, and a test may replace or add entries
    // before the dialog is opened.
    explicit ScriptedDialogRunner(LControlFactory& factory) : mFactory(factory)
    {
        skins[u"dialogAddEditStringTableEntry"] = StringTableEntryDialogSkin();
        skins[u"dialogAddEditCreateParam"] = CreateParamDialogSkin();
        skins[u"dialogAddEditChildControl"] = ChildControlDialogSkin();
    }
    ~ScriptedDialogRunner() override
    {
        // Takes the dialogs out of their windows before the windows themselves are released.
        for (const RCPtr<LRootWindow>& window : windows)
            window->SetRootControl(nullptr);
    }

    RCPtr<LDialog> CreateEntryDialog(const WideString& controlName) override
    {
        // A name without a layout gives null, and so does a layout whose control is not a dialog.
        // The window is stored in the list, so it lasts until the runner goes and not just for
        // this call.
        const auto found = skins.find(std::u16string(controlName.GetBuffer()));
        if (found == skins.end())
            return nullptr;
        const ControlRCPtr control = mFactory.CreateControl(found->second, nullptr);
        const RCPtr<LRootWindow> window = LRootWindow::Create(nullptr, &services);
        window->SetRootControl(control);
        windows.push_back(window);
        return RCPtr<LDialog>(dynamic_cast<LDialog*>(control.Get()));
    }
    LONG RunEntryDialog(LDialog& dialog) override
    {
        // Counted before the script is looked at, so a test sees that a dialog was opened even
        // when it set no script; that case counts as cancelled.
        ++runs;
        if (!script)
            return LDialog::ResultCancel;
        const LONG result = script(dialog);
        // The dialog's own closing rules decide, as pressing the button would.
        return result == LDialog::ResultOK && !dialog.Close(result) ? LDialog::ResultCancel : result;
    }
    INT Confirm(const WideString& text, const WideString& caption, UINT style) override
    {
        // Records the question as "caption: text (style)", for example "Remove: Sure? (4)", for
        // tests to compare. Answers are used up from the front, one for each question. A question
        // without an answer fails the test but still returns a value, so the run can go on.
        asked.push_back(Narrow(caption) + ": " + Narrow(text) + " (" + std::to_string(style) + ")");
        if (answers.empty())
        {
            ADD_FAILURE() << "unscripted confirmation: " << asked.back();
            return 7;
        }
        const INT answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::map<std::u16string, RCPtr<LControlDescriptor>> skins;
    std::function<LONG(LDialog&)> script;
    std::deque<INT> answers;
    std::vector<std::string> asked;
    int runs = 0;
    // Declared before the windows, which are given its address, so that it is destroyed after
    // them.
    FakeWindowOSServices services;
    std::vector<RCPtr<LRootWindow>> windows;

private:
    LControlFactory& mFactory;
};

// A string table of (key, language, text) rows.
inline RCPtr<LStringTable>
TextsTable(const std::vector<std::tuple<const char16_t*, ULONG, const char16_t*>>& texts)
{
    StringTableEntries entries;
    // Rows of equal key fall into one entry: ("a", 1, "x") and ("a", 2, "y") make a single entry
    // with two texts. For the same key and language the later row wins.
    for (const auto& [key, language, text] : texts)
        entries[WideString(key)].texts[language] = WideString(text);
    return LStringTable::BuildFromEntries(entries);
}

inline SkinSpec PanelButton(const char16_t* name, double x)
{
    // All buttons sit in one row at height 180. The callers place them at 0, 40 and 80, which
    // leaves 10 between buttons 30 wide.
    return Spec(name, u"Framework.Button", x, 180, 30, 20, ComboLookColours(7));
}

// A table of that many columns named as the panel looks for it.
inline SkinSpec PanelTable(const char16_t* name, int columns)
{
    TableShape shape;
    shape.columns = columns;
    shape.rows = 8;
    SkinSpec table = TableSpec(shape);
    // The general table comes with a name, class and place of its own. These are overridden so
    // that the panel finds it and it starts 30 below the top edge.
    table.name = name;
    table.className = u"Framework.listbox2ColumnSortable";
    table.y.position.absOffset = 30;
    return table;
}

// The class name decides which panel the factory makes; the three builders here otherwise share
// their size and button places.
inline SkinSpec CreateParamsPanelSpec()
{
    SkinSpec panel = Spec(u"createParamsEditPanel", CreateParamsEditPanelClassName, 0, 0, 400, 210);
    panel.children = {PanelButton(u"buttonAddCreateParam", 0), PanelButton(u"buttonEditCreateParam", 40),
                      PanelButton(u"buttonRemoveCreateParam", 80),
                      PanelTable(u"listBox2ColumnSortableCreateParams", 2)};
    return panel;
}

inline SkinSpec StringTablePanelSpec()
{
    SkinSpec panel = Spec(u"strings", StringEditPanelClassName, 0, 0, 400, 210);
    // The child names are what sets this layout apart from the create-parameter one, so a panel
    // given the wrong layout finds none of its buttons.
    panel.children = {PanelButton(u"buttonAddStringTableEntry", 0),
                      PanelButton(u"buttonEditStringTableEntry", 40),
                      PanelButton(u"buttonRemoveStringTableEntry", 80),
                      PanelTable(u"listBox2ColumnSortableStringTable", 2)};
    return panel;
}

// Columns 3 to 5 edit their cells with number editors.
inline SkinSpec ChildPanelSpec(std::vector<std::pair<std::u16string, std::u16string>> strings = {})
{
    SkinSpec panel = Spec(u"panelViewChildren", ChildViewPanelClassName, 0, 0, 400, 210);
    SkinSpec table = PanelTable(u"childViewMultiColumnListBox", 5);
    table.className = ChildViewListClassName;
    // Looks the columns up by name, since the table's children need not all be columns. The editor
    // goes into the column's first child, which must therefore exist.
    for (SkinSpec& column : table.children)
        for (int n = 3; n <= 5; ++n)
            if (column.name == Numbered(u"listboxNoScroll", n))
                column.children.front().children.push_back(
                    []
                    {
                        SkinSpec editor = Spec(u"editable", u"Framework.NumericUpDown", 0, 0, CellWidth,
                                               ListRow, ComboLookColours(7));
                        // The text box covers the first 40 units; the two buttons stand beside it,
                        // one from 0 to 7 and the other from 7 to 14.
                        editor.children = {
                            Spec(u"textBox", u"Framework.TextBox", 0, 0, 40, ListRow, ComboLookColours(12)),
                            Spec(u"buttonUp", u"Framework.Button", 40, 0, 10, 7, ComboLookColours(7)),
                            Spec(u"buttonDown", u"Framework.Button", 40, 7, 10, 7, ComboLookColours(7))};
                        return editor;
                    }());
    // The table is copied into the list here, so its class and cell editors have to be complete by
    // now.
    panel.children = {PanelButton(u"buttonAddChild", 0), PanelButton(u"buttonEditChild", 40),
                      PanelButton(u"buttonRemoveChild", 80), table};
    panel.strings = std::move(strings);
    return panel;
}

class PropertyPanelFixture : public EntryDialogFixture
{
protected:
    PropertyPanelFixture()
    {
        runner = RCPtr<ScriptedDialogRunner>(new ScriptedDialogRunner(*mFactory.mFactory));
        ResizeWindow(220);
    }
    // Drops the fixture's runner while the base still has the factory that the runner refers to.
    ~PropertyPanelFixture() override { runner = nullptr; }

    // The panel in the window, using the scripted runner; extra descriptors join its children.
    ControlEditStringPropertyPanelRCPtr MakePanel(const SkinSpec& spec,
                                                  const std::vector<RCPtr<LControlDescriptor>>& extra = {})
    {
        // The extra descriptors must be added before the control is made, since the children are
        // built from the descriptor. They come after those of the layout.
        const RCPtr<LControlDescriptor> descriptor = BuildSkin(spec);
        for (const RCPtr<LControlDescriptor>& part : extra)
            descriptor->GetChildren()->Add(part);
        const ControlRCPtr made = mFactory.mFactory->CreateControl(descriptor, mTop);
        ControlEditStringPropertyPanelRCPtr panel(dynamic_cast<LControlEditStringPropertyPanel*>(made.Get()));
        // The result is null when the layout's class is not a property panel. The runner is set
        // before the panel is handed out, so a test cannot open a real modal dialog by its first
        // click.
        if (panel)
        {
            panel->SetEntryDialogRunner(RCPtr<IEntryDialogRunner>(runner.Get()));
            mSpy->Watch(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
        }
        return panel;
    }
    // How often the panel announced a change since the last call.
    size_t ValueChanges()
    {
        // The blanks on both sides keep longer notification names from matching. Everything heard
        // is then cleared, other notifications too, so a test that needs those reads them first.
        const size_t count = static_cast<size_t>(std::count_if(
            mSpy->heard.begin(), mSpy->heard.end(),
            [](const std::string& entry) { return entry.find(" NID_VALUE_CHANGE ") != std::string::npos; }));
        mSpy->heard.clear();
        return count;
    }
    // Sends the click notification from the button to its listeners directly; no mouse position or
    // window message is involved.
    static void Click(LControl& button) { button.Distribute(LNotification::Create(NID_LEFT_CLICK, nullptr)); }
    // A missing control counts as not enabled, so a false answer alone does not show that the
    // button exists.
    static bool Enabled(const ControlRCPtr& control) { return control && control->IsEnabled(false); }

    RCPtr<ScriptedDialogRunner> runner;
};
} // namespace QV::Testing
