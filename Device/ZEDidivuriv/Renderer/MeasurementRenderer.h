// Where fonts and text layout measure: the renderer of the application's first root window, or,
// while there is none, a process-wide default that estimates from the font's size.
#pragma once

#include "Device/ZEDidivuriv/Renderer/Renderer.h"

namespace QV
{
// An estimate for when no window can measure: a line is the font's size in pixels at 96 DPI, four
// fifths of it above the baseline, and every character half of it wide.
class LDefaultMeasurementRenderer : public LMeasurementRenderer
{
public:
    HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent, int& descent) override;
    RectF& MeasureString(RectF& out, const WideString& text, const ConstRCPtr<LFont>& font, int start,
                         int count) override;
};

// The renderer of the first root window; null while there is none.
LRenderer* GetMainRenderer();
// The process-wide default measuring renderer.
LMeasurementRenderer& GetDefaultMeasurementRenderer();
// The main renderer when there is one, else the default.
LMeasurementRenderer& GetMeasurementRenderer();
} // namespace QV
