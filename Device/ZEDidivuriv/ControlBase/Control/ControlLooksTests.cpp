/*
 * Checks the look setters of a control by their return codes, the state of each look and the
 * rectangles the control asks to have repainted. The fixture puts a top control into a recording
 * window, and the tests drain that record after a step to see whether just that step caused a
 * repaint. The last test paints for real and reads the clip from the recorded fill calls.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlDrawingTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// Stands in for the root window and keeps each invalidated rectangle in order, so a test can tell
// no repaint from one or several.
class DirtyArea : public IRootWindow, public IInvalidationSink
{
public:
    HCURSOR SetCursor(HCURSOR) override { return nullptr; }
    void InvalidateClippedRect(const RectL& rect) override { dirty.push_back(rect); }
    std::vector<RectL> dirty;
};

// A 40 by 30 top control with looks 0 and 2 and an empty entry at 1; look 0 shows.
class LookOperations : public testing::Test
{
protected:
    LookOperations()
    {
        // The weights {1, 0, 0} make index 0 the active look. Look 2 exists but does not show,
        // which lets a test change a look without a repaint.
        mControl = MakePainted(nullptr, u"looks", {0, 0, 40, 30},
                               {SolidLook(LColor(1, 0, 0, 1)), nullptr, SolidLook(LColor(0, 0, 1, 1))}, {1, 0, 0});
        mControl->SetRootWindow(RCPtr<IRootWindow>(mWindow.Get()));
    }
    // The body runs before the members are destroyed, so the window is still there while the
    // control closes.
    ~LookOperations() override { mControl->Close(); }

    // Valid for 0 and 2 only. Index 1 is inside the vector but empty, so GetLookAt gives null
    // there and the dereference would fail.
    LLook& Look(LONG index) { return *mControl->GetLookAt(index); }
    // Reading empties the record, so each check sees only what came after the previous one.
    std::vector<RectL> TakeDirty()
    {
        std::vector<RectL> taken;
        taken.swap(mWindow->dirty);
        return taken;
    }

    RCPtr<DirtyArea> mWindow{new DirtyArea};
    PaintedRCPtr mControl;
    // Grown by a pixel, then cut to the top control itself.
    const std::vector<RectL> mWhole{{0, 0, 40, 30}};
};

TEST_F(LookOperations, LooksThatAreMissingAreRefusedAndNothingChanges)
{
    RCPtr<PixelBitmap> image(new PixelBitmap(u"", 4, 4));
    const ConstRCPtr<LVisualPart> part = SolidPart(LColor(0, 1, 0, 1))->GetVisualPart();
    RectList region;
    region.AddRect(0, 0, 5, 5);
    // The three ways to miss a look: a negative index, the empty entry, and 3, the first index
    // past the three entries.
    for (LONG index : {-1, 1, 3})
    {
        EXPECT_EQ(mControl->SetLookByIndex(ConstRCPtr<IPartBitmap>(image.Get()), 0, index, false), E_FAIL) << index;
        EXPECT_EQ(mControl->SetLookPart(part, index), E_FAIL) << index;
        EXPECT_EQ(mControl->SetLookRegion(index, region), E_INVALIDARG) << index;
        EXPECT_EQ(mControl->ClearLookRegion(index), E_INVALIDARG) << index;
        EXPECT_EQ(mControl->SetLookRegionExcept(index, 0), E_INVALIDARG) << index;
        // Look 0 is a valid target here, so only the check on the second look can refuse. The
        // region of look 0 must then stay empty, which is checked after the loop.
        EXPECT_EQ(mControl->SetLookRegionExcept(0, index), E_INVALIDARG) << index;
    }
    // The index is good this time, so the null part itself is what gets refused.
    EXPECT_EQ(mControl->SetLookPart(nullptr, 0), E_INVALIDARG);
    EXPECT_FALSE(Look(0).GetClientImage());
    EXPECT_TRUE(Look(0).GetDrawArea().IsEmpty());
    EXPECT_TRUE(TakeDirty().empty());
}

TEST_F(LookOperations, AnImageRepaintsOnlyWhenItChangesTheShowingLook)
{
    RCPtr<PixelBitmap> image(new PixelBitmap(u"", 4, 4));
    const ConstRCPtr<IPartBitmap> bitmap(image.Get());

    // Look 2 has weight 0, so the image is stored but the index differs from the active one and no
    // repaint follows.
    EXPECT_EQ(mControl->SetLookByIndex(bitmap, 3, 2, true), S_OK);
    ASSERT_TRUE(Look(2).GetClientImage());
    EXPECT_EQ(Look(2).GetClientImage()->GetResizeMode(), 3);
    EXPECT_TRUE(TakeDirty().empty()) << "look 2 does not show";

    EXPECT_EQ(mControl->SetLookByIndex(bitmap, 3, 0, true), S_OK);
    // Both calls passed the same image, mode 3 and true, and the two looks end up with the very
    // same part object.
    EXPECT_EQ(Look(0).GetClientImage().Get(), Look(2).GetClientImage().Get()) << "one part for one image";
    EXPECT_EQ(TakeDirty(), mWhole);

    // A null image takes the present one away. That is a change to the showing look, so it
    // repaints, while the second removal finds nothing and returns S_FALSE.
    EXPECT_EQ(mControl->SetLookByIndex(nullptr, 0, 0, false), S_OK);
    EXPECT_FALSE(Look(0).GetClientImage());
    EXPECT_EQ(TakeDirty(), mWhole);
    EXPECT_EQ(mControl->SetLookByIndex(nullptr, 0, 0, false), S_FALSE) << "there was no image to take away";
    EXPECT_TRUE(TakeDirty().empty());

    // The walk goes from index 2 down to 0 and steps over the empty entry, which must not turn the
    // result into a failure.
    EXPECT_EQ(mControl->SetAllLooksImage(bitmap, 0, false), S_OK);
    EXPECT_TRUE(Look(0).GetClientImage());
    EXPECT_TRUE(Look(2).GetClientImage());
    EXPECT_EQ(mControl->SetAllLooksImage(nullptr, 0, false), S_OK);
    EXPECT_FALSE(Look(0).GetClientImage());
    EXPECT_FALSE(Look(2).GetClientImage());
}

TEST_F(LookOperations, APartReplacesTheClientPartOfOneLook)
{
    const ConstRCPtr<LVisualPart> part = SolidPart(LColor(0, 1, 0, 1))->GetVisualPart();
    // Kept to show that setting the part of look 0 leaves look 2 with the same part object as
    // before.
    const ConstRCPtr<LVisualPart> before = Look(2).GetClientPart();
    EXPECT_EQ(mControl->SetLookPart(part, 0), S_OK);
    EXPECT_EQ(Look(0).GetClientPart().Get(), part.Get());
    EXPECT_EQ(Look(2).GetClientPart().Get(), before.Get());
    // Setting the part that is already there is accepted too.
    EXPECT_EQ(mControl->SetLookPart(part, 0), S_OK);
}

TEST_F(LookOperations, RegionsAreCopiedAndTheExceptionIsTheWholeControlLessTheOtherRegion)
{
    RectList region;
    // AddRect takes edges, left, top, right, bottom, so this is 10 wide and 10 high.
    region.AddRect(10, 5, 20, 15);
    EXPECT_EQ(mControl->SetLookRegion(2, region), S_OK);
    region.Clear();
    EXPECT_EQ(Look(2).GetDrawArea().GetCount(), 1) << "a copy, not the caller's list";
    EXPECT_EQ(TakeDirty(), mWhole);

    // The result is the 40 by 30 control with a hole from (10,5) to (20,15).
    EXPECT_EQ(mControl->SetLookRegionExcept(0, 2), S_OK);
    EXPECT_EQ(TakeDirty(), mWhole);
    RectList expected;
    expected.AddRect(0, 0, 40, 30);
    expected.SubtractRect(10, 5, 20, 15);
    RectList difference;
    // Two regions are equal when each less the other is empty. Comparing this way does not depend
    // on how a region is split into rectangles. The second subtraction eats into expected, so it
    // has to come after the first has used it.
    difference.AddList(Look(0).GetDrawArea());
    difference.SubtractList(expected);
    EXPECT_TRUE(difference.IsEmpty());
    expected.SubtractList(Look(0).GetDrawArea());
    EXPECT_TRUE(expected.IsEmpty());
    // RectD takes x, y, width and height, so this probe spans 12 to 14 by 7 to 9, well inside the
    // hole.
    EXPECT_FALSE(Look(0).GetDrawArea().Intersects(RectD(12, 7, 2, 2), PointD(0, 0)));

    // Look 2 held only the rectangle from (10,5) to (20,15), so afterwards it holds everything but
    // that. The probe at (12,7) misses and the one at (1,1) hits.
    EXPECT_EQ(mControl->SetLookRegionExcept(2, 2), S_OK) << "a look less its own region";
    EXPECT_FALSE(Look(2).GetDrawArea().Intersects(RectD(12, 7, 2, 2), PointD(0, 0)));
    EXPECT_TRUE(Look(2).GetDrawArea().Intersects(RectD(1, 1, 2, 2), PointD(0, 0)));

    EXPECT_EQ(mControl->ClearLookRegion(2), S_OK);
    EXPECT_TRUE(Look(2).GetDrawArea().IsEmpty());
    EXPECT_FALSE(Look(0).GetDrawArea().IsEmpty());
    mControl->ClearLookRegions();
    EXPECT_TRUE(Look(0).GetDrawArea().IsEmpty());
}

TEST_F(LookOperations, ARegionLimitsWhereItsLookPaints)
{
    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo(RectL{0, 0, 40, 30}, nullptr, false, context);
    renderer->RenderStart(context);
    RectList region;
    // As edges, this gives a width of 14 - 4 = 10 and a height of 9 - 6 = 3, the clip=(4,6,10,3)
    // looked for below.
    region.AddRect(4, 6, 14, 9);
    mControl->SetLookRegion(0, region);
    RectList dirty;
    dirty.AddRect(0, 0, 40, 30);
    PaintTree(*mControl, RCPtr<LRenderer>(renderer.Get()), dirty);
    renderer->RenderFinish(context);
    const std::vector<std::string> fills = renderer->Calls("FillRect ");
    // One fill is expected although the control has two looks, since look 2 has weight 0 and the
    // region is a single rectangle.
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_NE(fills[0].find(" clip=(4,6,10,3) "), std::string::npos) << fills[0];
}
} // namespace
} // namespace QV
