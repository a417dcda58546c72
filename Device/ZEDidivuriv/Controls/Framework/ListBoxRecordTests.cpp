// One suite of record tests for every kind of list: each keeps its own record array, and the
// list's algorithms must work on it unchanged.
#include "Device/ZEDidivuriv/Controls/Framework/CheckedListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/TreeView.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
// Each kind names the list class, a skin that builds it, and whether SortAll is expected to sort;
// the typed tests take everything that differs between the lists from here.
struct PlainList
{
    using Type = LListBox;
    static constexpr bool Sorts = true;
    static SkinSpec Skin() { return ListSpec(); }
};

struct CheckedList
{
    using Type = LCheckedListBox;
    static constexpr bool Sorts = true;
    static SkinSpec Skin()
    {
        SkinSpec item = ItemTemplateSpec(u"templateItem", ListRow, u"Framework.CheckedListBoxItem");
        item.children.push_back(Spec(u"checkBox", u"Framework.Button", 1, 1, 12, 12, ItemLookColours()));
        return ListSpec(10, {item}, u"Framework.CheckedListBox");
    }
};

struct TreeList
{
    using Type = LTreeView;
    // Selects the branch in the sorting test that expects SortAll to refuse and the order to stay.
    static constexpr bool Sorts = false;
    static SkinSpec Skin()
    {
        SkinSpec item = ItemTemplateSpec(u"templateItem", ListRow, u"Framework.TreeViewItem");
        item.children.push_back(Spec(u"checkBox", u"Framework.Button", 1, 1, 12, 12, ItemLookColours()));
        return ListSpec(10, {item}, u"Framework.TreeView");
    }
};

template <class Kind> class ListRecords : public ListFixture
{
protected:
    // The local vector may go when this returns, because SetItems stores each value in its record.
    RCPtr<typename Kind::Type> Make(std::initializer_list<const char16_t*> texts)
    {
        RCPtr<typename Kind::Type> list = MakeList<typename Kind::Type>(Kind::Skin());
        const std::vector<ConstRCPtr<LTaggableObject>> values = TextValues(texts);
        list->SetItems(&values);
        return list;
    }
};

using ListKinds = testing::Types<PlainList, CheckedList, TreeList>;
// Runs every test once for each kind. The fixture is a dependent base there, so its members are
// reached through this->.
TYPED_TEST_SUITE(ListRecords, ListKinds);

TYPED_TEST(ListRecords, ANewRecordIsDefault)
{
    const auto list = this->Make({u"a"});
    // Calls the record method directly, without InsertItem's extra work; index 1 equals the count,
    // so the record is appended.
    ASSERT_EQ(list->InsertItemRecord(1), S_OK);
    const ListBoxRecord& record = list->GetItemRecord(1);
    EXPECT_FALSE(record.value);
    EXPECT_EQ(record.selection, 0.0);
    EXPECT_FALSE(record.alternate || record.separator || record.hidden);
    EXPECT_EQ(list->GetItemCount(), 2u);
}

TYPED_TEST(ListRecords, InsertingAndRemovingKeepTheOrder)
{
    const auto list = this->Make({u"a", u"b", u"c"});
    list->InsertItem(1, CreateStringValue(u"x"));
    // After the first insertion the count is 4, so this appends.
    list->InsertItem(4, CreateStringValue(u"end"));
    EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"a", "x", "b", "c", "end"}));
    // The result is the number of records left, 4 of 5.
    EXPECT_EQ(list->RemoveItem(0), 4);
    EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"x", "b", "c", "end"}));
    // The shown rows must have been bound again too, not just the records moved.
    EXPECT_EQ(ShownTexts(*list)[0], "x");
}

TYPED_TEST(ListRecords, SwappingExchangesWholeRecords)
{
    const auto list = this->Make({u"a", u"b"});
    list->SetItemAlternate(0, true);
    list->SetSelectedIndex(0, -1, true);
    ASSERT_EQ(list->SwapItems(0, 1), S_OK);
    EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(list->IsItemAlternate(1));
    // Selection is stored in the record, so it moves with the swap.
    EXPECT_TRUE(list->IsItemSelected(1));
    EXPECT_FALSE(list->IsItemSelected(0));
}

TYPED_TEST(ListRecords, SortingCarriesEveryFieldWithItsRecord)
{
    const auto list = this->Make({u"d", u"b", u"c", u"a"});
    list->SetItemAlternate(2, true);
    list->SetItemHidden(1, true);
    // Each of three records carries a different mark: "d" is selected, "b" hidden and "c"
    // alternate. After sorting they stand at 3, 1 and 2, so a field left behind would show at the
    // wrong index.
    list->SetSelectedIndex(0, -1, true);
    if constexpr (!TypeParam::Sorts)
    {
        EXPECT_FALSE(list->SortAll());
        EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"d", "b", "c", "a"})) << "a tree keeps its order";
        return;
    }
    ASSERT_TRUE(list->SortAll());
    EXPECT_EQ(ItemTexts(*list), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(list->IsItemHidden(1));
    EXPECT_TRUE(list->IsItemAlternate(2));
    EXPECT_TRUE(list->IsItemSelected(3));
    // The caret is an index outside the records, so sorting has to move it separately, from 0 to
    // 3.
    EXPECT_EQ(list->GetCaretIndex(), 3);
    EXPECT_EQ(list->GetSelectedCount(), 1);
}

TYPED_TEST(ListRecords, TheSelectedCountMatchesTheRecordsThroughRemoval)
{
    const auto list = this->Make({u"a", u"b", u"c", u"d", u"e"});
    list->SetMultipleSelection(true);
    // Selects "b" to "d". Removing "c" and then "a" leaves "b" and "d" selected at 0 and 1, and
    // cutting the list to one record leaves just "b".
    list->SetSelectedIndex(1, 3, true);
    list->RemoveItem(2);
    list->RemoveItem(0);
    EXPECT_EQ(list->GetSelectedCount(), static_cast<LONG>(list->GetSelectedIndices().size()));
    EXPECT_EQ(list->GetSelectedCount(), 2);
    list->SetItemCount(1);
    EXPECT_EQ(list->GetSelectedCount(), 1);
    // An index of -1, meaning no record, passes as well; what must not happen is an index past the
    // end.
    EXPECT_LT(list->GetCaretIndex(), static_cast<LONG>(list->GetItemCount()));
    EXPECT_LT(list->GetAnchorIndex(), static_cast<LONG>(list->GetItemCount()));
}

TYPED_TEST(ListRecords, GettersPastTheCountAnswerDefaults)
{
    const auto list = this->Make({u"a"});
    EXPECT_FALSE(list->GetItemValue(1));
    EXPECT_EQ(list->GetItemSelection(1), 0.0);
    EXPECT_FALSE(list->IsItemAlternate(1));
    // The two setters answer differently past the end: this one reports S_OK and SetItemAlternate
    // returns false, yet neither adds a record.
    EXPECT_EQ(list->SetItemValue(1, CreateStringValue(u"x")), S_OK);
    EXPECT_EQ(list->GetItemCount(), 1u);
    EXPECT_FALSE(list->SetItemAlternate(1, true));
}
} // namespace
} // namespace QV::Testing
