/*
 * Draws text, shapes and bitmaps with GDI+ into the current surface of the context in use.
 * RenderStart makes a context current and prepares its surfaces; the drawing methods then work on
 * its Graphics until RenderFinish presents it and returns to the enclosing context, if there is
 * one. Fonts, paths and scaled bitmaps come from caches that outlive a pass, and RenderFinish
 * purges the bitmap cache from time to time. Opacity is applied to colours and pixels before they
 * are drawn, while translation and clip are set on the Graphics.
 */
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRenderer.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Window/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace QV
{
namespace
{
ARGB Packed(const LColor& color)
{
    return static_cast<ARGB>(color.ToPacked());
}

// The time base for purging. The application's own clock is preferred, and the system tick count
// stands in while there is no shell.
DWORD ApplicationClock()
{
    if (IApplicationShell* shell = GetApplicationShell())
        return shell->GetMilliseconds();
    return GetTickCount();
}

// Source rectangles beyond a float's whole-number range are clamped to it.
REAL ClampedFloat(LONG value)
{
    return static_cast<REAL>(std::clamp<double>(value, -8388608.0, 8388608.0));
}

// The clamp is done in double, because converting a double outside LONG's range is undefined. A
// scaled value of 3000000000 becomes 2147483647.
LONG RoundedLong(double value)
{
    return static_cast<LONG>(std::clamp<double>(RoundHalfAway(value), std::numeric_limits<LONG>::min(),
                                                std::numeric_limits<LONG>::max()));
}
} // namespace

LGDIRenderer::LGraphicsPath::LGraphicsPath()
{
    // With the alternate fill mode, an area that the outline encloses an even number of times
    // stays unfilled.
    mPath.Check(GdipCreatePath(FillModeAlternate, mPath.Out()));
}

// Fills the path as it is, or a transformed copy. The cached path keeps its own coordinates, so
// one entry serves draws at different scales.
void LGDIRenderer::LGraphicsPath::Fill(GpGraphics* graphics, GpBrush* brush, GpMatrix* matrix) const
{
    if (matrix == nullptr)
    {
        mPath.Check(GdipFillPath(graphics, brush, mPath.Get()));
        return;
    }
    PathHolder copy;
    if (mPath.Check(GdipClonePath(mPath.Get(), copy.Out())) == Ok && copy.Check(GdipTransformPath(copy.Get(), matrix)) == Ok)
        copy.Check(GdipFillPath(graphics, brush, copy.Get()));
}

// The matrix is applied to a copy of the points and not to the Graphics, so the pen is not scaled:
// a line of width 2 drawn at scale 3 is still 2 wide.
void LGDIRenderer::LGraphicsPath::Draw(GpGraphics* graphics, GpPen* pen, GpMatrix* matrix) const
{
    if (matrix == nullptr)
    {
        mPath.Check(GdipDrawPath(graphics, pen, mPath.Get()));
        return;
    }
    PathHolder copy;
    if (mPath.Check(GdipClonePath(mPath.Get(), copy.Out())) == Ok && copy.Check(GdipTransformPath(copy.Get(), matrix)) == Ok)
        copy.Check(GdipDrawPath(graphics, pen, copy.Get()));
}

// Joins the three parts that tell one rendering from another, so that a 32 by 16 rendering of
// resize type 1 ends in ":32x16:1". A null bitmap adds nothing before the first colon.
WideString LGDIRenderer::CashableBitmapDescriptor::ToString() const
{
    return (bitmap ? bitmap->ToString() : WideString()) + WideString(u":") + WideString(width, -1) + WideString(u"x") +
           WideString(height, -1) + WideString(u":") + WideString(static_cast<LONG>(resizeType), -1);
}

ULONG LGDIRenderer::CashableBitmapDescriptor::GetHashBits(const CashableBitmapDescriptor& key)
{
    // The lowest four bits are dropped, since alignment makes them vary little, and the next eight
    // are kept: 0x123450 gives 0x45. Size and resize type are left out, so renderings of the same
    // image share a hash value and must be told apart by comparing keys. A null bitmap gives 0.
    const std::uintptr_t image = key.bitmap ? key.bitmap->GetHandle() : 0;
    return static_cast<ULONG>((image >> 4) & 0xFF);
}

LGDIRenderer::LGDIRenderer()
{
    // One pixel is enough: the bitmap exists only to supply a Graphics to MeasureString, which can
    // then work outside a pass.
    mMeasuringBitmap.Check(GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat32bppARGB, nullptr, mMeasuringBitmap.Out()));
    mLastPurge = ApplicationClock();
    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    if (screen != nullptr)
    {
        // Only a positive resolution is stored, because MeasureString divides by it.
        if (const int resolution = GetDeviceCaps(screen, LOGPIXELSX); resolution > 0)
            mScreenResolution = resolution;
        DeleteDC(screen);
    }
}

LGDIRenderer::~LGDIRenderer() = default;

HRESULT LGDIRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent, int& descent)
{
    const LFontEntry& entry = mFontCache.GetFontEntry(font, UnitPixel, 1.0f);
    lineHeight = entry.lineHeight;
    ascent = entry.ascent;
    descent = entry.descent;
    return S_OK;
}

// Measures a range of characters and returns its bounds in units of 1/96 inch. A range that is
// empty but starts after the first character is treated as a caret position: the text before it is
// measured and a rectangle of width 0 at its right edge is returned. Empty text, or a failure on
// the way, gives an empty rectangle.
RectF& LGDIRenderer::MeasureString(RectF& out, const WideString& text, const ConstRCPtr<LFont>& font, int start,
                                   int count)
{
    // The length is counted up to the first zero because GDI+ gets the text as zero-terminated
    // below; the range has to be clamped against that same end.
    int length = 0;
    for (const WCHAR* unit = text.GetBuffer(); unit != nullptr && unit[length] != 0;)
        ++length;
    out = RectF{};
    if (length == 0)
        return out;
    int from = std::clamp(start, 0, length);
    // For "abc", start 1 and count 9 give the range 1 to 2. Start 3 leaves nothing to measure, so
    // the whole of "abc" is measured and its right edge is the answer.
    int n = start < length ? std::clamp(count, 0, length - from) : 0;
    const bool endMode = n == 0 && from > 0;
    if (endMode)
    {
        n = from;
        from = 0;
    }
    const LFontEntry& entry = mFontCache.GetFontEntry(font, UnitPoint, 1.0f);
    GraphicsHolder graphics;
    StringFormatHolder format;
    RegionHolder region;
    if (!entry.font || !mMeasuringBitmap ||
        graphics.Check(GdipGetImageGraphicsContext(mMeasuringBitmap.Get(), graphics.Out())) != Ok ||
        format.Check(GdipCreateStringFormat(0, 0, format.Out())) != Ok ||
        region.Check(GdipCreateRegion(region.Out())) != Ok)
        return out;
    graphics.Check(GdipSetTextRenderingHint(graphics.Get(), TextRenderingHintAntiAlias));
    const CharacterRange range{from, n};
    format.Check(GdipSetStringFormatMeasurableCharacterRanges(format.Get(), 1, &range));
    format.Check(GdipSetStringFormatTrimming(format.Get(), StringTrimmingNone));
    // Without this flag GDI+ leaves out spaces at the end of a line, and a caret behind a typed
    // space would not move.
    format.Check(GdipSetStringFormatFlags(format.Get(), StringFormatFlagsMeasureTrailingSpaces));
    // The layout box is made large so that ordinary text is not wrapped, which would move later
    // characters to another line.
    const GpRectF layout{0, 0, 9999, 9999};
    GpRegion* regions[] = {region.Get()};
    GpRectF bounds{};
    if (graphics.Check(GdipMeasureCharacterRanges(graphics.Get(), text.GetBuffer(), -1, entry.font.Get(), &layout,
                                                  format.Get(), 1, regions)) != Ok ||
        region.Check(GdipGetRegionBounds(region.Get(), graphics.Get(), &bounds)) != Ok)
        return out;
    // Converts device pixels to 96 per inch: at a screen resolution of 120 the factor is 0.8, and
    // 50 pixels become 40.
    const float s = 96.0f / static_cast<float>(mScreenResolution);
    if (endMode)
        out = RectF{s * bounds.X + s * bounds.Width, s * bounds.Y, 0, s * bounds.Height};
    else
        out = RectF{s * bounds.X, s * bounds.Y, s * bounds.Width, s * bounds.Height};
    return out;
}

HRESULT LGDIRenderer::InitRenderContextInfo(const RectL& viewport, HWND window, bool offscreen,
                                            RCPtr<LRenderContextInfo>& out)
{
    // On failure the caller's pointer is left as it was. The factory hands out a const pointer,
    // while a pass has to change the context, hence the cast.
    ConstRCPtr<LGDIRenderContextInfo> context = CreateGDIRenderContextInfo(viewport, window, offscreen);
    if (!context)
        return E_FAIL;
    out = RCPtr<LRenderContextInfo>(const_cast<LGDIRenderContextInfo*>(context.Get()));
    return S_OK;
}

HRESULT LGDIRenderer::RenderStart(const RCPtr<LRenderContextInfo>& context)
{
    // The context is entered first, so that the one fetched on the next line is the new one. If it
    // is not a GDI+ context, mCurrent stays empty; most drawing methods then do nothing, but
    // DrawBitmap throws.
    EnterContext(context);
    mCurrent = RCPtr<LGDIRenderContextInfo>(dynamic_cast<LGDIRenderContextInfo*>(GetCurrentContext()));
    if (!mCurrent)
        return S_OK;
    // This comes before the Graphics is used, since a rebuild replaces it and its settings; for
    // the same reason the modes below are set on each start.
    mCurrent->PrepareSurfaces();
    const GraphicsHolder& graphics = mCurrent->GetGraphics();
    if (!graphics)
        return S_OK;
    REAL dpi = 96;
    // Point-sized fonts grow with the resolution of the Graphics, and this factor cancels that: at
    // 144 dpi it is about 0.667. DrawText passes it to the font cache.
    if (graphics.Check(GdipGetDpiX(graphics.Get(), &dpi)) == Ok && dpi > 0)
        mTextScale = 96.0f / dpi;
    graphics.Check(GdipSetSmoothingMode(graphics.Get(), SmoothingModeHighSpeed));
    graphics.Check(GdipSetInterpolationMode(graphics.Get(), InterpolationModeNearestNeighbor));
    graphics.Check(GdipSetPixelOffsetMode(graphics.Get(), PixelOffsetModeHighSpeed));
    graphics.Check(GdipSetCompositingMode(graphics.Get(), CompositingModeSourceOver));
    const PointD& translation = mCurrent->current.translation;
    if (GetRenderContextDepth() == 1 && (translation.x != 0 || translation.y != 0))
        graphics.Check(GdipTranslateWorldTransform(graphics.Get(), static_cast<REAL>(translation.x),
                                                   static_cast<REAL>(translation.y), MatrixOrderAppend));
    return S_OK;
}

HRESULT LGDIRenderer::RenderFinish(const RCPtr<LRenderContextInfo>& context)
{
    // A finish for another context than the current one must leave the pass as it is, so it is
    // refused before anything is presented or released.
    if (GetCurrentContext() == nullptr || GetCurrentContext() != context.Get())
        return LeaveContext(context);
    // Presenting needs the context and its update region, so it happens before the context is
    // left.
    if (mCurrent)
        mCurrent->Present();
    mCurrent = RCPtr<LGDIRenderContextInfo>();
    LeaveContext(context);
    // After a nested pass the enclosing context becomes current again, so its drawing can go on.
    if (GetCurrentContext() != nullptr)
        mCurrent = RCPtr<LGDIRenderContextInfo>(dynamic_cast<LGDIRenderContextInfo*>(GetCurrentContext()));
    PurgeWhenDue();
    return S_OK;
}

void LGDIRenderer::PurgeWhenDue()
{
    const DWORD now = ApplicationClock();
    // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32.
    if (now - mLastPurge <= PurgePeriodMilliseconds)
        return;
    mBitmapCache.Purge();
    mLastPurge = now;
}

// Multiplies the alpha by the current opacity and keeps the other channels: alpha 0.5 at opacity
// 0.5 gives 0.25. The colour is a copy, so the caller's value is unchanged.
LColor LGDIRenderer::Faded(const LColor& color) const
{
    LColor faded = color;
    faded.alpha *= GetOpacity();
    return faded;
}

void LGDIRenderer::DrawText(const WideString& text, const ConstRCPtr<LFont>& font, const PointL& origin,
                            const LColor& color)
{
    if (!mCurrent || !mCurrent->GetGraphics())
        return;
    const GraphicsHolder& graphics = mCurrent->GetGraphics();
    const LFontEntry& entry = mFontCache.GetFontEntry(font, UnitPoint, mTextScale);
    BrushHolder brush;
    if (!entry.font || brush.Check(GdipCreateSolidFill(Packed(Faded(color)), brush.Out())) != Ok)
        return;
    graphics.Check(GdipSetTextRenderingHint(graphics.Get(), TextRenderingHintAntiAlias));
    // A layout rectangle without width and height gives GDI+ only a starting point: the text is
    // neither wrapped nor cut. The origin is raised by one unit.
    const GpRectF layout{static_cast<REAL>(origin.x), static_cast<REAL>(origin.y) - 1.0f, 0, 0};
    graphics.Check(GdipDrawString(graphics.Get(), text.GetBuffer(), -1, entry.font.Get(), &layout, nullptr, brush.Get()));
}

void LGDIRenderer::FrameRect(const RectL& rect, const LColor& color, float lineWidth)
{
    if (!mCurrent || !mCurrent->GetGraphics())
        return;
    const GraphicsHolder& graphics = mCurrent->GetGraphics();
    PenHolder pen;
    // The outline runs through x + width and y + height, so a frame of width 10 drawn with a thin
    // pen touches 11 columns.
    if (pen.Check(GdipCreatePen1(Packed(Faded(color)), lineWidth, UnitWorld, pen.Out())) == Ok)
        graphics.Check(GdipDrawRectangleI(graphics.Get(), pen.Get(), rect.x, rect.y, rect.width, rect.height));
}

// Blended fills go through GDI+ and so obey translation and clip. The other kind overwrites the
// pixels, alpha included, which also allows an area to be made transparent.
void LGDIRenderer::FillRect(const RectL& rect, const LColor& color, bool blend)
{
    if (!mCurrent || !mCurrent->GetGraphics())
        return;
    if (blend)
    {
        const GraphicsHolder& graphics = mCurrent->GetGraphics();
        BrushHolder brush;
        if (brush.Check(GdipCreateSolidFill(Packed(Faded(color)), brush.Out())) == Ok)
            graphics.Check(GdipFillRectangleI(graphics.Get(), brush.Get(), rect.x, rect.y, rect.width, rect.height));
        return;
    }
    // Surface pixels, neither translated nor clipped: only what lies on the surface is filled, a
    // row at a time.
    const ImageHolder& bitmap = mCurrent->GetCurrentSurface()->GetBitmap();
    const SizeT<LONG> size = mCurrent->GetCurrentSurface()->GetSize();
    // The sums are formed in 64 bits because x + width can pass the end of a LONG. A rectangle at
    // x -3 with width 10 is cut to columns 0 to 6.
    const std::int64_t left = std::max<std::int64_t>(rect.x, 0);
    const std::int64_t top = std::max<std::int64_t>(rect.y, 0);
    const std::int64_t right = std::min<std::int64_t>(static_cast<std::int64_t>(rect.x) + rect.width, size.width);
    const std::int64_t bottom = std::min<std::int64_t>(static_cast<std::int64_t>(rect.y) + rect.height, size.height);
    if (!bitmap || right <= left || bottom <= top)
        return;
    const GpRect area{static_cast<INT>(left), static_cast<INT>(top), static_cast<INT>(right - left),
                      static_cast<INT>(bottom - top)};
    BitmapData data{};
    if (bitmap.Check(GdipBitmapLockBits(bitmap.Get(), &area, ImageLockModeWrite, PixelFormat32bppARGB, &data)) != Ok)
        return;
    const ARGB packed = Packed(Faded(color));
    // Rows are found through the stride, which may be larger than the row's pixels or negative.
    for (UINT y = 0; y < data.Height; ++y)
        std::fill_n(reinterpret_cast<ARGB*>(static_cast<std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride),
                    data.Width, packed);
    bitmap.Check(GdipBitmapUnlockBits(bitmap.Get(), &data));
}

void LGDIRenderer::FillColorRectList(const ColorRectListT<float>& list, const PointD& offset, bool cacheable)
{
    if (!mCurrent)
        return;
    // The offset is undone at the end, so the two calls must stay paired; leaving the method
    // between them would shift all later drawing.
    Translate(offset);
    const double sx = list.mHorizontalScale;
    const double sy = list.mVerticalScale;
    // Runs from the last entry to the first, so where rectangles overlap the lower index ends on
    // top. Testing before the decrement keeps the unsigned counter from running below 0 and
    // handles an empty list.
    for (ULONG i = list.GetCount(); i-- > 0;)
    {
        const RectF& r = list.GetAt(i);
        LColor color;
        color.FromPacked(list.GetColorAt(i));
        // The list's scale applies to position and size but not to the offset, and each value is
        // rounded on its own: with scale 1.5, x 10 and width 20 become 15 and 30.
        FillRect(RectL{RoundedLong(sx * r.x), RoundedLong(sy * r.y), RoundedLong(sx * r.width), RoundedLong(sy * r.height)},
                 color, true);
    }
    Translate(PointD(-offset.x, -offset.y));
}

void LGDIRenderer::DrawLine(const PointF& from, const PointF& to, const LColor& color, float lineWidth)
{
    if (!mCurrent || !mCurrent->GetGraphics())
        return;
    const GraphicsHolder& graphics = mCurrent->GetGraphics();
    PenHolder pen;
    if (pen.Check(GdipCreatePen1(Packed(Faded(color)), lineWidth, UnitWorld, pen.Out())) == Ok)
        graphics.Check(GdipDrawLine(graphics.Get(), pen.Get(), from.x, from.y, to.x, to.y));
}

// The shared way for lines, outlines and filled polygons. The path is built in the record's own
// coordinates and cached under it; scale, offset, colour and line width are applied for each draw.
// A point p ends at p * scale + offset within the current translation, so 10 at scale 2 with
// offset 5 becomes 25.
void LGDIRenderer::DrawPath(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                            const PointF& scale, bool cacheable, PathShape shape, bool fill)
{
    // Returning here leaves the changed flag set, so a change is not missed by the next draw that
    // has a surface.
    if (!mCurrent || !mCurrent->GetGraphics())
        return;
    RCPtr<LGraphicsPath>& slot = mPathCache.Get(points, false);
    if (points.mChanged)
    {
        // The record's owner set the flag for the renderer to see once.
        const_cast<PolylineT<float>&>(points).mChanged = false;
        slot = RCPtr<LGraphicsPath>();
    }
    // An empty slot means a first draw, a changed record or an earlier draw that was not
    // cacheable. With no points the new path stays empty and draws nothing.
    if (!slot)
    {
        slot = RCPtr<LGraphicsPath>(new LGraphicsPath());
        GpPath* path = slot->Get();
        const auto* p = points.GetPoints();
        const ULONG n = points.GetCount();
        // The points are passed to GDI+ without copying, which needs both structures to have the
        // same layout; the size at least is checked here.
        static_assert(sizeof(PointF) == sizeof(GpPointF));
        const auto* gp = reinterpret_cast<const GpPointF*>(p);
        if (path != nullptr && n > 0)
        {
            switch (shape)
            {
            case PathShape::Segments:
                // Takes the points in pairs: five points give 0 to 1 and 2 to 3, and the fifth is
                // ignored. Writing i + 1 < n avoids subtracting from an unsigned count.
                for (ULONG i = 0; i + 1 < n; i += 2)
                {
                    // Without a new figure GDI+ would join each line to the end of the one before
                    // it.
                    GdipStartPathFigure(path);
                    GdipAddPathLine(path, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y);
                }
                break;
            case PathShape::Polyline:
                GdipAddPathLine2(path, gp, static_cast<INT>(n));
                break;
            case PathShape::Polygon:
                GdipAddPathPolygon(path, gp, static_cast<INT>(n));
                break;
            }
        }
    }
    // This reference keeps the path alive for the draw, whatever becomes of its cache slot.
    RCPtr<LGraphicsPath> path = slot;
    const GraphicsHolder& graphics = mCurrent->GetGraphics();
    PenHolder pen;
    BrushHolder brush;
    if (fill)
        brush.Check(GdipCreateSolidFill(Packed(Faded(color)), brush.Out()));
    else
        pen.Check(GdipCreatePen1(Packed(Faded(color)), points.mLineWidth, UnitWorld, pen.Out()));
    Translate(PointD(offset.x, offset.y));
    constexpr float Tolerance = 1.1920929e-6f;
    MatrixHolder matrix;
    // At a scale of practically 1 no matrix is made, and the cached path is drawn directly instead
    // of being copied.
    if (std::abs(scale.x - 1.0f) > Tolerance || std::abs(scale.y - 1.0f) > Tolerance)
    {
        if (matrix.Check(GdipCreateMatrix(matrix.Out())) == Ok)
            matrix.Check(GdipScaleMatrix(matrix.Get(), scale.x, scale.y, MatrixOrderPrepend));
    }
    if (fill && brush)
        path->Fill(graphics.Get(), brush.Get(), matrix.Get());
    else if (!fill && pen)
        path->Draw(graphics.Get(), pen.Get(), matrix.Get());
    Translate(PointD(-offset.x, -offset.y));
    // The entry is emptied, so a record that is not cacheable is built anew each time and its path
    // is not kept.
    if (!cacheable)
        mPathCache.Get(points, false) = RCPtr<LGraphicsPath>();
}

void LGDIRenderer::DrawLineSegments(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                                    const PointF& scale, bool cacheable)
{
    DrawPath(points, color, offset, scale, cacheable, PathShape::Segments, false);
}

void LGDIRenderer::DrawPolyline(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                                const PointF& scale, bool cacheable)
{
    DrawPath(points, color, offset, scale, cacheable, PathShape::Polyline, false);
}

void LGDIRenderer::DrawPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                               const PointF& scale, bool cacheable)
{
    DrawPath(points, color, offset, scale, cacheable, PathShape::Polygon, false);
}

void LGDIRenderer::FillPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                               const PointF& scale, bool cacheable)
{
    DrawPath(points, color, offset, scale, cacheable, PathShape::Polygon, true);
}

// Draws the bitmap's source rectangle into a new bitmap of the destination's size, laid out by
// resize type. Source and destination sides must be above 0, which DrawBitmap checks, because they
// are divided by and used as loop steps. False means that no rendering could be made.
bool LGDIRenderer::RenderScaled(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType,
                                ImageHolder& rendering)
{
    const GraphicsHolder& target = mCurrent->GetGraphics();
    const RectL& r = bitmap->GetRect();
    const REAL sx = ClampedFloat(r.x), sy = ClampedFloat(r.y), sw = ClampedFloat(r.width), sh = ClampedFloat(r.height);
    const REAL dw = static_cast<REAL>(destination.width), dh = static_cast<REAL>(destination.height);
    const bool sameSize = sw == dw && sh == dh;
    GpBitmap* source = bitmap->GetSourceImage();
    GraphicsHolder graphics;
    // Made from the target's Graphics so that the rendering suits the surface it will be drawn on.
    if (rendering.Check(GdipCreateBitmapFromGraphics(destination.width, destination.height, target.Get(),
                                                     rendering.Out())) != Ok ||
        graphics.Check(GdipGetImageGraphicsContext(rendering.Get(), graphics.Out())) != Ok)
        return false;
    const auto draw = [&](REAL x, REAL y, REAL w, REAL h) {
        graphics.Check(GdipDrawImageRectRect(graphics.Get(), source, x, y, w, h, sx, sy, sw, sh, UnitPixel, nullptr,
                                             nullptr, nullptr));
    };
    // At equal size every resize type would give the same picture, so the type is not looked at;
    // that is why DrawBitmap accepts an unknown type in this case.
    if (sameSize || resizeType == ResizeStretch)
        draw(0, 0, dw, dh);
    else if (resizeType == ResizeTile && dw / sw < 3 && dh / sh < 3)
    {
        for (REAL x = 0; x < dw; x += sw)
            for (REAL y = 0; y < dh; y += sh)
                draw(x, y, sw, sh);
    }
    else if (resizeType == ResizeTile)
    {
        ImageHolder tiles;
        GraphicsHolder tileGraphics;
        BrushHolder texture;
        if (tiles.Check(GdipCreateBitmapFromScan0(static_cast<INT>(dw), static_cast<INT>(dh), 0, PixelFormat32bppARGB,
                                                  nullptr, tiles.Out())) == Ok &&
            tileGraphics.Check(GdipGetImageGraphicsContext(tiles.Get(), tileGraphics.Out())) == Ok &&
            texture.Check(GdipCreateTextureIA(source, nullptr, sx, sy, sw, sh, texture.Out())) == Ok)
        {
            tileGraphics.Check(GdipFillRectangle(tileGraphics.Get(), texture.Get(), 0, 0, dw, dh));
            graphics.Check(GdipDrawImageRectRect(graphics.Get(), tiles.Get(), 0, 0, dw, dh, 0, 0, dw, dh, UnitPixel,
                                                 nullptr, nullptr, nullptr));
        }
    }
    else if (resizeType == ResizeCenter)
        draw((dw - sw) / 2, (dh - sh) / 2, sw, sh);
    else if (dw / sw < dh / sh)
        draw(0, (dh - sh * dw / sw) / 2, dw, sh * dw / sw);
    else
        draw((dw - sw * dh / sh) / 2, 0, sw * dh / sh, dh);
    return true;
}

// Makes the rendering and stores it in the caller's cache slot. On failure the slot stays empty,
// so the next draw tries again. The returned pointer belongs to the slot and lives as long as its
// entry.
GpCachedBitmap* LGDIRenderer::RenderingOf(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType,
                                          RCPtr<LCachedBitmap>& slot)
{
    const GraphicsHolder& target = mCurrent->GetGraphics();
    ImageHolder rendering;
    if (!RenderScaled(bitmap, destination, resizeType, rendering))
        return nullptr;
    GpCachedBitmap* cached = nullptr;
    if (rendering.Check(GdipCreateCachedBitmap(rendering.Get(), target.Get(), &cached)) != Ok)
        return nullptr;
    slot = RCPtr<LCachedBitmap>(new LCachedBitmap(cached));
    return cached;
}

// Draws the bitmap into the destination rectangle. At full opacity a cached rendering is used, or
// made on first use; below that DrawFaded makes one for the single draw. Calling it outside a pass
// is an error and throws, while an empty bitmap or destination draws nothing.
void LGDIRenderer::DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType)
{
    if (!mCurrent)
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
    // An empty source (a part cut wholly outside its image) would never advance a tiling.
    if (!bitmap || bitmap->GetSourceImage() == nullptr || bitmap->GetSize().width <= 0 ||
        bitmap->GetSize().height <= 0 || destination.width <= 0 || destination.height <= 0 ||
        !mCurrent->GetGraphics())
        return;
    const SizeT<LONG> size = bitmap->GetSize();
    // Sizes are compared after the same clamping that RenderScaled uses, so that both judge "same
    // size" alike.
    const bool sameSize = ClampedFloat(size.width) == static_cast<REAL>(destination.width) &&
                          ClampedFloat(size.height) == static_cast<REAL>(destination.height);
    const float opacity = GetOpacity();
    if (opacity < 1.0f)
    {
        // The check is made here as well because this way does not reach the one below; an invalid
        // type is thus refused at any opacity.
        if (!sameSize && (resizeType < ResizeStretch || resizeType > ResizeFit))
            ThrowInvalidArgument(
                ErrorText(ErrorKind::InvalidArgument, "Invalid ResizeType passed to DrawBitmap.").c_str());
        DrawFaded(bitmap, destination, resizeType, opacity);
        return;
    }
    // The key holds the destination's size but not its position, so a bitmap that merely moves
    // reuses its rendering.
    RCPtr<LCachedBitmap>& slot =
        mBitmapCache.Get(CashableBitmapDescriptor{bitmap, destination.width, destination.height, resizeType}, false);
    GpCachedBitmap* cached = slot ? slot->Get() : nullptr;
    if (!slot)
    {
        // Refused before anything is made, so the entry stays empty.
        if (!sameSize && (resizeType < ResizeStretch || resizeType > ResizeFit))
            ThrowInvalidArgument(
                ErrorText(ErrorKind::InvalidArgument, "Invalid ResizeType passed to DrawBitmap.").c_str());
        cached = RenderingOf(bitmap, destination, resizeType, slot);
    }
    if (cached != nullptr)
        mCurrent->GetGraphics().Check(
            GdipDrawCachedBitmap(mCurrent->GetGraphics().Get(), cached, destination.x, destination.y));
}

void LGDIRenderer::DrawFaded(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType, float opacity)
{
    // A cached rendering cannot be drawn at less than its own alpha, and a fade passes soon, so
    // the faded rendering is made for this draw alone.
    ImageHolder rendering;
    if (!RenderScaled(bitmap, destination, resizeType, rendering))
        return;
    // The area starts at 0 because it lies within the rendering; the destination's position
    // matters only in the final draw.
    const GpRect area{0, 0, destination.width, destination.height};
    BitmapData data{};
    if (rendering.Check(GdipBitmapLockBits(rendering.Get(), &area, ImageLockModeRead | ImageLockModeWrite,
                                           PixelFormat32bppARGB, &data)) != Ok)
        return;
    constexpr int AlphaShift = 24;
    for (UINT y = 0; y < data.Height; ++y)
    {
        auto* row = reinterpret_cast<ARGB*>(static_cast<std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride);
        for (UINT x = 0; x < data.Width; ++x)
        {
            // Only alpha is scaled, for in this pixel format the colours are not multiplied by it.
            // Alpha 200 at opacity 0.5 becomes 100.
            const auto alpha = static_cast<ARGB>(std::lround(static_cast<float>(row[x] >> AlphaShift) * opacity));
            row[x] = (row[x] & 0x00FFFFFFu) | (alpha << AlphaShift);
        }
    }
    // The changed pixels have to be written back first; a locked bitmap cannot be drawn.
    rendering.Check(GdipBitmapUnlockBits(rendering.Get(), &data));
    mCurrent->GetGraphics().Check(GdipDrawImageRectI(mCurrent->GetGraphics().Get(), rendering.Get(), destination.x,
                                                     destination.y, destination.width, destination.height));
}

// Copies part of an offscreen context's current bitmap into the pass in progress, under its
// translation and clip. A window context, or one of another renderer, is refused as an invalid
// argument; a missing surface or a failed draw gives E_FAIL.
HRESULT LGDIRenderer::DrawOffscreenSurfacePart(const RCPtr<LRenderContextInfo>& surface, const PointL& destination,
                                               const RectL& source)
{
    auto* offscreen = dynamic_cast<LGDIRenderContextInfo*>(surface.Get());
    if (offscreen == nullptr || offscreen->offscreen == 0)
        return E_INVALIDARG;
    if (!mCurrent || !mCurrent->GetGraphics() || !offscreen->GetCurrentSurface()->GetBitmap())
        return E_FAIL;
    const GpStatus status =
        mCurrent->GetGraphics().Check(GdipDrawImagePointRectI(mCurrent->GetGraphics().Get(),
                                                              offscreen->GetCurrentSurface()->GetBitmap().Get(),
                                                              destination.x, destination.y, source.x, source.y,
                                                              source.width, source.height, UnitPixel));
    return status == Ok ? S_OK : E_FAIL;
}

// Moves an offscreen context's content by the offset. A bitmap cannot be drawn onto itself, so the
// surfaces are swapped and the old content is drawn shifted into the other one. No pass has to be
// running.
HRESULT LGDIRenderer::DrawOffscreenSurface(const RCPtr<LRenderContextInfo>& surface, const PointL& offset)
{
    auto* offscreen = dynamic_cast<LGDIRenderContextInfo*>(surface.Get());
    if (offscreen == nullptr || offscreen->offscreen == 0)
        return E_INVALIDARG;
    offscreen->SwapSurfaces();
    const GraphicsHolder& graphics = offscreen->GetGraphics();
    const ImageHolder& previous = offscreen->GetSecondSurface()->GetBitmap();
    if (!graphics || !previous)
        return E_FAIL;
    // The whole surface moves, whatever clip and translation its last pass left on this Graphics.
    graphics.Check(GdipResetClip(graphics.Get()));
    graphics.Check(GdipResetWorldTransform(graphics.Get()));
    const SizeT<LONG> size = offscreen->GetSecondSurface()->GetSize();
    // Clearing removes what the target held from before, which would otherwise show through. With
    // offset (0, -10), row 10 lands on row 0 and the last ten rows stay transparent.
    const bool drawn = graphics.Check(GdipGraphicsClear(graphics.Get(), 0)) == Ok &&
                       graphics.Check(GdipDrawImagePointRectI(graphics.Get(), previous.Get(), offset.x, offset.y, 0, 0,
                                                              size.width, size.height, UnitPixel)) == Ok;
    return drawn ? S_OK : E_FAIL;
}

void LGDIRenderer::SetClipRect(const RectD& clip)
{
    LRenderer::SetClipRect(clip);
    // The new clip replaces the old one and is not intersected with it. GDI+ reads the rectangle
    // under the translation in force now; a later Translate does not move the clip.
    if (mCurrent && mCurrent->GetGraphics())
        mCurrent->GetGraphics().Check(GdipSetClipRect(mCurrent->GetGraphics().Get(), static_cast<REAL>(clip.x),
                                                      static_cast<REAL>(clip.y), static_cast<REAL>(clip.width),
                                                      static_cast<REAL>(clip.height), CombineModeReplace));
}

void LGDIRenderer::Translate(const PointD& offset)
{
    LRenderer::Translate(offset);
    if (!mCurrent || !mCurrent->GetGraphics())
        return;
    const GraphicsHolder& graphics = mCurrent->GetGraphics();
    const PointD& translation = mCurrent->current.translation;
    // The transform is rebuilt from the stored translation rather than moved by the offset. The
    // sum is thus kept in double and converted to float once, so paired calls leave no rounding
    // error behind.
    graphics.Check(GdipResetWorldTransform(graphics.Get()));
    graphics.Check(GdipTranslateWorldTransform(graphics.Get(), static_cast<REAL>(translation.x),
                                               static_cast<REAL>(translation.y), MatrixOrderPrepend));
}

RCPtr<LRenderer> CreateGdiPlusRenderer(HWND)
{
    // The window is not needed here: each context receives its own through InitRenderContextInfo.
    return RCPtr<LRenderer>(new LGDIRenderer());
}
} // namespace QV
