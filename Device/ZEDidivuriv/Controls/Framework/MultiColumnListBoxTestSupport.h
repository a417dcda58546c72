// Tools for tests of multi-column lists: a skin of a table with a vertical bar, a header button
// per column and a list per column whose item template has solid looks (look i in LookColor(i)),
// and a listener that keeps the (column, row) the table sends with its item events.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"

#include <string>
#include <utility>
#include <vector>

namespace QV::Testing
{
inline constexpr double CellWidth = 60;
inline constexpr double HeaderHeight = 16;
inline constexpr double TableBarWidth = 10;

struct TableShape
{
    int columns = 2;
    int rows = 6;
    bool header = true;
    // The column whose cells carry an editor, -1 for none.
    int editableColumn = -1;
    // Its editor is a combo box rather than a plain control.
    bool comboEditor = false;
    const char16_t* className = u"Framework.listbox2ColumnSortable";
    std::vector<LColor> cellLooks = ItemLookColours();
    std::vector<LColor> headerLooks = {LColor(0.6f, 0.6f, 0.6f, 1)};
};

inline std::u16string Numbered(const char16_t* prefix, int n)
{
    return std::u16string(prefix) + std::u16string(WideString::Format(u"%d", n).GetBuffer());
}

// The table at the origin: the headers along the top, the columns side by side below them, the
// vertical bar along the right edge over the whole height.
inline SkinSpec TableSpec(const TableShape& shape = {})
{
    const double top = shape.header ? HeaderHeight : 0;
    const double rowsHeight = shape.rows * ListRow;
    const double columnsWidth = shape.columns * CellWidth;
    SkinSpec table = Spec(u"table", shape.className, 0, 0, columnsWidth + TableBarWidth, top + rowsHeight,
                          {LColor(1, 1, 1, 1)});
    SkinSpec bar = BarSpec(u"vBar", true, columnsWidth, 0, top + rowsHeight, TableBarWidth);
    bar.x.docked = bar.y.docked = true;
    table.children.push_back(bar);
    for (int n = 1; n <= shape.columns && shape.header; ++n)
    {
        SkinSpec header = Spec(u"", u"Framework.Button", (n - 1) * CellWidth, 0, CellWidth, HeaderHeight,
                               shape.headerLooks);
        header.name = Numbered(u"buttonColumnHeader", n);
        table.children.push_back(header);
    }
    for (int n = 1; n <= shape.columns; ++n)
    {
        SkinSpec cell =
            Spec(u"templateItem", u"Framework.ListBoxItem", 0, 0, CellWidth, ListRow, shape.cellLooks);
        if (n - 1 == shape.editableColumn)
            cell.children.push_back(
                shape.comboEditor ? ComboEditorSpec(CellWidth)
                                  : Spec(u"editable", ProbeClassName, 0, 0, CellWidth, ListRow, {LColor(0, 0, 0, 1)}));
        SkinSpec column = Spec(u"", u"Framework.ListBox", (n - 1) * CellWidth, top, CellWidth, rowsHeight,
                               {LColor(1, 1, 1, 1)});
        column.name = Numbered(u"listboxNoScroll", n);
        column.children.push_back(cell);
        table.children.push_back(column);
    }
    return table;
}

using TableRows = std::vector<std::vector<const char16_t*>>;

inline LMultiColumnListBox::Values RowValues(const std::vector<const char16_t*>& texts)
{
    LMultiColumnListBox::Values values;
    for (const char16_t* text : texts)
        values.push_back(CreateStringValue(WideString(text)));
    return values;
}

// The texts of one column, top to bottom.
inline std::vector<std::string> ColumnTexts(LMultiColumnListBox& table, LONG column)
{
    std::vector<std::string> texts;
    for (ULONG r = 0; r < table.GetRowCount(); ++r)
        texts.push_back(Narrow(table.GetItemText(column, static_cast<LONG>(r))));
    return texts;
}

// The (column, row) of every item event the table sends, with its name.
class CellEventListener : public LNotificationClient
{
public:
    struct Heard
    {
        std::string id;
        int column;
        int row;

        bool operator==(const Heard&) const = default;
    };

    void Watch(const ControlRCPtr& table, std::initializer_list<const WCHAR*> names)
    {
        for (const WCHAR* name : names)
            RegisterWithDistributor(NotificationDistributorRCPtr(table.Get()), name, 0);
    }
    void ReceiveNotification(const NotificationDistributorRCPtr&,
                             const ConstNotificationRCPtr& notification) override
    {
        const auto* cell =
            dynamic_cast<const LMultiColumnListBox::CellParam*>(notification->GetParameter().Get());
        heard.push_back(Heard{Narrow(GetIDText(notification->GetID())), cell != nullptr ? cell->key : -2,
                              cell != nullptr ? cell->value : -2});
    }

    std::vector<Heard> heard;
};

class TableFixture : public ListFixture
{
protected:
    MultiColumnListBoxRCPtr MakeTable(const TableShape& shape = {})
    {
        return CreateAs<LMultiColumnListBox>(TableSpec(shape), mTop);
    }
    MultiColumnListBoxRCPtr MakeFilledTable(const TableRows& rows, TableShape shape = {})
    {
        MultiColumnListBoxRCPtr table = MakeTable(shape);
        for (const auto& row : rows)
            table->InsertRow(static_cast<LONG>(table->GetRowCount()), RowValues(row));
        return table;
    }
    // The middle of a cell, in window coordinates.
    static PointL CellPoint(int column, int row, bool header = true)
    {
        return PointL{static_cast<LONG>(column * CellWidth + CellWidth / 2),
                      static_cast<LONG>((header ? HeaderHeight : 0) + row * ListRow + ListRow / 2)};
    }
    void Click(const PointL& point)
    {
        MoveTo(point);
        Press(point);
        Release(point);
    }
    static PointL HeaderPoint(int column)
    {
        return PointL{static_cast<LONG>(column * CellWidth + CellWidth / 2),
                      static_cast<LONG>(HeaderHeight / 2)};
    }
    size_t Heard(const char* id)
    {
        size_t count = 0;
        for (const std::string& entry : mSpy->heard)
            count += entry.find(id) != std::string::npos ? 1 : 0;
        return count;
    }
};
} // namespace QV::Testing
