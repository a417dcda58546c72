/*
 * Checks renaming a child, reading and writing size limits, the scale factor and the zoom on small
 * trees of test controls. Top makes the root control and keeps it in mTop, which TearDown closes.
 * A test that needs a fresh root for each table row closes it at the end of the row and clears
 * mTop, so that it is not closed a second time.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlGeometryTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// A root window that has nothing but a fixed scale, which is what GetScaleFactor and SetZoom read
// from it.
class ScaledWindow : public IRootWindow
{
public:
    explicit ScaledWindow(float scale) : mScale(scale) {}
    HCURSOR SetCursor(HCURSOR) override { return nullptr; }
    float GetScale() const override { return mScale; }

private:
    float mScale;
};

std::string LayoutNarrow(const WideString& text)
{
    return text.ToNarrow().GetBuffer();
}

class LayoutParams : public testing::Test
{
protected:
    // Replaces mTop without closing the control it held, so a loop must close the previous one
    // before calling this again.
    TargetRCPtr Top()
    {
        mTop = MakeTarget(nullptr, u"top", {0, 0, 100, 100});
        return mTop;
    }
    void TearDown() override
    {
        if (mTop)
            mTop->Close();
    }

    TargetRCPtr mTop;
};

// The order numbers decide who follows: the child named a has 1, so the siblings with 2 and 3 are
// updated and the one with 0 is not. Positions, sizes and limits are covered, since RenameChild
// walks references and limits in separate loops.
TEST_F(LayoutParams, RenamingAChildCarriesLaterSiblingsReferencesAlong)
{
    const TargetRCPtr top = Top();
    const TargetRCPtr earlier = MakeTarget(top, u"earlier", {.lOrder = 0});
    const TargetRCPtr named = MakeTarget(top, u"a", {.lOrder = 1});
    const TargetRCPtr placed = MakeTarget(top, u"placed", {.lOrder = 2});
    const TargetRCPtr limited = MakeTarget(top, u"limited", {.lOrder = 3});
    earlier->GetLayout()->xPosition.referenceName = u"a";
    placed->GetLayout()->xPosition.referenceName = u"a";
    placed->GetLayout()->ySize.referenceName = u"a";
    limited->GetLayout()->xMinimum.referenceName = u"a";
    limited->GetLayout()->yMaximum.referenceName = u"a";

    EXPECT_EQ(top->GetChildren().RenameChild(named, u"renamed"), S_OK);
    EXPECT_EQ(LayoutNarrow(named->GetName()), "renamed");
    EXPECT_EQ(top->GetChild(u"renamed").Get(), named.Get());
    EXPECT_EQ(LayoutNarrow(placed->GetLayout()->xPosition.referenceName), "renamed");
    EXPECT_EQ(LayoutNarrow(placed->GetLayout()->ySize.referenceName), "renamed");
    EXPECT_EQ(LayoutNarrow(limited->GetLayout()->xMinimum.referenceName), "renamed");
    EXPECT_EQ(LayoutNarrow(limited->GetLayout()->yMaximum.referenceName), "renamed");
    EXPECT_EQ(LayoutNarrow(earlier->GetLayout()->xPosition.referenceName), "a") << "earlier siblings are laid out first";
}

// The rows run against the same controls, so a change left behind by one refusal would also show
// in the rows after it. They cover the child's present name, a name taken by a sibling, a control
// from outside the list and a null child.
TEST_F(LayoutParams, ARenameThatCannotBeDoneChangesNothing)
{
    const TargetRCPtr top = Top();
    const TargetRCPtr named = MakeTarget(top, u"a", {.lOrder = 1});
    const TargetRCPtr other = MakeTarget(top, u"b", {.lOrder = 2});
    other->GetLayout()->xPosition.referenceName = u"a";
    const TargetRCPtr stranger = MakeTarget(nullptr, u"stranger", {});
    const struct
    {
        ControlRCPtr child;
        const char16_t* name;
        HRESULT result;
    } cases[] = {
        {named, u"a", S_FALSE},
        {named, u"b", E_FAIL},
        {stranger, u"c", E_INVALIDARG},
        {nullptr, u"c", E_INVALIDARG},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(top->GetChildren().RenameChild(c.child, c.name), c.result) << LayoutNarrow(c.name);
        EXPECT_EQ(LayoutNarrow(named->GetName()), "a");
        EXPECT_EQ(LayoutNarrow(stranger->GetName()), "stranger");
        EXPECT_EQ(LayoutNarrow(other->GetLayout()->xPosition.referenceName), "a");
    }
    stranger->Close();
}

TEST_F(LayoutParams, SizeLimitsOnlyTakeAnAxisOfTheControl)
{
    const struct
    {
        int axis;
        HRESULT result;
        // Layout passes expected from the call: a refused axis returns before UpdateLayout, a good
        // one causes a single pass.
        int layouts;
    } cases[] = {{0, S_OK, 1}, {1, S_OK, 1}, {-1, E_INVALIDARG, 0}, {2, E_INVALIDARG, 0}};
    for (const auto& c : cases)
    {
        const TargetRCPtr control = Top();
        LayoutLimit minimum;
        minimum.absOffset = 12;
        LayoutLimit maximum;
        // A relative limit with a name beside the absolute minimum makes the comparison in
        // SetSizeParams cover more than the offset.
        maximum.relative = true;
        maximum.referenceName = u"child";
        control->layouts = 0;
        EXPECT_EQ(control->SetSizeParams(c.axis, minimum, maximum), c.result) << c.axis;
        EXPECT_EQ(control->layouts, c.layouts) << c.axis;
        LayoutLimit readMinimum;
        LayoutLimit readMaximum;
        EXPECT_EQ(control->GetSizeParams(c.axis, readMinimum, readMaximum), c.result == S_OK ? S_OK : E_INVALIDARG);
        // Looks at both axes, so a refused axis that was written to either one would be noticed.
        const bool stored = control->GetLayout()->xMinimum.absOffset == 12 || control->GetLayout()->yMinimum.absOffset == 12;
        EXPECT_EQ(stored, c.result == S_OK) << c.axis;
        control->Close();
        mTop = nullptr;
    }
}

// At a factor of 1.5 the minimum of 30 is stored as 20 and read as 20 * 1.5 = 30. That round trip
// is exact, so SetSizeParams answers S_OK. In the other two rows the factor falls back to 1 and 30
// is stored as it is.
TEST_F(LayoutParams, LimitsAreStoredUnscaledAndReadScaled)
{
    const struct
    {
        const char* what;
        float windowScale;
        bool withWindow;
        bool parentScalable;
        double factor;
    } cases[] = {
        {"a window at 1.5", 1.5f, true, true, 1.5},
        {"an unscalable ancestor", 1.5f, true, false, 1.0},
        {"no root window", 1.5f, false, true, 1.0},
    };
    for (const auto& c : cases)
    {
        const TargetRCPtr top = Top();
        if (c.withWindow)
            top->SetRootWindow(RCPtr<IRootWindow>(new ScaledWindow(c.windowScale)));
        // The flag is set on the parent, yet it is the child that is measured: the scalable check
        // climbs the whole chain.
        top->GetLayout()->scalable = c.parentScalable;
        const TargetRCPtr child = MakeTarget(top, u"child", {});
        EXPECT_EQ(child->GetScaleFactor(), c.factor) << c.what;
        LayoutLimit minimum;
        minimum.absOffset = 30;
        EXPECT_EQ(child->SetSizeParams(0, minimum, LayoutLimit{}), S_OK) << c.what;
        EXPECT_EQ(child->GetLayout()->xMinimum.absOffset, 30 / c.factor) << c.what;
        LayoutLimit readMinimum;
        LayoutLimit readMaximum;
        EXPECT_EQ(child->GetSizeParams(0, readMinimum, readMaximum), S_OK);
        EXPECT_EQ(readMinimum.absOffset, 30) << c.what;
        top->Close();
        mTop = nullptr;
    }
}
// Records the scales it is asked to take.
class Zoomed : public Target
{
public:
    using Target::Target;
    // Does not call the base class, so the arguments are recorded and no scaling takes place.
    HRESULT SetScale(double oldFactor, double newFactor, double ownScale) override
    {
        calls.push_back({oldFactor, newFactor, ownScale});
        return S_OK;
    }
    struct Call
    {
        double oldFactor;
        double newFactor;
        double ownScale;
    };
    std::vector<Call> calls;
};

// Zero, a negative number and NaN all fail the same test for being above zero, and SetScale must
// not be reached for them.
TEST_F(LayoutParams, AZoomMustBeAboveZero)
{
    const struct
    {
        double zoom;
        HRESULT result;
    } cases[] = {{0, E_INVALIDARG}, {std::nan(""), E_INVALIDARG}, {-1, E_INVALIDARG}, {1.5, S_OK}};
    for (const auto& c : cases)
    {
        const RCPtr<Zoomed> control(new Zoomed(nullptr, u"zoomed"));
        // The window scale of 2 differs from the accepted zoom of 1.5, so arguments passed in the
        // wrong order would show.
        control->SetRootWindow(RCPtr<IRootWindow>(new ScaledWindow(2.0f)));
        EXPECT_EQ(control->SetZoom(c.zoom), c.result) << c.zoom;
        // Must stop the test on a mismatch, because the lines below read the first recorded call.
        ASSERT_EQ(control->calls.size(), c.result == S_OK ? 1u : 0u) << c.zoom;
        if (c.result == S_OK)
        {
            EXPECT_EQ(control->calls[0].oldFactor, 2.0);
            EXPECT_EQ(control->calls[0].newFactor, 2.0);
            EXPECT_EQ(control->calls[0].ownScale, c.zoom) << "the zoom becomes the own scale";
        }
        control->Close();
    }
}
} // namespace
} // namespace QV
