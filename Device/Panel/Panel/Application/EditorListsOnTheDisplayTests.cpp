// The rows of the editor's lists as a person sees them on a display, bare and under a window
// manager: what each row shows after the list's records moved under the person's pointer, and
// where a row's swatch lies beside its name. The pointer and the keys are the X server's (XTest).
#include "Device/Panel/Panel/Application/EditorSessionTestSupport.h"

#include "Device/ZEDidivuriv/Controls/Framework/CheckedListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace QV
{
namespace
{
// Its own names within the folder's one unit.
namespace editor_lists_on_display
{
using namespace Testing;
using namespace Testing::editor_session;

class EditorListsOnTheDisplay : public EditorDisplayFixture
{
};

constexpr LONG NameColumn = 1;
constexpr LONG LayoutOrderColumn = 2;

// The child list of the main control's dialog; null before it opens.
MultiColumnListBoxRCPtr ChildList()
{
    auto* panel = dynamic_cast<LControlEditStringPropertyPanel*>(
        EditorDisplayFixture::Dialog(u"tabControl/pageHolder/class/panelViewChildren").Get());
    return panel != nullptr ? panel->GetList() : nullptr;
}

// The control that shows a cell of the list; null for a row out of view.
RCPtr<LListBoxItem> Cell(LMultiColumnListBox& list, LONG column, LONG row)
{
    const ListBoxRCPtr cells = list.GetColumn(column);
    const LONG shown = cells && row >= 0 ? cells->GetItemControlIndex(row) : -1;
    return shown >= 0 ? cells->GetItemControl(shown) : nullptr;
}

// What a cell looks like on the display: the look it shows and the colour most of its pixels
// have, its ground.
struct CellLook
{
    LONG look = -1;
    std::uint32_t ground = 0;

    bool operator==(const CellLook&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CellLook& cell)
{
    return out << "look " << cell.look << " on " << std::hex << cell.ground << std::dec;
}

CellLook LookOf(LListBoxItem& cell)
{
    std::map<std::uint32_t, size_t> counts;
    for (const std::uint32_t pixel : ShownIn(cell))
        ++counts[pixel];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return CellLook{cell.GetActiveLookIndex(), most == counts.end() ? 0 : most->first};
}

// What the child list showed once the edit had followed its child to another row.
struct AfterTheSort
{
    bool followed = false;
    LONG started = -1;
    bool editorLeftOpen = true;
    // Per row of the list, the look of each cell; row 0 holds the edited child.
    std::vector<std::vector<CellLook>> rows;
};

// statusBar's layout order, its cell clicked and set to 0 with Enter: the list sorts statusBar to
// the top and the edit follows it there. The row the edit started in, the pointer still over it,
// now holds another child: it looks as the other rows of unselected children do, cell by cell.
TEST_P(EditorListsOnTheDisplay, TheRowAnEditStartedInLooksAsItsNewChildAfterTheListSorts)
{
    const bool managed = Managed();
    AfterTheSort seen;
    auto cell = std::make_shared<RCPtr<LListBoxItem>>();
    std::vector<Step> steps = OpenMainControlsDialog();
    steps.push_back(Until(
        [&seen, cell] {
            const MultiColumnListBoxRCPtr list = ChildList();
            if (!list || !list->IsShown(true) || !Settled(*list))
                return false;
            seen.started = list->FindItemByText(WideString(u"statusBar"), NameColumn, true);
            *cell = Cell(*list, LayoutOrderColumn, seen.started);
            return seen.started > 0 && *cell;
        },
        "statusBar's layout order below the list's first row"));
    steps.push_back(Click([cell] { return ControlRCPtr(cell->Get()); }, "statusBar's layout order", nullptr, managed));
    steps.push_back(Until([cell] { return (*cell)->IsEditing(); }, "the layout order's editor open"));
    for (const char* key : {"End", "BackSpace", "BackSpace", "BackSpace", "0", "Return"})
        steps.push_back(Strike(key));
    steps.push_back(Until(
        [&seen, cell] {
            const MultiColumnListBoxRCPtr list = ChildList();
            const RCPtr<LListBoxItem> edited = list ? Cell(*list, LayoutOrderColumn, 0) : nullptr;
            if (!edited || list->FindItemByText(WideString(u"statusBar"), NameColumn, true) != 0 ||
                !edited->IsEditing())
                return false;
            seen.followed = true;
            seen.editorLeftOpen = (*cell)->GetEditor() && (*cell)->GetEditor()->IsShown(false);
            for (LONG row = 0; row < static_cast<LONG>(list->GetRowCount()); ++row)
            {
                std::vector<CellLook> looks;
                for (LONG column = 0; column < static_cast<LONG>(list->GetColumnCount()); ++column)
                    if (const RCPtr<LListBoxItem> shown = Cell(*list, column, row))
                        looks.push_back(LookOf(*shown));
                seen.rows.push_back(looks);
            }
            *cell = nullptr;
            return true;
        },
        "the edit on statusBar's new row"));

    Run(std::move(steps));

    ASSERT_TRUE(seen.followed);
    EXPECT_FALSE(seen.editorLeftOpen) << "the row the edit started in keeps no editor";
    ASSERT_GT(seen.rows.size(), 2u);
    ASSERT_LT(static_cast<size_t>(seen.started), seen.rows.size());
    for (size_t row = 1; row < seen.rows.size(); ++row)
        EXPECT_EQ(seen.rows[row], seen.rows[1]) << "row " << row << (row == static_cast<size_t>(seen.started)
                                                                        ? ", where the edit started,"
                                                                        : "")
                                                << " looks as the first unselected row";
    EXPECT_NE(seen.rows[0][0], seen.rows[1][0]) << "the selected child's row looks selected";
}

// A colour list's row as the display shows it: where its name is drawn and where the run of its
// swatch's colour is along the row's middle.
struct SwatchRow
{
    std::string name;
    double textFrom = 0;
    double textTo = 0;
    bool clipped = false;
    bool swatchShown = false;
    LONG swatchFrom = 0;
    LONG swatchTo = 0;
};

// The longest run of the colour along the row's middle line, in window coordinates.
bool FindRun(const std::vector<std::uint32_t>& pixels, const RECT& rect, std::uint32_t colour, LONG& from, LONG& to)
{
    const LONG width = rect.right - rect.left;
    const LONG middle = (rect.bottom - rect.top) / 2;
    LONG best = 0;
    for (LONG x = 0; x < width;)
    {
        LONG end = x;
        while (end < width && (pixels[static_cast<size_t>(middle * width + end)] & 0xFFFFFF) == colour)
            ++end;
        if (end - x > best)
        {
            best = end - x;
            from = rect.left + x;
            to = rect.left + end;
        }
        x = end == x ? x + 1 : end;
    }
    return best > 0;
}

std::vector<SwatchRow> MeasureSwatchRows(LCheckedComboBox& combo)
{
    std::vector<SwatchRow> rows;
    const CheckedListBoxRCPtr& list = combo.GetCheckedList();
    if (!list)
        return rows;
    const RECT shows = ClientRect(*list);
    const double showsTo = shows.left + list->GetClientArea().x + list->GetClientArea().width;
    for (ULONG k = 0; k < list->GetPoolSize(); ++k)
    {
        const RCPtr<LListBoxItem> row = list->GetItemControl(static_cast<LONG>(k));
        const LONG index = row ? list->GetItemIndexOfControl(row.Get()) : -1;
        const ConstRCPtr<IPartBitmap> swatch = index >= 0 ? list->GetItemIcon(static_cast<ULONG>(index)) : nullptr;
        if (!row || !row->IsShown(true) || !swatch)
            continue;
        const RECT at = ClientRect(*row);
        if (at.top < shows.top || at.bottom > shows.bottom)
            continue;
        const LColor colour = swatch->GetPixel(swatch->GetSize().width / 2, swatch->GetSize().height / 2);
        // A see-through swatch shows what lies under it.
        if (colour.alpha < 1)
            continue;
        SwatchRow seen;
        seen.name = Utf8(row->GetText());
        const RCPtr<LLook> look = row->GetLookAt(row->GetActiveLookIndex());
        const double inset =
            look ? look->GetTextRect(static_cast<float>(row->GetRect().width), static_cast<float>(row->GetRect().height)).x
                 : 0;
        seen.textFrom = at.left + inset;
        seen.textTo = seen.textFrom + list->MeasureItemWidth(static_cast<ULONG>(index)) - list->GetTextMargin();
        seen.clipped = row->IsTextClipped() || seen.textTo > showsTo + 1;
        seen.swatchShown =
            FindRun(ShownIn(*row), at, colour.ToPacked() & 0xFFFFFF, seen.swatchFrom, seen.swatchTo) &&
            seen.swatchTo - seen.swatchFrom >= swatch->GetSize().width / 2;
        rows.push_back(seen);
    }
    return rows;
}

// The named colours of the look's text, the list opened from its box: every row shows its swatch
// and, beside it, its whole name.
TEST_P(EditorListsOnTheDisplay, TheColourListShowsEachSwatchBesideItsWholeName)
{
    const bool managed = Managed();
    std::vector<SwatchRow> rows;
    const Locate page = [] { return LookListPage(); };
    const Locate hasText = [] { return BaseLook(u"panelTextDescriptor/panelHeader/buttonIsEnabled"); };
    const Locate box = [] {
        return BaseLook(u"panelTextDescriptor/panelEditTextDescriptor/colorSelectorPanelFontPartColorizor/comboBoxColor");
    };
    const auto combo = [box] { return RCPtr<LCheckedComboBox>(dynamic_cast<LCheckedComboBox*>(box().Get())); };
    std::vector<Step> steps = OpenTheLookListPage();
    steps.push_back(WheelUntilShown(page, hasText, "the Has Text switch"));
    steps.push_back(Click(hasText, "Has Text switch", nullptr, managed));
    steps.push_back(Until(
        [box] {
            const ControlRCPtr shown = box();
            return shown && shown->IsShown(true) && Settled(*shown);
        },
        "the text's colour box"));
    steps.push_back(WheelUntilShown(page, box, "the text's colour box"));
    steps.push_back(Click(box, "text's colour box", DropButton, managed));
    steps.push_back(Until(
        [combo, &rows] {
            const RCPtr<LCheckedComboBox> open = combo();
            if (!open || !open->IsDropDownShown() || !open->GetListBox() || !Settled(*open->GetListBox()))
                return false;
            rows = MeasureSwatchRows(*open);
            open->ShowDropDown(false);
            return true;
        },
        "the colour list open"));

    Run(std::move(steps));

    ASSERT_GT(rows.size(), 5u) << "rows of named colours shown";
    for (const SwatchRow& row : rows)
    {
        EXPECT_FALSE(row.clipped) << row.name << ": its name is cut";
        EXPECT_TRUE(row.swatchShown) << row.name << ": its swatch is not shown";
        EXPECT_TRUE(row.swatchTo <= row.textFrom || row.swatchFrom >= row.textTo)
            << row.name << ": its swatch, " << row.swatchFrom << " to " << row.swatchTo << ", lies over its name, "
            << row.textFrom << " to " << row.textTo;
    }
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, EditorListsOnTheDisplay, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderAWindowManager" : "OnABareServer";
                         });
} // namespace editor_lists_on_display
} // namespace
} // namespace QV
