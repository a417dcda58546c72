/*
 * Builds the scene's images, fonts and control layout once, then paints from them as often as
 * asked. The constructor draws the bevel and knob pixel by pixel and places twelve controls in a
 * grid of six columns and two rows. Paint skips what lies outside the update rectangle and clips
 * the rest, so a small update costs less than a full one. It must run inside a render pass that
 * the caller has started.
 */
#include "Simulation/Machine/PanelScene.h"

#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace demo
{
using namespace QV;

namespace
{
// A small skin image: a bevelled square, light on top and left, dark on the bottom and right.
RCPtr<LBitmap> BevelImage(LONG size, const LColor& face)
{
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({size, size}, face);
    GpBitmap* image = bitmap->GetSourceImage();
    // Later writes win at the corners: for size 16, pixel (15, 0) is dark at i = 0 and turns white
    // at i = 15, and only the bottom right corner ends dark.
    for (LONG i = 0; i < size; ++i)
    {
        GdipBitmapSetPixel(image, i, 0, 0xFFFFFFFFu);
        GdipBitmapSetPixel(image, 0, i, 0xFFFFFFFFu);
        GdipBitmapSetPixel(image, i, size - 1, 0xFF202020u);
        GdipBitmapSetPixel(image, size - 1, i, 0xFF202020u);
    }
    return bitmap;
}

RCPtr<LBitmap> KnobImage(LONG size)
{
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({size, size}, LColor{0, 0, 0, 0});
    GpBitmap* image = bitmap->GetSourceImage();
    const double r = size / 2.0;
    for (LONG y = 0; y < size; ++y)
        for (LONG x = 0; x < size; ++x)
        {
            // Distances are taken from the pixel's centre, hence the 0.5, which keeps the disc
            // symmetric.
            const double dx = x + 0.5 - r, dy = y + 0.5 - r;
            const double d = std::sqrt(dx * dx + dy * dy);
            // Pixels outside the disc keep the transparent fill, so the panel shows around the
            // knob.
            if (d > r)
                continue;
            // Light falls from the top left and fades towards the rim. With size 48, pixel (7, 7)
            // gets 222 and pixel (40, 40) gets 99.
            const auto shade = static_cast<ARGB>(std::clamp(200.0 - 90.0 * (dx + dy) / (2 * r) - 40.0 * d / r, 0.0, 255.0));
            GdipBitmapSetPixel(image, x, y, 0xFF000000u | shade << 16 | shade << 8 | shade);
        }
    return bitmap;
}

bool Meets(const RectL& a, const RectL& b)
{
    // Rectangles that only touch do not meet: a control spanning x 20 to 140 is skipped for an
    // update that starts at x 140.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
} // namespace

PanelScene::PanelScene()
{
    mHeader = LBitmap::CreateGradientFilledBitmap({Width, 60}, LColor{0.12f, 0.14f, 0.2f, 1},
                                                  LColor{0.3f, 0.36f, 0.5f, 1}, PointL{0, 0}, PointL{0, 60}, false);
    ConstRCPtr<LColorizer> steel =
        LColorizer::CreateAnonymous(LColorizer::Solid, LColor{0.35f, 0.4f, 0.48f, 0.5f}, LColor{}, 0, 0, 0, 0);
    mPanel = LBitmap::ApplyColorizer(steel, 1.0f, {}, BevelImage(16, LColor{0.6f, 0.6f, 0.62f, 1}), ConstRCPtr<LBitmap>());
    mKnob = KnobImage(48);
    mTitleFont = LFont::GetFont(u"DejaVu Sans", 16, QV::FontStyleBold);
    mLabelFont = LFont::GetFont(u"DejaVu Sans", 9, 0);
    static const char16_t* const Labels[] = {u"Input 1", u"Input 2", u"Input 3", u"Input 4", u"Output 1", u"Output 2",
                                             u"Output 3", u"Output 4", u"Monitor", u"Phones", u"Clock", u"Buffer"};
    for (int i = 0; i < 12; ++i)
    {
        // For i = 7 this gives column 1 and row 1, so the control sits at (148, 340) with level
        // 0.59. The last one ends at (780, 570), inside the window.
        const LONG column = i % 6, row = i / 6;
        mControls.push_back({RectL{20 + column * 128, 90 + row * 250, 120, 230}, Labels[i], (i * 37 % 100) / 100.0f});
    }
    // An arrow around its own origin with y pointing down, so its tip points straight up at angle
    // zero.
    mPointer.mPoints = {{0, -20}, {4, 0}, {0, 4}, {-4, 0}};
}

void PanelScene::Paint(LRenderer& renderer, const RectL& update) const
{
    // Paired with PopState at the end, which takes the clip off again for the caller.
    renderer.PushState();
    renderer.SetClipRect(RectD::FromIntegers(update.x, update.y, update.width, update.height));
    const RectL header{0, 0, Width, 60};
    if (Meets(update, RectL{0, 0, Width, Height}))
        renderer.FillRect(RectL{0, 0, Width, Height}, LColor{0.16f, 0.17f, 0.2f, 1}, true);
    if (Meets(update, header))
    {
        renderer.DrawBitmap(mHeader, header, ResizeStretch);
        renderer.DrawText(u"VANTOR 8 Control Panel", mTitleFont, PointL{20, 18}, LColor{0.95f, 0.95f, 0.95f, 1});
    }
    for (const Control& control : mControls)
    {
        if (!Meets(update, control.bounds))
            continue;
        const RectL& b = control.bounds;
        renderer.DrawBitmap(mPanel, b, ResizeTile);
        renderer.FrameRect(b, LColor{0.05f, 0.05f, 0.08f, 1}, 1);
        renderer.DrawBitmap(mKnob, RectL{b.x + 36, b.y + 20, 48, 48}, ResizeStretch);
        // Level 0 turns the pointer 2.4 radians to the left, 0.5 leaves it upright and 1 turns it
        // 2.4 to the right.
        const double angle = -2.4 + 4.8 * control.level;
        // Rotates a copy, so the stored shape stays unrotated for the next control and rounding
        // does not build up.
        PolylineT<float> pointer = mPointer;
        for (auto& p : pointer.mPoints)
            p = PointF{static_cast<float>(p.x * std::cos(angle) - p.y * std::sin(angle)),
                       static_cast<float>(p.x * std::sin(angle) + p.y * std::cos(angle))};
        renderer.FillPolygon(pointer, LColor{0.95f, 0.55f, 0.1f, 1},
                             PointF{static_cast<float>(b.x + 60), static_cast<float>(b.y + 44)}, PointF{1, 1}, false);
        ColorRectListT<float> meter;
        // Truncated, so level 0.59 gives 11.8 and lights 11 of the 20 segments. Segments count
        // from the bottom, 6 apart and 5 high, which leaves a gap of one; the lit ones are green
        // up to index 13, yellow up to 17 and red above.
        const int lit = static_cast<int>(control.level * 20);
        for (int s = 0; s < 20; ++s)
            meter.Add(RectF{0, static_cast<float>(130 - s * 6), 16, 5},
                      s >= lit ? 0xFF303438u : (s < 14 ? 0xFF30C050u : (s < 18 ? 0xFFE0C030u : 0xFFE04030u)));
        renderer.FillColorRectList(meter, PointD(b.x + 52, b.y + 80), true);
        renderer.DrawText(WideString(control.label), mLabelFont, PointL{b.x + 10, b.y + 210},
                          LColor{0.9f, 0.92f, 0.95f, 1});
    }
    renderer.PopState();
}
} // namespace demo
