// Renderer type 0: OpenGL 1.x through WGL and GLU. One GL context per window, made current on the
// render context's device context for each pass and released at its end; polylines, polygons and
// coloured rectangle lists replayed from cached display lists, bitmaps kept as cached textures,
// text drawn from FreeType glyph atlases, each at the state's opacity. An offscreen surface draws
// into a pixel buffer of its own and keeps a texture of what its last pass drew. User-interface
// thread only, not locked.
#pragma once

#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontRenderer.h"
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLGlyphRenderer.h"
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLResources.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Device/ZEDidivuriv/Utilities/Storage/PurgableObjectCache.h"

#include <cstdint>
#include <memory>

namespace QV
{
// The OpenGL renderer for a window, with its FreeType font renderer and glyph renderer.
RCPtr<LRenderer> CreateOpenGLRenderer(HWND window);

class LGLRenderer : public LRenderer
{
public:
    // Caches emptied at most this often, of entries unused since the previous purge.
    static constexpr DWORD PurgeInterval = 300000;

    // Raises "Runtime Error" after a message box when no pixel format or context can be had.
    LGLRenderer(const RCPtr<LFontRenderer>& fontRenderer, HWND window);

    HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent, int& descent) override;
    // The count characters from start.
    RectF& MeasureString(RectF& out, const WideString& text, const ConstRCPtr<LFont>& font, int start,
                         int count) override;

    int GetRendererType() const override { return RendererTypeOpenGL; }
    HRESULT InitRenderContextInfo(const RectL& viewport, HWND window, bool offscreen,
                                  RCPtr<LRenderContextInfo>& out) override;
    HRESULT SetViewport(const RectL& viewport) override;
    // E_FAIL, after a message box, when the context cannot be made current.
    HRESULT RenderStart(const RCPtr<LRenderContextInfo>& context) override;
    HRESULT RenderFinish(const RCPtr<LRenderContextInfo>& context) override;
    void DrawText(const WideString& text, const ConstRCPtr<LFont>& font, const PointL& origin,
                  const LColor& color) override;
    void FrameRect(const RectL& rect, const LColor& color, float lineWidth) override;
    void FillRect(const RectL& rect, const LColor& color, bool blend) override;
    void FillColorRectList(const ColorRectListT<float>& list, const PointD& offset, bool cacheable) override;
    void DrawLine(const PointF& from, const PointF& to, const LColor& color, float lineWidth) override;
    void DrawLineSegments(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                          const PointF& scale, bool cacheable) override;
    void DrawPolyline(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                      const PointF& scale, bool cacheable) override;
    void DrawPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                     const PointF& scale, bool cacheable) override;
    void FillPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                     const PointF& scale, bool cacheable) override;
    void DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType) override;
    HRESULT DrawOffscreenSurfacePart(const RCPtr<LRenderContextInfo>& surface, const PointL& destination,
                                     const RectL& source) override;
    HRESULT DrawOffscreenSurface(const RCPtr<LRenderContextInfo>& surface, const PointL& offset) override;
    void SetClipRect(const RectD& clip) override;
    void Translate(const PointD& offset) override;

    bool IsDoubleBuffered() const { return mDoubleBuffered; }
    bool IsSwapCopy() const { return mSwapCopy; }
    int GetPixelFormat() const { return mPixelFormat; }

protected:
    ~LGLRenderer() override;

private:
    static int PolylineKey(const PolylineT<float>& polyline) { return polyline.GetHandle(); }
    static int RectListKey(const ColorRectListT<float>& list) { return list.GetHandle(); }
    static std::uintptr_t BitmapKey(const ConstRCPtr<LBitmap>& bitmap);
    static ULONG IntBucket(const int& key) { return GetBits<8, 4, int>(key); }
    static ULONG AddressBucket(const std::uintptr_t& key) { return GetBits<8, 4, std::uintptr_t>(key); }

    using PolylineCache = PurgableObjectCache<LGLDisplayList, PolylineT<float>, int, &LGLRenderer::PolylineKey, 8,
                                              &LGLRenderer::IntBucket>;
    using RectListCache = PurgableObjectCache<LGLDisplayList, ColorRectListT<float>, int, &LGLRenderer::RectListKey,
                                              8, &LGLRenderer::IntBucket>;
    using TextureCache = PurgableObjectCache<LGLTexture, ConstRCPtr<LBitmap>, std::uintptr_t, &LGLRenderer::BitmapKey,
                                             8, &LGLRenderer::AddressBucket>;

    void CreateContext();
    // Looks for the name as a whole word of the driver's WGL extensions.
    bool HasWglExtension(const char* name, HDC dc);
    [[noreturn]] void Fail(const char* key, const std::source_location& place = std::source_location::current());
    void ShowSystemError(const char* key, DWORD error);
    WideString Text(const char* key) const;
    DWORD Milliseconds() const;

    static HDC DrawingDeviceContext(const LRenderContextInfo& context);
    bool MakeCurrent(LRenderContextInfo& context);
    void SetScissor(const RectD& rect);
    void ApplyInitialState();
    // Source over destination, for the colour and the alpha.
    void BlendOver();
    void PresentWindow(LGLRenderContextInfo& context);
    void KeepSurface(LGLRenderContextInfo& context);
    void PurgeCaches();
    // Every cached GL object released, the glyph atlases too.
    void PurgeAll();
    void DrawTextureQuad(LGLTexture& texture, const RectL& source, float left, float top, float right, float bottom);
    // A part of what an offscreen surface drew, with the blending set by the caller.
    void DrawSurfaceQuad(const LGLRenderContextInfo& surface, const PointL& destination, const RectL& source);

    template <class Cache, class Source, class Draw>
    void DrawCached(Cache& cache, const Source& source, bool cacheable, Draw draw);
    // centre: the half pixel that lines are moved by, 0 for fills.
    template <class Draw>
    void DrawPoints(PolylineCache& cache, PolylineCache* sibling, const PolylineT<float>& points, const LColor& color,
                    const PointF& offset, const PointF& scale, bool cacheable, bool untextured, GLfloat centre,
                    Draw draw);

    RCPtr<LFontRenderer> mFontRenderer;
    RCPtr<LGLGlyphRenderer> mGlyphRenderer;
    HWND mWindow;
    bool mDoubleBuffered = true;
    bool mSwapCopy = true;
    DWORD mLastPurgeTime = 0;
    std::unique_ptr<PolylineCache> mPolygonFillCache;
    std::unique_ptr<PolylineCache> mPolygonOutlineCache;
    std::unique_ptr<PolylineCache> mLineSegmentsCache;
    std::unique_ptr<PolylineCache> mPolylineCache;
    std::unique_ptr<RectListCache> mColorRectListCache;
    std::unique_ptr<TextureCache> mBitmapTextureCache;
    HGLRC mGlContext = nullptr;
    GLPixelBufferFunctions mPixelBufferFunctions;
    // Null when the driver has none: alpha is then blended as the colour is.
    PFNGLBLENDFUNCSEPARATEPROC mBlendFuncSeparate = nullptr;
    PIXELFORMATDESCRIPTOR mPixelFormatDescriptor{};
    int mPixelFormat = 0;
};
} // namespace QV
