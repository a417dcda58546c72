// The Tab stops of the main control's edit dialog, walked with Tab and Shift+Tab as a person walks
// them on a display of the test's own, bare and under a window manager: each stop is a control the
// person sees, whole, where the dialog shows it.
#include "Device/Panel/Panel/Application/EditorSessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

// What the containers of the control let show of it, in its window's client coordinates.
RECT Showing(LControl& control)
{
    RECT shows = ClientRect(control);
    for (LControl* c = control.GetParent().Get(); c != nullptr; c = c->GetParent().Get())
    {
        const RECT at = ClientRect(*c);
        const RectD area = c->GetClientArea();
        const LONG left = at.left + static_cast<LONG>(area.x);
        const LONG top = at.top + static_cast<LONG>(area.y);
        shows = Meet(shows, RECT{left, top, left + static_cast<LONG>(area.width), top + static_cast<LONG>(area.height)});
    }
    return shows;
}

bool HasShownChild(LControl& control)
{
    LControl::ChildControlList& children = control.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (const ControlRCPtr& child = children.GetAt(i); child && child->IsShown(false))
            return true;
    return false;
}

// Why a person would not see the focus where it went; empty when they would: the control shows
// whole where the dialog shows it, and is a control of its own, not a box of others.
std::string Unseen(LControl& control)
{
    const RECT at = ClientRect(control);
    if (at.right <= at.left || at.bottom <= at.top)
        return PathOf(control) + " has no size";
    if (!Same(Showing(control), at))
        return PathOf(control) + " does not show whole";
    if (HasShownChild(control))
        return PathOf(control) + " only holds other controls";
    return std::string();
}

struct Walk
{
    std::vector<std::string> stops;
    std::vector<std::string> unseen;
    bool back = false;
};

// The steps that strike the key until the focus is back on the control it started from, noting
// each control it went to.
void WalkRound(std::vector<Step>& steps, xtest::KeyHeld held, Walk& walk)
{
    auto start = std::make_shared<const LControl*>(nullptr);
    auto before = std::make_shared<const LControl*>(nullptr);
    steps.push_back([start](LApplication&) {
        *start = Focused().Get();
        return true;
    });
    constexpr int kMostStops = 60;
    for (int i = 0; i < kMostStops; ++i)
    {
        steps.push_back([before, held, &walk](LApplication&) {
            if (!walk.back)
            {
                *before = Focused().Get();
                xtest::StrikeKey(Session::person, "Tab", held);
            }
            return true;
        });
        steps.push_back(Until(
            [start, before, &walk] {
                if (walk.back)
                    return true;
                const ControlRCPtr now = Focused();
                if (!now || now.Get() == *before || !WindowSettled(*now))
                    return false;
                if (now.Get() == *start)
                {
                    walk.back = true;
                    return true;
                }
                walk.stops.push_back(PathOf(*now));
                if (const std::string why = Unseen(*now); !why.empty())
                    walk.unseen.push_back(why);
                return true;
            },
            "the focus moved by Tab"));
    }
}

const std::string kLook = "/tabControl/pageHolder/looklist/tabControl/pageHolder/originalLook";

// The Non-Client name box clicked, the page's sections closed: Shift+Tab round the page and back
// to the box, then Tab round it. The first Shift+Tab reaches the client part's Alpha, the stop
// just above the box; every stop shows whole, and both ways meet the same stops.
TEST_P(TabStopsOnTheDisplay, EveryStopOfTheLookListPageIsAControlThatShowsWhole)
{
    const bool managed = Managed();
    Walk backward;
    Walk forward;
    std::vector<Step> steps = OpenTheLookListPage();
    const Locate name = [] { return BaseLook(u"panelNonClientList/panelNameCollapseButton/comboTextBoxName"); };
    steps.push_back(Click(name, "the Non-Client name box", nullptr, managed));
    steps.push_back(Until(
        [] {
            const ControlRCPtr focus = Focused();
            return focus && focus->GetParent() && focus->GetParent()->GetName() == u"comboTextBoxName" &&
                   WindowSettled(*focus);
        },
        "the name box focused"));
    WalkRound(steps, xtest::KeyHeld::Shift, backward);
    WalkRound(steps, xtest::KeyHeld::None, forward);

    Run(std::move(steps));

    ASSERT_TRUE(backward.back) << "Shift+Tab never came back to the name box";
    ASSERT_TRUE(forward.back) << "Tab never came back to the name box";
    ASSERT_FALSE(backward.stops.empty());
    EXPECT_EQ(backward.stops.front(), kLook + "/panelClientAreaDefinition/panelPart/panelPartEditor/"
                                                    "colorizorPanel/panelEditColorizer/panelAlphaMod/"
                                                    "numericUpDownAlphaMod/textBox");
    EXPECT_EQ(backward.unseen, std::vector<std::string>());
    EXPECT_EQ(forward.unseen, std::vector<std::string>());
    std::vector<std::string> reversed(forward.stops.rbegin(), forward.stops.rend());
    EXPECT_EQ(backward.stops, reversed);
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, TabStopsOnTheDisplay, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "UnderAWindowManager" : "OnABareServer"; });
} // namespace tab_stops_on_display
} // namespace
} // namespace QV
