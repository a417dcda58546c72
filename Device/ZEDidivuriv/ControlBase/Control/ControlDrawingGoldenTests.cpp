/*
 * Draws a small hand-placed control tree onto a 96 by 64 GDI surface and compares the pixels with
 * golden images. The fixture's root window gathers the areas the tree reports as invalid; after a
 * change, a test repaints just those over a sentinel colour and counts the painted pixels outside
 * them. Pixels are read and compared before Finish, which the repaint helper leaves to its caller.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlDrawingTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRendererTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <vector>

namespace QV::Testing
{
namespace
{
const LColor Paper(0.85f, 0.85f, 0.85f, 1);
const LColor Red(0.9f, 0.15f, 0.1f, 1);
const LColor Blue(0.1f, 0.25f, 0.9f, 1);
const LColor Yellow(0.95f, 0.85f, 0.1f, 1);
const LColor Green(0.1f, 0.7f, 0.25f, 1);
const LColor Sheet(1, 1, 1, 1);
const LColor Ink(0.2f, 0.2f, 0.25f, 1);
const LColor Rose(0.9f, 0.4f, 0.7f, 1);
const LColor Teal(0.1f, 0.6f, 0.6f, 1);
// Never drawn by the tree: where it stays, nothing was painted.
constexpr ARGB Sentinel = 0xFF00FF00u;

class DirtyArea : public IRootWindow, public IInvalidationSink
{
public:
    HCURSOR SetCursor(HCURSOR) override { return nullptr; }
    // The list takes edges, not sizes: {21, 17, 38, 28} is added as 21, 17, 59, 45.
    void InvalidateClippedRect(const RectL& rect) override { dirty.AddRect(rect.x, rect.y, rect.x + rect.width, rect.y + rect.height); }
    RectList dirty;
};

// Two overlapping controls, the second cross-fading between two looks, a pop-up of the first
// lying over the second, and a panel scrolled by 7 with rows and a bar docked on both axes.
class ControlGolden : public GdiRendererFixture
{
protected:
    // The top control fills the surface, so 96 by 64 must change here, in the top's placement and
    // in the rectangles and loops below together.
    ControlGolden() : GdiRendererFixture(96, 64)
    {
        mTop = MakePainted(nullptr, u"top", {0, 0, 96, 64}, {SolidLook(Paper)}, {1});
        mTop->SetRootWindow(RCPtr<IRootWindow>(mWindow.Get()));
        PaintedRCPtr first = MakePainted(mTop, u"first", {6, 6, 36, 26}, {SolidLook(Red)}, {1});
        mSecond = MakePainted(mTop, u"second", {22, 18, 36, 26}, {SolidLook(Blue), SolidLook(Yellow)}, {0.5, 0.5});
        // The fifth value turns clipping off. From the first control's origin (6, 6) the pop-up
        // spans x 32 to 54 and y 22 to 34, past its parent's right edge at 42 and bottom at 32,
        // and over the second control.
        MakePainted(first, u"popup", {26, 16, 22, 12, false}, {SolidLook(Green)}, {1});
        mPanel = MakePainted(mTop, u"panel", {62, 4, 30, 56}, {SolidLook(Sheet, 3, Ink)}, {1});
        mPanel->ScrollTo(0, 7);
        for (int row = 0; row < 5; ++row)
            MakePainted(mPanel, WideString::Format(u"row%d", row).GetBuffer(), {2, 10.0 * row, 18, 8},
                        {SolidLook(row % 2 == 0 ? Rose : Teal)}, {1});
        // The y of 7 cancels the scroll of 7, so the bar starts at the top of the content and its
        // height of 50 fills the 56 less two insets of 3.
        MakePainted(mPanel, u"bar", {20, 7, 4, 50, true, true, true}, {SolidLook(Ink)}, {1});
        // Forgets what building the tree invalidated, so that a test sees only its own changes.
        mWindow->dirty.Clear();
    }
    ~ControlGolden() override { mTop->Close(); }

    void PaintWhole()
    {
        StartWhole();
        RectList whole;
        whole.AddRect(0, 0, 96, 64);
        PaintTree(*mTop, RCPtr<LRenderer>(mRenderer.Get()), whole);
        Finish();
    }

    // Repaints what the tree invalidated over a surface of the sentinel colour; answers how many
    // pixels outside the dirty area were painted.
    int RepaintDirtyOverSentinel()
    {
        RectNode bounds;
        EXPECT_TRUE(mWindow->dirty.GetBounds(bounds));
        Start(RectL{bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top});
        LColor sentinel;
        sentinel.FromPacked(Sentinel);
        mRenderer->FillRect(mViewport, sentinel, false);
        PaintTree(*mTop, RCPtr<LRenderer>(mRenderer.Get()), mWindow->dirty);
        int outside = 0;
        for (INT y = 0; y < 64; ++y)
            for (INT x = 0; x < 96; ++x)
                if (!mWindow->dirty.Intersects(RectD(x, y, 1, 1), PointD(0, 0)) && SurfacePixel(x, y) != Sentinel)
                    ++outside;
        return outside;
    }

    RCPtr<DirtyArea> mWindow{new DirtyArea};
    PaintedRCPtr mTop;
    PaintedRCPtr mSecond;
    PaintedRCPtr mPanel;
};

TEST_F(ControlGolden, OverlappingLooksCrossFadeAndThePopupLiesOverEverything)
{
    StartWhole();
    RectList whole;
    whole.AddRect(0, 0, 96, 64);
    PaintTree(*mTop, RCPtr<LRenderer>(mRenderer.Get()), whole);
    const ARGB faded = SurfacePixel(50, 40);
    EXPECT_NE(faded, Blue.ToPacked());
    EXPECT_NE(faded, Yellow.ToPacked());
    // This point lies in the first control, the second and the pop-up, so green here proves the
    // pop-up came last.
    EXPECT_EQ(SurfacePixel(40, 28), Green.ToPacked());
    ExpectMatchesGolden(Surface(), "control_tree", ExactPixels);
    Finish();
}

TEST_F(ControlGolden, ALookChangeRepaintsOnlyTheControlItChanged)
{
    PaintWhole();
    mSecond->SetLookWeight(0, 1, true);
    std::vector<RectL> dirty;
    for (const RectNode* node = mWindow->dirty.GetHead(); node != nullptr; node = node->next)
        dirty.push_back(RectL{node->left, node->top, node->right - node->left, node->bottom - node->top});
    // The control's own {22, 18, 36, 26} grown by one pixel on every side.
    EXPECT_EQ(dirty, (std::vector<RectL>{RectL{21, 17, 38, 28}}));
    EXPECT_EQ(RepaintDirtyOverSentinel(), 0);
    EXPECT_EQ(SurfacePixel(50, 40), Blue.ToPacked()) << "the second control in its one showing look";
    EXPECT_EQ(SurfacePixel(40, 28), Green.ToPacked()) << "the pop-up drawn again over it";
    ExpectMatchesGolden(Surface(), "control_tree_look_changed", ExactPixels);
    Finish();
}

TEST_F(ControlGolden, AScrolledPanelRepaintsOnlyItself)
{
    PaintWhole();
    mPanel->ScrollTo(0, 15);
    // The area is the panel's full 30 by 56, as the rows move up by 8 while the frame around them
    // is repainted too.
    mPanel->InvalidateRect(ControlArea{0, 0, 30, 56}, true);
    EXPECT_EQ(RepaintDirtyOverSentinel(), 0);
    ExpectMatchesGolden(Surface(), "panel_scrolled", ExactPixels);
    Finish();
}
} // namespace
} // namespace QV::Testing
