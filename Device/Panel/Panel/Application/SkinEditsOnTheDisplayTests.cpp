// Edits made in the control edit dialog by a person on a display, bare and under a window manager,
// and what they come to: the skin files the editor writes, and what the panel's own window shows.
#include "Device/Panel/Panel/Application/EditorSessionTestSupport.h"
#include "Device/Panel/Panel/Application/ReadBackJsonTestSupport.h"

#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/MainMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Platform/Win32/CommonDialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace QV
{
namespace
{
// Its own names within the folder's one unit.
namespace skin_edits_on_display
{
using namespace Testing;
using namespace Testing::editor_session;
namespace fs = std::filesystem;
using Json = ReadBackJson;

class SkinEditsOnTheDisplay : public EditorDisplayFixture
{
protected:
    // An answer a failed session left untaken would answer another test's dialog.
    void TearDown() override
    {
        win32::ClearFileDialogs();
        EditorDisplayFixture::TearDown();
    }

    fs::path Source() const { return root / "skin source"; }
};

// The open control edit dialog of the control of that name, and a control in it.
ControlEditDlgRCPtr DialogOf(const char16_t* control)
{
    for (const ControlEditDlgRCPtr& dialog : GetOpenControlEditDlgs())
        if (dialog && dialog->GetEditedCopy() && dialog->GetEditedCopy()->GetControlName() == WideString(control))
            return dialog;
    return nullptr;
}

ControlRCPtr In(const char16_t* control, const std::u16string& path)
{
    const ControlEditDlgRCPtr dialog = DialogOf(control);
    return dialog ? FindChildControl(ControlRCPtr(dialog.Get()), path) : nullptr;
}

// A running control of the panel's own window.
ControlRCPtr Running(const char16_t* path)
{
    LApplication* program = Session::program;
    for (ULONG i = 0; program != nullptr && i < program->GetRootWindowCount(); ++i)
    {
        const auto* window = dynamic_cast<LRootWindow*>(program->GetRootWindow(i).Get());
        const ControlRCPtr top = window != nullptr ? window->GetRootControl() : nullptr;
        if (top && top->GetName() == WideString(u"mainControl"))
            return FindChildControl(top, path);
    }
    return nullptr;
}

// Whether the row shows whole in the part of its list that shows.
bool ShowsWhole(LListBox& list, LControl& row)
{
    const RectD area = list.GetClientArea();
    const double top = ClientRect(list).top + area.y;
    const RECT at = ClientRect(row);
    return row.IsShown(true) && at.top >= top - 1 && at.bottom <= top + area.height + 1;
}

// The step that clicks on a row of an open list, turning the wheel over the list until it shows.
Step ClickRow(std::function<ListBoxRCPtr()> open, std::function<LONG(LListBox&)> row, std::string what, bool managed)
{
    auto passes = std::make_shared<int>(0);
    return [=](LApplication&) {
        const ListBoxRCPtr list = open();
        const LONG index = list && Settled(*list) ? row(*list) : -1;
        const LONG at = index >= 0 ? list->GetItemControlIndex(index) : -1;
        const RCPtr<LListBoxItem> control = at >= 0 ? list->GetItemControl(at) : nullptr;
        if (control && ShowsWhole(*list, *control) && OnTheScreen(XWindowOf(*control), managed))
        {
            ClickOn(*control);
            return true;
        }
        if (list && index >= 0 && list->IsShown(true))
        {
            const RECT rect = ClientRect(*list);
            PointAt(*list, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
            xtest::TurnWheel(Session::person, 1);
        }
        if (++*passes == kPatience)
            Session::GiveUp("no " + what + " to click");
        return false;
    };
}

ListBoxRCPtr DropDownOf(const Locate& combo)
{
    auto* box = dynamic_cast<LComboBox*>(combo().Get());
    return box != nullptr && box->IsDropDownShown() ? box->GetListBox() : nullptr;
}

// The steps that write the skin files from the File menu of a control edit dialog's menu bar, then
// wait for `written`.
std::vector<Step> ExportSkinFiles(const std::function<RCPtr<LMainMenu>()>& bar, const fs::path& written,
                                  bool managed)
{
    const Locate file = [bar] {
        const RCPtr<LMainMenu> menus = bar();
        return menus ? ControlRCPtr(menus->GetMenuControl(0).Get()) : nullptr;
    };
    return {Click(file, "File menu", nullptr, managed),
            ClickRow(
                [file]() -> ListBoxRCPtr {
                    auto* menu = dynamic_cast<LComboMenu*>(file().Get());
                    return menu != nullptr && menu->IsDropDownShown() ? ListBoxRCPtr(menu->GetPopupMenu().Get())
                                                                      : nullptr;
                },
                [](LListBox&) { return 0; }, "Export Skin Files", managed),
            Until([written] { return fs::exists(written); }, "the skin files written")};
}

// The steps that replace what a number field holds by text typed into it, and leave it with Tab.
// The keys wait until the click has focused the field: a window manager holds a click on a window
// until it has looked at it, and keys struck meanwhile go to the control that had the focus.
std::vector<Step> TypeIntoField(const Locate& field, const std::string& text, std::string what, bool managed)
{
    const Locate box = [field]() -> ControlRCPtr {
        auto* numbers = dynamic_cast<LNumericUpDown*>(field().Get());
        return numbers != nullptr ? ControlRCPtr(numbers->GetTextBox().Get()) : nullptr;
    };
    const auto focused = [box] {
        const ControlRCPtr shown = box();
        return shown && shown->HasFocus();
    };
    std::vector<Step> steps{
        // Only a focus the click brings tells that the click has arrived.
        [focused, what](LApplication&) {
            if (focused())
                Session::GiveUp(what + " has the focus before the click");
            return true;
        },
        Click(box, what, nullptr, managed), Until(focused, what + " focused by the click"), Strike("End")};
    for (int i = 0; i < 6; ++i)
        steps.push_back(Strike("BackSpace"));
    steps.push_back(Type(text));
    steps.push_back(Strike("Tab"));
    return steps;
}

void Append(std::vector<Step>& steps, std::vector<Step> more)
{
    for (Step& step : more)
        steps.push_back(std::move(step));
}

// The non-client list of the look that the Look List page shows.
ConstRCPtr<LNonClientList> ShownList()
{
    const RCPtr<LLookDescriptor> look = EditorDisplayFixture::ShownLook();
    return look && look->GetBaseLook() ? look->GetBaseLook()->GetNonClientList() : nullptr;
}

bool HoldsRightOffset(const LNonClientList& list, LONG right)
{
    const DockedPartRegistry& docked = list.GetDockedParts();
    for (ULONG i = 0; i < docked.GetCount(); ++i)
        if (docked.GetData()[i]->GetPlacement().right == right)
            return true;
    return false;
}

Json ReadJson(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return Json::parse(file, nullptr, false);
}

// The docked parts that the written skin gives the first look of the main control's class skin.
Json WrittenDockedParts(const Json& skin)
{
    if (!skin.is_object() || !skin.contains("controls") || !skin.contains("looks") || !skin.contains("nonClientLists"))
        return Json();
    std::string lookName;
    for (const Json& control : skin["controls"])
        if (control.value("class", "") == "ControlPanel.MainControl" && control.value("skin", "") == "Default" &&
            control.contains("lookList") && !control["lookList"].empty())
            lookName = control["lookList"][0].get<std::string>();
    std::string listName;
    for (const Json& look : skin["looks"])
        if (look.value("name", "") == lookName)
            listName = look.value("nonClientList", "");
    for (const Json& list : skin["nonClientLists"])
        if (list.value("name", "") == listName)
            return list.value("parts", Json::array());
    return Json();
}

// popupMenuFrame chosen for the main control's look, a docked part added (a copy of the last),
// the new one chosen, its right offset set and set again, and the skin files written: each edit
// went to the docked part the person chose, whatever place it takes in the list, and the other
// copy kept its offset.
TEST_P(SkinEditsOnTheDisplay, EditsOfAnAddedDockedPartStayWithItInTheWrittenSkin)
{
    const bool managed = Managed();
    const Locate page = [] { return LookListPage(); };
    const Locate nameBox = [] { return BaseLook(u"panelNonClientList/panelNameCollapseButton/comboTextBoxName"); };
    const Locate dockedPartBox = [] {
        return BaseLook(u"panelNonClientList/panelDockedPartSelection/comboBoxShowDockedPart");
    };
    const Locate add = [] { return BaseLook(u"panelNonClientList/panelDockedPartSelection/buttonAddDockedPart"); };
    const Locate right = [] {
        return BaseLook(u"panelNonClientList/panelEditNonClientList/panelDocking/numericUpDownDockingRight");
    };
    const auto count = [dockedPartBox] {
        const ListBoxRCPtr list = [&] {
            auto* box = dynamic_cast<LComboBox*>(dockedPartBox().Get());
            return box != nullptr ? box->GetListBox() : nullptr;
        }();
        return list ? static_cast<LONG>(list->GetItemCount()) : -1;
    };
    const auto selected = [dockedPartBox] {
        auto* box = dynamic_cast<LComboBox*>(dockedPartBox().Get());
        return box != nullptr ? box->GetSelectedIndex() : -2;
    };
    LONG before = -1;
    LONG rightBefore = 0;
    std::string partName;
    LONG shownAfterFirst = 0;
    LONG shownAfterSecond = 0;
    const fs::path written = Source() / "AppSkins" / "Application.dsc";
    fs::create_directories(Source());
    win32::ClearFileDialogs();
    win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});

    std::vector<Step> steps = OpenTheLookListPage();
    steps.push_back(WheelUntilShown(page, nameBox, "the non-client list's name box"));
    steps.push_back(Click(nameBox, "non-client list name box", DropButton, managed));
    steps.push_back(ClickRow([nameBox] { return DropDownOf(nameBox); },
                             [](LListBox& list) { return list.FindNextItemByText(u"popupMenuFrame", -1, true); },
                             "popupMenuFrame in the name box", managed));
    steps.push_back(Click([] { return BaseLook(u"panelNonClientList/panelNameCollapseButton/buttonExpandCollapse"); },
                          "non-client list's expand button", nullptr, managed));
    steps.push_back(Until(
        [&, add, count] {
            const ControlRCPtr button = add();
            if (!button || !button->IsShown(true) || !Settled(*button) || count() <= 0)
                return false;
            before = count();
            return true;
        },
        "the docked parts of popupMenuFrame"));
    steps.push_back(WheelUntilShown(page, add, "the add button of the docked parts"));
    steps.push_back(Click(add, "add button of the docked parts", nullptr, managed));
    steps.push_back(Until([&, count] { return before > 0 && count() == before + 1; }, "a docked part added"));
    steps.push_back(WheelUntilShown(page, dockedPartBox, "the docked-part box"));
    steps.push_back(Click(dockedPartBox, "docked-part box", DropButton, managed));
    steps.push_back(ClickRow([dockedPartBox] { return DropDownOf(dockedPartBox); },
                             [&before](LListBox&) { return before; }, "the added docked part", managed));
    steps.push_back(Until(
        [&, right, selected] {
            const ControlRCPtr field = right();
            const ConstRCPtr<LNonClientList> list = ShownList();
            if (selected() != before || !field || !field->IsShown(true) || !Settled(*field) || !list)
                return false;
            rightBefore = EditorFields::Whole(*field);
            const DockedPartRegistry& docked = list->GetDockedParts();
            if (docked.GetCount() > 0 && docked.GetData()[docked.GetCount() - 1]->GetPart())
                partName = Utf8(docked.GetData()[docked.GetCount() - 1]->GetPart()->GetName());
            return true;
        },
        "the added docked part shown"));
    steps.push_back(WheelUntilShown(page, right, "the right offset"));
    // The offset typed, then what the field shows once the look holds it.
    const auto edit = [&, right](LONG value, LONG& shown) {
        Append(steps, TypeIntoField(right, std::to_string(value), "right offset", managed));
        steps.push_back(Until(
            [&shown, right, value] {
                const ConstRCPtr<LNonClientList> list = ShownList();
                if (!list || !HoldsRightOffset(*list, value) || !right())
                    return false;
                shown = EditorFields::Whole(*right());
                return true;
            },
            "the edit to " + std::to_string(value) + " in the look"));
    };
    edit(-3, shownAfterFirst);
    edit(-5, shownAfterSecond);
    // The skin files written from the dialog's File menu.
    Append(steps, ExportSkinFiles([] { return RCPtr<LMainMenu>(dynamic_cast<LMainMenu*>(Dialog(u"mainMenu").Get())); },
                                  written, managed));

    Run(std::move(steps));

    EXPECT_EQ(shownAfterFirst, -3) << "the chosen docked part shows its edit";
    EXPECT_EQ(shownAfterSecond, -5);
    ASSERT_TRUE(fs::exists(written));
    const Json parts = WrittenDockedParts(ReadJson(written));
    ASSERT_TRUE(parts.is_array()) << "the main control's look and its non-client list are written";
    EXPECT_EQ(static_cast<LONG>(parts.size()), before + 1);
    std::vector<LONG> copies;
    for (const Json& part : parts)
        if (part.value("name", "") == partName)
            copies.push_back(part.value("offsetRight", 0));
    std::sort(copies.begin(), copies.end());
    std::vector<LONG> expected{-5, rightBefore};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(copies, expected) << "the two copies of " << partName << ": the edited one and the one left as it was";
}

// A docked part as the skin file writes it.
Json DockedPartRecord(const LDockedPart& docked)
{
    namespace Keys = SkinJsonKeys;
    Json record = Json::object();
    record[Keys::Name] = docked.GetPart() ? Utf8(docked.GetPart()->GetName()) : std::string();
    const DockedPartPlacement& placement = docked.GetPlacement();
    const struct
    {
        const char* key;
        LONG flag;
        LONG value;
    } edges[] = {{Keys::OffsetLeft, DockedPartPlacement::EdgeLeft, placement.left},
                 {Keys::OffsetTop, DockedPartPlacement::EdgeTop, placement.top},
                 {Keys::OffsetRight, DockedPartPlacement::EdgeRight, placement.right},
                 {Keys::OffsetBottom, DockedPartPlacement::EdgeBottom, placement.bottom}};
    for (const auto& edge : edges)
        if ((placement.edgeFlags & edge.flag) != 0)
            record[edge.key] = edge.value;
    if (placement.hasWidth)
        record[Keys::Width] = placement.width;
    if (placement.hasHeight)
        record[Keys::Height] = placement.height;
    return record;
}

// The records as texts, in one order, so that two lists of them compare as sets with repeats.
std::vector<std::string> Sorted(const Json& records)
{
    std::vector<std::string> texts;
    for (const Json& record : records)
        texts.push_back(record.dump());
    std::sort(texts.begin(), texts.end());
    return texts;
}

// popupMenuFrame chosen for the main control's look and opened, its second docked part chosen and
// removed with "-", a docked part added with "+", and the dialog closed, answering Yes to saving:
// each press reaches the look at once, the box stays on the place the person works at, and the
// written list lacks the removed docked part and holds the added copy of the last.
TEST_P(SkinEditsOnTheDisplay, DockedPartsRemovedAndAddedAreWrittenWhenTheDialogClosesSavingThem)
{
    const bool managed = Managed();
    const Locate page = [] { return LookListPage(); };
    const Locate nameBox = [] { return BaseLook(u"panelNonClientList/panelNameCollapseButton/comboTextBoxName"); };
    const std::u16string row = u"panelNonClientList/panelDockedPartSelection/";
    const Locate dockedPartBox = [row] { return BaseLook(row + u"comboBoxShowDockedPart"); };
    const Locate add = [row] { return BaseLook(row + u"buttonAddDockedPart"); };
    const Locate remove = [row] { return BaseLook(row + u"buttonRemoveDockedPart"); };
    const auto selected = [dockedPartBox] {
        auto* box = dynamic_cast<LComboBox*>(dockedPartBox().Get());
        return box != nullptr ? box->GetSelectedIndex() : -2;
    };
    const auto shownCount = [] {
        const ConstRCPtr<LNonClientList> list = ShownList();
        return list ? static_cast<LONG>(list->GetDockedParts().GetCount()) : -1;
    };
    constexpr LONG chosen = 1;
    Json original = Json::array();
    const fs::path written = Source() / "AppSkins" / "Application.dsc";
    fs::create_directories(Source());
    win32::ClearFileDialogs();
    win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});
    window::TakeMessageBoxes();
    // The question the dialog asks as it closes; the session's own answers come after it.
    window::ScriptMessageBoxAnswer(IDYES);

    std::vector<Step> steps = OpenTheLookListPage();
    steps.push_back(WheelUntilShown(page, nameBox, "the non-client list's name box"));
    steps.push_back(Click(nameBox, "non-client list name box", DropButton, managed));
    steps.push_back(ClickRow([nameBox] { return DropDownOf(nameBox); },
                             [](LListBox& list) { return list.FindNextItemByText(u"popupMenuFrame", -1, true); },
                             "popupMenuFrame in the name box", managed));
    steps.push_back(Click([] { return BaseLook(u"panelNonClientList/panelNameCollapseButton/buttonExpandCollapse"); },
                          "non-client list's expand button", nullptr, managed));
    steps.push_back(Until(
        [&, add] {
            const ControlRCPtr button = add();
            const ConstRCPtr<LNonClientList> list = ShownList();
            if (!button || !button->IsShown(true) || !Settled(*button) || !list ||
                list->GetDockedParts().GetCount() <= chosen + 1)
                return false;
            original = Json::array();
            for (ULONG i = 0; i < list->GetDockedParts().GetCount(); ++i)
                original.push_back(DockedPartRecord(*list->GetDockedParts().GetData()[i]));
            return true;
        },
        "the docked parts of popupMenuFrame in the look"));
    steps.push_back(WheelUntilShown(page, dockedPartBox, "the docked-part box"));
    steps.push_back(Click(dockedPartBox, "docked-part box", DropButton, managed));
    steps.push_back(ClickRow([dockedPartBox] { return DropDownOf(dockedPartBox); },
                             [](LListBox&) { return chosen; }, "the second docked part", managed));
    steps.push_back(Until([selected] { return selected() == chosen; }, "the second docked part chosen"));
    steps.push_back(WheelUntilShown(page, remove, "the remove button of the docked parts"));
    steps.push_back(Click(remove, "remove button of the docked parts", nullptr, managed));
    steps.push_back(Until(
        [&, selected, shownCount] {
            return shownCount() == static_cast<LONG>(original.size()) - 1 && selected() == chosen;
        },
        "the removal in the look, the box at the same place"));
    steps.push_back(WheelUntilShown(page, add, "the add button of the docked parts"));
    steps.push_back(Click(add, "add button of the docked parts", nullptr, managed));
    steps.push_back(Until(
        [&, selected, shownCount] {
            return shownCount() == static_cast<LONG>(original.size()) && selected() == chosen;
        },
        "the added docked part in the look, the box where it was"));
    steps.push_back(Strike("Escape"));
    steps.push_back(Until([written] { return GetOpenControlEditDlgs().empty() && fs::exists(written); },
                          "the dialog closed and the skin written"));

    Run(std::move(steps));

    const std::vector<window::RecordedMessageBox> asked = window::TakeMessageBoxes();
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked[0].caption == u"Save Changes ") << "the dialog asked as it closed";
    ASSERT_TRUE(fs::exists(written));
    const Json parts = WrittenDockedParts(ReadJson(written));
    ASSERT_TRUE(parts.is_array()) << "the main control's look and its non-client list are written";
    ASSERT_GT(original.size(), static_cast<size_t>(chosen + 1));
    Json expected = Json::array();
    for (size_t i = 0; i < original.size(); ++i)
        if (i != static_cast<size_t>(chosen))
            expected.push_back(original[i]);
    expected.push_back(original.back());
    EXPECT_EQ(parts.size(), original.size()) << "one docked part fewer, then one more";
    EXPECT_EQ(Sorted(parts), Sorted(expected));
}

// buttonClose's dialog opened from the main control's list of children, as a person opens it, and
// its look's text switched off: buttonMinimize, drawn from the same class skin, shows it too.
TEST_P(SkinEditsOnTheDisplay, AnEditOfAClassSkinShowsOnEveryControlDrawnFromIt)
{
    const bool managed = Managed();
    std::vector<std::uint32_t> closeBefore;
    std::vector<std::uint32_t> minimizeBefore;
    std::vector<std::uint32_t> closeAfter;
    std::vector<std::uint32_t> minimizeAfter;
    const auto childList = []() -> MultiColumnListBoxRCPtr {
        auto* panel = dynamic_cast<LControlEditStringPropertyPanel*>(
            In(u"mainControl", u"tabControl/pageHolder/class/panelViewChildren").Get());
        return panel != nullptr ? panel->GetList() : nullptr;
    };
    const Locate closeRow = [childList]() -> ControlRCPtr {
        const MultiColumnListBoxRCPtr list = childList();
        const LONG row = list ? list->FindItemByText(WideString(u"buttonClose"), 1, true) : -1;
        const ListBoxRCPtr column = row >= 0 ? list->GetColumn(1) : nullptr;
        const LONG at = column ? column->GetItemControlIndex(row) : -1;
        return at >= 0 ? ControlRCPtr(column->GetItemControl(at).Get()) : nullptr;
    };
    const Locate page = [] { return In(u"buttonClose", u"tabControl/pageHolder/looklist"); };
    const Locate hasText = [] {
        return In(u"buttonClose", u"tabControl/pageHolder/looklist/tabControl/pageHolder/originalLook/"
                                  u"panelTextDescriptor/panelHeader/buttonIsEnabled");
    };

    std::vector<Step> steps = OpenMainControlsDialog();
    steps.push_back(Until(
        [&] {
            const ControlRCPtr close = Running(u"buttonClose");
            const ControlRCPtr minimize = Running(u"buttonMinimize");
            if (!close || !minimize)
                return false;
            closeBefore = ShownIn(*close);
            minimizeBefore = ShownIn(*minimize);
            return true;
        },
        "the panel's caption buttons"));
    steps.push_back(Click([] { return In(u"mainControl", u"tabControl/buttonHolder/class"); }, "Class tab", nullptr,
                          managed));
    steps.push_back([closeRow, managed, passes = std::make_shared<int>(0)](LApplication&) {
        const ControlRCPtr row = closeRow();
        if (row && row->IsShown(true) && WindowSettled(*row) && OnTheScreen(XWindowOf(*row), managed))
        {
            const RECT at = ClientRect(*row);
            xtest::RightClickAt(Session::person, XWindowOf(*row), (at.left + at.right) / 2, (at.top + at.bottom) / 2);
            return true;
        }
        if (++*passes == kPatience)
            Session::GiveUp("no buttonClose in the list of children");
        return false;
    });
    steps.push_back(ClickRow(
        []() -> ListBoxRCPtr {
            const ControlRCPtr panel = In(u"mainControl", u"tabControl/pageHolder/class/panelViewChildren");
            auto* menu = dynamic_cast<LPopupMenu*>(panel ? panel->GetChild(u"contextMenu").Get() : nullptr);
            return menu != nullptr && menu->IsShown(true) ? ListBoxRCPtr(menu) : nullptr;
        },
        [](LListBox&) { return 0; }, "Edit Child Control...", managed));
    steps.push_back(Until(
        [managed] {
            const ControlEditDlgRCPtr dialog = DialogOf(u"buttonClose");
            return dialog && dialog->GetRunningControl() && OnTheScreen(XWindowOf(*dialog), managed);
        },
        "buttonClose's dialog on the screen"));
    steps.push_back(Click([] { return In(u"buttonClose", u"tabControl/buttonHolder/looklist"); }, "Look List tab",
                          nullptr, managed));
    steps.push_back(WheelUntilShown(page, hasText, "the Has Text switch"));
    steps.push_back(Click(hasText, "Has Text switch", nullptr, managed));
    steps.push_back(Until(
        [&] {
            const ControlRCPtr close = Running(u"buttonClose");
            const ControlRCPtr minimize = Running(u"buttonMinimize");
            if (!close || !minimize)
                return false;
            closeAfter = ShownIn(*close);
            if (closeAfter == closeBefore)
                return false;
            minimizeAfter = ShownIn(*minimize);
            return true;
        },
        "buttonClose shown without its text"));

    Run(std::move(steps));

    ASSERT_FALSE(closeBefore.empty());
    ASSERT_EQ(closeBefore.size(), minimizeBefore.size()) << "two buttons of one size";
    EXPECT_NE(minimizeBefore, closeBefore) << "each showed its own glyph";
    EXPECT_NE(closeAfter, closeBefore);
    EXPECT_TRUE(minimizeAfter == closeAfter) << "buttonMinimize shows the look without text, as buttonClose does";
}

// The Go To menu of the control's dialog: its title, its open popup and the open list of the
// popup's Child item.
ComboMenuRCPtr GoToTitle(const char16_t* control)
{
    const ControlEditDlgRCPtr dialog = DialogOf(control);
    auto* bar = dialog ? dynamic_cast<LMainMenu*>(dialog->GetChild(u"mainMenu").Get()) : nullptr;
    return bar != nullptr ? bar->GetMenuControl(1) : nullptr;
}

PopupMenuRCPtr OpenGoTo(const char16_t* control)
{
    const ComboMenuRCPtr title = GoToTitle(control);
    return title && title->IsDropDownShown() ? title->GetPopupMenu() : nullptr;
}

PopupMenuRCPtr OpenChildList(const char16_t* control)
{
    const PopupMenuRCPtr goTo = OpenGoTo(control);
    const PopupMenuRCPtr children = goTo ? goTo->GetOpenSubmenu() : nullptr;
    return children && children->IsShown(true) ? children : nullptr;
}

// The row of the list that shows the text.
std::function<LONG(LListBox&)> RowOf(const char16_t* text)
{
    return [name = WideString(text)](LListBox& list) { return list.FindNextItemByText(name, -1, true); };
}

// The step that waits for the dialog of the control on the screen.
Step DialogShown(const char16_t* control, bool managed)
{
    return Until(
        [control, managed] {
            const ControlEditDlgRCPtr dialog = DialogOf(control);
            return dialog && dialog->GetRunningControl() && OnTheScreen(XWindowOf(*dialog), managed);
        },
        Utf8(WideString(control)) + "'s dialog on the screen");
}

// The names of the look the control's dialog shows: the look's own and its client part's.
bool ShownLookNames(const char16_t* control, std::string& look, std::string& clientPart, bool& hasText)
{
    const ControlEditDlgRCPtr dialog = DialogOf(control);
    const RCPtr<LControlDescriptor> edited = dialog ? dialog->GetEditedCopy() : nullptr;
    auto* selected = dynamic_cast<LComboBox*>(
        In(control, u"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/comboBoxSelectedLook").Get());
    if (!edited || !edited->GetSkinDescriptor() || !edited->GetSkinDescriptor()->GetLookList() ||
        selected == nullptr || selected->GetSelectedIndex() < 0)
        return false;
    const LookList& looks = *edited->GetSkinDescriptor()->GetLookList();
    const auto index = static_cast<ULONG>(selected->GetSelectedIndex());
    const LLookDescriptorBase* base =
        index < looks.GetCount() && looks.GetData()[index] ? looks.GetData()[index]->GetBaseLook().Get() : nullptr;
    if (base == nullptr || !base->GetClientArea() || !base->GetClientArea()->GetPart())
        return false;
    look = Utf8(base->GetName());
    clientPart = Utf8(base->GetClientArea()->GetPart()->GetName());
    hasText = base->GetTextPlacement() && base->GetTextPlacement().Get() != LLookTextDescriptor::GetNone().Get();
    return true;
}

// Every text of the document, and each of its ":" pieces, as an anonymous record's name holds
// the names of the records it was made of.
void CollectTexts(const Json& value, std::set<std::string>& texts)
{
    if (value.is_string())
    {
        const std::string text = value.get<std::string>();
        texts.insert(text);
        for (std::size_t start = 0, colon; start <= text.size(); start = colon + 1)
        {
            colon = text.find(':', start);
            if (colon == std::string::npos)
                colon = text.size();
            texts.insert(text.substr(start, colon - start));
        }
    }
    else if (value.is_structured())
        for (const Json& item : value)
            CollectTexts(item, texts);
}

// labelVersionCaption's dialog reached from the main control's through viewDevice's by their Go To
// menus, and its look's text switched off: the look keeps the panel's own client part, and the
// written skin holds it and nothing of the editor's own skin.
TEST_P(SkinEditsOnTheDisplay, ALookEditedWithoutItsTextKeepsThePanelsOwnPart)
{
    const bool managed = Managed();
    const char16_t* caption = u"labelVersionCaption";
    const Locate page = [caption] { return In(caption, u"tabControl/pageHolder/looklist"); };
    const Locate hasText = [caption] {
        return In(caption, u"tabControl/pageHolder/looklist/tabControl/pageHolder/originalLook/"
                           u"panelTextDescriptor/panelHeader/buttonIsEnabled");
    };
    std::string lookBefore, partBefore, lookAfter, partAfter;
    bool textBefore = false;
    const fs::path written = Source() / "AppSkins" / "Application.dsc";
    fs::create_directories(Source());
    win32::ClearFileDialogs();
    win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});

    std::vector<Step> steps = OpenMainControlsDialog();
    // In the main control's dialog a quick hand: onto Child and on at once to where its list
    // opens, beside it, before the list is there; resting there, it points at viewDevice, whose
    // own list opens. A click chooses viewDevice.
    steps.push_back(Click([] { return ControlRCPtr(GoToTitle(u"mainControl").Get()); }, "Go To menu", nullptr,
                          managed));
    steps.push_back([managed, passes = std::make_shared<int>(0)](LApplication&) {
        const PopupMenuRCPtr menu = OpenGoTo(u"mainControl");
        const LONG at = menu && WindowSettled(*menu) ? menu->GetItemControlIndex(1) : -1;
        const RCPtr<LListBoxItem> child = at >= 0 ? menu->GetItemControl(at) : nullptr;
        if (child && child->IsShown(true) && OnTheScreen(XWindowOf(*child), managed))
        {
            const RECT rect = ClientRect(*child);
            PointAt(*child, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
            PointAt(*child, POINT{rect.right + 12, (rect.top + rect.bottom) / 2});
            return true;
        }
        if (++*passes == kPatience)
            Session::GiveUp("no Child in the Go To menu");
        return false;
    });
    steps.push_back(Until(
        [] {
            const PopupMenuRCPtr children = OpenChildList(u"mainControl");
            const RCPtr<LMenuItemDescriptor> current =
                children && children->GetMenu() && children->GetCaretIndex() >= 0
                    ? children->GetMenu()->GetItem(static_cast<ULONG>(children->GetCaretIndex()))
                    : nullptr;
            return current && current->label == WideString(u"viewDevice") && children->GetOpenSubmenu() &&
                   children->GetOpenSubmenu()->IsShown(true);
        },
        "viewDevice, where the pointer rests, pointed at and its own list open"));
    steps.push_back(ClickRow([] { return ListBoxRCPtr(OpenChildList(u"mainControl").Get()); },
                             RowOf(u"viewDevice"), "viewDevice in the Child list", managed));
    steps.push_back(DialogShown(u"viewDevice", managed));
    // In viewDevice's dialog: Go To, a click on Child, then on labelVersionCaption in its list.
    steps.push_back(Click([] { return ControlRCPtr(GoToTitle(u"viewDevice").Get()); }, "Go To menu", nullptr,
                          managed));
    steps.push_back(ClickRow([] { return ListBoxRCPtr(OpenGoTo(u"viewDevice").Get()); }, RowOf(u"Child"),
                             "Child in the Go To menu", managed));
    steps.push_back(ClickRow([] { return ListBoxRCPtr(OpenChildList(u"viewDevice").Get()); }, RowOf(caption),
                             "labelVersionCaption in the Child list", managed));
    steps.push_back(DialogShown(caption, managed));
    steps.push_back(Click([caption] { return In(caption, u"tabControl/buttonHolder/looklist"); }, "Look List tab",
                          nullptr, managed));
    steps.push_back(Until([&, page, caption] {
        return page() && page()->IsShown(true) && ShownLookNames(caption, lookBefore, partBefore, textBefore);
    }, "the Look List page of labelVersionCaption"));
    steps.push_back(WheelUntilShown(page, hasText, "the Has Text switch"));
    steps.push_back(Click(hasText, "Has Text switch", nullptr, managed));
    steps.push_back(Until([&, caption] {
        bool text = true;
        return ShownLookNames(caption, lookAfter, partAfter, text) && !text;
    }, "the look without its text"));
    Append(steps, ExportSkinFiles(
                      [caption] {
                          const ControlEditDlgRCPtr dialog = DialogOf(caption);
                          return RCPtr<LMainMenu>(
                              dialog ? dynamic_cast<LMainMenu*>(dialog->GetChild(u"mainMenu").Get()) : nullptr);
                      },
                      written, managed));

    Run(std::move(steps));

    EXPECT_EQ(lookBefore, "labelCaption");
    EXPECT_EQ(partBefore, "panelFill");
    EXPECT_TRUE(textBefore);
    EXPECT_EQ(partAfter, "panelFill") << "the look without text keeps the panel's part";
    EXPECT_EQ(lookAfter, "*panelFill:15:0:0:0:0");
    const Json skin = ReadJson(written);
    ASSERT_TRUE(skin.is_object() && skin.contains("controls") && skin.contains("looks"));
    std::string captionLook;
    for (const Json& control : skin["controls"])
        if (control.value("class", "") == "Framework.Label" && control.value("skin", "") == "Caption" &&
            control.contains("lookList") && !control["lookList"].empty())
            captionLook = control["lookList"][0].get<std::string>();
    EXPECT_EQ(captionLook, lookAfter);
    std::string writtenPart;
    for (const Json& look : skin["looks"])
        if (look.value("name", "") == captionLook && look.contains("clientPart"))
            writtenPart = look["clientPart"].value("name", "");
    EXPECT_EQ(writtenPart, "panelFill");
    std::set<std::string> texts;
    CollectTexts(skin, texts);
    for (const char* editors : {"editorField", "Editor.Field"})
        EXPECT_EQ(texts.count(editors), 0u) << editors << " is the editor's own";
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, SkinEditsOnTheDisplay, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderAWindowManager" : "OnABareServer";
                         });
} // namespace skin_edits_on_display
} // namespace
} // namespace QV
