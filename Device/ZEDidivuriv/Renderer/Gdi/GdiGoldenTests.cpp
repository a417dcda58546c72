/*
 * Draws small scenes with the GDI+ renderer and compares the surface with a stored image, found by
 * its name. Each test starts the drawing, paints the whole surface so that nothing earlier shows
 * through, draws its shapes, and compares before it finishes. Fills on whole pixels and unscaled
 * bitmaps are held to ExactPixels; slanted lines, scaled bitmaps and text are compared with
 * AntialiasedPixels.
 */
#include "Device/ZEDidivuriv/Renderer/FontText.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRendererTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

namespace QV::Testing
{
namespace
{
class GdiGolden : public GdiRendererFixture
{
protected:
    // The background fills and the text box below repeat this size in numbers and must change with
    // it.
    GdiGolden() : GdiRendererFixture(96, 64) {}
};

TEST_F(GdiGolden, FillsWithAlpha)
{
    StartWhole();
    mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{1, 1, 1, 1}, true);
    mRenderer->FillRect(RectL{8, 8, 40, 30}, LColor{0.9f, 0.1f, 0.1f, 1}, true);
    // Overlaps the red rectangle from (28, 20) to (48, 38), so the half-transparent blue is
    // blended over red as well as over white.
    mRenderer->FillRect(RectL{28, 20, 40, 30}, LColor{0.1f, 0.2f, 0.9f, 0.5f}, true);
    mRenderer->PushState();
    // Moves the next rectangle from (60, 40) to (70, 44). The state is popped before the last
    // fill, which therefore lands at its own coordinates.
    mRenderer->Translate(PointD(10, 4));
    mRenderer->FillRect(RectL{60, 40, 20, 16}, LColor{0.1f, 0.7f, 0.2f, 0.25f}, true);
    mRenderer->PopState();
    mRenderer->FillRect(RectL{80, 4, 12, 12}, LColor{0, 0, 0, 0.5f}, false);
    ExpectMatchesGolden(Surface(), "fills", ExactPixels);
    Finish();
}

TEST_F(GdiGolden, FramesAndLines)
{
    StartWhole();
    mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{1, 1, 1, 1}, true);
    mRenderer->FrameRect(RectL{4, 4, 40, 30}, LColor{0, 0, 0, 1}, 1);
    // Crosses the first frame, so its half-transparent colour is blended over black as well as
    // white.
    mRenderer->FrameRect(RectL{20, 16, 40, 30}, LColor{0.8f, 0.1f, 0.1f, 0.5f}, 3);
    mRenderer->DrawLine(PointF{50, 4}, PointF{92, 60}, LColor{0.1f, 0.3f, 0.8f, 1}, 2);
    mRenderer->DrawLine(PointF{50, 60}, PointF{92, 60}, LColor{0, 0.5f, 0, 1}, 1);
    PolylineT<float> zigzag;
    zigzag.mPoints = {{4, 58}, {14, 42}, {24, 58}, {34, 42}, {44, 58}};
    zigzag.mLineWidth = 1.5f;
    mRenderer->DrawPolyline(zigzag, LColor{0.5f, 0, 0.5f, 1}, PointF{0, 0}, PointF{1, 1}, true);
    ExpectMatchesGolden(Surface(), "frames_and_lines", AntialiasedPixels);
    Finish();
}

TEST_F(GdiGolden, EvenOddPolygon)
{
    StartWhole();
    mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{1, 1, 1, 1}, true);
    PolylineT<float> star;
    // The five points are joined in an order that makes the edges cross. The middle is enclosed
    // twice, so the even-odd rule leaves it unfilled and the white background shows there.
    star.mPoints = {{48, 2}, {66, 60}, {16, 24}, {80, 24}, {30, 60}};
    mRenderer->FillPolygon(star, LColor{0.9f, 0.6f, 0.1f, 1}, PointF{0, 0}, PointF{1, 1}, true);
    // Drawn after the fill, which would otherwise cover the inner half of the outline.
    mRenderer->DrawPolygon(star, LColor{0.2f, 0.2f, 0.2f, 1}, PointF{0, 0}, PointF{1, 1}, true);
    ExpectMatchesGolden(Surface(), "even_odd_polygon", AntialiasedPixels);
    Finish();
}

TEST_F(GdiGolden, BitmapsTiledCentredAndOneToOne)
{
    RCPtr<LBitmap> pattern = GoldenPattern();
    StartWhole();
    mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{0.85f, 0.85f, 0.85f, 1}, true);
    mRenderer->DrawBitmap(pattern, RectL{2, 2, 8, 8}, ResizeStretch);
    mRenderer->DrawBitmap(pattern, RectL{14, 2, 20, 20}, ResizeTile);
    mRenderer->DrawBitmap(pattern, RectL{38, 2, 54, 20}, ResizeTile);
    mRenderer->DrawBitmap(pattern, RectL{2, 30, 20, 14}, ResizeCenter);
    // The box is 4 wide, narrower than the pattern, so here the centred bitmap is larger than its
    // box; the box before has room for a margin.
    mRenderer->DrawBitmap(pattern, RectL{30, 30, 4, 6}, ResizeCenter);
    ExpectMatchesGolden(Surface(), "bitmaps_exact", ExactPixels);
    Finish();
}

TEST_F(GdiGolden, BitmapsStretchedAndFitted)
{
    RCPtr<LBitmap> pattern = GoldenPattern();
    StartWhole();
    mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{0.85f, 0.85f, 0.85f, 1}, true);
    mRenderer->DrawBitmap(pattern, RectL{2, 2, 40, 24}, ResizeStretch);
    mRenderer->DrawBitmap(pattern, RectL{46, 2, 48, 24}, ResizeFit);
    // A piece of 8 by 4 in a square box: twice as wide as high, it cannot fill the box and keep
    // its proportions.
    mRenderer->DrawBitmap(pattern->CreateSubBitmap(RectL{0, 0, 8, 4}), RectL{2, 30, 30, 30}, ResizeFit);
    ExpectMatchesGolden(Surface(), "bitmaps_scaled", AntialiasedPixels);
    Finish();
}

TEST_F(GdiGolden, ColorizedImageAndGradient)
{
    RCPtr<LBitmap> pattern = GoldenPattern();
    ConstRCPtr<LColorizer> tint =
        LColorizer::CreateAnonymous(LColorizer::Solid, LColor{0.1f, 0.4f, 0.9f, 0.6f}, LColor{}, 0, 0, 0, 0);
    RCPtr<LBitmap> tinted = LBitmap::ApplyColorizer(tint, 1.0f, {}, pattern, ConstRCPtr<LBitmap>());
    // The gradient runs from corner to corner while its alpha falls from 1 to 0.5, so the white
    // ground shows through more and more. It is drawn below at its own 40 by 20, without scaling.
    RCPtr<LBitmap> gradient = LBitmap::CreateGradientFilledBitmap({40, 20}, LColor{0.9f, 0.2f, 0.1f, 1},
                                                                  LColor{0.1f, 0.2f, 0.9f, 0.5f}, PointL{0, 0},
                                                                  PointL{40, 20}, false);
    StartWhole();
    mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{1, 1, 1, 1}, true);
    mRenderer->DrawBitmap(tinted, RectL{4, 4, 8, 8}, ResizeStretch);
    mRenderer->DrawBitmap(tinted, RectL{16, 4, 24, 16}, ResizeTile);
    mRenderer->DrawBitmap(gradient, RectL{48, 4, 40, 20}, ResizeStretch);
    ExpectMatchesGolden(Surface(), "colorized_and_gradient", AntialiasedPixels);
    Finish();
}

TEST_F(GdiGolden, DejaVuTextWithStyleRuns)
{
    ConstRCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 9, 0);
    RCPtr<LFontText> text(new LFontText(
        WideString(u"Plain \x1b[1mbold\x1b[0m \x1b[4mline\x1b[0m\n\x1b[3mitalic\x1b[0m \x1b[38;2;200;0;0mred"), font,
        0xFF000000u));
    // The surface less a margin of 4 at the left and top. Wrapping is off, so the two lines come
    // from the newline alone, and the box serves only for alignment.
    text->SetWrapSize(92, 60);
    ASSERT_EQ(text->Layout(), 2);
    StartWhole();
    mRenderer->FillRect(RectL{0, 0, 96, 64}, LColor{1, 1, 1, 1}, true);
    for (ULONG l = 0; l < text->GetLines().GetCount(); ++l)
    {
        const LFontText::ParsedLine& line = *text->GetLines().GetAt(l);
        for (ULONG r = 0; r < line.runs.GetCount(); ++r)
        {
            const LFontText::FontAtIndex& run = *line.runs.GetAt(r);
            LColor color;
            color.FromPacked(run.color);
            // A run's rectangle is relative to its line and the line's to the box, so both are
            // added to the margin before rounding to whole pixels.
            const PointL origin{static_cast<LONG>(std::lround(4 + line.rect.x + run.rect.x)),
                                static_cast<LONG>(std::lround(4 + line.rect.y + run.rect.y))};
            // Run indices count in the line's text, so the piece is cut from there and not from
            // the source with its sequences.
            mRenderer->DrawText(line.text.Mid(run.start, run.length), run.font, origin, color);
        }
    }
    ExpectMatchesGolden(Surface(), "text_style_runs", AntialiasedPixels);
    Finish();
}
} // namespace
} // namespace QV::Testing
