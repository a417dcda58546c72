/*
 * Drives in-place editing through real lists whose item template carries a child named "editable".
 * The fixtures build such a list, give an item the focus so that its editor opens, act on the
 * editor as a user would, and then read the record, the item's text and the notifications heard
 * from the list. An edit runs from the editor's committing notification through CommitEdit to
 * NID_ITEM_EDITED and into the record, while filling an editor from its record must stay silent.
 * Tests that count edits call Watch first, because the count is taken from what the spy heard
 * since then.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace QV::Testing
{
namespace
{
constexpr ULONG TabKey = 0x09;
using Params = std::vector<std::pair<std::u16string, std::u16string>>;

// The child has to be named "editable", since that is the name under which an item looks up its
// editor.
SkinSpec TextBoxEditor()
{
    return Spec(u"editable", u"Framework.TextBox", 0, 0, 60, ListRow, {LColor(0, 0, 0, 1)});
}

SkinSpec UpDownEditor()
{
    // The parts fill the 60 wide editor: the text box takes 0 to 40 and the two buttons share the
    // remaining 20, stacked 7 high each.
    SkinSpec upDown = Spec(u"editable", u"Framework.NumericUpDown", 0, 0, 60, ListRow, {LColor(0, 0, 0, 1)});
    upDown.children.push_back(
        Spec(u"textBox", u"Framework.TextBox", 0, 0, 40, ListRow, {LColor(1, 1, 1, 1)}));
    upDown.children.push_back(Spec(u"buttonUp", u"Framework.Button", 40, 0, 20, 7, {LColor(0, 0, 1, 1)}));
    upDown.children.push_back(Spec(u"buttonDown", u"Framework.Button", 40, 7, 20, 7, {LColor(0, 0, 1, 1)}));
    return upDown;
}

// The plain case of the Tab test. MoveFocus does not ask for the editor's class, so moving between
// items must work for this one as for the others.
SkinSpec ProbeEditor()
{
    return Spec(u"editable", ProbeClassName, 0, 0, 60, ListRow, {LColor(0, 0, 0, 1)});
}

// An item template carrying the editor and the create parameters.
SkinSpec EditableTemplate(SkinSpec editor, Params params = {})
{
    SkinSpec item = ItemTemplateSpec();
    item.children.push_back(std::move(editor));
    // The parameters belong to the item and not to the editor's own spec: ReadCreateParams picks
    // out the prefixed ones and hands them on.
    item.params = std::move(params);
    return item;
}

// Adds to the list fixture what editing tests ask about: where the keyboard is, how a Tab travels
// from there, and how many edits the list has reported.
class ListBoxEditing : public ListFixture
{
protected:
    RCPtr<LListBox> MakeEditableList(ULONG count, SkinSpec editor, Params params = {})
    {
        return MakeNumberedList(count,
                                ListSpec(10, {EditableTemplate(std::move(editor), std::move(params))}));
    }
    // The control holding the focus, searched from the top down.
    static LControl* FocusHolder(LControl& control)
    {
        // The control itself is tested before its children, and the children in order, so the
        // first match wins. Null means that nothing below the starting control has the focus.
        if (control.HasFocus())
            return &control;
        auto& children = control.GetChildren();
        for (ULONG i = 0; i < children.GetCount(); ++i)
            if (LControl* holder = FocusHolder(*children.GetAt(i)))
                return holder;
        return nullptr;
    }
    // Where the focus is: the top's child holding it, or, inside the list, the item holding it.
    std::string FocusName()
    {
        const LControl* holder = FocusHolder(*mTop);
        if (holder == nullptr)
            return "none";
        // Climbs from the holder until the parent is the top or the list. With the focus in a text
        // box inside the editor of the second item, the climb ends at ItemControl2, which is not
        // the holder, so the answer is "ItemControl2 editing"; an item that holds the focus itself
        // gives the bare name. The list must be named "list" for this to stop at the item.
        const LControl* below = holder;
        while (below->GetParent() && below->GetParent().Get() != mTop.Get() &&
               below->GetParent()->GetName() != WideString(u"list"))
            below = below->GetParent().Get();
        return Narrow(below->GetName()) + (below == holder ? "" : " editing");
    }
    // Tab as the OS window delivers it (with the value 1), to the control holding the focus.
    void DeliverTab(ULONG modifiers = 0)
    {
        LControl* holder = FocusHolder(*mTop);
        // A fatal assertion in a helper leaves just the helper, so the calling test goes on and
        // fails at its own focus check.
        ASSERT_NE(holder, nullptr);
        holder->OnKey(
            RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(TabKey, true, false, modifiers), 1)));
    }
    // Counts the edits heard since the last call. Reading empties the whole log, other
    // notifications included, so a second call in a row gives 0. Watch has to come first.
    size_t ListEdits()
    {
        size_t edits = 0;
        for (const std::string& entry : mSpy->heard)
            edits += entry.find("NID_ITEM_EDITED") != std::string::npos ? 1 : 0;
        mSpy->heard.clear();
        return edits;
    }
};

// One Tab press: the item it starts from, the modifiers held and the name FocusName must give
// afterwards. The start counts from 0 while item names count from 1, so 2 means ItemControl3.
struct TabCase
{
    LONG from;
    ULONG modifiers;
    const char* focus;
};

TEST_F(ListBoxEditing, TabInAnEditorMovesToTheNextItemAndLeavesTheListPastItsEnds)
{
    // With three items, Tab from item 1 finds item 2 further on and stays in the list. From item 2
    // the neighbour wraps round to one that is not further on, so MoveFocus adds the Ctrl bit and
    // the focus goes to "after". Shift turns the comparison round, which makes item 0 the end that
    // leads to "before".
    const TabCase cases[] = {
        {0, 0, "ItemControl2 editing"},
        {1, 0, "ItemControl3 editing"},
        {2, 0, "after"},
        {2, KeyModifier::Shift, "ItemControl2 editing"},
        {1, KeyModifier::Shift, "ItemControl1 editing"},
        {0, KeyModifier::Shift, "before"},
    };
    // The combo's spec goes through a captureless lambda, which converts to the same function
    // pointer type; default arguments are lost when a function is called through a pointer.
    const std::pair<const char*, SkinSpec (*)()> editors[] = {
        {"plain", &ProbeEditor}, {"text box", &TextBoxEditor}, {"up-down", &UpDownEditor},
        {"combo", [] { return ComboEditorSpec(); }}};
    for (const auto& [name, editor] : editors)
    {
        // The list is created between two probes, so leaving it has a distinct landing place in
        // each direction.
        const ControlRCPtr before =
            Create(Spec(u"before", ProbeClassName, 150, 0, 20, 20, {LColor(0, 1, 0, 1)}), mTop);
        const ListBoxRCPtr list = MakeEditableList(3, editor());
        const ControlRCPtr after =
            Create(Spec(u"after", ProbeClassName, 150, 30, 20, 20, {LColor(0, 1, 0, 1)}), mTop);
        for (const TabCase& test : cases)
        {
            const RCPtr<LListBoxItem> item = list->GetItemControl(test.from);
            // Setting the focus anew makes each case independent of where the previous Tab ended.
            item->SetFocus(true);
            // The item's focus goes on to its editor.
            ASSERT_EQ(FocusName(), "ItemControl" + std::to_string(test.from + 1) + " editing") << name;
            DeliverTab(test.modifiers);
            EXPECT_EQ(FocusName(), test.focus) << name << " " << test.from << " " << test.modifiers;
            // This is the item that was left, not the one reached: MoveFocus ends its editing
            // before the key is passed on.
            EXPECT_FALSE(item->GetEditor()->IsShown(false)) << name << " " << test.from << ": the edit ended";
        }
        // All three go before the next kind of editor is tried, because the next round creates
        // controls of the same names under the same top.
        for (const ControlRCPtr& control : {before, ControlRCPtr(list.Get()), after})
            control->Close();
    }
}

// A list whose records offer their own choices to a combo editor.
class ComboEditing : public ListBoxEditing
{
protected:
    // Makes one row per record. The last argument asks for a combo editor with a text box of its
    // own. Binding the records loads no choices yet; a test that needs them in the combo must give
    // the item the focus first.
    ListBoxRCPtr MakeChoiceList(std::initializer_list<ConstRCPtr<LTaggableObject>> records, bool textBox = false)
    {
        const ListBoxRCPtr list =
            MakeList(ListSpec(10, {EditableTemplate(ComboEditorSpec(ListItemWidth, textBox))}));
        const std::vector<ConstRCPtr<LTaggableObject>> values(records);
        list->SetItems(&values);
        return list;
    }
    static LComboBox& ComboOf(LListBox& list, LONG k)
    {
        // The cast to a reference throws std::bad_cast when the editor is of another class, so a
        // wrong template fails here and not in a later check.
        return dynamic_cast<LComboBox&>(*list.GetItemControl(k)->GetEditor());
    }
    static std::vector<std::string> Choices(LComboBox& combo)
    {
        return ItemTexts(*combo.GetListBox());
    }
    // How often the choices were loaded behind the busy cursor.
    size_t Loads()
    {
        // The shell's log is not emptied here, so the count is a running total. The text must
        // match the one LoadPendingChoices gives to its busy cursor, or the count stays at 0.
        return static_cast<size_t>(std::count(mFactory.mShell.mLog.begin(), mFactory.mShell.mLog.end(),
                                              "SetStatusText Loading Editable List Item... immediate"));
    }
};

TEST_F(ComboEditing, AChoiceCommitsToTheRecordWhichKeepsItsChoices)
{
    const ListBoxRCPtr list = MakeChoiceList({ChoiceList({u"low", u"mid", u"high"}, u"low"),
                                              ChoiceList({u"low", u"mid", u"high"}, u"mid")});
    const ConstRCPtr<LTaggableObject> choices = list->GetItemValue(1);
    const RCPtr<LListBoxItem> item = list->GetItemControl(1);
    // The focus loads the waiting choices. Without it the combo's list would still be empty and
    // index 2 would name nothing.
    item->SetFocus(true);
    Watch(list, {NID_ITEM_EDITED});
    // The selection change is what commits a combo: ReadCombo takes the value at index 2, "high",
    // and the item sends it on as its edit.
    ComboOf(*list, 1).SetSelectedIndex(2);
    EXPECT_EQ(ListEdits(), 1u);
    // Compares the objects, not their texts: the edit changes the text the value shows, and the
    // value itself stays in the record with its choices.
    EXPECT_EQ(list->GetItemValue(1).Get(), choices.Get()) << "the record still offers its choices";
    EXPECT_EQ(Narrow(ValueText(list->GetItemValue(1))), "high");
    EXPECT_EQ(Narrow(item->GetText()), "high");
    EXPECT_EQ(Narrow(ValueText(list->GetItemValue(0))), "low") << "the other record is untouched";
    EXPECT_EQ(Choices(ComboOf(*list, 1)), (std::vector<std::string>{"low", "mid", "high"}));
}

// Records may offer one list between them, each showing its own choice: a choice made for one
// leaves the others and the list as they were.
TEST_F(ComboEditing, AChoiceFromAListRecordsShareCommitsToThatRecordAlone)
{
    // One array stands behind both records, and each LSharedChoices adds the text of its own
    // choice. An edit therefore has a place to go that the other record does not see.
    const RCPtr<TaggableArray> shared(new TaggableArray());
    for (const char16_t* choice : {u"low", u"mid", u"high"})
        shared->Add(RCPtr<LTaggableObject>(new StringValue(WideString(choice))));
    const ConstRCPtr<TaggableArray> offered(shared.Get());
    const ListBoxRCPtr list =
        MakeChoiceList({ConstRCPtr<LTaggableObject>(new LSharedChoices(offered, WideString(u"low"))),
                        ConstRCPtr<LTaggableObject>(new LSharedChoices(offered, WideString(u"mid")))});
    const ConstRCPtr<LTaggableObject> record = list->GetItemValue(1);
    const RCPtr<LListBoxItem> item = list->GetItemControl(1);
    item->SetFocus(true);
    EXPECT_EQ(Choices(ComboOf(*list, 1)), (std::vector<std::string>{"low", "mid", "high"}));
    // The combo finds its selection by matching the record's text: "mid" is at index 1 of low,
    // mid, high.
    EXPECT_EQ(ComboOf(*list, 1).GetSelectedIndex(), 1) << "the record's own text is the chosen one";
    Watch(list, {NID_ITEM_EDITED});
    ComboOf(*list, 1).SetSelectedIndex(2);
    EXPECT_EQ(ListEdits(), 1u);
    EXPECT_EQ(list->GetItemValue(1).Get(), record.Get()) << "the record still offers the list";
    EXPECT_EQ(Narrow(ValueText(list->GetItemValue(1))), "high");
    EXPECT_EQ(Narrow(item->GetText()), "high");
    EXPECT_EQ(Narrow(ValueText(list->GetItemValue(0))), "low") << "the other record is untouched";
    EXPECT_EQ(shared->GetCount(), 3u);
    EXPECT_TRUE(shared->GetText().IsEmpty()) << "no edit reaches the shared list";
    // The second combo is filled only now, after the edit, so it would show any change that had
    // reached the shared array or this record.
    list->GetItemControl(0)->SetFocus(true);
    EXPECT_EQ(Choices(ComboOf(*list, 0)), (std::vector<std::string>{"low", "mid", "high"}));
    EXPECT_EQ(ComboOf(*list, 0).GetSelectedIndex(), 0);
}

TEST_F(ComboEditing, ATextCommittedForARecordWithoutChoicesBecomesItsValue)
{
    const ListBoxRCPtr list = MakeChoiceList({CreateStringValue(u"plain")});
    LComboBox& combo = ComboOf(*list, 0);
    // No focus is needed here: for a value without choices, binding empties the combo and sets its
    // text at once.
    EXPECT_TRUE(Choices(combo).empty()) << "a record without choices offers none";
    EXPECT_EQ(Narrow(combo.GetText()), "plain");
    Watch(list, {NID_ITEM_EDITED});
    // The combo needs an entry before one can be selected. Choosing it commits "typed", and as the
    // record has no choices to keep, the text becomes its value.
    combo.AddItemText(u"typed");
    combo.SetSelectedIndex(0);
    EXPECT_EQ(ListEdits(), 1u);
    EXPECT_EQ(Narrow(ValueText(list->GetItemValue(0))), "typed");
}

TEST_F(ComboEditing, FillingTheEditorFromTheRecordIsNoEdit)
{
    const ListBoxRCPtr list = MakeChoiceList({ChoiceList({u"a", u"b"}, u"b")});
    // Starts with the editor open and its choices loaded, so the first change of record meets a
    // filled combo that has the focus. Taking the focus back from it must not commit the old
    // choice.
    list->GetItemControl(0)->SetFocus(true);
    Watch(list, {NID_ITEM_EDITED});
    struct Rebind
    {
        const char* name;
        ConstRCPtr<LTaggableObject> value;
        const char* shown;
    };
    // The order matters, since each record replaces the one before: choices give way to other
    // choices, then to plain text, which empties the combo, and then to choices again.
    const Rebind rebinds[] = {
        {"other choices", ChoiceList({u"x", u"y", u"z"}, u"z"), "z"},
        {"plain text", CreateStringValue(u"7"), "7"},
        {"choices again", ChoiceList({u"p", u"q"}, u"p"), "p"},
    };
    for (const Rebind& test : rebinds)
    {
        list->SetItemValue(0, test.value);
        EXPECT_EQ(ListEdits(), 0u) << test.name;
        EXPECT_EQ(Narrow(ValueText(list->GetItemValue(0))), test.shown) << test.name;
        EXPECT_EQ(Narrow(list->GetItemControl(0)->GetText()), test.shown) << test.name;
    }
}

TEST_F(ComboEditing, ATypedTextEditorShowingARecordWithoutChoicesMakesNoEdit)
{
    const ListBoxRCPtr list = MakeChoiceList({ChoiceList({u"a", u"b"}, u"b")}, true);
    LComboBox& combo = ComboOf(*list, 0);
    ASSERT_TRUE(combo.HasTextBox());
    // Switched on before the record changes, so that the combo is emptied and given its new text
    // with this setting in force. PrepareComboEditor holds the commit back during all of these
    // steps.
    combo.SetAddTypedText(true);
    Watch(list, {NID_ITEM_EDITED});
    list->SetItemValue(0, CreateStringValue(u"typed"));
    EXPECT_EQ(ListEdits(), 0u);
    EXPECT_EQ(Narrow(combo.GetText()), "typed");
    EXPECT_EQ(Narrow(ValueText(list->GetItemValue(0))), "typed");
}

TEST_F(ComboEditing, ChoicesLoadOnceWhenTheEditorTakesTheFocus)
{
    const ListBoxRCPtr list = MakeChoiceList({ChoiceList({u"a", u"b", u"c"}, u"b"), CreateStringValue(u"x")});
    LComboBox& combo = ComboOf(*list, 0);
    // Binding just marks the choices as waiting, which spares a long list from filling an editor
    // for each row it scrolls past.
    EXPECT_TRUE(Choices(combo).empty()) << "binding a record loads nothing";
    EXPECT_EQ(Loads(), 0u);
    Watch(list, {NID_ITEM_EDITED});
    const RCPtr<LListBoxItem> item = list->GetItemControl(0);
    item->SetFocus(true);
    EXPECT_EQ(Choices(combo), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(combo.GetSelectedIndex(), 1) << "the record's text is the chosen one";
    EXPECT_EQ(Loads(), 1u);
    // The focus leaves and comes back. The first load cleared the waiting mark, so
    // LoadPendingChoices returns at once and the total stays at 1.
    list->GetItemControl(1)->SetFocus(true);
    item->SetFocus(true);
    EXPECT_EQ(Loads(), 1u) << "choices in the editor already are not loaded again";
    // The item has the focus at this point, yet new choices do not load by themselves. They wait
    // until the focus has gone to the other item and returned.
    list->SetItemValue(0, ChoiceList({u"d", u"e"}, u"e"));
    EXPECT_EQ(Loads(), 1u) << "new choices wait for the focus too";
    list->GetItemControl(1)->SetFocus(true);
    item->SetFocus(true);
    EXPECT_EQ(Loads(), 2u);
    EXPECT_EQ(Choices(combo), (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(combo.GetSelectedIndex(), 1);
    // Covers the whole test since Watch: two loads, one change of record and several moves of the
    // focus.
    EXPECT_EQ(ListEdits(), 0u) << "loading choices is no edit";
}

TEST_F(ComboEditing, NewChoicesShowTheRecordsOwnTextNotTheOneBoundBefore)
{
    const ListBoxRCPtr list =
        MakeChoiceList({ChoiceList({u"x", u"y"}, u"y"), CreateStringValue(u"other")});
    const RCPtr<LListBoxItem> item = list->GetItemControl(0);
    item->SetFocus(true);
    LComboBox& combo = ComboOf(*list, 0);
    // Makes sure the combo really holds the old text, without which the rest would prove nothing.
    ASSERT_EQ(Narrow(combo.GetText()), "y");
    list->GetItemControl(1)->SetFocus(true);
    // The new choices hold the old record's text too, but this record shows another.
    list->SetItemValue(0, ChoiceList({u"p", u"y", u"q"}, u"q"));
    item->SetFocus(true);
    // The old text "y" is at index 1 of the new choices and the record's own "q" at index 2.
    // LoadPendingChoices sets the box to "q" before it hands over the choices; matching against
    // the leftover text would give 1.
    EXPECT_EQ(combo.GetSelectedIndex(), 2);
    EXPECT_EQ(Narrow(combo.GetText()), "q");
}

// Reaches an up-down editor as RANGE_MAX, so the values 3, 4 and 7 used below lie under its upper
// limit. With a text box editor the parameter is not applied to anything.
const Params UpToTen = {{u"LIST_ITEM_RANGE_MAX", u"10"}};

// One class of editor with a user's edit, the text that edit must leave in the record, and a way
// to read the editor back. Tests that loop over these run the same steps for each class.
struct EditorCase
{
    const char* name;
    SkinSpec (*editor)();
    // A user's edit in the editor.
    void (*edit)(LControl& editor);
    const char* stored;
    // What the editor shows.
    std::string (*shown)(LControl& editor);
};

// The up-down takes its edit as a fraction of its range, so 3 is converted on the way in and back
// again by ReadUpDown. That formats with -1 decimals, hence "3.000000" in the record, while the
// reader here uses 0 decimals and gives "7" for 7.
const EditorCase EditorCases[] = {
    {"text box", &TextBoxEditor,
     [](LControl& editor)
     {
         auto& box = dynamic_cast<LTextBox&>(editor);
         box.SetText(u"typed");
         // A text box commits on NID_TEXTBOX_VALIDATED, so the new text alone is not yet an edit.
         box.Validate();
     },
     "typed", [](LControl& editor) { return Narrow(editor.GetText()); }},
    {"up-down", &UpDownEditor, [](LControl& editor) { editor.OnValueChange(editor.ValueToFraction(3)); },
     "3.000000", [](LControl& editor) { return Narrow(WideString::FromDouble(editor.GetUserValue(), 0)); }},
};

TEST_F(ListBoxEditing, AnEditorsOwnCommitStoresItsTextInTheRecord)
{
    for (const EditorCase& test : EditorCases)
    {
        const ListBoxRCPtr list = MakeEditableList(3, test.editor(), UpToTen);
        const RCPtr<LListBoxItem> item = list->GetItemControl(1);
        ASSERT_TRUE(item && item->HasEditor()) << test.name;
        Watch(list, {NID_ITEM_EDITED});
        // The item has not been given the focus: the commit is wired to the editor itself and
        // works whether or not the editor is shown.
        test.edit(*item->GetEditor());
        EXPECT_EQ(Narrow(ValueText(list->GetItemValue(1))), test.stored) << test.name;
        EXPECT_EQ(Narrow(item->GetText()), test.stored) << test.name;
        // Exactly one: showing the stored text in the item again must not set off a second commit.
        EXPECT_EQ(ListEdits(), 1u) << test.name;
        // The spy lives on through the loop, so it lets go of this list before the list closes and
        // the next one is watched.
        mSpy->UnregisterFromAll();
        list->Close();
    }
}

// Items are the rows on the screen: when another record comes to an editing row (the one above
// it removed), the editor closes, and what is typed next edits nothing; the editor's own commit
// keeps it open.
TEST_F(ListBoxEditing, AnEditorClosesWhenAnotherRecordComesToItsRow)
{
    for (const EditorCase& test : EditorCases)
    {
        const ListBoxRCPtr list = MakeEditableList(3, test.editor(), UpToTen);
        const RCPtr<LListBoxItem> item = list->GetItemControl(1);
        ASSERT_TRUE(item && item->HasEditor()) << test.name;
        item->SetFocus(true);
        ASSERT_EQ(FocusName(), "ItemControl2 editing") << test.name;
        test.edit(*item->GetEditor());
        // The commit changes the record under the open editor, but as the same edit going on, so
        // the editor and its focus stay.
        EXPECT_EQ(FocusName(), "ItemControl2 editing") << test.name << ": its own commit";
        // The records move up by one: row 1 now shows what was record 2. Three records are needed
        // so that this row still has one to show.
        list->RemoveItem(0);
        EXPECT_FALSE(item->GetEditor()->IsShown(false)) << test.name;
        // The name without " editing" means that the item itself holds the focus after its editor
        // has gone.
        EXPECT_EQ(FocusName(), "ItemControl2") << test.name << ": the row keeps the keyboard";
        list->Close();
    }
}

TEST_F(ListBoxEditing, FillingTheEditorFromTheRecordIsNoEdit)
{
    for (const EditorCase& test : EditorCases)
    {
        const ListBoxRCPtr list = MakeEditableList(3, test.editor(), UpToTen);
        const RCPtr<LListBoxItem> item = list->GetItemControl(2);
        Watch(list, {NID_ITEM_EDITED});
        // The new value goes into the editor as well, through the same call that a user's change
        // would take, but with the commit held back.
        list->SetItemValue(2, CreateStringValue(u"7"));
        EXPECT_EQ(ListEdits(), 0u) << test.name;
        EXPECT_EQ(Narrow(ValueText(list->GetItemValue(2))), "7") << test.name;
        EXPECT_EQ(test.shown(*item->GetEditor()), "7") << test.name;
        mSpy->UnregisterFromAll();
        list->Close();
    }
}

TEST_F(ListBoxEditing, AnEditorNoLongerHeardIsStillFilled)
{
    const ListBoxRCPtr list = MakeEditableList(3, UpDownEditor(), UpToTen);
    const RCPtr<LListBoxItem> item = list->GetItemControl(1);
    // Drops the item's registration for its editor's commit while the item still counts it as
    // wired. Holding the commit back then throws inside WithoutCommit, which catches it and fills
    // the editor all the same.
    item->UnregisterFromAll();
    EXPECT_EQ(list->SetItemValue(1, CreateStringValue(u"4")), S_OK);
    EXPECT_EQ(item->GetEditor()->GetUserValue(), 4.0);
    EXPECT_EQ(Narrow(ValueText(list->GetItemValue(1))), "4");
}

TEST_F(ListBoxEditing, ItemParametersConfigureAnUpDownEditor)
{
    // The first ten characters are cut off, so LIST_ITEM_RANGE_MAX arrives as RANGE_MAX with 50.
    // The bare RANGE_MAX has just nine characters and is skipped by the length check, which keeps
    // 99 out.
    const ListBoxRCPtr list = MakeEditableList(2, UpDownEditor(),
                                               {{u"LIST_ITEM_RANGE_MIN", u"-5"},
                                                {u"LIST_ITEM_RANGE_MAX", u"50"},
                                                {u"LIST_ITEM_DECIMAL_PLACES", u"2"},
                                                {u"LIST_ITEM_INCREMENT", u"2.5"},
                                                {u"LIST_ITEM_RANGE_TYPE", u"7"},
                                                {u"RANGE_MAX", u"99"}});
    // Both items are checked because each is made from the template and has to configure an editor
    // of its own.
    for (LONG k = 0; k < 2; ++k)
    {
        auto* upDown = dynamic_cast<LNumericUpDown*>(list->GetItemControl(k)->GetEditor().Get());
        ASSERT_NE(upDown, nullptr);
        EXPECT_EQ(upDown->GetRangeMin(), -5.0) << k;
        EXPECT_EQ(upDown->GetRangeMax(), 50.0) << k << ": only the prefixed parameter counts";
        EXPECT_EQ(upDown->GetDecimalPlaces(), 2) << k;
        EXPECT_EQ(upDown->GetIncrement(), 2.5) << k;
        EXPECT_EQ(upDown->GetScaleKind(), 0) << k << ": an unknown range type is ignored";
    }
}

TEST_F(ListBoxEditing, ItemParametersAnswerOneWithoutAnUpDownEditor)
{
    const ListBoxRCPtr list = MakeEditableList(1, TextBoxEditor(), {{u"LIST_ITEM_RANGE_MAX", u"50"}});
    // Asks again after creation, for the answer alone. S_FALSE counts as success, so an item with
    // prefixed parameters but no up-down editor is not an error.
    EXPECT_EQ(list->GetItemControl(0)->ReadCreateParams(), S_FALSE);
    list->Close();
    const ListBoxRCPtr upDowns = MakeEditableList(1, UpDownEditor(), {{u"LIST_ITEM_RANGE_MAX", u"50"}});
    EXPECT_EQ(upDowns->GetItemControl(0)->ReadCreateParams(), S_OK);
}

// A table whose rows are filled again in another order while a cell is edited, as the editor's
// panels do after an edit: the row the pointer and the edit were on shows another record then.
class TableRefilling : public TableFixture
{
protected:
    void Refill(LMultiColumnListBox& table, const TableRows& rows)
    {
        // Empties the table first and then appends: the row count is taken anew for each row, so
        // the rows end up in the order given.
        table.RemoveAllRows();
        for (const auto& row : rows)
            table.InsertRow(static_cast<LONG>(table.GetRowCount()), RowValues(row));
    }
};

// The edit follows its record to the top row; the row it started in, under the pointer still,
// looks like the other rows of unselected records, in every column.
TEST_F(TableRefilling, ARowGivenAnotherRecordLooksLikeItsNewRecord)
{
    const MultiColumnListBoxRCPtr table = MakeFilledTable(
        {{u"a", u"1", u"x"}, {u"b", u"2", u"y"}, {u"c", u"3", u"z"}, {u"d", u"4", u"w"}},
        {.columns = 3, .editableColumn = 1});
    // Column 1, row 3 is the cell holding "4" of record d. The click selects the row, opens the
    // editor and leaves the pointer resting there.
    Click(CellPoint(1, 3));
    const RCPtr<LListBoxItem> started = table->GetColumn(1)->GetItemControl(3);
    ASSERT_TRUE(started->IsEditing());
    ASSERT_EQ(table->GetSelectedIndex(), 3);
    // Record d moves from row 3 to row 0, and row 3 now shows c. Neither the pointer nor the focus
    // was moved by the user.
    Refill(*table, {{u"d", u"0", u"w"}, {u"a", u"1", u"x"}, {u"b", u"2", u"y"}, {u"c", u"3", u"z"}});
    table->SetSelectedIndex(0, -1, true);
    table->GetColumn(1)->GetItemControl(0)->BeginEditing();
    ASSERT_TRUE(table->GetColumn(1)->GetItemControl(0)->IsEditing());
    EXPECT_FALSE(started->GetEditor()->IsShown(false));
    for (LONG j = 0; j < 3; ++j)
    {
        const RCPtr<LListBoxItem> old = table->GetColumn(j)->GetItemControl(3);
        // Row 2 serves as the pattern: it is unselected as well, and the pointer has not been on
        // it.
        const RCPtr<LListBoxItem> plain = table->GetColumn(j)->GetItemControl(2);
        EXPECT_EQ(old->GetActiveLookIndex(), plain->GetActiveLookIndex()) << "column " << j;
        EXPECT_FALSE(old->GetStateFlag()) << "column " << j;
    }
    // The pointer moving on lights the row again, now for its new record.
    MoveTo(PointL{CellPoint(1, 3).x + 4, CellPoint(1, 3).y});
    // The pointer is in column 1, yet columns 0 and 2 light up, since a table shows the hover
    // across the whole row.
    EXPECT_EQ(table->GetColumn(0)->GetItemControl(3)->GetActiveLookIndex(), LListBoxItem::UnselectedHoverLook);
    EXPECT_EQ(table->GetColumn(2)->GetItemControl(3)->GetActiveLookIndex(), LListBoxItem::UnselectedHoverLook);
}
} // namespace
} // namespace QV::Testing
