/*
 * Checks the placement view against real controls: first that its answers match what the control
 * holds, then that EvaluatePlacement can work through it. Both tests build a small tree under a
 * top-level box and close the box at the end.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlGeometryTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlPlacement.h"
#include "Device/ZEDidivuriv/ControlBase/Placement.h"

#include <gtest/gtest.h>

#include <string>

namespace QV
{
namespace
{
using namespace Testing;

std::string NarrowName(const WideString& text)
{
    return text.ToNarrow().GetBuffer();
}

TEST(ControlPlacement, TheViewAnswersWhatTheControlHolds)
{
    const TargetRCPtr box = MakeTarget(nullptr, u"box", {0, 0, 300, 200});
    box->ScrollTo(10, 4);
    const TargetRCPtr first = MakeTarget(box, u"first", {1, 2, 30, 40, true, 0, 1});
    const TargetRCPtr second = MakeTarget(box, u"second", {5, 6, 70, 80, true, 0, 2});

    const RCPtr<IPlacedControl> view = PlacedView(box);
    ASSERT_TRUE(view);
    EXPECT_EQ(NarrowName(view->GetName()), "box");
    EXPECT_EQ(view->GetBounds(), RectD(0, 0, 300, 200));
    EXPECT_EQ(view->GetOrigin(), PointD(10, 4));
    // Compares addresses: the view hands out the control's own layout descriptor, not a copy.
    EXPECT_EQ(view->GetLayout().Get(), box->GetLayout().Get());
    EXPECT_FALSE(view->GetPlacedParent());
    EXPECT_FALSE(view->GetCurrentLook()) << "an empty look is no look";
    EXPECT_EQ(view->GetScaleFactor(), 1.0);
    ASSERT_EQ(view->GetChildCount(), 2u);
    EXPECT_EQ(NarrowName(view->GetChildAt(0)->GetName()), "first");
    EXPECT_EQ(view->GetChildAt(1)->GetBounds(), RectD(5, 6, 70, 80));
    // Goes down to a child and back up, which shows that views reached through other views are
    // wired to the same tree.
    EXPECT_EQ(NarrowName(view->GetChildAt(1)->GetPlacedParent()->GetName()), "box");
    EXPECT_FALSE(PlacedView(nullptr));
    box->Close();
}

TEST(ControlPlacement, PlacementRunsOnAControlTree)
{
    const TargetRCPtr box = MakeTarget(nullptr, u"box", {0, 0, 300, 200});
    const TargetRCPtr child = MakeTarget(box, u"child", {});
    LLayoutDescriptor& layout = *child->GetLayout();
    layout.xPosition.referenceKind = PositionParent;
    layout.yPosition.referenceKind = PositionParent;
    layout.xSize.referenceKind = SizeParent;
    layout.xSize.relOffset = 1;
    // The width is the parent's 300 * 1 - 20 = 280, and the height below is 200 * 0.5 + 0 = 100.
    // Different factors and offsets per axis would expose a mix-up of the two.
    layout.xSize.absOffset = -20;
    layout.ySize.referenceKind = SizeParent;
    layout.ySize.relOffset = 0.5f;
    layout.ySize.absOffset = 0;
    const RCPtr<IPlacedControl> parent = PlacedView(box);
    RectD result;
    EXPECT_EQ(EvaluatePlacement(&layout, parent.Get(), PlacementArea(), 1.0, result), S_OK);
    EXPECT_EQ(result, RectD(0, 0, 280, 100));
    box->Close();
}
} // namespace
} // namespace QV
