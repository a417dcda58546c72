// Edits made in the control edit dialog by a person on a display, bare and under a window manager,
// and what they come to: the skin files the editor writes, and what the panel's own window shows.
#include "Device/Panel/Panel/Application/EditorSessionTestSupport.h"
#include "Device/Panel/Panel/Application/ReadBackJsonTestSupport.h"

#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/Look.h"
#include "Device/ZEDidivuriv/ControlBase/NamedData.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/MainMenu.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameSkinDlg.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/CommonDialogs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

    // The folder the file dialog chooses when the skin files are written; the application
    // descriptor written there.
    fs::path ChooseSkinSource() const
    {
        fs::create_directories(Source());
        win32::ClearFileDialogs();
        win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});
        return Source() / "AppSkins" / "Application.dsc";
    }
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

// The steps that choose Export Skin Files in the File menu of an editor's menu bar.
std::vector<Step> ChooseExportSkinFiles(const std::function<RCPtr<LMainMenu>()>& bar, bool managed)
{
    const Locate file = [bar] {
        const RCPtr<LMainMenu> menus = bar();
        return menus ? ControlRCPtr(menus->GetMenuControl(0).Get()) : nullptr;
    };
    return {Click(file, "File menu", nullptr, managed),
            ClickRow(
                [file]() -> ListBoxRCPtr
                {
                    auto* menu = dynamic_cast<LComboMenu*>(file().Get());
                    return menu != nullptr && menu->IsDropDownShown() ? ListBoxRCPtr(menu->GetPopupMenu().Get())
                                                                      : nullptr;
                },
                [](LListBox&) { return 0; }, "Export Skin Files", managed)};
}

// The steps that write the skin files from the File menu of a control edit dialog's menu bar, then
// wait for `written`.
std::vector<Step> ExportSkinFiles(const std::function<RCPtr<LMainMenu>()>& bar, const fs::path& written,
                                  bool managed)
{
    std::vector<Step> steps = ChooseExportSkinFiles(bar, managed);
    steps.push_back(Until([written] { return fs::exists(written); }, "the skin files written"));
    return steps;
}

// The steps that replace what a number field holds by text typed into it, and leave it with Tab
// (or the step given); or, not replacing, type after what it shows, where the click in its middle
// leaves the caret.
// The keys wait until the click has focused the field: a window manager holds a click on a window
// until it has looked at it, and keys struck meanwhile go to the control that had the focus.
std::vector<Step> TypeIntoField(const Locate& field, const std::string& text, std::string what, bool managed,
                                bool replacing = true, Step leave = Strike("Tab"))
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
        Click(box, what, nullptr, managed), Until(focused, what + " focused by the click")};
    // The keys go out in one pass of the loop: the display keeps their order.
    steps.push_back([text, replacing](LApplication&) {
        if (replacing)
        {
            xtest::StrikeKey(Session::person, "End");
            for (int i = 0; i < 6; ++i)
                xtest::StrikeKey(Session::person, "BackSpace");
        }
        xtest::TypeText(Session::person, text);
        return true;
    });
    steps.push_back(std::move(leave));
    return steps;
}

void Append(std::vector<Step>& steps, std::vector<Step> more)
{
    for (Step& step : more)
        steps.push_back(std::move(step));
}

// The steps as one, each in its turn; or none at all, in one pass, where `wanted` says no.
Step InTurn(std::vector<Step> steps, std::function<bool()> wanted = nullptr)
{
    auto next = std::make_shared<size_t>(0);
    auto all = std::make_shared<std::vector<Step>>(std::move(steps));
    return [=](LApplication& program) {
        if (*next == 0 && wanted && !wanted())
            return true;
        while (*next < all->size() && (*all)[*next](program))
            ++*next;
        return *next == all->size();
    };
}

// The non-client list of the look that the Look List page shows.
ConstRCPtr<LNonClientList> ShownList()
{
    const RCPtr<LLookDescriptor> look = EditorDisplayFixture::ShownLook();
    return look && look->GetBaseLook() ? look->GetBaseLook()->GetNonClientList() : nullptr;
}

bool HoldsRightOffset(const LNonClientList& list, LONG right)
{
    const DockedPartList& docked = list.GetDockedParts();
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
    const fs::path written = ChooseSkinSource();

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
            const DockedPartList& docked = list->GetDockedParts();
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
    const fs::path written = ChooseSkinSource();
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

// The steps that open a child's dialog from its parent's: Go To, a click on Child, then on the
// child in its list; they wait for the child's dialog on the screen.
std::vector<Step> GoToChild(const char16_t* parent, const char16_t* child, bool managed)
{
    const std::string name = Utf8(WideString(child));
    return {Click([parent] { return ControlRCPtr(GoToTitle(parent).Get()); }, "Go To menu", nullptr, managed),
            ClickRow([parent] { return ListBoxRCPtr(OpenGoTo(parent).Get()); }, RowOf(u"Child"),
                     "Child in the Go To menu", managed),
            ClickRow([parent] { return ListBoxRCPtr(OpenChildList(parent).Get()); }, RowOf(child),
                     name + " in the Child list", managed),
            DialogShown(child, managed)};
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
    const fs::path written = ChooseSkinSource();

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
    Append(steps, GoToChild(u"viewDevice", caption, managed));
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

// A control of the application editor.
ControlRCPtr InEditor(const std::u16string& path)
{
    const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
    return editor ? FindChildControl(ControlRCPtr(editor.Get()), path) : nullptr;
}

// The dialog of that class in the newest window, where a modal dialog runs; null while there is none.
template <class Dialog> RCPtr<Dialog> Modal()
{
    LApplication* program = Session::program;
    const ULONG count = program != nullptr ? program->GetRootWindowCount() : 0;
    const auto* window = count > 0 ? dynamic_cast<LRootWindow*>(program->GetRootWindow(count - 1).Get()) : nullptr;
    return window != nullptr ? RCPtr<Dialog>(dynamic_cast<Dialog*>(window->GetRootControl().Get())) : nullptr;
}

// A control of the modal dialog of that class, once it runs.
template <class Dialog> Locate InModal(const char16_t* name)
{
    return [name] {
        const RCPtr<Dialog> dialog = Modal<Dialog>();
        return dialog ? dialog->GetChild(name) : nullptr;
    };
}

// The cell that shows the text in a column of the list; null while no row shows it.
ControlRCPtr CellShowing(const MultiColumnListBoxRCPtr& list, const char16_t* text, LONG column)
{
    const LONG row = list ? list->FindItemByText(WideString(text), column, true) : -1;
    const ListBoxRCPtr cells = row >= 0 ? list->GetColumn(column) : nullptr;
    const LONG at = cells ? cells->GetItemControlIndex(row) : -1;
    return at >= 0 ? ControlRCPtr(cells->GetItemControl(at).Get()) : nullptr;
}

// The steps that click a text box, wait for the focus the click brings, empty it and type.
std::vector<Step> TypeIntoBox(const Locate& box, const std::string& text, const std::string& what, bool managed)
{
    std::vector<Step> steps{Click(box, what, nullptr, managed),
                            Until(
                                [box] {
                                    const ControlRCPtr shown = box();
                                    return shown && shown->HasFocus();
                                },
                                what + " focused by the click"),
                            Strike("End")};
    for (int i = 0; i < 8; ++i)
        steps.push_back(Strike("BackSpace"));
    steps.push_back(Type(text));
    return steps;
}

// The application editor's lists: of skins, of the shown skin's controls and of its strings.
MultiColumnListBoxRCPtr SkinList()
{
    const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
    return editor && editor->GetSkinsPanel() ? editor->GetSkinsPanel()->GetList() : nullptr;
}

MultiColumnListBoxRCPtr ControlList()
{
    const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
    return editor && editor->GetChildrenPanel() ? editor->GetChildrenPanel()->GetList() : nullptr;
}

MultiColumnListBoxRCPtr StringList()
{
    const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
    return editor && editor->GetStringTablePanel() ? editor->GetStringTablePanel()->GetList() : nullptr;
}

// Whether the written skin of that name holds a string-table entry of that id.
bool WrittenSkinHolds(const Json& written, const std::string& skin, const std::string& id)
{
    if (!written.is_object() || !written.contains("skins"))
        return false;
    for (const Json& record : written["skins"])
        if (record.value("name", "") == skin)
            for (const Json& entry : record.value("stringTable", Json::array()))
                if (entry.value("id", "") == id)
                    return true;
    return false;
}

// In the application editor: a skin "S3" added, chosen, renamed "S4"; an application string "X1"
// added and the skin files written; then the main control's class renamed in its dialog. The
// skins list shows S4 chosen, as the editor shows and edits it, and X1 is written in S4; the list
// of the skin's controls shows the class by its new name.
TEST_P(SkinEditsOnTheDisplay, TheSkinsListShowsTheSkinThatEditsGoToAndTheControlsTheirClass)
{
    const bool managed = Managed();
    const std::u16string skinsPanel = u"panelSkinAndFont/panelSkins";
    const auto skinButton = [skinsPanel](const char16_t* name) { return InEditor(skinsPanel + u"/" + name); };
    const Locate skinNameBox = InModal<LAddEditAppSkinDlg>(u"textBoxSkinName");
    const Locate skinOk = InModal<LAddEditAppSkinDlg>(u"buttonOK");
    const auto selectedSkin = [] {
        const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
        return editor && editor->GetSkinsPanel()
                   ? Utf8(editor->GetSkinsPanel()->GetSelectedSkinName().GetFullName())
                   : std::string();
    };
    struct Seen
    {
        std::string listed;
        std::string edited;
        bool editEnabled = false;
        bool removeEnabled = false;
        std::string chosenString;
        Json written;
    };
    Seen seen;
    const fs::path written = Source() / "AppSkins" / "Application.dsc";
    fs::create_directories(Source());
    win32::ClearFileDialogs();
    win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});

    std::vector<Step> steps{Until(
        [managed] {
            const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
            return editor && OnTheScreen(XWindowOf(*editor), managed);
        },
        "the skin editor on the screen")};
    steps.push_back(
        Click([skinButton] { return skinButton(u"buttonAddSkin"); }, "Add skin button", nullptr, managed));
    Append(steps, TypeIntoBox(skinNameBox, "S3", "skin name box", managed));
    steps.push_back(Click(skinOk, "OK of the new skin", nullptr, managed));
    steps.push_back(Until([] { return !Modal<LAddEditAppSkinDlg>() && CellShowing(SkinList(), u"S3", 0); },
                          "S3 in the skins list"));
    steps.push_back(Click([] { return CellShowing(SkinList(), u"S3", 0); }, "S3's row",
                          nullptr, managed));
    steps.push_back(Until([selectedSkin] { return selectedSkin() == "S3"; }, "S3 chosen"));
    steps.push_back(
        Click([skinButton] { return skinButton(u"buttonEditSkin"); }, "Edit skin button", nullptr, managed));
    Append(steps, TypeIntoBox(skinNameBox, "S4", "skin name box", managed));
    steps.push_back(Click(skinOk, "OK of the renamed skin", nullptr, managed));
    steps.push_back(Until(
        [&seen, selectedSkin, skinButton] {
            const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
            if (Modal<LAddEditAppSkinDlg>() || !editor || !editor->GetChildrenPanel() ||
                !CellShowing(SkinList(), u"S4", 0))
                return false;
            seen.listed = selectedSkin();
            const RCPtr<LAppSkin> shown = editor->GetChildrenPanel()->GetAppSkin();
            seen.edited = shown ? Utf8(shown->GetName().GetFullName()) : std::string();
            seen.editEnabled = skinButton(u"buttonEditSkin")->IsEnabled(true);
            seen.removeEnabled = skinButton(u"buttonRemoveSkin")->IsEnabled(true);
            return true;
        },
        "S4 in the skins list"));
    // The application string, added as a person adds it.
    steps.push_back(Click([] { return InEditor(u"panelStringTable/buttonAddStringTableEntry"); },
                          "Add string button", nullptr, managed));
    Append(steps, TypeIntoBox(
                      [] {
                          const RCPtr<LAddEditStringTableEntryDlg> dialog = Modal<LAddEditStringTableEntryDlg>();
                          auto* id = dialog ? dynamic_cast<LComboBox*>(
                                                  dialog->GetChild(u"comboTextBoxStringTableEntryID").Get())
                                            : nullptr;
                          return id != nullptr ? ControlRCPtr(id->GetTextBox().Get()) : nullptr;
                      },
                      "X1", "string id box", managed));
    Append(steps, TypeIntoBox(InModal<LAddEditStringTableEntryDlg>(u"textBoxStringTableEntryValue"), "text one",
                              "string text box", managed));
    steps.push_back(
        Click(InModal<LAddEditStringTableEntryDlg>(u"buttonOK"), "OK of the new string", nullptr, managed));
    steps.push_back(Until(
        [&seen] {
            const MultiColumnListBoxRCPtr strings = StringList();
            if (Modal<LAddEditStringTableEntryDlg>() || !strings ||
                strings->FindItemByText(WideString(u"X1"), 0, true) < 0)
                return false;
            const LONG row = strings->GetSelectedIndex();
            seen.chosenString = row >= 0 ? Utf8(strings->GetItemText(0, row)) : std::string();
            return true;
        },
        "X1 in the strings list"));
    Append(steps,
           ExportSkinFiles([] { return RCPtr<LMainMenu>(dynamic_cast<LMainMenu*>(InEditor(u"mainMenu").Get())); },
                           written, managed));
    steps.push_back([&seen, written](LApplication&) {
        seen.written = ReadJson(written);
        return true;
    });
    // The main control's class renamed in its dialog, opened from the editor's Go To menu.
    steps.push_back([](LApplication&) {
        const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
        if (!editor || !GoToMainControl(*editor))
            Session::GiveUp("no go-to-child menu");
        return true;
    });
    steps.push_back(Until(
        [managed] {
            const ControlEditDlgRCPtr dialog = TheDialog();
            return dialog && OnTheScreen(XWindowOf(*dialog), managed);
        },
        "the main control's dialog on the screen"));
    steps.push_back(Click([] { return Dialog(u"tabControl/pageHolder/class/renameClassButton"); },
                          "Rename Class button", nullptr, managed));
    Append(steps, TypeIntoBox(InModal<LRenameSkinDlg>(u"textBoxNewSkinName"), "ControlPanel.MainRenamed",
                              "new class name box", managed));
    steps.push_back(Click(InModal<LRenameSkinDlg>(u"buttonOK"), "OK of the new class name", nullptr, managed));
    steps.push_back(Until(
        [] {
            const MultiColumnListBoxRCPtr controls = ControlList();
            const LONG row = controls ? controls->FindItemByText(WideString(u"mainControl"), 1, true) : -1;
            return row >= 0 && controls->GetItemText(0, row) == WideString(u"ControlPanel.MainRenamed");
        },
        "the new class name in the editor's list of controls"));

    Run(std::move(steps));

    EXPECT_EQ(seen.listed, "S4") << "the skins list shows the renamed skin chosen";
    EXPECT_EQ(seen.edited, "S4") << "the editor shows it";
    EXPECT_TRUE(seen.editEnabled);
    EXPECT_TRUE(seen.removeEnabled);
    EXPECT_EQ(seen.chosenString, "X1") << "the string added is chosen";
    EXPECT_TRUE(WrittenSkinHolds(seen.written, "S4", "X1"));
    EXPECT_FALSE(WrittenSkinHolds(seen.written, "Default", "X1"));
    EXPECT_TRUE(WrittenSkinHolds(seen.written, "Default", "URL_SUPPORT")) << "the skins' tables are written";
}

// What the application editor shows of the skin: its title (without the unsaved mark), the skins
// list's rows in order and the name in its name box.
struct EditorShows
{
    std::string title;
    std::vector<std::string> skins;
    std::string name;

    bool operator==(const EditorShows&) const = default;
};

std::ostream& operator<<(std::ostream& out, const EditorShows& shows)
{
    out << "\"" << shows.title << "\", \"" << shows.name << "\", skins";
    for (const std::string& skin : shows.skins)
        out << " " << skin;
    return out;
}

std::optional<EditorShows> EditorShowing()
{
    const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
    const MultiColumnListBoxRCPtr skins = SkinList();
    if (!editor || !skins || !editor->GetNameBox() || !Settled(*editor))
        return std::nullopt;
    EditorShows shows;
    // Without the mark of unsaved edits, which the save takes away.
    shows.title = Utf8(editor->GetText());
    if (shows.title.size() >= 3 && shows.title.compare(shows.title.size() - 3, 3, "(*)") == 0)
        shows.title.resize(shows.title.size() - 3);
    for (LONG row = 0; row < static_cast<LONG>(skins->GetRowCount()); ++row)
        shows.skins.push_back(Utf8(skins->GetItemText(0, row)));
    shows.name = Utf8(editor->GetNameBox()->GetText());
    return shows;
}

// The steps that give the application the name, in the editor's name box, as a person types it.
std::vector<Step> RenameApplication(const std::string& name, bool managed)
{
    const Locate box = [] {
        const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
        return editor ? ControlRCPtr(editor->GetNameBox().Get()) : nullptr;
    };
    std::vector<Step> steps = TypeIntoBox(box, name, "application name box", managed);
    for (int i = 0; i < 8; ++i)
        steps.insert(steps.end() - 1, Strike("BackSpace"));
    steps.push_back(Strike("Tab"));
    return steps;
}

// The application renamed AppX and a skin S3 added in the editor, saved as the editor closes, and
// the program ended; started again, the editor shows what it showed before, and the next save goes
// back to the same folder unasked. Read back with the program's reader, the files hold both runs'
// edits, the skins in their order.
TEST_P(SkinEditsOnTheDisplay, ASkinSavedAsTheEditorClosesIsTheOneTheNextStartShows)
{
    const bool managed = Managed();
    const Locate skinNameBox = InModal<LAddEditAppSkinDlg>(u"textBoxSkinName");
    const fs::path written = ChooseSkinSource();
    const auto editorClosed = [written] { return !GetOpenAppEditDialog() && fs::exists(written); };
    std::optional<EditorShows> before;
    std::optional<EditorShows> after;

    window::DropMessageBoxAnswers();
    window::ScriptMessageBoxAnswer(IDYES); // the save question as the editor closes
    std::vector<Step> steps{Until(
        [managed] {
            const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
            return editor && OnTheScreen(XWindowOf(*editor), managed);
        },
        "the skin editor on the screen")};
    Append(steps, RenameApplication("AppX", managed));
    steps.push_back(Click([] { return InEditor(u"panelSkinAndFont/panelSkins/buttonAddSkin"); }, "Add skin button",
                          nullptr, managed));
    Append(steps, TypeIntoBox(skinNameBox, "S3", "skin name box", managed));
    steps.push_back(Click(InModal<LAddEditAppSkinDlg>(u"buttonOK"), "OK of the new skin", nullptr, managed));
    steps.push_back(Until(
        [&before] {
            if (Modal<LAddEditAppSkinDlg>() || !CellShowing(SkinList(), u"S3", 0))
                return false;
            before = EditorShowing();
            return before && before->name == "AppX";
        },
        "AppX and S3 in the editor"));
    steps.push_back(Strike("Escape"));
    steps.push_back(Until(editorClosed, "the editor closed and the skin written"));
    Run(std::move(steps));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->title, "Edit Application: AppX");

    // Started again with the same settings: a folder dialog would now be a fault, and is refused.
    win32::ClearFileDialogs();
    win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Cancel, {}, {}});
    window::DropMessageBoxAnswers();
    window::ScriptMessageBoxAnswer(IDYES);
    steps = {Until(
        [managed, &after] {
            const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
            if (!editor || !OnTheScreen(XWindowOf(*editor), managed))
                return false;
            after = EditorShowing();
            return after.has_value();
        },
        "the skin editor on the screen again")};
    Append(steps, RenameApplication("AppY", managed));
    steps.push_back(Strike("Escape"));
    steps.push_back(Until([] { return !GetOpenAppEditDialog(); }, "the editor closed again"));
    Run(std::move(steps));
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before) << "the next start shows what was saved";
    EXPECT_TRUE(win32::FileDialogRequests().empty()) << "the folder is remembered";

    RCPtr<LApplicationDescriptor> read;
    ControlSkinMap controlSkins;
    const WideString tree(Source().string().c_str());
    ASSERT_EQ(LoadApplicationDescriptorJson(read, controlSkins, tree, u"Application.dsc", tree), S_OK);
    EXPECT_EQ(Utf8(read->GetName()), "AppY");
    std::vector<std::string> skins;
    for (ULONG i = 0; i < read->GetSkins().GetCount(); ++i)
        skins.push_back(Utf8(read->GetSkins().GetData()[i]->GetName().GetFullName()));
    EXPECT_EQ(skins, before->skins);
}

// Where a look puts its parts at one size, and the style of its text's font.
struct LookPlaces
{
    std::vector<LONG> places; // the client rectangle's, then each part's: x, y, width, height
    bool text = false;
    LONG textStyle = -2;

    bool operator==(const LookPlaces& other) const
    {
        return places == other.places && text == other.text && textStyle == other.textStyle;
    }
};

LookPlaces PlacesOf(const LLook& look)
{
    LookPlaces shown;
    const auto add = [&shown](const RectL& rect) {
        for (const LONG value : {rect.x, rect.y, rect.width, rect.height})
            shown.places.push_back(value);
    };
    add(look.GetClientRect());
    for (const RectL& part : look.GetPartRects())
        add(part);
    shown.text = bool(look.GetLabelText());
    const ConstRCPtr<LLookDescriptor>& entry = look.GetDescriptor();
    const ConstRCPtr<LLookTextDescriptor> text =
        entry && entry->textPlacement ? entry->textPlacement
        : entry && entry->GetBaseLook() ? entry->GetBaseLook()->GetTextPlacement()
                                        : nullptr;
    if (text && text->GetFont())
        shown.textStyle = text->GetFont()->style;
    return shown;
}

// The descriptor of that control name in the trees of the skins' top controls.
RCPtr<LControlDescriptor> FindByControlName(const RCPtr<LApplicationDescriptor>& descriptor,
                                            const WideString& name)
{
    for (ULONG s = 0; descriptor && s < descriptor->GetSkins().GetCount(); ++s)
    {
        const auto& tops = descriptor->GetSkins().GetData()[s]->GetChildren();
        for (ULONG i = 0; i < tops.GetCount(); ++i)
            if (LControlDescriptor* found = WalkDescriptorTree(*tops.GetData()[i], WalkOrder::ParentFirst,
                                                               [&name](LControlDescriptor& control) {
                                                                   return control.GetControlName() == name;
                                                               }))
                return RCPtr<LControlDescriptor>(found);
    }
    return nullptr;
}

// buttonMinimize's dialog opened by the Go To menu, its BUTTON_OFF_FOCUSED_HOVER look given a
// client area of its own on the Overrides page (Left 3, Right -2), then its text set BOLD on the
// Base Look page, and the skin files written: read back with the program's own reader, the entry
// draws as the running button drew it, with its override and its text's style.
TEST_P(SkinEditsOnTheDisplay, AnEntrysOverrideAndItsTextsStyleAreWrittenAsTheyShow)
{
    const bool managed = Managed();
    const char16_t* minimize = u"buttonMinimize";
    const std::u16string looks = u"tabControl/pageHolder/looklist/";
    const Locate page = [=] { return In(minimize, looks.substr(0, looks.size() - 1)); };
    const Locate lookBox = [=] { return In(minimize, looks + u"panelAddRemoveSelectLook/comboBoxSelectedLook"); };
    const auto lookTab = [=](const char16_t* name) -> Locate {
        return [=] { return In(minimize, looks + u"tabControl/buttonHolder/" + name); };
    };
    const std::u16string overrides = looks + u"tabControl/pageHolder/overrideLook/panelClientAreaDefinition/";
    const Locate clientOverride = [=] {
        return In(minimize, overrides + u"panelHeader/buttonOverrideClientAreaDefinition");
    };
    const auto offset = [=](const char16_t* name) -> Locate {
        return [=] { return In(minimize, overrides + u"panelClientPosition/panelEditPosition/" + name); };
    };
    const std::u16string font =
        looks + u"tabControl/pageHolder/originalLook/panelTextDescriptor/panelEditTextDescriptor/font/";
    const Locate styleSwitch = [=] { return In(minimize, font + u"buttonOverrideFontStyle"); };
    const Locate styleBox = [=]() -> ControlRCPtr {
        const ControlRCPtr box = In(minimize, font + u"comboBoxStyle");
        return box && box->IsEnabled(true) ? box : nullptr;
    };
    LONG hover = -1;
    // The chosen entry of the dialog's copy of the look list.
    const auto entry = [&hover, minimize]() -> RCPtr<LLookDescriptor> {
        const ControlEditDlgRCPtr dialog = DialogOf(minimize);
        const RCPtr<LControlDescriptor> edited = dialog ? dialog->GetEditedCopy() : nullptr;
        const RCPtr<LSkinDescriptor> skin = edited ? edited->GetSkinDescriptor() : nullptr;
        const RCPtr<LookList> list = skin ? skin->GetLookList() : nullptr;
        return list && hover >= 0 && static_cast<ULONG>(hover) < list->GetCount() ? list->GetData()[hover] : nullptr;
    };
    const auto holdsInset = [entry] {
        const RCPtr<LLookDescriptor> look = entry();
        return look && look->clientPart && look->clientPart->GetPlacement().left == 3 &&
               look->clientPart->GetPlacement().right == -2;
    };
    LONG shownLeft = 0, shownRight = 0;
    std::string shownStyle;
    LookPlaces drawn, drawnFromFile;
    bool readBack = false, sameEntry = false;
    std::string writtenEntry;
    const fs::path written = ChooseSkinSource();

    std::vector<Step> steps = OpenMainControlsDialog();
    Append(steps, GoToChild(u"mainControl", minimize, managed));
    steps.push_back(Click([=] { return In(minimize, u"tabControl/buttonHolder/looklist"); }, "Look List tab",
                          nullptr, managed));
    // The Overrides page of BUTTON_OFF_FOCUSED_HOVER: the client area overridden, Left 3, Right -2.
    steps.push_back(Click(lookBox, "look box", DropButton, managed));
    steps.push_back(ClickRow([lookBox] { return DropDownOf(lookBox); },
                             [&hover](LListBox& list) {
                                 hover = list.FindNextItemByText(u"BUTTON_OFF_FOCUSED_HOVER", -1, true);
                                 return hover;
                             },
                             "BUTTON_OFF_FOCUSED_HOVER in the look box", managed));
    steps.push_back(Until(
        [&hover, lookBox] {
            auto* box = dynamic_cast<LComboBox*>(lookBox().Get());
            return box != nullptr && hover >= 0 && box->GetSelectedIndex() == hover;
        },
        "BUTTON_OFF_FOCUSED_HOVER chosen"));
    steps.push_back(Click(lookTab(u"overrideLook"), "Overrides tab", nullptr, managed));
    steps.push_back(Click(clientOverride, "client area's Override switch", nullptr, managed));
    // The switch alone changes nothing in the look until an offset is edited.
    steps.push_back(Until(
        [offset] {
            const ControlRCPtr left = offset(u"numericUpDownClientOffsetLeft")();
            return left && left->IsShown(true) && Settled(*left);
        },
        "the client area's offsets shown"));
    Append(steps, TypeIntoField(offset(u"numericUpDownClientOffsetLeft"), "3", "Left offset", managed));
    Append(steps, TypeIntoField(offset(u"numericUpDownClientOffsetRight"), "-2", "Right offset", managed));
    steps.push_back(Until(holdsInset, "the offsets in the look"));
    // The Base Look page of the same entry: its text's style BOLD.
    steps.push_back(Click(lookTab(u"originalLook"), "Base Look tab", nullptr, managed));
    steps.push_back(WheelUntilShown(page, styleSwitch, "the text's Style switch"));
    steps.push_back(Click(styleSwitch, "text's Style switch", nullptr, managed));
    steps.push_back(Click(styleBox, "text's style box", DropButton, managed));
    steps.push_back(ClickRow([styleBox] { return DropDownOf(styleBox); }, RowOf(u"BOLD"), "BOLD in the style box",
                             managed));
    steps.push_back(Until(
        [&, entry, holdsInset, offset, styleBox, minimize] {
            const RCPtr<LLookDescriptor> look = entry();
            const ConstRCPtr<LLookTextDescriptor> text =
                look && look->GetBaseLook() ? look->GetBaseLook()->GetTextPlacement() : nullptr;
            const ControlRCPtr running = Running(minimize);
            const RCPtr<LLook> shown = running ? running->GetLookAt(hover) : nullptr;
            auto* box = dynamic_cast<LComboBox*>(styleBox().Get());
            if (!holdsInset() || !text || !text->GetFont() || text->GetFont()->style != 1 || !shown ||
                shown->GetDescriptor().Get() == nullptr || !shown->GetDescriptor()->IsEqual(*look) || box == nullptr)
                return false;
            shownLeft = EditorFields::Whole(*offset(u"numericUpDownClientOffsetLeft")());
            shownRight = EditorFields::Whole(*offset(u"numericUpDownClientOffsetRight")());
            shownStyle = Utf8(box->GetText());
            drawn = PlacesOf(*shown);
            return true;
        },
        "the bold text and the offsets in the look the button draws"));
    Append(steps, ExportSkinFiles(
                      [minimize] {
                          const ControlEditDlgRCPtr dialog = DialogOf(minimize);
                          return RCPtr<LMainMenu>(
                              dialog ? dynamic_cast<LMainMenu*>(dialog->GetChild(u"mainMenu").Get()) : nullptr);
                      },
                      written, managed));
    // The written skin read as the program reads a skin, its images from the program's own.
    steps.push_back([&, entry, minimize](LApplication&) {
        std::string text;
        RCPtr<LApplicationDescriptor> read;
        ControlSkinMap skins;
        const WideString source(Source().u16string().c_str());
        readBack = ReadSkinDocumentBytes(WideString(written.u16string().c_str()), text) &&
                   SUCCEEDED(ReadApplicationDescriptorJson(read, skins, text, WideString(u"written"),
                                                           WideString(u"::"), source));
        const RCPtr<LControlDescriptor> button = FindByControlName(read, WideString(minimize));
        const RCPtr<LookList> list =
            button && button->GetSkinDescriptor() ? button->GetSkinDescriptor()->GetLookList() : nullptr;
        const RCPtr<LLookDescriptor> fromFile =
            list && static_cast<ULONG>(hover) < list->GetCount() ? list->GetData()[hover] : nullptr;
        const ControlRCPtr running = Running(minimize);
        const RCPtr<LLook> shown = running ? running->GetLookAt(hover) : nullptr;
        if (fromFile && shown && entry())
        {
            sameEntry = fromFile->IsEqual(*entry());
            const RCPtr<LLook> look = LLook::Create(fromFile, false);
            look->SetScale(shown->GetScale());
            look->SetSize(shown->GetSize().width, shown->GetSize().height);
            drawnFromFile = PlacesOf(*look);
        }
        const Json document = Json::parse(text, nullptr, false);
        if (document.is_object() && document.contains("controls"))
            for (const Json& control : document["controls"])
                if (control.value("class", "") == "Framework.Button" && control.value("skin", "") == "Caption" &&
                    control.contains("lookList") && static_cast<size_t>(hover) < control["lookList"].size())
                    writtenEntry = control["lookList"][static_cast<size_t>(hover)].dump();
        return true;
    });

    Run(std::move(steps));

    EXPECT_EQ(shownLeft, 3) << "what the Overrides page shows";
    EXPECT_EQ(shownRight, -2);
    EXPECT_EQ(shownStyle, "BOLD") << "what the Base Look page shows";
    EXPECT_EQ(drawn.textStyle, 1);
    ASSERT_TRUE(readBack) << "the written skin reads back";
    EXPECT_TRUE(sameEntry) << "the entry read back is the one the dialog holds; written: " << writtenEntry;
    EXPECT_TRUE(drawnFromFile == drawn) << "the entry read back draws as the running button drew it; written: "
                                        << writtenEntry;
}

// The rows and columns that the glyph on a button's face spans: the pixels inside its frame that
// differ from the face around them.
struct Glyph
{
    size_t rows = 0;
    size_t columns = 0;

    bool IsPlus() const { return rows >= 5 && columns >= 5; }
    bool IsMinus() const { return columns >= 5 && rows <= 2; }
};

Glyph GlyphOn(LControl& button)
{
    constexpr LONG Frame = 2;
    constexpr int Unlike = 48;
    const std::vector<std::uint32_t> pixels = ShownIn(button);
    const RECT rect = ClientRect(button);
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    if (width <= 2 * Frame || height <= 2 * Frame || pixels.size() != static_cast<size_t>(width * height))
        return Glyph();
    const std::uint32_t face = pixels[static_cast<size_t>(Frame * width + Frame)];
    const auto differs = [face](std::uint32_t pixel) {
        for (int shift = 0; shift < 24; shift += 8)
        {
            const int channel = static_cast<int>((pixel >> shift) & 0xFF);
            const int faceChannel = static_cast<int>((face >> shift) & 0xFF);
            if (channel - faceChannel > Unlike || faceChannel - channel > Unlike)
                return true;
        }
        return false;
    };
    std::set<LONG> rows;
    std::set<LONG> columns;
    for (LONG y = Frame; y < height - Frame; ++y)
        for (LONG x = Frame; x < width - Frame; ++x)
            if (differs(pixels[static_cast<size_t>(y * width + x)]))
            {
                rows.insert(y);
                columns.insert(x);
            }
    return Glyph{rows.size(), columns.size()};
}

// Whether the control takes room on the screen, where a person could click into it.
bool TakesRoom(const Locate& control)
{
    const ControlRCPtr found = control();
    if (!found || !found->IsShown(true))
        return false;
    const RECT rect = ClientRect(*found);
    return rect.bottom > rect.top && rect.right > rect.left;
}

// The client area of the look that the Look List page shows, in its description.
const LDockedPart* ShownClientArea()
{
    const RCPtr<LLookDescriptor> look = EditorDisplayFixture::ShownLook();
    return look && look->GetBaseLook() ? look->GetBaseLook()->GetClientArea().Get() : nullptr;
}

// The written skin read back with the program's own reader, the images its parts name put
// beside it as a skin source tree holds them.
HRESULT ReadBack(const fs::path& tree, RCPtr<LApplicationDescriptor>& read, ControlSkinMap& controlSkins)
{
    const Json written = ReadJson(tree / "AppSkins" / "Application.dsc");
    fs::create_directories(tree / "Images");
    if (written.is_object() && written.contains("parts"))
        for (const Json& part : written["parts"])
            if (part.contains("imageFile") && part["imageFile"].is_string())
            {
                const std::string name = part["imageFile"].get<std::string>();
                Array<UCHAR> bytes;
                if (FAILED(LoadDataFromResourceOrFile(WideString(u"::") + WideString(name.c_str()),
                                                      WideString(u"GDIPLUS"), bytes, MaxJsonSkinDocumentBytes)))
                    return E_FAIL;
                std::ofstream image(tree / "Images" / name, std::ios::binary);
                image.write(reinterpret_cast<const char*>(bytes.GetData()),
                            static_cast<std::streamsize>(bytes.GetCount()));
            }
    const WideString root(tree.u16string().c_str());
    return LoadApplicationDescriptorJson(read, controlSkins, root, u"Application.dsc", root);
}

// The main control's look on the Look List page, edited as a person does: a 2 typed after the 0
// that the Right offset shows, where the click in the field leaves the caret, and a 7 after the
// Left offset's (which has the focus as the page opens, so it comes second); then the client
// part's and the non-client list's sections opened, and the skin files written. Each field shows
// what the look then holds and the written skin, read back, gives; each expand button shows a plus
// while its section is closed and a minus while it is open; and no Alpha shows where nothing reads
// it: for the client part, an image without a colorizer, nor for a non-client list the look has
// not got. Then, on the Overrides page, the client area's override switched on, Top 4 typed, and
// the non-client list's override switched on: each starts from the look as edited, and the entry
// holds, and the written skin gives back, the overrides the page shows.
TEST_P(SkinEditsOnTheDisplay, FieldsShowWhatTheLookHoldsAndExpandButtonsWhetherTheyAreOpen)
{
    const bool managed = Managed();
    const Locate page = [] { return LookListPage(); };
    const std::u16string offsets = u"panelClientAreaDefinition/panelClientPosition/panelEditPosition/";
    const Locate left = [offsets] { return BaseLook(offsets + u"numericUpDownClientOffsetLeft"); };
    const Locate right = [offsets] { return BaseLook(offsets + u"numericUpDownClientOffsetRight"); };
    const std::u16string part = u"panelClientAreaDefinition/panelPart/";
    const std::u16string list = u"panelNonClientList/";
    const std::u16string alpha = u"panelPartEditor/colorizorPanel/panelEditColorizer/panelAlphaMod";
    const Locate partExpand = [part] { return BaseLook(part + u"panelNameCollapseButton/buttonExpandCollapse"); };
    const Locate partSize = [part] { return BaseLook(part + u"panelPartEditor/panelPartSize"); };
    const Locate partAlpha = [part, alpha] { return BaseLook(part + alpha); };
    const Locate listAlpha = [list, alpha] { return BaseLook(list + u"panelEditNonClientList/panelPart/" + alpha); };
    const Locate nameBox = [list] { return BaseLook(list + u"panelNameCollapseButton/comboTextBoxName"); };
    const Locate listExpand = [list] { return BaseLook(list + u"panelNameCollapseButton/buttonExpandCollapse"); };
    const Locate docking = [list] { return BaseLook(list + u"panelEditNonClientList/panelDocking"); };
    const std::u16string lookTabs = u"tabControl/pageHolder/looklist/tabControl/";
    const auto overrides = [lookTabs](const std::u16string& path) -> Locate {
        return [lookTabs, path] { return Dialog(lookTabs + u"pageHolder/overrideLook/" + path); };
    };
    const Locate overridesTab = [lookTabs] { return Dialog(lookTabs + u"buttonHolder/overrideLook"); };
    const Locate clientOverride = overrides(u"panelClientAreaDefinition/panelHeader/buttonOverrideClientAreaDefinition");
    const Locate listOverride = overrides(list + u"panelHeader/buttonOverrideNonClientList");
    const auto overrideOffset = [offsets, overrides](const char16_t* edge) {
        return overrides(offsets + u"numericUpDownClientOffset" + edge);
    };
    std::string leftShown, rightShown;
    LONG leftHeld = -1, rightHeld = -1;
    std::string overrideLeftShown, overrideRightShown, overrideListShown;
    DockedPartPlacement overrideHeld;
    std::string overrideListHeld;
    Glyph partClosed, partOpen, listClosed, listOpen;
    bool listAlphaShows = true, partAlphaShows = true;
    const fs::path written = Source() / "AppSkins" / "Application.dsc";
    fs::create_directories(Source());
    win32::ClearFileDialogs();
    win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Choose, Source().u16string(), {u"Application.dsc"}});

    std::vector<Step> steps = OpenTheLookListPage();
    steps.push_back(Until(
        [&, left, listAlpha] {
            const ControlRCPtr field = left();
            if (!field || !WindowSettled(*field) || !ShownClientArea())
                return false;
            listAlphaShows = TakesRoom(listAlpha);
            return true;
        },
        "the Look List page settled"));
    // A digit typed after what the field shows; then, once the field is left, what it shows and
    // what the look holds.
    const auto typeAfterShown = [&steps, managed](const Locate& field, const std::string& digit,
                                                  const std::string& what, std::string& shown, LONG& held,
                                                  LONG DockedPartPlacement::*offset) {
        Append(steps, TypeIntoField(field, digit, what, managed, false));
        steps.push_back(Until(
            [&shown, &held, field, offset] {
                auto* numbers = dynamic_cast<LNumericUpDown*>(field().Get());
                if (numbers == nullptr || !numbers->GetTextBox() || numbers->GetTextBox()->HasFocus() ||
                    !ShownClientArea())
                    return false;
                shown = Utf8(numbers->GetTextBox()->GetText());
                held = ShownClientArea()->GetPlacement().*offset;
                return true;
            },
            "the " + what + " left with Tab"));
    };
    typeAfterShown(right, "2", "Right offset", rightShown, rightHeld, &DockedPartPlacement::right);
    typeAfterShown(left, "7", "Left offset", leftShown, leftHeld, &DockedPartPlacement::left);
    steps.push_back(WheelUntilShown(page, partExpand, "the client part's expand button"));
    steps.push_back(Until(
        [&, partExpand] {
            const ControlRCPtr button = partExpand();
            if (!button || !WindowSettled(*button))
                return false;
            partClosed = GlyphOn(*button);
            return true;
        },
        "the client part's expand button closed"));
    steps.push_back(Click(partExpand, "client part's expand button", nullptr, managed));
    steps.push_back(Until(
        [&, partExpand, partSize, partAlpha] {
            const ControlRCPtr button = partExpand();
            const ControlRCPtr size = partSize();
            if (!button || !size || size->GetRect().height <= 0 || !WindowSettled(*button))
                return false;
            partOpen = GlyphOn(*button);
            partAlphaShows = TakesRoom(partAlpha);
            return true;
        },
        "the client part's editors open"));
    steps.push_back(WheelUntilShown(page, nameBox, "the non-client list's name box"));
    steps.push_back(Click(nameBox, "non-client list name box", DropButton, managed));
    steps.push_back(ClickRow([nameBox] { return DropDownOf(nameBox); },
                             [](LListBox& names) { return names.FindNextItemByText(u"popupMenuFrame", -1, true); },
                             "popupMenuFrame in the name box", managed));
    steps.push_back(Until(
        [&, listExpand] {
            const ControlRCPtr button = listExpand();
            if (!button || !button->IsShown(true) || !WindowSettled(*button))
                return false;
            listClosed = GlyphOn(*button);
            return true;
        },
        "the non-client list's expand button"));
    steps.push_back(Click(listExpand, "non-client list's expand button", nullptr, managed));
    steps.push_back(Until(
        [&, listExpand, docking] {
            const ControlRCPtr button = listExpand();
            const ControlRCPtr editors = docking();
            if (!button || !editors || editors->GetRect().height <= 0 || !WindowSettled(*button))
                return false;
            listOpen = GlyphOn(*button);
            return true;
        },
        "the docked parts' editors open"));
    // The Overrides page: the client area's override switched on, then Top typed there.
    steps.push_back(WheelUntilShown(page, overridesTab, "the Overrides tab"));
    steps.push_back(Click(overridesTab, "Overrides tab", nullptr, managed));
    steps.push_back(Until([clientOverride] { return clientOverride() && clientOverride()->IsShown(true); },
                          "the Overrides page"));
    steps.push_back(WheelUntilShown(page, clientOverride, "the client area's Override switch"));
    steps.push_back(Click(clientOverride, "client area's Override switch", nullptr, managed));
    const auto text = [](const Locate& field) {
        auto* numbers = dynamic_cast<LNumericUpDown*>(field().Get());
        return numbers != nullptr && numbers->GetTextBox() ? Utf8(numbers->GetTextBox()->GetText()) : std::string();
    };
    steps.push_back(Until(
        [&, overrideOffset, text] {
            const ControlRCPtr top = overrideOffset(u"Top")();
            if (!top || !top->IsShown(true) || !WindowSettled(*top))
                return false;
            overrideLeftShown = text(overrideOffset(u"Left"));
            overrideRightShown = text(overrideOffset(u"Right"));
            return true;
        },
        "the overridden client area's offsets shown"));
    steps.push_back(WheelUntilShown(page, overrideOffset(u"Top"), "the overridden Top offset"));
    Append(steps, TypeIntoField(overrideOffset(u"Top"), "4", "overridden Top offset", managed));
    steps.push_back(Until(
        [&overrideHeld] {
            const RCPtr<LLookDescriptor> look = ShownLook();
            if (!look || !look->clientPart || look->clientPart->GetPlacement().top != 4)
                return false;
            overrideHeld = look->clientPart->GetPlacement();
            return true;
        },
        "the overridden Top offset in the entry"));
    // Then the non-client list's override switched on.
    steps.push_back(WheelUntilShown(page, listOverride, "the non-client list's Override switch"));
    steps.push_back(Click(listOverride, "non-client list's Override switch", nullptr, managed));
    steps.push_back(Until(
        [&, overrides, list] {
            const RCPtr<LLookDescriptor> look = ShownLook();
            auto* box = dynamic_cast<LComboBox*>(overrides(list + u"panelNameCollapseButton/comboTextBoxName")().Get());
            if (!look || !look->nonClientList || box == nullptr || !box->IsShown(true))
                return false;
            overrideListHeld = Utf8(look->nonClientList->GetName());
            overrideListShown = Utf8(box->GetText());
            return true;
        },
        "the overridden non-client list in the entry"));
    Append(steps, ExportSkinFiles([] { return RCPtr<LMainMenu>(dynamic_cast<LMainMenu*>(Dialog(u"mainMenu").Get())); },
                                  written, managed));

    Run(std::move(steps));

    EXPECT_EQ(leftShown, "7") << "the 7 typed after the 0 shown";
    EXPECT_EQ(leftHeld, 7);
    EXPECT_EQ(rightShown, "2") << "the 2 typed after the 0 shown";
    EXPECT_EQ(rightHeld, 2);
    RCPtr<LApplicationDescriptor> read;
    ControlSkinMap controlSkins;
    ASSERT_EQ(ReadBack(Source(), read, controlSkins), S_OK);
    const LLookDescriptor* entry = nullptr;
    const LDockedPart* clientArea = nullptr;
    for (const auto& [key, skin] : controlSkins)
        if (key.className == WideString(u"ControlPanel.MainControl") && key.skinName == WideString(u"Default") &&
            skin && skin->GetLookList() && skin->GetLookList()->GetCount() > 0 &&
            skin->GetLookList()->GetData()[0] && skin->GetLookList()->GetData()[0]->GetBaseLook())
        {
            entry = skin->GetLookList()->GetData()[0].Get();
            clientArea = entry->GetBaseLook()->GetClientArea().Get();
        }
    ASSERT_NE(clientArea, nullptr) << "the main control's look is written with its client area";
    EXPECT_EQ(clientArea->GetPlacement().left, 7);
    EXPECT_EQ(clientArea->GetPlacement().right, 2);
    // The overrides started from the look as edited, as the Overrides page showed them.
    EXPECT_EQ(overrideLeftShown, "7");
    EXPECT_EQ(overrideRightShown, "2");
    EXPECT_EQ(overrideHeld.left, 7);
    EXPECT_EQ(overrideHeld.right, 2);
    EXPECT_EQ(overrideHeld.top, 4);
    EXPECT_EQ(overrideListShown, "popupMenuFrame");
    EXPECT_EQ(overrideListHeld, "popupMenuFrame");
    ASSERT_TRUE(entry->clientPart) << "the client area's override is written";
    EXPECT_EQ(entry->clientPart->GetPlacement().left, 7);
    EXPECT_EQ(entry->clientPart->GetPlacement().right, 2);
    EXPECT_EQ(entry->clientPart->GetPlacement().top, 4);
    ASSERT_TRUE(entry->nonClientList) << "the non-client list's override is written";
    EXPECT_EQ(Utf8(entry->nonClientList->GetName()), "popupMenuFrame");
    EXPECT_TRUE(partClosed.IsPlus()) << partClosed.rows << " x " << partClosed.columns;
    EXPECT_TRUE(partOpen.IsMinus()) << partOpen.rows << " x " << partOpen.columns;
    EXPECT_TRUE(listClosed.IsPlus()) << listClosed.rows << " x " << listClosed.columns;
    EXPECT_TRUE(listOpen.IsMinus()) << listOpen.rows << " x " << listOpen.columns;
    EXPECT_FALSE(partAlphaShows) << "an Alpha for the client part's image, which has no colorizer";
    EXPECT_FALSE(listAlphaShows) << "an Alpha for a docked part of no non-client list";
}

// The main control's look as the written skin, read back with the program's own reader, gives it.
const LLookDescriptor* ReadBackMainLook(const ControlSkinMap& controlSkins)
{
    for (const auto& [key, skin] : controlSkins)
        if (key.className == WideString(u"ControlPanel.MainControl") && key.skinName == WideString(u"Default") &&
            skin && skin->GetLookList() && skin->GetLookList()->GetCount() > 0 &&
            skin->GetLookList()->GetData()[0] && skin->GetLookList()->GetData()[0]->GetBaseLook())
            return skin->GetLookList()->GetData()[0].Get();
    return nullptr;
}

Json RecordsOf(const LNonClientList* list)
{
    Json records = Json::array();
    for (ULONG i = 0; list != nullptr && i < list->GetDockedParts().GetCount(); ++i)
        records.push_back(DockedPartRecord(*list->GetDockedParts().GetData()[i]));
    return records;
}

// A control of the non-client list panel of a look page ("originalLook" or "overrideLook").
Locate InListPanel(const char16_t* look, const std::u16string& path)
{
    return [look, path] {
        return EditorDisplayFixture::Dialog(u"tabControl/pageHolder/looklist/tabControl/pageHolder/" +
                                            std::u16string(look) + u"/panelNonClientList/" + path);
    };
}

// A field of the docked part shown there, by the end of its name ("Top", "Width"); and the key of
// the written record that it fills.
Locate DockingField(const char16_t* look, const char16_t* name)
{
    return InListPanel(look, u"panelEditNonClientList/panelDocking/numericUpDownDocking" + std::u16string(name));
}

std::string RecordKeyOf(const char16_t* name)
{
    namespace Keys = SkinJsonKeys;
    const std::u16string field(name);
    for (const auto& [shown, key] : {std::pair{u"Top", Keys::OffsetTop}, std::pair{u"Left", Keys::OffsetLeft},
                                     std::pair{u"Bottom", Keys::OffsetBottom}, std::pair{u"Right", Keys::OffsetRight},
                                     std::pair{u"Width", Keys::Width}, std::pair{u"Height", Keys::Height}})
        if (field == shown)
            return key;
    return std::string();
}

// What a look page's docked parts should hold, in the order its box numbers them, and what the
// page was seen to show otherwise.
struct DockedPartsSeen
{
    const char16_t* look;
    std::function<ConstRCPtr<LNonClientList>()> held; // the list the look takes from the page
    Json expected = Json::array();
    std::vector<std::string> wrong;
};

// Whether the page's box shows the docked part of that number, each field showing what it holds.
void CheckShown(DockedPartsSeen& seen, LONG chosen, const std::string& when)
{
    const std::string number = "Docked Part " + std::to_string(chosen + 1);
    const Locate shown = InListPanel(seen.look, u"panelDockedPartSelection/comboBoxShowDockedPart");
    auto* box = dynamic_cast<LComboBox*>(shown().Get());
    if (box == nullptr || box->GetSelectedIndex() != chosen || Utf8(box->GetText()) != number)
    {
        seen.wrong.push_back(when + ": the box shows " + (box != nullptr ? Utf8(box->GetText()) : "nothing") +
                             ", not " + number);
        return;
    }
    const Json& record = seen.expected[static_cast<size_t>(chosen)];
    for (const char16_t* name : {u"Top", u"Left", u"Bottom", u"Right", u"Width", u"Height"})
    {
        const std::string key = RecordKeyOf(name);
        auto* field = dynamic_cast<LNumericUpDown*>(DockingField(seen.look, name)().Get());
        if (!record.contains(key) || field == nullptr)
            continue;
        if (!field->IsShown(true) || EditorFields::Whole(*field) != record[key].get<LONG>())
            seen.wrong.push_back(when + ": " + number + "'s " + Utf8(WideString(name)) + " shows " +
                                 std::to_string(EditorFields::Whole(*field)) + ", not " + record[key].dump());
    }
}

// The step that chooses the docked part of that number in the page's box, as a person does.
std::vector<Step> ChooseDockedPart(const std::shared_ptr<DockedPartsSeen>& seen, LONG chosen, bool managed)
{
    const Locate box = InListPanel(seen->look, u"panelDockedPartSelection/comboBoxShowDockedPart");
    const std::string number = "Docked Part " + std::to_string(chosen + 1);
    return {WheelUntilShown([] { return EditorDisplayFixture::LookListPage(); }, box, "the docked-part box"),
            Click(box, "docked-part box", DropButton, managed),
            ClickRow([box] { return DropDownOf(box); }, [chosen](LListBox&) { return chosen; }, number, managed),
            Until(
                [box, chosen] {
                    auto* shown = dynamic_cast<LComboBox*>(box().Get());
                    return shown != nullptr && shown->GetSelectedIndex() == chosen;
                },
                number + " chosen")};
}

// The steps that type the value into a field of the chosen docked part and leave the field, then
// wait for the look to hold it and see what the page shows; none where the docked part has no such
// field.
Step EditDockedPart(const std::shared_ptr<DockedPartsSeen>& seen, LONG chosen, const char16_t* name, LONG value,
                    Step leave, bool managed)
{
    const std::string key = RecordKeyOf(name);
    const Locate field = DockingField(seen->look, name);
    const std::string what = "Docked Part " + std::to_string(chosen + 1) + "'s " + Utf8(WideString(name));
    std::vector<Step> typed{WheelUntilShown([] { return EditorDisplayFixture::LookListPage(); }, field, what)};
    Append(typed, TypeIntoField(field, std::to_string(value), what, managed, true, std::move(leave)));
    typed.push_back(Until(
        [seen, chosen, key, value] {
            seen->expected[static_cast<size_t>(chosen)][key] = value;
            return Sorted(RecordsOf(seen->held().Get())) == Sorted(seen->expected);
        },
        what + " " + std::to_string(value) + " in the look"));
    typed.push_back([seen, chosen, what](LApplication&) {
        CheckShown(*seen, chosen, "after " + what);
        return true;
    });
    return InTurn(std::move(typed),
                  [seen, chosen, key] { return seen->expected[static_cast<size_t>(chosen)].contains(key); });
}

// popupMenuFrame chosen for the main control's look and opened, and its docked part's own part
// section opened, each by its expand button; a docked part added, a copy of the last. Then the last
// docked part and each one between the first and the last chosen in turn, on a bare server the
// first half at the dialog's own size and the rest with the dialog enlarged; in each, every offset
// and size the docked part has typed anew and left by Tab, by Enter or by a click beside the field.
// Then, on the Overrides page, the list's override switched on and opened, and its last docked part
// given another offset. After each edit the box still shows the docked part chosen, under its
// number, every field showing what was typed, also once the page has scrolled; and the skin files
// written hold each edit on its docked part alone. A list keeps its docked parts sorted, so an edit
// of a copy moves it in the list: the box must neither follow it there nor show another part.
TEST_P(SkinEditsOnTheDisplay, EachEditOfADockedPartStaysOnThePartTheBoxShows)
{
    const bool managed = Managed();
    const Locate page = [] { return LookListPage(); };
    const auto base = std::make_shared<DockedPartsSeen>(DockedPartsSeen{u"originalLook", ShownList});
    const auto overrides = std::make_shared<DockedPartsSeen>(DockedPartsSeen{u"overrideLook", [] {
        const RCPtr<LLookDescriptor> look = ShownLook();
        return look ? look->nonClientList : nullptr;
    }});
    const Locate nameBox = InListPanel(base->look, u"panelNameCollapseButton/comboTextBoxName");
    const Locate add = InListPanel(base->look, u"panelDockedPartSelection/buttonAddDockedPart");
    int ownWidth = 0, ownHeight = 0;
    const fs::path written = ChooseSkinSource();

    std::vector<Step> steps = OpenTheLookListPage();
    steps.push_back(WheelUntilShown(page, nameBox, "the non-client list's name box"));
    steps.push_back(Click(nameBox, "non-client list name box", DropButton, managed));
    steps.push_back(ClickRow([nameBox] { return DropDownOf(nameBox); },
                             [](LListBox& names) { return names.FindNextItemByText(u"popupMenuFrame", -1, true); },
                             "popupMenuFrame in the name box", managed));
    steps.push_back(Click(InListPanel(base->look, u"panelNameCollapseButton/buttonExpandCollapse"),
                          "non-client list's expand button", nullptr, managed));
    const Locate partExpand =
        InListPanel(base->look, u"panelEditNonClientList/panelPart/panelNameCollapseButton/buttonExpandCollapse");
    steps.push_back(WheelUntilShown(page, partExpand, "the docked part's own part's expand button"));
    steps.push_back(Click(partExpand, "docked part's own part's expand button", nullptr, managed));
    steps.push_back(Until(
        [&, base, add] {
            const ControlRCPtr button = add();
            const ConstRCPtr<LNonClientList> shown = base->held();
            if (!button || !button->IsShown(true) || !WindowSettled(*button) || !shown ||
                shown->GetDockedParts().GetCount() < 3)
                return false;
            base->expected = RecordsOf(shown.Get());
            xtest::ReadSize(Session::person, XWindowOf(*button), ownWidth, ownHeight);
            return true;
        },
        "the docked parts of popupMenuFrame, their editors open"));
    steps.push_back(WheelUntilShown(page, add, "the add button of the docked parts"));
    steps.push_back(Click(add, "add button of the docked parts", nullptr, managed));
    steps.push_back(Until(
        [base] {
            const ConstRCPtr<LNonClientList> shown = base->held();
            if (!shown || shown->GetDockedParts().GetCount() != base->expected.size() + 1)
                return false;
            base->expected.push_back(base->expected.back());
            return true;
        },
        "a docked part added"));
    // The ways a person leaves a field, taken in turn.
    const auto leave = [managed](int edit, const char16_t* look, const char16_t* name) -> Step {
        if (edit % 3 == 0)
            return Strike("Tab");
        if (edit % 3 == 1)
            return Strike("Return");
        return Click(DockingField(look, name), "the panel beside the field",
                     [](const LControl& field) {
                         const RECT rect = ClientRect(field);
                         return POINT{rect.right + 10, (rect.top + rect.bottom) / 2};
                     },
                     managed);
    };
    int edit = 0;
    LONG previous = -1;
    for (const LONG chosen : {8, 7, 6, 5, 4, 3, 2, 1})
    {
        // The dialog keeps its size under a window manager; on a bare server a person's tool can
        // make it larger.
        if (chosen == 4 && !managed)
        {
            steps.push_back([](LApplication&) {
                xtest::SizeAs(Session::person, XWindowOf(*TheDialog()), 1000, 740);
                return true;
            });
            steps.push_back(Until(
                [] {
                    int width = 0, height = 0;
                    const ControlEditDlgRCPtr dialog = TheDialog();
                    if (dialog)
                        xtest::ReadSize(Session::person, XWindowOf(*dialog), width, height);
                    return width == 1000 && height == 740 && WindowSettled(*dialog);
                },
                "the dialog enlarged"));
        }
        std::vector<Step> choose = ChooseDockedPart(base, chosen, managed);
        if (previous >= 0)
            choose.insert(choose.begin() + 1, [base, previous](LApplication&) {
                CheckShown(*base, previous, "after the page scrolled");
                return true;
            });
        Append(steps, std::move(choose));
        for (const char16_t* name : {u"Top", u"Left", u"Bottom", u"Right", u"Width", u"Height"})
        {
            const bool size = name[0] == u'W' || name[0] == u'H';
            steps.push_back(EditDockedPart(base, chosen, name, size ? 20 + edit : -20 - edit,
                                           leave(edit, base->look, name), managed));
            ++edit;
        }
        previous = chosen;
    }
    // The Overrides page: the list's override switched on, starting from the list as edited.
    const Locate overridesTab = [] {
        return Dialog(u"tabControl/pageHolder/looklist/tabControl/buttonHolder/overrideLook");
    };
    const Locate listOverride = InListPanel(overrides->look, u"panelHeader/buttonOverrideNonClientList");
    steps.push_back(WheelUntilShown(page, overridesTab, "the Overrides tab"));
    steps.push_back(Click(overridesTab, "Overrides tab", nullptr, managed));
    steps.push_back(WheelUntilShown(page, listOverride, "the non-client list's Override switch"));
    steps.push_back(Click(listOverride, "non-client list's Override switch", nullptr, managed));
    const Locate overrideExpand = InListPanel(overrides->look, u"panelNameCollapseButton/buttonExpandCollapse");
    steps.push_back(WheelUntilShown(page, overrideExpand, "the overridden list's expand button"));
    steps.push_back(Click(overrideExpand, "overridden list's expand button", nullptr, managed));
    steps.push_back(Until(
        [overrides] {
            const ConstRCPtr<LNonClientList> held = overrides->held();
            if (!held || held->GetDockedParts().GetCount() != 9)
                return false;
            overrides->expected = RecordsOf(held.Get());
            return true;
        },
        "the overridden list in the entry"));
    Append(steps, ChooseDockedPart(overrides, 8, managed));
    steps.push_back(EditDockedPart(overrides, 8, u"Right", -99, Strike("Tab"), managed));
    Append(steps, ExportSkinFiles([] { return RCPtr<LMainMenu>(dynamic_cast<LMainMenu*>(Dialog(u"mainMenu").Get())); },
                                  written, managed));

    Run(std::move(steps));

    if (!managed)
    {
        EXPECT_TRUE(ownWidth <= 1000 && ownHeight < 740) << ownWidth << " x " << ownHeight << ": not enlarged";
    }
    for (const auto& seen : {base, overrides})
        for (const std::string& wrong : seen->wrong)
            ADD_FAILURE() << Utf8(WideString(seen->look)) << ", " << wrong;
    ASSERT_TRUE(fs::exists(written));
    RCPtr<LApplicationDescriptor> read;
    ControlSkinMap controlSkins;
    ASSERT_EQ(ReadBack(Source(), read, controlSkins), S_OK);
    const LLookDescriptor* look = ReadBackMainLook(controlSkins);
    ASSERT_NE(look, nullptr) << "the main control's look is written";
    EXPECT_EQ(Sorted(RecordsOf(look->GetBaseLook()->GetNonClientList().Get())), Sorted(base->expected));
    EXPECT_EQ(Sorted(RecordsOf(look->nonClientList.Get())), Sorted(overrides->expected));
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, SkinEditsOnTheDisplay, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderAWindowManager" : "OnABareServer";
                         });

// ---- the program ended by the system --------------------------------------------------------

// The same person's session, its program ended by the system at the end (SIGTERM, as at a logout).
class EndedOnTheDisplay : public SkinEditsOnTheDisplay
{
protected:
    // The boxes the program showed since the first `from` of those the test saw, oldest first.
    std::vector<window::RecordedMessageBox> Boxes(std::size_t from = 0)
    {
        for (window::RecordedMessageBox& box : window::TakeMessageBoxes())
            seen.push_back(std::move(box));
        return std::vector<window::RecordedMessageBox>(
            seen.begin() + static_cast<std::ptrdiff_t>(std::min(from, seen.size())), seen.end());
    }

    // The step that has the system end the program, no one answering for it any more, and the step
    // that waits until the program knows. The clock is held from then on, so that the end's grace
    // never runs out on this process, however slowly it closes.
    std::vector<Step> EndedBySignal()
    {
        return {[this](LApplication&)
                {
                    window::DropMessageBoxAnswers();
                    win32::ClearFileDialogs();
                    heldClock.emplace();
                    kill(getpid(), SIGTERM);
                    return true;
                },
                Until([] { return window::IsProgramEnding(); }, "the program being ended")};
    }
    void TearDown() override
    {
        heldClock.reset();
        SkinEditsOnTheDisplay::TearDown();
    }

    // The steps that wait for the editor on the screen and rename the application, unsaved.
    std::vector<Step> RenamedUnsaved(const std::string& name)
    {
        const bool managed = Managed();
        std::vector<Step> steps{Until(
            [managed]
            {
                const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
                return editor && OnTheScreen(XWindowOf(*editor), managed);
            },
            "the skin editor on the screen")};
        Append(steps, RenameApplication(name, managed));
        steps.push_back(Until(
            []
            {
                const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
                return editor && editor->HasUnsavedChanges();
            },
            "the rename unsaved"));
        return steps;
    }

    // Every file of the folder, by its path inside it.
    static std::map<std::string, std::string> FilesOf(const fs::path& folder)
    {
        std::map<std::string, std::string> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
            {
                std::ifstream file(entry.path(), std::ios::binary);
                files[fs::relative(entry.path(), folder).generic_string()] =
                    std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            }
        return files;
    }

    static std::vector<std::string> Captions(const std::vector<window::RecordedMessageBox>& boxes)
    {
        std::vector<std::string> captions;
        for (const window::RecordedMessageBox& box : boxes)
            captions.push_back(Utf8(WideString(box.caption.c_str())));
        return captions;
    }

    std::optional<win32::ManualClock> heldClock;

private:
    std::vector<window::RecordedMessageBox> seen;
};

// A folder saved once and damaged by hand; the program started on it tells why it did not read it,
// and the application is renamed but not saved. The system then ends the program: nothing answers
// "Replace Skin Files" with Yes on the person's behalf, the folder stays as it was byte for byte,
// and the program says the edits are lost. The same after the person answered Cancel to that
// question, saving from the editor. Each later start tells the same problem again.
TEST_P(EndedOnTheDisplay, AFolderThatWasNotReadIsLeftAsItWasWhenTheSystemEndsTheProgram)
{
    const bool managed = Managed();
    const fs::path written = ChooseSkinSource();
    window::TakeMessageBoxes();
    window::DropMessageBoxAnswers();
    window::ScriptMessageBoxAnswer(IDYES); // the save question as the editor closes
    std::vector<Step> steps = RenamedUnsaved("Saved");
    steps.push_back(Strike("Escape"));
    steps.push_back(Until([written] { return !GetOpenAppEditDialog() && fs::exists(written); },
                          "the editor closed and the skin written"));
    Run(std::move(steps));
    ASSERT_TRUE(fs::exists(written));
    win32::ClearFileDialogs();
    std::ofstream(written, std::ios::binary) << "{ not json";
    const std::map<std::string, std::string> damaged = FilesOf(Source());
    const std::string folder = Source().string();
    const auto told = [](const window::RecordedMessageBox& box)
    { return Utf8(WideString(box.text.c_str())); };
    std::size_t before = Boxes().size();

    // Ended with the rename unsaved.
    window::ScriptMessageBoxAnswer(IDOK); // the start's word on the folder
    steps = RenamedUnsaved("Never Written");
    Append(steps, EndedBySignal());
    Run(std::move(steps));
    heldClock.reset();
    std::vector<window::RecordedMessageBox> shown = Boxes(before);
    ASSERT_FALSE(shown.empty());
    const std::string problem = told(shown.front());
    EXPECT_NE(problem.find("The skin saved in " + folder + " could not be read"), std::string::npos)
        << problem;
    const std::string start = Utf8(WideString(shown.front().caption.c_str()));
    EXPECT_EQ(Captions(shown), (std::vector<std::string>{start, "Save Changes", "Replace Skin Files",
                                                         "Edit Application", "Edit Application"}));
    if (shown.size() == 5)
    {
        EXPECT_EQ(told(shown[3]), "The skin files were not written: " + folder +
                                      " holds skin files saved before, which were not to be replaced.");
        EXPECT_EQ(told(shown[4]),
                  "The program is being ended and the skin files could not be written: the edits are lost.");
    }
    EXPECT_EQ(FilesOf(Source()), damaged) << "the folder as it was";

    // Cancel answered to the replace question by the person, then ended.
    before = Boxes().size();
    window::ScriptMessageBoxAnswer(IDOK);
    steps = RenamedUnsaved("Declined");
    steps.push_back(
        [](LApplication&)
        {
            window::DropMessageBoxAnswers();
            window::ScriptMessageBoxAnswer(IDCANCEL); // the person's answer to the replace question
            window::ScriptMessageBoxAnswer(IDOK);     // and to what the editor says then
            return true;
        });
    const auto editorMenus = []
    { return RCPtr<LMainMenu>(dynamic_cast<LMainMenu*>(InEditor(u"mainMenu").Get())); };
    Append(steps, ChooseExportSkinFiles(editorMenus, managed));
    steps.push_back(
        Until([this, before] { return Boxes(before).size() == 3; }, "the save declined and said so"));
    Append(steps, EndedBySignal());
    Run(std::move(steps));
    heldClock.reset();
    shown = Boxes(before);
    EXPECT_EQ(Captions(shown),
              (std::vector<std::string>{start, "Replace Skin Files", "Edit Application", "Save Changes",
                                        "Replace Skin Files", "Edit Application", "Edit Application"}));
    if (shown.size() == 7)
    {
        EXPECT_EQ(told(shown[0]), problem) << "the same problem told again";
        EXPECT_EQ(told(shown[2]), "The skin files were not written: " + folder +
                                      " holds skin files saved before, which were not to be replaced."
                                      " The edits are kept.");
        EXPECT_EQ(told(shown[6]),
                  "The program is being ended and the skin files could not be written: the edits are lost.");
    }
    EXPECT_EQ(FilesOf(Source()), damaged) << "the folder as it was";

    // Started once more, the program tells the same problem.
    before = Boxes().size();
    window::ScriptMessageBoxAnswer(IDOK);
    Run({Until(
        [managed]
        {
            const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
            return editor && OnTheScreen(XWindowOf(*editor), managed);
        },
        "the skin editor on the screen once more")});
    shown = Boxes(before);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(told(shown[0]), problem);
    EXPECT_EQ(FilesOf(Source()), damaged) << "the folder as it was";
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, EndedOnTheDisplay, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "UnderAWindowManager" : "OnABareServer"; });
} // namespace skin_edits_on_display
} // namespace
} // namespace QV
