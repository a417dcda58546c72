/*
 * Checks that registering the framework controls binds each listed class name to the right class,
 * and that a few bare control objects start empty. One table pairs names with creation functions,
 * and the first test compares it row by row with what the factory holds. Other tests go through
 * the factory's lookup and creation to cover letter case, repeated registration and the type of
 * the built control. The last test calls constructors directly, so neither a factory nor a
 * descriptor takes part. Each factory test makes its own fixture and must register the classes
 * before it looks names up, so no registration carries over between tests.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/CenteredSlider.h"
#include "Device/ZEDidivuriv/Controls/Framework/CheckedListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboSlider.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboView.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dropper.h"
#include "Device/ZEDidivuriv/Controls/Framework/FiFoTextPanel.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/Graph.h"
#include "Device/ZEDidivuriv/Controls/Framework/Knob.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Controls/Framework/LevelMeter.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/MainMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/ProgressBar.h"
#include "Device/ZEDidivuriv/Controls/Framework/RadioButtonPanel.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollBar.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"
#include "Device/ZEDidivuriv/Controls/Framework/Slider.h"
#include "Device/ZEDidivuriv/Controls/Framework/Splitter.h"
#include "Device/ZEDidivuriv/Controls/Framework/StatusBar.h"
#include "Device/ZEDidivuriv/Controls/Framework/TabControl.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/TreeView.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace QV
{
namespace
{
using namespace Testing;

// True for T itself and for any class derived from it, and false for an empty pointer, because
// dynamic_cast turns null into null. To tell a base class from its subclass a test has to add a
// second, negated check.
template <class T> bool Is(const ControlRCPtr& control)
{
    // The cast is made on the raw pointer, so the answer comes from the object's runtime type and
    // no reference is taken.
    return dynamic_cast<T*>(control.Get()) != nullptr;
}

// Makes a 16-bit name printable in a failure message; the literals in the tables convert to the
// parameter type on the way in.
std::string NarrowName(const WideString& text)
{
    // The narrow text is a temporary that dies at the end of this statement. Returning std::string
    // copies its characters first, so returning the bare buffer pointer instead would leave it
    // dangling.
    return text.ToNarrow().GetBuffer();
}

// One row of the table. Several names may share a creation function, as Framework.ComboBox and
// Framework.ComboTextBox do, but a name may have only one row.
struct NameAndClass
{
    // Points at a string literal, which lives as long as the program, so the table owns nothing.
    const char16_t* name;
    // Compared by address and not called through this table. Each class has its own instance of
    // the Create template, so the address tells which class a name is bound to.
    ControlCreateFunction create;
};

// Every framework name whose class exists, with the class it creates. Sorted by name, one row per
// line; a new class adds its names here as it adds them to the registration.
const NameAndClass ExpectedClasses[] = {
    {u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnComboBoxEditable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnTextBoxEditable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.Button", &LControl::Create<LButton>},
    {u"Framework.CenteredSlider", &LControl::Create<LCenteredSlider>},
    {u"Framework.CenteredSliderBounds", &LControl::Create<LPanel>},
    {u"Framework.CheckedComboBox", &LControl::Create<LCheckedComboBox>},
    {u"Framework.CheckedListBox", &LControl::Create<LCheckedListBox>},
    {u"Framework.CheckedListBoxItem", &LControl::Create<LCheckedListBoxItem>},
    {u"Framework.CheckedListboxNoScroll", &LControl::Create<LCheckedListBox>},
    {u"Framework.ClientPositionPanel", &LControl::Create<LPanel>},
    {u"Framework.ColorizorPanel.AlphaModPanel", &LControl::Create<LPanel>},
    {u"Framework.ColorizorPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ComboBox", &LControl::Create<LComboBox>},
    {u"Framework.ComboBoxEditableListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.ComboBoxWithIcons", &LControl::Create<LCheckedComboBox>},
    {u"Framework.ComboMenu", &LControl::Create<LComboMenu>},
    {u"Framework.ComboSlider", &LControl::Create<LComboSlider>},
    {u"Framework.ComboSlider.DropDownPanel", &LControl::Create<LPanel>},
    {u"Framework.ComboTextBox", &LControl::Create<LComboBox>},
    {u"Framework.ComboView", &LControl::Create<LComboView>},
    {u"Framework.ControlEditorDialog.ChildViewPanel.ChildViewMultiColumnListBox", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.ControlEditorDialog.ClassEditPanel", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel.HexPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel.RGBEditPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.FillTypePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.AppearancePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel.InheritsFromPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.OrderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlsPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToSibTypePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientPositionPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel.DockingPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.AlphaMaskHeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.SettingsPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ResizeTypePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.SizePanelEdit", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookEditorPanel.TextDescriptorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.AddRemoveSelectLookPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl", &LControl::Create<LTabControl>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.ButtonHolder", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.PageHolder", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.OverrideLookEditorPanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.RelativeAbsolutePanel", &LControl::Create<LPanel>},
    {u"Framework.ControlEditorDialog.TabControl", &LControl::Create<LTabControl>},
    {u"Framework.ControlEditorDialog.TabControl.ButtonHolder", &LControl::Create<LScrollView>},
    {u"Framework.ControlEditorDialog.TabControl.PageHolder", &LControl::Create<LScrollView>},
    {u"Framework.Dialog", &LControl::Create<LDialog>},
    {u"Framework.DialogAppSkinEditor.PanelAppName", &LControl::Create<LPanel>},
    {u"Framework.DialogAppSkinEditor.SkinAndFontPanel", &LControl::Create<LPanel>},
    {u"Framework.Dropper", &LControl::Create<LDropper>},
    {u"Framework.EditableListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.FiFoTextPanel", &LControl::Create<LFiFoTextPanel>},
    {u"Framework.FileDropper", &LControl::Create<LFileDropper>},
    {u"Framework.Graph", &LControl::Create<LGraph>},
    {u"Framework.Knob", &LControl::Create<LKnob>},
    {u"Framework.Label", &LControl::Create<LLabel>},
    {u"Framework.LevelMeter", &LControl::Create<LLevelMeter>},
    {u"Framework.ListBox", &LControl::Create<LListBox>},
    {u"Framework.ListBox.NoScrollEditableComboBox", &LControl::Create<LListBox>},
    {u"Framework.ListBox.NoScrollEditableText", &LControl::Create<LListBox>},
    {u"Framework.ListBox2ColumnSortableEditable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.ListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.ListBoxItemWithIcons", &LControl::Create<LCheckedListBoxItem>},
    {u"Framework.ListBoxWithIcons", &LControl::Create<LCheckedListBox>},
    {u"Framework.MainMenu", &LControl::Create<LMainMenu>},
    {u"Framework.MenuItem", &LControl::Create<LMenuListBoxItem>},
    {u"Framework.MultiStateButton", &LControl::Create<LMultiStateButton>},
    {u"Framework.NonClientListPanel.DockedPartSelectionPanel", &LControl::Create<LPanel>},
    {u"Framework.NonClientListPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.NonClientListPanel.NameAndCollapseButtonPanel", &LControl::Create<LPanel>},
    {u"Framework.NumericUpDown", &LControl::Create<LNumericUpDown>},
    {u"Framework.OverlayButton", &LControl::Create<LListBoxItem>},
    {u"Framework.Panel", &LControl::Create<LPanel>},
    {u"Framework.PartPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.PartPanel.NameAndCollapseButtonPanel", &LControl::Create<LPanel>},
    {u"Framework.PopupMenu", &LControl::Create<LPopupMenu>},
    {u"Framework.ProgressBar", &LControl::Create<LProgressBar>},
    {u"Framework.RadioButtonPanel", &LControl::Create<LRadioButtonPanel>},
    {u"Framework.ScrollBar", &LControl::Create<LScrollbar>},
    {u"Framework.ScrollChannel", &LControl::Create<LPanel>},
    {u"Framework.ScrollView", &LControl::Create<LScrollView>},
    {u"Framework.Slider", &LControl::Create<LSlider>},
    {u"Framework.SplitterH", &LControl::Create<LSplitterH>},
    {u"Framework.SplitterV", &LControl::Create<LSplitterV>},
    {u"Framework.StatusBar", &LControl::Create<LStatusBar>},
    {u"Framework.TabControl", &LControl::Create<LTabControl>},
    {u"Framework.TextBox", &LControl::Create<LTextBox>},
    {u"Framework.TextBoxEditableListBoxItem", &LControl::Create<LListBoxItem>},
    {u"Framework.TextDescriptorPanel", &LControl::Create<LPanel>},
    {u"Framework.TextDescriptorPanel.HeaderPanel", &LControl::Create<LPanel>},
    {u"Framework.ToolTip", &LControl::Create<LToolTip>},
    {u"Framework.TreeView", &LControl::Create<LTreeView>},
    {u"Framework.TreeViewItem", &LControl::Create<LTreeViewItem>},
    {u"Framework.listbox2ColumnSortable", &LControl::Create<LMultiColumnListBox>},
    {u"Framework.listboxNoScroll", &LControl::Create<LListBox>},
    {u"Framework.listboxNoScrollEditable", &LControl::Create<LListBox>},
};

// Goes from the table to the factory, so a name is covered once it has a row above. No control is
// built here, which lets classes that need particular child parts be checked without a skin.
TEST(FrameworkControls, EveryNameIsBoundToItsClass)
{
    // A fresh kit has its own factory, so the bindings read below come from the one registration
    // call that follows.
    ControlFactoryFixture kit;
    // Fatal on failure: registration stops at the first refusal, and going on would report every
    // name after it as a separate error.
    ASSERT_EQ(RegisterFrameworkControls(*kit.mFactory), S_OK);
    // Holds the text and not the pointers, so two separate literals with the same characters count
    // as one name.
    std::set<std::u16string> seen;
    // The checks in the loop are not fatal, so one run reports every wrong row, each with its
    // name.
    for (const NameAndClass& row : ExpectedClasses)
    {
        // insert answers false in second when the name is already in the set. Without this, a row
        // pasted twice with the same class would pass the comparison below both times.
        EXPECT_TRUE(seen.insert(row.name).second) << "listed twice: " << NarrowName(row.name);
        // An unregistered name yields null here, which differs from every function in the table,
        // so a missing name fails just as a wrong class does.
        EXPECT_EQ(kit.Registered(row.name), row.create) << NarrowName(row.name);
    }
}

// Lookup is exact to the letter. Skins must therefore use the registered spelling, including the
// irregular ones such as Framework.listboxNoScroll with its small l and b.
TEST(FrameworkControls, NamesDifferingOnlyInTheCaseOfOneLetterNameNoClass)
{
    // Nothing but the framework's own names is registered, so a hit could only come from a lookup
    // that ignores case.
    ControlFactoryFixture kit;
    RegisterFrameworkControls(*kit.mFactory);
    // Each entry is one letter away from a real name: the B in listBoxNoScroll, the L in
    // ListboxNoScroll, the o in overlayButton, the f of the prefix, and the h in Splitterh.
    for (const char16_t* name : {u"Framework.listBoxNoScroll", u"Framework.ListboxNoScroll", u"Framework.overlayButton",
                                 u"framework.Panel", u"Framework.Splitterh"})
    {
        // The lookup answers null for an unknown name and does not throw, unlike creation below.
        EXPECT_EQ(kit.Registered(name), nullptr) << NarrowName(name);
        // Creating a control of an unknown class throws instead of returning an empty pointer, so
        // callers that load skins have to expect an exception.
        EXPECT_THROW(kit.Create({.name = u"made", .className = name}), std::exception) << NarrowName(name);
    }
}

// Covers both orders: an application class registered before the framework's under the same name,
// and one registered after it.
TEST(FrameworkControls, TheFirstRegistrationOfANameWins)
{
    // The order of the calls on this kit is what is being tested, so they can't be regrouped.
    ControlFactoryFixture kit;
    // The application's own class registered first keeps its name ...
    kit.mFactory->RegisterControlClass(u"Framework.Label", &LControl::Create<LPanel>);
    // Runs with Framework.Label already taken. The framework's own binding for that name must give
    // way to the one in place.
    RegisterFrameworkControls(*kit.mFactory);
    // Label is expected to lead to the panel's creation function, which no framework row pairs
    // with that name, so a match proves the earlier binding survived.
    EXPECT_EQ(kit.Registered(u"Framework.Label"), &LControl::Create<LPanel>);
    // ... and one registered later does not replace the framework's.
    kit.mFactory->RegisterControlClass(u"Framework.Button", &LControl::Create<LLabel>);
    // The attempt just above offered LLabel for this name; the button's function must still be the
    // one found.
    EXPECT_EQ(kit.Registered(u"Framework.Button"), &LControl::Create<LButton>);
    // Goes one step past the lookup and builds the control, to show that creation follows the same
    // binding that the lookup reports.
    const ControlRCPtr made = kit.Create({.name = u"made", .className = u"Framework.Button"});
    // LLabel was the rejected candidate, so a real button here rules out that creation took the
    // later entry.
    EXPECT_TRUE(Is<LButton>(made));
    // Closed by hand while the kit that built it is still alive.
    made->Close();
}

// Builds real objects and asks for their runtime type, where the table test compares only function
// addresses. It concentrates on names whose classes are easily confused.
TEST(FrameworkControls, NamesCreateTheirClassesFromADescriptor)
{
    // Local to the test because the check differs per row: some need a plain type test, others
    // also a negative test or a look at the object's state.
    struct Case
    {
        const char16_t* name;
        // A plain function pointer. Both an instance of Is and a lambda that captures nothing
        // convert to it, so the rows can mix the two.
        bool (*is)(const ControlRCPtr&);
    };
    // In the splitter rows the type test stands before the static_cast, and && skips the cast when
    // it fails. Swapping the two would cast an object of another type and call a method on it.
    const Case cases[] = {
        {u"Framework.Button",
         [](const ControlRCPtr& c) { return Is<LButton>(c) && !Is<LMultiStateButton>(c); }},
        {u"Framework.MultiStateButton", &Is<LMultiStateButton>},
        {u"Framework.Label", &Is<LLabel>},
        {u"Framework.ToolTip", &Is<LToolTip>},
        // An overlay button is a list row, not a button.
        {u"Framework.OverlayButton",
         [](const ControlRCPtr& c) { return Is<LListBoxItem>(c) && !Is<LButton>(c); }},
        {u"Framework.SplitterH",
         [](const ControlRCPtr& c) { return Is<LSplitterH>(c) && !static_cast<LSplitterBase*>(c.Get())->IsVertical(); }},
        {u"Framework.SplitterV",
         [](const ControlRCPtr& c) { return Is<LSplitterV>(c) && static_cast<LSplitterBase*>(c.Get())->IsVertical(); }},
    };
    // One kit serves all the rows; each control is closed before the next is built under the same
    // name.
    ControlFactoryFixture kit;
    // Not fatal here, since a row whose name did not get registered shows up on its own below.
    EXPECT_EQ(RegisterFrameworkControls(*kit.mFactory), S_OK);
    // The row's name is added to each message because all the controls are called "made" and could
    // not be told apart otherwise.
    for (const Case& c : cases)
    {
        // The class name in the spec alone decides what is built; the remaining settings are the
        // defaults.
        const ControlRCPtr made = kit.Create({.name = u"made", .className = c.name});
        // Fatal because the lines below use the control, and closing an empty pointer would crash
        // the test run instead of failing it.
        ASSERT_TRUE(made) << NarrowName(c.name);
        // A wrong type is reported without ending the test, so the control still gets closed and
        // the later rows still run.
        EXPECT_TRUE(c.is(made)) << NarrowName(c.name);
        made->Close();
    }
}

// The state each class starts from before its descriptor is applied: nothing is chosen and no part
// is bound, so a class that fails to find its parts later never acts on a stale one.
TEST(FrameworkControls, ConstructedControlsStartWithNothingChosenAndNoParts)
{
    // The parent has no parent of its own. The controls below are made with new and are not
    // initialized, so what is read is what their constructors alone have set.
    const ControlRCPtr parent(new LPanel(ControlRCPtr(), u"parent"));

    const RCPtr<LComboBox> combo(new LComboBox(parent, u"combo"));
    // -1 stands for no selection, because 0 would already mean the first row.
    EXPECT_EQ(combo->GetSelectedIndex(), -1);
    // The list and text parts must be empty pointers and not merely unused, as code that tests
    // them before use relies on that.
    EXPECT_FALSE(combo->GetListBox());
    EXPECT_FALSE(combo->GetTextBox());

    const RCPtr<LComboView> view(new LComboView(parent, u"view"));
    // Without a view there is nothing to drop down, so the two answers have to agree.
    EXPECT_FALSE(view->GetView());
    EXPECT_FALSE(view->IsDropDownShown());

    const RCPtr<LNumericUpDown> upDown(new LNumericUpDown(parent, u"upDown"));
    // A step of 1 with no decimal places lets the control count in whole numbers before any
    // descriptor sets it up. 1.0 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(upDown->GetIncrement(), 1.0);
    EXPECT_EQ(upDown->GetDecimalPlaces(), 0);
    EXPECT_FALSE(upDown->GetTextBox());

    const RCPtr<LStatusBar> status(new LStatusBar(parent, u"status"));
    // Asks for an empty text right after construction, before anything has been able to set one.
    EXPECT_TRUE(status->GetStatusText().IsEmpty());

    // The direction belongs to the class and is not read from a descriptor, so it must be right
    // straight after construction. Both splitters are temporaries, released at the end of their
    // statement.
    EXPECT_FALSE(RCPtr<LSplitterH>(new LSplitterH(parent, u"h"))->IsVertical());
    EXPECT_TRUE(RCPtr<LSplitterV>(new LSplitterV(parent, u"v"))->IsVertical());

    // The three pointers have different types, so each is wrapped in the common control pointer to
    // fit one list.
    for (const ControlRCPtr& made : {ControlRCPtr(combo.Get()), ControlRCPtr(view.Get()), ControlRCPtr(upDown.Get())})
    {
        // Compares identity: the parent handed to the constructor has to be the very object
        // answered, before any initialization.
        EXPECT_EQ(made->GetParent().Get(), parent.Get());
    }
    // The parent goes last, since the loop above still compares against it.
    parent->Close();
}
} // namespace
} // namespace QV
