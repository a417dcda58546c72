#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/GoldenWindowTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
const LColor ComboBoxPaper(0.85f, 0.85f, 0.85f, 1);
constexpr LONG WindowWidth = 140;
constexpr LONG WindowHeight = 120;

// A window painted through its root window, with a combo box of five items at (10, 8).
class ComboBoxGolden : public FrameworkGoldenFixture
{
protected:
    ComboBoxGolden() : FrameworkGoldenFixture(WindowWidth, WindowHeight, ComboBoxPaper)
    {
    }

    void PaintWhole()
    {
        StartWhole();
        RectList whole;
        whole.AddRect(0, 0, WindowWidth, WindowHeight);
        mWindow->Paint(whole);
    }

};

TEST_F(ComboBoxGolden, AnOpenComboBoxShowsItsListBelowWithTheChosenRow)
{
    const ComboBoxRCPtr combo(dynamic_cast<LComboBox*>(
        mFactory.mFactory
            ->CreateControl(BuildComboSkin({.x = 10, .y = 8, .items = 5}), mWindow->GetRootControl())
            .Get()));
    ASSERT_TRUE(combo);
    combo->SetSelectedIndex(2);
    ASSERT_EQ(combo->ShowDropDown(true), S_OK);
    const double listTop = 8 + ComboHeight;
    ASSERT_EQ(combo->GetListBox()->GetRootPosition().y, listTop);

    PaintWhole();
    // The box in its open look; the chosen row in the items' selected look; the rows around it
    // in their plain look; the window below the five rows.
    EXPECT_EQ(SurfacePixel(15, 12), LookColor(4).ToPacked());
    EXPECT_EQ(SurfacePixel(15, static_cast<INT>(listTop + 2 * ListRow + 7)), LookColor(7).ToPacked());
    EXPECT_EQ(SurfacePixel(15, static_cast<INT>(listTop + ListRow + 7)), LookColor(0).ToPacked());
    EXPECT_EQ(SurfacePixel(15, static_cast<INT>(listTop + 5 * ListRow + 3)), ComboBoxPaper.ToPacked());
    ExpectMatchesGolden(Surface(), "combo_box_open", ExactPixels);
    Finish();
}
} // namespace
} // namespace QV::Testing
