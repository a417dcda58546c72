// Graphics, brushes, pens, paths and their drawing. Axis-aligned solid fills, clears and
// nearest-neighbour or unscaled image draws under a translation are done on the pixels directly,
// so that they are exact; the rest goes through Cairo.
#include "Platform/Gdiplus/GdiplusInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace gdiplus;

namespace
{
// The comparison is exact, so even a tiny scale or rotation sends a drawing through Cairo. The
// offsets x0 and y0 are free to be fractional; PixelEdge then decides which pixels are hit.
bool IsTranslationOnly(const cairo_matrix_t& m)
{
    return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0;
}

// The first pixel whose centre lies at or right of an edge.
INT PixelEdge(double edge)
{
    // Pixel n has its centre at n + 0.5: an edge at 2.5 gives 2, one at 2.6 gives 3. The clamp
    // comes before the cast because converting a double outside the range of INT is undefined.
    const double pixel = std::ceil(edge - 0.5);
    return static_cast<INT>(std::clamp(pixel, -1e9, 1e9));
}

// The box is half-open: right and bottom are the first pixels outside. A clip beyond the target
// leaves it inverted, not zeroed: a target 100 wide with a clip from 150 to 200 gives left 150 and
// right 100. Pixel loops then run zero times, but code that computes a size from the box must test
// for emptiness first.
DeviceBox TargetAndClip(const GpGraphics& graphics)
{
    DeviceBox box{0, 0, graphics.target->width, graphics.target->height};
    if (graphics.clipped)
    {
        box.left = std::max(box.left, PixelEdge(graphics.clipLeft));
        box.top = std::max(box.top, PixelEdge(graphics.clipTop));
        box.right = std::min(box.right, PixelEdge(graphics.clipRight));
        box.bottom = std::min(box.bottom, PixelEdge(graphics.clipBottom));
    }
    return box;
}

// Boxes that do not overlap come out with left past right or top past bottom, which callers treat
// as empty.
DeviceBox Intersect(DeviceBox a, const DeviceBox& b)
{
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    a.right = std::min(a.right, b.right);
    a.bottom = std::min(a.bottom, b.bottom);
    return a;
}

// The pixels whose centres lie in a device rectangle.
DeviceBox PixelsOf(double left, double top, double right, double bottom)
{
    // Using the same rule for both edges makes neighbouring rectangles meet without gap or
    // overlap: 0.5 to 2.5 takes pixels 0 and 1, and 2.5 to 4.5 takes pixels 2 and 3.
    return DeviceBox{PixelEdge(left), PixelEdge(top), PixelEdge(right), PixelEdge(bottom)};
}

// Writes without any bounds check, so the box must already be cut by TargetAndClip. Source copy
// replaces the whole pixel, alpha included; otherwise the colour is blended over what is there.
void FillDirect(GpGraphics& graphics, const DeviceBox& box, ARGB color)
{
    const bool copy = graphics.compositing == CompositingModeSourceCopy;
    for (INT y = box.top; y < box.bottom; ++y)
    {
        auto* row = graphics.target->Row(y);
        for (INT x = box.left; x < box.right; ++x)
        {
            std::uint32_t value;
            // Going through memcpy reads the four bytes as one value without assuming that the row
            // is aligned for 32-bit access.
            std::memcpy(&value, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
            value = copy ? color : BlendOver(value, color);
            std::memcpy(row + static_cast<std::ptrdiff_t>(x) * 4, &value, 4);
        }
    }
}

cairo_filter_t FilterOf(InterpolationMode mode)
{
    switch (mode)
    {
    case InterpolationModeNearestNeighbor:
        return CAIRO_FILTER_NEAREST;
    case InterpolationModeHighQuality:
    case InterpolationModeHighQualityBicubic:
    case InterpolationModeHighQualityBilinear:
    case InterpolationModeBicubic:
        return CAIRO_FILTER_BEST;
    // Default, low quality and plain bilinear end here, as does any value outside the enumeration,
    // since SetMode stores what it is given.
    default:
        return CAIRO_FILTER_GOOD;
    }
}

bool SmoothEdges(SmoothingMode mode)
{
    return mode == SmoothingModeHighQuality || mode == SmoothingModeAntiAlias;
}

// Pixel centres sit on whole coordinates for strokes, as GDI+'s high-speed pixel offset has it.
void OffsetStrokes(cairo_t* cr, const GpGraphics& graphics)
{
    // These two modes keep pixel centres at half coordinates, which is Cairo's own convention, so
    // no shift is needed.
    if (graphics.pixelOffset == PixelOffsetModeHighQuality || graphics.pixelOffset == PixelOffsetModeHalf)
        return;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Added to the matrix's offset, the shift is half a device pixel whatever the scale. A
    // horizontal line of width 1 at y = 3 would cover 2.5 to 3.5, half of two rows; shifted, it
    // covers 3 to 4, exactly row 3. Cairo transforms points as they are added, so this must run
    // before AddPath.
    m.x0 += 0.5;
    m.y0 += 0.5;
    cairo_set_matrix(cr, &m);
}

void StrokeWithPen(cairo_t* cr, const GpGraphics& graphics, const GpPen& pen)
{
    SetSourceColor(cr, pen.color);
    double width = pen.width;
    // A pen of zero or negative width draws one device pixel wide. Cairo takes the line width in
    // user units, so one device unit is converted back: under a scale of 2 the width becomes 0.5.
    if (width <= 0)
    {
        double dy = 0;
        width = 1;
        cairo_device_to_user_distance(cr, &width, &dy);
    }
    cairo_set_line_width(cr, width);
    // Square caps carry an open line half its width past both ends; closed figures have no ends
    // and get mitred corners instead.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);
}

void AddPath(cairo_t* cr, const GpPath& path)
{
    for (const PathFigure& figure : path.figures)
    {
        if (figure.points.empty())
            continue;
        cairo_move_to(cr, figure.points.front().X, figure.points.front().Y);
        for (std::size_t i = 1; i < figure.points.size(); ++i)
            cairo_line_to(cr, figure.points[i].X, figure.points[i].Y);
        // Closing makes Cairo join the last point to the first with a corner. Without it a stroke
        // would leave that side open, though a fill would look the same.
        if (figure.closed)
            cairo_close_path(cr);
    }
}

// Flattens the figures into one list, losing where each begins and ends. That is enough for
// bounding boxes and for the point count, but not for drawing, which needs AddPath.
std::vector<GpPointF> PathPoints(const GpPath& path)
{
    std::vector<GpPointF> points;
    for (const PathFigure& figure : path.figures)
        points.insert(points.end(), figure.points.begin(), figure.points.end());
    return points;
}

// Nearest-neighbour sampling of a source rectangle onto device pixels, blended over.
void DrawImageDirect(GpGraphics& graphics, const GpImage& image, double dx, double dy, double dw, double dh, double sx,
                     double sy, double sw, double sh)
{
    // Only the loop's box is clipped; the sampling below still uses the unclipped dx and dy, so a
    // clipped image shows the matching part and does not shift or shrink.
    const DeviceBox box = Intersect(PixelsOf(dx, dy, dx + dw, dy + dh), TargetAndClip(graphics));
    const bool copy = graphics.compositing == CompositingModeSourceCopy;
    // The source limits are widened to whole pixels and then cut to the image. A source from 0.5
    // with width 2 may read columns 0 to 2. Samples outside the limits are skipped, which leaves
    // the target pixel as it was.
    const double left = std::max(0.0, std::floor(sx));
    const double top = std::max(0.0, std::floor(sy));
    const double right = std::min<double>(image.width, std::ceil(sx + sw));
    const double bottom = std::min<double>(image.height, std::ceil(sy + sh));
    for (INT y = box.top; y < box.bottom; ++y)
    {
        const double v = std::floor(sy + (y + 0.5 - dy) * sh / dh);
        if (v < top || v >= bottom)
            continue;
        const INT sourceRow = static_cast<INT>(v);
        for (INT x = box.left; x < box.right; ++x)
        {
            // The centre of the device pixel is mapped back into the source and rounded down. Two
            // source pixels drawn 4 wide at 0 give 0.25, 0.75, 1.25 and 1.75, so columns 0, 0, 1,
            // 1.
            const double u = std::floor(sx + (x + 0.5 - dx) * sw / dw);
            if (u < left || u >= right)
                continue;
            const std::uint32_t source = image.Pixel(static_cast<INT>(u), sourceRow);
            graphics.target->SetPixel(x, y, copy ? source : BlendOver(graphics.target->Pixel(x, y), source));
        }
    }
}

// Shared by the image calls that take rectangles. Dispatches to exact pixel copying when the
// transform only translates and the image is unscaled or nearest-neighbour, and to Cairo for the
// rest. Destination sizes may be negative, which mirrors the image through the Cairo branch;
// source sizes may not.
GpStatus DrawImage(GpGraphics* graphics, GpImage* image, double dx, double dy, double dw, double dh, double sx,
                   double sy, double sw, double sh)
{
    // A locked image is refused with WrongState, even when graphics is null as well.
    if (graphics == nullptr || image == nullptr || image->locked)
        return image != nullptr && image->locked ? WrongState : InvalidParameter;
    // Counted before the size test, so a draw that covers nothing still shows in the call counts.
    ++gDrawImageCalls;
    if (dw == 0 || dh == 0 || sw <= 0 || sh <= 0)
        return Ok;
    const cairo_matrix_t& m = graphics->world;
    const bool sameSize = dw == sw && dh == sh;
    if (IsTranslationOnly(m) && dw > 0 && dh > 0 &&
        (graphics->interpolation == InterpolationModeNearestNeighbor || sameSize))
    {
        DrawImageDirect(*graphics, *image, dx + m.x0, dy + m.y0, dw, dh, sx, sy, sw, sh);
        return Ok;
    }
    // BoxOfWorldPoints takes the extremes of all four corners, so the order does not matter and
    // the box still holds the image when the transform rotates or the size is negative.
    const GpPointF corners[] = {{static_cast<REAL>(dx), static_cast<REAL>(dy)},
                                {static_cast<REAL>(dx + dw), static_cast<REAL>(dy + dh)},
                                {static_cast<REAL>(dx), static_cast<REAL>(dy + dh)},
                                {static_cast<REAL>(dx + dw), static_cast<REAL>(dy)}};
    const DeviceBox box = BoxOfWorldPoints(*graphics, corners, 4, 1);
    // The source rectangle is widened to whole pixels: 1.25 with width 2.5 ends at 3.75, so
    // columns 1 to 3 are taken, with left 1 and width 3.
    const INT left = static_cast<INT>(std::floor(sx));
    const INT top = static_cast<INT>(std::floor(sy));
    const INT width = static_cast<INT>(std::ceil(sx + sw)) - left;
    const INT height = static_cast<INT>(std::ceil(sy + sh)) - top;
    cairo_surface_t* source = PremultipliedCopy(*image, left, top, width, height);
    // Cairo reports a failed surface through its status and not by a null pointer, so the status
    // must be read before use, and the surface is released on this way out too.
    if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(source);
        return OutOfMemory;
    }
    const GpStatus status = CompositeWithCairo(*graphics, box, [&](cairo_t* cr) {
        // The rectangle is added while the coordinates are still those of the destination; a path
        // already added is not moved by the transforms that follow.
        cairo_rectangle(cr, dx, dy, dw, dh);
        cairo_translate(cr, dx, dy);
        cairo_scale(cr, dw / sw, dh / sh);
        // Undoes the widening of the source. With sx 1.25 and left 1 the surface starts a quarter
        // of a source pixel before the destination's corner. The pattern is placed by the
        // transform in force when the source is set, so these steps must precede
        // cairo_set_source_surface.
        cairo_translate(cr, left - sx, top - sy);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), FilterOf(graphics->interpolation));
        // A smoothing filter reads past the surface's edge; padding repeats the edge pixels there,
        // where the default would mix in transparency and fade the border.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_fill(cr);
        return Ok;
    });
    cairo_surface_destroy(source);
    return status;
}
} // namespace

namespace gdiplus
{
// Finds the device pixels a drawing may touch: points go through the world transform, the extremes
// are widened by pad and rounded outwards, and the result is cut to target and clip. With x from
// 1.2 to 3.4 and pad 1 the box runs from 0 to 5. The pad makes room for smoothed edges and stroke
// width. The cut can leave the box inverted.
DeviceBox BoxOfWorldPoints(const GpGraphics& graphics, const GpPointF* points, std::size_t count, double pad)
{
    if (count == 0)
        return {};
    double left = std::numeric_limits<double>::max();
    double top = left;
    double right = -left;
    double bottom = -left;
    for (std::size_t i = 0; i < count; ++i)
    {
        double x = points[i].X;
        double y = points[i].Y;
        cairo_matrix_transform_point(&graphics.world, &x, &y);
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    // Keeps far-off coordinates within the range of INT before the casts.
    const auto edge = [](double v) { return std::clamp(v, -1e9, 1e9); };
    const DeviceBox box{static_cast<INT>(edge(std::floor(left - pad))), static_cast<INT>(edge(std::floor(top - pad))),
                        static_cast<INT>(edge(std::ceil(right + pad))), static_cast<INT>(edge(std::ceil(bottom + pad)))};
    return Intersect(box, TargetAndClip(graphics));
}

// Copies the target's pixels under the box into the scratch surface and returns the same values as
// a snapshot for WriteBack. The box must not be inverted: its width and height are converted to
// unsigned sizes, where a negative one would become huge.
std::vector<std::uint32_t> ReadPremultiplied(const GpGraphics& graphics, const DeviceBox& box, cairo_surface_t* scratch)
{
    // Cairo requires a flush before its pixels are touched directly, and cairo_surface_mark_dirty
    // afterwards so that it does not draw from stale contents.
    cairo_surface_flush(scratch);
    unsigned char* data = cairo_image_surface_get_data(scratch);
    const int stride = cairo_image_surface_get_stride(scratch);
    const INT width = box.right - box.left;
    std::vector<std::uint32_t> before(static_cast<std::size_t>(width) * static_cast<std::size_t>(box.bottom - box.top));
    for (INT y = box.top; y < box.bottom; ++y)
    {
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y - box.top) * stride);
        for (INT x = box.left; x < box.right; ++x)
        {
            const std::uint32_t value = Premultiply(graphics.target->Pixel(x, y));
            out[x - box.left] = value;
            // The snapshot is packed without padding, unlike the surface, whose rows are stride
            // bytes apart. In a box 4 wide, the second pixel of the second row is at index 5.
            before[static_cast<std::size_t>(y - box.top) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x - box.left)] =
                value;
        }
    }
    cairo_surface_mark_dirty(scratch);
    return before;
}

// Sets up a context on the scratch surface, whose pixel (0, 0) is the box's top left. The order
// matters: the clip is held in device pixels, so it is applied after the shift to the box but
// before the world transform, which would otherwise move it a second time.
void PrepareCairo(cairo_t* cr, const GpGraphics& graphics, const DeviceBox& box)
{
    cairo_translate(cr, -box.left, -box.top);
    if (graphics.clipped)
    {
        // Cut to the scratch box: Cairo's fixed-point coordinates overflow on a clip far past the
        // surface (an unbounded one, say), and then nothing is drawn.
        const double left = std::clamp(graphics.clipLeft, static_cast<double>(box.left), static_cast<double>(box.right));
        const double top = std::clamp(graphics.clipTop, static_cast<double>(box.top), static_cast<double>(box.bottom));
        // The lower bound is the left edge already clamped, so a clip that misses the box ends
        // with width 0 and not a negative one.
        const double right = std::clamp(graphics.clipRight, left, static_cast<double>(box.right));
        const double bottom = std::clamp(graphics.clipBottom, top, static_cast<double>(box.bottom));
        cairo_rectangle(cr, left, top, right - left, bottom - top);
        cairo_clip(cr);
    }
    cairo_transform(cr, &graphics.world);
    cairo_set_antialias(cr, SmoothEdges(graphics.smoothing) ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr, graphics.compositing == CompositingModeSourceCopy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
}

// Copies the scratch surface back to the target. It needs the box and the snapshot of the matching
// ReadPremultiplied call, since both are indexed alike. A failed surface is reported before the
// first pixel is written, so the target stays as it was.
GpStatus WriteBack(GpGraphics& graphics, const DeviceBox& box, cairo_surface_t* scratch,
                   const std::vector<std::uint32_t>& before)
{
    cairo_surface_flush(scratch);
    if (cairo_surface_status(scratch) != CAIRO_STATUS_SUCCESS)
        return GenericError;
    const unsigned char* data = cairo_image_surface_get_data(scratch);
    const int stride = cairo_image_surface_get_stride(scratch);
    const INT width = box.right - box.left;
    for (INT y = box.top; y < box.bottom; ++y)
    {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y - box.top) * stride);
        for (INT x = box.left; x < box.right; ++x)
        {
            const std::uint32_t after = row[x - box.left];
            // Unchanged pixels are left alone because premultiplying loses colour: at alpha 1 a
            // channel can only be 0 or 1, from which the original value cannot be restored.
            // Writing everything back would alter pixels the drawing did not touch.
            if (after != before[static_cast<std::size_t>(y - box.top) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x - box.left)])
                graphics.target->SetPixel(x, y, Unpremultiply(after));
        }
    }
    return Ok;
}

void SetSourceColor(cairo_t* cr, ARGB color)
{
    // Cairo expects the channels not premultiplied here, as ARGB holds them, and multiplies by
    // alpha itself. 0x80FF0000 becomes red 1.0 with alpha 128 / 255, about 0.5.
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                          (color >> 24) / 255.0);
}

// Installs the brush as the context's source and answers false when it has none to give; callers
// must not fill then, or the context's previous source would be used. Gradients and textures are
// anchored in the user coordinates of the moment, so they move with the world transform and not
// with the shape being filled.
bool SetSourceBrush(cairo_t* cr, const GpBrush& brush)
{
    switch (brush.kind)
    {
    case BrushKind::Solid:
        SetSourceColor(cr, brush.color);
        return true;
    case BrushKind::Linear: {
        cairo_pattern_t* pattern = cairo_pattern_create_linear(brush.from.X, brush.from.Y, brush.to.X, brush.to.Y);
        const auto stop = [&](double offset, ARGB c) {
            cairo_pattern_add_color_stop_rgba(pattern, offset, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                              (c & 0xFF) / 255.0, (c >> 24) / 255.0);
        };
        stop(0, brush.color);
        stop(1, brush.toColor);
        // Beyond its end point the gradient starts again at the first colour, and likewise before
        // its start.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_set_source(cr, pattern);
        // The context holds its own reference to the pattern, so this only gives up the creator's.
        cairo_pattern_destroy(pattern);
        return true;
    }
    case BrushKind::Texture:
        if (brush.texture == nullptr)
            return false;
        // Tiles are laid out from the user origin: two rectangles filled with one texture show
        // parts of a single continuous pattern.
        cairo_set_source_surface(cr, brush.texture, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
        // Unscaled tiles on whole pixels keep their exact colours with nearest sampling.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        return true;
    }
    return false;
}
} // namespace gdiplus

GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics)
{
    if (image == nullptr || graphics == nullptr)
        return InvalidParameter;
    auto* created = new GpGraphics;
    // The image is borrowed and not put in owned, so it must outlive the Graphics that draws on
    // it.
    created->target = image;
    ++gLiveObjects;
    *graphics = created;
    return Ok;
}

// Builds a Graphics on a bitmap of its own. A null window skips GetClientRect and keeps the preset
// 1 by 1 size; a window whose client area cannot be read is refused.
GpStatus GdipCreateFromHWND(HWND window, GpGraphics** graphics)
{
    RECT client{0, 0, 1, 1};
    if (graphics == nullptr || (window != nullptr && !GetClientRect(window, &client)))
        return InvalidParameter;
    GpBitmap* surface = nullptr;
    // A client rectangle starts at (0, 0), so right and bottom are its size. The minimum of 1
    // keeps a window with an empty client area from asking for a bitmap without pixels.
    const GpStatus made = GdipCreateBitmapFromScan0(std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1), 0,
                                                    PixelFormat32bppARGB, nullptr, &surface);
    if (made != Ok)
        return made;
    auto* created = new GpGraphics;
    // Ties the surface to the Graphics: deleting the Graphics disposes of it through
    // GdipDisposeImage, so callers must not dispose of it themselves.
    created->owned = std::unique_ptr<GpImage, GpStatus (*)(GpImage*)>(surface, &GdipDisposeImage);
    created->target = surface;
    ++gLiveObjects;
    *graphics = created;
    return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics)
{
    if (graphics == nullptr)
        return InvalidParameter;
    delete graphics;
    --gLiveObjects;
    return Ok;
}

// Checks the handle only; neither intention starts or waits for any work.
GpStatus GdipFlush(GpGraphics* graphics, FlushIntention intention)
{
    return graphics == nullptr ? InvalidParameter : Ok;
}

namespace
{
// Stores one drawing setting through a pointer to member, which keeps the null check in one place.
// The value is not checked against its enumeration; it takes effect with the next drawing that
// reads the field.
template <class Field, class Value> GpStatus SetMode(GpGraphics* graphics, Field GpGraphics::*field, Value value)
{
    if (graphics == nullptr)
        return InvalidParameter;
    graphics->*field = value;
    return Ok;
}
} // namespace

GpStatus GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode)
{
    return SetMode(graphics, &GpGraphics::smoothing, mode);
}

GpStatus GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode)
{
    return SetMode(graphics, &GpGraphics::interpolation, mode);
}

GpStatus GdipSetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode mode)
{
    return SetMode(graphics, &GpGraphics::pixelOffset, mode);
}

GpStatus GdipSetCompositingMode(GpGraphics* graphics, CompositingMode mode)
{
    return SetMode(graphics, &GpGraphics::compositing, mode);
}

GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint hint)
{
    return SetMode(graphics, &GpGraphics::textHint, hint);
}

GpStatus GdipGetDpiX(GpGraphics* graphics, REAL* dpi)
{
    if (graphics == nullptr || dpi == nullptr)
        return InvalidParameter;
    *dpi = 96;
    return Ok;
}

GpStatus GdipGetDpiY(GpGraphics* graphics, REAL* dpi)
{
    return GdipGetDpiX(graphics, dpi);
}

// Stores the clip in device pixels, so a later translation does not move it. With the world
// shifted by 10, a clip at x 5 with width 20 becomes 15 to 35.
GpStatus GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode)
{
    if (graphics == nullptr || mode != CombineModeReplace)
        return InvalidParameter;
    const GpPointF corners[] = {{x, y}, {x + width, y + height}};
    double left = corners[0].X, top = corners[0].Y, right = corners[1].X, bottom = corners[1].Y;
    cairo_matrix_transform_point(&graphics->world, &left, &top);
    cairo_matrix_transform_point(&graphics->world, &right, &bottom);
    graphics->clipped = true;
    // Ordering the transformed corners keeps left at or below right even for a negative size: x 30
    // with width -10 gives 20 to 30.
    graphics->clipLeft = std::min(left, right);
    graphics->clipTop = std::min(top, bottom);
    graphics->clipRight = std::max(left, right);
    graphics->clipBottom = std::max(top, bottom);
    return Ok;
}

GpStatus GdipResetClip(GpGraphics* graphics)
{
    if (graphics == nullptr)
        return InvalidParameter;
    // The old bounds stay behind; TargetAndClip and PrepareCairo read them only while clipped is
    // set.
    graphics->clipped = false;
    return Ok;
}

GpStatus GdipResetWorldTransform(GpGraphics* graphics)
{
    if (graphics == nullptr)
        return InvalidParameter;
    cairo_matrix_init_identity(&graphics->world);
    return Ok;
}

GpStatus GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order)
{
    if (graphics == nullptr)
        return InvalidParameter;
    // Prepending moves in user units, appending in device pixels. Under a scale of 2 a shift by 3
    // would move the origin by 6 when prepended and by 3 when appended; with only translations in
    // the matrix both give the same.
    if (order == MatrixOrderPrepend)
        cairo_matrix_translate(&graphics->world, dx, dy);
    else
    {
        graphics->world.x0 += dx;
        graphics->world.y0 += dy;
    }
    return Ok;
}

// Overwrites the pixels inside the clip whatever the compositing mode, so clearing with a
// transparent colour really makes them transparent.
GpStatus GdipGraphicsClear(GpGraphics* graphics, ARGB color)
{
    if (graphics == nullptr)
        return InvalidParameter;
    const DeviceBox box = TargetAndClip(*graphics);
    for (INT y = box.top; y < box.bottom; ++y)
        for (INT x = box.left; x < box.right; ++x)
            graphics->target->SetPixel(x, y, color);
    return Ok;
}

// Brushes, like pens and matrices, are not entered in gLiveObjects, so a live count of zero says
// nothing about them.
GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush)
{
    if (brush == nullptr)
        return InvalidParameter;
    *brush = new GpBrush{BrushKind::Solid, color};
    return Ok;
}

GpStatus GdipCreateLineBrushI(const GpPoint* from, const GpPoint* to, ARGB fromColor, ARGB toColor, WrapMode wrap,
                              GpLineGradient** brush)
{
    // Equal points are refused because they give the gradient no direction.
    if (from == nullptr || to == nullptr || brush == nullptr || (from->X == to->X && from->Y == to->Y))
        return InvalidParameter;
    auto* created = new GpBrush;
    created->kind = BrushKind::Linear;
    created->color = fromColor;
    created->toColor = toColor;
    created->from = GpPointF{static_cast<REAL>(from->X), static_cast<REAL>(from->Y)};
    created->to = GpPointF{static_cast<REAL>(to->X), static_cast<REAL>(to->Y)};
    *brush = created;
    return Ok;
}

GpStatus GdipCreateTextureIA(GpImage* image, GpImageAttributes* attributes, REAL x, REAL y, REAL width, REAL height,
                             GpTexture** brush)
{
    // The rectangle must lie inside the image and not be empty. That also keeps the whole-pixel
    // copy below inside it: x 0.5 with width 1.5 in an image 2 wide copies 2 columns from column
    // 0.
    if (image == nullptr || brush == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0 ||
        x + width > static_cast<REAL>(image->width) || y + height > static_cast<REAL>(image->height))
        return InvalidParameter;
    ++gCreateTextureCalls;
    cairo_surface_t* texture = PremultipliedCopy(*image, static_cast<INT>(x), static_cast<INT>(y),
                                                 static_cast<INT>(std::ceil(width)), static_cast<INT>(std::ceil(height)));
    if (cairo_surface_status(texture) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(texture);
        return OutOfMemory;
    }
    auto* created = new GpBrush;
    created->kind = BrushKind::Texture;
    created->texture = texture;
    *brush = created;
    return Ok;
}

GpStatus GdipDeleteBrush(GpBrush* brush)
{
    if (brush == nullptr)
        return InvalidParameter;
    delete brush;
    return Ok;
}

// Any width is accepted; StrokeWithPen turns zero and negative ones into one device pixel.
GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen)
{
    if (pen == nullptr || (unit != UnitWorld && unit != UnitPixel))
        return InvalidParameter;
    *pen = new GpPen{color, width};
    return Ok;
}

GpStatus GdipDeletePen(GpPen* pen)
{
    if (pen == nullptr)
        return InvalidParameter;
    delete pen;
    return Ok;
}

GpStatus GdipCreateMatrix(GpMatrix** matrix)
{
    if (matrix == nullptr)
        return InvalidParameter;
    *matrix = new GpMatrix;
    return Ok;
}

GpStatus GdipScaleMatrix(GpMatrix* matrix, REAL scaleX, REAL scaleY, MatrixOrder order)
{
    if (matrix == nullptr)
        return InvalidParameter;
    // Prepending scales points before the existing matrix, appending after it. With a shift by 10
    // and a scale of 2, the point 1 goes to 12 when prepended and to 22 when appended.
    if (order == MatrixOrderPrepend)
        cairo_matrix_scale(&matrix->matrix, scaleX, scaleY);
    else
    {
        cairo_matrix_t scale;
        cairo_matrix_init_scale(&scale, scaleX, scaleY);
        cairo_matrix_multiply(&matrix->matrix, &matrix->matrix, &scale);
    }
    return Ok;
}

GpStatus GdipDeleteMatrix(GpMatrix* matrix)
{
    if (matrix == nullptr)
        return InvalidParameter;
    delete matrix;
    return Ok;
}

GpStatus GdipCreatePath(FillMode fill, GpPath** path)
{
    if (path == nullptr)
        return InvalidParameter;
    *path = new GpPath;
    (*path)->fill = fill;
    ++gLiveObjects;
    return Ok;
}

GpStatus GdipDeletePath(GpPath* path)
{
    if (path == nullptr)
        return InvalidParameter;
    delete path;
    --gLiveObjects;
    return Ok;
}

GpStatus GdipClonePath(GpPath* path, GpPath** clone)
{
    if (path == nullptr || clone == nullptr)
        return InvalidParameter;
    ++gClonePathCalls;
    *clone = new GpPath(*path);
    ++gLiveObjects;
    return Ok;
}

GpStatus GdipStartPathFigure(GpPath* path)
{
    if (path == nullptr)
        return InvalidParameter;
    // Only a mark is left; the figure is created by the next GdipAddPathLine2, so repeated calls
    // do not leave empty figures behind.
    path->startNew = true;
    return Ok;
}

GpStatus GdipAddPathLine2(GpPath* path, const GpPointF* points, INT count)
{
    if (path == nullptr || points == nullptr || count < 2)
        return InvalidParameter;
    // Lines continue the last figure unless a new one was asked for, none exists or the last is
    // closed.
    if (path->startNew || path->figures.empty() || path->figures.back().closed)
        path->figures.push_back({});
    path->startNew = false;
    auto& figure = path->figures.back().points;
    // Points are appended as given, so continuing a figure draws a joining line from its last
    // point to the first new one. A shared point is kept twice: (0,0)-(10,0) followed by
    // (10,0)-(10,10) counts as 4 points.
    figure.insert(figure.end(), points, points + count);
    return Ok;
}

GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2)
{
    const GpPointF points[] = {{x1, y1}, {x2, y2}};
    return GdipAddPathLine2(path, points, 2);
}

GpStatus GdipAddPathPolygon(GpPath* path, const GpPointF* points, INT count)
{
    if (path == nullptr || points == nullptr || count < 3)
        return InvalidParameter;
    // The polygon is a closed figure of its own, whether or not one was open, and its first point
    // is not repeated at the end. The mark set next makes following lines start afresh.
    path->figures.push_back(PathFigure{std::vector<GpPointF>(points, points + count), true});
    path->startNew = true;
    return Ok;
}

GpStatus GdipTransformPath(GpPath* path, GpMatrix* matrix)
{
    if (path == nullptr)
        return InvalidParameter;
    // No matrix counts as the identity: the path stays as it is and the call succeeds.
    if (matrix == nullptr)
        return Ok;
    for (PathFigure& figure : path->figures)
        for (GpPointF& point : figure.points)
        {
            double x = point.X, y = point.Y;
            cairo_matrix_transform_point(&matrix->matrix, &x, &y);
            // Points are changed in place and narrowed to REAL, so a chain of transforms rounds at
            // each step.
            point = GpPointF{static_cast<REAL>(x), static_cast<REAL>(y)};
        }
    return Ok;
}

GpStatus GdipGetPointCount(GpPath* path, INT* count)
{
    if (path == nullptr || count == nullptr)
        return InvalidParameter;
    *count = static_cast<INT>(PathPoints(*path).size());
    return Ok;
}

GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height)
{
    if (graphics == nullptr || brush == nullptr || width < 0 || height < 0)
        return InvalidParameter;
    const cairo_matrix_t& m = graphics->world;
    // A solid fill under a translation bypasses Cairo, so its edges are not smoothed even when
    // smoothing is on: x 0.4 with width 1 fills exactly pixel 0.
    if (brush->kind == BrushKind::Solid && IsTranslationOnly(m))
    {
        const DeviceBox box =
            Intersect(PixelsOf(x + m.x0, y + m.y0, x + width + m.x0, y + height + m.y0), TargetAndClip(*graphics));
        if (!box.Empty())
            FillDirect(*graphics, box, brush->color);
        return Ok;
    }
    const GpPointF corners[] = {{x, y}, {x + width, y + height}, {x, y + height}, {x + width, y}};
    return CompositeWithCairo(*graphics, BoxOfWorldPoints(*graphics, corners, 4, 1), [&](cairo_t* cr) {
        if (!SetSourceBrush(cr, *brush))
            return InvalidParameter;
        cairo_rectangle(cr, x, y, width, height);
        cairo_fill(cr);
        return Ok;
    });
}

GpStatus GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height)
{
    // REAL holds whole numbers exactly up to 16777216, so ordinary pixel coordinates survive the
    // conversion.
    return GdipFillRectangle(graphics, brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                             static_cast<REAL>(height));
}

GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path)
{
    if (graphics == nullptr || brush == nullptr || path == nullptr)
        return InvalidParameter;
    // The points serve only to bound the drawing; the figures themselves are added inside the
    // callback. A path without points is handled by BoxOfWorldPoints' test for a zero count.
    const std::vector<GpPointF> points = PathPoints(*path);
    return CompositeWithCairo(*graphics, BoxOfWorldPoints(*graphics, points.data(), points.size(), 1), [&](cairo_t* cr) {
        if (!SetSourceBrush(cr, *brush))
            return InvalidParameter;
        AddPath(cr, *path);
        // The rule decides overlaps: of two nested squares drawn in the same direction, alternate
        // leaves the inner one empty and winding fills it.
        cairo_set_fill_rule(cr, path->fill == FillModeAlternate ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
        return Ok;
    });
}

GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path)
{
    if (graphics == nullptr || pen == nullptr || path == nullptr)
        return InvalidParameter;
    const std::vector<GpPointF> points = PathPoints(*path);
    // Widens the box by the full pen width in device pixels plus 2. A width of 3 without scaling
    // gives 5, room for the half width of 1.5, square caps and the half-pixel shift; the 2 alone
    // serves a pen of width 0.
    const double pad = std::abs(pen->width) * std::max(std::abs(graphics->world.xx), std::abs(graphics->world.yy)) + 2;
    return CompositeWithCairo(*graphics, BoxOfWorldPoints(*graphics, points.data(), points.size(), pad),
                              [&](cairo_t* cr) {
                                  OffsetStrokes(cr, *graphics);
                                  AddPath(cr, *path);
                                  StrokeWithPen(cr, *graphics, *pen);
                                  return Ok;
                              });
}

GpStatus GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height)
{
    if (graphics == nullptr || pen == nullptr || width < 0 || height < 0)
        return InvalidParameter;
    // A local path handed straight to GdipDrawPath, so it is not counted in gLiveObjects or the
    // clone count.
    GpPath path;
    // The outline runs through x + width and y + height, so with a pen of width 1 and the default
    // pixel offset a rectangle of width 3 at 0 touches columns 0 to 3, four in all.
    const GpPointF corners[] = {{static_cast<REAL>(x), static_cast<REAL>(y)},
                                {static_cast<REAL>(x + width), static_cast<REAL>(y)},
                                {static_cast<REAL>(x + width), static_cast<REAL>(y + height)},
                                {static_cast<REAL>(x), static_cast<REAL>(y + height)}};
    path.figures.push_back(PathFigure{std::vector<GpPointF>(std::begin(corners), std::end(corners)), true});
    return GdipDrawPath(graphics, pen, &path);
}

GpStatus GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2)
{
    if (graphics == nullptr || pen == nullptr)
        return InvalidParameter;
    GpPath path;
    // The figure is open, so the line gets a square cap at both ends.
    path.figures.push_back(PathFigure{{{x1, y1}, {x2, y2}}, false});
    return GdipDrawPath(graphics, pen, &path);
}

GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstX, REAL dstY, REAL dstWidth, REAL dstHeight,
                               REAL srcX, REAL srcY, REAL srcWidth, REAL srcHeight, GpUnit srcUnit,
                               const GpImageAttributes* attributes, void* callback, void* callbackData)
{
    // The unit is tested first, so a wrong one answers NotImplemented even when graphics or image
    // is null.
    if (srcUnit != UnitPixel)
        return NotImplemented;
    return DrawImage(graphics, image, dstX, dstY, dstWidth, dstHeight, srcX, srcY, srcWidth, srcHeight);
}

GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height)
{
    // Needed here although DrawImage tests it too, because the image's size is read for the
    // arguments.
    if (image == nullptr)
        return InvalidParameter;
    return DrawImage(graphics, image, x, y, width, height, 0, 0, image->width, image->height);
}

GpStatus GdipDrawImagePointRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT srcX, INT srcY, INT srcWidth,
                                 INT srcHeight, GpUnit srcUnit)
{
    if (srcUnit != UnitPixel)
        return NotImplemented;
    // Source and destination share one size, so under a plain translation the pixels are copied
    // directly whatever the interpolation mode.
    return DrawImage(graphics, image, x, y, srcWidth, srcHeight, srcX, srcY, srcWidth, srcHeight);
}

GpStatus GdipDrawCachedBitmap(GpGraphics* graphics, GpCachedBitmap* cached, INT x, INT y)
{
    if (graphics == nullptr || cached == nullptr)
        return InvalidParameter;
    ++gDrawCachedBitmapCalls;
    // Cached bitmaps are placed on whole device pixels whatever the transform's scale.
    const INT left = x + static_cast<INT>(std::lround(graphics->world.x0));
    // Rounding goes to the nearest whole pixel, halves away from zero: an offset of 2.5 with y 4
    // gives 7.
    const INT top = y + static_cast<INT>(std::lround(graphics->world.y0));
    const DeviceBox box =
        Intersect(DeviceBox{left, top, left + cached->width, top + cached->height}, TargetAndClip(*graphics));
    for (INT row = box.top; row < box.bottom; ++row)
    {
        // Rows and columns are counted from the unclipped corner, so clipping cuts the bitmap and
        // does not shift it: with left at -3 the first visible column 0 reads cached column 3.
        const std::uint32_t* from = cached->pixels.data() + static_cast<std::ptrdiff_t>(row - top) * cached->width;
        for (INT column = box.left; column < box.right; ++column)
            graphics->target->SetPixel(column, row, BlendOver(graphics->target->Pixel(column, row), from[column - left]));
    }
    return Ok;
}
