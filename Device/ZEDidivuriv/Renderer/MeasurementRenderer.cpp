/*
 * Estimates text metrics from the point size alone and picks the renderer that callers measure
 * with. The choice asks the application shell anew on each call, so it can change while the
 * program runs; without a shell or a main renderer it falls to one shared default instance.
 */
#include "Device/ZEDidivuriv/Renderer/MeasurementRenderer.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"

#include <algorithm>
#include <cmath>

namespace QV
{
namespace
{
constexpr double PointsPerInch = 72.0;
constexpr double PixelsPerInch = 96.0;

// A 12-point font gives 12 * 96 / 72 = 16 pixels; a null font gives 0, which measures as an empty
// box.
double EmPixels(const ConstRCPtr<LFont>& font)
{
    return font ? font->GetSize() * PixelsPerInch / PointsPerInch : 0.0;
}
} // namespace

HRESULT LDefaultMeasurementRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent,
                                                    int& descent)
{
    if (!font)
        return E_INVALIDARG;
    const double em = std::max(0.0, EmPixels(font));
    lineHeight = static_cast<int>(RoundHalfAway(em));
    // The ascent is negative and the descent takes the remainder, so rounding never breaks their
    // sum: 16 pixels give -13 and 3.
    ascent = -static_cast<int>(RoundHalfAway(em * 0.8));
    descent = lineHeight + ascent;
    return S_OK;
}

RectF& LDefaultMeasurementRenderer::MeasureString(RectF& out, const WideString& text, const ConstRCPtr<LFont>& font,
                                                  int start, int count)
{
    const double em = std::max(0.0, EmPixels(font));
    const int length = text.GetLength();
    const int first = std::clamp(start, 0, length);
    // Clamped to the text. At 16 pixels, start 2 and count 3 give x 16 and width 24.
    const int last = std::clamp(first + std::max(count, 0), first, length);
    out = RectF{static_cast<float>(first * em / 2), 0.0f, static_cast<float>((last - first) * em / 2),
                static_cast<float>(RoundHalfAway(em))};
    return out;
}

LRenderer* GetMainRenderer()
{
    IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetMainRenderer() : nullptr;
}

LMeasurementRenderer& GetDefaultMeasurementRenderer()
{
    // Never destroyed: fonts of static duration may still measure at exit.
    static LDefaultMeasurementRenderer* renderer = [] {
        auto* made = new LDefaultMeasurementRenderer;
        // This reference is never released, so passing counted pointers cannot bring the count to
        // zero.
        made->AddRef();
        return made;
    }();
    return *renderer;
}

LMeasurementRenderer& GetMeasurementRenderer()
{
    if (LRenderer* main = GetMainRenderer())
        return *main;
    return GetDefaultMeasurementRenderer();
}
} // namespace QV
