/*
 * Exercises the look list dialog as the editor's skin lays it out, inside a test window and
 * without running it modally. The fixture makes three looks of its own, shows a list of them
 * through SetLookList, and reads the result back through GetLookList as look names, so that most
 * expectations are plain lists of text. Row operations are driven by direct calls, by button
 * clicks, and by menu notifications built by hand and given straight to the dialog. The order
 * matters throughout: a list is shown first, then a row is selected, then the operation runs,
 * because the operations and the context menu work on the current selection.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditLookListDlg.h"

#include "Device/ZEDidivuriv/Application/NameList.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// Registered looks of the test's own, named so that they sort before the editor skin's.
RCPtr<LLookDescriptor> NamedLook(const char16_t* name, float shade)
{
    // The client area is borrowed from a solid look of the given shade, so looks made with 0.1,
    // 0.2 and 0.3 differ in colour as well as in name.
    const ConstRCPtr<LLookDescriptorBase> base = CreateNamedLookDescriptorBase(
        WideString(name), SolidLookEntry(LColor(shade, 0.25f, 0.75f, 1))->GetBaseLook()->GetClientArea(),
        nullptr, nullptr);
    // Callers get an entry for the look, which is what a LookList holds, not the look itself.
    return LLookDescriptor::CreateForLook(base);
}

// The texts come back in row order, so that a whole column compares with one literal list; a table
// without rows gives an empty vector.
std::vector<std::string> ColumnTexts(LMultiColumnListBox& table, LONG column)
{
    std::vector<std::string> texts;
    for (ULONG row = 0; row < table.GetRowCount(); ++row)
        texts.push_back(Utf8(table.GetItemText(column, static_cast<LONG>(row))));
    return texts;
}

// Each test gets a window, a dialog and three looks of its own. The helpers go through the
// dialog's public calls and its parts, so the tests hold no knowledge of how it stores its rows.
class EditLookListDialog : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the bodies may use the dialog and
    // the looks without checking them again.
    void SetUp() override
    {
        dialog = window.MakeFromSkin<LEditLookListDlg>(u"dialogEditLookList");
        ASSERT_TRUE(dialog) << "the editor's skin lays the dialog out";
        ASSERT_TRUE(dialog->GetList());
        // The looks must exist before the names are gathered below, because a row's choices come
        // from the registered looks and these three are meant to be among them.
        a = NamedLook(u"A.LookListTest", 0.1f);
        b = NamedLook(u"B.LookListTest", 0.2f);
        c = NamedLook(u"C.LookListTest", 0.3f);
        ASSERT_TRUE(a && b && c);
        std::vector<WideString> names;
        GetLookNames(names, false);
        ASSERT_FALSE(names.empty());
        // Taken from the registry and not written as a literal, so the tests hold for whichever
        // look sorts first.
        firstName = Utf8(names.front());
    }

    // Null entries are passed on as they are. The null control makes the dialog label the rows by
    // index. The assertion is fatal to this helper alone: on failure it returns here and the
    // calling test goes on.
    void Show(std::initializer_list<RCPtr<LLookDescriptor>> entries)
    {
        const RCPtr<LookList> list(new LookList());
        for (const RCPtr<LLookDescriptor>& entry : entries)
            list->Add(entry);
        ASSERT_EQ(dialog->SetLookList(*list, nullptr), S_OK);
    }
    // The look name of each entry read back, "null" for a null entry.
    std::vector<std::string> ReadBack()
    {
        // Starts as a null list, so each call also covers the case in which GetLookList has to
        // make the list.
        RCPtr<LookList> list;
        // A non-fatal check, since a fatal one cannot be used in a function that returns a value;
        // the loop below therefore tests the list before using it.
        EXPECT_EQ(dialog->GetLookList(list), S_OK);
        std::vector<std::string> names;
        for (ULONG i = 0; list && i < list->GetCount(); ++i)
        {
            const RCPtr<LLookDescriptor>& entry = *list->GetAt(i);
            names.push_back(entry ? Utf8(entry->GetBaseLook()->GetName()) : "null");
        }
        return names;
    }
    // Reads the choices held in the look column's cell of that row, without opening an editor. A
    // cell that has none gives an empty vector.
    std::vector<std::string> Choices(LONG row)
    {
        std::vector<std::string> texts;
        const TaggableArray* choices = ChoicesOf(dialog->GetList()->GetItemValue(1, row).Get());
        for (ULONG i = 0; choices != nullptr && i < choices->GetCount(); ++i)
            texts.push_back(Utf8((*choices->GetAt(i))->ToString()));
        return texts;
    }
    RCPtr<LButton> RemoveButton() { return dialog->GetPart<LButton>(u"buttonRemoveLook"); }
    // Stands in for a user's pick in the context menu: the notification carries the menu, the
    // index of the picked entry in it and its entry count. For a copy command the menu is the
    // sub-menu, so index is the other row; for insert and remove it is the position in the menu
    // itself.
    void Command(const WCHAR* id, const RCPtr<LMenuDescriptor>& menu, LONG index)
    {
        dialog->ReceiveNotification(
            nullptr, LNotification::Create(
                         id, RCPtr<LRefCountedObject>(
                                 LMenuActivationParam::Create(ConstRCPtr<LRefCountedObject>(menu.Get()),
                                                              index, static_cast<LONG>(menu->GetItemCount()))
                                     .Get())));
    }
    // Gives -1 when no row is selected, as after showing an empty list.
    LONG Selected() { return dialog->GetList()->GetSelectedIndex(); }

    // Declared first so that it is destroyed last: the references to the looks and the dialog are
    // let go before the window goes.
    EditorPanelWindow window;
    RCPtr<LEditLookListDlg> dialog;
    RCPtr<LLookDescriptor> a, b, c;
    std::string firstName;
};

TEST_F(EditLookListDialog, RowsAreLabelledByIndexAndShowTheirLookAmongTheChoices)
{
    // The null sits at index 1 because index 0 treats a null entry differently, as the
    // next-but-one test shows.
    Show({a, nullptr, c});
    EXPECT_EQ(ColumnTexts(*dialog->GetList(), 0),
              (std::vector<std::string>{"Look Index 00:", "Look Index 01:", "Look Index 02:"}));
    EXPECT_EQ(ColumnTexts(*dialog->GetList(), 1),
              (std::vector<std::string>{"A.LookListTest", "< No Look Defined >", "C.LookListTest"}));
    EXPECT_EQ(Choices(1).front(), "< No Look Defined >");
    EXPECT_EQ(Choices(0).front(), firstName) << "look index 0 offers no empty choice";
    // The one extra choice of row 1 is the empty one; the registered looks are the same for both
    // rows.
    EXPECT_EQ(Choices(1).size(), Choices(0).size() + 1);
    // Showing a list selects its first row without a call to SetSelectedIndex.
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"A.LookListTest", "null", "C.LookListTest"}));
}

// The rows offer one list of looks between them; what the user picks in one row's box is that
// row's alone.
TEST_F(EditLookListDialog, ALookPickedInOneRowsBoxChangesThatRowAlone)
{
    Show({a, b, c});
    LMultiColumnListBox& table = *dialog->GetList();
    const ListBoxRCPtr column = table.GetColumn(1);
    ASSERT_TRUE(column);
    // Item controls have an index of their own, so row 1 is translated before its control is
    // fetched.
    const RCPtr<LListBoxItem> item = column->GetItemControl(table.GetItemControlIndex(1));
    ASSERT_TRUE(item);
    // Focus comes first, as the item's editor is fetched right after it.
    item->SetFocus(true);
    auto* combo = dynamic_cast<LComboBox*>(item->GetEditor().Get());
    ASSERT_NE(combo, nullptr) << "the look column edits through a combo box";
    const ListBoxRCPtr& offered = combo->GetListBox();
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->GetItemCount(), Choices(1).size());
    // The position is looked up by text because it depends on which other looks are registered; a
    // negative result would mean the look is not offered.
    const LONG picked = offered->FindNextItemByText(WideString(u"C.LookListTest"), -1, true);
    ASSERT_GE(picked, 0);
    combo->SetSelectedIndex(picked);
    // Row 1 goes from B to C, while rows 0 and 2 keep the looks they were shown with.
    EXPECT_EQ(ColumnTexts(table, 1),
              (std::vector<std::string>{"A.LookListTest", "C.LookListTest", "C.LookListTest"}));
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"A.LookListTest", "C.LookListTest", "C.LookListTest"}));
    // Row 2 was not touched, so equal choices show that picking in row 1 left the common list
    // whole.
    EXPECT_EQ(Choices(1), Choices(2)) << "every row still offers every look";
    EXPECT_EQ(Choices(2).front(), "< No Look Defined >");
    EXPECT_EQ(Choices(0).front(), firstName);
}

// Index 0 offers no empty choice, so a null there cannot be shown as such. The row takes the first
// registered look, and reading back gives that look and not null: the round trip changes the
// entry.
TEST_F(EditLookListDialog, ANullFirstEntryShowsAndReadsBackAsTheFirstRegisteredLook)
{
    Show({nullptr, b});
    EXPECT_EQ(Utf8(dialog->GetList()->GetItemText(1, 0)), firstName);
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{firstName, "B.LookListTest"}));
}

TEST_F(EditLookListDialog, ARunningControlNamesTheRows)
{
    const RCPtr<LButton> button =
        window.Make<LButton>(ControlSpec{.name = u"b", .className = u"Framework.Button"});
    ASSERT_TRUE(button);
    const RCPtr<LookList> list(new LookList());
    list->Add(a);
    list->Add(b);
    // Calls the dialog directly because Show passes no control. With a button given, the labels
    // are the button's own state names in place of "Look Index 00:" and "Look Index 01:".
    ASSERT_EQ(dialog->SetLookList(*list, button), S_OK);
    EXPECT_EQ(ColumnTexts(*dialog->GetList(), 0),
              (std::vector<std::string>{"BUTTON_OFF", "BUTTON_OFF_HOVER"}));
}

TEST_F(EditLookListDialog, InsertAfterDoublesTheSelectedRowAndKeepsItSelected)
{
    // The trailing A tells an insert from an append: inserting after row 2 gives A, B, C, C, A,
    // while appending would give A, B, C, A, C.
    Show({a, b, c, a});
    dialog->GetList()->SetSelectedIndex(2, 2, true);
    ASSERT_EQ(dialog->InsertLookCopy(), S_OK);
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"A.LookListTest", "B.LookListTest", "C.LookListTest",
                                                    "C.LookListTest", "A.LookListTest"}));
    EXPECT_EQ(Selected(), 2);
    EXPECT_TRUE(RemoveButton()->IsEnabled(false));
}

// Last means the bottom row here. Row 2 of three is removed, index 2 no longer exists, and the
// selection goes to row 0 and not to the new bottom row 1.
TEST_F(EditLookListDialog, RemovingTheLastRowLeavesRowZeroSelected)
{
    Show({a, b, c});
    dialog->GetList()->SetSelectedIndex(2, 2, true);
    ASSERT_EQ(dialog->RemoveSelectedLook(), S_OK);
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"A.LookListTest", "B.LookListTest"}));
    EXPECT_EQ(Selected(), 0);
}

TEST_F(EditLookListDialog, TheButtonsRunTheRowOperations)
{
    Show({a, b});
    dialog->GetList()->SetSelectedIndex(1, 1, true);
    dialog->GetPart<LButton>(u"buttonAddLook")->PerformClick();
    // The click's work is let finish before the rows are read.
    window.SettleIdle();
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"A.LookListTest", "B.LookListTest", "B.LookListTest"}));
    dialog->GetList()->SetSelectedIndex(0, 0, true);
    RemoveButton()->PerformClick();
    window.SettleIdle();
    // The rows were A, B, B after the insert; removing row 0 leaves the two B rows.
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"B.LookListTest", "B.LookListTest"}));
}

TEST_F(EditLookListDialog, WithoutASelectionTheRowOperationsChangeNothing)
{
    Show({});
    ASSERT_EQ(Selected(), -1);
    EXPECT_EQ(dialog->InsertLookCopy(), E_FAIL);
    EXPECT_EQ(dialog->RemoveSelectedLook(), E_FAIL);
    // The menu is an object without items, not a null pointer, so it can be asked for its count.
    EXPECT_EQ(dialog->BuildLookMenu()->GetItemCount(), 0u);
    EXPECT_TRUE(ReadBack().empty());
}

TEST_F(EditLookListDialog, TheCopyMenusNameEveryRowAndDisableTheSelectedOne)
{
    Show({a, b, c});
    dialog->GetList()->SetSelectedIndex(1, 1, true);
    const RCPtr<LMenuDescriptor> menu = dialog->BuildLookMenu();
    // Fatal, since the lines below fetch items by position: insert, remove, a separator, then the
    // two copy sub-menus at 3 and 4.
    ASSERT_EQ(menu->GetItemCount(), 5u);
    EXPECT_EQ(Utf8(menu->GetItem(0)->label), "Insert After");
    EXPECT_EQ(Utf8(menu->GetItem(1)->label), "Remove Selected");
    EXPECT_TRUE(menu->GetItem(2)->separator);
    const struct
    {
        ULONG item;
        const char* label;
        const WCHAR* command;
    } copies[] = {{3, "Copy Look To (Replaces Look)", NID_COPY_TO_LOOK_REQ},
                  {4, "Copy Look From (Replaces Look)", NID_COPY_FROM_LOOK_REQ}};
    for (const auto& copy : copies)
    {
        const RCPtr<LMenuItemDescriptor> sub = menu->GetItem(copy.item);
        EXPECT_EQ(Utf8(sub->label), copy.label);
        ASSERT_EQ(sub->GetItemCount(), 3u) << copy.label;
        for (ULONG row = 0; row < 3; ++row)
        {
            // The single literal zero pads correctly because the rows run from 0 to 2.
            EXPECT_EQ(Utf8(sub->GetItem(row)->label), "Look Index 0" + std::to_string(row) + ":");
            EXPECT_EQ(sub->GetItem(row)->notification, WideString(copy.command));
            // Row 1 is the selected one; copying it onto itself would do nothing, so its entry is
            // disabled in both sub-menus.
            EXPECT_EQ(sub->GetItem(row)->enabled, row != 1) << copy.label << " row " << row;
        }
    }
}

TEST_F(EditLookListDialog, CopyToGivesTheChosenRowTheSelectedLookAndCopyFromTheOtherWay)
{
    Show({a, b, c});
    dialog->GetList()->SetSelectedIndex(1, 1, true);
    RCPtr<LMenuDescriptor> menu = dialog->BuildLookMenu();
    // Entry 2 of the "to" sub-menu is the target and the selected row 1 is the source, so C at row
    // 2 becomes B.
    Command(NID_COPY_TO_LOOK_REQ, RCPtr<LMenuDescriptor>(menu->GetItem(3).Get()), 2);
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"A.LookListTest", "B.LookListTest", "B.LookListTest"}));
    EXPECT_EQ(Selected(), 1);
    // Built again because the copy changed the rows that the first menu was made for.
    menu = dialog->BuildLookMenu();
    // The direction turns round: entry 0 is now the source and the selected row 1 the target,
    // which gives A, A, B.
    Command(NID_COPY_FROM_LOOK_REQ, RCPtr<LMenuDescriptor>(menu->GetItem(4).Get()), 0);
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"A.LookListTest", "A.LookListTest", "B.LookListTest"}));
    // Insert and remove act on the selection, still row 1, so the rows go from three to four and
    // back to three.
    Command(NID_INSERT_LOOK_REQ, menu, 0);
    EXPECT_EQ(dialog->GetList()->GetRowCount(), 4u);
    Command(NID_REMOVE_LOOK_REQ, menu, 1);
    EXPECT_EQ(dialog->GetList()->GetRowCount(), 3u);
}

// Rows inserted, removed or copied around an entry leave it its own overrides, wherever it moves;
// a row the dialog made (an insert or a copy) starts without any. Each case starts from A, B and
// C, each overriding one member with a value of its own.
TEST_F(EditLookListDialog, EachRowKeepsTheOverridesOfTheEntryItCameFrom)
{
    DockedPartPlacement edge;
    edge.edgeFlags = DockedPartPlacement::EdgeTop;
    const ConstRCPtr<LDockedPart> client =
        SolidLookEntry(LColor(0.9f, 0.1f, 0.1f, 1))->GetBaseLook()->GetClientArea();
    // One part docked to the top edge makes the smallest non-client list that can be told apart
    // from having none.
    const ConstRCPtr<LNonClientList> frame =
        InternNonClientList({LDockedPart::Create(client->GetPart(), edge)});
    ASSERT_TRUE(client && frame);
    // Makes a separate entry for the look and sets one member on it: 0 the client part, 1 the
    // non-client list, anything else the text placement. A, B and C thus each carry a different
    // override, and one that strays to another row shows up.
    const auto overridden = [&](const RCPtr<LLookDescriptor>& look, int member)
    {
        const RCPtr<LLookDescriptor> entry = look->Create(true);
        if (member == 0)
            entry->clientPart = client;
        else if (member == 1)
            entry->nonClientList = frame;
        else
            entry->textPlacement = LLookTextDescriptor::GetNone();
        return entry;
    };
    // The entry of the context menu's item (a sub-menu for the copies) chosen for the selection.
    const auto menuCommand = [this](LONG selected, const WCHAR* command, ULONG item, LONG entry)
    {
        // Selecting comes first, because the menu is built for the row selected at that moment.
        dialog->GetList()->SetSelectedIndex(selected, selected, true);
        Command(command, RCPtr<LMenuDescriptor>(dialog->BuildLookMenu()->GetItem(item).Get()), entry);
    };
    const auto click = [this](const char16_t* button, LONG row)
    {
        dialog->GetList()->SetSelectedIndex(row, row, true);
        dialog->GetPart<LButton>(button)->PerformClick();
        window.SettleIdle();
    };
    // Each case pairs an operation with the expected source of each resulting row. For "+ on A"
    // the result {0, -1, 1, 2} reads: A's entry, the new copy, then B's and C's entries, each
    // moved down by one.
    const struct
    {
        const char* what;
        // Held as a function so that it runs later, once the loop has shown a fresh list for the
        // case.
        std::function<void()> make;
        // The entry each row came from, -1 for a row the dialog made.
        std::vector<int> from;
    } cases[] = {
        {"+ on A", [&] { click(u"buttonAddLook", 0); }, {0, -1, 1, 2}},
        {"- on A", [&] { click(u"buttonRemoveLook", 0); }, {1, 2}},
        {"- on B", [&] { click(u"buttonRemoveLook", 1); }, {0, 2}},
        {"+ on C, then - on A",
         [&]
         {
             // The first step gives A, B, C, new; removing row 0 then leaves {1, 2, -1}, so the
             // entries move up together with their overrides.
             click(u"buttonAddLook", 2);
             click(u"buttonRemoveLook", 0);
         },
         {1, 2, -1}},
        {"A copied to C", [&] { menuCommand(0, NID_COPY_TO_LOOK_REQ, 3, 2); }, {0, 1, -1}},
        {"B copied from C", [&] { menuCommand(1, NID_COPY_FROM_LOOK_REQ, 4, 2); }, {0, -1, 2}},
        {"Insert After on B, then Remove Selected on A",
         [&]
         {
             // The insert gives A, B, new, C; removing A leaves {1, -1, 2}, with the made row
             // between two kept ones.
             menuCommand(1, NID_INSERT_LOOK_REQ, 0, 0);
             menuCommand(0, NID_REMOVE_LOOK_REQ, 1, 0);
         },
         {1, -1, 2}},
    };
    for (const auto& step : cases)
    {
        SCOPED_TRACE(step.what);
        // New entries for each case, so no case sees another's changes. The array also keeps them
        // alive for the pointer comparisons below.
        const RCPtr<LLookDescriptor> given[] = {overridden(a, 0), overridden(b, 1), overridden(c, 2)};
        Show({given[0], given[1], given[2]});
        step.make();
        RCPtr<LookList> list;
        ASSERT_EQ(dialog->GetLookList(list), S_OK);
        // Fatal, because the loop indexes the expected sources by row.
        ASSERT_EQ(list->GetCount(), step.from.size());
        for (ULONG row = 0; row < list->GetCount(); ++row)
        {
            const RCPtr<LLookDescriptor>& entry = *list->GetAt(row);
            ASSERT_TRUE(entry) << row;
            const int from = step.from[row];
            if (from < 0)
            {
                // A made row names a look but must carry none of the three overrides; going on to
                // the next row also keeps -1 from being used as an index.
                EXPECT_FALSE(entry->clientPart || entry->nonClientList || entry->textPlacement) << row;
                continue;
            }
            const LLookDescriptor& origin = *given[from];
            EXPECT_EQ(entry->GetBaseLook().Get(), origin.GetBaseLook().Get()) << row;
            // All three members are compared, not just the overridden one, so an override that
            // came from a different entry fails too.
            EXPECT_EQ(entry->clientPart.Get(), origin.clientPart.Get()) << row;
            EXPECT_EQ(entry->nonClientList.Get(), origin.nonClientList.Get()) << row;
            EXPECT_EQ(entry->textPlacement.Get(), origin.textPlacement.Get()) << row;
            EXPECT_NE(entry.Get(), &origin) << "a copy the caller owns, row " << row;
        }
    }
}

// The button needs two rows; the menu removes the last one too, which leaves an empty list.
TEST_F(EditLookListDialog, OneRowLeftIsRemovedThroughTheMenuOnly)
{
    Show({a});
    EXPECT_FALSE(RemoveButton()->IsEnabled(false));
    EXPECT_EQ(Choices(0).front(), firstName);
    const RCPtr<LMenuDescriptor> menu = dialog->BuildLookMenu();
    ASSERT_GE(menu->GetItemCount(), 2u);
    EXPECT_TRUE(menu->GetItem(1)->enabled);
    Command(NID_REMOVE_LOOK_REQ, menu, 1);
    EXPECT_TRUE(ReadBack().empty());
    EXPECT_EQ(dialog->GetList()->GetRowCount(), 0u);
    EXPECT_EQ(dialog->RemoveSelectedLook(), E_FAIL) << "nothing is selected any more";
}
} // namespace
} // namespace QV
