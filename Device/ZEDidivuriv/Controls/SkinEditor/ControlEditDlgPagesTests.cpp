/*
 * Drives the control edit dialog through its layout page, class page and menu bar, against a live
 * editor application. A test opens a dialog on a descriptor of the skin "Main", changes a field or
 * posts a menu command, and then reads the model's descriptors, the dialog's title and its unsaved
 * state. Page edits apply to the model at once, while posted notifications wait for Deliver and
 * menu commands for the window's pending step, so the helpers run both by hand. A double of the
 * application editor counts the saves and openings that the commands ask for.
 */
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include <gtest/gtest.h>

#include <string>

namespace QV
{
namespace
{
using namespace Testing;

// Both prefixes end in a slash because the tests append a path that is relative to the page; the
// search itself starts at the dialog.
constexpr char16_t LayoutPage[] = u"tabControl/pageHolder/layout/";
constexpr char16_t ClassPage[] = u"tabControl/pageHolder/class/";

// Hosts differ in their instance name alone. Their sub-controls are declared by the shared class
// skin, so "dial" under hostA and "dial" under hostB are two descriptors of one declaration, and
// an edit of one has to show up in the other.
RCPtr<LControlDescriptor> PageHost(const char16_t* name)
{
    return ClassHost(u"PageHost", name, u"PageDial", {u"dial", u"meter"});
}

// A skin "Main" with its main control and two hosts of one class skin, each with the
// sub-controls "dial" and "meter"; the editor's skin comes from the resources.
class ControlEditPages : public EditorApplicationFixture
{
protected:
    void SetUp() override
    {
        EditorApplicationFixture::SetUp();
        StartEditorApplication({PageHost(u"hostA"), PageHost(u"hostB")});
        editor->skin = editorSkin;
        // With the editor open, Export has something to write through and a top-level control has
        // a way up, so both commands can be tested without further preparation.
        editor->open = editor->canOpen = true;
        SetAppEditorSeam(editor);
    }
    void TearDown() override
    {
        // An export notification makes open dialogs clean, so closing them below asks nothing even
        // after a test that left edits behind. Post only queues it, which is why Deliver has to
        // come before the closing.
        LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(NID_APP_EDITS_EXPORTED));
        Deliver();
        EXPECT_TRUE(CloseAllControlEditDlgs());
        // The dialogs are closed while the editor is still installed; the seam is emptied before
        // the application goes down, so that the next test does not meet this test's double.
        SetAppEditorSeam(nullptr);
        EditorApplicationFixture::TearDown();
    }

    // Looks the descriptor up anew on each call, so an expectation written after an edit reads the
    // model as it is at that moment.
    RCPtr<LControlDescriptor> Top(const char16_t* name) { return FindTopLevel(*mainSkin, name); }
    RCPtr<LControlDescriptor> Dial(const char16_t* host) { return FindDescendant(Top(host), u"dial"); }
    // Takes the place of the idle pass that would otherwise run the queued notifications.
    static void Deliver() { LNotificationCenterManager::GetInstance()->ProcessQueues(false); }

    // The cast gives null when the control found is not a T, so callers assert the result before
    // they use it.
    template <class T = LControl> static RCPtr<T> Child(LControlEditDlg& dialog, const std::u16string& path)
    {
        return RCPtr<T>(dynamic_cast<T*>(FindChildControl(ControlRCPtr(&dialog), path).Get()));
    }
    static RCPtr<LMainMenu> Bar(LControlEditDlg& dialog) { return Child<LMainMenu>(dialog, u"mainMenu"); }
    static bool Enabled(LControlEditDlg& dialog, const WCHAR* command)
    {
        // The flag goes in as true, so a command whose state the dialog leaves alone reads as
        // enabled too.
        bool enabled = true;
        EXPECT_EQ(dialog.QueryMenuItemEnabled(nullptr, 0, WideString(command), enabled), S_OK);
        return enabled;
    }
    // A menu command as the bar's popup sends it: posted to the dialog's window, which hands it
    // on in its idle step.
    static void Command(LControlEditDlg& dialog, const WCHAR* command,
                        const RCPtr<LMenuActivationParam>& chosen = nullptr)
    {
        auto* window = dynamic_cast<LRootWindow*>(dialog.GetRootWindowRef().Get());
        // A fatal assertion leaves only this helper, not the test that called it; the test goes on
        // and fails again at its own expectations.
        ASSERT_NE(window, nullptr);
        ASSERT_GE(window->Post(LNotification::Create(command, RCPtr<LRefCountedObject>(chosen.Get()))), 0);
        // Runs the posted command before returning, so the caller can check its effects on the
        // next line.
        window->ProcessPending(false);
    }

    // gtest builds a new fixture object for each test, so the counters for opens and saves start
    // afresh and can be compared with exact numbers.
    RCPtr<AppEditorDouble> editor{new AppEditorDouble};
};

TEST_F(ControlEditPages, ALayoutEditReachesEveryDescriptorOfTheDeclaration)
{
    // Another descriptor of the same declaration, as a copy of the skin held elsewhere would be.
    const RCPtr<LControlDescriptor> twin =
        LControlDescriptor::CreateForAppSkin(u"Test.Probe", u"mainControl", AppSkinName(u"Main", {}));
    // The twin is not placed in mainSkin. What ties it to the skin's own main control is the
    // declaration: the same class, the same name and the same owner skin "Main".
    twin->SetLayout(PlacedLayout(100, 100, 400, 300));
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Top(u"mainControl"), {u"Main"});
    ASSERT_TRUE(dialog);
    const ControlRCPtr field =
        Child(*dialog, std::u16string(LayoutPage) + u"xPosition/relativeAbsolutePanel/numericUpDownAbsSize");
    ASSERT_TRUE(field);
    // No Deliver follows: the new value has to be in both descriptors as soon as the field has
    // changed. The title then reads "(*2)", with two descriptors of the declaration alive, the
    // skin's own and the twin.
    EditorFields::SetValue(*field, 120);
    EXPECT_EQ(Top(u"mainControl")->GetLayout()->xPosition.absOffset, 120);
    EXPECT_EQ(twin->GetLayout()->xPosition.absOffset, 120);
    EXPECT_EQ(Utf8(dialog->GetText()), "(*2) ROOT : Test.Probe : mainControl");
}

TEST_F(ControlEditPages, LoadingThePagesAppliesAndPostsNothing)
{
    // This dialog is opened first as a witness. A reload would give it a new edited copy, so an
    // unchanged pointer after Deliver shows that filling the pages of the second dialog was not
    // taken for an edit and announced.
    const ControlEditDlgRCPtr other = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    ASSERT_TRUE(other);
    const RCPtr<LControlDescriptor> otherCopy = other->GetEditedCopy();
    const RCPtr<LLayoutDescriptor> before = Dial(u"hostB")->GetLayout();
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Dial(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(dialog);
    Deliver();
    EXPECT_EQ(other->GetEditedCopy().Get(), otherCopy.Get()) << "nothing told the others to reload";
    // Compares the layout objects and not their values, so that putting in a new layout with equal
    // values would be noticed as well.
    EXPECT_EQ(Dial(u"hostB")->GetLayout().Get(), before.Get());
    EXPECT_FALSE(dialog->HasUnsavedEdits());
    const RCPtr<LTextBox> className =
        Child<LTextBox>(*dialog, std::u16string(ClassPage) + u"textBoxClassName");
    ASSERT_TRUE(className);
    EXPECT_EQ(Utf8(className->GetText()), "PageDial");
}

TEST_F(ControlEditPages, ThePanelsAreLabelledForTheirAxis)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Dial(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(dialog);
    // The panels reuse the same label name inside, so a path has to go through the panel to be
    // unique, and the text has to tell the axis and, for the limits, min from max.
    const struct
    {
        const char16_t* label;
        const char* text;
    } cases[] = {
        {u"xMinSizeToControl/labelSizeToControl", "X Min Size To Control"},
        {u"xMaxSizeToControl/labelSizeToControl", "X Max Size To Control"},
        {u"yMinSizeToControl/labelSizeToControl", "Y Min Size To Control"},
        {u"yMaxSizeToControl/labelSizeToControl", "Y Max Size To Control"},
        {u"xSizeToControl/labelSizeToControl", "X Size To Control"},
        {u"ySizeToControl/labelSizeToControl", "Y Size To Control"},
        {u"xPosition/labelPositionToControl", "X Position To Control"},
        {u"yPosition/labelPositionToControl", "Y Position To Control"},
    };
    for (const auto& c : cases)
    {
        const ControlRCPtr label = Child(*dialog, std::u16string(LayoutPage) + c.label);
        ASSERT_TRUE(label) << Utf8(WideString(c.label));
        EXPECT_EQ(Utf8(label->GetText()), c.text);
    }
}

TEST_F(ControlEditPages, AFontEditIsStoredWithTheDeclaration)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Dial(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(dialog);
    const RCPtr<LButton> sizeOverride =
        Child<LButton>(*dialog, std::u16string(LayoutPage) + u"font/buttonOverrideFontSize");
    const ControlRCPtr size = Child(*dialog, std::u16string(LayoutPage) + u"font/numericUpDownFontSize");
    ASSERT_TRUE(sizeOverride && size);
    sizeOverride->SetChecked(true);
    EditorFields::SetValue(*size, 17);
    // Read from hostB although the dialog was opened from hostA, to show that the font travels by
    // declaration. This is an assertion because the next line goes through the pointer.
    ASSERT_TRUE(Dial(u"hostB")->font);
    EXPECT_EQ(Dial(u"hostB")->font->size, 17.0f);
    EXPECT_TRUE(dialog->HasUnsavedEdits());
}

TEST_F(ControlEditPages, AStringTableEditShowsAsUnsavedAndReachesTheModel)
{
    StringTableEntry label;
    label.texts[LanguageEnglish] = u"Level";
    // Each host gets a table object of its own, so finding "Gain" under hostB later proves that
    // the edit was carried over and not that the two share one table. The tables are set before
    // the dialog opens, because the dialog works on a copy taken from the model.
    for (const char16_t* host : {u"hostA", u"hostB"})
        Dial(host)->stringTable =
            RCPtr<LStringTable>(new LStringTable(StringTableEntries{{u"LABEL", label}}));
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Dial(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(dialog);
    const RCPtr<LControlEditStringPropertyPanel> strings =
        Child<LControlEditStringPropertyPanel>(*dialog, std::u16string(ClassPage) + u"strings");
    ASSERT_TRUE(strings && strings->GetShownStringTable());
    StringTableEntry entry;
    entry.texts[LanguageEnglish] = u"Gain";
    ASSERT_GE(strings->GetShownStringTable()->SetEntry(u"LABEL", entry), 0);
    WideString text;
    EXPECT_TRUE(Dial(u"hostA")->stringTable->Lookup(u"LABEL", text));
    EXPECT_EQ(Utf8(text), "Level") << "the page edits the dialog's copy, not the model";

    // Changing the table directly tells nobody. This notification is what makes the dialog apply
    // its copy, after which both hosts go from "Level" to "Gain".
    strings->Distribute(LNotification::Create(NID_VALUE_CHANGE));
    for (const char16_t* host : {u"hostA", u"hostB"})
    {
        ASSERT_TRUE(Dial(host)->stringTable);
        EXPECT_TRUE(Dial(host)->stringTable->Lookup(u"LABEL", text));
        EXPECT_EQ(Utf8(text), "Gain") << Utf8(WideString(host));
    }
    EXPECT_TRUE(dialog->HasUnsavedEdits());
    EXPECT_EQ(Utf8(dialog->GetText()), "(*2) PageHost:Default : PageDial : dial");
}

TEST_F(ControlEditPages, AnEditElsewhereLeavesAControlWithoutTablesWithout)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Dial(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(dialog);
    const RCPtr<LButton> visible =
        Child<LButton>(*dialog, std::u16string(LayoutPage) + u"appearance/buttonIsVisible");
    ASSERT_TRUE(visible);
    // The first switch applies a change and the second takes it back. The applying must not give
    // hostB empty tables it never had, and the unsaved state has to follow the difference from the
    // opening state, not the fact that something was touched.
    visible->SetChecked(!visible->IsOn());
    visible->SetChecked(!visible->IsOn());
    EXPECT_FALSE(Dial(u"hostB")->stringTable);
    EXPECT_FALSE(Dial(u"hostB")->createParams);
    EXPECT_FALSE(dialog->HasUnsavedEdits()) << "switched back, nothing is left to save";
}

TEST_F(ControlEditPages, AChangeOfTheChildrenReloadsTheDialogItself)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    ASSERT_TRUE(dialog);
    const RCPtr<LControlEditStringPropertyPanel> children =
        Child<LControlEditStringPropertyPanel>(*dialog, std::u16string(ClassPage) + u"panelViewChildren");
    const RCPtr<LButton> visible =
        Child<LButton>(*dialog, std::u16string(LayoutPage) + u"appearance/buttonIsVisible");
    ASSERT_TRUE(children && visible);
    // Holding a counted reference keeps the old copy alive, so its address cannot be used again
    // and the pointer comparisons below are reliable.
    RCPtr<LControlDescriptor> copy = dialog->GetEditedCopy();
    visible->SetChecked(!visible->IsOn());
    EXPECT_EQ(dialog->GetEditedCopy().Get(), copy.Get());
    // A plain layout edit kept the copy, but a change of the children replaces it. The panel has
    // to be bound to the new copy afterwards, or its next edit would go into one the dialog has
    // dropped.
    children->Distribute(LNotification::Create(NID_VALUE_CHANGE));
    EXPECT_NE(dialog->GetEditedCopy().Get(), copy.Get());
    EXPECT_EQ(children->GetControlDescriptor().Get(), dialog->GetEditedCopy().Get());
}

// hostA and hostB share a class skin, but as top-level controls of "Main" they are separate
// declarations. Removing a child therefore takes hostA from two children to one and leaves hostB
// at two, unlike an edit of "dial", which reaches both hosts.
TEST_F(ControlEditPages, AChildRemovedOnTheChildrenPageIsUnsavedAndReachesTheModel)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    ASSERT_TRUE(dialog);
    const RCPtr<LControlEditStringPropertyPanel> children =
        Child<LControlEditStringPropertyPanel>(*dialog, std::u16string(ClassPage) + u"panelViewChildren");
    ASSERT_TRUE(children && children->GetList());
    ASSERT_EQ(children->GetList()->GetRowCount(), 2u);
    children->GetList()->SetSelectedIndex(1, -1, true);
    // The answer has to be queued before the click, because the removal asks its question while
    // the click is being handled.
    boxes.Answer(6);
    children->GetChild(u"buttonRemoveChild")->Distribute(LNotification::Create(NID_LEFT_CLICK, nullptr));
    boxes.Verify();
    EXPECT_EQ(children->GetList()->GetRowCount(), 1u);
    EXPECT_TRUE(dialog->HasUnsavedEdits()) << "the baseline keeps its own children";
    EXPECT_EQ(Utf8(dialog->GetText()).substr(0, 2), "(*");
    EXPECT_EQ(Top(u"hostA")->GetChildren()->GetCount(), 1u) << "applied to the model";
    EXPECT_EQ(Top(u"hostB")->GetChildren()->GetCount(), 2u) << "another declaration keeps its children";
}

TEST_F(ControlEditPages, TheChildrenListOpensTheDialogOfTheChosenChild)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    ASSERT_TRUE(dialog);
    const RCPtr<LControlEditStringPropertyPanel> children =
        Child<LControlEditStringPropertyPanel>(*dialog, std::u16string(ClassPage) + u"panelViewChildren");
    ASSERT_TRUE(children && children->GetList());
    children->GetList()->SetSelectedIndex(1, -1, true);
    // The command goes straight to the panel, which takes the child from the row selected in its
    // list: row 0 is "dial" and row 1 is "meter".
    children->ReceiveNotification(nullptr, LNotification::Create(NID_MENU_GOTO_CHILD, nullptr));
    const std::vector<ControlEditDlgRCPtr> open = GetOpenControlEditDlgs();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(Utf8(open[1]->GetPath()), "PageHost:Default|meter");
    // The child's ancestor names are those of the dialog that opened it with that dialog's own
    // control added, here "Main" and then "hostA".
    ASSERT_EQ(open[1]->GetAncestorNames().size(), 2u);
    EXPECT_EQ(Utf8(open[1]->GetAncestorNames()[1]), "hostA");
}

TEST_F(ControlEditPages, AControlWhoseWindowWentLeavesItsNamesForTheInheritedFont)
{
    // Serves as a marker: if "Arial" comes back at the end, the font was found by way of the
    // skin's name.
    mainSkin->font = FontRequest(u"Arial", 0, -1);
    auto* window = dynamic_cast<LRootWindow*>(app->GetRootWindow(0).Get());
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->CreateRootControl(u"mainControl"), S_OK);
    // This reference keeps the control alive after the window lets it go, so the case tested is a
    // control without a window and not a destroyed one.
    const ControlRCPtr running = window->GetRootControl();
    const ControlEditDlgRCPtr dialog = OpenControlEditDlgForControl(running);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->GetAncestorNames().empty());
    ASSERT_EQ(window->SetRootControl(nullptr), S_OK);
    ASSERT_FALSE(running->GetRootWindowRef()) << "the control has left its window";

    const RCPtr<LButton> visible =
        Child<LButton>(*dialog, std::u16string(LayoutPage) + u"appearance/buttonIsVisible");
    ASSERT_TRUE(visible);
    // By the end of this edit the dialog has let go of the running control and has "Main" as its
    // ancestor name instead. Without that name there would be no path left to the skin's font.
    visible->SetChecked(!visible->IsOn());
    EXPECT_FALSE(dialog->GetRunningControl());
    ASSERT_EQ(dialog->GetAncestorNames().size(), 1u);
    EXPECT_EQ(Utf8(dialog->GetAncestorNames()[0]), "Main");
    RCPtr<LFontDescriptor> parent;
    RCPtr<LFontDescriptor> application;
    dialog->GetInheritedFonts(parent, application);
    ASSERT_TRUE(parent);
    EXPECT_EQ(Utf8(parent->family), "Arial") << "the application skin's font is still found";
}

// The menu bar.

std::string Items(const LMenuDescriptor& menu)
{
    // Writes labels separated by blanks with sub-items in parentheses, so Parent followed by a
    // Child item holding dial and meter gives "Parent Child(dial meter)". An item can be passed on
    // as a menu, which is what lets the function call itself.
    std::string text;
    for (ULONG i = 0; i < menu.GetItemCount(); ++i)
    {
        const RCPtr<LMenuItemDescriptor> item = menu.GetItem(i);
        text += (text.empty() ? "" : " ") + Utf8(item->label);
        if (item->GetItemCount() > 0)
            text += "(" + Items(*item) + ")";
    }
    return text;
}

TEST_F(ControlEditPages, TheGoToChildItemListsTheSubControlsAndIsOffWithoutAny)
{
    const ControlEditDlgRCPtr host = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    ASSERT_TRUE(host);
    ASSERT_TRUE(Bar(*host));
    const RCPtr<LMenuDescriptor> goTo = Bar(*host)->GetMenu(1);
    ASSERT_TRUE(goTo);
    EXPECT_EQ(Items(*goTo), "Parent Child(dial meter)");
    EXPECT_TRUE(Enabled(*host, NID_MENU_GOTO_CHILD));

    const ControlEditDlgRCPtr dial = OpenControlEditDlg(Dial(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(dial);
    // Without sub-controls the Child item stays in the menu and is only disabled, so the positions
    // of the items do not depend on the control.
    EXPECT_EQ(Items(*Bar(*dial)->GetMenu(1)), "Parent Child");
    EXPECT_FALSE(Enabled(*dial, NID_MENU_GOTO_CHILD));
    EXPECT_TRUE(Enabled(*dial, NID_MENU_FILE_EXPORT)) << "other items keep their state";
}

// Chosen in the open Go To menu, as a click or Enter chooses it, the Child item opens the list of
// sub-controls and the menu stays open; nothing else opens.
TEST_F(ControlEditPages, TheChildItemOpensTheListOfSubControlsWhenChosen)
{
    const ControlEditDlgRCPtr host = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    ASSERT_TRUE(host && Bar(*host));
    // GetMenuControl gives the live control that can drop down, whereas GetMenu in the other tests
    // gives only the description of its items.
    const ComboMenuRCPtr goTo = Bar(*host)->GetMenuControl(1);
    ASSERT_TRUE(goTo && goTo->GetPopupMenu());
    ASSERT_EQ(goTo->ShowDropDown(true), S_OK);
    const PopupMenuRCPtr popup = goTo->GetPopupMenu();
    ASSERT_TRUE(popup->IsShown(true));
    popup->SetSelectedIndex(1, -1, true);
    popup->OnKeyPress(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(0x0D, true, false, 0), 0)));
    Deliver();
    const PopupMenuRCPtr children = popup->GetOpenSubmenu();
    ASSERT_TRUE(children) << "the list of sub-controls is open";
    EXPECT_TRUE(children->IsShown(true));
    ASSERT_TRUE(children->GetMenu());
    EXPECT_EQ(Items(*children->GetMenu()), "dial meter");
    EXPECT_TRUE(popup->IsShown(true)) << "the menu stays open";
    // Choosing an item that has a list of its own must not also run its command, which would have
    // opened a second dialog.
    EXPECT_EQ(GetOpenControlEditDlgs().size(), 1u);
}

TEST_F(ControlEditPages, AChosenChildItemOpensThatChildsDialog)
{
    const ControlEditDlgRCPtr host = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    ASSERT_TRUE(host);
    const RCPtr<LMenuItemDescriptor> children = Bar(*host)->GetMenu(1)->GetItem(1);
    ASSERT_TRUE(children && children->GetItemCount() == 2);
    // The parameter carries the Child item together with the place chosen in it, which is how one
    // command serves any sub-control; here it leads to "meter".
    Command(*host, NID_MENU_GOTO_CHILD,
            LMenuActivationParam::Create(ConstRCPtr<LRefCountedObject>(children.Get()), 1, 2));
    ASSERT_EQ(GetOpenControlEditDlgs().size(), 2u);
    const ControlEditDlgRCPtr meter = GetOpenControlEditDlgs()[1];
    EXPECT_EQ(Utf8(meter->GetPath()), "PageHost:Default|meter");
    ASSERT_EQ(meter->GetAncestorNames().size(), 2u);
    EXPECT_EQ(Utf8(meter->GetAncestorNames()[1]), "hostA");
}

TEST_F(ControlEditPages, GoingUpFromTheTopOpensTheApplicationEditor)
{
    const ControlEditDlgRCPtr host = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    ASSERT_TRUE(host);
    EXPECT_TRUE(Enabled(*host, NID_MENU_GOTO_PARENT));
    Command(*host, NID_MENU_GOTO_PARENT);
    EXPECT_EQ(editor->opens, 1);
    // A top-level control has no parent control, so the application editor is opened and the
    // number of control dialogs stays at one.
    EXPECT_EQ(GetOpenControlEditDlgs().size(), 1u);
}

TEST_F(ControlEditPages, GoingUpFromASubControlOpensItsParentsDialog)
{
    const ControlEditDlgRCPtr dial = OpenControlEditDlg(Dial(u"hostA"), {u"Main", u"hostA"});
    ASSERT_TRUE(dial);
    Command(*dial, NID_MENU_GOTO_PARENT);
    ASSERT_EQ(GetOpenControlEditDlgs().size(), 2u);
    // "dial" is declared in a class skin, and the way up leads to the host that uses it, a control
    // of "Main"; the application editor is left alone.
    EXPECT_EQ(Utf8(GetOpenControlEditDlgs()[1]->GetPath()), "ROOT|Main|hostA");
    EXPECT_EQ(editor->opens, 0);
}

TEST_F(ControlEditPages, WithoutAWayUpTheParentItemIsOff)
{
    const ControlEditDlgRCPtr dial = OpenControlEditDlg(Dial(u"hostA"), {});
    ASSERT_TRUE(dial);
    EXPECT_FALSE(Enabled(*dial, NID_MENU_GOTO_PARENT));
    // Sent although the item is off, because the handler has to refuse by itself when it finds no
    // parent; the disabled item is not the only guard.
    Command(*dial, NID_MENU_GOTO_PARENT);
    EXPECT_EQ(GetOpenControlEditDlgs().size(), 1u);
    EXPECT_EQ(editor->opens, 0);
}

TEST_F(ControlEditPages, ExportWritesTheSkinFiles)
{
    const ControlEditDlgRCPtr dialog = OpenControlEditDlg(Top(u"mainControl"), {u"Main"});
    ASSERT_TRUE(dialog);
    Command(*dialog, NID_MENU_FILE_EXPORT);
    // Nothing was edited before, so Export writes on request and does not depend on there being
    // unsaved changes.
    EXPECT_EQ(editor->saves, 1);
}

TEST_F(ControlEditPages, ABarWithoutTheChildItemGetsNoChildList)
{
    const ControlEditDlgRCPtr host = OpenControlEditDlg(Top(u"hostA"), {u"Main"});
    ASSERT_TRUE(host);
    const RCPtr<LMenuDescriptor> single(new LMenuDescriptor);
    ASSERT_EQ(single->InsertNewItem(0, u"Parent", NID_MENU_GOTO_PARENT, true, false), 0);
    ASSERT_EQ(Bar(*host)->SetMenu(1, single), S_OK);
    // The rebuilding has to look for the Child item and not rely on its position. A list hung
    // under the wrong item would show here as parentheses after "Parent".
    host->RebuildGoToChildMenu();
    EXPECT_EQ(Items(*Bar(*host)->GetMenu(1)), "Parent");
}
} // namespace
} // namespace QV
