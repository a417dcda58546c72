// The Tab stops of the main control's edit dialog, walked with Tab and Shift+Tab as a person walks
// them on a display of the test's own, bare and under a window manager: each stop is a control the
// person sees, whole, where the dialog shows it, and it shows that it has the focus.
#include "Device/Panel/Panel/Application/EditorSessionTestSupport.h"

#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace QV
{
namespace
{
// Its own names within the folder's one unit.
namespace tab_stops_on_display
{
using namespace Testing;
using namespace Testing::editor_session;

class TabStopsOnTheDisplay : public EditorDisplayFixture
{
};

ControlRCPtr Focused()
{
    const ControlEditDlgRCPtr dialog = EditorDisplayFixture::TheDialog();
    const RCPtr<IRootWindow> window = dialog ? dialog->GetRootWindowRef() : nullptr;
    const RCPtr<IControl> focus = window ? window->GetFocusControl() : nullptr;
    return ControlRCPtr(dynamic_cast<LControl*>(focus.Get()));
}

std::string PathOf(const LControl& control)
{
    std::string path;
    for (const LControl* c = &control; c != nullptr && c->GetParent(); c = c->GetParent().Get())
        path = "/" + Utf8(c->GetName()) + path;
    return path;
}

RECT Meet(const RECT& a, const RECT& b)
{
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

bool Same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// What the containers of the control let show of it, in its window's client coordinates, clipped
// as they draw it: each to its own rectangle, and, for a child that scrolls with it, to the
// content rectangle of its look.
RECT Showing(LControl& control)
{
    RECT shows = ClientRect(control);
    const LControl* child = &control;
    for (LControl* c = control.GetParent().Get(); c != nullptr; child = c, c = c->GetParent().Get())
    {
        const RECT at = ClientRect(*c);
        shows = Meet(shows, at);
        if (child->GetLayout() && child->GetLayout()->xDocked && child->GetLayout()->yDocked)
            continue;
        const RectD content = c->GetLookRect(c->GetActiveLookIndex());
        const LONG left = at.left + static_cast<LONG>(content.x);
        const LONG top = at.top + static_cast<LONG>(content.y);
        shows = Meet(shows, RECT{left, top, left + static_cast<LONG>(content.width),
                                 top + static_cast<LONG>(content.height)});
    }
    return shows;
}

// Why a person would not see the focus where it went; empty when they would: the control shows
// whole where the dialog shows it. Whether it shows the focus there its pixels tell.
std::string Unseen(LControl& control)
{
    const RECT at = ClientRect(control);
    if (at.right <= at.left || at.bottom <= at.top)
        return PathOf(control) + " has no size";
    if (!Same(Showing(control), at))
        return PathOf(control) + " does not show whole";
    return std::string();
}

// A text box shows its focus by its caret, which blinks: its focused pixels are read while the
// caret shows.
bool ReadyToRead(LControl& control)
{
    const auto* box = dynamic_cast<LTextBox*>(&control);
    return box == nullptr || box->IsCaretShown();
}

// What the walks saw of the page.
struct Walks
{
    // Each stop, held, and its pixels the last time it had the focus.
    std::map<const LControl*, std::pair<ControlRCPtr, std::vector<std::uint32_t>>> focusedPixels;
    // The stops whose pixels were read again, whole, once the focus had left them.
    std::set<std::string> compared;
    std::vector<std::string> undrawn;
};

struct Walk
{
    std::string start;
    std::vector<std::string> stops;
    std::vector<std::string> unseen;
    bool back = false;
};

// The focused control's pixels, read once it has settled and shows its focus.
void ReadFocused(LControl& control, Walks& walks)
{
    walks.focusedPixels[&control] = {ControlRCPtr(&control), ShownIn(control)};
}

// The control the focus has just left, read again where it shows whole: unchanged pixels mean
// that it never showed the focus.
void ReadLeft(const ControlRCPtr& left, Walks& walks)
{
    const auto focused = walks.focusedPixels.find(left.Get());
    if (focused == walks.focusedPixels.end() || !Unseen(*left).empty())
        return;
    const std::string path = PathOf(*left);
    walks.compared.insert(path);
    if (ShownIn(*left) == focused->second.second &&
        std::find(walks.undrawn.begin(), walks.undrawn.end(), path) == walks.undrawn.end())
        walks.undrawn.push_back(path);
}

// The steps that strike the key until the focus is back on the control it started from, noting
// each control it went to.
void WalkRound(std::vector<Step>& steps, xtest::KeyHeld held, Walk& walk, Walks& walks)
{
    auto start = std::make_shared<ControlRCPtr>();
    auto before = std::make_shared<ControlRCPtr>();
    steps.push_back(Until(
        [start, &walk, &walks] {
            const ControlRCPtr focus = Focused();
            if (!focus || !WindowSettled(*focus) || !ReadyToRead(*focus))
                return false;
            *start = focus;
            walk.start = PathOf(*focus);
            ReadFocused(*focus, walks);
            return true;
        },
        "the focus where the walk starts"));
    constexpr int kMostStops = 80;
    for (int i = 0; i < kMostStops; ++i)
    {
        steps.push_back([before, held, &walk](LApplication&) {
            if (!walk.back)
            {
                *before = Focused();
                xtest::StrikeKey(Session::person, "Tab", held);
            }
            return true;
        });
        steps.push_back(Until(
            [start, before, &walk, &walks] {
                if (walk.back)
                    return true;
                const ControlRCPtr now = Focused();
                if (!now || now.Get() == before->Get() || !WindowSettled(*now) || !ReadyToRead(*now))
                    return false;
                if (*before)
                    ReadLeft(*before, walks);
                if (now.Get() == start->Get())
                {
                    ReadFocused(*now, walks);
                    walk.back = true;
                    return true;
                }
                walk.stops.push_back(PathOf(*now));
                if (const std::string why = Unseen(*now); !why.empty())
                    walk.unseen.push_back(why);
                ReadFocused(*now, walks);
                return true;
            },
            "the focus moved by Tab"));
    }
}

// The pointer rests on the dialog's caption line, where no control changes its look under it.
Step PointerAway()
{
    return [](LApplication&) {
        const ControlRCPtr label = EditorDisplayFixture::Dialog(u"controlInfoLabel");
        if (!label)
        {
            Session::GiveUp("no caption line in the dialog");
            return true;
        }
        const RECT at = ClientRect(*label);
        PointAt(*label, POINT{at.right - 4, (at.top + at.bottom) / 2});
        return true;
    };
}

// The page as it opens from its tab, the focus where the dialog puts it.
std::vector<Step> OpenThePage(std::vector<Step> steps, const char16_t* tab, bool managed)
{
    const std::u16string button = std::u16string(u"tabControl/buttonHolder/") + tab;
    const std::u16string page = std::u16string(u"tabControl/pageHolder/") + tab;
    steps.push_back(Click([button] { return EditorDisplayFixture::Dialog(button); }, "page tab", nullptr, managed));
    steps.push_back(Until(
        [page] {
            const ControlRCPtr shown = EditorDisplayFixture::Dialog(page);
            const ControlRCPtr focus = Focused();
            bool inside = false;
            for (const LControl* c = focus.Get(); c != nullptr && !inside; c = c->GetParent().Get())
                inside = c == shown.Get();
            return shown && shown->IsShown(true) && inside && WindowSettled(*focus);
        },
        "the focus on the page"));
    return steps;
}

// The steps that bring the Look List page's Non-Client name box into view and click it.
void ClickTheNameBox(std::vector<Step>& steps, bool managed)
{
    const Locate page = [] { return EditorDisplayFixture::LookListPage(); };
    const Locate name = [] {
        return EditorDisplayFixture::BaseLook(u"panelNonClientList/panelNameCollapseButton/comboTextBoxName");
    };
    steps.push_back(WheelUntilShown(page, name, "the Non-Client name box"));
    steps.push_back(Click(name, "the Non-Client name box", nullptr, managed));
    steps.push_back(Until(
        [] {
            const ControlRCPtr focus = Focused();
            return focus && focus->GetParent() && focus->GetParent()->GetName() == u"comboTextBoxName" &&
                   WindowSettled(*focus);
        },
        "the name box focused"));
}

// The switch clicked, waiting until it is on and the page has settled.
void SwitchOn(std::vector<Step>& steps, const Locate& button, const std::string& what, bool managed)
{
    const Locate page = [] { return EditorDisplayFixture::LookListPage(); };
    steps.push_back(WheelUntilShown(page, button, what));
    steps.push_back(Click(button, what, nullptr, managed));
    steps.push_back(Until(
        [button] {
            const ControlRCPtr on = button();
            return on && on->GetValue() >= 0.5 && WindowSettled(*on);
        },
        what + " on"));
}

// What Shift+Tab round the page and back, then Tab round it, saw: every stop shows whole and shows
// its focus, and both ways meet the same stops.
void ExpectEveryStopSeen(const char* page, const Walk& backward, const Walk& forward, const Walks& walks)
{
    SCOPED_TRACE(page);
    std::printf("[ stops    ] %s: %zu stops\n", page, forward.stops.size() + 1);
    ASSERT_TRUE(backward.back) << "Shift+Tab never came back to where it started";
    ASSERT_TRUE(forward.back) << "Tab never came back to where it started";
    EXPECT_EQ(backward.unseen, std::vector<std::string>());
    EXPECT_EQ(forward.unseen, std::vector<std::string>());
    std::vector<std::string> reversed(forward.stops.rbegin(), forward.stops.rend());
    EXPECT_EQ(backward.stops, reversed);
    EXPECT_EQ(walks.undrawn, std::vector<std::string>()) << "stops that look the same with the focus and without";
    std::vector<std::string> unchecked;
    std::vector<std::string> every = forward.stops;
    every.push_back(forward.start);
    for (const std::string& stop : every)
        if (walks.compared.count(stop) == 0)
            unchecked.push_back(stop);
    EXPECT_EQ(unchecked, std::vector<std::string>()) << "stops never read whole without the focus";
}

// The Look List page, its sections closed, from the Non-Client name box. The first Shift+Tab
// reaches the client part's expand button, the stop just above the box: the client part is an
// image without a colorizer, which offers no Alpha.
TEST_P(TabStopsOnTheDisplay, EveryStopOfTheLookListPageShowsWholeWithItsFocus)
{
    Walk backward;
    Walk forward;
    Walks walks;
    std::vector<Step> steps = OpenTheLookListPage();
    ClickTheNameBox(steps, Managed());
    steps.push_back(PointerAway());
    WalkRound(steps, xtest::KeyHeld::Shift, backward, walks);
    WalkRound(steps, xtest::KeyHeld::None, forward, walks);

    Run(std::move(steps));

    ASSERT_FALSE(backward.stops.empty());
    EXPECT_EQ(backward.stops.front(), "/tabControl/pageHolder/looklist/tabControl/pageHolder/originalLook/"
                                      "panelClientAreaDefinition/panelPart/panelNameCollapseButton/"
                                      "buttonExpandCollapse");
    ExpectEveryStopSeen("the Look List page, its sections closed", backward, forward, walks);
}

// The same with the look's text switched on and the client part's editors open.
TEST_P(TabStopsOnTheDisplay, EveryStopOfTheOpenedLookListPageShowsWholeWithItsFocus)
{
    const bool managed = Managed();
    Walk backward;
    Walk forward;
    Walks walks;
    std::vector<Step> steps = OpenTheLookListPage();
    SwitchOn(steps, [] { return BaseLook(u"panelTextDescriptor/panelHeader/buttonIsEnabled"); }, "the Has Text switch",
             managed);
    SwitchOn(steps,
             [] { return BaseLook(u"panelClientAreaDefinition/panelPart/panelNameCollapseButton/buttonExpandCollapse"); },
             "the part's expand button", managed);
    ClickTheNameBox(steps, managed);
    steps.push_back(PointerAway());
    WalkRound(steps, xtest::KeyHeld::Shift, backward, walks);
    WalkRound(steps, xtest::KeyHeld::None, forward, walks);

    Run(std::move(steps));

    ExpectEveryStopSeen("the Look List page, the text on and the part open", backward, forward, walks);
}

// The Class and the Layout page from where the focus lands as each opens.
TEST_P(TabStopsOnTheDisplay, EveryStopOfTheClassPageShowsWholeWithItsFocus)
{
    Walk backward;
    Walk forward;
    Walks walks;
    std::vector<Step> steps = OpenThePage(OpenMainControlsDialog(), u"class", Managed());
    steps.push_back(PointerAway());
    WalkRound(steps, xtest::KeyHeld::Shift, backward, walks);
    WalkRound(steps, xtest::KeyHeld::None, forward, walks);

    Run(std::move(steps));

    ExpectEveryStopSeen("the Class page", backward, forward, walks);
}

TEST_P(TabStopsOnTheDisplay, EveryStopOfTheLayoutPageShowsWholeWithItsFocus)
{
    Walk backward;
    Walk forward;
    Walks walks;
    std::vector<Step> steps = OpenThePage(OpenMainControlsDialog(), u"layout", Managed());
    steps.push_back(PointerAway());
    WalkRound(steps, xtest::KeyHeld::Shift, backward, walks);
    WalkRound(steps, xtest::KeyHeld::None, forward, walks);

    Run(std::move(steps));

    ExpectEveryStopSeen("the Layout page", backward, forward, walks);
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, TabStopsOnTheDisplay, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "UnderAWindowManager" : "OnABareServer"; });
} // namespace tab_stops_on_display
} // namespace
} // namespace QV
