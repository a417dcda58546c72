// The skin editor's context menus and look names as a person sees them on a display, bare and under
// a window manager: each entry's label whole beside its check box, a submenu with no room beside
// its menu whole inside the window and the screen, leaving the entry it belongs to in view and lit,
// an entry that is off drawn so, a click on an entry doing what the entry says, and the look names
// whole in the Look List page's box and the look list dialog.
#include "Device/Panel/Panel/Application/EditorSessionTestSupport.h"

#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditLookListDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"
#include "Device/ZEDidivuriv/Renderer/MeasurementRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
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

// The entry's item control while it lies whole inside its window and inside the part of its menu
// that shows entries, not scrolled out of it: where a person can click it.
ControlRCPtr EntryControl(LPopupMenu& menu, ULONG index)
{
    const ControlRCPtr item(ItemOf(menu, index).Get());
    const ControlRCPtr top = item ? item->GetRootControl() : nullptr;
    if (!top)
        return nullptr;
    const RECT at = ClientRect(*item);
    const bool inside = at.left >= 0 && at.top >= 0 && at.right <= static_cast<LONG>(top->GetRect().width) &&
                        at.bottom <= static_cast<LONG>(top->GetRect().height);
    const RECT menuAt = ClientRect(menu);
    const RectD rows = menu.GetClientArea();
    const bool shown = at.top >= menuAt.top + static_cast<LONG>(rows.y) &&
                       at.bottom <= menuAt.top + static_cast<LONG>(rows.y + rows.height);
    return inside && shown ? item : nullptr;
}

// What the wheel is turned over, as it is now: the control pointed at, the window that must have
// settled first, how far it has scrolled, whether the wanted entry or row shows, and how many
// notches may at most bring it.
struct WheelView
{
    ControlRCPtr over;
    ControlRCPtr window;
    double offset = 0;
    bool shows = false;
    int notches = 0;
};

// The step that turns the wheel over a menu or list, a notch at a time, until what is wanted shows
// in it; each notch must move it.
Step WheelUntilShown(std::function<std::optional<WheelView>()> look, std::string kind, std::string what)
{
    struct State
    {
        bool turned = false;
        double offset = 0;
        int passes = 0;
        int notches = 0;
    };
    auto state = std::make_shared<State>();
    return [=](LApplication&)
    {
        const std::optional<WheelView> view = look();
        if (!view)
        {
            Session::GiveUp("no " + kind + " for " + what);
            return true;
        }
        if (state->turned && view->offset == state->offset)
        {
            if (++state->passes == kPatience)
                Session::GiveUp("the wheel did not scroll the " + kind + " towards " + what);
            return false;
        }
        state->turned = false;
        state->passes = 0;
        if (!WindowSettled(*view->window))
            return false;
        if (view->shows)
            return true;
        if (++state->notches > view->notches)
        {
            Session::GiveUp(what + " never came into view");
            return true;
        }
        const RECT at = ClientRect(*view->over);
        PointAt(*view->over, POINT{(at.left + at.right) / 2, (at.top + at.bottom) / 2});
        state->turned = true;
        state->offset = view->offset;
        xtest::TurnWheel(Session::person, 1);
        return false;
    };
}

Step WheelUntilEntryShows(std::function<PopupMenuRCPtr()> locate, ULONG index, std::string what)
{
    return WheelUntilShown(
        [=]() -> std::optional<WheelView>
        {
            const PopupMenuRCPtr menu = locate();
            if (!menu)
                return std::nullopt;
            return WheelView{menu, menu, menu->GetScrollOffset().y, static_cast<bool>(EntryControl(*menu, index)),
                             static_cast<int>(menu->GetItemCount())};
        },
        "menu", what);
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

LONG Distance(std::uint32_t a, std::uint32_t b)
{
    LONG sum = 0;
    for (int shift : {0, 8, 16})
        sum += std::abs(static_cast<LONG>((a >> shift) & 0xFF) - static_cast<LONG>((b >> shift) & 0xFF));
    return sum;
}

// A text as a control's window shows it, in the window's pixels: where the box its look gives
// the text begins and how wide it is, how wide the text measures in the control's font, and from
// where to where its ink runs, inside that box or, given a point, anywhere right of it: the pixels
// nearer the text's colour than the control's ground, the colour most of the control has. Nothing
// for a look without a text.
struct TextSeen
{
    std::string text;
    LONG boxLeft = 0;
    float boxWidth = 0;
    float textWidth = 0;
    LONG inkFrom = 0;
    LONG inkTo = 0;
};

std::ostream& operator<<(std::ostream& out, const TextSeen& seen)
{
    return out << seen.text << ": text box from " << seen.boxLeft << ", " << seen.boxWidth << " wide, ink "
               << seen.inkFrom << " to " << seen.inkTo << " for a text " << seen.textWidth << " wide";
}

std::optional<TextSeen> SeeText(LControl& control, const WideString& text, std::optional<LONG> from = std::nullopt)
{
    const RCPtr<LLook> look = control.GetLookAt(control.GetActiveLookIndex());
    if (!look || !look->GetTextPart())
        return std::nullopt;
    TextSeen seen{Utf8(text)};
    const RECT rect = ClientRect(control);
    const RectF box =
        look->GetTextRect(static_cast<float>(rect.right - rect.left), static_cast<float>(rect.bottom - rect.top));
    seen.boxLeft = rect.left + static_cast<LONG>(box.x);
    seen.boxWidth = box.width;
    RectF bounds;
    GetMeasurementRenderer().MeasureString(bounds, text, control.GetFont(), 0, text.GetLength());
    seen.textWidth = bounds.width;
    const std::vector<std::uint32_t> pixels = ShownIn(control);
    const std::uint32_t ink = look->GetTextPart()->GetColorAtPoint(LONG(0), LONG(0)) & 0xFFFFFF;
    std::map<std::uint32_t, size_t> counts;
    for (const std::uint32_t pixel : pixels)
        ++counts[pixel & 0xFFFFFF];
    const std::uint32_t ground =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    const RECT area = from ? RECT{*from, rect.top, rect.right, rect.bottom}
                           : RECT{seen.boxLeft, rect.top + static_cast<LONG>(box.y),
                                  seen.boxLeft + static_cast<LONG>(box.width),
                                  rect.top + static_cast<LONG>(box.y + box.height)};
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    const auto inked = [&](LONG x, LONG y)
    {
        const std::uint32_t pixel = pixels[static_cast<size_t>(y * width + x)] & 0xFFFFFF;
        return rect.left + x >= area.left && rect.left + x < area.right && rect.top + y >= area.top &&
               rect.top + y < area.bottom && Distance(pixel, ink) < Distance(pixel, ground);
    };
    // A line inked from end to end, across or down, is a frame's edge or a caret, of no glyph.
    std::vector<bool> frameRow(static_cast<size_t>(height), false);
    for (LONG y = 0; y < height; ++y)
    {
        LONG count = 0;
        for (LONG x = 0; x < width; ++x)
            count += inked(x, y) ? 1 : 0;
        frameRow[static_cast<size_t>(y)] = count > 0 && count == area.right - area.left;
    }
    seen.inkFrom = rect.right;
    seen.inkTo = rect.left;
    for (LONG x = 0; x < width; ++x)
    {
        LONG count = 0;
        LONG rows = 0;
        for (LONG y = 0; y < height; ++y)
            if (!frameRow[static_cast<size_t>(y)] && rect.top + y >= area.top && rect.top + y < area.bottom)
            {
                ++rows;
                count += inked(x, y) ? 1 : 0;
            }
        if (count > 0 && count < rows)
        {
            seen.inkFrom = std::min(seen.inkFrom, rect.left + x);
            seen.inkTo = std::max(seen.inkTo, rect.left + x + 1);
        }
    }
    return seen;
}

// One entry of an open menu as the window shows it: where its check box ends, and its label as
// seen right of the check box; a separator's label has no width.
struct EntrySeen
{
    LONG checkRight = 0;
    TextSeen label;
};

std::ostream& operator<<(std::ostream& out, const EntrySeen& entry)
{
    return out << "check box to " << entry.checkRight << ", " << entry.label;
}

std::vector<EntrySeen> SeeEntries(LPopupMenu& menu)
{
    std::vector<EntrySeen> seen;
    for (ULONG i = 0; menu.GetMenu() && i < menu.GetMenu()->GetItemCount(); ++i)
    {
        const RCPtr<LMenuItemDescriptor> entry = menu.GetMenu()->GetItem(i);
        auto* item = dynamic_cast<LMenuListBoxItem*>(ItemOf(menu, i).Get());
        const RCPtr<LButton> check = item != nullptr ? item->GetCheckBox() : nullptr;
        const std::optional<TextSeen> text =
            item != nullptr && check && !entry->separator ? SeeText(*item, entry->label, ClientRect(*check).right)
                                                          : std::nullopt;
        if (!text)
            seen.push_back({0, TextSeen{Utf8(entry->label)}});
        else
            seen.push_back({ClientRect(*check).right, *text});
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
        const LONG width = static_cast<LONG>(entry.label.textWidth);
        if (width == 0)
            continue;
        EXPECT_GE(entry.label.boxLeft, entry.checkRight) << entry;
        // A glyph's edges fade into the ground: a pixel or so at each end.
        EXPECT_GE(entry.label.inkTo - entry.label.inkFrom, width - 3) << entry;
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
// dialog and the screen, and its seventh entry, brought into its view by the wheel, copies the
// third row's look to the seventh row.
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
        WheelUntilEntryShows(copyToMenu, TargetRow, "the seventh entry of Copy Look To"),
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

class LookCopySubmenus : public EditorDisplayFixture
{
};

// The colour most of a control's pixels show, as its window shows them.
std::uint32_t GroundOf(LControl& control)
{
    std::map<std::uint32_t, size_t> counts;
    for (const std::uint32_t pixel : ShownIn(control))
        ++counts[pixel & 0xFFFFFF];
    return counts.empty() ? 0
                          : std::max_element(counts.begin(), counts.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; })
                                ->first;
}

size_t PixelsOfColour(LControl& control, std::uint32_t colour)
{
    const std::vector<std::uint32_t> pixels = ShownIn(control);
    return static_cast<size_t>(std::count_if(pixels.begin(), pixels.end(),
                                             [colour](std::uint32_t pixel)
                                             { return (pixel & 0xFFFFFF) == colour; }));
}

std::uint32_t TextColourOf(LControl& control)
{
    const RCPtr<LLook> look = control.GetLookAt(control.GetActiveLookIndex());
    return look && look->GetTextPart() ? look->GetTextPart()->GetColorAtPoint(LONG(0), LONG(0)) & 0xFFFFFF
                                       : 0;
}

bool Overlap(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// What one copy submenu showed with the pointer over one of its entries, and the looks of the
// rows before and after that entry was chosen.
struct CopySubmenuSeen
{
    RECT parent{};
    RECT submenu{};
    LONG windowWidth = 0;
    LONG windowHeight = 0;
    EntrySeen parentEntry;
    std::uint32_t parentGround = 0;
    std::uint32_t plainGround = 0;
    bool ownEnabled = true;
    bool ownItemEnabled = true;
    std::uint32_t enabledInk = 0;
    size_t enabledInkInOwn = 0;
    size_t enabledInkInPlain = 0;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

std::vector<std::string> LookNamesOfRows()
{
    std::vector<std::string> names;
    if (const MultiColumnListBoxRCPtr list = LookRows())
        for (LONG row = 0; row < static_cast<LONG>(list->GetRowCount()); ++row)
            names.push_back(Utf8(list->GetItemText(1, row)));
    return names;
}

// buttonMinimize's look list dialog, its third row selected; for each copy submenu, opened from
// the row's menu by a click and the pointer then moved onto one of its entries: the entry it
// belongs to stays in view, lit, and reads whole; the selected row's own entry is off and drawn so,
// and a click on it leaves the submenu open; a click on another row's entry copies that way.
TEST_P(LookCopySubmenus, EachKeepsItsEntryInViewAndLitAndCopiesOnlyBetweenTwoRows)
{
    const bool managed = Managed();
    const struct
    {
        ULONG entry;
        const char* label;
        LONG chosen;
        bool to;
    } copies[] = {
        {3, "Copy Look To (Replaces Look)", 4, true},
        {4, "Copy Look From (Replaces Look)", 0, false},
    };
    std::vector<CopySubmenuSeen> seen(std::size(copies));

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
    const auto looksMenu = [] { return OpenMenuOf(ControlRCPtr(LookListDialog().Get())); };
    const auto submenuOf = [looksMenu]() -> PopupMenuRCPtr
    {
        const PopupMenuRCPtr menu = looksMenu();
        const PopupMenuRCPtr submenu = menu ? menu->GetOpenSubmenu() : nullptr;
        return submenu && submenu->IsShown(true) && WindowSettled(*submenu) ? submenu : nullptr;
    };

    std::vector<Step> steps = OpenMainControlsDialog();
    steps.push_back(Click([] { return In(u"mainControl", u"tabControl/buttonHolder/class"); }, "Class tab",
                          nullptr, managed));
    steps.push_back(RightClick(minimizeRow, "buttonMinimize in the list of children", managed));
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
    steps.push_back(Click(
        [] {
            return In(Minimize,
                      u"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/buttonEditLookList");
        },
        "Edit Look List...", nullptr, managed));
    std::vector<Step> inTheDialog{
        Until(
            [managed]
            {
                const MultiColumnListBoxRCPtr list = LookRows();
                return list && list->GetRowCount() > static_cast<ULONG>(TargetRow) && WindowSettled(*list) &&
                       OnTheScreen(XWindowOf(*list), managed);
            },
            "the look list dialog on the screen"),
        Click(LookCell(0, CopiedRow), "the third row", nullptr, managed),
        Until(
            []
            {
                const MultiColumnListBoxRCPtr list = LookRows();
                return list && list->GetSelectedIndex() == CopiedRow;
            },
            "the third row selected"),
    };
    for (size_t c = 0; c < std::size(copies); ++c)
    {
        const auto& copy = copies[c];
        CopySubmenuSeen& out = seen[c];
        const auto chosenEntry = [submenuOf, copy]() -> ControlRCPtr
        { return submenuOf() ? EntryControl(*submenuOf(), static_cast<ULONG>(copy.chosen)) : nullptr; };
        const std::vector<Step> copySteps{
            RightClick(LookCell(0, CopiedRow), "the third row", managed),
            Until(
                [&out, looksMenu, copy]
                {
                    const PopupMenuRCPtr menu = looksMenu();
                    if (!menu || !menu->GetMenu() || menu->GetMenu()->GetItemCount() <= copy.entry)
                        return false;
                    out.before = LookNamesOfRows();
                    return true;
                },
                "the third row's menu"),
            Click([looksMenu, copy]
                  { return looksMenu() ? EntryControl(*looksMenu(), copy.entry) : nullptr; },
                  copy.label, nullptr, managed),
            Until([submenuOf, chosenEntry] { return submenuOf() && chosenEntry(); },
                  std::string(copy.label) + "'s submenu"),
            [chosenEntry](LApplication&)
            {
                const ControlRCPtr entry = chosenEntry();
                const RECT at = ClientRect(*entry);
                PointAt(*entry, POINT{(at.left + at.right) / 2, (at.top + at.bottom) / 2});
                return true;
            },
            Until(
                [&out, looksMenu, submenuOf, copy]
                {
                    const PopupMenuRCPtr menu = looksMenu();
                    const PopupMenuRCPtr submenu = submenuOf();
                    if (!menu || !submenu || submenu->GetCaretIndex() != copy.chosen)
                        return false;
                    // Another row's entry, neither under the pointer nor the selected row's.
                    LONG plain = -1;
                    for (LONG i = 0; i < static_cast<LONG>(submenu->GetItemCount()) && plain < 0; ++i)
                        if (i != copy.chosen && i != CopiedRow &&
                            EntryControl(*submenu, static_cast<ULONG>(i)))
                            plain = i;
                    const RCPtr<LListBoxItem> parent = ItemOf(*menu, copy.entry);
                    const RCPtr<LListBoxItem> own = ItemOf(*submenu, static_cast<ULONG>(CopiedRow));
                    const RCPtr<LListBoxItem> other =
                        plain >= 0 ? ItemOf(*submenu, static_cast<ULONG>(plain)) : nullptr;
                    const ControlRCPtr top = submenu->GetRootControl();
                    if (!parent || !own || !other || !top)
                        return false;
                    out.parent = ClientRect(*parent);
                    out.submenu = ClientRect(*submenu);
                    out.windowWidth = static_cast<LONG>(top->GetRect().width);
                    out.windowHeight = static_cast<LONG>(top->GetRect().height);
                    out.parentEntry = SeeEntries(*menu)[copy.entry];
                    out.parentGround = GroundOf(*parent);
                    out.plainGround = GroundOf(*other);
                    out.ownEnabled = submenu->GetMenu()->GetItem(static_cast<ULONG>(CopiedRow))->enabled;
                    out.ownItemEnabled = own->IsEnabled(true);
                    out.enabledInk = TextColourOf(*other);
                    out.enabledInkInOwn = PixelsOfColour(*own, out.enabledInk);
                    out.enabledInkInPlain = PixelsOfColour(*other, out.enabledInk);
                    return true;
                },
                std::string(copy.label) + "'s submenu with the pointer on an entry"),
            // The selected row's own entry, then another row's: the first click must leave the
            // submenu open for the second.
            Click([submenuOf] { return submenuOf() ? EntryControl(*submenuOf(), CopiedRow) : nullptr; },
                  "the selected row's own entry", nullptr, managed),
            Click(chosenEntry, "another row's entry", nullptr, managed),
            Until(
                [&out]
                {
                    if (LookListDialog() && OpenMenuOf(ControlRCPtr(LookListDialog().Get())))
                        return false;
                    const std::vector<std::string> now = LookNamesOfRows();
                    if (now == out.before)
                        return false;
                    out.after = now;
                    return true;
                },
                std::string("a look copied through ") + copy.label),
        };
        inTheDialog.insert(inTheDialog.end(), copySteps.begin(), copySteps.end());
    }
    inTheDialog.push_back(
        Click([] { return LookListDialog() ? LookListDialog()->GetChild(u"buttonCancel") : nullptr; },
              "the look list dialog's Cancel", nullptr, managed));
    inTheDialog.push_back(Until([] { return !LookListDialog(); }, "the look list dialog closed"));
    for (const Step& step : inTheDialog)
        steps.push_back(WhileLookListRuns(step));

    Run(std::move(steps));

    for (size_t c = 0; c < std::size(copies); ++c)
    {
        const auto& copy = copies[c];
        const CopySubmenuSeen& out = seen[c];
        SCOPED_TRACE(copy.label);
        EXPECT_FALSE(Overlap(out.parent, out.submenu)) << "the submenu covers its entry";
        EXPECT_GE(out.parent.top, 0);
        EXPECT_LE(out.parent.bottom, out.windowHeight);
        EXPECT_GE(out.submenu.top, 0);
        EXPECT_LE(out.submenu.bottom, out.windowHeight);
        EXPECT_LE(out.submenu.right, out.windowWidth);
        EXPECT_EQ(out.parentEntry.label.text, copy.label);
        ExpectWhole(std::vector<EntrySeen>{out.parentEntry}, "the entry whose submenu is open");
        EXPECT_NE(out.parentGround, out.plainGround) << "the entry whose submenu is open is not lit";

        EXPECT_FALSE(out.ownEnabled) << "the selected row's own entry is on";
        EXPECT_FALSE(out.ownItemEnabled) << "the selected row's own entry takes clicks";
        EXPECT_GT(out.enabledInkInPlain, 0u) << "no text seen on another row's entry";
        EXPECT_EQ(out.enabledInkInOwn, 0u) << "the selected row's own entry is drawn as one that is on";

        ASSERT_EQ(out.before.size(), out.after.size());
        ASSERT_GT(out.before.size(), static_cast<size_t>(std::max(copy.chosen, CopiedRow)));
        std::vector<std::string> expected = out.before;
        if (copy.to)
            expected[static_cast<size_t>(copy.chosen)] = out.before[CopiedRow];
        else
            expected[CopiedRow] = out.before[static_cast<size_t>(copy.chosen)];
        EXPECT_NE(expected, out.before) << "the two rows had the same look";
        EXPECT_EQ(out.after, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, LookCopySubmenus, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "UnderAWindowManager" : "OnABareServer"; });

class EditorNamesReadWhole : public EditorDisplayFixture
{
};

// The editor's own skin: the longest class and control names of its top-level controls, and a
// dialog whose child has a long class and name.
const char16_t* const EditorSkin = u"Framework.Skinning";
const char16_t* const LongestClassRow = u"panelMinMaxSizeToControl";
const char16_t* const LongestNameRow = u"dialogAddEditStringTableEntry";
const char16_t* const LookListDialogName = u"dialogEditLookList";
const char16_t* const LongestStyle = u"STRIKEOUT_UNDERLINE_BOLD_ITALIC";

RCPtr<LAppEditDlg> Editor()
{
    return GetOpenAppEditDialog();
}

MultiColumnListBoxRCPtr SkinRows()
{
    const RCPtr<LAppEditDlg> editor = Editor();
    return editor && editor->GetSkinsPanel() ? editor->GetSkinsPanel()->GetList() : nullptr;
}

MultiColumnListBoxRCPtr ControlRows()
{
    const RCPtr<LAppEditDlg> editor = Editor();
    return editor && editor->GetChildrenPanel() ? editor->GetChildrenPanel()->GetList() : nullptr;
}

MultiColumnListBoxRCPtr ChildRows()
{
    auto* panel = dynamic_cast<LControlEditStringPropertyPanel*>(
        In(LookListDialogName, u"tabControl/pageHolder/class/panelViewChildren").Get());
    return panel != nullptr ? panel->GetList() : nullptr;
}

ControlRCPtr InFontPanel(const char16_t* name)
{
    const RCPtr<LAppEditDlg> editor = Editor();
    return editor && editor->GetFontPanel() ? editor->GetFontPanel()->GetChild(WideString(name)) : nullptr;
}

// The entry dialog of that class while it runs over another window.
template <class T> RCPtr<T> EntryDialog()
{
    LApplication* program = Session::program;
    for (ULONG i = 0; program != nullptr && i < program->GetRootWindowCount(); ++i)
        if (const auto* window = dynamic_cast<LRootWindow*>(program->GetRootWindow(i).Get()))
            if (auto* dialog = dynamic_cast<T*>(window->GetRootControl().Get()))
                return RCPtr<T>(dialog);
    return nullptr;
}

// The steps that open an entry dialog by a click, read what it shows once it is on the screen,
// and close it by its Cancel; a session that gives up meanwhile cancels the dialog too, else the
// program would wait in its loop for good.
template <class T>
std::vector<Step> InEntryDialog(Locate opener, const std::string& what, std::function<void(T&)> read, bool managed)
{
    const auto cancelled = [](Step step)
    {
        return Step(
            [step](LApplication& program)
            {
                const bool done = step(program);
                if (Session::Done())
                    if (const RCPtr<T> dialog = EntryDialog<T>())
                        dialog->Close(LDialog::ResultCancel);
                return done;
            });
    };
    return {
        Click(opener, what + "'s opener", nullptr, managed),
        cancelled(Until(
            [read, managed]
            {
                const RCPtr<T> dialog = EntryDialog<T>();
                if (!dialog || !WindowSettled(*dialog) || !OnTheScreen(XWindowOf(*dialog), managed))
                    return false;
                read(*dialog);
                return true;
            },
            what + " on the screen")),
        cancelled(Click([] { return EntryDialog<T>() ? EntryDialog<T>()->GetChild(u"buttonCancel") : nullptr; },
                        what + "'s Cancel", nullptr, managed)),
        Until([] { return !EntryDialog<T>(); }, what + " closed"),
    };
}

// The texts of a column that its cells have no room for: each measured in the font of the
// column's cells, against the room their look gives a text.
std::vector<std::string> CutInColumn(LMultiColumnListBox& list, LONG column)
{
    std::vector<std::string> cut;
    const ListBoxRCPtr cells = list.GetColumn(column);
    const RCPtr<LListBoxItem> cell = cells ? cells->GetItemControl(0) : nullptr;
    if (!cell)
        return {"no cell in column " + std::to_string(column)};
    for (LONG row = 0; row < static_cast<LONG>(list.GetRowCount()); ++row)
        if (const std::optional<TextSeen> seen = SeeText(*cell, list.GetItemText(column, row));
            !seen || seen->textWidth > seen->boxWidth)
            cut.push_back(seen ? seen->text : Utf8(list.GetItemText(column, row)));
    return cut;
}

std::optional<TextSeen> SeeCell(LMultiColumnListBox& list, LONG column, LONG row)
{
    const RCPtr<LListBoxItem> cell = Cell(list, column, row);
    return cell ? SeeText(*cell, list.GetItemText(column, row)) : std::nullopt;
}

std::optional<TextSeen> SeeBox(const ControlRCPtr& box)
{
    // A box that takes typing shows its text in its text field.
    const ControlRCPtr field = box && box->GetChild(u"textBox") ? box->GetChild(u"textBox") : box;
    return field ? SeeText(*field, field->GetText()) : std::nullopt;
}

// A row shows when it shows whole in the list's first column.
Step WheelUntilRowShows(std::function<MultiColumnListBoxRCPtr()> locate, std::function<LONG()> rowOf,
                        std::string what)
{
    return WheelUntilShown(
        [=]() -> std::optional<WheelView>
        {
            const MultiColumnListBoxRCPtr list = locate();
            const ListBoxRCPtr column = list ? list->GetColumn(0) : nullptr;
            const LONG row = rowOf();
            if (!column || row < 0)
                return std::nullopt;
            const RECT shows = ClientRect(*column);
            const RCPtr<LListBoxItem> cell = Cell(*list, 0, row);
            const bool whole =
                cell && ClientRect(*cell).top >= shows.top && ClientRect(*cell).bottom <= shows.bottom;
            return WheelView{column, list, column->GetScrollOffset().y, whole, static_cast<int>(list->GetRowCount())};
        },
        "list or row", what);
}

void ExpectWhole(const std::optional<TextSeen>& seen, const std::string& where)
{
    SCOPED_TRACE(where);
    ASSERT_TRUE(seen) << "nothing shown";
    EXPECT_GE(seen->boxWidth, seen->textWidth) << "no room for the whole text: " << *seen;
    // A glyph's edges fade into the ground: a pixel or so at each end.
    EXPECT_GE(seen->inkTo - seen->inkFrom, static_cast<LONG>(seen->textWidth) - 3) << "the text cut: " << *seen;
}

// The names the editor shows of its own skin, the longest of them, read whole where the person
// looks: the font style chosen in the application editor's box; the class and control names in
// its Controls list, each cell measured and the longest seen on the display, one of them after
// the wheel brought it into view; then, in dialogEditLookList's control edit dialog opened by the
// Edit Control menu, its class box, its child list, the class in the child's edit dialog and in
// the class's rename dialog, and the control each position is taken from on the Layout page.
TEST_P(EditorNamesReadWhole, TheLongestNamesOfTheEditorsOwnSkinReadWholeInItsListsAndBoxes)
{
    const bool managed = Managed();
    std::optional<TextSeen> style;
    std::vector<std::string> controlsCut;
    std::map<std::string, std::optional<TextSeen>> seen;
    std::vector<std::string> childrenCut;

    const auto styleBox = [] { return dynamic_cast<LComboBox*>(InFontPanel(u"comboBoxStyle").Get()); };
    const Locate styleOverride = [] { return InFontPanel(u"buttonOverrideFontStyle"); };
    const auto rowOf = [](const char16_t* name)
    {
        const MultiColumnListBoxRCPtr list = ControlRows();
        return list ? list->FindItemByText(WideString(name), 1, true) : -1;
    };
    const auto see = [&seen](const std::string& what, std::optional<TextSeen> text) { seen[what] = std::move(text); };

    std::vector<Step> steps{
        Until([managed] { return Editor() && OnTheScreen(XWindowOf(*Editor()), managed); },
              "the skin editor on the screen"),
        // The longest style, chosen in the application's font, then the application's style again.
        Click(styleOverride, "the style's override", nullptr, managed),
        Until([styleBox] { return styleBox() && styleBox()->IsEnabled(true); }, "the style box open to a choice"),
        Click([styleBox] { return ControlRCPtr(styleBox()); }, "the style box", DropButton, managed),
        Click(
            [styleBox]() -> ControlRCPtr
            {
                LComboBox* combo = styleBox();
                const ListBoxRCPtr list = combo != nullptr && combo->IsDropDownShown() ? combo->GetListBox() : nullptr;
                const LONG row =
                    list && Settled(*list) ? list->FindNextItemByText(WideString(LongestStyle), -1, true) : -1;
                const LONG at = row >= 0 ? list->GetItemControlIndex(row) : -1;
                return at >= 0 ? ControlRCPtr(list->GetItemControl(at).Get()) : nullptr;
            },
            "the longest style in the box's list", nullptr, managed),
        Until(
            [&style, styleBox]
            {
                LComboBox* combo = styleBox();
                if (combo == nullptr || combo->IsDropDownShown() || !(combo->GetText() == WideString(LongestStyle)) ||
                    !WindowSettled(*combo))
                    return false;
                style = SeeText(*combo, combo->GetText());
                return true;
            },
            "the longest style in the box"),
        Click(styleOverride, "the style's override", nullptr, managed),
        Until([styleBox] { return styleBox() && !styleBox()->IsEnabled(true) && WindowSettled(*styleBox()); },
              "the application's style again"),
        // The editor's own skin in the Controls list.
        Click(
            []() -> ControlRCPtr
            {
                const MultiColumnListBoxRCPtr list = SkinRows();
                return list ? ControlRCPtr(Cell(*list, 0, list->FindItemByText(WideString(EditorSkin), 0, true)).Get())
                            : nullptr;
            },
            "the editor's skin in the skins list", nullptr, managed),
        Until(
            [&, rowOf]
            {
                const MultiColumnListBoxRCPtr list = ControlRows();
                const LONG longest = rowOf(LongestNameRow);
                if (!list || longest < 0 || !WindowSettled(*list) || !Cell(*list, 1, longest))
                    return false;
                controlsCut = CutInColumn(*list, 0);
                for (const std::string& name : CutInColumn(*list, 1))
                    controlsCut.push_back(name);
                see("the longest control name", SeeCell(*list, 1, longest));
                see("its class", SeeCell(*list, 0, longest));
                return true;
            },
            "the editor's own controls in the Controls list"),
        WheelUntilRowShows(ControlRows, [rowOf] { return rowOf(LongestClassRow); }, "the longest class"),
        Until(
            [&, rowOf]
            {
                const MultiColumnListBoxRCPtr list = ControlRows();
                see("the longest class", list ? SeeCell(*list, 0, rowOf(LongestClassRow)) : std::nullopt);
                return true;
            },
            "the longest class"),
        // The look list dialog's control edit dialog, as the Edit Control menu's entry opens it.
        [](LApplication&)
        {
            const RCPtr<LAppEditDlg> editor = Editor();
            const std::vector<WideString>& names = editor ? editor->GetChildNames() : std::vector<WideString>();
            const auto at = std::find(names.begin(), names.end(), WideString(LookListDialogName));
            const RCPtr<LMenuDescriptor> goTo = editor ? editor->GetMainMenu()->GetMenu(1) : nullptr;
            auto* window = editor ? dynamic_cast<LRootWindow*>(editor->GetRootWindowRef().Get()) : nullptr;
            if (at == names.end() || !goTo || goTo->GetItemCount() < 2 || window == nullptr)
            {
                Session::GiveUp("no Edit Control entry for the look list dialog");
                return true;
            }
            window->Distribute(LNotification::Create(
                NID_MENU_GOTO_CHILD, RCPtr<LRefCountedObject>(LMenuActivationParam::Create(
                                                                  goTo->GetItem(1), static_cast<LONG>(at - names.begin()),
                                                                  goTo->GetItem(1)->GetItemCount())
                                                                  .Get())));
            return true;
        },
        Until(
            [&, managed]
            {
                const ControlEditDlgRCPtr dialog = DialogOf(LookListDialogName);
                const MultiColumnListBoxRCPtr list = ChildRows();
                if (!dialog || !list || list->GetRowCount() == 0 || !WindowSettled(*dialog) ||
                    !OnTheScreen(XWindowOf(*dialog), managed))
                    return false;
                see("the class box", SeeBox(In(LookListDialogName, u"tabControl/pageHolder/class/textBoxClassName")));
                childrenCut = CutInColumn(*list, 0);
                for (const std::string& name : CutInColumn(*list, 1))
                    childrenCut.push_back(name);
                see("the first child's class", SeeCell(*list, 0, 0));
                see("the first child's name", SeeCell(*list, 1, 0));
                return true;
            },
            "the look list dialog's control edit dialog on the screen"),
    };
    for (Step& step : InEntryDialog<LAddEditControlDlg>(
             [] { return In(LookListDialogName, u"tabControl/pageHolder/class/panelViewChildren/buttonEditChild"); },
             "the first child's edit dialog",
             [see](LAddEditControlDlg& dialog)
             { see("the child's class box", SeeBox(dialog.GetChild(u"comboTextBoxControlClassName"))); }, managed))
        steps.push_back(std::move(step));
    for (Step& step : InEntryDialog<LRenameSkinDlg>(
             [] { return In(LookListDialogName, u"tabControl/pageHolder/class/renameClassButton"); },
             "the class's rename dialog",
             [see](LRenameSkinDlg& dialog)
             { see("the class's current name", SeeBox(dialog.GetChild(u"textBoxCurrentSkinName"))); }, managed))
        steps.push_back(std::move(step));
    steps.push_back(Click([] { return In(LookListDialogName, u"tabControl/buttonHolder/layout"); }, "Layout tab",
                          nullptr, managed));
    steps.push_back(Until(
        [see]
        {
            const ControlRCPtr x = In(LookListDialogName, u"tabControl/pageHolder/layout/xPosition/comboBoxPositionToControl");
            const ControlRCPtr y = In(LookListDialogName, u"tabControl/pageHolder/layout/yPosition/comboBoxPositionToControl");
            if (!x || !y || !x->IsShown(true) || !WindowSettled(*x))
                return false;
            see("the control the x position is taken from", SeeBox(x));
            see("the control the y position is taken from", SeeBox(y));
            return true;
        },
        "the Layout page"));

    Run(std::move(steps));

    ExpectWhole(style, "the longest style");
    EXPECT_EQ(controlsCut, std::vector<std::string>()) << "names cut in the Controls list";
    EXPECT_EQ(childrenCut, std::vector<std::string>()) << "names cut in the child list";
    EXPECT_EQ(seen.size(), 10u);
    for (const auto& [where, text] : seen)
        ExpectWhole(text, where);
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, EditorNamesReadWhole, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "UnderAWindowManager" : "OnABareServer"; });
} // namespace menus_read_whole_on_display
} // namespace
} // namespace QV
