// The Look List page of the skin editor's control edit dialog, a page that scrolls, used by a
// person on a display (bare and under a window manager): the focus moved by the keys and by the
// program stays in the part of the page that shows, and an open drop-down list stays with its box.
#include "Device/Panel/Panel/Application/EditorSessionTestSupport.h"

#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace QV
{
namespace
{
// Its own names within the folder's one unit.
namespace scrolling_page_focus
{
using namespace Testing;
using namespace Testing::editor_session;

class ScrollingPageOnTheDisplay : public EditorDisplayFixture
{
};

// The control that holds the dialog's focus.
ControlRCPtr FocusOf()
{
    const ControlEditDlgRCPtr dialog = EditorDisplayFixture::TheDialog();
    const RCPtr<IRootWindow> window = dialog ? dialog->GetRootWindowRef() : nullptr;
    const RCPtr<IControl> focus = window ? window->GetFocusControl() : nullptr;
    return ControlRCPtr(dynamic_cast<LControl*>(focus.Get()));
}

// The part of the page that shows, in its window's client coordinates.
RECT ShowingPart(LControl& page)
{
    const RECT rect = ClientRect(page);
    const RectD area = page.GetClientArea();
    const LONG left = rect.left + static_cast<LONG>(area.x);
    const LONG top = rect.top + static_cast<LONG>(area.y);
    return RECT{left, top, left + static_cast<LONG>(area.width), top + static_cast<LONG>(area.height)};
}

bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

bool IsOn(const LControl& page, const LControl& control)
{
    for (const LControl* c = &control; c != nullptr; c = c->GetParent().Get())
        if (c == &page)
            return true;
    return false;
}

// Where the focus went that the page did not show whole, one entry each time.
std::string Unseen(LControl& page, LControl& focused)
{
    if (!IsOn(page, focused))
        return Utf8(focused.GetName()) + " off the page";
    const RECT at = ClientRect(focused);
    const RECT shows = ShowingPart(page);
    if (Inside(at, shows))
        return std::string();
    return Utf8(focused.GetName()) + " at " + std::to_string(at.top) + ".." + std::to_string(at.bottom) +
           " of the page's " + std::to_string(shows.top) + ".." + std::to_string(shows.bottom);
}

// The steps that strike the key, wait until the focus has moved and the page settled, and note
// when the control it went to does not show whole.
std::vector<Step> MoveFocusAndLook(const std::string& keysym, xtest::KeyHeld held,
                                   std::vector<std::string>& unseen)
{
    auto before = std::make_shared<const LControl*>(nullptr);
    return {
        [before, keysym, held](LApplication&)
        {
            *before = FocusOf().Get();
            xtest::StrikeKey(Session::person, keysym.c_str(), held);
            return true;
        },
        Until(
            [before, &unseen]
            {
                const ControlRCPtr page = EditorDisplayFixture::LookListPage();
                const ControlRCPtr now = FocusOf();
                if (!page || !now || now.Get() == *before || !Settled(*page))
                    return false;
                if (const std::string where = Unseen(*page, *now); !where.empty())
                    unseen.push_back(where);
                return true;
            },
            "the focus moved by " + keysym),
    };
}

const std::u16string TextFields = u"panelTextDescriptor/panelEditTextDescriptor/";

// A text placement field's text box: Top, Left, Bottom or Right, relative or absolute.
Locate TextField(const std::u16string& edge, bool absolute)
{
    return [edge, absolute]
    {
        return EditorDisplayFixture::BaseLook(
            TextFields + u"relativeAbsolutePanelText" + edge +
            (absolute ? u"/numericUpDownAbsSize/textBox" : u"/numericUpDownRelativeSize/textBox"));
    };
}

// The step that turns the wheel over the page, a notch at a time, until the page shows its end;
// each notch must move the page.
Step WheelToTheEnd()
{
    struct State
    {
        bool turned = false;
        double offset = 0;
        int passes = 0;
        int waits = 0;
    };
    auto state = std::make_shared<State>();
    return [=](LApplication&)
    {
        const ControlRCPtr page = EditorDisplayFixture::LookListPage();
        if (!page)
        {
            Session::GiveUp("no page");
            return true;
        }
        // The page's end is known once its sections have stopped growing and it shows its bar.
        if (!WindowSettled(*page) || !HasVerticalBar(*page))
        {
            if (++state->waits == kPatience)
                Session::GiveUp("the page never settled with a bar");
            return false;
        }
        const double now = page->GetScrollOffset().y;
        if (now >= page->GetScrollLimits(nullptr).height)
            return true;
        if (state->turned && now == state->offset)
        {
            if (++state->passes == kPatience)
                Session::GiveUp("the wheel did not scroll the page to its end");
            return false;
        }
        state->passes = 0;
        state->offset = now;
        state->turned = true;
        const RECT shows = ShowingPart(*page);
        PointAt(*page, POINT{shows.right - 60, (shows.top + shows.bottom) / 2});
        xtest::TurnWheel(Session::person, 1);
        return false;
    };
}

// Has Text switched on, a text placement field clicked; Tab six times, then, with the page scrolled
// to its end and its topmost whole field clicked, Shift+Tab six times; then the program focuses a
// field at the top of the look. After each, the field with the focus shows whole.
TEST_P(ScrollingPageOnTheDisplay, TheFocusMovedByTheKeysOrTheProgramShowsWholeOnThePage)
{
    const bool managed = Managed();
    std::vector<std::string> unseen;
    int moves = 0;
    std::vector<Step> steps = OpenTheLookListPage();
    const Locate page = [] { return LookListPage(); };
    const Locate hasText = [] { return BaseLook(u"panelTextDescriptor/panelHeader/buttonIsEnabled"); };
    const Locate firstField = TextField(u"Top", false);
    steps.push_back(WheelUntilShown(page, hasText, "the Has Text switch"));
    steps.push_back(Click(hasText, "Has Text switch", nullptr, managed));
    steps.push_back(Until(
        [firstField]
        {
            const ControlRCPtr field = firstField();
            return field && field->IsShown(true) && Settled(*field);
        },
        "the text placement fields"));
    steps.push_back(WheelUntilShown(page, firstField, "the text's Top field"));
    steps.push_back(Click(firstField, "the text's Top field", nullptr, managed));
    steps.push_back(
        Until([firstField] { return firstField() && firstField()->HasFocus(); }, "the Top field focused"));
    const auto keys = [&](const char* keysym, xtest::KeyHeld held)
    {
        for (int i = 0; i < 6; ++i)
            for (Step& step : MoveFocusAndLook(keysym, held, unseen))
                steps.push_back(std::move(step));
        steps.push_back(
            [&moves](LApplication&)
            {
                moves += 6;
                return true;
            });
    };
    keys("Tab", xtest::KeyHeld::None);

    // Upwards from the first field that shows whole at the page's end.
    steps.push_back(WheelToTheEnd());
    auto start = std::make_shared<Locate>();
    steps.push_back(
        [start](LApplication&)
        {
            const ControlRCPtr view = LookListPage();
            for (const char16_t* edge : {u"Top", u"Left", u"Bottom", u"Right"})
                for (bool absolute : {false, true})
                {
                    const Locate field = TextField(edge, absolute);
                    const ControlRCPtr control = field();
                    if (view && control && Inside(ClientRect(*control), ShowingPart(*view)))
                    {
                        *start = field;
                        return true;
                    }
                }
            Session::GiveUp("no text placement field shows at the page's end");
            return true;
        });
    steps.push_back(Click([start] { return *start ? (*start)() : nullptr; }, "the topmost field that shows",
                          nullptr, managed));
    steps.push_back(
        Until([start] { return *start && (*start)() && (*start)()->HasFocus(); }, "that field focused"));
    keys("Tab", xtest::KeyHeld::Shift);

    // The program's own focus change, to a field at the top of the look.
    const Locate clientLeft = []
    {
        return BaseLook(u"panelClientAreaDefinition/panelClientPosition/panelEditPosition/"
                        u"numericUpDownClientOffsetLeft/textBox");
    };
    steps.push_back(WheelToTheEnd());
    steps.push_back(
        [clientLeft, &unseen, &moves](LApplication&)
        {
            const ControlRCPtr view = LookListPage();
            const ControlRCPtr field = clientLeft();
            if (!view || !field || !field->IsShown(true))
            {
                Session::GiveUp("no client area field");
                return true;
            }
            field->SetFocus(true);
            ++moves;
            if (const std::string where = Unseen(*view, *field); !where.empty() || !field->HasFocus())
                unseen.push_back(where.empty() ? "the client area field without the focus" : where);
            return true;
        });

    Run(std::move(steps));

    EXPECT_EQ(moves, 13);
    EXPECT_EQ(unseen, std::vector<std::string>()) << "where the focus went out of sight";
}

// What the open Resize list and its page did.
struct ResizeList
{
    bool opened = false;
    double offsetOpened = 0;
    RECT listOpened{};
    bool hovered = false;
    double offsetAfterWheel = 0;
    bool openAfterWheel = false;
    RECT listAfterWheel{};
    RECT boxAfterWheel{};
    RECT showsAfterWheel{};
    bool pageScrolled = false;
    bool openAfterScroll = true;
};

// Client Part expanded, the page scrolled a little and its Resize drop-down (three rows) opened:
// the wheel over the open list moves neither the page nor the list; the wheel beside it scrolls
// the page, and the list closes.
TEST_P(ScrollingPageOnTheDisplay, AnOpenDropDownStaysWithItsBoxAndClosesWhenThePageScrolls)
{
    const bool managed = Managed();
    ResizeList seen;
    std::vector<Step> steps = OpenTheLookListPage();
    const Locate page = [] { return LookListPage(); };
    const Locate expand = []
    { return BaseLook(u"panelClientAreaDefinition/panelPart/panelNameCollapseButton/buttonExpandCollapse"); };
    const Locate resize = []
    {
        return BaseLook(
            u"panelClientAreaDefinition/panelPart/panelPartEditor/panelResizeType/comboBoxResizeType");
    };
    const auto combo = [resize] { return RCPtr<LComboBox>(dynamic_cast<LComboBox*>(resize().Get())); };
    steps.push_back(WheelUntilShown(page, expand, "Client Part's expand button"));
    steps.push_back(Click(expand, "Client Part's expand button", nullptr, managed));
    steps.push_back(Until(
        [resize]
        {
            const ControlRCPtr box = resize();
            const ControlRCPtr view = LookListPage();
            return box && view && box->IsShown(true) && WindowSettled(*box) && HasVerticalBar(*view);
        },
        "the Resize drop-down, and the page's bar"));
    // A notch of the wheel over the page, so that it could scroll either way.
    auto before = std::make_shared<double>(0);
    steps.push_back(
        [before](LApplication&)
        {
            if (const ControlRCPtr view = LookListPage())
            {
                *before = view->GetScrollOffset().y;
                const RECT shows = ShowingPart(*view);
                PointAt(*view, POINT{shows.right - 60, (shows.top + shows.bottom) / 2});
                xtest::TurnWheel(Session::person, 1);
            }
            return true;
        });
    steps.push_back(Until([before]
                          { return LookListPage() && LookListPage()->GetScrollOffset().y != *before; },
                          "the page scrolled a little"));
    steps.push_back(WheelUntilShown(page, resize, "the Resize drop-down"));
    steps.push_back(Click(resize, "the Resize drop-down", DropButton, managed));
    steps.push_back(Until(
        [combo, &seen]
        {
            const RCPtr<LComboBox> box = combo();
            const ControlRCPtr view = LookListPage();
            if (!box || !view || !box->IsDropDownShown() || !Settled(*box->GetListBox()))
                return false;
            seen.opened = true;
            seen.offsetOpened = view->GetScrollOffset().y;
            seen.listOpened = ClientRect(*box->GetListBox());
            return true;
        },
        "the Resize list open"));
    // The pointer over the open list, off the box.
    steps.push_back(
        [combo](LApplication&)
        {
            if (const RCPtr<LComboBox> box = combo())
            {
                const RECT list = ClientRect(*box->GetListBox());
                PointAt(*box, POINT{(list.left + list.right) / 2, (list.top + list.bottom) / 2});
            }
            return true;
        });
    steps.push_back(Until([combo] { return combo() && !combo()->IsHovered(); }, "the pointer off the box"));
    // The wheel there; then the pointer onto the dialog's first tab, left of the page's content,
    // which hears it after the wheel.
    const Locate firstTab = [] { return Dialog(u"tabControl/buttonHolder/class"); };
    steps.push_back(
        [firstTab](LApplication&)
        {
            xtest::TurnWheel(Session::person, 1);
            if (const ControlRCPtr tab = firstTab())
            {
                const RECT at = ClientRect(*tab);
                PointAt(*tab, POINT{at.left + 8, (at.top + at.bottom) / 2});
            }
            return true;
        });
    steps.push_back(Until(
        [combo, firstTab, &seen]
        {
            const RCPtr<LComboBox> box = combo();
            const ControlRCPtr view = LookListPage();
            const ControlRCPtr tab = firstTab();
            if (!box || !view || !tab || !tab->IsHovered())
                return false;
            seen.hovered = true;
            seen.offsetAfterWheel = view->GetScrollOffset().y;
            seen.openAfterWheel = box->IsDropDownShown();
            seen.listAfterWheel = ClientRect(*box->GetListBox());
            seen.boxAfterWheel = ClientRect(*box);
            seen.showsAfterWheel = ShowingPart(*view);
            return true;
        },
        "the pointer over the first tab after the wheel"));
    // The wheel over the page beside the list.
    auto offset = std::make_shared<double>(0);
    steps.push_back(
        [offset](LApplication&)
        {
            if (const ControlRCPtr view = LookListPage())
            {
                *offset = view->GetScrollOffset().y;
                const RECT shows = ShowingPart(*view);
                PointAt(*view, POINT{shows.right - 60, (shows.top + shows.bottom) / 2});
                xtest::TurnWheel(Session::person, *offset > 0 ? -1 : 1);
            }
            return true;
        });
    steps.push_back(Until(
        [combo, offset, &seen]
        {
            const RCPtr<LComboBox> box = combo();
            const ControlRCPtr view = LookListPage();
            if (!box || !view || view->GetScrollOffset().y == *offset)
                return false;
            seen.pageScrolled = true;
            seen.openAfterScroll = box->IsDropDownShown();
            return true;
        },
        "the page scrolled by the wheel beside the list"));
    steps.push_back(
        [combo](LApplication&)
        {
            if (const RCPtr<LComboBox> box = combo())
                box->ShowDropDown(false);
            return true;
        });

    Run(std::move(steps));

    ASSERT_TRUE(seen.opened);
    ASSERT_TRUE(seen.hovered);
    EXPECT_EQ(seen.offsetAfterWheel, seen.offsetOpened) << "the wheel over the list left the page";
    EXPECT_TRUE(seen.openAfterWheel);
    EXPECT_EQ(seen.listAfterWheel.top, seen.listOpened.top) << "the list stayed";
    EXPECT_TRUE(seen.listAfterWheel.top == seen.boxAfterWheel.bottom ||
                seen.listAfterWheel.bottom == seen.boxAfterWheel.top)
        << "next to its box";
    EXPECT_TRUE(Inside(seen.listAfterWheel, seen.showsAfterWheel)) << "inside the page's view";
    EXPECT_TRUE(seen.pageScrolled);
    EXPECT_FALSE(seen.openAfterScroll) << "the page scrolled by other means closes the list";
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, ScrollingPageOnTheDisplay, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "UnderAWindowManager" : "OnABareServer"; });
} // namespace scrolling_page_focus
} // namespace
} // namespace QV
