// The objects behind the flat interface's handles, and the pixel and Cairo helpers its files
// share.
#pragma once

#include "Platform/Gdiplus/Gdiplus.h"

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GpImage
{
    INT width = 0;
    INT height = 0;
    INT stride = 0;
    // Pixels the bitmap owns; empty when it draws over memory given to GdipCreateBitmapFromScan0.
    std::vector<std::uint8_t> own;
    std::uint8_t* scan0 = nullptr;
    bool locked = false;
    // A write lock's copy of the rectangle, written back at unlock.
    std::vector<std::uint8_t> lockCopy;
    GpRect lockRect{};
    UINT lockFlags = 0;

    std::uint8_t* Row(INT y) const { return scan0 + static_cast<std::ptrdiff_t>(y) * stride; }
    std::uint32_t Pixel(INT x, INT y) const;
    void SetPixel(INT x, INT y, std::uint32_t value);
};

struct GpGraphics
{
    GpImage* target = nullptr;
    // The bitmap of a window's Graphics, owned by it.
    std::unique_ptr<GpImage, GpStatus (*)(GpImage*)> owned{nullptr, nullptr};
    cairo_matrix_t world{1, 0, 0, 1, 0, 0};
    bool clipped = false;
    // Device pixels.
    double clipLeft = 0;
    double clipTop = 0;
    double clipRight = 0;
    double clipBottom = 0;
    SmoothingMode smoothing = SmoothingModeDefault;
    InterpolationMode interpolation = InterpolationModeDefault;
    PixelOffsetMode pixelOffset = PixelOffsetModeDefault;
    CompositingMode compositing = CompositingModeSourceOver;
    TextRenderingHint textHint = TextRenderingHintSystemDefault;
};

enum class BrushKind
{
    Solid,
    Linear,
    Texture,
};

struct GpBrush
{
    BrushKind kind = BrushKind::Solid;
    ARGB color = 0;
    GpPointF from{};
    GpPointF to{};
    ARGB toColor = 0;
    // A texture brush's premultiplied copy of its source rectangle.
    cairo_surface_t* texture = nullptr;
    ~GpBrush();
};

struct GpPen
{
    ARGB color = 0;
    REAL width = 1;
};

struct GpMatrix
{
    cairo_matrix_t matrix{1, 0, 0, 1, 0, 0};
};

struct PathFigure
{
    std::vector<GpPointF> points;
    bool closed = false;
};

struct GpPath
{
    FillMode fill = FillModeAlternate;
    std::vector<PathFigure> figures;
    // The next line starts a figure of its own.
    bool startNew = true;
};

struct GpCachedBitmap
{
    INT width = 0;
    INT height = 0;
    std::vector<std::uint32_t> pixels;
};

struct GpRegion
{
    GpRectF bounds{};
};

struct GpStringFormat
{
    INT flags = 0;
    StringTrimming trimming = StringTrimmingNone;
    std::vector<CharacterRange> ranges;
};

namespace gdiplus
{
extern std::atomic<long> gLiveObjects;
extern std::atomic<std::size_t> gDrawImageCalls;
extern std::atomic<std::size_t> gCreateTextureCalls;
extern std::atomic<std::size_t> gClonePathCalls;
extern std::atomic<std::size_t> gDrawCachedBitmapCalls;

// Non-premultiplied source over non-premultiplied destination, rounded to bytes.
std::uint32_t BlendOver(std::uint32_t destination, std::uint32_t source);
std::uint32_t Premultiply(std::uint32_t value);
std::uint32_t Unpremultiply(std::uint32_t value);

// A premultiplied Cairo copy of a rectangle of the image (cut to it).
cairo_surface_t* PremultipliedCopy(const GpImage& image, INT x, INT y, INT width, INT height);

// The device pixels a drawing may touch, cut to the target and the clip: [left, right) x [top, bottom).
struct DeviceBox
{
    INT left = 0;
    INT top = 0;
    INT right = 0;
    INT bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
};
// The box of world points through the world transform, widened by pad device pixels.
DeviceBox BoxOfWorldPoints(const GpGraphics& graphics, const GpPointF* points, std::size_t count, double pad);

// Draws with Cairo over the box: the target's pixels there are premultiplied into a scratch
// surface, draw runs with the world transform and the clip set, and only the pixels it changed are
// written back.
template <class Draw> GpStatus CompositeWithCairo(GpGraphics& graphics, const DeviceBox& box, Draw draw);
void PrepareCairo(cairo_t* cr, const GpGraphics& graphics, const DeviceBox& box);
GpStatus WriteBack(GpGraphics& graphics, const DeviceBox& box, cairo_surface_t* scratch,
                   const std::vector<std::uint32_t>& before);
std::vector<std::uint32_t> ReadPremultiplied(const GpGraphics& graphics, const DeviceBox& box,
                                             cairo_surface_t* scratch);

void SetSourceColor(cairo_t* cr, ARGB color);
// The brush as the Cairo source; false for a brush it cannot be.
bool SetSourceBrush(cairo_t* cr, const GpBrush& brush);

template <class Draw> GpStatus CompositeWithCairo(GpGraphics& graphics, const DeviceBox& box, Draw draw)
{
    if (box.Empty())
        return Ok;
    cairo_surface_t* scratch =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.right - box.left, box.bottom - box.top);
    if (cairo_surface_status(scratch) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(scratch);
        return OutOfMemory;
    }
    const std::vector<std::uint32_t> before = ReadPremultiplied(graphics, box, scratch);
    cairo_t* cr = cairo_create(scratch);
    PrepareCairo(cr, graphics, box);
    const GpStatus drawn = draw(cr);
    cairo_destroy(cr);
    const GpStatus written = drawn == Ok ? WriteBack(graphics, box, scratch, before) : drawn;
    cairo_surface_destroy(scratch);
    return written;
}
} // namespace gdiplus
