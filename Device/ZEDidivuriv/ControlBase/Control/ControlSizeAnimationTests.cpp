/*
 * Drives the size animations with a clock the tests set by hand, so that each step has an exact
 * expected width. Most tests use a control with a simplified layout of its own, and one runs the
 * full layout under a parent. Beside the width they check the count of idle-update requests, which
 * has to return to 0 when a run ends.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlGeometryTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlLayoutTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace QV
{
namespace
{
using namespace Testing;

// Lays its width out as its own size held between its absolute limits.
class Limited : public Target
{
public:
    using Target::Target;

    // Returns S_FALSE when the width is already right, the answer that AdvanceSizeAnimations takes
    // as the end of a run. Without it an expansion would go on after reaching its maximum.
    HRESULT UpdateLayout() override
    {
        ++layouts;
        const LLayoutDescriptor& layout = *GetLayout();
        const double width = std::clamp(layout.xSize.absOffset, layout.xMinimum.absOffset, layout.xMaximum.absOffset);
        if (width == GetRect().width)
            return S_FALSE;
        Place({0, 0, width, GetRect().height});
        return S_OK;
    }
};

RCPtr<Limited> MakeLimited(LONG sizeKind, bool maximumRelative, double maximum, double width)
{
    RCPtr<Limited> control(new Limited(nullptr, u"panel"));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->xSize.referenceKind = sizeKind;
    layout->xMaximum.relative = maximumRelative;
    layout->xMaximum.absOffset = maximum;
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(u"panel", u"panel", u"", u"");
    descriptor->SetLayout(layout);
    control->ApplyDescriptor(descriptor);
    // Placed after the descriptor is applied, so the test's width is the one an animation starts
    // from.
    control->Place({0, 0, width, 20});
    return control;
}

TEST(SizeAnimation, StartExpandRefusesAxesAndRecordsThatDoNotAllowIt)
{
    ApplicationShellDouble shell;
    // Each refused row breaks one condition and keeps the rest valid, so a failure points at a
    // single check. The last row is the valid one, and it also shows that a refusal leaves no flag
    // set and no request held.
    const struct
    {
        const char* what;
        int axis;
        LONG sizeKind;
        bool maximumRelative;
        double maximum;
        HRESULT result;
    } cases[] = {
        {"axis -1", -1, SizeSelf, false, 200, E_FAIL},
        {"axis 2", 2, SizeSelf, false, 200, E_FAIL},
        {"a size following the parent", 0, SizeParent, false, 200, E_FAIL},
        {"a relative maximum", 0, SizeSelf, true, 200, E_FAIL},
        {"a maximum of 0", 0, SizeSelf, false, 0, E_FAIL},
        {"a size of its own under 200", 0, SizeSelf, false, 200, S_OK},
    };
    for (const auto& c : cases)
    {
        const RCPtr<Limited> control = MakeLimited(c.sizeKind, c.maximumRelative, c.maximum, 50);
        EXPECT_EQ(control->StartExpand(c.axis), c.result) << c.what;
        EXPECT_EQ(control->IsExpanding(c.axis), c.result == S_OK) << c.what;
        EXPECT_EQ(control->GetIdleUpdateCount(), c.result == S_OK ? 1 : 0) << c.what;
        if (c.result == S_OK)
        {
            // A second start in the same direction changes nothing; another request here would
            // stay held, since the end of a run releases just one.
            EXPECT_EQ(control->StartExpand(c.axis), S_FALSE) << "already running";
            EXPECT_EQ(control->GetIdleUpdateCount(), 1) << "one request per axis";
        }
        control->Close();
    }
}

TEST(SizeAnimation, AnExpansionGrowsAPixelPerMillisecondThenStopsAndReleasesItsRequest)
{
    ApplicationShellDouble shell;
    shell.mMilliseconds = 1000;
    const RCPtr<Limited> control = MakeLimited(SizeSelf, false, 200, 50);
    ASSERT_EQ(control->StartExpand(0), S_OK);

    shell.mMilliseconds += 16;
    control->AdvanceSizeAnimations();
    EXPECT_EQ(control->GetRect().width, 66);
    // The clock has not moved, so the elapsed time is 0 and the axis is skipped. Were a layout run
    // here, its S_FALSE would end the expansion too early.
    control->AdvanceSizeAnimations();
    EXPECT_EQ(control->GetRect().width, 66) << "no time passed";

    // The bound of 100 keeps a run that fails to stop from hanging the test; the check after the
    // loop then reports it.
    for (int step = 0; step < 100 && control->IsExpanding(0); ++step)
    {
        shell.mMilliseconds += 16;
        control->AdvanceSizeAnimations();
    }
    EXPECT_FALSE(control->IsExpanding(0));
    EXPECT_EQ(control->GetRect().width, 200);
    EXPECT_EQ(control->GetIdleUpdateCount(), 0);
    control->Close();
}

TEST(SizeAnimation, AnExpansionLaidOutByItsLayoutStopsAtItsMaximum)
{
    PointerShell shell;
    shell.mMilliseconds = 5000;
    const LaidRCPtr top = MakeLaid(nullptr, u"top", {0, 0, 400, 300});
    const LaidRCPtr panel = MakeLaid(top, u"panel", {0, 0, 50, 20});
    LayoutLimit maximum;
    maximum.absOffset = 200;
    ASSERT_EQ(panel->SetSizeParams(0, LayoutLimit{}, maximum), S_OK);
    ASSERT_EQ(panel->StartExpand(0), S_OK);
    int steps = 0;
    for (; steps < 100 && panel->IsExpanding(0); ++steps)
    {
        shell.mMilliseconds += 16;
        panel->AdvanceSizeAnimations();
        EXPECT_LE(panel->GetRect().width, 200);
    }
    EXPECT_FALSE(panel->IsExpanding(0));
    EXPECT_EQ(panel->GetRect().width, 200);
    // Nine steps reach 50 + 144 = 194, the tenth asks for 210 and is held at 200, and the eleventh
    // finds the width unchanged and stops.
    EXPECT_EQ(steps, 11) << "150 px at 16 px a step, and one step that changes nothing";
    EXPECT_EQ(panel->GetIdleUpdateCount(), 0);
    top->Close();
}

TEST(SizeAnimation, ACollapseTakingOverAnExpansionHoldsOneRequestAndStopsAtZero)
{
    ApplicationShellDouble shell;
    const RCPtr<Limited> control = MakeLimited(SizeSelf, false, 200, 30);
    ASSERT_EQ(control->StartExpand(0), S_OK);
    // The collapse takes over the request of the running expansion, so the count checked below
    // stays at 1.
    ASSERT_EQ(control->StartCollapse(0), S_OK);
    EXPECT_FALSE(control->IsExpanding(0));
    EXPECT_TRUE(control->IsCollapsing(0));
    EXPECT_EQ(control->GetIdleUpdateCount(), 1);
    // From 30 the size goes to 14, then to 0 because 14 - 16 is held at 0; the third step changes
    // nothing and ends the run.
    for (int step = 0; step < 10 && control->IsCollapsing(0); ++step)
    {
        shell.mMilliseconds += 16;
        control->AdvanceSizeAnimations();
    }
    EXPECT_FALSE(control->IsCollapsing(0));
    EXPECT_EQ(control->GetRect().width, 0);
    EXPECT_EQ(control->GetLayout()->xSize.absOffset, 0);
    EXPECT_EQ(control->GetIdleUpdateCount(), 0);
    control->Close();
}
} // namespace
} // namespace QV
