// The skin editor's context menus and look names as a person sees them on a display, bare and under
// a window manager: each entry's label whole beside its check box, a submenu with no room beside
// its menu whole inside the window and the screen, a click on its entry doing what the entry says,
// and the look names whole in the Look List page's box and the look list dialog.
#include "Device/Panel/Panel/Application/EditorSessionTestSupport.h"

#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditLookListDlg.h"
#include "Device/ZEDidivuriv/Renderer/MeasurementRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace QV
{
namespace
{
// Its own names within the folder's one unit.
namespace menus_read_whole_on_display
{
using namespace Testing;
using namespace Testing::editor_session;

class MenusAndLookNamesReadWhole : public EditorDisplayFixture
{
};

const char16_t* const Minimize = u"buttonMinimize";
// The row whose look is copied, and the row of the copy entry clicked: the seventh.
constexpr LONG CopiedRow = 2;
constexpr LONG TargetRow = 6;
constexpr ULONG CopyLookToEntry = 3;
const char16_t* const LongestLookName = u"BUTTON_OFF_FOCUSED_PRESSED";

// The open control edit dialog of the control of that name, and a control in it.
ControlEditDlgRCPtr DialogOf(const char16_t* control)
{
    for (const ControlEditDlgRCPtr& dialog : GetOpenControlEditDlgs())
        if (dialog && dialog->GetEditedCopy() &&
            dialog->GetEditedCopy()->GetControlName() == WideString(control))
            return dialog;
    return nullptr;
}

ControlRCPtr In(const char16_t* control, const std::u16string& path)
{
    const ControlEditDlgRCPtr dialog = DialogOf(control);
    return dialog ? FindChildControl(ControlRCPtr(dialog.Get()), path) : nullptr;
}

// The look list dialog while it runs.
RCPtr<LEditLookListDlg> LookListDialog()
{
    LApplication* program = Session::program;
    for (ULONG i = 0; program != nullptr && i < program->GetRootWindowCount(); ++i)
        if (const auto* window = dynamic_cast<LRootWindow*>(program->GetRootWindow(i).Get()))
            if (auto* dialog = dynamic_cast<LEditLookListDlg*>(window->GetRootControl().Get()))
                return RCPtr<LEditLookListDlg>(dialog);
    return nullptr;
}

MultiColumnListBoxRCPtr LookRows()
{
    const RCPtr<LEditLookListDlg> dialog = LookListDialog();
    return MultiColumnListBoxRCPtr(dialog ? dynamic_cast<LMultiColumnListBox*>(
                                                dialog->GetChild(u"multiColumnListBoxLooksLookNames").Get())
                                          : nullptr);
}

// The control that shows a cell of a list; null for a row out of view.
RCPtr<LListBoxItem> Cell(LMultiColumnListBox& list, LONG column, LONG row)
{
    const ListBoxRCPtr cells = list.GetColumn(column);
    const LONG shown = cells && row >= 0 ? cells->GetItemControlIndex(row) : -1;
    return shown >= 0 ? cells->GetItemControl(shown) : nullptr;
}

Locate LookCell(LONG column, LONG row)
{
    return [column, row]() -> ControlRCPtr
    {
        const MultiColumnListBoxRCPtr list = LookRows();
        return list ? ControlRCPtr(Cell(*list, column, row).Get()) : nullptr;
    };
}

// A step taken while the look list dialog runs: a session that gives up there cancels the dialog
// too, else the program would wait in the dialog's loop for good.
Step WhileLookListRuns(Step step)
{
    return [step](LApplication& program)
    {
        const bool done = step(program);
        if (Session::Done())
            if (const RCPtr<LEditLookListDlg> dialog = LookListDialog())
                dialog->Close(IDCANCEL);
        return done;
    };
}

// The popup menu open as a child of the control, shown and settled.
PopupMenuRCPtr OpenMenuOf(const ControlRCPtr& owner)
{
    auto* menu = dynamic_cast<LPopupMenu*>(owner ? owner->GetChild(u"contextMenu").Get() : nullptr);
    return menu != nullptr && menu->IsShown(true) && WindowSettled(*menu) ? PopupMenuRCPtr(menu) : nullptr;
}

RCPtr<LListBoxItem> ItemOf(LPopupMenu& menu, ULONG index)
{
    return menu.GetItemControl(menu.GetItemControlIndex(static_cast<LONG>(index)));
}

// The entry's item control while it lies whole inside its window, where a person can click it.
ControlRCPtr EntryControl(LPopupMenu& menu, ULONG index)
{
    const ControlRCPtr item(ItemOf(menu, index).Get());
    const ControlRCPtr top = item ? item->GetRootControl() : nullptr;
    if (!top)
        return nullptr;
    const RECT at = ClientRect(*item);
    const bool inside = at.left >= 0 && at.top >= 0 && at.right <= static_cast<LONG>(top->GetRect().width) &&
                        at.bottom <= static_cast<LONG>(top->GetRect().height);
    return inside ? item : nullptr;
}

// The step that right-clicks on the middle of a control once it is shown on the screen.
Step RightClick(Locate locate, std::string what, bool managed)
{
    auto passes = std::make_shared<int>(0);
    return [=](LApplication&)
    {
        const ControlRCPtr control = locate();
        if (control && control->IsShown(true) && WindowSettled(*control) &&
            OnTheScreen(XWindowOf(*control), managed))
        {
            const RECT at = ClientRect(*control);
            xtest::RightClickAt(Session::person, XWindowOf(*control), (at.left + at.right) / 2,
                                (at.top + at.bottom) / 2);
            return true;
        }
        if (++*passes == kPatience)
            Session::GiveUp("no " + what + " to right-click");
        return false;
    };
}

// One entry of an open menu as the window shows it, in the window's pixels: where its check box
// ends, where its label's box begins, and from where to where the label's ink runs right of the
// check box, against the width the label measures.
struct EntrySeen
{
    std::string label;
    LONG checkRight = 0;
    LONG textLeft = 0;
    LONG inkFrom = 0;
    LONG inkTo = 0;
    LONG labelWidth = 0;
};

std::ostream& operator<<(std::ostream& out, const EntrySeen& entry)
{
    return out << entry.label << ": check box to " << entry.checkRight << ", text box from " << entry.textLeft
               << ", ink " << entry.inkFrom << " to " << entry.inkTo << " for a label " << entry.labelWidth
               << " wide";
}

LONG Distance(std::uint32_t a, std::uint32_t b)
{
    LONG sum = 0;
    for (int shift : {0, 8, 16})
        sum += std::abs(static_cast<LONG>((a >> shift) & 0xFF) - static_cast<LONG>((b >> shift) & 0xFF));
    return sum;
}

std::vector<EntrySeen> SeeEntries(LPopupMenu& menu)
{
    std::vector<EntrySeen> seen;
    for (ULONG i = 0; menu.GetMenu() && i < menu.GetMenu()->GetItemCount(); ++i)
    {
        const RCPtr<LMenuItemDescriptor> entry = menu.GetMenu()->GetItem(i);
        auto* item = dynamic_cast<LMenuListBoxItem*>(ItemOf(menu, i).Get());
        const RCPtr<LLook> look = item != nullptr ? item->GetLookAt(item->GetActiveLookIndex()) : nullptr;
        const RCPtr<LButton> check = item != nullptr ? item->GetCheckBox() : nullptr;
        if (entry->separator || !look || !check || !look->GetTextPart())
        {
            seen.push_back({Utf8(entry->label)});
            continue;
        }
        EntrySeen shown{Utf8(entry->label)};
        const RECT rect = ClientRect(*item);
        shown.checkRight = ClientRect(*check).right;
        shown.textLeft =
            rect.left + static_cast<LONG>(look->GetTextRect(static_cast<float>(rect.right - rect.left),
                                                            static_cast<float>(rect.bottom - rect.top))
                                              .x);
        RectF bounds;
        GetMeasurementRenderer().MeasureString(bounds, entry->label, item->GetFont(), 0,
                                               entry->label.GetLength());
        shown.labelWidth = static_cast<LONG>(bounds.width);
        // Ink: nearer the text's colour than the row's ground, the colour most of the row has.
        const std::vector<std::uint32_t> pixels = ShownIn(*item);
        const std::uint32_t ink = look->GetTextPart()->GetColorAtPoint(LONG(0), LONG(0)) & 0xFFFFFF;
        std::map<std::uint32_t, size_t> counts;
        for (const std::uint32_t pixel : pixels)
            ++counts[pixel & 0xFFFFFF];
        const std::uint32_t ground =
            std::max_element(counts.begin(), counts.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; })
                ->first;
        const LONG width = rect.right - rect.left;
        shown.inkFrom = rect.right;
        shown.inkTo = rect.left;
        for (size_t k = 0; k < pixels.size(); ++k)
        {
            const LONG x = rect.left + static_cast<LONG>(k) % width;
            const std::uint32_t pixel = pixels[k] & 0xFFFFFF;
            if (x >= shown.checkRight && Distance(pixel, ink) < Distance(pixel, ground))
            {
                shown.inkFrom = std::min(shown.inkFrom, x);
                shown.inkTo = std::max(shown.inkTo, x + 1);
            }
        }
        seen.push_back(shown);
    }
    return seen;
}

// Every label begins right of its check box and its ink runs its whole measured width.
void ExpectWhole(const std::vector<EntrySeen>& entries, const char* menu)
{
    SCOPED_TRACE(menu);
    ASSERT_FALSE(entries.empty());
    for (const EntrySeen& entry : entries)
    {
        if (entry.labelWidth == 0)
            continue;
        EXPECT_GE(entry.textLeft, entry.checkRight) << entry;
        // A glyph's edges fade into the ground: a pixel or so at each end.
        EXPECT_GE(entry.inkTo - entry.inkFrom, entry.labelWidth - 3) << entry;
    }
}

// Where a menu lies: in its window's client area, that window's size, and its place on the screen.
struct Placed
{
    RECT rect{};
    LONG windowWidth = 0;
    LONG windowHeight = 0;
    int screenX = 0;
    int screenY = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    LONG widestEntry = 0;
};

// buttonMinimize's dialog opened from the main control's list of children by its context menu;
// on its Look List page the longest look name chosen in its box; in the look list dialog, a right
// click on the third row and Copy Look To: both menus read whole, the submenu lies whole inside the
// dialog and the screen, and its seventh entry copies the third row's look to the seventh row.
TEST_P(MenusAndLookNamesReadWhole, TheLookListsMenusAndNamesReadWholeAndItsSubmenuCopiesWhatItShows)
{
    const bool managed = Managed();
    std::vector<EntrySeen> childMenu;
    std::vector<EntrySeen> lookMenu;
    std::vector<EntrySeen> copyMenu;
    std::vector<std::string> cutNames;
    bool boxClipped = true;
    Placed copyPlaced;
    std::string copied;
    std::string before;
    std::string after;

    const Locate minimizeRow = []() -> ControlRCPtr
    {
        auto* panel = dynamic_cast<LControlEditStringPropertyPanel*>(
            In(u"mainControl", u"tabControl/pageHolder/class/panelViewChildren").Get());
        const MultiColumnListBoxRCPtr list = panel != nullptr ? panel->GetList() : nullptr;
        const LONG row = list ? list->FindItemByText(WideString(Minimize), 1, true) : -1;
        return list ? ControlRCPtr(Cell(*list, 1, row).Get()) : nullptr;
    };
    const auto childsMenu = []
    { return OpenMenuOf(In(u"mainControl", u"tabControl/pageHolder/class/panelViewChildren")); };
    const Locate box = []
    { return In(Minimize, u"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/comboBoxSelectedLook"); };
    const auto selectedLook = [box] { return dynamic_cast<LComboBox*>(box().Get()); };
    const auto looksMenu = [] { return OpenMenuOf(ControlRCPtr(LookListDialog().Get())); };
    const auto copyToMenu = [looksMenu]() -> PopupMenuRCPtr
    {
        const PopupMenuRCPtr menu = looksMenu();
        const PopupMenuRCPtr submenu = menu ? menu->GetOpenSubmenu() : nullptr;
        return submenu && submenu->IsShown(true) && WindowSettled(*submenu) ? submenu : nullptr;
    };
    const auto lookNameIn = [](LONG row)
    {
        const MultiColumnListBoxRCPtr list = LookRows();
        return list ? Utf8(list->GetItemText(1, row)) : std::string();
    };

    std::vector<Step> steps = OpenMainControlsDialog();
    steps.push_back(Click([] { return In(u"mainControl", u"tabControl/buttonHolder/class"); }, "Class tab",
                          nullptr, managed));
    steps.push_back(RightClick(minimizeRow, "buttonMinimize in the list of children", managed));
    steps.push_back(Until(
        [&childMenu, childsMenu]
        {
            const PopupMenuRCPtr menu = childsMenu();
            if (!menu)
                return false;
            childMenu = SeeEntries(*menu);
            return true;
        },
        "the list of children's menu"));
    steps.push_back(Click([childsMenu] { return childsMenu() ? EntryControl(*childsMenu(), 0) : nullptr; },
                          "Edit Child Control...", nullptr, managed));
    steps.push_back(Until(
        [managed]
        {
            const ControlEditDlgRCPtr dialog = DialogOf(Minimize);
            return dialog && dialog->GetRunningControl() && OnTheScreen(XWindowOf(*dialog), managed);
        },
        "buttonMinimize's dialog on the screen"));
    steps.push_back(Click([] { return In(Minimize, u"tabControl/buttonHolder/looklist"); }, "Look List tab",
                          nullptr, managed));
    // The box's list, and in it the longest name.
    steps.push_back(Click(box, "the Look List box", DropButton, managed));
    steps.push_back(Click(
        [selectedLook]() -> ControlRCPtr
        {
            LComboBox* combo = selectedLook();
            const ListBoxRCPtr list =
                combo != nullptr && combo->IsDropDownShown() ? combo->GetListBox() : nullptr;
            const LONG row =
                list && Settled(*list) ? list->FindNextItemByText(WideString(LongestLookName), -1, true) : -1;
            const LONG at = row >= 0 ? list->GetItemControlIndex(row) : -1;
            return at >= 0 ? ControlRCPtr(list->GetItemControl(at).Get()) : nullptr;
        },
        "the longest look name in the box's list", nullptr, managed));
    steps.push_back(Until(
        [&boxClipped, selectedLook]
        {
            LComboBox* combo = selectedLook();
            if (combo == nullptr || combo->IsDropDownShown() ||
                !(combo->GetText() == WideString(LongestLookName)) || !WindowSettled(*combo))
                return false;
            boxClipped = combo->IsTextClipped();
            return true;
        },
        "the longest look name in the box"));
    steps.push_back(Click(
        []
        {
            return In(Minimize, u"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/"
                                u"buttonEditLookList");
        },
        "Edit Look List...", nullptr, managed));
    const std::vector<Step> inTheDialog{
        Until(
            [&cutNames, managed]
            {
                const MultiColumnListBoxRCPtr list = LookRows();
                if (!list || list->GetRowCount() <= static_cast<ULONG>(TargetRow) || !WindowSettled(*list) ||
                    !OnTheScreen(XWindowOf(*list), managed))
                    return false;
                for (LONG row = 0; row < static_cast<LONG>(list->GetRowCount()); ++row)
                    if (const RCPtr<LListBoxItem> cell = Cell(*list, 0, row); !cell || cell->IsTextClipped())
                        cutNames.push_back(Utf8(list->GetItemText(0, row)));
                return true;
            },
            "the look list dialog on the screen"),
        Click(LookCell(0, CopiedRow), "the third row", nullptr, managed),
        Until(
            [&before, &copied, lookNameIn]
            {
                const MultiColumnListBoxRCPtr list = LookRows();
                if (!list || list->GetSelectedIndex() != CopiedRow)
                    return false;
                copied = lookNameIn(CopiedRow);
                before = lookNameIn(TargetRow);
                return true;
            },
            "the third row selected"),
        RightClick(LookCell(0, CopiedRow), "the third row", managed),
        Until(
            [&lookMenu, looksMenu]
            {
                const PopupMenuRCPtr menu = looksMenu();
                if (!menu || !menu->GetMenu() || menu->GetMenu()->GetItemCount() <= CopyLookToEntry)
                    return false;
                lookMenu = SeeEntries(*menu);
                return true;
            },
            "the look list's menu"),
        Click([looksMenu] { return looksMenu() ? EntryControl(*looksMenu(), CopyLookToEntry) : nullptr; },
              "Copy Look To", nullptr, managed),
        Until(
            [&copyMenu, &copyPlaced, copyToMenu]
            {
                const PopupMenuRCPtr submenu = copyToMenu();
                const ControlRCPtr top = submenu ? submenu->GetRootControl() : nullptr;
                if (!top)
                    return false;
                copyMenu = SeeEntries(*submenu);
                copyPlaced.rect = ClientRect(*submenu);
                copyPlaced.windowWidth = static_cast<LONG>(top->GetRect().width);
                copyPlaced.windowHeight = static_cast<LONG>(top->GetRect().height);
                xtest::ReadPlace(Session::person, XWindowOf(*submenu), copyPlaced.screenX,
                                 copyPlaced.screenY);
                xtest::ReadScreenSize(Session::person, copyPlaced.screenWidth, copyPlaced.screenHeight);
                for (ULONG i = 0; i < submenu->GetItemCount(); ++i)
                    copyPlaced.widestEntry = std::max(copyPlaced.widestEntry, submenu->MeasureEntryWidth(i));
                return true;
            },
            "Copy Look To's submenu"),
        Click([copyToMenu] { return copyToMenu() ? EntryControl(*copyToMenu(), TargetRow) : nullptr; },
              "the seventh entry of Copy Look To", nullptr, managed),
        Until(
            [&after, &copied, lookNameIn]
            {
                if (lookNameIn(TargetRow) != copied)
                    return false;
                after = lookNameIn(TargetRow);
                return true;
            },
            "the seventh row showing the third row's look"),
        Click([] { return LookListDialog() ? LookListDialog()->GetChild(u"buttonCancel") : nullptr; },
              "the look list dialog's Cancel", nullptr, managed),
        Until([] { return !LookListDialog(); }, "the look list dialog closed"),
    };
    for (const Step& step : inTheDialog)
        steps.push_back(WhileLookListRuns(step));

    Run(std::move(steps));

    ExpectWhole(childMenu, "the list of children's menu");
    ExpectWhole(lookMenu, "the look list's menu");
    ExpectWhole(copyMenu, "Copy Look To's submenu");
    EXPECT_FALSE(boxClipped) << "the Look List box cuts " << Utf8(WideString(LongestLookName));
    EXPECT_EQ(cutNames, std::vector<std::string>()) << "look index names cut in the look list dialog";

    const RECT& at = copyPlaced.rect;
    EXPECT_GE(at.left, 0);
    EXPECT_GE(at.top, 0);
    EXPECT_LE(at.right, copyPlaced.windowWidth) << "the submenu passes the dialog's right edge";
    EXPECT_LE(at.bottom, copyPlaced.windowHeight) << "the submenu passes the dialog's bottom";
    EXPECT_GE(copyPlaced.screenX + at.left, 0);
    EXPECT_LE(copyPlaced.screenX + at.right, copyPlaced.screenWidth)
        << "the submenu passes the screen's edge";
    EXPECT_LE(copyPlaced.screenY + at.bottom, copyPlaced.screenHeight);
    EXPECT_GE(at.right - at.left, copyPlaced.widestEntry) << "narrower than its widest entry";

    EXPECT_FALSE(copied.empty());
    EXPECT_NE(before, copied) << "the seventh row had another look before";
    EXPECT_EQ(after, copied) << "the seventh entry copies the third row's look to the seventh row";
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, MenusAndLookNamesReadWhole, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "UnderAWindowManager" : "OnABareServer"; });
} // namespace menus_read_whole_on_display
} // namespace
} // namespace QV
