/*
 * Checks which rectangles reach the root window, when a change of look weight invalidates, and
 * which unclipped controls are collected and repainted. A fake window records the dirty rectangles
 * and can report a client area of a chosen size. The controls under test also count their own
 * invalidations, so the tests reset both records after setup and before the call they measure.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlGeometryTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// A root window that keeps the dirty rectangles it is given.
class DirtyAreaWindow : public IRootWindow, public IInvalidationSink
{
public:
    HCURSOR SetCursor(HCURSOR) override { return nullptr; }
    bool GetClientArea(LONG& screenX, LONG& screenY, LONG& width, LONG& height) override
    {
        screenX = screenY = 0;
        width = height = clientSize;
        // With a size of 0 this returns false, and InvalidateArea clips to the top control's own
        // bounds instead.
        return clientSize > 0;
    }
    void InvalidateClippedRect(const RectL& rect) override { dirty.push_back(rect); }

    LONG clientSize = 0;
    std::vector<RectL> dirty;
};

// Plain pointers let the tests compare lists by identity and order.
std::vector<LControl*> Pointers(const std::vector<ControlRCPtr>& controls)
{
    std::vector<LControl*> pointers;
    for (const ControlRCPtr& control : controls)
        pointers.push_back(control.Get());
    return pointers;
}

class Invalidation : public testing::Test
{
protected:
    TargetRCPtr Top(LONG clientSize = 0)
    {
        mWindow = RCPtr<DirtyAreaWindow>(new DirtyAreaWindow);
        mWindow->clientSize = clientSize;
        // The top control sits at 0, 0, so root coordinates are the same as its own.
        mTop = MakeTarget(nullptr, u"top", {0, 0, 100, 100});
        mTop->SetRootWindow(RCPtr<IRootWindow>(mWindow.Get()));
        return mTop;
    }
    void TearDown() override
    {
        // Tests that close the top control themselves set mTop to null, so it is not closed again
        // here.
        if (mTop)
            mTop->Close();
    }

    RCPtr<DirtyAreaWindow> mWindow;
    TargetRCPtr mTop;
};

TEST_F(Invalidation, ARectangleIsGrownAndClippedOnItsWayToTheRootWindow)
{
    // In the scrolled case the child's y of 40 less the scroll of 50 puts it at -10. Its area
    // grows to -1, -11, 22, 22 in root coordinates, and clipping at 0, 0 leaves 21 by 11. In the
    // client area case the grown 39, 39, 22, 22 is cut at 50, which leaves 11 by 11.
    const struct
    {
        const char* what;
        Placing child;
        PointD scroll;
        bool shown;
        LONG clientSize;
        ControlArea area;
        std::vector<RectL> dirty;
    } cases[] = {
        {"grown by a pixel", {5, 5, 20, 20}, {0, 0}, true, 0, {0, 0, 10, 10}, {{4, 4, 12, 12}}},
        {"clipped to the scrolled content", {0, 40, 20, 20}, {0, 50}, true, 0, {0, 0, 20, 20}, {{0, 0, 21, 11}}},
        {"scrolled out of sight", {0, 200, 20, 20}, {0, 0}, true, 0, {0, 0, 20, 20}, {}},
        {"unclipped outside its parent", {150, 150, 20, 20, false}, {0, 0}, true, 0, {0, 0, 10, 10},
         {{149, 149, 12, 12}}},
        {"clipped to the window's client area", {40, 40, 20, 20}, {0, 0}, true, 50, {0, 0, 20, 20},
         {{39, 39, 11, 11}}},
        {"hidden", {5, 5, 20, 20}, {0, 0}, false, 0, {0, 0, 10, 10}, {}},
        {"of no width", {5, 5, 0, 20}, {0, 0}, true, 0, {0, 0, 10, 10}, {}},
    };
    for (const auto& c : cases)
    {
        const TargetRCPtr top = Top(c.clientSize);
        const TargetRCPtr child = MakeTarget(top, u"child", c.child);
        top->ScrollTo(c.scroll.x, c.scroll.y);
        child->SetShown(c.shown);
        // Drops what placing, scrolling and hiding have marked dirty, so that only the next call
        // is measured.
        mWindow->dirty.clear();
        // The unclipped case passes false and keeps its full 12 by 12 at 149, 149, although the
        // top control ends at 100.
        child->InvalidateRect(c.area, c.child.clip);
        EXPECT_EQ(mWindow->dirty, c.dirty) << c.what;
        top->Close();
        mTop = nullptr;
    }
}

TEST_F(Invalidation, AHiddenParentTakesNothingFromItsChildren)
{
    const TargetRCPtr top = Top();
    const TargetRCPtr panel = MakeTarget(top, u"panel", {10, 10, 50, 50});
    const TargetRCPtr child = MakeTarget(panel, u"child", {5, 5, 10, 10});
    panel->SetShown(false);
    mWindow->dirty.clear();
    // The child itself was not hidden; the panel above it is what stops the rectangle.
    EXPECT_EQ(child->InvalidateRect({0, 0, 10, 10}, true), S_FALSE);
    EXPECT_TRUE(mWindow->dirty.empty());
}

TEST_F(Invalidation, LookWeightsChangeOnlyForAValidIndexAndInvalidateOnlyWhenTheyChange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every case starts from the weights 0, 1, 0. An exclusive call that changes two weights, as
    // from 0, 1, 0 to 0, 0, 1, still invalidates once, and storing the weight a look already has
    // does not invalidate at all.
    const struct
    {
        LONG index;
        double weight;
        bool exclusive;
        HRESULT result;
        std::vector<double> weights;
        int invalidations;
    } cases[] = {
        {-1, 1.0, false, E_INVALIDARG, {0, 1, 0}, 0},
        {-2147483647 - 1, 0.5, true, E_INVALIDARG, {0, 1, 0}, 0},
        {3, 1.0, false, E_INVALIDARG, {0, 1, 0}, 0},
        // Not stored, but an exclusive call still clears the others.
        {0, 1.5, false, S_OK, {0, 1, 0}, 0},
        {0, nan, true, S_OK, {0, 0, 0}, 1},
        {2, 0.5, false, S_OK, {0, 1, 0.5}, 1},
        {1, 1.0, false, S_OK, {0, 1, 0}, 0},
        {2, 1.0, true, S_OK, {0, 0, 1}, 1},
    };
    for (const auto& c : cases)
    {
        const TargetRCPtr top = Top();
        const TargetRCPtr control = MakeTarget(top, u"control", {0, 0, 10, 10}, false);
        // With these two the control has three looks, so 3 is the first index past the end.
        control->AddLook(nullptr);
        control->AddLook(nullptr);
        control->SetLookWeight(0, 0.0, false);
        control->SetLookWeight(1, 1.0, false);
        // The weights set above may have invalidated already, which must not count for the case.
        control->invalidations = 0;
        EXPECT_EQ(control->SetLookWeight(c.index, c.weight, c.exclusive), c.result) << c.index << " " << c.weight;
        std::vector<double> weights;
        for (ULONG i = 0; i < control->GetLookCount(); ++i)
            weights.push_back(control->GetLookWeight(i));
        EXPECT_EQ(weights, c.weights) << c.index << " " << c.weight;
        EXPECT_EQ(control->invalidations, c.invalidations) << c.index << " " << c.weight;
        top->Close();
        mTop = nullptr;
    }
}

TEST_F(Invalidation, UnclippedControlsAreCollectedAndRepaintedWhenShown)
{
    const TargetRCPtr top = Top();
    const TargetRCPtr panel = MakeTarget(top, u"panel", {10, 10, 50, 50});
    const TargetRCPtr shown = MakeTarget(panel, u"shown", {0, 0, 20, 20, false, 1});
    const TargetRCPtr hidden = MakeTarget(panel, u"hidden", {0, 0, 20, 20, false, 2});
    const TargetRCPtr inner = MakeTarget(hidden, u"inner", {0, 0, 5, 5, false, 3});
    MakeTarget(panel, u"clipped", {0, 0, 20, 20});
    hidden->SetShown(false);

    std::vector<ControlRCPtr> list;
    // Only visible controls are wanted, so the hidden one is left out together with its child, and
    // the panel itself is clipped.
    EXPECT_EQ(panel->CollectUnclipped(list, true, true), 1);
    EXPECT_EQ(Pointers(list), (std::vector<LControl*>{shown.Get()}));
    list.clear();
    // Visibility is ignored here, so the hidden branch counts too. Each control comes before its
    // own children, and siblings follow in drawing order.
    EXPECT_EQ(panel->CollectUnclipped(list, false, false), 3);
    EXPECT_EQ(Pointers(list), (std::vector<LControl*>{shown.Get(), hidden.Get(), inner.Get()}));

    shown->invalidations = hidden->invalidations = inner->invalidations = 0;
    mWindow->dirty.clear();
    panel->InvalidateUnclipped();
    EXPECT_EQ(shown->invalidations, 1);
    EXPECT_EQ(hidden->invalidations + inner->invalidations, 0);
    // The shown control lies at 10, 10 in the root with a size of 20, and grows by one on each
    // side.
    EXPECT_EQ(mWindow->dirty, (std::vector<RectL>{{9, 9, 22, 22}}));
}
} // namespace
} // namespace QV
