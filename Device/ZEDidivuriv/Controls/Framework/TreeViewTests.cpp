/*
 * Exercises the tree on one sample hierarchy of seven rows, driven through its public calls and,
 * for collapsing, through real mouse input. The fixture fills a flat list and nests it with
 * MoveItem, so each test already relies on moves working before it reaches its own subject. The
 * tests then read back three views of the same state: the parent indices, the texts of rows whose
 * records are not hidden, and the bound item controls. Indices shift with each move or removal, so
 * an index is valid only for the order at that moment.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/TreeView.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
// Both the check box's side and the indent expected per level: level 2 must start at x = 24.
constexpr double BoxSide = 12;

SkinSpec TreeSpec()
{
    SkinSpec item = ItemTemplateSpec(u"templateItem", ListRow, u"Framework.TreeViewItem");
    item.children.push_back(Spec(u"checkBox", u"Framework.Button", 0, 1, BoxSide, BoxSide, ItemLookColours()));
    return ListSpec(10, {item}, u"Framework.TreeView");
}

class TreeView : public ListFixture
{
protected:
    // A{B{C}, D}, E{G}, F: built from a flat list by moves.
    TreeViewRCPtr MakeTree()
    {
        TreeViewRCPtr tree = MakeList<LTreeView>(TreeSpec());
        const std::vector<ConstRCPtr<LTaggableObject>> values = TextValues({u"A", u"B", u"C", u"D", u"E", u"F", u"G"});
        tree->SetItems(&values);
        // The indices can be written down in advance because B, C and D already stand where their
        // new parent's run ends, so these three moves change only parents. The last one reorders:
        // G goes from 6 to 5, right behind E, and pushes F to 6.
        tree->MoveItem(1, 0);
        tree->MoveItem(2, 1);
        tree->MoveItem(3, 0);
        tree->MoveItem(6, 4);
        return tree;
    }
    std::vector<LONG> Parents(LTreeView& tree)
    {
        std::vector<LONG> parents;
        for (ULONG i = 0; i < tree.GetItemCount(); ++i)
            parents.push_back(tree.GetParentIndex(static_cast<LONG>(i)));
        return parents;
    }
    std::vector<std::string> VisibleTexts(LTreeView& tree)
    {
        std::vector<std::string> texts;
        for (ULONG i = 0; i < tree.GetItemCount(); ++i)
            if (!tree.IsItemHidden(i))
                texts.push_back(Narrow(ValueText(tree.GetItemValue(i))));
        return texts;
    }
    void ClickBox(LTreeView& tree, LONG index)
    {
        const RectD row = tree.GetItemRect(index);
        // The box spans x 0 to 12 and y 1 to 13 in an unindented row, so (4, 5) falls inside it.
        // The scroll offset is taken off because the item's rectangle is in list coordinates,
        // while the mouse needs the place on screen.
        const PointL point{static_cast<LONG>(row.x + 4), static_cast<LONG>(row.y - tree.GetScrollOffset().y + 5)};
        MoveTo(point);
        Press(point);
        Release(point);
    }
};

TEST_F(TreeView, MovesBuildTheHierarchyInPreOrder)
{
    const TreeViewRCPtr tree = MakeTree();
    EXPECT_EQ(ItemTexts(*tree), (std::vector<std::string>{"A", "B", "C", "D", "E", "G", "F"}));
    EXPECT_EQ(Parents(*tree), (std::vector<LONG>{-1, 0, 1, 0, -1, 4, -1}));
    EXPECT_EQ(tree->GetItemLevel(2), 2);
    EXPECT_EQ(tree->GetDescendantCount(0), 3);
    EXPECT_EQ(tree->GetDescendantCount(4), 1);
    EXPECT_EQ(tree->GetDescendantCount(6), 0);
    EXPECT_TRUE(tree->IsAncestor(0, 2));
    EXPECT_FALSE(tree->IsAncestor(2, 0));
    EXPECT_FALSE(tree->IsAncestor(3, 3));
    EXPECT_EQ(VisibleTexts(*tree).size(), 7u) << "a parent given children is expanded";
}

TEST_F(TreeView, CollapsingHidesTheWholeSubtreeAndExpandingShowsOnlyExpandedRows)
{
    const TreeViewRCPtr tree = MakeTree();
    Watch(tree, {NID_ITEM_CHECK_CHANGE});
    ClickBox(*tree, 0);
    EXPECT_FALSE(tree->IsItemChecked(0));
    EXPECT_EQ(VisibleTexts(*tree), (std::vector<std::string>{"A", "E", "G", "F"}));
    EXPECT_EQ(ShownTexts(*tree)[1], "E");
    // Collapses B while its own row is hidden under A. Opening A again must therefore bring back B
    // and D but not C, whose nearer ancestor is still closed.
    tree->SetItemChecked(1, false);
    ClickBox(*tree, 0);
    EXPECT_EQ(VisibleTexts(*tree), (std::vector<std::string>{"A", "B", "D", "E", "G", "F"}))
        << "C stays hidden under the collapsed B";
    // Two notices for the two clicks: collapsing B from code in between adds none.
    EXPECT_EQ(mSpy->heard.size(), 2u);
}

TEST_F(TreeView, ALeafsBoxIsDisabledAndItemsAreIndentedByTheirLevel)
{
    const TreeViewRCPtr tree = MakeTree();
    // Index, box enabled, x of the control. C, D and F have no children, so there is nothing for
    // their boxes to expand.
    const std::tuple<LONG, bool, double> rows[] = {
        {0, true, 0}, {1, true, BoxSide}, {2, false, 2 * BoxSide}, {3, false, BoxSide}, {6, false, 0}};
    for (const auto& [index, enabled, indent] : rows)
    {
        const RCPtr<LTreeViewItem> item = tree->GetTreeItemControl(tree->GetItemControlIndex(index));
        ASSERT_TRUE(item) << index;
        EXPECT_EQ(item->GetCheckBox()->IsEnabled(false), enabled) << index;
        EXPECT_EQ(item->GetRect().x, indent) << index;
    }
}

TEST_F(TreeView, RemovingAnItemTakesItsSubtreeOutOfTheSelection)
{
    const TreeViewRCPtr tree = MakeTree();
    tree->SetMultipleSelection(true);
    // Selects B to C as a range and then adds D without clearing it: three rows, all inside A's
    // subtree, so removing A must empty the selection and reset anchor and caret to -1.
    tree->SetSelectedIndex(1, 2, true);
    tree->SetSelectedIndex(3, -1, false);
    ASSERT_EQ(tree->GetSelectedCount(), 3);
    const LONG checked = tree->GetCheckedCount();
    EXPECT_EQ(tree->RemoveItem(0), 3);
    EXPECT_EQ(ItemTexts(*tree), (std::vector<std::string>{"E", "G", "F"}));
    // G's parent E moved from 4 to 0 when four rows went, so G's parent index has to follow.
    EXPECT_EQ(Parents(*tree), (std::vector<LONG>{-1, 0, -1}));
    EXPECT_EQ(tree->GetSelectedCount(), 0);
    EXPECT_EQ(tree->GetSelectedIndices().size(), 0u);
    EXPECT_EQ(tree->GetAnchorIndex(), -1);
    EXPECT_EQ(tree->GetCaretIndex(), -1);
    EXPECT_EQ(tree->GetCheckedCount(), checked - 2) << "A and B were expanded";
    EXPECT_EQ(ShownTexts(*tree)[0], "E");
}

TEST_F(TreeView, RemovingASubtreeBeforeTheSelectionShiftsItsEnds)
{
    const TreeViewRCPtr tree = MakeTree();
    tree->SetSelectedIndex(6, -1, true);
    tree->RemoveItem(1);
    EXPECT_EQ(ItemTexts(*tree), (std::vector<std::string>{"A", "D", "E", "G", "F"}));
    // B takes C with it, two rows ahead of F, so F's caret and selection go from 6 to 4.
    EXPECT_EQ(tree->GetCaretIndex(), 4);
    EXPECT_TRUE(tree->IsItemSelected(4));
}

TEST_F(TreeView, MovingAnItemCarriesItsSubtree)
{
    const TreeViewRCPtr tree = MakeTree();
    // Lifting out B and C lets E slide from 4 to 2. B then lands right behind E at 3, ahead of the
    // child G that E already had.
    EXPECT_EQ(tree->MoveItem(1, 4), 3);
    EXPECT_EQ(ItemTexts(*tree), (std::vector<std::string>{"A", "D", "E", "B", "C", "G", "F"}));
    EXPECT_EQ(Parents(*tree), (std::vector<LONG>{-1, 0, -1, 2, 3, 2, -1}));
    EXPECT_EQ(tree->GetItemLevel(4), 2);
}

TEST_F(TreeView, MovingUpKeepsTheSubtreeTogether)
{
    const TreeViewRCPtr tree = MakeTree();
    tree->MoveItem(5, 3);
    ASSERT_EQ(ItemTexts(*tree), (std::vector<std::string>{"A", "B", "C", "D", "G", "E", "F"}));
    EXPECT_EQ(tree->MoveItem(1, 0), 1) << "already its parent";
    // D with its child G already follows B's run (1 to 2), so the order stays and only D's parent
    // changes from 0 to 1.
    EXPECT_EQ(tree->MoveItem(3, 1), 3);
    EXPECT_EQ(ItemTexts(*tree), (std::vector<std::string>{"A", "B", "C", "D", "G", "E", "F"}));
    EXPECT_EQ(Parents(*tree), (std::vector<LONG>{-1, 0, 1, 1, 3, -1, -1}));
}

TEST_F(TreeView, AMoveUnderItsOwnDescendantOrOfTheFirstItemIsRefused)
{
    const TreeViewRCPtr tree = MakeTree();
    const std::vector<LONG> before = Parents(*tree);
    // In order: a parent inside the item's own subtree, the first item, itself, the parent it
    // already has, an item past the end, a parent past the end. Each returns the item passed in,
    // even the bad index 9.
    const std::pair<LONG, LONG> refused[] = {{1, 2}, {0, 4}, {3, 3}, {3, 0}, {9, 0}, {3, 9}};
    for (const auto& [item, parent] : refused)
    {
        EXPECT_EQ(tree->MoveItem(item, parent), item) << item << " under " << parent;
        EXPECT_EQ(Parents(*tree), before) << item << " under " << parent;
    }
}

TEST_F(TreeView, RebindingSendsNoExpansionAndATreeDoesNotSort)
{
    const TreeViewRCPtr tree = MakeTree();
    Watch(tree, {NID_ITEM_CHECK_CHANGE});
    tree->SetItemCount(40);
    // Scrolling to the far end and back binds item controls to other rows, which sets their check
    // boxes anew; that must not be heard as a person expanding something.
    tree->EnsureItemVisible(39);
    tree->EnsureItemVisible(0);
    EXPECT_TRUE(mSpy->heard.empty());
    EXPECT_FALSE(tree->SortAll());
    EXPECT_EQ(tree->SortItems(0, 2), E_NOTIMPL);
}

TEST_F(TreeView, TheIdlePassLeavesRequestsTheTreeDidNotMake)
{
    const TreeViewRCPtr tree = MakeTree();
    ASSERT_EQ(tree->RequestIdleUpdate(), S_OK);
    // The count includes the request the test just made. Two idle ticks must leave it standing,
    // and the test gives it back itself.
    const LONG held = tree->GetIdleUpdateCount();
    tree->OnIdleTick();
    tree->OnIdleTick();
    EXPECT_EQ(tree->GetIdleUpdateCount(), held);
    tree->ReleaseIdleUpdate();
}
} // namespace
} // namespace QV::Testing
