#include "Device/ZEDidivuriv/Controls/Framework/GoldenWindowTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
const LColor Paper(0.85f, 0.85f, 0.85f, 1);
const LColor Row(1, 1, 1, 1);
const LColor RowCurrent(0.55f, 0.7f, 0.95f, 1);
const LColor BoxOff(0.45f, 0.45f, 0.45f, 1);
constexpr double Side = 10;

// Plain looks in one colour, the looks of the current entry in another.
std::vector<LColor> LooksOf(const LColor& plain, const LColor& current)
{
    std::vector<LColor> looks;
    for (int i = 0; i < 14; ++i)
        looks.push_back(i < 7 ? plain : current);
    return looks;
}

SkinSpec MenuSkin()
{
    SkinSpec item = Spec(u"templateItem", u"Framework.MenuItem", 0, 0, ListItemWidth, ListRow, LooksOf(Row, RowCurrent));
    item.children.push_back(Spec(u"checkBox", u"Framework.Button", 2, 2, Side, Side, LooksOf(BoxOff, BoxOff)));
    return ListSpec(4, {item}, u"Framework.PopupMenu");
}

// A window of 240 by 100 painted through its root window.
class PopupMenuGolden : public FrameworkGoldenFixture
{
protected:
    PopupMenuGolden() : FrameworkGoldenFixture(240, 100, Paper)
    {
    }
    void PaintWhole()
    {
        StartWhole();
        RectList whole;
        whole.AddRect(0, 0, 240, 100);
        mWindow->Paint(whole);
    }

};

TEST_F(PopupMenuGolden, AMenuShowsItsOpenSubmenuBesideTheCurrentEntry)
{
    const ControlRCPtr top = mWindow->GetRootControl();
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
    mServices.cursor = PointL{5, 5};
    popup->PlaceAtPointer();
    popup->SetSelectedIndex(1, -1, true);
    popup->OnKeyPress(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(0x27, true, false, 0), 0)));
    const PopupMenuRCPtr submenu = popup->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    ASSERT_EQ(submenu->GetRootPosition().x, 5 + ListItemWidth) << "beside the entry";
    ASSERT_EQ(submenu->GetRootPosition().y, 5 + ListRow) << "level with the entry";

    PaintWhole();
    // The current entry of each popup is highlighted: "Recent" in the menu, "one" in the submenu.
    EXPECT_EQ(SurfacePixel(5 + 50, 5 + 14 + 7), RowCurrent.ToPacked());
    EXPECT_EQ(SurfacePixel(5 + 50, 5 + 7), Row.ToPacked());
    EXPECT_EQ(SurfacePixel(105 + 50, 5 + 14 + 7), RowCurrent.ToPacked());
    EXPECT_EQ(SurfacePixel(105 + 50, 5 + 28 + 7), Row.ToPacked());
    ExpectMatchesGolden(Surface(), "popup_menu_submenu", ExactPixels);
    Finish();
}
} // namespace
} // namespace QV::Testing
