// The Direct3D 9 renderer: it keeps the state stack and measures nothing; every drawing operation
// leaves the surface as it was. It uses no Direct3D interface.
#pragma once

#include "Device/ZEDidivuriv/Renderer/Renderer.h"

namespace QV
{
// Inherits the base constructors, so a context is built from the same viewport, window and
// offscreen flag that InitRenderContextInfo receives. It adds no state of its own.
class LD3D9RenderContextInfo : public LRenderContextInfo
{
public:
    using LRenderContextInfo::LRenderContextInfo;

    // The answer is zero by zero whatever the viewport or window, so a caller must not divide by
    // it or take it as room for a surface.
    SizeT<LONG> GetMaxSurfaceSize() const override { return {0, 0}; }
};

// Can stand wherever an LRenderer is expected. Results differ by kind of call: success from the
// frame calls and font metrics, nothing from the void drawing calls, and a failure code from the
// offscreen copies. A caller that needs to know whether pixels changed cannot learn it from the
// drawing calls.
class LD3D9Renderer : public LRenderer
{
public:
    // Leaves the outputs as they were.
    HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent, int& descent) override;
    // Returns the same object it was given as out, so the result can be used within an expression;
    // the reference lives only as long as the caller's rectangle.
    RectF& MeasureString(RectF& out, const WideString& text, const ConstRCPtr<LFont>& font, int start,
                         int count) override;

    // A constant, so it can be asked at any time, before a context exists as well.
    int GetRendererType() const override { return RendererTypeDirect3D9; }
    // Succeeds for any arguments, and out then owns a new context. Each call makes another one;
    // none is kept by the renderer.
    HRESULT InitRenderContextInfo(const RectL& viewport, HWND window, bool offscreen,
                                  RCPtr<LRenderContextInfo>& out) override;
    // Neither touches the context stack.
    HRESULT RenderStart(const RCPtr<LRenderContextInfo>& context) override;
    HRESULT RenderFinish(const RCPtr<LRenderContextInfo>& context) override;
    // From here to DrawBitmap the operations return void and ignore their arguments, so null fonts
    // or bitmaps and empty point lists are accepted without being looked at.
    void DrawText(const WideString& text, const ConstRCPtr<LFont>& font, const PointL& origin,
                  const LColor& color) override;
    void FrameRect(const RectL& rect, const LColor& color, float lineWidth) override;
    void FillRect(const RectL& rect, const LColor& color, bool blend) override;
    void FillAndFrameRect(const RectL& rect, const LColor& fill, const LColor& frame, float lineWidth) override;
    void FillColorRectList(const ColorRectListT<float>& list, const PointD& offset, bool cacheable) override;
    void DrawLine(const PointF& from, const PointF& to, const LColor& color, float lineWidth) override;
    void DrawLineSegments(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                          const PointF& scale, bool cacheable) override;
    void DrawPolyline(const PolylineT<float>& points, const LColor& color, const PointF& offset, const PointF& scale,
                      bool cacheable) override;
    void DrawPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset, const PointF& scale,
                     bool cacheable) override;
    void FillPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset, const PointF& scale,
                     bool cacheable) override;
    void DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType) override;
    // E_NOTIMPL.
    HRESULT DrawOffscreenSurfacePart(const RCPtr<LRenderContextInfo>& surface, const PointL& destination,
                                     const RectL& source) override;
    HRESULT DrawOffscreenSurface(const RCPtr<LRenderContextInfo>& surface, const PointL& offset) override;
};
} // namespace QV
