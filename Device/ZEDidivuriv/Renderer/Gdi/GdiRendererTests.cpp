/*
 * Drives the GDI+ renderer through bitmap, fill, path, pass, opacity and text operations and
 * checks what comes out. Results are judged by reading pixels back from the offscreen surface, by
 * looking into the renderer's caches, or by differences between GDI+ call counts taken around a
 * draw. Drawing tests open a pass on the fixture's context, draw, read the surface while the pass
 * is still open and then finish it. Source bitmaps whose pixels encode their own coordinates show
 * which source pixel landed where.
 */
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRendererTestSupport.h"

#include <climits>
#include <functional>
#include <tuple>
#include <vector>
#include <stdexcept>
#include <string>

namespace QV::Testing
{
namespace
{
// A bitmap whose every pixel names its own position: 0xFF, then x, then y.
RCPtr<LBitmap> PositionBitmap(LONG width, LONG height)
{
    // The fill makes the pixels opaque, so even Position(0, 0), which is black, differs from an
    // untouched surface pixel of 0. x goes into the green byte and y into the blue one, so both
    // sides must stay at 256 or below, or coordinates run into each other.
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({width, height}, LColor{0, 0, 0, 1});
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            GdipBitmapSetPixel(bitmap->GetSourceImage(), x, y, 0xFF000000u | static_cast<ARGB>(x) << 8 | static_cast<ARGB>(y));
    return bitmap;
}

ARGB Position(LONG x, LONG y)
{
    // Must encode exactly as PositionBitmap does: Position(8, 3) is 0xFF000803.
    return 0xFF000000u | static_cast<ARGB>(x) << 8 | static_cast<ARGB>(y);
}

// Gives the message of a raised standard exception, or an empty string when the action returns
// normally. Other exception types pass through to the test framework.
std::string RaisedText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return {};
}

using GdiRendererDrawBitmap = GdiRendererFixture;

// With a 10 by 10 tile, 29 pixels need three tiles each way, the last cut to 9 pixels, which makes
// nine image draws and no texture. At a width of 30 the renderer changes to a texture brush.
TEST_F(GdiRendererDrawBitmap, TilesUpToThreeAcrossOneByOneAndBeyondWithATextureBrush)
{
    RCPtr<LBitmap> tile = PositionBitmap(10, 10);
    StartWhole();
    // The counters are running totals, so the checks use differences between snapshots.
    const gdiplus::CallCounts before = gdiplus::GetCallCounts();
    mRenderer->DrawBitmap(tile, RectL{0, 0, 29, 29}, ResizeTile);
    const gdiplus::CallCounts nine = gdiplus::GetCallCounts();
    EXPECT_EQ(nine.drawImage - before.drawImage, 9u);
    EXPECT_EQ(nine.createTexture, before.createTexture);
    for (LONG at : {0, 10, 20})
    {
        EXPECT_EQ(SurfacePixel(at, at), Position(0, 0)) << at;
        EXPECT_EQ(SurfacePixel(at + 8, 0), Position(8, 0)) << at;
    }
    // Pixel 28 is the ninth of the tile starting at 20, hence Position(8, 8). Column 29 lies just
    // past the destination and stays blank.
    EXPECT_EQ(SurfacePixel(28, 28), Position(8, 8));
    EXPECT_EQ(SurfacePixel(29, 0), 0u);

    // Placed at row 30, below the first tiling, so the pixels read cannot come from it. Row 33
    // shows tile row 3.
    mRenderer->DrawBitmap(tile, RectL{0, 30, 30, 10}, ResizeTile);
    const gdiplus::CallCounts brushed = gdiplus::GetCallCounts();
    EXPECT_EQ(brushed.createTexture - nine.createTexture, 1u);
    EXPECT_EQ(brushed.drawImage - nine.drawImage, 1u);
    for (LONG x = 0; x < 30; ++x)
        EXPECT_EQ(SurfacePixel(x, 33), Position(x % 10, 3)) << x;
    Finish();
}

TEST_F(GdiRendererDrawBitmap, CentreShowsTheMiddleAndFitKeepsTheAspect)
{
    StartWhole();
    // The source is 20 pixels larger each way, so half of that, 10, is cut from each side:
    // destination pixel (0, 0) shows source pixel (10, 10).
    mRenderer->DrawBitmap(PositionBitmap(40, 40), RectL{0, 0, 20, 20}, ResizeCenter);
    for (LONG y = 0; y < 20; y += 7)
        for (LONG x = 0; x < 20; x += 3)
            EXPECT_EQ(SurfacePixel(x, y), Position(10 + x, 10 + y)) << x << "," << y;

    // Fitting 40 by 20 into 20 by 20 halves it to 20 by 10. The spare 10 rows are split evenly, so
    // rows 5 to 14 are painted and the rest stay blank.
    mRenderer->DrawBitmap(LBitmap::CreateFilledBitmap({40, 20}, LColor{1, 0, 0, 1}), RectL{30, 0, 20, 20}, ResizeFit);
    for (LONG y = 0; y < 20; ++y)
    {
        const bool inside = y >= 5 && y < 15;
        EXPECT_EQ(SurfacePixel(40, y) >> 24, inside ? 0xFFu : 0u) << y;
    }
    Finish();
}

// When the destination has the bitmap's own size the resize type is not examined, so even 17 and
// -4 draw normally. The far corner is (3 + 8 - 1, 2 + 6 - 1), which is (10, 7).
TEST_F(GdiRendererDrawBitmap, OwnSizeIsDrawnOneToOneWhateverTheType)
{
    RCPtr<LBitmap> bitmap = PositionBitmap(8, 6);
    StartWhole();
    for (int type : {0, 1, 2, 3, 17, -4})
    {
        mRenderer->DrawBitmap(bitmap, RectL{3, 2, 8, 6}, type);
        EXPECT_EQ(SurfacePixel(3, 2), Position(0, 0)) << type;
        EXPECT_EQ(SurfacePixel(10, 7), Position(7, 5)) << type;
    }
    Finish();
}

// The destination differs from the 8 by 6 source, so the type matters and 4 is refused. The key is
// entered before the refusal, which leaves one key whose entry holds no rendering.
TEST_F(GdiRendererDrawBitmap, UnknownTypeForAnotherSizeRaisesAndLeavesTheEntryEmpty)
{
    RCPtr<LBitmap> bitmap = PositionBitmap(8, 6);
    StartWhole();
    const std::string text = RaisedText([&] { mRenderer->DrawBitmap(bitmap, RectL{0, 0, 16, 12}, 4); });
    // A search from the end limited to position 0 can only match at the start, so this is a prefix
    // test; the message may carry more text after it.
    EXPECT_EQ(text.rfind("Invalid Argument : Invalid ResizeType passed to DrawBitmap. : QV::LGDIRenderer::DrawBitmap", 0), 0u)
        << text;
    EXPECT_EQ(mRenderer->GetBitmapCache().GetKeyCount(), 1);
    EXPECT_TRUE(mRenderer->GetBitmapCache().GetEntry(0).IsEmpty());
    Finish();
}

TEST_F(GdiRendererDrawBitmap, EmptyPartDrawsNothingWhateverTheType)
{
    RCPtr<LBitmap> bitmap = PositionBitmap(8, 6);
    // The part starts at x 20, beyond the bitmap's width of 8, so it comes out with width 0.
    // Drawing it must return before the cache is touched, hence the key count of 0.
    ConstRCPtr<LBitmap> outside = bitmap->CreateSubBitmap(RectL{20, 0, 4, 4});
    ASSERT_EQ(outside->GetSize().width, 0);
    StartWhole();
    for (int type : {0, 1, 2, 3})
        mRenderer->DrawBitmap(outside, RectL{0, 0, 30, 30}, type);
    EXPECT_EQ(SurfacePixel(0, 0), 0u);
    EXPECT_EQ(mRenderer->GetBitmapCache().GetKeyCount(), 0);
    Finish();
}

// No pass has been started, so there is no surface to draw into. The draw raises instead of being
// silently dropped.
TEST_F(GdiRendererDrawBitmap, OutsideAPassRaises)
{
    const std::string text =
        RaisedText([&] { mRenderer->DrawBitmap(PositionBitmap(2, 2), RectL{0, 0, 2, 2}, ResizeStretch); });
    EXPECT_EQ(text.rfind("Runtime Error : QV::LGDIRenderer::DrawBitmap", 0), 0u) << text;
}

TEST_F(GdiRendererDrawBitmap, EachSizeGetsOneRenderingThatLaterDrawsReuse)
{
    RCPtr<LBitmap> bitmap = PositionBitmap(10, 10);
    StartWhole();
    mRenderer->DrawBitmap(bitmap, RectL{0, 0, 20, 20}, ResizeStretch);
    mRenderer->DrawBitmap(bitmap, RectL{0, 0, 30, 30}, ResizeStretch);
    EXPECT_EQ(mRenderer->GetBitmapCache().GetKeyCount(), 2);
    const gdiplus::CallCounts before = gdiplus::GetCallCounts();
    // The position is not part of the cache key, so this finds the 20 by 20 rendering made at (0,
    // 0). It costs one cached-bitmap draw, with no image draw and no new key.
    mRenderer->DrawBitmap(bitmap, RectL{5, 5, 20, 20}, ResizeStretch);
    const gdiplus::CallCounts after = gdiplus::GetCallCounts();
    EXPECT_EQ(after.drawImage, before.drawImage);
    EXPECT_EQ(after.drawCachedBitmap - before.drawCachedBitmap, 1u);
    EXPECT_EQ(mRenderer->GetBitmapCache().GetKeyCount(), 2);
    Finish();
}

TEST_F(GdiRendererDrawBitmap, AnotherResizeTypeAtTheSameSizeIsRenderedAnew)
{
    RCPtr<LBitmap> bitmap = PositionBitmap(10, 10);
    StartWhole();
    mRenderer->DrawBitmap(bitmap, RectL{0, 0, 20, 20}, ResizeStretch);
    mRenderer->DrawBitmap(bitmap, RectL{0, 0, 20, 20}, ResizeTile);
    // A tiling repeats the bitmap's first pixel in the second tile; a stretch would not.
    EXPECT_EQ(SurfacePixel(10, 10), Position(0, 0));
    // Bitmap and size are equal for both draws; the resize type alone makes the second key.
    EXPECT_EQ(mRenderer->GetBitmapCache().GetKeyCount(), 2);
    Finish();
}

// Entry 0 is the bitmap drawn again in later passes and entry 1 the one drawn only in the first.
// Passes that draw nothing still purge, so the clock alone decides when.
TEST_F(GdiRendererDrawBitmap, PurgeAfterFiveMinutesFreesOnlyRenderingsUnusedSinceThePreviousOne)
{
    RCPtr<LBitmap> kept = PositionBitmap(4, 4);
    RCPtr<LBitmap> dropped = PositionBitmap(5, 5);
    const auto pass = [&](DWORD now, const std::function<void()>& draw) {
        // The time must be set before the pass starts, since the purge check reads the shell's
        // clock during the pass.
        mShell.mMilliseconds = now;
        StartWhole();
        draw();
        Finish();
    };
    pass(1000, [&] {
        mRenderer->DrawBitmap(kept, RectL{0, 0, 8, 8}, ResizeStretch);
        mRenderer->DrawBitmap(dropped, RectL{0, 0, 8, 8}, ResizeStretch);
    });
    // Not yet five minutes: nothing purged.
    pass(301000, [] {});
    // 301000 is exactly 300000 after the starting time of 1000, and the period has to be exceeded.
    // One millisecond later it is.
    EXPECT_FALSE(mRenderer->GetBitmapCache().GetEntry(1).IsEmpty());
    // The first purge marks the uses so far; the renderings used before it stay for one period.
    pass(301001, [] {});
    EXPECT_FALSE(mRenderer->GetBitmapCache().GetEntry(0).IsEmpty());
    EXPECT_FALSE(mRenderer->GetBitmapCache().GetEntry(1).IsEmpty());
    pass(400000, [&] { mRenderer->DrawBitmap(kept, RectL{0, 0, 8, 8}, ResizeStretch); });
    // Both were used up to the last mark: both stay.
    pass(601002, [] {});
    EXPECT_FALSE(mRenderer->GetBitmapCache().GetEntry(0).IsEmpty());
    EXPECT_FALSE(mRenderer->GetBitmapCache().GetEntry(1).IsEmpty());
    pass(700000, [&] { mRenderer->DrawBitmap(kept, RectL{0, 0, 8, 8}, ResizeStretch); });
    // 901003 is 300001 after the purge at 601002, so another one is due. Entry 1, last drawn in
    // the first pass, is now freed, while entry 0 was drawn at 700000 and stays.
    pass(901003, [] {});
    EXPECT_FALSE(mRenderer->GetBitmapCache().GetEntry(0).IsEmpty());
    EXPECT_TRUE(mRenderer->GetBitmapCache().GetEntry(1).IsEmpty());
    EXPECT_EQ(mRenderer->GetBitmapCache().GetKeyCount(), 2) << "keys stay until an entry is reused";
}

using GdiRendererFill = GdiRendererFixture;

// An unblended fill writes straight to surface coordinates: neither the translation nor the
// one-pixel clip set here moves or cuts it. The opaque blue beneath would show through if the
// half-transparent red were blended.
TEST_F(GdiRendererFill, UnblendedFillKeepsTheExactColourWhateverTheTranslation)
{
    const LColor halfRed{1.0f, 0.0f, 0.0f, 0.5f};
    const ARGB expected = static_cast<ARGB>(halfRed.ToPacked());
    for (const PointD origin : {PointD(0, 0), PointD(7, 3), PointD(-20, 11.5)})
    {
        StartWhole();
        mRenderer->FillRect(RectL{0, 0, 64, 48}, LColor{0, 0, 1, 1}, true);
        mRenderer->PushState();
        mRenderer->Translate(origin);
        mRenderer->SetClipRect(RectD(0, 0, 1, 1));
        mRenderer->FillRect(RectL{4, 5, 6, 7}, halfRed, false);
        mRenderer->PopState();
        // The rectangle covers x 4 to 9 and y 5 to 11, so these are its first and last pixels; the
        // next two checks lie one step outside.
        EXPECT_EQ(SurfacePixel(4, 5), expected);
        EXPECT_EQ(SurfacePixel(9, 11), expected);
        EXPECT_EQ(SurfacePixel(10, 11), 0xFF0000FFu);
        EXPECT_EQ(SurfacePixel(9, 12), 0xFF0000FFu);
        Finish();
    }
}

TEST_F(GdiRendererFill, UnblendedFillIsCutToTheSurface)
{
    StartWhole();
    // The right edge is about half of INT_MAX, so the rectangle surrounds the whole surface
    // without its own sum overflowing.
    mRenderer->FillRect(RectL{INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX}, LColor{0, 1, 0, 1}, false);
    EXPECT_EQ(SurfacePixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(SurfacePixel(63, 47), 0xFF00FF00u);
    // Here x plus width goes past INT_MAX, so the edge does not fit a 32-bit integer. The
    // rectangle lies wholly off the surface.
    mRenderer->FillRect(RectL{INT_MAX - 2, 0, 100, 10}, LColor{1, 0, 0, 1}, false);
    // Cut from 160 by 140 to the surface's 64 by 48, leaving x 60 to 63 and y 40 to 47 red. Column
    // 59 keeps the green.
    mRenderer->FillRect(RectL{60, 40, 100, 100}, LColor{1, 0, 0, 1}, false);
    EXPECT_EQ(SurfacePixel(59, 47), 0xFF00FF00u);
    EXPECT_EQ(SurfacePixel(63, 47), 0xFFFF0000u);
    Finish();
}

// The list is painted from its last entry to its first, so the small red square, added first, ends
// up over the blue one. Scaled by 2 and moved by 10, red covers 12 to 15 and blue 10 to 17 each
// way.
TEST_F(GdiRendererFill, ColourRectListDrawsTheFirstOnTopScaledAndOffset)
{
    ColorRectListT<float> list;
    list.Add(RectF{1, 1, 2, 2}, 0xFFFF0000u);
    list.Add(RectF{0, 0, 4, 4}, 0xFF0000FFu);
    list.mHorizontalScale = 2;
    list.mVerticalScale = 2;
    StartWhole();
    mRenderer->FillColorRectList(list, PointD(10, 10), false);
    EXPECT_EQ(SurfacePixel(10, 10), 0xFF0000FFu);
    EXPECT_EQ(SurfacePixel(12, 12), 0xFFFF0000u);
    EXPECT_EQ(SurfacePixel(17, 17), 0xFF0000FFu);
    EXPECT_EQ(SurfacePixel(18, 18), 0u);
    // The offset is applied for the list only; the state's translation must be back at zero for
    // later draws.
    EXPECT_EQ(mContext->current.translation, PointD(0, 0));
    Finish();
}

using GdiRendererPaths = GdiRendererFixture;

// Five points make two separate segments, so the path holds four points and the fifth is dropped.
TEST_F(GdiRendererPaths, SegmentsPairThePointsAndIgnoreAnOddLastOne)
{
    PolylineT<float> points;
    points.mPoints = {{2, 2}, {12, 2}, {2, 6}, {12, 6}, {2, 10}};
    StartWhole();
    mRenderer->DrawLineSegments(points, LColor{0, 0, 0, 1}, PointF{0, 0}, PointF{1, 1}, true);
    INT count = 0;
    GdipGetPointCount(mRenderer->GetPathCache().GetEntry(0).object->Get(), &count);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(SurfacePixel(7, 2), 0xFF000000u);
    EXPECT_EQ(SurfacePixel(7, 6), 0xFF000000u);
    // (7, 4) is halfway between (12, 2) and (2, 6), the end of one segment and the start of the
    // next. A joined polyline would paint it.
    EXPECT_EQ(SurfacePixel(7, 4), 0u);
    EXPECT_EQ(SurfacePixel(2, 8), 0u);
    Finish();
}

TEST_F(GdiRendererPaths, ScaleWithinAFloatStepOfOneDrawsTheCachedPathItself)
{
    PolylineT<float> points;
    points.mPoints = {{2, 2}, {20, 2}, {20, 20}};
    StartWhole();
    mRenderer->FillPolygon(points, LColor{1, 0, 0, 1}, PointF{0, 0}, PointF{1, 1}, true);
    // Counted after the first fill, which builds and caches the path.
    const std::size_t before = gdiplus::GetCallCounts().clonePath;
    // A scale of 1.000001 is treated as one, so no matrix is needed and the cached path is filled
    // directly. At 1.00001 the fill goes through a transformed copy, which costs one clone and
    // leaves the cached path unscaled.
    mRenderer->FillPolygon(points, LColor{1, 0, 0, 1}, PointF{0, 0}, PointF{1.000001f, 1}, true);
    EXPECT_EQ(gdiplus::GetCallCounts().clonePath, before);
    mRenderer->FillPolygon(points, LColor{1, 0, 0, 1}, PointF{0, 0}, PointF{1.00001f, 1}, true);
    EXPECT_EQ(gdiplus::GetCallCounts().clonePath, before + 1);
    Finish();
}

TEST_F(GdiRendererPaths, ChangedOrUncachedPolylinesAreBuiltAgain)
{
    PolylineT<float> points;
    points.mPoints = {{2, 2}, {20, 2}, {20, 20}};
    StartWhole();
    mRenderer->DrawPolygon(points, LColor{1, 0, 0, 1}, PointF{5, 5}, PointF{1, 1}, true);
    // Building the cached path clears the polyline's changed flag, which marks the path as up to
    // date.
    EXPECT_FALSE(points.mChanged);
    // A plain pointer without a reference of its own. The uncached draw below empties the entry,
    // so it must not be followed after that.
    const LGDIRenderer::LGraphicsPath* first = mRenderer->GetPathCache().GetEntry(0).object.Get();
    ASSERT_NE(first, nullptr);
    // The top edge runs from (2, 2) to (20, 2); the offset of 5 moves it to row 7, x 7 to 25.
    EXPECT_EQ(SurfacePixel(15, 7), 0xFFFF0000u) << "drawn at the offset";
    mRenderer->DrawPolygon(points, LColor{1, 0, 0, 1}, PointF{0, 0}, PointF{1, 1}, false);
    EXPECT_TRUE(mRenderer->GetPathCache().GetEntry(0).IsEmpty());
    EXPECT_EQ(mContext->current.translation, PointD(0, 0));
    Finish();
}

// Draws each shape twice, before and after a push and pop, and compares how many pixels it
// painted. Restoring the clip must not change how edges are rasterised.
TEST_F(GdiRendererPaths, OutlinesAndFillsDrawTheSameOnceTheClipIsBackAtTheRoot)
{
    PolylineT<float> points;
    points.mPoints = {{4, 4}, {40, 4}, {40, 30}, {4, 30}};
    const auto painted = [&] {
        INT count = 0;
        for (INT y = 0; y < 48; ++y)
            for (INT x = 0; x < 64; ++x)
                count += SurfacePixel(x, y) != 0 ? 1 : 0;
        return count;
    };
    const std::function<void()> shapes[] = {
        [&] { mRenderer->FillPolygon(points, LColor{1, 0, 0, 1}, PointF{0, 0}, PointF{1, 1}, false); },
        [&] { mRenderer->DrawPolygon(points, LColor{1, 0, 0, 1}, PointF{0, 0}, PointF{1, 1}, false); },
        [&] { mRenderer->FrameRect(RectL{4, 4, 36, 26}, LColor{1, 0, 0, 1}, 1); },
    };
    int n = 0;
    for (const std::function<void()>& shape : shapes)
    {
        SCOPED_TRACE(n++);
        StartWhole();
        mRenderer->FillRect(mViewport, LColor{0, 0, 0, 0}, false);
        shape();
        const INT fresh = painted();
        // Unblended, so transparent black replaces the first drawing; blended, it would leave it
        // in place and the second count would be meaningless.
        mRenderer->FillRect(mViewport, LColor{0, 0, 0, 0}, false);
        mRenderer->PushState();
        mRenderer->PopState();
        shape();
        EXPECT_GT(fresh, 0);
        EXPECT_EQ(painted(), fresh);
        Finish();
    }
}

using GdiRendererPasses = GdiRendererFixture;

// Passes nest and must be finished in reverse order of their starts. Finishing the outer context
// while the inner is current raises before anything changes: the depth stays 2 and the inner pass
// can still draw and finish.
TEST_F(GdiRendererPasses, FinishForAnotherContextLeavesThePassUntouched)
{
    RCPtr<LRenderContextInfo> inner;
    ASSERT_EQ(mRenderer->InitRenderContextInfo({0, 0, 8, 8}, nullptr, true, inner), S_OK);
    StartWhole();
    mRenderer->RenderStart(inner);
    const std::string text = RaisedText([&] { mRenderer->RenderFinish(mContext); });
    EXPECT_EQ(text.rfind("Runtime Error : RenderFinish context does not match RenderStart context", 0), 0u) << text;
    EXPECT_EQ(mRenderer->GetRenderContextDepth(), 2u);
    EXPECT_EQ(mRenderer->GetCurrentGdiContext(), inner.Get());
    // The inner pass still draws.
    mRenderer->FillRect(RectL{0, 0, 2, 2}, LColor{1, 1, 1, 1}, false);
    auto* innerGdi = dynamic_cast<LGDIRenderContextInfo*>(inner.Get());
    ARGB value = 0;
    GdipBitmapGetPixel(innerGdi->GetCurrentSurface()->GetBitmap().Get(), 1, 1, &value);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    mRenderer->RenderFinish(inner);
    // Finishing the inner pass makes the outer context current again, so the outer pass can be
    // completed.
    EXPECT_EQ(mRenderer->GetCurrentGdiContext(), mContext.Get());
    Finish();
    EXPECT_EQ(mRenderer->GetRenderContextDepth(), 0u);
}

TEST_F(GdiRendererPasses, FactoryMakesTheGdiPlusRendererForTypeOne)
{
    RCPtr<LRenderer> renderer = LRenderer::Create(RendererTypeGdiPlus, mWindow);
    ASSERT_TRUE(renderer);
    // Compared with the literal 1, so a changed value of the constant shows up here.
    EXPECT_EQ(renderer->GetRendererType(), 1);
    EXPECT_NE(dynamic_cast<LGDIRenderer*>(renderer.Get()), nullptr);
}

TEST_F(GdiRendererPasses, OffscreenSurfaceMovesItsContentAndDrawsPartsOneToOne)
{
    RCPtr<LRenderContextInfo> offscreen;
    ASSERT_EQ(mRenderer->InitRenderContextInfo({0, 0, 8, 8}, nullptr, true, offscreen), S_OK);
    mRenderer->RenderStart(offscreen);
    mRenderer->FillRect(RectL{0, 0, 1, 1}, LColor{1, 0, 0, 1}, false);
    mRenderer->RenderFinish(offscreen);
    // Called with no pass open: it shifts the surface's own content, so the red pixel goes from
    // (0, 0) to (2, 3) and the place it left becomes transparent.
    EXPECT_EQ(mRenderer->DrawOffscreenSurface(offscreen, PointL{2, 3}), S_OK);
    auto* gdi = dynamic_cast<LGDIRenderContextInfo*>(offscreen.Get());
    // The second value starts at 1, so a failed read cannot pass for the expected 0.
    ARGB moved = 0, left = 1;
    GdipBitmapGetPixel(gdi->GetCurrentSurface()->GetBitmap().Get(), 2, 3, &moved);
    GdipBitmapGetPixel(gdi->GetCurrentSurface()->GetBitmap().Get(), 0, 0, &left);
    EXPECT_EQ(moved, 0xFFFF0000u);
    EXPECT_EQ(left, 0u);

    StartWhole();
    EXPECT_EQ(mRenderer->DrawOffscreenSurfacePart(offscreen, PointL{10, 10}, RectL{2, 3, 1, 1}), S_OK);
    EXPECT_EQ(SurfacePixel(10, 10), 0xFFFF0000u);
    // The fixture's context belongs to a window, not to an offscreen surface. Both calls refuse it
    // through their return value and do not raise.
    EXPECT_EQ(mRenderer->DrawOffscreenSurfacePart(mContext, PointL{0, 0}, RectL{0, 0, 1, 1}), E_INVALIDARG);
    EXPECT_EQ(mRenderer->DrawOffscreenSurface(mContext, PointL{0, 0}), E_INVALIDARG);
    Finish();
}

using GdiRendererOpacity = GdiRendererFixture;

// Each case is drawn once with alpha 0.5 at full opacity and once with alpha 1 at opacity 0.5. The
// two must match pixel for pixel, and that holds for the replacing fill too.
TEST_F(GdiRendererOpacity, EveryColourOperationDrawsAsIfItsAlphaWereMultipliedByTheOpacity)
{
    PolylineT<float> triangle;
    triangle.mPoints = {{4, 4}, {40, 8}, {12, 40}};
    triangle.mLineWidth = 2;
    const struct
    {
        const char* what;
        std::function<void(LGDIRenderer&, const LColor&)> draw;
    } cases[] = {
        {"blended fill", [](LGDIRenderer& r, const LColor& c) { r.FillRect(RectL{4, 4, 30, 20}, c, true); }},
        {"replacing fill", [](LGDIRenderer& r, const LColor& c) { r.FillRect(RectL{4, 4, 30, 20}, c, false); }},
        {"frame", [](LGDIRenderer& r, const LColor& c) { r.FrameRect(RectL{4, 4, 30, 20}, c, 3); }},
        {"line", [](LGDIRenderer& r, const LColor& c) { r.DrawLine(PointF{2, 2}, PointF{60, 40}, c, 2); }},
        {"polygon", [&](LGDIRenderer& r, const LColor& c) { r.FillPolygon(triangle, c, {}, {1, 1}, false); }},
        {"polyline", [&](LGDIRenderer& r, const LColor& c) { r.DrawPolyline(triangle, c, {}, {1, 1}, false); }},
        {"text", [](LGDIRenderer& r, const LColor& c) {
             r.DrawText(u"Fade", LFont::GetFont(u"DejaVu Sans", 12, 0), PointL{4, 4}, c);
         }},
    };
    const LColor opaque{0.2f, 0.6f, 0.9f, 1.0f};
    const LColor half{0.2f, 0.6f, 0.9f, 0.5f};
    for (const auto& c : cases)
    {
        StartWhole();
        mRenderer->FillRect(mViewport, LColor{0, 0, 0, 0}, false);
        c.draw(*mRenderer, half);
        std::vector<ARGB> expected;
        for (INT y = 0; y < 48; ++y)
            for (INT x = 0; x < 64; ++x)
                expected.push_back(SurfacePixel(x, y));
        // Cleared before the push, while the opacity is still full, so the second drawing starts
        // from the same blank surface as the first.
        mRenderer->FillRect(mViewport, LColor{0, 0, 0, 0}, false);
        mRenderer->PushState();
        mRenderer->SetOpacity(0.5f);
        c.draw(*mRenderer, opaque);
        mRenderer->PopState();
        int drawn = 0;
        for (INT y = 0; y < 48; ++y)
            for (INT x = 0; x < 64; ++x)
            {
                drawn += SurfacePixel(x, y) != 0 ? 1 : 0;
                // The expected pixels were stored row by row, 64 to a row, so (3, 2) is at index
                // 131.
                ASSERT_EQ(SurfacePixel(x, y), expected[static_cast<size_t>(y * 64 + x)]) << c.what << " at " << x << "," << y;
            }
        // Guards against two blank surfaces comparing equal, for instance when a shape draws
        // nothing at all.
        EXPECT_GT(drawn, 0) << c.what;
        Finish();
    }
}

TEST_F(GdiRendererOpacity, BitmapAtHalfOpacityKeepsItsColoursAtHalfTheirAlphaAndTheCacheUntouched)
{
    RCPtr<LBitmap> tile = PositionBitmap(10, 10);
    StartWhole();
    mRenderer->PushState();
    mRenderer->SetOpacity(0.5f);
    mRenderer->DrawBitmap(tile, RectL{0, 0, 20, 10}, ResizeTile);
    mRenderer->PopState();
    for (LONG x = 0; x < 20; x += 3)
    {
        // The surface was blank, so the pixel carries the faded alpha itself. Half of 255 is
        // 127.5, and the tolerance of 1 accepts either rounding.
        const ARGB pixel = SurfacePixel(x, 4);
        EXPECT_EQ(pixel & 0x00FFFFFFu, Position(x % 10, 4) & 0x00FFFFFFu) << x;
        EXPECT_NEAR(static_cast<int>(pixel >> 24), 128, 1) << x;
    }
    EXPECT_EQ(SurfacePixel(20, 4), 0u);
    EXPECT_EQ(mRenderer->GetBitmapCache().GetKeyCount(), 0) << "a faded rendering is not kept";
    mRenderer->DrawBitmap(tile, RectL{0, 20, 10, 10}, ResizeStretch);
    EXPECT_EQ(SurfacePixel(3, 24), Position(3, 4)) << "back at full opacity after the pop";
    Finish();
}

using GdiRendererText = GdiRendererFixture;

// A start at or past the end of the text gives a zero-width rectangle at its right edge, whatever
// the count. An empty text gives all zeros, overwriting the values the rectangle held before.
// Measuring needs no open pass.
TEST_F(GdiRendererText, MeasuringTheEndGivesThePositionAfterTheText)
{
    ConstRCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 12, 0);
    RectF whole, end, beyond, empty{1, 2, 3, 4};
    mRenderer->MeasureString(whole, u"abc", font, 0, 3);
    mRenderer->MeasureString(end, u"abc", font, 3, 5);
    mRenderer->MeasureString(beyond, u"abc", font, 9, 0);
    mRenderer->MeasureString(empty, u"", font, 0, 1);
    EXPECT_GT(whole.width, 0);
    EXPECT_EQ(end, (RectF{whole.x + whole.width, whole.y, 0, whole.height}));
    EXPECT_EQ(beyond, end);
    EXPECT_EQ(empty, (RectF{0, 0, 0, 0}));
}

TEST_F(GdiRendererText, MetricsComeFromPixelFontsAndDrawingFromPointFonts)
{
    ConstRCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 12, 0);
    int height = 0, ascent = 0, descent = 0;
    EXPECT_EQ(mRenderer->GetFontMetrics(font, height, ascent, descent), S_OK);
    // DejaVu Sans: em 2048, Windows ascent 1901 and descent 483, line spacing 2384.
    EXPECT_EQ(height, 19);
    EXPECT_EQ(ascent, -15);
    EXPECT_EQ(descent, 4);
    StartWhole();
    mRenderer->DrawText(u"Hi", font, PointL{2, 2}, LColor{0, 0, 0, 1});
    Finish();
    RectF measured;
    // Measuring asks for the same font as the drawing before it, so the cache stays at two
    // entries, in order of first request.
    mRenderer->MeasureString(measured, u"Hi", font, 0, 2);
    const LGDIFontCache& cache = mRenderer->GetFontCache();
    ASSERT_EQ(cache.GetCount(), 2u) << "unit 2 for metrics; unit 3 at text scale 1 for drawing and measuring";
    EXPECT_EQ(cache.GetAt(0).unit, UnitPixel);
    EXPECT_EQ(cache.GetAt(1).unit, UnitPoint);
}

// The outputs start at 7 to prove that they are set to zero and not left alone. Drawing with such
// a font leaves the surface blank and raises nothing.
TEST_F(GdiRendererText, FamilyThatCannotBeMadeHasZeroMetricsAndDrawsNothing)
{
    ConstRCPtr<LFont> font = LFont::GetFont(u"No Such Family Installed", 12, 0);
    int height = 7, ascent = 7, descent = 7;
    mRenderer->GetFontMetrics(font, height, ascent, descent);
    EXPECT_EQ(std::tie(height, ascent, descent), std::make_tuple(0, 0, 0));
    StartWhole();
    mRenderer->DrawText(u"Hi", font, PointL{2, 2}, LColor{0, 0, 0, 1});
    for (INT y = 0; y < 48; ++y)
        for (INT x = 0; x < 64; ++x)
            ASSERT_EQ(SurfacePixel(x, y), 0u);
    Finish();
}
} // namespace
} // namespace QV::Testing
