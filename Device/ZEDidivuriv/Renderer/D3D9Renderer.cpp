/*
 * Answers the renderer interface without reaching any graphics device. The frame calls report
 * success, the drawing calls return at once, and the offscreen copies answer E_NOTIMPL. Only
 * InitRenderContextInfo creates an object, the context that a caller then passes back to
 * RenderStart and RenderFinish. No call here stores anything in the renderer, so these methods
 * depend on no order among themselves.
 */
#include "Device/ZEDidivuriv/Renderer/D3D9Renderer.h"

namespace QV
{
HRESULT LD3D9Renderer::GetFontMetrics(const ConstRCPtr<LFont>&, int&, int&, int&)
{
    // S_OK comes back with the three outputs unwritten, so a caller must preset them to tell
    // whether it was given values; LFont::GetMetrics presets the line height to -1 for this.
    return S_OK;
}

RectF& LD3D9Renderer::MeasureString(RectF& out, const WideString&, const ConstRCPtr<LFont>&, int, int)
{
    // Clears whatever the caller left in out, so an old rectangle is never taken for a
    // measurement.
    out = RectF{};
    return out;
}

HRESULT LD3D9Renderer::InitRenderContextInfo(const RectL& viewport, HWND window, bool offscreen,
                                             RCPtr<LRenderContextInfo>& out)
{
    // The new context goes straight into a counted pointer, and the assignment replaces whatever
    // out held before.
    out = RCPtr<LRenderContextInfo>(new LD3D9RenderContextInfo(viewport, window, offscreen));
    return S_OK;
}

HRESULT LD3D9Renderer::RenderStart(const RCPtr<LRenderContextInfo>&)
{
    return S_OK;
}

HRESULT LD3D9Renderer::RenderFinish(const RCPtr<LRenderContextInfo>&)
{
    return S_OK;
}

void LD3D9Renderer::DrawText(const WideString&, const ConstRCPtr<LFont>&, const PointL&, const LColor&) {}
void LD3D9Renderer::FrameRect(const RectL&, const LColor&, float) {}
void LD3D9Renderer::FillRect(const RectL&, const LColor&, bool) {}
void LD3D9Renderer::FillAndFrameRect(const RectL&, const LColor&, const LColor&, float) {}
void LD3D9Renderer::FillColorRectList(const ColorRectListT<float>&, const PointD&, bool) {}
void LD3D9Renderer::DrawLine(const PointF&, const PointF&, const LColor&, float) {}
void LD3D9Renderer::DrawLineSegments(const PolylineT<float>&, const LColor&, const PointF&, const PointF&, bool) {}
void LD3D9Renderer::DrawPolyline(const PolylineT<float>&, const LColor&, const PointF&, const PointF&, bool) {}
void LD3D9Renderer::DrawPolygon(const PolylineT<float>&, const LColor&, const PointF&, const PointF&, bool) {}
void LD3D9Renderer::FillPolygon(const PolylineT<float>&, const LColor&, const PointF&, const PointF&, bool) {}
void LD3D9Renderer::DrawBitmap(const ConstRCPtr<LBitmap>&, const RectL&, int) {}

HRESULT LD3D9Renderer::DrawOffscreenSurfacePart(const RCPtr<LRenderContextInfo>&, const PointL&, const RectL&)
{
    return E_NOTIMPL;
}

HRESULT LD3D9Renderer::DrawOffscreenSurface(const RCPtr<LRenderContextInfo>&, const PointL&)
{
    return E_NOTIMPL;
}
} // namespace QV
