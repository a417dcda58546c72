// The GDI+ renderer, the panel's default: every drawing operation goes into the offscreen surface
// of the current GDI+ render context, which RenderFinish copies to the window. It keeps GDI+
// renderings of bitmaps per destination size and resize type, paths per polyline, and fonts. Every
// colour and bitmap is drawn at the current state's opacity.
// Used on the user-interface thread only; nothing is locked.
#pragma once

#include "Device/ZEDidivuriv/Renderer/Gdi/GdiFontCache.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRenderContext.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiplusHolder.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"
#include "Device/ZEDidivuriv/Utilities/Storage/PurgableObjectCache.h"

namespace QV
{
class LGDIRenderer : public LRenderer
{
public:
    // A bitmap rendered at a destination size.
    class LCachedBitmap : public LRefCountedObject
    {
    public:
        explicit LCachedBitmap(GpCachedBitmap* cached) : mCached(cached) {}
        GpCachedBitmap* Get() const { return mCached.Get(); }

    protected:
        ~LCachedBitmap() override = default;

    private:
        CachedBitmapHolder mCached;
    };

    // The path of a polyline, alternate fill.
    class LGraphicsPath : public LRefCountedObject
    {
    public:
        LGraphicsPath();
        GpPath* Get() const { return mPath.Get(); }
        // Directly, or through a transformed copy when a matrix is given.
        void Fill(GpGraphics* graphics, GpBrush* brush, GpMatrix* matrix) const;
        void Draw(GpGraphics* graphics, GpPen* pen, GpMatrix* matrix) const;

    protected:
        ~LGraphicsPath() override = default;

    private:
        PathHolder mPath;
    };

    // What a rendering is kept under: the bitmap (held), the destination size and the resize
    // type, which changes the rendering as much as the size does.
    struct CashableBitmapDescriptor
    {
        ConstRCPtr<LBitmap> bitmap;
        LONG width = 0;
        LONG height = 0;
        int resizeType = 0;

        bool operator==(const CashableBitmapDescriptor& other) const
        {
            return bitmap.Get() == other.bitmap.Get() && width == other.width && height == other.height &&
                   resizeType == other.resizeType;
        }
        WideString ToString() const;

        static CashableBitmapDescriptor GetSelf(const CashableBitmapDescriptor& key) { return key; }
        // Bits 4 to 11 of the source image's address.
        static ULONG GetHashBits(const CashableBitmapDescriptor& key);
    };

    static int PolylineKeyOf(const PolylineT<float>& polyline) { return polyline.GetHandle(); }

    using BitmapCache = PurgableObjectCache<LCachedBitmap, CashableBitmapDescriptor, CashableBitmapDescriptor,
                                            &CashableBitmapDescriptor::GetSelf, 8, &CashableBitmapDescriptor::GetHashBits>;
    using PathCache = PurgableObjectCache<LGraphicsPath, PolylineT<float>, int, &PolylineKeyOf, 8, &GetBits<8, 0, int>>;

    static constexpr DWORD PurgePeriodMilliseconds = 300000;

    LGDIRenderer();
    ~LGDIRenderer() override;

    HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent, int& descent) override;
    RectF& MeasureString(RectF& out, const WideString& text, const ConstRCPtr<LFont>& font, int start,
                         int count) override;
    int GetRendererType() const override { return RendererTypeGdiPlus; }
    HRESULT InitRenderContextInfo(const RectL& viewport, HWND window, bool offscreen,
                                  RCPtr<LRenderContextInfo>& out) override;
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
    void DrawPolyline(const PolylineT<float>& points, const LColor& color, const PointF& offset, const PointF& scale,
                      bool cacheable) override;
    void DrawPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset, const PointF& scale,
                     bool cacheable) override;
    void FillPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset, const PointF& scale,
                     bool cacheable) override;
    void DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType) override;
    HRESULT DrawOffscreenSurfacePart(const RCPtr<LRenderContextInfo>& surface, const PointL& destination,
                                     const RectL& source) override;
    HRESULT DrawOffscreenSurface(const RCPtr<LRenderContextInfo>& surface, const PointL& offset) override;
    void SetClipRect(const RectD& clip) override;
    void Translate(const PointD& offset) override;

    // For inspection.
    const BitmapCache& GetBitmapCache() const { return mBitmapCache; }
    const PathCache& GetPathCache() const { return mPathCache; }
    const LGDIFontCache& GetFontCache() const { return mFontCache; }
    float GetTextScale() const { return mTextScale; }
    LGDIRenderContextInfo* GetCurrentGdiContext() const { return mCurrent.Get(); }

private:
    enum class PathShape
    {
        Segments,
        Polyline,
        Polygon,
    };
    void DrawPath(const PolylineT<float>& points, const LColor& color, const PointF& offset, const PointF& scale,
                  bool cacheable, PathShape shape, bool fill);
    // The colour at the current state's opacity.
    LColor Faded(const LColor& color) const;
    // The bitmap at the destination size; false when GDI+ failed.
    bool RenderScaled(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType,
                      ImageHolder& rendering);
    // Renders the bitmap at the destination size into the cache's slot; null when GDI+ failed.
    GpCachedBitmap* RenderingOf(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType,
                                RCPtr<LCachedBitmap>& slot);
    // Drawn at the opacity, uncached.
    void DrawFaded(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType, float opacity);
    void PurgeWhenDue();

    float mTextScale = 1.0f;
    RCPtr<LGDIRenderContextInfo> mCurrent;
    ImageHolder mMeasuringBitmap;
    int mScreenResolution = 96;
    BitmapCache mBitmapCache{256};
    PathCache mPathCache{256};
    DWORD mLastPurge = 0;
    LGDIFontCache mFontCache;
};

RCPtr<LRenderer> CreateGdiPlusRenderer(HWND window);
} // namespace QV
