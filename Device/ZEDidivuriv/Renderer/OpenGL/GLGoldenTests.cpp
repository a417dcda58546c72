/*
 * Draws small scenes through the OpenGL renderer into a headless window and compares what reaches
 * the front buffer with stored images. The fixture links the fonts, creates the window, the
 * renderer and one render context; ExpectScene then wraps a scene's drawing calls in a start and a
 * finish, reads the pixels and compares them. Scenes begin by filling the whole window white or
 * grey, so they do not depend on its earlier contents. Exact comparison is kept for scenes of
 * upright boxes and bitmaps, and a tolerance is used where lines, text or scaling bring in
 * smoothed edges.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLRenderer.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace QV::Testing
{
namespace
{
// The scenes of the GDI+ goldens, drawn by the OpenGL renderer against goldens of its own.
class GLGolden : public FontsFolder
{
protected:
    // The first fill of the scenes repeats this size as 96 by 64, so the numbers have to change
    // together.
    static constexpr LONG Width = 96;
    static constexpr LONG Height = 64;

    void SetUp() override
    {
        FontsFolder::SetUp();
        Link("DejaVuSans.ttf", "DejaVuSans.ttf");
        Link("DejaVuSans-Bold.ttf", "DejaVuSans-Bold.ttf");
        mWindow = window::CreateHeadlessWindow(Width, Height);
        mRenderer = LRenderer::Create(RendererTypeOpenGL, mWindow);
        ASSERT_EQ(mRenderer->InitRenderContextInfo(RectL{0, 0, Width, Height}, mWindow, false, mContext), S_OK);
    }
    // The render context and the renderer were both made on the window, so they are let go before
    // it is destroyed.
    void TearDown() override
    {
        mContext = nullptr;
        mRenderer = nullptr;
        DestroyWindow(mWindow);
        FontsFolder::TearDown();
    }

    // Runs one whole pass and compares the presented result. The front buffer is read after
    // RenderFinish, which is the step that brings the drawing there. A failed assertion returns
    // from this function alone, not from the test that called it.
    void ExpectScene(const std::string& name, GoldenTolerance tolerance, const std::function<void()>& draw)
    {
        ASSERT_EQ(mRenderer->RenderStart(mContext), S_OK);
        draw();
        ASSERT_EQ(mRenderer->RenderFinish(mContext), S_OK);
        std::vector<std::uint32_t> pixels = window::ReadFrontBuffer(mWindow);
        GpBitmap* rendering = nullptr;
        // The bitmap uses the vector's memory in place, with rows of Width * 4 bytes, so the
        // vector has to outlive it until it is disposed.
        ASSERT_EQ(GdipCreateBitmapFromScan0(Width, Height, Width * 4, PixelFormat32bppARGB,
                                            reinterpret_cast<BYTE*>(pixels.data()), &rendering),
                  Ok);
        // The prefix keeps these images apart from those of the other renderer under the same
        // scene names.
        ExpectMatchesGolden(rendering, "gl_" + name, tolerance);
        GdipDisposeImage(rendering);
    }

    // Declared first, so it is built before the renderer, which asks the shell for its clock and
    // texts, and destroyed after it.
    ApplicationShellDouble mShell;
    HWND mWindow = nullptr;
    RCPtr<LRenderer> mRenderer;
    RCPtr<LRenderContextInfo> mContext;
};

TEST_F(GLGolden, FillsWithAlpha)
{
    ExpectScene("fills", ExactPixels, [&] {
        mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{1, 1, 1, 1}, true);
        mRenderer->FillRect(RectL{8, 8, 40, 30}, LColor{0.9f, 0.1f, 0.1f, 1}, true);
        // Overlaps the red box from (28, 20) to (48, 38), so half-transparent blue is blended over
        // both red and white.
        mRenderer->FillRect(RectL{28, 20, 40, 30}, LColor{0.1f, 0.2f, 0.9f, 0.5f}, true);
        mRenderer->PushState();
        mRenderer->Translate(PointD(10, 4));
        // The translation by (10, 4) puts this box at (70, 44) to (90, 60). The fill after
        // PopState lands at its own coordinates only if the translation was undone.
        mRenderer->FillRect(RectL{60, 40, 20, 16}, LColor{0.1f, 0.7f, 0.2f, 0.25f}, true);
        mRenderer->PopState();
        // With blending off the box is cleared rather than painted.
        mRenderer->FillRect(RectL{80, 4, 12, 12}, LColor{0, 0, 0, 0.5f}, false);
    });
}

TEST_F(GLGolden, FramesAndLines)
{
    ExpectScene("frames_and_lines", AntialiasedPixels, [&] {
        mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{1, 1, 1, 1}, true);
        mRenderer->FrameRect(RectL{4, 4, 40, 30}, LColor{0, 0, 0, 1}, 1);
        // A half-transparent frame three pixels wide, so its corners and its crossing with the
        // black frame show how overlaps blend.
        mRenderer->FrameRect(RectL{20, 16, 40, 30}, LColor{0.8f, 0.1f, 0.1f, 0.5f}, 3);
        mRenderer->DrawLine(PointF{50, 4}, PointF{92, 60}, LColor{0.1f, 0.3f, 0.8f, 1}, 2);
        mRenderer->DrawLine(PointF{50, 60}, PointF{92, 60}, LColor{0, 0.5f, 0, 1}, 1);
        PolylineT<float> zigzag;
        zigzag.mPoints = {{4, 58}, {14, 42}, {24, 58}, {34, 42}, {44, 58}};
        zigzag.mLineWidth = 1.5f;
        // Cacheable at full opacity, so the line is drawn by way of a display list.
        mRenderer->DrawPolyline(zigzag, LColor{0.5f, 0, 0.5f, 1}, PointF{0, 0}, PointF{1, 1}, true);
    });
}

TEST_F(GLGolden, EvenOddPolygon)
{
    PolylineT<float> star;
    // The five points are joined in an order that makes the edges cross. The middle is enclosed
    // twice, so under the even-odd rule it stays unfilled and the background shows there.
    star.mPoints = {{48, 2}, {66, 60}, {16, 24}, {80, 24}, {30, 60}};
    ExpectScene("even_odd_polygon", AntialiasedPixels, [&] {
        mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{1, 1, 1, 1}, true);
        mRenderer->FillPolygon(star, LColor{0.9f, 0.6f, 0.1f, 1}, PointF{0, 0}, PointF{1, 1}, true);
        mRenderer->DrawPolygon(star, LColor{0.2f, 0.2f, 0.2f, 1}, PointF{0, 0}, PointF{1, 1}, true);
    });
}

TEST_F(GLGolden, BitmapsTiledCentredAndOneToOne)
{
    RCPtr<LBitmap> pattern = GoldenPattern();
    ExpectScene("bitmaps_exact", ExactPixels, [&] {
        mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{0.85f, 0.85f, 0.85f, 1}, true);
        mRenderer->DrawBitmap(pattern, RectL{2, 2, 8, 8}, ResizeStretch);
        mRenderer->DrawBitmap(pattern, RectL{14, 2, 20, 20}, ResizeTile);
        mRenderer->DrawBitmap(pattern, RectL{38, 2, 54, 20}, ResizeTile);
        mRenderer->DrawBitmap(pattern, RectL{2, 30, 20, 14}, ResizeCenter);
        mRenderer->DrawBitmap(pattern, RectL{30, 30, 4, 6}, ResizeCenter);
    });
}

// This renderer has no fit: its parts are stretched instead.
TEST_F(GLGolden, BitmapsStretched)
{
    RCPtr<LBitmap> pattern = GoldenPattern();
    ExpectScene("bitmaps_scaled", AntialiasedPixels, [&] {
        mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{0.85f, 0.85f, 0.85f, 1}, true);
        mRenderer->DrawBitmap(pattern, RectL{2, 2, 40, 24}, ResizeStretch);
        mRenderer->DrawBitmap(pattern, RectL{46, 2, 48, 24}, ResizeStretch);
        // An 8 by 4 part stretched to 30 by 30 is scaled 3.75 times across and 7.5 times down, so
        // mixing up the two axes would show.
        mRenderer->DrawBitmap(pattern->CreateSubBitmap(RectL{0, 0, 8, 4}), RectL{2, 30, 30, 30}, ResizeStretch);
    });
}

TEST_F(GLGolden, ColorizedImageAndGradient)
{
    RCPtr<LBitmap> pattern = GoldenPattern();
    ConstRCPtr<LColorizer> tint =
        LColorizer::CreateAnonymous(LColorizer::Solid, LColor{0.1f, 0.4f, 0.9f, 0.6f}, LColor{}, 0, 0, 0, 0);
    RCPtr<LBitmap> tinted = LBitmap::ApplyColorizer(tint, 1.0f, {}, pattern, ConstRCPtr<LBitmap>());
    // Runs from corner to corner of a 40 by 20 bitmap and is drawn at that same size. Its alpha
    // falls from 1 to 0.5, so the white background shows through towards the far end.
    RCPtr<LBitmap> gradient = LBitmap::CreateGradientFilledBitmap({40, 20}, LColor{0.9f, 0.2f, 0.1f, 1},
                                                                  LColor{0.1f, 0.2f, 0.9f, 0.5f}, PointL{0, 0},
                                                                  PointL{40, 20}, false);
    ExpectScene("colorized_and_gradient", AntialiasedPixels, [&] {
        mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{1, 1, 1, 1}, true);
        mRenderer->DrawBitmap(tinted, RectL{4, 4, 8, 8}, ResizeStretch);
        mRenderer->DrawBitmap(tinted, RectL{16, 4, 24, 16}, ResizeTile);
        mRenderer->DrawBitmap(gradient, RectL{48, 4, 40, 20}, ResizeStretch);
    });
}

TEST_F(GLGolden, DejaVuTextInTwoStylesAndColours)
{
    const ConstRCPtr<LFont> plain = LFont::GetFont(u"DejaVu Sans", 9, 0);
    const ConstRCPtr<LFont> bold = LFont::GetFont(u"DejaVu Sans", 9, QV::FontStyleBold);
    // Plain 9, bold 9, plain 7 and plain 16 are four different fonts to the glyph cache, so the
    // scene draws from four atlases in one pass.
    ExpectScene("text", AntialiasedPixels, [&] {
        mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{1, 1, 1, 1}, true);
        mRenderer->DrawText(WideString(u"Plain"), plain, PointL{4, 4}, LColor{0, 0, 0, 1});
        mRenderer->DrawText(WideString(u"bold"), bold, PointL{40, 4}, LColor{0, 0, 0, 1});
        mRenderer->DrawText(WideString(u"red 7pt"), LFont::GetFont(u"DejaVu Sans", 7, 0), PointL{4, 24},
                            LColor{0.8f, 0, 0, 1});
        mRenderer->DrawText(WideString(u"Large"), LFont::GetFont(u"DejaVu Sans", 16, 0), PointL{4, 38},
                            LColor{0.1f, 0.2f, 0.7f, 1});
    });
}
} // namespace
} // namespace QV::Testing
