// One scene drawn by the GDI+ and the OpenGL renderer, each through the factory into a window of
// its own, and the two windows compared pixel by pixel. What the two renderers draw alike must
// come out alike: a channel may differ by 2 (rounding of blends), nothing more. What stays
// different is what their own rules decide, and each such place is named and checked on its own.
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/FontText.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"
#include "Platform/Gdiplus/Gdiplus.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
constexpr LONG SceneWidth = 180;
constexpr LONG SceneHeight = 120;
// Largest difference of one channel between the renderers where they draw alike.
constexpr int SameChannel = 2;

struct SceneImage
{
    std::vector<std::uint32_t> pixels;
    // Where each text run of the scene starts, as laid out with the renderer's measures.
    std::vector<float> runStarts;

    std::uint32_t At(LONG x, LONG y) const
    {
        return pixels[static_cast<std::size_t>(y) * SceneWidth + static_cast<std::size_t>(x)];
    }
};

bool Alike(std::uint32_t a, std::uint32_t b, int channel)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > channel)
            return false;
    return true;
}

bool Inside(const RectL& area, LONG x, LONG y)
{
    return x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
}

// The parts of the scene whose pixels the renderers' own rules make differ.
const RectL DiagonalOutline{4, 44, 48, 40};
const RectL OpenOutline{56, 44, 50, 40};
const RectL TextLine{0, 86, SceneWidth, 34};

class RenderersCompared : public FontsFolder
{
protected:
    void SetUp() override
    {
        FontsFolder::SetUp();
        for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf"})
            Link(file, file);
    }

    static void DrawScene(LRenderer& renderer, const RCPtr<LFontText>& text)
    {
        renderer.FillRect(RectL{0, 0, SceneWidth, SceneHeight}, LColor(1, 1, 1, 1), true);
        // Fills, opaque and half transparent.
        renderer.FillRect(RectL{8, 8, 40, 24}, LColor(0.1f, 0.2f, 0.9f, 1), true);
        renderer.FillRect(RectL{28, 20, 40, 20}, LColor(0.9f, 0.1f, 0.1f, 0.5f), true);
        // A 1-pixel frame and lines on whole pixels.
        renderer.FrameRect(RectL{80, 8, 40, 24}, LColor(0, 0, 0, 1), 1);
        renderer.DrawLine(PointF{80, 38}, PointF{120, 38}, LColor(0, 0.5f, 0, 1), 1);
        renderer.DrawLine(PointF{126, 8}, PointF{126, 38}, LColor(0, 0.5f, 0, 1), 1);
        // A closed outline with straight edges, filled; a closed diagonal outline; an open one.
        PolylineT<float> step;
        step.mPoints = {{132, 44}, {172, 44}, {172, 60}, {152, 60}, {152, 80}, {132, 80}, {132, 44}};
        renderer.FillPolygon(step, LColor(0.9f, 0.6f, 0.1f, 1), PointF{0, 0}, PointF{1, 1}, true);
        renderer.DrawPolygon(step, LColor(0.2f, 0.2f, 0.2f, 1), PointF{0, 0}, PointF{1, 1}, true);
        PolylineT<float> triangle;
        triangle.mPoints = {{8, 48}, {48, 48}, {28, 80}, {8, 48}};
        renderer.DrawPolygon(triangle, LColor(0.2f, 0.2f, 0.2f, 1), PointF{0, 0}, PointF{1, 1}, true);
        PolylineT<float> open;
        open.mPoints = {{60, 48}, {100, 48}, {100, 80}};
        renderer.DrawPolygon(open, LColor(0.2f, 0.2f, 0.2f, 1), PointF{0, 0}, PointF{1, 1}, true);
        // A bitmap of one colour stretched: its edges are as opaque as its middle.
        const RCPtr<LBitmap> swatch = LBitmap::CreateFilledBitmap({4, 3}, LColor(0.2f, 0.7f, 0.3f, 1));
        renderer.DrawBitmap(swatch, RectL{108, 48, 19, 33}, ResizeStretch);
        // Nested clips: only their overlap is painted.
        const RectD outer(140, 8, 30, 30);
        renderer.PushClip(outer, outer, RCPtr<LStencil>(), true);
        const RectD inner(10, 10, 30, 30);
        renderer.PushClip(inner, inner, RCPtr<LStencil>(), true);
        renderer.FillRect(RectL{-200, -200, 1000, 1000}, LColor(0.6f, 0, 0.6f, 1), true);
        renderer.PopState();
        renderer.PopState();
        // Text runs of several fonts on one line, placed by the renderer's own measures.
        const LFontText::ParsedLine& line = *text->GetLines().GetAt(0);
        for (ULONG r = 0; r < line.runs.GetCount(); ++r)
        {
            const LFontText::FontAtIndex& run = *line.runs.GetAt(r);
            const PointL origin{8 + static_cast<LONG>(std::lround(run.rect.x)), 92};
            renderer.DrawText(line.text.Mid(run.start, run.length), run.font, origin, LColor(0, 0, 0, 1));
        }
    }

    SceneImage Draw(int rendererType)
    {
        SceneImage image;
        const HWND window = window::CreateHeadlessWindow(SceneWidth, SceneHeight);
        {
            RCPtr<LRenderer> renderer = LRenderer::Create(rendererType, window);
            mShell.mMainRenderer = renderer.Get();
            RCPtr<LRenderContextInfo> context;
            EXPECT_EQ(renderer->InitRenderContextInfo(RectL{0, 0, SceneWidth, SceneHeight}, window, false, context),
                      S_OK);
            context->updateRegion.AddRect(0, 0, SceneWidth, SceneHeight);
            const ConstRCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 11, 0);
            RCPtr<LFontText> text(new LFontText(
                WideString(u"Wide \x1b[1mBOLD\x1b[0m slant \x1b[3mItalic\x1b[0m end"), font, 0xFF000000u));
            text->SetWrapSize(SceneWidth, 40);
            EXPECT_EQ(text->Layout(), 1);
            const LFontText::ParsedLine& line = *text->GetLines().GetAt(0);
            for (ULONG r = 0; r < line.runs.GetCount(); ++r)
                image.runStarts.push_back(line.runs.GetAt(r)->rect.x);
            EXPECT_EQ(renderer->RenderStart(context), S_OK);
            DrawScene(*renderer, text);
            EXPECT_EQ(renderer->RenderFinish(context), S_OK);
            image.pixels = window::ReadFrontBuffer(window);
            mShell.mMainRenderer = nullptr;
        }
        DestroyWindow(window);
        return image;
    }

    ApplicationShellDouble mShell;
};

// The box of the text line's ink: pixels darker than the white ground.
struct Ink
{
    LONG left = SceneWidth;
    LONG top = SceneHeight;
    LONG bottom = -1;
};

Ink InkOf(const SceneImage& image)
{
    Ink ink;
    for (LONG y = TextLine.y; y < TextLine.y + TextLine.height; ++y)
        for (LONG x = 0; x < SceneWidth; ++x)
            if ((image.At(x, y) & 0xFF) < 0x80)
            {
                ink.left = std::min(ink.left, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

TEST_F(RenderersCompared, OneSceneComesOutAlikeWhereTheirRulesAgree)
{
    const SceneImage gdi = Draw(RendererTypeGdiPlus);
    const SceneImage gl = Draw(RendererTypeOpenGL);
    ASSERT_EQ(gdi.pixels.size(), gl.pixels.size());
    ASSERT_EQ(gdi.pixels.size(), static_cast<std::size_t>(SceneWidth * SceneHeight));

    // OpenGL smooths its lines, which begin and end at the centre of their end pixels: those it
    // covers in part where GDI+ covers them whole.
    const std::vector<std::pair<LONG, LONG>> lineEnds = {
        {80, 8},   {120, 8},  {120, 32}, {80, 32},  {80, 38},  {120, 38}, {126, 8},
        {126, 38}, {132, 44}, {172, 44}, {172, 60}, {152, 60}, {152, 80}, {132, 80}};
    const auto isLineEnd = [&](LONG x, LONG y) {
        return std::find(lineEnds.begin(), lineEnds.end(), std::pair<LONG, LONG>{x, y}) != lineEnds.end();
    };
    std::string differing;
    int count = 0;
    for (LONG y = 0; y < SceneHeight; ++y)
        for (LONG x = 0; x < SceneWidth; ++x)
        {
            if (Inside(DiagonalOutline, x, y) || Inside(OpenOutline, x, y) || Inside(TextLine, x, y) ||
                isLineEnd(x, y))
                continue;
            if (!Alike(gdi.At(x, y), gl.At(x, y), SameChannel) && count++ < 8)
                differing += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
    EXPECT_EQ(count, 0) << "differing pixels, first at" << differing;
    for (const auto& [x, y] : lineEnds)
    {
        EXPECT_NE(gl.At(x, y), 0xFFFFFFFFu) << x << "," << y;
        EXPECT_NE(gl.At(x, y), gdi.At(x, y)) << x << "," << y;
    }

    // GDI+ draws outlines aliased, OpenGL smooths them: the diagonals differ by their smoothing
    // only, so the pixels away from them agree.
    int outlineDiffers = 0;
    for (LONG y = DiagonalOutline.y; y < DiagonalOutline.y + DiagonalOutline.height; ++y)
        for (LONG x = DiagonalOutline.x; x < DiagonalOutline.x + DiagonalOutline.width; ++x)
            outlineDiffers += Alike(gdi.At(x, y), gl.At(x, y), 96) ? 0 : 1;
    EXPECT_LE(outlineDiffers, DiagonalOutline.width * DiagonalOutline.height / 20);

    // An open outline: GDI+ closes every polygon, OpenGL draws the points as given.
    const auto inkAcrossTheClosingEdge = [](const SceneImage& image) {
        int ink = 0;
        for (LONG y = 58; y < 70; ++y)
            ink += image.At(80, y) != 0xFFFFFFFFu ? 1 : 0;
        return ink;
    };
    EXPECT_GT(inkAcrossTheClosingEdge(gdi), 0) << "GDI+ closes it";
    EXPECT_EQ(inkAcrossTheClosingEdge(gl), 0) << "OpenGL leaves it open";
    for (const auto& [x, y] : {std::pair<LONG, LONG>{80, 48}, {100, 64}})
        EXPECT_PRED3(Alike, gdi.At(x, y), gl.At(x, y), SameChannel) << x << "," << y;

    // Text: each run is as wide as the other renderer measures it within a pixel, the hinted
    // advances of FreeType against GDI+'s own, once OpenGL's measure is taken without the pixel it
    // keeps past the last advance; the ink of the line starts in the same column and lies on the
    // same rows.
    ASSERT_EQ(gdi.runStarts.size(), gl.runStarts.size());
    for (std::size_t r = 0; r + 1 < gdi.runStarts.size(); ++r)
        EXPECT_NEAR(gdi.runStarts[r + 1] - gdi.runStarts[r], gl.runStarts[r + 1] - gl.runStarts[r] - 1, 1.0f)
            << "run " << r;
    const Ink gdiInk = InkOf(gdi);
    const Ink glInk = InkOf(gl);
    EXPECT_NEAR(gdiInk.left, glInk.left, 1);
    EXPECT_NEAR(gdiInk.top, glInk.top, 1);
    EXPECT_NEAR(gdiInk.bottom, glInk.bottom, 1);
}
} // namespace
} // namespace QV::Testing
