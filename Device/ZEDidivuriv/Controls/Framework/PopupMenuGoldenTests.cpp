/*
 * Paints popup menus with an open submenu through a window's root and checks the resulting pixels,
 * so that placement and drawing are tested together. Both tests build a two-coloured skin, give a
 * popup its menu, add it as an overlay, place it at a faked cursor and open submenus by key
 * presses. The computed positions are asserted first; single pixels are then probed at those
 * places, and the first test also compares the whole surface with a stored image.
 */
#include "Device/ZEDidivuriv/Controls/Framework/GoldenWindowTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
const LColor PopupMenuPaper(0.85f, 0.85f, 0.85f, 1);
const LColor PopupMenuRow(1, 1, 1, 1);
const LColor RowCurrent(0.55f, 0.7f, 0.95f, 1);
const LColor PopupMenuBoxOff(0.45f, 0.45f, 0.45f, 1);
constexpr double PopupMenuSide = 10;

// Plain looks in one colour, the looks of the current entry in another.
std::vector<LColor> LooksOf(const LColor& plain, const LColor& current)
{
    std::vector<LColor> looks;
    // Looks 0 to 6 are plain and 7 to 13 show the current entry, so one pixel tells whether a row
    // is highlighted.
    for (int i = 0; i < 14; ++i)
        looks.push_back(i < 7 ? plain : current);
    return looks;
}

SkinSpec MenuSkin()
{
    SkinSpec item = Spec(u"templateItem", u"Framework.MenuItem", 0, 0, ListItemWidth, ListRow,
                         LooksOf(PopupMenuRow, RowCurrent));
    // The box ends at 2 + 10 = 12 from the item's left edge, so the probes 40 or 50 pixels in read
    // the row's colour and not the box.
    item.children.push_back(Spec(u"checkBox", u"Framework.Button", 2, 2, PopupMenuSide, PopupMenuSide,
                                 LooksOf(PopupMenuBoxOff, PopupMenuBoxOff)));
    return ListSpec(4, {item}, u"Framework.PopupMenu");
}

// A window of 240 by 100 painted through its root window.
class PopupMenuGolden : public FrameworkGoldenFixture
{
protected:
    PopupMenuGolden() : FrameworkGoldenFixture(240, 100, PopupMenuPaper)
    {
    }
    void PaintWhole()
    {
        StartWhole();
        RectList whole;
        // The rectangle must keep the size given to the constructor, or part of the window stays
        // unpainted.
        whole.AddRect(0, 0, 240, 100);
        mWindow->Paint(whole);
    }

};

TEST_F(PopupMenuGolden, AMenuShowsItsOpenSubmenuBesideTheCurrentEntry)
{
    const ControlRCPtr top = mWindow->GetRootControl();
    // The popup pointer takes its own reference before the factory's temporary goes at the end of
    // the statement. Another control class would give null, which the assertion catches.
    const PopupMenuRCPtr popup(dynamic_cast<LPopupMenu*>(mFactory.mFactory->CreateControl(BuildSkin(MenuSkin()), top).Get()));
    ASSERT_TRUE(popup);
    RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
    menu->InsertNewItem(0, u"Open", u"NID_OPEN", true, false);
    menu->InsertNewItem(1, u"Recent", u"", true, false);
    menu->GetItem(1)->InsertNewItem(0, u"one", u"NID_ONE", true, false);
    menu->GetItem(1)->InsertNewItem(1, u"two", u"NID_TWO", true, false);
    menu->InsertNewItem(2, u"Close", u"NID_CLOSE", true, false);
    ASSERT_EQ(popup->SetMenu(menu), S_OK);
    ASSERT_EQ(top->AddOverlay(popup), S_OK);
    // The cursor must be set before the popup is placed, since every expected position below
    // starts from this 5, 5.
    mServices.cursor = PointL{5, 5};
    popup->PlaceAtPointer();
    // The key acts on the selected entry, so "Recent" is selected first; it is the one entry here
    // with sub-items.
    popup->SetSelectedIndex(1, -1, true);
    popup->OnKeyPress(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(0x27, true, false, 0), 0)));
    const PopupMenuRCPtr submenu = popup->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    ASSERT_EQ(submenu->GetRootPosition().x, 5 + ListItemWidth) << "beside the entry";
    ASSERT_EQ(submenu->GetRootPosition().y, 5 + ListRow) << "level with the entry";

    PaintWhole();
    // The current entry of each popup is highlighted: "Recent" in the menu, "one" in the submenu.
    EXPECT_EQ(SurfacePixel(5 + 50, 5 + 14 + 7), RowCurrent.ToPacked());
    EXPECT_EQ(SurfacePixel(5 + 50, 5 + 7), PopupMenuRow.ToPacked());
    // With items 100 wide and 14 tall the submenu starts at 105, 19. Its first row runs to 33 and
    // is probed at 26, its second at 40.
    EXPECT_EQ(SurfacePixel(105 + 50, 5 + 14 + 7), RowCurrent.ToPacked());
    EXPECT_EQ(SurfacePixel(105 + 50, 5 + 28 + 7), PopupMenuRow.ToPacked());
    ExpectMatchesGolden(Surface(), "popup_menu_submenu", ExactPixels);
    Finish();
}

// A menu whose owner lies away from the window's corner, as a menu bar's title does: its submenu
// is drawn where it takes the pointer, beside its entry, and so is the submenu's own submenu.
TEST_F(PopupMenuGolden, SubmenusOfAMenuAwayFromTheCornerAreDrawnWhereTheyTakeThePointer)
{
    const ControlRCPtr top = mWindow->GetRootControl();
    // The holder has the window's own paper colour, so the pixel just above a submenu reads the
    // same whether it belongs to the holder or to the window.
    const ControlRCPtr holder = mFactory.mFactory->CreateControl(
        BuildSkin(Spec(u"holder", ProbeClassName, 20, 10, 200, 80, {PopupMenuPaper})), top);
    ASSERT_TRUE(holder);
    const PopupMenuRCPtr popup(
        dynamic_cast<LPopupMenu*>(mFactory.mFactory->CreateControl(BuildSkin(MenuSkin()), holder).Get()));
    ASSERT_TRUE(popup);
    RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
    menu->InsertNewItem(0, u"Child", u"", true, false);
    const RCPtr<LMenuItemDescriptor> child = menu->GetItem(0);
    child->InsertNewItem(0, u"view", u"", true, false);
    child->GetItem(0)->InsertNewItem(0, u"label", u"NID_LABEL", true, false);
    ASSERT_EQ(popup->SetMenu(menu), S_OK);
    ASSERT_EQ(holder->AddOverlay(popup), S_OK);
    // The cursor is in window coordinates, 5 pixels inside the holder. Leaving out the holder's
    // offset of 20, 10 or adding it twice while drawing would move the picture away from the
    // asserted positions.
    mServices.cursor = PointL{25, 15};
    popup->PlaceAtPointer();
    const RCPtr<LKeyParam> right(new LKeyParam(KeyCode::FromKeyEvent(0x27, true, false, 0), 0));
    popup->SetSelectedIndex(0, -1, true);
    popup->OnKeyPress(right);
    const PopupMenuRCPtr submenu = popup->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    // No selection is made here, because a submenu opens with its first entry current.
    submenu->OnKeyPress(right);
    const PopupMenuRCPtr third = submenu->GetOpenSubmenu();
    ASSERT_TRUE(third);
    const PointL second = submenu->GetRootPosition().ToPoint();
    const PointL last = third->GetRootPosition().ToPoint();
    ASSERT_EQ(second.x, 25 + static_cast<LONG>(ListItemWidth)) << "beside the entry";
    ASSERT_EQ(second.y, 15);
    // Only the height is fixed for the third popup: at x = 225 its 100 pixels would pass the
    // window's right edge at 240.
    ASSERT_EQ(last.y, 15);

    PaintWhole();
    // Each submenu's first entry is current, and shows so from its very first rows of pixels on.
    for (const PointL& at : {second, last})
    {
        EXPECT_EQ(SurfacePixel(at.x + 40, at.y + 1), RowCurrent.ToPacked()) << at.x << "," << at.y;
        EXPECT_EQ(SurfacePixel(at.x + 40, at.y - 1), PopupMenuPaper.ToPacked()) << at.x << "," << at.y;
    }
    Finish();
}
} // namespace
} // namespace QV::Testing
