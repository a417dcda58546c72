/*
 * Drives the panel through its own methods and through the child controls a person would use, then
 * checks the list it hands back. Lists and docked parts are compared by address, because interning
 * equal docked parts yields the list already registered. The first fixture lays the panel out from
 * the editor's skin and counts its value changes; the second adds the rename dialog and gives each
 * test its own named list. Where a test counts notifications after preparing the panel, it first
 * empties the listener.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/NonClientListEditPanel.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/LookEditingTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameMenuTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// The part is 8 wide and size high, and the docked part fixes the same height. The width stays
// unfixed, which the test of the width switch relies on.
ConstRCPtr<LDockedPart> Docked(LONG edges, LONG size, const LColor& color)
{
    DockedPartPlacement placement;
    placement.edgeFlags = edges;
    placement.hasHeight = true;
    placement.height = size;
    return LDockedPart::Create(ColourPart(8, size, color), placement);
}

// Three docked parts of distinct colours: along the top, the left and the bottom.
std::vector<ConstRCPtr<LDockedPart>> ThreeDockedParts()
{
    return {Docked(DockedPartPlacement::EdgeTop, 4, LColor(1, 0, 0, 1)),
            Docked(DockedPartPlacement::EdgeLeft, 5, LColor(0, 1, 0, 1)),
            Docked(DockedPartPlacement::EdgeBottom, 6, LColor(0, 0, 1, 1))};
}

class NonClientListPanel : public ::testing::Test
{
protected:
    // The listener watches only the panel's value changes, so the children's own notifications are
    // not recorded.
    void SetUp() override
    {
        panel = window.MakeFromSkin<LNonClientListEditPanel>(u"panelNonClientList");
        ASSERT_TRUE(panel) << "the editor's skin lays the panel out";
        window.listener->Watch(panel, {NID_VALUE_CHANGE});
        three = InternNonClientList(ThreeDockedParts());
        one = InternNonClientList({ThreeDockedParts().front()});
        ASSERT_TRUE(three && one);
    }
    ControlRCPtr Child(const char16_t* path) { return FindChildControl(panel, path); }
    template <class T> RCPtr<T> ChildAs(const char16_t* path)
    {
        // Null both for a missing child and for one of another class.
        return RCPtr<T>(dynamic_cast<T*>(Child(path).Get()));
    }
    RCPtr<LButton> ButtonAt(const char16_t* path) { return ChildAs<LButton>(path); }
    // A null result is a valid answer: the look inherits its list, or has none.
    ConstRCPtr<LNonClientList> Shown()
    {
        ConstRCPtr<LNonClientList> list;
        EXPECT_EQ(panel->GetNonClientList(list), S_OK);
        return list;
    }
    // Taking the notifications also empties the listener, so each call counts only what came since
    // the last one.
    size_t ValueChanges()
    {
        size_t count = 0;
        for (const std::string& heard : window.listener->Take())
            count += heard == "panelNonClientList NID_VALUE_CHANGE" ? 1 : 0;
        return count;
    }
    LONG SelectedDockedPart() { return ChildAs<LComboBox>(DockedPartBox)->GetSelectedIndex(); }

    static constexpr const char16_t* Override = u"panelHeader/buttonOverrideNonClientList";
    static constexpr const char16_t* NameBox = u"panelNameCollapseButton/comboTextBoxName";
    static constexpr const char16_t* Expand = u"panelNameCollapseButton/buttonExpandCollapse";
    static constexpr const char16_t* DockedPartBox = u"panelDockedPartSelection/comboBoxShowDockedPart";
    static constexpr const char16_t* Remove = u"panelDockedPartSelection/buttonRemoveDockedPart";
    // Ends in a slash so that a child's name can be appended directly.
    static constexpr const char16_t* Docking = u"panelEditNonClientList/panelDocking/";

    // Declared first and so destroyed last, after the panel and the lists below.
    LookEditingWindow window;
    RCPtr<LNonClientListEditPanel> panel;
    ConstRCPtr<LNonClientList> three;
    ConstRCPtr<LNonClientList> one;
};

TEST_F(NonClientListPanel, EachKindOfListIsShownAndReadBackAsTheLookTakesIt)
{
    // The values double as indexes into the array of lists built for each case.
    enum Given
    {
        None,
        Empty,
        Three
    };
    // switchOn is the state the override switch must end in, which may differ from overrideOn: a
    // null list turns it off and the empty list turns it on. A nameIndex of -2 means that the box
    // must show the list's name instead of standing on a given item. An empty list with nothing to
    // inherit reads back as null.
    const struct
    {
        Given given;
        bool canOverride;
        bool overrideOn;
        bool switchOn;
        Given readBack;
        LONG nameIndex;
    } cases[] = {
        {None, true, true, false, None, 0},     {None, false, true, true, None, 0},
        {Empty, true, true, true, Empty, 0},    {Empty, false, true, true, None, 0},
        {Three, true, true, true, Three, -2},   {Three, true, false, false, None, -2},
        {Three, false, false, true, Three, -2},
    };
    // The same panel goes through all the cases, so each one also starts from what the last left
    // behind.
    for (const auto& c : cases)
    {
        const ConstRCPtr<LNonClientList> lists[] = {nullptr, LNonClientList::GetEmpty(), three};
        ASSERT_EQ(panel->SetNonClientList(lists[c.given], c.canOverride, c.overrideOn), S_OK);
        const std::string where = std::to_string(c.given) + " " + std::to_string(c.canOverride) + " " +
                                  std::to_string(c.overrideOn);
        EXPECT_EQ(ButtonAt(Override)->IsOn(), c.switchOn) << where;
        EXPECT_EQ(Shown().Get(), lists[c.readBack].Get()) << where;
        // The expand button shows for a list with docked parts even while the look inherits, as in
        // the case of three docked parts with the override off.
        EXPECT_EQ(ButtonAt(Expand)->IsShown(false), c.given == Three) << where;
        if (c.nameIndex >= 0)
            EXPECT_EQ(ChildAs<LComboBox>(NameBox)->GetSelectedIndex(), c.nameIndex) << where;
        else
            EXPECT_EQ(Utf8(ChildAs<LComboBox>(NameBox)->GetText()), Utf8(three->GetName())) << where;
    }
    EXPECT_EQ(ValueChanges(), 0u) << "showing a list is not an edit";
}

// The expand button says whether the docked parts' editors are open.
TEST_F(NonClientListPanel, TheExpandButtonShowsWhetherTheEditorsAreOpen)
{
    panel->SetNonClientList(three, true, true);
    const RCPtr<LButton> expand = ButtonAt(Expand);
    EXPECT_EQ(Utf8(expand->GetText()), "+");
    expand->SetChecked(true);
    // The section opens over idle time, so its height is measured only after that has settled.
    window.SettleIdle();
    ASSERT_GT(Child(u"panelEditNonClientList/panelDocking")->GetRect().height, 0) << "the editors open";
    EXPECT_EQ(Utf8(expand->GetText()), "\u2212") << "a minus sign";
    // A null list unchecks the expand button, and showing three docked parts again does not check
    // it.
    panel->SetNonClientList(nullptr, true, false);
    panel->SetNonClientList(three, true, true);
    EXPECT_EQ(Utf8(expand->GetText()), "+") << "a list without docked parts closed them";
}

TEST_F(NonClientListPanel, ThreeDockedPartsAreNumberedAndCounted)
{
    panel->SetNonClientList(three, true, true);
    const RCPtr<LComboBox> box = ChildAs<LComboBox>(DockedPartBox);
    ASSERT_EQ(box->GetListBox()->GetItemCount(), 3u);
    for (LONG i = 0; i < 3; ++i)
        EXPECT_EQ(Utf8(ValueText(box->GetItemValue(i))), "Docked Part " + std::to_string(i + 1));
    EXPECT_EQ(box->GetSelectedIndex(), 0);
    EXPECT_EQ(Utf8(Child(u"panelDockedPartSelection/labelNumberDockedParts")->GetText()), "of 3");
    EXPECT_TRUE(ButtonAt(Remove)->IsEnabled(false));
    // With a single docked part left there is nothing that may be removed.
    panel->SetNonClientList(one, true, true);
    EXPECT_FALSE(ButtonAt(Remove)->IsEnabled(false));
}

TEST_F(NonClientListPanel, AnEdgeSwitchReplacesOnlyTheSelectedDockedPart)
{
    const struct
    {
        const char16_t* edge;
        LONG bit;
    } edges[] = {{u"buttonEnabledLeft", 1},
                 {u"buttonEnabledTop", 2},
                 {u"buttonEnabledRight", 4},
                 {u"buttonEnabledBottom", 8}};
    // Each round starts again from the three docked parts, so the edits do not add up.
    for (const auto& edge : edges)
    {
        panel->SetNonClientList(three, true, true);
        ChildAs<LComboBox>(DockedPartBox)->SetSelectedIndex(1);
        // Freshly shown, the box takes over the list's order, so its index 1 is the list's place
        // 1.
        const ConstRCPtr<LDockedPart> before = *three->GetDockedParts().GetAt(1);
        // Drops what was recorded before the click, so that the count below covers the click
        // alone.
        window.listener->Take();
        const RCPtr<LButton> edgeSwitch = ButtonAt((std::u16string(Docking) + edge.edge).c_str());
        // Turns the switch to its other state, whichever that was, which is why the flags are
        // compared by exclusive or: flags of 1 with the top bit 2 give 3, and with the left bit 1
        // give 0.
        edgeSwitch->SetChecked(!edgeSwitch->IsOn());
        EXPECT_EQ(ValueChanges(), 1u) << edge.bit;
        const ConstRCPtr<LNonClientList> edited = Shown();
        ASSERT_TRUE(edited);
        ASSERT_EQ(edited->GetDockedParts().GetCount(), 3u);
        std::vector<const LDockedPart*> kept;
        const LDockedPart* changed = nullptr;
        // The edited docked part may sort to another place, so the two untouched ones are
        // recognised by address and the remaining one is the changed one.
        for (ULONG i = 0; i < 3; ++i)
        {
            const LDockedPart* dockedPart = edited->GetDockedParts().GetAt(i)->Get();
            if (dockedPart == three->GetDockedParts().GetAt(0)->Get() ||
                dockedPart == three->GetDockedParts().GetAt(2)->Get())
                kept.push_back(dockedPart);
            else
                changed = dockedPart;
        }
        EXPECT_EQ(kept.size(), 2u) << edge.bit;
        ASSERT_NE(changed, nullptr);
        EXPECT_EQ(changed->GetPlacement().edgeFlags, before->GetPlacement().edgeFlags ^ edge.bit);
        // The part editor hands back the very part it was given when only the placement changes.
        EXPECT_EQ(changed->GetPart().Get(), before->GetPart().Get());
        // The edited list is another object with its own name, and the box must follow it.
        EXPECT_EQ(Utf8(ChildAs<LComboBox>(NameBox)->GetText()), Utf8(edited->GetName()));
    }
}

TEST_F(NonClientListPanel, AnEditBackToTheSameValuesGivesTheSameList)
{
    panel->SetNonClientList(three, true, true);
    const RCPtr<LButton> right = ButtonAt((std::u16string(Docking) + u"buttonEnabledRight").c_str());
    // The list between the two clicks is a different object; undoing the change makes the docked
    // parts equal to the first ones again, and interning then finds the original list.
    right->SetChecked(true);
    EXPECT_NE(Shown().Get(), three.Get());
    right->SetChecked(false);
    EXPECT_EQ(Shown().Get(), three.Get());
}

// Each is an edit the look must take: one "NID_VALUE_CHANGE", and the box stays on the docked part
// the person chose, or where the removed one was (the one before it for the last).
TEST_F(NonClientListPanel, AddCopiesTheLastAndRemoveTheSelectedAndEachReportsItsEdit)
{
    // Each case starts from three docked parts. Adding gives four and keeps the selection;
    // removing gives two, and only removing index 2 moves the selection, to 1.
    const struct
    {
        bool add;
        LONG selected;
        ULONG count;
        LONG selectedAfter;
    } cases[] = {{true, 0, 4, 0}, {true, 2, 4, 2}, {false, 0, 2, 0}, {false, 1, 2, 1}, {false, 2, 2, 1}};
    for (const auto& c : cases)
    {
        const std::string where = std::string(c.add ? "add" : "remove") + " at " + std::to_string(c.selected);
        panel->SetNonClientList(three, true, true);
        ChildAs<LComboBox>(DockedPartBox)->SetSelectedIndex(c.selected);
        window.listener->Take();
        ASSERT_EQ(c.add ? panel->AddDockedPart() : panel->RemoveDockedPart(), S_OK) << where;
        EXPECT_EQ(ValueChanges(), 1u) << where;
        const ConstRCPtr<LNonClientList> shown = Shown();
        ASSERT_TRUE(shown) << where;
        const DockedPartList& docked = shown->GetDockedParts();
        ASSERT_EQ(docked.GetCount(), c.count) << where;
        const LDockedPart* last = three->GetDockedParts().GetAt(2)->Get();
        const LDockedPart* removed = three->GetDockedParts().GetAt(static_cast<ULONG>(c.selected))->Get();
        ULONG copiesOfLast = 0;
        ULONG copiesOfRemoved = 0;
        for (ULONG i = 0; i < docked.GetCount(); ++i)
        {
            // A copy shares the object, so after an add the last docked part must be found twice
            // by address.
            copiesOfLast += docked.GetAt(i)->Get() == last ? 1 : 0;
            copiesOfRemoved += docked.GetAt(i)->Get() == removed ? 1 : 0;
        }
        if (c.add)
            EXPECT_EQ(copiesOfLast, 2u) << where;
        else
            EXPECT_EQ(copiesOfRemoved, 0u) << where;
        EXPECT_EQ(SelectedDockedPart(), c.selectedAfter) << where;
        // Reads the list at the box's index. That works here because adding a copy of the last or
        // removing one leaves the others in their order; the next test covers an edit that does
        // not.
        const ConstRCPtr<LDockedPart> chosen = *docked.GetAt(static_cast<ULONG>(c.selectedAfter));
        const RCPtr<LNumericUpDown> height =
            ChildAs<LNumericUpDown>((std::u16string(Docking) + u"numericUpDownDockingHeight").c_str());
        ASSERT_TRUE(height);
        EXPECT_EQ(EditorFields::Whole(*height), chosen->GetPlacement().height)
            << where << ": the fields show it";
    }
}

// Two copies of one docked part: a switch that makes the second sort before the first moves it in
// the list, and the box keeps the person's numbers; Add and Remove then take the docked parts the
// box shows, not those at the list's places.
TEST_F(NonClientListPanel, AnEditThatMovesADockedPartInTheListLeavesTheBoxNumbersAlone)
{
    constexpr LONG TopOnly = DockedPartPlacement::EdgeTop;
    const ConstRCPtr<LDockedPart> twin = Docked(TopOnly | DockedPartPlacement::EdgeBottom, 7, LColor(1, 1, 0, 1));
    const RCPtr<LButton> bottom = ButtonAt((std::u16string(Docking) + u"buttonEnabledBottom").c_str());
    const RCPtr<LComboBox> box = ChildAs<LComboBox>(DockedPartBox);
    // Counts the docked parts on the top edge alone, which tells the edited copies from the
    // untouched twin.
    const auto topOnly = [this] {
        const ConstRCPtr<LNonClientList> list = Shown();
        ULONG count = 0;
        for (ULONG i = 0; list && i < list->GetDockedParts().GetCount(); ++i)
            count += list->GetDockedParts().GetAt(i)->Get()->GetPlacement().edgeFlags == TopOnly ? 1 : 0;
        return count;
    };
    // The same object is passed twice, and the list keeps both.
    panel->SetNonClientList(InternNonClientList({twin, twin}), true, true);
    box->SetSelectedIndex(1);
    bottom->SetChecked(false);
    // The flags went from 10 to 2, so the list now holds the edited one first and the twin second,
    // while the box still has the twin as number 1.
    ASSERT_EQ(Shown()->GetDockedParts().GetAt(0)->Get()->GetPlacement().edgeFlags, TopOnly) << "the edit sorts first";
    EXPECT_EQ(SelectedDockedPart(), 1) << "the box stays on the docked part edited";
    EXPECT_FALSE(bottom->IsOn());
    box->SetSelectedIndex(0);
    EXPECT_TRUE(bottom->IsOn()) << "Docked Part 1 is the copy left as it was";
    box->SetSelectedIndex(1);
    // The box's last docked part is the edited one, so the copy makes two on the top edge alone.
    // Copying the list's last would have added another twin and left the count at one.
    ASSERT_EQ(panel->AddDockedPart(), S_OK);
    EXPECT_EQ(topOnly(), 2u) << "a copy of the last docked part the box shows";
    EXPECT_EQ(SelectedDockedPart(), 1);
    EXPECT_FALSE(bottom->IsOn());
    box->SetSelectedIndex(0);
    // Removing the box's first takes away the twin and leaves the two edited ones. Removing the
    // list's first would have left only one of them.
    ASSERT_EQ(panel->RemoveDockedPart(), S_OK);
    EXPECT_EQ(topOnly(), 2u) << "Docked Part 1 went, the copy left as it was";
    EXPECT_EQ(Shown()->GetDockedParts().GetCount(), 2u);
}

// The buttons may still be reached while their row collapses; nothing must then go out of range.
TEST_F(NonClientListPanel, AddOnAListWithoutPartsAndRemoveWithoutASelectionDoNothing)
{
    // Null and the empty list both have no docked parts but must read back as different answers,
    // and a refused operation must not turn one into the other.
    for (const ConstRCPtr<LNonClientList>& list : {ConstRCPtr<LNonClientList>(), LNonClientList::GetEmpty()})
    {
        panel->SetNonClientList(list, true, true);
        EXPECT_EQ(panel->AddDockedPart(), E_FAIL);
        EXPECT_EQ(panel->RemoveDockedPart(), E_FAIL);
        EXPECT_EQ(Shown().Get(), list.Get());
    }
    panel->SetNonClientList(three, true, true);
    // Clears the selection while the list still has three docked parts, so the refusal can only
    // come from the missing selection.
    ChildAs<LComboBox>(DockedPartBox)->SetSelectedIndex(-1);
    ASSERT_EQ(SelectedDockedPart(), -1);
    EXPECT_EQ(panel->RemoveDockedPart(), E_FAIL);
    EXPECT_EQ(Shown().Get(), three.Get());
    // Showing this list selects its docked part again, so here the refusal comes from the count
    // and not from the selection.
    panel->SetNonClientList(one, true, true);
    EXPECT_EQ(panel->RemoveDockedPart(), E_FAIL) << "the last docked part stays";
    EXPECT_EQ(Shown().Get(), one.Get());
}

TEST_F(NonClientListPanel, WithTheWidthSwitchOffTheWidthFieldHidesAndShowsThePartsWidth)
{
    panel->SetNonClientList(three, true, true);
    const RCPtr<LButton> width = ButtonAt((std::u16string(Docking) + u"buttonEnabledWidth").c_str());
    EXPECT_FALSE(width->IsOn());
    const ControlRCPtr field = Child((std::u16string(Docking) + u"numericUpDownDockingWidth").c_str());
    EXPECT_FALSE(field->IsShown(false));
    // The 8 is the part's own width, as the docked part fixes only its height.
    EXPECT_NEAR(FieldValue(field), 8, 1e-6);
    EXPECT_TRUE(Child((std::u16string(Docking) + u"numericUpDownDockingHeight").c_str())->IsShown(false));
}

TEST_F(NonClientListPanel, ALayoutWithoutItsChildrenLeavesThePanelInert)
{
    // Built from a bare specification without children, so its set-up fails, yet the object still
    // exists to be called.
    const RCPtr<LNonClientListEditPanel> bare = window.Make<LNonClientListEditPanel>(
        ControlSpec{.name = u"bare", .className = u"Framework.NonClientListPanel"});
    ASSERT_TRUE(bare);
    // Starts out non-null to show that a failed read leaves the caller's pointer alone.
    ConstRCPtr<LNonClientList> list = three;
    EXPECT_EQ(bare->SetNonClientList(three, true, true), E_FAIL);
    EXPECT_EQ(bare->GetNonClientList(list), E_FAIL);
    EXPECT_EQ(list.Get(), three.Get());
    EXPECT_EQ(bare->AddDockedPart(), E_FAIL);
}

TEST_F(NonClientListPanel, TurningTheOverrideOffInheritsAndReports)
{
    panel->SetNonClientList(three, true, true);
    window.listener->Take();
    // Goes the way of a click: the switch notifies the panel, which applies the choice and reports
    // it once.
    ButtonAt(Override)->SetChecked(false);
    EXPECT_FALSE(Shown());
    EXPECT_EQ(ValueChanges(), 1u);
}

// Renaming runs the rename dialog over the application's window; the test types the name.
class NonClientListRename : public RenameMenuFixture
{
protected:
    void SetUp() override
    {
        RenameMenuFixture::SetUp();
        panel = MakePanel<LNonClientListEditPanel>(u"panelNonClientList");
        ASSERT_TRUE(panel);
        // The registry outlives each test: every test names its own list of its own parts.
        static LONG made = 0;
        ++made;
        const std::string name = "NonClientRenameTest.List" + std::to_string(made);
        // The height grows with the counter, so no two tests in a run register equal docked parts.
        named = CreateNonClientList(WideString(name.c_str()),
                                    {Docked(DockedPartPlacement::EdgeRight, 40 + made, LColor(1, 0, 1, 1))});
        ASSERT_TRUE(named);
        ASSERT_EQ(panel->SetNonClientList(named, true, true), S_OK);
        ASSERT_EQ(Utf8(NameBox()->GetText()), name);
    }
    // The name box's menu holds the panel as its receiver, so the panel is told to let go before
    // the last reference here is dropped and the window is taken down.
    void TearDown() override
    {
        if (panel)
            panel->ReleaseInternalReferences();
        panel = nullptr;
        RenameMenuFixture::TearDown();
    }
    RCPtr<LComboBox> NameBox()
    {
        return RCPtr<LComboBox>(dynamic_cast<LComboBox*>(FindChildControl(panel, NameBoxPath).Get()));
    }
    void Rename(const char16_t* typed) { RenameMenuFixture::Rename(panel, NameBoxPath, typed); }

    static constexpr const char16_t* NameBoxPath = u"panelNameCollapseButton/comboTextBoxName";

    RCPtr<LNonClientListEditPanel> panel;
    ConstRCPtr<LNonClientList> named;
};

TEST_F(NonClientListRename, AnEmptyOrGeneratedLookingNameIsIgnored)
{
    const std::string before = Utf8(named->GetName());
    // An empty name, and one with the '*' that marks an unnamed list, must both be refused and
    // leave the list and the box as they were.
    for (const char16_t* typed : {u"", u"*x"})
    {
        Rename(typed);
        EXPECT_EQ(Utf8(named->GetName()), before) << Utf8(WideString(typed));
        EXPECT_EQ(Utf8(NameBox()->GetText()), before) << Utf8(WideString(typed));
    }
}

TEST_F(NonClientListRename, ANewNameRenamesTheRegisteredListAndIsSelected)
{
    const WideString before = named->GetName();
    Rename(u"NonClientRenameTest.Renamed");
    EXPECT_EQ(Utf8(named->GetName()), "NonClientRenameTest.Renamed");
    // Found by the new name as the same object, and no longer by the old one: the rename neither
    // copies the list nor leaves an alias.
    EXPECT_EQ(FindNonClientList(u"NonClientRenameTest.Renamed", false).Get(), named.Get());
    EXPECT_FALSE(FindNonClientList(before, false));
    // Index 0 is the entry for no list, so a renamed list must stand at 1 or later; -1 would mean
    // that the refilled box lacks it.
    EXPECT_GE(NameBox()->GetSelectedIndex(), 1) << "after the entry for no list";
    EXPECT_EQ(Utf8(NameBox()->GetText()), "NonClientRenameTest.Renamed");
    ConstRCPtr<LNonClientList> shown;
    ASSERT_EQ(panel->GetNonClientList(shown), S_OK);
    EXPECT_EQ(shown.Get(), named.Get()) << "the panel still edits the same list";
}
} // namespace
} // namespace QV
