/*
 * Paints a small table into a window and checks it twice: single pixels at chosen cells, then the
 * whole surface against a stored picture. Rows, alternate flags and selection are set through the
 * table's own methods before painting. Each kind of look has its own flat colour, so a cell with
 * the wrong look shows up as a wrong pixel.
 */
#include "Device/ZEDidivuriv/Controls/Framework/GoldenWindowTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
const LColor MultiColumnListBoxPaper(0.85f, 0.85f, 0.85f, 1);
const LColor MultiColumnRow(1, 1, 1, 1);
const LColor RowAlternate(0.93f, 0.93f, 0.88f, 1);
const LColor MultiColumnRowSelected(0.55f, 0.7f, 0.95f, 1);
const LColor Header(0.35f, 0.4f, 0.5f, 1);

// Plain and alternate rows in two shades, every selected look in one colour.
std::vector<LColor> CellLooks()
{
    std::vector<LColor> looks;
    for (int i = 0; i < 14; ++i)
    {
        const bool alternate = (i >= 3 && i <= 5) || (i >= 10 && i <= 12);
        // The selected test comes first, so an alternate look at or above SelectedLook still gets
        // the selected colour.
        looks.push_back(i >= LListBoxItem::SelectedLook ? MultiColumnRowSelected
                                                        : (alternate ? RowAlternate : MultiColumnRow));
    }
    return looks;
}

// A window of 150 by 120 painted through its root window, with a table of two columns and five
// rows at (10, 10).
class MultiColumnListBoxGolden : public FrameworkGoldenFixture
{
protected:
    MultiColumnListBoxGolden() : FrameworkGoldenFixture(150, 120, MultiColumnListBoxPaper)
    {
    }

    void PaintWhole()
    {
        StartWhole();
        RectList whole;
        whole.AddRect(0, 0, 150, 120);
        mWindow->Paint(whole);
    }

};

TEST_F(MultiColumnListBoxGolden, ATwoColumnTableShowsItsHeaderAndASelectedRow)
{
    SkinSpec spec = TableSpec({.rows = 5, .cellLooks = CellLooks(), .headerLooks = {Header}});
    spec.x.position.absOffset = 10;
    spec.y.position.absOffset = 10;
    const MultiColumnListBoxRCPtr table(dynamic_cast<LMultiColumnListBox*>(
        mFactory.mFactory->CreateControl(BuildSkin(spec), mWindow->GetRootControl()).Get()));
    ASSERT_TRUE(table);
    // Inserting at the current row count appends each row in turn.
    for (const auto& row : TableRows{{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}, {u"d", u"4"}})
        table->InsertRow(static_cast<LONG>(table->GetRowCount()), RowValues(row));
    table->SetRowAlternate(1, true);
    table->SetRowAlternate(3, true);
    table->SetSelectedIndex(2, -1, true);

    PaintWhole();
    // Gives the middle of a cell, with the table at (10, 10), a header 16 high, columns 60 wide
    // and rows 14 high: at(1, 2) reads pixel (100, 61).
    const auto at = [&](int column, int row)
    { return SurfacePixel(10 + column * 60 + 30, 10 + 16 + row * 14 + 7); };
    EXPECT_EQ(SurfacePixel(10 + 90, 10 + 8), Header.ToPacked());
    EXPECT_EQ(at(0, 2), MultiColumnRowSelected.ToPacked());
    EXPECT_EQ(at(1, 2), MultiColumnRowSelected.ToPacked()) << "the selection spans the row";
    EXPECT_EQ(at(1, 1), RowAlternate.ToPacked());
    EXPECT_EQ(at(0, 0), MultiColumnRow.ToPacked());
    ExpectMatchesGolden(Surface(), "multi_column_table", ExactPixels);
    Finish();
}
} // namespace
} // namespace QV::Testing
