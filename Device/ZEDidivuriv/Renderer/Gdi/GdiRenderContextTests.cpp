/*
 * Checks when the surfaces of a GDI+ context are kept or made afresh, and which pixels reach the
 * window. The tests run whole passes through the fixture's renderer, then read either the surface
 * or the window's front buffer. A pixel left by an earlier pass serves as the marker: if it is
 * still there, the surface was kept, and if it reads 0, the surface was rebuilt.
 */
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRendererTestSupport.h"

namespace QV::Testing
{
namespace
{
using GdiRenderContext = GdiRendererFixture;

TEST(GdiSurface, EmptyViewportGivesOnePixel)
{
    // Without a window and with an empty viewport, both sides are still raised to 1, because a
    // bitmap cannot have a side of 0.
    ConstRCPtr<LGDIRenderContextInfo> context = CreateGDIRenderContextInfo({0, 0, 0, 0}, nullptr, true);
    EXPECT_EQ(context->GetCurrentSurface()->GetSize(), (SizeT<LONG>{1, 1}));
    EXPECT_EQ(context->GetSecondSurface()->GetSize(), (SizeT<LONG>{1, 1}));
    EXPECT_EQ(context->GetMaxSurfaceSize(), (SizeT<LONG>{4096, 4096}));
}

TEST_F(GdiRenderContext, PartialUpdatesKeepTheSurfacesAndTheirContent)
{
    StartWhole();
    // The opaque red pixel is the marker that must outlive the next pass.
    mRenderer->FillRect(RectL{5, 5, 1, 1}, LColor{1, 0, 0, 1}, false);
    Finish();
    const LGDIRendererOffscreenSurface* surface = mContext->GetCurrentSurface().Get();
    // Two rectangles that together cover the viewport are not a whole-viewport update.
    mContext->updateRegion.Clear();
    mContext->updateRegion.AddRect(0, 0, 32, 48);
    mContext->updateRegion.AddRect(32, 0, 64, 48);
    mRenderer->RenderStart(mContext);
    // Resize works in place, so an equal pointer shows only that nothing was swapped; the pixel
    // below shows that the content was kept.
    EXPECT_EQ(mContext->GetCurrentSurface().Get(), surface);
    EXPECT_EQ(SurfacePixel(5, 5), 0xFFFF0000u);
    Finish();
}

TEST_F(GdiRenderContext, WholeViewportUpdateAndResizeRebuildTheSurfaces)
{
    StartWhole();
    mRenderer->FillRect(RectL{5, 5, 1, 1}, LColor{1, 0, 0, 1}, false);
    Finish();
    StartWhole();
    EXPECT_EQ(SurfacePixel(5, 5), 0u) << "made afresh for a whole redraw";
    mRenderer->FillRect(RectL{5, 5, 1, 1}, LColor{1, 0, 0, 1}, false);
    Finish();

    window::ResizeHeadlessWindow(mWindow, 80, 50);
    mContext->viewport = RectL{0, 0, 80, 50};
    // The update is partial on purpose: only the changed size can cause the rebuild here.
    Start(RectL{0, 0, 10, 10});
    EXPECT_EQ(mContext->GetCurrentSurface()->GetSize(), (SizeT<LONG>{80, 50}));
    EXPECT_EQ(mContext->GetSecondSurface()->GetSize(), (SizeT<LONG>{80, 50}));
    EXPECT_EQ(SurfacePixel(5, 5), 0u);
    Finish();
}

TEST_F(GdiRenderContext, AWindowLargerThanTheLargestSurfaceIsDrawnClippedToIt)
{
    const struct
    {
        LONG width;
        LONG height;
        SizeT<LONG> surface;
    } cases[] = {{6000, 40, {4096, 40}}, {30, 5000, {30, 4096}}, {4096, 20, {4096, 20}}};
    // The first two cases pass the limit on one side each; the third lies exactly on it and must
    // not be clipped.
    for (const auto& c : cases)
    {
        window::ResizeHeadlessWindow(mWindow, c.width, c.height);
        // The fixture's viewport has to follow the window too, since StartWhole and the context
        // must agree on what the whole is.
        mViewport = RectL{0, 0, c.width, c.height};
        mContext->viewport = mViewport;
        StartWhole();
        EXPECT_EQ(mContext->GetCurrentSurface()->GetSize(), c.surface) << c.width << "x" << c.height;
        EXPECT_EQ(mContext->GetSecondSurface()->GetSize(), c.surface) << c.width << "x" << c.height;
        // Across the surface's edge: its part inside reaches the window, the rest is clipped.
        mRenderer->FillRect(RectL{c.surface.width - 2, c.surface.height - 2, 10, 10}, LColor{1, 0, 0, 1}, false);
        Finish();
        // The last pixel of the surface, (4095, 39) in the first case, is red; two pixels further
        // right the window must still be untouched.
        EXPECT_EQ(window::FrontBufferPixel(mWindow, c.surface.width - 1, c.surface.height - 1), 0xFFFF0000u);
        if (c.width > c.surface.width)
        {
            EXPECT_EQ(window::FrontBufferPixel(mWindow, c.surface.width + 1, c.surface.height - 1), 0u);
        }
        if (c.height > c.surface.height)
        {
            EXPECT_EQ(window::FrontBufferPixel(mWindow, c.surface.width - 1, c.surface.height + 1), 0u);
        }

        // A partial update keeps the surfaces and what they hold.
        const LGDIRendererOffscreenSurface* surface = mContext->GetCurrentSurface().Get();
        // This would fail if the surface size were compared with the unclamped viewport.
        Start(RectL{0, 0, 10, 10});
        EXPECT_EQ(mContext->GetCurrentSurface().Get(), surface) << c.width << "x" << c.height;
        EXPECT_EQ(SurfacePixel(c.surface.width - 1, c.surface.height - 1), 0xFFFF0000u);
        Finish();
    }
}

TEST_F(GdiRenderContext, OnlyTheUpdateRectanglesReachTheWindow)
{
    mContext->updateRegion.Clear();
    mContext->updateRegion.AddRect(10, 20, 13, 22);
    mContext->updateRegion.AddRect(40, 5, 42, 9);
    mRenderer->RenderStart(mContext);
    // Every pixel gets a colour of its own position, so that a rectangle copied from the wrong
    // place is noticed, not just a missing one. The fills do not blend, so they ignore clipping
    // and cover the whole surface.
    for (LONG y = 0; y < 48; ++y)
        for (LONG x = 0; x < 64; ++x)
            mRenderer->FillRect(RectL{x, y, 1, 1}, LColor{0, x / 63.0f, y / 47.0f, 1}, false);
    Finish();
    const std::vector<std::uint32_t> front = window::ReadFrontBuffer(mWindow);
    for (LONG y = 0; y < 48; ++y)
        for (LONG x = 0; x < 64; ++x)
        {
            // The right and bottom edges are exclusive: the first rectangle covers x 10 to 12 and
            // y 20 to 21.
            const bool updated = (x >= 10 && x < 13 && y >= 20 && y < 22) || (x >= 40 && x < 42 && y >= 5 && y < 9);
            const ARGB drawn = static_cast<ARGB>(LColor{0, x / 63.0f, y / 47.0f, 1}.ToPacked());
            ASSERT_EQ(front[static_cast<std::size_t>(y * 64 + x)], updated ? drawn : 0u) << x << "," << y;
        }
}

TEST_F(GdiRenderContext, OffscreenContextsPresentNothing)
{
    // The context is given a real window and a full update region, so its offscreen flag is all
    // that keeps the blue fill from the window.
    RCPtr<LRenderContextInfo> offscreen;
    ASSERT_EQ(mRenderer->InitRenderContextInfo({0, 0, 64, 48}, mWindow, true, offscreen), S_OK);
    offscreen->updateRegion.AddRect(0, 0, 64, 48);
    mRenderer->RenderStart(offscreen);
    mRenderer->FillRect(RectL{0, 0, 64, 48}, LColor{0, 0, 1, 1}, true);
    mRenderer->RenderFinish(offscreen);
    EXPECT_EQ(window::FrontBufferPixel(mWindow, 1, 1), 0u);
}

} // namespace
} // namespace QV::Testing
