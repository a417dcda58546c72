/*
 * Drives the real panel, built from the editor's own skin, with scripted dialogs in place of
 * windows. A test gives the panel a small skin, sets the script or the answers, clicks a button by
 * distributing its notification, and then compares two things: the skin's children, which are what
 * the panel edits, and the rows, which must follow them. Script and answers have to be set before
 * the click, because the dialog runs inside it. A counter listens for the panel's change notices.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppChildrenPanel.h"

#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PropertyPanelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// Stands for the application editor: records the controls whose edit dialogs it was asked for.
class OpeningEditor : public LPanel, public IAppChildEditDialogOpener
{
public:
    OpeningEditor() : LPanel(nullptr, WideString(u"applicationEditor")) {}
    HRESULT OpenAppChildEditDlg(const WideString& controlName, bool running) override
    {
        // The suffix records the flag, so one list of strings shows both which control was asked
        // for and how.
        opened.push_back(Utf8(controlName) + (running ? " running" : ""));
        return S_OK;
    }
    std::vector<std::string> opened;
};

class ChangeCounter : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override
    {
        // Counts whatever arrives; the fixture registers it for NID_VALUE_CHANGE alone.
        ++changes;
    }
    int changes = 0;
};

class ChildrenPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel = window.MakeFromSkin<LAppChildrenPanel>(u"panelAppChildren");
        ASSERT_TRUE(panel) << "the editor's skin holds the children panel";
        runner = RCPtr<ScriptedDialogRunner>(new ScriptedDialogRunner(*window.kit.mFactory));
        // Set before any click, so the panel does not create the application's runner. Fixture and
        // panel share one object, which lets a test change the script later.
        panel->SetEntryDialogRunner(RCPtr<IEntryDialogRunner>(runner.Get()));
        counter->RegisterWithDistributor(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE, 0);
    }
    void TearDown() override
    {
        // The panel goes first because it also holds the runner; both fixture references are gone
        // before the window, whose factory the runner was made with.
        panel = nullptr;
        runner = nullptr;
    }

    // A skin "Main" of (class, name) controls.
    RCPtr<LAppSkin> Skin(const std::vector<std::pair<const char16_t*, const char16_t*>>& controls)
    {
        std::vector<RCPtr<LControlDescriptor>> children;
        // Each control is created under the same application skin name as the skin itself.
        for (const auto& [className, name] : controls)
            children.push_back(
                LControlDescriptor::CreateForAppSkin(className, name, AppSkinName(u"Main", {})));
        return LAppSkin::Create(AppSkinName(u"Main", {}), nullptr, nullptr, children);
    }
    LMultiColumnListBox& List() { return *panel->GetList(); }
    std::vector<std::string> Column(LONG column)
    {
        std::vector<std::string> texts;
        for (ULONG row = 0; row < List().GetRowCount(); ++row)
            texts.push_back(Utf8(List().GetItemText(column, static_cast<LONG>(row))));
        return texts;
    }
    // The skin's own list, not the rows: (class name, control name, skin descriptor's skin).
    std::vector<std::string> Model(const LAppSkin& skin)
    {
        std::vector<std::string> texts;
        for (ULONG i = 0; i < skin.GetChildren().GetCount(); ++i)
        {
            const RCPtr<LControlDescriptor>& child = skin.GetChildren().GetData()[i];
            // One string per child, such as "Test.A first", so order, class and name are compared
            // at once.
            texts.push_back(Utf8(child->GetName()) + " " + Utf8(child->GetControlName()));
        }
        return texts;
    }
    bool Enabled(const char16_t* button) { return panel->GetChild(button)->IsEnabled(false); }
    void Click(const char16_t* button)
    {
        // Distributed by the button itself: the panel recognises its buttons by the distributor.
        panel->GetChild(button)->Distribute(LNotification::Create(NID_LEFT_CLICK, nullptr));
    }
    // The dialog answers OK with the class (null keeps the shown one) and name typed, no skin chosen.
    void Enter(const char16_t* className, const char16_t* name)
    {
        // Captured by value because the script runs later, inside Click, when Enter has returned.
        // Only the pointers are copied, so the texts must outlive the click, as string literals
        // do.
        runner->script = [className, name](LDialog& dialog)
        {
            auto* classBox = dynamic_cast<LComboBox*>(dialog.GetChild(u"comboTextBoxControlClassName").Get());
            if (className != nullptr)
            {
                classBox->GetTextBox()->ReplaceText(WideString(className), false);
                classBox->GetTextBox()->Validate();
            }
            dialog.GetChild(u"textBoxControlName")->SetText(WideString(name));
            // An emptied list leaves no skin to choose, which sends the panel down the private
            // skin path.
            dynamic_cast<LListBox*>(dialog.GetChild(u"listBoxSkinName").Get())->RemoveAllItems();
            // The braces make the lambda return a LONG rather than the constant's own type.
            return LONG{LDialog::ResultOK};
        };
    }

    // Declared first and so destroyed last, after the members that were built on it.
    EditorPanelWindow window;
    AppChildrenPanelRCPtr panel;
    RCPtr<ScriptedDialogRunner> runner;
    RCPtr<ChangeCounter> counter{new ChangeCounter()};
};

TEST_F(ChildrenPanel, ASkinWithoutControlsLeavesEditAndRemoveOff)
{
    // A null skin is refused before any skin was shown, too.
    EXPECT_EQ(panel->SetAppSkin(nullptr), E_INVALIDARG);
    ASSERT_EQ(panel->SetAppSkin(Skin({})), S_OK);
    EXPECT_EQ(List().GetRowCount(), 0u);
    EXPECT_FALSE(Enabled(u"buttonEditChild"));
    EXPECT_FALSE(Enabled(u"buttonRemoveChild"));
}

TEST_F(ChildrenPanel, ListsClassAndNameInTheSkinsOrderAndSelectsTheFirst)
{
    ASSERT_EQ(panel->SetAppSkin(
                  Skin({{u"ControlPanel.MainControl", u"mainControl"}, {u"Framework.Button", u"ok"}})),
              S_OK);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"ControlPanel.MainControl", "Framework.Button"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"mainControl", "ok"}));
    EXPECT_EQ(List().GetSelectedIndex(), 0);
    EXPECT_TRUE(Enabled(u"buttonEditChild"));
    EXPECT_TRUE(Enabled(u"buttonRemoveChild"));
    EXPECT_EQ(panel->SetAppSkin(nullptr), E_INVALIDARG);
    EXPECT_EQ(List().GetRowCount(), 2u) << "a null skin leaves the rows";
}

TEST_F(ChildrenPanel, AControlAddedWithoutSkinGetsAPrivateSkinAtTheEnd)
{
    const RCPtr<LAppSkin> skin = Skin({{u"ControlPanel.MainControl", u"mainControl"}});
    ASSERT_EQ(panel->SetAppSkin(skin), S_OK);
    Enter(u"Framework.Button", u"button1");
    Click(u"buttonAddChild");
    EXPECT_EQ(Model(*skin),
              (std::vector<std::string>{"ControlPanel.MainControl mainControl", "Framework.Button button1"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"mainControl", "button1"}));
    const RCPtr<LControlDescriptor>& added = skin->GetChildren().GetData()[1];
    // Two different names: the control is filed under the application skin "Main", while its own
    // skin is called by class and name, joined by a colon.
    EXPECT_EQ(Utf8(added->GetSkinName()), "Main") << "identified under the application skin";
    ASSERT_TRUE(added->GetSkinDescriptor());
    EXPECT_EQ(Utf8(added->GetSkinDescriptor()->GetSkinName()), "Framework.Button:button1");
    ASSERT_TRUE(added->GetSkinDescriptor()->GetLookList());
    EXPECT_EQ(added->GetSkinDescriptor()->GetLookList()->GetCount(), 1u);
    // At least one notice; the test does not fix how many an add sends.
    EXPECT_GE(counter->changes, 1);
}

TEST_F(ChildrenPanel, AnEditedControlMovesToTheEnd)
{
    const RCPtr<LAppSkin> skin = Skin({{u"Test.A", u"first"}, {u"Test.B", u"second"}, {u"Test.C", u"third"}});
    ASSERT_EQ(panel->SetAppSkin(skin), S_OK);
    List().SetSelectedIndex(0, -1, true);
    // Null keeps the class Test.A, so only the name changes. The control leaves index 0 and is put
    // back behind "third", in the skin as well as in the rows.
    Enter(nullptr, u"renamed");
    Click(u"buttonEditChild");
    EXPECT_EQ(Model(*skin), (std::vector<std::string>{"Test.B second", "Test.C third", "Test.A renamed"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"second", "third", "renamed"}));
}

// After each change the list shows chosen the control the change was made to, or after a removal
// the one that took its place: the buttons act on what the person sees chosen. The skin shown
// again keeps its choice; another starts at its first control.
TEST_F(ChildrenPanel, TheControlJustAddedEditedOrPutInPlaceOfARemovedOneIsSelected)
{
    const RCPtr<LAppSkin> skin = Skin({{u"Test.A", u"first"}, {u"Test.B", u"second"}, {u"Test.C", u"third"}});
    ASSERT_EQ(panel->SetAppSkin(skin), S_OK);
    // Reads the list afresh at each call, so it always tells the present choice.
    const auto selected = [this] { return Utf8(List().GetItemText(1, List().GetSelectedIndex())); };

    // Starts from a middle row, so "added" can be chosen only if the add moved the selection.
    List().SetSelectedIndex(1, -1, true);
    Enter(u"Framework.Button", u"added");
    Click(u"buttonAddChild");
    EXPECT_EQ(selected(), "added");

    List().SetSelectedIndex(0, -1, true);
    Enter(nullptr, u"edited");
    Click(u"buttonEditChild");
    ASSERT_EQ(Column(1), (std::vector<std::string>{"second", "third", "added", "edited"}));
    EXPECT_EQ(selected(), "edited");

    // Row 1 is "third". Once it is gone "added" has moved up into row 1, and the same index now
    // means that control.
    List().SetSelectedIndex(1, -1, true);
    runner->answers = {6};
    Click(u"buttonRemoveChild");
    ASSERT_EQ(Column(1), (std::vector<std::string>{"second", "added", "edited"}));
    EXPECT_EQ(selected(), "added") << "the control in the removed one's place";
    // Row 2 is "edited", the last. Two rows remain, so index 2 is brought down to 1, which is
    // "added" again.
    List().SetSelectedIndex(2, -1, true);
    runner->answers = {6};
    Click(u"buttonRemoveChild");
    EXPECT_EQ(selected(), "added") << "the last, when the last went";

    ASSERT_EQ(panel->SetAppSkin(skin), S_OK);
    EXPECT_EQ(selected(), "added") << "the same skin again";
    // The other skin has an "added" in row 1 as well, so a choice carried over by name or by row
    // would show up here instead of "one".
    ASSERT_EQ(panel->SetAppSkin(Skin({{u"Test.A", u"one"}, {u"Test.B", u"added"}})), S_OK);
    EXPECT_EQ(selected(), "one") << "another skin";
    EXPECT_TRUE(Enabled(u"buttonEditChild"));
    EXPECT_TRUE(Enabled(u"buttonRemoveChild"));
}

TEST_F(ChildrenPanel, OfTwoEqualNamesTheLastIsRemovedAfterYes)
{
    const RCPtr<LAppSkin> skin = Skin({{u"Test.A", u"twin"}, {u"Test.B", u"other"}, {u"Test.C", u"twin"}});
    ASSERT_EQ(panel->SetAppSkin(skin), S_OK);
    // Selects the first twin, yet the lookup by name finds the last, so Test.C goes and Test.A
    // stays.
    List().SetSelectedIndex(0, -1, true);
    // One answer per click: 7 is taken as No and changes nothing, and 6 is the answer the panel
    // accepts as Yes. After the No the selection still stands, so the second click asks the same
    // question.
    runner->answers = {7, 6};
    Click(u"buttonRemoveChild");
    EXPECT_EQ(skin->GetChildren().GetCount(), 3u) << "No keeps it";
    EXPECT_EQ(counter->changes, 0);
    Click(u"buttonRemoveChild");
    EXPECT_EQ(Model(*skin), (std::vector<std::string>{"Test.A twin", "Test.B other"}));
    // Title, text and the button value in parentheses, twice over, once for each click.
    EXPECT_EQ(runner->asked, (std::vector<std::string>(
                                 2, "Remove Control: Are you sure you want to remove Control: twin (4)")));
    EXPECT_EQ(counter->changes, 1);
}

TEST_F(ChildrenPanel, TheGoToEntriesActOnlyUnderAnApplicationEditor)
{
    const RCPtr<LAppSkin> skin = Skin({{u"Test.A", u"first"}, {u"Test.B", u"second"}});
    // Hands the entry's notification straight to the panel, without a distributor and without
    // opening a menu.
    const auto choose = [](LControl& control, const WCHAR* id)
    { control.ReceiveNotification(nullptr, LNotification::Create(id, nullptr)); };
    ASSERT_EQ(panel->SetAppSkin(skin), S_OK);
    choose(*panel, NID_MENU_GOTO_CHILD);
    SUCCEED() << "under another root the entries do nothing";

    const RCPtr<OpeningEditor> editor(new OpeningEditor());
    const AppChildrenPanelRCPtr inner =
        window.MakeFromSkin<LAppChildrenPanel>(u"panelAppChildren", ControlRCPtr(editor.Get()));
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->SetAppSkin(skin), S_OK);
    // Row 1 rather than the row chosen at first, to show that the entries take the selected
    // control's name.
    inner->GetList()->SetSelectedIndex(1, -1, true);
    choose(*inner, NID_MENU_GOTO_CHILD);
    choose(*inner, NID_MENU_GOTO_CONTROL);
    EXPECT_EQ(editor->opened, (std::vector<std::string>{"second", "second running"}));
}

TEST_F(ChildrenPanel, ARightClickSelectsTheClickedRow)
{
    ASSERT_EQ(panel->SetAppSkin(Skin({{u"Test.A", u"first"}, {u"Test.B", u"second"}})), S_OK);
    // The parameter names column 0, row 1. Showing the skin had selected row 0, so a selection of
    // 1 can only come from the click.
    List().Distribute(LNotification::Create(
        NID_ITEM_RIGHT_CLICK, RCPtr<LRefCountedObject>(new LMultiColumnListBox::CellParam(0, 1))));
    EXPECT_EQ(List().GetSelectedIndex(), 1);
}
} // namespace
} // namespace QV
