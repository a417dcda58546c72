// A panel-like scene of skinned parts and labels for the GDI+ renderer: a gradient header, tiled
// and colorized panels, knobs, meters, outlines and text, laid out on an 800 x 600 window. The demo
// paints it to a PNG; the benchmark times its first paint, a cached repaint and a small update.
#pragma once

#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/DrawingRecords.h"

#include <vector>

namespace demo
{
class PanelScene
{
public:
    static constexpr LONG Width = 800;
    static constexpr LONG Height = 600;

    PanelScene();

    // Draws what meets the update rectangle, clipped to it, within a render pass.
    void Paint(QV::LRenderer& renderer, const QV::RectL& update) const;

private:
    struct Control
    {
        QV::RectL bounds;
        const char16_t* label;
        float level;
    };

    QV::RCPtr<QV::LBitmap> mHeader;
    QV::RCPtr<QV::LBitmap> mPanel;
    QV::RCPtr<QV::LBitmap> mKnob;
    QV::ConstRCPtr<QV::LFont> mTitleFont;
    QV::ConstRCPtr<QV::LFont> mLabelFont;
    std::vector<Control> mControls;
    mutable QV::PolylineT<float> mPointer;
};
} // namespace demo
