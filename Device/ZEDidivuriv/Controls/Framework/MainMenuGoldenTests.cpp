#include "Device/ZEDidivuriv/Controls/Framework/GoldenWindowTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/MainMenuTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
const LColor MainMenuPaper(0.85f, 0.85f, 0.85f, 1);
constexpr LONG MainMenuWindowWidth = 200;
constexpr LONG MainMenuWindowHeight = 90;

// A window painted through its root window, with a bar of two menus along its top.
class MainMenuGolden : public FrameworkGoldenFixture
{
protected:
    MainMenuGolden() : FrameworkGoldenFixture(MainMenuWindowWidth, MainMenuWindowHeight, MainMenuPaper) {}

    void PaintWhole()
    {
        StartWhole();
        RectList whole;
        whole.AddRect(0, 0, MainMenuWindowWidth, MainMenuWindowHeight);
        mWindow->Paint(whole);
    }
};

TEST_F(MainMenuGolden, AnOpenMenuShowsItsEntriesBelowItsTitleOverTheWindow)
{
    const RCPtr<LMainMenu> bar(dynamic_cast<LMainMenu*>(
        mFactory.mFactory
            ->CreateControl(BarSkin({MenuTitle(u"file", 0), MenuTitle(u"edit", MenuTitleWidth)}),
                            mWindow->GetRootControl())
            .Get()));
    ASSERT_TRUE(bar);
    ASSERT_EQ(
        bar->SetMenu(1, MenuOf({{u"Cut", u"NID_CUT"}, {u"Copy", u"NID_COPY"}, {u"Paste", u"NID_PASTE"}})),
        S_OK);
    const ComboMenuRCPtr edit = bar->GetMenuControl(1);
    ASSERT_EQ(edit->ShowDropDown(true), S_OK);
    edit->GetPopupMenu()->SetSelectedIndex(1, -1, true);
    ASSERT_EQ(edit->GetPopupMenu()->GetRootPosition().x, MenuTitleWidth) << "below its own title";
    ASSERT_EQ(edit->GetPopupMenu()->GetRootPosition().y, ComboHeight);

    PaintWhole();
    // The closed title in its plain look, the open one in its open look; the current entry in the
    // items' current look between plain rows; the window beside the popup.
    const INT row = static_cast<INT>(ComboHeight + ListRow / 2);
    EXPECT_EQ(SurfacePixel(20, 10), LookColor(LComboMenu::NormalLook).ToPacked());
    EXPECT_EQ(SurfacePixel(60, 10), LookColor(LComboMenu::OpenLook).ToPacked());
    EXPECT_EQ(SurfacePixel(60, row), LookColor(0).ToPacked());
    EXPECT_EQ(SurfacePixel(60, row + static_cast<INT>(ListRow)), LookColor(7).ToPacked());
    EXPECT_EQ(SurfacePixel(20, row), MainMenuPaper.ToPacked());
    ExpectMatchesGolden(Surface(), "main_menu_open", ExactPixels);
    Finish();
}
} // namespace
} // namespace QV::Testing
