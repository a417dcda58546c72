// The Look List page of the main control's edit dialog paged from its top to its end with Page Down,
// as a person pages it on a display of the test's own, bare and under a window manager: every view
// shows some of the page, and the page ends at its last shown control, whatever its sections show.
#include "Device/Panel/Panel/Application/EditorSessionTestSupport.h"

#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace QV
{
namespace
{
// Its own names within the folder's one unit.
namespace look_list_on_display
{
using namespace Testing;
using namespace Testing::editor_session;

class LookListPageOnTheDisplay : public EditorDisplayFixture
{
};

// How far below its last shown control a page may end: the empty half of a two-row header whose
// second row is hidden (the text header's copy button shows only with a text).
constexpr LONG kTail = 24;

bool Empty(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

RECT Meet(const RECT& a, const RECT& b)
{
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

// The rectangles (window coordinates) of the shown controls that nothing shown covers within them,
// cut to the containers they lie in: what a person sees of the page, its bar aside.
void ShownLeaves(LControl& control, const RECT& within, std::vector<RECT>& leaves)
{
    const RECT at = Meet(ClientRect(control), within);
    if (Empty(at) || !control.IsShown(false))
        return;
    const size_t before = leaves.size();
    LControl::ChildControlList& children = control.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        ShownLeaves(*children.GetAt(i), at, leaves);
    if (leaves.size() == before)
        leaves.push_back(at);
}

// What the page shows of its content, wherever it lies; a container whose content shows nothing
// counts only as itself.
std::vector<RECT> ShownOnThePage(LScrollView& page)
{
    std::vector<RECT> leaves;
    const RECT everywhere{-1000000, -1000000, 1000000, 1000000};
    LControl::ChildControlList& children = page.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (!(children.GetAt(i)->GetName() == WideString(u"vBar")))
            ShownLeaves(*children.GetAt(i), everywhere, leaves);
    return leaves;
}

bool ShowsAny(const std::vector<RECT>& leaves, const RECT& view)
{
    return std::any_of(leaves.begin(), leaves.end(), [&view](const RECT& leaf) { return !Empty(Meet(leaf, view)); });
}

// The part of the window where the page shows its content.
RECT Viewport(LScrollView& page)
{
    const RECT rect = ClientRect(page);
    const RectD area = page.GetClientArea();
    return RECT{rect.left, rect.top, rect.left + static_cast<LONG>(area.width),
                rect.top + static_cast<LONG>(area.height)};
}

// The colours the window shows in a rectangle, once it has painted what it was waiting to paint.
size_t ColoursIn(LControl& control, const RECT& r)
{
    const HWND window = control.GetRootWindowRef()->GetWindowHandle();
    UpdateWindow(window);
    std::set<std::uint32_t> colours;
    for (LONG y = r.top; y < r.bottom && colours.size() < 2; ++y)
        for (LONG x = r.left; x < r.right && colours.size() < 2; ++x)
            colours.insert(window::FrontBufferPixel(window, x, y));
    return colours.size();
}

bool Animating(LControl& control)
{
    for (int axis = 0; axis < 2; ++axis)
        if (control.IsExpanding(axis) || control.IsCollapsing(axis))
            return true;
    LControl::ChildControlList& children = control.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (Animating(*children.GetAt(i)))
            return true;
    return false;
}

LScrollView* ThePage()
{
    return dynamic_cast<LScrollView*>(EditorDisplayFixture::LookListPage().Get());
}

// What paging a state of the page from its top to its end showed.
struct Paged
{
    std::string state;
    int views = 0;
    std::vector<double> blankByControls;
    std::vector<double> blankByPixels;
    double extent = 0;
    double viewport = 0;
    // From the page's end up to the bottom of its last shown control.
    double tail = 0;
};

// The step that waits until the page has settled: nothing in it opens or closes, and its extent
// has been what its content holds for a few passes of the loop.
Step Settle(const std::string& what)
{
    auto passes = std::make_shared<int>(0);
    auto steady = std::make_shared<int>(0);
    auto last = std::make_shared<double>(-1);
    return [=](LApplication&) {
        LScrollView* page = ThePage();
        if (page != nullptr && !Animating(*page) && page->GetClientExtent().y == page->GetChildrenExtent().y &&
            page->GetClientExtent().y == *last)
        {
            if (++*steady == 3)
                return true;
        }
        else
            *steady = 0;
        if (page != nullptr)
            *last = page->GetClientExtent().y;
        if (++*passes == kPatience)
            Session::GiveUp("the page never settled " + what);
        return false;
    };
}

// The pointer over the page, right of its sections, where the keys of the bare server go.
void PointAtThePage()
{
    if (LScrollView* page = ThePage())
    {
        const RECT shows = Viewport(*page);
        PointAt(*page, POINT{shows.right - 60, (shows.top + shows.bottom) / 2});
    }
}

// The steps that bring the page to its top with Home.
std::vector<Step> ToTheTop()
{
    return {
        [](LApplication&) {
            PointAtThePage();
            xtest::StrikeKey(Session::person, "Home");
            return true;
        },
        Until([] { return ThePage() != nullptr && ThePage()->GetScrollOffset().y == 0; }, "the page at its top"),
    };
}

// The steps that bring the page to its top, then page it down to its end with Page Down, looking
// at each view.
std::vector<Step> PageThrough(const std::string& state, std::vector<Paged>& seen)
{
    struct Paging
    {
        bool pressed = false;
        double offset = 0;
        int passes = 0;
    };
    auto paging = std::make_shared<Paging>();
    std::vector<Step> steps{Settle("before " + state)};
    for (Step& step : ToTheTop())
        steps.push_back(std::move(step));
    std::vector<Step> paged{
        [state, &seen](LApplication&) {
            seen.push_back(Paged{state});
            return true;
        },
        [paging, &seen](LApplication&) {
            LScrollView* page = ThePage();
            if (page == nullptr)
            {
                Session::GiveUp("no page");
                return true;
            }
            const double offset = page->GetScrollOffset().y;
            if (paging->pressed)
            {
                if (offset == paging->offset)
                {
                    if (++paging->passes == kPatience)
                        Session::GiveUp("Page Down did not move the page");
                    return false;
                }
                paging->pressed = false;
            }
            Paged& paged = seen.back();
            const RECT shows = Viewport(*page);
            paged.extent = page->GetClientExtent().y;
            paged.viewport = shows.bottom - shows.top;
            ++paged.views;
            const std::vector<RECT> leaves = ShownOnThePage(*page);
            if (!ShowsAny(leaves, shows))
                paged.blankByControls.push_back(offset);
            if (ColoursIn(*page, shows) < 2)
                paged.blankByPixels.push_back(offset);
            if (offset + paged.viewport < paged.extent && paged.views < 50)
            {
                paging->pressed = true;
                paging->offset = offset;
                paging->passes = 0;
                PointAtThePage();
                xtest::StrikeKey(Session::person, "Next");
                return false;
            }
            // At the end: the content's end, in the window, against the last shown control.
            LONG lastBottom = shows.top;
            for (const RECT& leaf : leaves)
                lastBottom = std::max(lastBottom, leaf.bottom);
            const double end = shows.top - offset + paged.extent;
            paged.tail = end - lastBottom;
            return true;
        },
    };
    for (Step& step : paged)
        steps.push_back(std::move(step));
    return steps;
}

void Expect(const Paged& paged)
{
    SCOPED_TRACE(paged.state);
    EXPECT_GE(paged.views, 1);
    EXPECT_EQ(paged.blankByControls, std::vector<double>()) << "the offsets of views that show no control";
    EXPECT_EQ(paged.blankByPixels, std::vector<double>()) << "the offsets of views of one colour";
    EXPECT_GE(paged.tail, 0) << "the page ends below its last shown control";
    EXPECT_LE(paged.tail, kTail) << "the page ends at its last shown control, not " << paged.tail
                                 << " pixels below it (extent " << paged.extent << ")";
}

TEST_P(LookListPageOnTheDisplay, EveryViewShowsSomeOfThePageAndThePageEndsAtItsLastShownControl)
{
    const bool managed = Managed();
    const Locate page = [] { return LookListPage(); };
    const Locate hasText = [] { return BaseLook(u"panelTextDescriptor/panelHeader/buttonIsEnabled"); };
    const Locate expandPart = [] {
        return BaseLook(u"panelClientAreaDefinition/panelPart/panelNameCollapseButton/buttonExpandCollapse");
    };
    const auto textOn = [](bool on) {
        return Until(
            [on] {
                const RCPtr<LLookDescriptor> look = ShownLook();
                const ConstRCPtr<LLookTextDescriptor> text = look ? look->GetBaseLook()->GetTextPlacement() : nullptr;
                return look && (text && text.Get() != LLookTextDescriptor::GetNone().Get()) == on;
            },
            on ? "the look's text switched on" : "the look's text switched off");
    };
    const auto partOpen = [expandPart](bool open) {
        return Until(
            [expandPart, open] {
                const ControlRCPtr button = expandPart();
                return button && (button->GetValue() >= 0.5) == open;
            },
            open ? "the part's editors opened" : "the part's editors closed");
    };
    std::vector<Paged> seen;
    std::vector<Step> steps = OpenTheLookListPage();
    steps.push_back(textOn(false));
    const auto append = [&steps](std::vector<Step> more) {
        for (Step& step : more)
            steps.push_back(std::move(step));
    };
    append(PageThrough("as it opens, its text off", seen));
    // The client part's editors opened, then closed again.
    append({Settle("before opening the part"), WheelUntilShown(page, expandPart, "the part's expand button"),
            Click(expandPart, "the part's expand button", nullptr, managed), partOpen(true)});
    append(PageThrough("a part's editors open", seen));
    append({Settle("before closing the part"), WheelUntilShown(page, expandPart, "the part's expand button"),
            Click(expandPart, "the part's expand button", nullptr, managed), partOpen(false)});
    append(PageThrough("the part's editors closed again", seen));
    // The look's text switched on, then off again.
    append({Settle("before switching the text on"), WheelUntilShown(page, hasText, "the Has Text switch"),
            Click(hasText, "the Has Text switch", nullptr, managed), textOn(true)});
    append(PageThrough("its text on", seen));
    // The overrides page, shorter than the base look's page it hides.
    // The tab clicked, and its page shown before the keys page through it: a window manager holds a
    // click until it has looked at it, while the keys go on to the page shown before.
    const auto lookTab = [managed](const std::u16string& name) -> std::vector<Step> {
        const auto in = [](const std::u16string& path) {
            return LookListPage() ? FindChildControl(LookListPage(), path) : nullptr;
        };
        return {Click([in, name] { return in(u"tabControl/buttonHolder/" + name); }, "look tab", nullptr, managed),
                Until(
                    [in, name] {
                        const ControlRCPtr shown = in(u"tabControl/pageHolder/" + name);
                        return shown && shown->IsShown(true);
                    },
                    "the look tab's page")};
    };
    append(ToTheTop());
    append(lookTab(u"overrideLook"));
    append(PageThrough("the overrides page, the base look's text on", seen));
    append(ToTheTop());
    append(lookTab(u"originalLook"));
    append({Settle("before switching the text off"), WheelUntilShown(page, hasText, "the Has Text switch"),
            Click(hasText, "the Has Text switch", nullptr, managed), textOn(false)});
    append(PageThrough("its text off again", seen));

    Run(std::move(steps));

    ASSERT_EQ(seen.size(), 6u);
    for (const Paged& paged : seen)
    {
        std::printf("[ paged    ] %s: %d views of %.0f pixels for an extent of %.0f, ending %.0f below its last "
                    "shown control\n",
                    paged.state.c_str(), paged.views, paged.viewport, paged.extent, paged.tail);
        Expect(paged);
    }
    // Opening a section makes the page longer, and closing it again gives back the room.
    EXPECT_GT(seen[1].extent, seen[0].extent);
    EXPECT_EQ(seen[2].extent, seen[0].extent);
    EXPECT_GT(seen[3].extent, seen[2].extent);
    EXPECT_LT(seen[4].extent, seen[3].extent) << "the base page hidden behind the overrides leaves no room";
    EXPECT_EQ(seen[5].extent, seen[2].extent);
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, LookListPageOnTheDisplay, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderAWindowManager" : "OnABareServer";
                         });
} // namespace look_list_on_display
} // namespace
} // namespace QV
