// The skin editor used as a person uses it on a display: the program's windows on an X server of
// the test's own, bare and under a window manager, and the pointer and the wheel made there by
// XTest, reaching the editor through the display as a person's hand does.
#include "Device/Panel/Panel/Application/EditorSessionTestSupport.h"

#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppChildrenPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace QV
{
namespace
{
// Its own names within the folder's one unit.
namespace editor_on_display
{
using namespace Testing;
using namespace Testing::editor_session;

class EditorOnTheDisplay : public EditorDisplayFixture
{
};

// A look's docked part and its text, both at the foot of the Look List page, edited by a person
// who brings them into view with the wheel and clicks on them.
TEST_P(EditorOnTheDisplay, TheFootOfTheLookListPageIsReachedByTheWheelAndEdited)
{
    const bool managed = Managed();
    LONG edgesBefore = -1;
    LONG edgesAfter = -1;
    LONG topBefore = -1;
    LONG topAfter = -1;
    std::vector<Step> steps = OpenTheLookListPage();
    const Locate page = [] { return LookListPage(); };
    const Locate nameBox = [] { return BaseLook(u"panelNonClientList/panelNameCollapseButton/comboTextBoxName"); };
    const Locate topEdge = [] {
        return BaseLook(u"panelNonClientList/panelEditNonClientList/panelDocking/buttonEnabledTop");
    };
    const Locate hasText = [] { return BaseLook(u"panelTextDescriptor/panelHeader/buttonIsEnabled"); };
    const Locate topOffsetUp = [] {
        return BaseLook(
            u"panelTextDescriptor/panelEditTextDescriptor/relativeAbsolutePanelTextTop/numericUpDownAbsSize/buttonUp");
    };
    // The client part's editors opened make the page longer than it shows.
    const Locate partEditors = [] {
        return BaseLook(u"panelClientAreaDefinition/panelPart/panelNameCollapseButton/buttonExpandCollapse");
    };
    steps.push_back(Click(partEditors, "client part's expand button", nullptr, managed));
    steps.push_back(Until(
        [page, hasText] {
            const ControlRCPtr view = page();
            const ControlRCPtr text = hasText();
            return view && text && ClientRect(*text).top > ClientRect(*view).bottom;
        },
        "the text section below the page's end"));
    // The non-client list: the first named list chosen in its name box, its docking shown, an edge
    // of its first docked part switched.
    steps.push_back(WheelUntilShown(page, nameBox, "the non-client list's name box"));
    steps.push_back(Click(nameBox, "non-client list name box", DropButton, managed));
    steps.push_back(Click(
        [nameBox]() -> ControlRCPtr {
            auto* combo = dynamic_cast<LComboBox*>(nameBox().Get());
            const ListBoxRCPtr list = combo && combo->IsDropDownShown() ? combo->GetListBox() : nullptr;
            if (!list || list->GetItemCount() < 2)
                return nullptr;
            const LONG shown = list->GetItemControlIndex(1);
            return shown >= 0 ? ControlRCPtr(list->GetItemControl(shown).Get()) : nullptr;
        },
        "first named non-client list", nullptr, managed));
    steps.push_back(Click([] { return BaseLook(u"panelNonClientList/panelNameCollapseButton/buttonExpandCollapse"); },
                          "non-client list's expand button", nullptr, managed));
    steps.push_back(Until(
        [topEdge, &edgesBefore] {
            const ControlRCPtr edge = topEdge();
            const RCPtr<LLookDescriptor> look = ShownLook();
            const ConstRCPtr<LNonClientList> list = look ? look->GetBaseLook()->GetNonClientList() : nullptr;
            if (!edge || !edge->IsShown(true) || !Settled(*edge) || !list || list->GetDockedParts().GetCount() == 0)
                return false;
            edgesBefore = list->GetDockedParts().GetData()[0]->GetPlacement().edgeFlags;
            return true;
        },
        "the docking of the chosen list's first docked part"));
    steps.push_back(WheelUntilShown(page, topEdge, "the top edge switch"));
    steps.push_back(Click(topEdge, "top edge switch", nullptr, managed));
    steps.push_back(Until(
        [&edgesBefore, &edgesAfter] {
            const RCPtr<LLookDescriptor> look = ShownLook();
            const ConstRCPtr<LNonClientList> list = look ? look->GetBaseLook()->GetNonClientList() : nullptr;
            if (!list || list->GetDockedParts().GetCount() == 0)
                return false;
            edgesAfter = list->GetDockedParts().GetData()[0]->GetPlacement().edgeFlags;
            return edgesAfter != edgesBefore;
        },
        "the docked part's edges changed"));
    // The text: switched on, then its top edge moved down a pixel by its absolute offset.
    steps.push_back(WheelUntilShown(page, hasText, "the Has Text switch"));
    steps.push_back(Click(hasText, "Has Text switch", nullptr, managed));
    steps.push_back(Until(
        [&topBefore] {
            const RCPtr<LLookDescriptor> look = ShownLook();
            const ConstRCPtr<LLookTextDescriptor> text = look ? look->GetBaseLook()->GetTextPlacement() : nullptr;
            if (!text || text.Get() == LLookTextDescriptor::GetNone().Get())
                return false;
            topBefore = text->GetPlacement().topAbsolute;
            return true;
        },
        "the look's text switched on"));
    steps.push_back(WheelUntilShown(page, topOffsetUp, "the text's top offset"));
    steps.push_back(Click(topOffsetUp, "top offset's up arrow", nullptr, managed));
    steps.push_back(Until(
        [&topBefore, &topAfter] {
            const RCPtr<LLookDescriptor> look = ShownLook();
            const ConstRCPtr<LLookTextDescriptor> text = look ? look->GetBaseLook()->GetTextPlacement() : nullptr;
            topAfter = text ? text->GetPlacement().topAbsolute : -1;
            return topAfter != topBefore;
        },
        "the text's top offset changed"));

    Run(std::move(steps));

    EXPECT_EQ(edgesAfter, edgesBefore ^ DockedPartPlacement::EdgeTop) << "the top edge switched";
    EXPECT_EQ(topAfter, topBefore + 1);
}

// The external-file switch only shows where the class skin is stored: a click on it changes
// nothing, and it goes on showing what the skin holds, as it did before.
TEST_P(EditorOnTheDisplay, TheExternalFileSwitchShowsTheSkinsStateThroughAClick)
{
    const bool managed = Managed();
    bool stored = true;
    bool shownBefore = true;
    bool shownAfter = true;
    bool changed = true;
    std::vector<std::uint32_t> before;
    std::vector<std::uint32_t> after;
    const Locate button = [] { return Dialog(u"tabControl/pageHolder/looklist/buttonIsExternalFile"); };
    std::vector<Step> steps = OpenTheLookListPage();
    steps.push_back(Until(
        [&] {
            const ControlRCPtr control = button();
            const ControlEditDlgRCPtr dialog = TheDialog();
            if (!control || !dialog || !Settled(*control) || !control->IsShown(true))
                return false;
            // A click leaves the focus on the switch, which draws it: compared with its focused
            // look, what the click changed shows.
            if (!control->HasFocus())
            {
                control->SetFocus(true);
                return false;
            }
            const RCPtr<LSkinDescriptor> skin = dialog->GetEditedCopy()->GetSkinDescriptor();
            stored = skin && skin->flag;
            shownBefore = control->GetValue() >= 0.5;
            before = ShownIn(*control);
            return true;
        },
        "the external-file switch"));
    steps.push_back(Click(button, "external-file switch", nullptr, managed));
    // Then the pointer leaves it: once the switch knows, the click has arrived before.
    steps.push_back([page = Locate([] { return LookListPage(); })](LApplication&) {
        if (const ControlRCPtr view = page())
        {
            const RECT shows = ClientRect(*view);
            PointAt(*view, POINT{shows.right - 60, shows.bottom - 40});
        }
        return true;
    });
    steps.push_back(Until(
        [&] {
            const ControlRCPtr control = button();
            const ControlEditDlgRCPtr dialog = TheDialog();
            if (!control || !dialog || control->IsHovered() || control->IsPressed())
                return false;
            shownAfter = control->GetValue() >= 0.5;
            const RCPtr<LSkinDescriptor> skin = dialog->GetEditedCopy()->GetSkinDescriptor();
            changed = dialog->HasUnsavedEdits() || !skin || skin->flag != stored;
            after = ShownIn(*control);
            return true;
        },
        "the pointer off the switch"));

    Run(std::move(steps));

    EXPECT_FALSE(changed) << "the click changes nothing";
    EXPECT_EQ(shownBefore, stored);
    EXPECT_EQ(shownAfter, stored) << "the switch shows what the skin holds";
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(after == before) << "and looks as it did";
}

// Where a drop-down list is, and what it shows: the texts its rows cut though its window had room
// for them, whether it lies in its window, and whether it is longer than it shows.
struct OpenList
{
    bool open = false;
    std::vector<std::string> cut;
    RECT list{};
    RECT box{};
    RECT window{};
    bool longer = false;
    bool barShown = false;
    bool scrolled = false;
    // After the thumb was dragged past the list's end and let go: the records the view has room
    // for there that no row inside the view shows.
    bool dragged = false;
    std::vector<LONG> unshownAtTheEnd;
};

void Measure(LComboBox& combo, OpenList& seen)
{
    const ListBoxRCPtr list = combo.GetListBox();
    seen.open = list && combo.IsDropDownShown();
    if (!seen.open)
        return;
    seen.list = ClientRect(*list);
    seen.box = ClientRect(combo);
    seen.window = ClientRect(*combo.GetRootControl());
    // A row shows its text whole when its text ends within the part of the list that shows; a
    // list no wider than its window cannot show a text wider than the window leaves it.
    const RectD area = list->GetClientArea();
    const double showsFrom = seen.list.left + area.x;
    const double showsTo = showsFrom + area.width;
    const double room = (seen.window.right - seen.window.left) - (list->GetRect().width - area.width);
    for (ULONG k = 0; k < list->GetPoolSize(); ++k)
    {
        const RCPtr<LListBoxItem> row = list->GetItemControl(static_cast<LONG>(k));
        if (!row || !row->IsShown(true) || !row->GetBoundRecord().value)
            continue;
        const LONG index = list->FindNextItemByText(row->GetText(), -1, true);
        const RCPtr<LLook> look = row->GetLookAt(row->GetActiveLookIndex());
        const double inset =
            look ? look->GetTextRect(static_cast<float>(row->GetRect().width), static_cast<float>(row->GetRect().height)).x
                 : 0;
        const double text =
            index >= 0 ? list->MeasureItemWidth(static_cast<ULONG>(index)) - list->GetTextMargin() : 0;
        const double textFrom = ClientRect(*row).left + inset;
        if ((row->IsTextClipped() || textFrom + text > showsTo + 1) && inset + text <= room)
            seen.cut.push_back(Utf8(row->GetText()));
    }
    seen.longer = static_cast<double>(list->GetItemCount() * list->GetRowHeight()) > list->GetClientArea().height;
    const ScrollbarRCPtr& bar = list->GetVerticalBar();
    seen.barShown = bar && bar->IsShown(true) && bar->GetRect().width > 0;
}

struct ListCase
{
    const char* name;
    // The steps that open the list; the session's last step measures it.
    std::function<std::vector<Step>(EditorOnTheDisplay&, RCPtr<LComboBox>& combo)> open;
};

// The steps that turn the wheel over the open list and wait for it to scroll.
std::vector<Step> WheelOverTheList(const RCPtr<LComboBox>& combo, OpenList& seen)
{
    return {
        [&combo](LApplication&) {
            const ListBoxRCPtr list = combo ? combo->GetListBox() : nullptr;
            if (list)
            {
                const RECT rect = ClientRect(*list);
                PointAt(*list, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
                xtest::TurnWheel(Session::person, 1);
            }
            return true;
        },
        Until(
            [&combo, &seen] {
                const ListBoxRCPtr list = combo ? combo->GetListBox() : nullptr;
                seen.scrolled = list && list->GetScrollOffset().y > 0;
                return seen.scrolled;
            },
            "the open list scrolled by the wheel"),
    };
}

// The records the view of the list has room for at its end that no shown row inside the view
// shows.
std::vector<LONG> UnshownAtTheEnd(LListBox& list)
{
    const RectD area = list.GetClientArea();
    const LONG rows = list.GetRowHeight() > 0 ? static_cast<LONG>(area.height) / list.GetRowHeight() : 0;
    const LONG count = static_cast<LONG>(list.GetItemCount());
    const RECT rect = ClientRect(list);
    const double top = rect.top + area.y;
    const double bottom = top + area.height;
    std::vector<LONG> unshown;
    for (LONG index = std::max<LONG>(0, count - rows); index < count; ++index)
    {
        bool shown = false;
        for (ULONG k = 0; k < list.GetPoolSize() && !shown; ++k)
        {
            const RCPtr<LListBoxItem> row = list.GetItemControl(static_cast<LONG>(k));
            if (!row || !row->IsShown(true) || list.GetItemIndexOfControl(row.Get()) != index)
                continue;
            const RECT at = ClientRect(*row);
            shown = at.top >= top - 1 && at.bottom <= bottom + 1;
        }
        if (!shown)
            unshown.push_back(index);
    }
    return unshown;
}

// The steps that press the open list's thumb, drag it with the pointer, a few pixels and then to
// far below the list, let go, and then look at what the list shows at its end. `held` tells
// whether the person's button is still down, for a session that gave up on the way.
std::vector<Step> DragTheThumbPastTheEnd(const RCPtr<LComboBox>& combo, OpenList& seen, bool& held)
{
    const auto bar = [&combo]() -> ScrollbarRCPtr {
        const ListBoxRCPtr list = combo ? combo->GetListBox() : nullptr;
        return list ? list->GetVerticalBar() : nullptr;
    };
    const auto thumb = [bar]() -> ControlRCPtr {
        const ScrollbarRCPtr b = bar();
        const ControlRCPtr channel = b ? b->GetChild(u"channel") : nullptr;
        return channel ? channel->GetChild(u"thumb") : nullptr;
    };
    auto grabbed = std::make_shared<POINT>();
    auto passes = std::make_shared<int>(0);
    return {
        [thumb, grabbed, &held](LApplication&) {
            if (const ControlRCPtr t = thumb())
            {
                const RECT at = ClientRect(*t);
                *grabbed = POINT{(at.left + at.right) / 2, (at.top + at.bottom) / 2};
                PointAt(*t, *grabbed);
                xtest::FirstButton(Session::person, true);
                held = true;
            }
            else
                Session::GiveUp("no thumb on the open list's bar");
            return true;
        },
        Until([thumb] { return thumb() && thumb()->IsArmed(MouseButton::Left); }, "the thumb pressed"),
        // A drag begins once the pointer has travelled a little with the button down.
        [thumb, grabbed](LApplication&) {
            if (const ControlRCPtr t = thumb())
                PointAt(*t, POINT{grabbed->x, grabbed->y + 12});
            return true;
        },
        Until([bar] { return bar() && bar()->IsDragging(); }, "the thumb dragged"),
        [&combo](LApplication&) {
            const ListBoxRCPtr list = combo ? combo->GetListBox() : nullptr;
            if (list)
            {
                const RECT rect = ClientRect(*list);
                PointAt(*list, POINT{rect.right - 4, rect.bottom + 400});
            }
            return true;
        },
        Until([bar] { return bar() && bar()->GetValue() >= 1; }, "the thumb dragged to the end of its track"),
        [&held](LApplication&) {
            xtest::FirstButton(Session::person, false);
            held = false;
            return true;
        },
        Until([bar] { return bar() && !bar()->IsDragging(); }, "the thumb let go"),
        [&combo, &seen, passes](LApplication&) {
            const ListBoxRCPtr list = combo ? combo->GetListBox() : nullptr;
            if (!list || !Settled(*list))
                return false;
            seen.dragged = true;
            seen.unshownAtTheEnd = UnshownAtTheEnd(*list);
            // The rows may take a pass or two to be laid out where they belong.
            return seen.unshownAtTheEnd.empty() || ++*passes >= kPatience / 10;
        },
    };
}

TEST_P(EditorOnTheDisplay, ADropDownListShowsItsItemsWholeInsideItsWindowAndScrolls)
{
    const ListCase cases[] = {
        {"Add Child Control's class list",
         [](EditorOnTheDisplay& test, RCPtr<LComboBox>& combo) {
             const bool managed = test.Managed();
             // The dialog runs its own loop, from which the next steps run.
             const auto classBox = [&combo] {
                 const ControlRCPtr top = [] {
                     LApplication* program = Session::program;
                     if (program == nullptr || program->GetRootWindowCount() == 0)
                         return ControlRCPtr();
                     auto* window = dynamic_cast<LRootWindow*>(
                         program->GetRootWindow(program->GetRootWindowCount() - 1).Get());
                     return window != nullptr ? window->GetRootControl() : ControlRCPtr();
                 }();
                 combo = top ? RCPtr<LComboBox>(dynamic_cast<LComboBox*>(
                                   top->GetChild(u"comboTextBoxControlClassName").Get()))
                             : nullptr;
                 return ControlRCPtr(combo.Get());
             };
             return std::vector<Step>{
                 Until(
                     [managed] {
                         const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
                         return editor && OnTheScreen(XWindowOf(*editor), managed);
                     },
                     "the skin editor on the screen"),
                 Click(
                     [] {
                         const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
                         return editor && editor->GetChildrenPanel()
                                    ? editor->GetChildrenPanel()->GetChild(u"buttonAddChild")
                                    : nullptr;
                     },
                     "Add button of the editor's controls", nullptr, managed),
                 Until([classBox, managed] {
                     const ControlRCPtr box = classBox();
                     return box && OnTheScreen(XWindowOf(*box), managed);
                 },
                       "Add Child Control on the screen"),
                 Click(classBox, "class box", DropButton, managed),
             };
         }},
        {"the font's Style list",
         [](EditorOnTheDisplay& test, RCPtr<LComboBox>& combo) {
             const bool managed = test.Managed();
             std::vector<Step> steps = test.OpenMainControlsDialog();
             steps.push_back(Click([] { return Dialog(u"tabControl/buttonHolder/layout"); }, "Layout tab", nullptr,
                                   managed));
             steps.push_back(Click([] { return Dialog(u"tabControl/pageHolder/layout/font/buttonOverrideFontStyle"); },
                                   "style switch", nullptr, managed));
             const auto styleBox = [&combo] {
                 combo = RCPtr<LComboBox>(
                     dynamic_cast<LComboBox*>(Dialog(u"tabControl/pageHolder/layout/font/comboBoxStyle").Get()));
                 return combo && combo->IsEnabled(true) ? ControlRCPtr(combo.Get()) : nullptr;
             };
             steps.push_back(Click(styleBox, "style box", DropButton, managed));
             return steps;
         }},
    };
    for (const ListCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<LComboBox> combo;
        OpenList seen;
        std::vector<Step> steps = c.open(*this, combo);
        steps.push_back(Until(
            [&combo, &seen] {
                if (!combo || !combo->IsDropDownShown() || !combo->GetListBox() || !Settled(*combo->GetListBox()))
                    return false;
                Measure(*combo, seen);
                return true;
            },
            "the list open"));
        std::vector<Step> wheel = WheelOverTheList(combo, seen);
        bool held = false;
        for (Step& step : DragTheThumbPastTheEnd(combo, seen, held))
            wheel.push_back(std::move(step));
        // Only a list longer than it shows has somewhere to scroll.
        steps.push_back([&seen, wheel, done = std::make_shared<size_t>(0)](LApplication& program) mutable {
            if (!seen.longer || *done == wheel.size())
                return true;
            if (wheel[*done](program))
                ++*done;
            return *done == wheel.size();
        });
        steps.push_back([&combo](LApplication&) {
            // Put away without a choice, as Escape would; the dialog of the first case too.
            if (combo)
                combo->ShowDropDown(false);
            auto* dialog = dynamic_cast<LDialog*>(combo ? combo->GetRootControl().Get() : nullptr);
            if (dialog != nullptr && dynamic_cast<LControlEditDlg*>(dialog) == nullptr)
                dialog->Close(LDialog::ResultCancel);
            combo = nullptr;
            return true;
        });

        Run(std::move(steps));
        if (held)
            xtest::FirstButton(Session::person, false);

        EXPECT_TRUE(seen.open);
        EXPECT_EQ(seen.cut, std::vector<std::string>()) << "rows that cut their text";
        EXPECT_GE(seen.list.right - seen.list.left, seen.box.right - seen.box.left) << "as wide as its box";
        EXPECT_GE(seen.list.left, seen.window.left);
        EXPECT_LE(seen.list.right, seen.window.right);
        EXPECT_LE(seen.list.bottom, seen.window.bottom) << "inside its window";
        EXPECT_EQ(seen.barShown, seen.longer) << "a bar where it is longer";
        if (seen.longer)
        {
            EXPECT_TRUE(seen.scrolled) << "and the wheel scrolls it";
            EXPECT_TRUE(seen.dragged);
            EXPECT_EQ(seen.unshownAtTheEnd, std::vector<LONG>()) << "records not shown after a drag to the end";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, EditorOnTheDisplay, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderAWindowManager" : "OnABareServer";
                         });
} // namespace editor_on_display
} // namespace
} // namespace QV
