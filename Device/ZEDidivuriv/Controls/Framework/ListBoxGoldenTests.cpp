/*
 * Paints a checked list, its drop-down form and a tree into a small window and checks the result
 * by single pixels and, for two of them, against stored golden images. ListSkin describes a list
 * with one item template holding a check box, and Make builds the control from it and fills in the
 * texts. Each test then sets its state, calls PaintWhole, reads the surface and ends with Finish.
 * State has to be set before PaintWhole, because the checks read what that one paint left behind.
 */
#include "Device/ZEDidivuriv/ControlBase/BitmapPartService.h"
#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/Controls/Framework/GoldenWindowTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/TreeView.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
// Every part and state has a flat colour of its own, so one pixel is enough to tell what was
// painted there.
const LColor ListBoxPaper(0.85f, 0.85f, 0.85f, 1);
const LColor Row(1, 1, 1, 1);
const LColor RowSelected(0.55f, 0.7f, 0.95f, 1);
const LColor BoxOff(0.45f, 0.45f, 0.45f, 1);
const LColor BoxOn(0.1f, 0.55f, 0.2f, 1);
const LColor IconColours[] = {LColor(0.9f, 0.3f, 0.3f, 1), LColor(0.95f, 0.75f, 0.2f, 1), LColor(0.3f, 0.4f, 0.9f, 1)};
constexpr double Side = 10;

// Unselected looks in one colour, selected looks in another.
std::vector<LColor> RowLooks()
{
    // The item has seven unselected looks followed by seven selected ones, so index 7 is where the
    // colour changes. Hover, pressed, alternate and disabled rows therefore look like plain ones
    // here.
    std::vector<LColor> looks;
    for (int i = 0; i < 14; ++i)
        looks.push_back(i < 7 ? Row : RowSelected);
    return looks;
}

std::vector<LColor> BoxLooks()
{
    // The split at 7 matches RowLooks: a box that is on takes its look from the second half.
    std::vector<LColor> looks;
    for (int i = 0; i < 14; ++i)
        looks.push_back(i < 7 ? BoxOff : BoxOn);
    return looks;
}

SkinSpec ListSkin(const char16_t* listClass, const char16_t* itemClass)
{
    SkinSpec item = Spec(u"templateItem", itemClass, 0, 0, ListItemWidth, ListRow, RowLooks());
    // The box covers pixels 2 to 11 of the row both ways; the pixel checks below aim inside that
    // span.
    item.children.push_back(Spec(u"checkBox", u"Framework.Button", 2, 2, Side, Side, BoxLooks()));
    SkinSpec list = ListSpec(6, {item}, listClass);
    // The list stands away from the window's corner, so each pixel check adds 5 across and 8 down.
    list.x.position.absOffset = 5;
    list.y.position.absOffset = 8;
    return list;
}

// A window of 120 by 100 painted through its root window, with a list of six rows at (5, 8).
class ListBoxGolden : public FrameworkGoldenFixture
{
protected:
    ListBoxGolden() : FrameworkGoldenFixture(120, 100, ListBoxPaper)
    {
    }

    template <class T> RCPtr<T> Make(const SkinSpec& spec, std::initializer_list<const char16_t*> texts)
    {
        // The pointer CreateControl returns lives to the end of this statement, so the list takes
        // its own reference before that one is dropped.
        RCPtr<T> list(dynamic_cast<T*>(mFactory.mFactory->CreateControl(BuildSkin(spec), mWindow->GetRootControl()).Get()));
        const std::vector<ConstRCPtr<LTaggableObject>> values = TextValues(texts);
        list->SetItems(&values);
        return list;
    }
    static ConstRCPtr<IPartBitmap> Icon(const LColor& colour)
    {
        LBitmapPartService service;
        return service.ApplyColorizer(LColorizer::CreateAnonymous(LColorizer::Solid, colour, LColor(), 0, 0, 0, 0),
                                      1.0f, {8, 8}, nullptr, nullptr);
    }
    void PaintWhole()
    {
        StartWhole();
        RectList whole;
        // The painted area is the full 120 by 100 window, so paper, list and rows are all drawn in
        // one pass.
        whole.AddRect(0, 0, 120, 100);
        mWindow->Paint(whole);
    }

};

TEST_F(ListBoxGolden, ACheckedListShowsItsChecksSelectionAndIcons)
{
    const CheckedListBoxRCPtr list =
        Make<LCheckedListBox>(ListSkin(u"Framework.CheckedListBox", u"Framework.CheckedListBoxItem"),
                              {u"a", u"b", u"c", u"d", u"e"});
    ASSERT_TRUE(list);
    for (ULONG i = 0; i < 5; ++i)
    {
        const ConstRCPtr<IPartBitmap> icon = Icon(IconColours[i % 3]);
        ASSERT_TRUE(icon);
        list->SetItemIcon(i, icon);
    }
    // Checks go on rows 1 and 4 and the selection on row 2, so the image shows that neither brings
    // the other along.
    list->SetItemChecked(1, true);
    list->SetItemChecked(4, true);
    list->SetSelectedIndex(2, -1, true);

    PaintWhole();
    // Row 1's check box, on; row 0's, off.
    EXPECT_EQ(SurfacePixel(5 + 6, 8 + 14 + 6), BoxOn.ToPacked());
    // Both points lie six pixels into a row, inside its box: (11, 28) for row 1, one row of 14
    // further down, and (11, 14) for row 0.
    EXPECT_EQ(SurfacePixel(5 + 6, 8 + 6), BoxOff.ToPacked());
    ExpectMatchesGolden(Surface(), "checked_list_icons", ExactPixels);
    Finish();
}

// The list a checked combo box drops down shows each row's icon in the row's check box, as the box
// shows the chosen row's, and the row's text beside it: nothing is drawn in the middle of the row.
TEST_F(ListBoxGolden, ADropDownRowShowsItsIconInItsCheckBox)
{
    const CheckedListBoxRCPtr list =
        Make<LCheckedListBox>(ListSkin(u"Framework.CheckedListBox", u"Framework.CheckedListBoxItem"), {u"a", u"b"});
    ASSERT_TRUE(list);
    list->SetDropDownMode(true);
    for (ULONG i = 0; i < 2; ++i)
        list->SetItemIcon(i, Icon(IconColours[i]));

    PaintWhole();
    for (LONG row = 0; row < 2; ++row)
    {
        const LONG top = 8 + row * static_cast<LONG>(ListRow);
        // The point is the box's centre: x is 12, and y is 15 for row 0.
        EXPECT_EQ(SurfacePixel(5 + 2 + 5, top + 2 + 5), IconColours[row].ToPacked()) << "row " << row << "'s box";
        EXPECT_EQ(SurfacePixel(5 + static_cast<LONG>(ListItemWidth) / 2, top + 7), Row.ToPacked())
            << "row " << row << "'s middle";
    }
    Finish();
}

TEST_F(ListBoxGolden, ATreeIndentsItsLevelsAndHidesCollapsedRows)
{
    const TreeViewRCPtr tree = Make<LTreeView>(ListSkin(u"Framework.TreeView", u"Framework.TreeViewItem"),
                                               {u"a", u"b", u"c", u"d", u"e", u"f"});
    ASSERT_TRUE(tree);
    // Row 1 goes under row 0 before row 2 goes under row 1, which makes row 2 a grandchild; rows 4
    // and 5 become children of row 3.
    tree->MoveItem(1, 0);
    tree->MoveItem(2, 1);
    tree->MoveItem(4, 3);
    tree->MoveItem(5, 3);
    // Row 3 is unchecked first, then its subtree is brought into line with that.
    tree->SetItemChecked(3, false);
    tree->UpdateSubtreeVisibility(3);
    tree->SetSelectedIndex(2, -1, true);
    // Two levels of one box width each: the row starts at 20.
    ASSERT_EQ(tree->GetItemRect(2).x, 2 * Side);

    PaintWhole();
    // The grandchild's row starts two boxes in: the list's own white left of it, its box after.
    EXPECT_EQ(SurfacePixel(5 + 1, 8 + 2 * 14 + 6), LColor(1, 1, 1, 1).ToPacked());
    EXPECT_EQ(SurfacePixel(5 + 2 * 10 + 6, 8 + 2 * 14 + 6), BoxOff.ToPacked());
    ExpectMatchesGolden(Surface(), "tree_view_levels", ExactPixels);
    Finish();
}
} // namespace
} // namespace QV::Testing
